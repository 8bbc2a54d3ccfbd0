// The run dialog without a window: its working copy, OK against Cancel and the
// close box, the grouped inputs list, the inputs files and preset names.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <thread>

#include "app/runs/run_dialog.hpp"
#include "app/runs/tests/test_util.hpp"

namespace qx::app {
namespace {

using test::read_file;
using test::TempDir;
namespace fs = std::filesystem;

// The label starts as a copy of the name, taken from e.name because name has already been moved
// from. The index is the entry's place in the form's values; tests that need other labels, limits
// or help set them afterwards.
InputEntry entry(std::string name, uint64_t index, double def = 0, std::string group = {}) {
  InputEntry e;
  e.name = std::move(name);
  e.label = e.name;
  e.index = index;
  e.default_value = def;
  e.group = std::move(group);
  return e;
}

// The entries must be in place before the reset, which fills the values from their defaults:
// entry("fast", 0, 9) alone gives values {9}.
InputsForm form_of(std::vector<InputEntry> entries) {
  InputsForm f;
  f.entries = std::move(entries);
  inputs_reset_to_defaults(f);
  return f;
}

// Waits (with a generous deadline) until the pending file dialog has answered.
bool poll_until_answer(RunDialogState& s) {
  // The steady clock keeps the deadline right even if the system time is changed during the wait.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    if (run_dialog_poll_load(s)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Running out of time returns false, so the caller's ASSERT_TRUE fails the test instead of
  // letting it hang.
  return false;
}

// The chooser passed to run_dialog_start_load may block for as long as a dialog stays open, so the
// start has to return without waiting for it. Answers reach the form through run_dialog_poll_load.
TEST(RunDialog, TheNewestFileDialogWinsAndACancelChangesNothing) {
  TempDir tmp("run_dialog_load");
  const fs::path dir = tmp.dir;
  std::ofstream(dir / "a.set") << "fast=12\n";
  std::ofstream(dir / "b.set") << "fast=30\n";
  RunDialogState s;
  InputEntry e;
  e.name = "fast";
  e.label = "Fast";
  e.default_value = 9;
  s.edited_inputs.entries = {e};
  s.edited_inputs.values = {9};
  s.edited_inputs.sweeps = {std::nullopt};
  EXPECT_FALSE(run_dialog_poll_load(s));  // no dialog: nothing

  // The first dialog is still open when the second is chosen from.
  std::promise<void> release_first;
  // A plain future can only be moved; share() makes one that the lambda can capture by copy. The
  // gate holds the first chooser back until the second has been answered.
  auto first_gate = release_first.get_future().share();
  ASSERT_TRUE(run_dialog_start_load(s, [first_gate, p = (dir / "a.set").string()]() -> std::optional<std::string> {
    first_gate.wait();
    return p;
  }));
  ASSERT_TRUE(run_dialog_start_load(s, [p = (dir / "b.set").string()]() -> std::optional<std::string> { return p; }));
  ASSERT_TRUE(poll_until_answer(s));
  // The 30 comes from b.set. A 12 here would mean the older dialog's a.set had won, and a 9 that
  // nothing was loaded.
  EXPECT_DOUBLE_EQ(s.edited_inputs.values[0], 30);
  EXPECT_TRUE(s.message.starts_with("Loaded 1 value")) << s.message;
  // Taking the answer also clears the pending reply, so it cannot be applied a second time.
  EXPECT_FALSE(s.load_reply);
  // The first chooser returns a.set only from here on. The checks below still expect 30, so a late
  // 12 from it would show up there.
  release_first.set_value();  // its answer goes nowhere

  // A cancelled dialog answers nothing; the form and the message stay.
  ASSERT_TRUE(run_dialog_start_load(s, []() -> std::optional<std::string> { return std::nullopt; }));
  // The poll returns true for a cancelled dialog as well: true means the dialog has ended, not
  // that the form changed.
  ASSERT_TRUE(poll_until_answer(s));
  EXPECT_DOUBLE_EQ(s.edited_inputs.values[0], 30);
  EXPECT_TRUE(s.message.starts_with("Loaded 1 value"));
  // A file that cannot be read says so and leaves the form.
  ASSERT_TRUE(
      run_dialog_start_load(s, [p = (dir / "missing.set").string()]() -> std::optional<std::string> { return p; }));
  ASSERT_TRUE(poll_until_answer(s));
  // Unlike a cancel, a failed read replaces the earlier "Loaded" message. Only the prefix is
  // compared, as the reason follows it.
  EXPECT_TRUE(s.message.starts_with("could not read the file: ")) << s.message;
  EXPECT_DOUBLE_EQ(s.edited_inputs.values[0], 30);

  // With a pair, the text is the source's name, a colon and the symbol. Id 1 reads as synth, while
  // 23 and 250 have no name here and fall back to unknown with the symbol kept.
  EXPECT_EQ(run_dialog_instrument_text(std::nullopt), "nothing recorded yet");
  EXPECT_EQ(run_dialog_instrument_text(std::make_pair(uint8_t(1), std::string("TESTUSD"))), "synth:TESTUSD");
  EXPECT_EQ(run_dialog_instrument_text(std::make_pair(uint8_t(23), std::string("BTCUSDT"))), "unknown:BTCUSDT");
  EXPECT_EQ(run_dialog_instrument_text(std::make_pair(uint8_t(250), std::string("X"))), "unknown:X");
}

// The dialog edits its own copy in RunDialogState, and next may change only through an accepted
// OK. Each round edits all three parts of that copy, then checks that none of them leaked into
// next.
TEST(RunDialog, OnlyAnAcceptedOkChangesTheNextRun) {
  NextRunInputs next;
  next.inputs = form_of({entry("fast", 0, 9), entry("slow", 1, 21)});
  next.candle_seconds = 60;
  next.common = {0, 0, true};
  RunDialogState s;
  s.tab = RunDialogTab::Common;
  // Cancel, the close box (Escape is the same press) and a refused OK leave the next run as it was.
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    run_dialog_open(s, next, "/s/fast.vantle");
    s.edited_inputs.values = {12, 30};
    s.common = {2.5, 1, false};
    s.candle_seconds = 5;
    // Round 0 presses Cancel, round 1 the close box and round 2 OK. Only round 2 passes true as
    // the third argument of run_dialog_answer, which is what gets the OK refused.
    RunDialogPress press;
    (way == 0 ? press.cancel : way == 1 ? press.closed : press.ok) = true;
    const auto status = run_dialog_answer(s, press, way == 2, next, std::nullopt);
    EXPECT_FALSE(status);
    EXPECT_EQ(next.inputs.values, (std::vector<double>{9, 21}));
    EXPECT_EQ(next.common, (RunCommonValues{0, 0, true}));
    EXPECT_EQ(next.candle_seconds, 60u);
    // A refused OK leaves the dialog open, so this branch cancels it as well; without that the
    // closed check at the end of the round would fail for round 2.
    if (way == 2) {
      EXPECT_TRUE(s.open);  // refused: open, as edited, with the refusal
      EXPECT_EQ(s.message, kRunGoingInputsRefusal);
      EXPECT_EQ(s.edited_inputs.values, (std::vector<double>{12, 30}));
      RunDialogPress cancel;
      cancel.cancel = true;
      EXPECT_FALSE(run_dialog_answer(s, cancel, false, next, std::nullopt));
      EXPECT_EQ(next.inputs.values, (std::vector<double>{9, 21}));
    }
    EXPECT_FALSE(s.open);
  }
  // Reopening shows the next run's values, not the cancelled edit, on the last tab.
  s.selected_input = 1;
  // A search and a selection are left behind on purpose, so that the next open has something to
  // clear. The tab was set to Common before the rounds and has to survive.
  s.input_search = "fa";
  run_dialog_open(s, next, "/s/fast.vantle");
  EXPECT_EQ(s.edited_inputs.values, (std::vector<double>{9, 21}));
  EXPECT_EQ(s.tab, RunDialogTab::Common);
  EXPECT_TRUE(s.message.empty());
  EXPECT_TRUE(s.input_search.empty());
  EXPECT_FALSE(s.selected_input);
  // An accepted OK applies all three and writes the last inputs.
  TempDir dir("run_dialog_ok");
  s.edited_inputs.values = {12, 21};
  s.common = {2.5, 2, false};
  // The period is brought into the range 1 to 86400 when OK is accepted: 100000 becomes 86400
  // here, and the 0 further down becomes 1.
  s.candle_seconds = 100000;
  RunDialogPress ok;
  ok.ok = true;
  EXPECT_EQ(run_dialog_answer(s, ok, false, next, dir.path()), "Inputs set for the next Start.");
  EXPECT_FALSE(s.open);
  EXPECT_EQ(next.inputs.values, (std::vector<double>{12, 21}));
  EXPECT_EQ(next.common, (RunCommonValues{2.5, 2, false}));
  EXPECT_EQ(next.candle_seconds, 86400u);
  // The file is named after the strategy's stem, so /s/fast.vantle gives _last_fast.set in the
  // sets folder.
  EXPECT_NE(read_file(dir.path("sets/_last_fast.set")).find("fast=12\n"), std::string::npos);
  // Back at the defaults the file goes.
  run_dialog_open(s, next, "/s/fast.vantle");
  // Only the inputs go back to their defaults; the common values are not reset, yet the file is
  // still removed. The inputs alone decide whether it exists.
  inputs_reset_to_defaults(s.edited_inputs);
  s.candle_seconds = 0;
  EXPECT_TRUE(run_dialog_answer(s, ok, false, next, dir.path()));
  EXPECT_EQ(next.candle_seconds, 1u);
  EXPECT_FALSE(fs::exists(dir.path("sets/_last_fast.set")));
}

TEST(RunDialog, GroupTitlesProblemsAndTheDetailLine) {
  struct Case {
    const char* name;
    const char* group;
    const char* title;
  };
  // A given group is used as it is; otherwise the name decides, by parts rather than by prefix.
  // "SL_Ticks" is a stop but "slippage" is not, and "be_offset" is a breakeven but "bet" is not.
  // "T1_size" lands in Targets although "size" alone gives Size, so the order of the rules matters
  // too.
  for (const Case c : {Case{"SL_Ticks", "", "Stop"},
                       {"StopLoss", "", "Stop"},
                       {"slippage", "", "General"},
                       {"TP1", "", "General"},
                       {"T1_size", "", "Targets"},
                       {"time_from", "", "Session"},
                       {"timeout", "", "General"},
                       {"breakeven", "", "Breakeven"},
                       {"be_offset", "", "Breakeven"},
                       {"bet", "", "General"},
                       {"x", "Risk", "Risk"},
                       {"t", "", "General"},
                       {"", "", "General"},
                       {"trailing", "", "Trailing stop"},
                       {"lookback", "", "Noise and swings"},
                       {"max_qty", "", "Size"},
                       {"allow_short", "", "Direction"},
                       {"fib_1", "", "Entry levels"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(input_group_title(entry(c.name, 0, 0, c.group)), c.title);
  }
  // Groups in the order of their first member; two spellings of a group are two groups.
  auto groups = input_groups(
      {entry("size", 0), entry("stop", 1), entry("lots", 2), entry("a", 3, 0, "risk"), entry("b", 4, 0, "Risk")}, "");
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[0].title, "Size");
  // Members are entry indexes. "size" (0) and "lots" (2) share a title although "stop" stands
  // between them, so a group need not be contiguous.
  EXPECT_EQ(groups[0].members, (std::vector<uint64_t>{0, 2}));
  EXPECT_EQ(groups[1].title, "Stop");
  EXPECT_EQ(groups[2].title, "risk");
  EXPECT_EQ(groups[3].title, "Risk");
  // The search: trimmed, ASCII lower-cased, names and labels only.
  InputEntry labelled = entry("len", 0);
  labelled.label = "atr period";
  InputEntry named = entry("use_ATR", 1);
  InputEntry helped = entry("other", 2);
  helped.help = "uses ATR";
  // The no-break space is trimmed like the ordinary blanks. The label "atr period" and the name
  // "use_ATR" both match, while "other" has ATR only in its help text and is left out.
  groups = input_groups({labelled, named, helped}, " \u00a0ATR\t");
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].members, (std::vector<uint64_t>{0, 1}));
  // A group whose members are all filtered out disappears, so no bare titles remain.
  EXPECT_TRUE(input_groups({labelled}, "zzz").empty());

