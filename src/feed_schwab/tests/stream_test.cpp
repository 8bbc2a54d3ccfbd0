// The streamer side against the mock broker's secure WebSocket on loopback: the LOGIN
// and subscription frames, data into events, refused logins, addresses other than
// wss://, silence, session renewal, the back-off and two feeds taking the streamer over.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>

#include "feed/router.hpp"
#include "feed_schwab/adapter.hpp"
#include "feed_schwab/login.hpp"
#include "feed_schwab/rest.hpp"
#include "feed_schwab/signin.hpp"
#include "feed_schwab/state.hpp"
#include "feed_schwab/stream.hpp"
#include "feed_schwab/tests/mock_broker.hpp"

namespace qx::feed_schwab {
namespace {

using test::authority;
using test::MockBroker;

// Sets no access token and marks it as expired, so the first REST call has to use the refresh
// token. The sign-in time is the present, which keeps that refresh token inside its lifetime.
SchwabToken live_token() {
  SchwabToken t;
  t.app_key = "app-key";
  t.app_secret = "app-secret";
  t.refresh = "refresh-1";
  t.issued_at = clock_unix_secs();
  t.access_expires_at = 0;  // the first use refreshes
  return t;
}

// This is one member of the mock's routes object, not a whole JSON document. Tests splice it
// between the braces of "routes", and one appends a further route after a comma.
constexpr const char* kQuotes =
    R"("/marketdata/v1/quotes":[{"json":{"AAPL":{"assetMainType":"EQUITY","quote":{"lastPrice":190.5}}}}])";

// Builds frames and symbol lists without any connection. The frames are compared as whole strings,
// so member order, spacing and escaping are all pinned. The quote inside the token must come out
// escaped, or the frame would no longer be JSON.
TEST(StreamerRequests, FramesByTable) {
  StreamerInfo info{"wss://x", "cust", "corr", "N9", "APIAPP"};
  EXPECT_EQ(streamer_login_text(info, "tok\"en"),
            R"({"requests":[{"service":"ADMIN","requestid":"1","command":"LOGIN","SchwabClientCustomerId":"cust",)"
            R"("SchwabClientCorrelId":"corr","parameters":{"Authorization":"tok\"en","SchwabClientChannel":"N9",)"
            R"("SchwabClientFunctionId":"APIAPP"}}]})");
  // Several keys travel as one string joined by a bare comma. The two spaces inside the option
  // symbol are part of the key and must survive.
  EXPECT_EQ(streamer_request_text(info, 3, "LEVELONE_OPTIONS", "ADD", {"AAPL  240119C00150000", "B"}),
            R"({"requests":[{"service":"LEVELONE_OPTIONS","requestid":"3","command":"ADD",)"
            R"("SchwabClientCustomerId":"cust","SchwabClientCorrelId":"corr","parameters":{"keys":)"
            R"("AAPL  240119C00150000,B","fields":"0,2,3,4,5,6,7,8,9,10,16,17,18,28,29,30,31,32,35,37,38,39"}}]})");
  // An UNSUBS frame names only the keys. The field list is left out, unlike in SUBS and ADD.
  EXPECT_EQ(streamer_request_text(info, 4, "NYSE_BOOK", "UNSUBS", {"A"}),
            R"({"requests":[{"service":"NYSE_BOOK","requestid":"4","command":"UNSUBS",)"
            R"("SchwabClientCustomerId":"cust","SchwabClientCorrelId":"corr","parameters":{"keys":"A"}}]})");
  // The service name is matched without regard to case.
  EXPECT_EQ(service_field_list("chart_equity"), "0,1,2,3");

