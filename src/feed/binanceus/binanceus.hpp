#pragma once
// The Binance.US public market data: instruments from the exchange
// information, one combined WebSocket stream of trades and 100 ms depth
// updates, and price-level books kept in step with REST depth snapshots that a
// helper thread fetches under the host's request-weight budget.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/instrument.hpp"
#include "core/market_event.hpp"
#include "core/time.hpp"
#include "feed/feed.hpp"
#include "feed/symbol_table.hpp"

namespace qx::feed {

// Seed trade ids per slot and the fetching of trades between a seed and the
// first live trade; shared with the data-source setup.
class TradeBackfill {
 public:
  explicit TradeBackfill(std::function<std::vector<core::MarketEvent>(uint32_t, uint64_t, uint64_t)> fill = {})
      : fill_(std::move(fill)) {}
  void add_seed(uint32_t slot, uint64_t trade_id);
  // The seed of the slot, removed from the list.
  std::optional<uint64_t> take_seed(uint32_t slot);
  // Trades of the slot with ids in [first, end); empty when unknown.
  std::vector<core::MarketEvent> fill(uint32_t slot, uint64_t first, uint64_t end);

 private:
  std::mutex mu_;
  std::vector<std::pair<uint32_t, uint64_t>> seeds_;
  std::function<std::vector<core::MarketEvent>(uint32_t, uint64_t, uint64_t)> fill_;
};

// One price level of a snapshot.
struct BookLevel {
  int64_t price = 0;  // ticks
  int64_t qty = 0;    // units
  uint8_t flags = 0;  // 16: the price was rounded to the grid
};

struct DepthSnapshot {
  std::vector<BookLevel> bids;  // highest first
  std::vector<BookLevel> asks;  // lowest first
  uint64_t last_update_id = 0;
};

struct PendingUpdate {
  uint64_t first_update_id = 0;
  uint64_t final_update_id = 0;
  uint32_t first_event = 0;
  uint32_t event_count = 0;
};

struct BinanceUsBookSync {
  uint64_t sync_state = 0;  // 0 awaiting a snapshot, 1 snapshot applied, 2 streaming
  uint64_t last_update_id = 0;
  std::vector<PendingUpdate> pending_updates;
  std::vector<core::MarketEvent> pending_events;
  core::Instrument instrument;
  int64_t next_snapshot_at_ns = 0;
  uint64_t snapshot_backoff_ms = 0;
  uint64_t last_trade_id = 0;
  int64_t last_exchange_ns = 0;
  uint32_t slot = 0;
  bool snapshot_needed = true;
  bool snapshot_in_flight = false;
  bool trade_seed_taken = false;
};

struct BinanceUsBooks {
  std::vector<BinanceUsBookSync> books;
  SymbolTable stream_keys;  // lower case; hash index above 8 instruments
  SymbolTable symbols;      // upper case; the same
  std::vector<core::MarketEvent> scratch;
  std::shared_ptr<TradeBackfill> trade_backfill;
  int64_t latest_exchange_ns = 0;
  bool all_synced = false;
};

BinanceUsBooks binanceus_books_new(const std::vector<core::Instrument>& instruments,
                                   std::shared_ptr<TradeBackfill> backfill);
// Every book back to awaiting a snapshot (a new connection).
void binanceus_books_reset(BinanceUsBooks& b);
// Decodes one text message of the combined stream received at recv_ns.
void binanceus_decode_message(BinanceUsBooks& b, std::string_view text, int64_t recv_ns, FeedRouter& r);
void apply_depth_snapshot(BinanceUsBooks& b, size_t index, const DepthSnapshot& snap, int64_t now_ns, FeedRouter& r);
void schedule_snapshot_retry(BinanceUsBookSync& book, uint64_t worker_delay_ms, int64_t now_ns);
// A depth snapshot body read at the instrument's scales; the error is the reason text.
std::expected<DepthSnapshot, std::string> binanceus_parse_snapshot(std::string_view body, const core::Instrument& i);

// Snapshot requests and replies between the session and its REST helper.
struct SnapshotRequest {
  std::string symbol;
  core::Instrument instrument;
  uint64_t generation = 0;
  uint64_t index = 0;
};
struct SnapshotFailure {
  std::string text;
  uint64_t retry_after_ms = 0;
};
struct SnapshotReply {
  std::variant<DepthSnapshot, SnapshotFailure> outcome;
  uint64_t generation = 0;
  uint64_t index = 0;
};

// An unbounded channel whose ends can see that the other side has gone.
template <class T>
class Channel {
 public:
  void send(T v) {
    std::lock_guard lock(mu_);
    q_.push_back(std::move(v));
    cv_.notify_one();
  }
  // Waits for an item; none once the channel is closed and empty.
  std::optional<T> recv() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !q_.empty() || closed_; });
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    return v;
  }
  std::optional<T> try_recv() {
    std::lock_guard lock(mu_);
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    return v;
  }
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> q_;
  bool closed_ = false;
};

// Everything the REST helper thread owns.
struct SnapshotWorkerConfig {
  std::shared_ptr<Channel<SnapshotRequest>> requests;
  std::shared_ptr<Channel<SnapshotReply>> replies;
  std::string base_url;
  std::vector<std::string> capped_symbols;
  uint32_t depth_limit = 5000;
  uint32_t weight_budget = 1200;
  uint32_t used_weight = 0;
  // The wall clock (ns since 1970) and the sleep of the budget wait; tests hold
  // both, the feed leaves them null for the real ones.
  int64_t (*clock)() = nullptr;
  void (*sleep)(int64_t ns) = nullptr;
};

// The helper's thread body: one reply per request until the request channel closes.
void binanceus_snapshot_worker(SnapshotWorkerConfig config);

// The process-wide minute number (high 32 bits) and last used weight (low 32 bits).
extern std::atomic<uint64_t> binanceus_used_weight;
// The host's request weight per minute as its exchange information last gave
// it (1200 until then); the feed and the back-fill share this one budget.
extern std::atomic<uint32_t> binanceus_weight_limit;

inline constexpr std::string_view kBinanceUsDefaultRest = "https://api.binance.us";

struct BinanceUsSymbol {
  core::InstrumentId id = 0;
  std::string symbol;
};

struct BinanceUsConfig {
  std::vector<BinanceUsSymbol> symbols;
  std::string stream_address = "wss://stream.binance.us:9443/stream";
  std::string rest_base = std::string(kBinanceUsDefaultRest);
  std::vector<std::string> capped_symbols;
  uint32_t depth_limit = 5000;
  uint32_t stale_ms = 5000;
  uint32_t max_backoff_ms = 30000;
  std::shared_ptr<TradeBackfill> trade_backfill;
  // The engine's clock (ns since 1970, never stepping back) behind receive
  // times, the last message's time, snapshot timing, silence and health.
  int64_t (*clock)() = core::anchored_now_ns;
};

class BinanceUsFeed final : public FeedAdapter {
 public:
  explicit BinanceUsFeed(BinanceUsConfig config) : config_(std::move(config)) {}
  std::string_view name() const override { return "binanceus"; }
  uint8_t venue() const override { return static_cast<uint8_t>(core::VenueCode::BinanceUs); }
  std::expected<std::vector<PreparedInstrument>, FeedError> prepare() override;
  std::expected<void, FeedError> run(FeedRouter& router, const StopFlag& stop_requested) override;

  std::string stream_url() const;
  uint32_t weight_budget() const { return weight_budget_; }

 private:
  BinanceUsConfig config_;
  std::vector<core::Instrument> instruments_;
  uint32_t weight_budget_ = 1200;
};

}  // namespace qx::feed
