#pragma once
// Per-trade upkeep of volume profiles beyond what a plain trade does: a trade
// cut short keeps its full size as largest and latest, and the visitor that
// rebuilds a profile from the tape up to a cut-off time plus the first trades
// after it.
#include <cstdint>

#include "bars/cells.hpp"
#include "bars/profile.hpp"
#include "engine/agg/tape_rows.hpp"

namespace qx::engine {

// One trade into a profile at row key; size is what counts in the volumes,
// candidate what the largest and latest trade take (the full trade size).
void profile_add_trade_part(bars::VolumeProfile& p, int64_t key, int64_t size, int64_t candidate, uint8_t side,
                            int64_t time_ns);

// Rebuilds a profile from a tape walk: every trade before the cut-off, then
// the first `limit` trades at or after it, the last of them shortened by
// `partial` (when positive).
struct ProfileTapeVisitor {
  bars::VolumeProfile* profile = nullptr;
  int64_t cutoff_ns = 0;
  uint64_t counter = 0;
  uint64_t limit = 0;
  int64_t partial = 0;

  bool operator()(const TapeVisitTrade& t);
};

}  // namespace qx::engine
