// alerts_list_1000: one frame of the "Alerts" window with 1,000 rules on its list tab
// (sorted by label, a row each with its state, detail line and buttons), in an ImGui
// frame without a renderer. Target: p99 at most 0.5 ms a frame. The figure line is ours
// against ours: the same frame with the window closed (`self alerts_list_1000`).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "alert/store.hpp"
#include "app/alerts/alert_windows.hpp"
#include "bench_common.hpp"
#include "gui/tests/headless_imgui.hpp"

namespace {

using namespace qx::app;

std::vector<double> g_frame_s;

qx::alert::AlertStore store_of(int n) {
  qx::alert::AlertStore store;
  for (int i = 0; i < n; ++i) {
    qx::alert::AlertKind k;
    k.tag = qx::alert::AlertKindTag::above;
    k.level.fixed = 60'000 + i;
    const std::string label = "SYM" + std::to_string(i % 97) + "/USDT";
    auto rule = qx::alert::alert_rule_new("binanceus_" + label, label, 2, k);
    rule.fired = uint32_t(i % 5);
    rule.last_fired_ns = 1'767'571'200'000'000'000;
    qx::alert::alerts_add_rule(store, std::move(rule), 0);
  }
  return store;
}

void frames(benchmark::State& state, bool open, const char* name) {
  qx::gui::test::HeadlessImGui ui(1280, 800);
  qx::alert::AlertStore store = store_of(1000);
  AlertWindowsState st;
  st.window_open = open;
  std::vector<std::string> toasts;
  std::vector<double>& times = g_frame_s;
  if (open) times.clear();
  qx::bench::run_clocked(state, name, 1, qx::bench::steady_seconds, [&] {
    const double t0 = qx::bench::steady_seconds();
    ImGui::NewFrame();
    alert_windows_frame(st, store, alert_windows_default_body(), {}, 0, toasts);
    ImGui::EndFrame();
    if (open) times.push_back(qx::bench::steady_seconds() - t0);
  });
}

void list_open(benchmark::State& state) {
  frames(state, true, "open");
}
void list_closed(benchmark::State& state) {
  frames(state, false, "closed");
}

BENCHMARK(list_open)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(list_closed)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  if (int rc = qx::bench::run_benchmarks(argc, argv)) return rc;
  if (!g_frame_s.empty()) {
    std::sort(g_frame_s.begin(), g_frame_s.end());
    std::printf("alerts list of 1000 rules: p99 %.3f ms a frame over %zu frames\n",
                1e3 * g_frame_s[g_frame_s.size() * 99 / 100], g_frame_s.size());
  }
  qx::bench::print_ratios({{"open", "closed"}}, {"self alerts_list_1000"});
  return 0;
}
