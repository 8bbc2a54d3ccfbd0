#include "feed/binanceus/binanceus.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "feed/router.hpp"
#include "feed/tests/feed_drain.hpp"
#include "venue_api/tests/mock_peer.hpp"

namespace qx::feed {
namespace {

using core::MarketEvent;
using core::MarketEventKind;

core::Instrument btcusdt() {
  core::Instrument i;
  i.id = 1;
  i.venue = core::VenueCode::BinanceUs;
  i.symbol = *core::symbol_from_text("BTCUSDT");
  i.price_exp = 2;
  i.tick_units = 1;
  i.qty_exp = 8;
  i.lot_units = 1;
  return i;
}

struct SyncRig : test::RouterRig {
  BinanceUsBooks b = binanceus_books_new({btcusdt()}, nullptr);
  SyncRig() : RouterRig({1}) {}
  void update(uint64_t U, uint64_t u, const char* bids = R"([["100.00","1"]])") {
    const std::string text = R"({"stream":"btcusdt@depth@100ms","data":{"e":"depthUpdate","E":1700000000000,)"
                             R"("s":"BTCUSDT","U":)" +
                             std::to_string(U) + R"(,"u":)" + std::to_string(u) + R"(,"b":)" + bids + R"(,"a":[]}})";
    binanceus_decode_message(b, text, 5, r);
  }
  void trade(uint64_t t) {
    binanceus_decode_message(b,
                             R"({"stream":"btcusdt@trade","data":{"e":"trade","s":"BTCUSDT","t":)" + std::to_string(t) +
                                 R"(,"p":"100.004","q":"0.000000001","T":1700000000001,"m":true,"b":11,"a":22}})",
                             5, r);
  }
  void snapshot(uint64_t L, int64_t now = 1000) {
    DepthSnapshot s;
    s.last_update_id = L;
    s.bids.push_back(BookLevel{9900, 5, 0});
    s.asks.push_back(BookLevel{10100, 6, 0});
    apply_depth_snapshot(b, 0, s, now, r);
  }
  BinanceUsBookSync& book() { return b.books[0]; }
};

// With more than 8 instruments the stream and symbol tables get their hash
// index; messages still reach each instrument's slot, by stream name and by
// the symbol of a message without an envelope.
TEST(BinanceUsSync, ManyInstrumentsFindTheirSlots) {
  for (const uint32_t count : {8u, 9u}) {
    std::vector<core::Instrument> list;
    std::vector<uint32_t> slots;
    for (uint32_t k = 1; k <= count; ++k) {
      core::Instrument i = btcusdt();
      i.id = k;
      i.symbol = *core::symbol_from_text("C" + std::to_string(k) + "USD");
      list.push_back(i);
      slots.push_back(k);
    }
    test::RouterRig rig(slots);
    BinanceUsBooks b = binanceus_books_new(list, nullptr);
    EXPECT_EQ(b.symbols.index.size(), count > 8 ? count : 0u);
    EXPECT_EQ(b.stream_keys.index.size(), count > 8 ? count : 0u);
    for (uint32_t k = 1; k <= count; ++k) {
      const std::string sym = "C" + std::to_string(k) + "USD";
      std::string lower = sym;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const std::string data = R"({"e":"trade","s":")" + sym + R"(","t":)" + std::to_string(k) +
                               R"(,"p":"100.00","q":"1","T":1700000000001,"m":true})";
      binanceus_decode_message(b, R"({"stream":")" + lower + R"(@trade","data":)" + data + "}", 5, rig.r);
      binanceus_decode_message(b, data, 5, rig.r);
      feed_out_flush(rig.r);
      size_t trades = 0;
      for (const MarketEvent& e : rig.take())
        if (e.kind() == MarketEventKind::Trade) {
          EXPECT_EQ(e.slot(), k) << sym;
          ++trades;
        }
      EXPECT_EQ(trades, 1u) << sym;  // the second is the same trade id again
    }
    // Keys compare by exact bytes: the symbol table is upper case, the stream names lower case.
    binanceus_decode_message(b, R"({"e":"trade","s":"c1usd","t":50,"p":"100.00","q":"1","T":1,"m":true})", 5, rig.r);
    binanceus_decode_message(b, R"({"stream":"C1USD@trade","data":{"e":"trade","s":"C1USD","t":51,"p":"1","q":"1"}})",
                             5, rig.r);
    feed_out_flush(rig.r);
    for (const MarketEvent& e : rig.take()) EXPECT_NE(e.kind(), MarketEventKind::Trade);
  }
}

// Trades after a back-fill seed: the trades between the seed and the first
// live trade are filled in, and a live trade at or below the seed is a repeat
// that leaves the seed in place for the next one.
TEST(BinanceUsSync, TradesAfterABackfillSeed) {
  struct Case {
    std::vector<uint64_t> live;
    std::vector<std::pair<MarketEventKind, uint64_t>> want;  // kind and id of each event
  };
  const Case cases[] = {
      {{103}, {{MarketEventKind::Trade, 101}, {MarketEventKind::Trade, 102}, {MarketEventKind::Trade, 103}}},
      {{101}, {{MarketEventKind::Trade, 101}}},
      {{90, 103}, {{MarketEventKind::Trade, 101}, {MarketEventKind::Trade, 102}, {MarketEventKind::Trade, 103}}},
      {{100, 100, 102}, {{MarketEventKind::Trade, 101}, {MarketEventKind::Trade, 102}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<uint64_t, uint64_t>> asked;
    auto handle = std::make_shared<TradeBackfill>([&](uint32_t slot, uint64_t first, uint64_t end) {
      asked.emplace_back(first, end);
      std::vector<MarketEvent> out;
      for (uint64_t id = first; id < end; ++id) {
        MarketEvent e;
        e.id = id;
        e.meta = core::market_event_meta(slot, MarketEventKind::Trade, 1, 0, 0);
        out.push_back(e);
      }
      return out;
    });
    handle->add_seed(1, 100);
    SyncRig rig;
    rig.b.trade_backfill = handle;
    for (uint64_t t : c.live) rig.trade(t);
    const auto ev = rig.take();
    ASSERT_EQ(ev.size(), c.want.size()) << c.live.size() << " live trades, last " << c.live.back();
    for (size_t k = 0; k < ev.size(); ++k) {
      EXPECT_EQ(ev[k].kind(), c.want[k].first);
      EXPECT_EQ(ev[k].id, c.want[k].second);
      EXPECT_EQ(ev[k].venue(), 2);
    }
    EXPECT_EQ(rig.book().last_trade_id, c.live.back() > 100 ? c.live.back() : 100u);
    if (c.live.back() > 101) {
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0], std::make_pair(uint64_t{101}, c.live.back()));
    }
  }
}

// The update-id bridging rules between a snapshot and the stream.
TEST(BinanceUsSync, SnapshotBridgesBufferedUpdates) {
  SyncRig rig;
  rig.update(90, 95);
  rig.update(96, 101);
  rig.update(102, 104);
  EXPECT_TRUE(rig.take().empty()) << "nothing before the snapshot";
  rig.snapshot(100);
  auto ev = rig.take();
  EXPECT_EQ(rig.book().sync_state, 2u);
  EXPECT_EQ(rig.book().last_update_id, 104u);
  // clear, begin, bid, ask, end, two replayed updates of one level, status 4
  ASSERT_EQ(ev.size(), 8u);
  EXPECT_EQ(ev[0].kind(), MarketEventKind::ClearBook);
  EXPECT_EQ(ev[1].aux, 2);
  EXPECT_EQ(ev[5].seq, 101u);
  EXPECT_EQ(ev[5].ts_recv, 1000);
  EXPECT_EQ(ev[6].seq, 104u);
  EXPECT_EQ(ev[7].id, 4u);
  EXPECT_EQ(rig.r.words[kWordFeedState], static_cast<uint64_t>(FeedState::Live));
  rig.snapshot(200);  // a book already streaming ignores snapshots
  EXPECT_TRUE(rig.take().empty());

  SyncRig old;
  old.update(103, 104);
  for (uint64_t want : {500u, 1000u, 2000u, 4000u, 8000u, 16000u, 30000u, 30000u}) {
    old.snapshot(100, 0);
    EXPECT_EQ(old.book().snapshot_backoff_ms, want);
    EXPECT_EQ(old.book().next_snapshot_at_ns, static_cast<int64_t>(want) * 1'000'000);
  }
  EXPECT_EQ(old.book().sync_state, 0u);
}

TEST(BinanceUsSync, StreamingChainAndResync) {
  struct Case {
    uint64_t state_after_snapshot_updates;  // 0: snapshot alone (state 1)
    uint64_t U, u;
    const char* outcome;  // "stale", "applied", "resync"
  };
  // In state 1 with L = 100, and in state 2 with L = 105.
  const Case cases[] = {{0, 95, 100, "stale"},    {0, 99, 105, "applied"}, {0, 102, 105, "resync"},
                        {1, 106, 110, "applied"}, {1, 107, 110, "resync"}, {1, 100, 105, "stale"}};
  for (const Case& c : cases) {
    SyncRig rig;
    rig.snapshot(100);
    if (c.state_after_snapshot_updates) rig.update(101, 105);
    rig.take();
    const uint64_t L = rig.book().last_update_id;
    rig.update(c.U, c.u);
    const auto ev = rig.take();
    const std::string what = std::to_string(c.U) + ".." + std::to_string(c.u);
    if (std::string(c.outcome) == "stale") {
      EXPECT_TRUE(ev.empty()) << what;
      EXPECT_EQ(rig.book().last_update_id, L) << what;
    } else if (std::string(c.outcome) == "applied") {
      ASSERT_EQ(ev.size(), 1u) << what;
      EXPECT_EQ(rig.book().sync_state, 2u);
      EXPECT_EQ(rig.book().last_update_id, c.u);
    } else {
      ASSERT_EQ(ev.size(), 2u) << what;
      EXPECT_EQ(ev[0].kind(), MarketEventKind::Gap);
      EXPECT_EQ(ev[0].id, L + 1);
      EXPECT_EQ(ev[0].aux, static_cast<int64_t>(c.U));
      EXPECT_EQ(ev[1].id, 3u);
      EXPECT_EQ(rig.book().sync_state, 0u);
      EXPECT_TRUE(rig.book().snapshot_needed);
      EXPECT_EQ(rig.book().pending_updates.size(), 1u);
      EXPECT_EQ(rig.r.words[kWordBookResyncs], 1u);
      EXPECT_EQ(rig.r.words[kWordFeedState], static_cast<uint64_t>(FeedState::Loading));
    }
  }
}

TEST(BinanceUsSync, TradesEnvelopesAndMalformedMessages) {
  SyncRig rig;
  rig.trade(7);
  rig.trade(7);
  rig.trade(9);
  auto ev = rig.take();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].kind(), MarketEventKind::Trade);
  EXPECT_EQ(ev[0].side(), 2);     // buyer was the maker
  EXPECT_EQ(ev[0].aux, 22);       // the seller's order
  EXPECT_EQ(ev[0].qty, 1);        // rounded up from below one unit
  EXPECT_EQ(ev[0].price, 10000);  // 100.004 on a 0.01 grid
  EXPECT_EQ(ev[0].flags() & 16, 16);
  EXPECT_EQ(ev[0].ts_exch, 1700000000001000000);
  EXPECT_EQ(ev[1].kind(), MarketEventKind::Gap);
  EXPECT_EQ(ev[1].id, 8u);
  EXPECT_EQ(ev[1].aux, 9);
  EXPECT_EQ(ev[2].id, 9u);

