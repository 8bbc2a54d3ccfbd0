/*
 * Scores how often a two-standard-deviation band, fitted only on earlier rows, would have held the
 * next return. The target builders pair panel rows with returns; dvix_bucket_calibration then
 * slides a window over each pair of lists, has window_fit refit on it, and turns the following day
 * into two z-scores, one per band. bucket_tally_add accumulates these by size of VIX move, and
 * bucket_row converts the sums to shares and root mean squares once all targets are done. The line
 * functions print that result and compute nothing further than percentages.
 */
#include "macro/risk/calib.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "core/helpers.hpp"
#include "macro/core/dates.hpp"
#include "macro/core/numbers.hpp"
#include "macro/exposure/band.hpp"
#include "macro/exposure/ols.hpp"

namespace qx::macro {

namespace {

// In the order of the DvixBucket enumerators, whose values index this table directly; a new bucket
// needs its label at the same position.
constexpr std::string_view kLabels[kDvixBucketCount] = {
    "quiet |dVIX| < 2",  "mid 2 <= |dVIX| < 5", "large 5 <= |dVIX| < 8", "big |dVIX| >= 8",
    "big up dVIX >= +8", "big down dVIX <= -8", "beyond window max",
};

constexpr std::string_view kBasketMembers[9] = {"XLB", "XLE", "XLF", "XLI", "XLK", "XLP", "XLU", "XLV", "XLY"};

void bucket_line(std::string& out, const DvixBucketRow& r) {
  out += "  ";
  out += pad_right(r.label, 24);
  out += pad_left(std::to_string(r.sector_days), 12);
  out += pad_left(std::to_string(r.dates), 7);
  // One less than the heading's width, since the percent sign follows: 11 + 1 and 13 + 1 match the
  // 12 and 14 in calibration_sector_lines.
  out += pad_left(format_fixed(r.calm_share * 100, 1), 11);
  out += "%";
  out += pad_left(format_fixed(r.cond_share * 100, 1), 13);
  out += "%";
  out += pad_left(format_fixed(r.calm_rms_z, 2), 12);
  out += pad_left(format_fixed(r.cond_rms_z, 2), 12);
  out += "\n";
}

DvixBucketRow bucket_row(DvixBucket b, const BucketTally& t) {
  // An empty bucket divides by 1, so its shares and root mean squares come out as 0 rather than
  // NaN.
  const double d = t.sector_days == 0 ? 1.0 : static_cast<double>(t.sector_days);
  DvixBucketRow r;
  r.label = std::string(dvix_bucket_label(b));
  r.sector_days = t.sector_days;
  r.dates = t.dates.size();
  r.calm_share = static_cast<double>(t.calm_hits) / d;
  r.cond_share = static_cast<double>(t.cond_hits) / d;
  r.calm_rms_z = std::sqrt(t.calm_sq_sum / d);
  r.cond_rms_z = std::sqrt(t.cond_sq_sum / d);
  return r;
}

constexpr FactorId kVixOnly[1] = {FactorId::VixChg};

}  // namespace

std::string_view dvix_bucket_label(DvixBucket b) {
  return kLabels[static_cast<size_t>(b)];
}

// The row goes into a set, so eleven sectors scored on one day add 11 sector-days but a single
// date. A NaN z still counts as a sector-day and makes the bucket's sum of squares NaN.
void bucket_tally_add(BucketTally& tally, size_t row, double z_calm, double z_cond) {
  tally.sector_days += 1;
  if (std::fabs(z_calm) <= 2.0) tally.calm_hits += 1;
  if (std::fabs(z_cond) <= 2.0) tally.cond_hits += 1;
  tally.calm_sq_sum += z_calm * z_calm;
  tally.cond_sq_sum += z_cond * z_cond;
  tally.dates.insert(row);
}

std::expected<std::vector<CalibrationTarget>, ExposureError> sector_calibration_targets(const FactorPanel& panel,
                                                                                        size_t last_row) {
  std::vector<CalibrationTarget> out;
  out.reserve(SECTORS.size());
  for (const auto& s : SECTORS) {
    auto rows = usable_rows(panel, s.ticker, kVixOnly, last_row);
    if (!rows) return std::unexpected(rows.error());
    CalibrationTarget t;
    const auto& ret = panel.returns.at(std::string(s.ticker));
    t.returns.reserve(rows->size());
    // Copied before `rows` is moved from below; the two vectors stay parallel, which the
    // walk-forward relies on when it indexes both by the same position.
    for (size_t r : *rows) t.returns.push_back(ret[r]);
    t.rows = std::move(*rows);
    out.push_back(std::move(t));
  }
  return out;
}

std::expected<CalibrationTarget, ExposureError> basket_calibration_target(const FactorPanel& panel, size_t last_row) {
  // XLK supplies the candidate days, which already have a usable VIX change; the loop below then
  // drops those on which some member has no finite return.
  auto rows = usable_rows(panel, "XLK", kVixOnly, last_row);
  if (!rows) return std::unexpected(rows.error());
  std::vector<const std::vector<double>*> cols;
  for (std::string_view m : kBasketMembers) {
    auto it = panel.returns.find(std::string(m));
    if (it == panel.returns.end()) return std::unexpected(ExposureError::missing_series(std::string(m)));
    cols.push_back(&it->second);
  }
  CalibrationTarget t;
  for (size_t r : *rows) {
    double sum = 0;
    bool all = true;
    for (const auto* c : cols) {
      if (r >= c->size() || !std::isfinite((*c)[r])) {
        all = false;
        break;
      }
      // Log returns do not average across assets, so each is turned into a simple return,
      // averaged, and turned back. One member up 9 % with eight flat gives a sum of 0.09, a mean
      // of 0.01 and a result of log(1.01). The divisor 9 must match the length of kBasketMembers.
      sum += std::exp((*c)[r]) - 1;
    }
    if (!all) continue;
    t.rows.push_back(r);
    t.returns.push_back(std::log(1 + sum / 9));
  }
  return t;
}

namespace {

// What the calibration needs of one window's VIX-only fit and band model.
struct WindowFit {
  // `cov` is the variance of beta, and resid_sd the constant residual deviation behind the calm
  // band.
  double beta = 0, alpha = 0, resid_sd = 0, cov = 0;
  // The conditional residual variance at a change x is base + slope * (x / scale)^2, where scale
  // is the root mean square of the window's changes.
  double scale = 0, base = 0, slope = 0;
  double window_max = 0;
};

// The VIX-only least-squares fit with Newey-West errors and the band model of its
// residuals over one window, in four passes with the running sums side by side. It
// performs exactly the arithmetic of ols_fit and band_model_fit for one column, term by
// term in the same order, so its figures are theirs to the last bit: the walk-forward
// runs a fit for every sector-day, and the general routines' pass per sum left it
// waiting on one addition after another. Nothing is allocated: the buffers are the
// caller's, sized for the window. False where ols_fit refuses.
bool window_fit(std::span<const double> x, std::span<const double> y, uint64_t lag, std::span<double> xc,
                std::span<double> yc, std::span<double> e, std::span<double> u, std::span<double> d, WindowFit& f) {
  const size_t n = y.size();
  const double nd = static_cast<double>(n);
  double sy = 0, sx = 0;
  bool finite = true;
  for (size_t t = 0; t < n; ++t) {
    sy += y[t];
    sx += x[t];
    finite = finite && std::isfinite(y[t]) && std::isfinite(x[t]);
  }
  // The length test also keeps the n - 2 used as a divisor below positive.
  if (!finite || n < 9) return false;
  const double ybar = sy / nd, xbar = sx / nd;
  double a = 0, b = 0, ss = 0, window_max = 0;
  for (size_t t = 0; t < n; ++t) {
    yc[t] = y[t] - ybar;
    xc[t] = x[t] - xbar;
    a += xc[t] * xc[t];
    b += xc[t] * yc[t];
    ss += x[t] * x[t];
    window_max = std::max(window_max, std::fabs(x[t]));
  }
  // the one-by-one inverse: refused for a zero, NaN or infinite cross product
  if (!std::isfinite(a) || !(a > 0)) return false;
  const double ainv = 1.0 / a;
  f.beta = ainv * b;
  f.alpha = ybar - f.beta * xbar;
  f.window_max = window_max;
  f.scale = std::sqrt(ss / nd);
  // Scales the squared residuals so that, rounding aside, their mean equals resid_sd squared,
  // which divides by n - 2. For n = 500 the factor is 500 / 498, about 1.004.
  const double g = nd / static_cast<double>(n - 2);
  constexpr size_t kMaxLag = 8;
  double acc[kMaxLag + 1] = {};
  double ssr = 0, ubar = 0, dbar = 0;
  const size_t lags = std::min<uint64_t>(lag, kMaxLag);
  for (size_t t = 0; t < n; ++t) {
    const double r = yc[t] - f.beta * xc[t];
    e[t] = r;
    ssr += r * r;
    acc[0] += e[t] * e[t] * xc[t] * xc[t];
    // Reads only entries written in this or earlier turns of the loop; `l <= t` keeps the unsigned
    // t - l from wrapping. The two products in the brackets are equal for one column, so each pair
    // counts for both lag directions.
    for (size_t l = 1; l <= lags && l <= t; ++l) acc[l] += e[t] * e[t - l] * (xc[t] * xc[t - l] + xc[t - l] * xc[t]);
    // the band model's residuals are taken from the raw values, as the callers of
    // band_model_fit compute them
    const double rb = y[t] - f.alpha - f.beta * x[t];
    u[t] = rb * rb * g;
    // When every change in the window is 0 there is no scale to divide by; d stays 0 and the slope
    // later falls to 0.
    if (f.scale > 0) {
      const double z = x[t] / f.scale;
      d[t] = z * z;
    } else {
      d[t] = 0.0;
    }
    ubar += u[t];
    dbar += d[t];
  }
  const double s2 = ssr / static_cast<double>(n - 2);
  f.resid_sd = std::sqrt(s2);
  double v = acc[0];
  for (size_t l = 1; l <= lag; ++l) {
    double a_l = 0;
    if (l <= lags) {
      a_l = acc[l];
    } else {  // past the lags summed above (a window's lag is 5)
      for (size_t t = l; t < n; ++t) a_l += e[t] * e[t - l] * (xc[t] * xc[t - l] + xc[t - l] * xc[t]);
    }
    // Weights fall linearly with the lag: for lag 5 they are 5/6, 4/6, 3/6, 2/6 and 1/6. This
    // taper keeps the estimated variance from going negative, rounding aside.
    v += (1.0 - static_cast<double>(l) / static_cast<double>(lag + 1)) * a_l;
  }
  f.cov = ainv * v * ainv;  // the sandwich A^-1 S A^-1 of one column
  ubar /= nd;
  dbar /= nd;
  double var = 0, cov = 0;
  for (size_t t = 0; t < n; ++t) {
    var += (d[t] - dbar) * (d[t] - dbar);
    cov += (u[t] - ubar) * (d[t] - dbar);
  }
  f.slope = 0;
  // A negative slope would narrow the band on large moves, so it becomes 0, as does a NaN one,
  // because the comparison fails.
  if (var > 0 && cov / var > 0) f.slope = cov / var;
  const double c = ubar - f.slope * dbar;
  const double floor = 0.1 * ubar;
  // Keeps the variance at a zero move at a tenth of the mean or more. With ubar 2, slope 1.9 and
  // dbar 1, c is 0.1 and the floor 0.2, so base is 0.2. The NaN tests pick whichever side is a
  // number, without depending on the argument order of std::max.
  f.base = std::isnan(c) ? floor : std::isnan(floor) ? c : std::max(c, floor);
  return true;
}

}  // namespace

std::expected<BandCalibration, ExposureError> dvix_bucket_calibration(const FactorPanel& panel,
                                                                      std::span<const CalibrationTarget> targets) {
  std::array<BucketTally, kDvixBucketCount> tallies;
  BandCalibration out;
  std::optional<int64_t> first, last;
  const auto vit = panel.changes.find(FactorId::VixChg);
  constexpr size_t W = kCalibrationWindow;
  const uint64_t lag = newey_west_lag(W);
  // Shared by all windows of all targets; window_fit overwrites each element before reading it, so
  // nothing carries over between fits.
  std::vector<double> xc(W), yc(W), e(W), u(W), d(W);
  for (const auto& target : targets) {
    const size_t n = target.rows.size();
    if (n < W + 1 || vit == panel.changes.end()) continue;
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i) {
      const size_t r = target.rows[i];
      // A row past the end of the VIX series becomes NaN, and window_fit then refuses every window
      // that contains it.
      x[i] = r < vit->second.size() ? vit->second[r] : std::numeric_limits<double>::quiet_NaN();
    }
    // The window is positions p - W to p - 1, so the scored day never enters its own fit: position
    // 500 is scored from 0 to 499. These are usable rows, not calendar days, so gaps are stepped
    // over.
    for (size_t p = W; p < n; ++p) {
      WindowFit fit;
      const std::span<const double> wx(x.data() + (p - W), W);
      const std::span<const double> wy(target.returns.data() + (p - W), W);
      if (!window_fit(wx, wy, lag, xc, yc, e, u, d, fit)) continue;
      const double xp = x[p], yp = target.returns[p];
      const double m = fit.beta * xp;
      // Uncertainty in beta grows with the square of the move. The clamp stops a variance rounded
      // below zero from narrowing the bands.
      const double v = std::max(fit.cov, 0.0) * xp * xp;
      const double s = fit.scale;
      const double uu = s > 0 ? (xp / s) * (xp / s) : 0.0;
      const double z_calm = (yp - m) / std::sqrt(fit.resid_sd * fit.resid_sd + v);
      // A move of twice the window's scale has uu = 4 and a residual variance of base + 4 * slope,
      // while the calm band above keeps the same residual variance for any move.
      const double z_cond = (yp - m) / std::sqrt(fit.base + fit.slope * uu + v);
      const double ax = std::fabs(xp);
      const size_t row = target.rows[p];
      // Lower edges are inclusive: a move of exactly 5 is Large, exactly 8 is Big.
      const DvixBucket size_bucket = ax < 2   ? DvixBucket::Quiet
                                     : ax < 5 ? DvixBucket::Mid
                                     : ax < 8 ? DvixBucket::Large
                                              : DvixBucket::Big;
      bucket_tally_add(tallies[static_cast<size_t>(size_bucket)], row, z_calm, z_cond);
      // The last three buckets overlap the first four: a +9 day counts in Big and BigUp, and in
      // BeyondWindowMax too if its window saw nothing larger than 8.5. Only the first four add up
      // to `scored`.
      if (ax >= 8)
        bucket_tally_add(tallies[static_cast<size_t>(xp > 0 ? DvixBucket::BigUp : DvixBucket::BigDown)], row, z_calm,
                         z_cond);
      if (ax > fit.window_max)
        bucket_tally_add(tallies[static_cast<size_t>(DvixBucket::BeyondWindowMax)], row, z_calm, z_cond);
      const int64_t day = panel.days[row];
      // Targets can start and end on different days, so the range is the widest over all of them.
      if (!first || day < *first) first = day;
      if (!last || day > *last) last = day;
      out.scored += 1;
    }
  }
  // Past this point at least one day was scored, so `first` and `last` hold values and can be
  // dereferenced.
  if (out.scored == 0) return std::unexpected(ExposureError::insufficient(0, W + 1));
  out.first_date = format_day_iso(*first);
  out.last_date = format_day_iso(*last);
  for (size_t b = 0; b < kDvixBucketCount; ++b) out.rows[b] = bucket_row(static_cast<DvixBucket>(b), tallies[b]);
  out.window = W;
  return out;
}

