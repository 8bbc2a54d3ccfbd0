// The effective federal funds rate source: polling around FOMC days, publication times
// against zoneinfo (clock changes over a weekend included), the rate and decision events.
#include <gtest/gtest.h>

#include "core/hash.hpp"
#include "fund/dates.hpp"
#include "fund/sources/nyfed.hpp"
#include "fund/sources/tests/source_helpers.hpp"

namespace qx::fund {
namespace {

constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kMin = 60 * kSec;
constexpr int64_t kHour = 60 * kMin;
constexpr int64_t kDay = 24 * kHour;

// Dereferenced without a check, so callers may pass only dates that exist.
int64_t utc(int y, int m, int d, int hh = 0, int mm = 0) {
  return *civil_to_unix_ns(y, m, d, hh, mm, 0);
}

// Asks come every 15 minutes from an FOMC day until three days after it, and hourly otherwise. The
// days are counted on New York's calendar, so the change falls at 05:00 UTC in winter; the first
// four cases sit on either side of it.
TEST(FundNyfed, PollingIntervals) {
  const std::string base = "http://127.0.0.1:9";
  struct Case {
    int64_t now;
    int64_t interval;
  } cases[] = {
      {utc(2026, 1, 28, 5, 1), 15 * kMin},  // New York 00:01 of the FOMC day
      {utc(2026, 1, 28, 4, 59), kHour},     // still the 27th in New York
      {utc(2026, 2, 1, 4, 59), 15 * kMin},  // the 31st in New York, three days after
      {utc(2026, 2, 1, 5, 0), kHour},       // 1 February
      {utc(2026, 3, 18, 12, 0), 15 * kMin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now);
    // A new source for each case, because a source remembers its last ask and would otherwise hold
    // back the next.
    NyfedSource s(base);
    const FundPlan p = s.build_requests(c.now);
    ASSERT_EQ(p.requests.size(), 1u);
    EXPECT_EQ(p.requests[0].url, base + "/api/rates/unsecured/effr/last/1.json");
    EXPECT_EQ(p.requests[0].cache_key, core::hash64_seeded(p.requests[0].url, 0));
    EXPECT_EQ(p.next_due_ns, c.now + c.interval);
    // Soon after, nothing is asked; a failed request lets the next run ask at once.
    EXPECT_TRUE(s.build_requests(c.now + kSec).requests.empty());
    s.reset();
    // Two seconds after the first ask is far inside either interval, so only the reset can explain
    // this request.
    EXPECT_EQ(s.build_requests(c.now + 2 * kSec).requests.size(), 1u);
  }
  NyfedSource s(base);
  ASSERT_EQ(s.build_requests(utc(2026, 2, 10)).requests.size(), 1u);
  // The interval includes its end: one second short of the hour nothing is asked, at the full hour
  // it is.
  EXPECT_TRUE(s.build_requests(utc(2026, 2, 10) + kHour - kSec).requests.empty());
  EXPECT_EQ(s.build_requests(utc(2026, 2, 10) + kHour).requests.size(), 1u);
  EXPECT_EQ(NyfedSource().hosts(), std::vector<std::string_view>{"markets.newyorkfed.org"});
  EXPECT_TRUE(NyfedSource().host_limits().empty());
}

// Publication is 09:00 New York on the next New York weekday, also when the clocks change
// over the weekend in between (whole 24-hour steps would give 10:00 or a day late).
TEST(FundNyfed, PublicationTimesMatchZoneinfo) {
  // Weekdays, Fridays and weekend days, with those of March and late October next to a clock
  // change, and one at the turn of the year.
  const char* dates[] = {"2026-01-14", "2026-01-16", "2026-03-06", "2026-03-07", "2026-10-30",
                         "2026-10-31", "2026-11-01", "2026-12-31", "2027-03-12"};
  std::string args;
  for (const char* d : dates) args += std::string(" ") + d;
  int status = -1;
  // One run of the script answers for all dates, a line each in the order given, so line i belongs
  // to dates[i].
  const auto want = test::lines_of(test::run_capture(
      test::python() + " " + test::tool("src/fund/sources/tests/sources_ref.py") + " effr" + args, &status));
  ASSERT_EQ(status, 0);
  ASSERT_EQ(want.size(), std::size(dates));
  for (size_t i = 0; i < std::size(dates); ++i) {
    SCOPED_TRACE(dates[i]);
    // The function starts from midnight in New York, not in UTC, so the date has to be read in
    // that zone.
    const auto midnight = parse_local_datetime(dates[i], core::ZoneKind::NewYork);
    ASSERT_TRUE(midnight);
    EXPECT_EQ(std::to_string(effr_publication_time(*midnight)), want[i]);
  }
  // Friday's rate comes out on Monday at 09:00, which is 14:00 UTC in winter. That Monday is a US
  // public holiday: weekends are passed over, holidays are not.
  EXPECT_EQ(effr_publication_time(*parse_local_datetime("2026-01-16", core::ZoneKind::NewYork)), utc(2026, 1, 19, 14));
  // Summer time began on Sunday 8 March, so 09:00 is now 13:00 UTC; three steps of 24 hours from
  // Friday would miss by an hour.
  EXPECT_EQ(effr_publication_time(*parse_local_datetime("2026-03-06", core::ZoneKind::NewYork)), utc(2026, 3, 9, 13));
  EXPECT_EQ(effr_publication_time(*parse_local_datetime("2026-10-30", core::ZoneKind::NewYork)), utc(2026, 11, 2, 14));
}

TEST(FundNyfed, RateAndDecision) {
  NyfedSource s;
  const int64_t now = utc(2026, 3, 20, 15, 0);
  core::FundBatch b;
  // The request is left empty because this source has one kind of answer and does not need the URL
  // to read it.
  ASSERT_TRUE(s.parse({}, test::answer(test::read_data("nyfed/effr_last_1.json")), now, b).has_value());
  test::expect_golden("nyfed/effr_last_1.golden.jsonl", test::dump_batch(b));
  ASSERT_EQ(b.events.size(), 2u);
  const core::FundEvent& r = b.events[0];
  // The rate for Thursday the 19th is published on Friday at 09:00 New York, 13:00 UTC.
  EXPECT_EQ(r.time_ns, utc(2026, 3, 20, 13));
  // Percent in millionths: 3.58 becomes 3,580,000.
  EXPECT_EQ(r.actual, 3'580'000);
  EXPECT_EQ(r.series, 0x49dff2fau);
  // The id holds the day the rate applies to, not the day it was published.
  EXPECT_EQ(r.id, release_key_id(ReleaseRegion::Us, "us.effr", "2026-03-19"));
  EXPECT_EQ(r.flags, 0x1002);
  const core::FundEvent& d = b.events[1];
  // The decision is dated 14:00 New York on the meeting day, which is 18:00 UTC in summer time.
  EXPECT_EQ(d.time_ns, utc(2026, 3, 18, 18));
  // The value is the upper end of the range; the title shows both ends.
  EXPECT_EQ(d.actual, 3'750'000);
  EXPECT_EQ(d.id, decision_key_id("fed", "2026-03-18", 1));
  EXPECT_EQ(std::string_view(b.text).substr(d.text_off, d.title_len), "Fed interest-rate decision: 3.50-3.75%");

  // One event is the rate alone, two add the decision. A decision needs a meeting strictly before
  // the rate's day: the 28th, a meeting day itself, has none, while the 29th takes the 28th. At
  // 18:00 on 2 May the March decision is exactly 45 days old and already left out, but the rate
  // stays. A rate given as text is refused.
  struct Case {
    const char* name;
    std::string body;
    int64_t now;
    size_t events;
    std::string error;
  } cases[] = {
      {"no target range", R"({"refRates":[{"effectiveDate":"2026-03-19","percentRate":4}]})", now, 1, ""},
      {"no earlier meeting",
       R"({"refRates":[{"effectiveDate":"2026-01-28","percentRate":4,"targetRateFrom":1,"targetRateTo":2}]})", now, 1,
       ""},
      {"pairs with the day before",
       R"({"refRates":[{"effectiveDate":"2026-01-29","percentRate":4,"targetRateFrom":1,"targetRateTo":2}]})",
       utc(2026, 2, 1), 2, ""},
      {"decision 45 days old",
       R"({"refRates":[{"effectiveDate":"2026-03-19","percentRate":4,"targetRateFrom":1,"targetRateTo":2}]})",
       utc(2026, 5, 2, 18), 1, ""},
      {"empty rows", R"({"refRates":[]})", now, 0, "no rate rows"},
      {"rows not a list", R"({"refRates":{}})", now, 0, "no rate rows"},
      {"no date", R"({"refRates":[{"percentRate":4}]})", now, 0, "no date"},
      {"rate as text", R"({"refRates":[{"effectiveDate":"2026-03-19","percentRate":"4"}]})", now, 0, "no rate"},
      {"one-digit month", R"({"refRates":[{"effectiveDate":"2026-3-19","percentRate":4}]})", now, 0, "bad date"},
      {"not json", "{", now, 0, "not json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A batch for each case, so the count below holds only what this body produced.
    core::FundBatch x;
    const auto res = s.parse({}, test::answer(c.body), c.now, x);
    if (!c.error.empty()) {
      ASSERT_FALSE(res.has_value());
      EXPECT_EQ(res.error().detail, c.error);
      continue;
    }
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(x.events.size(), c.events);
  }
  core::FundBatch four;
  ASSERT_TRUE(s.parse({}, test::answer(R"({"refRates":[{"effectiveDate":"2026-03-19","percentRate":4}]})"), now, four)
                  .has_value());
  // A whole number in the JSON is scaled just as a decimal is, so 4 becomes 4,000,000.
  EXPECT_EQ(four.events[0].actual, 4'000'000);
}

}  // namespace
}  // namespace qx::fund
