// The World page against its budget: one frame through the window layer in a Dear
// ImGui context without a renderer (the shell, the painted page and the toolkit's
// tessellation of it) on the sample lake's world result, with every section and one
// link card open: p50 1.5 ms, p99 4 ms. Prints "self NAME: X.XX", the budget over the
// p50 (and the p99) of the thread CPU time; above 1 is within it.
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "macro/lake/sample.hpp"
#include "macro/ui/draw/macro_draw.hpp"
#include "macro/ui/shell/shell.hpp"
#include "macro/ui/shell/state.hpp"
#include "macro/ui/workers/world.hpp"
#include "macro_page_bench.hpp"

namespace {

using namespace qx::macro_ui;

constexpr int64_t kAsOf = int64_t(19'905) * 86'400'000'000'000;  // just after the sample lake's last day

const WorldResult& sample_world() {
  static const WorldResult w = [] {
    const std::string root = (std::filesystem::temp_directory_path() / "qx_macro_world_bench_lake").string();
    std::filesystem::remove_all(root);
    if (!qx::macro::macro_sample_lake_write(root, 5)) std::abort();
    WorldResult r = world_worker_run(WorldSeam{}, root, kAsOf);
    std::filesystem::remove_all(root);
    if (r.panel.world_rows.empty() || r.panel.links.empty()) std::abort();
    return r;
  }();
  return w;
}

void world_page_frame(benchmark::State& st) {
  MacroTabState s;
  s.open = true;
  s.lake_started = true;
  s.page_restored = true;
  s.page = MacroPage::World;
  s.lake_error = "bench: no lake snapshot";  // the load has finished
  s.world.started = true;
  s.world.result = sample_world();
  for (const auto& t : s.world.result->panel.links) s.world.reports.push_back(link_test_report(t));
  s.world.selection = {WorldPick::Chokepoint, world_default_chokepoint(s.world.result->panel.world_rows).value_or(0)};
  s.blocks_open["world_section:1"] = true;
  s.blocks_open["world_section:2"] = true;
  s.blocks_open["world_card:" + std::string(s.world.result->panel.links.front().id)] = true;
  qx::bench::macro_no_threads(s);
  qx::bench::macro_page_frames(
      st, s, "world", [&] { return qx::bench::macro_frame_drew(); }, "the page drew nothing");
}

}  // namespace

BENCHMARK(world_page_frame)->Iterations(201)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (int rc = qx::bench::run_benchmarks(argc, argv)) return rc;
  qx::bench::print_macro_page_self("world", "macro_world_page");
  return 0;
}
