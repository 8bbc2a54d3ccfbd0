/*
 * Estimates what each library scenario would do to each ticker in one day. pool_scenario_pnl
 * builds a factor panel on the prices' basis and cutoff, and pool_scenario_pnl_on_panel adds
 * missing price columns, fits tickers to the available factors, pulls the fits toward the
 * benchmark and applies the scenarios. The results sit in parallel arrays, one row per scenario
 * that ran and one column per fitted ticker. Tickers and scenarios that drop out on the way are
 * collected with a reason instead of ending the run.
 */
#include "macro/signals/pool_pnl.hpp"

#include <cmath>
#include <limits>

#include "core/helpers.hpp"
#include "macro/core/dates.hpp"
#include "macro/risk/scenario.hpp"
#include "macro/signals/stats.hpp"

namespace qx::macro {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Their order here fixes the order of the betas, the exposure rows and the factor list in the
// result.
constexpr FactorId kModelCandidates[] = {FactorId::VixChg, FactorId::Us10yChgBp, FactorId::UsdBroadPct,
                                         FactorId::BrentPct, FactorId::Curve2s10sChgBp};

// Closes of a ticker the panel lacks, placed on the panel's days, and their log returns.
void add_price_column(FactorPanel& panel, const std::map<int64_t, size_t>& row_of_day, const std::string& ticker,
                      const TickerColumns& cols, PriceBasis basis) {
  const size_t n = panel.days.size();
  PanelColumn col;
  col.values.assign(n, kNaN);
  col.batch_ids.assign(n, 0);
  col.latest_vintage = basis != PriceBasis::AvailableAsOf;
  const size_t m = std::min(cols.days.size(), cols.close.size());
  // Days the panel does not have are dropped, and panel days without a close stay NaN.
  for (size_t i = 0; i < m; ++i)
    if (auto it = row_of_day.find(cols.days[i]); it != row_of_day.end()) col.values[it->second] = cols.close[i];
  std::vector<double> ret(n, kNaN);
  // A return needs closes on two neighbouring rows, so closes of 100, NaN, 102 give no return on
  // any of the three rows rather than one spanning the gap.
  for (size_t r = 1; r < n; ++r)
    if (std::isfinite(col.values[r]) && std::isfinite(col.values[r - 1]))
      ret[r] = std::log(col.values[r] / col.values[r - 1]);
  // Returns and closes are stored together, because later steps test closes to decide whether a
  // ticker can be fitted.
  panel.returns.insert_or_assign(ticker, std::move(ret));
  panel.closes.insert_or_assign(ticker, std::move(col));
}

}  // namespace

std::expected<SectorFit, std::string> fit_ticker_exposure(const FactorPanel& panel, std::span<const FactorId> factors,
                                                          size_t last_row, std::string_view ticker) {
  // The longer window is preferred. Whatever reason sector_fit_window gives is replaced by the one
  // message below.
  for (uint64_t window : {uint64_t{500}, uint64_t{250}})
    if (auto f = sector_fit_window(panel, ticker, factors, last_row, window, std::nullopt)) return std::move(*f);
  return std::unexpected(std::string(kFitTooShort));
}

