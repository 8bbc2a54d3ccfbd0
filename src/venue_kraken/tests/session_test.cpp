// The Kraken session against the mock venue over TLS: pair loading, books
// rebuilt from our events against the mock's own decimal books, checksum
// failures and resubscriptions, venue status, refusals, duplicate trades,
// silence and connections that end without a close frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "venue_api/decimal.hpp"
#include "venue_kraken/adapter.hpp"
#include "venue_kraken/tests/mock_venue.hpp"
#include "venue_kraken/tests/test_support.hpp"

namespace qx::venue_kraken {
namespace {

using Clock = std::chrono::steady_clock;
using test::jstr;
using test::MockVenue;

constexpr const char* kPairs =
    R"("kraken_pairs":{"BTC/USD":{"tick_size":"0.1","pair_decimals":1,"lot_decimals":8,"altname":"XBTUSD"},)"
    R"("ETH/USD":{"tick_size":"0.05","pair_decimals":2,"lot_decimals":4}})";

// Scripts holds one inner array of steps for each connection the mock is to serve, in order. Extra
// is pasted just before the closing brace, so it must start with a comma when it isn't empty.
std::string scenario(const std::string& scripts, const std::string& extra = "") {
  return std::string("{") + kPairs + R"(,"kraken_depth":10,"kraken_ws":)" + scripts + extra + "}";
}

// Runs a session on its own thread and keeps a book per slot from the events.
struct SessionRun {
  // Tests change cfg between construction and start(). After that it belongs to the session
  // thread, which also fills in cfg.pairs.
  KrakenFeedConfig cfg;
  // These slots must match the symbol ids set in the constructor, 7 for BTC/USD and 9 for ETH/USD.
  test::Sink sink{{7, 9}};
  feed::StopFlag stop{0};
  // Written by the session thread, so read it only after a join. It starts out as success, and a
  // check made too early would pass without proving anything.
  std::expected<void, feed::FeedError> result;
  std::thread th;
  // Everything drained so far, in order and not cleared between waits, so the counts below cover
  // the whole run.
  std::vector<core::MarketEvent> events;
  // Slot, then price, then quantity. Bids sort from high to low and asks from low to high, so
  // begin() is the best level on both sides.
  std::map<uint32_t, std::map<int64_t, int64_t, std::greater<>>> bids;
  std::map<uint32_t, std::map<int64_t, int64_t>> asks;

