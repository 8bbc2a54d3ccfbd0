#pragma once
// Replays the recorded trades of an instrument session by session, as every
// history answer needs them. A session day is read through its coverage file
// when one lists recordings (each contributing its own trade-id range, so a
// day recorded twice delivers each trade once); otherwise from the recorded
// UTC days that overlap it. Delivered times never decrease within one call.
#include <cstdint>
#include <functional>

#include "core/instrument.hpp"
#include "store/format.hpp"
#include "store/reader.hpp"

namespace qx::engine::history {

// Whether the store had something for the range, and whether it gave less than
// the range asked for (a missing day, a recording with drops, a day that does
// not open, a replay stopped by its caller).
struct ReplayFlags {
  bool delivered = false;
  bool incomplete = false;
  // A read day's summary counts gaps in the venue's trade ids: trades the
  // venue sent that never reached the recording. Answers that list single
  // trades (postings) say so; bars and profiles stay as recorded.
  bool trade_gaps = false;
  ReplayFlags& operator|=(ReplayFlags o) {
    delivered |= o.delivered;
    incomplete |= o.incomplete;
    trade_gaps |= o.trade_gaps;
    return *this;
  }
  friend bool operator==(const ReplayFlags&, const ReplayFlags&) = default;
};

// Receives each delivered trade; false stops the replay (marked incomplete).
using TradeDeliver = std::function<bool(const store::TradeRow&)>;

// The session days replay_sessions visits at most.
inline constexpr uint32_t kReplayMaxDays = 1'000'000;

// The trades with time in [from, to) of one session day (days since
// 1970-01-01 in the session's zone).
ReplayFlags read_session_day(const store::Path& root, const core::Instrument& instrument, int64_t day, int64_t from,
                             int64_t to, const TradeDeliver& deliver);

// The same for an answer that lists single trades: a coverage file that
// cannot be read counts as none, so the recorded days are listed instead.
// `sourced` tells whether the store named anything to read for the day: a
// coverage entry with trade ids to give, or a listing of the recorded days
// that succeeded, even an empty one.
ReplayFlags read_session_day_listed(const store::Path& root, const core::Instrument& instrument, int64_t day,
                                    int64_t from, int64_t to, bool& sourced, const TradeDeliver& deliver);

// The trades of every session of the instrument overlapping [from, to), in order.
ReplayFlags replay_sessions(const store::Path& root, const core::Instrument& instrument, int64_t from, int64_t to,
                            const TradeDeliver& deliver);

}  // namespace qx::engine::history
