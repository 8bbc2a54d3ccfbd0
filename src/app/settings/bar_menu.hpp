#pragma once
// The bar-type menu's sums without drawing: the nearest "nice" step (1, 2 or 5 times a
// power of ten, on a logarithmic scale), and the three traded amounts it suggests per
// bar from the chart's pace over the last hour (or 1, 5 and 25 whole units without).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qx::app {

// 1 for anything not finite or at most 1; else the nearest of 1, 2, 5 and 10 times 10^floor(log10 x),
// a tie keeping the smaller, rounded and saturated to the signed 64-bit range.
int64_t nice_step(double x);

// The chart's pace: whether it has one, what traded (fixed point) in `span_ns`, and the size scale.
struct BarPace {
  bool present = false;
  int64_t traded = 0, span_ns = 0, scale = 1;
  // The engine knows the instrument, so `scale` is its own; before that a volume size
  // would be stored in made-up units.
  bool scale_known = false;
};
// True when there is a pace to size suggestions from.
bool bar_pace_known(const BarPace& p);
// low, mid and high: about 15, 5 and 1 bars a minute, each above the one before.
std::array<int64_t, 3> volume_suggestions(const BarPace& p);

// The hover of a trade-count chip: "50 trade(s) per bar" ("1 trade per bar" for one).
std::string trade_chip_hover(int64_t trades);
// The hover of a volume chip labelled `amount`: with a pace, how many bars a minute it gives
// ("about 15 bar(s) a minute", "about 1 bar a minute" for one); without, that nothing has traded yet.
std::string volume_chip_hover(std::string_view amount, int64_t bars_a_minute, bool pace_known);

}  // namespace qx::app
