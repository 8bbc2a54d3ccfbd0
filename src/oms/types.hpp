#pragma once
// The order model of order management: requests, messages, replies, refusal
// reasons, order ids and the paper order record.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qx::oms {

using i128 = __int128;

enum class OrderType : uint8_t { Market = 0, Limit = 1, Stop = 2, StopLimit = 3 };
enum class Side : uint8_t { Buy = 1, Sell = 2 };
enum class TimeInForce : uint8_t { Day = 0, Gtc = 1, Ioc = 2, Fok = 3 };

inline constexpr bool type_has_limit(OrderType t) {
  return (static_cast<uint8_t>(t) & 1) != 0;
}
inline constexpr bool type_has_stop(OrderType t) {
  return static_cast<uint8_t>(t) >= 2;
}
inline constexpr int64_t side_sign(Side s) {
  return s == Side::Buy ? 1 : -1;
}

// One order as a caller asks for it.
struct OrderRequest {
  int64_t qty = 0;
  int64_t limit_price = 0;
  int64_t stop_price = 0;
  uint64_t owner = 0;  // 0: manual
  uint32_t instrument_id = 0;
  OrderType order_type = OrderType::Market;
  TimeInForce time_in_force = TimeInForce::Day;
  Side side = Side::Buy;
  uint8_t reduce_only = 0;
};

// A price given one of three ways.
enum class PriceTag : uint64_t { None = 0, Offset = 1, Absolute = 2 };
struct PriceSpec {
  PriceTag tag = PriceTag::None;
  int64_t value = 0;
};

struct BracketTarget {
  int64_t offset = 0;  // 0: no target
  uint16_t share_bp = 0;
};

// A bracket whose stop and targets are offsets from the entry price.
struct BracketSpec {
  uint64_t trail_mode = 0;  // 1: trailing stop
  int64_t trail_trigger = 0;
  int64_t trail_distance = 0;
  int64_t stop_offset = 0;  // 0 or less: no stop
  BracketTarget targets[3] = {};
  uint8_t target_count = 0;
};

struct ExitTarget {
  PriceSpec price;
  uint16_t share_bp = 0;
};

// A bracket whose stop and targets may also be absolute prices.
struct ExitSpec {
  uint64_t trail_mode = 0;
  int64_t trail_trigger = 0;
  int64_t trail_distance = 0;
  PriceSpec stop;
  ExitTarget targets[3] = {};
  uint8_t target_count = 0;
};

// The equivalent offset bracket, or none as soon as one leg in use is absolute.
std::optional<BracketSpec> exit_spec_to_offsets(const ExitSpec& e);

// Refusal reasons. The codes are fixed and not contiguous (11 to 38 unused);
// records that carry a reason as a byte store the code plus one, 0 = none.
enum class RejectReason : uint8_t {
  MaxPosition = 0,
  MaxOrderQty = 1,
  MaxDailyLoss = 2,
  LockedOut = 3,
  InvalidQty = 4,
  InvalidPrice = 5,
  UnknownInstrument = 6,
  UnknownOrder = 7,
  NoMarket = 8,
  NoPosition = 9,
  EngineUnavailable = 10,
  NoRoute = 39,
  Killed = 40,
  VenueNotReady = 41,
  LiveNotArmed = 42,
  LimitsNotSet = 43,
  OrderUnknown = 44,
  NotLiveData = 45,
  MaxNotional = 46,
  MaxNotionalDay = 47,
  PriceCollar = 48,
  RateLimited = 49,
  MaxOpenOrders = 50,
  ProtectionBusy = 51,
};

// The name of a reason ("MaxPosition", ...); empty for a code that is no reason.
std::string_view reject_reason_name(RejectReason r);
// The reason of a code, none for 11 to 38 and above 51.
std::optional<RejectReason> reject_reason_from_code(uint8_t code);
// Byte form of records that carry an optional reason: code + 1, 0 = none.
inline constexpr uint8_t reject_reason_byte(std::optional<RejectReason> r) {
  return r ? static_cast<uint8_t>(static_cast<uint8_t>(*r) + 1) : 0;
}
std::optional<RejectReason> reject_reason_from_byte(uint8_t byte);

// A refusal: the reason and (limit or reference, the value that broke it).
struct OmsReject {
  RejectReason reason = RejectReason::MaxPosition;
  int64_t a = 0;
  int64_t b = 0;
  friend bool operator==(const OmsReject&, const OmsReject&) = default;
};

// Order ids: owner byte on top, a 56-bit counter from 1 below; 0 = no order.
inline constexpr uint64_t kOrderSeqMask = (uint64_t{1} << 56) - 1;
inline constexpr uint64_t make_order_id(uint8_t owner_byte, uint64_t seq) {
  return (uint64_t{owner_byte} << 56) | (seq & kOrderSeqMask);
}
inline constexpr uint8_t order_id_owner(uint64_t id) {
  return static_cast<uint8_t>(id >> 56);
}

