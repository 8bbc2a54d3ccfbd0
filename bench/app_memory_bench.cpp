// The App's resident memory over a practice session of several hours with nobody
// touching it: the starter layout on the practice feed's held virtual clock (the market
// goes ten simulated seconds at a time, each once the engine has applied the last and
// the panels have read it, so every chart sees every column and trade a real session
// shows it), as fast as the App's frames take it. Prints the resident set and what holds
// it every ten simulated minutes; at the end the peak and when the resident set came
// within 2 % of it, the growth of the first hour after the first ten minutes (aim: at
// most 5 MB an hour) and of the last two hours (aim: none: every store has reached its
// bound), and the minute the charts' heat history reached its memory budget.
// QX_MEMORY_BENCH_HOURS sets the simulated hours (12 unless set; at least 3). Our code
// only: `bound app_memory_peak_mb`, `bound app_memory_bound_minute`,
// `bound app_memory_growth_mb_per_hour`, `bound app_memory_late_growth_mb_per_hour`;
// a run that could not measure exits non-zero.
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/connection/connection.hpp"
#include "app/frame/diag_snapshot.hpp"
#include "app/frame/frame.hpp"
#include "app/frame/render_pass.hpp"
#include "app/fundamentals/app_fund.hpp"
#include "app/start/clock.hpp"
#include "app_headless_run.hpp"
#include "bench_common.hpp"
#include "engine/agg/series.hpp"
#include "engine/api/engine_api.hpp"
#include "render/headless_gl.hpp"
#include "render/renderer.hpp"
#include "scene/style.hpp"
#include "sdk/panels/chart/heat_history.hpp"

namespace {

using qx::bench::HeadlessRun;

constexpr int64_t kMinuteNs = 60'000'000'000;
constexpr int kStepMinutes = 10;
constexpr int kSettleMinutes = 10;

int session_minutes() {
  const char* h = std::getenv("QX_MEMORY_BENCH_HOURS");
  const int hours = h ? std::atoi(h) : 12;
  return std::max(hours, 3) * 60;
}

// The simulated time of the practice feed: the time of its last step.
int64_t market_now(HeadlessRun& run) {
  if (!run.app->connection || !run.app->connection->live || !run.app->connection->live->api) return 0;
  for (const auto& f : run.app->connection->live->api->read_engine_stats().feeds)
    if (f.venue == 1) return int64_t(f.words[3]);
  return 0;
}

// Every bar series the engine keeps: what it holds and what its arrays have room for.
void print_series(qx::app::App& app) {
  for (const auto& m : app.connection->live->api->read_memory_summary())
    for (const auto& sm : m.series)
      std::printf("  series %s %s: %llu users, %llu bars, %llu cells (%.1f cells a bar), %.1f MB held, room %.1f MB\n",
                  m.symbol, qx::engine::bar_spec_text(sm.spec).c_str(), (unsigned long long)sm.users,
                  (unsigned long long)sm.bars, (unsigned long long)sm.cells,
                  sm.bars > 0 ? double(sm.cells) / double(sm.bars) : 0.0, double(sm.bytes) / 1048576.0,
                  double(sm.reserved_bytes) / 1048576.0);
}

// Where the resident set lies: anonymous memory (the heap and the pool's chunks),
// mapped files and shared memory, and of the heap what is in use and what is free
// inside it (fragmentation the allocator keeps).
double heap_in_use_mb() {
  const struct mallinfo2 mi = mallinfo2();
  return double(mi.uordblks + mi.hblkhd) / 1048576.0;
}

void print_resident_kinds() {
  long anon = 0, file = 0, shmem = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      long v = 0;
      if (std::sscanf(line, "RssAnon: %ld", &v) == 1) anon = v;
      if (std::sscanf(line, "RssFile: %ld", &v) == 1) file = v;
      if (std::sscanf(line, "RssShmem: %ld", &v) == 1) shmem = v;
    }
    std::fclose(f);
  }
  const struct mallinfo2 mi = mallinfo2();
  std::printf(
      "  resident: anonymous %.1f MB, files %.1f MB, shared %.1f MB; heap in use %.1f MB (of it mapped "
      "blocks %.1f MB), free inside the heap %.1f MB\n",
      double(anon) / 1024.0, double(file) / 1024.0, double(shmem) / 1024.0, double(mi.uordblks + mi.hblkhd) / 1048576.0,
      double(mi.hblkhd) / 1048576.0, double(mi.fordblks) / 1048576.0);
}

