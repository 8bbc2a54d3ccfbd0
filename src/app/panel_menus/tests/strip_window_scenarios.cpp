// The control strips in the real program: a layout whose chart (about 400 points wide)
// and DOM ask for their strips shows them under the headers, the chart's wrapping onto
// as many rows as it needs; the chart's Exchange and Events lists and the DOM's "More"
// menu open from them, and a pick in the Events list reaches the saved layout. A tape's
// strip filters its trades by side and size. Charts whose layout keeps their bars as text
// show those bars in their strips and their notices. Each picture is compared with its committed
// reference and goes on the contact sheet.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/tests/window_run.hpp"
#include "gui/png.hpp"
#include "gui/tests/xvfb_session.hpp"

namespace {

namespace fs = std::filesystem;

class StripWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb_.start("1600x1000x24"); }
  static void TearDownTestSuite() { xvfb_.stop(); }
  static qx::gui::test::XvfbSession xvfb_;
};
qx::gui::test::XvfbSession StripWindow::xvfb_;

// A chart of 400 of the window's 1280 points beside a DOM, both with their strips.
void write_strip_layout(const fs::path& file, const char* left = "chart") {
  std::ofstream(file) << R"({"version": 1,
    "instruments": [{"venue": "binance", "symbol": "BTCUSDT"}],
    "root": {"type": "split", "dir": "horizontal", "ratios": [0.3125, 0.6875], "children": [
      {"type": "tabs", "active": 0, "panels": [{"id": 1, "kind": ")"
                      << left << R"(",
        "settings": {"instrument": 1, "bars": {"time": 60}, "show_strip": true, "show_prints": true}}]},
      {"type": "tabs", "active": 0, "panels": [{"id": 2, "kind": "dom",
        "settings": {"instrument": 1, "show_strip": true}}]}]},
    "floating": [], "links": []})";
}

// `layout`: start on the layout file of the folder, else on the starter layout.
int run_program(const fs::path& dir, const std::string& script, bool layout = true) {
  std::ofstream(dir / "script.txt") << script;
  std::vector<std::string> argv = {QX_LAUNCHER,  "--fund-off", "--data-dir", (dir / "data").string(),
                                   "--practice", "--size",     "1280x800"};
  if (layout) argv.insert(argv.end(), {"--layout", (dir / "layout.json").string()});
  return qx::app::test::run_program(
      {argv, qx::app::test::scenario_env(dir, {"QX_TEST_CLOCK=1767571200000000000", "QX_TEST_PRACTICE_STEPS=2000"}),
       false, dir / "stderr.txt"});
}

void expect_like_reference(const fs::path& dir, const std::string& name) {
  qx::app::test::expect_like_reference(dir / "shots" / (name + ".png"),
                                       fs::path(QX_SOURCE_TESTS) / "data" / (name + ".png"));
}

TEST_F(StripWindow, TheStripsWrapAndTheirMenusOpen) {
  const fs::path dir = qx::app::test::fresh_scenario_folder("strip_window");
  write_strip_layout(dir / "layout.json");
  // The strips as they first show; the chart's Exchange list; a click on the chart closes
  // it; its Events list, where "All events" is picked; closed the same way; the DOM's
  // "More" menu.
  const std::string script =
      "0 wait ready\n20 wait ready\n24 shot strip_400\n26 move 100 153\n27 press left\n28 release left\n"
      "34 shot strip_exchange\n35 move 150 700\n36 press left\n37 release left\n38 move 27 178\n39 press left\n"
      "40 release left\n46 shot strip_events\n47 move 80 276\n48 press left\n49 release left\n51 move 150 700\n"
      "52 press left\n53 release left\n55 move 417 153\n56 press left\n57 release left\n62 shot strip_dom_more\n"
      "64 close\n";
  ASSERT_EQ(run_program(dir, script), 0) << qx::app::test::read_text(dir / "stderr.txt");
  // "All events" reached the chart: its layout entry, saved on exit, holds the importance.
  const std::string layout = qx::app::test::read_text(dir / "data" / "layout.json");
  EXPECT_NE(layout.find("\"importance\": \"all\""), std::string::npos) << layout.substr(0, 3000);
  EXPECT_NE(layout.find("\"show_strip\": true"), std::string::npos);
  for (const char* shot : {"strip_400", "strip_exchange", "strip_events", "strip_dom_more"})
    expect_like_reference(dir, shot);
}

