// The broker's REST side against the mock broker over TLS on loopback: the token
// refresh (request form, lapse, error codes, rotation and refused saves), the 60/61 s
// rule, market-data GETs (401 retry, 429, other statuses), the user preference, and
// the request guard, paths and reply readers as tables.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>

#include "feed_schwab/login.hpp"
#include "feed_schwab/rest.hpp"
#include "feed_schwab/tests/mock_broker.hpp"

namespace qx::feed_schwab {
namespace {

using test::authority;
using test::MockBroker;

constexpr int64_t kNow = 1'800'000'000;

SchwabToken test_token(int64_t issued_ago, int64_t access_left, std::shared_ptr<SchwabLoginStore> store = nullptr) {
  SchwabToken t;
  t.app_key = "app-key";
  t.app_secret = "app-secret";
  t.access = "old-access";
  t.refresh = "refresh-1";
  t.issued_at = kNow - issued_ago;
  t.access_expires_at = kNow + access_left;
  t.redirect_uri = "https://127.0.0.1";
  t.clock = [] { return kNow; };
  t.store = std::move(store);
  return t;
}

const char* kPost = R"("method": "POST")";

TEST(BrokerRefresh, RequestFormLapseAndExpiry) {
  MockBroker mock("{}", authority());
  ASSERT_TRUE(mock.ok());
  // 7 days to the second: nothing is sent.
  SchwabToken lapsed = test_token(kRefreshLifetimeSecs, 0);
  auto r = schwab_token_request(lapsed, mock.base());
  ASSERT_FALSE(r);
  EXPECT_EQ(schwab_error_text(r.error()),
            "auth: the Schwab login lapsed (7 days since sign-in): sign in to Schwab again");
  EXPECT_EQ(mock.count(kPost), 0u);

  SchwabToken t = test_token(kRefreshLifetimeSecs - 1, 0);
  ASSERT_TRUE(schwab_token_request(t, mock.base()));
  EXPECT_EQ(t.access, "AT1");
  EXPECT_EQ(t.access_expires_at, kNow + 1800);
  EXPECT_EQ(t.issued_at, kNow - kRefreshLifetimeSecs + 1);  // never moved by a refresh
  EXPECT_FALSE(t.rotated);
  const std::string log = mock.log();
  EXPECT_NE(log.find(R"("path": "/v1/oauth/token")"), std::string::npos);
  EXPECT_NE(log.find(R"("body": "grant_type=refresh_token&refresh_token=refresh-1")"), std::string::npos);
  // Authorization comes before Accept.
  const size_t auth = log.find(R"(["Authorization", "Basic YXBwLWtleTphcHAtc2VjcmV0"])");
  const size_t accept = log.find(R"(["Accept", "application/json"])");
  ASSERT_NE(auth, std::string::npos);
  ASSERT_NE(accept, std::string::npos);
  EXPECT_LT(auth, accept);
  // A stored sign-in time at the top of the range has not lapsed: the refresh goes out.
  SchwabToken far = test_token(0, 0);
  far.issued_at = std::numeric_limits<int64_t>::max();
  EXPECT_TRUE(schwab_token_request(far, mock.base()));
  EXPECT_EQ(mock.count(kPost), 2u);
}

TEST(BrokerRefresh, ErrorCodeTable) {
  struct Case {
    const char* answer;
    const char* text;
  };
  const Case cases[] = {
      {R"({"status":200,"json":{"error":"invalid_grant"}})",
       "auth: the Schwab login was rejected (invalid_grant): it expired or was replaced; sign in to Schwab again"},
      {R"({"status":400,"json":{"error":"refresh_token_authentication_error"}})",
       "auth: the Schwab login was rejected (invalid_grant): it expired or was replaced; sign in to Schwab again"},
      {R"({"status":401,"json":{"error":"invalid_client"}})",
       "auth: token endpoint rejected the app key/secret (invalid_client)"},
      {R"({"status":401,"json":{"error":"unauthorized_client"}})",
       "auth: token endpoint rejected the app key/secret (invalid_client)"},
      {R"({"status":400,"json":{"error":"Invalid_Grant"}})", "auth: token endpoint error: Invalid_Grant (status 400)"},
      {R"({"status":400,"json":{}})", "auth: token endpoint error: status 400 (status 400)"},
      {R"({"status":400,"json":{"access_token":"x"}})", "auth: token endpoint status 400"},
      {R"({"status":502,"body":"<html>bad gateway</html>"})", "auth: token endpoint reply not JSON (status 502)"},
      // A broker text with a line break cannot start a new log line.
      {R"({"status":400,"json":{"error":"bad\nwhy=forged"}})",
       "auth: token endpoint error: bad why=forged (status 400)"},
  };
  std::string script = R"({"token":[)";
  for (size_t i = 0; i < std::size(cases); ++i) script += (i ? "," : "") + std::string(cases[i].answer);
  script += "]}";
  MockBroker mock(script, authority());
  ASSERT_TRUE(mock.ok());
  SchwabToken t = test_token(100, 0);
  for (const Case& c : cases) {
    auto r = schwab_token_request(t, mock.base());
    ASSERT_FALSE(r) << c.answer;
    EXPECT_EQ(schwab_error_text(r.error()), c.text) << c.answer;
    EXPECT_EQ(t.access, "old-access");  // a failure changes nothing
  }
  EXPECT_EQ(mock.count(kPost), std::size(cases));
}

// A lifetime at the end of the range holds the expiry there instead of wrapping round
// into the past (which would refresh on every call, or worse).
TEST(BrokerRefresh, HugeLifetimeSaturates) {
  MockBroker mock(R"({"token":[{"json":{"access_token":"A1","expires_in":9223372036854775807}}]})", authority());
  ASSERT_TRUE(mock.ok());
  SchwabToken t = test_token(100, 0);
  ASSERT_TRUE(schwab_token_request(t, mock.base()));
  EXPECT_EQ(t.access_expires_at, INT64_MAX);
  EXPECT_EQ(saturating_add_secs(-kNow, INT64_MIN), INT64_MIN);
  EXPECT_EQ(saturating_add_secs(kNow, -5), kNow - 5);
  // An expiry at the bottom of the range is simply stale: one refresh, no wrap.
  SchwabToken low = test_token(100, 0);
  low.access_expires_at = INT64_MIN;
  SchwabRestClient c(std::move(low), mock.base());
  EXPECT_TRUE(c.access_token());
  EXPECT_EQ(mock.count(R"("method": "POST")"), 2u);
}

TEST(BrokerRefresh, RotationIsSavedAndARefusedSaveIsRetried) {
  MockBroker mock(R"({"token":[{"json":{"access_token":"A1","refresh_token":"refresh-2","expires_in":600}},
                                {"json":{"access_token":"A2","refresh_token":"refresh-2"}}]})",
                  authority());
  ASSERT_TRUE(mock.ok());
  auto store = std::make_shared<MemoryLoginStore>();
  store->refuse_saves(true);
  SchwabToken t = test_token(100, 0, store);
  ASSERT_TRUE(schwab_token_request(t, mock.base()));
  EXPECT_EQ(t.refresh, "refresh-2");
  EXPECT_TRUE(t.rotated);
  EXPECT_EQ(t.access_expires_at, kNow + 600);
  // The refusal is not an error of the refresh: the renewed token is kept in memory.
  EXPECT_EQ(t.access, "A1");
  EXPECT_FALSE(store->load()->has_value());
  EXPECT_EQ(store->saves(), 1u);

  // The next refresh sends the rotated token and saves again, now successfully.
  store->refuse_saves(false);
  ASSERT_TRUE(schwab_token_request(t, mock.base()));
  EXPECT_NE(mock.log().find("refresh_token=refresh-2"), std::string::npos);
  EXPECT_TRUE(t.rotated);
  auto saved = store->load();
  ASSERT_TRUE(saved && saved->has_value());
  EXPECT_EQ((*saved)->token->refresh, "refresh-2");
  EXPECT_EQ((*saved)->token->access, "A2");
  EXPECT_EQ((*saved)->token->access_expires_at, kNow + 1800);
  EXPECT_EQ(store->saves(), 2u);
}

