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
#include <functional>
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
  qx::app::test::scenario_folder(dir);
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
  qx::app::test::data_folder(dir / "data");
  std::vector<std::string> argv = {QX_LAUNCHER,  "--fund-off", "--data-dir", (dir / "data").string(),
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
  return qx::app::test::wait_exit(pid, std::chrono::seconds(300));
}

// The test hooks of a run in `dir`: its script, pictures, clock, practice steps and commands.
std::vector<std::pair<std::string, std::string>> test_hooks(const fs::path& dir, const std::string& commands) {
  return {{"ASAN_OPTIONS", "detect_leaks=0"},
          {"LP_NUM_THREADS", qx::app::test::renderer_threads()},
          {"DISPLAY", std::getenv("DISPLAY")},
          {"QX_TEST_SHOTS", (dir / "shots").string()},
          {"QX_TEST_CLOCK", "1767571200000000000"},
          {"QX_TEST_PRACTICE_STEPS", "2000"},
          {"QX_TEST_SCRIPT", (dir / "script.txt").string()},
          {"QX_TEST_COMMANDS", commands}};
}

// Script lines that close the "Write your own" window as a user does, by its SCRIPTS tab
// on the rail at the right edge (frames `from` to `from` + 2); at `from` + 3 the pointer
// goes to the middle of the screen, where it stands in a run that never moves it.
std::string close_scripts_by_tab(int from) {
  return std::to_string(from) + " move 1268 238\n" + std::to_string(from + 1) + " press left\n" +
         std::to_string(from + 2) + " release left\n" + std::to_string(from + 3) + " move 800 500\n";
}

// The run's picture `name` against its committed reference, within the tolerance
// (QX_UPDATE_REFERENCES=1 replaces the reference: look at it before committing).
void expect_like_reference(const fs::path& dir, const std::string& name,
                           const std::vector<qx::gui::MaskRect>& masks = {}) {
  std::string error;
  auto shot = qx::gui::png_read((dir / "shots" / (name + ".png")).string(), error);
  ASSERT_TRUE(shot) << error;
  const fs::path reference = fs::path(QX_SOURCE_TESTS) / "data" / (name + ".png");
  if (std::getenv("QX_UPDATE_REFERENCES"))
    fs::copy_file(dir / "shots" / (name + ".png"), reference, fs::copy_options::overwrite_existing);
  auto want = qx::gui::png_read(reference.string(), error);
  ASSERT_TRUE(want) << error << " (QX_UPDATE_REFERENCES=1 writes it; look at it before committing)";
  const auto r = qx::gui::image_compare(*shot, *want, 24, masks);
  EXPECT_TRUE(r.same_size);
  EXPECT_LE(r.differing, uint64_t(shot->width) * shot->height / 500) << "max channel delta " << r.max_delta;
}

