// The Macro tab in the real program on practice data: the sample lake written into the
// data folder, the tab opened on its pages (dark and light), an empty folder's Data
// page, and the page the next run opens on after Alt+0. Pictures are compared with the
// committed ones with the timing figures masked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/tests/window_run.hpp"
#include "gui/png.hpp"
#include "gui/tests/xvfb_session.hpp"
#include "macro/core/dates.hpp"
#include "macro/lake/sample.hpp"
#include "macro/lake/select.hpp"
#include "macro/lake/write.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

class MacroWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb_.start("1600x1000x24"); }
  static void TearDownTestSuite() { xvfb_.stop(); }
  static qx::gui::test::XvfbSession xvfb_;
};
qx::gui::test::XvfbSession MacroWindow::xvfb_;

// The clock every scenario runs at unless it names another (2026-01-05 00:00 UTC).
constexpr int64_t kScenarioClockNs = 1767571200000000000;

struct Scenario {
  fs::path dir;
  std::string size = "1280x800";
  explicit Scenario(const std::string& name) : dir(fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / name) {
    fs::remove_all(dir);
    fs::create_directories(dir / "data");
  }
  // The sample lake, written once for the run and copied in.
  void sample_lake() const {
    const std::string error = qx::app::test::copy_made_once(
        "sample_lake_11",
        [](const fs::path& root) {
          auto w = qx::macro::macro_sample_lake_write((root / "macro").string(), 11);
          return w ? std::string() : w.error();
        },
        dir / "data" / "data");
    ASSERT_EQ(error, "");
  }
  // The long history of the risk views (ten years of sessions, 2020's crisis spell in it).
  void risk_lake() const {
    const std::string error = qx::app::test::copy_made_once(
        "risk_lake_5_2600",
        [](const fs::path& root) {
          auto w = qx::macro::macro_sample_risk_lake_write((root / "macro").string(), 5, 2600);
          return w ? std::string() : w.error();
        },
        dir / "data" / "data");
    ASSERT_EQ(error, "");
  }
  // The committed UN Comtrade fixture archived under the lake's raw/comtrade.
  void comtrade() const {
    const fs::path from =
        fs::path(QX_SOURCE_TESTS) / ".." / ".." / "macro" / "graph" / "tests" / "data" / "raw" / "comtrade";
    const fs::path to = dir / "data" / "data" / "macro" / "raw" / "comtrade";
    fs::create_directories(to);
    for (const auto& e : fs::directory_iterator(from)) fs::copy_file(e.path(), to / e.path().filename());
  }
  // The archived calendar pages of the events tests in the lake's raw folder.
  void calendar_pages() const {
    const fs::path to = dir / "data" / "data" / "macro" / "raw" / "calendar";
    fs::create_directories(to);
    for (const char* f : {"fomc_calendars.html", "eia_wpsr_schedule.html"})
      fs::copy_file(fs::path(QX_SOURCE_TESTS) / "../../macro/events/tests/data/raw/calendar" / f, to / f,
                    fs::copy_options::overwrite_existing);
  }
  void light() const {
    std::ofstream(dir / "data" / "settings.json")
        << R"({"version": 1, "values": {"appearance.theme": "custom", "appearance.colors": "light"}})";
  }
  // The data folder as the program is given it (empty: dir/data).
  std::string data_dir;
  // More environment for the run (a fixture's path, a stand-in quote worker's data).
  std::vector<std::pair<std::string, std::string>> more_env;
  // Runs the program on `script` to its end; its exit code. `extra` adds hooks or
  // replaces the usual ones (the clock, a quote board fixture); `window` replaces `size`.
  int run(const std::string& script, const std::string& commands,
          const std::vector<std::pair<std::string, std::string>>& extra = {}, const std::string& window = "") const {
    qx::app::test::scenario_folder(dir);
    std::ofstream(dir / "script.txt") << script;
    std::vector<std::pair<std::string, std::string>> hooks = {{"ASAN_OPTIONS", "detect_leaks=0"},
                                                              {"LP_NUM_THREADS", qx::app::test::renderer_threads()},
                                                              {"DISPLAY", std::getenv("DISPLAY")},
                                                              {"QX_TEST_SHOTS", (dir / "shots").string()},
                                                              {"QX_TEST_CLOCK", std::to_string(kScenarioClockNs)},
                                                              {"QX_TEST_PRACTICE_STEPS", "2000"},
                                                              {"QX_TEST_SCRIPT", (dir / "script.txt").string()},
                                                              {"QX_TEST_COMMANDS", commands}};
    std::vector<std::pair<std::string, std::string>> overrides = more_env;
    overrides.insert(overrides.end(), extra.begin(), extra.end());
    for (const auto& kv : overrides) {
      const auto same = std::find_if(hooks.begin(), hooks.end(), [&](const auto& h) { return h.first == kv.first; });
      if (same != hooks.end())
        same->second = kv.second;
      else
        hooks.push_back(kv);
    }
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      const std::string_view entry(*e);
      const std::string_view name = entry.substr(0, entry.find('='));
      bool replaced = false;
      for (const auto& kv : hooks) replaced = replaced || kv.first == name;
      if (!replaced) env_text.emplace_back(entry);
    }
    for (const auto& [k, v] : hooks) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    if (data_dir.empty()) qx::app::test::data_folder(dir / "data");
    std::vector<std::string> argv = {QX_LAUNCHER,
                                     "--data-dir",
                                     data_dir.empty() ? (dir / "data").string() : data_dir,
                                     "--practice",
                                     "--fund-off",
                                     "--size",
                                     window.empty() ? size : window};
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
  std::string stderr_text() const {
    std::stringstream err;
    err << std::ifstream(dir / "stderr.txt").rdbuf();
    return err.str();
  }
  // The picture `name` the run took.
  std::optional<qx::gui::Image> shot(const std::string& name) const {
    std::string error;
    auto image = qx::gui::png_read((dir / "shots" / (name + ".png")).string(), error);
    EXPECT_TRUE(image) << error;
    return image;
  }
  // The picture `name` against the committed one (QX_UPDATE_REFERENCES=1 replaces it:
  // look at it before committing), with the timing figures masked; `as` names the
  // committed one when it is not `name` (a run that takes the same view twice).
  void expect_picture(const std::string& name, const std::vector<qx::gui::MaskRect>& masks,
                      const std::string& as = "") const {
    SCOPED_TRACE(name);
    const auto shot = this->shot(name);
    ASSERT_TRUE(shot);
    std::string error;
    const fs::path reference = fs::path(QX_SOURCE_TESTS) / "data" / ((as.empty() ? name : as) + ".png");
    if (std::getenv("QX_UPDATE_REFERENCES"))
      fs::copy_file(dir / "shots" / (name + ".png"), reference, fs::copy_options::overwrite_existing);
    auto want = qx::gui::png_read(reference.string(), error);
    ASSERT_TRUE(want) << error << " (QX_UPDATE_REFERENCES=1 writes it; look at it before committing)";
    const auto r = qx::gui::image_compare(*shot, *want, 24, masks);
    EXPECT_TRUE(r.same_size);
    EXPECT_LE(r.differing, uint64_t(shot->width) * shot->height / 500) << "max channel delta " << r.max_delta;
  }
};

