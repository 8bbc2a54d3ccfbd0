#pragma once
// Order-flow sums over the last stretch of the instrument clock. Windows up
// to one minute are exact (each trade leaves when it ages out); longer ones
// keep 600 time buckets and let a trade leave with its whole bucket.

#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

#include "bars/pooled.hpp"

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
  void pop_front() {
    if (++head_ == buf_.size()) clear();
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

// Per-price sums of an exact window.
struct PriceSums {
  int64_t buy_volume = 0;
  int64_t sell_volume = 0;
  uint64_t trades = 0;
};

// Largest trade still in the window at one price: absolute ring index and size,
// sizes strictly decreasing from front to back.
struct LargestEntry {
  uint64_t index;
  int64_t size;
};

// An exact window over the shared trade ring.
struct TradeWindow {
  std::vector<SizeThreshold> thresholds;
  int64_t span_ns = 0;
  uint64_t first = 0;
  int64_t buy_volume = 0;
  int64_t sell_volume = 0;
  uint64_t trades = 0;
  std::optional<std::unordered_map<int64_t, PriceSums>> by_price;
  std::optional<std::unordered_map<int64_t, std::deque<LargestEntry>>> largest;
  uint64_t idle = 0;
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
};

// Every window of one frame and the ring of recent trades behind the exact ones.
struct RollingWindows {
  TradeRing ring;
  std::vector<TradeWindow> trade_windows;
  std::vector<BucketWindow> bucket_windows;
  uint64_t ring_base = 0;
  int64_t clock = INT64_MIN;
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
