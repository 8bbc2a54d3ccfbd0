#pragma once
// The shell's painted views: the section rail, the page intro card and the page body
// pass, with clicks as pure functions of the state and the hit area's id.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "macro/ui/kit/painter.hpp"
#include "macro/ui/kit/palette.hpp"
#include "macro/ui/shell/state.hpp"

namespace qx::macro_ui {

// The navigation panel in all, and its rows inside the panel's 8-pt side margins.
inline constexpr float kRailWidth = 184.0f;
inline constexpr float kRailRowWidth = kRailWidth - 16;
inline constexpr float kRailRowHeight = 40.0f;

inline constexpr std::string_view kHeaderTitle = "MACRO";
inline constexpr std::string_view kHeaderSubtitle = "what the recorded world data says about sectors and markets";
inline constexpr std::string_view kReloadHover = "Re-read the recorded lake on a background worker";
inline constexpr std::string_view kStaleNote = "Any numbers shown are from the last successful snapshot.";

// The header strip is one row, at least the toolkit's standard interaction height and as
// tall as its tallest item, with every item centred on the row's middle; below it (and
// below a lake error's notice) a 2-pt gap before the navigation panel and page area.
inline constexpr float kHeaderStripMinHeight = 18.0f;
inline constexpr float kHeaderGap = 2.0f;
// One item of the strip: its size, and whether it belongs to the group that ends flush
// with the strip's right end (the controls) rather than the one from its left (the title).
struct StripItem {
  float width = 0, height = 0;
  bool right = false;
};
// Places `items` (each group in its reading order, left to right) in a strip `width`
// wide, `spacing` apart: writes each item's rectangle (x, y, w, h from the strip's top
// left; y rounded down to a whole point, so frames stay sharp) into `rects` (as many as
// `items`) and answers the strip's height.
// A strip too narrow for both groups keeps the controls right of the title, not over it.
float header_strip_layout(float width, float spacing, std::span<const StripItem> items,
                          std::span<std::array<float, 4>> rects);

// The rail, `width` wide, with its hit areas "page:<id>"; `hovered` paints the hover fill.
void section_rail(MacroPainter& p, float width, MacroPage current, std::optional<MacroPage> hovered,
                  const Ring& draw_times, const MacroPalette& pal);

// The intro's sizes: the title, the how-to paragraphs, and the width past which the
// how-to block stands in two columns.
inline constexpr float kIntroTitlePt = 22.0f;
inline constexpr float kHowtoTextPt = 13.0f;
inline constexpr float kHowtoTwoColumnsAbove = 820.0f;

// The badge beside a page's title: how current the live quotes (SECTORS, QUOTES,
// OPTIONS) or the recorded lake (OVERVIEW) are; none on the other pages.
struct SectionBadge {
  std::string text;
  MacroTone tone = MacroTone::Info;
  std::string tooltip;
  bool operator==(const SectionBadge&) const = default;
};
std::optional<SectionBadge> section_title_badge(MacroPage page, const LakeSnapshot* snapshot,
                                                const MacroQuotesState& quotes, int64_t now_ms);

// The page's intro card and the 8 pt under it; answers the height.
float macro_tab_intro(MacroPainter& p, MacroTabState& s, float width, const MacroPalette& pal);
// The page pass: intro card, 8 pt, the body of the page, 24 pt; answers the height.
float macro_tab_paint(MacroPainter& p, MacroTabState& s, float width, const MacroPalette& pal);

// A click on a hit area of the rail or the page; true when it changed the state.
bool macro_view_click(MacroTabState& s, std::string_view hit_id);

}  // namespace qx::macro_ui
