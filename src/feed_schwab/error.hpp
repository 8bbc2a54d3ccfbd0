#pragma once
// The error of every broker market-data call and its display text, and the
// filter that keeps the broker's own texts from forging log lines.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qx::feed_schwab {

enum class MdErrorKind : uint8_t { Auth, RateLimited, Network, HttpStatus, Parse };

// One failed market-data call: the kind and what it carries.
struct MdError {
  MdErrorKind kind = MdErrorKind::Auth;
  std::string text;                     // Auth, Network, Parse
  std::optional<uint64_t> retry_after;  // RateLimited: seconds
  uint16_t status = 0;                  // HttpStatus
  std::string body;                     // HttpStatus: the first 200 characters of the body
};

MdError md_auth(std::string text);
MdError md_network(std::string text);
MdError md_parse(std::string text);

// The display text ("auth: ...", "rate limited, retry after 7 s", per-status sentences).
std::string schwab_http_error_text(const MdError& error);

// Control characters (below 0x20 and 0x7f) become spaces: text that came from the broker
// may reach one-line logs and status texts, where a line break would forge a new line.
std::string text_replace_controls(std::string_view text);

// The first n characters (UTF-8 code points) of the text.
std::string utf8_prefix(std::string_view text, size_t n);

}  // namespace qx::feed_schwab
