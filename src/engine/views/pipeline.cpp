// View pipelines: common publish steps and the dispatch to the kind builders.
#include "engine/views/pipeline.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "bars/sat.hpp"
#include "engine/cmd/view_spec.hpp"

namespace qx::engine {

namespace {

// Reports a pipeline whose state does not match its kind and ends the process. As it does not
// return, callers may use the state pointer right after their null check.
[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "internal error: entered unreachable code: %s\n", what);
  std::abort();
}

template <class T>
T& slot_as(ViewSlot& s) {
  // Content of the right kind is handed back as it stands, with its rows, cursors and list
  // capacity. The incremental builders depend on that: a tape slot, for one, is continued from its
  // own cursors.
  if (T* v = std::get_if<T>(&s.content)) return *v;
  return s.content.emplace<T>();  // another kind's lists are released first
}

}  // namespace

// Estimates the exchange time at `now` by carrying the last event's time forward at the replay
// speed, in thousandths. A last event at 10 s, updated 2 s ago at a rate of 1,500, gives 13 s. A
// held clock uses the time and speed of the hold, so the result stands still until the hold ends.
// With no known session or a rate of 0 the last event's time is returned as it is.
int64_t instrument_market_time(const InstrumentClock& c, int64_t now) {
  const int64_t until = c.clock_held ? c.held_at_ns : now;
  const uint32_t rate = c.clock_held ? c.held_speed : c.replay_speed;
  if (!c.session_known || rate == 0) return c.last_exch_ns;
  // A clock reading from before the update counts as no time passed, so the market time does not
  // fall behind the last event.
  const int64_t elapsed = std::max<int64_t>(0, bars::sat_sub(until, c.clock_at_update));
  // Multiplied in 128 bits, since nanoseconds times the rate can exceed 64, then capped before it
  // is narrowed.
  __int128 carried = static_cast<__int128>(elapsed) * rate / 1'000;
  if (carried > INT64_MAX) carried = INT64_MAX;
  return bars::sat_add(c.last_exch_ns, static_cast<int64_t>(carried));
}

