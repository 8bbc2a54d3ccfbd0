#include "features/absorption.hpp"

#include "bars/sat.hpp"

namespace qx::features {

using bars::sat_add;
using bars::sat_sub;

namespace {

// Appends the record of one step, written field by field in place: building it
// on the stack and copying it made the copy wait on the stores just made.
// Records go to a list of their own or, through a sink, straight into the caller's output.
struct ListOut {
  std::vector<AbsorptionRecord>& list;
  AbsorptionRecord& add() { return list.emplace_back(); }
};
struct SinkOut {
  AbsorptionSink sink;
  AbsorptionRecord& add() { return sink.next(sink.ctx); }
};

template <class Out>
void push_record(Out& out, const AbsorptionDetector& d, const AbsorptionEpisode& e, uint8_t side, int64_t duration,
                 int64_t time, uint8_t reason, uint8_t flag) {
  AbsorptionRecord& r = out.add();
  r.price = e.price;
  r.quantity = e.quantity;
  const int64_t excess = sat_sub(sat_sub(e.quantity, e.resting_at_start), e.refilled);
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
void end_episode(AbsorptionDetector& d, uint8_t side, int64_t time, uint8_t reason, uint8_t flag, Out& out) {
  AbsorptionEpisode& e = d.episodes[side];
  push_record(out, d, e, side, sat_sub(e.last_time, e.start_time), time, reason, flag);
  e.active = 0;
}

void start_episode(AbsorptionDetector& d, AbsorptionEpisode& e, const AbsorptionTrade& t) {
  e.price = t.price;
  e.start_time = e.last_time = t.time;
  e.quantity = t.quantity;
  e.resting_at_start = t.resting > 0 ? t.resting : 0;
  e.refilled = 0;
  e.episode = d.next_episode;
  d.next_episode = sat_add(d.next_episode, 1);
  e.prints = 1;
  e.active = 1;
}

}  // namespace

uint32_t absorption_detector_add(std::vector<AbsorptionDetector>& list, uint32_t ms) {
  if (ms == 0) ms = 1;
  for (const AbsorptionDetector& d : list)
    if (d.timeout_ms == ms) return d.index;
  AbsorptionDetector d;
  d.timeout_ms = ms;
  d.timeout_ns = static_cast<int64_t>(ms) * 1000000;
  d.index = static_cast<uint32_t>(list.size());
  list.push_back(d);
  return d.index;
}

uint8_t absorption_within_mark(const AbsorptionDetector& d, const AbsorptionClock& c) {
  if (c.start_mark == INT64_MIN) return 0;
  return c.clock < sat_add(c.start_mark, d.timeout_ns) ? 1 : 0;
}

namespace {

template <class Out>
void expire_into(AbsorptionDetector& d, int64_t now, uint8_t flag, Out& out) {
  for (uint8_t side = 0; side < 2; ++side) {
    const AbsorptionEpisode& e = d.episodes[side];
    if (e.active && sat_sub(now, e.last_time) >= d.timeout_ns) end_episode(d, side, now, kAbsorptionHeld, flag, out);
  }
}

template <class Out>
void end_session_into(AbsorptionDetector& d, int64_t now, uint8_t flag, Out& out) {
  for (uint8_t side = 0; side < 2; ++side)
    if (d.episodes[side].active) end_episode(d, side, now, kAbsorptionHeld, flag, out);
}

template <class Out>
void on_trade_into(AbsorptionDetector& d, const AbsorptionTrade& t, bool session_changed, const AbsorptionClock& c,
                   Out& out) {
  const uint8_t flag = absorption_within_mark(d, c);
  if (session_changed) end_session_into(d, t.time, flag, out);
  expire_into(d, t.time, flag, out);
  const uint8_t side = t.side == 1 ? 1 : 0;
  AbsorptionEpisode& e = d.episodes[side];
  if (e.active && e.price != t.price) {
    const bool back_off = side == 1 ? t.price < e.price : t.price > e.price;
    end_episode(d, side, t.time, back_off ? kAbsorptionHeld : kAbsorptionBroken, flag, out);
    start_episode(d, e, t);
  } else if (e.active) {
    e.quantity = sat_add(e.quantity, t.quantity);
    if (static_cast<uint32_t>(e.prints) != 0xFFFFFFFFu)
      e.prints = static_cast<int32_t>(static_cast<uint32_t>(e.prints) + 1u);
    e.last_time = t.time;
  } else {
    start_episode(d, e, t);
  }
  push_record(out, d, e, side, sat_sub(t.time, e.start_time), t.time, kAbsorptionGoesOn, flag);
}

}  // namespace

void absorption_expire(AbsorptionDetector& d, int64_t now, uint8_t flag, std::vector<AbsorptionRecord>& out) {
  ListOut o{out};
  expire_into(d, now, flag, o);
}

void absorption_end_session(AbsorptionDetector& d, int64_t now, uint8_t flag, std::vector<AbsorptionRecord>& out) {
  ListOut o{out};
  end_session_into(d, now, flag, o);
}

void absorption_on_trade(AbsorptionDetector& d, const AbsorptionTrade& t, bool session_changed,
                         const AbsorptionClock& c, std::vector<AbsorptionRecord>& out) {
  ListOut o{out};
  on_trade_into(d, t, session_changed, c, o);
}

void absorption_on_trade(AbsorptionDetector& d, const AbsorptionTrade& t, bool session_changed,
                         const AbsorptionClock& c, AbsorptionSink sink) {
  SinkOut o{sink};
  on_trade_into(d, t, session_changed, c, o);
}

void absorption_on_level(AbsorptionDetector& d, uint8_t side, int64_t price, int64_t net, bool far, bool has_bid,
                         int64_t best_bid, bool has_ask, int64_t best_ask, const AbsorptionClock& c,
                         std::vector<AbsorptionRecord>& list) {
  ListOut out{list};
  if (side < 2 && !far && net > 0) {
    AbsorptionEpisode& e = d.episodes[side];
    if (e.active && e.price == price) e.refilled = sat_add(e.refilled, net);
  }
  const uint8_t flag = absorption_within_mark(d, c);
  const AbsorptionEpisode& bid = d.episodes[0];
  if (bid.active && !(has_bid && best_bid == bid.price))
    end_episode(d, 0, c.clock, has_bid && best_bid > bid.price ? kAbsorptionHeld : kAbsorptionBroken, flag, out);
  const AbsorptionEpisode& ask = d.episodes[1];
  if (ask.active && !(has_ask && best_ask == ask.price))
    end_episode(d, 1, c.clock, has_ask && best_ask < ask.price ? kAbsorptionHeld : kAbsorptionBroken, flag, out);
}

void absorption_clear_side(AbsorptionDetector& d, uint8_t side) {
  if (side == 0 || side >= 2) d.episodes[0].active = 0;
  if (side == 1 || side >= 2) d.episodes[1].active = 0;
}

}  // namespace qx::features