  InputEntry stop = entry("stop_ticks", 0, 8);
  stop.help = "H";
  stop.min = 1;
  stop.max = 50;
  EXPECT_EQ(input_detail_line(stop), "H   (name stop_ticks, range 1 to 50, default 8)");
  // The range is shown only when both limits exist: with the maximum gone, the minimum of 0.25 is
  // not mentioned either.
  stop.max.reset();
  stop.min = 0.25;
  EXPECT_EQ(input_detail_line(stop), "H   (name stop_ticks, default 8)");

  InputsForm f = form_of({entry("risk", 0), entry("length", 1)});
  f.entries[0].label = "Risk";
  f.entries[1].label = "Length";
  f.entries[1].min = 1;
  f.entries[1].max = 10;
  // Both values are bad here, NaN for Risk and 0 for Length, and the first entry's problem is the
  // one reported.
  f.values = {NAN, 0};
  EXPECT_EQ(first_input_problem(f), "Risk is not a number");
  f.values = {1, 0};
  EXPECT_EQ(first_input_problem(f), "Length must be at least 1");
  f.values = {1, 10.5};
  EXPECT_EQ(first_input_problem(f), "Length must be at most 10");
  // The limits are inclusive: 10 passes with a maximum of 10, where 10.5 did not.
  f.values = {1, 10};
  EXPECT_FALSE(first_input_problem(f));
  f.entries.push_back(entry("gone", 7));  // outside the values: skipped
  EXPECT_FALSE(first_input_problem(f));
}

