#pragma once
// The Binance.US trade back-fill: before the live feed starts, the most recent
// 1,000 trades of every subscribed symbol are fetched from the public REST endpoint
// ("/api/v3/trades?symbol=<SYMBOL>&limit=1000", weight 25, 6 s), one fetch thread per
// symbol, pushed into the router as ordinary trades, and the highest trade id of each
// instrument is handed to the live feed so it can fill the gap up to its first trade.
//
// The trades body: a JSON array of objects with "id" (number), "price" and "qty"
// (decimal strings), "time" (number, ms since 1970) and an optional "isBuyerMaker".
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/instrument.hpp"
#include "core/market_event.hpp"
#include "core/time.hpp"
#include "feed/binanceus/binanceus.hpp"
#include "feed/feed.hpp"

namespace qx::feed {

// What the back-fill did; written by the feed thread and its fetch threads, read by the window.
struct BackfillStats {
  std::atomic<int64_t> newest{INT64_MIN};  // exchange time of the newest back-filled trade
  std::atomic<int64_t> oldest{0};          // exchange time of the oldest
  std::atomic<uint64_t> trades{0};
  std::atomic<uint64_t> failures{0};
  std::atomic<bool> done{false};
};

// One subscribed instrument as the gap fetch resolves it.
struct BackfillInstrument {
  std::string symbol;
  uint32_t slot = 0;
  core::Instrument instrument;
};

// The subscribed instruments the wrapper publishes after each prepare.
struct BackfillInstruments {
  std::mutex lock;
  std::vector<BackfillInstrument> list;
};

// Which reader takes a body: Any reads the compact form the venue sends in one pass
// and anything else with the general key scanner; General always uses the latter.
// Both give the same answer for every body.
enum class BackfillReader : uint8_t { Any, General };

// The trades of a body at the instrument's scales, sorted by time then trade id; none
// for a body that is not a JSON array or whose time does not fit in nanoseconds.
std::optional<std::vector<core::MarketEvent>> parse_binanceus_trades(std::string_view body,
                                                                     const core::Instrument& instrument, uint8_t venue,
                                                                     int64_t recv_ns,
                                                                     BackfillReader reader = BackfillReader::Any);

// One fetch of recent trades: none (one failure counted) for a network error, a limiter
// refusal, a status outside 2xx or an unreadable body; none without an instrument.
// Trades older than 36 h or more than 60 s ahead of `now_ns` are left out. The
// trades' receive time is read from `clock` once the answer has come.
std::optional<std::vector<core::MarketEvent>> fetch_recent_trades(const std::string& url,
                                                                  const std::optional<core::Instrument>& instrument,
                                                                  std::string_view key, BackfillStats& stats,
                                                                  uint8_t venue,
                                                                  int64_t (*clock)() = core::anchored_now_ns);

// Keeps the trades of the last 36 hours up to 60 s ahead of `now_ns`, in their order.
void keep_recent_trades(std::vector<core::MarketEvent>& trades, int64_t now_ns);

// The gap fetch the live feed calls: the latest 1,000 trades of the slot's symbol with
// ids in [from, to), in the order the venue sent them; empty for a range above 1,000
// ids, an unknown slot or any failure.
// Receive times come from `clock`, the live feed's own.
std::function<std::vector<core::MarketEvent>(uint32_t, uint64_t, uint64_t)> trade_gap_fetch(
    std::string base, std::shared_ptr<BackfillInstruments> instruments, int64_t (*clock)() = core::anchored_now_ns);

// Wraps the Binance.US live feed: its first run back-fills, then runs the inner feed.
// The back-filled trades are received at `clock`, the live feed's own.
class BackfillFeed final : public FeedAdapter {
 public:
  BackfillFeed(std::unique_ptr<FeedAdapter> inner, std::string base, std::vector<BinanceUsSymbol> subscriptions,
               int64_t (*clock)() = core::anchored_now_ns);
  // The seeds handed to the live feed and the list the gap fetch resolves.
  void set_handoff(std::shared_ptr<TradeBackfill> handoff, std::shared_ptr<BackfillInstruments> instruments);
  std::shared_ptr<BackfillStats> stats() const { return stats_; }

  std::string_view name() const override { return inner_->name(); }
  uint8_t venue() const override { return inner_->venue(); }
  std::expected<std::vector<PreparedInstrument>, FeedError> prepare() override;
  std::expected<void, FeedError> run(FeedRouter& router, const StopFlag& stop) override;
  bool virtual_clock() const override { return inner_->virtual_clock(); }
  uint32_t clock_rate_permille() const override { return inner_->clock_rate_permille(); }
  std::shared_ptr<void> control() const override { return inner_->control(); }

 private:
  void publish_instruments();

  std::unique_ptr<FeedAdapter> inner_;
  std::string base_;
  std::vector<BinanceUsSymbol> subscriptions_;
  int64_t (*clock_)();
  std::vector<core::Instrument> instruments_;
  std::shared_ptr<BackfillStats> stats_ = std::make_shared<BackfillStats>();
  std::shared_ptr<TradeBackfill> handoff_;
  std::shared_ptr<BackfillInstruments> published_;
  bool backfilled_ = false;
};

}  // namespace qx::feed
