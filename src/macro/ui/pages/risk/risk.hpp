#pragma once
// The Risk page: what-if moves of the eleven sector funds under factor shocks (the VIX
// card and the scenario matrix), the stress ladders, and at the bottom the full numeric
// risk report of the risk worker, in a section that starts its run when first opened.
// The model worker starts once per lake load; both results survive page switches.
#include <span>
#include <string>
#include <string_view>

#include "macro/ui/kit/painter.hpp"
#include "macro/ui/kit/palette.hpp"
#include "macro/ui/workers/model.hpp"

namespace qx::macro_ui {

struct MacroTabState;

inline constexpr std::string_view kVixSource =
    "Source: qx-macro-exposure/qx-macro-risk, 500-session fit, latest-vintage history.";

// The VIX card's plain-text copy of the first partial-effect scenario.
std::string risk_vix_copy_text(const ScenarioOutcome& o);
// "in fit range", "TAIL SHOCK", "EXTRAPOLATED": the copy's names of a scenario's kind.
std::string_view risk_status_copy_name(uint8_t kind);
// The matrix card's plain-text copy of a scenario list.
std::string risk_matrix_copy_text(std::span<const ScenarioOutcome> list);

float risk_page(MacroPainter& p, MacroTabState& s, float width, const MacroPalette& pal);
bool risk_page_click(MacroTabState& s, std::string_view hit_id);

}  // namespace qx::macro_ui
