// Delivery against a real receiver on loopback (Python's http.server): retries, the
// statuses that end a job, the rate limit, the exact bodies and headers, stopping,
// https through a test certificate authority, and the address check.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "alert/delivery.hpp"
#include "alert/evaluate.hpp"
#include "alert/store.hpp"
#include "core/json.hpp"
#include "net/tests/peers.hpp"

namespace qx::alert {
namespace {

// The clock of the per-frame alerts step, apart from the observations' times.
constexpr int64_t kFrameNs = 7'000'000'000'000;

using namespace std::chrono_literals;
namespace nt = net::test;

struct Request {
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (n == name) return v;
    }
    return "<none>";
  }
};

// Two hex digits make one byte, so "4869" gives "Hi". An odd digit at the end is dropped, and
// std::stoi throws on a pair that doesn't start with a number.
std::string unhex(std::string_view h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

// Runs the Python receiver as a child process and learns what arrived by reading its log file. The
// folder is declared first because the log lives in it. Members are destroyed in reverse order, so
// the process object goes before the folder does.
class Receiver {
 public:
  // `statuses` goes to the script as one comma-separated argument. The tests count on the last
  // status being repeated: "503" alone answers four tries in a row. A certificate and key follow
  // only when an authority is given, and such a receiver is then addressed with url("https").
  explicit Receiver(const std::string& statuses, const nt::TestCa* ca = nullptr)
      : port_(nt::free_port()), log_(dir_.file("requests.jsonl")) {
    std::vector<std::string> argv = {nt::python(), (nt::source_dir() / "src/alert/tests/receiver.py").string(),
                                     std::to_string(port_), log_, statuses};
    if (ca) {
      auto [crt, key] = const_cast<nt::TestCa*>(ca)->issue("hook", "IP:127.0.0.1");
      argv.push_back(crt);
      argv.push_back(key);
    }
    proc_ = std::make_unique<nt::Process>(argv, dir_.file("server.log"));
    // Without this wait the first delivery could be refused before the server listens, which would
    // upset the counts of tries. It is an EXPECT because an ASSERT returns from its function,
    // which a constructor doesn't allow.
    EXPECT_TRUE(nt::wait_listening(port_));
  }
  std::string url(std::string_view scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + "/hook";
  }
  // Rereads the whole log on each call, so it can be polled while the server is still writing. A
  // parsed line must hold "path", "headers" and "body_hex", since the lookups are dereferenced
  // unchecked.
  std::vector<Request> requests() const {
    std::vector<Request> out;
    const std::string text = nt::slurp(log_);
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = text.find('\n', start);
      // A last line without its newline may be half written. It is left for a later call.
      if (end == std::string::npos) break;
      auto v = core::json_parse(std::string_view(text).substr(start, end - start));
      start = end + 1;
      if (!v) continue;
      Request r;
      r.path = core::json_object_get(*v, "path")->s;
      for (const auto& h : core::json_object_get(*v, "headers")->arr) r.headers.emplace_back(h.arr[0].s, h.arr[1].s);
      r.body = unhex(core::json_object_get(*v, "body_hex")->s);
      out.push_back(std::move(r));
    }
    return out;
  }

 private:
  nt::TempDir dir_;
  uint16_t port_;
  std::string log_;
  std::unique_ptr<nt::Process> proc_;
};

// Three retries wait 10 + 30 + 90 = 130 ms in total, which keeps the retry cases quick. The
// timeout stays long enough for a slow machine.
AlertDeliveryConfig fast() {
  AlertDeliveryConfig c;
  c.retry_delays = {10ms, 30ms, 90ms};
  c.timeout = 5s;
  return c;
}

// Waits for the outcomes of `n` jobs (generous deadline, returns at once when they are in).
std::vector<AlertOutcome> outcomes(AlertDeliveryLink& link, size_t n) {
  // One take can bring several outcomes, so the result may hold more than `n`. At the deadline it
  // holds fewer, which is why callers check the size before they index.
  std::vector<AlertOutcome> all;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (all.size() < n && std::chrono::steady_clock::now() < until) {
    for (auto& o : alert_outcomes_take(link)) all.push_back(std::move(o));
    if (all.size() < n) std::this_thread::sleep_for(2ms);
  }
  return all;
}

