// Volume-profile aggregate and view.
#include "engine/views/volume.hpp"

#include <algorithm>
#include <bit>
#include <tuple>

#include "bars/range_profile.hpp"
#include "core/time.hpp"
#include "engine/agg/profile_upkeep.hpp"
#include "engine/agg/tape_rows.hpp"
#include "engine/views/chart.hpp"

namespace qx::engine {

VolumeAggregate::VolumeAggregate(const core::SessionSpec& session) : spec_(session) {}

void VolumeAggregate::keep(uint16_t n) {
  keep_ = std::max<size_t>(keep_, std::clamp<uint16_t>(n, 1, kMaxProfileSessions));
}

void VolumeAggregate::set_sessions(size_t n) {
  keep_ = std::clamp<size_t>(n, 1, kMaxProfileSessions);
  if (sessions_.size() <= keep_) return;
  sessions_.resize(keep_);
  days_.resize(keep_);
  // What went must be asked for again when a view wants it back.
  if (loaded_from_day_ != INT64_MAX) loaded_from_day_ = std::max(loaded_from_day_, days_.back());
}

void VolumeAggregate::enter_day(int64_t day) {
  if (!sessions_.empty() && day == day_) return;
  if (!sessions_.empty() && sessions_.front().totals.empty() && days_.front() == core::session_day_index(spec_, 0)) {
    // The session a feed status computes before any exchange time is known (the
    // 1970 one) saw no trade and is no session of the market: the new day takes it.
    days_.front() = day;
  } else if (sessions_.size() >= keep_) {
    bars::VolumeProfile oldest = std::move(sessions_.back());
    sessions_.pop_back();
    days_.pop_back();
    bars::profile_clear(oldest);
    sessions_.insert(sessions_.begin(), std::move(oldest));
    days_.insert(days_.begin(), day);
  } else {
    sessions_.insert(sessions_.begin(), bars::VolumeProfile{});  // grows with the prices it meets
    days_.insert(days_.begin(), day);
  }
  day_ = day;
}

void VolumeAggregate::on_session_trade(int64_t time_ns, int64_t price, int64_t qty, uint8_t side) {
  // Sessions are found from the trades' own times too, as the TPO profiles do.
  if (sessions_.empty() || time_ns >= session_end_) {
    const int64_t t = std::clamp<int64_t>(time_ns, -(int64_t{1} << 62), int64_t{1} << 62);
    const int64_t day = core::session_day_index(spec_, t);
    enter_day(day);
    session_end_ = core::session_bounds_for_day(spec_, day).end;
  }
  bars::profile_add_trade(sessions_.front(), price, qty, side, time_ns);
}

void VolumeAggregate::on_session_roll(int64_t day, int64_t, int64_t end_ns) {
  // The new session is the current one from its start, not from its first
  // trade: until that comes the session column is empty, and the N-session
  // columns drop their oldest session. Nothing held yet: the first trade (or
  // the current session's order flow) starts the list.
  if (sessions_.empty()) return;
  enter_day(day);
  session_end_ = end_ns;
}

void VolumeAggregate::on_reset() {
  sessions_.clear();
  days_.clear();
  day_ = session_end_ = INT64_MIN;
  // Earlier sessions are asked for again from scratch.
  loaded_from_day_ = INT64_MAX;
  loading_ = 0;
  complete_ = 0;
}

size_t VolumeAggregate::add_older(const std::vector<flow::LevelFlow>& archive) {
  // The loader walks back as far as the store goes: nothing older can come.
  loading_ = 0;
  complete_ = 1;
  return take_older(archive);
}

void VolumeAggregate::fill(const flow::InstrumentFlow& f) {
  if (sessions_.empty() && f.level.trades > 0) {
    sessions_.emplace_back();
    profile_from_level_flow(sessions_.back(), f.level);
    day_ = static_cast<int64_t>(f.level.session);
    days_.push_back(day_);
    session_end_ = core::session_bounds_for_day(spec_, day_).end;
  }
  take_older(f.archive);
}

size_t VolumeAggregate::take_older(const std::vector<flow::LevelFlow>& archive) {
  size_t added = 0;
  for (const flow::LevelFlow& block : archive) {
    if (sessions_.size() >= keep_) break;
    const auto day = static_cast<int64_t>(block.session);
    if (!days_.empty() && day >= days_.back()) continue;  // held already, or newer than what is held
    sessions_.emplace_back();
    profile_from_level_flow(sessions_.back(), block);
    days_.push_back(day);
    ++added;
  }
  return added;
}

void profile_from_level_flow(bars::VolumeProfile& p, const flow::LevelFlow& block) {
  bars::profile_clear(p);
  // Level cells and price cells share one layout (checked where declared).
  bars::profile_add_paged_range(p, block.cells, block.cells.lo, block.cells.hi);
  // The held sessions' totals are read directly (the 1970 session test, the digest).
  bars::profile_recompute_summary(p);
}

void VolumeAggregate::digest(book::StateDigest& d) const {
  d.lane(sessions_.size());
  for (const bars::VolumeProfile& p : sessions_) {
    d.lane(static_cast<uint64_t>(p.totals.buy_volume));
    d.lane(static_cast<uint64_t>(p.totals.sell_volume));
  }
}

namespace {

// Rows of ticks_per_row prices from a profile's window and overflow, ascending.
void column_rows(const bars::VolumeProfile& p, uint32_t t, std::vector<ProfileRow>& rows) {
  rows.clear();
  auto add = [&](int64_t price, const bars::FootprintCell& c) {
    if (c.empty()) return;
    const int64_t row_price = bars::row_price(bars::row_of(price, t), t);
    if (rows.empty() || rows.back().price < row_price) {
      rows.push_back({bars::cell_start_row(c), row_price});
    } else {
      // Overflow prices may fall before the last window row: find the row.
      auto it = std::lower_bound(rows.begin(), rows.end(), row_price,
                                 [](const ProfileRow& r, int64_t x) { return r.price < x; });
      if (it != rows.end() && it->price == row_price)
        bars::cell_merge(it->cell, c);
      else
        rows.insert(it, {bars::cell_start_row(c), row_price});
    }
  };
  size_t o = 0;
  auto flush_overflow_below = [&](int64_t key) {
    for (; o < p.overflow.size() && p.overflow[o].price < key; ++o) add(p.overflow[o].price, p.overflow[o].cell);
  };
  if (p.min_key <= p.max_key)
    for (int64_t k = p.min_key; k <= p.max_key; ++k) {
      flush_overflow_below(k);
      add(k, p.window[static_cast<uint64_t>(k - p.base_key)]);
    }
  flush_overflow_below(INT64_MAX);
}

}  // namespace

namespace {

// Totals, point of control and value area of a column whose rows are set.
void column_summary(VolumeState& st, uint8_t value_area, ProfileColumn& c) {
  c.totals = bars::FootprintCell{};
  st.volumes.clear();
  for (const ProfileRow& r : c.rows) {
    bars::cell_merge(c.totals, r.cell);
    st.volumes.push_back(bars::cell_volume(r.cell));
  }
  c.poc = OptionalPrice{};
  c.has_value_area = 0;
  c.lowest_price = c.rows.empty() ? 0 : c.rows.front().price;
  c.highest_price = c.rows.empty() ? -1 : c.rows.back().price;
  c.profile_low = c.lowest_price;
  c.profile_high = c.highest_price;
  if (const auto levels = bars::volume_levels(st.volumes, std::min<uint8_t>(value_area, 100))) {
    c.poc = {1, c.rows[levels->poc].price};
    c.has_value_area = 1;
    c.va_low = c.rows[levels->value_area.first].price;
    c.va_high = c.rows[levels->value_area.second].price;
  }
}

}  // namespace

namespace {

void column_from(VolumeState& st, const bars::VolumeProfile& p, const ProfileColumnRequest& request,
                 uint32_t ticks_per_row, uint8_t value_area, ProfileColumn& c) {
  c.request = request;
  c.ticks_per_row = ticks_per_row == 0 ? 1 : ticks_per_row;
  c.sessions = 1;
  c.session_index = 0;
  column_rows(p, c.ticks_per_row, c.rows);
  column_summary(st, value_area, c);
}

}  // namespace

void merged_column_build(VolumeState& st, const ProfileColumnRequest& request, uint32_t ticks_per_row,
                         uint8_t value_area, ProfileColumn& c) {
  column_from(st, st.merged, request, ticks_per_row, value_area, c);
}

namespace {

// What a range profile is built from, in build order: a recorded part, the
// stretch trades and the tapes' trades in [from, to], then bars [first, last)
// of a series.
struct RangeInputs {
  const void* source = nullptr;
  uint64_t generation = 0, resets = 0, history_generation = 0;
  const bars::VolumeProfile* history = nullptr;
  std::span<const TapeVisitTrade> stretch;  // trades before the tapes, oldest first
  const flow::InstrumentFlow* flow = nullptr;
  int64_t from = 0, to = -1;
  const SeriesSlot* series = nullptr;
  uint64_t first = 0, last = 0;  // absolute bar numbers
};

struct TapeSpan {
  uint32_t prev_lo = 0, prev_hi = 0, cur_lo = 0, cur_hi = 0;
};

TapeSpan tape_span(const flow::InstrumentFlow* f, int64_t from, int64_t to) {
  TapeSpan t;
  if (f == nullptr || to < from) return t;
  if (f->has_previous) std::tie(t.prev_lo, t.prev_hi) = tape_rows_between(f->tape_prev, from, to);
  std::tie(t.cur_lo, t.cur_hi) = tape_rows_between(f->tape, from, to);
  return t;
}

// The tape visitor that takes every trade it is offered whole: no cut-off is
// ever reached and no trade is shortened.
ProfileTapeVisitor whole_trades(bars::VolumeProfile& p) {
  return ProfileTapeVisitor{.profile = &p, .cutoff_ns = INT64_MAX, .limit = UINT64_MAX};
}

void add_rows(bars::VolumeProfile& p, const flow::TradeTape& t, uint32_t lo, uint32_t hi) {
  ProfileTapeVisitor add = whole_trades(p);
  tape_visit_rows(t, lo, hi, add);
}

void add_bars(bars::VolumeProfile& p, const SeriesSlot& s, uint64_t from, uint64_t to) {
  for (uint64_t i = from; i < to; ++i)
    bars::profile_add_bar_cells(p, bars::footprint_bar_cells(s.series, i - s.first_bar_no));
}

// The profile of the inputs, through the cache (see RangeCache); `scratch`
// holds it when the newest bar is part of it.
const bars::VolumeProfile& range_profile(RangeCache& c, bars::VolumeProfile& scratch, const RangeInputs& in) {
  const TapeSpan now = tape_span(in.flow, in.from, in.to);
  const flow::InstrumentFlow* f = in.flow;
  const RangeKey key{.source = in.source,
                     .generation = in.generation,
                     .base = in.series != nullptr ? in.series->first_bar_no : 0,
                     .resets = in.resets,
                     .history = in.history_generation,
                     .stretch = in.stretch.data(),
                     .stretch_count = in.stretch.size(),
                     .session = f != nullptr ? f->level.session : 0,
                     .previous = f != nullptr && f->has_previous ? f->previous_session + 1 : 0,
                     .from = in.from,
                     .to = in.to,
                     .first = in.first,
                     .prev_lo = now.prev_lo,
                     .prev_hi = now.prev_hi};
  uint64_t stable_end = in.first;
  if (in.series != nullptr) {
    const uint64_t n = in.series->series.bars.size();
    const uint64_t newest = n > 0 ? key.base + n - 1 : key.base;  // a trade may still change it
    stable_end = std::max(in.first, std::min(in.last, newest));
  }
  // Rows before the range start may still arrive while none in it did.
  const bool same =
      c.valid && c.key == key && (c.cur_lo == now.cur_lo || (c.cur_lo == c.cur_hi && now.cur_lo >= c.cur_hi));
  // New tape rows can only be added while no bar follows them.
  const bool extends =
      same && now.cur_hi >= c.cur_hi && (now.cur_hi == c.cur_hi || c.end == in.first) && c.end <= stable_end;
  if (!extends) {
    bars::profile_clear(c.stable);
    if (in.history != nullptr) bars::profile_merge(c.stable, *in.history);
    ProfileTapeVisitor add = whole_trades(c.stable);
    for (const TapeVisitTrade& v : in.stretch)
      if (v.time >= in.from && v.time <= in.to) add(v);
    // Rows the tapes let go come back from the recorded day, before the rows held.
    if (f != nullptr && f->has_previous) {
      tape_visit_let_go(f->tape_prev, in.from, in.to, add);
      add_rows(c.stable, f->tape_prev, now.prev_lo, now.prev_hi);
    }
    if (f != nullptr) {
      tape_visit_let_go(f->tape, in.from, in.to, add);
      add_rows(c.stable, f->tape, now.cur_lo, now.cur_hi);
    }
    c.valid = true;
    ++c.rebuilds;
    c.key = key;
    c.end = in.first;
  } else if (now.cur_hi > c.cur_hi) {
    add_rows(c.stable, f->tape, std::max(c.cur_hi, now.cur_lo), now.cur_hi);
  }
  c.cur_lo = now.cur_lo;
  c.cur_hi = now.cur_hi;
  if (in.series != nullptr && stable_end > c.end) add_bars(c.stable, *in.series, c.end, stable_end);
  c.end = std::max(c.end, stable_end);
  if (in.series == nullptr || stable_end >= in.last) return c.stable;
  scratch = c.stable;
  add_bars(scratch, *in.series, stable_end, in.last);
  return scratch;
}

// The profile of bars [first, last) of a visible range, kept by the range
// profile between publishes.
const bars::VolumeProfile& visible_range_profile(RangeCache& c, const SeriesSlot& series, uint64_t first, uint64_t last,
                                                 uint64_t resets) {
  if (!c.bars_range) c.bars_range.emplace(bars::range_profile_new());
  bars::RangeProfile& rp = *c.bars_range;
  const bars::BarSeries& s = series.series;
  const uint64_t base = series.first_bar_no;
  // Trimming the oldest bars shifts every index and keeps the generation.
  if (c.bars_source != &series || c.bars_base != base) bars::range_profile_reset(rp);
  // A reset instrument starts its series over, perhaps at a generation seen before.
  if (c.bars_resets != resets) rp.invalid = 1;
  // Trades change only the newest bar and the bars they open. A profile that
  // held the newest bar is stale once a trade came; while none came it is
  // current, and a range moved forward loses the bars that left.
  if (rp.reached_newest != 0) {
    if (s.events != c.bars_events)
      rp.invalid = 1;
    else
      rp.roll = 1;
  }
  if (last > first)
    bars::profile_build_range(rp, s, first - base, last - 1 - base);
  else
    bars::profile_build_range(rp, s, 1, 0);  // nothing to cover
  rp.changed_keys.reset();                   // the column republishes every row
  c.bars_source = &series;
  c.bars_base = base;
  c.bars_resets = resets;
  c.bars_events = s.events;
  return rp.profile;
}

}  // namespace

uint16_t volume_column_build(VolumeState& st, const VolumeAggregate* agg, const ProfileColumnRequest& request,
                             uint32_t ticks_per_row, uint8_t value_area, ProfileColumn& c, size_t column_index) {
  c.request = request;
  c.ticks_per_row = ticks_per_row == 0 ? 1 : ticks_per_row;
  const bool per_session = request.scope == ProfileScope::PerSession;
  const bool served = agg != nullptr && (request.scope == ProfileScope::Session ||
                                         request.scope == ProfileScope::SessionsBack || per_session);
  const size_t want =
      request.scope == ProfileScope::SessionsBack ? std::clamp<size_t>(request.count, 1, kMaxProfileSessions) : 1;
  const bars::VolumeProfile* src = nullptr;
  size_t n = 0;
  bool short_of = false;
  if (per_session) {
    // One session of the set: the column's index says how many sessions back.
    short_of = served && column_index >= agg->held();
    if (served && !short_of) {
      src = &agg->session(column_index);
      n = 1;
    }
  } else {
    n = served ? std::min(want, agg->held()) : 0;
    short_of = served && n < want;
    if (n == 1) {
      src = &agg->session(0);
    } else if (n > 1) {
      bars::profile_clear(st.merged);
      for (size_t i = 0; i < n; ++i) bars::profile_merge(st.merged, agg->session(i));
      src = &st.merged;
    }
  }
  c.sessions = static_cast<uint16_t>(std::max<size_t>(n, 1));
  c.session_index = per_session ? static_cast<uint16_t>(column_index) : 0;
  if (src == nullptr)
    c.rows.clear();
  else
    column_rows(*src, c.ticks_per_row, c.rows);
  column_summary(st, value_area, c);
  if (!short_of) return 0;
  if (agg->loading()) return kHeaderLoading;
  return agg->complete() ? 0 : kHeaderPartial;
}

void bar_column_build(VolumeState& st, const bars::BarCells& cells, const ProfileColumnRequest& request,
                      uint32_t ticks_per_row, uint8_t value_area, ProfileColumn& c) {
  bars::profile_clear(st.merged);
  bars::profile_add_bar_cells(st.merged, cells);
  merged_column_build(st, request, ticks_per_row, value_area, c);
}

void profile_add_tape(bars::VolumeProfile& p, const flow::InstrumentFlow& flow, int64_t from, int64_t to,
                      std::span<const TapeVisitTrade> before) {
  tape_visit_range(before, flow.has_previous ? &flow.tape_prev : nullptr, flow.tape, from, to, whole_trades(p));
}

// Where the session of the series' oldest bar opened: a start after it is whole from the
// bars held (its trades before the first bar come from the tape), even while older
// sessions can still be fetched.
namespace {
int64_t oldest_session_open(const bars::BarSeries& s) {
  const int64_t open = s.bars.front().open_time;
  if (s.session == nullptr) return open;
  return std::min(open, s.session->bounds_for_day(s.session->day_index(open)).start);
}

// The trades the loader answered for the stretch starting at `start` that lie
// before the oldest trade either tape holds: a stretch in the previous session
// is on its tape too, and a trade is counted once.
std::span<const TapeVisitTrade> stretch_before_tapes(const SeriesSlot& series, const flow::InstrumentFlow* f,
                                                     int64_t start) {
  const std::span<const TapeVisitTrade> all = series_stretch_trades(series, start);
  int64_t held_from = INT64_MAX;
  if (f != nullptr) {
    if (f->has_previous && f->tape_prev.row_count > 0)
      held_from = f->tape_prev.first_kept.time;
    else if (f->tape.row_count > 0)
      held_from = f->tape.first_kept.time;
  }
  const auto end =
      std::partition_point(all.begin(), all.end(), [&](const TapeVisitTrade& t) { return t.time < held_from; });
  return all.first(static_cast<size_t>(end - all.begin()));
}
}  // namespace

uint16_t range_column_build(VolumeState& st, const SeriesSlot& series, const flow::InstrumentFlow* flow,
                            const ChartNeed& need, const ProfileColumnRequest& request, ProfileColumn& c,
                            RangeCache* cache, uint64_t resets) {
  bars::profile_clear(st.merged);
  uint16_t flags = 0;
  int64_t tape_from = 0, tape_to = -1;
  std::span<const TapeVisitTrade> stretch;
  const bars::BarSeries& s = series.series;
  const uint64_t base = series.first_bar_no, n = s.bars.size();
  uint64_t first = base, last = base;  // absolute bars [first, last)
  if (series.state == kSeriesSlotFree) {
    // no bars
  } else if (request.scope == ProfileScope::VisibleRange) {
    if (need.has_visible) {
      // Ids carry 2^40 + the absolute number; without ids they are indices.
      const uint64_t off = need.ids ? kEntryIdBase : 0;
      const auto lo = static_cast<int64_t>(std::max(need.visible_first, off) - off);
      const auto hi = static_cast<int64_t>(std::max(need.visible_last, off) - off);
      std::tie(first, last) = bar_window(1, need.ids, lo, hi, 0, base, n);
    }
  } else {
    const int64_t start = request.start_ns;
    const auto it = s.bars.begin() + bars::series_first_bar_at_or_after(s.bars.data(), s.bars.size(), start);
    first = base + static_cast<uint64_t>(it - s.bars.begin());
    last = base + n;
    // Trades before the first whole bar come from the tape, and where the bar
    // holding the start is older than the tapes, from the stretch the loader
    // answered for that start.
    tape_from = start;
    tape_to = it == s.bars.end() ? INT64_MAX : it->open_time - 1;
    stretch = stretch_before_tapes(series, flow, start);
    const bool stretch_asked = std::any_of(series.pending_gaps.begin(), series.pending_gaps.end(),
                                           [&](const PendingGap& g) { return g.start_ns == start && g.status < 0; });
    if (series.backfill_pending || stretch_asked)
      flags |= kHeaderLoading;
    else if (!series.backfill_stopped && (n == 0 || start < oldest_session_open(s)))
      flags |= kHeaderPartial;
  }
  if (cache != nullptr && request.scope == ProfileScope::VisibleRange) {
    column_from(st, visible_range_profile(*cache, series, first, last, resets), request, need.ticks_per_row,
                need.value_area, c);
    return flags;
  }
  if (cache != nullptr) {
    RangeInputs in;
    in.source = &series;
    in.generation = s.generation;
    in.resets = resets;
    in.stretch = stretch;
    in.flow = flow;
    in.from = tape_from;
    in.to = tape_to;
    in.series = series.state == kSeriesSlotFree ? nullptr : &series;
    in.first = first;
    in.last = last;
    column_from(st, range_profile(*cache, st.merged, in), request, need.ticks_per_row, need.value_area, c);
    return flags;
  }
  if (flow != nullptr) {
    profile_add_tape(st.merged, *flow, tape_from, tape_to, stretch);
  } else {
    for (const TapeVisitTrade& v : stretch)
      if (v.time >= tape_from && v.time <= tape_to) bars::profile_add_trade(st.merged, v.price, v.size, v.side, v.time);
  }
  for (uint64_t i = first; i < last; ++i)
    bars::profile_add_bar_cells(st.merged, bars::footprint_bar_cells(s, i - base));
  merged_column_build(st, request, need.ticks_per_row, need.value_area, c);
  return flags;
}

uint16_t session_days_between(const core::SessionSpec& spec, int64_t from_ns, int64_t to_ns) {
  constexpr int64_t kClamp = int64_t{1} << 62;
  const int64_t a = core::session_day_index(spec, std::clamp(from_ns, -kClamp, kClamp));
  const int64_t b = core::session_day_index(spec, std::clamp(to_ns, -kClamp, kClamp));
  if (b < a) return 1;
  const uint8_t mask = (spec.days & 0x7f) == 0 ? 0x7f : spec.days & 0x7f;
  const int64_t n = b - a + 1;
  int64_t count = n / 7 * std::popcount(mask);
  for (int64_t d = a + n / 7 * 7; d <= b; ++d) count += (mask >> core::weekday_of_day(d)) & 1;
  return static_cast<uint16_t>(std::clamp<int64_t>(count, 1, 65'535));
}

namespace {

// A profile of the last N sessions is complete once it holds all N, or once every session
// that can come has come; until then it is still filling in.
uint16_t sessions_back_flags(const VolumeAggregate* agg, const ProfileColumnRequest& request) {
  if (agg == nullptr || request.scope != ProfileScope::SessionsBack) return 0;
  const size_t want = std::clamp<size_t>(request.count, 1, kMaxProfileSessions);
  const bool complete = agg->held() >= want || (agg->complete() && !agg->loading());
  return complete ? kHeaderComplete : kHeaderFilling;
}

}  // namespace

void volume_profile_build(VolumeState& st, const VolumeAggregate* agg, const VolumeProfileNeed& need,
                          const VolumeInputs& in, VolumeProfileSnapshot& out) {
  out.instrument_id = in.instrument_id;
  out.header.flags &= static_cast<uint16_t>(~(kHeaderComplete | kHeaderFilling));
  if (need.column.scope != ProfileScope::SinceTime) {
    (void)volume_column_build(st, agg, need.column, need.ticks_per_row, need.value_area, out.column);
    out.header.flags |= sessions_back_flags(agg, need.column);
  } else {
    // Complete once the profile's trades reach back to its start; filling in while the
    // recorded trades before the tapes are still being fetched.
    const AnchoredProfile* a = in.anchored;
    const bars::VolumeProfile* history = a != nullptr && a->has_history ? &a->history : nullptr;
    if (a != nullptr) {
      if (a->reached)
        out.header.flags |= kHeaderComplete;
      else if (a->pending)
        out.header.flags |= kHeaderFilling;
    }
    if (in.cached) {
      if (st.range_caches.empty()) st.range_caches.resize(1);
      RangeInputs r;
      r.source = a;
      r.resets = in.resets;
      r.history_generation = a != nullptr ? a->generation : 0;
      r.history = history;
      r.flow = in.flow;
      r.from = need.column.start_ns;
      r.to = INT64_MAX;
      column_from(st, range_profile(st.range_caches[0], st.merged, r), need.column, need.ticks_per_row, need.value_area,
                  out.column);
    } else {
      bars::profile_clear(st.merged);
      if (history != nullptr) bars::profile_merge(st.merged, *history);
      if (in.flow != nullptr) profile_add_tape(st.merged, *in.flow, need.column.start_ns, INT64_MAX);
      merged_column_build(st, need.column, need.ticks_per_row, need.value_area, out.column);
    }
    if (in.session != nullptr)
      out.column.sessions = session_days_between(*in.session, need.column.start_ns, in.last_exch_ns);
    const ProfileColumn& c = out.column;
    if (c.poc.present && (st.developing_poc.empty() || st.developing_poc.back().price != c.poc.price))
      st.developing_poc.push_back({in.last_exch_ns, c.poc.price});
    if (c.has_value_area && (st.developing_va.empty() || st.developing_va.back().low != c.va_low ||
                             st.developing_va.back().high != c.va_high))
      st.developing_va.push_back({in.last_exch_ns, c.va_low, c.va_high});
  }
  out.developing_poc.assign(st.developing_poc.begin(), st.developing_poc.end());
  out.developing_va.assign(st.developing_va.begin(), st.developing_va.end());
}

}  // namespace qx::engine