TEST(RunDialog, ValueCellsTagsStepsAndColours) {
  EXPECT_EQ(input_kind_tag(InputKind::Number), "123");
  EXPECT_EQ(input_kind_tag(InputKind::Bool), "y/n");
  EXPECT_EQ(input_kind_tag(InputKind::Choice), "abc");
  EXPECT_EQ(input_kind_tag(InputKind::Duration), "time");
  EXPECT_EQ(input_kind_tag(InputKind::Source), "src");
  EXPECT_EQ(input_kind_tag(InputKind::Color), "rgb");
  struct Step {
    double def;
    std::optional<double> min, step;
    double h;
  };
  // A positive step is used as given, so {10, 0, 5.0} steps by 5; zero and negative steps are
  // ignored. Without one, the step is 1 when the default and the minimum are whole and 0.1 when
  // either has a fraction, as with default 10 and minimum 0.5.
  for (const Step& c : {Step{14, 2, {}, 1},
                        {0.5, {}, {}, 0.1},
                        {10, 0.5, {}, 0.1},
                        {14, 2, 0.0, 1},
                        {14, 2, -3.0, 1},
                        {10, 0, 5.0, 5},
                        {3, {}, {}, 1}}) {
    InputEntry e = entry("x", 0, c.def);
    e.min = c.min;
    e.step = c.step;
    SCOPED_TRACE(std::to_string(c.def));
    EXPECT_DOUBLE_EQ(input_step(e), c.h);
  }
  // Only the low 32 bits are kept, so 2^32 + 5 reads as 5, padded to eight digits. NaN becomes
  // zero.
  EXPECT_EQ(color_hex_text(4294967296.0 + 5), "00000005");
  EXPECT_EQ(color_hex_text(double(0xFF8800AAu)), "FF8800AA");
  EXPECT_EQ(color_hex_text(NAN), "00000000");
  EXPECT_EQ(parse_color_hex("ff8800"), 0xFF8800u);
  // Blanks around the digits and one leading plus are accepted, and hex 1A is 26. The list below
  // holds what is refused: no digits, a minus, a prefix, an inner space and nine digits.
  EXPECT_EQ(parse_color_hex(" +1A "), 26u);
  EXPECT_EQ(parse_color_hex("00000005"), 5u);
  for (const char* bad : {"", "+", "-", "#FF8800", "0xFF", "-5", "123456789", "12 34"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_color_hex(bad));
  }
  // Negative values stop at 0, fractions are cut and values that are too large stop at UINT64_MAX.
  // A plain cast of -3 or 1e30 to an unsigned integer would be undefined behaviour.
  EXPECT_EQ(input_whole_value(-3), 0u);
  EXPECT_EQ(input_whole_value(7.9), 7u);
  EXPECT_EQ(input_whole_value(1e30), UINT64_MAX);
}