// The rail's draw-cost line; the Data page's frame timer card.
const qx::gui::MaskRect kRailCost{0, 636, 210, 46};
const qx::gui::MaskRect kFrameTimer{200, 211, 1020, 50};
// The reports' "Built in {} ms." line.
const qx::gui::MaskRect kBuiltIn{200, 156, 300, 80};

// The Risk page: the recompute row's build time; where the ladders and the report are.
const qx::gui::MaskRect kRiskBuilt{200, 178, 700, 28};
constexpr int kLaddersOffset = 720, kNarrowOffset = 800, kReportOffset = 1500;
const std::string kReportTitleAt = "434 728", kReportBlockAt = "384 220";
// The Graph page's summary line with its "Built in {} ms.".
const qx::gui::MaskRect kGraphBuiltIn{200, 236, 1020, 20};
// The Regime page's compute time and the calendar's build time.
const qx::gui::MaskRect kRegimeComputed{200, 172, 1020, 20};
const qx::gui::MaskRect kCalendarBuilt{200, 216, 1020, 20};
// The World page's "Built in" line carries the worker's time, whose digits move the rest
// of the line.
const qx::gui::MaskRect kWorldBuiltIn{200, 216, 1020, 24};
// The Options page's waiting card's spinner.
const qx::gui::MaskRect kSpinner{208, 256, 30, 30};

std::string shot_script(const std::string& name) {
  return "0 wait ready\n10 wait ready\n40 wait ready\n60 wait ready\n70 shot " + name + "\n80 close\n";
}

// A shot with the pointer parked where it hovers nothing.
std::string parked_shot(const std::string& name) {
  return "0 wait ready\n5 move 1252 730\n10 wait ready\n40 wait ready\n60 wait ready\n70 shot " + name + "\n80 close\n";
}

using qx::app::test::View;
using qx::app::test::views_in_turn;

// The pages on the sample lake, each opened by its link in one run, dark: Data; the
// glossary's terms, each with its plain explanation; Lab's catalogue; the analysis
// worker's two reports (too short for a fitted model: the verdict block says no suite
// could run and nothing is sized); Sectors on XLE scrolled to its detail card and to the
// rotation chart; Regime's economy card beside the method cards (its compute time
// masked); Data again, scrolled to the recorded series in their own scroll area. The
// pointer's views are in the run below.
TEST_F(MacroWindow, PagesOnTheSampleLake) {
  Scenario s("macro_pages");
  s.sample_lake();
  ASSERT_EQ(s.run(views_in_turn({{"", shot_script("macro_data")},
                                 {"macro.goto_glossary", shot_script("macro_glossary")},
                                 {"macro.goto_lab", shot_script("macro_lab")},
                                 {"macro.goto_pools", shot_script("macro_pools")},
                                 {"macro.goto_sectors:xle@529", shot_script("macro_sectors_xle_detail")},
                                 {"macro.goto_signals", shot_script("macro_signals")},
                                 {"macro.goto_sectors:xle@1169", shot_script("macro_sectors_rotation")},
                                 {"macro.goto_regime", parked_shot("macro_regime")},
                                 {"macro.goto_data:800", shot_script("macro_data_series")}}),
                  "2 macro.goto_data"),
            0)
      << s.stderr_text();
  s.expect_picture("macro_data", {kRailCost, kFrameTimer});
  // the loaded lake's folder and instant differ per checkout, the load time per run
  s.expect_picture("macro_data_series", {kRailCost, {200, 73, 1020, 18}, {200, 141, 1020, 18}});
  s.expect_picture("macro_glossary", {kRailCost});
  s.expect_picture("macro_lab", {kRailCost});
  s.expect_picture("macro_pools", {kRailCost, kBuiltIn});
  s.expect_picture("macro_sectors_xle_detail", {kRailCost});
  s.expect_picture("macro_signals", {kRailCost, kBuiltIn});
  s.expect_picture("macro_sectors_rotation", {kRailCost});
  s.expect_picture("macro_regime", {kRailCost, kRegimeComputed});
}

// The same pages in the light colours.
TEST_F(MacroWindow, PagesOnTheSampleLakeLight) {
  Scenario s("macro_pages_light");
  s.sample_lake();
  s.light();
  ASSERT_EQ(s.run(views_in_turn({{"", shot_script("macro_data_light")},
                                 {"macro.goto_lab", shot_script("macro_lab_light")},
                                 {"macro.goto_pools", shot_script("macro_pools_light")},
                                 {"macro.goto_sectors:xle@529", shot_script("macro_sectors_xle_light")},
                                 {"macro.goto_signals", shot_script("macro_signals_light")},
                                 {"macro.goto_regime", parked_shot("macro_regime_light")}}),
                  "2 macro.goto_data"),
            0)
      << s.stderr_text();
  s.expect_picture("macro_data_light", {kRailCost, kFrameTimer});
  s.expect_picture("macro_lab_light", {kRailCost});
  s.expect_picture("macro_pools_light", {kRailCost, kBuiltIn});
  s.expect_picture("macro_sectors_xle_light", {kRailCost});
  s.expect_picture("macro_signals_light", {kRailCost, kBuiltIn});
  s.expect_picture("macro_regime_light", {kRailCost, kRegimeComputed});
}

// The pointer on the sample lake's pages, in one run: Sectors opened on XLE by a link,
// the table with XLE outlined and a row's tooltip; further down, the help mark under the
// pointer turns blue, ring and "?" alike, and shows its help; the price chart's crosshair
// and its tooltip, each series' line in the series' colour; there "3m" picked from the
// price chart's range labels; on Lab, a click on the month
// slider's track replays the 15th of that month (March 2024, inside the sample lake), then
// Run explorer with the default pair: each section's report under its rows; on Regime further down,
// the HMM labelling picked: its states' ranks and the caption that says they are fitted
// in-sample, kept with the window state for the next run.
TEST_F(MacroWindow, ThePointerOnTheSampleLakesPages) {
  Scenario s("macro_pointer");
  s.sample_lake();
  ASSERT_EQ(
      s.run(views_in_turn(
                {{"",
                  "0 wait ready\n10 wait ready\n40 wait ready\n60 wait ready\n62 move 544 305\n64 wait ready\n"
                  "70 shot macro_sectors_xle\n"},
                 {"macro.goto_sectors:xle@529",
                  "0 wait ready\n10 wait ready\n40 wait ready\n60 wait ready\n62 move 296 161\n64 wait ready\n"
                  "70 shot macro_help_hovered\n"},
                 // The price chart under the pointer: the crosshair, a dot on each line and the
                 // tooltip with the date and each series in its own colour.
                 {"macro.goto_sectors:xle@529",
                  "0 wait ready\n10 wait ready\n40 wait ready\n60 wait ready\n62 move 520 302\n64 wait ready\n"
                  "70 shot macro_sectors_chart_tip\n"},
                 // "3m" clicked: the toolkit's selectable takes the click, the charts
                 // show the last 63 sessions and "3m" is the one framed.
                 {"macro.goto_sectors:xle@529",
                  "0 wait ready\n10 wait ready\n40 wait ready\n60 wait ready\n62 move 346 218\n64 press left\n"
                  "66 release left\n68 move 700 122\n70 wait ready\n72 wait ready\n80 shot macro_sectors_xle_3m\n"},
                 {"macro.goto_lab",
                  "0 wait ready\n10 wait ready\n40 wait ready\n50 move 525 426\n52 press left\n54 release left\n"
                  "60 wait ready\n70 move 853 350\n72 press left\n74 release left\n80 wait ready\n90 wait ready\n"
                  "100 shot macro_lab_report\n"},
                 {"macro.goto_regime:720",
                  "0 wait ready\n10 wait ready\n40 wait ready\n60 wait ready\n62 move 252 354\n64 press left\n"
                  "66 release left\n68 wait ready\n70 shot macro_regime_ranks\n"}}),
            "2 macro.goto_sectors:xle"),
      0)
      << s.stderr_text();
  s.expect_picture("macro_sectors_xle", {kRailCost});
  s.expect_picture("macro_help_hovered", {kRailCost});
  s.expect_picture("macro_sectors_chart_tip", {kRailCost});
  s.expect_picture("macro_sectors_xle_3m", {kRailCost});
  s.expect_picture("macro_lab_report", {kRailCost, {200, 498, 300, 24}});  // and the replay's "Built in"
  s.expect_picture("macro_regime_ranks", {kRailCost});
  const auto shot = s.shot("macro_help_hovered");
  ASSERT_TRUE(shot);
  // The ring's left edge, on the mark's middle row: the palette's blue, not the weak grey.
  int blue = 0;
  for (int x = 284; x <= 292; ++x) {
    const uint8_t* px = &shot->rgba[(size_t(161) * shot->width + size_t(x)) * 4];
    blue += px[2] > 160 && px[2] > px[0] + 50;
  }
  EXPECT_GT(blue, 0) << "the hovered mark is blue";
  std::stringstream ini;
  ini << std::ifstream(s.dir / "data" / "ui_state.ini").rdbuf();
  EXPECT_NE(ini.str().find("macro.rank_method=1"), std::string::npos) << ini.str();
}

