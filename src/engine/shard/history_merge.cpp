// History answers merged into live bar series.
#include "engine/shard/history_merge.hpp"

#include <algorithm>

#include "bars/range_profile.hpp"
#include "bars/sat.hpp"
#include "engine/shard/shard_state.hpp"
#include "engine/views/tpo.hpp"
#include "engine/views/volume.hpp"

namespace qx::engine {

bool HistoryInbox::send(HistoryResult&& r) {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  queue_.push_back(std::move(r));
  return true;
}

std::optional<HistoryResult> HistoryInbox::try_receive() {
  std::lock_guard lock(mu_);
  if (closed_ || queue_.empty()) return std::nullopt;
  HistoryResult r = std::move(queue_.front());
  queue_.pop_front();
  return r;
}

void HistoryInbox::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  queue_.clear();
}

namespace {

using bars::Bar;
using bars::BarSeries;
using bars::FootprintCell;
using bars::SparseCell;

constexpr uint8_t kFlagMergedAway = 0x10;
constexpr uint64_t kRebuildFloor = 32;
constexpr size_t kMaxArchivedSessions = 250;

bool is_time_series(const BarSeries& s) {
  return s.kind <= 2;
}

// Bar i's cells; the open bar's window is read from the series' live fields.
bars::BarCells cells_of(const BarSeries& s, uint64_t i, std::vector<SparseCell>& overflow) {
  bars::BarCells c;
  const bool open = s.bar_open && i + 1 == s.bars.size();
  const uint64_t first = open ? s.win_first : s.windows[i].first_cell;
  c.dense = s.cells.at(first);
  c.dense_count = open ? s.win_rows : s.windows[i].rows;
  c.base_price = open ? s.win_base : s.windows[i].base_price;
  overflow.clear();
  for (uint64_t k = 0; k < s.sparse.size(); ++k)
    if (s.sparse_owner[k] == i) overflow.push_back(s.sparse[k]);
  c.overflow = overflow.data();
  c.overflow_count = overflow.size();
  return c;
}

Bar merge_boundary_bar(const Bar& o, const Bar& l) {
  Bar m = l;
  m.open_time = o.open_time;
  m.end_time = l.end_time;
  m.open = o.open;
  m.close = l.close;
  m.high = std::max(o.high, l.high);
  m.low = std::min(o.low, l.low);
  m.volume = bars::sat_add(o.volume, l.volume);
  m.delta = bars::sat_add(o.delta, l.delta);
  m.trades = bars::sat_add_u32(o.trades, l.trades);
  m.delta_high = std::max(o.delta_high, bars::sat_add(o.delta, l.delta_high));
  m.delta_low = std::min(o.delta_low, bars::sat_add(o.delta, l.delta_low));
  m.cum_delta = bars::sat_add(o.cum_delta, l.delta);
  m.flags = static_cast<uint8_t>(l.flags & ~kFlagMergedAway);
  return m;
}

// Live series without bars: the older one takes its place, keeping the live
// series' calendar (the loader's may not outlive the answer).
void take_older_whole(BarSeries& live, BarSeries&& older) {
  const uint64_t events = live.events + older.events;
  const uint64_t generation = std::max(live.generation, older.generation) + 1;
  const bars::SessionCalendar* calendar = live.session;
  live = std::move(older);
  live.events = events;
  live.generation = generation;
  live.session = calendar;
}

uint64_t merge_into(BarSeries& live, BarSeries& older) {
  bars::series_close_open_bar(older);  // compacts its cells; a time bar gets its scheduled end
  const uint64_t no = older.bars.size();
  const uint64_t nl = live.bars.size();
  const bool boundary = is_time_series(live) && older.bars[no - 1].open_time == live.bars[0].open_time;
  const uint64_t kept_older = boundary ? no - 1 : no;
  const uint64_t first_live = boundary ? 1 : 0;  // first live bar copied as it is

  BarSeries out;
  const uint64_t total = kept_older + (boundary ? 1 : 0) + (nl - first_live);
  out.bars.reserve(total);
  out.windows.reserve(total);
  out.stamps.reserve(total);
  out.bricks.reserve(total);

  // Older bars except a boundary bar, with their cells.
  const uint64_t older_cells_end = boundary ? older.windows[no - 1].first_cell : older.cells.size();
  for (uint64_t i = 0; i < kept_older; ++i) {
    out.bars.push_back(older.bars[i]);
    out.windows.push_back(older.windows[i]);
    out.stamps.push_back(older.stamps[i]);
    out.bricks.push_back(older.bricks[i]);
  }
  out.cells.reserve(older_cells_end + live.cells.size());
  for (uint64_t k = 0; k < older_cells_end; ++k) out.cells.push_back(older.cells[k]);
  for (uint64_t k = 0; k < older.sparse.size(); ++k) {
    if (older.sparse_owner[k] >= kept_older) continue;
    out.sparse.push_back(older.sparse[k]);
    out.sparse_owner.push_back(older.sparse_owner[k]);
  }

  // The cumulative delta of the live bars' first session continues the older
  // bars' when the older series ends inside that same session.
  const int64_t live_day = live.stamps[0].session_day;
  const int64_t carry = older.stamps[no - 1].session_day == live_day ? older.bars[no - 1].cum_delta : 0;

  uint64_t merged_sparse = 0;
  uint64_t merged_first = 0;
  if (boundary) {
    std::vector<SparseCell> ob, lb;
    const bars::BarCells oc = cells_of(older, no - 1, ob);
    const bars::BarCells lc = cells_of(live, 0, lb);
    bars::MergedCells mc = bars::series_merge_bar_cells(oc, lc);
    Bar m = merge_boundary_bar(older.bars[no - 1], live.bars[0]);
    m.index = kept_older;
    merged_first = out.cells.size();
    out.bars.push_back(m);
    out.windows.push_back(bars::CellWindow{merged_first, mc.base_price, static_cast<uint32_t>(mc.dense.size())});
    out.stamps.push_back(live.stamps[0]);
    out.bricks.push_back(bars::BrickSpan{});
    for (const FootprintCell& c : mc.dense) out.cells.push_back(c);
    for (const SparseCell& c : mc.sparse) {
      out.sparse.push_back(c);
      out.sparse_owner.push_back(kept_older);
    }
    merged_sparse = mc.sparse.size();
  }

  // The remaining live bars, renumbered, their cells rebased.
  const uint64_t live_cells_from = first_live == 0 ? 0 : live.windows[0].first_cell + live.windows[0].rows;
  const uint64_t cell_shift = out.cells.size() - live_cells_from;  // wraps; added back modulo 2^64
  const uint64_t bar_shift = out.bars.size() - first_live;
  for (uint64_t i = first_live; i < nl; ++i) {
    Bar b = live.bars[i];
    b.index = i + bar_shift;
    if (live.stamps[i].session_day == live_day) b.cum_delta = bars::sat_add(b.cum_delta, carry);
    out.bars.push_back(b);
    bars::CellWindow w = live.windows[i];
    w.first_cell += cell_shift;
    out.windows.push_back(w);
    out.stamps.push_back(live.stamps[i]);
    out.bricks.push_back(live.bricks[i]);
  }
  for (uint64_t k = live_cells_from; k < live.cells.size(); ++k) out.cells.push_back(live.cells[k]);
  for (uint64_t k = 0; k < live.sparse.size(); ++k) {
    if (live.sparse_owner[k] < first_live) continue;
    out.sparse.push_back(live.sparse[k]);
    out.sparse_owner.push_back(live.sparse_owner[k] + bar_shift);
  }

  // The live header stays; only the storage is swapped in.
  const bool merged_is_open = boundary && nl == 1 && live.bar_open;
  live.bars = std::move(out.bars);
  live.windows = std::move(out.windows);
  live.stamps = std::move(out.stamps);
  live.cells = std::move(out.cells);
  live.sparse = std::move(out.sparse);
  live.sparse_owner = std::move(out.sparse_owner);
  live.bricks = std::move(out.bricks);
  if (live.session_day == live_day) live.cum_delta = bars::sat_add(live.cum_delta, carry);
  if (merged_is_open) {
    const bars::CellWindow& w = live.windows.back();
    live.win_first = merged_first;
    live.win_base = w.base_price;
    live.win_rows = w.rows;
    live.win_headroom = 0;
    live.win_used = 0;
    for (uint64_t k = merged_first; k < live.cells.size(); ++k) live.win_used += live.cells[k].empty() ? 0 : 1;
    live.cells.set_open_from(merged_first);
    live.cells.reserve(std::max<uint64_t>(2 * live.cells.size(), kRebuildFloor));
    live.sparse_open = merged_sparse;
    live.rebuild_at = 2 * merged_sparse < 34 ? kRebuildFloor : 2 * merged_sparse;
  } else if (live.bar_open) {
    live.win_first += cell_shift;
    live.cells.set_open_from(live.win_first - live.win_headroom);
  } else {
    live.cells.set_open_from(live.cells.size());
  }
  live.events += older.events;
  live.generation = std::max(live.generation, older.generation) + 1;
  return live.bars.size() - nl;
}

}  // namespace

