// The lower panes: the series built from the bars, the pane kinds and headers
// handed to the candle scene, and the every-trade candles of the cumulative
// delta pane against a brute-force bucketing written here.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "sdk/docs/chart_sections.hpp"
#include "sdk/panels/chart/lower_panes.hpp"

namespace qx::sdk {
namespace {

// Builds small sets of bars and trades, runs lower_panes_build and checks both places it writes
// to: the line series in LowerPanes, and the headers, candle panes and trade candles in
// CandleChartState. Both objects are reused across calls within a test, so several checks are
// about what a later build keeps, replaces or clears. The last test works out the trade candles
// independently with plain loops and compares them one by one. Bar indices are shifted by kBias,
// so a series keyed by position instead of index would show.
constexpr int64_t kBias = int64_t{1} << 40;
constexpr int64_t kMinute = 60'000'000'000;

// Looks the pane up by name, so the tests do not depend on the table's order. An unknown name
// records a failure and yields 0, the first pane, and the test runs on.
uint8_t pane_id(std::string_view name) {
  for (uint8_t i = 0; i < std::size(kPaneNames); ++i)
    if (kPaneNames[i] == name) return i;
  ADD_FAILURE() << name;
  return 0;
}

// A flat bar at price 100, one minute long. The end is inclusive: bar 1 runs from 60'000'000'000
// to 119'999'999'999 and bar 2 opens on the next nanosecond.
scene::CandleBar cbar(int64_t i, int64_t volume, int64_t delta, int64_t cum = 0) {
  scene::CandleBar b;
  b.index = static_cast<uint64_t>(kBias + i);
  b.open_ns = i * kMinute;
  b.end_ns = (i + 1) * kMinute - 1;
  b.open = b.high = b.low = b.close = 100;
  b.volume = volume;
  b.delta = delta;
  b.cum_delta = cum;
  return b;
}

scene::ChartStyle style() {
  return scene::chart_style_from_theme(scene::builtin_themes()[0], false);
}

// The input only views the bars and panes, so the caller's vectors must outlive it; a test can
// also edit a bar in place and the next build sees the change.
LowerPanesInput input(std::span<const scene::CandleBar> bars, std::span<const uint8_t> panes) {
  LowerPanesInput in;
  in.bars_view = true;
  in.bars = bars;
  in.panes = panes;
  return in;
}

// Points into lp.pane_series, so look the series up again after each build instead of keeping the
// pointer.
const LineSeries* find(const LowerPanes& lp, uint32_t id) {
  for (const LineSeries& s : lp.pane_series)
    if (s.series_id == id) return &s;
  return nullptr;
}

// A missing series reads as empty, so a failed lookup shows as a mismatch and not as a crash.
std::vector<double> vals(const LineSeries* s) {
  std::vector<double> v;
  if (s)
    for (const LinePoint& p : s->points) v.push_back(p.value);
  return v;
}

TEST(LowerPanes, SeriesHeadersAndPaneKinds) {
  // The lowest integer marks a bar whose delta is unknown; bar 3 uses it and must still get a
  // volume point.
  constexpr int64_t kNone = std::numeric_limits<int64_t>::min();
  std::vector<scene::CandleBar> bars{cbar(1, 7, -3, 10), cbar(2, 4, 0, 10), cbar(3, 5, kNone)};
  std::vector<uint8_t> panes{pane_id("volume"), pane_id("cvd_trades"), pane_id("buy_sell"), pane_id("delta_hist"),
                             pane_id("cvd_line")};
  std::vector<scene::PaneTitle> ind{{1, "RSI 14  MACD 12,26,9"}};
  LowerPanesInput in = input(bars, panes);
  in.indicator_titles = ind;
  LowerPanes lp;
  scene::CandleChartState st;
  const scene::ChartStyle sty = style();
  lower_panes_build(lp, in, sty, st);

  ASSERT_EQ(st.pane_titles.size(), 6u);
  // Headers come in a fixed order, not the order asked for: cvd_trades was requested second but is
  // listed after panes 50 to 53, with the indicator header last.
  const std::vector<std::pair<int, std::string>> want{{50, "Volume"},
                                                      {51, "Buy / sell volume"},
                                                      {52, "Delta histogram"},
                                                      {53, "Cumulative delta"},
                                                      {102, "Cumulative delta (every trade)"},
                                                      {1, "RSI 14  MACD 12,26,9"}};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(st.pane_titles[i].kind, want[i].first);
    EXPECT_EQ(st.pane_titles[i].text, want[i].second);
  }
  // Only the every-trade pane is drawn as candles; the other four get line series instead and must
  // not appear here.
  EXPECT_EQ(st.sub_panes, (std::vector<uint8_t>{102}));

