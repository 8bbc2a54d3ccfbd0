#pragma once
// The Regime page: where the economy sits in its growth and inflation quadrant (the
// sign rule) beside the three method cards, the inputs behind it, the HMM profiles, the
// months as a table, the expected sector ranks under the chosen labelling and the ALFRED
// input series. The regime run arrives with the lake snapshot; the page only presents it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "macro/regime/engine.hpp"
#include "macro/ui/kit/painter.hpp"
#include "macro/ui/kit/palette.hpp"

namespace qx::macro_ui {

struct MacroTabState;

inline constexpr std::string_view kRegimeFailedNote =
    "No regime, probability or sector rank is shown without recorded growth and inflation vintages.";
inline constexpr std::string_view kRegimeNoRanks = "no sector price history or no regime labels are recorded";
inline constexpr std::string_view kRegimeRankHeading = "Expected sector ranks per regime (from history)";
inline constexpr float kRegimeWide = 880.0f;

// Which components the nowcasts used: "growth from ...; inflation from ..." ("none usable"
// for a side that failed).
std::string regime_inputs_text(const macro::RegimeRun& run);
// "Regime now: ... Descriptive, not a forecast." or "Regime unavailable: {}".
std::string regime_line_text(const macro::RegimeRun& run);
// The rank table's label under a method: the quadrant's name, "State {}" or "Cluster {}".
std::optional<std::string> regime_current_label(const macro::RegimeRun& run, uint8_t method);
// The caption under the rank table: the sign rule's labels are point-in-time; the HMM's
// and k-means' are fitted on the whole sample and the caption says so.
std::string regime_rank_caption(uint8_t method);
// The scatter card's width: 0.54 of the page above 880 points, else all of it.
float regime_scatter_width(float width);

float regime_page(MacroPainter& p, MacroTabState& s, float width, const MacroPalette& pal);
// "regime:method:<n>" picks the rank table's labelling.
bool regime_page_click(MacroTabState& s, std::string_view hit_id);

}  // namespace qx::macro_ui
