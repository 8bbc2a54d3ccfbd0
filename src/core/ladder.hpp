#pragma once
// Depth-of-market ladder columns: the twenty column ids with their setting names,
// the layout record (order and visibility), its default, and the move behind
// dragging a column.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qx::core {

inline constexpr size_t kDomColumnCount = 20;
// Returned by dom_column_from_name for a text that names no column.
inline constexpr uint8_t kDomColumnNone = 255;

enum DomColumn : uint8_t {
  kDomBuyOrders = 0,
  kDomBidOrders = 1,
  kDomBidSize = 2,
  kDomBidTraded = 3,
  kDomPrice = 4,
  kDomAskTraded = 5,
  kDomAskSize = 6,
  kDomAskOrders = 7,
  kDomSellOrders = 8,
  kDomDelta = 9,
  kDomVolume = 10,
  kDomLastTrade = 11,
  kDomCount = 12,
  kDomMaxTrade = 13,
  kDomBidPullStack = 14,
  kDomAskPullStack = 15,
  kDomIceberg = 16,
  kDomRecentPrints = 17,
  kDomRecentSold = 18,
  kDomRecentBought = 19,
};

// Column order left to right (each id once) and the shown columns (bit i = id i).
struct DomColumnLayout {
  std::array<uint8_t, kDomColumnCount> order{};
  uint32_t visible = 0;
};

// The setting name of a column id ("buy_orders" .. "recent_bought"); "" for another id.
std::string_view dom_column_name(uint8_t id);

// The id whose name equals the text exactly, or kDomColumnNone.
uint8_t dom_column_from_name(std::string_view name);

// Moves one column to `target` (clamped to 19); the others keep their relative order.
// A column id not in the order leaves it unchanged.
void move_column_in_order(std::array<uint8_t, kDomColumnCount>& order, uint8_t column, size_t target);

// Default layout: ids in sequence with recent_sold just before and recent_bought just after price.
DomColumnLayout dom_default_column_order();

}  // namespace qx::core
