#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "features/ctx.hpp"

using namespace qx::features;

namespace {

constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kDay = 86'400 * kSec;
const int64_t kT0 = 20'000 * kDay + 3600 * kSec;

// The naked-POC slots may move after a close (later trades trade through earlier POCs).
bool same_bits(const CtxFrame& a, const CtxFrame& b, size_t& at, bool skip_naked = false) {
  for (size_t i = 0; i < kCtxSlots; ++i)
    if (!(skip_naked && (i == ctx_slot(344) || i == ctx_slot(352))) && std::memcmp(&a.slot[i], &b.slot[i], 8) != 0) {
      at = kCtxFirstByte + 8 * i;
      return false;
    }
  return true;
}

}  // namespace

TEST(CtxFrame, StoredSectionsEqualLiveComputationOfClosedBars) {
  FrameInstrument inst;
  inst.tick_units = 25;
  inst.price_exp = 2;
  inst.qty_exp = 1;
  std::memcpy(inst.symbol, "ESZ6", 4);
  inst.symbol_len = 4;
  FrameSettings st;
  st.section_mask = 0x3F;
  st.big_trade_size = 15;
  st.ticks_per_row = 2;
  auto f = frame_new(inst, st, kT0, false, 0, 0, 0);
  frame_add_series(*f, {1, 25, 0});  // 25-trade bars
  frame_add_series(*f, {0, 60, 0});  // one-minute bars
  f->settings.ticks_per_row = 1;
  frame_add_series(*f, {4, 6, 0});  // 6-tick range bars, one tick per row
  std::mt19937_64 rng(11);
  std::vector<FrameEvent> out;
  int64_t t = kT0, p = 4000;
  int closes = 0;
  for (int n = 0; n < 3000; ++n) {
    t += static_cast<int64_t>(rng() % 2'000'000'000);
    if (n == 1500) t += kDay;  // a session change with closes of every series
    p += static_cast<int64_t>(rng() % 5) - 2;
    StreamRecord r{};
    if (rng() % 10 == 0) {
      r.kind = 2, r.time = t, r.w[1] = p - 1, r.w[2] = 5, r.w[3] = p + 1, r.w[4] = 7;
    } else {
      r.kind = 1, r.time = t, r.w[1] = p, r.w[2] = 1 + static_cast<int64_t>(rng() % 20);
      r.side = static_cast<uint8_t>(1 + rng() % 2), r.i2 = static_cast<int32_t>(n / 3), r.flags = 2 | (n % 5 == 0);
    }
    frame_feed_record(*f, r, out);
    bool session_change = false;
    for (const FrameEvent& e : out) session_change |= e.kind == kEvSessionEnded || e.kind == kEvSessionStarted;
    for (const FrameEvent& e : out) {
      if (e.kind != kEvBarClosed) continue;
      ++closes;
      // Tick bars close after their trade is applied, so every section matches the
      // state after the update; time and range bars close before it, so only the
      // sections of the bar itself do.
      const uint8_t mask = e.bar.series == 0 && !session_change ? 0x3F : (kSecBar | kSecFootprint);
      CtxFrame stored, live;
      ctx_write_frame(*f, e.bar.series, e.bar.bar, mask, stored);
      ctx_clear(live);
      ctx_compute_sections(*f, e.bar.series, e.bar.bar, mask, true, live);
      size_t at = 0;
      ASSERT_TRUE(same_bits(stored, live, at, mask != 0x3F))
          << "series " << e.bar.series << " bar " << e.bar.bar << " ctx " << at;
      ASSERT_NE(f->series[e.bar.series].stored[static_cast<size_t>(e.bar.bar)].offset, 0xFFFFFFFFu);
    }
  }
  EXPECT_GT(closes, 100);
  // Later, the bar and footprint sections of every closed bar still read as computed live.
  for (uint16_t si = 0; si < f->series.size(); ++si)
    for (uint64_t b = 0; b < f->series[si].closed_up_to; ++b) {
      CtxFrame stored, live;
      ctx_write_frame(*f, si, static_cast<int64_t>(b), kSecBar | kSecFootprint, stored);
      ctx_clear(live);
      ctx_compute_sections(*f, si, static_cast<int64_t>(b), kSecBar | kSecFootprint, true, live);
      size_t at = 0;
      ASSERT_TRUE(same_bits(stored, live, at, true)) << si << " " << b << " ctx " << at;
    }
  // Instrument section and na pattern.
  CtxFrame c;
  ctx_write_frame(*f, 0, -1, kSecInstrument | kSecBook, c);
  EXPECT_EQ(c.slot[ctx_slot(832)], 0.25);
  EXPECT_EQ(std::memcmp(&c.slot[ctx_slot(896)], "ESZ6\0\0\0", 7), 0);
  uint64_t bits;
  std::memcpy(&bits, &c.slot[ctx_slot(880)], 8);
  EXPECT_EQ(bits, 0x7FF8000000000000ull);
}

TEST(CtxFrame, WarmUpAndMissingBars) {
  auto f = frame_new(FrameInstrument{}, FrameSettings{}, kT0, false, 0, 0, 0);
  frame_add_series(*f, {1, 3, 0});
  frame_feed_recorded_trade(*f, kT0 + 1, 100, 2, 1, 1, 1);
  CtxFrame c;
  ctx_write_frame(*f, 0, 0, kSecBook | kSecFootprint | kSecBar | kSecSession, c);
  EXPECT_TRUE(std::isnan(c.slot[ctx_slot(576)]));  // no top of book in warm-up
  EXPECT_EQ(c.slot[ctx_slot(624)], 0.0);           // book.ok
  EXPECT_EQ(c.slot[ctx_slot(160)], 2.0);
  EXPECT_EQ(c.slot[ctx_slot(272)], 100.0);
  EXPECT_EQ(c.slot[ctx_slot(368)], 100.0);
  ctx_write_frame(*f, 0, 9, kSecFootprint | kSecBar, c);  // no such bar
  EXPECT_TRUE(std::isnan(c.slot[ctx_slot(272)]));
  EXPECT_EQ(c.slot[ctx_slot(288)], 0.0);
  EXPECT_TRUE(std::isnan(c.slot[ctx_slot(128)]));
  EXPECT_EQ(c.slot[ctx_slot(160)], 0.0);
}

// Bars read without stored sections reuse their last footprint summary until
// the bar's trade count or volume moves; every read must equal a fresh column.
TEST(CtxFrame, FootprintSummaryCacheFollowsTheBar) {
  FrameInstrument inst;
  FrameSettings st;
  st.section_mask = 0;  // nothing stored: closed bars are computed on each read
  st.ticks_per_row = 3;
  auto f = frame_new(inst, st, kT0, false, 0, 0, 0);
  frame_add_series(*f, {1, 40, 0});  // 40-trade bars
  std::mt19937_64 rng(3);
  std::vector<FrameEvent> out;
  int64_t t = kT0, p = 5000;
  auto expect_fresh = [&](int64_t bar) {
    const FrameSeries& s = f->series[0];
    const FootprintSummary want =
        footprint_summary_of_column(s.series, static_cast<uint64_t>(bar), s.footprint, s.ticks_per_row);
    CtxFrame got;
    ctx_clear(got);
    ctx_compute_sections(*f, 0, bar, kSecFootprint, true, got);
    EXPECT_EQ(got.slot[ctx_slot(288)], static_cast<double>(want.imbalances_buy)) << bar;
    EXPECT_EQ(got.slot[ctx_slot(296)], static_cast<double>(want.imbalances_sell)) << bar;
    EXPECT_EQ(got.slot[ctx_slot(304)], static_cast<double>(want.runs_buy)) << bar;
    EXPECT_EQ(got.slot[ctx_slot(312)], static_cast<double>(want.runs_sell)) << bar;
    if (want.has_poc) {
      EXPECT_EQ(got.slot[ctx_slot(272)], frame_price_value(*f, want.poc_price)) << bar;
      EXPECT_EQ(got.slot[ctx_slot(280)], static_cast<double>(want.poc_volume)) << bar;
    }
  };
  for (int n = 0; n < 1200; ++n) {
    t += 1'000'000;
    p += static_cast<int64_t>(rng() % 7) - 3;
    StreamRecord r{};
    r.kind = 1, r.time = t, r.w[1] = p, r.w[2] = 1 + static_cast<int64_t>(rng() % 30);
    r.side = static_cast<uint8_t>(1 + rng() % 2), r.i2 = n, r.flags = 2;
    frame_feed_record(*f, r, out);
    const int64_t bars = static_cast<int64_t>(f->series[0].series.bars.size());
    if (n % 7 == 0) {
      // The same closed bar twice (the second from the cache), then another one.
      const int64_t b = static_cast<int64_t>(rng() % static_cast<uint64_t>(bars));
      expect_fresh(b);
      expect_fresh(b);
      expect_fresh(bars - 1);
      expect_fresh(bars - 1);
    }
  }
  EXPECT_GT(f->series[0].series.bars.size(), 20u);
}
