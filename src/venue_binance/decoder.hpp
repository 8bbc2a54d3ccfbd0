#pragma once
// Binance market streams into market events. Each text message of the
// combined stream (trade, aggTrade, depthUpdate, markPriceUpdate) is read with
// key scans, never a tree, and its events go out through the feed router as
// one batch. Every instrument's book follows the venue's update-id chain:
// differences are held back until a snapshot is applied, and a difference that
// breaks the chain sends a gap event and a per-instrument status 3 and sends
// the book back to waiting for a snapshot.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/instrument.hpp"
#include "core/market_event.hpp"
#include "feed/router.hpp"

namespace qx::venue_binance {

// Counters of one Binance feed, shared by the decoder, the session and the
// REST worker; counters grow by atomic adds, used_weight and depth_limit are
// plain stores.
struct BinanceFeedStats {
  std::atomic<uint64_t> prices_off_grid{0};
  std::atomic<uint64_t> sizes_rounded{0};
  std::atomic<uint64_t> decode_errors{0};
  std::atomic<uint64_t> ignored{0};
  std::atomic<uint64_t> stale_trades{0};
  std::atomic<uint64_t> stale_depth{0};
  std::atomic<uint64_t> trade_gaps{0};
  std::atomic<uint64_t> book_gaps{0};
  std::atomic<uint64_t> snapshots_applied{0};
  std::atomic<uint64_t> snapshot_requests{0};
  std::atomic<uint64_t> snapshot_gaps{0};
  std::atomic<uint64_t> rest_failures{0};
  std::atomic<uint64_t> used_weight{0};
  std::atomic<uint64_t> depth_limit{0};
  std::atomic<uint64_t> pending_overflows{0};
  std::atomic<uint64_t> unused{0};
  std::atomic<uint64_t> connections{0};
};

inline void stat_add(std::atomic<uint64_t>& c, uint64_t n = 1) {
  c.fetch_add(n, std::memory_order_relaxed);
}

// Mark price and funding of one instrument (values in units of 10^-8).
struct BinanceMarkData {
  std::optional<int64_t> funding_rate;
  int64_t event_time_ms = 0;
  int64_t mark_price = 0;
  int64_t index_price = 0;
  int64_t settle_price = 0;
  int64_t next_funding_ms = 0;
};

struct BinanceOpenInterest {
  int64_t time_ms = 0;
  int64_t value = 0;  // units of 10^-8
};

struct BinanceMarkRecord {
  std::optional<BinanceOpenInterest> open_interest;
  std::optional<BinanceMarkData> mark;
};

// Mark and open-interest records by instrument index; readers take the lock to copy.
struct BinanceMarkTable {
  explicit BinanceMarkTable(size_t n = 0) : records(n) {}
  std::mutex lock;
  std::vector<BinanceMarkRecord> records;
  std::atomic<uint64_t> mark_updates{0};
  std::atomic<uint64_t> open_interest_updates{0};
};

// One held-back difference; its level events sit in the book's pending events.
struct PendingDepthUpdate {
  uint64_t first_id = 0;  // "U"
  uint64_t final_id = 0;  // "u"
  uint32_t start = 0;
  uint32_t count = 0;
};

// Book states.
inline constexpr uint64_t kBookAwaiting = 0;  // differences are held back
inline constexpr uint64_t kBookSnapshot = 1;  // snapshot applied, no difference since
inline constexpr uint64_t kBookLive = 2;

// Held-back level events per instrument beyond which everything held is discarded.
inline constexpr size_t kMaxPendingEvents = 262144;

struct BinanceBookSync {
  uint64_t state = kBookAwaiting;
  uint64_t last_update_id = 0;
  std::vector<PendingDepthUpdate> pending_updates;
  std::vector<core::MarketEvent> pending_events;
  core::Instrument instrument;
  int64_t next_snapshot_ns = 0;
  uint64_t snapshot_backoff_ms = 0;
  uint64_t last_trade_id = 0;
  int64_t last_exch_ns = 0;
  uint32_t slot = 0;
  bool snapshot_wanted = true;
  bool snapshot_in_flight = false;
};

struct SymbolHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept;
};

struct BinanceDecoder {
  std::vector<BinanceBookSync> instruments;
  std::vector<core::MarketEvent> levels;  // level events of the message being decoded
  std::unordered_map<std::string, uint32_t, SymbolHash, std::equal_to<>> symbol_map;
  // The symbol the last message named and its index: most messages name the one before's.
  std::array<char, 24> last_symbol{};
  uint8_t last_symbol_len = 0;  // 0: none
  uint32_t last_symbol_index = 0;
  std::shared_ptr<BinanceFeedStats> stats;
  std::shared_ptr<BinanceMarkTable> marks;
  int64_t last_exch_ns = 0;
  bool futures = false;
  bool books_in_sync = false;
  uint8_t venue = 22;
};

enum class BinanceDecodeResult : uint8_t {
  Trade = 0,
  Depth = 1,
  Mark = 2,
  ServerShutdown = 3,
  Ignored = 4,
  Failed = 5
};

// Decodes one text message received at recv_ns, pushing and flushing its events.
BinanceDecodeResult binance_decode_message(BinanceDecoder& dec, std::string_view message, int64_t recv_ns,
                                           feed::FeedRouter& router);

// A per-instrument feed status event (3 book reloading, 4 book live), pushed and flushed.
void binance_push_book_status(feed::FeedRouter& router, uint8_t venue, uint32_t slot, uint64_t code, int64_t recv_ns);

// A decoder for these instruments (symbols upper-cased into the map).
BinanceDecoder binance_decoder_build(const std::vector<core::Instrument>& instruments, bool futures,
                                     std::shared_ptr<BinanceFeedStats> stats, std::shared_ptr<BinanceMarkTable> marks);

// Venue milliseconds to nanoseconds, saturating at the 64-bit ends.
int64_t ms_to_ns_saturating(int64_t ms);

}  // namespace qx::venue_binance
