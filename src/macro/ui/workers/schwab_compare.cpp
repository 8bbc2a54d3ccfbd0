/*
 * Compares the daily closes that two sources hold for the same symbols and files each symbol by
 * how far they disagree. schwab_compare_run loads both sources and passes their rows to
 * schwab_compare_rows, which groups each side by symbol, pairs the days both sides have and judges
 * the symbol on them. Only symbols that are not systematic feed the isolated days and the worst
 * prints. The groups hold views into the loaded rows, so those rows must stay alive and unchanged
 * during the comparison.
 */
#include "macro/ui/workers/schwab_compare.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>

#include "macro/core/dates.hpp"
#include "macro/lake/load.hpp"
#include "macro/quotes/board.hpp"
#include "macro/quotes/universe.hpp"
#include "macro/ui/kit/text.hpp"

namespace qx::macro_ui {
namespace {

// Both bounds are relative differences, so 0.01 is one percent. The first is applied to single
// days, the second to a symbol's median.
constexpr double kOverOnePct = 0.01, kMatch = 1e-6;
constexpr uint64_t kSystematicDays = 100;
// This caps the days taken from one symbol and also the final list. The first cut loses nothing,
// since five final places can hold at most five days of one symbol.
constexpr size_t kWorst = 5;

struct DayDiff {
  int64_t day = 0;
  double broker = 0, pub = 0, rel = 0;
};

// Largest first in the total order (NaN above everything), stable among equals.
void sort_largest_first(std::vector<DayDiff>& v) {
  // A plain > on doubles is no valid ordering once a NaN is present, and std::stable_sort requires
  // one. The total order gives NaN a fixed place.
  std::stable_sort(v.begin(), v.end(), [](const DayDiff& a, const DayDiff& b) {
    return std::strong_order(a.rel, b.rel) == std::strong_ordering::greater;
  });
}

// The rows by the key's symbol (its text before the first "|"), each in row order, so
// that a symbol's closes are picked from its own rows rather than from the whole source.
std::map<std::string_view, std::vector<macro::LakeRowView>> views_by_symbol(
    std::span<const macro::MacroObservation> rows) {
  // Map keys and row views point into each observation's series_key, so nothing here owns the
  // text.
  std::map<std::string_view, std::vector<macro::LakeRowView>> out;
  for (const macro::MacroObservation& r : rows) {
    if (!r.series_key) continue;
    const std::string_view key = *r.series_key;
    const size_t bar = key.find('|');
    if (bar == std::string_view::npos) continue;  // no "SYMBOL|" prefix: never a close
    out[key.substr(0, bar)].push_back({key, r.period_start, r.value});
  }
  return out;
}

}  // namespace

std::string lake_key_for_symbol(std::string_view symbol) {
  // This form returns before the slash replacement below, which would otherwise turn "/ES" into
  // "_ES".
  if (symbol.starts_with("/")) return "F_" + std::string(symbol.substr(1));
  while (symbol.starts_with("$")) symbol.remove_prefix(1);
  std::string out(symbol);
  std::replace(out.begin(), out.end(), '/', '_');
  return out;
}

CompareReport schwab_compare_rows(std::span<const macro::MacroObservation> broker,
                                  std::span<const macro::MacroObservation> public_rows,
                                  std::span<const std::string> symbols) {
  const auto b = views_by_symbol(broker), p = views_by_symbol(public_rows);
  auto closes = [](const std::map<std::string_view, std::vector<macro::LakeRowView>>& by, const std::string& key) {
    const auto it = by.find(key);
    // A symbol the source does not have gives an empty map, which the loop below treats as nothing
    // to compare.
    return it == by.end() ? std::map<int64_t, double>() : macro::lake_daily_series(it->second, key, "CLOSE");
  };
  CompareReport rep;
  std::vector<std::pair<std::string, DayDiff>> prints;
  for (const std::string& symbol : symbols) {
    const std::string key = lake_key_for_symbol(symbol);
    const std::map<int64_t, double> bm = closes(b, key);
    if (bm.empty()) continue;
    const std::map<int64_t, double> pm = closes(p, key);
    if (pm.empty()) continue;
    std::vector<DayDiff> days;
    for (const auto& [day, close] : bm) {
      const auto it = pm.find(day);
      // Written as a negated > so that a NaN public close is skipped along with zero and negative
      // ones. The division below therefore has a positive divisor.
      if (it == pm.end() || !(it->second > 0)) continue;
      // The public close is the base: 101.5 at the broker against 100 in public gives 0.015, which
      // counts as over one percent.
      days.push_back({day, close, it->second, std::fabs(close / it->second - 1)});
    }
    if (days.empty()) continue;
    ++rep.symbols;
    rep.common_days += days.size();
    uint64_t over = 0;
    std::vector<double> rel;
    for (const DayDiff& d : days) {
      over += d.rel > kOverOnePct;
      rel.push_back(d.rel);
    }
    std::sort(rel.begin(), rel.end(), [](double x, double y) { return std::strong_order(x, y) < 0; });
    // For an even count this is the upper of the two middle values: with 4 days it is index 2, the
    // third smallest. The list cannot be empty here, so the index is valid.
    const double median = rel[rel.size() / 2];
    // The test is a number of days, not a share: 100 days over the bound are enough however long
    // the common history is. The continue keeps such a symbol out of the isolated days and worst
    // prints, though it still counts in symbols and common_days.
    if (over >= kSystematicDays) {
      rep.systematic.push_back({symbol, over, median});
      continue;
    }
    if (median < kMatch)
      rep.matching.push_back(symbol);
    else
      rep.small_offset.emplace_back(symbol, median);
    sort_largest_first(days);
    for (size_t i = 0; i < days.size() && i < kWorst; ++i)
      if (days[i].rel > kOverOnePct) prints.emplace_back(symbol, days[i]);
    rep.isolated_days += over;
  }
  // Equal differences keep the order in which the symbols were given.
  std::stable_sort(prints.begin(), prints.end(), [](const auto& a, const auto& b) {
    return std::strong_order(a.second.rel, b.second.rel) == std::strong_ordering::greater;
  });
  for (size_t i = 0; i < prints.size() && i < kWorst; ++i) {
    const DayDiff& d = prints[i].second;
    rep.worst_prints.push_back({prints[i].first, macro::format_day_iso(d.day), d.broker, d.pub});
  }
  return rep;
}

CompareMessage schwab_compare_run(const std::string& lake_root) {
  const auto t0 = std::chrono::steady_clock::now();
  const macro::SymbolUniverse u = macro::universe_builtin();
  std::vector<std::string> symbols = macro::universe_symbols_unique(u.groups);
  // std::unique removes only adjacent repeats, so the sort must come first. A symbol left in twice
  // would be counted and listed twice.
  std::sort(symbols.begin(), symbols.end());
  symbols.erase(std::unique(symbols.begin(), symbols.end()), symbols.end());
  const macro::MacroLake lake{lake_root, 0};
  constexpr int64_t kNoCutoff = std::numeric_limits<int64_t>::max();
  auto broker = macro::lake_load_source(lake, "schwab", kNoCutoff, 0);
  if (!broker) return std::unexpected("parse: " + broker.error());
  auto pub = macro::lake_load_source(lake, "yahoo", kNoCutoff, 0);
  if (!pub) return std::unexpected("parse: " + pub.error());
  CompareReport rep = schwab_compare_rows(broker->rows, pub->rows, symbols);
  const auto d = std::chrono::steady_clock::now() - t0;
  rep.elapsed_ms = d.count() <= 0 ? 0.0 : std::chrono::duration<double, std::milli>(d).count();
  return rep;
}

}  // namespace qx::macro_ui
