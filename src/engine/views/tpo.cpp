// TPO aggregate and view.
#include "engine/views/tpo.hpp"

#include <algorithm>

#include "core/time.hpp"

namespace qx::engine {

namespace {

constexpr uint8_t kInitialBalancePeriods = 2;

uint32_t ticks_of(const TpoNeed& n) {
  return n.ticks_per_row == 0 ? 1 : n.ticks_per_row;
}

}  // namespace

TpoAggregate::TpoAggregate(const core::SessionSpec& session, const TpoNeed& need)
    : session_(session),
      period_minutes_(std::max<uint32_t>(need.period_minutes, 1)),
      ticks_(ticks_of(need)),
      variant_(need.variant),
      current_(bars::tpo_new(0, 0, period_minutes_, ticks_, kInitialBalancePeriods)) {}

bool TpoAggregate::serves(const TpoNeed& need) const {
  return std::max<uint32_t>(need.period_minutes, 1) == period_minutes_ && ticks_of(need) == ticks_ &&
         need.variant == variant_;
}

void TpoAggregate::on_session_trade(int64_t time_ns, int64_t price, int64_t, uint8_t) {
  // The profile follows the instrument's sessions from the trades' own times.
  if (!started_ || time_ns >= session_end_) {
    const int64_t day =
        core::session_day_index(session_, std::clamp<int64_t>(time_ns, -(int64_t{1} << 62), int64_t{1} << 62));
    const core::SessionBounds b = core::session_bounds_for_day(session_, day);
    if (started_ && day != current_.session_day) {
      if (!current_.letters.empty()) {
        history_.insert(history_.begin(), std::move(current_));
        if (history_.size() > kMaxProfileSessions) history_.pop_back();
        current_ = bars::tpo_new(day, b.start, period_minutes_, ticks_, kInitialBalancePeriods);
      } else {
        bars::tpo_reset(current_, day, b.start);
      }
    } else if (!started_) {
      bars::tpo_reset(current_, day, b.start);
    }
    started_ = true;
    session_end_ = b.end;
  }
  bars::tpo_add_trade(current_, time_ns, price);
}

void TpoAggregate::on_session_roll(int64_t, int64_t, int64_t) {
  // Sessions are found from the trades' times.
}

void TpoAggregate::on_reset() {
  history_.clear();
  bars::tpo_reset(current_, 0, 0);
  started_ = false;
  session_end_ = INT64_MIN;
}

void TpoAggregate::digest(book::StateDigest& d) const {
  d.lane(history_.size());
  d.lane(static_cast<uint64_t>(current_.session_day));
  d.lane(current_.letters.size());
  for (const bars::TpoLetter& l : current_.letters) {
    d.lane(static_cast<uint64_t>(l.row));
    d.lane(l.period);
  }
}

void tpo_build(TpoAggregate* agg, const TpoNeed& need, uint32_t instrument_id, TpoSnapshot& out) {
  out.instrument_id = instrument_id;
  out.header.flags &= static_cast<uint16_t>(~(kHeaderLoading | kHeaderPartial));
  if (agg == nullptr) {
    out.sessions.clear();
    return;
  }
  bars::TpoProfile& cur = agg->current();
  std::vector<bars::TpoProfile>& prev = agg->history();
  const uint8_t pct = std::min<uint8_t>(need.value_area, 100);
  const size_t asked = std::clamp<size_t>(need.sessions, 1, kMaxProfileSessions);
  const size_t k = std::min(asked - 1, prev.size());
  out.period_ns = cur.period_ns;
  out.period_count = cur.period < 0 ? 0 : static_cast<uint32_t>(cur.period + 1);
  if (agg->loading())
    out.header.flags |= kHeaderLoading;
  else if (asked - 1 > prev.size() && !agg->history_exhausted())
    out.header.flags |= kHeaderPartial;
  if (need.merge) {
    out.sessions.resize(1);
    bars::tpo_build_view(cur, out.sessions[0], pct);
    for (size_t j = 0; j < k; ++j) bars::tpo_merge_into_view(out.sessions[0], prev[j]);
    if (k > 0) bars::tpo_view_summary(out.sessions[0], pct, cur.row_size);
    return;
  }
  out.sessions.resize(k + 1);
  for (size_t i = 0; i < k; ++i) bars::tpo_build_view(prev[k - 1 - i], out.sessions[i], pct);
  bars::tpo_build_view(cur, out.sessions[k], pct);
}

}  // namespace qx::engine