enum class OrderState : uint8_t { Pending = 0, Working = 1, PartFilled = 2, Filled = 3, Cancelled = 4, Refused = 5 };
inline constexpr bool state_is_final(OrderState s) {
  return static_cast<uint8_t>(s) >= 3;
}

// State of an order held by a live route, and its order-row form.
enum class RouteOrderState : uint8_t {
  Sent = 0,
  Working = 1,
  PartFilled = 2,
  CancelPending = 3,
  ChangePending = 4,
  StatusUnknown = 5,
  Filled = 6,
  Cancelled = 7,
  Refused = 8,
};
std::string_view route_order_state_label(RouteOrderState s);
OrderState route_state_as_order_state(RouteOrderState s);

enum class OrderRole : uint8_t { Plain = 0, Entry = 1, Stop = 2, Target1 = 3, Target2 = 4, Target3 = 5 };

inline constexpr uint8_t kNoTable = 255;

// One order as working-order lists return it: the order's own values.
struct OrderRow {
  std::optional<uint64_t> parent_id;
  i128 fill_cost = 0;
  int64_t qty = 0, limit_price = 0, stop_price = 0;
  uint64_t owner = 0;
  uint32_t instrument_id = 0;
  OrderType order_type = OrderType::Market;
  TimeInForce time_in_force = TimeInForce::Day;
  Side side = Side::Buy;
  uint8_t reduce_only = 0;
  uint64_t id = 0;
  int64_t filled = 0;
  uint64_t group_id = 0;
  int64_t created_ns = 0, updated_ns = 0;
  OrderState state = OrderState::Working;
};

// What the paper venue keeps about an order besides its row and its queue
// link (kept apart, in the state's `queue`, so queue walks stay compact).
struct OrderVenueState {
  int64_t index_price = 0;
  uint8_t index_table = kNoTable;  // 0 buy limits, 1 sell limits, 2 buy stops, 3 sell stops
  uint8_t alive = 0;
  uint8_t working = 0;
  uint8_t in_id_map = 0;
  OrderRole role = OrderRole::Plain;
  uint8_t leg_moved = 0;
  uint8_t triggered = 0;  // a stop or stop-limit whose trigger fired
  uint32_t instrument_slot = 0;
  uint32_t list_pos = 0;
  uint32_t bracket = 0;
  int64_t working_qty_part = 0;
};

// A paper order in the order slab: the venue's state, then the order's row.
struct Order : OrderVenueState, OrderRow {
  int64_t remaining() const { return qty - filled; }
};

// Output events. Fill events carry every field; the others id and kind only.
enum class OmsEventKind : uint8_t {
  MakerFill = 0,
  TakerFill = 1,
  New = 2,
  Cancelled = 5,
  Changed = 6,
  StopTriggered = 7,
  SystemCancelled = 8,
};

struct OmsEvent {
  uint64_t id = 0;
  int64_t price = 0;
  int64_t qty = 0;
  int64_t time = 0;
  int64_t fee = 0;
  uint32_t instrument_id = 0;
  Side side = Side::Buy;
  OmsEventKind kind = OmsEventKind::New;
};

// The order's values at the moment an event is written.
struct OmsOrderSnapshot {
  int64_t owner = 0;
  int64_t limit_price = 0, stop_price = 0, qty = 0, filled = 0;
  int64_t parent_id = 0;
  uint32_t instrument_id = 0;
  OrderType order_type = OrderType::Market;
  Side side = Side::Buy;
};

// Risk limits and fee rates; 0 (or less) switches a limit off.
struct OmsLimits {
  int64_t max_position = 0;
  int64_t max_order_qty = 0;
  int64_t max_daily_loss = 0;
  int64_t lockout_minutes = 0;
  uint32_t taker_fee_bp = 0;
  int32_t maker_fee_bp = 0;
  uint32_t price_collar_bp = 0;
  // The scale of the two quantity limits: kLimitsInInstrumentUnits compares them
  // with every instrument's raw sizes as they are; any other value is their
  // number of decimals (an account's limits are kept at kLimitQtyExp), and each
  // check scales them to the order's instrument.
  uint8_t qty_limit_exp = 255;
  int64_t position_limit(uint8_t qty_exp) const;
  int64_t order_limit(uint8_t qty_exp) const;
};
inline constexpr uint8_t kLimitsInInstrumentUnits = 255;
inline constexpr uint8_t kLimitQtyExp = 8;

// A quantity limit at `from_exp` decimals in raw units of `to_exp` decimals:
// fewer decimals divide (rounding down, but a positive limit
// keeps at least 1 unit), more multiply (saturating). 0 or less
// (no limit) stays as it is.
int64_t scale_qty_limit(int64_t limit, uint8_t from_exp, uint8_t to_exp);

// Saturating helpers.
inline int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}
inline int64_t sat_sub(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
  return r;
}
inline int64_t sat_i128(i128 v) {
  if (v > INT64_MAX) return INT64_MAX;
  if (v < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(v);
}

}  // namespace qx::oms
