/*
 * These tests check the Coinbase feed at two levels. The decoder tests pass JSON text straight to
 * the decoder and read back the market events that reach a router, so prices, sequence numbers,
 * gaps and return codes can be checked without a network. The session tests start a scripted mock
 * venue, run a whole feed against it, and compare the events, the request log and the rebuilt book
 * with what the venue says is true. Decoder state carries over from one message to the next within
 * a test, so the order of the feed calls is part of each case.
 */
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

// Prices count hundredths and sizes count 1e-8. With the default tick of 5 hundredths, "100.05" is
// 10005 hundredths and 10005 / 5 gives tick 2001, the price the tests expect. FullRig passes 1, so
// there "100.00" becomes 10000.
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
  // The false selects the matches and level2 form of the feed, in which trade ids, not message
  // sequences, reveal missing trades. FullRig below passes true for the order-level form.
  CoinbaseDecoder d = coinbase_decoder_new({btc()}, false);
  DecodeRig() : RouterRig({1}) {}
  // Each message gets the same receive time, 777, so a test can tell it from the exchange time.
  // Events stay in the router until take() removes them, so several calls can be checked as one
  // list.
  uint8_t feed(const std::string& text) { return coinbase_decode_message(d, text, 777, r); }
};

// Builds one trade message. The sequence is 99 whatever the id, so a gap seen in these tests can
// come only from the trade ids. The side, price and id are pasted in unescaped, and last switches
// the type to last_match.
std::string match(uint64_t id, const char* side = "sell", const char* price = "100.05", bool last = false) {
  return std::string(R"({"type":")") + (last ? "last_match" : "match") + R"(","trade_id":)" + std::to_string(id) +
         R"(,"side":")" + side + R"(","size":"0.5","price":")" + price +
         R"(","product_id":"BTC-USD","sequence":99,"time":"2026-01-05T10:00:00.5Z","taker_order_id":"abc"})";
}

// Above 8 products the product ids get their hash index; each match still
// reaches its own product's slot and an id differing in case reaches none.
TEST(CoinbaseDecode, ManyProductsFindTheirSlots) {
  std::vector<core::Instrument> list;
  std::vector<uint32_t> slots;
  for (uint32_t k = 1; k <= 9; ++k) {
    core::Instrument i = btc();
    i.id = k;
    i.symbol = *core::symbol_from_text("C" + std::to_string(k) + "-USD");
    list.push_back(i);
    slots.push_back(k);
  }
  test::RouterRig rig(slots);
  CoinbaseDecoder d = coinbase_decoder_new(list, false);
  EXPECT_EQ(d.lookup.index.size(), 9u);
  EXPECT_TRUE(coinbase_decoder_new({btc()}, false).lookup.index.empty());
  auto trade = [](const std::string& product) {
    return R"({"type":"match","trade_id":5,"side":"sell","size":"0.5","price":"100.05","product_id":")" + product +
           R"(","sequence":99,"time":"2026-01-05T10:00:00.5Z"})";
  };
  // The slot equals the instrument id, so a match for "C7-USD" must come out on slot 7. Taking the
  // events after each message makes a trade sent to a wrong slot fail at its own k.
  for (uint32_t k = 1; k <= 9; ++k) {
    EXPECT_EQ(coinbase_decode_message(d, trade("C" + std::to_string(k) + "-USD"), 777, rig.r), kCoinbaseTrade);
    const auto ev = rig.take();
    ASSERT_EQ(ev.size(), 1u) << k;
    EXPECT_EQ(ev[0].slot(), k);
  }
  EXPECT_EQ(coinbase_decode_message(d, trade("c1-usd"), 777, rig.r), kCoinbaseIgnored);
  EXPECT_TRUE(rig.take().empty());
}

