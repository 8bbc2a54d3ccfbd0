// The guarded account client: the address table of refused and allowed
// requests, and real requests against the mock venue whose log proves that
// refused requests never left the machine.
#include "venue_api/account_client.hpp"

#include <gtest/gtest.h>

#include "venue_api/tests/mock_peer.hpp"

namespace qx::venue_api {
namespace {

TEST(AccountGuard, AddressTable) {
  struct C {
    const char* url;
    bool allowed;
  };
  const C cases[] = {
      {"https://api.kraken.com/0/private/Balance", true},
      {"https://api.exchange.coinbase.com/accounts", true},
      {"https://api.binance.us/api/v3/account?timestamp=1&recvWindow=10000&signature=ab", true},
      {"https://api.kraken.com/0/private/WithdrawInfo", false},
      {"https://api.binance.us/api/v3/WITHDRAW", false},
      {"https://x.example/v1/depositAddress", false},
      {"https://api.binance.us/sapi/v1/account", false},
      {"https://x.example/sub-account/list", false},
      {"https://x.example/convert/quote", false},
      {"https://x.example/custodial/x", false},
      {"https://x.example/payment-methods", false},
      {"https://x.example/Wallets", false},
      // The path is matched as written: a percent sign and its digits are not letters of a word.
      {"https://x.example/wi%74hdraw", true},
      {"https://x.example/%53API/v1/x", true},
      {"https://x.example/a%2Fb", true},
      // The words are not looked for in the host, the query or the fragment.
      {"https://withdraw.example/accounts", true},
      {"https://x.example/accounts?note=transfer", true},
      {"https://x.example/accounts#deposit", true},
      {"http://127.0.0.1:8080/accounts", true},
      {"http://localhost/accounts", true},
      {"http://localhost", true},
      {"http://127.0.0.1?x", true},
      {"http://example.com/accounts", false},
      {"HTTPS://x.example/accounts", false},
      {"ftp://x.example/accounts", false},
      {"http://localhost.evil.example/accounts", false},
      {"http://127.0.0.12/accounts", false},
      {"https:/", false},
      {"", false},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the printed address identifies the
  // row.
  for (const auto& c : cases) EXPECT_EQ(account_url_allowed(c.url), c.allowed) << c.url;
}

TEST(AccountGuard, Utf8Lossy) {
  EXPECT_EQ(utf8_lossy("ok \xC3\xBC"), "ok \xC3\xBC");
  // The literal is split because a hex escape takes every hex digit that follows, and 'b' is one.
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A three-byte sequence cut after two bytes yields a single replacement character.
  EXPECT_EQ(utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");
  // These bytes would encode a surrogate, which UTF-8 forbids. A0 cannot follow ED, so each of the
  // three bytes is replaced separately.
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(AccountGuard, SendsAllowedAndNeverSendsRefused) {
  venue_test::MockVenue mock(R"({"routes": {
      "/v1/status401": [{"status": 401, "json": {"msg": "no"}}],
      "/v1/status500": [{"status": 500, "body": "bad \u00ff"}],
      "/v1/badutf8": [{"status": 200, "body": "x"}]}})");
  // A zero port ends the test before any address is built from it.
  ASSERT_NE(mock.port(), 0);
  GuardedAccountClient client(std::chrono::seconds(5));

  AccountRequest post;
  post.url = mock.http_base() + "/0/private/Balance";
  post.method = "POST";
  // Setting the body makes send take the branch that passes content type and bytes; the requests
  // below leave it unset.
  post.body = "nonce=1";
  post.content_type = "application/x-www-form-urlencoded";
  post.headers = {{"API-Key", "k"}, {"API-Sign", "s"}};
  auto r = client.send(post);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 200);

  AccountRequest q;
  // The refused word stands after the '?', so the guard must let this through, and the log check
  // below expects to find it.
  q.url = mock.http_base() + "/accounts?x=transfer";
  EXPECT_TRUE(client.send(q).has_value());

  for (const char* path : {"/v1/status401", "/v1/status500"}) {
    AccountRequest e;
    e.url = mock.http_base() + path;
    auto er = client.send(e);
    // An error status must arrive as a response, not as a send failure.
    ASSERT_TRUE(er.has_value()) << path;
    // Index 10 is the first digit of the status in both paths, as "/v1/status" has ten characters.
    EXPECT_EQ(er->status, path[10] == '4' ? 401 : 500);
  }

  // These go to the same mock base as the accepted requests, so only the words in the path can
  // cause the refusal.
  for (const char* path : {"/0/private/Withdraw", "/sapi/v1/capital/config", "/v1/depositAddress"}) {
    AccountRequest bad;
    bad.url = mock.http_base() + path;
    auto br = client.send(bad);
    ASSERT_FALSE(br.has_value()) << path;
    EXPECT_EQ(br.error(), AccountSendFailure::Refused);
  }
  // Plain HTTP to another host is refused before any name lookup or connection.
  AccountRequest remote;
  // The path holds no refused word, so the rule on plain HTTP hosts decides alone.
  remote.url = "http://example.invalid/accounts";
  ASSERT_FALSE(client.send(remote).has_value());

  // Read after all the sends. The two paths expected in it show that the log records requests,
  // which gives the missing words below their meaning; the search is case-sensitive, so they are
  // spelled as in the refused paths.
  const std::string log = mock.log();
  EXPECT_NE(log.find("/0/private/Balance"), std::string::npos);
  EXPECT_NE(log.find("/accounts?x=transfer"), std::string::npos);
  for (const char* word : {"Withdraw", "sapi", "depositAddress"}) EXPECT_EQ(log.find(word), std::string::npos) << word;
}

TEST(AccountGuard, TransportFailureAndTls) {
  GuardedAccountClient client(std::chrono::seconds(3));
  AccountRequest closed;
  // The loopback address passes the guard, so with nothing listening on port 1 the error must be
  // Transport and not Refused.
  closed.url = "http://127.0.0.1:1/accounts";
  auto r = client.send(closed);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), AccountSendFailure::Transport);

  // Declared before the mock, which receives its address, so it is destroyed after the mock.
  venue_test::TestAuthority ca;
  ca.trust();
  venue_test::MockVenue mock(R"({"time_ms": 1700000000000})", &ca);
  ASSERT_NE(mock.port(), 0);
  AccountRequest t;
  // An https address is accepted by the guard on its scheme, without the loopback test.
  t.url = mock.https_base() + "/api/v3/time";
  auto tr = client.send(t);
  ASSERT_TRUE(tr.has_value());
  // The configured time must come back as the exact body, so this also shows that valid text
  // passes through send unchanged.
  EXPECT_EQ(tr->body, R"({"serverTime": 1700000000000})");
}

}  // namespace
}  // namespace qx::venue_api
