#pragma once
// The trading session as scripts read it: open, high, low, close, volume,
// delta and exact VWAP of the counted trades, the initial balance, a point of
// control and value area refreshed at most every 100 ms of clock, the summary
// of a finished session, the naked points of control of earlier sessions, and
// the time fields of a bar.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bars/pooled.hpp"
#include "bars/profile.hpp"
#include "bars/series.hpp"
#include "core/time.hpp"

namespace qx::features {

// Row mode gives up beyond this many rows (or keys of price span).
inline constexpr int64_t kSessionRowLimit = 2097152;
// Least clock between two snapshots of the levels.
inline constexpr int64_t kSnapshotIntervalNs = 100000000;

// Point of control and value area; both flags 0 means no levels.
struct SessionLevels {
  uint64_t has_poc = 0;
  int64_t poc = 0;
  uint64_t has_va = 0;
  int64_t val = 0;
  int64_t vah = 0;
  int64_t poc_volume = 0;
  friend bool operator==(const SessionLevels&, const SessionLevels&) = default;
};

// Snapshot states: 0/1 stored levels (the word is their has_poc), 2 none, 4 marked.
inline constexpr uint64_t kSnapshotNone = 2;
inline constexpr uint64_t kSnapshotMarked = 4;

struct LevelsCache {
  bool filled = false;
  int64_t day = 0;
  uint64_t trades = 0;
  SessionLevels levels;
};

// The state of the current session.
struct SessionState {
  uint64_t ib_high_present = 0;
  int64_t ib_high = 0;
  uint64_t ib_low_present = 0;
  int64_t ib_low = 0;
  uint64_t snapshot_state = kSnapshotNone;
  SessionLevels snapshot;
  uint64_t marked_trades = 0;
  bars::PooledArray<int64_t> rows;  // row-mode volumes (pooled: they widen on the trade path)
  uint64_t row_start = 0;
  uint64_t row_count = 0;
  int64_t row_base = 0;
  __int128 vwap_num = 0;
  LevelsCache levels_cache;
  LevelsCache marked_cache;
  bars::VolumeProfile profile = bars::profile_new();
  std::vector<std::pair<int64_t, int64_t>> pending;  // (row, quantity) added after a mark
  int64_t day = 0;
  int64_t start = 0;
  int64_t end = 0;
  uint64_t trades = 0;
  int64_t open = 0;
  int64_t high = INT64_MIN;
  int64_t low = INT64_MAX;
  int64_t close = 0;
  int64_t volume = 0;
  int64_t delta = 0;
  int64_t ib_end = 0;
  int64_t ib_length = 0;
  int64_t last_snapshot = INT64_MIN;
  uint32_t ticks_per_row = 1;
  uint8_t exists = 0;
  uint8_t dirty = 0;
  uint8_t row_mode = 1;
  uint8_t snapshots_on = 0;
  uint8_t value_area_pct = 70;
  // Nothing reads the session's volume profile (its levels, the finished
  // session's levels, the naked points of control): trades leave it alone.
  uint8_t profile_unread = 0;
  // Scratch of the profile path, kept between computations.
  std::vector<bars::FootprintCell> scratch_rows;
  std::vector<int64_t> scratch_keys;
  // The dense rows a value-area computation works on, kept so snapshots reuse their storage.
  mutable std::vector<int64_t> scratch_dense;
};

// A finished session (the frame's previous-session block; has_poc 2 = no previous session).
struct SessionSummary {
  uint64_t has_poc = 0;
  int64_t poc = 0;
  uint64_t ib_high_present = 0;
  int64_t ib_high = 0;
  uint64_t ib_low_present = 0;
  int64_t ib_low = 0;
  __int128 vwap_num = 0;
  uint64_t has_va = 0;
  int64_t val = 0;
  int64_t vah = 0;
  int64_t day = 0;
  int64_t start = 0;
  int64_t end = 0;
  uint64_t trades = 0;
  int64_t open = 0;
  int64_t high = 0;
  int64_t low = 0;
  int64_t close = 0;
  int64_t volume = 0;
  int64_t delta = 0;
  int64_t poc_volume = 0;
};
static_assert(sizeof(SessionSummary) == 176);
static_assert(offsetof(SessionSummary, vwap_num) == 48 && offsetof(SessionSummary, has_va) == 64 &&
              offsetof(SessionSummary, poc_volume) == 168);

// Makes a session state with the frame's settings (no session yet).
SessionState session_state_new(int64_t ib_length_ns, uint32_t ticks_per_row, uint8_t value_area_pct,
                               uint8_t snapshots_on);
// A counted trade.
void session_add_trade(SessionState& s, int64_t time, int64_t price, int64_t quantity, bool is_buy);
// At the session end: takes the snapshot when snapshots are on and the profile changed.
void session_snapshot_now(SessionState& s, int64_t clock);
// After each trade and clock tick: takes a snapshot when one is due.
inline void session_snapshot_check(SessionState& s, int64_t now) {
  if (!s.snapshots_on || !s.dirty) return;
  if (bars::sat_sub(now, s.last_snapshot) < kSnapshotIntervalNs) return;
  session_snapshot_now(s, now);
}
// The snapshot scripts read, or with `fresh` the current levels.
SessionLevels session_levels(SessionState& s, bool fresh);
// The current levels (cached by day and trade count).
SessionLevels session_value_area(SessionState& s);
// Levels of the row array, optionally as they stood at the mark.
SessionLevels session_rows_value_area(const SessionState& s, bool exclude_pending);
// Leaves row mode for the rest of the session.
void session_profile_reset(SessionState& s);
// The summary of the session that ends.
SessionSummary session_finish(SessionState& s);
// Starts a new session.
void session_start(SessionState& s, int64_t day, int64_t start, int64_t end);
// The session's VWAP in price units (numerator / volume); NaN without volume.
double session_vwap_ticks(__int128 vwap_num, int64_t volume);

// One earlier session's point of control.
struct NakedPocSession {
  int64_t day = 0;
  int64_t start = 0;
  int64_t poc = 0;
  int64_t poc_volume = 0;
  uint8_t naked = 1;
};

// Points of control of earlier sessions and which are still untraded.
struct NakedPocs {
  std::vector<NakedPocSession> sessions;           // oldest first
  std::vector<std::pair<int64_t, int64_t>> index;  // (poc, day) of naked sessions, ascending
  uint64_t naked_depth = 20;
  bool has_last_price = false;
  int64_t last_price = 0;
  int64_t naked_row = 1;
};

// Per counted trade: clears every naked POC the price passed over since the last trade.
void naked_pocs_trim(NakedPocs& list, int64_t price);
// At a session change: keeps the finished session's POC (when it has one).
void naked_pocs_record(NakedPocs& list, const SessionSummary& summary);
// The naked sessions among the last n, nearest the last price first (later day on ties).
void naked_pocs_query(const NakedPocs& list, uint64_t n, std::vector<NakedPocSession>& out);

// The bar a clock fill describes; `present` false when the bar or its statistics are missing.
struct BarClockInput {
  bool present = false;
  int64_t open_time = 0;
  int64_t end_time = 0;
  bool has_stamp = false;
  int64_t session_day = 0;
  int32_t session_bar = 0;
};

// Time values of a bar as scripts read them (everything but `now`).
struct BarClock {
  double bar_number, timer_missed, bar_time, bar_end, session_bar, hour, minute, second, weekday, day, month, year;
};

// Fills the time values of bar n of a series of `type` in the session of `spec`.
void bar_clock_fill(int64_t n, const BarClockInput& bar, const bars::BarType& type, const core::SessionSpec& spec,
                    BarClock& out);

}  // namespace qx::features
