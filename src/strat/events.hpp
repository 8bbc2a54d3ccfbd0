#pragma once
// Fundamental event values of a bar: the `EventHook` that a strategy core shares
// among its instruments computes, for one bar, the ten values a script reads
// about scheduled fundamental events (time to the next event by importance,
// events known and scheduled within the bar, and the newest known one's
// figures). It keeps the events of a window around the bars it was asked about
// and refreshes them from the fundamentals store.
//
// Fields of the 128-byte `FundEvent` read here (little-endian): scheduled time
// i64 at 0, id u64 at 24, actual, forecast and previous i64 at 32, 40, 48
// (fixed point scaled by 10^exponent; INT64_MIN absent), importance byte at 99,
// decimal exponent i8 at 103, flags byte at 104 (bit 1: no longer upcoming),
// revision u16 at 106, known time i64 at 112.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "core/fund.hpp"

namespace qx::strat {

inline constexpr size_t kFundIdAt = 24;
inline constexpr size_t kFundActualAt = 32;
inline constexpr size_t kFundForecastAt = 40;
inline constexpr size_t kFundPreviousAt = 48;
inline constexpr size_t kFundImportanceAt = 99;
inline constexpr size_t kFundExponentAt = 103;
inline constexpr size_t kFundFlagsAt = 104;
inline constexpr size_t kFundRevisionAt = 106;
inline constexpr size_t kFundKnownAt = 112;

// The instrument's event filter: the keys of the events that concern it and the
// 32-bit key the list stands for (a changed key rebuilds the list).
struct EventFilter {
  uint32_t key = 0;
  std::vector<core::FundKey> keys;
};

// The fundamentals store as the hook queries it.
class EventSource {
 public:
  virtual ~EventSource() = default;
  // Events scheduled in [from, to] under any of the keys, or a failure text.
  virtual std::expected<std::vector<core::FundEvent>, std::string> query(int64_t from, int64_t to,
                                                                         std::span<const core::FundKey> keys) = 0;
};

using EventValues = std::array<double, 10>;

class EventHook {
 public:
  using Clock = std::function<int64_t()>;
  EventHook(EventSource& source, Clock clock) : source_(source), clock_(std::move(clock)) {}

  // The ten values of the bar [start, end], refreshing the cache when needed.
  EventValues compute(const EventFilter& filter, int64_t bar_start, int64_t bar_end);

  // Queries made so far (successful or not).
  uint64_t queries() const;

 private:
  void refresh(const EventFilter& filter, int64_t bar_start, int64_t bar_end);

  EventSource& source_;
  Clock clock_;
  mutable std::mutex mu_;
  std::vector<core::FundKey> keys_;
  uint32_t keys_for_ = 0;
  bool keys_built_ = false;
  std::vector<core::FundEvent> cache_;
  int64_t window_start_ = 0, window_end_ = 0;
  bool window_valid_ = false;
  int64_t queried_at_ = 0;
  uint64_t queries_ = 0;
};

// The values of a bar over a list of events, without a cache (the computation itself).
EventValues event_values_compute(std::span<const core::FundEvent> events, int64_t bar_start, int64_t bar_end);

}  // namespace qx::strat
