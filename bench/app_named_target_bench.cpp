// What opening a popover by a target name costs when the target lies nowhere on the
// chart: the grid walk from 2 points in, 3 points apart, over a 1920 × 1080 candle
// chart of 2,000 bars with two lower panes, asking the real chart for its hit target
// at each of the 640 × 360 points (230,400 hit tests), as the tab body does before it
// says "nothing there". Our code only: "self named_target_walk: X" is the budget of 6 ms
// over the time of one walk (above 1 is within it).
#include <cstdio>
#include <cstring>

#include "app/chart/chart_popups.hpp"
#include "bench_common.hpp"
#include "engine/views/pipeline.hpp"
#include "scene/style.hpp"
#include "sdk/panels/chart/ind_overlays.hpp"
#include "sdk/panels/chart/panel_chart.hpp"

namespace {

using namespace qx;

constexpr int64_t kBars = 2'520;
constexpr int64_t kMin = 60'000'000'000;
constexpr int64_t kT0 = 1'700'000'000'000'000'000;

engine::ViewSlot view() {
  engine::ChartSnapshot c;
  c.instrument_id = 1;
  for (int64_t x = 0; x < kBars; ++x) {
    bars::Bar b;
    b.index = static_cast<uint64_t>(sdk::kBarIdBias + x);
    b.open_time = kT0 + x * kMin;
    b.end_time = b.open_time + kMin;
    b.open = 100'000 + (x * 37) % 400 - 200;
    b.close = b.open + ((x * 13) % 61) - 30;
    b.high = std::max(b.open, b.close) + (x % 17);
    b.low = std::min(b.open, b.close) - (x % 11);
    b.volume = 10 + x % 7;
    b.trades = 5;
    c.bars.push_back(b);
  }
  c.ids.series_first_id = static_cast<uint64_t>(sdk::kBarIdBias);
  c.ids.series_end_id = static_cast<uint64_t>(sdk::kBarIdBias + kBars);
  c.series_epoch = 1;
  c.header.view_id = 1;
  c.header.published_ns = c.header.market_time_ns = kT0 + kBars * kMin;
  c.last_trade = {1, c.bars.back().close};
  engine::ViewSlot s;
  s.content = std::move(c);
  s.stamp = 1;
  return s;
}

void BM_NamedTargetWalk(benchmark::State& state) {
  sdk::IndicatorRegistry registry;
  sdk::chart_overlay_registry_fill(registry);
  sdk::RegistryIndicatorMaker maker(registry);
  auto made = sdk::chart_panel_from_settings(
      *core::json_parse(R"({"instrument":1,"bars":"time:60","indicators":[{"name":"sma"},{"name":"rsi"}],)"
                        R"("panes":["volume","cvd_line"]})"),
      &maker);
  if (!made) {
    bench::fail_run(state, "the chart settings were refused");
    return;
  }
  std::unique_ptr<sdk::Panel> panel = std::move(*made);
  scene::PanelScene scene;
  const scene::ChartStyle style = scene::chart_style_from_theme(scene::builtin_themes()[0], false);
  core::Instrument inst;
  inst.id = 1;
  inst.price_exp = 2;
  std::memcpy(inst.symbol.bytes, "BTCUSDT", 7);
  inst.symbol.len = 7;
  const engine::ViewSlot v = view();
  const engine::ViewSlot* views[] = {&v};
  panel->resize(1920, 1080);
  for (int i = 0; i < 4; ++i) panel->paint_views(views, inst, style, kT0 + kBars * kMin, scene);
  // A chart without profile columns: the walk asks every point and finds nothing.
  size_t asked = 0;
  const app::ProbePredicate profile = app::probe_predicate("profile");
  bench::run_clocked(state, "named_target_walk", 1, bench::thread_seconds, [&] {
    asked = 0;
    const auto at = app::probe_scan(1920, 1080, 1.0f, [&](float x, float y) {
      ++asked;
      const sdk::PanelHit h = panel->hit_test(x, y);
      return app::probe_predicate_holds(profile, h.tag, h.a, h.b);
    });
    benchmark::DoNotOptimize(at);
  });
  if (asked != 640u * 360u) bench::fail_run(state, "the walk did not ask every grid point");
  // The chart was laid out: its time scale lies on the grid.
  const auto axis = app::probe_scan(1920, 1080, 1.0f, [&](float x, float y) {
    const sdk::PanelHit h = panel->hit_test(x, y);
    return app::probe_hit_qualifies("time_axis", h.tag, h.a, h.b);
  });
  if (!axis) bench::fail_run(state, "the chart has no time scale to find");
}
BENCHMARK(BM_NamedTargetWalk)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  if (int rc = qx::bench::run_benchmarks(argc, argv)) return rc;
  const qx::bench::Tally& t = qx::bench::tallies()["named_target_walk"];
  if (t.rate() > 0) std::printf("self named_target_walk: %.2f (%.3f ms a walk, budget 6)\n", 6e-3 * t.rate(), 1e3 / t.rate());
  return 0;
}
