/*
 * Checks that a point on the tape or the watchlist maps to the right target and value, then checks
 * name parsing and the scaled footprint text. A hit's value is the column's id for a header or its
 * edge, the row index for a row, and 0 for nothing.
 */
#include "scene/hit.hpp"

#include <gtest/gtest.h>

namespace qx::scene {
namespace {

TEST(HitTests, TapeAndWatchlist) {
  TapeLayout t;
  t.laid_out = true;
  t.width = 300;
  t.row_h = 20;
  t.rows_top = 44;
  t.columns[0] = {0, 100, 3};
  t.columns[1] = {100, 80, 7};
  t.rows = 5;
  struct Case {
    float x, y;
    HitTarget target;
    uint32_t value;
  };
  // Rows are half-open: (143.9 - 44) / 20 is just under 5 and gives row 4, while 144 would be row
  // 5 of 5 and hits nothing. x = 250 is inside the width but past the last column, which ends at
  // 180.
  const Case tape[] = {
      {97, 30, HitTarget::TapeHeaderEdge, 3}, {93, 30, HitTarget::TapeHeader, 3}, {150, 30, HitTarget::TapeHeader, 7},
      {250, 30, HitTarget::Nothing, 0},       {10, 10, HitTarget::Nothing, 0},    {10, 44, HitTarget::TapeRow, 0},
      {10, 143.9f, HitTarget::TapeRow, 4},    {10, 144, HitTarget::Nothing, 0},   {300, 50, HitTarget::Nothing, 0},
      {-1, 50, HitTarget::Nothing, 0},
  };
  for (const Case& c : tape) {
    Hit h = tape_hit_test(t, c.x, c.y);
    EXPECT_EQ(h.target, c.target) << c.x << "," << c.y;
    EXPECT_EQ(h.value, c.value) << c.x << "," << c.y;
  }
  t.hidden = true;
  EXPECT_EQ(tape_hit_test(t, 10, 50).target, HitTarget::Nothing);

  WatchlistLayout w;
  w.laid_out = true;
  w.width = 200;
  w.header_h = 24;
  w.row_h = 18;
  w.rows = 3;
  // The slot is 8 and the id is 9, so the header check below proves that the id is returned.
  w.columns[8] = {150, 50, 9};
  EXPECT_EQ(watchlist_hit_test(w, 195, 5).target, HitTarget::WatchlistHeaderEdge);
  EXPECT_EQ(watchlist_hit_test(w, 160, 5).value, 9u);
  EXPECT_EQ(watchlist_hit_test(w, 10, 24 + 18 * 2 + 1).value, 2u);
  EXPECT_EQ(watchlist_hit_test(w, 10, 24 + 18 * 3).target, HitTarget::Nothing);
}

TEST(HitTests, NamesAndFootprintText) {
  EXPECT_EQ(parse_book_size_name("wide"), 2);
  EXPECT_FALSE(parse_book_size_name("Narrow"));
  EXPECT_FALSE(parse_book_size_name(" wide"));
  EXPECT_EQ(parse_liq_palette_name("mono"), 3);
  EXPECT_FALSE(parse_liq_palette_name("Fire"));
  FootprintScale k{"k", 1000, 1};
  EXPECT_EQ(footprint_scaled_text(1234, 0, k), "1.2k");
  // -40 is -0.04k, which rounds to zero at one decimal. A middle dot marks it as small but
  // present, while a true zero gives no text.
  EXPECT_EQ(footprint_scaled_text(-40, 0, k), "\xC2\xB7");
  EXPECT_EQ(footprint_scaled_text(-2500, 0, k), "-2.5k");
  EXPECT_EQ(footprint_scaled_text(0, 0, k), "");
  EXPECT_EQ(footprint_scaled_text(150, 2, FootprintScale{"", 1, 2}), "1.50");
}

}  // namespace
}  // namespace qx::scene
