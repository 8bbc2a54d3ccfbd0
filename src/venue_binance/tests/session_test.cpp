// The Binance REST worker and WebSocket session against the mock venue: the
// mock keeps the true books; the test rebuilds each book from the events that
// reached the ring and compares, through gaps, resyncs, reconnects and bad frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

#include "venue_api/tests/mock_peer.hpp"
#include "venue_binance/adapter.hpp"
#include "venue_binance/rest.hpp"
#include "venue_binance/tests/rig.hpp"

namespace qx::venue_binance {
namespace {

using namespace std::chrono_literals;
using core::MarketEventKind;

// The base ends in a slash while the paths the tests ask for begin with one, so each use of this
// helper also exercises how the client joins the two. The stats object is new for each client,
// which lets the tests expect exact counter values.
BinanceRestClient client_for(const venue_test::MockVenue& mock) {
  BinanceRestClient c;
  c.base = mock.http_base() + "/";
  c.stats = std::make_shared<BinanceFeedStats>();
  return c;
}

TEST(BinanceRest, DepthBodyReading) {
  // Price exponent 2 with a tick of 5 units makes a grid of 0.05, and the results count prices in
  // ticks: 1.05 is 105 units, or 21 ticks. Size exponent 3 counts thousandths, so a size of "2"
  // becomes 2000.
  const core::Instrument ins = test::instrument(1, "BTCUSDT", 2, 5, 3);
  auto ok = binance_read_depth_body(
      R"({"lastUpdateId":77,"bids":[["1.00","1"],[ "1.12" , "0" ],["1.05","2"],["1.05","3"]],"asks":[["2.07","1.0001"],["2.00",5]]})",
      ins);
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->last_update_id, 77u);
  ASSERT_EQ(ok->bids.size(), 3u);  // the zero-size level is left out
  // Bids come back highest first although the body lists 1.00 before 1.05.
  EXPECT_EQ(ok->bids[0].price, 21);
  EXPECT_EQ(ok->bids[0].size, 2000);  // equal prices keep their arrival order
  EXPECT_EQ(ok->bids[1].size, 3000);
  EXPECT_EQ(ok->bids[2].price, 20);
  ASSERT_EQ(ok->asks.size(), 2u);
  // Asks come back lowest first: 2.00 is 200 / 5 = 40 ticks and moves ahead of the ask listed
  // before it. Its size is a bare JSON number, which is accepted like a quoted one.
  EXPECT_EQ(ok->asks[0].price, 40);
  EXPECT_EQ(ok->asks[1].flags, 16);   // 2.02 is not on the 0.05 grid
  EXPECT_EQ(ok->prices_rounded, 2u);  // 1.12 counts although it was left out
  // This is the size 1.0001, which has a fourth decimal where the instrument keeps three.
  EXPECT_EQ(ok->sizes_inexact, 1u);
  struct C {
    const char* body;
    const char* want;
  };
  // Each body is valid JSON with one defect in its content. The first id has 21 digits and exceeds
  // the largest 64-bit value, which has 20; it must be refused, not wrapped. A level must hold
  // exactly two entries, so both one and three are malformed.
  const C bad[] = {
      {R"({"lastUpdateId":123456789012345678901,"bids":[],"asks":[]})", "no lastUpdateId"},
      {R"({"lastUpdateId":"-1","bids":[],"asks":[]})", "no lastUpdateId"},
      {R"({"lastUpdateId":1,"bids":{},"asks":[]})", "no bids/asks"},
      {R"({"lastUpdateId":1,"bids":[]})", "no bids/asks"},
      {R"({"lastUpdateId":1,"bids":[["1"]],"asks":[]})", "malformed level"},
      {R"({"lastUpdateId":1,"bids":[["1","2","3"]],"asks":[]})", "malformed level"},
      {R"({"lastUpdateId":1,"bids":[["x","2"]],"asks":[]})", "malformed level"},
  };
  for (const auto& c : bad) {
    auto r = binance_read_depth_body(c.body, ins);
    ASSERT_FALSE(r.has_value()) << c.body;
    EXPECT_EQ(r.error(), std::string("feed protocol error: Binance depth snapshot: ") + c.want);
  }
}

// The route table gives each path one scripted answer. The paths are asked in an order that
// matters, because a refusal leaves a pause in the client that the following request meets first.
TEST(BinanceRest, StatusesRetryAfterAndWeight) {
  venue_test::MockVenue mock(R"({"weight": 42, "routes": {
      "/a": [{"status": 429, "headers": {"Retry-After": "1"}}],
      "/r1": [{"status": 429}],
      "/r2": [{"status": 418}],
      "/r3": [{"status": 418, "headers": {"Retry-After": "7200"}}],
      "/r4": [{"status": 429, "headers": {"Retry-After": " +7 "}}],
      "/r5": [{"status": 429, "headers": {"Retry-After": "soon"}}],
      "/r6": [{"status": 418, "headers": {"Retry-After": "99999999999999999"}}],
      "/c": [{"status": 201, "body": "made"}],
      "/d": [{"status": 200, "body": "ok", "headers": {"x-mbx-used-weight-1m": " +77 "}}]}})");
  BinanceRestClient c = client_for(mock);
  // Taken before the request, so the wait measured from here is at least the announced second,
  // however long the answer took.
  const auto asked = std::chrono::steady_clock::now();
  auto a = binance_rest_get(c, "/a", 5);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().retry_after_ms, 1000u);
  EXPECT_EQ(a.error().status, 429);
  EXPECT_EQ(a.error().message, "HTTP 429 (retry after 1000 ms)");
  // The next request of any kind first sleeps out the pause, which runs from the answer.
  ASSERT_TRUE(c.pause_until);
  // Copied before the next request, which works on the same client and may change the stored
  // pause.
  const auto paused_until = *c.pause_until;
  EXPECT_GE(paused_until - asked, 1000ms);
  auto d = binance_rest_get(c, "/d", 1);
  EXPECT_GE(std::chrono::steady_clock::now(), paused_until);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(*d, "ok");
  // The header value has spaces and a plus sign around it, and is still read as 77.
  EXPECT_EQ(c.stats->used_weight.load(), 77u);

  // The venue's wait is kept whole, however long (a ban of hours included); a stopping
  // session ends the pause at once, so the table does not wait the pauses out.
  c.cancel = std::make_shared<std::atomic<bool>>(true);
  struct Wait {
    const char* path;
    uint64_t retry_ms;
    const char* message;
  };
  // Without a usable Retry-After, 429 waits 60 s and 418 waits 120 s; "soon" counts as unusable.
  // Otherwise the seconds become milliseconds: 7200 gives 7200000. For /r6 the product is about
  // 10^20, beyond the 64-bit maximum of about 1.8 * 10^19, so the wait saturates instead of
  // wrapping to a short one.
  const Wait waits[] = {
      {"/r1", 60000, "HTTP 429 (retry after 60000 ms)"},
      {"/r2", 120000, "HTTP 418 (retry after 120000 ms)"},
      {"/r3", 7200000, "HTTP 418 (retry after 7200000 ms)"},
      {"/r4", 7000, "HTTP 429 (retry after 7000 ms)"},
      {"/r5", 60000, "HTTP 429 (retry after 60000 ms)"},
      {"/r6", UINT64_MAX, "HTTP 418 (retry after 18446744073709551615 ms)"},
  };
  for (const Wait& w : waits) {
    const auto before = std::chrono::steady_clock::now();
    auto r = binance_rest_get(c, w.path, 1);
    ASSERT_FALSE(r.has_value()) << w.path;
    EXPECT_EQ(r.error().retry_after_ms, w.retry_ms) << w.path;
    EXPECT_EQ(r.error().message, w.message) << w.path;
    ASSERT_TRUE(c.pause_until) << w.path;
    // A saturated wait cannot be added to the current time without overflow, so the pause is
    // expected at the clock's last time point.
    if (w.retry_ms == UINT64_MAX)
      EXPECT_EQ(*c.pause_until, std::chrono::steady_clock::time_point::max());
    else
      EXPECT_GE(*c.pause_until - before, std::chrono::milliseconds(w.retry_ms)) << w.path;
  }
  // The pause left by /r6 has no practical end, so this request returns only because the cancel
  // flag is set. It is still sent, and its answer shows that a 201 counts as a failure, with a 5 s
  // retry.
  const auto t1 = std::chrono::steady_clock::now();
  auto cc = binance_rest_get(c, "/c", 1);
  EXPECT_LT(std::chrono::steady_clock::now() - t1, 60s);
  ASSERT_FALSE(cc.has_value());
  EXPECT_EQ(cc.error().retry_after_ms, 5000u);
  EXPECT_EQ(cc.error().message, "HTTP 201: made");
  // The failures are /a, the six rows of the table and /c; /d succeeded and is not counted.
  EXPECT_EQ(c.stats->rest_failures.load(), 8u);

  // A client pointed at a local port where no server is expected: with no HTTP answer there is no
  // status to report, so it stays 0 and the retry wait is one second.
  BinanceRestClient none;
  none.base = "http://127.0.0.1:1";
  none.stats = std::make_shared<BinanceFeedStats>();
  auto n = binance_rest_get(none, "/x", 1);
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().retry_after_ms, 1000u);
  EXPECT_EQ(n.error().status, 0);
}

