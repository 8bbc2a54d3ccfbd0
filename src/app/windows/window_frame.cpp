#include "app/windows/window_frame.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "gui/least_width.hpp"
#include "gui/text_field.hpp"

namespace qx::app {

bool feature_window_begin(const FeatureWindowSpec& spec, bool& open) {
  if (spec.width > 0 || spec.height > 0)
    ImGui::SetNextWindowSize(ImVec2(spec.width, spec.height), ImGuiCond_FirstUseEver);
  if (spec.x >= 0 && spec.y >= 0) ImGui::SetNextWindowPos(ImVec2(spec.x, spec.y), ImGuiCond_FirstUseEver);
  std::string label = spec.title;
  if (spec.id) label.append("###").append(spec.id);
  return ImGui::Begin(label.c_str(), &open, ImGuiWindowFlags_NoCollapse);
}

void same_line_or_wrap(float width) {
  ImGui::SameLine();
  if (ImGui::GetContentRegionAvail().x < width) ImGui::NewLine();
}

void feature_window_end() {
  ImGui::End();
}

bool input_text(const char* label, std::string& text, int lines, float width) {
  if (width > 0) ImGui::SetNextItemWidth(width);
  const ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackResize;
  // The field writes into the string's own buffer and grows it through the callback.
  if (text.capacity() < 16) text.reserve(16);
  if (lines > 1)
    return ImGui::InputTextMultiline(label, text.data(), text.capacity() + 1,
                                     ImVec2(width > 0 ? width : -1, ImGui::GetTextLineHeight() * float(lines) + 8),
                                     flags, gui::string_resize_callback, &text);
  return ImGui::InputText(label, text.data(), text.capacity() + 1, flags, gui::string_resize_callback, &text);
}

bool input_text_hint(const char* id, std::string& text, const char* hint, float width, bool masked) {
  return gui::string_field(id, hint, text, width, masked ? ImGuiInputTextFlags_Password : 0);
}

void push_text_color(uint32_t c) {
  ImGui::PushStyleColor(ImGuiCol_Text,
                        ImVec4(float(c & 255) / 255, float((c >> 8) & 255) / 255, float((c >> 16) & 255) / 255, 1.0f));
}

bool text_link(const char* text, uint32_t c) {
  // Laid out as a line of text (the same place and size), but a control of its own, so that
  // Tab reaches it and Space or Enter follows it as a click does.
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const ImVec2 size = ImGui::CalcTextSize(text);
  const ImVec2 at(w->DC.CursorPos.x, w->DC.CursorPos.y + w->DC.CurrLineTextBaseOffset);
  const ImRect bb(at, ImVec2(at.x + size.x, at.y + size.y));
  ImGui::ItemSize(size, 0.0f);
  const ImGuiID id = w->GetID(text);
  if (!ImGui::ItemAdd(bb, id)) return false;
  bool hovered = false, held = false;
  const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held);
  ImGui::RenderNavHighlight(bb, id);
  push_text_color(c);  // opaque, as a line of text in that colour
  w->DrawList->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), text);
  ImGui::PopStyleColor();
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return pressed;
}

CardFrame card_open() {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const CardFrame c{top.x, top.y, ImGui::GetContentRegionAvail().x};
  ImGui::SetCursorScreenPos(ImVec2(top.x + 14, top.y + 10));
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + card_content_width(c));
  return c;
}

float card_content_width(const CardFrame& c) {
  return std::max(120.0f, c.width - 30);
}

CardFrame card_begin(const char* title, const char* subtitle) {
  const CardFrame c = card_open();
  // The title at 16 points whatever the window's text size, which comes back after it.
  const float scale = ImGui::GetCurrentWindow()->FontWindowScale;
  const float now = ImGui::GetFontSize();
  if (now > 0) ImGui::SetWindowFontScale(scale * 16.0f / now);
  ImGui::TextUnformatted(title);
  ImGui::SetWindowFontScale(scale);
  if (subtitle) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextWrapped("%s", subtitle);
    ImGui::PopStyleColor();
  }
  ImGui::Dummy(ImVec2(0, 2));
  return c;
}

void card_end(const CardFrame& c, uint32_t bg, uint32_t text, uint32_t border) {
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  const float bottom = ImGui::GetItemRectMax().y + 10;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->ChannelsSetCurrent(0);
  auto mix = [&](int shift) {
    const int b = int((bg >> shift) & 255), t = int((text >> shift) & 255);
    return uint32_t(std::clamp(int(std::lround(b + (t - b) * 0.05)), 0, 255)) << shift;
  };
  const ImVec2 a(c.x, c.y), b(c.x + c.width, bottom);
  dl->AddRectFilled(a, b, mix(0) | mix(8) | mix(16) | 0xff000000u, 10);
  dl->AddRect(a, b, border | 0xff000000u, 10, 0, 1);
  dl->ChannelsMerge();
  // The card's extent without an item spacing of its own under it: what follows stands
  // its own space under the card, no more.
  ImGui::SetCursorScreenPos(ImVec2(c.x, bottom));
  gui::least_width(c.width);
}

}  // namespace qx::app
