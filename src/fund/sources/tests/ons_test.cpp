// The UK release calendar: its six-hour gate, importance by title, London dates in ids,
// flags, and what is skipped or dropped.
#include <gtest/gtest.h>

#include "core/hash.hpp"
#include "fund/dates.hpp"
#include "fund/sources/ons.hpp"
#include "fund/sources/tests/source_helpers.hpp"

namespace qx::fund {
namespace {

// Times in these tests are int64 nanoseconds since the Unix epoch, so offsets can be added to them
// directly.
constexpr int64_t kMin = 60'000'000'000;
constexpr int64_t kHour = 60 * kMin;
constexpr int64_t kDay = 24 * kHour;

// The optional from civil_to_unix_ns is dereferenced without a check, so pass real calendar dates.
int64_t utc(int y, int m, int d, int hh = 0, int mm = 0) {
  return *civil_to_unix_ns(y, m, d, hh, mm, 0);
}

// The calls share one source and run in time order: each plan depends on when the previous request
// was handed out.
TEST(FundOns, SixHourGate) {
  const std::string base = "http://127.0.0.1:9";
  OnsSource s(base);
  const int64_t now = utc(2026, 6, 25, 12);
  const std::string url = base + "/v1/search/releases?limit=100&release-type=type-upcoming&sort=release_date_asc";
  FundPlan p = s.build_requests(now);
  ASSERT_EQ(p.requests.size(), 1u);
  EXPECT_EQ(p.requests[0].url, url);
  EXPECT_EQ(p.requests[0].cache_key, core::hash64_seeded(url, 0));
  // At 17:59 the gate that began at 12:00 is still shut. The next due time is counted from this
  // call, not from the last request: 17:59 + 6 h = 23:59.
  p = s.build_requests(now + 6 * kHour - kMin);
  EXPECT_TRUE(p.requests.empty());
  EXPECT_EQ(p.next_due_ns, now + 12 * kHour - kMin);
  // Exactly six hours is enough. This request starts a new wait at 18:00, so without the reset
  // below the call at 18:01 would return nothing.
  EXPECT_EQ(s.build_requests(now + 6 * kHour).requests.size(), 1u);
  s.reset();
  EXPECT_EQ(s.build_requests(now + 6 * kHour + kMin).requests.size(), 1u);
  EXPECT_EQ(OnsSource().hosts(), std::vector<std::string_view>{"api.beta.ons.gov.uk"});
}

TEST(FundOns, ReleasesFile) {
  OnsSource s;
  const int64_t now = utc(2026, 6, 26, 12);
  core::FundBatch b;
  ASSERT_TRUE(s.parse({}, test::answer(test::read_data("ons/releases.json")), now, b).has_value());
  EXPECT_EQ(b.skipped, 4u);  // no time, no title, no description, empty element; the old one is dropped
  // The golden file covers the whole batch; the checks below spell out the values that are easiest
  // to break.
  test::expect_golden("ons/releases.golden.jsonl", test::dump_batch(b));
  ASSERT_EQ(b.events.size(), 4u);
  const core::FundEvent& cpi = b.events[0];
  EXPECT_EQ(cpi.importance, 3);
  EXPECT_EQ(cpi.id, release_key_id(ReleaseRegion::Uk, "uk.consumerpriceinflationukjune2026", "2026-07-01"));
  EXPECT_EQ(cpi.flags, 0);
  // A link has no offset of its own: it starts in the shared text where the title ends, at
  // text_off + title_len.
  EXPECT_EQ(std::string_view(b.text).substr(cpi.text_off + cpi.title_len, cpi.link_len),
            "https://www.ons.gov.uk/releases/consumerpriceinflationukjune2026");
  const core::FundEvent& retail = b.events[1];
  EXPECT_EQ(retail.importance, 2);
  EXPECT_EQ(retail.flags, 0x1000 | 0x0020);  // six hours ago, not finalised
  // The release was at 06:00 on 26 June, so it counts as known from 06:00 on 19 June.
  EXPECT_EQ(retail.known_ns, retail.time_ns - 7 * kDay);
  EXPECT_EQ(b.events[2].importance, 3);
  EXPECT_EQ(b.events[2].flags, 0x0008);  // a "cancelled" given as text sets nothing
  // 06:00 UTC in August is 07:00 in London, which is on summer time.
  EXPECT_EQ(b.events[2].time_ns, utc(2026, 8, 13, 6));
  const core::FundEvent& review = b.events[3];
  EXPECT_EQ(review.importance, 1);
  EXPECT_EQ(review.flags, 0x0004 | 0x0020);
  // Nothing follows the prefix here: the series is the hash of "uk." alone and the link is the
  // bare host, yet the item is kept.
  EXPECT_EQ(review.series, series_hash("uk."));
  EXPECT_EQ(std::string_view(b.text).substr(review.text_off + review.title_len, review.link_len),
            "https://www.ons.gov.uk");
}

TEST(FundOns, ImportanceAndErrors) {
  // Holding the phrase is not enough: "GDP monthly estimate, UK" gives 3, but "Revisions to the
  // gdp monthly estimate" gives 1.
  struct Imp {
    const char* title;
    uint8_t want;
  } imps[] = {{"Consumer price inflation, UK: December 2025", 3},
              {"Retail sales, Great Britain: December 2025", 2},
              {"GDP first quarterly estimate, UK: October to December 2025", 3},
              {"GDP monthly estimate, UK: November 2025", 3},
              {"Labour market overview, UK: January 2026", 3},
              {"Public sector finances, UK: December 2025", 2},
              {"Producer price inflation, UK: December 2025", 2},
              {"Revisions to the gdp monthly estimate", 1},
              {"Population estimates", 1}};
  for (const Imp& i : imps) EXPECT_EQ(ons_importance(i.title), i.want) << i.title;
  // An object without "releases" and a bare array share one error, while a bad byte is reported as
  // an encoding error and not as bad JSON.
  struct Case {
    const char* body;
    std::string error;
  } cases[] = {{"   ", "not json"}, {R"({"items":[]})", "no releases"}, {"[]", "no releases"}, {"\xff", "not utf-8"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    OnsSource s;
    core::FundBatch b;
    const auto r = s.parse({}, test::answer(c.body), 0, b);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().detail, c.error);
  }
  OnsSource s;
  core::FundBatch b;
  // A list that is present but empty is a success with no events, unlike a missing list.
  EXPECT_TRUE(s.parse({}, test::answer(R"({"releases":[]})"), 0, b).has_value());
  EXPECT_TRUE(b.events.empty());
}

}  // namespace
}  // namespace qx::fund
