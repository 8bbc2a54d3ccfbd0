#pragma once
// Trade groups: consecutive trades of one aggressor form one order; groups
// that took two or more prices are sweeps and leave a memory per price.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/paged.hpp"
#include "flow/tape.hpp"

namespace qx::flow {

// A closed group.
struct FlowGroup {
  int64_t first_time = 0;
  int64_t last_time = 0;
  int64_t first_price = 0;
  int64_t last_price = 0;
  int64_t qty = 0;
  uint32_t trades = 0;
  uint32_t number = 0;  // never 0 for a real group
  uint16_t prices = 0;  // price changes + 1; 2 or more marks a sweep
  uint8_t venue = 0;
  uint8_t side = 0;
  uint8_t pad_[4] = {};
};
static_assert(sizeof(FlowGroup) == 56);

struct GroupTracker {
  std::vector<FlowGroup> ring;            // power-of-two length, indexed by number & mask
  core::PagedArray<int64_t> peak;         // largest group volume per price this session
  core::PagedArray<int64_t> swept;        // time until which a sweep is remembered per price
  core::PagedArray<int64_t> swept_block;  // the same per 64-tick block
  // The open group.
  uint64_t last_aux = 0, last_trade_id = 0;
  int64_t first_price = 0, last_price = 0, first_time = 0, last_time = 0, low = 0, high = 0, qty = 0;
  uint32_t number = 0, first_row = 0, last_row = 0, trades = 0;
  uint16_t prices = 0;
  uint8_t venue = 0, side = 0, batch_end = 0;
  int64_t gap = 0;   // ns
  int64_t hold = 0;  // ns
  uint32_t next_number = 1;
  uint32_t last_closed = 0;
  uint32_t mask = 0;
  uint8_t open = 0;
};

// A tracker with a ring of the next power of two >= ring_size (1 below 2, at most 2^30).
GroupTracker group_tracker_new(uint64_t ring_size, uint32_t gap_us, uint32_t hold_ms);
// Applies a trade: appends its tape row; returns the row and a group the trade closed.
std::pair<uint32_t, std::optional<FlowGroup>> group_on_trade(GroupTracker& g, TradeTape& tape, const FlowTrade& t);
// Closes the open group.
FlowGroup group_close(GroupTracker& g, const TradeTape& tape);
// Closes the open group after a batch end once the clock is more than gap past its last trade.
std::optional<FlowGroup> group_close_if_idle(GroupTracker& g, const TradeTape& tape, int64_t clock);
void group_mark_batch_end(GroupTracker& g);
void group_reset(GroupTracker& g);
void group_peak_update(GroupTracker& g, int64_t price);
// (qty, min(prices, 255)) of a group by number, when still known.
std::optional<std::pair<int64_t, uint8_t>> group_lookup(const GroupTracker& g, uint32_t number);
bool group_is_swept(const GroupTracker& g, int64_t now, int64_t price);
// Recent groups newest first (the open one first when it qualifies).
void groups_recent(const GroupTracker& g, int64_t since, int64_t min_qty, uint16_t min_prices, uint64_t limit,
                   std::vector<FlowGroup>& out);

}  // namespace qx::flow