  // An option symbol has its root padded to six characters: "AAPL" and two blanks, then 240119, C
  // and 00150000, 21 characters in all. The variant below with one blank has 20 and is sorted
  // among the equities.
  const std::string occ = "AAPL  240119C00150000";
  // The second argument lists names to leave out, so GONE appears nowhere. The last argument turns
  // charts on. The index $SPX is streamed with the equities but gets no chart, and neither does
  // the option.
  auto lists = build_service_lists({"AAPL", "/ES", "$SPX", occ, "AAPL 240119C00150000", "GONE"}, {"GONE"}, true);
  EXPECT_EQ(lists.level_one["LEVELONE_EQUITIES"], (std::vector<std::string>{"AAPL", "$SPX", "AAPL 240119C00150000"}));
  EXPECT_EQ(lists.level_one["LEVELONE_FUTURES"], std::vector<std::string>{"/ES"});
  EXPECT_EQ(lists.level_one["LEVELONE_OPTIONS"], std::vector<std::string>{occ});
  EXPECT_EQ(lists.charts["CHART_EQUITY"], (std::vector<std::string>{"AAPL", "AAPL 240119C00150000"}));
  EXPECT_EQ(lists.charts["CHART_FUTURES"], std::vector<std::string>{"/ES"});
  EXPECT_TRUE(build_service_lists({"AAPL"}, {}, false).charts.empty());
  // The order of the result matters: the two equity books come first, NASDAQ before NYSE, and the
  // option has a request to itself at the end.
  auto books = book_requests({"AAPL", "/ES", "$SPX", occ});
  ASSERT_EQ(books.size(), 3u);
  EXPECT_EQ(books[0].first, "NASDAQ_BOOK");
  EXPECT_EQ(books[1].first, "NYSE_BOOK");
  EXPECT_EQ(books[2].second, std::vector<std::string>{occ});
}

// Covers items of odd shape inside well-formed messages, then texts that are no streamer message
// at all. A malformed item still yields an entry with default values instead of ending the parse.
TEST(StreamerMessages, ParseTable) {
  core::JsonValue doc;
  std::vector<StreamerMessage> m;
  parse_streamer_message(R"({"response":[{"service":"ADMIN","command":"LOGIN","content":{"msg":"x"}},5],
      "notify":[{"heartbeat":"+17"},{"heartbeat":"1x"},{"other":1}],"data":[{"service":"S","timestamp":2.0,
      "content":[]},[]]})",
                         doc, m);
  // Seven array items give six messages: two responses, two from notify and two from data. One
  // notify item therefore leaves no entry, and the data items sit at 4 and 5.
  ASSERT_EQ(m.size(), 6u);
  // A response without a code reads as -1, which keeps it apart from 0, the code of an accepted
  // login.
  EXPECT_EQ(m[0].code, -1);
  EXPECT_EQ(m[0].msg, "x");
  EXPECT_EQ(m[1].kind, StreamerMessage::Kind::Response);
  // The heartbeat arrives as a string, and a leading plus sign is accepted.
  EXPECT_EQ(m[2].heartbeat, 17);
  EXPECT_EQ(m[3].heartbeat, 0);
  EXPECT_EQ(m[4].timestamp, 2);
  // An empty content array still gives a pointer; null is not used to mean "no items".
  ASSERT_NE(m[4].content, nullptr);
  EXPECT_EQ(m[5].service, "");
  // Leading blanks, text after the object, a top-level array and plain words each give one message
  // of kind Other. The size of 1 also shows that the vector is replaced, since it held six entries
  // before the first pass.
  for (const char* other : {"  {}", "{} x", "[1]", "nope"}) {
    parse_streamer_message(other, doc, m);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].kind, StreamerMessage::Kind::Other) << other;
  }
}

// Runs one adapter on its own thread against a mock and hands its events to the test. The thread
// holds a pointer to this object, so it must stay in place; the atomic member already rules out
// copying and moving. The mock has to outlive it, which is why tests declare the mock first.
struct Harness {
  std::shared_ptr<SchwabState> state = std::make_shared<SchwabState>();
  std::unique_ptr<SchwabAdapter> adapter;
  feed::FeedRouter router;
  std::optional<spsc::SpscConsumer<core::MarketEvent>> consumer;
  feed::StopFlag stop{0};
  std::thread thread;
  // Set after result is written. The result is a plain field, so a test may read it only once this
  // shows true.
  std::atomic<bool> done{false};
  std::expected<void, feed::FeedError> result;

  // Prepares everything but starts nothing. Without a store the token is renewed in memory only;
  // with one, the renewed sign-in is also offered to that store.
  Harness(const MockBroker& mock, std::vector<ConfiguredSymbol> syms, std::shared_ptr<SchwabLoginStore> store = {}) {
    schwab_streamer_info_clear();  // the process-wide cache may name an earlier test's mock
    SchwabToken token = live_token();
    token.store = std::move(store);
    auto api = std::make_shared<SchwabRestClient>(std::move(token), mock.base());
    adapter = std::make_unique<SchwabAdapter>(std::move(syms), api, state);
    // Short waits keep the tests quick. The back-off in particular starts from 10 ms here, where
    // the default timings wait 500 ms after a first failure.
    adapter->timings.poll_interval_ms = 100;
    adapter->timings.backoff_unit_ms = 10;
    adapter->timings.takeover_poll_ms = 200;
    std::vector<uint32_t> slots;
    // The router is built from the adapter's own instrument ids, so the slot of an event is the id
    // the test gave its symbol.
    for (const auto& s : adapter->symbols) slots.push_back(s.instrument_id);
    auto [r, c, w] = feed::feed_router_single_route(slots);
    router = std::move(r);
    consumer.emplace(std::move(c));
  }
  // Separate from the constructor so that a test can change timings, the clock or the wanted
  // symbols before the feed thread exists to read them.
  void start() {
    thread = std::thread([this] {
      result = adapter->run(router, stop);
      done = true;
    });
  }
  // A failed ASSERT leaves the test early with the feed still running. Destroying a joinable
  // std::thread ends the process, so the thread is stopped and joined here whatever the outcome.
  ~Harness() {
    stop = 1;
    if (thread.joinable()) thread.join();
  }
  // Takes the events out of the queue, so each is returned once. Tests that need the whole history
  // append every batch to a vector of their own. Only the test's thread may call this, as the
  // queue has a single consumer.
  std::vector<core::MarketEvent> drain() {
    std::vector<core::MarketEvent> out;
    while (auto e = consumer->pop()) out.push_back(*e);
    return out;
  }
};

// A clock the test holds still, far from the system's wall clock, so that only
// a time read from it can match.
constexpr int64_t kHeldNs = 1'000'000'000'000'000'000;  // 2001-09-09
int64_t held_clock() {
  return kHeldNs;
}

// The code of a FeedStatus event is carried in its id. Other kinds use that field too, so the kind
// must be compared as well.
bool has_status(const std::vector<core::MarketEvent>& evs, uint64_t code) {
  for (const auto& e : evs)
    if (e.kind() == core::MarketEventKind::FeedStatus && e.id == code) return true;
  return false;
}