// The text and the time are fixed so that bodies can be compared byte for byte. The time has
// digits below a millisecond, so ts_ns ends in 123456789 while ts_ms ends in 123.
AlertFiring firing(uint64_t id, std::string title, std::optional<double> price) {
  AlertFiring f;
  f.rule_id = id;
  f.title = std::move(title);
  f.label = "BTC/USD";
  f.text = "BTC/USD crossed up through 64,250.00 (now 64,251.50)";
  f.kind = "cross";
  f.price = price;
  f.time = 1'700'000'000'123'456'789;
  return f;
}

// Ties a running sender to the scope of a test. The destructor raises the stop flag and closes the
// link but joins nothing. Its lock ends with the destructor body, before the `link` member lets go
// of the mutex.
struct Thread {
  std::shared_ptr<AlertDeliveryLink> link = std::make_shared<AlertDeliveryLink>();
  explicit Thread(const AlertDeliveryConfig& c) { EXPECT_TRUE(alert_sender_start(link, c)); }
  ~Thread() {
    link->stop = true;
    std::lock_guard lock(link->mu);
    link->sender_closed = true;
  }
};

// Here 503, 500, 429 and 408 are tried again, while 404 ends the job at once. `retries` counts the
// tries after the first, so 3 allows four requests. A failed job reports 0 in `tries`; for a
// retryable status the count stands in the reason instead. Each case has its own receiver and
// sender, so no statuses or rate allowance carry over.
TEST(AlertDelivery, StatusesRetriesAndReasons) {
  struct Case {
    std::string statuses;
    uint32_t retries;
    bool delivered;
    uint32_t tries;
    std::string reason;
    size_t requests;
  };
  const std::vector<Case> cases = {
      {"503,503,503,200", 3, true, 4, "", 4},
      {"503", 3, false, 0, "the server answered 503 (after 4 tries)", 4},
      {"404", 3, false, 0, "the server answered 404", 1},
      {"429,408,204", 3, true, 3, "", 3},
      {"500", 0, false, 0, "the server answered 500 (after 1 try)", 1},
  };
  for (const Case& c : cases) {
    Receiver rx(c.statuses);
    AlertDeliveryConfig cfg = fast();
    cfg.retries = c.retries;
    Thread t(cfg);
    ASSERT_TRUE(alert_job_try_send(*t.link, webhook_job_build(rx.url(), firing(7, "t", 1.5))));
    auto o = outcomes(*t.link, 1);
    ASSERT_EQ(o.size(), 1u) << c.statuses;
    EXPECT_EQ(o[0].delivered, c.delivered) << c.statuses;
    EXPECT_EQ(o[0].tries, c.tries) << c.statuses;
    EXPECT_EQ(o[0].reason, c.reason) << c.statuses;
    EXPECT_EQ(o[0].alert_id, 7u);
    auto reqs = rx.requests();
    ASSERT_EQ(reqs.size(), c.requests) << c.statuses;
    // A retry must repeat the first body unchanged.
    for (const Request& r : reqs) EXPECT_EQ(r.body, reqs[0].body);
  }
}

// The receiver takes the request but gives no answer, so the 300 ms timeout has to end the try.
// With no retries the outcome comes after that one try. Only the key words and the ending of the
// reason are pinned.
TEST(AlertDelivery, NoAnswerTimesOut) {
  Receiver rx("hang");
  AlertDeliveryConfig cfg = fast();
  cfg.retries = 0;
  cfg.timeout = 300ms;
  Thread t(cfg);
  ASSERT_TRUE(alert_job_try_send(*t.link, webhook_job_build(rx.url(), firing(1, "t", std::nullopt))));
  auto o = outcomes(*t.link, 1);
  ASSERT_EQ(o.size(), 1u);
  EXPECT_FALSE(o[0].delivered);
  EXPECT_TRUE(o[0].reason.ends_with(" (after 1 try)")) << o[0].reason;
  EXPECT_NE(o[0].reason.find("timed out"), std::string::npos) << o[0].reason;
}

