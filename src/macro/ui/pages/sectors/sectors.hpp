#pragma once
// The Sectors page: the heat table of SPY and the sector funds, the detail card of the
// selected fund and the rotation chart. The model worker starts once per lake load.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "macro/ui/kit/charts.hpp"
#include "macro/ui/kit/painter.hpp"
#include "macro/ui/kit/palette.hpp"
#include "macro/ui/pages/sectors/rows.hpp"
#include "macro/ui/pages/sectors/table.hpp"

namespace qx::macro_ui {

struct MacroTabState;
struct MacroQuotesState;

inline constexpr std::string_view kSectorsNoCloses =
    "no sector ETF closes are recorded. Import the yahoo source (qx-macro fetch yahoo), then reload.";
inline constexpr std::string_view kSectorsHint =
    "Click a sector row to open its detail card: price chart, relative strength, sensitivities, regime history and "
    "scenario impacts.";
inline constexpr std::string_view kRotationTitle = "Sector rotation";
inline constexpr std::string_view kRotationHelp =
    "Each dot is a sector's latest position; the tail shows where it was in recent weeks (one point per week). "
    "Horizontal: relative strength versus SPY (100 = its own 63-session average ratio). Vertical: momentum (100 = "
    "unchanged over the last 10 sessions).";
inline constexpr std::string_view kRotationTooShort = "not enough aligned sector and SPY history (needs 74 sessions).";

// The series of one trail with at least one point: coloured by its last point's quadrant.
QuadrantSeries rotation_chart_series(const RotationTrail& t, const std::optional<std::string>& selected,
                                     const MacroPalette& pal);
// Answers the card's height; a click on dot k reaches the page as "sectors:dot:k".
// The trail length's drag field: the card leaves a slot of this id and width where the
// window layer places the toolkit's field, which edits `rotation_tail_weeks` in whole
// weeks from 2 to 26 and shows them as "{} weeks".
inline constexpr std::string_view kTrailWeeksField = "sectors:trail_weeks";
inline constexpr float kTrailWeeksFieldWidth = 90;
inline constexpr int kTrailWeeksMin = 2, kTrailWeeksMax = 26;
uint64_t rotation_trail_weeks_clamped(int64_t weeks);
float sector_rotation_card(MacroPainter& p, float y, float width, uint64_t weeks, std::span<const RotationTrail> trails,
                           const std::optional<std::string>& selected, const MacroPalette& pal);
// The ticker of the k-th trail that has points, or none.
std::optional<std::string> rotation_dot_ticker(std::span<const RotationTrail> trails, size_t k);

// The table's live quotes, read from the quote handle's board copy: the twelve symbols
// (the eleven funds and SPY) that are on the board, and the feed's status line (empty
// while connected).
SectorsLive sectors_live_from_quotes(const MacroQuotesState& q, int64_t now_ms);
float sectors_page(MacroPainter& p, MacroTabState& s, float width, const MacroPalette& pal);
bool sectors_page_click(MacroTabState& s, std::string_view hit_id);

}  // namespace qx::macro_ui
