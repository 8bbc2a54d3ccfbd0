// The labour-statistics source: the calendar step and its schedule, the feed's fast
// window and the data API tries at 30, 90 and 180 s, figures of the latest-numbers feed,
// data API answers, and one id for a release and its values.
#include <gtest/gtest.h>

#include "fund/dates.hpp"
#include "fund/sources/bls.hpp"
#include "fund/sources/tests/source_helpers.hpp"

namespace qx::fund {
namespace {

using test::get;
using test::title_of;
using test::utc;

constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kHour = 3600 * kSec;
const int64_t kJobs = 1'767'965'400 * kSec;  // 2026-01-09 13:30 UTC, 08:30 New York
const std::string kWeb = "http://127.0.0.1:9";
const std::string kApi = "http://127.0.0.1:8";

std::vector<std::string> urls(const FundPlan& p) {
  std::vector<std::string> out;
  for (const FundRequest& r : p.requests) out.push_back(r.url);
  return out;
}

BlsSource with_schedule(int64_t now) {
  BlsSource s(kWeb, kApi);
  core::FundBatch b;
  EXPECT_TRUE(
      s.parse(get(kWeb + "/schedule/news_release/bls.ics"), test::answer(test::read_data("bls/schedule.ics")), now, b)
          .has_value());
  return s;
}

TEST(FundBls, TablesAndPeriods) {
  EXPECT_EQ(bls_release_info(" Consumer Price Index ")->slug, "us.cpi");
  // A calendar summary pasted with no-break or ideographic spaces around it is the same release.
  ASSERT_TRUE(bls_release_info("\u00a0Consumer Price Index\u3000").has_value());
  EXPECT_EQ(bls_release_info("\u00a0Consumer Price Index\u3000")->slug, "us.cpi");
  EXPECT_FALSE(bls_release_info("consumer price index").has_value());
  const auto ny = [](int y, int m, int d, int hh, int mm) { return *civil_to_unix_ns(y, m, d, hh, mm, 0); };
  EXPECT_EQ(bls_expected_period(ny(2024, 1, 11, 13, 30), false), (std::pair<int32_t, uint32_t>{2023, 12}));
  EXPECT_EQ(bls_expected_period(ny(2024, 2, 13, 13, 30), false), (std::pair<int32_t, uint32_t>{2024, 1}));
  EXPECT_EQ(bls_expected_period(ny(2024, 2, 1, 13, 30), true), (std::pair<int32_t, uint32_t>{2023, 4}));
  EXPECT_EQ(bls_expected_period(ny(2024, 4, 30, 12, 30), true), (std::pair<int32_t, uint32_t>{2024, 1}));
  EXPECT_EQ(bls_expected_period(ny(2024, 12, 5, 13, 30), true), (std::pair<int32_t, uint32_t>{2024, 3}));
  EXPECT_EQ(bls_expected_period(ny(2024, 3, 1, 4, 30), false), (std::pair<int32_t, uint32_t>{2024, 1}));
  const std::vector<BlsScheduleEntry> sched = {{"Real Earnings", "d", {}, 100 * kSec},
                                               {"Real Earnings", "d", {}, 200 * kSec}};
  EXPECT_EQ(bls_latest_entry(sched, "Real Earnings", 139 * kSec)->time_ns, 100 * kSec);
  EXPECT_EQ(bls_latest_entry(sched, "Real Earnings", 141 * kSec)->time_ns, 200 * kSec);
  EXPECT_EQ(bls_latest_entry(sched, "Real Earnings", 39 * kSec), nullptr);
}

TEST(FundBls, CalendarAndPlans) {
  BlsSource fresh(kWeb, kApi);
  FundPlan p = fresh.build_requests(kJobs - kHour);
  EXPECT_EQ(urls(p),
            (std::vector<std::string>{kWeb + "/schedule/news_release/bls.ics", kWeb + "/feed/bls_latest.rss"}));
  EXPECT_EQ(p.requests[0].use_cache, 1);
  EXPECT_EQ(p.next_due_ns, kJobs - kHour + 600 * kSec);
  EXPECT_TRUE(fresh.build_requests(kJobs - kHour + 6 * kHour - 60 * kSec).requests.size() == 1);  // the feed only
  EXPECT_EQ(fresh.build_requests(kJobs - kHour + 6 * kHour).requests.size(), 1u);                 // the calendar

  const int64_t now = kJobs - 2 * kHour;
  BlsSource s(kWeb, kApi);
  s.build_requests(now);  // both fetched
  core::FundBatch b;
  ASSERT_TRUE(
      s.parse(get(kWeb + "/schedule/news_release/bls.ics"), test::answer(test::read_data("bls/schedule.ics")), now, b)
          .has_value());
  test::expect_golden("bls/calendar.golden.jsonl", test::dump_batch(b));
  ASSERT_FALSE(b.events.empty());
  EXPECT_EQ(title_of(b, 0), "US jobs report\nEmployment Situation");
  EXPECT_EQ(b.events[0].id, release_key_id(ReleaseRegion::Us, "us.payrolls", "2026-01-09"));
  EXPECT_EQ(b.events[0].importance, 3);
  bool other = false;
  for (size_t i = 0; i < b.events.size(); ++i)
    if (title_of(b, i) == "Unemployment Insurance Weekly Claims") {
      other = true;
      EXPECT_EQ(b.events[i].importance, 1);
      EXPECT_EQ(b.events[i].series, series_hash("us.bls.unemployment_insurance_weekly_claims"));
    }
  EXPECT_TRUE(other);
  EXPECT_FALSE(s.schedule().empty());

  // The fast feed window and the data API tries around the jobs report.
  struct Step {
    int64_t at_s;  // after the release
    std::vector<std::string> want;
    int64_t due_s;
  };
  const std::string feed = kWeb + "/feed/bls_latest.rss";
  const std::string ces = kApi + "/publicAPI/v1/timeseries/data/CES0000000001";
  const std::string lns = kApi + "/publicAPI/v1/timeseries/data/LNS14000000";
  const Step steps[] = {
      {-240, {feed}, -225},        // 13:26: 15 s
      {45, {feed, ces, lns}, 60},  // the first try, the feed due before the second
      {70, {feed}, 85},           {95, {feed, ces, lns}, 110}, {100, {}, 115}, {185, {feed, ces, lns}, 200},
      {960, {feed}, 1560},  // 13:46: 600 s again, every try spent
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.at_s);
    p = s.build_requests(kJobs + st.at_s * kSec);
    EXPECT_EQ(urls(p), st.want);
    EXPECT_EQ(p.next_due_ns, kJobs + st.due_s * kSec);
  }
  // A first run at 13:32:40 has missed two windows; the third is due at 13:33:00.
  BlsSource late = with_schedule(now);
  p = late.build_requests(kJobs + 160 * kSec);
  EXPECT_EQ(urls(p), (std::vector<std::string>{kWeb + "/schedule/news_release/bls.ics", feed}));
  EXPECT_EQ(p.next_due_ns, kJobs + 175 * kSec);

