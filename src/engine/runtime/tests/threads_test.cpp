// Starting and stopping an engine's threads: creation order and names, a
// start that is refused part-way stops and joins what it made, the stop runs
// once, and many start/stop cycles with callers sending commands at the same
// time leave no thread behind. QX_ENGINE_CYCLES sets the number of cycles
// (default 20; run it with 1000 under the thread and address sanitizers).
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>

#include "engine/cmd/history_forward.hpp"
#include "engine/runtime/commands.hpp"
#include "engine/runtime/owners.hpp"
#include "engine/runtime/tests/engine_fixture.hpp"
#include "engine/runtime/threads.hpp"

namespace qx::engine {
namespace {

using test::ScriptedFeed;
using test::thread_count;
using test::threads_settled_at;

// Thread names seen by the hooks of this process.
std::mutex g_names_lock;
std::vector<std::string> g_created;  // in creation order (the spawn check)
std::set<std::string> g_hooked;      // the start hooks
std::string g_refuse;                // the spawn check refuses this name

int record_spawn(std::string_view name) {
  std::lock_guard g(g_names_lock);
  g_created.emplace_back(name);
  return name == g_refuse ? EAGAIN : 0;
}
void record_hook(const char* name) {
  std::lock_guard g(g_names_lock);
  g_hooked.insert(name);
}

std::set<std::string> kernel_names() {
  std::set<std::string> out;
  std::ifstream list;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(e.path() / "comm");
    std::string n;
    std::getline(comm, n);
    out.insert(n);
  }
  return out;
}

EngineHandle build(EngineConfig c) {
  auto e = engine_build(std::move(c), test::null_log());
  EXPECT_TRUE(e) << engine_error_text(e.error());
  return e ? *e : nullptr;
}

EngineConfig two_feeds(std::shared_ptr<test::FeedScript> script = nullptr) {
  EngineConfig c = test::small_config(4, 2);
  c.settings.thread_start_hook = record_hook;
  c.feeds.push_back(std::make_unique<ScriptedFeed>("kraken", std::vector<uint32_t>{1, 2}, script));
  c.feeds.push_back(std::make_unique<ScriptedFeed>("beta", std::vector<uint32_t>{3, 4}, script));
  return c;
}

TEST(EngineThreads, StartCreatesNamedThreadsInOrderAndStopJoinsThemAll) {
  const size_t before = test::baseline_threads();
  const auto dir = std::filesystem::temp_directory_path() / ("qx-engine-threads-" + std::to_string(getpid()));
  EngineConfig c = two_feeds();
  c.settings.buffer_pools = true;
  c.settings.recording_dir = dir;
  EngineHandle e = build(std::move(c));
  e->spawn_check = record_spawn;
  {
    std::lock_guard g(g_names_lock);
    g_created.clear();
    g_hooked.clear();
    g_refuse.clear();
  }
  ASSERT_TRUE(engine_start_threads(*e));
  EXPECT_TRUE(e->running.load());
  EXPECT_GT(e->started_at_ns.load(), 0);
  EXPECT_EQ(g_created, (std::vector<std::string>{"qx-prov", "qx-load", "qx-shard-0", "qx-shard-1", "qx-feed-kraken",
                                                 "qx-feed-beta"}));
  // prov + three recorder threads + the loader + two shards + two feeds.
  EXPECT_EQ(threads_settled_at(before + 9), before + 9);
  // Each thread names itself once it runs.
  for (const char* n : {"qx-prov", "qx-rec-open", "qx-rec-seal", "qx-rec", "qx-load", "qx-shard-0", "qx-shard-1",
                        "qx-feed-kraken", "qx-feed-beta"})
    EXPECT_TRUE(test::eventually([n] { return kernel_names().contains(n); })) << n;
  ASSERT_TRUE(test::eventually([] {
    std::lock_guard g(g_names_lock);
    return g_hooked.size() == 5;
  }));
  EXPECT_EQ(g_hooked, (std::set<std::string>{"qx-load", "qx-shard-0", "qx-shard-1", "qx-feed-kraken", "qx-feed-beta"}));

  const size_t running = thread_count();
  ASSERT_TRUE(engine_start_threads(*e));  // already running: nothing new
  EXPECT_EQ(thread_count(), running);

  engine_stop_and_join(*e);
  EXPECT_EQ(threads_settled_at(before), before);
  EXPECT_FALSE(kernel_names().contains("qx-load"));
  EXPECT_TRUE(e->feeds[0].halted->load());
  {
    std::lock_guard g(e->recorder_lock);
    EXPECT_TRUE(e->recorder_report);
  }
  engine_stop_and_join(*e);  // a second stop returns at once
  auto again = engine_start_threads(*e);
  ASSERT_FALSE(again);
  EXPECT_EQ(engine_error_text(again.error()), "engine configuration error: the engine was stopped");
  std::filesystem::remove_all(dir);
}

TEST(EngineThreads, StoppingAnEngineNeverStartedReleasesItsParts) {
  const size_t before = test::baseline_threads();
  auto script = std::make_shared<test::FeedScript>();
  EngineHandle e = build(two_feeds(script));
  EXPECT_EQ(threads_settled_at(before), before);
  engine_stop_and_join(*e);
  EXPECT_EQ(threads_settled_at(before), before);
  EXPECT_EQ(script->destroyed.load(), 2);
  EXPECT_EQ(script->runs.load(), 0);
  EXPECT_FALSE(engine_start_threads(*e));
}

TEST(EngineThreads, ARefusedThreadStopsAndJoinsWhatTheStartMade) {
  for (const char* refused : {"qx-prov", "qx-load", "qx-shard-1", "qx-feed-beta"}) {
    const size_t before = test::baseline_threads();
    auto script = std::make_shared<test::FeedScript>();
    EngineConfig c = two_feeds(script);
    c.settings.buffer_pools = true;
    c.settings.history_dir = std::filesystem::temp_directory_path();
    EngineHandle e = build(std::move(c));
    e->spawn_check = record_spawn;
    {
      std::lock_guard g(g_names_lock);
      g_refuse = refused;
    }
    auto r = engine_start_threads(*e);
    ASSERT_FALSE(r) << refused;
    EXPECT_EQ(engine_error_text(r.error()), "engine I/O error: Resource temporarily unavailable");
    EXPECT_EQ(threads_settled_at(before), before) << refused;  // nothing left running
    EXPECT_EQ(e->run, RunState::Stopped);
    EXPECT_FALSE(e->running.load());
    EXPECT_EQ(script->destroyed.load(), 2) << refused;  // adapters released
    auto again = engine_start_threads(*e);
    ASSERT_FALSE(again);
    EXPECT_EQ(engine_error_text(again.error()), "engine configuration error: the engine was stopped");
  }
  std::lock_guard g(g_names_lock);
  g_refuse.clear();
}

// History reads asked through the shard that holds the instrument travel to
// "qx-load" and come back from it; only the loader's detail read knows the
// empty-range text. An engine with no history or recordings folder has no
// loader and answers NoData at the shard.
TEST(EngineThreads, DetailReadsThroughAShardAreAnsweredByTheLoaderThread) {
  const size_t before = test::baseline_threads();
  auto detail = [](EngineHandle& e, uint32_t id, int64_t from, int64_t to) {
    auto slot = std::make_shared<ReplySlot<history::DetailReply>>();
    history::DetailRequest req{{0, 60, 0}, from, to, {}};
    auto q = std::make_unique<history::LoaderQuery>(history::DetailLoad{req, slot});
    q->instrument_id = id;
    engine_send_to_shard(*e, e->instrument_shard[id - 1],
                         std::make_unique<HistoryForwardCommand>(Op::HistoryRequest, std::move(q)));
    auto got = reply_wait_parked(*e, slot, kShardReplyWait);
    return got ? (got->has_value() ? std::string("bars") : core::api_error_text(got->error())) : "timed out";
  };
  EngineConfig c = two_feeds();
  c.settings.history_dir = std::filesystem::temp_directory_path() / ("qx-engine-load-" + std::to_string(getpid()));
  EngineHandle e = build(std::move(c));
  ASSERT_TRUE(engine_start_threads(*e));
  EXPECT_TRUE(test::eventually([] { return kernel_names().contains("qx-load"); }));
  for (uint32_t id : {1u, 3u}) {
    EXPECT_EQ(detail(e, id, 5, 5), "Invalid(\"read_detail: empty range\")") << id;
    EXPECT_EQ(detail(e, id, 0, 60'000'000'000), "NoData") << id;  // nothing recorded
  }
  engine_stop_and_join(*e);
  EXPECT_EQ(threads_settled_at(before), before);

  EngineHandle bare = build(two_feeds());
  ASSERT_TRUE(engine_start_threads(*bare));
  EXPECT_FALSE(kernel_names().contains("qx-load"));
  EXPECT_EQ(detail(bare, 1, 5, 5), "NoData");
  engine_stop_and_join(*bare);
}

TEST(EngineThreads, PlacementOfFeedAndShardThreads) {
  struct Case {
    std::vector<uint64_t> cpus;
    bool hard;
    uint64_t slot;
    uint64_t processors;
    std::optional<uint64_t> want;
  };
  // Two feeds, three shards, 8 processors: slots 0, 1 feeds; 2, 3, 4 shards.
  const Case cases[] = {
      {{}, false, 0, 8, 2},     {{}, false, 1, 8, 4},     {{}, false, 2, 8, 6},     {{}, false, 3, 8, {}},
      {{}, false, 4, 8, {}},    {{3, 5}, false, 0, 8, 3}, {{3, 5}, false, 1, 8, 5}, {{3, 5}, false, 2, 8, {}},
      {{64}, true, 0, 128, {}}, {{63}, true, 0, 128, 63}, {{}, false, 0, 0, {}},
  };
  for (const Case& k : cases) {
    EngineSettings s;
    s.cpu_list = k.cpus;
    s.hard_affinity = k.hard;
    EXPECT_EQ(engine_thread_processor(s, k.slot, k.processors), k.want) << k.slot << " " << k.processors;
  }
  EngineSettings off;
  off.pin_threads = false;
  EXPECT_EQ(engine_thread_processor(off, 0, 8), std::nullopt);
}

uint64_t cycles() {
  const char* v = std::getenv("QX_ENGINE_CYCLES");
  return v ? std::strtoull(v, nullptr, 10) : 20;
}

// Every cycle: build, then start and two stops race with callers that send
// commands, order requests and owner registrations, and are still calling
// after the stop.
TEST(EngineThreads, StartStopCyclesWithConcurrentCallersLeaveNoThreadBehind) {
  const size_t before = test::baseline_threads();
  const uint64_t n = cycles();
  uint64_t answered = 0;
  for (uint64_t cycle = 0; cycle < n; ++cycle) {
    EngineConfig c = test::small_config(2, 2);
    c.settings.buffer_pools = cycle % 4 == 0;
    if (cycle % 2 == 1) c.settings.history_dir = std::filesystem::temp_directory_path();
    c.feeds.push_back(std::make_unique<ScriptedFeed>("f", std::vector<uint32_t>{1, 2}));
    EngineHandle e = build(std::move(c));
    ASSERT_TRUE(e);
    std::atomic<bool> done{false};
    std::atomic<uint64_t> got{0};
    auto caller = [&, e](uint32_t k) {
      while (!done.load()) {
        auto slot = std::make_shared<ReplySlot<uint32_t>>();
        engine_send_to_shard(*e, k % 2, std::make_unique<test::ValueCommand>(1, slot));
        if (reply_wait_parked(*e, slot, std::chrono::milliseconds(20))) got.fetch_add(1);
        OrderQueueEntry q;
        q.release = OwnerRelease{0, 0, 1, 0, nullptr};
        (void)engine_push_order_request(*e, k % 2, std::move(q));
        if (auto id = engine_register_owner(*e, "strategy", 0)) (void)engine_release_owner(*e, *id);
      }
    };
    std::thread a(caller, 0), b(caller, 1);
    std::thread starter([&] { (void)engine_start_threads(*e); });
    // The first cycle lets a command be answered before both stops, so the run also
    // proves that commands are answered between a start and a stop however loaded the
    // machine is; the others race from the start.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto first_answer = [&] {
      while (cycle == 0 && got.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    };
    std::thread stopper([&] {
      first_answer();
      while (!e->running.load() && got.load() == 0 && !e->stopped.load()) std::this_thread::yield();
      engine_stop_and_join(*e);
    });
    first_answer();
    engine_stop_and_join(*e);
    starter.join();
    stopper.join();
    done.store(true);
    a.join();
    b.join();
    answered += got.load();
    EXPECT_EQ(e->run, RunState::Stopped);
  }
  EXPECT_EQ(threads_settled_at(before), before);
  EXPECT_GT(answered, 0u);
}

}  // namespace
}  // namespace qx::engine
