#pragma once
// Turning per-price state of an instrument into view rows: traded cells and
// aggressor peaks into ladder rows, pulled and stacked liquidity into row
// columns, the price range a tracker touched lately, and whether a price lies
// in a recent sweep. The DOM ladder calls these page by page while it builds a
// snapshot, touching only pages that exist and prices it shows.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "bars/cells.hpp"
#include "book/pullstack.hpp"
#include "core/paged.hpp"
#include "flow/groups.hpp"
#include "flow/state.hpp"

namespace qx::engine {

// DOM row flags.
inline constexpr uint16_t kRowBig = 0x01;
inline constexpr uint16_t kRowSwept = 0x02;
inline constexpr uint16_t kRowIceberg = 0x04;
inline constexpr uint16_t kRowBestBid = 0x08;
inline constexpr uint16_t kRowBestAsk = 0x10;
inline constexpr uint16_t kRowLastTrade = 0x20;
inline constexpr uint16_t kRowAnchor = 0x40;
inline constexpr uint16_t kRowCrossed = 0x80;

// One ladder row of a DOM snapshot.
struct DomRow {
  bars::FootprintCell traded;  // the session's trades at the row's prices, merged
  int64_t price = 0;           // lowest tick of the row
  int64_t bid_size = 0;
  int64_t ask_size = 0;
  int64_t largest_group = 0;   // largest aggressor order seen at a price of the row
  int64_t pull_stack[4] = {};  // bid pulled, bid stacked, ask pulled, ask stacked
  int64_t bid_hidden = 0;
  int64_t ask_hidden = 0;
  uint32_t bid_orders = 0;
  uint32_t ask_orders = 0;
  uint32_t bid_refills = 0;
  uint32_t ask_refills = 0;
  uint32_t bid_queue_start = 0;
  uint32_t ask_queue_start = 0;
  uint16_t bid_queue_len = 0;
  uint16_t ask_queue_len = 0;
  uint16_t flags = 0;
  uint16_t pad_ = 0;
};
static_assert(sizeof(DomRow) == 160);
static_assert(offsetof(DomRow, price) == 48);
static_assert(offsetof(DomRow, bid_orders) == 128);
static_assert(offsetof(DomRow, flags) == 156);

// Rows running downwards from a top price, `ticks` per row. The row of a price
// p at or below top is floor((top - p) / ticks), taken as ((top - p) x scale)
// >> 32 with scale = ceil(2^32 / ticks).
struct LadderMap {
  int64_t top = 0;  // highest tick of row 0
  uint64_t scale = uint64_t{1} << 32;
  uint32_t ticks = 1;
};
LadderMap ladder_map(int64_t top, uint32_t ticks);
inline uint64_t ladder_row(const LadderMap& m, int64_t price) {
  const unsigned __int128 d = static_cast<uint64_t>(m.top - price);
  return static_cast<uint64_t>((d * m.scale) >> 32);
}

// What the traded-cell merge needs: the prices shown and where rows go.
struct PriceCellMerge {
  int64_t low = 0, high = -1;  // prices merged; every one maps to a row of `rows`
  LadderMap map;
  std::span<DomRow> rows;
  const core::PagedArray<int64_t>* group_peak = nullptr;  // largest aggressor order per price
};
// Merges one 256-price page of the session's traded cells (page key k covers
// prices k x 256 ..) into the rows, raising each row's largest group to the
// aggressor peak at the price.
void view_merge_price_cells(const PriceCellMerge& ctx, int64_t page_key, const flow::LevelCell* page);
// All pages of the session's cells that overlap [ctx.low, ctx.high].
void view_merge_session_cells(const PriceCellMerge& ctx, const core::PagedArray<flow::LevelCell>& cells);

// Four columns per price: bid pulled, bid stacked, ask pulled, ask stacked.
struct PullStackRow {
  int64_t cols[4] = {};
};
// What the pull/stack merge needs; row = price - base.
struct PullStackMerge {
  int64_t low = 0, high = -1;
  const book::PullStack* tracker = nullptr;
  int64_t period = 0;  // the tracker's current period
  std::span<PullStackRow> rows;
  int64_t base = 0;
  uint8_t column = 0;  // 0 bid side, 2 ask side: writes columns c and c + 1
};
// Sums one page of a side's level entries (0 none, else slot + 1) over the
// level's last 8 periods into the rows; levels idle for 8 periods add nothing.
void view_merge_pullstack(const PullStackMerge& ctx, int64_t page_key, const uint32_t* entries);
// Both sides of the tracker over [ctx.low, ctx.high] (ctx.column is set per side).
void view_merge_pullstack_sides(PullStackMerge ctx);

// Per side, the price range a tracker touched in each of its last 8 periods.
struct PeriodRanges {
  struct Slot {
    int64_t period = INT64_MIN;  // INT64_MIN: empty
    int64_t low = 1;
    int64_t high = 0;
  };
  Slot sides[2][8];
};
// Widens the range of (side, period) with a price, recycling the period's slot.
void period_ranges_note(PeriodRanges& r, uint8_t side, int64_t period, int64_t price);
// Empties every slot.
void period_ranges_clear(PeriodRanges& r);
// The price range of the side over the 8 periods up to the one holding time_ns
// (period length period_ns); none when no slot qualifies.
std::optional<std::pair<int64_t, int64_t>> range_last_periods(const PeriodRanges& r, uint8_t side, int64_t time_ns,
                                                              int64_t period_ns);

// Whether a price lies in the open sweep (an aggressor order over 2 or more
// prices, within the sweep window after its last trade) or in a price the
// order-flow state still marks as swept at now_ns.
inline bool price_swept_now(const flow::GroupTracker& groups, int64_t now_ns, int64_t price) {
  return flow::group_is_swept(groups, now_ns, price);
}

}  // namespace qx::engine
