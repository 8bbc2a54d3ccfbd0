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
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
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
  // The starter layout as the program writes it (a short first run), with `edit` applied,
  // in place for the next run of the data folder.
  void starter_layout(const std::function<void(std::string&)>& edit) {
    ASSERT_EQ(run("0 wait ready\n2 close\n", {"--fund-off"},
                  {"QX_TEST_CLOCK=1767571200000000000", "QX_TEST_PRACTICE_STEPS=2000"}),
              0)
        << err();
    std::string layout = qx::app::test::read_text(dir_ / "data" / "layout.json");
    edit(layout);
    fs::rename(dir_ / "data", dir_ / "starter");
    fs::create_directories(dir_ / "data");
    std::ofstream(dir_ / "data" / "layout.json") << layout;
  }
  // QX_UPDATE_REFERENCES=1 replaces the reference: look at it before committing.
  void expect_like_reference(const std::string& name, const std::vector<qx::gui::MaskRect>& masks = {}) {
    qx::app::test::expect_like_reference(dir_ / "shots" / (name + ".png"),
                                         fs::path(QX_SOURCE_TESTS) / "data" / (name + ".png"), masks);
  }
  // The same for a picture of the starter layout on practice prices: the widths of the
  // DOM's size bars are left out with `masks`, the figures over them are compared by
  // their strokes.
  void expect_like_practice_reference(const std::string& name, std::vector<qx::gui::MaskRect> masks = {});
  fs::path dir_;
};
qx::gui::test::XvfbSession MarketWindow::xvfb_;

// The heat map's plot in the main window of the starter layout, below its status line
// and left of its price axis. How much of the run's time it covers depends on when the
// map subscribed during the fast practice run, so the comparison leaves it out and the
// test counts its rows that hold heat instead.
constexpr qx::gui::MaskRect kHeatPlot{0, 587, 500, 175};

// The heat map of the starter layout over forty looks: its plot and its price axis. The
// practice market is held at each look, but the map's view eases to the price on the
// wall clock between frames, so where its heat and axis labels stand at the last look
// follows the machine's pace (runs on a loaded machine differed by ten thousand pixels
// there and nowhere else but the size bars).
constexpr qx::gui::MaskRect kLooksHeatMap{0, 550, 570, 215};

// The chart's history status at the right of its legend ("loading", "history partial"),
// which follows the timing of the history requests' retries.
constexpr qx::gui::MaskRect kChartHistoryStatus{380, 115, 120, 20};

// The depth-of-market ladder's columns of size bars (bought; buyers, sellers and sold):
// the widths of the bars differ from one run of the minute to the next (seen in five runs
// on a busy machine), as they follow the largest sizes of the frames a machine drew,
// while its prices and sizes do not. Only the bars' columns are left out of a practice
// picture: its prices are compared as they are and the figures over the bars by their
// light strokes (see expect_figures_alike).
constexpr qx::gui::MaskRect kDomSizeBars[] = {{580, 153, 72, 132}, {786, 153, 211, 132}};

// Turns the given heat-map switches off ("dots": true becomes false, ...) wherever the
// layout holds them: the marks drawn over the heat go, the heat layer stays.
void switches_off(std::string& layout, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const std::string on = "\"" + std::string(key) + "\": true";
    for (size_t at = layout.find(on); at != std::string::npos; at = layout.find(on, at))
      layout.replace(at + on.size() - 4, 4, "false");
    ASSERT_EQ(layout.find(on), std::string::npos);
  }
}

uint32_t rgb_at(const qx::gui::Image& img, int x, int y) {
  const uint8_t* p = &img.rgba[(size_t(y) * img.width + x) * 4];
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
}
int channel_delta(uint32_t a, uint32_t b) {
  int d = 0;
  for (int k = 0; k < 3; ++k) d = std::max(d, std::abs(int((a >> (8 * k)) & 255) - int((b >> (8 * k)) & 255)));
  return d;
}

