#pragma once
// The cell arena of a bar series: the dense cell windows of all its bars in bar
// order, addressed by one running cell index, kept in blocks instead of one array.
//
// A day's footprint cells only ever grow at the end, so the arena grows by one
// block at a time (65,536 cells, 3 MiB, once it is that large) and the pool
// prepares only the next block ahead, never a copy of everything held twice its
// size. Every bar's window lies whole in one block, so a reader still gets a
// window as one contiguous run of cells. The region of the open (newest) bar, from
// the cell `begin_window` marked to the end, always lies in the last block: when it
// would outgrow that block it moves, alone, to the start of a new one (made large
// enough for it), and the old block ends where that region began. Removing cells
// at the front frees the blocks nothing can be asked of any more.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bars/cells.hpp"
#include "bars/pooled.hpp"
#include "core/paged_pool.hpp"

namespace qx::bars {

class CellArena {
 public:
  static constexpr uint64_t kBlockCells = 65'536;

  CellArena() = default;
  CellArena(const CellArena& o) { copy_from(o); }
  CellArena& operator=(const CellArena& o) {
    if (this != &o) {
      release();
      copy_from(o);
    }
    return *this;
  }
  CellArena(CellArena&& o) noexcept { take(o); }
  CellArena& operator=(CellArena&& o) noexcept {
    if (this != &o) {
      release();
      take(o);
    }
    return *this;
  }
  ~CellArena() { release(); }

  uint64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Cells the arena takes without a new block.
  uint64_t capacity() const {
    if (blocks_.empty()) return 0;
    const Block& b = blocks_.back();
    return static_cast<uint64_t>(b.start) + b.cap;
  }
  // Blocks held and the bytes they take.
  uint64_t block_count() const { return blocks_.size(); }
  uint64_t bytes_held() const {
    uint64_t n = 0;
    for (const Block& b : blocks_) n += b.cap * sizeof(FootprintCell);
    return n;
  }

  // Cell i; cells i .. the end of i's window follow it in memory.
  FootprintCell* at(uint64_t i) {
    const Block& b = block_of(i);
    return b.cells + (static_cast<int64_t>(i) - b.start);
  }
  const FootprintCell* at(uint64_t i) const { return const_cast<CellArena*>(this)->at(i); }
  FootprintCell& operator[](uint64_t i) { return *at(i); }
  const FootprintCell& operator[](uint64_t i) const { return *at(i); }

  // The next cells belong to a new window: they start the open region.
  // A block made larger than the others for one wide window is cut back to the
  // cells it holds once that window closed: the next windows take a new block.
  // The first block keeps the room the series was made with.
  void begin_window() {
    open_from_ = size_;
    if (blocks_.empty()) return;
    Block& b = blocks_.back();
    const uint64_t used = static_cast<uint64_t>(static_cast<int64_t>(size_) - b.start);
    if (!b.wide || used == 0 || used >= b.cap / 2) return;
    void* c = std::realloc(b.cells, bytes_of(used));
    if (c == nullptr) core::pool_out_of_memory(bytes_of(used));
    b.cells = static_cast<FootprintCell*>(c);
    b.cap = used;
  }
  // The open region starts at cell i (after the arena was rebuilt); i is a cell of
  // the last block or the end.
  void set_open_from(uint64_t i) { open_from_ = std::max<uint64_t>(i, blocks_.empty() ? 0 : first_of_last()); }
  uint64_t open_from() const { return open_from_; }

  // Grows to n cells (new cells empty) or cuts back to n (n not below the open
  // region's start).
  void resize(uint64_t n) {
    if (n <= size_) {
      size_ = std::max(n, open_from_);
      return;
    }
    if (n > capacity()) grow_tail(n - open_from_);
    FootprintCell* c = at(size_);
    std::fill(c, c + (n - size_), FootprintCell{});
    size_ = n;
    announce_when_half_full();
  }
  void push_back(const FootprintCell& c) {
    if (size_ == capacity()) grow_tail(size_ + 1 - open_from_);
    *at(size_) = c;
    ++size_;
    announce_when_half_full();
  }
  // Room for n cells in total without another block.
  void reserve(uint64_t n) {
    if (n > capacity()) grow_tail(n - open_from_);
  }
  // A first block of n cells straight from the heap, announcing nothing (an empty
  // arena only; see PooledArray::reserve_from_heap).
  void reserve_from_heap(uint64_t n) {
    if (!blocks_.empty() || n == 0) return;
    void* c = std::malloc(bytes_of(n));
    if (c == nullptr) core::pool_out_of_memory(bytes_of(n));
    blocks_.reserve_from_heap(4);  // below half full, the first block announces nothing either
    blocks_.push_back(Block{static_cast<FootprintCell*>(c), n, 0, false});
  }
  void clear() { release(); }
  // Removes the first n cells; later cells move down by n. Blocks left without a
  // cell are freed.
  void erase_front(uint64_t n) {
    n = std::min(n, size_);
    if (n == 0) return;
    size_t drop = 0;
    while (drop + 1 < blocks_.size() && blocks_[drop + 1].start <= static_cast<int64_t>(n)) ++drop;
    for (size_t k = 0; k < drop; ++k) free_block(blocks_[k]);
    blocks_.erase(blocks_.begin(), blocks_.begin() + static_cast<ptrdiff_t>(drop));
    for (Block& b : blocks_) b.start -= static_cast<int64_t>(n);
    size_ -= n;
    open_from_ = open_from_ > n ? open_from_ - n : 0;
    open_from_ = std::max<uint64_t>(open_from_, first_of_last());
  }
  // Gives the announced next block back.
  void withdraw() {
    core::pool_free_page(next_);
    blocks_.withdraw();
  }

