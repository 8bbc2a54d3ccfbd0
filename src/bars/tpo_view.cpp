// TPO views.
#include "bars/tpo_view.hpp"

#include <algorithm>

#include "bars/detail/poc.hpp"
#include "bars/detail/tpo_rows.hpp"

namespace qx::bars {

namespace {

// Turns a profile into rows ready for display, with letters grouped by row, and derives POC, value
// area, single prints and poor extremes from those rows. tpo_build_view fills a view from one
// profile and ends with the summary and the value-area records. tpo_merge_into_view adds another
// session's rows to an existing view but leaves its letters and summary alone, so the caller runs
// tpo_view_summary afterwards. The profile is taken as mutable because it carries the cache and
// scratch arrays.
constexpr int64_t kMaxFill = 4'097;

int64_t to_price(int64_t row, int64_t row_size) {
  return row_size == 1 ? row : sat_mul(row, row_size);
}

// POC and value area (row keys) over rows with counts, percentage pct.
bool poc_va(const std::vector<int64_t>& keys, const std::vector<int64_t>& counts, uint8_t pct, int64_t& poc,
            int64_t& lo, int64_t& hi) {
  const size_t n = keys.size();
  auto vol = [&](size_t i) { return counts[i]; };
  auto key = [&](size_t i) { return keys[i]; };
  auto pi = detail::poc(n, vol, key);
  if (!pi) return false;
  poc = keys[*pi];
  auto va = *detail::value_area(n, vol, key, pct);
  lo = va.first;
  hi = va.second;
  return true;
}

// The list must be in ascending row order without duplicates. Letter positions are left at 0.
void append_rows(std::vector<TpoViewRow>& rows, const std::vector<std::pair<int64_t, uint32_t>>& list,
                 int64_t row_size) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) {
      // The difference needs 128 bits: rows at -5e18 and 5e18 lie 1e19 apart, more than int64_t
      // holds.
      const __int128 gap = static_cast<__int128>(list[i].first) - list[i - 1].first;
      if (gap <= kMaxFill)
        for (int64_t r = list[i - 1].first + 1; r < list[i].first; ++r)
          rows.push_back({to_price(r, row_size), 0, 0, 0, 0});
    }
    rows.push_back({to_price(list[i].first, row_size), list[i].second, 0, 0, 0});
  }
}

}  // namespace

// Reads nothing but the view's rows, so it serves built and merged views alike. Old results are
// cleared first, so an empty view reports no POC or value area.
void tpo_view_summary(TpoView& v, uint8_t pct, int64_t row_size) {
  v.single_prints.clear();
  v.has_poc = v.has_va = 0;
  v.poor_high = v.poor_low = 0;
  const size_t n = v.rows.size();
  if (n == 0) return;
  const int64_t d = std::max<int64_t>(row_size, 1);
  std::vector<int64_t> keys(n), counts(n);
  for (size_t i = 0; i < n; ++i) {
    // Recovers row indexes from prices, so that neighbouring rows differ by 1 whatever the row
    // size.
    keys[i] = floor_div(v.rows[i].price, d);
    counts[i] = v.rows[i].count;
  }
  auto vol = [&](size_t i) { return counts[i]; };
  auto key = [&](size_t i) { return keys[i]; };
  if (auto pi = detail::poc(n, vol, key)) {
    v.has_poc = 1;
    v.poc = sat_mul(keys[*pi], d);
    auto va = *detail::value_area(n, vol, key, pct);
    v.has_va = 1;
    v.va_low = sat_mul(va.first, d);
    v.va_high = sat_mul(va.second, d);
  }
  v.poor_high = v.rows[n - 1].count > 1;
  v.poor_low = v.rows[0].count > 1;
  if (n > 2) {
    // The lowest and highest rows are never part of a single print. For counts 2, 1, 1, 1, 3 the
    // run starts at index 1, stops at 3 and is stored as those two prices. The key check stops a
    // run at a gap without fillers.
    size_t i = 1;
    while (i + 1 < n) {
      if (v.rows[i].count != 1) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j + 1 < n - 1 && v.rows[j + 1].count == 1 && keys[j + 1] == keys[j] + 1) ++j;
      if (j > i) v.single_prints.emplace_back(v.rows[i].price, v.rows[j].price);
      i = j + 1;
    }
  }
}

