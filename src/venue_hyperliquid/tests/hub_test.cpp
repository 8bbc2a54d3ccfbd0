// The Hyperliquid hub: subscriber queues that report what they lose, thread
// start failures that do not wedge the hub, and one shared connection per
// address against the mock venue; plus a whole feed session over it.
#include <gtest/gtest.h>

#include <thread>

#include "core/time.hpp"
#include "feed/limiter.hpp"
#include "venue_hyperliquid/hub.hpp"
#include "venue_hyperliquid/hyperliquid.hpp"
#include "venue_kraken/tests/mock_venue.hpp"
#include "venue_kraken/tests/test_support.hpp"

namespace qx::venue_hyperliquid {
namespace {

using Clock = std::chrono::steady_clock;
using venue_kraken::test::jstr;
using venue_kraken::test::MockVenue;

HubMessage text(const std::string& t) {
  return HubMessage{HubTag::Text, 0, std::make_shared<const std::string>(t)};
}

TEST(HubQueue, FullQueueReportsItsLossesInOrder) {
  HubQueue q(4);
  for (int i = 0; i < 7; ++i) q.offer(text(std::to_string(i)));
  EXPECT_EQ(q.dropped_total(), 3u);
  HubMessage m;
  ASSERT_EQ(q.receive(Clock::now(), m), HubQueue::Recv::Message);
  EXPECT_EQ(*m.text, "0");
  // Room for one message: it is taken, and the loss is reported before it.
  EXPECT_TRUE(q.offer(text("7")));
  EXPECT_FALSE(q.offer(text("8")));
  std::vector<std::string> got;
  while (q.receive(Clock::now(), m) == HubQueue::Recv::Message) {
    got.push_back(m.tag == HubTag::Dropped ? "dropped " + std::to_string(m.value) : *m.text);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"1", "2", "3", "dropped 3", "7", "dropped 1"}));
  EXPECT_EQ(q.dropped_total(), 4u);
  // A loss at the end of the queue is reported once it drains.
  for (int i = 0; i < 6; ++i) q.offer(text("x"));
  int n = 0;
  uint64_t lost = 0;
  while (q.receive(Clock::now(), m) == HubQueue::Recv::Message) {
    ++n;
    if (m.tag == HubTag::Dropped) lost = m.value;
  }
  EXPECT_EQ(n, 5);
  EXPECT_EQ(lost, 2u);
  q.close_sender();
  EXPECT_EQ(q.receive(Clock::now() + std::chrono::seconds(5), m), HubQueue::Recv::Disconnected);
}

TEST(Hub, TestAddressesNeverConnect) {
  auto sub = hub_subscribe("test:nothing", {"BTC"});
  EXPECT_FALSE(sub->hub()->running);
  HubMessage m;
  EXPECT_EQ(sub->receive(Clock::now() + std::chrono::milliseconds(50), m), HubQueue::Recv::Timeout);
  EXPECT_EQ(hub_wanted_coins(*sub->hub()), (std::set<std::string>{"BTC"}));
  sub.reset();
  EXPECT_TRUE(hub_wanted_coins(*hub_find("test:nothing")).empty());
}

TEST(Hub, FailedThreadStartIsRetriedByTheNextRegistration) {
  MockVenue mock(R"({"hl_books":{}})", false);
  ASSERT_TRUE(mock.ok());
  hub_set_timings(HubTimings{std::chrono::milliseconds(300), std::chrono::milliseconds(15000),
                             std::chrono::milliseconds(90000), std::chrono::milliseconds(20000),
                             std::chrono::milliseconds(100)});
  hub_fail_next_thread_start_for_tests();
  auto a = hub_subscribe(mock.ws("/hl"), {"BTC"});
  EXPECT_FALSE(a->hub()->running);
  auto b = hub_subscribe(mock.ws("/hl"), {"BTC"});
  EXPECT_TRUE(b->hub()->running);
  HubMessage m;
  ASSERT_EQ(b->receive(Clock::now() + std::chrono::seconds(60), m), HubQueue::Recv::Message);
  EXPECT_EQ(m.tag, HubTag::Connected);
  a.reset();
  auto hub = b->hub();
  b.reset();
  const auto until = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < until) {
    {
      std::lock_guard g(hub->lock);
      if (!hub->running) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::lock_guard g(hub->lock);
  EXPECT_FALSE(hub->running);
  hub_set_timings(HubTimings{});
}

std::vector<std::string> client_texts(const MockVenue& mock) {
  std::vector<std::string> out;
  for (auto& v : mock.events("ws_text")) out.push_back(jstr(v, "text"));
  return out;
}

std::string sub(const char* method, const char* type, const char* coin) {
  return std::string(R"({"method":")") + method + R"(","subscription":{"type":")" + type + R"(","coin":")" + coin +
         R"("}})";
}

