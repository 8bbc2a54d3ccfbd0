// Rotation helpers: z-scores, composites, month ends, SPY's close and the rank IC,
// checked against the worked cases and a standard-library Python Spearman.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "macro/core/dates.hpp"
#include "macro/exposure/tests/testing.hpp"
#include "macro/signals/stats.hpp"

namespace qx::macro {
namespace {

using namespace test;

// Checks the numeric helpers under the rotation signal, mostly on inputs small enough to work out
// by hand. Missing values are NaN throughout, and since NaN never equals itself, the vector
// comparison here tests for it separately. A length mismatch ends only this helper, before any
// index is read, and the calling test goes on. The rank IC is also run on seeded random cases
// against a Python program that computes the same statistic independently.
void expect_same(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    if (std::isnan(want[i]))
      EXPECT_TRUE(std::isnan(got[i])) << i;
    else
      EXPECT_DOUBLE_EQ(got[i], want[i]) << i;
  }
}

TEST(RotationStats, ZScoresAndComposites) {
  // The finite values 1, 2, 3 have mean 2 and sample deviation 1; the NaN keeps its place and is
  // not counted. A minimum of 4 therefore blanks the whole result.
  expect_same(zscore_min_count(std::vector<double>{1, 2, kNaN, 3}, 3), {-1, 0, kNaN, 1});
  expect_same(zscore_min_count(std::vector<double>{1, 2, kNaN, 3}, 4), {kNaN, kNaN, kNaN, kNaN});
  // Equal values have no spread to divide by. In the next two cases a single finite value is left,
  // which has no sample deviation even when the minimum count allows it.
  expect_same(zscore_min_count(std::vector<double>{5, 5, 5}, 0), {kNaN, kNaN, kNaN});
  expect_same(zscore_min_count(std::vector<double>{7, kInf}, 0), {kNaN, kNaN});
  expect_same(zscore_min_count(std::vector<double>{7}, 1), {kNaN});
  EXPECT_TRUE(zscore_min_count(std::vector<double>{}, 0).empty());

  const std::vector<FeatureRow> rows = {{1, kNaN, 3, kNaN}, {kNaN, kNaN, kNaN, kNaN}, {1, 2, 3, 4}};
  const std::array<double, 4> w = {0.5, 7, -2, 9};
  // Without weights the score is the mean of the features present: (1 + 3) / 2 = 2 for the first
  // row. A row with none stays NaN.
  expect_same(composite_scores(rows, nullptr), {2, kNaN, 2.5});
  // With weights a missing feature just drops out and the rest are not rescaled: 0.5 - 6 = -5.5.
  expect_same(composite_scores(rows, &w), {0.5 * 1 + -2 * 3, kNaN, 0.5 + 14 - 6 + 36});
}

TEST(RotationStats, MonthEndsAndSpyClose) {
  const std::vector<int64_t> days = {days_from_civil(2024, 1, 30), days_from_civil(2024, 1, 31),
                                     days_from_civil(2024, 2, 1), days_from_civil(2024, 2, 29)};
  // Returns the index of the last day present in each month. The final day counts even if its
  // month may go on, as the single-day case shows.
  EXPECT_EQ(month_end_indices(days), (std::vector<size_t>{1, 3}));
  EXPECT_EQ(month_end_indices(std::vector<int64_t>{-400}), (std::vector<size_t>{0}));
  EXPECT_TRUE(month_end_indices({}).empty());
  // a day before 1970 and the day after it in another month
  EXPECT_EQ(month_end_indices(std::vector<int64_t>{days_from_civil(1969, 12, 31), days_from_civil(1970, 1, 1)}),
            (std::vector<size_t>{0, 1}));

  SectorPrices p;
  p.series["SPY"] = TickerColumns{{100}, {401.5}, {kNaN}};
  const std::vector<int64_t> panel_days = {99, 103};
  // The panel day at index 1 is 103 and SPY's last close is from day 100. Three days old is within
  // a limit of 5 but not of 2, and index 0, day 99, has no earlier close.
  EXPECT_EQ(spy_close_at(p, panel_days, 5, 1), 401.5);
  EXPECT_TRUE(std::isnan(spy_close_at(p, panel_days, 2, 1)));
  EXPECT_TRUE(std::isnan(spy_close_at(p, panel_days, 5, 0)));
  EXPECT_TRUE(std::isnan(spy_close_at(SectorPrices{}, panel_days, 5, 1)));
}

TEST(RotationStats, RankIcAgainstPython) {
  EXPECT_DOUBLE_EQ(rank_ic(std::vector<double>{1, 2, 3}, std::vector<double>{10, 20, 30}), 1);
  EXPECT_DOUBLE_EQ(rank_ic(std::vector<double>{1, 2, 3}, std::vector<double>{30, 20, 10}), -1);
  // Only two finite pairs remain, fewer than the three required; in the next case a constant side
  // has no rank variance.
  EXPECT_TRUE(std::isnan(rank_ic(std::vector<double>{1, 2, kNaN}, std::vector<double>{1, 2, 3})));
  EXPECT_TRUE(std::isnan(rank_ic(std::vector<double>{1, 2, 3}, std::vector<double>{4, 4, 4})));

  Gen g{0x5DEECE66Dull};
  std::vector<std::vector<double>> xs, ys;
  for (int c = 0; c < 40; ++c) {
    const size_t n = 3 + c % 9, m = n + c % 3;  // unequal lengths: the shorter counts
    std::vector<double> x, y;
    // Rounding creates ties, which exercise the averaged ranks. Case 0 has three pairs and loses
    // one to NaN, so an undefined IC is covered too.
    for (size_t i = 0; i < n; ++i) x.push_back(c % 4 == 0 ? std::round(g.next() * 4) : g.next());
    for (size_t i = 0; i < m; ++i) y.push_back(i == 1 && c % 5 == 0 ? kNaN : std::round(g.next() * 6) / 2);
    xs.push_back(x);
    ys.push_back(y);
  }
  std::ostringstream prog;
  // Tied values share the mean of their 1-based positions, zip cuts both lists to the shorter
  // length, and nan is defined as a name so that a list can contain it.
  prog << "import math\n"
          "def ranks(v):\n"
          "  o=sorted(range(len(v)),key=lambda i:v[i]); r=[0.0]*len(v); a=0\n"
          "  while a<len(o):\n"
          "    b=a\n"
          "    while b+1<len(o) and v[o[b+1]]==v[o[a]]: b+=1\n"
          "    for k in range(a,b+1): r[o[k]]=(a+b)/2+1\n"
          "    a=b+1\n"
          "  return r\n"
          "def ic(x,y):\n"
          "  p=[(a,b) for a,b in zip(x,y) if math.isfinite(a) and math.isfinite(b)]\n"
          "  if len(p)<3: return float(\"nan\")\n"
          "  rx=ranks([a for a,_ in p]); ry=ranks([b for _,b in p]); n=len(p)\n"
          "  mx=sum(rx)/n; my=sum(ry)/n\n"
          "  c=sum((a-mx)*(b-my) for a,b in zip(rx,ry)); sx=sum((a-mx)**2 for a in rx); sy=sum((b-my)**2 for b in ry)\n"
          "  return c/math.sqrt(sx*sy) if sx>0 and sy>0 else float(\"nan\")\n"
          "nan=float(\"nan\")\n";
  for (size_t c = 0; c < xs.size(); ++c)
    prog << "print(repr(ic(" << list_text(xs[c]) << "," << list_text(ys[c]) << ")))\n";
  std::istringstream out(python(prog.str()));
  for (size_t c = 0; c < xs.size(); ++c) {
    std::string tok;
    // Stops at the first missing result, so a Python run that printed too little fails here and no
    // empty token is parsed.
    ASSERT_TRUE(out >> tok);
    const double got = rank_ic(xs[c], ys[c]);
    if (tok == "nan")
      EXPECT_TRUE(std::isnan(got)) << c;
    else
      EXPECT_NEAR(got, std::stod(tok), 1e-15) << c;
  }
}

TEST(RotationStats, PresentRefsKeepOrder) {
  int a = 1, b = 2;
  // The pointers themselves are compared, so the result must refer to the caller's objects, in
  // argument order with nulls left out.
  EXPECT_EQ(present_refs<int>(&a, &b), (std::vector<const int*>{&a, &b}));
  EXPECT_EQ(present_refs<int>(nullptr, &b), (std::vector<const int*>{&b}));
  EXPECT_TRUE(present_refs<int>(nullptr, nullptr).empty());
}

}  // namespace
}  // namespace qx::macro
