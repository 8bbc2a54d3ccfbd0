// One candle frame put together the way the chart's scene build runs it: the
// indicator host fed from the bars, the lower panes, a compare overlay, the
// candle scene drawing their series, then the drawings layer. A repeated frame
// leaves no dirty slot anywhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/docs/chart_sections.hpp"
#include "sdk/panels/chart/compare_overlay.hpp"
#include "sdk/panels/chart/drawings_layer.hpp"
#include "sdk/panels/chart/ind_feed.hpp"
#include "sdk/panels/chart/ind_overlays.hpp"
#include "sdk/panels/chart/lower_panes.hpp"

namespace qx::sdk {
namespace {

constexpr int64_t kMin = 60'000'000'000;
constexpr int64_t kT0 = 1'760'000'400'000'000'000;
// Bar keys start here instead of at 0, so a test that mixes up a key and a list position fails
// visibly.
constexpr uint64_t kBias = uint64_t{1} << 40;

// Finds a pane's id as its position in `kPaneNames`. An unknown name gives 0, the same id as the
// first entry, so a misspelt name does not fail here.
uint8_t pane_id(std::string_view name) {
  for (uint8_t i = 0; i < std::size(kPaneNames); ++i)
    if (kPaneNames[i] == name) return i;
  return 0;
}

// Runs share one byte buffer and name their part by offset and length; runs of length 0 are
// skipped.
std::vector<std::string> texts(const scene::PanelScene& s) {
  std::vector<std::string> out;
  for (const scene::TextRun& t : s.texts)
    if (t.text_len) out.emplace_back(reinterpret_cast<const char*>(s.text_bytes.data()) + t.text_off, t.text_len);
  return out;
}

// Matches a part of a run, so a label may carry more text around the wanted words.
bool has_text(const scene::PanelScene& s, std::string_view want) {
  for (const std::string& t : texts(s))
    if (t.find(want) != std::string::npos) return true;
  return false;
}

// Holds the inputs and each layer's state across calls of `run`, which is what lets a later frame
// find that nothing changed. The inputs are set once in the constructor.
struct Frame {
  core::Instrument main;
  std::vector<core::Instrument> instruments;
  std::vector<bars::Bar> bars;
  std::vector<scene::CandleBar> candles;
  // The order here is the order the lower panes are expected in: volume first, then the trade
  // delta.
  std::vector<uint8_t> panes{pane_id("volume"), pane_id("cvd_trades")};
  std::vector<CvdTrade> trades;
  IndicatorHost host;
  LowerPanes lower;
  CompareState compare;
  DrawState draw;
  DrawingsLayer drawings;
  scene::CandleChartState candle;
  scene::PanelScene scene;
  scene::ChartStyle style = scene::chart_style_from_theme(scene::builtin_themes()[0], false);

  Frame() {
    main.id = 7;
    main.symbol = *core::symbol_from_text("ETHUSD");
    main.price_exp = 2;
    core::Instrument other = main;
    other.id = 8;
    other.symbol = *core::symbol_from_text("BTC-USD");
    instruments = {main, other};
    for (uint64_t i = 0; i < 40; ++i) {
      bars::Bar b;
      b.index = kBias + i;
      b.open_time = kT0 + static_cast<int64_t>(i) * kMin;
      // Each bar ends one nanosecond before the next opens, so no time belongs to two bars.
      b.end_time = b.open_time + kMin - 1;
      // Closes repeat every seven bars from 1000 to 1018. Bar 8 closes at 1003, opens at 1001, and
      // spans 998 to 1007, so the high and low always enclose both.
      b.close = 1000 + static_cast<int64_t>(i % 7) * 3;
      b.open = b.close - 2;
      b.high = b.close + 4;
      b.low = b.close - 5;
      b.volume = 10 + static_cast<int64_t>(i);
      b.delta = static_cast<int64_t>(i % 5) - 2;
      b.cum_delta = static_cast<int64_t>(i);
      bars.push_back(b);
      scene::CandleBar c;
      c.index = b.index;
      c.open_ns = b.open_time;
      c.end_ns = b.end_time;
      c.open = b.open, c.high = b.high, c.low = b.low, c.close = b.close;
      c.volume = b.volume;
      c.delta = b.delta;
      c.cum_delta = b.cum_delta;
      candles.push_back(c);
      // One trade falls inside each bar, 10 ns after its open, which is why 40 trade deltas are
      // expected later.
      trades.push_back(CvdTrade{b.open_time + 10, 3, 1});
    }
    // The five-bar average has its first value at the fifth bar: (1000 + 1003 + 1006 + 1009 +
    // 1012) / 5 = 1006.
    chart_attach_indicator(host, sma_overlay_new(AverageSettings{5, AverageSource::Close}));
    CompareOverlay ov;
    // Must equal the id of the second entry in `instruments`, the instrument being compared.
    ov.feed.instrument = 8;
    ov.feed.venue = core::VenueCode::Coinbase;
    ov.feed.symbol = other.symbol;
    compare_set_overlays(compare, {ov});
    // `series[0]` is indexed directly, so the overlay has to be set before its points are added.
    // The values cycle through 20, 21 and 22 at the bars' open times.
    for (int64_t i = 0; i < 40; ++i) compare.series[0].push_back({kT0 + i * kMin, 20.0 + static_cast<double>(i % 3)});
    candle.width = 800;
    candle.height = 600;
    candle.view.spacing = 12;
    candle.view.min_spacing = 2;
    candle.sub_pane_px = 100;
    scene::DrawingStyle st = scene::default_drawing_style(scene::DrawingKind::Trend);
    // Both ends lie on bar open times, bars 5 and 30, inside the 40 bars.
    scene::drawings_add(draw.set, scene::DrawingKind::Trend, kT0 + 5 * kMin, 1000, kT0 + 30 * kMin, 1010, st);
  }

