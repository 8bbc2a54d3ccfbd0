// The App's own costs with the toolkit faked (an ImGui context without a renderer,
// the practice starter layout, the practice market running): one frame of every
// phase but the panels' render pass (aim: p99 at most 300 us over 20,000 frames),
// and the exit hook with its data folder on tmpfs, alone and with the App's destruction
// after it, the whole close (aim: at most 100 ms each) over ten closes (least, median and
// longest), with the median and longest time of each of the close's steps. Then the
// program's real window left alone for 10 s under a virtual X server with a layout
// of no instruments (aim: under 1% of one processor). The frame's aim is on the UI
// thread's processor time (its wall time is printed too). Also the main window's
// dialogs and feature windows per frame with every window closed (it must stay near
// zero) and with all of them open at once. Our code only, so no ratio
// lines: each prints its figures and says when it misses its aim; only a run that could
// not measure exits non-zero.
#include <fcntl.h>
#include <imgui.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app/commands/commands.hpp"
#include "app/exit_steps.hpp"
#include "app/frame/dialogs_pass.hpp"
#include "app/start/clock.hpp"
#include "app/start/starter_layout.hpp"
#include "app/tester/tester_window.hpp"
#include "app/trading/paper_fills.hpp"
#include "app/trading/trade_desk.hpp"
#include "app/windows/feature_windows.hpp"
#include "app_headless_run.hpp"
#include "app_no_window.hpp"
#include "bench_common.hpp"
#include "gui/tests/headless_imgui.hpp"
#include "shell/layout_json.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace qx::app;
using qx::bench::HeadlessRun;
using qx::bench::scratch_folder;
using Clock = std::chrono::steady_clock;

int64_t percentile(std::vector<int64_t> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

std::vector<int64_t> g_frame_ns, g_frame_cpu_ns, g_exit_ns;  // wall and UI-thread processor time
std::vector<int64_t> g_close_ns;                             // the whole close: the exit hook and the App's destruction
// Each step of the close, in order, with its time in every run.
std::vector<std::pair<std::string, std::vector<int64_t>>> g_close_steps;
int64_t g_step_t0 = 0;
size_t g_step_index = 0;
void note_close_step(const char* step) {
  const int64_t t = clock_mono_ns();
  if (g_step_index == g_close_steps.size()) g_close_steps.emplace_back(step, std::vector<int64_t>{});
  auto& [name, times] = g_close_steps[g_step_index++];
  if (name == step) times.push_back(t - g_step_t0);
  g_step_t0 = t;
}
// Every window closed, all open: the dialogs pass, then the feature and tester windows.
std::vector<int64_t> g_dialogs_ns[2], g_windows_ns[2];
std::optional<double> g_idle_cpu_percent;

void BM_AppFrameWithoutRenderPass(benchmark::State& state) {
  HeadlessRun run("frame");
  if (!run.settle()) return qx::bench::fail_run(state, "the practice connection did not come up");
  for (auto _ : state) {
    const int64_t t0 = clock_mono_ns();
    const double c0 = qx::bench::thread_seconds();
    run.frame();
    g_frame_ns.push_back(clock_mono_ns() - t0);
    g_frame_cpu_ns.push_back(int64_t((qx::bench::thread_seconds() - c0) * 1e9));
  }
  run.app->on_exit();
  state.counters["p99_us"] = double(percentile(g_frame_ns, 0.99)) / 1e3;
}
BENCHMARK(BM_AppFrameWithoutRenderPass)->Iterations(20000)->Unit(benchmark::kMicrosecond);

bool settle_fills_reader(HeadlessRun& run) {
  for (auto until = Clock::now() + std::chrono::seconds(30); Clock::now() < until;) {
    const PaperFillsLog* fills = run.app->trade ? run.app->trade->fills.get() : nullptr;
    if (fills && fills->reading()) return true;
    run.frame();
  }
  return false;
}

void BM_ExitHook(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto run = std::make_unique<HeadlessRun>("exit");
    if (!run->settle()) return qx::bench::fail_run(state, "the practice connection did not come up");
    // Settled means the practice account's fills reader reads too: its stream's first open
    // (a few hundred ms here) is the start's cost, not the close's.
    if (!settle_fills_reader(*run)) return qx::bench::fail_run(state, "the paper fills reader did not start reading");
    state.ResumeTiming();
    app_exit_probe_set(&note_close_step);
    g_step_index = 0;
    const int64_t t0 = g_step_t0 = clock_mono_ns();
    run->app->on_exit();
    const int64_t t1 = clock_mono_ns();
    g_exit_ns.push_back(t1 - t0);
    // The rest of the close: the App itself goes (what it still holds stops then).
    run->app.reset();
    note_close_step("the App's fields");
    app_exit_probe_set(nullptr);
    g_close_ns.push_back(clock_mono_ns() - t0);
    state.PauseTiming();
    run.reset();
    state.ResumeTiming();
  }
  state.counters["max_ms"] = double(percentile(g_exit_ns, 1.0)) / 1e6;
}
BENCHMARK(BM_ExitHook)->Iterations(10)->Unit(benchmark::kMillisecond);

