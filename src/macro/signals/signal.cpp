/*
 * Turns one panel month's composite scores into sized long and short rows. The decision month is
 * z-scored and ranked, while months whose exit close had been reached by then supply the rank IC
 * behind an evidence factor from 0 to 1, which multiplies each row's strength. A weight passes
 * through volatility sizing, the pool limit and the scenario cap, in that order. The cap rewrites
 * the rows in place, so the book is copied from them only afterwards.
 */
#include "macro/signals/signal.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/helpers.hpp"
#include "macro/core/numbers.hpp"
#include "macro/exposure/panel.hpp"

namespace qx::macro {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A ticker not in SECTORS gives an empty view, so its row carries an empty sector text instead of
// failing.
std::string_view sector_name(std::string_view ticker) {
  for (const SectorFund& s : SECTORS)
    if (s.ticker == ticker) return s.name;
  return {};
}

// Expects `days` in ascending order, because the first and last day are read from its ends.
// `names` is taken by value since it is sorted here, which breaks its pairing with the other
// lists.
IcSummary ic_summary(std::string label, const std::vector<double>& ics, std::vector<double> names,
                     const std::vector<int64_t>& days) {
  const SampleSummary m = sample_summary(ics);
  IcSummary s;
  s.label = std::move(label);
  s.months = m.n;
  s.mean = m.mean;
  s.sd = m.sd;
  s.t = m.t;
  s.hit_rate = m.hit;
  s.median_names = kNaN;
  // Without this return the median and the first and last day would read from empty lists; the
  // days stay 0.
  if (ics.empty()) return s;
  std::sort(names.begin(), names.end());
  // An even count takes the higher of the two middle values: 8, 9, 10, 11 gives 10, not 9.5.
  s.median_names = names[names.size() / 2];
  s.first_day = days.front();
  s.last_day = days.back();
  return s;
}

}  // namespace

// Each bound belongs to the level above it: 0.35 is MEDIUM and 0.65 is HIGH.
std::string_view conviction_text(double s) {
  if (s < 0.1) return "NONE (no demonstrated edge)";
  if (s < 0.35) return "LOW";
  if (s < 0.65) return "MEDIUM";
  return "HIGH";
}

// Takes the worst P&L over every scenario of every table. The rows must already hold their
// pool-capped weights, and these are overwritten, so a second call would work from the scaled
// book.
void scenario_cap_apply(RotationSignal& sig, std::span<const PoolScenarioPnl* const> tables, double cap_pct) {
  sig.scale = 1;
  sig.worst_scenario.reset();
  // With no table at all the weights stay as they are and only a note is left; a table that lacks
  // a held name blocks the book instead.
  if (tables.empty()) {
    sig.notes.emplace_back("Scenario cap NOT applied: no scenario table (exposures unavailable).");
    return;
  }
  std::vector<std::pair<std::string, double>> held;
  for (const SignalRow& r : sig.rows) held.emplace_back(r.ticker, r.weight);
  std::vector<std::string> missing;
  bool evaluated = false;
  double worst = 0;
  std::string worst_text;
  for (const PoolScenarioPnl* t : tables) {
    const auto column = [&](const std::string& ticker) -> std::optional<size_t> {
      const auto it = std::find(t->tickers.begin(), t->tickers.end(), ticker);
      if (it == t->tickers.end()) return std::nullopt;
      return size_t(it - t->tickers.begin());
    };
    // A held name needs a finite central estimate in every scenario of every table; one gap is
    // enough to list it as missing. Rows of weight 0 carry no risk and are passed over.
    for (const auto& [ticker, w] : held) {
      if (w == 0) continue;
      const auto j = column(ticker);
      bool covered = j.has_value();
      if (j)
        for (const auto& row : t->pnl_mid_pct) covered = covered && std::isfinite(row[*j]);
      if (!covered && std::find(missing.begin(), missing.end(), ticker) == missing.end()) missing.push_back(ticker);
    }
    for (size_t u = 0; u < t->scenarios.size(); ++u) {
      double p = 0;
      for (const auto& [ticker, w] : held) {
        const auto j = column(ticker);
        if (!j) continue;
        // A long is hurt at the low end of the band and a short at the high end: weight -0.1 with
        // a high of 3 adds -0.3.
        const double edge = w >= 0 ? t->pnl_low_pct[u][*j] : t->pnl_high_pct[u][*j];
        const double mid = t->pnl_mid_pct[u][*j];
        // The band counts only where range_code is 0. Otherwise twice the central move is charged
        // as a loss whatever its direction: weight 0.1 and mid +4 subtract 0.8.
        if (std::isfinite(edge) && t->range_code[u] == 0)
          p += w * edge;
        else if (std::isfinite(mid))
          p -= 2 * std::fabs(mid * w);
      }
      // The flag lets the first scenario replace the starting 0, so a book that gains everywhere
      // still reports its smallest gain. On a tie the earlier scenario keeps its text.
      if (!evaluated || p < worst) {
        worst = p;
        worst_text = t->scenarios[u].first + (t->flagged_series_used ? " (LATEST VINTAGE betas)" : "");
      }
      evaluated = true;
    }
  }
  // Stored before the coverage check, so a blocked book still shows a figure. It is the P&L before
  // any scaling.
  if (evaluated) sig.worst_pnl_pct = worst;
  if (!missing.empty()) {
    sig.scale = 0;
    const std::string names = join_texts(missing);
    for (SignalRow& r : sig.rows) {
      r.weight = 0;
      r.notes.push_back("size 0: no scenario estimate for " + names + " (the cap cannot be checked, so it blocks)");
    }
    sig.notes.push_back("Book sized to 0: held name(s) " + names + " have no scenario estimate.");
    return;
  }
  if (!evaluated) return;
  const double c = sizing_setting(cap_pct);
  // P&L is linear in the weights, so one factor brings the worst case exactly to the cap: worst -5
  // and cap 2 give 0.4, and the loss becomes 2. A cap of 0 sizes any losing book to 0.
  if (worst >= -c) return;
  sig.scale = c / -worst;
  sig.worst_scenario = worst_text;
  for (SignalRow& r : sig.rows) {
    r.weight *= sig.scale;
    r.notes.push_back("scaled x" + format_fixed(sig.scale, 2) + ": worst library scenario would lose " +
                      format_fixed(-worst, 2) + "% of equity at its adverse band edge (cap " + format_fixed(c, 1) +
                      "%)");
  }
}

