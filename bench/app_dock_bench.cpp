// What keeping the layout and the docking areas in step costs: the structure
// fingerprint of a 64-leaf docking state (every frame), the conversion of a
// 64-panel layout into a docking state (every edit), and the dock sync of a
// frame in which nothing moved, which must not allocate. Our code only, so
// no figure lines: the times are the result.
#include <string>

#include "app/dock/dock_convert.hpp"
#include "app/dock/dock_host.hpp"
#include "bench_common.hpp"

QX_BENCH_COUNT_ALLOCATIONS

namespace {

using namespace qx;

// 64 panels: 8 columns of 8 rows, every other row a pair of tabs.
shell::DockLayout layout_of_64() {
  shell::DockLayout l;
  uint64_t id = 1;
  std::vector<shell::DockNode> columns;
  for (int c = 0; c < 8; ++c) {
    std::vector<shell::DockNode> rows;
    for (int r = 0; r < 8; ++r) {
      shell::DockPanel p;
      p.kind = "chart";
      p.id = id++;
      core::json_object_insert(p.settings, "title", core::JsonValue::string("Chart " + std::to_string(p.id)));
      rows.push_back(shell::DockNode::leaf(std::move(p)));
    }
    columns.push_back(
        shell::DockNode::split(shell::SplitDirection::Vertical, std::move(rows), std::vector<float>(8, 1.0f)));
  }
  l.root = shell::DockNode::split(shell::SplitDirection::Horizontal, std::move(columns), std::vector<float>(8, 1.0f));
  shell::layout_normalize(l);
  return l;
}

void BM_Fingerprint64Leaves(benchmark::State& state) {
  const auto s = app::dock_state_from_layout(layout_of_64().root);
  for (auto _ : state) benchmark::DoNotOptimize(app::dock_state_fingerprint(s.surfaces));
}
BENCHMARK(BM_Fingerprint64Leaves)->Unit(benchmark::kNanosecond);

void BM_LayoutToDock64Panels(benchmark::State& state) {
  const shell::DockLayout l = layout_of_64();
  for (auto _ : state) {
    auto s = app::dock_state_from_layout(l.root);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_LayoutToDock64Panels)->Unit(benchmark::kMicrosecond);

void BM_IdleDockSync64Panels(benchmark::State& state) {
  shell::DockLayout l = layout_of_64();
  app::DockHost host;
  host.rebuild(l);
  app::DockUiState ui;
  const std::vector<gui::MonitorInfo> monitors{{0, 0, 1920, 1080, 1.0}};
  const app::ShowContext ctx{l, {}, ui, nullptr, {}, monitors, 1.0f};
  const app::DockFrame frame;
  uint64_t allocations = 0;
  for (auto _ : state) {
    bench::AllocCount count;
    auto r = host.sync(l, ctx, frame);
    allocations += count.stop();
    benchmark::DoNotOptimize(r);
    if (r.layout_changed) bench::fail_run(state, "an idle frame changed the layout");
  }
  if (allocations) bench::fail_run(state, "an idle dock sync allocated");
}
BENCHMARK(BM_IdleDockSync64Panels)->Unit(benchmark::kNanosecond);

}  // namespace

int main(int argc, char** argv) {
  return qx::bench::run_benchmarks(argc, argv);
}
