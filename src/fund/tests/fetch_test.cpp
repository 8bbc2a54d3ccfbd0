// Fetch jobs on the test clock against the loopback server: budgets, host answers,
// revalidation, size limit, crashes, contact rules and stopping mid-wait.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fund/fetch.hpp"
#include "fund/tests/fake.hpp"
#include "fund/tests/helpers.hpp"

namespace qx::fund {
namespace {

constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kT0 = 1798448400LL * kSec;

class FundFetch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    server_ = new net::test::Process(
        {test::python(), test::tool("src/fund/tests/fund_server.py"), dir_->file("port"), dir_->file("log.jsonl")},
        dir_->file("server.out"));
    port_ = net::test::wait_file_line(dir_->file("port"));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }
  void SetUp() override {
    ASSERT_FALSE(port_.empty()) << net::test::slurp(dir_->file("server.out"));
    clock = std::make_shared<ManualClock>(kT0);
    transport = std::make_shared<test::RecordingTransport>(clock);
    cache = std::make_unique<test::TempDir>();
    sh.job_mutex = std::make_shared<std::mutex>();
    sh.budgets = std::make_shared<HostBudgetTable>();
    sh.cache_folder = cache->path() / "cache";
    sh.transport = transport;
    sh.clock = clock;
    sh.store_wake = spsc::WakeSignal::create();
    sh.stop = std::make_shared<StopFlag>();
    sh.identity = {"Ostrevo", "trader@example.org", "https://ostrevo.example"};
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + port_ + path; }

  // Runs one job of a source on its own thread; returns the done record and the reports.
  struct Run {
    FetchDone done;
    std::vector<FetchReport> reports;
    FetchStatus status() const { return std::get<FetchStatus>(reports.back()); }
    test::FakeSource& source() const { return static_cast<test::FakeSource&>(*done.source); }
  };
  std::future<FetchDone> start(test::FakeSpec spec) {
    auto [tx, rx] = channel<FetchReport>();
    reports_rx = std::make_unique<Receiver<FetchReport>>(std::move(rx));
    return std::async(std::launch::async, [this, spec, tx = std::move(tx)]() mutable {
      return fund_fetch_job(sh, tx, FetchJob{std::make_unique<test::FakeSource>(spec), 7});
    });
  }
  Run finish(std::future<FetchDone> f) {
    Run r{f.get(), {}};
    std::optional<FetchReport> rep;
    while (reports_rx->try_recv(rep) == RecvStatus::Item) r.reports.push_back(std::move(*rep));
    return r;
  }
  Run run(test::FakeSpec spec) { return finish(start(std::move(spec))); }
  // Starts a job and moves the clock on by step whenever it sleeps on it, until the job
  // ends. The count of sleeps is read before the job starts: read after, a job that was
  // already asleep would never be moved on.
  Run drive(test::FakeSpec spec, int64_t step) {
    uint64_t seen = clock->sleeps_started();
    std::future<FetchDone> f = start(std::move(spec));
    while (f.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      if (clock->sleepers() > 0 && clock->sleeps_started() != seen) {
        seen = clock->sleeps_started();
        clock->advance(step);
      } else {
        std::this_thread::yield();
      }
    }
    return finish(std::move(f));
  }
  HostBudget budget() {
    std::lock_guard l(sh.budgets->mutex);
    return host_budget_get(*sh.budgets, "127.0.0.1", clock->now_ns());
  }

  std::shared_ptr<ManualClock> clock;
  std::shared_ptr<test::RecordingTransport> transport;
  std::unique_ptr<test::TempDir> cache;
  FetchShared sh;
  std::unique_ptr<Receiver<FetchReport>> reports_rx;
  static test::TempDir* dir_;
  static net::test::Process* server_;
  static std::string port_;
};
test::TempDir* FundFetch::dir_ = nullptr;
net::test::Process* FundFetch::server_ = nullptr;
std::string FundFetch::port_;

