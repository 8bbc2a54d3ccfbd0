#pragma once
// The live route of an order-management state that trades a broker account:
// the route's notices (`LiveEvent`), its event history, the part of its
// order table the account-level checks read, and the gate's limits and
// counters. Owned by the live worker's thread; only the kill mask is shared.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "oms/types.hpp"

namespace qx::oms::live {

// Kinds of `LiveEvent` read by order management so far.
enum : uint8_t {
  kLiveEventSent = 0,
  kLiveEventWorking = 1,
  kLiveEventRefused = 2,       // refused by the broker; value16 = venue reject code
  kLiveEventRefusedLater = 3,  // refused after it was accepted; value16 = venue reject code
};

// One notice of the route's order table (32 bytes in the journal and rings).
struct LiveEvent {
  uint8_t kind = 0;
  uint8_t arg = 0;
  uint16_t value16 = 0;
  uint32_t value32 = 0;
  uint64_t order_id = 0;
  int64_t v1 = 0;
  int64_t v2 = 0;
};
static_assert(sizeof(LiveEvent) == 32);
static_assert(offsetof(LiveEvent, value16) == 2 && offsetof(LiveEvent, value32) == 4);
static_assert(offsetof(LiveEvent, order_id) == 8 && offsetof(LiveEvent, v1) == 16 && offsetof(LiveEvent, v2) == 24);

// An entry of the event history: the notice and when it arrived.
struct HistoryEntry {
  LiveEvent event;
  int64_t time_ns = 0;
};
static_assert(sizeof(HistoryEntry) == 40);

// The fields of a route order the account checks read.
struct RouteOrder {
  uint64_t client_order_id = 0;
  uint32_t instrument_id = 0;
  uint16_t account = 0;
  RouteOrderState state = RouteOrderState::Sent;
};

inline constexpr bool route_state_is_final(RouteOrderState s) {
  return static_cast<uint8_t>(s) >= static_cast<uint8_t>(RouteOrderState::Filled);
}

struct LiveRoute {
  std::vector<RouteOrder> route_orders;
  // One bit per account 0 to 63, set by the kill switch; null: no switch.
  std::shared_ptr<std::atomic<uint64_t>> kill_mask;
  // Gate limits (set by the live session); 0 or below switches one off.
  int64_t max_notional = 0;      // below 1: not set, so the account may not trade
  int64_t max_notional_day = 0;  // below 1: off
  uint32_t price_collar_bp = 0;
  uint32_t max_orders_per_minute = 0;
  uint32_t max_open_orders = 0;  // per instrument
  // Gate counters: the day total and the order-rate bucket.
  int64_t notional_day = 0;
  int64_t notional_used = 0;
  double rate_tokens = 0.0;
  int64_t rate_refill_ns = 0;  // 0: never refilled
  uint16_t account = 0;
  uint8_t venue_state = 0;  // bits 1 to 3: connection phase, 2 = ready
  uint8_t live_enabled = 0;
  uint8_t armed = 0;
};

}  // namespace qx::oms::live