// The tests set the client's wall clock by assigning this variable. It stands still while the
// client sleeps, and the real waiting time is measured separately with the steady clock.
int64_t fake_wall = 0;
int64_t fake_wall_ms() {
  return fake_wall;
}

TEST(BinanceRest, PacingKeepsToHalfTheBudget) {
  venue_test::MockVenue mock(R"({})");
  BinanceRestClient c = client_for(mock);
  c.wall_ms = fake_wall_ms;
  // Windows of 30 s: a request that is not paced is asked at the window's start, where a
  // pace would wait over 30 s, far longer than one request to the loopback server takes
  // even on a loaded machine; the paced one is asked 2 s before the window ends.
  c.window_ms = 30'000;
  // Half of this limit is 3000, the most that used weight plus the new request may reach before
  // the client waits.
  c.weight_limit = 6000;
  fake_wall = 0;
  // The server's count belongs to window 0. The fake times 0 and 28500 both lie in that 30 s
  // window, so the count still applies in the second case.
  c.server_window = 0;
  c.server_used = 2950;
  auto t0 = std::chrono::steady_clock::now();
  (void)binance_rest_get(c, "/api/v3/time", 50);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);  // 3000 fits half the budget
  // 2990 + 50 = 3040 goes over 3000, so this request must wait for the next window.
  c.server_used = 2990;
  // Clears what the client has counted itself, so the earlier request does not add to the figures
  // set here.
  c.local_used = 0;
  fake_wall = 28'500;
  t0 = std::chrono::steady_clock::now();
  (void)binance_rest_get(c, "/api/v3/time", 50);
  // Until the next window plus a sixtieth of it plus 1 ms: 30000 + 500 + 1 - 28500.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 2001ms);
  // A limit of 0 turns pacing off: even a used weight of a million does not delay the request.
  c.weight_limit = 0;
  c.server_used = 1000000;
  fake_wall = 0;
  t0 = std::chrono::steady_clock::now();
  (void)binance_rest_get(c, "/api/v3/time", 50);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
}