// The Graph page on the sample lake and the Comtrade fixture: Hormuz fully closed, Japan
// selected in the graph (its edges lit, the others dimmed, its formula under the graph),
// dark and light.
void graph_with_japan_selected(bool light) {
  const std::string name = std::string("macro_graph") + (light ? "_light" : "");
  Scenario s(name);
  s.sample_lake();
  s.comtrade();
  if (light) s.light();
  ASSERT_EQ(s.run("0 wait ready\n10 wait ready\n40 wait ready\n60 wait ready\n62 move 704 475\n64 press left\n"
                  "66 release left\n68 move 1224 790\n70 wait ready\n80 shot " +
                      name + "\n90 close\n",
                  "2 macro.goto_graph"),
            0)
      << s.stderr_text();
  s.expect_picture(name, {kRailCost, kGraphBuiltIn});
}

TEST_F(MacroWindow, GraphWithASelectedImporter) {
  graph_with_japan_selected(false);
}

TEST_F(MacroWindow, GraphWithASelectedImporterLight) {
  graph_with_japan_selected(true);
}

// Without a lake, each page in one run says what is missing and no number stands in:
// Data names the missing lake (the line names the run's folder, which differs per
// checkout; so do the loaded lake's line, with the recorded-as-of instant, and the load
// time: masked); Graph says how to archive trade files, and the estimate has nothing to
// draw; Sectors names the import to run; Pools says why the panel cannot be built; Risk
// shows the model's own reason; Regime names the missing vintages; Quotes, without live
// data (a practice run), says so and draws nothing in its place; World shows 0 stored
// rows and the hurricane-centre note; Options, with live data off, says the chain is
// unavailable and shows nothing in its place.
TEST_F(MacroWindow, PagesOnAnEmptyFolder) {
  // As long a name as a scenario of its own had, so that the folder's line wraps alike.
  Scenario s("macro_empty_page");
  ASSERT_EQ(s.run(views_in_turn({{"", shot_script("macro_empty_data")},
                                 {"macro.goto_graph", shot_script("macro_empty_graph")},
                                 {"macro.goto_sectors", shot_script("macro_empty_sectors")},
                                 {"macro.goto_pools", shot_script("macro_empty_pools")},
                                 {"macro.goto_risk", shot_script("macro_empty_risk")},
                                 {"macro.goto_regime", shot_script("macro_empty_regime")},
                                 {"macro.goto_quotes", shot_script("macro_empty_quotes")},
                                 {"macro.goto_world", shot_script("macro_empty_world")},
                                 {"macro.goto_options", shot_script("macro_options_off")}}),
                  "2 macro.goto_data"),
            0)
      << s.stderr_text();
  s.expect_picture("macro_empty_data", {kRailCost, kFrameTimer, {200, 577, 1020, 18}, {200, 644, 1020, 44}});
  s.expect_picture("macro_empty_graph", {kRailCost, kGraphBuiltIn});
  s.expect_picture("macro_empty_sectors", {kRailCost});
  s.expect_picture("macro_empty_pools", {kRailCost});
  s.expect_picture("macro_empty_risk", {kRailCost});
  s.expect_picture("macro_empty_regime", {kRailCost});
  s.expect_picture("macro_empty_quotes", {kRailCost});
  s.expect_picture("macro_empty_world", {kRailCost, kWorldBuiltIn});
  s.expect_picture("macro_options_off", {kRailCost});
}

// Risk on the long sample lake, in one run: the stress ladders two to a row; the VIX
// card and the scenario matrix with a cell's tooltip; the numeric report opened with a
// block.
TEST_F(MacroWindow, RiskOnTheLongSampleLake) {
  Scenario s("macro_risk");
  s.risk_lake();
  const std::string report =
      "0 wait ready\n10 wait ready\n40 wait ready\n50 move " + kReportTitleAt +
      "\n52 press left\n54 release left\n60 wait ready\n70 wheel 0 -40\n72 wait ready\n74 move " + kReportBlockAt +
      "\n76 press left\n78 release left\n80 wait ready\n90 shot macro_risk_report\n";
  ASSERT_EQ(s.run(views_in_turn({{"", shot_script("macro_risk_ladders")},
                                 {"macro.goto_risk:0",
                                  "0 wait ready\n10 wait ready\n40 wait ready\n60 wait ready\n62 move 684 566\n"
                                  "64 wait ready\n70 shot macro_risk_matrix\n"},
                                 {"macro.goto_risk:" + std::to_string(kReportOffset), report},
                                 // The opened report's top: the caveat, the button after its last line.
                                 {"macro.goto_risk:" + std::to_string(kReportOffset - 600),
                                  "0 wait ready\n10 wait ready\n20 shot macro_risk_report_controls\n"}}),
                  "2 macro.goto_risk:" + std::to_string(kLaddersOffset)),
            0)
      << s.stderr_text();
  s.expect_picture("macro_risk_ladders", {kRailCost});
  s.expect_picture("macro_risk_matrix", {kRailCost, kRiskBuilt});
  // The report's build time and the panels' load time under the button vary from run to run.
  s.expect_picture("macro_risk_report_controls", {kRailCost, {200, 522, 1020, 34}, {200, 558, 400, 18}});
  s.expect_picture("macro_risk_report", {kRailCost});
}

// The matrix and the ladders in the light colours.
TEST_F(MacroWindow, RiskOnTheLongSampleLakeLight) {
  Scenario s("macro_risk_light");
  s.risk_lake();
  s.light();
  ASSERT_EQ(s.run(views_in_turn(
                      {{"", shot_script("macro_risk_matrix_light")},
                       {"macro.goto_risk:" + std::to_string(kLaddersOffset), shot_script("macro_risk_ladders_light")}}),
                  "2 macro.goto_risk"),
            0)
      << s.stderr_text();
  s.expect_picture("macro_risk_matrix_light", {kRailCost, kRiskBuilt});
  s.expect_picture("macro_risk_ladders_light", {kRailCost});
}

