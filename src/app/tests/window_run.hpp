#pragma once
// The window tests' run as a whole. Each scenario (one test case: runs of the program
// on scripts, with their pictures) keeps its folder, pictures and logs under
// `window_tests/` of the build. ctest runs every scenario as a process of its own, side
// by side, between a step that empties that folder (`--fresh-folder`) and one that puts
// every picture of the run on one contact sheet (`--contact-sheet`); a scenario process
// gets `--window-scenario` and leaves both to those steps. Run whole by hand, the binary
// does both itself, before and after its cases.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace qx::app::window_tests {

// The folder of the run: a folder per scenario, the failure notes and the contact sheet.
std::filesystem::path run_folder();

// The value of LP_NUM_THREADS for a program a scenario starts: the renderer's share of
// the cores this process may use among the scenarios that run at once (QX_TEST_JOBS,
// else CTEST_PARALLEL_LEVEL, else one per core), between 1 and 4.
std::string renderer_threads();

// Tells the run which folder holds the current scenario's pictures and logs: a failure
// note names it.
void scenario_folder(const std::filesystem::path& dir);

// Waits for the child `pid` to end, at most `limit`, on the process itself rather than
// by polling: its exit code (128 + the signal when a signal ended it), or -1 once the
// deadline has passed (it is then killed).
int wait_exit(pid_t pid, std::chrono::seconds limit);

}  // namespace qx::app::window_tests
