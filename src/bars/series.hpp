#pragma once
// Bar series: trades of one instrument become bars of one bar type inside the
// instrument's sessions, each bar with its price cells.
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "bars/cell_arena.hpp"
#include "bars/cells.hpp"
#include "bars/errors.hpp"
#include "bars/pooled.hpp"

namespace qx::bars {

// The bar type record of a chart, copied into a series unchanged.
struct BarType {
  uint32_t kind = 0;   // 0 time, 1 tick, 2 volume, 3 delta, 4 range, 5 renko, 6 kagi, 7 pnf, 8 second, 9 nanos
  uint32_t param = 0;  // seconds, event count, price size or box
  int64_t param2 = 0;  // quantity or nanoseconds; pnf: low 32 bits are the reversal box count
};
static_assert(sizeof(BarType) == 16);

// Text form used by settings and menus: "time:60", "pnf:10:3".
std::string bar_type_text(const BarType& t);

// One bar.
struct Bar {
  uint64_t index = 0;     // position in the series (0 = oldest kept)
  int64_t open_time = 0;  // bucket start (time kinds) or first event time
  int64_t end_time = 0;   // latest event; scheduled end once a time bar closes
  int64_t open = 0;
  int64_t high = 0;
  int64_t low = 0;
  int64_t close = 0;
  int64_t volume = 0;      // saturating sum of quantities
  int64_t delta = 0;       // buyer minus seller quantity
  int64_t delta_high = 0;  // highest delta inside the bar (starts at 0)
  int64_t delta_low = 0;   // lowest delta inside the bar (starts at 0)
  int64_t cum_delta = 0;   // session cumulative delta after the bar's latest event
  uint32_t trades = 0;     // events in the bar, saturating
  uint8_t flags = 0;       // other producers' bits; the series never reads it
  uint8_t forming = 0;     // 1 while this is the open bar
  uint8_t pad_[2] = {};
};
static_assert(sizeof(Bar) == 104);
static_assert(offsetof(Bar, cum_delta) == 88);
static_assert(offsetof(Bar, trades) == 96);
static_assert(offsetof(Bar, forming) == 101);

// How far into the event stream a bar reaches.
struct BarStamp {
  int64_t session_day = 0;  // session day index of the bar's session
  int64_t last_time = 0;    // time of the latest event applied
  int64_t spill = 0;        // volume bars: quantity left for the following bars
  uint32_t same_time = 0;   // events applied whose time equals last_time (wrapping)
  uint32_t pad_ = 0;
};
static_assert(sizeof(BarStamp) == 32);

// The brick, kagi line or point-and-figure column a bar completed.
struct BrickSpan {
  uint64_t done = 0;  // 1 once the bar completed one
  int64_t from = 0;
  int64_t to = 0;
};
static_assert(sizeof(BrickSpan) == 24);

// Start and end of one session, UTC ns.
struct SessionBounds {
  int64_t start = 0;
  int64_t end = 0;
};

// Where the sessions of an instrument begin and end. The engine hands in one
// built on the instrument's session hours; it must outlive the series.
class SessionCalendar {
 public:
  virtual ~SessionCalendar() = default;
  // Session day index that instant t belongs to.
  virtual int64_t day_index(int64_t t) const = 0;
  // UTC bounds of the session of a day index.
  virtual SessionBounds bounds_for_day(int64_t day) const = 0;
};

// Whole UTC days as sessions: a calendar for tools and tests.
const SessionCalendar& utc_day_calendar();

// Bars of one bar type with their price cells. One thread owns a series.
struct BarSeries {
  // Each array grows through the thread's buffer pool with its own reservation.
  PooledArray<Bar> bars;
  PooledArray<CellWindow> windows;
  PooledArray<BarStamp> stamps;
  CellArena cells;
  PooledArray<SparseCell> sparse;
  PooledArray<uint64_t> sparse_owner;
  PooledArray<BrickSpan> bricks;

  BarType spec;
  uint32_t kind = 0;  // internal kind 0 ..= 9
  uint32_t tick_count = 0;
  int64_t size = 0;
  int64_t reversal_size = 0;

  int64_t session_day = 0;
  int64_t session_start = 0;
  int64_t session_end = kI64Min;

  // Open-bar window state (describes the newest bar).
  uint64_t win_first = 0;
  int64_t win_base = 0;
  uint64_t win_rows = 0;
  uint64_t win_headroom = 0;
  uint64_t win_used = 0;
  uint64_t sparse_open = 0;
  uint64_t rebuild_at = 32;

