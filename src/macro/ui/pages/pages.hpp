#pragma once
// The page bodies painted by the page pass: Data (load and draw costs, freshness by
// source, the recorded series), Lab (the catalogue and the replay date), Pools and
// Signals (the analysis worker's two reports) and the pages that show their intro
// alone for now.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "macro/ui/kit/painter.hpp"
#include "macro/ui/kit/palette.hpp"
#include "macro/ui/shell/state.hpp"

namespace qx::macro_ui {

float macro_page_body(MacroPainter& p, MacroTabState& s, float width, const MacroPalette& pal);
bool macro_page_click(MacroTabState& s, std::string_view hit_id);

// A freshness cell: the UTC date of `t` and its age against the reference instant
// ("2026-11-01 (3 h ago)", "(2 d ago)", "(just now)" for a later instant).
std::string freshness_cell_text(int64_t t, int64_t reference_ns);
// "yyyy-mm-dd" of a UTC instant in ns.
std::string macro_date_text(int64_t ns);
// A recorded value in its plain form, "n/a" when not finite.
std::string macro_value_text(double v);
// The rows of the recorded series list that the search keeps: its text trimmed and
// lower-cased, found in the lower-cased source or name.
std::vector<size_t> recorded_series_filter(const LakeSnapshot& snap, std::string_view filter);

// The fold mark of a section title at (x, y), 16 points tall: a chevron pointing down when
// open, right when closed.
void macro_fold_mark(MacroPainter& p, float x, float y, bool open, const MacroPalette& pal);

// The report card of a worker's slot: its error in light red, "Built in {} ms." and one
// framed block per section, a click on the title folding it ("block:<salt>:<i>").
inline constexpr Rgba kReportErrorColour = rgba(255, 128, 128);
inline constexpr float kReportTitlePt = 14.5f;
inline constexpr float kReportLinePt = 12.5f;
size_t report_open_count(std::string_view salt);
bool report_block_open(const MacroTabState& s, std::string_view salt, size_t i);
float text_card_view(MacroPainter& p, float y, float width, const MacroTabState& s, const ReportPart& part,
                     std::string_view salt, const MacroPalette& pal);

// The Lab page's painted parts; its two collapsing sections and their rows are the
// toolkit's. The polls start the catalogue once per load, take its list in and poll the
// explorer's and the replay's slots: once per frame the page is shown.
void lab_page_polls(MacroTabState& s);
// The note above the sections.
float lab_note(MacroPainter& p, float width, const MacroPalette& pal);
// Under the explorer's rows: its report.
float lab_explore_report(MacroPainter& p, const MacroTabState& s, float y, float width, const MacroPalette& pal);
// Under the replay's row: the note on the information set, then its report.
float lab_replay_body(MacroPainter& p, const MacroTabState& s, float y, float width, const MacroPalette& pal);

// The Pools and Signals pages: the worker started once per load, its messages taken
// in, the "Recompute" row, the waiting text and the report.
float analysis_page(MacroPainter& p, MacroTabState& s, AnalysisKind kind, float width, const MacroPalette& pal);
// The absolute lake root the workers read.
std::string analysis_lake_root(const MacroTabState& s);
inline constexpr std::string_view kAnalysisIdle = "Starts when this section scrolls into view";
inline constexpr std::string_view kPoolsRunning = "Reading prices and fitting exposures on the background worker";
inline constexpr std::string_view kSignalsRunning =
    "Walking forward over the recorded history on the background worker";

// The comparison card's dated findings: a fixed summary of a comparison made once.
struct CompareFinding {
  MacroTone tone;
  std::string_view title, detail;
};
inline constexpr CompareFinding kCompareFindings[] = {
    {MacroTone::Good, "29 of 32 symbols match",
     "median relative difference 2e-8 (float noise): Schwab CLOSE is Yahoo's split-adjusted, not dividend-adjusted "
     "close; volume ratio 1.000."},
    {MacroTone::Caution, "XLE and XLV differ before 2020",
     "XLE median 5.2% with 5,020 days over 1%, XLV median 1.4% with 3,755 days over 1%; exactly equal from 2020. "
     "Cause not established. XLF has a small offset (median 4 bp)."},
    {MacroTone::Caution, "48 isolated bad prints",
     "days over 1% elsewhere, e.g. SPY 2011-08-02 (Schwab 132.57 vs Yahoo 125.49, a repeated bar), XLF 2000-03-16 "
     "+21%."}};
inline constexpr std::string_view kCompareHover =
    "Reads the Schwab partition (about five million rows) on a background worker; takes several seconds and memory.";

// Slots the Data page leaves for the toolkit's fields, placed there by the window layer:
// the recorded series' search text (bound to `series_filter`) and the wall's "Series
// drawn" slider (0 to the number of wall rows, bound to `wall_limit`).
inline constexpr std::string_view kSeriesFilterField = "data:series_filter";
inline constexpr float kSeriesFilterWidth = 260;
inline constexpr std::string_view kSeriesFilterHint = "source or name, e.g. fred, VIX, XLE";
inline constexpr std::string_view kWallLimitField = "data:wall_limit";
inline constexpr float kWallLimitWidth = 220;
inline constexpr float kFieldRowHeight = 24;
// The glossary's search row inside its card: the toolkit's field (about 220 points) and,
// while the search text is not empty, its "clear" button stand in these slots.
inline constexpr std::string_view kGlossaryFindField = "glossary:find";
inline constexpr std::string_view kGlossaryClearButton = "glossary:clear";
inline constexpr float kGlossaryFindWidth = 220;

// The wall's tiles: 66 x 38 points, as many columns as fit, the first `limit` items;
// each tile's hover text names it. Answers the height.
inline constexpr float kWallTileW = 66, kWallTileH = 38;
inline constexpr std::string_view kWallNote =
    "tracked market series first, then CFTC positioning (last 104 weeks); green = up over the window";
float series_wall_draw(MacroPainter& p, float x, float y, float width, std::span<const WallRow> items, uint64_t limit,
                       const MacroPalette& pal);

inline constexpr std::string_view kLabNote =
    "Factor explorer: lag chosen on the first 60% of windows, scored on the last 40%. Replay: the whole stack as of a "
    "past date.";

}  // namespace qx::macro_ui
