#pragma once
// Other instruments drawn over a candle chart: each compare overlay's close
// series becomes a line on the main price scale, either its relative move from
// the main close at the first visible bar ("percent") or its own range fitted
// into the visible price range ("absolute"), with one legend entry per overlay,
// the own-scale mapping of absolute overlays and the price range the chart's
// automatic scale must include. Rebuilt only when the bars, the visible bars,
// a series or the result changed.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/instrument.hpp"
#include "sdk/docs/chart_sections.hpp"
#include "sdk/panels/chart/ind_series.hpp"

namespace qx::scene {
struct CandleBar;
struct CandleChartState;
struct TimeAxisView;
}  // namespace qx::scene

namespace qx::sdk {

// One close of an overlay's series.
struct ComparePoint {
  int64_t time = 0;  // ns
  double price = 0;  // real price units: ticks x tick_units / 10^price_exp of the overlay's instrument
};

// How an absolute overlay's own scale maps onto the main one (real prices).
struct CompareAxisMap {
  uint64_t valid = 0;
  double overlay_low = 0, overlay_high = 0, main_low = 0, main_high = 0;
};

// What the compare legend shows of one overlay.
struct CompareLegendEntry {
  uint64_t change_valid = 0;
  double change_percent = 0;              // last visible value against the base, percent
  std::string title;                      // "Coinbase BTC-USD"
  std::string quote;                      // the symbol's quote currency, or empty
  std::optional<std::string> value_text;  // the newest close
  CompareOverlay overlay;
  uint32_t color = 0;  // the effective colour
  uint8_t no_data = 0;
};

// Whole ticks of the main instrument.
struct CompareRange {
  bool present = false;
  int64_t low = 0, high = 0;
  bool operator==(const CompareRange&) const = default;
};

// What the last rebuild was made from.
struct CompareKey {
  bool valid = false;
  uint64_t count = 0;
  uint64_t newest_index = 0;
  int64_t newest_close = 0;
  uint64_t first = 0, last = 0;  // positions of the first and last visible bar
  uint64_t input_generation = 0, output_generation = 0;
  bool operator==(const CompareKey&) const = default;
};

struct CompareState {
  std::vector<CompareOverlay> overlays;  // at most 4
  // One entry per overlay each:
  std::vector<std::vector<ComparePoint>> series;  // filled by the chart's data step
  std::vector<uint64_t> stored_counts;            // 0 makes the data step refill the series
  std::vector<std::optional<core::Instrument>> instruments;
  std::vector<CompareAxisMap> axis_maps;
  std::vector<CompareLegendEntry> legend;
  std::vector<LineSeries> lines;  // ids 100 + position, on the price pane
  CompareRange range;
  uint64_t input_generation = 0;   // raised by the data step after every refill
  uint64_t output_generation = 0;  // raised here when the lines or the range change
  CompareKey key;
  // Storage a rebuild reuses: the lines being built and each bar's aligned close.
  std::vector<LineSeries> scratch_lines;
  std::vector<std::optional<double>> scratch_aligned;
};

// Replaces the overlay list and starts every overlay over; an equal list changes nothing (false).
bool compare_set_overlays(CompareState& st, const std::vector<CompareOverlay>& overlays);

// Once per frame in candle mode. `bars` are the candle view's bars (none without
// a view), `instruments` the chart's instrument list, `view` the main time axis,
// and tick_units/price_exp the main instrument's. The wanted price range goes to
// the candle state's `keep_in_view` (setting its `dirty` flag when it changes).
void compare_overlay_build(CompareState& st, std::span<const core::Instrument> instruments,
                           std::optional<std::span<const scene::CandleBar>> bars, const scene::TimeAxisView& view,
                           uint64_t tick_units, uint8_t price_exp, scene::CandleChartState& candle);

// A feed's default colour: its venue's base colour, lightened for the n-th
// further overlay of the same venue (by min(0.28 n, 0.7) toward white).
uint32_t default_feed_colour(core::VenueCode venue, uint64_t n);
// Decimals a price of the instrument shows: its price exponent less the
// trailing decimal zeros of its tick size, at least 0.
uint32_t price_decimals(const core::Instrument& inst);

}  // namespace qx::sdk
