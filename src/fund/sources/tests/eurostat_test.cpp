// The euro-indicators calendar: its window, Luxembourg times against zoneinfo, importance,
// titles and what is skipped or ignored.
#include <gtest/gtest.h>

#include "core/hash.hpp"
#include "core/utf8.hpp"
#include "fund/dates.hpp"
#include "fund/sources/eurostat.hpp"
#include "fund/sources/tests/source_helpers.hpp"

namespace qx::fund {
namespace {

// Checks the calendar source in two halves: the request window it builds and how often it is
// willing to build one, then the events it reads from a stored calendar and the errors for
// unusable bodies. The source remembers its last request, so the calls in the window test depend
// on their order until reset clears that memory.
constexpr int64_t kHour = 3'600'000'000'000;

int64_t utc(int y, int m, int d, int hh = 0, int mm = 0) {
  return *civil_to_unix_ns(y, m, d, hh, mm, 0);
}

TEST(FundEurostat, Window) {
  const std::string base = "http://127.0.0.1:9";
  EurostatSource s(base);
  const int64_t now = utc(2026, 1, 10, 12);
  // The window runs from midnight three days back, 7 January, to midnight 120 days ahead, 10 May.
  // The plus of the offset is written %2B because a bare plus in a query can be read as a blank.
  const FundPlan p = s.build_requests(now);
  ASSERT_EQ(p.requests.size(), 1u);
  const std::string url = base +
                          "/eurostat/o/calendars/eventsJson?start=2026-01-07T00:00:00%2B00:00&end=2026-05-10T00:00:00%"
                          "2B00:00&timeZone=Europe/Luxembourg";
  EXPECT_EQ(p.requests[0].url, url);
  EXPECT_EQ(p.requests[0].cache_key, core::hash64_seeded(url, 0));
  EXPECT_EQ(p.next_due_ns, now + 6 * kHour);
  // One nanosecond before the six hours are up, no request is built. The next due time still
  // counts from this early call, which gives 12 hours less 1 ns after the first.
  EXPECT_TRUE(s.build_requests(now + 6 * kHour - 1).requests.empty());
  EXPECT_EQ(s.build_requests(now + 6 * kHour - 1).next_due_ns, now + 12 * kHour - 1);
  s.reset();
  // An hour after the first request this would still be too early; it is built because reset
  // forgot that request.
  EXPECT_EQ(s.build_requests(now + kHour).requests.size(), 1u);
  EXPECT_EQ(EurostatSource().build_requests(now).requests[0].url.substr(0, 21), "https://ec.europa.eu/");
}

TEST(FundEurostat, CalendarMatchesReference) {
  EurostatSource s;
  const int64_t now = utc(2026, 1, 9, 12);
  core::FundBatch b;
  ASSERT_TRUE(s.parse({}, test::answer(test::read_data("eurostat/events.json")), now, b).has_value());
  EXPECT_EQ(b.skipped, 2u);  // the impossible date and the untitled release
  test::expect_golden("eurostat/events.golden.jsonl", test::dump_batch(b));
  test::expect_reference("eurostat", "eurostat/events.json", now, b);
  ASSERT_EQ(b.events.size(), 4u);
  // Luxembourg is one hour ahead of UTC in winter and two in summer, so 11:00 there is 10:00 UTC
  // in January but 09:00 in July.
  EXPECT_EQ(b.events[0].time_ns, utc(2026, 1, 7, 10));
  EXPECT_EQ(b.events[1].time_ns, utc(2026, 1, 8, 10));  // "11:00" without seconds
  EXPECT_EQ(b.events[2].time_ns, utc(2026, 7, 1, 9));   // summer time, "Z" removed
}

TEST(FundEurostat, Errors) {
  struct Case {
    const char* body;
    std::string error;
  } cases[] = {
      {" \t\r\n", "empty calendar"}, {"\xC2\xA0\xE2\x80\x83", "empty calendar"},
      {"{}", "not a list"},          {"[] x", "not json"},
      {"\xff", "not utf-8"},
  };
  // Blank bodies, Unicode white space included, get an error of their own, while an empty list is
  // a valid calendar without events.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EurostatSource s;
    core::FundBatch b;
    const auto r = s.parse({}, test::answer(c.body), 0, b);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().detail, c.error);
  }
  EurostatSource s;
  core::FundBatch b;
  EXPECT_TRUE(s.parse({}, test::answer("[]"), 0, b).has_value());
  EXPECT_EQ(core::trim_unicode_white("\xE3\x80\x80x\xC2\x85"), "x");
}

}  // namespace
}  // namespace qx::fund