// `cols.days` must be ascending: the binary search counts the closes dated up to `day`, so later
// ones are not read.
std::optional<double> realised_volatility(const TickerColumns& cols, int64_t day) {
  const size_t n = size_t(std::upper_bound(cols.days.begin(), cols.days.end(), day) - cols.days.begin());
  if (n == 0) return std::nullopt;
  const size_t last = n - 1;
  std::vector<double> rets;
  // Starts at 1 at the earliest because each return needs the close before it. With last = 100 the
  // steps run from 38 to 100, which is 63 returns before gaps are dropped.
  for (size_t j = std::max<size_t>(last >= 62 ? last - 62 : 0, 1); j <= last; ++j)
    if (cols.days[j] - cols.days[j - 1] <= 5) rets.push_back(std::log(cols.close[j] / cols.close[j - 1]));
  if (rets.size() < 30) return std::nullopt;
  double mean = 0;
  for (double r : rets) mean += r;
  mean /= double(rets.size());
  double ss = 0;
  for (double r : rets) ss += (r - mean) * (r - mean);
  const double vol = std::sqrt(ss / double(rets.size() - 1)) * kSqrt252;
  // Written as a negation so that NaN is rejected along with 0; the caller divides by this value.
  if (!(vol > 0)) return std::nullopt;
  return vol;
}