// The panels' render pass after each App frame, on Mesa's software OpenGL without a
// surface, as the program's window runs it: the charts take their streams (the heat
// history, the bar mirror), build their scenes and draw them into their textures.
struct Painter {
  std::unique_ptr<qx::render::HeadlessGl> gl;
  std::unique_ptr<qx::render::Renderer> renderer;
  qx::scene::ChartStyle style = qx::scene::chart_style_from_theme(*qx::scene::theme_by_name("midnight"), false);
  std::unique_ptr<qx::app::RenderPassScratch, qx::app::RenderPassScratchDeleter> scratch =
      qx::app::render_pass_scratch_new();
  std::string error;

  Painter() {
    setenv("EGL_PLATFORM", "surfaceless", 0);
    auto g = qx::render::HeadlessGl::create();
    if (!g) {
      error = g.error();
      return;
    }
    gl = std::move(*g);
    auto r = qx::render::Renderer::create(false, 1.0f);
    if (!r) {
      error = std::string(qx::render::render_error_text(r.error()));
      return;
    }
    renderer = std::move(*r);
  }
  void frame(HeadlessRun& run) {
    run.frame();
    qx::app::App& app = *run.app;
    for (auto& [id, s] : app.panels)
      if (s.host && s.shown_frame == app.frame_counter) qx::app::ensure_panel_target(s, *renderer);
    qx::app::RenderPassInput in;
    in.frame = app.frame_counter;
    in.now_ns = qx::app::clock_now_ns();
    in.style = &style;
    in.renderer = renderer.get();
    in.max_texture = 4096;
    in.fund = qx::app::app_fund_exchange(app);
    (void)qx::app::chart_render_pass(app.panels, in, scratch.get());
  }
  void release(HeadlessRun& run) { qx::app::release_panel_targets(run.app->panels, renderer.get()); }
};

struct Sample {
  int minute = 0;
  double resident_mb = 0;
  double heap_mb = 0;
  double series_mb = 0;
  double heat_mb = 0;
};
std::vector<Sample> g_samples;  // at simulated minutes 0, 10, 20, ...
std::string g_summary;
uint64_t g_frames = 0;
int g_minutes = 0;

void BM_PracticeMemoryOverASession(benchmark::State& state) {
  for (auto _ : state) {
    Painter paint;
    if (!paint.renderer) return qx::bench::fail_run(state, ("no renderer: " + paint.error).c_str());
    HeadlessRun run("memory", 0, true);
    if (!run.settle()) return qx::bench::fail_run(state, "the practice connection did not come up");
    // The held run starts once the panels have subscribed: wait for the feed's first time.
    int64_t start = 0;
    for (int i = 0; i < 20000 && start == 0; ++i) {
      paint.frame(run);
      start = market_now(run);
    }
    if (start == 0) return qx::bench::fail_run(state, "the practice feed reported no time");
    g_samples.assign(1, {0, double(qx::bench::resident_bytes()) / 1048576.0, heap_in_use_mb(), 0, 0});
    const double wall_start = qx::bench::steady_seconds();
    while (g_samples.back().minute < g_minutes) {
      for (int i = 0; i < 64; ++i) paint.frame(run);
      g_frames += 64;
      const int next = g_samples.back().minute + kStepMinutes;
      if (market_now(run) - start < int64_t(next) * kMinuteNs) {
        if (qx::bench::steady_seconds() - wall_start > 4 * 3600.0)
          return qx::bench::fail_run(state, "the session took more than four hours");
        continue;
      }
      // What holds the memory: the panels' caches and scenes, the engine's tapes.
      const qx::app::SummaryFigures f = qx::app::diag_summary_figures(*run.app, qx::app::clock_now_ns());
      uint64_t tape_rows = 0, tape_bytes = 0, series_bytes = 0, view_bytes = 0;
      uint64_t chunks[3] = {}, blocks[2] = {};
      for (const auto& m : run.app->connection->live->api->read_memory_summary()) {
        for (int k = 0; k < 3; ++k) chunks[k] += m.tape_chunks[k];
        for (int k = 0; k < 2; ++k) blocks[k] += m.tape_blocks[k];
        tape_rows += m.tape_rows[0] + m.tape_rows[1];
        tape_bytes += m.tape_bytes;
        view_bytes += m.view_bytes;
        for (const auto& sm : m.series) series_bytes += sm.bytes;
      }
      Sample s{next, double(qx::bench::resident_bytes()) / 1048576.0, heap_in_use_mb(),
               double(series_bytes) / 1048576.0, double(f.heat_bytes) / 1048576.0};
      g_samples.push_back(s);
      std::printf(
          "simulated minute %d: resident %.1f MB after %llu frames, %.0f s; heat %.1f MB, bar mirror %.1f MB, "
          "window bars %llu, scene quads %llu, tape rows %llu (%.1f MB), engine series %.1f MB, views %.1f MB\n",
          s.minute, s.resident_mb, (unsigned long long)g_frames, qx::bench::steady_seconds() - wall_start, s.heat_mb,
          double(f.mirror_bytes) / 1048576.0, (unsigned long long)f.window_bars, (unsigned long long)f.scene_quads,
          (unsigned long long)tape_rows, double(tape_bytes) / 1048576.0, s.series_mb, double(view_bytes) / 1048576.0);
      std::printf(
          "  tapes: %llu row chunks (4 MiB), %llu small-block and %llu large-block chunks (1 MiB); %llu small "
          "and %llu large blocks in use\n",
          (unsigned long long)chunks[0], (unsigned long long)chunks[1], (unsigned long long)chunks[2],
          (unsigned long long)blocks[0], (unsigned long long)blocks[1]);
      print_resident_kinds();
      std::fflush(stdout);
      if (s.minute == g_minutes) print_series(*run.app);
      // For a heap profiler: QX_MEMORY_BENCH_QUIT_AT=M ends the process at simulated
      // minute M without freeing anything, so that what is live then shows as leaked.
      // Its data folder goes first: on tmpfs a left folder holds a gigabyte of memory.
      if (const char* q = std::getenv("QX_MEMORY_BENCH_QUIT_AT"); q != nullptr && std::atoi(q) == s.minute) {
        std::error_code ec;
        std::filesystem::remove_all(run.dir, ec);
        std::_Exit(0);
      }
    }
    const int64_t now = qx::app::clock_now_ns();
    g_summary = qx::app::frame_summary_line(run.app->timing, now, qx::app::diag_summary_figures(*run.app, now));
    run.app->on_exit();
    paint.release(run);
  }
}
BENCHMARK(BM_PracticeMemoryOverASession)->Iterations(1)->Unit(benchmark::kSecond);

