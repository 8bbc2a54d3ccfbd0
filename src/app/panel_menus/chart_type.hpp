#pragma once
// The chart type list: the 23 candle styles in three groups, then footprint, TPO
// and the resting-orders heatmap. A click queues one settings patch for the panel.
#include <cstdint>
#include <string_view>
#include <vector>

#include "app/commands/ui_action.hpp"
#include "core/json.hpp"
#include "shell/bar_type.hpp"

namespace qx::app {

// The bar builder a style asks for.
enum class StyleBuilder : uint8_t { None, EveryTrade, Range, Renko, Kagi, PointFigure };

struct ChartStyleRow {
  std::string_view key, label, group;
  StyleBuilder builder = StyleBuilder::None;
};
// The 23 styles in menu order.
const std::vector<ChartStyleRow>& chart_style_rows();

// {"chart_type": "candle", "chart_style": key} and, unless the bars already are
// of the builder's kind, "builder": "tick1", "range", "renko", "kagi" or "pnf".
core::JsonValue chart_style_patch(const ChartStyleRow& row, const shell::BarType& bars);

// The list inside an open menu; true when a row was chosen (the menu closes). An empty
// style is the chart's default, "candles".
bool chart_type_list(uint64_t panel, std::string_view chart_type, std::string_view chart_style,
                     const shell::BarType& bars, std::vector<UiAction>& queue);

// The button "Appearance" of a chart's header and strip: a click queues the opening of
// the chart's look editor (candle colours and thickness, wick, background, grid, themes).
void chart_look_button(uint64_t panel, std::vector<UiAction>& queue);

}  // namespace qx::app
