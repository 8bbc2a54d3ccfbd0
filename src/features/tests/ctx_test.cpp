#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "features/ctx.hpp"
#include "features/tests/expect_summary.hpp"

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
  qx::flow::TapeRow row{};
  row.time = row.ts_exch = row.ts_recv = kT0 + 1;
  row.price = 100;
  row.qty = 2;
  row.trade_id = 1;
  row.group = 1;
  row.side = 1;
  frame_feed_recorded_trade(*f, row);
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

namespace {

void expect_same_column(const qx::bars::FootprintOutput& a, const qx::bars::FootprintOutput& b,
                        const std::string& where) {
  ASSERT_EQ(a.columns.size(), b.columns.size()) << where;
  ASSERT_EQ(a.rows.size(), b.rows.size()) << where;
  ASSERT_EQ(a.runs.size(), b.runs.size()) << where;
  auto same = [](const auto& x, const auto& y) {
    return x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(x[0])) == 0;
  };
  EXPECT_TRUE(same(a.columns, b.columns)) << where;
  EXPECT_TRUE(same(a.rows, b.rows)) << where;
  EXPECT_TRUE(same(a.runs, b.runs)) << where;
}

// Live trades that now and then print far from the bar (beyond the dense
// window's reach), so that some bars keep overflow cells.
struct TradeStream {
  std::mt19937_64 rng;
  int64_t t = kT0, p = 5000;
  int n = 0;
  explicit TradeStream(uint64_t seed) : rng(seed) {}
  void next(FeatureFrame& f, std::vector<FrameEvent>& out) {
    t += 1'000'000;
    p += static_cast<int64_t>(rng() % 7) - 3;
    int64_t at = p;
    if (rng() % 53 == 0) at = p + (rng() % 2 ? 1 : -1) * (3'000'000 + static_cast<int64_t>(rng() % 5));
    StreamRecord r{};
    r.kind = 1, r.time = t, r.w[1] = at, r.w[2] = 1 + static_cast<int64_t>(rng() % 30);
    r.side = static_cast<uint8_t>(1 + rng() % 2), r.i2 = n++, r.flags = 2;
    frame_feed_record(f, r, out);
  }
};

}  // namespace

// A bar's summary is marked straight over its dense cells when a row is one
// price and nothing lies outside the window, else taken from its column; both
// routes must give what a freshly built column gives, on every kind of bar.
TEST(CtxFrame, SummaryRoutesEqualAFreshColumn) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    FrameSettings st;
    st.section_mask = 0;
    st.ticks_per_row = seed <= 3 ? 1 : seed - 2;  // 1, 1, 1, 2, 3, 4
    st.footprint = qx::bars::FootprintSettings{static_cast<int64_t>(seed % 3) * 5, 100 + 100 * (seed % 4),
                                               static_cast<uint8_t>(seed % 4), 70};
    auto f = frame_new(FrameInstrument{}, st, kT0, false, 0, 0, 0);
    frame_add_series(*f, {1, 40, 0});
    FrameSeries& s = f->series[0];
    TradeStream ts(seed);
    std::vector<FrameEvent> out;
    uint64_t overflow_bars = 0, dense_bars = 0;
    auto check = [&](uint64_t b, int step) {
      const std::string where =
          "seed " + std::to_string(seed) + " step " + std::to_string(step) + " bar " + std::to_string(b);
      const FootprintSummary want = footprint_summary_of_column(s.series, b, s.footprint, s.ticks_per_row);
      expect_same_summary(footprint_summary_for_bar(*f, s, b), want, where);
      if (qx::bars::footprint_bar_cells(s.series, b).overflow_count > 0) {
        ++overflow_bars;
      } else {
        ++dense_bars;
        // The dense route on its own, also where the router would take the column.
        if (s.ticks_per_row == 1)
          expect_same_summary(footprint_summary_of_dense(s.series, b, s.footprint, f->fp_scratch, f->fp_column), want,
                              where);
      }
    };
    for (int n = 0; n < 1500; ++n) {
      ts.next(*f, out);
      const uint64_t bars = s.series.bars.size();
      if (n % 5 == 0) {
        check(bars - 1, n);  // the forming bar, between its trades
        check(ts.rng() % bars, n);
      }
    }
    for (uint64_t b = 0; b < s.series.bars.size(); ++b) check(b, -1);
    EXPECT_GT(overflow_bars, 10u) << seed;
    EXPECT_GT(dense_bars, 10u) << seed;
  }
}

