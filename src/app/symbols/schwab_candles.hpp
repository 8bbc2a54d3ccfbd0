#pragma once
// The broker's candles for the chart history: a window sized from the candles wanted and
// capped by how far back the broker keeps each interval, asked once more with the whole
// lookback when the first window comes back empty.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/symbols/candle_history.hpp"

namespace qx::feed_schwab {
struct PriceHistory;
}

namespace qx::app {

// How far back the broker serves candles of an interval, in milliseconds.
int64_t schwab_lookback_ms(uint32_t interval_s);

// One broker call: candles of the symbol at an interval between two times (ms).
using SchwabHistoryCall = std::function<std::expected<feed_schwab::PriceHistory, std::string>(
    std::string_view symbol, uint32_t interval_s, int64_t start_ms, int64_t end_ms)>;

// The candles of `needed` intervals ending at `end_ms`, converted to the instrument's ticks
// (prices rounded half away from zero, saturating; not-a-number gives 0; volume rounded
// and not scaled). Any failed call answers no data.
std::expected<std::vector<RestCandle>, core::ApiError> fetch_schwab_candles(const SchwabHistoryCall& call,
                                                                            const core::Instrument& i,
                                                                            uint32_t interval_s, uint64_t needed,
                                                                            int64_t end_ms);

// The broker source of the chart history over the process-wide broker client
// (built from the saved sign-in at its first use).
std::shared_ptr<BrokerCandleSource> schwab_candle_source(std::string data_folder, std::string api_base);

// The chart history's surroundings in the program: the venues' public hosts and the broker
// through the sign-in saved under the data folder.
CandleHistoryEnv app_candle_history_env(std::string data_folder);

}  // namespace qx::app
