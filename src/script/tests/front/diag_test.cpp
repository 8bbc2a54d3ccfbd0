// The diagnostics sink: limit, order, duplicates, positions and name distance.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "script/diag/diag.hpp"

namespace qx::script {
namespace {

// Reports problems into a DiagSink with diag_push (errors) or diag_emit (a chosen severity), moves
// the sink into finish_diagnostics and checks the list that comes back. The script text goes in as
// well, since lines and columns are worked out from it. The error count is read from the sink
// before the move. Two tests use no sink: one calls line_starts and line_col directly, the other
// checks edit_distance_bounded against a table and a plain reference version.
TEST(Diagnostics, KeepsTwoHundredSortedAndCountsTheRest) {
  std::string text(300, 'x');
  DiagSink sink;
  // Reported from back to front, with starts running from 249 down to 0, so the ascending order
  // checked below has to come from finish_diagnostics.
  for (uint32_t i = 0; i < 250; i++) diag_push(sink, "E000", 249 - i, 250 - i, "bad");
  EXPECT_EQ(sink.errors, 250);
  auto list = finish_diagnostics(std::move(sink), text);
  // 200 kept entries plus a closing one that counts the other 250 - 200 = 50. It sits at the end
  // of the text, offset 300.
  ASSERT_EQ(list.size(), 201u);
  for (size_t i = 1; i < 200; i++) EXPECT_LE(list[i - 1].start, list[i].start);
  EXPECT_EQ(list.back().message, "50 more problems are not shown; fix the ones above first");
  EXPECT_EQ(list.back().code_text(), "E015");
  EXPECT_EQ(list.back().start, 300u);
}

TEST(Diagnostics, ErrorBeyondTheLimitStillCounts) {
  DiagSink sink;
  // The messages w0 to w199 differ because equal reports at one place are folded into one, and the
  // list would then fall short of 200.
  for (int i = 0; i < 200; i++) diag_emit(sink, Severity::Warning, "W104", 0, 1, "w" + std::to_string(i));
  // Report 201 is dropped, yet the reference handed back must still be writable: the next line
  // adds a fix without asking whether the report was kept.
  Diagnostic& d = diag_push(sink, "E000", 0, 1, "late");
  d.fixes.push_back(FixIt{"x", {}});  // lost with it
  EXPECT_EQ(sink.errors, 1);
  auto list = finish_diagnostics(std::move(sink), "ab");
  ASSERT_EQ(list.size(), 201u);
  EXPECT_EQ(list.back().message, "1 more problem is not shown; fix the ones above first");
  for (size_t i = 0; i < 200; i++) EXPECT_EQ(list[i].severity, Severity::Warning);
}

TEST(Diagnostics, DuplicatesAndOrder) {
  DiagSink sink;
  // Reported first and with the shortest span, yet expected last: at the same start, errors go
  // before warnings.
  diag_emit(sink, Severity::Warning, "W104", 3, 4, "warn");
  Diagnostic& a = diag_push(sink, "E000", 3, 5, "same");
  a.fixes.push_back(FixIt{"first", {}});
  // Same code, span and message as the report above, so the two become one entry. The earlier one
  // stays with its own fix, and this one's fix goes.
  Diagnostic& b = diag_push(sink, "E000", 3, 5, "same");
  b.fixes.push_back(FixIt{"second", {}});
  diag_push(sink, "E019", 3, 5, "other");
  diag_push(sink, "E000", 1, 2, "early");
  auto list = finish_diagnostics(std::move(sink), "0123456789");
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].message, "early");
  EXPECT_EQ(list[1].message, "same");
  ASSERT_EQ(list[1].fixes.size(), 1u);
  EXPECT_EQ(list[1].fixes[0].label, "first");
  EXPECT_EQ(list[2].code_text(), "E019");
  EXPECT_EQ(list[3].severity, Severity::Warning);
}

TEST(Diagnostics, LineAndColumn) {
  std::string text = "ab\ncd\xC3\xA9x\n";
  auto st = line_starts(text);
  ASSERT_EQ(st.size(), 3u);
  struct Case {
    uint32_t off, line, col;
  } cases[] = {{0, 1, 1}, {2, 1, 3}, {3, 2, 1}, {5, 2, 3}, {6, 2, 3}, {7, 2, 4}, {100, 3, 1}};
  for (const Case& c : cases) {
    LineCol lc = line_col(st, text, c.off);
    EXPECT_EQ(lc.line, c.line) << c.off;
    EXPECT_EQ(lc.column, c.col) << c.off;
  }
}

