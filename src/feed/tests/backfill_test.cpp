// The Binance.US trade back-fill: the trades body read at an instrument's scales, the
// time window kept, and the wrapper's first run against a loopback HTTPS peer.
#include "feed/binanceus/backfill.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "core/json.hpp"
#include "core/time.hpp"
#include "feed/router.hpp"
#include "feed/tests/feed_drain.hpp"
#include "spsc/ring.hpp"
#include "venue_api/tests/mock_peer.hpp"

namespace qx::feed {
namespace {

core::Instrument btc(uint32_t slot) {
  core::Instrument i;
  i.id = slot;
  i.symbol = *core::symbol_from_text("BTCUSD");
  i.venue = core::VenueCode::BinanceUs;
  i.price_exp = 2;
  i.tick_units = 1;
  i.qty_exp = 8;
  i.lot_units = 1;
  return i;
}

TEST(BackfillParse, FieldsSidesIdsAndOrder) {
  const std::string body = R"([
    {"id": 12.0, "price": "100.50", "qty": "0.5", "time": 2000, "isBuyerMaker": true},
    {"id": 11, "price": "100.00", "qty": "1", "time": 2000, "isBuyerMaker": false},
    {"id": 12.5, "price": "1", "qty": "1", "time": 1000},
    {"id": 13, "price": "1", "qty": "1", "time": "1000"},
    {"id": 14, "price": 1, "qty": "1", "time": 1000},
    {"id": 15, "price": "100.005", "qty": "2", "time": 1500},
    {"id": 16, "price": "0", "qty": "1", "time": 1500},
    {"id": 0, "price": "1", "qty": "1", "time": 900, "isBuyerMaker": "yes"},
    7, "x"
  ])";
  const auto r = parse_binanceus_trades(body, btc(3), 2, 42);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 4u);
  const auto& t = *r;
  EXPECT_EQ(t[0].id, 0u);  // time 900: first
  EXPECT_EQ(t[0].side(), 0);
  EXPECT_EQ(t[1].id, 15u);
  EXPECT_EQ(t[1].flags(), core::kFlagPriceRounded);
  EXPECT_EQ(t[2].id, 11u);  // equal times by trade id
  EXPECT_EQ(t[2].side(), core::kAggressorBuy);
  EXPECT_EQ(t[3].id, 12u);
  EXPECT_EQ(t[3].side(), core::kAggressorSell);
  EXPECT_EQ(t[3].price, 10050);
  EXPECT_EQ(t[3].qty, 50'000'000);
  EXPECT_EQ(t[3].ts_exch, 2'000'000'000);
  EXPECT_EQ(t[3].ts_recv, 42);
  EXPECT_EQ(t[3].slot(), 3u);
  EXPECT_EQ(t[3].venue(), 2);
  EXPECT_EQ(t[3].kind(), core::MarketEventKind::Trade);
}

TEST(BackfillParse, UnreadableBodiesAreRefusedWhole) {
  for (const char* body : {"{}", "[1] x", "[1] ]", "[] x", "[1,", "not json",
                           R"([{"id":1,"price":"1","qty":"1","time":9300000000000000}])"})
    EXPECT_FALSE(parse_binanceus_trades(body, btc(1), 2, 0)) << body;
  EXPECT_TRUE(parse_binanceus_trades(" [] \n", btc(1), 2, 0));
  // Bytes that are not UTF-8 anywhere in the body refuse it whole, even outside the
  // members a trade reads; the same body spelt in UTF-8 is read.
  const std::string good = R"([{"id":1,"price":"1","qty":"1","time":9300000,"note":"caf)"
                           "\xC3\xA9"
                           R"("}])";
  const std::string bad = R"([{"id":1,"price":"1","qty":"1","time":9300000,"note":"caf)"
                          "\xE9"
                          R"("}])";
  const std::string cut = R"([{"id":1,"price":"1","qty":"1","time":9300000}] )"
                          "\xC3";
  ASSERT_TRUE(parse_binanceus_trades(good, btc(1), 2, 0));
  EXPECT_EQ(parse_binanceus_trades(good, btc(1), 2, 0)->size(), 1u);
  for (const std::string& body : {bad, cut})
    for (const BackfillReader reader : {BackfillReader::Any, BackfillReader::General})
      EXPECT_FALSE(parse_binanceus_trades(body, btc(1), 2, 0, reader)) << body;
}

