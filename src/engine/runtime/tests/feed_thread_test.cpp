// The feed thread around a scripted adapter: pause and resume, the error
// text kept until the next run, the wait after a failure, the end of a
// finished feed, statistics published and readers woken each time the
// adapter returns, and a stop that arrives at any moment ends the thread.
#include <gtest/gtest.h>

#include <random>

#include "engine/runtime/feed_thread.hpp"
#include "engine/runtime/tests/engine_fixture.hpp"

namespace qx::engine {
namespace {

using test::eventually;

// An adapter whose first run throws instead of returning; later runs follow the script.
class ThrowingFeed : public test::ScriptedFeed {
 public:
  using ScriptedFeed::ScriptedFeed;
  std::expected<void, feed::FeedError> run(feed::FeedRouter& router, const feed::StopFlag& stop) override {
    if (!thrown_) {
      thrown_ = true;
      throw std::runtime_error("boom");
    }
    return ScriptedFeed::run(router, stop);
  }

 private:
  bool thrown_ = false;
};

struct FeedHarness {
  bool throw_first = false;
  std::shared_ptr<test::FeedScript> script = std::make_shared<test::FeedScript>();
  std::shared_ptr<FeedControl> control = std::make_shared<FeedControl>();
  std::shared_ptr<FeedErrorText> error = std::make_shared<FeedErrorText>();
  std::shared_ptr<std::atomic<bool>> halted = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<feed::FeedStatsBlock> stats = std::make_shared<feed::FeedStatsBlock>();
  std::shared_ptr<spsc::WakeSignal> reader = spsc::WakeSignal::create();
  std::thread thread;

