// The compare overlay: percent and absolute lines on the main scale, the
// legend, default colours, the price range handed to the candle scale, and
// rebuilding only when something it reads changed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "scene/candle/candle_chart.hpp"
#include "sdk/panels/chart/compare_overlay.hpp"

namespace qx::sdk {
namespace {

// The defaults make one tick worth 0.01, the same scale main_bars() uses for its prices. price_exp
// and tick_units together set how many decimals a value is shown with.
core::Instrument inst(uint32_t id, uint8_t price_exp = 2, int64_t tick_units = 1) {
  core::Instrument i;
  i.id = id;
  i.venue = core::VenueCode::Coinbase;
  i.symbol = *core::symbol_from_text("ETH-USD");
  i.price_exp = price_exp;
  i.tick_units = tick_units;
  return i;
}

// Mode 0 gives a percent overlay and mode 1 an absolute one. The colour is left unset, so the
// build picks the venue's default.
CompareOverlay overlay(uint32_t id, uint8_t mode, core::VenueCode venue = core::VenueCode::Coinbase,
                       const char* symbol = "ETH-USD") {
  CompareOverlay o;
  o.feed.instrument = id;
  o.feed.venue = venue;
  o.feed.symbol = *core::symbol_from_text(symbol);
  o.mode = mode;
  return o;
}

// Twenty one-minute bars with indices 0..19; main prices in ticks of 0.01.
std::vector<scene::CandleBar> main_bars() {
  std::vector<scene::CandleBar> out;
  for (int64_t i = 0; i < 20; ++i) {
    scene::CandleBar b;
    b.index = static_cast<uint64_t>(i);
    // Bars open 60 apart, and the series times in these tests use the same unit, so a point at 12
    // * 60 takes effect exactly at bar 12.
    b.open_ns = i * 60;
    b.close = 10000 + i * 100;  // 100.00 + i
    b.low = b.close - 50;
    b.high = b.close + 50;
    out.push_back(b);
  }
  return out;
}

// Ten bars visible: 10..19.
scene::TimeAxisView view() {
  // first and last bound the whole list, not the visible part. The window is counted back from
  // last: 100 / 10 = 10 bars, which leaves 10..19.
  scene::TimeAxisView v;
  v.spacing = 10;
  v.width = 100;
  v.first = 0;
  v.last = 19;
  return v;
}

// The state and the candle chart outlive each build, so a test can build again and see what was
// rebuilt or left alone. build() passes tick units 1 and price exponent 2, which match inst() and
// main_bars().
struct Fixture {
  CompareState st;
  scene::CandleChartState candle;
  std::vector<core::Instrument> instruments{inst(7)};
  std::vector<scene::CandleBar> bars = main_bars();
  void build() {
    compare_overlay_build(st, instruments, std::span<const scene::CandleBar>(bars), view(), 1, 2, candle);
  }
};

// The base of a percent line is the first visible bar whose overlay value is above zero, and every
// value is scaled by main close at base / overlay value at base.
TEST(CompareOverlay, PercentStartsAtTheFirstPositiveVisibleValue) {
  Fixture f;
  ASSERT_TRUE(compare_set_overlays(f.st, {overlay(7, 0)}));
  // Overlay closes: 0 up to bar 11, then 2.0 at bar 12 and 3.0 from bar 15.
  f.st.series[0] = {{0, 0.0}, {12 * 60, 2.0}, {15 * 60, 3.0}};
  f.build();
  ASSERT_EQ(f.st.lines.size(), 1u);
  const LineSeries& l = f.st.lines[0];
  EXPECT_EQ(l.series_id, 100u);
  EXPECT_EQ(l.pane, 0);
  EXPECT_EQ(l.bar_style, 0);
  EXPECT_EQ(l.name.view(), "ETH-USD");
  // Base: bar 12 (close 112.00); the line passes through that close.
  std::optional<double> at12, at15;
  for (const LinePoint& p : l.points) {
    if (p.x == 12) at12 = p.value;
    if (p.x == 15) at15 = p.value;
  }
  // This has to stop the test on failure, because the next lines dereference both optionals.
  ASSERT_TRUE(at12 && at15);
  EXPECT_DOUBLE_EQ(*at12, 11200);
  // The overlay went from 2.0 to 3.0, so the line stands at 3.0 / 2.0 = 1.5 times the base close,
  // and the legend's change is (1.5 - 1) * 100 = 50.
  EXPECT_DOUBLE_EQ(*at15, 11200 * 1.5);
  ASSERT_EQ(f.st.legend.size(), 1u);
  const CompareLegendEntry& e = f.st.legend[0];
  EXPECT_EQ(e.change_valid, 1u);
  EXPECT_DOUBLE_EQ(e.change_percent, 50);
  EXPECT_EQ(e.title, "Coinbase ETH-USD");
  EXPECT_EQ(e.quote, "USD");
  EXPECT_EQ(e.value_text, "3.00");
  // A percent overlay shares the main scale, so it has no valid axis map of its own.
  EXPECT_EQ(f.st.axis_maps[0].valid, 0u);
  // The range covers the visible points: 0 at bars 10-11 count, then up to 16800.
  EXPECT_TRUE(f.st.range.present);
  EXPECT_EQ(f.st.range.low, 0);
  EXPECT_EQ(f.st.range.high, 16800);
  ASSERT_TRUE(f.candle.keep_in_view);
  EXPECT_EQ(*f.candle.keep_in_view, (std::pair<int64_t, int64_t>{0, 16800}));
  EXPECT_TRUE(f.candle.dirty);

  // A second identical frame changes nothing.
  const uint64_t g = f.st.output_generation;
  // Cleared by hand so that a flag still false after the build shows that the build did not set
  // it.
  f.candle.dirty = false;
  f.build();
  EXPECT_EQ(f.st.output_generation, g);
  EXPECT_FALSE(f.candle.dirty);
  // A new refill with the same values rebuilds but publishes nothing new.
  ++f.st.input_generation;
  f.build();
  EXPECT_EQ(f.st.output_generation, g);

  // Removing every overlay clears the range on the next frame.
  EXPECT_TRUE(compare_set_overlays(f.st, {}));
  f.build();
  EXPECT_FALSE(f.candle.keep_in_view);
  EXPECT_TRUE(f.candle.dirty);
}

// An absolute overlay maps its own visible low and high onto the main visible range less 8 % at
// each end. The map holds prices, while the line's points are in main ticks: 110.30 becomes 11030.
TEST(CompareOverlay, AbsoluteFitsTheInsetRange) {
  Fixture f;
  compare_set_overlays(f.st, {overlay(7, 1)});
  f.st.series[0] = {{0, 5.0}};
  f.build();
  // Visible main range: lows 109.50 .. highs 119.50, inset by 8 %: 110.30 .. 118.70.
  const CompareAxisMap& m = f.st.axis_maps[0];
  EXPECT_EQ(m.valid, 1u);
  EXPECT_DOUBLE_EQ(m.main_low, 109.5 + 0.8);
  EXPECT_DOUBLE_EQ(m.main_high, 119.5 - 0.8);
  // The line has a point for each of the 20 bars, not just the ten visible ones, so below the
  // index into points equals the bar index.
  ASSERT_EQ(f.st.lines[0].points.size(), 20u);
  // With one constant value the overlay's low equals its high and there is no span to divide by.
  // The line then goes halfway: (11030 + 11870) / 2 = 11450.
  for (const LinePoint& p : f.st.lines[0].points) EXPECT_DOUBLE_EQ(p.value, 11450) << "all equal: the middle line";
  EXPECT_FALSE(f.st.range.present) << "an absolute overlay does not widen the main scale";

  f.st.series[0] = {{0, 1.0}, {15 * 60, 3.0}};
  // The series was replaced directly, so the generation must be raised by hand, or the build would
  // take the inputs as unchanged.
  ++f.st.input_generation;
  f.build();
  // Bar 10 has the overlay's visible low of 1.0 and bar 19 its high of 3.0, so they land on the
  // two ends of the inset range.
  EXPECT_DOUBLE_EQ(f.st.lines[0].points[10].value, 11030);
  EXPECT_DOUBLE_EQ(f.st.lines[0].points[19].value, 11870);
  EXPECT_DOUBLE_EQ(f.st.axis_maps[0].overlay_low, 1);
  EXPECT_DOUBLE_EQ(f.st.axis_maps[0].overlay_high, 3);
}

TEST(CompareOverlay, OneVisibleBarNoDataAndInstrumentChanges) {
  Fixture f;
  compare_set_overlays(f.st, {overlay(7, 0), overlay(8, 0)});
  f.st.series[0] = {{0, 4.0}};
  f.st.series[1] = {{0, 1.0}};
  // Set to non-zero so that a later reset to 0, which asks for a refill, can be told from a count
  // that was never filled.
  f.st.stored_counts = {1, 1};
  scene::TimeAxisView one = view();
  // A width of 1 at spacing 10 is less than one bar, yet one bar still counts as visible. It is
  // its own base, so the line passes through its close of 119.00 and the range is the single value
  // 11900.
  one.width = 1;  // first = last = 19
  compare_overlay_build(f.st, f.instruments, std::span<const scene::CandleBar>(f.bars), one, 1, 2, f.candle);
  EXPECT_EQ(f.st.key.first, 19u);
  EXPECT_EQ(f.st.key.last, 19u);
  EXPECT_EQ(f.st.range.low, 11900);
  EXPECT_EQ(f.st.range.high, 11900);
  ASSERT_EQ(f.st.legend.size(), 2u);
  EXPECT_EQ(f.st.legend[1].no_data, 1) << "instrument 8 is not in the chart's list";
  EXPECT_FALSE(f.st.legend[1].value_text);
  EXPECT_EQ(f.st.lines.size(), 1u);
  EXPECT_EQ(f.st.stored_counts[1], 1u);

  // The tick is 50 with exponent 3, that is 0.050. The trailing zero of 50 takes one decimal off,
  // leaving two.
  f.instruments.push_back(inst(8, 3, 50));
  f.build();
  EXPECT_EQ(f.st.stored_counts[1], 0u) << "a new instrument record makes the series refill";
  EXPECT_EQ(f.st.legend[1].value_text, "1.00") << "price exponent 3 less the zero of 50";
  // The id stays the same here: a changed tick size alone is enough to reset the count.
  f.instruments[0].tick_units = 2;
  f.build();
  EXPECT_EQ(f.st.stored_counts[0], 0u);

  // No bars in the view's list: the lines go.
  std::vector<scene::CandleBar> none;
  compare_overlay_build(f.st, f.instruments, std::span<const scene::CandleBar>(none), view(), 1, 2, f.candle);
  EXPECT_TRUE(f.st.lines.empty());
  EXPECT_FALSE(f.candle.keep_in_view);
}

TEST(CompareOverlay, DefaultColoursAndDecimals) {
  // The low byte comes first in the listed triples. Each step moves the colour about 0.28 of the
  // way to white: 86 + 0.28 * (255 - 86) gives 133. The third step would be 0.84, so the 0.7 limit
  // already holds there.
  EXPECT_EQ(default_feed_colour(core::VenueCode::Coinbase, 0), 0xFFE9B456u);
  EXPECT_EQ(default_feed_colour(core::VenueCode::Coinbase, 1), 0xFFEFC985u);  // 133, 201, 239
  EXPECT_EQ(default_feed_colour(core::VenueCode::Coinbase, 2), 0xFFF5DEB5u);  // 181, 222, 245
  EXPECT_EQ(default_feed_colour(core::VenueCode::Schwab, 0), 0xFF009FE6u);
  EXPECT_EQ(default_feed_colour(core::VenueCode::Synth, 99), default_feed_colour(core::VenueCode::Synth, 3))
      << "lightening stops at 0.7";

  Fixture f;
  // This repeats the first overlay's feed with a colour of its own. Both keep their legend
  // entries, and the chosen colour is used unchanged.
  CompareOverlay chosen = overlay(7, 0);
  chosen.color = 0x11223344;
  compare_set_overlays(f.st, {overlay(7, 0), overlay(9, 0, core::VenueCode::Kraken, "XBT/USD"), chosen});
  f.build();
  EXPECT_EQ(f.st.legend[0].color, default_feed_colour(core::VenueCode::Coinbase, 0));
  // Kraken is second in the list but still gets step 0, so the lightening does not follow the
  // position in the list.
  EXPECT_EQ(f.st.legend[1].color, default_feed_colour(core::VenueCode::Kraken, 0));
  EXPECT_EQ(f.st.legend[1].title, "Kraken XBT/USD");
  EXPECT_EQ(f.st.legend[2].color, 0x11223344u);
  EXPECT_FALSE(compare_set_overlays(f.st, f.st.overlays)) << "an equal list keeps the series";

  // 1000 has three trailing zeros, so 8 - 3 = 5 decimals. With exponent 2 the result would be -1
  // and is held at 0, and a tick of 0 has no zeros to take off, so the full exponent stays.
  core::Instrument i = inst(1, 8, 1000);
  EXPECT_EQ(price_decimals(i), 5u);
  i.price_exp = 2;
  EXPECT_EQ(price_decimals(i), 0u);
  i.tick_units = 0;
  EXPECT_EQ(price_decimals(i), 2u);
}

// Data no healthy feed sends (prices at the ends of the range, closes that are
// not numbers, a view of zero or undefined spacing) draws what it can and
// never reaches undefined arithmetic.
TEST(CompareOverlay, ExtremeInputsStayDefined) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  Fixture f;
  // The distance between these two extremes does not fit in int64_t, so a plain high - low over
  // both bars would overflow.
  f.bars[3].low = std::numeric_limits<int64_t>::min();
  f.bars[4].high = std::numeric_limits<int64_t>::max();
  compare_set_overlays(f.st, {overlay(7, 0), overlay(7, 1)});
  for (size_t k = 0; k < 2; ++k) f.st.series[k] = {{0, kNaN}, {60, 1e308}, {120, kInfinity}, {180, -5}, {240, 2.0}};
  for (double spacing : {0.0, kNaN, -3.0, 1e-300}) {
    scene::TimeAxisView v = view();
    v.spacing = spacing;
    v.offset = spacing == 0 ? kNaN : 1e300;
    compare_overlay_build(f.st, f.instruments, std::span<const scene::CandleBar>(f.bars), v, 1, 2, f.candle);
    // Whatever the view says, the visible range must stay ordered and inside the bar list.
    EXPECT_LE(f.st.key.first, f.st.key.last);
    EXPECT_LT(f.st.key.last, f.bars.size());
  }
  compare_overlay_build(f.st, f.instruments, std::span<const scene::CandleBar>(f.bars), view(), UINT64_MAX, 18,
                        f.candle);
  EXPECT_EQ(f.st.legend.size(), 2u);
}

// Seeded random charts, each built once; the inputs and what the chart made of
// them go to a file that a plain Python model of the same rules checks.
TEST(CompareOverlay, MatchesAPlainModelOverRandomCharts) {
  // The fixed seed gives the same charts on every run, so a failing case can be repeated.
  std::mt19937_64 rng(2026);
  // Both ends are included: pick(0, 5) gives 0 to 5. hi must not be below lo.
  const auto pick = [&](int64_t lo, int64_t hi) { return lo + static_cast<int64_t>(rng() % uint64_t(hi - lo + 1)); };
  const auto num = [](double v) {
    char b[64];
    // Seventeen significant digits bring a double back exactly, so the model computes with the
    // same values as the chart.
    std::snprintf(b, sizeof b, "%.17g", v);
    return std::string(b);
  };
  std::ostringstream js;
  js << "[";
  for (int c = 0; c < 80; ++c) {
    const int64_t n = pick(1, 40);
    // Indices start above 2^40, so code that cuts them to 32 bits or takes them for list positions
    // shows up as a mismatch.
    const uint64_t i0 = (uint64_t{1} << 40) + static_cast<uint64_t>(pick(0, 1000));
    const uint8_t exp = static_cast<uint8_t>(std::vector<int>{0, 2, 8}[rng() % 3]);
    const int64_t units = std::vector<int64_t>{1, 5, 100}[rng() % 3];
    std::vector<scene::CandleBar> bars;
    int64_t price = pick(1000, 100000);
    for (int64_t i = 0; i < n; ++i) {
      scene::CandleBar b;
      b.index = i0 + static_cast<uint64_t>(i);
      b.open_ns = i * 60 + pick(0, 5);
      // From 1000 the walk can fall by 300 a bar, so closes at or below zero are possible.
      price += pick(-300, 300);
      b.close = price;
      b.low = price - pick(0, 200);
      b.high = price + pick(0, 200);
      bars.push_back(b);
    }
    scene::TimeAxisView v;
    v.first = static_cast<int64_t>(i0);
    v.last = static_cast<int64_t>(i0) + n - 1;
    v.spacing = static_cast<double>(pick(1, 20));
    v.offset = static_cast<double>(pick(-30, 50)) / 10;
    v.width = static_cast<double>(pick(1, 400));
    std::vector<CompareOverlay> ovs;
    std::vector<core::Instrument> insts;
    const int64_t count = pick(1, 4);
    const core::VenueCode venues[] = {core::VenueCode::Synth,  core::VenueCode::Coinbase, core::VenueCode::Coinbase,
                                      core::VenueCode::Kraken, core::VenueCode::Binance,  core::VenueCode::Replay};
    for (int64_t k = 0; k < count; ++k) {
      CompareOverlay o = overlay(static_cast<uint32_t>(10 + k), static_cast<uint8_t>(rng() % 2), venues[rng() % 6]);
      // About one overlay in four chooses a colour, and the set low bit keeps that colour from
      // being zero.
      if (rng() % 4 == 0) o.color = static_cast<uint32_t>(rng()) | 1u;
      ovs.push_back(o);
      insts.push_back(inst(o.feed.instrument));
    }
    CompareState st;
    // This must come before the series are filled, since it makes one series per overlay and the
    // loop below indexes them.
    compare_set_overlays(st, ovs);
    for (int64_t k = 0; k < count; ++k) {
      const int64_t pts = rng() % 8 == 0 ? 0 : pick(1, 30);
      // A series may start before the first bar or after the last one has opened, so some bars, or
      // all of them, have no value yet.
      int64_t t = pick(-200, n * 60);
      const bool flat = rng() % 5 == 0;
      for (int64_t j = 0; j < pts; ++j) {
        // The step can be zero, so several points may share a time, but time never runs backwards.
        t += pick(0, 120);
        const double val = flat ? 7.5 : (rng() % 10 == 0 ? 0.0 : static_cast<double>(pick(1, 5000)) / 100);
        st.series[static_cast<size_t>(k)].push_back({t, val});
      }
    }
    scene::CandleChartState candle;
    compare_overlay_build(st, insts, std::span<const scene::CandleBar>(bars), v, static_cast<uint64_t>(units), exp,
                          candle);

    js << (c ? "," : "") << "{\"tick_units\":" << units << ",\"price_exp\":" << int(exp)
       << ",\"view\":{\"first\":" << v.first << ",\"last\":" << v.last << ",\"spacing\":" << num(v.spacing)
       << ",\"offset\":" << num(v.offset) << ",\"width\":" << num(v.width) << "},\"bars\":[";
    for (size_t i = 0; i < bars.size(); ++i)
      js << (i ? "," : "") << "{\"index\":" << bars[i].index << ",\"open_ns\":" << bars[i].open_ns
         << ",\"low\":" << bars[i].low << ",\"high\":" << bars[i].high << ",\"close\":" << bars[i].close << "}";
    js << "],\"overlays\":[";
    for (size_t k = 0; k < ovs.size(); ++k) {
      js << (k ? "," : "") << "{\"mode\":" << int(ovs[k].mode) << ",\"venue\":" << int(ovs[k].feed.venue)
         << ",\"color\":" << ovs[k].color << ",\"series\":[";
      for (size_t j = 0; j < st.series[k].size(); ++j)
        js << (j ? "," : "") << "[" << st.series[k][j].time << "," << num(st.series[k][j].price) << "]";
      js << "]}";
    }
    js << "],\"out\":{\"range\":";
    if (st.range.present)
      js << "[" << st.range.low << "," << st.range.high << "]";
    else
      js << "null";
    js << ",\"lines\":[";
    // Lines can be fewer than overlays, because one without data gets none. The id tells which
    // overlay a line belongs to.
    for (size_t k = 0; k < st.lines.size(); ++k) {
      js << (k ? "," : "") << "{\"id\":" << st.lines[k].series_id << ",\"color\":" << st.lines[k].color
         << ",\"points\":[";
      for (size_t j = 0; j < st.lines[k].points.size(); ++j)
        js << (j ? "," : "") << "[" << st.lines[k].points[j].x << "," << num(st.lines[k].points[j].value) << "]";
      js << "]}";
    }
    js << "],\"legend\":[";
    for (size_t k = 0; k < st.legend.size(); ++k)
      js << (k ? "," : "") << "{\"change_valid\":" << st.legend[k].change_valid
         << ",\"change_percent\":" << num(st.legend[k].change_percent) << ",\"no_data\":" << int(st.legend[k].no_data)
         << ",\"color\":" << st.legend[k].color << "}";
    js << "]}}";
  }
  js << "]";
  // The process id keeps test processes running at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("qx_compare_model_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto cases = dir / "cases.json";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // Python opens it.
  std::ofstream(cases) << js.str();
  const char* src = std::getenv("QX_SOURCE_DIR");
  const std::string model = std::string(src ? src : ".") + "/src/sdk/panels/chart/tests/compare_model.py";
  const std::string cmd = "/usr/bin/python3 '" + model + "' '" + cases.string() + "'";
  // A non-zero status fails the test, whether the model disagrees or could not be run. EXPECT lets
  // the test go on, so the directory is removed either way.
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qx::sdk