// The scripted depth route has a single answer, the refusal; the second depth request gets the
// mock's own book. Open interest is scripted twice, first with nine decimals and then with three.
TEST(BinanceRest, WorkerServesSnapshotsAndOpenInterest) {
  venue_test::MockVenue mock(R"({"symbols": {"BTCUSDT": {}}, "routes": {
      "/api/v3/depth": [{"status": 400, "body": "{\"code\":-1130}"}],
      "/fapi/v1/openInterest": [{"status": 200, "body": "{\"openInterest\":\"12345.678000001\"}"},
                                {"status": 200, "body": "{\"openInterest\":\"12345.678\"}"}]}})");
  auto requests = std::make_shared<Channel<BinanceRestRequest>>();
  auto results = std::make_shared<Channel<BinanceRestResult>>();
  BinanceRestClient c = client_for(mock);
  c.depth_limit = 5000;
  // The worker runs on its own copy of the client, but the copy shares this stats object. That is
  // how the test sees the depth limit the worker lowered.
  auto stats = c.stats;
  std::thread worker([=]() mutable { binance_rest_worker_main(*requests, *results, c); });
  const core::Instrument ins = test::instrument(1, "BTCUSDT", 2, 1, 8);
  // The 3 is the generation, which the worker hands back in the result so the receiver can tell
  // which round of requests it answers.
  requests->send(DepthSnapshotRequest{"BTCUSDT", ins, 3, 0});
  requests->send(DepthSnapshotRequest{"BTCUSDT", ins, 3, 0});
  requests->send(OpenInterestRequest{"BTCUSDT", 3, 0});
  requests->send(OpenInterestRequest{"BTCUSDT", 3, 0});
  // The four results are taken before the channel is closed, and they arrive in the order of the
  // requests. Closing the request channel is what lets the worker return, so it must come before
  // the join.
  auto r1 = results->recv();
  auto r2 = results->recv();
  auto r3 = results->recv();
  auto r4 = results->recv();
  requests->close();
  worker.join();
  ASSERT_TRUE(std::holds_alternative<FailedResult>(*r1));
  // A retry wait of 0 lets the caller ask again at once: the refusal was about the size of the
  // request, and the limit has already gone from 5000 to 1000.
  EXPECT_EQ(std::get<FailedResult>(*r1).retry_after_ms, 0u);
  EXPECT_EQ(stats->depth_limit.load(), 1000u);
  ASSERT_TRUE(std::holds_alternative<DepthSnapshotResult>(*r2));
  EXPECT_EQ(std::get<DepthSnapshotResult>(*r2).generation, 3u);
  EXPECT_EQ(std::get<DepthSnapshotResult>(*r2).bids.size(), 20u);
  EXPECT_EQ(std::get<OpenInterestResult>(*r3).message, "open interest: malformed body");
  const auto& oi = std::get<OpenInterestResult>(*r4);
  ASSERT_TRUE(oi.reading.has_value());
  // Open interest is kept in units of 1e-8: 12345.678 becomes 1234567800000. The nine-decimal
  // reading before it does not fit that scale and was reported as malformed.
  EXPECT_EQ(oi.reading->value, 1234567800000);
  // The scripted body carries no time, which is read as 0.
  EXPECT_EQ(oi.reading->time_ms, 0);
  // The refused request counts as well as the successful one.
  EXPECT_EQ(stats->snapshot_requests.load(), 2u);
  const std::string log = mock.log();
  EXPECT_NE(log.find("/api/v3/depth?symbol=BTCUSDT&limit=5000"), std::string::npos);
  EXPECT_NE(log.find("/api/v3/depth?symbol=BTCUSDT&limit=1000"), std::string::npos);
}

