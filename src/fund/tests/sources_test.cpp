// Address check, source helpers, date readers and the built-in calendar.
#include <gtest/gtest.h>

#include <sstream>

#include "core/hash.hpp"
#include "fund/address.hpp"
#include "fund/calendar.hpp"
#include "fund/dates.hpp"
#include "fund/tests/helpers.hpp"

namespace qx::fund {
namespace {

using test::python;
using test::tool;

constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kHour = 3600 * kSec;
// A fixed 24 hours: right for distances between UTC times, while a New York or Berlin day is an
// hour shorter or longer when the clocks change.
constexpr int64_t kDay = 24 * kHour;

// The arguments must name a real date, because the optional result is dereferenced unchecked.
int64_t utc(int y, int m, int d, int hh = 0, int mm = 0) {
  return *civil_to_unix_ns(y, m, d, hh, mm, 0);
}

TEST(FundAddress, UrlHost) {
  struct Case {
    const char* in;
    std::optional<std::string> host;
  } cases[] = {
      {"https://user:pw@Example.COM:8443/x", "example.com"},
      {"http://[::1]:8080/path", "::1"},
      {"http://[::1", "::1"},
      {"example.com/x", std::nullopt},
      {"https:///x", std::nullopt},
      {"https://:443/x", std::nullopt},
      {"https://a.b?x=/y", "a.b"},
      {"https://a.b#frag/y", "a.b"},
      {"ftp://Files.Example", "files.example"},
  };
  for (const auto& c : cases) EXPECT_EQ(url_host(c.in), c.host) << c.in;
  // An id without a slug of its own falls back to "other". 90 is the id the calendar source puts
  // on its events.
  EXPECT_EQ(fund_source_slug(0), "other");
  EXPECT_EQ(fund_source_slug(200), "other");
  EXPECT_EQ(fund_source_slug(90), "static");
}

TEST(FundAddress, Check) {
  struct Case {
    const char* in;
    const char* refusal;  // nullptr: allowed
  } cases[] = {
      {"https://api.example.org/v1", nullptr},
      {"http://api.example.org/v1", "only https addresses"},
      {"HTTPS://api.example.org/v1", "only https addresses"},
      {"http://localhost/x", nullptr},
      {"http://localhost:8080/x", nullptr},
      {"http://127.0.0.1:9/x", nullptr},
      {"http://10.1.2.3/x", nullptr},
      {"http://192.168.1.5/x", nullptr},
      {"http://172.16.0.1/x", nullptr},
      {"http://172.31.9.9:81/x", nullptr},
      {"http://[::1]:8080/x", nullptr},
      {"http://172.32.0.1/x", "only https addresses"},
      {"http://172.15.0.1/x", "only https addresses"},
      {"http://localhost.example/x", "only https addresses"},
      // Names that merely begin like a private address are public hosts.
      {"http://10.example.com/x", "only https addresses"},
      {"http://127.0.0.1.nip.io/x", "only https addresses"},
      {"http://192.168.evil.example/x", "only https addresses"},
      {"http://172.16.example.com/x", "only https addresses"},
      {"http://10.1.2.300/x", "only https addresses"},
      // The resolver reads a leading zero as octal: 017 is 15 and 016 is 14, both public;
      // 020 is 16 and 037 is 31, both private; 019 is no octal number.
      {"http://172.017.0.1/x", "only https addresses"},
      {"http://172.016.0.1/x", "only https addresses"},
      {"http://172.019.0.1/x", "only https addresses"},
      {"http://172.020.0.1/x", nullptr},
      {"http://172.037.0.1/x", nullptr},
      {"https://www.cmegroup.com/x", "cmegroup.com"},
      {"https://finance.yahoo.com/quote", "finance.yahoo.com"},
      {"https://yahoo.com/", "yahoo.com"},
      {"https://notyahoo.com/", nullptr},
      {"http://nasdaq.com/", "nasdaq.com"},
      // The root dot names the same site.
      {"https://finance.yahoo.com./quote", "finance.yahoo.com"},
      {"https://www.cmegroup.com../x", "cmegroup.com"},
      {"https://investing.com.:443/", "investing.com"},
      {"no address", "not a web address"},
  };
  for (const auto& c : cases) {
    const auto r = fund_check_address(c.in);
    if (c.refusal == nullptr)
      EXPECT_FALSE(r) << c.in << " " << r.value_or("");
    else
      EXPECT_EQ(r.value_or("allowed"), c.refusal) << c.in;
  }
}

// Every trailing slash goes, so an address made only of slashes becomes empty. An option right is
// trimmed of Unicode blanks too and read without regard to case, but the whole word must match:
// "calls" is Unknown, not Call.
TEST(FundSourceHelpers, TrimAndOptionRight) {
  EXPECT_EQ(trim_base_address("https://x.example/api//"), "https://x.example/api");
  EXPECT_EQ(trim_base_address("https://x.example/api"), "https://x.example/api");
  EXPECT_EQ(trim_base_address("///"), "");
  EXPECT_EQ(parse_option_right("  CALL "), OptionRight::Call);
  EXPECT_EQ(parse_option_right("\u00A0put\u2003"), OptionRight::Put);
  EXPECT_EQ(parse_option_right("P"), OptionRight::Put);
  EXPECT_EQ(parse_option_right("calls"), OptionRight::Unknown);
  EXPECT_EQ(parse_option_right(""), OptionRight::Unknown);
  FetchError e = FetchError::http_status(500);
  EXPECT_EQ(fetch_error_text(e), "the server answered 500");
  EXPECT_EQ(fetch_error_text(FetchError::blocked("stopped by the host")), "blocked: stopped by the host");
  EXPECT_EQ(fetch_error_text({FetchErrorKind::NeedsContact, 0, {}}), "needs a contact address");
}

TEST(FundDates, CivilAndRfc3339) {
  EXPECT_EQ(civil_to_unix_ns(1970, 1, 1, 0, 0, 0), 0);
  // One second before 1970 is a valid negative time, so a caller must test for an empty result and
  // not for a value below zero.
  EXPECT_EQ(civil_to_unix_ns(1969, 12, 31, 23, 59, 59), -kSec);
  EXPECT_FALSE(civil_to_unix_ns(2026, 13, 1, 0, 0, 0));
  EXPECT_FALSE(civil_to_unix_ns(2026, 1, 0, 0, 0, 0));
  EXPECT_FALSE(civil_to_unix_ns(2023, 2, 29, 0, 0, 0));
  EXPECT_TRUE(civil_to_unix_ns(2024, 2, 29, 0, 0, 0));
  // Hour 24 is accepted here and rolls over to midnight of the next day, unlike in the RFC 822
  // reader, which refuses it.
  EXPECT_EQ(civil_to_unix_ns(2026, 1, 1, 24, 0, 0), utc(2026, 1, 2));
  // Signed 64-bit nanoseconds reach only about 292 years either side of 1970, so a far year must
  // give no value rather than a wrapped one.
  EXPECT_FALSE(civil_to_unix_ns(300000000, 1, 1, 0, 0, 0));
  EXPECT_EQ(parse_rfc3339_lenient("2026-03-18T10:30Z"), utc(2026, 3, 18, 10, 30));
  // The offset is subtracted to reach UTC: 10:30 at +02:00 is 08:30. Seconds may be missing, but
  // the zone may not, and a lower-case z is refused.
  EXPECT_EQ(parse_rfc3339_lenient("2026-03-18T10:30+02:00"), utc(2026, 3, 18, 8, 30));
  EXPECT_FALSE(parse_rfc3339_lenient("2026-03-18T10:30z"));
  EXPECT_FALSE(parse_rfc3339_lenient("2026-03-18"));
  // A sign counts as one of the two characters, so "+5" is complete while "4" is too short.
  EXPECT_EQ(parse_two_char_number("+5"), 5);
  EXPECT_EQ(parse_two_char_number("-5"), -5);
  EXPECT_EQ(parse_two_char_number("42"), 42);
  EXPECT_FALSE(parse_two_char_number("4"));
  EXPECT_FALSE(parse_two_char_number("a1"));
}

// Each text against Python's email.utils, which never calls our code; the cases where
// the reader is stricter than email.utils by design are listed apart.
TEST(FundDates, Rfc822AgainstEmailUtils) {
  // A zone name fixes the offset whatever the season: 08:00 CDT in December is still 13:00 UTC.
  // The two-digit years cover both centuries, 99 for 1999 and 24 for 2024. 29 Feb 2024 was a
  // Thursday, so the "Sat" in that row shows that the weekday is not checked against the date.
  const std::vector<std::string> texts = {
      "Tue, 14 May 2024 13:30:00 GMT",   "14 May 2024 09:30 EDT",        "Tue, 14 May 2024 13:30:00 +0200",
      "Tue, 14 May 2024 13:30:00 -0530", "Wed, 01 Jan 2025 00:00:00 UT", "Sat, 29 Feb 2024 23:59:59 PST",
      "Mon, 7 Dec 2026 08:00:00 CST",    "Mon, 7 Dec 2026 08:00:00 CDT", "Mon, 7 Dec 2026 08:00:00 PDT",
      "Sun, 7 Jun 2026 12:00:00 EST",    "5 Jan 99 12:00:00 GMT",        "5 Jan 24 12:00:00 GMT",
  };
  std::string cmd = python() + " " + tool("src/fund/tests/calendar_ref.py") + " rfc822";
  // Each text goes to the shell in single quotes, so a text added above must not contain one.
  for (const auto& t : texts) cmd += " '" + t + "'";
  const auto want = test::lines_of(test::run_capture(cmd));
  // Must stop the test on a mismatch, since the loop indexes both lists by the same position.
  ASSERT_EQ(want.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    const auto got = parse_rfc822_ns(texts[i]);
    EXPECT_EQ(got ? std::to_string(*got) : "none", want[i]) << texts[i];
  }
  // Stricter than email.utils: unknown zone names and lower-case ones, impossible dates, a
  // cut before the year, an hour of 24, non-UTF-8 bytes.
  for (const char* t : {"Tue, 14 May 2024 13:30:00 MST", "Tue, 14 May 2024 13:30:00 JST",
                        "Tue, 14 May 2024 13:30:00 gmt", "31 Apr 2024 10:00:00 GMT", "29 Feb 2023 10:00 GMT",
                        "14 May, 2024 13:30:00 GMT", "14 May 2024 24:00:00 GMT", "14 May 2024 13:30:00 +02\xff\xfe"})
    EXPECT_FALSE(parse_rfc822_ns(t)) << t;
  // email.utils does not know these two names, so they are checked against fixed times: 13:30 less
  // one hour for CET, less two for CEST.
  EXPECT_EQ(parse_rfc822_ns("14 May 2024 13:30 CET"), utc(2024, 5, 14, 12, 30));
  EXPECT_EQ(parse_rfc822_ns("14 May 2024 13:30 CEST"), utc(2024, 5, 14, 11, 30));
  // Without a zone the time is taken as UTC.
  EXPECT_EQ(parse_rfc822_ns("14 May 2024 13:30"), utc(2024, 5, 14, 13, 30));
  // A leap second is carried into the next minute, giving 13:31:00.
  EXPECT_EQ(parse_rfc822_ns("14 May 2024 13:30:60 GMT"), utc(2024, 5, 14, 13, 31));
  // The ends are trimmed of every kind of white space, a no-break space or a vertical tab
  // included; between the tokens only ASCII blanks separate.
  EXPECT_EQ(parse_rfc822_ns("Tue, 14 May 2024 13:30:00 GMT\u00a0"), utc(2024, 5, 14, 13, 30));
  // The wide blank after the weekday's comma is accepted as well, whereas the no-break space
  // between day and month in the next case is not.
  EXPECT_EQ(parse_rfc822_ns("\v\u3000Tue,\u2003 14 May 2024 13:30:00 GMT\v"), utc(2024, 5, 14, 13, 30));
  EXPECT_FALSE(parse_rfc822_ns("Tue, 14\u00a0May 2024 13:30:00 GMT"));
  // A year outside the calendar's range is no date, whichever way it overflows; the first
  // of these is 2024 less 2^32 once the two-digit rule has added 2000.
  for (const char* t :
       {"14 May -4294967272 13:30:00 GMT", "14 May 4294969320 13:30:00 GMT", "14 May -999999999999999999 13:30:00 GMT"})
    EXPECT_FALSE(parse_rfc822_ns(t)) << t;
  // The same text with a plain year parses, so the refusals above are due to the year alone. Cut
  // to 32 bits, the first two would both have come out as this date.
  EXPECT_EQ(parse_rfc822_ns("14 May 2024 13:30:00 GMT"), utc(2024, 5, 14, 13, 30));
}

TEST(FundDates, CalendarHelpers) {
  // A run of other characters becomes a single underscore and none is left at either end, so a
  // text of dashes alone gives an empty slug.
  EXPECT_EQ(fund_slug("  Labour market overview, UK: December 2025 "), "labour_market_overview_uk_december_2025");
  EXPECT_EQ(fund_slug("GDP--"), "gdp");
  EXPECT_EQ(fund_slug("--"), "");
  EXPECT_EQ(series_hash("us.effr"), 0x49dff2fau);
  // Ids are hashes of the joined key text under a number for the kind of event. Changing the
  // order, the separator or the date format would give known events new ids.
  EXPECT_EQ(release_key_id(ReleaseRegion::Uk, "uk.retail_sales", "2026-01-23"),
            core::fund_key_id(1, "uk|uk.retail_sales|2026-01-23"));
  EXPECT_EQ(decision_key_id("fed", "2026-03-18", 1), core::fund_key_id(2, "fed|2026-03-18|1"));
  using core::ZoneKind;
  // A bare date means local midnight, which is 04:00 UTC in New York once summer time has begun.
  EXPECT_EQ(parse_local_datetime("2026-03-18", ZoneKind::NewYork), utc(2026, 3, 18, 4));
  EXPECT_EQ(parse_local_datetime("2026-01-15T11:00", ZoneKind::Berlin), utc(2026, 1, 15, 10));
  // The trailing Z does not make this UTC: 11:00 is still read as Berlin time and gives 10:00 UTC.
  EXPECT_EQ(parse_local_datetime("2026-01-15T11:00:00Z", ZoneKind::Berlin), utc(2026, 1, 15, 10));
  EXPECT_FALSE(parse_local_datetime("2026-3-18", ZoneKind::NewYork));
  EXPECT_FALSE(parse_local_datetime("2026-02-30", ZoneKind::NewYork));
  // The decision hour is fixed in local time, so its UTC hour moves with the season: 14:00 in New
  // York is 19:00 UTC in January and 18:00 in June. The ECB's 14:15 is 13:15 UTC on 29 October,
  // after the clocks went back, and 12:15 in June.
  EXPECT_EQ(decision_time({2026, 1, 28}, DecisionTable::Fomc), utc(2026, 1, 28, 19));
  EXPECT_EQ(decision_time({2026, 6, 17}, DecisionTable::Fomc), utc(2026, 6, 17, 18));
  EXPECT_EQ(decision_time({2026, 10, 29}, DecisionTable::Ecb), utc(2026, 10, 29, 13, 15));
  EXPECT_EQ(decision_time({2027, 6, 10}, DecisionTable::Ecb), utc(2027, 6, 10, 12, 15));
  // 02:00 UTC is still 22:00 of the evening before in New York.
  EXPECT_EQ(local_date_text(utc(2026, 3, 18, 2), ZoneKind::NewYork), "2026-03-17");
  const int64_t now = utc(2026, 3, 1);
  // A past event is stamped as known seven days before it took place: three days ago plus seven
  // makes ten. An event exactly at now is not yet past and is known from now.
  EXPECT_EQ(past_event_stamp(now - 3 * kDay, now).known_ns, now - 10 * kDay);
  EXPECT_TRUE(past_event_stamp(now - 3 * kDay, now).past);
  EXPECT_FALSE(past_event_stamp(now, now).past);
  EXPECT_EQ(past_event_stamp(now, now).known_ns, now);
}

// The callback receives the raw text between the item tags, CDATA marks included. The <b> inside
// CDATA must not count as an opened tag, and a self-closed item still counts, with empty text.
TEST(FundDates, PressFeedItems) {
  std::vector<std::string> seen;
  const auto collect = [&](std::string_view s) { seen.emplace_back(s); };
  const std::string feed =
      "\xEF\xBB\xBF<?xml version=\"1.0\"?><!DOCTYPE rss><rss><channel><!-- c -->"
      "<item><title><![CDATA[A <b>]]></title></item><item/><item><title>B</title></item></channel></rss>";
  ASSERT_TRUE(press_feed_items(feed, collect));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], "<title><![CDATA[A <b>]]></title>");
  EXPECT_EQ(seen[1], "");
  EXPECT_EQ(press_feed_items("<feed><entry>x</entry></feed>", collect).error(), "no items in the feed");
  EXPECT_EQ(press_feed_items("<rss></rss", collect).error(), "unterminated end tag");
  std::string deep;
  for (int i = 0; i < 70; ++i) deep += "<a>";
  EXPECT_EQ(press_feed_items(deep, collect).error(), "nesting too deep");
  // An item's own depth limit counts from the item: ten wrappers around an item
  // holding sixty levels is a readable feed.
  std::string wrapped, inner;
  // Sixty levels inside the item plus the wrappers go deeper than the seventy refused above, so
  // this passes only if the count starts afresh at the item.
  for (int i = 0; i < 60; ++i) inner = "<b>" + inner + "</b>";
  for (int i = 0; i < 10; ++i) wrapped += "<a>";
  wrapped += "<item>" + inner + "</item>";
  for (int i = 0; i < 10; ++i) wrapped += "</a>";
  // The callback appends, and earlier feeds have already filled the list.
  seen.clear();
  ASSERT_TRUE(press_feed_items(wrapped, collect));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], inner);
}

