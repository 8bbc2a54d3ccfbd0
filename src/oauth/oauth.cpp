/*
 * Builds and sends OAuth token requests and reads the answers. A caller puts the Basic value and
 * the refresh body into an OAuthRequest, http_post_form sends it, and oauth_body_text and then
 * oauth_parse_token_reply turn the response into tokens. Failures stay apart: a transport failure
 * is an error string from the send, while a refusal by the server is an ordinary response that
 * only the parser recognises. No state is kept between calls.
 */
#include "oauth/oauth.hpp"
#include "net/conn.hpp"

#include <chrono>

#include "core/json.hpp"
#include "net/base64.hpp"

namespace qx::oauth {

std::string oauth_basic_auth(std::string_view client_id, std::string_view client_secret) {
  std::string plain;
  plain.append(client_id).push_back(':');
  plain.append(client_secret);
  std::string out = "Basic ";
  net::base64_encode_append(plain, out);
  // The pair is a credential: do not leave a copy behind in freed memory.
  volatile char* p = plain.data();
  for (size_t i = 0; i < plain.size(); ++i) p[i] = 0;
  return out;
}

std::string url_percent_encode(std::string_view text) {
  return net::percent_encode_component(text);
}

std::string oauth_refresh_body(std::string_view refresh_token) {
  return "grant_type=refresh_token&refresh_token=" + url_percent_encode(refresh_token);
}

std::string oauth_body_text(const net::HttpResponse& response) {
  return net::lossy_utf8(response.body_text());
}

std::expected<net::HttpResponse, std::string> http_post_form(const OAuthRequest& request) {
  std::vector<net::HttpHeader> headers;
  headers.reserve(request.headers.size());
  for (const auto& [name, value] : request.headers) headers.push_back(net::HttpHeader{name, value});
  std::expected<net::HttpResponse, net::NetError> r;
  if (request.body) {
    const std::string& ct = request.body->first;
    // A CR or LF in the content type would end the header line early, so the request is refused
    // here before anything is sent.
    if (ct.find_first_of("\r\n") != std::string::npos)
      return std::unexpected(std::string("Protocol(\"invalid request header\")"));
    const std::string& b = request.body->second;
    // The body is a view of the request's own bytes, so the request must stay unchanged until the
    // send returns.
    const net::HttpBody body{ct, {reinterpret_cast<const uint8_t*>(b.data()), b.size()}};
    r = net::http_request(request.method, request.url, headers, &body, std::chrono::seconds(10));
  } else {
    r = net::http_request(request.method, request.url, headers, nullptr, std::chrono::seconds(10));
  }
  if (!r) {
    const net::NetError& e = r.error();
    std::string t = net::net_error_name(e.kind);
    t += "(";
    switch (e.kind) {
      case net::NetErrorKind::Io:
        t += e.io.text();
        break;
      case net::NetErrorKind::Tls:
        t += "\"" + e.tls + "\"";
        break;
      case net::NetErrorKind::Closed:
      case net::NetErrorKind::Http:
        t += std::to_string(e.code);
        break;
      case net::NetErrorKind::Timeout:
        // Returns at once, so a time-out reads as the bare word without the parentheses the other
        // kinds get.
        return std::unexpected(std::string("Timeout"));
      default:
        t += "\"" + std::string(e.text ? e.text : "") + "\"";
        break;
    }
    t += ")";
    return std::unexpected(std::move(t));
  }
  return std::move(*r);
}

std::expected<OAuthTokenReply, OAuthReplyError> oauth_parse_token_reply(std::string_view body) {
  auto v = core::json_parse(body);
  if (!v) return std::unexpected(OAuthReplyError{OAuthReplyErrorKind::NotJson, std::nullopt});
  const core::JsonValue* at = v->is_object() && !v->obj.empty() ? core::json_object_get(*v, "access_token") : nullptr;
  // Valid JSON without a usable token counts as Refused, even when it is not an object: [1] gives
  // Refused with no error code.
  if (!at || !at->is_string() || at->s.empty()) {
    const core::JsonValue* err = core::json_object_get(*v, "error");
    OAuthReplyError e{OAuthReplyErrorKind::Refused, std::nullopt};
    if (err && err->is_string()) e.error = err->s;
    return std::unexpected(std::move(e));
  }
  OAuthTokenReply r;
  r.access_token = at->s;
  const core::JsonValue* rt = core::json_object_get(*v, "refresh_token");
  if (rt && rt->is_string() && !rt->s.empty()) r.refresh_token = rt->s;
  const core::JsonValue* ex = core::json_object_get(*v, "expires_in");
  // A value that does not convert leaves the default: 3600.0 gives 3600, but the string "3600" and
  // 3600.5 leave 1800. Zero and negative numbers pass through.
  if (ex) {
    if (auto n = core::json_as_i64(*ex)) r.expires_in = *n;
  }
  return r;
}

}  // namespace qx::oauth