TEST_F(TesterWindow, TheDemoStrategyRunsOnPracticeDataAndShowsItsResults) {
  const fs::path dir = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / "tester_demo";
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "script.txt")
      << "0 wait ready\n2 move 200 330\n3 press left\n4 release left\n5 move 719 330\n6 press left\n"
         "7 release left\n8 move 800 500\n20 wait ready\n40 wait ready\n44 shot tester_demo_results\n60 close\n";
  // The tester opens, the demo types, compiles and tests its strategy; once it is over
  // the editor is closed by its close button, so the tester's panel shows. The "Test
  // results" window lies over that button, so a click on the editor's title brings it
  // forward first (the rail's tab would leave its tooltip's placement behind for the
  // tooltip of the equity curve).
  auto env = test_hooks(dir, "2 tester.open;4 scripts.demo_test");
  env.emplace_back("QX_TEST_SMALL_SAMPLE", "1");
  const int rc = run_program(dir, env);
  std::stringstream err;
  err << std::ifstream(dir / "stderr.txt").rdbuf();
  ASSERT_EQ(rc, 0) << err.str();
  // The sample days the test ran on were written.
  for (const char* day : {"20241004", "20241005", "20241006"})
    EXPECT_TRUE(fs::exists(dir / "data" / "sample" / "synth" / "BTCUSD" / day)) << day;
  // The risk line names the wall-clock time the settings snapshot was taken; the last
  // line names the run (its id is new each run) and how long it took; the Strategies
  // folder's path beside the tester's buttons is where this checkout's build put it.
  expect_like_reference(dir, "tester_demo_results", {{806, 219, 70, 17}, {528, 674, 300, 16}, {200, 572, 320, 18}});
  // The equity chart (above the pointer's tooltip) is painted in the theme's roles: the
  // panel background and the line colour, not the plain panel fill and the accent. In the
  // Flow Neon theme these are #11141E and #7CB4FF, against #090B11 and #8A7CFF.
  std::string error;
  auto shot = qx::gui::png_read((dir / "shots" / "tester_demo_results.png").string(), error);
  ASSERT_TRUE(shot) << error;
  const auto near = [](const uint8_t* px, uint32_t rgb) {
    for (int c = 0; c < 3; ++c)
      if (std::abs(int(px[c]) - int((rgb >> (16 - 8 * c)) & 0xFF)) > 3) return false;
    return true;
  };
  uint64_t background = 0, line = 0, accent = 0, plain_fill = 0, all = 0;
  for (int y = 388; y < 498; ++y)
    for (int x = 535; x < 1170; ++x, ++all) {
      const uint8_t* px = &shot->rgba[(size_t(y) * shot->width + x) * 4];
      background += near(px, 0x11141E);
      line += near(px, 0x7CB4FF);
      accent += near(px, 0x8A7CFF);
      plain_fill += near(px, 0x090B11);
    }
  EXPECT_GT(background, all / 2);
  EXPECT_GT(line, 300u);
  EXPECT_EQ(accent, 0u);
  EXPECT_EQ(plain_fill, 0u);
}

// The demo as a user finds it: Ctrl+K, "strategy demo" typed, the first row ("Strategy
// demo: test on history") picked with Enter. The demo types, compiles and tests its
// strategy on the sample days, as when its command is sent by itself: the whole three
// days a user's first demo generates, not the thin test market, so "Test results" draws
// the long equity curve (a point per change over two days) a user's does.
TEST_F(TesterWindow, TheDemoStartsFromThePalette) {
  const fs::path dir = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / "tester_demo_palette";
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The arrow key after Ctrl+K lets go of Ctrl, as a user's hand does.
  std::ofstream(dir / "script.txt") << "0 wait ready\n5 key Ctrl+K\n7 key Right\n10 text strategy demo\n"
                                       "40 shot palette_demo\n42 key Enter\n60 wait ready\n80 wait ready\n"
                                       "84 shot palette_demo_ran\n100 close\n";
  const int rc = run_program(dir, test_hooks(dir, ""));
  std::stringstream err;
  err << std::ifstream(dir / "stderr.txt").rdbuf();
  ASSERT_EQ(rc, 0) << err.str();
  // Both ways of the demo are listed under their own labels.
  expect_like_reference(dir, "palette_demo");
  // The demo's test ran on the sample days.
  for (const char* day : {"20241004", "20241005", "20241006"})
    EXPECT_TRUE(fs::exists(dir / "data" / "sample" / "synth" / "BTCUSD" / day)) << day;
  // The risk line names the wall-clock time of the settings snapshot, and the run's
  // summary and folder lines how long this machine took and where the build put it,
  // masked as in the demo's own scenario.
  expect_like_reference(dir, "palette_demo_ran", {{806, 219, 70, 17}, {528, 674, 300, 16}, {200, 572, 320, 18}});
}