  // Builds one frame. Indicators, lower panes and the compare overlay come first because the
  // candle scene draws their series; the drawings come last because they need the layout and scale
  // that the scene leaves in `candle`.
  void run() {
    indicator_host_feed(host, FeedInput{bars, 1, true}, main);
    LowerPanesInput in;
    in.bars_view = true;
    in.bars = candles;
    in.panes = panes;
    in.trades = trades;
    in.bar_spacing = candle.view.spacing;
    lower_panes_build(lower, in, style, candle);
    compare_overlay_build(compare, instruments, std::span<const scene::CandleBar>(candles), candle.view, 1, 2, candle);

    // What the chart's series collector hands the candle scene.
    std::vector<scene::IndicatorSeries> series;
    for (const core::SeriesList& list : host.series)
      for (const core::OutputSeries& s : list.series) {
        scene::IndicatorSeries& o = series.emplace_back();
        for (const core::SeriesPoint& p : s.points) o.points.push_back({p.time, p.value});
        o.color = s.color, o.kind = s.style, o.pane = s.pane;
      }
    // Lower panes and compare lines use the same line type, so one helper appends both after the
    // indicator series.
    const auto add = [&](const std::vector<LineSeries>& from) {
      for (const LineSeries& s : from) {
        scene::IndicatorSeries& o = series.emplace_back();
        for (const LinePoint& p : s.points) o.points.push_back({p.x, p.value});
        o.color = s.color, o.kind = s.bar_style, o.pane = s.pane;
      }
    };
    add(lower.pane_series);
    add(compare.lines);
    // The scene's list is replaced only when the number of series or of points differs. That is
    // enough here because the inputs stay fixed after construction; a changed value with equal
    // counts would not be noticed. This first check also makes the sizes equal, so the loop below
    // can index both lists.
    if (series.size() != candle.series.size()) candle.series = series;
    for (size_t i = 0; i < series.size(); ++i)
      if (series[i].points.size() != candle.series[i].points.size()) candle.series = series;

    scene::CandleChartInput ci;
    ci.status = scene::kCandleReady;
    ci.bars = candles;
    ci.last_price = candles.back().close;
    ci.clock_data_ns = candles.back().end_ns;
    ci.clock_speed = 0;
    scene::candle_chart_scene(candle, ci, main, style, 0, scene);

    std::vector<scene::BarAnchor> anchors;
    for (const scene::CandleBar& c : candles)
      anchors.push_back({static_cast<int64_t>(c.index), c.open_ns, c.open, c.high, c.low, c.close});
    draw.bars = anchors;
    DrawingsFrame f;
    // The layout is read only after the candle scene has run. The plot covers the main price area
    // alone, without the header or lower panes.
    const scene::CandleLayout& l = *candle.layout;
    f.frame.plot = scene::Rect{l.pane_x, l.header_h, l.pane_w, l.main_h};
    f.frame.view = candle.view;
    f.frame.scale = candle.scale;
    drawings_layer_build(drawings, draw, f, style, scene);
  }
  // Forgets the changes marked so far, so that the next `run` shows only its own.
  void clean() {
    scene.quad_dirty.ranges.clear();
    scene.line_dirty.ranges.clear();
    scene.text_dirty.ranges.clear();
  }
};

TEST(CandleFrame, PanesComparesIndicatorsAndDrawingsInOneScene) {
  Frame f;
  f.run();
  const scene::CandleLayout& l = *f.candle.layout;
  // Stops the test on a wrong count, since the next lines read the first two kinds.
  ASSERT_EQ(l.key.sub_pane_count, 2u);
  EXPECT_EQ(l.key.kinds[0], kPaneVolume);
  EXPECT_EQ(l.key.kinds[1], kPaneCvdTrades);
  EXPECT_TRUE(has_text(f.scene, "Volume"));
  EXPECT_TRUE(has_text(f.scene, "Cumulative delta (every trade)"));
  EXPECT_GT(f.candle.bar_count, 0u) << "volume bars drawn";
  EXPECT_GT(f.candle.line_count, 0u) << "the SMA and the compare line drawn";
  EXPECT_EQ(f.candle.trade_deltas.size(), 40u);
  ASSERT_EQ(f.compare.lines.size(), 1u);
  EXPECT_TRUE(f.candle.keep_in_view) << "the percent overlay widens the price scale";
  EXPECT_GT(f.drawings.lines, 0u) << "the trend line is drawn over the candles";
  EXPECT_FALSE(f.host.series[0].series.empty());
  EXPECT_EQ(f.host.series[0].series[0].points.front().time, static_cast<int64_t>(kBias + 4))
      << "the average's first point sits on its fifth bar";

  // A frame where nothing changed leaves nothing to upload.
  f.run();
  // Marks left by the first two frames are cleared here, so the checks below judge the third frame
  // alone.
  f.clean();
  f.run();
  EXPECT_TRUE(f.scene.quad_dirty.ranges.empty());
  EXPECT_TRUE(f.scene.line_dirty.ranges.empty());
  EXPECT_TRUE(f.scene.text_dirty.ranges.empty());
  // The second and third frames feed the host the same bars and input as the first, which accounts
  // for two skips.
  EXPECT_GE(f.host.counters.skipped, 2u);
}

}  // namespace
}  // namespace qx::sdk
