#pragma once
// History back-fill sources: candles, trade pages, trade ids and the clock
// offset read from the exchanges' public REST interfaces, each request under
// a budget shared by every source of the same address for the whole process.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/instrument.hpp"
#include "core/market_event.hpp"
#include "feed/binanceus/binanceus.hpp"
#include "feed/feed.hpp"

namespace qx::feed {

struct HistoryCandle {
  std::optional<int64_t> taker_buy_volume;
  std::optional<uint32_t> trade_count;
  int64_t open_time_ns = 0;
  int64_t open = 0, high = 0, low = 0, close = 0;  // ticks
  int64_t volume = 0;                              // size units
};

class HistorySource {
 public:
  virtual ~HistorySource() = default;
  virtual uint8_t venue_code() const = 0;
  // The id of the first trade at or after the time.
  virtual std::expected<uint64_t, FeedError> trade_id_at(std::string_view symbol, int64_t time_ns) = 0;
  virtual std::expected<uint64_t, FeedError> latest_trade_id(std::string_view symbol) = 0;
  // Appends the trades with ids in [from, to), sorted by id.
  virtual std::expected<void, FeedError> trades_page(const core::Instrument& i, uint64_t from, uint64_t to,
                                                     std::vector<core::MarketEvent>& out) = 0;
  virtual std::span<const uint32_t> candle_intervals() const = 0;
  // Appends the candles of [start, end); nothing appended: no history before.
  virtual std::expected<void, FeedError> candles(const core::Instrument& i, uint32_t interval_s, int64_t start_ns,
                                                 int64_t end_ns, std::vector<HistoryCandle>& out) = 0;
  // The local clock minus the exchange's, ns.
  virtual std::expected<int64_t, FeedError> clock_offset() = 0;
};

inline constexpr std::string_view kBinancePublicRest = "https://data-api.binance.vision";
inline constexpr std::string_view kCoinbaseRest = "https://api.exchange.coinbase.com";

// The addresses are settings; tests point them at a local peer.
std::unique_ptr<HistorySource> binanceus_history_new(std::string base = std::string(kBinanceUsDefaultRest));
std::unique_ptr<HistorySource> binance_public_history_new(std::string base = std::string(kBinancePublicRest));
std::unique_ptr<HistorySource> coinbase_history_new(std::string base = std::string(kCoinbaseRest));

// "59.874s", "250ms", "1.5µs": a remaining wait as users read it.
std::string format_wait(int64_t ns);

}  // namespace qx::feed
