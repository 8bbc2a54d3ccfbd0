/*
 * Assembles the complete signals state for one information cutoff. signals_build loads pools and
 * prices, labels the benchmark's month-ends with regimes, builds the rotation panel and its
 * composites, runs the scenario tables on two price bases, and feeds all of it to the signal for
 * the latest month. Missing pools, prices or benchmark history end the build, whereas missing
 * regime labels or a failed scenario table leave a gap in the state.
 */
#include "macro/signals/build.hpp"

#include <algorithm>
#include <limits>

#include "core/helpers.hpp"
#include "macro/core/dates.hpp"
#include "macro/exposure/panel.hpp"
#include "macro/lake/load.hpp"
#include "macro/regime/evidence.hpp"
#include "macro/regime/nowcast.hpp"
#include "macro/regime/vintage.hpp"

namespace qx::macro {

// A day whose nowcasts or factor pair cannot be computed gets no entry, so callers must expect
// fewer labels than days.
std::map<int64_t, std::string> regime_labels_from_rows(std::span<const MacroObservation> alfred_rows,
                                                       std::span<const int64_t> days) {
  std::map<int64_t, std::string> labels;
  const VintageBook book = vintage_book_from_rows(alfred_rows);
  if (book.empty()) return labels;
  for (int64_t d : days) {
    const int64_t at = d * kNsPerDay;
    auto g = nowcast_compute(book, NowcastKind::Growth, at);
    if (!g) continue;
    auto i = nowcast_compute(book, NowcastKind::Inflation, at);
    if (!i) continue;
    auto pair = factor_pair_check(nowcast_factor_evidence(*g), nowcast_factor_evidence(*i));
    if (!pair) continue;
    labels.insert_or_assign(d, std::string(quadrant_text(pair->quadrant)));
  }
  return labels;
}

bool month_incomplete_after(int64_t day) {
  // Day 0 is a Thursday, hence the 4. The second modulo keeps days before it in 0 to 6: day -5
  // gives -1, then 6, a Saturday.
  const int64_t weekday = ((day + 4) % 7 + 7) % 7;  // 0 Sunday
  // Friday skips 3 days and Saturday 2. Friday the 29th of a 31-day month leads to the 1st of the
  // next, so that month counts as complete. Holidays play no part.
  const int64_t next = day + (weekday == 5 ? 3 : weekday == 6 ? 2 : 1);
  int64_t y1, y2;
  unsigned m1, m2, d1, d2;
  civil_from_day_number(day, y1, m1, d1);
  civil_from_day_number(next, y2, m2, d2);
  return y1 == y2 && m1 == m2;
}

std::vector<std::string> scenario_tickers(const PoolsConfig& pools) {
  std::vector<std::string> out;
  for (const PoolSpec& p : pools.pools)
    for (const PoolMember& m : p.members) out.push_back(m.ticker);
  for (const SectorFund& s : SECTORS) out.emplace_back(s.ticker);
  // std::unique drops only adjacent duplicates, so the sort has to come first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::expected<SignalsState, std::string> signals_build(const std::string& lake_root, int64_t cutoff) {
  SignalsState st;
  auto pools = pools_cfg_parse(lake_root);
  if (!pools) return std::unexpected(pools.error());
  st.pools = std::move(*pools);
  auto prices = sector_prices_load(lake_root, PriceBasis::AvailableAsOf, cutoff);
  if (!prices) return std::unexpected(prices.error());
  st.prices = std::move(*prices);

  // The iterator points into st.prices, which must not be replaced or changed while spy is in use.
  const auto spy = st.prices.series.find(std::string(kBenchmarkTicker));
  std::vector<int64_t> month_end_days;
  if (spy != st.prices.series.end())
    for (size_t i : month_end_indices(spy->second.days)) month_end_days.push_back(spy->second.days[i]);
  std::map<int64_t, std::string> labels;
  // If the alfred rows cannot be loaded, labels stays empty and the build goes on with unlabelled
  // months.
  if (!month_end_days.empty())
    if (auto alfred = lake_load_source_named(MacroLake{lake_root, 0}, "alfred"))
      labels = regime_labels_from_rows(alfred->rows, month_end_days);

  const RotationConfig config;
  if (spy == st.prices.series.end())
    return std::unexpected(std::string(kBenchmarkTicker) + " is not in the price book");
  const std::vector<int64_t> calendar = spy->second.days;
  const std::vector<size_t> month_ends = month_end_indices(calendar);
  if (month_ends.size() < 14)
    return std::unexpected("only " + core::count_text(month_ends.size(), "month-end") + " of " +
                           std::string(kBenchmarkTicker));
  st.panel = rotation_panel_build(calendar, month_ends, st.prices, labels, config);
  st.composites = walk_forward_composite(st.panel);

  const std::vector<std::string> tickers = scenario_tickers(st.pools);
  // Held back rather than returned, because the latest-vintage table below may still succeed.
  std::optional<std::string> asof_error;
  if (auto t = pool_scenario_pnl(lake_root, st.prices, tickers))
    st.scenario_asof = std::move(*t);
  else
    asof_error = t.error();
  {
    // Failing to load these prices ends the build; failing to compute the table from them is only
    // recorded in scenario_error.
    auto latest = sector_prices_load(lake_root, PriceBasis::LatestVintage, cutoff);
    if (!latest) return std::unexpected(latest.error());
    if (auto t = pool_scenario_pnl(lake_root, *latest, tickers)) {
      st.scenario_latest = std::move(*t);
      st.scenario_error = asof_error;
    } else {
      // When both tables fail the two messages are joined with "; ", as-of first.
      st.scenario_error = (asof_error ? *asof_error + "; " : std::string()) + "full-factor table: " + t.error();
    }
  }
  // The references point at the tables inside st, so both optionals must be settled before this
  // line.
  const auto refs = present_refs<PoolScenarioPnl>(st.scenario_asof ? &*st.scenario_asof : nullptr,
                                                  st.scenario_latest ? &*st.scenario_latest : nullptr);
  // The backtest that judges the signal runs after this build: until its verdict arrives the
  // signal is sized by a gate no evidence passes (every live size 0), and says so.
  const VerdictGate unjudged{std::string(kVerdictNotComputed), std::numeric_limits<double>::infinity(), false};
  st.month_count = st.panel.months.size();
  // The last argument but one is the index of the newest month. The count is unsigned, so the
  // panel must hold at least one month here.
  st.signal =
      rotation_signal_build(st.panel, st.composites, st.prices.series, refs, st.pools, st.month_count - 1, unjudged);
  // Set after the signal is built, since the assignment above replaces the whole object.
  st.signal.incomplete_month = month_incomplete_after(st.panel.months.back().day);
  for (const RotationMonth& m : st.panel.months)
    if (m.regime) ++st.labelled_months;
  return st;
}

}  // namespace qx::macro
