// Candle history for charts: the engine first, then the venue's public candles from
// the mock venue on loopback, merged into the chart's bars without the forming one.
#include <gtest/gtest.h>

#include <condition_variable>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "app/symbols/candle_history.hpp"
#include "core/json.hpp"
#include "platform/thread.hpp"
#include "venue_api/tests/mock_peer.hpp"

namespace qx::app {
namespace {

using engine::history::OverviewAnswer;
using engine::history::OverviewRequest;

// Runs the candle history against a fixed clock and a mock venue on loopback, and checks the bars,
// the number of requests and their text. Env's engine answers no data, so a fetch goes on to the
// venue, whose routes are scripted as lists of pages. Prices have two decimals and quantities
// three, so a price of 109 is expected as 10900 and a volume of 1.5 as 1500. The later tests call
// the readers, the merge into bars and the interval choice directly; the last one runs the worker
// thread.
constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kHour = 3600 * kSec;
// 2026-12-15 10:30 UTC.
constexpr int64_t kNow = 1'797'330'600 * kSec;
constexpr int64_t kDay0 = kNow - 10 * kHour - 30 * 60 * kSec;  // midnight of that day

core::Instrument instrument(core::VenueCode venue, std::string_view symbol) {
  core::Instrument i;
  i.venue = venue;
  i.symbol = *core::symbol_from_text(symbol);
  i.price_exp = 2;
  i.tick_units = 1;
  i.qty_exp = 3;
  return i;
}

OverviewRequest request(core::VenueCode venue, std::string_view symbol, uint32_t seconds, uint32_t count) {
  OverviewRequest r;
  r.interval_kind = engine::history::kIntervalSeconds;
  r.seconds = seconds;
  // Sets no upper time limit, so the newest bars are wanted and the clock in the environment
  // decides where they end.
  r.before = std::numeric_limits<int64_t>::max();
  r.count = count;
  r.instrument = instrument(venue, symbol);
  return r;
}

struct Env {
  CandleHistoryEnv env;
  int engine_calls = 0;
  // Each case counts its Hyperliquid pages against a budget of its own, so that the
  // cases of this binary do not wait for one another's budget.
  explicit Env(const venue_test::MockVenue* mock, bool open_gate = false) {
    static int cases = 0;
    env.hyperliquid_key = "hyperliquid@candles-test-" + std::to_string(++cases);
    // The lambda keeps a pointer to this Env, so the object must stay where it was made while its
    // `env` is in use; a copy would still count into the first one. Tests that need an engine
    // answer replace the function.
    env.engine_overview = [this](const OverviewRequest&) -> CandleReply {
      ++engine_calls;
      return std::unexpected(core::ApiError::no_data());
    };
    // Every venue address leads to the one mock, so a request to the wrong venue also shows up in
    // its log.
    if (mock) env.binance = env.binanceus = env.coinbase = env.hyperliquid = env.kraken = mock->http_base();
    env.now_ns = [] { return kNow; };
    // Left unset, the default gate applies, under which Coinbase, Kraken and Schwab are closed.
    if (open_gate) env.venue_open = [](std::string_view) { return true; };
  }
};

// Counts the requests by the line ends in the mock's log, one for each request.
size_t requests(const venue_test::MockVenue& mock) {
  size_t n = 0;
  for (char c : mock.log()) n += c == '\n';
  return n;
}

// Hyperliquid candles of one hour, open times in ms, prices as texts.
std::string hl_candles(int64_t first_ns, int n) {
  std::string s = "[";
  // Each value rises by one per candle, so a bar shows which candle it came from: k = 9 opens at
  // 109 with high 119, low 99, close 114 and 9 trades. The volume is the same for all.
  for (int k = 0; k < n; ++k) {
    if (k) s += ",";
    const int64_t t = (first_ns + k * kHour) / 1'000'000;
    s += R"({"t":)" + std::to_string(t) + R"(,"T":0,"s":"BTC","i":"1h","o":")" + std::to_string(100 + k) +
         R"(","h":")" + std::to_string(110 + k) + R"(","l":")" + std::to_string(90 + k) + R"(","c":")" +
         std::to_string(105 + k) + R"(","v":"1.5","n":)" + std::to_string(k) + "}";
  }
  return s + "]";
}

std::string json_quoted(std::string_view text) {
  std::string out;
  core::json_write_string(out, text);
  return out;
}

