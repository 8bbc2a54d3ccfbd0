#include "backtest/tester_engine.hpp"

#include <algorithm>

#include "engine/shard/shard.hpp"

namespace qx::backtest {

namespace {

int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// Applies the orders due by `now`, cycle after cycle while applied orders
// make further ones due; stops with the runaway error after too many cycles
// without market data between them.
std::expected<void, BacktestError> run_order_cycles(TesterEngine& e, int64_t now) {
  for (uint32_t cycle = 0;; cycle++) {
    if (e.pending.empty()) return {};
    // Stable by due time: equal times keep their submission order. Short
    // lists (the usual case) sort in place without a buffer.
    if (e.pending.size() <= 20) {
      for (size_t i = 1; i < e.pending.size(); i++)
        for (size_t j = i; j > 0 && e.pending[j].due_ns < e.pending[j - 1].due_ns; j--)
          std::swap(e.pending[j], e.pending[j - 1]);
    } else {
      std::stable_sort(e.pending.begin(), e.pending.end(),
                       [](const PendingOrder& a, const PendingOrder& b) { return a.due_ns < b.due_ns; });
    }
    size_t k = 0;
    while (k < e.pending.size() && e.pending[k].due_ns <= now) k++;
    if (k == 0) return {};
    // Orders the strategies send while these are applied join behind them.
    e.due.assign(std::make_move_iterator(e.pending.begin()),
                 std::make_move_iterator(e.pending.begin() + std::ptrdiff_t(k)));
    e.pending.erase(e.pending.begin(), e.pending.begin() + std::ptrdiff_t(k));
    for (const PendingOrder& p : e.due) {
      e.engine.shard.data_clock_ns = std::max(p.due_ns, e.last_event_ns);
      (void)engine::local_submit_order(e.engine, p.message, p.routing);
      e.orders_applied++;
    }
    e.due.clear();
    if (e.pump) e.pump->pump();
    if (cycle == kRunawayCycles) return std::unexpected(BacktestError::failed(kRunawayText));
    const bool more =
        std::any_of(e.pending.begin(), e.pending.end(), [&](const PendingOrder& p) { return p.due_ns <= now; });
    if (!more) return {};
  }
}

}  // namespace

std::expected<void, BacktestError> local_apply_batch(TesterEngine& e, const core::MarketEvent* events, size_t count) {
  engine::ShardState& s = e.engine.shard;
  for (size_t i = 0; i < count; i++) {
    const core::MarketEvent& ev = events[i];
    if (e.at_boundary) {
      if (auto r = run_order_cycles(e, ev.ts_recv); !r) return r;
    }
    e.in_warmup = ev.ts_recv < e.warmup_end_ns;
    e.last_event_ns = ev.ts_recv;
    s.data_clock_ns = ev.ts_recv;
    e.events_applied++;
    const uint32_t slot = ev.slot();
    if (slot >= s.slot_table.size() || s.slot_table[slot] == 0) e.events_unmapped++;
    engine::shard_apply_event(s, ev, 0);
    e.at_boundary = (ev.flags() & core::kFlagEndOfBatch) != 0;
    if (e.at_boundary && e.pump) e.pump->pump();
  }
  return {};
}

void tester_submit_order(TesterEngine& e, const oms::OmsMessage& message, uint64_t routing, int64_t time) {
  if (e.in_warmup) {
    e.unsent_orders++;
    return;
  }
  // An order sent with an earlier time than the last event's (the daily loss
  // exits carry 0) is due at once and goes in at the next batch end.
  e.pending.push_back(PendingOrder{message, routing, sat_add(time, e.order_latency_ns)});
}

}  // namespace qx::backtest
