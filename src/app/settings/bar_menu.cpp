/*
 * Turns a measured trading pace into suggested bar sizes and builds the hover texts for them.
 * volume_suggestions divides the pace into three targets, rounds each with nice_step and then
 * forces them apart; without a usable pace it falls back to multiples of the scale.
 */
#include "app/settings/bar_menu.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/helpers.hpp"

namespace qx::app {

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Expects non-negative factors; the division tests for overflow before the product is formed.
int64_t saturating_mul(int64_t a, int64_t b) {
  if (a != 0 && b > kMax / a) return kMax;
  return a * b;
}

}  // namespace

int64_t nice_step(double x) {
  if (!std::isfinite(x) || x <= 1) return 1;
  const double p = std::pow(10.0, std::floor(std::log10(x)));
  const double m = x / p;
  double c = 1;
  // For x = 300, p is 100 and m is 3; by ratio 2 is nearer than 5, so the result is 200.
  for (double next : {2.0, 5.0, 10.0})
    if (std::fabs(std::log(m / next)) < std::fabs(std::log(m / c))) c = next;
  const double r = std::round(c * p);
  if (r >= 9.2233720368547758e18) return kMax;
  const int64_t n = int64_t(r);
  return n < 2 ? 1 : n;
}

bool bar_pace_known(const BarPace& p) {
  return p.present && p.traded > 0 && p.span_ns > 0;
}

std::array<int64_t, 3> volume_suggestions(const BarPace& p) {
  const int64_t scale = std::max<int64_t>(p.scale, 1);
  if (!bar_pace_known(p)) return {scale, saturating_mul(5, scale), saturating_mul(25, scale)};
  const double per_minute = double(p.traded) / (double(p.span_ns) / 60'000'000'000.0);
  int64_t low = nice_step(per_minute / 15), mid = nice_step(per_minute / 5), high = nice_step(per_minute);
  // Small paces round to the same step: at 1 unit a minute all three are 1, and these two lines
  // spread them to 1, 2 and 4.
  if (mid <= low) mid = std::max(low == kMax ? kMax : low + 1, saturating_mul(2, low));
  if (high <= mid) high = std::max(mid == kMax ? kMax : mid + 1, saturating_mul(2, mid));
  return {low, mid, high};
}

std::string trade_chip_hover(int64_t trades) {
  return core::count_text(uint64_t(std::max<int64_t>(trades, 0)), "trade", "trade(s)") + " per bar";
}

std::string volume_chip_hover(std::string_view amount, int64_t bars_a_minute, bool pace_known) {
  std::string out(amount);
  if (!pace_known) return out + " per bar (nothing has traded on this chart yet)";
  return out + " per bar: about " + core::count_text(uint64_t(std::max<int64_t>(bars_a_minute, 0)), "bar", "bar(s)") +
         " a minute at the pace of the last hour";
}

}  // namespace qx::app
