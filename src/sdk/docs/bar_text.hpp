#pragma once
// The text forms of a chart's bar type ("time:60", "pnf:4:3") and of its bar
// window ("latest:200", "range:5905:10000"), and the bar-builder presets that
// size a bar type from the chart's price range.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bars/series.hpp"

namespace qx::sdk {

using bars::BarType;

// Kind codes of BarType::kind.
enum BarKindCode : uint32_t {
  kBarTime = 0,
  kBarTick = 1,
  kBarVolume = 2,
  kBarDelta = 3,
  kBarRange = 4,
  kBarRenko = 5,
  kBarKagi = 6,
  kBarPnf = 7,
  kBarSecond = 8,
  kBarNanos = 9,
};

// The kind's name, a colon and its number ("pnf:4:3"); unknown kinds write as time.
std::string bar_type_format(const BarType& t);
// The text form back to a bar type: every number above zero, nothing around it;
// else `bars "<text>": expected e.g. "time:60", "tick:100", "volume:<qty>"`.
std::expected<BarType, std::string> parse_bar_builder(std::string_view text);
// Equal kinds and equal used numbers (the reversal of pnf compares its low 32 bits).
bool bar_type_equal(const BarType& a, const BarType& b);
// "tick1", "range", "renko", "kagi", "pnf" sized 1-2-5 from the price range (lo, hi in
// ticks); else "unknown builder <text>".
std::expected<BarType, std::string> bar_builder_preset(std::string_view name,
                                                       std::optional<std::pair<int64_t, int64_t>> price_range);

// How much history a chart loads: the latest N bars or a range of bar positions.
struct ChartWindow {
  bool is_range = false;
  uint32_t latest = 200;
  uint64_t from = 0;
  uint64_t to = 0;
  bool operator==(const ChartWindow&) const = default;
};
// "latest:<1..=100000>" or "range:<from>:<to>" with from <= to.
std::expected<ChartWindow, std::string> parse_window(std::string_view text);
std::string window_format(const ChartWindow& w);
// The most bar positions one chart keeps in its window.
inline constexpr uint32_t kChartWindowCap = 4096;
// Caps a window to kChartWindowCap positions, keeping its newest end.
ChartWindow window_capped(ChartWindow w);

}  // namespace qx::sdk