// The ladders' fund list opened from its drop-down: eight funds in view and a scroll
// bar; the wheel over the list brings the last funds up, the page stays where it is.
TEST_F(MacroWindow, RiskLaddersFundList) {
  Scenario s("macro_risk_fund_list");
  s.risk_lake();
  const std::string script =
      "0 wait ready\n10 wait ready\n40 wait ready\n50 move 430 235\n52 press left\n54 release left\n"
      "60 wait ready\n62 move 439 310\n64 wait ready\n70 shot macro_risk_fund_list\n72 wheel 0 -10\n"
      "74 wait ready\n76 wait ready\n80 shot macro_risk_fund_list_end\n90 close\n";
  ASSERT_EQ(s.run(script, "2 macro.goto_risk:" + std::to_string(kLaddersOffset)), 0) << s.stderr_text();
  s.expect_picture("macro_risk_fund_list", {kRailCost});
  s.expect_picture("macro_risk_fund_list_end", {kRailCost});
}

// In a narrower window one ladder to a row.
TEST_F(MacroWindow, RiskLaddersNarrow) {
  Scenario s("macro_risk_ladders_narrow");
  s.size = "960x800";
  s.risk_lake();
  ASSERT_EQ(s.run(shot_script("macro_risk_ladders_narrow"), "2 macro.goto_risk:" + std::to_string(kNarrowOffset)), 0)
      << s.stderr_text();
  s.expect_picture("macro_risk_ladders_narrow", {kRailCost});
}

// In a narrower window (the page under 880 points) the economy card stands over the
// method cards.
// The Regime page's two folded tables opened by a click on their titles: the months table
// with its footnote, then the growth and inflation inputs with the cross-check and the
// method paragraph, the notes weak labels at the body size.
TEST_F(MacroWindow, RegimeTablesOpenedFromTheirTitles) {
  // Each from the page as it first shows at 720 points down, where both titles are folded.
  for (const auto& [name, title_y] : {std::pair{"macro_regime_months", 310}, std::pair{"macro_regime_inputs", 213}}) {
    Scenario s(name);
    s.sample_lake();
    ASSERT_EQ(
        s.run("0 wait ready\n10 wait ready\n40 wait ready\n60 wait ready\n62 move 300 " + std::to_string(title_y) +
                  "\n64 press left\n66 release left\n68 move 1252 730\n70 wait ready\n80 shot " + name + "\n90 close\n",
              "2 macro.goto_regime:720"),
        0)
        << s.stderr_text();
    s.expect_picture(name, {kRailCost});
  }
}

TEST_F(MacroWindow, RegimeStackedInANarrowWindow) {
  Scenario s("macro_regime_narrow");
  s.sample_lake();
  s.size = "1129x800";
  ASSERT_EQ(s.run(shot_script("macro_regime_narrow"), "2 macro.goto_regime"), 0) << s.stderr_text();
  s.expect_picture("macro_regime_narrow", {kRailCost, kRegimeComputed});
}

// Calendar + News with the archived calendar pages and a fixed headline list: the
// coming releases, the studies, and the headlines (links only for plain web
// addresses); dark and light. The build time is masked.
TEST_F(MacroWindow, CalendarAndNewsPage) {
  for (const bool light : {false, true}) {
    const std::string name = std::string("macro_calendar") + (light ? "_light" : "");
    Scenario s(name);
    // A page narrow enough that the build line ("Built in N ms. Dates: ...") wraps onto a
    // second line whatever the number of digits the build took: the rest of the page
    // stands where it stood on a faster or a slower machine.
    s.size = "1240x800";
    s.sample_lake();
    s.calendar_pages();
    s.more_env = {{"QX_TEST_NEWS_FILE", std::string(QX_SOURCE_TESTS) + "/data/macro_news.xml"}};
    if (light) s.light();
    std::vector<View> views = {{"", shot_script(name)}};
    // Dark, further down: the headlines, the "file:" and "javascript:" ones as plain
    // text; then a click on the US CPI title opens its study: the reactions of the funds
    // on past release days, one row each.
    if (!light)
      views.insert(views.end(), {{"macro.goto_calendar:520", shot_script("macro_calendar_news")},
                                 {"macro.goto_calendar:520",
                                  "0 wait ready\n10 wait ready\n40 wait ready\n60 wait ready\n62 move 284 357\n"
                                  "64 press left\n66 release left\n68 wait ready\n70 shot macro_calendar_cpi\n"}});
    ASSERT_EQ(s.run(views_in_turn(views), "2 macro.goto_calendar"), 0) << s.stderr_text();
    s.expect_picture(name, {kRailCost, kCalendarBuilt});
    if (light) continue;
    s.expect_picture("macro_calendar_news", {kRailCost, {200, 72, 1020, 20}});
    s.expect_picture("macro_calendar_cpi", {kRailCost, {200, 72, 1020, 20}});
  }
}

// Without a lake the Calendar names its missing pages.
TEST_F(MacroWindow, CalendarOnAnEmptyFolder) {
  Scenario cal("macro_empty_calendar");
  // The missing pages' notes name the data folder: reached through a link of one length
  // (whatever the checkout's path), they wrap alike, and their text is masked.
  char link[] = "/tmp/qx-macro-calendar-XXXXXX";
  ASSERT_NE(mkdtemp(link), nullptr);
  fs::remove(link);
  fs::create_directory_symlink(cal.dir / "data", link);
  cal.data_dir = link;
  const int code = cal.run(shot_script("macro_empty_calendar"), "2 macro.goto_calendar");
  fs::remove(link);
  ASSERT_EQ(code, 0) << cal.stderr_text();
  cal.expect_picture("macro_empty_calendar", {kRailCost, kCalendarBuilt, {200, 236, 1020, 46}});
}

// Ctrl+Shift+M opens the tab on Overview with its intro; Alt+0 goes to Pools, and the
// next run opens there (the page is kept with the window state). The tab gives way to
// the workspace: Ctrl+Shift+4 with the tab open adds the tape and shows it, where before
// the panel was added behind the tab.
TEST_F(MacroWindow, AltZeroIsRememberedAndTheTabGivesWayToAPanelAdded) {
  Scenario s("macro_pools_next_run");
  ASSERT_EQ(s.run("0 wait ready\n10 wait ready\n20 key ctrl+shift+m\n40 wait ready\n50 shot macro_overview\n"
                  "60 key alt+0\n80 wait ready\n90 key ctrl+shift+4\n110 wait ready\n120 wait ready\n"
                  "130 shot macro_gives_way_tape\n140 close\n",
                  ""),
            0)
      << s.stderr_text();
  s.expect_picture("macro_overview", {kRailCost});
  s.expect_picture("macro_gives_way_tape", {});
  ASSERT_EQ(s.run(shot_script("macro_pools_next_run"), "2 macro.open"), 0) << s.stderr_text();
  s.expect_picture("macro_pools_next_run", {kRailCost});
}