// The figures written over size bars, whatever the bars' widths: a pixel is a light
// stroke of a figure when its every channel is above 150 (the light text colour; the bars
// and the panel are dark or saturated). The strokes of `shot` and `reference` inside
// `r` must agree but for the anti-aliased edges of strokes that meet a bar's end (at
// most one pixel in 200 of the strokes, and eight more: the ends of two bars whose widths
// differ between runs may each cross a figure; a figure that differs changes dozens).
void expect_figures_alike(const fs::path& shot, const fs::path& reference, const qx::gui::MaskRect& r) {
  std::string error;
  const auto a = qx::gui::png_read(shot.string(), error);
  ASSERT_TRUE(a) << error;
  const auto b = qx::gui::png_read(reference.string(), error);
  ASSERT_TRUE(b) << error;
  ASSERT_TRUE(a->width == b->width && a->height == b->height);
  auto light = [](const qx::gui::Image& img, int x, int y) {
    const uint32_t c = rgb_at(img, x, y);
    return (c & 255) > 150 && ((c >> 8) & 255) > 150 && ((c >> 16) & 255) > 150;
  };
  // A stroke pixel counts as differing only when the other picture has no stroke pixel
  // beside it either: a bar of another width under a figure moves which of the figure's
  // blended edge pixels pass as light, while another figure differs by whole strokes.
  auto light_near = [&](const qx::gui::Image& img, int x, int y) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int nx = x + dx, ny = y + dy;
        if (nx >= r.x && ny >= r.y && nx < r.x + r.w && ny < r.y + r.h && light(img, nx, ny)) return true;
      }
    return false;
  };
  int strokes = 0, differing = 0;
  for (int y = r.y; y < r.y + r.h; ++y)
    for (int x = r.x; x < r.x + r.w; ++x) {
      const bool la = light(*a, x, y), lb = light(*b, x, y);
      strokes += la || lb;
      differing += (la && !light_near(*b, x, y)) || (lb && !light_near(*a, x, y));
    }
  EXPECT_GT(strokes, 0) << "figures over the bars at " << r.x << "," << r.y;
  EXPECT_LE(differing, strokes / 200 + 8)
      << "of " << strokes << " stroke pixels of the figures at " << r.x << "," << r.y << " in " << reference.filename();
}

void MarketWindow::expect_like_practice_reference(const std::string& name, std::vector<qx::gui::MaskRect> masks) {
  masks.insert(masks.end(), std::begin(kDomSizeBars), std::end(kDomSizeBars));
  expect_like_reference(name, masks);
  for (const auto& bars : kDomSizeBars)
    expect_figures_alike(dir_ / "shots" / (name + ".png"), fs::path(QX_SOURCE_TESTS) / "data" / (name + ".png"), bars);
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
  expect_like_practice_reference("practice_heat", {kHeatPlot});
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
  ASSERT_NO_FATAL_FAILURE(starter_layout([](std::string& layout) {
    switches_off(layout, {"dots", "chips", "labels"});
  }));
  ASSERT_EQ(run("0 wait ready\n300 move 540 597\n301 press left\n302 move 540 647\n303 move 540 697\n"
                "304 release left\n320 shot practice_heat_minute\n321 close\n",
                {"--fund-off"},
                {"QX_TEST_CLOCK=1767571200000000000", "QX_TEST_PRACTICE_STEPS=240000", "QX_TEST_PRACTICE_HOLD=1"}),
            0)
      << err();
  expect_like_practice_reference("practice_heat_minute");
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
                // The half hour takes about 80 s on a quiet machine, some 400 s under the
                // sanitizers beside a full test run and more on a loaded one: the limit only
                // stops a run that hangs, short of the test's own 900 s.
                std::chrono::seconds(850)),
            0)
      << err();
  expect_like_practice_reference("practice_half_hour", {kChartHistoryStatus});
  std::string error;
  const auto img = qx::gui::png_read((dir_ / "shots" / "practice_half_hour.png").string(), error);
  ASSERT_TRUE(img) << error;
  // The half hour runs some fifty times faster than the clock, held a stretch at a time
  // until the heat map has taken it in: whatever the machine's pace, the map shows the
  // half hour's book as it was, never only its last seconds nor the last book drawn
  // along the half hour. Where the price ran further than the plot shows (the half hour
  // ends on a rise of about $100 in three minutes), the map's older columns lie below it.
  int banded = 0, drawn = 0, columns = 0;
  for (int x = kHeatPlot.x + 20; x < kHeatPlot.x + kHeatPlot.w - 80; x += 4, ++columns) {
    const auto px = [&](int y) { return rgb_at(*img, x, y); };
    drawn += qx::app::test::heat_column_drawn(px, kHeatPlot.y, kHeatPlot.y + kHeatPlot.h, 6);
    banded += qx::app::test::heat_column_banded(px, kHeatPlot.y, kHeatPlot.y + kHeatPlot.h, 6);
  }
  EXPECT_GE(drawn * 5, columns) << "columns of the half hour the heat map drew";
  EXPECT_GE(banded * 3, drawn * 2) << "columns of the heat map with the bids and the offers as heat, of " << drawn
                                   << " drawn";
}

