// The Graph page's own paths against their budgets, on a synthetic trade archive of
// Gulf, Russian and US exports into twelve importers: the page drawn through the window
// layer with the toolkit's tessellation, 8 importers in the graph (p50 1.5 ms, p99
// 4 ms); the routing of 100,000 recorded edges on one thread (20 ms); one step of a
// slider drag, the estimate and the redraw (8 ms). Each prints "self NAME: X.XX", the
// budget over the measured thread CPU time (the median, or the named percentile);
// above 1 is within it.
#include <cstdio>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "macro/graph/routing.hpp"
#include "macro/ui/draw/macro_draw.hpp"
#include "macro/ui/kit/palette.hpp"
#include "macro/ui/pages/graph/page.hpp"
#include "macro/ui/shell/shell.hpp"
#include "macro_page_bench.hpp"

namespace {

using namespace qx::macro_ui;
using qx::bench::thread_seconds;
using qx::macro::TradeCommodity;

constexpr int64_t kImporters[] = {392, 410, 156, 490, 702, 764, 699, 381, 276, 250, 724, 842};
constexpr int64_t kExporters[] = {682, 784, 368, 414, 634, 364, 643, 804, 842, 566, 24, 76, 398, 36, 124};

// Every importer's World row and one row per (exporter, commodity), then filler rows
// of other partners until `rows` rows (each partner once per importer and commodity).
qx::macro::TradeArchive archive(size_t rows) {
  qx::macro::TradeArchive a;
  a.year = 2023;
  a.files_parsed = 12;
  for (int64_t imp : kImporters) a.partner_names[imp] = "Importer " + std::to_string(imp);
  for (int64_t exp : kExporters) a.partner_names[exp] = "Exporter " + std::to_string(exp);
  const auto add = [&](int64_t imp, int64_t par, size_t c, double usd) {
    qx::macro::TradeRow r;
    r.reporter = imp, r.partner = par, r.commodity = TradeCommodity(c), r.value_usd = usd, r.year = 2023;
    r.net_weight_kg = usd * 1.5;
    a.rows.push_back(r);
  };
  uint64_t x = 88172645463325252ull;
  const auto next = [&] { return x ^= x << 13, x ^= x >> 7, x ^= x << 17; };
  for (int64_t imp : kImporters)
    for (size_t c = 0; c < 5; ++c) {
      add(imp, 0, c, 2e11);
      for (int64_t exp : kExporters) add(imp, exp, c, 1e8 * double(1 + next() % 200));
    }
  for (int64_t partner = 1000; a.rows.size() < rows; ++partner)
    for (int64_t imp : kImporters)
      for (size_t c = 0; c < 5 && a.rows.size() < rows; ++c) add(imp, partner, c, 1e6 * double(1 + next() % 100));
  return a;
}

MacroTabState graph_state() {
  MacroTabState s;
  s.open = true;
  s.lake_started = true;
  s.page_restored = true;
  s.lake_error = "no lake in the benchmark";  // the load has finished
  s.page = MacroPage::Graph;
  s.graph.started = true;
  s.graph.result = qx::macro::trade_graph_build(archive(1000), {});
  s.graph.selection = GraphSelection{GraphPick::Importer, 2};
  s.blocks_open["graph:2"] = true;  // every section open
  qx::bench::macro_no_threads(s);
  return s;
}

void graph_page_frame(benchmark::State& st) {
  MacroTabState s = graph_state();
  qx::bench::macro_page_frames(
      st, s, "frame",
      [&] { return s.graph.shock && s.graph.shock->importers.size() >= 8 && qx::bench::macro_frame_drew(); },
      "the graph did not draw 8 importers");
}

void routing_100k(benchmark::State& st) {
  const qx::macro::TradeArchive a = archive(100'000);
  std::vector<double>& times = qx::bench::samples()["routing"];
  for (auto _ : st) {
    const double t0 = thread_seconds();
    const std::vector<qx::macro::TradeEdge> edges = qx::macro::route_trade_edges(a);
    times.push_back(thread_seconds() - t0);
    if (edges.size() + 5 * std::size(kImporters) != a.rows.size()) qx::bench::fail_run(st, "edges were lost");
    benchmark::DoNotOptimize(edges);
  }
}

void slider_drag(benchmark::State& st) {
  MacroTabState s = graph_state();
  const MacroPalette pal = macro_palette(qx::bench::macro_bench_theme());
  std::vector<double>& times = qx::bench::samples()["drag"];
  float pct = 100;
  for (auto _ : st) {
    pct = pct <= 1 ? 100 : pct - 1;
    const double t0 = thread_seconds();
    graph_set_closed_pct(s.graph, pct);
    MacroPainter p;
    graph_card_tail(p, s, 0, 0, 1000, pal);
    times.push_back(thread_seconds() - t0);
    if (s.graph.recompute || p.ops.empty()) qx::bench::fail_run(st, "the drag did not redraw");
  }
}

}  // namespace

BENCHMARK(graph_page_frame)->Iterations(101)->Unit(benchmark::kMillisecond);
BENCHMARK(routing_100k)->Iterations(11)->Unit(benchmark::kMillisecond);
BENCHMARK(slider_drag)->Iterations(51)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (int rc = qx::bench::run_benchmarks(argc, argv)) return rc;
  qx::bench::print_macro_page_self("frame", "macro_graph_page_8_importers");
  const auto& samples = qx::bench::samples();
  for (const auto& [name, label, budget] : {std::tuple{"routing", "macro_graph_routing_100k_edges", 0.020},
                                            std::tuple{"drag", "macro_graph_slider_drag", 0.008}}) {
    const auto it = samples.find(name);
    if (it == samples.end()) continue;
    const double m = qx::bench::spread_of(it->second).median;
    if (m > 0) std::printf("self %s: %.2f\n", label, budget / m);
  }
  return 0;
}
