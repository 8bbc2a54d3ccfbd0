// Walk-forward band calibration: bucket boundaries, the 500/501-row edge, targets from
// the panel, the report lines, and every bucket figure against numpy.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "macro/core/dates.hpp"
#include "macro/exposure/band.hpp"
#include "macro/exposure/ols.hpp"
#include "macro/exposure/tests/testing.hpp"
#include "macro/risk/calib.hpp"

namespace qx::macro {
namespace {

using namespace test;

// A panel of n rows with VIX changes only; row 0 carries no change.
FactorPanel vix_panel(const std::vector<double>& dvix) {
  // Row i is dated day 18000 + i, which lets the tests predict dates: row 501 is day 18501. The
  // missing change in row 0 comes from the callers, which leave that entry NaN.
  FactorPanel p;
  for (size_t i = 0; i < dvix.size(); ++i) p.days.push_back(static_cast<int64_t>(18000 + i));
  p.changes[FactorId::VixChg] = dvix;
  return p;
}

// Returns that react to the VIX change with noise growing in |dVIX|.
std::vector<double> reacting(const std::vector<double>& dvix, uint64_t seed, double beta) {
  // The noise is scaled by 1 + |dVIX|, so a day with a change of 9 is ten times as noisy as a
  // quiet one. That gives the conditional band a real effect to pick up. Row 0 stays NaN, like the
  // change itself.
  Gen g{seed};
  std::vector<double> r(dvix.size(), kNaN);
  for (size_t i = 1; i < dvix.size(); ++i) r[i] = beta * dvix[i] + 0.004 * g.next() * (1 + std::fabs(dvix[i]));
  return r;
}

// r is indexed by panel row, while the target's returns run parallel to its rows list.
CalibrationTarget target_of(const FactorPanel&, const std::vector<double>& r, const std::vector<size_t>& rows) {
  CalibrationTarget t;
  t.rows = rows;
  for (size_t row : rows) t.returns.push_back(r[row]);
  return t;
}

// Both ends are included: rows_from(1, 501) holds 501 rows, just enough for one window of 500 and
// one scored day.
std::vector<size_t> rows_from(size_t first, size_t last) {
  std::vector<size_t> v;
  for (size_t r = first; r <= last; ++r) v.push_back(r);
  return v;
}

// One scored day: 500 window rows with |dVIX| < 1.5 but one 9.0, then the day's change.
TEST(BandCalibration, BucketBoundaries) {
  // Lower bounds belong to the higher bucket, so 2.0 is Mid and 5.0 is Large. Days of 8 or more in
  // size fall into Big and into one signed bucket as well.
  struct Case {
    double x;
    std::vector<DvixBucket> buckets;
  } cases[] = {
      {1.99, {DvixBucket::Quiet}},
      {2.0, {DvixBucket::Mid}},
      {-4.99, {DvixBucket::Mid}},
      {5.0, {DvixBucket::Large}},
      {8.0, {DvixBucket::Big, DvixBucket::BigUp}},
      {-8.0, {DvixBucket::Big, DvixBucket::BigDown}},
      {9.0, {DvixBucket::Big, DvixBucket::BigUp}},  // equal to the window's largest: not beyond it
      {9.01, {DvixBucket::Big, DvixBucket::BigUp, DvixBucket::BeyondWindowMax}},
      {-9.01, {DvixBucket::Big, DvixBucket::BigDown, DvixBucket::BeyondWindowMax}},
  };
  for (const auto& c : cases) {
    // The same seed for every case keeps the window identical, so only the scored day's change
    // decides the buckets.
    Gen g{77};
    std::vector<double> dv(502, kNaN);
    for (size_t i = 1; i <= 500; ++i) dv[i] = 3 * g.next();
    // Negative on purpose: the window's largest change is taken by size, so a scored +9.0 ties
    // with it and only 9.01 goes beyond.
    dv[250] = -9.0;
    // Row 501 is the only one with 500 rows before it, hence the only scored day.
    dv[501] = c.x;
    const FactorPanel p = vix_panel(dv);
    const std::vector<CalibrationTarget> ts = {target_of(p, reacting(dv, 5, -0.01), rows_from(1, 501))};
    auto cal = dvix_bucket_calibration(p, ts);
    ASSERT_TRUE(cal.has_value()) << exposure_error_text(cal.error());
    EXPECT_EQ(cal->scored, 1u);
    EXPECT_EQ(cal->window, 500u);
    EXPECT_EQ(cal->first_date, cal->last_date);
    EXPECT_EQ(cal->first_date, format_day_iso(18501));
    // Checks every bucket, not just the expected ones, so a day that also lands in a wrong bucket
    // fails the test.
    for (size_t b = 0; b < kDvixBucketCount; ++b) {
      const bool in = std::find(c.buckets.begin(), c.buckets.end(), static_cast<DvixBucket>(b)) != c.buckets.end();
      EXPECT_EQ(cal->rows[b].sector_days, in ? 1u : 0u) << c.x << " bucket " << b;
      EXPECT_EQ(cal->rows[b].dates, in ? 1u : 0u) << c.x << " bucket " << b;
    }
  }
}

// A target needs 500 rows to fit on and one more to score.
TEST(BandCalibration, NeedsFiveHundredAndOneRows) {
  Gen g{3};
  std::vector<double> dv(700, kNaN);
  for (size_t i = 1; i < dv.size(); ++i) dv[i] = 4 * g.next();
  const FactorPanel p = vix_panel(dv);
  const auto r = reacting(dv, 9, 0.002);
  // The first target has 500 rows, one too few, and the second has 201.
  const std::vector<CalibrationTarget> short_only = {target_of(p, r, rows_from(1, 500)),
                                                     target_of(p, r, rows_from(100, 300))};
  auto none = dvix_bucket_calibration(p, short_only);
  ASSERT_FALSE(none.has_value());
  // The count reported is 0, not the 500 rows of the longest target.
  EXPECT_EQ(none.error(), ExposureError::insufficient(0, 501));
  EXPECT_EQ(exposure_error_text(none.error()), "insufficient data: 0 rows, 501 required");
  // the short target is skipped; the 501-row one scores its last row only
  const std::vector<CalibrationTarget> one = {short_only[0], target_of(p, r, rows_from(150, 650))};
  auto cal = dvix_bucket_calibration(p, one);
  ASSERT_TRUE(cal.has_value());
  EXPECT_EQ(cal->scored, 1u);
  EXPECT_EQ(cal->first_date, format_day_iso(18650));
}

// A constant VIX change over a window is singular: that day is skipped, not fatal.
TEST(BandCalibration, FailedWindowFitSkipsTheDay) {
  // Rows 1 to 502 offer two days to score. Row 501 is fitted on rows 1 to 500, which contain the
  // 3.0 and so vary. Row 502 is fitted on rows 2 to 501, which are all 1.0, so that fit fails and
  // the last scored date remains that of row 501.
  std::vector<double> dv(503, 1.0);
  dv[0] = kNaN;
  dv[1] = 3.0;  // only the first window varies
  const FactorPanel p = vix_panel(dv);
  const std::vector<CalibrationTarget> ts = {target_of(p, reacting(dv, 4, 0.001), rows_from(1, 502))};
  auto cal = dvix_bucket_calibration(p, ts);
  ASSERT_TRUE(cal.has_value()) << exposure_error_text(cal.error());
  EXPECT_EQ(cal->scored, 1u);
  EXPECT_EQ(cal->last_date, format_day_iso(18501));
}

// A hit includes exactly 2 on either side, so the first call hits in both bands. In the second the
// calm z is NaN and the conditional one just over 2, so neither hits. The third hits in both,
// which makes two hits each over three sector-days.
TEST(BucketTally, HitsAtTwoAndNaN) {
  BucketTally t;
  bucket_tally_add(t, 7, 2.0, -2.0);
  bucket_tally_add(t, 7, kNaN, 2.0000001);
  bucket_tally_add(t, 9, -1.0, 0.5);
  EXPECT_EQ(t.sector_days, 3u);
  // Two of the three calls share date 7, which counts once.
  EXPECT_EQ(t.dates.size(), 2u);
  EXPECT_EQ(t.calm_hits, 2u);
  EXPECT_EQ(t.cond_hits, 2u);
  // A NaN z is not dropped from the sum of squares: it carries through, so the bucket's rms shows
  // it.
  EXPECT_TRUE(std::isnan(t.calm_sq_sum));
  EXPECT_DOUBLE_EQ(t.cond_sq_sum, 4.0 + 2.0000001 * 2.0000001 + 0.25);
}

FactorPanel sector_panel(size_t n) {
  Gen g{11};
  std::vector<double> dv(n, kNaN);
  for (size_t i = 1; i < n; ++i) dv[i] = 4 * g.next();
  FactorPanel p = vix_panel(dv);
  uint64_t seed = 100;
  // All sectors react to the same VIX changes with the same beta; only the seed of the noise
  // differs, which keeps their returns distinct.
  for (const auto& s : SECTORS) p.returns[std::string(s.ticker)] = reacting(dv, seed++, -0.003);
  return p;
}

TEST(CalibrationTargets, SectorsInTableOrderAndBasketDropsMissingDays) {
  FactorPanel p = sector_panel(40);
  // Three gaps with different reach: row 12 affects XLU and the basket, row 13 only XLC, and row
  // 20 every target because the VIX change itself is missing.
  p.returns["XLU"][12] = kNaN;
  p.returns["XLC"][13] = kNaN;  // XLC is not a basket member
  p.changes[FactorId::VixChg][20] = kNaN;
  auto sectors = sector_calibration_targets(p, 30);
  ASSERT_TRUE(sectors.has_value());
  ASSERT_EQ(sectors->size(), 11u);
  // The second argument is the last row used, so the panel's rows 31 to 39 do not count.
  EXPECT_EQ((*sectors)[0].rows.size(), 29u);  // rows 1..30 without 20
  EXPECT_EQ((*sectors)[8].rows.size(), 28u);  // XLU also lacks row 12
  EXPECT_EQ((*sectors)[8].returns[0], p.returns["XLU"][1]);
  auto basket = basket_calibration_target(p, 30);
  ASSERT_TRUE(basket.has_value());
  // Rows 1 to 30 without 12 and 20. Row 13 stays, as the next two checks confirm.
  EXPECT_EQ(basket->rows.size(), 28u);
  EXPECT_EQ(std::count(basket->rows.begin(), basket->rows.end(), 13u), 1);
  EXPECT_EQ(std::count(basket->rows.begin(), basket->rows.end(), 12u), 0);
  // The basket return averages simple returns: each log return is turned into a simple one, the
  // nine are averaged, and the mean goes back to log. Averaging the logs directly would give a
  // different number.
  double sum = 0;
  for (const char* t : {"XLB", "XLE", "XLF", "XLI", "XLK", "XLP", "XLU", "XLV", "XLY"})
    sum += std::exp(p.returns[t][1]) - 1;
  EXPECT_DOUBLE_EQ(basket->returns[0], std::log(1 + sum / 9));

  // With a whole series gone both builders must fail and name the ticker, rather than carry on
  // with fewer sectors.
  p.returns.erase("XLV");
  auto missing = sector_calibration_targets(p, 30);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), ExposureError::missing_series("XLV"));
  auto bmissing = basket_calibration_target(p, 30);
  ASSERT_FALSE(bmissing.has_value());
  EXPECT_EQ(bmissing.error(), ExposureError::missing_series("XLV"));
}