// A strategy file dropped on the window becomes the tester's strategy, and its panel says
// so: dropped while the tester shows, and dropped while it is closed, which opens it; both
// end in the same picture.
TEST_F(TesterWindow, AFileDroppedOnTheWindowIsTheTestersStrategy) {
  const struct {
    const char* folder;
    const char* commands;
  } cases[] = {{"tester_drop", "2 tester.open"}, {"tester_drop_closed", ""}};
  for (const auto& c : cases) {
    const fs::path dir = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / c.folder;
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "dropped cross.vantle") << "strategy \"Dropped cross\" with size = 1\n"
                                                   "let fast = sma(close, 5)\nlet slow = sma(close, 20)\n"
                                                   "if crossover(fast, slow) { buy() }\n";
    std::ofstream(dir / "script.txt") << "0 wait ready\n10 wait ready\n12 drop "
                                      << (dir / "dropped cross.vantle").string()
                                      << "\n16 wait ready\n20 shot tester_dropped\n30 close\n";
    const int rc = run_program(dir, test_hooks(dir, c.commands));
    std::stringstream err;
    err << std::ifstream(dir / "stderr.txt").rdbuf();
    ASSERT_EQ(rc, 0) << c.folder << "\n" << err.str();
    // The Strategies tab names the watched folder by its path, which is the build folder's.
    expect_like_reference(dir, "tester_dropped", {{200, 573, 1080, 16}});
  }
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
  EXPECT_EQ(qx::app::test::linked_symbol_in_layout(dir / "data" / "layout.json", dir), "BTCUSDT\n");
}

// Runs a scenario of `script` and `commands` in a fresh folder under `name`; the folder.
fs::path run_scenario(const std::string& name, const std::string& script, const std::string& commands) {
  const fs::path dir = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "script.txt") << script;
  const int rc = run_program(dir, test_hooks(dir, commands));
  std::stringstream err;
  err << std::ifstream(dir / "stderr.txt").rdbuf();
  EXPECT_EQ(rc, 0) << err.str();
  return dir;
}

// "Write your own" with a strategy template: it compiles, goes onto the chart as a
// paper slot, starts paper trading, and an edit of the running strategy stays a
// draft with its bar.
TEST_F(TesterWindow, AStrategyIsAppliedPaperTradedAndItsEditStaysADraft) {
  const fs::path dir =
      run_scenario("scripts_draft",
                   "0 wait ready\n20 wait ready\n24 shot scripts_applied\n"
                   "26 move 189 404\n28 press left\n29 release left\n40 wait ready\n"
                   "50 move 300 433\n52 press left\n53 release left\n54 key End\n55 key Backspace\n"
                   "56 text 2\n60 wait ready\n70 wait ready\n74 shot scripts_draft\n"
                   "76 move 114 448\n78 press left\n79 release left\n90 wait ready\n94 shot scripts_restarted\n"
                   "96 move 300 550\n98 press left\n99 release left\n100 key Ctrl+End\n101 key Enter\n"
                   "102 text buy(stop_loss = 150)\n110 wait ready\n120 wait ready\n124 shot scripts_problem\n"
                   "125 move 300 770\n126 wheel 0 -10\n127 move 77 780\n128 press left\n129 release left\n140 wait "
                   "ready\n150 wait ready\n"
                   "154 shot scripts_fixed\n160 close\n",
                   "2 scripts.panel;4 scripts.new_strategy");
  expect_like_reference(dir, "scripts_applied");
  expect_like_reference(dir, "scripts_draft");
  expect_like_reference(dir, "scripts_restarted");
  expect_like_reference(dir, "scripts_problem");
  expect_like_reference(dir, "scripts_fixed");
}

// "Write your own" with the first indicator template: it compiles and runs inside
// the chart, named on the chart's chips (the practice market's one candle is too
// short a history for its 20-bar average to draw yet).
TEST_F(TesterWindow, AnIndicatorScriptGoesOntoItsChart) {
  const fs::path dir = run_scenario("scripts_indicator_chart",
                                    "0 wait ready\n" + close_scripts_by_tab(2) +
                                        "20 wait ready\n40 wait ready\n44 shot scripts_indicator_chart\n50 close\n",
                                    "2 scripts.panel;4 scripts.new_indicator");
  expect_like_reference(dir, "scripts_indicator_chart");
}

