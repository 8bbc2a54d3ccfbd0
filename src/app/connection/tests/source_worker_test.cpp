// The set-up of the live venues against a loopback exchange: Binance.US is built
// behind the trade back-fill, and the Binance notice is set by a failed build with
// Binance symbols and cleared by one that connected them.
#include "app/connection/source_worker.hpp"

#include <gtest/gtest.h>

#include "app/connection/binance_check.hpp"
#include "app/connection/connection.hpp"
#include "app/start/starter_layout.hpp"
#include "engine/runtime/engine.hpp"
#include "feed/binanceus/backfill.hpp"
#include "feed_schwab/login.hpp"
#include "feed_schwab/token.hpp"
#include "net/conn.hpp"
#include "venue_api/tests/mock_peer.hpp"
#include "venue_binance/adapter.hpp"

namespace qx::app {
namespace {

// The text has to parse as a symbol, since the result is dereferenced without a test.
shell::InstrumentRef ref(core::VenueCode v, std::string_view s) {
  shell::InstrumentRef r;
  r.venue = v;
  r.symbol = *core::symbol_from_text(s);
  return r;
}

SourceRequest request(std::vector<shell::InstrumentRef> wanted) {
  SourceRequest r;
  r.settings = default_engine_settings(std::nullopt);
  r.wanted = std::move(wanted);
  return r;
}

// Nothing listens there: a stream or REST address the test never wants reached.
VenueEndpoints nowhere() {
  // A test replaces just the address its mock serves, so contact with another venue fails on
  // loopback.
  VenueEndpoints e;
  e.binance_ws = e.binanceus_ws = e.hyperliquid_ws = "ws://127.0.0.1:1";
  e.binance_rest = e.binanceus_rest = e.hyperliquid_rest = "http://127.0.0.1:1";
  return e;
}

// The step sets the quantity scale: 0.00001000 gives 5 decimals, as trailing zeros do not count,
// and 0.0001 gives 4.
const char* kListed = R"({"symbols":{"BTCUSDT":{"tick":"0.01","step":"0.00001000"},
                                     "ETHUSDT":{"tick":"0.01","step":"0.0001"}}})";

// Builds one engine with two Binance.US symbols around a practice one, then looks inside it to see
// that the back-fill wrapper is the adapter in use and that its stats reach the caller.
TEST(SourceWorker, BinanceUsIsBuiltBehindTheTradeBackfill) {
  venue_test::MockVenue mock(kListed);
  ASSERT_NE(mock.port(), 0) << "the mock venue needs python3";
  VenueEndpoints ends = nowhere();
  ends.binanceus_rest = mock.http_base();
  // Three symbols make two feeds and two labels. The lower-case name tests the upper-casing, and
  // the practice symbol in the middle leaves ETHUSDT at index 2 of the instrument table.
  SourceReply reply =
      source_worker_main(request({ref(core::VenueCode::BinanceUs, "btcusdt"), ref(core::VenueCode::Synth, "BTCUSD"),
                                  ref(core::VenueCode::BinanceUs, "ETHUSDT")}),
                         ends);
  ASSERT_FALSE(reply.refused) << *reply.refused;
  ASSERT_TRUE(reply.connected.engine);
  EXPECT_EQ(reply.connected.labels, (std::vector<std::string>{"Binance.US", "practice data"}));
  engine::Engine& e = *reply.connected.engine;
  ASSERT_EQ(e.feeds.size(), 2u);
  EXPECT_EQ(e.feeds[0].name, "binanceus");
  EXPECT_EQ(e.feeds[0].venue, 2);
  // One wrapper for both symbols, and its stats are the ones the answer carries.
  ASSERT_TRUE(e.parts);
  // The cast gives null for a bare live feed. The engine keeps ownership, so the pointer is good
  // only until the release below.
  auto* wrapped = dynamic_cast<feed::BackfillFeed*>(e.parts->feeds[0].adapter.get());
  ASSERT_NE(wrapped, nullptr) << "Binance.US was built without the back-fill";
  ASSERT_EQ(reply.connected.backfill.size(), 1u);
  // Compares handles, so the answer must carry the wrapper's own stats and not a copy.
  EXPECT_EQ(reply.connected.backfill[0], wrapped->stats());
  EXPECT_FALSE(wrapped->stats()->done.load());
  // The wrapper prepared through the live feed: the exchange's scales, upper-case symbols.
  EXPECT_EQ(e.instrument_table[0].symbol.view(), "BTCUSDT");
  EXPECT_EQ(e.instrument_table[0].qty_exp, 5);
  EXPECT_EQ(e.instrument_table[2].symbol.view(), "ETHUSDT");
  EXPECT_EQ(e.instrument_table[2].qty_exp, 4);
  // Has to come after the last use of e and wrapped, which refer into the engine.
  stop_and_release_engine(reply.connected);
  // A layout without Binance.US carries no back-fill.
  SourceReply practice = source_worker_main(request({ref(core::VenueCode::Synth, "BTCUSD")}), ends);
  ASSERT_FALSE(practice.refused);
  EXPECT_TRUE(practice.connected.backfill.empty());
  stop_and_release_engine(practice.connected);
}