void calibration_sector_lines(std::string& out, const BandCalibration& c) {
  out += "\n== walk-forward calibration of the one-day 2 sd band: VIX-only betas fitted on the ";
  out += std::to_string(c.window);
  out += " rows BEFORE each day, ";
  out += core::count_text(c.scored, "sector-day");
  out += " ";
  out += c.first_date;
  out += "..";
  out += c.last_date;
  out += "\n";
  out += "  ";
  out += pad_right("bucket (|dVIX| that day)", 24);
  out += pad_left("sector-days", 12);
  out += pad_left("dates", 7);
  out += pad_left("calm band", 12);
  out += pad_left("conditional", 14);
  out += pad_left("rms z calm", 12);
  out += pad_left("rms z cond", 12);
  out += "\n";
  for (const auto& r : c.rows) bucket_line(out, r);
  out +=
      "  (hit rate = share of realised sector moves inside the 2 sd band; a 95 % band should hit about 95 %. "
      "Sector-days are not independent: about 11 per date.)\n";
}

void calibration_basket_lines(std::string& out, const BandCalibration& c) {
  out +=
      "\n== same walk-forward for the equal-weight basket of the 9 original sectors (one target per date; band width "
      "from the basket's own regression, so correlated sector misses are inside it)\n";
  // Uses the sector table's row layout but prints no column line, so it reads best directly after
  // that table.
  for (const auto& r : c.rows) bucket_line(out, r);
}

}  // namespace qx::macro
