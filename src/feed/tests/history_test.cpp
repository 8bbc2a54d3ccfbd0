/*
 * Checks the back-fill sources for Binance and Coinbase against a local mock venue, with no
 * exchange contacted. Each test scripts the answers, makes a source on the mock's address, and
 * compares the parsed rows, the exact error texts and the mock's request log. Answers listed for
 * one path are handed out in turn, so the order of calls must match the order of the script. The
 * log matters as much as the results, because it shows that a refused call sent nothing. The
 * Binance.US tests also set and read the used-weight and limit words that the live feed uses, and
 * these outlive a single test.
 */
#include "feed/history/history.hpp"

#include <gtest/gtest.h>

#include <string>

#include "venue_api/tests/mock_peer.hpp"

namespace qx::feed {
namespace {

// The two exponents explain the scaled numbers expected below: a price of 3.00 becomes 300 and a
// quantity of 4 becomes 400000000. The symbol must be one that converts, since the result is
// dereferenced without a check.
core::Instrument instrument(const char* symbol) {
  core::Instrument i;
  i.id = 4;
  i.symbol = *core::symbol_from_text(symbol);
  i.price_exp = 2;
  i.tick_units = 1;
  i.qty_exp = 8;
  i.lot_units = 1;
  return i;
}

// Counts log entries whose path starts with the given text. The needle has no closing quote, so
// requests with a query string count too.
size_t requests_to(const venue_test::MockVenue& mock, const std::string& path) {
  const std::string log = mock.log(), needle = "\"path\": \"" + path;
  size_t n = 0, pos = 0;
  while ((pos = log.find(needle, pos)) != std::string::npos) ++n, ++pos;
  return n;
}

// Builds one scripted answer with the used weight in its header. The value carries blanks and a
// plus sign, as in " +3348 ", so the reader has to accept both. The body sits inside a JSON
// string, so callers pass its quotes already escaped.
std::string weight_answer(int used, const char* body) {
  return std::string(R"({"status":200,"headers":{"x-mbx-used-weight-1m":" +)") + std::to_string(used) +
         R"( "},"body":")" + body + R"("})";
}