// A tape of 400 points beside a DOM: its filters wrap onto a second row above the
// exchange and the combined venues; a smallest size of 0.01 and "Sells" narrow the list,
// the summary says so, and both reach the saved layout.
TEST_F(StripWindow, ATapeStripFiltersItsTrades) {
  const fs::path dir = qx::app::test::fresh_scenario_folder("strip_tape");
  write_strip_layout(dir / "layout.json", "tape");
  const std::string script =
      "0 wait ready\n20 wait ready\n24 shot strip_tape\n26 move 300 129\n27 press left\n28 release left\n"
      "31 text 0.01\n34 key enter\n36 move 156 129\n37 press left\n38 release left\n"
      "44 shot strip_tape_filtered\n46 close\n";
  ASSERT_EQ(run_program(dir, script), 0) << qx::app::test::read_text(dir / "stderr.txt");
  const std::string layout = qx::app::test::read_text(dir / "data" / "layout.json");
  EXPECT_NE(layout.find("\"aggressor\": \"sell\""), std::string::npos) << layout.substr(0, 3000);
  EXPECT_NE(layout.find("\"min_qty\": 1000000"), std::string::npos) << layout.substr(0, 3000);
  for (const char* shot : {"strip_tape", "strip_tape_filtered"}) expect_like_reference(dir, shot);
}

// Under the classic menu bar the panels have no headers: every chart, DOM and tape of the
// starter layout shows its control strip under its link dot without being asked to (and
// its layout entry still does not ask), the DOM's with its account row; the watchlist has
// no header row at all.
TEST_F(StripWindow, UnderTheClassicMenuBarEveryChartDomAndTapeShowsItsStrip) {
  const fs::path dir = qx::app::test::fresh_scenario_folder("strip_classic");
  fs::create_directories(dir / "data");
  std::ofstream(dir / "data" / "settings.json")
      << R"({"version": 1, "look": 2, "values": {"appearance.classic_menu": true}})";
  ASSERT_EQ(run_program(dir, "0 wait ready\n20 wait ready\n24 shot strip_classic\n26 close\n", false), 0)
      << qx::app::test::read_text(dir / "stderr.txt");
  const std::string layout = qx::app::test::read_text(dir / "data" / "layout.json");
  EXPECT_NE(layout.find("\"kind\": \"dom\""), std::string::npos) << layout.substr(0, 3000);
  EXPECT_EQ(layout.find("show_strip"), std::string::npos) << layout.substr(0, 3000);
  expect_like_reference(dir, "strip_classic");
}

// A layout file that keeps its charts' bars in the text form the charts read ("tick:100",
// "time:900"), under the classic menu bar: each chart's strip names the bars it draws, and
// the tick chart says where its trades come from, as it does with the object form.
TEST_F(StripWindow, ChartsKeptWithTextBarsShowThemInTheirStrips) {
  const fs::path dir = qx::app::test::fresh_scenario_folder("strip_text_bars");
  fs::create_directories(dir / "data");
  std::ofstream(dir / "data" / "settings.json")
      << R"({"version": 1, "look": 2, "values": {"appearance.classic_menu": true}})";
  std::ofstream(dir / "layout.json") << R"({"version": 1,
    "instruments": [{"venue": "binance", "symbol": "BTCUSDT"}],
    "root": {"type": "split", "dir": "horizontal", "ratios": [0.5, 0.5], "children": [
      {"type": "tabs", "active": 0, "panels": [{"id": 1, "kind": "chart",
        "settings": {"instrument": 1, "bars": "tick:100"}}]},
      {"type": "tabs", "active": 0, "panels": [{"id": 2, "kind": "chart",
        "settings": {"instrument": 1, "bars": "time:900"}}]}]},
    "floating": [], "links": []})";
  ASSERT_EQ(run_program(dir, "0 wait ready\n20 wait ready\n24 shot strip_text_bars\n26 close\n"), 0)
      << qx::app::test::read_text(dir / "stderr.txt");
  expect_like_reference(dir, "strip_text_bars");
  // The tick chart's notice, low in its plot, compared on its own: a picture without it
  // would pass as the whole window's.
  std::string error;
  auto full = qx::gui::png_read((dir / "shots" / "strip_text_bars.png").string(), error);
  ASSERT_TRUE(full) << error;
  qx::app::test::expect_part_like_reference(qx::app::test::crop(*full, 40, 690, 460, 740), dir,
                                            fs::path(QX_SOURCE_TESTS) / "data", "strip_text_bars_notice");
}

}  // namespace
