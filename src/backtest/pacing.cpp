/*
 * Maps event time to clock time through an anchor pair, with sums and differences widened to 128
 * bits and saturated so that extreme times cannot wrap. Positive speeds go through pacing_due,
 * whose result skip_quiet tests before it moves the anchor; negative speeds set a print rate
 * instead. The functions keep no state, so the caller carries the anchor and the deadline from
 * call to call.
 */
#include "backtest/pacing.hpp"

#include <cmath>
#include <limits>

namespace qx::backtest {

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

int64_t sat(__int128 v) {
  return v > kMax ? kMax : v < kMin ? kMin : int64_t(v);
}
int64_t clamp_double(double v) {
  if (std::isnan(v)) return 0;
  // As a double this literal is 2^63, one past kMax, so the test needs >=: casting that value to
  // int64_t is undefined.
  if (v >= 9.223372036854775807e18) return kMax;
  if (v <= -9.223372036854775808e18) return kMin;
  return int64_t(v);
}

}  // namespace

int64_t pacing_due(const PaceAnchor& a, int64_t t, double speed) {
  const int64_t span = sat(__int128(t) - a.event);
  // Rounded up: 5 ns of data at speed 2 take 3 ns of clock, not 2.
  const int64_t c = clamp_double(std::ceil(double(span) / speed));
  return sat(__int128(a.clock) + c);
}

std::optional<PaceAnchor> skip_quiet(const PaceAnchor& a, int64_t now, int64_t t, double speed, int64_t gap,
                                     int64_t current_event) {
  const int64_t due = pacing_due(a, t, speed);
  if (sat(__int128(due) - now) <= kQuietDueNs || !(speed <= 64) || gap <= 0 || current_event == kMin ||
      sat(__int128(t) - current_event) <= gap)
    return std::nullopt;
  // At speed 4 the anchor's event becomes t minus 2 s, which pacing_due maps to now plus 0.5 s.
  return PaceAnchor{now, sat(__int128(t) - clamp_double(std::trunc(speed * double(kQuietDueNs))))};
}

int64_t prints_next_deadline(int64_t now, int64_t deadline, double speed) {
  // A speed of -4 gives a period of 250 ms.
  const int64_t period = clamp_double(std::trunc(-1'000'000'000.0 / speed));
  const int64_t base = sat(__int128(now) - deadline) > sat(__int128(period) * 4) ? now : deadline;
  return sat(__int128(base) + period);
}

std::optional<int64_t> candle_step_target(const bars::BarType& frame, int64_t latest, int64_t session_start,
                                          int64_t session_end, bool session_known) {
  if (!(latest > 0 && session_known && latest < session_end && session_start < session_end && latest >= session_start))
    return std::nullopt;
  std::optional<int64_t> boundary;
  if (frame.kind == 0 && frame.param > 0) {
    const int64_t size = int64_t(frame.param) * 1'000'000'000;
    // An event exactly on a boundary gets the next one: 120 s into the session, 60 s frames stop
    // at 180 s.
    boundary = sat(__int128(latest) - (latest - session_start) % size + size);
  } else if ((frame.kind == 8 && frame.param > 0) || (frame.kind == 9 && frame.param2 > 0)) {
    const int64_t size = frame.kind == 8 ? int64_t(frame.param) * 1'000'000'000 : frame.param2;
    const int64_t floor = latest >= 0 ? latest / size : -((-(latest + 1)) / size) - 1;
    boundary = sat(__int128(floor) * size + size);
  }
  if (!boundary) return std::nullopt;
  return std::min(*boundary, session_end);
}

}  // namespace qx::backtest
