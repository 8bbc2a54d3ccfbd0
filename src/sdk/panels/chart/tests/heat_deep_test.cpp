// Deep heat extras: the wall threshold's units, chips, and the fate of a wall
// that ended with and without trades at its price.
#include <gtest/gtest.h>

#include <cmath>

#include "scene/style.hpp"
#include "sdk/panels/chart/heat_deep.hpp"
#include "sdk/panels/chart/tests/heat_fixture.hpp"

namespace qx::sdk {
namespace {

TEST(HeatDeep, ThresholdIsEncodedLikeTheHistorysSizes) {
  // 10 BTC at eight decimals: 10^9 lots over a unit of 10^4 lots.
  const uint16_t q = heat_deep_threshold_code(10, 8, 1e4);
  EXPECT_EQ(q, uint16_t(std::floor(2048 * std::log2(1 + 1e5) / 512) * 512));
  EXPECT_EQ(q, 33792);
  // A resting size of 1 BTC is no wall at a 10 BTC threshold.
  EXPECT_LT(heat_size_encode(100'000'000, 1e4), q);
  EXPECT_EQ(heat_deep_threshold_code(0, 0, 1), 512);       // at least 512
  EXPECT_EQ(heat_deep_threshold_code(1e30, 0, 1), 60000);  // at most 60000
}

TEST(HeatDeep, ChipsAndTradeCells) {
  std::vector<scene::TradeDot> chips;
  heat_chips_emit(100, 50, 12345, 1, chips);
  ASSERT_EQ(chips.size(), 4u);
  for (const auto& c : chips) {
    EXPECT_GE(c.x, 101);
    EXPECT_LE(c.x, 110);
    EXPECT_GE(c.y, 44);
    EXPECT_LE(c.y, 56);
    EXPECT_GE(c.size, 3.2f);
    EXPECT_LE(c.size, 5.0f);
    EXPECT_EQ(c.alpha, 0.85f);
    EXPECT_EQ(c.side, 1);
  }
  std::vector<scene::TradeDot> again;
  heat_chips_emit(100, 50, 12345, 1, again);
  EXPECT_EQ(again[2].x, chips[2].x) << "drawn from the key alone";

  const HeatTradeCell cells[] = {{1, 10, 1, 0}, {1, 20, 1, 0}, {1, 30, 1, 1}, {2, 5, 1, 0}, {2, 15, 1, 0}};
  EXPECT_EQ(trades_at_price(cells, 1, 0, 10, 20).size(), 2u);
  EXPECT_EQ(trades_at_price(cells, 1, 0, 11, 19).size(), 0u);
  EXPECT_EQ(trades_at_price(cells, 1, 1, 0, 100).size(), 1u);
  EXPECT_EQ(trades_at_price(cells, 2, 0, 0, 15).size(), 2u);
  EXPECT_EQ(trades_at_price(cells, 3, 0, 0, 100).size(), 0u);
}

HeatColumn column(int64_t idx, uint16_t wall_code) {
  HeatColumn c;
  c.index = idx;
  c.flags = book::kHeatFull;
  if (wall_code) c.changes.push_back(heat_change_pack(5, wall_code, wall_code, 0));
  return c;
}

struct DeepRig {
  HeatHistory h;
  HeatDeepState st;
  HeatDeepOutput out;
  HeatDeepInput in;
  std::vector<HeatDeepCluster> clusters;
  static constexpr int64_t C = 100'000'000;
  DeepRig() {
    in.wall_clock = test::still_wall_clock();
    h.arrays = heat_row_arrays_new(64);
    const uint16_t big = heat_size_encode(1000, 1);
    for (int64_t c = 0; c < 60; ++c) {
      HeatColumn col = column(c, c >= 10 && c <= 30 ? big : 0);
      h.levels[0].keyframes.push_back(c);
      h.levels[0].columns.push_back(std::move(col));
    }
    in.top = 0;
    in.width = 600;
    in.height = 600;
    in.scale = 1;
    in.unit_label = "BTC";
    in.level_key = 1;
    in.row_ticks = 1;
    in.data_now = 61 * C;
    in.right = 60 * C;
    in.ns_per_px = double(C) / 10;
    in.x_r = 599;
    in.newest_column = 59;
    in.column_ns = C;
    in.top_price = 30;
    in.px_per_tick = 10;
    in.threshold = 100;
  }
  void frames(int n) {
    in.clusters = clusters;
    for (int i = 0; i < n; ++i) {
      in.data_now += 300'000'000;  // past every throttle of the lists
      heat_deep_extras(st, h, in, 0, out);
    }
  }
};

TEST(HeatDeep, AWallEatenByTradesAtItsPriceGetsChips) {
  DeepRig r;
  // Sells at row 5 half a second before the wall ended.
  r.clusters.push_back({31 * DeepRig::C - 500'000'000, 5, 5, 0, 900});
  r.frames(8);
  EXPECT_GE(r.out.looked, 1u);
  EXPECT_GE(r.out.eaten, 1u);
  EXPECT_EQ(r.out.pulled, 0u);
  EXPECT_FALSE(r.out.chips.empty());
  EXPECT_TRUE(r.out.rings.empty());
}

TEST(HeatDeep, AWallThatVanishedWithoutTradesWasPulled) {
  DeepRig r;
  r.frames(8);
  EXPECT_GE(r.out.pulled, 1u);
  EXPECT_EQ(r.out.eaten, 0u);
  EXPECT_FALSE(r.out.rings.empty());
  EXPECT_TRUE(r.out.chips.empty());
  // A label for a large ended wall: its size and the unit.
  ASSERT_FALSE(r.out.labels.empty());
  const std::string text(r.out.labels[0].text, r.out.labels[0].text_len);
  EXPECT_EQ(text.front(), '1') << text;
  EXPECT_EQ(text.substr(text.size() - 4), " BTC") << text;
}

// A pulled wall leaves its ring where it ended: at the end x of its last column and the
// middle of its row, half its drawn thickness (4 + 10 x its intensity points, the style
// values a = 8 and b = 1 giving a factor of 1) and 26 x the panel scale along the row.
TEST(HeatDeep, APulledWallsRingLiesAtItsEndAndTakesHalfItsThickness) {
  for (const float scale : {1.0f, 2.0f}) {
    DeepRig r;
    r.in.scale = scale;
    r.frames(8);
    ASSERT_EQ(r.out.rings.size(), 1u) << scale;
    const scene::FadeStrip& m = r.out.rings[0];
    // Ten pixels a column, the right edge (60 columns) at x 599: column 30 ends at 309.
    EXPECT_FLOAT_EQ(m.x, 309) << scale;
    // Row 5 spans prices 5 to 6 at 10 px a tick below the top price 30.
    EXPECT_FLOAT_EQ(m.y, 245) << scale;
    // A wall of about 1000 at a threshold of 100: intensity sqrt((10 - 1) / 15).
    const double wide = 4 + 10 * std::sqrt(9.0 / 15.0);
    EXPECT_NEAR(m.thickness, wide * scale / 2, 0.05) << scale;
    EXPECT_FLOAT_EQ(m.length, 26 * scale) << scale;
  }
}

// A wall is called pulled only when the trades in hand cover its end: the rig's wall ends
// at 3.1 s (column 30), so its trades would lie from 1.1 s to 4.1 s. A cluster list that
// begins after 1.1 s may have lost them, and the wall is neither eaten nor pulled; one that
// reaches back that far with no trade at the wall's row shows it pulled. (Trades in hand
// enough to eat it say eaten whatever the list lost.)
TEST(HeatDeep, AWallEndedBeforeTheTradesInHandHasNoFate) {
  struct Case {
    int64_t oldest;  // ns
    uint32_t pulled;
  };
  const Case cases[] = {{1'100'000'000, 1}, {1'000'000'000, 1}, {1'100'000'001, 0}, {5'000'000'000, 0}};
  for (const Case& c : cases) {
    DeepRig r;
    // Trades at another row only: none at the wall's.
    r.clusters.push_back({c.oldest, 40, 40, 1, 1});
    r.clusters.push_back({r.in.data_now, 40, 40, 1, 1});
    r.frames(8);
    EXPECT_GE(r.out.looked, 1u) << c.oldest;
    EXPECT_EQ(r.out.pulled, c.pulled) << c.oldest;
    EXPECT_EQ(r.out.eaten, 0u) << c.oldest;
    EXPECT_EQ(r.out.rings.size(), c.pulled) << c.oldest;
  }
}

// The live walls are taken from the tracker at the first frame, again 125 ms later, then
// every 250 ms: a wall that starts resting after the first frame is live from the second
// rebuild on, not before.
TEST(HeatDeep, LiveWallsAreTakenAgainAfter125MsThenEvery250Ms) {
  DeepRig r;
  // The view reaches ten columns past the history, so new columns come into it without
  // moving its first column (which would rebuild the lists at once).
  r.in.right = 70 * DeepRig::C;
  const int64_t t0 = r.in.data_now;
  heat_deep_extras(r.st, r.h, r.in, 0, r.out);
  EXPECT_TRUE(r.st.live.empty()) << "the rig's wall ended at column 30";
  const uint16_t big = heat_size_encode(1000, 1);
  // A wall rests on row 5 from column 60 on, a second on row 9 from column 63 on.
  struct Step {
    int64_t at_ms;
    size_t live;
  };
  const Step steps[] = {{100, 0}, {124, 0}, {125, 1}, {200, 1}, {374, 1}, {375, 2}};
  int64_t next = 60;
  for (const Step& s : steps) {
    HeatColumn c = column(next, big);
    if (next >= 63) c.changes.push_back(heat_change_pack(9, big, big, 0));
    r.h.levels[0].keyframes.push_back(next);
    r.h.levels[0].columns.push_back(std::move(c));
    ++next;
    r.in.data_now = t0 + s.at_ms * 1'000'000;
    heat_deep_extras(r.st, r.h, r.in, 0, r.out);
    EXPECT_EQ(r.st.live.size(), s.live) << s.at_ms << " ms";
  }
}

TEST(HeatDeep, RecentClustersThrowSparksAtALiveWall) {
  DeepRig r;
  // The wall rests on to the newest column.
  const uint16_t big = heat_size_encode(1000, 1);
  for (auto& c : r.h.levels[0].columns)
    if (c.index > 30) c = column(c.index, big);
  r.clusters.push_back({r.in.data_now + 300'000'000 - 900'000'000, 5, 5, 0, 50});  // 0.9 s old: ends the walk
  r.frames(1);
  EXPECT_FALSE(r.out.sparks);
  r.frames(5);
  r.clusters.push_back({r.in.data_now + 300'000'000 - 100'000'000, 5, 5, 0, 50});
  r.frames(1);
  EXPECT_TRUE(r.out.sparks);
  EXPECT_GE(r.out.chips.size(), 3u);
  EXPECT_LE(r.out.chips.size(), 8u);
}

}  // namespace
}  // namespace qx::sdk
