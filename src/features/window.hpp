#pragma once
// Order-flow sums over the last stretch of the instrument clock. Windows up
// to one minute are exact (each trade leaves when it ages out); longer ones
// keep 600 time buckets and let a trade leave with its whole bucket.

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "bars/pooled.hpp"
#include "core/paged.hpp"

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

// The recent trades behind the exact windows, oldest first: a pooled array
// whose front is dropped by moving a head index; when the array is full and at
// least half of it lies before the head, the live part slides down instead of
// growing, so a steady trade rate needs no new buffer.
class TradeRing {
 public:
  uint64_t size() const { return buf_.size() - head_; }
  bool empty() const { return buf_.size() == head_; }
  const RingTrade* begin() const { return buf_.data() + head_; }
  const RingTrade* end() const { return buf_.data() + buf_.size(); }
  const RingTrade& operator[](uint64_t i) const { return buf_[head_ + i]; }
  void push_back(const RingTrade& t) {
    if (buf_.size() == buf_.capacity() && head_ != 0 && head_ >= buf_.size() / 2) {
      const uint64_t n = size();
      if (n != 0) std::memmove(static_cast<void*>(buf_.data()), buf_.data() + head_, n * sizeof(RingTrade));
      buf_.erase(buf_.data() + n, buf_.end());
      head_ = 0;
    }
    buf_.push_back(t);
  }
  void pop_front() { drop_front(1); }
  // Drops the n oldest trades (n <= size()).
  void drop_front(uint64_t n) {
    head_ += n;
    if (head_ == buf_.size()) clear();
  }
  void clear() {
    buf_.clear();
    head_ = 0;
  }

 private:
  bars::PooledArray<RingTrade> buf_;
  uint64_t head_ = 0;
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

// An exact window over the shared trade ring.
struct TradeWindow {
  std::vector<SizeThreshold> thresholds;
  int64_t span_ns = 0;
  uint64_t first = 0;
  int64_t buy_volume = 0;
  int64_t sell_volume = 0;
  uint64_t trades = 0;
  std::optional<core::PagedArray<PriceSums>> by_price;
  std::optional<LargestTable> largest;
  uint32_t window_ms = 0;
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
  // No exact window lets a trade go before this time (never later than the
  // first time one does), so a clock move short of it skips their expiry.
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
// Moves the clock forward and lets aged trades and buckets leave.
void rolling_windows_expire(RollingWindows& w, int64_t now);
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
