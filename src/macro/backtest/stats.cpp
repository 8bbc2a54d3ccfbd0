/*
 * Computes performance figures from a book's monthly returns and daily marks, and deflates a
 * Sharpe ratio for the number of trials behind it. Monthly returns drive the Sharpe, its two
 * intervals and the moments, while daily returns drive the drawdown and the year count behind the
 * cost rates. The deflated figure stays NaN in the book statistics, because it needs the trial
 * count and the spread across books, which a caller has only after all books are done. It works in
 * monthly units, so an annual Sharpe must first be divided by kSqrt12.
 */
#include "macro/backtest/stats.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "macro/core/erf.hpp"
#include "macro/core/quantile.hpp"
#include "macro/core/random.hpp"

namespace qx::macro {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Equal returns have no spread, even where their rounded mean leaves a tiny residue.
bool all_equal(const double* r, size_t n) {
  // The negated equality makes a NaN count as different. With no value or one value the loop does
  // not run and the result is true.
  for (size_t i = 1; i < n; ++i)
    if (!(r[i] == r[0])) return false;
  return true;
}
}  // namespace

double annual_sharpe(const double* r, size_t n) {
  if (n < 2 || all_equal(r, n)) return 0;
  double m = 0;
  for (size_t i = 0; i < n; ++i) m += r[i];
  m /= double(n);
  double s2 = 0;
  for (size_t i = 0; i < n; ++i) s2 += (r[i] - m) * (r[i] - m);
  const double var = s2 / double(n - 1);
  if (!(var > 0)) return 0;
  return m / std::sqrt(var) * kSqrt12;
}

