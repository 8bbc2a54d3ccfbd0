/*
 * Turns sector price records and the stored closes into what the Sectors page shows: sorted table
 * rows, leaders and laggards, closes paired with SPY's, and rotation trails. The pairing functions
 * return three vectors in which one index means one day, and the charts and trails rely on that.
 * Trails are built from just the tail of the history they need and are kept in the caller's cache
 * until its key or week count changes. The table and leader sorts compare numbers by their bits,
 * so a NaN cannot upset them.
 */
#include "macro/ui/pages/sectors/rows.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <variant>

#include "core/utf8.hpp"
#include "macro/core/dates.hpp"
#include "macro/core/numbers.hpp"
#include "macro/core/vocabulary.hpp"
#include "macro/ui/kit/text.hpp"
#include "news/tags.hpp"

namespace qx::macro_ui {

namespace {

// The IEEE 754 total order of two doubles as signed keys: negative NaNs below -inf,
// -0 below +0, positive NaNs above +inf.
int64_t total_key(double v) {
  // Read as integers, negative doubles grow with their magnitude, so their bits other than the
  // sign are flipped to reverse them. For -0 this gives -1, just below the 0 of +0.
  int64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits < 0 ? bits ^ INT64_MAX : bits;
}

// Stable sort: by insertion up to 20 items, else the library's stable sort.
template <class T, class Less>
void stable_sort_small(std::vector<T>& v, Less less) {
  // An item moves forward only past one that it is strictly before, so equal items keep their
  // order, as they do in the library's sort.
  if (v.size() <= 20) {
    for (size_t i = 1; i < v.size(); ++i)
      for (size_t j = i; j > 0 && less(v[j], v[j - 1]); --j) std::swap(v[j], v[j - 1]);
  } else {
    std::stable_sort(v.begin(), v.end(), less);
  }
}

}  // namespace

// Rows without a value come last in both directions, ordered among themselves by ticker from A on.
// Two equal values answer false both ways, which leaves their order to the stable sort.
bool sector_row_before(const SectorSort& sort, const SectorTableRow& a, const SectorTableRow& b) {
  // The period arrays hold four entries, so a larger period is read as the last one.
  const size_t k = std::min<size_t>(sort.period, 3);
  if (sort.column == SectorSortColumn::Ticker) return sort.descending ? b.ticker < a.ticker : a.ticker < b.ticker;
  auto value = [&](const SectorTableRow& r) -> std::optional<double> {
    switch (sort.column) {
      case SectorSortColumn::Return:
        return r.period_returns[k];
      case SectorSortColumn::VsSpy:
        return r.relative_strength[k];
      case SectorSortColumn::Rank:
        if (r.rank) return static_cast<double>(*r.rank);
        return std::nullopt;
      case SectorSortColumn::Ticker:
        break;
    }
    return std::nullopt;
  };
  const auto va = value(a), vb = value(b);
  if (!va) return vb ? false : a.ticker < b.ticker;
  if (!vb) return true;
  const int64_t ka = total_key(*va), kb = total_key(*vb);
  // Descending swaps the two sides instead of negating the result. Negation would put each of two
  // equal rows before the other, which a sort must not be told.
  return sort.descending ? kb < ka : ka < kb;
}

// The index is the record's place in the unfiltered list, so a row still leads back to its record
// after filtering and sorting.
SectorTableRow sector_row_from_record(const macro::PriceEntry& e, size_t index) {
  SectorTableRow r;
  for (size_t k = 0; k < 4; ++k) {
    r.period_returns[k] = value_of(e.returns[k]);
    r.relative_strength[k] = value_of(e.excess[k]);
  }
  if (e.rank) r.rank = *e.rank;
  r.ticker = e.label;
  r.sector_name = e.title;
  r.source_index = index;
  return r;
}

std::vector<SectorTableRow> sector_rows_build(std::span<const macro::PriceEntry> records, std::string_view filter,
                                              size_t period, SectorSortColumn column, bool descending) {
  // Lower case in the Unicode sense on both sides, so a search pasted with a letter
  // outside ASCII that folds to an ASCII one still finds its sector.
  const std::string q = news::news_lower(core::trim_unicode_white(filter));
  std::vector<SectorTableRow> rows;
  rows.reserve(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    const auto& e = records[i];
    // A record stays when the search text occurs in its label or its title. A filter of nothing
    // but white space is trimmed to empty and keeps every record.
    if (!q.empty() && news::news_lower(e.label).find(q) == std::string::npos &&
        news::news_lower(e.title).find(q) == std::string::npos)
      continue;
    rows.push_back(sector_row_from_record(e, i));
  }
  const SectorSort sort{column, descending, std::min<size_t>(period, 3)};
  stable_sort_small(rows,
                    [&](const SectorTableRow& a, const SectorTableRow& b) { return sector_row_before(sort, a, b); });
  return rows;
}

void sector_leader_order(std::vector<std::pair<std::string, double>>& pairs) {
  stable_sort_small(pairs, [](const auto& a, const auto& b) { return total_key(b.second) < total_key(a.second); });
}

LeadersLaggards sector_period_lists(std::span<const macro::PriceEntry> records, size_t period) {
  const size_t k = std::min<size_t>(period, 3);
  std::vector<std::pair<std::string, double>> pairs;
  // Records without a return for the period are left out altogether, so they appear neither as
  // leaders nor as laggards.
  for (const auto& e : records)
    if (auto v = value_of(e.returns[k])) pairs.emplace_back(e.label, *v);
  sector_leader_order(pairs);
  LeadersLaggards out;
  const size_t n = std::min<size_t>(3, pairs.size());
  out.leaders.assign(pairs.begin(), pairs.begin() + ptrdiff_t(n));
  // Read from the end, so the weakest comes first. With fewer than six values the lists overlap:
  // A, B, C, D in order give the leaders A, B, C and the laggards D, C, B.
  for (size_t i = 0; i < n; ++i) out.laggards.push_back(pairs[pairs.size() - 1 - i]);
  return out;
}

std::string sector_close_key(std::string_view ticker) {
  return std::string(ticker) + "|lin|D|CLOSE|split|USD";
}

// Walks both series at once and keeps the days found in both, so days 1, 2, 4 against 2, 3, 4 give
// 2 and 4. Both must be in ascending order of period_start, or matching days would be skipped.
AlignedCloses spy_aligned_closes(const macro::FactorBook& book, std::string_view ticker) {
  const auto a = macro::factor_book_series(book, "yahoo", sector_close_key(ticker));
  const auto b = macro::factor_book_series(book, "yahoo", sector_close_key("SPY"));
  AlignedCloses out;
  const size_t most = std::min(a.size(), b.size());
  out.dates.reserve(most);
  out.closes.reserve(most);
  out.spy.reserve(most);
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i].period_start < b[j].period_start) {
      ++i;
    } else if (b[j].period_start < a[i].period_start) {
      ++j;
    } else {
      // SPY's close is later divided by, so it must also be above zero. A day that fails is
      // dropped from all three vectors, which keeps their indexes in step.
      if (std::isfinite(a[i].value) && std::isfinite(b[j].value) && b[j].value > 0) {
        out.dates.push_back(a[i].period_start);
        out.closes.push_back(a[i].value);
        out.spy.push_back(b[j].value);
      }
      ++i;
      ++j;
    }
  }
  return out;
}