TEST(CalibrationLines, SectorAndBasketTexts) {
  BandCalibration c;
  c.first_date = "2004-01-02";
  c.last_date = "2026-12-24";
  c.scored = 61234;
  for (size_t b = 0; b < kDvixBucketCount; ++b)
    c.rows[b].label = std::string(dvix_bucket_label(static_cast<DvixBucket>(b)));
  // Values chosen to show the rounding: 0.95449 prints as 95.4 %, and 0.995 prints as 0.99 because
  // its binary value lies just below 0.995.
  c.rows[0] = {"quiet |dVIX| < 2", 50000, 4600, 0.9512, 0.95449, 1.0349, 0.995};
  // A NaN must print as text in the same column width, so the table stays aligned.
  c.rows[3].cond_rms_z = kNaN;
  std::string out;
  calibration_sector_lines(out, c);
  // The whole block is compared character by character, so a change to a label, width or footnote
  // has to be repeated here.
  const std::string want =
      "\n== walk-forward calibration of the one-day 2 sd band: VIX-only betas fitted on the 500 rows BEFORE each day, "
      "61234 sector-days 2004-01-02..2026-12-24\n"
      "  bucket (|dVIX| that day) sector-days  dates   calm band   conditional  rms z calm  rms z cond\n"
      "  quiet |dVIX| < 2               50000   4600       95.1%         95.4%        1.03        0.99\n"
      "  mid 2 <= |dVIX| < 5                0      0        0.0%          0.0%        0.00        0.00\n"
      "  large 5 <= |dVIX| < 8              0      0        0.0%          0.0%        0.00        0.00\n"
      "  big |dVIX| >= 8                    0      0        0.0%          0.0%        0.00         NaN\n"
      "  big up dVIX >= +8                  0      0        0.0%          0.0%        0.00        0.00\n"
      "  big down dVIX <= -8                0      0        0.0%          0.0%        0.00        0.00\n"
      "  beyond window max                  0      0        0.0%          0.0%        0.00        0.00\n"
      "  (hit rate = share of realised sector moves inside the 2 sd band; a 95 % band should hit about 95 %. "
      "Sector-days are not independent: about 11 per date.)\n";
  EXPECT_EQ(out, want);
  // Emptied so that the checks below see only the basket text.
  out.clear();
  calibration_basket_lines(out, c);
  EXPECT_EQ(out.substr(0, 60), "\n== same walk-forward for the equal-weight basket of the 9 o");
  // Nine line breaks fit a leading one, the title line and seven bucket rows, which leaves no room
  // for the column header checked next.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 9);
  EXPECT_EQ(out.find("bucket (|dVIX|"), std::string::npos);
}