// Applies the events of the ring to plain maps, one book per slot.
struct BookMirror {
  // Keyed by slot, then by price, with the quantity as value. A slot gets its entry at the first
  // clear or level event, even if its book is empty afterwards.
  std::map<uint32_t, std::map<int64_t, int64_t>> bids, asks;
  // Events are kept in arrival order, so tests can also check what was reported before or after
  // something else.
  std::vector<core::MarketEvent> all;
  void apply(const core::MarketEvent& e) {
    all.push_back(e);
    const uint32_t s = e.slot();
    if (e.kind() == MarketEventKind::ClearBook) {
      bids[s].clear();
      asks[s].clear();
    } else if (e.kind() == MarketEventKind::BookLevel) {
      auto& side = e.side() == 0 ? bids[s] : asks[s];
      // Deleted levels are erased, not stored as zero, because the comparison with the venue's
      // book is plain map equality.
      if (e.qty <= 0)
        side.erase(e.price);
      else
        side[e.price] = e.qty;
    }
  }
  // The default id matches every event of the kind. For FeedStatus events the id holds the status
  // code, so passing one counts that status; a status sent to both slots counts twice.
  size_t count(MarketEventKind k, uint64_t id = UINT64_MAX) const {
    size_t n = 0;
    for (const auto& e : all) n += e.kind() == k && (id == UINT64_MAX || e.id == id);
    return n;
  }
};

// "20000.05" with two decimals as 2000005; written plainly, independent of the product code.
int64_t fixed(const std::string& s, int places) {
  // Works on the text alone, without floating point. The fraction is padded with zeros or cut to
  // the wanted length, never rounded: "1.5" with 8 places gives "1" + "50000000", and a number
  // without a dot gets only zeros.
  const size_t dot = s.find('.');
  std::string digits = s.substr(0, dot);
  std::string frac = dot == std::string::npos ? "" : s.substr(dot + 1);
  frac.resize(places, '0');
  return std::stoll(digits + frac);
}

