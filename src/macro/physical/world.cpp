/*
 * Turns daily vessel counts into one display row per chokepoint. For each table entry the code
 * looks up the total series, derives the averages and median from its tail, adds the tanker count
 * and the matching catalogue hypotheses, and then writes the text from those same row fields.
 * Windows count recorded points, not calendar days, so gaps in a series stretch them further back.
 * Statistics that need more history than the series has stay unset, and the text leaves them out.
 */
#include "macro/physical/world.hpp"

#include <algorithm>

#include "core/helpers.hpp"
#include "macro/core/dates.hpp"
#include "macro/core/numbers.hpp"
#include "macro/physical/hypotheses.hpp"

namespace qx::macro {

namespace {

// A count written with 0 decimals, its noun singular when the written number is 1.
std::string whole_count_text(double v, std::string_view one, std::string_view many) {
  // The noun follows the rounded text, not the raw value: 0.6 is written as 1 and takes the
  // singular.
  const std::string n = format_fixed(v, 0);
  return n + " " + std::string(n == "1" ? one : many);
}

}  // namespace

const std::vector<ChokepointInfo>& chokepoint_table() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. Longitude comes before latitude in each entry.
  static const std::vector<ChokepointInfo> t = {
      {"HORMUZ", "Strait of Hormuz", 56.86, 26.3}, {"MALACCA", "Malacca Strait", 102.67, 1.52},
      {"SUEZ", "Suez Canal", 32.44, 30.59},        {"BAB_EL_MANDEB", "Bab el-Mandeb Strait", 43.35, 12.79},
      {"PANAMA", "Panama Canal", -79.77, 9.12},    {"BOSPORUS", "Bosporus Strait", 29.09, 41.17},
  };
  return t;
}

std::vector<WorldRow> chokepoint_world_rows(const PanelSeriesLookup& panel) {
  std::vector<WorldRow> out;
  const std::vector<LinkHypothesis> catalogue = link_hypotheses();
  for (const ChokepointInfo& c : chokepoint_table()) {
    const std::string prefix = "CHOKE_" + std::string(c.code);
    const auto total = panel("portwatch", prefix + "_TOTAL", std::nullopt);
    // Past this check there is at least one point, which the back() calls and the division by k
    // rely on.
    if (!total || !total->points || total->points->empty()) continue;
    const std::vector<PanelPoint>& v = *total->points;
    const size_t n = v.size();
    WorldRow r;
    r.code = c.code, r.name = c.name, r.longitude = c.longitude, r.latitude = c.latitude;
    r.last_day = v.back().day;
    r.last_total = v.back().value;
    const size_t k = std::min<size_t>(n, 7);
    double s = 0;
    for (size_t i = n - k; i < n; ++i) s += v[i].value;
    r.mean_7d = s / static_cast<double>(k);
    // 35 is the 7 recent days plus the 28 before them. With n = 35 the sum covers indexes 0 to 27
    // and the 7-day mean covers 28 to 34, so the windows never overlap.
    if (n >= 35) {
      double p = 0;
      for (size_t i = n - 35; i <= n - 8; ++i) p += v[i].value;
      r.prior_28d_mean = p / 28.0;
      if (n >= 60) {
        const size_t m = std::min<size_t>(n, 365);
        std::vector<double> last;
        for (size_t i = n - m; i < n; ++i) last.push_back(v[i].value);
        std::sort(last.begin(), last.end());
        // For an even count this takes the upper of the two middle values: with 60 points, index
        // 30 of the sorted copy.
        r.median_365d = last[m / 2];
      }
    }
    const auto tank = panel("portwatch", prefix + "_TANKER", std::nullopt);
    // A tanker count from another day is dropped, since the text prints it beside the total of the
    // last day.
    if (tank && tank->points && !tank->points->empty() && tank->points->back().day == r.last_day)
      r.tankers = tank->points->back().value;
    for (const LinkHypothesis& h : catalogue)
      if (h.signal.native_id.starts_with(prefix + "_")) r.hypothesis_ids.push_back(h.id);
    std::string t = std::string(c.name) + " (IMF PortWatch, AIS-estimated)\nLatest recorded day " +
                    format_day_iso(r.last_day) + ": " + whole_count_text(r.last_total, "vessel", "vessels");
    if (r.tankers) t += " (" + whole_count_text(*r.tankers, "tanker", "tankers") + ")";
    t += "\n7-day mean " + format_fixed(r.mean_7d, 1);
    // A prior mean of zero stays in the row but is left out of the text, as the change divides by
    // it. A 7-day mean of 50 against 40 gives 25.0 percent.
    if (r.prior_28d_mean && *r.prior_28d_mean > 0)
      t += " vs prior 28-day mean " + format_fixed(*r.prior_28d_mean, 1) + " (" +
           format_fixed((r.mean_7d / *r.prior_28d_mean - 1) * 100, 1, true) + "%)";
    if (r.median_365d) t += "\n365-day median " + format_fixed(*r.median_365d, 0);
    t += "\nUnit: vessels per UTC day (count)\nFormula: mean of the last 7 recorded days vs mean of the 28 days before "
         "them; median of the last 365 recorded days\nSample: " +
         core::count_text(n, "recorded day") + "\n" + std::string(total->provenance) +
         "\nInformation set: latest revision as retrieved (PortWatch revises recent days); data is published about a "
         "week late";
    r.text = std::move(t);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace qx::macro
