#pragma once
// OAuth 2.0 token requests as the broker's token endpoint takes them: the
// Basic authorisation value, form bodies, one generic HTTP send and the reader
// of the endpoint's JSON answer. When to refresh is the callers' business.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http.hpp"

namespace qx::oauth {

// Lifetime when the answer names none, seconds.
inline constexpr int64_t kDefaultTokenLifetimeSecs = 1800;

// One request for http_post_form.
struct OAuthRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::optional<std::pair<std::string, std::string>> body;   // content type, body text
  std::string_view method = "POST";                          // "POST" for tokens, "GET" for data
};

// What the token endpoint granted.
struct OAuthTokenReply {
  std::string access_token;                  // never empty
  std::optional<std::string> refresh_token;  // only a non-empty one
  int64_t expires_in = kDefaultTokenLifetimeSecs;
};

enum class OAuthReplyErrorKind : uint8_t { NotJson, Refused };

// Why an answer gave no token; refused carries the answer's "error" code when it had one.
struct OAuthReplyError {
  OAuthReplyErrorKind kind = OAuthReplyErrorKind::NotJson;
  std::optional<std::string> error;
};

// "Basic " and the base64 of "id:secret".
std::string oauth_basic_auth(std::string_view client_id, std::string_view client_secret);
// Letters, digits and "-._~" kept; every other byte as %XX (upper-case hex); space is %20.
std::string url_percent_encode(std::string_view text);
// "grant_type=refresh_token&refresh_token=" and the encoded token.
std::string oauth_refresh_body(std::string_view refresh_token);
// Sends the request (10-second time-out); any status is a response; a transport
// failure gives the network error's debug text.
std::expected<net::HttpResponse, std::string> http_post_form(const OAuthRequest& request);
// The body as text, invalid UTF-8 replaced by U+FFFD.
std::string oauth_body_text(const net::HttpResponse& response);
// Reads the token endpoint's answer; lifetimes below a minute are raised to a minute.
std::expected<OAuthTokenReply, OAuthReplyError> oauth_parse_token_reply(std::string_view body);

}  // namespace qx::oauth
