// The scripts panel without a window: templates byte for byte, a new text forgets
// the applied version and slot, the draft cycle's rules, going to a line by
// characters, fixes applied from the largest start, the underlined pieces, saved
// scripts listed, saved whole and never half-written, and the Test results texts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <tuple>

#include "app/automation/slot_table.hpp"
#include "app/scripts/saved_scripts.hpp"
#include "app/scripts/script_editor.hpp"
#include "app/scripts/script_problems.hpp"
#include "app/scripts/test_results_text.hpp"
#include "app/scripts/tests/python_reference.hpp"
#include "app/scripts/trade_markers.hpp"
#include "bars/series.hpp"
#include "core/view.hpp"
#include "script/compile/compile.hpp"
#include "shell/file_write.hpp"

namespace qx::app {
namespace {
namespace fs = std::filesystem;

TEST(ScriptTemplates, AreTheFourTextsByteForByteAndCompileClean) {
  const auto& t = script_templates();
  const size_t sizes[] = {74, 67, 214, 438};
  const bool strategy[] = {false, false, true, true};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(t[i].text.size(), sizes[i]) << t[i].name;
    EXPECT_EQ(t[i].is_strategy, strategy[i]);
    EXPECT_EQ(t[i].text.find('\r'), std::string_view::npos);
    EXPECT_TRUE(t[i].text.ends_with("\n"));
    // Clean: not an error, a warning or a hint in the Problems list (the fourth is the
    // strategy demo's text, a user's first look at the checker).
    const script::CompiledScript out = script::script_compile(std::string(t[i].text), {});
    EXPECT_FALSE(script::has_errors(out.diagnostics)) << t[i].name;
    for (const script::Diagnostic& d : out.diagnostics)
      ADD_FAILURE() << t[i].name << ": line " << d.line << ": " << d.code_text() << " " << d.message;
  }
  // The eleventh line of the fourth starts with four spaces.
  std::string_view four = t[3].text;
  for (int l = 1; l < 11; ++l) four = four.substr(four.find('\n') + 1);
  EXPECT_TRUE(four.starts_with("    buy("));
  EXPECT_EQ(script_template_for_command("scripts.new_oscillator")->name, "RSI");
  EXPECT_EQ(script_template_for_command("scripts.new_strategy")->name, "My first strategy");
  EXPECT_FALSE(script_template_for_command("scripts.new_thing"));
}

TEST(ScriptEditor, ANewTextForgetsFileVersionDraftSlotAndProblemsButKeepsTheChart) {
  ScriptEditorState e;
  e.path = "/x/a.vantle";
  e.compile.module = std::vector<uint8_t>{1};
  e.compile.compiled_hash = 9;
  e.compile.diagnostics.push_back(script::Diagnostic{});
  e.compile.status = "not updated: 1 problem";
  e.applied_hash = 9;
  e.applied_text = "old";
  e.draft = true;
  e.slot = 4;
  e.chart = 77;
  e.overlay = 2;
  script_editor_set_text(e, "RSI", "indicator \"RSI\"\n", false, 100);
  EXPECT_EQ(e.name, "RSI");
  EXPECT_FALSE(e.path);
  EXPECT_FALSE(e.compile.module);
  EXPECT_FALSE(e.applied_hash);
  EXPECT_FALSE(e.applied_text);
  EXPECT_FALSE(e.draft);
  EXPECT_FALSE(e.slot);
  EXPECT_TRUE(e.compile.edited);
  EXPECT_TRUE(e.compile.diagnostics.empty());
  EXPECT_EQ(e.compile.status, "");
  EXPECT_EQ(e.chart, 77u);
  EXPECT_EQ(e.overlay, 2u);
}

TEST(ScriptEditor, TheDraftCycleMarksOnlyAnAppliedStrategysOtherVersion) {
  ScriptEditorState e;
  e.is_strategy = false;
  EXPECT_EQ(script_after_good_compile(e, 5), CompileFollowUp::Apply);  // indicators go on at once
  e.is_strategy = true;
  EXPECT_EQ(script_after_good_compile(e, 5), CompileFollowUp::Apply);  // never applied
  e.applied_hash = 5;
  e.applied_text = "applied";
  EXPECT_EQ(script_after_good_compile(e, 6), CompileFollowUp::None);
  EXPECT_TRUE(e.draft);
  EXPECT_EQ(script_after_good_compile(e, 5), CompileFollowUp::None);
  EXPECT_FALSE(e.draft);
  e.text = "edited";
  e.draft = true;
  EXPECT_TRUE(script_discard_draft(e, 10));
  EXPECT_EQ(e.text, "applied");
  EXPECT_FALSE(e.draft);
  EXPECT_TRUE(e.compile.edited);
  e.applied_text.reset();
  EXPECT_FALSE(script_discard_draft(e, 11));
}

TEST(ScriptEditor, StrategyKindAndGoToLineCountCharacters) {
  EXPECT_TRUE(script_text_is_strategy("\n\n  \tstrategy \"x\"\n"));
  EXPECT_FALSE(script_text_is_strategy("indicator \"strategy\"\n"));
  EXPECT_FALSE(script_text_is_strategy("strateg"));
  const std::string text = "a\xc3\xa9\n\xe2\x82\xac\nlast";  // "aé", "€", "last"
  const struct {
    uint32_t line;
    size_t chars;
  } cases[] = {{0, 0}, {1, 0}, {2, 3}, {3, 5}, {4, 9}, {99, 9}};
  for (const auto& c : cases) EXPECT_EQ(editor_cursor_for_line(text, c.line), c.chars) << c.line;
  EXPECT_EQ(editor_byte_of_cursor(text, 3), 4u);
}

TEST(ScriptEditor, StateTextsOfTheChartInstance) {
  using K = strat::StrategyStateKind;
  const struct {
    strat::StrategyState s;
    const char* text;
  } cases[] = {
      {{K::Compiling, 0, {}, 0}, "Compiling"}, {{K::LoadingHistory, 40, {}, 0}, "LoadingHistory { pct: 40 }"},
      {{K::Running, 0, {}, 0}, "Running"},     {{K::Signals, 0, {}, 0}, "Signals"},
      {{K::Armed, 0, {}, 0}, "Armed"},         {{K::Degraded, 2, {}, 0}, "Degraded(2)"},
      {{K::Paused, 1, {}, 0}, "Paused(1)"},    {{K::Faulted, 0, {}, 12}, "Faulted { line: 12 }"},
      {{K::Stopped, 0, {}, 0}, "Stopped"},
  };
  for (const auto& c : cases) EXPECT_EQ(strategy_state_text(c.s), c.text);
  ScriptEditorState e;
  e.compile.status = "on chart";
  EXPECT_EQ(script_state_label(e), "on chart");
  e.shared->state = strat::StrategyState{K::Faulted, 0, {}, 12};
  EXPECT_EQ(script_state_label(e), "Faulted { line: 12 }");
}

script::Diagnostic diag(uint32_t start, uint32_t end, script::Severity s, std::vector<script::FixIt> fixes = {}) {
  script::Diagnostic d;
  d.start = start;
  d.end = end;
  d.severity = s;
  d.fixes = std::move(fixes);
  d.line = 3;
  d.message = "unknown name";
  return d;
}

TEST(ScriptProblems, RowTextsTabLabelAndFixes) {
  EXPECT_EQ(problems_tab_label(0), "Problems (0)");
  script::Diagnostic d = diag(0, 1, script::Severity::Error);
  EXPECT_EQ(problem_row_text(d), "line 3: unknown name");
  d.note = "did you mean close?";
  d.severity = script::Severity::Warning;
  EXPECT_EQ(problem_row_text(d), "line 3: unknown name\n        did you mean close?  (warning)");
  d.severity = script::Severity::Hint;
  d.note.reset();
  EXPECT_EQ(problem_row_text(d), "line 3: unknown name  (hint)");

  const struct {
    const char* text;
    std::vector<script::TextEdit> edits;
    const char* out;
    size_t applied;
  } cases[] = {
      // Byte 40 goes first, so the one at 10 still fits.
      {"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGH",
       {{"<10>", 10, 11}, {"<40>", 40, 41}},
       "0123456789<10>bcdefghijklmnopqrstuvwxyzABCD<40>FGH",
       2},
      {"short", {{"x", 2, 3}, {"y", 4, 9}}, "shxrt", 1},            // past the end: skipped
      {"short", {{"x", 3, 2}}, "short", 0},                         // reversed: skipped
      {"a\xc3\xa9z", {{"E", 2, 3}, {"Z", 3, 4}}, "a\xc3\xa9Z", 1},  // inside a character: skipped
      {"ab", {{"1", 1, 1}, {"2", 1, 1}}, "a21b", 2},                // equal starts keep their order
  };
  for (const auto& c : cases) {
    std::string t = c.text;
    EXPECT_EQ(apply_fix_edits(t, c.edits), c.applied) << c.text;
    EXPECT_EQ(t, c.out) << c.text;
  }
}

// The per-byte model: each byte's most severe covering span, spans clamped to the text.
std::vector<int> byte_model(const std::vector<script::Diagnostic>& ds, uint32_t len) {
  std::vector<int> out(len, -1);
  for (uint32_t b = 0; b < len; ++b)
    for (const auto& d : ds)
      if (d.start <= b && b < d.end && (out[b] < 0 || int(d.severity) < out[b])) out[b] = int(d.severity);
  return out;
}

TEST(ScriptProblems, PiecesAgreeWithTheMostSevereCoveringSpanOfEveryByte) {
  std::mt19937 rng(7);
  EditorPieceScratch scratch;
  std::vector<EditorPiece> pieces;
  for (int round = 0; round < 300; ++round) {
    const uint32_t len = rng() % 60;
    std::vector<script::Diagnostic> ds;
    for (int k = int(rng() % 6); k > 0; --k) {
      const uint32_t a = rng() % 70, b = rng() % 70;  // some past the end, some reversed
      ds.push_back(diag(a, b, script::Severity(rng() % 3)));
    }
    editor_pieces(ds, len, scratch, pieces);
    const std::vector<int> model = byte_model(ds, len);
    uint32_t at = 0;
    for (const EditorPiece& p : pieces) {
      ASSERT_EQ(p.start, at);
      ASSERT_LT(p.start, p.end);
      for (uint32_t b = p.start; b < p.end; ++b)
        ASSERT_EQ(p.severity ? int(*p.severity) : -1, model[b]) << "round " << round << " byte " << b;
      at = p.end;
    }
    ASSERT_EQ(at, len);
  }
  // An error inside a warning: three pieces, the middle one an error.
  editor_pieces({diag(0, 10, script::Severity::Warning), diag(3, 5, script::Severity::Error)}, 12, scratch, pieces);
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_EQ(pieces[1], (EditorPiece{3, 5, script::Severity::Error}));
  EXPECT_EQ(pieces[3], (EditorPiece{10, 12, std::nullopt}));
}

// A piece is underlined line by line under its glyphs: an empty line inside a span and the
// line break a span starts on show no underline of their own.
TEST(ScriptProblems, UnderlinesSkipLineBreaksAndEmptyLines) {
  const std::string_view text = "x = (a +\n\n  b)\nz";
  using Segments = std::vector<std::pair<uint32_t, uint32_t>>;
  Segments out;
  const struct {
    uint32_t start, end;
    Segments want;
  } cases[] = {
      {4, 14, {{4, 8}, {10, 14}}},  // over the empty line 2
      {8, 14, {{10, 14}}},          // starts on line 1's break
      {8, 10, {}},                  // only two line breaks
      {0, 3, {{0, 3}}},
      {13, 40, {{13, 14}, {15, 16}}},  // past the end of the text
      {9, 9, {}},
  };
  for (const auto& c : cases) {
    editor_underline_segments(text, c.start, c.end, out);
    EXPECT_EQ(out, c.want) << c.start << ".." << c.end;
  }
}

class SavedScripts : public testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("qx_saved_scripts_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  void touch(const std::string& name, const std::string& text = "x") {
    fs::create_directories(dir / "scripts");
    std::ofstream(dir / "scripts" / name, std::ios::binary) << text;
  }
  fs::path dir;
};

