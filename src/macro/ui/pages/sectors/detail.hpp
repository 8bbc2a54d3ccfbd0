#pragma once
// The detail card of one sector fund: status badges and returns, its price against SPY
// and its relative-strength line over a chosen range, what it is sensitive to (the
// model worker's fitted betas with their t), how it did after each regime label and
// its three biggest what-if moves. Everything comes from recorded data or the model
// worker's card; the card computes nothing but the rebasing of its charts.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "macro/regime/ranks.hpp"
#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/painter.hpp"
#include "macro/ui/kit/palette.hpp"
#include "macro/ui/pages/sectors/rows.hpp"
#include "macro/ui/workers/model.hpp"

namespace qx::macro_ui {

inline constexpr std::string_view kSectorDetailHelp =
    "Detail card for the selected sector. Everything on it comes from recorded data; hover for formulas.";

// The card's plain text: returns, rotation, the fit lines and the source line.
std::string sector_detail_text(const macro::PriceEntry& e, const RotationTrail* trail, const ModelCard* model);

// "VIX", "10y yield", "Dollar", "Oil (Brent)", "Curve 2s10s", "HY spread" or the label.
std::string_view factor_display_label(std::string_view label);
// "1% move", "VIX pt", "bp" or the unit.
std::string_view unit_short_text(std::string_view unit);

struct SectorPanels {
  const ModelSlot* model = nullptr;
  const std::vector<macro::RegimeSectorRanks>* rule_groups = nullptr;  // absent: no regime report
  std::optional<std::string> current_label;
};

// Each panel paints at (x, y) within `width` and answers its height.
float sector_sensitivities_panel(MacroPainter& p, float x, float y, float width, const SectorPanels& ctx,
                                 std::string_view ticker, const MacroPalette& pal);
float sector_regime_history_panel(MacroPainter& p, float x, float y, float width, const SectorPanels& ctx,
                                  std::string_view ticker, const MacroPalette& pal);
float sector_what_if_panel(MacroPainter& p, float x, float y, float width, const SectorPanels& ctx,
                           std::string_view ticker, const MacroPalette& pal);

// The two charts rebased to 100 on the window's first day.
struct SectorChartWindow {
  std::vector<int64_t> dates;
  std::vector<float> sector, spy, relative;
};
SectorChartWindow sector_chart_window(const AlignedCloses& a, uint64_t sessions);
float sector_price_column(MacroPainter& p, float x, float y, float width, uint64_t sessions, const AlignedCloses& a,
                          std::string_view ticker, const MacroPalette& pal);

// The card body (title row, status row, charts and panels); answers its height.
// The copy button's scope: a click arrives as "copy:sector".
inline constexpr std::string_view kSectorCopyScope = "sector";
float sector_detail_card(MacroPainter& p, float x, float y, float width, const std::string& card_text,
                         const macro::PriceEntry& e, const RotationTrail* trail, const SectorsViewState& v,
                         const AlignedCloses& closes, const SectorPanels& ctx, const CopyClock& clock,
                         const MacroPalette& pal);
// "sectors:close" and "sectors:range:N"; false when the id is not the card's.
bool sector_detail_click(SectorsViewState& v, std::optional<std::string>& selected, std::string_view hit_id);

}  // namespace qx::macro_ui
