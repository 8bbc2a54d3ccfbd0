// The chart's texts: fixed-point prices, bar-type labels, legend lines, hover
// texts and status texts.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "scene/format.hpp"
#include "sdk/panels/chart/panel_text.hpp"

namespace qx::sdk {
namespace {

// Checks the chart's text builders against exact expected strings. Small helpers build an
// instrument and run the fixed-point writer, and a second, slower writer built on 128-bit
// arithmetic serves as the yardstick for random inputs. The remaining tests fill input structs by
// hand, change a field or two between calls and compare the wording again, so the order of
// statements inside a test matters. Tests that expect full digits switch the shared number detail
// mode first and set it back to short at their end.
core::Instrument inst(int64_t tick_units, uint8_t price_exp, uint8_t qty_exp, std::string_view symbol = "BTCUSDT") {
  core::Instrument i;
  i.tick_units = tick_units;
  i.price_exp = price_exp;
  i.qty_exp = qty_exp;
  i.symbol.len = static_cast<uint8_t>(symbol.size());
  std::copy(symbol.begin(), symbol.end(), i.symbol.bytes);
  return i;
}

// Fills the first `used` bytes beforehand to leave little room, then returns only what was
// appended. The cases put the capacity at 96 bytes: from 92, "0.05" just fits, and from 93 nothing
// is written, not a cut-off number.
std::string fixed(int64_t scale, uint8_t decimals, int64_t value, uint8_t used = 0) {
  scene::TextBuf b;
  std::memset(b.bytes, 'x', used);
  b.len = used;
  textbuf_push_fixed(b, scale, decimals, value);
  return std::string(reinterpret_cast<const char*>(b.bytes) + used, b.len - used);
}

// Plain reference: the decimal digits of |p| from a 128-bit product, the point
// placed by string insertion.
std::string fixed_reference(int64_t scale, uint8_t decimals, int64_t value) {
  // Two 64-bit factors cannot overflow 128 bits, so the range check below sees the true product.
  __int128 p = static_cast<__int128>(scale) * value;
  if (p > INT64_MAX || p < INT64_MIN) return "";
  const bool neg = p < 0;
  // Negating in 128 bits keeps INT64_MIN exact; its magnitude does not fit in int64_t.
  unsigned __int128 m = neg ? static_cast<unsigned __int128>(-p) : static_cast<unsigned __int128>(p);
  std::string digits;
  // Runs at least once, so a product of zero still gives the digit 0.
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  } while (m != 0);
  const size_t d = std::min<size_t>(decimals, 19);
  // Zeros are added until one digit stands before the point: 25 with 4 decimals becomes 00025,
  // then 0.0025.
  if (d > 0) {
    while (digits.size() <= d) digits.insert(digits.begin(), '0');
    digits.insert(digits.end() - static_cast<ptrdiff_t>(d), '.');
  }
  return neg ? "-" + digits : digits;
}

TEST(ChartTextTest, FixedPointCases) {
  struct Case {
    int64_t scale;
    uint8_t decimals;
    int64_t value;
    uint8_t used;
    std::string want;
  } cases[] = {
      {1, 2, 12345, 0, "123.45"},
      {25, 4, 1, 0, "0.0025"},
      {5, 0, -3, 0, "-15"},
      {1, 3, 0, 0, "0.000"},
      {1, 25, 1, 0, "0.0000000000000000001"},      // decimals above 19 act as 19
      {10'000'000'000, 0, 10'000'000'000, 0, ""},  // overflow writes nothing
      {1, 0, INT64_MIN, 0, "-9223372036854775808"},
      {1, 0, -3, 95, ""},  // needs 2 bytes, one is free
      {1, 0, 3, 95, "3"},
      {1, 0, 3, 96, ""},
      {1, 0, -3, 96, ""},
      {1, 2, 5, 93, ""},  // "0.05" needs 4 bytes
      {1, 2, 5, 92, "0.05"},
  };
  // The plus sign promotes the uint8_t to int, so a failure prints a number and not a character.
  for (const Case& c : cases)
    EXPECT_EQ(fixed(c.scale, c.decimals, c.value, c.used), c.want) << c.scale << " " << c.value << " " << +c.used;
}

TEST(ChartTextTest, FixedPointMatchesReferenceOnRandomValues) {
  // The fixed seed repeats the same 20,000 inputs on each run.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // Gives 1 to 100,000, and every fifth round -49,999 to 50,000, so negative scales and zero can
    // occur too.
    const int64_t scale = static_cast<int64_t>(rng() % 100'000) - (i % 5 == 0 ? 50'000 : 0) + 1;
    const int shift = static_cast<int>(rng() % 63);
    // The first shift clears the sign bit, so negating the value below cannot overflow. The random
    // second shift spreads the magnitudes, from products that overflow down to very small values.
    const int64_t value = static_cast<int64_t>(rng() >> 1) >> shift;
    // Ranges from 0 to 21, past the limit of 19 decimals.
    const auto decimals = static_cast<uint8_t>(rng() % 22);
    ASSERT_EQ(fixed(scale, decimals, (i & 1) ? -value : value),
              fixed_reference(scale, decimals, (i & 1) ? -value : value))
        << scale << " " << value << " " << +decimals;
  }
}