// A lake of the World page's sources alone, planted so the map shows every traffic
// colour: 400 days of transits ending 2025-12-28, the last week of Hormuz 20 % below
// the 28 days before (strong down), Malacca 10 % below (down), Bosporus 12 % above (up),
// the rest level; a Red Sea collapse from mid-2025; one storm in the Gulf box and an
// ENSO reading.
void world_lake(const fs::path& root) {
  using namespace qx::macro;
  constexpr int64_t kDay = 86'400'000'000'000;
  const int64_t last = days_from_civil(2025, 12, 28), retrieved = days_from_civil(2026, 1, 4) * kDay;
  auto origin = [](const std::string& source) {
    return std::make_shared<const ObservationOrigin>(
        ObservationOrigin{source, "https://sample.invalid/ostrevo", "sha256:" + std::string(64, 'a')});
  };
  auto batch = [&](const std::string& source) {
    IngestBatch b;
    b.source = source;
    b.kind = "sample";
    b.url = "https://sample.invalid/ostrevo";
    b.checksum = "sha256:" + std::string(64, 'b');
    b.content_type = "application/json";
    b.note = "synthetic sample data, not market data";
    b.retrieved_at = retrieved;
    return b;
  };
  auto def = [](const std::string& source, const std::string& id, SeriesUnit unit, Frequency f, const std::string& name,
                const std::string& d1 = "", const std::string& d2 = "") {
    return *series_definition_new(source, id, name, unit, f, SeriesTransform::Lin, RevisionPolicy::InPlace,
                                  "period start", d1, d2, "", "");
  };
  auto put = [&](IngestBatch& b, const SeriesDefinition& sd, int64_t start, int64_t end, int64_t published, double v,
                 const SharedOrigin& o, uint8_t pub) {
    MacroObservation r = observation_new(sd.key, start, end, published,
                                         std::max(published, retrieved - 3'600'000'000'000), published, v, o, pub);
    if (pub == 3) r.quality = kQualityLatestVintage;
    b.rows.push_back(std::move(r));
  };
  {
    IngestBatch b = batch("portwatch");
    const SharedOrigin o = origin("portwatch");
    struct Choke {
      const char* code;
      double total, last_week;
    };
    const Choke chokes[] = {{"HORMUZ", 110, 0.8},       {"MALACCA", 220, 0.9}, {"SUEZ", 70, 1.0},
                            {"BAB_EL_MANDEB", 65, 1.0}, {"PANAMA", 35, 1.0},   {"BOSPORUS", 120, 1.12}};
    for (const Choke& c : chokes) {
      const std::string prefix = std::string("CHOKE_") + c.code;
      const auto total =
          def("portwatch", prefix + "_TOTAL", SeriesUnit::Count, Frequency::Daily, std::string(c.code) + " transits");
      const auto tank = def("portwatch", prefix + "_TANKER", SeriesUnit::Count, Frequency::Daily,
                            std::string(c.code) + " tanker transits");
      b.definitions.insert(b.definitions.end(), {total, tank});
      const bool red_sea = std::string_view(c.code) == "BAB_EL_MANDEB";
      for (int64_t d = last - 399; d <= last; ++d) {
        const double level = (red_sea && d >= last - 200 ? 0.3 : 1.0) * (d > last - 7 ? c.last_week : 1.0);
        const double n = std::round(c.total * level * (1 + 0.04 * std::sin(double(d) / 5.0)));
        put(b, total, d * kDay, (d + 1) * kDay, (d + 5) * kDay, n, o, 3);
        put(b, tank, d * kDay, (d + 1) * kDay, (d + 5) * kDay, std::round(n * 0.3), o, 3);
      }
    }
    const auto a = lake_append_batch(MacroLake{root.string(), 0}, std::move(b));
    ASSERT_TRUE(a) << a.error();
  }
  {
    IngestBatch b = batch("nhc");
    const SharedOrigin o = origin("nhc");
    const int64_t snap = retrieved - 3'600'000'000'000, start = (last + 1) * kDay;
    const auto active = def("nhc", "NHC_ACTIVE_COUNT", SeriesUnit::Count, Frequency::Intraday, "active cyclones");
    const auto gulf = def("nhc", "NHC_ACTIVE_GULF_COUNT", SeriesUnit::Count, Frequency::Intraday, "in the Gulf box");
    const auto wind =
        def("nhc", "NHC_AL01_WIND", SeriesUnit::Knots, Frequency::Intraday, "AL01 wind", "AL01", "ALBERTO");
    const auto lat = def("nhc", "NHC_AL01_LAT", SeriesUnit::Degrees, Frequency::Intraday, "AL01 latitude");
    const auto lon = def("nhc", "NHC_AL01_LON", SeriesUnit::Degrees, Frequency::Intraday, "AL01 longitude");
    b.definitions = {active, gulf, wind, lat, lon};
    const std::pair<const SeriesDefinition*, double> values[] = {
        {&active, 1}, {&gulf, 1}, {&wind, 60}, {&lat, 26.4}, {&lon, -90.2}};
    for (const auto& [sd, v] : values) put(b, *sd, start, snap, snap, v, o, 1);
    const auto a = lake_append_batch(MacroLake{root.string(), 0}, std::move(b));
    ASSERT_TRUE(a) << a.error();
  }
  {
    IngestBatch b = batch("enso");
    const SharedOrigin o = origin("enso");
    const auto oni = def("enso", "ONI", SeriesUnit::Degc, Frequency::Monthly, "Oceanic Nino Index", "anomaly");
    b.definitions = {oni};
    const int64_t s = days_from_civil(2025, 9, 1), e = days_from_civil(2025, 12, 1);
    put(b, oni, s * kDay, e * kDay, (e + 10) * kDay, 0.82, o, 3);
    const auto a = lake_append_batch(MacroLake{root.string(), 0}, std::move(b));
    ASSERT_TRUE(a) << a.error();
  }
}

// The World page on its lake, in one run: every circle colour; scrolled to the details
// panel of the first chokepoint picked (Hormuz, the largest change), its chart against
// the one-year median and its source text (which names the lake batch, whose id differs
// per run); scrolled to the tables, the transits, the Red Sea collapse and the link
// cards, the first one opened on its report; then a click on the storm's ring selects
// it: its hover text beside the pointer and the details panel titled "Storm".
TEST_F(MacroWindow, WorldPageOnItsLake) {
  Scenario s("macro_world");
  world_lake(s.dir / "data" / "data" / "macro");
  ASSERT_EQ(s.run(views_in_turn({{"", shot_script("macro_world")},
                                 {"macro.goto_world:430", shot_script("macro_world_details")},
                                 {"macro.goto_world:1000",
                                  "0 wait ready\n10 wait ready\n40 wait ready\n60 wait ready\n62 move 284 711\n"
                                  "64 press left\n66 release left\n70 wait ready\n72 move 284 523\n74 press left\n"
                                  "76 release left\n80 wait ready\n90 shot macro_world_tables\n"},
                                 {"macro.goto_world:0",
                                  "0 wait ready\n10 wait ready\n40 wait ready\n60 wait ready\n62 move 460 384\n"
                                  "64 press left\n66 release left\n70 wait ready\n72 move 462 385\n80 wait ready\n"
                                  "90 shot macro_world_storm\n"}}),
                  "2 macro.goto_world"),
            0)
      << s.stderr_text();
  s.expect_picture("macro_world", {kRailCost, kWorldBuiltIn});
  s.expect_picture("macro_world_details", {kRailCost, {212, 642, 1000, 36}});
  s.expect_picture("macro_world_tables", {kRailCost, {200, 74, 1020, 36}});                // and the batch line
  s.expect_picture("macro_world_storm", {kRailCost, kWorldBuiltIn, {489, 452, 380, 32}});  // and the batch id
}

