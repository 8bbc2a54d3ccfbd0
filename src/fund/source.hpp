#pragma once
// The contract between the fundamentals hub and its data sources: what a source is
// asked, what it returns, and the two services the hub runs them with (the clock and
// the request transport). A source never does input or output itself: it builds
// requests and turns answers into events.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/fund.hpp"
#include "net/http.hpp"

namespace qx::fund {

using FundHeader = net::HttpHeader;

// One request of a source's run.
struct FundRequest {
  std::string url;  // "https://...", or "static:..." answered inside the program
  std::string body;
  std::vector<FundHeader> headers;
  uint64_t cache_key = 0;  // names the validator and body files of a revalidated GET
  uint32_t timeout_ms = 20000;
  uint32_t cost = 1;      // budget tokens; 0 counts as 1
  uint8_t method = 0;     // 0 GET, 1 POST
  uint8_t use_cache = 0;  // 1: revalidate a GET against the last answer
};

// The requests of one run and when the source wants to run again.
struct FundPlan {
  std::vector<FundRequest> requests;
  int64_t next_due_ns = 0;
};

// An answer handed to a source's parse.
struct FundResponse {
  std::vector<FundHeader> headers;
  std::string body;
  uint16_t status = 0;
  uint8_t from_cache = 0;  // the body is the kept one after "not modified"
  int64_t received_ns = 0;
};

// A request budget for one host; hosts of one bucket share it.
struct HostLimit {
  std::string_view host;
  std::string_view bucket;
  double rate_per_s = 1.0;
  double burst = 2.0;
};

enum class FetchErrorKind : uint8_t { Status, Network, Data, NotAllowed, NeedsKey, NeedsContact, Blocked };

// Failure of one request or of a parse; only its text leaves the fetch worker.
struct FetchError {
  FetchErrorKind kind = FetchErrorKind::Data;
  uint16_t status = 0;  // Status
  std::string detail;   // Network, Data, NotAllowed, Blocked

  static FetchError data(std::string t) { return {FetchErrorKind::Data, 0, std::move(t)}; }
  static FetchError network(std::string t) { return {FetchErrorKind::Network, 0, std::move(t)}; }
  static FetchError blocked(std::string t) { return {FetchErrorKind::Blocked, 0, std::move(t)}; }
  static FetchError http_status(uint16_t s) { return {FetchErrorKind::Status, s, {}}; }
};

// "the server answered 500", "network problem: ...", "unexpected data: ...", "blocked: ...".
std::string fetch_error_text(const FetchError& e);

using ParseResult = std::expected<void, FetchError>;

// One data source. The hub calls it from one thread at a time.
class FundSource {
 public:
  virtual ~FundSource() = default;
  virtual core::SourceId id() const = 0;
  virtual std::vector<std::string_view> hosts() const { return {}; }
  virtual uint32_t period_s() const = 0;
  virtual FundPlan build_requests(int64_t now_ns) = 0;
  virtual ParseResult parse(const FundRequest& request, const FundResponse& response, int64_t now_ns,
                            core::FundBatch& batch) = 0;
  virtual std::string_view terms() const = 0;
  virtual void offer_file(std::string_view name, std::string_view bytes, int64_t now_ns) {}
  virtual void reset() {}
  virtual bool on_by_default() const { return true; }
  virtual bool needs_contact() const { return false; }
  virtual std::vector<HostLimit> host_limits() const { return {}; }
};

// The stop of a running hub: a flag that sleepers wait on, so that setting it ends
// every budget sleep at once.
class StopFlag {
 public:
  bool is_set() const { return flag_.load(std::memory_order_acquire); }
  // Sets the flag; true when it was already set.
  bool set();
  std::mutex mutex;
  std::condition_variable cv;

 private:
  std::atomic<bool> flag_{false};
};

// The time source of the hub: ns since 1970 that never step back.
class FundClock {
 public:
  virtual ~FundClock() = default;
  virtual int64_t now_ns() = 0;
  // Sleeps for ns of this clock or until the stop flag is set; false when stopped.
  virtual bool sleep_ns(int64_t ns, StopFlag& stop) = 0;
};

// The program's clock: the process's wall-clock anchor plus the monotonic time since.
class AnchoredClock final : public FundClock {
 public:
  int64_t now_ns() override;
  bool sleep_ns(int64_t ns, StopFlag& stop) override;
};

// A clock that moves only when a test advances it; its sleepers wait for that.
class ManualClock final : public FundClock {
 public:
  explicit ManualClock(int64_t start_ns) : now_(start_ns) {}
  int64_t now_ns() override {
    reads_.fetch_add(1, std::memory_order_acq_rel);
    return now_.load(std::memory_order_acquire);
  }
  bool sleep_ns(int64_t ns, StopFlag& stop) override;
  // Times the clock was read so far.
  uint64_t reads() const { return reads_.load(std::memory_order_acquire); }
  void advance(int64_t ns);
  void set(int64_t t_ns);
  // Threads asleep on this clock right now.
  int sleepers() const { return sleepers_.load(std::memory_order_acquire); }
  // Threads still asleep on this clock though their time has come: woken, not yet running.
  int overdue_sleepers();
  // Sleeps begun on this clock so far.
  uint64_t sleeps_started() const { return started_.load(std::memory_order_acquire); }
  // Waits (in real time, at most limit_ms) until at least n threads sleep on this clock.
  bool wait_sleepers(int n, int limit_ms = 10000);

 private:
  void wake_all();
  std::atomic<int64_t> now_;
  std::atomic<int> sleepers_{0};
  std::atomic<uint64_t> started_{0};
  std::atomic<uint64_t> reads_{0};
  std::mutex mutex_;
  std::vector<StopFlag*> waiting_;
  std::vector<int64_t> deadlines_;  // of the sleeps under way
};

// The answer of a transport, any status. An answer whose body passed the limit comes with its
// status and headers, an empty body and `too_large` set: the host's word (a 429's Retry-After,
// a 403) counts whatever the body.
struct TransportAnswer {
  uint16_t status = 0;
  std::vector<FundHeader> headers;
  std::string body;
  bool too_large = false;
};
// No answer came.
struct TransportError {
  std::string text;
};

// Performs one HTTP exchange; shared by all fetch workers, holds no state.
class FetchTransport {
 public:
  virtual ~FetchTransport() = default;
  virtual std::expected<TransportAnswer, TransportError> fetch(const FundRequest& request,
                                                               const std::vector<FundHeader>& headers,
                                                               uint32_t timeout_ms) = 0;
};

inline constexpr size_t kFundMaxBody = 8'388'608;

// The network's HTTP client, answers limited to 8 MiB, redirects not followed.
class HttpTransport final : public FetchTransport {
 public:
  std::expected<TransportAnswer, TransportError> fetch(const FundRequest& request,
                                                       const std::vector<FundHeader>& headers,
                                                       uint32_t timeout_ms) override;
};

// A configured address without its trailing "/" characters.
std::string trim_base_address(std::string_view text);

enum class OptionRight : uint8_t { Call = 0, Put = 1, Unknown = 2 };
OptionRight parse_option_right(std::string_view text);

}  // namespace qx::fund