TEST(CandleHistory, EngineAnswerWinsAndGateAndKinds) {
  venue_test::MockVenue mock(R"({})");
  ASSERT_NE(mock.port(), 0);
  Env e(&mock);
  OverviewAnswer engine;
  engine.bars.resize(2);
  engine.trimmed = true;
  // The two bars and the trimmed mark must come back as they are, although five bars were asked
  // for: an engine answer is not topped up from the venue.
  e.env.engine_overview = [&](const OverviewRequest&) -> CandleReply { return engine; };
  auto got = fetch_candle_history(request(core::VenueCode::Hyperliquid, "BTC-PERP", 3600, 5), e.env);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bars.size(), 2u);
  EXPECT_TRUE(got->trimmed);

  // Requests the venue fetch does not serve: each answers no data and asks nobody.
  Env none(&mock);
  std::vector<OverviewRequest> refused = {
      request(core::VenueCode::Hyperliquid, "BTC-PERP", 90, 5),  // no interval divides 90 s
      request(core::VenueCode::Binance, "BTCUSDT", 90, 5),       // 1 s candles: the source refuses them
      request(core::VenueCode::Coinbase, "BTC-USD", 3600, 5),    // closed venue
      request(core::VenueCode::Kraken, "XBT/USD", 3600, 5),      // closed venue
      request(core::VenueCode::Schwab, "AAPL", 3600, 5),         // closed venue
      request(core::VenueCode::Synth, "X", 3600, 5),             // no public candles
      request(core::VenueCode::Hyperliquid, "BTC-PERP", 0, 5),   // no length
  };
  refused.push_back(request(core::VenueCode::Hyperliquid, "BTC-PERP", 3600, 5));
  // Apart from its level this request equals one the venue could serve, so the level alone makes
  // it refused; the next one differs only in its interval kind.
  refused.back().level = 1;
  refused.push_back(request(core::VenueCode::Hyperliquid, "BTC-PERP", 3600, 5));
  refused.back().interval_kind = engine::history::kIntervalSession;
  for (const auto& r : refused) {
    auto no = fetch_candle_history(r, none.env);
    ASSERT_FALSE(no) << r.instrument.symbol.view() << " " << r.seconds;
    EXPECT_EQ(no.error().kind, core::ApiErrorKind::NoData);
  }
  // The engine was asked once for each request, even for those that the venue fetch refuses.
  EXPECT_EQ(none.engine_calls, int(refused.size()));
  // The mock is shared with the first fetch above, so this also shows that an engine answer sends
  // nothing to the venue.
  EXPECT_EQ(requests(mock), 0u);
}

TEST(CandleHistory, HyperliquidHourBarsAtHalfPastTen) {
  // The answer runs up to the forming 10:00 bar, which is dropped.
  venue_test::MockVenue mock(R"({"routes":{"/info":[{"body":)" + json_quoted(hl_candles(kDay0, 11)) + "}]}}");
  ASSERT_NE(mock.port(), 0);
  Env e(&mock);
  auto got = fetch_candle_history(request(core::VenueCode::Hyperliquid, "BTC-PERP", 3600, 4), e.env);
  ASSERT_TRUE(got);
  // Eleven candles open from 00:00 to 10:00. At 10:30 the last is still forming, which leaves ten;
  // the newest four open from 06:00 to 09:00, and `trimmed` tells that older ones were cut off.
  ASSERT_EQ(got->bars.size(), 4u);
  EXPECT_TRUE(got->trimmed);
  EXPECT_EQ(got->bars.back().open_time, kDay0 + 9 * kHour);
  EXPECT_EQ(got->bars.back().end_time, kDay0 + 10 * kHour);
  EXPECT_EQ(got->bars.front().open_time, kDay0 + 6 * kHour);
  EXPECT_EQ(got->bars.back().open, 10900);
  EXPECT_EQ(got->bars.back().high, 11900);
  EXPECT_EQ(got->bars.back().low, 9900);
  EXPECT_EQ(got->bars.back().close, 11400);
  EXPECT_EQ(got->bars.back().volume, 1500);
  EXPECT_EQ(got->bars.back().trades, 9u);
  EXPECT_EQ(got->bars.back().flags, 0x60);
  // One page held enough; the body's members in order, weight 20 + 5000 / 60.
  ASSERT_EQ(requests(mock), 1u);
  // The request reaches back 5000 one-hour candles from now. The LL suffix makes the product 64
  // bits wide: 5000 x 3600 x 1000 is 18,000,000,000, more than a 32-bit int holds.
  const int64_t end_ms = kNow / 1'000'000, start_ms = end_ms - 5000LL * 3600 * 1000;
  const std::string body = R"({"type":"candleSnapshot","req":{"coin":"BTC","interval":"1h","startTime":)" +
                           std::to_string(start_ms) + R"(,"endTime":)" + std::to_string(end_ms) + "}}";
  // The log holds the body as a JSON string, so the expected text is quoted the same way before it
  // is looked for.
  EXPECT_NE(mock.log().find(json_quoted(body)), std::string::npos) << mock.log();
}

