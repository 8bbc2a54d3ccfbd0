/*
 * Checks the conversion of floats to half precision and the building of a texel model from
 * liquidity slots. The conversion is tested first, because the model tests decode texels with
 * half_to_float to compare them with expected values. Each model test fills a LiqData by hand,
 * builds it, and works out the expected row from a price as (log(price) - log_base) / log_step.
 * Texels lie slot after slot, with m.rows entries for each slot.
 */
#include "scene/nav/liq.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qx::scene {
namespace {

// Half precision back to float, written out from the format for checking.
float half_to_float(uint16_t h) {
  const int e = (h >> 10) & 31, m = h & 1023;
  const float sign = (h & 0x8000) ? -1.0f : 1.0f;
  // A zero exponent field has no implied leading 1, so 0x0001 decodes to 2^-24 and a zero mantissa
  // gives a signed zero.
  if (e == 0) return sign * std::ldexp(static_cast<float>(m), -24);
  if (e == 31) return m ? NAN : sign * INFINITY;
  return sign * std::ldexp(1.0f + m / 1024.0f, e - 15);
}

// Compares raw half bits, which sort like the values as long as none is negative. The strict
// comparison keeps the lowest row on a tie, and an empty or flat slot gives 0.
size_t peak_row(const LiqModel& m, uint32_t slot) {
  size_t best = 0;
  for (uint32_t r = 0; r < m.rows; ++r)
    if ((*m.texels)[slot * m.rows + r] > (*m.texels)[slot * m.rows + best]) best = r;
  return best;
}

TEST(HalfFloat, RoundsToNearestEven) {
  EXPECT_EQ(float_to_half(1.0f), 0x3C00);
  EXPECT_EQ(float_to_half(0.5f), 0x3800);
  EXPECT_EQ(float_to_half(-2.0f), 0xC000);
  EXPECT_EQ(float_to_half(65504.0f), 0x7BFF);
  // 65520 lies midway between 65504, the largest finite half, and 65536, so the tie goes up to
  // infinity.
  EXPECT_EQ(float_to_half(65520.0f), 0x7C00);
  EXPECT_EQ(float_to_half(std::ldexp(1.0f, -24)), 0x0001);
  EXPECT_EQ(float_to_half(std::ldexp(1.0f, -26)), 0x0000);
  EXPECT_EQ(float_to_half(1.0f + std::ldexp(1.0f, -11)), 0x3C00);      // tie: to even
  EXPECT_EQ(float_to_half(1.0f + 3 * std::ldexp(1.0f, -11)), 0x3C02);  // tie: to even, upward
  EXPECT_EQ(float_to_half(INFINITY), 0x7C00);
  EXPECT_EQ(float_to_half(NAN) & 0x7C00, 0x7C00);
  for (float v : {0.1f, 0.33f, 0.72f, 3.14159f, 1000.5f}) EXPECT_NEAR(half_to_float(float_to_half(v)), v, v / 1024);
}

TEST(LiqModel, EmptyAndSingleLevel) {
  LiqData none;
  LiqModel m = liq_model_build(none);
  EXPECT_EQ(m.rows, 0u);
  EXPECT_EQ(m.log_step, 1.0);
  ASSERT_NE(m.texels, nullptr);
  LiqData zeros;
  zeros.slots.push_back(LiqSlot{{{100, 0, 0}}, 5, 0});
  EXPECT_EQ(liq_model_build(zeros).rows, 0u);

  LiqData one;
  one.band_pct = 1;
  one.slots.push_back(LiqSlot{{{100, 1e6f, 0}}, 60, 0});
  m = liq_model_build(one);
  const double h = std::log(1.01);
  // A band of 1 percent spans four rows.
  EXPECT_DOUBLE_EQ(m.log_step, h / 4);
  ASSERT_EQ(m.slots, 1u);
  const double row = (std::log(100.0) - m.log_base) / m.log_step;
  const auto near = static_cast<uint32_t>(std::lround(row));
  EXPECT_NEAR(half_to_float((*m.texels)[near]), 0.5, 0.01);
  for (uint32_t r = 0; r < m.rows; ++r)
    if (std::fabs(static_cast<double>(r) - row) > 7) EXPECT_EQ((*m.texels)[r], 0) << r;
  EXPECT_NEAR(m.max_value, 0.5, 0.01);
  EXPECT_EQ(m.slot_times, std::vector<int64_t>{60});
}

TEST(LiqModel, WideRangesWidenTheStep) {
  LiqData wide;
  wide.band_pct = 0.001;
  // From 1 to 10^6 is about 13.8 in log units. At a quarter band of 2.5e-6 that would need some
  // 5.5 million rows, so the step has to grow to stay within 2048.
  wide.slots.push_back(LiqSlot{{{1, 5e3f, 0}, {1e6, 0, 5e3f}}, 0, 0});
  const LiqModel m = liq_model_build(wide);
  EXPECT_LE(m.rows, 2048u);
  EXPECT_GE(m.rows, 2u);
  const double h = std::log(1.00001);
  EXPECT_GT(m.log_step, h / 4);
  EXPECT_NEAR(std::fmod(m.log_step / (h / 4), 1.0), 0.0, 1e-9);
  // Densities of a dollar or less, or not finite, leave no texel.
  LiqData small;
  small.slots.push_back(LiqSlot{{{100, 0.5f, 0}, {101, INFINITY, 0}}, 0, 100});
  const LiqModel s = liq_model_build(small);
  for (uint16_t t : *s.texels) EXPECT_EQ(t, 0);
}

TEST(LiqModel, OlderSlotsLineUpWithNewerOnes) {
  LiqData d;
  d.band_pct = 1;
  const double step = std::log(1.01) / 4;
  // The same wall, two rows lower in the older slot.
  d.slots.push_back(LiqSlot{{{100 * std::exp(-2 * step), 2e7f, 0}}, 0, 100});
  d.slots.push_back(LiqSlot{{{100, 2e7f, 0}}, 60, 100});
  const LiqModel m = liq_model_build(d);
  // The prices differ by two rows, yet both peaks must share one row: the older slot is shifted to
  // line up with the newer.
  EXPECT_EQ(peak_row(m, 0), peak_row(m, 1));
  LiqData single;
  single.band_pct = 1;
  // Built alone, the older slot has nothing to line up with, so its peak sits at the row of its
  // own price.
  single.slots.push_back(d.slots[0]);
  const LiqModel s = liq_model_build(single);
  const double row = (std::log(100 * std::exp(-2 * step)) - s.log_base) / s.log_step;
  EXPECT_EQ(peak_row(s, 0), static_cast<size_t>(std::lround(row)));
}

TEST(LiqModel, LevelsLowerBound) {
  const LiqLevel levels[] = {{10, 1, 0}, {20, 1, 0}, {30, 1, 0}};
  // An equal price gives that level's own index; a price above them all gives the count, here 3.
  EXPECT_EQ(liq_levels_lower_bound(levels, 20, 0), 1u);
  EXPECT_EQ(liq_levels_lower_bound(levels, 20, 0.5), 1u);
  EXPECT_EQ(liq_levels_lower_bound(levels, 31, 0.5), 3u);
  EXPECT_EQ(liq_levels_lower_bound(levels, 5, 0), 0u);
  EXPECT_EQ(liq_levels_lower_bound({}, 5, 0), 0u);
}

}  // namespace
}  // namespace qx::scene
