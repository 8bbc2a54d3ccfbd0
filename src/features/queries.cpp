/*
 * Answers a script's price lookups in two steps. Registration maps each call site to one entry in
 * a table of distinct queries, creating the rolling window, book or pullstack tracker it reads;
 * evaluation rounds the script price to a tick key and branches on the code stored in that entry.
 * Footprint and session lookups merge the cells of a price row and reduce them to one statistic.
 * NaN stands for na throughout, while a price without activity in a live source mostly reads as 0.
 * Registration has to come first, because evaluation relies on the series check made there.
 */
#include "features/queries.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "bars/footprint.hpp"
#include "bars/sat.hpp"

namespace qx::features {

using bars::sat_add;
using bars::sat_mul;
using bars::sat_sub;

namespace {

constexpr double kNa = std::numeric_limits<double>::quiet_NaN();

// Folds one price's cell into a row total. acc_key carries the price that supplied the
// latest-trade fields, so the caller starts it at INT64_MIN and passes the same variable for the
// whole row.
void merge_cell(bars::FootprintCell& acc, const bars::FootprintCell& c, int64_t key, int64_t& acc_key) {
  acc.sell_volume = sat_add(acc.sell_volume, c.sell_volume);
  acc.buy_volume = sat_add(acc.buy_volume, c.buy_volume);
  acc.largest = std::max(acc.largest, c.largest);
  // Latest-trade fields from the newest cell with trades; equal times: the higher price.
  if (c.trades != 0 &&
      (acc.trades == 0 || c.last_time > acc.last_time || (c.last_time == acc.last_time && key > acc_key))) {
    acc.last_size = c.last_size;
    acc.last_time = c.last_time;
    acc.last_side = c.last_side;
    acc_key = key;
  }
  // Has to follow the test above, which reads acc.trades == 0 as no trade merged yet.
  acc.trades = bars::sat_add_u32(acc.trades, c.trades);
}

// Volumes are divided by qty_scale, the trade count is not. With buy 300, sell 100 and a scale of
// 100, statistic 0 gives 4.0 and statistic 1 gives 2.0. Codes without a case give the trade count.
double cell_stat(const FeatureFrame& f, const bars::FootprintCell& c, uint8_t stat) {
  const double qs = f.qty_scale;
  switch (stat) {
    case 0:
      return static_cast<double>(sat_add(c.buy_volume, c.sell_volume)) / qs;
    case 1:
      return static_cast<double>(sat_sub(c.buy_volume, c.sell_volume)) / qs;
    case 2:
      return static_cast<double>(c.buy_volume) / qs;
    case 3:
      return static_cast<double>(c.sell_volume) / qs;
    case 5:
      return static_cast<double>(c.largest) / qs;
    default:
      return static_cast<double>(c.trades);
  }
}

// Floors instead of truncating, so rows keep equal height below zero: with h = 4, key -1 falls in
// row -1 (-4 to -1) and key 0 in row 0 (0 to 3).
int64_t row_of(int64_t k, int64_t h) {
  return h < 2 ? k : bars::floor_div(k, h);
}

// The cells of a series' bar, or none when the bar is past the end.
std::optional<bars::BarCells> bar_cells(const FrameSeries& s, int64_t bar) {
  const uint64_t n = s.series.bars.size();
  if (n == 0) return std::nullopt;
  // Any negative bar selects the latest one, not just -1.
  const uint64_t b = bar < 0 ? n - 1 : static_cast<uint64_t>(bar);
  if (b >= n) return std::nullopt;
  return bars::footprint_bar_cells(s.series, b);
}

// Presents the session profile in the form profile_row_sum takes, without copying. The pointers
// lead into s.profile, so the result must be used before the profile changes. With base_key 100
// and keys 103 to 105 the dense run starts at window index 3 and has 3 cells.
bars::BarCells session_cells(const SessionState& s) {
  const bars::VolumeProfile& p = s.profile;
  bars::BarCells c;
  if (p.max_key >= p.min_key) {
    c.dense = p.window.data() + (p.min_key - p.base_key);
    c.dense_count = static_cast<uint64_t>(p.max_key - p.min_key + 1);
    c.base_price = p.min_key;
  }
  c.overflow = p.overflow.data();
  c.overflow_count = p.overflow.size();
  return c;
}

}  // namespace

// Row r of height h covers keys r*h to r*h + h - 1, so r = 5 and h = 4 means 20 to 23. Taller rows
// are merged in three ascending passes: overflow below the dense run, the dense run, overflow
// above it.
bars::FootprintCell profile_row_sum(const bars::BarCells& st, int64_t r, int64_t h) {
  bars::FootprintCell acc{};
  const int64_t dense_lo = st.base_price;
  const int64_t dense_hi =
      st.dense_count ? sat_add(st.base_price, static_cast<int64_t>(st.dense_count) - 1) : INT64_MIN;
  auto in_dense = [&](int64_t k) { return st.dense_count && k >= dense_lo && k <= dense_hi; };
  const bars::SparseCell* ov = st.overflow;
  const bars::SparseCell* ov_end = st.overflow + st.overflow_count;
  if (h > 1) {
    const int64_t lo = sat_mul(r, h), hi = sat_add(sat_mul(r, h), h - 1);
    if (lo != hi) {
      int64_t acc_key = INT64_MIN;
      // Overflow keys never fall inside the dense run, so one ascending pass over both is in key order.
      const bars::SparseCell* it =
          std::lower_bound(ov, ov_end, lo, [](const bars::SparseCell& c, int64_t k) { return c.price < k; });
      // Stops at the dense run and leaves the iterator there for the last pass to resume. Without
      // a dense run this pass takes the whole row.
      for (; it != ov_end && it->price <= hi && !(st.dense_count && it->price > dense_lo); ++it)
        merge_cell(acc, it->cell, it->price, acc_key);
      if (st.dense_count) {
        // Clips the row to the dense run: row 20 to 23 against a run of 22 to 30 reads 22 and 23.
        // When they don't meet, a > b and nothing is read.
        const int64_t a = std::max(lo, dense_lo), b = std::min(hi, dense_hi);
        for (int64_t k = a; k <= b && a <= b; ++k) {
          merge_cell(acc, st.dense[k - dense_lo], k, acc_key);
          // Leaves before ++k could overflow at the largest key.
          if (k == INT64_MAX) break;
        }
      }
      for (; it != ov_end && it->price <= hi; ++it) merge_cell(acc, it->cell, it->price, acc_key);
      return acc;
    }
  }
  // For a one-tick row the row number is the price key, so the stored cell is returned whole. A
  // price found in neither store gives the empty cell.
  if (in_dense(r)) return st.dense[r - dense_lo];
  const bars::SparseCell* it =
      std::lower_bound(ov, ov_end, r, [](const bars::SparseCell& c, int64_t k) { return c.price < k; });
  if (it != ov_end && it->price == r) return it->cell;
  return acc;
}

// The ok flag separates an unknown level from an empty one. The side > 1 test must stay ahead of
// side_ready[side], which it keeps in range.
BookLevelAt feature_book_level_at(const FeatureBook& fb, uint8_t side, int64_t price) {
  if (!fb.live || side > 1 || !fb.side_ready[side] || !fb.book) return {false, 0, 0};
  // A ready book without an anchor reports a known size of zero, which scripts read as 0 and not
  // as na.
  if (!fb.book->anchor) return {true, 0, 0};
  const book::BookLevel l = book::level_book_get(*fb.book, side, price);
  return {true, l.size, l.orders};
}

// A price that has no slot in the tracker counts as nothing pulled and nothing stacked.
std::pair<int64_t, int64_t> pullstack_recent_at(const book::PullStack& ps, uint8_t side, int64_t price, int64_t now) {
  auto slot = book::pullstack_slot_of(ps, side, price);
  if (!slot) return {0, 0};
  return book::pullstack_level_sums(ps, *slot, book::pullstack_bucket(ps, now));
}

// Returns the index of an equal query if there is one, else appends. Equality covers just the
// fields a kind depends on, so two scripts asking for the same statistic over the same window
// share an entry.
uint32_t price_query_register(FeatureFrame& f, PriceQueries& q, const PriceQuerySpec& spec, uint16_t series) {
  for (uint32_t i = 0; i < q.queries.size(); ++i) {
    const PriceQuery& e = q.queries[i];
    if (e.spec.kind != spec.kind) continue;
    bool same;
    switch (spec.kind) {
      case 0:
        same = e.spec.p16 == series && e.statistic == spec.statistic;
        break;
      case 2:
      case 5:
      case 6:
        same = e.spec.p32 == spec.p32 && e.statistic == spec.statistic;
        break;
      case 9:
        same = e.spec.p16 == series;
        break;
      default:
        same = e.statistic == spec.statistic;
        break;
    }
    if (same) return i;
  }
  PriceQuery pq;
  pq.spec = spec;
  // Kinds 0 and 9 store the series in p16 because the duplicate search above compares p16 with the
  // series.
  pq.spec.p16 = (spec.kind == 0 || spec.kind == 9) ? series : spec.p16;
  pq.statistic = spec.statistic;
  // Book, pullstack and iceberg queries carry their side in bit 0 of the statistic; the other
  // kinds ignore this field.
  pq.side = spec.statistic & 1;
  switch (spec.kind) {
    case 0:
    case 9:
      // This is the one range check on the series index. Evaluation uses pq.window on f.series
      // directly, so the series list must not shrink after registration.
      if (series < f.series.size()) {
        pq.code = spec.kind == 0 ? kQueryFootprint : kQueryImbalance;
        pq.window = series;
      } else {
        pq.code = kQueryNoSeries;
      }
      break;
    case 1:
      pq.code = kQuerySession;
      break;
    case 2:
      // A window over the limit still gets a query index, but no rolling window is created and its
      // lookups give NaN.
      if (spec.p32 > kExactWindowMaxMs) {
        pq.code = kQueryWindowTooLong;
      } else {
        WindowHandle h = rolling_windows_register(f.windows, spec.p32, false, 0);
        rolling_windows_price_tables(f.windows, h.window, spec.statistic == 5);
        pq.code = kQueryWindow;
        pq.window = h.window;
      }
      break;
    case 3:
    case 4:
      feature_book_ensure(f.fbook);
      pq.code = spec.kind == 3 ? kQueryBookSize : kQueryBookOrders;
      break;
    case 5:
    case 6: {
      // Spans below 9 ms become 8 ms. Trackers are shared by resulting span across both sides and
      // both kinds, so requests for 3 ms and 8 ms are two queries on one tracker.
      pq.window_ms = spec.p32 < 9 ? 8 : spec.p32;
      bool have = false;
      for (const book::PullStack& ps : f.pullstacks) have |= ps.window_ms == pq.window_ms;
      if (!have) {
        f.pullstacks.push_back(
            book::pullstack_new(pq.window_ms, f.settings.pullstack_distance, f.settings.pullstack_slots));
      }
      pq.code = kQueryPullStack;
      pq.stacked = spec.kind == 6;
      break;
    }
    case 7:
    case 8:
      pq.code = kQueryIceberg;
      pq.hidden = spec.kind == 8;
      break;
    default:
      pq.code = kQueryNoSeries;
      break;
  }
  q.queries.push_back(pq);
  return static_cast<uint32_t>(q.queries.size() - 1);
}

double price_query_value(FeatureFrame& f, const PriceQueries& q, uint32_t query, double x, int64_t bar,
                         double tick_size) {
  // Written as !(tick_size > 0) so that a NaN tick size is rejected too.
  if (query >= q.queries.size() || !std::isfinite(x) || !(tick_size > 0)) return kNa;
  const double kd = std::round(x / tick_size);
  // Below this bound doubles hold integers exactly and the cast to int64_t is defined; a quotient
  // that overflowed to infinity fails here as well. A price of 100.26 with tick 0.25 gives 401.04
  // and so key 401.
  if (!(std::fabs(kd) <= 9e15)) return kNa;
  const int64_t k = static_cast<int64_t>(kd);
  const PriceQuery& pq = q.queries[query];
  switch (pq.code) {
    case kQueryWindow: {
      if (pq.statistic == 5) {
        auto l = window_largest_at(f.windows, pq.window, k);
        return l ? static_cast<double>(*l) / f.qty_scale : kNa;
      }
      auto s = window_price_sums(f.windows, pq.window, k);
      if (!s) return kNa;
      bars::FootprintCell c{};
      c.buy_volume = s->buy_volume;
      c.sell_volume = s->sell_volume;
      c.trades = static_cast<uint32_t>(std::min<uint64_t>(s->trades, 0xFFFFFFFFu));
      // Trade counts are returned from the 64-bit sum, so the 32-bit clamp above never shows in a
      // result.
      if (pq.statistic > 3) return static_cast<double>(s->trades);
      return cell_stat(f, c, pq.statistic);
    }
    case kQueryFootprint: {
      const FrameSeries& s = f.series[pq.window];
      auto cells = bar_cells(s, bar);
      if (!cells) return kNa;
      const int64_t h = s.ticks_per_row;
      return cell_stat(f, profile_row_sum(*cells, row_of(k, h), h), pq.statistic);
    }
    case kQuerySession: {
      const int64_t h = f.session.ticks_per_row;
      return cell_stat(f, profile_row_sum(session_cells(f.session), row_of(k, h), h), pq.statistic);
    }
    case kQueryBookSize:
    case kQueryBookOrders: {
      const BookLevelAt l = feature_book_level_at(f.fbook, pq.side, k);
      if (!l.ok) return kNa;
      return pq.code == kQueryBookSize ? static_cast<double>(l.size) / f.qty_scale : static_cast<double>(l.orders);
    }
    case kQueryPullStack: {
      if (!f.fbook.live) return kNa;
      for (const book::PullStack& ps : f.pullstacks)
        if (ps.window_ms == pq.window_ms) {
          auto [pulled, stacked] = pullstack_recent_at(ps, pq.side, k, f.clock);
          return static_cast<double>(pq.stacked ? stacked : pulled) / f.qty_scale;
        }
      return kNa;
    }
    case kQueryIceberg: {
      if (!f.fbook.live) return kNa;
      const IcebergEntry e = iceberg_get(f.icebergs, pq.side, k);
      return pq.hidden ? static_cast<double>(e.hidden) / f.qty_scale : static_cast<double>(e.refills);
    }
    case kQueryImbalance: {
      const FrameSeries& s = f.series[pq.window];
      auto cells = bar_cells(s, bar);
      if (!cells) return kNa;
      const int64_t h = s.ticks_per_row;
      const int64_t r = row_of(k, h);
      const bars::FootprintCell row = profile_row_sum(*cells, r, h);
      // Imbalance is compared diagonally: buys of this row against sells one row below, sells of
      // this row against buys one row above. The guards keep r - 1 and r + 1 from overflowing.
      const bars::FootprintCell below = r == INT64_MIN ? bars::FootprintCell{} : profile_row_sum(*cells, r - 1, h);
      const bars::FootprintCell above = r == INT64_MAX ? bars::FootprintCell{} : profile_row_sum(*cells, r + 1, h);
      // A floor of 1 keeps a row without volume from counting as imbalanced when the opposite row
      // is empty too.
      const int64_t m = std::max<int64_t>(s.footprint.min_volume, 1);
      const __int128 ratio = s.footprint.imbalance_pct;
      // At 300 percent, 30 bought against 10 sold below passes (3000 >= 3000) and 29 does not. An
      // empty opposite row passes once the minimum is met. The products need 128 bits, as 64-bit
      // volumes times 100 can overflow.
      const bool buy =
          row.buy_volume >= m && (below.sell_volume == 0 || static_cast<__int128>(row.buy_volume) * 100 >=
                                                                static_cast<__int128>(below.sell_volume) * ratio);
      const bool sell =
          row.sell_volume >= m && (above.buy_volume == 0 || static_cast<__int128>(row.sell_volume) * 100 >=
                                                                static_cast<__int128>(above.buy_volume) * ratio);
      // A row imbalanced on both sides reads 0, the same as one imbalanced on neither.
      return buy == sell ? 0.0 : buy ? 1.0 : -1.0;
    }
    default:
      return kNa;
  }
}

}  // namespace qx::features
