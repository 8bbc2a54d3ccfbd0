#pragma once
// The order-management state folded into one running 64-bit digest, and the
// fixed-size rows and position snapshots views read.
#include <cstdint>
#include <optional>
#include <vector>

#include "oms/state.hpp"

namespace qx::oms {

// A running digest: the xxHash64 eight-byte step per folded word.
struct RunningDigest {
  uint64_t acc = 0x27d4eb2f165667c5ULL;
  uint64_t count = 0;
  void fold(uint64_t v);
  // The digest command's finish.
  uint64_t finish() const;
};

// Folds what decides the state's future behaviour, independent of slot reuse.
void oms_state_digest(const OmsState& s, RunningDigest& d);

struct OmsPositionSnapshot {
  i128 cost = 0;
  int64_t position = 0;
  int64_t realised = 0;
  int64_t unrealised = 0;
  int64_t lockout_until = 0;
  uint32_t instrument_id = 0;
  uint32_t working_count = 0;
};

// The instrument's working orders, by id; the vector keeps its capacity.
void oms_list_open_orders(const OmsState& s, uint32_t instrument_id, std::vector<OrderRow>& rows);
std::optional<OrderRow> oms_order_row(const OmsState& s, uint64_t id);
OmsPositionSnapshot oms_position_snapshot(const OmsState& s, uint32_t instrument_id);
// The account's profit within the current trading day over all its shards:
// the money realised since the roll plus the open profit's change since it,
// so a position held over a roll counts once across the two days
// (saturating). The other shards are read from the slots they published for
// the same day.
int64_t oms_account_day_profit(const OmsState& s);
std::optional<uint32_t> oms_order_instrument(const OmsState& s, uint64_t id);

}  // namespace qx::oms
