// The Macro tab in the real program on practice data: the sample lake written into the
// data folder, the tab opened on its pages (dark and light), an empty folder's Data
// page, and the page the next run opens on after Alt+0. Pictures are compared with the
// committed ones with the timing figures masked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/tests/window_run.hpp"
#include "gui/png.hpp"
#include "gui/tests/xvfb_session.hpp"
#include "macro/lake/sample.hpp"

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

struct Scenario {
  fs::path dir;
  explicit Scenario(const std::string& name) : dir(fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / name) {
    fs::remove_all(dir);
    fs::create_directories(dir / "data");
  }
  void sample_lake() const {
    auto w = qx::macro::macro_sample_lake_write((dir / "data" / "data" / "macro").string(), 11);
    ASSERT_TRUE(w) << w.error();
  }
  // The archived calendar pages of the events tests in the lake's raw folder.
  void calendar_pages() const {
    const fs::path to = dir / "data" / "data" / "macro" / "raw" / "calendar";
    fs::create_directories(to);
    for (const char* f : {"fomc_calendars.html", "eia_wpsr_schedule.html"})
      fs::copy_file(fs::path(QX_SOURCE_TESTS) / "../../macro/events/tests/data/raw/calendar" / f, to / f,
                    fs::copy_options::overwrite_existing);
  }
  // Further environment of the run (a fixture's path) and the window's size.
  std::vector<std::pair<std::string, std::string>> env;
  std::string size = "1280x800";
  void light() const {
    std::ofstream(dir / "data" / "settings.json")
        << R"({"version": 1, "values": {"appearance.theme": "custom", "appearance.colors": "light"}})";
  }
  // Runs the program on `script` to its end; its exit code.
  int run(const std::string& script, const std::string& commands) const {
    qx::app::window_tests::scenario_folder(dir);
    std::ofstream(dir / "script.txt") << script;
    const std::pair<std::string, std::string> hooks[] = {{"ASAN_OPTIONS", "detect_leaks=0"},
                                                         {"LP_NUM_THREADS", qx::app::window_tests::renderer_threads()},
                                                         {"DISPLAY", std::getenv("DISPLAY")},
                                                         {"QX_TEST_SHOTS", (dir / "shots").string()},
                                                         {"QX_TEST_CLOCK", "1767571200000000000"},
                                                         {"QX_TEST_PRACTICE_STEPS", "2000"},
                                                         {"QX_TEST_SCRIPT", (dir / "script.txt").string()},
                                                         {"QX_TEST_COMMANDS", commands}};
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      const std::string_view entry(*e);
      const std::string_view name = entry.substr(0, entry.find('='));
      bool replaced = false;
      for (const auto& kv : hooks) replaced = replaced || kv.first == name;
      for (const auto& kv : env) replaced = replaced || kv.first == name;
      if (!replaced) env_text.emplace_back(entry);
    }
    for (const auto& [k, v] : hooks) env_text.push_back(k + "=" + v);
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv = {QX_LAUNCHER, "--data-dir", (dir / "data").string(), "--practice", "--fund-off",
                                     "--size",    size};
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
  std::string stderr_text() const {
    std::stringstream err;
    err << std::ifstream(dir / "stderr.txt").rdbuf();
    return err.str();
  }
  // The picture `name` against the committed one (QX_UPDATE_REFERENCES=1 replaces it:
  // look at it before committing), with the timing figures masked.
  void expect_picture(const std::string& name, const std::vector<qx::gui::MaskRect>& masks) const {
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
};

// The rail's draw-cost line; the Data page's frame timer card.
const qx::gui::MaskRect kRailCost{0, 640, 210, 40};
const qx::gui::MaskRect kFrameTimer{216, 230, 1020, 50};
// The reports' "Built in {} ms." line.
const qx::gui::MaskRect kBuiltIn{216, 150, 300, 80};

// The Regime page's compute time and the calendar's build time.
const qx::gui::MaskRect kRegimeComputed{216, 166, 1020, 20};
const qx::gui::MaskRect kCalendarBuilt{216, 210, 1020, 20};

std::string shot_script(const std::string& name) {
  return "0 wait ready\n10 wait ready\n40 wait ready\n60 wait ready\n70 shot " + name + "\n80 close\n";
}

TEST_F(MacroWindow, DataPageOnTheSampleLake) {
  Scenario s("macro_data");
  s.sample_lake();
  ASSERT_EQ(s.run(shot_script("macro_data"), "2 macro.goto_data"), 0) << s.stderr_text();
  s.expect_picture("macro_data", {kRailCost, kFrameTimer});
}

TEST_F(MacroWindow, DataPageOnTheSampleLakeLight) {
  Scenario s("macro_data_light");
  s.sample_lake();
  s.light();
  ASSERT_EQ(s.run(shot_script("macro_data_light"), "2 macro.goto_data"), 0) << s.stderr_text();
  s.expect_picture("macro_data_light", {kRailCost, kFrameTimer});
}

TEST_F(MacroWindow, LabPageLight) {
  Scenario s("macro_lab_light");
  s.sample_lake();
  s.light();
  ASSERT_EQ(s.run(shot_script("macro_lab_light"), "2 macro.goto_lab"), 0) << s.stderr_text();
  s.expect_picture("macro_lab_light", {kRailCost});
}

// The glossary's terms, each with its plain explanation.
TEST_F(MacroWindow, GlossaryPage) {
  Scenario s("macro_glossary");
  s.sample_lake();
  ASSERT_EQ(s.run(shot_script("macro_glossary"), "2 macro.goto_glossary"), 0) << s.stderr_text();
  s.expect_picture("macro_glossary", {kRailCost});
}

TEST_F(MacroWindow, LabPageListsTheCatalogue) {
  Scenario s("macro_lab");
  s.sample_lake();
  ASSERT_EQ(s.run(shot_script("macro_lab"), "2 macro.goto_lab"), 0) << s.stderr_text();
  s.expect_picture("macro_lab", {kRailCost});
}

// The analysis worker's two reports on the sample lake (too short for a fitted model:
// the verdict block says no suite could run and nothing is sized), dark and light.
TEST_F(MacroWindow, PoolsAndSignalsReports) {
  for (const std::string page : {"pools", "signals"})
    for (const bool light : {false, true}) {
      const std::string name = "macro_" + page + (light ? "_light" : "");
      Scenario s(name);
      s.sample_lake();
      if (light) s.light();
      ASSERT_EQ(s.run(shot_script(name), "2 macro.goto_" + page), 0) << s.stderr_text();
      s.expect_picture(name, {kRailCost, kBuiltIn});
    }
}

// Run explorer with the default pair, then a click on the month slider's track replays
// the 15th of that month (March 2024, inside the sample lake): the Lab's reports.
TEST_F(MacroWindow, LabReports) {
  Scenario s("macro_lab_report");
  s.sample_lake();
  ASSERT_EQ(s.run("0 wait ready\n10 wait ready\n40 wait ready\n50 move 909 280\n52 press left\n54 release left\n"
                  "60 wait ready\n70 move 544 313\n72 press left\n74 release left\n80 wait ready\n90 wait ready\n"
                  "100 shot macro_lab_report\n110 close\n",
                  "2 macro.goto_lab"),
            0)
      << s.stderr_text();
  s.expect_picture("macro_lab_report", {kRailCost, {216, 585, 300, 24}});  // and the replay's "Built in"
}

// Sectors opened on XLE by a link: the table with XLE outlined and a row's tooltip,
// then the page scrolled to XLE's detail card, then to the rotation chart.
TEST_F(MacroWindow, SectorsWithXleOpen) {
  Scenario s("macro_sectors_xle");
  s.sample_lake();
  ASSERT_EQ(s.run("0 wait ready\n10 wait ready\n40 wait ready\n60 wait ready\n62 move 560 330\n64 wait ready\n"
                  "70 shot macro_sectors_xle\n80 close\n",
                  "2 macro.goto_sectors:xle"),
            0)
      << s.stderr_text();
  s.expect_picture("macro_sectors_xle", {kRailCost});
  Scenario detail("macro_sectors_xle_detail");
  detail.sample_lake();
  ASSERT_EQ(detail.run(shot_script("macro_sectors_xle_detail"), "2 macro.goto_sectors:xle@560"), 0)
      << detail.stderr_text();
  detail.expect_picture("macro_sectors_xle_detail", {kRailCost});
  Scenario rotation("macro_sectors_rotation");
  rotation.sample_lake();
  ASSERT_EQ(rotation.run(shot_script("macro_sectors_rotation"), "2 macro.goto_sectors:xle@1200"), 0)
      << rotation.stderr_text();
  rotation.expect_picture("macro_sectors_rotation", {kRailCost});
}

TEST_F(MacroWindow, SectorsWithXleOpenLight) {
  Scenario s("macro_sectors_xle_light");
  s.sample_lake();
  s.light();
  ASSERT_EQ(s.run(shot_script("macro_sectors_xle_light"), "2 macro.goto_sectors:xle@560"), 0) << s.stderr_text();
  s.expect_picture("macro_sectors_xle_light", {kRailCost});
}

// Without a lake the page names the import to run, and no number stands in.
TEST_F(MacroWindow, SectorsOnAnEmptyFolder) {
  Scenario s("macro_empty_sectors");
  ASSERT_EQ(s.run(shot_script("macro_empty_sectors"), "2 macro.goto_sectors"), 0) << s.stderr_text();
  s.expect_picture("macro_empty_sectors", {kRailCost});
}

TEST_F(MacroWindow, AnEmptyFolderSaysWhatIsMissing) {
  Scenario s("macro_empty_data");
  ASSERT_EQ(s.run(shot_script("macro_empty_data"), "2 macro.goto_data"), 0) << s.stderr_text();
  // The missing lake's line names the scenario folder, which differs per checkout;
  // so do the loaded lake's line (with the recorded-as-of instant) and the load time.
  s.expect_picture("macro_empty_data", {kRailCost, kFrameTimer, {216, 595, 1020, 16}, {216, 650, 1020, 35}});
  // Pools says why the panel cannot be built, never a number.
  Scenario pools("macro_empty_pools");
  ASSERT_EQ(pools.run(shot_script("macro_empty_pools"), "2 macro.goto_pools"), 0) << pools.stderr_text();
  pools.expect_picture("macro_empty_pools", {kRailCost});
}

// Regime on the sample lake: the economy card beside the method cards, then the rank
// table further down under the HMM labelling; dark and light. The compute time is masked.
TEST_F(MacroWindow, RegimePage) {
  for (const bool light : {false, true}) {
    const std::string name = std::string("macro_regime") + (light ? "_light" : "");
    Scenario s(name);
    s.sample_lake();
    if (light) s.light();
    ASSERT_EQ(s.run(shot_script(name), "2 macro.goto_regime"), 0) << s.stderr_text();
    s.expect_picture(name, {kRailCost, kRegimeComputed});
  }
  Scenario ranks("macro_regime_ranks");
  ranks.sample_lake();
  // The HMM labelling: its states' ranks and the caption that says they are fitted in-sample.
  ASSERT_EQ(ranks.run("0 wait ready\n10 wait ready\n40 wait ready\n60 wait ready\n62 move 288 357\n64 press left\n"
                      "66 release left\n68 wait ready\n70 shot macro_regime_ranks\n80 close\n",
                      "2 macro.goto_regime:720"),
            0)
      << ranks.stderr_text();
  ranks.expect_picture("macro_regime_ranks", {kRailCost});
  // The labelling is kept with the window state for the next run.
  std::stringstream ini;
  ini << std::ifstream(ranks.dir / "data" / "ui_state.ini").rdbuf();
  EXPECT_NE(ini.str().find("macro.rank_method=1"), std::string::npos) << ini.str();
}

// In a narrower window (the page under 880 points) the economy card stands over the
// method cards.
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
    s.sample_lake();
    s.calendar_pages();
    s.env = {{"QX_TEST_NEWS_FILE", std::string(QX_SOURCE_TESTS) + "/data/macro_news.xml"}};
    if (light) s.light();
    ASSERT_EQ(s.run(shot_script(name), "2 macro.goto_calendar"), 0) << s.stderr_text();
    s.expect_picture(name, {kRailCost, kCalendarBuilt});
  }
  // Further down: the headlines, the "file:" and "javascript:" ones as plain text.
  Scenario news("macro_calendar_news");
  news.sample_lake();
  news.calendar_pages();
  news.env = {{"QX_TEST_NEWS_FILE", std::string(QX_SOURCE_TESTS) + "/data/macro_news.xml"}};
  ASSERT_EQ(news.run(shot_script("macro_calendar_news"), "2 macro.goto_calendar:520"), 0) << news.stderr_text();
  news.expect_picture("macro_calendar_news", {kRailCost, {216, 62, 1020, 20}});
  // A click on the US CPI title opens its study: the reactions of the funds on past
  // release days, one row each.
  Scenario cpi("macro_calendar_cpi");
  cpi.sample_lake();
  cpi.calendar_pages();
  cpi.env = news.env;
  ASSERT_EQ(cpi.run("0 wait ready\n10 wait ready\n40 wait ready\n60 wait ready\n62 move 300 365\n64 press left\n"
                    "66 release left\n68 wait ready\n70 shot macro_calendar_cpi\n80 close\n",
                    "2 macro.goto_calendar:520"),
            0)
      << cpi.stderr_text();
  cpi.expect_picture("macro_calendar_cpi", {kRailCost, {216, 62, 1020, 20}});
}