TEST(BrokerRest, SixtyOneSecondRuleAnd401Retry) {
  MockBroker mock(R"({"routes":{"/marketdata/v1/quotes":[{"status":401,"json":{}}]}})", authority());
  ASSERT_TRUE(mock.ok());
  // 61 s left: the stored token is used as it is (and the mock refuses it: one refresh, retry).
  SchwabRestClient c(test_token(100, 61), mock.base());
  auto tok = c.access_token();
  ASSERT_TRUE(tok);
  EXPECT_EQ(*tok, "old-access");
  EXPECT_EQ(mock.count(kPost), 0u);
  SchwabRestClient c60(test_token(100, 60), mock.base());
  ASSERT_TRUE(c60.access_token());
  EXPECT_EQ(mock.count(kPost), 1u);

  // The scripted 401 is answered with one refresh and one retry that succeeds.
  auto r = c60.market_get("/marketdata/v1/quotes?symbols=AAPL");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->body, "{}");
  EXPECT_EQ(mock.count(kPost), 2u);

  // Two refusals in a row: the error after exactly one refresh.
  MockBroker refusing(R"({"routes":{"/marketdata/v1/quotes":[{"status":401},{"status":401}]}})", authority());
  SchwabRestClient c2(test_token(100, 3600), refusing.base());
  auto e = c2.market_get("/marketdata/v1/quotes?symbols=AAPL");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), "auth: market data rejected the token (401) after a refresh");
  EXPECT_EQ(refusing.count(kPost), 1u);
}

