// The tester's speed scale (its 21 steps, faster and slower, speed texts, what a run
// is sent) and strategy files copied into the Strategies folder under free names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/scripts/tests/python_reference.hpp"
#include "app/tester/tester_import.hpp"
#include "app/tester/tester_panel_text.hpp"
#include "app/tester/tester_runner.hpp"
#include "app/tester/tester_speed.hpp"

namespace qx::app {
namespace {
namespace fs = std::filesystem;

TesterSpeed x(double m) {
  return {true, m};
}
TesterSpeed prints(double p) {
  return {true, -p};
}

// A replay walks the same steps, but the prints-a-second steps are no speed of a
// replay: slower from 1x finds nothing (the replay keeps 1x), and from as fast as it
// can (none) slower is 1024x.
TEST(TesterSpeed, AReplayStepsAlongTheScale) {
  const struct {
    std::optional<double> now;
    bool faster;
    std::optional<TesterSpeed> next;
  } cases[] = {
      {std::nullopt, false, x(1024)},
      {std::nullopt, true, kSpeedMax},
      {1024.0, true, kSpeedMax},
      {1024.0, false, x(512)},
      {64.0, false, x(32)},
      {64.0, true, x(128)},
      {1.0, false, std::nullopt},
      {1.0, true, x(2)},
      {3.0, true, x(4)},
      {3.0, false, x(2)},
      {0.125, false, std::nullopt},
      {0.125, true, x(1)},
  };
  for (const auto& c : cases) {
    const std::optional<TesterSpeed> got = replay_speed_step(c.now, c.faster);
    EXPECT_EQ(got.has_value(), c.next.has_value()) << c.now.value_or(-1) << " " << c.faster;
    if (got && c.next) EXPECT_EQ(*got, *c.next) << c.now.value_or(-1) << " " << c.faster;
  }
}

// Without a run "tester.speed" still sets the next run's speed as read (the run's
// request clamps it); an empty argument reads as no number, which is Max.
TEST(TesterSpeed, TheSpeedCommandKeepsTheSpeedWithoutARun) {
  const struct {
    const char* id;
    std::optional<double> speed;
  } cases[] = {
      {"tester.speed:4x", 4.0},        {"tester.speed:10p", -10.0},         {"tester.speed:crawl", -0.005},
      {"tester.speed:5000", 5000},     {"tester.speed:max", std::nullopt},  {"tester.speed:0.5x", 0.5},
      {"tester.speed:", std::nullopt}, {"tester.speed:fast", std::nullopt},
  };
  for (const auto& c : cases) {
    TesterState s;
    s.setup.speed = 2.0;
    s.setup.speed_unticked = true;
    EXPECT_TRUE(tester_apply_command(s, c.id)) << c.id;
    EXPECT_EQ(s.setup.speed, c.speed) << c.id;
    EXPECT_FALSE(s.setup.speed_unticked) << c.id;
    EXPECT_EQ(s.blocking_calls, 0u);
  }
  TesterState s;
  s.setup.speed = 2.0;
  // Pause is known without a run and does nothing then; a step has nothing to step.
  EXPECT_TRUE(tester_apply_command(s, "tester.pause"));
  EXPECT_FALSE(tester_apply_command(s, "tester.step_tick")) << "no run takes it";
  EXPECT_EQ(s.setup.speed, std::optional<double>(2.0));
}

TEST(TesterSpeed, FasterAndSlowerMoveAlongTheOneScale) {
  const struct {
    TesterSpeed from;
    bool faster;
    TesterSpeed to;
  } cases[] = {
      {prints(5), true, x(1)},      {x(1), false, prints(5)},     {prints(0.005), false, prints(0.005)},
      {x(1024), true, kSpeedMax},   {kSpeedMax, true, kSpeedMax}, {kSpeedMax, false, x(1024)},
      {x(3), true, x(4)},           {x(3), false, x(2)},          {prints(0.005), true, prints(0.01)},
      {prints(3), true, prints(5)}, {x(0.5), false, prints(5)},   {x(0.5), true, x(1)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tester_next_speed(c.from, c.faster), c.to)
        << tester_speed_text(c.from) << (c.faster ? " faster" : " slower");
  // Walking up from the slowest visits every step once, then Max.
  TesterSpeed s = prints(0.005);
  for (size_t i = 1; i < 21; ++i) {
    s = tester_next_speed(s, true);
    EXPECT_EQ(s, tester_speed_ladder()[i]);
    EXPECT_EQ(tester_speed_position(s), int(i));
  }
  EXPECT_EQ(tester_next_speed(s, true), kSpeedMax);
  EXPECT_EQ(tester_speed_position(kSpeedMax), 21);
  EXPECT_EQ(tester_speed_at_position(21), kSpeedMax);
  EXPECT_EQ(tester_speed_position(x(3)), 11);  // off the scale: the step below
}

TEST(TesterSpeed, TextsAndWhatARunIsSent) {
  const struct {
    const char* text;
    TesterSpeed speed;
  } cases[] = {{"4x", x(4)},
               {"4", x(4)},
               {"4xx", x(4)},
               {"10prints", prints(10)},
               {"10 prints", prints(10)},
               {"10p", prints(10)},
               {"fast", kSpeedMax},
               {"  CRAWL ", prints(0.005)},
               {"\xc2\xa0"
                "crawl\xe3\x80\x80",
                prints(0.005)},
               {"\f4x\xe2\x80\x83", x(4)},
               {"max", kSpeedMax},
               {"MAX", kSpeedMax},
               {"x", kSpeedMax},
               {"0.5X", x(0.5)}};
  for (const auto& c : cases) EXPECT_EQ(tester_speed_from_text(c.text), c.speed) << c.text;
  EXPECT_EQ(tester_speed_for_run(tester_speed_from_text("5000")), x(1024));
  EXPECT_EQ(tester_speed_for_run(tester_speed_from_text("0.01")), x(0.125));
  EXPECT_EQ(tester_speed_for_run(prints(0.001)), prints(0.005));
  EXPECT_EQ(tester_speed_for_run(prints(5000)), prints(1000));
  EXPECT_EQ(tester_speed_for_run(kSpeedMax), kSpeedMax);
  // The speed slider's words are the saved run's.
  struct Words {
    TesterSpeed speed;
    const char* text;
  };
  for (const Words& w :
       {Words{x(4), "4x real time"}, Words{x(0.5), "1/2x real time"}, Words{prints(0.005), "1 print every 200 s"},
        Words{prints(2), "2.0 prints/s"}, Words{prints(20), "20 prints/s"}, Words{kSpeedMax, "Max"}})
    EXPECT_EQ(tester_speed_text(w.speed), w.text);
}

// A number of 0 or less keeps the kind its text names: a multiplier is sent as the
// slowest multiplier and a rate as the slowest rate, and the steps go on from there
// within that kind's end of the scale (never read as the other kind by its sign).
TEST(TesterSpeed, ANumberOfZeroOrLessKeepsTheKindItsTextNames) {
  const struct {
    const char* text;
    TesterSpeed sent, faster, slower;
    const char* slider;
  } cases[] = {
      {"-2x", x(0.125), x(1), prints(5), "1/8x real time"},
      {"-2", x(0.125), x(1), prints(5), "1/8x real time"},
      {"0x", x(0.125), x(1), prints(5), "1/8x real time"},
      {"0p", prints(0.005), prints(0.01), prints(0.005), "1 print every 200 s"},
      {"-3p", prints(0.005), prints(0.01), prints(0.005), "1 print every 200 s"},
      {"-3 prints", prints(0.005), prints(0.01), prints(0.005), "1 print every 200 s"},
  };
  for (const auto& c : cases) {
    const TesterSpeed read = tester_speed_from_text(c.text);
    EXPECT_TRUE(read.limited) << c.text;
    EXPECT_EQ(tester_speed_for_run(read), c.sent) << c.text;
    EXPECT_EQ(tester_next_speed(read, true), c.faster) << c.text;
    EXPECT_EQ(tester_next_speed(read, false), c.slower) << c.text;
    // The speed slider says the speed kept, which is the speed the run is sent.
    EXPECT_EQ(tester_speed_text(read), c.slider) << c.text;
  }
}

class Import : public testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("qx_tester_import_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "outside");
    folder = (root / "strategies").string();
  }
  void TearDown() override { fs::remove_all(root); }
  std::string put(const std::string& name, const std::string& text) {
    const fs::path p = root / "outside" / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  fs::path root;
  std::string folder;
};

TEST_F(Import, CopiesUnderFreeNamesAndRefusesWhatItCannotTake) {
  const std::string trend = put("trend.vantle", "strategy \"t\"\n");
  EXPECT_EQ(*tester_import_strategy_file(folder, trend, 1), folder + "/trend.vantle");
  EXPECT_EQ(*tester_import_strategy_file(folder, trend, 1), folder + "/trend (2).vantle");
  EXPECT_EQ(*tester_import_strategy_file(folder, put("UP.VANTLE", "x"), 1), folder + "/UP.VANTLE");
  // A .py file is copied whatever its bytes; a .vantle must be UTF-8.
  EXPECT_TRUE(tester_import_strategy_file(folder, put("a.PY", "\xff"), 1));
  EXPECT_EQ(tester_import_strategy_file(folder, put("b.vantle", "\xff"), 1).error(),
            "b.vantle is not UTF-8 text; save it as UTF-8 first");
  EXPECT_EQ(tester_import_strategy_file(folder, put(".vantle", "x"), 1).error(),
            ".vantle is not a strategy file; the tester takes .vantle files (and lists .py files)");
  EXPECT_EQ(tester_import_strategy_file(folder, put("big.vantle", std::string((1 << 20) + 1, 'a')), 1).error(),
            "big.vantle: this file is over 1 MiB; a strategy file is at most 1 MiB");
  // A file already in the folder, reached through another spelling, is not copied again.
  const std::string inside = folder + "/../strategies/trend.vantle";
  EXPECT_EQ(*tester_import_strategy_file(folder, inside, 1), fs::canonical(folder + "/trend.vantle").string());
  EXPECT_FALSE(fs::exists(folder + "/trend (3).vantle"));
  EXPECT_TRUE(tester_takes_file("/x/y.Py"));
  EXPECT_FALSE(tester_takes_file("/x/y.txt"));
}

TEST_F(Import, FreeNamesRunOutIntoTheClock) {
  fs::create_directories(folder);
  std::ofstream(folder + "/n") << "x";
  EXPECT_EQ(strategies_folder_free_name(folder, "n", 5), folder + "/n (2)");
  std::ofstream(folder + "/s.vantle") << "x";
  for (int n = 2; n <= 9999; ++n) std::ofstream(folder + "/s (" + std::to_string(n) + ").vantle") << "";
  EXPECT_EQ(strategies_folder_free_name(folder, "s.vantle", 12345), folder + "/s (12345).vantle");
}

TEST(TesterPanelText, StatusWordsRowsAndTheJournalBand) {
  const struct {
    StrategyFileState state;
    uint64_t count;
    const char* word;
    bool selectable;
  } cases[] = {{StrategyFileState::Pending, 0, "Compiling", true},
               {StrategyFileState::Ready, 1, "OK (1 input)", true},
               {StrategyFileState::Ready, 0, "OK (0 inputs)", true},
               {StrategyFileState::Ready, 2, "OK (2 inputs)", true},
               {StrategyFileState::Problems, 3, "Errors (3)", true},
               {StrategyFileState::NotAStrategy, 0, "Not a strategy", false},
               {StrategyFileState::Python, 0, "Python", false},
               {StrategyFileState::Refused, 0, "Refused", false}};
  for (const auto& c : cases) {
    const StatusWord w = strategy_status_word({c.state, c.count, "why"});
    EXPECT_EQ(w.word, c.word);
    EXPECT_EQ(w.selectable, c.selectable) << c.word;
  }
  // The hover texts of the words: why a file cannot run, where its problems are.
  const struct {
    StrategyFileState state;
    std::optional<std::string> tip;
  } tips[] = {
      {StrategyFileState::Pending, std::nullopt},
      {StrategyFileState::Ready, std::nullopt},
      {StrategyFileState::Problems, "Click to see the Problems"},
      {StrategyFileState::NotAStrategy, "this is an indicator; put it in scripts\\"},
      {StrategyFileState::Python, "Python strategies run from Python today (qx_bt); visual Python testing is P5"},
      {StrategyFileState::Refused, "why"}};
  for (const auto& c : tips) EXPECT_EQ(strategy_status_tooltip({c.state, 2, "why"}), c.tip) << int(c.state);
  StrategyProblem p{"unknown name", {"Use close", "Use open"}, 3, 5};
  EXPECT_EQ(tester_problem_text(p), "line 3:5  unknown name   (quick fix: Use close; Use open)");
  EXPECT_EQ(journal_clock_text(int64_t(1'728'091'225'123'999'999), 0), "01:20:25.123");
  EXPECT_EQ(journal_clock_text(int64_t(1'728'091'225'123'999'999), 2 * 3600), "03:20:25.123");
  EXPECT_EQ(journal_clock_text(-1, 0), "23:59:59.999");
  // In the run's zone, daylight saving as at each line: New York on 2024-03-10 jumps
  // from 01:59:59 EST to 03:00:00 EDT at 07:00 UTC; a fixed offset never moves.
  const int64_t jump = int64_t(1'710'054'000) * 1'000'000'000;
  EXPECT_EQ(journal_clock_in_zone(jump - 500'000'000, core::ZoneKind::NewYork, 0), "01:59:59.500");
  EXPECT_EQ(journal_clock_in_zone(jump, core::ZoneKind::NewYork, 0), "03:00:00.000");
  EXPECT_EQ(journal_clock_in_zone(jump, core::ZoneKind::FixedOffset, 330), "12:30:00.000");
  EXPECT_EQ(journal_clock_in_zone(jump, core::ZoneKind::Utc, 0), "07:00:00.000");
  // 1,000,000 rows of 16 px: a band of 200 px lays out 14 rows, and the end keeps a full window.
  EXPECT_EQ(journal_visible_rows(0, 200, 16, 1'000'000), (std::pair<size_t, size_t>{0, 14}));
  EXPECT_EQ(journal_visible_rows(1600, 1800, 16, 1'000'000), (std::pair<size_t, size_t>{100, 114}));
  EXPECT_EQ(journal_visible_rows(16'000'000, 16'000'200, 16, 1'000'000),
            (std::pair<size_t, size_t>{999'986, 1'000'000}));
  EXPECT_EQ(journal_visible_rows(0, 200, 16, 0), (std::pair<size_t, size_t>{0, 0}));
  RunResultRow r;
  r.visual = true;
  r.net = 1.25;
  r.trades = 1;
  r.strategy_fingerprint = 0xff;
  r.card_line = "card";
  EXPECT_EQ(
      result_row_text(r),
      "Visual run: net +1.25  |  1 trade  |  run fingerprint -  |  strategy fingerprint 00000000000000ff  |  card");
  r.visual = false;
  r.trades = 3;
  r.run_fingerprint = "abc";
  EXPECT_EQ(result_row_text(r).substr(0, 47), "Run without the chart: net +1.25  |  3 trades  ");
  r.strategy_name = "cross";
  r.detail = "d";
  r.data_text = "data";
  r.duration_ms = 12;
  EXPECT_EQ(result_detail_text(r), "cross | d | data | 12 ms");
}

}  // namespace
}  // namespace qx::app

#include "app/tester/tester_commands.hpp"
#include "app/tester/tester_request.hpp"

namespace qx::app {
namespace {

TEST(TesterCommands, SplittingArgumentsAndTheirReaders) {
  const struct {
    const char* text;
    const char* name;
    const char* arg;  // null: none
  } split[] = {{"tester.tab:journal", "tester.tab", "journal"},
               {"tester.card:note=", "tester.card", "note="},
               {"tester.goto:2024-10-05 13:45", "tester.goto", "2024-10-05 13:45"},
               {"tester.open", "tester.open", nullptr},
               {"tester.tab:", "tester.tab", ""}};
  for (const auto& c : split) {
    const auto s = tester_split_command(c.text);
    ASSERT_TRUE(s) << c.text;
    EXPECT_EQ(s->name, c.name);
    EXPECT_EQ(s->arg.has_value(), c.arg != nullptr) << c.text;
    if (c.arg) EXPECT_EQ(*s->arg, c.arg);
  }
  EXPECT_FALSE(tester_split_command("tester"));
  EXPECT_FALSE(tester_split_command("scripts.apply"));
  const struct {
    const char* arg;
    uint8_t tab;
  } tabs[] = {{"journal", 1}, {"results", 2}, {"journals", 0}, {"", 0}, {"Journal", 0}, {"problems", 0}};
  for (const auto& c : tabs) EXPECT_EQ(tester_tab_of(c.arg), c.tab) << c.arg;
  EXPECT_EQ(tester_dialog_tab_of(std::string_view("card")), 0);
  EXPECT_EQ(tester_dialog_tab_of(std::string_view("inputs")), 2);
  EXPECT_EQ(tester_dialog_tab_of(std::string_view("x")), 1);
  EXPECT_EQ(tester_dialog_tab_of(std::nullopt), 1);
  // Layers: only the exact "off" is off; a name without "=" is nothing.
  TesterLayers l;
  EXPECT_TRUE(tester_set_layer(l, "fills", "off"));
  EXPECT_FALSE(l.fills);
  EXPECT_TRUE(tester_set_layer(l, "fills", "OFF"));
  EXPECT_TRUE(l.fills);
  EXPECT_FALSE(tester_set_layer(l, "candles", "off"));
  EXPECT_FALSE(tester_key_value("fills"));
  EXPECT_EQ(tester_key_value("a=b=c")->second, "b=c");
  // Card fields: an empty value sets the empty text; no_costs only for "true" or "1".
  backtest::TestCardForm f;
  f.note = "x";
  card_form_set_field(f, "note", "");
  EXPECT_EQ(f.note, "");
  f.no_costs = true;
  card_form_set_field(f, "no_costs", "yes");
  EXPECT_FALSE(f.no_costs);
  card_form_set_field(f, "no_costs", "1");
  EXPECT_TRUE(f.no_costs);
  card_form_set_field(f, "exit_trail", "trail");
  EXPECT_EQ(f.exit, "trail");
  card_form_set_field(f, "slippage", "2");
  EXPECT_EQ(f.slippage, "2");
  // Ranges and numbers, trimmed.
  EXPECT_EQ(*tester_range_texts(" 2024-10-05 .. 2024-10-06 "),
            (std::pair<std::string, std::string>{"2024-10-05", "2024-10-06"}));
  EXPECT_FALSE(tester_range_texts("2024-10-05"));
  EXPECT_EQ(tester_input_number("  2.5 "), 2.5);
  EXPECT_FALSE(tester_input_number("two"));
  EXPECT_FALSE(tester_input_number(""));
  // The ten rows of the tester's key table.
  const auto& table = tester_command_table();
  EXPECT_EQ(table[5].id, "tester.faster");
  EXPECT_EQ(table[5].keys[1], "Equals");
  EXPECT_EQ(table[9].menu, "Tester/Properties...");
}

}  // namespace
}  // namespace qx::app

#include <sstream>

#include "app/tester/tester_time.hpp"

namespace qx::app {
namespace {

// Go-to times in all nine zones around their daylight-saving edges of 2025, against
// the zone database (Python's zoneinfo); and the texts that are no time.
TEST(TesterTime, GoToTimesAgreeWithTheZoneDatabaseAtTheDaylightEdges) {
  ASSERT_EQ(access("/usr/bin/python3", X_OK), 0) << "the reference needs Debian's python3 package";
  using Z = core::ZoneKind;
  const struct {
    Z kind;
    int16_t offset;
    const char* name;
    const char* edges[2];  // days of the year's two changes (or any two days)
  } zones[] = {{Z::Utc, 0, "UTC", {"2025-03-09", "2025-11-02"}},
               {Z::FixedOffset, 330, "+05:30", {"2025-03-30", "2025-10-26"}},
               {Z::NewYork, 0, "America/New_York", {"2025-03-09", "2025-11-02"}},
               {Z::Chicago, 0, "America/Chicago", {"2025-03-09", "2025-11-02"}},
               {Z::LosAngeles, 0, "America/Los_Angeles", {"2025-03-09", "2025-11-02"}},
               {Z::London, 0, "Europe/London", {"2025-03-30", "2025-10-26"}},
               {Z::Berlin, 0, "Europe/Berlin", {"2025-03-30", "2025-10-26"}},
               {Z::Tokyo, 0, "Asia/Tokyo", {"2025-03-30", "2025-10-26"}},
               {Z::Sydney, 0, "Australia/Sydney", {"2025-04-06", "2025-10-05"}}};
  struct Case {
    Z kind;
    int16_t offset;
    std::string line, text;
    int64_t ref;
  };
  std::vector<Case> cases;
  for (const auto& z : zones)
    for (const char* day : z.edges) {
      const auto midnight = tester_parse_time(std::string(day) + " 00:00", Z::Utc, 0, 0);
      ASSERT_TRUE(midnight);
      for (int h = 0; h < 24; ++h)
        for (int m : {0, 30}) {
          char hm[8];
          std::snprintf(hm, sizeof hm, "%02d:%02d", h, m);
          const std::string dated = std::string(day) + " " + hm;
          cases.push_back({z.kind, z.offset, std::string(z.name) + " " + dated, dated, 0});
          // A time of day against references around the day, every 3 hours.
          if (m == 0 && h % 3 == 0)
            for (int64_t back : {-12, 0, 6, 18}) {
              const int64_t ref = *midnight + (h + back) * core::kNsPerHour;
              cases.push_back({z.kind, z.offset, std::string(z.name) + " " + hm, hm, ref});
            }
        }
    }
  for (const char* bad : {"24:00", "12:60", "12", "noon", "9:30:61", "+-0:30", "9:+-0", "9:30:+-0", "+:30", "9:-"})
    cases.push_back({Z::NewYork, 0, std::string("America/New_York ") + bad, bad, 0});
  const fs::path in = fs::temp_directory_path() / ("qx_goto_ref_" + std::to_string(::getpid()) + ".txt");
  {
    std::ofstream f(in);
    for (const Case& c : cases) f << c.line << " | " << c.ref << "\n";
  }
  int status = -1;
  const std::vector<std::string> answers =
      test::python_reference(std::string(QX_TESTER_TESTS_DIR) + "/goto_reference.py", in.string(), status);
  EXPECT_EQ(status, 0);
  fs::remove(in);
  ASSERT_EQ(answers.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto ours = tester_parse_time(cases[i].text, cases[i].kind, cases[i].offset, cases[i].ref);
    EXPECT_EQ(ours ? std::to_string(*ours) : std::string("none"), answers[i])
        << cases[i].line << " ref " << cases[i].ref;
  }
  // 9:30 in New York in winter, with a reference of 02:00 UTC: the zone's day is the day before.
  const auto ref = tester_parse_time("2025-01-15 02:00", Z::Utc, 0, 0);
  EXPECT_EQ(tester_parse_time("9:30", Z::NewYork, 0, *ref), tester_parse_time("2025-01-14 14:30", Z::Utc, 0, 0));
  // White space of any kind around a time typed or pasted into the box.
  EXPECT_EQ(tester_parse_time("\xc2\xa0"
                              "9:30\xe3\x80\x80",
                              Z::NewYork, 0, *ref),
            tester_parse_time("9:30", Z::NewYork, 0, *ref));
  EXPECT_EQ(tester_parse_time("\f2025-01-14 14:30\xc2\xa0", Z::Utc, 0, 0),
            tester_parse_time("2025-01-14 14:30", Z::Utc, 0, 0));
}

}  // namespace
}  // namespace qx::app
