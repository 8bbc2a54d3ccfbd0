/*
 * Builds display records from a factor panel and its risk card, then passes the result through a
 * slot that the UI polls. model_worker_run calls the seam in order: panel, card, then stress
 * replays for the library scenarios and the ladders. Replays reach the formatting code only as
 * StressReading, so stress_reading_of is the one place that maps the fields of a stress study.
 * model_worker_start hands the job to a thread, and model_worker_poll later fills the slot's card
 * or error.
 */
#include "macro/ui/workers/model.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/helpers.hpp"
#include "macro/core/dates.hpp"
#include "macro/core/numbers.hpp"
#include "macro/risk/stress.hpp"
#include "macro/ui/kit/text.hpp"

namespace qx::macro_ui {

namespace {

using macro::FactorId;
using macro::ShockUnit;

// The title ends up in ShockLadder as a view, so it has to point at text that lives for the whole
// program, as the literals below do.
struct LadderDef {
  std::string_view title;
  FactorId factor;
  ShockUnit unit;
  std::vector<double> sizes;
};

const std::vector<LadderDef>& ladder_defs() {
  static const std::vector<LadderDef> defs = {
      {"VIX (volatility index)", FactorId::VixChg, ShockUnit::IndexPoints, {-5, -2, 2, 5, 10, 20, 30}},
      {"10-year yield", FactorId::Us10yChgBp, ShockUnit::BasisPoints, {-100, -50, -25, 25, 50, 100}},
      {"Oil (Brent)", FactorId::BrentPct, ShockUnit::Percent, {-30, -15, -5, 5, 15, 30, 50}},
      {"Dollar (broad index)", FactorId::UsdBroadPct, ShockUnit::Percent, {-5, -3, -1, 1, 3, 5}},
  };
  return defs;
}

// Every ladder factor above is also in this fitted set; the 2s10s curve is fitted without a ladder
// of its own.
constexpr FactorId kModelFactors[] = {FactorId::VixChg, FactorId::Us10yChgBp, FactorId::UsdBroadPct, FactorId::BrentPct,
                                      FactorId::Curve2s10sChgBp};

// Relies on FactorShockStatus codes rising with severity: Inside, OutOfRange and Tail together
// give 2. No rows give 0, the same code as Inside.
uint8_t worst_of(std::span<const StressFactorRow> rows) {
  uint8_t w = 0;
  for (const auto& r : rows) w = std::max(w, static_cast<uint8_t>(r.status));
  return w;
}

std::string joined(std::span<const std::string> parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// The shortest decimal that reads back to `v`, with "+" before a value that is not negative.
std::string signed_shortest(double v) {
  std::string s = macro::format_shortest(v);
  // The sign bit is tested beside the text, so a negative zero never gains a plus; 2.5 becomes
  // "+2.5" and -5 keeps its own sign.
  return std::signbit(v) || s.starts_with('-') ? s : "+" + s;
}

ScenarioOutcome outcome_of(const StressReading& r) {
  ScenarioOutcome o;
  o.basket_present = r.basket == BasketTag::NoBasket ? 0 : 1;
  o.basket_move_pct = r.basket_move_pct;
  o.band = r.basket == BasketTag::Band ? 1 : 0;
  o.band_low = r.band_low_pct;
  o.band_high = r.band_high_pct;
  o.post_shock_vix = r.vix_after;
  o.id = r.id;
  o.short_label = std::string(scenario_short_label(r.id));
  o.description = r.label;
  o.factor_lines = factor_shock_lines(r.factors);
  for (const auto& s : r.sectors)
    o.sectors.push_back({s.extrapolated ? 0 : 1, s.band_low_pct, s.band_high_pct, s.name, s.central_pct});
  o.band_text = o.basket_present ? r.band_text : "no basket";
  o.worst_status = worst_of(r.factors);
  return o;
}

}  // namespace

std::string_view factor_shock_status_text(FactorShockStatus s) {
  switch (s) {
    case FactorShockStatus::Inside:
      return "inside fit range";
    case FactorShockStatus::Tail:
      return "TAIL SHOCK";
    case FactorShockStatus::OutOfRange:
      return "OUT OF FIT RANGE";
  }
  return "inside fit range";
}

std::vector<std::string> factor_shock_lines(std::span<const StressFactorRow> rows) {
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const auto& r : rows)
    out.push_back(std::string(macro::factor_label(r.factor)) + " " + macro::format_fixed(r.size, 1, true) + ": " +
                  macro::format_fixed(r.sd, 1) + " sd of the window's daily moves, " +
                  core::count_text(r.comparable_days, "comparable day", "comparable day(s)") + " of " +
                  std::to_string(r.window_days) + " (" + std::string(factor_shock_status_text(r.status)) + ")");
  return out;
}

// Each size is replayed alone in mode 0, with the other factors held fixed. Size 10 gives an id of
// the factor key plus "_10" and a description with "+10" before the unit. The ladder keeps the
// caller's title as a view, so that text must outlive the result.
std::expected<ShockLadder, std::string> shock_ladder_build(const StressFn& stress, const macro::RiskCard& card,
                                                           std::string_view title, FactorId factor, ShockUnit unit,
                                                           std::span<const double> sizes) {
  ShockLadder ladder{{}, title, macro::shock_unit_text(unit)};
  for (double s : sizes) {
    const std::string key(macro::factor_key(factor));
    macro::MacroScenario sc;
    sc.id = key + "_" + macro::format_shortest(s);
    sc.description = "HYPOTHETICAL: " + std::string(macro::factor_label(factor)) + " " + signed_shortest(s) + " " +
                     std::string(macro::shock_unit_text(unit));
    sc.shocks = {{key, s, unit}};
    auto r = stress(card, sc, 0);
    if (!r) return std::unexpected(macro::exposure_error_text(r.error()));
    // A skipped size leaves no marker, so steps can be shorter than sizes; match a step by its
    // shock value, not by its index.
    if (r->basket == BasketTag::NoBasket) continue;
    LadderStep step;
    step.band = r->basket == BasketTag::Band ? 1 : 0;
    step.band_low = r->band_low_pct;
    step.band_high = r->band_high_pct;
    for (const auto& e : r->sectors) step.sectors.emplace_back(e.name, e.central_pct);
    step.factor_lines = joined(factor_shock_lines(r->factors), "; ");
    step.shock = s;
    step.basket_move_pct = r->basket_move_pct;
    step.worst_status = worst_of(r->factors);
    ladder.steps.push_back(std::move(step));
  }
  return ladder;
}

StressReading stress_reading_of(const macro::RiskCard& card, const macro::StressStudy& study) {
  StressReading r;
  r.vix_after = study.regime_vix;
  // Empty weights win over the study's band flag, so a band is never reported for a card without a
  // basket.
  r.basket = card.basket_weights.empty() ? BasketTag::NoBasket
             : study.basket_bands        ? BasketTag::Band
                                         : BasketTag::NoBand;
  r.band_low_pct = study.basket_cond_low_pct;
  r.band_high_pct = study.basket_cond_high_pct;
  r.basket_move_pct = study.basket_central_pct;
  r.id = study.id;
  r.label = study.description;
  // The rows are filled by position, so the order here must match the members of StressFactorRow;
  // the two day counts would swap unnoticed.
  for (const auto& c : study.shock_checks)
    r.factors.push_back({c.factor, c.value, c.sigma_multiple, c.days_at_least, c.n,
                         c.rarity == macro::ShockRarity::BeyondRange ? FactorShockStatus::OutOfRange
                         : c.rarity == macro::ShockRarity::Rare      ? FactorShockStatus::Tail
                                                                     : FactorShockStatus::Inside});
  for (const auto& s : study.sector_ranges)
    r.sectors.push_back({s.ticker, s.lead.central_pct, s.lead.cond_low_pct, s.lead.cond_high_pct, s.lead.extrapolated});
  r.band_text = macro::stress_band_edge_text(study);
  return r;
}

ModelSeam model_seam_default() {
  ModelSeam seam;
  seam.panel = [](const std::string& root) {
    return macro::exposure_factor_panel(macro::MacroLake{root, 0}, true, macro::kCutoffEverythingNs);
  };
  // The card is built at the index of the last panel day. An empty panel would wrap size() - 1 to
  // a huge index, so the caller must rule that out first, as model_worker_run does.
  seam.card = [](const macro::FactorPanel& panel) {
    macro::RiskConfig config;
    config.nw_lag = std::nullopt;
    config.windows = {250, 500, 1000};
    config.band_multiple = 2.0;
    config.band_count = 20;
    config.min_regime_rows = 100;
    return macro::risk_card_build(panel, kModelFactors, panel.days.size() - 1, config);
  };
  seam.stress = [](const macro::RiskCard& card, const macro::MacroScenario& sc,
                   uint8_t mode) -> std::expected<StressReading, macro::ExposureError> {
    auto study = macro::stress_study(card, sc, mode == 1);
    if (!study) return std::unexpected(study.error());
    return stress_reading_of(card, *study);
  };
  seam.library = [] { return macro::scenario_library(); };
  return seam;
}

std::string_view scenario_short_label(std::string_view id) {
  static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
      {"vix_plus_10", "VIX +10 pts"},
      {"y10_plus_50bp", "10y +50 bp"},
      {"y10_minus_50bp", "10y -50 bp"},
      {"usd_plus_3pct", "Dollar +3%"},
      {"brent_plus_15pct", "Oil +15%"},
      {"curve_steepener_twist", "Curve steepens"},
      {"curve_flattener_twist", "Curve flattens"}};
  // The match is exact, so a new library id shows as "Scenario" until it gets a row here. The
  // returned views point at literals and can be kept.
  for (const auto& [k, v] : kLabels)
    if (k == id) return v;
  return "Scenario";
}

