#pragma once
// What a panel asks the application to do with orders: the record behind a
// `PanelResponse` whose tag is an order tag (2..12). The panel only asks; the
// application confirms, checks and sends, so every field here is what the
// user pointed at, never a guess.
#include <cstdint>
#include <optional>
#include <vector>

#include "sdk/docs/chart_sections.hpp"

namespace qx::sdk {

// Order tags of a panel response.
inline constexpr uint32_t kIntentPlace = 2;         // `order`
inline constexpr uint32_t kIntentPlaceBracket = 3;  // `bracket`, then `order`
inline constexpr uint32_t kIntentCancel = 5;        // `order_ids` (one)
inline constexpr uint32_t kIntentCancelAll = 6;     // `instrument`
inline constexpr uint32_t kIntentChange = 7;        // `changes`
inline constexpr uint32_t kIntentFlatten = 8;       // `instrument`
inline constexpr uint32_t kIntentReverse = 9;       // `instrument`
inline constexpr uint32_t kIntentScaleOut = 10;     // `quantity`, `instrument`
inline constexpr uint32_t kIntentCancelLeg = 12;    // `order_ids` (one)

// One new order.
struct OrderRequest {
  int64_t quantity = 0;     // quantity units
  int64_t limit_price = 0;  // ticks; 0 none (market)
  int64_t stop_price = 0;   // ticks; 0 none
  uint32_t instrument = 0;
  uint8_t price_kind = 0;  // 0 none, 1 limit, 2 stop
  uint8_t order_type = 1;  // 1 priced, 2 market
  uint8_t side = 1;        // 1 buy, 2 sell
  bool operator==(const OrderRequest&) const = default;
};

// New prices of one working order; a price left empty stays as it is.
struct OrderChange {
  uint64_t order_id = 0;
  std::optional<int64_t> new_quantity, new_limit, new_stop;
  bool operator==(const OrderChange&) const = default;
};

struct OrderIntent {
  uint32_t tag = kIntentPlace;
  OrderRequest order;
  std::optional<Bracket> bracket;
  std::vector<uint64_t> order_ids;  // cancels
  // Changes: every order of a moved row, each with the price field its own kind has.
  std::vector<OrderChange> changes;
  uint32_t instrument = 0;
  int64_t quantity = 0;
  bool operator==(const OrderIntent&) const = default;
};

}  // namespace qx::sdk
