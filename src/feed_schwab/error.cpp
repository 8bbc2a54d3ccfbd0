/*
 * Builds market-data errors and turns them into sentences for display. The md_ functions fill in a
 * kind and its text, and schwab_http_error_text picks the wording from the kind, or from the HTTP
 * status and whatever message body_detail finds in the reply. The two text helpers stand apart:
 * one blanks control characters, the other shortens text without splitting a character.
 */
#include "feed_schwab/error.hpp"

#include "core/utf8.hpp"

namespace qx::feed_schwab {

// The text goes in without a prefix, as schwab_http_error_text puts "auth: " in front; the network
// and parse variants work the same way.
MdError md_auth(std::string text) {
  MdError e;
  e.kind = MdErrorKind::Auth;
  e.text = std::move(text);
  return e;
}

MdError md_network(std::string text) {
  MdError e;
  e.kind = MdErrorKind::Network;
  e.text = std::move(text);
  return e;
}

MdError md_parse(std::string text) {
  MdError e;
  e.kind = MdErrorKind::Parse;
  e.text = std::move(text);
  return e;
}

std::string text_replace_controls(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    // Working byte by byte leaves UTF-8 intact, because the bytes of multi-byte characters are all
    // 0x80 or above.
    if (u < 0x20 || u == 0x7f) c = ' ';
  }
  return out;
}

std::string utf8_prefix(std::string_view text, size_t n) {
  size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    // Takes one lead byte, then its continuation bytes, and counts them as one. For "aéb" with n =
    // 2 the result is "aé", three bytes long.
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return std::string(text.substr(0, i));
}

namespace {

// Unicode white space, as a skip from `i` on and as a trim of both ends.
size_t skip_ws(std::string_view s, size_t i) {
  uint32_t cp = 0;
  while (i < s.size()) {
    const size_t n = core::utf8_decode(s, i, cp);
    // An undecodable byte ends the skip; a length of 0 would otherwise loop forever.
    if (n == 0 || !core::unicode_white_space(cp)) break;
    i += n;
  }
  return i;
}

std::string_view trim(std::string_view s) {
  return core::trim_unicode_white(s);
}

// The first of "detail", "message", "title" found as a quoted key with a quoted value.
std::optional<std::string> body_detail(std::string_view body) {
  for (std::string_view key : {"\"detail\"", "\"message\"", "\"title\""}) {
    const size_t at = body.find(key);
    if (at == std::string_view::npos) continue;
    size_t i = at + key.size();
    i = skip_ws(body, i);
    if (i >= body.size() || body[i] != ':') return std::nullopt;
    ++i;
    i = skip_ws(body, i);
    if (i >= body.size() || body[i] != '"') return std::nullopt;
    ++i;
    const size_t end = body.find('"', i);
    // Without a closing quote the value runs to the end of the body, so a message cut short by the
    // stored body's length limit is still shown.
    std::string_view v = trim(body.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
    // A blank value moves on to the next key: with a detail of " " and a message of "Bad symbol",
    // the latter is used.
    if (v.empty()) continue;
    return std::string(v);
  }
  return std::nullopt;
}

}  // namespace

std::string schwab_http_error_text(const MdError& e) {
  switch (e.kind) {
    case MdErrorKind::Auth:
      return "auth: " + e.text;
    case MdErrorKind::RateLimited:
      if (e.retry_after) return "rate limited, retry after " + std::to_string(*e.retry_after) + " s";
      return "rate limited";
    case MdErrorKind::Network:
      return "network: " + e.text;
    case MdErrorKind::Parse:
      return "parse: " + e.text;
    case MdErrorKind::HttpStatus:
      // Only this kind goes on to the status wording below; the others have already returned.
      break;
  }
  const auto detail = body_detail(e.body);
  // The server's words as it sent them, line breaks included.
  const std::string suffix = detail ? " Schwab said: " + *detail + "." : std::string();
  const std::string st = std::to_string(e.status);
  switch (e.status) {
    case 400:
      return "Schwab did not accept this request (HTTP 400): the symbol or the settings are not valid for this kind "
             "of data." +
             suffix;
    case 401:
      return "Schwab refused the login (HTTP 401): log in to Schwab again.";
    case 403:
      return "Schwab does not allow this account to read this data (HTTP 403): check the market-data permission." +
             suffix;
    case 404:
      return "Schwab has nothing for this symbol (HTTP 404)." + suffix;
    case 429:
      return "Schwab asked us to slow down (HTTP 429); trying again shortly.";
    default:
      break;
  }
  // Reached only for statuses without their own sentence, so 503 gets the server-problem text and
  // 418 the general one.
  if (e.status >= 500 && e.status <= 599)
    return "Schwab had a server problem (HTTP " + st + "); this usually passes, it will retry." + suffix;
  return "Schwab answered HTTP " + st + "." + suffix;
}

}  // namespace qx::feed_schwab
