// The chrome's shared ImGui helpers and the item log tests and scripts read.
#include <imgui_internal.h>

#include <cfloat>
#include <string>

#include "app/chrome/detail/widgets.hpp"
#include "app/chrome/ui_style.hpp"
#include "gui/faces.hpp"
#include "gui/hover.hpp"

namespace qx::app {
namespace {
// Borrowed, not owned: null turns logging off, and a vector set here has to outlive its use or be
// replaced with null first.
std::vector<ItemRect>* g_log = nullptr;  // UI thread only
}

void set_item_log(std::vector<ItemRect>* log) {
  g_log = log;
}

// The text comes back unchanged when it fits, an exact fit included. Otherwise it is cut from the
// end and measured again with the two dots after each cut.
std::string fitted_text(const std::string& text, float width, float size) {
  ImFont* font = ImGui::GetFont();
  const float px = size > 0 ? size : ImGui::GetFontSize();
  const auto wide = [&](const std::string& t) { return font->CalcTextSizeA(px, FLT_MAX, 0, t.c_str()).x; };
  if (wide(text) <= width) return text;
  std::string t = text;
  while (!t.empty()) {
    t.pop_back();
    while (!t.empty() && (static_cast<unsigned char>(t.back()) & 0xC0) == 0x80) t.pop_back();
    if (wide(t + "..") <= width) return t + "..";
  }
  // The last round has measured ".." alone, so reaching this line means that even the dots are too
  // wide.
  return {};
}

namespace detail {

// The rectangle is that of ImGui's last item, so the call belongs after the item it describes and
// before the next one is submitted.
void log_item(std::string_view label, std::string_view detail) {
  if (!g_log) return;
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  g_log->push_back(ItemRect{std::string(label), a.x, a.y, b.x, b.y, std::string(detail)});
}

namespace {
void say_hover(const char* text) {
  gui::wrapped_tooltip(text);
  log_item("hover", text);
}
}  // namespace

// Like the log, this asks about the last item, so it follows the widget directly. A null text
// means no tooltip.
void item_hover_text(const char* text) {
  if (text && ImGui::IsItemHovered()) say_hover(text);
}

// The hover state comes back in `h` from the call that begins the menu, and is not asked of ImGui
// afterwards. Without dense cards no margin is handed over.
bool begin_submenu(const char* title, const char* hover, bool dense_cards) {
  gui::SubmenuHover h;
  const bool open =
      gui::begin_menu_hovered(title, h, dense_cards ? std::optional<float>(kCompactUi.menu_margin) : std::nullopt);
  if (hover && h.hovered) {
    gui::submenu_tooltip(hover, h);
    log_item("hover", hover);
  }
  return open;
}

// Both ends of the view are passed, so the text need not end in a zero byte. Popping the colour
// submits no item, so the log still gets this text's rectangle.
void colored_text(Rgba color, std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, color);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  log_item(text);
}

void strong_text(std::string_view text, Rgba color) {
  ImGui::PushFont(gui::strong_font());
  colored_text(color, text);
  ImGui::PopFont();
}

bool strong_button(const char* label, ImVec2 size) {
  ImGui::PushFont(gui::strong_font());
  const bool clicked = ImGui::Button(label, size);
  ImGui::PopFont();
  return clicked;
}

void weak_text(std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  log_item(text);
}

// A request is used up by its first match. With due_pass 7, pass 6 leaves it waiting and pass 7
// takes it. Clearing the key alone would still match an empty `key`; the maximum due_pass prevents
// that.
bool take_request(MenuOpenRequest* req, uint64_t pass, std::string_view key) {
  if (!req || req->key != key || pass < req->due_pass) return false;
  req->key.clear();
  req->due_pass = UINT64_MAX;  // consumed: nothing matches until a new request replaces it
  return true;
}

// Draws the button and begins its popup in one call. As with ImGui's BeginPopup, the caller ends
// the popup only when this returns true.
bool menu_button(const char* label, const char* popup_id, MenuOpenRequest* req, uint64_t pass, std::string_view key,
                 const char* hover, bool strong, bool dense) {
  const bool clicked = strong ? strong_button(label) : ImGui::Button(label);
  log_item(label);
  item_hover_text(hover);
  const ImVec2 below(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y);
  if (clicked || take_request(req, pass, key)) ImGui::OpenPopup(popup_id);
  // Placed under the button's left edge only on the frame the popup appears.
  ImGui::SetNextWindowPos(below, ImGuiCond_Appearing);
  // A window's margin is taken when it begins: only the popup's, not the hover's.
  if (dense) ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kCompactUi.menu_margin, kCompactUi.menu_margin));
  const bool open = ImGui::BeginPopup(popup_id);
  if (dense) ImGui::PopStyleVar();
  return open;
}