TEST(CoinbaseDecode, TradesAndGaps) {
  DecodeRig rig;
  EXPECT_EQ(rig.feed(match(10)), kCoinbaseTrade);
  EXPECT_EQ(rig.feed(match(11, "buy", "100.07")), kCoinbaseTrade);
  // Ids 12 and 13 were never seen, so this message yields two events: first a gap, then the trade
  // itself.
  EXPECT_EQ(rig.feed(match(14)), kCoinbaseTrade);
  EXPECT_EQ(rig.feed(match(14)), kCoinbaseTrade);  // repeat: nothing
  // Id 9 is older than the last id, 14, so the message counts as a trade by its return code but
  // pushes no event.
  EXPECT_EQ(rig.feed(match(9, "sell", "100.05", true)), kCoinbaseTrade);
  // A heartbeat naming the id already reached shows that nothing was lost. The next one names 20,
  // so ids 15 to 20 are missing and a gap follows although no trade arrived.
  EXPECT_EQ(rig.feed(R"({"type":"heartbeat","product_id":"BTC-USD","last_trade_id":14})"), kCoinbaseHeartbeat);
  EXPECT_EQ(rig.feed(R"({"type":"heartbeat","product_id":"BTC-USD","last_trade_id":20})"), kCoinbaseHeartbeat);
  const auto ev = rig.take();
  // Seven messages leave five events: trades 10 and 11, the gap before 14, trade 14, and the gap
  // found by the second heartbeat.
  ASSERT_EQ(ev.size(), 5u);
  EXPECT_EQ(ev[0].kind(), MarketEventKind::Trade);
  EXPECT_EQ(ev[0].side(), 1);  // maker sold: buyer aggressor
  EXPECT_EQ(ev[0].price, 2001);
  // Flag 16 marks a price that was not on the tick grid. 100.05 is on it, so the flag is clear
  // here and set for the 100.07 trade below.
  EXPECT_EQ(ev[0].flags() & 16, 0);
  // "0.5" at eight decimals is 0.5 * 100,000,000 = 50,000,000 units.
  EXPECT_EQ(ev[0].qty, 50'000'000);
  EXPECT_EQ(ev[0].seq, 99u);
  EXPECT_EQ(ev[0].ts_exch, 1767607200500000000);
  EXPECT_EQ(ev[0].ts_recv, 777);
  EXPECT_EQ(ev[0].venue(), 3);
  // A trade carries a hash of the taker's order id in aux, because the text id itself has no place
  // in the event.
  EXPECT_EQ(static_cast<uint64_t>(ev[0].aux), 0x44BC2CF5AD770999ull);  // XXH64("abc", seed 0)
  EXPECT_EQ(ev[1].side(), 2);
  // 100.07 is 10007 hundredths, and 10007 / 5 = 2001.4 goes to tick 2001.
  EXPECT_EQ(ev[1].price, 2001);  // 100.07 rounds to the 0.05 grid
  EXPECT_EQ(ev[1].flags() & 16, 16);
  EXPECT_EQ(ev[2].kind(), MarketEventKind::Gap);
  // A gap is a half-open range: id is the first missing trade and aux is the one after the last
  // missing. Here 12 and 14 mean that trades 12 and 13 are lost.
  EXPECT_EQ(ev[2].id, 12u);
  EXPECT_EQ(ev[2].aux, 14);
  EXPECT_EQ(ev[3].id, 14u);
  EXPECT_EQ(ev[4].kind(), MarketEventKind::Gap);
  EXPECT_EQ(ev[4].id, 15u);
  // The heartbeat's last trade, 20, is itself missing, so the end of the range is 20 + 1 = 21. In
  // the earlier gap the trade that revealed it had arrived, so its own id was the end.
  EXPECT_EQ(ev[4].aux, 21);
  EXPECT_EQ(rig.r.words[kWordGapEvents], 2u);

  // The product id is compared as written: an escaped spelling names no
  // subscribed product, and the message is ignored with nothing pushed.
  DecodeRig escaped;
  std::string m = match(5);
  m.replace(m.find("BTC-USD"), 7, R"(BTC\u002dUSD)");
  EXPECT_EQ(escaped.feed(m), kCoinbaseIgnored);
  EXPECT_TRUE(escaped.take().empty());
  // The ignored message must not move the trade id either, or the next real trade would be
  // measured against a message that was never accepted.
  EXPECT_EQ(escaped.d.states[0].last_trade_id, 0u);

  DecodeRig fresh;  // last_match as a product's first message sets the trade id
  EXPECT_EQ(fresh.feed(match(9, "sell", "100.05", true)), kCoinbaseTrade);
  EXPECT_EQ(fresh.d.states[0].last_trade_id, 9u);
}

TEST(CoinbaseDecode, BookMessages) {
  DecodeRig rig;
  // The same text is sent twice: before the snapshot, where it must vanish, and after it, where it
  // must give one event.
  const std::string update = R"({"type":"l2update","product_id":"BTC-USD","changes":[["buy","100.00","1.5"]]})";
  EXPECT_EQ(rig.feed(update), kCoinbaseBook);
  EXPECT_TRUE(rig.take().empty()) << "updates before the snapshot are dropped";
  EXPECT_EQ(rig.feed(R"({"type":"snapshot","product_id":"BTC-USD","time":"2026-01-05T10:00:00Z",)"
                     R"("bids":[["99.00","1"],["100.00","2"],["98.00","0"]],"asks":[["101.00","3"]]})"),
            kCoinbaseBook);
  auto ev = rig.take();
  ASSERT_EQ(ev.size(), 7u);  // clear, begin, 2 bids, 1 ask, end, status 4
  EXPECT_EQ(ev[0].kind(), MarketEventKind::ClearBook);
  // The begin and end events both carry the number of levels that follow, 3 and not 4, because the
  // bid at 98.00 has size 0 and is left out.
  EXPECT_EQ(ev[1].aux, 3);
  // Bids leave the decoder best price first, although the message lists 99.00 before 100.00: 10000
  // / 5 = 2000 comes before 9900 / 5 = 1980.
  EXPECT_EQ(ev[2].price, 2000);
  EXPECT_EQ(ev[3].price, 1980);
  EXPECT_EQ(ev[4].side(), 1);
  // Flag 2 marks an event that belongs to a snapshot. The order-level tests use it to tell loaded
  // orders from live ones.
  EXPECT_EQ(ev[4].flags() & 2, 2);
  EXPECT_EQ(ev[5].aux, 3);
  EXPECT_EQ(ev[6].kind(), MarketEventKind::FeedStatus);
  EXPECT_EQ(ev[6].id, 4u);
  EXPECT_EQ(rig.r.words[kWordFeedState], static_cast<uint64_t>(FeedState::Live));
  EXPECT_EQ(rig.feed(update), kCoinbaseBook);
  ASSERT_EQ(rig.take().size(), 1u);
  // The first change is valid and the second has an unknown side. The message is refused as a
  // whole: no event for the valid change may reach the router, or a consumer would see half an
  // update.
  EXPECT_EQ(rig.feed(R"({"type":"l2update","product_id":"BTC-USD","changes":[["buy","1","1"],["up","1","1"]]})"),
            kCoinbaseMalformed);
  EXPECT_TRUE(rig.take().empty());

  struct Case {
    const char* text;
    uint8_t code;
  };
  // The cases separate messages that are well formed but of no interest from those that cannot be
  // read. The ETH-USD match lacks most of its fields and is still ignored, since its product is
  // not subscribed. A negative trade id on a subscribed product is malformed.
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
  // The text is the message, a colon and the reason. With no reason the separator stays, which
  // gives "oops: " below.
  EXPECT_EQ(rig.d.last_error, "Failed to subscribe: no such product");
  EXPECT_EQ(rig.feed(R"({"type":"error","message":"oops"})"), kCoinbaseExchangeError);
  EXPECT_EQ(rig.d.last_error, "oops: ");
}