TEST(CalibrationLines, OneScoredDayIsOneSectorDay) {
  BandCalibration c;
  c.first_date = c.last_date = "2026-12-24";
  c.scored = 1;
  std::string out;
  calibration_sector_lines(out, c);
  // The search starts at 1 to pass the leading line break, so the piece compared runs to the end
  // of the title line. It must say "1 sector-day" in the singular.
  EXPECT_EQ(out.substr(0, out.find('\n', 1) + 1),
            "\n== walk-forward calibration of the one-day 2 sd band: VIX-only betas fitted on the 500 rows BEFORE each "
            "day, 1 sector-day 2026-12-24..2026-12-24\n");
}

// Every bucket's counts, shares and rms z against a numpy walk-forward written here:
// two targets over 820 rows, the second skipping every third row, with large VIX days planted.
TEST(BandCalibration, MatchesNumpyWalkForward) {
  Gen g{2024};
  std::vector<double> dv(820, kNaN);
  // Every 41st row gets a large rise and every 53rd a large fall, so the signed buckets fill on
  // both sides.
  for (size_t i = 1; i < dv.size(); ++i) dv[i] = 3 * g.next() + (i % 41 == 0 ? 9.0 : 0) - (i % 53 == 0 ? 8.5 : 0);
  dv[600] = 14.0;  // beyond every window
  // Exactly on the boundary between Quiet and Mid, so both implementations must place it alike.
  dv[610] = 2.0;
  const FactorPanel p = vix_panel(dv);
  const auto r1 = reacting(dv, 31, -0.004);
  const auto r2 = reacting(dv, 32, 0.002);
  std::vector<size_t> thinned;
  // The step is 2 after a row divisible by 3, which gives 1, 2, 3, 5, 6, 8, 9, 11 and so on. With
  // these gaps a window of 500 must be counted in the target's own rows, not in panel rows. 547
  // rows remain, so 47 days are scored, against 319 for the full target.
  for (size_t r = 1; r < dv.size(); r += 1 + (r % 3 == 0 ? 1 : 0)) thinned.push_back(r);
  const std::vector<CalibrationTarget> ts = {target_of(p, r1, rows_from(1, 819)), target_of(p, r2, thinned)};
  auto cal = dvix_bucket_calibration(p, ts);
  ASSERT_TRUE(cal.has_value()) << exposure_error_text(cal.error());

  // Builds a Python list of (rows, returns) tuples; the trailing commas are valid there.
  std::string targets = "[";
  for (const auto& t : ts) {
    std::vector<double> rows(t.rows.begin(), t.rows.end());
    targets += "(" + list_text(rows) + "," + list_text(t.returns) + "),";
  }
  targets += "]";
  // For each position from 500 on, the script fits the 500 rows before it by least squares. The
  // slope's variance sums autocovariances with weights falling linearly over L lags, where L =
  // floor(4 * 5^(2/9)) = 5. The conditional band regresses squared residuals on the squared scaled
  // change, with the slope held at zero or above and the base at no less than a tenth of the mean.
  // Each day enters one size bucket, then the signed and beyond-maximum buckets where they apply.
  // An empty bucket divides by 1 and yields zeros.
  const std::string program =
      "import numpy as np\n"
      "dv=np.array(" +
      list_text(dv) + ")\nT=" + targets +
      "\n"
      "tal=[[0,0,0,0.0,0.0,set()] for _ in range(7)]\n"
      "scored=0\n"
      "def add(b,row,zc,zd):\n"
      "  t=tal[b]; t[0]+=1; t[1]+=abs(zc)<=2; t[2]+=abs(zd)<=2; t[3]+=zc*zc; t[4]+=zd*zd; t[5].add(row)\n"
      "for rows,ret in T:\n"
      "  rows=[int(v) for v in rows]; x=dv[rows]; y=np.array(ret); n=len(rows)\n"
      "  for p in range(500,n):\n"
      "    wx=x[p-500:p]; wy=y[p-500:p]; m=500\n"
      "    L=min(int(np.floor(4*(m/100)**0.2222222222222222)),m-1)\n"
      "    Z=np.column_stack([np.ones(m),wx]); a,b=np.linalg.lstsq(Z,wy,rcond=None)[0]; e=wy-a-b*wx\n"
      "    xc=wx-wx.mean(); A=1/(xc@xc); gg=xc*e; S=gg@gg\n"
      "    for l in range(1,L+1): S+=2*(1-l/(L+1))*(gg[l:]@gg[:-l])\n"
      "    V=A*S*A; s2=e@e/(m-2)\n"
      "    sc=np.sqrt((wx**2).mean()); u=e**2*(m/(m-2)); D=(wx/sc)**2\n"
      "    cv=((u-u.mean())*(D-D.mean())).sum(); vr=((D-D.mean())**2).sum()\n"
      "    sl=max(cv/vr,0.0); base=max(u.mean()-sl*D.mean(),0.1*u.mean())\n"
      "    xp=x[p]; yp=y[p]; c=b*xp; P=max(V,0)*xp*xp\n"
      "    zc=(yp-c)/np.sqrt(s2+P); zd=(yp-c)/np.sqrt(base+sl*(xp/sc)**2+P)\n"
      "    ax=abs(xp); k=0 if ax<2 else 1 if ax<5 else 2 if ax<8 else 3\n"
      "    add(k,rows[p],zc,zd)\n"
      "    if ax>=8: add(4 if xp>0 else 5,rows[p],zc,zd)\n"
      "    if ax>np.max(np.abs(wx)): add(6,rows[p],zc,zd)\n"
      "    scored+=1\n"
      "out=[scored]\n"
      "for t in tal:\n"
      "  d=t[0] if t[0] else 1\n"
      "  out+=[t[0],len(t[5]),t[1]/d,t[2]/d,np.sqrt(t[3]/d),np.sqrt(t[4]/d)]\n"
      "print(\" \".join(repr(float(v)) for v in out))\n";
  const auto ref = parse_numbers(python(program));
  // One number for the scored days, then six for each bucket.
  ASSERT_EQ(ref.size(), 1u + 6 * kDvixBucketCount);
  EXPECT_EQ(static_cast<double>(cal->scored), ref[0]);
  for (size_t b = 0; b < kDvixBucketCount; ++b) {
    const auto& row = cal->rows[b];
    // Skips the leading count and points at bucket b's six figures, in the order the script prints
    // them.
    const double* w = &ref[1 + 6 * b];
    EXPECT_EQ(static_cast<double>(row.sector_days), w[0]) << b;
    EXPECT_EQ(static_cast<double>(row.dates), w[1]) << b;
    // Shares are quotients of the same integers on both sides, so they must match exactly. The rms
    // values depend on the order of summation and get a relative tolerance.
    EXPECT_EQ(row.calm_share, w[2]) << b;
    EXPECT_EQ(row.cond_share, w[3]) << b;
    EXPECT_NEAR(row.calm_rms_z, w[4], 1e-9 * w[4]) << b;
    EXPECT_NEAR(row.cond_rms_z, w[5], 1e-9 * w[5]) << b;
    EXPECT_GT(row.sector_days, 0u) << b;  // the panel plants days in every bucket
  }
  EXPECT_LT(cal->rows[0].dates, cal->rows[0].sector_days);  // shared rows count once as dates
}