TEST(CandleHistory, PagesStopAtThreeAndAFailedPageLosesAll) {
  // Each page gives one candle, never enough: three requests, then the bars.
  const std::string pages = R"({"body":)" + json_quoted(hl_candles(kDay0 + 5 * kHour, 1)) + R"(},{"body":)" +
                            json_quoted(hl_candles(kDay0 + 5 * kHour, 1)) + R"(},{"body":)" +
                            json_quoted(hl_candles(kDay0 + 3 * kHour, 1)) + "}";
  {
    // The three pages are scripted twice, six answers in all, so it is the fetch's own limit and
    // not the end of the script that stops it at three requests.
    venue_test::MockVenue mock(R"({"routes":{"/info":[)" + pages + "," + pages + "]}}");
    ASSERT_NE(mock.port(), 0);
    Env e(&mock);
    auto got = fetch_candle_history(request(core::VenueCode::Hyperliquid, "BTC-PERP", 3600, 10), e.env);
    ASSERT_TRUE(got);
    EXPECT_EQ(requests(mock), 3u);
    // The pages hold 05:00, 05:00 and 03:00, which gives one bar for each of the two times; the
    // missing 04:00 is not filled in.
    ASSERT_EQ(got->bars.size(), 2u);  // the seam duplicate at 05:00 counts once
    EXPECT_FALSE(got->trimmed);
  }
  {
    venue_test::MockVenue mock(R"({"routes":{"/info":[{"body":)" + json_quoted(hl_candles(kDay0, 1)) +
                               R"(},{"status":503,"body":"busy"}]}})");
    ASSERT_NE(mock.port(), 0);
    Env e(&mock);
    // The candle from the first page is not handed out as a partial answer, and the count of two
    // requests shows that the 503 is not tried again.
    EXPECT_FALSE(fetch_candle_history(request(core::VenueCode::Hyperliquid, "BTC-PERP", 3600, 10), e.env));
    EXPECT_EQ(requests(mock), 2u);
  }
}

TEST(CandleHistory, KrakenAndCoinbaseWithTheGateOpen) {
  // The rows open at 05:00, 06:00 and 07:00. The last one has "x" as its open and is left out
  // without failing the answer, so the 06:00 bar closes at 119 with 3 trades. The number under
  // "last" stands beside the pair and must not be taken for its candles.
  const std::string ohlc =
      R"({"error":[],"result":{"last":1,"XBT/USD":[)"
      R"([1797310800,"100.0","110.0","90.0","105.0","0","2.5",7],)"
      R"([1797314400,"105.0","120.0","100.0","119.0","0","1.0",3],[1797318000,"x","1","1","1","0","1",1]]}})";
  venue_test::MockVenue mock(
      R"({"routes":{"/0/public/OHLC":[{"body":)" + json_quoted(ohlc) +
      R"(}],"/products/BTC-USD/candles":[{"json":[[1797314400,"1","3","2","2.5","7"],[1797310800,"1","4","2","2","1"]]},)"
      R"({"json":[]}]}})");
  ASSERT_NE(mock.port(), 0);
  Env e(&mock, true);
  auto kr = fetch_candle_history(request(core::VenueCode::Kraken, "XBT/USD&x=1", 7200, 5), e.env);
  ASSERT_TRUE(kr);
  // Hourly candles at 05:00 and 06:00 fall into the two-hour bars of 04:00 and 06:00.
  ASSERT_EQ(kr->bars.size(), 2u);
  EXPECT_EQ(kr->bars[0].open_time, kDay0 + 4 * kHour);
  EXPECT_EQ(kr->bars[0].volume, 2500);
  EXPECT_EQ(kr->bars[1].trades, 3u);
  EXPECT_EQ(kr->bars[1].close, 11900);
  // The slash, ampersand and equals sign of the symbol are escaped, so it stays a single parameter
  // value and cannot add an "x" parameter. The interval is in minutes, and `since` lies 720 hourly
  // candles, 2,592,000 seconds, before now.
  EXPECT_NE(mock.log().find("/0/public/OHLC?pair=XBT%2FUSD%26x%3D1&interval=60&since=" +
                            std::to_string(kNow / kSec - 720 * 3600)),
            std::string::npos)
      << mock.log();

  // Two-hour bars from hourly Coinbase candles.
  auto cb = fetch_candle_history(request(core::VenueCode::Coinbase, "BTC-USD", 7200, 5), e.env);
  ASSERT_TRUE(cb);
  ASSERT_EQ(cb->bars.size(), 2u);
  EXPECT_EQ(cb->bars[0].high, 400);
  EXPECT_EQ(cb->bars[1].open, 200);
  EXPECT_EQ(cb->bars[1].close, 250);
  EXPECT_EQ(mock.log().find("/info"), std::string::npos);
  size_t pages = 0;
  // Each search starts one character after the last find, otherwise it would find the same request
  // again.
  for (size_t at = mock.log().find("/candles?"); at != std::string::npos; at = mock.log().find("/candles?", at + 1))
    ++pages;
  EXPECT_EQ(pages, 2u);  // the second page was empty: no third
}

