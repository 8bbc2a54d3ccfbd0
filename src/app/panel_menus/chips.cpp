/*
 * Draws small buttons over a chart and reports a click through the return value or the `ChipsOut`
 * fields, leaving the settings untouched. The bar-length chips are plain buttons, while overlay
 * and indicator chips are groups of frameless buttons with a frame painted behind them. Each of
 * those groups has its width worked out before it is drawn, so that it can move to the next line
 * when it would not fit. Font sizes, colours and spacing are pushed around each piece and must be
 * restored in the same pass.
 */
#include "app/panel_menus/chips.hpp"

#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "app/panel_menus/control_log.hpp"
#include "app/panel_menus/indicator_list.hpp"
#include "gui/faces.hpp"

namespace qx::app {
namespace {

ImVec4 v4(uint32_t c) {
  return ImGui::ColorConvertU32ToFloat4(c);
}

// Text of the current window at `px` pixels until the next call with 0.
void font_px(float px) {
  ImGui::SetWindowFontScale(px > 0 ? gui::font_scale_for_points(px) : 1.0f);
}

// A frameless text button at `px` pixels in `color`, `height` tall (the text
// centred in it), with its hover text.
bool text_button(const char* label, float px, uint32_t color, const char* hover, float height) {
  font_px(px);
  ImGui::PushStyleColor(ImGuiCol_Text, v4(color));
  // Clears the resting fill only; the hovered and pressed fills stay the theme's and show what can
  // be clicked.
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
  // Without side padding the button is exactly as wide as its text, which the chip width sums
  // below count on.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 1));
  const bool pressed = ImGui::Button(label, ImVec2(0, height));
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(2);
  font_px(0);
  // Reads the item drawn last, so nothing may be drawn between the button and this test.
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hover);
  return pressed;
}

// The chip's frame behind what `body` draws: raised fill, 1 px border, radius 10.
template <class Body>
void chip(const ChipColors& colors, Body&& body) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The frame's size is known only after the body has been drawn. The body therefore goes into
  // channel 1 first, the frame into channel 0 afterwards, and merging puts channel 0 underneath.
  // Splits of one draw list cannot be nested, so the body must not split it again.
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);
  // The outer group makes the chip a single item, margins included, so its rectangle can be read
  // back below and the next SameLine starts from its right edge.
  ImGui::BeginGroup();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(start.x + 6, start.y + 1));
  ImGui::BeginGroup();
  body();
  ImGui::EndGroup();
  const ImVec2 end = ImGui::GetItemRectMax();
  ImGui::SetCursorScreenPos(ImVec2(end.x, start.y));
  // Adds the right and bottom margins. With buttons 20 px tall the content ends 21 px below the
  // start, and the filler is 22 px tall: 1 + 20 + 1.
  ImGui::Dummy(ImVec2(6, end.y + 1 - start.y));
  ImGui::EndGroup();
  dl->ChannelsSetCurrent(0);
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  dl->AddRectFilled(a, b, colors.raised, 10);
  dl->AddRect(a, b, colors.border, 10, 0, 1);
  dl->ChannelsMerge();
}

// The width of `text` at `px` pixels.
float text_px(const char* text, float px) {
  // Measures at the current font size and scales in proportion: 60 px of text at size 15 counts as
  // 48 px at size 12. Anything after "##" is left out of the width, and the lower bound of 1
  // guards the division.
  return ImGui::CalcTextSize(text, nullptr, true).x * px / std::max(1.0f, ImGui::GetFontSize());
}

// The suffix is not shown, and it gives the button an id even when the text is empty.
std::string with_id(const std::string& text, const char* id) {
  return text + "##" + id;
}

}  // namespace

std::optional<shell::BarType> bar_length_chips(const shell::BarType& current, const ChipColors& colors) {
  std::optional<shell::BarType> chosen;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, ImGui::GetStyle().ItemSpacing.y));
  for (size_t i = 0; i < std::size(kBarLengthChips); ++i) {
    const BarLengthChip& c = kBarLengthChips[i];
    // Only time bars of exactly this length select a chip: 300 seconds lights "5m", while 120
    // seconds or any tick bars light none.
    const bool selected = current.kind == shell::BarKind::Time && current.value == uint64_t(c.seconds);
    if (i) ImGui::SameLine();
    font_px(13);
    ImGui::PushStyleColor(ImGuiCol_Text, v4(selected ? colors.accent : colors.muted));
    ImGui::PushStyleColor(ImGuiCol_Button, selected ? v4(colors.raised) : ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_Border, v4(colors.accent));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, selected ? 1.5f : 0.0f);
    // Measured while the 13 px font is set, so it has to stay before the reset. A label 28 px wide
    // with 4 px of padding on each side needs 36 px and gets the minimum of 40.
    const ImVec2 ts = ImGui::CalcTextSize(c.label);
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    const bool pressed =
        ImGui::Button(c.label, ImVec2(std::max(40.0f, ts.x + 2 * pad.x), std::max(26.0f, ts.y + 2 * pad.y)));
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(3);
    font_px(0);
    log_control(c.label);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", c.hover);
    // A click on the chip already selected is reported too.
    if (pressed) chosen = shell::BarType{shell::BarKind::Time, uint64_t(c.seconds), 0};
  }
  ImGui::PopStyleVar();
  return chosen;
}

