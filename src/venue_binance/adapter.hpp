#pragma once
// The Binance public market-data feed (spot or USD-M futures): its
// configuration, the check of that configuration, the stream plan, instrument
// loading from the exchange information, and the FeedAdapter the engine runs.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/instrument.hpp"
#include "core/json.hpp"
#include "feed/feed.hpp"
#include "venue_binance/decoder.hpp"

namespace qx::venue_binance {

struct BinanceSymbolConfig {
  uint32_t instrument_id = 0;
  uint8_t venue = 22;
  std::string symbol;
};

// Everything a Binance feed is built with; prepare fills instruments and weight_limit.
struct BinanceAdapter {
  std::vector<BinanceSymbolConfig> symbols;
  // The public market-data domain: the exchange's main domain is not reachable from this build.
  std::string ws_base = "wss://data-stream.binance.vision";
  std::string rest_base = "https://data-api.binance.vision";
  std::string depth_path, trade_path, mark_path;  // group streams into connections
  std::optional<uint32_t> weight_limit_override;
  uint64_t max_connection_ms = 85800000;
  uint64_t weight_window_ms = 60000;
  uint32_t depth_speed_ms = 100;
  uint32_t depth_limit = 1000;
  uint32_t open_interest_ms = 30000;
  uint32_t silence_ms = 5000;
  uint32_t max_backoff_ms = 30000;
  uint32_t connects_per_5min = 30;
  bool futures = false;
  bool agg_trades = false;
  bool mark_price = true;
  bool mark_price_1s = false;
  std::vector<core::Instrument> instruments;
  std::shared_ptr<BinanceFeedStats> stats = std::make_shared<BinanceFeedStats>();
  std::shared_ptr<BinanceMarkTable> marks = std::make_shared<BinanceMarkTable>();
  uint32_t weight_limit = 0;
};

// "Binance spot" or "Binance USD-M futures".
std::string_view binance_venue_label(const BinanceAdapter& a);
// "binance" or "binance-usdm".
std::string_view binance_adapter_name(const BinanceAdapter& a);

struct StreamConnection {
  std::string url;
  std::vector<std::string> streams;
};
using BinanceStreamPlan = std::vector<StreamConnection>;

// The connections and their stream lists, grouped by path.
BinanceStreamPlan binance_stream_plan(const BinanceAdapter& a);
// The first configuration problem as a configuration error, or success.
std::expected<void, feed::FeedError> binance_check_config(const BinanceAdapter& a);

// Loads the instruments from the exchange information (once; later calls reuse them).
std::expected<std::vector<feed::PreparedInstrument>, feed::FeedError> binance_prepare(BinanceAdapter& a);

// The first matching filter's field as text (first "filterType" match decides).
std::optional<std::string> binance_symbol_filter_value(const core::JsonValue& symbol, std::string_view filter_type,
                                                       std::string_view field);
// A step text as (exponent, grid step): "0.01000000" gives (2, 1).
std::optional<std::pair<uint8_t, uint64_t>> grid_from_step_text(std::string_view text);
// Unreserved characters kept, every other byte as %XX.
std::string percent_encode(std::string_view text);

// The engine's view of a Binance feed.
class BinanceFeed final : public feed::FeedAdapter {
 public:
  explicit BinanceFeed(BinanceAdapter config) : a_(std::move(config)) {}
  std::string_view name() const override { return binance_adapter_name(a_); }
  uint8_t venue() const override { return a_.futures ? 23 : 22; }
  std::expected<std::vector<feed::PreparedInstrument>, feed::FeedError> prepare() override {
    return binance_prepare(a_);
  }
  std::expected<void, feed::FeedError> run(feed::FeedRouter& router, const feed::StopFlag& stop) override;
  BinanceAdapter& adapter() { return a_; }

 private:
  BinanceAdapter a_;
};

// Runs a session until stop is set (Ok) or the feed cannot start.
std::expected<void, feed::FeedError> binance_session_run(BinanceAdapter& a, feed::FeedRouter& router,
                                                         const feed::StopFlag& stop);

// Sleeps the duration in steps of at most 20 ms; true when it ended because of the flag.
bool sleep_unless_stopped(std::chrono::nanoseconds d, const feed::StopFlag& stop);

// The run of healthy passes that brings the reconnect delay back to its start.
struct HealthyStreak {
  bool healthy = false;
  int64_t since_ns = 0;
};
// Counts one pass: healthy when every book is in sync and no silence is being
// reported, whether or not the pass read a message, so a silent connection
// breaks the streak. True once the streak has lasted a minute.
bool healthy_streak_pass(HealthyStreak& s, bool books_in_sync, bool silence_warned, int64_t now_ns);

}  // namespace qx::venue_binance