  rig.snapshot(1);
  rig.take();
  struct Case {
    std::string text;
    size_t events;
  };
  const std::string depth = R"({"e":"depthUpdate","E":1,"s":"BTCUSDT","U":2,"u":2,"b":[["1","1"]]})";
  const Case cases[] = {
      {R"({"stream":"btcusdt@kline_1m","data":{"e":"kline"}})", 0},
      {R"({"stream":"btcusdt","data":{"e":"trade"}})", 0},
      {"not json", 0},
      {R"({"result":null,"id":1})", 0},
      {R"({"stream": "btcusdt@depth", "data": )" + depth + "}", 1},  // a blank after the colon
      {R"({"stream":"btcusdt@depth","data":{"e":"depthUpdate","E":1,"U":3,"u":3,"b":[["1","1","1"]]}})", 0},
      {depth.substr(0, depth.size() - 1) + R"(,"U":99})", 0},  // bare: stale (u = 2)
      {R"({"stream":"btcusdt@trade","data":{"e":"trade","t":10,"p":"1","q":"0","m":false}})", 0},
  };
  for (const Case& c : cases) {
    binanceus_decode_message(rig.b, c.text, 5, rig.r);
    EXPECT_EQ(rig.take().size(), c.events) << c.text;
  }
}

TEST(BinanceUsSync, SnapshotBodies) {
  auto empty = binanceus_parse_snapshot(R"({"lastUpdateId":"12","bids":[],"asks":[]})", btcusdt());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->last_update_id, 12u);
  EXPECT_EQ(binanceus_parse_snapshot(R"({"lastUpdateId":12.5,"bids":[],"asks":[]})", btcusdt()).error(),
            "no lastUpdateId");
  EXPECT_EQ(binanceus_parse_snapshot(R"({"lastUpdateId":1,"bids":[]})", btcusdt()).error(), "no bids/asks");
  EXPECT_EQ(binanceus_parse_snapshot(R"({"lastUpdateId":1,"bids":[["1","1","1"]],"asks":[]})", btcusdt()).error(),
            "malformed level");
  auto s = binanceus_parse_snapshot(
      R"({"lastUpdateId":1,"bids":[["1.00","0.000"],["2.004","1"],["3.00","2"]],"asks":[["5","1"],["4","1"]]})",
      btcusdt());
  ASSERT_TRUE(s);
  ASSERT_EQ(s->bids.size(), 2u);
  EXPECT_EQ(s->bids[0].price, 300);
  EXPECT_EQ(s->bids[1].price, 200);
  EXPECT_EQ(s->bids[1].flags, 16);
  EXPECT_EQ(s->asks[0].price, 400);
}

