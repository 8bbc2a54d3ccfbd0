#pragma once
// The Coinbase Exchange public market data: products read from the REST list,
// one WebSocket subscription to trades, batched price-level updates and
// heartbeats, decoded into market events with trade-id gap detection. In full
// mode the signed order-level channel instead: a book of resting orders per
// product, checked against the channel's sequence numbers and rebuilt from a
// level-3 REST book (messages held back meanwhile) after every gap.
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
#include "core/time.hpp"
#include "feed/feed.hpp"
#include "feed/symbol_table.hpp"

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
  // The engine's clock (ns since 1970, never stepping back) behind receive
  // times, the last message's time, silence and health.
  int64_t (*clock)() = core::anchored_now_ns;
};

// A resting order of the order-level book.
struct CoinbaseOrder {
  int64_t price = 0;      // ticks
  int64_t remaining = 0;  // size units at qty_exp
  uint8_t side = 0;       // 0 buy (bid), 1 sell (ask)
};

// A message held back while the product's level-3 book is fetched.
struct CoinbaseHeldMessage {
  uint64_t sequence = 0;
  uint32_t offset = 0, length = 0;  // into raw_buffer
};

// Held-back bytes beyond this are discarded: the book that follows replaces them.
inline constexpr size_t kCoinbaseHeldBytesMax = 64u << 20;

// The per-product state of a running session.
struct CoinbaseProductState {
  std::string raw_buffer;                     // full mode: held-back message bytes
  std::vector<CoinbaseHeldMessage> buffered;  // full mode: one record per held-back message
  core::Instrument instrument;
  std::unordered_map<uint64_t, CoinbaseOrder> orders;  // full mode: order id hash -> order
  uint64_t last_trade_id = 0;
  int64_t last_exchange_ns = 0;
  uint64_t last_sequence = 0;  // full mode: last applied sequence; 0 none yet
  uint32_t slot = 0;
  bool book_ready = false;
  bool buffering = false;      // full mode: holding messages back until a book is applied
  bool resync_wanted = false;  // full mode: a level-3 book is to be fetched
};

// A parsed level-3 book: rows of (price ticks, size units, order id hash).
struct CoinbaseL3Row {
  int64_t price = 0, size = 0;
  uint64_t order = 0;
};
struct CoinbaseL3Book {
  std::vector<CoinbaseL3Row> bids, asks;
  uint64_t sequence = 0;
};

// The decoding context of one session.
struct CoinbaseDecoder {
  std::vector<CoinbaseProductState> states;
  SymbolTable lookup;  // product ids in state order; hash index above 8 products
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
// The subscription signed with the user's keys at unix_seconds; a secret that
// is not base64 is a configuration error.
std::expected<std::string, FeedError> coinbase_signed_subscription(std::string_view subscription,
                                                                   const CoinbaseCredentials& credentials,
                                                                   int64_t unix_seconds);
// Text made safe inside a JSON string: quote and backslash escaped, control
// characters turned into blanks.
std::string json_escape_text(std::string_view text);

// A level-3 REST book, or a protocol error saying what is wrong with it.
std::expected<CoinbaseL3Book, FeedError> coinbase_parse_l3_book(std::string_view body,
                                                                const core::Instrument& instrument);
// Replaces a product's order book with a fetched level-3 book and replays the
// messages held back meanwhile (receive time now).
void coinbase_apply_l3_book(CoinbaseDecoder& d, uint32_t product, const CoinbaseL3Book& book, int64_t now,
                            FeedRouter& r);
// Fetches the level-3 book of the first product that wants one and applies it.
// The book's receive time is read from `clock` once it has arrived. A failed
// fetch is retried at a later call after a 1 s wait; true when the stop flag
// was seen during that wait; 401 and 403 end the run with an error.
std::expected<bool, FeedError> coinbase_resync_step(CoinbaseDecoder& d, std::string_view rest_base, FeedRouter& r,
                                                    const StopFlag& stop, int64_t (*clock)() = core::anchored_now_ns);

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
