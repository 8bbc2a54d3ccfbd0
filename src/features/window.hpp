#pragma once
// Order-flow sums over the last stretch of the instrument clock. Windows up
// to one minute are exact (each trade leaves when it ages out); longer ones
// keep 600 time buckets and let a trade leave with its whole bucket.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "bars/pooled.hpp"
#include "core/paged.hpp"
#include "core/paged_vec.hpp"

namespace qx::features {

// Longest window kept trade by trade.
inline constexpr uint32_t kExactWindowMaxMs = 60000;
// Buckets of a long window, and thresholds one bucketed window can hold.
inline constexpr int64_t kWindowBuckets = 600;
inline constexpr size_t kBucketThresholds = 8;

// One trade of the shared ring.
struct RingTrade {
  int64_t time;
  int64_t price;
  int64_t size;
  uint8_t buyer;
};

// The recent trades behind the exact windows, oldest first, in a pooled
// circular array of a power-of-two size. Trades are numbered by their
// absolute ring index (the frame's `ring_base` is the front's number), and
// trade k sits in slot k & mask, so the front is dropped by moving a counter
// and a steady trade rate neither grows nor moves anything. A full ring
// doubles; the next buffer is announced to the thread's pool when the ring
// fills past half, and a failed announcement (no pool on the thread) is not
// retried on every push, only at the next crossing of the half mark.
class TradeRing {
 public:
  TradeRing() = default;
  TradeRing(const TradeRing&) = delete;  // the windows' tables are not copied either
  TradeRing& operator=(const TradeRing&) = delete;
  TradeRing(TradeRing&& o) noexcept : v_(o.v_), r_(o.r_), front_(o.front_), back_(o.back_) {
    o.v_ = {};
    o.r_ = {};
    o.front_ = o.back_ = 0;
  }
  TradeRing& operator=(TradeRing&& o) noexcept {
    if (this != &o) {
      core::pool_vec_release(r_, v_);
      v_ = o.v_;
      r_ = o.r_;
      front_ = o.front_;
      back_ = o.back_;
      o.v_ = {};
      o.r_ = {};
      o.front_ = o.back_ = 0;
    }
    return *this;
  }
  ~TradeRing() { core::pool_vec_release(r_, v_); }

  uint64_t size() const { return back_ - front_; }
  bool empty() const { return back_ == front_; }
  // Trade i from the front (i < size()).
  const RingTrade& operator[](uint64_t i) const { return v_.data[(front_ + i) & mask()]; }
  // Trade of absolute index k (front <= k < front + size()).
  const RingTrade& at(uint64_t k) const { return v_.data[k & mask()]; }
  // The slots and the mask of absolute indexes, for walks over many trades.
  const RingTrade* slots() const { return v_.data; }
  uint64_t mask() const { return v_.capacity - 1; }
  // The absolute index of the front trade.
  uint64_t front_index() const { return front_; }
  void push_back(const RingTrade& t) {
    const uint64_t n = size();
    if (n == v_.capacity) {
      grow();
    } else if (n == v_.capacity / 2 && r_.count == 0) {
      announce();
    }
    v_.data[back_ & mask()] = t;
    ++back_;
  }
  void pop_front() { drop_front(1); }
  // Drops the n oldest trades (n <= size()).
  void drop_front(uint64_t n) { front_ += n; }
  // Empties the ring and numbers the next trade 0.
  void clear() { front_ = back_ = 0; }

 private:
  void grow();
  void announce();