TEST(CoinbaseDecode, SubscriptionAndIncrements) {
  const std::vector<std::string> one = {"BTC-USD"};
  EXPECT_EQ(coinbase_subscribe_text(one, false),
            R"({"type":"subscribe","product_ids":["BTC-USD"],"channels":["matches","level2_batch","heartbeat"]})");
  // Quotes and backslashes in a product id must be escaped, or the id would end its JSON string
  // early and change the subscription.
  const std::vector<std::string> odd = {"A\"B", "C\\D"};
  EXPECT_EQ(coinbase_subscribe_text(odd, true),
            R"({"type":"subscribe","product_ids":["A\"B","C\\D"],"channels":["full","heartbeat"]})");
  // An increment is split into a decimal exponent and a whole number of units. Trailing zeros
  // after the point are dropped, so "0.00000100" is 1 unit at exponent 6, while zeros before the
  // point count, so "10.00000000" is 10 units at exponent 0.
  struct Case {
    const char* text;
    int exp;  // -1: invalid
    int64_t units;
  };
  // Zero and negative increments are refused along with unreadable text, as neither can serve as a
  // tick or a lot. A leading plus is accepted if digits follow it.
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

// Counts occurrences of needle that do not overlap, wherever they stand in a line. The needle must
// not be empty, because pos would then never advance and the loop would not end.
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
  // The added slash makes the path checks meaningful: the log must show "/products/..." and not a
  // doubled slash, so the feed has to trim the base itself.
  c.rest_base = mock.http_base() + "/";
  c.stream_address = mock.ws_base() + "/";
  // Slots are numbered from 1 in list order, which is why the sessions with one product run with
  // slot list {1}.
  for (size_t k = 0; k < ids.size(); ++k) c.products.push_back(CoinbaseProduct{uint32_t(k + 1), ids[k]});
  return c;
}