// The series' column cache hands out the bar's current column, keeps a lent
// column intact while a re-entrant read asks for another bar, and starts again
// after a reset.
TEST(CtxFrame, ColumnCacheFollowsTheBarAndSurvivesReentry) {
  FrameSettings st;
  st.ticks_per_row = 2;
  auto f = frame_new(FrameInstrument{}, st, kT0, false, 0, 0, 0);
  frame_add_series(*f, {1, 40, 0});
  FrameSeries& s = f->series[0];
  TradeStream ts(11);
  std::vector<FrameEvent> out;
  auto fresh = [&](uint64_t b) {
    qx::bars::FootprintScratch sc;
    qx::bars::FootprintOutput o;
    qx::bars::footprint_column_for_bar(s.series, b, s.footprint, s.ticks_per_row, sc, o);
    return o;
  };
  for (int n = 0; n < 400; ++n) {
    ts.next(*f, out);
    const uint64_t last = s.series.bars.size() - 1;
    {
      const FootprintColumnLoan a = footprint_summary_cached(s, last);
      ASSERT_TRUE(a.present());
      expect_same_column(a.output(), fresh(last), "forming " + std::to_string(n));
      if (last > 0) {
        const uint64_t other = ts.rng() % last;
        const FootprintColumnLoan b = footprint_summary_cached(s, other);  // re-entrant: built apart
        expect_same_column(b.output(), fresh(other), "other " + std::to_string(n));
        const FootprintColumnLoan c = footprint_summary_cached(s, last);  // the same bar state: shared
        EXPECT_EQ(&c.output(), &a.output());
        expect_same_column(a.output(), fresh(last), "kept " + std::to_string(n));
      }
    }
    EXPECT_EQ(s.column_cache.borrows, 0u);
  }
  EXPECT_FALSE(footprint_summary_cached(s, s.series.bars.size()).present());
  ASSERT_TRUE(s.column_cache.valid);
  frame_reset(*f);
  EXPECT_FALSE(s.column_cache.valid);
  EXPECT_FALSE(s.summary_cache.valid);
}

// The nearest naked POCs above and below the close, read by bisection, equal a
// plain scan of the series' list for every bar, wide ranges and rows of 1 or 3 ticks.
TEST(CtxFrame, NakedPocsEqualAScanOfTheList) {
  for (uint32_t rows : {1u, 3u}) {
    FrameSettings st;
    st.ticks_per_row = rows;
    auto f = frame_new(FrameInstrument{}, st, kT0, false, 0, 0, 0);
    frame_add_series(*f, {1, 7, 0});
    frame_add_series(*f, {0, 30, 0});
    std::mt19937_64 rng(rows);
    std::vector<FrameEvent> out;
    int64_t t = kT0, p = 5000;
    int found = 0;
    for (int n = 0; n < 4000; ++n) {
      t += static_cast<int64_t>(rng() % 400'000'000);
      p += static_cast<int64_t>(rng() % 9) - 4;
      StreamRecord r{};
      r.kind = 1, r.time = t, r.w[1] = p, r.w[2] = 1 + static_cast<int64_t>(rng() % 9);
      r.side = static_cast<uint8_t>(1 + rng() % 2), r.i2 = n, r.flags = 3;
      frame_feed_record(*f, r, out);
      if (n % 97 != 0) continue;
      for (uint16_t si = 0; si < f->series.size(); ++si) {
        const FrameSeries& s = f->series[si];
        for (uint64_t b = 0; b < s.series.bars.size(); ++b) {
          const qx::bars::Bar& bar = s.series.bars[b];
          int64_t lo = bar.low;
          if (rows > 1) lo = (lo >= 0 ? lo / rows : -((-lo + rows - 1) / rows)) * rows;
          bool above = false, below = false;
          int64_t pa = 0, pb = 0;
          for (size_t i = 0; i < s.naked.pocs.size(); ++i) {
            const auto& e = s.naked.pocs[i];
            if (e.bar >= b || (e.price >= lo && e.price <= bar.high)) continue;
            if (e.price > bar.close && (!above || e.price < pa)) above = true, pa = e.price;
            if (e.price < bar.close && (!below || e.price > pb)) below = true, pb = e.price;
          }
          CtxFrame c;
          ctx_clear(c);
          ctx_compute_sections(*f, si, static_cast<int64_t>(b), kSecFootprint, true, c);
          const double a = c.slot[ctx_slot(344)], d = c.slot[ctx_slot(352)];
          ASSERT_EQ(std::isnan(a), !above) << si << " " << b;
          ASSERT_EQ(std::isnan(d), !below) << si << " " << b;
          if (above) {
            ASSERT_EQ(a, static_cast<double>(pa));
          }
          if (below) {
            ASSERT_EQ(d, static_cast<double>(pb));
          }
          found += above + below;
        }
      }
    }
    EXPECT_GT(found, 200);
  }
}

// `now` is the frame's clock in ms; a reset leaves the frame with no clock, and
// a script called then reads na rather than a time 290,000 years before 1970.
TEST(CtxFrame, NowFollowsTheClockAndIsNaWithoutOne) {
  auto f = frame_new(FrameInstrument{}, FrameSettings{}, kT0, false, 0, 0, 0);
  frame_add_series(*f, {1, 3, 0});
  std::vector<FrameEvent> out;
  StreamRecord r{};
  r.kind = 1, r.time = kT0 + 1'999'999, r.w[1] = 100, r.w[2] = 2, r.side = 1, r.flags = 3;
  frame_feed_record(*f, r, out);
  CtxFrame c;
  ctx_write_frame(*f, 0, 0, kSecBasics, c);
  EXPECT_EQ(c.slot[ctx_slot(40)], static_cast<double>((kT0 + 1'999'999) / 1'000'000));
  EXPECT_EQ(c.slot[ctx_slot(24)], static_cast<double>((kT0 + 1'999'999) / 1'000'000));
  StreamRecord reset{};
  reset.kind = 7, reset.time = kT0 + 3'000'000, reset.status = 11;
  frame_feed_record(*f, reset, out);
  ASSERT_EQ(f->clock, INT64_MIN);
  ctx_write_frame(*f, 0, 0, kSecBasics, c);
  EXPECT_TRUE(std::isnan(c.slot[ctx_slot(40)]));
}
