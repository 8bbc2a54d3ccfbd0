#pragma once
// The pacing rules of a visual run, as plain functions of the clock and the
// data: when the next event falls due at a multiple of market time, how a
// quiet stretch is shortened, the next deadline at a rate of prints per
// second, and where a candle step stops.
#include <cstdint>
#include <optional>

#include "bars/series.hpp"

namespace qx::backtest {

inline constexpr int64_t kPausedWaitNs = 250'000'000;
inline constexpr int64_t kQuietDueNs = 500'000'000;
inline constexpr uint32_t kMaxStepsPerTick = 500'000;

// Where the run's clock and the data were tied together.
struct PaceAnchor {
  int64_t clock = 0;  // RunClock time of the last re-anchor
  int64_t event = 0;  // event time (UTC ns) that matches it
};

// The clock time at which an event at `t` falls due at `speed` times market time.
int64_t pacing_due(const PaceAnchor& a, int64_t t, double speed);

// A quiet stretch: when the next event lies more than half a second of clock
// away (speed at most 64) and more than `gap` of data after the last applied
// event, the anchor moves so that it falls due half a second from now.
std::optional<PaceAnchor> skip_quiet(const PaceAnchor& a, int64_t now, int64_t t, double speed, int64_t gap,
                                     int64_t current_event);

// Prints per second (speed < 0): the deadline after `deadline` once `now` reached it;
// a run that fell more than four periods behind starts again from now.
int64_t prints_next_deadline(int64_t now, int64_t deadline, double speed);

// Where a candle step of a time-based frame stops: the next candle boundary
// after the latest event (time frames align to the session start, second
// and nanosecond frames to the epoch), at most the session end; none when
// the session or the frame gives none.
std::optional<int64_t> candle_step_target(const bars::BarType& frame, int64_t latest, int64_t session_start,
                                          int64_t session_end, bool session_known);

}  // namespace qx::backtest
