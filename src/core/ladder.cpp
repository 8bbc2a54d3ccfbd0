// Depth-of-market ladder column vocabulary and layout moves.
#include "core/ladder.hpp"

namespace qx::core {

namespace {

// Maps ladder column ids to setting names and back, and rearranges column order. The name table is
// indexed by id, so its entries must follow the DomColumn sequence. The default layout starts from
// ids in sequence and applies two moves, the second of which looks price up again because the
// first has shifted it.
constexpr std::string_view kNames[kDomColumnCount] = {
    "buy_orders",     "bid_orders",     "bid_size", "bid_traded",    "price",       "ask_traded",   "ask_size",
    "ask_orders",     "sell_orders",    "delta",    "volume",        "last_trade",  "count",        "max_trade",
    "bid_pull_stack", "ask_pull_stack", "iceberg",  "recent_prints", "recent_sold", "recent_bought"};

size_t position_of(const std::array<uint8_t, kDomColumnCount>& order, uint8_t column) {
  for (size_t i = 0; i < order.size(); ++i)
    if (order[i] == column) return i;
  return order.size();
}

}  // namespace

std::string_view dom_column_name(uint8_t id) {
  return id < kDomColumnCount ? kNames[id] : std::string_view();
}

uint8_t dom_column_from_name(std::string_view name) {
  for (size_t i = 0; i < kDomColumnCount; ++i)
    if (kNames[i] == name) return static_cast<uint8_t>(i);
  return kDomColumnNone;
}

void move_column_in_order(std::array<uint8_t, kDomColumnCount>& order, uint8_t column, size_t target) {
  if (target > kDomColumnCount - 1) target = kDomColumnCount - 1;
  const size_t p = position_of(order, column);
  if (p == order.size() || p == target) return;
  // Shifting only the columns between the two positions closes the old gap and opens one at the
  // target.
  if (p < target) {
    for (size_t i = p; i < target; ++i) order[i] = order[i + 1];
  } else {
    for (size_t i = p; i > target; --i) order[i] = order[i - 1];
  }
  order[target] = column;
}

DomColumnLayout dom_default_column_order() {
  DomColumnLayout layout;
  for (size_t i = 0; i < kDomColumnCount; ++i) layout.order[i] = static_cast<uint8_t>(i);
  // recent_sold just before price, then recent_bought just after it.
  move_column_in_order(layout.order, kDomRecentSold, position_of(layout.order, kDomPrice));
  // Price now sits at 5, so recent_bought goes from 19 to 6.
  move_column_in_order(layout.order, kDomRecentBought, position_of(layout.order, kDomPrice) + 1);
  // Bits 18 and 19 are clear, so both moved columns start hidden.
  layout.visible = 0x21F7D;
  return layout;
}

}  // namespace qx::core
