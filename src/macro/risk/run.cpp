/*
 * Runs the risk computations in sequence and appends each result to one string, returned only if
 * the run reaches its end. The first panel feeds the band calibration, the VIX-only model and the
 * convexity table; the second feeds the five-factor model, its covariance, the scenarios, the
 * Dimson table and the tail risk. Bucket rows from the sector calibration are reused by the later
 * shock ladders, and one covariance by the co-movement scenario table. A failed step ends the run
 * with an error text, except that a failed replay, Dimson fit or convexity fit costs only its own
 * entry.
 */
#include "macro/risk/run.hpp"

#include <chrono>
#include <cmath>

#include "core/helpers.hpp"
#include "macro/core/numbers.hpp"
#include "macro/exposure/fits.hpp"
#include "macro/exposure/model.hpp"
#include "macro/risk/calib.hpp"
#include "macro/risk/card.hpp"
#include "macro/risk/check.hpp"
#include "macro/risk/cov.hpp"
#include "macro/risk/ladder.hpp"
#include "macro/risk/replay.hpp"
#include "macro/risk/report.hpp"
#include "macro/risk/stress.hpp"

namespace qx::macro {

namespace {

using Clock = std::chrono::steady_clock;

// Counts in nanoseconds and divides as a double, so fractions of a millisecond survive: 1,500,000
// ns gives 1.5. The steady clock keeps the result unaffected by changes to the system time.
double elapsed_ms(Clock::time_point start) {
  const auto d = Clock::now() - start;
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) / 1e6;
}

constexpr FactorId kVixOnly[] = {FactorId::VixChg};
// The order is part of the contract: the Dimson table below reads betas by position, 2 for the
// dollar and 3 for Brent, so a reordering here must be carried through there.
constexpr FactorId kFive[] = {FactorId::VixChg, FactorId::Us10yChgBp, FactorId::UsdBroadPct, FactorId::BrentPct,
                              FactorId::Curve2s10sChgBp};

constexpr std::string_view kVixTitle =
    "If VIX +10 pts (point-in-time VIX-only model) - honest card: flags, conditional band, calm band, model range, "
    "analogues";

RiskRunError fail(const ExposureError& e) {
  return {exposure_error_text(e)};
}

// The label follows the panel's own flag, not the argument position it arrived in, so the headings
// describe the panel that was really used.
std::string_view basis_of(const FactorPanel& p) {
  return p.latest_vintage ? kBasisLatest : kBasisAsOf;
}

void shock_card_lines(std::string& out, const VixShockCard& card) {
  out += "\n== " + card.title + "\n";
  for (const auto& row : card.rows) out += "  " + row.line + "\n";
}

// A finished replay held back for the scoreboard, which is printed after all the replay texts. The
// two views own nothing, so the window and model names they point to must outlive the list.
struct KeptReplay {
  std::string_view id;
  std::string_view model;
  ReplayResult result;
};

}  // namespace

FactorShock factor_shock_from_id(FactorId id, ShockUnit unit, double value) {
  return {std::string(factor_key(id)), value, unit};
}

std::vector<std::string> sector_tickers() {
  std::vector<std::string> out;
  for (const auto& s : SECTORS) out.emplace_back(s.ticker);
  return out;
}

// Weights are left unnormalised: three tickers get 1, 1 and 1, with a sum of 3. The input order is
// kept and a repeated ticker gets a second entry.
std::vector<std::pair<std::string, double>> equal_weights(std::span<const std::string> tickers) {
  std::vector<std::pair<std::string, double>> out;
  for (const auto& t : tickers) out.emplace_back(t, 1.0);
  return out;
}

// The tail holds fractions, so 0.0123 is multiplied by 100 and printed as 1.23%.
std::string historical_tail_text(const std::optional<HistoricalTail>& tail) {
  if (!tail) return "n/a";
  return "VaR " + format_fixed(tail->var * 100, 2) + "% ES " + format_fixed(tail->es * 100, 2) + "%";
}

