#pragma once
// Per-source request limits shared by every REST caller of the feeds: a pause
// after 429 and 418 answers, a sliding 60-second weight budget, and counters
// of requests in flight or waiting per venue. Process-wide, keyed by the
// source key (feed_source_key); any thread may call.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net/http.hpp"

namespace qx::feed {

using LimiterDuration = std::chrono::steady_clock::duration;

// Time left until the source may be asked again, or none.
std::optional<LimiterDuration> limiter_pause_remaining(std::string_view key);

// The first Retry-After header as whole seconds (trimmed, optional '+'); none
// for an empty value, a date or anything else.
std::optional<uint64_t> find_retry_after_secs(std::span<const net::HttpHeader> headers);

// Records an answer: 418 pauses (Retry-After or 120 s); 429 pauses with
// doubling strikes (Retry-After or 60 s, at most max(base, 300 s)); 2xx clears strikes.
void limiter_record_status(std::string_view key, uint16_t status, std::optional<uint64_t> retry_after);

// Admits the weight into the key's 60-second window, waiting in slices of at
// most 250 ms; false (nothing recorded) when that would take longer than max_wait_secs.
bool limiter_acquire_weight(std::string_view key, uint64_t weight, uint64_t max_wait_secs);

// The window budget of a key: 3000 for "binance...", 600 for "hyperliquid...", else 1200.
uint64_t limiter_budget_for(std::string_view key);

enum class ActivityKind : uint8_t { InFlight = 0, WaitingToConnect = 1, WaitingForBudget = 2 };

// Counts one activity of the key's venue (the key up to its first '@') while alive.
class VenueActivityGuard {
 public:
  VenueActivityGuard(std::string_view key, ActivityKind kind);
  ~VenueActivityGuard();
  VenueActivityGuard(const VenueActivityGuard&) = delete;
  VenueActivityGuard& operator=(const VenueActivityGuard&) = delete;

 private:
  std::string venue_;
  ActivityKind kind_;
};

// True while any counter of the key's venue is above 0.
bool venue_activity_busy(std::string_view key);

// The key's venue counters by ActivityKind (in flight, waiting to connect, waiting
// for budget); all 0 for a venue never seen.
std::array<uint32_t, 3> venue_activity_counts(std::string_view key);

// Rate-limited requests: a paused source or a budget not granted in time gives
// NetError Http(429) without sending; an answer of any status is returned.
std::expected<net::HttpResponse, net::NetError> feed_http_get_limited(std::string_view key, uint64_t weight,
                                                                      std::string_view url, uint64_t timeout_secs);
std::expected<net::HttpResponse, net::NetError> feed_http_post_json_limited(std::string_view key, uint64_t weight,
                                                                            std::string_view url, std::string_view body,
                                                                            uint64_t timeout_secs);
// Never waits for budget; 8-second time-out.
std::expected<net::HttpResponse, net::NetError> feed_http_post_json_nowait(std::string_view key, uint64_t weight,
                                                                           std::string_view url, std::string_view body);

}  // namespace qx::feed
