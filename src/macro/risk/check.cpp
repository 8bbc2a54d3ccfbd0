/*
 * Turns one finished replay into an indented text block: heading, factor moves, unusual shocks,
 * caveats about the fit sample, the sector table, totals, baselines, the basket and a closing line
 * of flags. Nothing is fitted or scored here; predictions and outcomes arrive as log moves and
 * become percentages only when printed. Text goes to the sink piece by piece, and the first
 * refused write ends the function. The scoreboard is read by position, so its order (model, CAPM,
 * zero) has to match the one replay_window fills.
 */
#include "macro/risk/check.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/helpers.hpp"
#include "macro/core/numbers.hpp"
#include "macro/risk/ladder.hpp"

namespace qx::macro {

namespace {

// A log move of -0.10 prints as -9.5 %. Band edges go through it too, so a band symmetric in logs
// comes out lopsided: 0 plus or minus 0.20 reads -18.1 to +22.1.
double pct(double log_move) {
  return (std::exp(log_move) - 1) * 100;
}

std::string cell(double v, int dp, size_t width) {
  return pad_left(format_fixed(v, dp), width);
}

}  // namespace

bool replay_check_text(const ReplayResult& r, TextSink& sink) {
  const std::string n = std::to_string(r.rows.size());
  // True means refused, so a condition followed by && put(...) writes only when the condition
  // holds and returns only when that write fails.
  auto put = [&](const std::string& s) { return sink.refuse(s); };
  if (put("\n[" + std::string(r.window.label) + "] " + r.base + " .. " + r.end + " (" +
          core::count_text(r.days, "trading day") + "), betas fitted on " + core::count_text(r.fit_window, "row") +
          " ending " + r.cutoff + " | " + r.basis + "\n"))
    return true;
  if (put("  attribution with REALISED factors (not a forecast); intercept excluded (omitted drift " +
          format_fixed(r.omitted_drift_pts, 1, true) + " log pts over the window)\n"))
    return true;
  std::string moves;
  for (size_t i = 0; i < r.factor_moves.size(); ++i)
    moves += (i ? "; " : "") + factor_shock_text(r.factor_moves[i].first, r.factor_moves[i].second);
  if (put("  factor moves: " + moves + "\n")) return true;
  // Typical shocks are left out to keep the block short, and the null analogue pointer means a
  // tail shock is described without example days.
  for (const auto& c : r.shock_checks)
    if (c.rarity != ShockRarity::Typical && put("  " + shock_check_text(c, nullptr) + "\n")) return true;
  // The flag is set from 20 stress days upward, so a fit with 12 of them prints nothing here.
  if (r.crisis_in_fit && put("  fit window already holds " + core::count_text(r.crisis_fit_days, "stress day") +
                             " (previous VIX close >= 30): a pass may come from crisis data inside the fit\n"))
    return true;
  for (const auto& b : r.composition_breaks)
    if (put("  ETF composition break inside the fit window: " + b + "\n")) return true;
  // The crisis column comes last, so a row without a crisis prediction can simply end early and no
  // other column shifts.
  const bool crisis_col =
      std::any_of(r.rows.begin(), r.rows.end(), [](const ReplayRow& row) { return row.crisis_pred.has_value(); });
  // These widths repeat those of the row cells below (5, four times 9, 19, 8); change both
  // together or the table loses its alignment.
  if (put("  " + std::string(5, ' ') + pad_left("pred %", 9) + pad_left("real %", 9) + pad_left("capm %", 9) +
          pad_left("sd(tot)", 9) + pad_left("2 sd band %", 19) + pad_left("z", 8) + "  in" +
          (crisis_col ? "   crisis-beta pred %" : "") + "\n"))
    return true;
  for (const auto& row : r.rows) {
    // Edges are formed in logs and converted afterwards: pred -0.10 with cond_sd 0.03 gives -0.16
    // and -0.04, printed as -14.8 to -3.9.
    const std::string band = r.extrapolated ? std::string("EXTRAPOLATED")
                                            : format_fixed(pct(row.pred - 2 * row.cond_sd), 1, true) + " to " +
                                                  format_fixed(pct(row.pred + 2 * row.cond_sd), 1, true);
    // The narrow band is tested first because a 1 sd hit is also a 2 sd hit: z 0.8 prints 1sd, 1.5
    // prints 2sd and -2.3 prints MISS.
    const char* hit = row.within_1sd ? "1sd" : row.within_2sd ? "2sd" : "MISS";
    const std::string crisis = row.crisis_pred ? "   " + cell(pct(*row.crisis_pred), 1, 10) : std::string();
    if (put("  " + pad_right(row.ticker, 5) + cell(pct(row.pred), 1, 9) + cell(pct(row.realised), 1, 9) +
            cell(pct(row.capm_pred), 1, 9) + cell(row.cond_sd * 100, 1, 9) + pad_left(band, 19) +
            cell(row.z_cond, 2, 8) + "  " + hit + crisis + "\n"))
      return true;
  }
  for (const auto& [ticker, reason] : r.not_replayed)
    if (put("  " + ticker + ": not replayed (" + reason + ")\n")) return true;
  if (put("  within 1sd " + std::to_string(r.within_1sd) + "/" + n + ", within 2sd " + std::to_string(r.within_2sd) +
          "/" + n + (r.extrapolated ? " (DIAGNOSTIC ONLY: bands not valid, EXTRAPOLATED)" : "") +
          "; old calm band within 2sd " + std::to_string(r.within_calm_2sd) + "/" + n + "; sign hits " +
          std::to_string(r.sign_hits) + "/" + n + "; Spearman " + format_fixed(r.spearman, 2, true) + "; RMSE " +
          format_fixed(r.rmse * 100, 1) + " pts (log); cross-section R2 " + format_fixed(r.cross_r2, 2, true) + "\n"))
    return true;
  const BaselineScore& capm = r.scoreboard[1];
  if (put("  baselines: RMSE model " + format_fixed(r.scoreboard[0].rmse * 100, 1) + " / CAPM " +
          format_fixed(capm.rmse * 100, 1) + " / zero " + format_fixed(r.scoreboard[2].rmse * 100, 1) +
          " pts; sign model " + std::to_string(r.sign_hits) + "/" + n + " CAPM " +
          std::to_string(capm.sign_hits.value_or(0)) + "/" + n + "; Spearman model " +
          format_fixed(r.spearman, 2, true) + " CAPM " + format_fixed(capm.spearman.value_or(std::nan("")), 2, true) +
          "; model " + (r.beats_capm ? "BEATS" : "does NOT beat") + " the CAPM baseline\n"))
    return true;
  if (put("  band width: mean half-width " + format_fixed(r.mean_2sd * 100, 1) +
          " pts vs realised cross-sector dispersion " + format_fixed(r.cross_sd * 100, 1) + " pts" +
          (r.vacuous ? " -> VACUOUS (a pass here proves nothing)" : "") + "; mean Gaussian CRPS " +
          format_fixed(r.mean_crps * 100, 2) + " pts\n"))
    return true;
  if (r.basket) {
    const BasketReplay& b = *r.basket;
    // Extrapolation is tested before the hit, so a basket that happens to land inside 2 sd is
    // still not scored.
    const char* verdict = r.extrapolated ? "EXTRAPOLATED, not scored" : b.within_2sd ? "inside 2 sd" : "MISS";
    if (put("  equal-weight basket as ONE forecast: predicted " + format_fixed(pct(b.pred), 1, true) + " %, realised " +
            format_fixed(pct(b.realised), 1, true) + " %, z " + format_fixed(b.z_cond, 2, true) + " -> " + verdict +
            " (conditional band); calm band " + (b.within_calm_2sd ? "inside" : "MISS") +
            (r.extrapolated ? " (diagnostic)" : "") + "\n"))
      return true;
  }
  const std::string flags = risk_flags_text(r);
  if (!flags.empty() && put("  READ AS: " + flags + "\n")) return true;
  return false;
}

}  // namespace qx::macro