TEST_F(MacroWindow, WorldPageLight) {
  Scenario s("macro_world_light");
  world_lake(s.dir / "data" / "data" / "macro");
  s.light();
  ASSERT_EQ(s.run(shot_script("macro_world_light"), "2 macro.goto_world"), 0) << s.stderr_text();
  s.expect_picture("macro_world_light", {kRailCost, kWorldBuiltIn});
}

// The Options page on a stored broker chain (the quote worker stands in with a board
// that holds it): the default SPY waits for its first chain, then XYZ typed into the
// entry and loaded shows the status card, tiles, charts in a row (side by side at this
// width) and expiries, then the page scrolled to the chain with a row's greeks card, and
// on to the self-check and the payoff with a point of its curve hovered. The spinner of
// the waiting card is masked.
// The options chain window's stored reply with the broker's in-the-money flags added.
const std::string kOptionsFixture = std::string(QX_SOURCE_TESTS) + "/data/macro_options_chain.json";
// The live market card's waiting mark on the Overview.
const qx::gui::MaskRect kWaitingMark{206, 227, 32, 32};

std::string options_load_script(const std::string& name) {
  return "0 wait ready\n10 wait ready\n30 wait ready\n34 move 481 217\n36 press left\n38 release left\n40 text xyz\n"
         "44 move 602 217\n46 press left\n48 release left\n52 wait ready\n60 wait ready\n66 move 1234 770\n"
         "70 shot " +
         name + "\n72 move 684 506\n74 wheel 0 -9\n80 wait ready\n86 move 484 416\n88 wait ready\n90 shot " + name +
         "_chain\n92 move 684 506\n94 wheel 0 -40\n100 wait ready\n106 move 684 650\n108 wait ready\n110 shot " + name +
         "_payoff\n120 close\n";
}

// The page's pictures: the chain's fetch line (its clock and age) masked in the first.
void expect_options_pictures(const Scenario& s, const std::string& name, const qx::gui::MaskRect& fetch_line) {
  s.expect_picture(name, {kRailCost, fetch_line});
  s.expect_picture(name + "_chain", {kRailCost});
  s.expect_picture(name + "_payoff", {kRailCost});
}

TEST_F(MacroWindow, OptionsPageOnAStoredChain) {
  for (const bool light : {false, true}) {
    const std::string name = std::string("macro_options") + (light ? "_light" : "");
    Scenario s(name);
    s.more_env = {{"QX_TEST_MACRO_CHAIN", kOptionsFixture}};
    if (light) s.light();
    // Dark, the page is seen first as it waits for its first chain.
    const std::vector<View> views = light ? std::vector<View>{{"", options_load_script(name)}}
                                          : std::vector<View>{{"", shot_script("macro_options_waiting")},
                                                              {"macro.goto_options", options_load_script(name)}};
    ASSERT_EQ(s.run(views_in_turn(views), "2 macro.goto_options"), 0) << s.stderr_text();
    if (!light) s.expect_picture("macro_options_waiting", {kRailCost, kSpinner});
    expect_options_pictures(s, name, {294, 261, 380, 20});
  }
}

// At a narrower window the three charts stand one below the other.
TEST_F(MacroWindow, OptionsPageNarrow) {
  Scenario s("macro_options_narrow");
  s.more_env = {{"QX_TEST_MACRO_CHAIN", kOptionsFixture}};
  s.size = "1130x800";
  ASSERT_EQ(s.run(options_load_script("macro_options_narrow"), "2 macro.goto_options"), 0) << s.stderr_text();
  expect_options_pictures(s, "macro_options_narrow", {294, 261, 380, 20});
}

// A broker chain reply of XYZ with 14 expiries of 61 strikes each (70 to 130), written
// into the scenario's folder: more expiries than the expiry table's area holds and, with
// every strike shown, more strikes than the chain's. It moves like a market: each
// expiry's smile leans to the puts, more steeply for the near expiries, over a term
// structure that rises with time; marks and greeks are the Black-Scholes ones of that
// volatility (puts' deltas negative); volume and open interest lean to out-of-the-money
// strikes and differ by side and by expiry.
std::string long_chain_fixture(const Scenario& s) {
  const std::pair<const char*, int> expiries[] = {
      {"2026-01-09", 4},  {"2026-01-16", 11}, {"2026-01-23", 18},  {"2026-01-30", 25}, {"2026-02-06", 32},
      {"2026-02-13", 39}, {"2026-02-20", 46}, {"2026-02-27", 53},  {"2026-03-06", 60}, {"2026-03-13", 67},
      {"2026-03-20", 74}, {"2026-03-27", 81}, {"2026-04-17", 102}, {"2026-06-18", 164}};
  const double spot = 99.52, rate = 0.0425, yield = 0.011;
  const auto cdf = [](double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); };
  const auto pdf = [](double x) { return std::exp(-0.5 * x * x) / std::sqrt(2.0 * 3.14159265358979); };
  auto side = [&](bool call) {
    std::string out = call ? "\"callExpDateMap\": {" : "\"putExpDateMap\": {";
    for (size_t e = 0; e < std::size(expiries); ++e) {
      const auto& [date, days] = expiries[e];
      out += (e ? ",\n" : "\n") + std::string("\"") + date + ":" + std::to_string(days) + "\": {";
      const double t = days / 365.0, near = std::exp(-days / 40.0);
      for (int k = 70; k <= 130; ++k) {
        const double m = std::log(k / spot);
        // Volatility in percent: the term level, the put lean and the wings' curve.
        const double vol = 19.0 + 9.0 * std::sqrt(t) - (28.0 + 40.0 * near) * m + (60.0 + 90.0 * near) * m * m;
        const double sig = vol / 100.0, st = sig * std::sqrt(t);
        const double d1 = (-m + (rate - yield + sig * sig / 2) * t) / st, d2 = d1 - st;
        const double dq = std::exp(-yield * t), dr = std::exp(-rate * t);
        const double mark = call ? spot * dq * cdf(d1) - k * dr * cdf(d2) : k * dr * cdf(-d2) - spot * dq * cdf(-d1);
        const double delta = call ? dq * cdf(d1) : -dq * cdf(-d1);
        const double gamma = dq * pdf(d1) / (spot * st), vega = spot * dq * pdf(d1) * std::sqrt(t) / 100.0;
        const double theta = (-spot * dq * pdf(d1) * sig / (2 * std::sqrt(t)) +
                              (call ? yield * spot * dq * cdf(d1) - rate * k * dr * cdf(d2)
                                    : rate * k * dr * cdf(-d2) - yield * spot * dq * cdf(-d1))) /
                             365.0;
        const double rho = (call ? k * t * dr * cdf(d2) : -k * t * dr * cdf(-d2)) / 100.0;
        // Trading and interest: most at the money and on the side's out-of-the-money strikes;
        // the puts trade most on the near expiries and are held more on all but the far ones.
        const double otm = call ? std::max(0.0, m) : std::max(0.0, -m);
        const double lean = call ? 0.8 + 0.5 * (1 - near) : 1.0 + 0.9 * near;
        const double held = call ? 0.7 + 0.6 * (1 - std::exp(-days / 60.0)) : 1.25;
        const double shape = std::exp(-40.0 * m * m) * (1.0 + 6.0 * otm);
        const int volume = int(std::lround(40 + 2600 * lean * shape * (0.3 + near) + (k * 37 + days * 13) % 90));
        const int interest = int(
            std::lround(300 + 9000 * held * shape * (0.6 + 0.4 * std::exp(-days / 90.0)) + (k * 53 + days * 11) % 400));
        const double spread = std::max(0.02, 0.03 * mark);
        char yymmdd[7] = {date[2], date[3], date[5], date[6], date[8], date[9], 0};
        char contract[512];
        std::snprintf(contract, sizeof contract,
                      "\"%d.0\": [{\"symbol\": \"XYZ   %s%c%05d000\", \"daysToExpiration\": %d, \"multiplier\": 100, "
                      "\"bid\": %.2f, \"ask\": %.2f, \"last\": %.2f, \"mark\": %.2f, \"totalVolume\": %d, "
                      "\"openInterest\": %d, \"volatility\": %.3f, \"delta\": %.4f, \"gamma\": %.4f, "
                      "\"theta\": %.4f, \"vega\": %.4f, \"rho\": %.4f, \"inTheMoney\": %s}]",
                      k, yymmdd, call ? 'C' : 'P', k, days, std::max(0.0, mark - spread / 2), mark + spread / 2, mark,
                      mark, volume, interest, vol, delta, gamma, theta, vega, rho,
                      (call ? k < spot : k > spot) ? "true" : "false");
        out += (k > 70 ? ", " : "") + std::string(contract);
      }
      out += "}";
    }
    return out + "}";
  };
  const fs::path path = s.dir / "long_chain.json";
  std::ofstream(path) << "{\"symbol\": \"XYZ\", \"status\": \"SUCCESS\", \"underlyingPrice\": 99.52, "
                         "\"interestRate\": 4.25, \"dividendYield\": 1.1,\n"
                      << side(true) << ",\n"
                      << side(false) << "}\n";
  return path.string();
}

