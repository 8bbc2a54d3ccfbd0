// The Treasury auctions source: closing times, the two lists, results polling around a
// closing, values and ids shared by both lists.
#include <gtest/gtest.h>

#include "core/hash.hpp"
#include "fund/dates.hpp"
#include "fund/sources/tests/source_helpers.hpp"
#include "fund/sources/treasury.hpp"

namespace qx::fund {
namespace {

constexpr int64_t kMin = 60'000'000'000;
constexpr int64_t kHour = 60 * kMin;

int64_t utc(int y, int m, int d, int hh = 0, int mm = 0) {
  return *civil_to_unix_ns(y, m, d, hh, mm, 0);
}

// Nothing here sends a request: the base is just the prefix of the expected URLs.
const std::string kBase = "http://127.0.0.1:9";

FundRequest get(const std::string& url) {
  FundRequest r;
  r.url = url;
  return r;
}

TEST(FundTreasury, ClosingTimesAndDecimals) {
  // 780 is the 13:00 default, which a missing space, a trailing ET and an hour of 13 fall back to;
  // "01:00 PM" reaches the same number by being read. " 09:05 pm " gives 21 * 60 + 5 = 1265.
  struct Case {
    const char* text;
    uint32_t minutes;
  } cases[] = {{"11:30 AM", 690},
               {"12:00 PM", 720},
               {"12:00 AM", 0},
               {"01:00 PM", 780},
               {"13:00 PM", 780},
               {"11:30AM", 780},
               {"11:30 AM ET", 780},
               {"", 780},
               {" 09:05 pm ", 1265},
               {"11:30 AM\r\n", 690},
               {"\n01:15 PM", 795},
               {"\u00A011:30 AM\u2003", 690},
               {"\u2003\u00A001:15 PM\u00A0", 795}};
  for (const Case& c : cases) EXPECT_EQ(treasury_closing_minutes(c.text), c.minutes) << c.text;
  EXPECT_EQ(parse_decimal_scaled("4.250000", 6), 4'250'000);
  EXPECT_EQ(parse_decimal_scaled("4.25", 6), 4'250'000);
  EXPECT_EQ(parse_decimal_scaled("-0.5", 6), -500'000);
  // A seventh digit that is not zero is refused rather than rounded.
  EXPECT_EQ(parse_decimal_scaled("4.2500001", 6), std::nullopt);
  EXPECT_EQ(parse_decimal_scaled("4.2.5", 6), std::nullopt);
  EXPECT_EQ(parse_decimal_scaled("-", 6), std::nullopt);
  EXPECT_EQ(parse_decimal_scaled("9223372036854.775807", 6), INT64_MAX);
  // One step past the largest value is refused, while the same digits with a minus sign are
  // exactly the smallest.
  EXPECT_EQ(parse_decimal_scaled("9223372036854.775808", 6), std::nullopt);
  EXPECT_EQ(parse_decimal_scaled("-9223372036854.775808", 6), INT64_MIN);
}

TEST(FundTreasury, ListsAndPolling) {
  // One source runs through the whole test: build_requests remembers when it asked for each list
  // and parse keeps the closings, so the steps depend on their order.
  TreasurySource s(kBase);
  const std::string up = kBase + "/TA_WS/securities/upcoming?format=json";
  const std::string done = kBase + "/TA_WS/securities/auctioned?format=json&days=2";
  const int64_t morning = utc(2026, 1, 13, 11);  // 06:00 New York
  FundPlan p = s.build_requests(morning);
  ASSERT_EQ(p.requests.size(), 2u);
  EXPECT_EQ(p.requests[0].url, up);
  EXPECT_EQ(p.requests[0].use_cache, 1);
  EXPECT_EQ(p.requests[1].url, done);
  EXPECT_EQ(p.requests[1].use_cache, 0);
  EXPECT_EQ(p.requests[1].cache_key, core::hash64_seeded(done, 0));
  EXPECT_EQ(p.next_due_ns, morning + kHour);

  core::FundBatch b;
  ASSERT_TRUE(s.parse(get(up), test::answer(test::read_data("treasury/upcoming.json")), morning, b).has_value());
  EXPECT_EQ(b.skipped, 3u);  // no cusip, 30 February, a text
  test::expect_golden("treasury/upcoming.golden.jsonl", test::dump_batch(b));
  ASSERT_EQ(b.events.size(), 4u);
  // 11:30 in New York is 16:30 UTC in January and, for the July auction below, 15:30 UTC under
  // daylight time.
  EXPECT_EQ(b.events[0].time_ns, utc(2026, 1, 13, 16, 30));
  EXPECT_EQ(b.events[0].importance, 1);
  EXPECT_EQ(b.events[1].importance, 3);
  EXPECT_EQ(b.events[2].importance, 3);
  EXPECT_EQ(b.events[2].time_ns, utc(2026, 1, 15, 18));  // "01:00 PM ET" reads as the default 13:00
  EXPECT_EQ(b.events[3].time_ns, utc(2026, 7, 14, 15, 30));
  EXPECT_EQ(b.events[3].importance, 2);
  EXPECT_EQ(std::string_view(b.text).substr(b.events[1].text_off, b.events[1].title_len),
            "US Treasury 10-year note auction");
  EXPECT_EQ(s.auction_times().size(), 4u);

  p = s.build_requests(morning + 30 * kMin);
  EXPECT_TRUE(p.requests.empty());
  // Next due counts from this call, not from the last fetch: 30 + 60 minutes.
  EXPECT_EQ(p.next_due_ns, morning + 90 * kMin);
  // Before the 11:30 closing the runs stay an hour apart; from a closing to three hours
  // after it every 15 minutes, and hourly again after that.
  p = s.build_requests(utc(2026, 1, 13, 16));
  // Five hours after the morning run the results are due but the upcoming list, at six hours, is
  // not.
  ASSERT_EQ(p.requests.size(), 1u);
  EXPECT_EQ(p.next_due_ns, utc(2026, 1, 13, 17));
  p = s.build_requests(utc(2026, 1, 13, 17));
  ASSERT_EQ(p.requests.size(), 2u) << "six hours on, the upcoming list too";
  EXPECT_EQ(p.requests[1].url, done);
  EXPECT_EQ(p.next_due_ns, utc(2026, 1, 13, 17, 15));
  // Ten minutes after the last run is too soon inside the window; at 17:15 the results alone are
  // due again.
  EXPECT_TRUE(s.build_requests(utc(2026, 1, 13, 17, 10)).requests.empty());
  EXPECT_EQ(s.build_requests(utc(2026, 1, 13, 17, 15)).requests.size(), 1u);
  p = s.build_requests(utc(2026, 1, 14));
  EXPECT_EQ(p.next_due_ns, utc(2026, 1, 14, 1)) << "three hours after the day's closings the runs are hourly";

  core::FundBatch r;
  ASSERT_TRUE(s.parse(get(done), test::answer(test::read_data("treasury/auctioned.json")), utc(2026, 1, 13, 19), r)
                  .has_value());
  // The refused value is counted, yet its auction stays in the batch as the third event, without
  // an actual.
  EXPECT_EQ(r.skipped, 1u);  // 4.2500001
  ASSERT_EQ(r.events.size(), 3u);
  EXPECT_EQ(r.events[0].actual, 4'250'000);
  EXPECT_EQ(r.events[0].id, b.events[1].id);  // one event for the auction and its result
  // 0x0002 for a value present and 0x1000 for a closing before the parse time of 19:00 UTC.
  EXPECT_EQ(r.events[0].flags, 0x1002);
  EXPECT_EQ(r.events[1].actual, 3'615'000);
  EXPECT_EQ(r.events[2].actual, core::kFundNone);
  EXPECT_EQ(r.events[2].flags, 0x1000);
  EXPECT_EQ(s.auction_times().size(), 4u);  // results leave the closings alone

  s.reset();
  // This time lies before the last runs, so without the reset both differences would be negative
  // and neither list would be asked for.
  EXPECT_EQ(s.build_requests(utc(2026, 1, 13, 16, 46)).requests.size(), 2u);
  struct Err {
    const char* body;
    std::string error;
  } errs[] = {{"{}", "not a list"}, {"[", "not json"}, {"\xff", "not utf-8"}};
  for (const Err& e : errs) {
    core::FundBatch x;
    const auto res = s.parse(get(done), test::answer(e.body), 0, x);
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().detail, e.error);
  }
  core::FundBatch empty;
  // An empty upcoming list is a valid answer and replaces the stored closings with none.
  ASSERT_TRUE(s.parse(get(up), test::answer("[]"), morning, empty).has_value());
  EXPECT_TRUE(s.auction_times().empty());
}

}  // namespace
}  // namespace qx::fund
