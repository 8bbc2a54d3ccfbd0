// The settings window in the real program under a virtual X server: every section,
// the theme grid, a search for "iceberg" and the question before real-account
// orders; and a panel's settings cards: a secondary click on a chart opens them, a
// switch shows its rows in the next frame and "Reset to default" puts them back, the
// look editor after "Midnight Pro", the resting-orders "More settings" fold on a dark
// and on a light theme, and the cards of the DOM and its columns, the DOM on the chart, the
// liquidation map, footprint, TPO and tape. Each picture is compared with its committed reference.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/tests/window_run.hpp"
#include "gui/png.hpp"
#include "gui/tests/xvfb_session.hpp"

extern char** environ;

// The window opens at (60, 60), 720 × 680: its section buttons sit at x 140, 46 apart
// from y 193; the search field at y 104. The script clicks them; a command opens the window.
#define SECTION_SHOT(f, y, name) \
#f "0 move 140 " #y "\n" #f "2 press left\n" #f "4 release left\n" #f "6 wait ready\n" #f "8 shot " name "\n"
#define SECTIONS_COMMANDS "2 settings.advanced"
#define SECTIONS_SCRIPT                                                                                              \
  "0 wait ready\n5 wait ready\n" SECTION_SHOT(1, 193, "settings_appearance") SECTION_SHOT(2, 239, "settings_charts") \
      SECTION_SHOT(3, 285, "settings_dom") SECTION_SHOT(4, 331, "settings_trading")                                  \
          SECTION_SHOT(5, 377, "settings_data") SECTION_SHOT(6, 423, "settings_performance")                         \
              SECTION_SHOT(7, 469, "settings_account") "90 close\n"
#define SEARCH_COMMANDS "2 settings.open"
#define SEARCH_SCRIPT                                                                                 \
  "0 wait ready\n10 wait ready\n12 move 400 104\n14 press left\n16 release left\n18 text iceberg\n"   \
  "24 wait ready\n28 shot settings_search_iceberg\n30 move 140 331\n32 press left\n34 release left\n" \
  "36 wait ready\n38 shot settings_trading_plain\n40 move " QUESTION_ROW                              \
  "\n42 press left\n44 release left\n"                                                                \
  "50 wait ready\n54 shot settings_question\n70 close\n"
#define QUESTION_ROW "400 310"

namespace {

namespace fs = std::filesystem;

class SettingsWindowRun : public testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb_.start("1600x1000x24"); }
  static void TearDownTestSuite() { xvfb_.stop(); }
  static qx::gui::test::XvfbSession xvfb_;
};
qx::gui::test::XvfbSession SettingsWindowRun::xvfb_;

// The program in `dir` on its script with the commands given, to its end; its exit code.
int run_program(const fs::path& dir, const std::string& commands) {
  qx::app::test::scenario_folder(dir);
  const std::vector<std::pair<std::string, std::string>> env = {
      {"ASAN_OPTIONS", "detect_leaks=0"},
      {"LP_NUM_THREADS", qx::app::test::renderer_threads()},
      {"DISPLAY", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ""},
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

// The picture against its committed reference (QX_UPDATE_REFERENCES=1 replaces it: look first).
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
  EXPECT_TRUE(r.same_size) << name;
  EXPECT_LE(r.differing, uint64_t(shot->width) * shot->height / 500) << name << ": max channel delta " << r.max_delta;
}

std::string read_text(const fs::path& p) {
  std::stringstream ss;
  ss << std::ifstream(p).rdbuf();
  return ss.str();
}

// Each section in turn (opened by its key prefix), then the Performance section by a click.
TEST_F(SettingsWindowRun, EverySectionWithAdvancedSettings) {
  const fs::path dir = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / "settings_sections";
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "script.txt") << SECTIONS_SCRIPT;
  ASSERT_EQ(run_program(dir, SECTIONS_COMMANDS), 0) << read_text(dir / "stderr.txt");
  for (const char* name : {"settings_appearance", "settings_charts", "settings_dom", "settings_trading",
                           "settings_data", "settings_performance", "settings_account"})
    expect_like_reference(dir, name);
}

// A search for "iceberg" puts the iceberg card first; the Trading section's question before
// real-account orders, opened by switching it off.
TEST_F(SettingsWindowRun, IcebergSearchAndTheRealAccountQuestion) {
  const fs::path dir = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / "settings_search";
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "script.txt") << SEARCH_SCRIPT;
  ASSERT_EQ(run_program(dir, SEARCH_COMMANDS), 0) << read_text(dir / "stderr.txt");
  for (const char* name : {"settings_search_iceberg", "settings_question"}) expect_like_reference(dir, name);
}

