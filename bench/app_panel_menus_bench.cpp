// What a chart's chips and its indicators window cost per frame in ImGui without a
// renderer: the bar-length chips and a row of two overlay and three indicator chips
// against a frame of as many bare ImGui buttons (the toolkit's own floor, "bound"),
// and the indicators window's body with a two-word search over the 65 catalogue
// rows. Each prints its 99th percentile per frame.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/panel_menus/chips.hpp"
#include "app/panel_menus/indicator_editor.hpp"
#include "bench_common.hpp"
#include "gui/tests/headless_imgui.hpp"

namespace {

using namespace qx;

gui::test::HeadlessImGui& gui() {
  static gui::test::HeadlessImGui g(1600, 1000);
  return g;
}

template <class Draw>
void frame(Draw&& draw) {
  gui::test::begin_frame(400, 300, false, 0, "host");
  draw();
  ImGui::End();
  ImGui::Render();
}

std::vector<core::JsonValue> indicators() {
  return core::json_parse(R"([{"name":"rsi"},{"name":"macd","settings":{"fast":8}},{"name":"wma","hidden":true}])")
      ->arr;
}

// The chips draw 4 bar-length chips and 2 × 2 + 3 × 3 buttons: 17 controls.
constexpr int kControls = 17;

void BM_ChartChips(benchmark::State& state) {
  gui();
  const std::vector<app::panel_menus::OverlayChip> overlays = {
      {*core::json_parse(R"({"show_iceberg":false})"), 14, "Icebergs"},
      {*core::json_parse(R"({"events":{"show":false}})"), 1, "Events"}};
  const auto list = indicators();
  const shell::BarType bars{shell::BarKind::Time, 300, 0};
  bench::run_clocked(state, "chart_chips", 1, bench::thread_seconds, [&] {
    frame([&] {
      app::panel_menus::ChipsOut out;
      benchmark::DoNotOptimize(app::panel_menus::bar_length_chips(bars, {}));
      app::panel_menus::chart_chips(overlays, list, 1200, {}, out);
      benchmark::DoNotOptimize(out);
    });
  });
}
BENCHMARK(BM_ChartChips)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_BareButtons(benchmark::State& state) {
  gui();
  bench::run_clocked(state, "bare_buttons", 1, bench::thread_seconds, [&] {
    frame([&] {
      for (int i = 0; i < kControls; ++i) {
        ImGui::PushID(i);
        if (i) ImGui::SameLine();
        benchmark::DoNotOptimize(ImGui::Button("chip"));
        ImGui::PopID();
      }
    });
  });
}
BENCHMARK(BM_BareButtons)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_IndicatorEditorSearch(benchmark::State& state) {
  gui();
  const auto list = indicators();
  std::string search = "moving average";
  std::vector<app::UiAction> actions;
  bench::run_clocked(state, "indicator_editor", 1, bench::thread_seconds, [&] {
    frame([&] { app::panel_menus::indicator_list_editor(search, list, actions, 1); });
    if (!actions.empty()) bench::fail_run(state, "drawing the editor queued an action");
  });
}
BENCHMARK(BM_IndicatorEditorSearch)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// The 99th percentile of a benchmark's per-frame times, in microseconds.
double p99_us(const std::string& name) {
  std::vector<double> rates = bench::samples()[name];
  if (rates.empty()) return 0;
  std::vector<double> us;
  for (double r : rates) us.push_back(1e6 / r);
  std::sort(us.begin(), us.end());
  return us[std::min(us.size() - 1, size_t(double(us.size()) * 0.99))];
}

}  // namespace

int main(int argc, char** argv) {
  if (int rc = qx::bench::run_benchmarks(argc, argv)) return rc;
  qx::bench::print_ratios({{"chart_chips", "bare_buttons"}}, {"bound chart_chips"});
  std::printf("p99 chart_chips: %.1f us per frame (at most 150)\n", p99_us("chart_chips"));
  std::printf("p99 indicator_editor: %.1f us per frame (at most 500)\n", p99_us("indicator_editor"));
  return 0;
}