// Five products are asked one by one, six with one list request; ids are
// percent-encoded in the path, and ids with control bytes are refused.
TEST(CoinbaseFeed, PrepareAsksTheProductRoutes) {
  // The id A-"5 has a quote in it, so its request shows the percent-encoding as %22. It is also
  // the one symbol with its own tick, which lets the test check that answers land at the right
  // index.
  venue_test::MockVenue mock(R"({"symbols":{"A-1":{},"A-2":{},"A-3":{},"A-4":{},"A-\"5":{"tick":"0.05"},"A-6":{}}})");
  ASSERT_NE(mock.port(), 0) << "the mock venue needs the Debian package python3";
  CoinbaseFeed five(config_for(mock, {"A-1", "A-2", "A-3", "A-4", "A-\"5"}));
  auto p = five.prepare();
  ASSERT_TRUE(p) << format_feed_error(p.error());
  // The tick "0.05" becomes exponent 2 and 5 units. The instrument takes its id from the
  // configured slot, 5, and the results keep the configured order.
  EXPECT_EQ((*p)[4].instrument.price_exp, 2);
  EXPECT_EQ((*p)[4].instrument.tick_units, 5);
  EXPECT_EQ((*p)[4].instrument.qty_exp, 8);
  EXPECT_EQ((*p)[4].instrument.id, 5u);
  ASSERT_TRUE(five.prepare());  // cached: no second round of requests
  // The mock's log grows over the whole test, so this count has to be taken before the later feeds
  // send requests. It is 5 and not 10 because the second prepare() used the cached answer.
  EXPECT_EQ(count_lines(mock.log(), R"("path": "/products/)"), 5u);
  EXPECT_EQ(count_lines(mock.log(), R"("path": "/products/A-%225")"), 1u);

  CoinbaseFeed six(config_for(mock, {"A-1", "A-2", "A-3", "A-4", "A-\"5", "A-6"}));
  ASSERT_TRUE(six.prepare());
  // The closing quote right after /products keeps the single-product requests above out of this
  // count.
  EXPECT_EQ(count_lines(mock.log(), R"("path": "/products")"), 1u);

  // With six ids the whole list is fetched, so the feed itself has to notice that NOPE is not in
  // it. With one id, as below, the venue answers 404 and the error carries that answer.
  CoinbaseFeed unknown(config_for(mock, {"A-1", "A-2", "A-3", "A-4", "A-6", "NOPE"}));
  EXPECT_EQ(format_feed_error(unknown.prepare().error()), "feed configuration error: unknown Coinbase product NOPE");
  CoinbaseFeed missing(config_for(mock, {"NOPE"}));
  EXPECT_EQ(missing.prepare().error().text, R"(Coinbase /products/NOPE: HTTP 404: {"message": "NotFound"})");
  CoinbaseFeed control(config_for(mock, {"A\n1"}));
  EXPECT_EQ(control.prepare().error().text, "Coinbase: a product id holds a control character");
  CoinbaseFeed none(config_for(mock, {}));
  EXPECT_EQ(none.prepare().error().text, "Coinbase: no products configured");
}
// A product answer that is not one JSON value names what the JSON reader found.
TEST(CoinbaseFeed, PrepareSaysWhyAProductIsUnreadable) {
  // The backslashes stay in these raw strings because each body is pasted into a JSON string of
  // the mock's script. The mock then serves plain text such as {"id":"A-1"} x.
  const std::pair<const char*, const char*> cases[] = {
      {R"({\"id\":\"A-1\"} x)", "Coinbase /products/A-1: trailing characters"},
      {R"({\"id\":\"A-1\"}])", "Coinbase /products/A-1: trailing characters"},
      {R"({\"id\":)", "Coinbase /products/A-1: unexpected end"},
  };
  for (const auto& [body, want] : cases) {
    venue_test::MockVenue mock(
        std::string(R"({"symbols":{"A-1":{}},"routes":{"/products/A-1":[{"status":200,"body":")") + body + R"("}]}})");
    ASSERT_NE(mock.port(), 0) << "the mock venue needs the Debian package python3";
    CoinbaseFeed feed(config_for(mock, {"A-1"}));
    auto p = feed.prepare();
    ASSERT_FALSE(p) << body;
    EXPECT_EQ(p.error().kind, FeedErrorKind::Protocol) << body;
    EXPECT_EQ(p.error().text, want) << body;
  }
}

// Against the mock exchange: the exact subscription, a book rebuilt from the
// feed's events equal to the exchange's true book, and a trade-id gap.
TEST(CoinbaseFeed, SessionRebuildsTheTrueBook) {
  // The script sends five updates before the snapshot, which must be dropped, and all 200 later
  // updates before the first trade. Once the trades arrive, the rebuilt book therefore holds every
  // update and can be compared with the venue's.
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
      // The fourth entry is the trade after the gap: two trades, one gap, one trade. Stopping
      // there lets the run end by itself instead of waiting for more messages.
      if (trades.size() == 4) stop.store(1);
    }
  });
  ASSERT_TRUE(d.result) << format_feed_error(d.result.error());
  // Status 8 as the last event shows that the run ended by the stop and not by an error, which
  // would give status 10.
  EXPECT_EQ(d.events.back().id, 8u);
  ASSERT_EQ(trades.size(), 4u);
  EXPECT_EQ(trades[2].kind(), MarketEventKind::Gap);
  // If the second trade is n, ids n+1 and n+2 were skipped. The gap then starts at n+1 and ends
  // before n+3, which is the id of the next trade.
  EXPECT_EQ(trades[2].id, trades[1].id + 1);
  EXPECT_EQ(static_cast<uint64_t>(trades[2].aux), trades[1].id + 3);
  EXPECT_EQ(trades[3].id, trades[1].id + 3);

  const std::string log = mock.log();
  // The log holds each frame as a JSON string, so the quotes of the subscription appear with
  // backslashes in the expected text.
  EXPECT_NE(log.find(R"("data": "{\"type\":\"subscribe\",\"product_ids\":[\"BTC-USD\"],)"
                     R"(\"channels\":[\"matches\",\"level2_batch\",\"heartbeat\"]}")"),
            std::string::npos)
      << log;
  // The true book, read with plain text handling: prices have two decimals and
  // sizes eight, so dropping the point gives ticks and units.
  const std::string truth = mock.admin("/__truth?symbol=BTC-USD");
  const std::map<int64_t, int64_t> want[2] = {test::truth_side(truth, true, 1), test::truth_side(truth, false, 1)};
  // Without this check, two empty books would compare equal and the test would pass with nothing
  // rebuilt.
  ASSERT_FALSE(want[0].empty());
  EXPECT_EQ(book.side[0], want[0]);
  EXPECT_EQ(book.side[1], want[1]);
}

// The receive times of the session's events and its last message's time come
// from the feed's clock, not from the system's wall clock, which may be stepped.
TEST(CoinbaseFeed, ReceiveTimesComeFromTheFeedsClock) {
  venue_test::MockVenue mock(R"({"symbols":{"BTC-USD":{"tick":"0.01","step":"0.00000001","mid":20000}},
    "ws":[[{"cb_snapshot":"BTC-USD"},{"cb_updates":20,"symbol":"BTC-USD"},{"cb_trades":2,"symbol":"BTC-USD"},
           {"cb_heartbeat":"BTC-USD"}]]})");
  ASSERT_NE(mock.port(), 0) << "the mock venue needs the Debian package python3";
  CoinbaseConfig c = config_for(mock, {"BTC-USD"});
  // The replacement clock gives a fixed time, so a receive time taken from another clock would
  // show up as a different value.
  c.clock = test::held_clock;
  CoinbaseFeed feed(c);
  StopFlag stop{0};
  size_t trades = 0;
  auto d = test::run_and_drain(feed, {1}, stop, [&](const MarketEvent& e) {
    if (e.kind() == MarketEventKind::Trade && ++trades == 2) stop.store(1);
  });
  ASSERT_TRUE(d.result) << format_feed_error(d.result.error());
  test::expect_received_at(d, test::kHeldNs);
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
  // Status 10 ends a run that failed. Its aux is 0 for this error and 401 where credentials are
  // the cause, as in the full-channel case below.
  EXPECT_EQ(d.events.back().id, 10u);
  EXPECT_EQ(d.events.back().aux, 0);

  CoinbaseConfig c = config_for(mock, {"BTC-USD"});
  // The product request works with this configuration, so the failure that follows comes from the
  // stream address alone.
  ASSERT_TRUE(CoinbaseFeed(c).prepare());
  c.stream_address = "ws://127.0.0.1:1/";  // nothing listens there
  CoinbaseFeed dead(c);
  auto s = test::run_until_refused(dead, {1}, 2);
  ASSERT_TRUE(s.result);
  EXPECT_EQ(s.events.back().id, 8u);
  EXPECT_EQ(s.words[kWordFeedState], static_cast<uint64_t>(FeedState::Stopped));
  // Attempts that never got a connection are not counted as reconnects.
  EXPECT_EQ(s.words[kWordReconnects], 0u);

  // Mode 1 asks for the order-level channel, and no credentials are set here. The run must end
  // with an error instead of trying to subscribe.
  c.mode = 1;
  CoinbaseFeed full(c);
  auto f = test::run_and_drain(full, {1});
  ASSERT_FALSE(f.result);
  EXPECT_EQ(f.result.error().text, "the Coinbase full channel needs Exchange API keys, which this build does not read");
  EXPECT_EQ(f.events.back().aux, 401);
}

