// Sector models: window fits, shrinkage toward SPY, baskets, VIX regimes and the day parser.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "macro/exposure/model.hpp"
#include "macro/exposure/tests/testing.hpp"

namespace qx::macro {
namespace {

using namespace test;

// SPY and the eleven sectors on VIX and Brent changes; XLRE misses one day late on.
FactorPanel make_panel(size_t n, uint64_t seed, double vix_start = 18) {
  // The draws are taken in a fixed order: VIX then Brent day by day, next the market for the whole
  // span, then noise ticker by ticker. An extra draw anywhere shifts each series that follows it.
  Gen g{seed};
  FactorPanel p;
  for (size_t i = 0; i < n; ++i) p.days.push_back(static_cast<int64_t>(12000 + i));
  // This reference is held while Brent goes into the same map, so the container must keep
  // references valid on insertion, as std::map does.
  auto& vix = p.levels[FactorId::VixChg];
  vix.values.assign(n, kNaN);
  // Batch ids differ by column, 3 for VIX, 9 for Brent and 100 + k for ticker k, so a provenance
  // check can tell which columns a fit cited.
  vix.batch_ids.assign(n, 3);
  auto& brent = p.levels[FactorId::BrentPct];
  brent.values.assign(n, 80);
  brent.batch_ids.assign(n, 9);
  brent.latest_vintage = true;
  auto& dv = p.changes[FactorId::VixChg];
  auto& db = p.changes[FactorId::BrentPct];
  // Index 0 stays NaN because a change needs a previous day; n days therefore give at most n - 1
  // usable rows.
  dv.assign(n, kNaN);
  db.assign(n, kNaN);
  double level = vix_start;
  vix.values[0] = level;
  for (size_t i = 1; i < n; ++i) {
    dv[i] = g.next() * 3;
    // The floor of 9 applies to the level alone; dv keeps the drawn change. Fits read the changes,
    // regime labels read the levels.
    level = std::max(9.0, level + dv[i]);
    vix.values[i] = level;
    db[i] = g.next() * 4;
  }
  std::vector<std::string> tickers{"SPY"};
  for (const auto& s : SECTORS) tickers.emplace_back(s.ticker);
  std::vector<double> market(n);
  // One market draw per day is shared by SPY and the sectors, which makes their residuals
  // correlated and gives the cross-covariance something to measure.
  for (size_t i = 0; i < n; ++i) market[i] = 0.008 * g.next();
  for (size_t k = 0; k < tickers.size(); ++k) {
    auto& r = p.returns[tickers[k]];
    r.assign(n, kNaN);
    auto& c = p.closes[tickers[k]];
    c.values.assign(n, 100);
    c.batch_ids.assign(n, static_cast<int64_t>(100 + k));
    // Loadings are spread by position: SPY (k = 0) has -0.004 on VIX and the last sector (k = 11)
    // -0.0084, while Brent cycles through 0, 0.001, 0.002 and 0.003.
    const double bv = -0.004 - 0.0004 * static_cast<double>(k), bb = 0.001 * static_cast<double>(k % 4);
    for (size_t i = 1; i < n; ++i) r[i] = bv * dv[i] + bb * db[i] + market[i] + 0.006 * g.next();
  }
  // The gap lies inside the last 250 rows, so XLRE's window reaches one row further back than
  // SPY's and takes the branch for differing samples. n must be at least 10; at exactly 10 this
  // hits index 0, already NaN.
  p.returns["XLRE"][n - 10] = kNaN;
  return p;
}

// This order is the index order of betas, weights and the row-major 2 x 2 covariance: 0 is VIX, 1
// is Brent.
const std::vector<FactorId> kTwo = {FactorId::VixChg, FactorId::BrentPct};

// Shrinkage, its cross-covariance with SPY and the bound for a sample that differs,
// recomputed by numpy from the rule.
TEST(SectorModels, ShrinkageMatchesNumpy) {
  // 320 days leave rows 1 to 319, so a gapless ticker's last 250 rows are 70 to 319.
  const size_t n = 320, window = 250;
  const FactorPanel p = make_panel(n, 42);
  const SectorModelSet set = sector_models_fit(p, kTwo, n - 1, window, std::nullopt);
  ASSERT_EQ(set.fits.size(), 11u);
  ASSERT_TRUE(set.spy.has_value());
  EXPECT_TRUE(set.errors.empty());
  std::string rets = "{";
  // Whole series go to the script, which picks its own rows, so row selection is checked along
  // with the arithmetic. It tests the return alone for finiteness, which suffices because the
  // factors are NaN at row 0 only.
  for (const auto& [t, r] : p.returns) rets += "\"" + t + "\":np.array(" + list_text(r) + "),";
  rets += "}";
  // A weight is se^2 / (tau + se^2): the noisier a sector's beta, the closer it moves to SPY's.
  // tau is the scatter of the betas around SPY less the mean squared error, with a floor of that
  // mean over 11. The lag at 250 rows is 4 * 2.5^(2/9) = 4.90, floored to 4. Equal row lists get a
  // lagged cross-covariance; otherwise the product of the two standard errors stands in.
  const std::string program =
      "import numpy as np\n"
      "R=" +
      rets +
      "\n"
      "v=np.array(" +
      list_text(p.changes.at(FactorId::VixChg)) +
      ")\n"
      "b=np.array(" +
      list_text(p.changes.at(FactorId::BrentPct)) +
      ")\n"
      "W=" +
      std::to_string(window) +
      "\n"
      "def fit(t):\n"
      "  y=R[t]; rows=[r for r in range(1,len(y)) if np.isfinite(y[r])][-W:]\n"
      "  X=np.column_stack([v[rows],b[rows]]); n,k=X.shape\n"
      "  L=min(int(np.floor(4*(n/100)**0.2222222222222222)),n-1)\n"
      "  Z=np.column_stack([np.ones(n),X]); B=np.linalg.lstsq(Z,y[rows],rcond=None)[0]; e=y[rows]-Z@B\n"
      "  Xc=X-X.mean(0); A=np.linalg.inv(Xc.T@Xc); g=Xc*e[:,None]; S=g.T@g\n"
      "  for l in range(1,L+1):\n"
      "    G=g[l:].T@g[:-l]; S+=(1-l/(L+1))*(G+G.T)\n"
      "  return dict(rows=rows,beta=B[1:],cov=A@S@A,e=e,Xc=Xc,A=A,L=L)\n"
      "sec=[\"XLB\",\"XLC\",\"XLE\",\"XLF\",\"XLI\",\"XLK\",\"XLP\",\"XLRE\",\"XLU\",\"XLV\",\"XLY\"]\n"
      "s=fit(\"SPY\"); F=[fit(t) for t in sec]; N=len(F)\n"
      "se=np.array([np.sqrt(np.maximum(np.diag(f[\"cov\"]),0)) for f in F])\n"
      "D=((np.array([f[\"beta\"] for f in F])-s[\"beta\"])**2).mean(0); Sm=(se**2).mean(0)\n"
      "tau=np.maximum(D-Sm,Sm/N)\n"
      "out=[]\n"
      "for f,sei in zip(F,se):\n"
      "  w=sei**2/(tau+sei**2)\n"
      "  if f[\"rows\"]==s[\"rows\"]:\n"
      "    X=s[\"Xc\"]; A=s[\"A\"]; e=f[\"e\"]; h=s[\"e\"]; L=f[\"L\"]; a=X*e[:,None]; c=X*h[:,None]; M=a.T@c\n"
      "    for l in range(1,L+1):\n"
      "      M+=(1-l/(L+1))*(a[:-l].T@c[l:]+a[l:].T@c[:-l])\n"
      "    C=A@M@A\n"
      "  else:\n"
      "    C=np.outer(np.sqrt(np.maximum(np.diag(f[\"cov\"]),0)),np.sqrt(np.maximum(np.diag(s[\"cov\"]),0)))\n"
      "  bs=(1-w)*f[\"beta\"]+w*s[\"beta\"]\n"
      "  V=np.zeros((2,2))\n"
      "  for j in range(2):\n"
      "    for l in range(2):\n"
      "      "
      "V[j,l]=(1-w[l])*w[j]*C[l,j]+(1-w[j])*w[l]*C[j,l]+w[j]*w[l]*s[\"cov\"][j,l]+np.sqrt((1-w[j])*(1-w[l]))*f[\"cov\"]"
      "[j,l]\n"
      "  out+=list(w)+list(bs)+list(V.ravel())\n"
      "print(*out)\n";
  const auto ref = parse_numbers(python(program));
  // Per sector the script prints two weights, two betas and four covariance cells, hence the
  // stride of 8.
  ASSERT_EQ(ref.size(), 11u * 8);
  for (size_t i = 0; i < 11; ++i) {
    const SectorFit& f = set.fits[i];
    // The script has its own hard-coded ticker order, so this guards the pairing of fit i with
    // block i of the reference.
    EXPECT_EQ(f.ticker, SECTORS[i].ticker);
    const double* r = &ref[i * 8];
    for (size_t j = 0; j < 2; ++j) {
      EXPECT_NEAR(f.shrink_weights[j], r[j], 1e-9 * r[j]) << f.ticker;
      EXPECT_NEAR(f.betas[j], r[2 + j], 1e-9 * std::fabs(r[2 + j])) << f.ticker;
    }
    for (size_t j = 0; j < 4; ++j) EXPECT_NEAR(f.cov[j], r[4 + j], 1e-9 * std::fabs(r[4 + j])) << f.ticker << j;
    // The prior is SPY's raw estimate, not a value that has itself been adjusted.
    EXPECT_EQ(f.prior_betas, set.spy->betas_raw);
  }
  // provenance and vintage: the fund's close and the factors' levels
  const SectorFit& xlb = set.fits[0];
  // The 250 rows cite the same three batches, and each id appears once, in ascending order; 101 is
  // XLB as ticker 1.
  EXPECT_EQ(xlb.batch_ids, (std::vector<int64_t>{3, 9, 101}));
  // Only Brent's column is marked as latest vintage, and one such input is enough to mark the
  // whole fit.
  EXPECT_EQ(xlb.vintage, VintageBasis::LatestVintage);
  EXPECT_EQ(xlb.window, 250u);
  EXPECT_EQ(xlb.first_day, p.days[n - 250]);
  ASSERT_EQ(set.ranges.size(), 2u);
  EXPECT_EQ(set.ranges[1].factor, FactorId::BrentPct);
  EXPECT_EQ(set.ranges[0].n, 250u);
}

TEST(SectorModels, FewFitsOrNoSpyMeansNoShrinkage) {
  const size_t n = 300;
  FactorPanel p = make_panel(n, 7);
  // seven sectors short of a 250-row window
  for (const char* t : {"XLB", "XLC", "XLE", "XLF", "XLI", "XLK", "XLP"})
    for (size_t i = 1; i < 100; ++i) p.returns[t][i] = kNaN;
  // Blanking rows 1 to 99 leaves those seven sectors 200 of 299 rows, below the window. Four
  // sectors remain, and four are too few to estimate the scatter that shrinkage needs.
  const SectorModelSet set = sector_models_fit(p, kTwo, n - 1, 250, std::nullopt);
  ASSERT_EQ(set.fits.size(), 4u);
  ASSERT_EQ(set.errors.size(), 7u);
  EXPECT_EQ(set.errors[0].first, "XLB");
  EXPECT_EQ(set.errors[0].second, "insufficient data: 200 rows, 250 required");
  for (const auto& f : set.fits) {
    // Without shrinkage the final values must be exact copies of the raw ones, so readers of betas
    // and cov need no special case.
    EXPECT_EQ(f.betas, f.betas_raw);
    EXPECT_EQ(f.cov, f.cov_raw);
    EXPECT_TRUE(f.prior_betas.empty() && f.shrink_weights.empty());
  }
  // The same seed restores the full sectors, so here the absent prior alone is what stops
  // shrinkage.
  FactorPanel no_spy = make_panel(n, 7);
  no_spy.returns.erase("SPY");
  const SectorModelSet b = sector_models_fit(no_spy, kTwo, n - 1, 250, std::nullopt);
  EXPECT_FALSE(b.spy.has_value());
  EXPECT_TRUE(b.fits[0].shrink_weights.empty());
  EXPECT_EQ(b.ranges[0].n, b.fits[0].n);  // the first sector is the reference
}

TEST(SectorModels, ResidualVarianceRatio) {
  // Nineteen residuals are expected to give the neutral ratio 1, whatever their pattern.
  EXPECT_EQ(residual_variance_ratio(std::vector<double>(19, 0.0)), 1.0);
  std::vector<double> alt(19);
  for (size_t i = 0; i < 19; ++i) alt[i] = i % 2 ? 1 : -1;
  EXPECT_EQ(residual_variance_ratio(alt), 1.0);
  // Once the mean is taken out a constant series has no variance to divide by; the answer must be
  // 1 and not NaN.
  EXPECT_EQ(residual_variance_ratio(std::vector<double>(40, 0.3)), 1.0);
  std::vector<double> trend(200);
  for (size_t i = 0; i < 200; ++i) trend[i] = std::sin(static_cast<double>(i) / 30.0);
  // A slow sine has autocorrelation close to 1 over many lags, which pushes the ratio up to its
  // cap of exactly 3.
  EXPECT_EQ(residual_variance_ratio(trend), 3.0);
  std::vector<double> flip(40);
  for (size_t i = 0; i < 40; ++i) flip[i] = i % 2 ? 1 : -1;
  EXPECT_EQ(residual_variance_ratio(flip), 1.0);  // negative autocorrelation clamps up to 1
}

TEST(BasketFit, ReturnAndRefusals) {
  const size_t n = 120;
  const FactorPanel p = make_panel(n, 3);
  // The negative weight is dropped before scaling: 2 + 1 + 1 = 4 gives 0.5, 0.25 and 0.25, and XLB
  // has no part in the expected return.
  const std::vector<std::pair<std::string, double>> members = {{"XLE", 2}, {"XLK", 1}, {"XLU", 1}, {"XLB", -1}};
  auto b = basket_fit(p, members, kTwo, n - 1, 100, std::nullopt, nullptr);
  ASSERT_TRUE(b.has_value()) << exposure_error_text(b.error());
  EXPECT_EQ(b->ticker, "BASKET");
  EXPECT_EQ(b->n, 100u);
  // rows maps a position in the fit to a panel row; residuals share that position, so index 5 must
  // be used for both.
  const size_t r = b->rows[5];
  // Log returns become simple returns before weighting and the sum goes back to a log. Averaging
  // the logs directly would miss the tolerance below.
  const double want =
      std::log(1 + 0.5 * (std::exp(p.returns.at("XLE")[r]) - 1) + 0.25 * (std::exp(p.returns.at("XLK")[r]) - 1) +
               0.25 * (std::exp(p.returns.at("XLU")[r]) - 1));
  // Intercept, slopes and residual add up to the regression's left side, which recovers the basket
  // return the fit was run on.
  double fitted = b->alpha + b->residuals[5];
  for (size_t j = 0; j < 2; ++j) fitted += b->betas_raw[j] * p.changes.at(kTwo[j])[r];
  EXPECT_NEAR(fitted, want, 1e-15);

  // No member has a positive weight here, so there is nothing to scale by; an empty list is
  // refused the same way.
  const std::vector<std::pair<std::string, double>> none = {{"XLE", 0}, {"XLK", -1}};
  const std::vector<std::pair<std::string, double>> ghost = {{"XLE", 1}, {"QQQ", 1}};
  RowOverride short_rows{{}, std::string(kRegimeCalm)};
  for (size_t i = 1; i < 20; ++i) short_rows.rows.push_back(i);
  short_rows.rows.push_back(n + 5);  // beyond the cutoff: dropped
  // 120 days give 119 usable rows, short of 200. With an override its rows replace the window, so
  // 19 rows are measured against the floor of 20 and not against 100. A window of 0 meets that
  // same floor.
  const struct {
    std::vector<std::pair<std::string, double>> m;
    uint64_t window;
    const RowOverride* o;
    ExposureError want;
  } cases[] = {
      {none, 100, nullptr, ExposureError::shape()},
      {{}, 100, nullptr, ExposureError::shape()},
      {ghost, 100, nullptr, ExposureError::missing_series("QQQ")},
      {members, 0, nullptr, ExposureError::insufficient(0, 20)},
      {members, 200, nullptr, ExposureError::insufficient(119, 200)},
      {members, 100, &short_rows, ExposureError::insufficient(19, 20)},
  };
  for (const auto& c : cases) {
    auto f = basket_fit(p, c.m, kTwo, n - 1, c.window, std::nullopt, c.o);
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error(), c.want) << exposure_error_debug(f.error());
  }
}

TEST(VixRegimes, LevelBoundaries) {
  // Bands include their lower edge: exactly 20 is already stressed and exactly 30 already crisis.
  const std::pair<double, std::string_view> cases[] = {{19.999, kRegimeCalm},
                                                       {20, kRegimeStressed},
                                                       {29.999, kRegimeStressed},
                                                       {30, kRegimeCrisis},
                                                       {80, kRegimeCrisis}};
  for (auto [level, label] : cases) EXPECT_EQ(vix_regime_of_level(level), label) << level;
  // the previous day's level decides; a missing one looks further back
  FactorPanel p = make_panel(10, 1);
  auto& lv = p.levels.at(FactorId::VixChg).values;
  // Row r takes the level of row r - 1: row 4 reads 19 and is calm, row 5 reads 25 and is
  // stressed. Row 3 finds NaN at 2, falls back to the 30 at 1 and is crisis. The last level labels
  // no row here.
  lv = {20, 30, kNaN, 19, 25, 30, 31, 10, 20, 20};
  const std::vector<FactorId> vix = {FactorId::VixChg};
  // The three lists share no row and together cover 1 to 9; row 0 has no earlier level and belongs
  // to none.
  EXPECT_EQ(vix_regime_rows(p, "SPY", vix, 9, kRegimeCrisis), (std::vector<size_t>{2, 3, 6, 7}));
  EXPECT_EQ(vix_regime_rows(p, "SPY", vix, 9, kRegimeStressed), (std::vector<size_t>{1, 5, 9}));
  EXPECT_EQ(vix_regime_rows(p, "SPY", vix, 9, kRegimeCalm), (std::vector<size_t>{4, 8}));
  p.levels.clear();
  // With no level to judge by, a row gets no label instead of a default of calm.
  EXPECT_TRUE(vix_regime_rows(p, "SPY", vix, 9, kRegimeCalm).empty());
}

// 99 rows in a regime is too few, 100 fits with lag 0.
TEST(VixRegimes, MinimumRows) {
  const RiskConfig config;
  for (size_t rows : {99u, 100u}) {
    // rows + 1 days yield exactly the wanted number of rows, since row 0 has no change.
    FactorPanel p = make_panel(rows + 1, 5);
    // Just the levels are overwritten, so every row counts as crisis while the changes still vary
    // and the design stays invertible.
    for (double& v : p.levels.at(FactorId::VixChg).values) v = 35;
    auto f = regime_fit_one(p, kTwo, rows, kRegimeCrisis, config, "XLE");
    EXPECT_EQ(f.has_value(), rows >= 100) << rows;
    if (f) {
      // The automatic rule would give lag 4 at 100 rows. Rows of one regime need not be adjacent
      // days, as with 3 and 6 above, so a row offset is not a day offset.
      EXPECT_EQ(f->nw_lag, 0u);
      EXPECT_EQ(f->regime, std::string(kRegimeCrisis));
      EXPECT_EQ(f->window, 100u);
    }
    auto set = regime_models_fit(p, kTwo, rows, kRegimeCrisis, config);
    EXPECT_EQ(set.has_value(), rows >= 100);
    if (set) {
      EXPECT_EQ(set->window, 100u);
      EXPECT_FALSE(set->fits[0].shrink_weights.empty());
      // XLRE has one return missing and so 99 rows, yet no error is expected: the 100-row minimum
      // is not applied to it separately.
      EXPECT_TRUE(set->errors.empty());
    }
  }
}

TEST(ParseIsoDay, Table) {
  // Short months and days and one leading plus are accepted; a second plus, an empty part or a
  // fourth part is not. February 30 is refused instead of rolling into March, years run from 1 to
  // 9999, and a year too long for an integer yields no value.
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"2024-01-05", 19727}, {"2024-1-5", 19727}, {"+2024-01-05", 19727},
      {"1970-01-01", 0},     {"2024-02-30", {}},  {"2024-1-5-", {}},
      {"2024-01", {}},       {"2024--05", {}},    {"2024-01-x5", {}},
      {"0000-01-01", {}},    {"10000-01-01", {}}, {"0001-01-01", -719162},
      {"2024-+1-05", 19727}, {"2024-++1-05", {}}, {"99999999999999999999-01-01", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_iso_day(text), want) << text;
}

