// The Hyperliquid source: its POST bodies, the per-coin history queue, the universe and
// history answers, and their errors.
#include <gtest/gtest.h>

#include <fstream>

#include "core/hash.hpp"
#include "fund/dates.hpp"
#include "fund/shared.hpp"
#include "fund/sources/hyperliquid.hpp"
#include "fund/sources/tests/source_helpers.hpp"

namespace qx::fund {
namespace {

// Drives a HyperliquidSource by hand: build_requests gives a plan, a canned answer goes to parse
// together with the request it belongs to, and pending() shows which coins still wait for their
// history. The order of calls matters, since the universe answer fills the queue, a later plan
// asks for one queued coin, and that coin's history answer takes it out. The time is passed in as
// a constant, so due times and start times can be checked exactly. The two file tests also compare
// the whole batch with golden text.
constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kHour = 3600 * kSec;

using test::OnScreen;
using test::Panels;

const std::string kBase = "http://127.0.0.1:9";
const int64_t kNow = 1'798'452'000 * kSec;  // 2026-12-28 10:00 UTC

// What Python's json reads in a body we send.
std::string python_reads(const std::string& body) {
  // The process id keeps test processes that run at the same time from overwriting each other's
  // body.
  const std::string path = ::testing::TempDir() + "/hl_body_" + std::to_string(::getpid()) + ".json";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // Python opens the file.
  std::ofstream(path, std::ios::binary) << body;
  return test::run_capture(test::python() +
                           " -c \"import json,sys; d=json.load(open(sys.argv[1])); "
                           "print(d['type'], d.get('coin'), d.get('startTime'))\" " +
                           path);
}

TEST(FundHyperliquid, RequestsAndQueue) {
  Panels panels(kWantCryptoDerivs);
  OnScreen sol({"SOL", "S\"OL"});
  HyperliquidSource s(kBase);
  FundPlan p = s.build_requests(kNow);
  ASSERT_EQ(p.requests.size(), 1u);
  const FundRequest u = p.requests[0];
  EXPECT_EQ(u.url, kBase + "/info");
  EXPECT_EQ(u.body, "{\"type\":\"metaAndAssetCtxs\"}");
  EXPECT_EQ(u.body.size(), 27u);
  EXPECT_EQ(u.method, 1);
  EXPECT_EQ(u.cost, 20u);
  EXPECT_EQ(u.cache_key, core::hash64_seeded(u.body, 7));
  ASSERT_EQ(u.headers.size(), 1u);
  EXPECT_EQ(u.headers[0].name, "Content-Type");
  EXPECT_EQ(u.headers[0].value, "application/json");
  EXPECT_EQ(p.next_due_ns, kNow + 60 * kSec);

  // Names and contexts are two parallel lists matched by position, so three coins need three
  // contexts.
  const std::string universe = R"([{"universe":[{"name":"BTC"},{"name":"S\"OL"},{"name":"SOL"}]},[)"
                               R"({"funding":"0","openInterest":"1","oraclePx":"1","markPx":"1"},)"
                               R"({"funding":"0","openInterest":"1","oraclePx":"1","markPx":"1"},)"
                               R"({"funding":"0","openInterest":"1","oraclePx":"1","markPx":"1"}]])";
  core::FundBatch b;
  ASSERT_TRUE(s.parse(u, test::answer(universe), kNow, b).has_value());
  // A coin whose name would need escaping in the history body is never queued.
  EXPECT_EQ(s.pending(), (std::vector<std::string>{"BTC", "SOL"}));

  p = s.build_requests(kNow + 60 * kSec);
  // Two coins wait but the plan holds the universe and one history: histories go out one per plan,
  // in queue order.
  ASSERT_EQ(p.requests.size(), 2u);
  // 48 hours back from the plan's own time, in milliseconds: 1,798,452,060 s less 172,800 s gives
  // 1,798,279,260,000.
  const int64_t start_ms = (kNow + 60 * kSec - 48 * kHour) / 1'000'000;
  EXPECT_EQ(p.requests[1].body,
            "{\"type\":\"fundingHistory\",\"coin\":\"BTC\",\"startTime\":" + std::to_string(start_ms) + "}");
  EXPECT_EQ(python_reads(p.requests[1].body), "fundingHistory BTC " + std::to_string(start_ms) + "\n");
  core::FundBatch h;
  ASSERT_TRUE(s.parse(p.requests[1], test::answer("[]"), kNow + 60 * kSec, h).has_value());
  // An empty list is a good answer: it costs nothing extra and still finishes the coin.
  EXPECT_EQ(h.extra_cost, 0u);
  EXPECT_EQ(s.pending(), (std::vector<std::string>{"SOL"}));
  p = s.build_requests(kNow + 120 * kSec);
  ASSERT_EQ(p.requests.size(), 2u);
  EXPECT_NE(p.requests[1].body.find("\"coin\":\"SOL\""), std::string::npos);
  // BTC's history is done: the universe never queues it again.
  core::FundBatch again;
  ASSERT_TRUE(s.parse(u, test::answer(universe), kNow + 120 * kSec, again).has_value());
  EXPECT_EQ(s.pending(), (std::vector<std::string>{"SOL"}));

  // The first Panels is still in scope, yet the plan follows this one. SOL is still queued but is
  // not asked for while the panel is shut, and the source looks again after 5 s.
  Panels shut(kWantNews);
  const FundPlan idle = s.build_requests(kNow);
  EXPECT_TRUE(idle.requests.empty());
  EXPECT_EQ(idle.next_due_ns, kNow + 5 * kSec);
  const HyperliquidSource real;
  EXPECT_FALSE(real.on_by_default());
  // 10/3 a second comes to 200 a minute.
  EXPECT_EQ(real.host_limits()[0].rate_per_s, 10.0 / 3.0);
  EXPECT_EQ(real.host_limits()[0].burst, 60.0);
  EXPECT_EQ(real.info_request("{}").url, "https://api.hyperliquid.xyz/info");
}

