// The Kraken futures source: plans with their gates, queue and liquidation paging, the
// tickers, funding-history and liquidation answers, and their errors.
#include <gtest/gtest.h>

#include "core/hash.hpp"
#include "fund/dates.hpp"
#include "fund/sources/krakenfut.hpp"
#include "fund/sources/tests/source_helpers.hpp"

namespace qx::fund {
namespace {

using test::OnScreen;
using test::Panels;

// Takes a KrakenFutSource through plan and answer without a network: build_requests names the
// addresses, and parse gets canned text with the request it answers. The source keeps state
// between calls, namely the queue of funding histories, the hours already reported and the
// liquidations already seen, so the steps within a test depend on their order. Tables of small
// answers, each on a new source, cover row spacing and broken rows. Liquidation pages are
// generated, so that ids, times and sizes follow from simple rules and the expected counts can be
// worked out.
constexpr int64_t kSec = 1'000'000'000;
const std::string kBase = "http://127.0.0.1:9";
// Must stay below kBase: both are set at start-up in the order they are written.
const std::string kApi = kBase + "/derivatives/api/v3";

// Dereferences an optional, so it needs a real date.
int64_t utc(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
  return *civil_to_unix_ns(y, m, d, hh, mm, ss);
}

// The address is enough here, because parse chooses the reader, and the symbol of a history, from
// it.
FundRequest get(const std::string& url) {
  FundRequest r;
  r.url = url;
  return r;
}

std::vector<std::string> urls(const FundPlan& p) {
  std::vector<std::string> out;
  for (const FundRequest& r : p.requests) out.push_back(r.url);
  return out;
}

TEST(FundKrakenFut, TickersFile) {
  // With nothing on screen the two perpetuals, PF_XBTUSD and PF_ETHUSD, are still queued for
  // history below.
  OnScreen none({});
  KrakenFutSource s(kBase);
  // Half a minute past the hour: the paid rate belongs to 10:00 and the prediction to 11:00.
  const int64_t now = utc(2026, 12, 28, 10, 0, 30);
  core::FundBatch b;
  ASSERT_TRUE(s.parse(get(kApi + "/tickers"), test::answer(test::read_data("krakenfut/tickers.json")), now, b));
  // The ETH perpetual without open interest and the XBT/EUR one without a mark price.
  EXPECT_EQ(b.skipped, 2u);
  test::expect_golden("krakenfut/tickers.golden.jsonl", test::dump_batch(b));
  ASSERT_GE(b.events.size(), 2u);
  const core::FundEvent& paid = b.events[0];
  EXPECT_EQ(paid.time_ns, utc(2026, 12, 28, 10));
  EXPECT_EQ(paid.actual, 50'000'000);
  EXPECT_EQ(paid.importance, 2);
  EXPECT_EQ(paid.subject_key, core::ticker_key_u64("BTC"));
  EXPECT_EQ(b.events[1].time_ns, utc(2026, 12, 28, 11));
  // A predicted rate stands in expected, a paid one in actual.
  EXPECT_EQ(b.events[1].expected, 100'000'000);
  size_t open_interest = 0, annualised = 0;
  for (const core::FundEvent& e : b.events) {
    if (e.kind == kKindOpenInterest) ++open_interest;
    if (e.kind == kKindBasis && e.unit == 17) {
      ++annualised;
      // The expiry day written as a number, 28 December 2027. That is a year after now, and the
      // margin below is 0.3 percent of the expected value.
      EXPECT_EQ(e.before, 20271228);
      EXPECT_NEAR(static_cast<double>(e.actual), 10'000'000, 30'000);
    }
  }
  EXPECT_EQ(open_interest, 1u);  // no open interest made up as zero for ETH
  EXPECT_EQ(annualised, 1u);     // the ETH semiannual has expired
  EXPECT_EQ(s.pending(), (std::vector<std::string>{"PF_XBTUSD", "PF_ETHUSD"}));
  // The same hour again: neither the paid rate nor the prediction is repeated.
  core::FundBatch again;
  ASSERT_TRUE(
      s.parse(get(kApi + "/tickers"), test::answer(test::read_data("krakenfut/tickers.json")), now + 60 * kSec, again));
  // An empty batch also shows that open interest and basis are held back a minute after they were
  // reported.
  EXPECT_TRUE(again.events.empty());
  // After a failed request open interest and basis come again.
  s.reset();
  core::FundBatch after;
  ASSERT_TRUE(s.parse(get(kApi + "/tickers"), test::answer(test::read_data("krakenfut/tickers.json")), now + 120 * kSec,
                      after));
  EXPECT_FALSE(after.events.empty());
}

TEST(FundKrakenFut, PlansQueueAndEncoding) {
  Panels panels(kWantCharts);
  OnScreen none({});
  KrakenFutSource s(kBase);
  const int64_t now = utc(2026, 12, 28, 10);
  // Charts alone ask for no liquidations, and no history is queued until a tickers answer has been
  // read.
  EXPECT_EQ(urls(s.build_requests(now)), std::vector<std::string>{kApi + "/tickers"});
  const std::string tickers =
      R"({"result":"success","tickers":[{"tag":"perpetual","pair":"XBT:USD","symbol":"PF_XBTUSD",)"
      R"("markPrice":1,"indexPrice":1},{"tag":"perpetual","pair":"XBT:USD","symbol":"PF_X&Y Z",)"
      R"("markPrice":1,"indexPrice":1}]})";
  core::FundBatch b;
  ASSERT_TRUE(s.parse(get(kApi + "/tickers"), test::answer(tickers), now, b));
  const FundPlan p = s.build_requests(now + kSec);
  // A symbol goes into the address percent-encoded.
  EXPECT_EQ(urls(p), (std::vector<std::string>{kApi + "/tickers", kApi + "/historical-funding-rates?symbol=PF_XBTUSD",
                                               kApi + "/historical-funding-rates?symbol=PF_X%26Y%20Z"}));
  EXPECT_EQ(p.requests[1].timeout_ms, 30000u);
  // The address alone makes the key, so the symbol in it is what keeps two histories apart.
  EXPECT_EQ(p.requests[1].cache_key, core::hash64_seeded(p.requests[1].url, 0));
  EXPECT_EQ(p.next_due_ns, now + kSec + 60 * kSec);
  // ... and parse reads it back decoded.
  core::FundBatch h;
  ASSERT_TRUE(s.parse(p.requests[2], test::answer(R"({"rates":[]})"), now, h));
  // The request carried PF_X%26Y%20Z while the queue holds "PF_X&Y Z"; without decoding the two
  // would not match and the symbol would stay queued. An empty list of rates is enough to finish
  // it.
  EXPECT_EQ(s.pending(), std::vector<std::string>{"PF_XBTUSD"});

  // Replaces the wanted panels although the first guard is still in scope. PF_XBTUSD stays queued
  // but is not asked for.
  Panels shut(kWantNews);
  const FundPlan idle = s.build_requests(now);
  EXPECT_TRUE(idle.requests.empty());
  EXPECT_EQ(idle.next_due_ns, now + 5 * kSec);
  // The plus sign has to be encoded, since many servers read a bare one in a query as a blank.
  EXPECT_EQ(percent_encode("2026-12-28T09:00:00.000+01:00"), "2026-12-28T09%3A00%3A00.000%2B01%3A00");
  // A percent sign without two hex digits after it is kept as it stands.
  EXPECT_EQ(percent_decode("a%2Bb%zz%4"), "a+b%zz%4");
}

TEST(FundKrakenFut, FundingHistory) {
  const int64_t now = utc(2026, 12, 28, 10);
  struct Case {
    const char* name;
    std::string body;
    // The period of one rate, taken from the gap between rows: 16:00 to 00:00 gives 8. A single
    // row has no gap and counts as hourly.
    uint32_t hours;
    size_t events;
    uint32_t skipped;
  } cases[] = {
      {"hourly",
       R"({"rates":[{"timestamp":"2026-12-28T08:00:00Z","relativeFundingRate":0.0001},)"
       R"({"timestamp":"2026-12-28T09:00:00Z","relativeFundingRate":"0.0001"}]})",
       1, 2, 0},
      {"eight-hourly",
       R"({"rates":[{"timestamp":"2026-12-27T16:00:00Z","relativeFundingRate":0.0002},)"
       R"({"timestamp":"2026-12-28T00:00:00Z","relativeFundingRate":0.0002}]})",
       8, 2, 0},
      {"single row", R"({"rates":[{"timestamp":"2026-12-28T09:00:00Z","relativeFundingRate":0.0001}]})", 1, 1, 0},
      {"old, future and broken rows",
       R"({"rates":[{"timestamp":"2026-12-01T00:00:00Z","relativeFundingRate":0.1},)"
       R"({"timestamp":"2026-12-28T12:00:00Z","relativeFundingRate":0.1},{"timestamp":"x","relativeFundingRate":0.1},)"
       R"({"timestamp":"2026-12-28T09:00:00Z"},"row"]})",
       1, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new source per case, so that rows seen in one case cannot affect the next.
    KrakenFutSource s(kBase);
    core::FundBatch b;
    ASSERT_TRUE(s.parse(get(kApi + "/historical-funding-rates?symbol=PF_XBTUSD"), test::answer(c.body), now, b));
    ASSERT_EQ(b.events.size(), c.events);
    // In the last case the row from 1 December and the one two hours ahead are left out uncounted.
    // The bad time, the missing rate and the text row make the 3.
    EXPECT_EQ(b.skipped, c.skipped);
    for (const core::FundEvent& e : b.events) {
      // The hours sit in the bits from 24 upwards of the series.
      EXPECT_EQ(e.series >> 24, c.hours);
      EXPECT_EQ(e.flags, 0x1102);
      EXPECT_EQ(e.subject_key, core::ticker_key_u64("BTC"));
    }
    if (c.hours == 8) {
      // That is 0.000025 an hour.
      EXPECT_EQ(b.events[0].importance, 1);  // 0.0002 over 8 hours
    }
  }
}

// Builds a page with the newest row first, as ids from "to" down to "from", one second apart, with
// the oldest at first_s. Odd ids have size 30 and even ones 0.5; ids divisible by 3 are "buy" and
// the others "sell".
std::string liquidation_page(uint64_t from, uint64_t to, int64_t first_s) {
  std::string body = R"({"history":[)";
  for (uint64_t id = to; id >= from; --id) {
    const core::CivilDateTime t = core::datetime_from_unix_ns((first_s + int64_t(id - from)) * kSec);
    char row[256];
    std::snprintf(row, sizeof row,
                  R"(%s{"sequence_id":"%llu","time":"%04d-%02d-%02dT%02d:%02d:%02d.000Z","type":"liquidation",)"
                  R"("price":50000,"size":%s,"side":"%s"})",
                  id == to ? "" : ",", static_cast<unsigned long long>(id), t.year, t.month, t.day, t.hour, t.minute,
                  t.second, id % 2 ? "30" : "0.5", id % 3 ? "sell" : "buy");
    body += row;
    // The id is unsigned, so counting down past 0 would wrap to a huge number and the loop would
    // not end.
    if (id == 0) break;
  }
  return body + "]}";
}

TEST(FundKrakenFut, LiquidationPaging) {
  Panels panels(kWantCryptoDerivs);
  KrakenFutSource s(kBase);
  const int64_t now = utc(2026, 12, 28, 10);
  const int64_t t0 = utc(2026, 12, 28, 9) / kSec;
  FundPlan p = s.build_requests(now);
  // The tickers and the first liquidation page of both symbols, before any tickers answer has
  // named them.
  ASSERT_EQ(p.requests.size(), 3u);
  EXPECT_EQ(p.requests[1].url, kApi + "/history?symbol=PF_XBTUSD");
  EXPECT_EQ(p.requests[2].url, kApi + "/history?symbol=PF_ETHUSD");
  EXPECT_EQ(s.build_requests(now + 5 * kSec).requests.size(), 1u);  // liquidations at most every 10 s
  core::FundBatch first;
  ASSERT_TRUE(s.parse(p.requests[2], test::answer(liquidation_page(1, 100, t0)), now, first));
  ASSERT_EQ(first.events.size(), 100u);
  EXPECT_EQ(first.events[0].importance, 1);  // id 100: 0.5 x 50,000
  EXPECT_EQ(first.events[1].importance, 3);  // id 99: 30 x 50,000 = 1.5 million
  // Events hold an offset and a length into the batch's shared text, so a title can only be read
  // together with its batch. Id 100 is not divisible by 3, so its side is "sell", which closes a
  // long.
  EXPECT_EQ(std::string_view(first.text).substr(first.events[0].text_off, first.events[0].title_len),
            "PF_ETHUSD long liquidated");
  EXPECT_EQ(std::string_view(first.text).substr(first.events[1].text_off, first.events[1].title_len),
            "PF_ETHUSD short liquidated");  // id 99: side "buy"
  EXPECT_EQ(first.events[0].series, 1u);
  EXPECT_EQ(first.events[1].series, 2u);
  // The next page is wholly new: the source pages back from its oldest time, a second later.
  core::FundBatch second;
  ASSERT_TRUE(s.parse(p.requests[2], test::answer(liquidation_page(150, 200, t0 + 1000)), now + 10 * kSec, second));
  // Ids 150 to 200. The highest id seen before was 100, so 101 to 149 may still be missing.
  EXPECT_EQ(second.events.size(), 51u);
  p = s.build_requests(now + 11 * kSec);
  // While paging back the plan holds the tickers and the next page only; the regular XBT page is
  // absent although 11 s have passed since it was last planned.
  ASSERT_EQ(p.requests.size(), 2u);
  // The oldest row is 1000 s after 09:00, that is 09:16:40.
  EXPECT_EQ(p.requests[1].url, kApi + "/history?symbol=PF_ETHUSD&lastTime=2026-12-28T09%3A16%3A40.000Z");
  // One second until the next page, in place of the usual minute.
  EXPECT_EQ(p.next_due_ns, now + 12 * kSec);
  // The page reaching what was seen ends the run; ids at or below the mark are not taken again.
  core::FundBatch third;
  ASSERT_TRUE(s.parse(p.requests[1], test::answer(liquidation_page(90, 149, t0 + 500)), now + 11 * kSec, third));
  // Of the 60 rows, ids 90 to 100 were already taken, which leaves 49. The mark has to stay at 100
  // during the run: moved up to 200 by the second page, it would drop all of these.
  EXPECT_EQ(third.events.size(), 49u);
  p = s.build_requests(now + 30 * kSec);
  EXPECT_EQ(p.requests.back().url, kApi + "/history?symbol=PF_ETHUSD");
  core::FundBatch repeat;
  ASSERT_TRUE(s.parse(p.requests.back(), test::answer(liquidation_page(150, 200, t0 + 1000)), now + 30 * kSec, repeat));
  // With the run over the mark covers id 200, so the same page brings nothing new.
  EXPECT_TRUE(repeat.events.empty());
}

TEST(FundKrakenFut, Errors) {
  KrakenFutSource s(kBase);
  struct Case {
    std::string url;
    const char* body;
    std::string error;
  } cases[] = {
      {kApi + "/tickers", R"({"result":"error"})", "result is not success"},
      {kApi + "/tickers", "[]", "result is not success"},
      {kApi + "/tickers", R"({"result":"success"})", "no tickers"},
      {kApi + "/historical-funding-rates?symbol=PF_XBTUSD", "{}", "no rates"},
      {kApi + "/history?symbol=PF_XBTUSD", "{}", "no history"},
      {kApi + "/instruments", "{}", "unknown request"},
      {kApi + "/tickers", "{", "not json"},
      {kApi + "/tickers", "\xff", "not utf-8"},
  };
  // Only the tickers answer is refused for its result; the two history kinds fail on their missing
  // list. Broken text is refused before the contents are looked at.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " " + c.body);
    core::FundBatch b;
    const auto r = s.parse(get(c.url), test::answer(c.body), 0, b);
    // error() may only be read when there is no value, so success has to end the test here.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().detail, c.error);
  }
  EXPECT_EQ(kraken_symbol_expiry("FF_XBTUSD_270326")->day, 20270326);
  // A trailing underscore does not hide the date, and the contract ends at 16:00 UTC on that day.
  EXPECT_EQ(kraken_symbol_expiry("FF_XBTUSD_270326_")->time_ns, utc(2027, 3, 26, 16));
  // 30 February does not exist, so there is no expiry.
  EXPECT_FALSE(kraken_symbol_expiry("FF_XBTUSD_270230"));
  EXPECT_FALSE(kraken_symbol_expiry("PF_XBTUSD"));
}

}  // namespace
}  // namespace qx::fund