// The same pairing from the newest day backwards, ending once `count` days are kept, so a long
// history is not walked in full. Days that fail the value test do not count. The vectors are
// filled newest first and must be reversed at the end.
AlignedCloses spy_aligned_tail(const macro::FactorBook& book, std::string_view ticker, size_t count) {
  const auto a = macro::factor_book_series(book, "yahoo", sector_close_key(ticker));
  const auto b = macro::factor_book_series(book, "yahoo", sector_close_key("SPY"));
  AlignedCloses out;
  size_t i = a.size(), j = b.size();
  while (i > 0 && j > 0 && out.dates.size() < count) {
    const auto& x = a[i - 1];
    const auto& y = b[j - 1];
    if (x.period_start > y.period_start) {
      --i;
    } else if (y.period_start > x.period_start) {
      --j;
    } else {
      if (std::isfinite(x.value) && std::isfinite(y.value) && y.value > 0) {
        out.dates.push_back(x.period_start);
        out.closes.push_back(x.value);
        out.spy.push_back(y.value);
      }
      --i;
      --j;
    }
  }
  std::reverse(out.dates.begin(), out.dates.end());
  std::reverse(out.closes.begin(), out.closes.end());
  std::reverse(out.spy.begin(), out.spy.end());
  return out;
}

// Compares the ratio at k with the mean of the kRotationMean values ending there: 0.126 against a
// mean of 0.12 gives 105. The caller must pass k of at least kRotationMean - 1, as the unsigned
// start index would otherwise wrap.
RotationRs rotation_rs(std::span<const double> ratio, size_t k) {
  double sum = 0;
  for (size_t i = k + 1 - kRotationMean; i <= k; ++i) sum += ratio[i];
  const double mean = sum / static_cast<double>(kRotationMean);
  return {100 * ratio[k] / mean, mean};
}