// A visual run of the Cross strategy over the guided test's sample days (the recorded data
// of the run's folder `name`), run to its end on `script`: the guided test runs first (its
// editor and "Test results" window the script closes), then the strategy is selected, its card filled
// and signed, `settings` given ("tester.layer:..." commands, or none) and the run started
// paused over 2024-10-05 00:00 to 06:00; three candle steps wait for the run being set up,
// then go 300 ms apart. The run's folder.
fs::path run_visual(const std::string& name, const std::string& settings, const std::string& script) {
  const fs::path dir = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / name;
  fs::remove_all(dir);
  fs::create_directories(dir / "data" / "strategies");
  std::ofstream(dir / "data" / "settings.json")
      << "{\"version\": 1, \"values\": {\"data.rec_keep_days\": 0, \"data.folder\": \""
      << (dir / "data" / "sample").string() << "\"}}\n";
  std::ofstream(dir / "data" / "strategies" / "cross.vantle")
      << "strategy \"Cross\" with size = 0.01\n"
         "fast = ema(close, 9)\n"
         "slow = ema(close, 21)\n"
         "if crosses_above(fast, slow) and position.is_flat\n"
         "    buy()\n"
         "if crosses_below(fast, slow) and not position.is_flat\n"
         "    sell()\n";
  std::string commands = "2 scripts.demo_test;6 tester.open;8 tester.select:cross.vantle";
  // The card's fields once its file was read.
  for (const char* field :
       {"title=Cross", "hypothesis=averages_cross", "rule=ema_9_21", "entry=cross_up", "stop=none", "target=none",
        "exit_trail=cross_down", "success=positive_net", "controls=none", "no_costs=1"})
    commands += std::string(";60 tester.card:") + field;
  commands += ";64 tester.sign;66 tester.range:2024-10-05 00:00..2024-10-05 06:00";
  if (!settings.empty()) commands += ";67 " + settings;
  commands += ";68 tester.paused:on;70 tester.start;72 tester.step_bar;73 tester.step_bar;74 tester.step_bar";
  std::ofstream(dir / "script.txt") << script;
  auto env = test_hooks(dir, commands);
  env.emplace_back("QX_TEST_SMALL_SAMPLE", "1");
  const int rc = run_program(dir, env);
  std::stringstream err;
  err << std::ifstream(dir / "stderr.txt").rdbuf();
  EXPECT_EQ(rc, 0) << err.str();
  return dir;
}

// The script's part up to the go-to: the guided test's editor and window closed, the stepped run
// (shot `stepped` when named), then 03:00 typed into the tester's field. Each picture waits
// some frames after the run settles, so the panels have drawn what it published.
std::string script_to_three(const std::string& stepped) {
  return "0 wait ready\n" + close_scripts_by_tab(1) +
         "4 move 1187 80\n5 press left\n6 release left\n"
         "10 wait ready\n20 wait ready\n40 wait ready\n" +
         (stepped.empty() ? std::string("50 wait ready\n") : "50 shot " + stepped + "\n") +
         "56 move 866 580\n57 press left\n58 release left\n59 text 03:00\n"
         "60 key Enter\n62 wait ready\n70 wait ready\n90 wait ready\n";
}