// The share of the minute's weight back-fill may use: 60 % of 6000 less a
// reserve of 250 for Binance public data; a request that would pass it is not sent.
TEST(BinanceHistory, WeightShare) {
  venue_test::MockVenue mock(R"({"routes":{"/api/v3/time":[)" + weight_answer(3348, R"({\"serverTime\":1})") + "," +
                             weight_answer(3349, R"({\"serverTime\":1})") + R"(],"/api/v3/klines":[{"json":[]}]}})");
  ASSERT_NE(mock.port(), 0) << "the mock venue needs the Debian package python3";
  auto src = binance_public_history_new(mock.http_base());
  EXPECT_EQ(src->venue_code(), 22);
  // Asking for the time also records the used weight from the answer's header, which is how each
  // step here sets the figure, first 3348 and then 3349.
  ASSERT_TRUE(src->clock_offset());
  std::vector<HistoryCandle> out;
  EXPECT_TRUE(src->candles(instrument("BTCUSDT"), 60, 0, 60'000'000'000, out)) << "3348 + 2 + 250 fits 3600";
  ASSERT_TRUE(src->clock_offset());
  // One unit more tips it over: 3349 + 2 + 250 is 3601, above 3600. The error text gives the
  // reported figure alone, without the request's cost or the reserve.
  auto refused = src->candles(instrument("BTCUSDT"), 60, 0, 60'000'000'000, out);
  ASSERT_FALSE(refused);
  EXPECT_EQ(format_feed_error(refused.error()),
            "feed configuration error: Binance.US: back-fill paused, weight budget would exceed its 60% share (used "
            "3349)");
  EXPECT_EQ(requests_to(mock, "/api/v3/klines"), 1u);
  // A later source of the same address shares the budget.
  EXPECT_FALSE(binance_public_history_new(mock.http_base())->candles(instrument("BTCUSDT"), 60, 0, 1, out));
  EXPECT_EQ(requests_to(mock, "/api/v3/klines"), 1u);
}

// Binance.US back-fill and its live feed share the host's one budget: the
// weight the feed saw reported counts, and so does the limit it learned.
TEST(BinanceHistory, BinanceUsSharesTheFeedBudget) {
  venue_test::MockVenue mock(R"({"routes":{"/api/v3/time":[)" + weight_answer(500, R"({\"serverTime\":1})") + R"(]}})");
  ASSERT_NE(mock.port(), 0) << "the mock venue needs the Debian package python3";
  // Set before the source is used, as the share is taken from this limit: 60 % of 1200 is 720. The
  // 500 used would fit alone, so the refusal below comes from what is added on top of it.
  binanceus_weight_limit.store(1200);
  auto src = binanceus_history_new(mock.http_base());
  ASSERT_TRUE(src->clock_offset());
  std::vector<HistoryCandle> out;
  auto refused = src->candles(instrument("BTCUSD"), 60, 0, 1, out);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "Binance.US: back-fill paused, weight budget would exceed its 60% share (used 500)");
  EXPECT_EQ(requests_to(mock, "/api/v3/klines"), 0u);
  // Only the low 32 bits of the shared word are compared, as they hold the weight.
  EXPECT_EQ(binanceus_used_weight.load() & 0xFFFFFFFFu, 500u) << "the live feed's helper sees the same figure";
}

// A used weight past what the shared word holds is not passed on to the live
// feed's helper cut down to its low 32 bits (4294967896 would read as 600).
TEST(BinanceHistory, BinanceUsUsedWeightPastThirtyTwoBitsIsNotPassedOnWrapped) {
  venue_test::MockVenue mock(R"({"routes":{"/api/v3/time":[)" +
                             std::string(R"({"status":200,"headers":{"x-mbx-used-weight-1m":"4294967896"},)") +
                             R"("body":"{\"serverTime\":1}"}]}})");
  ASSERT_NE(mock.port(), 0) << "the mock venue needs the Debian package python3";
  binanceus_weight_limit.store(1200);
  // Cleared because the word keeps what an earlier test left, and the check below needs a known
  // starting value.
  binanceus_used_weight.store(0);
  auto src = binanceus_history_new(mock.http_base());
  ASSERT_TRUE(src->clock_offset());
  EXPECT_EQ(binanceus_used_weight.load(), 0u) << "the helper's word is left as it was";
  std::vector<HistoryCandle> out;
  auto refused = src->candles(instrument("BTCUSD"), 60, 0, 1, out);
  ASSERT_FALSE(refused) << "back-fill's own budget still counts the whole figure";
  EXPECT_EQ(refused.error().text,
            "Binance.US: back-fill paused, weight budget would exceed its 60% share (used 4294967896)");
}

