// The logo's pictures: the one each size is drawn from, their sizes and the
// premultiplied pixels they are uploaded as.
#include <gtest/gtest.h>

#include <cmath>

#include "app/cloud/logo.hpp"

namespace qx::app {
namespace {

TEST(Logo, PictureForEachSize) {
  const std::pair<float, uint32_t> cases[] = {
      {56 * 1.25f, 128}, {20 * 1.25f, 32}, {20, 20},   {20.01f, 24}, {24, 24},   {33, 48},
      {64, 64},          {65, 128},        {128, 128}, {129, 256},   {300, 256}, {0, 20},
  };
  for (const auto& [px, side] : cases) EXPECT_EQ(logo_side_for_pixels(px), side) << px;
}

TEST(Logo, SevenPicturesOfFourBytesAPixel) {
  for (uint32_t side : kLogoSides) {
    const auto& p = logo_pixels(side);
    ASSERT_EQ(p.size(), size_t(4) * side * side) << side;
    // Rounded corners are see-through, the middle is solid.
    EXPECT_EQ(p[3], 0) << side;
    const size_t mid = (size_t(side / 2) * side + side / 2) * 4;
    EXPECT_EQ(p[mid + 3], 255) << side;
  }
  EXPECT_TRUE(logo_pixels(40).empty());
}

TEST(Logo, PremultipliedByAlphaRounded) {
  const std::vector<uint8_t> straight = {200, 100, 7, 0, 200, 100, 7, 255, 200, 100, 7, 128, 255, 1, 3, 1};
  const auto out = logo_premultiplied(straight);
  ASSERT_EQ(out.size(), straight.size());
  for (size_t i = 0; i < straight.size(); i += 4) {
    const double a = straight[i + 3];
    for (size_t c = 0; c < 3; ++c)
      EXPECT_EQ(out[i + c], uint8_t(std::floor(straight[i + c] * a / 255.0 + 0.5))) << i << " " << c;
    EXPECT_EQ(out[i + 3], straight[i + 3]);
  }
  EXPECT_EQ(out[8], 100);  // 200 x 128 / 255 = 100.39
  EXPECT_EQ(out[9], 50);   // 100 x 128 / 255 = 50.2
  EXPECT_EQ(out[10], 4);   // 7 x 128 / 255 = 3.51
}

}  // namespace
}  // namespace qx::app
