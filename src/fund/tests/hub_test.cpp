// The hub's threads on the test clock: start, stagger, commands, subscriptions, event
// sets, alerts, stop; a loopback run leaves a store the outside reader accepts and an
// offline restart shows it again.
#include <gtest/gtest.h>

#include <dirent.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "fund/calendar.hpp"
#include "fund/dates.hpp"
#include "fund/hub.hpp"
#include "fund/tests/fake.hpp"
#include "fund/tests/helpers.hpp"

namespace qx::fund {
namespace {

constexpr int64_t kSec = 1'000'000'000;
// 2026-12-28 09:00 UTC.
constexpr int64_t kT0 = 1798448400LL * kSec;

// Polls a condition (real time, at most 60 s) while the clock is moved on by step each
// round, up to the clock time limit.
template <class F>
bool eventually(F&& cond, ManualClock* clock = nullptr, int64_t step = 0, int64_t limit = INT64_MAX) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    if (clock && step && clock->now_ns() < limit) clock->advance(step);
    std::this_thread::yield();
  }
  return true;
}

std::vector<std::string> thread_comms() {
  std::vector<std::string> out;
  for (const auto& d : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream f(d.path() / "comm");
    std::string s;
    std::getline(f, s);
    out.push_back(s);
  }
  return out;
}

