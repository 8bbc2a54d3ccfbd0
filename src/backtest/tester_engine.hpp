#pragma once
// The run's engine as the tester drives it: the local engine's state holding
// every instrument, applied event by event on the run's thread, with the
// strategy's orders held back by the order latency in a list of pending
// orders that is applied at batch boundaries, and the runaway guard.
#include <cstdint>
#include <expected>
#include <vector>

#include "backtest/error.hpp"
#include "core/market_event.hpp"
#include "engine/runtime/local.hpp"
#include "oms/messages.hpp"

namespace qx::backtest {

struct PendingOrder {
  oms::OmsMessage message;
  uint64_t routing = 0;  // top 16 bits: the owner
  int64_t due_ns = 0;
};

// Runs after every batch end and after every order cycle: drains the
// engine's stream into the strategies and the accounting.
class RecordPump {
 public:
  virtual ~RecordPump() = default;
  virtual void pump() = 0;
};

// Order cycles in a row without market data between them before the run stops.
inline constexpr uint32_t kRunawayCycles = 10'000;

struct TesterEngine {
  engine::LocalEngine engine;
  std::vector<PendingOrder> pending;  // in submission order until sorted by due time
  std::vector<PendingOrder> due;      // scratch of one order cycle, kept for its capacity
  RecordPump* pump = nullptr;
  bool at_boundary = false;
  bool in_warmup = true;
  int64_t last_event_ns = INT64_MIN;
  int64_t warmup_end_ns = INT64_MIN;
  int64_t order_latency_ns = 0;
  uint64_t unsent_orders = 0;
  uint64_t events_applied = 0;
  uint64_t events_unmapped = 0;
  uint64_t orders_applied = 0;
};

// Applies `count` events in order; before an event that follows a batch end
// the due orders go in first. Fails only with the runaway error.
std::expected<void, BacktestError> local_apply_batch(TesterEngine& e, const core::MarketEvent* events, size_t count);

// A strategy's order: dropped and counted during the warm-up, else due the
// latency after its own time (a sum past the end of time never comes due).
void tester_submit_order(TesterEngine& e, const oms::OmsMessage& message, uint64_t routing, int64_t time);

// The engine's data time: the last event's receive time (0 before any).
inline int64_t tester_now(const TesterEngine& e) {
  return e.last_event_ns == INT64_MIN ? 0 : e.last_event_ns;
}

}  // namespace qx::backtest
