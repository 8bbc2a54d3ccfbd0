/*
 * Checks the colour ramps, the lookup tables built from them and the sizes of deep walls against
 * values worked out by hand.
 */
#include "scene/layers.hpp"

#include <gtest/gtest.h>

namespace qx::scene {
namespace {

TEST(HeatPalette, RampsAndLuts) {
  const PaletteStop bw[2] = {{0, 0x000000}, {1, 0xFFFFFF}};
  // Half of 255 is 127.5, which rounds up to 0x80.
  EXPECT_EQ(palette_ramp(bw, 0.5f), 0xFF808080u);
  EXPECT_EQ(palette_ramp(bw, -3), 0xFF000000u);
  EXPECT_EQ(palette_ramp(bw, 7), 0xFFFFFFFFu);
  // c1 = (200, 100, 0): entry 0 is 15% of it, entry 255 is c1.
  auto lut = heat_palette_lut(false, 0, 0, 0x0064C8, 0);
  ASSERT_EQ(lut.size(), 256u);
  EXPECT_EQ(lut[0], 0xFF000F1Eu);
  EXPECT_EQ(lut[255], 0xFF0064C8u);
  auto four = heat_palette_lut(true, 0x000000, 0x0000FF, 0x00FF00, 0xFF0000);
  EXPECT_EQ(four[0], 0xFF000000u);
  EXPECT_EQ(four[255], 0xFFFF0000u);
  // The table covers the half-open span from 10 to 12, so it has two entries.
  EXPECT_EQ(heat_lut_from_stops(bw, 10, 12).size(), 2u);
  const PaletteStopAlpha s5[5] = {{0, 0, 0}, {0.25f, 0, 0.5f}, {0.5f, 0xFF, 1}, {0.75f, 0xFF, 1}, {1, 0xFF, 1}};
  EXPECT_EQ(palette_ramp_alpha(s5, 0.125f), 0x40000000u);
  // Halfway between the second and third stops alpha is 0.75, or 191 (0xBF), and the low channel
  // is 0x80.
  EXPECT_EQ(palette_ramp_alpha(s5, 0.375f), 0xBF000080u);
}

TEST(HeatPalette, DeepWallSizes) {
  EXPECT_FLOAT_EQ(deep_band_px(deep_norm(100, 4, 100), 8, 1), 14);
  EXPECT_FLOAT_EQ(deep_band_px(deep_norm(4, 4, 100), 8, 1), 4);
  // Equal ends give 0, where dividing by their difference would not.
  EXPECT_EQ(deep_norm(5, 10, 10), 0);
}

}  // namespace
}  // namespace qx::scene
