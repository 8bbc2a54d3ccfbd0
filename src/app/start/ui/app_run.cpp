#include "app/start/app_run.hpp"

#include <signal.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "analytics/consent.hpp"
#include "app/app.hpp"
#include "app/cloud/export_job.hpp"
#include "app/start/clock.hpp"
#include "app/start/crash_log.hpp"
#include "app/start/folders.hpp"
#include "app/start/restart.hpp"
#include "app/start/run_loop.hpp"
#include "app/symbols/catalog_thread.hpp"
#include "feed/synthetic/synthetic.hpp"
#include "render/renderer.hpp"
#include "sdk/panels/chart/heat_layer.hpp"
#include "sdk/panels/chart/heat_walls.hpp"

namespace qx::app {
namespace {

std::atomic<gui::Toolkit*> g_window{nullptr};

void close_current_window(void*) {
  if (gui::Toolkit* tk = g_window.load()) tk->request_close();
}

void report_toolkit_panic() {
  report_current_exception();
}

// SIGTERM and SIGINT close the window as the user would: a thread waits for
// them (they are blocked everywhere else) and asks the toolkit to close.
void start_signal_thread() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  spawn_named("qx-signals", [set] {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) == 0) gui::request_process_close();
    }
  }).detach();
}

// Hooks of test builds, read from the environment (the command line is the
// user's and accepts nothing more).
struct TestHooks {
  std::shared_ptr<gui::InputScript> script;
  std::string shots;
  gui::InjectedFaults window_faults;
  AppFaults app_faults;
  BootHooks boot;
  uint64_t fault_runs = UINT64_MAX;  // the faults apply to this many window runs
};

[[maybe_unused]] uint64_t frame_of(const std::string& fault, std::string_view name) {
  const std::string prefix = std::string(name) + "@";
  if (!fault.starts_with(prefix)) return 0;
  return std::strtoull(fault.c_str() + prefix.size(), nullptr, 10);
}

TestHooks read_test_hooks() {
  TestHooks h;
#ifdef QX_TEST_HOOKS
  if (const char* path = std::getenv("QX_TEST_SCRIPT")) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string error;
    auto s = gui::parse_input_script(ss.str(), error);
    if (!s) {
      std::fprintf(stderr, "qx-app: test script %s: %s\n", path, error.c_str());
      std::_Exit(1);
    }
    h.script = std::make_shared<gui::InputScript>(std::move(*s));
  }
  if (const char* d = std::getenv("QX_TEST_SHOTS")) h.shots = d;
  if (std::getenv("QX_TEST_LOGIN_KEYRING")) h.boot.login_keyring_isolated = true;
  if (const char* c = std::getenv("QX_TEST_CLOCK")) {
    clock_set_test_anchor(std::strtoll(c, nullptr, 10));
    // The heat map's wall builds look at a clock of their own for their frame budget; held
    // with the test clock, each build goes one chunk a frame whatever the machine's pace.
    sdk::walls_hold_default_clock(1'000'000);
    // Its colour pass (every 250 ms), its overlays' refreshes, its zoom's glide and fling and
    // its texel budget follow the frames too: each frame the run counts (a script's frames,
    // not those drawn while it waits) is a second of a held map's clock, and each build makes
    // every stale column.
    sdk::heat_hold_to_frames(1'000'000'000);
  }
  if (const char* n = std::getenv("QX_TEST_PRACTICE_STEPS")) {
    h.boot.tuning.virtual_clock = true;
    h.boot.tuning.max_steps = std::strtoull(n, nullptr, 10);
    // The practice market's virtual day starts where the fixed clock stands.
    if (const char* c = std::getenv("QX_TEST_CLOCK")) h.boot.tuning.virtual_start_ns = std::strtoll(c, nullptr, 10);
    // The run starts once the shown panels have subscribed and goes a stretch at a time,
    // each once they have taken in the last ("1"), or as fast as it can from there on
    // ("start"); "wait ready" waits for its end. Held for looks ("looks"), it goes 1.5 s
    // at a time, each once the script has taken a picture of the last, and "wait ready"
    // waits for the panels to take in each stretch.
    if (const char* hold = std::getenv("QX_TEST_PRACTICE_HOLD");
        hold &&
        (std::string_view(hold) == "1" || std::string_view(hold) == "start" || std::string_view(hold) == "looks")) {
      h.boot.tuning.start_gate = std::make_shared<feed::SyntheticStartGate>();
      h.boot.tuning.start_gate->in_stretches = std::string_view(hold) != "start";
    }
  }
  if (const char* f = std::getenv("QX_TEST_FAULT")) {
    const std::string fault = f;
    h.window_faults.gpu_loss_frame = frame_of(fault, "gpu_loss");
    h.window_faults.gl_errors_frame = frame_of(fault, "gl_errors");
    h.app_faults.staging_frame = frame_of(fault, "staging");
    h.app_faults.panic_ui_frame = frame_of(fault, "panic_ui");
    h.app_faults.panic_worker_frame = frame_of(fault, "panic_worker");
    h.boot.panic_boot_thread = fault == "panic_boot";
    if (fault == "footprint_unanswered") h.app_faults.footprint = FootprintFault::Unanswered;
    if (fault == "footprint_without_bars") h.app_faults.footprint = FootprintFault::WithoutBars;
  }
  if (const char* n = std::getenv("QX_TEST_SETTING_CHANGES"))
    h.app_faults.setting_changes = uint32_t(std::strtoul(n, nullptr, 10));
  if (const char* n = std::getenv("QX_TEST_FAULT_RUNS")) h.fault_runs = std::strtoull(n, nullptr, 10);
  if (const char* k = std::getenv("QX_TEST_SWATCH_PANEL")) h.app_faults.swatch_kind = k;
  // Every exchange at one loopback address ("127.0.0.1:port"), for runs without internet.
  if (const char* v = std::getenv("QX_TEST_VENUES"); v && *v) set_connect_endpoints_for_tests(endpoints_at(v));
  // The venues' symbol lists at one loopback address; a scripted run (a window test) that
  // names none asks a port nothing listens on, so its catalogue thread stays on this machine.
  if (const char* v = std::getenv("QX_TEST_VENUE_LISTS"); v && *v)
    set_catalog_venue_list_bases_for_tests(venue_list_bases_at(v));
  else if (std::getenv("QX_TEST_SCRIPT"))
    set_catalog_venue_list_bases_for_tests(venue_list_bases_at("127.0.0.1:9"));
#endif
  return h;
}

}  // namespace