// The strategy tester plays a strategy file over a sample day on its own chart:
// started paused, stepped candle by candle, sent to a time, then finished to its
// Results row. The sample days come from the guided test (a thin synthetic market
// that moves a step a second); the tester reads them as its recorded data. After the
// go-to, a journal line is clicked (its candle centred on the chart) and Finish pressed.
TEST_F(TesterWindow, AVisualRunStepsGoesToATimeAndFinishes) {
  const fs::path dir = run_visual("tester_visual_run", "",
                                  script_to_three("tester_visual_stepped") +
                                      "100 shot tester_visual_goto\n"
                                      "102 move 200 703\n103 press left\n104 release left\n106 wait ready\n"
                                      "112 wait ready\n120 shot tester_visual_journal_click\n"
                                      "126 move 397 558\n128 press left\n129 release left\n"
                                      "140 wait ready\n160 wait ready\n170 move 640 720\n"
                                      "190 shot tester_visual_results\n200 close\n");
  if (HasFailure()) return;
  // The run's DOM beside the chart shows the sizes bought and sold since it attached, which
  // on a busy machine it does a little later in the run: its body is left out.
  const std::vector<qx::gui::MaskRect> dom_body = {{856, 70, 400, 440}};
  expect_like_reference(dir, "tester_visual_stepped", dom_body);
  expect_like_reference(dir, "tester_visual_goto", dom_body);
  expect_like_reference(dir, "tester_visual_journal_click", dom_body);
  // The Results row: the run's net, trades, fingerprints, card and range. The run's own
  // fingerprint (its digests follow where the steps and the go-to left the replay) moves
  // the rest of its line, the duration differs from run to run and the card's path names
  // this build's folder: those are left out, as is the chart's data note. The pointer was
  // moved off "Finish", whose place the next button takes.
  expect_like_reference(
      dir, "tester_visual_results",
      {{856, 70, 400, 440}, {680, 34, 100, 18}, {250, 612, 600, 17}, {590, 630, 130, 17}, {0, 654, 640, 17}});
  std::vector<fs::path> runs;
  for (const auto& e : fs::directory_iterator(dir / "data" / "runs")) runs.push_back(e.path());
  ASSERT_EQ(runs.size(), 1u);
  std::stringstream run_json;
  run_json << std::ifstream(runs[0] / "run.json").rdbuf();
  EXPECT_NE(run_json.str().find("\"mode\": \"Visual run\""), std::string::npos) << run_json.str();
  EXPECT_NE(run_json.str().find("\"trades\": 8"), std::string::npos) << run_json.str();
}

// A click on "Play" plays the stepped run; Space after it is the tester's own key once: the
// run stands paused again (Space did not also press the clicked button, which would have left it
// playing, nor was it lost). The chart, DOM, clock and position bar move while it plays: left out.
TEST_F(TesterWindow, AClickOnPlayThenSpaceIsTheTestersKeyOnce) {
  // At 1x the run cannot reach its end while the script waits, however the machine paces it.
  const fs::path dir = run_visual("tester_click_then_space", "tester.speed:1",
                                  "0 wait ready\n" + close_scripts_by_tab(1) +
                                      "4 move 1187 80\n5 press left\n6 release left\n"
                                      "10 wait ready\n20 wait ready\n40 wait ready\n50 wait ready\n"
                                      "52 move 97 577\n53 press left\n54 release left\n56 wait ready\n"
                                      "58 key Space\n62 wait ready\n64 move 640 720\n70 wait ready\n"
                                      "74 shot tester_click_then_space\n80 close\n");
  if (HasFailure()) return;
  expect_like_reference(dir, "tester_click_then_space",
                        {{0, 34, 1256, 492}, {650, 568, 150, 20}, {0, 590, 1280, 16}, {0, 606, 1280, 162}});
}

// The run's chart draws the run's orders, fills and trades from its journal; with "Fills"
// switched off in the chart's marks menu, the fill triangles and their sizes go and the
// connectors from entry to exit, with their profit, stay: the run above at 03:00 otherwise.
TEST_F(TesterWindow, TheRunsChartLeavesOutTheMarksSwitchedOff) {
  const fs::path dir = run_visual("tester_marks", "tester.layer:fills=off",
                                  script_to_three("") + "100 shot tester_marks_fills_off\n110 close\n");
  if (HasFailure()) return;
  expect_like_reference(dir, "tester_marks_fills_off", {{856, 70, 400, 440}});
}

// The new-run window on its Card tab: the strategy row, the three tabs, the card's
// rows with the costs greyed while NO COSTS is ticked, and what is still missing
// before Start can run.
TEST_F(TesterWindow, TheNewRunWindowsCardTabSaysWhatIsMissing) {
  const fs::path dir =
      run_scenario("tester_new_run_card", "0 wait ready\n10 wait ready\n14 shot tester_new_run_card\n20 close\n",
                   "2 tester.open;4 tester.dialog:card;6 tester.card:title=Cross;6 tester.card:no_costs=1");
  expect_like_reference(dir, "tester_new_run_card");
}