// The dialogs pass and the feature windows of one frame, alone in an ImGui frame of
// their own, on a settled practice App: with every window closed, and with the
// dialogs and windows the commands open all open at once.
void BM_DialogsPass(benchmark::State& state) {
  const bool open = state.range(0) != 0;
  HeadlessRun run(open ? "dialogs-open" : "dialogs-closed");
  if (!run.settle()) return qx::bench::fail_run(state, "the practice connection did not come up");
  if (open) {
    for (const char* id :
         {"settings.open", "palette.open", "live.panel",       "sync.open",    "analytics.open",   "export.open",
          "accounts.open", "setup.open",   "connections.open", "diag.open",    "help.keys",        "help.tour",
          "help.suggest",  "layout.open",  "symbol.add:btc",   "alerts.panel", "automation.panel", "scripts.open",
          "tester.open",   "news.toggle",  "news.settings"})
      run_command(*run.app, id);
    for (int i = 0; i < 50; ++i) run.frame();  // the windows' first placement and their workers' first answers
  }
  std::vector<int64_t>& dialogs = g_dialogs_ns[open ? 1 : 0];
  std::vector<int64_t>& windows = g_windows_ns[open ? 1 : 0];
  for (auto _ : state) {
    ImGui::NewFrame();
    const int64_t t0 = clock_mono_ns();
    dialogs_pass(*run.app);
    const int64_t t1 = clock_mono_ns();
    feature_windows_frame(*run.app);
    tester_windows_phase(*run.app);
    windows.push_back(clock_mono_ns() - t1);
    dialogs.push_back(t1 - t0);
    ImGui::EndFrame();
  }
  run.app->on_exit();
  state.counters["dialogs_p99_us"] = double(percentile(dialogs, 0.99)) / 1e3;
  state.counters["windows_p99_us"] = double(percentile(windows, 0.99)) / 1e3;
}
BENCHMARK(BM_DialogsPass)->Arg(0)->Arg(1)->ArgNames({"all_open"})->Iterations(5000)->Unit(benchmark::kMicrosecond);

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env_extra, int out_fd = -1) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const std::string& e : env_extra) env.push_back(e);
  std::vector<char*> envp, args;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> a = argv;
  for (auto& s : a) args.push_back(s.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, out_fd, out_fd);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// Processor time of a process so far (user and system), in seconds.
std::optional<double> cpu_seconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), {});
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

bool has_thread(pid_t pid, const std::string& name) {
  std::error_code ec;
  for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream f(t.path() / "comm");
    std::string comm;
    std::getline(f, comm);
    if (comm == name) return true;
  }
  return false;
}