// The three jobs go through one sender, and the checks index the log by position, so they also
// rely on the jobs being sent in queue order.
TEST(AlertDelivery, BodiesAndHeadersByteForByte) {
  Receiver rx("200");
  Thread t(fast());
  ASSERT_TRUE(alert_job_try_send(*t.link, webhook_job_build(rx.url(), firing(12, "BTC \"up\"", 64251.5))));
  ASSERT_TRUE(alert_job_try_send(*t.link, webhook_job_build(rx.url(), firing(13, "bar", std::nullopt))));
  // The title holds a newline and a two-byte character, then is padded to 200 bytes. In the header
  // each of the two becomes a single "?", and the result is cut to 120 characters with the prefix
  // counted in.
  std::string title = "line\nbreak \xC3\xA9 ";
  while (title.size() < 200) title += "x";
  ASSERT_TRUE(alert_job_try_send(*t.link, phone_push_job_build(rx.url(), firing(14, title, 1.0))));
  ASSERT_EQ(outcomes(*t.link, 3).size(), 3u);
  auto reqs = rx.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].path, "/hook");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].body,
            R"x({"app":"Ostrevo","version":1,"alert_id":12,"title":"BTC \"up\"","symbol":"BTC/USD","kind":"cross",)x"
            R"x("text":"BTC/USD crossed up through 64,250.00 (now 64,251.50)",)x"
            R"x("content":"BTC/USD crossed up through 64,250.00 (now 64,251.50)","price":64251.5,)x"
            R"x("ts_ns":1700000000123456789,"ts_ms":1700000000123})x");
  // A firing without a price still sends the key, with null as its value.
  EXPECT_NE(reqs[1].body.find(R"("price":null,)"), std::string::npos) << reqs[1].body;

  const Request& push = reqs[2];
  EXPECT_EQ(push.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(push.header("Priority"), "high");
  EXPECT_EQ(push.header("Tags"), "chart_with_upwards_trend");
  const std::string t2 = push.header("Title");
  EXPECT_EQ(t2.size(), 120u);
  EXPECT_TRUE(t2.starts_with("Ostrevo: line?break ? xx")) << t2;
  // The push body is the bare text. The firing built here serves only to supply that fixed text.
  EXPECT_EQ(push.body, firing(0, "", {}).text);
}

// Six webhook jobs use up the allowance and the seventh is turned away, while the push still goes
// out because its channel is counted apart. A limited job reports an outcome too, hence 8 outcomes
// but 6 + 1 = 7 requests.
TEST(AlertDelivery, RateLimitPerChannel) {
  Receiver rx("200");
  AlertDeliveryConfig cfg = fast();
  // At this rate one more send would take 1000 s to earn.
  cfg.refill_per_s = 0.001;  // nothing comes back within the test
  Thread t(cfg);
  for (int i = 0; i < 7; ++i) {
    ASSERT_TRUE(alert_job_try_send(*t.link, webhook_job_build(rx.url(), firing(1 + i, "t", 1.0))));
  }
  ASSERT_TRUE(alert_job_try_send(*t.link, phone_push_job_build(rx.url(), firing(20, "t", 1.0))));
  auto o = outcomes(*t.link, 8);
  ASSERT_EQ(o.size(), 8u);
  size_t limited = 0;
  for (const auto& x : o) {
    if (!x.delivered) {
      ++limited;
      EXPECT_EQ(x.reason, "rate limit: too many alerts in a short time, this one was not sent");
      EXPECT_EQ(x.channel, AlertChannel::webhook);
    }
  }
  EXPECT_EQ(limited, 1u);
  EXPECT_EQ(rx.requests().size(), 7u);
}