// The one-pass reader of the compact body and the general key scanner give the
// same answer for every spelling: the compact ones the venue sends and the ones
// the one-pass reader leaves to the general path.
TEST(BackfillParse, CompactBodiesReadAsTheGeneralPathReadsThem) {
  const std::string a =
      R"({"id":7,"price":"100.50","qty":"0.5","quoteQty":"50.25","time":2000,"isBuyerMaker":true,"isBestMatch":true})";
  const std::string b = R"({"id":8,"price":"100.00","qty":"1","time":1000,"isBuyerMaker":false})";
  std::vector<std::string> bodies = {
      "[" + a + "," + b + "]",
      "[" + a + "]",
      "[]",
      " [" + b + "] \n",
      "[" + a + "," + b + "] x",
      "[" + a + "," + b,
      "[" + a + ",]",
      "[" + a + "," + b + "]]",
      R"([{"id":1,"price":"1","qty":"1","time":9300000000000000}])",
      R"([{"id":1,"price":"1","qty":"1","time":1000,"id":2,"price":"2"}])",
      R"([{"id":12.0,"price":"1","qty":"1","time":1e3},{"id":12.5,"price":"1","qty":"1","time":1000}])",
      R"([{"id":-3,"price":"1","qty":"1","time":1000},{"id":0,"price":"1","qty":"1","time":-1000}])",
      R"([{"id":1,"price":1,"qty":"1","time":1000},{"id":2,"price":"1","qty":"1","time":"1000"}])",
      R"([{"id":1,"price":"1","qty":"1","time":1000,"isBuyerMaker":null},{"id":2,"price":"x","qty":"1","time":1000}])",
      R"([{"id":1,"price":"1","qty":"1","time":1000,"isBuyerMaker":"yes"},{"id":2,"price":"0","qty":"1","time":5}])",
      R"([{"id":01,"price":"1","qty":"1","time":1000}])",
      R"([{"id":1.,"price":"1","qty":"1","time":1000}])",
      R"([{"id":-,"price":"1","qty":"1","time":1000}])",
      R"([{"id":1,"price":"1","qty":"1","time":1000e}])",
      R"([{"id":1,"price":"1","qty":"1","time":10E+2,"isBuyerMaker":tru}])",
      R"([{"id":1,"price":"1","qty":"1","time":1000,"isBuyerMaker":falsey}])",
      R"([{"id":1,"price":"1\u0030","qty":"1","time":1000}])",
      R"([{"id":1,"price":"1\","qty":"1","time":1000}])",
      R"([{"i\"d":1,"price":"1","qty":"1","time":1000}])",
      "[{\"id\":1,\"price\":\"1\x01\",\"qty\":\"1\",\"time\":1000}]",
      "[{\"id\":1,\"price\":\"1\",\"qty\":\"1\",\"time\":1000,\"m\":\"\xc3\xa9\"}]",
      R"([{"id":1, "price":"1","qty":"1","time":1000}])",
      R"([{"id":1,"price":"1","qty":"1","time":1000,"x":{"a":[1,2]}},7,"s",[1],{}])",
      R"([{"id":1,"price":"1","qty":"1","time":1000,"x":{"a":[1,2}}])",
      R"([{"id":1,"price":"1","qty":"1","time":1000}{"id":2}])",
      R"([{"id":1,"price":"1","qty":"1","time":1000,}])",
      R"([{"id":1,"price":"1","qty":"1","time":1000:}])",
      R"([{"id":99999999999999999999,"price":"1","qty":"1","time":1000},{"id":3,"price":"1","qty":"1","time":999999999999}])",
      R"([{"id":5,"price":"1","qty":"1","time":3000},{"id":4,"price":"1","qty":"1","time":2000}])",
  };
  // Strings read sixteen bytes at a time and times eight digits at a time: a byte the
  // compact reader must leave to the general one, and numbers of every length, at every
  // place around those blocks' edges.
  for (const char* odd : {"\x01", "\\n", "\\u0041", "\xc3\xa9", "\xff", "\x7f", "\\\"", "\t"}) {
    for (size_t at = 0; at <= 20; ++at) {
      std::string run(20, 'q');
      run.insert(at, odd);
      bodies.push_back(R"([{"id":1,"price":"1","qty":"1","time":1000,"quoteQty":")" + run + R"("},)" + b + "]");
      bodies.push_back(R"([{"id":1,"price":"1","qty":"1","time":1000,")" + run + R"(":1},)" + b + "]");
      bodies.push_back(R"([{"id":1,"price":"1","qty":")" + run.substr(0, at) + R"(","time":1000}])");
    }
  }
  for (size_t digits = 1; digits <= 21; ++digits) {
    const std::string n = std::string(1, '1') + std::string(digits - 1, '7');
    for (const std::string& tail : {std::string(), std::string(".5"), std::string("e2"), std::string("x")}) {
      bodies.push_back(R"([{"id":)" + n + tail + R"(,"price":"1","qty":"1","time":1000}])");
      bodies.push_back(R"([{"id":1,"price":"1","qty":"1","time":)" + n + tail + "}]");
      bodies.push_back(R"([{"id":1,"price":"1","qty":"1","time":-)" + n + tail + "}]");
      bodies.push_back(R"([{"id":1,"price":"1","qty":"1","time":)" + n + tail);  // cut off
    }
  }
  for (const std::string& body : bodies) {
    const auto any = parse_binanceus_trades(body, btc(2), 2, 9);
    const auto general = parse_binanceus_trades(body, btc(2), 2, 9, BackfillReader::General);
    ASSERT_EQ(any.has_value(), general.has_value()) << body;
    if (!any) continue;
    ASSERT_EQ(any->size(), general->size()) << body;
    for (size_t k = 0; k < any->size(); ++k)
      EXPECT_EQ(std::memcmp(&(*any)[k], &(*general)[k], sizeof(core::MarketEvent)), 0) << body << " trade " << k;
  }
  const auto first = parse_binanceus_trades(bodies[0], btc(2), 2, 9);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ((*first)[0].id, 8u);
  EXPECT_EQ((*first)[1].price, 10050);
  EXPECT_EQ((*first)[1].side(), core::kAggressorSell);
}

