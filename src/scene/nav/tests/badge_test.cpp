/*
 * Pins the badge colour of a venue, how it pales when the venue repeats, and how a list of venues
 * fills five colour slots.
 */
#include "scene/nav/badge.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qx::scene {
namespace {

// "#RRGGBB" as opaque RGBA8 with red in the lowest byte, written out plainly.
uint32_t hex(uint32_t rgb) {
  return 0xFF000000u | (rgb >> 16) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
}

TEST(VenueBadges, BaseColoursAndRepeats) {
  // Each repeat goes 28 % further toward white, up to 70 %: red 86 becomes 133, 181, then 204.
  // Codes 11, 23 and 255 share one colour.
  struct Case {
    uint8_t venue;
    uint64_t repeat;
    uint32_t want;
  } cases[] = {
      {1, 0, hex(0xA0A8B4)},  {2, 0, hex(0xF0E442)},  {3, 0, hex(0x56B4E9)},  {10, 0, hex(0xB48CF2)},
      {22, 0, hex(0xD8CF3A)}, {11, 0, hex(0xE69F00)}, {23, 0, hex(0xE69F00)}, {255, 0, hex(0xE69F00)},
      {3, 1, hex(0x85C9EF)},  {3, 2, hex(0xB5DEF5)},  {3, 3, hex(0xCCE9F8)},  {3, UINT64_MAX, hex(0xCCE9F8)},
      {11, 1, hex(0xEDBA47)}, {11, 4, hex(0xF8E2B3)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(venue_badge_color(c.venue, c.repeat), c.want) << int(c.venue) << " " << c.repeat;
}

TEST(VenueBadges, ListsCountEarlierRepeats) {
  const std::vector<uint8_t> list = {3, 3, 2, 3};
  const auto got = venue_badge_colors(list);
  // Repeats count per venue, so the last 3 is its second repeat; the unused slot stays 0.
  EXPECT_EQ(got, (std::array<uint32_t, 5>{hex(0x56B4E9), hex(0x85C9EF), hex(0xF0E442), hex(0xB5DEF5), 0}));
  EXPECT_EQ(venue_badge_colors({}), (std::array<uint32_t, 5>{}));
  const std::vector<uint8_t> many = {1, 2, 3, 10, 22, 1, 1};
  // Entries after the fifth are dropped.
  EXPECT_EQ(venue_badge_colors(many)[4], hex(0xD8CF3A));
}

}  // namespace
}  // namespace qx::scene