TEST(BrokerRest, StatusesAndUserPreference) {
  std::string long_body;
  for (int i = 0; i < 300; ++i) long_body += "\xC3\xA9";
  MockBroker mock(R"({"routes":{"/marketdata/v1/a":[{"status":429,"headers":{"Retry-After":" 7 "}}],
    "/marketdata/v1/b":[{"status":429,"headers":{"Retry-After":"Wed, 21 Oct 2026 07:28:00 GMT"}}],
    "/marketdata/v1/c":[{"status":500,"body":")" +
                      long_body + R"("}],
    "/marketdata/v1/d":[{"status":404,"body":"{\"message\": \" no\nsuch \"}"}],
    "/trader/v1/userPreference":[{"json":{"streamerInfo":[]}},
       {"json":{"streamerInfo":[{"streamerSocketUrl":"wss://x","schwabClientCustomerId":"a",
         "schwabClientCorrelId":"b","schwabClientChannel":"c"}]}}, {"status":503}, {"body":"{} x"}]}})",
                  authority());
  ASSERT_TRUE(mock.ok());
  SchwabRestClient c(test_token(100, 0), mock.base());
  EXPECT_EQ(c.market_get("/marketdata/v1/a").error(), "rate limited, retry after 7 s");
  EXPECT_EQ(c.market_get("/marketdata/v1/b").error(), "rate limited");
  auto big = c.md_get("/marketdata/v1/c");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().status, 500);
  EXPECT_EQ(big.error().body.size(), 400u);  // 200 two-byte characters
  EXPECT_EQ(c.market_get("/marketdata/v1/d").error(),
            "Schwab has nothing for this symbol (HTTP 404). Schwab said: no\nsuch.");
  EXPECT_EQ(c.market_get("/trader/v1/userPreference").error(), "auth: that request is not allowed");

  EXPECT_EQ(c.streamer_info().error(), "no streamerInfo in user preferences");
  EXPECT_EQ(c.streamer_info().error(), "streamerInfo field missing");
  EXPECT_EQ(c.streamer_info().error(), "streamer preferences: HTTP 503");
  EXPECT_EQ(c.streamer_info().error(), "streamer preferences: JSON error at byte 3: trailing characters");
  auto info = c.streamer_info();
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->socket_url, mock.wss());
  EXPECT_EQ(info->customer_id, "cust");
  EXPECT_EQ(info->function_id, "APIAPP");
  EXPECT_EQ(mock.count(kPost), 1u);  // one refresh served every call
}