TEST(Hub, OverlappingSessionsShareOneConnection) {
  MockVenue mock(R"({"hl_books":{"BTC":[[{"px":"1","sz":"1"}],[]],"ETH":[[],[]],"SOL":[[],[]]}})");
  ASSERT_TRUE(mock.ok()) << mock.stderr_text();
  hub_set_timings(HubTimings{std::chrono::milliseconds(500), std::chrono::milliseconds(15000),
                             std::chrono::milliseconds(90000), std::chrono::milliseconds(20000),
                             std::chrono::milliseconds(100)});
  auto s1 = hub_subscribe(mock.ws("/hl"), {"BTC", "ETH"});
  auto s2 = hub_subscribe(mock.ws("/hl"), {"ETH", "SOL"});
  ASSERT_TRUE(mock.wait_log([](const MockVenue& m) { return client_texts(m).size() >= 6; }));
  const std::vector<std::string> expect = {sub("subscribe", "l2Book", "BTC"), sub("subscribe", "trades", "BTC"),
                                           sub("subscribe", "l2Book", "ETH"), sub("subscribe", "trades", "ETH"),
                                           sub("subscribe", "l2Book", "SOL"), sub("subscribe", "trades", "SOL")};
  // Both registrations may land before the first pass or one after the other; either way each coin once.
  auto got = client_texts(mock);
  std::vector<std::string> sorted_got(got.begin(), got.begin() + 6), sorted_expect = expect;
  std::sort(sorted_got.begin(), sorted_got.end());
  std::sort(sorted_expect.begin(), sorted_expect.end());
  EXPECT_EQ(sorted_got, sorted_expect);
  EXPECT_EQ(mock.events("ws_open").size(), 1u);
  // Both sessions see every book text, also of coins they did not ask for.
  for (auto* s : {s1.get(), s2.get()}) {
    std::set<std::string> coins;
    HubMessage m;
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (coins.size() < 3 && s->receive(until, m) == HubQueue::Recv::Message) {
      if (m.tag != HubTag::Text) continue;
      for (const char* c : {"BTC", "ETH", "SOL"}) {
        if (m.text->find(std::string(R"("l2Book","data":{"coin":")") + c) != std::string::npos) coins.insert(c);
      }
    }
    EXPECT_EQ(coins.size(), 3u);
  }
  s2.reset();  // ETH is still wanted by s1: only SOL goes
  ASSERT_TRUE(mock.wait_log([](const MockVenue& m) { return client_texts(m).size() >= 8; }));
  got = client_texts(mock);
  EXPECT_EQ(got[6], sub("unsubscribe", "l2Book", "SOL"));
  EXPECT_EQ(got[7], sub("unsubscribe", "trades", "SOL"));
  s1.reset();
  ASSERT_TRUE(mock.wait_log([](const MockVenue& m) { return !m.events("ws_closed").empty(); }));
  got = client_texts(mock);
  ASSERT_EQ(got.size(), 12u);
  EXPECT_EQ(got[8], sub("unsubscribe", "l2Book", "BTC"));
  EXPECT_EQ(got[11], sub("unsubscribe", "trades", "ETH"));
  hub_set_timings(HubTimings{});
}

struct FeedRun {
  HyperliquidAdapter adapter;
  venue_kraken::test::Sink sink{{4, 5}};
  feed::StopFlag stop{0};
  std::expected<void, feed::FeedError> result;
  std::thread th;
  void start() {
    th = std::thread([this] { result = hyperliquid_session_run(adapter, sink.router, stop); });
  }
  ~FeedRun() {
    stop.store(1);
    if (th.joinable()) th.join();
  }
};

TEST(HyperliquidSession, LoadsRestThenStreamsThroughTheHub) {
  MockVenue mock(
      R"({"hl_meta":{"universe":[{"name":"BTC","szDecimals":3},{"name":"ETH","szDecimals":2}]},)"
      R"("hl_books":{"BTC":[[{"px":"100.5","sz":"1.5"}],[{"px":"101","sz":"2"}]],"ETH":[[],[{"px":"9","sz":"1"}]]},)"
      R"("hl_rest_trades":{"BTC":[{"coin":"BTC","px":"100.5","sz":"0.5","side":"B","time":3,"tid":11},)"
      R"({"coin":"BTC","px":"100.5","sz":"0.5","side":"A","time":1,"tid":10}]},)"
      R"("hl_trades":{"BTC":[{"coin":"BTC","px":"100.6","sz":"1","side":"B","time":4,"tid":11},)"
      R"({"coin":"BTC","px":"100.6","sz":"1","side":"B","time":5,"tid":12}]}})");
  ASSERT_TRUE(mock.ok()) << mock.stderr_text();
  FeedRun run;
  run.adapter.rest_address = mock.http();
  run.adapter.ws_address = mock.ws("/hl");
  run.adapter.symbols = {{4, "BTC-PERP"}, {5, "eth"}};
  run.start();
  std::vector<core::MarketEvent> ev;
  std::vector<uint64_t> trade_ids;
  const auto until = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < until && trade_ids.size() < 3) {
    for (auto& e : run.sink.drain()) {
      ev.push_back(e);
      if (e.kind() == core::MarketEventKind::Trade && e.slot() == 4) trade_ids.push_back(e.id);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // REST trades in time order, then the stream's new one; the repeated id 11 only once.
  EXPECT_EQ(trade_ids, (std::vector<uint64_t>{10, 11, 12}));
  run.stop.store(1);
  run.th.join();
  ASSERT_TRUE(run.result);
  for (auto& e : run.sink.drain()) ev.push_back(e);
  bool snapshot = false, stopped = false;
  for (auto& e : ev) {
    if (e.kind() == core::MarketEventKind::SnapshotBegin && e.slot() == 4) snapshot = true;
    if (e.kind() == core::MarketEventKind::FeedStatus && e.id == 8) stopped = true;
  }
  EXPECT_TRUE(snapshot);
  EXPECT_TRUE(stopped);
}

// What the feed has published, as the engine and the data feeds window read it.
std::vector<uint64_t> published(const FeedRun& run) {
  return feed::feed_stats_read(*run.sink.router.stats);
}

// Polls until pred holds; the limit only keeps a broken build from hanging.
template <typename Pred>
bool eventually(Pred pred) {
  const auto until = Clock::now() + std::chrono::seconds(60);
  while (!pred()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The data feeds window's message counters: every text the venue sends on the shared
// connection counts once, with its bytes and its receive time; the REST answers of the
// same run (first load and book polls) are not messages of the stream.
TEST(HyperliquidSession, PublishesACountOfEveryTextTheVenueSends) {
  MockVenue mock(
      R"({"hl_books":{"BTC":[[{"px":"100.5","sz":"1.5"}],[{"px":"101","sz":"2"}]],"ETH":[[],[{"px":"9","sz":"1"}]]},)"
      R"("hl_trades":{"BTC":[{"coin":"BTC","px":"100.6","sz":"1","side":"B","time":4,"tid":11}]}})");
  ASSERT_TRUE(mock.ok()) << mock.stderr_text();
  FeedRun run;
  run.adapter.rest_address = mock.http();
  run.adapter.ws_address = mock.ws("/hl");
  run.adapter.instruments = {hyperliquid_instrument({"BTC", 0, 3}, 4), hyperliquid_instrument({"ETH", 0, 2}, 5)};
  const int64_t started = core::anchored_now_ns();
  run.start();
  // Four subscription answers, the two books and BTC's trades.
  ASSERT_TRUE(mock.wait_log([](const MockVenue& m) { return m.events("ws_sent").size() >= 7; }));
  uint64_t sent = 0, sent_bytes = 0;
  std::vector<uint64_t> w;
  const bool counted = eventually([&] {
    // The venue logs a text before sending it: read first, its log is never behind the counters.
    const std::vector<core::JsonValue> log = mock.events("ws_sent");
    sent = log.size();
    sent_bytes = 0;
    for (const core::JsonValue& v : log)
      sent_bytes += uint64_t(core::json_as_i64(*core::json_object_get(v, "bytes")).value_or(0));
    w = published(run);
    return w[feed::kWordMessagesIn] == sent && w[feed::kWordBytesIn] == sent_bytes;
  });
  EXPECT_TRUE(counted) << w[feed::kWordMessagesIn] << " messages, " << w[feed::kWordBytesIn]
                       << " bytes counted; the venue sent " << sent << " messages, " << sent_bytes << " bytes";
  EXPECT_GE(int64_t(w[feed::kWordLastMessageNs]), started);
  EXPECT_LE(int64_t(w[feed::kWordLastMessageNs]), core::anchored_now_ns());
}

// A text the session has no use for (not JSON, another channel, a malformed trades
// message, a venue error after the books) was still received: it counts like the others.
TEST(HyperliquidSession, CountsTextsItHasNoUseFor) {
  FeedRun run;
  run.adapter.rest_address = "test:";
  run.adapter.ws_address = "test:session-counts";
  run.adapter.instruments = {hyperliquid_instrument({"BTC", 0, 3}, 4)};
  run.start();
  std::shared_ptr<HyperliquidHub> hub;
  ASSERT_TRUE(eventually([&] {
    hub = hub_find("test:session-counts");
    return hub && !hub_wanted_coins(*hub).empty();
  }));
  const std::vector<std::string> texts = {
      R"({"channel":"l2Book","data":{"coin":"BTC","time":5,"levels":[[{"px":"10","sz":"1"}],[]]}})",
      "not json",
      R"({"channel":"pong"})",
      R"({"channel":"trades","data":"none"})",
      R"({"channel":"l2Book","data":{"coin":"BTC","time":6,"levels":[[{"px":"10","sz":"2"}],[]]}} x)",
      R"({"channel":"error","data":"Invalid subscription"})",
  };
  uint64_t bytes = 0;
  for (const std::string& t : texts) {
    hub_broadcast(*hub, HubMessage{HubTag::Text, 0, std::make_shared<const std::string>(t)});
    bytes += t.size();
  }
  // Connection news is no message from the venue.
  hub_broadcast(*hub, HubMessage{HubTag::Silent, 16000, nullptr});
  std::vector<uint64_t> w;
  EXPECT_TRUE(eventually([&] {
    w = published(run);
    return w[feed::kWordFeedState] == uint64_t(feed::FeedState::Silent);
  }));
  EXPECT_EQ(w[feed::kWordMessagesIn], texts.size());
  EXPECT_EQ(w[feed::kWordBytesIn], bytes);
  EXPECT_GT(w[feed::kWordLastMessageNs], 0u);
  run.stop.store(1);
  run.th.join();
  EXPECT_TRUE(run.result);
}

TEST(HyperliquidSession, RefusalBeforeAnyBookEndsTheRun) {
  MockVenue mock(R"({"hl_ws_mode":"refuse"})");
  ASSERT_TRUE(mock.ok());
  FeedRun run;
  run.adapter.rest_address = "test:";  // REST requests fail and are ignored
  run.adapter.ws_address = mock.ws("/hl");
  run.adapter.instruments = {hyperliquid_instrument({"BTC", 0, 3}, 4)};
  run.start();
  run.th.join();
  ASSERT_FALSE(run.result);
  EXPECT_TRUE(feed::format_feed_error(run.result.error())
                  .starts_with("feed configuration error: Hyperliquid refused the subscription: Invalid subscription"));
  run.adapter.instruments = {hyperliquid_instrument({"BTC-1", 0, 3}, 4)};
  EXPECT_EQ(feed::format_feed_error(hyperliquid_session_run(run.adapter, run.sink.router, run.stop).error()),
            "feed configuration error: Hyperliquid: bad coin name BTC-1");
}

}  // namespace
}  // namespace qx::venue_hyperliquid

namespace qx::venue_hyperliquid {
namespace {

TEST(Hub, SilenceResumeAndGivingUp) {
  MockVenue mock(R"({"hl_books":{}})", false);
  ASSERT_TRUE(mock.ok());
  // Silent after 300 ms; the keep-alive at 700 ms draws the venue's pong, which resumes.
  hub_set_timings(HubTimings{std::chrono::milliseconds(300), std::chrono::milliseconds(300),
                             std::chrono::milliseconds(100000), std::chrono::milliseconds(700),
                             std::chrono::milliseconds(100)});
  auto s = hub_subscribe(mock.ws("/hl"), {"ABC"});
  std::vector<HubTag> tags;
  HubMessage m;
  const auto until = Clock::now() + std::chrono::seconds(60);
  while (tags.size() < 4 && s->receive(until, m) == HubQueue::Recv::Message) {
    if (m.tag == HubTag::Text) continue;
    tags.push_back(m.tag);
    if (m.tag == HubTag::Silent) {
      EXPECT_GT(m.value, 300u);
    }
  }
  ASSERT_GE(tags.size(), 3u);
  EXPECT_EQ(tags[0], HubTag::Connected);
  EXPECT_EQ(tags[1], HubTag::Silent);
  EXPECT_EQ(tags[2], HubTag::Resumed);
  EXPECT_TRUE(mock.wait_log([](const MockVenue& v) {
    for (auto& t : v.events("ws_text"))
      if (jstr(t, "text") == R"({"method":"ping"})") return true;
    return false;
  }));
  s.reset();
  // Without any answer the connection is given up and opened again.
  hub_set_timings(HubTimings{std::chrono::milliseconds(300), std::chrono::milliseconds(200),
                             std::chrono::milliseconds(600), std::chrono::milliseconds(20000),
                             std::chrono::milliseconds(100)});
  MockVenue quiet(R"({"hl_books":{}})", false);
  auto q = hub_subscribe(quiet.ws("/hl"), {"XYZ"});
  tags.clear();
  const auto until2 = Clock::now() + std::chrono::seconds(60);
  while (tags.size() < 4 && q->receive(until2, m) == HubQueue::Recv::Message) {
    if (m.tag == HubTag::Text) continue;
    tags.push_back(m.tag);
    if (m.tag == HubTag::Reconnecting) {
      EXPECT_EQ(m.value, 0u);
    }
  }
  EXPECT_EQ(tags, (std::vector<HubTag>{HubTag::Connected, HubTag::Silent, HubTag::Reconnecting, HubTag::Connected}));
  q.reset();
  hub_set_timings(HubTimings{});
}

// The session's reaction to each hub message, fed through a hub that never connects.
TEST(HyperliquidSession, HubNewsBecomesFeedStatus) {
  FeedRun run;
  run.adapter.rest_address = "test:";
  run.adapter.ws_address = "test:session-news";
  run.adapter.instruments = {hyperliquid_instrument({"BTC", 0, 3}, 4), hyperliquid_instrument({"ETH", 0, 2}, 5)};
  run.start();
  std::shared_ptr<HyperliquidHub> hub;
  const auto until = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < until) {
    hub = hub_find("test:session-news");
    if (hub && !hub_wanted_coins(*hub).empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(hub);
  std::vector<core::MarketEvent> ev;
  auto send_and_wait = [&](HubMessage m, auto pred) {
    hub_broadcast(*hub, m);
    const auto lim = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < lim) {
      for (auto& e : run.sink.drain()) ev.push_back(e);
      for (auto& e : ev)
        if (pred(e)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  auto status = [](uint64_t code, int64_t aux) {
    return [=](const core::MarketEvent& e) {
      return e.kind() == core::MarketEventKind::FeedStatus && e.id == code && e.aux == aux;
    };
  };
  ASSERT_TRUE(send_and_wait(HubMessage{HubTag::Connected, 0, nullptr}, status(3, 0)));
  ev.clear();
  ASSERT_TRUE(send_and_wait(HubMessage{HubTag::Connected, 0, nullptr}, status(3, 0)));
  EXPECT_EQ(run.sink.router.words[feed::kWordReconnects], 1u);
  EXPECT_EQ(run.sink.router.words[feed::kWordBookResyncs], 2u);
  ASSERT_TRUE(send_and_wait(HubMessage{HubTag::Reconnecting, 1006, nullptr}, status(2, 1006)));
  ASSERT_TRUE(send_and_wait(HubMessage{HubTag::WaitingToConnect, 0, nullptr}, status(9, 1)));
  ASSERT_TRUE(send_and_wait(HubMessage{HubTag::Silent, 16000, nullptr}, status(5, 16000)));
  ev.clear();
  ASSERT_TRUE(send_and_wait(HubMessage{HubTag::Resumed, 0, nullptr},
                            [](const core::MarketEvent& e) { return e.id == 3 && e.slot() == 5; }));
  EXPECT_EQ(run.sink.router.words[feed::kWordFeedState], uint64_t(feed::FeedState::Loading));
  // Lost hub messages leave a trade gap on every instrument.
  ASSERT_TRUE(send_and_wait(HubMessage{HubTag::Dropped, 7, nullptr}, [](const core::MarketEvent& e) {
    return e.kind() == core::MarketEventKind::Gap && e.slot() == 5;
  }));
  size_t gaps = 0;
  for (auto& e : ev) gaps += e.kind() == core::MarketEventKind::Gap && e.side() == 1 && e.seq == 7;
  EXPECT_EQ(gaps, 2u);
  const auto text = std::make_shared<const std::string>(
      R"({"channel":"l2Book","data":{"coin":"ETH","time":5,"levels":[[{"px":"10","sz":"1"}],[]]}})");
  ASSERT_TRUE(send_and_wait(HubMessage{HubTag::Text, 0, text}, [](const core::MarketEvent& e) {
    return e.kind() == core::MarketEventKind::SnapshotEnd && e.slot() == 5;
  }));
  run.stop.store(1);
  run.th.join();
  EXPECT_TRUE(run.result);
  EXPECT_TRUE(hub_wanted_coins(*hub).empty());
}

}  // namespace
}  // namespace qx::venue_hyperliquid

namespace qx::venue_hyperliquid {
namespace {

// A venue that drops every connection at once: fifteen attempts go through,
// the sixteenth waits for the window, with one WaitingToConnect for the wait.
TEST(Hub, ConnectionWindowAdmitsFifteenAttemptsAMinute) {
  MockVenue mock(R"({"hl_ws_mode":"drop"})", false);
  ASSERT_TRUE(mock.ok());
  // The window is the process's: the tests before this one, slower on a loaded machine,
  // may have used some of it within the minute.
  hub_connect_window_clear_for_tests();
  auto s = hub_subscribe(mock.ws("/hl"), {"BTC"});
  size_t connected = 0, waiting = 0;
  HubMessage m;
  const auto until = Clock::now() + std::chrono::seconds(60);
  while (waiting == 0 && s->receive(until, m) == HubQueue::Recv::Message) {
    connected += m.tag == HubTag::Connected;
    waiting += m.tag == HubTag::WaitingToConnect;
  }
  EXPECT_EQ(connected, 15u);
  EXPECT_EQ(waiting, 1u);
  EXPECT_TRUE(feed::venue_activity_busy("hyperliquid"));
  // No second WaitingToConnect during the same wait.
  while (s->receive(Clock::now() + std::chrono::milliseconds(1500), m) == HubQueue::Recv::Message) {
    EXPECT_NE(m.tag, HubTag::WaitingToConnect);
  }
  EXPECT_EQ(mock.events("ws_open").size(), 15u);
  s.reset();
  hub_connect_window_clear_for_tests();  // nor do the tests after it wait out this one's minute
}

}  // namespace
}  // namespace qx::venue_hyperliquid