// `decision` indexes both the panel's months and `composites`, so it must be below both sizes.
RotationSignal rotation_signal_build(const RotationPanel& panel, std::span<const CompositeMonth> composites,
                                     const std::map<std::string, TickerColumns>& series,
                                     std::span<const PoolScenarioPnl* const> tables, const PoolsConfig& pools,
                                     size_t decision, const VerdictGate& verdict) {
  const RotationMonth& d = panel.months[decision];
  const CompositeMonth& c = composites[decision];
  // The decision month's fit picks the kind of score for the past months too, so the IC measures
  // the same kind of composite that is ranked.
  const bool fitted = c.beta.has_value();
  const auto scores_of = [&](const CompositeMonth& m) -> const std::vector<double>& {
    return fitted ? m.scores : m.ew_scores;
  };
  const uint64_t min_z = panel.config.min_z_count;
  const std::vector<double> z = zscore_min_count(scores_of(c), min_z);

  std::vector<double> ics, names;
  std::vector<int64_t> ic_days;
  for (const RotationMonth& m : panel.months) {
    // A month counts only once its forward window had closed by the decision close; using a later
    // exit would leak the future into the evidence. Without SPY's return no excess return exists.
    if (!m.exit_index || *m.exit_index > d.close_index || !std::isfinite(m.spy_fwd)) continue;
    uint64_t pairs = 0;
    const auto ic = excess_rank_ic(scores_of(composites[m.month]), m.fwd, m.spy_fwd, min_z, &pairs);
    if (!ic) continue;
    ics.push_back(*ic);
    names.push_back(double(pairs));
    ic_days.push_back(m.day);
  }

  RotationSignal sig;
  const char* label = fitted ? "walk-forward composite" : "equal-weight composite";
  sig.ic = ic_summary(label, ics, names, ic_days);
  // Evidence grows from 0 at the bar to 1 at two t units above it: t 3 against bar 2 gives 0.5.
  double evidence = 0;
  if (ics.size() >= kMinIcMonths && std::isfinite(verdict.bar))
    evidence = std::clamp((sig.ic.t - verdict.bar) * 0.5, 0.0, 1.0);
  // A failed verdict overrides even a strong t. The rows are still ranked and listed, but at zero
  // strength.
  if (!verdict.passed) evidence = 0;

  std::vector<size_t> order;
  for (size_t i = 0; i < z.size(); ++i)
    if (std::isfinite(z[i])) order.push_back(i);
  // The sort is stable, so equal scores keep the panel's ticker order.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return total_order_key(z[a]) > total_order_key(z[b]); });
  const size_t n = order.size();
  // Limiting k to half of n keeps the two sides apart: n = 5 and top_k = 3 give k = 2, two longs,
  // two shorts and the middle place unused.
  const size_t k = std::min<uint64_t>(n / 2, pools.top_k);

  sig.notes.push_back("Price basis: " + panel.basis_text + ".");
  sig.notes.emplace_back(
      "Flow confirmation: UNAVAILABLE. The lake holds no ETF share-count, creation/redemption or fund-flow series for "
      "these ETFs; dollar volume is activity, not flow, and is not used as a stand-in. CFTC positioning exists for "
      "futures but is not wired into the sector rotation.");
  sig.notes.emplace_back(
      "Signals are statistical rankings, not forecasts. Instrument menus are text, not orders; no broker is "
      "connected.");
  if (panel.latest_vintage_basis)
    sig.notes.emplace_back("LATEST VINTAGE inputs: every figure here is revision-biased.");
  sig.notes.emplace_back(
      "Risk model limits: it loses to a CAPM baseline in 4 of 7 historical replay windows (crises), so the scenario "
      "cap is a floor, not a guarantee. Shocks outside the fit range (or in the tail) carry no band here and are "
      "sized at 2x the central estimate.");
  if (!verdict.passed)
    sig.notes.push_back("Live size is 0: the backtest verdict has not passed its bar (" + verdict.text + ").");
  if (!fitted)
    sig.notes.push_back("Weights not yet fitted (" + core::count_text(c.train_months, "resolved month") + ", need " +
                        std::to_string(panel.config.min_train_months) + "): equal-weight composite used.");
  if (ics.size() < kMinIcMonths)
    sig.notes.push_back("Only " + core::count_text(ics.size(), "resolved month") + " of IC: evidence counted as zero.");

  const double risk = sizing_setting(pools.risk_per_signal_pct) / 100;
  const double cap = sizing_setting(pools.max_pool_weight_pct) / 100;
  std::vector<size_t> places;
  for (size_t p = 0; p < k; ++p) places.push_back(p);
  for (size_t p = n - k; p < n; ++p) places.push_back(p);
  for (size_t p : places) {
    const size_t i = order[p];
    SignalRow r;
    r.ticker = panel.tickers[i];
    // The side follows from the place in the ranking, since `places` skips the middle.
    r.short_side = p >= k;
    r.z = z[i];
    // The z part is full at 2 in either direction: z = -1.2 with evidence 0.5 gives 0.6 x 0.5 =
    // 0.3, which reads as LOW.
    r.strength = std::min(std::fabs(z[i]) * 0.5, 1.0) * evidence;
    std::optional<double> vol;
    if (auto it = series.find(r.ticker); it != series.end()) vol = realised_volatility(it->second, d.day);
    if (vol) {
      // Size is inverse to volatility: a risk of 1% gives 0.05 of equity at 20% volatility and
      // 0.025 at 40%.
      r.raw_weight = r.short_side ? -risk / *vol : risk / *vol;
    } else {
      r.raw_weight = 0;
      r.notes.emplace_back("no volatility estimate: size 0");
    }
    r.weight = r.strength * r.raw_weight;
    // The limit applies after strength, and raw_weight keeps the unlimited size. copysign leaves a
    // short negative.
    if (std::fabs(r.weight) > cap) {
      r.weight = std::copysign(cap, r.weight);
      r.notes.push_back("capped at the pool limit " + format_fixed(sizing_setting(pools.max_pool_weight_pct), 1) +
                        "% of equity");
    }
    r.sector = std::string(sector_name(r.ticker));
    r.conviction = std::string(conviction_text(r.strength));
    r.horizon = std::string(kSignalHorizon);
    const PoolSpec* pool = nullptr;
    // The first pool tied to this sector supplies the menu; pools.menus is the fallback, and with
    // neither the menu stays empty.
    for (const PoolSpec& ps : pools.pools)
      if (ps.sector && *ps.sector == r.ticker) {
        pool = &ps;
        break;
      }
    if (pool)
      r.menu = pool->menu;
    else if (auto it = pools.menus.find(r.ticker); it != pools.menus.end())
      r.menu = it->second;
    r.features = d.z[i];
    r.vol_pct = vol ? *vol * 100 : kNaN;
    r.rank = p + 1;
    r.ranked = n;
    sig.rows.push_back(std::move(r));
  }

  scenario_cap_apply(sig, tables, pools.scenario_loss_cap_pct);
  for (const SignalRow& r : sig.rows) sig.book.emplace_back(r.ticker, r.weight);
  sig.method = fitted ? "walk-forward ridge composite" : "equal-weight composite";
  sig.beta = c.beta;
  sig.train_months = c.train_months;
  sig.train_rows = c.train_rows;
  sig.decision_day = d.day;
  sig.incomplete_month = false;
  return sig;
}

}  // namespace qx::macro