int app_run(std::span<const std::string> args) {
  // 1. The command line; a stop creates nothing.
  auto parsed = parse_start_options(args);
  if (auto* stop = std::get_if<StartStop>(&parsed)) {
    std::fprintf(stderr, "%s\n", stop->message.c_str());
    return stop->exit_code;
  }
  StartOptions options = std::get<StartOptions>(parsed);
  mark_main_thread();
  // 2. Data folder, scrub list, crash log and panic hook.
  const std::string data_folder = options.data_dir ? *options.data_dir : default_data_folder(process_env);
  crash_log_setup(data_folder, build_scrub_list(data_folder, process_env));
  install_panic_hook(analytics::analytics_tally_crash);
  start_signal_thread();
  // 3. The present mode, once per process: only "immediate" is taken from the settings.
  if (!options.present && read_setting_text(data_folder, "general.present_mode", "vsync") == "immediate")
    options.present = PresentChoice::Immediate;
  const int swap_interval =
      options.present == PresentChoice::Immediate || options.present == PresentChoice::Mailbox ? 0 : 1;
  TestHooks hooks = read_test_hooks();

  RunLoopEnv env;
  env.mono_now = clock_mono_ns;
  env.sleep = [](int64_t ns) {
    timespec ts{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
    while (nanosleep(&ts, &ts) != 0) {
    }
  };
#ifdef QX_TEST_HOOKS
  // On the test clock the pause before a window is opened again is a step of the loop's
  // own clock, not time waited for: the losses still count within their two minutes.
  if (std::getenv("QX_TEST_CLOCK")) {
    auto stepped = std::make_shared<int64_t>(0);
    env.mono_now = [stepped] { return clock_mono_ns() + *stepped; };
    env.sleep = [stepped](int64_t ns) { *stepped += ns; };
  }
#endif
  uint64_t runs = 0;
  env.run_window = [&](bool after_loss) -> WindowOutcome {
    // A loss the renderer marked belongs to the window it ended; the next draws again.
    render::gpu_device_restarted();
    if (runs++ == hooks.fault_runs) {
      hooks.window_faults = {};
      hooks.app_faults = AppFaults{.swatch_kind = hooks.app_faults.swatch_kind};
      hooks.boot.panic_boot_thread = false;
    }
    gui::WindowOptions wo;
    if (options.size) {
      wo.width = int((*options.size)[0] + 0.5f);
      wo.height = int((*options.size)[1] + 0.5f);
      wo.size_given = true;
    }
    wo.swap_interval = swap_interval;
    wo.state_file = join_path(data_folder, "ui_state.ini");
    wo.on_panic = report_toolkit_panic;
    wo.on_device_lost = [](const std::string& reason) { on_gpu_device_lost(reason, close_current_window, nullptr); };
    wo.on_gpu_error = [](const std::string& text) { append_crash_log("GPU error ignored: " + text); };
    wo.script = hooks.script;
    wo.screenshot_folder = hooks.shots;
    wo.faults = hooks.window_faults;
    BootState boot = app_boot(options, data_folder, hooks.boot);
    if (after_loss) boot.start_notices.emplace_back(kRestartNotice);
    gui::RunResult r = gui::run_native(wo, [&](gui::Toolkit& tk) -> std::unique_ptr<gui::AppHooks> {
      g_window.store(&tk);
      return std::make_unique<App>(tk, options, std::move(boot), hooks.app_faults);
    });
    g_window.store(nullptr);
    // A window that never built its App leaves the boot thread behind: let it
    // finish here, so whatever it writes comes before this run's outcome.
    if (boot.boot_thread.thread.joinable()) boot.boot_thread.thread.join();
    // A script that ran to its end starts over with the next window run.
    if (hooks.script) hooks.script->next = 0, hooks.script->frame = 0;
    return {r.end == gui::RunEnd::Closed  ? WindowEnd::Closed
            : r.end == gui::RunEnd::Error ? WindowEnd::Error
                                          : WindowEnd::Panic,
            r.error};
  };
  const int code = run_window_loop(env);
  // Exports that outlived their window (one lost with the GPU, or the last one closed)
  // have run on; the process ends once they have.
  (void)export_workers_finish();
  return code;
}

}  // namespace qx::app
