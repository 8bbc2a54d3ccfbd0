#pragma once
// The model worker: off the UI thread, the sector funds' fitted sensitivities to the
// macro factors, the library's what-if scenarios with the other factors held fixed and
// moving together, and four single-factor shock ladders, turned into display records
// with their texts. One panel and one risk card serve every replay; the first failure
// ends the run with its text and nothing of a partly built card is sent.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "macro/exposure/panel.hpp"
#include "macro/risk/card.hpp"
#include "macro/risk/scenario.hpp"
#include "macro/risk/stress.hpp"
#include "macro/ui/workers/worker.hpp"

namespace qx::macro_ui {

inline constexpr std::string_view kModelThread = "qx-macro-model";
inline constexpr std::string_view kModelGone = "model worker ended without a result";
inline constexpr std::string_view kModelNoDays = "the factor panel has no days";
inline constexpr double kModelLossCapPct = 5.0;
inline constexpr int64_t kModelFitSessions = 500;

// How a shock compares with the fitted history; a higher code is worse.
enum class FactorShockStatus : uint8_t { Inside = 0, Tail = 1, OutOfRange = 2 };
std::string_view factor_shock_status_text(FactorShockStatus s);

// What the worker reads of one stress replay.
struct StressFactorRow {
  macro::FactorId factor = macro::FactorId::VixChg;
  double size = 0;
  double sd = 0;  // the size in standard deviations of the window's daily moves
  uint64_t comparable_days = 0;
  uint64_t window_days = 0;
  FactorShockStatus status = FactorShockStatus::Inside;
};
struct StressSectorEntry {
  std::string name;  // the fund's ticker
  double central_pct = 0, band_low_pct = 0, band_high_pct = 0;
  bool extrapolated = false;
};
enum class BasketTag : uint8_t { NoBand = 0, Band = 1, NoBasket = 2 };
struct StressReading {
  std::optional<double> vix_after;
  BasketTag basket = BasketTag::NoBasket;
  double band_low_pct = 0, band_high_pct = 0, basket_move_pct = 0;
  std::string id, label;
  std::vector<StressFactorRow> factors;
  std::vector<StressSectorEntry> sectors;
  std::string band_text;  // the basket's band text; read only when a basket is present
};

// One line per shocked factor: its size against the fitted history.
std::vector<std::string> factor_shock_lines(std::span<const StressFactorRow> rows);

struct LadderStep {
  int64_t band = 0;  // 1: the basket's 2 sd band is valid
  double band_low = 0, band_high = 0;
  std::vector<std::pair<std::string, double>> sectors;
  std::string factor_lines;
  double shock = 0;
  double basket_move_pct = 0;
  uint8_t worst_status = 0;
};
struct ShockLadder {
  std::vector<LadderStep> steps;
  std::string_view title;
  std::string_view unit;
};

// The seams of the worker: the panel, the card, one stress replay (mode 0 the other
// factors fixed, 1 moving with their recent co-movement) and the scenario library.
using StressFn = std::function<std::expected<StressReading, macro::ExposureError>(
    const macro::RiskCard& card, const macro::MacroScenario& scenario, uint8_t mode)>;
struct ModelSeam {
  std::function<std::expected<macro::FactorPanel, macro::ExposureError>(const std::string& lake_root)> panel;
  std::function<std::expected<macro::RiskCard, macro::ExposureError>(const macro::FactorPanel& panel)> card;
  StressFn stress;
  std::function<std::vector<macro::MacroScenario>()> library;
};
// The exposure and risk code: latest-vintage panel at the far cutoff, five factors.
ModelSeam model_seam_default();
StressReading stress_reading_of(const macro::RiskCard& card, const macro::StressStudy& study);

// The ladder of one factor at fixed sizes, one hypothetical single-shock scenario a
// size; a size whose replay has no basket is skipped, a replay error ends the ladder.
std::expected<ShockLadder, std::string> shock_ladder_build(const StressFn& stress, const macro::RiskCard& card,
                                                           std::string_view title, macro::FactorId factor,
                                                           macro::ShockUnit unit, std::span<const double> sizes);

struct FactorExposure {
  std::string_view factor_label;
  std::string_view unit_label;
  double beta_pct = 0;  // percent price move per one unit of the factor
  double t_stat = 0;
  macro::FactorId factor = macro::FactorId::VixChg;
};
struct ExposureSummary {
  std::string name;
  std::vector<FactorExposure> factors;
  std::string window;
  std::string method;
  double r2 = 0;
  int64_t n = 0;
};
struct SectorMove {
  int64_t band_valid = 0;
  double band_low = 0, band_high = 0;
  std::string name;
  double move_pct = 0;
};
struct ScenarioOutcome {
  int64_t basket_present = 0;
  double basket_move_pct = 0;
  int64_t band = 0;
  double band_low = 0, band_high = 0;
  std::optional<double> post_shock_vix;
  std::string id;
  std::string short_label;
  std::string description;
  std::vector<std::string> factor_lines;
  std::vector<SectorMove> sectors;
  std::string band_text;
  uint8_t worst_status = 0;
};
struct ModelCard {
  std::vector<ExposureSummary> exposures;
  std::vector<ScenarioOutcome> partial;
  std::vector<ScenarioOutcome> comove;
  std::vector<ShockLadder> ladders;  // VIX, 10-year yield, oil, dollar
  std::string data_text;
  double elapsed_ms = 0;
  double loss_cap_pct = kModelLossCapPct;
  int64_t fit_sessions = kModelFitSessions;
};
using ModelResult = std::expected<ModelCard, std::string>;

// "VIX +10 pts" and the other short names of the library; "Scenario" for any other id.
std::string_view scenario_short_label(std::string_view id);
std::string_view factor_unit_label(macro::FactorId f);
// The vintage text of a panel built from the latest vintages or as available.
std::string_view model_data_text(bool latest_vintage);

// The whole run on the caller's thread.
ModelResult model_worker_run(const ModelSeam& seam, const std::string& lake_root);

struct ModelSlot {
  bool started = false;
  std::optional<WorkerReceiver<ModelResult>> rx;
  std::optional<ModelCard> card;
  std::optional<std::string> error;
};
using ModelJob = std::function<ModelResult(const std::string& lake_root)>;
// Starts a run on "qx-macro-model" unless one is outstanding: on success the receiver is
// kept, started set and the error cleared (the last card stays until a new one arrives);
// a refused start leaves its text as the error and started clear, so the next frame
// tries again.
void model_worker_start(ModelSlot& slot, const ThreadSpawner& spawn, SharedRepaint repaint, const ModelJob& job,
                        const std::string& lake_root);
// Takes in an arrived card or error without waiting; a closed channel is kModelGone.
void model_worker_poll(ModelSlot& slot);

}  // namespace qx::macro_ui
