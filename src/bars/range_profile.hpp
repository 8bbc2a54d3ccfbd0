#pragma once
// Volume profile of a range of bars, kept current through a cache of
// 16-bar block profiles, a tail of the newest block and rolling removals.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "bars/profile.hpp"
#include "bars/series.hpp"

namespace qx::bars {

inline constexpr uint64_t kNoBlock = ~uint64_t{0};

struct BlockProfile {
  VolumeProfile profile;
  uint64_t block = kNoBlock;  // kNoBlock: free
};

struct RangeProfile {
  std::optional<uint64_t> built_last;
  std::optional<std::pair<int64_t, int64_t>> changed_keys;
  std::optional<std::pair<uint64_t, uint64_t>> range;
  VolumeProfile profile = profile_new();
  std::vector<BlockProfile> blocks;
  std::vector<uint64_t> recent_misses;
  std::vector<uint64_t> misses;
  VolumeProfile tail;
  uint64_t generation = 0;
  uint64_t builds = 0;
  uint64_t blocks_generation = 0;
  uint64_t block_capacity = 0;
  uint64_t min_blocks = 0;
  uint64_t tail_block = kNoBlock;
  uint64_t tail_next_bar = 0;
  uint64_t tail_generation = 0;
  uint64_t rolls = 0;
  uint8_t reached_newest = 0;
  uint8_t invalid = 0;
  uint8_t roll = 0;
};

RangeProfile range_profile_new();
// Brings `profile` up to date for bars first ..= last (last may lie beyond the newest bar).
void profile_build_range(RangeProfile& st, const BarSeries& s, uint64_t first, uint64_t last);
// Starts over after the oldest bars went (indexes shifted, generation kept):
// the profile cleared, no range, every cached block freed, no tail.
void range_profile_reset(RangeProfile& st);
// A cache position for a block: a free entry, a victim outside [b0, b1), or a new entry.
size_t profile_block_slot(RangeProfile& st, uint64_t b0, uint64_t b1, uint64_t limit);
// Merges one profile's rows into another.
void profile_merge(VolumeProfile& dst, const VolumeProfile& src);

}  // namespace qx::bars