// XYZ typed into the entry and loaded, then the page down to the expiry table and the wheel
// over the table.
const std::string kLongChainToTheExpiries =
    "0 wait ready\n10 wait ready\n30 wait ready\n34 move 481 217\n36 press left\n38 release left\n40 text xyz\n"
    "44 move 602 217\n46 press left\n48 release left\n52 wait ready\n60 wait ready\n"
    "62 move 684 294\n64 wheel 0 -3\n66 wait ready\n68 move 684 574\n70 wheel 0 -2\n72 wait ready\n";

// A long chain loaded: the wheel over the expiry table scrolls the table inside its
// 250-point area and leaves the page where it was; with every strike shown (the strikes
// field dragged to its end) the wheel over the chain scrolls it inside its 470-point area.
TEST_F(MacroWindow, OptionsTablesScrollWithTheWheel) {
  Scenario s("macro_options_scrolled");
  s.more_env = {{"QX_TEST_MACRO_CHAIN", long_chain_fixture(s)}};
  const std::string script =
      kLongChainToTheExpiries +
      "74 move 1234 770\n76 wait ready\n78 shot macro_options_expiries_scrolled\n"
      // The page down to the chain, every strike shown, then the wheel over the chain.
      "80 move 684 394\n82 wheel 0 -5\n84 wait ready\n86 move 382 420\n88 press left\n90 move 434 420\n"
      "92 move 584 420\n94 release left\n96 wait ready\n98 move 584 614\n100 wheel 0 -3\n102 wait ready\n"
      "104 move 1234 770\n106 wait ready\n108 shot macro_options_chain_scrolled\n110 close\n";
  ASSERT_EQ(s.run(script, "2 macro.goto_options"), 0) << s.stderr_text();
  s.expect_picture("macro_options_expiries_scrolled", {kRailCost});
  s.expect_picture("macro_options_chain_scrolled", {kRailCost});
}

// The expiry table's row markers are controls Tab reaches: on the long chain, a click on
// the 2026-02-06 marker picks that row; Tab from the page's first control on frames the
// markers in turn, and Enter on the 2026-02-13 one picks it, the smile above following.
TEST_F(MacroWindow, TabReachesTheExpiryMarkersAndEnterPicksTheRow) {
  Scenario s("macro_options_expiry_keys");
  s.more_env = {{"QX_TEST_MACRO_CHAIN", long_chain_fixture(s)}};
  const std::string script =
      kLongChainToTheExpiries +
      "74 move 224 512\n76 press left\n78 release left\n80 wait ready\n82 move 1234 770\n"
      // Tab from the page's first control on: the eighth frames the marker under the picked
      // one. On the way Tab reaches the two rows the wheel scrolled out above the area's view,
      // and the area scrolls back to show them.
      "84 key Tab\n85 key Tab\n86 key Tab\n88 key Tab\n90 key Tab\n92 key Tab\n94 key Tab\n96 key Tab\n"
      "97 wait ready\n98 wait ready\n"
      "100 shot macro_options_expiry_focused\n102 key Enter\n104 wait ready\n106 wait ready\n108 wait ready\n"
      "110 shot macro_options_expiry_picked\n120 close\n";
  ASSERT_EQ(s.run(script, "2 macro.goto_options"), 0) << s.stderr_text();
  // The chain's fetch line (its age) masked.
  const qx::gui::MaskRect fetch_line{294, 174, 390, 20};
  s.expect_picture("macro_options_expiry_focused", {kRailCost, fetch_line});
  s.expect_picture("macro_options_expiry_picked", {kRailCost, fetch_line});
}

// The quote board fixture read on Martin Luther King Jr. Day 2026 at 11:00 ET (stock
// markets closed, futures open), so the boards show LIVE, QUIET, STALE, CLOSED and NO
// DATA rows at once.
const std::pair<std::string, std::string> kHolidayClock{"QX_TEST_CLOCK", "1768838400000000000"};
std::pair<std::string, std::string> board_fixture() {
  return {"QX_TEST_MACRO_BOARD", std::string(QX_SOURCE_TESTS) + "/../../macro/ui/tests/board_fixture.txt"};
}

// A link the page paints is one of the controls Tab reaches: on an empty folder's
// Overview, a click on the bare page, one Tab frames the "About this section" header and a
// second "Open REGIME >" (before the World card's button), and Enter follows it to the
// Regime page.
TEST_F(MacroWindow, TabReachesThePaintedLinksAndEnterFollowsThem) {
  Scenario s("macro_tab_link");
  ASSERT_EQ(s.run("0 wait ready\n10 wait ready\n40 wait ready\n50 move 700 702\n52 press left\n54 release left\n"
                  "56 wait ready\n57 key Tab\n58 wait ready\n59 wait ready\n60 shot macro_tab_about\n61 key Tab\n62 "
                  "wait ready\n"
                  "63 wait ready\n64 shot macro_tab_link\n66 key Enter\n"
                  "68 wait ready\n70 wait ready\n72 wait ready\n74 shot macro_tab_link_followed\n80 close\n",
                  "2 macro.goto_overview"),
            0)
      << s.stderr_text();
  s.expect_picture("macro_tab_about", {kRailCost});
  s.expect_picture("macro_tab_link", {kRailCost});
  s.expect_picture("macro_tab_link_followed", {kRailCost});
}

