// The rotation panel and the walk-forward ridge against a standard-library Python
// version written from the rules, on a seeded price history of two days a month.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "macro/core/dates.hpp"
#include "macro/exposure/panel.hpp"
#include "macro/exposure/tests/testing.hpp"
#include "macro/signals/rotation.hpp"

namespace qx::macro {
namespace {

using namespace test;

// Input for one panel: the calendar holds two days per month in ascending order, so month m closes
// at index 2m + 1, and labels are keyed by that closing day.
struct History {
  SectorPrices prices;
  std::vector<int64_t> calendar;
  std::map<int64_t, std::string> labels;
};

// `months` months from January 2000: a day near the start and near the end of each;
// XLC starts late, XLRE has no prices, XLU stops 6 days before its last month-end.
History make_history(size_t months, uint64_t seed) {
  History h;
  Gen g{seed};
  for (size_t m = 0; m < months; ++m) {
    const int64_t y = 2000 + int64_t(m / 12);
    const unsigned mo = unsigned(1 + m % 12);
    h.calendar.push_back(days_from_civil(y, mo, 2));
    h.calendar.push_back(days_from_civil(y, mo, 27));
  }
  const char* labels[] = {"Goldilocks", "Reflation", "Stagflation"};
  // The label changes every four months. Months 3, 10, 17 and so on have none, nor has the last,
  // so the panel also meets months without a regime.
  for (size_t m = 0; m + 1 < months; ++m)
    if (m % 7 != 3) h.labels[h.calendar[2 * m + 1]] = labels[(m / 4) % 3];
  std::vector<std::string> tickers = {"SPY"};
  for (const SectorFund& s : SECTORS) tickers.emplace_back(s.ticker);
  for (size_t t = 0; t < tickers.size(); ++t) {
    if (tickers[t] == "XLRE") continue;
    TickerColumns c;
    double p = 50 + 10 * double(t);
    // The drift runs from -0.01 per step for SPY (t = 0) to 0.012 for the last fund, so the
    // tickers move apart and the features have something to rank.
    const double drift = 0.002 * (double(t) - 5);
    for (size_t i = 0; i < h.calendar.size(); ++i) {
      // The price moves before the skips below, so leaving out days of one ticker doesn't shift
      // the random numbers of those after it.
      p *= std::exp(drift + 0.04 * g.next());
      // 40 calendar days are 20 months, so XLC lacks features and targets in the early training
      // months.
      if (tickers[t] == "XLC" && i < 40) continue;
      if (tickers[t] == "XLU" && i + 1 == h.calendar.size()) continue;
      c.days.push_back(tickers[t] == "XLU" && i + 2 == h.calendar.size() ? h.calendar[i] - 6 : h.calendar[i]);
      c.close.push_back(std::round(p * 100) / 100);
      c.volume.push_back(kNaN);
    }
    h.prices.series[tickers[t]] = c;
  }
  return h;
}

// Writes the days as a Python list literal to be pasted into the script.
std::string int_list(const std::vector<int64_t>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + std::to_string(v[i]);
  return s + "]";
}

// The reference enters on the day after a month's close and exits on the day after the next
// month's close. A month may learn only from months whose exit is not later than its own close;
// loosening that would leak future returns. Its constants (closes at most 5 days old, 6 values for
// a z-score, 12 months for a regime mean, 60 training months, ridge 0.25 x rows) must agree with
// the defaults of RotationConfig and the C++ code. The text is Python, so its indentation counts
// and C++ comments can't go inside.
constexpr const char* kPyRotation = R"PY(
import math, bisect
nan = float("nan")
def close(ser, t, day):
  if t not in ser: return nan
  d, c = ser[t]
  n = bisect.bisect_right(d, day)
  if n == 0 or day - d[n-1] > 5: return nan
  return c[n-1]
def z(v, mn=6):
  f = [x for x in v if math.isfinite(x)]
  n = len(f)
  if n < mn or n == 1: return [nan]*len(v)
  m = sum(f)/n; var = sum((x-m)**2 for x in f)/(n-1)
  if not var > 0: return [nan]*len(v)
  s = math.sqrt(var)
  return [(x-m)/s if math.isfinite(x) else nan for x in v]
def month_ends(days):
  import datetime
  ym = lambda d: (datetime.date(1970,1,1)+datetime.timedelta(d)).strftime("%Y%m")
  return [j for j in range(len(days)) if j+1 == len(days) or ym(days[j]) != ym(days[j+1])]
def solve(A, r):
  p = 4; a = [A[i][:] + [r[i]] for i in range(p)]
  for col in range(p):
    best = col
    for i in range(col+1, p):
      if abs(a[i][col]) >= abs(a[best][col]): best = i
    if not abs(a[best][col]) >= 1e-12: return None
    a[best], a[col] = a[col], a[best]
    for i in range(p):
      if i == col: continue
      f = a[i][col]/a[col][col]
      for c in range(col, p+1): a[i][c] -= f*a[col][c]
  return [a[i][p]/a[i][i] for i in range(p)]
def run(cal, ser, labels, tickers):
  me = month_ends(cal); n = len(me); N = len(cal)
  P = lambda t, k: close(ser, t, cal[k]) if k < N else nan
  months = []
  for j in range(n):
    mj = me[j]
    ex = me[j+1]+1 if j+1 < n and me[j+1]+1 < N else None
    raw = []; fwd = []
    for t in tickers:
      f = [nan]*4
      if j >= 12: f[0] = P(t, me[j-1])/P(t, me[j-12]) - 1
      if j >= 1: f[1] = -(P(t, mj)/P(t, me[j-1]) - 1)
      if j >= 3: f[2] = (P(t, mj)/P(t, me[j-3]))/(P("SPY", mj)/P("SPY", me[j-3])) - 1
      raw.append(f)
      fwd.append(P(t, ex)/P(t, mj+1) - 1 if ex is not None and mj+1 < N else nan)
    spy = P("SPY", ex)/P("SPY", mj+1) - 1 if ex is not None and mj+1 < N else nan
    months.append(dict(ex=ex, raw=raw, fwd=fwd, spy=spy, reg=labels.get(cal[mj]), ci=mj))
  for h in range(n):
    mh = months[h]
    if mh["reg"] is None: continue
    for t in range(len(tickers)):
      xs = []
      for e in range(h):
        me_ = months[e]
        if me_["ex"] is None or me_["ex"] > mh["ci"] or me_["reg"] != mh["reg"]: continue
        x = me_["fwd"][t] - me_["spy"]
        if math.isfinite(x): xs.append(x)
      if len(xs) >= 12:
        s = 0.0
        for x in xs: s += x
        mean = s/len(xs); mh["raw"][t][3] = len(xs)*mean/(len(xs)+12.0)
  for m in months:
    cols = [z([m["raw"][t][k] for t in range(len(tickers))]) for k in range(4)]
    m["z"] = [[cols[k][t] for k in range(4)] for t in range(len(tickers))]
  out = []
  for k in range(n):
    mk = months[k]; A = [[0.0]*4 for _ in range(4)]; r = [0.0]*4; tm = 0; rows = 0
    for e in range(k):
      me_ = months[e]
      if me_["ex"] is None or me_["ex"] > mk["ci"]: continue
      tg = z([me_["fwd"][t] - me_["spy"] for t in range(len(tickers))])
      added = 0
      for t in range(len(tickers)):
        zr = me_["z"][t]
        if not math.isfinite(tg[t]) or not any(math.isfinite(v) for v in zr): continue
        x = [v if math.isfinite(v) else 0.0 for v in zr]
        for a in range(4):
          for c in range(4): A[a][c] += x[a]*x[c]
          r[a] += x[a]*tg[t]
        added += 1
      rows += added; tm += 1 if added else 0
    beta = None
    if tm >= 60 and rows > 0:
      for a in range(4): A[a][a] += 0.25*rows
      beta = solve(A, r)
    out.append((tm, rows, beta))
  return months, out
)PY";

TEST(RotationPanel, FeaturesRegimeRankAndRidgeAgreeWithPython) {
  const History h = make_history(90, 0xC0FFEEull);
  const std::vector<size_t> ends = month_end_indices(h.calendar);
  ASSERT_EQ(ends.size(), 90u);
  // The default configuration is used on purpose: the script has the same values written in.
  const RotationPanel p = rotation_panel_build(h.calendar, ends, h.prices, h.labels, RotationConfig{});
  const std::vector<CompositeMonth> comp = walk_forward_composite(p);
  ASSERT_EQ(p.months.size(), 90u);
  ASSERT_EQ(comp.size(), 90u);
  EXPECT_EQ(p.basis_text, std::string(kPriceBasisAsOfText));
  EXPECT_FALSE(p.months.back().exit_index.has_value());
  // Month 88 would exit on the day after month 89's close, at index 180, but the calendar ends at
  // index 179. Month 89 has no following month-end at all.
  EXPECT_FALSE(p.months[88].exit_index.has_value());
  EXPECT_EQ(*p.months[0].exit_index, p.months[1].close_index + 1);
  // Each feature looks back at least one month, so the first month has none. It therefore adds no
  // training rows either.
  for (double v : p.months[0].raw[0]) EXPECT_TRUE(std::isnan(v));
  EXPECT_TRUE(std::isnan(p.months[89].raw[8][1])) << "XLU's close is 6 days old at the last month-end";

  std::ostringstream prog;
  prog << kPyRotation << "cal=" << int_list(h.calendar) << "\nser={}\n";
  // Tickers without prices are simply not written; the script's close() returns nan for them.
  for (const auto& [t, c] : h.prices.series)
    prog << "ser[\"" << t << "\"]=(" << int_list(c.days) << "," << list_text(c.close) << ")\n";
  prog << "labels={";
  for (const auto& [d, l] : h.labels) prog << d << ":\"" << l << "\",";
  prog << "}\ntickers=[";
  // The panel's own ticker order is passed on, so that rows printed by the script line up with
  // raw, z and fwd.
  for (const auto& t : p.tickers) prog << "\"" << t << "\",";
  // The printing order is a contract with the reading loops below: per month 44 raw values, 44
  // z-scores, 11 forward returns and SPY's, then one line per fit. repr keeps every digit needed
  // to read back the same double.
  prog
      << "]\nmonths,out=run(cal,ser,labels,tickers)\n"
         "for m in months:\n"
         "  print(\" \".join(repr(v) for row in m[\"raw\"] for v in row), \" \".join(repr(v) for row in m[\"z\"] for v "
         "in row), \" \".join(repr(v) for v in m[\"fwd\"]), repr(m[\"spy\"]))\n"
         "for tm,rows,beta in out:\n"
         "  print(tm, rows, \" \".join(repr(v) for v in beta) if beta else \"none\")\n";
  std::istringstream in(python(prog.str()));
  const auto num = [](const std::string& s) { return s == "nan" ? kNaN : std::stod(s); };
  // NaN must meet NaN. Otherwise the tolerance is relative, with a floor of 1 on the scale: a
  // wanted 250 allows 2.5e-10, a wanted 0.01 allows 1e-12.
  const auto same = [](double got, double want, const std::string& what) {
    if (std::isnan(want))
      EXPECT_TRUE(std::isnan(got)) << what;
    else
      EXPECT_NEAR(got, want, 1e-12 * std::max(1.0, std::fabs(want))) << what;
  };
  size_t ranked = 0;
  for (const RotationMonth& m : p.months) {
    std::string tok;
    for (size_t t = 0; t < 11; ++t)
      for (size_t k = 0; k < 4; ++k) in >> tok, same(m.raw[t][k], num(tok), "raw " + std::to_string(m.month));
    for (size_t t = 0; t < 11; ++t)
      for (size_t k = 0; k < 4; ++k) in >> tok, same(m.z[t][k], num(tok), "z " + std::to_string(m.month));
    for (size_t t = 0; t < 11; ++t) in >> tok, same(m.fwd[t], num(tok), "fwd " + std::to_string(m.month));
    in >> tok;
    same(m.spy_fwd, num(tok), "spy " + std::to_string(m.month));
    // Counts months in which the first fund has a regime score; without this, agreement on nothing
    // but NaN would pass.
    if (std::isfinite(m.raw[0][3])) ++ranked;
  }
  EXPECT_GT(ranked, 10u) << "the history must reach regime_rank";
  size_t fitted = 0;
  for (const CompositeMonth& c : comp) {
    uint64_t tm, rows;
    std::string first;
    in >> tm >> rows >> first;
    // The training counts are compared in months without a fit too, which checks the 60-month
    // threshold from below.
    EXPECT_EQ(c.train_months, tm) << c.month;
    EXPECT_EQ(c.train_rows, rows) << c.month;
    // The third token is either "none" or already the first coefficient, so the loop further down
    // reads only the other three.
    if (first == "none") {
      EXPECT_FALSE(c.beta.has_value()) << c.month;
      continue;
    }
    ASSERT_TRUE(c.beta.has_value()) << c.month;
    ++fitted;
    same((*c.beta)[0], num(first), "beta0");
    for (size_t k = 1; k < 4; ++k) {
      in >> first;
      same((*c.beta)[k], num(first), "beta");
    }
  }
  EXPECT_GT(fitted, 10u);
  // the earliest fit: position 62 at best
  for (size_t k = 0; k < 62; ++k) EXPECT_FALSE(comp[k].beta.has_value()) << k;
  // Month 62 may use months 0 to 60, since month 61 exits at index 126, after month 62's close at
  // 125. Month 0 has no features, which leaves exactly the 60 months needed.
  EXPECT_TRUE(comp[62].beta.has_value());
}

TEST(RotationPanel, RegimeRankShrinksTowardZero) {
  // twelve earlier same-label months with excess 0.02 give 0.02 x 12 / 24 = 0.01
  History h = make_history(20, 1);
  // SPY stays flat, and the funds gain 2% on each even calendar index. From entry at 2m + 2 to
  // exit at 2m + 4 there is one such step, so every completed month has an excess of 0.02.
  for (auto& [t, c] : h.prices.series) {
    double p = 100;
    for (size_t i = 0; i < c.days.size(); ++i) c.close[i] = (p *= (t == "SPY" ? 1.0 : (i % 2 ? 1.0 : 1.02)));
  }
  // XLC and XLU don't have one close for each calendar day, unlike the series that remain.
  h.prices.series.erase("XLC");
  h.prices.series.erase("XLU");
  h.labels.clear();
  // One label on all days puts every month in the same regime, so only the timing of exits limits
  // the count.
  for (int64_t d : h.calendar) h.labels[d] = "Neutral";
  const RotationPanel p = rotation_panel_build(h.calendar, month_end_indices(h.calendar), h.prices, h.labels, {});
  EXPECT_TRUE(std::isnan(p.months[12].raw[0][3])) << "only 11 earlier months have ended";
  // Month 11 exits at index 26: too late for month 12, which closes at 25, but in time for month
  // 13, which closes at 27. That makes months 0 to 11, the twelve required.
  EXPECT_NEAR(p.months[13].raw[0][3], 0.01, 1e-12);
  EXPECT_TRUE(std::isnan(p.months[13].raw[1][3])) << "XLC has no prices";
}

TEST(RotationPanel, SolverTiesAndSingular) {
  // In a zero matrix all pivot candidates tie at 0, so there is no usable pivot and no solution.
  EXPECT_FALSE(solve4({}, {1, 2, 3, 4}).has_value());
  const auto b = solve4({2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 5, 0, 0, 0, 0, 10}, {2, 8, 5, 30});
  ASSERT_TRUE(b.has_value());
  // The matrix is diagonal and each division comes out whole (2/2, 8/4, 5/5, 30/10), so exact
  // equality is fair.
  EXPECT_EQ(*b, (std::array<double, 4>{1, 2, 1, 3}));
}

}  // namespace
}  // namespace qx::macro