// The mock's true book as maps.
bool truth_matches(const venue_test::MockVenue& mock, const std::string& sym, const BookMirror& m, uint32_t slot) {
  // True only if both sides match exactly, with no extra or missing level. The scales of 2 and 8
  // places fit the symbols used here, whose tick is 0.01, so that a price in ticks equals a price
  // in hundredths.
  const std::string body = mock.admin("/__truth?symbol=" + sym);
  auto v = core::json_parse(body);
  if (!v) return false;
  std::map<int64_t, int64_t> tb, ta;
  for (const auto& l : core::json_object_get(*v, "bids")->arr) tb[fixed(l.arr[0].s, 2)] = fixed(l.arr[1].s, 8);
  for (const auto& l : core::json_object_get(*v, "asks")->arr) ta[fixed(l.arr[0].s, 2)] = fixed(l.arr[1].s, 8);
  // Looked up with find because the mirror is const, and so that a slot that has received nothing
  // is a mismatch, not an empty book.
  auto bi = m.bids.find(slot), ai = m.asks.find(slot);
  return bi != m.bids.end() && ai != m.asks.end() && bi->second == tb && ai->second == ta;
}

// One session on its own thread, with the test thread as the only reader of the ring. Change the
// adapter before start(), and join the thread before this object goes away: destroying a joinable
// std::thread ends the program.
struct SessionRun {
  BinanceAdapter adapter;
  feed::FeedRouter router;
  spsc::SpscConsumer<core::MarketEvent> reader;
  feed::StopFlag stop{0};
  std::thread thread;
  std::expected<void, feed::FeedError> result;
  BookMirror mirror;

  SessionRun(const venue_test::MockVenue& mock, bool futures = false) {
    // The leading numbers 1 and 2 are the slots that the router below is built for and that the
    // mirror's books are keyed by.
    adapter.symbols = {{1, 22, "BTCUSDT"}, {2, 22, "ETHUSDT"}};
    adapter.ws_base = mock.ws_base();
    adapter.rest_base = mock.http_base();
    adapter.futures = futures;
    adapter.agg_trades = futures;
    auto [r, rd, wake] = feed::feed_router_single_route({1, 2});
    router = std::move(r);
    reader = std::move(rd);
  }
  void start() {
    // The session thread writes the result, so read it only after the join. The lambda holds this,
    // so the object must stay in place while the session runs.
    thread = std::thread([this] { result = binance_session_run(adapter, router, stop); });
  }
  void pump() {
    while (auto e = reader.pop()) mirror.apply(*e);
  }
  // Empties the ring before each check, so the condition sees the mirror up to date. It returns
  // false when the limit passes, and callers must still finish the session then.
  template <class F>
  bool pump_until(F&& cond, std::chrono::milliseconds limit = 25000ms) {
    return venue_test::wait_until(
        [&] {
          pump();
          return cond();
        },
        limit);
  }
  // The private ring holds 65,536 events, far more than a test produces, so
  // the session never waits for this thread while it is being joined.
  void finish() {
    // The last pump comes after the join because the session sends its closing statuses on the way
    // out; an earlier one could miss them.
    stop = 1;
    thread.join();
    pump();
  }
};

