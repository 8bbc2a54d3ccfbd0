/*
 * Tests whether one series leads another and writes the answer as two text sections. Loading comes
 * first, then both series are sampled on one shared grid of days and transformed, and the usable
 * windows are split in time order into a training and a test part. The lag is picked from the
 * training statistics alone; the test statistics are read only at that lag, to confirm or reject
 * it. Each check that fails before the statistics returns an error text instead of a card.
 */
#include "macro/ui/workers/explore.hpp"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/helpers.hpp"
#include "macro/backtest/lab.hpp"
#include "macro/core/dates.hpp"
#include "macro/core/quantile.hpp"
#include "macro/ui/kit/text.hpp"

namespace qx::macro_ui {
namespace {

// Applied twice: to the length of the overlap, and again to the windows that still have a finite
// signal after the transform.
constexpr size_t kMinWindows = 60;
constexpr uint64_t kMinTrainPairs = 30, kMinTestPairs = 15;

// A signed fixed-point number right-aligned in `width`, "NaN" for no number.
std::string num(double v, int decimals, int width = 0) {
  char buf[64];
  if (std::isnan(v))
    std::snprintf(buf, sizeof buf, "%*s", width, "NaN");
  else
    std::snprintf(buf, sizeof buf, "%+*.*f", width, decimals, v);
  return buf;
}

// Element 0 stays NaN for every transform, Level included, so all three lose the same first window
// and index k means the same window on both sides.
std::vector<double> transformed(const std::vector<double>& v, ExplorerTransform t) {
  std::vector<double> out(v.size(), std::nan(""));
  for (size_t k = 1; k < v.size(); ++k) switch (t) {
      case ExplorerTransform::Level:
        out[k] = v[k];
        break;
      case ExplorerTransform::Difference:
        out[k] = v[k] - v[k - 1];
        break;
      case ExplorerTransform::LogChange:
        // A value at or below zero has no logarithm and gives NaN, and so does a NaN input,
        // because its comparison is false. A move from 100 to 110 gives about 0.0953.
        out[k] = v[k] > 0 && v[k - 1] > 0 ? std::log(v[k] / v[k - 1]) : std::nan("");
        break;
    }
  return out;
}

// Zero of either sign counts as positive. NaN stays NaN, which equals nothing, so a missing
// correlation can never pass as agreeing in sign.
double sign_of(double r) {
  if (std::isnan(r)) return std::nan("");
  return std::signbit(r) && r != 0 ? -1.0 : 1.0;
}

// "1 day", "2 days"; a negative count keeps the plural ("-400 days").
std::string days_text(int64_t n) {
  return n >= 0 ? core::count_text(uint64_t(n), "day") : macro_format("{} days", n);
}

void series_notes(std::vector<std::string>& notes, const std::string& id, const macro::LabSeries& s,
                  const ExploreRequest& r) {
  if (s.latest_vintage) notes.push_back(macro_format("{} is LATEST VINTAGE (revision-biased).", id));
  if (s.no_evidence_rows > 0)
    notes.push_back(macro_format("{}: {} of {} rows have no evidenced publication time; availability is {}.", id,
                                 s.no_evidence_rows, s.rows,
                                 r.assume ? "ASSUMED period end + " + days_text(r.assume_days)
                                          : std::string("the stored publication time (strict)")));
}

}  // namespace

std::string_view explorer_transform_label(ExplorerTransform t) {
  switch (t) {
    case ExplorerTransform::Level:
      return "level";
    case ExplorerTransform::Difference:
      return "difference";
    case ExplorerTransform::LogChange:
      return "log change";
  }
  return "level";
}

// Any choice other than 0 or 1 falls to Level.
ExplorerTransform explorer_transform_of_choice(uint8_t choice) {
  return choice == 0   ? ExplorerTransform::LogChange
         : choice == 1 ? ExplorerTransform::Difference
                       : ExplorerTransform::Level;
}

macro::TimedCard lab_explore(const ExploreRequest& r) {
  auto signal = macro::lab_load_series(r.lake_root, r.signal_id, r.assume, r.assume_days);
  if (!signal) return macro::TimedCard{signal.error(), 0};
  // The same id twice is read once: both sides then see the very same samples.
  std::expected<macro::LabSeries, std::string> response =
      r.response_id == r.signal_id ? signal
                                   : macro::lab_load_series(r.lake_root, r.response_id, r.assume, r.assume_days);
  if (!response) return macro::TimedCard{response.error(), 0};
  return lab_explore_series(r, *signal, *response);
}

macro::TimedCard lab_explore_series(const ExploreRequest& r, const macro::LabSeries& sig,
                                    const macro::LabSeries& resp) {
  auto fail = [](std::string text) { return macro::TimedCard{std::move(text), 0}; };
  const macro::LabSeries* signal = &sig;
  const macro::LabSeries* response = &resp;
  if (signal->points.empty()) return fail(macro_format("no rows for {}", r.signal_id));
  if (response->points.empty()) return fail(macro_format("no rows for {}", r.response_id));

  // At least one day, since the grid loop below steps by this value and would not end on zero.
  const int64_t window = std::max<int64_t>(r.window_days, 1);
  // The overlap runs from the later of the two first days to the earlier of the two last days.
  // This relies on the points being in order of availability.
  const int64_t start = std::max(signal->points.front().available_day, response->points.front().available_day);
  const int64_t end = std::min(signal->points.back().available_day, response->points.back().available_day);
  // With windows of 7 days the overlap must span at least 420 days. Series that do not overlap
  // give a negative span and are turned away here too.
  if (end - start < int64_t(kMinWindows) * window)
    return fail(macro_format(
        "overlap is only {}: fewer than 60 windows of {} (a series recorded recently has no history under the strict "
        "availability rule)",
        days_text(end - start), days_text(window)));
  std::vector<int64_t> grid;
  // Both ends count: 420 days in steps of 7 give 61 grid days, which leave 60 windows at best once
  // the transform has dropped the first.
  for (int64_t g = start; g <= end; g += window) grid.push_back(g);
  // The age limit for a sampled value is three windows, but never under 21 days: a window of 1 day
  // gives 21, one of 30 days gives 90.
  const int64_t stale = 3 * std::max<int64_t>(window, 7);
  const std::vector<double> x =
      transformed(macro::series_values_as_of(grid, signal->points, stale), r.signal_transform);
  const std::vector<double> y =
      transformed(macro::series_values_as_of(grid, response->points, stale), r.response_transform);

  std::vector<size_t> usable;
  // Only the signal decides whether a window is usable. Gaps in the response are not tested here,
  // which is why the pair counts are checked separately before a verdict.
  for (size_t k = 1; k < x.size(); ++k)
    if (std::isfinite(x[k])) usable.push_back(k);
  if (usable.size() < kMinWindows)
    return fail("only " + core::count_text(usable.size(), "usable window", "usable windows") + " (need 60)");
  const double f = r.train_fraction * double(usable.size());
  // Rounded down and capped at the number of usable windows: 0.6 of 101 is 60.6, so 60 train and
  // 41 test. NaN is caught before the cast to an integer, which would be undefined for it.
  const size_t n_train = std::isnan(f) || f <= 0 ? 0 : std::min(usable.size(), size_t(std::floor(f)));
  // The spans are views into `usable`, which must not change from here on.
  const std::span<const size_t> all(usable), train = all.first(n_train), test = all.subspan(n_train);
  const int64_t lags = std::max<int64_t>(r.max_lag, 0);
  // The three calls share one lag range, because the code below uses a single index for the same
  // lag in all three results.
  const std::vector<macro::LagStat> tr = macro::lab_lag_stats(x, y, train, -lags, lags);
  const std::vector<macro::LagStat> te = macro::lab_lag_stats(x, y, test, -lags, lags);
  const std::vector<macro::LagStat> al = macro::lab_lag_stats(x, y, all, -lags, lags);
  // The two-sided 5 % is divided among the lags that can be chosen, 0 to L. With L = 8 that is
  // nine lags, and 1 - 0.025 / 9 gives a bar of about 2.77; with L = 0 it is the usual 1.96.
  const double bar = macro::norm_inv_cdf(1.0 - 0.025 / double(lags + 1));

  std::optional<size_t> chosen;
  for (size_t i = 0; i < tr.size(); ++i) {
    // Negative lags appear in the table but cannot be chosen: -1 is the same window and lower ones
    // are diagnostic.
    if (tr[i].lag < 0 || tr[i].n < kMinTrainPairs || !std::isfinite(tr[i].r)) continue;
    // On equal |t| the later lag wins.
    if (!chosen || std::fabs(tr[i].t) >= std::fabs(tr[*chosen].t)) chosen = i;
  }
  std::string verdict;
  if (!chosen) {
    verdict = "INSUFFICIENT SAMPLE: no tradable lag has 30 training pairs";
  } else {
    const macro::LagStat &a = tr[*chosen], &b = te[*chosen];
    // The order matters: too few test pairs ends the matter before any strength is judged, then
    // the training bar, then the test windows. With a bar of 2.77, a train t of 3.1 and a test t
    // of 1.4 end as NOT CONFIRMED.
    if (b.n < kMinTestPairs)
      verdict = "INSUFFICIENT SAMPLE on the test windows";
    else if (std::fabs(a.t) < bar)
      verdict = macro_format("NO LINK FOUND: best tradable lag {} has train |t| {} < {}; test r {} (t {}, n {})", a.lag,
                             macro_format("{:.2f}", std::fabs(a.t)), macro_format("{:.2f}", bar), num(b.r, 3),
                             num(b.t, 2), b.n);
    else if (sign_of(a.r) == sign_of(b.r) && std::fabs(b.t) >= 2.0)
      verdict = macro_format("ESTIMATED LINK at lag {}: train r {} (t {}, n {}), test r {} (t {}, n {})", a.lag,
                             num(a.r, 3), num(a.t, 2), a.n, num(b.r, 3), num(b.t, 2), b.n);
    else
      verdict =
          macro_format("NOT CONFIRMED at lag {}: train r {} (t {}) did not hold on the test windows (r {}, t {}, n {})",
                       a.lag, num(a.r, 3), num(a.t, 2), num(b.r, 3), num(b.t, 2), b.n);
  }
  std::vector<std::string> notes;
  if (r.signal_transform == ExplorerTransform::Level || r.response_transform == ExplorerTransform::Level)
    notes.push_back("A LEVEL transform on a trending series correlates spuriously; prefer difference or log change.");
  series_notes(notes, r.signal_id, *signal, r);
  series_notes(notes, r.response_id, *response, r);
  notes.push_back(macro_format(
      "{} searched on the training windows: the bar is |t| >= {} (Bonferroni at 5 %), then the test windows must "
      "agree in sign with |t| >= 2.",
      core::count_text(uint64_t(lags) + 1, "lag"), macro_format("{:.2f}", bar)));

  macro::CardSection head{"FACTOR EXPLORER", {}};
  head.lines.push_back(macro_format("signal  {}  ({})", r.signal_id, explorer_transform_label(r.signal_transform)));
  head.lines.push_back(
      macro_format("response {}  ({})", r.response_id, explorer_transform_label(r.response_transform)));
  // The count covers usable windows only, while the dates are those of the whole grid.
  head.lines.push_back(macro_format("{} windows of {} days, {} to {}; split {}% train / {}% test (chronological)",
                                    usable.size(), window, macro::format_day_iso(grid.front()),
                                    macro::format_day_iso(grid.back()), macro_format("{:.0f}", r.train_fraction * 100),
                                    macro_format("{:.0f}", (1 - r.train_fraction) * 100)));
  head.lines.push_back("VERDICT: " + verdict);
  for (const std::string& n : notes) head.lines.push_back("note: " + n);

  macro::CardSection table{"Lag table", {}};
  table.lines.push_back("lag (windows)   train n    r     t   |  test n    r     t   |  all n    r     t   rho");
  for (size_t i = 0; i < tr.size(); ++i) {
    const int64_t lag = tr[i].lag;
    // Each label is 12 characters wide, which keeps the columns aligned.
    const char* label = lag == -1 ? " same window" : lag < -1 ? " diagnostic " : "            ";
    char buf[256];
    // The strings made by num live until the end of this statement, so their c_str() pointers stay
    // valid during the call.
    std::snprintf(buf, sizeof buf,
                  "%+4" PRId64 "%s  %8" PRIu64 " %s %s   | %7" PRIu64 " %s %s   | %6" PRIu64 " %s %s %s%s", lag, label,
                  tr[i].n, num(tr[i].r, 3).c_str(), num(tr[i].t, 2, 6).c_str(), te[i].n, num(te[i].r, 3).c_str(),
                  num(te[i].t, 2, 6).c_str(), al[i].n, num(al[i].r, 3).c_str(), num(al[i].t, 2, 6).c_str(),
                  num(al[i].rho, 3).c_str(), chosen && *chosen == i ? "  <- chosen on train" : "");
    table.lines.push_back(buf);
  }
  return macro::TimedCard{std::vector<macro::CardSection>{std::move(head), std::move(table)}, 0};
}

}  // namespace qx::macro_ui