  EXPECT_EQ(vals(find(lp, 1000)), (std::vector<double>{7, 4, 5})) << "volume of every bar";
  EXPECT_EQ(vals(find(lp, 1010)), (std::vector<double>{2, 2})) << "(7 - 3) / 2, (4 + 0) / 2";
  // The sell side is drawn below zero: -(7 + 3) / 2 = -5 and -(4 - 0) / 2 = -2. Bar 3 has no
  // point, as its delta is unknown.
  EXPECT_EQ(vals(find(lp, 1011)), (std::vector<double>{-5, -2}));
  EXPECT_EQ(vals(find(lp, 1020)), (std::vector<double>{0})) << "a zero delta is a rising bar";
  EXPECT_EQ(vals(find(lp, 1021)), (std::vector<double>{-3}));
  EXPECT_EQ(vals(find(lp, 1030)), (std::vector<double>{10, 10})) << "unknown delta: no point";
  EXPECT_EQ(find(lp, 1000)->points[0].x, kBias + 1) << "keyed by the bar's index";
  EXPECT_EQ(find(lp, 1000)->bar_style, 1);
  EXPECT_EQ(find(lp, 1030)->bar_style, 0);
  EXPECT_EQ(find(lp, 1030)->color, sty.series_colors[1]);
  EXPECT_EQ(find(lp, 1010)->pane, 51);

  // Halves are exact: an odd sum rounds toward zero, extremes do not overflow.
  std::vector<scene::CandleBar> big{cbar(1, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max()),
                                    cbar(2, 3, -6)};
  std::vector<uint8_t> bs{pane_id("buy_sell")};
  in.bars = big;
  in.panes = bs;
  lower_panes_build(lp, in, sty, st);
  // With volume and delta both at the maximum, their sum does not fit in 64 bits, yet half of it
  // is the maximum again. For volume 3 and delta -6, buy is -3 / 2, giving -1, and sell is -(9 /
  // 2), giving -4.
  EXPECT_EQ(vals(find(lp, 1010)), (std::vector<double>{9223372036854775807.0, -1}));
  EXPECT_EQ(vals(find(lp, 1011)), (std::vector<double>{0, -4}));
  EXPECT_TRUE(st.sub_panes.empty());
  EXPECT_EQ(st.pane_titles.size(), 2u);

