/*
 * Lets a test script what a source asks for and see what was really sent. A FakeSpec is copied
 * into a FakeSource, which turns each address into a request and each parsed answer into one
 * event, unless the spec makes it throw or fail. RecordingTransport notes each call and then
 * passes it to the real HTTP transport. The recorded calls are guarded by a mutex, but the
 * source's parsed answers and reset count are not, so read those after the job has ended.
 */
#pragma once
// A scripted fundamentals source and a recording transport for the hub tests.
#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "fund/source.hpp"

namespace qx::fund::test {

struct FakeSpec {
  core::SourceId id = 1;
  std::vector<std::string> urls;
  std::vector<uint32_t> costs;  // per request; 1 when missing
  // Added to the time of planning; a negative value asks for a run in the past.
  int64_t next_after_ns = 3600LL * 1'000'000'000;
  int64_t event_time_ns = 0;  // 0: an hour after the fetch
  bool needs_contact = false;
  bool use_cache = false;
  bool throw_in_parse = false;
  bool on = true;
  uint8_t method = 0;
  std::string body;
  std::vector<FundHeader> headers;
  // Views do not own their text, so it must outlive the source; string literals do.
  std::vector<std::string_view> hosts;
  std::vector<HostLimit> limits;
  std::function<ParseResult(const FundRequest&, const FundResponse&)> on_parse;
};

// Makes one event per answer, titled with the first bytes of the body.
class FakeSource final : public FundSource {
 public:
  explicit FakeSource(FakeSpec s) : s_(std::move(s)) {}
  core::SourceId id() const override { return s_.id; }
  std::vector<std::string_view> hosts() const override { return s_.hosts; }
  uint32_t period_s() const override { return 60; }
  FundPlan build_requests(int64_t now) override {
    FundPlan p;
    for (size_t i = 0; i < s_.urls.size(); ++i) {
      FundRequest r;
      r.url = s_.urls[i];
      r.cost = i < s_.costs.size() ? s_.costs[i] : 1;
      r.use_cache = s_.use_cache ? 1 : 0;
      // The key depends on the position in the plan and not on the address. Two jobs whose first
      // addresses differ therefore share key 0x1234 and the cache entry kept under it.
      r.cache_key = 0x1234 + i;
      r.method = s_.method;
      r.body = s_.body;
      r.headers = s_.headers;
      r.timeout_ms = 10000;
      p.requests.push_back(r);
    }
    p.next_due_ns = now + s_.next_after_ns;
    return p;
  }
  ParseResult parse(const FundRequest& req, const FundResponse& resp, int64_t now, core::FundBatch& batch) override {
    if (s_.throw_in_parse) throw std::runtime_error("broken source");
    // Recorded before on_parse runs, so an answer that the script refuses still counts as parsed;
    // one that hits the throw above does not.
    parsed.push_back(resp);
    if (s_.on_parse) {
      auto r = s_.on_parse(req, resp);
      // Only an error ends here. After a success from on_parse the standard event is still added
      // to the batch.
      if (!r) return r;
    }
    core::FundEvent e;
    // Built from the source and the address, not the body, so fetching an address again gives the
    // same event id.
    e.id = core::fund_event_id(s_.id, 1, req.url);
    e.time_ns = s_.event_time_ns != 0 ? s_.event_time_ns : now + 3600LL * 1'000'000'000;
    e.fetched_ns = e.known_ns = now;
    e.actual = e.expected = e.before = e.revised_before = core::kFundNone;
    e.source = s_.id;
    e.kind = 1;
    e.importance = 3;
    for (auto& v : e.value_sources) v = s_.id;
    core::fund_batch_push(batch, e, resp.body.substr(0, 40), req.url);
    return {};
  }
  std::string_view terms() const override { return "terms of the fake"; }
  void reset() override { ++resets; }
  bool on_by_default() const override { return s_.on; }
  bool needs_contact() const override { return s_.needs_contact; }
  std::vector<HostLimit> host_limits() const override { return s_.limits; }

  std::vector<FundResponse> parsed;
  int resets = 0;

 private:
  FakeSpec s_;
};

// The real HTTP transport, each call stamped with the hub's clock.
class RecordingTransport final : public FetchTransport {
 public:
  explicit RecordingTransport(std::shared_ptr<FundClock> clock) : clock_(std::move(clock)) {}
  std::expected<TransportAnswer, TransportError> fetch(const FundRequest& r, const std::vector<FundHeader>& h,
                                                       uint32_t timeout_ms) override {
    {
      // The lock covers the note alone and is released before the exchange, so a slow answer holds
      // up neither other fetches nor snapshot(). Noting first also keeps calls that then fail.
      std::lock_guard l(mutex);
      calls.push_back({clock_->now_ns(), r.url, h});
    }
    return inner_.fetch(r, h, timeout_ms);
  }
  struct Call {
    int64_t at;
    std::string url;
    std::vector<FundHeader> headers;
  };
  // Returns a copy taken under the lock, so a test can look at the calls while jobs are still
  // running.
  std::vector<Call> snapshot() {
    std::lock_guard l(mutex);
    return calls;
  }
  std::mutex mutex;
  std::vector<Call> calls;

 private:
  std::shared_ptr<FundClock> clock_;
  HttpTransport inner_;
};

}  // namespace qx::fund::test