// Numbers at the edge of 64 bits, under any key: -2^63 is a whole number (an id under
// one reads as no id, a time under one overflows the nanoseconds and refuses the body),
// 2^63 and the longer ones that wrap to it are not, and the one-pass reader reads each as
// the general one does.
TEST(BackfillParse, NumbersAtTheEdgeOfSixtyFourBitsReadAsTheGeneralPathReadsThem) {
  struct Case {
    std::string body;
    bool read;
    size_t trades;
    uint64_t id;  // of the one trade, when there is one
  };
  const std::string rest = R"("price":"1","qty":"1")";
  const std::vector<Case> cases = {
      {R"([{"x":-9223372036854775808}])", true, 0, 0},
      {R"([{"x":-27670116110564327424}])", true, 0, 0},
      {R"([{"x":9223372036854775808}])", true, 0, 0},
      {R"([{"id":-9223372036854775808,)" + rest + R"(,"time":1000}])", true, 1, 0},
      {R"([{"id":-9223372036854775807,)" + rest + R"(,"time":1000}])", true, 1, 0},
      {R"([{"id":9223372036854775807,)" + rest + R"(,"time":1000}])", true, 1, 9223372036854775807u},
      {R"([{"id":9223372036854775808,)" + rest + R"(,"time":1000}])", true, 0, 0},
      {R"([{"id":-27670116110564327424,)" + rest + R"(,"time":1000}])", true, 0, 0},
      {R"([{"id":1,)" + rest + R"(,"time":-9223372036854775808}])", false, 0, 0},
      {R"([{"id":1,)" + rest + R"(,"time":-27670116110564327424}])", true, 0, 0},
      {R"([{"id":1,)" + rest + R"(,"time":9223372036854775808}])", true, 0, 0},
  };
  for (const Case& c : cases) {
    for (const BackfillReader reader : {BackfillReader::Any, BackfillReader::General}) {
      const auto r = parse_binanceus_trades(c.body, btc(2), 2, 9, reader);
      const char* how = reader == BackfillReader::Any ? " one pass" : " general";
      ASSERT_EQ(r.has_value(), c.read) << c.body << how;
      if (!r) continue;
      ASSERT_EQ(r->size(), c.trades) << c.body << how;
      if (c.trades == 1) EXPECT_EQ((*r)[0].id, c.id) << c.body << how;
    }
  }
}

