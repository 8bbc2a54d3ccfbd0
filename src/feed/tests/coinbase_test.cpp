#include "feed/coinbase/coinbase.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "feed/router.hpp"
#include "feed/tests/feed_drain.hpp"
#include "venue_api/tests/mock_peer.hpp"

namespace qx::feed {
namespace {

using core::MarketEvent;
using core::MarketEventKind;

core::Instrument btc(int64_t tick_units = 5) {
  core::Instrument i;
  i.id = 1;
  i.venue = core::VenueCode::Coinbase;
  i.symbol = *core::symbol_from_text("BTC-USD");
  i.price_exp = 2;
  i.tick_units = tick_units;
  i.qty_exp = 8;
  i.lot_units = 1;
  return i;
}

// A decoder with one product and a router whose events the test reads back.
// A decoder with one product and a router whose events the test reads back.
struct DecodeRig : test::RouterRig {
  CoinbaseDecoder d = coinbase_decoder_new({btc()}, false);
  DecodeRig() : RouterRig({1}) {}
  uint8_t feed(const std::string& text) { return coinbase_decode_message(d, text, 777, r); }
};

std::string match(uint64_t id, const char* side = "sell", const char* price = "100.05", bool last = false) {
  return std::string(R"({"type":")") + (last ? "last_match" : "match") + R"(","trade_id":)" + std::to_string(id) +
         R"(,"side":")" + side + R"(","size":"0.5","price":")" + price +
         R"(","product_id":"BTC-USD","sequence":99,"time":"2026-01-05T10:00:00.5Z","taker_order_id":"abc"})";
}

TEST(CoinbaseDecode, TradesAndGaps) {
  DecodeRig rig;
  EXPECT_EQ(rig.feed(match(10)), kCoinbaseTrade);
  EXPECT_EQ(rig.feed(match(11, "buy", "100.07")), kCoinbaseTrade);
  EXPECT_EQ(rig.feed(match(14)), kCoinbaseTrade);
  EXPECT_EQ(rig.feed(match(14)), kCoinbaseTrade);  // repeat: nothing
  EXPECT_EQ(rig.feed(match(9, "sell", "100.05", true)), kCoinbaseTrade);
  EXPECT_EQ(rig.feed(R"({"type":"heartbeat","product_id":"BTC-USD","last_trade_id":14})"), kCoinbaseHeartbeat);
  EXPECT_EQ(rig.feed(R"({"type":"heartbeat","product_id":"BTC-USD","last_trade_id":20})"), kCoinbaseHeartbeat);
  const auto ev = rig.take();
  ASSERT_EQ(ev.size(), 5u);
  EXPECT_EQ(ev[0].kind(), MarketEventKind::Trade);
  EXPECT_EQ(ev[0].side(), 1);  // maker sold: buyer aggressor
  EXPECT_EQ(ev[0].price, 2001);
  EXPECT_EQ(ev[0].flags() & 16, 0);
  EXPECT_EQ(ev[0].qty, 50'000'000);
  EXPECT_EQ(ev[0].seq, 99u);
  EXPECT_EQ(ev[0].ts_exch, 1767607200500000000);
  EXPECT_EQ(ev[0].ts_recv, 777);
  EXPECT_EQ(ev[0].venue(), 3);
  EXPECT_EQ(static_cast<uint64_t>(ev[0].aux), 0x44BC2CF5AD770999ull);  // XXH64("abc", seed 0)
  EXPECT_EQ(ev[1].side(), 2);
  EXPECT_EQ(ev[1].price, 2001);  // 100.07 rounds to the 0.05 grid
  EXPECT_EQ(ev[1].flags() & 16, 16);
  EXPECT_EQ(ev[2].kind(), MarketEventKind::Gap);
  EXPECT_EQ(ev[2].id, 12u);
  EXPECT_EQ(ev[2].aux, 14);
  EXPECT_EQ(ev[3].id, 14u);
  EXPECT_EQ(ev[4].kind(), MarketEventKind::Gap);
  EXPECT_EQ(ev[4].id, 15u);
  EXPECT_EQ(ev[4].aux, 21);
  EXPECT_EQ(rig.r.words[kWordGapEvents], 2u);

  DecodeRig fresh;  // last_match as a product's first message sets the trade id
  EXPECT_EQ(fresh.feed(match(9, "sell", "100.05", true)), kCoinbaseTrade);
  EXPECT_EQ(fresh.d.states[0].last_trade_id, 9u);
}

