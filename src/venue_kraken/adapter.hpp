#pragma once
// The Kraken public market-data feed (WebSocket v2): its settings, the check
// of those settings, pair loading from the venue's AssetPairs, and the
// FeedAdapter the engine runs.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/instrument.hpp"
#include "core/json.hpp"
#include "core/time.hpp"
#include "feed/feed.hpp"

namespace qx::venue_kraken {

inline constexpr std::string_view kKrakenWsAddress = "wss://ws.kraken.com/v2";
inline constexpr std::string_view kKrakenRestAddress = "https://api.kraken.com";

// One configured pair: the instrument id (also its event slot) and the v2 symbol, e.g. BTC/USD.
struct KrakenSymbolConfig {
  uint32_t instrument_id = 0;
  std::string symbol;
};

// A prepared pair: its instrument and the venue's price and lot precision.
struct KrakenPair {
  core::Instrument instrument;
  uint8_t pair_decimals = 0;
  uint8_t lot_decimals = 0;
};

// Pacing of one pair's resubscriptions after checksum failures.
struct ResyncTimer {
  int64_t due_ns = 0;
  int64_t last_request_ns = 0;
  uint32_t attempts = 0;
  bool pending = false;
};

// The adapter object: settings, and the pairs prepare fills.
struct KrakenFeedConfig {
  std::vector<KrakenSymbolConfig> symbols;
  std::string ws_address{kKrakenWsAddress};
  std::string rest_address{kKrakenRestAddress};
  uint32_t depth = 1000;            // 10, 25, 100, 500 or 1000
  uint32_t silence_ms = 5000;       // silent after this; reconnect after 6x (0 counts as 1)
  uint32_t max_backoff_ms = 30000;  // below 1000 counts as 1000
  uint32_t ping_ms = 30000;         // 0: never ping
  bool trade_snapshot = true;
  // The process clock (ns since 1970, never stepping back) behind receive
  // times, timers and silence.
  int64_t (*clock)() = core::anchored_now_ns;
  std::vector<KrakenPair> pairs;
  std::vector<ResyncTimer> resync_timers;
};

// The first configuration problem as a configuration error.
std::expected<void, feed::FeedError> kraken_check_config(const KrakenFeedConfig& a);
// Checks the settings and loads the pairs (once; later calls reuse them).
std::expected<std::vector<feed::PreparedInstrument>, feed::FeedError> kraken_prepare(KrakenFeedConfig& a);
// One AssetPairs entry as a pair.
std::expected<KrakenPair, feed::FeedError> kraken_pair_from_json(const core::JsonValue& entry, uint32_t instrument_id,
                                                                 std::string_view symbol);
// An integer member 0..18: "no {name}" when missing or not integral, "bad {name}" out of range.
std::expected<uint8_t, std::string> pair_decimal_field(const core::JsonValue& entry, std::string_view name);
// tick_units x 10^(pair_decimals - price_exp) when pair_decimals is larger, else tick_units (saturating).
int64_t kraken_price_multiplier(const KrakenPair& p);

// Runs the feed until stop is set (success) or it cannot go on.
std::expected<void, feed::FeedError> kraken_session_run(KrakenFeedConfig& a, feed::FeedRouter& router,
                                                        const feed::StopFlag& stop);

// The engine's view of a Kraken feed.
class KrakenFeed final : public feed::FeedAdapter {
 public:
  explicit KrakenFeed(KrakenFeedConfig config) : a_(std::move(config)) {}
  std::string_view name() const override { return "kraken"; }
  uint8_t venue() const override { return 10; }
  std::expected<std::vector<feed::PreparedInstrument>, feed::FeedError> prepare() override {
    return kraken_prepare(a_);
  }
  std::expected<void, feed::FeedError> run(feed::FeedRouter& router, const feed::StopFlag& stop) override {
    return kraken_session_run(a_, router, stop);
  }
  KrakenFeedConfig& config() { return a_; }

 private:
  KrakenFeedConfig a_;
};

}  // namespace qx::venue_kraken
