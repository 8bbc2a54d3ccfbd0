#pragma once
// What a panel's tab says: its display title, "LIVE" for a chart or DOM whose
// orders go to a live account, the instrument with its source, and a bullet
// in the link group's colour.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/instrument.hpp"
#include "gui/dock/dock_area.hpp"
#include "shell/layout.hpp"

namespace qx::app {

// Where a panel's orders go (the App's order routes).
struct AccountRoute {
  uint64_t panel = 0;
  bool to_account = false;  // false: the paper account
  std::string account;
};
// The state of one account session.
struct AccountState {
  std::string account;
  bool live = false;
  bool killed = false;
};
struct OrderContext {
  std::span<const AccountRoute> routes;
  std::span<const AccountState> sessions;
};

// The plain-words name of a venue's data ("Binance (public data)"; "a feed" for the rest).
std::string_view source_name(core::VenueCode venue);
// The tab's title; "Panel" for an id the layout lacks.
gui::dock::TabTitle panel_tab_title(const shell::DockLayout& layout, const OrderContext& orders, uint64_t panel_id);

}  // namespace qx::app
