// The App's resident memory on the practice market with nobody touching it: the
// starter layout on the practice feed's virtual clock for 60 simulated minutes, the
// App's frames run as fast as the UI thread takes them. Prints the resident set every
// ten simulated minutes and its growth per simulated hour after the first ten minutes
// (aim: flat, at most 5 MB an hour), with the summary line perf.log would get at the
// end. Our code only: `bound app_memory_growth_mb_per_hour: X`; a run that could not
// measure exits non-zero.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/connection/connection.hpp"
#include "app/frame/diag_snapshot.hpp"
#include "app/frame/frame.hpp"
#include "app/start/clock.hpp"
#include "app_headless_run.hpp"
#include "bench_common.hpp"
#include "engine/agg/series.hpp"
#include "engine/api/engine_api.hpp"

namespace {

using qx::bench::HeadlessRun;

constexpr int64_t kMinuteNs = 60'000'000'000;
constexpr int kMinutes = 60;
constexpr int kSettleMinutes = 10;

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

std::vector<double> g_resident_mb;  // at simulated minutes 0, 10, ..., 60
std::vector<double> g_series_mb;    // what the engine's bar series hold then (their cells are most of it)
std::string g_summary;
uint64_t g_frames = 0;

void BM_PracticeMemoryOverAnHour(benchmark::State& state) {
  for (auto _ : state) {
    HeadlessRun run("memory");
    if (!run.settle()) return qx::bench::fail_run(state, "the practice connection did not come up");
    const int64_t start = market_now(run);
    if (start == 0) return qx::bench::fail_run(state, "the practice feed reported no time");
    g_resident_mb.assign(1, double(qx::bench::resident_bytes()) / 1048576.0);
    g_series_mb.assign(1, 0.0);
    const double wall_start = qx::bench::steady_seconds();
    while (g_resident_mb.size() <= size_t(kMinutes / 10)) {
      for (int i = 0; i < 64; ++i) run.frame();
      g_frames += 64;
      const int64_t t = market_now(run);
      if (t - start >= int64_t(g_resident_mb.size()) * 10 * kMinuteNs) {
        g_resident_mb.push_back(double(qx::bench::resident_bytes()) / 1048576.0);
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
        g_series_mb.push_back(double(series_bytes) / 1048576.0);
        std::printf(
            "simulated minute %zu: resident %.1f MB after %llu frames, %.0f s; heat %.1f MB, bar mirror %.1f MB, "
            "window bars %llu, scene quads %llu, tape rows %llu (%.1f MB), engine series %.1f MB, views %.1f MB\n",
            (g_resident_mb.size() - 1) * 10, g_resident_mb.back(), (unsigned long long)g_frames,
            qx::bench::steady_seconds() - wall_start, double(f.heat_bytes) / 1048576.0,
            double(f.mirror_bytes) / 1048576.0, (unsigned long long)f.window_bars, (unsigned long long)f.scene_quads,
            (unsigned long long)tape_rows, double(tape_bytes) / 1048576.0, double(series_bytes) / 1048576.0,
            double(view_bytes) / 1048576.0);
        std::printf(
            "  tapes: %llu row chunks (4 MiB), %llu small-block and %llu large-block chunks (1 MiB); %llu small "
            "and %llu large blocks in use\n",
            (unsigned long long)chunks[0], (unsigned long long)chunks[1], (unsigned long long)chunks[2],
            (unsigned long long)blocks[0], (unsigned long long)blocks[1]);
        print_resident_kinds();
        std::fflush(stdout);
        if (g_resident_mb.size() == size_t(kMinutes / 10) + 1) print_series(*run.app);
        // For a heap profiler: QX_MEMORY_BENCH_QUIT_AT=M ends the process at simulated
        // minute M without freeing anything, so that what is live then shows as leaked.
        if (const char* q = std::getenv("QX_MEMORY_BENCH_QUIT_AT");
            q != nullptr && std::atoi(q) == int((g_resident_mb.size() - 1) * 10))
          std::_Exit(0);
      }
      if (qx::bench::steady_seconds() - wall_start > 1800)
        return qx::bench::fail_run(state, "60 simulated minutes took more than 30 minutes");
    }
    const int64_t now = qx::app::clock_now_ns();
    g_summary = qx::app::frame_summary_line(run.app->timing, now, qx::app::diag_summary_figures(*run.app, now));
    run.app->on_exit();
  }
}
BENCHMARK(BM_PracticeMemoryOverAnHour)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (qx::bench::run_failed() || g_resident_mb.size() <= size_t(kMinutes / 10)) return 1;
  const double grown = g_resident_mb.back() - g_resident_mb[kSettleMinutes / 10];
  const double per_hour = grown * 60.0 / double(kMinutes - kSettleMinutes);
  std::printf("resident %.1f MB at simulated minute %d, %.1f MB at minute %d: %.1f MB per simulated hour (aim 5%s)\n",
              g_resident_mb[kSettleMinutes / 10], kSettleMinutes, g_resident_mb.back(), kMinutes, per_hour,
              per_hour <= 5 ? "" : ", missed");
  // The tapes fill up to their bound of 262,144 trades an instrument in about half an
  // hour of the practice market (140 trades a second): what grows after that.
  const double late = (g_resident_mb.back() - g_resident_mb[3]) * 60.0 / double(kMinutes - 30);
  std::printf("after the tapes reached their bound (minute 30 to %d): %.1f MB per simulated hour\n", kMinutes, late);
  // The bar series keep every bar's footprint cells, one a price unit, which the
  // footprint, the profiles and the feature frame read: data, not waste.
  const double cells =
      (g_series_mb.back() - g_series_mb[kSettleMinutes / 10]) * 60.0 / double(kMinutes - kSettleMinutes);
  const double cells_late = (g_series_mb.back() - g_series_mb[3]) * 60.0 / double(kMinutes - 30);
  std::printf(
      "of that, the bar series' bars and cells: %.1f MB per simulated hour from minute %d (the rest %.1f), %.1f from "
      "minute 30 (the rest %.1f)\n",
      cells, kSettleMinutes, per_hour - cells, cells_late, late - cells_late);
  std::printf("perf.log summary at the end:%s\n", g_summary.c_str());
  std::printf("bound app_memory_growth_mb_per_hour: %.1f\n", per_hour);
  return 0;
}