// Ten minutes of the practice market (2,400,000 steps) run as fast as the machine goes
// once the panels have subscribed, the way a recording replays at top speed: on two
// cores that outpaces the heat map. When the run has ended, each column of the map shows
// the book as it was then, or nothing where the map lost it; never one book drawn flat
// across time, the same column again and again; and at least half of the ten minutes is
// drawn. What the map could keep depends on the machine's pace, so nothing is compared
// with a reference: the columns are read instead. The heat layer alone is judged: the
// marks over it (bubbles, the deep view's chips and labels, the best bid and ask line)
// are off, so none of them hides a stretched book or stands for a column drawn.
TEST_F(MarketWindow, AFastRunLeavesTheHeatMapWithTheBookAsItWasOrGaps) {
  ASSERT_NO_FATAL_FAILURE(starter_layout([](std::string& layout) {
    switches_off(layout, {"dots", "chips", "labels", "bbo"});
  }));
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
  int drawn = 0, banded = 0, same_run = 0, longest_same = 0, columns = 0;
  std::vector<uint32_t> last;
  for (int x = kHeatPlot.x + 20; x < kHeatPlot.x + kHeatPlot.w - 80; x += 4, ++columns) {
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
  EXPECT_GE(drawn * 2, columns) << "columns of the ten minutes the heat map drew, of " << columns;
  EXPECT_LE(longest_same, 2) << "drawn columns in a row that repeat the one before: a book stretched across time";
  EXPECT_GE(banded * 3, drawn * 2) << "columns of the heat map with the bids and the offers as heat, of " << drawn
                                   << " drawn";
}

// The heat map switched to another instrument in the middle of a session, on a stream a
// second heat map has filled since the start: the map takes in what the stream holds and
// centres its first price range on today's price, not on the oldest book the stream still
// held. The upper chart is that second map, on ETHUSDT from the start (not linked); the
// lower one goes from BTCUSDT to ETHUSDT, picked once the run has ended.
// The price's line (the marks over the heat off) lies at the middle of the plot.
TEST_F(MarketWindow, AHeatMapSwitchedMidSessionCentresOnTodaysPrice) {
  ASSERT_NO_FATAL_FAILURE(starter_layout([](std::string& layout) {
    switches_off(layout, {"dots", "chips", "labels", "bbo"});
    // The upper chart (the first panel): a heat map of the second instrument, on its own.
    const size_t panel = layout.find("\"id\": 1,");
    const size_t next = layout.find("\"type\": \"panel\"", panel);
    ASSERT_NE(panel, std::string::npos);
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"\"link\": 1,", ""},
                                   {"\"instrument\": 1,", "\"instrument\": 2,"},
                                   {"\"chart_type\": \"candle\"", "\"chart_type\": \"resting_orders\""}}) {
      const size_t at = layout.find(from, panel);
      ASSERT_LT(at, next) << from;
      layout.replace(at, from.size(), to);
    }
  }));
  // Four simulated minutes, held until the panels have taken in each stretch; then a click
  // on the lower map (the panel a pick goes to), the pointer off it, and ETHUSDT picked.
  ASSERT_EQ(run("0 wait ready\n10 move 250 570\n12 press left\n14 release left\n16 move 1200 790\n"
                "20 run symbol.go:binance:eth-usdt\n160 shot heat_switched\n161 close\n",
                {"--fund-off"},
                {"QX_TEST_CLOCK=1767571200000000000", "QX_TEST_PRACTICE_STEPS=960000", "QX_TEST_PRACTICE_HOLD=1"},
                // The four held minutes are computed before the first frame: on a loaded
                // machine they outlast the usual four minutes' limit.
                std::chrono::seconds(600)),
            0)
      << err();
  std::string error;
  const auto img = qx::gui::png_read((dir_ / "shots" / "heat_switched.png").string(), error);
  ASSERT_TRUE(img) << error;
  // The price's line runs across the plot in one colour, over the heat: the row where one
  // colour other than the background's covers most of the plot left of the live edge (the
  // background taken beside the price axis's labels, where no heat is drawn).
  const uint32_t bg = rgb_at(*img, kHeatPlot.x + kHeatPlot.w + 74, kHeatPlot.y + 2);
  int line = -1, longest = 0;
  for (int y = kHeatPlot.y; y < kHeatPlot.y + kHeatPlot.h; ++y)
    for (const int x0 : {2, 100, 200, 300}) {
      const uint32_t c = rgb_at(*img, x0, y);
      if (channel_delta(c, bg) <= 40) continue;  // the background, the plot's edge, a stroke's fringe
      int n = 0;
      for (int x = 0; x < 440; ++x) n += rgb_at(*img, x, y) == c;
      if (n > longest) longest = n, line = y;
    }
  ASSERT_GE(longest, 220) << "no price line across the plot";
  // The plot lies between the title line and the time axis (with its two margins, rows 553
  // to 770), so its middle is row 661.
  EXPECT_NEAR(line, 661, 3) << "the row of the price line";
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

