#include <gtest/gtest.h>

#include "features/absorption.hpp"

using namespace qx::features;

namespace {

constexpr int64_t kMs = 1'000'000;

struct Fixture {
  std::vector<AbsorptionDetector> list;
  std::vector<AbsorptionRecord> out;
  AbsorptionClock clock{0, 0};
  AbsorptionDetector& d() { return list[0]; }
  void trade(int64_t t, int64_t p, int64_t q, uint8_t side, int64_t resting = 0) {
    clock.clock = t;
    absorption_on_trade(d(), {t, p, q, resting, side}, false, clock, out);
  }
};

}  // namespace

TEST(Absorption, EpisodeSteps) {
  Fixture f;
  absorption_detector_add(f.list, 500);
  f.trade(1000 * kMs, 100, 2, 2, 4);
  f.trade(1001 * kMs, 100, 3, 2);
  f.trade(1002 * kMs, 100, 1, 2);
  f.trade(1003 * kMs, 99, 5, 2);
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
  ASSERT_EQ(f.out.size(), 3u);
  EXPECT_EQ(f.out[1].end_reason, kAbsorptionHeld);
  EXPECT_EQ(f.out[1].side, 1);

  // Idle past the time-out: a clock tick ends both sides with its clock, bid first.
  f.out.clear();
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
  absorption_on_level(f.d(), 0, 100, 9, false, true, 100, true, 101, f.clock, f.out);
  f.trade(102 * kMs, 100, 1, 2);
  EXPECT_EQ(f.out.back().excess, 0);
  f.out.clear();
  absorption_on_level(f.d(), 1, 101, 0, false, true, 101, true, 102, f.clock, f.out);
  ASSERT_EQ(f.out.size(), 1u);
  EXPECT_EQ(f.out[0].end_reason, kAbsorptionHeld);  // best bid moved above
  f.trade(103 * kMs, 100, 1, 2);
  f.out.clear();
  absorption_on_level(f.d(), 0, 100, -3, false, true, 99, true, 102, f.clock, f.out);
  ASSERT_EQ(f.out.size(), 1u);
  EXPECT_EQ(f.out[0].end_reason, kAbsorptionBroken);

  // Shared detectors and the within-mark flag.
  EXPECT_EQ(absorption_detector_add(f.list, 500), 0u);
  EXPECT_EQ(absorption_detector_add(f.list, 1000), 1u);
  EXPECT_EQ(absorption_detector_add(f.list, 0), 2u);
  EXPECT_EQ(f.list[2].timeout_ms, 1u);
  AbsorptionClock c{400 * kMs, 0};
  EXPECT_EQ(absorption_within_mark(f.list[0], c), 1);
  c.clock = 600 * kMs;
  EXPECT_EQ(absorption_within_mark(f.list[0], c), 0);
  c.start_mark = INT64_MIN;
  c.clock = 1;
  EXPECT_EQ(absorption_within_mark(f.list[0], c), 0);

  // A session change ends episodes before the trade's own step.
  f.out.clear();
  f.trade(104 * kMs, 100, 1, 2);
  f.out.clear();
  absorption_on_trade(f.d(), {105 * kMs, 100, 1, 0, 2}, true, f.clock, f.out);
  ASSERT_EQ(f.out.size(), 2u);
  EXPECT_EQ(f.out[0].end_reason, kAbsorptionHeld);
  EXPECT_EQ(f.out[1].prints, 1u);
  absorption_clear_side(f.d(), 2);
  EXPECT_EQ(f.d().episodes[0].active, 0);
}
