#include "scene/nav/block_view.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "scene/nav/tests/alloc_counter.hpp"

namespace qx::scene {
namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kNow = 10'000 * kMs;
constexpr int64_t kLot = 10;

BlockSide lots_side(int64_t size) {
  BlockSide s;
  s.last_size = size;
  return s;
}

BlockSide queue_side(std::initializer_list<int64_t> sizes, uint8_t origin = 0) {
  BlockSide s;
  for (int64_t b : sizes) {
    s.blocks[s.count++] = Block{b, kNow - 100 * kMs, origin};
    s.last_size += b;
  }
  return s;
}

BlockLayoutSettings lots(float gap = 2) {
  return BlockLayoutSettings{kLot, gap, 0, true, false, false};
}

struct Seg {
  float x, w;
  uint8_t block;
  BlockSegKind kind;
};

void expect_segments(const BlockLayout& l, std::initializer_list<Seg> want) {
  ASSERT_EQ(l.count, want.size());
  size_t i = 0;
  for (const Seg& w : want) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(l.segs[i].x, w.x, 1e-3);
    EXPECT_NEAR(l.segs[i].width, w.w, 1e-3);
    EXPECT_EQ(l.segs[i].block, w.block);
    EXPECT_EQ(l.segs[i].kind, w.kind);
    ++i;
  }
}

constexpr auto K0 = BlockSegKind::Block, K1 = BlockSegKind::Partial, K2 = BlockSegKind::Overflow;

TEST(BlockLayout, LotsModeFullPartialAndOverflow) {
  // Width 200, gap 2: standard width (200 - 14) / 8 = 23.25, pitch 25.25, eight slots.
  expect_segments(block_layout(lots_side(35), kNow, 200, lots()),
                  {{0, 23.25f, 1, K0}, {25.25f, 23.25f, 2, K0}, {50.5f, 23.25f, 3, K0}, {75.75f, 11.625f, 4, K1}});
  // Twelve lots in eight slots: the eighth marks the overflow.
  const BlockLayout twelve = block_layout(lots_side(120), kNow, 200, lots());
  ASSERT_EQ(twelve.count, 8);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(twelve.segs[i].kind, K0);
  EXPECT_EQ(twelve.segs[7].kind, K2);
  EXPECT_EQ(twelve.segs[7].block, 8);
  // Exactly eight lots fit; eight and a bit has no slot for the bit.
  EXPECT_EQ(block_layout(lots_side(80), kNow, 200, lots()).segs[7].kind, K0);
  EXPECT_EQ(block_layout(lots_side(81), kNow, 200, lots()).segs[7].kind, K2);
  EXPECT_EQ(block_layout(lots_side(81), kNow, 200, lots()).count, 8);
  // A tiny partial still gets 3 pixels; an empty level nothing.
  expect_segments(block_layout(lots_side(1), kNow, 200, lots()), {{0, 3, 1, K1}});
  EXPECT_EQ(block_layout(lots_side(0), kNow, 200, lots()).count, 0);
  // Growth just seen is held back while it fades in: 35 with 15 grown shows two lots.
  BlockSide grown = lots_side(35);
  grown.grown = 15;
  grown.grown_at = kNow;
  expect_segments(block_layout(grown, kNow, 200, lots()), {{0, 23.25f, 1, K0}, {25.25f, 23.25f, 2, K0}});
  // A narrow row: blocks of at least 3 pixels, two slots, the second marks the overflow.
  expect_segments(block_layout(lots_side(50), kNow, 10, lots()), {{0, 3, 1, K0}, {5, 3, 2, K2}});
}