// Runs the REST helper without a weight budget over `n` BTCUSDT requests
// (generation 3, indexes 0 to n - 1) and returns its replies.
std::vector<SnapshotReply> serve_requests(const std::string& base, uint32_t depth, uint64_t n) {
  SnapshotWorkerConfig c;
  c.requests = std::make_shared<Channel<SnapshotRequest>>();
  c.replies = std::make_shared<Channel<SnapshotReply>>();
  c.base_url = base;
  c.depth_limit = depth;
  c.weight_budget = 0;
  auto requests = c.requests;
  auto replies = c.replies;
  std::thread worker(binanceus_snapshot_worker, std::move(c));
  for (uint64_t k = 0; k < n; ++k) requests->send(SnapshotRequest{"BTCUSDT", btcusdt(), 3, k});
  requests->close();
  std::vector<SnapshotReply> got;
  while (auto r = replies->recv()) got.push_back(std::move(*r));
  worker.join();
  return got;
}

// The REST helper: a 400 at depth 5000 lowers the depth for good, a 429 gives
// its Retry-After delay and pauses the host, so the next request is not sent.
TEST(BinanceUsWorker, DepthFallbackAndRefusals) {
  venue_test::MockVenue mock(R"({"symbols":{"BTCUSDT":{}},"routes":{"/api/v3/depth":[
      {"status":400,"json":{"code":-1100,"msg":"bad limit"}},{"status":200,"body":"{\"lastUpdateId\":5}"},
      {"status":429,"headers":{"Retry-After":"7"},"json":{}}]}})");
  ASSERT_NE(mock.port(), 0) << "the mock venue needs the Debian package python3";
  const auto got = serve_requests(mock.http_base() + "//", 5000, 5);
  ASSERT_EQ(got.size(), 5u);
  auto failure = [&](size_t k) { return std::get<SnapshotFailure>(got[k].outcome); };
  EXPECT_EQ(failure(0).text, R"(HTTP 400 at limit > 1000: {"code": -1100, "msg": "bad limit"})");
  EXPECT_EQ(failure(0).retry_after_ms, 0u);
  EXPECT_EQ(failure(1).text, "feed protocol error: Binance.US depth snapshot: no bids/asks");
  EXPECT_EQ(failure(1).retry_after_ms, 1000u);
  EXPECT_EQ(failure(2).text, "HTTP 429 (retry after 7000 ms)");
  EXPECT_EQ(failure(2).retry_after_ms, 7000u);
  EXPECT_EQ(failure(3).text, "unexpected HTTP status 429");
  EXPECT_GE(failure(3).retry_after_ms, 6000u);
  EXPECT_EQ(got[4].generation, 3u);
  EXPECT_EQ(got[4].index, 4u);
  const std::string log = mock.log();
  EXPECT_NE(log.find("/api/v3/depth?symbol=BTCUSDT&limit=5000"), std::string::npos);
  EXPECT_EQ(log.find("//api/v3"), std::string::npos);
  size_t at1000 = 0, pos = 0;
  while ((pos = log.find("limit=1000", pos)) != std::string::npos) ++at1000, ++pos;
  EXPECT_EQ(at1000, 2u) << "the paused host got no request";
}

