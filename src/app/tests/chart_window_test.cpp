// The chart's drawing toolbar in the real program: hovering its handle opens
// the strip, its horizontal-line button arms the tool, a click on the chart
// places the line, and the line is saved under the instrument's key. Both
// pictures are compared with committed references and go on the contact sheet.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "app/tests/window_run.hpp"
#include "gui/png.hpp"
#include "gui/tests/xvfb_session.hpp"

namespace {

namespace fs = std::filesystem;

class ChartWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb_.start("1600x1000x24"); }
  // The pictures go on the run's contact sheet (window_run.hpp).
  static void TearDownTestSuite() { xvfb_.stop(); }
  static qx::gui::test::XvfbSession xvfb_;
};
qx::gui::test::XvfbSession ChartWindow::xvfb_;

// Runs the program on a script to its end (with more of the environment when given); its
// exit code, or -1 past the deadline.
int run_program(const fs::path& dir, const std::string& script, const std::vector<std::string>& more_env = {}) {
  std::ofstream(dir / "script.txt") << script;
  std::vector<std::string> argv = {QX_LAUNCHER, "--fund-off",  "--data-dir", (dir / "data").string(),
                                   "--practice", "--size",     "1280x800"};
  std::vector<std::string> env = {"DISPLAY=" + std::string(std::getenv("DISPLAY")),
                                  "ASAN_OPTIONS=detect_leaks=0",
                                  "LP_NUM_THREADS=" + qx::app::window_tests::renderer_threads(),
                                  "QX_TEST_SHOTS=" + (dir / "shots").string(),
                                  "QX_TEST_CLOCK=1767571200000000000",
                                  "QX_TEST_PRACTICE_STEPS=2000",
                                  "QX_TEST_SCRIPT=" + (dir / "script.txt").string()};
  env.insert(env.end(), more_env.begin(), more_env.end());
  std::vector<char*> args, envp;
  for (auto& s : argv) args.push_back(s.data());
  args.push_back(nullptr);
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, (dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  return qx::app::window_tests::wait_exit(pid, std::chrono::seconds(240));
}

// An empty folder of this run's window tests.
fs::path fresh_folder(const std::string& name) {
  const fs::path dir = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  qx::app::window_tests::scenario_folder(dir);
  return dir;
}

void expect_like_reference(const fs::path& shot, const std::string& name) {
  const fs::path reference = fs::path(QX_SOURCE_TESTS) / "data" / name;
  if (std::getenv("QX_UPDATE_REFERENCES")) fs::copy_file(shot, reference, fs::copy_options::overwrite_existing);
  std::string error;
  auto got = qx::gui::png_read(shot.string(), error);
  ASSERT_TRUE(got) << error;
  auto want = qx::gui::png_read(reference.string(), error);
  ASSERT_TRUE(want) << error << " (QX_UPDATE_REFERENCES=1 writes it; look at it before committing)";
  const auto r = qx::gui::image_compare(*got, *want, 24);
  EXPECT_TRUE(r.same_size);
  EXPECT_LE(r.differing, uint64_t(got->width) * got->height / 500) << name << ": max channel delta " << r.max_delta;
}

TEST_F(ChartWindow, ToolbarArmsALineThatIsDrawnAndSaved) {
  const fs::path dir = fresh_folder("chart_toolbar");
  // The handle sits under the chart's status lines at the left edge; the
  // horizontal-line button is the third of the strip's first column.
  const std::string script =
      "0 wait ready\n4 move 20 150\n7 shot chart_toolbar_open\n8 move 26 250\n9 press left\n10 release left\n"
      "12 move 200 300\n14 press left\n15 release left\n20 shot chart_line_drawn\n21 close\n";
  ASSERT_EQ(run_program(dir, script), 0) << std::ifstream(dir / "stderr.txt").rdbuf();
  // One file under the instrument's key (base64url of "binance" and "BTCUSDT") holding the line.
  const fs::path file = dir / "data" / "drawings" / "YmluYW5jZQ_QlRDVVNEVA.json";
  ASSERT_TRUE(fs::exists(file));
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  EXPECT_NE(text.str().find("\"hline\""), std::string::npos) << text.str();
  expect_like_reference(dir / "shots" / "chart_toolbar_open.png", "chart_toolbar_open.png");
  expect_like_reference(dir / "shots" / "chart_line_drawn.png", "chart_line_drawn.png");
}

// The chart's bar type by its chord and by the Interval window a typed digit opens, a
// line drawn and undone, and the popover put up by its probe: each state a picture.
TEST_F(ChartWindow, BarTypeByChordAndIntervalWindowThenUndoAndThePopover) {
  const fs::path dir = fresh_folder("chart_controls");
  // The probe's command runs before the script starts; Escape closes the popover. A click
  // on the chart aims the keys at it (the layout has two charts), Escape closes what the
  // click opened; Alt+Up takes the starter's 1 minute to 5, a typed 1 opens the Interval
  // window (its text selected) and a 5 typed after it makes it 15 minutes.
  const std::string script =
      "0 wait ready\n20 shot chart_popover\n22 key Escape\n24 move 250 400\n26 press left\n27 release left\n"
      "30 key Escape\n32 key Alt+Up\n42 shot chart_bars_longer\n44 text 1\n46 key Right\n48 text 5\n"
      "56 shot chart_interval_typed\n58 key Enter\n66 shot chart_interval_set\n68 move 20 150\n71 move 26 250\n"
      "72 press left\n73 release left\n75 move 200 300\n77 press left\n78 release left\n"
      "86 shot chart_line_before_undo\n88 key Ctrl+Z\n96 shot chart_line_undone\n97 close\n";
  ASSERT_EQ(run_program(dir, script, {"QX_TEST_COMMANDS=2 check.popover:price_axis"}), 0)
      << std::ifstream(dir / "stderr.txt").rdbuf();
  // The linked chart's bar type is the one typed, and no line is left in its drawings.
  const fs::path check = dir / "check.py";
  std::ofstream(check) << "import json, os, sys\n"
                          "l = json.load(open(os.path.join(sys.argv[1], 'layout.json')))\n"
                          "print(json.dumps([g['bars'] for g in l['links'] if g['id'] == 1][0]))\n"
                          "f = os.path.join(sys.argv[1], 'drawings', 'YmluYW5jZQ_QlRDVVNEVA.json')\n"
                          "print('hline' in open(f).read() if os.path.exists(f) else False)\n";
  const fs::path out = dir / "check.txt";
  ASSERT_EQ(std::system(
                ("/usr/bin/python3 '" + check.string() + "' '" + (dir / "data").string() + "' > '" + out.string() + "'")
                    .c_str()),
            0);
  std::stringstream got;
  got << std::ifstream(out).rdbuf();
  EXPECT_EQ(got.str(), "{\"time\": 900}\nFalse\n");
  for (const char* shot : {"chart_popover", "chart_bars_longer", "chart_interval_typed", "chart_interval_set",
                           "chart_line_before_undo", "chart_line_undone"})
    expect_like_reference(dir / "shots" / (std::string(shot) + ".png"), std::string(shot) + ".png");
}

}  // namespace