TEST(BlockLayout, QueueModeWidthsAndOverflow) {
  BlockLayoutSettings q = lots();
  q.queue = true;
  // Capped: ten lots run into the cap K = 100; one lot is one standard width; a sliver is L.
  expect_segments(block_layout(queue_side({100, 10, 1}), kNow, 200, q),
                  {{0, 100, 1, K0}, {102, 23.25f, 2, K0}, {127.25f, 6.975f, 3, K0}});
  // Logarithmic: ten lots are 0.35 ln 10 + 1 = 1.80590 standard widths.
  q.log_width = true;
  const BlockLayout lg = block_layout(queue_side({100}, 1), kNow, 200, q);
  ASSERT_EQ(lg.count, 1);
  EXPECT_NEAR(lg.segs[0].width, 1.8059048 * 23.25, 1e-3);
  EXPECT_EQ(lg.segs[0].kind, BlockSegKind::Snapshot);
  q.log_width = false;
  // Out of room: the last block written marks that more follows.
  const BlockLayout full = block_layout(queue_side({10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10}), kNow, 200, q);
  ASSERT_EQ(full.count, 8);
  EXPECT_EQ(full.segs[6].kind, K0);
  EXPECT_EQ(full.segs[7].kind, K2);
  // At most nine segments before the ghost; a flash in front is never the overflow mark.
  BlockSide many = queue_side({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  many.flash = 10;
  many.flash_at = kNow;
  many.cancelled = 10;
  many.cancelled_at = kNow;
  const BlockLayout capped = block_layout(many, kNow, 1000, q);
  ASSERT_EQ(capped.count, 10);
  EXPECT_EQ(capped.segs[0].kind, BlockSegKind::Flash);
  EXPECT_EQ(capped.segs[8].kind, K2);
  EXPECT_EQ(capped.segs[8].block, 8);
  EXPECT_EQ(capped.segs[9].kind, BlockSegKind::Cancel);
  // Fresh growth is taken from the back: 10 + 10 with 15 grown shows one block of 5.
  BlockSide grown = queue_side({10, 10});
  grown.grown = 15;
  grown.grown_at = kNow;
  expect_segments(block_layout(grown, kNow, 200, q), {{0, 11.625f, 1, K0}});
}

TEST(BlockLayout, FlashAndCancelFade) {
  BlockSide s = lots_side(10);
  s.flash = 10;
  s.flash_at = kNow;
  s.cancelled = 20;
  s.cancelled_at = kNow - 350 * kMs;
  const BlockLayout l = block_layout(s, kNow, 200, lots());
  ASSERT_EQ(l.count, 3);
  EXPECT_EQ(l.segs[0].kind, BlockSegKind::Flash);
  EXPECT_FLOAT_EQ(l.segs[0].width, 23.25f);
  EXPECT_FLOAT_EQ(l.segs[0].alpha, 1);
  EXPECT_FLOAT_EQ(l.segs[1].x, 25.25f);
  // The ghost of two lots, half faded: one lot wide, alpha 0.5.
  EXPECT_EQ(l.segs[2].kind, BlockSegKind::Cancel);
  EXPECT_FLOAT_EQ(l.segs[2].width, 23.25f);
  EXPECT_FLOAT_EQ(l.segs[2].alpha, 0.5f);
  EXPECT_EQ(l.segs[2].block, 0);
  // Flash off hides the flash but not the ghost; fully faded shows neither.
  BlockLayoutSettings off = lots();
  off.flash = false;
  EXPECT_EQ(block_layout(s, kNow, 200, off).count, 2);
  EXPECT_EQ(block_layout(s, kNow + 1000 * kMs, 200, lots()).count, 1);
  // Rows narrower than the flash rule allows do not fail.
  EXPECT_LE(block_layout(s, kNow, 1, lots()).count, 10);
  EXPECT_LE(block_layout(s, kNow, NAN, lots()).count, 10);
}

constexpr uint32_t kA = 0xFF0000C8;  // red 200
constexpr uint32_t kB = 0x80101010;  // grey 16, alpha forced to 255 when written

TEST(BlockMix, RoundsClampsAndForcesAlpha) {
  EXPECT_EQ(block_mix(kB, kA, 0), 0xFF101010u);
  EXPECT_EQ(block_mix(kB, kA, NAN), 0xFF101010u);
  EXPECT_EQ(block_mix(kB, kA, 1), 0xFF0000C8u);
  EXPECT_EQ(block_mix(kB, kA, 2), 0xFF0000C8u);
  // 16 + 0.5 * (200 - 16) = 108; 16 + 0.5 * (0 - 16) = 8.
  EXPECT_EQ(block_mix(kB, kA, 0.5), 0xFF08086Cu);
}

TEST(BlockDraw, ColoursPerKind) {
  PanelScene s;
  scene_alloc_quads(s, 12);
  BlockLayout l;
  l.segs[0] = {0, 20, 1, 0, BlockSegKind::Flash};
  l.segs[1] = {22, 20, 1, 1, BlockSegKind::Block};
  l.segs[2] = {44, 20, 1, 2, BlockSegKind::Snapshot};
  l.segs[3] = {66, 20, 0.5f, 0, BlockSegKind::Cancel};
  l.count = 4;
  BlockStyle st{kA, kB, 1, 3, 2, false};
  block_draw(s, 1, Rect{10, 5, 200, 16}, false, l, st);
  // Flash at alpha 1: A lightened 55 % toward white, border C1 (= A) lightened 80 %.
  EXPECT_EQ(s.quads[1].color, 0xFF8C8CE6u);
  EXPECT_EQ(s.quads[1].border_color, 0xFFCCCCF4u);
  // Filled block: C1, border C1 toward white by 18 %: 200 + 0.18 * 55 = 209.9 -> 210; 45.9 -> 46.
  EXPECT_EQ(s.quads[2].color, 0xFF0000C8u);
  EXPECT_EQ(s.quads[2].border_color, 0xFF2E2ED2u);
  // Snapshot: 30 % and 48 % of the way from B to A.
  EXPECT_EQ(s.quads[3].color, block_mix(kB, kA, 0.3));
  EXPECT_EQ(s.quads[3].color, 0xFF0B0B47u);
  EXPECT_EQ(s.quads[3].border_color, 0xFF080868u);
  // Ghost: B filled, border 0.42 * 0.5 of the way to A: 16 + 0.21 * 184 = 54.64 -> 55; 12.64 -> 13.
  EXPECT_EQ(s.quads[4].color, 0xFF101010u);
  EXPECT_EQ(s.quads[4].border_color, 0xFF0D0D37u);
  // Geometry: offset from the row, radius and border limits.
  EXPECT_FLOAT_EQ(s.quads[2].rect[0], 32);
  EXPECT_FLOAT_EQ(s.quads[2].rect[1], 5);
  EXPECT_FLOAT_EQ(s.quads[2].rect[3], 16);
  EXPECT_FLOAT_EQ(s.quads[2].radius, 3);
  EXPECT_FLOAT_EQ(s.quads[2].border_w, 2.5f);
  // Slots 5..10 zero, slot 0 and 11 untouched.
  for (uint32_t i = 5; i <= 10; ++i) EXPECT_FLOAT_EQ(s.quads[i].rect[2], 0) << i;
  EXPECT_EQ(s.quads[0].color, 0u);
  // Intensity 0: blocks are the base colour exactly; outlined: 14 % fill, C1 border.
  st.intensity = 0;
  block_draw(s, 1, Rect{10, 5, 200, 16}, false, l, st);
  EXPECT_EQ(s.quads[2].color, 0xFF101010u);
  st.intensity = 1;
  st.outlined = true;
  block_draw(s, 1, Rect{10, 5, 200, 16}, false, l, st);
  EXPECT_EQ(s.quads[2].color, block_mix(kB, kA, 0.14));
  EXPECT_EQ(s.quads[2].border_color, 0xFF0000C8u);
}

TEST(BlockDraw, MirroredClippedAndOnlyChangedSlotsMarked) {
  PanelScene s;
  scene_alloc_quads(s, 10);
  BlockLayout l = block_layout(lots_side(35), kNow, 200, lots());
  const BlockStyle st{kA, kB, 1, 20, 0.2f, false};
  block_draw(s, 0, Rect{100, 0, 200, 10}, true, l, st);
  EXPECT_FLOAT_EQ(s.quads[0].rect[0], 300 - 23.25f);
  EXPECT_FLOAT_EQ(s.quads[3].rect[0], 300 - 75.75f - 11.625f);
  EXPECT_FLOAT_EQ(s.quads[0].radius, 5);    // half the row height
  EXPECT_FLOAT_EQ(s.quads[0].border_w, 1);  // at least one pixel
  s.quad_dirty.ranges.clear();
  block_draw(s, 0, Rect{100, 0, 200, 10}, true, l, st);
  EXPECT_TRUE(s.quad_dirty.ranges.empty());
  // One lot fewer: the partial moves into slot 2 and slot 3 is zeroed; slots 0 and 1 stay clean.
  l = block_layout(lots_side(25), kNow, 200, lots());
  block_draw(s, 0, Rect{100, 0, 200, 10}, true, l, st);
  EXPECT_EQ(s.quad_dirty.ranges, (std::vector<DirtyRange>{{2, 4}}));
  EXPECT_FLOAT_EQ(s.quads[3].rect[2], 0);
  // A clip band cuts the quads and empties those wholly outside it.
  s.clip = Rect{260, 0, 100, 10};
  block_draw(s, 0, Rect{100, 0, 200, 10}, true, l, st);
  EXPECT_FLOAT_EQ(s.quads[0].rect[0], 300 - 23.25f);
  EXPECT_FLOAT_EQ(s.quads[1].rect[0], 260);
  EXPECT_FLOAT_EQ(s.quads[1].rect[2], 300 - 25.25f - 260);
  EXPECT_FLOAT_EQ(s.quads[2].rect[2], 0);
  EXPECT_EQ(s.quads[2].color, 0u);
  // A layout past the scene's end writes nothing out of range.
  block_draw(s, 5, Rect{100, 0, 200, 10}, false, l, st);
}

TEST(BlockHover, CardsAndHalfGapRule) {
  const BlockLayoutSettings st = lots();
  BlockSide s = lots_side(35);
  s.cancelled = 20;
  s.cancelled_at = kNow - 350 * kMs;
  struct Case {
    float offset;
    std::optional<BlockCardKind> kind;
    uint8_t block;
    int64_t count, size;
  };
  // Segments: lots at 0, 25.25, 50.5 (23.25 wide), partial 75.75..87.375, ghost 89.375..112.625.
  const Case cases[] = {
      {0, BlockCardKind::Lot, 1, 4, 10},     {24.1f, BlockCardKind::Lot, 1, 4, 10},
      {24.3f, BlockCardKind::Lot, 2, 4, 10}, {80, BlockCardKind::Partial, 4, 4, 5},
      {90, BlockCardKind::Cancel, 0, 0, 10}, {-0.9f, BlockCardKind::Lot, 1, 4, 10},
      {-1.1f, std::nullopt, 0, 0, 0},        {113.7f, std::nullopt, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    const auto h = block_hover(s, kNow, 200, st, c.offset, 1);
    ASSERT_EQ(h.has_value(), c.kind.has_value());
    if (!h) continue;
    EXPECT_EQ(h->kind, *c.kind);
    EXPECT_EQ(h->block, c.block);
    EXPECT_EQ(h->count, c.count);
    EXPECT_EQ(h->size, c.size);
    EXPECT_EQ(h->level_size, 35);
    EXPECT_EQ(h->lot, kLot);
    EXPECT_EQ(h->side, 1);
    EXPECT_FALSE(h->age_known);
  }
  // Lots overflow: the level size, count 0.
  const auto over = block_hover(lots_side(120), kNow, 200, st, 190, 0);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->kind, BlockCardKind::Overflow);
  EXPECT_EQ(over->count, 0);
  EXPECT_EQ(over->size, 120);
  // Flash: the faded size rounded.
  BlockSide f = lots_side(0);
  f.flash = 7;
  f.flash_at = kNow - 170 * kMs;
  const auto fl = block_hover(f, kNow, 200, st, 1, 0);
  ASSERT_TRUE(fl);
  EXPECT_EQ(fl->kind, BlockCardKind::Flash);
  EXPECT_EQ(fl->size, 4);  // 3.5 rounds away from zero
}

TEST(BlockHover, RealOrdersPastTheTwelfthAddUpBehindTheOverflowMark) {
  // Fifteen orders (one of size 0) that account for the resting size exactly.
  const std::vector<uint64_t> orders = {5, 0, 7, 3, 9, 4, 6, 2, 8, 1, 10, 11, 12, 13, 14};
  int64_t total = 0;
  for (const uint64_t o : orders) total += static_cast<int64_t>(o);
  BlockSide tracked = queue_side({30, 40});
  tracked.last_size = total;
  BlockSide scratch;
  const BlockSide& own = block_side_true_orders(tracked, orders, scratch);
  ASSERT_EQ(&own, &scratch);
  ASSERT_EQ(own.count, kMaxBlocks);
  EXPECT_EQ(own.overflow, 13 + 14);  // the orders after the twelfth of size >= 1
  EXPECT_EQ(own.blocks[0].size, 5);
  EXPECT_EQ(own.blocks[1].size, 7);
  EXPECT_EQ(own.blocks[0].created, tracked.blocks[0].created);  // keeps the inferred block's age
  EXPECT_EQ(own.blocks[2].created, 0);
  EXPECT_EQ(own.blocks[11].origin, kTrueOrder);

  // The row shows at most nine blocks; the last shown one carries the overflow mark, and its
  // card counts every size queued behind it.
  BlockLayoutSettings st = lots();
  st.queue = true;
  st.flash = false;
  const BlockLayout lay = block_layout(own, kNow, 400, st);
  const BlockSegment* mark = nullptr;
  for (uint8_t i = 0; i < lay.count; ++i)
    if (lay.segs[i].kind == BlockSegKind::Overflow) mark = &lay.segs[i];
  ASSERT_NE(mark, nullptr);
  const auto card = block_hover(own, kNow, 400, st, mark->x + mark->width / 2, 1);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->kind, BlockCardKind::Overflow);
  int64_t in_front = 0, seen = 0;
  for (const uint64_t o : orders)
    if (o >= 1 && seen < mark->block) in_front += static_cast<int64_t>(o), ++seen;
  EXPECT_EQ(card->behind, total - in_front);

  // Orders that do not account for the resting size, or whose sum overflows, leave the inferred queue.
  const std::vector<uint64_t> short_by_one = {5, 7, 3};
  EXPECT_EQ(&block_side_true_orders(tracked, short_by_one, scratch), &tracked);
  const std::vector<uint64_t> huge = {uint64_t{1} << 63, uint64_t{1} << 63};
  EXPECT_EQ(&block_side_true_orders(tracked, huge, scratch), &tracked);
  EXPECT_EQ(&block_side_true_orders(tracked, {}, scratch), &tracked);
}

TEST(BlockHover, QueueCardsCarryAgeAndQueueLength) {
  BlockLayoutSettings st = lots();
  st.queue = true;
  BlockSide s = queue_side({10, 20});
  s.blocks[1].created = 0;  // unknown age
  s.blocks[0].origin = 1;
  auto h = block_hover(s, kNow, 200, st, 1, 2);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->kind, BlockCardKind::Snapshot);
  EXPECT_TRUE(h->age_known);
  EXPECT_EQ(h->age, 100 * kMs);
  EXPECT_EQ(h->count, 2);
  EXPECT_EQ(h->size, 10);
  h = block_hover(s, kNow, 200, st, 30, 2);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->kind, BlockCardKind::Queued);
  EXPECT_EQ(h->block, 2);
  EXPECT_FALSE(h->age_known);
  EXPECT_EQ(h->size, 20);
  // A block created after `now` (clock skew) reports age 0.
  s.blocks[1].created = kNow + 5;
  EXPECT_EQ(block_hover(s, kNow, 200, st, 30, 2)->age, 0);
  // The overflow mark in queue mode reads as its block.
  const BlockSide full = queue_side({10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10});
  h = block_hover(full, kNow, 200, st, 180, 0);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->kind, BlockCardKind::Overflow);
  EXPECT_EQ(h->block, 8);
  EXPECT_EQ(h->count, 11);
  EXPECT_EQ(h->size, 10);
  EXPECT_TRUE(h->age_known);
}

