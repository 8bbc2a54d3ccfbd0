/*
 * Derives what the tab shows from a loaded factor book and lake snapshot: a row per factor that
 * has data, a gauge trail for each row, and lateness counts per source. macro_derive_after_load
 * stores the results in the tab state and builds the rows before the gauges, which are made from
 * them. Group, delay and status are plain lookups with fixed thresholds.
 */
#include "macro/ui/shell/decl.hpp"

#include <algorithm>
#include <map>

#include "macro/core/vocabulary.hpp"
#include "macro/ui/shell/state.hpp"

namespace qx::macro_ui {
namespace {

constexpr double kNsPerDayF = 86'400'000'000'000.0;

}  // namespace

// Labels are matched by exact text, so a new or reworded label lands in the last group unless it
// is added to a list here.
std::string_view macro_decl_group(std::string_view label) {
  static constexpr std::string_view kCredit[] = {"HY OAS", "IG OAS", "Financial conditions"};
  static constexpr std::string_view kRates[] = {
      "2y yield",     "3m yield",      "10y yield",      "10y-2y curve",
      "5y breakeven", "10y breakeven", "10y real yield", "5y5y forward inflation"};
  static constexpr std::string_view kLiquidity[] = {"Reverse repo", "Fed balance sheet", "Treasury cash (TGA)"};
  auto in = [&](const auto& list) { return std::find(std::begin(list), std::end(list), label) != std::end(list); };
  if (in(kCredit)) return "Credit stress";
  if (in(kRates)) return "Rates";
  if (label == "VIX close") return "Volatility";
  if (in(kLiquidity)) return "Liquidity";
  return "Dollar and oil";
}

std::vector<MacroDeclRow> macro_decl_rows(const macro::FactorBook& book) {
  std::vector<MacroDeclRow> out;
  for (const macro::FactorSpec& spec : book.factor_specs) {
    const std::span<const macro::MacroObservation> points = macro::factor_book_series(book, spec.source, spec.key);
    // Past this check the series has a last point and a nonzero count, which back() and the
    // percentile division rely on.
    if (points.empty()) continue;
    MacroDeclRow r;
    r.series_unit = macro::unit_label(spec.unit);
    r.unit = std::string(r.series_unit);
    r.label = spec.label;
    r.group = macro_decl_group(spec.label);
    r.last_value = points.back().value;
    r.last_period = points.back().period_start;
    uint64_t at_or_below = 0;
    for (const macro::MacroObservation& p : points)
      if (p.value <= r.last_value) ++at_or_below;  // a NaN compares false: never counted
    r.count = points.size();
    // The latest point counts itself, so ordinary values give 1/n up to 1: for 1, 4, 2, 3 the
    // latest is 3, three points are at or below it, and the result is 0.75.
    r.percentile = double(at_or_below) / double(r.count);
    r.weekly = spec.frequency == macro::Frequency::Weekly;
    out.push_back(std::move(r));
  }
  return out;
}

int64_t freshness_delay_days(std::optional<macro::Frequency> f) {
  if (!f) return 60;
  switch (*f) {
    case macro::Frequency::Intraday:
      return 3;
    case macro::Frequency::Daily:
      return 6;
    case macro::Frequency::Weekly:
      return 12;
    case macro::Frequency::Monthly:
      return 50;
    case macro::Frequency::Quarterly:
      return 120;
    case macro::Frequency::Annual:
    case macro::Frequency::Irregular:
      return 400;
  }
  return 60;
}

std::vector<SourceFreshness> macro_source_freshness(const LakeSnapshot& snap) {
  // The ordered map makes the output sorted by source name.
  std::map<std::string, SourceFreshness> by_source;
  for (const RecordedSeriesRow& r : snap.series) {
    SourceFreshness& f = by_source[r.source];
    f.source = r.source;
    ++f.series;
    f.newest_observation = std::max(f.newest_observation, r.latest_period_end);
    f.last_pulled = std::max(f.last_pulled, r.ingested_at);
    // Age is taken against the snapshot's own time, not the current clock, and keeps fractions of
    // a day.
    const double age = double(snap.as_of_ns - r.latest_period_end) / kNsPerDayF;
    const double delay = double(freshness_delay_days(r.frequency));
    if (age > delay) ++f.late;
    // Very late rows are counted in late as well. A daily series has a limit of 6 days, so at 7
    // days it is late and at 19 days it is both.
    if (age > 3 * delay) ++f.very_late;
  }
  std::vector<SourceFreshness> out;
  out.reserve(by_source.size());
  for (auto& [_, f] : by_source) out.push_back(std::move(f));
  return out;
}

void macro_derive_after_load(MacroTabState& s) {
  ++s.derived_generation;
  // Old rows go first, so a load without a book leaves none behind and builds no gauges.
  s.decl_rows.reset();
  if (s.book) s.decl_rows = macro_decl_rows(*s.book);
  s.gauges.clear();
  if (s.snapshot && s.book && s.decl_rows) {
    for (const MacroDeclRow& row : *s.decl_rows) {
      MacroGauge g{row, {}};
      // A row carries no source or key, so its spec is found again by label; if two specs share a
      // label, both rows get the first one's trail.
      const auto spec = std::find_if(s.book->factor_specs.begin(), s.book->factor_specs.end(),
                                     [&](const macro::FactorSpec& f) { return f.label == row.label; });
      if (spec != s.book->factor_specs.end()) {
        const std::span<const macro::MacroObservation> points =
            macro::factor_book_series(*s.book, spec->source, spec->key);
        const size_t n = std::min(kGaugeTrail, points.size());
        g.trail.reserve(n);
        // Takes the newest n points, oldest first. As n is capped at the series size, the start
        // index cannot wrap below zero.
        for (size_t i = points.size() - n; i < points.size(); ++i) g.trail.push_back(float(points[i].value));
      }
      s.gauges.push_back(std::move(g));
    }
  }
  if (s.snapshot) s.freshness = macro_source_freshness(*s.snapshot);
}

std::pair<std::string_view, MacroTone> freshness_status(const SourceFreshness& f) {
  if (f.series == 0) return {"VERY LATE", MacroTone::Alert};
  const double n = double(f.series);
  // The stricter test comes first because very late series also count as late. Of 5 series, 3 very
  // late give 0.6 and VERY LATE; 2 merely late give 0.4 and LATE; 1 late stays FRESH.
  if (double(f.very_late) / n >= 0.5) return {"VERY LATE", MacroTone::Alert};
  if (double(f.late) / n >= 0.4) return {"LATE", MacroTone::Caution};
  return {"FRESH", MacroTone::Good};
}

}  // namespace qx::macro_ui