// Header numbers are read whatever their zero padding, and a Retry-After too
// large for 64 bits holds the delay at its limit instead of the default.
TEST(BinanceUsWorker, PaddedAndHugeHeaderNumbers) {
  venue_test::MockVenue mock(R"({"symbols":{"BTCUSDT":{}},"routes":{"/api/v3/depth":[
      {"status":200,"headers":{"x-mbx-used-weight-1m":" +0000000000000000000000017 "},
       "body":"{\"lastUpdateId\":5,\"bids\":[],\"asks\":[]}"},
      {"status":429,"headers":{"Retry-After":"99999999999999999999999"},"json":{}}]}})");
  ASSERT_NE(mock.port(), 0) << "the mock venue needs the Debian package python3";
  const auto got = serve_requests(mock.http_base(), 1000, 2);
  ASSERT_EQ(got.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<DepthSnapshot>(got[0].outcome));
  EXPECT_EQ(binanceus_used_weight.load() & 0xFFFFFFFFu, 17u);
  const auto& refused = std::get<SnapshotFailure>(got[1].outcome);
  EXPECT_EQ(refused.text, "HTTP 429 (retry after 18446744073709551615 ms)");
  EXPECT_EQ(refused.retry_after_ms, UINT64_MAX);
}

// A held wall clock for the helper's budget wait: sleeping moves it on.
std::atomic<int64_t> g_held_now{0};
std::atomic<int64_t> g_slept{0};
int64_t held_clock() {
  return g_held_now.load();
}
void held_sleep(int64_t ns) {
  g_slept += ns;
  g_held_now += ns;
}

