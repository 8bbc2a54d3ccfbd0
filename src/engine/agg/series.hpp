#pragma once
// An instrument's bar series as the shard keeps them: one slot per distinct
// bar type a view asked for, extended trade by trade, remembering for each
// watching view the oldest bar changed since it last copied, and asking the
// history loader for older sessions and for stretches inside known bars.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bars/series.hpp"
#include "core/instrument.hpp"
#include "core/time.hpp"
#include "engine/agg/tape_rows.hpp"

namespace qx::engine {

// The bar type of a view: kind 0 time, 1 tick, 2 volume, 3 delta, 4 range,
// 5 renko, 6 kagi, 7 pnf, 8 second, 9 nanos, with `param` (a) and `param2` (b).
using BarSpec = bars::BarType;

// Bar types are equal when the kinds are and the parameter the kind uses is:
// b for volume, delta and nanos; a and the low 32 bits of b for pnf; a otherwise.
bool bar_spec_equal(const BarSpec& x, const BarSpec& y);
// "time:60", "pnf:10:3".
std::string bar_spec_text(const BarSpec& s);

inline constexpr uint64_t kSeriesSlotFree = 2;
inline constexpr uint64_t kNoChange = UINT64_MAX;
inline constexpr uint32_t kMaxBackfillRequests = 30;
inline constexpr size_t kMaxGapsPerPass = 16;

// A stretch asked of the loader: its start, -1 while outstanding (then the
// number of trades answered), and the trades the loader answered, oldest
// first. A since-a-time profile column starting at the stretch's start takes
// them for the part of the bar holding that start the tapes do not hold.
struct PendingGap {
  int64_t start_ns = 0;
  int64_t status = -1;
  std::vector<TapeVisitTrade> trades;
};

struct SeriesSlot {
  bars::BarSeries series;
  uint64_t state = 0;  // kSeriesSlotFree: the slot holds no series
  std::vector<PendingGap> pending_gaps;
  BarSpec spec;
  uint64_t first_bar_no = 0;  // absolute number of the first bar held
  uint32_t backfill_count = 0;
  uint8_t backfill_pending = 0;
  uint8_t backfill_stopped = 0;
  uint8_t history_incomplete = 0;
  uint8_t busy = 0;  // being rebuilt or back-filled: views wait
  // The session day the last counted back-fill asked for, and the open time of
  // the series' first bar then (INT64_MIN: no bars): while the first bar is
  // unchanged that session brought nothing, and the next ask goes before it.
  int64_t backfill_asked_day = INT64_MAX;
  int64_t backfill_asked_first = INT64_MIN;
  // Per watching view: the lowest absolute bar number changed since the view
  // last took its mark (kNoChange: none).
  std::vector<uint64_t> change_marks;
};

// The slot of a first trade-ready series of this bar type, or why the bar type is refused.
std::expected<SeriesSlot, bars::BarsError> series_slot_new(const BarSpec& spec, const bars::SessionCalendar& session,
                                                           size_t bar_capacity, size_t cell_capacity);

// Extends the series by one trade (side 1 buyer-initiated) and lowers every
// watcher's change mark to the first bar the trade could change.
bars::ApplyResult series_apply_trade(SeriesSlot& s, int64_t time_ns, int64_t price, int64_t size, uint8_t side);
// Registers a watching view; returns its mark index (its first take reports every bar).
size_t series_watch_add(SeriesSlot& s);
// The watcher's lowest changed bar number since its last take, then reset to none.
uint64_t series_watch_take(SeriesSlot& s, size_t watcher);
// Drops up to n of the oldest bars (at least two stay); returns how many went.
uint64_t series_slot_trim_front(SeriesSlot& s, uint64_t n);

// A series holds at most 250,000 bars (the oldest go down to 200,000) and at most
// 128 MiB of footprint cells (the oldest bars go down to four fifths of that): a
// footprint of wide bars, such as one-minute bars of a busy instrument with a cell a
// tick (some 5,000 cells, 240 KB a bar), would otherwise grow by megabytes an hour
// for the 250,000 bars of half a year.
inline constexpr uint64_t kSeriesBarsMax = 250'000;
inline constexpr uint64_t kSeriesBarsKept = 200'000;
inline constexpr uint64_t kSeriesCellsMax = (uint64_t{128} << 20) / sizeof(bars::FootprintCell);
inline constexpr uint64_t kSeriesCellsKept = kSeriesCellsMax / 5 * 4;
// The oldest bars to drop after a trade so that the series is within both bounds.
inline uint64_t series_excess_bars(const bars::BarSeries& s) {
  uint64_t n = s.bars.size() > kSeriesBarsMax ? s.bars.size() - kSeriesBarsKept : 0;
  if (s.cells.size() > kSeriesCellsMax) n = std::max(n, bars::series_bars_over_cells(s, kSeriesCellsKept));
  return n;
}

// The first slot in use whose bar type equals this one: (true, index), else (false, count).
std::pair<bool, size_t> series_find_by_spec(std::span<const SeriesSlot> slots, const BarSpec& spec);
// The answered trades of the stretch starting at `start_ns`; empty when none.
std::span<const TapeVisitTrade> series_stretch_trades(const SeriesSlot& s, int64_t start_ns);

// The UTC instant the session of trading day `day` opens (the day before when
// the session crosses midnight).
int64_t session_open_utc(const core::SessionSpec& session, int64_t day);

inline constexpr uint32_t kHistoryBackfill = 11;
inline constexpr uint32_t kHistoryGap = 12;
// Views' own requests: earlier sessions of a TPO profile, a since-a-time
// volume profile up to the tapes, archived order-flow sessions.
inline constexpr uint32_t kHistoryTpoPeriods = 13;
inline constexpr uint32_t kHistoryProfile = 14;
inline constexpr uint32_t kHistorySessions = 15;

// A request to the history loader.
struct HistoryRequest {
  uint32_t kind = 0;  // one of the kHistory* kinds
  BarSpec spec;
  core::Instrument instrument;
  // Back-fill: the range; gap: the stretch start and the last trade of the bar
  // holding it; profile: [from, to) before the tapes; TPO and sessions: the
  // current session's start, and sessions before it.
  int64_t from_ns = 0;
  int64_t to_ns = 0;
  uint64_t bar_budget = 0;
  uint64_t cell_budget = 0;
  uint32_t ticks_per_row = 0;   // TPO and profile requests
  uint16_t period_minutes = 0;  // TPO requests
  uint16_t sessions = 0;        // TPO and sessions requests: how many earlier sessions
  // TPO and sessions requests: the trading days to load, newest first; a day
  // with no recorded trade gives nothing and marks the answer incomplete.
  std::vector<int64_t> days;
  uint8_t ib_periods = 0;  // TPO requests
  uint8_t shard = 0;
};

// The loader's channel as the shard sees it.
class HistorySink {
 public:
  virtual ~HistorySink() = default;
  // False when the loader refuses (it has gone); the request is dropped.
  virtual bool send_history(HistoryRequest&& r) = 0;
};

// A time a chart marks: tag 3 means the chart needs data at that time.
struct TimeMark {
  uint16_t tag = 0;
  int64_t time_ns = 0;
};
inline constexpr uint16_t kMarkNeededTime = 3;

// What one chart or footprint view showing the series asks of it.
struct SeriesDemand {
  uint8_t chart = 0;           // 1: a chart (its marks count), 0: a footprint
  uint8_t explicit_range = 0;  // bars given by a range instead of a count
  uint8_t absolute = 0;        // the range counts absolute bar numbers
  uint64_t bar_count = 0;
  int64_t range_first = 0, range_last = 0;
  std::span<const TimeMark> marks;
};

// What the back-fill and gap steps read of the instrument.
struct SeriesContext {
  const core::Instrument* instrument = nullptr;
  uint8_t session_known = 0;
  int64_t session_day = 0;        // the instrument's current trading day
  HistorySink* loader = nullptr;  // none: no loader channel
  uint8_t shard = 0;
};

// Asks for the previous session (or the stretch before the oldest needed
// time) while views want more bars; turns to the gap step once they have
// enough, after 30 requests, or when back-fill stopped.
void series_request_history(SeriesSlot& s, const SeriesContext& ctx, std::span<const SeriesDemand> demands);
// Asks for at most 16 stretches inside known bars that charts mark as needed.
void series_request_gaps(SeriesSlot& s, const SeriesContext& ctx, std::span<const SeriesDemand> demands);

}  // namespace qx::engine
