// Frames of one 1920 x 1080 panel with 100,000 quads and 2,000 labels on Mesa
// llvmpipe: nothing changed, one quad changed, one label changed, a crosshair
// moved, and the renderer's own full re-upload of the same scene. Prints the
// bytes each kind of frame uploads and "self NAME: X.XX" (full re-upload time
// over the frame's time).
#include <epoxy/gl.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "render/headless_gl.hpp"
#include "render/renderer.hpp"
#include "scene/scene.hpp"

namespace {

using namespace qx;

// Builds one large scene, then times how long a frame takes after different edits to it. main
// creates the GL context and renderer, fills a World and publishes its address in g_world, which
// run reads because the benchmark functions receive nothing but the state. Each of them hands run
// a small edit; run warms up, times edit plus frame, and files the means in g_ns and g_bytes under
// the case's name. main looks the times up by those same names afterwards, so both places must
// agree. The cases share one scene, so an edit made by one is still there for the next.
struct World {
  // Members are destroyed in reverse order, so the renderer goes first, while the GL context is
  // still there.
  std::unique_ptr<render::HeadlessGl> gl;
  std::unique_ptr<render::Renderer> r;
  scene::PanelScene s;
  uint32_t target = 0, labels = 0, cross_lines = 0, cross_labels = 0;
  render::PaintedPanel panel{};
};

World* g_world = nullptr;
std::map<std::string, double> g_ns;     // mean time per frame
std::map<std::string, double> g_bytes;  // bytes per frame

void frame(World& w) {
  w.r->render_frame({&w.panel, 1});
  glFinish();  // llvmpipe draws on its own threads: count the drawing too
}

template <class Change>
void run(benchmark::State& state, const char* name, Change&& change) {
  World& w = *g_world;
  // Changed frames first: glyphs a change needs for the first time are not steady cost
  // (123456789 writes every digit into the label).
  for (uint64_t k : {uint64_t{123456789}, uint64_t{1}, uint64_t{2}, uint64_t{3}, uint64_t{4}, uint64_t{5}}) {
    change(w, k);
    frame(w);
  }
  // Drops the warm-up uploads, so that the byte mean covers the timed frames only.
  w.r->reset_stats();
  // Starts above the small warm-up keys, so the first timed edit writes a new value; the divisions
  // below take the 7 off again (1,007 at the end means 1,000 frames).
  uint64_t frames = 7;
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    change(w, frames);
    frame(w);
    ++frames;
  }
  double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  // The library may call a case several times with growing iteration counts; plain assignment
  // keeps the last call's mean.
  g_ns[name] = ns / double(frames - 7);
  g_bytes[name] = double(w.r->stats().bytes) / double(frames - 7);
}

void BM_Static(benchmark::State& st) {
  run(st, "static", [](World&, uint64_t) {});
}
void BM_OneQuad(benchmark::State& st) {
  run(st, "one_quad", [](World& w, uint64_t i) {
    scene::Quad q = w.s.quads[5000];
    // The multiplier is odd, so the low 24 bits differ between consecutive frames and the quad
    // really changes; the OR pins the top byte to FF.
    q.color = 0xFF000000u | uint32_t(i * 2654435761u);
    scene::scene_set_quad(w.s, 5000, q);
  });
}
void BM_OneLabel(benchmark::State& st) {
  run(st, "one_label", [](World& w, uint64_t i) {
    char text[16];
    // Zero padding keeps the label at ten characters: frame 7 writes 0000000007.
    int n = std::snprintf(text, sizeof text, "%010llu", static_cast<unsigned long long>(i));
    scene::scene_set_text(w.s, w.labels + 7, 100, 100, ~0u, 12, 0, true, {text, size_t(n)});
  });
}
void BM_Crosshair(benchmark::State& st) {
  run(st, "crosshair", [](World& w, uint64_t i) {
    // x stays within 200 to 1397 and y within 300 to 698, both on the panel. Frame 7 gives x 221,
    // y 314 and the labels 64686.00 and 12:00:07.
    float x = 200 + float(i % 400) * 3, y = 300 + float(i % 200) * 2;
    scene::scene_set_line(w.s, w.cross_lines, {{x, 0}, {x, 1080}, 1, 0xC0FFFFFFu, {}});
    scene::scene_set_line(w.s, w.cross_lines + 1, {{0, y}, {1920, y}, 1, 0xC0FFFFFFu, {}});
    char text[24];
    int n = std::snprintf(text, sizeof text, "%.2f", 65000.0 - y);
    scene::scene_set_text(w.s, w.cross_labels, 1900, y, ~0u, 12, 2, true, {text, size_t(n)});
    n = std::snprintf(text, sizeof text, "12:%02u:%02u", unsigned(i / 60 % 60), unsigned(i % 60));
    scene::scene_set_text(w.s, w.cross_labels + 1, x, 1070, ~0u, 12, 1, true, {text, size_t(n)});
  });
}
void BM_FullReupload(benchmark::State& st) {
  run(st, "full", [](World& w, uint64_t) { w.r->invalidate_target(w.target); });
}

BENCHMARK(BM_Static)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_OneQuad)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_OneLabel)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_Crosshair)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_FullReupload)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  // The last argument 0 keeps a value already set by the caller. Both must be set before the
  // context is created.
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
  World w;
  w.gl = std::move(*gl);
  w.r = std::move(*r);
  scene::scene_clear(w.s, 1920, 1080);
  scene::scene_alloc_quads(w.s, 100'000);
  for (uint32_t i = 0; i < 100'000; ++i) {
    // Rows of 1,900 quads, 20 px apart: quad 5000, the one BM_OneQuad edits, sits at x 1200, y 40.
    float x = float(i % 1900), y = float((i / 1900) * 20 % 1060);
    scene::scene_set_quad(w.s, i, {{x, y, 6, 14}, 0xFF000000u | (i * 2654435761u), 0, 0, 0});
  }
  w.labels = scene::scene_alloc_text_slots(w.s, 2000, 16);
  for (uint32_t k = 0; k < 2000; ++k) {
    scene::scene_set_text(w.s, w.labels + k, float(k % 20) * 95, float(k / 20) * 10.8f + 6, ~0u, 11, 0, true,
                          "65012.50");
  }
  w.cross_lines = scene::scene_alloc_lines(w.s, 2).first;
  w.cross_labels = scene::scene_alloc_text_slots(w.s, 2, 24);
  w.target = w.r->new_panel_target();
  // The panel points into w, as g_world does, so w must stay in place until the benchmarks are
  // done.
  w.panel = {w.target, &w.s, 0, 0, 1920, 1080, 1.0f};
  g_world = &w;

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (w.gl->errors() > 0) {
    std::fprintf(stderr, "GL errors during the run\n");
    return 1;
  }
  // A filter on the command line can leave cases out; the lookups below would then insert zeros
  // and print meaningless ratios.
  if (g_ns.size() != 5) return 1;
  for (const auto& [name, b] : g_bytes) std::printf("bytes_per_frame %s: %.0f\n", name.c_str(), b);
  for (const char* name : {"static", "one_quad", "one_label", "crosshair"}) {
    std::printf("self %s_vs_full_reupload: %.2f\n", name, g_ns["full"] / g_ns[name]);
  }
  g_world = nullptr;
  return 0;
}