// The Card tab scrolled to its end: the costs, NO COSTS and the sign-off, whose note
// field stands under the tick in the column of every other field.
TEST_F(TesterWindow, TheCardTabsSignOffNoteStandsInTheFieldColumn) {
  const fs::path dir =
      run_scenario("tester_new_run_card_signoff",
                   "0 wait ready\n10 wait ready\n12 move 540 400\n13 wheel 0 -20\n14 wait ready\n"
                   "16 wait ready\n18 shot tester_new_run_card_signoff\n20 close\n",
                   "2 tester.open;4 tester.dialog:card;6 tester.card:title=Cross;6 tester.card:no_costs=1");
  expect_like_reference(dir, "tester_new_run_card_signoff");
}

// Tab from one answer of the card to the next types on in the next field, from a
// two-line answer as from a one-line one: "H" in the hypothesis, "R" in the rule, "E" in
// the entry, "S" in the stop; nothing typed after a Tab stays in the field it left.
TEST_F(TesterWindow, TabFromOneCardAnswerToTheNextTypesInTheNext) {
  const fs::path dir =
      run_scenario("tester_card_tab_fields",
                   "0 wait ready\n10 wait ready\n12 move 500 217\n13 press left\n14 release left\n"
                   "16 wait ready\n18 text H\n20 key Tab\n22 wait ready\n24 text R\n26 key Tab\n"
                   "28 wait ready\n30 text E\n32 key Tab\n34 wait ready\n36 text S\n38 wait ready\n"
                   "40 move 640 720\n42 wait ready\n44 shot tester_card_tab_fields\n50 close\n",
                   "2 tester.open;4 tester.dialog:card;6 tester.card:title=Cross;6 tester.card:no_costs=1");
  expect_like_reference(dir, "tester_card_tab_fields");
}

// The editor types Tab: a Tab typed between letters stays in the text, and what is typed
// after it goes on into the editor, on the next line too.
TEST_F(TesterWindow, TheEditorTypesTabAndKeepsTheTypingAfterIt) {
  const fs::path dir = run_scenario("scripts_editor_tab",
                                    "0 wait ready\n10 wait ready\n20 wait ready\n22 move 400 560\n23 press left\n"
                                    "24 release left\n26 key Ctrl+End\n28 key Enter\n30 text x\n32 key Tab\n"
                                    "34 text y\n36 key Enter\n38 text z\n40 key Tab\n42 text w\n44 wait ready\n"
                                    "46 move 640 20\n48 wait ready\n50 shot scripts_editor_tab\n56 close\n",
                                    "2 scripts.new_indicator");
  expect_like_reference(dir, "scripts_editor_tab");
}

// Every control Tab reaches in the DOM shows the focus frame while it holds the focus: the
// link row first, and the one-click switch, whose Space would turn one-click trading on,
// framed round its track when Tab comes to it after "Stop and target".
TEST_F(TesterWindow, TabShowsTheFocusFrameOnTheDomsLinkRowAndOneClickSwitch) {
  constexpr int kTabsToOneClick = 19;  // from a click on the DOM's link row
  std::string script = "0 wait ready\n4 move 900 77\n5 press left\n6 release left\n8 wait ready\n";
  int f = 10;
  for (int i = 1; i <= kTabsToOneClick; ++i) {
    script += std::to_string(f) + " key Tab\n" + std::to_string(f + 2) + " wait ready\n";
    if (i == 1) script += std::to_string(f + 3) + " shot dom_tab_link_row\n";
    f += 4;
  }
  script += std::to_string(f) + " wait ready\n" + std::to_string(f + 1) + " shot dom_tab_one_click\n" +
            std::to_string(f + 4) + " close\n";
  const fs::path dir = run_scenario("dom_tab_frames", script, "");
  // The frame is a thin ring: each control and the ring round it are compared on their own.
  const struct {
    const char* name;
    int x0, y0, x1, y1;
  } parts[] = {{"dom_tab_link_row", 576, 64, 612, 90}, {"dom_tab_one_click", 728, 464, 790, 494}};
  for (const auto& p : parts) {
    std::string error;
    auto full = qx::gui::png_read((dir / "shots" / (std::string(p.name) + ".png")).string(), error);
    ASSERT_TRUE(full) << error;
    qx::app::test::expect_part_like_reference(qx::app::test::crop(*full, p.x0, p.y0, p.x1, p.y1), dir,
                                              fs::path(QX_SOURCE_TESTS) / "data", p.name);
  }
}

