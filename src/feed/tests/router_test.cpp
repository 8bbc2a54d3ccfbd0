// The feed router: batching per route, end-of-batch marks, back-pressure on a
// small ring with a slow reader, fan-out, unrouted slots, a reader that goes
// away, status events and the statistics sequence lock.
#include "feed/router.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace qx::feed {
namespace {

using core::MarketEvent;
using core::MarketEventKind;

MarketEvent ev(uint32_t slot, uint64_t id, MarketEventKind kind = MarketEventKind::Trade) {
  MarketEvent e;
  e.id = id;
  e.meta = core::market_event_meta(slot, kind, 1, 0, 22);
  return e;
}

struct Rig {
  std::vector<std::shared_ptr<spsc::SpscRing<MarketEvent>>> rings;
  std::vector<spsc::SpscConsumer<MarketEvent>> readers;
  std::vector<std::shared_ptr<spsc::WakeSignal>> wakes;
  FeedRouter router;

  Rig(size_t routes, size_t capacity, std::vector<uint8_t> route_of, std::vector<uint32_t> slots) {
    std::vector<FeedRouteSpec> specs;
    for (size_t i = 0; i < routes; ++i) {
      rings.push_back(std::make_shared<spsc::SpscRing<MarketEvent>>(capacity));
      readers.emplace_back(rings.back());
      wakes.push_back(spsc::WakeSignal::create());
      specs.push_back(FeedRouteSpec{spsc::SpscProducer<MarketEvent>(rings.back()), wakes.back()});
    }
    router =
        feed_router_build(std::move(specs), std::move(route_of), std::move(slots), std::make_shared<FeedStatsBlock>());
  }
  std::vector<MarketEvent> drain(size_t route) {
    std::vector<MarketEvent> out;
    while (auto e = readers[route].pop()) out.push_back(*e);
    return out;
  }
};

TEST(FeedRouter, BatchesFanOutAndUnrouted) {
  // Slots 1 and 3 on route 0, slot 2 on route 1, slot 0 unrouted.
  Rig rig(2, 64, {kNoRoute, 0, 1, 0}, {1, 2, 3});
  FeedRouter& r = rig.router;
  feed_out_push_event(r, ev(2, 10));
  feed_out_push_event(r, ev(1, 11));
  feed_out_push_event(r, ev(0, 12));   // unrouted
  feed_out_push_event(r, ev(99, 13));  // beyond the table
  EXPECT_EQ(r.unrouted, 2u);
  ASSERT_EQ(r.pending.size(), 2u);
  EXPECT_EQ(r.pending[0], 1);         // route 1 got the first event
  EXPECT_TRUE(rig.drain(0).empty());  // nothing before a flush
  feed_out_fanout_event(r, ev(0, 20));
  feed_out_flush(r);
  feed_out_flush(r);  // nothing pending: nothing delivered twice
  const auto a = rig.drain(0);
  const auto b = rig.drain(1);
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(a[0].id, 11u);
  EXPECT_EQ(a[1].slot(), 1u);
  EXPECT_EQ(a[2].slot(), 3u);
  EXPECT_EQ(a[0].flags() & core::kFlagEndOfBatch, 0);
  EXPECT_EQ(a[2].flags() & core::kFlagEndOfBatch, core::kFlagEndOfBatch);
  EXPECT_EQ(b[1].flags() & core::kFlagEndOfBatch, core::kFlagEndOfBatch);
  EXPECT_EQ(r.words[kWordEventsOut], 5u);
}

TEST(FeedRouter, LargeBatchWaitsForSlowReaderInOrderAndWraps) {
  Rig rig(1, 16, {kNoRoute, 0}, {1});
  FeedRouter& r = rig.router;
  // Offset the ring so the batch wraps around its end.
  for (uint64_t i = 0; i < 10; ++i) feed_out_push_event(r, ev(1, 1000 + i));
  feed_out_flush(r);
  ASSERT_EQ(rig.drain(0).size(), 10u);
  constexpr uint64_t kN = 2000;
  std::vector<MarketEvent> got;
  std::thread reader([&] {
    while (got.size() < kN) {
      rig.wakes[0]->signal_wait(64, std::chrono::milliseconds(50));
      while (auto e = rig.readers[0].pop()) got.push_back(*e);
    }
  });
  for (uint64_t i = 0; i < kN; ++i) feed_out_push_event(r, ev(1, i));
  feed_out_flush(r);
  reader.join();
  for (uint64_t i = 0; i < kN; ++i) {
    ASSERT_EQ(got[i].id, i);
    ASSERT_EQ((got[i].flags() & core::kFlagEndOfBatch) != 0, i == kN - 1);
  }
  EXPECT_GT(r.words[kWordStallNs], 0u);
}

// Records every step of a wait for room, whether the reader had been woken just
// before it, and makes room (drains up to `room` events) at chosen steps.
struct WaitSteps {
  Rig* rig = nullptr;
  std::vector<std::pair<RingWaitStep, uint32_t>> steps;
  std::vector<bool> woken;
  std::vector<uint64_t> got;
  std::vector<std::pair<size_t, size_t>> make_room;  // (step count, events to drain)

