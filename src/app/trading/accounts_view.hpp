#pragma once
// The body of an accounts tab: the account the panel shows, whether it can
// send, and one table of its waiting orders, positions or balances.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qx::app {

class App;
struct AccountHeader;
struct ThemePalette;

// Whether this build draws the accounts view for a panel kind ("orders", "positions", "balances").
bool accounts_view_draws(std::string_view kind);
// Draws the view of panel `panel_id` of `kind` into `rect` (x, y, w, h in window points).
void tab_accounts_view(App& app, uint64_t panel_id, std::string_view kind, std::array<float, 4> rect);

// The line above an account table: the badge and the account's name, both in the badge's
// colour, the tab's title, and on the positions and orders tabs whether its buttons ask first.
void account_tab_header(const AccountHeader& h, std::string_view kind, bool one_click, const ThemePalette& pal);

// Where a panel's orders go: the practice account or a live account, chosen from a
// drop-down; with an instrument (id, qty_exp) the live account's position in it follows.
struct RoutePositionContext {
  uint32_t instrument = 0;
  uint8_t qty_exp = 0;
};
void order_route_chooser(App& app, uint64_t panel_id, std::optional<RoutePositionContext> position);

}  // namespace qx::app