// Follows one connection from LOGIN through data to a requested stop. In the script the outer
// array holds connections and each inner array holds the steps of one connection.
TEST(BrokerFeed, StreamsLevelOneAndStops) {
  MockBroker mock(std::string(R"({"routes":{)") + kQuotes + R"(},"stream":[[{"wait_login":true},
      {"send":{"data":[{"service":"LEVELONE_EQUITIES","timestamp":1000,"content":[
        {"key":"AAPL","1":190.0,"2":190.5,"4":2,"5":3,"3":190.5,"8":100},
        {"key":"AAPL","3":190.5,"8":104}]}]}},
      {"send":{"notify":[{"heartbeat":"1"}]}},{"silent":30}]]})",
                  authority());
  ASSERT_TRUE(mock.ok());
  // Id 7 differs from the symbol's position 0, so the slot check below would catch an index used
  // in place of the id.
  Harness h(mock, {{7, "AAPL"}});
  // Receive times and the last message's time come from the feed's clock, not
  // from the system's wall clock, which may be stepped.
  h.adapter->clock = held_clock;
  h.start();
  // Lives outside the predicate because wait_until calls that repeatedly and each drain empties
  // the queue.
  std::vector<core::MarketEvent> evs;
  ASSERT_TRUE(venue_test::wait_until([&] {
    for (auto& e : h.drain()) evs.push_back(e);
    for (const auto& e : evs)
      if (e.kind() == core::MarketEventKind::Trade) return true;
    return false;
  }));
  EXPECT_TRUE(has_status(evs, 9));
  EXPECT_TRUE(has_status(evs, 1));
  EXPECT_TRUE(has_status(evs, 4));
  for (const auto& e : evs) {
    // Status events are left out of this check; it covers only what was made from market data.
    if (e.kind() != core::MarketEventKind::FeedStatus) EXPECT_EQ(e.ts_recv, kHeldNs) << int(e.kind());
    if (e.kind() == core::MarketEventKind::Trade) {
      EXPECT_EQ(e.price, 1905000 / 100);  // tick 0.01 = 100 units of 10^-4
      // The size comes from the rise of field 8, the running volume: 104 - 100 = 4. The first item
      // only sets the base of 100; a trade made from it would fail this line.
      EXPECT_EQ(e.qty, 4);
      EXPECT_EQ(e.slot(), 7u);
    }
  }
  // The mock logs frames as it reads them, which may trail the data it sends.
  ASSERT_TRUE(venue_test::wait_until([&] { return mock.count(R"(\"service\":\"CHART_EQUITY\")") == 1; }));
  // The mock logs each frame as a JSON string, so quotes inside a frame appear with a backslash
  // and the patterns below contain them that way. Request ids count up within the connection: 1
  // for LOGIN, 2 for quotes, 3 for charts.
  const std::string log = mock.log();
  EXPECT_NE(log.find(R"(\"requestid\":\"1\",\"command\":\"LOGIN\")"), std::string::npos);
  EXPECT_NE(log.find(R"(\"service\":\"LEVELONE_EQUITIES\",\"requestid\":\"2\",\"command\":\"SUBS\")"),
            std::string::npos);
  EXPECT_NE(log.find(R"(\"service\":\"CHART_EQUITY\",\"requestid\":\"3\")"), std::string::npos);
  // The token from live_token has no access token, so AT1 can only have come from a refresh at the
  // mock before the LOGIN was sent.
  EXPECT_NE(log.find(R"(\"Authorization\":\"AT1\")"), std::string::npos);
  auto s = h.state->snapshot();
  EXPECT_EQ(s.connection, SchwabConnection::Streaming);
  // Responses are kept under "service:command" as a pair of text and code.
  EXPECT_EQ(s.responses["ADMIN:LOGIN"].second, 0);
  EXPECT_EQ(s.streamed_symbols, std::set<std::string>{"AAPL"});
  // The streamer has one owner per process, named by the generation of the adapter that holds it;
  // 0 means nobody.
  EXPECT_EQ(schwab_streamer_owner(), h.adapter->generation);

  h.stop = 1;
  ASSERT_TRUE(venue_test::wait_until([&] { return h.done.load(); }));
  EXPECT_TRUE(h.result);
  // Drained after the feed thread has finished, so the closing status is already in the queue.
  EXPECT_TRUE(has_status(h.drain(), 8));
  EXPECT_EQ(static_cast<int64_t>(h.router.words[feed::kWordLastMessageNs]), kHeldNs);
  EXPECT_EQ(schwab_streamer_owner(), 0u);
  EXPECT_EQ(schwab_open_stream_count(), 0u);
  EXPECT_EQ(h.state->snapshot().connection, SchwabConnection::NotConnected);
}