TEST_F(SavedScripts, ListOnlyLowerCaseVantleFilesByTheirStem) {
  EXPECT_TRUE(list_saved_scripts(dir.string()).empty());  // no folder yet
  for (const char* n : {"MyIdea.vantle", "a.b.vantle", "Note.VANTLE", ".vantle", "plain"}) touch(n);
  EXPECT_EQ(list_saved_scripts(dir.string()), (std::vector<std::string>{"MyIdea", "a.b"}));
}

TEST_F(SavedScripts, SaveWritesTheNamedFileThenTheSameFileAndRefusesBadNames) {
  const std::string folder = dir.string();
  auto saved = save_script(folder, std::nullopt, "My first average", "text one");
  ASSERT_TRUE(saved && *saved);
  EXPECT_EQ(fs::path(**saved), dir / "scripts" / "My first average.vantle");
  EXPECT_TRUE(fs::is_directory(dir / "layouts"));
  // Renamed since: the same file.
  auto again = save_script(folder, *saved, "Renamed", "text two");
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(**again, **saved);
  EXPECT_EQ(*load_saved_script(folder, "My first average"), "text two");
  for (const char* bad : {"aux", "ends with a dot.", ""}) {
    auto none = save_script(folder, std::nullopt, bad, "t");
    ASSERT_TRUE(none) << bad;
    EXPECT_FALSE(*none) << bad;
  }
  EXPECT_EQ(list_saved_scripts(folder), (std::vector<std::string>{"My first average"}));
  // A folder that cannot be written says why, in one line.
  fs::create_directories(dir / "scripts" / "Blocked.vantle");
  auto failed = save_script(folder, std::nullopt, "Blocked", "t");
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
  // Not UTF-8: not loaded.
  touch("Broken.vantle", "\xff\xfe");
  EXPECT_FALSE(load_saved_script(folder, "Broken"));
}

