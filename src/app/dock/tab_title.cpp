// Tab titles.
#include "app/dock/tab_title.hpp"

#include <algorithm>

namespace qx::app {

// Builds a tab's text and optional colour from the layout and the order context: the panel's
// display title, a prefix when its orders go to a live account, its instrument and source, and the
// colour of its link group.
std::string_view source_name(core::VenueCode venue) {
  return core::venue_source_name(venue);
}

namespace {

bool routed_to_live_account(const OrderContext& orders, uint64_t panel) {
  auto r =
      std::find_if(orders.routes.begin(), orders.routes.end(), [&](const AccountRoute& x) { return x.panel == panel; });
  // A missing route, one not set to an account, or a missing session all count as not live.
  if (r == orders.routes.end() || !r->to_account) return false;
  auto s = std::find_if(orders.sessions.begin(), orders.sessions.end(),
                        [&](const AccountState& x) { return x.account == r->account; });
  return s != orders.sessions.end() && s->live && !s->killed;
}

}  // namespace

gui::dock::TabTitle panel_tab_title(const shell::DockLayout& layout, const OrderContext& orders, uint64_t panel_id) {
  const shell::DockPanel* p = shell::layout_find_panel(layout, panel_id);
  if (!p) return {"Panel", std::nullopt};
  std::string title = shell::panel_display_title(*p);
  if ((p->kind == "dom" || p->kind == "chart") && routed_to_live_account(orders, panel_id)) title = "LIVE  " + title;
  static constexpr std::string_view kNoInstrument[] = {"fills", "orders", "balances", "positions", "watchlist"};
  const bool takes_instrument =
      std::find(std::begin(kNoInstrument), std::end(kNoInstrument), p->kind) == std::end(kNoInstrument);
  // Instrument numbers start at 1: 3 reads instruments[2], while 0 or a number past the list adds
  // nothing.
  if (auto inst = shell::layout_panel_instrument(layout, panel_id);
      inst && takes_instrument && *inst >= 1 && *inst <= layout.instruments.size()) {
    const shell::InstrumentRef& ref = layout.instruments[*inst - 1];
    title += "  ";
    title += ref.symbol.view();
    title += " \u00B7 ";
    title += source_name(ref.venue);
  }
  if (p->link) {
    // The top byte is forced to opaque: 0x00204060 becomes 0xFF204060. A link without a matching
    // group gives no colour.
    for (const auto& g : layout.links)
      if (g.id == *p->link) return {std::move(title), g.color | 0xFF000000u};
  }
  return {std::move(title), std::nullopt};
}

}  // namespace qx::app
