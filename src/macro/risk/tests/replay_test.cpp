// Replays of past windows on a synthetic weekday panel: the window's rows, errors,
// fallback to 500 fit rows, crisis betas at VIX 30, the scores and texts built on them.
#include <gtest/gtest.h>

#include <bit>

#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "macro/core/dates.hpp"
#include "macro/core/ranks.hpp"
#include "macro/exposure/tests/testing.hpp"
#include "macro/risk/replay.hpp"

namespace qx::macro {
namespace {

using namespace test;

// Weekdays from 2010-01-04; VIX swings through calm, stressed and crisis spells; every
// sector moves with SPY and against VIX. `late` tickers start at that row.
FactorPanel replay_panel(size_t n, uint64_t seed, size_t late = 0) {
  // The noise comes from this one generator, drawn first for the VIX, then for SPY, then sector by
  // sector. A late start skips draws, so the same seed with another `late` keeps the VIX and SPY
  // paths but changes the returns of the sectors after the late ones.
  Gen g{seed};
  FactorPanel p;
  int64_t day = days_from_civil(2010, 1, 4);
  while (p.days.size() < n) {
    const int wd = weekday_sunday0(day);
    if (wd != 0 && wd != 6) p.days.push_back(day);
    ++day;
  }
  auto& vl = p.levels[FactorId::VixChg];
  vl.values.assign(n, kNaN);
  auto& dv = p.changes[FactorId::VixChg];
  dv.assign(n, kNaN);
  double level = 16;
  for (size_t i = 0; i < n; ++i) {
    // Spells last 150 rows in a cycle of 450: rows 0 to 299 are drawn to 16, rows 300 to 449 to
    // 36. Row 1150 gives 1150 / 150 = 7 and 7 % 3 = 1, so the windows replayed from there start in
    // a calm spell with two stressed ones, from rows 300 and 750, behind them.
    const double target = (i / 150) % 3 == 2 ? 36.0 : 16.0;
    // A step closes a fifth of the gap to the target before noise: from 16 towards 36 the level
    // goes to 20, then to 23.2. The floor of 9 keeps the level positive whatever the noise.
    const double next = std::max(9.0, level + 0.2 * (target - level) + 1.5 * g.next());
    // The change must be taken before `level` is overwritten. Row 0 has no earlier level and keeps
    // its NaN.
    if (i) dv[i] = next - level;
    level = next;
    vl.values[i] = level;
  }
  std::vector<std::string> tickers = {std::string(kBenchmarkTicker)};
  for (const auto& s : SECTORS) tickers.emplace_back(s.ticker);
  std::vector<double> spy(n, kNaN);
  // A VIX rise of 10 points costs SPY 0.015 in log return before noise, which gives the fits a
  // negative VIX beta to find.
  for (size_t i = 1; i < n; ++i) spy[i] = -0.0015 * dv[i] + 0.008 * g.next();
  for (size_t k = 0; k < tickers.size(); ++k) {
    auto& r = p.returns[tickers[k]];
    auto& c = p.closes[tickers[k]].values;
    r.assign(n, kNaN);
    c.assign(n, kNaN);
    const size_t first = k == 1 || k == 2 ? late : 0;  // XLB, XLC start late when asked
    double close = 50 + 5.0 * static_cast<double>(k);
    for (size_t i = first; i < n; ++i) {
      // The first row of a series gets a close but no return, so a series starting at row 500 has
      // its first return at row 501. After that the log of a ratio of two closes is the sum of the
      // returns between them, up to rounding.
      if (i > first) {
        r[i] = k == 0 ? spy[i] : (0.6 + 0.08 * static_cast<double>(k)) * spy[i] + 0.006 * g.next();
        close *= std::exp(r[i]);
      }
      c[i] = close;
    }
  }
  return p;
}

ReplayWindow window_of(const FactorPanel& p, size_t base, size_t end) {
  // Adding at the end of a deque leaves its existing elements where they are, so views handed out
  // earlier stay valid. A vector could move its strings when it grows and leave those views
  // dangling. Being static, the texts also outlive the returned window.
  static std::deque<std::string> keep;  // the window holds views of these texts
  keep.push_back(panel_day_text(p.days, base));
  keep.push_back(panel_day_text(p.days, end));
  return {"test", "Test window", keep[keep.size() - 2], keep.back()};
}

const std::vector<FactorId> kVix = {FactorId::VixChg};

TEST(ReplayWindow, FixedTables) {
  const auto w = replay_windows();
  ASSERT_EQ(w.size(), 7u);
  EXPECT_EQ(w[0].id, "lehman_2008");
  EXPECT_EQ(w[0].label, "Sep-Nov 2008 (Lehman)");
  EXPECT_EQ(w[5].base, "2021-12-31");
  EXPECT_EQ(w[6].end, "2025-04-08");
  ASSERT_EQ(etf_composition_breaks().size(), 2u);
  SectorFit f;
  f.first_day = *parse_iso_day("2016-01-04");
  f.last_day = *parse_iso_day("2018-09-21");
  EXPECT_EQ(composition_breaks_in(&f),
            (std::vector<std::string>{"2016-09-19: real estate left XLF for XLRE",
                                      "2018-09-21: GOOGL / META moved from XLK / XLY into XLC"}));
  // The last fit day itself counts: a fit ending on 2018-09-21 holds that day's break, while one
  // ending a day earlier keeps just the 2016 break.
  f.last_day -= 1;
  EXPECT_EQ(composition_breaks_in(&f).size(), 1u);
  EXPECT_TRUE(composition_breaks_in(nullptr).empty());
}

TEST(ReplayWindow, Errors) {
  const FactorPanel p = replay_panel(1200, 1);
  const std::string first = panel_day_text(p.days, 0);
  struct Case {
    ReplayWindow w;
    ExposureError e;
  } cases[] = {
      {{"x", "x", "2012-02-30", "2013-01-02"}, ExposureError::missing_series("2012-02-30")},
      {{"x", "x", "2012-02-01", "2013-13-02"}, ExposureError::missing_series("2013-13-02")},
      {{"x", "x", "2009-12-31", "2013-01-02"}, ExposureError::missing_series("2009-12-31")},
      {{"x", "x", "2013-01-05", "2013-01-06"}, ExposureError::shape()},  // Saturday and Sunday: one row
      {{"x", "x", "2013-01-04", "2013-01-03"}, ExposureError::shape()},
      {{"x", "x", "2010-02-01", "2010-03-01"}, ExposureError::lake("insufficient data: 19 rows, 25 required")},
  };
  // The first two cases are dates that do not exist, the third is a weekday before the panel's
  // first row; all three name the date text in the error. For a lake error only the kind is
  // compared, so the row counts in its message are not held here.
  for (const auto& c : cases) {
    auto r = replay_window(p, kVix, c.w);
    ASSERT_FALSE(r.has_value()) << c.w.base;
    if (c.e.kind == ExposureErrorKind::Lake)
      EXPECT_EQ(r.error().kind, ExposureErrorKind::Lake) << exposure_error_debug(r.error());
    else
      EXPECT_EQ(r.error(), c.e) << c.w.base << " " << exposure_error_debug(r.error());
  }
  // a log-percent factor with a level of 0 at the end row cannot move
  FactorPanel b = p;
  b.levels[FactorId::BrentPct].values.assign(p.days.size(), 80.0);
  b.changes[FactorId::BrentPct].assign(p.days.size(), 0.0);
  // The changes vary so that the fit has something to regress on. They are set apart from the
  // levels, which stay at 80 except at the end row, where the log of 0 / 80 is not finite.
  for (size_t i = 1; i < p.days.size(); ++i) b.changes[FactorId::BrentPct][i] = 0.5 * std::sin(double(i));
  b.levels[FactorId::BrentPct].values[1100] = 0.0;
  const std::vector<FactorId> two = {FactorId::VixChg, FactorId::BrentPct};
  auto nf = replay_window(b, two, window_of(b, 1050, 1100));
  ASSERT_FALSE(nf.has_value());
  EXPECT_EQ(nf.error(), ExposureError::non_finite());
  // The changes of the factor stay in the panel and just its levels go. The test holds that the
  // replay fails, not which error it gives.
  b.levels.erase(FactorId::BrentPct);
  auto ms = replay_window(b, two, window_of(b, 1050, 1100));
  ASSERT_FALSE(ms.has_value());
}

TEST(ReplayWindow, RowsScoresAndFlags) {
  const FactorPanel p = replay_panel(1300, 2);
  // Row 1150 leaves enough history for the longer fit of 1000 rows, and the move runs over 1170 -
  // 1150 = 20 rows.
  const size_t base = 1150, end = 1170;
  auto r = replay_window(p, kVix, window_of(p, base, end));
  ASSERT_TRUE(r.has_value()) << exposure_error_debug(r.error());
  EXPECT_EQ(r->fit_window, 1000u);
  EXPECT_EQ(r->days, 20u);
  EXPECT_EQ(r->base, panel_day_text(p.days, base));
  // The cutoff equals the base day, so the models are fitted as of the window's start and the move
  // being predicted stays out of the fit.
  EXPECT_EQ(r->cutoff, r->base);
  EXPECT_EQ(r->basis, kBasisAsOf);
  ASSERT_EQ(r->rows.size(), 11u);
  EXPECT_TRUE(r->not_replayed.empty());
  // The factor's move is the end level minus the base level, not a sum of daily changes. The same
  // subtraction is made here, which is why exact equality can be asked for.
  const double x = p.levels.at(FactorId::VixChg).values[end] - p.levels.at(FactorId::VixChg).values[base];
  ASSERT_EQ(r->factor_moves.size(), 1u);
  EXPECT_EQ(r->factor_moves[0].second, x);
  uint64_t w1 = 0, w2 = 0, calm = 0;
  for (size_t i = 0; i < 11; ++i) {
    const auto& row = r->rows[i];
    EXPECT_EQ(row.ticker, SECTORS[i].ticker);
    const auto& c = p.closes.at(row.ticker).values;
    EXPECT_DOUBLE_EQ(row.realised, std::log(c[end] / c[base]));
    EXPECT_DOUBLE_EQ(row.z_cond, (row.realised - row.pred) / row.cond_sd);
    // The band around a prediction has to cover the prediction's own standard error, so it cannot
    // be narrower than that.
    EXPECT_GE(row.cond_sd, row.se);
    EXPECT_TRUE(std::isfinite(row.capm_pred));
    EXPECT_NEAR(row.crps, normal_crps(row.z_cond, row.cond_sd), 0);
    // A score of exactly 2 still counts as inside the band. The flags are added as 0 or 1 below
    // and must give the result's totals.
    EXPECT_EQ(row.within_2sd, std::fabs(row.z_cond) <= 2);
    w1 += row.within_1sd, w2 += row.within_2sd, calm += row.within_calm_2sd;
  }
  EXPECT_EQ(r->within_1sd, w1);
  EXPECT_EQ(r->within_2sd, w2);
  EXPECT_EQ(r->within_calm_2sd, calm);
  EXPECT_EQ(r->scoreboard[0].name, "model");
  EXPECT_EQ(r->scoreboard[1].name, "CAPM (SPY beta x SPY move)");
  // The third entry predicts no move at all. It has no sign to hit, and its error is the root mean
  // square of the realised moves.
  EXPECT_FALSE(r->scoreboard[2].sign_hits.has_value());
  double sq = 0;
  for (const auto& row : r->rows) sq += row.realised * row.realised;
  EXPECT_DOUBLE_EQ(r->scoreboard[2].rmse, std::sqrt(sq / 11));
  EXPECT_EQ(r->rmse, r->scoreboard[0].rmse);
  // The comparison is strict: a model with the same error as the CAPM does not beat it.
  EXPECT_EQ(r->beats_capm, r->scoreboard[1].rmse > r->rmse);
  ASSERT_TRUE(r->basket.has_value());
  // the VIX history holds crisis spells: some of the fit window follows a VIX of 30 or more
  EXPECT_GT(r->crisis_fit_days, 20u);
  EXPECT_TRUE(r->crisis_in_fit);
  EXPECT_NE(risk_flags_text(*r).find("crisis data inside the fit window"), std::string::npos);
}

// Crisis betas exist only when the VIX at the end row is at least 30.
TEST(ReplayWindow, CrisisSetAtThirty) {
  for (double vix_end : {29.99, 30.0}) {
    FactorPanel p = replay_panel(1300, 3);
    // Row 1170 lies after the base row, so this changes the end level and the VIX move but nothing
    // the fit can see. The two values sit on either side of the threshold, and 30.0 itself is
    // included.
    p.levels[FactorId::VixChg].values[1170] = vix_end;
    auto r = replay_window(p, kVix, window_of(p, 1150, 1170));
    ASSERT_TRUE(r.has_value()) << exposure_error_debug(r.error());
    ASSERT_TRUE(r->vix_at_end.has_value());
    for (const auto& row : r->rows) EXPECT_EQ(row.crisis_pred.has_value(), vix_end >= 30.0) << vix_end;
  }
}

// Two sectors starting late leave nine 1000-row fits, still a set; with three 1000-row
// fits the replay falls back to 500 rows; a missing end close uses the last one before.
TEST(ReplayWindow, FallbackAndNotReplayed) {
  FactorPanel p = replay_panel(1300, 4, 500);  // XLB and XLC start at row 500
  // With rows 1169 and 1170 empty, the realised move must run from row 1150 to the close at row
  // 1168.
  p.closes["XLE"].values[1170] = kNaN;
  p.closes["XLE"].values[1169] = kNaN;  // the last finite close before the end row is used
  auto r = replay_window(p, kVix, window_of(p, 1150, 1170));
  ASSERT_TRUE(r.has_value()) << exposure_error_debug(r.error());
  EXPECT_EQ(r->fit_window, 1000u);
  const auto& c = p.closes.at("XLE").values;
  for (const auto& row : r->rows)
    if (row.ticker == "XLE") EXPECT_DOUBLE_EQ(row.realised, std::log(c[1168] / c[1150]));
  ASSERT_EQ(r->not_replayed.size(), 2u);  // XLB and XLC: too few rows for 1000
  EXPECT_EQ(r->not_replayed[0].first, "XLB");

  FactorPanel q = replay_panel(1300, 5, 500);
  // Five sectors remain: XLB and XLC with 650 returns up to row 1150, and three with a full
  // history. Three fits of 1000 rows are too few for a set, while at 500 rows all five can be
  // fitted.
  for (const char* t : {"XLE", "XLF", "XLI", "XLK", "XLP", "XLRE"}) q.returns.erase(t);
  auto f = replay_window(q, kVix, window_of(q, 1150, 1170));
  ASSERT_TRUE(f.has_value()) << exposure_error_debug(f.error());
  EXPECT_EQ(f->fit_window, 500u);
  EXPECT_EQ(f->rows.size(), 5u);
  // Together with the run above this brackets the smallest accepted set: five fits pass, four do
  // not.
  q.returns.erase("XLY");  // four of 500 rows: the first skipped sector's error
  auto none = replay_window(q, kVix, window_of(q, 1150, 1170));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind, ExposureErrorKind::Lake);
}

TEST(ReplayScores, CrpsRanksAndFlags) {
  // At z = 0 with a deviation of 1 the score is 2 x 0.398942 - 0.564190 = 0.233695. It scales with
  // the deviation, as the case with 0.04 shows.
  EXPECT_NEAR(normal_crps(0, 1), 0.233695, 5e-7);
  EXPECT_NEAR(normal_crps(1, 1), 0.602441, 5e-7);
  EXPECT_NEAR(normal_crps(-2, 1), 1.452792, 5e-7);
  EXPECT_NEAR(normal_crps(0, 0.04), 0.04 * 0.233695, 1e-7);
  // The two equal values take positions 2 and 3 and share their mean, 2.5. Negative and positive
  // zero compare equal, so they tie as well.
  EXPECT_EQ(average_ranks(std::vector<double>{3, 1, 2, 2}), (std::vector<double>{4, 1, 2.5, 2.5}));
  EXPECT_EQ(average_ranks(std::vector<double>{-0.0, 0.0}), (std::vector<double>{1.5, 1.5}));
  // A single pair or a constant side has no spread in its ranks, so the correlation is NaN and not
  // 0.
  EXPECT_TRUE(std::isnan(spearman_rho(std::vector<double>{1}, std::vector<double>{2})));
  EXPECT_TRUE(std::isnan(spearman_rho(std::vector<double>{1, 2, 3}, std::vector<double>{5, 5, 5})));
  EXPECT_DOUBLE_EQ(spearman_rho(std::vector<double>{1, 2, 3}, std::vector<double>{30, 20, 10}), -1.0);

  ReplayResult r;
  // A result with default values has not beaten the CAPM, so its flag text is not empty until
  // `beats_capm` is set.
  EXPECT_EQ(risk_flags_text(r), "does not beat the CAPM baseline");
  r.beats_capm = true;
  EXPECT_EQ(risk_flags_text(r), "");
  r.extrapolated = r.vacuous = r.crisis_in_fit = true;
  r.composition_breaks = {"x"};
  r.beats_capm = false;
  EXPECT_EQ(risk_flags_text(r),
            "EXTRAPOLATED (bands not valid); VACUOUS (band wider than 2x the realised dispersion); crisis data inside "
            "the fit window; ETF composition break inside the fit window; does not beat the CAPM baseline");
}

// The score's normal distribution function is the macro statistics' one error function:
// the results are bit for bit those of the formula written out here.
TEST(RiskReplay, CrpsUsesTheSharedErrorFunction) {
  // The order of operations is part of what is tested. Rewriting either side in an algebraically
  // equal form can change the last bit and fail the comparison.
  const auto written_out = [](double z, double sigma) {
    const double a = std::fabs(z) / 1.4142135623730951;
    const double t = 1 / (1 + 0.3275911 * a);
    double e = 1 - t * (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429)))) *
                       std::exp(-a * a);
    // The sum above works on the absolute value and the sign is put back here. Negative zero is
    // not below 0, so it takes the same path as zero.
    if (z < 0) e = -e;
    const double phi = (e + 1) * 0.5;
    return sigma * (z * (2 * phi - 1) + 2 * std::exp(-0.5 * z * z) / 2.5066282746310002 - 0.5641895835477563);
  };
  // The list reaches the smallest subnormal and values whose square overflows. For 1e308 the
  // square is infinite, its exponential is 0 and `e` becomes 1. The loop below adds a grid from
  // -6.92 to 6.92.
  std::vector<double> zs = {0.0, -0.0, 1e-300, -1e-300, 5e-324, 37.5, -37.5, 1e308, -1e308};
  for (int i = -4000; i <= 4000; ++i) zs.push_back(i * 0.00173);
  for (double z : zs)
    for (double sigma : {1.0, 0.37, 12.5}) {
      const double got = normal_crps(z, sigma), want = written_out(z, sigma);
      // Comparing bits tells 0.0 from -0.0, which a comparison of doubles would accept as equal.
      EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want)) << z << " " << sigma;
    }
  EXPECT_TRUE(std::isnan(normal_crps(std::nan(""), 1)));
}

}  // namespace
}  // namespace qx::macro
