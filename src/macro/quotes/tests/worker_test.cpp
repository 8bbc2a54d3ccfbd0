// The quote worker against the mock broker over TLS on loopback, on a fake clock whose
// sleep moves it on: start-up failures, the request budget, rate limits and back-off,
// futures roots, chains with their lake recording, daily closes, pause and stop.
#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <sstream>
#include <thread>

#include "feed_schwab/login.hpp"
#include "feed_schwab/tests/mock_broker.hpp"
#include "macro/core/dates.hpp"
#include "macro/lake/load.hpp"
#include "macro/quotes/tests/test_util.hpp"
#include "macro/quotes/worker.hpp"

namespace qx::macro {
namespace {

using feed_schwab::test::authority;
using feed_schwab::test::MockBroker;

// 2026-11-04, a Wednesday, 10:00 in New York: regular hours.
const int64_t kStart = (days_from_civil(2026, 11, 4) * 86400 + 15 * 3600) * 1000;

struct FakeClock {
  std::atomic<int64_t> now{kStart};
  std::atomic<uint64_t> longest_sleep{0};
  // With a watched stop flag, the first sleep from hold_from on waits until the flag is
  // set (the worker is asleep when the stop comes); from then on every sleep is counted.
  std::atomic<const std::atomic<bool>*> watched_stop{nullptr};
  std::atomic<int64_t> hold_from{std::numeric_limits<int64_t>::max()};
  std::atomic<bool> holding{false};
  std::atomic<uint64_t> slept_after_stop{0};
  std::mutex m;
  std::vector<int64_t> sends;

