#pragma once
// The hover texts of the panel menu entries that both the panel header's ••• menu and a
// panel's control strip draw, so the two always say the same.
namespace qx::app {

inline constexpr const char* kChartTypeHover =
    "Chart type: candles and their variants, lines, price moves (Renko, Kagi, point and figure, line break), "
    "footprint, TPO or the resting-orders heatmap";
inline constexpr const char* kEventsHover = "Marks on the time line for big news, such as the US jobs report";
inline constexpr const char* kCompareHover =
    "Draw another symbol, or another exchange's feed of this symbol, as a line over the candles: as percent change "
    "from the left edge, or on its own price scale";
inline constexpr const char* kIcebergsHover = "Iceberg (hidden) orders: what counts, how long they stay, their colors";
inline constexpr const char* kTapeCombineHover =
    "Optional: one tape of several exchanges, each trade tagged (off by default; each panel shows one exchange)";
inline constexpr const char* kDomCombineHover =
    "Optional: add other exchanges' sizes of this asset to this DOM (off by default; each panel shows one exchange)";

}  // namespace qx::app
