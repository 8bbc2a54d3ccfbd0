// Error texts, clocks and the HTTP transport of the fundamentals hub, and small helpers
// the sources share.
#include "fund/source.hpp"

#include <chrono>
#include <thread>

#include "core/time.hpp"
#include "core/utf8.hpp"
#include "fund/address.hpp"
#include "net/net_error.hpp"

namespace qx::fund {

// Turns errors into texts, implements sleeping on two clocks and wraps one HTTP exchange. Both
// clocks sleep on the stop flag's own mutex and condition variable, so StopFlag::set ends a sleep
// on either. ManualClock also records its sleepers' flags and deadlines; advance and set go
// through wake_all to make them test the time again. HttpTransport::fetch returns any HTTP status
// as an answer and an error only when it has no answer to give.
std::string fetch_error_text(const FetchError& e) {
  switch (e.kind) {
    case FetchErrorKind::Status:
      return "the server answered " + std::to_string(e.status);
    case FetchErrorKind::Network:
      return "network problem: " + e.detail;
    case FetchErrorKind::Data:
      return "unexpected data: " + e.detail;
    case FetchErrorKind::NotAllowed:
      return "not allowed: " + e.detail;
    case FetchErrorKind::NeedsKey:
      return "needs a key";
    case FetchErrorKind::NeedsContact:
      return "needs a contact address";
    case FetchErrorKind::Blocked:
      return "blocked: " + e.detail;
  }
  return "unexpected data: " + e.detail;
}

bool StopFlag::set() {
  bool was;
  {
    // The flag changes under the mutex so that a sleeper between testing it and starting to wait
    // cannot miss the notify.
    std::lock_guard lock(mutex);
    was = flag_.exchange(true, std::memory_order_acq_rel);
  }
  cv.notify_all();
  return was;
}

int64_t AnchoredClock::now_ns() {
  return core::anchored_now_ns();
}

bool AnchoredClock::sleep_ns(int64_t ns, StopFlag& stop) {
  std::unique_lock lock(stop.mutex);
  stop.cv.wait_for(lock, std::chrono::nanoseconds(ns), [&] { return stop.is_set(); });
  return !stop.is_set();
}

// The stop mutex is held from before the registration until wait releases it, so a thread counted
// in sleepers() cannot miss an advance. The deadline is fixed at entry: a sleep of 50 begun at 100
// ends once the clock reaches 150. Each test of the wait condition that finds no stop also raises
// reads().
bool ManualClock::sleep_ns(int64_t ns, StopFlag& stop) {
  const int64_t until = now_ns() + ns;
  std::unique_lock lock(stop.mutex);
  {
    std::lock_guard g(mutex_);
    waiting_.push_back(&stop);
    deadlines_.push_back(until);
  }
  sleepers_.fetch_add(1, std::memory_order_acq_rel);
  started_.fetch_add(1, std::memory_order_acq_rel);
  stop.cv.wait(lock, [&] { return stop.is_set() || now_ns() >= until; });
  sleepers_.fetch_sub(1, std::memory_order_acq_rel);
  {
    std::lock_guard g(mutex_);
    for (size_t i = 0; i < waiting_.size(); ++i) {
      // Several threads may wait on the same flag, so just one entry is removed per sleep.
      if (waiting_[i] == &stop) {
        waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
    for (size_t i = 0; i < deadlines_.size(); ++i) {
      if (deadlines_[i] == until) {
        deadlines_.erase(deadlines_.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
  }
  return !stop.is_set();
}

void ManualClock::wake_all() {
  std::vector<StopFlag*> w;
  {
    std::lock_guard g(mutex_);
    // The list is copied and mutex_ released first: a sleeper takes the stop mutex before mutex_,
    // and the reverse order here could deadlock. A flag must outlive the wake that copied its
    // pointer.
    w = waiting_;
  }
  for (StopFlag* s : w) {
    { std::lock_guard l(s->mutex); }
    // The empty lock just before this waits out a sleeper that has tested the old time but not yet
    // begun to wait.
    s->cv.notify_all();
  }
}

void ManualClock::advance(int64_t ns) {
  now_.fetch_add(ns, std::memory_order_acq_rel);
  wake_all();
}

void ManualClock::set(int64_t t_ns) {
  now_.store(t_ns, std::memory_order_release);
  wake_all();
}

int ManualClock::overdue_sleepers() {
  // Read directly, not through now_ns(), so reads() does not count it. With deadlines 100 and 200
  // at time 150 the result is 1.
  const int64_t now = now_.load(std::memory_order_acquire);
  std::lock_guard g(mutex_);
  int n = 0;
  for (int64_t d : deadlines_) n += d <= now ? 1 : 0;
  return n;
}

bool ManualClock::wait_sleepers(int n, int limit_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (sleepers() < n) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

std::expected<TransportAnswer, TransportError> HttpTransport::fetch(const FundRequest& request,
                                                                    const std::vector<FundHeader>& headers,
                                                                    uint32_t timeout_ms) {
  const auto timeout = std::chrono::milliseconds(timeout_ms);
  std::expected<net::HttpResponse, net::NetError> r;
  net::HttpResponse refused;
  if (request.method == 1) {
    std::string content_type = "application/json";
    std::vector<FundHeader> sent;
    bool have_type = false;
    for (const auto& h : headers) {
      // The body carries its own type, so the first such header is taken out of the list; without
      // one the body goes as JSON.
      if (!have_type && ascii_iequals(h.name, "Content-Type")) {
        content_type = h.value;
        have_type = true;
        continue;
      }
      sent.push_back(h);
    }
    // A line break in the value could start a further header line.
    if (content_type.find_first_of("\r\n") != std::string::npos)
      return std::unexpected(TransportError{"invalid request header"});
    const net::HttpBody body{content_type,
                             {reinterpret_cast<const uint8_t*>(request.body.data()), request.body.size()}};
    r = net::http_request("POST", request.url, sent, &body, timeout, kFundMaxBody, 0, &refused);
  } else {
    r = net::http_request("GET", request.url, headers, nullptr, timeout, kFundMaxBody, 0, &refused);
  }
  TransportAnswer a;
  if (!r && net::is_body_too_large(r.error())) {
    // Here r holds only the error, so status and headers come from refused.
    a.status = refused.status;
    a.headers = std::move(refused.headers);
    a.too_large = true;
    return a;
  }
  if (!r) return std::unexpected(TransportError{net::net_error_display(r.error())});
  a.status = r->status;
  a.headers = std::move(r->headers);
  a.body.assign(reinterpret_cast<const char*>(r->body.data()), r->body.size());
  return a;
}

std::string trim_base_address(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

// Accepts the word or its first letter, with white space around it; other text, empty included,
// gives Unknown.
OptionRight parse_option_right(std::string_view text) {
  text = core::trim_unicode_white(text);
  if (ascii_iequals(text, "call") || ascii_iequals(text, "c")) return OptionRight::Call;
  if (ascii_iequals(text, "put") || ascii_iequals(text, "p")) return OptionRight::Put;
  return OptionRight::Unknown;
}

}  // namespace qx::fund