// Tab along a chart panel after a click on its link row goes on, past the splitter between
// the panels, to the heatmap's tab row: its "x" and the "+" beside it are each framed while
// they hold the focus, in full over the tab row's own drawing.
TEST_F(TesterWindow, TabAlongAChartPanelFramesTheNextTabRowsCloseAndAddButtons) {
  constexpr int kTabsToClose = 10;  // from a click on the chart's link row
  std::string script = "0 wait ready\n4 move 450 77\n5 press left\n6 release left\n8 wait ready\n";
  int f = 10;
  for (int i = 1; i <= kTabsToClose + 1; ++i) {
    script += std::to_string(f) + " key Tab\n" + std::to_string(f + 2) + " wait ready\n";
    if (i >= kTabsToClose) script += std::to_string(f + 3) + " shot chart_tab_" + std::to_string(i) + "\n";
    f += 4;
  }
  script += std::to_string(f + 2) + " close\n";
  const fs::path dir = run_scenario("chart_tab_frames", script, "");
  const struct {
    std::string shot, name;
    int x0, y0, x1, y1;
  } parts[] = {{"chart_tab_" + std::to_string(kTabsToClose), "tab_row_close_focused", 266, 462, 300, 500},
               {"chart_tab_" + std::to_string(kTabsToClose + 1), "tab_row_add_focused", 290, 462, 324, 500}};
  for (const auto& p : parts) {
    std::string error;
    auto full = qx::gui::png_read((dir / "shots" / (p.shot + ".png")).string(), error);
    ASSERT_TRUE(full) << error;
    qx::app::test::expect_part_like_reference(qx::app::test::crop(*full, p.x0, p.y0, p.x1, p.y1), dir,
                                              fs::path(QX_SOURCE_TESTS) / "data", p.name);
  }
}

// After a click on the right rail's empty part, Tab walks the rail's tabs: the second,
// TESTER (Space on it would open the tester), shows the whole frame at the window's edge.
TEST_F(TesterWindow, TabAlongTheRightRailFramesItsTabs) {
  const fs::path dir = run_scenario("rail_tab_frames",
                                    "0 wait ready\n4 move 1268 470\n5 press left\n6 release left\n8 wait ready\n"
                                    "10 key Tab\n12 wait ready\n14 key Tab\n16 wait ready\n18 shot rail_tab_2\n"
                                    "22 close\n",
                                    "");
  std::string error;
  auto full = qx::gui::png_read((dir / "shots" / "rail_tab_2.png").string(), error);
  ASSERT_TRUE(full) << error;
  qx::app::test::expect_part_like_reference(qx::app::test::crop(*full, 1252, 96, 1280, 160), dir,
                                            fs::path(QX_SOURCE_TESTS) / "data", "rail_tab_focused");
}

// The new-run window's Settings tab on a first start, before anything was typed: the
// empty From and To fields show their hint, and the row under them that the empty From
// text is not a date, in full and clear of the rows around it.
TEST_F(TesterWindow, TheNewRunWindowsEmptyRangeSaysItIsNotADate) {
  const fs::path dir =
      run_scenario("tester_new_run_empty", "0 wait ready\n10 wait ready\n14 shot tester_new_run_empty\n20 close\n",
                   "2 tester.open;4 tester.dialog:settings");
  expect_like_reference(dir, "tester_new_run_empty");
}

// Runs the program on the new-run window over the sample folder (the demo's editor and its
// "Test results" window closed first) and compares its picture `name`.
void expect_new_run_window(const std::string& name, const std::string& hooks,
                           const std::function<void(const fs::path& data)>& more = {}) {
  const fs::path dir = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / name;
  fs::remove_all(dir);
  fs::create_directories(dir / "data");
  std::ofstream(dir / "data" / "settings.json")
      << "{\"version\": 1, \"values\": {\"data.rec_keep_days\": 0, \"data.folder\": \""
      << (dir / "data" / "sample").string() << "\"}}\n";
  if (more) more(dir / "data");
  std::ofstream(dir / "script.txt") << "0 wait ready\n"
                                    << close_scripts_by_tab(1)
                                    << "4 move 1187 80\n5 press left\n6 release left\n"
                                       "20 wait ready\n40 wait ready\n60 wait ready\n"
                                       "70 shot " +
                                           name + "\n80 close\n";
  auto env = test_hooks(dir, hooks);
  env.emplace_back("QX_TEST_SMALL_SAMPLE", "1");
  const int rc = run_program(dir, env);
  std::stringstream err;
  err << std::ifstream(dir / "stderr.txt").rdbuf();
  ASSERT_EQ(rc, 0) << err.str();
  expect_like_reference(dir, name);
}

