/*
 * Turns recorded series into two summaries: how recent traffic at each chokepoint compares with a
 * baseline, and how reference ETFs moved around each collapse episode. Both functions pull their
 * series through the caller's panel lookup, keep no state between calls, and skip a series that is
 * absent or empty instead of reporting an error. The episodes steer both: an unrecovered one
 * replaces the median baseline of its chokepoint, and each one sets the day window for the ETF
 * moves. Points must be in ascending day order, since the code takes the last point as the newest
 * and bisects by day.
 */
#include "macro/graph/traffic.hpp"

#include <algorithm>

#include "macro/core/dates.hpp"

namespace qx::macro {

namespace {

struct ReferenceEtf {
  std::string_view symbol, label;
};
// The order here is the order of etf_moves in each result. The views point at string literals, so
// the symbols and labels copied into EtfMove stay valid for the whole run.
constexpr ReferenceEtf kReferenceEtfs[] = {
    {"SPY", "S&P 500"},
    {"XLE", "Energy"},
    {"XLU", "Utilities"},
    {"XLI", "Industrials"},
    {"XLB", "Materials"},
    {"XLP", "Consumer staples"},
    {"XLY", "Consumer discretionary"},
    {"XLF", "Financials"},
    {"XLK", "Technology"},
    {"XLV", "Health care"},
    {"XOP", "Oil & gas E&P"},
    {"USO", "Crude oil ETF"},
    {"UNG", "Natural gas ETF"},
    {"DBA", "Agriculture ETF"},
};

// Index of the last point on or before the day, by bisection; none before the first.
std::optional<size_t> last_on_or_before(const std::vector<PanelPoint>& pts, int64_t day) {
  // upper_bound finds the first point after the day, and the one before it is the answer. For days
  // 1, 3, 5 and day 4 it stops at index 2, giving index 1 (day 3).
  const auto it =
      std::upper_bound(pts.begin(), pts.end(), day, [](int64_t d, const PanelPoint& p) { return d < p.day; });
  if (it == pts.begin()) return std::nullopt;
  return static_cast<size_t>(it - pts.begin()) - 1;
}

}  // namespace

std::vector<ChokepointState> chokepoint_states(const PanelSeriesLookup& panel,
                                               const std::vector<CollapseEpisode>& episodes) {
  std::vector<ChokepointState> out;
  for (size_t ci = 0; ci < kChokepointCount; ++ci) {
    const auto cp = static_cast<Chokepoint>(ci);
    const std::string id = "CHOKE_" + std::string(chokepoint_code(cp)) + "_TOTAL";
    const auto series = panel("portwatch", id, std::nullopt);
    // A skipped chokepoint leaves no placeholder, so a position in the result is not a Chokepoint
    // value; use the chokepoint field.
    if (!series || !series->points || series->points->empty()) continue;
    std::vector<double> v;
    for (const PanelPoint& p : *series->points) v.push_back(p.value);
    // k counts recorded points, not calendar days. It is at least 1 because empty series were
    // skipped above, so the division below is defined.
    const size_t n = v.size(), k = std::min<size_t>(n, 7);
    ChokepointState st;
    st.chokepoint = cp;
    double sum = 0;
    for (size_t i = n - k; i < n; ++i) sum += v[i];
    st.recent_mean = sum / static_cast<double>(k);
    st.last_day = series->points->back().day;
    st.last_value = v.back();
    st.recorded_days = n;
    st.provenance = std::string(series->provenance);
    const CollapseEpisode* ongoing = nullptr;
    // Picks the unrecovered episode of this chokepoint with the latest start; on equal starts >=
    // lets the later list entry win.
    for (const CollapseEpisode& e : episodes)
      if (e.code == chokepoint_code(cp) && !e.recovery_day && (!ongoing || e.start_day >= ongoing->start_day))
        ongoing = &e;
    if (ongoing) {
      st.baseline = ongoing->baseline_90d;
      st.baseline_method =
          "mean of the 90 recorded days before the collapse that began " + format_day_iso(ongoing->start_day);
    } else if (n >= 730) {
      // Takes the 365 points before the newest 365: for n = 730 that is v[0] to v[364]. After
      // sorting, index 182 has 182 values on either side.
      std::vector<double> w(v.begin() + static_cast<std::ptrdiff_t>(n - 730),
                            v.begin() + static_cast<std::ptrdiff_t>(n - 365));
      std::sort(w.begin(), w.end());
      st.baseline = w[182];
      st.baseline_method = "median of the 365 recorded days that ended one year before the last day";
    } else {
      const size_t m = std::min<size_t>(n, 365);
      std::vector<double> w(v.end() - static_cast<std::ptrdiff_t>(m), v.end());
      std::sort(w.begin(), w.end());
      // For an even m this is the upper middle value, not the average of the two. With m = 1 it is
      // index 0, the single value.
      st.baseline = w[m / 2];
      st.baseline_method = "median of the last 365 recorded days";
    }
    out.push_back(std::move(st));
  }
  return out;
}

std::vector<EpisodeEtfMoves> episode_etf_moves(const PanelSeriesLookup& panel,
                                               const std::vector<CollapseEpisode>& episodes) {
  std::vector<EpisodeEtfMoves> out;
  for (const CollapseEpisode& ep : episodes) {
    EpisodeEtfMoves m;
    m.episode = ep;
    // A collapse that starts on day 100 is measured from day 93 to day 128.
    m.before_day = ep.start_day - 7;
    m.after_day = ep.start_day + 28;
    for (const ReferenceEtf& etf : kReferenceEtfs) {
      const auto s = panel("yahoo", etf.symbol, std::string_view("ADJCLOSE"));
      if (!s || !s->points || s->points->empty()) continue;
      const std::vector<PanelPoint>& pts = *s->points;
      // Without this test a series that ends up to 5 days before after_day would pass the gap
      // check below, and an unfinished window would be reported as a full one.
      if (pts.back().day < m.after_day) continue;
      const auto b = last_on_or_before(pts, m.before_day);
      const auto a = last_on_or_before(pts, m.after_day);
      // A close may be up to 5 days older than the wanted day, which bridges weekends and
      // holidays; 6 days back drops this ETF for the episode.
      if (!b || m.before_day - pts[*b].day > 5 || !a || m.after_day - pts[*a].day > 5) continue;
      const double before = pts[*b].value, after = pts[*a].value;
      // Written as a negation so that NaN is rejected along with zero and negative prices; the
      // division below needs a positive divisor.
      if (!(before > 0)) continue;
      m.etf_moves.push_back({etf.symbol, etf.label, (after / before - 1) * 100});
    }
    if (!m.etf_moves.empty()) out.push_back(std::move(m));
  }
  return out;
}

}  // namespace qx::macro