// Steps back from the newest session, one point per week, and turns the points round to oldest
// first. It gives up to weeks + 1 points, or none when the history is shorter than
// kRotationMinDays.
RotationTrail rotation_trail(const AlignedCloses& a, std::string_view ticker, uint64_t weeks) {
  RotationTrail t;
  t.ticker = std::string(ticker);
  const size_t n = a.dates.size();
  if (n < kRotationMinDays) return t;
  // Only the sessions the points reach back to need a ratio.
  const uint64_t reach = std::min<uint64_t>(weeks, n) * kRotationStep + kRotationMean + kRotationMomentum;
  // This is exactly the lowest index that the oldest point can read. Ratios before it stay zero
  // and are not used. Limiting weeks to n keeps the product for reach small even for a huge week
  // count.
  const size_t from = n > reach ? n - size_t(reach) : 0;
  std::vector<double> ratio(n);
  for (size_t i = from; i < n; ++i) ratio[i] = a.closes[i] / a.spy[i];
  size_t k = n - 1;
  // The earlier value needs a full mean window of its own, which sets the lower limit for k.
  for (uint64_t step = 0; step <= weeks && k >= kRotationMean - 1 + kRotationMomentum; ++step) {
    const double rs = rotation_rs(ratio, k).rs;
    const double earlier = rotation_rs(ratio, k - kRotationMomentum).rs;
    // Momentum is the present strength as a percentage of the one kRotationMomentum sessions
    // before: 102 after 100 gives 102, and 100 means no change.
    t.points.push_back({a.dates[k], rs, 100 * rs / earlier});
    // k is unsigned, so stepping below zero would wrap to a huge index.
    if (k < kRotationStep) break;
    k -= kRotationStep;
  }
  std::reverse(t.points.begin(), t.points.end());
  return t;
}

const std::vector<RotationTrail>& sector_rotation_entries(RotationTrailCache& cache,
                                                          std::span<const macro::PriceEntry> records,
                                                          const macro::FactorBook& book, uint64_t key, uint64_t weeks) {
  // Only the key and the weeks are compared, so the caller must change the key whenever the
  // records or the book change. The returned reference shows new content after the next refill.
  if (cache.filled && cache.key == key && cache.weeks == weeks) return cache.trails;
  std::vector<RotationTrail> trails;
  trails.reserve(records.size());
  // The trail reaches back 5 sessions a week plus the 73 its first point needs.
  const size_t reach = std::max<size_t>(
      size_t(std::min<uint64_t>(weeks, 100000)) * kRotationStep + kRotationMean + kRotationMomentum, kRotationMinDays);
  // A fund with too little history still gets a trail, an empty one, so trails and records keep
  // the same positions.
  for (const auto& e : records)
    trails.push_back(rotation_trail(spy_aligned_tail(book, e.label, reach), e.label, weeks));
  cache = {true, key, weeks, std::move(trails)};
  return cache.trails;
}

RotationQuadrant rotation_quadrant(double rs, double momentum) {
  // Exactly 100 counts as right and as up, so 100 and 100 is Leading, while 101 with a momentum of
  // 99 is Weakening.
  const bool right = rs >= 100, up = momentum >= 100;  // NaN compares false: below
  if (right) return up ? RotationQuadrant::Leading : RotationQuadrant::Weakening;
  return up ? RotationQuadrant::Improving : RotationQuadrant::Lagging;
}

std::string_view rotation_quadrant_name(RotationQuadrant q) {
  switch (q) {
    case RotationQuadrant::Leading:
      return "Leading";
    case RotationQuadrant::Weakening:
      return "Weakening";
    case RotationQuadrant::Lagging:
      return "Lagging";
    case RotationQuadrant::Improving:
      return "Improving";
  }
  return "Leading";
}

std::string sector_pct_text(std::optional<double> fraction) {
  if (!fraction) return "n/a";
  return macro::format_fixed(*fraction * 100, 2, true) + "%";
}

double sector_column_scale(std::span<const SectorTableRow> rows, bool relative, size_t period, double floor) {
  const size_t k = std::min<size_t>(period, 3);
  double s = floor;
  for (const auto& r : rows) {
    const auto& v = relative ? r.relative_strength[k] : r.period_returns[k];
    if (v && std::fabs(*v) > s) s = std::fabs(*v);
  }
  return s;
}

// Anything the result holds other than a number becomes an empty optional, so the reason for a
// missing value is lost here.
std::optional<double> value_of(const macro::PriceResult& r) {
  if (const double* v = std::get_if<double>(&r)) return *v;
  return std::nullopt;
}

Rgba signed_colour(double v, const MacroPalette& pal) {
  // Zero and NaN fail both comparisons and take the weak colour.
  return v > 0 ? pal.green : v < 0 ? pal.orange : pal.weak_text;
}

std::string day_text(int64_t ns) {
  // The divisor is one day in nanoseconds. Flooring matters for times before the epoch: -1 belongs
  // to day -1, while plain division would give day 0.
  return macro::format_day_iso(macro::floor_div(ns, int64_t{86'400'000'000'000}));
}

}  // namespace qx::macro_ui