// Bad rows are treated by kind: a negative trade count only leaves the count empty, an unreadable
// price ends the page, and a row of eleven fields fails the call.
TEST(BinanceHistory, PagesAndRefusals) {
  const std::string row = R"(["1700000000000","1.00","3.00","0.50","2.00","10","x","y",5,"4","z","w"])";
  const std::string bad_price = R"(["1700000060000","1.00","oops","0.50","2.00","10","x","y",5,"4","z","w"])";
  const std::string neg_count = R"([1700000120000,1,3,0.5,2,10,0,0,-1,4,0,0])";
  const std::string eleven = R"([1,1,1,1,1,1,1,1,1,1,1])";
  venue_test::MockVenue mock(R"({"routes":{"/api/v3/klines":[{"json":[)" + neg_count + "," + row + "," + bad_price +
                             "," + row + R"(]},{"json":[)" + eleven + R"(]}],
      "/api/v3/historicalTrades":[{"json":[{"id":12,"price":"1.5","qty":"0.000000001","time":1700000000001,"isBuyerMaker":true},
                                           {"id":10,"price":"1.5","qty":"2","time":1,"isBuyerMaker":false},
                                           {"id":99,"price":"1.5","qty":"2","time":1,"isBuyerMaker":false},
                                           {"id":11,"price":"bad","qty":"2","time":1,"isBuyerMaker":false},
                                           7, {"id":13,"price":"1","qty":"1","time":1,"isBuyerMaker":false}]}],
      "/api/v3/aggTrades":[{"json":[]}],
      "/api/v3/trades":[{"json":[]},{"status":418,"json":{"code":-1}}]}})");
  ASSERT_NE(mock.port(), 0) << "the mock venue needs the Debian package python3";
  auto src = binance_public_history_new(mock.http_base());
  const core::Instrument i = instrument("BTCUSDT");
  std::vector<HistoryCandle> candles;
  ASSERT_TRUE(src->candles(i, 60, 0, 1, candles));
  ASSERT_EQ(candles.size(), 2u) << "a bad price ends the page, keeping the rows before it";
  EXPECT_FALSE(candles[0].trade_count);
  EXPECT_EQ(candles[0].high, 300);
  // Rows keep the order of the answer: this one opens two minutes before the row ahead of it.
  // Milliseconds become nanoseconds.
  EXPECT_EQ(candles[1].open_time_ns, 1700000000000000000);
  EXPECT_EQ(candles[1].trade_count, 5u);
  EXPECT_EQ(candles[1].taker_buy_volume, 400'000'000);
  EXPECT_EQ(src->candles(i, 60, 0, 1, candles).error().text, "Binance.US klines: malformed row");
  EXPECT_EQ(src->candles(i, 1, 0, 1, candles).error().text, "Binance.US: no interval for 1s");

  std::vector<core::MarketEvent> trades;
  // The range is half open, 10 up to but not including 20, hence limit=10 in the request. Id 11 is
  // skipped for its price, and the result is in id order although 12 came first.
  ASSERT_TRUE(src->trades_page(i, 10, 20, trades));
  ASSERT_EQ(trades.size(), 2u) << "rows after a non-object are not read; ids outside the range are dropped";
  EXPECT_EQ(trades[0].id, 10u);
  // Side 1 goes with isBuyerMaker false and side 2 with true.
  EXPECT_EQ(trades[0].side(), 1);
  EXPECT_EQ(trades[1].id, 12u);
  EXPECT_EQ(trades[1].side(), 2);
  // 0.000000001 is a tenth of the smallest unit at exponent 8; it is raised to 1 instead of
  // rounding to 0.
  EXPECT_EQ(trades[1].qty, 1);
  EXPECT_EQ(trades[1].ts_exch, 1700000000001000000);
  EXPECT_EQ(trades[1].venue(), 22);
  // An empty range succeeds.
  EXPECT_TRUE(src->trades_page(i, 5, 5, trades));
  EXPECT_NE(mock.log().find("historicalTrades?symbol=BTCUSDT&fromId=10&limit=10"), std::string::npos);

  // The aggregate trades page is empty, so no trade is known for that time; this is reported as
  // not ready.
  EXPECT_EQ(src->trade_id_at("BTCUSDT", 0).error().kind, FeedErrorKind::NotReady);
  EXPECT_EQ(src->latest_trade_id("BTCUSDT").error().text, "Binance.US trades: no id");
  // The 418 answer has to come last in the script, since it blocks later calls of this source. The
  // next call is refused locally, and the request count stays at 2.
  EXPECT_EQ(src->latest_trade_id("BTCUSDT").error().text, "Binance.US: HTTP 418 (back-fill paused)");
  const auto disabled = src->latest_trade_id("BTCUSDT");
  ASSERT_FALSE(disabled);
  EXPECT_TRUE(disabled.error().text.starts_with("Binance.US: back-fill disabled (HTTP 418) for 1"))
      << disabled.error().text;
  EXPECT_EQ(requests_to(mock, "/api/v3/trades"), 2u);
}

