/*
 * Sends fired alerts over HTTP from a background thread, so the code that raises them never waits
 * for the network. A firing is built into a self-contained job and put on a bounded queue in a
 * shared link; the sender thread takes jobs one at a time, applies a rate limit per channel,
 * retries temporary failures and leaves an outcome in the link for collection. The link's mutex
 * guards the queue, the outcomes and the two life flags, while stop is an atomic read without it.
 * The sender must be started before jobs are accepted.
 */
#include "alert/delivery.hpp"

#include <algorithm>
#include <thread>

#include "alert/evaluate.hpp"
#include "core/helpers.hpp"
#include "core/json.hpp"
#include "core/trim.hpp"
#include "net/http.hpp"
#include "net/net_error.hpp"
#include "platform/thread.hpp"

namespace qx::alert {

using core::JsonValue;
using Clock = std::chrono::steady_clock;

std::string_view alert_channel_name(AlertChannel c) {
  return c == AlertChannel::push ? "phone push" : "webhook";
}

AlertJob webhook_job_build(std::string_view url, const AlertFiring& f) {
  AlertJob j;
  j.url = std::string(url);
  j.content_type = "application/json";
  j.alert_id = f.rule_id;
  j.channel = AlertChannel::webhook;
  JsonValue o = JsonValue::object();
  // Matches the number of fields added below, so the list is allocated once.
  o.obj.reserve(11);
  o.obj.emplace_back("app", JsonValue::string("Ostrevo"));
  o.obj.emplace_back("version", JsonValue::integer(1));
  o.obj.emplace_back("alert_id", JsonValue::integer(static_cast<int64_t>(f.rule_id)));
  o.obj.emplace_back("title", JsonValue::string(f.title));
  o.obj.emplace_back("symbol", JsonValue::string(f.label));
  o.obj.emplace_back("kind", JsonValue::string(std::string(f.kind)));
  o.obj.emplace_back("text", JsonValue::string(f.text));
  o.obj.emplace_back("content", JsonValue::string(f.text));
  // The key is present even without a price; it then holds null.
  o.obj.emplace_back("price", f.price ? JsonValue::floating(*f.price) : JsonValue::null());
  o.obj.emplace_back("ts_ns", JsonValue::integer(f.time));
  // Whole milliseconds, with the rest cut off: 1,700,000,000,123,456,789 ns becomes
  // 1,700,000,000,123.
  o.obj.emplace_back("ts_ms", JsonValue::integer(f.time / 1'000'000));
  core::json_write_value(o, j.body, false, 0);
  return j;
}

AlertJob phone_push_job_build(std::string_view url, const AlertFiring& f) {
  AlertJob j;
  j.url = std::string(url);
  j.content_type = "text/plain; charset=utf-8";
  j.alert_id = f.rule_id;
  j.channel = AlertChannel::push;
  j.body = f.text;
  // Header values must be plain ASCII on one line. A UTF-8 character counts as one
  // character and becomes one "?".
  std::string title;
  const std::string raw = "Ostrevo: " + f.title;
  // Stops after 120 output characters, not input bytes. The lead byte tells how many bytes to
  // skip: C3 A9 gives one "?" and moves on by two. A line break also becomes "?", and a sequence
  // cut off at the end just ends the loop.
  for (size_t i = 0; i < raw.size() && title.size() < 120;) {
    const auto c = static_cast<unsigned char>(raw[i]);
    size_t len = 1;
    if (c >= 0xF0)
      len = 4;
    else if (c >= 0xE0)
      len = 3;
    else if (c >= 0xC0)
      len = 2;
    title.push_back(c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '?');
    i += len;
  }
  j.headers = {{"Title", std::move(title)}, {"Priority", "high"}, {"Tags", "chart_with_upwards_trend"}};
  return j;
}

// Never waits for room: a full queue, a closed link or a missing receiver gives false and the job
// is dropped. The notify comes after the lock is released, so the woken thread can take the mutex
// at once.
bool alert_job_try_send(AlertDeliveryLink& link, AlertJob job) {
  {
    std::lock_guard lock(link.mu);
    if (!link.receiver_alive || link.sender_closed || link.jobs.size() >= std::max<size_t>(link.capacity, 1)) {
      return false;
    }
    link.jobs.push_back(std::move(job));
  }
  link.cv.notify_one();
  return true;
}

// Only a snapshot; the sender may end right after the lock is released, so alert_job_try_send
// checks again for itself.
bool alert_delivery_running(AlertDeliveryLink& link) {
  std::lock_guard lock(link.mu);
  return link.receiver_alive && !link.sender_closed;
}

// Hands over the outcomes in the order they were finished and empties the list under the same
// lock, so none is lost or returned twice.
std::vector<AlertOutcome> alert_outcomes_take(AlertDeliveryLink& link) {
  std::lock_guard lock(link.mu);
  std::vector<AlertOutcome> out(std::make_move_iterator(link.outcomes.begin()),
                                std::make_move_iterator(link.outcomes.end()));
  link.outcomes.clear();
  return out;
}

namespace {

// Token bucket for one channel: an alert costs one token, and time since last refills it.
struct Bucket {
  double tokens = 1.0;
  Clock::time_point last;
};

// One attempt: none when delivered, else the reason and whether it may be retried.
struct AttemptFail {
  std::string reason;
  bool retry = false;
};

std::optional<AttemptFail> attempt(const AlertJob& job, const AlertDeliveryConfig& cfg) {
  std::vector<net::HttpHeader> headers;
  headers.reserve(job.headers.size());
  for (const auto& [n, v] : job.headers) headers.push_back({n, v});
  // The body is a view into the job's text, so the job must stay alive and unchanged during the
  // request.
  const net::HttpBody body{job.content_type, {reinterpret_cast<const uint8_t*>(job.body.data()), job.body.size()}};
  auto r = net::http_request("POST", job.url, headers, &body, cfg.timeout);
  if (!r) return AttemptFail{net::net_error_display(r.error()), true};
  const uint16_t s = r->status;
  if (s >= 200 && s <= 299) return std::nullopt;
  // Server errors, 408 and 429 may pass with time and are retried; another status, such as 404,
  // ends the delivery at once.
  return AttemptFail{"the server answered " + std::to_string(s), s >= 500 || s == 408 || s == 429};
}

AlertOutcome deliver(const AlertJob& job, const AlertDeliveryConfig& cfg, Bucket& bucket,
                     const std::atomic<bool>& stop) {
  AlertOutcome out;
  out.alert_id = job.alert_id;
  out.channel = job.channel;
  const auto now = Clock::now();
  if (now > bucket.last) {
    const double elapsed = std::chrono::duration<double>(now - bucket.last).count();
    // With a burst of 5 and 0.5 tokens per second, 2 tokens become 4 after four seconds and stop
    // at 5 after a long pause. The lower bounds keep a zero setting from blocking a channel for
    // good.
    bucket.tokens = std::min(bucket.tokens + elapsed * std::max(cfg.refill_per_s, 0.001), std::max(cfg.burst, 1.0));
    bucket.last = now;
  }
  if (bucket.tokens < 1.0) {
    out.reason = "rate limit: too many alerts in a short time, this one was not sent";
    return out;
  }
  // Paid once per alert; retries cost no further tokens.
  bucket.tokens -= 1.0;
  std::string last;
  for (uint32_t k = 0; k <= cfg.retries; ++k) {
    if (k >= 1 && !cfg.retry_delays.empty()) {
      // The last delay repeats when there are more retries than delays: with two entries, the
      // third retry uses the second again.
      const auto delay = cfg.retry_delays[std::min<size_t>(k - 1, cfg.retry_delays.size() - 1)];
      const auto until = Clock::now() + delay;
      for (;;) {
        if (stop.load(std::memory_order_acquire)) {
          out.reason = "stopped";
          return out;
        }
        const auto left = until - Clock::now();
        if (left <= Clock::duration::zero()) break;
        // Sleeping in slices of at most 50 ms lets a stop request cut a long delay short. A
        // request already under way is not interrupted.
        std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(50)));
      }
    }
    auto fail = attempt(job, cfg);
    if (!fail) {
      out.delivered = true;
      out.tries = k + 1;
      return out;
    }
    if (!fail->retry) {
      out.reason = std::move(fail->reason);
      return out;
    }
    last = std::move(fail->reason);
  }
  // Reached only when every try failed in a retryable way. The count includes the first try, so 2
  // retries are reported as 3.
  out.reason = last + " (after " + core::count_text(uint64_t(cfg.retries) + 1, "try", "tries") + ")";
  return out;
}

}  // namespace