void tpo_build_view(TpoProfile& p, TpoView& v, uint8_t pct) {
  v.session_day = p.session_day;
  v.session_start = p.session_start;
  v.rows.clear();
  v.letters.clear();
  v.va_records.clear();
  // Period 65,535 would give 65,536 periods, which does not fit 16 bits, so the number is capped.
  v.periods = p.period < 0 ? 0 : static_cast<uint16_t>(std::min<int64_t>(p.period + 1, 65'535));
  v.has_ib = p.ib_low <= p.ib_high;
  v.ib_low = p.ib_low;
  v.ib_high = p.ib_high;
  v.has_open = p.open != kI64Min;
  v.open = p.open;
  v.has_last = p.last != kI64Min;
  v.last = p.last;
  // Rows with filler rows across gaps of up to 4,097 rows.
  bool contiguous = true, have_prev = false;
  int64_t prev = 0;
  uint32_t total = 0;
  detail::tpo_for_each_row(p, [&](int64_t r, uint32_t c) {
    if (have_prev) {
      // A difference of 4,097 still gets its 4,096 fillers; a wider one gets none, and letters
      // must then be placed by search.
      if (static_cast<__int128>(r) - prev <= kMaxFill) {
        // Fillers carry the running total as their letter position but own no letters.
        for (int64_t x = prev + 1; x < r; ++x) v.rows.push_back({to_price(x, p.row_size), 0, total, 0, 0});
      } else {
        contiguous = false;
      }
    }
    v.rows.push_back({to_price(r, p.row_size), c, total, 0, 0});
    total += c;
    prev = r;
    have_prev = true;
  });
  // Counts and letters grow together, so the total of the counts is the number of slots needed.
  v.letters.assign(total, 0);
  for (const TpoLetter& l : p.letters) {
    TpoViewRow* row = nullptr;
    if (contiguous) {
      // Without unfilled gaps, the distance from the lowest row is the index in the view.
      const int64_t i = l.row - p.low_row;
      if (i >= 0 && static_cast<size_t>(i) < v.rows.size()) row = &v.rows[static_cast<size_t>(i)];
    } else {
      const int64_t price = to_price(l.row, p.row_size);
      auto it = std::lower_bound(v.rows.begin(), v.rows.end(), price,
                                 [](const TpoViewRow& x, int64_t y) { return x.price < y; });
      if (it != v.rows.end() && it->price == price) row = &*it;
    }
    if (row && row->placed < row->count) {
      // Each row owns count slots from first_letter on, and placed is the next free one. Letters
      // arrive in period order, so each row's letters are in that order too.
      v.letters[row->first_letter + row->placed] = l.period;
      row->placed += 1;
    }
  }
  tpo_view_summary(v, pct, p.row_size);
  if (pct == p.va_pct) {
    v.va_records.assign(p.va_records.begin(), p.va_records.end());
    return;
  }
  // The cache holds one percentage for one session, so a change of either, or more cached areas
  // than records, starts it afresh.
  if (p.view_va_generation != p.generation || p.view_va_pct != pct || p.view_va.size() > p.va_records.size()) {
    p.view_va.clear();
    p.view_va_generation = p.generation;
    p.view_va_pct = pct;
  }
  if (p.view_va.size() < p.va_records.size()) {
    p.view_rows.clear();
    p.view_counts.clear();
    detail::tpo_for_each_row(p, [&](int64_t r, uint32_t) {
      p.view_rows.push_back(r);
      p.view_counts.push_back(0);
    });
    // Replay starts at the first letter even when areas are cached, because the counts were just
    // zeroed. The first new record thus takes in all letters up to its period, and later ones add
    // only their own.
    size_t next_letter = 0;
    std::vector<int64_t> keys, counts;
    for (size_t k = p.view_va.size(); k < p.va_records.size(); ++k) {
      const uint16_t w = p.va_records[k].period;
      while (next_letter < p.letters.size() && p.letters[next_letter].period <= w) {
        const int64_t r = p.letters[next_letter].row;
        auto it = std::lower_bound(p.view_rows.begin(), p.view_rows.end(), r);
        if (it != p.view_rows.end() && *it == r) p.view_counts[static_cast<size_t>(it - p.view_rows.begin())] += 1;
        ++next_letter;
      }
      int64_t poc = 0, lo = 0, hi = 0;
      if (poc_va(p.view_rows, p.view_counts, pct, poc, lo, hi))
        p.view_va.push_back({to_price(poc, p.row_size), to_price(lo, p.row_size), to_price(hi, p.row_size), w, {}});
      else
        p.view_va.push_back({0, 0, 0, w, {}});
    }
  }
  v.va_records = p.view_va;
}

// Merges two ascending row sequences, adding the counts where both have a row. View prices are
// converted with this profile's row size, so both sessions need the same one.
void tpo_merge_into_view(TpoView& v, TpoProfile& p) {
  // A profile without trades still has its low row above its high row, and the view stays
  // unchanged.
  if (p.high_row < p.low_row) return;
  auto& list = p.merge_scratch;
  list.clear();
  size_t i = 0;
  const int64_t rs = std::max<int64_t>(p.row_size, 1);
  // Drops old fillers, since the merged rows may close or move the gaps; append_rows makes new
  // ones.
  auto next_view = [&]() {
    while (i < v.rows.size() && v.rows[i].count == 0) ++i;
  };
  next_view();
  detail::tpo_for_each_row(p, [&](int64_t r, uint32_t c) {
    for (; i < v.rows.size(); next_view()) {
      const int64_t k = floor_div(v.rows[i].price, rs);
      if (k > r) break;
      // With view rows 10 and 11 and profile rows 11 and 20, row 10 is copied first, then both
      // counts of row 11 are joined into one entry.
      if (k == r) {
        c += v.rows[i].count;
        ++i;
        next_view();
        break;
      }
      list.emplace_back(k, v.rows[i].count);
      ++i;
    }
    list.emplace_back(r, c);
  });
  // View rows above the profile's highest row are still waiting here.
  for (; i < v.rows.size(); ++i)
    if (v.rows[i].count != 0) list.emplace_back(floor_div(v.rows[i].price, rs), v.rows[i].count);
  v.rows.clear();
  append_rows(v.rows, list, p.row_size);
}

}  // namespace qx::bars