// A helper holding a request while the minute's weight budget is spent waits
// until one second into the next minute, whatever its feed does meanwhile (it
// watches no stop flag), and then asks for the full depth with the budget renewed.
TEST(BinanceUsWorker, ASpentBudgetHoldsTheRequestUntilTheMinuteHasTurned) {
  venue_test::MockVenue mock(R"({"symbols":{"BTCUSDT":{}},"routes":{"/api/v3/depth":[
      {"status":200,"body":"{\"lastUpdateId\":5,\"bids\":[],\"asks\":[]}"}]}})");
  ASSERT_NE(mock.port(), 0) << "the mock venue needs the Debian package python3";
  constexpr int64_t kMinute = 60'000'000'000;
  const int64_t start = 29'000'000 * kMinute + 10'000'000'000;  // 10 s into a minute
  g_held_now = start;
  g_slept = 0;
  SnapshotWorkerConfig c;
  c.requests = std::make_shared<Channel<SnapshotRequest>>();
  c.replies = std::make_shared<Channel<SnapshotReply>>();
  c.base_url = mock.http_base();
  c.weight_budget = 1200;
  c.used_weight = 1200;  // spent in this minute
  c.clock = held_clock;
  c.sleep = held_sleep;
  auto requests = c.requests;
  auto replies = c.replies;
  std::thread worker(binanceus_snapshot_worker, std::move(c));
  requests->send(SnapshotRequest{"BTCUSDT", btcusdt(), 3, 0});
  requests->close();
  std::vector<SnapshotReply> got;
  while (auto r = replies->recv()) got.push_back(std::move(*r));
  worker.join();
  binanceus_used_weight.store(0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<DepthSnapshot>(got[0].outcome));
  EXPECT_EQ(g_slept.load(), 51'000'000'000);  // to one second past the minute
  EXPECT_NE(mock.log().find("/api/v3/depth?symbol=BTCUSDT&limit=5000"), std::string::npos) << mock.log();
}