// A manual clock that notes the scheduler's first reading of it, when it takes the sources'
// first due times: a test that moves the clock on before then would put every first run past
// the time it moves the clock to.
class SchedulerWatchedClock final : public FundClock {
 public:
  explicit SchedulerWatchedClock(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {}
  int64_t now_ns() override {
    const int64_t t = clock_->now_ns();
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    if (std::string_view(name) == "qx-fund-sched") read_by_scheduler_.store(true, std::memory_order_release);
    return t;
  }
  bool sleep_ns(int64_t ns, StopFlag& stop) override { return clock_->sleep_ns(ns, stop); }
  bool read_by_scheduler() const { return read_by_scheduler_.load(std::memory_order_acquire); }

 private:
  std::shared_ptr<ManualClock> clock_;
  std::atomic<bool> read_by_scheduler_{false};
};

FundHubConfig config(std::shared_ptr<FundClock> clock) {
  FundHubConfig c;
  c.clock = std::move(clock);
  c.identity = {"Ostrevo", "trader@example.org", "https://ostrevo.example"};
  return c;
}

TEST(FundHub, WorkerCountsAndThreadNames) {
  struct Case {
    uint64_t workers;
    bool fetch;
    std::vector<std::string> names;
  } cases[] = {
      {0, true, {"qx-fund-fetch-0", "qx-fund-sched", "qx-fund-store"}},
      {9,
       true,
       {"qx-fund-fetch-0", "qx-fund-fetch-1", "qx-fund-fetch-2", "qx-fund-fetch-3", "qx-fund-sched", "qx-fund-store"}},
      {2, false, {"qx-fund-store"}},
  };
  for (const auto& c : cases) {
    auto cfg = config(std::make_shared<ManualClock>(kT0));
    cfg.fetch_workers = c.workers;
    cfg.fetch = c.fetch;
    auto hub = fund_hub_start(std::move(cfg));
    ASSERT_TRUE(hub);
    EXPECT_EQ((*hub)->thread_names(), c.names);
    for (const auto& n : c.names)
      EXPECT_TRUE(eventually([&] {
        const auto comms = thread_comms();
        return std::find(comms.begin(), comms.end(), n) != comms.end();
      })) << n;
    EXPECT_EQ((*hub)->sched.has_value(), c.fetch);
    EXPECT_EQ((*hub)->cache_folder.has_value(), c.fetch);
    fund_hub_stop(**hub);
    fund_hub_stop(**hub);  // a second stop returns at once
    EXPECT_TRUE((*hub)->thread_names().empty());
  }
}

// A stop waits for a fetch worker still inside an outside request (a server that holds its
// answer) and joins it once the answer comes: no thread of the hub is left running.
TEST(FundHub, AStopWaitsForAFetchStillWaitingOnItsServer) {
  struct Held final : FetchTransport {
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    std::atomic<int> entered{0}, left{0};
    std::expected<TransportAnswer, TransportError> fetch(const FundRequest&, const std::vector<FundHeader>&,
                                                         uint32_t) override {
      entered.fetch_add(1);
      std::unique_lock l(m);
      cv.wait(l, [&] { return released; });
      left.fetch_add(1);
      return TransportAnswer{200, {}, "held"};
    }
    void release() {
      {
        std::lock_guard l(m);
        released = true;
      }
      cv.notify_all();
    }
  };
  auto clock = std::make_shared<ManualClock>(kT0);
  auto transport = std::make_shared<Held>();
  auto cfg = config(clock);
  cfg.fetch_workers = 2;
  cfg.transport = transport;
  test::FakeSpec spec;
  spec.urls = {"https://slow.example/a"};
  cfg.sources.push_back(std::make_unique<test::FakeSource>(spec));
  auto hub = fund_hub_start(std::move(cfg));
  ASSERT_TRUE(hub);
  ASSERT_TRUE(eventually([&] { return transport->entered.load() == 1; }, clock.get(), kSec / 10));
  std::atomic<bool> returned_while_held{false};
  auto stopped = std::async(std::launch::async, [&] {
    fund_hub_stop(**hub);
    returned_while_held.store(transport->left.load() == 0);
  });
  // The stop cannot end before the worker does; the worker ends once its server answers.
  transport->release();
  stopped.wait();
  EXPECT_FALSE(returned_while_held.load()) << "the stop returned while its worker was still in its request";
  EXPECT_EQ(transport->left.load(), 1);
  EXPECT_TRUE((*hub)->thread_names().empty());
}

TEST(FundHub, FirstRunsAreStaggered) {
  const auto due = fund_first_due_times(kT0, 22);
  for (size_t k = 0; k < due.size(); ++k) {
    EXPECT_GE(due[k], kT0 + static_cast<int64_t>(k) * 700'000'000);
    EXPECT_LT(due[k], kT0 + static_cast<int64_t>(k) * 700'000'000 + 2 * kSec);
  }
  EXPECT_GE(due[21], kT0 + 14'700'000'000);
  EXPECT_LT(due[21], kT0 + 16'700'000'000);
  EXPECT_EQ(fund_first_due_times(kT0, 3), fund_first_due_times(kT0, 3));
}

TEST(FundHub, QueueFullIsBusyAndIdsAreNeverReused) {
  auto hub = fund_hub_start(config(std::make_shared<ManualClock>(kT0)));
  ASSERT_TRUE(hub);
  FundHub& h = **hub;
  fund_hub_stop(h);  // nobody takes commands any more
  auto a = h.subscribe({}, nullptr);
  auto b = h.subscribe({}, nullptr);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->id, 1u);
  EXPECT_EQ(b->id, 2u);
  for (int i = 2; i < 256; ++i) ASSERT_TRUE(fund_hub_post(h, CmdRemindMe{uint64_t(i)})) << i;
  const auto full = fund_hub_post(h, CmdRemindMe{1});
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().kind, core::ApiErrorKind::Busy);
  EXPECT_EQ(full.error().retry_after_us, 1000u);
  EXPECT_FALSE(h.subscribe({}, nullptr));
  EXPECT_EQ(h.next_subscription.load(), 4u);  // the refused subscribe used id 3
  EXPECT_FALSE(h.watch_events());
}

TEST(FundHub, BlockedSourceStaysOff) {
  auto cfg = config(std::make_shared<ManualClock>(kT0));
  cfg.country = 840;
  cfg.fetch = false;
  cfg.sources.push_back(std::make_unique<test::FakeSource>(test::FakeSpec{.id = 62}));
  cfg.sources.push_back(std::make_unique<test::FakeSource>(test::FakeSpec{.id = 1}));
  auto hub = fund_hub_start(std::move(cfg));
  auto view = (*hub)->watch_events();
  ASSERT_TRUE(view);
  ASSERT_TRUE(eventually([&] { return view->sources().size() == 2; }));
  EXPECT_EQ(view->sources()[0].on, 0);
  EXPECT_EQ(view->sources()[0].blocked_here, 1);
  EXPECT_EQ(view->sources()[0].slug, "hyperliquid");
  EXPECT_EQ(view->sources()[0].group, 1);
  EXPECT_EQ(view->sources()[1].on, 1);
  EXPECT_EQ(view->sources()[1].terms, "terms of the fake");
  ASSERT_TRUE((*hub)->set_source_enabled(62, true));
  ASSERT_TRUE((*hub)->set_source_enabled(1, false));
  ASSERT_TRUE(eventually([&] { return view->sources()[1].on == 0; }));
  EXPECT_EQ(view->sources()[0].on, 0);
}

// A result is published again when the events change, and once a minute otherwise: a
// source switched off (or starting to fail) with no event changed reaches the results'
// sets at the minute's refresh, while the event view's source list shows it at once.
TEST(FundHub, ASourceSwitchReachesTheResultsAtTheMinutesRefresh) {
  auto clock = std::make_shared<ManualClock>(kT0);
  auto cfg = config(clock);
  cfg.fetch = false;
  cfg.sources.push_back(std::make_unique<test::FakeSource>(test::FakeSpec{.id = 1}));
  auto hub = fund_hub_start(std::move(cfg));
  ASSERT_TRUE(hub);
  core::FundQuery q;
  q.time_from = INT64_MIN;
  q.time_to = INT64_MAX;
  auto sub = (*hub)->subscribe(q, spsc::WakeSignal::create());
  ASSERT_TRUE(sub);
  ASSERT_TRUE(eventually([&] { return sub->results.triple_read_latest().publish_count == 1; }));
  clock->advance(kSec);
  ASSERT_TRUE((*hub)->set_source_enabled(1, false));
  // A new view is published at the end of the turn that handled the switch, or a later one.
  auto view = (*hub)->watch_events();
  ASSERT_TRUE(view);
  ASSERT_TRUE(eventually([&] { return view->publish_count() >= 1 && view->sources().size() == 1; }));
  EXPECT_EQ(view->sources()[0].on, 0);
  const core::FundQueryResult& before = sub->results.triple_read_latest();
  EXPECT_EQ(before.publish_count, 1u) << "no event changed: no new result before the minute";
  EXPECT_EQ(before.off_sources[0], 0u);
  clock->advance(60 * kSec);
  ASSERT_TRUE(eventually([&] { return sub->results.triple_read_latest().publish_count == 2; }));
  EXPECT_EQ(sub->results.triple_read_latest().off_sources[0], uint64_t{1} << 1);
  fund_hub_stop(**hub);
}

// A view its reader dropped is let go: the event set it held last is freed once the
// store publishes again (each new view makes it publish), while a live view keeps
// getting new sets.
TEST(FundHub, ADroppedViewReleasesItsEventSet) {
  auto cfg = config(std::make_shared<ManualClock>(kT0));
  cfg.fetch = false;
  auto hub = fund_hub_start(std::move(cfg));
  ASSERT_TRUE(hub);
  std::weak_ptr<const FundEventSet> held;
  {
    auto first = (*hub)->watch_events();
    ASSERT_TRUE(first);
    ASSERT_TRUE(eventually([&] { return first->publish_count() >= 1; }));
    held = first->shared_set();
    ASSERT_FALSE(held.expired());
  }
  auto live = (*hub)->watch_events();
  ASSERT_TRUE(live);
  ASSERT_TRUE(eventually([&] { return live->publish_count() >= 1; }));
  auto another = (*hub)->watch_events();
  ASSERT_TRUE(another);
  ASSERT_TRUE(eventually([&] { return live->publish_count() >= 2 && another->publish_count() >= 1; }));
  EXPECT_TRUE(held.expired()) << "a dropped view still holds its event set";
  fund_hub_stop(**hub);
}

// The whole path on loopback: the calendar and a fake source are fetched, stored,
// published to a subscription and an event view, raise a reminder; after the stop the
// folder passes the outside reader and a restart without fetching shows the events.
class FundHubLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<net::test::Process>(
        std::vector<std::string>{test::python(), test::tool("src/fund/tests/fund_server.py"), dir.file("port"),
                                 dir.file("log.jsonl")},
        dir.file("server.out"));
    port = net::test::wait_file_line(dir.file("port"));
    ASSERT_FALSE(port.empty());
  }
  test::TempDir dir;
  std::unique_ptr<net::test::Process> server;
  std::string port;
};

