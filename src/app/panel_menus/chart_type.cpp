/*
 * Joins a fixed table of groups and bar builders to the chrome's style names, draws the result as
 * a scrolling list, and turns a click into one settings patch queued for the panel. The table is
 * built on the first call and kept for the rest of the run. Each frame the list compares the
 * panel's current type and style with each row to place the tick, so the drawing itself keeps no
 * selection. The one thing it remembers between frames is the height of its rows, held in the
 * toolkit's storage.
 */
#include "app/panel_menus/chart_type.hpp"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "app/chrome/chrome.hpp"
#include "app/panel_menus/bar_rows.hpp"
#include "app/panel_menus/control_log.hpp"
#include "app/panel_menus/strip_controls.hpp"
#include "gui/faces.hpp"

namespace qx::app {
namespace {

using B = StyleBuilder;

// A group's heading: small strong text in the theme's muted colour, set off from the
// group above by 8 px, with a rule under it.
void section(const char* name, bool first) {
  if (!first) ImGui::Dummy(ImVec2(0, 8));
  {
    // The block ends the strong face before the rule is drawn, while the font scale belongs to the
    // window and has to be set back by hand.
    const gui::StrongFace bold;
    ImGui::SetWindowFontScale(gui::font_scale_for_points(11.5f));
    ImGui::TextDisabled("%s", name);  // the theme's muted text colour
    ImGui::SetWindowFontScale(1.0f);
  }
  log_control(name);
  ImGui::Separator();
}

// The log gets the plain label, so a row keeps one name there whether or not it carries the tick.
bool row(bool ticked, std::string_view label) {
  const std::string text = check_mark_label(ticked, label);
  ImGui::Indent(10);
  const bool clicked = ImGui::Selectable(text.c_str(), ticked);
  ImGui::Unindent(10);
  log_control(label);
  return clicked;
}

}  // namespace

// Matched to the chrome's names by position alone: entry 18, the first of "Price moves", gives its
// Range builder to whatever style is nineteenth there. A style inserted or moved in one list needs
// the same change in the other.
const std::vector<ChartStyleRow>& chart_style_rows() {
  // The group and bar builder of each style, in the order of the chrome's style names
  // (the keys and labels live there, shared with the chart type button).
  static constexpr struct {
    std::string_view group;
    StyleBuilder builder;
  } kKinds[] = {
      {"Bars and candles", B::None},
      {"Bars and candles", B::None},
      {"Bars and candles", B::None},
      {"Bars and candles", B::None},
      {"Bars and candles", B::None},
      {"Bars and candles", B::None},
      {"Bars and candles", B::None},
      {"Bars and candles", B::None},
      {"Lines", B::None},
      {"Lines", B::None},
      {"Lines", B::None},
      {"Lines", B::None},
      {"Lines", B::None},
      {"Lines", B::None},
      {"Lines", B::EveryTrade},
      {"Lines", B::EveryTrade},
      {"Lines", B::EveryTrade},
      {"Lines", B::EveryTrade},
      {"Price moves", B::Range},
      {"Price moves", B::Renko},
      {"Price moves", B::None},
      {"Price moves", B::Kagi},
      {"Price moves", B::PointFigure},
  };
  static const std::vector<ChartStyleRow> rows = [] {
    const std::span<const CandleStyleName> names = candle_style_names();
    std::vector<ChartStyleRow> out;
    // Stops at the shorter list, so a name without a table entry gets no row. The rows hold views
    // of the key and label, whose text must therefore outlive this static table.
    for (size_t i = 0; i < names.size() && i < std::size(kKinds); ++i)
      out.push_back({names[i].key, names[i].label, kKinds[i].group, kKinds[i].builder});
    return out;
  }();
  return rows;
}

// The patch also sets the chart type, so choosing a style on a footprint or TPO panel brings it
// back to candles. A style with builder None adds no "builder" member, whatever bars the panel
// has.
core::JsonValue chart_style_patch(const ChartStyleRow& r, const shell::BarType& bars) {
  core::JsonValue p = core::JsonValue::object();
  p.obj.emplace_back("chart_type", core::JsonValue::string("candle"));
  p.obj.emplace_back("chart_style", core::JsonValue::string(std::string(r.key)));
  const char* builder = nullptr;
  using K = shell::BarKind;
  switch (r.builder) {
    case B::None:
      break;
    case B::EveryTrade:
      // Tick bars count as a match only at one trade per bar: 100-tick bars still get "tick1". The
      // other builders compare the kind alone, so Range bars of any size are left as they are.
      builder = bars.kind == K::Tick && bars.value == 1 ? nullptr : "tick1";
      break;
    case B::Range:
      builder = bars.kind == K::Range ? nullptr : "range";
      break;
    case B::Renko:
      builder = bars.kind == K::Renko ? nullptr : "renko";
      break;
    case B::Kagi:
      builder = bars.kind == K::Kagi ? nullptr : "kagi";
      break;
    case B::PointFigure:
      builder = bars.kind == K::Pnf ? nullptr : "pnf";
      break;
  }
  if (builder) p.obj.emplace_back("builder", core::JsonValue::string(builder));
  return p;
}

bool chart_type_list(uint64_t panel, std::string_view chart_type, std::string_view chart_style,
                     const shell::BarType& bars, std::vector<UiAction>& queue) {
  ImGui::SetWindowFontScale(gui::font_scale_for_points(16));
  gui::strong_label("Chart type");
  ImGui::SetWindowFontScale(1.0f);
  ImGui::Dummy(ImVec2(250, 2));
  // The rows scroll within 600 px; the area is as tall as they were last frame.
  const ImGuiID area = ImGui::GetID("##qx-chart-types");
  // Taken before the child begins, because inside it the current window, and with it the storage,
  // would be the child's.
  ImGuiStorage* store = ImGui::GetStateStorage();
  // With nothing stored yet the area opens at 600 px. Rows measured at 420 px give a 420 px area
  // on the next frame, and 900 px of rows stay at 600 and scroll.
  ImGui::BeginChild(area, ImVec2(270, std::min(600.0f, store->GetFloat(area, 600.0f))), false);
  // A chart without a style of its own draws candles.
  if (chart_style.empty()) chart_style = "candles";
  bool chosen = false;
  std::string_view group;
  bool first = true;
  for (const ChartStyleRow& r : chart_style_rows()) {
    // A heading is drawn whenever the group differs from the row before, so the styles of one
    // group must stand next to each other in the table or the heading would repeat.
    if (r.group != group) {
      section(std::string(r.group).c_str(), first);
      group = r.group, first = false;
    }
    // Both parts must match: a footprint panel that still has a stored style ticks no candle row.
    if (row(chart_type == "candle" && chart_style == r.key, r.label)) {
      queue.push_back(ui_panel_patch(chart_style_patch(r, bars), panel));
      chosen = true;
    }
  }
  static constexpr std::pair<std::string_view, std::pair<std::string_view, std::string_view>> kKinds[] = {
      {"Order flow", {"footprint", "Footprint"}},
      {"Profiles", {"tpo", "TPO (market profile)"}},
      {"Resting orders", {"resting_orders", "Resting orders (heatmap)"}},
  };
  // These kinds patch the chart type alone and leave the style and the bar builder out.
  for (const auto& [g, kind] : kKinds) {
    section(std::string(g).c_str(), false);
    if (row(chart_type == kind.first, kind.second)) {
      core::JsonValue p = core::JsonValue::object();
      p.obj.emplace_back("chart_type", core::JsonValue::string(std::string(kind.first)));
      queue.push_back(ui_panel_patch(std::move(p), panel));
      chosen = true;
    }
  }
  // Must run before EndChild, while the cursor is still the child's. The cursor position includes
  // the scroll offset, so the height is that of all the rows and not just the visible part.
  store->SetFloat(area, ImGui::GetCursorPosY() + ImGui::GetStyle().WindowPadding.y);
  ImGui::EndChild();
  return chosen;
}

void chart_look_button(uint64_t panel, std::vector<UiAction>& queue) {
  if (ImGui::Button("Appearance")) queue.push_back(ui_open_look_editor(panel));
  log_control("Appearance");
  hover_text("Candle colours and thickness, wick, background, grid and themes");
}

}  // namespace qx::app