// The section list's rows are controls Tab reaches: on an empty folder's Overview, a click
// on the bare foot of the list, Tab frames OVERVIEW and a second Tab SECTORS, and Enter
// opens the Sectors section as a click on the row does.
TEST_F(MacroWindow, TabReachesTheSectionRowsAndEnterOpensOne) {
  Scenario s("macro_rail_keys");
  ASSERT_EQ(s.run("0 wait ready\n10 wait ready\n40 wait ready\n50 move 100 760\n52 press left\n54 release left\n"
                  "56 wait ready\n57 key Tab\n58 wait ready\n59 key Tab\n60 wait ready\n61 wait ready\n"
                  "62 shot macro_rail_focused\n64 key Enter\n66 wait ready\n68 wait ready\n70 wait ready\n"
                  "72 shot macro_rail_opened\n80 close\n",
                  "2 macro.goto_overview"),
            0)
      << s.stderr_text();
  s.expect_picture("macro_rail_focused", {kRailCost});
  s.expect_picture("macro_rail_opened", {kRailCost});
}

// While the live market card waits for its first quotes, its waiting mark turns: two
// pictures a few frames apart differ there and nowhere else.
TEST_F(MacroWindow, TheWaitingMarkTurns) {
  Scenario s("macro_overview_waiting");
  s.sample_lake();
  // A broker that has not signed in and sent no quote yet.
  std::ofstream(s.dir / "board.txt") << "# qx.macro-board/1\nsigned_in 0\ninterval 1000\n";
  s.more_env = {{"QX_TEST_MACRO_BOARD", (s.dir / "board.txt").string()}};
  ASSERT_EQ(s.run("0 wait ready\n5 move 1252 730\n10 wait ready\n40 wait ready\n60 wait ready\n"
                  "70 shot macro_overview_waiting\n73 shot macro_overview_waiting_later\n80 close\n",
                  "2 macro.goto_overview", {kHolidayClock}),
            0)
      << s.stderr_text();
  s.expect_picture("macro_overview_waiting", {kRailCost, kWaitingMark});
  const auto a = s.shot("macro_overview_waiting"), b = s.shot("macro_overview_waiting_later");
  ASSERT_TRUE(a && b);
  const auto same = qx::gui::image_compare(*a, *b, 24, {kRailCost, kWaitingMark});
  EXPECT_EQ(same.differing, 0u) << "only the mark moves";
  const auto all = qx::gui::image_compare(*a, *b, 24, {kRailCost});
  EXPECT_GT(all.differing, 10u) << "the mark turned";
}

// Overview on the sample lake and the fixture board: the live tiles and sector strip,
// the mood and world cards side by side (wide) or stacked (narrow), then the gauges,
// leaders and freshness further down; dark and light.
TEST_F(MacroWindow, OverviewOnTheSampleLake) {
  struct Case {
    std::vector<View> views;
    std::vector<std::string> names;
    std::string size, link;
    bool light;
  };
  // The wide window's two views in one run.
  const Case cases[] = {
      {{{"", parked_shot("macro_overview_wide")}, {"macro.goto_overview:560", parked_shot("macro_overview_lower")}},
       {"macro_overview_wide", "macro_overview_lower"},
       "1280x800",
       "macro.goto_overview",
       false},
      {{{"", parked_shot("macro_overview_narrow")}},
       {"macro_overview_narrow"},
       "1120x800",
       "macro.goto_overview",
       false},
      {{{"", parked_shot("macro_overview_light")}},
       {"macro_overview_light"},
       "1280x800",
       "macro.goto_overview:560",
       true}};
  for (const Case& c : cases) {
    Scenario s(c.names.front());
    s.sample_lake();
    if (c.light) s.light();
    ASSERT_EQ(s.run(views_in_turn(c.views), "2 " + c.link, {kHolidayClock, board_fixture()}, c.size), 0)
        << s.stderr_text();
    for (const std::string& name : c.names) s.expect_picture(name, {kRailCost});
  }
}

// Quotes on the fixture board: the futures group further down with its LIVE, QUIET and
// STALE rows, then the connection card and the sector group with XLE's top ten opened by
// a click (dark and light).
TEST_F(MacroWindow, QuotesOnTheFixtureBoard) {
  const std::string open_xle =
      "0 wait ready\n10 wait ready\n40 wait ready\n50 move 228 468\n52 press left\n54 release left\n"
      "56 move 1252 730\n60 wait ready\n70 shot ";
  for (const bool light : {false, true}) {
    const std::string name = light ? "macro_quotes_light" : "macro_quotes";
    Scenario s(name);
    s.sample_lake();
    if (light) s.light();
    const std::vector<View> views = light ? std::vector<View>{{"", open_xle + name + "\n"}}
                                          : std::vector<View>{{"", parked_shot("macro_quotes_states")},
                                                              {"macro.goto_quotes:300", open_xle + name + "\n"}};
    ASSERT_EQ(s.run(views_in_turn(views), light ? "2 macro.goto_quotes:300" : "2 macro.goto_quotes:1500",
                    {kHolidayClock, board_fixture()}, "1280x1000"),
              0)
        << s.stderr_text();
    if (!light) s.expect_picture("macro_quotes_states", {kRailCost});
    s.expect_picture(name, {kRailCost});
  }
}

// In a window too narrow for the board, each board scrolls sideways inside its card
// under a scroll bar instead of running past the card's edge. At the top of the page the
// live-market card: its connection line wrapped, the refused symbols under it, then the
// filter row, each the page's spacing apart.
TEST_F(MacroWindow, QuotesNarrowBoardsScrollSideways) {
  Scenario s("macro_quotes_narrow");
  s.sample_lake();
  // The sideways wheel over the board moves it, and back; then dragging the sector
  // board's bar to the right brings its last columns into the card.
  const std::string wheeled =
      "0 wait ready\n10 wait ready\n40 wait ready\n50 move 434 336\n52 wheel -40 0\n54 wait ready\n"
      "56 move 1252 730\n58 wait ready\n60 shot macro_quotes_narrow_wheeled\n62 move 434 336\n"
      "64 wheel 40 0\n66 wait ready\n68 move 1252 730\n70 wait ready\n72 shot macro_quotes_narrow\n";
  const std::string dragged =
      "0 wait ready\n10 wait ready\n40 wait ready\n50 move 434 462\n52 press left\n54 move 504 462\n"
      "56 move 684 462\n58 release left\n60 move 1252 730\n62 wait ready\n70 shot macro_quotes_narrow_scrolled\n";
  ASSERT_EQ(s.run(views_in_turn({{"", parked_shot("macro_quotes_narrow_opened")},
                                 {"macro.goto_quotes:300", wheeled},
                                 {"macro.goto_quotes:300", dragged},
                                 {"macro.goto_quotes:0", parked_shot("macro_quotes_narrow_card")}}),
                  "2 macro.goto_quotes:300", {kHolidayClock, board_fixture()}, "900x800"),
            0)
      << s.stderr_text();
  s.expect_picture("macro_quotes_narrow_opened", {kRailCost}, "macro_quotes_narrow");
  s.expect_picture("macro_quotes_narrow", {kRailCost});
  s.expect_picture("macro_quotes_narrow_scrolled", {kRailCost});
  s.expect_picture("macro_quotes_narrow_card", {kRailCost});
  const auto moved = s.shot("macro_quotes_narrow_wheeled"), back = s.shot("macro_quotes_narrow");
  ASSERT_TRUE(moved && back);
  EXPECT_GT(qx::gui::image_compare(*moved, *back, 24, {kRailCost}).differing, 2000u) << "the board moved sideways";
}

}  // namespace