TEST_F(SavedScripts, AKillDuringRepeatedSavesLeavesTheOldOrTheNewText) {
  const std::string folder = dir.string();
  const std::string a(200'000, 'a'), b(300'000, 'b');
  ASSERT_TRUE(save_script(folder, std::nullopt, "Racer", a));
  for (int round = 0; round < 6; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) (void)save_script(folder, std::nullopt, "Racer", i % 2 ? a : b);
    }
    usleep(20'000 + 7'000 * round);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    const auto text = load_saved_script(folder, "Racer");
    ASSERT_TRUE(text);
    EXPECT_TRUE(*text == a || *text == b) << "round " << round << ": " << text->size() << " bytes";
  }
}

TEST(TestResultsText, TimesTradeRowsAndTheRecordedLine) {
  EXPECT_EQ(test_time_text(int64_t(1'709'647'389) * 1'000'000'000), "05 Mar 14:03:09");
  EXPECT_EQ(test_time_text(-1'000'000'000), "31 Dec 23:59:59");  // before 1970
  EXPECT_EQ(test_clock_text(int64_t(1'709'647'389) * 1'000'000'000 + 999), "14:03:09");
  ResultTrade t;
  t.n = 7;
  t.long_side = false;
  t.entry_t = int64_t(1'709'647'389) * 1'000'000'000;
  t.exit_t = t.entry_t + 61'000'000'000;
  t.entry_price_units = 64123.5;
  t.exit_price_units = 64100;
  t.size = 0.01;
  t.pnl = -12.5;
  t.fees = 0.3;
  EXPECT_EQ(test_trade_row_text(t),
            "#7  short 05 Mar 14:03:09 -> 14:04:10     64123.50 -> 64100.00   size 0.01      -12.50  fees 0.30");
  t.size = 1e-8;  // one unit of a coin with eight decimals
  EXPECT_NE(test_trade_row_text(t).find("size 0.00000001 "), std::string::npos) << test_trade_row_text(t);
  EXPECT_EQ(recorded_days_text(2, 20260301, 20260302), "Recorded data for this chart: 2 day(s), 20260301 to 20260302");
  EXPECT_EQ(recorded_days_text(1, 20260301, 20260301), "Recorded data for this chart: 1 day, 20260301 to 20260301");
}

TEST(TestResultsText, EquityFrameClickAndValueAt) {
  std::vector<EquityPoint> flat = {{0, 1000}, {10, 1000}};
  EquityFrame f = equity_frame(flat, 1000, 0, 0, 100, 150);
  EXPECT_DOUBLE_EQ(f.pad, 0.01);
  EXPECT_TRUE(equity_drop_quads(flat, f).empty());
  std::vector<EquityPoint> rising = {{0, 1}, {1, 2}, {2, 3}};
  EXPECT_TRUE(equity_drop_quads(rising, equity_frame(rising, 1, 0, 0, 10, 10)).empty());
  EXPECT_EQ(equity_at(rising, -5), 1);
  EXPECT_EQ(equity_at(rising, 1), 2);
  std::vector<ResultTrade> trades(2);
  trades[0].exit_t = 10;
  trades[1].exit_t = 20;
  EXPECT_EQ(trade_for_click(trades, 5), 0u);
  EXPECT_EQ(trade_for_click(trades, 15), 1u);
  EXPECT_EQ(trade_for_click(trades, 99), 1u);
  EXPECT_FALSE(trade_for_click({}, 1));
}

// A long run changes its equity a million times: the curve handed to
// the toolkit has at most four points a pixel column, starts and ends where the samples do,
// and follows the area when the window is resized.
TEST(TestResultsText, TheEquityLineHasAtMostFourPointsAColumn) {
  std::vector<EquityPoint> eq;
  double v = 10'000;
  uint64_t seed = 7;
  for (int64_t i = 0; i < 1'000'000; ++i) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    v += double(int64_t(seed >> 60) - 8) * 0.01;
    eq.push_back({i * 170'000'000, v});
  }
  EquityLineCache cache;
  for (const float width : {640.0f, 900.0f}) {
    const EquityFrame f = equity_frame(eq, 10'000, 20, 40, width, 150);
    const std::vector<ImVec2>& line = equity_line_cached(cache, eq, f, 1);
    EXPECT_LE(line.size(), 4 * size_t(width + 1)) << width;
    EXPECT_GE(line.size(), 2 * size_t(width)) << width;
    EXPECT_FLOAT_EQ(line.front().x, 20);
    EXPECT_FLOAT_EQ(line.front().y, f.y(eq.front().equity));
    EXPECT_FLOAT_EQ(line.back().x, 20 + width);
    EXPECT_FLOAT_EQ(line.back().y, f.y(eq.back().equity));
  }
  // Twice the pixels (a scaled framebuffer): twice the columns.
  const EquityFrame f = equity_frame(eq, 10'000, 20, 40, 900, 150);
  EXPECT_GT(equity_line_cached(cache, eq, f, 2).size(), 4 * 901u);
}

// The shading drawn a rectangle a pixel column shades the pixels that the drop quads shade
// (a pixel whose centre lies in a quad; the fill has no soft edges), found here by a plain
// inside test of every pixel centre against the quads of the running-high rule.
TEST(TestResultsText, TheShadingColumnsShadeThePixelsOfTheDropQuads) {
  std::mt19937_64 rng(11);
  std::normal_distribution<double> step(0, 1);
  for (const auto& [n, scale, left] : {std::tuple{300, 1.0f, 20.25f}, std::tuple{40'000, 1.0f, 7.6f},
                                       std::tuple{40'000, 2.0f, 3.3f}, std::tuple{5, 1.0f, 0.0f}}) {
    std::vector<EquityPoint> eq;
    double v = 1000;
    int64_t t = 0;
    for (int i = 0; i < n; ++i) {
      eq.push_back({t, v});
      v += step(rng);
      t += 1 + int64_t(rng() % 1000);
    }
    const EquityFrame f = equity_frame(eq, 1000, left, 30, 500, 150);
    std::set<std::pair<long, long>> want, got;
    double high = -INFINITY;
    for (size_t i = 1; i < eq.size(); ++i) {
      const double h1 = std::max(high, eq[i - 1].equity), h2 = std::max(h1, eq[i].equity);
      const bool shaded = eq[i - 1].equity < h1 || eq[i].equity < h2;
      high = h1;
      if (!shaded) continue;
      // Corners clockwise on screen: top left, top right, bottom right, bottom left.
      const double q[4][2] = {{f.x(eq[i - 1].t) * scale, f.y(h1) * scale},
                              {f.x(eq[i].t) * scale, f.y(h2) * scale},
                              {f.x(eq[i].t) * scale, f.y(eq[i].equity) * scale},
                              {f.x(eq[i - 1].t) * scale, f.y(eq[i - 1].equity) * scale}};
      for (long px = long(std::floor(q[0][0])); px <= long(q[1][0]); ++px)
        for (long py = long(std::floor(std::min(q[0][1], q[1][1]))); py <= long(std::max(q[2][1], q[3][1])); ++py) {
          const double cx = px + 0.5, cy = py + 0.5;
          bool inside = true;
          for (int e = 0; e < 4 && inside; ++e) {
            const double* a = q[e];
            const double* b = q[(e + 1) % 4];
            if (a[0] == b[0] && a[1] == b[1]) continue;  // a drop that ends on a new high is a triangle
            // A centre on the top or the left edge is inside, one on the right or the bottom
            // edge is not, as a rasterizer decides (each pixel belongs to one quad).
            const double side = (b[0] - a[0]) * (cy - a[1]) - (b[1] - a[1]) * (cx - a[0]);
            inside = e == 0 || e == 3 ? side >= 0 : side > 0;
          }
          if (inside) want.insert({px, py});
        }
    }
    const auto columns = equity_drop_columns(eq, f, scale);
    EXPECT_LE(columns.size(), size_t(500 * scale) + 1);
    for (const auto& r : columns) {
      const long px = long(std::floor(r[0] * scale + 0.25f));
      EXPECT_NEAR((r[2] - r[0]) * scale, 1.0, 1e-4);
      for (long py = long(std::ceil(r[1] * scale - 0.5)); py + 0.5 < r[3] * scale; ++py) got.insert({px, py});
    }
    std::vector<std::pair<long, long>> differ;
    std::set_symmetric_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(differ));
    EXPECT_EQ(differ.size(), 0u) << n << " samples, scale " << scale << ": " << want.size() << " shaded pixels";
    if (n > 5) EXPECT_GT(want.size(), 1000u);
  }
}

TEST(SlotTable, RunningRuleRegistrationAndReplacementOnAFakeChannel) {
  struct Fake final : AutomationLink {
    std::vector<AutomationCommand> sent;
    bool send(AutomationCommand c) override {
      sent.push_back(std::move(c));
      return true;
    }
    std::optional<std::vector<SlotReport>> reports() override { return std::nullopt; }
  } link;
  std::vector<StrategySlot> slots;
  std::vector<SlotReport> reports;
  SlotTable t{slots, reports, &link};
  uint32_t next = 1;
  StrategyRecord r;
  r.name = "Cross";
  auto id = strategy_register_slot(t, r, 5, 42, 0xAA, next);
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, 1u);
  // Started, not reported yet: running, so registering again refuses.
  slots[0].active = true;
  EXPECT_TRUE(strategy_is_paper_trading(t, 1));
  EXPECT_EQ(strategy_register_slot(t, r, 5, 42, 0xAB, next).error(),
            "Cross is trading; the new version stays a draft until you press Apply and restart paper trading");
  // The same script on another instrument is another slot.
  EXPECT_EQ(*strategy_register_slot(t, r, 6, 43, 0xAA, next), 2u);
  const struct {
    SlotReportState state;
    bool running;
    const char* text;
  } cases[] = {{SlotReportState::Signals, false, "Signals"},
               {SlotReportState::Armed, true, "Armed (paper trading)"},
               {SlotReportState::Paused, true, "Paused: limit"},
               {SlotReportState::Faulted, false, "Faulted: limit"},
               {SlotReportState::Stopped, false, "Stopped"}};
  for (const auto& c : cases) {
    reports = {SlotReport{}};
    reports[0].slot = 1;
    reports[0].state = c.state;
    reports[0].state_text = "limit";
    EXPECT_EQ(slot_is_running(slots[0], reports), c.running) << c.text;
    EXPECT_EQ(slot_state_text(reports[0]), c.text);
  }
  // Replacing: Stop (position kept), Remove, Add, and Start only with paper trading on.
  for (bool enabled : {true, false}) {
    link.sent.clear();
    strategy_slot_replace(t, 1, r, 0xBB, 5, enabled);
    std::vector<AutomationCommandKind> kinds;
    for (const auto& c : link.sent) kinds.push_back(c.kind);
    std::vector<AutomationCommandKind> want = {AutomationCommandKind::Stop, AutomationCommandKind::Remove,
                                               AutomationCommandKind::Add};
    if (enabled) want.push_back(AutomationCommandKind::Start);
    EXPECT_EQ(kinds, want);
    EXPECT_FALSE(link.sent[0].close);
    EXPECT_EQ(slots[0].version_hash, 0xBBu);
    EXPECT_EQ(slots[0].active, enabled);
  }
  // A slot the list does not hold: the commands go, no slot changes.
  link.sent.clear();
  strategy_slot_replace(t, 99, r, 0xCC, 5, true);
  EXPECT_EQ(link.sent.size(), 4u);
  EXPECT_EQ(slots.size(), 2u);
  // Start paper trading refuses with the setting off, and says so.
  std::vector<std::string> toasts;
  EXPECT_FALSE(automation_start_paper(t, false, 2, [&](std::string s) { toasts.push_back(s); }));
  EXPECT_EQ(toasts, std::vector<std::string>{std::string(kPaperOffText)});
  EXPECT_TRUE(automation_start_paper(t, true, 2, [&](std::string s) { toasts.push_back(s); }));
  EXPECT_TRUE(slots[1].active);
}

TEST(SlotTable, CardTexts) {
  strat::StrategyParams p;
  p.size = 1;
  p.allow = strat::Allow::Both;
  p.max_orders_per_minute = 10;
  p.max_loss_today = 250;
  EXPECT_EQ(paper_params_text(p),
            "Order size 1 (long and short, up to 10 orders a minute, stops itself after losing 250 today). Your "
            "account limits apply too; on a fault it keeps the stop.");
  p.size = 0.5;
  p.allow = strat::Allow::Long;
  p.max_position = 2.5;
  p.max_loss_today = 99.6;
  p.on_fault = strat::OnFault::CancelAll;
  EXPECT_EQ(paper_params_text(p),
            "Order size 0.5 (long only, most 2.5 open, up to 10 orders a minute, stops itself after losing 100 "
            "today). Your account limits apply too; on a fault it cancels everything.");
  p.max_position = 0;
  p.max_loss_today = 0;
  p.on_fault = strat::OnFault::Exit;
  p.allow = strat::Allow::Short;
  EXPECT_EQ(paper_params_text(p),
            "Order size 0.5 (short only, up to 10 orders a minute). Your account limits apply too; on a fault it "
            "closes the position.");
  EXPECT_EQ(paper_fingerprint_text(0xff, std::nullopt), "Strategy fingerprint 00000000000000ff");
  EXPECT_EQ(paper_fingerprint_text(0xff, std::string("/d/strategies/trend.vantle")),
            "Strategy fingerprint 00000000000000ff (trend.vantle, Strategies folder)");
  // A file name that is not UTF-8 leaves the folder note out.
  EXPECT_EQ(paper_fingerprint_text(0xff, std::string("/d/strategies/tr\xffnd.vantle")),
            "Strategy fingerprint 00000000000000ff");
  // The state colours are the palette's status words; a stopped card is written muted.
  ThemePalette pal{};
  pal.text = 1, pal.text_muted = 2, pal.positive = 3, pal.negative = 4, pal.status_ok = 5, pal.status_pending = 6;
  pal.status_bad = 7, pal.info_accent = 8;
  const std::pair<SlotReportState, uint32_t> colours[] = {{SlotReportState::Signals, 8},
                                                          {SlotReportState::Armed, 5},
                                                          {SlotReportState::Paused, 6},
                                                          {SlotReportState::Faulted, 7},
                                                          {SlotReportState::Stopped, 2}};
  for (const auto& [state, want] : colours) EXPECT_EQ(slot_state_colour(pal, state), want) << int(state);
  SlotReport r;
  r.realized = 12.5;
  r.unrealized = -3;
  r.orders_sent = 4;
  r.refusals = 1;
  r.updates_run = 17;
  EXPECT_EQ(paper_position_text(r),
            "Position 0 | profit today +12.50 | open -3.00 | orders 4 (refused 1) | ran 17 times");
  EXPECT_EQ(paper_unmanaged_text(3), "Unmanaged: 3 left open, its stop and target are kept.");
  EXPECT_EQ(shortest_plain_number(1e-7), "0.0000001");
  EXPECT_EQ(shortest_plain_number(0.1), "0.1");
}

bars::Bar candle(uint64_t key, int64_t open, int64_t end) {
  bars::Bar b;
  b.index = key;
  b.open_time = open;
  b.end_time = end;
  return b;
}

// The points of series `id`: (key, value) in order.
std::vector<std::pair<int64_t, double>> points(const core::SeriesList& l, uint32_t id) {
  std::vector<std::pair<int64_t, double>> out;
  for (const auto& s : l.series)
    if (s.id == id)
      for (const auto& p : s.points) out.emplace_back(p.time, p.value);
  return out;
}

TEST(TradeMarkers, EachCandleShowsItsLastEntryAndExit) {
  auto shared = std::make_shared<SharedTradeMarkers>();
  TradeMarkersOverlay o(shared);
  EXPECT_EQ(o.label(), "Trade markers");
  core::SeriesList out;
  EXPECT_FALSE(o.needs_refeed());
  o.update(candle(0, 0, 59), out);  // an empty list emits nothing
  EXPECT_TRUE(out.series.empty());
  // Given out of order: shown sorted. Two entries in candle 0; one at exactly the next open.
  show_trade_markers(*shared, {{30, 11, false}, {10, 10, false}, {60, 12, false}, {45, 20, true}});
  EXPECT_TRUE(o.needs_refeed());
  EXPECT_FALSE(o.needs_refeed());
  o.update(candle(0, 0, 59), out);
  o.update(candle(1, 60, 60), out);
  EXPECT_EQ(points(out, 0), (std::vector<std::pair<int64_t, double>>{{0, 11}, {1, 12}}));
  EXPECT_EQ(points(out, 1), (std::vector<std::pair<int64_t, double>>{{0, 20}}));
  // The same candle again rewrites its point.
  o.update(candle(1, 60, 60), out);
  EXPECT_EQ(points(out, 0).size(), 2u);
  // A candle whose last time lies before its open still covers its open time.
  show_trade_markers(*shared, {{120, 5, true}});
  ASSERT_TRUE(o.needs_refeed());
  core::SeriesList fresh;
  o.update(candle(2, 120, 100), fresh);
  EXPECT_EQ(points(fresh, 1), (std::vector<std::pair<int64_t, double>>{{2, 5}}));
  // A marker that came after the previous candle's last update still lands on it.
  show_trade_markers(*shared, {{150, 7, false}, {200, 8, false}});
  ASSERT_TRUE(o.needs_refeed());
  core::SeriesList late;
  o.update(candle(3, 120, 140), late);  // covers 120..140
  o.update(candle(4, 180, 200), late);  // 150 lies before 180: candle 3's
  EXPECT_EQ(points(late, 0), (std::vector<std::pair<int64_t, double>>{{3, 7}, {4, 8}}));
}

// A chart's closed one-minute candle ends where the next one opens: a fill at exactly that
// time is the next candle's alone, however the chart feeds the candles again (a refeed after
// the markers changed, or the closed candle once more before the forming one).
TEST(TradeMarkers, AFillAtTheNextCandlesOpenIsOnTheNextCandleOnly) {
  constexpr int64_t kMinute = 60'000'000'000;
  auto made = bars::series_new_from_bar_spec({0, 60, 0}, bars::utc_day_calendar(), 16, 64);
  ASSERT_TRUE(made.has_value());
  bars::BarSeries s = std::move(*made);
  bars::bar_series_apply_trade(s, 10 * kMinute + 5, 100, 1, 1);
  bars::bar_series_apply_trade(s, 11 * kMinute, 101, 1, 1);  // opens the next minute
  ASSERT_EQ(s.bars.size(), 2u);
  ASSERT_EQ(s.bars[0].forming, 0);
  ASSERT_EQ(s.bars[0].end_time, 11 * kMinute);  // the closed candle's scheduled end
  auto shared = std::make_shared<SharedTradeMarkers>();
  TradeMarkersOverlay o(shared);
  // A buy filled on the trade that opened the second minute, an exit in the first.
  show_trade_markers(*shared, {{11 * kMinute, 101, false}, {10 * kMinute + 30, 99, true}});
  ASSERT_TRUE(o.needs_refeed());
  core::SeriesList refeed;
  for (const bars::Bar& b : s.bars) o.update(b, refeed);
  EXPECT_EQ(points(refeed, 0), (std::vector<std::pair<int64_t, double>>{{1, 101}}));
  EXPECT_EQ(points(refeed, 1), (std::vector<std::pair<int64_t, double>>{{0, 99}}));
  // Fed as a live chart does: the first minute while it forms, then closed, then the next.
  bars::Bar forming = s.bars[0];
  forming.forming = 1;
  forming.end_time = 10 * kMinute + 5;
  o.reset();
  core::SeriesList live;
  o.update(forming, live);
  o.update(s.bars[0], live);
  o.update(s.bars[1], live);
  EXPECT_EQ(points(live, 0), (std::vector<std::pair<int64_t, double>>{{1, 101}}));
  EXPECT_EQ(points(live, 1), (std::vector<std::pair<int64_t, double>>{{0, 99}}));
  bars::series_release(s);
}

// The money text's sign is the value's own, also where the cents round to nothing.
TEST(ScriptsTexts, MoneyTextsSignTheValueItself) {
  const std::pair<double, const char*> cases[] = {
      {1234.5, "+1,234.50"},
      {-0.5, "-0.50"},
      {0, "0.00"},
      {-0.0, "0.00"},
      {0.004, "+0.00"},
      {-0.004, "-0.00"},
      {1234567.891, "+1,234,567.89"},
      {-12.5, "-12.50"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(format_signed_amount(v), text) << v;
}

// The texts and shapes against a reference written in Python from the same rules,
// over random values: money texts, time texts, the shading and the underlined pieces.
TEST(ScriptsReference, TextsShadingAndPiecesAgreeWithThePythonReference) {
  ASSERT_EQ(access("/usr/bin/python3", X_OK), 0) << "the reference needs Debian's python3 package";
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> money(-2e7, 2e7);
  std::vector<std::string> commands;
  std::vector<std::function<std::string()>> ours;
  const double fixed[] = {1234.5, -0.5, 0, 1234567.891, -12.5, 0.004, -0.004, 999.995, 1e15, -0.0};
  std::vector<double> amounts(std::begin(fixed), std::end(fixed));
  for (int i = 0; i < 300; ++i) amounts.push_back(i % 3 ? money(rng) : std::round(money(rng)) / 1000);
  char buf[64];
  for (double v : amounts) {
    std::snprintf(buf, sizeof buf, "%.17g", v);
    commands.push_back(std::string("amount ") + buf);
    ours.push_back([v] { return format_signed_amount(v); });
  }
  for (int i = 0; i < 200; ++i) {
    const int64_t ns = int64_t(rng() % 8'000'000'000'000'000'000ull) - 2'000'000'000'000'000'000ll;
    commands.push_back("time " + std::to_string(ns));
    ours.push_back([ns] { return test_time_text(ns); });
  }
  for (int i = 0; i < 200; ++i) {
    std::vector<EquityPoint> eq;
    std::string cmd = "shade";
    double v = 1000;
    for (int k = int(rng() % 12); k > 0; --k) {
      v += double(int64_t(rng() % 21) - 10);  // steps, flats and new highs
      eq.push_back({int64_t(eq.size()), v});
      std::snprintf(buf, sizeof buf, " %.17g", v);
      cmd += buf;
    }
    commands.push_back(cmd);
    ours.push_back([eq] {
      const EquityFrame f = equity_frame(eq, 1000, 0, 0, 500, 150);
      const auto quads = equity_drop_quads(eq, f);
      // Our quads back in equity terms: each pair shaded or not, with its two high levels.
      std::string out;
      size_t q = 0;
      double high = -INFINITY;
      for (size_t i = 1; i < eq.size(); ++i) {
        const double h1 = std::max(high, eq[i - 1].equity), h2 = std::max(h1, eq[i].equity);
        const bool shaded = q < quads.size() && quads[q][0] == f.x(eq[i - 1].t) && quads[q][2] == f.x(eq[i].t);
        char b[96];
        if (shaded) {
          EXPECT_FLOAT_EQ(quads[q][1], f.y(h1));
          EXPECT_FLOAT_EQ(quads[q][3], f.y(h2));
          std::snprintf(b, sizeof b, "1 %s %s", std::to_string(h1).c_str(), std::to_string(h2).c_str());
          ++q;
        }
        out += (out.empty() ? "" : " ") + std::string(shaded ? b : "0");
        high = h1;
      }
      return out.empty() ? std::string("-") : out;
    });
  }
  for (int i = 0; i < 200; ++i) {
    const uint32_t len = uint32_t(rng() % 40);
    std::vector<script::Diagnostic> ds;
    std::string cmd = "pieces " + std::to_string(len);
    for (int k = int(rng() % 6); k > 0; --k) {
      const uint32_t a = uint32_t(rng() % 48), b = uint32_t(rng() % 48), sev = uint32_t(rng() % 3);
      ds.push_back(diag(a, b, script::Severity(sev)));
      cmd += " " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(sev);
    }
    commands.push_back(cmd);
    ours.push_back([ds, len] {
      EditorPieceScratch scratch;
      std::vector<EditorPiece> pieces;
      editor_pieces(ds, len, scratch, pieces);
      std::string out;
      for (const EditorPiece& p : pieces)
        for (uint32_t b = p.start; b < p.end; ++b)
          out += (out.empty() ? "" : " ") + std::to_string(p.severity ? int(*p.severity) : -1);
      return out.empty() ? std::string("-") : out;
    });
  }
  const fs::path in = fs::temp_directory_path() / ("qx_scripts_ref_" + std::to_string(::getpid()) + ".txt");
  {
    std::ofstream f(in);
    for (const std::string& c : commands) f << c << "\n";
  }
  int status = -1;
  const std::vector<std::string> answers =
      test::python_reference(std::string(QX_SCRIPTS_TESTS_DIR) + "/results_reference.py", in.string(), status);
  EXPECT_EQ(status, 0);
  fs::remove(in);
  ASSERT_EQ(answers.size(), commands.size());
  for (size_t i = 0; i < commands.size(); ++i) {
    std::string want = answers[i];
    if (commands[i].starts_with("shade")) {
      // The reference prints Python's repr of the highs: compare them as numbers.
      std::istringstream a(want), b(ours[i]());
      std::string x, y;
      while (a >> x && b >> y) {
        if (x == "0" || x == "1" || x == "-") {
          EXPECT_EQ(x, y) << commands[i];
        } else {
          EXPECT_NEAR(std::stod(x), std::stod(y), 1e-6) << commands[i];
        }
      }
      continue;
    }
    EXPECT_EQ(ours[i](), want) << commands[i];
  }
}

}  // namespace
}  // namespace qx::app
