#pragma once
// Market-by-order book: every resting order in its price queue, with the
// aggregated level view kept as a complete level book.
#include <cstdint>
#include <expected>
#include <vector>

#include "book/level_book.hpp"
#include "book/order_map.hpp"

namespace qx::book {

inline constexpr uint32_t kNoSlot = 0xFFFFFFFFu;
// Most order slots a book can hold: slot numbers are 32-bit and 0xFFFFFFFF means none.
inline constexpr int64_t kMaxOrderCapacity = 4'294'967'294;

// One resting order.
struct MboOrder {
  uint64_t id = 0;
  int64_t price = 0;
  int64_t size = 0;
  uint32_t prev = kNoSlot;
  uint32_t next = kNoSlot;  // free slots: the next free slot
};
static_assert(sizeof(MboOrder) == 32);

// One price queue.
// Plain (trivial) so pages of it can be zeroed as bytes; value-initialise with {}.
struct MboLevel {
  int64_t total;  // sum of sizes, saturating
  uint32_t head;
  uint32_t tail;
  uint32_t count;  // 0: the price has no queue
  uint32_t pad_;
};
static_assert(sizeof(MboLevel) == 24);

// Reject code used when every one of the 4,294,967,295 slots is taken.
inline constexpr uint8_t kRejectBookFull = 3;

struct MboBook {
  OrderIdMap orders_by_id;  // id -> (side << 32) | slot
  LevelBook levels;
  std::vector<MboOrder> orders;
  core::PagedArray<MboLevel> queues[2];
  int64_t max_distance = 0;
  int64_t order_capacity = 0;
  uint32_t window_bps = 0;
  uint32_t free_head = kNoSlot;
};

// A new book with room for min(order_capacity, 4,294,967,294) orders.
MboBook mbo_book_new(const BookConfig& config);

// Applies one market event (kinds 3 to 9).
BookChange mbo_book_apply_event(MboBook& b, const core::MarketEvent& ev, int64_t now_ns);
// Drops every order of side 0 or 1.
void mbo_clear_side(MboBook& b, uint8_t side);
// Appends the sizes of the orders queued at a price, front first.
void mbo_level_order_sizes(const MboBook& b, uint8_t side, int64_t price, std::vector<int64_t>& out);
// Feeds the book into the instrument state digest.
void mbo_book_digest(const MboBook& b, StateDigest& d);
// Instrument reset: both sides and the level view cleared.
void mbo_book_reset(MboBook& b);
// Number of resting orders.
inline uint64_t mbo_resting(const MboBook& b) {
  return b.orders_by_id.count;
}

}  // namespace qx::book