TEST(VintageBasis, Texts) {
  EXPECT_EQ(vintage_basis_text(VintageBasis::FirstPrint), "first print");
  EXPECT_EQ(vintage_basis_text(VintageBasis::AsKnown), "as known at each date");
  EXPECT_EQ(vintage_basis_text(VintageBasis::LatestVintage), "LATEST VINTAGE (revision-biased)");
}

// Hand-made fits on rows unlike SPY's, so the cross-covariance is the perfect-correlation bound.
TEST(SectorModels, ShrinkWeightsByRule) {
  // Only the VIX slope carries an error here; Brent's is 0 and its slope is the same in every fit,
  // which sets up the 0 / 0 weight.
  auto fit = [](double beta, double se) {
    SectorFit f;
    f.factors = {FactorId::VixChg, FactorId::BrentPct};
    f.betas_raw = f.betas = {beta, 0.002};
    f.se_hac = {se, 0};
    f.cov_raw = f.cov = {se * se, 0, 0, 0};
    f.rows = {1, 2, 3};
    return f;
  };
  SectorFit spy = fit(-0.004, 0.001);
  spy.rows = {2, 3, 4};
  std::vector<SectorFit> fits(11, fit(-0.004, 0.1));
  // An empty panel is enough, because the bound for differing rows is built from the standard
  // errors and needs no factor data.
  shrink_to_spy(FactorPanel{}, fits, spy);
  for (const auto& f : fits) {
    // The betas all equal SPY's, so scatter is 0 and tau falls to its floor 0.01 / 11. The weight
    // is 0.01 / (0.01 / 11 + 0.01) = 11 / 12.
    EXPECT_NEAR(f.shrink_weights[0], 11.0 / 12, 1e-15);
    EXPECT_EQ(f.shrink_weights[1], 0.5);  // no error and no scatter
    const double w = f.shrink_weights[0];
    const double bound = 0.1 * 0.001;
    // The sector's own variance is scaled by (1 - w), not its square: 0.01 / 12 = 8.33e-4. The
    // cross term adds 1.53e-5 and SPY's variance 8.4e-7, about 8.49e-4 in total.
    EXPECT_NEAR(f.cov[0], 2 * (1 - w) * w * bound + w * w * 1e-6 + (1 - w) * 0.01, 1e-18);
  }
  std::vector<SectorFit> four(4, fit(-0.004, 0.1));
  shrink_to_spy(FactorPanel{}, four, spy);
  EXPECT_TRUE(four[0].shrink_weights.empty());
}

}  // namespace
}  // namespace qx::macro