TEST(BinanceSession, BooksFollowTheVenueThroughGapsAndBadFrames) {
  venue_test::MockVenue mock(R"({"seed": 7,
    "symbols": {"BTCUSDT": {"tick": "0.01", "step": "0.00000001", "mid": 20000},
                "ETHUSDT": {"tick": "0.01", "step": "0.00000001", "mid": 3000}},
    "ws": [[
      {"updates": 15, "symbol": "BTCUSDT", "interval_ms": 2},
      {"updates": 8, "symbol": "ETHUSDT"},
      {"wait_snapshots": 2},
      {"updates": 30, "symbol": "BTCUSDT", "interval_ms": 1},
      {"skip_updates": 2, "symbol": "BTCUSDT"},
      {"updates": 10, "symbol": "BTCUSDT"},
      {"wait_snapshots": 3},
      {"updates": 25, "symbol": "BTCUSDT", "interval_ms": 1},
      {"updates": 5, "symbol": "ETHUSDT"},
      {"trades": 4, "symbol": "BTCUSDT"},
      {"trades": 2, "symbol": "BTCUSDT", "skip_ids": 3},
      {"raw": "{\"e\":\"depthUpdate\",\"s\":\"BTCUSDT\",\"U\":"},
      {"raw": "{\"result\":null,\"id\":1}"},
      {"binary": "x"},
      {"updates": 5, "symbol": "BTCUSDT"},
      {"done": true}]]})");
  ASSERT_NE(mock.port(), 0);
  SessionRun run(mock);
  run.start();
  // The script being done is not enough, since the last updates or a snapshot may still be on
  // their way. Both books must also equal the venue's.
  const bool synced = run.pump_until([&] {
    return mock.admin("/__state").find("\"done\": true") != std::string::npos &&
           truth_matches(mock, "BTCUSDT", run.mirror, 1) && truth_matches(mock, "ETHUSDT", run.mirror, 2);
  });
  // The session is joined before the first ASSERT that can leave the test, as leaving with the
  // thread running would end the whole program.
  run.finish();
  ASSERT_TRUE(run.result.has_value());
  EXPECT_TRUE(synced);
  const BinanceFeedStats& st = *run.adapter.stats;
  // Two snapshots load the books at the start and a third reloads BTCUSDT after the skipped
  // updates.
  EXPECT_GE(st.snapshots_applied.load(), 3u);
  EXPECT_GE(st.book_gaps.load(), 1u);
  EXPECT_EQ(st.trade_gaps.load(), 1u);
  // The cut-off depthUpdate is the one decode error; the subscription reply and the binary frame
  // count as ignored below.
  EXPECT_EQ(st.decode_errors.load(), 1u);
  EXPECT_GE(st.ignored.load(), 2u);
  EXPECT_EQ(st.connections.load(), 1u);
  // Feed statuses: connecting, connected, loading, stopped; per book: live, then reloading after the gap.
  EXPECT_GE(run.mirror.count(MarketEventKind::FeedStatus, 9), 2u);
  EXPECT_GE(run.mirror.count(MarketEventKind::FeedStatus, 1), 2u);
  EXPECT_GE(run.mirror.count(MarketEventKind::FeedStatus, 4), 3u);
  EXPECT_GE(run.mirror.count(MarketEventKind::FeedStatus, 3), 3u);
  // One stopped status for each of the two slots, and no repeats.
  EXPECT_EQ(run.mirror.count(MarketEventKind::FeedStatus, 8), 2u);
  EXPECT_GE(run.mirror.count(MarketEventKind::Gap), 2u);
  // Four trades, then two more after the skipped ids: a trade gap is reported, but the trades
  // behind it are still delivered.
  EXPECT_EQ(run.mirror.count(MarketEventKind::Trade), 6u);
  EXPECT_EQ(run.router.words[feed::kWordFeedState], 6u);
  EXPECT_EQ(run.router.words[feed::kWordBookMode], 1u);
  // The script asks for 98 updates, 6 trades and 3 odd frames, so the bound leaves some room.
  EXPECT_GT(run.router.words[feed::kWordMessagesIn], 90u);
  const std::string log = mock.log();
  EXPECT_NE(log.find("btcusdt@trade/btcusdt@depth@100ms/ethusdt@trade/ethusdt@depth@100ms"), std::string::npos);
}

TEST(BinanceSession, ReconnectsAfterCloseAndShutdownNotice) {
  venue_test::MockVenue mock(R"({"symbols": {"BTCUSDT": {}, "ETHUSDT": {}},
    "ws": [[{"updates": 3, "symbol": "BTCUSDT"}, {"close": 1008}],
           [{"wait_snapshots": 4}, {"shutdown": true}],
           [{"updates": 3, "symbol": "BTCUSDT"}, {"done": true}]]})");
  SessionRun run(mock);
  run.start();
  // The status count alone could be met by the first drop, which reports to both slots. Waiting
  // for the third connection makes sure both drops have happened.
  const bool third = run.pump_until([&] {
    return mock.admin("/__state").find("\"ws_connections\": 3") != std::string::npos &&
           run.mirror.count(MarketEventKind::FeedStatus, 2) >= 2;
  });
  run.finish();
  ASSERT_TRUE(third);
  std::vector<int64_t> reasons;
  // Only slot 1 is read, so each drop gives one entry. The aux field holds the reason: the peer's
  // close code first, then 1001 for the shutdown notice.
  for (const auto& e : run.mirror.all)
    if (e.kind() == MarketEventKind::FeedStatus && e.id == 2 && e.slot() == 1) reasons.push_back(e.aux);
  ASSERT_GE(reasons.size(), 2u);
  EXPECT_EQ(reasons[0], 1008);
  EXPECT_EQ(reasons[1], 1001);
  EXPECT_GE(run.router.words[feed::kWordReconnects], 2u);
  // Two books reload after each of the two reconnects.
  EXPECT_GE(run.router.words[feed::kWordBookResyncs], 4u);
}