TEST(BrokerRest, StatusDetailSkipsAndTrimsUnicodeSpace) {
  const std::string nbsp = "\xC2\xA0";
  struct Case {
    std::string body;
    std::string text;
  };
  const Case cases[] = {
      {"{\"detail\"" + nbsp + ":" + nbsp + "\"" + nbsp + "no such" + nbsp + "\"}",
       "Schwab has nothing for this symbol (HTTP 404). Schwab said: no such."},
      // a detail of nothing but white space gives way to the message
      {"{\"detail\": \"" + nbsp + "\", \"message\": \"gone\"}",
       "Schwab has nothing for this symbol (HTTP 404). Schwab said: gone."},
      {"{\"detail\": null, \"message\": \"gone\"}", "Schwab has nothing for this symbol (HTTP 404)."},
  };
  for (const Case& c : cases) {
    MdError e;
    e.kind = MdErrorKind::HttpStatus;
    e.status = 404;
    e.body = c.body;
    EXPECT_EQ(schwab_http_error_text(e), c.text) << c.body;
  }
}

// The display texts carry an error's words as they came, control characters included.
TEST(BrokerRest, ErrorTextsKeepTheWordsAsTheyCame) {
  struct Case {
    MdError error;
    std::string text;
  };
  MdError status;
  status.kind = MdErrorKind::HttpStatus;
  status.status = 503;
  status.body = "{\"detail\": \"down\tfor\nmaintenance\"}";
  const Case cases[] = {
      {md_auth("bad\ntoken"), "auth: bad\ntoken"},
      {md_network("reset\tby peer\x7f"), "network: reset\tby peer\x7f"},
      {md_parse("line\r\nend"), "parse: line\r\nend"},
      {status,
       "Schwab had a server problem (HTTP 503); this usually passes, it will retry. Schwab said: "
       "down\tfor\nmaintenance."},
  };
  for (const Case& c : cases) EXPECT_EQ(schwab_http_error_text(c.error), c.text);
}

TEST(BrokerRest, RequestGuardTable) {
  const std::string b = "https://api.example";
  struct Case {
    const char* method;
    std::string url;
    bool ok;
  };
  const Case cases[] = {
      {"POST", b + "/v1/oauth/token", true},
      {"POST", b + "/v1/oauth/token?x=1", false},
      {"GET", b + "/v1/oauth/token", false},
      {"GET", b + "/marketdata/v1/quotes?symbols=%2FES", true},
      {"GET", b + "/marketdata/v1/", false},
      {"GET", b + "/marketdata/v1/x", true},
      {"GET", b, false},
      {"GET", b + ".evil.example/marketdata/v1/quotes", false},
      {"GET", b + "/marketdata/v1/../trader", false},
      {"GET", b + "/marketdata/v1/a%2E%2e/b", false},
      {"GET", b + "/marketdata/v1/a%2fb", false},
      {"GET", b + "/marketdata/v1/a%5Cb", false},
      {"GET", b + "/marketdata/v1//a", false},
      {"GET", b + "/marketdata/v1/a\\b", false},
      {"GET", b + "/marketdata/v1/a?u=x@y", false},
      {"PUT", b + "/marketdata/v1/quotes", false},
      {"get", b + "/marketdata/v1/quotes", false},
  };
  for (const Case& c : cases) EXPECT_EQ(schwab_url_is_api(b, c.method, c.url), c.ok) << c.method << " " << c.url;
  EXPECT_TRUE(schwab_request_allowed(b, "GET", b + "/trader/v1/userPreference"));
  EXPECT_FALSE(schwab_request_allowed(b, "GET", b + "/trader/v1/userPreference?x"));
  EXPECT_FALSE(schwab_request_allowed(b, "POST", b + "/trader/v1/userPreference"));
}

