/*
 * Measures how a series moves on event days against the other days of the same period, then
 * corrects the p-values across many such results. The first function fills one result with a
 * provisional adjusted p-value and verdict. The second must run afterwards over the complete
 * group, because each correction depends on how many results are tested together.
 */
#include "macro/core/ranks.hpp"
#include "macro/events/reactions.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "macro/core/erf.hpp"

namespace qx::macro {

namespace {


constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// The series must ascend by day, since event days are found by bisection. The t statistic concerns
// the signed mean return, while the z and p values compare the size of moves regardless of sign.
std::optional<ReactionStats> event_reaction_stats(std::string label, std::span<const std::pair<int64_t, double>> series,
                                                  std::span<const int64_t> event_days,
                                                  const std::set<int64_t>* excluded) {
  if (series.empty() || event_days.empty()) return std::nullopt;
  std::vector<int64_t> days(event_days.begin(), event_days.end());
  std::sort(days.begin(), days.end());
  days.erase(std::unique(days.begin(), days.end()), days.end());
  std::vector<double> values;
  std::vector<int64_t> matched;
  for (int64_t d : days) {
    const auto it = std::lower_bound(series.begin(), series.end(), d,
                                     [](const std::pair<int64_t, double>& p, int64_t day) { return p.first < day; });
    if (it != series.end() && it->first == d) values.push_back(it->second), matched.push_back(d);
  }
  const size_t n = values.size();
  if (n == 0) return std::nullopt;
  ReactionStats s;
  s.label = std::move(label);
  s.events = n;
  // Counts distinct event days without a return, such as days when the market was closed.
  s.missing_days = days.size() - n;
  const double nd = static_cast<double>(n);
  double sum = 0, sum_abs = 0, hits = 0;
  for (double v : values) sum += v, sum_abs += std::fabs(v), hits += v > 0 ? 1 : 0;
  s.mean = sum / nd;
  double ss = 0;
  for (double v : values) ss += (v - s.mean) * (v - s.mean);
  // One event has no sample variance. The NaN passes into the standard error, and the comparison
  // below is then false, so t_stat becomes 0.
  const double var = n > 1 ? ss / (nd - 1) : kNaN;
  s.std_error = std::sqrt(var / nd);
  s.t_stat = var / nd > 0 ? s.mean / s.std_error : 0.0;
  s.hit_rate = hits / nd;
  s.mean_abs = sum_abs / nd;
  s.first_day = matched.front();
  s.last_day = matched.back();
  // The baseline stays between the first and last matched event, so both sides cover the same
  // period. The series' own event days and the excluded days are left out.
  std::vector<double> base;
  for (const auto& [d, v] : series) {
    if (d < s.first_day || d > s.last_day) continue;
    if (std::binary_search(days.begin(), days.end(), d)) continue;
    if (excluded && excluded->count(d)) continue;
    base.push_back(std::fabs(v));
  }
  s.baseline_days = base.size();
  double mb = kNaN;
  if (!base.empty()) {
    double b = 0;
    for (double v : base) b += v;
    mb = b / static_cast<double>(base.size());
  }
  s.baseline_mean_abs = mb;
  s.welch_z = kNaN;
  s.p_value = kNaN;
  // Each side needs two values for a variance. With fewer, or with no spread on either side, z and
  // p stay NaN and the result is not tested.
  if (n >= 2 && base.size() >= 2) {
    double ve = 0, vb = 0;
    for (double v : values) ve += (std::fabs(v) - s.mean_abs) * (std::fabs(v) - s.mean_abs);
    for (double v : base) vb += (v - mb) * (v - mb);
    ve /= nd - 1;
    vb /= static_cast<double>(base.size()) - 1;
    const double S = ve / nd + vb / static_cast<double>(base.size());
    if (S > 0) {
      s.welch_z = (s.mean_abs - mb) / std::sqrt(S);
      s.p_value = normal_two_sided_p_as7126(s.welch_z);
    }
  }
  if (s.events >= kMinReactionEvents) {
    const double at = std::fabs(s.t_stat);
    s.t_band = at >= 3 ? ReactionTBand::From3 : (at >= 2 ? ReactionTBand::From2 : ReactionTBand::Below2);
  }
  s.p_adjusted = s.p_value;
  s.verdict = ReactionVerdict::NotTested;
  return s;
}

// Applies the Holm step-down correction. Results with too few events or no finite p-value do not
// count toward the number of tests.
void reaction_holm_adjust(std::span<ReactionStats* const> family) {
  std::vector<ReactionStats*> eligible;
  for (ReactionStats* r : family) {
    if (r->events >= kMinReactionEvents && std::isfinite(r->p_value))
      eligible.push_back(r);
    else
      r->p_adjusted = r->p_value;
  }
  std::stable_sort(eligible.begin(), eligible.end(), [](const ReactionStats* a, const ReactionStats* b) {
    return total_order_key(a->p_value) < total_order_key(b->p_value);
  });
  const size_t m = eligible.size();
  double running = 0;
  for (size_t k = 0; k < m; ++k) {
    // The running maximum keeps adjusted values from falling as p rises: 0.01, 0.03 and 0.04
    // become 0.03, 0.06 and 0.06, the last lifted from 0.04.
    running = std::max(running, std::min(1.0, static_cast<double>(m - k) * eligible[k]->p_value));
    eligible[k]->p_adjusted = running;
  }
  // A value equal to the threshold counts as not significant. Below it, the mean absolute moves
  // decide the direction.
  for (ReactionStats* r : family) {
    if (r->events < kMinReactionEvents || !std::isfinite(r->p_value))
      r->verdict = ReactionVerdict::NotTested;
    else if (r->p_adjusted >= kReactionAlpha)
      r->verdict = ReactionVerdict::NotSignificant;
    else
      r->verdict = r->mean_abs > r->baseline_mean_abs ? ReactionVerdict::MovesMore : ReactionVerdict::MovesLess;
  }
}

}  // namespace qx::macro
