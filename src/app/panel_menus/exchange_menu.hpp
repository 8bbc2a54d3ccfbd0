#pragma once
// The "Exchange: ..." submenu of a chart, DOM or tape: which exchange the panel's
// data comes from, and the same asset on another exchange with one click. Venues
// whose data needs account keys are listed as coming soon, with a button that
// opens the connection request form. Every change is a queued command.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "app/commands/ui_action.hpp"
#include "core/instrument.hpp"
#include "shell/layout.hpp"

namespace qx::app {

// One exchange a panel can show: its venue id and its display name, in preference order.
struct ExchangeChoice {
  std::string_view venue, label;
};

// Where a panel's data comes from, in words ("practice data", "Binance.US", "a feed", ...).
std::string_view exchange_source_name(core::VenueCode venue);

// The list inside the open submenu; true when a row queued a command (the menu closes).
bool exchange_menu_rows(uint64_t panel, core::VenueCode current, std::span<const ExchangeChoice> choices,
                        std::vector<UiAction>& queue);
// The entry "Exchange: " + source and its list; nothing for a panel without an instrument
// in the layout's table. `in_menu`: drawn inside another menu.
void exchange_submenu(uint64_t panel, const shell::DockLayout& layout, std::span<const ExchangeChoice> choices,
                      bool in_menu, std::vector<UiAction>& queue);
// The data source button of a panel header: the same entry as a button of its own, whose
// list opens below it.
void panel_source_button(uint64_t panel, const shell::DockLayout& layout, std::span<const ExchangeChoice> choices,
                         std::vector<UiAction>& queue);

}  // namespace qx::app