VariantStats book_stats(BookRun run, bool bootstrap) {
  VariantStats s;
  std::vector<double> r;
  for (const auto& [label, v] : run.monthly) r.push_back(v);
  const size_t n = r.size();
  s.months = n;
  if (n == 0) {
    s.sharpe = s.t_mean = s.skew = 0;
    s.kurtosis = 3;
    s.lo_low = s.lo_high = s.boot_low = s.boot_high = s.cagr = s.vol = s.hit = kNaN;
  } else {
    const double nd = double(n);
    double m = 0, g = 1;
    for (double v : r) m += v, g *= 1 + v;
    m /= nd;
    double s2 = 0;
    for (double v : r) s2 += (v - m) * (v - m);
    // A book that lost everything or more has no real growth rate, hence NaN. Growth of 1.21 over
    // 24 months gives 1.21^(12/24) - 1 = 10% a year.
    s.cagr = g > 0 ? std::pow(g, 12 / nd) - 1 : kNaN;
    // Clearing s2 also brings m2 to zero below, so a flat series takes the default skew 0 and
    // kurtosis 3 instead of ratios of rounding residue.
    if (all_equal(r.data(), n)) s2 = 0;
    const double var = n > 1 ? s2 / (nd - 1) : kNaN;
    const double sd = std::sqrt(var);
    s.sharpe = n == 1 || !(var > 0) ? 0 : m / sd * kSqrt12;
    if (n == 1) {
      s.lo_low = s.lo_high = kNaN;
    } else {
      const double z = s.sharpe / kSqrt12;
      // The interval is worked out on the monthly Sharpe and then annualised. At Sharpe 0 over 48
      // months h is sqrt(1/48) x sqrt(12) x 1.96 = 0.98.
      const double h = std::sqrt((0.5 * z * z + 1) / nd) * kSqrt12 * 1.96;
      s.lo_low = s.sharpe - h;
      s.lo_high = s.sharpe + h;
    }
    s.vol = n == 1 ? kNaN : sd * kSqrt12;
    s.t_mean = n == 1 || !(var > 0) ? 0 : m / (sd / std::sqrt(nd));
    double above = 0;
    for (double v : r) above += v > 0 ? 1 : 0;
    s.hit = above / nd;
    const double m2 = s2 / nd;
    if (n < 3 || !(m2 > 0)) {
      s.skew = 0;
      s.kurtosis = 3;
    } else {
      double m3 = 0, m4 = 0;
      for (double v : r) {
        const double d = v - m;
        m3 += d * d * d;
        m4 += d * d * d * d;
      }
      m3 /= nd;
      m4 /= nd;
      s.skew = m3 / std::pow(m2, 1.5);
      s.kurtosis = m4 / (m2 * m2);
    }
    if (n >= 6 && bootstrap) {
      // The fixed seed makes the same returns give the same interval on each run.
      SplitMix64 rng(kBootstrapSeed);
      std::vector<double> sample(n), stats(kBootstrapResamples);
      for (size_t b = 0; b < kBootstrapResamples; ++b) {
        // the resample's sum and whether all its values are equal, taken as it is drawn
        size_t taken = 0;
        double sum = 0;
        bool equal = true;
        while (taken < n) {
          // Draws blocks of three consecutive months, wrapping at the end, to keep short-range
          // dependence. With n 7 the blocks hold 3, 3 and 1 months, and a start at index 6 takes
          // 6, 0, 1.
          size_t at = size_t(rng.next() % n);
          for (size_t k = 0; k < 3 && taken < n; ++k) {
            const double v = r[at];
            sample[taken++] = v;
            sum += v;
            equal = equal && v == sample[0];
            at = at + 1 == n ? 0 : at + 1;
          }
        }
        double sharpe = 0;
        if (!equal) {
          const double mean = sum / nd;
          double ss = 0;
          for (size_t i = 0; i < n; ++i) ss += (sample[i] - mean) * (sample[i] - mean);
          const double var = ss / (nd - 1);
          if (var > 0) sharpe = mean / std::sqrt(var) * kSqrt12;
        }
        stats[b] = sharpe;
      }
      std::sort(stats.begin(), stats.end());
      const auto point = [&](double p) {
        // 1999 is the last index of the 2,000 sorted values. For p 0.025, x is 49.975, so the
        // result lies 0.975 of the way from stats[49] to stats[50]; p must stay below 1 for i + 1
        // to exist.
        const double x = p * 1999;
        const size_t i = size_t(std::floor(x));
        const double f = x - double(i);
        return stats[i] + f * (stats[i + 1] - stats[i]);
      };
      s.boot_low = point(0.025);
      s.boot_high = point(0.975);
    } else {
      s.boot_low = s.boot_high = kNaN;
    }
  }
  double equity = 1, peak = 1;
  uint64_t run_days = 0;
  for (const auto& [day, d] : run.daily) {
    equity *= 1 + d;
    if (equity >= peak) {
      peak = equity;
      run_days = 0;
    } else {
      ++run_days;
      s.max_drawdown_days = std::max(s.max_drawdown_days, run_days);
      const double dd = 1 - equity / peak;
      if (dd > s.max_drawdown) s.max_drawdown = dd;
    }
  }
  // The floor keeps the divisions below defined when there are no daily marks.
  const double years = std::max(double(run.daily.size()) / 252, 1e-9);
  double turnover = 0;
  for (double t : run.turnover) turnover += t;
  s.turnover_per_year = turnover / years;
  s.cost_bp_per_year = run.cost_total * 10000 / years;
  s.borrow_bp_per_year = run.borrow_total * 10000 / years;
  s.dsr = kNaN;
  // The move comes last because the loops above still read run.
  s.run = std::move(run);
  return s;
}

double deflated_sharpe(double sr, double sr_sd, uint64_t trials, uint64_t months, double skew, double kurtosis) {
  if (months < 3) return kNaN;
  double sr0 = 0;
  // A single trial has no selection to correct for, so the hurdle stays 0; the formula would ask
  // for the normal quantile at probability 0.
  if (trials >= 2) {
    const double n = double(trials);
    const double z1 = norm_inv_cdf(1 - 1 / n), z2 = norm_inv_cdf(1 - 1 / (n * 2.718281828459045));
    sr0 = sr_sd * (0.42278433509846713 * z1 + 0.5772156649015329 * z2);
  }
  const double v = std::max(1 - skew * sr + (kurtosis - 1) / 4 * sr * sr, 1e-9);
  const double z = std::sqrt(double(months) - 1) * (sr - sr0) / std::sqrt(v);
  return 0.5 * (1 + erf_as7126(z / std::sqrt(2.0)));
}

}  // namespace qx::macro