// The order-level channel: a decoder in full mode and a product whose prices
// count hundredths (tick 0.01).
struct FullRig : test::RouterRig {
  CoinbaseDecoder d = coinbase_decoder_new({btc(1)}, true);
  FullRig() : RouterRig({1}) {}
  uint8_t feed(const std::string& text) { return coinbase_decode_message(d, text, 777, r); }
  // Applies a level-3 book to the only product, as a finished fetch would. The ASSERT leaves only
  // this helper, not the calling test, so a bad body also shows up in the checks that follow. The
  // time now differs from 777 so that replayed events can be recognised.
  void book(const std::string& body, int64_t now = 5000) {
    auto b = coinbase_parse_l3_book(body, d.states[0].instrument);
    ASSERT_TRUE(b) << b.error().text;
    coinbase_apply_l3_book(d, 0, *b, now, r);
  }
};

// The rest is either empty or starts with its own comma, since it is pasted right after the time
// field.
std::string full_msg(const char* type, uint64_t seq, const std::string& rest) {
  return std::string(R"({"type":")") + type + R"(","product_id":"BTC-USD","sequence":)" + std::to_string(seq) +
         R"(,"time":"2026-01-05T10:00:00Z")" + rest + "}";
}

// Messages are held back until the level-3 book is applied, then replayed when
// newer than the book; a break in the sequence gives a gap event and waits for
// a new book.
TEST(CoinbaseFull, HeldBackMessagesBookAndGap) {
  FullRig rig;
  EXPECT_EQ(
      rig.feed(full_msg("open", 98, R"(,"order_id":"o-a","side":"buy","price":"99.50","remaining_size":"0.00000003")")),
      kCoinbaseBook);
  EXPECT_EQ(rig.feed(full_msg("open", 100,
                              R"(,"order_id":"o-b","side":"sell","price":"101.00","remaining_size":"0.00000005")")),
            kCoinbaseBook);
  EXPECT_TRUE(rig.take().empty());
  // The book has sequence 99, between the two held messages: 98 is already part of it and must be
  // dropped, 100 must be replayed. The sequence comes as text and one size as a bare number, and
  // both forms must be read. The order of size 0 is left out, so the begin event counts 2.
  rig.book(R"({"sequence":"99","bids":[["100.00","0.00000002","o-c"],["99.00","0","o-z"]],)"
           R"("asks":[["101.50",0.00000004,"o-d"]]})");
  auto ev = rig.take();
  ASSERT_EQ(ev.size(), 7u);  // clear, begin, 2 orders, end, status 4, replayed o-b
  EXPECT_EQ(ev[0].kind(), MarketEventKind::ClearBook);
  EXPECT_EQ(ev[0].seq, 99u);
  EXPECT_EQ(ev[1].kind(), MarketEventKind::SnapshotBegin);
  EXPECT_EQ(ev[1].aux, 2);
  EXPECT_EQ(ev[2].kind(), MarketEventKind::OrderAdd);
  EXPECT_EQ(ev[2].flags() & 2, 2);
  EXPECT_EQ(ev[2].price, 10000);
  EXPECT_EQ(ev[2].qty, 2);
  EXPECT_EQ(ev[3].side(), 1);
  EXPECT_EQ(ev[4].kind(), MarketEventKind::SnapshotEnd);
  EXPECT_EQ(ev[5].kind(), MarketEventKind::FeedStatus);
  EXPECT_EQ(ev[5].id, 4u);
  EXPECT_EQ(ev[6].kind(), MarketEventKind::OrderAdd);  // o-b; o-a (98) was stale
  EXPECT_EQ(ev[6].seq, 100u);
  // The replayed order carries the time at which the book was applied, 5000, and not the 777 at
  // which its message first arrived.
  EXPECT_EQ(ev[6].ts_recv, 5000);
  EXPECT_EQ(ev[6].flags() & 2, 0);
  EXPECT_EQ(rig.d.states[0].last_sequence, 100u);
  EXPECT_EQ(rig.r.words[kWordFeedState], static_cast<uint64_t>(FeedState::Live));

  // A received message changes no order but still uses up sequence 101. If it were skipped without
  // counting, the next message would look like a gap.
  EXPECT_EQ(rig.feed(full_msg("received", 101, "")), kCoinbaseBook);
  EXPECT_EQ(rig.feed(full_msg("done", 101, R"(,"order_id":"o-b")")), kCoinbaseBook);  // stale
  // After 101 comes 103, so 102 is lost. The message is not applied, because the book may already
  // be wrong: it is held for replay after the next book, and o-b therefore stays among the orders.
  EXPECT_EQ(rig.feed(full_msg("done", 103, R"(,"order_id":"o-b")")), kCoinbaseBook);
  ev = rig.take();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].kind(), MarketEventKind::Gap);
  EXPECT_EQ(ev[0].side(), 0);
  // As with trade gaps, the range is half-open: 102 is the first missing sequence and 103 the
  // message that revealed the break.
  EXPECT_EQ(ev[0].id, 102u);
  EXPECT_EQ(ev[0].aux, 103);
  EXPECT_EQ(ev[0].seq, 103u);
  EXPECT_EQ(ev[1].kind(), MarketEventKind::FeedStatus);
  EXPECT_EQ(ev[1].id, 3u);
  EXPECT_EQ(rig.r.words[kWordGapEvents], 1u);
  EXPECT_EQ(rig.r.words[kWordBookResyncs], 1u);
  EXPECT_EQ(rig.r.words[kWordFeedState], static_cast<uint64_t>(FeedState::Loading));
  EXPECT_TRUE(rig.d.states[0].resync_wanted);
  EXPECT_EQ(rig.d.states[0].buffered.size(), 1u);
  EXPECT_EQ(rig.d.states[0].orders.size(), 3u);  // o-c, o-d, o-b: kept until the next book

  struct Bad {
    const char* body;
    const char* text;
  };
  // A row needs a price, a size and an order id given as text, so a short row or a numeric id
  // fails as malformed rows. A row of the right shape whose price cannot be read fails as a
  // malformed order.
  const Bad bad[] = {
      {R"({"bids":[],"asks":[]})", "Coinbase level-3 book: no sequence"},
      {R"({"sequence":1,"bids":[]})", "Coinbase level-3 book: no bids/asks"},
      {R"({"sequence":1,"bids":[["1","1"]],"asks":[]})", "Coinbase level-3 book: malformed rows"},
      {R"({"sequence":1,"bids":[["1","1",7]],"asks":[]})", "Coinbase level-3 book: malformed rows"},
      {R"({"sequence":1,"bids":[],"asks":[["x","1","o"]]})", "Coinbase level-3 book: malformed order"},
  };
  for (const Bad& b : bad) {
    auto parsed = coinbase_parse_l3_book(b.body, rig.d.states[0].instrument);
    ASSERT_FALSE(parsed) << b.body;
    EXPECT_EQ(parsed.error().text, b.text);
  }
}

