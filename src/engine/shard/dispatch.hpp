#pragma once
// Core dispatch: the single place where one market event drives an
// instrument's book, order flow, aggregates, paper order management, stream
// records and recorder hand-off, in that fixed order.
#include <cstdint>

#include "core/market_event.hpp"
#include "engine/shard/shard_state.hpp"

namespace qx::engine {

// Applies one event to instrument i of the shard (the caller maps the slot
// and keeps the batch bookkeeping).
void core_apply_event(ShardState& s, uint32_t i, const core::MarketEvent& ev);

// Tick rule: the aggressor side of a trade that came without one.
uint8_t infer_trade_side(const InstrumentState& inst, int64_t price);

// Recomputes the instrument's session for its newest event time and, when it
// was known before, rolls it into the new one.
void session_compute_and_roll(ShardState& s, uint32_t i);

// Appends (side, price) to the levels a pending checkpoint waits for.
void checkpoint_wait_add(InstrumentState& inst, uint8_t side, int64_t price);

}  // namespace qx::engine
