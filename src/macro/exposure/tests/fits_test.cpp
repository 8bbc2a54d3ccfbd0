// Convexity and lead-lag fits, and historical analogue days, on panels made here.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "macro/exposure/fits.hpp"
#include "macro/exposure/tests/testing.hpp"

namespace qx::macro {
namespace {

using namespace test;

// A panel of n rows: XLE returns driven by VIX, dollar and Brent with a next-day echo.
FactorPanel make_panel(size_t n, uint64_t seed) {
  // The order of draws fixes the data for a seed: each row takes VIX, dollar and Brent in turn,
  // and the return noise is drawn afterwards. Reordering the draws changes every panel built here.
  Gen g{seed};
  FactorPanel p;
  p.latest_vintage = true;
  for (size_t i = 0; i < n; ++i) p.days.push_back(static_cast<int64_t>(10000 + i));
  auto& vix = p.levels[FactorId::VixChg].values;
  auto& dv = p.changes[FactorId::VixChg];
  auto& du = p.changes[FactorId::UsdBroadPct];
  auto& db = p.changes[FactorId::BrentPct];
  auto& r = p.returns["XLE"];
  vix.assign(n, kNaN);
  dv.assign(n, kNaN);
  du.assign(n, kNaN);
  db.assign(n, kNaN);
  r.assign(n, kNaN);
  double level = 18;
  vix[0] = level;
  // Row 0 has a level but no changes or return, as in a real panel where the first day has no
  // predecessor.
  for (size_t i = 1; i < n; ++i) {
    const double x = g.next() * 4;
    level += x;
    vix[i] = level;
    dv[i] = x;
    du[i] = g.next();
    db[i] = g.next() * 3;
  }
  // Returns need a second pass because row i reads the Brent change of row i + 1, which the first
  // loop has not drawn yet. The last row has no successor and takes an echo of 0.
  for (size_t i = 1; i < n; ++i) {
    const double next_b = i + 1 < n ? db[i + 1] : 0;
    r[i] = 0.0002 - 0.004 * dv[i] + 0.0005 * dv[i] * dv[i] + 0.002 * db[i] + 0.001 * next_b - 0.003 * du[i] +
           0.01 * g.next();
  }
  // a missing VIX level: the row after uses the last earlier finite one
  vix[20] = kNaN;
  return p;
}

// The level blanked at row 20 leaves that row's change and return finite, so rows 20 and 21 both
// stay in the fit. Row 21 must take its previous level from row 19, as the reference's prev does.
TEST(ConvexityFit, MatchesNumpyWithLevelLookBack) {
  const FactorPanel p = make_panel(400, 77);
  auto f = convexity_fit(p, "XLE", 399);
  ASSERT_TRUE(f.has_value()) << exposure_error_text(f.error());
  // The reference regresses returns on the change, its square, and the change times the previous
  // level less its mean, then fits the rising days alone. It prints 11 numbers: row count, level
  // mean, three coefficients, three t values, then the rising side's beta, t and count.
  const std::string program = std::string(kPyOls) + "lv=np.array(" + list_text(p.levels.at(FactorId::VixChg).values) +
                              ")\n"
                              "x=np.array(" +
                              list_text(p.changes.at(FactorId::VixChg)) +
                              ")\n"
                              "y=np.array(" +
                              list_text(p.returns.at("XLE")) +
                              ")\n"
                              "rows=[r for r in range(1,len(y)) if np.isfinite(y[r]) and np.isfinite(x[r])]\n"
                              "def prev(r):\n"
                              "  for q in range(r-1,-1,-1):\n"
                              "    if np.isfinite(lv[q]): return lv[q]\n"
                              "L=np.array([prev(r) for r in rows]); xs=x[rows]; ys=y[rows]; m=L.mean()\n"
                              "b,V=ols(ys,np.column_stack([xs,xs*xs,(L-m)*xs]))\n"
                              "t=b/np.sqrt(np.diag(V))\n"
                              "u=xs>0; bu,Vu=ols(ys[u],xs[u][:,None])\n"
                              "print(len(rows),m,*b,*t,bu[0],bu[0]/np.sqrt(Vu[0,0]),u.sum())\n";
  const auto ref = parse_numbers(python(program));
  ASSERT_EQ(ref.size(), 11u);
  EXPECT_EQ(f->n, static_cast<uint64_t>(ref[0]));
  EXPECT_NEAR(f->level_mean, ref[1], 1e-12 * std::fabs(ref[1]));
  const double got[] = {f->b, f->c, f->d, f->t_b, f->t_c, f->t_d, f->up.beta, f->up.t};
  for (size_t i = 0; i < 8; ++i) EXPECT_NEAR(got[i], ref[2 + i], 1e-8 * std::fabs(ref[2 + i])) << i;
  EXPECT_EQ(f->up.n, static_cast<uint64_t>(ref[10]));
  // The two sides add up to the full count because no row of this panel has a change of exactly
  // zero.
  EXPECT_EQ(f->up.n + f->down.n, f->n);
}

// Each refusal starts from a panel of 60 rows and breaks one input, so the error can be traced to
// that input. The two numbers in an insufficient error are the rows found and the rows needed.
TEST(ConvexityFit, Refusals) {
  FactorPanel p = make_panel(60, 5);
  FactorPanel no_level = p;
  no_level.levels.clear();
  auto a = convexity_fit(no_level, "XLE", 59);
  ASSERT_FALSE(a.has_value());
  // Without any VIX level no row has a previous level to read, so none of them counts.
  EXPECT_EQ(a.error(), ExposureError::insufficient(0, 11));
  // only eight days with a rising VIX
  FactorPanel few_up = p;
  int ups = 0;
  // Rises after the eighth are flipped to falls. The total row count is unchanged, so the full fit
  // still has enough rows and only the rising side comes up one short of nine. The NaN in row 0
  // fails the comparison and is left alone.
  for (auto& x : few_up.changes.at(FactorId::VixChg))
    if (x > 0 && ++ups > 8) x = -x;
  auto b = convexity_fit(few_up, "XLE", 59);
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error(), ExposureError::insufficient(8, 9));
  // The panel holds returns for XLE only, so the error names the absent ticker.
  auto c = convexity_fit(p, "XLK", 59);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(exposure_error_text(c.error()), "missing series XLK");
}

TEST(DimsonFit, SummedBetasMatchNumpy) {
  const FactorPanel p = make_panel(800, 11);
  const std::vector<FactorId> fs = {FactorId::VixChg, FactorId::UsdBroadPct, FactorId::BrentPct};
  // The end row lies far past the 800 rows and is clipped. Rows 1 to 798 have a next day, and the
  // fit keeps the latest 500 of them.
  auto f = dimson_fit(p, "XLE", fs, 10000);
  ASSERT_TRUE(f.has_value()) << exposure_error_text(f.error());
  EXPECT_EQ(f->n, 500u);
  // The dollar and Brent get a next-day column, VIX does not. Each summed beta adds the same-day
  // and next-day coefficients, and its variance is both variances plus twice their covariance, so
  // the standard errors cannot just be added. VIX keeps its same-day figures.
  const std::string program =
      std::string(kPyOls) + "y=np.array(" + list_text(p.returns.at("XLE")) +
      ")\n"
      "v=np.array(" +
      list_text(p.changes.at(FactorId::VixChg)) +
      ")\n"
      "u=np.array(" +
      list_text(p.changes.at(FactorId::UsdBroadPct)) +
      ")\n"
      "b=np.array(" +
      list_text(p.changes.at(FactorId::BrentPct)) +
      ")\n"
      "rows=[r for r in range(1,len(y)-1)][-500:]\n"
      "X=np.column_stack([v[rows],u[rows],b[rows],u[[r+1 for r in rows]],b[[r+1 for r in rows]]])\n"
      "B,V=ols(y[rows],X)\n"
      "s=[B[0],B[1]+B[3],B[2]+B[4]]\n"
      "se=[np.sqrt(V[0,0]),np.sqrt(V[1,1]+V[3,3]+2*V[1,3]),np.sqrt(V[2,2]+V[4,4]+2*V[2,4])]\n"
      "print(*B[:3],*s,*se)\n";
  const auto ref = parse_numbers(python(program));
  ASSERT_EQ(ref.size(), 9u);
  for (size_t j = 0; j < 3; ++j) {
    EXPECT_NEAR(f->beta_same_day[j], ref[j], 1e-9 * std::fabs(ref[j]));
    EXPECT_NEAR(f->beta_summed[j], ref[3 + j], 1e-9 * std::fabs(ref[3 + j]));
    EXPECT_NEAR(f->se_summed[j], ref[6 + j], 1e-9 * std::fabs(ref[6 + j]));
  }
}

// 499 and 500 usable rows around the minimum; the last panel row is never used.
TEST(DimsonFit, RowBoundaries) {
  const std::vector<FactorId> vix = {FactorId::VixChg};
  // The sizes leave 498, 499, 500 and 501 usable rows, so the change from refusal to fit falls
  // exactly at 500.
  const std::pair<size_t, bool> cases[] = {{500, false}, {501, false}, {502, true}, {503, true}};
  for (auto [n, fits] : cases) {
    const FactorPanel p = make_panel(n, 3);  // rows 1..n-2 usable: n - 2 of them
    auto f = dimson_fit(p, "XLE", vix, n);
    EXPECT_EQ(f.has_value(), fits) << n;
    if (!f) {
      EXPECT_EQ(f.error(), ExposureError::insufficient(n - 2, 500));
    } else {
      // VIX has no next-day term, so with it as the sole factor the sums must equal the same-day
      // betas exactly.
      EXPECT_EQ(f->beta_summed, f->beta_same_day);
    }
  }
}

// A fit at a cutoff row before the last reads no change after the cutoff.
TEST(DimsonFit, ReadsNothingPastTheCutoff) {
  const std::vector<FactorId> fs = {FactorId::VixChg, FactorId::BrentPct};
  FactorPanel p = make_panel(700, 19);
  const size_t end = 600;
  auto before = dimson_fit(p, "XLE", fs, end);
  ASSERT_TRUE(before.has_value());
  // Everything after the cutoff is overwritten with extreme values, so a single read past it would
  // move the betas visibly. The comparison is exact because the same inputs must give the same
  // bits.
  for (size_t r = end + 1; r < 700; ++r) {
    p.changes.at(FactorId::BrentPct)[r] = 1e6;
    p.changes.at(FactorId::VixChg)[r] = -1e6;
    p.returns.at("XLE")[r] = 5;
  }
  auto after = dimson_fit(p, "XLE", fs, end);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(before->beta_summed, after->beta_summed);
  EXPECT_EQ(before->se_summed, after->se_summed);
  // the cutoff row itself would need the next row's change: it is left out
  FactorPanel q = make_panel(700, 19);
  auto base = dimson_fit(q, "XLE", fs, end);
  // Row 600 would need the Brent change of row 601, which lies past the cutoff. Changing its
  // return must therefore leave the fit untouched.
  q.returns.at("XLE")[end] = 3;
  auto moved = dimson_fit(q, "XLE", fs, end);
  ASSERT_TRUE(base && moved);
  EXPECT_EQ(base->beta_summed, moved->beta_summed);
}

// Day 19723 is 2024-01-01, so row i falls on January i + 1. XLE gains 2% on each row, while XLB
// has a return at row 2 alone, which lets the tests see sectors with no value being left out.
FactorPanel analogue_panel(const std::vector<double>& vix_changes) {
  FactorPanel p;
  for (size_t i = 0; i < vix_changes.size(); ++i) p.days.push_back(19723 + static_cast<int64_t>(i));
  p.changes[FactorId::VixChg] = vix_changes;
  p.returns["XLE"].assign(vix_changes.size(), std::log(1.02));
  p.returns["XLB"].assign(vix_changes.size(), kNaN);
  if (vix_changes.size() > 2) p.returns["XLB"][2] = std::log(0.99);
  return p;
}

TEST(AnalogueDays, QualifyChooseAndOrder) {
  // row 0 never searched; +8 qualifies for +10, +7.9 does not, -12 does not
  const FactorPanel p = analogue_panel({20, 8, 7.9, -12, 12.5, 10, 30, 11, 9, kNaN, 15});
  auto a = analogue_days(p, FactorId::VixChg, 10, 100);
  // A day qualifies when its change has the shock's sign and at least 0.8 of its size, with no
  // upper limit: 30 counts for a shock of 10. The NaN in row 9 is passed over.
  EXPECT_EQ(a.candidates, 7u);  // rows 1, 4, 5, 6, 7, 8, 10
  // nearest: 5 (0), 7 (ln 1.1), 8 (ln 1/0.9); then most recent others: 10, 6
  ASSERT_EQ(a.days.size(), 5u);
  // The chosen rows 5, 6, 7, 8 and 10 come back in date order, not in order of closeness.
  const char* dates[] = {"2024-01-06", "2024-01-07", "2024-01-08", "2024-01-09", "2024-01-11"};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(a.days[i].date, dates[i]);
  EXPECT_EQ(a.days[0].factor_change, 10);
  ASSERT_EQ(a.days[0].sector_moves.size(), 1u);
  EXPECT_EQ(a.days[0].sector_moves[0].first, "XLE");
  // The stored return is ln 1.02, so a mean of 2.0 shows that moves are reported as simple
  // percentages rather than log returns.
  EXPECT_NEAR(a.days[0].mean_move, 2.0, 1e-12);

  // equal distances (8 and 12.5 are both ln 1.25 from 10): earlier first among the nearest
  const FactorPanel q = analogue_panel({0, 12.5, 8, 8, 30});
  auto b = analogue_days(q, FactorId::VixChg, 10, 100);
  // Row 0 is outside the search and the other four all reach 8. With fewer than five candidates
  // each one is returned.
  EXPECT_EQ(b.candidates, 4u);
  ASSERT_EQ(b.days.size(), 4u);

  // the cutoff bounds the search; zero and NaN shocks find nothing
  auto c = analogue_days(p, FactorId::VixChg, 10, 4);
  // Up to row 4 only the changes 8 and 12.5 qualify, in rows 1 and 4. XLB has no return on row 4,
  // so the second day lists one sector.
  EXPECT_EQ(c.candidates, 2u);
  EXPECT_EQ(c.days[1].sector_moves.size(), 1u);
  for (double shock : {0.0, kNaN}) EXPECT_EQ(analogue_days(p, FactorId::VixChg, shock, 100).candidates, 0u);
  auto none = analogue_days(p, FactorId::BrentPct, 5, 100);
  EXPECT_TRUE(none.days.empty());
  // A factor absent from the panel gives an empty result rather than an error, and the request is
  // still echoed back.
  EXPECT_EQ(none.factor, FactorId::BrentPct);
  EXPECT_EQ(none.shock, 5);
}

// A negative shock matches a negative change, so the day is found even with no returns at all. The
// mean over no sectors is NaN, which keeps it distinct from a real average move of zero.
TEST(AnalogueDays, DayWithoutSectorsHasNaNMean) {
  FactorPanel p = analogue_panel({0, -5});
  p.returns.clear();
  auto a = analogue_days(p, FactorId::VixChg, -5, 100);
  ASSERT_EQ(a.days.size(), 1u);
  EXPECT_TRUE(a.days[0].sector_moves.empty());
  EXPECT_TRUE(std::isnan(a.days[0].mean_move));
}

}  // namespace
}  // namespace qx::macro