// A fresh folder for one scenario with its script (and settings.json when given).
fs::path scenario(const std::string& name, const std::string& script, const std::string& settings = "") {
  const fs::path dir = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / name;
  fs::remove_all(dir);
  fs::create_directories(dir / "data");
  std::ofstream(dir / "script.txt") << script;
  if (!settings.empty()) std::ofstream(dir / "data" / "settings.json") << settings;
  return dir;
}

// The popover opens where the chart was clicked, its Actions card first; the switch of "Trade bubbles" sits at
// (650, 612) and the card's "Reset to default" at (622, 521) once the bubbles are on.
TEST_F(SettingsWindowRun, ASecondaryClickOpensTheChartsCardsAndResetPutsThemBack) {
  const fs::path dir =
      scenario("cards_chart",
               "0 wait ready\n4 move 250 420\n6 press right\n7 release right\n14 wait ready\n"
               "16 shot cards_chart\n18 move 650 612\n20 press left\n21 release left\n26 wait ready\n"
               "28 shot cards_bubbles\n30 move 622 521\n32 press left\n33 release left\n38 wait ready\n"
               "40 shot cards_reset\n44 close\n");
  ASSERT_EQ(run_program(dir, ""), 0) << read_text(dir / "stderr.txt");
  // The layout as saved on exit: the bubbles were put back off by the reset.
  const fs::path check = dir / "check.py";
  std::ofstream(check) << "import json, sys\n"
                          "l = json.load(open(sys.argv[1]))\n"
                          "def panels(n):\n"
                          "  if isinstance(n, dict):\n"
                          "    if n.get('kind') == 'chart' and 'settings' in n: yield n\n"
                          "    for v in n.values(): yield from panels(v)\n"
                          "  elif isinstance(n, list):\n"
                          "    for v in n: yield from panels(v)\n"
                          "print([p['settings'].get('show_prints') for p in panels(l)][:1])\n";
  const fs::path out = dir / "check.txt";
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + check.string() + "' '" + (dir / "data" / "layout.json").string() +
                         "' > '" + out.string() + "'")
                            .c_str()),
            0);
  EXPECT_EQ(read_text(out), "[False]\n");
  for (const char* name : {"cards_chart", "cards_bubbles", "cards_reset"}) expect_like_reference(dir, name);
}

// The look editor (opened by its probe on the first chart) after a click on "Midnight Pro":
// the chart's up candle body is #26C6A0, as its colour row's swatch shows from the next frame.
TEST_F(SettingsWindowRun, TheLookEditorAfterMidnightPro) {
  const fs::path dir = scenario("cards_look",
                                "0 wait ready\n20 wait ready\n22 move 186 372\n24 press left\n"
                                "25 release left\n27 move 900 700\n30 wait ready\n32 shot look_midnight\n"
                                "36 close\n");
  ASSERT_EQ(run_program(dir, "2 check.popover:appearance"), 0) << read_text(dir / "stderr.txt");
  EXPECT_NE(read_text(dir / "data" / "layout.json").find("\"up_body\": \"#26C6A0\""), std::string::npos);
  std::string error;
  auto shot = qx::gui::png_read((dir / "shots" / "look_midnight.png").string(), error);
  ASSERT_TRUE(shot) << error;
  // The middle of the "Up candle body" swatch.
  const size_t at = (size_t(647) * size_t(shot->width) + 406) * 4;
  ASSERT_LT(at + 2, shot->rgba.size());
  EXPECT_NEAR(shot->rgba[at], 0x26, 6);
  EXPECT_NEAR(shot->rgba[at + 1], 0xC6, 6);
  EXPECT_NEAR(shot->rgba[at + 2], 0xA0, 6);
  expect_like_reference(dir, "look_midnight");
}

// The resting-orders cards of a heat map chart scrolled to their "More settings" fold and
// opened, on the dark starter theme and on "daylight".
TEST_F(SettingsWindowRun, TheHeatFoldOnADarkAndALightTheme) {
  struct Case {
    const char *name, *settings, *fold_y;
  } cases[] = {
      {"heat_fold_midnight", "", "661"},
      {"heat_fold_daylight", R"({"version": 1, "look": 2, "values": {"appearance.theme": "daylight"}})", "622"}};
  for (const Case& c : cases) {
    const fs::path dir = scenario(c.name,
                                  "0 wait ready\n20 wait ready\n22 move 200 500\n24 wheel 0 -5\n26 wheel 0 -5\n"
                                  "30 wait ready\n32 move 95 " +
                                      std::string(c.fold_y) +
                                      "\n34 press left\n35 release left\n37 move 900 700\n40 wait ready\n42 shot " +
                                      c.name + "\n46 close\n",
                                  c.settings);
    ASSERT_EQ(run_program(dir, "2 check.popover:heatmap"), 0) << read_text(dir / "stderr.txt");
    expect_like_reference(dir, c.name);
  }
}

