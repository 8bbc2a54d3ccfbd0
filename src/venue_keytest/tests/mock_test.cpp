// Key tests and account calls through the guarded client against the mock
// venue, which checks every signature with Python's hmac and hashlib. Its log
// shows what reached the venue: never a secret.
#include <gtest/gtest.h>

#include <chrono>

#include "venue_api/tests/mock_peer.hpp"
#include "venue_keytest/keytest.hpp"

namespace qx::venue_keytest {
namespace {

using V = KeyTestVerdict;

constexpr const char* kKrakenSecret =
    "kQH5HW/8p1uGOVjbgWA7FunAmGO8lsSUXNsu3eow76sz84Q18fWxnyRzBHCd3pd5nE9qa99HAZtuZuj6F1huXg==";
// scenario() hands the same constants to the mock, so both sides sign with one value.
constexpr const char* kCoinbaseSecret = "c2KvpwE4DOLcmm4aq4daTbArRM39EIZ2uq==";
constexpr const char* kBinanceSecret = "NhqMdurVZNhDcYAxH3XZu3Mcz5G0HFvS2l1XCnSvHtJF41MWplbaD0D1H7pFTf7v";

// The extra text lands just before the last closing brace, at the top level of the JSON. It must
// therefore start with a comma, as in , "routes": {...}, or be empty.
std::string scenario(const std::string& extra = "") {
  return std::string(R"({"time_ms": 1700000000123, "secrets": {"kraken": ")") + kKrakenSecret + R"(", "coinbase": ")" +
         kCoinbaseSecret + R"(", "coinbase_passphrase": "pass phrase", "binanceus": ")" + kBinanceSecret +
         R"(", "keys": {"kraken": "KK", "coinbase": "CK", "binanceus": "BK"}})" + extra + "}";
}

// Uses the system clock, because signing and clock offsets need the time since 1970. A steady
// clock has no such fixed start.
uint64_t now_ms() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

TEST(KeytestMock, KeysThatWorkAndKeysThatDoNot) {
  venue_test::MockVenue mock(scenario());
  // Nothing can be reached on port 0, so going on would yield only misleading failures.
  ASSERT_NE(mock.port(), 0);
  venue_api::GuardedAccountClient client(std::chrono::seconds(12));
  auto kraken = make_kraken_account(mock.http_base());
  auto coinbase = make_coinbase_account(mock.http_base());
  auto binance = make_binanceus_account(mock.http_base());

  // Goes the whole way: sign, send over HTTP, let the mock check the signature, then read its
  // reply.
  EXPECT_EQ(kraken->test_key({"KK", kKrakenSecret, ""}, client, now_ms()).verdict, V::Works);
  EXPECT_EQ(coinbase->test_key({"CK", kCoinbaseSecret, "pass phrase"}, client, now_ms()).verdict, V::Works);
  const KeyTestResult b = binance->test_key({"BK", kBinanceSecret, ""}, client, now_ms());
  EXPECT_EQ(b.verdict, V::Works);
  EXPECT_EQ(b.can_withdraw, 0);
  EXPECT_EQ(b.can_trade, 1);

  // Valid base64, so it passes the local check and the venue itself has to refuse the signature.
  const std::string other = "b3RoZXItc2VjcmV0";
  EXPECT_EQ(kraken->test_key({"KK", other, ""}, client, now_ms()).verdict, V::WrongKey);
  // Key and secret are right here, so the refusal can come only from the passphrase.
  const KeyTestResult cw = coinbase->test_key({"CK", kCoinbaseSecret, "wrong"}, client, now_ms());
  EXPECT_EQ(cw.verdict, V::WrongKey);
  // Binance.US secrets are used as plain text, so even "nope" can be signed with. The mistake
  // shows up at the venue and not before sending.
  const KeyTestResult bw = binance->test_key({"BK", "nope", ""}, client, now_ms());
  EXPECT_EQ(bw.verdict, V::WrongKey);
  EXPECT_EQ(bw.message,
            "Binance.US says the key or the secret is wrong. Copy both again from the key page, with no spaces.");

  // A Kraken secret that is not base64 never reaches the network.
  const size_t before = mock.log().size();
  EXPECT_EQ(kraken->test_key({"KK", "not base64!", ""}, client, now_ms()).verdict, V::WrongKey);
  EXPECT_EQ(mock.log().size(), before);

  // Read after the last call, so it covers accepted and refused keys alike.
  const std::string log = mock.log();
  for (const char* secret : {kKrakenSecret, kCoinbaseSecret, kBinanceSecret})
    EXPECT_EQ(log.find(secret), std::string::npos);
  // Shows that the requests were logged at all. With an empty log the search for secrets above
  // would pass without proving anything.
  EXPECT_NE(log.find("/0/private/Balance"), std::string::npos);
  EXPECT_NE(log.find("recvWindow=10000&signature="), std::string::npos);
}

