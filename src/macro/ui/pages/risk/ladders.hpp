#pragma once
// The stress ladders card: for each factor's ladder a small chart of the equal-weight
// basket's (or one fund's) estimated move against the shock size, with the 2 sd band
// where one is valid, a solid line inside the fitted history and a dashed red one next
// to an extrapolated point, and markers that say in range, tail shock or extrapolated.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "macro/ui/kit/painter.hpp"
#include "macro/ui/kit/palette.hpp"
#include "macro/ui/pages/risk/view.hpp"
#include "macro/ui/workers/model.hpp"

namespace qx::macro_ui {

inline constexpr std::string_view kLaddersTitle = "Stress ladders: how the answer grows with the shock";
inline constexpr std::string_view kLaddersHelp =
    "For each factor, the equal-weight basket's estimated move at increasing shock sizes. The shaded band is the 2 sd "
    "uncertainty band. Amber ring = TAIL SHOCK (beyond the 99th percentile). Red ring and dashed line = EXTRAPOLATED: "
    "beyond the fitted history, no band is valid.";
inline constexpr std::string_view kLadderHover =
    "Hover a point for the shock, estimate, band and how far the shock sits outside the fitted history.";
inline constexpr std::string_view kNoLadder = "no ladder";
inline constexpr float kLadderChartH = 190;
inline constexpr float kLadderHoverRadius = 14;

struct LadderChartEntry {
  std::optional<std::pair<double, double>> band;
  std::string hover_text;
  double shock = 0;
  double estimate = 0;  // finite
  uint8_t kind = 0;
};
// The drawable points of a ladder: the basket's estimate and band, or the chosen fund's
// estimate without a band; a point whose estimate is not finite is left out.
std::vector<LadderChartEntry> ladder_chart_entries(const ShockLadder& ladder, const std::optional<std::string>& fund);

// The vertical scale of a chart: the range with its margin and the grid step.
struct LadderScale {
  double lo = 0, hi = 0, step = 0;
  std::vector<double> ticks;
};
LadderScale ladder_scale(std::span<const LadderChartEntry> entries);
// "{:+}": the shortest decimal with its sign always shown ("+10", "-2.5", "+0").
std::string signed_shortest_text(double v);

// The chart `width` wide and 190 high; the pointer's nearest marker (the later one
// within 14 points) gets a hit area with its text.
void shock_ladder_chart(MacroPainter& p, float x, float y, float width, std::span<const LadderChartEntry> entries,
                        std::string_view unit, const MacroPalette& pal);

// The card body: heading, the "Show" row (the basket's selectable label and the toolkit's
// combo box of the fitted funds), the charts two to a row above 760 points, the footnote.
// Clicks: "risk:ladder:basket", "risk:ladder:pick:i" (fit i).
float stress_ladder_card(MacroPainter& p, float x, float y, float width, const RiskViewState& view,
                         const ModelCard& card, const MacroPalette& pal);
// The width of each ladder card in a card body `width` wide.
float ladder_card_width(float width);

}  // namespace qx::macro_ui
