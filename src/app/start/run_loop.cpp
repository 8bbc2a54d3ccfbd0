#include "app/start/run_loop.hpp"

#include "app/start/crash_log.hpp"
#include "app/start/restart.hpp"

namespace qx::app {

int run_window_loop(const RunLoopEnv& env) {
  RestartPolicy policy;
  bool after_loss = false;
  for (;;) {
    gpu_lost.store(false);
    const WindowOutcome out = env.run_window(after_loss);
    if (!gpu_restart_requested.exchange(false)) {
      if (out.end == WindowEnd::Closed) return 0;
      if (out.end == WindowEnd::Error) {
        std::fprintf(env.err, "qx-app: %s\n", out.error.c_str());
        return 1;
      }
      return kExitPanic;  // the panic hook has already written it down
    }
    // A loss wins over an error or a panic of the same run: the run is discarded.
    if (!policy.accept_loss(env.mono_now())) {
      append_crash_log(kGiveUpCrashLine);
      std::fprintf(env.err, "%s\n", std::string(kGiveUpStderr).c_str());
      return 1;
    }
    std::fprintf(env.err, "%s\n", std::string(kRestartStderr).c_str());
    std::fflush(env.err);
    after_loss = true;
    env.sleep(kRestartPauseNs);
  }
}

}  // namespace qx::app
