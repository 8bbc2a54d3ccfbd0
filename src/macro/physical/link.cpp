/*
 * Turns paired samples into one LinkPairStats. The centred sums from moments give the Pearson
 * correlation and the slope, and the same sums over average ranks give Spearman. Slow-moving
 * series hold fewer independent pairs than rows, so x is also correlated with rotated copies of y,
 * and the size of those chance correlations sets n_eff and through it t_eff.
 */
#include "macro/physical/link.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "macro/core/ranks.hpp"
#include "macro/physical/panel_view.hpp"

namespace qx::macro {

namespace {

struct Moments {
  double mx = 0, my = 0, sxy = 0, sxx = 0, syy = 0;
};

// Needs at least one pair and y as long as x, since n and the loop bound come from x alone.
Moments moments(std::span<const double> x, std::span<const double> y) {
  Moments m;
  const double n = static_cast<double>(x.size());
  for (double v : x) m.mx += v;
  for (double v : y) m.my += v;
  m.mx /= n, m.my /= n;
  for (size_t i = 0; i < x.size(); ++i) {
    const double dx = x[i] - m.mx, dy = y[i] - m.my;
    m.sxy += dx * dy;
    m.sxx += dx * dx;
    m.syy += dy * dy;
  }
  return m;
}

// Rounding can carry a near-perfect correlation just past 1 or -1.
double clamp1(double v) {
  return std::min(1.0, std::max(-1.0, v));
}

}  // namespace

void panel_points_unzip(const std::vector<PanelPoint>& points, std::vector<int64_t>& days,
                        std::vector<double>& values) {
  days.clear(), values.clear();
  days.reserve(points.size()), values.reserve(points.size());
  for (const PanelPoint& p : points) days.push_back(p.day), values.push_back(p.value);
}

std::optional<LinkPairStats> link_pair_stats(int64_t lag, std::span<const double> x, std::span<const double> y,
                                             uint64_t block) {
  if (x.size() != y.size() || x.size() < 4) return std::nullopt;
  const size_t n = x.size();
  const Moments m = moments(x, y);
  if (m.sxx <= 0 || m.syy <= 0) return std::nullopt;
  LinkPairStats s;
  s.lag = lag;
  s.n = n;
  const std::vector<double> rx = average_ranks(x), ry = average_ranks(y);
  const Moments mr = moments(rx, ry);
  s.spearman = (mr.sxx <= 0 || mr.syy <= 0) ? std::numeric_limits<double>::quiet_NaN()
                                            : clamp1(mr.sxy / std::sqrt(mr.sxx * mr.syy));
  const double nd = static_cast<double>(n);
  if (n < 8) {
    s.n_eff = nd;
  } else {
    const uint64_t b = std::min<uint64_t>(block, n / 4);
    // Shifts below j, at either end of the circle, are left out because a slow series still
    // resembles itself there. With n = 100 and block = 53, b is 25 and the shifts run from 25 to
    // 75.
    const size_t j = b >= 3 ? b : 2;
    std::vector<double> dx(n), dy(n);
    double D = 0, F = 0;
    for (size_t i = 0; i < n; ++i) {
      dx[i] = x[i] - m.mx, dy[i] = y[i] - m.my;
      D += dx[i] * dx[i], F += dy[i] * dy[i];
    }
    const double norm = std::sqrt(D * F);
    // dy twice over, so dy[(i + k) mod n] is dy2[i + k]; shifts are taken a block at a time
    // with one accumulator each, every sum still running over i in index order (the same
    // result as one shift after another), which lets the block's sums proceed side by side.
    constexpr size_t kBlock = 16;
    // The extra kBlock zeros keep row[b] in bounds in the last block, where all 16 accumulators
    // run although just kb of them are used.
    std::vector<double> dy2(2 * n + kBlock, 0.0);
    for (size_t i = 0; i < n; ++i) dy2[i] = dy2[i + n] = dy[i];
    double sum_sq = 0;
    size_t shifts = 0;
    for (size_t k0 = j; k0 <= n - j; k0 += kBlock) {
      const size_t kb = std::min(kBlock, n - j - k0 + 1);
      double acc[kBlock] = {};
      for (size_t i = 0; i < n; ++i) {
        const double xi = dx[i];
        const double* row = dy2.data() + i + k0;
        for (size_t b = 0; b < kBlock; ++b) acc[b] += xi * row[b];
      }
      for (size_t b = 0; b < kb; ++b) {
        const double c = acc[b] / norm;
        sum_sq += c * c;
        ++shifts;
      }
    }
    const double mean = shifts ? sum_sq / static_cast<double>(shifts) : 0.0;
    // Unrelated samples of m independent pairs have a mean squared correlation near 1 / (m - 1),
    // solved here for m: a mean of 0.05 gives 21, capped at the real pair count.
    s.n_eff = mean <= 0 ? nd : std::min(1.0 / mean + 1.0, nd);
  }
  s.r = clamp1(m.sxy / std::sqrt(m.sxx * m.syy));
  if (std::fabs(s.r) >= 1) {
    // Here 1 - r * r would be zero or less, so t takes the infinity with the sign of r.
    s.t = s.t_eff = std::copysign(std::numeric_limits<double>::infinity(), s.r);
  } else {
    s.t = s.r * std::sqrt((nd - 2) / (1 - s.r * s.r));
    s.t_eff = s.n_eff <= 3 ? 0.0 : s.r * std::sqrt((s.n_eff - 2) / (1 - s.r * s.r));
  }
  s.slope = m.sxy / m.sxx;
  return s;
}

}  // namespace qx::macro
