#pragma once
// Absorption: aggressive trades hitting one price level again and again while
// the level holds. A detector follows one episode per book side and reports
// every step of it as a record; scripts decide which episodes count.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bars/sat.hpp"

namespace qx::features {

// One episode of one side.
struct AbsorptionEpisode {
  int64_t price = 0;
  int64_t start_time = 0;
  int64_t last_time = 0;
  int64_t quantity = 0;
  int64_t resting_at_start = 0;
  int64_t refilled = 0;
  int64_t episode = 0;
  int32_t prints = 0;  // saturates at 0xFFFFFFFF read as unsigned
  uint8_t active = 0;
};

// How a record leaves its episode.
enum AbsorptionEnd : uint8_t { kAbsorptionGoesOn = 0, kAbsorptionHeld = 1, kAbsorptionBroken = 2 };

// One step of an episode (payload of an absorption event).
struct AbsorptionRecord {
  int64_t price;
  int64_t quantity;
  int64_t excess;
  int64_t duration;
  int64_t time;
  int64_t start_time;
  int64_t episode;
  uint32_t detector;
  uint32_t prints;
  uint8_t end_reason;
  uint8_t side;  // 0 bid, 1 ask
  uint8_t within_mark;
  uint8_t pad[5];
};
static_assert(sizeof(AbsorptionRecord) == 72);
static_assert(offsetof(AbsorptionRecord, detector) == 56 && offsetof(AbsorptionRecord, end_reason) == 64);

// One detector per distinct time-out; episode 0 is the bid side, 1 the ask side.
struct AbsorptionDetector {
  AbsorptionEpisode episodes[2];
  int64_t timeout_ns = 1000000;
  int64_t next_episode = 1;
  uint32_t index = 0;
  uint32_t timeout_ms = 1;
};

// What the frame tells a detector about the update it is running.
struct AbsorptionClock {
  int64_t clock;       // the frame's clock
  int64_t start_mark;  // the frame's start mark; INT64_MIN = none
};

// A trade as a detector sees it.
struct AbsorptionTrade {
  int64_t time;
  int64_t price;
  int64_t quantity;
  int64_t resting;  // size resting at the price before the trade
  uint8_t side;     // 1 buy aggressor (ask episode), other sell aggressor (bid episode)
};

// Finds the detector of `ms` (0 reads as 1) or appends one; returns its index.
uint32_t absorption_detector_add(std::vector<AbsorptionDetector>& list, uint32_t ms);
// The within-mark flag of a record made now.
inline uint8_t absorption_within_mark(const AbsorptionDetector& d, const AbsorptionClock& c) {
  if (c.start_mark == INT64_MIN) return 0;
  return c.clock < bars::sat_add(c.start_mark, d.timeout_ns) ? 1 : 0;
}
// A live aggressor trade; `session_changed` when this update changed the session.
void absorption_on_trade(AbsorptionDetector& d, const AbsorptionTrade& t, bool session_changed,
                         const AbsorptionClock& c, std::vector<AbsorptionRecord>& out);
// A non-snapshot level change; bests are INT64_MIN when the side has none.
void absorption_on_level(AbsorptionDetector& d, uint8_t side, int64_t price, int64_t net, bool far, bool has_bid,
                         int64_t best_bid, bool has_ask, int64_t best_ask, const AbsorptionClock& c,
                         std::vector<AbsorptionRecord>& out);
// Ends episodes idle for the time-out.
void absorption_expire(AbsorptionDetector& d, int64_t now, uint8_t flag, std::vector<AbsorptionRecord>& out);
// Ends both episodes at a session change.
void absorption_end_session(AbsorptionDetector& d, int64_t now, uint8_t flag, std::vector<AbsorptionRecord>& out);
// Deactivates side 0, 1 or (2) both without records.
void absorption_clear_side(AbsorptionDetector& d, uint8_t side);

namespace absorption_detail {

// Appends the record of one step, written field by field where `out.add()`
// says: building it on the stack and copying it made the copy wait on the
// stores just made.
inline void fill_record(AbsorptionRecord& r, const AbsorptionDetector& d, const AbsorptionEpisode& e, uint8_t side,
                        int64_t duration, int64_t time, uint8_t reason, uint8_t flag) {
  r.price = e.price;
  r.quantity = e.quantity;
  const int64_t excess = bars::sat_sub(bars::sat_sub(e.quantity, e.resting_at_start), e.refilled);
  r.excess = excess > 0 ? excess : 0;
  r.duration = duration;
  r.time = time;
  r.start_time = e.start_time;
  r.episode = e.episode;
  r.detector = d.index;
  r.prints = static_cast<uint32_t>(e.prints);
  r.end_reason = reason;
  r.side = side;
  r.within_mark = flag;
  for (uint8_t& b : r.pad) b = 0;
}

template <class Out>
inline void push_record(Out& out, const AbsorptionDetector& d, const AbsorptionEpisode& e, uint8_t side,
                        int64_t duration, int64_t time, uint8_t reason, uint8_t flag) {
  fill_record(out.add(), d, e, side, duration, time, reason, flag);
}

template <class Out>
inline void end_episode(AbsorptionDetector& d, uint8_t side, int64_t time, uint8_t reason, uint8_t flag, Out& out) {
  AbsorptionEpisode& e = d.episodes[side];
  push_record(out, d, e, side, bars::sat_sub(e.last_time, e.start_time), time, reason, flag);
  e.active = 0;
}

inline void start_episode(AbsorptionDetector& d, AbsorptionEpisode& e, const AbsorptionTrade& t) {
  e.price = t.price;
  e.start_time = e.last_time = t.time;
  e.quantity = t.quantity;
  e.resting_at_start = t.resting > 0 ? t.resting : 0;
  e.refilled = 0;
  e.episode = d.next_episode;
  d.next_episode = bars::sat_add(d.next_episode, 1);
  e.prints = 1;
  e.active = 1;
}

}  // namespace absorption_detail

// absorption_on_trade handing each record to `out.add()`, which returns the
// record to fill (e.g. inside the caller's own output events). An `out` that
// also has `slot()` (the next record, written but not yet kept) and
// `keep(bool)` gets the trade's own step without a branch on the trade: the
// side, whether the level moved and whether an episode starts depend on
// prices that jump about from trade to trade, so branches on them are
// guessed wrong about half the time.
template <class Out>
inline void absorption_on_trade_into(AbsorptionDetector& d, const AbsorptionTrade& t, bool session_changed,
                                     const AbsorptionClock& c, Out& out) {
  using namespace absorption_detail;
  const uint8_t flag = absorption_within_mark(d, c);
  if (session_changed) [[unlikely]]
    for (uint8_t side = 0; side < 2; ++side)
      if (d.episodes[side].active) end_episode(d, side, t.time, kAbsorptionHeld, flag, out);
  for (uint8_t side = 0; side < 2; ++side) {
    const AbsorptionEpisode& e = d.episodes[side];
    if (e.active && bars::sat_sub(t.time, e.last_time) >= d.timeout_ns) [[unlikely]]
      end_episode(d, side, t.time, kAbsorptionHeld, flag, out);
  }
  const uint8_t side = t.side == 1 ? 1 : 0;
  AbsorptionEpisode& e = d.episodes[side];
  const bool same = e.active && e.price == t.price;
  const bool moved = e.active && !same;
  // Off the level when the trade came back from it: an ask episode sees a
  // lower price, a bid episode a higher one (the prices differ here).
  const bool back_off = (t.price < e.price) == (side == 1);
  const uint8_t reason = back_off ? kAbsorptionHeld : kAbsorptionBroken;
  const int64_t ended_duration = bars::sat_sub(e.last_time, e.start_time);
  if constexpr (requires { out.slot(); }) {
    AbsorptionRecord& r = out.slot();
    fill_record(r, d, e, side, ended_duration, t.time, reason, flag);
    out.keep(moved);
  } else if (moved) {
    push_record(out, d, e, side, ended_duration, t.time, reason, flag);
  }
  // A trade at the episode's level adds to it; any other starts a new one.
  const int64_t next = d.next_episode;
  const uint32_t prints = static_cast<uint32_t>(e.prints);
  e.price = t.price;
  e.start_time = same ? e.start_time : t.time;
  e.last_time = t.time;
  e.quantity = same ? bars::sat_add(e.quantity, t.quantity) : t.quantity;
  e.resting_at_start = same ? e.resting_at_start : (t.resting > 0 ? t.resting : 0);
  e.refilled = same ? e.refilled : 0;
  e.episode = same ? e.episode : next;
  d.next_episode = same ? next : bars::sat_add(next, 1);
  e.prints = static_cast<int32_t>(same ? (prints != 0xFFFFFFFFu ? prints + 1u : prints) : 1u);
  e.active = 1;
  push_record(out, d, e, side, bars::sat_sub(t.time, e.start_time), t.time, kAbsorptionGoesOn, flag);
}

}  // namespace qx::features
