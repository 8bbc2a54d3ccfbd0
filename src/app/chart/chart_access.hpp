#pragma once
// What the chart controls read of a chart panel, reached through the panel
// interface alone (the chart's own headers stay out of files that host panels).
#include <array>
#include <optional>
#include <span>
#include <string>

#include "app/chart/chart_strips.hpp"
#include "app/chart/toolbar_model.hpp"

namespace qx::sdk {
class Panel;
struct DrawState;
}  // namespace qx::sdk

namespace qx::app {

struct ChartAccess {
  sdk::DrawState* draw = nullptr;
  bool plus_pending = false;  // the price axis's plus button was pressed
  double plus_price = 0;      // its price in ticks of the instrument
  int price_decimals = 0;
  int64_t tick_units = 1;                 // price units of one tick
  std::optional<float> status_bottom_px;  // the bottom of the status-line block, pixels from the top
  // The settings switches the strips over the chart read, from the chart's own
  // state (its indicators in place: valid until the chart's settings change).
  ChartStripSettings strips;
};

// The chart behind a panel; none for other kinds.
std::optional<ChartAccess> chart_access(sdk::Panel& panel);
// The chart's line about the size cut of its resting-orders heat ("showing all orders",
// "no orders on screen to measure yet", ...); none when it shows no heat or is no chart.
std::optional<std::string> chart_heat_legend(sdk::Panel& panel);
// Tells a chart where its chip strip was drawn ({x, y, w, h}, the panel's pixels from its
// top left; none without chips), so that its trade labels keep clear of the chips.
void chart_note_chip_area(sdk::Panel& panel, std::optional<std::array<float, 4>> px);
// The same for the drawing toolbar's folded button ({x, y, w, h}, the panel's pixels).
void chart_note_tool_handle(sdk::Panel& panel, std::optional<std::array<float, 4>> px);
// What the drawing toolbar shows; none when the panel reports no toolbar.
std::optional<ToolbarInput> chart_toolbar_input(const sdk::Panel& panel);

}  // namespace qx::app