  void start() {
    FeedThreadStart st;
    st.settings.pin_threads = false;
    st.settings.high_priority = false;
    st.name = "qx-feed-test";
    auto ring = std::make_shared<spsc::SpscRing<core::MarketEvent>>(64);
    std::vector<feed::FeedRouteSpec> routes;
    routes.push_back({spsc::SpscProducer<core::MarketEvent>(ring), reader});
    st.work.router = feed::feed_router_build(std::move(routes), {feed::kNoRoute, 0}, {1}, stats);
    st.work.router.routes[0].wake_pending = true;  // as if the adapter wrote events
    if (throw_first)
      st.work.adapter = std::make_unique<ThrowingFeed>("test", std::vector<uint32_t>{1}, script);
    else
      st.work.adapter = std::make_unique<test::ScriptedFeed>("test", std::vector<uint32_t>{1}, script);
    st.control = control;
    st.last_error = error;
    st.halted = halted;
    st.stop = stop;
    thread = std::thread(feed_thread_main, std::move(st));
  }
  void fail_next(std::string text) {
    std::lock_guard g(script->lock);
    script->outcomes.push_back(std::unexpected(feed::FeedError::protocol(std::move(text))));
  }
  void finish_next() {
    std::lock_guard g(script->lock);
    script->outcomes.push_back({});
  }
  std::optional<std::string> text() {
    std::lock_guard g(error->lock);
    return error->text;
  }
  // The engine stop: the stop flag first, then the pause byte.
  void stop_and_join() {
    stop->store(true);
    control->pause_requested.store(1);
    thread.join();
  }
  uint64_t messages() { return feed::feed_stats_read(*stats)[feed::kWordMessagesIn]; }
};

TEST(FeedThread, PauseWaitsForResumeAndRunsAgainClean) {
  FeedHarness h;
  h.start();
  ASSERT_TRUE(eventually([&] { return h.script->runs.load() == 1; }));
  feed_control(*h.control, 0);                                 // pause: the run returns and the thread waits
  ASSERT_TRUE(eventually([&] { return h.messages() == 1; }));  // published on return
  EXPECT_EQ(h.reader->state(), spsc::WakeSignal::kNotified);   // the route's reader woken
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // still paused: no new run
  EXPECT_EQ(h.script->runs.load(), 1);
  EXPECT_FALSE(h.halted->load());
  feed_control(*h.control, 1);
  ASSERT_TRUE(eventually([&] { return h.script->runs.load() == 2; }));
  EXPECT_EQ(h.control->pause_requested.load(), 0);
  EXPECT_EQ(h.control->resume_requested.load(), 0);
  h.stop_and_join();
  EXPECT_TRUE(h.halted->load());
}

TEST(FeedThread, AFailureWaitsForResumeWithItsTextShown) {
  FeedHarness h;
  h.fail_next("bad frame");
  h.start();
  ASSERT_TRUE(eventually([&] { return h.halted->load(); }));
  EXPECT_EQ(h.text(), "feed protocol error: bad frame");
  EXPECT_EQ(h.messages(), 1u);
  feed_control(*h.control, 0);  // a pause changes nothing while failed
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(h.halted->load());
  EXPECT_EQ(h.script->runs.load(), 1);
  feed_control(*h.control, 1);  // resume ends the wait; the text goes before the next run
  ASSERT_TRUE(eventually([&] { return h.script->runs.load() == 2; }));
  EXPECT_FALSE(h.halted->load());
  EXPECT_FALSE(h.text());
  h.stop_and_join();
  EXPECT_TRUE(h.halted->load());
}

// An adapter that throws fails like one that returns an error: its text is shown,
// the thread waits for a resume, and the process goes on.
TEST(FeedThread, AnAdapterThatThrowsFailsWithItsTextInsteadOfEndingTheProgram) {
  FeedHarness h;
  h.throw_first = true;
  h.start();
  ASSERT_TRUE(eventually([&] { return h.halted->load(); }));
  EXPECT_EQ(h.text(), "feed protocol error: the feed's run panicked");
  EXPECT_EQ(h.script->runs.load(), 0);
  feed_control(*h.control, 1);
  ASSERT_TRUE(eventually([&] { return h.script->runs.load() == 1; }));
  EXPECT_FALSE(h.halted->load());
  EXPECT_FALSE(h.text());
  h.stop_and_join();
}

TEST(FeedThread, AnErrorDuringAPauseWaitsAsPaused) {
  FeedHarness h;
  {
    std::lock_guard g(h.script->lock);
    h.script->fail_on_stop = "closing";
  }
  h.start();
  ASSERT_TRUE(eventually([&] { return h.script->runs.load() == 1; }));
  feed_control(*h.control, 0);
  ASSERT_TRUE(eventually([&] { return h.text().has_value(); }));
  EXPECT_EQ(h.text(), "feed protocol error: closing");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(h.halted->load());  // paused, not failed
  EXPECT_EQ(h.script->runs.load(), 1);
  {
    std::lock_guard g(h.script->lock);
    h.script->fail_on_stop.clear();
  }
  feed_control(*h.control, 1);
  ASSERT_TRUE(eventually([&] { return h.script->runs.load() == 2; }));
  EXPECT_FALSE(h.text());
  h.stop_and_join();
}

TEST(FeedThread, AFinishedFeedEndsHalted) {
  FeedHarness h;
  h.finish_next();
  h.start();
  h.thread.join();  // ends by itself
  EXPECT_TRUE(h.halted->load());
  EXPECT_FALSE(h.text());
  EXPECT_EQ(h.messages(), 1u);
}

TEST(FeedThread, AStopBetweenTheStopCheckAndTheClearingOfThePauseIsNotLost) {
  FeedHarness h;
  h.start();
  ASSERT_TRUE(eventually([&] { return h.script->runs.load() == 1; }));
  feed_control(*h.control, 0);
  ASSERT_TRUE(eventually([&] { return h.messages() == 1; }));  // paused
  {
    // The thread takes the error-text lock right after its stop check and
    // before it clears the pause byte: hold it there and stop meanwhile.
    std::unique_lock g(h.error->lock);
    feed_control(*h.control, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it pass the check
    h.stop->store(true);
    h.control->pause_requested.store(1);
  }
  const bool ended = eventually([&] { return h.halted->load(); }, std::chrono::seconds(60));
  EXPECT_TRUE(ended) << "the adapter ran again after the stop";
  if (!ended) {
    h.control->pause_requested.store(1);  // let the stray run end
  }
  h.thread.join();
  EXPECT_EQ(h.script->runs.load(), 1);
}

TEST(FeedThread, AStopAtAnyMomentEndsTheThread) {
  // Stops land while running, pausing, resuming and failing; each join must end.
  std::mt19937 rng(7);
  for (int round = 0; round < 60; ++round) {
    FeedHarness h;
    if (round % 3 == 0) h.fail_next("x");
    h.start();
    const int pokes = static_cast<int>(rng() % 6);
    for (int i = 0; i < pokes; ++i) {
      feed_control(*h.control, static_cast<uint8_t>(rng() % 2));
      if (rng() % 2) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
    }
    h.stop_and_join();
    EXPECT_TRUE(h.halted->load());
  }
}

}  // namespace
}  // namespace qx::engine
