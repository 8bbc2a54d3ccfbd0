/*
 * Turns raw lake rows into sorted revision lists, one per series, and answers what each period's
 * value was as known at a given instant. The builder sorts once; a lookup then needs only a binary
 * search to the lower bound and one forward walk. That walk depends on the builder's order, which
 * keeps the revisions of a period adjacent. The period key function labels the results and takes
 * no part in the grouping, which goes by period_start.
 */
#include "macro/regime/vintage.hpp"

#include <algorithm>
#include <cmath>

#include "macro/core/dates.hpp"

namespace qx::macro {

namespace {

void civil_of(int64_t ns, int64_t& year, unsigned& month) {
  unsigned dom = 0;
  civil_from_day_number(floor_div(ns, kNsPerDay), year, month, dom);
}

}  // namespace

int64_t month_key(const VintageObservation& o) {
  int64_t y = 0;
  unsigned m = 1;
  civil_of(o.period_start, y, m);
  return 12 * y + int64_t(m) - 1;
}

int64_t week_key(const VintageObservation& o) {
  // Both divisions round down, so an end 1 ns before 1970 is day -1 and week -1; truncation would
  // merge it into week 0.
  return floor_div(floor_div(o.period_end, kNsPerDay), 7);
}

int64_t quarter_key(const VintageObservation& o) {
  int64_t y = 0;
  unsigned m = 1;
  civil_of(o.period_start, y, m);
  return 4 * y + (int64_t(m) - 1) / 3;
}

VintageBook vintage_book_from_rows(std::span<const MacroObservation> rows) {
  VintageBook book;
  // Rows of one series come in runs sharing one key text, so the map is searched once
  // a run rather than once a row.
  const std::string* last_key = nullptr;
  std::vector<VintageObservation>* list = nullptr;
  for (const MacroObservation& r : rows) {
    if (r.status != 0 || !std::isfinite(r.value)) continue;
    const std::string* key = r.series_key.get();
    // Compares pointers, not text: equal text behind another pointer costs one more search and
    // lands in the same list. Testing `list` makes a first row with a null key search too, under
    // the empty id. Map nodes do not move, so `list` survives later inserts.
    if (key != last_key || !list) {
      const std::string_view full = key ? std::string_view(*key) : std::string_view();
      const std::string_view id = full.substr(0, full.find('|'));
      auto it = book.find(id);
      if (it == book.end()) it = book.emplace(std::string(id), std::vector<VintageObservation>{}).first;
      list = &it->second;
      last_key = key;
    }
    list->push_back({r.period_start, r.period_end, r.value, std::max(r.published_at, r.vintage_at), r.vintage_at,
                     uint64_t(r.batch_id), r.publication == 0});
  }
  for (auto& [id, obs] : book) {
    auto before = [](const VintageObservation& a, const VintageObservation& b) {
      if (a.period_start != b.period_start) return a.period_start < b.period_start;
      if (a.public_from != b.public_from) return a.public_from < b.public_from;
      return a.vintage_at < b.vintage_at;
    };
    if (!std::is_sorted(obs.begin(), obs.end(), before)) std::stable_sort(obs.begin(), obs.end(), before);
  }
  return book;
}

std::vector<PeriodValue> vintage_series_at_cutoff(const VintageBook& book, std::string_view id, int64_t cutoff,
                                                  int64_t lower_bound, PeriodKeyFn key) {
  std::vector<PeriodValue> out;
  const auto it = book.find(id);
  if (it == book.end()) return out;
  const std::vector<VintageObservation>& obs = it->second;
  auto i = std::partition_point(obs.begin(), obs.end(),
                                [&](const VintageObservation& o) { return o.period_start < lower_bound; });
  while (i != obs.end()) {
    const int64_t start = i->period_start;
    const VintageObservation* kept = nullptr;
    for (; i != obs.end() && i->period_start == start; ++i) {
      if (i->public_from > cutoff) continue;
      // The list is ordered by public_from, so the last public row need not be the newest vintage:
      // vintage 5 public at 9 follows vintage 7 public at 7, and 7 must stay. The >= lets the
      // later row win a full tie, which is why the sort is stable.
      if (!kept || i->vintage_at > kept->vintage_at ||
          (i->vintage_at == kept->vintage_at && i->public_from >= kept->public_from))
        kept = &*i;
    }
    if (kept)
      out.push_back({key(*kept), kept->value, kept->period_start, kept->period_end, kept->public_from, kept->batch_id,
                     kept->archived});
  }
  return out;
}

}  // namespace qx::macro
