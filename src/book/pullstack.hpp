#pragma once
// Pulled and stacked liquidity per price level over a rolling window of 8
// time buckets, for the levels near the best price, with a fixed slot pool.
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "book/level_book.hpp"
#include "core/paged.hpp"

namespace qx::book {

// One tracked level.
struct PullStackSlot {
  int64_t key;         // the level's price
  int64_t bucket;      // bucket of the slot's latest change
  int64_t pulled[8];   // ring by bucket & 7
  int64_t stacked[8];  // ring by bucket & 7
  uint8_t side;
  uint8_t pad_[7];
};
static_assert(sizeof(PullStackSlot) == 152);

inline constexpr uint32_t kMaxPullStackSlots = 4'294'967'294u;

struct PullStack {
  core::PagedArray<uint32_t> levels[2];  // price -> slot + 1
  // Zero-filled at creation by calloc; never grows.
  std::unique_ptr<PullStackSlot[], decltype(&std::free)> slots{nullptr, &std::free};
  uint32_t slot_count = 0;
  std::vector<uint32_t> free_slots;
  int64_t bucket_ns = 0;
  int64_t max_distance = 0;
  int64_t next_expiry = INT64_MIN;
  uint64_t dropped = 0;
  uint32_t window_ms = 0;
  uint32_t scan_cursor = 0;
};

// A pull-stack of min(slot_count, 4,294,967,294) slots.
PullStack pullstack_new(uint32_t window_ms, int64_t max_distance, uint64_t slot_count);
void pullstack_clear(PullStack& s);
int64_t pullstack_bucket(const PullStack& s, int64_t time_ns);
std::optional<uint32_t> pullstack_slot_of(const PullStack& s, uint8_t side, int64_t price);
std::optional<uint32_t> pullstack_track_order(PullStack& s, uint8_t side, int64_t price, bool has_best, int64_t best,
                                              int64_t bucket);
// One level change of the book, with the best price of its side after the change.
void pullstack_record_change(PullStack& s, const LevelChange& c, bool has_best, int64_t best, int64_t time_ns);
// (pulled, stacked) of a slot over the window ending at bucket.
std::pair<int64_t, int64_t> pullstack_level_sums(const PullStack& s, uint32_t slot, int64_t bucket);

}  // namespace qx::book