void command_row(std::string_view label, std::string_view id, std::string_view shortcut, ChromeOutput& out) {
  // MenuItem needs zero-terminated strings, which a view does not promise, hence the copies.
  const std::string l(label), s(shortcut);
  if (ImGui::MenuItem(l.c_str(), s.empty() ? nullptr : s.c_str())) out.command = std::string(id);
  log_item(label, shortcut);
}

void section_heading(Rgba muted_text, std::string_view caption, bool first) {
  if (!first) ImGui::Separator();
  // The small text style: the dense style's own size inside it; the rows after keep the
  // window's text size.
  const float scale = ImGui::GetCurrentWindow()->FontWindowScale;
  // The font size already contains the window scale, so the new scale is worked out from both. At
  // scale 1.25 and size 15, 1.25 * 13 / 15 gives about 1.083, which draws the caption at 13. A
  // zero size takes the other branch and avoids the division.
  const float now = ImGui::GetFontSize();
  ImGui::SetWindowFontScale(compact_ui_in_force() && now > 0 ? scale * kCompactUi.small_text / now : 0.85f * scale);
  strong_text(caption, muted_text);
  ImGui::SetWindowFontScale(scale);
}

bool menu_item(std::string_view label, const char* hover, bool enabled) {
  const std::string l(label);
  const bool clicked = ImGui::MenuItem(l.c_str(), nullptr, false, enabled);
  log_item(label);
  item_hover_text(hover);
  return clicked;
}

void begin_panel(const char* name, float y, float width, float height, std::optional<Rgba> fill, ImVec2 padding,
                 ImGuiWindowFlags extra) {
  ImGui::SetNextWindowPos(ImVec2(0, y));
  ImGui::SetNextWindowSize(ImVec2(width, height));
  if (fill) ImGui::PushStyleColor(ImGuiCol_WindowBg, *fill);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::Begin(name, nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoScrollWithMouse | extra);
  // Begin has read the padding, border and rounding by now, so popping here keeps them off the
  // panel's contents. The count must match the three pushes above.
  ImGui::PopStyleVar(3);
  if (fill) ImGui::PopStyleColor();
}

// ImGui wants one End for each Begin whatever Begin returned, so this is called after every
// begin_panel.
void end_panel() {
  ImGui::End();
}

}  // namespace detail
}  // namespace qx::app

namespace qx::app {

ImFont* ui_mono_font() {
  ImFont* mono = gui::mono_font();
  return mono ? mono : ImGui::GetFont();
}

void set_ui_mono_font(ImFont* font) {
  gui::set_mono_font(font);
}

void ui_spinner(uint32_t rgba) {
  // At font size 15 the radius is 6 and the reserved width 16, which leaves 2 on each side for the
  // stroke.
  const float r = ImGui::GetFontSize() * 0.4f;
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const ImVec2 c(p.x + r + 2, p.y + ImGui::GetFrameHeight() / 2);
  // Six radians a second is roughly one turn a second; the arc spans 4.2 radians, about two thirds
  // of a circle.
  const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
  auto* dl = ImGui::GetWindowDrawList();
  dl->PathArcTo(c, r, start, start + 4.2f, 16);
  dl->PathStroke(rgba, 0, 2.0f);
  // Draw list calls do not move the layout cursor, so the dummy item claims the space.
  ImGui::Dummy(ImVec2(2 * r + 4, ImGui::GetFrameHeight()));
}

}  // namespace qx::app
