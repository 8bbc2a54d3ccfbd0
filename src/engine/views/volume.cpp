// Volume-profile aggregate and view.
#include "engine/views/volume.hpp"

#include <algorithm>
#include <bit>

#include "bars/range_profile.hpp"
#include "core/time.hpp"
#include "engine/agg/tape_rows.hpp"
#include "engine/views/chart.hpp"

namespace qx::engine {

VolumeAggregate::VolumeAggregate(const core::SessionSpec& session) : spec_(session) {}

void VolumeAggregate::keep(uint16_t n) {
  keep_ = std::max<size_t>(keep_, std::clamp<uint16_t>(n, 1, kMaxProfileSessions));
}

void VolumeAggregate::on_session_trade(int64_t time_ns, int64_t price, int64_t qty, uint8_t side) {
  // Sessions are found from the trades' own times, as the TPO profiles do.
  if (sessions_.empty() || time_ns >= session_end_) {
    const int64_t t = std::clamp<int64_t>(time_ns, -(int64_t{1} << 62), int64_t{1} << 62);
    const int64_t day = core::session_day_index(spec_, t);
    if (sessions_.empty() || day != day_) {
      if (sessions_.size() >= keep_) {
        bars::VolumeProfile oldest = std::move(sessions_.back());
        sessions_.pop_back();
        bars::profile_clear(oldest);
        sessions_.insert(sessions_.begin(), std::move(oldest));
      } else {
        sessions_.insert(sessions_.begin(), bars::VolumeProfile{});  // grows with the prices it meets
      }
      day_ = day;
    }
    session_end_ = core::session_bounds_for_day(spec_, day).end;
  }
  bars::profile_add_trade(sessions_.front(), price, qty, side, time_ns);
}

void VolumeAggregate::on_session_roll(int64_t, int64_t, int64_t) {
  // Sessions are found from the trades' times.
}

void VolumeAggregate::on_reset() {
  sessions_.clear();
  day_ = session_end_ = INT64_MIN;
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
  if (const auto poc = bars::volume_poc_index(st.volumes)) c.poc = {1, c.rows[*poc].price};
  if (const auto va = bars::volume_value_area(st.volumes, std::min<uint8_t>(value_area, 100))) {
    c.has_value_area = 1;
    c.va_low = c.rows[va->first].price;
    c.va_high = c.rows[va->second].price;
  }
}

}  // namespace

void merged_column_build(VolumeState& st, const ProfileColumnRequest& request, uint32_t ticks_per_row,
                         uint8_t value_area, ProfileColumn& c) {
  c.request = request;
  c.ticks_per_row = ticks_per_row == 0 ? 1 : ticks_per_row;
  c.sessions = 1;
  column_rows(st.merged, c.ticks_per_row, c.rows);
  column_summary(st, value_area, c);
}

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
  if (src == nullptr)
    c.rows.clear();
  else
    column_rows(*src, c.ticks_per_row, c.rows);
  column_summary(st, value_area, c);
  return short_of ? kHeaderPartial : 0;
}

void bar_column_build(VolumeState& st, const bars::BarCells& cells, const ProfileColumnRequest& request,
                      uint32_t ticks_per_row, uint8_t value_area, ProfileColumn& c) {
  bars::profile_clear(st.merged);
  bars::profile_add_bar_cells(st.merged, cells);
  merged_column_build(st, request, ticks_per_row, value_area, c);
}

void profile_add_tape(bars::VolumeProfile& p, const flow::InstrumentFlow& flow, int64_t from, int64_t to) {
  tape_visit_range({}, flow.has_previous ? &flow.tape_prev : nullptr, flow.tape, from, to,
                   [&](const TapeVisitTrade& t) {
                     bars::profile_add_trade(p, t.price, t.size, t.side, t.time);
                     return true;
                   });
}

uint16_t range_column_build(VolumeState& st, const SeriesSlot& series, const flow::InstrumentFlow* flow,
                            const ChartNeed& need, const ProfileColumnRequest& request, ProfileColumn& c) {
  bars::profile_clear(st.merged);
  uint16_t flags = 0;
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
    const auto it =
        std::partition_point(s.bars.begin(), s.bars.end(), [&](const bars::Bar& b) { return b.open_time < start; });
    first = base + static_cast<uint64_t>(it - s.bars.begin());
    last = base + n;
    // Trades before the first whole bar come from the tape.
    const int64_t to = it == s.bars.end() ? INT64_MAX : it->open_time - 1;
    if (flow != nullptr) profile_add_tape(st.merged, *flow, start, to);
    if (series.backfill_pending)
      flags |= kHeaderLoading;
    else if (!series.backfill_stopped && (n == 0 || start < s.bars.front().open_time))
      flags |= kHeaderPartial;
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

void volume_profile_build(VolumeState& st, const VolumeAggregate* agg, const VolumeProfileNeed& need,
                          const VolumeInputs& in, VolumeProfileSnapshot& out) {
  out.instrument_id = in.instrument_id;
  out.header.flags &= static_cast<uint16_t>(~(kHeaderLoading | kHeaderPartial));
  if (need.column.scope != ProfileScope::SinceTime) {
    out.header.flags |= volume_column_build(st, agg, need.column, need.ticks_per_row, need.value_area, out.column);
  } else {
    bars::profile_clear(st.merged);
    if (in.flow != nullptr) profile_add_tape(st.merged, *in.flow, need.column.start_ns, INT64_MAX);
    merged_column_build(st, need.column, need.ticks_per_row, need.value_area, out.column);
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