TEST(KeytestMock, BalancesRulesAndClocks) {
  // Mixes good rows with broken ones: a maxPrice of "x", a second minimum of "bad", a symbol with
  // no price filter, an empty object and a bare 5. None of them may spoil the rules for the two
  // symbols asked for.
  const std::string info = R"(, "exchange_info": {"symbols": [
      {"symbol": "BTCUSD", "baseAsset": "BTC", "quoteAsset": "USD", "status": "TRADING", "filters": [
        {"filterType": "PRICE_FILTER", "tickSize": "0.01000000", "minPrice": "0.01", "maxPrice": "x"},
        {"filterType": "LOT_SIZE", "stepSize": "0.00001", "minQty": "0.00001", "maxQty": "9000"},
        {"filterType": "MIN_NOTIONAL", "minNotional": "10"}, {"filterType": "NOTIONAL", "minNotional": "bad"}]},
      {"symbol": "ETHUSD", "baseAsset": "ETH", "quoteAsset": "USD", "status": "BREAK", "filters": [
        {"filterType": "PRICE_FILTER", "tickSize": "0.1"}, {"filterType": "LOT_SIZE", "stepSize": "1"}]},
      {"symbol": "NOPRICE", "baseAsset": "N", "quoteAsset": "P", "filters": [{"filterType": "LOT_SIZE", "stepSize": "1"}]},
      {}, 5]})";
  venue_test::MockVenue mock(scenario(info));
  venue_api::GuardedAccountClient client(std::chrono::seconds(12));
  auto coinbase = make_coinbase_account(mock.http_base());
  auto binance = make_binanceus_account(mock.http_base());
  auto kraken = make_kraken_account(mock.http_base());

  ApiCredentials cc{"CK", kCoinbaseSecret, "pass phrase"};
  auto cb = coinbase->balances({cc, client, now_ms()});
  ASSERT_TRUE(cb.has_value()) << cb.error().message;
  ASSERT_EQ(cb->size(), 1u);  // the all-zero USD row is left out
  EXPECT_EQ((*cb)[0].asset, "BTC");
  // Comparing as text keeps the check independent of how the decimal is stored.
  EXPECT_EQ(venue_api::venue_decimal_to_text((*cb)[0].free), "1.5");
  EXPECT_EQ(venue_api::venue_decimal_to_text((*cb)[0].locked), "0.25");

  ApiCredentials bc{"BK", kBinanceSecret, ""};
  auto bb = binance->balances({bc, client, now_ms()});
  ASSERT_TRUE(bb.has_value()) << bb.error().message;
  ASSERT_EQ(bb->size(), 1u);
  EXPECT_EQ((*bb)[0].asset, "BTC");

  auto rules = binance->trading_rules(client, {"BTCUSD", "ETHUSD"});
  ASSERT_TRUE(rules.has_value()) << rules.error().message;
  // NOPRICE is in the reply too but was not asked for, so two rows remain, in the order of the
  // request.
  ASSERT_EQ(rules->size(), 2u);
  EXPECT_TRUE((*rules)[0].trading);
  // The venue sent "0.01000000"; the zeros at the end are dropped.
  EXPECT_EQ(venue_api::venue_decimal_to_text((*rules)[0].tick_size), "0.01");
  // The unreadable maximum becomes zero, and the rest of the row is kept.
  EXPECT_EQ((*rules)[0].max_price, (VenueDecimal{0, 0}));
  EXPECT_EQ(venue_api::venue_decimal_to_text((*rules)[0].min_notional), "10");  // kept over the unreadable one
  // The status "BREAK" gives a row that is not trading, instead of leaving the symbol out.
  EXPECT_FALSE((*rules)[1].trading);
  // The symbols go out as a JSON list with brackets, quotes and comma percent-encoded: %5B is "[",
  // %22 is a quote, %2C is a comma and %5D is "]".
  EXPECT_NE(mock.log().find("/api/v3/exchangeInfo?symbols=%5B%22BTCUSD%22%2C%22ETHUSD%22%5D"), std::string::npos);

  // Clock offsets against the venue's fixed time of 1700000000123 ms.
  const int64_t expect = 1700000000123 - static_cast<int64_t>(now_ms());
  auto bo = binance->server_time_offset(client);
  ASSERT_TRUE(bo.has_value());
  // An offset is venue time minus local time, so it is negative here. The 3000 ms leave room for
  // the time that passes between taking the expected value and the venue's answer.
  EXPECT_NEAR(static_cast<double>(*bo), static_cast<double>(expect), 3000);
  auto co = coinbase->server_time_offset(client);
  ASSERT_TRUE(co.has_value());
  EXPECT_NEAR(static_cast<double>(*co), static_cast<double>(expect), 3000);
  auto ko = kraken->server_time_offset(client);
  ASSERT_TRUE(ko.has_value());
  // Kraken's reply has whole seconds: 1700000000123 is cut to 1700000000000, and the client then
  // adds half a second.
  EXPECT_NEAR(static_cast<double>(*ko), static_cast<double>(1700000000000 + 500 - int64_t(now_ms())), 3000);
}

