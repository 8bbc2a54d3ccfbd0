// The candle chart's overlay layers over 131,072 bars with 2,000 visible: ten
// indicators fed by the indicator host, four lower panes, four compare overlays
// and twenty drawings in one scene.
// - steady frame: nothing changed; time per frame, and the run fails when a
//   frame allocates or marks a scene slot dirty;
// - new-bar frame: the forming bar moved, so every overlay takes one bar, the
//   panes and compare lines are rebuilt;
// - feeding: one new bar against a replay of every bar through the same ten
//   overlays, printed as "self" (our code against our code).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench_common.hpp"
#include "core/json.hpp"
#include "sdk/docs/chart_sections.hpp"
#include "sdk/panels/chart/compare_overlay.hpp"
#include "sdk/panels/chart/drawings_layer.hpp"
#include "sdk/panels/chart/ind_feed.hpp"
#include "sdk/panels/chart/ind_overlays.hpp"
#include "sdk/panels/chart/lower_panes.hpp"

// Builds one large synthetic chart and times it in three situations: redrawn unchanged, redrawn
// after its last bar moved, and with only its indicators fed. The benchmarks share that chart
// through a static object, so changes made by one remain for the next. Each clocked body calls
// either the whole frame or the indicator feed alone, and a tick or a revised middle bar supplies
// the change. The allocation and dirty-slot checks rely on frames drawn before the clock starts.
QX_BENCH_COUNT_ALLOCATIONS

namespace {

using namespace qx;

constexpr size_t kBars = 131'072;
constexpr int64_t kMin = 60'000'000'000;
// Bar i has index 2^40 + i in bars, candles and anchors alike. The view's first and last carry the
// same offset, so all of them must shift together.
constexpr uint64_t kBias = uint64_t{1} << 40;

// Bars, candles and anchors run in parallel: entry i of each describes the same bar. The panel
// state objects live here too, so a frame works on what earlier frames left behind.
struct Chart {
  core::Instrument main;
  std::vector<core::Instrument> instruments;
  std::vector<bars::Bar> bars;
  std::vector<scene::CandleBar> candles;
  std::vector<uint8_t> panes;
  sdk::IndicatorHost host;
  sdk::LowerPanes lower;
  sdk::CompareState compare;
  sdk::DrawState draw;
  sdk::DrawingsLayer drawings;
  std::vector<scene::BarAnchor> anchors;
  scene::CandleChartState candle;
  scene::PanelScene scene;
  scene::ChartStyle style = scene::chart_style_from_theme(scene::builtin_themes()[0], false);
  uint64_t revision = 1;