TEST(CoinbaseFull, OrderMessagesAndMakerFills) {
  FullRig rig;
  rig.book(R"({"sequence":10,"bids":[],"asks":[]})");
  // Throws away the events of loading the empty book, so the list checked below starts with the
  // first order message.
  rig.take();
  auto order = [](const char* id, const char* side, const char* price, const char* size) {
    return std::string(R"(,"order_id":")") + id + R"(","side":")" + side + R"(","price":")" + price +
           R"(","remaining_size":")" + size + '"';
  };
  // An open with size 0 adds nothing. The next message adds o-1, and the one after it repeats the
  // same id with another side and price: it is ignored, which the later change shows by keeping
  // side 0 and price 10000.
  EXPECT_EQ(rig.feed(full_msg("open", 11, order("o-1", "buy", "100.00", "0"))), kCoinbaseBook);
  EXPECT_EQ(rig.feed(full_msg("open", 12, order("o-1", "buy", "100.00", "0.00000002"))), kCoinbaseBook);
  EXPECT_EQ(rig.feed(full_msg("open", 13, order("o-1", "sell", "105.00", "0.00000009"))), kCoinbaseBook);
  EXPECT_EQ(rig.feed(full_msg("change", 14, R"(,"order_id":"o-1","new_size":"0.00000001")")), kCoinbaseBook);
  EXPECT_EQ(rig.feed(full_msg("change", 15, R"(,"order_id":"o-1","new_size":"0.00000003","new_price":"100.01")")),
            kCoinbaseBook);
  EXPECT_EQ(rig.feed(full_msg("open", 16, order("o-2", "sell", "101.00", "0.00000002"))), kCoinbaseBook);
  // The trade is for 5 units, but o-2 has only 2 left. The trade event keeps the full 5 while the
  // fill takes 2, and o-2 leaves the book.
  EXPECT_EQ(rig.feed(R"({"type":"match","trade_id":7,"maker_order_id":"o-2","taker_order_id":"t","side":"sell",)"
                     R"("size":"0.00000005","price":"101.00","product_id":"BTC-USD","sequence":17,)"
                     R"("time":"2026-01-05T10:00:01Z"})"),
            kCoinbaseTrade);
  // A new size of 0 removes the order, so the done message after it finds no order and gives no
  // event.
  EXPECT_EQ(rig.feed(full_msg("change", 18, R"(,"order_id":"o-1","new_size":"0")")), kCoinbaseBook);
  EXPECT_EQ(rig.feed(full_msg("done", 19, R"(,"order_id":"o-1","reason":"canceled")")), kCoinbaseBook);
  // The unreadable message still uses up sequence 20. Otherwise message 21 would report a gap and
  // the list below would hold more than its seven events.
  EXPECT_EQ(rig.feed(full_msg("open", 20, order("o-3", "up", "1.00", "1"))), kCoinbaseMalformed);
  EXPECT_EQ(rig.feed(full_msg("activate", 21, "")), kCoinbaseBook);
  const auto ev = rig.take();
  struct Want {
    MarketEventKind kind;
    uint8_t side;
    int64_t price, qty;
    uint64_t seq;
  };
  const Want want[] = {
      {MarketEventKind::OrderAdd, 0, 10000, 2, 12},    {MarketEventKind::OrderModify, 0, 10000, 1, 14},
      {MarketEventKind::OrderModify, 0, 10001, 3, 15}, {MarketEventKind::OrderAdd, 1, 10100, 2, 16},
      {MarketEventKind::Trade, 1, 10100, 5, 17},       {MarketEventKind::OrderFill, 1, 10100, 2, 17},
      {MarketEventKind::OrderDelete, 0, 10001, 0, 18},
  };
  ASSERT_EQ(ev.size(), std::size(want));
  for (size_t k = 0; k < ev.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(ev[k].kind(), want[k].kind);
    EXPECT_EQ(ev[k].side(), want[k].side);
    EXPECT_EQ(ev[k].price, want[k].price);
    EXPECT_EQ(ev[k].qty, want[k].qty);
    EXPECT_EQ(ev[k].seq, want[k].seq);
  }
  // A fill names its trade in aux and the resting order in id, with the same id the order had when
  // it was added.
  EXPECT_EQ(ev[5].aux, 7);
  EXPECT_EQ(ev[5].id, ev[3].id);
  EXPECT_EQ(ev[0].ts_exch, 1767607200000000000);
  EXPECT_TRUE(rig.d.states[0].orders.empty());
}