// The new-run window's Settings tab over the sample days: the instrument, the quick
// ranges and day lists, the range in the recording's zone and what data it holds,
// candle, deposit, latency, on the chart or not, speed and skip quiet.
TEST_F(TesterWindow, TheNewRunWindowsSettingsTabSaysWhatTheRunReplays) {
  expect_new_run_window("tester_new_run_settings",
                        "2 scripts.demo_test;30 tester.dialog:settings;34 tester.range:2024-10-05..2024-10-05");
}

// The new-run window's Inputs tab over the demo strategy: its inputs under the titles the
// run dialog gives them (a declared group, else the title the name gives), each with its
// editor and unit, then "Defaults".
TEST_F(TesterWindow, TheNewRunWindowsInputsTabGroupsTheInputs) {
  expect_new_run_window("tester_new_run_inputs",
                        "2 scripts.demo_test;6 tester.open;8 tester.select:cross.vantle;30 tester.dialog:inputs",
                        [](const fs::path& data) {
                          fs::create_directories(data / "strategies");
                          std::ofstream(data / "strategies" / "cross.vantle")
                              << "strategy \"Cross\" with size = 0.01\n"
                                 "input fast_len = 9, \"Fast length\", min = 2, max = 50\n"
                                 "input slow_len = 21, \"Slow length\", min = 3, max = 200\n"
                                 "input stop_ticks = 20, \"Stop distance\"\n"
                                 "input risk_pct = 1, \"Risk per trade\", group = \"Risk\"\n"
                                 "fast = ema(close, fast_len)\n"
                                 "slow = ema(close, slow_len)\n"
                                 "if crosses_above(fast, slow) and position.is_flat\n"
                                 "    buy()\n"
                                 "if crosses_below(fast, slow) and not position.is_flat\n"
                                 "    sell()\n";
                        });
}

// The Automation window on the 1280 x 800 window with a strategy in the Strategies folder:
// its place, (760, 420) and 620 x 420, would end past the right and bottom edges; it opens
// moved in just far enough, whole, its notice, its rows and its close button on the screen.
TEST_F(TesterWindow, TheAutomationWindowOpensWholeOnTheScreen) {
  const fs::path dir = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / "automation_window";
  fs::remove_all(dir);
  fs::create_directories(dir / "data" / "strategies");
  std::ofstream(dir / "data" / "strategies" / "cross.vantle") << "strategy \"Cross\" with size = 0.01\n"
                                                                 "fast = ema(close, 9)\n"
                                                                 "slow = ema(close, 21)\n"
                                                                 "if crosses_above(fast, slow)\n"
                                                                 "    buy()\n"
                                                                 "if crosses_below(fast, slow)\n"
                                                                 "    sell()\n";
  // The window, then its card of the strategy added by "Add Cross".
  std::ofstream(dir / "script.txt") << "0 wait ready\n10 wait ready\n20 wait ready\n24 shot automation_window\n"
                                       "26 move 862 520\n28 press left\n29 release left\n30 move 1000 700\n"
                                       "40 wait ready\n50 wait ready\n54 shot automation_window_card\n60 close\n";
  const int rc = run_program(dir, test_hooks(dir, "2 automation.panel"));
  std::stringstream err;
  err << std::ifstream(dir / "stderr.txt").rdbuf();
  ASSERT_EQ(rc, 0) << err.str();
  expect_like_reference(dir, "automation_window");
  expect_like_reference(dir, "automation_window_card");
}

}  // namespace