TEST(RunDialog, PresetNamesAndStems) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Case holds bare pointers, so these strings need to outlive the loop below. The longer one
  // shows the cut at 60 characters.
  const std::string seventy(70, 'a'), sixty(60, 'a');
  // Blanks and dots go from both ends, inner blanks stay and other characters become "_". The
  // replacement works on characters, not bytes: the two-byte é gives a single "_".
  for (const Case c : {Case{"  ..My Preset!!.. ", "My Preset__"},
                       {"\xc3\xa9-clair", "_-clair"},
                       {"...", ""},
                       {"a/b:c", "a_b_c"},
                       {" . ", ""},
                       {seventy.c_str(), sixty.c_str()}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(clean_preset_name(c.in), c.out);
  }
  // Only the last extension goes, so "fast.exit.vantle" keeps "fast.exit", and a leading dot
  // starts no extension. A path without a usable last name is cleaned as a whole: "/s/.." loses
  // its dots and becomes "_s_".
  for (const Case c : {Case{"breakout.vantle", "breakout"},
                       {"fast.exit.vantle", "fast.exit"},
                       {".hidden", ".hidden"},
                       {"plain", "plain"},
                       {"", ""},
                       {"/s/dir/x.vantle", "x"},
                       {"/s/..", "_s_"},
                       // Separators and "." at the end name no component of their own.
                       {"/s/dir/x.vantle/", "x"},
                       {"/s/dir/x.vantle//", "x"},
                       {"s/x.vantle/./", "x"},
                       {"/", "_"},
                       {".", ""}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(preset_stem(c.in), c.out);
  }
}

TEST(RunDialog, SetFilesListAndPresetsKeepTheirStrategy) {
  TempDir dir("run_dialog_sets");
  const InputsForm f = form_of({entry("fast", 0, 9)});
  EXPECT_EQ(save_preset(f, std::nullopt, "/s/momentum.vantle", "x"), "The Strategies folder is not ready");
  // A name that cleans to nothing is refused, since the file would otherwise be left with no name
  // of its own.
  EXPECT_EQ(save_preset(f, dir.path(), "/s/momentum.vantle", " .. "), "give the preset a name");
  EXPECT_EQ(write_set_file(f, dir.path(), ". .").error(), "give the file a name");
  EXPECT_EQ(save_preset(f, dir.path(), "/s/momentum.vantle", " fast/slow "), "Preset fast_slow saved");
  EXPECT_TRUE(fs::exists(dir.path("sets/momentum__fast_slow.set")));
  // This second strategy's preset must not turn up in momentum's list at the end of the test; the
  // stem before "__" keeps the two apart.
  EXPECT_EQ(save_preset(f, dir.path(), "/s/other.vantle", "fast"), "Preset fast saved");
  // A stem with an unsafe character and a 60-character stem still list what they save.
  const std::string long_stem(60, 'q');
  for (const std::string& strategy : {std::string("/s/caf\xc3\xa9.vantle"), "/s/" + long_stem + ".vantle"}) {
    SCOPED_TRACE(strategy);
    EXPECT_EQ(save_preset(f, dir.path(), strategy, "one"), "Preset one saved");
    EXPECT_EQ(save_preset(f, dir.path(), strategy, "two"), "Preset two saved");
    // Saving and listing must derive the same stem, or a strategy would lose sight of its own
    // presets. Directory order is unspecified, so checking by position relies on a sorted list.
    const auto presets = strategy_presets(dir.path(), strategy);
    ASSERT_EQ(presets.size(), 2u);
    EXPECT_EQ(presets[0].stem, "one");
    EXPECT_EQ(presets[1].stem, "two");
  }
  auto written = write_set_file(f, dir.path(), "a/b:c");
  ASSERT_TRUE(written);
  EXPECT_EQ(fs::path(*written).filename(), "a_b_c.set");
  // Neither the last-inputs file, the .txt file nor the "__" presets saved above may appear among
  // the loadable files, while the extension matches in either case, so x.SET does.
  std::ofstream(dir.path("sets/_last_momentum.set")) << "";
  std::ofstream(dir.path("sets/notes.txt")) << "";
  std::ofstream(dir.path("sets/x.SET")) << "";
  std::vector<std::string> stems;
  for (const SetFileEntry& e : loadable_set_files(dir.path())) stems.push_back(e.stem);
  EXPECT_EQ(stems, (std::vector<std::string>{"a_b_c", "x"}));
  const auto mine = strategy_presets(dir.path(), "/s/momentum.vantle");
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].stem, "fast_slow");
  EXPECT_TRUE(loadable_set_files(dir.path("missing")).empty());
}

