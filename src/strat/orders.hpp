#pragma once
// Turning a strategy's order requests into order-management messages: the
// allow rule, quantities on the lot grid, protective legs in price steps, and
// the guards an armed instance's orders pass before they reach the backend
// (allow, another strategy armed, position cap, order rate, daily loss,
// running behind).
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/api.hpp"
#include "oms/messages.hpp"
#include "strat/params.hpp"
#include "strat/trade_log.hpp"
#include "wasm/out.hpp"

namespace qx::strat {

// Run state of an instance; codes 0 to 6, 8 and 9 hold the instrument for trading.
enum class InstanceRunState : uint8_t {
  PausedLossLimit = 0,
  PausedRejects = 1,
  PausedBehind = 2,
  PausedSlowUpdate = 3,
  PausedFairness = 4,
  PausedByUser = 5,
  WaitingQuietFeed = 6,
  Running = 7,
  Armed = 8,
  PausedOther = 9,
  Faulted = 10,
  Stopped = 11,
};
constexpr bool armed_family(InstanceRunState s) {
  return uint8_t(s) < 7 || s == InstanceRunState::Armed || s == InstanceRunState::PausedOther;
}

enum class SubmitAnswer : uint8_t { Accepted, NotSent, Refused };

// The order side's view of one instrument for the backend's stream.
struct OrderSideView {
  uint32_t instrument = 0;
  int64_t position = 0;  // quantity units, positive long
  std::vector<uint64_t> working_orders;
};

// State shared by the cores that trade through one backend: which owner holds
// each instrument armed, so that two cores never arm the same instrument.
struct BackendSharedState {
  mutable std::shared_mutex lock;
  std::map<uint32_t, uint16_t> armed;  // instrument -> owner slot; guarded by `lock`
};

// Everything the strategy core needs from outside: orders and the clock.
class StrategyBackend {
 public:
  virtual ~StrategyBackend() = default;
  // A backend without an order side of its own gives a blank view.
  virtual std::expected<OrderSideView, core::ApiError> order_state(uint32_t instrument) {
    return OrderSideView{instrument, 0, {}};
  }
  virtual BackendSharedState& shared_state() { return shared_; }
  virtual std::expected<uint16_t, core::ApiError> register_owner(std::string_view name, uint8_t flag) = 0;
  virtual void cancel_all(uint16_t owner, uint32_t scope, uint32_t instrument, bool include_protection) = 0;
  virtual SubmitAnswer submit(const oms::OmsMessage& message, uint64_t client_order_id, int64_t time) = 0;
  virtual std::optional<int64_t> now() = 0;
  // The recorded trades a new instrument warms up from; none: instances start without history.
  virtual std::shared_ptr<const TradeLogCatalogue> trade_log() { return nullptr; }