uint64_t series_merge_older(SeriesSlot& slot, BarSeries&& older) {
  const uint64_t before = slot.series.bars.size();
  if (bar_spec_equal(slot.spec, older.spec) && !older.bars.empty()) {
    if (before == 0)
      take_older_whole(slot.series, std::move(older));
    else
      merge_into(slot.series, older);
  }
  const uint64_t after = slot.series.bars.size();
  if (after <= before) return 0;
  const uint64_t added = after - before;
  slot.first_bar_no = slot.first_bar_no >= added ? slot.first_bar_no - added : 0;
  // Watching views copy the whole series again.
  for (uint64_t& m : slot.change_marks) m = slot.first_bar_no;
  return added;
}

namespace {

void merge_series_bars(ShardState& s, InstrumentState& inst, HistorySeriesBars& r) {
  const auto [found, k] = series_find_by_spec(inst.bar_series, r.spec);
  if (!found) return;
  SeriesSlot& slot = inst.bar_series[k];
  if (r.older) series_merge_older(slot, std::move(*r.older));
  slot.backfill_pending = 0;
  slot.history_incomplete |= r.incomplete;
  if (slot.series.bars.empty() || !r.has_oldest) {
    slot.backfill_stopped = 1;
  } else {
    const core::SessionSpec& session = inst.instrument.session;
    const int64_t day = core::session_day_index(session, slot.series.bars[0].open_time);
    if (r.oldest_ns >= session_open_utc(session, day)) slot.backfill_stopped = 1;
  }
  stamp(inst, ChangeCategory::Reset);
  std::vector<SeriesDemand> demands;
  if (s.series_demands) demands = s.series_demands->demands(s, inst, k);
  series_request_history(slot, series_context(s, inst), demands);
}

// The stretch's trades settle its entry (asked or not); the since-a-time
// columns of the series' charts that start there are built again with them.
void merge_stretch(ShardState& s, uint32_t slot_index, HistoryStretch& r) {
  InstrumentState& inst = s.instruments[slot_index];
  const auto [found, k] = series_find_by_spec(inst.bar_series, r.spec);
  if (!found) return;
  SeriesSlot& slot = inst.bar_series[k];
  auto g = std::find_if(slot.pending_gaps.begin(), slot.pending_gaps.end(),
                        [&](const PendingGap& p) { return p.start_ns == r.start_ns; });
  if (g == slot.pending_gaps.end()) {
    slot.pending_gaps.push_back({r.start_ns, -1, {}});
    g = slot.pending_gaps.end() - 1;
  }
  std::vector<TapeVisitTrade> trades;
  trades.reserve(r.trades.size());
  for (const core::MarketEvent& e : r.trades) {
    TapeVisitTrade t;
    t.time = e.ts_exch;
    t.price = e.price;
    t.size = e.qty;
    t.side = e.side() == 1 ? 1 : 2;  // an unknown aggressor counts as a seller, as on the tape
    trades.push_back(t);
  }
  g->status = static_cast<int64_t>(trades.size());
  g->trades = std::move(trades);
  slot.history_incomplete |= r.incomplete;
  for (ViewPipeline& p : s.pipelines)
    if (p.need.kind == NeedKind::Chart && !p.slots.empty() && p.slots[0] == slot_index &&
        bar_spec_equal(p.need.chart.spec, slot.spec))
      chart_reset_since_columns(p, r.start_ns);
  stamp(inst, ChangeCategory::Reset);
}

// Earlier sessions go behind the profile's own, oldest last: an entry is kept
// only while the profile's history has room and it is older than every
// session already held (the current one included, so a session the profile is
// building is never shown twice). The answer ends the profile's loading; its
// history is done when the loader says so or when it left room unfilled.
void merge_tpo_periods(InstrumentState& inst, HistoryTpoPeriods& r) {
  const TpoNeed key{r.period_minutes, r.ticks_per_row, r.ib_periods};
  TpoAggregate* agg = nullptr;
  for (auto& a : inst.aggregates) {
    auto* t = dynamic_cast<TpoAggregate*>(a.get());
    if (t != nullptr && t->serves(key)) {
      agg = t;
      break;
    }
  }
  if (agg != nullptr) {
    std::vector<bars::TpoProfile>& list = agg->history();
    const bars::TpoProfile& current = agg->current();
    const size_t capacity = agg->history_limit();
    for (bars::TpoProfile& p : r.sessions) {
      if (list.size() >= capacity) continue;
      const bool older = list.empty() ? current.letters.empty() || p.session_day < current.session_day
                                      : p.session_day < list.back().session_day;
      if (older) list.push_back(std::move(p));
    }
    agg->set_loading(false);
    if (r.done != 0 || list.size() < capacity) agg->set_history_exhausted(true);
  }
  stamp(inst, ChangeCategory::Reset);
}

// A since-a-time profile from recorded days: what the record held is merged
// into the answer, which takes its place.
void merge_profile(InstrumentState& inst, HistoryProfile& r) {
  AnchoredProfile* rec = nullptr;
  for (auto& a : inst.anchored_profiles)
    if (a->start_ns == r.start_ns && a->ticks_per_row == std::max<uint32_t>(r.ticks_per_row, 1)) rec = a.get();
  if (rec != nullptr && r.profile) {
    bars::profile_merge(*r.profile, rec->history);
    rec->history = std::move(*r.profile);
    rec->pending = 0;
    rec->reached |= r.reached;
    rec->has_history = 1;
    ++rec->generation;
  }
  if (rec != nullptr && rec->users == 0) {
    // Its last view went while the loader worked: nobody reads it any more.
    rec->pending = 0;
    std::erase_if(inst.anchored_profiles, [rec](const auto& a) { return a.get() == rec; });
  }
  stamp(inst, ChangeCategory::Reset);
}

// Archived order-flow sessions go behind the ones held, newest first, each
// strictly older than the last one kept, up to 250; the multi-session volume
// profiles then take the older sessions they lack.
void merge_sessions(InstrumentState& inst, HistorySessions& r) {
  std::vector<flow::LevelFlow>& archive = inst.flow.archive;
  int64_t oldest = archive.empty() ? inst.session_day : static_cast<int64_t>(archive.back().session);
  bool appended = false;
  for (auto it = r.blocks.rbegin(); it != r.blocks.rend(); ++it) {
    if (archive.size() >= kMaxArchivedSessions) break;
    const auto day = static_cast<int64_t>(it->session);
    if (day >= oldest) continue;
    archive.push_back(std::move(*it));
    oldest = day;
    appended = true;
  }
  if (appended)
    inst.flow.keep = std::min<uint64_t>(std::max<uint64_t>(inst.flow.keep, archive.size()), kMaxArchivedSessions);
  inst.session_history_requested = 0;
  for (auto& a : inst.aggregates)
    if (auto* v = dynamic_cast<VolumeAggregate*>(a.get())) v->add_older(archive);
  stamp(inst, ChangeCategory::Reset);
}

}  // namespace

