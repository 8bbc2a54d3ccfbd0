// The Binance reachability check against a loopback HTTPS peer, its sentences, and the
// refusal of a failed build with Binance symbols.
#include "app/connection/binance_check.hpp"

#include <gtest/gtest.h>

#include "app/connection/source_worker.hpp"
#include "core/json.hpp"
#include "venue_api/tests/mock_peer.hpp"

namespace qx::app {
namespace {

// A detail naming both 403 and 429 must read as the 403 sentence, so the order of the rules
// matters. A status without a sentence of its own, such as 503, falls to the general sentence,
// which repeats the detail in parentheses with its letter case kept.
TEST(BinanceProblemText, RulesInTheirOrder) {
  struct Case {
    const char* detail;
    const char* sentence;
  } cases[] = {
      {"HTTP 451", "Binance does not serve its public data to your location (HTTP 451)"},
      {"HTTP 403 then 429", "Binance refused the connection (HTTP 403)"},
      {"HTTP 418", "Binance has paused this internet address for a while (HTTP 418)"},
      {"unexpected HTTP status 429", "Binance asked the program to slow down (HTTP 429)"},
      {"connection refused (os error 111)", "Binance public data did not answer (no connection, or too slow)"},
      {"operation timed out", "Binance public data did not answer (no connection, or too slow)"},
      {"DNS lookup failed", "Binance public data did not answer (no connection, or too slow)"},
      {"bad URL: Xy", "Binance public data could not be reached (bad URL: Xy)"},
      {"HTTP 503", "Binance public data could not be reached (HTTP 503)"},
  };
  for (const auto& c : cases) EXPECT_EQ(binance_problem_text(c.detail), c.sentence) << c.detail;
}

TEST(BinanceNotice, TakenOnceAndCleared) {
  // The notice outlives a single test, so it is emptied first and nothing left by earlier code can
  // be taken here.
  clear_binance_notice();
  EXPECT_FALSE(take_binance_notice());
  set_binance_notice("one");
  // There is one slot, not a queue: the second text replaces the first, and taking it leaves the
  // slot empty.
  set_binance_notice("two");
  EXPECT_EQ(take_binance_notice(), "two");
  EXPECT_FALSE(take_binance_notice());
  // The toast adds the full stop after the reason, so a reason is passed without one.
  EXPECT_EQ(binance_fallback_toast("Binance refused the connection (HTTP 403)"),
            "Binance refused the connection (HTTP 403). Showing Hyperliquid instead. Binance (public data) stays in "
            "the exchange menu.");
}

// The time limit is strict: state 1 is kept at exactly 25 s and falls one nanosecond later. States
// 0 and 255 have no such limit and are kept even at 900 s, but a posted refusal makes 255 fall at
// once. State 3 drops the check even when a refusal was posted, and so does a changed selection,
// however long it has waited.
TEST(BinanceCheck, EachFramesLookKeepsDropsOrFalls) {
  using A = BinanceCheckStep::Action;
  struct Case {
    uint8_t state;
    bool unchanged;
    std::optional<std::string> posted;
    int64_t elapsed;
    A action;
    std::string reason;
  } cases[] = {
      {1, true, std::nullopt, 25'000'000'001, A::Fall, "Binance public data is not delivering (feed state: 1)"},
      {2, true, std::nullopt, 90'000'000'000, A::Fall, "Binance public data is not delivering (feed state: 2)"},
      {1, true, std::nullopt, 25'000'000'000, A::Keep, ""},
      {0, true, std::nullopt, 900'000'000'000, A::Keep, ""},
      {255, true, std::nullopt, 900'000'000'000, A::Keep, ""},
      {255, true, "Binance refused the connection (HTTP 403)", 0, A::Fall, "Binance refused the connection (HTTP 403)"},
      {3, true, std::nullopt, 0, A::Drop, ""},
      {3, true, "Binance refused the connection (HTTP 403)", 0, A::Drop, ""},
      {1, false, std::nullopt, 90'000'000'000, A::Drop, ""},
  };
  for (const Case& c : cases) {
    const BinanceCheckStep got = binance_check_step(c.state, c.unchanged, c.posted, c.elapsed);
    // The cast prints the state as a number; a uint8_t would be streamed as a character.
    EXPECT_EQ(got.action, c.action) << int(c.state) << " " << c.elapsed;
    EXPECT_EQ(got.reason, c.reason) << int(c.state) << " " << c.elapsed;
  }
  const auto list = binance_fallback_instruments();
  // Stops the test on a wrong size, since indexes 3 and 6 below would otherwise read past the end.
  ASSERT_EQ(list.size(), 7u);
  EXPECT_EQ(list[3], (std::pair<std::string_view, std::string_view>("hyperliquid", "HYPE-PERP")));
  EXPECT_EQ(list[6], (std::pair<std::string_view, std::string_view>("binanceus", "ETHUSDT")));
}

// Runs before the peer's 429 pauses the host key for this process.
TEST(BinanceReachable, AClosedPortDidNotAnswer) {
  EXPECT_EQ(check_binance_reachable("https://127.0.0.1:1"),
            "Binance public data did not answer (no connection, or too slow)");
}

// The row order matters: once the 429 has paused the host key, a later row would get the 429
// sentence without reaching the peer.
TEST(BinanceReachable, EveryAnswerOfThePingBecomesItsSentence) {
  venue_test::TestAuthority ca;
  // The peer's certificate comes from this authority, so it must be trusted before the first HTTPS
  // request.
  ca.trust();
  struct Case {
    int status;
    std::optional<std::string> sentence;
  } cases[] = {
      {200, std::nullopt},
      {204, std::nullopt},
      {451, "Binance does not serve its public data to your location (HTTP 451)"},
      {403, "Binance refused the connection (HTTP 403)"},
      {503, "Binance public data could not be reached (HTTP 503)"},
      {418, "Binance has paused this internet address for a while (HTTP 418)"},  // Retry-After: 0
      {429, "Binance asked the program to slow down (HTTP 429)"},                // pauses the host key
  };
  // The peer hands out these answers one per request, in row order, so each check must send
  // exactly one ping; a second request would shift every later row.
  core::JsonValue answers = core::JsonValue::array();
  for (const auto& c : cases) {
    core::JsonValue a = core::JsonValue::object();
    core::json_object_insert(a, "status", core::JsonValue::integer(c.status));
    core::json_object_insert(a, "body", core::JsonValue::string(c.status == 204 ? "" : "{}"));
    // A wait of zero seconds lets the 429 row after this one still be sent.
    if (c.status == 418) {
      core::JsonValue h = core::JsonValue::object();
      core::json_object_insert(h, "Retry-After", core::JsonValue::string("0"));
      core::json_object_insert(a, "headers", h);
    }
    answers.arr.push_back(a);
  }
  core::JsonValue routes = core::JsonValue::object();
  core::json_object_insert(routes, "/api/v3/ping", answers);
  core::JsonValue scenario = core::JsonValue::object();
  core::json_object_insert(scenario, "routes", routes);
  venue_test::MockVenue peer(core::json_to_string(scenario), &ca);
  ASSERT_NE(peer.port(), 0);
  // The two extra slashes must not end up in the requested path, or the route would not match. An
  // empty optional means the exchange is reachable.
  for (const auto& c : cases) EXPECT_EQ(check_binance_reachable(peer.https_base() + "//"), c.sentence) << c.status;
  EXPECT_NE(peer.log().find("\"/api/v3/ping\""), std::string::npos) << peer.log();
  // The 429 paused the host key: the next check sends nothing and reads as the 429 sentence.
  const size_t before = peer.log().size();
  EXPECT_EQ(check_binance_reachable(peer.https_base()), "Binance asked the program to slow down (HTTP 429)");
  // An unchanged log length proves that no request arrived.
  EXPECT_EQ(peer.log().size(), before);
}

TEST(BinanceRefusal, TheTextDecidesBeforeAnyCheck) {
  // A real check of this closed port would give the "did not answer" sentence, so getting the 451
  // sentence shows that the text alone decided.
  EXPECT_EQ(binance_refusal("engine feed error: binance spot: HTTP 451", "https://127.0.0.1:1"),
            "Binance does not serve its public data to your location (HTTP 451)");
  // A failure that does not mention Binance gives no refusal, although the address given here
  // would fail a check.
  EXPECT_FALSE(binance_refusal("engine feed error: kraken said no", "https://127.0.0.1:1"));
  // The general sentence ignores letter case and does not name the exchange.
  EXPECT_EQ(refusal_sentence("engine feed error: HTTP STATUS 429"),
            "the exchange's request limit is used up for a moment");
}

}  // namespace
}  // namespace qx::app