// Owns a share of the link, which therefore outlives its other holders while this detached thread
// runs.
void alert_sender_thread(std::shared_ptr<AlertDeliveryLink> link, AlertDeliveryConfig cfg) {
  platform::set_current_thread_name("qx-alert-deliver");
  const auto start = Clock::now();
  const double full = std::max(cfg.burst, 1.0);
  Bucket buckets[2] = {{full, start}, {full, start}};
  for (;;) {
    if (link->stop.load(std::memory_order_acquire)) break;
    std::optional<AlertJob> job;
    {
      std::unique_lock lock(link->mu);
      // The timeout makes an idle thread look at stop at least about every 100 ms, even if nobody
      // notifies it.
      link->cv.wait_for(lock, std::chrono::milliseconds(100),
                        [&] { return !link->jobs.empty() || link->sender_closed; });
      // The queue is checked before sender_closed, so jobs accepted before closing are still sent.
      // Setting stop, by contrast, leaves the queued ones unsent.
      if (!link->jobs.empty()) {
        job = std::move(link->jobs.front());
        link->jobs.pop_front();
      } else if (link->sender_closed) {
        break;
      }
    }
    if (!job) continue;
    // Runs without the lock, because a slow server would otherwise block callers that queue jobs
    // or collect outcomes.
    AlertOutcome out = deliver(*job, cfg, buckets[job->channel == AlertChannel::push ? 1 : 0], link->stop);
    {
      std::lock_guard lock(link->mu);
      if (!link->sender_closed) link->outcomes.push_back(std::move(out));
    }
  }
  std::lock_guard lock(link->mu);
  // Clearing the flag and the queue under one lock means no job can slip in after the thread has
  // gone.
  link->receiver_alive = false;
  link->jobs.clear();
}