  // No thread starts here, which leaves room to adjust cfg. Declare the mock before the run:
  // locals are destroyed in reverse, so the session is joined while the venue process still
  // exists.
  SessionRun(const MockVenue& mock) {
    cfg.symbols = {{7, "BTC/USD"}, {9, "ETH/USD"}};
    cfg.depth = 10;
    cfg.rest_address = mock.http() + "/";
    cfg.ws_address = mock.ws("/kraken");
  }
  void start() {
    // The lambda holds this and the session works on the members directly, so the object must stay
    // in place until the join.
    th = std::thread([this] { result = kraken_session_run(cfg, sink.router, stop); });
  }
  // Call it from the test thread alone: the ring has a single consumer, and the events and books
  // it fills have no lock.
  void pump() {
    for (auto& e : sink.drain()) {
      events.push_back(e);
      const uint32_t s = e.slot();
      if (e.kind() == core::MarketEventKind::ClearBook) {
        bids[s].clear();
        asks[s].clear();
      } else if (e.kind() == core::MarketEventKind::BookLevel) {
        if (e.side() == 0) {
          // The quantity is the new total at that price, not a change: 5 followed by 3 leaves 3,
          // and 0 removes the level. Erasing a price that isn't there does nothing.
          e.qty > 0 ? void(bids[s][e.price] = e.qty) : void(bids[s].erase(e.price));
        } else {
          e.qty > 0 ? void(asks[s][e.price] = e.qty) : void(asks[s].erase(e.price));
        }
      }
    }
  }
  // The predicate runs on the test thread right after a pump, so it can read events and books
  // freely. One last pump and check follow the deadline, so an event that arrives during the final
  // sleep still counts.
  template <typename Pred>
  bool wait(Pred pred, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      pump();
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pump();
    return pred();
  }
  // The code travels in id and its value in aux. A negative value matches any value and slot 0 any
  // slot, which works because the slots used here are 7 and 9.
  bool has_status(uint64_t code, int64_t value = -1, uint32_t slot = 0) const {
    for (auto& e : events) {
      if (e.kind() == core::MarketEventKind::FeedStatus && e.id == code && (value < 0 || e.aux == value) &&
          (slot == 0 || e.slot() == slot)) {
        return true;
      }
    }
    return false;
  }
  // Unlike has_status, slot has no wildcard here. A state posted for both pairs counts once under
  // each slot.
  size_t count_status(uint64_t code, uint32_t slot) const {
    size_t n = 0;
    for (auto& e : events) n += e.kind() == core::MarketEventKind::FeedStatus && e.id == code && e.slot() == slot;
    return n;
  }
  // May run twice, since a joined thread is no longer joinable: tests call it to read the result,
  // and the destructor calls it again. The last pump collects what the session posted while it was
  // ending.
  void finish() {
    stop.store(1);
    if (th.joinable()) th.join();
    pump();
  }
  // A failed ASSERT returns from the test early, and destroying a std::thread that is still
  // joinable terminates the whole test program.
  ~SessionRun() { finish(); }
};

// Puts the mock's decimal text on the grid of the event prices, so the two compare as exact
// integers with no floating point between them.
int64_t ticks(const std::string& text, const core::Instrument& in) {
  return venue_api::parse_decimal_to_grid(text, in.price_exp, in.tick_units).value;
}

TEST(KrakenSession, RebuiltTopOfBookMatchesTheVenueAfterRandomUpdates) {
  MockVenue mock(
      scenario(R"([[{"op":"wait_subscribe"},{"op":"snapshot","symbol":"BTC/USD"},)"
               R"({"op":"snapshot","symbol":"ETH/USD"},)"
               R"({"op":"trades","symbol":"ETH/USD","type":"snapshot","ids":[100,101]},)"
               R"({"op":"updates","symbol":"BTC/USD","n":1000},{"op":"updates","symbol":"ETH/USD","n":1000},)"
               R"({"op":"trades","symbol":"ETH/USD","type":"update","ids":[102,102,101,104]}]])"));
  ASSERT_TRUE(mock.ok()) << mock.stderr_text();
  SessionRun run(mock);
  run.start();
  ASSERT_TRUE(mock.wait_log([](const MockVenue& m) { return m.events("kraken_top").size() == 2; }));
  // The trades are the last steps of the script, so once both have arrived the 1000 updates of
  // each pair ahead of them are in our books. Two is the full number: of the ids sent, just 102
  // and 104 become Trade events.
  ASSERT_TRUE(run.wait([&] {
    size_t trades = 0;
    for (auto& e : run.events) trades += e.kind() == core::MarketEventKind::Trade;
    return trades >= 2;
  }));
  for (const core::JsonValue& top : mock.events("kraken_top")) {
    const std::string sym = jstr(top, "symbol");
    // The index follows the order of cfg.symbols, and the instrument id is the slot configured
    // there.
    const size_t i = sym == "BTC/USD" ? 0 : 1;
    const core::Instrument& in = run.cfg.pairs[i].instrument;
    const uint32_t slot = in.id;
    const core::JsonValue* bid = core::json_object_get(top, "bid");
    const core::JsonValue* ask = core::json_object_get(top, "ask");
    ASSERT_TRUE(bid->is_array() && ask->is_array());
    ASSERT_FALSE(run.bids[slot].empty());
    EXPECT_EQ(run.bids[slot].begin()->first, ticks(bid->arr[0].s, in)) << sym;
    EXPECT_EQ(run.bids[slot].begin()->second, venue_api::parse_decimal_scaled(bid->arr[1].s, in.qty_exp).value) << sym;
    EXPECT_EQ(run.asks[slot].begin()->first, ticks(ask->arr[0].s, in)) << sym;
    EXPECT_EQ(run.asks[slot].begin()->second, venue_api::parse_decimal_scaled(ask->arr[1].s, in.qty_exp).value);
    // With depth 10, a level pushed out by better ones must be erased by an event of its own.
    // Without that the book would grow past ten, even with a correct top.
    EXPECT_LE(run.bids[slot].size(), 10u);
  }
  // No checksum failure on the way, both books live.
  EXPECT_TRUE(mock.events("kraken_resub").empty());
  EXPECT_EQ(run.sink.router.words[feed::kWordBookResyncs], 0u);
  // Code 4 marks a pair as live. A second one would mean that the pair was resubscribed or had
  // been silent.
  EXPECT_EQ(run.count_status(4, 7), 1u);
  // Trades: the snapshot sets the last id; 102 once, 101 stale, a gap before 104.
  std::vector<std::pair<int, uint64_t>> trades;
  // The first number is a label of this test, 1 for a trade and 10 for a gap. Side 1 on a Gap
  // means trades and side 0 the book. The gap carries the missing id, 103, and must come before
  // trade 104.
  for (auto& e : run.events) {
    if (e.kind() == core::MarketEventKind::Trade) trades.push_back({1, uint64_t(e.id)});
    if (e.kind() == core::MarketEventKind::Gap && e.side() == 1) trades.push_back({10, uint64_t(e.id)});
  }
  EXPECT_EQ(trades, (std::vector<std::pair<int, uint64_t>>{{1, 102}, {10, 103}, {1, 104}}));
  // The AssetPairs request named both pairs, with the trailing slash of the address dropped.
  const auto http = mock.events("http");
  // One request serves both pairs.
  ASSERT_EQ(http.size(), 1u);
  EXPECT_EQ(jstr(http[0], "query"), "pair=BTC/USD,ETH/USD");
  const auto texts = mock.events("ws_text");
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(
      jstr(texts[0], "text"),
      R"({"method":"subscribe","params":{"channel":"book","symbol":["BTC/USD","ETH/USD"],"depth":10,"snapshot":true},"req_id":1})");
  run.finish();
  ASSERT_TRUE(run.result);
  // Looked for after finish(), whose last pump picks up the events of the shutdown.
  EXPECT_TRUE(run.has_status(8));
}

// The session's process clock, held by the test: a reading far from any of
// the system's wall clock, so only a receive time taken from it can match.
std::atomic<int64_t> g_held_ns{0};
// Called on the session thread while the test thread sets the value, hence the atomic.
int64_t held_clock() {
  return g_held_ns.load();
}

// Every event decoded from a message carries the receive time the session's
// process clock gave when the read delivered it.
TEST(KrakenSession, ReceiveTimesComeFromTheSessionsProcessClock) {
  MockVenue mock(scenario(R"([[{"op":"wait_subscribe"},{"op":"snapshot","symbol":"BTC/USD"},)"
                          R"({"op":"trades","symbol":"BTC/USD","type":"snapshot","ids":[100]},)"
                          R"({"op":"updates","symbol":"BTC/USD","n":20},)"
                          R"({"op":"trades","symbol":"BTC/USD","type":"update","ids":[101,102]}]])"));
  ASSERT_TRUE(mock.ok()) << mock.stderr_text();
  // Set before start(), so no reading can return the initial 0.
  g_held_ns = 1'000'000'000'000'000'000;  // 2001-09-09
  SessionRun run(mock);
  run.cfg.clock = held_clock;
  run.start();
  const auto count = [&](core::MarketEventKind k) {
    return std::count_if(run.events.begin(), run.events.end(),
                         [&](const core::MarketEvent& e) { return e.kind() == k; });
  };
  ASSERT_TRUE(run.wait([&] { return count(core::MarketEventKind::Trade) >= 2; }));
  run.finish();
  // Twenty updates bring at least a level each, and the snapshot adds its own.
  EXPECT_GT(count(core::MarketEventKind::BookLevel), 20);
  size_t decoded = 0;
  for (const core::MarketEvent& e : run.events) {
    const core::MarketEventKind k = e.kind();
    // Other kinds, such as FeedStatus, can be posted by the session itself and need not carry the
    // time of a message.
    if (k != core::MarketEventKind::Trade && k != core::MarketEventKind::BookLevel &&
        k != core::MarketEventKind::ClearBook)
      continue;
    EXPECT_EQ(e.ts_recv, g_held_ns.load()) << int(k);
    ++decoded;
  }
  // At least 21 levels and 2 trades make 23. The check keeps the loop above from passing because
  // it skipped everything.
  EXPECT_GT(decoded, 22u);
}

// A process clock that moves on by one nanosecond at every reading, and by
// whatever the test adds: every reading differs from the one before it.
std::atomic<int64_t> g_counted_ns{0};
int64_t counting_clock() {
  // Returns the value before the addition, so the first reading is exactly what the test stored.
  // The atomic addition also means a jump made by the test thread can't be lost between two
  // readings.
  return g_counted_ns.fetch_add(1);
}

// The pass that ends a silence re-posts each pair's state at the time the pass
// began, before the read that brought the message ending it, all in one batch.
TEST(KrakenSession, SilenceEndsWithStatesTimedAtTheStartOfThePass) {
  MockVenue mock(scenario(R"([[{"op":"wait_subscribe"},)"
                          R"({"op":"trades","symbol":"BTC/USD","type":"snapshot","ids":[100]},)"
                          R"({"op":"snapshot","symbol":"BTC/USD"},{"op":"snapshot","symbol":"ETH/USD"},)"
                          R"({"op":"wait_ping"},)"
                          R"({"op":"trades","symbol":"BTC/USD","type":"update","ids":[101]}]])"));
  ASSERT_TRUE(mock.ok()) << mock.stderr_text();
  constexpr int64_t kMs = 1'000'000;
  g_counted_ns = 1'000'000'000'000'000'000;
  SessionRun run(mock);
  run.cfg.clock = counting_clock;
  run.cfg.silence_ms = 300;
  run.cfg.ping_ms = 1000;
  run.start();
  // Both books must be live before the clock jumps, so that the first status 4 of each pair is on
  // record and the second can be told apart.
  ASSERT_TRUE(run.wait([&] { return run.count_status(4, 7) == 1 && run.count_status(4, 9) == 1; }));
  // 400 ms is above silence_ms, 300, and below ping_ms, 1000, so the silence is reported while the
  // mock still sits in wait_ping and sends nothing to end it.
  g_counted_ns += 400 * kMs;  // silent, and not yet due a ping
  ASSERT_TRUE(run.wait([&] { return run.has_status(5); }));
  // The value is the length of the silence in whole milliseconds. The few nanoseconds added by the
  // readings themselves don't show.
  EXPECT_TRUE(run.has_status(5, 400));
  g_counted_ns += 1000 * kMs;  // the ping is due; the venue answers it with a trade
  ASSERT_TRUE(run.wait([&] { return run.count_status(4, 7) == 2 && run.count_status(4, 9) == 2; }));
  run.finish();
  int64_t trade_ns = 0;
  std::vector<core::MarketEvent> reposted;
  bool after_silence = false;
  for (const core::MarketEvent& e : run.events) {
    // Trade 101 is the one Trade of this run, as the snapshot with id 100 sets the last id without
    // an event.
    if (e.kind() == core::MarketEventKind::Trade) trade_ns = e.ts_recv;
    if (e.kind() != core::MarketEventKind::FeedStatus) continue;
    if (e.id == 5) after_silence = true;
    // The flag leaves out the first live state of each pair, posted before the silence.
    if (after_silence && e.id == 4) reposted.push_back(e);
  }
  ASSERT_NE(trade_ns, 0);
  ASSERT_EQ(reposted.size(), 2u);
  EXPECT_EQ(reposted[0].ts_recv, reposted[1].ts_recv);
  // Each reading is at least 1 ns later than the one before. States stamped with the receive time
  // of the message would equal trade_ns and fail here.
  EXPECT_LT(reposted[0].ts_recv, trade_ns);
  // One flush after both: only the last of the batch ends it.
  EXPECT_EQ(reposted[0].flags() & core::kFlagEndOfBatch, 0);
  EXPECT_NE(reposted[1].flags() & core::kFlagEndOfBatch, 0);
  // Code 2 reports a lost connection. The 1400 ms added to the clock must lead to a ping, not to a
  // reconnection.
  EXPECT_FALSE(run.has_status(2));
}

TEST(KrakenSession, BadAndMissingChecksumsResubscribeOnePair) {
  MockVenue mock(scenario(R"([[{"op":"wait_subscribe"},{"op":"snapshot","symbol":"BTC/USD"},)"
                          R"({"op":"snapshot","symbol":"ETH/USD"},{"op":"updates","symbol":"BTC/USD","n":20},)"
                          R"({"op":"bad_checksum","symbol":"BTC/USD"},{"op":"wait_resub","symbol":"BTC/USD"},)"
                          R"({"op":"missing_checksum","symbol":"BTC/USD"},{"op":"wait_resub","symbol":"BTC/USD"}]])"));
  ASSERT_TRUE(mock.ok()) << mock.stderr_text();
  SessionRun run(mock);
  run.start();
  ASSERT_TRUE(mock.wait_log([](const MockVenue& m) { return m.events("kraken_resub").size() == 2; }));
  // Three live states: one for the first snapshot and one after each of the two resubscriptions.
  ASSERT_TRUE(run.wait([&] { return run.count_status(4, 7) == 3; }));
  size_t gaps = 0;
  // Side 0 is a gap in the book: one for the wrong checksum and one for the absent one, which
  // counts as a failure too.
  for (auto& e : run.events) gaps += e.kind() == core::MarketEventKind::Gap && e.side() == 0 && e.slot() == 7;
  EXPECT_EQ(gaps, 2u);
  // One feed-wide "loading" at the connection, then one per failure of BTC/USD alone.
  EXPECT_EQ(run.count_status(3, 7), 3u);
  EXPECT_EQ(run.count_status(3, 9), 1u);
  // Only BTC/USD was resubscribed: unsubscribe then subscribe, each time.
  std::vector<std::string> sent;
  for (auto& t : mock.events("ws_text")) sent.push_back(jstr(t, "text"));
  // The whole text is compared, so a request that also named ETH/USD would not be counted.
  EXPECT_EQ(
      std::count(sent.begin(), sent.end(),
                 R"({"method":"unsubscribe","params":{"channel":"book","symbol":["BTC/USD"],"depth":10},"req_id":3})"),
      2);
  EXPECT_EQ(run.sink.router.words[feed::kWordBookResyncs], 2u);
}

TEST(KrakenSession, VenueStatusMaintenanceAndOnline) {
  MockVenue mock(scenario(R"([[{"op":"wait_subscribe"},{"op":"status","system":"maintenance"},)"
                          R"({"op":"status","system":"online"},{"op":"status","system":"online"}]])"));
  ASSERT_TRUE(mock.ok());
  SessionRun run(mock);
  run.start();
  ASSERT_TRUE(run.wait([&] { return run.count_status(7, 7) >= 1 && run.count_status(7, 9) >= 1; }));
  // Code 6 with value 1 is how the maintenance message arrives, and code 7 stands for online.
  EXPECT_TRUE(run.has_status(6, 1));
  // The second "online" repeats the current state and must post nothing. An event that should not
  // come can't be waited for, so the test gives it 200 ms before counting.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  run.pump();
  EXPECT_EQ(run.count_status(7, 7), 1u);
}

TEST(KrakenSession, RefusalOfANeverServedPairEndsTheRun) {
  MockVenue mock(scenario(R"([[{"op":"wait_subscribe","silent_ack":true},{"op":"refuse","symbol":"BTC/USD"}]])"));
  ASSERT_TRUE(mock.ok());
  SessionRun run(mock);
  run.start();
  // A plain join instead of finish(): stop is still 0, so the thread can end only by the session's
  // own decision. A session that kept reconnecting would hang here.
  run.th.join();
  run.pump();
  ASSERT_FALSE(run.result);
  EXPECT_EQ(feed::format_feed_error(run.result.error()),
            "feed configuration error: Kraken: WebSocket v2 refused BTC/USD (never served in this run): subscribe: "
            "Currency pair not supported (BTC/USD)");
  EXPECT_TRUE(run.has_status(10, 0));
}

TEST(KrakenSession, RefusalAfterServingOnlyReconnects) {
  // The same refusal as in the test above, but after a snapshot of the pair was served. It now
  // costs the connection and not the run, and the second script serves the reconnection.
  MockVenue mock(scenario(R"([[{"op":"wait_subscribe"},{"op":"snapshot","symbol":"BTC/USD"},)"
                          R"({"op":"refuse","symbol":"BTC/USD"}],[{"op":"wait_subscribe"}]])"));
  ASSERT_TRUE(mock.ok());
  SessionRun run(mock);
  run.start();
  ASSERT_TRUE(mock.wait_log([](const MockVenue& m) { return m.events("ws_open").size() == 2; }));
  ASSERT_TRUE(run.wait([&] { return run.sink.router.words[feed::kWordReconnects] == 1; }));
  // The value of code 2 tells how the connection was lost: 0 here, a close code or an HTTP status
  // in later tests.
  EXPECT_TRUE(run.has_status(2, 0));
  EXPECT_EQ(run.sink.router.words[feed::kWordBookResyncs], 2u);
  run.finish();
  EXPECT_TRUE(run.result);
}

TEST(KrakenSession, SilenceThenCloseWithoutFrame) {
  // Three connections: the first falls silent, sends a heartbeat and is cut, the second closes
  // with code 1000, and the third stays open. That gives two reconnections.
  MockVenue mock(scenario(R"([[{"op":"wait_subscribe"},{"op":"snapshot","symbol":"BTC/USD"},)"
                          R"({"op":"snapshot","symbol":"ETH/USD"},{"op":"silence","ms":700},{"op":"heartbeat"},)"
                          R"({"op":"close_no_frame"}],[{"op":"wait_subscribe"},{"op":"close","code":1000}],)"
                          R"([{"op":"wait_subscribe"}]])"),
                 false);  // plain: over TLS a stream cut short is a TLS failure, not an end of stream
  ASSERT_TRUE(mock.ok());
  SessionRun run(mock);
  // Well below the 700 ms of the script, so the silence is noticed before the heartbeat ends it.
  run.cfg.silence_ms = 300;
  run.start();
  ASSERT_TRUE(mock.wait_log([](const MockVenue& m) { return m.events("ws_open").size() == 3; }));
  ASSERT_TRUE(run.wait([&] { return run.sink.router.words[feed::kWordReconnects] == 2; }));
  EXPECT_TRUE(run.has_status(5));
  // The heartbeat after the silence re-posted each pair's state.
  EXPECT_GE(run.count_status(4, 7), 2u);
  // 1006 is the WebSocket code for a connection that ended without a close frame; it is not sent
  // on the wire. On failure the lambda lists the values that did arrive.
  EXPECT_TRUE(run.has_status(2, 1006)) << [&] {
    std::string s;
    for (auto& e : run.events)
      if (e.kind() == core::MarketEventKind::FeedStatus && e.id == 2) s += std::to_string(e.aux) + " ";
    return s;
  }();
  EXPECT_TRUE(run.has_status(2, 1000));
}

TEST(KrakenSession, PreparationErrors) {
  struct Case {
    // Pasted into the scenario to replace the mock's AssetPairs answer or its HTTP status; empty
    // keeps the pairs of kPairs.
    std::string extra;
    std::vector<KrakenSymbolConfig> symbols;
    uint32_t depth;
    std::string error;
  };
  // Configuration errors cover bad settings and refusals by the venue, protocol errors an answer
  // that can't be used. XBTUSD is recognised through the altname in kPairs. Entries of the error
  // array that aren't strings are skipped, so the 3 is missing from the joined text. In
  // {"result":[]} x the object fills bytes 0 to 12 and a space byte 13, so the trailing x is at
  // byte 14. A tick of 0.25 needs two decimals where pair_decimals allows one, and "5" in quotes
  // counts as no number.
  const std::vector<Case> cases = {
      {"", {}, 10, "feed configuration error: Kraken: no symbols configured"},
      {"", {{1, "BTC/USD"}}, 20, "feed configuration error: Kraken: depth 20 is not one of [10, 25, 100, 500, 1000]"},
      {"", {{1, "BTC USD"}}, 10, "feed configuration error: Kraken: bad symbol BTC USD"},
      {"",
       {{1, "XBTUSD"}},
       10,
       "feed configuration error: Kraken: XBTUSD is not a WebSocket v2 symbol (the venue's legacy name of REST pair "
       "BTC/USD, wsname BTC/USD): v2 symbols are BASE/QUOTE, e.g. BTC/USD (not XBT/USD, XBTUSD or XXBTZUSD)"},
      {"",
       {{1, "SOL/USD"}},
       10,
       "feed configuration error: Kraken: unknown pair SOL/USD (not a key of the AssetPairs answer)"},
      {R"(,"kraken_assetpairs_raw":"{\"error\":[\"EQuery:Unknown asset pair\",3,\"x\"]}")",
       {{1, "SOL/USD"}},
       10,
       "feed configuration error: Kraken AssetPairs: EQuery:Unknown asset pair; x"},
      {R"(,"kraken_assetpairs_raw":"{\"result\":[]} x")",
       {{1, "SOL/USD"}},
       10,
       "feed protocol error: Kraken AssetPairs: JSON error at byte 14: trailing characters"},
      {R"(,"kraken_assetpairs_raw":"{\"error\":[]}")",
       {{1, "SOL/USD"}},
       10,
       "feed protocol error: Kraken AssetPairs: no result object"},
      {R"(,"kraken_assetpairs_raw":"busy","kraken_assetpairs_status":503)",
       {{1, "SOL/USD"}},
       10,
       "feed configuration error: Kraken AssetPairs: HTTP 503: busy"},
      {R"(,"kraken_assetpairs_raw":"{\"result\":{\"A/B\":{\"tick_size\":\"0.25\",\"pair_decimals\":1,\"lot_decimals\":2}}}")",
       {{1, "A/B"}},
       10,
       "feed protocol error: Kraken pair A/B: tick_size has more decimals than pair_decimals"},
      {R"(,"kraken_assetpairs_raw":"{\"result\":{\"A/B\":{\"tick_size\":\"0.5\",\"pair_decimals\":\"5\",\"lot_decimals\":2}}}")",
       {{1, "A/B"}},
       10,
       "feed protocol error: Kraken pair A/B: no pair_decimals"},
      {R"(,"kraken_assetpairs_raw":"{\"result\":{\"A/B\":{\"tick_size\":\"0.5\",\"pair_decimals\":19,\"lot_decimals\":2}}}")",
       {{1, "A/B"}},
       10,
       "feed protocol error: Kraken pair A/B: bad pair_decimals"},
      {R"(,"kraken_assetpairs_raw":"{\"result\":{\"A/B\":{\"tick_size\":\"-1\",\"pair_decimals\":1,\"lot_decimals\":2}}}")",
       {{1, "A/B"}},
       10,
       "feed protocol error: Kraken pair A/B: bad tick_size"},
  };
  for (const Case& c : cases) {
    // The mock reads its scenario from its command line, so each case needs a process of its own.
    // The connection script is empty because preparation uses the REST side alone.
    MockVenue mock(scenario("[[]]", c.extra), false);
    ASSERT_TRUE(mock.ok());
    KrakenFeedConfig cfg;
    cfg.symbols = c.symbols;
    cfg.depth = c.depth;
    cfg.rest_address = mock.http();
    auto r = kraken_prepare(cfg);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(feed::format_feed_error(r.error()), c.error);
    // A failure must leave no pairs behind, since filled pairs make a later call skip the request,
    // as the end of this test shows.
    EXPECT_TRUE(cfg.pairs.empty());
  }
  // Good pairs: the coarse tick keeps the venue's precision apart.
  MockVenue mock(scenario("[[]]"), false);
  KrakenFeedConfig cfg;
  cfg.symbols = {{7, "BTC/USD"}, {9, "ETH/USD"}};
  cfg.rest_address = mock.http();
  auto r = kraken_prepare(cfg);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[1].instrument.price_exp, 2);
  // 0.05 with two decimals is 5 units of 0.01.
  EXPECT_EQ((*r)[1].instrument.tick_units, 5);
  EXPECT_EQ((*r)[1].instrument.qty_exp, 4);
  EXPECT_EQ(cfg.pairs[1].pair_decimals, 2);
  // The second call finds cfg.pairs filled and reuses them, so the mock still counts one request.
  ASSERT_TRUE(kraken_prepare(cfg));
  EXPECT_EQ(mock.events("http").size(), 1u);
}

}  // namespace
}  // namespace qx::venue_kraken