  // No panes: the series go, the indicator headers stay, the candle pane list empties;
  // the same holds after an earlier frame without panes had set the same indicator headers.
  in.panes = {};
  lower_panes_build(lp, in, sty, st);
  std::vector<uint8_t> accept{pane_id("acceptance"), pane_id("delta_candles")};
  in.panes = accept;
  lower_panes_build(lp, in, sty, st);
  // Candle panes follow the order of the request: acceptance (103) before delta_candles (100).
  // Neither adds a line series.
  EXPECT_EQ(st.sub_panes, (std::vector<uint8_t>{103, 100}));
  EXPECT_TRUE(lp.pane_series.empty());
  in.panes = {};
  // Puts a layout in place so that its removal by the next build can be observed.
  st.layout.emplace();
  lower_panes_build(lp, in, sty, st);
  EXPECT_TRUE(st.sub_panes.empty());
  EXPECT_FALSE(st.layout) << "the scene lays its panes out again";
  ASSERT_EQ(st.pane_titles.size(), 1u);
  EXPECT_EQ(st.pane_titles[0].kind, 1);
}

TEST(LowerPanes, AnUnchangedRevisionDoesNoWork) {
  std::vector<scene::CandleBar> bars{cbar(1, 7, 1), cbar(2, 4, 1)};
  std::vector<uint8_t> panes{pane_id("volume")};
  LowerPanesInput in = input(bars, panes);
  in.revision = 5;
  LowerPanes lp;
  scene::CandleChartState st;
  lower_panes_build(lp, in, style(), st);
  // Changes the bar behind the input's view while the revision stays at 5, so only the revision
  // can tell the builder to look again.
  bars[1].volume = 9;
  lower_panes_build(lp, in, style(), st);
  EXPECT_EQ(vals(find(lp, 1000)), (std::vector<double>{7, 4})) << "same revision: the series stand";
  in.revision = 6;
  lower_panes_build(lp, in, style(), st);
  EXPECT_EQ(vals(find(lp, 1000)), (std::vector<double>{7, 9}));
  std::vector<uint8_t> two{pane_id("volume"), pane_id("delta_hist")};
  in.panes = two;
  lower_panes_build(lp, in, style(), st);
  // One volume series plus two for the histogram, rising and falling; the falling one is present
  // although neither bar has a negative delta.
  EXPECT_EQ(lp.pane_series.size(), 3u) << "a settings change rebuilds under the same revision";
}

TEST(LowerPanes, CumulativeDeltaOffsets) {
  std::vector<scene::CandleBar> bars{cbar(99, 1, 1, 5), cbar(150, 1, 1, 5), cbar(200, 1, 1, 5)};
  std::vector<std::pair<int64_t, int64_t>> offsets{{100, 50}, {200, 70}};
  std::vector<uint8_t> panes{pane_id("cvd_line")};
  LowerPanesInput in = input(bars, panes);
  in.cum_delta_offsets = offsets;
  LowerPanes lp;
  scene::CandleChartState st;
  lower_panes_build(lp, in, style(), st);
  // Each bar takes the last offset that starts at or before it, and offsets replace each other
  // instead of adding up: 99 has none and stays 5, 150 gets 5 + 50, 200 gets 5 + 70. The offset
  // keys are on the scale of cbar's first argument, without kBias.
  EXPECT_EQ(vals(find(lp, 1030)), (std::vector<double>{5, 55, 75}));
  std::vector<std::pair<int64_t, int64_t>> huge{{0, std::numeric_limits<int64_t>::max()}};
  in.cum_delta_offsets = huge;
  lower_panes_build(lp, in, style(), st);
  // 5 plus the maximum would overflow, so the sum must stop at the largest value and not wrap to a
  // negative one.
  EXPECT_EQ(vals(find(lp, 1030))[0], 9223372036854775807.0) << "the offset saturates";
}

TEST(LowerPanes, EveryTradeCandlesEdgeCases) {
  // Half the spacing, rounded and held within 1 to 48: 5 / 2 = 2.5 gives 3, 1000 / 2 = 500 is cut
  // to 48, and both zero and a value that is not a number give 1.
  EXPECT_EQ(trade_buckets_per_bar(0), 1u);
  EXPECT_EQ(trade_buckets_per_bar(5), 3u);
  EXPECT_EQ(trade_buckets_per_bar(1000), 48u);
  EXPECT_EQ(trade_buckets_per_bar(std::numeric_limits<double>::quiet_NaN()), 1u);

  std::vector<scene::CandleBar> bars{cbar(0, 10, 4, 4), cbar(1, 1, std::numeric_limits<int64_t>::min(), 0)};
  bars[0].end_ns = 999;
  bars[0].open_ns = 0;
  bars[1].open_ns = 1000;
  // Spacing 8: four buckets of 250 ns each in bar 0; the trade at its end time lands in the last one.
  std::vector<CvdTrade> trades{{10, 3, 0}, {20, 0, 1}, {999, 2, 0}, {1500, 5, 0}};
  std::vector<uint8_t> panes{pane_id("cvd_trades")};
  LowerPanesInput in = input(bars, panes);
  in.trades = trades;
  in.bar_spacing = 8;
  LowerPanes lp;
  scene::CandleChartState st;
  lower_panes_build(lp, in, style(), st);
  ASSERT_EQ(st.trade_deltas.size(), 2u) << "the bar of unknown delta gives none";
  // running starts at 4 - (3 - 1 + 2) = 0: 3, 2 in bucket 0; 4 in bucket 3.
  const scene::TradeDelta& a = st.trade_deltas[0];
  // A bar covers its index plus or minus one half, and a candle sits at its bucket's centre:
  // bucket 0 of 4 is at (0 + 0.5) / 4 = 0.125 from the left edge, and bucket 3, checked below, at
  // 0.875.
  EXPECT_DOUBLE_EQ(a.slot, static_cast<double>(kBias) - 0.5 + 0.125);
  EXPECT_EQ(a.low, 2);
  EXPECT_EQ(a.high, 3);
  EXPECT_EQ(a.value, 2);
  EXPECT_DOUBLE_EQ(a.width, 0.25);
  const scene::TradeDelta& b = st.trade_deltas[1];
  EXPECT_DOUBLE_EQ(b.slot, static_cast<double>(kBias) - 0.5 + 0.875);
  EXPECT_EQ(b.value, 4);

  st.layout.emplace();
  lower_panes_build(lp, in, style(), st);
  EXPECT_TRUE(st.layout) << "the same candles leave the layout alone";
  in.bar_spacing = 2;
  lower_panes_build(lp, in, style(), st);
  EXPECT_FALSE(st.layout) << "a zoom that changes the buckets lays the pane out again";
  // Spacing 2 leaves one bucket per bar, so the two candles of bar 0 merge into one.
  EXPECT_EQ(st.trade_deltas.size(), 1u);
}

TEST(LowerPanes, ExtremeTradesStayDefined) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kLow = std::numeric_limits<int64_t>::min();
  std::vector<scene::CandleBar> bars{cbar(0, kMax, kMax, kMax), cbar(1, kLow, kLow, kLow)};
  // Bar 0 spans the whole range of times, so its length does not fit in a signed 64-bit number;
  // together with the extreme quantities this exercises each sum and difference at its limits.
  // Only the order of low and high is checked, as no exact values are expected here.
  bars[0].open_ns = kLow;
  bars[0].end_ns = kMax;
  bars[1].open_ns = kMax;
  std::vector<CvdTrade> trades{{kLow, kMax, kLow}, {0, kMax, kLow}, {kMax - 1, kLow, kMax}, {kMax, kMax, 0}};
  std::vector<uint8_t> panes{pane_id("cvd_trades"), pane_id("buy_sell"), pane_id("cvd_line")};
  std::vector<std::pair<int64_t, int64_t>> offsets{{kLow, kMax}};
  LowerPanesInput in = input(bars, panes);
  in.trades = trades;
  in.cum_delta_offsets = offsets;
  in.bar_spacing = 96;
  LowerPanes lp;
  scene::CandleChartState st;
  lower_panes_build(lp, in, style(), st);
  ASSERT_FALSE(st.trade_deltas.empty());
  for (const scene::TradeDelta& t : st.trade_deltas) EXPECT_LE(t.low, t.high);
}