void shard_merge_history(ShardState& s) {
  if (!s.history_rx) return;
  while (std::optional<HistoryResult> r = s.history_rx->try_receive()) {
    const uint32_t id = r->instrument_slot;
    if (id >= s.slot_table.size() || s.slot_table[id] == 0) continue;
    InstrumentState& inst = s.instruments[s.slot_table[id] - 1];
    if (auto* bars_ = std::get_if<HistorySeriesBars>(&r->body))
      merge_series_bars(s, inst, *bars_);
    else if (auto* stretch = std::get_if<HistoryStretch>(&r->body))
      merge_stretch(s, s.slot_table[id] - 1, *stretch);
    else if (auto* tpo = std::get_if<HistoryTpoPeriods>(&r->body))
      merge_tpo_periods(inst, *tpo);
    else if (auto* profile = std::get_if<HistoryProfile>(&r->body))
      merge_profile(inst, *profile);
    else
      merge_sessions(inst, std::get<HistorySessions>(r->body));
  }
}

SeriesContext series_context(ShardState& s, InstrumentState& inst) {
  SeriesContext ctx;
  ctx.instrument = &inst.instrument;
  ctx.session_known = inst.session_known;
  ctx.session_day = inst.session_day;
  ctx.loader = s.history_tx.get();
  ctx.shard = s.shard_index;
  return ctx;
}

}  // namespace qx::engine