TEST(BackfillWindow, ThirtySixHoursBackSixtySecondsAhead) {
  const int64_t now = 100 * core::kNsPerDay;
  std::vector<core::MarketEvent> t(5);
  const int64_t at[] = {now - 36 * core::kNsPerHour, now - 36 * core::kNsPerHour + 1, now,
                        now + 60 * core::kNsPerSecond, now + 61 * core::kNsPerSecond};
  for (size_t i = 0; i < t.size(); ++i) {
    t[i].ts_exch = at[i];
    t[i].id = i;
  }
  keep_recent_trades(t, now);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].id, 1u);
  EXPECT_EQ(t[2].id, 3u);
}

// An inner feed that prepares two instruments and returns at once.
class InnerFeed final : public FeedAdapter {
 public:
  int runs = 0;
  std::string_view name() const override { return "binanceus"; }
  uint8_t venue() const override { return 2; }
  std::expected<std::vector<PreparedInstrument>, FeedError> prepare() override {
    std::vector<PreparedInstrument> out(2);
    out[0].instrument = btc(1);
    out[1].instrument = btc(2);
    out[1].instrument.symbol = *core::symbol_from_text("ETHUSD");
    return out;
  }
  std::expected<void, FeedError> run(FeedRouter&, const StopFlag&) override {
    ++runs;
    return {};
  }
};

// A peer's scenario answering the trades route with these bodies, one per request, status 200.
std::string trades_scenario(const std::vector<std::string>& bodies) {
  core::JsonValue scenario = core::JsonValue::object();
  core::JsonValue routes = core::JsonValue::object();
  core::JsonValue answers = core::JsonValue::array();
  for (const std::string& b : bodies) {
    core::JsonValue a = core::JsonValue::object();
    core::json_object_insert(a, "status", core::JsonValue::integer(200));
    core::json_object_insert(a, "body", core::JsonValue::string(b));
    answers.arr.push_back(a);
  }
  core::json_object_insert(routes, "/api/v3/trades", answers);
  core::json_object_insert(scenario, "routes", routes);
  return core::json_to_string(scenario);
}

std::string trade(uint64_t id, int64_t ms, const char* price) {
  return R"({"id":)" + std::to_string(id) + R"(,"price":")" + price + R"(","qty":"0.1","time":)" + std::to_string(ms) +
         "}";
}