// The walk-forward runs its own one-column fit for speed; its figures must be those of
// the general least-squares fit and band model to the last bit, or the report would
// drift from every other band the risk views draw.
TEST(BandCalibration, EqualsTheGeneralFitBitForBit) {
  Gen g{77};
  std::vector<double> dv(760, kNaN);
  for (size_t i = 1; i < dv.size(); ++i) dv[i] = 4 * g.next() + (i % 37 == 0 ? 10.0 : 0);
  const FactorPanel p = vix_panel(dv);
  const auto r = reacting(dv, 5, -0.003);
  // 759 rows leave 259 days to score.
  const std::vector<CalibrationTarget> ts = {target_of(p, r, rows_from(1, 759))};
  auto cal = dvix_bucket_calibration(p, ts);
  ASSERT_TRUE(cal.has_value());

  std::array<BucketTally, kDvixBucketCount> tal;
  const auto& t = ts[0];
  std::vector<double> x;
  for (size_t row : t.rows) x.push_back(dv[row]);
  for (size_t q = 500; q < t.rows.size(); ++q) {
    // The window ends just before q, so the scored day never enters its own fit.
    std::vector<std::vector<double>> wx = {std::vector<double>(x.begin() + (q - 500), x.begin() + q)};
    const std::vector<double> wy(t.returns.begin() + (q - 500), t.returns.begin() + q);
    auto fit = ols_fit(wy, wx);
    ASSERT_TRUE(fit.has_value());
    // Residuals are rebuilt from the fitted coefficients because the band model is fitted on them;
    // the same loop finds the window's largest change by size.
    std::vector<double> e(500);
    double wmax = 0;
    for (size_t i = 0; i < 500; ++i) {
      e[i] = wy[i] - fit->alpha - fit->beta[0] * wx[0][i];
      wmax = std::max(wmax, std::fabs(wx[0][i]));
    }
    const BandModel band = band_model_fit(e, wx);
    const double xp = x[q], yp = t.returns[q], m = fit->beta[0] * xp;
    // Parameter variance of the predicted move: the slope's variance, held at zero or above, times
    // the squared change. It enters both bands below.
    const double v = std::max(fit->cov_hac[0], 0.0) * xp * xp;
    const double u = (xp / band.scales[0]) * (xp / band.scales[0]);
    // The calm band uses the constant residual sd, the conditional one a variance that grows with
    // the squared scaled change.
    const double zc = (yp - m) / std::sqrt(fit->resid_sd * fit->resid_sd + v);
    const double zd = (yp - m) / std::sqrt(band.base + band.slope * u + v);
    const double ax = std::fabs(xp);
    // The first four buckets exclude each other. The next two lines may tally the same day again,
    // so a new record rise of 8 or more counts in three buckets.
    bucket_tally_add(tal[ax < 2 ? 0 : ax < 5 ? 1 : ax < 8 ? 2 : 3], t.rows[q], zc, zd);
    if (ax >= 8) bucket_tally_add(tal[xp > 0 ? 4 : 5], t.rows[q], zc, zd);
    if (ax > wmax) bucket_tally_add(tal[6], t.rows[q], zc, zd);
  }
  for (size_t b = 0; b < kDvixBucketCount; ++b) {
    // An empty bucket divides by 1, giving zero shares instead of NaN.
    const double d = tal[b].sector_days ? static_cast<double>(tal[b].sector_days) : 1.0;
    EXPECT_EQ(cal->rows[b].sector_days, tal[b].sector_days) << b;
    // These comparisons are exact, without a tolerance: even reordering a sum in either path can
    // change the last bit and fail here.
    EXPECT_EQ(cal->rows[b].calm_share, static_cast<double>(tal[b].calm_hits) / d) << b;
    EXPECT_EQ(cal->rows[b].cond_share, static_cast<double>(tal[b].cond_hits) / d) << b;
    EXPECT_EQ(cal->rows[b].calm_rms_z, std::sqrt(tal[b].calm_sq_sum / d)) << b;
    EXPECT_EQ(cal->rows[b].cond_rms_z, std::sqrt(tal[b].cond_sq_sum / d)) << b;
  }
  EXPECT_GT(cal->rows[3].sector_days, 0u);  // big days were scored too
}

}  // namespace
}  // namespace qx::macro