TEST(BrokerFeed, SilenceRefusalAndBackoff) {
  // First connection goes silent; the second is refused (wrong function id answered with
  // code 3 by a scripted response); both fail and the feed polls between them.
  // Pings are answered but are no traffic: the first connection is silent all the same.
  MockBroker mock(
      std::string(R"({"routes":{)") + kQuotes +
          R"(},"stream":[[{"wait_login":true},{"ping":true},{"silent":0.05},{"ping":true},{"silent":0.05},{"ping":true},{"silent":0.05},{"ping":true},{"silent":0.05},{"ping":true},{"silent":0.05},{"ping":true},{"silent":0.05},{"ping":true},{"silent":0.05},{"ping":true},{"silent":0.05},{"ping":true},{"silent":0.05},{"ping":true},{"silent":0.05},{"ping":true},{"silent":0.05},{"ping":true},{"silent":0.05},{"ping":true},{"silent":0.05},{"ping":true},{"silent":0.05},{"ping":true},{"silent":0.05},{"ping":true},{"silent":0.05},{"ping":true},{"silent":0.05},{"ping":true},{"silent":0.05},{"ping":true},{"silent":0.05},{"ping":true},{"silent":0.05},{"ping":true},{"silent":0.05},{"ping":true},{"silent":0.05},{"ping":true},{"silent":0.05},{"ping":true},{"silent":0.05},{"ping":true},{"silent":0.05},{"ping":true},{"silent":0.05},{"ping":true},{"silent":0.05},{"ping":true},{"silent":0.05},{"ping":true},{"silent":0.05},{"ping":true},{"silent":0.05},{"silent":30}],
      [{"send":{"response":[{"service":"ADMIN","command":"LOGIN","content":{"code":3,"msg":"Login\ndenied)" +
          std::string(300, 'x') + R"("}}]}},
       {"silent":30}]]})",
      authority());
  ASSERT_TRUE(mock.ok());
  Harness h(mock, {{1, "AAPL"}});
  // The script pings every 50 ms, well inside this limit of 150 ms. If pings counted as traffic,
  // the limit could not run out while they go on.
  h.adapter->timings.stale_ms = 150;
  h.start();
  std::vector<core::MarketEvent> evs;
  // Two LOGINs prove that the feed came back after the silent connection, and the error text
  // proves that the refusal has been handled. Either one alone could be seen too early.
  ASSERT_TRUE(venue_test::wait_until([&] {
    for (auto& e : h.drain()) evs.push_back(e);
    return mock.count("\"LOGIN\\\"") >= 2 &&
           h.state->snapshot().error.value_or("").find("refused") != std::string::npos;
  }));
  EXPECT_TRUE(has_status(evs, 5));  // silent
  EXPECT_TRUE(has_status(evs, 2));  // failed
  // "Login denied" is 12 characters with its line break turned into a blank, and 188 more make the
  // 200 that are kept out of 312.
  const auto err = *h.state->snapshot().error;
  // The broker's own words end after 200 characters: the failure text goes to the status
  // line and to standard error, and a reply may be up to 16 MiB long.
  EXPECT_EQ(err, "streamer login refused (3): Login denied" + std::string(188, 'x'));
  // The response is recorded as the broker sent it; the failure text, which also goes to
  // standard error, has its line break replaced.
  EXPECT_EQ(h.state->snapshot().responses["ADMIN:LOGIN"],
            (std::pair<std::string, int64_t>{"Login\ndenied" + std::string(300, 'x'), 3}));
  h.stop = 1;
  ASSERT_TRUE(venue_test::wait_until([&] { return h.done.load(); }));
  // The wait doubles with each failure: 500 ms times 2 to the power of n - 1. Failure 6 gives 500
  // * 32 = 16000, and failure 7 would give 32000 but meets the ceiling of 30000. The call with 40
  // checks that a long run of failures stays at the ceiling instead of overflowing.
  EXPECT_EQ(schwab_backoff_ms(SchwabTimings{}, 1), 500u);
  EXPECT_EQ(schwab_backoff_ms(SchwabTimings{}, 6), 16000u);
  EXPECT_EQ(schwab_backoff_ms(SchwabTimings{}, 7), 30000u);
  EXPECT_EQ(schwab_backoff_ms(SchwabTimings{}, 40), 30000u);
}

// The store refusing the renewed sign-in is no fault of the stream: the status shows the
// stream as it is, with no error while it streams and only the stream's own error after.
TEST(BrokerFeed, RefusedTokenSaveIsNotInTheStatus) {
  {
    // No response to the refused save may show here. The two items with volumes 100 and 101
    // produce a trade, which marks the point where the feed is known to be streaming.
    MockBroker mock(std::string(R"({"routes":{)") + kQuotes + R"(},"stream":[[{"wait_login":true},
        {"send":{"data":[{"service":"LEVELONE_EQUITIES","timestamp":1000,"content":[
          {"key":"AAPL","3":190.5,"8":100},{"key":"AAPL","3":190.5,"8":101}]}]}},{"silent":30}]]})",
                    authority());
    ASSERT_TRUE(mock.ok());
    auto store = std::make_shared<MemoryLoginStore>();
    // Set before the feed starts, because the very first use of the token refreshes it and tries
    // to save the result.
    store->refuse_saves(true);
    Harness h(mock, {{1, "AAPL"}}, store);
    h.start();
    ASSERT_TRUE(venue_test::wait_until([&] {
      for (const auto& e : h.drain())
        if (e.kind() == core::MarketEventKind::Trade) return true;
      return false;
    }));
    const auto s = h.state->snapshot();
    EXPECT_EQ(s.connection, SchwabConnection::Streaming);
    EXPECT_EQ(s.error, std::nullopt);
    // The count includes refused attempts: one was made, yet the store below still holds nothing.
    EXPECT_EQ(store->saves(), 1u);
    EXPECT_FALSE(store->load()->has_value());
  }
  // The second half has the broker refuse the login, so there is a genuine stream error. The exact
  // comparison shows that no word about the failed save is added to it.
  MockBroker mock(std::string(R"({"routes":{)") + kQuotes + R"(},"stream":[
      [{"send":{"response":[{"service":"ADMIN","command":"LOGIN","content":{"code":3,"msg":"denied"}}]}},
       {"silent":30}]]})",
                  authority());
  ASSERT_TRUE(mock.ok());
  auto store = std::make_shared<MemoryLoginStore>();
  store->refuse_saves(true);
  Harness h(mock, {{1, "AAPL"}}, store);
  h.start();
  ASSERT_TRUE(venue_test::wait_until(
      [&] { return h.state->snapshot().error.value_or("").find("refused") != std::string::npos; }));
  EXPECT_EQ(*h.state->snapshot().error, "streamer login refused (3): denied");
  // A lower bound only, since the feed keeps retrying while the test looks.
  EXPECT_GE(store->saves(), 1u);
}

