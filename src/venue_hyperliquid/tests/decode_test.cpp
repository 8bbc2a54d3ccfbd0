// Hyperliquid market list, symbols, and book and trade decoding.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "venue_hyperliquid/hyperliquid.hpp"
#include "venue_kraken/tests/mock_venue.hpp"
#include "venue_kraken/tests/test_support.hpp"

namespace qx::venue_hyperliquid {
namespace {

using venue_kraken::test::Sink;

// Checks symbol parsing, market list loading and the decoders by comparing the exact events and
// values they produce. Small builders write venue-style JSON, and a fixture decodes it into a sink
// from which the events are drained. Steps within a decoding test share one state, so each
// expectation depends on the messages before it and the steps cannot be reordered. Only the
// loading test talks to a mock server, whose request log shows how often the cache was bypassed.
core::JsonValue J(std::string_view s) {
  auto v = core::json_parse(s);
  if (!v) std::abort();
  return *v;
}

TEST(HyperliquidMarket, CoinFromSymbol) {
  // A null second value means the symbol must be rejected. The last two cases sit on either side
  // of the length limit, with 25 and 24 letters. One literal is split because B and C are hex
  // digits and would otherwise be read as part of the escape before them.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {" btc-perp ", "btc"},
      {"BTC", "BTC"},
      {"eth-Perp", "eth"},
      {"\xC2\xA0SOL-PERP\xE3\x80\x80", "SOL"},
      {"-PERP", nullptr},
      {"", nullptr},
      {"BTC/USD", nullptr},
      {"\xC3\x84"
       "BC",
       nullptr},
      {"ABCDEFGHIJKLMNOPQRSTUVWXY", nullptr},
      {"ABCDEFGHIJKLMNOPQRSTUVWX", "ABCDEFGHIJKLMNOPQRSTUVWX"}};
  for (auto [in, out] : cases) {
    auto c = hyperliquid_coin_from_symbol(in);
    ASSERT_EQ(c.has_value(), out != nullptr) << in;
    if (out) {
      EXPECT_EQ(*c, out);
    }
  }
}

TEST(HyperliquidMarket, ParseMeta) {
  auto m = hyperliquid_parse_meta(
      R"({"universe":[{"name":"BTC","szDecimals":5,"maxLeverage":50},{"name":"X","isDelisted":true},)"
      R"({"name":"A","szDecimals":9},{"name":"B","szDecimals":2.0},{"name":"C","szDecimals":2.5},)"
      R"({"name":"D","szDecimals":"2"},{"name":7},{},3]}  )");
  ASSERT_TRUE(m);
  // BTC, A, B, C and D remain. The delisted market, the numeric name, the empty object and the
  // bare number are skipped without failing the list.
  ASSERT_EQ(m->size(), 5u);
  EXPECT_EQ((*m)[0].sz_decimals, 5);
  EXPECT_EQ((*m)[0].max_leverage, 50u);
  // A: 9 is clamped to 6. The next three show that 2.0 counts as the integer 2, while 2.5 and the
  // string "2" leave 0.
  EXPECT_EQ((*m)[1].sz_decimals, 6);
  EXPECT_EQ((*m)[2].sz_decimals, 2);
  EXPECT_EQ((*m)[3].sz_decimals, 0);
  EXPECT_EQ((*m)[4].sz_decimals, 0);
  EXPECT_EQ(hyperliquid_instrument((*m)[0], 3).instrument.price_exp, 1);
  EXPECT_EQ(hyperliquid_instrument((*m)[1], 3).instrument.price_exp, 0);
  EXPECT_EQ(hyperliquid_parse_meta(R"({"universe":[]})")->size(), 0u);
  EXPECT_EQ(hyperliquid_parse_meta(R"({"universe":{}})").error(), "Hyperliquid's market list had no markets");
  // Text after the closing brace is an error, although the spaces in the first body were accepted.
  // The object takes bytes 0 to 14 and a space byte 15, so the x is at 16.
  EXPECT_EQ(hyperliquid_parse_meta(R"({"universe":[]} x)").error(),
            "Hyperliquid answered something unreadable (JSON error at byte 16: trailing characters)");
  // 27 letters and the five-byte suffix make 32 bytes, one more than fits, so the last P is lost.
  const HyperliquidInstrument longi = hyperliquid_instrument({std::string(27, 'Q'), 0, 2}, 1);
  EXPECT_EQ(longi.instrument.symbol.view(), std::string(27, 'Q') + "-PER");
}

TEST(HyperliquidMarket, LoadsThroughCacheFromMock) {
  venue_kraken::test::MockVenue mock(
      R"({"hl_meta":{"universe":[{"name":"BTC","szDecimals":5},{"name":"ETH","szDecimals":4},{"name":"OLD","isDelisted":true}]}})");
  ASSERT_TRUE(mock.ok()) << mock.stderr_text();
  HyperliquidAdapter a;
  // The two extra slashes must vanish from the request path; the copied adapter below keeps them,
  // so its address still equals the cached one.
  a.rest_address = mock.http() + "//";
  a.symbols = {{4, " btc-perp "}, {5, "ETH"}};
  auto p = hyperliquid_prepare(a);
  ASSERT_TRUE(p) << feed::format_feed_error(p.error());
  ASSERT_EQ(p->size(), 2u);
  EXPECT_EQ((*p)[0].instrument.symbol.view(), "BTC-PERP");
  EXPECT_EQ(a.instruments[0].coin, "BTC");
  EXPECT_EQ((*p)[0].instrument.id, 4u);
  EXPECT_EQ((*p)[1].instrument.qty_exp, 4);
  HyperliquidAdapter b = a;
  // Without this, prepare would return the copied instruments and never look at the new symbols.
  // Failed loads leave the list empty, so the following cases need no further clearing.
  b.instruments.clear();
  // The delisted market was dropped while parsing, so it is reported like a name the venue never
  // had.
  b.symbols = {{1, "OLD-PERP"}};
  EXPECT_EQ(feed::format_feed_error(hyperliquid_prepare(b).error()),
            "feed configuration error: Hyperliquid has no perpetual named OLD.");
  // There is no "-PERP" ending to remove, so the hyphen stays in the coin and makes it invalid.
  b.symbols = {{1, "BTC-1"}};
  EXPECT_EQ(feed::format_feed_error(hyperliquid_prepare(b).error()),
            "feed configuration error: Hyperliquid: BTC-1 is not a perpetual name like BTC-PERP");
  b.symbols.clear();
  EXPECT_EQ(feed::format_feed_error(hyperliquid_prepare(b).error()),
            "feed configuration error: Hyperliquid: no symbols configured");
  // One request: the later loads came from the cache; the slashes were dropped from the address.
  const auto reqs = mock.events("http");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(venue_kraken::test::jstr(reqs[0], "path"), "/info");
  EXPECT_EQ(venue_kraken::test::jstr(reqs[0], "body"), R"({"type":"meta"})");
}

// BTC in slot 4 has 1 price and 5 size decimals, ETH in slot 5 has 2 and 4. Two coins are needed
// to show that the feed is not live while one of them lacks a book.
struct Fix {
  HyperliquidFeedState st;
  Sink sink{{4, 5}};
  Fix() {
    st = hyperliquid_feed_state({hyperliquid_instrument({"BTC", 0, 5}, 4), hyperliquid_instrument({"ETH", 0, 4}, 5)});
  }
};

// Bids come first, then asks; an empty string makes an empty side. The time is in milliseconds, so
// 1000 is expected back as 1'000'000'000 ns.
std::string book(const char* coin, int64_t t, const std::string& bids, const std::string& asks) {
  return std::string(R"({"coin":")") + coin + R"(","time":)" + std::to_string(t) + R"(,"levels":[[)" + bids + "],[" +
         asks + "]]}";
}
std::string lv(const char* px, const char* sz) {
  return std::string(R"({"px":")") + px + R"(","sz":")" + sz + R"(","n":1})";
}

TEST(HyperliquidDecode, FirstBookThenDifferences) {
  Fix f;
  // Bids run from 100 down to 81 and asks from 101 up to 120, twenty levels each.
  std::string bids, asks;
  for (int i = 0; i < 20; ++i) {
    bids += (i ? "," : "") + lv(std::to_string(100 - i).c_str(), "1.5");
    asks += (i ? "," : "") + lv(std::to_string(101 + i).c_str(), "2");
  }
  ASSERT_TRUE(hyperliquid_decode_book(f.st, J(book("BTC", 1000, bids, asks)), 9, f.sink.router));
  auto ev = f.sink.drain();
  // 40 levels plus four framing events: clear, begin, end and status. The begin event carries the
  // level count in aux.
  ASSERT_EQ(ev.size(), 44u);
  EXPECT_EQ(ev[1].aux, 40);
  EXPECT_EQ(ev[2].price, 810);  // lowest bid first, price_exp 1
  // 1.5 at five size decimals.
  EXPECT_EQ(ev[2].qty, 150000);
  EXPECT_EQ(ev[2].ts_exch, 1'000'000'000);
  EXPECT_EQ(ev[43].id, 4u);
  EXPECT_EQ(f.sink.router.words[feed::kWordFeedState], 0u);  // ETH has no book yet
  // An equal time is not stale, so the book is compared again; since nothing differs, the call
  // succeeds without events.
  ASSERT_TRUE(hyperliquid_decode_book(f.st, J(book("BTC", 1000, bids, asks)), 9, f.sink.router));
  EXPECT_TRUE(f.sink.drain().empty());
  // One bid changes, one ask disappears, one appears.
  std::string bids2 = lv("100", "3") + bids.substr(bids.find("},") + 1);
  // Skipping past the first separator drops the ask at 101, and the new level is put at the end.
  std::string asks2 = asks.substr(asks.find("},") + 2) + "," + lv("130.05", "1");
  ASSERT_TRUE(hyperliquid_decode_book(f.st, J(book("BTC", 1001, bids2, asks2)), 9, f.sink.router));
  ev = f.sink.drain();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].qty, 300000);
  // 130.05 is 1300.5 units at one decimal and becomes 1301. This new level precedes the removal of
  // 1010 although its price is higher: sizes are set first, vanished levels are zeroed after.
  EXPECT_EQ(ev[1].price, 1301);  // rounded onto the grid
  EXPECT_EQ(ev[1].flags(), core::kFlagPriceRounded);
  EXPECT_EQ(ev[2].price, 1010);
  EXPECT_EQ(ev[2].qty, 0);
  // Stale books are ignored; a book without time is applied; one array only is not usable.
  EXPECT_TRUE(hyperliquid_decode_book(f.st, J(book("BTC", 5, "", "")), 9, f.sink.router));
  EXPECT_TRUE(f.sink.drain().empty());
  // False marks a book that could not be used, here for a missing side and below for a coin the
  // state does not hold; the stale book above still returned true.
  EXPECT_FALSE(hyperliquid_decode_book(f.st, J(R"({"coin":"BTC","levels":[[]]})"), 9, f.sink.router));
  EXPECT_FALSE(hyperliquid_decode_book(f.st, J(R"({"coin":"XRP","levels":[[],[]]})"), 9, f.sink.router));
  ASSERT_TRUE(
      hyperliquid_decode_book(f.st, J(R"({"coin":"ETH","levels":[[{"px":"1","sz":"0"}],[]]})"), 9, f.sink.router));
  ev = f.sink.drain();
  ASSERT_EQ(ev.size(), 4u);  // clear, begin, end, status: the size-0 level is absent
  EXPECT_EQ(ev[0].ts_exch, 0);
  // ETH was the last coin without a book, so the feed turns live, even though both of its sides
  // are empty.
  EXPECT_EQ(f.sink.router.words[feed::kWordFeedState], uint64_t(feed::FeedState::Live));
}

TEST(HyperliquidDecode, TradesOnceEach) {
  Fix f;
  auto t = [](uint64_t tid, const char* sz, const char* side, int64_t time) {
    return J(std::string(R"({"coin":"BTC","side":")") + side + R"(","px":"101.25","sz":")" + sz + R"(","time":)" +
             std::to_string(time) + R"(,"tid":)" + std::to_string(tid) + "}");
  };
  EXPECT_TRUE(hyperliquid_decode_trade(f.st, t(7, "0.5", "B", 3), 1, f.sink.router));
  // The same trade id a second time is refused.
  EXPECT_FALSE(hyperliquid_decode_trade(f.st, t(7, "0.5", "B", 3), 1, f.sink.router));
  // The size is a thousandth of the smallest unit at five decimals; it is raised to 1 further
  // down, so the trade is kept.
  EXPECT_TRUE(hyperliquid_decode_trade(f.st, t(8, "0.00000001", "A", 3), 1, f.sink.router));
  // Only the capital "B" gives side 1; the lower-case letter is expected as side 2, like "A".
  EXPECT_TRUE(hyperliquid_decode_trade(f.st, t(9, "1", "b", 3), 1, f.sink.router));
  // A size of exactly zero is no trade, unlike the tiny one above.
  EXPECT_FALSE(hyperliquid_decode_trade(f.st, t(10, "0", "B", 3), 1, f.sink.router));
  // Decoding a trade does not flush, so the sink would have nothing to drain without this call.
  feed::feed_out_flush(f.sink.router);
  auto ev = f.sink.drain();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].side(), 1);
  EXPECT_EQ(ev[0].price, 1013);  // 101.25 at price_exp 1 rounds half away from zero
  EXPECT_EQ(ev[0].flags(), core::kFlagPriceRounded);
  EXPECT_EQ(ev[1].qty, 1);
  EXPECT_EQ(ev[1].side(), 2);
  EXPECT_EQ(ev[2].side(), 2);
  // The 1024-id window forgets the oldest.
  for (uint64_t i = 100; i < 100 + 1024; ++i) hyperliquid_decode_trade(f.st, t(i, "1", "B", 3), 1, f.sink.router);
  // 1024 newer ids have pushed 7 out of the window, so the same id is accepted once more.
  EXPECT_TRUE(hyperliquid_decode_trade(f.st, t(7, "1", "B", 3), 1, f.sink.router));
  // An element without a time sorts first, and 2.0 is ordered as 2. The result holds pointers into
  // this array, which therefore has to outlive it.
  const auto arr = J(R"([{"time":3},{"time":1},{"x":0},{"time":2.0}])");
  const auto order = hyperliquid_trades_by_time(arr);
  EXPECT_EQ(order[0], &arr.arr[2]);
  EXPECT_EQ(order[1], &arr.arr[1]);
  EXPECT_EQ(order[2], &arr.arr[3]);
}

TEST(HyperliquidDecode, ErrorMessagesBeforeAndAfterBooks) {
  Fix f;
  // Error data that is not a string is only recorded, under a general text; it does not end the
  // run.
  EXPECT_FALSE(hyperliquid_handle_text(f.st, R"({"channel":"error","data":{"x":1}})", 1, f.sink.router));
  EXPECT_EQ(f.st.last_error, "the exchange refused a request");
  // Before any book has arrived, an error text counts as a refused subscription and is handed
  // back.
  EXPECT_EQ(hyperliquid_handle_text(f.st, R"({"channel":"error","data":"Invalid subscription"})", 1, f.sink.router),
            std::optional<std::string>("Invalid subscription"));
  // The trailing x spoils the whole message, so the complete book in front of it must not be
  // applied.
  EXPECT_FALSE(hyperliquid_handle_text(f.st, R"({"channel":"l2Book","data":{"coin":"BTC","levels":[[],[]]}} x)", 1,
                                       f.sink.router));
  EXPECT_FALSE(f.st.coins[0].first_book_seen);
  // White space around the message is harmless, and a book with two empty sides counts as the
  // first book.
  EXPECT_FALSE(hyperliquid_handle_text(f.st, R"( {"channel":"l2Book","data":{"coin":"BTC","levels":[[],[]]}} )", 1,
                                       f.sink.router));
  EXPECT_TRUE(f.st.coins[0].first_book_seen);
  // The text that ended the run earlier is tolerated once a book has been seen.
  EXPECT_FALSE(hyperliquid_handle_text(f.st, R"({"channel":"error","data":"Invalid subscription"})", 1, f.sink.router));
}

}  // namespace
}  // namespace qx::venue_hyperliquid