TEST(CandleHistory, Readers) {
  const core::Instrument i = instrument(core::VenueCode::Hyperliquid, "BTC-PERP");
  struct Case {
    const char* text;
    int rows;  // -1: failure
  };
  // A bad row is skipped, while a text that is not one whole JSON array fails. The second case
  // shows that 6e4 is a valid time and that a numeric volume or a negative count does not cost the
  // row. In the third, a fractional time, the price "1e3" and a plain number each lose their row,
  // which leaves an empty list and no failure.
  const Case hl[] = {
      {R"([{"t":60000,"o":"1","h":"2","l":"0.5","c":"1.5"}])", 1},
      {R"( [{"t":6e4,"o":"1","h":"2","l":"0.5","c":"1.5","v":7,"n":-1}] )", 1},
      {R"([{"t":60000.5,"o":"1","h":"2","l":"0.5","c":"1.5"},{"t":1,"o":"1e3","h":"2","l":"0.5","c":"1.5"},5])", 0},
      {R"({"t":1})", -1},
      {R"([] x)", -1},
      {"", -1},
  };
  for (const Case& c : hl) {
    auto got = parse_hyperliquid_candles(c.text, i);
    // The value -1 keeps a failed read apart from a good one without rows.
    EXPECT_EQ(got ? int(got->size()) : -1, c.rows) << c.text;
  }
  // The count 4294967296 is 2 to the power of 32, one more than a uint32_t holds, so the candle is
  // kept without a trade count. The missing volume reads as 0.
  auto one = parse_hyperliquid_candles(R"([{"t":60000,"o":"1","h":"2","l":"0.5","c":"1.5","n":4294967296}])", i);
  ASSERT_TRUE(one && one->size() == 1);
  EXPECT_EQ((*one)[0].open_time_ns, 60 * kSec);
  EXPECT_EQ((*one)[0].volume, 0);
  EXPECT_FALSE((*one)[0].trade_count);
  // An entry in "error" fails the answer even when a pair's array is there, and so does a result
  // without such an array. In the last case one row has seven values in place of eight and the
  // other a fractional time; both are skipped, so the read succeeds with no rows.
  const Case kr[] = {
      {R"({"error":[],"result":{"P":[[60,"1","2","0.5","1.5","0","1",2]]}})", 1},
      {R"({"error":["EQuery:Unknown asset pair"],"result":{"P":[]}})", -1},
      {R"({"result":{"last":5}})", -1},
      {R"({"result":{"last":5,"P":{}}})", -1},
      {R"({"result":[]})", -1},
      {R"([])", -1},
      {R"({"result":{"P":[[60,"1","2","0.5","1.5","0","1"],[9.5,"1","2","0.5","1.5","0","1",2]]}})", 0},
  };
  for (const Case& c : kr) {
    auto got = parse_kraken_ohlc(c.text, i);
    EXPECT_EQ(got ? int(got->size()) : -1, c.rows) << c.text;
  }
}