// The calendar against a reference built from the tables with zoneinfo and libxxhash.
TEST(FundCalendar, EveryRowAgainstZoneinfo) {
  CalendarSource src;
  // Early enough that no row is past, which is why each event below has zero flags and is known
  // from this very time.
  const int64_t now = utc(2025, 12, 1);
  core::FundBatch batch;
  ASSERT_TRUE(src.parse({}, {}, now, batch));
  const auto want = test::lines_of(test::run_capture(python() + " " + tool("src/fund/tests/calendar_ref.py")));
  ASSERT_EQ(batch.events.size(), want.size());
  // The blocks follow one another: 48 events, then 20, then the closed days. Hence the first ECB
  // row is at index 48 and the first closed day at 48 + 20 = 68; a new table date shifts both.
  ASSERT_EQ(batch.events.size(), 16u * 3 + 10 * 2 + 20 + 3);
  for (size_t i = 0; i < want.size(); ++i) {
    const core::FundEvent& e = batch.events[i];
    // Titles are slices of one text shared by the batch, found by offset and length.
    const std::string title(batch.text.substr(e.text_off, e.title_len));
    std::ostringstream got;
    // Compared as text with the script's line, so key order and spacing must match exactly. The
    // cast prints the kind as a number even if its type is a character type.
    got << "{\"title\": \"" << title << "\", \"time_ns\": " << e.time_ns << ", \"id\": " << e.id
        << ", \"kind\": " << int(e.kind) << "}";
    EXPECT_EQ(got.str(), want[i]) << i;
    EXPECT_EQ(e.source, 90);
    EXPECT_EQ(e.known_ns, now);
    EXPECT_EQ(e.flags, 0);
    for (uint8_t s : e.value_sources) EXPECT_EQ(s, 90);
    EXPECT_EQ(e.actual, core::kFundNone);
  }
  const core::FundEvent& dec = batch.events[0];
  EXPECT_EQ(dec.importance, 3);
  EXPECT_EQ(dec.series, 1u);
  EXPECT_EQ(dec.unit, 1);
  EXPECT_EQ(dec.exp10, -6);
  EXPECT_EQ(dec.subject_key, 840u);
  EXPECT_EQ(std::string(dec.currency, 3), "USD");
  const core::FundEvent& ecb = batch.events[48];
  EXPECT_EQ(ecb.subject_key, 0x455552u);
  EXPECT_EQ(ecb.subject_kind, 2);
  EXPECT_EQ(ecb.country, 0);
  const core::FundEvent& closed = batch.events[68];
  EXPECT_EQ(closed.time_state, 1);
  EXPECT_EQ(closed.importance, 1);
  EXPECT_EQ(closed.kind, 5);
}