// Against the mock exchange: instruments from exchangeInfo, the streams in
// the address, books in step with the true book after buffered updates, a
// snapshot and streaming, and a trade-id gap.
TEST(BinanceUsFeed, SessionRebuildsTheTrueBook) {
  venue_test::MockVenue mock(R"({"symbols":{"BTCUSDT":{"tick":"0.01","step":"0.00001000","mid":20000}},
    "ws":[[{"updates":5,"symbol":"BTCUSDT"},{"wait_snapshots":1},{"sleep_ms":100},
           {"updates":200,"symbol":"BTCUSDT"},{"trades":2,"symbol":"BTCUSDT"},
           {"trades":1,"symbol":"BTCUSDT","skip_ids":2}]]})");
  ASSERT_NE(mock.port(), 0) << "the mock venue needs the Debian package python3";
  BinanceUsConfig c;
  c.symbols = {{1, "btcusdt"}};
  c.rest_base = mock.http_base();
  c.stream_address = mock.ws_base() + "/stream";
  BinanceUsFeed feed(c);
  auto prepared = feed.prepare();
  ASSERT_TRUE(prepared) << format_feed_error(prepared.error());
  EXPECT_EQ((*prepared)[0].instrument.qty_exp, 5);
  EXPECT_EQ((*prepared)[0].instrument.symbol.view(), "BTCUSDT");
  EXPECT_EQ(feed.weight_budget(), 6000u);
  EXPECT_TRUE(feed.stream_url().ends_with("/stream?streams=btcusdt@trade/btcusdt@depth@100ms"));
  StopFlag stop{0};
  test::LevelBook book;
  std::vector<MarketEvent> trades;
  auto d = test::run_and_drain(feed, {1}, stop, [&](const MarketEvent& e) {
    book.apply(e);
    if (e.kind() == MarketEventKind::Trade || (e.kind() == MarketEventKind::Gap && e.side() == 1)) {
      trades.push_back(e);
      if (trades.size() == 4) stop.store(1);
    }
  });
  ASSERT_TRUE(d.result) << format_feed_error(d.result.error());
  EXPECT_EQ(d.events.back().id, 8u);
  ASSERT_EQ(trades.size(), 4u);
  EXPECT_EQ(trades[2].kind(), MarketEventKind::Gap);
  EXPECT_EQ(trades[2].id, trades[1].id + 1);
  EXPECT_EQ(trades[3].id, trades[1].id + 3);
  EXPECT_NE(mock.log().find("symbols=%5B%22BTCUSDT%22%5D"), std::string::npos);

  const std::string truth = mock.admin("/__truth?symbol=BTCUSDT");
  const std::map<int64_t, int64_t> want[2] = {test::truth_side(truth, true, 1000),
                                              test::truth_side(truth, false, 1000)};
  ASSERT_FALSE(want[0].empty());
  EXPECT_EQ(book.side[0], want[0]);
  EXPECT_EQ(book.side[1], want[1]);
}

std::atomic<int64_t> g_session_now{0};
int64_t session_clock() {
  return g_session_now.load();
}

