#pragma once
// The quote worker's broker requests: the quotes and daily-history paths, the request
// bucket, and how a failed request spaces the next ones.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "feed_schwab/error.hpp"
#include "feed_schwab/rest.hpp"

namespace qx::macro {

// "/marketdata/v1/quotes?symbols=A,B&fields=quote&indicative=false".
std::string quote_worker_quotes_path(std::span<const std::string> symbols);
// Daily candles between two instants (ms), regular hours only.
std::string daily_history_path(std::string_view symbol, int64_t start_ms, int64_t end_ms);

// Daily candles through the client; the reply keeps its body, duration and fetch time.
std::expected<feed_schwab::PriceHistory, feed_schwab::MdError> schwab_daily_history(
    feed_schwab::SchwabRestClient& client, std::string_view symbol, int64_t start_ms, int64_t end_ms,
    const std::function<int64_t()>& clock_ms);

// Token bucket of the worker: capacity units, refilled capacity per minute.
struct RequestBucket {
  double capacity = 100;
  double refill_per_ms = 100.0 / 60'000.0;
  double level = 100;
  int64_t last_refill_ms = 0;
};

// What a failure changes in the worker.
struct MdFailureState {
  RequestBucket bucket;
  int64_t next_attempt_ms = 0;
  int64_t not_before_ms = 0;
  uint32_t consecutive_failures = 0;
  bool signed_in = true;
  std::optional<std::string> last_error;
};

// Auth waits 60 s; a rate limit waits Retry-After (5 s without, 1 s for 0, at most 300 s)
// and empties the bucket; anything else backs off 1, 2, 4 ... 32 s, then 60 s.
void md_note_failure(MdFailureState& state, const feed_schwab::MdError& error, int64_t now_ms);

}  // namespace qx::macro
