#pragma once
// The trade log strategies warm up from, read from the recordings: an instrument's
// recorded days below the recordings root (its venue and symbol folder), each day's
// trades read from the day's trade columns, sealed days mapped and the day still being
// written as far as it was written when the instrument was first asked for.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/instrument.hpp"
#include "strat/trade_log.hpp"

namespace qx::strat {

// The days a first strategy on an instrument replays when it names no other count.
inline constexpr size_t kRecordedWarmUpDays = 5;

// Where the recorded trades taken end: days recorded after `day` (YYYYMMDD) are left
// out, and of that day only the trades of event rows below `event_row`.
struct RecordedCut {
  uint32_t day = 0;
  uint64_t event_row = 0;
};

// Adds the newest recorded days of `symbol` on `venue` (at most `days`, those before
// the cut when one is given) to the catalogue under `key`; nothing when the catalogue
// already holds the key or no day is recorded. A day that cannot be opened, or that
// the cut leaves empty, is left out.
void trade_log_add_recorded_days(TradeLogCatalogue& log, const std::string& root, uint8_t venue,
                                 std::string_view symbol, uint32_t key, size_t days = kRecordedWarmUpDays,
                                 std::optional<RecordedCut> cut = std::nullopt);
// The instrument's days under its id.
inline void trade_log_add_recorded_days(TradeLogCatalogue& log, const std::string& root,
                                        const core::Instrument& instrument, size_t days = kRecordedWarmUpDays) {
  trade_log_add_recorded_days(log, root, uint8_t(instrument.venue), instrument.symbol.view(), instrument.id, days);
}

}  // namespace qx::strat