// Takes the panel by value because it adds columns to it; the caller's panel stays as it was
// unless moved in.
std::expected<PoolScenarioPnl, std::string> pool_scenario_pnl_on_panel(FactorPanel panel, const SectorPrices& prices,
                                                                       std::span<const std::string> tickers_in) {
  const size_t n = panel.days.size();
  if (n < 300) return std::unexpected("only " + core::count_text(n, "calendar day") + " in the exposure panel");
  std::map<int64_t, size_t> row_of_day;
  for (size_t r = 0; r < n; ++r) row_of_day.insert_or_assign(panel.days[r], r);

  // Sector funds come first in their own order, then the remaining tickers as given. This order
  // carries through to the fits, and the first fit can become the reference below.
  std::vector<std::string> tickers;
  for (const SectorFund& s : SECTORS) tickers.emplace_back(s.ticker);
  for (const std::string& t : tickers_in)
    if (std::find(tickers.begin(), tickers.end(), t) == tickers.end()) tickers.push_back(t);

  PoolScenarioPnl out;
  for (const std::string& t : tickers_in) {
    if (panel.closes.contains(t)) continue;
    if (auto it = prices.series.find(t); it != prices.series.end())
      add_price_column(panel, row_of_day, t, it->second, prices.basis);
    else
      out.skipped.emplace_back(t, "no recorded prices in the lake");
  }

  std::vector<FactorId> factors;
  // A factor without a change series in the panel is left out of the model for all tickers.
  for (FactorId f : kModelCandidates)
    if (panel.changes.contains(f)) factors.push_back(f);
  if (factors.empty()) return std::unexpected(std::string("no factor series in the exposure panel"));
  const size_t last_row = n - 1;

  SectorModelSet model;
  model.factors = factors;
  model.end = last_row;
  if (auto spy = fit_ticker_exposure(panel, factors, last_row, kBenchmarkTicker)) model.spy = std::move(*spy);
  for (const std::string& t : tickers) {
    // A requested ticker without prices already has its entry in skipped, so none is added here.
    if (!panel.closes.contains(t)) continue;
    if (auto f = fit_ticker_exposure(panel, factors, last_row, t))
      model.fits.push_back(std::move(*f));
    else
      out.skipped.emplace_back(t, f.error());
  }
  // Shrinkage must come before the scenarios run, as they use the adjusted fits. Without a
  // benchmark fit the fits stay unshrunk and the first one serves as reference for the factor
  // ranges.
  const SectorFit* reference = nullptr;
  if (model.spy) {
    shrink_to_spy(panel, model.fits, *model.spy);
    reference = &*model.spy;
  } else if (!model.fits.empty()) {
    reference = &model.fits.front();
  }
  model.ranges = model_set_ranges(panel, factors, reference);
  model.window = model.spy ? model.spy->window : 250;

  // Fixes the column order of the three pnl tables; the loops below walk out.tickers in the same
  // order.
  for (const SectorFit& f : model.fits) out.tickers.push_back(f.ticker);
  for (FactorId f : factors) out.factors.emplace_back(factor_key(f));

  for (const MacroScenario& sc : scenario_library()) {
    auto r = scenario_apply(model, sc, nullptr);
    if (!r) {
      out.skipped.emplace_back(sc.id, "scenario not run: " + exposure_error_text(r.error()));
      continue;
    }
    // A scenario that shocks an absent factor is dropped whole, since running it without that
    // shock would understate the move.
    if (!r->unused_shocks.empty()) {
      out.skipped.emplace_back(sc.id, "not run: factor(s) " + join_texts(r->unused_shocks) +
                                          " absent at this information set (not shown as zero)");
      continue;
    }
    out.basis_note = r->basis;
    out.flagged_series_used = out.flagged_series_used || r->any_latest_vintage;
    // The worst rarity among the shocks labels the scenario: codes 0, 2, 1 give 2, "OUT OF FIT
    // RANGE". The code indexes kRangeVerdicts, so a rarity value above 2 would need a new text
    // there.
    uint8_t code = 0;
    for (const ShockCheck& c : r->shock_checks) code = std::max(code, static_cast<uint8_t>(c.rarity));
    out.range_verdict.emplace_back(kRangeVerdicts[code]);
    out.range_code.push_back(code);
    out.scenarios.emplace_back(sc.id, sc.description);
    // From here the row is certain to be filled, so the arrays stay the same length; an early exit
    // placed after this point would break that.
    auto& mid = out.pnl_mid_pct.emplace_back();
    auto& low = out.pnl_low_pct.emplace_back();
    auto& high = out.pnl_high_pct.emplace_back();
    for (const std::string& t : out.tickers) {
      const SectorScenarioResult* row = sector_result_by_ticker(r->sectors, t);
      mid.push_back(row ? row->central_pct : kNaN);
      // An extrapolated result keeps its central move but shows no band, with NaN in both edges.
      const bool band = row && !row->extrapolated;
      low.push_back(band ? row->cond_low_pct : kNaN);
      high.push_back(band ? row->cond_high_pct : kNaN);
    }
  }

  for (const SectorFit& f : model.fits) {
    MemberFitSummary s;
    s.ticker = f.ticker;
    // A fit with fewer betas or t-statistics than factors gets NaN for the rest, so each summary
    // lists every model factor.
    for (size_t k = 0; k < factors.size(); ++k)
      s.exposures.push_back({std::string(factor_key(factors[k])), std::string(factor_unit_text(factors[k])),
                             k < f.betas.size() ? f.betas[k] : kNaN, k < f.t_hac.size() ? f.t_hac[k] : kNaN});
    s.window_start = format_day_iso(f.first_day);
    s.window_end = format_day_iso(f.last_day);
    s.r_squared = f.r2;
    s.observations = f.n;
    s.window_rows = f.window;
    out.fits.insert_or_assign(f.ticker, std::move(s));
  }

  // A table without scenarios is returned as an error, so a successful result holds at least one.
  if (out.scenarios.empty())
    return std::unexpected("no library scenario can run on the factors available at this information set (" +
                           join_texts(out.factors) + ")");
  return out;
}

std::expected<PoolScenarioPnl, std::string> pool_scenario_pnl(const std::string& lake_root, const SectorPrices& prices,
                                                              std::span<const std::string> tickers_in) {
  auto panel = exposure_factor_panel(MacroLake{lake_root, 0}, prices.basis != PriceBasis::AvailableAsOf, prices.cutoff);
  if (!panel) return std::unexpected("exposure panel: " + exposure_error_text(panel.error()));
  return pool_scenario_pnl_on_panel(std::move(*panel), prices, tickers_in);
}

}  // namespace qx::macro