 private:
  BackendSharedState shared_;
};

// Bits 0-31 the instance's sequence number, 32-46 the tag, 48-63 the owner slot.
constexpr uint64_t client_order_id(uint16_t owner, uint32_t tag, uint32_t sequence) {
  return (uint64_t(owner) << 48) | (uint64_t(tag & 0x7FFF) << 32) | sequence;
}

struct WorkingEntry {
  int64_t qty = 0, filled = 0;
  oms::Side side = oms::Side::Buy;
};
struct TaggedOrder {
  int64_t qty = 0, filled = 0;
  uint32_t tag = 0;
};

// An instance's round trips: each runs from a fill that opens a position out
// of flat until the fill that makes it flat again or reverses it (that fill
// also opens the next one). A round trip's result is the money its fills
// realised less their fees (a reversing fill's whole fee goes to the trip it
// closes); a win gained money, a loss lost it, one at exactly 0 is neither.
struct StrategyResults {
  int64_t profit = 0;  // micro-money of the closed round trips
  uint32_t trades = 0, wins = 0, losses = 0;
  int64_t open_trip = 0;  // micro-money the open round trip has made so far
};

// The instance's last fill; side 0 until the first.
struct LastFill {
  int64_t price = 0;  // steps
  int64_t qty = 0;    // quantity units
  int64_t time = 0;   // ns
  uint8_t side = 0;   // 1 buy, 2 sell
};

// An instance's own position and orders (prices in steps, sizes in quantity units, money in micro-money).
struct StrategyBook {
  __int128 cost_basis = 0;
  int64_t position = 0;
  int64_t realised = 0;
  StrategyResults results;
  LastFill last_fill;
  int64_t day = 0;
  std::map<uint64_t, WorkingEntry> working_entry_orders;
  std::map<uint64_t, TaggedOrder> tagged_orders;
  int64_t pending_buys() const;   // at least 0
  int64_t pending_sells() const;  // at most 0
};

struct OrderGuards {
  double capacity = 1, tokens = 1, refill_per_ns = 0;
  int64_t last_refill = 0;
  int64_t reject_times[5] = {};
  uint8_t rejects = 0;
  int64_t max_position = 0;    // quantity units; 0 = no cap
  int64_t max_loss_today = 0;  // micro-money; 0 = no limit
  int64_t block_day = 0;
  bool blocked = false;
  uint32_t behind_limit_ms = 250;
  Allow allow = Allow::Long;
};
OrderGuards order_guards_from_params(const StrategyParams& p, uint8_t qty_exp);

// The instrument as the orders step sees it.
struct OrderInstrument {
  uint32_t id = 0;
  double tick_size = 0;    // price per step
  int64_t last_price = 0;  // steps
  uint32_t lot_units = 1;
  uint64_t tick_units = 1;
  int64_t point_value = 0;  // micro-money per 1.0 of price per unit
  uint8_t price_exp = 0, qty_exp = 0;
};

// An order refused by a guard, for the instance's `order` handlers.
struct OrderRefusal {
  uint64_t client_order_id = 0;
  uint8_t code = 0;    // 2, 4, 5, 6, 7, 9
  uint8_t reason = 0;  // value handed to the script
  int64_t time = 0;
};
// "refused: not allowed by `allow`", ... for a refusal code.
const char* refusal_text(uint8_t code);

// Told of each refused item as it is refused, before the next item of the list is
// checked (the strategy's `order` handlers run there).
class RefusalSink {
 public:
  virtual ~RefusalSink() = default;
  virtual void refused(const OrderRefusal& refusal) = 0;
};

// The order side of one strategy instance.
struct OrderInstance {
  std::optional<StrategyParams> params;
  std::optional<OrderGuards> guards;
  StrategyBook book;
  uint32_t sequence = 0;
  uint16_t owner_slot = 0;
  bool has_owner = false;
  InstanceRunState state = InstanceRunState::Running;
  std::vector<wasm::OrderRequest> pending;
  std::vector<std::string> log;
  std::vector<OrderRefusal> refusals;  // kept here when no sink is set
  RefusalSink* refusal_sink = nullptr;  // set for the length of one orders step
  uint64_t submissions = 0;
};

enum class ActionKind : uint8_t { Target, Exit, Reduce, Plain };
struct OrderAction {
  ActionKind kind = ActionKind::Exit;
  double size = 0;  // signed for Target
  oms::Side side = oms::Side::Buy;
};
// "Target(1.0)", "Exit", "Reduce(0.5)", "Plain(Buy, 2.0)".
std::string order_action_text(const OrderAction& a);

// A distance in whole price steps (at least 1): units 0 and 3 are price
// distances divided by the tick size, unit 2 a percent of the reference price.
std::expected<int64_t, std::string> distance_to_ticks(double value, uint8_t unit, int64_t reference_steps,
                                                      double tick_size, std::string_view name);

struct Legs {
  oms::PriceSpec stop, target;
  bool trail = false;
  int64_t trail_distance = 0, trail_after = 0;
};

// The new-order message of one entry order.
oms::OmsMessage build_order_message(uint32_t instrument, oms::Side side, int64_t qty, const wasm::OrderRequest& r,
                                    double tick_size, const std::optional<Legs>& legs);

// Processes the instance's pending requests at time `t`. Only an armed instance
// submits; the others log what they would do.
void place_orders(OrderInstance& inst, const OrderInstrument& instrument, StrategyBackend& backend, int64_t t,
                  bool live, bool another_armed);

// The daily loss check at the end of an instance's orders step.
void daily_loss_check(OrderInstance& inst, const OrderInstrument& instrument, StrategyBackend& backend);

// Money of the open position in micro-money.
int64_t open_money(const StrategyBook& b, const OrderInstrument& instrument);

}  // namespace qx::strat
