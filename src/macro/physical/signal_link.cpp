/*
 * Tests one hypothesis that a signal leads a price. physical_link_test loads the series, cuts the
 * signal into windows, transforms them and keeps those with a fresh close on the day they become
 * public. The first 60% of the kept windows choose the lag with the largest |t_eff|, and the later
 * ones check that single lag, so they have no part in the choice. Time is counted in whole day
 * numbers, and each early return carries a verdict text saying what was lacking.
 */
#include "macro/physical/signal_link.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "core/helpers.hpp"
#include "macro/core/dates.hpp"
#include "macro/core/numbers.hpp"

namespace qx::macro {

namespace {

struct Columns {
  std::vector<int64_t> days;
  std::vector<double> values;
};

// kMinWindows applies to the kept windows before the split, kMinTrain and kMinTest to the priced
// pairs at one lag, and kMinNonZero to the train part of zero-filled signals.
constexpr uint64_t kMinWindows = 45, kMinTrain = 30, kMinNonZero = 30, kMinTest = 15;
// The train bar is higher because the best of several lags is held against it; the test bar meets
// one lag already chosen.
constexpr double kTrainBar = 3.0, kTestBar = 2.0;

// Writes error only on failure, so the caller's text names the series that was missing.
std::optional<Columns> load(const PanelSeriesLookup& panel, const SeriesRef& ref, std::string& error) {
  const auto s = panel(ref.source, ref.native_id, ref.dim1);
  if (!s || !s->points) {
    error = series_ref_text(ref) + " is not in the lake";
    return std::nullopt;
  }
  Columns c;
  panel_points_unzip(*s->points, c.days, c.values);
  return c;
}

// Index of the latest day at or before t, if any.
std::optional<size_t> at_or_before(const std::vector<int64_t>& days, int64_t t) {
  const auto it = std::upper_bound(days.begin(), days.end(), t);
  if (it == days.begin()) return std::nullopt;
  return static_cast<size_t>(it - days.begin()) - 1;
}

// The close at or before t, valid only within the staleness limit.
std::optional<double> price_at(const Columns& p, int64_t t, int64_t stale) {
  const auto i = at_or_before(p.days, t);
  // The limit is inclusive: with stale = 6 a close on day 100 serves up to day 106.
  if (!i || t - p.days[*i] > stale) return std::nullopt;
  return p.values[*i];
}

// Zero counts by its sign bit, so 0.0 gives 1. NaN gives 0, which equals neither sign.
double sign_of(double v) {
  return std::isnan(v) ? 0.0 : std::copysign(1.0, v);
}

// Ends on the bare pair count, which the train text continues with "windows" and the test text
// with the independent count.
std::string fragment(const LinkPairStats& s) {
  return "r " + format_fixed(s.r, 3, true) + ", t_eff " + format_fixed(s.t_eff, 2, true) + " (naive t " +
         format_fixed(s.t, 2, true) + "), n " + std::to_string(s.n);
}

}  // namespace

std::string series_ref_text(const SeriesRef& ref) {
  std::string s = std::string(ref.source) + ":" + std::string(ref.native_id);
  if (ref.dim1) s += "[" + std::string(*ref.dim1) + "]";
  return s;
}

// Both the no-data exit and the full test start from here, so even a failed result says what was
// tested.
LinkResult link_result_new(const LinkHypothesis& h, LinkVerdict verdict, std::string text) {
  LinkResult r;
  r.header = "signal " + series_ref_text(h.signal) + " -> price " + series_ref_text(h.price);
  r.id = h.id, r.label = h.label, r.rationale = h.rationale, r.caveat = h.caveat;
  r.window_days = h.window_days, r.publication_lag_days = h.publication_lag_days, r.release_minute = h.release_minute;
  r.expected_sign = h.expected_sign;
  r.verdict = verdict;
  r.verdict_text = std::move(text);
  return r;
}

// Loads the signal, the second signal and the price in that order and stops at the first one
// missing, which is the one the NO DATA text names.
LinkResult physical_link_test(const PanelSeriesLookup& panel, const LinkHypothesis& h) {
  std::string error;
  std::optional<Columns> sig = load(panel, h.signal, error);
  std::optional<Columns> second;
  if (sig && h.second_signal) second = load(panel, *h.second_signal, error);
  std::optional<Columns> price;
  if (sig && (!h.second_signal || second)) price = load(panel, h.price, error);
  if (!sig || (h.second_signal && !second) || !price) {
    LinkResult r = link_result_new(h, LinkVerdict::NoData, "NO DATA: " + error);
    r.no_data = error;
    return r;
  }
  // Adds the two signals on days they share. Days 10, 11, 12 against 10, 12 leave 10 and 12, since
  // a sum with one part absent would look like a drop. The binary search needs the second series
  // in ascending day order.
  if (second) {
    Columns sum;
    for (size_t i = 0; i < sig->days.size(); ++i) {
      const auto it = std::lower_bound(second->days.begin(), second->days.end(), sig->days[i]);
      if (it == second->days.end() || *it != sig->days[i]) continue;
      sum.days.push_back(sig->days[i]);
      sum.values.push_back(sig->values[i] + second->values[static_cast<size_t>(it - second->days.begin())]);
    }
    sig = std::move(sum);
  }
  // Wp stands in for W as step and divisor, so a width of 0 neither divides by zero nor stalls the
  // window loop.
  const int64_t W = h.window_days, Wp = std::max<int64_t>(1, W);
  // Days from a window's end until its value can be acted on; a late release minute costs one
  // more. A lag of 5 with minute 1230 gives 6.
  const int64_t A = h.publication_lag_days + (h.release_minute >= 1200 ? 1 : 0);
  // As Wp is at least 1 this comes to 6 days, enough to bridge a weekend.
  const int64_t S = std::min<int64_t>(6, Wp + 5);
  // The number of windows that cover a year, rounded up, and at least 4: 53 for W = 7, 13 for W =
  // 30. link_pair_stats uses it as the shortest shift, so that seasonal likeness between
  // neighbours stays out of the null.
  const uint64_t B = static_cast<uint64_t>(std::max<int64_t>(4, (W + 364) / Wp));

  // Signal windows, each labelled by its last day.
  std::vector<std::pair<int64_t, double>> win;
  // Each point already is a window, so nothing is aggregated and W serves only for the price side.
  if (h.native_windows) {
    for (size_t i = 0; i < std::min(sig->days.size(), sig->values.size()); ++i)
      win.emplace_back(sig->days[i], sig->values[i]);
  } else if (!sig->days.empty()) {
    int64_t E = sig->days.back();
    // No point means zero here, so the quiet rest of the last year counts as well: a last point on
    // 18 November extends the windows towards 31 December. Those too far beyond the last close
    // fall out in the availability step.
    if (h.zero_fill) {
      int64_t y;
      unsigned m, d;
      civil_from_day_number(E, y, m, d);
      E = days_from_civil(y, 12, 31);
    }
    const int64_t d0 = sig->days.front();
    for (int64_t k = 0;; ++k) {
      // Windows lie end to end from the first day: with d0 = 100 and W = 7 they are 100 to 106,
      // then 107 to 113. A last window that would run past E is dropped, not shortened.
      const int64_t lo = d0 + k * Wp, hi = lo + Wp - 1;
      if (hi > E) break;
      // a and b bound the window's points as a half-open index range, so b - a is their count.
      const auto a = std::lower_bound(sig->days.begin(), sig->days.end(), lo) - sig->days.begin();
      const auto b = std::upper_bound(sig->days.begin(), sig->days.end(), hi) - sig->days.begin();
      const int64_t count = b - a;
      if (count == 0 && !h.zero_fill) continue;
      // A thin window would stand for days it did not see. W = 7 needs 5 points, as 4 is below
      // 4.9.
      if (!h.zero_fill && static_cast<double>(count) < 0.7 * static_cast<double>(W)) continue;
      double v = 0;
      switch (h.aggregation) {
        case WindowAggregation::Last:
          // Only a zero-filled window can be empty at this point.
          v = count ? sig->values[static_cast<size_t>(b - 1)] : 0.0;
          break;
        case WindowAggregation::Mean: {
          double sum = 0;
          for (auto i = a; i < b; ++i) sum += sig->values[static_cast<size_t>(i)];
          // With zero fill the silent days are part of the mean: a single 14 in a 7-day window
          // gives 2, not 14.
          v = sum / static_cast<double>(std::max<int64_t>(1, h.zero_fill ? W : count));
          break;
        }
        case WindowAggregation::Max: {
          // Starting from 0 lets an empty zero-filled window give 0, and also means that its
          // maximum is never negative.
          v = h.zero_fill ? 0.0 : -std::numeric_limits<double>::infinity();
          for (auto i = a; i < b; ++i)
            if (!std::isnan(sig->values[static_cast<size_t>(i)])) v = std::max(v, sig->values[static_cast<size_t>(i)]);
          break;
        }
      }
      win.emplace_back(hi, v);
    }
  }
  // Transform.
  if (h.transform == SignalTransform::Change || h.transform == SignalTransform::PercentChange) {
    std::vector<std::pair<int64_t, double>> out;
    if (win.size() >= 2) {
      std::vector<int64_t> gaps;
      for (size_t i = 1; i < win.size(); ++i) gaps.push_back(win[i].first - win[i - 1].first);
      std::sort(gaps.begin(), gaps.end());
      // The middle gap, the upper one of two for an even count, is the usual spacing. For weekly
      // windows it is 7 and the limit 17.5, so a step over one absent window (14 days) is still
      // used and one over two (21 days) is not.
      const double M = static_cast<double>(gaps[gaps.size() / 2]);
      for (size_t i = 1; i < win.size(); ++i) {
        if (static_cast<double>(win[i].first - win[i - 1].first) > 2.5 * M) continue;
        // A percent change needs a positive base, or the ratio loses its meaning; 50 to 55 gives
        // 0.1. Windows with other bases are left out.
        if (h.transform == SignalTransform::Change)
          out.emplace_back(win[i].first, win[i].second - win[i - 1].second);
        else if (win[i - 1].second > 0)
          out.emplace_back(win[i].first, win[i].second / win[i - 1].second - 1);
      }
    }
    win = std::move(out);
  } else if (h.transform == SignalTransform::SeasonalAnomaly) {
    std::map<int64_t, std::vector<std::pair<int64_t, double>>> buckets;
    std::vector<std::pair<int64_t, int64_t>> key;  // (year, bucket) per window
    for (const auto& [d, v] : win) {
      int64_t y;
      unsigned month, dom;
      civil_from_day_number(d, y, month, dom);
      // Seven-day slots counted from 1 January, so 1 to 7 January is slot 0 and the last days of a
      // year fall into a short slot 52.
      const int64_t w = (d - days_from_civil(y, 1, 1)) / 7;
      buckets[w].emplace_back(y, v);
      key.emplace_back(y, w);
    }
    std::vector<std::pair<int64_t, double>> out;
    for (size_t i = 0; i < win.size(); ++i) {
      double sum = 0;
      size_t cnt = 0;
      // Only strictly earlier years enter the mean, so no anomaly uses values from its own year or
      // later. Earlier values 10, 12 and 14 with a current 15 give 3; with fewer than three the
      // window is dropped.
      for (const auto& [y, v] : buckets[key[i].second])
        if (y < key[i].first) sum += v, ++cnt;
      if (cnt >= 3) out.emplace_back(win[i].first, win[i].second - sum / static_cast<double>(cnt));
    }
    win = std::move(out);
  }
  // Availability: a fresh close must exist when the window becomes public.
  std::vector<std::pair<int64_t, double>> kept;
  for (const auto& w : win)
    if (price_at(*price, w.first + A, S)) kept.push_back(w);
  // The verdict starts as insufficient, so the early returns below need only set their text.
  LinkResult r = link_result_new(h, LinkVerdict::InsufficientSample, "");
  const uint64_t n = kept.size();
  r.signal_windows = n;
  if (n < kMinWindows) {
    r.verdict_text = "INSUFFICIENT SAMPLE: " + core::count_text(n, "signal window") + ", need at least " +
                     std::to_string(kMinWindows);
    return r;
  }
  r.signal_span = std::pair{kept.front().first, kept.back().first};
  // kept is in day order, so the test part lies wholly after the train part: 100 windows give 60
  // and 40.
  const size_t s = static_cast<size_t>(std::floor(0.6 * static_cast<double>(n)));
  r.split_day = kept[s].first;
  for (size_t i = 0; i < s; ++i) r.nonzero_train += kept[i].second != 0 ? 1 : 0;  // NaN counts as non-zero
  // Long quiet stretches could fill the window count without telling anything, so zero-filled
  // signals must also show enough activity.
  if (r.nonzero_train < kMinNonZero && h.zero_fill) {
    r.verdict_text = "INSUFFICIENT SAMPLE: only " + core::count_text(r.nonzero_train, "window") +
                     " with a non-zero signal in the train part (need " + std::to_string(kMinNonZero) +
                     "); the zero weeks do not count as evidence";
    return r;
  }
  std::vector<LinkPairStats> tests, price_led;
  for (int64_t L = h.lag_min; L <= h.lag_max; ++L) {
    std::vector<double> ax, ay, trx, tr_y, tex, tey;
    for (size_t i = 0; i < kept.size(); ++i) {
      // The return starts L windows after the signal is public. A window ending on day 106 with A
      // = 3, W = 7 and L = 1 is paired with days 116 to 123. A negative L looks at prices from
      // before publication, which cannot be traded on.
      const int64_t t0 = kept[i].first + A + L * W, t1 = t0 + W;
      const auto p0 = price_at(*price, t0, S), p1 = price_at(*price, t1, S);
      // A pair without two fresh, positive closes is skipped for this lag only, so n can differ
      // between lags.
      if (!p0 || !p1 || !(*p0 > 0) || !(*p1 > 0)) continue;
      const double x = kept[i].second, y = std::log(*p1 / *p0);
      ax.push_back(x), ay.push_back(y);
      // Split by the window's place in kept, not by the pairs found, so a window stays on the same
      // side at each lag.
      if (i < s)
        trx.push_back(x), tr_y.push_back(y);
      else
        tex.push_back(x), tey.push_back(y);
    }
    // A lag without statistics is simply absent from the lists, so later steps look lags up by
    // their number and not by position.
    if (auto all = link_pair_stats(L, ax, ay, B)) {
      r.lags_all.push_back(*all);
      if (L < 0) price_led.push_back(*all);
    }
    if (auto tr = link_pair_stats(L, trx, tr_y, B)) r.lags_train.push_back(*tr);
    if (auto te = link_pair_stats(L, tex, tey, B)) tests.push_back(*te);
  }
  for (const LinkPairStats& p : price_led)
    if (!r.best_price_led || !(std::fabs(p.t_eff) < std::fabs(r.best_price_led->t_eff))) r.best_price_led = p;
  std::optional<LinkPairStats> best;
  // Counts the non-negative lags with train statistics, including those then passed over for
  // having too few pairs.
  size_t searched = 0;
  for (const LinkPairStats& t : r.lags_train) {
    if (t.lag < 0) continue;
    ++searched;
    if (t.n < kMinTrain) continue;
    // On equal strength the later, larger lag replaces the earlier one.
    if (!best || !(std::fabs(t.t_eff) < std::fabs(best->t_eff))) best = t;
  }
  if (!best) {
    r.verdict_text =
        "INSUFFICIENT SAMPLE: no tradable lag has " + std::to_string(kMinTrain) + " train windows with prices";
    return r;
  }
  r.best_lag = best->lag;
  r.best_train = best;
  // An expected sign of 0 means none was given, and the check keeps its initial state.
  if (h.expected_sign != 0)
    r.sign_check =
        sign_of(best->r) == static_cast<double>(h.expected_sign) ? SignCheck::Matches : SignCheck::Contradicts;
  for (const LinkPairStats& t : tests)
    if (t.lag == best->lag) {
      r.best_test = t;
      break;
    }
  if (!r.best_test || r.best_test->n < kMinTest) {
    r.verdict_text = "INSUFFICIENT SAMPLE: fewer than " + std::to_string(kMinTest) + " out-of-sample windows at lag " +
                     std::to_string(best->lag);
    return r;
  }
  const LinkPairStats& tr = *best;
  const LinkPairStats& te = *r.best_test;
  // The two texts are built once and shared by the three verdicts below.
  const std::string train = "best tradable lag " +
                            (tr.lag >= 0 ? "+" + std::to_string(tr.lag) : std::to_string(tr.lag)) +
                            (tr.lag == 1 ? " window of " : " window(s) of ") + std::to_string(W) + " d: train " +
                            fragment(tr) + " windows = about " + format_fixed(tr.n_eff, 0) + " independent";
  const std::string test = "out of sample " + fragment(te) + " = about " + format_fixed(te.n_eff, 0) + " independent";
  // The train bar is tested first, so a strong test result cannot rescue a lag that failed in
  // training. A |t_eff| of exactly 3 passes.
  if (std::fabs(tr.t_eff) < kTrainBar) {
    r.verdict = LinkVerdict::NoLinkFound;
    r.verdict_text = "NO LINK FOUND: " + train + "; |t_eff| below the bar " + format_fixed(kTrainBar, 1) + " across " +
                     core::count_text(searched, "lag") + " searched. " + test + " (not selected, for reference).";
  } else if (std::isnan(te.r) || std::isnan(tr.r) || sign_of(te.r) != sign_of(tr.r) || std::fabs(te.t_eff) < kTestBar) {
    r.verdict = LinkVerdict::NotConfirmedOutOfSample;
    r.verdict_text = "NOT CONFIRMED OUT OF SAMPLE: " + train + " passed the bar, but " + test +
                     " (needs same sign and |t_eff| >= " + format_fixed(kTestBar, 1) + "). Treat as noise.";
  } else {
    // A contradicted sign does not block the verdict; it only shows in the text and in sign_check.
    const char* word = r.sign_check == SignCheck::Matches
                           ? "matches"
                           : (r.sign_check == SignCheck::Contradicts ? "CONTRADICTS" : "was not pre-specified by");
    r.verdict = LinkVerdict::EstimatedLink;
    // The slope quoted is the one from the train part.
    r.verdict_text = "ESTIMATED LINK (not proven): " + train + "; " + test + "; slope " +
                     format_fixed(tr.slope, 3, true) + " log-return per unit of signal. Sign " + word +
                     " the hypothesis.";
  }
  return r;
}

}  // namespace qx::macro
