#pragma once
// The Coinbase Exchange public market data: products read from the REST list,
// one WebSocket subscription to trades, batched price-level updates and
// heartbeats, decoded into market events with trade-id gap detection.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/instrument.hpp"
#include "core/market_event.hpp"
#include "feed/feed.hpp"

namespace qx::feed {

struct CoinbaseProduct {
  core::InstrumentId id = 0;
  std::string product_id;  // "BTC-USD"
};

// The user's Exchange API keys; never shown or logged.
struct CoinbaseCredentials {
  std::string key, secret, passphrase;
};

struct CoinbaseConfig {
  std::vector<CoinbaseProduct> products;
  std::string stream_address;  // wss:// market-data stream
  std::string rest_base;       // https:// public REST base
  std::optional<CoinbaseCredentials> credentials;
  uint32_t stale_ms = 5000;
  uint32_t max_backoff_ms = 30000;
  uint8_t mode = 0;  // 0 price levels, 1 the order-level channel
};

// The per-product state of a running session.
struct CoinbaseProductState {
  core::Instrument instrument;
  uint64_t last_trade_id = 0;
  int64_t last_exchange_ns = 0;
  uint32_t slot = 0;
  bool book_ready = false;
};

// The decoding context of one session.
struct CoinbaseDecoder {
  std::vector<CoinbaseProductState> states;
  std::vector<std::string> keys;                     // product ids, state order
  std::unordered_map<uint64_t, uint32_t> key_index;  // FNV-1a of the id; built above 8 products
  std::vector<core::MarketEvent> batch;
  std::optional<std::string> last_error;
  bool full_mode = false;
  bool all_ready = false;
};

// Result codes of coinbase_decode_message.
enum CoinbaseDecodeResult : uint8_t {
  kCoinbaseTrade = 0,
  kCoinbaseBook = 1,
  kCoinbaseHeartbeat = 2,
  kCoinbaseIgnored = 3,
  kCoinbaseExchangeError = 4,
  kCoinbaseMalformed = 5,
};

CoinbaseDecoder coinbase_decoder_new(const std::vector<core::Instrument>& instruments, bool full_mode);
// Decodes one text message received at recv_ns and pushes its events.
uint8_t coinbase_decode_message(CoinbaseDecoder& d, std::string_view text, int64_t recv_ns, FeedRouter& r);
// The subscription message (product ids escaped as JSON strings).
std::string coinbase_subscribe_text(std::span<const std::string> product_ids, bool full_mode);

// An increment text ("0.01000000") as (exponent 0..18, units > 0).
std::optional<std::pair<uint8_t, int64_t>> parse_increment(std::string_view text);

// Waits ns in slices of at most 20 ms; true when the stop flag was seen first.
bool sleep_until_stopped(int64_t ns, const StopFlag& stop);

class CoinbaseFeed final : public FeedAdapter {
 public:
  explicit CoinbaseFeed(CoinbaseConfig config) : config_(std::move(config)) {}
  std::string_view name() const override { return "coinbase"; }
  uint8_t venue() const override { return static_cast<uint8_t>(core::VenueCode::Coinbase); }
  std::expected<std::vector<PreparedInstrument>, FeedError> prepare() override;
  std::expected<void, FeedError> run(FeedRouter& router, const StopFlag& stop_requested) override;

 private:
  CoinbaseConfig config_;
  std::vector<core::Instrument> instruments_;
};

}  // namespace qx::feed
