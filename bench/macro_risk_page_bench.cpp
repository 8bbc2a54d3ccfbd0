// The Risk page against its frame budget (p50 1.5 ms, p99 4 ms of thread CPU time): the
// shell and the page painted and replayed in a Dear ImGui context without a renderer,
// so the toolkit's tessellation counts. The model card (seven scenarios both ways, four
// ladders) and the numeric report come from the real workers run once on the long
// sample lake; the pointer rests on a matrix cell, the report and its blocks are open.
// Prints "self NAME: X.XX", the budget over the p50 (p99) time; above 1 is within it.
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "bench_common.hpp"
#include "macro/lake/sample.hpp"
#include "macro/ui/draw/macro_draw.hpp"
#include "macro/ui/shell/state.hpp"
#include "macro/ui/workers/model.hpp"
#include "macro/ui/workers/risk.hpp"
#include "macro_page_bench.hpp"

namespace {

using namespace qx::macro_ui;

struct Results {
  ModelCard card;
  TextCard report;
};

const Results& results() {
  static const Results r = [] {
    const std::string root = (std::filesystem::temp_directory_path() / "qx_macro_risk_page_bench_lake").string();
    std::filesystem::remove_all(root);
    if (!qx::macro::macro_sample_risk_lake_write(root, 5, 2000)) std::abort();
    Results out;
    auto card = model_worker_run(model_seam_default(), root);
    if (!card) std::abort();
    out.card = std::move(*card);
    ReportPart part;
    report_take(part, risk_worker_run(risk_calibration_default(), root));
    if (!part.result) std::abort();
    out.report = std::move(*part.result);
    std::filesystem::remove_all(root);
    return out;
  }();
  return r;
}

void risk_page_drawn(benchmark::State& st) {
  const Results& r = results();
  MacroTabState s;
  s.open = true;
  s.lake_started = true;
  s.page_restored = true;
  s.page = MacroPage::Risk;
  s.lake_error = "the benchmark reads no lake";
  s.model.started = true;
  s.model.card = r.card;
  s.risk.started = true;
  s.risk.part.result = r.report;
  s.risk_view.report_open = true;
  for (size_t i = 0; i < r.report.blocks.size(); ++i) s.risk_view.blocks_open[i] = true;
  qx::bench::macro_no_threads(s);
  qx::bench::macro_page_frames(
      st, s, "frame", [&] { return qx::bench::macro_frame_drew(); }, "the page drew nothing", ImVec2(560, 520));
}

}  // namespace

BENCHMARK(risk_page_drawn)->Iterations(201)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (int rc = qx::bench::run_benchmarks(argc, argv)) return rc;
  qx::bench::print_macro_page_self("frame", "macro_risk_page_frame");
  return 0;
}
