// Model readings (scaling, model choice, the newest month, the centre texts) and the
// sector ranks by label.
#include <gtest/gtest.h>

#include <cmath>

#include "macro/core/random.hpp"
#include "macro/regime/ranks.hpp"
#include "macro/regime/readings.hpp"
#include "macro/regime/tests/regime_testing.hpp"

namespace qx::macro {
namespace {

// Two slowly decaying series drive the rows: g sets the first and third factor, f the second and
// fourth, so the columns are correlated and persist from month to month. Braces fix the order of
// the two draws in the pushed row, which keeps a seed repeatable.
std::vector<FactorRow> history(size_t n, uint64_t seed) {
  SplitMix64 rng(seed);
  std::vector<FactorRow> rows;
  double g = 0, f = 0;
  for (size_t i = 0; i < n; ++i) {
    g = 0.8 * g + (rng.uniform() - 0.5);
    f = 0.9 * f + (rng.uniform() - 0.5) * 0.6;
    rows.push_back({i, g, f, 2 + 3 * g + (rng.uniform() - 0.5), 2.5 + 2 * f + (rng.uniform() - 0.5) * 0.3});
  }
  return rows;
}

TEST(RegimeReadings, TooFewRowsForEitherModel) {
  // Without rows the scaling falls back to centre 0 and scale 1, which leaves values unchanged and
  // never divides by 0. The HMM message names 5 states because that is the last size tried.
  const RegimeReadings none = regime_model_readings({}, 0, 0);
  EXPECT_EQ(none.scaling.centre, (std::array<double, 4>{0, 0, 0, 0}));
  EXPECT_EQ(none.scaling.scale, (std::array<double, 4>{1, 1, 1, 1}));
  EXPECT_EQ(std::get<std::string>(none.kmeans), "0 rows are too few for 4 clusters");
  EXPECT_EQ(std::get<std::string>(none.hmm), "0 rows are too few for 5 states");
  EXPECT_TRUE(none.filtered.empty());
  const auto rows = history(19, 1);
  const RegimeReadings few = regime_model_readings(rows, 5, 0);
  EXPECT_EQ(std::get<std::string>(few.kmeans), "19 rows are too few for 4 clusters");
  EXPECT_EQ(std::get<std::string>(few.hmm), "19 rows are too few for 5 states");
  // 36 rows: k-means and three states, but not four or five
  const RegimeReadings some = regime_model_readings(history(36, 2), 5, 0);
  ASSERT_TRUE(std::holds_alternative<HmmSummary>(some.hmm));
  // Sizes that could not be fitted are left out of the candidates instead of failing the reading:
  // four states need 48 rows and five need 60.
  EXPECT_EQ(std::get<HmmSummary>(some.hmm).candidates.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<KMeansSummary>(some.kmeans));
}

TEST(RegimeReadings, MedianAndMadScalingWithItsFallbacks) {
  std::vector<FactorRow> rows;
  // column 0 varies; column 1 constant; column 2 mostly one value; column 3 has an outlier
  const double c0[] = {1, 2, 3, 4, 5, 6};
  const double c2[] = {1, 1, 1, 1, 5, 9};
  const double c3[] = {0, 1, 2, 3, 4, 100};
  for (size_t i = 0; i < 6; ++i) rows.push_back({i, c0[i], 7, c2[i], c3[i]});
  const FactorScaling s = factor_scaling(rows);
  EXPECT_EQ(s.centre[0], 3.5);
  // The deviations from 3.5 are 0.5, 0.5, 1.5, 1.5, 2.5 and 2.5, so their median is 1.5. The
  // factor 1.4826 brings it to the standard deviation's size for normal data.
  EXPECT_EQ(s.scale[0], 1.5 * 1.4826);
  EXPECT_EQ(s.centre[1], 7);
  EXPECT_EQ(s.scale[1], 1);  // no spread at all
  EXPECT_EQ(s.centre[2], 1);
  // the deviation median is 0: the root-mean-square deviation about the median, n - 1
  EXPECT_EQ(s.scale[2], std::sqrt((16.0 + 64.0) / 5));
  const auto z = standardise(rows, s);
  EXPECT_EQ(z[0][1], 0);
  // The median of column 3 is 2.5 and its scale about 2.22, so 100 would stand near 43.8 without
  // the limit; the outlier moves neither the centre nor the scale much.
  EXPECT_EQ(z[5][3], 3);  // clamped
  EXPECT_EQ(z[0][0], (1 - 3.5) / (1.5 * 1.4826));
}

TEST(RegimeReadings, KeepsTheBestSeedAndTheLowestBic) {
  const auto rows = history(120, 3);
  const RegimeReadings r = regime_model_readings(rows, 1234, 2);
  const auto& k = std::get<KMeansSummary>(r.kmeans);
  // The search below must run on rows scaled with the reading's own centre and scale, or its
  // inertias would not be comparable.
  const auto z = standardise(rows, r.scaling);
  double best = 0;
  // Repeats the twelve restarts with the same seeds, whose products wrap modulo 2^64. Equal input
  // and seed give an equal fit, so the best inertia can be compared exactly.
  for (uint64_t i = 1; i <= 12; ++i) {
    const double inertia = kmeans_fit(z, 4, i * 0x9E3779B97F4A7C15ULL).inertia;
    if (i == 1 || inertia < best) best = inertia;
  }
  EXPECT_EQ(k.fit.inertia, best);
  EXPECT_EQ(k.as_of_month, 1234);
  EXPECT_EQ(k.descriptions.size(), 4u);
  const auto& h = std::get<HmmSummary>(r.hmm);
  ASSERT_EQ(h.candidates.size(), 3u);
  size_t best_k = 0;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(h.candidates[i].first, 3 + i);
    // The strict comparison keeps the smaller model when two BIC values tie.
    if (h.candidates[i].second < h.candidates[best_k].second) best_k = i;
  }
  EXPECT_EQ(h.fit.states, 3 + best_k);
  EXPECT_EQ(h.rows, 120u);
  EXPECT_EQ(h.missing_months, 2u);
  ASSERT_EQ(r.filtered.size(), 120u);
  // The filtered probabilities of the last row are those of the newest month, as they use no later
  // data.
  EXPECT_EQ(h.probabilities_now, r.filtered.back());
  for (size_t j = 0; j < h.fit.states; ++j) {
    double next = 0;
    // One step ahead: i is the state left and j the state entered. With two states, probabilities
    // 0.7 and 0.3 and entry chances 0.9 and 0.2 give 0.63 + 0.06 = 0.69.
    for (size_t i = 0; i < h.fit.states; ++i) next += h.probabilities_now[i] * h.fit.transition[i][j];
    EXPECT_EQ(h.probabilities_next[j], next);
  }
}

TEST(RegimeReadings, NewestRowOnACentroidIsUnambiguous) {
  // four distinct points repeated: the centroids are the points themselves
  const FactorRow pts[4] = {{0, -1, -1, 1, 2}, {0, 1, -1, 3, 1}, {0, 1, 1, 4, 4}, {0, -1, 1, 0, 5}};
  std::vector<FactorRow> rows;
  // Six copies of each point make 24 rows, enough for four clusters but under the 36 that the
  // smallest HMM needs, so the test reads k-means alone.
  for (size_t i = 0; i < 24; ++i) rows.push_back(pts[i % 4]);
  const RegimeReadings r = regime_model_readings(rows, 0, 0);
  const auto& k = std::get<KMeansSummary>(r.kmeans);
  // the mean of six equal values may miss the value by a rounding step
  EXPECT_NEAR(k.ambiguity, 0, 1e-12);
  EXPECT_EQ(k.fit.labels.back(), k.nearest);
  EXPECT_EQ(k.fit.sizes, (std::vector<uint64_t>{6, 6, 6, 6}));
}

TEST(RegimeReadings, CentreTexts) {
  FactorScaling s;
  s.centre = {0.1, 0, 2, 3};
  s.scale = {0.5, 1, 2, 1};
  // Centres are turned back into factor units as centre + scale * value: for the first, 0.1 + 0.5
  // * 1 = 0.60 and 2 + 2 * 0.25 = 2.5. The third prints its inflation change of 0.001 as +0.00 yet
  // is named Stagflation-like, so the name follows the unrounded value. A NaN inflation change
  // lands on the falling side.
  const std::vector<FeatureRow> centres = {
      {1, 0.5, 0.25, -0.04}, {1, -0.5, 0, 0}, {-0.2, 0.001, 0, 0}, {-1, -1, -2, -4}, {-0.2, std::nan(""), 0, 0}};
  EXPECT_EQ(describe_regime_centres(centres, s),
            (std::vector<std::string>{
                "Reflation-like: growth change +0.60, inflation change +0.50 pp; growth +2.5%, inflation +3.0%",
                "Goldilocks-like: growth change +0.60, inflation change -0.50 pp; growth +2.0%, inflation +3.0%",
                "Stagflation-like: growth change +0.00, inflation change +0.00 pp; growth +2.0%, inflation +3.0%",
                "Deflation-like: growth change -0.40, inflation change -1.00 pp; growth -2.0%, inflation -1.0%",
                "Deflation-like: growth change +0.00, inflation change NaN pp; growth +2.0%, inflation +3.0%",
            }));
}

// Month instants 2000-02 .. and daily-ish price points; returns are month over month.
constexpr int64_t kDay = kNsPerDay;

// Stops at the shorter list, so a short list of closes makes a series that ends early. Points lie
// before the month instant because one at the instant itself is not used.
std::vector<PricePoint> monthly_prices(const std::vector<int64_t>& months, const std::vector<double>& closes,
                                       int64_t days_before = 1) {
  std::vector<PricePoint> out;
  for (size_t i = 0; i < months.size() && i < closes.size(); ++i)
    out.push_back({months[i] - days_before * kDay, closes[i]});
  return out;
}

TEST(SectorRanks, CellsRanksAndOrder) {
  std::vector<int64_t> months;
  for (int m = 0; m < 30; ++m) months.push_back(test::month_ns(2000, 2 + m));
  std::vector<double> bench(30), a(30), b(30), c(30);
  for (int i = 0; i < 30; ++i) {
    bench[i] = 100 * std::pow(1.01, i);
    // The small repeating factors make the excess returns vary, so the t statistic has a spread to
    // divide by.
    a[i] = 50 * std::pow(1.02, i) * (1 + 0.001 * (i % 3));
    b[i] = 80 * std::pow(1.005, i) * (1 + 0.002 * (i % 2));
    c[i] = 10 * std::pow(1.03, i);
  }
  std::map<int64_t, std::string> labels;
  // A label belongs to the month where a return starts. The 30 instants make 29 returns, so the
  // last month has no label: 13 go to one cluster and 16 to the other.
  for (int i = 0; i < 29; ++i) labels[months[i]] = i < 13 ? "Cluster 2" : "Cluster 10";
  // c has prices only for the first 12 pairs: 11 samples... no rank, listed last
  std::vector<double> c_short(c.begin(), c.begin() + 12);
  const std::vector<SectorSeries> sectors = {{"AAA", "A", monthly_prices(months, a)},
                                             {"BBB", "B", monthly_prices(months, b)},
                                             {"CCC", "C", monthly_prices(months, c_short)},
                                             {"EEE", "E", {}}};
  const auto ranks = regime_sector_ranks(months, labels, sectors, monthly_prices(months, bench));
  ASSERT_EQ(ranks.size(), 2u);
  EXPECT_EQ(ranks[0].label, "Cluster 10");  // byte order, not number order
  EXPECT_EQ(ranks[1].label, "Cluster 2");
  EXPECT_EQ(ranks[1].months, 13u);
  EXPECT_EQ(ranks[0].months, 16u);
  const auto& cells = ranks[1].cells;
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(cells[0].ticker, "AAA");
  EXPECT_EQ(cells[0].rank, 1u);
  EXPECT_EQ(cells[1].ticker, "BBB");
  EXPECT_EQ(cells[1].rank, 2u);
  EXPECT_EQ(cells[2].ticker, "CCC");  // highest mean, 11 samples: unranked after the ranked
  // Twelve prices make 11 returns. The last price is about a month old at the next instant, past
  // the age limit, so it cannot stand in for the absent ones.
  EXPECT_EQ(cells[2].samples, 11u);
  EXPECT_FALSE(cells[2].rank);
  EXPECT_EQ(cells[3].ticker, "EEE");
  EXPECT_EQ(cells[3].samples, 0u);
  EXPECT_EQ(cells[3].mean_excess_pct, 0);
  // AAA's numbers by hand
  std::vector<double> x;
  // Excess is the sector's return less the benchmark's, in percentage points. The first is 100 *
  // (1.02 * 1.001 - 1.01), about 1.102.
  for (int i = 0; i < 13; ++i) x.push_back(100 * ((a[i + 1] / a[i] - 1) - (bench[i + 1] / bench[i] - 1)));
  double sum = 0, above = 0;
  for (double v : x) sum += v, above += v > 0;
  const double mean = sum / 13;
  double ss = 0;
  for (double v : x) ss += (v - mean) * (v - mean);
  EXPECT_EQ(cells[0].samples, 13u);
  EXPECT_EQ(cells[0].mean_excess_pct, mean);
  // The variance divides by n - 1 = 12, and the squared standard error by n = 13 on top. The order
  // of the divisions matters for exact equality.
  EXPECT_EQ(cells[0].t_stat, mean / std::sqrt(ss / 12 / 13));
  EXPECT_EQ(cells[0].hit_rate, above / 13);
  // no sectors: the labels are still counted
  const auto bare = regime_sector_ranks(months, labels, {}, monthly_prices(months, bench));
  ASSERT_EQ(bare.size(), 2u);
  EXPECT_TRUE(bare[0].cells.empty());
  EXPECT_EQ(bare[0].months, 16u);
  // A single instant has no following one, so there is no return and no label is counted.
  EXPECT_TRUE(regime_sector_ranks(std::span(months).first(1), labels, sectors, monthly_prices(months, bench)).empty());
  EXPECT_TRUE(regime_sector_ranks(months, {}, sectors, monthly_prices(months, bench)).empty());
}

TEST(SectorRanks, PriceAgeAndMissingBenchmark) {
  const std::vector<int64_t> months = {test::month_ns(2010, 1), test::month_ns(2010, 2), test::month_ns(2010, 3)};
  std::map<int64_t, std::string> labels = {{months[0], "X"}, {months[1], "Y"}};
  struct Case {
    int64_t days_before;  // of every price point
    uint64_t x_months, samples;
  };
  // 10 days old still counts, 11 does not; a point at the instant itself never does
  const Case cases[] = {{10, 1, 1}, {11, 0, 0}, {0, 0, 0}};
  for (const Case& c : cases) {
    const auto prices = monthly_prices(months, {100, 101, 103}, c.days_before);
    const std::vector<SectorSeries> s = {{"S", "s", monthly_prices(months, {10, 11, 12}, c.days_before)}};
    const auto r = regime_sector_ranks(months, labels, s, prices);
    if (c.x_months == 0) {
      EXPECT_TRUE(r.empty()) << c.days_before;  // a label seen only without a benchmark return is absent
      continue;
    }
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].months, c.x_months);
    EXPECT_EQ(r[0].cells[0].samples, c.samples);
    // A single return has no sample variance, so the statistic is 0 instead of a division by 0.
    EXPECT_EQ(r[0].cells[0].t_stat, 0);  // one sample
  }
  // benchmark present, the sector's price 11 days old: counted month, no sample
  const std::vector<SectorSeries> stale = {{"S", "s", monthly_prices(months, {10, 11, 12}, 11)}};
  // The benchmark alone decides whether a month counts for a label, while samples are counted for
  // each sector, so the two numbers can differ.
  const auto r = regime_sector_ranks(months, labels, stale, monthly_prices(months, {100, 101, 103}, 1));
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].months, 1u);
  EXPECT_EQ(r[0].cells[0].samples, 0u);
}

}  // namespace
}  // namespace qx::macro
