#pragma once
// The REST worker of a Binance feed run: depth snapshots (and, on USD-M, open
// interest) fetched on a thread of their own through one weighted GET that
// keeps within the venue's request-weight budget and backs off after 418 and
// 429. Requests and results travel over two unbounded channels, in order.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/instrument.hpp"
#include "venue_binance/decoder.hpp"

namespace qx::venue_binance {

// An unbounded first-in-first-out channel between two threads; either side
// may close it, after which sends fail and receives drain what is left.
template <class T>
class Channel {
 public:
  bool send(T v) {
    std::lock_guard lock(m_);
    if (closed_) return false;
    q_.push_back(std::move(v));
    cv_.notify_one();
    return true;
  }
  // Blocks until an item or closure; none once closed and empty.
  std::optional<T> recv() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return !q_.empty() || closed_; });
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    return v;
  }
  // Takes an item if one is there; sets *gone when the channel is closed and empty.
  std::optional<T> try_recv(bool* gone = nullptr) {
    std::lock_guard lock(m_);
    if (q_.empty()) {
      if (gone) *gone = closed_;
      return std::nullopt;
    }
    T v = std::move(q_.front());
    q_.pop_front();
    return v;
  }
  void close() {
    std::lock_guard lock(m_);
    closed_ = true;
    cv_.notify_all();
  }
  bool closed() const {
    std::lock_guard lock(m_);
    return closed_;
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<T> q_;
  bool closed_ = false;
};

struct DepthSnapshotRequest {
  std::string symbol;
  core::Instrument instrument;
  uint64_t generation = 0;
  uint64_t index = 0;
};
struct OpenInterestRequest {
  std::string symbol;
  uint64_t generation = 0;
  uint64_t index = 0;
};
using BinanceRestRequest = std::variant<DepthSnapshotRequest, OpenInterestRequest>;

// One snapshot level: price in ticks, size at qty_exp, flags 16 when the price was rounded.
struct SnapshotLevel {
  int64_t price = 0;
  int64_t size = 0;
  uint8_t flags = 0;
};
static_assert(sizeof(SnapshotLevel) == 24);

struct DepthSnapshotResult {
  std::vector<SnapshotLevel> bids;  // best first
  std::vector<SnapshotLevel> asks;
  uint64_t last_update_id = 0;
  uint64_t prices_rounded = 0;
  uint64_t sizes_inexact = 0;
  uint64_t generation = 0;
  uint64_t index = 0;
};
struct FailedResult {
  uint64_t retry_after_ms = 0;
  std::string message;
  uint64_t generation = 0;
  uint64_t index = 0;
};
struct OpenInterestResult {
  std::optional<BinanceOpenInterest> reading;  // absent: message holds why
  std::string message;
  uint64_t generation = 0;
  uint64_t index = 0;
};
using BinanceRestResult = std::variant<DepthSnapshotResult, FailedResult, OpenInterestResult>;

// Owned by the worker thread.
struct BinanceRestClient {
  std::string base;
  std::optional<std::chrono::steady_clock::time_point> pause_until;
  std::shared_ptr<BinanceFeedStats> stats;
  uint64_t window_ms = 60000;
  int64_t server_window = 0;
  uint32_t server_used = 0;
  int64_t local_window = 0;
  uint32_t local_used = 0;
  uint32_t depth_limit = 1000;
  uint32_t weight_limit = 0;  // 0: no pacing
  bool futures = false;
  // Ends a pause or pacing sleep early (the session is going away); may be null.
  std::shared_ptr<std::atomic<bool>> cancel;
  // Wall clock in ms since 1970 (replaceable in tests).
  int64_t (*wall_ms)() = nullptr;
};

// A failed weighted GET.
struct RestFailure {
  uint64_t retry_after_ms = 0;
  uint16_t status = 0;
  std::string message;
};

// Weight of a depth request for the market and depth limit.
uint32_t binance_depth_weight(bool futures, uint32_t depth_limit);

// The weighted GET: body when the status is exactly 200.
std::expected<std::string, RestFailure> binance_rest_get(BinanceRestClient& client, std::string_view path,
                                                         uint32_t weight);

// Reads a depth snapshot body; the error is the text behind "Binance depth snapshot: ".
std::expected<DepthSnapshotResult, std::string> binance_read_depth_body(std::string_view body,
                                                                        const core::Instrument& instrument);

// The worker thread's body: serves requests until either channel is closed.
void binance_rest_worker_main(Channel<BinanceRestRequest>& requests, Channel<BinanceRestResult>& results,
                              BinanceRestClient client);

}  // namespace qx::venue_binance
