// Volume-profile aggregate and view.
#include "engine/views/volume.hpp"

#include <algorithm>

#include "bars/range_profile.hpp"
#include "core/time.hpp"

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

void volume_profile_build(VolumeState& st, const VolumeAggregate* agg, const VolumeProfileNeed& need,
                          uint32_t instrument_id, VolumeProfileSnapshot& out) {
  out.instrument_id = instrument_id;
  out.header.flags &= static_cast<uint16_t>(~(kHeaderLoading | kHeaderPartial));
  ProfileColumn& c = out.column;
  c.request = need.column;
  c.ticks_per_row = need.ticks_per_row == 0 ? 1 : need.ticks_per_row;
  const bool served =
      agg != nullptr && (need.column.scope == ProfileScope::Session || need.column.scope == ProfileScope::SessionsBack);
  const size_t want = need.column.scope == ProfileScope::SessionsBack
                          ? std::clamp<size_t>(need.column.count, 1, kMaxProfileSessions)
                          : 1;
  const size_t n = served ? std::min(want, agg->held()) : 0;
  const bars::VolumeProfile* src = nullptr;
  if (n == 1) {
    src = &agg->session(0);
  } else if (n > 1) {
    bars::profile_clear(st.merged);
    for (size_t i = 0; i < n; ++i) bars::profile_merge(st.merged, agg->session(i));
    src = &st.merged;
  }
  c.sessions = static_cast<uint16_t>(std::max<size_t>(n, 1));
  if (served && n < want) out.header.flags |= kHeaderPartial;
  if (src == nullptr) {
    c.rows.clear();
  } else {
    column_rows(*src, c.ticks_per_row, c.rows);
  }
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
  if (const auto va = bars::volume_value_area(st.volumes, std::min<uint8_t>(need.value_area, 100))) {
    c.has_value_area = 1;
    c.va_low = c.rows[va->first].price;
    c.va_high = c.rows[va->second].price;
  }
}

}  // namespace qx::engine
