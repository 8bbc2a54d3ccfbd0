// The risk report cut into titled sections.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "macro/risk/report.hpp"

namespace qx::macro {
namespace {

TEST(ReportSections, CutsAtBlankLines) {
  const std::string report =
      "panels loaded in 12 ms\n"
      "\n"
      "== walk-forward calibration\r\n"
      "  bucket  a\n"
      "  quiet   b\n"
      "\n"
      " \t\n"           // white space only: one more blank, no empty section
      "\xe2\x80\x83\n"  // an em space alone is white space too
      "-- 5-factor model --\n"
      "  check\n"
      "====  \n"
      "\n"
      "\tkept tab\n"
      "last line without end";
  const auto s = report_sections(report);
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].heading, "panels loaded in 12 ms");
  EXPECT_TRUE(s[0].lines.empty());
  // The leading marks and the carriage return at the line's end are both gone from the heading.
  EXPECT_EQ(s[1].heading, "walk-forward calibration");
  EXPECT_EQ(s[1].lines, (std::vector<std::string>{"  bucket  a", "  quiet   b"}));
  EXPECT_EQ(s[2].heading, "5-factor model --");  // trailing characters stay
  // Marks are cut from a section's first line only. A later line made of equals signs is kept as
  // text and starts no new section.
  EXPECT_EQ(s[2].lines, (std::vector<std::string>{"  check", "====  "}));
  // The leading cut takes equals signs, dashes and spaces but not a tab, so the tab survives.
  EXPECT_EQ(s[3].heading, "\tkept tab");
  EXPECT_EQ(s[3].lines, (std::vector<std::string>{"last line without end"}));
}

TEST(ReportSections, FlushTable) {
  struct Case {
    std::vector<std::string_view> pending;
    std::string heading;
    size_t lines;
  } cases[] = {
      {{"== = -title"}, "title", 0},
      {{"=== ==="}, "", 0},
      {{"\ttab first", "  a"}, "\ttab first", 1},
      {{"-x-", "b", "  c"}, "x-", 2},
  };
  // The second case strips down to an empty heading and still yields a section.
  for (const auto& c : cases) {
    std::vector<ReportSection> out;
    // The flush empties the list it is given, so each case works on a copy. Clearing it is what
    // makes a second flush add nothing.
    auto pending = c.pending;
    report_section_flush(out, pending);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].heading, c.heading);
    EXPECT_EQ(out[0].lines.size(), c.lines);
    EXPECT_TRUE(pending.empty());
    report_section_flush(out, pending);  // nothing pending: nothing added
    EXPECT_EQ(out.size(), 1u);
  }
}

}  // namespace
}  // namespace qx::macro
