#pragma once
// The order-flow state the strategy runtime keeps per instrument for its
// scripts. The runtime hands the frame one update at a time; the frame applies
// it to its level book, rolling windows, session state, zones, bar series,
// pulled/stacked trackers and absorption detectors and answers with ordered
// events that become script handler calls.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "bars/footprint.hpp"
#include "bars/pooled.hpp"
#include "bars/series.hpp"
#include "book/level_book.hpp"
#include "book/pullstack.hpp"
#include "core/time.hpp"
#include "features/absorption.hpp"
#include "features/icebergs.hpp"
#include "features/session.hpp"
#include "features/stacked.hpp"
#include "features/window.hpp"
#include "features/zones.hpp"
#include "flow/tape.hpp"

namespace qx::features {

inline constexpr size_t kMaxFrameSeries = 64;
inline constexpr uint8_t kStageDone = 7;

// Update kinds of the update slot.
enum UpdateKind : uint8_t {
  kUpdRecordedTrade = 0,
  kUpdTrade = 1,
  kUpdTopOfBook = 2,
  kUpdLevel = 3,
  kUpdBookState = 4,
  kUpdClock = 5,
  kUpdSessionMark = 6,
  kUpdFeedStatus = 7,
  kUpdBookMarker = 8,
  kUpdValues16 = 16,
  kUpdValues17 = 17,
  kUpdEmptyTrade = 255,
};

// The engine's stream record as the frame reads it (120-byte payload).
struct StreamRecord {
  int64_t time;
  int64_t w[11];  // words 1 ..= 11 at w[0] ..= w[10]
  int32_t i1;
  int32_t i2;
  uint32_t instrument;
  uint8_t kind;
  uint8_t side;
  uint8_t flags;
  uint8_t byte1;
  uint16_t value16;
  uint8_t venue;
  uint8_t byte2;
  int32_t status;
};
static_assert(sizeof(StreamRecord) == 120);
static_assert(offsetof(StreamRecord, i1) == 96 && offsetof(StreamRecord, instrument) == 104 &&
              offsetof(StreamRecord, kind) == 108 && offsetof(StreamRecord, status) == 116);

// The update slot written by the runtime before each run.
struct FrameUpdate {
  StreamRecord rec{};
  int64_t day = 0;
  int64_t session_start = 0;
  int64_t session_end = 0;
  // Trade fields.
  int64_t t_time = 0, t_exchange_time = 0, t_receive_time = 0, t_price = 0, t_qty = 0;
  uint64_t t_id = 0;
  int64_t t_resting = INT64_MIN;
  int64_t pair_a[2] = {0, 0};
  int64_t pair_b[2] = {0, 0};
  uint32_t t_group = 0;
  uint32_t t_second = 0;
  uint8_t t_venue = 0, t_side = 2, t_counted = 0, t_side_inferred = 0, t_recorded = 0;
  uint8_t kind = 0;
  uint8_t new_bar_check = 0;
  uint8_t session_changed = 0;
  uint8_t live = 0;
};

// Output records.
enum FrameEventKind : uint16_t {
  kEvOrderClosed = 0,
  kEvBarClosed = 1,
  kEvSessionEnded = 2,
  kEvSessionStarted = 3,
  kEvTrade = 4,
  kEvLevel = 5,
  kEvTopOfBook = 6,
  kEvPassThrough = 7,
  kEvValues16 = 8,
  kEvIceberg = 9,
  kEvAbsorption = 10,
  kEvZoneEnded = 11,
  kEvValues17 = 12,
  kEvBarsUpdated = 13,
  kEvFeedStatus = 14,
  kEvBookMarker = 15,
  kEvFrameReset = 16,
};

struct EvOrderClosed {
  int64_t first_time, last_time, first_price, last_price, quantity;
  uint32_t prints, group;
  uint16_t distinct_prices;
  uint8_t venue, side;
};
struct EvBarClosed {
  uint16_t series;
  int64_t bar;
};
struct EvSessionStarted {
  int64_t day, start, end;
};
struct EvTrade {
  int64_t time, exchange_time, receive_time, price, quantity, id, order_quantity;
  int64_t resting, a1, b1, a2, b2;
  uint32_t group, second;
  uint16_t distinct_prices;
  uint8_t flags, side;
};
struct EvLevel {
  int64_t time, price, new_size, old_size, traded, net, word11, best_bid, best_ask;
  uint32_t orders;
  uint8_t flags, side;
};
struct EvTopOfBook {
  int64_t time, bid_price, bid_size, ask_price, ask_size, bid5, ask5, bid10, ask10;
  uint32_t bid_count, ask_count;
  uint8_t resyncing;
};
struct EvPassThrough {
  int64_t words[12];
  int32_t status;
  uint16_t value16;
  uint8_t kind, side, byte2;
};
struct EvIceberg {
  int64_t time, price, hidden;
  uint32_t refills;
  uint8_t side;
};

// One output record: a kind and its payload.
struct FrameEvent {
  // Left unset on purpose: the hot path writes the kind and its payload only.
  FrameEvent() {}
  uint16_t kind;
  union {
    EvOrderClosed order;
    EvBarClosed bar;
    int64_t day;  // session ended
    EvSessionStarted session;
    EvTrade trade;
    EvLevel level;
    EvTopOfBook top;
    EvPassThrough pass;
    EvIceberg iceberg;
    AbsorptionRecord absorption;
    ZoneRecord zone;
    uint64_t mask;   // bars updated
    int32_t status;  // feed status
  };
};

// Trade event flag bits.
inline constexpr uint8_t kTradeSideInferred = 1, kTradeOutside = 2, kTradeBig = 4, kTradeMultiPrice = 8,
                         kTradeRecorded = 16, kTradeAfterReset = 32;

// Per-bar statistics of a series.
struct BarStats {
  int64_t big_volume = 0;
  int64_t largest_print = 0;
  int32_t session_bar = 0;
  int32_t big_trades = 0;
  int32_t buy_sweeps = 0;
  int32_t sell_sweeps = 0;
  uint16_t same_time_bar = 0;
};

// Where a closed bar's stored sections start in `values`, and which sections they are.
struct StoredBar {
  uint32_t offset;  // 0xFFFFFFFF = nothing stored
  uint8_t mask;
};

// A footprint summary and the bar (index, trade count, volume) it was computed for.
struct FootprintSummaryCache {
  uint64_t bar = 0;
  uint32_t trades = 0;
  int64_t volume = 0;
  FootprintSummary summary{};
  uint8_t valid = 0;
  uint32_t borrows = 0;  // readers inside; only the first may read or refill it
};

// The last footprint column built for a bar, with its rows and runs, and the
// bar (index, trade count, volume, series generation) it was built for.
struct FootprintColumnCache {
  uint64_t bar = 0;
  uint32_t trades = 0;
  int64_t volume = 0;
  uint64_t generation = 0;
  uint8_t valid = 0;
  uint32_t borrows = 0;  // readers holding the column; it is rebuilt only when none is
  bars::FootprintScratch scratch;
  bars::FootprintOutput column;
};

// Kinds of series by how their bars close.
enum SeriesKind : uint32_t { kSeriesTime = 0, kSeriesSelf = 1, kSeriesRange = 2, kSeriesReversal = 3 };

// One bar series of the frame.
struct FrameSeries {
  uint32_t kind = kSeriesSelf;
  int64_t range_or_step = 0;
  int64_t reversal = 0;
  bars::BarSeries series;
  int64_t next_boundary = INT64_MAX;
  bars::PooledArray<BarStats> stats;
  bars::NakedPocList naked;
  uint64_t naked_changes = 0;
  bars::FootprintSettings footprint{};
  uint32_t ticks_per_row = 1;
  int64_t reference = 0;
  uint8_t direction = 0;  // 1 up, 255 down, 0 none
  bars::BarType type{};
  uint64_t closed_up_to = 0;
  uint8_t section_mask = 0;
  // Script-visible values of closed bars: words of the stored sections, and per
  // bar where they start. Pooled, so that bar closes on the trade path take
  // their growth from the thread's buffer pool.
  bars::PooledArray<uint64_t> values;
  bars::PooledArray<StoredBar> stored;
  // Footprint facts of the forming bar, kept per trade while valid.
  StackedTracker tracker;
  // The last footprint summary built from a column, for the bar state it was built for.
  FootprintSummaryCache summary_cache;
  // The last footprint column built, shared by summaries and sequence reads.
  FootprintColumnCache column_cache;
};

// The pending aggressor order (at most one).
struct AggressorOrder {
  int64_t first_price = 0, last_price = 0, first_time = 0, last_time = 0, quantity = 0;
  uint32_t group = 0;
  uint32_t prints = 0;
  uint16_t distinct_prices = 0;
  uint8_t venue = 0, side = 0;
  uint64_t batch = 0;
  bool pending = false;
};

// A depth level handed over by the runtime.
struct SnapshotLevel {
  int64_t price;
  int64_t size;
  uint32_t orders;
};

// The frame's own level book, built when a query or feature needs it.
struct FeatureBook {
  std::optional<book::LevelBook> book;
  bool has_pending = false;
  std::vector<SnapshotLevel> pending_bids, pending_asks;
  int64_t pending_time = 0;
  uint8_t side_ready[2] = {1, 1};
  uint8_t live = 0;
};

// Top of book as the last top-of-book update gave it.
struct TopOfBook {
  int64_t bid_price = 0, bid_size = 0, ask_price = 0, ask_size = 0;
  int64_t bid5 = 0, ask5 = 0, bid10 = 0, ask10 = 0;
  uint32_t bid_count = 0, ask_count = 0;
  uint8_t present = 0;
};

// Settings the runtime gives a frame.
struct FrameSettings {
  int64_t big_trade_size = 0;
  bars::FootprintSettings footprint{0, 300, 3, 70};
  uint32_t ticks_per_row = 1;
  uint8_t section_mask = 7;
  int64_t order_gap_ns = 0;
  int64_t pullstack_distance = 64;
  uint64_t pullstack_slots = 4096;
  int64_t ib_length_ns = 3600'000'000'000;
  uint8_t snapshots_on = 1;
  uint64_t naked_depth = 20;
  uint8_t value_area_pct = 70;
};

// Instrument constants copied at creation.
struct FrameInstrument {
  uint8_t symbol_len = 0;  // at most 31
  char symbol[31] = {};
  int64_t lot_units = 1;
  int64_t point_value = 1000000;  // millionths of money per 1.0 of price per unit of size
  uint32_t instrument_id = 0;
  core::SessionSpec session{};
  unsigned __int128 tick_units = 1;
  uint8_t asset_class = 0;  // as the instrument record gives them; kept for the runtime's readers
  uint8_t venue = 0;
  uint8_t price_exp = 0;
  uint8_t qty_exp = 0;
};

// Session days of the instrument's spec, as bar series read them.
class SpecCalendar final : public bars::SessionCalendar {
 public:
  explicit SpecCalendar(const core::SessionSpec& spec) : spec_(spec) {}
  int64_t day_index(int64_t t) const override;
  bars::SessionBounds bounds_for_day(int64_t day) const override;

