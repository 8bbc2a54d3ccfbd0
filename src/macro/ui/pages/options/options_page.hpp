#pragma once
// The Options page: the option chain of one underlying from the program's quote
// worker. The picker card, then the chain's status card, 30-day tiles, the three
// charts, the expiry table, the chain table, the greeks self-check and the payoff; or
// the chain's error line, or the card that waits for the first chain.
#include <cstdint>
#include <string_view>

#include "macro/ui/kit/painter.hpp"
#include "macro/ui/kit/palette.hpp"

namespace qx::macro_ui {

struct MacroTabState;
struct OptionsView;

inline constexpr std::string_view kNoExpiries = "Unavailable: the chain has no expiries";
inline constexpr std::string_view kPickerHelp =
    "Pick one of the core underlyings (recorded to the lake on every refresh) or type any optionable symbol, holdings "
    "too, and press Load chain.";

float options_page(MacroPainter& p, MacroTabState& s, float width, const MacroPalette& pal);
// Clicks of the page ("options:..."); true when it handled one.
bool options_page_click(MacroTabState& s, std::string_view hit_id);

// The page's "now": the quote handle's wall clock, else the tab's, in ms (0 before 1970).
int64_t options_now_ms(const MacroTabState& s);

}  // namespace qx::macro_ui
