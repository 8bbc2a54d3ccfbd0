// The chart's drawing toolbar in the real program: hovering its handle opens
// the strip, its horizontal-line button arms the tool, a click on the chart
// places the line, and the line is saved under the instrument's key. Both
// pictures are compared with committed references and go on the contact sheet.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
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
  std::vector<std::string> more = {"QX_TEST_CLOCK=1767571200000000000", "QX_TEST_PRACTICE_STEPS=2000"};
  more.insert(more.end(), more_env.begin(), more_env.end());
  return qx::app::test::run_program(
      {{QX_LAUNCHER, "--fund-off", "--data-dir", (dir / "data").string(), "--practice", "--size", "1280x800"},
       qx::app::test::scenario_env(dir, more),
       false,
       dir / "stderr.txt"});
}

fs::path fresh_folder(const std::string& name) {
  return qx::app::test::fresh_scenario_folder(name);
}

void expect_like_reference(const fs::path& shot, const std::string& name) {
  qx::app::test::expect_like_reference(shot, fs::path(QX_SOURCE_TESTS) / "data" / name);
}

TEST_F(ChartWindow, ToolbarArmsALineThatIsDrawnAndSaved) {
  const fs::path dir = fresh_folder("chart_toolbar");
  // The handle sits under the chart's status lines at the left edge; the
  // horizontal-line button is the third of the strip's first column.
  const std::string script =
      "0 wait ready\n4 move 20 228\n7 shot chart_toolbar_open\n8 move 26 306\n9 press left\n10 release left\n"
      "12 move 200 325\n14 press left\n15 release left\n20 shot chart_line_drawn\n21 close\n";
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

// The mouse pointer over the charts, as the program shows it on its window: the candle
// plot's crosshair, the closed hand while the plot is dragged and the crosshair again
// after, the heat map's open hand and the price scale's vertical resize.
TEST_F(ChartWindow, ThePointerIsTheCrosshairOverTheCandlesAndAHandOverTheHeatMap) {
  const fs::path dir = fresh_folder("chart_pointer");
  const std::string script =
      "0 wait ready\n4 move 250 330\n6 move 251 330\n8 press left\n10 move 230 330\n12 move 200 330\n"
      "13 shot chart_pointer_drag\n14 release left\n16 move 201 330\n18 move 250 650\n20 move 251 650\n"
      "22 move 540 330\n24 move 541 330\n"
      // A line drawn from the strip; its remove-all button then asks first, and resting on it
      // while it asks still names it, with the drawing count and its keys.
      "26 move 20 228\n29 move 26 306\n30 press left\n31 release left\n33 move 200 325\n35 press left\n"
      "36 release left\n38 move 20 228\n40 move 26 231\n42 move 148 389\n44 press left\n45 release left\n"
      "47 move 149 389\n52 shot chart_remove_all_hover\n53 close\n";
  ASSERT_EQ(run_program(dir, script), 0) << std::ifstream(dir / "stderr.txt").rdbuf();
  std::stringstream log;
  log << std::ifstream(dir / "stderr.txt").rdbuf();
  std::vector<std::string> shapes;
  for (std::string line; std::getline(log, line);)
    if (line.rfind("qx-app: pointer ", 0) == 0) shapes.push_back(line.substr(16));
  const std::vector<std::string> want = {"crosshair", "closed hand", "crosshair", "open hand", "vertical resize"};
  // Every shape in order; the arrow may show between them where the pointer crosses gaps.
  size_t at = 0;
  for (const std::string& s : shapes)
    if (at < want.size() && s == want[at]) ++at;
  EXPECT_EQ(at, want.size()) << "shapes shown: " << testing::PrintToString(shapes);
  EXPECT_TRUE(fs::exists(dir / "shots" / "chart_pointer_drag.png"));
  expect_like_reference(dir / "shots" / "chart_remove_all_hover.png", "chart_remove_all_hover.png");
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
      "56 shot chart_interval_typed\n58 key Enter\n66 shot chart_interval_set\n68 move 20 228\n71 move 26 306\n"
      "72 press left\n73 release left\n75 move 200 325\n77 press left\n78 release left\n"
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

// The Interval window on the light Daylight theme: a typed "5x" shows the reader's message
// under the field and, after Enter, the same words as the refusal below it, both in the
// theme's warning and alert colours darkened until they read on the window. The window is
// compared with its committed picture.
TEST_F(ChartWindow, TheIntervalWindowsMessagesReadOnALightTheme) {
  const fs::path dir = fresh_folder("chart_interval_daylight");
  fs::create_directories(dir / "data");
  std::ofstream(dir / "data" / "settings.json")
      << R"({"version": 1, "look": 2, "values": {"appearance.theme": "daylight"}})";
  // A click on the chart aims the keys at it and Escape closes what the click opened; a
  // typed 5 opens the Interval window (its text selected), Right and x make it "5x".
  const std::string script =
      "0 wait ready\n20 move 250 400\n22 press left\n23 release left\n26 key Escape\n28 text 5\n"
      "30 key Right\n32 text x\n40 shot interval_refused_typed\n42 key Enter\n50 shot interval_refused\n"
      "52 close\n";
  ASSERT_EQ(run_program(dir, script), 0) << std::ifstream(dir / "stderr.txt").rdbuf();
  std::string error;
  auto img = qx::gui::png_read((dir / "shots" / "interval_refused.png").string(), error);
  ASSERT_TRUE(img) << error;
  qx::app::test::expect_part_like_reference(qx::app::test::crop(*img, 436, 262, 844, 402), dir / "shots",
                                            fs::path(QX_SOURCE_TESTS) / "data", "chart_interval_refused_daylight");
}

// A chart's Indicators window opened from its header menu: RSI found by typing and
// added, then drawn on the chart with its chip; the window and the chart each a picture.
TEST_F(ChartWindow, IndicatorsAreAddedFromTheHeaderMenu) {
  const fs::path dir = fresh_folder("chart_indicators");
  // The chart's ••• menu, its Indicators submenu, "Add or edit indicators..."; the window's
  // search field takes "strength index" and the one row left is RSI's; its Add; the
  // window's close button; a click aims the keys at the chart and Alt+Down three times
  // takes it to half-second bars.
  const std::string script =
      "0 wait ready\n4 move 533 101\n5 press left\n6 release left\n8 move 554 360\n10 move 564 360\n"
      "12 move 714 360\n13 move 834 360\n15 press left\n16 release left\n20 move 300 100\n21 press left\n"
      "22 release left\n24 text strength index\n30 move 83 162\n31 press left\n32 release left\n"
      "34 move 200 560\n40 shot chart_indicators_window\n42 move 507 71\n43 press left\n44 release left\n"
      "46 move 250 400\n48 press left\n49 release left\n51 key Escape\n53 key Alt+Down\n57 key Alt+Down\n"
      "61 key Alt+Down\n63 move 300 440\n80 shot chart_indicators_added\n82 close\n";
  ASSERT_EQ(run_program(dir, script), 0) << std::ifstream(dir / "stderr.txt").rdbuf();
  // The chart's list as saved on exit: RSI with its one series in a pane of its own.
  std::stringstream layout;
  layout << std::ifstream(dir / "data" / "layout.json").rdbuf();
  const std::string text = layout.str();
  EXPECT_NE(text.find("\"name\": \"rsi\""), std::string::npos) << text.substr(0, 2000);
  EXPECT_NE(text.find("\"name\": \"RSI\""), std::string::npos);
  expect_like_reference(dir / "shots" / "chart_indicators_window.png", "chart_indicators_window.png");
  expect_like_reference(dir / "shots" / "chart_indicators_added.png", "chart_indicators_added.png");
}

// The chart panel of a whole-window shot (its header row to the splitter above the heat map).
constexpr qx::gui::MaskRect kChartPanel{0, 40, 578, 422};
// The chart's history status at the right of its status line, which says "loading" or
// "history partial" by how far the history requests got.
constexpr qx::gui::MaskRect kChartHistoryStatus{395, 90, 110, 20};

// A rectangle cut out of a whole-window shot (the chart panel unless told).
qx::gui::Image chart_panel_of(const qx::gui::Image& img, const qx::gui::MaskRect& r = kChartPanel) {
  qx::gui::Image panel;
  panel.width = r.w;
  panel.height = r.h;
  panel.rgba.resize(size_t(panel.width) * panel.height * 4);
  for (int y = 0; y < panel.height; ++y)
    std::copy_n(&img.rgba[(size_t(r.y + y) * img.width + r.x) * 4], size_t(panel.width) * 4,
                &panel.rgba[size_t(y) * panel.width * 4]);
  return panel;
}

// A scenario that runs the program twice on one data folder (a change, then a reopen),
// on the practice market held to the frames with 240,000 steps and a fixed clock.
int run_held_twice(const fs::path& dir, const std::string& script, std::vector<std::string> more) {
  std::ofstream(dir / "script.txt") << script;
  for (const char* e :
       {"QX_TEST_CLOCK=1767571200000000000", "QX_TEST_PRACTICE_STEPS=240000", "QX_TEST_PRACTICE_HOLD=1"})
    more.push_back(e);
  return qx::app::test::run_program(
      {{QX_LAUNCHER, "--fund-off", "--data-dir", (dir / "data").string(), "--practice", "--size", "1280x800"},
       qx::app::test::scenario_env(dir, more),
       false,
       dir / "stderr.txt"});
}

// The chart panel of each shot against one reference, the history status masked: the
// picture a drag left and the one the reopen shows must agree.
void expect_chart_shots_like(const fs::path& dir, std::initializer_list<const char*> shots, const char* reference) {
  const std::vector<qx::gui::MaskRect> masks = {{kChartHistoryStatus.x - kChartPanel.x,
                                                 kChartHistoryStatus.y - kChartPanel.y, kChartHistoryStatus.w,
                                                 kChartHistoryStatus.h}};
  for (const char* shot : shots) {
    SCOPED_TRACE(shot);
    std::string error;
    auto img = qx::gui::png_read((dir / "shots" / (std::string(shot) + ".png")).string(), error);
    ASSERT_TRUE(img) << error;
    const fs::path panel = dir / "shots" / (std::string(shot) + "_chart.png");
    ASSERT_FALSE(qx::gui::png_write(panel.string(), chart_panel_of(*img)));
    qx::app::test::expect_like_reference(panel, fs::path(QX_SOURCE_TESTS) / "data" / reference, masks);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Runs the launcher on the practice market held to the frames (its clock fixed, `steps`
// steps of it), with the script "wait until ready, take the picture `shot`, close" and
// more of the environment; `out` gets the rectangle `cut` of the picture.
// `before_shot` holds script lines for frames 21 to 23 (a pointer move).
void practice_shot(const fs::path& dir, const std::string& shot, const char* size, const char* steps,
                   const std::vector<std::string>& more_env, const qx::gui::MaskRect& cut, qx::gui::Image& out,
                   const std::string& before_shot = "", bool after_history = false, bool same_data = false) {
  // A run on the folder the run before it left is the program started again.
  if (!same_data) fs::remove_all(dir / "data");
  // A candle chart's picture waits for the charts' history answers, so its bars and header
  // never depend on how far the requests got by a frame count.
  std::ofstream(dir / "script.txt") << "0 wait ready\n20 wait ready\n"
                                    << before_shot << (after_history ? "24 wait history\n" : "") << "24 shot " << shot
                                    << "\n26 close\n";
  std::vector<std::string> env = {"QX_TEST_CLOCK=1767571200000000000", std::string("QX_TEST_PRACTICE_STEPS=") + steps,
                                  "QX_TEST_PRACTICE_HOLD=1"};
  env.insert(env.end(), more_env.begin(), more_env.end());
  ASSERT_EQ(qx::app::test::run_program(
                {{QX_LAUNCHER, "--fund-off", "--data-dir", (dir / "data").string(), "--practice", "--size", size},
                 qx::app::test::scenario_env(dir, env),
                 false,
                 dir / "stderr.txt"}),
            0)
      << std::ifstream(dir / "stderr.txt").rdbuf();
  std::string error;
  auto img = qx::gui::png_read((dir / "shots" / (shot + ".png")).string(), error);
  ASSERT_TRUE(img) << error;
  ASSERT_GE(img->width, cut.x + cut.w);
  ASSERT_GE(img->height, cut.y + cut.h);
  out = chart_panel_of(*img, cut);
}

// Around the middle of the acceptance pane, in the chart panel's picture.
constexpr qx::gui::MaskRect kMessageBand{100, 350, 300, 18};

// The acceptance pane under the candles says why it shows no bars, centred in the pane in
// the readable text colour: while its footprint has not come, and when it came without a
// bar (a market that has not traded yet). The test's fault holds the footprint back or
// hands it over without its bars; the pane is added to the first chart by a command at
// the start. The chart panel is compared with its reference.
TEST_F(ChartWindow, TheAcceptancePaneSaysWhyItShowsNoBars) {
  const fs::path dir = fresh_folder("chart_acceptance");
  const struct {
    const char* fault;
    const char* shot;
  } cases[] = {{"footprint_unanswered", "chart_acceptance_waiting"},
               {"footprint_without_bars", "chart_acceptance_no_trades"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shot);
    qx::gui::Image panel;
    practice_shot(
        dir, c.shot, "1280x800", "240000",
        {std::string("QX_TEST_FAULT=") + c.fault, "QX_TEST_COMMANDS=2 check.chart:{\"panes\":[\"acceptance\"]}"},
        kChartPanel, panel, "", true);
    if (HasFatalFailure()) return;
    // The words themselves: light pixels on the dark pane around its centre.
    int lit = 0;
    for (int y = kMessageBand.y; y < kMessageBand.y + kMessageBand.h; ++y)
      for (int x = kMessageBand.x; x < kMessageBand.x + kMessageBand.w; ++x) {
        const uint8_t* px = &panel.rgba[(size_t(y) * panel.width + x) * 4];
        lit += std::min({px[0], px[1], px[2]}) >= 100 ? 1 : 0;
      }
    EXPECT_GE(lit, 150) << "the pane's message is not on the screen";
    const fs::path crop = dir / "shots" / (std::string(c.shot) + "_chart.png");
    ASSERT_FALSE(qx::gui::png_write(crop.string(), panel));
    qx::app::test::expect_like_reference(crop, fs::path(QX_SOURCE_TESTS) / "data" / (std::string(c.shot) + ".png"),
                                         {{kChartHistoryStatus.x - kChartPanel.x, kChartHistoryStatus.y - kChartPanel.y,
                                           kChartHistoryStatus.w, kChartHistoryStatus.h}});
  }
}

// The first chart switched to the market profile at the start: after two minutes of the
// practice market (its run held to the frames, the clock fixed) it draws the day's profile
// (letters in their cubes, the value area, the price axis and its level tags), not the
// waiting words in the middle of the panel. The chart panel is compared with its reference.
TEST_F(ChartWindow, TheMarketProfileDrawsTheDayAfterTwoMinutesOfPractice) {
  const fs::path dir = fresh_folder("chart_tpo");
  qx::gui::Image panel;
  practice_shot(dir, "chart_tpo_day", "1280x800", "480000", {"QX_TEST_COMMANDS=2 check.chart:{\"chart_type\":\"tpo\"}"},
                kChartPanel, panel, "", true);
  if (HasFatalFailure()) return;
  // Coloured pixels (letters, cubes, level tags) below the panel's header.
  int coloured = 0;
  for (int y = 90; y < panel.height; ++y)
    for (int x = 0; x < panel.width; ++x) {
      const uint8_t* px = &panel.rgba[(size_t(y) * panel.width + x) * 4];
      const int lo = std::min({px[0], px[1], px[2]}), hi = std::max({px[0], px[1], px[2]});
      coloured += hi >= 120 && hi - lo >= 60 ? 1 : 0;
    }
  EXPECT_GE(coloured, 2000) << "the profile is missing";
  const fs::path crop = dir / "shots" / "chart_tpo_day_chart.png";
  ASSERT_FALSE(qx::gui::png_write(crop.string(), panel));
  qx::app::test::expect_like_reference(crop, fs::path(QX_SOURCE_TESTS) / "data" / "chart_tpo_day.png",
                                       {{kChartHistoryStatus.x - kChartPanel.x, kChartHistoryStatus.y - kChartPanel.y,
                                         kChartHistoryStatus.w, kChartHistoryStatus.h}});
}

// The market profile with one-minute periods, rows of 20 dollars and large cubes after six
// minutes of practice: rows hold several letters, and the chart widens its column until
// every cube is square with its letter inside, instead of squeezing the cubes into the
// default width. The chart panel is compared with its reference.
TEST_F(ChartWindow, TheMarketProfileWidensItsColumnForLargeCubes) {
  const fs::path dir = fresh_folder("chart_tpo_large");
  qx::gui::Image panel;
  practice_shot(dir, "chart_tpo_large_cubes", "1280x800", "1440000",
                {"QX_TEST_COMMANDS=2 check.chart:{\"chart_type\":\"tpo\",\"tpo\":{\"period_min\":1,"
                 "\"row_ticks\":2000,\"cube_size\":\"large\"}}"},
                kChartPanel, panel, "", true);
  if (HasFatalFailure()) return;
  const fs::path crop = dir / "shots" / "chart_tpo_large_cubes_chart.png";
  ASSERT_FALSE(qx::gui::png_write(crop.string(), panel));
  qx::app::test::expect_like_reference(crop, fs::path(QX_SOURCE_TESTS) / "data" / "chart_tpo_large_cubes.png",
                                       {{kChartHistoryStatus.x - kChartPanel.x, kChartHistoryStatus.y - kChartPanel.y,
                                         kChartHistoryStatus.w, kChartHistoryStatus.h}});
}

// A pinch over the candles zooms the chart about the pointer: the same held practice
// market with and without the gesture, the pinched chart's candle far wider. The pinched chart
// panel is compared with its reference.
TEST_F(ChartWindow, APinchOverTheCandlesZoomsTheChart) {
  const fs::path dir = fresh_folder("chart_pinch");
  qx::gui::Image plain, pinched;
  practice_shot(dir, "chart_unpinched", "1280x800", "240000", {}, kChartPanel, plain, "21 move 300 300\n", true);
  if (HasFatalFailure()) return;
  // Ten steps of a spread gesture in one frame: each widens the bars by a tenth.
  std::string pinches = "21 move 300 300\n";
  for (int i = 0; i < 10; ++i) pinches += "22 pinch 1.5\n";
  practice_shot(dir, "chart_pinched", "1280x800", "240000", {}, kChartPanel, pinched, pinches, true);
  if (HasFatalFailure()) return;
  ASSERT_EQ(plain.rgba.size(), pinched.rgba.size());
  size_t differ = 0;
  for (size_t i = 0; i < plain.rgba.size(); i += 4)
    differ += std::memcmp(&plain.rgba[i], &pinched.rgba[i], 3) != 0 ? 1 : 0;
  // The two runs see the same held market and pointer: only the zoom tells them apart.
  EXPECT_GT(differ, 1000u) << "the pinch left the chart as it was";
  const fs::path crop = dir / "shots" / "chart_pinched_chart.png";
  ASSERT_FALSE(qx::gui::png_write(crop.string(), pinched));
  qx::app::test::expect_like_reference(crop, fs::path(QX_SOURCE_TESTS) / "data" / "chart_pinched.png",
                                       {{kChartHistoryStatus.x - kChartPanel.x, kChartHistoryStatus.y - kChartPanel.y,
                                         kChartHistoryStatus.w, kChartHistoryStatus.h}});
}

// Two lower panes under the first chart's candles, the divider between them dragged
// down: the chart saves the sizes, and the program opened again on the same folder
// shows the panes as they were left. The chart panel of the reopened program is
// compared with its reference.
TEST_F(ChartWindow, PaneSizesSurviveAReopen) {
  const fs::path dir = fresh_folder("chart_pane_sizes");
  const auto run = [&](const std::string& script, std::vector<std::string> more) {
    return run_held_twice(dir, script, std::move(more));
  };
  fs::remove_all(dir / "data");
  // The divider between the two panes (each 76 px high) dragged 38 px down: weights 1.5 and 0.5.
  ASSERT_EQ(run("0 wait ready\n20 wait ready\n24 wait history\n24 shot panes_before\n26 move 150 367\n"
                "28 press left\n30 move 150 380\n32 move 150 405\n34 release left\n35 move 1100 700\n"
                "38 shot panes_dragged\n40 close\n",
                {"QX_TEST_COMMANDS=2 check.chart:{\"panes\":[\"volume\",\"delta_hist\"]}"}),
            0)
      << std::ifstream(dir / "stderr.txt").rdbuf();
  std::stringstream layout;
  layout << std::ifstream(dir / "data" / "layout.json").rdbuf();
  const std::string text = layout.str();
  const size_t at = text.find("\"pane_layout\"");
  ASSERT_NE(at, std::string::npos) << text.substr(0, 3000);
  EXPECT_NE(text.substr(at, 200).find("1.5"), std::string::npos) << text.substr(at, 200);
  EXPECT_NE(text.substr(at, 200).find("0.5"), std::string::npos) << text.substr(at, 200);
  // Opened again on the same folder, without any command.
  ASSERT_EQ(run("0 wait ready\n20 wait ready\n24 wait history\n24 shot panes_reopened\n26 close\n", {}), 0)
      << std::ifstream(dir / "stderr.txt").rdbuf();
  // The chart as the drag left it and as it reopened: the same picture, the volume pane
  // three times as high as the delta pane under it.
  expect_chart_shots_like(dir, {"panes_dragged", "panes_reopened"}, "chart_pane_sizes_reopened.png");
}

// One lower pane under the first chart's candles, 90 px high, the divider above it
// dragged 40 px up: the pane is 130 px high, the chart saves that height, and the
// program opened again on the same folder shows the pane as it was left. The chart
// panel after the drag and after the reopen is compared with one reference.
TEST_F(ChartWindow, ThePaneHeightDragSurvivesAReopen) {
  const fs::path dir = fresh_folder("chart_pane_height");
  const auto run = [&](const std::string& script, std::vector<std::string> more) {
    return run_held_twice(dir, script, std::move(more));
  };
  fs::remove_all(dir / "data");
  // The divider above the volume pane lies 90 px above the time axis.
  ASSERT_EQ(run("0 wait ready\n20 wait ready\n24 wait history\n24 shot pane_height_before\n26 move 150 353\n"
                "28 press left\n30 move 150 340\n32 move 150 313\n34 release left\n35 move 1100 700\n"
                "38 shot pane_height_dragged\n40 close\n",
                {"QX_TEST_COMMANDS=2 check.chart:{\"panes\":[\"volume\"]}"}),
            0)
      << std::ifstream(dir / "stderr.txt").rdbuf();
  std::stringstream layout;
  layout << std::ifstream(dir / "data" / "layout.json").rdbuf();
  const std::string text = layout.str();
  EXPECT_NE(text.find("\"pane_height\": 130"), std::string::npos) << text.substr(0, 3000);
  // Opened again on the same folder, without any command.
  ASSERT_EQ(run("0 wait ready\n20 wait ready\n24 wait history\n24 shot pane_height_reopened\n26 close\n", {}), 0)
      << std::ifstream(dir / "stderr.txt").rdbuf();
  expect_chart_shots_like(dir, {"pane_height_dragged", "pane_height_reopened"}, "chart_pane_height_reopened.png");
}

// A Fibonacci retracement drawn with the toolbar, its card opened by a secondary click
// on its top level; then a secondary click on the watchlist's last row at the screen's
// bottom-right corner opens the watchlist's popover, kept on the screen.
TEST_F(ChartWindow, AFibonacciCardAndAPopoverInACorner) {
  const fs::path dir = fresh_folder("chart_fib_card");
  // The toolbar opens on its handle; the retracement is the first button of its third
  // column; two clicks on the chart place it; Escape closes the card.
  const std::string script =
      "0 wait ready\n4 move 20 228\n7 move 108 229\n8 press left\n9 release left\n11 move 200 250\n"
      "12 press left\n13 release left\n15 move 280 405\n16 press left\n17 release left\n19 move 240 250\n"
      "21 press right\n22 release right\n30 shot chart_fib_card\n32 key Escape\n34 move 1240 741\n"
      "36 press right\n37 release right\n45 shot popover_corner\n47 close\n";
  ASSERT_EQ(run_program(dir, script), 0) << std::ifstream(dir / "stderr.txt").rdbuf();
  const fs::path file = dir / "data" / "drawings" / "YmluYW5jZQ_QlRDVVNEVA.json";
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  EXPECT_NE(text.str().find("\"fib\""), std::string::npos) << text.str();
  expect_like_reference(dir / "shots" / "chart_fib_card.png", "chart_fib_card.png");
  expect_like_reference(dir / "shots" / "popover_corner.png", "popover_corner.png");
}

// A secondary click on the scope header ("Today") of the profile column beside the candles,
// and then on its "Net" title, opens that column's own card, not the chart's (the pointer
// then rests on the status bar, so no header help covers the card).
TEST_F(ChartWindow, TheProfileColumnsHeaderAndTitleOpenTheColumnsCard) {
  const fs::path dir = fresh_folder("chart_profile_popover");
  const std::string script =
      "0 wait ready\n4 move 400 125\n6 press right\n7 release right\n8 move 700 788\n"
      "15 shot chart_profile_header_popover\n17 key Escape\n19 move 370 143\n21 press right\n22 release right\n"
      "23 move 700 788\n30 shot chart_profile_title_popover\n32 close\n";
  ASSERT_EQ(run_program(dir, script), 0) << std::ifstream(dir / "stderr.txt").rdbuf();
  for (const char* shot : {"chart_profile_header_popover", "chart_profile_title_popover"})
    expect_like_reference(dir / "shots" / (std::string(shot) + ".png"), std::string(shot) + ".png");
}

// The popover's named target "asset" opens at the centre of the first chart's instrument
// label, without a walk: the instrument's own settings, titled with its symbol.
TEST_F(ChartWindow, TheAssetTargetOpensAtTheInstrumentLabel) {
  const fs::path dir = fresh_folder("chart_asset_popover");
  ASSERT_EQ(run_program(dir, "0 wait ready\n20 wait ready\n22 shot chart_asset_popover\n24 close\n",
                        {"QX_TEST_COMMANDS=2 check.popover:asset"}),
            0)
      << std::ifstream(dir / "stderr.txt").rdbuf();
  expect_like_reference(dir / "shots" / "chart_asset_popover.png", "chart_asset_popover.png");
}

// The chart header's chart type button lists the styles and kinds with the current one
// ticked, and "Hollow candles" sets the style; its candle-length button lists the bar
// lengths with the current one ticked, and "5 minutes" sets the chart's bars; the •••
// menu's Compare submenu offers adding a line and the data feeds window.
TEST_F(ChartWindow, TheChartTypeAndBarLengthListsSetTheChart) {
  const fs::path dir = fresh_folder("chart_bar_length");
  const std::string script =
      "0 wait ready\n4 move 408 101\n5 press left\n6 release left\n12 shot chart_type_list\n14 move 413 184\n"
      "15 press left\n16 release left\n20 move 345 101\n21 press left\n22 release left\n28 shot chart_bar_length\n"
      "30 move 371 352\n31 press left\n32 release left\n34 move 150 400\n35 press left\n36 release left\n38 move 504 "
      "101\n39 press left\n"
      "40 release left\n42 move 523 276\n44 move 533 276\n50 shot chart_compare_menu\n52 close\n";
  ASSERT_EQ(run_program(dir, script), 0) << std::ifstream(dir / "stderr.txt").rdbuf();
  std::stringstream layout;
  layout << std::ifstream(dir / "data" / "layout.json").rdbuf();
  EXPECT_NE(layout.str().find("\"time\": 300"), std::string::npos) << layout.str().substr(0, 3000);
  EXPECT_NE(layout.str().find("\"chart_style\": \"hollow\""), std::string::npos);
  expect_like_reference(dir / "shots" / "chart_type_list.png", "chart_type_list.png");
  expect_like_reference(dir / "shots" / "chart_bar_length.png", "chart_bar_length.png");
  expect_like_reference(dir / "shots" / "chart_compare_menu.png", "chart_compare_menu.png");
}

// The DOM header's ••• menu leads to its Combine venues submenu: the explanation, the
// switch, adding a venue and the data feeds window.
TEST_F(ChartWindow, TheDomsCombineVenuesSubmenu) {
  const fs::path dir = fresh_folder("dom_combine_venues");
  const std::string script =
      "0 wait ready\n4 move 912 101\n5 press left\n6 release left\n10 move 931 256\n12 move 941 256\n"
      "18 shot dom_combine_venues\n20 close\n";
  ASSERT_EQ(run_program(dir, script), 0) << std::ifstream(dir / "stderr.txt").rdbuf();
  expect_like_reference(dir / "shots" / "dom_combine_venues.png", "dom_combine_venues.png");
}

// The chart header's ••• menu: the Liquidations submenu holds the switch with its note
// (this build has no liquidation data) and its settings entry.
TEST_F(ChartWindow, TheChartsLiquidationsSubmenu) {
  const fs::path dir = fresh_folder("chart_liquidations");
  const std::string script =
      "0 wait ready\n4 move 533 101\n5 press left\n6 release left\n10 move 584 318\n12 move 594 318\n"
      "18 shot chart_liquidations\n20 close\n";
  ASSERT_EQ(run_program(dir, script), 0) << std::ifstream(dir / "stderr.txt").rdbuf();
  expect_like_reference(dir / "shots" / "chart_liquidations.png", "chart_liquidations.png");
}

// The chart header's ••• menu, its Compare submenu with one line on its own scale: the
// line's name, then one row of the toolkit's interaction height holding "% from start",
// "own scale" (picked), "left", "right" (picked, the side a line starts on) and
// "Remove", all level.
TEST_F(ChartWindow, TheCompareSubmenuPutsALinesChoicesInOneRow) {
  const fs::path dir = fresh_folder("chart_compare_line");
  const std::string script =
      "0 wait ready\n4 move 533 101\n5 press left\n6 release left\n10 move 552 276\n12 move 562 276\n"
      "18 shot chart_compare_line\n20 close\n";
  ASSERT_EQ(run_program(dir, script,
                        {"QX_TEST_COMMANDS=2 check.chart:{\"compare\":[{\"instrument\":9,\"venue\":\"binance\","
                         "\"symbol\":\"ETHUSDT\",\"mode\":\"absolute\"}]}"}),
            0)
      << std::ifstream(dir / "stderr.txt").rdbuf();
  expect_like_reference(dir / "shots" / "chart_compare_line.png", "chart_compare_line.png");
}

// The chart header's data source button lists the exchanges with the panel's own picked,
// and so does the DOM's; with the chart widened by its splitter, its header has room for
// the look button, which opens the chart's look editor. Each open list is a picture.
TEST_F(ChartWindow, TheHeadersSourceAndLookButtonsOpenTheirLists) {
  const fs::path dir = fresh_folder("header_source_look");
  // The chart's source button; a click beside the list closes it and the next opens the
  // DOM's; a click on the chart closes that; the splitter dragged from 578 to 880; then
  // the chart's "Appearance", the pointer left on the gap between the editor's cards.
  const std::string script =
      "0 wait ready\n4 move 212 101\n5 press left\n6 release left\n12 shot header_chart_source\n14 move 791 101\n"
      "15 press left\n16 release left\n18 press left\n19 release left\n26 shot header_dom_source\n28 move 300 300\n"
      "29 press left\n30 release left\n32 move 578 300\n34 press left\n36 move 650 300\n38 move 750 300\n"
      "40 move 850 300\n42 move 880 300\n44 release left\n48 move 482 101\n49 press left\n50 release left\n"
      "52 move 300 455\n60 shot header_chart_look\n62 close\n";
  ASSERT_EQ(run_program(dir, script), 0) << std::ifstream(dir / "stderr.txt").rdbuf();
  for (const char* shot : {"header_chart_source", "header_dom_source", "header_chart_look"})
    expect_like_reference(dir / "shots" / (std::string(shot) + ".png"), std::string(shot) + ".png");
}

// Renko, kagi and point and figure after two minutes of the practice market (its run held
// to the frames, the clock fixed): each style set on the first chart at the start, its bar
// type picked as the bar-length list picks it (so the header's button names it), with a
// box the size the chart's presets give for the market's two-minute range (about
// $100: renko 500 ticks, kagi 1,000, point and figure 500 by 3) draws its bricks, lines
// or columns of crosses and rings over the price range, not a thin line of boxes too
// small to see. The chart panel is compared with its reference; apart from it, the plot
// holds many pixels of the rising and the falling colours.
TEST_F(ChartWindow, BrickAndBoxStylesDrawAfterTwoMinutesOfPractice) {
  const fs::path dir = fresh_folder("chart_brick_styles");
  const struct {
    const char* patch;
    const char* shot;
  } cases[] = {
      // Without the profile columns beside the bars and without the iceberg levels: the
      // net bars, the level lines and their boxed labels are green and red as well, and
      // would count for bricks that are missing.
      {R"({"chart_style":"renko","profiles":[],"show_iceberg":false};2 check.bars:renko:500)", "chart_style_renko"},
      {R"({"chart_style":"kagi","profiles":[],"show_iceberg":false};2 check.bars:kagi:1000)", "chart_style_kagi"},
      {R"({"chart_style":"point_figure","profiles":[],"show_iceberg":false};2 check.bars:pnf:500:3)",
       "chart_style_point_figure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shot);
    // About 4,000 steps a second over the practice instruments: two minutes.
    qx::gui::Image panel;
    practice_shot(dir, c.shot, "1280x800", "480000", {std::string("QX_TEST_COMMANDS=2 check.chart:") + c.patch},
                  kChartPanel, panel, "", true);
    if (HasFatalFailure()) return;
    // Green-ish and red-ish pixels of the plot: below the bar's legend (its open, high,
    // low, change and net are green and red too) and the layer chips, above the time
    // labels, left of the price axis; a row that is coloured across most of the plot is
    // the last price's line, not a bar.
    constexpr int kBelowLegend = 150;
    const int plot_w = panel.width - 80;
    int rising = 0, falling = 0;
    for (int y = kBelowLegend; y < panel.height - 40; ++y) {
      int up = 0, down = 0;
      for (int x = 0; x < plot_w; ++x) {
        const uint8_t* px = &panel.rgba[(size_t(y) * panel.width + x) * 4];
        up += px[1] > 110 && px[1] > px[0] + 40 ? 1 : 0;
        down += px[0] > 110 && px[0] > px[1] + 40 ? 1 : 0;
      }
      if (5 * (up + down) > 2 * plot_w) continue;
      rising += up, falling += down;
    }
    // Two minutes of a market that mostly rises draw few falling glyphs (a point and
    // figure chart one column of rings, a kagi chart one thin line), but never none. The
    // rising ones are a point and figure chart's one tall column of small crosses at least,
    // one a box (some 140 pixels below the legend).
    EXPECT_GE(rising, 120) << "rising bricks, lines or crosses are missing";
    EXPECT_GE(falling, 60) << "falling bricks, lines or rings are missing";
    const fs::path crop = dir / "shots" / (std::string(c.shot) + "_chart.png");
    ASSERT_FALSE(qx::gui::png_write(crop.string(), panel));
    // How far the history requests got ("loading", "history partial") is masked.
    qx::app::test::expect_like_reference(crop, fs::path(QX_SOURCE_TESTS) / "data" / (std::string(c.shot) + ".png"),
                                         {{kChartHistoryStatus.x - kChartPanel.x, kChartHistoryStatus.y - kChartPanel.y,
                                           kChartHistoryStatus.w, kChartHistoryStatus.h}});
  }
}

// The chart's bar type as the layout of `data` keeps it: the kind's member of its "bars"
// object, as written ("500", "[500, 3]"); empty when there is none.
std::string layout_bars_member(const fs::path& data, const std::string& kind) {
  std::stringstream text;
  text << std::ifstream(data / "layout.json").rdbuf();
  std::smatch m;
  const std::string s = text.str();
  const std::regex re("\"bars\":\\s*\\{\\s*\"" + kind + "\":\\s*(\\[[^\\]]*\\]|[0-9]+)");
  return std::regex_search(s, m, re) ? std::regex_replace(m[1].str(), std::regex("\\s+"), "") : std::string();
}

// Renko, kagi and point and figure picked as the chart type list picks them (the style
// with its bar-builder preset, the box sized from the prices the chart has seen) after
// two minutes of practice, then the program started again on the same data folder: the
// chart comes back with the bar type it was drawn with, not the preset's box for a chart
// that has seen no price (10 ticks, under a pixel on BTC), and draws its bricks, lines or
// columns again. Both pictures of each are compared with their references. The chart keeps
// its Icebergs layer here: the latest sweeps all fall in the last bars' time, so their short
// green and red strokes stand in the last slots at the plot's right edge, beside the last
// column, brick or line (the styles' own pictures above are taken with the layer off).
TEST_F(ChartWindow, BrickAndBoxStylesComeBackAfterARestart) {
  const fs::path dir = fresh_folder("chart_brick_restart");
  const struct {
    const char* style;
    const char* builder;
    const char* kind;
  } cases[] = {{"renko", "renko", "renko"}, {"kagi", "kagi", "kagi"}, {"point_figure", "pnf", "pnf"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    const std::string patch =
        std::string(R"({"chart_style":")") + c.style + R"(","builder":")" + c.builder + R"(","profiles":[]})";
    std::string picked;
    for (const bool again : {false, true}) {
      const std::string shot = std::string("chart_restart_") + c.style + (again ? "_again" : "");
      qx::gui::Image panel;
      // Picked once the two minutes are on the chart with their history, then pictured
      // with the new bars' history in.
      practice_shot(dir, shot, "1280x800", "480000", {}, kChartPanel, panel,
                    again ? "" : "22 wait history\n22 run check.chart:" + patch + "\n23 wait ready\n", true, again);
      if (HasFatalFailure()) return;
      const std::string bars = layout_bars_member(dir / "data", c.kind);
      if (!again) {
        picked = bars;
        EXPECT_FALSE(picked.empty()) << "the chart is not on " << c.kind << " bars";
        EXPECT_NE(picked, "10") << "the preset was sized from no prices";
        EXPECT_NE(picked, "[10,3]") << "the preset was sized from no prices";
      } else {
        EXPECT_EQ(bars, picked) << "the chart came back with another bar type";
      }
      int rising = 0, falling = 0;
      for (int y = 80; y < panel.height - 40; ++y)
        for (int x = 0; x < panel.width - 80; ++x) {
          const uint8_t* px = &panel.rgba[(size_t(y) * panel.width + x) * 4];
          rising += px[1] > 110 && px[1] > px[0] + 40 ? 1 : 0;
          falling += px[0] > 110 && px[0] > px[1] + 40 ? 1 : 0;
        }
      EXPECT_GE(rising, 150) << shot << ": rising bricks, lines or crosses are missing";
      EXPECT_GE(falling, 150) << shot << ": falling bricks, lines or rings are missing";
      const fs::path crop = dir / "shots" / (shot + "_chart.png");
      ASSERT_FALSE(qx::gui::png_write(crop.string(), panel));
      qx::app::test::expect_like_reference(
          crop, fs::path(QX_SOURCE_TESTS) / "data" / (shot + ".png"),
          {{kChartHistoryStatus.x - kChartPanel.x, kChartHistoryStatus.y - kChartPanel.y, kChartHistoryStatus.w,
            kChartHistoryStatus.h}});
    }
  }
}

// A short heat map after two minutes of the practice market (a window 560 pixels tall):
// the heat reaches the top of its plot, and the line "Showing resting orders since ..."
// at the plot's top left stands on a box in the panel's colour, so no heat runs under
// its words. The heat panel is compared with its reference.
TEST_F(ChartWindow, AShortHeatMapKeepsItsStatusLineReadable) {
  const fs::path dir = fresh_folder("heat_short_status");
  constexpr qx::gui::MaskRect kShortHeat{0, 332, 578, 206};  // its tab row to the status bar
  qx::gui::Image panel;
  practice_shot(dir, "heat_short_status", "1280x560", "480000", {}, kShortHeat, panel);
  if (HasFatalFailure()) return;
  const fs::path crop = dir / "shots" / "heat_short_status_panel.png";
  ASSERT_FALSE(qx::gui::png_write(crop.string(), panel));
  // The newest trade bubbles at the live edge flash on the wall clock: masked.
  qx::app::test::expect_like_reference(crop, fs::path(QX_SOURCE_TESTS) / "data" / "heat_short_status.png",
                                       {{400, 110, 90, 80}});
}

// The heat map in a pane as short as the dock makes it while it still shows its plot (the
// splitter above it dragged down to leave a plot about twenty pixels tall): the line
// "Showing resting orders since ..." stands inside the plot, clear of the time labels
// below it and of the price line, and the live word gives way to the last price's tag
// that reaches into the top row. The heat panel is compared with its reference.
TEST_F(ChartWindow, TheSmallestHeatPaneKeepsItsStatusLineClearOfTheAxes) {
  const fs::path dir = fresh_folder("heat_smallest_pane");
  fs::remove_all(dir / "data");
  // The splitter between the chart and the heat map, pressed and dragged down.
  std::ofstream(dir / "script.txt") << "0 wait ready\n20 wait ready\n21 move 290 323\n22 move 290 324\n23 press left\n"
                                       "24 move 290 380\n25 move 290 407\n26 move 290 408\n27 release left\n"
                                       "30 wait ready\n34 shot heat_smallest_pane\n36 close\n";
  ASSERT_EQ(qx::app::test::run_program(
                {{QX_LAUNCHER, "--fund-off", "--data-dir", (dir / "data").string(), "--practice", "--size", "1280x560"},
                 qx::app::test::scenario_env(dir, {"QX_TEST_CLOCK=1767571200000000000", "QX_TEST_PRACTICE_STEPS=480000",
                                                   "QX_TEST_PRACTICE_HOLD=1"}),
                 false,
                 dir / "stderr.txt"}),
            0)
      << std::ifstream(dir / "stderr.txt").rdbuf();
  std::string error;
  auto img = qx::gui::png_read((dir / "shots" / "heat_smallest_pane.png").string(), error);
  ASSERT_TRUE(img) << error;
  // The heat panel, its tab row to the status bar.
  constexpr qx::gui::MaskRect kSmallHeat{0, 416, 578, 122};
  ASSERT_GE(img->height, kSmallHeat.y + kSmallHeat.h);
  const fs::path crop = dir / "shots" / "heat_smallest_pane_panel.png";
  ASSERT_FALSE(qx::gui::png_write(crop.string(), chart_panel_of(*img, kSmallHeat)));
  // The newest trade bubble at the live edge flashes on the wall clock: masked.
  qx::app::test::expect_like_reference(crop, fs::path(QX_SOURCE_TESTS) / "data" / "heat_smallest_pane.png",
                                       {{415, 76, 30, 26}});
}

// The heat map of the starter layout with the pointer over its plot: the hover readout
// under the status line stands on its box and the drawing toolbar's folded handle sits
// below both, covering none of their words. The heat panel is compared with its reference.
TEST_F(ChartWindow, TheHeatMapsReadoutStandsClearOfTheDrawingToolbar) {
  const fs::path dir = fresh_folder("heat_readout_toolbar");
  constexpr qx::gui::MaskRect kHeat{0, 462, 578, 316};
  qx::gui::Image panel;
  practice_shot(dir, "heat_readout_toolbar", "1280x800", "480000", {}, kHeat, panel, "21 move 300 640\n");
  if (HasFatalFailure()) return;
  const fs::path crop = dir / "shots" / "heat_readout_toolbar_panel.png";
  ASSERT_FALSE(qx::gui::png_write(crop.string(), panel));
  // The readout's figures follow the view's vertical easing (a cent either way) and the
  // live-edge bubbles flash on the wall clock down to the last price's label: both are
  // left out; the readout's box and the toolbar below it are what this picture holds.
  qx::app::test::expect_like_reference(crop, fs::path(QX_SOURCE_TESTS) / "data" / "heat_readout_toolbar.png",
                                       {{400, 110, 100, 160}, {90, 116, 488, 24}});
}

}  // namespace
