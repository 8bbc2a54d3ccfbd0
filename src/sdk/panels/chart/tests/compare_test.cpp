// The compare overlay: percent and absolute lines on the main scale, the
// legend, default colours, the price range handed to the candle scale, and
// rebuilding only when something it reads changed.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "scene/candle/candle_chart.hpp"
#include "sdk/panels/chart/compare_overlay.hpp"

namespace qx::sdk {
namespace {

core::Instrument inst(uint32_t id, uint8_t price_exp = 2, int64_t tick_units = 1) {
  core::Instrument i;
  i.id = id;
  i.venue = core::VenueCode::Coinbase;
  i.symbol = *core::symbol_from_text("ETH-USD");
  i.price_exp = price_exp;
  i.tick_units = tick_units;
  return i;
}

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
  scene::TimeAxisView v;
  v.spacing = 10;
  v.width = 100;
  v.first = 0;
  v.last = 19;
  return v;
}

struct Fixture {
  CompareState st;
  scene::CandleChartState candle;
  std::vector<core::Instrument> instruments{inst(7)};
  std::vector<scene::CandleBar> bars = main_bars();
  void build() {
    compare_overlay_build(st, instruments, std::span<const scene::CandleBar>(bars), view(), 1, 2, candle);
  }
};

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
  ASSERT_TRUE(at12 && at15);
  EXPECT_DOUBLE_EQ(*at12, 11200);
  EXPECT_DOUBLE_EQ(*at15, 11200 * 1.5);
  ASSERT_EQ(f.st.legend.size(), 1u);
  const CompareLegendEntry& e = f.st.legend[0];
  EXPECT_EQ(e.change_valid, 1u);
  EXPECT_DOUBLE_EQ(e.change_percent, 50);
  EXPECT_EQ(e.title, "Coinbase ETH-USD");
  EXPECT_EQ(e.quote, "USD");
  EXPECT_EQ(e.value_text, "3.00");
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
  ASSERT_EQ(f.st.lines[0].points.size(), 20u);
  for (const LinePoint& p : f.st.lines[0].points) EXPECT_DOUBLE_EQ(p.value, 11450) << "all equal: the middle line";
  EXPECT_FALSE(f.st.range.present) << "an absolute overlay does not widen the main scale";

  f.st.series[0] = {{0, 1.0}, {15 * 60, 3.0}};
  ++f.st.input_generation;
  f.build();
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
  f.st.stored_counts = {1, 1};
  scene::TimeAxisView one = view();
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

  f.instruments.push_back(inst(8, 3, 50));
  f.build();
  EXPECT_EQ(f.st.stored_counts[1], 0u) << "a new instrument record makes the series refill";
  EXPECT_EQ(f.st.legend[1].value_text, "1.00") << "price exponent 3 less the zero of 50";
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
  EXPECT_EQ(default_feed_colour(core::VenueCode::Coinbase, 0), 0xFFE9B456u);
  EXPECT_EQ(default_feed_colour(core::VenueCode::Coinbase, 1), 0xFFEFC985u);  // 133, 201, 239
  EXPECT_EQ(default_feed_colour(core::VenueCode::Coinbase, 2), 0xFFF5DEB5u);  // 181, 222, 245
  EXPECT_EQ(default_feed_colour(core::VenueCode::Schwab, 0), 0xFF009FE6u);
  EXPECT_EQ(default_feed_colour(core::VenueCode::Synth, 99), default_feed_colour(core::VenueCode::Synth, 3))
      << "lightening stops at 0.7";

  Fixture f;
  CompareOverlay chosen = overlay(7, 0);
  chosen.color = 0x11223344;
  compare_set_overlays(f.st, {overlay(7, 0), overlay(9, 0, core::VenueCode::Kraken, "XBT/USD"), chosen});
  f.build();
  EXPECT_EQ(f.st.legend[0].color, default_feed_colour(core::VenueCode::Coinbase, 0));
  EXPECT_EQ(f.st.legend[1].color, default_feed_colour(core::VenueCode::Kraken, 0));
  EXPECT_EQ(f.st.legend[1].title, "Kraken XBT/USD");
  EXPECT_EQ(f.st.legend[2].color, 0x11223344u);
  EXPECT_FALSE(compare_set_overlays(f.st, f.st.overlays)) << "an equal list keeps the series";

  core::Instrument i = inst(1, 8, 1000);
  EXPECT_EQ(price_decimals(i), 5u);
  i.price_exp = 2;
  EXPECT_EQ(price_decimals(i), 0u);
  i.tick_units = 0;
  EXPECT_EQ(price_decimals(i), 2u);
}

}  // namespace
}  // namespace qx::sdk
