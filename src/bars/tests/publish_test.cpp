// Publishing: slots written in turn must always hold exactly the rows a plain
// regrouping of the profile gives, whether they were patched or rewritten.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "bars/publish.hpp"

namespace qx::bars {
namespace {

// Fills profiles or bar cells by hand or at random, publishes them with publish_profile and checks
// the part that comes out. Each call takes the version the part already holds and the new version,
// so the caller keeps the held version beside each part and updates it after the call. Where
// trades arrive between publishes, every touched key is also reported through
// publisher_mark_changed. The random test compares three rotating parts with sums regrouped from a
// std::map, while the later tests feed bar cells through ProfileSource instead of a profile.
TEST(Publish, RowCellMergesByFloorRows) {
  VolumeProfile p = profile_new();
  profile_add_trade(p, -1, 2, 1, 5);
  profile_add_trade(p, -3, 1, 2, 9);
  profile_add_trade(p, 0, 4, 1, 9);
  RowsView v{p.window.data(), p.window.size(), p.overflow.data(), p.overflow.size(), p.base_key};
  FootprintCell c = profile_row_cell(v, -1, 3);  // keys -3 .. -1
  EXPECT_EQ(c.buy_volume, 2);
  EXPECT_EQ(c.sell_volume, 1);
  EXPECT_EQ(c.last_time, 9);
  // A row size of 0 must still give an answer: row 0 then returns the 4 bought at key 0.
  EXPECT_EQ(profile_row_cell(v, 0, 0).buy_volume, 4);
}

TEST(Publish, EmptySourceAndFirstPublish) {
  VolumeProfile p = profile_new();
  ProfilePublisher pub = profile_publisher_new();
  ProfilePart part;
  ProfileSpec spec;
  ProfileSource src{&p, {}, 0};
  publish_profile(pub, src, spec, 0, 0, 1, part);
  EXPECT_TRUE(part.rows.empty());
  // With no rows the range is inverted, so high - low + 1 still gives the row count, 0.
  EXPECT_EQ(part.range_low, 0);
  EXPECT_EQ(part.range_high, -1);
  EXPECT_EQ(part.poc_present, 0u);
  EXPECT_EQ(pub.history[0].full, 1);
  ProfileTrails t;
  trails_record(t, 1, part);
  EXPECT_TRUE(t.poc_trail.empty());
}

struct Naive {
  int64_t sell = 0, buy = 0;
  uint32_t trades = 0;
};

TEST(PublishReference, RotatingSlotsMatchPlainRows) {
  std::mt19937_64 rng(4107);
  // Size 1 makes each key its own row; size 3 makes patches land in rows shared by several keys.
  for (uint32_t g : {1u, 3u}) {
    VolumeProfile p = profile_new();
    ProfilePublisher pub = profile_publisher_new();
    ProfilePart slots[3];
    // The version each slot was last written at; 0 stands for never written.
    uint64_t held[3] = {0, 0, 0};
    std::map<int64_t, Naive> keys;
    ProfileSpec spec;
    spec.row_size = g;
    spec.value_area_pct = 70;
    int64_t now = 0, mid = 500;
    uint64_t version = 0;
    ProfileTrails trails;
    for (int step = 0; step < 3000; ++step) {
      const int n = 1 + static_cast<int>(rng() % 6);
      for (int i = 0; i < n; ++i) {
        mid += static_cast<int64_t>(rng() % 3) - 1;
        const int64_t k = mid + static_cast<int64_t>(rng() % 21) - 10;
        const int64_t q = 1 + static_cast<int64_t>(rng() % 9);
        const uint8_t side = rng() % 2 ? 1 : 2;
        profile_add_trade(p, k, q, side, now);
        // Marked for every trade, since a patched slot can only pick up keys reported here.
        publisher_mark_changed(pub, k);
        Naive& x = keys[k];
        (side == 1 ? x.buy : x.sell) += q;
        x.trades += 1;
      }
      now += 10'000'000;
      if (rng() % 200 == 0) ++version;  // a skipped version empties the history
      ++version;
      // Without a skip a slot is three versions behind when its turn comes. After a skip the
      // rotation jumps too: from version 7 (slot 1) to 9 (slot 0), leaving slot 2 with its older
      // rows for longer.
      const int s = static_cast<int>(version % 3);
      const uint64_t before = pub.summary_rebuilds;
      publish_profile(pub, ProfileSource{&p, {}, 0}, spec, now, held[s], version, slots[s]);
      held[s] = version;
      trails_record(trails, now, slots[s]);
      // Regrouped from all keys at every step, so an error left by an earlier patch cannot hide in
      // the reference.
      std::map<int64_t, Naive> rows;
      for (auto& [k, x] : keys) {
        Naive& r = rows[row_of(k, g)];
        r.sell += x.sell;
        r.buy += x.buy;
        r.trades += x.trades;
      }
      const ProfilePart& part = slots[s];
      ASSERT_EQ(part.range_low, row_price(rows.begin()->first, g));
      ASSERT_EQ(part.range_high, row_price(rows.rbegin()->first, g));
      // Rows run without gaps from the lowest to the highest traded row, so untraded rows between
      // them count and must hold zero cells.
      ASSERT_EQ(part.rows.size(), static_cast<size_t>(rows.rbegin()->first - rows.begin()->first + 1));
      for (const ProfileRow& r : part.rows) {
        auto it = rows.find(row_of(r.price, g));
        const Naive want = it == rows.end() ? Naive{} : it->second;
        ASSERT_EQ(r.cell.buy_volume, want.buy) << "step " << step << " price " << r.price;
        ASSERT_EQ(r.cell.sell_volume, want.sell);
        ASSERT_EQ(r.cell.trades, want.trades);
      }
      if (pub.summary_rebuilds != before) {
        // Right after a rebuild the point of control is exact.
        int64_t best = -1, poc = 0;
        const int64_t f = rows.begin()->first, l = rows.rbegin()->first;
        for (auto& [r, x] : rows) {
          const int64_t t = x.sell + x.buy;
          // Twice the distance from the middle of the range, which keeps it in integers: for rows
          // 10 to 13, rows 11 and 12 both give 1. The strict comparison then keeps the lower row,
          // as the map is walked upwards.
          auto d = [&](int64_t y) { return std::llabs(2 * y - f - l); };
          if (t > best || (t == best && d(r) < d(poc))) best = t, poc = r;
        }
        ASSERT_EQ(part.poc_price, row_price(poc, g)) << "step " << step;
      }
    }
    // Guards the test itself: the comparisons above would also pass if every publish were a full
    // rewrite.
    EXPECT_GT(pub.patch_publishes, 100u);
    EXPECT_GT(pub.full_publishes, 3u);
    EXPECT_FALSE(trails.poc_trail.empty());
  }
}

TEST(Publish, BarCellsMirrorTotals) {
  // A bar of 1000 trades, so the 50 trades below all stay in one open bar.
  BarSeries s = *series_new_from_bar_spec({1, 1000, 0}, utc_day_calendar(), 4, 64);
  ProfilePublisher pub = profile_publisher_new();
  ProfilePart part;
  ProfileSpec spec;
  int64_t buy = 0;
  for (int i = 0; i < 50; ++i) {
    const int64_t k = 100 + i % 7;
    bar_series_apply_trade(s, i, k, 2, 1);
    buy += 2;
    publisher_mark_changed(pub, k);
    // Looked up again after each trade, because a widening window changes its row count and can
    // change its base and first cell.
    const CellWindow& w = s.windows[0];
    BarCells cells{s.cells.at(w.first_cell), w.rows, w.base_price, nullptr, 0};
    // The part holds version i from the previous pass and receives i + 1. The source number stays
    // 1 because the bar is the same throughout.
    publish_profile(pub, ProfileSource{nullptr, cells, 1}, spec, i, i == 0 ? 0 : i, i + 1, part);
    ASSERT_EQ(part.totals.buy_volume, buy);
    ASSERT_EQ(part.totals.trades, static_cast<uint32_t>(i + 1));
  }
  EXPECT_EQ(pub.mirror_valid, 1);
}

// The scale maxima are those of the rows shown: a part for the next bar is not
// scaled by a larger row of the bar before it.
TEST(Publish, ScaleMaximaFollowTheSourceAfterANewBar) {
  ProfilePublisher pub = profile_publisher_new();
  ProfilePart part;
  ProfileSpec spec;
  FootprintCell first[2] = {};
  first[0].buy_volume = 50;
  first[0].sell_volume = 10;
  first[0].trades = 3;
  first[1].sell_volume = 4;
  first[1].trades = 1;
  publish_profile(pub, ProfileSource{nullptr, BarCells{first, 2, 100, nullptr, 0}, 1}, spec, 0, 0, 1, part);
  // Price 100 sets both: 50 + 10 = 60 in total and 50 - 10 = 40 in delta.
  EXPECT_EQ((std::pair{part.max_total, part.max_delta}), (std::pair<int64_t, int64_t>{60, 40}));
  FootprintCell next[1] = {};
  next[0].buy_volume = 3;
  next[0].sell_volume = 1;
  next[0].trades = 2;
  // No key is marked changed; the source number going from 1 to 2 is what tells the two bars
  // apart.
  publish_profile(pub, ProfileSource{nullptr, BarCells{next, 1, 200, nullptr, 0}, 2}, spec, 1, 0, 2, part);
  EXPECT_EQ((std::pair{part.max_total, part.max_delta}), (std::pair<int64_t, int64_t>{4, 2}));
  EXPECT_EQ(part.poc_price, 200);
}

}  // namespace
}  // namespace qx::bars
