// The SEC source: the demand gate and feed hours, the ticker file, the feed reader against
// feedparser, classification and the earnings quarter, the walk back to the last entry
// seen, submissions and their paging of companies.
#include <gtest/gtest.h>

#include "core/hash.hpp"
#include "fund/dates.hpp"
#include "fund/shared.hpp"
#include "fund/sources/sec.hpp"
#include "fund/sources/tests/source_helpers.hpp"

namespace qx::fund {
namespace {

using test::get;
using test::title_of;
using test::utc;

constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kHour = 3600 * kSec;

using test::Panels;

const std::string kBase = "http://127.0.0.1:9";
const std::string kFeed = kBase + "/cgi-bin/browse-edgar?action=getcurrent&type=&count=100&output=atom";
const std::string kTickers = kBase + "/files/company_tickers_exchange.json";

struct Followed {
  explicit Followed(const std::vector<std::string>& names) { fund_watch_publish(fund_watch_tickers(), names); }
  ~Followed() { fund_watch_publish(fund_watch_tickers(), {}); }
};

TEST(FundSec, GateAndFeedHours) {
  SecSource s(kBase, kBase);
  {
    Panels chart(kWantCharts);
    const FundPlan p = s.build_requests(utc(2024, 5, 6, 14));
    EXPECT_TRUE(p.requests.empty());  // a chart, but no equity held
    EXPECT_EQ(p.next_due_ns, utc(2024, 5, 6, 14) + 5 * kSec);
  }
  Panels company(kWantCompany);
  struct Case {
    int64_t now;
    int64_t interval_s;
  } cases[] = {{utc(2024, 5, 4, 14), 1800},     // Saturday 10:00 New York
               {utc(2024, 5, 6, 9, 59), 1800},  // Monday 05:59
               {utc(2024, 5, 6, 10), 30},       // Monday 06:00
               {utc(2024, 5, 11, 1, 59), 30},   // Friday 21:59
               {utc(2024, 5, 11, 2), 1800},     // Friday 22:00
               {utc(2024, 12, 6, 11), 30},      // winter: 06:00 EST
               {utc(2024, 12, 6, 10, 59), 1800}};
  for (const Case& c : cases) {
    SecSource t(kBase, kBase);
    const FundPlan p = t.build_requests(c.now);
    EXPECT_EQ(p.next_due_ns - c.now, c.interval_s * kSec) << c.now;
    ASSERT_EQ(p.requests.size(), 2u);
    EXPECT_EQ(p.requests[0].url, kTickers);
    EXPECT_EQ(p.requests[0].use_cache, 1);
    EXPECT_EQ(p.requests[1].url, kFeed);
  }
  EXPECT_TRUE(s.needs_contact());
  const auto limits = s.host_limits();
  ASSERT_EQ(limits.size(), 3u);
  for (const HostLimit& l : limits) EXPECT_EQ(l.bucket, "sec.gov");
}

TEST(FundSec, FeedAgainstFeedparser) {
  uint32_t skipped = 0;
  const auto feed = read_filing_feed(test::read_data("sec/feed.atom"), &skipped);
  ASSERT_TRUE(feed.has_value()) << feed.error();
  EXPECT_EQ(feed->seen, 9u);
  EXPECT_EQ(skipped, 2u);  // no accession; the empty entry
  int status = -1;
  const auto lines =
      test::lines_of(test::run_capture(test::python() + " " + test::tool("src/fund/sources/tests/news_ref.py") +
                                           " filings " + test::data_path("sec/feed.atom") + " 0",
                                       &status));
  ASSERT_EQ(status, 0);
  ASSERT_EQ(lines.size(), feed->entries.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto ref = core::json_parse(lines[i]);
    ASSERT_TRUE(ref.has_value());
    const FilingEntry& e = feed->entries[i];
    EXPECT_EQ(core::json_object_get(*ref, "accession")->s, e.accession);
    EXPECT_EQ(core::json_object_get(*ref, "form")->s, e.form);
    EXPECT_EQ(*core::json_as_i64(*core::json_object_get(*ref, "time_ns")), e.updated_ns);
    EXPECT_EQ(core::json_object_get(*ref, "link")->s, e.link);
  }
  EXPECT_EQ(feed->entries[0].cik, 42u);
  EXPECT_EQ(feed->entries[0].role, "Filer");
  EXPECT_EQ(feed->entries[0].company, "Example Corp");
  EXPECT_EQ(feed->entries[0].items, (std::vector<std::string>{"2.02", "9.01"}));
  EXPECT_EQ(feed->entries[5].items, (std::vector<std::string>{"6.99"}));
  EXPECT_EQ(feed->entries[6].cik, 0u);
  EXPECT_EQ(feed->entries[6].role, "Filer");
  for (const auto& [body, error] : std::vector<std::pair<std::string, std::string>>{
           {"<feed><title>x</title></feed>", "no entries in the feed"}, {"<feed><entry></feed", "unclosed element"}}) {
    uint32_t k = 0;
    const auto r = read_filing_feed(body, &k);
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(r.error().empty());
    if (error == "no entries in the feed") EXPECT_EQ(r.error(), error);
  }
}

TEST(FundSec, AccessionFromPaddedId) {
  // Entries without an AccNo in their summary: the accession comes from the id, and the
  // white space around the id is no part of it (the submissions list names it bare).
  auto entry = [](const std::string& id) {
    return "<entry><title>8-K - Example Corp (0000000042) (Filer)</title><summary>no number</summary>"
           "<updated>2024-05-02T16:05:12-04:00</updated><category term=\"8-K\"/><id>" +
           id + "</id></entry>";
  };
  const struct {
    std::string id;
    std::string accession;
  } cases[] = {
      {"urn:tag:sec.gov,2008:accession-number=0000000042-24-000123", "0000000042-24-000123"},
      {"\n  urn:tag:sec.gov,2008:accession-number=0000000042-24-000123  \n", "0000000042-24-000123"},
      {" 0000000042-24-000123\t", "0000000042-24-000123"},
      {"\u00A0urn:tag:sec.gov,2008:accession-number=0000000042-24-000123\u2003", "0000000042-24-000123"},
      {"\u30000000000042-24-000123\u00A0", "0000000042-24-000123"},
  };
  for (const auto& c : cases) {
    uint32_t skipped = 0;
    const auto feed = read_filing_feed("<feed>" + entry(c.id) + "</feed>", &skipped);
    ASSERT_TRUE(feed.has_value()) << feed.error();
    ASSERT_EQ(feed->entries.size(), 1u) << c.id;
    EXPECT_EQ(feed->entries[0].accession, c.accession) << c.id;
  }
}

TEST(FundSec, EntryWithWideSpacesAroundItsParts) {
  // No-break and em spaces around the title, its parts and the time are white space: the
  // role, the company number, the company and the form still read, and the entry is kept.
  const std::string entry =
      "<entry><title>\u2003 8-K\u00A0 - \u00A0Example Corp\u2003 (0000000042)\u00A0 (Filer)\u00A0</title>"
      "<summary>AccNo: 0000000042-24-000123</summary>"
      "<updated>\u00A02024-05-02T16:05:12-04:00\u2003</updated></entry>";
  uint32_t skipped = 0;
  const auto feed = read_filing_feed("<feed>" + entry + "</feed>", &skipped);
  ASSERT_TRUE(feed.has_value()) << feed.error();
  EXPECT_EQ(skipped, 0u);
  ASSERT_EQ(feed->entries.size(), 1u);
  const FilingEntry& e = feed->entries[0];
  EXPECT_EQ(e.role, "Filer");
  EXPECT_EQ(e.cik, 42u);
  EXPECT_EQ(e.company, "Example Corp");
  EXPECT_EQ(e.form, "8-K");
  EXPECT_EQ(e.updated_ns, utc(2024, 5, 2, 20, 5, 12));
}

TEST(FundSec, TickersFeedAndEvents) {
  Panels company(kWantCompany);
  Followed exmp({"EXMPW"});
  SecSource s(kBase, kBase);
  const int64_t now = utc(2024, 5, 3, 12);
  FundPlan p = s.build_requests(now);
  ASSERT_EQ(p.requests.size(), 2u);
  core::FundBatch t;
  ASSERT_TRUE(s.parse(p.requests[0], test::answer(test::read_data("sec/tickers.json")), now, t).has_value());
  EXPECT_TRUE(t.events.empty());
  ASSERT_EQ(s.companies().size(), 4u);  // 42, 77, 99 and 100; the text CIK is left out
  EXPECT_EQ(s.companies().at(42).ticker_keys,
            (std::vector<uint64_t>{core::ticker_key_u64("EXMP"), core::ticker_key_u64("EXMPW")}));
  EXPECT_EQ(s.companies().at(42).name, "Example Corp");

  core::FundBatch b;
  ASSERT_TRUE(s.parse(p.requests[1], test::answer(test::read_data("sec/feed.atom")), now, b).has_value());
  EXPECT_EQ(b.skipped, 3u);  // two unusable entries and one without a company number
  test::expect_golden("sec/feed.golden.jsonl", test::dump_batch(b));
  ASSERT_EQ(b.events.size(), 5u);
  // The 8-K of the followed company: the followed second ticker, and its results quarter
  // (a September year: May gives March).
  EXPECT_EQ(title_of(b, 0), "8-K - Example Corp\nResults");
  EXPECT_EQ(b.events[0].series, 202u);
  EXPECT_EQ(b.events[0].subject_key, core::ticker_key_u64("EXMPW"));
  EXPECT_EQ(b.events[0].id, core::fund_event_id(20, 9, "0000000042-24-000123"));
  EXPECT_EQ(b.events[1].kind, 6);
  EXPECT_EQ(b.events[1].id, core::fund_key_id(6, "42|2024-03"));  // no fiscal year yet: December, so March
  EXPECT_EQ(title_of(b, 1), "Example Corp reported results");
  // The insider trade comes from the issuer's entry, not the reporting owner's.
  EXPECT_EQ(title_of(b, 2), "4 - Example Corp\nInsider trade");
  EXPECT_EQ(b.events[2].series, 10004u);
  EXPECT_EQ(title_of(b, 3), "10-K/A - Other Co\nAnnual report");
  EXPECT_EQ(b.events[3].importance, 2);
  EXPECT_EQ(b.events[3].subject_key, core::ticker_key_u64("OTHR"));
  EXPECT_EQ(title_of(b, 4), "8-K - Unknown Filer Inc\nItem");
  EXPECT_EQ(b.events[4].series, 699u);
  EXPECT_EQ(b.events[4].subject_key, 555u);
  EXPECT_EQ(b.events[4].subject_kind, 4);
  EXPECT_EQ(s.seen_top_id(), "0000000042-24-000123");
  EXPECT_EQ(s.feed_page(), 0u);

  // The next walk: pages 0 and 1 lack the remembered entry, page 2 has it.
  const auto page = [](const std::vector<std::string>& accessions) {
    std::string body = "<feed>";
    for (const std::string& a : accessions)
      body += "<entry><title>8-K - Example Corp (42) (Filer)</title><summary>AccNo: " + a +
              "</summary><updated>2024-05-03T09:00:00Z</updated><category term=\"8-K\"/></entry>";
    return body + "</feed>";
  };
  p = s.build_requests(now + 30 * kSec);
  ASSERT_EQ(p.requests.size(), 2u);  // the feed, and the followed company's submissions
  EXPECT_EQ(p.requests[1].url, kBase + "/submissions/CIK0000000042.json");
  core::FundBatch w;
  ASSERT_TRUE(s.parse(p.requests[0], test::answer(page({"0000000042-24-000200"})), now, w).has_value());
  EXPECT_EQ(s.feed_page(), 1u);
  p = s.build_requests(now + 31 * kSec);
  EXPECT_EQ(p.next_due_ns, now + 32 * kSec);
  EXPECT_EQ(p.requests.back().url, kFeed + "&start=100");
  ASSERT_TRUE(s.parse(p.requests.back(), test::answer(page({"0000000042-24-000199"})), now, w).has_value());
  p = s.build_requests(now + 32 * kSec);
  EXPECT_EQ(p.requests.back().url, kFeed + "&start=200");
  ASSERT_TRUE(s.parse(p.requests.back(), test::answer(page({"0000000042-24-000198", "0000000042-24-000123"})), now, w)
                  .has_value());
  EXPECT_EQ(s.feed_page(), 0u);
  EXPECT_EQ(s.seen_top_id(), "0000000042-24-000200");
  // Nothing found through start 400: five pages, one skipped, the walk ends.
  core::FundBatch lost;
  for (int k = 0; k < 5; ++k) {
    FundRequest r = get(k == 0 ? kFeed : kFeed + "&start=" + std::to_string(k * 100));
    ASSERT_TRUE(s.parse(r, test::answer(page({"0000000042-24-00030" + std::to_string(k)})), now, lost).has_value());
    EXPECT_EQ(s.feed_page(), k < 4 ? static_cast<uint32_t>(k + 1) : 0u);
  }
  EXPECT_EQ(lost.skipped, 1u);
  EXPECT_EQ(s.seen_top_id(), "0000000042-24-000300");
}

TEST(FundSec, SubmissionsAndPaging) {
  Panels company(kWantCompany);
  std::vector<std::string> names;
  std::string data = "{\"data\":[";
  for (int i = 0; i < 10; ++i) {
    names.push_back("T" + std::to_string(i));
    data += std::string(i ? "," : "") + "[" + std::to_string(320 + i) + ",\"Co " + std::to_string(i) + "\",\"T" +
            std::to_string(i) + "\"]";
  }
  data += "]}";
  Followed ten(names);
  SecSource s(kBase, kBase);
  const int64_t now = utc(2024, 5, 3, 12);
  FundPlan p = s.build_requests(now);
  core::FundBatch t;
  ASSERT_TRUE(s.parse(p.requests[0], test::answer(data), now, t).has_value());
  p = s.build_requests(now + kSec);
  ASSERT_EQ(p.requests.size(), 3u);
  EXPECT_EQ(p.requests[0].url, kBase + "/submissions/CIK0000000320.json");
  EXPECT_EQ(p.requests[2].url, kBase + "/submissions/CIK0000000322.json");
  p = s.build_requests(now + 2 * kSec);
  ASSERT_EQ(p.requests.size(), 3u);
  EXPECT_EQ(p.requests[0].url, kBase + "/submissions/CIK0000000323.json");
  s.reset();  // pending ones forgotten, their times kept
  p = s.build_requests(now + 3 * kSec);
  ASSERT_EQ(p.requests.size(), 4u);  // the feed again, and companies 326 to 328
  EXPECT_EQ(p.requests[1].url, kBase + "/submissions/CIK0000000326.json");

  // A submissions file: fiscal year to September, history flags, the 400-day cut-off.
  core::FundBatch b;
  ASSERT_TRUE(s.parse(get(kBase + "/submissions/CIK0000000042.json"),
                      test::answer(test::read_data("sec/submissions_42.json")), now, b)
                  .has_value());
  EXPECT_EQ(b.skipped, 2u);  // a missing form, an unreadable time
  test::expect_golden("sec/submissions.golden.jsonl", test::dump_batch(b));
  ASSERT_EQ(b.events.size(), 3u);  // the 8-K with its results, the 10-Q
  EXPECT_EQ(b.events[0].flags, 0x1002);
  EXPECT_EQ(b.events[0].known_ns, b.events[0].time_ns);
  EXPECT_EQ(b.events[0].subject_key, 42u);  // not in this ticker map: the company number
  EXPECT_EQ(title_of(b, 0), "8-K - EXAMPLE CORP\nResults; Public disclosure");
  EXPECT_EQ(b.events[1].id, core::fund_key_id(6, "42|2024-03"));
  EXPECT_EQ(std::string_view(b.text).substr(b.events[2].text_off + b.events[2].title_len, b.events[2].link_len),
            "https://www.sec.gov/Archives/edgar/data/42/000000004224000100/ex-10q.htm");
  struct Err {
    const char* body;
    const char* error;
  } errs[] = {{"{\"cik\":0}", "no cik"}, {"{\"cik\":\"42\"}", "no recent filings"}, {"[", "not json"}};
  for (const Err& e : errs) {
    core::FundBatch x;
    EXPECT_EQ(s.parse(get(kBase + "/submissions/CIK0000000042.json"), test::answer(e.body), now, x).error().detail,
              e.error);
  }
  // The company number and the item numbers lose white space of any kind at their ends.
  core::FundBatch wide;
  ASSERT_TRUE(
      s.parse(get(kBase + "/submissions/CIK0000000042.json"),
              test::answer("{\"cik\":\"\\u00a042\\f\",\"name\":\"EXAMPLE CORP\",\"filings\":{\"recent\":{"
                           "\"accessionNumber\":[\"0000000042-24-000123\"],\"form\":[\"8-K\"],"
                           "\"acceptanceDateTime\":[\"2024-05-02T16:05:12.000Z\"],"
                           "\"items\":[\"\\u30002.02,\\u00a07.01\\u00a0\"],\"primaryDocument\":[\"ex-8k.htm\"]}}}"),
              now, wide)
          .has_value());
  ASSERT_EQ(wide.events.size(), 2u);  // the filing and its results
  EXPECT_EQ(title_of(wide, 0), "8-K - EXAMPLE CORP\nResults; Public disclosure");
  EXPECT_EQ(wide.events[0].subject_key, 42u);
  core::FundBatch x;
  EXPECT_EQ(s.parse(get(kTickers), test::answer("{\"data\":[[\"1\",\"a\",\"b\"]]}"), now, x).error().detail,
            "empty ticker map");
  EXPECT_EQ(s.parse(get(kTickers), test::answer("{\"rows\":[]}"), now, x).error().detail, "no data list");
}

TEST(FundSec, Classification) {
  Followed none({"ZZZZ"});
  SecSource s(kBase, kBase);
  const std::vector<std::string> no_items, results{"2.02", "9.01"}, exhibits{"9.01"}, bad{"x.y"};
  struct Case {
    const char* form;
    const std::vector<std::string>* items;
    bool followed;
    size_t events;
    uint32_t code;
    const char* display;
    uint8_t importance;
  } cases[] = {
      {"10-K/A", &no_items, false, 1, 10001, "Annual report", 2},
      {"4", &no_items, false, 0, 0, "", 0},
      {"4", &no_items, true, 1, 10004, "Insider trade", 1},
      {"424B5", &no_items, true, 1, 10010, "Share offering terms", 1},
      {"424", &no_items, true, 1, 10099, "Filing", 1},
      {"8-K", &results, false, 2, 202, "Results", 2},
      {"8-K", &exhibits, false, 1, 901, "Company news", 2},
      {"8-K", &no_items, false, 1, 10003, "Company news", 2},
      {"8-K/A", &bad, false, 1, 0, "Item", 2},
      {"SC 13G", &no_items, false, 1, 10008, "Large holder (over 5%)", 1},
      {"sc 13g/a", &no_items, true, 1, 10008, "Large holder (over 5%)", 2},
      // A no-break or em space around the form is white space like a blank; the title keeps it.
      {"\u00A010-K/A\u2003", &no_items, false, 1, 10001, "Annual report", 2},
      {"8-K\u00A0", &results, false, 2, 202, "Results", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    core::FundBatch b;
    s.emit_filing_events(
        b, 5,
        {9, "Example Corp", c.form, "0000000009-24-000001", c.items, utc(2024, 5, 2, 20), "l", false, c.followed});
    ASSERT_EQ(b.events.size(), c.events);
    if (c.events == 0) continue;
    EXPECT_EQ(b.events[0].series, c.code);
    EXPECT_EQ(title_of(b, 0), std::string(c.form) + " - Example Corp\n" + c.display);
    EXPECT_EQ(b.events[0].importance, c.importance);
    EXPECT_EQ(b.events[0].flags, 0x0002);
    EXPECT_EQ(b.events[0].known_ns, 5);
  }
  // The quarter before the filing month, stepping back at least once.
  core::FundBatch march;
  s.emit_filing_events(march, 0, {9, "E", "8-K", "a", &results, utc(2024, 3, 5, 20), "", false, false});
  EXPECT_EQ(march.events.at(1).id, core::fund_key_id(6, "9|2023-12"));
}

}  // namespace
}  // namespace qx::fund
