#pragma once
// The scenario matrix card: one column per what-if scenario, one row per sector fund,
// each cell the estimated percent move on a diverging colour scale, a last row for the
// equal-weight basket, the switch between the other factors held fixed and moving
// together, tooltips found by the pointer's position and a one-line legend.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "macro/ui/kit/painter.hpp"
#include "macro/ui/kit/palette.hpp"
#include "macro/ui/workers/model.hpp"

namespace qx::macro_ui {

inline constexpr std::string_view kMatrixTitle = "Scenario matrix: sectors by what-ifs";
inline constexpr std::string_view kMatrixHelp =
    "Each cell is the estimated price move of a sector if the named factor shifted by the stated amount (linear beta "
    "times shock). Hatched cells and an EXTRAPOLATED badge mean the shock is larger than anything in the 500-session "
    "fit window: the number is a straight-line extension and carries no valid band. TAIL SHOCK means beyond the 99th "
    "percentile of daily moves.";
inline constexpr float kMatrixLabelW = 150, kMatrixHeaderH = 54, kMatrixRowH = 26;

// Whether a data basis text is the latest-vintage one (the only one that earns the badge).
bool risk_latest_vintage(std::string_view data_basis);

// The column width for `n` scenarios in `width`: (width - 150) / n within 78..150.
float matrix_column_width(float width, size_t n);
// The colour scale: the largest |move| of the list's sector moves, at least 0.5.
double matrix_scale(std::span<const ScenarioOutcome> list);
// The cell's number: "~" first for an extrapolated column, then "{:+.1}%".
std::string matrix_cell_text(double move, uint8_t kind);

struct MatrixInputs {
  std::span<const ScenarioOutcome> scenarios;  // not empty
  std::span<const std::string> sectors;        // the first scenario's fund tickers, in order
  double scale = 0.5;
  const ModelCard* card = nullptr;
  bool move_together = false;
};
// The switch row, the matrix with its tooltip (as a hit area over the matrix holding the
// text the pointer's position picks), 4 pt and the legend; answers the height.
float risk_scenario_matrix(MacroPainter& p, float x, float y, float width, const MatrixInputs& in,
                           const MacroPalette& pal);
// The tooltip text at a pointer position in the matrix's own coordinates (its top left
// at 0, 0), or none: the basket row, a cell (not its gaps) or the header band.
std::optional<std::string> matrix_tooltip_at(const MatrixInputs& in, float width, float px, float py);

}  // namespace qx::macro_ui