TEST(ChartTextTest, QuantityTextOfNothingIsZero) {
  for (double x : {std::nan(""), -1.0, 0.0, -HUGE_VAL, HUGE_VAL}) EXPECT_EQ(quantity_text(x), "0") << x;
  EXPECT_NE(quantity_text(2.5), "0");
}

TEST(ChartTextTest, BarTypeLabels) {
  struct Case {
    // In these cases a duration takes the largest unit that divides it evenly: 172800 s is 2D,
    // while 1'500 ns stays 1500ns because it is not a whole number of microseconds.
    bars::BarType t;
    std::string label;
    // 0 for the hour and day bars, 2 for bars shorter than a second, 1 for the others. Three
    // seconds given in nanoseconds count as seconds, hence 1.
    uint8_t detail;
  } cases[] = {
      {{0, 15, 0}, "15s", 1},       {{0, 3600, 0}, "1h", 0},    {{0, 172800, 0}, "2D", 0},
      {{8, 5, 0}, "5s", 1},         {{1, 100, 0}, "100T", 1},   {{2, 0, 5000}, "5000V", 1},
      {{3, 0, 250}, "250Delta", 1}, {{4, 10, 0}, "10R", 1},     {{5, 4, 0}, "4Renko", 1},
      {{6, 6, 0}, "6Kagi", 1},      {{7, 10, 3}, "10x3PnF", 1}, {{9, 0, 250'000'000}, "250ms", 2},
      {{9, 0, 1'500}, "1500ns", 2}, {{9, 0, 3'000}, "3us", 2},  {{9, 0, 3'000'000'000}, "3s", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bar_type_label(c.t), c.label);
    EXPECT_EQ(bar_time_detail(c.t), c.detail) << c.label;
  }
}

TEST(ChartTextTest, LegendAtTheHoveredBar) {
  const std::vector<scene::SeriesPoint> a{{10, 101.0}, {11, 102.4}, {12, 103.0}};
  // Not a number at the hovered key: the series gets no line but still uses up a palette colour.
  const std::vector<scene::SeriesPoint> nan{{11, std::nan("")}};
  const std::vector<scene::SeriesPoint> qty{{11, 2.5}};
  const LegendSeries first[] = {{a, "sma", 0, false, 0}, {nan, "bad", 0, false, 1}};
  const LegendSeries unnamed[] = {{a, "", 0, false, 7}};
  const LegendSeries second[] = {{qty, "vol", 0xFF0000FF, true, 0}, {a, "x", 0, false, 1}};
  scene::ChartStyle style{};
  // Each slot gets its own colour, so the colour of a line tells which slot it was given.
  for (uint32_t i = 0; i < 6; ++i) style.series_colors[i] = 0x100 + i;
  const LegendIndicator inds[] = {
      {std::string_view("SMA 3"), first},
      {std::nullopt, unnamed},  // no display name: skipped, the later ones still count
      {std::string_view(""), second},
  };
  // Starts with stale lines, so the checks below fail if the first n are not overwritten.
  std::vector<scene::LegendLine> out(5, {"stale", 1});
  const size_t n = legend_build(inds, 11, inst(1, 2, 0), style, out);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(out[0].text, "SMA 3  1.02");  // 102.4 rounds to 102 ticks
  EXPECT_EQ(out[0].color, 0x100u);
  EXPECT_EQ(out[1].text.substr(0, 5), "vol  ");
  // The series' own colour wins over 0x103, the palette colour of its position.
  EXPECT_EQ(out[1].color, 0xFF0000FFu);
  EXPECT_EQ(out[2].text, "x  1.02");
  EXPECT_EQ(out[2].color, 0x104u);                                   // fifth series over all indicators
  EXPECT_EQ(legend_build(inds, 99, inst(1, 2, 0), style, out), 0u);  // no point at the key
}

// Shows at most two units and cuts the rest off: 1.5 s reads 1 s, and 61 s reads 1 min 1 s.
TEST(ChartTextTest, QueueAgeSuffix) {
  EXPECT_EQ(queue_age_suffix(1'500'000'000), ", in the queue for 1 s");
  EXPECT_EQ(queue_age_suffix(61'000'000'000), ", in the queue for 1 min 1 s");
  EXPECT_EQ(queue_age_suffix((2 * 3600 + 5 * 60) * 1'000'000'000LL), ", in the queue for 2 h 5 min");
  EXPECT_EQ(queue_age_suffix(999'000'000), ", in the queue for 999 ms");
}

TEST(ChartTextTest, QueueTexts) {
  scene::set_number_detail_mode(scene::kDetailFull);
  // One tick is 5 units at two decimals, so price 2000 is 10000 units, or 100.00, and 3 of them
  // have a notional of 300.
  const core::Instrument i = inst(5, 2, 0);
  QueueItem q;
  q.kind = 2, q.side = 1, q.price = 2000, q.place = 2, q.count = 5, q.size = 3, q.age_ns = 1'500'000'000;
  EXPECT_EQ(queue_text(q, i),
            "Ask at 100.00\nQueue place 2 of 5: about 3, in the queue for 1 s. Inferred from size changes, not an "
            "exchange order ID.\nNotional about 300.");
  // Without an age the queue phrase drops out and the sentence closes right after the size.
  q.age_ns.reset();
  EXPECT_NE(queue_text(q, i).find("about 3. Inferred"), std::string::npos);
  q.kind = 7, q.second = 40;
  EXPECT_EQ(queue_text(q, i), "Ask at 100.00\nMore queue than fits: the rest of this level, 40 in total.");
  q.kind = 5, q.size = 0, q.side = 0;
  EXPECT_EQ(queue_text(q, i), "Bid at 100.00\n0 was just traded away here.");
  EXPECT_EQ(queue_source_line(true), "Queue: inferred from size changes, not exchange order IDs");
  // The mode outlives the test, so it is put back for the tests that follow. The checks are
  // EXPECTs, so a failed one still reaches this line.
  scene::set_number_detail_mode(scene::kDetailShort);
}

TEST(ChartTextTest, IcebergAndAcceptanceTexts) {
  scene::set_number_detail_mode(scene::kDetailFull);
  const core::Instrument i = inst(1, 1, 0, "ETHUSDT");
  EXPECT_EQ(iceberg_text({1005, 12, 4, 1}, i),
            "ICEBERG on the sell side at 100.5. 12 ETH traded here against the waiting sell size (buyers hit it), "
            "which was replaced 4 times. A large hidden order is probably working this price: it shows a small size, "
            "and every time that is used up it shows more. Shown while it keeps moving.");
  AcceptanceEntry e{10, 3, 1005, 12, 3, 4, true};
  EXPECT_EQ(acceptance_text(e, 0, i), "Acceptance 100.5: buying 12, buying one price higher 3, 4 prices compared");
  // Selling looks one price lower where buying looked one higher, and with nothing compared the
  // closing count is left out.
  e.buying = false, e.compared = 0;
  EXPECT_EQ(acceptance_text(e, 3, i), "Acceptance 100.5: selling 12, everything traded one price lower 3");
  scene::set_number_detail_mode(scene::kDetailShort);
}

TEST(ChartTextTest, HeatSizeCutStatus) {
  HeatCutInputs in;
  EXPECT_FALSE(heat_size_cut_status_text(in));  // candles without heat
  in.resting_orders = true;
  // A measured cut alone changes nothing: until a size cut is chosen the text says all orders are
  // shown.
  in.measured_cut = 5;
  EXPECT_EQ(*heat_size_cut_status_text(in), "showing all orders");
  in.size_cut = 2, in.measured_cut = 0;
  EXPECT_EQ(*heat_size_cut_status_text(in), "no orders on screen to measure yet");
  in.measured_cut = 3;
  EXPECT_EQ(*heat_size_cut_status_text(in), "showing orders \u2265 " + quantity_text(3) + " coins");
  // The same threshold now reads as fading the smaller orders, and the unit label replaces the
  // word "coins".
  in.below = 1, in.unit_label = "BTC";
  EXPECT_EQ(*heat_size_cut_status_text(in), "orders under " + quantity_text(3) + " BTC are faded");
}

TEST(ChartTextTest, CompareAxisLabels) {
  const core::Instrument chart = inst(1, 0, 0);
  CompareLabelOverlay abs;
  abs.absolute = true, abs.range_present = true, abs.lo = 100, abs.hi = 200, abs.a = 100, abs.b = 200;
  // One tick is 100 units at four decimals, exactly 1.00, so price 100 reads 100.00. The chart's
  // own instrument has no decimals, so the texts show whose format is used.
  abs.instrument = inst(100, 4, 0);  // two decimals
  CompareLabelOverlay pct = abs;
  pct.absolute = false;
  const CompareSource sources[] = {{7, 0x11}, {8, 0x22}};
  // The overlay that is not absolute comes first and yields no labels, so all three must carry
  // index 1 and the second source's colour.
  const CompareLabelOverlay overlays[] = {pct, abs};
  CompareLabelInputs in;
  in.sources = sources;
  in.overlays = overlays;
  in.instrument = &chart;
  in.plot = {0, 0, 400, 400};
  in.prices = {0, 400, 250, 1, 0, 0};  // y = 250 - price
  EXPECT_EQ(compare_axis_labels(in).plot_ready, 0u);
  in.plot_ready = true;
  const CompareAxisLabels r = compare_axis_labels(in);
  ASSERT_EQ(r.sources.size(), 2u);
  ASSERT_EQ(r.labels.size(), 3u);
  const char* texts[] = {"100.00", "150.00", "200.00"};
  const float ys[] = {150, 100, 50};
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(r.labels[k].text, texts[k]);
    EXPECT_EQ(r.labels[k].overlay, 1u);
    EXPECT_EQ(r.labels[k].color, 0x22u);
    EXPECT_FLOAT_EQ(r.labels[k].y, ys[k]);
  }
  // Without the chart's instrument there are no labels, even with the plot ready.
  in.instrument = nullptr;
  EXPECT_TRUE(compare_axis_labels(in).labels.empty());
}

}  // namespace
}  // namespace qx::sdk
