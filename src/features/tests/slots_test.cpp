#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "features/slots.hpp"

using namespace qx::features;

namespace {

constexpr int64_t kSec = 1'000'000'000;
const int64_t kT0 = 20'000 * 86'400 * kSec + 3600 * kSec;

std::unique_ptr<FeatureFrame> make_frame() {
  FrameInstrument inst;
  inst.tick_units = 1;
  inst.price_exp = 1;
  inst.qty_exp = 1;
  return frame_new(inst, FrameSettings{}, kT0, false, 0, 0, 0);
}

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
  EXPECT_NE(p5, p8);
  EXPECT_EQ(f->pullstacks.size(), 1u);
  EXPECT_EQ(f->pullstacks[0].window_ms, 8u);
  uint32_t big = feature_slot_intern(*f, s, {1, 1, 0, 120'000, 20});
  EXPECT_EQ(s.slots[big].code, 1);
  EXPECT_EQ(feature_slot_intern(*f, s, {9, 0, 0, 0, 0}), feature_slot_intern(*f, s, {9, 3, 3, 3, 3}));
}

TEST(FeatureSlots, ValuesFromWindowsBookAndSession) {
  auto f = make_frame();
  FeatureSlots s;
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
  EXPECT_EQ(feature_slot_value(*f, s, vol), 0.0);
  r.w[2] = 40, r.w[5] = 55;  // bids only
  frame_feed_record(*f, r, out);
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
  EXPECT_EQ(feature_slot_value(*f, s, bigc), 2.0);
  EXPECT_EQ(feature_slot_value(*f, s, bigv), 7.0);
  EXPECT_EQ(feature_slot_value(*f, s, open), 100.0);
  // Exact VWAP: (1000*40 + 1001*10 + 1003*30) / 80 ticks of 0.1.
  EXPECT_DOUBLE_EQ(feature_slot_value(*f, s, vwap), (1000.0 * 40 + 1001.0 * 10 + 1003.0 * 30) / 80.0 / 10.0);
  EXPECT_TRUE(std::isnan(feature_slot_value(*f, s, prev)));

  // Wall: the first level at or above the min inside the distance, from the best outward.
  feature_book_snapshot(f->fbook, {{100, 10, 1}, {99, 60, 1}, {98, 70, 1}, {96, 90, 1}}, {}, kT0);
  EXPECT_EQ(feature_slot_value(*f, s, wall), 9.9);
  feature_book_snapshot(f->fbook, {{100, 10, 1}, {96, 90, 1}}, {}, kT0);
  EXPECT_TRUE(std::isnan(feature_slot_value(*f, s, wall)));

  // 400 features: only the first 384 are written, na with its one pattern.
  std::vector<uint32_t> list(400, 9999);
  list[0] = delta;
  std::vector<uint8_t> ctx(1024 + 8 * 400, 0xAB);
  feature_values_write(*f, s, list.data(), list.size(), list.size(), ctx.data(), ctx.size());
  double v0;
  std::memcpy(&v0, ctx.data() + 1024, 8);
  EXPECT_EQ(v0, 6.0);
  double v1;
  std::memcpy(&v1, ctx.data() + 1032, 8);
  EXPECT_EQ(bits(v1), 0x7FF8000000000000ull);
  EXPECT_EQ(ctx[1024 + 8 * 384], 0xAB);
}
