// Bar-range volume profile.
#include "bars/range_profile.hpp"

#include <algorithm>
#include <bit>

#include "bars/footprint.hpp"

namespace qx::bars {

namespace {

// Builds the volume profile of a span of bars, redoing as little work as it can.
// profile_build_range first tries to leave the profile alone, then to subtract bars that dropped
// off the front with remove_bar, and otherwise does a full build. A full build joins loose bars at
// the front, cached 16-bar block profiles, and a tail that grows as bars close. The cache, tail,
// miss lists and flags live in RangeProfile and persist between calls; a change of the series
// generation makes cached blocks and tail unusable.
void add_bar(VolumeProfile& p, const BarSeries& s, uint64_t j) {
  profile_add_bar_cells(p, footprint_bar_cells(s, j));
}

// A key range with min above max means no dense rows, so both this test and the overflow test must
// hold.
bool profile_empty(const VolumeProfile& p) {
  return p.min_key > p.max_key && p.overflow.empty();
}

// The union of the non-empty dense windows of bars a ..= b.
std::optional<std::pair<int64_t, int64_t>> window_union(const BarSeries& s, uint64_t a, uint64_t b) {
  // Stays empty when no bar in the span has window rows. Overflow prices are not counted, so the
  // result sizes the dense window only.
  std::optional<std::pair<int64_t, int64_t>> u;
  for (uint64_t j = a; j <= b && j < s.bars.size(); ++j) {
    const CellWindow& w = s.windows[j];
    if (w.rows == 0) continue;
    const int64_t lo = w.base_price, hi = sat_add(w.base_price, static_cast<int64_t>(w.rows) - 1);
    if (!u)
      u = std::make_pair(lo, hi);
    else
      u = std::make_pair(std::min(u->first, lo), std::max(u->second, hi));
  }
  return u;
}

// Leaves cached blocks and the tail alone, so a later non-empty range can still use them.
void reset_to_empty(RangeProfile& st) {
  profile_clear(st.profile);
  st.changed_keys.reset();
  st.built_last.reset();
  st.reached_newest = st.invalid = st.roll = 0;
  st.builds += 1;
}

// Subtracts one bar in ascending price order: overflow below the dense base, dense rows, then the
// remaining overflow. It stops at the first cell that cannot be removed, leaving the profile half
// subtracted, so after false the caller must rebuild in full.
bool remove_bar(RangeProfile& st, const BarSeries& s, uint64_t j, uint64_t last, std::pair<int64_t, int64_t>& ch) {
  const BarCells c = footprint_bar_cells(s, j);
  const SparseCell* ov = c.overflow;
  const SparseCell* split = std::lower_bound(ov, ov + c.overflow_count, c.base_price,
                                             [](const SparseCell& x, int64_t p) { return x.price < p; });
  for (const SparseCell* x = ov; x != split; ++x)
    if (!profile_remove_cell(st.profile, x->price, x->cell, s, j, last, ch)) return false;
  for (uint64_t k = 0; k < c.dense_count; ++k)
    if (!c.dense[k].empty() &&
        !profile_remove_cell(st.profile, c.base_price + static_cast<int64_t>(k), c.dense[k], s, j, last, ch))
      return false;
  for (const SparseCell* x = split; x != ov + c.overflow_count; ++x)
    if (!profile_remove_cell(st.profile, x->price, x->cell, s, j, last, ch)) return false;
  // Pull the touched key range in past rows that became empty.
  VolumeProfile& p = st.profile;
  while (p.min_key <= p.max_key && p.window[static_cast<uint64_t>(p.min_key - p.base_key)].empty()) ++p.min_key;
  while (p.min_key <= p.max_key && p.window[static_cast<uint64_t>(p.max_key - p.base_key)].empty()) --p.max_key;
  // No dense row is left, so the range returns to the inverted limits that profile_empty and
  // profile_merge read as empty.
  if (p.min_key > p.max_key) {
    p.min_key = kI64Max;
    p.max_key = kI64Min;
  }
  return true;
}

}  // namespace

void profile_merge(VolumeProfile& dst, const VolumeProfile& src) {
  BarCells c;
  if (src.min_key <= src.max_key) {
    // Views the source rows in place, starting at min_key rather than at the window's base, so
    // unused rows at either end are not visited.
    c.dense = src.window.data() + (src.min_key - src.base_key);
    c.dense_count = static_cast<uint64_t>(src.max_key - src.min_key) + 1;
    c.base_price = src.min_key;
  }
  c.overflow = src.overflow.data();
  c.overflow_count = src.overflow.size();
  profile_add_bar_cells(dst, c);
}

RangeProfile range_profile_new() {
  return RangeProfile{};
}

void range_profile_reset(RangeProfile& st) {
  profile_clear(st.profile);
  st.range.reset();
  st.built_last.reset();
  st.changed_keys.reset();
  // Freed entries keep their profiles and window storage; only the block number is dropped.
  for (BlockProfile& b : st.blocks) b.block = kNoBlock;
  st.tail_block = kNoBlock;
  st.reached_newest = st.invalid = st.roll = 0;
}

// Prefers a free entry, then eviction once the limit is reached, then growth. Growth may move the
// vector's elements, so pointers into st.blocks must not be held across this call.
size_t profile_block_slot(RangeProfile& st, uint64_t b0, uint64_t b1, uint64_t limit) {
  for (size_t i = 0; i < st.blocks.size(); ++i)
    if (st.blocks[i].block == kNoBlock) return i;
  if (st.blocks.size() >= limit && !st.blocks.empty()) {
    size_t best = 0;
    bool found = false;
    for (size_t i = 0; i < st.blocks.size(); ++i) {
      const uint64_t b = st.blocks[i].block;
      // Blocks of the range being built are spared; among the others the lowest-numbered, and so
      // oldest, is evicted. If none lies outside the range, slot 0 is given up.
      if (b >= b0 && b < b1) continue;
      if (!found || b < st.blocks[best].block) {
        best = i;
        found = true;
      }
    }
    return found ? best : 0;
  }
  BlockProfile bp;
  bp.profile.window.reserve(st.block_capacity);
  st.blocks.push_back(std::move(bp));
  return st.blocks.size() - 1;
}

void profile_build_range(RangeProfile& st, const BarSeries& s, uint64_t first, uint64_t last) {
  const uint64_t n = s.bars.size();
  if (last < first || first >= n) {
    // A repeated empty request on an unchanged empty profile only records the new range and does
    // not count as a build.
    if (st.range && !st.built_last && st.generation == s.generation && profile_empty(st.profile) && !st.invalid) {
      st.range = std::make_pair(first, last);
      return;
    }
    st.range = std::make_pair(first, last);
    st.generation = s.generation;
    reset_to_empty(st);
    return;
  }
  // first < n holds here, so n is at least 1 and n - 1 cannot wrap.
  const uint64_t lastc = std::min(last, n - 1);
  const bool roll = st.roll;
  // The roll request is used up by this call, whichever path it ends on.
  st.roll = 0;
  const bool newest = last >= n - 1;
  const bool same_gen = st.generation == s.generation;
  // The clamped end is compared, not the requested one. With 100 bars, requests ending at 120 and
  // at 500 both clamp to 99, so the second reuses the profile.
  if (st.range && st.range->first == first && same_gen && !st.invalid && st.built_last == lastc &&
      st.reached_newest == newest) {
    st.range = std::make_pair(first, last);
    return;
  }
  // Rolling fits when the end is unchanged at the newest bar and the start moved forward by at
  // most 32 bars. Going from 10..99 to 13..99 removes bars 10, 11 and 12.
  if (roll && st.range && same_gen && !st.invalid && st.reached_newest && newest && st.built_last == lastc) {
    const uint64_t of = st.range->first, ol = st.range->second;
    if (first >= of && first <= ol && first - of <= 32) {
      std::pair<int64_t, int64_t> ch{kI64Max, kI64Min};
      bool ok = true;
      for (uint64_t j = of; j < first && ok; ++j) ok = remove_bar(st, s, j, lastc, ch);
      if (ok) {
        profile_recompute_summary(st.profile);
        // Keys touched by this roll widen the pending changed range instead of replacing it, so
        // earlier rolls stay covered.
        if (ch.first <= ch.second) {
          if (st.changed_keys)
            st.changed_keys = std::make_pair(std::min(st.changed_keys->first, ch.first),
                                             std::max(st.changed_keys->second, ch.second));
          else
            st.changed_keys = ch;
        }
        st.rolls += 1;
        st.range = std::make_pair(first, last);
        return;
      }
    }
  }
  // Full build.
  st.range = std::make_pair(first, last);
  profile_clear(st.profile);
  st.changed_keys.reset();
  // Sizes the window once for the whole range before bars are added.
  if (auto u = window_union(s, first, lastc)) profile_cover_range(st.profile, u->first, u->second);
  const uint64_t closed = s.bar_open ? n - 1 : n;
  // b0 rounds up and b1 rounds down, so blocks b0 up to but not including b1 lie wholly inside the
  // range and hold closed bars. For closed bars 5..100, b0 is 1 and b1 is 6: blocks cover 16..95,
  // leaving 5..15 and 96..100.
  const uint64_t b0 = (first + 15) / 16;
  const uint64_t b1 = std::min((lastc + 1) / 16, closed / 16);
  // With fewer than two whole blocks the bars are added directly. Adding 2 to b0 avoids an
  // unsigned wrap when b1 is below b0.
  if (b1 < b0 + 2) {
    for (uint64_t j = first; j <= lastc; ++j) add_bar(st.profile, s, j);
  } else {
    if (st.blocks_generation != s.generation) {
      for (BlockProfile& b : st.blocks) b.block = kNoBlock;
      st.recent_misses.clear();
      st.blocks_generation = s.generation;
    }
    const uint64_t limit = (lastc - first + 1) / 16 + 2;
    if (st.blocks.size() >= std::max(st.min_blocks, limit)) st.blocks.resize(std::max(st.min_blocks, limit));
    auto cached = [&](uint64_t k) -> BlockProfile* {
      for (BlockProfile& b : st.blocks)
        if (b.block == k) return &b;
      return nullptr;
    };
    auto grow_capacity = [&](uint64_t keys) {
      // Rounds up to a power of two, so 5,000 keys give 8,192. The tail is enlarged too because
      // promotion swaps its storage with a block's.
      st.block_capacity = std::bit_ceil(keys);
      for (BlockProfile& b : st.blocks)
        if (b.profile.window.capacity() < st.block_capacity) b.profile.window.reserve(st.block_capacity);
      if (st.tail.window.capacity() < st.block_capacity) st.tail.window.reserve(st.block_capacity);
    };
    // Tail promotion.
    if (st.tail_block != kNoBlock && st.tail_generation == s.generation && st.tail_block >= b0 && st.tail_block < b1) {
      if (cached(st.tail_block)) {
        st.tail_block = kNoBlock;
      } else {
        const uint64_t bs = st.tail_block * 16, be = bs + 16;
        if (st.tail_next_bar > be) {
          profile_clear(st.tail);
          st.tail_next_bar = bs;
        }
        for (uint64_t j = std::max(st.tail_next_bar, bs); j < be; ++j) add_bar(st.tail, s, j);
        profile_recompute_summary(st.tail);
        const size_t slot = profile_block_slot(st, b0, b1, limit);
        // Swapping hands the finished profile over without copying; the evicted storage becomes
        // the next tail.
        std::swap(st.blocks[slot].profile, st.tail);
        st.blocks[slot].block = st.tail_block;
        profile_clear(st.tail);
        std::erase(st.recent_misses, st.tail_block);
        st.tail_block = kNoBlock;
      }
    }
    for (uint64_t j = first; j < 16 * b0; ++j) add_bar(st.profile, s, j);
    st.misses.clear();
    for (uint64_t k = b0; k < b1; ++k) {
      // A block missed for the first time is added straight to the result and noted. It gets a
      // cache entry only if the next build through this path misses it again, so one-off ranges do
      // not evict useful blocks.
      if (BlockProfile* b = cached(k)) {
        profile_merge(st.profile, b->profile);
      } else if (std::find(st.recent_misses.begin(), st.recent_misses.end(), k) != st.recent_misses.end()) {
        const size_t slot = profile_block_slot(st, b0, b1, limit);
        BlockProfile& bp = st.blocks[slot];
        profile_clear(bp.profile);
        bp.block = k;
        if (auto u = window_union(s, 16 * k, 16 * k + 15)) {
          const uint64_t keys = static_cast<uint64_t>(u->second - u->first) + 1;
          if (keys <= 2'097'152 && keys > st.block_capacity) grow_capacity(keys);
          profile_cover_range(bp.profile, u->first, u->second);
        }
        for (uint64_t j = 16 * k; j < 16 * k + 16; ++j) add_bar(bp.profile, s, j);
        profile_recompute_summary(bp.profile);
        profile_merge(st.profile, bp.profile);
      } else {
        st.misses.push_back(k);
        for (uint64_t j = 16 * k; j < 16 * k + 16; ++j) add_bar(st.profile, s, j);
      }
    }
    std::swap(st.recent_misses, st.misses);
    // The unfinished block stops before the open bar, whose cells can still change; that bar is
    // added separately below.
    const uint64_t ps = 16 * b1, pe = std::min(lastc + 1, closed);
    if (ps < pe) {
      // A tail ending exactly at pe can be merged as it is. A range that stops short of the newest
      // bar must not rebuild or extend the tail, so its bars are added directly.
      const bool tail_fits = st.tail_block == b1 && st.tail_generation == s.generation && st.tail_next_bar == pe;
      if (tail_fits || lastc + 1 >= n) {
        if (st.tail_block != b1 || st.tail_generation != s.generation || st.tail_next_bar > pe) {
          profile_clear(st.tail);
          st.tail_block = b1;
          st.tail_next_bar = ps;
          st.tail_generation = s.generation;
        }
        for (; st.tail_next_bar < pe; ++st.tail_next_bar) add_bar(st.tail, s, st.tail_next_bar);
        profile_merge(st.profile, st.tail);
      } else {
        for (uint64_t j = ps; j < pe; ++j) add_bar(st.profile, s, j);
      }
    }
    for (uint64_t j = std::max(pe, ps); j <= lastc; ++j) add_bar(st.profile, s, j);
  }
  profile_recompute_summary(st.profile);
  st.generation = s.generation;
  st.built_last = lastc;
  st.reached_newest = newest;
  st.invalid = 0;
  st.builds += 1;
}

}  // namespace qx::bars
