// The Binance reachability check and its notice.
#include "app/connection/binance_check.hpp"

#include <mutex>
#include <utility>

#include "feed/limiter.hpp"
#include "net/net_error.hpp"

namespace qx::app {

namespace {

// Held for every read or write of g_notice, a single slot that the four notice functions below
// share.
std::mutex g_notice_lock;
std::optional<std::string> g_notice;

}  // namespace

// The search runs on a lower-case copy, while the last sentence quotes the detail as given. Status
// codes are tried before the connection words, so a detail with both gets the code's sentence.
// "HTTP 503" matches neither and ends as "could not be reached (HTTP 503)".
std::string binance_problem_text(std::string_view detail) {
  std::string low(detail);
  for (char& c : low)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  const auto has = [&](std::string_view w) { return low.find(w) != std::string::npos; };
  if (has("451")) return "Binance does not serve its public data to your location (HTTP 451)";
  if (has("403")) return "Binance refused the connection (HTTP 403)";
  if (has("418")) return "Binance has paused this internet address for a while (HTTP 418)";
  if (has("429")) return "Binance asked the program to slow down (HTTP 429)";
  for (std::string_view w : {"dns", "resolve", "connect", "timed out", "timeout", "network", "os error"})
    if (has(w)) return "Binance public data did not answer (no connection, or too slow)";
  return "Binance public data could not be reached (" + std::string(detail) + ")";
}

std::optional<std::string> check_binance_reachable(std::string_view base) {
  // Trailing slashes go, so the joined path has just one: "host//" gives "host/api/v3/ping".
  std::string url(base);
  while (!url.empty() && url.back() == '/') url.pop_back();
  auto r = feed::feed_http_get_limited("binance", 1, url + "/api/v3/ping", 5);
  if (!r) return binance_problem_text(net::net_error_display(r.error()));
  // An answer outside 200 to 299 counts as a problem too, worded by the same function as a failed
  // request.
  if (r->status < 200 || r->status > 299) return binance_problem_text("HTTP " + std::to_string(r->status));
  return std::nullopt;
}

void set_binance_notice(std::string text) {
  std::lock_guard g(g_notice_lock);
  // A notice nobody has taken yet is replaced, not queued.
  g_notice = std::move(text);
}

std::optional<std::string> take_binance_notice() {
  std::lock_guard g(g_notice_lock);
  // Reading and emptying happen under one lock, so two callers can't both get the same notice.
  return std::exchange(g_notice, std::nullopt);
}

bool binance_notice_waiting() {
  std::lock_guard g(g_notice_lock);
  return g_notice.has_value();
}

void clear_binance_notice() {
  std::lock_guard g(g_notice_lock);
  g_notice.reset();
}

BinanceCheckStep binance_check_step(uint8_t feed_state, bool layout_unchanged, std::optional<std::string> posted,
                                    int64_t elapsed_ns) {
  using A = BinanceCheckStep::Action;
  // Tested first: state 3 or a changed layout drops the check even when a problem was posted.
  if (feed_state == 3 || !layout_unchanged) return {A::Drop, {}};
  if (posted) return {A::Fall, std::move(*posted)};
  // States 0 and 255 never fall for silence, however long it lasts; any other state reaching here
  // does once elapsed_ns equals the limit.
  if (feed_state != 0 && feed_state != 255 && elapsed_ns >= kBinanceSilentNs)
    return {A::Fall, "Binance public data is not delivering (feed state: " + std::to_string(feed_state) + ")"};
  return {A::Keep, {}};
}

std::vector<std::pair<std::string_view, std::string_view>> binance_fallback_instruments() {
  // The views point at string literals, so they stay valid after the vector is gone.
  return {{"hyperliquid", "BTC-PERP"},  {"hyperliquid", "ETH-PERP"}, {"hyperliquid", "SOL-PERP"},
          {"hyperliquid", "HYPE-PERP"}, {"hyperliquid", "XRP-PERP"}, {"binanceus", "BTCUSDT"},
          {"binanceus", "ETHUSDT"}};
}

std::string binance_fallback_toast(std::string_view sentence) {
  // The full stop is added here, so the sentence must come without one, as binance_problem_text
  // returns it.
  return std::string(sentence) + ". Showing Hyperliquid instead. Binance (public data) stays in the exchange menu.";
}

}  // namespace qx::app