// The peer's pong and its close are messages the session read: both count in the router's
// message and byte counters, and neither is taken for an ignored binary message.
TEST(BinanceSession, PongsAndThePeersCloseCountAsMessages) {
  venue_test::MockVenue mock(R"({"symbols": {"BTCUSDT": {}, "ETHUSDT": {}},
    "ws": [[{"pong": "abcd"}, {"close": 1008}], [{"done": true}]]})");
  SessionRun run(mock);
  run.start();
  const bool second = run.pump_until([&] {
    return mock.admin("/__state").find("\"done\": true") != std::string::npos &&
           run.mirror.count(MarketEventKind::FeedStatus, 2) >= 1;
  });
  run.finish();
  ASSERT_TRUE(second);
  EXPECT_EQ(run.router.words[feed::kWordMessagesIn], 2u);
  EXPECT_EQ(run.router.words[feed::kWordBytesIn], 4u + 2u);  // "abcd", then the close code
  EXPECT_EQ(run.adapter.stats->ignored.load(), 0u);
  EXPECT_EQ(run.adapter.stats->connections.load(), 2u);
}

TEST(BinanceSession, StartFailuresAndEarlyStop) {
  // Empty symbol list: status 10 with value 1 and the configuration error.
  venue_test::MockVenue mock(R"({"symbols": {"BTCUSDT": {}, "ETHUSDT": {}}})");
  {
    SessionRun run(mock);
    run.adapter.symbols.clear();
    run.start();
    // Nothing sets the stop flag here: the session must return on its own when it has no symbols.
    run.thread.join();
    run.pump();
    ASSERT_FALSE(run.result.has_value());
    EXPECT_EQ(feed::format_feed_error(run.result.error()),
              "feed configuration error: Binance spot: no symbols configured");
    EXPECT_EQ(run.router.words[feed::kWordFeedState], 7u);
  }
  {
    SessionRun run(mock);
    // Set before the thread starts, so the session sees it before connecting. It ends without
    // error and reports stopped for both slots, but never connecting.
    run.stop = 1;
    run.start();
    run.thread.join();
    run.pump();
    ASSERT_TRUE(run.result.has_value());
    EXPECT_EQ(run.mirror.count(MarketEventKind::FeedStatus, 9), 0u);
    EXPECT_EQ(run.mirror.count(MarketEventKind::FeedStatus, 8), 2u);
  }
  // Both sessions above used this mock, so its log shows that neither opened a WebSocket.
  EXPECT_EQ(mock.log().find("\"ws\": \"open\""), std::string::npos);
}

TEST(BinanceSession, FuturesPollsOpenInterestAndStoresMarks) {
  venue_test::MockVenue mock(R"({"futures": true, "symbols": {"BTCUSDT": {}, "ETHUSDT": {}},
    "ws": [[{"wait_snapshots": 2}, {"updates": 5, "symbol": "BTCUSDT"},
            {"mark": {"p": "20000.5", "i": "20000.1", "P": "20000.2", "r": "0.0001", "T": 1700000800000},
             "symbol": "BTCUSDT"}, {"done": true}]]})");
  SessionRun run(mock, true);
  run.start();
  const bool ok = run.pump_until([&] {
    // The session thread writes these records, so they are read under their lock. It is released
    // after each check; holding it through finish() could block the session that is being joined.
    std::lock_guard lock(run.adapter.marks->lock);
    return run.adapter.marks->records.size() == 2 && run.adapter.marks->records[0].mark.has_value() &&
           run.adapter.marks->records[1].open_interest.has_value();
  });
  run.finish();
  ASSERT_TRUE(ok);
  std::lock_guard lock(run.adapter.marks->lock);
  // Mark prices are kept in units of 1e-8, so 20000.5 becomes 2000050000000.
  EXPECT_EQ(run.adapter.marks->records[0].mark->mark_price, 2000050000000);
  EXPECT_EQ(run.adapter.marks->records[1].open_interest->value, 1234567800000);
  EXPECT_EQ(run.adapter.marks->records[1].open_interest->time_ms, 1700000000123);
  EXPECT_NE(mock.log().find("/fapi/v1/openInterest?symbol=ETHUSDT"), std::string::npos);
  EXPECT_NE(mock.log().find("btcusdt@aggTrade/btcusdt@depth@100ms/btcusdt@markPrice"), std::string::npos);
}

