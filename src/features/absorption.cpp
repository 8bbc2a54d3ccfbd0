/*
 * Moves a detector's two episodes along as trades, level changes, idle time and session changes
 * arrive. Each entry point wraps the caller's vector in a ListOut, so the templates shared with
 * other outputs append records in place. Ending an episode writes its record and then marks it
 * inactive, so a repeated call finds nothing left to end.
 */
#include "features/absorption.hpp"

#include "bars/sat.hpp"

namespace qx::features {

using bars::sat_add;
using bars::sat_sub;

namespace {

using absorption_detail::end_episode;

// Records that go to a list of their own.
struct ListOut {
  std::vector<AbsorptionRecord>& list;
  AbsorptionRecord& add() { return list.emplace_back(); }
};

}  // namespace

uint32_t absorption_detector_add(std::vector<AbsorptionDetector>& list, uint32_t ms) {
  if (ms == 0) ms = 1;
  // Equal time-outs share one detector: asking for 0 and then for 1 returns the same index.
  for (const AbsorptionDetector& d : list)
    if (d.timeout_ms == ms) return d.index;
  AbsorptionDetector d;
  d.timeout_ms = ms;
  // Widened before multiplying, since a 32-bit product would wrap from 4295 ms upwards.
  d.timeout_ns = static_cast<int64_t>(ms) * 1000000;
  d.index = static_cast<uint32_t>(list.size());
  list.push_back(d);
  return d.index;
}

namespace {

template <class Out>
void expire_into(AbsorptionDetector& d, int64_t now, uint8_t flag, Out& out) {
  for (uint8_t side = 0; side < 2; ++side) {
    const AbsorptionEpisode& e = d.episodes[side];
    // An episode idle for exactly the time-out ends too.
    if (e.active && sat_sub(now, e.last_time) >= d.timeout_ns) end_episode(d, side, now, kAbsorptionHeld, flag, out);
  }
}

template <class Out>
void end_session_into(AbsorptionDetector& d, int64_t now, uint8_t flag, Out& out) {
  for (uint8_t side = 0; side < 2; ++side)
    if (d.episodes[side].active) end_episode(d, side, now, kAbsorptionHeld, flag, out);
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
  absorption_on_trade_into(d, t, session_changed, c, o);
}

void absorption_on_level(AbsorptionDetector& d, uint8_t side, int64_t price, int64_t net, bool far, bool has_bid,
                         int64_t best_bid, bool has_ask, int64_t best_ask, const AbsorptionClock& c,
                         std::vector<AbsorptionRecord>& list) {
  ListOut out{list};
  // Refills are added before the end checks below, so an episode ending in this same call reports
  // an excess already reduced by them.
  if (side < 2 && !far && net > 0) {
    AbsorptionEpisode& e = d.episodes[side];
    if (e.active && e.price == price) e.refilled = sat_add(e.refilled, net);
  }
  const uint8_t flag = absorption_within_mark(d, c);
  const AbsorptionEpisode& bid = d.episodes[0];
  // With a bid episode at 100, a best bid of 101 ends it as held, while 99 or an empty side ends
  // it as broken. The ask side mirrors this.
  if (bid.active && !(has_bid && best_bid == bid.price))
    end_episode(d, 0, c.clock, has_bid && best_bid > bid.price ? kAbsorptionHeld : kAbsorptionBroken, flag, out);
  const AbsorptionEpisode& ask = d.episodes[1];
  if (ask.active && !(has_ask && best_ask == ask.price))
    end_episode(d, 1, c.clock, has_ask && best_ask < ask.price ? kAbsorptionHeld : kAbsorptionBroken, flag, out);
}

void absorption_clear_side(AbsorptionDetector& d, uint8_t side) {
  // The episode counter stays as it is, so later episodes do not reuse a number.
  if (side == 0 || side >= 2) d.episodes[0].active = 0;
  if (side == 1 || side >= 2) d.episodes[1].active = 0;
}

}  // namespace qx::features