// Growth per simulated hour of `field` between two samples.
template <class F>
double per_hour(const Sample& a, const Sample& b, F field) {
  return (field(b) - field(a)) * 60.0 / double(b.minute - a.minute);
}

}  // namespace

int main(int argc, char** argv) {
  g_minutes = session_minutes();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (qx::bench::run_failed() || g_samples.empty() || g_samples.back().minute < g_minutes) return 1;
  auto resident = [](const Sample& s) { return s.resident_mb; };
  auto heap = [](const Sample& s) { return s.heap_mb; };
  auto series = [](const Sample& s) { return s.series_mb; };
  const Sample& settled = g_samples[kSettleMinutes / kStepMinutes];
  const Sample& hour = g_samples[60 / kStepMinutes];
  const Sample& late = g_samples[(g_minutes - 120) / kStepMinutes];
  const Sample& last = g_samples.back();
  double peak = 0, heat_peak = 0;
  for (const Sample& s : g_samples) peak = std::max(peak, s.resident_mb), heat_peak = std::max(heat_peak, s.heat_mb);
  int bound_minute = 0;
  for (const Sample& s : g_samples)
    if (s.resident_mb >= peak * 0.98) {
      bound_minute = s.minute;
      break;
    }
  // The heat history stops at its budget ("balanced" detail), each chart's on its own.
  const double budget = double(qx::sdk::heat_budget_bytes(50)) / 1048576.0;
  int heat_minute = -1;
  for (const Sample& s : g_samples)
    if (s.heat_mb >= budget * 0.98) {
      heat_minute = s.minute;
      break;
    }
  const double first_hour = per_hour(settled, hour, resident);
  const double late_growth = per_hour(late, last, resident);
  std::printf("resident %.1f MB at simulated minute %d, %.1f MB at minute 60: %.1f MB per simulated hour (aim 5%s)\n",
              settled.resident_mb, settled.minute, hour.resident_mb, first_hour, first_hour <= 5 ? "" : ", missed");
  std::printf("peak %.1f MB; within 2 %% of it from simulated minute %d; %.1f MB at minute %d\n", peak, bound_minute,
              last.resident_mb, last.minute);
  std::printf(
      "last two hours (minute %d to %d): resident %.1f, heap in use %.1f, bar series %.1f MB per simulated hour "
      "(aim: none)\n",
      late.minute, last.minute, late_growth, per_hour(late, last, heap), per_hour(late, last, series));
  if (heat_minute >= 0)
    std::printf("heat history at its budget of %.0f MB from simulated minute %d\n", budget, heat_minute);
  else
    std::printf("heat history %.1f MB at its largest, below its budget of %.0f MB\n", heat_peak, budget);
  std::printf("perf.log summary at the end:%s\n", g_summary.c_str());
  std::printf("bound app_memory_peak_mb: %.1f\n", peak);
  std::printf("bound app_memory_bound_minute: %d\n", bound_minute);
  std::printf("bound app_memory_growth_mb_per_hour: %.1f\n", first_hour);
  std::printf("bound app_memory_late_growth_mb_per_hour: %.1f\n", late_growth);
  return 0;
}
