#pragma once
// The engine-side memory of one instrument: its book, its order flow, the
// aggregates views attach to it, its clocks and session bounds, the change
// counters that tell views what moved, the fields that steer its stream
// records and the recorder bookkeeping. Owned by exactly one shard thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "bars/profile.hpp"
#include "book/book.hpp"
#include "core/instrument.hpp"
#include "core/market_event.hpp"
#include "engine/agg/series.hpp"
#include "engine/agg/speed.hpp"
#include "engine/shard/heat.hpp"
#include "engine/views/dom.hpp"
#include "flow/state.hpp"

namespace qx::engine {

inline constexpr int64_t kUnset = INT64_MIN;
// 2200-01-01T00:00:00Z: event times past it are not believed.
inline constexpr int64_t kLatestEventTime = 7'258'118'400'000'000'000;

// What moved on an instrument; views watch a mask of these.
enum class ChangeCategory : uint8_t {
  Trades = 0,
  SessionTrades = 1,
  Book = 2,
  Best = 3,
  Status = 4,
  Orders = 5,
  Reset = 6,
  Heat = 7,
};
inline constexpr int kChangeCategoryCount = 8;

// An aggregate a view attached to the instrument (bar series, volume or TPO
// profile). Core dispatch hands it every in-session trade; it is told about
// session rolls and resets and folds itself into the state digest.
class TradeAggregate {
 public:
  virtual ~TradeAggregate() = default;
  // side: 1 buyer aggressor, 2 seller aggressor.
  virtual void on_session_trade(int64_t time_ns, int64_t price, int64_t qty, uint8_t side) = 0;
  // The instrument entered the session [start_ns, end_ns) of trading day `day`.
  virtual void on_session_roll(int64_t day, int64_t start_ns, int64_t end_ns) = 0;
  // The feed asked for a fresh start: drop everything built so far.
  virtual void on_reset() = 0;
  virtual void digest(book::StateDigest& d) const = 0;
};

// Per-side trade counting at one price, for refill (iceberg) detection. Kept
// in the order flow's 56-byte side cells; a zeroed cell is a fresh one.
struct TradeCell {
  int64_t shown;       // displayed size when counting started
  int64_t traded;      // traded at the price since then
  int64_t opened_ns;   // when counting started
  int64_t hidden;      // traded beyond the displayed size, saturating
  int64_t pending_ns;  // order books: when a resting order here was fully executed
  int32_t epoch;       // the cell epoch the cell belongs to
  uint32_t refills;    // refills counted at the price
  uint8_t open;        // counting is running
  uint8_t pending;     // order books: a refill is expected
  uint8_t pad_[6];
};
static_assert(sizeof(TradeCell) == sizeof(flow::SideCell));
static_assert(offsetof(TradeCell, epoch) == 40);
static_assert(offsetof(TradeCell, refills) == 44);
static_assert(offsetof(TradeCell, open) == 48);

// The ten best levels per side that book-top stream records are computed from.
// Ask prices are stored negated so that a better price is larger on both sides.
struct BookTop {
  struct Side {
    int64_t prices[10];
    int64_t sizes[10];
    uint32_t orders[10];
    uint8_t count;
  } side[2];
  int64_t last_published[10];
  uint8_t fresh;
  uint8_t published;
};
void book_top_clear_side(BookTop& t, uint8_t side);

// Settings of one instrument, handed in by the engine builder.
struct InstrumentConfig {
  uint8_t book_mode = 0;  // book::kBookModeMbo for an order book
  uint8_t ring_index = 0;
  book::BookConfig book;
  flow::FlowConfig flow;
  int64_t trade_cell_window_ms = 1'000;  // how long a trade cell counts refills
  uint32_t speed_windows_ms[3] = {1'000, 5'000, 30'000};
  // The recordings folder the engine writes: the tapes read the rows they let go
  // back from it. None: a tape holds only its newest rows.
  std::optional<std::filesystem::path> recordings;
};

// What the shard keeps beside each bar series slot: its build from the
// tapes and its use by views.
struct SeriesUse {
  int64_t built_day = kUnset;  // the session day the build started for
  uint64_t trimmed = 0;        // bars dropped while building
  uint32_t row = 0;            // next tape row to replay
  uint32_t users = 0;          // views bound to the series
  int64_t last_used_ns = 0;    // last time a view used it; 0: never
  uint8_t tape = 0;            // 0 previous-session tape, 1 current tape
  uint8_t catch_up = 0;        // still to be built from the tapes
};

// A volume profile that starts at a time, shared by the since-a-time
// volume-profile views of one start and row size. The part before the
// instrument's tapes comes from recorded days (the loader's answer); the views
// add the tapes' trades from the start on.
struct AnchoredProfile {
  int64_t start_ns = 0;
  uint32_t ticks_per_row = 1;
  uint32_t users = 0;           // views reading it
  bars::VolumeProfile history;  // recorded trades from the start to the tapes (grows when answered)
  uint64_t generation = 0;      // raised whenever `history` is replaced
  uint8_t has_history = 0;      // the loader answered at least once
  uint8_t pending = 0;          // asked of the loader, not answered yet
  uint8_t reached = 0;          // the recorded trades reach back to the start
};

struct LastTradeKey {
  uint64_t seen = 0;
  uint64_t trade_id = 0;
  int64_t exch_ns = 0, price = 0, qty = 0;
};

struct InstrumentState {
  flow::InstrumentFlow flow;
  book::InstrumentBook book;
  core::Instrument instrument;
  int64_t last_trade_price = 0;
  uint8_t last_trade_side = 255;  // 255: no trade yet

  std::array<uint64_t, kChangeCategoryCount> change_counts{};
  std::array<std::array<int64_t, 64>, kChangeCategoryCount> change_times{};

