#pragma once
// The order intents a panel answers with: what the application asks the user
// to confirm and then hands to order management. A DOM or chart panel never
// sends anything itself; it returns one of these inside its `PanelResponse`,
// and every price in it is one the user pointed at.
// Besides placing, changing and cancelling, the ladder reverses and scales out
// of a position, places plain stop orders and moves every order of a row at once.
#include <cstdint>
#include <optional>
#include <vector>

#include "sdk/docs/chart_sections.hpp"

namespace qx::sdk {

// The response tag of each intent (tags 0..12 of `PanelResponse` are intents).
enum class IntentKind : uint8_t {
  PlaceOrder = 2,
  PlaceBracketOrder = 3,
  CancelOrder = 5,
  CancelAll = 6,
  ChangeOrder = 7,
  ClosePosition = 8,
  ReversePosition = 9,
  ScaleOut = 10,
  PlacePair = 11,
  CancelLeg = 12,
};

enum class IntentOrderType : uint8_t { Limit = 1, Market = 2, StopLimit = 3, Stop = 4 };
inline constexpr uint8_t kSideBuy = 1;
inline constexpr uint8_t kSideSell = 2;

// One new order. Prices are ticks of the instrument.
struct OrderRequest {
  int64_t quantity = 0;  // size units, above 0
  int64_t price = 0;     // limit price; 0 for a market or stop order
  int64_t trigger = 0;   // stop trigger; 0 = none
  uint32_t instrument = 0;
  IntentOrderType type = IntentOrderType::Limit;
  uint8_t side = kSideBuy;
  uint8_t reduce_only = 0;  // 1: it only closes (a stop or target of a position)
  // How long it works: 0 the trading day, 1 until cancelled, 2 at once or not at all, 3 whole or not at all.
  uint8_t time_in_force = 0;
  bool operator==(const OrderRequest&) const = default;
};

// A change of one working order in place; an absent value stays as it is.
struct OrderChange {
  uint64_t order_id = 0;
  std::optional<int64_t> quantity;
  std::optional<int64_t> price;
  std::optional<int64_t> trigger;
  bool operator==(const OrderChange&) const = default;
};

// A linked stop and target protecting a position, replacing one resting order.
struct PairRequest {
  int64_t quantity = 0;
  int64_t stop_trigger = 0;
  int64_t stop_limit = 0;
  int64_t target = 0;
  uint64_t replaces = 0;
  uint32_t instrument = 0;
  uint8_t side = kSideSell;
  bool operator==(const PairRequest&) const = default;
};

struct OrderIntent {
  IntentKind kind = IntentKind::PlaceOrder;
  OrderRequest order;              // PlaceOrder, PlaceBracketOrder
  std::optional<Bracket> bracket;  // PlaceBracketOrder
  OrderChange change;              // ChangeOrder
  PairRequest pair;                // PlacePair
  uint64_t order_id = 0;           // CancelOrder, CancelLeg
  uint32_t instrument = 0;         // CancelAll, ClosePosition, ReversePosition, ScaleOut
  int64_t quantity = 0;            // ScaleOut: size units to take off
  // ChangeOrder: further orders that move with `change`, each with its own fields
  // (the orders of one side resting in one ladder row move together).
  std::vector<OrderChange> also_change;
  bool operator==(const OrderIntent&) const = default;
};

// The response tag of an intent.
inline constexpr uint32_t intent_tag(IntentKind k) {
  return static_cast<uint32_t>(k);
}

}  // namespace qx::sdk