// Without a lake: Regime names the missing vintages, Calendar its missing pages.
TEST_F(MacroWindow, RegimeAndCalendarOnAnEmptyFolder) {
  Scenario s("macro_empty_regime");
  ASSERT_EQ(s.run(shot_script("macro_empty_regime"), "2 macro.goto_regime"), 0) << s.stderr_text();
  s.expect_picture("macro_empty_regime", {kRailCost});
  Scenario cal("macro_empty_calendar");
  ASSERT_EQ(cal.run(shot_script("macro_empty_calendar"), "2 macro.goto_calendar"), 0) << cal.stderr_text();
  // The missing pages' notes name the scenario folder, which differs per checkout.
  cal.expect_picture("macro_empty_calendar", {kRailCost, kCalendarBuilt, {216, 230, 1020, 80}});
}

// Ctrl+Shift+M opens the tab on Overview with its intro; Alt+0 goes to Pools, and the
// next run opens there (the page is kept with the window state).
TEST_F(MacroWindow, AltZeroIsRememberedForTheNextRun) {
  Scenario s("macro_pools_next_run");
  ASSERT_EQ(s.run("0 wait ready\n10 wait ready\n20 key ctrl+shift+m\n40 wait ready\n50 shot macro_overview\n"
                  "60 key alt+0\n80 wait ready\n90 close\n",
                  ""),
            0)
      << s.stderr_text();
  s.expect_picture("macro_overview", {kRailCost});
  ASSERT_EQ(s.run(shot_script("macro_pools_next_run"), "2 macro.open"), 0) << s.stderr_text();
  s.expect_picture("macro_pools_next_run", {kRailCost});
}

}  // namespace
