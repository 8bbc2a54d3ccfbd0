/*
 * Tests the absorption detector twice over: with short hand-worked sequences, and with random
 * trades checked against a plain model of the same rules. A trade opens or extends the episode on
 * its side and yields a record, after any records for episodes that it, a time-out or a session
 * change has ended. Book changes add refills that lower an episode's excess, or end it when the
 * best price moves. Detector state carries over from one step to the next, so the calls within a
 * test depend on their order, and the output is cleared between steps to look at new records
 * alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "features/absorption.hpp"

using namespace qx::features;

namespace {

// Detectors take their time-out in milliseconds, while trade times, clocks and record durations
// are in nanoseconds; this converts between them.
constexpr int64_t kMs = 1'000'000;

struct Fixture {
  std::vector<AbsorptionDetector> list;
  std::vector<AbsorptionRecord> out;
  AbsorptionClock clock{0, 0};
  // Looked up on each call, because adding a detector can reallocate the list and would leave a
  // kept reference dangling. A detector must be added before the first use.
  AbsorptionDetector& d() { return list[0]; }
  // Moves the shared clock to the trade's time, so book changes that follow in a test are stamped
  // with the last trade. Records are appended to what is already in the output.
  void trade(int64_t t, int64_t p, int64_t q, uint8_t side, int64_t resting = 0) {
    clock.clock = t;
    absorption_on_trade(d(), {t, p, q, resting, side}, false, clock, out);
  }
};

}  // namespace

TEST(Absorption, EpisodeSteps) {
  Fixture f;
  absorption_detector_add(f.list, 500);
  // Sells (side 2) count for the bid, reported as side 0. Only the opening trade's resting
  // quantity of 4 enters the excess; the later trades pass 0 and leave it unchanged.
  f.trade(1000 * kMs, 100, 2, 2, 4);
  f.trade(1001 * kMs, 100, 3, 2);
  f.trade(1002 * kMs, 100, 1, 2);
  f.trade(1003 * kMs, 99, 5, 2);
  // Three going-on records, then two from the trade at 99: the end of the episode at 100 and the
  // start of the next one.
  ASSERT_EQ(f.out.size(), 5u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(f.out[i].end_reason, kAbsorptionGoesOn);
    EXPECT_EQ(f.out[i].prints, static_cast<uint32_t>(i + 1));
    EXPECT_EQ(f.out[i].side, 0);
  }
  EXPECT_EQ(f.out[2].quantity, 6);
  EXPECT_EQ(f.out[2].excess, 2);  // 6 traded against 4 resting
  EXPECT_EQ(f.out[2].duration, 2 * kMs);
  EXPECT_EQ(f.out[3].end_reason, kAbsorptionBroken);
  EXPECT_EQ(f.out[3].price, 100);
  EXPECT_EQ(f.out[3].time, 1003 * kMs);
  EXPECT_EQ(f.out[4].price, 99);
  EXPECT_EQ(f.out[4].episode, 2);

  // A buy lifting 101 after an ask episode at 102: held.
  f.out.clear();
  f.trade(1004 * kMs, 102, 1, 1);
  f.trade(1005 * kMs, 101, 1, 1);
  // The records are the start at 102, its end, and the start at 101. For the ask a lower price
  // means the level held, the mirror image of the bid.
  ASSERT_EQ(f.out.size(), 3u);
  EXPECT_EQ(f.out[1].end_reason, kAbsorptionHeld);
  EXPECT_EQ(f.out[1].side, 1);

  // Idle past the time-out: a clock tick ends both sides with its clock, bid first.
  f.out.clear();
  // The last trades were at 1003 ms on the bid and 1005 ms on the ask, so the idle times of 597
  // and 595 ms both pass the 500 ms limit.
  absorption_expire(f.d(), 1600 * kMs, 0, f.out);
  ASSERT_EQ(f.out.size(), 2u);
  EXPECT_EQ(f.out[0].side, 0);
  EXPECT_EQ(f.out[0].end_reason, kAbsorptionHeld);
  EXPECT_EQ(f.out[0].time, 1600 * kMs);
}

TEST(Absorption, RefillsBookMovesAndMarks) {
  Fixture f;
  absorption_detector_add(f.list, 500);
  f.trade(100 * kMs, 100, 10, 2, 3);  // excess 7
  f.out.clear();
  absorption_on_level(f.d(), 0, 100, 5, false, true, 100, true, 101, f.clock, f.out);
  EXPECT_TRUE(f.out.empty());
  absorption_on_level(f.d(), 0, 100, 5, true, true, 100, true, 101, f.clock, f.out);  // far: no refill
  f.trade(101 * kMs, 100, 1, 2);
  EXPECT_EQ(f.out.back().excess, 3);  // 11 - 3 - 5
  // The refills now total 14, so after the next trade 12 - 3 - 14 gives -5, which is reported as
  // 0.
  absorption_on_level(f.d(), 0, 100, 9, false, true, 100, true, 101, f.clock, f.out);
  f.trade(102 * kMs, 100, 1, 2);
  EXPECT_EQ(f.out.back().excess, 0);
  f.out.clear();
  absorption_on_level(f.d(), 1, 101, 0, false, true, 101, true, 102, f.clock, f.out);
  ASSERT_EQ(f.out.size(), 1u);
  EXPECT_EQ(f.out[0].end_reason, kAbsorptionHeld);  // best bid moved above
  // The previous episode has ended, so this trade opens a new one at 100 for the falling best bid
  // to break.
  f.trade(103 * kMs, 100, 1, 2);
  f.out.clear();
  absorption_on_level(f.d(), 0, 100, -3, false, true, 99, true, 102, f.clock, f.out);
  ASSERT_EQ(f.out.size(), 1u);
  EXPECT_EQ(f.out[0].end_reason, kAbsorptionBroken);

  // Shared detectors and the within-mark flag.
  EXPECT_EQ(absorption_detector_add(f.list, 500), 0u);
  EXPECT_EQ(absorption_detector_add(f.list, 1000), 1u);
  // A time-out of 0 gets its own detector and is stored as 1 ms.
  EXPECT_EQ(absorption_detector_add(f.list, 0), 2u);
  EXPECT_EQ(f.list[2].timeout_ms, 1u);
  AbsorptionClock c{400 * kMs, 0};
  EXPECT_EQ(absorption_within_mark(f.list[0], c), 1);
  c.clock = 600 * kMs;
  EXPECT_EQ(absorption_within_mark(f.list[0], c), 0);
  // The lowest integer as mark must read as outside the window, although its distance from the
  // clock does not fit in 64 bits.
  c.start_mark = INT64_MIN;
  c.clock = 1;
  EXPECT_EQ(absorption_within_mark(f.list[0], c), 0);

  // A session change ends episodes before the trade's own step.
  f.out.clear();
  f.trade(104 * kMs, 100, 1, 2);
  f.out.clear();
  // Same side, same price and only 1 ms later: without the session change this would be the second
  // print of the open episode.
  absorption_on_trade(f.d(), {105 * kMs, 100, 1, 0, 2}, true, f.clock, f.out);
  ASSERT_EQ(f.out.size(), 2u);
  EXPECT_EQ(f.out[0].end_reason, kAbsorptionHeld);
  EXPECT_EQ(f.out[1].prints, 1u);
  absorption_clear_side(f.d(), 2);
  EXPECT_EQ(f.d().episodes[0].active, 0);
}

namespace {

// The episode rules written out plainly, one side at a time, for comparison.
struct RefEpisode {
  bool active = false;
  int64_t price = 0, start = 0, last = 0, quantity = 0, resting = 0, refilled = 0, number = 0;
  uint32_t prints = 0;
};

struct RefDetector {
  int64_t timeout = 0;
  // Both sides draw from this one counter, so episode numbers are unique across the detector
  // rather than per side.
  int64_t next = 1;
  RefEpisode sides[2];
};

// Sums are formed in 128 bits and clamped here, so values near the 64-bit limits stick at the
// limit instead of overflowing.
int64_t ref_sat(__int128 v) {
  if (v > INT64_MAX) return INT64_MAX;
  if (v < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(v);
}

AbsorptionRecord ref_record(const RefEpisode& e, uint8_t side, int64_t duration, int64_t time, uint8_t reason,
                            uint8_t flag) {
  AbsorptionRecord r{};
  r.price = e.price;
  r.quantity = e.quantity;
  // Clamped after each subtraction, not once at the end, because with extreme values the two can
  // differ and the records must match exactly.
  const int64_t excess =
      ref_sat(static_cast<__int128>(ref_sat(static_cast<__int128>(e.quantity) - e.resting)) - e.refilled);
  r.excess = excess > 0 ? excess : 0;
  r.duration = duration;
  r.time = time;
  r.start_time = e.start;
  r.episode = e.number;
  r.prints = e.prints;
  r.end_reason = reason;
  r.side = side;
  r.within_mark = flag;
  return r;
}

// The order matters: session ends, time-outs, a price change, then the trade itself. An episode
// ended early is no longer active for the later steps, so a trade gives at most three records: up
// to two ends and its own.
void ref_trade(RefDetector& d, const AbsorptionTrade& t, bool session_changed, uint8_t flag,
               std::vector<AbsorptionRecord>& out) {
  auto end = [&](uint8_t side, uint8_t reason) {
    RefEpisode& e = d.sides[side];
    // The duration stops at the last print while the record's time is that of the ending trade. An
    // episode with prints at 1000 and 1002 ms, ended at 1003 ms, lasts 2 ms.
    out.push_back(ref_record(e, side, ref_sat(static_cast<__int128>(e.last) - e.start), t.time, reason, flag));
    e.active = false;
  };
  for (uint8_t side = 0; side < 2; ++side)
    if (session_changed && d.sides[side].active) end(side, kAbsorptionHeld);
  for (uint8_t side = 0; side < 2; ++side)
    if (d.sides[side].active && static_cast<__int128>(t.time) - d.sides[side].last >= d.timeout)
      end(side, kAbsorptionHeld);
  const uint8_t side = t.side == 1 ? 1 : 0;
  RefEpisode& e = d.sides[side];
  if (e.active && e.price != t.price) {
    const bool back = side == 1 ? t.price < e.price : t.price > e.price;
    end(side, back ? kAbsorptionHeld : kAbsorptionBroken);
  }
  if (e.active) {
    e.quantity = ref_sat(static_cast<__int128>(e.quantity) + t.quantity);
    if (e.prints != 0xFFFFFFFFu) e.prints += 1;
    e.last = t.time;
  } else {
    // Also reached at an unchanged price when the old episode has just ended. A negative resting
    // quantity counts as 0, and refills start again from 0.
    e = RefEpisode{true, t.price, t.time, t.time, t.quantity, t.resting > 0 ? t.resting : 0, 0, d.next, 1};
    d.next = ref_sat(static_cast<__int128>(d.next) + 1);
  }
  out.push_back(ref_record(e, side, ref_sat(static_cast<__int128>(t.time) - e.start), t.time, kAbsorptionGoesOn, flag));
}

// An output that takes records in place, with a record written ahead and
// kept or dropped, into room for three records a trade.
struct InPlaceOut {
  AbsorptionRecord room[3];
  size_t used = 0;
  // Hands out the next free place without taking it. A record written there counts only after
  // keep(true); otherwise the next write replaces it. Needs fewer than three records in use.
  AbsorptionRecord& slot() { return room[used]; }
  void keep(bool yes) { used += yes ? 1 : 0; }
  AbsorptionRecord& add() { return room[used++]; }
};

}  // namespace

// Random trades on both sides around a few prices, with gaps around the
// time-out, session changes and refills: both ways of taking records give
// exactly the records of the rules written out plainly, and never more than
// three a trade.
TEST(Absorption, RandomTradesMatchPlainRules) {
  std::vector<AbsorptionDetector> list;
  absorption_detector_add(list, 500);
  // Two copies of the same starting state, one for each way of taking records, so neither run
  // affects the other.
  AbsorptionDetector listed = list[0];
  AbsorptionDetector in_place = list[0];
  RefDetector ref;
  ref.timeout = 500 * kMs;
  uint64_t seed = 12345;
  // The fixed seed makes every run repeat the same trades, and an added or moved call shifts all
  // values after it. The low bits are dropped because they repeat with short periods in this kind
  // of generator.
  auto next = [&](uint64_t n) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (seed >> 33) % n;
  };
  int64_t t = 1000 * kMs;
  // Records of the first half second of the run carry the within-mark flag.
  const AbsorptionClock clock{0, 1000 * kMs};
  for (int i = 0; i < 20000; ++i) {
    t += static_cast<int64_t>(next(4) == 0 ? next(900) : next(20)) * kMs;
    // About one quantity in fifty lies within 2 of the 64-bit maximum, so that sums reach the
    // clamp.
    const int64_t q = next(50) == 0 ? INT64_MAX - static_cast<int64_t>(next(3)) : 1 + static_cast<int64_t>(next(9));
    const AbsorptionTrade trade{t, 100 + static_cast<int64_t>(next(4)), q, static_cast<int64_t>(next(15)) - 4,
                                static_cast<uint8_t>(1 + next(2))};
    const bool session_changed = next(200) == 0;
    AbsorptionClock c = clock;
    c.clock = t;
    // The mark is at 1000 ms and the time-out is 500 ms; a trade at exactly 1500 ms is already
    // outside.
    const uint8_t flag = t < 1500 * kMs ? 1 : 0;
    std::vector<AbsorptionRecord> want, got;
    ref_trade(ref, trade, session_changed, flag, want);
    absorption_on_trade(listed, trade, session_changed, c, got);
    InPlaceOut placed;
    absorption_on_trade_into(in_place, trade, session_changed, c, placed);
    ASSERT_LE(want.size(), 3u);
    // A size mismatch must stop the test here, since the loop below indexes all three outputs by
    // the expected count.
    ASSERT_EQ(got.size(), want.size()) << "trade " << i;
    ASSERT_EQ(placed.used, want.size()) << "trade " << i;
    for (size_t k = 0; k < want.size(); ++k) {
      EXPECT_EQ(std::memcmp(&got[k], &want[k], sizeof(AbsorptionRecord)), 0) << "trade " << i << " record " << k;
      EXPECT_EQ(std::memcmp(&placed.room[k], &want[k], sizeof(AbsorptionRecord)), 0) << "trade " << i;
    }
    // Refills at the bid episode's level keep the excess moving.
    if (next(10) == 0 && ref.sides[0].active) {
      // The model has no step for book changes, so its refilled total is raised by hand below.
      // Both detectors and the model must get the same amount, or the excess of later trades would
      // differ.
      const int64_t net = static_cast<int64_t>(next(6));
      std::vector<AbsorptionRecord> unused;
      const AbsorptionClock far_future{INT64_MIN, INT64_MIN};
      const int64_t p = ref.sides[0].price;
      // Bests at the episodes' own prices, so no episode ends here.
      const bool has_ask = ref.sides[1].active;
      absorption_on_level(listed, 0, p, net, false, true, p, has_ask, ref.sides[1].price, far_future, unused);
      absorption_on_level(in_place, 0, p, net, false, true, p, has_ask, ref.sides[1].price, far_future, unused);
      ASSERT_TRUE(unused.empty());
      ref.sides[0].refilled = ref_sat(static_cast<__int128>(ref.sides[0].refilled) + (net > 0 ? net : 0));
    }
  }
}