// A finished list gives every diagnostic the line and column of its start,
// whatever order they were reported in: several on one line (columns counted
// on from one to the next), one inside a character, one past the end.
TEST(Diagnostics, FinishedListPlacesEveryDiagnostic) {
  const std::string text = "ab\ncd\xC3\xA9x\xE2\x82\xACy\n\nz";
  struct Case {
    uint32_t off, line, col;
  } cases[] = {{12, 2, 7}, {0, 1, 1}, {7, 2, 4}, {5, 2, 3},  {100, 4, 2}, {2, 1, 3},
               {6, 2, 3},  {3, 2, 1}, {9, 2, 5}, {10, 2, 5}, {13, 3, 1},  {14, 4, 1}};
  DiagSink sink;
  // The message carries the offset as reported, so an entry can be found again after sorting.
  for (const Case& c : cases) diag_push(sink, "E000", c.off, c.off, "at " + std::to_string(c.off));
  const auto list = finish_diagnostics(std::move(sink), text);
  ASSERT_EQ(list.size(), std::size(cases));
  for (const Case& c : cases) {
    const auto d = std::find_if(list.begin(), list.end(),
                                [&](const Diagnostic& x) { return x.message == "at " + std::to_string(c.off); });
    ASSERT_NE(d, list.end()) << c.off;
    EXPECT_EQ(d->line, c.line) << c.off;
    EXPECT_EQ(d->column, c.col) << c.off;
  }
}

TEST(Diagnostics, BoundedEditDistance) {
  // A swap of two neighbouring letters costs 1, lengths count characters rather than bytes, and a
  // pair beyond the bound gives bound + 1: open and high differ by 4 but give 3 for bound 2.
  struct Case {
    const char* a;
    const char* b;
    uint32_t bound, want;
  } cases[] = {
      {"close", "clsoe", 2, 1},
      {"open", "high", 2, 3},
      {"ab", "abcd", 1, 2},
      {"sma", "sma", 2, 0},
      {"ema", "sma", 2, 1},
      {"", "ab", 2, 2},
      {"crossover", "crosses_above", 2, 3},
      {"h\xC3\xA9llo", "hello", 2, 1},
      {"hello", "h\xC3\xA9llo", 2, 1},
      {"abcdef", "ab", 2, 3},
      {"ab", "abcdef", 2, 3},
      {"ab", "abc\xE2\x82\xAC", 2, 2},
      {"ab", "a\x80\x80\x80", 2, 3},
      {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", "ab", 2, 3},
      {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", "a", 2, 3},
      {"\xE2\x82\xAC\xE2\x82\xAC", "a", 2, 2},
      // Two substitutions change four of the characters a name holds, two swaps none.
      {"abcd", "abxy", 2, 2},
      {"abcd", "badc", 2, 2},
      {"abcd", "wxyz", 2, 3},
      {"\xC3\xA9t\xC3\xA9", "ete", 2, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(edit_distance_bounded(c.a, c.b, c.bound), c.want) << c.a << " " << c.b;
  // A name of 65 characters counts as beyond the bound even against itself; 64 is the longest that
  // is measured.
  std::string long_name(65, 'a');
  EXPECT_EQ(edit_distance_bounded(long_name, long_name, 2), 3u);
  EXPECT_EQ(edit_distance_bounded("aa", long_name, 70), 71u);
  EXPECT_EQ(edit_distance_bounded(std::string(64, 'a'), "a", 70), 63u);

  // Every pair of short names over three letters against a plain full table of
  // the same distance: the shortcuts never change an answer within the bound,
  // and a pair beyond it is never reported within it.
  auto plain = [](const std::string& a, const std::string& b) {
    uint32_t d[8][8];
    for (size_t i = 0; i <= a.size(); i++) d[i][0] = static_cast<uint32_t>(i);
    for (size_t j = 0; j <= b.size(); j++) d[0][j] = static_cast<uint32_t>(j);
    for (size_t i = 1; i <= a.size(); i++)
      for (size_t j = 1; j <= b.size(); j++) {
        d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0u : 1u)});
        // The swap step reaches back two rows and two columns, so it needs i and j above 1.
        if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
          d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    return d[a.size()][b.size()];
  };
  std::vector<std::string> names{""};
  // Grows the list from itself, shortest names first: 1 + 3 + 9 + 27 + 81 + 243 = 364.
  for (size_t at = 0; names.size() < 364; at++)  // every name of up to five letters
    for (char c : {'a', 'b', 'c'}) names.push_back(names[at] + c);
  // The step of three picks the empty name and the names ending in c (index 3 is c, index 6 is ac)
  // as left side, against the full list on the right.
  for (size_t i = 0; i < names.size(); i += 3)
    for (const std::string& b : names) {
      const uint32_t want = plain(names[i], b);
      for (uint32_t bound : {0u, 1u, 2u}) {
        const uint32_t got = edit_distance_bounded(names[i], b, bound);
        if (want <= bound)
          ASSERT_EQ(got, want) << names[i] << " " << b << " " << bound;
        else
          ASSERT_GT(got, bound) << names[i] << " " << b << " " << bound;
      }
    }
}

}  // namespace
}  // namespace qx::script
