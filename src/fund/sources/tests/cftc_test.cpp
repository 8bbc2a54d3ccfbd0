// The positioning source: release times (the 2026 holiday Mondays, summer and winter),
// the release-aware plan, the request address and token, rows and their numbers.
#include <gtest/gtest.h>

#include "core/hash.hpp"
#include "fund/dates.hpp"
#include "fund/sources/cftc.hpp"
#include "fund/sources/tests/source_helpers.hpp"

namespace qx::fund {
namespace {

using test::get;
using test::title_of;
using test::utc;

constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kHour = 3600 * kSec;

// A report is dated on a Tuesday and normally comes out three days later, on Friday at 15:30 New
// York, which is 19:30 UTC in summer and 20:30 in winter. In the listed holiday weeks it comes out
// six days later, on Monday.
TEST(FundCftc, ReleaseTimes) {
  struct Case {
    int y, m, d;
    int64_t release;
  } cases[] = {
      {2024, 5, 14, utc(2024, 5, 17, 19, 30)},    // summer
      {2024, 12, 10, utc(2024, 12, 13, 20, 30)},  // winter
      {2026, 6, 16, utc(2026, 6, 22, 19, 30)},    // a holiday week: the Monday after
      {2025, 6, 17, utc(2025, 6, 20, 19, 30)},   {2025, 12, 30, utc(2026, 1, 5, 20, 30)},
      {2026, 12, 22, utc(2026, 12, 28, 20, 30)}, {2026, 11, 24, utc(2026, 11, 30, 20, 30)},
      {2026, 11, 17, utc(2026, 11, 20, 20, 30)},
  };
  // The holiday list goes by the release day, not the report's year: the report of 2025-12-30
  // comes out on Monday 2026-01-05. The June 2025 report keeps its Friday, because the listed
  // Mondays belong to 2026.
  for (const Case& c : cases)
    EXPECT_EQ(cftc_release_ns(utc(c.y, c.m, c.d)), c.release) << c.y << "-" << c.m << "-" << c.d;
  // Every Tuesday of 2024 to 2026 against zoneinfo's 15:30 New York of the release day.
  std::string args;
  std::vector<int64_t> ours;
  // Steps of exactly seven days stay on Tuesday midnight because UTC has no clock changes. Each
  // date goes through its text form and back, so the date reader is checked along the way.
  for (int64_t d = utc(2024, 1, 2); d < utc(2027, 1, 1); d += 7 * 24 * kHour) {
    const std::string day = local_date_text(d, core::ZoneKind::Utc);
    args += " " + day;
    ours.push_back(cftc_release_ns(*cftc_report_date_ns(day)));
  }
  int status = -1;
  // The script works out the same rule with Python's own time zone data. It multiplies whole
  // seconds by 10**9 as integers, so the printed text can be compared exactly with no
  // floating-point rounding.
  const auto ref = test::lines_of(
      test::run_capture(test::python() +
                            " -c \"import datetime,sys\nfrom zoneinfo import ZoneInfo\n"
                            "H={(1,5),(6,22),(7,6),(11,16),(11,30),(12,28)}\n"
                            "for a in sys.argv[1:]:\n"
                            "  d=datetime.date.fromisoformat(a); six=d+datetime.timedelta(days=6)\n"
                            "  r=six if six.year==2026 and (six.month,six.day) in H else d+datetime.timedelta(days=3)\n"
                            "  t=datetime.datetime(r.year,r.month,r.day,15,30,tzinfo=ZoneInfo('America/New_York'))\n"
                            "  print(int(t.timestamp())*10**9)\" " +
                            args,
                        &status));
  ASSERT_EQ(status, 0);
  // Must hold before the loop, which indexes both lists by the same i.
  ASSERT_EQ(ref.size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(std::to_string(ours[i]), ref[i]) << i;
  // A time after the date is ignored, while the date itself needs dashes, two-digit days and a day
  // that exists, so 30 February is refused.
  EXPECT_EQ(cftc_report_date_ns("2024-05-14T00:00:00.000"), utc(2024, 5, 14));
  EXPECT_EQ(cftc_report_date_ns("2024/05/14"), std::nullopt);
  EXPECT_EQ(cftc_report_date_ns("2024-05-1"), std::nullopt);
  EXPECT_EQ(cftc_report_date_ns("2024-02-30"), std::nullopt);
}

TEST(FundCftc, MarketCodeWithWideSpaces) {
  // A market code sent with a no-break or em space around it is white space padded: the
  // row is still the gold market's.
  CftcSource s("http://127.0.0.1:9");
  const int64_t first = utc(2024, 5, 20, 12);
  const FundPlan p = s.build_requests(first);
  ASSERT_EQ(p.requests.size(), 3u);
  std::string body = test::read_data("cftc/legacy.json");
  const size_t at = body.find("\"088691\"");
  ASSERT_NE(at, std::string::npos);
  // The eight characters replaced are the six digits and their two quotes. Only the first match is
  // changed.
  body.replace(at, 8, "\"\u00A0088691\u2003\"");
  core::FundBatch b;
  ASSERT_TRUE(s.parse(p.requests[0], test::answer(body), first, b).has_value());
  // The same counts as for the unchanged file in the next test: the padded row is neither dropped
  // nor added.
  EXPECT_EQ(b.skipped, 6u);
  ASSERT_EQ(b.events.size(), 2u);
  // The id is built from the trimmed code. Spaces left in the key would give the same report a
  // second id.
  EXPECT_EQ(b.events[0].id, core::fund_key_id(13, "1|088691|2024-05-07"));
  EXPECT_EQ(b.events[0].actual, 200980);
}

// One source is carried through most of this test, so the order of the steps matters: the first
// answer sets the latest report date, and the later plans depend on it.
TEST(FundCftc, PlanRowsAndToken) {
  const std::string base = "http://127.0.0.1:9";
  CftcSource s(base);
  const int64_t first = utc(2024, 5, 20, 12);
  FundPlan p = s.build_requests(first);
  ASSERT_EQ(p.requests.size(), 3u);
  EXPECT_EQ(p.next_due_ns, first + 300 * kSec);
  EXPECT_TRUE(p.requests[0].headers.empty());
  const std::string& url = p.requests[0].url;
  // Column names are compared letter by letter, including the spelling
  // "noncomm_postions_spread_all", so tidying a name breaks this check.
  EXPECT_TRUE(url.starts_with(base + "/resource/6dca-aqww.json?$select=report_date_as_yyyy_mm_dd,"
                                     "cftc_contract_market_code,contract_market_name,open_interest_all,"
                                     "change_in_open_interest_all,noncomm_positions_long_all,"
                                     "noncomm_positions_short_all,noncomm_postions_spread_all,"))
      << url;
  EXPECT_NE(url.find("&$where=cftc_contract_market_code%20in(%2713874A%27,%27209742%27,"), std::string::npos);
  // With no report seen yet, the lower bound is 380 days before the first run: 2024-05-20 back to
  // 2023-05-06.
  EXPECT_NE(url.find("%271170E1%27)%20AND%20report_date_as_yyyy_mm_dd%3E%272023-05-06T00:00:00.000%27"
                     "&$order=report_date_as_yyyy_mm_dd&$limit=5000"),
            std::string::npos)
      << url;
  EXPECT_EQ(p.requests[0].timeout_ms, 45000u);
  // The key covers the whole address, so a query with a later date bound does not share a cache
  // entry with this one.
  EXPECT_EQ(p.requests[0].cache_key, core::hash64_seeded(url, 0));
  EXPECT_NE(p.requests[1].url.find("swap__positions_short_all,swap__positions_spread_all"), std::string::npos);
  // Columns named twice go in once.
  EXPECT_EQ(p.requests[2].url.find("other_rept_positions_long"), p.requests[2].url.rfind("other_rept_positions_long"));
  EXPECT_TRUE(s.build_requests(first + 60 * kSec).requests.empty());

  core::FundBatch b;
  ASSERT_TRUE(s.parse(p.requests[0], test::answer(test::read_data("cftc/legacy.json")), first, b).has_value());
  EXPECT_EQ(b.skipped, 6u);
  test::expect_golden("cftc/legacy.golden.jsonl", test::dump_batch(b));
  ASSERT_EQ(b.events.size(), 2u);
  const core::FundEvent& gold = b.events[0];
  // Net position is longs minus shorts: 250000 - 49020 = 200980. The earlier value takes the
  // week's changes back out: 200980 - (1200 - (-300)) = 199480.
  EXPECT_EQ(gold.actual, 200980);
  EXPECT_EQ(gold.before, 199480);
  EXPECT_EQ(gold.id, core::fund_key_id(13, "1|088691|2024-05-07"));
  // The event's time is the Tuesday the positions refer to; the publication time is the Friday
  // release.
  EXPECT_EQ(gold.time_ns, utc(2024, 5, 7));
  EXPECT_EQ(gold.published_ns, utc(2024, 5, 10, 19, 30));
  EXPECT_EQ(gold.flags, 0x1002);
  EXPECT_EQ(gold.subject_key, core::ticker_key_u64("GC"));
  EXPECT_EQ(gold.subject_key2, core::ticker_key_u64("088691"));
  const core::FundEvent& btc = b.events[1];
  EXPECT_EQ(btc.actual, -5000);
  // Both changes are zero in this row, so the earlier net equals the current 3000 - 8000.
  EXPECT_EQ(btc.before, -5000);
  EXPECT_EQ(std::string_view(b.text).substr(btc.text_off, btc.title_len),
            "Bitcoin: large speculators net short 5000\nLegacy report");
  // The crude row with an unreadable headline long still moved the latest date.
  EXPECT_EQ(s.latest_dates().at("6dca-aqww"), "2024-05-21");
  int status = -1;
  const std::string path = ::testing::TempDir() + "/cftc_bodies_" + std::to_string(::getpid());
  {
    // The enclosing block closes the stream, so the bodies are flushed to disk before Python opens
    // the file. The process id in the name keeps parallel runs apart.
    std::ofstream out(path, std::ios::binary);
    for (const core::FundEvent& e : b.events) out << std::string_view(b.body).substr(e.body_off, e.body_len) << "\n";
  }
  // Prints the number of groups and the first group of each body. Its numbers are long, short,
  // spread, change in long and change in short.
  const std::string groups = test::run_capture(test::python() +
                                                   " -c \"import json,sys; [print(len(json.loads(l)['groups']), "
                                                   "json.loads(l)['groups'][0]) for l in open(sys.argv[1])]\" " +
                                                   path,
                                               &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(
      groups,
      "3 ['Large speculators', 250000, 49020, 30111, 1200, -300]\n3 ['Large speculators', 3000, 8000, 0, 0, 0]\n");

  // Latest 2024-05-21 (a Tuesday): the next release is Friday 2024-05-31 15:30 New York.
  const int64_t release = utc(2024, 5, 31, 19, 30);
  p = s.build_requests(utc(2024, 5, 31, 14));  // 10:00 New York
  EXPECT_TRUE(p.requests.empty());
  EXPECT_EQ(p.next_due_ns, release);
  p = s.build_requests(utc(2024, 5, 27));
  // The release is more than four days off, so the wait is capped at 12 hours. In the step above
  // it was 5.5 hours off, so the next run fell exactly on it.
  EXPECT_EQ(p.next_due_ns, utc(2024, 5, 27) + 12 * kHour);
  p = s.build_requests(release);
  ASSERT_EQ(p.requests.size(), 3u);
  // The bound is now the latest date seen, and the comparison is strict, so the report already
  // held is not fetched again.
  EXPECT_NE(p.requests[0].url.find("%3E%272024-05-21T00:00:00.000%27"), std::string::npos);
  EXPECT_EQ(p.next_due_ns, release + 300 * kSec);
  EXPECT_TRUE(s.build_requests(release + 299 * kSec).requests.empty());
  // Three hours after the release the pace has dropped from 300 s to an hour.
  EXPECT_EQ(s.build_requests(release + 3 * kHour).next_due_ns, release + 4 * kHour);
  s.reset();
  // One nanosecond after the previous call nothing would be due; the reset alone makes the three
  // requests go out.
  EXPECT_EQ(s.build_requests(release + 3 * kHour + 1).requests.size(), 3u);

  // Latest 2024-05-14: the release is Friday 2024-05-24 15:30 New York; at 10:00 that
  // Friday nothing is asked and the next run is 5.5 hours on.
  CftcSource may(base);
  p = may.build_requests(first);
  core::FundBatch m;
  ASSERT_TRUE(may.parse(p.requests[0],
                        test::answer("[{\"report_date_as_yyyy_mm_dd\":\"2024-05-14T00:00:00.000\","
                                     "\"cftc_contract_market_code\":\"088691\",\"noncomm_positions_long_all\":\"5\","
                                     "\"noncomm_positions_short_all\":\"7\"}]"),
                        first, m)
                  .has_value());
  ASSERT_EQ(m.events.size(), 1u);
  // 5 long minus 7 short. The row has no change columns and still gives an event.
  EXPECT_EQ(m.events[0].actual, -2);
  p = may.build_requests(utc(2024, 5, 24, 14));
  EXPECT_TRUE(p.requests.empty());
  EXPECT_EQ(p.next_due_ns, utc(2024, 5, 24, 14) + 5 * kHour + 30 * 60 * kSec);

  CftcSource with("http://127.0.0.1:9", std::string(" tok "));
  p = with.build_requests(first);
  ASSERT_EQ(p.requests[0].headers.size(), 1u);
  EXPECT_EQ(p.requests[0].headers[0].name, "X-App-Token");
  // The token is sent exactly as given, spaces included. Without one, as in the first plan, there
  // is no header at all.
  EXPECT_EQ(p.requests[0].headers[0].value, " tok ");
  struct Err {
    std::string url, body, error;
  } errs[] = {{base + "/resource/zzzz.json", "[]", "unknown dataset"},
              {p.requests[1].url, "{\"error\":true}", "not a list (Socrata error?)"},
              {p.requests[1].url, "[1] x", "not json"},
              {p.requests[1].url, "\xff", "not utf-8"}};
  // The dataset is recognised from the address, so a request with nothing but a URL can be parsed.
  // "[1] x" shows that text after a complete JSON value makes the whole body invalid.
  for (const Err& e : errs) {
    FundRequest r;
    r.url = e.url;
    core::FundBatch x;
    EXPECT_EQ(s.parse(r, test::answer(e.body), first, x).error().detail, e.error);
  }
}

}  // namespace
}  // namespace qx::fund
