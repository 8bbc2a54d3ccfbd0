// The strategy tester in the real program: open the tester, run the demo
// strategy on the practice market's sample days, and see its results in the
// tester's panel and the "Test results" window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/tests/window_layout_check.hpp"
#include "app/tests/window_run.hpp"
#include "gui/png.hpp"
#include "gui/tests/xvfb_session.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

class TesterWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb_.start("1600x1000x24"); }
  // The run's pictures join the window tests' contact sheet (window_run.hpp).
  static void TearDownTestSuite() { xvfb_.stop(); }
  static qx::gui::test::XvfbSession xvfb_;
};
qx::gui::test::XvfbSession TesterWindow::xvfb_;

// Runs the program to its end with the test hooks in `env`; its exit code, -1 after the deadline.
int run_program(const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& env) {
  qx::app::window_tests::scenario_folder(dir);
  // The test's own values replace inherited ones: an earlier test may have left its hooks in
  // this process's environment, and the first of two equal names is the one a program reads.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& kv : env) replaced = replaced || kv.first == name;
    if (!replaced) env_text.emplace_back(entry);
  }
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv = {QX_LAUNCHER, "--fund-off",  "--data-dir", (dir / "data").string(),
                                   "--practice", "--size",     "1280x800"};
  std::vector<char*> args;
  for (auto& s : argv) args.push_back(s.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, (dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -2;
  return qx::app::window_tests::wait_exit(pid, std::chrono::seconds(300));
}

// The test hooks of a run in `dir`: its script, pictures, clock, practice steps and commands.
std::vector<std::pair<std::string, std::string>> test_hooks(const fs::path& dir, const std::string& commands) {
  return {{"ASAN_OPTIONS", "detect_leaks=0"},
          {"LP_NUM_THREADS", qx::app::window_tests::renderer_threads()},
          {"DISPLAY", std::getenv("DISPLAY")},
          {"QX_TEST_SHOTS", (dir / "shots").string()},
          {"QX_TEST_CLOCK", "1767571200000000000"},
          {"QX_TEST_PRACTICE_STEPS", "2000"},
          {"QX_TEST_SCRIPT", (dir / "script.txt").string()},
          {"QX_TEST_COMMANDS", commands}};
}

// The run's picture `name` against its committed reference, within the tolerance
// (QX_UPDATE_REFERENCES=1 replaces the reference: look at it before committing).
void expect_like_reference(const fs::path& dir, const std::string& name) {
  std::string error;
  auto shot = qx::gui::png_read((dir / "shots" / (name + ".png")).string(), error);
  ASSERT_TRUE(shot) << error;
  const fs::path reference = fs::path(QX_SOURCE_TESTS) / "data" / (name + ".png");
  if (std::getenv("QX_UPDATE_REFERENCES"))
    fs::copy_file(dir / "shots" / (name + ".png"), reference, fs::copy_options::overwrite_existing);
  auto want = qx::gui::png_read(reference.string(), error);
  ASSERT_TRUE(want) << error << " (QX_UPDATE_REFERENCES=1 writes it; look at it before committing)";
  const auto r = qx::gui::image_compare(*shot, *want, 24);
  EXPECT_TRUE(r.same_size);
  EXPECT_LE(r.differing, uint64_t(shot->width) * shot->height / 500) << "max channel delta " << r.max_delta;
}

TEST_F(TesterWindow, TheDemoStrategyRunsOnPracticeDataAndShowsItsResults) {
  const fs::path dir = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / "tester_demo";
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "script.txt")
      << "0 wait ready\n20 wait ready\n40 wait ready\n44 shot tester_demo_results\n60 close\n";
  // The tester opens, the demo types, compiles and tests its strategy; once
  // it is over the editor closes, so the tester's panel shows.
  auto env = test_hooks(dir, "2 tester.open;4 scripts.demo_test;6 scripts.panel");
  env.emplace_back("QX_TEST_SMALL_SAMPLE", "1");
  const int rc = run_program(dir, env);
  std::stringstream err;
  err << std::ifstream(dir / "stderr.txt").rdbuf();
  ASSERT_EQ(rc, 0) << err.str();
  // The sample days the test ran on were written.
  for (const char* day : {"20241004", "20241005", "20241006"})
    EXPECT_TRUE(fs::exists(dir / "data" / "sample" / "synth" / "BTCUSD" / day)) << day;
  expect_like_reference(dir, "tester_demo_results");
}

// A strategy file dropped on the window while the tester shows becomes the tester's
// strategy, and its panel says so.
TEST_F(TesterWindow, AFileDroppedOnTheWindowIsTheTestersStrategy) {
  const fs::path dir = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / "tester_drop";
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "dropped cross.vantle") << "strategy \"Dropped cross\" with size = 1\n"
                                                 "let fast = sma(close, 5)\nlet slow = sma(close, 20)\n"
                                                 "if crossover(fast, slow) { buy() }\n";
  std::ofstream(dir / "script.txt") << "0 wait ready\n10 wait ready\n12 drop "
                                    << (dir / "dropped cross.vantle").string()
                                    << "\n16 wait ready\n20 shot tester_dropped\n30 close\n";
  const int rc = run_program(dir, test_hooks(dir, "2 tester.open"));
  std::stringstream err;
  err << std::ifstream(dir / "stderr.txt").rdbuf();
  ASSERT_EQ(rc, 0) << err.str();
  expect_like_reference(dir, "tester_dropped");
}

// With the tester's panel over the bottom of the window, a click on it never reaches
// the panel it covers: the pointer rests on the watchlist's BNBUSDT row first, then
// goes down onto the tester's panel where the watchlist's rows were before the tester
// opened, and clicks there; the linked panels keep their symbol.
TEST_F(TesterWindow, AClickOnTheTestersPanelLeavesThePanelsAboveItAlone) {
  const fs::path dir = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / "tester_click_through";
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "script.txt") << "0 wait ready\n10 wait ready\n14 move 800 496\n18 move 800 650\n20 press left\n"
                                       "22 release left\n26 shot tester_click_through\n30 close\n";
  const int rc = run_program(dir, test_hooks(dir, "2 tester.open"));
  std::stringstream err;
  err << std::ifstream(dir / "stderr.txt").rdbuf();
  ASSERT_EQ(rc, 0) << err.str();
  EXPECT_TRUE(fs::exists(dir / "shots" / "tester_click_through.png"));
  // The symbol of the first link group, as the saved layout tells.
  EXPECT_EQ(qx::app::window_tests::linked_symbol_in_layout(dir / "data" / "layout.json", dir), "BTCUSDT\n");
}

}  // namespace
