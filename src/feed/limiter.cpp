/*
 * Holds back requests to the exchanges by key, using three process-wide tables: pauses after 418
 * and 429 answers, weight spent in the last 60 seconds, and counts of running and waiting calls
 * per venue. The request helpers all go through limited(), which checks the pause, acquires
 * weight, checks the pause again, sends and records the status. Callers with their own HTTP path
 * can report statuses through limiter_record_status to share the pauses. Each table has its own
 * lock, and no function holds two of them at once.
 */
#include "feed/limiter.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "core/trim.hpp"
#include "feed/feed.hpp"

namespace qx::feed {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kWindow = std::chrono::seconds(60);

struct PauseEntry {
  std::optional<Clock::time_point> paused_until;
  // Number of 429 answers since the last 2xx one; it lengthens the next pause.
  uint32_t strikes = 0;
};

// Spent weights with their times, oldest first. Times are read under the lock that guards the
// append, so the front is the next entry to expire.
struct WeightWindow {
  std::deque<std::pair<Clock::time_point, uint64_t>> spent;
  uint64_t budget = 1200;
};

struct Registries {
  std::mutex pause_lock;
  // The transparent comparison lets a string_view be looked up without building a string.
  std::map<std::string, PauseEntry, std::less<>> pauses;
  std::mutex weight_lock;
  std::map<std::string, WeightWindow, std::less<>> weights;
  std::mutex activity_lock;
  std::map<std::string, std::array<uint32_t, 3>, std::less<>> activity;
};

Registries& reg() {
  // Not destroyed on purpose: guards and threads still running during shutdown can keep using the
  // locks and tables.
  static Registries* r = new Registries();  // lives until the process ends
  return *r;
}

// A key of the form "name@rest" gives "name"; one without '@' is used whole. Keys of one venue
// therefore share their activity counts, while pauses and weights stay separate.
std::string_view venue_of(std::string_view key) {
  const size_t at = key.find('@');
  return at == std::string_view::npos ? key : key.substr(0, at);
}

// now + seconds, clamped to the clock's range.
Clock::time_point add_secs_clamped(Clock::time_point now, uint64_t secs) {
  using Rep = Clock::duration::rep;
  const Rep room = std::numeric_limits<Rep>::max() - now.time_since_epoch().count();
  const Rep per_sec = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)).count();
  // Dividing the room avoids multiplying secs, which could overflow before the comparison.
  if (secs > static_cast<uint64_t>(room / per_sec)) return Clock::time_point::max();
  return now + std::chrono::seconds(static_cast<int64_t>(secs));
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// A refusal made here looks like an HTTP 429 to the caller, although no request was sent. The
// activity guard lives until the return, so time spent waiting for weight counts as in flight too.
std::expected<net::HttpResponse, net::NetError> limited(std::string_view key, uint64_t weight, std::string_view method,
                                                        std::string_view url, const std::string_view* json,
                                                        uint64_t max_wait, uint64_t timeout_secs) {
  if (limiter_pause_remaining(key)) return std::unexpected(net::NetError::http(429));
  VenueActivityGuard busy(key, ActivityKind::InFlight);
  if (!limiter_acquire_weight(key, weight, max_wait)) return std::unexpected(net::NetError::http(429));
  // Acquiring weight may have slept, and another thread's answer may have started a pause
  // meanwhile.
  if (limiter_pause_remaining(key)) return std::unexpected(net::NetError::http(429));
  net::HttpBody body;
  const net::HttpBody* body_ptr = nullptr;
  if (json) {
    body.content_type = "application/json";
    body.bytes = {reinterpret_cast<const uint8_t*>(json->data()), json->size()};
    body_ptr = &body;
  }
  auto r = net::http_request(method, url, {}, body_ptr, std::chrono::seconds(timeout_secs));
  // A network failure has no status, so pauses and strikes stay as they were.
  if (!r) return r;
  limiter_record_status(key, r->status, find_retry_after_secs(r->headers));
  return r;
}

}  // namespace

std::optional<LimiterDuration> limiter_pause_remaining(std::string_view key) {
  Registries& g = reg();
  std::lock_guard lock(g.pause_lock);
  auto it = g.pauses.find(key);
  if (it == g.pauses.end() || !it->second.paused_until) return std::nullopt;
  const auto now = Clock::now();
  // A deadline reached exactly now counts as over, so a returned duration is always positive. The
  // entry remains because it also holds the strikes.
  if (*it->second.paused_until <= now) return std::nullopt;
  return *it->second.paused_until - now;
}

std::optional<uint64_t> find_retry_after_secs(std::span<const net::HttpHeader> headers) {
  for (const auto& h : headers) {
    if (!equals_ignore_case(h.name, "retry-after")) continue;
    // " +007" becomes 7. The first header of this name decides, even if its value turns out not to
    // be a number.
    std::string_view v = core::trim_space_tab_newline(h.value);
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    // Zero padding is not part of the value; only what is left must fit 64 bits.
    while (v.size() > 1 && v.front() == '0') v.remove_prefix(1);
    return parse_u64_digits(v);
  }
  return std::nullopt;
}

