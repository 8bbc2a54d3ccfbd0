// The tester's header texts (run state, run line, costs line, clock), the new-run
// window's status line and Settings rows, and the replay strip's chips.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/runs/run_prepare.hpp"
#include "app/tester/tester_commands.hpp"
#include "app/tester/tester_panel_text.hpp"
#include "app/tester/tester_request.hpp"
#include "app/tester/tester_settings_rows.hpp"
#include "app/tester/tester_speed.hpp"
#include "shell/keymap.hpp"

namespace qx::app {
namespace {

using backtest::VisualStatus;
using backtest::VisualStatusKind;

// The progress number and the text belong to single states here. Busy puts the number into its
// word, so 40 gives "Running at Max 40%", and Over puts its reason after "Stopped: ". The other
// rows pass 0 and an empty text, so they pin the fixed words but not what happens to a stray
// number or reason.
TEST(TesterHeader, EachRunStateHasItsWordAndColour) {
  const struct {
    VisualStatus status;
    const char* word;
    RunWordTone tone;
  } cases[] = {
      {{VisualStatusKind::Starting, 0, ""}, "Warming up", RunWordTone::Accent},
      {{VisualStatusKind::Paused, 0, ""}, "Paused", RunWordTone::Warning},
      {{VisualStatusKind::Playing, 0, ""}, "Playing", RunWordTone::Profit},
      {{VisualStatusKind::Stepping, 0, ""}, "Stepping", RunWordTone::Accent},
      {{VisualStatusKind::Busy, 40, ""}, "Running at Max 40%", RunWordTone::Accent},
      {{VisualStatusKind::Busy, 100, ""}, "Running at Max 100%", RunWordTone::Accent},
      {{VisualStatusKind::AtEnd, 0, ""}, "Done", RunWordTone::Text},
      {{VisualStatusKind::Over, 0, "the data could not be read"},
       "Stopped: the data could not be read",
       RunWordTone::Loss},
  };
  for (const auto& c : cases) {
    const RunStateWord w = tester_run_state_word(c.status);
    EXPECT_EQ(w.word, c.word);
    // The word is printed on failure because a bare tone value would not tell which row went
    // wrong.
    EXPECT_EQ(w.tone, c.tone) << c.word;
  }
}

// While the run goes as fast as it can, the chart and the DOM are painted on alternate
// frames (the chart on even ones); in every other state both are painted each frame.
TEST(TesterHeader, TheRunsPanelsTakeTurnsOnlyWhileItGoesAtMax) {
  using K = VisualStatusKind;
  // Paced changes the answer for Playing: unpaced it alternates like Busy (frame 4 paints the
  // chart, frame 5 the DOM), while paced on the same frame 5 it paints both. Busy alternates even
  // when paced, as frame 11 shows. The remaining states are tried on odd frame 5 because that is
  // the frame on which an alternating state would drop the chart, so true for both means they do
  // not take turns.
  const struct {
    K kind;
    bool paced;
    uint64_t frame;
    bool chart, dom;
  } cases[] = {
      {K::Busy, false, 10, true, false},   {K::Busy, false, 11, false, true},   {K::Busy, true, 11, false, true},
      {K::Playing, false, 4, true, false}, {K::Playing, false, 5, false, true}, {K::Playing, true, 5, true, true},
      {K::Starting, false, 5, true, true}, {K::Paused, false, 5, true, true},   {K::Stepping, false, 5, true, true},
      {K::AtEnd, false, 5, true, true},    {K::Over, false, 5, true, true},
  };
  for (const auto& c : cases) {
    const auto [chart, dom] = tester_panels_live(c.kind, c.paced, c.frame);
    EXPECT_EQ(chart, c.chart) << int(c.kind) << " " << c.frame;
    EXPECT_EQ(dom, c.dom) << int(c.kind) << " " << c.frame;
  }
}

TEST(TesterHeader, TheRunLineNamesStrategySourceDataAndFingerprint) {
  // The number after the strategy name is the venue code, which becomes the prefix of the symbol:
  // 3 reads "coinbase" and 1 reads "synth". The fingerprint is written in lower-case hex and
  // padded to sixteen digits, so 0xabcdef gets ten zeros in front of it.
  EXPECT_EQ(tester_run_line("trend", 3, "BTC-USD", "real ticks + book (level 2)", 0xabcdef),
            "trend on coinbase:BTC-USD (real ticks + book (level 2)) | strategy fingerprint 0000000000abcdef");
  // ~0ull sets all 64 bits, which fills the sixteen digits, so this row would catch a fingerprint
  // cut to 32 bits or printed as a signed number.
  EXPECT_EQ(tester_run_line("t", 1, "TESTUSD", "no recorded data in this range", ~0ull),
            "t on synth:TESTUSD (no recorded data in this range) | strategy fingerprint ffffffffffffffff");
  // A venue code no one knows.
  EXPECT_EQ(tester_run_line("t", 200, "X", "d", 1), "t on unknown:X (d) | strategy fingerprint 0000000000000001");
}

TEST(TesterHeader, TheCostsLineFollowsTheCard) {
  // The two costs are text, as typed into the card, so the line has to cope with entries that are
  // no number. A bad entry in either field gives an empty line rather than a half-filled one. The
  // no_costs flag wins over amounts that are filled in: "1" and "2" with the flag set still read
  // as "NO COSTS (exploratory)".
  const struct {
    const char* commission;
    const char* slippage;
    bool no_costs;
    const char* line;
  } cases[] = {
      {"1.5", "2", false, "costs: commission 1.5/side, slippage 2 ticks"},
      {"", "0.25", false, "costs: commission 0/side, slippage 0.25 ticks"},  // empty counts as 0
      {"0.1", "", false, "costs: commission 0.1/side, slippage 0 ticks"},
      {"0.0001", "1000000", false, "costs: commission 0.0001/side, slippage 1000000 ticks"},  // no exponents
      {"abc", "1", false, ""},                                                                // not a number: no line
      {"1", "-2", false, ""},                                                                 // below 0: no line
      {"1", "2", true, "NO COSTS (exploratory)"},
  };
  for (const auto& c : cases) {
    backtest::TestCardForm f;
    f.commission = c.commission;
    f.slippage = c.slippage;
    f.no_costs = c.no_costs;
    EXPECT_EQ(tester_costs_line(f), c.line) << c.commission << " / " << c.slippage;
  }
}

TEST(TesterHeader, TheClockShowsThePositionInTheRunsZone) {
  // Positions are nanoseconds since the Unix epoch, so the seconds below are multiplied by this.
  constexpr int64_t s = 1'000'000'000;
  // 1719835200 is 12:00 UTC on 1 July, when New York is four hours behind, hence 08:00.
  EXPECT_EQ(tester_clock_text(1719835200 * s, core::ZoneKind::NewYork, 0), "2024-07-01 08:00:00 America/New_York");
  // 1704078000 is 03:00 UTC on 1 January. New York is five hours behind in winter, so the date and
  // the year both go back, and a fixed four-hour offset would show 23:00 instead of 22:00.
  EXPECT_EQ(tester_clock_text(1704078000 * s, core::ZoneKind::NewYork, 0), "2023-12-31 22:00:00 America/New_York");
  // One nanosecond short of the next second still shows 12:00:00: the fraction is cut off, not
  // rounded.
  EXPECT_EQ(tester_clock_text(1719835200 * s + 999'999'999, core::ZoneKind::Utc, 0), "2024-07-01 12:00:00 UTC");
  // The last argument is the offset in minutes for a fixed-offset zone: 330 is 5 h 30 min, which
  // moves 12:00 to 17:30 and is also spelled out as the zone's name.
  EXPECT_EQ(tester_clock_text(1719835200 * s, core::ZoneKind::FixedOffset, 330), "2024-07-01 17:30:00 UTC+05:30");
}

// The refusal text is filled in whatever the state, so the tests below also show that the other
// states do not let it through to the status line.
StrategyEntry entry(StrategyFileState state, uint64_t count, bool module) {
  StrategyEntry e;
  e.file_name = "trend.vantle";
  e.status.state = state;
  e.status.count = count;
  e.status.refused = "the file is larger than 1 MB";
  if (module) e.module = std::shared_ptr<const wasm::ScriptModule>(nullptr, [](const wasm::ScriptModule*) {});
  return e;
}

TEST(NewRunWindow, TheStatusLineSaysWhyAStrategyCannotRun) {
  // With no entry there is no line at all. That differs from the empty text a Ready entry without
  // a module gives at the end of this test, so a caller has to tell the two apart.
  EXPECT_FALSE(new_run_status_line(nullptr));
  const StrategyEntry compiling = entry(StrategyFileState::Pending, 0, false);
  EXPECT_EQ(new_run_status_line(&compiling), "still compiling");
  const StrategyEntry problems = entry(StrategyFileState::Problems, 2, false);
  EXPECT_EQ(new_run_status_line(&problems), "trend.vantle has 2 error(s): fix them first (Strategies tab, Problems)");
  // The line keeps its "error(s)" except for one, which reads in the singular.
  for (const auto& [n, line] :
       {std::pair<uint64_t, const char*>{1, "trend.vantle has 1 error: fix them first (Strategies tab, Problems)"},
        {0, "trend.vantle has 0 error(s): fix them first (Strategies tab, Problems)"},
        {12, "trend.vantle has 12 error(s): fix them first (Strategies tab, Problems)"}}) {
    // The entry is rebuilt for each count because the count is what picks between the singular and
    // the "error(s)" wording; 0 takes the "error(s)" form too.
    const StrategyEntry e = entry(StrategyFileState::Problems, n, false);
    EXPECT_EQ(new_run_status_line(&e), line) << n;
  }
  const StrategyEntry indicator = entry(StrategyFileState::NotAStrategy, 0, false);
  // The doubled backslash is one character in the text, which ends in "scripts\".
  EXPECT_EQ(new_run_status_line(&indicator), "this is an indicator; put it in scripts\\");
  const StrategyEntry python = entry(StrategyFileState::Python, 0, false);
  EXPECT_EQ(new_run_status_line(&python),
            "Python strategies run from Python today (qx_bt); visual Python testing is P5");
  const StrategyEntry refused = entry(StrategyFileState::Refused, 0, false);
  // A refusal is shown word for word, without the file name that the Problems line puts in front.
  EXPECT_EQ(new_run_status_line(&refused), "the file is larger than 1 MB");
  // Ready but without a module gives an empty text, present yet blank, and the count of 3 is
  // ignored because the state is not Problems.
  const StrategyEntry no_module = entry(StrategyFileState::Ready, 3, false);
  EXPECT_EQ(new_run_status_line(&no_module), "");
}

TEST(ReplayStrip, ChipsThatMarkDoubtfulDataStandOut) {
  // The match looks at the text of the chip and minds the case: "No book" warns with or without
  // more words after it, but "no book" and the cut-off "No boo" do not. SYNTHETIC is also found in
  // the middle of a chip, as in "a SYNTHETIC day".
  const struct {
    const char* chip;
    bool warns;
  } cases[] = {
      {"prices ESTIMATED from trades", true},
      {"SYNTHETIC", true},
      {"a SYNTHETIC day", true},
      {"No book", true},
      {"No book data in this file", true},
      {"No boo", false},
      {"no book", false},
      {"Level 2 book", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(replay_chip_warns(c.chip), c.warns) << c.chip;
}

// Gives a braced list of days a vector type, since nested braces alone cannot be deduced by auto.
std::vector<RecordedDay> days(std::initializer_list<RecordedDay> d) {
  return d;
}

TEST(SettingsRows, QuickRangesUseTheSealedDaysWithABook) {
  // Days without a book or not sealed (no events) are never picked.
  const auto d = days({{20241001, 1, 5}, {20241003, 0, 9}, {20241005, 2, 7}, {20241010, 1, 3}, {20241011, 1, 0}});
  // Each day is its date as a yyyymmdd number, its book level and its event count. 20241003 falls
  // out for book level 0 although it has 9 events, and 20241011 for 0 events although it has a
  // book.
  EXPECT_EQ(usable_days(d), (std::vector<uint32_t>{20241001, 20241005, 20241010}));
  using P = std::pair<std::string, std::string>;
  // The last day is the last usable one, 10 October, not the newest in the list, which is the
  // unsealed 11th.
  EXPECT_EQ(quick_range(QuickRange::LastDay, d), (P{"2024-10-10", "2024-10-10"}));
  // The week is counted back from the last usable day, and the range then starts on the first
  // usable day inside it: 5 October, not a calendar date without data. 1 October lies nine days
  // back and is too old.
  EXPECT_EQ(quick_range(QuickRange::LastWeek, d), (P{"2024-10-05", "2024-10-10"}));
  EXPECT_EQ(quick_range(QuickRange::AllRecorded, d), (P{"2024-10-01", "2024-10-10"}));
  // A week with no earlier day in it starts on the last day.
  EXPECT_EQ(quick_range(QuickRange::LastWeek, days({{20240101, 1, 1}, {20240301, 1, 1}})),
            (P{"2024-03-01", "2024-03-01"}));
  // Trades only: nothing to choose.
  const auto trades = days({{20241001, 0, 5}, {20241002, 0, 5}});
  // With no usable day there is no range to offer, whichever button is asked, so a caller must
  // handle an empty result.
  for (QuickRange k : {QuickRange::LastDay, QuickRange::LastWeek, QuickRange::AllRecorded})
    EXPECT_FALSE(quick_range(k, trades));
  // The list of recorded days still shows what the quick ranges pass over, and marks it as trades
  // only.
  EXPECT_EQ(recorded_days_text(trades), "20241002 (trades only), 20241001 (trades only)");
}

TEST(SettingsRows, RecordedDaysListsTheLastTenNewestFirst) {
  std::vector<RecordedDay> d;
  // Twelve days go in oldest first, 20241001 to 20241012. The text turns them round and stops
  // after ten, so the 1st and the 2nd are missing from it.
  for (uint32_t i = 1; i <= 12; ++i) d.push_back({20241000 + i, 1, 1});
  EXPECT_EQ(recorded_days_text(d),
            "20241012, 20241011, 20241010, 20241009, 20241008, 20241007, 20241006, 20241005, 20241004, 20241003");
  EXPECT_EQ(recorded_days_text({}), "");
}

TEST(SettingsRows, TheDataSourceIsThePoorestBookInTheRange) {
  // The stored book level is one less than the level in the text: 2 reads "level 3", 1 reads
  // "level 2" and 0 means trades only. A range over the first two days therefore takes the lower
  // value, 1, and reads "level 2".
  const auto d = days({{20241001, 2, 5}, {20241002, 1, 5}, {20241003, 0, 5}});
  const auto range = [](const char* from, const char* to) { return settings_range(from, to, core::ZoneKind::Utc, 0); };
  EXPECT_EQ(settings_data_source(&d, range("2024-10-01", "2024-10-02")), "real ticks + book (level 2)");
  // A To field with a date alone includes that whole day, so the same date in both fields is a
  // valid one-day range.
  EXPECT_EQ(settings_data_source(&d, range("2024-10-01", "2024-10-01")), "real ticks + book (level 3)");
  // An end at midnight leaves that day out.
  EXPECT_EQ(settings_data_source(&d, range("2024-10-01", "2024-10-02 00:00")), "real ticks + book (level 3)");
  EXPECT_EQ(settings_data_source(&d, range("2024-10-03", "2024-10-03")), "real ticks, no book (trades only)");
  EXPECT_EQ(settings_data_source(&d, range("2024-11-01", "2024-11-02")), "no recorded data in this range");
  // A missing list of days reads the same as a range that holds none of them.
  EXPECT_EQ(settings_data_source(nullptr, range("2024-10-01", "2024-10-02")), "no recorded data in this range");
  // Month 13 does not parse. The range then carries ok = false and a text for the user, and the
  // data source must still answer for such a range instead of looking up days with it.
  const SettingsRange bad = range("2024-13-01", "2024-10-02");
  EXPECT_FALSE(bad.ok);
  EXPECT_FALSE(bad.text.empty());
  EXPECT_EQ(settings_data_source(&d, bad), "no recorded data in this range");
  // Both texts parse here, but noon on the 1st comes before the start on the 2nd.
  EXPECT_FALSE(range("2024-10-02", "2024-10-01 12:00").ok);
}

// The row under the fields says why the range does not read, a field still empty
// included: the first text that is not a date is named, the From text before the To.
TEST(SettingsRows, AnEmptyRangeFieldIsNamedAsNotADate) {
  struct Case {
    const char *from, *to;
    bool ok;
    std::string text;
  };
  // The text is quoted as typed, so two blanks appear as two blanks between the quotes. When both
  // fields fail, From is the one named: an empty From with "later" in To reports the empty text.
  // The order of start and end is checked once both dates read, as in the last row.
  const Case cases[] = {
      {"", "", false, "\"\" is not a date (YYYY-MM-DD [HH:MM])"},
      {"  ", "", false, "\"  \" is not a date (YYYY-MM-DD [HH:MM])"},
      {"2024-10-01", "", false, "\"\" is not a date (YYYY-MM-DD [HH:MM])"},
      {"", "2024-10-02", false, "\"\" is not a date (YYYY-MM-DD [HH:MM])"},
      {"soon", "", false, "\"soon\" is not a date (YYYY-MM-DD [HH:MM])"},
      {"", "later", false, "\"\" is not a date (YYYY-MM-DD [HH:MM])"},
      {"2024-10-01", "later", false, "\"later\" is not a date (YYYY-MM-DD [HH:MM])"},
      {"2024-10-02", "2024-10-01 12:00", false, "the start must be before the end"},
  };
  for (const Case& c : cases) {
    const SettingsRange r = settings_range(c.from, c.to, core::ZoneKind::Utc, 0);
    EXPECT_EQ(r.ok, c.ok) << c.from << " / " << c.to;
    EXPECT_EQ(r.text, c.text) << c.from << " / " << c.to;
  }
  EXPECT_TRUE(settings_range("2024-10-01", "2024-10-02", core::ZoneKind::Utc, 0).ok);
}

// The speed list's rows: crawl first, one row per step, and the row of the setting
// selected, crawl's included.
TEST(SettingsRows, TheSpeedListSelectsTheRowOfTheSetting) {
  const auto& ladder = tester_speed_ladder();
  // Without a setting the list is still complete; it just has no selected row, which the end of
  // this test checks.
  EXPECT_TRUE(speed_step_rows(std::nullopt).size() == ladder.size());
  for (size_t i = 0; i < ladder.size(); ++i) {
    // Every step of the ladder is tried as the setting in turn, and exactly the row with the same
    // index may be selected. This also ties the order of the rows to the order of the ladder.
    const std::vector<SpeedStepRow> rows = speed_step_rows(ladder[i].value);
    // ASSERT stops the test here, because the loop below uses one index for both lists and would
    // read past the end if they differed in length.
    ASSERT_EQ(rows.size(), ladder.size());
    for (size_t k = 0; k < rows.size(); ++k) {
      EXPECT_EQ(rows[k].selected, k == i) << "setting " << ladder[i].value << ", row " << rows[k].label;
      EXPECT_EQ(rows[k].speed, ladder[k].value);
    }
  }
  // The first row puts "crawl: " in front of the usual label of its speed; row 10, which is speed
  // 1, has the plain label.
  const std::vector<SpeedStepRow> crawl = speed_step_rows(-0.005);
  EXPECT_EQ(crawl[0].label, "crawl: " + speed_label(SpeedSetting(-0.005)));
  EXPECT_TRUE(crawl[0].selected);
  EXPECT_EQ(crawl[10].label, speed_label(SpeedSetting(1.0)));
  for (const SpeedStepRow& r : speed_step_rows(std::nullopt)) EXPECT_FALSE(r.selected) << r.label;
}

TEST(SettingsRows, TheSpeedListMarksTheNearestStep) {
  EXPECT_FALSE(current_speed_step(std::nullopt));
  // log2(3) is about 1.585, which is 0.415 from 4 and 0.585 from 2. A plain distance would be a
  // tie, so the logarithm decides. Speed 1 is step 10, 4 is step 12 and 1024 is step 20.
  EXPECT_EQ(current_speed_step(3.0), 12u);     // log2(3) lies nearer 4 than 2
  EXPECT_EQ(current_speed_step(1024.0), 20u);  // not Max
  EXPECT_EQ(current_speed_step(-0.005), 0u);
  // Negative speeds lie below step 10: -0.005 is step 0, and -5 lands on step 9, right under speed
  // 1.
  EXPECT_EQ(current_speed_step(-5.0), 9u);
  EXPECT_EQ(current_speed_step(1.0), 10u);
  EXPECT_FALSE(current_speed_step(1e300));  // Max's rank is nearer
  // A typed speed keeps its sign and is held within limits for that sign: -1000 to -0.005 on the
  // negative side, 0.125 to 1024 on the positive side. So -0.001, too close to zero, becomes
  // -0.005, and 3 passes unchanged.
  EXPECT_DOUBLE_EQ(speed_for_label(-0.001), -0.005);
  EXPECT_DOUBLE_EQ(speed_for_label(-5000), -1000);
  EXPECT_DOUBLE_EQ(speed_for_label(0.01), 0.125);
  EXPECT_DOUBLE_EQ(speed_for_label(4096), 1024);
  EXPECT_DOUBLE_EQ(speed_for_label(3), 3);
}

// The transport's tooltips name the tester's keys: as written with the default keys, the
// user's chord once "tester.keys" moves the command, no parenthesis once nothing runs it.
TEST(TesterKeys, TransportTooltipsNameTheTestersKeys) {
  // The text column is the tooltip as written in the code, with its default key in the last
  // parenthesis; the next two are what it must turn into.
  const struct {
    const char *id, *text, *moved, *unbound;
  } cases[] = {
      {"tester.back", "Back one minute (Ctrl+Left)", "Back one minute (Alt+F9)", "Back one minute"},
      {"tester.step_tick", "One print of the main instrument (Right)", "One print of the main instrument (Alt+F9)",
       "One print of the main instrument"},
      {"tester.step_bar", "To the end of the candle (Shift+Right)", "To the end of the candle (Alt+F9)",
       "To the end of the candle"},
      {"tester.next_signal", "Runs at Max until the strategy signals, then pauses (N)",
       "Runs at Max until the strategy signals, then pauses (Alt+F9)",
       "Runs at Max until the strategy signals, then pauses"},
      {"tester.next_fill", "Runs at Max until the next fill (F)", "Runs at Max until the next fill (Alt+F9)",
       "Runs at Max until the next fill"},
      {"tester.properties", "Inputs, direction, size (F7)", "Inputs, direction, size (Alt+F9)",
       "Inputs, direction, size"},
  };
  // A binding is a pair of chord and command id, in that order, so commands are looked up by the
  // second member.
  const auto defaults = tester_default_bindings();
  for (const auto& c : cases) {
    EXPECT_EQ(tester_key_hint(defaults, c.id, c.text), c.text);
    auto unbound = defaults;
    // Removes every chord of the command, working on a copy so that the next row starts again from
    // the defaults.
    std::erase_if(unbound, [&](const auto& b) { return b.second == c.id; });
    EXPECT_EQ(tester_key_hint(unbound, c.id, c.text), c.unbound);
    // Starts from the list without the command, so Alt+F9 is its one chord; starting from the
    // defaults would leave the old key in place beside it.
    auto moved = unbound;
    moved.emplace_back("Alt+F9", c.id);
    EXPECT_EQ(tester_key_hint(moved, c.id, c.text), c.moved);
  }
  // Play / pause: its tooltip is the key alone.
  EXPECT_EQ(tester_key_text(defaults, "tester.play_pause"), "Space");
  auto unbound = defaults;
  std::erase_if(unbound, [](const auto& b) { return b.second == "tester.play_pause"; });
  EXPECT_EQ(tester_key_text(unbound, "tester.play_pause"), "");
  // Taking the key from play / pause drops its parenthesis alone; Next signal keeps its (N)
  // because its own binding was not touched.
  EXPECT_EQ(tester_empty_journal_text(unbound), "Nothing yet. Press Play or Next signal (N).");
  unbound.emplace_back("Alt+F9", "tester.play_pause");
  EXPECT_EQ(tester_key_text(unbound, "tester.play_pause"), "Alt+F9");
  EXPECT_EQ(tester_empty_journal_text(unbound), "Nothing yet. Press Play (Alt+F9) or Next signal (N).");
  EXPECT_EQ(tester_empty_journal_text(defaults), "Nothing yet. Press Play (Space) or Next signal (N).");
}

}  // namespace
}  // namespace qx::app

namespace qx::app {
namespace {

TEST(FrameBenchmark, ItsCardFieldsMakeASignedCardOnlyWhenThereIsNone) {
  backtest::TestCardForm fresh;
  // The last argument says whether the strategy has a card of its own already. With false the
  // benchmark's fields are written into the form.
  card_apply_edits(fresh, tester_bench_card_fields(), false);
  EXPECT_EQ(fresh.title, "frame benchmark");
  EXPECT_EQ(fresh.hypothesis, "frame benchmark (not a test)");
  EXPECT_EQ(fresh.rule, "none: measures frame times");
  EXPECT_EQ(fresh.exit, "none");
  EXPECT_EQ(fresh.controls_plan, "none: not a test");
  EXPECT_EQ(fresh.success_text, "none: not a test");
  EXPECT_TRUE(fresh.no_costs);
  EXPECT_TRUE(fresh.owner_signed);
  EXPECT_FALSE(backtest::card_gate_check(fresh, "2024-10-01", "2024-10-01"));
  // A card of its own is left as the owner wrote it.
  backtest::TestCardForm own;
  own.title = "mine";
  // With true nothing is written: the title stays, and the signature and the no-costs flag, still
  // unset in this form, are not filled in either. A benchmark must not sign a card on its owner's
  // behalf.
  card_apply_edits(own, tester_bench_card_fields(), true);
  EXPECT_EQ(own.title, "mine");
  EXPECT_FALSE(own.owner_signed);
  EXPECT_FALSE(own.no_costs);
}

TEST(CentralArea, EdgesLieOnTheGridOf32ndsOfAPoint) {
  struct Case {
    std::array<float, 4> rect, want;
  };
  // A grid step is 1/32 = 0.03125. The left edge 10.3 is 329.6 steps, rounded to 330, which is
  // 10.3125. The right edge 210.4 is 6732.8 steps, rounded to 6733, which is 210.40625, and that
  // leaves a width of 200.09375. Whole numbers already lie on the grid and stay as they are.
  for (const Case& c : {Case{{0, 34, 1000, 700}, {0, 34, 1000, 700}},
                        Case{{0.01f, 34.02f, 999.5f, 700.2f}, {0, 34.03125f, 999.5f, 700.1875f}},
                        Case{{10.3f, 0, 200.1f, 50}, {10.3125f, 0, 200.09375f, 50}}}) {
    const auto got = central_area_rect(c.rect);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(got[i], c.want[i]) << i << " of " << c.rect[0];
  }
}

TEST(TesterSplit, TheChartTakes68PercentUnrounded) {
  struct Case {
    std::array<float, 4> rect;
    float chart_w, dom_x, dom_w;
  };
  // The split line sits at x + 0.68 w, never moved to a whole point.
  for (const Case& c : {Case{{10, 20, 1001, 500}, 678.68f, 692.68f, 318.32f}, Case{{0, 0, 1000, 300}, 678, 682, 318},
                        Case{{0.5f, 0, 333, 300}, 224.44f, 228.94f, 104.56f}, Case{{0, 0, 3, 300}, 1, 4.04f, 1}}) {
    const auto [chart, dom] = tester_split_rects(c.rect);
    EXPECT_EQ(chart[0], c.rect[0]);
    EXPECT_EQ(chart[1], c.rect[1]);
    // The values that come from the 0.68 share are compared with a tolerance, as float cannot hold
    // them exactly; the ones copied from the rectangle must match exactly.
    EXPECT_NEAR(chart[2], c.chart_w, 1e-3);
    EXPECT_EQ(chart[3], c.rect[3]);
    EXPECT_NEAR(dom[0], c.dom_x, 1e-3);
    EXPECT_EQ(dom[1], c.rect[1]);
    EXPECT_NEAR(dom[2], c.dom_w, 1e-3);
    EXPECT_EQ(dom[3], c.rect[3]);
  }
}

// The speed hovers name the faster and slower keys: as written with the default keys, a
// moved command's chord, and without a key once nothing runs the command.
TEST(TesterKeys, SpeedHoversNameTheFasterAndSlowerKeys) {
  // The part of the hover that does not depend on the keys. The two literals join into one, and
  // the run of blanks before "up to" belongs to the expected text.
  const std::string slow =
      "The slowest end: one print every 200 s. The slider is linear in prints per second"
      "              up to 100 per second; Max is the button on its right.";
  const auto defaults = tester_default_bindings();
  // Takes the named commands out of a copy of the defaults and adds the new chords at the end.
  const auto without = [&](std::vector<std::string> ids, std::vector<std::pair<std::string, std::string>> add) {
    auto k = defaults;
    std::erase_if(k, [&](const auto& b) { return std::ranges::find(ids, b.second) != ids.end(); });
    k.insert(k.end(), add.begin(), add.end());
    return k;
  };
  // The faster key comes first wherever its binding stands in the list: a moved one sits at the
  // end and still reads "Alt+F9 / -". The verb follows the number of keys, "step" for two and
  // "steps" for one, and with no key the whole sentence goes, its leading blank included.
  const struct {
    std::vector<std::pair<std::string, std::string>> keys;
    const char *text, *slow_tail, *max;
  } cases[] = {
      {defaults, "+ / -", " + / - step through useful rates", "As fast as the computer can (+ / -)"},
      {without({"tester.faster"}, {{"Alt+F9", "tester.faster"}}), "Alt+F9 / -", " Alt+F9 / - step through useful rates",
       "As fast as the computer can (Alt+F9 / -)"},
      {without({"tester.slower"}, {{"Ctrl+Down", "tester.slower"}}), "+ / Ctrl+Down",
       " + / Ctrl+Down step through useful rates", "As fast as the computer can (+ / Ctrl+Down)"},
      {without({"tester.slower"}, {}), "+", " + steps through useful rates", "As fast as the computer can (+)"},
      {without({"tester.faster", "tester.slower"}, {}), "", "", "As fast as the computer can"},
  };
  for (const auto& c : cases) {
    // Both hints take the finished key text rather than the bindings, so they cannot name
    // different keys.
    const std::string keys = tester_speed_keys_text(c.keys);
    EXPECT_EQ(keys, c.text);
    EXPECT_EQ(tester_slow_hint(keys), slow + c.slow_tail);
    EXPECT_EQ(tester_max_hint(keys), c.max);
  }
}

// In a replay the transport's hovers name the replay's own commands' chords from the user's
// key map, not the tester's keys, which do nothing there; a rebound command names its new
// chord and an unbound one is left out.
TEST(TesterHeaderText, TheReplayTransportNamesTheReplaysOwnKeys) {
  std::vector<std::pair<std::string, std::string>> builtin;
  // Keeps the replay commands of the shell's built-in key map and turns them into the same pairs
  // of chord text and command id that the tester's bindings use.
  for (const shell::KeyBinding& b : shell::keymap_builtin())
    if (b.action.starts_with("replay.")) builtin.emplace_back(shell::key_chord_text(b.chord), b.action);
  // Here the new chords come before the kept ones, which has no effect on the texts expected
  // below.
  const auto without = [&](std::string_view id, std::vector<std::pair<std::string, std::string>> add) {
    for (const auto& k : builtin)
      if (k.second != id) add.push_back(k);
    return add;
  };
  const struct {
    std::vector<std::pair<std::string, std::string>> keys;
    const char *back, *play, *speed;
  } cases[] = {
      {builtin, "Back one minute (Ctrl+Shift+Left)", "Ctrl+Shift+Space", "Ctrl+Shift+Up / Ctrl+Shift+Down"},
      {without("replay.toggle", {{"F8", "replay.toggle"}}), "Back one minute (Ctrl+Shift+Left)", "F8",
       "Ctrl+Shift+Up / Ctrl+Shift+Down"},
      {without("replay.back", {}), "Back one minute", "Ctrl+Shift+Space", "Ctrl+Shift+Up / Ctrl+Shift+Down"},
      {without("replay.slower", {}), "Back one minute (Ctrl+Shift+Left)", "Ctrl+Shift+Space", "Ctrl+Shift+Up"},
      {{{"Space", "tester.play_pause"}, {"Ctrl+Left", "tester.back"}}, "Back one minute", "", ""},
  };
  for (const auto& c : cases) {
    // The first argument is false for a replay and true for a visual run. In the last row the list
    // holds tester commands alone, and a replay finds none of its own there: the back hover loses
    // its parenthesis, and the play and speed texts are empty.
    const TransportHoverKeys h = transport_hover_keys(false, c.keys);
    EXPECT_EQ(h.back, c.back);
    EXPECT_EQ(h.play, c.play);
    EXPECT_EQ(h.speed, c.speed);
  }
  EXPECT_EQ(tester_max_hint(transport_hover_keys(false, builtin).speed),
            "As fast as the computer can (Ctrl+Shift+Up / Ctrl+Shift+Down)");
  // A visual run keeps the tester's keys as written.
  const TransportHoverKeys run = transport_hover_keys(true, tester_default_bindings());
  EXPECT_EQ(run.back, "Back one minute (Ctrl+Left)");
  EXPECT_EQ(run.play, "Space");
  EXPECT_EQ(run.speed, "+ / -");
}

}  // namespace
}  // namespace qx::app
