/*
 * Scans each chokepoint's daily transit totals for slumps against their own earlier level and adds
 * the Brent price moves around each one. Windows are counted in array positions, so a series is
 * used only if its days follow each other without a gap. After a recovery the scan skips ahead,
 * and an episode still open at the end of the data is the chokepoint's last.
 */
#include "macro/physical/episodes.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace qx::macro {

namespace {

constexpr std::string_view kCodes[] = {"HORMUZ", "MALACCA", "SUEZ", "BAB_EL_MANDEB", "PANAMA", "BOSPORUS"};

double mean_of(const std::vector<PanelPoint>& p, size_t from, size_t to_inclusive) {
  double s = 0;
  for (size_t k = from; k <= to_inclusive; ++k) s += p[k].value;
  return s / static_cast<double>(to_inclusive - from + 1);
}

// The last value on or before the day, when it lies at most 5 days before it.
std::optional<double> brent_near(const std::vector<PanelPoint>& b, int64_t day) {
  // Needs points in ascending day order. For day 100, a last point on day 95 counts and one on day
  // 94 does not.
  const auto it = std::upper_bound(b.begin(), b.end(), day, [](int64_t d, const PanelPoint& p) { return d < p.day; });
  if (it == b.begin()) return std::nullopt;
  const PanelPoint& p = *(it - 1);
  if (day - p.day > 5) return std::nullopt;
  return p.value;
}

}  // namespace

std::vector<ChokepointEpisode> chokepoint_episodes(const PanelSeriesLookup& panel) {
  std::vector<ChokepointEpisode> out;
  const auto brent_ref = panel("fred", "DCOILBRENTEU", std::nullopt);
  const std::vector<PanelPoint>* brent = brent_ref ? brent_ref->points : nullptr;
  for (std::string_view code : kCodes) {
    const auto s = panel("portwatch", "CHOKE_" + std::string(code) + "_TOTAL", std::nullopt);
    if (!s || !s->points) continue;
    const std::vector<PanelPoint>& v = *s->points;
    const size_t n = v.size();
    // Index 98 is the first day tested, so 99 points are the minimum.
    if (n < 99) continue;
    bool daily = true;
    for (size_t k = 1; k < n && daily; ++k) daily = v[k].day - v[k - 1].day == 1;
    if (!daily) continue;
    const double latest = mean_of(v, n - 7, n - 1);
    size_t i = 98;
    while (i < n) {
      // At i = 98 the 7-day mean covers 92 to 98 and the baseline 1 to 90, so the two never
      // overlap.
      const double m7 = mean_of(v, i - 6, i), b90 = mean_of(v, i - 97, i - 8);
      // With a baseline of 40 an episode starts below 20 and ends at 32 or more. A NaN mean starts
      // none.
      if (!(b90 >= 10.0 && m7 < 0.5 * b90)) {
        ++i;
        continue;
      }
      ChokepointEpisode e;
      e.code = code;
      e.start_day = v[i].day;
      e.baseline_90d = b90;
      e.latest_7d = latest;
      e.last_day = v[n - 1].day;
      double lowest = NAN;
      size_t j = i;
      for (; j < n; ++j) {
        const double m = mean_of(v, j - 6, j);
        if (!std::isnan(m) && (std::isnan(lowest) || m < lowest)) lowest = m;
        // The baseline stays that of the start day, so a long slump cannot lower its own recovery
        // mark.
        if (m >= 0.8 * b90) {
          e.recovery_day = v[j].day;
          break;
        }
      }
      e.min_7d = lowest;
      if (brent && !brent->empty()) {
        const auto before = brent_near(*brent, e.start_day - 7);
        const auto after = brent_near(*brent, e.start_day + 28);
        if (before && *before > 0) {
          if (after) e.brent_change_28d = (*after / *before - 1) * 100;
          e.brent_change_to_latest = (brent->back().value / *before - 1) * 100;
        }
      }
      out.push_back(e);
      if (!e.recovery_day) break;
      // Recovery at 200 resumes the test at 260, where the baseline covers 163 to 252.
      i = j + 60;
    }
  }
  return out;
}

}  // namespace qx::macro
