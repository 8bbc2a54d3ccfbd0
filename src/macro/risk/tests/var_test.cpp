// Basket value-at-risk and expected shortfall, against numpy.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "macro/exposure/tests/testing.hpp"
#include "macro/risk/var.hpp"

namespace qx::macro {
namespace {

using namespace test;

VarWindow make_window(size_t tickers, uint64_t seed) {
  // A fixed seed repeats the same window on each run. Draws are taken in a set order, the common
  // move first and then one per ticker, so changing the loop changes all later values.
  Gen g{seed};
  VarWindow w;
  for (size_t i = 0; i < tickers; ++i) w.tickers.push_back("T" + std::to_string(i));
  for (size_t t = 0; t < 500; ++t) {
    // Every 97th row has its common move multiplied by 4, which puts a few outsized days in the
    // tails. Each ticker loads on that move by 0.5 + 0.2i, so the columns are correlated but not
    // identical.
    const double m = g.next() * 0.03 * (t % 97 == 0 ? 4 : 1);
    std::vector<double> row;
    for (size_t i = 0; i < tickers; ++i) row.push_back(m * (0.5 + 0.2 * static_cast<double>(i)) + 0.01 * g.next());
    w.rows.push_back(std::move(row));
  }
  w.first_date = "2020-01-02";
  w.last_date = "2021-12-30";
  return w;
}

std::string rows_text(const VarWindow& w) {
  std::ostringstream o;
  // Seventeen significant digits bring a double back unchanged, so numpy starts from the same
  // inputs as the C++ code.
  o.precision(17);
  o << "[";
  for (size_t t = 0; t < w.rows.size(); ++t) {
    o << (t ? "," : "") << "[";
    for (size_t i = 0; i < w.rows[t].size(); ++i) o << (i ? "," : "") << w.rows[t][i];
    o << "]";
  }
  o << "]";
  return o.str();
}

TEST(VarReport, MatchesNumpy) {
  const VarWindow w = make_window(4, 21);
  // ZZ has no column in the window. Its weight counts in the total of 6 but it adds no return,
  // hence the [1,1,2,1]/6 in the Python text.
  const std::vector<std::pair<std::string, double>> h = {{"T0", 1}, {"T1", 1}, {"T2", 2}, {"T3", 1}, {"ZZ", 1}};
  auto rep = var_report(w, h);
  ASSERT_TRUE(rep.has_value());
  // Log returns are first made simple with expm1. The EWMA matrix uses raw returns with the newest
  // row heaviest, while the sample matrix is demeaned. The 1e-9 in the tail counts matters: 500 x
  // (1 - 0.95) comes out just above 25 in floating point, and a bare ceil would give 26.
  const std::string program =
      "import numpy as np, math\n"
      "R=np.expm1(np.array(" +
      rows_text(w) +
      ")); T,n=R.shape\n"
      "wts=np.array([1,1,2,1])/6.0\n"
      "lw=0.94**np.arange(T-1,-1,-1.0); lw=lw/lw.sum()\n"
      "E=(R*lw[:,None]).T@R\n"
      "m=R.mean(0); V=R-m; S=V.T@V/T; mu=np.trace(S)/n\n"
      "d2=((S-mu*np.eye(n))**2).sum()/n\n"
      "b2=sum(((np.outer(v,v)-S)**2).sum() for v in V)/(T*T*n)\n"
      "li=1.0 if d2<=0 else min(max(min(b2,d2)/d2,0),1); L=(1-li)*S+li*mu*np.eye(n)\n"
      "sd=np.sqrt(np.diag(E)); rho=E/np.outer(sd,sd); off=~np.eye(n,dtype=bool); rb=rho[off].mean()\n"
      "A=((rho-rb)[off]**2).sum()\n"
      "B=sum(lw[t]**2*(((np.outer(R[t],R[t])/np.outer(sd,sd))-rho)[off]**2).sum() for t in range(T))\n"
      "ci=B/A if A>0 and B/A<1 else 1.0\n"
      "C=np.outer(sd,sd)*((1-ci)*rho+ci*rb); np.fill_diagonal(C,sd*sd)\n"
      "sg=lambda M: math.sqrt(max(0,wts@M@wts))\n"
      "p=np.sort(R@wts)\n"
      "k95=math.ceil(T*(1-0.95)-1e-9); k99=math.ceil(T*(1-0.99)-1e-9)\n"
      "print(li,ci,sg(E),sg(C),sg(L),sg(S),-p[k95-1],-p[:k95].mean(),-p[k99-1],-p[:k99].mean())\n";
  const auto ref = parse_numbers(python(program));
  ASSERT_EQ(ref.size(), 10u);
  // Must stay in the order of the Python print, since the values are matched by position.
  const double got[] = {rep->lw_intensity, rep->cc_intensity, rep->sigma_ewma, rep->sigma_cc,    rep->sigma_lw,
                        rep->sigma_sample, rep->hist95->var,  rep->hist95->es, rep->hist99->var, rep->hist99->es};
  for (size_t i = 0; i < 10; ++i) EXPECT_NEAR(got[i], ref[i], 1e-9 * std::fabs(ref[i])) << i;
  // The larger of the EWMA and constant-correlation sigmas is used; the other two are reported
  // only.
  EXPECT_EQ(rep->sigma_used, std::max(rep->sigma_ewma, rep->sigma_cc));
  EXPECT_EQ(rep->ewma_binds, rep->sigma_ewma > rep->sigma_cc);
  EXPECT_TRUE(rep->cc_positive_definite);
  EXPECT_EQ(rep->rows, 500u);
  EXPECT_EQ(rep->first_date, "2020-01-02");
  EXPECT_NEAR(rep->weights[2].second, 2.0 / 6, 1e-15);
  // ES over sigma: the normal tail constants
  EXPECT_NEAR(rep->normal95.es / rep->sigma_used, 2.0627, 5e-5);
  EXPECT_NEAR(rep->normal99.es / rep->sigma_used, 2.6652, 5e-5);
  // The normal VaR is the quantile times sigma with no mean taken off, so it can be compared
  // exactly.
  EXPECT_EQ(rep->normal95.var, 1.644853625133699 * rep->sigma_used);
  EXPECT_EQ(rep->normal99.var, 2.326347874388028 * rep->sigma_used);
}

TEST(VarReport, OneTickerAndIdenticalTickers) {
  const VarWindow one = make_window(1, 5);
  auto a = var_report(one, std::vector<std::pair<std::string, double>>{{"T0", 3}});
  ASSERT_TRUE(a.has_value());
  // One ticker has no pair correlations to shrink, so both sigmas agree. The EWMA binds only when
  // strictly larger, and a tie reads false.
  EXPECT_EQ(a->cc_intensity, 0);
  EXPECT_EQ(a->sigma_cc, a->sigma_ewma);
  EXPECT_FALSE(a->ewma_binds);
  VarWindow two = make_window(2, 6);
  // With equal columns the pair correlation does not differ from its mean, the shrinkage ratio
  // would divide by zero, and the intensity falls back to 1. Sigma is unchanged up to rounding,
  // because the target equals the matrix.
  for (auto& r : two.rows) r[1] = r[0];
  auto b = var_report(two, std::vector<std::pair<std::string, double>>{{"T0", 1}, {"T1", 1}, {"X", 1}});
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->cc_intensity, 1);
  EXPECT_NEAR(b->weights[0].second, 1.0 / 3, 1e-15);
  EXPECT_NEAR(b->sigma_cc, b->sigma_ewma, 1e-15);
}

TEST(VarReport, Refusals) {
  const VarWindow w = make_window(2, 7);
  using H = std::vector<std::pair<std::string, double>>;
  EXPECT_FALSE(var_report(w, H{}).has_value());
  EXPECT_FALSE(var_report(w, H{{"T0", 1}, {"T1", -1}}).has_value());
  VarWindow bad = w;
  // The bad value sits in T1, which is not held: the whole window is checked, not just the held
  // columns. The ragged and flat cases below rely on the same rule.
  bad.rows[3][1] = kNaN;
  EXPECT_FALSE(var_report(bad, H{{"T0", 1}}).has_value());
  VarWindow ragged = w;
  ragged.rows[3].pop_back();
  EXPECT_FALSE(var_report(ragged, H{{"T0", 1}}).has_value());
  VarWindow flat = w;
  // A column of zeros has no variance, so its correlations are undefined.
  for (auto& r : flat.rows) r[1] = 0;
  EXPECT_FALSE(var_report(flat, H{{"T0", 1}}).has_value());
  // 19 rows: no historical tails, the normal ones stand
  VarWindow short_w = w;
  short_w.rows.resize(19);
  auto s = var_report(short_w, H{{"T0", 1}});
  ASSERT_TRUE(s.has_value());
  EXPECT_FALSE(s->hist95.has_value());
  EXPECT_GT(s->normal95.var, 0);
}

TEST(HistoricalVarEs, TailCounts) {
  std::vector<double> r(500, 0.0);
  // Exactly 25 losses, as many as the 95 % tail of 500 rows holds. One more row in the tail would
  // turn the VaR into 0.
  for (size_t i = 0; i < 25; ++i) r[i * 20] = -0.05;
  auto t95 = historical_var_es(r, 0.95);
  ASSERT_TRUE(t95.has_value());
  EXPECT_EQ(t95->var, 0.05);
  EXPECT_NEAR(t95->es, 0.05, 1e-16);
  // Index 40 already held a loss, so the number of losses stays at 25. The 99 % ES is (0.5 + 0.2)
  // / 5 = 0.14, while the VaR, the fifth worst, stays at 0.05.
  r[40] = -0.5;
  auto t99 = historical_var_es(r, 0.99);  // k = 5: one -0.5 and four -0.05
  EXPECT_EQ(t99->var, 0.05);
  EXPECT_NEAR(t99->es, (0.5 + 4 * 0.05) / 5, 1e-15);
  EXPECT_FALSE(historical_var_es(std::vector<double>(19, 0.01), 0.95).has_value());
  std::vector<double> nan_in(30, 0.01);
  nan_in[4] = kNaN;
  EXPECT_FALSE(historical_var_es(nan_in, 0.95).has_value());
  // Twenty rows is the smallest sample accepted, and 20 x 0.01 = 0.2 rounds up to a tail of one
  // row.
  auto small = historical_var_es(std::vector<double>(20, -0.01), 0.99);  // k at least 1
  EXPECT_EQ(small->var, 0.01);
}

TEST(VarWindow, RowsDatesAndRefusals) {
  FactorPanel p;
  for (int64_t d = 0; d < 520; ++d) p.days.push_back(19723 + d);
  Gen g{9};
  for (const char* t : {"XLB", "XLE"}) {
    auto& r = p.returns[t];
    r.assign(520, kNaN);
    for (size_t i = 1; i < 520; ++i) r[i] = g.next() * 0.02;
  }
  // One missing return drops the row for both tickers, and the window reaches one row further back
  // to keep 500.
  p.returns["XLE"][510] = kNaN;
  // Deliberately not the order in which the panel was filled: columns must follow the request, as
  // the two checks on the last row show.
  const std::vector<std::string> tickers = {"XLE", "XLB"};
  auto w = var_window(p, 515, tickers);
  ASSERT_TRUE(w.has_value());
  ASSERT_EQ(w->rows.size(), 500u);
  EXPECT_EQ(w->rows.back()[0], p.returns["XLE"][515]);
  EXPECT_EQ(w->rows.back()[1], p.returns["XLB"][515]);
  EXPECT_EQ(w->last_date, "2025-05-30");   // day 19723 + 515
  EXPECT_EQ(w->first_date, "2024-01-16");  // row 15: rows 15 to 515 less row 510
  auto missing = var_window(p, 515, std::vector<std::string>{"XLB", "XLK"});
  EXPECT_EQ(exposure_error_text(missing.error()), "missing series XLK");
  // Rows 0 to 499 are 500 rows, but row 0 has no return, which leaves 499.
  EXPECT_EQ(var_window(p, 499, tickers).error(), ExposureError::insufficient(499, 500));
}

TEST(NormalQuantile, IsTheCoreQuantile) {
  EXPECT_EQ(normal_quantile(0.5), 0.0);
  EXPECT_NEAR(normal_quantile(0.975), 1.959964, 1e-6);
  // The same constant, to the last bit, as the multiplier of the 99 % normal VaR above.
  EXPECT_EQ(normal_quantile(0.99), 2.326347874388028);
}

}  // namespace
}  // namespace qx::macro
