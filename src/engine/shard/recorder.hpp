#pragma once
// Recorder hand-off: every applied event goes on to the shard's recorder ring
// as core dispatch's last step, so a recording holds exactly what the engine
// applied (inferred trade sides included). The engine also writes checkpoints
// of an instrument's whole book so that a recording is readable from any
// point; a full ring turns into counted drops, a gap mark and a later
// checkpoint, never into back-pressure on the market-data path.
//
// Events the engine writes itself (times of the event being applied, slot =
// instrument id, seq 0 unless said):
//   gap mark          kind 10, side 0, id 0, aux = seq = events lost, flags 1
//   checkpoint clear  kind 3, side 2, id -1, flags 0
//   checkpoint begin  kind 4, id -1, aux N (levels, or orders of an order book), flags 2
//   checkpoint level  kind 2, level side, price, size, aux = order count, flags 2
//   checkpoint order  kind 6, level side, price, order size, id = order id, flags 2
//   checkpoint end    kind 5, id -1, aux N, flags 3
#include <cstdint>

#include "core/market_event.hpp"
#include "engine/shard/shard_state.hpp"

namespace qx::engine {

// Before the event is applied: day change and periodic checkpoint requests,
// the gap mark after drops, and the checkpoint write when one is pending.
void recorder_timing(ShardState& s, uint32_t i, const core::MarketEvent& ev);
// After the event is applied: hands it to the recorder ring (or counts it lost).
void recorder_handoff(ShardState& s, uint32_t i, const core::MarketEvent& applied);
// Writes the instrument's book as a checkpoint when it is due and possible.
void book_checkpoint_to_recording(ShardState& s, uint32_t i, const core::MarketEvent& ev);

}  // namespace qx::engine
