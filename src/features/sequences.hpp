#pragma once
// List-valued reads of scripts, handed out in slices: a bar's footprint rows,
// its stacked imbalance runs, and the naked points of control of earlier sessions.

#include <cstdint>
#include <vector>

#include "features/frame.hpp"

namespace qx::features {

// One call site (from the manifest's seqs).
struct SequenceSite {
  uint8_t kind = 0;    // 0 footprint rows, 1 stacked runs, 2 naked POCs
  uint8_t side = 2;    // stacked runs: 0 sell, 1 buy, 2 both
  uint16_t value = 0;  // kinds 0 and 1: series index; kind 2: n sessions
};

// Values of one item.
inline constexpr size_t kSequenceItemValues = 8;

// Reused between reads: the naked-POC list of the last read. Footprint rows
// and runs come from the series' own column cache.
struct SequenceCache {
  std::vector<NakedPocSession> naked;
};

struct SequenceRead {
  uint64_t written;
  bool more;
};

// Writes up to `capacity` items (8 doubles each) from item `start` on; bar −1 = the latest.
SequenceRead sequence_read(FeatureFrame& f, SequenceCache& cache, const SequenceSite& site, int64_t bar, uint64_t start,
                           double* out, uint64_t capacity);

}  // namespace qx::features