TEST_F(FundHubLoopback, FetchStorePublishRestart) {
  auto clock = std::make_shared<ManualClock>(kT0);
  auto watched = std::make_shared<SchedulerWatchedClock>(clock);
  auto cfg = config(watched);
  cfg.data_folder = dir.path();
  cfg.fetch_workers = 1;
  cfg.sources.push_back(std::make_unique<CalendarSource>());
  cfg.sources.push_back(
      std::make_unique<test::FakeSource>(test::FakeSpec{.id = 3,
                                                        .urls = {"http://127.0.0.1:" + port + "/ok/fed"},
                                                        .next_after_ns = 100 * kSec,
                                                        .event_time_ns = kT0 + 7200 * kSec}));
  cfg.sources.push_back(std::make_unique<test::FakeSource>(
      test::FakeSpec{.id = 7, .urls = {"http://127.0.0.1:" + port + "/status/500"}}));
  cfg.lead_minutes = {15};
  auto started = fund_hub_start(std::move(cfg));
  ASSERT_TRUE(started);
  FundHub& hub = **started;
  auto wake = spsc::WakeSignal::create();
  core::FundQuery q;
  q.time_from = kT0;
  q.time_to = kT0 + 400LL * 86400 * kSec;
  q.latest_only = true;
  q.limit = 1024;
  q.subjects = {{0, 0, core::FundKeyKind::Any}, {840, 0, core::FundKeyKind::Country}};
  auto sub = hub.subscribe(q, wake);
  ASSERT_TRUE(sub);
  auto view = hub.watch_events();
  ASSERT_TRUE(view);
  auto alerts = hub.alerts();
  // The first run of source k falls within 0.7 k + 2 s of the scheduler's start: hold the
  // clock until the scheduler has taken those times.
  ASSERT_TRUE(eventually([&] { return watched->read_by_scheduler(); }));
  ASSERT_TRUE(eventually([&] { return view->sources().size() == 3 && view->sources()[2].requests > 0; }, clock.get(),
                         100'000'000, kT0 + 600 * kSec))
      << (view->sources().size() == 3
              ? std::to_string(view->sources()[0].requests) + " " + std::to_string(view->sources()[1].requests) + " " +
                    std::string(view->sources()[1].error()) + " " + std::to_string(clock->now_ns() - kT0)
              : "no sources");
  // A first fetch that failed on a starved machine (its server too slow to answer in time) is
  // tried again on the source's retry schedule, which runs on the held clock: move it on.
  ASSERT_TRUE(
      eventually([&] { return view->sources()[1].last_success_ns > 0; }, clock.get(), 100'000'000, kT0 + 1200 * kSec))
      << view->sources()[1].requests << " requests, " << view->sources()[1].error();
  const SourceStatus failing = view->sources()[2];
  EXPECT_EQ(failing.error(), "the server answered 500");
  EXPECT_GE(failing.next_fetch_ns - failing.last_success_ns, 0);
  const uint64_t january = decision_key_id("fed", "2027-01-27", 1);
  const auto holds = [&](const core::FundQueryResult& r, uint64_t id) {
    for (const auto& e : r.events)
      if (e.id == id) return true;
    return false;
  };
  ASSERT_TRUE(eventually(
      [&] {
        const auto& r = sub->results.triple_read_latest();
        return r.has_next_big && r.next_big.source == 3 && holds(r, january) && r.failing_sources[0] != 0;
      },
      // An event change is published 50 ms after the last; a source's failure alone at the
      // minute's refresh.
      clock.get(), 10'000'000, clock->now_ns() + 70 * kSec))
      << [&] {
           const auto& r = sub->results.triple_read_latest();
           return std::to_string(r.has_next_big) + " " + std::to_string(r.next_big.source) + " " +
                  std::to_string(holds(r, january)) + " " + std::to_string(r.failing_sources[0]) + " " +
                  std::to_string(r.events.size()) + " " + std::to_string(r.publish_count) + " " +
                  std::to_string((clock->now_ns() - kT0) / 1000000);
         }();
  const core::FundQueryResult& r = sub->results.triple_read_latest();
  EXPECT_EQ(std::string(r.text.substr(r.next_big.text_off, r.next_big.title_len)), "{\"path\": \"/ok/fed\"}");
  EXPECT_TRUE(r.failing_sources[0] & (uint64_t{1} << 7));
  for (const auto& e : r.events) EXPECT_TRUE(e.subject_key == 840 || e.subject_kind == 0);

  core::FundQueryResult found;
  core::FundQuery all;
  all.time_from = INT64_MIN;
  all.time_to = INT64_MAX;
  all.latest_only = true;
  view->find(all, found);
  EXPECT_GT(found.events.size(), 40u);

  // A reminder for the fake source's event, due an hour after its fetch.
  const auto& set = view->set();
  uint64_t fake_id = 0;
  int64_t fake_time = 0;
  for (const auto& e : set.events)
    if (e.source == 3) fake_id = e.id, fake_time = e.time_ns;
  ASSERT_NE(fake_id, 0u);
  clock->set(fake_time - 10 * 60 * kSec);
  core::FundAlert al;
  ASSERT_TRUE(eventually([&] { return alerts.read_next(al).status == spsc::BroadcastStatus::Record; }));
  EXPECT_EQ(al.event_id, fake_id);
  EXPECT_EQ(al.lead, 15);
  EXPECT_EQ(al.kind, 1);
  fund_hub_stop(hub);
  started->reset();

  int status = 0;
  const std::string out = test::run_capture(
      test::python() + " " + test::tool("tools/fundread.py") + " " + (dir.path() / "fund").string() + " 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "fund" / "static" / "schedule.bin"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "fund" / "alerts"));

  // Offline restart: nothing is fetched, the kept days fill the view.
  server.reset();
  auto cfg2 = config(std::make_shared<ManualClock>(fake_time - 9 * 60 * kSec));
  cfg2.data_folder = dir.path();
  cfg2.fetch = false;
  cfg2.lead_minutes = {15};
  auto again = fund_hub_start(std::move(cfg2));
  ASSERT_TRUE(again);
  auto view2 = (*again)->watch_events();
  auto alerts2 = (*again)->alerts();
  ASSERT_TRUE(view2);
  ASSERT_TRUE(eventually([&] { return view2->set().events.size() >= found.events.size(); }));
  core::FundQueryResult found2;
  view2->find(all, found2);
  EXPECT_EQ(found2.events.size(), found.events.size() + 0);
  fund_hub_stop(**again);
  EXPECT_EQ(alerts2.read_next(al).status, spsc::BroadcastStatus::Empty);  // not raised again after the restart
}

}  // namespace
}  // namespace qx::fund