TEST(RunDialog, TheLeadingComment) {
  struct Case {
    const char* source;
    std::optional<std::string> shown;
  };
  // The first comment block with something to show is used. Lines with card.id or HOME-STRATE are
  // dropped, so a block made only of them is passed over, and a bare "//" stays as an empty line.
  // A blank line or anything that is not a comment ends the block.
  const Case cases[] = {
      {"// One.\r\n//\n// Two.\nstrategy x\n", "One.\n\nTwo."},
      {"\n\n  // First\n// card.id: X\n// HOME-STRATE 1\n// Last\n\n// after the blank\n", "First\nLast"},
      {"strategy x\n// late\n", std::nullopt},
      {"\n \n\n", std::nullopt},
      {"", std::nullopt},
      {"// a\n/\n// b\n", "a"},
      {"// card.id: X\n\n// HOME-STRATE 1\n\n// The idea.\n\n// later\n", "The idea."},
      {"// card.id: X\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(strategy_leading_comment(c.source), c.shown);
  }
  // Seventy lines go in and the result must end at the sixtieth.
  std::string long_comment;
  for (int i = 1; i <= 70; ++i) long_comment += "// " + std::to_string(i) + "\n";
  const auto cut = strategy_leading_comment(long_comment);
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->ends_with("\n60")) << *cut;
}