  Chart() {
    main.id = 1;
    main.symbol = *core::symbol_from_text("BTCUSD");
    main.price_exp = 2;
    instruments.push_back(main);
    // An xorshift generator with a fixed seed, so each run gets the same bars; the seed must not
    // be zero, since zero would stay zero. x % 201 - 100 moves the price by -100 to 100 per bar.
    uint64_t x = 88172645463325252ull;
    int64_t price = 6'500'000, cum = 0;
    for (size_t i = 0; i < kBars; ++i) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      price += static_cast<int64_t>(x % 201) - 100;
      bars::Bar b;
      b.index = kBias + i;
      b.open_time = static_cast<int64_t>(i) * kMin;
      // End times are inclusive: bar 0 ends at 59,999,999,999 ns and bar 1 opens one nanosecond
      // later.
      b.end_time = b.open_time + kMin - 1;
      b.open = price - 20, b.close = price, b.high = price + 60, b.low = price - 70;
      b.volume = 100 + static_cast<int64_t>(x % 50);
      b.delta = static_cast<int64_t>(x % 41) - 20;
      cum += b.delta;
      b.cum_delta = cum;
      b.forming = i + 1 == kBars;
      bars.push_back(b);
      scene::CandleBar c;
      c.index = b.index, c.open_ns = b.open_time, c.end_ns = b.end_time;
      c.open = b.open, c.high = b.high, c.low = b.low, c.close = b.close;
      c.volume = b.volume, c.delta = b.delta, c.cum_delta = b.cum_delta;
      candles.push_back(c);
      anchors.push_back({static_cast<int64_t>(b.index), b.open_time, b.open, b.high, b.low, b.close});
    }
    sdk::IndicatorRegistry reg;
    sdk::chart_overlay_registry_fill(reg);
    const core::JsonValue none = core::JsonValue::object();
    for (const char* name : {"sma", "ema", "cum_delta", "rsi", "macd", "bollinger", "atr", "stochastic", "obv", "vwap"})
      sdk::chart_attach_indicator(host, std::move(*sdk::chart_overlay_build(reg, name, none)));
    // Panes are identified by their position in kPaneNames, so each name is looked up there; a
    // name absent from the table would add no pane.
    for (const char* p : {"volume", "buy_sell", "delta_hist", "cvd_line"})
      for (uint8_t i = 0; i < std::size(sdk::kPaneNames); ++i)
        if (sdk::kPaneNames[i] == p) panes.push_back(i);
    std::vector<sdk::CompareOverlay> overlays;
    for (uint32_t k = 0; k < 4; ++k) {
      core::Instrument o = main;
      o.id = 10 + k;
      instruments.push_back(o);
      sdk::CompareOverlay ov;
      ov.feed.instrument = o.id;
      ov.feed.venue = core::VenueCode::Coinbase;
      ov.feed.symbol = o.symbol;
      ov.mode = static_cast<uint8_t>(k % 2);
      overlays.push_back(ov);
    }
    sdk::compare_set_overlays(compare, overlays);
    // Each series gets a point at every bar's open time. Dividing by 100 undoes price_exp 2, and
    // the factor keeps the lines apart: a close of 6,500,000 becomes 65,000 for k = 0 and about
    // 84,500 for k = 3.
    for (uint32_t k = 0; k < 4; ++k)
      for (size_t i = 0; i < kBars; ++i)
        compare.series[k].push_back({bars[i].open_time, static_cast<double>(bars[i].close) * (1 + 0.1 * k) / 100});
    candle.view.spacing = 5;
    candle.view.width = 10'000;  // 2,000 bars at 5 px
    // First and last name the oldest and newest loaded bars, both inclusive, hence the - 1 below.
    // They span the whole history, not just the visible part.
    candle.view.first = static_cast<int64_t>(kBias);
    candle.view.last = static_cast<int64_t>(kBias + kBars - 1);
    scene::scene_clear(scene, 10'000, 800);
    draw.bars = anchors;  // what the candle builder fills when its bars change
    for (int i = 0; i < 20; ++i) {
      // Drawings start 90 bars apart and run for 40, so none overlap in time: the last one covers
      // bars kBars - 290 to kBars - 250. Multiplying by kMin lands exactly on a bar's open time.
      const int64_t t = static_cast<int64_t>(kBars - 2000 + 90 * i) * kMin;
      scene::drawings_add(draw.set, static_cast<scene::DrawingKind>(i % 3), t, 6'500'000, t + 40 * kMin, 6'501'000,
                          scene::default_drawing_style(static_cast<scene::DrawingKind>(i % 3)));
    }
  }

