#pragma once
// The quotes board: one row per symbol of a list (a watchlist group or a fund's top
// holdings) with last, change, a heat-coloured percent change, the 30-day trail, bid,
// ask, volume, the quote's state and its time (or the holding's weight), painted at
// fixed column positions from the board copy of this frame. It keeps nothing and never
// changes the board.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "macro/quotes/board.hpp"
#include "macro/quotes/universe.hpp"
#include "macro/quotes/worker.hpp"
#include "macro/ui/kit/painter.hpp"
#include "macro/ui/kit/palette.hpp"

namespace qx::macro_ui {

// What the Quotes page keeps between frames.
struct QuotesViewState {
  std::string filter;                      // the symbol filter as typed
  std::set<std::string> open_holdings;     // sector funds whose top-ten board is open
  std::set<std::string> collapsed_groups;  // group ids folded to their header
  bool only_problems = false;              // keep STALE and NO DATA rows only
  // Each board's sideways scroll offset in a view narrower than the board, by its
  // scroll area's identity ("qts_" and the group id, "qth_" and the fund).
  std::map<std::string, float> scroll_x;
};

inline constexpr float kBoardWidth = 832.0f;
inline constexpr float kBoardHeadHeight = 22.0f;
inline constexpr float kBoardRowHeight = 24.0f;
// The heading strip and every row are taken from the page one under the other, so the
// page's item spacing (6 down) stands between them.
inline constexpr float kBoardRowGap = 6.0f;
inline constexpr std::array<float, 10> kBoardColumnLeft = {0, 74, 162, 232, 318, 430, 506, 582, 656, 740};
inline constexpr std::array<float, 10> kBoardColumnWidth = {74, 88, 70, 86, 112, 76, 76, 74, 84, 92};
inline constexpr std::string_view kBoardNoMatch = "No symbol matches the filter.";
inline constexpr std::string_view kBoardNoQuote = "no quote received";

// "-" when absent; two decimals from 1000 in size on, else three (NaN included).
std::string quote_price_text(std::optional<double> v);
// "3.00B", "2.50M", "1.0K", "999"; "-" when absent.
std::string quote_volume_text(std::optional<double> v);
// The state's badge tone and text: LIVE, "QUIET 312S", "STALE 40s", CLOSED, NO DATA.
std::pair<MacroTone, std::string> quote_state_label(const macro::QuoteFreshness& f);
// The state's colour on the board.
Rgba quote_state_colour(const macro::QuoteFreshness& f, const MacroPalette& pal);
// The row's hover text.
std::string quote_row_tooltip(const macro::QuoteEntry& e, int64_t now_ms);
// The heading tooltip of column 0..9.
std::string_view quote_column_tooltip(size_t column);
// Whether a symbol passes the filter (ASCII upper case on both sides, blanks kept) and,
// with only problems on, is STALE or has no data.
bool quote_row_passes(std::string_view symbol, const QuotesViewState& v, const macro::QuoteBoard& board,
                      int64_t now_ms);

// Paints the board at (x, y); answers its height.
float quote_board(MacroPainter& p, float x, float y, const macro::QuoteBoard& board,
                  std::span<const macro::UniverseSymbol> symbols, const QuotesViewState& v, int64_t now_ms,
                  bool holdings, const MacroPalette& pal);

}  // namespace qx::macro_ui