// Fields of `out` are written only on a click and never cleared here, so the caller has to pass a
// fresh one each frame. The chart's width decides only whether the indicators fold; wrapping uses
// the fixed 420 px.
void draw_chart_chips(const std::vector<OverlayChip>& overlays, const std::vector<core::JsonValue>& indicators,
                      float chart_width, const ChipColors& colors, ChipsOut& out) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 2));
  // Each chip is a row of the toolkit's interaction height; its buttons fill it inside 1 px margins.
  const float h = std::max(1.0f, ImGui::GetFrameHeight() - 2);
  const float left = ImGui::GetCursorScreenPos().x;
  const float right = left + 420;
  bool first = true;
  // Chips run left to right and wrap within 420 px.
  const auto place = [&](float width) {
    // Has to be called right before its chip. With the row starting at 100 the limit is 520, so a
    // 100 px chip that would start at 430 moves to the next line. The first chip stays where it
    // is, however wide.
    if (!first) {
      ImGui::SameLine();
      if (ImGui::GetCursorScreenPos().x + width > right) ImGui::NewLine();
    }
    first = false;
  };
  // A chip's width: its buttons at their sizes, 4 px apart, inside 6 px margins.
  const auto overlay_width = [](const std::string& label) {
    // A 50 px label with an 8 px cross takes 50 + 4 + 8 + 12 = 74 px.
    return text_px(label.c_str(), 12) + 4 + text_px("\xC3\x97", 14) + 12;
  };
  const auto indicator_width = [](const std::string& label) {
    return text_px(label.c_str(), 12) + 4 + text_px("hide", 10) + 4 + text_px("\xC3\x97", 14) + 12;
  };
  for (size_t i = 0; i < overlays.size(); ++i) {
    const OverlayChip& o = overlays[i];
    place(overlay_width(o.label));
    // The crosses of all chips share one label, so the index is what keeps their ids apart.
    ImGui::PushID(int(i));
    chip(colors, [&] {
      if (text_button(o.label.c_str(), 12, colors.text, "Open the settings of this overlay", h)) out.popover = o.card;
      log_control(o.label);
      ImGui::SameLine(0, 4);
      if (text_button("\xC3\x97", 14, colors.muted, "Switch this overlay off", h)) out.patch = o.off_patch;
      log_control("\xC3\x97 " + o.label);
    });
    ImGui::PopID();
  }
  if (!indicators.empty()) {
    // All labels are made first, because the choice between one folded chip and separate chips
    // depends on the whole set.
    std::vector<IndicatorLabel> labels;
    labels.reserve(indicators.size());
    for (const core::JsonValue& e : indicators) labels.push_back(indicator_label(e));
    if (indicator_chips_fold(labels, chart_width)) {
      char text[40];
      std::snprintf(text, sizeof text, "Indicators (%zu)", indicators.size());
      place(text_px(text, 12) + 12);
      chip(colors, [&] {
        if (text_button(text, 12, colors.text, "Open the list of indicators on this chart", h))
          out.open_indicators = true;
        log_control(text);
      });
    } else {
      for (size_t i = 0; i < indicators.size(); ++i) {
        const IndicatorLabel& l = labels[i];
        place(indicator_width(l.text));
        // Starts at 1000 so that an indicator's id does not meet that of an overlay, which counts
        // from 0.
        ImGui::PushID(int(1000 + i));
        chip(colors, [&] {
          if (text_button(with_id(l.text, "label").c_str(), 12, l.hidden ? colors.muted : colors.text,
                          "Change the numbers of this indicator", h))
            out.open_indicators = true;
          log_control(l.text);
          ImGui::SameLine(0, 4);
          // One id for both words, so the keyboard's focus stays on the button it pressed.
          const bool toggled = l.hidden ? text_button("show###toggle", 10, colors.muted, "Draw this indicator again", h)
                                        : text_button("hide###toggle", 10, colors.muted,
                                                      "Hide this indicator (it stays in the list)", h);
          // Logged by index and not by text, so two indicators with the same label can be told
          // apart.
          log_control((l.hidden ? "show " : "hide ") + std::to_string(i));
          // The patch is built from the list as drawn, changed at this index; the list itself
          // stays as it is for the rest of the frame.
          if (toggled) out.patch = indicators_patch(indicator_toggle_hidden(indicators, i));
          ImGui::SameLine(0, 4);
          if (text_button("\xC3\x97", 14, colors.muted, "Remove this indicator", h))
            out.patch = indicators_patch(json_array_without(indicators, i));
          log_control("\xC3\x97 " + std::to_string(i));
        });
        ImGui::PopID();
      }
    }
  }
  ImGui::PopStyleVar();
}

}  // namespace qx::app