// Calls the streamer loop directly on the test's thread. The harness is never started, so the test
// itself does the steps that come before the loop.
TEST(BrokerFeed, RefusesStreamerAddressesOtherThanWss) {
  MockBroker mock(std::string(R"({"streamer_url":"ws://127.0.0.1:1/ws","routes":{)") + kQuotes + "}}", authority());
  ASSERT_TRUE(mock.ok());
  Harness h(mock, {{1, "AAPL"}});
  // Fills the instruments and lookup names that the plan copies next, so it has to come first.
  ASSERT_TRUE(h.adapter->prepare());
  StreamPlan plan;
  plan.instruments = h.adapter->instruments;
  plan.lookup_names = h.adapter->lookup_names;
  // One state for each instrument, in the same order; there is a single symbol here.
  plan.states.resize(1);
  std::optional<int64_t> login;
  h.adapter->generation = 0;  // nobody owns the streamer
  schwab_streamer_info_clear();
  const StreamEnd end = schwab_streamer_loop(*h.adapter, plan, h.router, h.stop, login);
  EXPECT_FALSE(end.ok);
  EXPECT_EQ(end.error, "streamer connect: the streamer address is not a wss:// address");
  // The cache belongs to the process, so the refused address must not stay behind for the next
  // test.
  schwab_streamer_info_clear();
}

TEST(BrokerFeed, SessionRenewalAndTwoFeedsTakingOver) {
  MockBroker mock(std::string(R"({"routes":{)") + kQuotes + R"(},"stream":[[{"wait_login":true},{"silent":30}]]})",
                  authority());
  ASSERT_TRUE(mock.ok());
  Harness a(mock, {{1, "AAPL"}});
  // The mock stays quiet for 30 s after a login, so repeated LOGINs within the wait come from this
  // 300 ms session limit.
  a.adapter->timings.session_ms = 300;
  a.start();
  // Renewal: several LOGINs in a row, no failure status between them.
  ASSERT_TRUE(venue_test::wait_until([&] { return mock.count("\"LOGIN\\\"") >= 3; }));
  EXPECT_FALSE(has_status(a.drain(), 2));

  Harness b(mock, {{1, "AAPL"}});
  b.start();
  // The test for a non-zero generation is needed because 0 is also the owner value for "nobody":
  // before the newer feed has a generation, 0 == 0 would pass.
  ASSERT_TRUE(venue_test::wait_until(
      [&] { return schwab_streamer_owner() == b.adapter->generation && b.adapter->generation != 0; }));
  // The older feed falls back to polling quotes.
  ASSERT_TRUE(venue_test::wait_until([&] { return a.state->snapshot().connection == SchwabConnection::Polling; }));
  ASSERT_TRUE(venue_test::wait_until([&] { return b.state->snapshot().connection == SchwabConnection::Streaming; }));
  // Stopping the newer feed frees the streamer and the older one takes it back.
  b.stop = 1;
  ASSERT_TRUE(venue_test::wait_until([&] { return b.done.load(); }));
  ASSERT_TRUE(venue_test::wait_until([&] { return schwab_streamer_owner() == a.adapter->generation; },
                                     std::chrono::milliseconds(30000)));
  a.stop = 1;
  ASSERT_TRUE(venue_test::wait_until([&] { return a.done.load(); }));
  EXPECT_EQ(schwab_streamer_owner(), 0u);
}

}  // namespace
}  // namespace qx::feed_schwab

namespace qx::feed_schwab {
namespace {

// Everything the process writes to standard error while alive.
class StderrCapture {
 public:
  // Redirects the descriptor itself, so output from every thread is caught, whether written
  // through stdio or not. Flushing first sends older buffered text to its old place. After dup2
  // descriptor 2 refers to the file on its own, so the first one can be closed.
  explicit StderrCapture(std::string path) : path_(std::move(path)) {
    std::fflush(stderr);
    saved_ = dup(2);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    ::close(fd);
  }
  ~StderrCapture() { restore(); }
  // Ends the capture before reading, so later output goes to the real standard error again. The
  // folder of the file must still exist at this point.
  std::string text() {
    restore();
    return venue_test::read_file(path_);
  }