std::expected<std::string, RiskRunError> risk_band_calibration(const std::string& lake_root) {
  const auto start = Clock::now();
  const MacroLake lake{lake_root, 0};
  // The flag is what tells the two loads apart: false here for the point-in-time panel, true below
  // for the latest vintage. Both use the same cutoff, and the time passed on covers both.
  auto a = exposure_factor_panel(lake, false, kCutoffEverythingNs);
  if (!a) return std::unexpected(fail(a.error()));
  auto b = exposure_factor_panel(lake, true, kCutoffEverythingNs);
  if (!b) return std::unexpected(fail(b.error()));
  return risk_report_from_panels(*a, *b, elapsed_ms(start));
}

std::expected<std::string, RiskRunError> risk_report_from_panels(const FactorPanel& pa, const FactorPanel& pb,
                                                                 double load_ms) {
  // Moves the start back by the loading time, so the total on the last line includes it: with 250
  // ms of loading, the clock starts 250,000,000 ns in the past.
  const auto start = Clock::now() - std::chrono::nanoseconds(static_cast<int64_t>(load_ms * 1e6));
  // Must come before the end indices: on an empty panel, size minus one would wrap to a huge
  // unsigned index.
  if (pa.days.empty() || pb.days.empty()) return std::unexpected(fail(ExposureError::insufficient(0, 501)));
  const size_t end_a = pa.days.size() - 1, end_b = pb.days.size() - 1;
  std::string out;
  // The sink appends to the same string that is extended directly below, so both kinds of write
  // land in call order. It has no limit here and so never refuses; the checks on the writers keep
  // to the sink's contract.
  StringSink sink(out);
  const RiskRunError refused{"the report refused a write"};
  out += "panels loaded in " + format_fixed(load_ms, 0) + " ms\n";

  // Band calibration on the point-in-time panel.
  auto targets = sector_calibration_targets(pa, end_a);
  if (!targets) return std::unexpected(fail(targets.error()));
  auto cal = dvix_bucket_calibration(pa, *targets);
  if (!cal) return std::unexpected(fail(cal.error()));
  calibration_sector_lines(out, *cal);
  auto basket_target = basket_calibration_target(pa, end_a);
  if (!basket_target) return std::unexpected(fail(basket_target.error()));
  // The calibration takes a span, so the single basket target is passed as a span of length one
  // over the value held in basket_target.
  auto basket_cal = dvix_bucket_calibration(pa, std::span<const CalibrationTarget>(&*basket_target, 1));
  if (!basket_cal) return std::unexpected(fail(basket_cal.error()));
  calibration_basket_lines(out, *basket_cal);
  // A view into the sector calibration, not a copy: cal must stay alive and unchanged until the
  // last shock ladder is written. The basket's rows are not used for the ladders.
  const std::span<const DvixBucketRow> buckets = cal->rows;

  // One default configuration serves both risk cards, so the VIX-only and five-factor cards are
  // built under the same settings.
  const RiskConfig config;
  const SectorModelSet set_a = sector_models_fit(pa, kVixOnly, end_a, 500, std::nullopt);
  auto card_a_view = vix_shock_card(set_a);
  if (!card_a_view) return std::unexpected(fail(card_a_view.error()));
  shock_card_lines(out, *card_a_view);

  auto card_a = risk_card_build(pa, kVixOnly, end_a, config);
  if (!card_a) return std::unexpected(fail(card_a.error()));
  MacroScenario vix10;
  vix10.id = "vix_plus_10";
  vix10.description = "HYPOTHETICAL: VIX +10 index points, same day, other factors held fixed";
  vix10.shocks = {factor_shock_from_id(FactorId::VixChg, ShockUnit::IndexPoints, 10.0)};
  // False asks for the partial effect, with other factors held fixed; the later pass over the
  // library with true adds co-movement.
  auto study_a = stress_study(*card_a, vix10, false);
  if (!study_a) return std::unexpected(fail(study_a.error()));
  if (shock_ladder_text(sink, kVixTitle, *study_a, buckets)) return std::unexpected(refused);

  const SectorModelSet set_b = sector_models_fit(pb, kFive, end_b, 500, std::nullopt);
  auto card_b_view = vix_shock_card(set_b);
  if (!card_b_view) return std::unexpected(fail(card_b_view.error()));
  shock_card_lines(out, *card_b_view);
  auto card_b = risk_card_build(pb, kFive, end_b, config);
  if (!card_b) return std::unexpected(fail(card_b.error()));

  // This covariance is the one the scenario table uses. The loop below computes it again for three
  // lambdas only to print how the shrinkage intensity changes, and a failure for any of them ends
  // the run.
  auto cov = factor_covariance(pb, set_b, 0.99);
  if (!cov) return std::unexpected(fail(cov.error()));
  for (double lambda : {0.97, 0.99, 0.995}) {
    auto c = factor_covariance(pb, set_b, lambda);
    if (!c) return std::unexpected(fail(c.error()));
    // Exact comparison works because lambda comes from the same literal, 0.99. The tag must move
    // if the lambda passed above for cov changes.
    out += "\nfactor covariance for co-movement: EWMA lambda " + format_shortest(lambda) +
           " -> correlation-shrinkage intensity " + format_fixed(c->shrink_intensity, 3) +
           " (1 = identity, no co-movement)" + (lambda == 0.99 ? " [used]" : "") + "\n";
  }

  const std::vector<MacroScenario> lib = scenario_library();
  // A null covariance selects the partial mode. The other entry points into cov, which therefore
  // has to outlive the loop.
  const std::pair<std::string_view, const FactorCovariance*> modes[] = {
      {"partial (other factors fixed)", nullptr},
      {"with co-movement through the factor covariance (correlation-shrunk, unit-consistent)", &*cov},
  };
  const std::vector<std::string> tickers = sector_tickers();
  for (const auto& [mode, c] : modes) {
    out += "\n== hypothetical scenarios, " + std::string(mode) + "; sector simple return %, 500d window, " +
           std::string(basis_of(pb)) + "\n";
    auto results = scenario_apply_all(set_b, lib, c);
    if (!results) return std::unexpected(fail(results.error()));
    out += "  " + pad_right("", 6);
    // Ids are cut to 15 characters in a column of 16, so at least one blank separates neighbouring
    // headings.
    for (const auto& r : *results) out += pad_left(r.id.substr(0, 15), 16);
    out += "\n";
    for (const auto& t : tickers) {
      out += "  " + pad_right(t, 6);
      for (const auto& r : *results) {
        // Sectors are looked up by ticker rather than by position, so rows don't depend on the
        // result order. A missing sector becomes NaN and still fills its cell, which keeps later
        // columns aligned.
        const auto* s = sector_result_by_ticker(r.sectors, t);
        out += pad_left(format_fixed(s ? s->central_pct : std::nan(""), 2), 16);
      }
      out += "\n";
    }
    std::string moves;
    // The guard is needed because front() on an empty result list is undefined. Only the first
    // scenario's moves are listed.
    if (!results->empty()) {
      const auto texts = factor_shock_texts(results->front().factor_moves);
      for (size_t i = 0; i < texts.size(); ++i) moves += (i ? "; " : "") + texts[i];
    }
    out += "  applied factor moves in the first column: " + moves + "\n";
  }

  for (const auto& sc : lib) {
    auto st = stress_study(*card_b, sc, false);
    if (!st) return std::unexpected(fail(st.error()));
    if (shock_ladder_text(sink, "stress " + st->id + " (partial effect, other factors fixed)", *st, buckets))
      return std::unexpected(refused);
  }
  // A separate pass with co-movement, which prints one line of band edges for each scenario
  // instead of a full ladder.
  for (const auto& sc : lib) {
    auto st = stress_study(*card_b, sc, true);
    if (!st) return std::unexpected(fail(st.error()));
    out += "\n== stress " + sc.id + " with co-movement: " + stress_band_edge_text(*st) + "\n";
  }

  struct Model {
    std::string_view label;
    const FactorPanel* panel;
    std::span<const FactorId> factors;
  };
  // Each model is tied to its panel: five factors on the second, VIX alone on the first. The
  // entries borrow the panels and factor arrays.
  const Model models[] = {{"5-factor", &pb, kFive}, {"VIX-only", &pa, kVixOnly}};
  std::vector<KeptReplay> kept;
  for (const auto& w : replay_windows())
    for (const auto& m : models) {
      auto r = replay_window(*m.panel, m.factors, w);
      // A window that cannot be replayed is reported in the text and left out of the scoreboard,
      // and the run goes on.
      if (!r) {
        out += "\n-- " + std::string(m.label) + " model -- [" + std::string(w.label) +
               "] not replayed: " + exposure_error_text(r.error()) + "\n";
        continue;
      }
      out += "\n-- " + std::string(m.label) + " model --";
      if (replay_check_text(*r, sink)) return std::unexpected(refused);
      // The result is moved away here, so its text has to be written first and r must not be read
      // afterwards.
      kept.push_back({w.id, m.label, std::move(*r)});
    }

  out +=
      "\n== replay scoreboard: conditional-band within 2sd | old calm band | sign hits | Spearman | RMSE pts "
      "model/CAPM/zero | basket | how to read it\n";
  for (const auto& k : kept) {
    const ReplayResult& r = k.result;
    const std::string n = std::to_string(r.rows.size());
    // The test for a missing basket comes first because the last test dereferences it.
    // Extrapolation outranks the band: a basket inside 2 sd still shows n/s when the shock lies
    // beyond the fit window.
    const char* basket = !r.basket ? "n/a" : r.extrapolated ? "n/s" : r.basket->within_2sd ? "in" : "MISS";
    out += "  " + pad_right(k.id, 18) + pad_right(k.model, 9) + " " + std::to_string(r.within_2sd) + "/" + n +
           (r.extrapolated ? "*" : " ") + " " + std::to_string(r.within_calm_2sd) + "/" + n + "  sign " +
           std::to_string(r.sign_hits) + "/" + n + "  rho " + format_fixed(r.spearman, 2, true) + "  RMSE " +
           format_fixed(r.scoreboard[0].rmse * 100, 1) + "/" + format_fixed(r.scoreboard[1].rmse * 100, 1) + "/" +
           format_fixed(r.scoreboard[2].rmse * 100, 1) + "  basket " + basket + "  " + risk_flags_text(r) + "\n";
  }
  out += "  (* = bands not valid, shock beyond the fit window: count is diagnostic only; n/s = not scored)\n";

  out +=
      "\n== timing alignment: Brent and USD are recorded BEFORE the 16:00 ET ETF close; Dimson betas b(t) + b(t+1) "
      "on the 500d window (5-factor, " +
      std::string(basis_of(pb)) + ")\n";
  out += "  " + pad_right("", 6) + pad_left("Brent b(t)", 12) + pad_left("Brent sum", 12) + pad_left("t(sum)", 9) +
         pad_left("USD b(t)", 12) + pad_left("USD sum", 12) + pad_left("t(sum)", 9) + "\n";
  for (const auto& t : tickers) {
    auto f = dimson_fit(pb, t, kFive, end_b);
    // A sector whose fit fails gets no row, and the table continues.
    if (!f) continue;
    out += "  " + pad_right(t, 6) + pad_left(format_fixed(f->beta_same_day[3], 5), 12) +
           pad_left(format_fixed(f->beta_summed[3], 5), 12) +
           pad_left(format_fixed(f->beta_summed[3] / f->se_summed[3], 1), 9) +
           pad_left(format_fixed(f->beta_same_day[2], 5), 12) + pad_left(format_fixed(f->beta_summed[2], 5), 12) +
           pad_left(format_fixed(f->beta_summed[2] / f->se_summed[2], 1), 9) + "\n";
  }
  out +=
      "  VIX: the CBOE close is stamped 16:15 ET vs the 16:00 ETF close; no 16:00 value is recorded, so the "
      "sensitivity is NOT measurable here (label only).\n";

  out += "\n== convexity and VIX-level test, all history to " + panel_day_text(pa.days, end_a) +
         ": r = b x + c x^2 + d x (VIX(t-1) - mean) with Newey-West t; separate up and down slopes (" +
         std::string(basis_of(pa)) + ")\n";
  out += "  " + pad_right("", 6) + pad_left("n", 6) + pad_left("b", 10) + pad_left("t", 7) + pad_left("c (x^2)", 11) +
         pad_left("t", 7) + pad_left("d (level)", 11) + pad_left("t", 7) + pad_left("up slope", 12) + pad_left("t", 6) +
         pad_left("down slope", 12) + pad_left("t", 6) + "\n";
  unsigned strong = 0;
  for (const auto& t : tickers) {
    auto f = convexity_fit(pa, t, end_a);
    if (!f) continue;
    // A sector counts once even when both terms pass: t values of 2.4 and -2.1 add one. A NaN
    // fails the comparison and does not count.
    if (std::fabs(f->t_c) >= 2 || std::fabs(f->t_d) >= 2) ++strong;
    out += "  " + pad_right(t, 6) + pad_left(std::to_string(f->n), 6) + pad_left(format_fixed(f->b, 5), 10) +
           pad_left(format_fixed(f->t_b, 1), 7) + pad_left(format_fixed(f->c, 6), 11) +
           pad_left(format_fixed(f->t_c, 1), 7) + pad_left(format_fixed(f->d, 6), 11) +
           pad_left(format_fixed(f->t_d, 1), 7) + pad_left(format_fixed(f->up.beta, 5), 12) +
           pad_left(format_fixed(f->up.t, 1), 6) + pad_left(format_fixed(f->down.beta, 5), 12) +
           pad_left(format_fixed(f->down.t, 1), 6) + "\n";
  }
  out += "  " + std::to_string(strong) +
         " of 11 sectors have |t| >= 2 on c or d. The earlier pooled tail beta could not see convexity (a symmetric "
         "x^2 term goes into its intercept), so its \"no evidence of convexity\" line is withdrawn; this regression "
         "is the test.\n";

  auto w = var_window(pb, end_b, tickers);
  if (!w) return std::unexpected(fail(w.error()));
  // Weights are built from the window's own tickers, not the list asked for, so names and order
  // agree with its data.
  const auto rep = var_report(*w, equal_weights(w->tickers));
  if (!rep) return std::unexpected(RiskRunError{"portfolio risk"});
  out += "\n== equal-weight 11-sector basket, " + core::count_text(rep->rows, "row") + " " + rep->first_date + ".." +
         rep->last_date + ", SIMPLE returns: daily sigma EWMA(0.94) " + format_fixed(rep->sigma_ewma * 100, 3) +
         "%, constant-correlation shrink " + format_fixed(rep->sigma_cc * 100, 3) + "% (delta " +
         format_fixed(rep->cc_intensity, 3) + "), identity-target Ledoit-Wolf " + format_fixed(rep->sigma_lw * 100, 3) +
         "% (reference only, lowers a long-only basket), sample " + format_fixed(rep->sigma_sample * 100, 3) +
         "%; used " + format_fixed(rep->sigma_used * 100, 3) + "%" +
         (rep->ewma_binds ? " (shrinkage would have lowered it: overridden)" : "") + "; PD " +
         (rep->cc_positive_definite ? "true" : "false") + "\n";
  const std::pair<const char*, const NormalTail*> tails[] = {{"95%", &rep->normal95}, {"99%", &rep->normal99}};
  // The index ties the normal tail to its historical partner: 0 is 95%, 1 is 99%. Only the
  // historical one is optional and can print n/a.
  for (size_t i = 0; i < 2; ++i) {
    out += "  1-day " + std::string(tails[i].first) + ": normal VaR " + format_fixed(tails[i].second->var * 100, 2) +
           "% ES " + format_fixed(tails[i].second->es * 100, 2) + "%; historical " +
           historical_tail_text(i == 0 ? rep->hist95 : rep->hist99) + "\n";
  }
  out += "total " + format_fixed(elapsed_ms(start), 0) + " ms\n";
  return out;
}

}  // namespace qx::macro
