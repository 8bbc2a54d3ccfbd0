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
#include <functional>
#include <string>
#include <vector>

#include "gui/png.hpp"

namespace qx::app::test {

// The folder of the run: a folder per scenario, the failure notes and the contact sheet.
std::filesystem::path run_folder();

// The value of LP_NUM_THREADS for a program a scenario starts: the renderer's share of
// the cores this process may use among the scenarios that run at once (QX_TEST_JOBS,
// else CTEST_PARALLEL_LEVEL, else one per core), between 1 and 4.
std::string renderer_threads();

// Tells the run which folder holds the current scenario's pictures and logs: a failure
// note names it.
void scenario_folder(const std::filesystem::path& dir);
// A program of the current case keeps its data in `dir`: removed when the case passes
// (spawn_program tells it of every --data-dir itself).
void data_folder(const std::filesystem::path& dir);

// Waits for the child `pid` to end, at most `limit`, on the process itself rather than
// by polling: its exit code (128 + the signal when a signal ended it), or -1 once the
// deadline has passed (it is then killed).
int wait_exit(pid_t pid, std::chrono::seconds limit);

// A program a scenario starts. `argv[0]` is a path, or a name looked up on PATH. The
// environment is exactly `env` ("NAME=value" entries) or, with `inherit_environment`,
// this process's own with `env` put over it: an entry replaces the one of its name, and
// a bare "NAME" removes it. Standard error goes to `err_file`, standard output to
// `out_file` when one is named; `cwd` is the folder it starts in when named.
struct Program {
  std::vector<std::string> argv;
  std::vector<std::string> env;
  bool inherit_environment = false;
  std::filesystem::path err_file, out_file, cwd;
};
// Its process id, or -1 when it could not be started.
pid_t spawn_program(const Program& program);
// Runs it to its end: its exit code as wait_exit gives it, -2 when it could not start.
int run_program(const Program& program, std::chrono::seconds limit = std::chrono::seconds(240));

// A session bus address that leads nowhere: what a scenario's program gets when the
// session running the tests has no bus (the answer is the same, no keyring, without the
// keyring library's costly search for a bus).
std::string no_session_bus();

// A loopback port bound for the object's life but never listened on: a connect there is
// refused at once, and no other program of the test run can take the port meanwhile.
class RefusedPort {
 public:
  RefusedPort();
  ~RefusedPort();
  RefusedPort(const RefusedPort&) = delete;
  RefusedPort& operator=(const RefusedPort&) = delete;
  // "127.0.0.1:port" (the value of QX_TEST_VENUES); empty when no port could be bound.
  const std::string& venues() const { return venues_; }

 private:
  int fd_ = -1;
  std::string venues_;
};

// The environment every scenario gives the launcher: the display, no leak report at
// exit (the program's own tests check that), the renderer's threads, the folder
// `dir`'s shots and script ("shots", "script.txt"), the simulated broker's seed held and
// no session bus; `more` is added
// after them.
std::vector<std::string> scenario_env(const std::filesystem::path& dir, const std::vector<std::string>& more = {});

// A fresh folder for one scenario under the run's folder, named as the run's note says.
std::filesystem::path fresh_scenario_folder(const std::string& name);

// Data many scenarios start from (a written sample lake): `make` fills a folder with it
// once per run of the window tests and build of this binary, whichever scenario process
// asks first (it is moved into place whole, so a process that loses the race uses the
// winner's), and each scenario copies that folder to `to`, a folder that does not exist
// yet. `make` returns an error text, empty on success; the copy's error, or `make`'s,
// is returned likewise.
std::string copy_made_once(const std::string& name,
                           const std::function<std::string(const std::filesystem::path&)>& make,
                           const std::filesystem::path& to);

// One of the views a single run of the program shows in turn: the command that opens it
// (none for the first, opened by the run's start command) and its own script, whose
// frames count from the command and whose close is left out. A view that leaves
// something open for the next one to find (a popover, a page's scroll: a Macro page
// opened again keeps its scroll unless the command names an offset, ":0" for its top)
// closes or resets it in its own script.
struct View {
  std::string command, script;
};

// The views' scripts one after the other, each started by its command ("run ID", as a
// run of its own would be by QX_TEST_COMMANDS), on the same waits and frames; the
// program closes after the last. A start costs as much as a view's frames, so a run
// that takes the pictures of several views in the same data, options and window size
// saves all but one start.
std::string views_in_turn(const std::vector<View>& views);

// A whole text file; empty when it cannot be read.
std::string read_text(const std::filesystem::path& file);

// The picture `shot` against its committed `reference` (QX_UPDATE_REFERENCES=1 copies
// the shot over it first: look at it before committing): the same size, and at most one
// pixel in `area_share` differing by more than `tolerance` in a channel outside `masks`.
void expect_like_reference(const std::filesystem::path& shot, const std::filesystem::path& reference,
                           const std::vector<gui::MaskRect>& masks = {}, int tolerance = 24, uint64_t area_share = 500);

// The part of a picture inside [x0, x1) x [y0, y1).
gui::Image crop(const gui::Image& a, int x0, int y0, int x1, int y1);
// Writes a part of a picture beside the run's shots in `dir` as NAME.png (it joins the
// contact sheet) and compares it with NAME.png in `references` within a tolerance.
// QX_UPDATE_REFERENCES=1 replaces the reference: look at it before committing.
void expect_part_like_reference(const gui::Image& part, const std::filesystem::path& dir,
                                const std::filesystem::path& references, const std::string& name);

}  // namespace qx::app::test