// The parts run in order on one shared notice, so each sets or takes it before the next one
// starts.
TEST(SourceWorker, BinanceNoticeIsSetByAFailedBuildAndClearedByAConnectedOne) {
  venue_test::MockVenue blocked(R"({"routes":{"/api/v3/exchangeInfo":[{"status":451,"body":"{}"}]}})");
  venue_test::MockVenue listed(kListed);
  ASSERT_NE(blocked.port(), 0);
  ASSERT_NE(listed.port(), 0);
  const std::string sentence = "Binance does not serve its public data to your location (HTTP 451)";
  // The notice outlives a single build, so one left by another test would be seen here.
  clear_binance_notice();

  // Blocked: the refusal is the Binance sentence, and it waits as the notice.
  VenueEndpoints ends = nowhere();
  ends.binance_rest = blocked.http_base();
  SourceReply refused = source_worker_main(request({ref(core::VenueCode::Binance, "BTCUSDT")}), ends);
  EXPECT_EQ(refused.refused, sentence);
  EXPECT_FALSE(refused.connected.engine);
  EXPECT_EQ(take_binance_notice(), sentence);

  // A build without Binance symbols leaves a waiting notice alone.
  set_binance_notice(sentence);
  // The Binance address still answers 451 here, yet a practice build is accepted because it asks
  // for no Binance symbol.
  SourceReply practice = source_worker_main(request({ref(core::VenueCode::Synth, "BTCUSD")}), ends);
  ASSERT_FALSE(practice.refused);
  stop_and_release_engine(practice.connected);
  EXPECT_EQ(take_binance_notice(), sentence);

  // A build that connected Binance clears it: the block is over.
  set_binance_notice(sentence);
  // Only the REST address now answers. The stream address is still the one from nowhere(), so a
  // build counts as connected without a stream.
  ends.binance_rest = listed.http_base();
  SourceReply ok = source_worker_main(request({ref(core::VenueCode::Binance, "BTCUSDT")}), ends);
  ASSERT_FALSE(ok.refused) << *ok.refused;
  EXPECT_EQ(ok.connected.labels, std::vector<std::string>{"Binance (public data)"});
  EXPECT_TRUE(ok.connected.backfill.empty());
  stop_and_release_engine(ok.connected);
  EXPECT_FALSE(take_binance_notice());

  // A failed build whose error names another venue is not a Binance block.
  VenueEndpoints other = nowhere();
  // Binance itself answers here and the 451 comes from Binance.US, so the status alone must not
  // raise the notice.
  other.binance_rest = listed.http_base();
  other.binanceus_rest = blocked.http_base();
  SourceReply us = source_worker_main(
      request({ref(core::VenueCode::Binance, "BTCUSDT"), ref(core::VenueCode::BinanceUs, "BTCUSDT")}), other);
  ASSERT_TRUE(us.refused);
  EXPECT_NE(*us.refused, sentence);
  EXPECT_FALSE(take_binance_notice());
}

