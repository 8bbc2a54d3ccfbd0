/*
 * Runs a fixed set of strategy variants over one panel and judges the primary one against a bar
 * set in code. The steps depend on each other: the books give the Sharpe ratios, the ledger gives
 * the trial count, and the spread of the Sharpes together with that count gives each deflated
 * figure. Benchmarks, the active return, the rank correlations and the sector legs are added
 * around this, and the verdict draws on the primary book and the last rank correlation row. The
 * books share one start month, the first with a fitted model, which makes their monthly series
 * comparable by position.
 */
#include "macro/backtest/suite.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/helpers.hpp"
#include "macro/backtest/ledger.hpp"
#include "macro/core/numbers.hpp"
#include "macro/signals/rotation.hpp"
#include "macro/signals/stats.hpp"

namespace qx::macro {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Reads the first m entries of both series, so m must not exceed either length. A series without
// spread gives NaN, which the caller leaves out of its average.
double pearson(const std::vector<double>& a, const std::vector<double>& b, size_t m) {
  double ma = 0, mb = 0;
  for (size_t i = 0; i < m; ++i) ma += a[i], mb += b[i];
  ma /= double(m);
  mb /= double(m);
  double c = 0, sa = 0, sb = 0;
  for (size_t i = 0; i < m; ++i) {
    c += (a[i] - ma) * (b[i] - mb);
    sa += (a[i] - ma) * (a[i] - ma);
    sb += (b[i] - mb) * (b[i] - mb);
  }
  if (!(sa > 0) || !(sb > 0)) return kNaN;
  return c / std::sqrt(sa * sb);
}

std::vector<double> monthly_values(const BookRun& r) {
  std::vector<double> v;
  for (const auto& [label, x] : r.monthly) v.push_back(x);
  return v;
}

}  // namespace

// Gives 2 x (4 + 1 + 1) + 2 = 14 variants. The names are more than labels: they go into the ledger
// lines and are used to find the primary and long-only books, so renaming one adds a trial and can
// break a lookup.
std::vector<VariantSpec> suite_variants() {
  std::vector<VariantSpec> v;
  for (bool long_only : {false, true}) {
    const std::string side = long_only ? "long-only" : "long-short";
    for (uint8_t f = 0; f < 4; ++f)
      v.push_back({VariantKind::SingleFeature, f, std::string(kFeatureNames[f]) + " " + side, long_only, false});
    v.push_back({VariantKind::EqualWeightComposite, 0, "equal-weight composite " + side, long_only, false});
    v.push_back({VariantKind::WalkForwardComposite, 0, "walk-forward composite " + side, long_only, false});
  }
  v.push_back({VariantKind::WalkForwardComposite, 0, "walk-forward composite long-short, evidence-gated", false, true});
  v.push_back({VariantKind::WalkForwardComposite, 0, "walk-forward composite long-only, evidence-gated", true, true});
  return v;
}

// Builds one row per feature and then the two composites, in that order; the verdict reads the
// last row as the walk-forward one. Months without an exit or a finite benchmark return are left
// out.
std::vector<IcRow> ic_table(const BacktestPanel& p) {
  std::vector<IcRow> rows;
  std::vector<double> x;
  for (size_t row = 0; row < 6; ++row) {
    IcRow out;
    out.name = row < 4    ? std::string(kFeatureNames[row])
               : row == 4 ? "equal-weight composite"
                          : "walk-forward composite";
    std::vector<double> ics, sizes;
    std::vector<int64_t> labels;
    for (const RotationMonth& e : p.panel->months) {
      if (!e.exit_index || !std::isfinite(e.spy_fwd)) continue;
      x.clear();
      // A feature row ranks the month's cross-section z-scores, the values the composites
      // are built from: two measured values that the z-score rounds together tie.
      if (row < 4)
        for (const FeatureRow& f : e.z) x.push_back(f[row]);
      else
        x = row == 4 ? (*p.models)[e.month].ew_scores : (*p.models)[e.month].scores;
      uint64_t c = 0;
      const auto ic = excess_rank_ic(x, e.fwd, e.spy_fwd, p.min_names, &c);
      if (!ic) continue;
      ics.push_back(*ic);
      sizes.push_back(double(c));
      labels.push_back(e.day);
    }
    const SampleSummary s = sample_summary(ics);
    out.n = s.n;
    out.mean = s.mean;
    out.sd = s.sd;
    out.t = s.t;
    out.hit = s.hit;
    out.median_names = kNaN;
    if (!sizes.empty()) {
      std::sort(sizes.begin(), sizes.end());
      // Takes the upper of the two middle values when the count is even: sizes 9, 10, 11, 12 give
      // 11.
      out.median_names = sizes[sizes.size() / 2];
      out.first_label = labels.front();
      out.last_label = labels.back();
    }
    rows.push_back(std::move(out));
  }
  return rows;
}