TEST(CoinbaseFull, SignedSubscription) {
  const std::string ids[] = {"BTC-USD"};
  const std::string sub = coinbase_subscribe_text(ids, true);
  EXPECT_EQ(sub, R"({"type":"subscribe","product_ids":["BTC-USD"],"channels":["full","heartbeat"]})");
  // Signature: Python's hmac/base64 over "1700000000GET/users/self/verify" with key "secret".
  auto s = coinbase_signed_subscription(sub, {"k\"\\\x01", "c2VjcmV0", "pass"}, 1700000000);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, R"({"type":"subscribe","product_ids":["BTC-USD"],"channels":["full","heartbeat"],)"
                R"("signature":"lhmJXK08fk9SI1ZwFXKFRrPtzfbNOwC+D1xMJJ/1KZg=","key":"k\"\\ ","passphrase":"pass",)"
                R"("timestamp":"1700000000"})");
  auto bad = coinbase_signed_subscription(sub, {"k", "not base64!", "p"}, 1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(format_feed_error(bad.error()), "feed configuration error: the Coinbase API secret is not base64");
}

// A book of resting orders rebuilt from order-level events, summed into levels.
struct OrderBook {
  std::map<uint64_t, MarketEvent> orders;
  // Applies events in stream order. Gap and status events change nothing, so the old orders stay
  // until the ClearBook of the next snapshot. A modify must follow the add of its id, because it
  // copies only price and quantity and relies on the stored side.
  void apply(const MarketEvent& e) {
    switch (e.kind()) {
      case MarketEventKind::ClearBook:
        orders.clear();
        break;
      case MarketEventKind::OrderAdd:
        orders[e.id] = e;
        break;
      case MarketEventKind::OrderModify:
        orders[e.id].price = e.price;
        orders[e.id].qty = e.qty;
        break;
      case MarketEventKind::OrderDelete:
        orders.erase(e.id);
        break;
      case MarketEventKind::OrderFill:
        // A fill lowers the resting quantity and removes the order when nothing is left. With 2
        // units resting and a fill of 2, the result is 0, which is below 1. A fill for an unknown
        // id is passed over.
        if (auto it = orders.find(e.id); it != orders.end() && (it->second.qty -= e.qty) < 1) orders.erase(it);
        break;
      default:
        break;
    }
  }
  // Orders at the same price are summed, which gives the same price-to-quantity shape that
  // truth_side returns, so the two maps can be compared directly.
  std::map<int64_t, int64_t> levels(uint8_t side) const {
    std::map<int64_t, int64_t> out;
    for (const auto& [id, o] : orders)
      if (o.side() == side) out[o.price] += o.qty;
    return out;
  }
};

CoinbaseConfig full_config(const venue_test::MockVenue& mock) {
  CoinbaseConfig c = config_for(mock, {"BTC-USD"});
  c.mode = 1;
  // The secret must be the base64 text that the mock's script lists for coinbase, or the check
  // that the subscription was signed correctly would fail.
  c.credentials = CoinbaseCredentials{"key-1", "c2VjcmV0", "pass"};
  return c;
}

