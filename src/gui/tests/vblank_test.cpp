// The compositor's counters read as a refresh grid: a display's rates are kept, others not.
#include <gtest/gtest.h>

#include "gui/vblank.hpp"

namespace qx::gui {
namespace {

TEST(CompositorClock, CountersGiveAGridOnlyForADisplaysRate) {
  struct Case {
    int64_t num, den, blank_us, now_us;
    std::optional<int64_t> period_ns, ago_ns;
  };
  const Case cases[] = {
      {60, 1, 1'000'000, 1'004'000, 16'666'666, 4'000'000},
      {60000, 1001, 5, 5, 16'683'333, 0},            // 59.94 Hz
      {144, 1, 10, 20, 6'944'444, 10'000},
      {10, 1, 0, 0, 100'000'000, 0},                 // 10 Hz: the slowest kept
      {9, 1, 0, 0, std::nullopt, std::nullopt},      // a period above 100 ms
      {1000, 1, 0, 0, 1'000'000, 0},                 // 1 ms exactly is kept: only a shorter one is refused
      {1001, 1, 0, 0, std::nullopt, std::nullopt},   // 999,000 ns
      {999, 1, 0, 0, 1'001'001, 0},
      {0, 1, 0, 0, std::nullopt, std::nullopt},
      {60, 0, 0, 0, std::nullopt, std::nullopt},
      {-60, 1, 0, 0, std::nullopt, std::nullopt},
      {60, 1, 2'000, 1'000, 16'666'666, 0},          // a blank after the read counts as now
  };
  for (const Case& c : cases) {
    const auto t = vblank_timing_from_counters(c.num, c.den, c.blank_us, c.now_us);
    ASSERT_EQ(t.has_value(), c.period_ns.has_value()) << c.num << "/" << c.den;
    if (!t) continue;
    EXPECT_EQ(t->period_ns, *c.period_ns) << c.num << "/" << c.den;
    EXPECT_EQ(t->last_vblank_ago_ns, *c.ago_ns) << c.num << "/" << c.den;
  }
}

}  // namespace
}  // namespace qx::gui