TEST(CoinbaseDecode, BookMessages) {
  DecodeRig rig;
  const std::string update = R"({"type":"l2update","product_id":"BTC-USD","changes":[["buy","100.00","1.5"]]})";
  EXPECT_EQ(rig.feed(update), kCoinbaseBook);
  EXPECT_TRUE(rig.take().empty()) << "updates before the snapshot are dropped";
  EXPECT_EQ(rig.feed(R"({"type":"snapshot","product_id":"BTC-USD","time":"2026-01-05T10:00:00Z",)"
                     R"("bids":[["99.00","1"],["100.00","2"],["98.00","0"]],"asks":[["101.00","3"]]})"),
            kCoinbaseBook);
  auto ev = rig.take();
  ASSERT_EQ(ev.size(), 7u);  // clear, begin, 2 bids, 1 ask, end, status 4
  EXPECT_EQ(ev[0].kind(), MarketEventKind::ClearBook);
  EXPECT_EQ(ev[1].aux, 3);
  EXPECT_EQ(ev[2].price, 2000);
  EXPECT_EQ(ev[3].price, 1980);
  EXPECT_EQ(ev[4].side(), 1);
  EXPECT_EQ(ev[4].flags() & 2, 2);
  EXPECT_EQ(ev[5].aux, 3);
  EXPECT_EQ(ev[6].kind(), MarketEventKind::FeedStatus);
  EXPECT_EQ(ev[6].id, 4u);
  EXPECT_EQ(rig.r.words[kWordFeedState], static_cast<uint64_t>(FeedState::Live));
  EXPECT_EQ(rig.feed(update), kCoinbaseBook);
  ASSERT_EQ(rig.take().size(), 1u);
  EXPECT_EQ(rig.feed(R"({"type":"l2update","product_id":"BTC-USD","changes":[["buy","1","1"],["up","1","1"]]})"),
            kCoinbaseMalformed);
  EXPECT_TRUE(rig.take().empty());

  struct Case {
    const char* text;
    uint8_t code;
  };
  const Case cases[] = {
      {R"({"no_type":1})", kCoinbaseIgnored},
      {R"({"no_type":)", kCoinbaseMalformed},
      {R"({"type":"received","product_id":"BTC-USD"})", kCoinbaseIgnored},
      {R"({"type":"match","product_id":"ETH-USD","trade_id":1})", kCoinbaseIgnored},
      {R"({"type":"match","product_id":"BTC-USD","trade_id":-1,"side":"buy","size":"1","price":"1"})",
       kCoinbaseMalformed},
      {R"({"type":"subscriptions","channels":[]})", kCoinbaseIgnored},
  };
  for (const Case& c : cases) EXPECT_EQ(rig.feed(c.text), c.code) << c.text;
  EXPECT_EQ(rig.feed(R"({"type":"error","message":"Failed to subscribe","reason":"no such product"})"),
            kCoinbaseExchangeError);
  EXPECT_EQ(rig.d.last_error, "Failed to subscribe: no such product");
  EXPECT_EQ(rig.feed(R"({"type":"error","message":"oops"})"), kCoinbaseExchangeError);
  EXPECT_EQ(rig.d.last_error, "oops: ");
}

TEST(CoinbaseDecode, SubscriptionAndIncrements) {
  const std::vector<std::string> one = {"BTC-USD"};
  EXPECT_EQ(coinbase_subscribe_text(one, false),
            R"({"type":"subscribe","product_ids":["BTC-USD"],"channels":["matches","level2_batch","heartbeat"]})");
  const std::vector<std::string> odd = {"A\"B", "C\\D"};
  EXPECT_EQ(coinbase_subscribe_text(odd, true),
            R"({"type":"subscribe","product_ids":["A\"B","C\\D"],"channels":["full","heartbeat"]})");
  struct Case {
    const char* text;
    int exp;  // -1: invalid
    int64_t units;
  };
  const Case cases[] = {{"0.00000100", 6, 1}, {"0.05", 2, 5}, {"0.01000000", 2, 1}, {"10.00000000", 0, 10},
                        {"0.5", 1, 5},        {"0", -1, 0},   {"-0.01", -1, 0},     {"+", -1, 0},
                        {"1.2.3", -1, 0},     {"1e5", -1, 0}, {"", -1, 0},          {"+3", 0, 3}};
  for (const Case& c : cases) {
    const auto v = parse_increment(c.text);
    if (c.exp < 0) {
      EXPECT_FALSE(v) << c.text;
    } else {
      ASSERT_TRUE(v) << c.text;
      EXPECT_EQ(v->first, c.exp) << c.text;
      EXPECT_EQ(v->second, c.units) << c.text;
    }
  }
}

