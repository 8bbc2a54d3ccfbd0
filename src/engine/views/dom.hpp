#pragma once
// The DOM ladder pipeline: a fixed number of rows of a fixed number of ticks
// around an anchor, with book sizes, traded cells, icebergs, pulled and
// stacked liquidity, order queues, flags, recent trades, sweeps, the user's
// orders and the trade speed. Icebergs and pulled/stacked sizes are kept in
// per-price windows spanning three ladders and brought up to date from the
// instrument's change journals, so a publish costs what changed.
#include <array>
#include <cstdint>
#include <vector>

#include "book/mbo.hpp"
#include "book/pullstack.hpp"
#include "engine/agg/rows.hpp"
#include "engine/agg/speed.hpp"
#include "engine/views/need.hpp"
#include "engine/views/snapshot.hpp"
#include "flow/state.hpp"
#include "oms/book_view.hpp"
#include "oms/state.hpp"

namespace qx::engine {

// A journal of (side, price) changes: a ring of `size` entries and the running
// write count. A reader more than `size` entries behind rebuilds.
struct PriceJournal {
  struct Entry {
    int64_t price = 0;
    uint64_t side = 0;
  };
  std::vector<Entry> ring;
  uint64_t next = 0;
};
inline constexpr size_t kIcebergJournal = 1'024;
inline constexpr size_t kPullStackJournal = 4'096;
PriceJournal price_journal_new(size_t size);
void price_journal_note(PriceJournal& j, uint8_t side, int64_t price);

// Iceberg refills of an instrument: the journal of prices whose side cell
// changed and, per side, the price range holding refills ((1, 0) = empty).
struct IcebergJournal {
  PriceJournal journal = price_journal_new(kIcebergJournal);
  int64_t range[2][2] = {{1, 0}, {1, 0}};
};
void iceberg_note(IcebergJournal& j, uint8_t side, int64_t price);
void iceberg_journal_clear(IcebergJournal& j);

// Refill count and hidden size of a side's trade cell at a price.
struct IcebergCell {
  int64_t refills = 0;
  int64_t hidden = 0;
};
class IcebergCells {
 public:
  virtual ~IcebergCells() = default;
  virtual IcebergCell cell(uint8_t side, int64_t price) const = 0;
};

// A pulled/stacked tracker with its change journal, generation (raised
// whenever the tracker is cleared) and, per side, the prices it recorded in
// each of its last 8 periods.
struct PullStackTrack {
  book::PullStack tracker;
  PriceJournal journal = price_journal_new(kPullStackJournal);
  uint64_t generation = 0;
  PeriodRanges recent;
  uint64_t recent_generation = 0;  // the generation `recent` belongs to
};
// Records one book change in the tracker and its journal, and widens the
// side's range of the current period when the tracker took the change.
void pullstack_track_change(PullStackTrack& t, const book::LevelChange& c, bool has_best, int64_t best,
                            int64_t time_ns);
// The price range the tracker recorded on a side over the 8 periods up to the
// one holding time_ns; none when nothing was recorded there since the
// tracker's last clear.
std::optional<std::pair<int64_t, int64_t>> pullstack_recent_range(const PullStackTrack& t, uint8_t side,
                                                                  int64_t time_ns);

// Four values per price: bid and ask parts of one column pair.
using Quad = std::array<int64_t, 4>;

// A per-price window over three ladders and its per-row sums.
struct PriceWindow {
  bool valid = false;
  int64_t low = 1, high = 0;
  uint64_t keys[2] = {};  // what the window was built at (session rolls; period and generation)
  uint64_t journal_pos = 0;
  std::vector<Quad> prices;  // price low + i
  std::vector<Quad> rows;
  int64_t geo_bottom = 1, geo_top = 0;  // ladder the row sums belong to
  uint32_t geo_ticks = 0;
};

struct DomState {
  bool anchor_set = false;
  int64_t anchor = 0;
  PriceWindow icebergs;
  PriceWindow pullstack;
  std::vector<int32_t> sweep_cover;
  std::vector<PullStackRow> scratch_rows;
  std::vector<oms::OrderRow> order_rows;
  int64_t visible_low = 1, visible_high = 0;
  int32_t tracker_id = 0;
  uint64_t rebuilds = 0;  // window rebuilds, for diagnostics
};

// The closed sweeps of an instrument, newest at next - 1.
struct SweepRing {
  std::vector<flow::FlowGroup> ring = std::vector<flow::FlowGroup>(256);
  uint64_t next = 0;
  uint64_t count = 0;  // at most 256
};
void sweep_ring_push(SweepRing& r, const flow::FlowGroup& g);

// What the DOM reads of one instrument.
struct DomInputs {
  const oms::BookView* book = nullptr;
  const book::MboBook* mbo = nullptr;  // market-by-order book: order queues
  uint8_t book_valid = 0;
  uint8_t has_last_trade = 0;
  int64_t last_trade_price = 0;
  const flow::InstrumentFlow* flow = nullptr;
  const IcebergJournal* icebergs = nullptr;
  const IcebergCells* iceberg_cells = nullptr;
  uint64_t session_rolls = 0;
  // The instrument's pulled/stacked trackers, one per window in use; the
  // ladder reads the one of its own window. Without the list, `pullstack`.
  const std::vector<PullStackTrack>* pullstacks = nullptr;
  const PullStackTrack* pullstack = nullptr;
  const SweepRing* sweeps = nullptr;
  int64_t sweep_window_ns = 0;  // 0: the order flow's own sweep window
  SpeedMeter* speed = nullptr;
  const oms::OmsState* oms = nullptr;
  int64_t market_time = 0;
  int64_t session_day = 0;
  uint32_t instrument_id = 0;
  uint8_t stale = 0;
};

// The pulled/stacked window (ms) a ladder tracks: at least 8, 0 for none.
// Ladders of one window share a tracker.
uint32_t dom_pullstack_window(const DomNeed& need);
// The tracker a ladder reads: the one of its window in `in.pullstacks`
// (none when it tracks no window), else `in.pullstack`.
const PullStackTrack* dom_pullstack_of(const DomNeed& need, const DomInputs& in);

// The ladder's top row price for an anchor.
int64_t dom_top_row_price(int64_t anchor, uint32_t ticks, uint16_t rows);

// Fills a DOM snapshot (all but its header) and updates the state.
void dom_build(DomState& st, const DomNeed& need, const DomInputs& in, DomSnapshot& out);

}  // namespace qx::engine
