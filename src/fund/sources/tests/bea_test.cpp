// The economic-accounts source: figures as the feed writes them (a deficit after the "$"
// stays negative), the schedule's calendar events and release times, the fast window,
// feed items, and one id for a release's calendar entry and its result.
#include <gtest/gtest.h>

#include "fund/dates.hpp"
#include "fund/sources/bea.hpp"
#include "fund/sources/tests/source_helpers.hpp"

namespace qx::fund {
namespace {

using test::get;
using test::title_of;
using test::utc;

// Times here are Unix nanoseconds, so a count of seconds is multiplied by this before it is added
// to one.
constexpr int64_t kSec = 1'000'000'000;

// Requests are built from this base but not sent: the tests pass ready-made answers straight to
// parse.
const std::string kBase = "http://127.0.0.1:9";

TEST(FundBea, Figures) {
  struct Case {
    const char* text;
    int exp;
    // The figure divided by ten to the power exp: "2.5" at -6 gives 2'500'000, and 1.2 trillion
    // dollars at -2 gives 120'000'000'000'000. An empty optional means the text must be refused,
    // which is distinct from a figure of zero.
    std::optional<int64_t> value;
  } cases[] = {{"2.5", -6, 2'500'000},
               {"-0.3%", -6, -300'000},
               {"\xE2\x88\x92"
                "0.5",
                -6, -500'000},
               {"\xE2\x80\x93"
                "1.25 %",
                -6, -1'250'000},
               {"$1.2 trillion", -2, 120'000'000'000'000},
               {"-$1.2 trillion", -2, -120'000'000'000'000},
               {"$-1.2 trillion", -2, -120'000'000'000'000},
               {"$-78.3 billion", -2, -7'830'000'000'000},
               {"$45.1 b", -2, 4'510'000'000'000},
               {"$3 m", -2, 300'000'000},
               {"$12.50", -2, 1250},
               {"2.5000001", -6, std::nullopt},
               {"1.2.3", -6, std::nullopt},
               {"n/a", -6, std::nullopt},
               {"", -6, std::nullopt},
               {"$99999999999999999 trillion", -2, std::nullopt},
               {"1", -19, std::nullopt},
               // A no-break or em space in front of the sign is white space: the figure stays negative.
               {"\u2003-0.3%\u00A0", -6, -300'000},
               {"\u00A0$\u2003-78.3 billion", -2, -7'830'000'000'000}};
  // Precision and range are refused, not rounded or clamped. "2.5000001" has seven decimals where
  // -6 holds six, and "1" at -19 would need 10^19, which is above the int64_t limit of about 9.22
  // * 10^18.
  for (const Case& c : cases) EXPECT_EQ(parse_release_figure(c.text, c.exp), c.value) << c.text;
  EXPECT_EQ(bea_release_info(" Corporate Profits ")->slug, "us.profits");
  ASSERT_TRUE(bea_release_info("\u00A0Corporate Profits\u2003").has_value());
  EXPECT_EQ(bea_release_info("\u00A0Corporate Profits\u2003")->slug, "us.profits");
  // The lookup trims the name but does not take an abbreviation for the full release name.
  EXPECT_FALSE(bea_release_info("GDP").has_value());
}

// A feed item's title is taken as written; its link is trimmed so that it still opens.
TEST(FundBea, ItemTitleAsWrittenLinkTrimmed) {
  BeaSource s(kBase);
  const FundPlan p = s.build_requests(utc(2025, 8, 6));
  // The plan's order matters to the tests: the schedule is request 0 and the feed is request 1.
  ASSERT_EQ(p.requests.size(), 2u);
  const std::string rss =
      "<rss><channel><item name=\"Personal Income and Outlays\">\n"
      "<title>\n  Personal Income and Outlays, June 2025\n</title>\n"
      "<link>\n  https://www.bea.gov/news/2025/pio-june\n</link>\n"
      "<pubDate>Thu, 31 Jul 2025 12:30:00 GMT</pubDate>\n"
      "<data><main><current><percentChange>0.3%</percentChange></current></main></data>\n"
      "</item></channel></rss>";
  core::FundBatch b;
  ASSERT_TRUE(s.parse(p.requests[1], test::answer(rss), utc(2025, 8, 6), b).has_value());
  ASSERT_EQ(b.events.size(), 1u);
  const core::FundEvent& e = b.events[0];
  // The title is the plain label, a newline, then the title element with its own line break and
  // indent, hence the two newlines in a row.
  EXPECT_EQ(std::string_view(b.text).substr(e.text_off, e.title_len),
            "US spending and inflation report\n\n  Personal Income and Outlays, June 2025\n");
  // The link is stored in the shared text directly after the title, so its offset is the title's
  // offset plus the title's length.
  EXPECT_EQ(std::string_view(b.text).substr(e.text_off + e.title_len, e.link_len),
            "https://www.bea.gov/news/2025/pio-june");
}

TEST(FundBea, ScheduleFeedAndPlans) {
  BeaSource s(kBase);
  const int64_t now = utc(2025, 7, 30, 12, 26);  // 4 minutes before the GDP release
  FundPlan p = s.build_requests(now);
  ASSERT_EQ(p.requests.size(), 2u);
  EXPECT_EQ(p.requests[0].url, kBase + "/API/signup/release_dates.json");
  EXPECT_EQ(p.requests[1].url, kBase + "/rss/rss.xml");
  EXPECT_EQ(p.requests[1].use_cache, 1);
  // The source has read no schedule yet, so it can't know that a release is near and keeps the
  // slow 600 s pace.
  EXPECT_EQ(p.next_due_ns, now + 600 * kSec);
  core::FundBatch sched;
  ASSERT_TRUE(s.parse(p.requests[0], test::answer(test::read_data("bea/release_dates.json")), now, sched).has_value());
  EXPECT_EQ(sched.skipped, 3u);  // a number, an object missing, an unreadable date
  test::expect_golden("bea/release_dates.golden.jsonl", test::dump_batch(sched));
  ASSERT_EQ(sched.events.size(), 5u);  // the 1 March date is more than 90 days old
  EXPECT_EQ(title_of(sched, 0), "US economic growth report\nGross Domestic Product");
  EXPECT_EQ(sched.events[1].time_ns, utc(2025, 8, 28, 12, 30));
  EXPECT_EQ(title_of(sched, 3), "Regional Data");
  // A release without a plain label still gets a calendar event: its series comes from the name in
  // lower case with underscores, and its importance is 1.
  EXPECT_EQ(sched.events[3].series, series_hash("us.bea.regional_data"));
  EXPECT_EQ(sched.events[3].importance, 1);
  EXPECT_EQ(s.release_times().size(), 5u);
  EXPECT_EQ(s.build_requests(now + kSec).next_due_ns, now + 16 * kSec);  // 15 s near the release
  // 12:46 is 16 minutes after the 12:30 release, so the fast window is over.
  EXPECT_EQ(s.build_requests(utc(2025, 7, 30, 12, 46)).next_due_ns, utc(2025, 7, 30, 12, 46) + 600 * kSec);

  const int64_t later = utc(2025, 8, 6);
  core::FundBatch feed;
  ASSERT_TRUE(s.parse(p.requests[1], test::answer(test::read_data("bea/rss.xml")), later, feed).has_value());
  EXPECT_EQ(feed.skipped, 1u);  // no pubDate
  test::expect_golden("bea/rss.golden.jsonl", test::dump_batch(feed));
  ASSERT_EQ(feed.events.size(), 3u);
  // Percentages carry six decimals: 3.0 is stored as 3'000'000 and -0.5 as -500'000.
  EXPECT_EQ(feed.events[0].actual, 3'000'000);
  EXPECT_EQ(feed.events[0].before, -500'000);
  EXPECT_EQ(feed.events[0].flags, 0x1002);
  EXPECT_EQ(feed.events[0].id, sched.events[0].id);  // the calendar entry and its result
  EXPECT_EQ(title_of(feed, 0), "US economic growth report\nGDP (Advance Estimate), 2nd Quarter 2025");
  EXPECT_EQ(feed.events[1].actual, -6'020'000'000'000);  // a deficit
  EXPECT_EQ(feed.events[1].before, -7'170'000'000'000);
  EXPECT_EQ(feed.events[1].unit, 10);
  EXPECT_EQ(feed.events[1].id, sched.events[2].id);
  EXPECT_EQ(title_of(feed, 2), "US spending and inflation report");
  // No earlier figure is marked by kFundNone, so it can't be mistaken for a previous value of
  // zero.
  EXPECT_EQ(feed.events[2].before, core::kFundNone);

  core::FundBatch empty;
  ASSERT_TRUE(s.parse(p.requests[0], test::answer("{}"), now, empty).has_value());
  // An empty object is a valid schedule and replaces the stored times instead of adding to them. A
  // feed without items, below, is an error.
  EXPECT_TRUE(s.release_times().empty());
  struct Err {
    std::string url, body, error;
  } errs[] = {{p.requests[0].url, "[]", "not an object"},
              {p.requests[0].url, "{", "not json"},
              {p.requests[0].url, "\xEF\xBB\xBF\xff", "not utf-8"},
              {p.requests[1].url, "<rss><channel></channel></rss>", "no items in the feed"}};
  // The URL alone decides whether a body is read as schedule or feed, so a bare request is enough
  // here.
  for (const Err& e : errs) {
    core::FundBatch x;
    EXPECT_EQ(s.parse(get(e.url), test::answer(e.body), now, x).error().detail, e.error);
  }
  // The clock steps back from 12:46 to 12:26:02 here. After the reset the schedule and the feed
  // are both asked for again, as on a first run.
  s.reset();
  EXPECT_EQ(s.build_requests(now + 2 * kSec).requests.size(), 2u);
}

}  // namespace
}  // namespace qx::fund
