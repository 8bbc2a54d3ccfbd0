#pragma once
// The gate before a page of live broker data: with live quotes switched off, or a quote
// worker that stopped with a failure, it paints why in place of the page (and, after a
// failure, a Retry button) and answers false; otherwise it paints nothing and answers
// true. Nothing is ever estimated in the page's place.
#include <string_view>

#include "macro/ui/kit/painter.hpp"
#include "macro/ui/kit/palette.hpp"
#include "macro/ui/quotes/quotes.hpp"

namespace qx::macro_ui {

inline constexpr std::string_view kQuotesLoginNote =
    "The login comes from the private token cache (see docs/MACRO.md, Schwab data). The Macro tab never logs in by "
    "itself.";

// `content` is "The watchlist" or "The option chain"; `height` gets what the gate took.
bool macro_quotes_gate(MacroPainter& p, float x, float y, float width, const MacroQuotesState& q,
                       std::string_view content, const MacroPalette& pal, float& height);
// "quotes:retry": a finished worker makes way for a new one (when live quotes are on).
bool macro_quotes_gate_click(MacroQuotesState& q, std::string_view hit_id);

}  // namespace qx::macro_ui
