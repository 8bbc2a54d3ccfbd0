/*
 * Checks feature slots: each request for a value is interned in a FeatureSlots and read later by
 * the id it returned. Interning also sets up the trade windows and trackers on the frame that the
 * slot depends on, and requests share them where they can. Records fed to the frame then update
 * windows, book and session, and feature_slot_value reads the result from there. The last test
 * holds the slots to the same bits as the context sections, which compute VWAP too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "features/ctx.hpp"
#include "features/slots.hpp"

using namespace qx::features;

namespace {

constexpr int64_t kSec = 1'000'000'000;
const int64_t kT0 = 20'000 * 86'400 * kSec + 3600 * kSec;

std::unique_ptr<FeatureFrame> make_frame() {
  FrameInstrument inst;
  // Raw prices and sizes are in tenths: a price of 1000 reads as 100.0 and a size of 40 as 4.0.
  inst.tick_units = 1;
  inst.price_exp = 1;
  inst.qty_exp = 1;
  return frame_new(inst, FrameSettings{}, kT0, false, 0, 0, 0);
}

// Compares doubles by representation, since NaN is unequal to itself and 0.0 equals -0.0 under
// ordinary comparison.
uint64_t bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  return b;
}

}  // namespace

TEST(FeatureSlots, InterningSharesSlotsWindowsAndTrackers) {
  auto f = make_frame();
  FeatureSlots s;
  uint32_t a = feature_slot_intern(*f, s, {0, 0, 0, 10'000, 0});
  uint32_t b = feature_slot_intern(*f, s, {0, 0, 0, 10'000, 0});
  EXPECT_EQ(a, b);
  EXPECT_EQ(f->windows.trade_windows.size(), 1u);
  uint32_t c = feature_slot_intern(*f, s, {0, 1, 0, 10'000, 0});  // another statistic, same window
  EXPECT_NE(a, c);
  EXPECT_EQ(f->windows.trade_windows.size(), 1u);
  uint32_t p5 = feature_slot_intern(*f, s, {4, 0, 1, 5, 0});
  uint32_t p8 = feature_slot_intern(*f, s, {4, 0, 1, 8, 0});
  // The two requests differ only in span. They get separate slots but share one tracker, whose
  // window covers the longer span of 8.
  EXPECT_NE(p5, p8);
  EXPECT_EQ(f->pullstacks.size(), 1u);
  EXPECT_EQ(f->pullstacks[0].window_ms, 8u);
  uint32_t big = feature_slot_intern(*f, s, {1, 1, 0, 120'000, 20});
  EXPECT_EQ(s.slots[big].code, 1);
  // For this kind the other fields make no difference, so all variants collapse into one slot.
  EXPECT_EQ(feature_slot_intern(*f, s, {9, 0, 0, 0, 0}), feature_slot_intern(*f, s, {9, 3, 3, 3, 3}));
}

TEST(FeatureSlots, ValuesFromWindowsBookAndSession) {
  auto f = make_frame();
  FeatureSlots s;
  // All slots are interned before the first record, so their windows exist when the trades arrive.
  const uint32_t delta = feature_slot_intern(*f, s, {0, 0, 0, 1000, 0});
  const uint32_t speed = feature_slot_intern(*f, s, {0, 5, 0, 2000, 0});
  const uint32_t bigc = feature_slot_intern(*f, s, {1, 1, 0, 1000, 30});
  const uint32_t bigv = feature_slot_intern(*f, s, {1, 2, 0, 1000, 30});
  const uint32_t size3 = feature_slot_intern(*f, s, {2, 3, 0, 0, 0});
  const uint32_t bid5 = feature_slot_intern(*f, s, {2, 5, 0, 0, 0});
  const uint32_t imb = feature_slot_intern(*f, s, {3, 1, 0, 0, 0});
  const uint32_t open = feature_slot_intern(*f, s, {7, 0, 0, 0, 0});
  const uint32_t vol = feature_slot_intern(*f, s, {7, 4, 0, 0, 0});
  const uint32_t vwap = feature_slot_intern(*f, s, {7, 6, 0, 0, 0});
  const uint32_t prev = feature_slot_intern(*f, s, {8, 0, 0, 0, 0});
  const uint32_t wall = feature_slot_intern(*f, s, {6, 0, 0, 3, 50});

  std::vector<FrameEvent> out;
  StreamRecord r{};
  r.kind = 2;
  r.time = kT0 + 1;
  frame_feed_record(*f, r, out);  // top of book with nothing on either side
  EXPECT_TRUE(std::isnan(feature_slot_value(*f, s, imb)));
  EXPECT_TRUE(std::isnan(feature_slot_value(*f, s, open)));
  // Before the first trade the volume is a known 0, while the open above has no value yet.
  EXPECT_EQ(feature_slot_value(*f, s, vol), 0.0);
  r.w[2] = 40, r.w[5] = 55;  // bids only
  frame_feed_record(*f, r, out);
  // With 40 bid and nothing offered the imbalance is at its limit of 1; with both sides empty it
  // was NaN.
  EXPECT_EQ(feature_slot_value(*f, s, imb), 1.0);
  EXPECT_EQ(feature_slot_value(*f, s, bid5), 5.5);
  EXPECT_TRUE(std::isnan(feature_slot_value(*f, s, size3)));

  auto trade = [&](int64_t t, int64_t price, int64_t q, uint8_t side) {
    StreamRecord tr{};
    tr.kind = 1;
    tr.time = t;
    tr.w[1] = price;
    tr.w[2] = q;
    tr.side = side;
    tr.flags = 2;
    frame_feed_record(*f, tr, out);
  };
  trade(kT0 + 10, 1000, 40, 1);
  trade(kT0 + 20, 1001, 10, 2);
  trade(kT0 + 30, 1003, 30, 1);
  EXPECT_EQ(feature_slot_value(*f, s, delta), 6.0);  // (40 - 10 + 30) / 10
  EXPECT_EQ(feature_slot_value(*f, s, speed), 1.5);  // 3 prints over 2 s
  // The minimum size of 30 is inclusive: the trades of 40 and 30 count, the one of 10 does not.
  // Their sum gives the 7.0 below.
  EXPECT_EQ(feature_slot_value(*f, s, bigc), 2.0);
  EXPECT_EQ(feature_slot_value(*f, s, bigv), 7.0);
  EXPECT_EQ(feature_slot_value(*f, s, open), 100.0);
  // Exact VWAP: (1000*40 + 1001*10 + 1003*30) / 80 ticks of 0.1.
  EXPECT_DOUBLE_EQ(feature_slot_value(*f, s, vwap), (1000.0 * 40 + 1001.0 * 10 + 1003.0 * 30) / 80.0 / 10.0);
  EXPECT_TRUE(std::isnan(feature_slot_value(*f, s, prev)));

  // Wall: the first level at or above the min inside the distance, from the best outward.
  feature_book_snapshot(f->fbook, {{100, 10, 1}, {99, 60, 1}, {98, 70, 1}, {96, 90, 1}}, {}, kT0);
  // The level at 100 holds only 10. The 60 at 99 is the first to reach 50, and the larger 70 at 98
  // does not displace it.
  EXPECT_EQ(feature_slot_value(*f, s, wall), 9.9);
  feature_book_snapshot(f->fbook, {{100, 10, 1}, {96, 90, 1}}, {}, kT0);
  // The only level large enough lies four ticks from the best, outside the distance of 3.
  EXPECT_TRUE(std::isnan(feature_slot_value(*f, s, wall)));

  // 400 features: only the first 384 are written, na with its one pattern.
  std::vector<uint32_t> list(400, 9999);
  list[0] = delta;
  // The filler byte makes any write past the last allowed value visible.
  std::vector<uint8_t> ctx(1024 + 8 * 400, 0xAB);
  feature_values_write(*f, s, list.data(), list.size(), list.size(), ctx.data(), ctx.size());
  double v0;
  std::memcpy(&v0, ctx.data() + 1024, 8);
  EXPECT_EQ(v0, 6.0);
  double v1;
  std::memcpy(&v1, ctx.data() + 1032, 8);
  // Id 9999 matches no slot and is written as NaN. The exact bits are checked because NaN has many
  // representations.
  EXPECT_EQ(bits(v1), 0x7FF8000000000000ull);
  EXPECT_EQ(ctx[1024 + 8 * 384], 0xAB);
}

TEST(FeatureSlots, PulledAndStackedNearTheBest) {
  auto f = make_frame();
  FeatureSlots s;
  const uint32_t bid_pulled = feature_slot_intern(*f, s, {4, 0, 2, 10'000, 0});
  const uint32_t bid_stacked = feature_slot_intern(*f, s, {5, 0, 2, 10'000, 0});
  const uint32_t ask_pulled = feature_slot_intern(*f, s, {4, 1, 0, 10'000, 0});  // levels 0 reads as 1
  EXPECT_TRUE(std::isnan(feature_slot_value(*f, s, bid_pulled))) << "no best bid yet";

  std::vector<FrameEvent> out;
  int64_t t = kT0;
  // A book change carries the new and old size of the level plus the part of the change explained
  // by trades. Each record repeats the same best prices, so the levels are counted from a fixed
  // best.
  auto level = [&](uint8_t side, int64_t price, int64_t new_size, int64_t old_size, int64_t traded) {
    StreamRecord r{};
    r.kind = 3, r.time = ++t, r.side = side;
    r.w[1] = price, r.w[2] = new_size, r.w[3] = old_size, r.w[4] = traded;
    r.w[6] = 100, r.w[7] = 102;  // best bid and ask after the change
    frame_feed_record(*f, r, out);
  };
  level(0, 100, 50, 0, 0);
  level(0, 99, 30, 0, 0);
  level(0, 98, 70, 0, 0);  // three ticks below the best: outside two levels
  // Falls from 50 to 20 with nothing traded, so 30 is pulled and reads as 3.0.
  level(0, 100, 20, 50, 0);
  level(0, 99, 25, 30, 5);  // the traded size explains the drop: nothing pulled
  level(1, 102, 40, 0, 0);
  level(1, 102, 10, 40, 0);
  level(1, 103, 0, 40, 0);                                 // second ask level: outside one level
  EXPECT_EQ(feature_slot_value(*f, s, bid_stacked), 8.0);  // (50 + 30) / 10
  EXPECT_EQ(feature_slot_value(*f, s, bid_pulled), 3.0);
  // Only the drop from 40 to 10 at the best ask counts.
  EXPECT_EQ(feature_slot_value(*f, s, ask_pulled), 3.0);

  // A minute later the changes have left the 10 s window.
  StreamRecord tick{};
  // This record carries nothing but a time, which is enough to move the window forward.
  tick.kind = 5, tick.time = t + 60 * kSec;
  frame_feed_record(*f, tick, out);
  // An empty window reads 0, not NaN, because the best bid is still known.
  EXPECT_EQ(feature_slot_value(*f, s, bid_stacked), 0.0);
  EXPECT_EQ(feature_slot_value(*f, s, bid_pulled), 0.0);
}

TEST(FeatureSlots, PreviousSessionValues) {
  auto f = make_frame();
  FeatureSlots s;
  std::vector<uint32_t> prev;
  for (uint8_t sel = 0; sel <= 11; ++sel) prev.push_back(feature_slot_intern(*f, s, {8, sel, 0, 0, 0}));
  std::vector<FrameEvent> out;
  // Starts a session of one hour and closes the one before it, without needing a trade.
  auto mark = [&](int64_t day, int64_t start) {
    StreamRecord r{};
    r.kind = 6, r.time = start, r.w[1] = day, r.w[3] = start, r.w[4] = start + 3600 * kSec;
    frame_feed_record(*f, r, out);
  };
  auto trade = [&](int64_t time, int64_t price, int64_t q, uint8_t side) {
    StreamRecord r{};
    r.kind = 1, r.time = time, r.w[1] = price, r.w[2] = q, r.side = side, r.flags = 2;
    frame_feed_record(*f, r, out);
  };
  mark(1, kT0);
  trade(kT0 + 1, 1000, 40, 1);
  trade(kT0 + 2, 1003, 10, 2);
  trade(kT0 + 3, 1001, 30, 1);
  EXPECT_TRUE(std::isnan(feature_slot_value(*f, s, prev[0]))) << "no previous session yet";
  mark(2, kT0 + 86'400 * kSec);
  // Delta is (40 - 10 + 30) / 10 = 6. The value area grows from 1000 by two rows at once, taking
  // 1001 and the untraded 1002, so its high is 100.2 although nothing traded there.
  const double want[12] = {
      100.0, 100.3, 100.0, 100.1, 8.0,  6.0, (1000.0 * 40 + 1003.0 * 10 + 1001.0 * 30) / 80.0 / 10.0,
      100.0, 100.2, 100.0, 100.0, 100.0};  // selectors past 9 give the open
  for (uint8_t sel = 0; sel <= 11; ++sel) EXPECT_DOUBLE_EQ(feature_slot_value(*f, s, prev[sel]), want[sel]) << +sel;
  // A session without trades leaves nothing to read.
  mark(3, kT0 + 2 * 86'400 * kSec);
  // The empty session replaces the earlier one, so the values of the first session are not carried
  // forward.
  EXPECT_TRUE(std::isnan(feature_slot_value(*f, s, prev[0])));
}

TEST(FeatureSlots, VwapEqualsTheContextFrameBitForBit) {
  FrameInstrument inst;
  // One tick is 25 units with two decimals, so a tick is worth 0.25.
  inst.tick_units = 25;
  inst.price_exp = 2;
  auto f = frame_new(inst, FrameSettings{}, kT0, false, 0, 0, 0);
  frame_add_series(*f, {1, 1000, 0});
  FeatureSlots s;
  const uint32_t vwap = feature_slot_intern(*f, s, {7, 6, 0, 0, 0});
  const uint32_t prev_vwap = feature_slot_intern(*f, s, {8, 6, 0, 0, 0});
  std::vector<FrameEvent> out;
  auto trade = [&](int64_t t, int64_t price, int64_t q) {
    StreamRecord r{};
    r.kind = 1, r.time = t, r.w[1] = price, r.w[2] = q, r.side = 1, r.flags = 2;
    frame_feed_record(*f, r, out);
  };
  // Prices whose quotient and remainder round differently when scaled before the division.
  trade(kT0 + 1, 4900, 19);
  trade(kT0 + 2, 4794, 2);
  trade(kT0 + 3, 2704, 36);
  CtxFrame ctx;
  ctx_clear(ctx);
  ctx_compute_sections(*f, 0, 0, kSecSession, false, ctx);
  EXPECT_EQ(bits(feature_slot_value(*f, s, vwap)), bits(ctx.slot[ctx_slot(416)]));
  // The raw sum is 200,032 over 57 units, or 3509 and a third ticks, times 0.25.
  EXPECT_EQ(feature_slot_value(*f, s, vwap), 877.3333333333335);
  trade(kT0 + 86'400 * kSec, 4000, 1);  // the next session
  // Cleared again so that no value of the first computation can satisfy the comparison below.
  ctx_clear(ctx);
  ctx_compute_sections(*f, 0, 0, kSecPrev, false, ctx);
  // No session record was fed here: the trade one day later is what turned the first session into
  // the previous one.
  EXPECT_EQ(bits(feature_slot_value(*f, s, prev_vwap)), bits(ctx.slot[ctx_slot(536)]));
}
