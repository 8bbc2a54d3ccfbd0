// What the chart controls cost every frame with 8 charts on screen: deciding
// their chips and tick-trace strips from their settings, building their
// toolbars' buttons, and a drawings sync in which nothing changed (which must
// read no file and write none). Our code only, so no figure lines: the times
// are the result.
#include <string>
#include <vector>

#include "app/chart/chart_strips.hpp"
#include "app/chart/drawings_sync.hpp"
#include "app/chart/toolbar_model.hpp"
#include "bench_common.hpp"
#include "sdk/host/draw_state.hpp"
#include "shell/names.hpp"

namespace {

using namespace qx;

std::vector<core::JsonValue> eight_chart_settings() {
  std::vector<core::JsonValue> out;
  for (int i = 0; i < 8; ++i) {
    const std::string text = std::string(R"({"chart_type":")") + (i % 3 == 2 ? "footprint" : "candle") +
                             R"(","liq":{"on":true},"tick_trace":{"on":)" + (i % 2 ? "true" : "false") +
                             R"(},"show_iceberg":true,"show_prints":true,"indicators":[{"kind":"ema","length":20},)"
                             R"({"kind":"vwap"}],"events":{"show":true}})";
    out.push_back(*core::json_parse(text));
  }
  return out;
}

void BM_StripsOf8Charts(benchmark::State& state) {
  const auto settings = eight_chart_settings();
  for (auto _ : state)
    for (const auto& s : settings) {
      auto g = app::chart_chips(s);
      benchmark::DoNotOptimize(g);
      benchmark::DoNotOptimize(app::tick_trace_strip_wanted(s));
    }
}
BENCHMARK(BM_StripsOf8Charts)->Unit(benchmark::kMicrosecond);

void BM_ToolbarsOf8Charts(benchmark::State& state) {
  app::ToolbarInput in;
  in.tool = "trend";
  in.drawings = 12;
  for (auto _ : state)
    for (int i = 0; i < 8; ++i) {
      auto b = app::toolbar_buttons(in);
      benchmark::DoNotOptimize(b);
    }
}
BENCHMARK(BM_ToolbarsOf8Charts)->Unit(benchmark::kMicrosecond);

void BM_IdleDrawingsSyncOf8Charts(benchmark::State& state) {
  app::DrawingsStore store;  // a folder with no files: the first frame finds none
  store.folder = std::string("/nonexistent-bench-folder");
  std::vector<sdk::DrawState> draws(8);
  std::vector<uint64_t> live;
  std::vector<app::DrawingsChart> charts;
  for (uint64_t i = 0; i < 8; ++i) {
    live.push_back(i + 1);
    charts.push_back({i + 1, shell::join_b64url_pair("binance", i % 2 ? "BTCUSDT" : "ETHUSDT"), &draws[i], false});
  }
  app::sync_drawings(store, charts, live);  // the first frame loads (nothing there)
  for (auto _ : state) {
    auto m = app::sync_drawings(store, charts, live);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_IdleDrawingsSyncOf8Charts)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return qx::bench::run_benchmarks(argc, argv);
}
