// The model check block of a replayed window, on a hand-made result.
#include <gtest/gtest.h>

#include <string>

#include "macro/exposure/tests/testing.hpp"
#include "macro/risk/check.hpp"

namespace qx::macro {
namespace {

using namespace test;

ReplayResult result() {
  ReplayResult r;
  r.window = {"aug_2015", "Aug 2015 (China deval)", "2015-08-17", "2015-08-25"};
  // The base close counts as the starting point, not as a day: 17 to 25 August spans seven weekday
  // closes and so six daily moves.
  r.base = r.cutoff = "2015-08-17";
  r.end = "2015-08-25";
  r.days = 6;
  r.fit_window = 1000;
  r.basis = std::string(kBasisAsOf);
  r.omitted_drift_pts = 0.04;
  r.factor_moves = {{FactorId::VixChg, 23.5}};
  // This check keeps its default rarity and adds no sentence to the block; the 23.5 point move
  // then appears just in the factor moves line.
  ShockCheck typical;
  typical.factor = FactorId::VixChg;
  typical.value = 23.5;
  ShockCheck beyond = typical;
  beyond.rarity = ShockRarity::BeyondRange;
  beyond.horizon_days = 6;
  // The text divides the shock by this maximum: 23.5 / 20 = 1.175, printed as 1.2x beyond the
  // data.
  beyond.max_abs = 20;
  beyond.sigma_multiple = 6.1;
  r.shock_checks = {typical, beyond};
  ReplayRow a;
  a.ticker = "XLB";
  // Predictions and realised moves are log returns and print as simple percentages: -0.05 becomes
  // exp(-0.05) - 1 = -4.9 %. The sd column stays in log points, so 0.02 prints as 2.0.
  a.pred = -0.05;
  a.realised = -0.06;
  a.capm_pred = -0.07;
  a.cond_sd = 0.02;
  // Agrees with the row's other fields: (-0.06 + 0.05) / 0.02 = -0.5.
  a.z_cond = -0.5;
  a.within_1sd = a.within_2sd = true;
  ReplayRow b = a;
  b.ticker = "XLRE";
  // The second row copies the first, so its moves would give -0.5 again. The text prints the
  // stored z and flags and does not recompute them, which is how this row becomes a MISS.
  b.z_cond = 2.5;
  b.within_1sd = b.within_2sd = false;
  b.crisis_pred = -0.1;
  r.rows = {a, b};
  // A sector listed here gets a line of its own but stays out of the denominators, which remain 2.
  r.not_replayed = {{"XLC", "no price at base or end"}};
  r.scoreboard[0] = {2, 0.5, "model", 0.012};
  // The empty optionals must print as a sign count of 0/2 and a Spearman of NaN for CAPM, not drop
  // the baseline from the line.
  r.scoreboard[1] = {std::nullopt, std::nullopt, "CAPM (SPY beta x SPY move)", 0.02};
  r.scoreboard[2] = {std::nullopt, std::nullopt, "zero", 0.061};
  r.within_1sd = 1;
  r.within_2sd = 1;
  r.within_calm_2sd = 2;
  r.sign_hits = 2;
  r.spearman = 1.0;
  r.rmse = 0.012;
  r.cross_r2 = -0.25;
  // The mean half-width of 4.0 points is more than twice the dispersion of 0.5 points set below,
  // which matches the vacuous flag raised by hand further down.
  r.mean_2sd = 0.04;
  r.cross_sd = 0.005;
  r.mean_crps = 0.00321;
  r.crisis_fit_days = 20;
  r.crisis_in_fit = true;
  r.composition_breaks = {"2016-09-19: real estate left XLF for XLRE"};
  // The z of -0.25 belongs to the conditional sd: (-0.055 + 0.05) / 0.02. Measured against the
  // other sd, 0.01, it would be -0.5.
  r.basket = BasketReplay{-0.05, -0.055, 0.02, 0.01, -0.25, true, false};
  r.extrapolated = true;
  r.vacuous = true;
  r.beats_capm = true;
  return r;
}

TEST(ReplayCheckText, WholeBlock) {
  std::string out;
  StringSink sink(out);
  // The return value is true when the sink refuses a write, so false means that the whole block
  // was written.
  EXPECT_FALSE(replay_check_text(result(), sink));
  const std::string want =
      "\n[Aug 2015 (China deval)] 2015-08-17 .. 2015-08-25 (6 trading days), betas fitted on 1000 rows ending "
      "2015-08-17 | available as-of: unadjusted close (price return), VIX only\n"
      "  attribution with REALISED factors (not a forecast); intercept excluded (omitted drift +0.0 log pts over the "
      "window)\n"
      "  factor moves: VIX +23.5 pts\n"
      "  VIX +23.5 pts over 6 days - OUT OF FIT RANGE: the largest 6-day move of this factor in the fit window is "
      "20.0; the beta is extrapolated 1.2x beyond the data (6.1 sd); no band is shown (printed as a point, marked "
      "EXTRAPOLATED).\n"
      "  fit window already holds 20 stress days (previous VIX close >= 30): a pass may come from crisis data inside "
      "the fit\n"
      "  ETF composition break inside the fit window: 2016-09-19: real estate left XLF for XLRE\n"
      "          pred %   real %   capm %  sd(tot)        2 sd band %       z  in   crisis-beta pred %\n"
      "  XLB       -4.9     -5.8     -6.8      2.0       EXTRAPOLATED   -0.50  1sd\n"
      "  XLRE      -4.9     -5.8     -6.8      2.0       EXTRAPOLATED    2.50  MISS         -9.5\n"
      "  XLC: not replayed (no price at base or end)\n"
      "  within 1sd 1/2, within 2sd 1/2 (DIAGNOSTIC ONLY: bands not valid, EXTRAPOLATED); old calm band within 2sd "
      "2/2; sign hits 2/2; Spearman +1.00; RMSE 1.2 pts (log); cross-section R2 -0.25\n"
      "  baselines: RMSE model 1.2 / CAPM 2.0 / zero 6.1 pts; sign model 2/2 CAPM 0/2; Spearman model +1.00 CAPM "
      "NaN; model BEATS the CAPM baseline\n"
      "  band width: mean half-width 4.0 pts vs realised cross-sector dispersion 0.5 pts -> VACUOUS (a pass here "
      "proves nothing); mean Gaussian CRPS 0.32 pts\n"
      "  equal-weight basket as ONE forecast: predicted -4.9 %, realised -5.4 %, z -0.25 -> EXTRAPOLATED, not scored "
      "(conditional band); calm band MISS (diagnostic)\n"
      "  READ AS: EXTRAPOLATED (bands not valid); VACUOUS (band wider than 2x the realised dispersion); crisis data "
      "inside the fit window; ETF composition break inside the fit window\n";
  // Comparing the full string pins column widths, line order and rounding as well as the wording.
  // The rows keep their z and hit marks even though EXTRAPOLATED replaces the band.
  EXPECT_EQ(out, want);
}

TEST(ReplayCheckText, BandsWhenValidAndQuietFlags) {
  ReplayResult r = result();
  r.extrapolated = r.vacuous = r.crisis_in_fit = false;
  r.crisis_fit_days = 19;
  // Removes the out-of-range check and leaves the typical one, so the table header must follow the
  // factor moves line directly.
  r.shock_checks.pop_back();
  r.composition_breaks.clear();
  // No row has a crisis prediction after this, and the whole column goes, header included; the
  // header line then ends at the hit marks.
  r.rows[1].crisis_pred.reset();
  r.basket.reset();
  std::string out;
  StringSink sink(out);
  EXPECT_FALSE(replay_check_text(r, sink));
  EXPECT_NE(out.find("  factor moves: VIX +23.5 pts\n          pred %"), std::string::npos);
  EXPECT_NE(out.find("z  in\n"), std::string::npos);
  // The band is built in logs and converted at its edges: -0.05 - 2 * 0.02 = -0.09 gives -8.6 %,
  // and -0.05 + 0.04 = -0.01 gives -1.0 %. It is therefore not symmetric around -4.9 %.
  EXPECT_NE(out.find("  XLB       -4.9     -5.8     -6.8      2.0       -8.6 to -1.0   -0.50  1sd\n"),
            std::string::npos);
  EXPECT_EQ(out.find("stress days"), std::string::npos);
  EXPECT_EQ(out.find("equal-weight basket"), std::string::npos);
  EXPECT_EQ(out.find("READ AS"), std::string::npos);  // beats CAPM, nothing to warn of
  // The limits refuse the first write, one in the middle of the block and the last one. A lost
  // final character must still be reported.
  for (size_t limit : {size_t{0}, out.size() / 3, out.size() - 1}) {
    std::string part;
    StringSink cut(part, limit);
    EXPECT_TRUE(replay_check_text(r, cut));
    // A refused write may leave text behind, but that text has to be an unbroken beginning of the
    // full block.
    EXPECT_EQ(out.substr(0, part.size()), part);
  }
}

}  // namespace
}  // namespace qx::macro
