#pragma once
// The Risk page's smaller pieces: the VIX +10 card (basket move, band, kind, VIX level,
// hardest and least hit funds), the "Recompute scenarios" row, the lake and model busy
// rows, and the numeric report section's body (its start, controls, waiting texts and
// one folding block per titled block of the risk worker's report).
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "macro/ui/kit/painter.hpp"
#include "macro/ui/kit/palette.hpp"
#include "macro/ui/pages/risk/parts.hpp"
#include "macro/ui/pages/risk/view.hpp"
#include "macro/ui/workers/model.hpp"
#include "macro/ui/workers/risk.hpp"

namespace qx::macro_ui {

inline constexpr std::string_view kVixTitle = "What if the VIX jumps 10 points?";
inline constexpr std::string_view kVixHelp =
    "Hypothetical, all other factors held fixed. Linear beta x shock from the last 500 sessions.";
inline constexpr std::string_view kLakeLoading = "Loading the lake on a background worker.";
inline constexpr std::string_view kModelFitting =
    "Fitting sector sensitivities and running scenarios on a background worker (a few seconds).";
inline constexpr std::string_view kReportTitle =
    "Full numeric report: every flag, historical replays, VaR / ES, analogue days";
inline constexpr std::string_view kReportCaveat =
    "Linear beta x shock. Calm-day bands are ordinary-day ranges, not crisis ranges; see the TAIL / OUT OF FIT RANGE "
    "flags. Co-movement rows use the recent factor covariance.";
inline constexpr std::string_view kRiskUnavailable = "Risk unavailable";
inline constexpr std::string_view kRiskFitting = "Fitting exposures on the background worker";

// The moves from most negative to most positive, stably, in the total order of doubles.
std::vector<const SectorMove*> vix_moves_sorted(std::span<const SectorMove> moves);

// The card body (heading, basket row, hardest and least hit, the basket note); answers
// the height.
float risk_vix_shock_card(MacroPainter& p, float x, float y, float width, const std::string& copy,
                          const ScenarioOutcome& o, const CopyClock& clock, const MacroPalette& pal);
// The button (a click arrives as "risk:recompute_model"), the spinner and the build note.
float risk_recompute_row(MacroPainter& p, float x, float y, float width, const ModelSlot& slot,
                         const MacroPalette& pal);
// The spinner and "Loading the lake on a background worker.".
float macro_lake_loading_row(MacroPainter& p, float x, float y, const MacroPalette& pal);
// The spinner and the model's fitting note.
float model_fitting_row(MacroPainter& p, float x, float y, const MacroPalette& pal);

// The report's controls row: the caveat, "Recompute report" (a click arrives as
// "risk:recompute_report", none while a run is outstanding) and the spinner while one is.
void risk_report_controls(FlowRow& row, const RiskSlot& slot, const MacroPalette& pal);

// The report section's body below its heading: the controls row ("risk:recompute_report"),
// the error line, the waiting text or the "Built in" line and the blocks (a click on
// block i's title arrives as "risk:block:i"). The worker is started by the page.
float risk_report_block(MacroPainter& p, float x, float y, float width, const RiskSlot& slot, RiskViewState& view,
                        const MacroPalette& pal);

}  // namespace qx::macro_ui