TEST(BrokerRest, PathTable) {
  const std::vector<std::string> two = {"AAPL", "/ES"};
  EXPECT_EQ(schwab_quotes_path(two), "/marketdata/v1/quotes?symbols=AAPL%2C%2FES&fields=quote%2Creference");
  EXPECT_EQ(schwab_quotes_path({}), "/marketdata/v1/quotes?symbols=&fields=quote%2Creference");
  EXPECT_EQ(schwab_symbol_param("AAPL:NASDAQ"), "AAPL");
  EXPECT_EQ(schwab_symbol_param("  AAPL \t"), "AAPL");
  // Unicode white space is trimmed like blanks (no-break and ideographic spaces).
  EXPECT_EQ(schwab_symbol_param("\xC2\xA0SPY\xE3\x80\x80:ARCA"), "SPY");
  EXPECT_EQ(schwab_symbol_param("BRK/B"), "BRK%2FB");
  EXPECT_EQ(*schwab_price_history_path("AAPL", 300, -1, 2),
            "/marketdata/v1/pricehistory?symbol=AAPL&periodType=day&frequencyType=minute&frequency=5&startDate=-1"
            "&endDate=2&needExtendedHoursData=true&needPreviousClose=false");
  EXPECT_EQ(*schwab_price_history_path("/ES", 86400, 1, 2),
            "/marketdata/v1/pricehistory?symbol=%2FES&periodType=year&frequencyType=daily&frequency=1&startDate=1"
            "&endDate=2&needExtendedHoursData=true&needPreviousClose=false");
  EXPECT_FALSE(schwab_price_history_path("AAPL", 120, 0, 0));
  struct NoApi : SchwabApi {
    std::expected<std::string, std::string> access_token() override { return std::unexpected(std::string()); }
    std::expected<StreamerInfo, std::string> streamer_info() override { return std::unexpected(std::string()); }
    std::expected<MarketReply, std::string> market_get(std::string_view) override {
      ADD_FAILURE() << "no request expected";
      return std::unexpected(std::string());
    }
  } none;
  EXPECT_EQ(schwab_price_history(none, "AAPL", 120, 0, 0).error(), "Schwab has no native 120-second candles");
}

TEST(BrokerRest, CachedClientForCandleHistory) {
  MockBroker mock(R"({"routes":{"/marketdata/v1/pricehistory":[
      {"json":{"symbol":"AAPL","candles":[{"open":1,"high":2,"low":0.5,"close":1.5,"datetime":60000}]}},
      {"json":{"candles":[]}}]}})",
                  authority());
  ASSERT_TRUE(mock.ok());
  clear_cached_schwab_client();
  schwab_login_store_set(nullptr);
  EXPECT_EQ(schwab_cached_price_history("/nonexistent", mock.base(), "AAPL", 60, 0, 1).error(),
            "auth: no app key: this program has none configured");
  auto store = std::make_shared<MemoryLoginStore>();
  SchwabLogin login;
  login.app_key = "app-key", login.app_secret = "app-secret", login.redirect_uri = "https://127.0.0.1";
  login.token = LoginToken{};
  login.token->refresh = "refresh-1";
  login.token->issued_at = clock_unix_secs();
  ASSERT_TRUE(store->save(login));
  schwab_login_store_set(store);
  auto h = schwab_cached_price_history("/nonexistent", mock.base(), "AAPL", 60, 0, 1);
  ASSERT_TRUE(h) << h.error();
  ASSERT_EQ(h->candles.size(), 1u);
  EXPECT_EQ(h->candles[0].close, 1.5);
  // The same client serves the next request: one refresh in all.
  ASSERT_TRUE(schwab_cached_price_history("/nonexistent", mock.base(), "AAPL", 60, 0, 1));
  EXPECT_EQ(mock.count(kPost), 1u);
  // A new client after a login change takes the saved, still fresh token: no refresh.
  clear_cached_schwab_client();
  EXPECT_EQ(schwab_cached_price_history("/nonexistent", mock.base(), "AAPL", 60, 0, 1).error(),
            "parse: history reply has no candles");  // the scripted answers are used up
  EXPECT_EQ(mock.count(kPost), 1u);
  clear_cached_schwab_client();
  schwab_login_store_set(nullptr);
}

