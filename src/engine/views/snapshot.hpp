#pragma once
// Snapshot records the view pipelines fill, one kind per view kind. A slot
// keeps its lists (and their capacity) from one publish to the next, so a
// warm pipeline refills them without allocating.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "bars/footprint.hpp"
#include "bars/series.hpp"
#include "book/heat.hpp"
#include "engine/agg/rows.hpp"
#include "engine/agg/speed.hpp"
#include "engine/agg/tape_rows.hpp"
#include "engine/views/need.hpp"
#include "flow/groups.hpp"
#include "oms/digest.hpp"
#include "spsc/broadcast.hpp"
#include "spsc/triple.hpp"

namespace qx::engine {

// Header flags.
inline constexpr uint16_t kHeaderStale = 0x01;
inline constexpr uint16_t kHeaderGaps = 0x02;
inline constexpr uint16_t kHeaderEventBit2 = 0x04;
inline constexpr uint16_t kHeaderOutsideSession = 0x08;
// Chart and footprint views: bars or a since-a-time column are still being loaded (0x10),
// and a profile column lacks sessions or a start the history can still bring (0x20).
inline constexpr uint16_t kHeaderLoading = 0x10;
inline constexpr uint16_t kHeaderPartial = 0x20;
// Volume-profile and TPO views: the profile holds all it was asked for (its sessions, its
// start, the current session's trades); otherwise 0x20 says that it is still filling in.
inline constexpr uint16_t kHeaderComplete = 0x10;
inline constexpr uint16_t kHeaderFilling = 0x20;
// The view's replay clock exists but is held (paused or at its end): the
// header's market time stands still, whatever `replay_speed` and the wall clock say.
inline constexpr uint16_t kHeaderClockHeld = 0x40;
inline constexpr uint16_t kHeaderChangesLost = 0x80;

// Ids of bars, footprint columns and prints: 2^40 + absolute index.
inline constexpr uint64_t kEntryIdBase = uint64_t{1} << 40;

struct SnapshotHeader {
  uint64_t view_id = 0;
  uint64_t sequence = 0;
  int64_t newest_recv_ns = 0;
  int64_t newest_exch_ns = 0;
  int64_t published_ns = 0;
  int64_t market_time_ns = 0;
  int64_t newest_change_ns = 0;
  int64_t oldest_unseen_ns = 0;
  int64_t session_first_ns = 0;
  uint32_t replay_speed = 0;  // thousandths of real time; 0 live
  uint32_t gaps = 0;
  uint16_t flags = 0;
};

// The rate (thousandths of real time) at which a reader carries a header's
// market time on from its `published_ns`: none while its replay clock is held,
// real time for a live view (`replay_speed` 0 without the held flag).
inline uint32_t header_clock_rate(const SnapshotHeader& h) {
  if (h.flags & kHeaderClockHeld) return 0;
  return h.replay_speed == 0 ? 1000 : h.replay_speed;
}

struct DomPrint {
  int64_t price = 0;
  int64_t size = 0;
  int64_t time_ns = 0;
  int32_t row = -1;  // -1 outside the ladder
  uint8_t side = 0;
};
static_assert(sizeof(DomPrint) == 32);

struct DomOrder {
  int64_t id = 0;
  int64_t price = 0;
  int64_t remaining = 0;
  uint32_t row = UINT32_MAX;  // outside the ladder
  uint8_t order_type = 0;
  uint8_t side = 0;
  uint8_t linked = 0;
};
static_assert(sizeof(DomOrder) == 32);

struct OptionalPrice {
  uint64_t present = 0;
  int64_t price = 0;
};

struct DomSnapshot {
  OptionalPrice best_bid, best_ask, last_trade;
  oms::OmsPositionSnapshot position;
  SpeedReading speed;
  std::vector<DomRow> rows;  // top row first
  std::vector<int64_t> order_sizes;
  std::vector<DomPrint> recent_trades;  // newest first
  std::vector<flow::FlowGroup> sweeps;  // the open sweep first, then newest first
  std::vector<DomOrder> orders;
  SnapshotHeader header;
  int64_t top_price = 0;
  int64_t anchor = 0;
  int64_t session_day = 0;
  uint64_t trade_rows = 0;
  uint32_t instrument_id = 0;
  uint32_t ticks_per_row = 1;
  uint8_t stale = 0;
  uint8_t book_state = 0;
  uint8_t book_kind = 0;  // 0 no book, 1 price levels, 2 order by order
};

// The ids a bar list publishes (all 0 without ids).
struct BarIds {
  uint64_t first_id = 0;          // the first bar listed
  uint64_t series_first_id = 0;   // the series' first bar
  uint64_t series_end_id = 0;     // one past the newest bar
  uint64_t last_complete_id = 0;  // series_end_id - 1 while the newest bar is open
  uint64_t changed_from_id = 0;
};
// Ids of a list from absolute bar `first` of a series whose first bar is `base`, with n bars.
inline BarIds bar_ids_of(bool ids, uint64_t first, uint64_t base, uint64_t n, bool newest_open) {
  if (!ids) return {};
  BarIds b;
  b.first_id = kEntryIdBase + first;
  b.series_first_id = kEntryIdBase + base;
  b.series_end_id = kEntryIdBase + base + n;
  b.last_complete_id = n > 0 && newest_open ? b.series_end_id - 1 : b.series_end_id;
  b.changed_from_id = b.first_id;
  return b;
}

struct ProfileRow {
  bars::FootprintCell cell;
  int64_t price = 0;  // lowest tick of the row
};
static_assert(sizeof(ProfileRow) == 56);

// The bars a visible-range column was built over, as the need named them: a reader
// scrolled on since can tell the column from one for its new range.
struct VisibleBars {
  uint64_t has_visible = 0;
  uint64_t first_id = 0, last_id = 0;
};

struct ProfileColumn {
  OptionalPrice poc;
  uint64_t has_value_area = 0;
  int64_t va_low = 0, va_high = 0;
  VisibleBars visible;           // visible-range columns only; zero otherwise
  std::vector<ProfileRow> rows;  // ascending price
  ProfileColumnRequest request;
  int64_t lowest_price = 0, highest_price = -1;  // rows' prices; 0 and -1 when empty
  // The lowest and highest row price of the whole profile, before its rows are cut to
  // the chart's price range (0 and -1 when empty).
  int64_t profile_low = 0, profile_high = -1;
  bars::FootprintCell totals;
  uint32_t ticks_per_row = 1;
  uint16_t sessions = 1;
  uint16_t session_index = 0;  // per-session columns: how many sessions back (0 the current one)
};

// Renko (5), kagi (6) and point-and-figure (7) bars carry the price span
// each completed.
inline bool bar_kind_has_extras(uint32_t kind) {
  return kind >= 5 && kind <= 7;
}

// The price span a renko, kagi or point-and-figure bar completed, by the
// bar's first word as the snapshot lists it.
struct BarExtra {
  uint64_t bar_id = 0;
  int64_t from = 0, to = 0;
};
static_assert(sizeof(BarExtra) == 24);

struct ChartSnapshot {
  OptionalPrice last_trade;
  BarIds ids;
  uint32_t series_epoch = 0;
  std::vector<bars::Bar> bars;                           // with ids the first word holds the bar's id
  std::vector<BarExtra> extras;                          // renko, kagi and pnf: the completed bars' spans
  std::vector<std::pair<int64_t, int64_t>> block_range;  // lowest low and highest high per 64 bars
  std::vector<ProfileColumn> columns;                    // one per profile column asked for
  SnapshotHeader header;
  int64_t price_low = 0, price_high = 0;
  uint64_t series_bars = 0;
  uint32_t instrument_id = 0;
};

struct BarIdEntry {
  uint64_t id = 0;
  uint64_t value = 0;  // the column's row count
};

struct FootprintSnapshot {
  BarIds ids;
  uint32_t series_epoch = 0;
  std::vector<bars::FootprintColumn> columns;  // each bar's id in its bar's first word
  std::vector<bars::FootprintRow> cells;
  std::vector<bars::StackedRun> marks;  // imbalance runs with their bar id
  // Points of control of closed bars that no later bar has traded through, by
  // price: each with its bar's id (the columns' ids, also for bars older than them).
  std::vector<bars::NakedPocView> naked_pocs;
  std::vector<BarIdEntry> bar_ids;
  SnapshotHeader header;
  uint32_t instrument_id = 0;
};

struct TapeCursor {
  int64_t session_key = INT64_MIN;  // INT64_MIN: none
  uint32_t instrument_id = 0;
  uint32_t row = 0;  // rows of that tape already in the list
};

struct TapeSnapshot {
  std::vector<TapeListRow> rows;  // newest first; marks bit 0 big, bit 1 part of a sweep
  std::vector<TapeCursor> cursors;
  SnapshotHeader header;
  SpeedReading speed;
  uint32_t row_count = 0;
  uint64_t built_at = 0;  // sequence of the publish that filled the rows
};

struct WatchlistRow {
  OptionalPrice last_trade, best_bid, best_ask, session_high, session_low;
  int64_t change = 0;
  int64_t volume = 0;
  int64_t delta = 0;
  uint32_t requested_id = 0;
  uint32_t instrument_id = 0;
  uint8_t live = 0;
};

struct WatchlistSnapshot {
  std::vector<WatchlistRow> rows;
  SnapshotHeader header;
};

struct PrintRecord {
  int64_t first_ns = 0;
  int64_t last_ns = 0;
  int64_t low = 0;
  int64_t high = 0;
  int64_t vwap_x1000 = 0;
  int64_t total = 0;
  int64_t buy = 0;
  int64_t sell = 0;
  uint32_t trades = 0;
  uint16_t prices = 0;
  uint8_t flags = 0;  // bit 1: a grouped print over 2 or more prices
};
static_assert(sizeof(PrintRecord) == 72);

struct PrintsSnapshot {
  uint64_t first_id = 0, base_id = 0, end_id = 0, last_complete_id = 0, changed_from_id = 0;
  uint32_t resets = 0;
  std::vector<PrintRecord> prints;  // oldest first
  SnapshotHeader header;
};

struct HeatSnapshot {
  int64_t columns[4] = {};
  int64_t base_width_ns = 100'000'000;
  int64_t setting = int64_t{1} << 42;
  SnapshotHeader header;
  int64_t sampler_sequence = 0;
  // The sampler's finished columns: the view reads them from this ring (see
  // heat_column_reader); null until the instrument has a sampler.
  std::shared_ptr<spsc::BroadcastRing<book::HeatRecord>> ring;
};

// Capacities reserved up front for what a view builder writes, so that a
// shard publishing a view never allocates.
inline constexpr uint64_t kReservedBars = 4'096;
inline constexpr uint64_t kReservedCells = 65'536;
inline constexpr uint64_t kReservedCellsMin = 1'024;
inline constexpr uint64_t kReservedProfileRows = 4'096;
// A tape slot's rows: its row limit (at most kTapeMaxRows) and a few more.
inline uint64_t tape_reserved_rows(const TapeNeed& need) {
  return uint64_t{std::min(need.row_limit, kTapeMaxRows)} + 16;
}

// The instruments of a view request: the list of a tape (each id once, first
// occurrence kept) or a watchlist (as given), else the request's one id.
std::vector<uint32_t> spec_instrument_ids(const PanelDataNeed& need);
// The same ids, each with its position in that list.
std::vector<std::pair<uint32_t, uint32_t>> spec_instrument_pairs(const PanelDataNeed& need);

// Bars a chart or footprint window asks for, capped at kReservedBars: the
// span of an explicit range, else the bar count.
uint64_t reserved_bars(uint8_t explicit_bars, uint32_t bar_count, int64_t first_bar, int64_t last_bar);

struct ViewSlot;
// One slot of a view's triple buffer for `need` over `instruments`
// instruments, its lists empty with their capacities reserved.
ViewSlot view_snapshot_new(const PanelDataNeed& need, size_t instruments);
// A view's triple buffer over three such slots, made by the requesting side
// for the shard's pipeline to adopt.
std::shared_ptr<spsc::TripleBuffer<ViewSlot>> view_buffer_new(const PanelDataNeed& need, size_t instruments);

}  // namespace qx::engine
