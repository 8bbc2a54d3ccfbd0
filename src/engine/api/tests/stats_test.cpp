// Engine statistics read while the shards run: two readers poll them as fast
// as they can while a flooding feed keeps both shards applying events and
// publishing a ladder. Built with QX_SANITIZE=thread, a shard write that is
// not an atomic word shows here as a data race report.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../../runtime/tests/engine_fixture.hpp"
#include "engine/api/engine_api.hpp"
#include "engine/runtime/threads.hpp"
#include "engine/shard/tests/fixture.hpp"

namespace qx::engine {
namespace {

using K = core::MarketEventKind;
using test::event;

// Sends a book snapshot per instrument, then trades and level changes in small
// batches until its stop flag is set.
class FloodFeed final : public test::ScriptedFeed {
 public:
  explicit FloodFeed(std::vector<uint32_t> ids) : ScriptedFeed("flood", ids), ids_(std::move(ids)) {}
  std::expected<void, feed::FeedError> run(feed::FeedRouter& router, const feed::StopFlag& stop) override {
    int64_t t = 1'700'000'000'000'000'000;
    for (uint32_t id : ids_) {
      feed::feed_out_push_event(router, event(id, K::SnapshotBegin, 0, t, 0, 0));
      for (int k = 1; k <= 10; ++k) {
        feed::feed_out_push_event(router, event(id, K::BookLevel, 0, t, 1000 - k, 5, 0, core::kFlagSnapshot));
        feed::feed_out_push_event(router, event(id, K::BookLevel, 1, t, 1000 + k, 5, 0, core::kFlagSnapshot));
      }
      feed::feed_out_push_event(router, event(id, K::SnapshotEnd, 0, t, 0, 0, 0, core::kFlagSnapshot));
    }
    feed::feed_out_flush(router);
    feed::feed_out_wake_and_publish(router);
    uint64_t trade = 1;
    while (stop.load() == 0) {
      for (uint32_t id : ids_) {
        t += 1'000;
        const int64_t p = 1000 + static_cast<int64_t>(trade % 5) - 2;
        feed::feed_out_push_event(router, event(id, K::Trade, trade % 2, t, p, 1, trade));
        feed::feed_out_push_event(router, event(id, K::BookLevel, 0, t, 990 + static_cast<int64_t>(trade % 9), 7));
        ++trade;
      }
      feed::feed_out_flush(router);
      feed::feed_out_wake_and_publish(router);
    }
    return {};
  }

 private:
  std::vector<uint32_t> ids_;
};

TEST(EngineStatsRead, ReadersPollWhileShardsApplyAndPublish) {
  EngineConfig c = test::small_config(4, 2);
  c.feeds.push_back(std::make_unique<FloodFeed>(std::vector<uint32_t>{1, 2, 3, 4}));
  auto built = engine_build(std::move(c), test::null_log());
  ASSERT_TRUE(built) << engine_error_text(built.error());
  EngineApiHandle api(*built);
  Engine& e = api.engine();
  // Subscribed before the threads start (the command runs on this thread):
  // once the feed floods, a subscribe may miss its 250 ms on a loaded machine.
  PanelDataNeed need;
  need.kind = NeedKind::Watchlist;  // one part on every shard
  need.instruments = {1, 2, 3, 4};
  auto view = api.subscribe(need);
  ASSERT_TRUE(view) << core::api_error_text(view.error());
  ASSERT_TRUE(engine_start_threads(e).has_value());

  // Each reader keeps reading until the shards have applied and published
  // enough that their writes overlapped many reads (or the deadline passes).
  std::atomic<bool> enough{false};
  std::atomic<uint64_t> reads{0};
  auto reader = [&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    uint64_t last_events = 0;
    while (!enough.load() && std::chrono::steady_clock::now() < deadline) {
      const EngineStats s = api.read_engine_stats();
      EXPECT_GE(s.events_total, last_events);  // a total never goes back
      last_events = s.events_total;
      reads.fetch_add(1);
      if (s.events_total >= 20'000 && s.publishes >= 20) enough.store(true);
    }
  };
  std::thread r1(reader), r2(reader);
  r1.join();
  r2.join();
  EXPECT_TRUE(enough.load()) << "the shards never reached 20,000 events and 20 publishes";
  EXPECT_GT(reads.load(), 2u);

  engine_stop_and_join(e);
  const EngineStats after = api.read_engine_stats();
  EXPECT_GE(after.events_total, 20'000u);
  EXPECT_GE(after.publishes, 20u);
  EXPECT_EQ(after.shards, 2u);
}

// The events a shard could not hand to the recorder are counted per shard; the
// statistics add them up across the shards.
TEST(EngineStatsRead, EventsTheRecorderMissedAreSummedOverShards) {
  EngineConfig c = test::small_config(4, 2);
  c.feeds.push_back(std::make_unique<FloodFeed>(std::vector<uint32_t>{1, 2, 3, 4}));
  auto built = engine_build(std::move(c), test::null_log());
  ASSERT_TRUE(built) << engine_error_text(built.error());
  EngineApiHandle api(*built);
  Engine& e = api.engine();
  ASSERT_EQ(e.inboxes.size(), 2u);
  EXPECT_EQ(api.read_engine_stats().not_recorded_events, 0u);
  e.inboxes[0].stats->not_recorded_events = 7;
  e.inboxes[1].stats->not_recorded_events = 4'000'000'000'000u;
  EXPECT_EQ(api.read_engine_stats().not_recorded_events, 4'000'000'000'007u);
  // Reading does not take the count: it stays until the shards change it.
  EXPECT_EQ(api.read_engine_stats().not_recorded_events, 4'000'000'000'007u);
}

}  // namespace
}  // namespace qx::engine
