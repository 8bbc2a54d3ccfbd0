/*
 * Compares the hover card's text with exact strings for a full row, a bare row and edge cases. One
 * instrument and a few rows are changed step by step, so each check depends on the settings left
 * by the earlier ones.
 */
#include "scene/tpo_hover.hpp"

#include <gtest/gtest.h>

namespace qx::scene {
namespace {

TEST(TpoHover, CardText) {
  core::Instrument inst;
  inst.price_exp = 2;
  // With two decimals and 25 units per tick, 400 ticks are 10000 units and read 100.00.
  inst.tick_units = 25;
  inst.session.tz = core::ZoneKind::NewYork;
  TpoHoverRow row;
  row.has_period = true;
  row.period = 52;
  // 2024-07-15 13:30 UTC and 14:00 UTC: 09:30 and 10:00 in New York (daylight time).
  row.start = 1721050200LL * 1'000'000'000;
  row.end = row.start + 30LL * 60 * 1'000'000'000;
  row.low = 400;
  row.high = 404;
  row.count = 0;
  row.in_value_area = true;
  row.poc = true;
  EXPECT_EQ(tpo_hover_text(row, inst),
            "Period A'   09:30 - 10:00\nPrice 100.00 - 101.00\nTPOs at this price: 0\nInside the value area\n"
            "Point of control: the price with the most TPOs");
  struct Letter {
    uint16_t period;
    const char* head;
  };
  // The ninth character has to be a space, which shows that periods up to 51 get no apostrophe.
  for (Letter l : {Letter{0, "Period A "}, {25, "Period Z "}, {26, "Period a "}, {51, "Period z "}}) {
    row.period = l.period;
    EXPECT_EQ(tpo_hover_text(row, inst).substr(0, 9), l.head);
  }
  TpoHoverRow one;
  // -6 x 25 = -150 units, so -1.50. Equal low and high print a single price.
  one.low = one.high = -6;
  one.single_print = true;
  inst.tick_units = 25;
  EXPECT_EQ(tpo_hover_text(one, inst),
            "Time price opportunities\nPrice -1.50\nTPOs at this price: 0\nOutside the value area\n"
            "Single print: only one period traded here");
  // Times 25 this no longer fits in 64 bits, so the price is empty and the next line of the card
  // follows directly.
  one.low = INT64_MAX / 2;
  one.high = one.low;
  EXPECT_EQ(tpo_hover_text(one, inst).substr(0, 33), "Time price opportunities\nPrice \nT");
  // Before 1970 the time of day still comes out: 1969-12-31 23:59:30 UTC.
  TpoHoverRow early;
  early.has_period = true;
  early.start = early.end = -30LL * 1'000'000'000;
  inst.session.tz = core::ZoneKind::Utc;
  EXPECT_EQ(tpo_hover_text(early, inst).substr(0, 23), "Period A   23:59 - 23:5");
}

}  // namespace
}  // namespace qx::scene