TEST(SourceWorker, EveryAddressTheStarterLayoutContactsPassesTheHostCheck) {
  // Uses the default endpoints, not nowhere(), because the addresses themselves are under test.
  const VenueEndpoints ends;
  const venue_binance::BinanceAdapter adapter;
  std::vector<std::string> addresses;
  // Each starter venue needs a branch here: one without it fails the test instead of going
  // unchecked. For Binance the adapter's own base addresses are checked along with the endpoints.
  for (const auto& [venue, symbol] : starter_instruments()) {
    if (venue == "binance")
      addresses.insert(addresses.end(), {ends.binance_ws, ends.binance_rest, adapter.ws_base, adapter.rest_base});
    else if (venue == "binanceus")
      addresses.insert(addresses.end(), {ends.binanceus_ws, ends.binanceus_rest});
    else if (venue == "hyperliquid")
      addresses.insert(addresses.end(), {ends.hyperliquid_ws, ends.hyperliquid_rest});
    else
      ADD_FAILURE() << "a starter venue this test does not know: " << venue;
  }
  // With no addresses the loop below would pass without checking anything.
  ASSERT_FALSE(addresses.empty());
  for (const std::string& a : addresses) {
    // Covers ws and wss; the flag passed to parse_url is the opposite, true for the REST
    // addresses.
    const bool ws = a.starts_with("ws");
    const auto url = net::parse_url(a, !ws);
    ASSERT_TRUE(url) << a;
    EXPECT_TRUE(net::host_policy(url->host)) << a << " is refused by the build's host check";
  }
}

// The connect tells the window how far it has come: each stage as it begins, with
// the long-wait mark when more than 20 exchange symbols are asked about.
TEST(SourceWorker, AConnectPublishesEachStageAsItBegins) {
  venue_test::MockVenue mock(kListed);
  ASSERT_NE(mock.port(), 0) << "the mock venue needs python3";
  VenueEndpoints ends = nowhere();
  ends.binanceus_rest = mock.http_base();
  using S = AttemptStage;
  // Runs one build and returns the stages in the order they were published, each with its
  // long-list mark.
  const auto stages_of = [&](std::vector<shell::InstrumentRef> wanted) {
    SourceRequest r = request(std::move(wanted));
    r.progress = std::make_shared<AttemptProgress>();
    std::vector<std::pair<S, bool>> seen;
    r.progress->seen = [&seen](S s, bool long_list) { seen.emplace_back(s, long_list); };
    // Taken before the request is moved away, so the last stage can still be read after the worker
    // returns.
    const std::shared_ptr<AttemptProgress> progress = r.progress;
    SourceReply reply = source_worker_main(std::move(r), ends);
    stop_and_release_engine(reply.connected);
    if (!seen.empty()) EXPECT_EQ(progress->now(), seen.back().first) << "the last stage stays published";
    return seen;
  };
  using Seen = std::vector<std::pair<S, bool>>;
  EXPECT_EQ(stages_of({ref(core::VenueCode::BinanceUs, "BTCUSDT"), ref(core::VenueCode::Synth, "BTCUSD")}),
            (Seen{{S::Starting, false}, {S::CheckingSymbols, false}, {S::FetchingDetails, false}, {S::Built, false}}));
  EXPECT_EQ(stages_of({ref(core::VenueCode::Synth, "BTCUSD")}),
            (Seen{{S::Starting, false}, {S::FetchingDetails, false}, {S::Built, false}}))
      << "no exchange symbol: nothing to check";
  EXPECT_EQ(stages_of({}), (Seen{{S::Starting, false}})) << "refused at once";
  std::vector<shell::InstrumentRef> many;
  // The mock lists none of these 21 names, so the checks look at the early stages and do not ask
  // for Built.
  for (int i = 0; i < 21; ++i) many.push_back(ref(core::VenueCode::BinanceUs, "QX" + std::to_string(i) + "USDT"));
  const Seen long_list = stages_of(many);
  ASSERT_GE(long_list.size(), 3u);
  EXPECT_EQ(long_list[1], std::make_pair(S::CheckingSymbols, true));
  EXPECT_EQ(long_list[2], std::make_pair(S::FetchingDetails, true));
  // Back to 20, which is the edge: the mark needs more than 20.
  many.pop_back();
  EXPECT_EQ(stages_of(many).at(1), std::make_pair(S::CheckingSymbols, false)) << "20 symbols are not a long list";
  EXPECT_EQ(attempt_stage_text(S::CheckingSymbols), "checking the symbols with the exchange");
  EXPECT_EQ(attempt_stage_text(S::FetchingDetails), "getting the symbols' details from the exchange");
  EXPECT_EQ(attempt_stage_text(S::Starting), "setting up the connection");
  EXPECT_EQ(attempt_stage_text(S::None), "");
}

