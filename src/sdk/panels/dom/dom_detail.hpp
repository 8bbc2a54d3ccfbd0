#pragma once
// Pieces of the DOM panel shared between its files; never included elsewhere.
#include <optional>
#include <vector>

#include "sdk/panels/dom/dom_panel.hpp"

namespace qx::sdk::detail {

// The engine's view in the ladder's own form, into buffers the model keeps.
void view_to_ladder(DomModel& m, const engine::DomSnapshot& v, scene::DomSnapshot& out);
// The price of the ladder row holding `price`: rows of ticks_per_row ticks each,
// the top row's price at the top of the last drawn ladder (before the first paint,
// the price rounded down to a multiple of ticks_per_row).
int64_t ladder_row_price(const DomModel& m, int64_t price);
// The vertical middle of the row holding `price` on the last built ladder; none off the ladder.
std::optional<float> price_y(const DomModel& m, int64_t price);
// The order menu entries of one working order.
std::vector<DomMenuEntry> menu_entries(const WorkingOrders& w, uint64_t order_id);
// One rectangle per entry of the order menu, below its anchor and inside the panel.
struct MenuRect {
  float x, y, w, h;
};
std::vector<MenuRect> menu_layout(const DomModel& m, const DomOrderMenu& menu);
// The order lines, linked-pair labels, drag line, hint and menu over the ladder.
void paint_order_overlay(DomModel& m, const scene::ChartStyle& style, scene::PanelScene& scene);

}  // namespace qx::sdk::detail