// Records how each sector did in the months when the walk-forward scores put it in the top or the
// bottom group. Both groups hold returns in percent over the benchmark, so a bottom pick that
// worked shows a negative mean.
std::vector<SectorLegRow> sector_leg_table(const BacktestPanel& p, size_t start) {
  const size_t nt = p.panel->tickers.size();
  std::vector<std::vector<double>> top(nt), bottom(nt);
  for (size_t m = start; m < p.panel->months.size(); ++m) {
    const RotationMonth& mo = p.panel->months[m];
    if (!mo.exit_index) continue;
    const std::vector<double>& scores = (*p.models)[m].scores;
    std::vector<double> realised(nt, kNaN);
    const int64_t fill = p.panel->calendar[mo.entry_index], end = p.panel->calendar[*mo.exit_index];
    for (size_t s = 0; s < nt; ++s) {
      double entry;
      if (!backtest_close(p, p.panel->tickers[s], fill, entry)) continue;
      const auto it = p.prices->find(p.panel->tickers[s]);
      const auto& days = it->second.days;
      // n counts the closes dated on or before the exit day, so close[n - 1] is the last one known
      // by then, even if the sector has no bar on the exit day itself.
      const size_t n = size_t(std::upper_bound(days.begin(), days.end(), end) - days.begin());
      if (n == 0) continue;
      // An entry at 50, a last close of 52 and a benchmark return of 0.01 give 0.04 - 0.01 = 0.03.
      realised[s] = it->second.close[n - 1] / entry - 1 - mo.spy_fwd;
    }
    std::vector<size_t> cand;
    for (size_t s = 0; s < std::min(nt, scores.size()); ++s)
      if (std::isfinite(scores[s]) && std::isfinite(realised[s])) cand.push_back(s);
    if (cand.size() < p.min_names) continue;
    // Highest score first. Tied scores keep the panel's ticker order, which makes the groups
    // repeatable.
    std::stable_sort(cand.begin(), cand.end(),
                     [&](size_t a, size_t b) { return total_order_key(scores[a]) > total_order_key(scores[b]); });
    // Capping k at half the candidates keeps the two groups apart: with top_k 3, nine candidates
    // give 3 per side and five give 2, leaving the middle one out.
    const size_t n = cand.size(), k = std::min<uint64_t>(n / 2, p.top_k);
    for (size_t i = 0; i < k; ++i) top[cand[i]].push_back(100 * realised[cand[i]]);
    for (size_t i = n - k; i < n; ++i) bottom[cand[i]].push_back(100 * realised[cand[i]]);
  }
  std::vector<SectorLegRow> out;
  for (size_t s = 0; s < nt; ++s) {
    const SampleSummary a = sample_summary(top[s]), b = sample_summary(bottom[s]);
    out.push_back({p.panel->tickers[s], a.n, a.mean, a.t, a.hit, b.n, b.mean, b.t, b.hit});
  }
  return out;
}

// Shrinks the trial count for correlated variants by moving linearly from n at correlation 0 to 1
// at correlation 1. With 22 trials and 0.5 it gives 22 x 0.5 + 0.5 = 11.5. A negative or
// non-finite correlation counts as 0, so the result does not exceed the raw count, except that it
// is at least 1.
double effective_trial_count(uint64_t trials, double corr) {
  const double rho = std::isfinite(corr) ? std::clamp(corr, 0.0, 1.0) : 0.0;
  const double n = double(trials);
  return std::min(std::max(n, 1.0), std::max(1.0, n * (1 - rho) + rho));
}