 private:
  core::SessionSpec spec_;
};

// The per-instrument order-flow state.
struct FeatureFrame {
  SessionState session;
  uint64_t has_best[2] = {0, 0};
  int64_t best[2] = {0, 0};
  FeatureBook fbook;
  std::vector<book::PullStack> pullstacks;
  TopOfBook top;
  IcebergMap icebergs;
  uint8_t resyncing = 0;
  uint8_t resync_by_state = 0;
  ZoneTable zones;
  SessionSummary prev;
  NakedPocs naked;
  RollingWindows windows;
  FrameInstrument instrument;
  std::unique_ptr<SpecCalendar> calendar;
  FrameUpdate update;
  double price_scale = 1.0;
  double qty_scale = 1.0;
  std::vector<FrameSeries> series;
  std::vector<AbsorptionDetector> detectors;
  std::vector<FrameEvent> out;
  std::vector<FrameEvent> pending;
  size_t pending_read = 0;
  size_t out_read = 0;
  std::vector<AbsorptionRecord> absorption_scratch;
  std::vector<ZoneRecord> zone_scratch;        // touch pass of the current trade
  std::vector<ZoneRecord> close_zone_scratch;  // bar-close pass of one bar
  struct NewBars {
    uint16_t series;
    uint64_t first, end;
  };
  std::vector<NewBars> new_bars;
  // Buffers of the footprint column built when a closed bar's sections are computed.
  bars::FootprintScratch fp_scratch;
  bars::FootprintOutput fp_column;
  FrameSettings settings;
  AggressorOrder order;
  int64_t clock = INT64_MIN;
  uint64_t end_of_batch = 0;
  uint64_t update_counter = 0;
  uint64_t bars_updated = 0;
  int64_t start_mark = INT64_MIN;
  uint8_t was_reset = 0;
  uint8_t stage = kStageDone;
  // Earliest next time boundary of the time series, and the series closed
  // before a trade (range and reversal), so that stages skip series with
  // nothing due.
  int64_t time_boundary_min = INT64_MAX;
  uint64_t pre_close_series = 0;
};

// A frame, inside the session (day, start, end) when `in_session`, its clock and start mark at `now`.
std::unique_ptr<FeatureFrame> frame_new(const FrameInstrument& inst, const FrameSettings& settings, int64_t now,
                                        bool in_session, int64_t day, int64_t start, int64_t end);
// The series of a bar type (shared with an equal earlier request); none past 64 series or for a bad type.
std::optional<uint16_t> frame_add_series(FeatureFrame& f, const bars::BarType& type);
// Runs one stage of the step machine.
void frame_step(FeatureFrame& f);
// Runs the update in the slot to the end, appending every event to `out`.
void frame_run_update(FeatureFrame& f, std::vector<FrameEvent>& out);
// The runtime's side for one live stream record: fills the slot and runs it.
void frame_feed_record(FeatureFrame& f, const StreamRecord& r, std::vector<FrameEvent>& out);
// A book record (kinds 2 to 4; its time and flags) for a frame whose readers
// read nothing of the book: its clock, update count and batch count move as a
// full update moves them, and no event comes out. False, having done nothing, while
// the frame keeps book state of its own (its level book, pull/stack trackers,
// absorption detectors) or still holds warm-up events to hand on.
bool frame_skip_book_record(FeatureFrame& f, uint8_t kind, int64_t time, uint8_t flags);
// The runtime's side for one recorded trade during warm-up (events to the pending list):
// its times, price, size, id, group, venue, side and inferred-side bit come from its tape row.
void frame_feed_recorded_trade(FeatureFrame& f, const flow::TapeRow& row);
// Counts `n` prints more (fewer when negative, never below none) in the open bar of every
// series: a source that hands the frame trades in bulk (a chart's candle fed as a few
// trades) says how many prints they stand for. A tick bar closes on the trade that brings
// its count to its length.
void frame_count_prints(FeatureFrame& f, int64_t n);
// The session of `time`: sets session-changed and the bounds when a new session starts.
void frame_session_bounds(FeatureFrame& f, int64_t time);
// Feed status 11: everything derived from the order flow starts again.
void frame_reset(FeatureFrame& f);
// Clears side 0, 1 or 2 (both) of the frame's book.
void frame_clear_book_side(FeatureFrame& f, uint8_t side);
// Builds the frame's level book when missing.
void feature_book_ensure(FeatureBook& fb);
// Hands a depth snapshot to the frame's book (kept pending until the book exists).
void feature_book_snapshot(FeatureBook& fb, const std::vector<SnapshotLevel>& bids,
                           const std::vector<SnapshotLevel>& asks, int64_t time);
// ceil(value / step) × step, saturating; step 0 returns value.
int64_t ceil_to_multiple(int64_t value, int64_t step);
// A price in ticks as scripts see it: ticks × tick units (128-bit) / 10^price_exp.
double frame_price_value(const FeatureFrame& f, int64_t ticks);

}  // namespace qx::features