 private:
  void restore() {
    // Makes a second call do nothing, as happens when the destructor runs after text().
    if (saved_ < 0) return;
    // Text still in the buffer belongs to the capture, so it must be written before descriptor 2
    // is switched back.
    std::fflush(stderr);
    dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

// Each secret is the canary plus its own ending, while the broker's texts carry the bare canary. A
// bare canary in a message is therefore an echo of the broker, and one with an ending is a leaked
// secret.
TEST(BrokerFeed, CanarySecretNeverSurfaces) {
  const std::string canary = "CANARY7f3a9";
  venue_test::TempFolder data;
  std::filesystem::create_directories(data.file("schwab"));
  MockBroker mock(R"({"client_id":"app-key","client_secret":")" + canary + R"(-secret","refresh_token":")" + canary +
                      R"(-refresh","token":[{"json":{"access_token":")" + canary + R"(-access","refresh_token":")" +
                      canary + R"(-refresh","expires_in":1800}}],
      "routes":{)" + kQuotes +
                      R"(,"/trader/v1/userPreference":[{"status":500,"body":")" + canary + R"("}]},
      "stream":[[{"wait_login":true},{"send":{"response":[{"service":"ADMIN","command":"LOGIN",
        "content":{"code":9,"msg":")" +
                      canary + R"("}}]}}]]})",
                  authority());
  ASSERT_TRUE(mock.ok());
  std::vector<std::string> texts;
  // Starts before the sign-in, so the output of the code exchange is searched as well as that of
  // the feed.
  StderrCapture err(data.file("stderr.txt"));
  {
    auto store = std::make_shared<MemoryLoginStore>();
    // The client made further down is given no store and takes the login from this process-wide
    // one.
    schwab_login_store_set(store);
    auto saved = schwab_save_app_key(store, "app-key", canary + "-secret", "https://127.0.0.1");
    ASSERT_TRUE(saved.ok);
    auto in = schwab_exchange_code(store, mock.base(), "code-1", clock_unix_secs());
    ASSERT_TRUE(in.ok) << in.text;
    texts.push_back(in.text);
    auto client = schwab_client_new(data.file(""), mock.base());
    ASSERT_TRUE(client);
    std::shared_ptr<SchwabApi> api = std::move(*client);
    // The scripted 500 is used up by this call. The feed's own request later does get an address,
    // as it reaches the login.
    texts.push_back(api->streamer_info().error());  // a 500 whose body is the canary
    auto state = std::make_shared<SchwabState>();
    schwab_streamer_info_clear();
    SchwabAdapter a({{1, "AAPL"}}, api, state);
    a.timings.backoff_unit_ms = 10;
    a.timings.poll_interval_ms = 50;
    auto [router, consumer, wake] = feed::feed_router_single_route({1});
    feed::StopFlag stop{0};
    std::thread t([&] { (void)a.run(router, stop); });
    ASSERT_TRUE(venue_test::wait_until(
        [&] { return state->snapshot().error.value_or("").find("login refused") != std::string::npos; }));
    stop = 1;
    // Joined before the state is read for the last time, so no text can be added after it was
    // collected.
    t.join();
    texts.push_back(state->snapshot().error.value_or(""));
    for (const auto& [k, v] : state->snapshot().responses) texts.push_back(v.first);
    schwab_login_store_set(nullptr);
  }
  const std::string stderr_text = err.text();
  // Shows that the capture worked. On an empty capture the searches below would pass without
  // proving anything.
  EXPECT_NE(stderr_text.find("schwab_feed stream_failed"), std::string::npos);
  // The broker's own texts may echo what it was sent; ours never carry a secret.
  for (const auto& t : texts)
    for (const char* part : {"-secret", "-refresh", "-access"})
      EXPECT_EQ(t.find(canary + part), std::string::npos) << t;
  for (const char* part : {"-secret", "-refresh", "-access"})
    EXPECT_EQ(stderr_text.find(canary + part), std::string::npos) << stderr_text;
  // Files on disk are held to a stricter rule: not even the bare canary may appear. The captured
  // output is skipped because it may repeat the broker's words.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data.file("")))
    if (entry.is_regular_file() && entry.path().filename() != "stderr.txt")
      EXPECT_EQ(venue_test::read_file(entry.path()).find(canary), std::string::npos) << entry.path();
  // The access token did reach the streamer, in the LOGIN only.
  EXPECT_NE(mock.log().find(canary + "-access"), std::string::npos);
}

}  // namespace
}  // namespace qx::feed_schwab