bool alert_sender_start(const std::shared_ptr<AlertDeliveryLink>& link, const AlertDeliveryConfig& config) {
  {
    std::lock_guard lock(link->mu);
    link->capacity = std::max<uint64_t>(config.queue, 1);
    // Set before the thread exists, so a job queued right after the start is accepted; undone
    // below if the thread can't be created.
    link->receiver_alive = true;
  }
  try {
    std::thread(alert_sender_thread, link, config).detach();
    return true;
  } catch (const std::system_error&) {
    std::lock_guard lock(link->mu);
    link->receiver_alive = false;
    return false;
  }
}

// Returns nothing when the address is acceptable, else a message for the user. Surrounding white
// space is ignored here, but the trimmed text is not handed back. The scheme must be in lower
// case.
std::optional<std::string> webhook_address_check(std::string_view a) {
  a = core::trim_ascii_white(a);
  bool plain = false;
  if (a.starts_with("https://")) {
    a.remove_prefix(8);
  } else if (a.starts_with("http://")) {
    a.remove_prefix(7);
    plain = true;
  } else {
    return "The address must start with https://";
  }
  for (size_t i = 0; i < a.size(); ++i) {
    const auto c = static_cast<unsigned char>(a[i]);
    // U+007F..U+009F: DEL, and C1 controls written as C2 80..C2 9F in UTF-8.
    const bool c1 = c == 0xC2 && i + 1 < a.size() && static_cast<unsigned char>(a[i + 1]) <= 0x9F &&
                    static_cast<unsigned char>(a[i + 1]) >= 0x80;
    if (c < 33 || c == 127 || c1) return "The address has spaces or control characters.";
  }
  std::string_view authority = a.substr(0, std::min(a.find_first_of("/?#"), a.size()));
  // The host follows the last "@", so user@host:80 is judged by "host" and not by the part in
  // front.
  const size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (!host.empty() && host.front() == '[') {
    // An IPv6 host contains colons, so it is cut at the bracket instead: [::1]:8080 gives "::1".
    const size_t close = host.find(']');
    host = close == std::string_view::npos ? host.substr(1) : host.substr(1, close - 1);
  } else {
    host = host.substr(0, std::min(host.find(':'), host.size()));
  }
  if (host.empty()) return "The address has no host name.";
  // An exact text match on three loopback names; other spellings, such as capital letters, are
  // refused for plain http.
  if (plain && host != "localhost" && host != "127.0.0.1" && host != "::1") {
    return "Only https:// addresses are allowed (http:// is for this PC only).";
  }
  return std::nullopt;
}

}  // namespace qx::alert