std::expected<SuiteResult, std::string> backtest_suite_run(const BacktestPanel& p, const std::string& ledger_path) {
  const auto& models = *p.models;
  // models.size() stands for not found. A month counts as fitted once it has a beta.
  size_t start = models.size();
  for (size_t i = 0; i < models.size(); ++i)
    if (models[i].beta) {
      start = i;
      break;
    }
  if (start == models.size())
    return std::unexpected(std::string("no month has a fitted walk-forward model yet (not enough resolved history)"));
  SuiteResult out;
  out.start_month = start;
  const std::vector<VariantSpec> specs = suite_variants();
  for (const VariantSpec& s : specs) out.variants.push_back(book_stats(run_variant_book(p, s, start)));

  std::vector<std::string> lines;
  for (const VariantSpec& s : specs)
    lines.push_back(variant_ledger_line(s.name, p.top_k, p.cost_bp, p.borrow_bp_annual));
  // The ledger is updated before any figure is deflated, so this run's own variants are part of
  // the count used below.
  const TrialCount tc = record_trials(ledger_path, lines, specs.size());
  out.trials = tc.trials;
  out.ledger_note = tc.note;

  std::vector<std::vector<double>> monthly;
  for (const VariantStats& v : out.variants) monthly.push_back(monthly_values(v.run));
  double corr_sum = 0;
  size_t corr_n = 0;
  for (size_t i = 0; i < monthly.size(); ++i)
    for (size_t j = i + 1; j < monthly.size(); ++j) {
      // The series begin at the same month, so equal positions mean the same month and the shorter
      // length bounds the overlap. Pairs with fewer than 3 months are skipped.
      const size_t m = std::min(monthly[i].size(), monthly[j].size());
      if (m < 3) continue;
      const double c = pearson(monthly[i], monthly[j], m);
      if (std::isfinite(c)) corr_sum += c, ++corr_n;
    }
  out.mean_pair_corr = corr_n ? corr_sum / double(corr_n) : 0;

  std::vector<double> monthly_sr;
  for (const VariantStats& v : out.variants) monthly_sr.push_back(v.sharpe / kSqrt12);
  out.sr_dispersion = sample_summary(monthly_sr).sd;
  // This needs a second pass over the variants, since the dispersion is known only once all their
  // Sharpes are.
  for (VariantStats& v : out.variants)
    v.dsr = deflated_sharpe(v.sharpe / kSqrt12, out.sr_dispersion, out.trials, v.months, v.skew, v.kurtosis);

  out.spy = book_stats(run_benchmark_book(p, "SPY buy-and-hold", false, start));
  out.equal_weight = book_stats(run_benchmark_book(p, "equal-weight sectors", true, start));

  size_t primary = specs.size();
  for (size_t i = 0; i < specs.size(); ++i)
    if (specs[i].name == kPrimaryVariant) {
      primary = i;
      break;
    }
  if (primary == specs.size()) return std::unexpected(std::string("primary variant missing"));
  out.primary_index = primary;
  out.effective_trials = effective_trial_count(out.trials, out.mean_pair_corr);

  std::vector<double> lo;
  for (size_t i = 0; i < specs.size(); ++i)
    if (specs[i].name == "walk-forward composite long-only") {
      lo = monthly[i];
      break;
    }
  const std::vector<double> ew = monthly_values(out.equal_weight.run);
  // The active return is the long-only walk-forward book less the equal-weight one, month by
  // month. If no variant has the name searched for above, lo is empty, m is 0 and the active
  // ratios keep their defaults.
  const size_t m = std::min(lo.size(), ew.size());
  out.active_months = m;
  if (m >= 2) {
    std::vector<double> act(m);
    for (size_t i = 0; i < m; ++i) act[i] = lo[i] - ew[i];
    double a = 0;
    for (double x : act) a += x;
    a /= double(m);
    double ss = 0;
    for (double x : act) ss += (x - a) * (x - a);
    const double var = ss / double(m - 1);
    if (var > 0) {
      out.active_ir = a / std::sqrt(var) * kSqrt12;
      out.active_t = a / (std::sqrt(var) / std::sqrt(double(m)));
    }
  }

  out.ic_rows = ic_table(p);
  const VariantStats& pv = out.variants[primary];
  const double t = out.ic_rows.back().t;
  // label points at the text of one of three constants, and edge is set by comparing that address,
  // not the characters. A NaN bootstrap bound, as with fewer than 6 months, fails both tests and
  // leaves the verdict at none.
  const char* label = kVerdictNone.data();
  if (t >= 2 && pv.boot_low > 0 && pv.dsr >= 0.95)
    label = kVerdictEdge.data();
  else if (pv.boot_low > 0)
    label = kVerdictSuggestive.data();
  out.edge = label == kVerdictEdge.data();
  out.verdict_text = std::string(label) + ": primary book Sharpe " + format_fixed(pv.sharpe, 2, true) +
                     " (95% bootstrap " + format_fixed(pv.boot_low, 2, true) + " to " +
                     format_fixed(pv.boot_high, 2, true) + "), deflated Sharpe " + format_fixed(pv.dsr, 2) + " for " +
                     core::count_text(out.trials, "variant") + " tried, walk-forward IC t " + format_fixed(t, 2, true) +
                     ". Bar fixed in advance: lower bootstrap bound > 0 and DSR >= 0.95 and IC t >= 2.";
  const double eff = std::round(out.effective_trials);  // halves away from zero
  // A second deflated figure for the primary book, with the rounded effective count in place of
  // the raw one. It is reported beside the verdict and does not enter it.
  out.primary_dsr_effective = deflated_sharpe(pv.sharpe / kSqrt12, out.sr_dispersion, uint64_t(std::max(1.0, eff)),
                                              pv.months, pv.skew, pv.kurtosis);
  // Walks back to the latest month that has an exit. The decrement sits in the condition so that
  // the unsigned index also covers 0 and then stops.
  for (size_t i = p.panel->months.size(); i-- > 0;)
    if (p.panel->months[i].exit_index) {
      out.last_resolved_label = p.panel->months[i].day;
      break;
    }
  out.start_label = p.panel->months[start].day;
  out.sector_rows = sector_leg_table(p, start);
  return out;
}

}  // namespace qx::macro
