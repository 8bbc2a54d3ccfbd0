#pragma once
// Bar series built from the trades an instrument has already seen: when a view
// asks for a series the instrument does not have (or its session changed
// under one), the shard replays the rows of its tapes into it in slices of at
// most about 1.5 ms per pass, so events keep flowing meanwhile. Once a second,
// series no view uses any more are evicted.
#include <cstdint>

#include "engine/shard/shard_state.hpp"

namespace qx::engine {

// Adds a series of the bar type to instrument i that is built from the tapes before
// views see it; returns its slot, or none when the bar type is refused.
std::optional<size_t> instrument_add_series(InstrumentState& inst, const BarSpec& spec, int64_t now);

// One catch-up step over every series still to build; `clock` reads wall time (ns).
void shard_catch_up_series(ShardState& s, int64_t (*clock)());
// The same with a clock read through `ctx` (a visual run slices by its own clock).
void shard_catch_up_series(ShardState& s, int64_t (*clock)(const void* ctx), const void* ctx);

// Evicts unused series: of those no view uses, at most the two most recently
// used stay, and none unused for 60 s or more.
void shard_evict_series(ShardState& s, int64_t now);

}  // namespace qx::engine
