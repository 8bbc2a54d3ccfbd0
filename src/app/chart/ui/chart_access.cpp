/*
 * Bridges the app and the SDK's chart panel: it copies or points at the chart state that the app's
 * controls need, and hands back the areas the app has drawn over the chart. Most functions first
 * cast the panel to a chart and give nothing, or do nothing, when it is another kind. The
 * toolbar's input comes from the panel's own drawing-tools report instead, without a cast.
 */
#include "app/chart/chart_access.hpp"

#include <algorithm>
#include <iterator>

#include "sdk/docs/chart_sections.hpp"
#include "sdk/panels/chart/panel_chart.hpp"
#include "sdk/panels/chart/panel_parts.hpp"
#include "sdk/panels/chart/panel_text.hpp"

namespace qx::app {

std::optional<ChartAccess> chart_access(sdk::Panel& panel) {
  auto* chart = sdk::panel_as<sdk::ChartPanel>(panel);
  if (!chart) return std::nullopt;
  ChartAccess a;
  // Points into the panel's own state, so the result must not outlive the panel; callers also
  // write through it.
  a.draw = &chart->state().drawings;
  a.plus_pending = chart->parts().nav.plus_pending;
  a.plus_price = chart->parts().nav.plus_price;
  a.price_decimals = chart->state().instrument.price_exp;
  a.tick_units = chart->state().instrument.tick_units;
  // A heat chart's status block is its status line with the hover readout under it.
  const auto& box = chart->state().nav.legend_box;
  // A heat chart never falls back to the legend box: with no text block yet, status_bottom_px
  // stays as it was made.
  if (chart->state().mode == sdk::ChartMode::Heat) {
    if (const float b = chart->parts().heat.chart.text_block_bottom; b > 0) a.status_bottom_px = b;
  } else if (box && box->h > 0) {
    a.status_bottom_px = box->y + box->h;
  }
  // As the settings document writes them, without writing it.
  const sdk::ChartSettings& s = chart->state().settings;
  ChartStripSettings& t = a.strips;
  // A type number past the table takes the last name instead of reading beyond its end.
  t.chart_type = sdk::kChartTypeNames[std::min<size_t>(s.chart_type, std::size(sdk::kChartTypeNames) - 1)];
  t.liq_on = s.liq.on;
  t.tick_trace_on = t.tick_trace_strip = s.tick_trace.on;
  t.show_iceberg = s.show_iceberg;
  t.show_orderbook = chart->parts().nav.show_orderbook;
  t.show_heat = s.show_heat;
  t.show_prints = s.show_prints;
  t.events_shown = s.events.show;
  // Borrowed from the live settings, not copied; left unset when the stored value is not an array.
  if (s.indicators_json.is_array()) t.indicators = &s.indicators_json.arr;
  return a;
}

std::optional<std::string> chart_heat_legend(sdk::Panel& panel) {
  auto* chart = sdk::panel_as<sdk::ChartPanel>(panel);
  if (!chart) return std::nullopt;
  const sdk::ChartSettings& s = chart->state().settings;
  const sdk::HeatFeed& heat = chart->parts().heat;
  sdk::HeatCutInputs in;
  in.resting_orders =
      s.chart_type < std::size(sdk::kChartTypeNames) && sdk::kChartTypeNames[s.chart_type] == "resting_orders";
  in.show_heat = s.show_heat;
  in.size_cut = heat.settings.size_cut;
  in.below = heat.settings.below;
  in.measured_cut = heat.layer_result.size_cut.value_or(0);
  in.unit_label = heat.label;
  return sdk::heat_size_cut_status_text(in);
}

namespace {

// The member pointer picks which area is written, so both callers share the cast and the rule that
// an empty px clears the area.
void note_area(sdk::Panel& panel, std::optional<scene::Rect> sdk::ChartParts::*area,
               std::optional<std::array<float, 4>> px) {
  auto* chart = sdk::panel_as<sdk::ChartPanel>(panel);
  if (!chart) return;
  std::optional<scene::Rect>& to = chart->parts().*area;
  if (px)
    to = scene::Rect{(*px)[0], (*px)[1], (*px)[2], (*px)[3]};
  else
    to.reset();
}

}  // namespace

void chart_note_chip_area(sdk::Panel& panel, std::optional<std::array<float, 4>> px) {
  note_area(panel, &sdk::ChartParts::chip_area, px);
}

void chart_note_tool_handle(sdk::Panel& panel, std::optional<std::array<float, 4>> px) {
  note_area(panel, &sdk::ChartParts::tool_handle, px);
}

std::optional<ToolbarInput> chart_toolbar_input(const sdk::Panel& panel) {
  auto s = panel.drawing_tools();
  if (!s) return std::nullopt;
  ToolbarInput in;
  in.tool = s->tool;
  // toolbar_buttons lights the magnet for any text but "off", so an empty one has to become "off"
  // here.
  in.magnet = s->magnet.empty() ? "off" : s->magnet;
  in.drawings = s->drawings;
  in.hidden = s->hidden;
  in.locked = s->locked;
  in.remove_all_pending = s->remove_all_armed;
  in.undo_available = s->can_undo;
  return in;
}

}  // namespace qx::app
