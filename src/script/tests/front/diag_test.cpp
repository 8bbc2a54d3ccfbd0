// The diagnostics sink: limit, order, duplicates, positions and name distance.
#include <gtest/gtest.h>

#include "script/diag/diag.hpp"

namespace qx::script {
namespace {

TEST(Diagnostics, KeepsTwoHundredSortedAndCountsTheRest) {
  std::string text(300, 'x');
  DiagSink sink;
  for (uint32_t i = 0; i < 250; i++) diag_push(sink, "E000", 249 - i, 250 - i, "bad");
  EXPECT_EQ(sink.errors, 250);
  auto list = finish_diagnostics(std::move(sink), text);
  ASSERT_EQ(list.size(), 201u);
  for (size_t i = 1; i < 200; i++) EXPECT_LE(list[i - 1].start, list[i].start);
  EXPECT_EQ(list.back().message, "50 more problems are not shown; fix the ones above first");
  EXPECT_EQ(list.back().code_text(), "E015");
  EXPECT_EQ(list.back().start, 300u);
}

TEST(Diagnostics, ErrorBeyondTheLimitStillCounts) {
  DiagSink sink;
  for (int i = 0; i < 200; i++) diag_emit(sink, Severity::Warning, "W104", 0, 1, "w" + std::to_string(i));
  Diagnostic& d = diag_push(sink, "E000", 0, 1, "late");
  d.fixes.push_back(FixIt{"x", {}});  // lost with it
  EXPECT_EQ(sink.errors, 1);
  auto list = finish_diagnostics(std::move(sink), "ab");
  ASSERT_EQ(list.size(), 201u);
  EXPECT_EQ(list.back().message, "1 more problems are not shown; fix the ones above first");
  for (size_t i = 0; i < 200; i++) EXPECT_EQ(list[i].severity, Severity::Warning);
}

TEST(Diagnostics, DuplicatesAndOrder) {
  DiagSink sink;
  diag_emit(sink, Severity::Warning, "W104", 3, 4, "warn");
  Diagnostic& a = diag_push(sink, "E000", 3, 5, "same");
  a.fixes.push_back(FixIt{"first", {}});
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

TEST(Diagnostics, BoundedEditDistance) {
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
  };
  for (const Case& c : cases) EXPECT_EQ(edit_distance_bounded(c.a, c.b, c.bound), c.want) << c.a << " " << c.b;
  std::string long_name(65, 'a');
  EXPECT_EQ(edit_distance_bounded(long_name, long_name, 2), 3u);
}

}  // namespace
}  // namespace qx::script
