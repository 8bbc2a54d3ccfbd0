// The release-schedule reader: unfolding, zones, starts, what is skipped and what dropped.
#include <gtest/gtest.h>

#include "fund/dates.hpp"
#include "fund/sources/ics.hpp"
#include "fund/sources/tests/source_helpers.hpp"

namespace qx::fund {
namespace {

using test::json_text;

// Feeds small calendars built in memory to ics_read_calendar and compares the start in UTC
// nanoseconds, the summary, the doubtful mark and the count of skipped entries. calendar() wraps
// event lines in a minimal file, and utc() gives the expected times; it dereferences an optional,
// so it must be given a real date. The zone-name and quote helpers are also tested directly. The
// last test reads a whole schedule file and holds the result against both a golden file and a
// Python reader of the same input.
int64_t utc(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
  return *civil_to_unix_ns(y, m, d, hh, mm, ss);
}

// Both arguments must end in a line break, because the next line is appended directly to them. The
// head stands before the event, which is where a default zone or a zone definition goes.
std::string calendar(std::string_view inner, std::string_view head = "") {
  return "BEGIN:VCALENDAR\r\n" + std::string(head) + "BEGIN:VEVENT\r\n" + std::string(inner) +
         "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// Used for a start that has neither a Z nor a TZID: 08:30 on 5 January becomes 13:30 UTC. A start
// ending in Z ignores it.
constexpr std::string_view kNyDefault = "X-WR-TIMEZONE:America/New_York\r\n";
// The two offsets are the wrong way round: New York is at -0500 in winter and -0400 in summer. The
// reader keeps to its own rules for the zone, so 08:30 in January is still 13:30 UTC, and the
// definition only makes the event doubtful.
constexpr std::string_view kOddNewYork =
    "BEGIN:VTIMEZONE\r\nTZID:America/New_York\r\nBEGIN:DAYLIGHT\r\nTZOFFSETTO:-0500\r\nEND:DAYLIGHT\r\n"
    "BEGIN:STANDARD\r\nTZOFFSETTO:-0400\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";

TEST(FundIcs, Starts) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<int64_t> time;  // none: no event
    // Tells apart the two ways of having no event. A valid date without a time is left out and
    // counts 0, while a start that is missing, malformed or in an unknown zone counts 1. The date
    // is checked even when only a date is given, so 20241301 counts 1.
    uint32_t skipped;
    // Set when the time is usable but may not tell the whole story: the event has a repeat rule,
    // or the calendar defines the named zone with other offsets. The event is kept either way.
    bool doubtful = false;
  } cases[] = {
      {"new york winter", calendar("DTSTART;TZID=America/New_York:20240105T083000\r\n"), utc(2024, 1, 5, 13, 30), 0},
      {"new york summer", calendar("DTSTART;TZID=America/New_York:20240705T083000\r\n"), utc(2024, 7, 5, 12, 30), 0},
      {"utc whatever the default", calendar("DTSTART:20240105T133000Z\r\n", kNyDefault), utc(2024, 1, 5, 13, 30), 0},
      {"default zone", calendar("DTSTART:20240105T083000\r\n", kNyDefault), utc(2024, 1, 5, 13, 30), 0},
      {"no zone at all", calendar("DTSTART:20240105T083000\r\n"), std::nullopt, 1},
      {"value date", calendar("DTSTART;VALUE=DATE:20240105\r\n", kNyDefault), std::nullopt, 0},
      {"value date any case", calendar("DTSTART;value=date:20240105T083000\r\n", kNyDefault), std::nullopt, 0},
      {"eight characters", calendar("DTSTART:20240105\r\n", kNyDefault), std::nullopt, 0},
      {"quoted windows name", calendar("DTSTART;TZID=\"Eastern Standard Time\":20240105T083000\r\n"),
       utc(2024, 1, 5, 13, 30), 0},
      {"unknown zone", calendar("DTSTART;TZID=Asia/Kolkata:20240105T083000\r\n"), std::nullopt, 1},
      {"30 february", calendar("DTSTART:20240230T083000Z\r\n"), std::nullopt, 1},
      {"29 february 2024", calendar("DTSTART:20240229T083000Z\r\n"), utc(2024, 2, 29, 8, 30), 0},
      {"29 february 2100", calendar("DTSTART:21000229T083000Z\r\n"), std::nullopt, 1},
      {"invalid date-only counts", calendar("DTSTART;VALUE=DATE:20241301\r\n"), std::nullopt, 1},
      {"no seconds", calendar("DTSTART:20240105T0830Z\r\n"), utc(2024, 1, 5, 8, 30), 0},
      {"seconds", calendar("DTSTART:20240105T083015Z\r\n"), utc(2024, 1, 5, 8, 30, 15), 0},
      {"too short", calendar("DTSTART:20240105T08Z\r\n"), std::nullopt, 1},
      {"letters in the hour", calendar("DTSTART:20240105TA830Z\r\n"), std::nullopt, 1},
      {"no start", calendar("SUMMARY:x\r\n"), std::nullopt, 1},
      {"repeat rule", calendar("DTSTART:20240105T133000Z\r\nRRULE:FREQ=WEEKLY\r\n"), utc(2024, 1, 5, 13, 30), 0, true},
      {"zone definition disagrees", calendar("DTSTART;TZID=America/New_York:20240105T083000\r\n", kOddNewYork),
       utc(2024, 1, 5, 13, 30), 0, true},
      // A UTC time under a zone parameter is still compared with the file's definition of that zone.
      {"utc time, zone definition disagrees",
       calendar("DTSTART;TZID=America/New_York:20240105T133000Z\r\n", kOddNewYork), utc(2024, 1, 5, 13, 30), 0, true},
      {"utc time, zone definition agrees",
       calendar(
           "DTSTART;TZID=UTC:20240105T133000Z\r\n",
           "BEGIN:VTIMEZONE\r\nTZID:UTC\r\nBEGIN:STANDARD\r\nTZOFFSETTO:+0000\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"),
       utc(2024, 1, 5, 13, 30), 0},
      {"later start counts", calendar("DTSTART:20240105T133000Z\r\nDTSTART:20240106T133000Z\r\n"),
       utc(2024, 1, 6, 13, 30), 0},
      // No-break and em spaces around a value are white space like blanks.
      {"wide spaces around the default zone",
       calendar("DTSTART:20240105T083000\r\n", "X-WR-TIMEZONE:\u00A0America/New_York\u2003\r\n"),
       utc(2024, 1, 5, 13, 30), 0},
      {"wide spaces around the start", calendar("DTSTART:\u00A020240105T133000Z\u2003\r\n"), utc(2024, 1, 5, 13, 30),
       0},
      {"wide spaces around a zone definition",
       calendar("DTSTART;TZID=America/New_York:20240105T083000\r\n",
                "BEGIN:VTIMEZONE\r\nTZID:\u2003America/New_York\u00A0\r\nBEGIN:STANDARD\r\n"
                "TZOFFSETTO:\u00A0-0400\u2003\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"),
       utc(2024, 1, 5, 13, 30), 0, true},
      {"nested alarm read as the event's", calendar("BEGIN:VALARM\r\nDTSTART:20240107T133000Z\r\nEND:VALARM\r\n"),
       utc(2024, 1, 7, 13, 30), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const IcsCalendar cal = ics_read_calendar(c.body);
    // Checked before the branch, so that cases with and without an event both prove their count.
    EXPECT_EQ(cal.skipped, c.skipped);
    if (!c.time) {
      EXPECT_TRUE(cal.events.empty());
      continue;
    }
    ASSERT_EQ(cal.events.size(), 1u);
    // 08:30 in New York is 13:30 UTC in January but 12:30 in July. Where a start appears twice the
    // last one wins, so 5 January followed by 6 January gives the 6th.
    EXPECT_EQ(cal.events[0].time_ns, *c.time);
    EXPECT_EQ(cal.events[0].doubtful, c.doubtful);
  }
}

TEST(FundIcs, SummariesAndLines) {
  struct Case {
    const char* name;
    // Unfolding removes the line break and just one blank or tab after it: "Consumer", a break, a
    // tab and " Price" keep the blank and give "Consumer Price". Some literals are split after a
    // hex escape because the following b is itself a hex digit and would be read as part of it.
    std::string body;
    // Both \n and \N become a line break, and a lone backslash at the end of the text is dropped.
    // A byte that is not UTF-8 becomes the replacement character U+FFFD.
    std::string summary;
  } cases[] = {
      {"folded", calendar("DTSTART:20240105T133000Z\r\nSUMMARY:Employment Situ\r\n ation\r\n"), "Employment Situation"},
      {"folded with a tab and LF only",
       "BEGIN:VEVENT\nDTSTART:20240105T133000Z\nSUMMARY:Consumer\n\t Price\nEND:VEVENT\n", "Consumer Price"},
      {"escapes", calendar("DTSTART:20240105T133000Z\r\nSUMMARY:a\\, b\\; c\\\\ d\\ne\\Nf\\\r\n"), "a, b; c\\ d\ne\nf"},
      {"parameters on the summary", calendar("SUMMARY;LANGUAGE=en:Real Earnings\r\nDTSTART:20240105T133000Z\r\n"),
       "Real Earnings"},
      {"no summary", calendar("DTSTART:20240105T133000Z\r\n"), ""},
      {"lower-case name is another property", calendar("DTSTART:20240105T133000Z\r\nsummary:x\r\n"), ""},
      {"invalid bytes",
       calendar("DTSTART:20240105T133000Z\r\nSUMMARY:a\xff"
                "b\r\n"),
       "a\xEF\xBF\xBD"
       "b"},
      {"unterminated event", "BEGIN:VEVENT\r\nSUMMARY:Last\r\nDTSTART:20240105T133000Z", "Last"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const IcsCalendar cal = ics_read_calendar(c.body);
    // Each body has the same good start, so one event is expected even where the summary is
    // missing or the input ends before END:VEVENT.
    ASSERT_EQ(cal.events.size(), 1u);
    EXPECT_EQ(cal.events[0].summary, c.summary);
  }
  // No event at all is not an error: nothing is skipped, unlike an event without a start, which
  // counts 1.
  const IcsCalendar empty = ics_read_calendar("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
  EXPECT_TRUE(empty.events.empty());
  EXPECT_EQ(empty.skipped, 0u);
}

TEST(FundIcs, ZoneNamesAndHelpers) {
  using core::ZoneKind;
  EXPECT_EQ(ics_zone_from_name(" \"US-Eastern\" "), ZoneKind::NewYork);
  // White space, wide spaces included, goes first and the quotes after it; otherwise the quotes
  // would not be at the ends.
  EXPECT_EQ(ics_zone_from_name("\u00A0\"US-Eastern\"\u2003"), ZoneKind::NewYork);
  EXPECT_EQ(ics_zone_from_name("W. Europe Standard Time"), ZoneKind::Berlin);
  EXPECT_EQ(ics_zone_from_name("GMT Standard Time"), ZoneKind::London);
  EXPECT_EQ(ics_zone_from_name("Australia/Sydney"), ZoneKind::Sydney);
  EXPECT_EQ(ics_zone_from_name("Etc/UTC"), ZoneKind::Utc);
  // Zone names must match in case, unlike the VALUE=DATE parameter.
  EXPECT_EQ(ics_zone_from_name("america/new_york"), std::nullopt);
  EXPECT_EQ(ics_zone_from_name(""), std::nullopt);
  // Strips every quote at the ends, not just one pair.
  EXPECT_EQ(trim_quotes("\"\"x\"\""), "x");
  EXPECT_EQ(trim_quotes("\"\""), "");
}

// The agency's schedule as it publishes it: a VTIMEZONE named US-Eastern, folded and
// escaped summaries, a holiday, a repeating entry and three that cannot be placed.
TEST(FundIcs, ScheduleFileMatchesReference) {
  const std::string body = test::read_data("bls/schedule.ics");
  const IcsCalendar cal = ics_read_calendar(body);
  std::string got;
  // Each line must match the Python reader's output byte for byte, including the blank after each
  // colon and the lower-case true and false.
  for (const IcsEvent& e : cal.events)
    got += "{\"summary\": " + json_text(e.summary) + ", \"time_ns\": " + std::to_string(e.time_ns) +
           ", \"doubtful\": " + (e.doubtful ? "true" : "false") + "}\n";
  got += "{\"skipped\": " + std::to_string(cal.skipped) + "}\n";
  test::expect_golden("bls/schedule.golden.jsonl", got);
  // Starts as a failure, so a run that never reports a status cannot pass.
  int status = -1;
  const std::string want = test::run_capture(test::python() + " " + test::tool("src/fund/sources/tests/ics_ref.py") +
                                                 " " + test::data_path("bls/schedule.ics"),
                                             &status);
  // Checked first, so that a script that failed to run is not reported as a difference in the
  // text.
  ASSERT_EQ(status, 0);
  EXPECT_EQ(got, want);
  ASSERT_EQ(cal.events.size(), 6u);
  EXPECT_EQ(cal.events[0].summary, "Employment Situation");
  // 08:30 in New York, which is five hours behind UTC in January.
  EXPECT_EQ(cal.events[0].time_ns, utc(2026, 1, 9, 13, 30));
}

}  // namespace
}  // namespace qx::fund