  void frame() {
    sdk::indicator_host_feed(host, sdk::FeedInput{bars, 1, true}, main);
    sdk::LowerPanesInput in;
    in.bars_view = true;
    in.bars = candles;
    in.panes = panes;
    in.bar_spacing = candle.view.spacing;
    in.revision = revision;
    sdk::lower_panes_build(lower, in, style, candle);
    sdk::compare_overlay_build(compare, instruments, std::span<const scene::CandleBar>(candles), candle.view, 1, 2,
                               candle);
    sdk::DrawingsFrame f;
    f.frame.plot = scene::Rect{0, 0, 10'000, 800};
    f.frame.view = candle.view;
    f.frame.scale.height = 800;
    f.frame.scale.top_value = 6'600'000;
    f.frame.scale.density = 0.004;
    sdk::drawings_layer_build(drawings, draw, f, style, scene);
  }

  // The forming bar moves by a tick.
  void tick() {
    // Both copies of the last bar move together, because the indicators read bars while the panes
    // and compare lines read candles. The bar count and indices stay the same, so the raised
    // revision tells the lower panes of the change.
    bars.back().close += 1;
    candles.back().close += 1;
    ++revision;
  }
};

// Built on the first call and kept until exit. Callers fetch it before their clock starts, so
// generating the history is not timed.
Chart& chart() {
  static Chart c;
  return c;
}

void BM_SteadyFrame(benchmark::State& state) {
  Chart& c = chart();
  // These frames absorb construction and any change an earlier benchmark left, so that counting
  // starts from a settled chart.
  c.frame();
  c.frame();
  uint64_t allocs = 0, frames = 0;
  bool dirty = false;
  bench::run_clocked(state, "steady", 1, bench::thread_seconds, [&] {
    // Ranges left by the frames above would otherwise be taken for work done by a steady frame.
    c.scene.quad_dirty.ranges.clear();
    c.scene.line_dirty.ranges.clear();
    c.scene.text_dirty.ranges.clear();
    bench::AllocCount count;
    c.frame();
    allocs += count.stop();
    ++frames;
    dirty = dirty || !c.scene.quad_dirty.ranges.empty() || !c.scene.line_dirty.ranges.empty() ||
            !c.scene.text_dirty.ranges.empty();
  });
  state.counters["allocs_per_frame"] = frames ? static_cast<double>(allocs) / static_cast<double>(frames) : 0;
  // The total is tested rather than the average, so a single allocation in any counted frame fails
  // the run.
  if (allocs) bench::fail_run(state, "a steady frame allocated");
  if (dirty) bench::fail_run(state, "a steady frame marked scene slots dirty");
}
BENCHMARK(BM_SteadyFrame)->Unit(benchmark::kMicrosecond);

void BM_NewBarFrame(benchmark::State& state) {
  Chart& c = chart();
  c.frame();
  bench::run_clocked(state, "new_bar", 1, bench::thread_seconds, [&] {
    c.tick();
    c.frame();
  });
}
BENCHMARK(BM_NewBarFrame)->Unit(benchmark::kMicrosecond);

void BM_FeedNewBar(benchmark::State& state) {
  Chart& c = chart();
  // Brings the host up to date before the counter is read, so that a replay owed to earlier
  // changes is not blamed on the ticks.
  c.frame();
  const uint64_t before = c.host.counters.replays;
  bench::run_clocked(state, "feed_new_bar", 1, bench::thread_seconds, [&] {
    c.tick();
    sdk::indicator_host_feed(c.host, sdk::FeedInput{c.bars, 1, true}, c.main);
  });
  if (c.host.counters.replays != before) bench::fail_run(state, "a forming-bar change replayed");
}
BENCHMARK(BM_FeedNewBar)->Unit(benchmark::kMicrosecond);

void BM_FeedReplay(benchmark::State& state) {
  Chart& c = chart();
  bench::run_clocked(state, "feed_replay", 1, bench::thread_seconds, [&] {
    // The close rises on every pass, so it differs from the value fed last time. The tick stays in
    // so that this body differs from the new-bar one only by the revision.
    c.bars[c.bars.size() / 2].close += 1;  // a revised bar under the fed ones
    c.tick();
    sdk::indicator_host_feed(c.host, sdk::FeedInput{c.bars, 1, true}, c.main);
  });
}
BENCHMARK(BM_FeedReplay)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return qx::bench::bench_main(argc, argv, {{"feed_new_bar", "feed_replay"}}, {"self chart_feed_new_bar_vs_replay"});
}
