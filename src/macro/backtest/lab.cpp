/*
 * Turns the rows of one lake series into dated points, reads those points off on a grid of days,
 * and correlates a driver with a response over a range of lags. Loading leaves the points sorted
 * by availability day, which the as-of lookup needs for its binary search. The lag functions take
 * plain value arrays where a non-finite entry marks a gap, the same mark the lookup leaves for a
 * day without a usable value.
 */
#include "macro/backtest/lab.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "macro/core/dates.hpp"
#include "macro/core/vocabulary.hpp"
#include "macro/lake/load.hpp"
#include "macro/signals/stats.hpp"

namespace qx::macro {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

std::expected<LabSeries, std::string> lab_load_series(const std::string& lake_root, const std::string& id, bool assume,
                                                      int64_t assume_days) {
  const size_t colon = id.find(':');
  if (colon == std::string::npos) return std::unexpected(std::string("series id must be source:key"));
  const std::string source = id.substr(0, colon), key = id.substr(colon + 1);
  auto rows = lake_load_source(MacroLake{lake_root, 0}, source, std::numeric_limits<int64_t>::max(), 2);
  if (!rows) return std::unexpected(id + ": " + rows.error());
  LabSeries out;
  out.id = id;
  for (const MacroObservation& r : rows->rows) {
    if (!r.series_key || *r.series_key != key || r.status != 0 || !std::isfinite(r.value)) continue;
    const bool flagged = (r.quality & kQualityLatestVintage) != 0;
    int64_t at = 0;
    // With assume_days 30, a period ending on day 100 counts as available on day 130.
    const int64_t assumed = r.period_end + assume_days * kNsPerDay;
    if (r.publication == 1) {
      ++out.no_evidence_rows;
      out.latest_vintage = out.latest_vintage || flagged;
      // The assumed date wins over the flag. Otherwise a flagged row dates from its ingestion, and
      // an unflagged one from the later of its publication and vintage times.
      at = assume ? assumed : flagged ? r.ingested_at : std::max(r.published_at, r.vintage_at);
    } else if (r.publication == 3) {
      ++out.no_evidence_rows;
      out.latest_vintage = true;
      at = assume ? assumed : r.ingested_at;
    } else {
      out.latest_vintage = out.latest_vintage || flagged;
      at = std::max(r.published_at, r.vintage_at);
    }
    out.points.push_back({floor_div(at, kNsPerDay), r.value, floor_div(r.period_start, kNsPerDay)});
  }
  if (out.points.empty()) return std::unexpected("no rows for " + id);
  std::stable_sort(out.points.begin(), out.points.end(), [](const LabPoint& a, const LabPoint& b) {
    return a.available_day != b.available_day ? a.available_day < b.available_day : a.period_day < b.period_day;
  });
  out.rows = out.points.size();
  return out;
}

std::vector<double> series_values_as_of(std::span<const int64_t> grid, std::span<const LabPoint> points,
                                        int64_t stale_days) {
  // best[i]: among points[0..i], the one with the greatest period start, the later on ties
  std::vector<size_t> best(points.size());
  // Period days 10, 20, 15, 20 give best 0, 1, 1, 3: the late row for period 15 does not displace
  // period 20, but the second row for 20 does.
  for (size_t i = 0; i < points.size(); ++i)
    best[i] = i == 0 || points[i].period_day >= points[best[i - 1]].period_day ? i : best[i - 1];
  std::vector<double> out;
  out.reserve(grid.size());
  for (int64_t g : grid) {
    // b counts the points available on or before g, so best[b - 1] looks at exactly those.
    const size_t b = size_t(std::upper_bound(points.begin(), points.end(), g,
                                             [](int64_t day, const LabPoint& p) { return day < p.available_day; }) -
                            points.begin());
    if (b == 0) {
      out.push_back(kNaN);
      continue;
    }
    const LabPoint& p = points[best[b - 1]];
    out.push_back(g - p.available_day > stale_days ? kNaN : p.value);
  }
  return out;
}

LagStat lab_lag_stat(std::span<const double> driver, std::span<const double> response, std::span<const size_t> windows,
                     int64_t lag) {
  LagStat s;
  s.lag = lag;
  std::vector<double> x, y;
  for (size_t t : windows) {
    // Lag 0 pairs driver[t] with response[t + 1], and lag -1 pairs equal indices. The arithmetic
    // is signed so that a negative lag near the start drops below zero and is skipped.
    const int64_t j = int64_t(t) + lag + 1;
    if (j < 0 || j >= int64_t(response.size()) || t >= driver.size()) continue;
    if (!std::isfinite(driver[t]) || !std::isfinite(response[size_t(j)])) continue;
    x.push_back(driver[t]);
    y.push_back(response[size_t(j)]);
  }
  s.n = x.size();
  s.r = kNaN;
  if (s.n >= 3) {
    double mx = 0, my = 0;
    for (size_t i = 0; i < s.n; ++i) mx += x[i], my += y[i];
    mx /= double(s.n);
    my /= double(s.n);
    double sxy = 0, sxx = 0, syy = 0;
    for (size_t i = 0; i < s.n; ++i) {
      sxy += (x[i] - mx) * (y[i] - my);
      sxx += (x[i] - mx) * (x[i] - mx);
      syy += (y[i] - my) * (y[i] - my);
    }
    if (sxx > 0 && syy > 0) s.r = sxy / std::sqrt(sxx * syy);
  }
  // A NaN r fails the comparison and gives t 0, as does a perfect correlation, where the divisor
  // would be zero. With r 0.5 and n 27, t is about 2.89.
  s.t = std::fabs(s.r) < 1 && s.n > 2 ? s.r * std::sqrt(double(s.n - 2) / (1 - s.r * s.r)) : 0;
  s.rho = rank_ic(x, y);
  return s;
}

std::vector<LagStat> lab_lag_stats(std::span<const double> driver, std::span<const double> response,
                                   std::span<const size_t> windows, int64_t lowest, int64_t highest) {
  std::vector<LagStat> out;
  for (int64_t l = lowest; l <= highest; ++l) out.push_back(lab_lag_stat(driver, response, windows, l));
  return out;
}

}  // namespace qx::macro
