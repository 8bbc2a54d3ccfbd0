#pragma once
// The application entry: command line, data folder, crash log and panic hook,
// then one window run after another (a GPU device loss reopens the window).
#include <span>
#include <string>

namespace qx::app {

// The process exit code: 0 closed, 1 failed run or repeated device loss,
// 2 command-line stop, 101 panic.
int app_run(std::span<const std::string> args);

}  // namespace qx::app