TEST_F(FundFetch, TwoAtOnceThenOnePerSecond) {
  auto f = start({.urls = {url("/ok/a"), url("/ok/b"), url("/ok/c")}});
  ASSERT_TRUE(clock->wait_sleepers(1, 60'000));
  clock->advance(kSec);
  const Run r = finish(std::move(f));
  const auto calls = transport->snapshot();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].at, kT0);
  EXPECT_EQ(calls[1].at, kT0);
  EXPECT_EQ(calls[2].at, kT0 + kSec);
  EXPECT_EQ(r.status().requests, 3u);
  EXPECT_FALSE(r.status().last_error);
  EXPECT_EQ(r.status().last_success_ns, kT0 + kSec);
  EXPECT_EQ(r.done.next_at_ns, kT0 + 3600 * kSec);  // a clean job is not clamped
  EXPECT_EQ(r.done.slot, 7u);
  EXPECT_EQ(r.reports.size(), 4u);  // three batches and the status
  // The headers: the program's name with the contact address, and the Accept list.
  EXPECT_EQ(calls[0].headers[0].value, "Ostrevo/0.1.0-beta.2 (Ostrevo trader@example.org +https://ostrevo.example)");
  EXPECT_EQ(calls[0].headers[1].value,
            "application/json, application/atom+xml, application/rss+xml, text/calendar, text/csv, */*");
}