PipelineMade view_pipeline_new(const PanelDataNeed& need, uint64_t view_id, std::vector<uint32_t> slots,
                               std::shared_ptr<spsc::WakeSignal> wake, int64_t market_refresh_setting_ns,
                               std::shared_ptr<spsc::TripleBuffer<ViewSlot>> buffer) {
  // The requester's slots (their lists reserved) when it made them.
  auto ch =
      buffer ? spsc::TripleChannel<ViewSlot>{spsc::TripleWriter<ViewSlot>(buffer), spsc::TripleReader<ViewSlot>(buffer)}
             : spsc::triple_buffer(ViewSlot{});
  // The two ends of the buffer part here: the reader goes to the requester, the writer stays with
  // the pipeline.
  PipelineMade m{ViewPipeline{}, std::move(ch.reader)};
  ViewPipeline& p = m.pipeline;
  p.need = need;
  p.slots = std::move(slots);
  p.instrument_ids = need.instruments;
  p.part = std::move(ch.writer);
  p.wake = std::move(wake);
  p.view_id = view_id;
  p.watch_mask = need_watch_mask(need.kind);
  switch (need.kind) {
    case NeedKind::Dom: {
      // Widened before adding one, so the largest row count cannot wrap.
      p.state.emplace<DomState>().sweep_cover.reserve(uint64_t{need.dom.rows} + 1);
      // A window of up to 30 s adds nothing to the 30 s floor. One of 45,000 ms becomes 45 s, and
      // the refresh is then the largest of the floor, the window and the setting.
      const int64_t window = need.dom.refresh_window_ms > 30'000 ? int64_t{need.dom.refresh_window_ms} * 1'000'000 : 0;
      p.market_refresh_ns = std::max({int64_t{30'000'000'000}, window, market_refresh_setting_ns});
      break;
    }
    case NeedKind::Tape:
      tape_state_reserve(p.state.emplace<TapeState>(), need.tape, p.slots.size());
      p.market_refresh_ns = 30'000'000'000;
      break;
    case NeedKind::Prints:
      p.state.emplace<PrintsState>();
      break;
    case NeedKind::Chart: {
      ChartAttachment& a = p.state.emplace<ChartState>().attachment;
      // Reserved now, although the series is attached at the first build; build() swaps this list
      // into the real attachment.
      a.records.reserve(a.record_capacity);
      break;
    }
    case NeedKind::Footprint:
      footprint_state_init(p.state.emplace<FootprintState>(), need.footprint);
      break;
    case NeedKind::VolumeProfile:
      p.state.emplace<VolumeState>();
      break;
    default:
      break;
  }
  p.trade_scratch.reserve(p.slots.size());
  p.watch_scratch.reserve(p.slots.size());
  return m;
}

// Sums the change counters the view watches over all its instruments. Mask 0x51, a tape's, adds
// categories 0, 4 and 6. As long as the counters only grow, a different sum means new input, but
// it does not tell which instrument or category moved.
uint64_t view_input_version(const ViewPipeline& p, ViewSources& src) {
  uint64_t v = 0;
  for (uint32_t slot : p.slots) {
    const InstrumentClock c = src.clock(slot);
    for (size_t k = 0; k < kChangeCategories; ++k)
      if ((p.watch_mask >> k) & 1) v += c.change_counts[k];
  }
  return v;
}

namespace {

void bars_column(ViewPipeline& p, const bars::BarCells& cells, const ProfileColumnRequest& r, ProfileColumn& c) {
  bar_column_build(p.column_state, cells, r, p.need.chart.ticks_per_row, p.need.chart.value_area, c);
}

// The chart's profile columns, in the order of their scopes (a per-session
// scope of n makes n columns, the current session first): the newest bar's
// cells, the bars of a visible range or since a time, or the instrument's
// session profiles; rolling columns stay empty. The price range then covers
// the columns too.
void chart_columns(ViewPipeline& p, const SeriesSlot& series, const flow::InstrumentFlow* flow, uint64_t resets,
                   ChartSnapshot& out) {
  const ChartNeed& need = p.need.chart;
  // Columns past the cap are dropped from the end, which can cut a per-session scope short.
  const size_t count = std::min<uint64_t>(profile_column_count(need.columns), kMaxProfileColumns);
  out.columns.resize(count);
  // The caches are matched to columns by index, so both lists must have the same length and
  // numbering.
  if (p.column_state.range_caches.size() != count) p.column_state.range_caches.resize(count);
  bool have_range = !out.bars.empty();
  // The prices whose rows the columns publish: the range asked for, else the
  // zoomed range widened by its height either way, else the bars' own.
  std::optional<std::pair<int64_t, int64_t>> rows_range = need.price_range;
  if (!rows_range && need.zoom_range) {
    const auto [a, b] = *need.zoom_range;
    // A zoom of 100 to 109 is 10 prices high and is widened to 90 to 119. The ends may come in
    // either order, and the saturating sums keep extreme prices from wrapping.
    const int64_t lo = std::min(a, b), hi = std::max(a, b), h = bars::sat_add(bars::sat_add(hi, -lo), 1);
    rows_range = std::make_pair(bars::sat_add(lo, -h), bars::sat_add(hi, h));
  }
  if (!rows_range && have_range) rows_range = std::make_pair(out.price_low, out.price_high);
  const uint32_t tpr = need.ticks_per_row == 0 ? 1 : need.ticks_per_row;
  size_t i = 0;
  for (const ProfileColumnRequest& r : need.columns) {
    // One request may fill several columns, so `i` runs on over all requests while `j` counts the
    // sessions within one.
    const size_t n = r.scope == ProfileScope::PerSession ? scope_sessions(r) : 1;
    for (size_t j = 0; j < n && i < count; ++j, ++i) {
      ProfileColumn& c = out.columns[i];
      c.visible = r.scope == ProfileScope::VisibleRange
                      ? VisibleBars{need.has_visible, need.visible_first, need.visible_last}
                      : VisibleBars{};
      if (r.scope == ProfileScope::CurrentBar) {
        const uint64_t bars_held = series.series.bars.size();
        bars_column(p, bars_held > 0 ? bars::footprint_bar_cells(series.series, bars_held - 1) : bars::BarCells{}, r,
                    c);
      } else if (r.scope == ProfileScope::VisibleRange || r.scope == ProfileScope::SinceTime) {
        out.header.flags |=
            range_column_build(p.column_state, series, flow, need, r, c, &p.column_state.range_caches[i], resets);
      } else {
        out.header.flags |= volume_column_build(p.column_state, p.volume, r, need.ticks_per_row, need.value_area, c, j);
      }
      if (rows_range) {
        // The bounds are turned into row prices before the comparison, because rows are listed by
        // their row price. A bound in the middle of a row therefore keeps that row.
        const int64_t lo = bars::row_price(bars::row_of(std::min(rows_range->first, rows_range->second), tpr), tpr);
        const int64_t hi = bars::row_price(bars::row_of(std::max(rows_range->first, rows_range->second), tpr), tpr);
        std::erase_if(c.rows, [&](const ProfileRow& row) { return row.price < lo || row.price > hi; });
        // The first and last rows stand for the lowest and highest price, which relies on rows in
        // ascending order; erasing keeps that order. No rows gives 0 and -1, an empty range.
        c.lowest_price = c.rows.empty() ? 0 : c.rows.front().price;
        c.highest_price = c.rows.empty() ? -1 : c.rows.back().price;
      }
      if (c.rows.empty()) continue;
      // The chart's range covers the rows a column lists (its highest row to the
      // row's top tick), not the part of the profile that was cut away: a day's
      // profile beside a few bars would otherwise stretch the chart's scale.
      const int64_t hi = bars::sat_add(c.highest_price, int64_t{tpr} - 1);
      // Without bars there is no range to extend, so the first column that has rows sets it and
      // later ones widen it.
      out.price_low = have_range ? std::min(out.price_low, c.lowest_price) : c.lowest_price;
      out.price_high = have_range ? std::max(out.price_high, hi) : hi;
      have_range = true;
    }
  }
}

}  // namespace

// Drops the cached profile of every since-time column that starts at `start_ns`, so that the next
// build cannot go on from it. Other views are left alone.
void chart_reset_since_columns(ViewPipeline& p, int64_t start_ns) {
  if (p.need.kind != NeedKind::Chart) return;
  std::vector<RangeCache>& caches = p.column_state.range_caches;
  size_t i = 0;  // the column index, as chart_columns numbers them
  for (const ProfileColumnRequest& r : p.need.chart.columns) {
    const size_t n = r.scope == ProfileScope::PerSession ? scope_sessions(r) : 1;
    // After a per-session request of 3, a since-time request has index 3. The size check covers
    // columns beyond the cap and a view not built yet, neither of which has a cache.
    if (r.scope == ProfileScope::SinceTime && r.start_ns == start_ns && i < caches.size()) {
      RangeCache& c = caches[i];
      bars::profile_clear(c.stable);
      c.valid = false;
    }
    i += n;
  }
}

namespace {

uint64_t resets_of(const InstrumentClock& c) {
  return c.change_counts != nullptr ? c.change_counts[static_cast<size_t>(ChangeCategory::Reset)] : 0;
}

void build(ViewPipeline& p, ViewSources& src, ViewSlot& slot, int64_t market_time, uint64_t seq) {
  // Slot 0 stands in when the view has no slots; the branches that use `at(0)` throw in that case.
  const uint32_t first = p.slots.empty() ? 0 : p.slots[0];
  switch (p.need.kind) {
    case NeedKind::Dom: {
      DomState* st = std::get_if<DomState>(&p.state);
      if (st == nullptr) broken("dom slot");
      DomInputs in = src.dom(p.slots.at(0));
      in.market_time = market_time;
      dom_build(*st, p.need.dom, in, slot_as<DomSnapshot>(slot));
      break;
    }
    case NeedKind::Tape: {
      TapeState* st = std::get_if<TapeState>(&p.state);
      if (st == nullptr) broken("tape slot");
      // The scratch list is cleared and refilled on every publish. It was reserved for all slots,
      // so refilling it does not allocate.
      p.trade_scratch.clear();
      for (uint32_t s : p.slots) p.trade_scratch.push_back(src.trades(s));
      tape_build(*st, p.need.tape, p.trade_scratch, market_time, seq, slot_as<TapeSnapshot>(slot));
      break;
    }
    case NeedKind::Prints: {
      PrintsState* st = std::get_if<PrintsState>(&p.state);
      if (st == nullptr) broken("prints slot");
      prints_build(*st, p.need.prints, src.trades(p.slots.at(0)), slot_as<PrintsSnapshot>(slot));
      break;
    }
    case NeedKind::Watchlist: {
      p.watch_scratch.clear();
      // Slots and ids are paired by index, and the shorter list sets how many rows there are.
      const size_t n = std::min(p.slots.size(), p.instrument_ids.size());
      for (size_t i = 0; i < n; ++i) p.watch_scratch.push_back(src.watch(p.slots[i], p.instrument_ids[i]));
      watchlist_build(p.watch_scratch, slot_as<WatchlistSnapshot>(slot));
      break;
    }
    case NeedKind::Heat:
      heat_build(src.heat(p.slots.at(0)), p.heat_ring, slot_as<HeatSnapshot>(slot));
      break;
    case NeedKind::Chart: {
      ChartState* st = std::get_if<ChartState>(&p.state);
      ChartSnapshot& out = slot_as<ChartSnapshot>(slot);
      SeriesSlot* series = src.series(first, p.need.chart.spec);
      if (st == nullptr || series == nullptr) break;  // no series: the content stays, the header is new
      // Attaching waits for the first build that finds a series.
      if (!st->attached) {
        ChartAttachment a = chart_attach(*series, 0);
        // The swap has to come before the move: the move replaces the old attachment and would
        // take its reserved list with it.
        a.records.swap(st->attachment.records);  // the list reserved when the view was made
        st->attachment = std::move(a);
        st->attached = true;
      }
      chart_build(st->attachment, *series, p.need.chart, src.chart(first), seq, out);
      // Runs after chart_build because it reads the bars and price range in `out` and then widens
      // that range.
      chart_columns(p, *series, src.trades(first).flow, resets_of(src.clock(first)), out);
      break;
    }
    case NeedKind::Footprint: {
      FootprintState* st = std::get_if<FootprintState>(&p.state);
      FootprintSnapshot& out = slot_as<FootprintSnapshot>(slot);
      const SeriesSlot* series = src.series(first, p.need.footprint.spec);
      if (st == nullptr || series == nullptr) break;
      footprint_build(*st, *series, p.need.footprint, src.chart(first).instrument_id, out);
      break;
    }
    case NeedKind::Tpo:
      // The pipeline's own profile takes precedence; the sources are asked when it has none.
      tpo_build(p.tpo != nullptr ? p.tpo : src.tpo(first, p.need.tpo), p.need.tpo, src.chart(first).instrument_id,
                slot_as<TpoSnapshot>(slot));
      break;
    case NeedKind::VolumeProfile: {
      VolumeState* st = std::get_if<VolumeState>(&p.state);
      if (st == nullptr) break;
      const InstrumentClock clock = src.clock(first);
      // The session spec is passed on when the session is known and a volume profile exists, and
      // is null otherwise.
      const VolumeInputs in{src.chart(first).instrument_id,
                            clock.last_exch_ns,
                            src.trades(first).flow,
                            clock.session_known && p.volume != nullptr ? &p.volume->spec() : nullptr,
                            p.anchored,
                            resets_of(clock)};
      volume_profile_build(*st, p.volume, p.need.profile, in, slot_as<VolumeProfileSnapshot>(slot));
      break;
    }
    default:
      break;
  }
}

}  // namespace

bool view_pipeline_publish(ViewPipeline& p, ViewSources& src, uint64_t input_version, bool forced,
                           uint64_t feeds_version, int64_t (*engine_clock)()) {
  // 1. Bar views wait while their series is rebuilt or back-filled.
  if ((p.need.kind == NeedKind::Chart || p.need.kind == NeedKind::Footprint) && !p.slots.empty()) {
    const BarSpec& spec = p.need.kind == NeedKind::Chart ? p.need.chart.spec : p.need.footprint.spec;
    const SeriesSlot* s = src.series(p.slots[0], spec);
    // Nothing is published while the series is busy, so the reader keeps the last complete
    // snapshot. `pending` records that a publish is still owed and is cleared by the next one that
    // goes through.
    if (s != nullptr && s->state != kSeriesSlotFree && s->busy) {
      p.pending = 1;
      return false;
    }
  }
  // Read once, so that the market times of all instruments refer to the same moment and can be
  // compared.
  const int64_t now = engine_clock();

  // 4. Statistics over the view's instruments.
  SnapshotHeader h;
  uint16_t flags = 0;
  bool outside = false;
  bool first_instrument = true;
  uint32_t gaps = 0;
  int64_t session_first = 0;
  for (uint32_t slot : p.slots) {
    const InstrumentClock c = src.clock(slot);
    const int64_t mt = instrument_market_time(c, now);
    // Speed and hold come from one instrument so that a reader reads them together.
    if (first_instrument) h.replay_speed = c.replay_speed;
    if (first_instrument && c.clock_held) flags |= kHeaderClockHeld;
    // The first instrument sets the time outright, so the header's default value does not take
    // part in the maximum.
    h.market_time_ns = first_instrument ? mt : std::max(h.market_time_ns, mt);
    h.newest_recv_ns = std::max(h.newest_recv_ns, c.last_recv_ns);
    h.newest_exch_ns = std::max(h.newest_exch_ns, c.last_event_exch_ns);
    for (size_t k = 0; k < kChangeCategories; ++k) {
      if (!((p.watch_mask >> k) & 1) || c.change_counts[k] == 0) continue;
      // Entry n of the ring sits at n modulo its length, so the latest change is at count - 1. A
      // count of 0 is skipped above, as the subtraction would wrap.
      const int64_t t = c.change_times[k][(c.change_counts[k] - 1) % kChangeRing];
      h.newest_change_ns = std::max(h.newest_change_ns, t < 1 ? 0 : t);
    }
    if (c.stale) flags |= kHeaderStale;
    if (c.gap_count != 0) flags |= kHeaderGaps;
    if (c.last_flag_bit2) flags |= kHeaderEventBit2;
    // The session's end is already outside and its start still inside. One instrument outside its
    // session is enough to flag the view.
    if (c.session_known && (mt >= c.session_end_ns || mt < c.session_start_ns)) outside = true;
    gaps = bars::sat_add_u32(gaps, c.gap_count);
    // The earliest session start, or 0 as soon as one instrument has none: 500, 0 and 300 give
    // 500, then 0, and stay at 0.
    session_first = first_instrument                                  ? c.session_first_ns
                    : (session_first == 0 || c.session_first_ns == 0) ? 0
                                                                      : std::min(session_first, c.session_first_ns);
    first_instrument = false;
  }

  // 5. The oldest change the reader has not taken (single-instrument views).
  if (p.slots.size() == 1) {
    const InstrumentClock c = src.clock(p.slots[0]);
    // The counts of the last publish become seen when the reader has taken it. Until then the old
    // ones stand, so a change first sent in a skipped snapshot still counts as unseen. This must
    // run before `pending_counts` is overwritten below.
    if (p.part.reader_took_last()) std::copy(p.pending_counts, p.pending_counts + kChangeCategories, p.seen_counts);
    int64_t oldest = 0;
    bool have = false, lost = false;
    for (size_t k = 0; k < kChangeCategories; ++k) {
      if (!((p.watch_mask >> k) & 1) || p.seen_counts[k] >= c.change_counts[k]) continue;
      const uint64_t cur = c.change_counts[k];
      const bool fell_out = p.seen_counts[k] + kChangeRing < cur;
      // The first unseen change sits at the seen count. If the ring has wrapped past it, the
      // oldest entry left is used. With a ring of 8, a seen count of 2 and 12 changes, entry 2 is
      // overwritten and slot 12 % 8 = 4 holds change 4, the oldest of 4 to 11.
      const int64_t t = c.change_times[k][(fell_out ? cur : p.seen_counts[k]) % kChangeRing];
      if (!have || t < oldest) {
        oldest = t;
        lost = fell_out;
        have = true;
      }
    }
    h.oldest_unseen_ns = oldest;
    if (lost) flags |= kHeaderChangesLost;
    std::copy(c.change_counts, c.change_counts + kChangeCategories, p.pending_counts);
  }
  if (outside) flags |= kHeaderOutsideSession;

  // 7. Build into the back slot.
  const uint64_t seq = p.part.publish_counter();
  // The back slot still holds an earlier snapshot, which the builders extend or replace. The
  // reader does not see it until publish() below.
  ViewSlot& slot = p.part.back_mut();
  build(p, src, slot, h.market_time_ns, seq);

  // 8. Header.
  const int64_t now2 = engine_clock();
  if (SnapshotHeader* out = const_cast<SnapshotHeader*>(slot_header(slot))) {
    // Loading and partial are set by the builders and known to them alone, so they are saved
    // before the header is replaced as a whole.
    const uint16_t builder_flags = out->flags & (kHeaderLoading | kHeaderPartial);
    h.view_id = p.view_id;
    h.sequence = seq;
    h.published_ns = now2;
    h.session_first_ns = session_first;
    h.gaps = gaps;
    h.flags = flags | builder_flags;
    *out = h;
  }

  // 9 to 11. Publish and wake the reader.
  p.part.publish();
  // Notified after publishing, so that a woken reader finds the new snapshot.
  if (p.wake) p.wake->notify();

  // 12. Latency of live views.
  if (h.newest_recv_ns != 0 && input_version != p.last_input_version && seq != 1 && p.live_latency &&
      p.min_period_ns == 0) {
    // Time from the newest receipt to the publish, at least 0. Repeats without new input, the
    // first publish and views with a minimum period are left out, since their age would include
    // time that was not spent on processing.
    const uint64_t v = static_cast<uint64_t>(std::max<int64_t>(0, bars::sat_sub(now2, h.newest_recv_ns)));
    if (CostHistogram* w = src.latency_window()) cost_record(*w, v);
    if (CostHistogram* a = src.latency_all()) cost_record(*a, v);
  }

  // 13. Bookkeeping.
  p.publishes += 1;
  p.last_input_version = input_version;
  p.last_feeds_version = feeds_version;
  p.pending = 0;
  p.last_publish_ns = now2;
  p.last_outside_session = outside ? 1 : 0;
  p.last_clock_held = (h.flags & kHeaderClockHeld) ? 1 : 0;
  // Other publishes leave this time as it was, so it tells how far the market had come at the last
  // forced one.
  if (forced) p.last_market_time = h.market_time_ns;
  return true;
}

}  // namespace qx::engine
