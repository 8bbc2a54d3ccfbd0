/*
 * Turns the adapter's symbols and stream options into websocket URLs, and checks those options
 * before use. Streams are gathered by path, so each distinct path becomes one connection with one
 * URL. The check tests symbols, depth speed and depth limit first, then builds the same plan to
 * count the streams each connection would carry.
 */
#include <algorithm>

#include "venue_binance/adapter.hpp"

namespace qx::venue_binance {

std::string_view binance_venue_label(const BinanceAdapter& a) {
  return a.futures ? "Binance USD-M futures" : "Binance spot";
}

std::string_view binance_adapter_name(const BinanceAdapter& a) {
  return a.futures ? "binance-usdm" : "binance";
}

BinanceStreamPlan binance_stream_plan(const BinanceAdapter& a) {
  struct Group {
    std::string_view path;
    std::vector<std::string> streams;
  };
  std::vector<Group> groups;
  // Paths that compare equal share a connection, and groups keep the order of first use. If the
  // trade and depth paths match, BTCUSDT with aggTrade and speed 100 gives
  // btcusdt@aggTrade/btcusdt@depth@100ms in one URL.
  auto add = [&](std::string_view path, std::string stream) {
    for (Group& g : groups) {
      if (g.path == path) {
        g.streams.push_back(std::move(stream));
        return;
      }
    }
    groups.push_back(Group{path, {std::move(stream)}});
  };
  for (const BinanceSymbolConfig& s : a.symbols) {
    std::string sym = s.symbol;
    for (char& c : sym)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    add(a.trade_path, sym + (a.agg_trades ? "@aggTrade" : "@trade"));
    add(a.depth_path,
        a.depth_speed_ms == 0 ? sym + "@depth" : sym + "@depth@" + std::to_string(a.depth_speed_ms) + "ms");
    if (a.futures && a.mark_price) add(a.mark_path, sym + (a.mark_price_1s ? "@markPrice@1s" : "@markPrice"));
  }
  std::string_view root = a.ws_base;
  while (!root.empty() && root.back() == '/') root.remove_suffix(1);
  BinanceStreamPlan plan;
  for (Group& g : groups) {
    StreamConnection c;
    c.url.append(root).append(g.path).append("/stream?streams=");
    for (size_t i = 0; i < g.streams.size(); ++i) {
      if (i) c.url.push_back('/');
      c.url.append(g.streams[i]);
    }
    // The names move out last because the URL loop above still reads them.
    c.streams = std::move(g.streams);
    plan.push_back(std::move(c));
  }
  return plan;
}

// Returns the first failure found, as a config error that starts with the venue label.
std::expected<void, feed::FeedError> binance_check_config(const BinanceAdapter& a) {
  const std::string label(binance_venue_label(a));
  auto fail = [&](std::string text) { return std::unexpected(feed::FeedError::config(label + ": " + text)); };
  if (a.symbols.empty()) return fail("no symbols configured");
  for (const BinanceSymbolConfig& s : a.symbols) {
    // Symbols go unescaped into stream URLs and between JSON quotes in the spot exchangeInfo
    // request, so this character set keeps out separators and quotes.
    bool ok = !s.symbol.empty() && s.symbol.size() <= 31;
    for (char c : s.symbol)
      ok = ok && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                  c == '_');
    if (!ok) return fail("bad symbol " + s.symbol);
  }
  // Speed 0 passes on both venues because the plan then leaves the speed suffix off.
  const bool speed_ok = a.futures ? (a.depth_speed_ms == 0 || a.depth_speed_ms == 100 || a.depth_speed_ms == 250 ||
                                     a.depth_speed_ms == 500)
                                  : (a.depth_speed_ms == 0 || a.depth_speed_ms == 100 || a.depth_speed_ms == 1000);
  if (!speed_ok) {
    return fail("depth speed " + std::to_string(a.depth_speed_ms) + " ms is not one of " +
                (a.futures ? "[0, 100, 250, 500]" : "[0, 100, 1000]"));
  }
  if (a.futures && !a.agg_trades) return fail("no `trade` stream, use aggTrade");
  static constexpr uint32_t kFuturesLimits[] = {5, 10, 20, 50, 100, 500, 1000};
  const bool limit_ok = a.futures ? std::find(std::begin(kFuturesLimits), std::end(kFuturesLimits), a.depth_limit) !=
                                        std::end(kFuturesLimits)
                                  : (a.depth_limit >= 1 && a.depth_limit <= 5000);
  if (!limit_ok) return fail("depth limit " + std::to_string(a.depth_limit) + " is not valid");
  for (const StreamConnection& c : binance_stream_plan(a)) {
    // The count is per connection, not per symbol: with trades and depth on one path, 512 spot
    // symbols give 1024 streams and pass, while 513 give 1026 and fail.
    if (c.streams.size() > 1024)
      return fail(std::to_string(c.streams.size()) + " streams on one connection exceeds the documented 1024");
  }
  return {};
}

}  // namespace qx::venue_binance