// The cards of each part a trader opens, by the popover's probe on the first panel of its kind:
// the DOM on its "Bought" column, the DOM on the chart, the liquidation map, a footprint and a
// TPO chart, the tape, a pane under the chart and the acceptance pane.
TEST_F(SettingsWindowRun, TheCardsOfEachPart) {
  struct Case {
    const char *name, *target;
  } cases[] = {{"cards_dom_bought", "dom_col:5"},
               {"cards_book", "book"},
               {"cards_liq", "liq"},
               {"cards_footprint", "footprint"},
               {"cards_tpo", "tpo"},
               {"cards_tape", "tape"},
               {"cards_pane", "pane"},
               {"cards_acceptance", "acceptance"}};
  for (const Case& c : cases) {
    // The pointer waits on the empty top bar, off every card and every panel's hover tooltip.
    const fs::path dir = scenario(c.name, "0 wait ready\n20 wait ready\n22 move 920 16\n30 wait ready\n32 shot " +
                                              std::string(c.name) + "\n36 close\n");
    ASSERT_EQ(run_program(dir, "2 check.popover:" + std::string(c.target)), 0) << read_text(dir / "stderr.txt");
    expect_like_reference(dir, c.name);
  }
}

// The chart header's "Bar length" list with bars of trades and of volume under the presets,
// and its menu's "DOM on chart" entry with the cards of the DOM drawn on the chart.
TEST_F(SettingsWindowRun, TheChartHeadersBarLengthAndDomOnChartEntries) {
  struct Case {
    const char *name, *script;
    std::vector<const char*> shots;
  } cases[] = {
      {"header_bar_length",
       "0 wait ready\n20 wait ready\n22 move 345 101\n24 press left\n25 release left\n"
       "30 wait ready\n32 shot header_bar_length\n36 close\n",
       {"header_bar_length"}},
      // The menu's Icebergs entry, then DOM on chart switched on and its "DOM settings".
      {"header_menu",
       "0 wait ready\n20 wait ready\n22 move 533 101\n24 press left\n25 release left\n"
       "30 wait ready\n32 move 554 297\n40 wait ready\n42 shot header_icebergs\n"
       "44 move 554 339\n52 wait ready\n54 shot header_dom_on_chart\n56 move 814 339\n"
       "58 press left\n59 release left\n64 wait ready\n66 move 814 360\n74 wait ready\n"
       "76 shot header_dom_settings\n80 close\n",
       {"header_icebergs", "header_dom_on_chart", "header_dom_settings"}},
  };
  for (const Case& c : cases) {
    const fs::path dir = scenario(c.name, c.script);
    ASSERT_EQ(run_program(dir, ""), 0) << read_text(dir / "stderr.txt");
    for (const char* shot : c.shots) expect_like_reference(dir, shot);
  }
}

}  // namespace

// The keyboard reaches the window's controls: from the search field Tab moves the focus onto the
// advanced switch (its ring shown) and Space flips it as a click does; Tab goes on into the
// section list, Tab again to "Charts" and Space opens that section; Escape takes the frame
// away. A click on the switch then flips it once: Space after it does not flip it again.
TEST_F(SettingsWindowRun, TabFocusesTheControlsAndSpacePressesThem) {
  const fs::path dir = scenario("settings_keyboard_focus",
                                "0 wait ready\n10 wait ready\n12 move 400 104\n14 press left\n16 release left\n"
                                "20 wait ready\n22 key Tab\n26 wait ready\n28 shot keyboard_focus_tab\n"
                                "30 key Space\n34 wait ready\n36 shot keyboard_focus_space\n"
                                "38 key Tab\n42 wait ready\n44 key Tab\n48 wait ready\n50 key Space\n"
                                "54 wait ready\n56 shot keyboard_focus_section\n58 key Escape\n"
                                "62 move 91 143\n64 press left\n66 release left\n68 wait ready\n70 key Space\n"
                                "74 wait ready\n76 shot keyboard_focus_click_then_space\n90 close\n");
  ASSERT_EQ(run_program(dir, SEARCH_COMMANDS), 0) << read_text(dir / "stderr.txt");
  for (const char* name : {"keyboard_focus_tab", "keyboard_focus_space", "keyboard_focus_section",
                           "keyboard_focus_click_then_space"})
    expect_like_reference(dir, name);
}