// The first request must be in the log before the flag is raised, so that the stop meets a job
// already tried once and facing a 30 s wait. The reason "stopped" shows that the wait was cut
// short and not followed by another try.
TEST(AlertDelivery, StopEndsARetryWaitAtOnce) {
  Receiver rx("503");
  AlertDeliveryConfig cfg = fast();
  cfg.retry_delays = {std::chrono::seconds(30)};
  auto link = std::make_shared<AlertDeliveryLink>();
  ASSERT_TRUE(alert_sender_start(link, cfg));
  ASSERT_TRUE(alert_job_try_send(*link, webhook_job_build(rx.url(), firing(1, "t", 1.0))));
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (rx.requests().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
  link->stop = true;
  auto o = outcomes(*link, 1);
  ASSERT_EQ(o.size(), 1u);
  EXPECT_EQ(o[0].reason, "stopped");
  // The lock is taken and dropped on each turn, which leaves the sender room to take the mutex and
  // clear `receiver_alive`.
  while (std::chrono::steady_clock::now() < until) {
    std::lock_guard lock(link->mu);
    if (!link->receiver_alive) break;
  }
  std::lock_guard lock(link->mu);
  EXPECT_FALSE(link->receiver_alive);
  // With the thread gone a job is refused.
  link->mu.unlock();
  EXPECT_FALSE(alert_job_try_send(*link, webhook_job_build(rx.url(), firing(1, "t", 1.0))));
  // The guard unlocks at the end of the test, and unlocking a mutex that isn't held is undefined,
  // so it is taken back first.
  link->mu.lock();
}

// The authority is trusted before the sender starts, so the sender's first connection can already
// rely on it.
TEST(AlertDelivery, HttpsThroughATestAuthority) {
  nt::TestCa ca;
  ca.trust();
  Receiver rx("200", &ca);
  Thread t(fast());
  ASSERT_TRUE(alert_job_try_send(*t.link, webhook_job_build(rx.url("https"), firing(3, "t", 1.0))));
  auto o = outcomes(*t.link, 1);
  ASSERT_EQ(o.size(), 1u);
  EXPECT_TRUE(o[0].delivered) << o[0].reason;
}

// Follows a 404 through the store by both of its routes: the outcome of a real rule becomes a
// problem entry in the fired log, and that of a test job, marked by alert id 0, becomes
// `test_result`. No credential store is given, so the address is set by hand.
TEST(AlertDelivery, StoreLogsFailuresAndTestResults) {
  Receiver rx("404");
  nt::TempDir dir;
  AlertStore s = alerts_load_and_start(dir.path().string(), fast(), nullptr, 1);
  s.webhook_url = rx.url();
  AlertKind k;
  k.tag = AlertKindTag::script;
  AlertRule r = alert_rule_new("ES", "ES", 2, k);
  r.name = "my script alert";
  r.channels.push = false;
  alerts_add_rule(s, r, 1);
  AlertObservation o;
  o.kind = AlertObservationKind::script;
  o.symbol = "ES";
  o.script = "s";
  o.text = "hi";
  o.time = 5;
  ASSERT_EQ(alerts_check_and_fire(s, o, kFrameNs).size(), 1u);
  ASSERT_TRUE(alert_job_try_send(*s.link, webhook_job_build(s.webhook_url, firing(0, "test", std::nullopt))));
  const auto until = std::chrono::steady_clock::now() + 60s;
  // Stands in for the frames that would call the upkeep. The two outcomes may arrive in separate
  // turns, so the loop waits for both.
  while ((s.fired.size() < 2 || s.test_result.empty()) && std::chrono::steady_clock::now() < until) {
    alerts_upkeep(s, 10);
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_EQ(s.fired.size(), 2u);
  // The list is written when the alert fires, so the webhook stays in it although the delivery
  // failed later.
  EXPECT_EQ(s.fired[0].sent, "toast, sound, desktop, webhook");
  EXPECT_EQ(s.fired[1].title, "my script alert");
  EXPECT_EQ(s.fired[1].text, "Not delivered: webhook: the server answered 404");
  EXPECT_EQ(s.test_result, "Test to your webhook failed: the server answered 404");
  auto log = fired_log_read(dir.path().string(), 500);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[1].problem);
  alerts_store_end(s, 11);
}

// An empty `want` means the address is accepted. Blanks around it are tolerated but not inside,
// and the scheme must be lower case. 127.0.0.1.example is refused although it begins like the
// loopback address, so the whole host has to match. The literal with \x85 is split because the "b"
// after it would be read as one more hex digit.
TEST(AlertDelivery, AddressCheck) {
  const std::string https = "The address must start with https://";
  const std::string spaces = "The address has spaces or control characters.";
  const std::string host = "The address has no host name.";
  const std::string plain = "Only https:// addresses are allowed (http:// is for this PC only).";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  https://hooks.example/x  ", ""},
      {"ftp://x", https},
      {"HTTPS://x.example", https},
      {"https://a b", spaces},
      {"https://a\xC2\x85"
       "b",
       spaces},
      {"https://user@/x", host},
      {"https://:443/x", host},
      {"http://localhost:8080/hook", ""},
      {"http://127.0.0.1", ""},
      {"http://[::1]:8080/hook", ""},
      {"http://example.com/x", plain},
      {"http://127.0.0.1.example/x", plain},
  };
  for (const auto& [addr, want] : cases) EXPECT_EQ(webhook_address_check(addr).value_or(""), want) << addr;
}

}  // namespace
}  // namespace qx::alert