TEST(BlockDraw, FramesAfterWarmUpAllocateNothing) {
  PanelScene s;
  scene_alloc_quads(s, 40);
  BlockSide sides[4] = {lots_side(35), lots_side(120), queue_side({10, 30, 5}), queue_side({1, 2, 3, 4})};
  for (BlockSide& b : sides) {
    b.flash = 10;
    b.flash_at = kNow;
    b.cancelled = 30;
    b.cancelled_at = kNow;
  }
  BlockLayoutSettings st = lots();
  const BlockStyle style{kA, kB, 0.7f, 2, 1, false};
  auto frame = [&](int64_t now) {
    for (uint32_t r = 0; r < 4; ++r) {
      st.queue = r >= 2;
      const BlockLayout l = block_layout(sides[r], now, 180, st);
      block_draw(s, r * kBlockSlots, Rect{0, float(r) * 12, 180, 11}, r % 2 == 1, l, style);
      (void)block_hover(sides[r], now, 180, st, 40, 0);
    }
    s.quad_dirty.ranges.clear();  // as the upload does
  };
  frame(kNow);
  const uint64_t before = g_news.load();
  for (int i = 1; i < 60; ++i) frame(kNow + i * 16 * kMs);
  EXPECT_EQ(g_news.load(), before);
}

}  // namespace
}  // namespace qx::scene