TEST(RunDialog, LastInputsFollowTheDefaultsAndNaNCountsAsChanged) {
  TempDir dir("run_dialog_last");
  InputsForm f = form_of({entry("fast", 0, 9)});
  const std::string path = last_inputs_path(dir.path(), "fast.vantle");
  EXPECT_EQ(fs::path(path).filename(), "_last_fast.set");
  ASSERT_TRUE(save_last_inputs(f, dir.path(), "fast.vantle"));
  EXPECT_FALSE(fs::exists(path));
  // NaN differs from the default 9, but a test such as fabs(value - default) > eps is false for it
  // and would take the input as unchanged.
  f.values[0] = NAN;
  ASSERT_TRUE(save_last_inputs(f, dir.path(), "fast.vantle"));
  EXPECT_TRUE(fs::exists(path));
  f.values[0] = 9;
  ASSERT_TRUE(save_last_inputs(f, dir.path(), "fast.vantle"));
  EXPECT_FALSE(fs::exists(path));
}

// A save killed at any moment leaves the old file or the new one, never a part.
TEST(RunDialog, APresetSaveKilledMidwayLeavesAWholeFile) {
  TempDir dir("run_dialog_kill");
  InputsForm old_form = form_of({entry("fast", 0, 9)});
  InputsForm new_form = old_form;
  // Three thousand inputs make the new file large, which gives the kill a better chance of landing
  // in the middle of a save.
  std::vector<InputEntry> many;
  for (int i = 0; i < 3000; ++i) many.push_back(entry("input_" + std::to_string(i), uint64_t(i), i));
  new_form = form_of(many);
  ASSERT_EQ(save_preset(old_form, dir.path(), "/s/m.vantle", "p"), "Preset p saved");
  const std::string path = dir.path("sets/m__p.set");
  // The old text has to be read before the first child starts, because any round may replace the
  // file.
  const std::string old_text = read_file(path), new_text = inputs_to_set_text(new_form);
  for (int round = 0; round < 6; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child never leaves this loop, so it cannot run on into the rest of the test; the
      // signal is what ends it.
      for (;;) (void)save_preset(new_form, dir.path(), "/s/m.vantle", "p");
    }
    // The waits grow from 5 to 40 ms in steps of 7, so the rounds hit different moments of the
    // save.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * round));
    kill(child, SIGKILL);
    int status = 0;
    // Waiting for the child ensures that it is gone before the file is read; otherwise it might
    // still be writing.
    waitpid(child, &status, 0);
    const std::string now = read_file(path);
    EXPECT_TRUE(now == old_text || now == new_text) << now.size();
  }
}

}  // namespace
}  // namespace qx::app