TEST(FundHyperliquid, UniverseFile) {
  OnScreen on({"SOL", "S\"OL"});
  HyperliquidSource s(kBase);
  // Both kinds of request go to the same address, so it is the body that tells parse which answer
  // it is reading.
  const FundRequest u = s.info_request("{\"type\":\"metaAndAssetCtxs\"}");
  core::FundBatch b;
  ASSERT_TRUE(s.parse(u, test::answer(test::read_data("hyperliquid/meta_and_asset_ctxs.json")), kNow, b).has_value());
  EXPECT_EQ(b.skipped, 1u);  // SOL without an oracle price
  test::expect_golden("hyperliquid/meta_and_asset_ctxs.golden.jsonl", test::dump_batch(b));
  // BTC: prediction, open interest, basis; ETH (oracle 0): no basis; S"OL: all three; HYPE has no context.
  ASSERT_EQ(b.events.size(), 8u);
  EXPECT_EQ(b.events[1].actual, 116'357'939'750);  // 12,345.67 x 94,250 USD in cents
  EXPECT_EQ(b.events[2].kind, kKindBasis);
  EXPECT_EQ(b.events[2].actual, 106'112);  // (94,250 - 94,240) / 94,240 x 10^9
  EXPECT_EQ(b.events[3].importance, 2);    // ETH's 0.00004
  EXPECT_EQ(b.events[4].kind, kKindOpenInterest);
  // ETH is queued without being on screen and despite its zero oracle price. S"OL gives events but
  // no history request, and the skipped SOL is not queued either.
  EXPECT_EQ(s.pending(), (std::vector<std::string>{"BTC", "ETH"}));
}

TEST(FundHyperliquid, HistoryFile) {
  HyperliquidSource s(kBase);
  const FundRequest r = s.info_request("{\"type\":\"fundingHistory\",\"coin\":\"BTC\",\"startTime\":1}");
  core::FundBatch b;
  ASSERT_TRUE(s.parse(r, test::answer(test::read_data("hyperliquid/funding_history.json")), kNow, b).has_value());
  EXPECT_EQ(b.skipped, 4u);         // a time of 1.5, a rate "x", a text row, a time beyond the 64-bit range
  EXPECT_EQ(b.extra_cost, 3u);      // 47 rows
  // 42 events, 4 skipped rows and the one ahead of time make the 47 rows, so the extra cost counts
  // rows received and not events kept.
  ASSERT_EQ(b.events.size(), 42u);  // and the row two hours ahead left out
  test::expect_golden("hyperliquid/funding_history.golden.jsonl", test::dump_batch(b));
  EXPECT_EQ(b.events[0].flags, 0x1102);
  EXPECT_EQ(b.events[0].known_ns, b.events[0].time_ns);
  // The id can be rebuilt from source, coin and time, here 2026-12-26 12:00 UTC, 46 hours before
  // kNow.
  EXPECT_EQ(b.events[0].id, deriv_funding_id("hyperliquid", "BTC", 1'798'286'400 * kSec));
}

TEST(FundHyperliquid, Errors) {
  HyperliquidSource s(kBase);
  const FundRequest u = s.info_request("{\"type\":\"metaAndAssetCtxs\"}");
  const FundRequest h = s.info_request("{\"type\":\"fundingHistory\",\"coin\":\"BTC\",\"startTime\":1}");
  // The cases point at u and h above, which must outlive the table. A list of one element already
  // fails on its contents and not as "not a pair", and text after a complete JSON value refuses
  // the whole answer.
  struct Case {
    const FundRequest* req;
    const char* body;
    std::string error;
  } cases[] = {
      {&u, "{}", "not a pair"},
      {&u, "[{}]", "no universe / contexts"},
      {&u, R"([{"universe":{}},[]])", "no universe / contexts"},
      {&u, R"([{"universe":[]},{}])", "no universe / contexts"},
      {&h, "{}", "not a list"},
      {&h, "[1] x", "not json"},
      {&u, "\xff", "not utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    core::FundBatch b;
    const auto r = s.parse(*c.req, test::answer(c.body), kNow, b);
    // Must stop here on success, because error() may only be read when there is no value.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().detail, c.error);
  }
}

}  // namespace
}  // namespace qx::fund