// The first call of a UTC day gives one request and sets the next run to the coming midnight. A
// second call that day gives none but keeps the same due time, until reset makes the source forget
// that it ran.
TEST(FundCalendar, RunsOncePerDayAndKeepsSixtyDays) {
  CalendarSource src;
  const int64_t now = utc(2026, 3, 1, 10);
  const FundPlan a = src.build_requests(now);
  ASSERT_EQ(a.requests.size(), 1u);
  EXPECT_EQ(a.requests[0].url, "static://tables");
  EXPECT_EQ(a.requests[0].cache_key, core::hash64_seeded("static://tables", 0));
  EXPECT_EQ(a.requests[0].use_cache, 1);
  EXPECT_EQ(a.requests[0].timeout_ms, 20000u);
  EXPECT_EQ(a.next_due_ns, utc(2026, 3, 2));
  const FundPlan b = src.build_requests(now + kHour);
  EXPECT_TRUE(b.requests.empty());
  EXPECT_EQ(b.next_due_ns, a.next_due_ns);
  src.reset();
  EXPECT_EQ(src.build_requests(now + kHour).requests.size(), 1u);

  core::FundBatch batch;
  ASSERT_TRUE(src.parse({}, {}, utc(2026, 3, 1), batch));
  // The pointer leads into the batch's own events, so it holds only while that batch is left
  // unchanged.
  const auto find = [&](uint64_t id) -> const core::FundEvent* {
    for (const auto& e : batch.events)
      if (e.id == id) return &e;
    return nullptr;
  };
  const core::FundEvent* jan = find(decision_key_id("fed", "2026-01-28", 1));
  ASSERT_NE(jan, nullptr);
  // On 1 March this decision is past, so it carries the flag and a known time a week before the
  // event; the December one below is known from the time of parsing.
  EXPECT_EQ(jan->flags, 0x1000);
  EXPECT_EQ(jan->known_ns, jan->time_ns - 7 * kDay);
  const core::FundEvent* dec = find(decision_key_id("fed", "2026-12-09", 1));
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(dec->known_ns, utc(2026, 3, 1));
  const core::FundEvent* minutes = find(decision_key_id("fed", "2026-12-09", 3));
  ASSERT_NE(minutes, nullptr);
  // Three weeks after the decision of 9 December, at 14:00 in New York, which is 19:00 UTC in
  // winter.
  EXPECT_EQ(minutes->time_ns, utc(2026, 12, 30, 19));
  EXPECT_NE(find(core::fund_key_id(5, "nyse|2026-01-01|0")), nullptr);  // 59 days back: still listed
  core::FundBatch later;
  ASSERT_TRUE(src.parse({}, {}, utc(2026, 3, 2, 0, 1), later));
  for (const auto& e : later.events) EXPECT_NE(e.id, core::fund_key_id(5, "nyse|2026-01-01|0"));  // past 60 days
  core::FundBatch late;
  // Long after the last table date the list is empty, yet the parse still succeeds: no events is
  // not an error.
  ASSERT_TRUE(src.parse({}, {}, utc(2028, 6, 1), late));
  EXPECT_TRUE(late.events.empty());
}

// Every year the tables cover must still reach beyond today by a few months, so that a
// build made with stale tables fails here before traders see an empty calendar.
TEST(FundCalendar, TablesReachAhead) {
  // The last entry stands for the latest date only while each table is in rising order, and a
  // table must not be empty for back() to be valid.
  EXPECT_GE(fomc_decision_dates().back().year, 2027);
  EXPECT_GE(ecb_decision_dates().back().year, 2027);
  EXPECT_GE(us_market_closed_dates().back().year, 2027);
}

}  // namespace
}  // namespace qx::fund