TEST(CandleHistory, CandlesToBarsAndIntervals) {
  auto candle = [](int64_t t, int64_t o, int64_t h, int64_t l, int64_t c, std::optional<uint32_t> n) {
    RestCandle r;
    r.open_time_ns = t;
    r.open = o;
    r.high = h;
    r.low = l;
    r.close = c;
    r.volume = 1;
    r.trade_count = n;
    return r;
  };
  // Out of order, a seam duplicate (the first kept), two candles per two-minute bar.
  const auto bars = candles_to_bars({candle(180 * kSec, 7, 9, 6, 8, 1), candle(60 * kSec, 1, 5, 1, 4, 2),
                                     candle(120 * kSec, 4, 6, 3, 5, std::nullopt), candle(60 * kSec, 0, 0, 0, 0, 9),
                                     candle(-60 * kSec, 2, 2, 2, 2, 1)},
                                    120);
  ASSERT_EQ(bars.size(), 3u);
  // Bar starts are rounded down, not toward zero: -60 s belongs to the two-minute bar that opens
  // at -120 s.
  EXPECT_EQ(bars[0].open_time, -120 * kSec);
  EXPECT_EQ(bars[1].open_time, 0);
  EXPECT_EQ(bars[1].open, 1);
  EXPECT_EQ(bars[1].close, 4);
  // The second candle at 60 s, with zero prices and 9 trades, adds nothing to the bar.
  EXPECT_EQ(bars[1].trades, 2u);
  // The candles at 120 s and 180 s share this bar. Though they were given in reverse, the open 4
  // comes from the earlier and the close 8 from the later; the high is the larger of 6 and 9, the
  // low the smaller of 3 and 6, and the volumes add up to 2.
  EXPECT_EQ(bars[2].open, 4);
  EXPECT_EQ(bars[2].high, 9);
  EXPECT_EQ(bars[2].low, 3);
  EXPECT_EQ(bars[2].close, 8);
  EXPECT_EQ(bars[2].volume, 2);
  // A candle without a trade count adds none, so only the one trade of the 180 s candle is
  // counted.
  EXPECT_EQ(bars[2].trades, 1u);
  EXPECT_EQ(bars[2].end_time, 240 * kSec);

  struct Case {
    core::VenueCode venue;
    uint32_t length, interval;
  };
  // The interval must divide the bar's length evenly, so that whole candles fill a bar: 600 s on
  // Hyperliquid is two candles of 300 s. An answer of 0 means that the venue has no fitting
  // candle, as for 90 s on Coinbase, or that the length is 0.
  const Case cases[] = {
      {core::VenueCode::Binance, 90, 1},        {core::VenueCode::BinanceUs, 7200, 7200},
      {core::VenueCode::Coinbase, 7200, 3600},  {core::VenueCode::Coinbase, 90, 0},
      {core::VenueCode::Kraken, 172800, 86400}, {core::VenueCode::Hyperliquid, 600, 300},
      {core::VenueCode::Hyperliquid, 90, 0},    {core::VenueCode::Schwab, 3600, 1800},
      {core::VenueCode::Synth, 60, 0},          {core::VenueCode::Binance, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(rest_interval_for(c.venue, c.length), c.interval) << c.length;
}

TEST(CandleHistory, WorkerThreadRepliesOnce) {
  // Three candles, then an empty older page that ends the paging.
  venue_test::MockVenue mock(R"({"routes":{"/info":[{"body":)" + json_quoted(hl_candles(kDay0, 3)) +
                             R"(},{"body":"[]"}]}})");
  ASSERT_NE(mock.port(), 0);
  Env e(&mock);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<CandleReply> replies;
  std::string thread_name;
  // The callback runs on the worker thread, so what it writes is guarded by `mu`. It notifies
  // while still holding the lock, so the test cannot wake, finish and destroy `cv` during that
  // call.
  start_candle_history(request(core::VenueCode::Hyperliquid, "BTC-PERP", 3600, 5), e.env, [&](CandleReply r) {
    std::lock_guard l(mu);
    replies.push_back(std::move(r));
    thread_name = platform::current_thread_name();
    cv.notify_all();
  });
  std::unique_lock l(mu);
  // The predicate also covers a reply that came before the wait began, whose notification would
  // otherwise be missed.
  ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(60), [&] { return !replies.empty(); }));
  ASSERT_EQ(replies.size(), 1u);
  ASSERT_TRUE(replies[0]);
  // The three candles are fewer than the five bars asked for, so a second page is requested; its
  // being empty ends the paging without an error.
  EXPECT_EQ(replies[0]->bars.size(), 3u);
  EXPECT_EQ(thread_name, "qx-rest-overview");
}

}  // namespace
}  // namespace qx::app