  int64_t bar_end = kI64Min;
  int64_t cum_delta = 0;
  uint64_t events = 0;
  int64_t brick_ref = 0;
  uint64_t generation = 0;
  const SessionCalendar* session = nullptr;
  uint8_t bar_open = 0;
  uint8_t brick_started = 0;
  int8_t direction = 0;
  // The tester's and the feature frame's copies count a negative quantity as 0.
  bool clamp_negative_qty = false;
};

// Result of applying one trade.
struct ApplyResult {
  bool opened = false;   // this call opened a new bar
  uint64_t current = 0;  // index of the newest bar after the call
};

// Builds a series, or refuses a bar type that fails its validity rule.
std::expected<BarSeries, BarsError> series_new_from_bar_spec(const BarType& type, const SessionCalendar& session,
                                                             size_t bar_capacity, size_t cell_capacity);

// Applies one trade (side 1 buyer-initiated, anything else seller-initiated).
ApplyResult bar_series_apply_trade(BarSeries& s, int64_t t, int64_t price, int64_t qty, uint8_t side);

// Closes the open bar and enters the session of time t.
void series_session_boundary(BarSeries& s, int64_t t);
// Appends a new open bar.
void series_open_bar(BarSeries& s, int64_t open_time, int64_t t, int64_t price);
// Closes the open bar, stamping the scheduled end of a time bar.
void series_close_open_bar(BarSeries& s);
// Closes the open bar without touching its end time (kagi and pnf reversals).
void bar_series_clear_pending(BarSeries& s);
// Drops the oldest bars, keeping at least two; returns how many went.
uint64_t series_trim_front(BarSeries& s, uint64_t n);
// How many of the oldest bars to drop so that the bars after them hold at most `keep`
// cells (series_trim_front keeps the newest two whatever they hold).
uint64_t series_bars_over_cells(const BarSeries& s, uint64_t keep);
// Withdraws the seven reservations, keeping the storage.
void series_release_reservations(BarSeries& s);
// Frees all storage.
void series_release(BarSeries& s);

// The engine's scratch for copying cells out of a series into views.
struct CellScratch {
  struct Entry16 {
    int64_t a = 0, b = 0;
  };
  std::vector<Entry16> entries;
  std::vector<FootprintCell> cells;
  std::vector<uint64_t> owners;
};
// Room for at least 1,024, 4,096 and 4,096 more elements (ordinary amortised growth).
void cell_scratch_reserve(CellScratch& scratch);

// Last bar whose open_time <= t.
std::pair<bool, uint64_t> series_bar_at_or_before(const Bar* bars, uint64_t count, int64_t t);
// First bar whose open_time >= t (count when none).
uint64_t series_first_bar_at_or_after(const Bar* bars, uint64_t count, int64_t t);
// Number of sessions met by bars from ..= min(to, count - 1).
uint16_t series_count_sessions(const BarStamp* stamps, uint64_t count, uint64_t from, uint64_t to);

// --- price cells of the open bar ---

// Starts the cells of a bar that just opened at `price`.
void series_cells_start_bar(BarSeries& s, int64_t price);
// The open bar's cell for a price, created empty when missing.
FootprintCell& series_cell_for_price(BarSeries& s, int64_t price);
// Tries to widen the open bar's dense window over the price.
bool series_open_bar_cover_price(BarSeries& s, int64_t price);
// Moves the open bar's outlying cells that now lie in its window into it.
void series_absorb_sparse(BarSeries& s);
// Index in `sparse` of the open bar's entry for a price, inserted when missing.
uint64_t series_cell_index_for_price(BarSeries& s, int64_t price);
// Re-plans the open bar's dense window around its densest span.
void series_rebuild_open_cells(BarSeries& s);
// Moves a closing bar's window down over its headroom.
void series_compact_open_cells(BarSeries& s);

// A read view of one bar's cells.
struct BarCells {
  const FootprintCell* dense = nullptr;
  uint64_t dense_count = 0;
  int64_t base_price = 0;
  const SparseCell* overflow = nullptr;
  uint64_t overflow_count = 0;
};

// An owned cell set: the union of two bars' cells.
struct MergedCells {
  std::vector<FootprintCell> dense;
  int64_t base_price = 0;
  std::vector<SparseCell> sparse;
};

// Union of two bars' cells, laid out around the densest span.
MergedCells series_merge_bar_cells(const BarCells& a, const BarCells& b);

}  // namespace qx::bars
