// OAuth token requests: encoding, the Basic header, answer reading, and a
// refresh against the mock token endpoint over TLS.
#include <gtest/gtest.h>

#include "oauth/oauth.hpp"
#include "venue_kraken/tests/mock_venue.hpp"

namespace qx::oauth {
namespace {

TEST(OAuth, BasicHeaderAndPercentEncoding) {
  EXPECT_EQ(oauth_basic_auth("app", "secret"), "Basic YXBwOnNlY3JldA==");
  EXPECT_EQ(oauth_basic_auth("app", ""), "Basic YXBwOg==");
  // The last character is two UTF-8 bytes, C3 and A9, and each is escaped on its own; "~", "-",
  // "_" and "." must come through unescaped.
  EXPECT_EQ(url_percent_encode("a/b+c=d~e f-_.\xC3\xA9"), "a%2Fb%2Bc%3Dd~e%20f-_.%C3%A9");
  EXPECT_EQ(oauth_refresh_body("x y"), "grant_type=refresh_token&refresh_token=x%20y");
}

TEST(OAuth, TokenReplies) {
  struct Case {
    const char* body;
    bool ok;
    int64_t expires;
    const char* refresh;  // nullptr: none
    const char* error;    // for refusals; nullptr: none
    bool not_json;
  };
  // The first rows must yield a token whatever the other fields hold, then come refusals in valid
  // JSON, then text that is not JSON as a whole, including a good object followed by stray
  // characters.
  const Case cases[] = {
      {R"({"access_token":"A","expires_in":3600})", true, 3600, nullptr, nullptr, false},
      {R"({"access_token":"A","refresh_token":"","expires_in":3600.0})", true, 3600, nullptr, nullptr, false},
      {R"( {"access_token":"A","refresh_token":"R"} )", true, 1800, "R", nullptr, false},
      {R"({"access_token":"A","expires_in":"3600"})", true, 1800, nullptr, nullptr, false},
      {R"({"access_token":"A","expires_in":3600.5})", true, 1800, nullptr, nullptr, false},
      // The server's lifetime is handed on as it is, zero, negative and short ones too:
      // when to refresh is the caller's rule.
      {R"({"access_token":"A","expires_in":0})", true, 0, nullptr, nullptr, false},
      {R"({"access_token":"A","expires_in":-5})", true, -5, nullptr, nullptr, false},
      {R"({"access_token":"A","expires_in":-2.0})", true, -2, nullptr, nullptr, false},
      {R"({"access_token":"A","expires_in":1})", true, 1, nullptr, nullptr, false},
      {R"({"access_token":"A","expires_in":30})", true, 30, nullptr, nullptr, false},
      {R"({"access_token":"A","expires_in":59.0})", true, 59, nullptr, nullptr, false},
      {R"({"error":"invalid_grant","error_description":"expired"})", false, 0, nullptr, "invalid_grant", false},
      {R"({"access_token":"","error":""})", false, 0, nullptr, "", false},
      {R"({})", false, 0, nullptr, nullptr, false},
      {R"([1])", false, 0, nullptr, nullptr, false},
      {"<html>502</html>", false, 0, nullptr, nullptr, true},
      {R"({"access_token":"A"} x)", false, 0, nullptr, nullptr, true},
  };
  for (const Case& c : cases) {
    auto r = oauth_parse_token_reply(c.body);
    // Must be an ASSERT: the branches below read either the value or the error, and reading the
    // wrong one is undefined behaviour.
    ASSERT_EQ(r.has_value(), c.ok) << c.body;
    if (c.ok) {
      EXPECT_EQ(r->access_token, "A");
      EXPECT_EQ(r->expires_in, c.expires) << c.body;
      EXPECT_EQ(r->refresh_token.has_value(), c.refresh != nullptr) << c.body;
    } else {
      EXPECT_EQ(r.error().kind, c.not_json ? OAuthReplyErrorKind::NotJson : OAuthReplyErrorKind::Refused) << c.body;
      EXPECT_EQ(r.error().error.has_value(), c.error != nullptr) << c.body;
      if (c.error) {
        EXPECT_EQ(*r.error().error, c.error);
      }
    }
  }
}

// Runs the whole path against the mock: build the header and body, send, decode, parse. The later
// steps reuse the same request and change one field at a time, so their order matters.
TEST(OAuth, RefreshAgainstMockEndpoint) {
  // Holds characters that a form body would misread if sent raw (a plus sign stands for a space
  // there), and a tilde that must stay as it is. It is pasted into the mock's JSON unescaped, so
  // it must contain no quote or backslash.
  const std::string token = "rt/with+plus=eq~tilde space";
  venue_kraken::test::MockVenue mock(R"({"oauth":{"client_id":"app-key","client_secret":"s3cr:t",)"
                                     R"("refresh_token":")" +
                                     token + R"(","reply":{"access_token":"AT","token_type":"Bearer"}}})");
  ASSERT_TRUE(mock.ok()) << mock.stderr_text();
  OAuthRequest req;
  req.url = mock.http() + "/oauth/token";
  // The secret contains a colon on purpose: only the first colon separates the id from the secret,
  // so the rest must survive.
  req.headers = {{"Authorization", oauth_basic_auth("app-key", "s3cr:t")}, {"Accept", "application/json"}};
  req.body = std::make_pair(std::string("application/x-www-form-urlencoded"), oauth_refresh_body(token));
  auto resp = http_post_form(req);
  ASSERT_TRUE(resp) << resp.error();
  EXPECT_EQ(resp->status, 200);
  auto reply = oauth_parse_token_reply(oauth_body_text(*resp));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->access_token, "AT");
  // The mock's reply names no lifetime, so this is the default.
  EXPECT_EQ(reply->expires_in, 1800);
  const auto checks = mock.events("oauth_check");
  ASSERT_EQ(checks.size(), 1u);
  // Compares the token as it arrived, before decoding, which proves that the escaping happened
  // exactly once.
  EXPECT_EQ(venue_kraken::test::jstr(checks[0], "raw_token"), "rt%2Fwith%2Bplus%3Deq~tilde%20space");
  EXPECT_TRUE(core::json_object_get(checks[0], "ok")->b);

  // A wrong secret is refused with a JSON body: a response, not an error.
  req.headers[0].second = oauth_basic_auth("app-key", "wrong");
  resp = http_post_form(req);
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->status, 400);
  auto refused = oauth_parse_token_reply(oauth_body_text(*resp));
  ASSERT_FALSE(refused);
  EXPECT_EQ(*refused.error().error, "invalid_grant");

  // The URL still points at the running mock, so this error can only come from the local header
  // check and not from the network.
  req.body->first = "text/plain\r\nX: y";
  EXPECT_EQ(http_post_form(req).error(), "Protocol(\"invalid request header\")");
  req.url = "http://127.0.0.1:1/oauth/token";
  // The valid content type has to be restored first, or the header check would answer before a
  // connection is tried. Nothing is expected to listen on the new URL's port, so the send fails
  // with an Io error.
  req.body->first = "application/x-www-form-urlencoded";
  EXPECT_TRUE(http_post_form(req).error().starts_with("Io("));
}

}  // namespace
}  // namespace qx::oauth
