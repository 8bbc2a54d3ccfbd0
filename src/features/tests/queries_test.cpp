/*
 * Checks the lookups that answer a question about one price row. The first test compares
 * profile_row_sum with a brute-force merge over a sorted map. The others follow the path of a
 * frame: create it, add a series, register queries in a PriceQueries, feed trade or book records,
 * then read each query by its handle. NaN stands for data that is unavailable, while 0 is a real
 * answer for an empty row or level, and the expectations keep the two apart.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "features/queries.hpp"

using namespace qx::features;
using qx::bars::FootprintCell;
using qx::bars::SparseCell;

namespace {

constexpr int64_t kSec = 1'000'000'000;
// One hour into a UTC day, in nanoseconds, so the small offsets added below stay within that day.
const int64_t kT0 = 20'000 * 86'400 * kSec + 3600 * kSec;

FootprintCell cell(int64_t buy, int64_t sell, uint32_t trades, int64_t last_time, int64_t last_size) {
  FootprintCell c{};
  c.buy_volume = buy;
  c.sell_volume = sell;
  c.largest = std::max(buy, sell);
  c.trades = trades;
  c.last_time = last_time;
  c.last_size = last_size;
  return c;
}

}  // namespace

TEST(PriceLookups, RowSumMatchesPlainMerge) {
  std::mt19937_64 rng(5);
  for (int round = 0; round < 200; ++round) {
    std::vector<FootprintCell> dense(1 + rng() % 20);
    const int64_t base = static_cast<int64_t>(rng() % 40) - 20;
    std::vector<SparseCell> overflow;
    std::map<int64_t, FootprintCell> all;
    for (size_t i = 0; i < dense.size(); ++i) {
      // About a third of the dense cells stay empty. The index serves as last_size, which tells
      // dense cells with equal times apart.
      dense[i] =
          rng() % 3 ? cell(rng() % 9, rng() % 9, 1 + rng() % 3, rng() % 5, static_cast<int64_t>(i)) : FootprintCell{};
      all[base + static_cast<int64_t>(i)] = dense[i];
    }
    for (int64_t k = base - 30; k < base + 60; ++k) {
      // Overflow keys lie outside the dense range and are appended in ascending order, so no key
      // occurs in both stores.
      if (k >= base && k < base + static_cast<int64_t>(dense.size())) continue;
      if (rng() % 4) continue;
      SparseCell s{cell(rng() % 9, rng() % 9, 1, rng() % 5, k), k};
      overflow.push_back(s);
      all[k] = s.cell;
    }
    qx::bars::BarCells st{dense.data(), dense.size(), base, overflow.data(), overflow.size()};
    const int64_t h = 1 + static_cast<int64_t>(rng() % 5);
    // The row range reaches past both ends of the generated keys, so rows that hold nothing are
    // compared as well.
    for (int64_t r = (base - 40) / h - 2; r <= (base + 70) / h + 2; ++r) {
      FootprintCell want{};
      int64_t want_key = INT64_MIN;
      for (auto& [k, c] : all) {
        // Row r of height h covers keys r*h to r*h+h-1: for r = -2 and h = 3 that is -6 to -4.
        // With height 1 the row is the key itself.
        if (h > 1 ? (k < r * h || k > r * h + h - 1) : k != r) continue;
        want.buy_volume += c.buy_volume;
        want.sell_volume += c.sell_volume;
        want.largest = std::max(want.largest, c.largest);
        // The map yields keys in ascending order, so >= lets the higher price win when times are
        // equal. A cell without trades has no last print to offer.
        if (c.trades && (want.trades == 0 || c.last_time >= want.last_time)) {
          want.last_time = c.last_time, want.last_size = c.last_size, want_key = k;
        }
        // Added after the last-print test above, which reads a zero count as no print taken yet.
        want.trades += c.trades;
      }
      FootprintCell got = profile_row_sum(st, r, h);
      ASSERT_EQ(got.buy_volume, want.buy_volume) << round << " r " << r << " h " << h;
      ASSERT_EQ(got.sell_volume, want.sell_volume);
      ASSERT_EQ(got.largest, want.largest);
      ASSERT_EQ(got.trades, want.trades);
      ASSERT_EQ(got.last_time, want.last_time);
      ASSERT_EQ(got.last_size, want.last_size) << "equal times: the higher price";
      (void)want_key;
    }
  }
  // Row -1 of height 4 covers keys -4 .. -1.
  std::vector<FootprintCell> d = {cell(1, 0, 1, 0, 0), cell(2, 0, 1, 0, 0), cell(4, 0, 1, 0, 0), cell(8, 0, 1, 0, 0),
                                  cell(16, 0, 1, 0, 0)};
  qx::bars::BarCells st{d.data(), d.size(), -4, nullptr, 0};
  // The volumes are powers of two, so the sum shows which cells were taken: 1 + 2 + 4 + 8 = 15,
  // and the 16 at key 0 belongs to row 0.
  EXPECT_EQ(profile_row_sum(st, -1, 4).buy_volume, 15);
}

TEST(PriceLookups, QueriesByKind) {
  FrameInstrument inst;
  // With exponent 0 volumes read back as fed: 9 + 2 gives 11.0.
  inst.qty_exp = 0;
  auto f = frame_new(inst, FrameSettings{}, kT0, false, 0, 0, 0);
  frame_add_series(*f, {1, 100, 0});
  PriceQueries q;
  const uint32_t fp_vol = price_query_register(*f, q, {0, 0, 0, 0}, 0);
  // Registering an identical query returns the existing handle.
  EXPECT_EQ(price_query_register(*f, q, {0, 0, 0, 0}, 0), fp_vol);
  // Registration accepts a series index that does not exist; the read further down gives NaN
  // instead.
  const uint32_t no_series = price_query_register(*f, q, {0, 0, 0, 0}, 5);
  const uint32_t ses_delta = price_query_register(*f, q, {1, 1, 0, 0}, 0);
  const uint32_t recent = price_query_register(*f, q, {2, 0, 0, 60'000}, 0);
  const uint32_t recent_long = price_query_register(*f, q, {2, 0, 0, 90'000}, 0);
  const uint32_t bid_size = price_query_register(*f, q, {3, 0, 0, 0}, 0);
  const uint32_t pulled = price_query_register(*f, q, {5, 0, 0, 5}, 0);
  const uint32_t imb = price_query_register(*f, q, {9, 0, 0, 0}, 0);
  // The query asked for 5, yet the tracker's window is 8, so a window may be longer than
  // requested.
  EXPECT_EQ(f->pullstacks.at(0).window_ms, 8u);
  // History: the book is not live, so book lookups are na.
  EXPECT_TRUE(std::isnan(price_query_value(*f, q, bid_size, 100, -1, 1.0)));
  EXPECT_TRUE(std::isnan(price_query_value(*f, q, pulled, 100, -1, 1.0)));
  EXPECT_TRUE(std::isnan(price_query_value(*f, q, fp_vol, 100, -1, 1.0)));  // no bar yet

  std::vector<FrameEvent> out;
  // In a trade record w[1] is the price and w[2] the quantity; side 1 adds to bought volume and
  // side 2 to sold volume.
  auto trade = [&](int64_t t, int64_t p, int64_t qty, uint8_t side) {
    StreamRecord r{};
    r.kind = 1, r.time = t, r.w[1] = p, r.w[2] = qty, r.side = side, r.flags = 2;
    frame_feed_record(*f, r, out);
  };
  trade(kT0 + 1, 100, 9, 1);
  trade(kT0 + 2, 100, 2, 2);
  trade(kT0 + 3, 101, 1, 1);  // little bought above: 100 is buy-imbalanced only
  // A price slightly off the tick still finds row 100.
  EXPECT_EQ(price_query_value(*f, q, fp_vol, 100.2, -1, 1.0), 11.0);
  // Delta is bought minus sold: 9 - 2 = 7.
  EXPECT_EQ(price_query_value(*f, q, ses_delta, 100, -1, 1.0), 7.0);
  EXPECT_EQ(price_query_value(*f, q, ses_delta, 101, -1, 1.0), 1.0);
  EXPECT_EQ(price_query_value(*f, q, recent, 100, -1, 1.0), 11.0);
  EXPECT_TRUE(std::isnan(price_query_value(*f, q, recent_long, 100, -1, 1.0)));
  EXPECT_TRUE(std::isnan(price_query_value(*f, q, no_series, 100, -1, 1.0)));
  EXPECT_EQ(price_query_value(*f, q, imb, 100, -1, 1.0), 1.0);
  EXPECT_TRUE(std::isnan(price_query_value(*f, q, fp_vol, 100, 5, 1.0)));  // past the last bar
  // Input that cannot be turned into a row gives NaN, not a zero that would look like an empty
  // row: a NaN price, a price too large, or a zero as the last argument.
  EXPECT_TRUE(std::isnan(price_query_value(*f, q, fp_vol, NAN, -1, 1.0)));
  EXPECT_TRUE(std::isnan(price_query_value(*f, q, fp_vol, 1e17, -1, 1.0)));
  EXPECT_TRUE(std::isnan(price_query_value(*f, q, fp_vol, 100, -1, 0.0)));

  // Live book; a level more than the distance from the anchor sits in the far map.
  StreamRecord top{};
  top.kind = 2, top.time = kT0 + 4;
  frame_feed_record(*f, top, out);
  feature_book_snapshot(f->fbook, {{100, 7, 2}, {100 - 262'145, 3, 1}, {100 - 262'144, 4, 1}}, {}, kT0);
  EXPECT_EQ(price_query_value(*f, q, bid_size, 100, -1, 1.0), 7.0);
  // One tick beyond the distance and, on the next line, exactly at it: both sides of the boundary
  // must return their own level.
  EXPECT_EQ(price_query_value(*f, q, bid_size, 100 - 262'145, -1, 1.0), 3.0);
  EXPECT_EQ(price_query_value(*f, q, bid_size, 100 - 262'144, -1, 1.0), 4.0);
  // Once the book is live, a price without a level reads 0; NaN is left for a book that cannot
  // answer.
  EXPECT_EQ(price_query_value(*f, q, bid_size, 55, -1, 1.0), 0.0);
  // Loading a snapshot does not count as pulled size.
  EXPECT_EQ(price_query_value(*f, q, pulled, 100, -1, 1.0), 0.0);
}

TEST(PriceLookups, ImbalanceOfARowBothWaysIsZero) {
  auto f = frame_new(FrameInstrument{}, FrameSettings{}, kT0, false, 0, 0, 0);
  frame_add_series(*f, {1, 100, 0});
  PriceQueries q;
  const uint32_t imb = price_query_register(*f, q, {9, 0, 0, 0}, 0);
  std::vector<FrameEvent> out;
  int64_t t = kT0;
  // Advances the clock by one nanosecond per trade, so no two trades share a time.
  auto trade = [&](int64_t p, int64_t qty, uint8_t side) {
    StreamRecord r{};
    r.kind = 1, r.time = ++t, r.w[1] = p, r.w[2] = qty, r.side = side, r.flags = 2;
    frame_feed_record(*f, r, out);
  };
  trade(100, 9, 1);  // nothing sold below and nothing bought above: imbalanced both ways
  trade(100, 9, 2);
  trade(105, 9, 2);  // sold 9 against 1 bought above: sell imbalance only
  trade(106, 1, 1);  // bought 1 against 9 sold below: none
  // The buy and sell imbalances count +1 and -1 and cancel out.
  EXPECT_EQ(price_query_value(*f, q, imb, 100, -1, 1.0), 0.0);
  EXPECT_EQ(price_query_value(*f, q, imb, 105, -1, 1.0), -1.0);
  EXPECT_EQ(price_query_value(*f, q, imb, 106, -1, 1.0), 0.0);
  EXPECT_EQ(price_query_value(*f, q, imb, 50, -1, 1.0), 0.0);  // an empty row
}

TEST(PriceLookups, PendingSnapshotLoadsOnFirstBookQuery) {
  auto f = frame_new(FrameInstrument{}, FrameSettings{}, kT0, false, 0, 0, 0);
  feature_book_snapshot(f->fbook, {{10, 1, 1}}, {}, kT0);
  // A snapshot replaces the book as a whole: the bid at 10 later reads 2, neither the first
  // snapshot's 1 nor the sum 3.
  feature_book_snapshot(f->fbook, {{10, 2, 1}}, {{12, 5, 1}}, kT0);  // replaces the first
  PriceQueries q;
  const uint32_t ask = price_query_register(*f, q, {3, 1, 0, 0}, 0);
  // Set by hand here, where the previous test feeds a top of book record.
  f->fbook.live = 1;
  EXPECT_EQ(price_query_value(*f, q, ask, 12, -1, 1.0), 5.0);
  // This handle is registered after the ask was read, and the bid side of the same snapshot is
  // still there for it.
  const uint32_t bid = price_query_register(*f, q, {3, 0, 0, 0}, 0);
  EXPECT_EQ(price_query_value(*f, q, bid, 10, -1, 1.0), 2.0);

  // A book first needed on a live feed waits for its snapshot.
  auto g = frame_new(FrameInstrument{}, FrameSettings{}, kT0, false, 0, 0, 0);
  g->fbook.live = 1;
  PriceQueries gq;
  const uint32_t gb = price_query_register(*g, gq, {3, 0, 0, 0}, 0);
  // Live but without a snapshot is still unknown, hence NaN rather than 0.
  EXPECT_TRUE(std::isnan(price_query_value(*g, gq, gb, 10, -1, 1.0)));
  feature_book_snapshot(g->fbook, {{10, 3, 1}}, {}, kT0);
  EXPECT_EQ(price_query_value(*g, gq, gb, 10, -1, 1.0), 3.0);
}