// Against the mock exchange's order-level channel: the signed subscription,
// a level-3 book that lags the stream, a hidden break in the sequence that
// fetches a second book, and a rebuilt book equal to the exchange's.
TEST(CoinbaseFeed, FullChannelRebuildsTheTrueOrderBook) {
  // The two wait_l3 steps tie the stream to the book requests: the later messages come only after
  // the feed has asked for the first or second book. The two hidden messages change the venue's
  // book without being sent, so only a fresh book can repair the copy.
  venue_test::MockVenue mock(R"({"symbols":{"BTC-USD":{"tick":"0.01","step":"0.00000001","mid":20000}},
    "secrets":{"coinbase":"c2VjcmV0"},"cb_l3_lag":5,
    "ws":[[{"wait_l3":1},{"cb_full":30,"symbol":"BTC-USD"},{"cb_full_hidden":2,"symbol":"BTC-USD"},
           {"cb_full":10,"symbol":"BTC-USD"},{"wait_l3":2},{"cb_full":50,"symbol":"BTC-USD"}]]})");
  ASSERT_NE(mock.port(), 0) << "the mock venue needs the Debian package python3";
  constexpr uint64_t kLastSequence = 1000 + 30 + 2 + 10 + 50;  // the last message is an open
  CoinbaseFeed feed(full_config(mock));
  StopFlag stop{0};
  OrderBook book;
  std::vector<MarketEvent> gaps;
  auto d = test::run_and_drain(feed, {1}, stop, [&](const MarketEvent& e) {
    book.apply(e);
    if (e.kind() == MarketEventKind::Gap && e.side() == 0) gaps.push_back(e);
    // An order loaded from a book also arrives as an OrderAdd, so the flag check makes sure that
    // the stop waits for the live message.
    if (e.kind() == MarketEventKind::OrderAdd && e.seq == kLastSequence && (e.flags() & 2) == 0) stop.store(1);
  });
  ASSERT_TRUE(d.result) << format_feed_error(d.result.error());
  EXPECT_EQ(d.events.back().id, 8u);
  ASSERT_EQ(gaps.size(), 1u);
  // The first 30 messages end at 1030 and the hidden two are 1031 and 1032, so message 1033
  // reveals the break.
  EXPECT_EQ(gaps[0].id, 1031u);
  EXPECT_EQ(gaps[0].aux, 1033);
  // Only the fetch caused by the gap counts as a resync. The log shows two book requests because
  // the first load is not counted.
  EXPECT_EQ(d.words[kWordBookResyncs], 1u);
  const std::string log = mock.log();
  EXPECT_EQ(count_lines(log, R"("path": "/products/BTC-USD/book?level=3")"), 2u);
  EXPECT_NE(log.find(R"(\"channels\":[\"full\",\"heartbeat\"],\"signature\":\")"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(\"key\":\"key-1\",\"passphrase\":\"pass\",\"timestamp\":\")"), std::string::npos);
  EXPECT_EQ(count_lines(log, R"({"ws": "signed", "ok": true})"), 1u);

  const std::string truth = mock.admin("/__truth?symbol=BTC-USD");
  ASSERT_FALSE(test::truth_side(truth, true, 1).empty());
  EXPECT_EQ(book.levels(0), test::truth_side(truth, true, 1));
  EXPECT_EQ(book.levels(1), test::truth_side(truth, false, 1));
  // Levels can agree even when orders are split differently, so the number of orders is compared
  // as well.
  EXPECT_NE(truth.find("\"orders\": " + std::to_string(book.orders.size()) + "}"), std::string::npos) << truth;
}

// The level-3 book is asked at the product's own path: its id percent-encoded,
// the base's trailing slash dropped; an answer that is no book leaves the
// product waiting for a later pass.
TEST(CoinbaseFeed, LevelThreeBookIsAskedAtTheProductsPath) {
  venue_test::MockVenue mock(R"({"symbols":{"BTC-USD":{}}})");
  ASSERT_NE(mock.port(), 0) << "the mock venue needs the Debian package python3";
  core::Instrument odd = btc();
  // Left as it is, this id would add path segments through its slash and start a query at the
  // question mark.
  odd.symbol = *core::symbol_from_text("A/..?1");
  CoinbaseDecoder d = coinbase_decoder_new({odd}, true);
  test::RouterRig rig({1});
  const StopFlag stopped{1};  // no wait after the refused fetch
  auto step = coinbase_resync_step(d, mock.http_base() + "/", rig.r, stopped, [] { return int64_t{7}; });
  ASSERT_TRUE(step);
  // The step still succeeds after an unusable answer. The failure shows only in resync_wanted,
  // which stays set so that a later call asks again.
  EXPECT_TRUE(*step);
  EXPECT_TRUE(d.states[0].resync_wanted);
  // The id is percent-encoded: it stays one path segment.
  EXPECT_EQ(count_lines(mock.log(), R"("path": "/products/A%2F..%3F1/book?level=3")"), 1u) << mock.log();
}

// A failed level-3 fetch is tried again after a second; 403 ends the run.
TEST(CoinbaseFeed, FullChannelBookFetchFailures) {
  // The three answers are given in turn. A server error and a body without a usable book are both
  // retried, and only the 403 is final, so the log must show exactly three requests.
  venue_test::MockVenue mock(R"({"symbols":{"BTC-USD":{}},"routes":{"/products/BTC-USD/book":[
    {"status":500,"body":"busy"},{"status":200,"body":"{\"bids\":[]}"},{"status":403,"body":"no"}]}})");
  ASSERT_NE(mock.port(), 0) << "the mock venue needs the Debian package python3";
  CoinbaseFeed feed(full_config(mock));
  auto d = test::run_and_drain(feed, {1});
  ASSERT_FALSE(d.result);
  EXPECT_EQ(format_feed_error(d.result.error()),
            "feed configuration error: Coinbase level-3 book needs credentials (HTTP 403); the full channel cannot "
            "resync");
  EXPECT_EQ(d.events.back().id, 10u);
  // The status carries 401 for missing credentials even though the venue answered 403.
  EXPECT_EQ(d.events.back().aux, 401);
  EXPECT_EQ(count_lines(mock.log(), R"("path": "/products/BTC-USD/book?level=3")"), 3u);

  CoinbaseConfig c = full_config(mock);
  // A secret that is not base64 cannot sign the subscription, so the run ends with a configuration
  // error. Its aux is 0, unlike the refusal by the venue above.
  c.credentials->secret = "%%";
  CoinbaseFeed unsigned_feed(c);
  auto u = test::run_and_drain(unsigned_feed, {1});
  ASSERT_FALSE(u.result);
  EXPECT_EQ(u.result.error().text, "the Coinbase API secret is not base64");
  EXPECT_EQ(u.events.back().id, 10u);
  EXPECT_EQ(u.events.back().aux, 0);
}

}  // namespace
}  // namespace qx::feed
