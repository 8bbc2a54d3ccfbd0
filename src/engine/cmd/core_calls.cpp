#include "engine/cmd/core_calls.hpp"

#include <cstdlib>

#include "oms/pnl.hpp"

namespace qx::engine {

void core_set_safety_limits(ShardState& s, const SafetyLimits& limits) {
  if (s.oms.shared)
    oms::shared_write_limits(*s.oms.shared, oms::AccountLimits{limits.max_position, limits.max_order_size,
                                                               limits.max_daily_loss, limits.lockout_minutes});
  shard_apply_safety_limits(s, limits, s.loop_time);
}

uint64_t instrument_state_digest(const InstrumentState& inst) {
  book::StateDigest d;
  instrument_digest(inst, d);
  return d.h ^ d.lanes;
}

std::optional<uint64_t> core_instrument_digest_by_slot(const ShardState& s, uint32_t slot) {
  if (slot >= s.slot_table.size()) return std::nullopt;
  const uint32_t entry = s.slot_table[slot];
  if (entry == 0) return std::nullopt;
  // The table and the instrument list are built together and never change apart.
  if (entry > s.instruments.size()) std::abort();
  return instrument_state_digest(s.instruments[entry - 1]);
}

}  // namespace qx::engine
