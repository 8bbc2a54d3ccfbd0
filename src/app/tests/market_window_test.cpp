// The practice market as a trader first sees it, in the real program: ten seconds of it
// make the starter heat map show the resting book as heat on both sides of the price,
// and with the fundamentals service on a fixed day the chart marks the Fed's rate
// decision and the status bar counts down to it. The pictures are compared with committed
// references and go on the contact sheet.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/tests/heat_bands.hpp"
#include "app/tests/window_run.hpp"
#include "gui/png.hpp"
#include "gui/tests/xvfb_session.hpp"

namespace {

namespace fs = std::filesystem;

class MarketWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb_.start("1600x1000x24"); }
  static void TearDownTestSuite() { xvfb_.stop(); }
  static qx::gui::test::XvfbSession xvfb_;

  void SetUp() override {
    dir_ = qx::app::test::fresh_scenario_folder(testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  // The program on a script to its end, with the practice market and the test clock of
  // `env_more`; its exit code, or -1 past the deadline.
  int run(const std::string& script, std::vector<std::string> args_more, std::vector<std::string> env_more,
          std::chrono::seconds limit = std::chrono::seconds(240)) {
    std::ofstream(dir_ / "script.txt") << script;
    std::vector<std::string> argv = {QX_LAUNCHER,  "--data-dir", (dir_ / "data").string(),
                                     "--practice", "--size",     "1280x800"};
    argv.insert(argv.end(), args_more.begin(), args_more.end());
    return qx::app::test::run_program({argv, qx::app::test::scenario_env(dir_, env_more), false, dir_ / "stderr.txt"},
                                      limit);
  }
  std::string err() const { return qx::app::test::read_text(dir_ / "stderr.txt"); }
  // QX_UPDATE_REFERENCES=1 replaces the reference: look at it before committing.
  void expect_like_reference(const std::string& name, const std::vector<qx::gui::MaskRect>& masks = {}) {
    qx::app::test::expect_like_reference(dir_ / "shots" / (name + ".png"),
                                         fs::path(QX_SOURCE_TESTS) / "data" / (name + ".png"), masks);
  }
  fs::path dir_;
};
qx::gui::test::XvfbSession MarketWindow::xvfb_;

// The heat map's plot in the main window of the starter layout, below its status line
// and left of its price axis. How much of the run's time it covers depends on when the
// map subscribed during the fast practice run, so the comparison leaves it out and the
// test counts its rows that hold heat instead.
constexpr qx::gui::MaskRect kHeatPlot{0, 562, 500, 200};

// The chart's history status at the right of its legend ("loading", "history partial"),
// which follows the timing of the history requests' retries.
constexpr qx::gui::MaskRect kChartHistoryStatus{380, 90, 120, 20};

// The rows of the depth-of-market ladder: the widths of its size bars differ from one
// run of the minute to the next (seen in five runs on a busy machine), while its prices
// and sizes do not.
constexpr qx::gui::MaskRect kDomLadderRows{580, 128, 420, 132};

uint32_t rgb_at(const qx::gui::Image& img, int x, int y) {
  const uint8_t* p = &img.rgba[(size_t(y) * img.width + x) * 4];
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
}
int channel_delta(uint32_t a, uint32_t b) {
  int d = 0;
  for (int k = 0; k < 3; ++k) d = std::max(d, std::abs(int((a >> (8 * k)) & 255) - int((b >> (8 * k)) & 255)));
  return d;
}

// 40,000 steps: ten seconds of the ten practice instruments at 400 steps a second each.
// The newest columns of the book fill the map's right edge with heat above and below the
// price; the price line alone (a book inside one row) would light two rows. The run is held
// until the panels have subscribed and have taken it in, so the map has seen the ten
// seconds from their start on any machine (run free, a busy machine's map subscribed
// seconds into them and its "since" time and columns followed its pace).
TEST_F(MarketWindow, PracticeShowsTheRestingBookAsHeat) {
  ASSERT_EQ(run("0 wait ready\n40 shot practice_heat\n41 close\n", {"--fund-off"},
                {"QX_TEST_CLOCK=1767571200000000000", "QX_TEST_PRACTICE_STEPS=40000", "QX_TEST_PRACTICE_HOLD=1"}),
            0)
      << err();
  // The DOM's bar widths follow the largest sizes of the frames a machine drew along the run.
  expect_like_reference("practice_heat", {kHeatPlot, kDomLadderRows});
  std::string error;
  const auto img = qx::gui::png_read((dir_ / "shots" / "practice_heat.png").string(), error);
  ASSERT_TRUE(img) << error;
  const uint32_t bg = rgb_at(*img, kHeatPlot.x + 4, kHeatPlot.y + 4);
  int hot_rows = 0;
  for (int y = kHeatPlot.y; y < kHeatPlot.y + kHeatPlot.h; ++y) {
    int lit = 0;
    for (int x = kHeatPlot.x + kHeatPlot.w - 60; x < kHeatPlot.x + kHeatPlot.w; ++x)
      lit += channel_delta(rgb_at(*img, x, y), bg) > 24;
    hot_rows += lit >= 20;
  }
  EXPECT_GE(hot_rows, 20) << "rows of the heat map's right edge that hold heat";
}

// The first simulated minute of the practice market (240,000 steps: 400 a second for each
// of the ten instruments), held until the panels have subscribed so that the heat map
// sees it from its first step, and then ten simulated seconds at a time until the map
// has taken them in: the resting book shows as heat bands above and below the price
// across the minute the map has seen, not only at its right edge. What the map shows
// follows the data alone (the price axis moves with the columns, not with the frames a
// busy machine drew), so the comparison covers the whole window, the heat map too; the
// test also counts, along the minute, the columns whose rows above and below the price
// hold heat.
TEST_F(MarketWindow, TheStarterHeatMapShowsItsFirstMinuteAsBands) {
  // Frame 300 after the run: the heat layer has built every column by then (it builds at
  // least one chunk a frame). A drag down the price axis widens the range about twice,
  // so that the whole minute lies inside the plot.
  // The heat layer alone is judged here: the starter layout as the program writes it,
  // with the trade marks over the heat (bubbles, the deep view's chips and labels) off.
  ASSERT_EQ(run("0 wait ready\n2 close\n", {"--fund-off"},
                {"QX_TEST_CLOCK=1767571200000000000", "QX_TEST_PRACTICE_STEPS=2000"}),
            0)
      << err();
  std::string layout = qx::app::test::read_text(dir_ / "data" / "layout.json");
  for (const char* key : {"\"dots\": ", "\"chips\": ", "\"labels\": "})
    for (size_t at = layout.find(std::string(key) + "true"); at != std::string::npos;
         at = layout.find(std::string(key) + "true", at))
      layout.replace(at + std::strlen(key), 4, "false");
  ASSERT_EQ(layout.find("\"dots\": true"), std::string::npos);
  fs::rename(dir_ / "data", dir_ / "starter");
  fs::create_directories(dir_ / "data");
  std::ofstream(dir_ / "data" / "layout.json") << layout;
  ASSERT_EQ(run("0 wait ready\n300 move 540 572\n301 press left\n302 move 540 622\n303 move 540 672\n"
                "304 release left\n320 shot practice_heat_minute\n321 close\n",
                {"--fund-off"},
                {"QX_TEST_CLOCK=1767571200000000000", "QX_TEST_PRACTICE_STEPS=240000", "QX_TEST_PRACTICE_HOLD=1"}),
            0)
      << err();
  expect_like_reference("practice_heat_minute", {kDomLadderRows});
  std::string error;
  const auto img = qx::gui::png_read((dir_ / "shots" / "practice_heat_minute.png").string(), error);
  ASSERT_TRUE(img) << error;
  // The minute the map has seen lies left of its live edge (60 px plus the price label
  // inside the plot's right end), about 125 px at four minutes across. In every column
  // of it the resting bids show below the price in the bid colours and the offers above
  // it in the ask colours, not only a line.
  // Where the price turns sharply (the minute's spike to its high), the price line covers
  // one side of a column or two: at most two of the 58 columns may show one side only.
  std::string unbanded;
  int unbanded_count = 0;
  for (int x = 320; x < 436; x += 2)
    if (!qx::app::test::heat_column_banded([&](int y) { return rgb_at(*img, x, y); }, kHeatPlot.y,
                                           kHeatPlot.y + kHeatPlot.h, 6)) {
      unbanded += " " + std::to_string(x);
      ++unbanded_count;
    }
  EXPECT_LE(unbanded_count, 2) << "columns of the minute without the bids and the offers as heat:" << unbanded;
}

// Half an hour of the practice market (7,200,000 steps: 400 a second for each of the ten
// instruments), held until the panels have subscribed: what a new user sees after a
// coffee. The one-minute candles wander, trending and pausing, the heat map shows the
// resting book as bands above and below the price along the half hour, and the DOM's
// levels hold a few tenths of a bitcoin. The run goes ten simulated seconds at a time
// until the panels have taken them in, so the heat map is the same picture on any
// machine: the comparison leaves out only the widths of the DOM's size bars and the
// chart's history status (which follows the timing of the history requests' retries);
// the test also counts the heat map's banded columns (where the price runs along the
// plot's top or bottom edge, a column shows one side).
TEST_F(MarketWindow, TheStarterLayoutAfterHalfAnHourOfPractice) {
  ASSERT_EQ(run("0 wait ready\n400 shot practice_half_hour\n401 close\n", {"--fund-off"},
                {"QX_TEST_CLOCK=1767571200000000000", "QX_TEST_PRACTICE_STEPS=7200000", "QX_TEST_PRACTICE_HOLD=1"},
                // The half hour takes about 80 s on a quiet machine and three times that on a
                // loaded one.
                std::chrono::seconds(600)),
            0)
      << err();
  expect_like_reference("practice_half_hour", {kDomLadderRows, kChartHistoryStatus});
  std::string error;
  const auto img = qx::gui::png_read((dir_ / "shots" / "practice_half_hour.png").string(), error);
  ASSERT_TRUE(img) << error;
  // The half hour runs some fifty times faster than the clock, held a stretch at a time
  // until the heat map has taken it in: whatever the machine's pace, the map shows the
  // half hour's book as it was, never only its last seconds nor the last book drawn
  // along the half hour.
  int banded = 0, drawn = 0, columns = 0;
  for (int x = kHeatPlot.x + 20; x < kHeatPlot.x + kHeatPlot.w - 80; x += 4, ++columns) {
    const auto px = [&](int y) { return rgb_at(*img, x, y); };
    drawn += qx::app::test::heat_column_drawn(px, kHeatPlot.y, kHeatPlot.y + kHeatPlot.h, 6);
    banded += qx::app::test::heat_column_banded(px, kHeatPlot.y, kHeatPlot.y + kHeatPlot.h, 6);
  }
  EXPECT_GE(drawn * 3, columns * 2) << "columns of the half hour the heat map drew";
  EXPECT_GE(banded * 3, drawn * 2) << "columns of the heat map with the bids and the offers as heat, of " << drawn
                                   << " drawn";
}

// Ten minutes of the practice market (2,400,000 steps) run as fast as the machine goes
// once the panels have subscribed, the way a recording replays at top speed: on two
// cores that outpaces the heat map. When the run has ended, each column of the map shows
// the book as it was then, or nothing where the map lost it; never one book drawn flat
// across time, the same column again and again. What the map could keep depends on the
// machine's pace, so nothing is compared with a reference: the columns are read instead.
TEST_F(MarketWindow, AFastRunLeavesTheHeatMapWithTheBookAsItWasOrGaps) {
  ASSERT_EQ(run("0 wait ready\n300 shot practice_heat_fast\n301 close\n", {"--fund-off"},
                {"QX_TEST_CLOCK=1767571200000000000", "QX_TEST_PRACTICE_STEPS=2400000", "QX_TEST_PRACTICE_HOLD=start"},
                std::chrono::seconds(600)),
            0)
      << err();
  std::string error;
  const auto img = qx::gui::png_read((dir_ / "shots" / "practice_heat_fast.png").string(), error);
  ASSERT_TRUE(img) << error;
  // The plot's columns four pixels apart (at ten minutes across, about five seconds):
  // two drawn neighbours that are the same to the pixel are one book stretched across
  // those seconds. A few may meet by chance where the book stood still; a stretched book
  // makes long runs of them.
  int drawn = 0, banded = 0, same_run = 0, longest_same = 0;
  std::vector<uint32_t> last;
  for (int x = kHeatPlot.x + 20; x < kHeatPlot.x + kHeatPlot.w - 80; x += 4) {
    const auto px = [&](int y) { return rgb_at(*img, x, y); };
    std::vector<uint32_t> column;
    for (int y = kHeatPlot.y; y < kHeatPlot.y + kHeatPlot.h; ++y) column.push_back(px(y));
    if (!qx::app::test::heat_column_drawn(px, kHeatPlot.y, kHeatPlot.y + kHeatPlot.h, 6)) {
      last.clear();
      same_run = 0;
      continue;
    }
    ++drawn;
    banded += qx::app::test::heat_column_banded(px, kHeatPlot.y, kHeatPlot.y + kHeatPlot.h, 6);
    same_run = column == last ? same_run + 1 : 0;
    longest_same = std::max(longest_same, same_run);
    last = std::move(column);
  }
  std::printf("note: the heat map drew %d columns of the fast run, %d with both sides\n", drawn, banded);
  EXPECT_LE(longest_same, 2) << "drawn columns in a row that repeat the one before: a book stretched across time";
  EXPECT_GE(banded * 3, drawn * 2) << "columns of the heat map with the bids and the offers as heat, of " << drawn
                                   << " drawn";
}

// 28 January 2026, ten seconds after the Fed's decision (14:00 in New York, 19:00 UTC),
// and half a second of practice from there: the chart marks the decision at its bar,
// and the status bar names the next one. The fundamentals service runs on the fixed clock
// with its built-in calendar only.
TEST_F(MarketWindow, TheChartMarksTheRateDecisionAndTheStatusBarNamesTheNext) {
  ASSERT_EQ(run("0 wait ready\n1 wait events\n40 shot chart_rate_decision\n41 close\n", {},
                {"QX_TEST_CLOCK=1769626810000000000", "QX_TEST_PRACTICE_STEPS=2000"}),
            0)
      << err();
  expect_like_reference("chart_rate_decision");
}

}  // namespace
