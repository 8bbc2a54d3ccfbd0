// Snapshot slots made before a view is subscribed, with everything the
// kind's builder fills reserved.
#include "engine/views/snapshot.hpp"

#include <algorithm>

#include "engine/cmd/view_spec.hpp"
#include "engine/views/pipeline.hpp"

namespace qx::engine {

namespace {

// Runs on records already standing in their final slot: copying a record afterwards would drop
// these capacities.
void reserve_period(bars::TpoView& v) {
  v.rows.reserve(1'024);
  v.letters.reserve(8'192);
  v.single_prints.reserve(64);
  v.va_records.reserve(64);
}

// A chart's or footprint's bar window (both name its fields alike).
template <class Window>
uint64_t window_bars(const Window& w) {
  return reserved_bars(w.explicit_bars, w.bar_count, w.first_bar, w.last_bar);
}

}  // namespace

std::vector<uint32_t> spec_instrument_ids(const PanelDataNeed& need) {
  // A watchlist keeps repeated ids, so its rows can follow the request one for one.
  if (need.kind == NeedKind::Watchlist) return need.instruments;
  if (need.kind != NeedKind::Tape) {
    // The remaining kinds show one instrument: further ids are ignored, and an empty request gives
    // an empty list.
    if (need.instruments.empty()) return {};
    return {need.instruments.front()};
  }
  std::vector<uint32_t> ids;
  ids.reserve(need.instruments.size());
  // The first occurrence decides the position, so {7, 3, 7} gives {7, 3}.
  for (uint32_t id : need.instruments)
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  return ids;
}

std::vector<std::pair<uint32_t, uint32_t>> spec_instrument_pairs(const PanelDataNeed& need) {
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  // The position is read before the pair is added, so ids {7, 3} become (7, 0) and (3, 1).
  for (uint32_t id : spec_instrument_ids(need)) pairs.emplace_back(id, static_cast<uint32_t>(pairs.size()));
  return pairs;
}

uint64_t reserved_bars(uint8_t explicit_bars, uint32_t bar_count, int64_t first_bar, int64_t last_bar) {
  if (explicit_bars == 0) return std::min<uint64_t>(bar_count, kReservedBars);
  // The difference of two 64-bit bar numbers can overflow 64 bits, so it is taken in 128.
  const __int128 span = static_cast<__int128>(last_bar) - first_bar;
  // Both ends count and a reversed range is as long as a forward one: 10 to 4 has span -6 and
  // gives 7 bars.
  const __int128 k = (span < 0 ? -span : span) + 1;
  return k > static_cast<__int128>(kReservedBars) ? kReservedBars : static_cast<uint64_t>(k);
}

ViewSlot view_snapshot_new(const PanelDataNeed& need, size_t instruments) {
  ViewSlot slot;
  switch (need.kind) {
    case NeedKind::Dom: {
      DomSnapshot& d = slot.content.emplace<DomSnapshot>();
      const uint64_t rows = need.dom.rows;
      d.rows.reserve(rows);
      d.recent_trades.reserve(need.dom.recent_trades);
      d.sweeps.reserve(33);
      d.orders.reserve(64);
      // Eight sizes are reserved per price, within fixed bounds: 40 rows of 1 tick need 320 and
      // get 1,024, while 1,000 rows of 10 ticks need 80,000 and get 65,536. Zero ticks per row
      // count as one.
      const uint64_t cells = rows * std::max<uint32_t>(need.dom.ticks_per_row, 1) * 8;
      d.order_sizes.reserve(std::clamp(cells, kReservedCellsMin, kReservedCells));
      break;
    }
    case NeedKind::Chart: {
      ChartSnapshot& c = slot.content.emplace<ChartSnapshot>();
      const uint64_t bars = window_bars(need.chart);
      c.bars.reserve(bars);
      if (bar_kind_has_extras(need.chart.spec.kind)) c.extras.reserve(bars);
      // One low and high pair covers 64 bars, rounded up: 65 bars take 2 pairs.
      c.block_range.reserve((bars + 63) / 64);
      // One column record per column the builder makes (a per-session scope
      // makes one per session), each with its rows reserved.
      c.columns.resize(std::min<uint64_t>(profile_column_count(need.chart.columns), kMaxProfileColumns));
      for (ProfileColumn& col : c.columns) col.rows.reserve(kReservedProfileRows);
      break;
    }
    case NeedKind::Tape: {
      TapeSnapshot& t = slot.content.emplace<TapeSnapshot>();
      t.rows.reserve(tape_reserved_rows(need.tape));
      t.cursors.reserve(instruments);
      break;
    }
    case NeedKind::Watchlist:
      slot.content.emplace<WatchlistSnapshot>().rows.reserve(instruments);
      break;
    case NeedKind::Footprint: {
      FootprintSnapshot& f = slot.content.emplace<FootprintSnapshot>();
      const uint64_t bars = window_bars(need.footprint);
      f.columns.reserve(bars);
      // Allows 64 price rows a bar; from 1,024 bars on the cap of 65,536 applies.
      f.cells.reserve(std::min(bars * 64, kReservedCells));
      // A window of no bars leaves these lists without capacity.
      if (bars > 0) {
        f.marks.reserve(256);
        f.naked_pocs.reserve(256);
        f.bar_ids.reserve(1'024);
      }
      break;
    }
    case NeedKind::VolumeProfile: {
      VolumeProfileSnapshot& v = slot.content.emplace<VolumeProfileSnapshot>();
      v.column.rows.reserve(kReservedProfileRows);
      v.developing_poc.reserve(kReservedProfileRows);
      v.developing_va.reserve(kReservedProfileRows);
      break;
    }
    case NeedKind::Tpo: {
      TpoSnapshot& t = slot.content.emplace<TpoSnapshot>();
      // Merged sessions share one record. Otherwise there is one per session, and a request for 0
      // sessions still gets one.
      const uint64_t periods =
          need.tpo.merge != 0 ? 1 : std::clamp<uint64_t>(need.tpo.sessions, 1, kMaxProfileSessions);
      // The period records are there with their lists empty, for the builder to refill in place.
      t.sessions.resize(periods);
      for (bars::TpoView& v : t.sessions) reserve_period(v);
      break;
    }
    // Prints and heat slots only select their record type here; nothing is reserved for them.
    case NeedKind::Prints:
      slot.content.emplace<PrintsSnapshot>();
      break;
    case NeedKind::Heat:
      slot.content.emplace<HeatSnapshot>();
      break;
  }
  return slot;
}

std::shared_ptr<spsc::TripleBuffer<ViewSlot>> view_buffer_new(const PanelDataNeed& need, size_t instruments) {
  // The buffer starts with empty slots, and each slot then gets a snapshot of its own, so that no
  // two share list storage.
  auto buffer = std::make_shared<spsc::TripleBuffer<ViewSlot>>(ViewSlot{});
  // Moved in: a copied list would keep none of its reserved capacity.
  for (auto& s : buffer->slots) s.value = view_snapshot_new(need, instruments);
  return buffer;
}

}  // namespace qx::engine