// When traffic returns after a silence, every book's state is re-posted and
// the readers get them as one batch. The session's clock is held and moved by
// the test; the venue speaks again only once the retried snapshot is served.
TEST(BinanceUsFeed, SilenceEndsWithEveryBooksStateInOneBatch) {
  venue_test::MockVenue mock(R"({"symbols":{"BTCUSDT":{"mid":20000},"ETHUSDT":{"mid":1000}},
    "routes":{"/api/v3/depth":[{"status":500,"body":"busy"}]},
    "ws":[[{"wait_snapshots":2},{"updates":3,"symbol":"ETHUSDT"}]]})");
  ASSERT_NE(mock.port(), 0) << "the mock venue needs the Debian package python3";
  constexpr int64_t kMs = 1'000'000;
  g_session_now = test::kHeldNs;
  BinanceUsConfig c;
  c.symbols = {{1, "btcusdt"}, {2, "ethusdt"}};
  c.rest_base = mock.http_base();
  c.stream_address = mock.ws_base() + "/stream";
  c.stale_ms = 1000;
  c.clock = session_clock;
  BinanceUsFeed feed(c);
  StopFlag stop{0};
  int phase = 0;
  std::optional<core::MarketEvent> before, eth;
  core::MarketEvent last{};
  auto d = test::run_and_drain(feed, {1, 2}, stop, [&](const MarketEvent& e) {
    const bool status = e.kind() == MarketEventKind::FeedStatus;
    if (phase == 0 && status && e.slot() == 2 && e.id == 4) {
      // BTCUSDT's first snapshot failed (retried 5 s later), ETHUSDT's is in.
      g_session_now += 1500 * kMs;
      phase = 1;
    } else if (phase == 1 && status && e.slot() == 2 && e.id == 5) {
      g_session_now += 4000 * kMs;  // the retry is due; still short of six silences
      phase = 2;
    } else if (phase == 2 && status && e.slot() == 2 && (e.id == 3 || e.id == 4)) {
      before = last;
      eth = e;
      stop.store(1);
    }
    last = e;
  });
  ASSERT_TRUE(d.result) << format_feed_error(d.result.error());
  ASSERT_TRUE(eth && before);
  EXPECT_EQ(eth->id, 4u);
  EXPECT_EQ(before->kind(), MarketEventKind::FeedStatus);
  EXPECT_EQ(before->slot(), 1u);
  EXPECT_EQ(before->ts_recv, eth->ts_recv);
  EXPECT_EQ(before->flags() & core::kFlagEndOfBatch, 0);
  EXPECT_NE(eth->flags() & core::kFlagEndOfBatch, 0);
}

// The receive times of the session's events, those of the snapshot's too, and
// its last message's time come from the feed's clock, not from the system's
// wall clock, which may be stepped.
TEST(BinanceUsFeed, ReceiveTimesComeFromTheFeedsClock) {
  venue_test::MockVenue mock(R"({"symbols":{"BTCUSDT":{"tick":"0.01","step":"0.00001000","mid":20000}},
    "ws":[[{"updates":5,"symbol":"BTCUSDT"},{"wait_snapshots":1},{"updates":20,"symbol":"BTCUSDT"},
           {"trades":2,"symbol":"BTCUSDT"}]]})");
  ASSERT_NE(mock.port(), 0) << "the mock venue needs the Debian package python3";
  BinanceUsConfig c;
  c.symbols = {{1, "btcusdt"}};
  c.rest_base = mock.http_base();
  c.stream_address = mock.ws_base() + "/stream";
  c.clock = test::held_clock;
  BinanceUsFeed feed(c);
  StopFlag stop{0};
  size_t trades = 0;
  bool snapshot = false;
  auto d = test::run_and_drain(feed, {1}, stop, [&](const MarketEvent& e) {
    snapshot |= e.kind() == MarketEventKind::SnapshotEnd;
    trades += e.kind() == MarketEventKind::Trade;
    if (snapshot && trades >= 2) stop.store(1);
  });
  ASSERT_TRUE(d.result) << format_feed_error(d.result.error());
  EXPECT_TRUE(snapshot);
  test::expect_received_at(d, test::kHeldNs);
}

