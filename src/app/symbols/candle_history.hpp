#pragma once
// Candle history for a chart whose instrument has no recordings: the engine is asked
// first, then the venue's public REST candles, merged into bars of the chart's length.
// Every failure gives the one "no data" answer.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/api.hpp"
#include "core/instrument.hpp"
#include "engine/history/reads.hpp"
#include "feed/history/history.hpp"

namespace qx::engine {
class EngineApi;
}

namespace qx::app {

using CandleReply = std::expected<engine::history::OverviewAnswer, core::ApiError>;
using RestCandle = feed::HistoryCandle;

// Flags of a bar built from venue candles.
inline constexpr uint8_t kRestBarFlags = 0x60;

// The broker's price history: the candles of an instrument at an interval, the number
// wanted and the end time in milliseconds. The default answers no data.
class BrokerCandleSource {
 public:
  virtual ~BrokerCandleSource() = default;
  virtual std::expected<std::vector<RestCandle>, core::ApiError> candles(const core::Instrument& i, uint32_t interval_s,
                                                                         uint64_t needed, int64_t end_ms) = 0;
};

// What the fetch needs besides the request: the engine's overview read, the venues'
// public REST bases, the clock, the venue gate and the broker.
struct CandleHistoryEnv {
  std::function<CandleReply(const engine::history::OverviewRequest&)> engine_overview;
  std::string binance = std::string(feed::kBinancePublicRest);
  std::string binanceus = std::string(feed::kBinanceUsDefaultRest);
  std::string coinbase = std::string(feed::kCoinbaseRest);
  std::string hyperliquid = "https://api.hyperliquid.xyz";
  std::string kraken = "https://api.kraken.com";
  std::string hyperliquid_key = "hyperliquid";       // the request budget Hyperliquid's pages count against
  std::function<int64_t()> now_ns;                   // the system clock when empty
  std::function<bool(std::string_view)> venue_open;  // venue_available when empty
  std::shared_ptr<BrokerCandleSource> broker;        // none answers no data
};

// The engine's overview read of one instrument, for CandleHistoryEnv.
std::function<CandleReply(const engine::history::OverviewRequest&)> engine_overview_reader(
    std::shared_ptr<engine::EngineApi> api, uint32_t instrument_id);

// The whole fetch; `request.before` is the end time, INT64_MAX meaning now.
CandleReply fetch_candle_history(const engine::history::OverviewRequest& request, const CandleHistoryEnv& env);

// Runs the fetch on a thread "qx-rest-overview" and hands its one answer to `put`
// (also when the thread cannot start: no data at once).
void start_candle_history(engine::history::OverviewRequest request, CandleHistoryEnv env,
                          std::function<void(CandleReply)> put);

// The largest interval the venue serves that divides `length_s`; 0 for none.
uint32_t rest_interval_for(core::VenueCode venue, uint32_t length_s);

// Readers of the venues' candle answers; an error means the answer is unusable.
std::expected<std::vector<RestCandle>, core::ApiError> parse_hyperliquid_candles(std::string_view text,
                                                                                 const core::Instrument& i);
std::expected<std::vector<RestCandle>, core::ApiError> parse_kraken_ohlc(std::string_view text,
                                                                         const core::Instrument& i);

// Sorts the candles by open time (the first of equal times wins) and merges them
// into bars of `length_s`, oldest first.
std::vector<bars::Bar> candles_to_bars(std::vector<RestCandle> candles, uint32_t length_s);

}  // namespace qx::app