std::string_view factor_unit_label(FactorId f) {
  return macro::factor_unit_text(f);
}

std::string_view model_data_text(bool latest_vintage) {
  return latest_vintage ? macro::kBasisLatest : macro::kBasisAsOf;
}

ModelResult model_worker_run(const ModelSeam& seam, const std::string& lake_root) {
  const auto start = std::chrono::steady_clock::now();
  auto panel = seam.panel(lake_root);
  if (!panel) return std::unexpected(macro::exposure_error_text(panel.error()));
  // Has to come before seam.card, whose default form takes the index of the last day.
  if (panel->days.empty()) return std::unexpected(std::string(kModelNoDays));
  auto card = seam.card(*panel);
  if (!card) return std::unexpected(macro::exposure_error_text(card.error()));
  // Guards the index into model_sets below; a card with no sets fails here too, since 0 >= 0.
  if (card->default_set >= card->model_sets.size())
    return std::unexpected(macro::exposure_error_text(macro::ExposureError::insufficient(0, 500)));
  // The card borrows the local panel for the replays below. The panel is declared first and so
  // outlives the card; both are gone on return, so nothing in the ModelCard may point into them.
  card->panel = &*panel;

  ModelCard out;
  out.data_text = std::string(model_data_text(panel->latest_vintage));
  for (const auto& fit : card->model_sets[card->default_set].fits) {
    ExposureSummary e;
    e.name = fit.ticker;
    std::vector<std::string> ids;
    for (size_t i = 0; i < fit.factors.size(); ++i) {
      const FactorId f = fit.factors[i];
      // A coefficient missing from a shorter beta or t list becomes NaN, so the factor keeps its
      // row and the read stays in bounds.
      const double beta = i < fit.betas.size() ? fit.betas[i] : std::nan("");
      const double t = i < fit.t_hac.size() ? fit.t_hac[i] : std::nan("");
      // Beta is fitted on log returns, so expm1 turns it into a simple percent move: 0.02 gives
      // about 2.02 and -0.02 about -1.98.
      e.factors.push_back({macro::factor_label(f), factor_unit_label(f), std::expm1(beta) * 100, t, f});
      ids.emplace_back(macro::factor_key(f));
    }
    e.window = macro::format_day_iso(fit.first_day) + " to " + macro::format_day_iso(fit.last_day);
    e.method = "OLS of daily log return on same-day factor changes [" + joined(ids, ", ") +
               "], Newey-West errors, shrunk toward the SPY beta; " + out.data_text;
    e.r2 = fit.r2;
    e.n = static_cast<int64_t>(fit.n);
    out.exposures.push_back(std::move(e));
  }

  // Both modes of one scenario run back to back, so partial[i] and comove[i] describe the same
  // scenario.
  for (const auto& sc : seam.library())
    for (uint8_t mode : {uint8_t{0}, uint8_t{1}}) {
      auto r = seam.stress(*card, sc, mode);
      if (!r) return std::unexpected(macro::exposure_error_text(r.error()));
      (mode == 0 ? out.partial : out.comove).push_back(outcome_of(*r));
    }

  for (const auto& d : ladder_defs()) {
    auto ladder = shock_ladder_build(seam.stress, *card, d.title, d.factor, d.unit, d.sizes);
    if (!ladder) return std::unexpected(ladder.error());
    out.ladders.push_back(std::move(*ladder));
  }
  out.elapsed_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return out;
}

void model_worker_start(ModelSlot& slot, const ThreadSpawner& spawn, SharedRepaint repaint, const ModelJob& job,
                        const std::string& lake_root) {
  // A run already outstanding is not doubled; the last card stays until a new one arrives.
  if (slot.rx) return;
  // The lambda holds its own copies of the job and the root, because the thread can outlive the
  // arguments passed in here.
  macro_slot_take_start(
      slot, macro_worker_start<ModelResult>(
                spawn, std::string(kModelThread), [job, root = lake_root] { return job(root); }, std::move(repaint)));
}

// A new card does not touch slot.error, and an error leaves the previous card in place; clearing
// the error belongs to a successful start.
void model_worker_poll(ModelSlot& slot) {
  std::optional<ModelResult> got;
  switch (macro_worker_poll(slot.rx, got)) {
    case PollOutcome::Ready:
      if (*got)
        slot.card = std::move(**got);
      else
        slot.error = got->error();
      break;
    case PollOutcome::Disconnected:
      slot.error = std::string(kModelGone);
      break;
    case PollOutcome::Waiting:
      break;
  }
}

}  // namespace qx::macro_ui