TEST(BinanceUsFeed, PrepareErrorsAndStop) {
  venue_test::MockVenue mock(R"({"symbols":{"BTCUSDT":{}}})");
  ASSERT_NE(mock.port(), 0) << "the mock venue needs the Debian package python3";
  BinanceUsConfig c;
  c.rest_base = mock.http_base();
  EXPECT_EQ(BinanceUsFeed(c).prepare().error().text, "Binance.US: no symbols configured");
  c.symbols = {{1, "ethusd"}};
  EXPECT_EQ(BinanceUsFeed(c).prepare().error().text, "unknown Binance.US symbol ETHUSD");

  // An answer that is not one JSON value: the JSON reader's words and where it stopped.
  const std::pair<const char*, const char*> unreadable[] = {
      {R"({\"symbols\":[]} x)", "exchangeInfo: JSON error at byte 15: trailing characters"},
      {R"({\"symbols\":[)", "exchangeInfo: JSON error at byte 12: unexpected end"},
  };
  for (const auto& [body, want] : unreadable) {
    venue_test::MockVenue bad(std::string(R"({"routes":{"/api/v3/exchangeInfo":[{"status":200,"body":")") + body +
                              R"("}]}})");
    BinanceUsConfig bc;
    bc.rest_base = bad.http_base();
    bc.symbols = {{1, "btcusdt"}};
    auto p = BinanceUsFeed(bc).prepare();
    ASSERT_FALSE(p) << body;
    EXPECT_EQ(p.error().kind, FeedErrorKind::Protocol) << body;
    EXPECT_EQ(p.error().text, want) << body;
  }
  c.symbols = {{1, "btcusdt"}};
  c.stream_address = "ws://127.0.0.1:1/stream";  // nothing listens there
  BinanceUsFeed dead(c);
  auto s = test::run_until_refused(dead, {1}, 2);
  ASSERT_TRUE(s.result);
  EXPECT_EQ(s.events.back().id, 8u);
  EXPECT_EQ(s.words[kWordFeedState], static_cast<uint64_t>(FeedState::Stopped));
}

// The weight limit is any JSON number with an integral value, as the exchange may
// write it; one that is not integral, or another interval, leaves the default.
TEST(BinanceUsFeed, PrepareReadsTheWeightLimitAsAnInteger) {
  const std::pair<const char*, uint32_t> cases[] = {
      {R"(\"intervalNum\":1,\"limit\":7000)", 7000},     {R"(\"intervalNum\":1.0,\"limit\":7000.0)", 7000},
      {R"(\"intervalNum\":1e0,\"limit\":7e3)", 7000},    {R"(\"intervalNum\":1,\"limit\":0)", 0},
      {R"(\"intervalNum\":1,\"limit\":7000.5)", 1200},   {R"(\"intervalNum\":1,\"limit\":4294967296)", 1200},
      {R"(\"intervalNum\":1,\"limit\":\"7000\")", 1200}, {R"(\"intervalNum\":2.0,\"limit\":7000)", 1200},
  };
  for (const auto& [members, want] : cases) {
    const std::string body =
        std::string(R"({\"rateLimits\":[{\"rateLimitType\":\"REQUEST_WEIGHT\",\"interval\":\"MINUTE\",)") + members +
        R"(}],\"symbols\":[{\"symbol\":\"BTCUSDT\",\"filters\":[{\"filterType\":\"PRICE_FILTER\",)"
        R"(\"tickSize\":\"0.01\"},{\"filterType\":\"LOT_SIZE\",\"stepSize\":\"0.001\"}]}]})";
    venue_test::MockVenue mock(std::string(R"({"routes":{"/api/v3/exchangeInfo":[{"status":200,"body":")") + body +
                               R"("}]}})");
    ASSERT_NE(mock.port(), 0) << "the mock venue needs the Debian package python3";
    BinanceUsConfig c;
    c.rest_base = mock.http_base();
    c.symbols = {{1, "btcusdt"}};
    BinanceUsFeed feed(c);
    auto p = feed.prepare();
    ASSERT_TRUE(p) << format_feed_error(p.error()) << members;
    EXPECT_EQ(feed.weight_budget(), want) << members;
  }
}

}  // namespace
}  // namespace qx::feed