// The trade id at a time by binary search over the exchange's trade pages.
TEST(CoinbaseHistory, TradeIdAtAndPages) {
  venue_test::MockVenue mock(
      R"({"cb_history":{"BTC-USD":{"latest":1000,"t0":1700000000},"ONE-USD":{"latest":1,"t0":0}}})");
  ASSERT_NE(mock.port(), 0) << "the mock venue needs the Debian package python3";
  auto src = coinbase_history_new(mock.http_base());
  EXPECT_EQ(src->venue_code(), 3);
  // In the mock, trade n happens n seconds after t0. One nanosecond before trade 321 still gives
  // 321, so the search finds the first trade at or after the time.
  auto id = src->trade_id_at("BTC-USD", (1700000000LL + 321) * 1'000'000'000 - 1);
  ASSERT_TRUE(id) << format_feed_error(id.error());
  EXPECT_EQ(*id, 321u);
  EXPECT_EQ(*src->trade_id_at("ONE-USD", 0), 1u);
  EXPECT_EQ(src->latest_trade_id("NOPE").error().text, R"(Coinbase: HTTP 404: {"message": "NotFound"})");
  std::vector<core::MarketEvent> trades;
  ASSERT_TRUE(src->trades_page(instrument("BTC-USD"), 500, 510, trades));
  ASSERT_EQ(trades.size(), 10u);
  EXPECT_EQ(trades.front().id, 500u);
  EXPECT_EQ(trades.back().id, 509u);
  // Coinbase names the maker's side, so "buy" gives 2, just as isBuyerMaker true does for Binance.
  EXPECT_EQ(trades.front().side(), 2);  // "buy"
  EXPECT_EQ(trades.front().ts_exch, (1700000000LL + 500) * 1'000'000'000);
}

TEST(CoinbaseHistory, CandlesAndWaitText) {
  venue_test::MockVenue mock(
      R"({"routes":{"/products/BTC-USD/candles":[{"json":[[60,"1","3","2","2.5","7"],[0,1,1,1,1]]},
      {"json":[[60,"1","3","2","2.5","7"],[120,"x","3","2","2.5","7"]]}],
      "/time":[{"json":{"iso":"2026-01-05T00:00:00Z"}}]}})");
  ASSERT_NE(mock.port(), 0) << "the mock venue needs the Debian package python3";
  auto src = coinbase_history_new(mock.http_base());
  std::vector<HistoryCandle> out;
  // The second row of the first answer has five fields instead of six, which fails the call.
  EXPECT_EQ(src->candles(instrument("BTC-USD"), 60, 0, 1, out).error().text, "Coinbase candles: malformed row");
  EXPECT_NE(mock.log().find("start=1970-01-01T00%3A00%3A00.000000000Z&end=1970-01-01T00%3A00%3A00.000000001Z"),
            std::string::npos);
  // Emptied so that the size below counts only rows of the second answer, where the unreadable low
  // "x" ends the page after one row.
  out.clear();
  ASSERT_TRUE(src->candles(instrument("BTC-USD"), 60, 0, 1, out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].open_time_ns, 60'000'000'000);
  // Coinbase rows run time, low, high, open, close, volume, unlike Binance's open, high, low,
  // close; four different prices would expose a mix-up.
  EXPECT_EQ(out[0].low, 100);
  EXPECT_EQ(out[0].high, 300);
  EXPECT_EQ(out[0].open, 200);
  EXPECT_EQ(out[0].close, 250);
  auto offset = src->clock_offset();
  ASSERT_TRUE(offset);
  EXPECT_GT(*offset, 0);
  struct Case {
    int64_t ns;
    const char* text;
  };
  // Seconds are the largest unit, so two minutes stay "120s", and fractions lose their trailing
  // zeros.
  const Case cases[] = {
      {59'874'000'000, "59.874s"}, {120'000'000'000, "120s"}, {1'500'000, "1.5ms"}, {2'000, "2µs"}, {7, "7ns"}};
  for (const Case& c : cases) EXPECT_EQ(format_wait(c.ns), c.text);
}

}  // namespace
}  // namespace qx::feed
