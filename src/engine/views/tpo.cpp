// TPO aggregate and view.
#include "engine/views/tpo.hpp"

#include <algorithm>
#include <vector>

#include "core/time.hpp"
#include "flow/tape.hpp"

namespace qx::engine {

namespace {

constexpr int64_t kLayoutReach = 16'384;  // prices either side of the reference

uint32_t ticks_of(const TpoNeed& n) {
  return n.ticks_per_row == 0 ? 1 : n.ticks_per_row;
}

uint32_t minutes_of(const TpoNeed& n) {
  return std::clamp<uint32_t>(n.period_minutes, 1, UINT16_MAX);
}

void replay_tape(TpoAggregate& agg, const flow::TradeTape& tape) {
  // Rows the tape let go come back from the recorded day, a block at a time.
  std::vector<flow::TapeRow> rows;
  for (uint32_t k = 0; k < tape.row_count;) {
    const uint32_t end = k < tape.first_row ? std::min(tape.first_row, k + 65'536) : tape.row_count;
    rows.clear();
    flow::tape_read_rows(tape, k, end, rows);
    for (const flow::TapeRow& r : rows) {
      if ((r.flags & 0x80) || r.qty <= 0) continue;  // out of session, or not a trade
      agg.on_session_trade(r.time, r.price, r.qty, r.side == 0 ? 2 : r.side);
    }
    k = end;
  }
}

}  // namespace

TpoAggregate::TpoAggregate(const core::SessionSpec& session, const TpoNeed& need)
    : session_(session),
      period_minutes_(minutes_of(need)),
      ticks_(ticks_of(need)),
      ib_periods_(need.ib_periods),
      limit_(tpo_kept_sessions(need)),
      current_(bars::tpo_new(0, 0, period_minutes_, ticks_, ib_periods_)) {}

bool TpoAggregate::serves(const TpoNeed& need) const {
  return minutes_of(need) == period_minutes_ && ticks_of(need) == ticks_ && need.ib_periods == ib_periods_;
}

void TpoAggregate::on_session_trade(int64_t time_ns, int64_t price, int64_t, uint8_t) {
  // The profile follows the instrument's sessions from the trades' own times.
  if (!started_ || time_ns >= session_end_) {
    const int64_t day =
        core::session_day_index(session_, std::clamp<int64_t>(time_ns, -(int64_t{1} << 62), int64_t{1} << 62));
    const core::SessionBounds b = core::session_bounds_for_day(session_, day);
    enter_session(day, b.start, b.end);
  }
  bars::tpo_add_trade(current_, time_ns, price);
}

void TpoAggregate::enter_session(int64_t day, int64_t start_ns, int64_t end_ns) {
  took_new_ = false;
  if (started_ && day != current_.session_day) {
    // A session without trades goes to history as an empty one, except the one a
    // feed status computes before any exchange time is known (the 1970 session).
    const bool unset_session = current_.letters.empty() && current_.session_day == core::session_day_index(session_, 0);
    if (!unset_session && limit_ > 0) {
      // The ended session's last period gets its value area, as a loaded one has.
      bars::tpo_compute_value_area(current_, current_.period);
      history_.insert(history_.begin(), std::move(current_));
      if (history_.size() > limit_) history_.pop_back();
      current_ = bars::tpo_new(day, start_ns, period_minutes_, ticks_, ib_periods_);
      took_new_ = true;
    } else {
      bars::tpo_reset(current_, day, start_ns);
    }
  } else if (!started_) {
    bars::tpo_reset(current_, day, start_ns);
  }
  started_ = true;
  session_end_ = end_ns;
}

void TpoAggregate::on_session_roll(int64_t day, int64_t start_ns, int64_t end_ns) {
  // The new session's profile starts at the session's start, not at its
  // first trade: until that comes it is empty and the ended one is history.
  enter_session(day, start_ns, end_ns);
}

void TpoAggregate::on_reset() {
  history_.clear();
  bars::tpo_reset(current_, 0, 0);
  started_ = false;
  session_end_ = INT64_MIN;
  // Earlier sessions are asked for again from scratch.
  loading_ = false;
  exhausted_ = false;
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

size_t tpo_kept_sessions(const TpoNeed& need) {
  return std::clamp<size_t>(need.sessions, 1, kMaxProfileSessions) - 1;
}

uint32_t tpo_session_periods(const core::SessionSpec& session, uint32_t period_minutes) {
  const uint32_t start = std::min<uint32_t>(session.open, 1'439);
  const uint32_t end = session.close == 0 || session.close > 1'439 ? 1'440 : session.close;
  const uint32_t minutes = end > start ? end - start : end + 1'440 - start;
  const uint32_t q = minutes / std::max<uint32_t>(period_minutes, 1);
  return q < 1 ? 1 : q + 1;
}

namespace {

std::optional<int64_t> book_price(const InstrumentState& inst) {
  const auto bid = inst.book.best_of(0), ask = inst.book.best_of(1);
  if (bid && ask)
    return static_cast<int64_t>(static_cast<__int128>(bid->first) +
                                (static_cast<__int128>(ask->first) - bid->first) / 2);
  if (bid) return bid->first;
  if (ask) return ask->first;
  return std::nullopt;
}

void prefault_around(TpoAggregate& agg, const InstrumentState& inst, int64_t ref) {
  bars::tpo_prefault(agg.current(), bars::sat_add(ref, -kLayoutReach), bars::sat_add(ref, kLayoutReach),
                     tpo_session_periods(inst.instrument.session, agg.period_minutes()));
}

}  // namespace

std::optional<int64_t> tpo_reference_price(const InstrumentState& inst) {
  if (const auto p = book_price(inst)) return p;
  if (inst.last_trade_side != 255) return inst.last_trade_price;
  return std::nullopt;
}

void tpo_prefault_near_book(TpoAggregate& agg, const InstrumentState& inst) {
  if (const auto ref = book_price(inst)) prefault_around(agg, inst, *ref);
}

void tpo_fill_new(TpoAggregate& agg, const InstrumentState& inst) {
  if (agg.history_limit() > 0) replay_tape(agg, inst.flow.tape_prev);
  replay_tape(agg, inst.flow.tape);
  // A session without trades yet still is the current one.
  if (inst.session_known) agg.enter_session(inst.session_day, inst.session_start_ns, inst.session_end_ns);
  if (const auto ref = tpo_reference_price(inst)) prefault_around(agg, inst, *ref);
}

void tpo_build(TpoAggregate* agg, const TpoNeed& need, uint32_t instrument_id, TpoSnapshot& out) {
  out.instrument_id = instrument_id;
  out.header.flags &= static_cast<uint16_t>(~(kHeaderComplete | kHeaderFilling));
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
  // Complete once no older trade of the current session is still being fetched; until then
  // still filling in where more earlier sessions were asked for than are held and can come.
  if (!agg->loading())
    out.header.flags |= kHeaderComplete;
  else if (asked - 1 > prev.size() && !agg->history_exhausted())
    out.header.flags |= kHeaderFilling;
  if (need.merge) {
    out.sessions.resize(1);
    bars::TpoView& v = out.sessions[0];
    bars::tpo_build_view(cur, v, pct);
    // Letters belong to one session: a merged view carries none, even of the current session alone.
    v.letters.clear();
    for (bars::TpoViewRow& r : v.rows) r.first_letter = r.placed = 0;
    for (size_t j = 0; j < k; ++j) {
      v.letters.clear();
      bars::tpo_merge_into_view(v, prev[j]);
    }
    bars::tpo_view_summary(v, pct, cur.row_size);
    return;
  }
  out.sessions.resize(k + 1);
  for (size_t i = 0; i < k; ++i) bars::tpo_build_view(prev[k - 1 - i], out.sessions[i], pct);
  bars::tpo_build_view(cur, out.sessions[k], pct);
}

}  // namespace qx::engine
