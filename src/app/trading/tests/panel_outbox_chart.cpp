// The chart's trade overlay for the outbox tests, reached in a file of its own:
// the chart's headers and the panel host's do not share a translation unit.
#include "sdk/panels/chart/panel_chart.hpp"
#include "sdk/panels/chart/panel_parts.hpp"

namespace qx::app {

const sdk::TradeOverlay* test_chart_overlay(sdk::Panel& panel) {
  auto* chart = sdk::panel_as<sdk::ChartPanel>(panel);
  return chart ? &chart->parts().overlay : nullptr;
}

}  // namespace qx::app
