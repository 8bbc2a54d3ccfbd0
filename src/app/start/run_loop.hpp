#pragma once
// The loop that runs one window after another: a window that ends with a GPU
// device loss is opened again after 500 ms, until the sixth loss within
// 120 s ends the program with exit code 1.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace qx::app {

enum class WindowEnd : uint8_t { Closed = 0, Error = 1, Panic = 2 };
struct WindowOutcome {
  WindowEnd end = WindowEnd::Closed;
  std::string error;
};

struct RunLoopEnv {
  // One window run: boot, window, exit hook. `after_loss` adds the restart notice.
  std::function<WindowOutcome(bool after_loss)> run_window;
  std::function<int64_t()> mono_now;
  std::function<void(int64_t ns)> sleep;
  std::FILE* err = stderr;
};

inline constexpr int kExitPanic = 101;

// Runs windows until one ends without a restart request; the process exit code.
int run_window_loop(const RunLoopEnv& env);

}  // namespace qx::app