size_t count_lines(const std::string& log, const std::string& needle) {
  size_t n = 0, pos = 0;
  while ((pos = log.find(needle, pos)) != std::string::npos) {
    ++n;
    pos += needle.size();
  }
  return n;
}

CoinbaseConfig config_for(const venue_test::MockVenue& mock, std::vector<std::string> ids) {
  CoinbaseConfig c;
  c.rest_base = mock.http_base() + "/";
  c.stream_address = mock.ws_base() + "/";
  for (size_t k = 0; k < ids.size(); ++k) c.products.push_back(CoinbaseProduct{uint32_t(k + 1), ids[k]});
  return c;
}

// Five products are asked one by one, six with one list request; ids are
// percent-encoded in the path, and ids with control bytes are refused.
TEST(CoinbaseFeed, PrepareAsksTheProductRoutes) {
  venue_test::MockVenue mock(R"({"symbols":{"A-1":{},"A-2":{},"A-3":{},"A-4":{},"A-\"5":{"tick":"0.05"},"A-6":{}}})");
  ASSERT_NE(mock.port(), 0) << "the mock venue needs the Debian package python3";
  CoinbaseFeed five(config_for(mock, {"A-1", "A-2", "A-3", "A-4", "A-\"5"}));
  auto p = five.prepare();
  ASSERT_TRUE(p) << format_feed_error(p.error());
  EXPECT_EQ((*p)[4].instrument.price_exp, 2);
  EXPECT_EQ((*p)[4].instrument.tick_units, 5);
  EXPECT_EQ((*p)[4].instrument.qty_exp, 8);
  EXPECT_EQ((*p)[4].instrument.id, 5u);
  ASSERT_TRUE(five.prepare());  // cached: no second round of requests
  EXPECT_EQ(count_lines(mock.log(), R"("path": "/products/)"), 5u);
  EXPECT_EQ(count_lines(mock.log(), R"("path": "/products/A-%225")"), 1u);

  CoinbaseFeed six(config_for(mock, {"A-1", "A-2", "A-3", "A-4", "A-\"5", "A-6"}));
  ASSERT_TRUE(six.prepare());
  EXPECT_EQ(count_lines(mock.log(), R"("path": "/products")"), 1u);

  CoinbaseFeed unknown(config_for(mock, {"A-1", "A-2", "A-3", "A-4", "A-6", "NOPE"}));
  EXPECT_EQ(format_feed_error(unknown.prepare().error()), "feed configuration error: unknown Coinbase product NOPE");
  CoinbaseFeed missing(config_for(mock, {"NOPE"}));
  EXPECT_EQ(missing.prepare().error().text, R"(Coinbase /products/NOPE: HTTP 404: {"message": "NotFound"})");
  CoinbaseFeed control(config_for(mock, {"A\n1"}));
  EXPECT_EQ(control.prepare().error().text, "Coinbase: a product id holds a control character");
  CoinbaseFeed none(config_for(mock, {}));
  EXPECT_EQ(none.prepare().error().text, "Coinbase: no products configured");
}