// The starter DOM on BTC, the way a trader glances at it: forty looks 1.5 s apart of the
// practice market (the run held at each look until the panels have taken it in, and going
// on once its picture is taken). The ladder of 14 one-cent rows re-centres on the last
// trade, and the last trade stands at the book: every look shows offers above the price
// and bids below it (when the touch moved without prints, BTC's last trade lay tens of
// ticks off and 24 of 40 looks showed one side only). The last look is compared with its
// reference, the widths of the size bars left out.
TEST_F(MarketWindow, TheStarterDomShowsBothSidesAtEveryLook) {
  constexpr int kLooks = 40;
  const auto look = [](int k) { return k == kLooks ? std::string("practice_dom_looks") : "look_" + std::to_string(k); };
  std::string script;
  for (int k = 1; k <= kLooks; ++k)
    script += std::to_string(2 * k - 2) + " wait ready\n" + std::to_string(2 * k - 1) + " shot " + look(k) + "\n";
  script += std::to_string(2 * kLooks) + " close\n";
  // 6,000 steps a look (1.5 s of the ten instruments at 400 steps a second each) and a
  // few more, so the run is still going at the last look.
  ASSERT_EQ(run(script, {"--fund-off"},
                {"QX_TEST_CLOCK=1767571200000000000", "QX_TEST_PRACTICE_STEPS=" + std::to_string(6000 * kLooks + 6000),
                 "QX_TEST_PRACTICE_HOLD=looks"},
                std::chrono::seconds(600)),
            0)
      << err();
  // The ladder's rows under its header; a side shows as its size bars and figures in its
  // column (the bids' teal under "Buyers", the offers' crimson under "Sellers", the sizes
  // in light text), left of the ladder's centre button.
  const int top = kDomSizeBars[1].y + 3, bottom = kDomSizeBars[1].y + kDomSizeBars[1].h;
  const struct {
    const char* side;
    int x0, x1;
    bool bid;
  } columns[] = {{"bids", 787, 851, true}, {"offers", 857, 912, false}};
  std::string one_sided;
  for (int k = 1; k <= kLooks; ++k) {
    std::string error;
    const auto img = qx::gui::png_read((dir_ / "shots" / (look(k) + ".png")).string(), error);
    ASSERT_TRUE(img) << error;
    for (const auto& c : columns) {
      int marks = 0;
      for (int y = top; y < bottom; ++y)
        for (int x = c.x0; x < c.x1; ++x) {
          const uint32_t p = rgb_at(*img, x, y);
          const int r = int(p & 255), g = int((p >> 8) & 255), b = int((p >> 16) & 255);
          const bool bar = c.bid ? g > r + 40 && g >= 70 : r > g + 40 && r >= 70;
          marks += bar || (r > 120 && g > 120 && b > 120);
        }
      if (marks < 20) one_sided += " look " + std::to_string(k) + " without " + c.side + ";";
    }
  }
  EXPECT_EQ(one_sided, "") << "looks at the DOM that show one side only";
  expect_like_practice_reference("practice_dom_looks", {kChartHistoryStatus, kLooksHeatMap});
}

}  // namespace