// Seeded random bars and trades: each trade's bucket found by a linear search
// over the bars, then per bucket the low, high and last running value.
TEST(LowerPanes, EveryTradeCandlesMatchABruteForceBucketing) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 20; ++round) {
    std::vector<scene::CandleBar> bars;
    int64_t t = 0, cum = 0;
    for (int i = 0; i < 30; ++i) {
      scene::CandleBar b = cbar(i, 0, 0);
      b.open_ns = t;
      // The length may be 0, so a bar can open and end on the same nanosecond; this is what the
      // lower limit on span below is for.
      b.end_ns = t + static_cast<int64_t>(rng() % 1000);
      // Leaves a gap of 0 to 49 ns before the next bar. A trade in the gap belongs to the bar
      // before it, which is why the loops below bound a bar by the next open and not by its own
      // end.
      t = b.end_ns + 1 + static_cast<int64_t>(rng() % 50);
      bars.push_back(b);
    }
    std::vector<CvdTrade> trades;
    // Trades start before the first bar and run past the last: the early ones belong to no bar,
    // the late ones to the last bar, which has no upper bound.
    int64_t tt = -100;
    while (tt < t + 100) {
      // A step of 0 is possible, so several trades can share a time; the list stays in time order,
      // which the last value of a bucket relies on.
      tt += static_cast<int64_t>(rng() % 40);
      trades.push_back({tt, static_cast<int64_t>(rng() % 5), static_cast<int64_t>(rng() % 5)});
    }
    // Per bar: delta and cumulative delta from its trades.
    for (size_t i = 0; i < bars.size(); ++i) {
      const int64_t next = i + 1 < bars.size() ? bars[i + 1].open_ns : std::numeric_limits<int64_t>::max();
      int64_t d = 0;
      for (const CvdTrade& x : trades)
        if (x.time >= bars[i].open_ns && x.time < next) d += x.buy_qty - x.sell_qty;
      cum += d;
      bars[i].delta = d;
      bars[i].cum_delta = cum;
    }
    const double spacing = 2 + static_cast<double>(rng() % 30);
    // The same rule as trade_buckets_per_bar, written out again so the check stays independent.
    // Spacings of 2 to 31 give 1 to 16 buckets.
    const uint32_t n = static_cast<uint32_t>(std::max(1.0, std::min(48.0, std::round(spacing / 2))));
    struct Want {
      double x;
      int64_t low, high, last;
    };
    std::vector<Want> want;
    for (size_t i = 0; i < bars.size(); ++i) {
      const int64_t next = i + 1 < bars.size() ? bars[i + 1].open_ns : std::numeric_limits<int64_t>::max();
      std::vector<CvdTrade> mine;
      for (const CvdTrade& x : trades)
        if (x.time >= bars[i].open_ns && x.time < next) mine.push_back(x);
      if (mine.empty()) continue;
      // The cumulative value before the bar's first trade: the bar's closing total less its own
      // delta.
      int64_t running = bars[i].cum_delta - bars[i].delta;
      // A trade in the gap after the bar stretches the span: with an open of 0, an end of 900 and
      // a last trade at 930, the span is 930 and that trade lands in the last bucket.
      const double span = std::max(1.0, double(std::max(bars[i].end_ns, mine.back().time) - bars[i].open_ns));
      std::vector<std::vector<int64_t>> bucket(n);
      for (const CvdTrade& x : mine) {
        running += x.buy_qty - x.sell_qty;
        double f = double(x.time - bars[i].open_ns) / span;
        // Held just below 1, so a trade at the very end stays inside: with 4 buckets it gives
        // 3.999996, hence bucket 3 and not 4.
        f = std::min(std::max(f, 0.0), 0.999999) * n;
        bucket[std::min<uint32_t>(uint32_t(f), n - 1)].push_back(running);
      }
      for (uint32_t j = 0; j < n; ++j) {
        // A bucket without trades gives no candle, so the list is packed and its positions are not
        // bucket numbers.
        if (bucket[j].empty()) continue;
        want.push_back({double(bars[i].index) - 0.5 + (j + 0.5) / n,
                        *std::min_element(bucket[j].begin(), bucket[j].end()),
                        *std::max_element(bucket[j].begin(), bucket[j].end()), bucket[j].back()});
      }
    }
    std::vector<uint8_t> panes{pane_id("cvd_trades")};
    LowerPanesInput in = input(bars, panes);
    in.trades = trades;
    in.bar_spacing = spacing;
    LowerPanes lp;
    scene::CandleChartState st;
    lower_panes_build(lp, in, style(), st);
    // Must stop the test on a mismatch, since the loop below indexes both lists by the expected
    // count.
    ASSERT_EQ(st.trade_deltas.size(), want.size()) << round;
    for (size_t k = 0; k < want.size(); ++k) {
      // Slots are compared for exact equality, so reordering the arithmetic in the expected value
      // may change its last bits and fail the test.
      EXPECT_EQ(st.trade_deltas[k].slot, want[k].x);
      EXPECT_EQ(st.trade_deltas[k].low, want[k].low);
      EXPECT_EQ(st.trade_deltas[k].high, want[k].high);
      EXPECT_EQ(st.trade_deltas[k].value, want[k].last);
    }
  }
}

}  // namespace
}  // namespace qx::sdk
