// The panels' render pass over 64 shown panels on Mesa llvmpipe (EGL
// surfaceless): an idle frame (nothing new: no panel paints, nothing is
// uploaded, and the walk allocates nothing) and a fresh frame (every panel
// repaints and is drawn into its texture). Our code only, so no figure line.
#include <cstdlib>

#include "app/automation/tests/fake_engine.hpp"
#include "app/panels/panel_factories.hpp"
#include "app/frame/render_pass.hpp"
#include "app/panels/swatch_panel.hpp"
#include "bench_common.hpp"
#include "render/headless_gl.hpp"
#include "render/renderer.hpp"
#include "scene/style.hpp"
#include "sdk/host/host.hpp"
#include "spsc/wake.hpp"

// Runs chart_render_pass over one World that main fills with a GL context, a renderer and 64
// hosted panels, and that both benchmarks reach through g_world. Each pass moves the frame number
// on and marks the panels as shown in that frame. The idle benchmark changes nothing else, while
// the fresh one sets needs_paint on the panels first. Both then compare the counts the pass
// returns with what their case expects and call fail_run when they differ.
QX_BENCH_COUNT_ALLOCATIONS

namespace qx::app {
namespace {

constexpr int kPanels = 64;

// Members are destroyed in reverse order: scratch and panels go before the renderer, and the
// renderer before the GL context. The engine must also stay above ctl, whose initializer reads it.
struct World {
  std::unique_ptr<render::HeadlessGl> gl;
  std::unique_ptr<render::Renderer> r;
  std::shared_ptr<test::FakeEngine> engine = std::make_shared<test::FakeEngine>();
  std::shared_ptr<sdk::AsyncCtl> ctl = std::make_shared<sdk::AsyncCtl>(engine);
  scene::ChartStyle style = scene::chart_style_from_theme(*scene::theme_by_name("midnight"), false);
  PanelMap panels;
  std::unique_ptr<RenderPassScratch, RenderPassScratchDeleter> scratch = render_pass_scratch_new();
  uint64_t frame = 1;
};
World* g_world = nullptr;

RenderPassResult pass(World& w) {
  ++w.frame;
  for (auto& [id, s] : w.panels) s.shown_frame = w.frame;
  RenderPassInput in;
  in.frame = w.frame;
  // The clock is made up, 16 ms a frame, so it does not depend on how fast the loop runs: the
  // first pass is frame 2 at 32,000,000 ns.
  in.now_ns = int64_t(w.frame) * 16'000'000;
  in.style = &w.style;
  in.renderer = w.r.get();
  return chart_render_pass(w.panels, in, w.scratch.get());
}

void BM_RenderPassIdle(benchmark::State& state) {
  World& w = *g_world;
  (void)pass(w);  // settle: every panel drawn once
  uint64_t allocs = 0, frames = 0;
  for (auto _ : state) {
    bench::AllocCount count;
    RenderPassResult r = pass(w);
    allocs += count.stop();
    ++frames;
    if (r.panels_painted || r.bytes_uploaded) bench::fail_run(state, "an idle frame painted or uploaded");
  }
  state.counters["allocs_per_frame"] = double(allocs) / double(frames);
  // Tests the total, not the average, so a single allocation in one frame out of thousands still
  // fails the run.
  if (allocs) bench::fail_run(state, "an idle frame allocated");
}

void BM_RenderPassFresh(benchmark::State& state) {
  World& w = *g_world;
  for (auto _ : state) {
    // Setting the flags is inside the timed loop, so the figure includes this walk over the
    // panels.
    for (auto& [id, s] : w.panels) s.needs_paint = true;
    RenderPassResult r = pass(w);
    if (r.panels_painted != kPanels) bench::fail_run(state, "not every panel painted");
  }
}

BENCHMARK(BM_RenderPassIdle)->Unit(benchmark::kMicrosecond)->MinTime(0.3);
BENCHMARK(BM_RenderPassFresh)->Unit(benchmark::kMicrosecond)->MinTime(0.3);

}  // namespace
}  // namespace qx::app

int main(int argc, char** argv) {
  using namespace qx;
  // Both variables are set before the GL context is created, because EGL and llvmpipe read them as
  // they start. The last argument 0 keeps a value the caller has already set.
  setenv("EGL_PLATFORM", "surfaceless", 0);
  setenv("LP_NUM_THREADS", "2", 0);
  auto gl = render::HeadlessGl::create();
  if (!gl) {
    std::fprintf(stderr, "%s\n", gl.error().c_str());
    return 1;
  }
  auto r = render::Renderer::create(false, 1.0f);
  if (!r) {
    std::fprintf(stderr, "%s\n", std::string(render::render_error_text(r.error())).c_str());
    return 1;
  }
  app::World w;
  w.gl = std::move(*gl);
  w.r = std::move(*r);
  app::PanelFactoryRegistry reg;
  app::register_swatch_panel(reg, "chart");
  auto wake = spsc::WakeSignal::create();
  for (int i = 0; i < app::kPanels; ++i) {
    app::PanelSlot& s = w.panels[uint64_t(i + 1)];
    s.kind = "chart";
    app::create_hosted_panel(s, reg, core::JsonValue::object(), w.ctl, wake);
    // Lays the panels out eight to a row, 10 apart: i = 10 is column 2, row 1, so its rect runs
    // from (320, 100) to (470, 190). i / 8 must stay an integer division to give the row.
    const float x = float(i % 8) * 160, y = float(i / 8) * 100;
    s.rect = {x, y, x + 150, y + 90};
    app::ensure_panel_target(s, *w.r);
  }
  app::g_world = &w;
  const int rc = bench::run_benchmarks(argc, argv);
  // The targets are released while the renderer and its context still exist; w itself lives until
  // main returns.
  app::release_panel_targets(w.panels, w.r.get());
  w.panels.clear();
  return rc;
}
