/*
 * Reduces vintage rows to release days in two passes: the earliest publication time for each pair
 * of native id and period, then a count of those first prints per shifted day. The lake reader
 * below only gathers the dictionary and the rows and passes them on. The reduction itself does no
 * I/O, so it can run on hand-made rows.
 */
#include "macro/events/alfred.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "macro/core/dates.hpp"
#include "macro/lake/files.hpp"
#include "macro/lake/load.hpp"

namespace qx::macro {

ReleaseDayMap alfred_release_days_from(const std::map<std::string, std::string, std::less<>>& defs,
                                       std::span<const AlfredRowView> rows) {
  std::map<std::pair<std::string, int64_t>, int64_t> first_print;
  for (const AlfredRowView& r : rows) {
    if (!std::isfinite(r.value)) continue;
    const auto d = defs.find(r.series_key);
    if (d == defs.end()) continue;
    // The maximum as a start value lets the min below serve new and known pairs alike, so rows may
    // come in any order.
    auto [it, fresh] = first_print.try_emplace({d->second, r.period_start}, std::numeric_limits<int64_t>::max());
    it->second = std::min(it->second, r.published_at);
  }
  std::map<std::string, std::map<int64_t, uint64_t>> counts;
  constexpr int64_t kShiftNs = 21'600'000'000'000;  // 6 hours
  for (const auto& [key, t] : first_print) {
    // Shifted in a wider type: a first print near the bottom of the range still falls
    // on its own day (the quotient always fits 64 bits).
    const __int128 shifted = __int128(t) - kShiftNs;
    __int128 day = shifted / kNsPerDay;
    // Division truncates toward zero: t = 0 shifts to minus 6 hours with quotient 0, and this step
    // makes it day -1.
    if (shifted % kNsPerDay < 0) --day;
    counts[key.first][int64_t(day)] += 1;
  }
  ReleaseDayMap out;
  for (const auto& [id, days] : counts) {
    std::vector<int64_t>& list = out[id];
    // Map order keeps the list ascending. An id whose days are all dropped still has an empty
    // entry.
    for (const auto& [day, n] : days)
      if (n < 3) list.push_back(day);
  }
  return out;
}

std::expected<ReleaseDayMap, std::string> alfred_release_days(const std::string& lake_root) {
  constexpr std::string_view kSource = "alfred";
  auto defs = lake_read_source(lake_root, kSource);
  if (!defs) return std::unexpected(defs.error());
  std::map<std::string, std::string, std::less<>> key_to_id;
  for (const SeriesDefinition& d : *defs) key_to_id.emplace(d.key, d.native_id);
  auto loaded = lake_load_source_named(MacroLake{lake_root, 0}, kSource);
  if (!loaded) return std::unexpected(loaded.error());
  // The views borrow key text from loaded, which must outlive them.
  std::vector<AlfredRowView> rows;
  rows.reserve(loaded->rows.size());
  for (const MacroObservation& r : loaded->rows)
    rows.push_back(
        {r.series_key ? std::string_view(*r.series_key) : std::string_view(), r.period_start, r.published_at, r.value});
  return alfred_release_days_from(key_to_id, rows);
}

}  // namespace qx::macro
