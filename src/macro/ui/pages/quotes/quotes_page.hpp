#pragma once
// The Quotes page: the live-quotes gate (switched off, or failed with Retry), the live
// market card (session, connection, the worker's counters, refused symbols and the
// board filter), one card per top-level watchlist group (header, heat strip, board and,
// for the sector funds, their top-ten holdings) and the footnote. Clicks arrive as hit
// ids ("quotes:...", the gate's "quotes:retry") and change only the view state or the worker.
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "macro/quotes/universe.hpp"
#include "macro/ui/kit/painter.hpp"
#include "macro/ui/kit/palette.hpp"
#include "macro/ui/pages/quotes/board.hpp"
#include "macro/ui/quotes/quotes.hpp"

namespace qx::macro_ui {

struct MacroTabState;

inline constexpr std::string_view kQuotesFootnote =
    "Futures are the front month (Schwab resolves /ES to the contract shown on hover). Index volume is not provided. "
    "CLOSED = the market is closed, the quote is frozen on purpose; STALE = open market but our poll is old.";
// The hit area the window layer puts the filter's text field on.
inline constexpr std::string_view kQuotesFilterField = "field:quotes_filter";
inline constexpr float kQuotesFilterWidth = 110.0f;
// The "only problems" switch beside it, which the page paints.
inline constexpr std::string_view kQuotesOnlyProblems = "quotes:only_problems";

// The session badge of an instant: label, tone and hover text.
struct SessionBadge {
  std::string_view label;
  MacroTone tone;
  std::string_view hover;
};
SessionBadge quote_session_badge(int64_t now_ms);

// The live market card's contents at (x, y), `width` wide; answers their height.
float live_market_card(MacroPainter& p, float x, float y, float width, int64_t now_ms, const macro::QuoteBoard& board,
                       const QuotesViewState& v, const MacroPalette& pal);

// The heat strip's tiles: the group's symbols whose entry has a change, largest change
// first (equal ones in group order), and the strip's scale (at least 0.5).
struct HeatTile {
  std::string_view symbol;
  double change = 0;
};
std::vector<HeatTile> quote_heat_tiles(const macro::UniverseGroup& g, const macro::QuoteBoard& board, double& scale);

// One group card's contents (the frame is the page's); answers their height.
float quote_group_card(MacroPainter& p, float x, float y, float width, bool collapsed, const macro::UniverseGroup& g,
                       const QuotesViewState& v, const macro::QuoteBoard& board, int64_t now_ms,
                       const macro::SymbolUniverse& u, const MacroPalette& pal);

float quotes_page(MacroPainter& p, MacroTabState& s, float width, const MacroPalette& pal);
bool quotes_page_click(MacroTabState& s, std::string_view hit_id);

}  // namespace qx::macro_ui
