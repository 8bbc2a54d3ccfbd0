#include "scene/nav/block_book.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace qx::scene {
namespace {

constexpr int64_t kMs = 1'000'000;

std::vector<int64_t> sizes(const BlockSide& s) {
  std::vector<int64_t> out;
  for (uint8_t i = 0; i < s.count; ++i) out.push_back(s.blocks[i].size);
  return out;
}

BlockSide side_of(std::vector<int64_t> blocks) {
  BlockSide s;
  for (int64_t b : blocks) {
    s.blocks[s.count++] = Block{b, 0, 0};
    s.last_size += b;
  }
  return s;
}

TEST(BlockSide, SnapshotsSplitIntoAtMostSixBlocks) {
  BlockSide s;
  block_side_snapshot(s, 10, 5, 1, true);
  EXPECT_EQ(sizes(s), (std::vector<int64_t>{1, 1, 1, 1, 1, 5}));
  for (uint8_t i = 0; i < s.count; ++i) EXPECT_EQ(s.blocks[i].origin, 1);
  block_side_snapshot(s, 10, 5, 1, false);
  EXPECT_EQ(sizes(s), (std::vector<int64_t>{10}));
  block_side_snapshot(s, 7, 5, 3, true);
  EXPECT_EQ(sizes(s), (std::vector<int64_t>{3, 4}));
  block_side_snapshot(s, 5, 5, 3, true);  // one lot: a single block
  EXPECT_EQ(sizes(s), (std::vector<int64_t>{5}));
  block_side_snapshot(s, 0, 5, 3, true);
  EXPECT_EQ(s.count, 0);
}

TEST(BlockSide, TradesChipTheFrontCancelsLeaveTheBack) {
  // A trade of 3 then a decrease of 5 in the same frame: 3 chipped and flashing, 2 cancelled from the back.
  BlockSide s = side_of({4, 4, 4});
  block_side_update(s, 7, 3, 1000 * kMs, 1, CancelRule::Back, false);
  EXPECT_EQ(sizes(s), (std::vector<int64_t>{1, 4, 2}));
  EXPECT_EQ(s.flash, 3.0);
  EXPECT_EQ(s.cancelled, 2.0);
  EXPECT_EQ(s.pending_traded, 0);

  // A decrease of 4 first, the trade of 4 reported a frame later: moved from cancel to flash.
  BlockSide t = side_of({5, 5, 5});
  block_side_update(t, 11, 0, 1000 * kMs, 1, CancelRule::Back, false);
  EXPECT_EQ(sizes(t), (std::vector<int64_t>{5, 5, 1}));
  EXPECT_EQ(t.cancelled, 4.0);
  block_side_update(t, 11, 4, 1016 * kMs, 1, CancelRule::Back, false);
  EXPECT_EQ(t.cancelled, 0.0);
  EXPECT_EQ(t.flash, 4.0);
  EXPECT_EQ(sizes(t), (std::vector<int64_t>{1, 5, 1, 4}));
  // Too late (over 300 ms) the trade stays pending instead.
  BlockSide late = side_of({5, 5, 5});
  block_side_update(late, 11, 0, 1000 * kMs, 1, CancelRule::Back, false);
  block_side_update(late, 11, 4, 1400 * kMs, 1, CancelRule::Back, false);
  EXPECT_EQ(late.cancelled, 4.0);
  EXPECT_EQ(late.pending_traded, 4);

  // Proportional cancel of 5 from 10, 10, 10.
  BlockSide p = side_of({10, 10, 10});
  block_side_update(p, 25, 0, kMs, 1, CancelRule::Proportional, false);
  EXPECT_EQ(sizes(p), (std::vector<int64_t>{8, 8, 9}));

  // The thirteenth arrival joins the twelfth block.
  BlockSide q;
  for (int i = 1; i <= 13; ++i) block_side_update(q, i, 0, i * kMs, 1, CancelRule::Back, false);
  EXPECT_EQ(q.count, 12);
  EXPECT_EQ(q.blocks[11].size, 2);
  EXPECT_EQ(q.blocks[0].origin, 0);
  // Recent growth: added on an increase, cut to the smaller size on a decrease.
  BlockSide g = side_of({5});
  block_side_update(g, 8, 0, kMs, 1, CancelRule::Back, false);
  EXPECT_EQ(g.grown, 3.0);
  block_side_update(g, 2, 0, kMs, 1, CancelRule::Back, false);
  EXPECT_EQ(g.grown, 2.0);

  // A restarted traded counter drops what was pending.
  BlockSide r = side_of({5});
  block_side_update(r, 5, 9, kMs, 1, CancelRule::Back, false);
  EXPECT_EQ(r.pending_traded, 9);
  block_side_update(r, 5, 2, 2 * kMs, 1, CancelRule::Back, false);
  EXPECT_EQ(r.pending_traded, 0);
}

TEST(BlockSide, FadesAreLinear) {
  EXPECT_EQ(block_faded(10, 0, 0, kFlashFadeNs), 10.0);
  EXPECT_EQ(block_faded(10, 100, 0, kFlashFadeNs), 10.0);
  EXPECT_DOUBLE_EQ(block_faded(10, 0, 170 * kMs, kFlashFadeNs), 5.0);
  EXPECT_EQ(block_faded(10, 0, 340 * kMs, kFlashFadeNs), 0.0);
  EXPECT_EQ(block_faded(-1, 0, 0, kFlashFadeNs), 0.0);
}

// Whatever the stream, the queue stays within 12 positive blocks that sum to the resting size.
TEST(BlockSide, QueueAlwaysMatchesTheRestingSize) {
  std::mt19937_64 rng(11);
  for (int rule = 0; rule < 2; ++rule) {
    BlockSide s;
    int64_t size = 0, traded = 0, now = 0;
    for (int step = 0; step < 20000; ++step) {
      now += static_cast<int64_t>(rng() % 200) * kMs;
      switch (rng() % 4) {
        case 0:
          size += static_cast<int64_t>(rng() % 50);
          break;
        case 1:
          size = std::max<int64_t>(0, size - static_cast<int64_t>(rng() % 50));
          break;
        case 2:
          traded += static_cast<int64_t>(rng() % 30);
          break;
        case 3:
          if (rng() % 50 == 0) traded = 0;
          break;
      }
      block_side_update(s, size, traded, now, 1 + static_cast<int64_t>(rng() % 10), static_cast<CancelRule>(rule),
                        rng() % 2 == 0);
      ASSERT_LE(s.count, kMaxBlocks);
      int64_t sum = 0;
      for (uint8_t i = 0; i < s.count; ++i) {
        ASSERT_GT(s.blocks[i].size, 0);
        sum += s.blocks[i].size;
      }
      ASSERT_EQ(sum, size) << step;
    }
  }
}

TEST(BlockBook, AutomaticSizeHasHysteresis) {
  std::vector<BookRow> rows;
  for (int64_t p = 90; p <= 110; ++p) rows.push_back(BookRow{p, p <= 100 ? 1234 : 0, p >= 101 ? 1234 : 0, 0, 0});
  EXPECT_EQ(block_auto_size(1, rows, 1, 100, 101), 250);
  // Stays while the mean is 625..4000 per block of 250.
  for (auto& r : rows) r.bid_size = r.bid_size ? 3900 : 0, r.ask_size = r.ask_size ? 3900 : 0;
  EXPECT_EQ(block_auto_size(250, rows, 1, 100, 101), 250);
  for (auto& r : rows) r.bid_size = r.bid_size ? 4100 : 0, r.ask_size = r.ask_size ? 4100 : 0;
  EXPECT_EQ(block_auto_size(250, rows, 1, 100, 101), 1000);  // v = 820: w 100, r 8.2, f 10
  EXPECT_EQ(block_auto_size(0, rows, 1, std::nullopt, std::nullopt), 1);
  EXPECT_EQ(block_auto_size(7, {}, 1, 100, 101), 7);
  // Only levels within five rows of the best prices count.
  std::vector<BookRow> far = {{100, 10, 0, 0, 0}, {94, 1'000'000, 0, 0, 0}};
  EXPECT_EQ(block_auto_size(100, far, 1, 100, std::nullopt), 2);  // mean 10: v 2, f 2
}

TEST(BlockBook, LevelsFollowRowsAndGroupingResets) {
  BlockBook book;
  std::vector<BookRow> rows = {{103, 0, 8, 0, 0}, {102, 0, 6, 0, 0}, {101, 5, 0, 0, 0}, {100, 9, 0, 0, 0}};
  block_book_update(book, kMs, rows, 1, 101, 102, 2, CancelRule::Back, true);
  ASSERT_EQ(book.levels.size(), 4u);
  EXPECT_EQ(sizes(book.levels[0].ask), (std::vector<int64_t>{2, 2, 2, 2}));
  EXPECT_EQ(book.levels[0].ask.blocks[0].origin, 1);

  // Scrolled by one row: the levels are found by price, and an arrival joins the back.
  rows = {{104, 0, 1, 0, 0}, {103, 0, 11, 0, 0}, {102, 0, 6, 0, 0}, {101, 5, 0, 0, 0}};
  block_book_update(book, 2 * kMs, rows, 1, 101, 102, 2, CancelRule::Back, true);
  ASSERT_EQ(book.levels.size(), 4u);
  EXPECT_EQ(book.levels[1].price, 103);
  EXPECT_EQ(sizes(book.levels[1].ask), (std::vector<int64_t>{2, 2, 2, 2, 3}));
  EXPECT_EQ(book.levels[1].ask.blocks[4].origin, 0);

  // A new grouping forgets every level: all come back as snapshots.
  block_book_update(book, 3 * kMs, rows, 2, 101, 102, 2, CancelRule::Back, true);
  EXPECT_EQ(sizes(book.levels[1].ask), (std::vector<int64_t>{2, 2, 2, 2, 3}));
  EXPECT_EQ(book.levels[1].ask.blocks[4].origin, 1);
  EXPECT_EQ(book.grouping, 2u);

  // Ascending rows are searched in their own order.
  std::vector<BookRow> up = {{101, 5, 0, 0, 0}, {102, 0, 6, 0, 0}, {103, 0, 11, 0, 0}};
  block_book_update(book, 4 * kMs, up, 2, 101, 102, 2, CancelRule::Back, true);
  up[2].ask_size = 13;
  block_book_update(book, 5 * kMs, up, 2, 101, 102, 2, CancelRule::Back, true);
  EXPECT_EQ(book.levels[2].ask.count, 6);
  EXPECT_EQ(book.levels[2].ask.blocks[5].origin, 0);
}

}  // namespace
}  // namespace qx::scene