  core::PoolVec<RingTrade> v_;  // length = capacity: every slot is storage
  core::PoolReservation r_;
  uint64_t front_ = 0;
  uint64_t back_ = 0;
};

// Trades of at least `min` in a window; a `min` below 1 never matches.
struct SizeThreshold {
  int64_t min = 0;
  uint64_t count = 0;
  int64_t volume = 0;
};

// Per-price sums of an exact window. All zeros is a price without trades in
// the window, so an entry emptied by expiry is simply blank again and its
// slot serves the price the next time it trades. Pages of these are cleared
// as bytes, so the type stays trivial: write PriceSums{} for a blank one.
struct PriceSums {
  int64_t buy_volume;
  int64_t sell_volume;
  uint64_t trades;
};

// Largest trade still in the window at one price: absolute ring index and size,
// sizes strictly decreasing from front to back.
struct LargestEntry {
  uint64_t index;
  int64_t size;
};

// One entry of a largest-trade queue, linked both ways (node numbers + 1, 0 = none).
struct LargestNode {
  LargestEntry entry;
  uint32_t prev;
  uint32_t next;
};

// The queue of one price: its first and last node (+ 1); blank = empty.
struct LargestQueue {
  uint32_t front;
  uint32_t back;
};

// Largest-trade queues of every price of an exact window. The queues share
// one pooled array of nodes; a node that leaves a queue goes to the free
// chain and is the next one taken, so the array only grows with the most
// entries ever held at once, and an emptied queue keeps no storage.
struct LargestTable {
  core::PagedArray<LargestQueue> queues;
  bars::PooledArray<LargestNode> nodes;
  uint32_t free = 0;  // first free node + 1, chained through `next`
};

// An exact window over the shared trade ring. The fields every trade and
// expiry touch come first, the per-price tables last.
struct TradeWindow {
  int64_t span_ns = 0;
  uint64_t first = 0;
  // When the trade at `first` leaves (INT64_MAX while the window is empty).
  int64_t due = INT64_MAX;
  int64_t buy_volume = 0;
  int64_t sell_volume = 0;
  uint64_t trades = 0;
  std::vector<SizeThreshold> thresholds;
  uint32_t window_ms = 0;
  bool has_tables = false;  // either per-price table is present
  std::optional<core::PagedArray<PriceSums>> by_price;
  std::optional<LargestTable> largest;
};

// One time bucket of a long window: a (count, volume) pair per threshold, then sums.
struct Bucket {
  uint64_t count[kBucketThresholds];
  int64_t volume[kBucketThresholds];
  int64_t buy_volume;
  int64_t sell_volume;
  uint64_t trades;
};

// A long window of 600 buckets used as a ring.
struct BucketWindow {
  std::vector<SizeThreshold> thresholds;
  std::vector<Bucket> buckets;
  int64_t bucket_ns = 1;
  int64_t buy_volume = 0;
  int64_t sell_volume = 0;
  uint64_t trades = 0;
  int64_t head = INT64_MIN;
  uint32_t window_ms = 0;
  // Where the head bucket sits, kept with `head` so that a trade or a clock
  // move inside the head bucket needs no division: its ring slot, its first
  // nanosecond (clamped) and the first nanosecond of the next bucket (clamped).
  uint32_t head_slot = 0;
  int64_t head_start = INT64_MAX;
  int64_t next_start = INT64_MIN;
};

// Every window of one frame and the ring of recent trades behind the exact ones.
struct RollingWindows {
  TradeRing ring;
  std::vector<TradeWindow> trade_windows;
  std::vector<BucketWindow> bucket_windows;
  uint64_t ring_base = 0;
  int64_t clock = INT64_MIN;
  // No window lets a trade or a bucket go before this time (never later than
  // the first time one does), so a clock move short of it only moves the clock.
  int64_t next_due = INT64_MAX;
};

// Names a registered window and, optionally, one of its thresholds.
struct WindowHandle {
  bool is_bucketed = false;
  uint64_t window = 0;
  bool has_threshold = false;
  uint64_t threshold = 0;
};

// Finds or makes the window of `window_ms` (0 reads as 1) and, with a threshold, its `min`.
WindowHandle rolling_windows_register(RollingWindows& w, uint32_t window_ms, bool with_threshold, int64_t min);
// Adds one trade (after `rolling_windows_expire` to its time); side 1 is the buyer.
void rolling_windows_add_trade(RollingWindows& w, int64_t time, int64_t price, int64_t size, uint8_t side);
// The part of `rolling_windows_expire` past the clock move, for a clock at or past `next_due`.
void rolling_windows_expire_due(RollingWindows& w, int64_t now);
// Moves the clock forward and lets aged trades and buckets leave. Inline, as
// most calls either do not move the clock or move it short of the next due time.
inline void rolling_windows_expire(RollingWindows& w, int64_t now) {
  if (now <= w.clock) return;
  w.clock = now;
  if (now >= w.next_due) rolling_windows_expire_due(w, now);
}
// Prepares the per-price sums (or, with `largest`, the largest-trade queues) of an exact window.
void rolling_windows_price_tables(RollingWindows& w, uint64_t window, bool largest);
// Frame reset: empties every window and keeps the registrations.
void rolling_windows_clear(RollingWindows& w);

// Reads of one window through its handle.
int64_t window_buy_volume(const RollingWindows& w, const WindowHandle& h);
int64_t window_sell_volume(const RollingWindows& w, const WindowHandle& h);
uint64_t window_trades(const RollingWindows& w, const WindowHandle& h);
uint32_t window_length_ms(const RollingWindows& w, const WindowHandle& h);
// The threshold of the handle; a handle without one reads as zeros.
SizeThreshold window_threshold(const RollingWindows& w, const WindowHandle& h);
// Per-price sums of an exact window; none when the table was never prepared.
std::optional<PriceSums> window_price_sums(const RollingWindows& w, uint64_t window, int64_t price);
// Largest trade at a price in an exact window (0 when none); none when never prepared.
std::optional<int64_t> window_largest_at(const RollingWindows& w, uint64_t window, int64_t price);

}  // namespace qx::features