namespace qx::feed_schwab {
namespace {

TEST(BrokerFeed, BookAndOptionSubscriptionsFollowTheWantedSets) {
  MockBroker mock(std::string(R"({"routes":{"/marketdata/v1/quotes":[{"json":{
      "AAPL":{"assetMainType":"EQUITY","quote":{}},"/ESZ6":{"assetMainType":"FUTURE","quote":{}}}}]},
      "stream":[[{"wait_login":true},{"send":{"data":[{"service":"NASDAQ_BOOK","timestamp":5,"content":[
        {"key":"AAPL","2":[{"0":190.0,"1":3}],"3":[{"0":190.1,"1":4}]}]}]}},{"silent":30}]]})"),
                  authority());
  ASSERT_TRUE(mock.ok());
  // The wanted sets below mix cases: a share, a future, a name that is no instrument of this feed,
  // and an option that is not one either. Only the foreign book name is dropped; the option is
  // subscribed all the same.
  Harness h(mock, {{1, "AAPL"}, {2, "/ESZ6"}});
  const std::string occ = "MSFT  250117P00300000";
  h.state->set_wanted_book_symbols({"AAPL", "/ESZ6", "NOTOURS"});
  h.state->set_wanted_option_symbols({occ});
  h.start();
  // The three ADDs are the two equity books for AAPL and the quotes of the option.
  ASSERT_TRUE(venue_test::wait_until([&] { return mock.count(R"(\"command\":\"ADD\")") >= 3; }));
  std::string log = mock.log();
  const size_t nasdaq = log.find(R"(\"service\":\"NASDAQ_BOOK\")");
  const size_t nyse = log.find(R"(\"service\":\"NYSE_BOOK\")");
  ASSERT_NE(nasdaq, std::string::npos);
  ASSERT_NE(nyse, std::string::npos);
  EXPECT_LT(nasdaq, nyse);
  EXPECT_EQ(log.find("NOTOURS"), std::string::npos);
  EXPECT_EQ(log.find(R"(\"keys\":\"/ESZ6\",\"fields\":\"0,1,2,3\")"), std::string::npos);  // no book for futures
  EXPECT_NE(log.find(R"(\"service\":\"LEVELONE_OPTIONS\",\"requestid\")"), std::string::npos);
  // The future is listed among the book symbols although no book frame was sent for it. The set
  // follows the wanted names that belong to the feed, not the frames.
  ASSERT_TRUE(venue_test::wait_until([&] {
    return h.state->snapshot().book_symbols == std::set<std::string>{"/ESZ6", "AAPL"};
  }));
  // Dropping them unsubscribes; the option's quote is forgotten.
  h.state->update([&](SchwabStatus& s) { s.option_quotes[occ] = OptionQuote{}; });
  h.state->set_wanted_book_symbols({});
  h.state->set_wanted_option_symbols({});
  // One UNSUBS for each of the three ADDs.
  ASSERT_TRUE(venue_test::wait_until([&] { return mock.count(R"(\"command\":\"UNSUBS\")") >= 3; }));
  ASSERT_TRUE(venue_test::wait_until([&] { return h.state->snapshot().option_quotes.empty(); }));
  EXPECT_TRUE(h.state->snapshot().book_symbols.empty());
  // The book seen for AAPL was cleared: snapshot framing first, a clear at the end.
  std::vector<core::MarketEvent> evs = h.drain();
  size_t clears = 0;
  for (const auto& e : evs) clears += e.kind() == core::MarketEventKind::ClearBook && e.slot() == 1;
  EXPECT_EQ(clears, 2u);
  h.stop = 1;
  ASSERT_TRUE(venue_test::wait_until([&] { return h.done.load(); }));
}

// A symbol the broker did not know when the feed was prepared is not subscribed: streamer
// data under its name is not taken as its instrument's, even where a window asked for its
// depth book.
TEST(BrokerFeed, DataUnderANameTheBrokerDidNotKnowReachesNoInstrument) {
  MockBroker mock(std::string(R"({"routes":{"/marketdata/v1/quotes":[{"json":{
      "AAPL":{"assetMainType":"EQUITY","quote":{}}}}]},
      "stream":[[{"wait_login":true},{"send":{"data":[{"service":"NASDAQ_BOOK","timestamp":5,"content":[
        {"key":"ZZZZ","2":[{"0":50.0,"1":2}],"3":[{"0":50.1,"1":2}]},
        {"key":"AAPL","2":[{"0":190.0,"1":3}],"3":[{"0":190.1,"1":4}]}]}]}},{"silent":30}]]})"),
                  authority());
  ASSERT_TRUE(mock.ok());
  Harness h(mock, {{1, "AAPL"}, {2, "ZZZZ"}});
  // The depth book of the unknown name is asked for on purpose. Otherwise its absence could simply
  // mean that nobody wanted it.
  h.state->set_wanted_book_symbols({"AAPL", "ZZZZ"});
  h.start();
  std::vector<core::MarketEvent> evs;
  const auto aapl_book = [&] {
    for (const auto& e : evs)
      if (e.slot() == 1 && e.kind() == core::MarketEventKind::BookLevel) return true;
    return false;
  };
  ASSERT_TRUE(venue_test::wait_until([&] {
    for (const auto& e : h.drain()) evs.push_back(e);
    return aapl_book();
  }));
  // Both items came in one message, ZZZZ's first: whatever it gave is already here.
  for (const auto& e : evs)
    if (e.slot() == 2)
      EXPECT_FALSE(e.kind_byte() >= uint8_t(core::MarketEventKind::BookLevel) &&
                   e.kind_byte() <= uint8_t(core::MarketEventKind::SnapshotEnd))
          << int(e.kind_byte());
  h.stop = 1;
  ASSERT_TRUE(venue_test::wait_until([&] { return h.done.load(); }));
}

// How many "stream_failed" lines gave each failure count.
std::map<uint32_t, int> failure_counts(const std::string& err) {
  std::map<uint32_t, int> out;
  // The marker is 20 characters long, so the number starts at at + 20, and stoul stops at the
  // first character that is no digit. Two lines with fails=1 and one with fails=2 give {1: 2, 2:
  // 1}.
  for (size_t at = err.find("stream_failed fails="); at != std::string::npos;
       at = err.find("stream_failed fails=", at + 1))
    ++out[uint32_t(std::stoul(err.substr(at + 20)))];
  return out;
}