  static void step(void* ctx, RingWaitStep s, uint32_t amount) {
    auto& w = *static_cast<WaitSteps*>(ctx);
    w.steps.emplace_back(s, amount);
    w.woken.push_back(w.rig->wakes[0]->signal_wait(0, std::chrono::nanoseconds{0}));
    for (const auto& [at, n] : w.make_room) {
      if (at != w.steps.size()) continue;
      for (size_t i = 0; i < n; ++i) {
        auto e = w.rig->readers[0].pop();
        if (!e) break;
        w.got.push_back(e->id);
      }
    }
  }
};

TEST(FeedRouter, AFullRingIsWaitedForBySpinningThenYieldingUntilThereIsRoom) {
  // A ring of 16 and a batch of 40: the first 16 fit, then the thread waits. The
  // reader makes room for 4 events at the 25th step of the wait and for the rest at
  // the 30th step after that; the back-off starts over once room was found.
  Rig rig(1, 16, {kNoRoute, 0}, {1});
  WaitSteps w;
  w.rig = &rig;
  w.make_room = {{25, 4}, {55, 16}, {60, 16}};
  rig.router.wait_hook = {&WaitSteps::step, &w};
  for (uint64_t i = 0; i < 40; ++i) feed_out_push_event(rig.router, ev(1, i));
  rig.wakes[0]->signal_wait(0, std::chrono::nanoseconds{0});
  feed_out_flush(rig.router);

  // One back-off: seven rounds of 1 to 64 spin hints, then a yield before every
  // further try for as long as the ring stays full (18 here, then 23).
  std::vector<std::pair<RingWaitStep, uint32_t>> backoff;
  for (uint32_t i = 0; i < 7; ++i) backoff.emplace_back(RingWaitStep::Spin, 1u << i);
  for (int i = 0; i < 18; ++i) backoff.emplace_back(RingWaitStep::Yield, 0);
  ASSERT_EQ(backoff.size(), 25u);
  // 25 steps until the first room, 30 until the second (the same back-off and five
  // more yields), 5 spin rounds until the third; then all 40 are through.
  std::vector<std::pair<RingWaitStep, uint32_t>> want = backoff;
  want.insert(want.end(), backoff.begin(), backoff.end());
  for (int i = 0; i < 5; ++i) want.emplace_back(RingWaitStep::Yield, 0u);
  want.insert(want.end(), backoff.begin(), backoff.begin() + 5);
  ASSERT_EQ(w.steps.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(w.steps[i].first, want[i].first) << "step " << i;
    EXPECT_EQ(w.steps[i].second, want[i].second) << "step " << i;
    // The reader is woken before every yield (and when the wait begins
    // or room was found), never before a further round of spinning.
    const bool spinning = want[i].first == RingWaitStep::Spin;
    const bool fresh = i == 0 || i == 25 || i == 55;
    EXPECT_EQ(w.woken[i], !spinning || fresh) << "step " << i;
  }
  // Nothing lost, nothing reordered.
  while (auto e = rig.readers[0].pop()) w.got.push_back(e->id);
  ASSERT_EQ(w.got.size(), 40u);
  for (uint64_t i = 0; i < 40; ++i) EXPECT_EQ(w.got[i], i);
  EXPECT_EQ(rig.router.words[kWordEventsOut], 40u);
}

TEST(FeedRouter, ReaderGoneEndsTheWait) {
  Rig rig(1, 4, {kNoRoute, 0}, {1});
  rig.readers.clear();  // the reader lets go of its end
  for (uint64_t i = 0; i < 100; ++i) feed_out_push_event(rig.router, ev(1, i));
  // The flush must come back although nobody will ever make room: run it aside and
  // wait for it with a generous deadline, so a hang is a failure, not a stuck run.
  auto done = std::async(std::launch::async, [&] { feed_out_flush(rig.router); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "flush waits for a gone reader";
  done.get();
  // What fitted is in the ring in order (four slots: ids 0..3); the rest is dropped,
  // nothing stays pending, and a later flush returns at once too.
  const auto& ring = *rig.rings[0];
  ASSERT_EQ(ring.write_index.load(), 4u);
  for (uint64_t i = 0; i < 4; ++i) EXPECT_EQ(ring.slots[i].id, i);
  EXPECT_TRUE(rig.router.pending.empty());
  EXPECT_TRUE(rig.router.routes[0].batch.empty());
  feed_out_push_event(rig.router, ev(1, 500));
  auto again = std::async(std::launch::async, [&] { feed_out_flush(rig.router); });
  ASSERT_EQ(again.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(ring.write_index.load(), 4u);
}

TEST(FeedRouter, StatusEventsSetStateAndPublish) {
  Rig rig(1, 64, {kNoRoute, 0, 0}, {1, 2});
  FeedRouter& r = rig.router;
  r.venue = 23;
  struct C {
    uint64_t code;
    uint64_t state;
  };
  r.words[kWordFeedState] = 3;
  const C cases[] = {{9, 1}, {1, 2}, {3, 2}, {4, 3}, {5, 4}, {2, 5}, {6, 5}, {11, 5}, {7, 3}, {8, 6}, {10, 7}};
  for (const auto& c : cases) {
    feed_out_post_status(r, c.code, 42);
    EXPECT_EQ(r.words[kWordFeedState], c.state) << c.code;
    const auto published = feed_stats_read(*r.stats);
    EXPECT_EQ(published[kWordFeedState], c.state);
    const auto events = rig.drain(0);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind(), MarketEventKind::FeedStatus);
    EXPECT_EQ(events[0].id, c.code);
    EXPECT_EQ(events[0].aux, 42);
    EXPECT_EQ(events[0].venue(), 23);
    EXPECT_EQ(events[1].slot(), 2u);
    EXPECT_EQ(events[0].ts_exch, 0);
    EXPECT_GT(events[0].ts_recv, 0);
  }
  EXPECT_EQ(rig.wakes[0]->state(), spsc::WakeSignal::kNotified);
}

TEST(FeedRouter, StatsReaderSeesWholePublications) {
  auto [r, reader, wake] = feed_router_single_route({1});
  std::atomic<bool> stop{false};
  std::thread watcher([&, block = r.stats] {
    while (!stop.load()) {
      const auto w = feed_stats_read(*block);
      for (size_t i = 1; i < w.size(); ++i) ASSERT_EQ(w[i], w[0]);
    }
  });
  for (uint64_t n = 1; n <= 20000; ++n) {
    for (auto& w : r.words) w = n;
    feed_out_publish_stats(r);
  }
  stop = true;
  watcher.join();
  // A new router over the same block starts from the published words.
  FeedRouter again = feed_router_build({}, {}, {}, r.stats);
  EXPECT_EQ(again.words[kWordMessagesIn], 20000u);
}

TEST(FeedRouterDeath, Preconditions) {
  std::vector<FeedRouteSpec> many;
  for (int i = 0; i < 255; ++i) many.push_back(FeedRouteSpec{});
  EXPECT_DEATH(feed_router_build(std::move(many), {}, {}, nullptr), "at most 254 routes");
  std::vector<FeedRouteSpec> two(2);
  EXPECT_DEATH(feed_router_build(std::move(two), {0, 3}, {}, nullptr), "route_of names route 3 of 2");
}

}  // namespace
}  // namespace qx::feed