TEST(BinanceSession, SilenceAndConnectionAge) {
  venue_test::MockVenue mock(R"({"symbols": {"BTCUSDT": {}, "ETHUSDT": {}},
    "ws": [[{"wait_snapshots": 2}, {"updates": 2, "symbol": "BTCUSDT"}, {"sleep_ms": 350},
            {"updates": 2, "symbol": "BTCUSDT"}, {"sleep_ms": 5000}],
           [{"done": true}]]})");
  SessionRun run(mock);
  // The 350 ms sleep in the script exceeds this limit and triggers the silence notice. The 5 s
  // sleep outlasts the connection limit of 1 s, so the session is the one that ends the first
  // connection.
  run.adapter.silence_ms = 150;
  run.adapter.max_connection_ms = 1000;
  run.start();
  const bool aged = run.pump_until([&] { return mock.admin("/__state").find("\"done\": true") != std::string::npos; });
  run.finish();
  ASSERT_TRUE(aged);
  std::vector<std::pair<uint64_t, int64_t>> feed_wide;  // (code, value) as slot 1 saw them
  for (const auto& e : run.mirror.all)
    if (e.kind() == MarketEventKind::FeedStatus && e.slot() == 1) feed_wide.emplace_back(e.id, e.aux);
  auto find = [&](uint64_t code, auto pred) {
    return std::find_if(feed_wide.begin(), feed_wide.end(), [&](auto& p) { return p.first == code && pred(p.second); });
  };
  // The value of the silence status is the quiet time in milliseconds, so it must lie above the
  // limit of 150.
  const auto silent = find(5, [](int64_t v) { return v > 150; });
  ASSERT_NE(silent, feed_wide.end());
  // Messages came back: the book's status follows the silence notice.
  EXPECT_NE(std::find_if(silent, feed_wide.end(), [](auto& p) { return p.first == 4; }), feed_wide.end());
  // The reconnect is reported with reason 24, which sets it apart from the close codes a peer
  // sends.
  EXPECT_NE(find(2, [](int64_t v) { return v == 24; }), feed_wide.end());
}

// Passes of one connection as (books in sync, silence reported, time in s), and
// whether the reconnect delay is back at its start after each.
TEST(BinanceSession, HealthyStreakResetsTheDelayAfterAMinute) {
  struct Pass {
    bool in_sync, silent;
    int64_t at_s;
    bool reset;
  };
  // The minute counts from the first healthy pass after a break, and exactly 60 s is enough. In
  // the second run the streak restarts at 70, so 131 is 61 s later; in the third it restarts at
  // 50, so 100 is too early and 111 is enough.
  const std::vector<std::vector<Pass>> runs = {
      // A minute of healthy passes, with or without messages, resets the delay.
      {{true, false, 0, false}, {true, false, 30, false}, {true, false, 59, false}, {true, false, 60, true}},
      // A silence being reported breaks the streak even though no message arrives
      // to end it; the streak starts again when the messages return.
      {{true, false, 0, false},
       {true, true, 40, false},
       {true, true, 61, false},
       {true, false, 70, false},
       {true, false, 131, true}},
      // Books awaiting snapshots (after a reconnect) break it as well.
      {{true, false, 0, false},
       {false, false, 45, false},
       {true, false, 50, false},
       {true, false, 100, false},
       {true, false, 111, true}},
  };
  for (size_t r = 0; r < runs.size(); ++r) {
    // Each run begins with a new streak, so no healthy time carries over from the run before.
    HealthyStreak streak;
    for (size_t i = 0; i < runs[r].size(); ++i) {
      const Pass& p = runs[r][i];
      EXPECT_EQ(healthy_streak_pass(streak, p.in_sync, p.silent, p.at_s * 1000000000LL), p.reset)
          << "run " << r << " pass " << i;
    }
  }
}

TEST(BinanceSession, SleepUnlessStopped) {
  feed::StopFlag stop{0};
  const auto t0 = std::chrono::steady_clock::now();
  // False means the full time was slept, true that the stop flag ended the wait; with the flag
  // already set, the 10 s sleep below must report true.
  EXPECT_FALSE(sleep_unless_stopped(30ms, stop));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 30ms);
  stop = 1;
  EXPECT_TRUE(sleep_unless_stopped(10s, stop));
}

}  // namespace
}  // namespace qx::venue_binance