TEST(BrokerFeed, ALoginHeldLongEnoughStartsTheBackOffAfresh) {
  // Every connection logs in, holds 0.3 s and is closed by the broker.
  const struct {
    // How long a login must hold before the failure count starts again. Each connection holds for
    // 300 ms, so 100 is reached every time and 60000 never.
    uint64_t good_ms;
    bool resets;
  } cases[] = {{100, true}, {60'000, false}};
  for (const auto& c : cases) {
    MockBroker mock(std::string(R"({"routes":{)") + kQuotes +
                        R"(},"stream":[[{"wait_login":true},{"silent":0.3},{"close":1011}]]})",
                    authority());
    ASSERT_TRUE(mock.ok());
    venue_test::TempFolder dir;
    std::map<uint32_t, int> fails;
    {
      StderrCapture err(dir.file("stderr.txt"));
      Harness h(mock, {{1, "AAPL"}});
      h.adapter->timings.login_good_ms = c.good_ms;
      h.start();
      // A fourth LOGIN means that three connections have already failed, enough for counts 1, 2
      // and 3 when they add up.
      ASSERT_TRUE(venue_test::wait_until([&] { return mock.count("\"LOGIN\\\"") >= 4; }));
      h.stop = 1;
      ASSERT_TRUE(venue_test::wait_until([&] { return h.done.load(); }));
      fails = failure_counts(err.text());
    }
    // Reading a missing key through the brackets would insert it. Key 1 is required here first, so
    // the size of 1 below means that no other count occurred.
    ASSERT_GE(fails[1], 1) << c.good_ms;
    if (c.resets) {
      EXPECT_EQ(fails.size(), 1u) << "every failure after a held login counts as the first";
    } else {
      EXPECT_GE(fails[2], 1) << "short logins add up";
      EXPECT_GE(fails[3], 1);
    }
  }
}

TEST(BrokerFeed, TheBrokersCloseEndsTheConnectionWithTheClientsClosedText) {
  // The broker closes a logged-in connection with its own code; the failure reads as any
  // other closed connection of the WebSocket client, with that code.
  MockBroker mock(std::string(R"({"routes":{)") + kQuotes + R"(},"stream":[[{"wait_login":true},{"close":1011}]]})",
                  authority());
  ASSERT_TRUE(mock.ok());
  venue_test::TempFolder dir;
  std::string err;
  {
    // Declared before the harness, so the harness is destroyed first and the feed cannot outlast
    // the capture.
    StderrCapture capture(dir.file("stderr.txt"));
    Harness h(mock, {{1, "AAPL"}});
    h.start();
    // A second LOGIN comes after the first connection's failure was written.
    ASSERT_TRUE(venue_test::wait_until([&] { return mock.count("\"LOGIN\\\"") >= 2; }));
    h.stop = 1;
    ASSERT_TRUE(venue_test::wait_until([&] { return h.done.load(); }));
    err = capture.text();
  }
  // The line break at the end of the pattern shows that nothing follows the close code, and
  // fails=1 ties the text to the first connection.
  EXPECT_NE(err.find("stream_failed fails=1 why=streamer read: connection closed (code 1011)\n"), std::string::npos)
      << err;
}

TEST(BrokerFeed, ABrokenFrameEndsTheConnectionAndTheFeedComesBack) {
  MockBroker mock(std::string(R"({"routes":{)") + kQuotes + R"(},"stream":[[{"wait_login":true},{"bad_frame":true},
      {"silent":30}],[{"wait_login":true},{"send":{"data":[{"service":"LEVELONE_EQUITIES","timestamp":1000,
      "content":[{"key":"AAPL","1":190.0,"2":190.5,"4":2,"5":3,"3":190.5,"8":100}]}]}},{"silent":30}]]})",
                  authority());
  ASSERT_TRUE(mock.ok());
  Harness h(mock, {{1, "AAPL"}});
  h.start();
  std::vector<core::MarketEvent> evs;
  // Keeps the first error seen while polling, since the status may no longer show it once the
  // second connection streams.
  std::string first_error;
  ASSERT_TRUE(venue_test::wait_until([&] {
    for (auto& e : h.drain()) evs.push_back(e);
    if (first_error.empty()) first_error = h.state->snapshot().error.value_or("");
    // The state alone is not enough, as the first connection may also have reached streaming. The
    // second LOGIN and a book level, which only the second script sends, pin the recovery.
    return h.state->snapshot().connection == SchwabConnection::Streaming && mock.count("\"LOGIN\\\"") >= 2 &&
           std::any_of(evs.begin(), evs.end(),
                       [](const auto& e) { return e.kind() == core::MarketEventKind::BookLevel; });
  }));
  EXPECT_TRUE(has_status(evs, 2));  // the broken connection was reported failed
  // With a start position of 0, rfind returns 0 only when the text begins with this prefix. The
  // words after it are left open.
  EXPECT_EQ(first_error.rfind("streamer read: ", 0), 0u) << first_error;
  h.stop = 1;
  ASSERT_TRUE(venue_test::wait_until([&] { return h.done.load(); }));
  // Both the broken connection and its successor must have been closed and taken off the count.
  EXPECT_EQ(schwab_open_stream_count(), 0u);
}

}  // namespace
}  // namespace qx::feed_schwab