void BM_IdleWindowCpu(benchmark::State& state) {
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) return qx::bench::fail_run(state, "no pipe");
    const pid_t xvfb = spawn(
        {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}, {}, fds[1]);
    close(fds[1]);
    char buf[32] = {};
    pollfd p{fds[0], POLLIN, 0};
    const bool up = xvfb > 0 && poll(&p, 1, 60'000) > 0 && read(fds[0], buf, sizeof buf - 1) > 0;
    close(fds[0]);
    if (!up) return qx::bench::fail_run(state, "Xvfb did not start (install the Debian package xvfb)");
    const std::string display = ":" + std::string(buf, std::strcspn(buf, "\n"));
    const fs::path dir = scratch_folder("idle");
    const fs::path layout = dir / "empty_layout.json";
    if (!qx::shell::layout_write_file(build_starter_layout({}), layout.string())) {
      kill(xvfb, SIGTERM);
      waitpid(xvfb, nullptr, 0);
      return qx::bench::fail_run(state, "the layout without instruments could not be written");
    }
    // Practice data for no instruments: nothing to connect, no market, nothing that animates.
    const pid_t app = spawn({QX_LAUNCHER, "--data-dir", (dir / "data").string(), "--layout", layout.string(),
                             "--practice", "--size", "1280x800"},
                            {"DISPLAY=" + display, "LP_NUM_THREADS=2"});
    bool started = false;
    for (auto until = Clock::now() + std::chrono::seconds(60); app > 0 && !started && Clock::now() < until;) {
      started = has_thread(app, "qx-app-bell");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (started) {
      std::this_thread::sleep_for(std::chrono::seconds(2));  // the first frames and the start's own work
      const auto before = cpu_seconds(app);
      std::this_thread::sleep_for(std::chrono::seconds(10));
      const auto after = cpu_seconds(app);
      if (before && after) g_idle_cpu_percent = (*after - *before) * 100.0 / 10.0;
    }
    if (app > 0) {
      kill(app, SIGTERM);
      waitpid(app, nullptr, 0);
    }
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    fs::remove_all(dir);
    if (!g_idle_cpu_percent) return qx::bench::fail_run(state, "the window did not start");
    state.counters["cpu_percent"] = *g_idle_cpu_percent;
  }
}
BENCHMARK(BM_IdleWindowCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The aim is on the UI thread's own time: the frame never waits, so on a shared machine
  // the wall time adds only what other processes took from it.
  const int64_t frame_p99 = percentile(g_frame_cpu_ns, 0.99), exit_max = percentile(g_exit_ns, 1.0);
  auto verdict = [](bool met) { return met ? "" : ", missed"; };
  std::printf(
      "app frame without the render pass: wall p50 %.1f us, p99 %.1f us; UI thread p50 %.1f us, p99 %.1f us "
      "(aim 300 us%s)\n",
      double(percentile(g_frame_ns, 0.5)) / 1e3, double(percentile(g_frame_ns, 0.99)) / 1e3,
      double(percentile(g_frame_cpu_ns, 0.5)) / 1e3, double(frame_p99) / 1e3, verdict(frame_p99 <= 300'000));
  std::printf("exit hook: max %.1f ms over %zu runs (aim 100 ms%s)\n", double(exit_max) / 1e6, g_exit_ns.size(),
              verdict(exit_max <= 100'000'000));
  const int64_t close_max = percentile(g_close_ns, 1.0);
  std::printf(
      "whole close (exit hook and the App's destruction): min %.1f ms, median %.1f ms, max %.1f ms over %zu runs "
      "(aim 100 ms%s)\n",
      double(percentile(g_close_ns, 0.0)) / 1e6, double(percentile(g_close_ns, 0.5)) / 1e6, double(close_max) / 1e6,
      g_close_ns.size(), verdict(close_max <= 100'000'000));
  for (const auto& [step, times] : g_close_steps)
    std::printf("  close step %s: median %.1f ms, max %.1f ms\n", step.c_str(), double(percentile(times, 0.5)) / 1e6,
                double(percentile(times, 1.0)) / 1e6);
  for (int open = 0; open < 2; ++open)
    if (!g_dialogs_ns[open].empty())
      std::printf(
          "%s: dialogs pass p50 %.1f us, p99 %.1f us; feature and tester windows p50 %.1f us, p99 %.1f us per frame\n",
          open ? "all windows open" : "every window closed", double(percentile(g_dialogs_ns[open], 0.5)) / 1e3,
          double(percentile(g_dialogs_ns[open], 0.99)) / 1e3, double(percentile(g_windows_ns[open], 0.5)) / 1e3,
          double(percentile(g_windows_ns[open], 0.99)) / 1e3);
  if (g_idle_cpu_percent)
    std::printf("idle window: %.2f%% of one processor over 10 s (aim 1%%%s)\n", *g_idle_cpu_percent,
                verdict(*g_idle_cpu_percent < 1.0));
  const bool measured = !qx::bench::run_failed() && !g_frame_ns.empty() && !g_exit_ns.empty() && g_idle_cpu_percent;
  return measured ? 0 : 1;
}
