#pragma once
// Resting size of each visible price level shown as a queue of blocks: the
// queue is inferred from size changes and traded volume alone (trades chip the
// front, cancels leave the back or shrink every block, arrivals join the back).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qx::scene {

// One row of the book column, as far as the block model reads it.
struct BookRow {
  int64_t price = 0;     // ticks
  int64_t bid_size = 0;  // resting sizes, fixed-point quantity
  int64_t ask_size = 0;
  int64_t sold = 0;    // cumulative volume traded at the bid
  int64_t bought = 0;  // cumulative volume traded at the ask
};

struct Block {
  int64_t size = 0;
  int64_t created = 0;  // frame time the block appeared, ns
  uint8_t origin = 0;   // 0 seen arriving, 1 already resting when watching began, 2 a real order
};
inline constexpr uint8_t kTrueOrder = 2;

inline constexpr uint8_t kMaxBlocks = 12;
inline constexpr int64_t kFlashFadeNs = 340'000'000;
inline constexpr int64_t kCancelFadeNs = 700'000'000;
inline constexpr int64_t kGrowFadeNs = 260'000'000;
inline constexpr int64_t kPendingNs = 300'000'000;

enum class CancelRule : uint8_t { Proportional = 0, Back = 1 };

// One side of one level: the queue front first, and the recent changes that fade.
struct BlockSide {
  std::array<Block, kMaxBlocks> blocks{};
  int64_t last_size = 0;
  int64_t last_traded = 0;
  double flash = 0;  // chipped by trades
  int64_t flash_at = 0;
  double cancelled = 0;
  int64_t cancelled_at = 0;
  double grown = 0;
  int64_t grown_at = 0;
  int64_t pending_traded = 0;  // traded volume not yet matched by a decrease
  int64_t pending_at = 0;
  // Size queued behind the last block that has no block of its own (orders past the
  // twelfth of an order-by-order book); the inferred queue merges into its last block instead.
  int64_t overflow = 0;
  uint8_t count = 0;
};

struct BlockLevel {
  BlockSide bid;
  BlockSide ask;
  int64_t price = 0;
};

// The block model of one book view; the two level lists are reused every frame.
struct BlockBook {
  std::vector<BlockLevel> levels;
  std::vector<BlockLevel> spare;
  int64_t block_size = 1;
  uint32_t grouping = 0;
  bool ascending = false;
  CancelRule cancel_rule = CancelRule::Proportional;
  bool split = false;
};

// A value set at t0 read at `now`, fading linearly to 0 over `duration` ns.
double block_faded(double v, int64_t t0, int64_t now, int64_t duration);

// Updates the automatic block size, then the levels of the given rows.
// `block_size` 0 means automatic, else fixed-point quantity units per block.
void block_book_update(BlockBook& book, int64_t now, std::span<const BookRow> rows, uint32_t grouping,
                       std::optional<int64_t> best_bid, std::optional<int64_t> best_ask, int64_t block_size,
                       CancelRule cancel_rule, bool split);

// The side with its blocks replaced by the level's own orders in queue order (one block per
// order of size >= 1, the first twelve; the sizes of the rest go to `overflow`), written to
// `out`, when the orders add up exactly to the side's resting size. Otherwise `tracked`.
const BlockSide& block_side_true_orders(const BlockSide& tracked, std::span<const uint64_t> orders, BlockSide& out);

// One side's step from its new resting size and cumulative traded volume.
void block_side_update(BlockSide& side, int64_t size, int64_t traded, int64_t now, int64_t block_size,
                       CancelRule cancel_rule, bool split);

// Replaces the queue by the blocks of a first sight of `size` (origin 1).
void block_side_snapshot(BlockSide& side, int64_t size, int64_t now, int64_t block_size, bool split);

// The automatic block size from the mean resting size near the best prices.
int64_t block_auto_size(int64_t current, std::span<const BookRow> rows, uint32_t grouping,
                        std::optional<int64_t> best_bid, std::optional<int64_t> best_ask);

}  // namespace qx::scene