namespace qx::venue_kraken {
namespace {

TEST(KrakenSession, PingsWhenNothingWasSent) {
  MockVenue mock(scenario(R"([[{"op":"wait_subscribe"}]])"), false);
  ASSERT_TRUE(mock.ok());
  SessionRun run(mock);
  run.cfg.ping_ms = 200;
  run.start();
  // Two pings, not one, show that the timer starts again after a ping was sent.
  ASSERT_TRUE(mock.wait_log([](const MockVenue& m) {
    size_t pings = 0;
    for (auto& t : m.events("ws_text")) pings += jstr(t, "text") == R"({"method":"ping","req_id":0})";
    return pings >= 2;
  }));
  run.finish();
  EXPECT_TRUE(run.result);
  // The stop closed the connection with a close frame.
  EXPECT_TRUE(mock.wait_log([](const MockVenue& m) { return !m.events("ws_closed").empty(); }));
}

}  // namespace
}  // namespace qx::venue_kraken

namespace qx::venue_kraken {
namespace {

TEST(KrakenSession, LongSilenceReconnectsAndRefusedUpgradesRetry) {
  {
    // The mock stays quiet for 3000 ms, far beyond the 600 ms limit, so the second connection
    // comes from the session giving up and not from the venue.
    MockVenue mock(scenario(R"([[{"op":"wait_subscribe"},{"op":"silence","ms":3000}],[{"op":"wait_subscribe"}]])"),
                   false);
    ASSERT_TRUE(mock.ok());
    SessionRun run(mock);
    run.cfg.silence_ms = 100;  // silent after 100 ms, given up after 600 ms
    run.start();
    ASSERT_TRUE(mock.wait_log([](const MockVenue& m) { return m.events("ws_open").size() == 2; }));
    ASSERT_TRUE(run.wait([&] { return run.has_status(2, 0); }));
    EXPECT_TRUE(run.has_status(5));
  }
  {
    // The mock answers the WebSocket upgrade with HTTP 503, and that status becomes the value of
    // code 2.
    MockVenue mock(scenario("[[]]", R"(,"ws_refuse_status":503)"), false);
    ASSERT_TRUE(mock.ok());
    SessionRun run(mock);
    run.start();
    ASSERT_TRUE(run.wait([&] { return run.has_status(2, 503); }));
    EXPECT_TRUE(run.has_status(9, 0));
    run.finish();
    // A refused upgrade is retried and doesn't end the run, so the result after the stop is a
    // success.
    EXPECT_TRUE(run.result);
    EXPECT_TRUE(run.has_status(8));
  }
}

}  // namespace
}  // namespace qx::venue_kraken
