#pragma once
// The lower panes under a candle chart's price pane: the volume, buy/sell,
// delta histogram and cumulative delta line series built here from the bars,
// the candle-style panes (delta candles, cumulative delta candles, cumulative
// delta of every trade, acceptance) that the candle scene draws itself, the
// pane headers, and the every-trade candles of the cumulative delta pane.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "scene/candle/candle_chart.hpp"
#include "sdk/panels/chart/ind_series.hpp"

namespace qx::sdk {

// Pane kinds of the series built here and of the candle-style panes.
inline constexpr uint8_t kPaneVolume = 50, kPaneBuySell = 51, kPaneDeltaHist = 52, kPaneCvdLine = 53;
inline constexpr uint8_t kPaneDeltaCandles = 100, kPaneCvdCandles = 101, kPaneCvdTrades = 102, kPaneAcceptance = 103;

// One trade of the cumulative delta trade list, in time order.
struct CvdTrade {
  int64_t time = 0;  // ns
  int64_t buy_qty = 0;
  int64_t sell_qty = 0;
};

// What one frame of the lower panes reads.
struct LowerPanesInput {
  bool bars_view = false;                                          // a prepared bar view exists this frame
  std::span<const scene::CandleBar> bars;                          // in index order
  std::span<const uint8_t> panes;                                  // the chart's pane ids (names in kPaneNames)
  std::span<const std::pair<int64_t, int64_t>> cum_delta_offsets;  // (index without the 2^40 bias, offset)
  std::span<const CvdTrade> trades;
  double bar_spacing = 6;                              // px per bar: sets the every-trade buckets per bar
  std::span<const scene::PaneTitle> indicator_titles;  // one header per pane kind the indicators use
  size_t indicator_slots = 0;                          // with `indicator_word`: rebuild the headers when either moves
  uint64_t indicator_word = 0;
  // Moves whenever the bars, the offsets or the trades change; 0 when not known.
  // A frame whose revision and settings equal the last one's does no work.
  uint64_t revision = 0;
};

// What the last full build was made from.
struct LowerPanesKey {
  uint64_t revision = 0;
  size_t bar_count = 0;
  uint64_t last_index = 0;
  std::array<uint8_t, 8> panes{};
  size_t pane_count = 0;
  std::array<uint32_t, 4> colors{};
  uint32_t samples = 0;
  size_t indicator_slots = 0;
  uint64_t indicator_word = 0;
  bool operator==(const LowerPanesKey&) const = default;
};

// What the lower panes keep between frames.
struct LowerPanes {
  std::vector<LineSeries> pane_series;
  bool header_key_valid = false;
  std::pair<size_t, uint64_t> header_key{0, 0};
  std::vector<scene::TradeDelta> scratch;  // the every-trade candles being built, swapped in on change
  std::vector<scene::PaneTitle> headers;   // reused for the header list of each build
  std::optional<LowerPanesKey> built;
};

// The header text of a pane id ("Volume", "Cumulative delta (every trade)").
std::string_view lower_pane_header(uint8_t pane_id);

// Runs one frame: fills `pane_series` and hands the candle scene its pane kinds,
// headers and every-trade candles (its layout is redone only when they change).
void lower_panes_build(LowerPanes& lp, const LowerPanesInput& in, const scene::ChartStyle& style,
                       scene::CandleChartState& candle);

// Every-trade buckets per bar at a bar spacing: round(spacing / 2) within 1..48.
uint32_t trade_buckets_per_bar(double bar_spacing);

}  // namespace qx::sdk
