#pragma once
// The trade log paper strategies warm up from: an instrument's recorded days below
// the recordings root (its venue and symbol folder), each day's trades read from the
// day's trade columns, sealed days mapped and the day still being written as far as
// it was written when the instrument was first asked for.
#include <memory>
#include <string>

#include "core/instrument.hpp"
#include "strat/trade_log.hpp"

namespace qx::app {

// The days a first strategy on an instrument replays when it names no other count.
inline constexpr size_t kRecordedWarmUpDays = 5;

// Adds the instrument's newest recorded days (at most `days`) to the catalogue under
// the instrument's id; nothing when the catalogue already holds the instrument or no
// day of it is recorded. A day that cannot be opened is left out.
void trade_log_add_recorded_days(strat::TradeLogCatalogue& log, const std::string& root,
                                 const core::Instrument& instrument, size_t days = kRecordedWarmUpDays);

}  // namespace qx::app