 private:
  struct Block {
    FootprintCell* cells = nullptr;
    uint64_t cap = 0;   // cells
    int64_t start = 0;  // running index of cells[0]; below 0 after the front was removed
    bool wide = false;  // made larger than kBlockCells for one window
  };

  uint64_t first_of_last() const { return static_cast<uint64_t>(std::max<int64_t>(blocks_.back().start, 0)); }

  const Block& block_of(uint64_t i) const {
    const Block& last = blocks_.back();
    if (static_cast<int64_t>(i) >= last.start) return last;
    auto it = std::upper_bound(blocks_.begin(), blocks_.end(), static_cast<int64_t>(i),
                               [](int64_t v, const Block& b) { return v < b.start; });
    return *(it - 1);
  }

  static uint64_t bytes_of(uint64_t cells) { return cells * sizeof(FootprintCell); }

  // A block for at least `need` cells: the announced one when it fits, else the heap.
  FootprintCell* take_block(uint64_t cap) {
    core::PoolReservation held = next_;
    next_ = core::PoolReservation{};
    if (held.count != 0) {
      void* b = core::pool_redeem(held, alignof(FootprintCell), bytes_of(held.count), held.count == cap);
      if (b != nullptr && held.count == cap) return static_cast<FootprintCell*>(b);
      if (b != nullptr) core::pool_free(b, alignof(FootprintCell), bytes_of(held.count));
    }
    core::pool_count_miss();
    void* b = std::malloc(bytes_of(cap));
    if (b == nullptr) core::pool_out_of_memory(bytes_of(cap));
    return static_cast<FootprintCell*>(b);
  }

  void free_block(Block& b) {
    core::pool_free(b.cells, alignof(FootprintCell), bytes_of(b.cap));
    b.cells = nullptr;
  }

  // A block that came without an announcement (the first one, given straight
  // from the heap, or any block after the reservations were withdrawn) announces
  // the next block once it is half full, as a pooled array does: the growth that
  // fills it then finds that block ready.
  void announce_when_half_full() {
    if (next_.count != 0) return;
    const Block& b = blocks_.back();
    if (static_cast<int64_t>(size_) - b.start < static_cast<int64_t>(b.cap / 2)) return;
    announce_next(b.cap);
  }
  void announce_next(uint64_t cap) {
    const uint64_t next = std::min(kBlockCells, std::bit_ceil(2 * cap));
    core::pool_reserve_class(next_, next, alignof(FootprintCell), bytes_of(next));
  }

  // The open region moves, alone, to a new block of room for `need` cells; the
  // old block ends where it began. Blocks double up to kBlockCells, then stay
  // that size unless one window needs more.
  void grow_tail(uint64_t need) {
    const uint64_t held = size_ - open_from_;
    const uint64_t step = blocks_.empty() ? 256 : std::min(kBlockCells, std::bit_ceil(2 * blocks_.back().cap));
    // A window wider than that doubles its own block as it grows, as one array would.
    const uint64_t cap = need <= step ? step : std::bit_ceil(need);
    FootprintCell* c = take_block(cap);
    if (held > 0) std::memcpy(static_cast<void*>(c), at(open_from_), bytes_of(held));
    if (!blocks_.empty() && static_cast<int64_t>(open_from_) <= blocks_.back().start) {
      free_block(blocks_.back());
      blocks_.pop_back();
    }
    blocks_.push_back(Block{c, cap, static_cast<int64_t>(open_from_), cap > kBlockCells});
    // The next block is announced now: a window that fills this one finds it ready.
    announce_next(cap);
  }

  void release() {
    for (Block& b : blocks_) std::free(b.cells);
    blocks_.clear();
    size_ = 0;
    open_from_ = 0;
    withdraw();
  }

  void copy_from(const CellArena& o) {
    if (o.size_ == 0) return;
    // One block holding everything, the open region where it was.
    Block b{static_cast<FootprintCell*>(std::malloc(bytes_of(o.size_))), o.size_, 0};
    if (b.cells == nullptr) core::pool_out_of_memory(bytes_of(o.size_));
    for (const Block& x : o.blocks_) {
      const int64_t lo = std::max<int64_t>(x.start, 0);
      const int64_t hi = std::min<int64_t>(x.start + static_cast<int64_t>(x.cap), static_cast<int64_t>(o.size_));
      if (hi > lo) std::memcpy(static_cast<void*>(b.cells + lo), x.cells + (lo - x.start), bytes_of(uint64_t(hi - lo)));
    }
    blocks_.push_back(b);
    size_ = o.size_;
    open_from_ = o.open_from_;
  }

  void take(CellArena& o) {
    blocks_ = std::move(o.blocks_);
    size_ = o.size_;
    open_from_ = o.open_from_;
    next_ = o.next_;
    o.size_ = 0;
    o.open_from_ = 0;
    o.next_ = {};
  }

  PooledArray<Block> blocks_;  // grows through the pool too: the hot path never asks the heap
  uint64_t size_ = 0;
  uint64_t open_from_ = 0;  // first cell of the open bar's region (it lies in the last block)
  core::PoolReservation next_;
};

}  // namespace qx::bars