TEST(KeytestMock, HostileTimesAndUnreadableReplies) {
  // The replies of a route are given out one per call, in the order listed, so the calls below
  // must keep the same order and number.
  venue_test::MockVenue mock(scenario(R"(, "routes": {
      "/0/public/Time": [{"json": {"result": {"unixtime": 9223372036854776}}}, {"json": {"result": {"unixtime": 0}}},
                         {"json": {"result": {"unixtime": 1.5}}}, {"json": {"result": {"unixtime": "1"}}},
                         {"status": 429, "json": {"error": []}}],
      "/time": [{"json": {"epoch": 1e300}}, {"json": {"epoch": -1}}],
      "/api/v3/time": [{"json": {"serverTime": 9.3e18}}, {"status": 418, "body": ""}],
      "/accounts": [{"json": [{"currency": "BTC", "available": "1", "hold": 0}]}],
      "/api/v3/account": [{"json": {"nobalances": []}}]})"));
  ASSERT_NE(mock.port(), 0);
  venue_api::GuardedAccountClient client(std::chrono::seconds(12));
  auto kraken = make_kraken_account(mock.http_base());
  auto coinbase = make_coinbase_account(mock.http_base());
  auto binance = make_binanceus_account(mock.http_base());
  // Uses up the first four replies: a value that overflows in milliseconds, a zero, a fraction and
  // a number in quotes.
  for (int i = 0; i < 4; ++i) {
    auto r = kraken->server_time_offset(client);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, AccountErrorKind::Unreadable);
    EXPECT_EQ(r.error().message, "Kraken sent a time this app could not read.");
  }
  // The fifth reply is a 429, which must be reported as too many requests and not as an unreadable
  // time.
  EXPECT_EQ(kraken->server_time_offset(client).error().kind, AccountErrorKind::TooManyRequests);
  // 1e300 does not fit into 64 bits, and -1 lies before 1970.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(coinbase->server_time_offset(client).error().message, "Coinbase sent a time this app could not read.");
  // 9.3e18 is just above the int64 maximum of about 9.22e18.
  EXPECT_EQ(binance->server_time_offset(client).error().message, "Binance.US sent a time this app could not read.");
  // A 418 with an empty body counts as too many requests here, whereas the key test reports the
  // same status as IpRefused.
  EXPECT_EQ(binance->server_time_offset(client).error().kind, AccountErrorKind::TooManyRequests);
  ApiCredentials cc{"CK", kCoinbaseSecret, "pass phrase"};
  // "hold" is a bare number where "available" is a text. The whole list is refused, so a wrong
  // balance cannot slip through as a missing row.
  EXPECT_EQ(coinbase->balances({cc, client, now_ms()}).error().message,
            "Coinbase sent an account list this app could not read.");
  ApiCredentials bc{"BK", kBinanceSecret, ""};
  // The reply is valid JSON with status 200 but has no "balances", which must be an error and not
  // an empty account.
  EXPECT_EQ(binance->balances({bc, client, now_ms()}).error().message,
            "Binance.US sent a balance list this app could not read.");
}

}  // namespace
}  // namespace qx::venue_keytest