  struct Err {
    std::string body;
    bool ok;
  } cals[] = {{"BEGIN:VCALENDA", false}, {"hello world, not a calendar", false}, {"BEGIN:VCALENDAR", true}};
  for (const Err& c : cals) {
    core::FundBatch x;
    const auto r = s.parse(get(kWeb + "/schedule/news_release/bls.ics"), test::answer(c.body), now, x);
    EXPECT_EQ(r.has_value(), c.ok) << c.body;
    if (!r) {
      EXPECT_EQ(r.error().detail, "not a calendar");
      EXPECT_FALSE(s.schedule().empty());  // a failed calendar keeps the schedule
    }
  }
  EXPECT_TRUE(s.schedule().empty());  // the 15-byte calendar emptied it
  s.offer_file("bls.txt", test::read_data("bls/schedule.ics"), now);
  EXPECT_TRUE(s.schedule().empty());
  s.offer_file("bls.ics", test::read_data("bls/schedule.ics"), now);
  EXPECT_FALSE(s.schedule().empty());
}

TEST(FundBls, FeedFigures) {
  const int64_t now = kJobs + 600 * kSec;
  BlsSource none(kWeb, kApi);
  core::FundBatch early;
  ASSERT_TRUE(
      none.parse(get(kWeb + "/feed/bls_latest.rss"), test::answer(test::read_data("bls/latest.rss")), now, early)
          .has_value());
  EXPECT_TRUE(early.events.empty());
  EXPECT_EQ(early.skipped, 7u);  // no calendar yet: every readable known figure, plus the unreadable ones

  BlsSource s = with_schedule(now);
  core::FundBatch b;
  ASSERT_TRUE(
      s.parse(get(kWeb + "/feed/bls_latest.rss"), test::answer(test::read_data("bls/latest.rss")), now, b).has_value());
  EXPECT_EQ(b.skipped, 3u);  // three decimals, no period, and the CPI figure before its release
  test::expect_golden("bls/latest.golden.jsonl", test::dump_batch(b));
  ASSERT_EQ(b.events.size(), 3u);  // payrolls, unemployment, hourly pay; the CPI release is not out yet
  EXPECT_EQ(b.events[0].actual, 50'000'000'000);
  EXPECT_EQ(title_of(b, 0), "US jobs report\nEmployment Situation");
  EXPECT_EQ(b.events[0].id, release_key_id(ReleaseRegion::Us, "us.payrolls", "2026-01-09"));
  EXPECT_EQ(b.events[0].flags, 0x1002);
  EXPECT_EQ(b.events[0].published_ns, kJobs);
  EXPECT_EQ(b.events[1].actual, 4'400'000);
  EXPECT_EQ(title_of(b, 1), "US unemployment rate");
  EXPECT_EQ(b.events[2].actual, 12);
  EXPECT_EQ(title_of(b, 2), "US hourly pay change (preliminary)");
  core::FundBatch stale;
  ASSERT_TRUE(s.parse(get(kWeb + "/feed/bls_latest.rss"), test::answer(test::read_data("bls/latest.rss")),
                      kJobs + 73 * kHour, stale)
                  .has_value());
  for (const core::FundEvent& e : stale.events) EXPECT_NE(e.time_ns, kJobs);  // 73 h old: dropped
  core::FundBatch x;
  EXPECT_EQ(s.parse(get(kWeb + "/feed/bls_latest.rss"), test::answer("<rss><channel/></rss>"), now, x).error().detail,
            "no items in the feed");
}

// The series of a figure is looked for from its "</span>" up to the next class="data">
// searched from the span text's start; one inside the span text leaves no stretch, so
// the figure is passed over without counting.
TEST(FundBls, FeedPeriodWithWideSpaces) {
  // No-break and em spaces around the period text are white space: the figure still reads.
  const int64_t now = kJobs + 600 * kSec;
  BlsSource s = with_schedule(now);
  std::string body = test::read_data("bls/latest.rss");
  const std::string plain = "+50,000(p) in Dec 2025";
  const size_t at = body.find(plain);
  ASSERT_NE(at, std::string::npos);
  body.replace(at, plain.size(), "+50,000(p) in \u2003Dec 2025\u00A0");
  core::FundBatch b;
  ASSERT_TRUE(s.parse(get(kWeb + "/feed/bls_latest.rss"), test::answer(body), now, b).has_value());
  EXPECT_EQ(b.skipped, 3u);
  ASSERT_EQ(b.events.size(), 3u);
  EXPECT_EQ(b.events[0].actual, 50'000'000'000);
  EXPECT_EQ(b.events[0].id, release_key_id(ReleaseRegion::Us, "us.payrolls", "2026-01-09"));
}

TEST(FundBls, AFigureWithAnotherInsideItsSpanHasNoSeries) {
  const int64_t now = kJobs + 600 * kSec;
  BlsSource s = with_schedule(now);
  const std::string nested =
      "<rss><channel><item><description>&lt;span class=\"data\"&gt;X&lt;span class=\"data\"&gt;4.4% in Dec "
      "2025&lt;/span&gt; &lt;a href=\"?series_id=LNS14000000\"&gt;</description></item></channel></rss>";
  core::FundBatch b;
  ASSERT_TRUE(s.parse(get(kWeb + "/feed/bls_latest.rss"), test::answer(nested), now, b).has_value());
  EXPECT_TRUE(b.events.empty());
  EXPECT_EQ(b.skipped, 0u);
  const std::string plain =
      "<rss><channel><item><description>&lt;span class=\"data\"&gt;4.4% in Dec 2025&lt;/span&gt; &lt;a "
      "href=\"?series_id=LNS14000000\"&gt;</description></item></channel></rss>";
  core::FundBatch c;
  ASSERT_TRUE(s.parse(get(kWeb + "/feed/bls_latest.rss"), test::answer(plain), now, c).has_value());
  ASSERT_EQ(c.events.size(), 1u);
  EXPECT_EQ(c.events[0].actual, 4'400'000);
}

// A feed's "&nbsp;" is a no-break space like any other entity: at the end of the period
// text or of the publication time it is white space, so the figure and its time still read.
TEST(FundBls, FeedNoBreakSpaceEntities) {
  const int64_t now = kJobs + 600 * kSec;
  BlsSource s = with_schedule(now);
  const std::string body =
      "<rss><channel><item><pubDate>Fri, 09 Jan 2026 13:30:00 GMT&nbsp;</pubDate><description>&lt;span "
      "class=\"data\"&gt;4.4% in Dec 2025&nbsp;&lt;/span&gt; &lt;a "
      "href=\"?series_id=LNS14000000\"&gt;</description></item></channel></rss>";
  core::FundBatch b;
  ASSERT_TRUE(s.parse(get(kWeb + "/feed/bls_latest.rss"), test::answer(body), now, b).has_value());
  EXPECT_EQ(b.skipped, 0u);
  ASSERT_EQ(b.events.size(), 1u);
  EXPECT_EQ(b.events[0].actual, 4'400'000);
  EXPECT_EQ(b.events[0].published_ns, kJobs);
}

TEST(FundBls, DataApi) {
  const int64_t now = kJobs + 45 * kSec;
  BlsSource s = with_schedule(now);
  const std::string base = kApi + "/publicAPI/v1/timeseries/data/";
  core::FundBatch b;
  ASSERT_TRUE(
      s.parse(get(base + "CES0000000001"), test::answer(test::read_data("bls/api_ces.json")), now, b).has_value());
  ASSERT_TRUE(
      s.parse(get(base + "LNS14000000"), test::answer(test::read_data("bls/api_lns.json")), now, b).has_value());
  test::expect_golden("bls/api.golden.jsonl", test::dump_batch(b));
  ASSERT_EQ(b.events.size(), 2u);
  EXPECT_EQ(b.events[0].actual, 50'000'000'000);
  EXPECT_EQ(b.events[0].before, 64'000'000'000);
  EXPECT_EQ(b.events[1].actual, 4'400'000);
  EXPECT_EQ(b.events[1].before, 4'600'000);
  EXPECT_EQ(title_of(b, 1), "US unemployment rate (preliminary)");
  EXPECT_EQ(s.done().size(), 2u);
  // Done pairs are asked no more: at the second try only the feed goes out.
  for (const std::string& u : urls(s.build_requests(kJobs + 95 * kSec)))
    EXPECT_EQ(u.find("/publicAPI/"), std::string::npos) << u;

  const int64_t cpi_time = 1'768'311'000 * kSec;  // 2026-01-13 13:30 UTC
  core::FundBatch c;
  ASSERT_TRUE(
      s.parse(get(base + "CUSR0000SA0"), test::answer(test::read_data("bls/api_cpi.json")), cpi_time + 40 * kSec, c)
          .has_value());
  ASSERT_EQ(c.events.size(), 1u);
  EXPECT_EQ(c.events[0].actual, 200'000);
  EXPECT_EQ(c.events[0].before, 300'000);
  EXPECT_EQ(title_of(c, 0), "US inflation report\nConsumer Price Index");

  BlsSource t = with_schedule(now);
  core::FundBatch e;
  ASSERT_TRUE(
      t.parse(get(base + "LNS14000000"), test::answer(test::read_data("bls/api_early.json")), now, e).has_value());
  EXPECT_TRUE(e.events.empty());
  EXPECT_TRUE(t.done().empty());
  struct Err {
    std::string url, body, error;
  } errs[] = {{base, "{}", "unknown series"},
              {base + "LNS14000000", "[1]", "api did not succeed"},
              {base + "LNS14000000", "{\"status\":\"REQUEST_NOT_PROCESSED\"}", "api did not succeed"},
              {base + "LNS14000000", "{\"status\":\"REQUEST_SUCCEEDED\",\"Results\":{}}", "no data"},
              {base + "LNS14000000",
               "{\"status\":\"REQUEST_SUCCEEDED\",\"Results\":{\"series\":[{\"data\":[{\"year\":\"2025\",\"period\":"
               "\"M12\",\"value\":\"1\"}]}]}}",
               "too few points"},
              {base + "LNS14000000", "{", "not json"}};
  for (const Err& x : errs) {
    core::FundBatch y;
    EXPECT_EQ(t.parse(get(x.url), test::answer(x.body), now, y).error().detail, x.error) << x.body;
  }
}

// A value is read as written, with only its thousands commas removed: a padded or
// non-finite text gives no point, so three such answers are too few.
TEST(FundBls, DataApiValueTextsThatGiveNoPoint) {
  const int64_t now = kJobs + 45 * kSec;
  const std::string url = kApi + "/publicAPI/v1/timeseries/data/LNS14000000";
  const auto body = [](const std::string& first) {
    return "{\"status\":\"REQUEST_SUCCEEDED\",\"Results\":{\"series\":[{\"data\":[{\"year\":\"2025\","
           "\"period\":\"M12\",\"value\":\"" +
           first +
           "\"},{\"year\":\"2025\",\"period\":\"M11\",\"value\":\"4.6\"},{\"year\":\"2025\",\"period\":"
           "\"M10\",\"value\":\"4.5\"}]}]}}";
  };
  for (const char* bad : {" 4.4", "4.4 ", "\\t4.4", "\u00a04.4", "4.4\u2003", "NaN", "inf", "4.4%", ""}) {
    BlsSource s = with_schedule(now);
    core::FundBatch b;
    const auto r = s.parse(get(url), test::answer(body(bad)), now, b);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().detail, "too few points") << bad;
    EXPECT_TRUE(b.events.empty()) << bad;
  }
  for (const char* good : {"4.4", "+4.4", "4,4"}) {
    BlsSource s = with_schedule(now);
    core::FundBatch b;
    ASSERT_TRUE(s.parse(get(url), test::answer(body(good)), now, b).has_value()) << good;
    EXPECT_EQ(b.events.size(), 1u) << good;
  }
}

}  // namespace
}  // namespace qx::fund
