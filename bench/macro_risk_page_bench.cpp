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

#include "app_no_window.hpp"
#include "bench_common.hpp"
#include "gui/tests/headless_imgui.hpp"
#include "macro/lake/sample.hpp"
#include "macro/ui/draw/macro_draw.hpp"
#include "macro/ui/shell/state.hpp"
#include "macro/ui/workers/model.hpp"
#include "macro/ui/workers/risk.hpp"

namespace {

using namespace qx::macro_ui;
using qx::bench::thread_seconds;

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
  s.spawn = [](const std::string&, std::function<void()>) -> std::expected<void, std::string> {
    return std::unexpected(std::string("no threads in the benchmark"));
  };
  qx::gui::test::HeadlessImGui gui(1280, 800);
  ImGui::GetIO().MousePos = ImVec2(560, 520);
  qx::bench::NoWindow tk;
  const ThemeColours theme{rgba(27, 27, 27), rgba(230, 230, 230), rgba(150, 150, 150), true};
  std::vector<double>& times = qx::bench::samples()["frame"];
  for (auto _ : st) {
    const double t0 = thread_seconds();
    ImGui::NewFrame();
    macro_panel_shell(s, {0, 0, 1280, 800}, theme, tk, {});
    ImGui::Render();
    times.push_back(thread_seconds() - t0);
    if (ImGui::GetDrawData()->TotalVtxCount == 0) qx::bench::fail_run(st, "the page drew nothing");
  }
}

}  // namespace

BENCHMARK(risk_page_drawn)->Iterations(201)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (int rc = qx::bench::run_benchmarks(argc, argv)) return rc;
  const std::vector<double>& v = qx::bench::samples()["frame"];
  const FrameStats f = frame_stats(v);
  if (f.p50 > 0) std::printf("self macro_risk_page_frame_p50: %.2f\n", 0.0015 / f.p50);
  if (f.p99 > 0) std::printf("self macro_risk_page_frame_p99: %.2f\n", 0.004 / f.p99);
  return 0;
}