  SpeedMeter speed;
  LastTradeKey last_trade_key;
  // Bar series views asked for (a free slot has state kSeriesSlotFree), and
  // other aggregates fed with in-session trades.
  std::vector<SeriesSlot> bar_series;
  std::vector<SeriesUse> series_use;                // beside bar_series, same index
  std::unique_ptr<bars::SessionCalendar> calendar;  // the session hours as bar series read them
  std::vector<PullStackTrack> pullstacks;           // pulled/stacked liquidity trackers views attached
  std::unique_ptr<HeatHandle> heat;                 // absent until a heat view asks for one
  std::vector<std::unique_ptr<TradeAggregate>> aggregates;
  std::vector<std::unique_ptr<AnchoredProfile>> anchored_profiles;
  uint8_t session_history_requested = 0;  // earlier sessions asked of the loader, not answered yet

  // Trade cells (in flow.side_maps, 0 bid, 1 ask).
  int64_t iceberg_window_ns = 0;
  int32_t cell_epoch = 0;
  int64_t session_delta = 0;

  // Stream fields.
  int64_t interval_ns = 0;
  uint64_t last_record_flush = UINT64_MAX;
  uint32_t last_record_index = 0;
  int64_t last_unrealised = 0;
  int64_t last_position = 0;     // position of the last position record
  uint32_t position_marker = 0;  // set by a fill; order handling clears it before a message
  std::unique_ptr<BookTop> book_top;
  std::unique_ptr<flow::TapeArchive> tape_archive;  // both tapes read their rows let go through it
  uint32_t stream_mask = 0;
  uint8_t stream_kinds = 0;  // 1 trades, 2 book top, 4 levels and book events, 8 orders and position
  uint8_t record_in_batch = 0, in_record_list = 0, book_dirty = 0, in_fill_list = 0;
  uint32_t cancel_count = 0;

  // Sweeps (closed aggressor orders over two or more prices) and iceberg marks
  // (prices whose trade cell counted refills, with each side's range).
  SweepRing sweeps;
  IcebergJournal icebergs;
  uint64_t session_rolls = 0;

  // Clocks and session bounds.
  int64_t last_exch_ns = 0;
  int64_t clock_at_update = 0;
  int64_t session_day = 0;
  int64_t session_start_ns = kUnset;
  int64_t session_end_ns = kUnset;
  int64_t last_recv_ns = 0, last_event_exch_ns = 0;
  int64_t noop_second = kUnset;
  uint64_t noop_events = 0;
  uint64_t reset_epoch = 0;
  int64_t session_first_ns = 0;
  int64_t watched_lo = 1, watched_hi = 0;

  // Recorder bookkeeping.
  int64_t recv_day = kUnset;
  uint64_t recorder_dropped = 0;
  int64_t checkpoint_requested_ns = kUnset;
  int64_t checkpoint_due_ns = kUnset;
  std::vector<std::pair<uint8_t, int64_t>> checkpoint_wait;

  uint32_t instrument_id = 0;
  int32_t gap_count = 0, prev_gap_count = 0;
  uint32_t noop_in_second = 0;

  uint8_t session_known = 0, stale = 0, book_valid = 0, last_flag_bit2 = 0, resnapshot_skip = 0;
  uint8_t touched_in_batch = 0, in_dirty_list = 0, window_centred = 0;
  uint8_t checkpoint_pending = 0, checkpoint_collect = 0, first_in_batch = 0, has_orders = 0;
  uint8_t feed_state = 0, ring_index = 0;
};

// A fresh instrument (session unknown, book not valid, no trade, counters zero).
InstrumentState instrument_state_new(const core::Instrument& instrument, const InstrumentConfig& config);

// Stamps category k: its time ring takes `last_recv_ns`, its count grows by one.
inline void stamp(InstrumentState& s, ChangeCategory k) {
  const auto i = static_cast<size_t>(k);
  s.change_times[i][s.change_counts[i] & 63] = s.last_recv_ns;
  ++s.change_counts[i];
}

// The trade cell of a side at a price; nullptr when its page does not exist.
// Inline, as every trade and level change looks one or two up.
inline TradeCell* trade_cell_find(InstrumentState& s, uint8_t side, int64_t price) {
  const flow::SideCell* c = core::paged_get(s.flow.side_maps[side], price);
  // The cell storage is plain bytes of the same size; the engine owns its meaning.
  return c ? reinterpret_cast<TradeCell*>(const_cast<flow::SideCell*>(c)) : nullptr;
}
inline TradeCell& trade_cell_get(InstrumentState& s, uint8_t side, int64_t price) {
  flow::SideCell& c = core::paged_slot_mut(s.flow.side_maps[side], price);
  return *reinterpret_cast<TradeCell*>(&c);
}
// Refills counted at a price (0 without a cell), whatever the cell's epoch.
inline uint32_t iceberg_refills_at(InstrumentState& s, uint8_t side, int64_t price) {
  const TradeCell* c = trade_cell_find(s, side, price);
  return c ? c->refills : 0;
}

// The trade cells of an instrument as the DOM ladder reads them.
class TradeCellReader final : public IcebergCells {
 public:
  explicit TradeCellReader(InstrumentState& s) : s_(&s) {}
  IcebergCell cell(uint8_t side, int64_t price) const override;

 private:
  InstrumentState* s_;
};

// Throws away everything derived from the instrument's past events, in place,
// and stamps every change category so each view rebuilds.
void instrument_reset(InstrumentState& s);

// Folds what decides the instrument's future behaviour (no wall-clock fields).
void instrument_digest(const InstrumentState& s, book::StateDigest& d);

}  // namespace qx::engine