  QuoteWorkerClock clock() {
    QuoteWorkerClock c;
    c.now_ms = [this] { return now.load(); };
    c.sleep_ms = [this](uint64_t ms) {
      if (ms > longest_sleep.load()) longest_sleep.store(ms);
      if (const std::atomic<bool>* stop = watched_stop.load()) {
        if (now.load() >= hold_from.load() && !stop->load()) {
          holding.store(true);
          while (!stop->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (stop->load()) slept_after_stop.fetch_add(ms);
      }
      now.fetch_add(static_cast<int64_t>(ms));
    };
    c.on_send = [this](int64_t t) {
      std::lock_guard<std::mutex> g(m);
      sends.push_back(t);
    };
    return c;
  }
  std::vector<int64_t> sent() {
    std::lock_guard<std::mutex> g(m);
    return sends;
  }
};

void register_login(bool with_token) {
  auto store = std::make_shared<feed_schwab::MemoryLoginStore>();
  feed_schwab::SchwabLogin login;
  login.app_key = "app-key";
  login.app_secret = "app-secret";
  login.redirect_uri = "https://127.0.0.1";
  if (with_token) {
    feed_schwab::LoginToken t;
    t.access = "old-access";
    t.refresh = "refresh-1";
    t.access_expires_at = 0;
    t.issued_at = kStart / 1000 - 100;
    login.token = t;
  }
  ASSERT_TRUE(store->save(login));
  feed_schwab::schwab_login_store_set(store);
}

SymbolUniverse universe_of(const std::string& symbols, const std::string& sectors = "") {
  std::string text = "[group x]\nsymbols = " + symbols + "\n";
  if (!sectors.empty()) text += "[group sectors]\nsymbols = " + sectors + "\n";
  auto u = universe_parse(text);
  return u ? *u : SymbolUniverse{};
}

// "S1000 S1001 ...": n symbols of one group, in order.
std::string numbered_symbols(int n) {
  std::string syms;
  for (int i = 0; i < n; ++i) syms += "S" + std::to_string(1000 + i) + " ";
  return syms;
}

QuoteWorkerSettings settings_for(FakeClock& fc, const MockBroker& mock, SymbolUniverse u) {
  QuoteWorkerSettings s;
  s.universe = std::move(u);
  s.api_base = mock.base();
  s.data_folder = "/nonexistent-qx-data";
  s.clock = fc.clock();
  s.fetch_daily_history = false;
  s.idle_timeout_ms.reset();
  return s;
}

bool wait_for(const std::function<bool()>& cond) {
  return venue_test::wait_until(cond, std::chrono::seconds(60));
}

// GET paths of the mock's log, in the order they arrived.
std::vector<std::string> get_paths(const MockBroker& mock) {
  std::vector<std::string> out;
  std::istringstream in(mock.log());
  for (std::string line; std::getline(in, line);) {
    if (line.find(R"("method": "GET")") == std::string::npos) continue;
    const size_t p = line.find(R"("path": ")") + 9;
    out.push_back(line.substr(p, line.find('"', p) - p));
  }
  return out;
}

std::string repeat(const std::string& answer, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? "," : "") + answer;
  return s;
}

// A broker that answers n quote requests with an empty reply.
std::string empty_quote_replies(int n) {
  return R"({"routes":{"/marketdata/v1/quotes":[)" + repeat(R"({"status":200,"json":{}})", n) + "]}}";
}

TEST(QuoteWorker, StartupFailuresFinishWithTheirText) {
  FakeClock fc;
  MockBroker mock("{}", authority());
  ASSERT_TRUE(mock.ok());
  feed_schwab::schwab_login_store_set(nullptr);
  QuoteWorker w = quote_worker_spawn(settings_for(fc, mock, universe_of("SPY")));
  ASSERT_TRUE(wait_for([&] { return w.shared->finished.load(); }));
  QuoteBoard b = quote_board_snapshot(*w.shared);
  EXPECT_EQ(b.status, "auth: no app key: this program has none configured");
  EXPECT_FALSE(b.signed_in);
  EXPECT_FALSE(w.shared->paused.load());

  register_login(false);
  QuoteWorker w2 = quote_worker_spawn(settings_for(fc, mock, universe_of("SPY")));
  ASSERT_TRUE(wait_for([&] { return w2.shared->finished.load(); }));
  EXPECT_EQ(quote_board_snapshot(*w2.shared).status, "auth: Schwab is set up but not signed in: sign in to Schwab");
  EXPECT_EQ(mock.log(), "");  // nothing was sent
}

// A refused thread leaves a finished worker that says why, instead of one that shows
// "starting" for good.
TEST(QuoteWorker, RefusedThreadIsReported) {
  FakeClock fc;
  QuoteWorkerSettings s;
  s.universe = universe_of("SPY QQQ");
  s.quote_interval_ms = 7000;
  s.clock = fc.clock();
  s.start_thread = [](std::function<void()>) -> std::expected<std::thread, std::string> {
    return std::unexpected(std::string("Resource temporarily unavailable"));
  };
  QuoteWorker w = quote_worker_spawn(std::move(s));
  EXPECT_FALSE(w.join);
  EXPECT_TRUE(w.shared->finished.load());
  const QuoteBoard b = quote_board_snapshot(*w.shared);
  EXPECT_EQ(b.status, "quote worker thread not started: Resource temporarily unavailable");
  EXPECT_EQ(b.quote_interval_ms, 7000u);
  ASSERT_TRUE(b.universe);
  EXPECT_EQ(b.universe->groups[0].symbols.size(), 2u);
  quote_worker_stop_join(w);  // returns at once
}

TEST(QuoteWorker, TheBucketBoundsEveryMinute) {
  FakeClock fc;
  const std::string syms = numbered_symbols(150);
  const std::string candles = R"({"status":200,"json":{"symbol":"X","empty":false,"candles":[)" +
                              repeat(R"({"datetime":1,"open":1,"high":1,"low":1,"close":7,"volume":1})", 40) + "]}}";
  MockBroker mock(R"({"routes":{"/marketdata/v1/pricehistory":[)" + repeat(candles, 160) + "]}}", authority());
  ASSERT_TRUE(mock.ok());
  register_login(true);
  QuoteWorkerSettings s = settings_for(fc, mock, universe_of(syms));
  s.fetch_daily_history = true;
  QuoteWorker w = quote_worker_spawn(std::move(s));
  ASSERT_TRUE(wait_for([&] { return fc.now.load() >= kStart + 130'000 || w.shared->finished.load(); }));
  quote_worker_stop_join(w);
  EXPECT_TRUE(w.shared->finished.load());
  const std::vector<int64_t> sends = fc.sent();
  ASSERT_GT(sends.size(), 150u);
  // The bucket starts full and refills its size each minute: at most its size plus a
  // minute's refill in any minute, more than its size in the first one.
  size_t first_minute = 0;
  for (size_t i = 0; i < sends.size(); ++i) {
    size_t n = 0;
    for (size_t j = i; j < sends.size() && sends[j] < sends[i] + 60'000; ++j) ++n;
    ASSERT_LE(n, 200u) << "from " << sends[i] - kStart << " ms";
    if (sends[i] < kStart + 60'000) ++first_minute;
  }
  EXPECT_GT(first_minute, 100u);
  EXPECT_LE(fc.longest_sleep.load(), 1000u);
  // The sends pair with the broker's log in order: the first chain waits 20 s.
  const auto paths = get_paths(mock);
  ASSERT_EQ(paths.size(), sends.size());
  size_t first_chain = 0;
  while (first_chain < paths.size() && paths[first_chain].rfind("/marketdata/v1/chains", 0) != 0) ++first_chain;
  ASSERT_LT(first_chain, paths.size());
  EXPECT_GE(sends[first_chain], kStart + 20'000);
  EXPECT_EQ(paths[0].rfind("/marketdata/v1/quotes?symbols=S1000,S1001,", 0), 0u);
  EXPECT_NE(paths[0].find("&fields=quote&indicative=false"), std::string::npos);
  const QuoteBoard b = quote_board_snapshot(*w.shared);
  EXPECT_EQ(b.history_total, 150u);
  EXPECT_GT(b.history_done, 60u);
  EXPECT_TRUE(b.signed_in);
}

// 250 symbols make three quote requests a poll. With a bucket of two the third batch
// finds the gate closed: the poll ends there and is rescheduled, and the next poll
// begins again with the first batch, so the third never goes out.
TEST(QuoteWorker, ClosedGateEndsThePollAndLaterBatchesWait) {
  FakeClock fc;
  MockBroker mock(empty_quote_replies(20), authority());
  ASSERT_TRUE(mock.ok());
  register_login(true);
  QuoteWorkerSettings s = settings_for(fc, mock, universe_of(numbered_symbols(250)));
  s.requests_per_minute = 2;
  QuoteWorker w = quote_worker_spawn(std::move(s));
  ASSERT_TRUE(wait_for([&] { return fc.now.load() >= kStart + 200'000 || w.shared->finished.load(); }));
  quote_worker_stop_join(w);
  const std::vector<int64_t> sends = fc.sent();
  const auto paths = get_paths(mock);
  ASSERT_EQ(paths.size(), sends.size());
  ASSERT_GE(paths.size(), 6u);
  // The full bucket takes the first poll's two batches at once; then it refills one request
  // every 30 s, and a poll whose gate closes ends there.
  EXPECT_EQ(paths[0].rfind("/marketdata/v1/quotes?symbols=S1000,", 0), 0u) << paths[0];
  EXPECT_EQ(paths[1].rfind("/marketdata/v1/quotes?symbols=S1100,", 0), 0u) << paths[1];
  EXPECT_EQ(sends[1], sends[0]);
  for (size_t i = 2; i < paths.size(); ++i) EXPECT_GE(sends[i] - sends[0], int64_t(i - 1) * 30'000) << i;
  EXPECT_EQ(quote_board_snapshot(*w.shared).quote_interval_ms, 5'000u);
}

// The board's request count is read where it is published, so it takes in the requests
// of the pass that publishes it: right after the first poll's two batches it reads 2,
// not the 0 counted when the pass began.
TEST(QuoteWorker, PublishedRequestCountIncludesThePassItsRequestsWereSentIn) {
  FakeClock fc;
  MockBroker mock(empty_quote_replies(4), authority());
  ASSERT_TRUE(mock.ok());
  register_login(true);
  QuoteWorkerSettings s = settings_for(fc, mock, universe_of(numbered_symbols(150)));
  s.quote_interval_ms = 600'000;
  // After the poll the worker idles; it is held there, before the core chains at +20 s.
  std::atomic<bool> release{false};
  fc.hold_from = kStart + 10'000;
  fc.watched_stop.store(&release);
  QuoteWorker w = quote_worker_spawn(std::move(s));
  ASSERT_TRUE(wait_for([&] { return fc.holding.load(); }));
  const QuoteBoard b = quote_board_snapshot(*w.shared);
  const size_t sent = fc.sent().size();
  release.store(true);
  quote_worker_stop_join(w);
  ASSERT_TRUE(b.quotes);
  EXPECT_EQ(b.quotes->successful_polls, 2u);
  EXPECT_EQ(sent, 2u);
  EXPECT_EQ(b.requests_last_minute, 2u);
}

TEST(QuoteWorker, RateLimitWaits) {
  struct Case {
    const char* header;
    int64_t at_least;
    const char* status;
  } cases[] = {{R"("headers":{"RETRY-AFTER":"0"},)", 1600, "rate limited, retry after 0 s"},
               {"", 5600, "rate limited"}};
  for (const Case& c : cases) {
    FakeClock fc;
    MockBroker mock(
        std::string(R"({"routes":{"/marketdata/v1/quotes":[{"status":429,)") + c.header + R"("json":{}}]}})",
        authority());
    ASSERT_TRUE(mock.ok());
    register_login(true);
    QuoteWorker w = quote_worker_spawn(settings_for(fc, mock, universe_of("SPY")));
    ASSERT_TRUE(wait_for([&] { return fc.sent().size() >= 2; }));
    const QuoteBoard b = quote_board_snapshot(*w.shared);
    quote_worker_stop_join(w);
    const auto sends = fc.sent();
    EXPECT_GE(sends[1] - sends[0], c.at_least) << c.status;
    EXPECT_LT(sends[1] - sends[0], c.at_least + 300) << c.status;
    ASSERT_TRUE(b.quotes);
  }
}

TEST(QuoteWorker, FailuresAndTheirTexts) {
  struct Case {
    std::string answers;
    std::string status;
    int64_t wait;  // from the failure to the next request
    size_t refreshes;
  } cases[] = {
      {repeat(R"({"status":401,"json":{}})", 40), "auth: market data rejected the token (401) after a refresh", 60'000,
       3},
      {repeat(R"({"status":503,"json":{"detail":"maintenance"}})", 20),
       "Schwab had a server problem (HTTP 503); this usually passes, it will retry. Schwab said: maintenance.", 1000,
       1},
  };
  for (const Case& c : cases) {
    FakeClock fc;
    MockBroker mock(R"({"routes":{"/marketdata/v1/quotes":[)" + c.answers + "]}}", authority());
    ASSERT_TRUE(mock.ok());
    register_login(true);
    QuoteWorker w = quote_worker_spawn(settings_for(fc, mock, universe_of("SPY")));
    ASSERT_TRUE(wait_for([&] {
      const QuoteBoard b = quote_board_snapshot(*w.shared);
      return b.quotes && b.quotes->failed_polls >= 2;
    }));
    quote_worker_stop_join(w);
    const QuoteBoard b = quote_board_snapshot(*w.shared);
    EXPECT_EQ(b.status, c.status);
    EXPECT_EQ(b.quotes->last_quote_error, c.status);
    const auto sends = fc.sent();
    ASSERT_GE(sends.size(), 2u);
    EXPECT_GE(sends[1] - sends[0], c.wait);
    EXPECT_LT(sends[1] - sends[0], c.wait + 1000);
    // A refresh at the start and one after each first 401 of a call.
    EXPECT_GE(mock.count(R"("method": "POST")"), c.refreshes) << c.status;
  }
  // 401 then 200: one refresh, and the poll succeeds.
  FakeClock fc;
  MockBroker mock(R"({"routes":{"/marketdata/v1/quotes":[{"status":401,"json":{}},
      {"status":200,"json":{"SPY":{"assetMainType":"ETF","quote":{"lastPrice":501.5,"tradeTime":1}}}}]}})",
                  authority());
  ASSERT_TRUE(mock.ok());
  register_login(true);
  QuoteWorker w = quote_worker_spawn(settings_for(fc, mock, universe_of("SPY")));
  ASSERT_TRUE(wait_for([&] {
    const QuoteBoard b = quote_board_snapshot(*w.shared);
    return b.quotes && b.quotes->successful_polls >= 1;
  }));
  quote_worker_stop_join(w);
  const QuoteBoard b = quote_board_snapshot(*w.shared);
  EXPECT_TRUE(b.signed_in);
  EXPECT_FALSE(b.status);
  EXPECT_EQ(b.quotes->entries.at("SPY").row.last, 501.5);
}

// A quote held from before the broker refused the token, or before the idle pause,
// says nothing about the connection: the board is no longer connected, though it keeps
// the quote; a quote after the flag went false would count.
TEST(QuoteWorker, HeldQuotesDoNotKeepASignedOutBoardConnected) {
  const std::string quote = R"({"status":200,"json":{"SPY":{"assetMainType":"ETF","quote":{"lastPrice":501.5}}}})";
  for (const bool refused : {true, false}) {
    SCOPED_TRACE(refused ? "refused" : "paused");
    FakeClock fc;
    MockBroker mock(R"({"routes":{"/marketdata/v1/quotes":[)" + quote +
                        (refused ? "," + repeat(R"({"status":401,"json":{}})", 40) : "") + "]}}",
                    authority());
    ASSERT_TRUE(mock.ok());
    register_login(true);
    QuoteWorkerSettings s = settings_for(fc, mock, universe_of("SPY"));
    if (!refused) s.idle_timeout_ms = 45'000;
    QuoteWorker w = quote_worker_spawn(std::move(s));
    // The paused worker is watched without a snapshot, which would count as demand.
    ASSERT_TRUE(wait_for([&] {
      if (!refused) return w.shared->finished.load();
      const QuoteBoard b = quote_board_snapshot(*w.shared);
      return b.quotes && b.quotes->successful_polls >= 1 && b.quotes->failed_polls >= 1;
    }));
    quote_worker_stop_join(w);
    QuoteBoard b;
    {
      std::lock_guard<std::mutex> g(w.shared->board_lock.mutex);
      b = w.shared->board;
    }
    ASSERT_TRUE(b.quotes);
    ASSERT_EQ(b.quotes->entries.count("SPY"), 1u);
    EXPECT_FALSE(b.signed_in);
    EXPECT_GE(b.signed_out_ms, b.quotes->entries.at("SPY").updated_ms);
    EXPECT_FALSE(quote_board_connected(b));
    auto fresh = std::make_shared<QuoteBook>(*b.quotes);
    fresh->entries.at("SPY").updated_ms = b.signed_out_ms + 1;
    b.quotes = fresh;
    EXPECT_TRUE(quote_board_connected(b));
  }
}

TEST(QuoteWorker, FuturesRootsChainsAndLakeFailures) {
  FakeClock fc;
  const std::string chain = R"({"status":200,"json":{"symbol":"SPY","underlyingPrice":500,"callExpDateMap":
      {"2026-12-18:44":{"500.0":[{"bid":10,"ask":11,"volatility":20,"delta":0.5}]}}}})";
  MockBroker mock(R"({"routes":{"/marketdata/v1/quotes":[{"status":200,"json":{
        "/ESZ26":{"assetMainType":"FUTURE","quote":{"lastPrice":6000}},"errors":{"invalidSymbols":["ZZZ"]}}}],
      "/marketdata/v1/chains":[)" +
                      repeat(chain, 20) + "]}}",
                  authority());
  ASSERT_TRUE(mock.ok());
  register_login(true);
  QuoteWorkerSettings s = settings_for(fc, mock, universe_of("/ES ZZZ", "XLE"));
  s.lake_root = "/tmp/unused-lake";
  s.record_chain = [](const OptionChain&, const ChainAnalysis&) -> std::expected<ChainLakeOutcome, std::string> {
    return std::unexpected(std::string("empty batch"));
  };
  QuoteWorker w = quote_worker_spawn(std::move(s));
  for (int i = 0; i < 5; ++i) quote_worker_push_request(*w.shared, "AAPL");
  ASSERT_TRUE(wait_for([&] {
    const QuoteBoard b = quote_board_snapshot(*w.shared);
    return b.chains && b.chains->snapshots.size() >= 5;  // AAPL and the four core chains
  }));
  quote_worker_stop_join(w);
  const QuoteBoard b = quote_board_snapshot(*w.shared);
  ASSERT_TRUE(b.quotes->entries.count("/ES"));
  EXPECT_EQ(b.quotes->entries.at("/ES").contract_symbol, "/ESZ26");
  EXPECT_EQ(b.quotes->invalid_symbols, std::vector<std::string>{"ZZZ"});
  // Queued five times, fetched once; a queued symbol is not recorded to the lake.
  const auto paths = get_paths(mock);
  EXPECT_EQ(std::count_if(paths.begin(), paths.end(),
                          [](const std::string& p) { return p.find("chains?symbol=AAPL&") != std::string::npos; }),
            1);
  EXPECT_FALSE(b.chains->errors.count("AAPL"));
  EXPECT_EQ(b.chains->errors.at("SPY"), "lake write failed: empty batch");
  EXPECT_TRUE(b.chains->snapshots.count("SPY"));  // published all the same
  EXPECT_TRUE(b.chains->snapshots.count("XLE"));
  EXPECT_EQ(b.chains->snapshots.at("SPY")->analysis.spot, 500);
}

// With a lake root and no writer handed in, the core chains land in the lake's option
// source, their replies in its raw archive.
TEST(QuoteWorker, RecordsCoreChainsIntoTheLake) {
  FakeClock fc;
  const std::string chain = R"({"status":200,"json":{"symbol":"SPY","underlyingPrice":500,"callExpDateMap":
      {"2026-12-18:44":{"500.0":[{"bid":10,"ask":11,"volatility":20,"delta":0.5}]}}}})";
  MockBroker mock(R"({"routes":{"/marketdata/v1/quotes":[{"status":200,"json":{
        "SPY":{"assetMainType":"EQUITY","quote":{"lastPrice":500}}}}],
      "/marketdata/v1/chains":[)" +
                      repeat(chain, 20) + "]}}",
                  authority());
  ASSERT_TRUE(mock.ok());
  register_login(true);
  test::TempDir lake;
  QuoteWorkerSettings s = settings_for(fc, mock, universe_of("SPY"));
  s.lake_root = lake.path().string();
  QuoteWorker w = quote_worker_spawn(std::move(s));
  ASSERT_TRUE(wait_for([&] {
    const QuoteBoard b = quote_board_snapshot(*w.shared);
    return b.chains && b.chains->snapshots.count("SPY") && b.chains->snapshots.at("SPY")->lake_outcome;
  }));
  quote_worker_stop_join(w);
  const QuoteBoard b = quote_board_snapshot(*w.shared);
  EXPECT_FALSE(b.chains->errors.count("SPY"));
  const ChainLakeOutcome& o = *b.chains->snapshots.at("SPY")->lake_outcome;
  EXPECT_GT(o.rows_written, 0);
  EXPECT_TRUE(o.raw_archived);
  auto rows = lake_load_source_named(MacroLake{lake.path().string(), 0}, "schwab_opt");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_FALSE(rows->rows.empty());
  bool spot = false;
  for (const MacroObservation& r : rows->rows) spot |= *r.series_key == "SPY|lin|I|SPOT|schwab|chain" && r.value == 500;
  EXPECT_TRUE(spot);
  EXPECT_EQ(rows->rows.front().origin->url, mock.base() + "/marketdata/v1/chains?symbol=SPY");
  EXPECT_TRUE(std::filesystem::exists(lake.path() / "raw" / "schwab_opt"));
}