namespace qx::venue_hyperliquid {
namespace {

TEST(HyperliquidDecode, UnorderedSidesAndRepeatedPrices) {
  Fix f;
  // Prices arrive as 5, 7, 5, 6, neither sorted nor unique, and must come out ascending with each
  // price once.
  ASSERT_TRUE(hyperliquid_decode_book(
      f.st, J(book("BTC", 1, lv("5", "1") + "," + lv("7", "1") + "," + lv("5", "3") + "," + lv("6", "2"), "")), 9,
      f.sink.router));
  auto ev = f.sink.drain();
  // Three distinct levels and the four framing events.
  ASSERT_EQ(ev.size(), 7u);
  EXPECT_EQ(ev[1].aux, 3);
  EXPECT_EQ(ev[2].price, 50);
  EXPECT_EQ(ev[2].qty, 300000);  // the later size of the repeated price
  EXPECT_EQ(ev[3].price, 60);
  EXPECT_EQ(ev[4].price, 70);
  // Bids best first, as the venue sends them: one change, one removal.
  ASSERT_TRUE(
      hyperliquid_decode_book(f.st, J(book("BTC", 2, lv("7", "1") + "," + lv("5", "4"), "")), 9, f.sink.router));
  ev = f.sink.drain();
  // 7 keeps its size and produces nothing, 5 changes to size 4, and 6 is absent from the new book
  // and so is removed with quantity 0.
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].price, 50);
  EXPECT_EQ(ev[0].qty, 400000);
  EXPECT_EQ(ev[1].price, 60);
  EXPECT_EQ(ev[1].qty, 0);
}

}  // namespace
}  // namespace qx::venue_hyperliquid