void limiter_record_status(std::string_view key, uint16_t status, std::optional<uint64_t> retry_after) {
  Registries& g = reg();
  std::lock_guard lock(g.pause_lock);
  auto it = g.pauses.find(key);
  if (it == g.pauses.end()) it = g.pauses.emplace(std::string(key), PauseEntry{}).first;
  PauseEntry& e = it->second;
  const auto now = Clock::now();
  if (status == 418) {
    // Leaves the strikes alone; they lengthen pauses after 429 answers only.
    e.paused_until = add_secs_clamped(now, retry_after.value_or(120));
  } else if (status == 429) {
    const uint64_t base = retry_after.value_or(60);
    const uint32_t s = e.strikes;
    if (e.strikes != UINT32_MAX) ++e.strikes;
    // Repeated 429 answers double the pause up to eightfold, capped at 300 s: without Retry-After
    // it runs 60, 120, 240, 300. A longer wait asked for by the exchange, say 400, is the cap
    // itself and is not shortened.
    const unsigned shift = std::min<uint32_t>(s, 3);
    uint64_t scaled;
    if (__builtin_mul_overflow(base, uint64_t{1} << shift, &scaled)) scaled = UINT64_MAX;
    const uint64_t pause = std::min(scaled, std::max<uint64_t>(base, 300));
    e.paused_until = add_secs_clamped(now, pause);
  } else if (status >= 200 && status <= 299) {
    // Resets the doubling but does not end a running pause, as the answer may belong to a request
    // sent before it began.
    e.strikes = 0;
  }
}

uint64_t limiter_budget_for(std::string_view key) {
  // The prefix also covers keys that begin with "binanceus". The figures are weight per 60 second
  // window.
  if (key.starts_with("binance")) return 3000;
  if (key.starts_with("hyperliquid")) return 600;
  return 1200;
}

// Sliding window: drops entries older than 60 s, sums the rest and appends this weight if it fits.
// Returns false, with nothing spent, once the wait would exceed max_wait_secs; with 0 it does not
// sleep at all.
bool limiter_acquire_weight(std::string_view key, uint64_t weight, uint64_t max_wait_secs) {
  Registries& g = reg();
  const auto start = Clock::now();
  std::optional<VenueActivityGuard> waiting;
  for (;;) {
    Clock::duration wait{};
    {
      std::lock_guard lock(g.weight_lock);
      auto it = g.weights.find(key);
      if (it == g.weights.end()) {
        WeightWindow w;
        w.budget = limiter_budget_for(key);
        it = g.weights.emplace(std::string(key), std::move(w)).first;
      }
      WeightWindow& w = it->second;
      const auto now = Clock::now();
      while (!w.spent.empty() && now - w.spent.front().first >= kWindow) w.spent.pop_front();
      uint64_t used = 0;
      for (const auto& [t, wt] : w.spent) used += wt;
      // A weight larger than the whole budget could never fit, so it is let through instead of
      // waiting forever; later calls then wait for it to expire.
      if (used + weight <= w.budget || weight > w.budget) {
        w.spent.emplace_back(now, weight);
        return true;
      }
      // The deque is not empty here, since an empty window would have passed the test above. One
      // expiry may not free enough, so the loop sums again.
      wait = (w.spent.front().first + kWindow) - now;
      if ((now - start) + wait > std::chrono::seconds(max_wait_secs)) return false;
    }
    // Created once and after the weight lock is released, so a waiter is counted once and the
    // activity lock is not taken inside the other.
    if (!waiting) waiting.emplace(key, ActivityKind::WaitingForBudget);
    std::this_thread::sleep_for(std::min<Clock::duration>(wait, std::chrono::milliseconds(250)));
  }
}

VenueActivityGuard::VenueActivityGuard(std::string_view key, ActivityKind kind) : venue_(venue_of(key)), kind_(kind) {
  Registries& g = reg();
  std::lock_guard lock(g.activity_lock);
  auto it = g.activity.find(venue_);
  if (it == g.activity.end()) it = g.activity.emplace(venue_, std::array<uint32_t, 3>{}).first;
  ++it->second[static_cast<size_t>(kind_)];
}

VenueActivityGuard::~VenueActivityGuard() {
  Registries& g = reg();
  std::lock_guard lock(g.activity_lock);
  auto it = g.activity.find(venue_);
  // Stops at 0, so the unsigned count cannot wrap and make the venue look busy for good.
  if (it != g.activity.end() && it->second[static_cast<size_t>(kind_)] > 0) --it->second[static_cast<size_t>(kind_)];
}

bool venue_activity_busy(std::string_view key) {
  Registries& g = reg();
  std::lock_guard lock(g.activity_lock);
  auto it = g.activity.find(venue_of(key));
  if (it == g.activity.end()) return false;
  return it->second[0] > 0 || it->second[1] > 0 || it->second[2] > 0;
}

std::array<uint32_t, 3> venue_activity_counts(std::string_view key) {
  Registries& g = reg();
  std::lock_guard lock(g.activity_lock);
  auto it = g.activity.find(venue_of(key));
  return it == g.activity.end() ? std::array<uint32_t, 3>{} : it->second;
}

std::expected<net::HttpResponse, net::NetError> feed_http_get_limited(std::string_view key, uint64_t weight,
                                                                      std::string_view url, uint64_t timeout_secs) {
  // Waits at most 5 s for weight; the timeout applies to the request alone.
  return limited(key, weight, "GET", url, nullptr, 5, timeout_secs);
}

std::expected<net::HttpResponse, net::NetError> feed_http_post_json_limited(std::string_view key, uint64_t weight,
                                                                            std::string_view url, std::string_view body,
                                                                            uint64_t timeout_secs) {
  return limited(key, weight, "POST", url, &body, 5, timeout_secs);
}

std::expected<net::HttpResponse, net::NetError> feed_http_post_json_nowait(std::string_view key, uint64_t weight,
                                                                           std::string_view url,
                                                                           std::string_view body) {
  // A wait of 0 turns a full window into an immediate 429; the request itself may take 8 s.
  return limited(key, weight, "POST", url, &body, 0, 8);
}

}  // namespace qx::feed
