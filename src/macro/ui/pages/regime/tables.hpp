#pragma once
// The Regime page's tables and lists: the expected sector ranks per label of one method
// with its method buttons, the month-by-month history, the growth and inflation inputs
// with their components, the HMM state profiles and the ALFRED input series. Painted
// from the regime run; nothing but texts is computed.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "macro/regime/engine.hpp"
#include "macro/ui/kit/grid.hpp"
#include "macro/ui/kit/painter.hpp"
#include "macro/ui/kit/palette.hpp"

namespace qx::macro_ui {

// Which labelling feeds the rank table: 0 the sign rule, 1 the HMM states, 2 the
// k-means clusters (any other value reads as the rule).
enum class RegimeRankMethod : uint8_t { Rule = 0, Hmm = 1, Kmeans = 2 };
inline constexpr uint64_t kRegimeThinMonths = 12;

// The highlighted header's colour: light green on a dark card, the palette's green on a
// light one (where light green cannot be read); the "left out" words likewise yellow or
// amber.
Rgba regime_now_colour(const MacroPalette& pal);
Rgba regime_left_out_colour(const MacroPalette& pal);
// A rank cell's background: the card fill toward gain or loss by |mean / 2| ^ 0.8.
Rgba regime_rank_cell_colour(double mean_excess_pct, const MacroPalette& pal);

// The toolkit's selectable labels "Rule", "HMM", "K-means", the method's selected (hits
// "regime:method:<n>"); answers the height.
float regime_rank_method_selector(MacroPainter& p, float x, float y, uint8_t method, const MacroPalette& pal);
// The grid's rows: a header of the labels with their months (the current one marked
// " now"), then the eleven funds in their fixed order.
std::vector<GridRow> regime_sector_rank_rows(std::span<const macro::RegimeSectorRanks> groups,
                                             const std::optional<std::string>& label,
                                             std::span<const std::pair<std::string, std::string>> sectors,
                                             const MacroPalette& pal);
std::vector<GridRow> regime_history_rows(const macro::RegimeRun& run, const MacroPalette& pal);
std::vector<GridRow> regime_component_rows(const macro::Nowcast& n, const MacroPalette& pal);

// Each answers the height it painted at (x, y).
float regime_history_table(MacroPainter& p, float x, float y, float width, const macro::RegimeRun& run,
                           const MacroPalette& pal);
float regime_inputs_section(MacroPainter& p, float x, float y, float width, const macro::RegimeRun& run,
                            const MacroPalette& pal);
float hmm_state_profiles_list(MacroPainter& p, float x, float y, float width, const macro::HmmSummary& h,
                              const MacroPalette& pal);
float input_series_list(MacroPainter& p, float x, float y, float width, const macro::RegimeRun& run,
                        const MacroPalette& pal);

}  // namespace qx::macro_ui