// Against the mock exchange: the exact subscription, a book rebuilt from the
// feed's events equal to the exchange's true book, and a trade-id gap.
TEST(CoinbaseFeed, SessionRebuildsTheTrueBook) {
  venue_test::MockVenue mock(R"({"symbols":{"BTC-USD":{"tick":"0.01","step":"0.00000001","mid":20000}},
    "ws":[[{"sleep_ms":50},{"cb_updates":5,"symbol":"BTC-USD"},{"cb_snapshot":"BTC-USD"},
           {"cb_updates":200,"symbol":"BTC-USD"},{"cb_trades":2,"symbol":"BTC-USD"},
           {"cb_trades":1,"symbol":"BTC-USD","skip_ids":2},{"cb_heartbeat":"BTC-USD"}]]})");
  ASSERT_NE(mock.port(), 0) << "the mock venue needs the Debian package python3";
  CoinbaseFeed feed(config_for(mock, {"BTC-USD"}));
  StopFlag stop{0};
  test::LevelBook book;
  std::vector<MarketEvent> trades;
  auto d = test::run_and_drain(feed, {1}, stop, [&](const MarketEvent& e) {
    book.apply(e);
    if (e.kind() == MarketEventKind::Trade || e.kind() == MarketEventKind::Gap) {
      trades.push_back(e);
      if (trades.size() == 4) stop.store(1);
    }
  });
  ASSERT_TRUE(d.result) << format_feed_error(d.result.error());
  EXPECT_EQ(d.events.back().id, 8u);
  ASSERT_EQ(trades.size(), 4u);
  EXPECT_EQ(trades[2].kind(), MarketEventKind::Gap);
  EXPECT_EQ(trades[2].id, trades[1].id + 1);
  EXPECT_EQ(static_cast<uint64_t>(trades[2].aux), trades[1].id + 3);
  EXPECT_EQ(trades[3].id, trades[1].id + 3);

  const std::string log = mock.log();
  EXPECT_NE(log.find(R"("data": "{\"type\":\"subscribe\",\"product_ids\":[\"BTC-USD\"],)"
                     R"(\"channels\":[\"matches\",\"level2_batch\",\"heartbeat\"]}")"),
            std::string::npos)
      << log;
  // The true book, read with plain text handling: prices have two decimals and
  // sizes eight, so dropping the point gives ticks and units.
  const std::string truth = mock.admin("/__truth?symbol=BTC-USD");
  const std::map<int64_t, int64_t> want[2] = {test::truth_side(truth, true, 1), test::truth_side(truth, false, 1)};
  ASSERT_FALSE(want[0].empty());
  EXPECT_EQ(book.side[0], want[0]);
  EXPECT_EQ(book.side[1], want[1]);
}

// An exchange error about the subscription ends the run with its text; a
// stop during the reconnect back-off ends the run with status 8.
TEST(CoinbaseFeed, ExchangeErrorsAndStop) {
  venue_test::MockVenue mock(
      R"({"symbols":{"BTC-USD":{}},"ws":[[{"raw":"{\"type\":\"error\",\"message\":\"Failed to Subscribe\",\"reason\":\"bad channel\"}"}]]})");
  ASSERT_NE(mock.port(), 0) << "the mock venue needs the Debian package python3";
  CoinbaseFeed feed(config_for(mock, {"BTC-USD"}));
  auto d = test::run_and_drain(feed, {1});
  ASSERT_FALSE(d.result);
  EXPECT_EQ(format_feed_error(d.result.error()),
            "feed configuration error: Coinbase: Failed to Subscribe: bad channel");
  EXPECT_EQ(d.events.back().id, 10u);
  EXPECT_EQ(d.events.back().aux, 0);

  CoinbaseConfig c = config_for(mock, {"BTC-USD"});
  ASSERT_TRUE(CoinbaseFeed(c).prepare());
  c.stream_address = "ws://127.0.0.1:1/";  // nothing listens there
  CoinbaseFeed dead(c);
  auto s = test::run_until_refused(dead, {1}, 2);
  ASSERT_TRUE(s.result);
  EXPECT_EQ(s.events.back().id, 8u);
  EXPECT_EQ(s.words[kWordFeedState], static_cast<uint64_t>(FeedState::Stopped));
  EXPECT_EQ(s.words[kWordReconnects], 0u);

  c.mode = 1;
  CoinbaseFeed full(c);
  auto f = test::run_and_drain(full, {1});
  ASSERT_FALSE(f.result);
  EXPECT_EQ(f.result.error().text, "the Coinbase full channel needs Exchange API keys, which this build does not read");
  EXPECT_EQ(f.events.back().aux, 401);
}

}  // namespace
}  // namespace qx::feed