// Broker symbols are idle whatever the login, so every set-up clears the flag that the
// banner and the connection texts read, and a broker symbol alone is refused in the same
// words with a login or without one.
TEST(SourceWorker, BrokerSymbolsAreIdleAndNoSetUpWaitsForASignIn) {
  // Puts back the process-wide login store and clears the flag, also when an ASSERT returns early.
  // It has to be made before the memory store is set, or it would save that one.
  struct Restore {
    std::shared_ptr<feed_schwab::SchwabLoginStore> store = feed_schwab::schwab_login_store_get();
    ~Restore() {
      feed_schwab::schwab_login_store_set(store);
      schwab_signin_needed.store(false);
    }
  } restore;
  auto store = std::make_shared<feed_schwab::MemoryLoginStore>();
  feed_schwab::schwab_login_store_set(store);
  const VenueEndpoints ends = nowhere();
  const shell::InstrumentRef spy = ref(core::VenueCode::Schwab, "SPY"), btc = ref(core::VenueCode::Synth, "BTCUSD");
  feed_schwab::SchwabLogin login;
  login.app_key = "abcdefghijklmnop";
  login.app_secret = "secret";
  login.redirect_uri = "https://127.0.0.1";
  feed_schwab::LoginToken good;
  good.refresh = "r";
  good.issued_at = feed_schwab::clock_unix_secs();
  feed_schwab::LoginToken ended = good;
  // Moves the issue time back 8 * 86400 = 691200 seconds, for the case of an ended sign-in.
  ended.issued_at -= 8 * 86400;
  struct Case {
    const char* what;
    // Three states: an empty outer optional means nothing stored, an empty inner one means a key
    // without a token, and both filled means a stored token.
    std::optional<std::optional<feed_schwab::LoginToken>> stored;  // none: nothing stored
    std::vector<shell::InstrumentRef> wanted;
    bool flagged;
    std::optional<std::string> refused;
  };
  const Case cases[] = {
      {"no login, broker and practice", std::nullopt, {spy, btc}, false, std::nullopt},
      {"no login, broker alone", std::nullopt, {spy}, false, "the layout has no symbols the exchanges accept"},
      {"key but no sign-in", std::optional<feed_schwab::LoginToken>{}, {spy, btc}, false, std::nullopt},
      {"sign-in ended", ended, {spy, btc}, false, std::nullopt},
      {"signed in", good, {spy, btc}, false, std::nullopt},
      {"signed in, broker alone", good, {spy}, false, "the layout has no symbols the exchanges accept"},
      {"no broker symbol", std::nullopt, {btc}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    // Starts each case from an empty store, so no login carries over. It has to report success
    // with nothing stored too, as in the first case.
    ASSERT_TRUE(store->remove());
    if (c.stored) {
      feed_schwab::SchwabLogin l = login;
      l.token = *c.stored;
      ASSERT_TRUE(store->save(l));
    }
    // Preset to the opposite of the expected value, so the check passes only if the set-up itself
    // writes the flag.
    schwab_signin_needed.store(!c.flagged);
    SourceReply reply = source_worker_main(request(c.wanted), ends);
    EXPECT_EQ(schwab_signin_needed.load(), c.flagged) << c.what;
    // Compares the whole optional: an empty one means the build was accepted, which the practice
    // symbol alone is enough for.
    EXPECT_EQ(reply.refused, c.refused) << c.what;
    if (reply.connected.engine) stop_and_release_engine(reply.connected);
  }
}

}  // namespace
}  // namespace qx::app
