#include "app/chart/chart_access.hpp"

#include "sdk/panels/chart/panel_chart.hpp"
#include "sdk/panels/chart/panel_parts.hpp"

namespace qx::app {

std::optional<ChartAccess> chart_access(sdk::Panel& panel) {
  auto* chart = sdk::panel_as<sdk::ChartPanel>(panel);
  if (!chart) return std::nullopt;
  ChartAccess a;
  a.draw = &chart->state().drawings;
  a.plus_pending = chart->parts().nav.plus_pending;
  a.plus_price = chart->parts().nav.plus_price;
  a.price_decimals = chart->state().instrument.price_exp;
  const auto& box = chart->state().nav.legend_box;
  if (box && box->h > 0) a.status_bottom_px = box->y + box->h;
  return a;
}

std::optional<ToolbarInput> chart_toolbar_input(const sdk::Panel& panel) {
  auto s = panel.drawing_tools();
  if (!s) return std::nullopt;
  ToolbarInput in;
  in.tool = s->tool;
  in.magnet = s->magnet.empty() ? "off" : s->magnet;
  in.drawings = s->drawings;
  in.hidden = s->hidden;
  in.locked = s->locked;
  in.remove_all_pending = s->remove_all_armed;
  in.undo_available = s->can_undo;
  return in;
}

}  // namespace qx::app