TEST(BrokerReplies, QuotesAndHistoryReaders) {
  auto q = schwab_parse_quotes(
      R"({"AAPL":{"assetMainType":"EQUITY","quote":{"lastPrice":190,"bidPrice":"x","quoteTime":1.5,"tradeTime":17,
          "futurePercentChange":2.5}},
          "/ESZ6":{"assetMainType":"FUTURE","quote":{"netPercentChange":1,"futurePercentChange":2}},
          "NOPE":{"reference":{}}, "TXT":"text", "OPT":{"assetMainType":"OPTION","quote":7},
          "errors":{"invalidSymbols":["BAD1",3,"BAD2"]}})");
  ASSERT_TRUE(q);
  ASSERT_EQ(q->rows.size(), 3u);
  EXPECT_EQ(q->rows[0].symbol, "AAPL");
  EXPECT_EQ(q->rows[0].last, 190.0);
  EXPECT_FALSE(q->rows[0].bid);
  EXPECT_EQ(q->rows[0].quote_time, 0);
  EXPECT_EQ(q->rows[0].trade_time, 17);
  EXPECT_EQ(q->rows[0].percent_change, 2.5);
  EXPECT_EQ(q->rows[1].asset_kind, QuoteAssetKind::Future);
  EXPECT_EQ(q->rows[1].percent_change, 1.0);
  EXPECT_EQ(q->rows[2].asset_kind, QuoteAssetKind::Other);
  EXPECT_FALSE(q->rows[2].last);
  EXPECT_EQ(q->missing, (std::vector<std::string>{"NOPE", "TXT", "BAD1", "BAD2"}));
  EXPECT_EQ(schwab_error_text(schwab_parse_quotes("[1]").error()), "parse: quotes reply is not an object");
  EXPECT_EQ(schwab_error_text(schwab_parse_quotes("{} {}").error()),
            "parse: quotes: JSON error at byte 3: trailing characters");

  auto h = schwab_parse_history(R"({"symbol":"AAPL","empty":false,"candles":[
      {"open":2,"high":3,"low":1,"close":2.5,"volume":10,"datetime":2000},
      {"open":1,"high":1,"low":1,"close":1,"datetime":1000.0},
      {"open":5,"high":5,"low":5,"close":5,"datetime":2000}]})");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->symbol, "AAPL");
  ASSERT_EQ(h->candles.size(), 3u);
  EXPECT_EQ(h->candles[0].datetime, 1000);
  EXPECT_EQ(h->candles[0].volume, 0.0);
  EXPECT_EQ(h->candles[1].open, 2.0);  // equal times keep the reply's order
  EXPECT_EQ(h->candles[2].open, 5.0);
  auto empty = schwab_parse_history(R"({"candles":[],"empty":true})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty);
  for (const char* bad : {R"({"candles":{}})", "{}"})
    EXPECT_EQ(schwab_error_text(schwab_parse_history(bad).error()), "parse: history reply has no candles");
  EXPECT_EQ(
      schwab_error_text(schwab_parse_history(R"({"candles":[{"open":1,"high":1,"close":1,"datetime":1}]})").error()),
      "parse: candle missing a field");
}

}  // namespace
}  // namespace qx::feed_schwab
