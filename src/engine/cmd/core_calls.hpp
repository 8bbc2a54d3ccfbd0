#pragma once
// Calls on a shard state held without threads (the strategy tester's own
// shard): what a running engine does through shard commands, done directly on
// the caller's thread.
#include <cstdint>
#include <optional>

#include "engine/cmd/orders.hpp"
#include "engine/shard/shard_state.hpp"

namespace qx::engine {

// Publishes the limits in the shard's shared limits record (one writer at a
// time, readers retry), makes them the limits its order checks use, and posts
// the positions they act on to the shard's readers (reason 5), stamped with
// the shard's own time rather than the wall clock.
void core_set_safety_limits(ShardState& s, const SafetyLimits& limits);

// The state digest of the instrument in slot `slot` of the shard's slot table
// (an instrument id); none for a slot beyond the table or an empty one.
std::optional<uint64_t> core_instrument_digest_by_slot(const ShardState& s, uint32_t slot);

// The 64-bit state digest of one instrument: equal for two runs over the same events.
uint64_t instrument_state_digest(const InstrumentState& inst);

}  // namespace qx::engine