TEST(BackfillFeedRun, OneRequestPerSymbolTradesPushedSeedsHandedOn) {
  venue_test::TestAuthority ca;
  ca.trust();
  const int64_t now_ms = core::now_unix_ns() / 1'000'000;
  std::string btc_body = "[";
  for (int i = 0; i < 300; ++i) btc_body += (i ? "," : "") + trade(1000 + i, now_ms - 300'000 + i * 1000, "100.00");
  btc_body += "]";
  const std::string old_body = "[" + trade(5, now_ms - 37 * 3'600'000, "5.00") + "]";
  std::string gap_body = "[";  // for the gap fetch below
  for (int i = 0; i < 6; ++i) gap_body += (i ? "," : "") + trade(1098 + i, now_ms, "100.00");
  gap_body += "]";
  venue_test::MockVenue peer(trades_scenario({btc_body, old_body, gap_body}), &ca);
  ASSERT_NE(peer.port(), 0);

  auto inner = std::make_unique<InnerFeed>();
  InnerFeed* in = inner.get();
  // Slot 9 has no prepared instrument: no request, no failure. The trades are
  // received at the feed's clock, not at the system's wall clock.
  BackfillFeed f(std::move(inner), peer.https_base() + "//", {{1, "btcusd"}, {9, "XRPUSD"}, {2, "ETHUSD"}},
                 test::held_clock);
  auto handoff = std::make_shared<TradeBackfill>();
  auto published = std::make_shared<BackfillInstruments>();
  f.set_handoff(handoff, published);
  ASSERT_TRUE(f.prepare());
  EXPECT_EQ(published->list.size(), 2u);
  auto [router, consumer, wake] = feed_router_single_route({1, 2, 9});
  StopFlag stop{0};
  ASSERT_TRUE(f.run(router, stop));
  EXPECT_EQ(in->runs, 1);
  const auto& st = *f.stats();
  EXPECT_TRUE(st.done.load());
  EXPECT_EQ(st.failures.load(), 0u);
  EXPECT_EQ(st.trades.load(), 300u);  // the 37-hour-old trade is left out
  EXPECT_EQ(st.newest.load(), (now_ms - 300'000 + 299 * 1000) * 1'000'000);
  EXPECT_EQ(st.oldest.load(), (now_ms - 300'000) * 1'000'000);
  size_t seen = 0;
  uint8_t batch_ends = 0;
  while (auto e = consumer.pop()) {
    ++seen;
    if (e->flags() & core::kFlagEndOfBatch) ++batch_ends;
    EXPECT_EQ(e->ts_recv, test::kHeldNs);
  }
  EXPECT_EQ(seen, 300u);
  EXPECT_EQ(batch_ends, 3);  // chunks of 128, 128 and 44, each flushed
  // The peer answers in request order whatever the symbol: one of the two got the recent
  // trades, and only that slot has a seed.
  const auto s1 = handoff->take_seed(1), s2 = handoff->take_seed(2);
  EXPECT_EQ(s1.has_value() + s2.has_value(), 1);
  EXPECT_EQ(s1.value_or(0) + s2.value_or(0), 1299u);
  const std::string log = peer.log();
  EXPECT_NE(log.find("/api/v3/trades?symbol=BTCUSD&limit=1000"), std::string::npos) << log;
  EXPECT_NE(log.find("/api/v3/trades?symbol=ETHUSD&limit=1000"), std::string::npos);
  EXPECT_EQ(log.find("XRPUSD"), std::string::npos);
  EXPECT_EQ(log.find("//api"), std::string::npos);
  // A second run goes straight to the inner feed.
  ASSERT_TRUE(f.run(router, stop));
  EXPECT_EQ(in->runs, 2);
  size_t requests = 0;
  for (size_t at = 0; (at = peer.log().find("/api/v3/trades", at)) != std::string::npos; ++at) ++requests;
  EXPECT_EQ(requests, 2u);

  // The gap fetch: the slot's latest trades inside the range; nothing above 1,000 ids.
  auto gap = trade_gap_fetch(peer.https_base() + "/", published, test::held_clock);
  EXPECT_TRUE(gap(1, 0, 1001).empty());
  const auto filled = gap(1, 1100, 1103);
  ASSERT_EQ(filled.size(), 3u);
  for (size_t k = 0; k < filled.size(); ++k) {
    EXPECT_EQ(filled[k].id, 1100 + k);
    EXPECT_EQ(filled[k].ts_recv, test::kHeldNs);
  }
  EXPECT_TRUE(gap(7, 0, 10).empty());
}

TEST(BackfillFeedRun, AStopAlreadySetSkipsTheRequestsButMarksDone) {
  auto inner = std::make_unique<InnerFeed>();
  BackfillFeed f(std::move(inner), "https://127.0.0.1:1", {{1, "BTCUSD"}});
  auto [router, consumer, wake] = feed_router_single_route({1, 2});
  StopFlag stop{1};
  ASSERT_TRUE(f.run(router, stop));
  EXPECT_TRUE(f.stats()->done.load());
  EXPECT_EQ(f.stats()->failures.load(), 0u);
  EXPECT_EQ(f.stats()->newest.load(), INT64_MIN);
}

TEST(BackfillFeedRun, AClosedPortCountsOneFailureAndTheLiveFeedStillRuns) {
  auto inner = std::make_unique<InnerFeed>();
  InnerFeed* in = inner.get();
  BackfillFeed f(std::move(inner), "https://127.0.0.1:1", {{1, "BTCUSD"}});
  auto [router, consumer, wake] = feed_router_single_route({1, 2});
  StopFlag stop{0};
  ASSERT_TRUE(f.run(router, stop));
  EXPECT_EQ(f.stats()->failures.load(), 1u);
  EXPECT_EQ(in->runs, 1);
}

TEST(BackfillGapFill, WidthSymbolRangeAndTheVenuesOrder) {
  // Plain HTTP: the process keeps the first trust store a TLS test set up.
  // Ids in the reply's order, times out of order: the gap keeps the reply's order.
  const std::string body = "[" + trade(5998, 3000, "1.00") + "," + trade(5997, 1000, "1.00") + "," +
                           trade(6000, 2000, "1.00") + "," + trade(4999, 2500, "1.00") + "," +
                           trade(5999, 500, "1.00") + "]";
  venue_test::MockVenue peer(trades_scenario({body, body}));
  ASSERT_NE(peer.port(), 0);
  auto published = std::make_shared<BackfillInstruments>();
  published->list.push_back({"eth2-usd", 4, btc(4)});
  auto gap = trade_gap_fetch(peer.http_base() + "///", published, test::held_clock);
  const auto requests = [&] {
    size_t n = 0;
    const std::string log = peer.log();
    for (size_t at = 0; (at = log.find("/api/v3/trades", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  EXPECT_TRUE(gap(4, 5000, 6001).empty());  // 1,001 ids: more than one request holds
  EXPECT_EQ(requests(), 0u);
  const auto filled = gap(4, 5000, 6000);
  EXPECT_EQ(requests(), 1u) << peer.log();
  ASSERT_EQ(filled.size(), 3u);
  EXPECT_EQ(filled[0].id, 5998u);
  EXPECT_EQ(filled[1].id, 5997u);
  EXPECT_EQ(filled[2].id, 5999u);
  EXPECT_EQ(filled[0].venue(), 2);
  EXPECT_EQ(filled[0].slot(), 4u);
  EXPECT_EQ(filled[0].ts_recv, test::kHeldNs);
  // A range that ends before it starts counts as no width: asked, nothing kept.
  EXPECT_TRUE(gap(4, 6000, 5000).empty());
  EXPECT_EQ(requests(), 2u);
  const std::string log = peer.log();
  EXPECT_NE(log.find("/api/v3/trades?symbol=ETH2-USD&limit=1000"), std::string::npos) << log;
  EXPECT_EQ(log.find("//api"), std::string::npos);
}

}  // namespace
}  // namespace qx::feed