TEST_F(FundFetch, CostAboveBurstAndExtraCost) {
  const Run r = drive({.urls = {url("/ok/x")}, .costs = {3}}, kSec);
  EXPECT_EQ(r.status().last_error, "network problem: host is busy, will retry later");
  EXPECT_TRUE(transport->snapshot().empty());
  EXPECT_EQ(r.source().resets, 1);
  EXPECT_EQ(clock->now_ns(), kT0 + 30 * kSec);  // it waited out the 30 s, a second at a time
  EXPECT_EQ(r.done.next_at_ns, kT0 + 30 * kSec + 64 * kSec);
  // An answer that stands for ten calls leaves the tokens negative.
  auto f = start(
      {.urls = {url("/ok/y")}, .on_parse = [](const FundRequest&, const FundResponse&) { return ParseResult{}; }});
  (void)finish(std::move(f));
  {
    std::lock_guard l(sh.budgets->mutex);
    host_budget_get(*sh.budgets, "127.0.0.1", clock->now_ns()).tokens -= 10;
  }
  const int64_t t1 = clock->now_ns();
  auto g = start({.urls = {url("/ok/z")}});
  ASSERT_TRUE(clock->wait_sleepers(1, 60'000));
  EXPECT_EQ(transport->snapshot().size(), 1u);
  clock->advance(11 * kSec);
  (void)finish(std::move(g));
  EXPECT_EQ(transport->snapshot().back().at, t1 + 11 * kSec);  // ten seconds of deficit waited out
}

TEST_F(FundFetch, RetryAfterBlocksAndSlows) {
  struct Case {
    const char* value;
    int64_t blocked_s;
  } cases[] = {{"120", 120},
               {"0", 1},
               {"99999", 3600},
               {"Wed,%2021%20Oct%202026%2007:28:00%20GMT", 60},
               {"", 60},
               // White space of any kind around the number: vertical tab, form feed, an
               // ideographic and a no-break space.
               {"%0B120", 120},
               {"120%0C", 120},
               {"%E3%80%80120", 120},
               {"120%C2%A0", 120}};
  for (const auto& c : cases) {
    sh.budgets = std::make_shared<HostBudgetTable>();
    const Run r = run({.urls = {url(std::string("/retry/") + c.value)}});
    EXPECT_EQ(r.status().last_error, "the server answered 429") << c.value;
    const HostBudget b = budget();
    EXPECT_EQ(b.blocked_until_ns, kT0 + c.blocked_s * kSec) << c.value;
    EXPECT_EQ(b.slow_until_ns, kT0 + 3600 * kSec);
    EXPECT_EQ(r.status().blocked_until_ns, kT0 + c.blocked_s * kSec);
    EXPECT_GE(r.done.next_at_ns, kT0 + c.blocked_s * kSec);  // never before the block ends
  }
}

TEST_F(FundFetch, ForbiddenTwiceOrTeapotStopsTheHost) {
  Run r = run({.urls = {url("/status/403")}});
  EXPECT_EQ(budget().blocked_until_ns, kT0 + 600 * kSec);
  EXPECT_FALSE(budget().stopped);
  clock->advance(3601 * kSec);  // a 403 more than an hour later only blocks again
  r = run({.urls = {url("/status/403")}});
  EXPECT_FALSE(budget().stopped);
  clock->advance(601 * kSec);
  r = run({.urls = {url("/status/403")}});
  EXPECT_TRUE(budget().stopped);
  const size_t before = transport->snapshot().size();
  r = run({.urls = {url("/ok/after"), url("/ok/never")}});
  EXPECT_EQ(r.status().last_error, "blocked: stopped by the host");
  EXPECT_EQ(r.status().requests, 1u);  // a refusal before the exchange ends the plan
  EXPECT_EQ(transport->snapshot().size(), before);

  sh.budgets = std::make_shared<HostBudgetTable>();
  r = run({.urls = {url("/status/418")}});
  EXPECT_TRUE(budget().stopped);
}

TEST_F(FundFetch, NotModifiedUsesTheKeptBody) {
  Run r = run({.urls = {url("/etag/v1")}, .use_cache = true});
  ASSERT_EQ(r.source().parsed.size(), 1u);
  EXPECT_EQ(r.source().parsed[0].from_cache, 0);
  clock->advance(2 * kSec);
  r = run({.urls = {url("/etag/v1")}, .use_cache = true});
  ASSERT_EQ(r.source().parsed.size(), 1u);
  EXPECT_EQ(r.source().parsed[0].from_cache, 1);
  EXPECT_EQ(r.source().parsed[0].status, 200);
  EXPECT_EQ(r.source().parsed[0].body, "body of v1");
  const auto calls = transport->snapshot();
  bool sent = false;
  for (const auto& h : calls.back().headers)
    if (h.name == "If-None-Match") sent = h.value == "\"v1\"";
  EXPECT_TRUE(sent);
  // Without the body file the 304 is an error.
  std::filesystem::remove(fund_cache_file_path(sh.cache_folder, "bls", 0x1234, "body"));
  clock->advance(2 * kSec);
  r = run({.urls = {url("/etag/v1")}, .use_cache = true});
  EXPECT_EQ(r.status().last_error, "the server answered 304");
  // The kept validators go with the next request of the same cache key; a server whose
  // tag differs answers in full.
  clock->advance(2 * kSec);
  r = run({.urls = {url("/etag/v2")}, .use_cache = true});
  clock->advance(2 * kSec);
  r = run({.urls = {url("/etag/v3")}, .use_cache = true});
  const auto last = transport->snapshot();
  std::string tag;
  for (const auto& h : last.back().headers)
    if (h.name == "If-None-Match") tag = h.value;
  EXPECT_EQ(tag, "\"v2\"");
  EXPECT_EQ(r.source().parsed.at(0).body, "body of v3");
  EXPECT_EQ(r.source().parsed.at(0).from_cache, 0);
}

TEST_F(FundFetch, EightMebibytesPassOneByteMoreFails) {
  Run r = run({.urls = {url("/bytes/8388608")}});
  EXPECT_FALSE(r.status().last_error);
  ASSERT_EQ(r.source().parsed.size(), 1u);
  EXPECT_EQ(r.source().parsed[0].body.size(), 8388608u);
  clock->advance(2 * kSec);
  r = run({.urls = {url("/bytes/8388609")}});
  EXPECT_EQ(r.status().last_error, "unexpected data: response too large");
  EXPECT_TRUE(r.source().parsed.empty());
}

// The host's word holds when the body is refused as too large: a 429 still blocks for its
// Retry-After and slows, a 403 blocks, a 418 stops; the error is the status, and a 2xx whose
// body is refused is the size error. The body is never handed to the source.
TEST_F(FundFetch, HostRulesHoldForAnAnswerWhoseBodyIsTooLarge) {
  struct Case {
    const char* path;
    const char* error;
    int64_t blocked_s;
    int64_t slow_s;
    bool stopped;
  } cases[] = {
      {"/big/429/120", "the server answered 429", 120, 3600, false},
      {"/big/429", "the server answered 429", 60, 3600, false},
      {"/big/403", "the server answered 403", 600, 0, false},
      {"/big/418", "the server answered 418", 0, 0, true},
      {"/big/200", "unexpected data: response too large", 0, 0, false},
  };
  for (const auto& c : cases) {
    sh.budgets = std::make_shared<HostBudgetTable>();
    const Run r = run({.urls = {url(c.path)}});
    EXPECT_EQ(r.status().last_error, c.error) << c.path;
    EXPECT_TRUE(r.source().parsed.empty()) << c.path;
    EXPECT_EQ(r.source().resets, 1) << c.path;
    const HostBudget b = budget();
    EXPECT_EQ(b.blocked_until_ns, c.blocked_s == 0 ? 0 : kT0 + c.blocked_s * kSec) << c.path;
    EXPECT_EQ(b.slow_until_ns, c.slow_s == 0 ? 0 : kT0 + c.slow_s * kSec) << c.path;
    EXPECT_EQ(b.stopped, c.stopped) << c.path;
    if (c.blocked_s != 0) EXPECT_EQ(r.status().blocked_until_ns, kT0 + c.blocked_s * kSec) << c.path;
  }
}

TEST_F(FundFetch, StatusErrorsAndNextRun) {
  struct Case {
    const char* path;
    int64_t asked;
    const char* error;
    int64_t next;
  } cases[] = {
      {"/status/500", 3600 * kSec, "the server answered 500", 64 * kSec},
      {"/status/500", 2 * kSec, "the server answered 500", 8 * kSec},
      {"/redirect", 3600 * kSec, "the server answered 302", 64 * kSec},
      {"/ok/fine", -5 * kSec, nullptr, kSec},
  };
  for (const auto& c : cases) {
    sh.budgets = std::make_shared<HostBudgetTable>();
    const Run r = run({.urls = {url(c.path)}, .next_after_ns = c.asked});
    if (c.error)
      EXPECT_EQ(r.status().last_error, c.error) << c.path;
    else
      EXPECT_FALSE(r.status().last_error) << c.path;
    EXPECT_EQ(r.done.next_at_ns, kT0 + c.next) << c.path;
  }
}

TEST_F(FundFetch, RefusalsAndStaticAddresses) {
  // A refused address ends the plan; a refusal returned by a parse does not.
  Run r = run({.urls = {"http://public.example/x", url("/ok/never")}});
  EXPECT_EQ(r.status().last_error, "blocked: only https addresses");
  EXPECT_TRUE(transport->snapshot().empty());
  r = run({.urls = {url("/ok/one"), url("/ok/two")},
           .on_parse = [](const FundRequest&, const FundResponse&) -> ParseResult {
             return std::unexpected(FetchError::blocked("no"));
           }});
  EXPECT_EQ(transport->snapshot().size(), 2u);
  EXPECT_EQ(r.source().resets, 2);
  // "static:" needs no network and no budget.
  sh.budgets->budgets.clear();
  r = run({.urls = {"static://tables", "static://tables", "static://tables"}});
  EXPECT_EQ(r.source().parsed.size(), 3u);
  EXPECT_EQ(r.source().parsed[0].status, 200);
  EXPECT_TRUE(sh.budgets->budgets.empty());
  // A host blocked for 45 s fails at once.
  {
    std::lock_guard l(sh.budgets->mutex);
    host_budget_get(*sh.budgets, "127.0.0.1", kT0).blocked_until_ns = kT0 + 45 * kSec;
  }
  r = run({.urls = {url("/ok/x")}});
  EXPECT_EQ(r.status().last_error, "network problem: host is busy, will retry later");
  EXPECT_EQ(r.status().blocked_until_ns, kT0 + 45 * kSec);
  EXPECT_EQ(r.done.next_at_ns, kT0 + 64 * kSec);
  // A busy host ends only its own request: the plan goes on with the next.
  r = run({.urls = {url("/ok/x"), "static://tables"}});
  EXPECT_EQ(r.status().last_error, "network problem: host is busy, will retry later");
  EXPECT_EQ(r.status().requests, 2u);
  EXPECT_EQ(r.source().parsed.size(), 1u);
}

TEST_F(FundFetch, CrashingSourceIsSwitchedOff) {
  const Run r = run({.urls = {"static://x"}, .throw_in_parse = true});
  EXPECT_TRUE(r.done.switched_off);
  EXPECT_EQ(r.done.next_at_ns, INT64_MAX);
  ASSERT_TRUE(r.done.source);
  EXPECT_EQ(r.status().last_error, "this source crashed and was switched off");
  EXPECT_EQ(r.status().next_at_ns, INT64_MAX);
}

TEST_F(FundFetch, ContactRules) {
  for (const char* contact : {"contact-not-set", "", "no-at-sign"}) {
    sh.identity.contact = contact;
    const Run r = run({.urls = {url("/ok/x")}, .needs_contact = true});
    EXPECT_EQ(r.status().last_error, "needs a contact address") << contact;
    EXPECT_EQ(r.status().requests, 0u);
    EXPECT_EQ(r.done.next_at_ns, kT0 + 30 * kSec);
  }
  EXPECT_TRUE(transport->snapshot().empty());
  // The address the user gave names the program to every source, those that require one or not.
  sh.identity.contact = "trader@example.org";
  run({.urls = {url("/ok/sec")}, .needs_contact = true});
  clock->advance(kSec);
  run({.urls = {url("/ok/feed")}});
  const auto calls = transport->snapshot();
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& c : calls)
    EXPECT_EQ(c.headers[0].value, "Ostrevo/0.1.0-beta.2 (Ostrevo trader@example.org +" + sh.identity.web + ")");
}

TEST_F(FundFetch, StopEndsABudgetSleepAndTheRestOfThePlan) {
  {
    std::lock_guard l(sh.budgets->mutex);
    host_budget_get(*sh.budgets, "127.0.0.1", kT0).blocked_until_ns = kT0 + 20 * kSec;
  }
  auto f = start({.urls = {url("/ok/a"), url("/ok/b")}});
  ASSERT_TRUE(clock->wait_sleepers(1, 60'000));
  sh.stop->set();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const Run r = finish(std::move(f));
  EXPECT_TRUE(transport->snapshot().empty());
  EXPECT_EQ(r.status().requests, 1u);
}

TEST_F(FundFetch, PostBodiesAndContentTypes) {
  Run r = run({.urls = {url("/echo")}, .method = 1, .body = "{\"a\":1}"});
  ASSERT_EQ(r.source().parsed.size(), 1u);
  EXPECT_EQ(r.source().parsed[0].body, "{\"type\": \"application/json\", \"body\": \"{\\\"a\\\":1}\"}");
  clock->advance(kSec);
  r = run({.urls = {url("/echo")}, .method = 1, .body = "x", .headers = {{"content-type", "text/plain"}}});
  EXPECT_EQ(r.source().parsed.at(0).body, "{\"type\": \"text/plain\", \"body\": \"x\"}");
  clock->advance(kSec);
  r = run({.urls = {url("/echo")}, .method = 1, .body = "x", .headers = {{"Content-Type", "text/plain\nX: y"}}});
  EXPECT_EQ(r.status().last_error, "network problem: invalid request header");
}

TEST(FundCache, CleanUpKeepsSevenDays) {
  test::TempDir dir;
  const auto cache = dir.path() / "cache";
  std::filesystem::create_directories(cache / "bls");
  const auto write = [](const std::filesystem::path& p, int64_t mtime_ns) {
    std::ofstream(p) << "x";
    timespec ts[2] = {{mtime_ns / kSec, mtime_ns % kSec}, {mtime_ns / kSec, mtime_ns % kSec}};
    utimensat(AT_FDCWD, p.c_str(), ts, 0);
  };
  const int64_t week = 604800 * kSec;
  write(cache / "bls" / "exact.body", kT0 - week);
  write(cache / "bls" / "older.body", kT0 - week - 1000);  // file times keep microseconds on some systems
  write(cache / "top.body", kT0 - 2 * week);
  fund_cache_clean(cache, kT0);
  EXPECT_TRUE(std::filesystem::exists(cache / "bls" / "exact.body"));
  EXPECT_FALSE(std::filesystem::exists(cache / "bls" / "older.body"));
  EXPECT_TRUE(std::filesystem::exists(cache / "top.body"));
  EXPECT_EQ(fund_cache_file_path(cache, "fed", 0xAB, "meta"), cache / "fed" / "00000000000000ab.meta");
}

}  // namespace
}  // namespace qx::fund
