/*
 * Words a failure by its kind, with detail from the net error or the text, and holds the key,
 * parsing and rounding helpers feeds share.
 */
#include "feed/feed.hpp"
#include "net/conn.hpp"

namespace qx::feed {

std::string format_feed_error(const FeedError& e) {
  switch (e.kind) {
    case FeedErrorKind::Network:
      return "feed network error: " + net::net_error_display(e.net);
    case FeedErrorKind::Store:
      return "feed store error: " + e.text;
    case FeedErrorKind::Protocol:
      return "feed protocol error: " + e.text;
    case FeedErrorKind::Config:
      return "feed configuration error: " + e.text;
    case FeedErrorKind::Stopped:
      return "feed stopped";
    case FeedErrorKind::NotReady:
      return "feed: nothing available yet";
  }
  return "feed stopped";
}

namespace {
std::string_view trim_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}
}  // namespace

std::string feed_source_key(std::string_view venue, std::string_view configured, std::string_view default_base) {
  const std::string_view c = trim_slashes(configured);
  const std::string_view d = trim_slashes(default_base);
  // An empty default never matches, so two empty addresses give "name@", not the bare venue.
  if (!d.empty() && c == d) return std::string(venue);
  std::string key(venue);
  key.push_back('@');
  key.append(c);
  return key;
}

std::string url_encode_component(std::string_view text) { return net::percent_encode_component(text); }

std::optional<uint64_t> parse_u64_digits(std::string_view text) {
  // Longer text is refused even when the excess is only zero padding.
  if (text.empty() || text.size() > 20) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Twenty digits can still overflow, as 99999999999999999999 does.
    if (__builtin_mul_overflow(v, uint64_t{10}, &v) || __builtin_add_overflow(v, uint64_t(c - '0'), &v))
      return std::nullopt;
  }
  return v;
}

int64_t div_round_nearest(int64_t a, int64_t b) {
  if (b <= 0) return 0;  // callers pass a positive grid step
  int64_t q = a / b;
  int64_t r = a % b;
  if (r < 0) {
    // Turns truncation into a floor, leaving r in 0..b-1: -5 / 2 goes from q -2, r -1 to q -3, r
    // 1.
    q -= 1;
    r += b;
  }
  // Doubling r can pass the signed range but fits unsigned.
  const uint64_t two_r = 2 * static_cast<uint64_t>(r);
  const uint64_t ub = static_cast<uint64_t>(b);
  // On a tie only a positive a steps up: 5 / 2 gives 3, -5 / 2 stays -3.
  if (two_r > ub || (two_r == ub && a > 0)) q += 1;
  return q;
}

}  // namespace qx::feed