TEST(QuoteWorker, DailyClosesKeepTheLastThirty) {
  FakeClock fc;
  std::string candles;
  for (int i = 60; i >= 1; --i)
    candles += std::string(i == 60 ? "" : ",") + R"({"datetime":)" + std::to_string(i) +
               R"(,"open":1,"high":1,"low":1,"close":)" + std::to_string(i) + "}";
  MockBroker mock(R"({"routes":{"/marketdata/v1/quotes":[{"status":200,"json":{"SPY":{"quote":{"lastPrice":1}}}}],
      "/marketdata/v1/pricehistory":[{"status":200,"json":{"candles":[)" +
                      candles + "]}}]}}",
                  authority());
  ASSERT_TRUE(mock.ok());
  register_login(true);
  QuoteWorkerSettings s = settings_for(fc, mock, universe_of("SPY"));
  s.fetch_daily_history = true;
  QuoteWorker w = quote_worker_spawn(std::move(s));
  ASSERT_TRUE(wait_for([&] { return quote_board_snapshot(*w.shared).history_done == 1; }));
  quote_worker_stop_join(w);
  const QuoteBoard b = quote_board_snapshot(*w.shared);
  const auto& closes = b.quotes->entries.at("SPY").daily_closes;
  ASSERT_EQ(closes.size(), 30u);
  EXPECT_EQ(closes.front(), 31);
  EXPECT_EQ(closes.back(), 60);
  const auto paths = get_paths(mock);
  ASSERT_GE(paths.size(), 2u);
  EXPECT_EQ(paths[1],
            "/marketdata/v1/pricehistory?symbol=SPY&periodType=year&frequencyType=daily&frequency=1"
            "&startDate=" +
                std::to_string(kStart + 100 - 5'184'000'000) + "&endDate=" + std::to_string(kStart + 100) +
                "&needExtendedHoursData=false&needPreviousClose=false");
}

// A stop asked while the worker idles between polls ends it within one sleep slice,
// at most a second, however long the quote interval.
TEST(QuoteWorker, StopEndsTheWorkerWithinASecond) {
  FakeClock fc;
  const std::string chain = R"({"status":200,"json":{"symbol":"SPY","underlyingPrice":500,"callExpDateMap":
      {"2026-12-18:44":{"500.0":[{"bid":10,"ask":11,"volatility":20,"delta":0.5}]}}}})";
  MockBroker mock(R"({"routes":{"/marketdata/v1/quotes":[{"status":200,"json":{"SPY":{"quote":{"lastPrice":1}}}}],
      "/marketdata/v1/chains":[)" +
                      repeat(chain, 3) + "]}}",
                  authority());
  ASSERT_TRUE(mock.ok());
  register_login(true);
  QuoteWorkerSettings s = settings_for(fc, mock, universe_of("SPY"));
  s.quote_interval_ms = 600'000;
  // The quotes and the three core chains (at +20 s) are fetched by then; the worker
  // idles until the next poll ten minutes on.
  fc.hold_from = kStart + 60'000;
  QuoteWorker w = quote_worker_spawn(std::move(s));
  fc.watched_stop.store(w.stop.get());
  ASSERT_TRUE(wait_for([&] { return fc.holding.load(); }));
  const QuoteBoard b = quote_board_snapshot(*w.shared);
  ASSERT_TRUE(b.chains);
  EXPECT_EQ(b.chains->snapshots.size(), 3u);
  quote_worker_stop_join(w);
  EXPECT_TRUE(w.shared->finished.load());
  EXPECT_LE(fc.slept_after_stop.load(), 1000u);
}

TEST(QuoteWorker, PausesWithoutDemandAndSlowsOnClosedMarkets) {
  FakeClock fc;
  // Saturday 2026-11-07, noon in New York.
  fc.now = (days_from_civil(2026, 11, 7) * 86400 + 17 * 3600) * 1000;
  const int64_t start = fc.now.load();
  MockBroker mock("{}", authority());
  ASSERT_TRUE(mock.ok());
  register_login(true);
  QuoteWorkerSettings s = settings_for(fc, mock, universe_of("SPY"));
  s.idle_timeout_ms = 45'000;
  QuoteWorker w = quote_worker_spawn(std::move(s));
  ASSERT_TRUE(wait_for([&] { return w.shared->finished.load(); }));
  EXPECT_TRUE(w.shared->paused.load());
  EXPECT_GT(fc.now.load(), start + 45'000);
  EXPECT_LE(fc.now.load(), start + 46'000);
  QuoteBoard b;
  {
    std::lock_guard<std::mutex> g(w.shared->board_lock.mutex);
    b = w.shared->board;
  }
  EXPECT_EQ(b.status, std::string(kQuotePausedText));
  EXPECT_FALSE(b.signed_in);
  EXPECT_EQ(b.quote_interval_ms, 60'000u);  // twelve times the interval with every market closed
  // One quote poll, then the four core chains without snapshots: the market is closed,
  // but a chain with no snapshot yet is fetched once.
  const auto paths = get_paths(mock);
  EXPECT_EQ(std::count_if(paths.begin(), paths.end(),
                          [](const std::string& p) { return p.rfind("/marketdata/v1/quotes", 0) == 0; }),
            1);
}

// The user interface copying the board every frame while the worker publishes (run
// under ThreadSanitizer too).
TEST(QuoteWorker, SnapshotsWhilePublishing) {
  FakeClock fc;
  MockBroker mock(R"({"routes":{"/marketdata/v1/quotes":[)" +
                      repeat(R"({"status":200,"json":{"SPY":{"quote":{"lastPrice":1}}}})", 40) + "]}}",
                  authority());
  ASSERT_TRUE(mock.ok());
  register_login(true);
  QuoteWorkerSettings s = settings_for(fc, mock, universe_of("SPY"));
  s.quote_interval_ms = 1000;
  QuoteWorker w = quote_worker_spawn(std::move(s));
  uint64_t seen = 0;
  ASSERT_TRUE(wait_for([&] {
    const QuoteBoard b = quote_board_snapshot(*w.shared);
    quote_worker_push_request(*w.shared, "QQQ");
    if (b.quotes && b.quotes->entries.count("SPY")) seen = b.quotes->entries.at("SPY").ticks.size();
    return b.quotes && b.quotes->successful_polls >= 20;
  }));
  quote_worker_stop_join(w);
  EXPECT_GT(seen, 0u);
}

}  // namespace
}  // namespace qx::macro
