// The scheduler on its own thread with its three channels and the test clock.
#include <gtest/gtest.h>

#include <thread>

#include "fund/hub.hpp"
#include "fund/tests/fake.hpp"

namespace qx::fund {
namespace {

constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kT0 = 1798448400LL * kSec;

struct Rig {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(kT0);
  std::shared_ptr<StopFlag> stop = std::make_shared<StopFlag>();
  Sender<SchedCommand> commands;
  Receiver<FetchJob> jobs;
  Sender<FetchDone> done;
  ChannelWaker<FetchDone> wake;  // what the hub rings after a command or at its stop
  std::thread thread;

  explicit Rig(std::vector<uint8_t> on, uint32_t look_every_ms = 200) {
    auto [ctx, crx] = channel<SchedCommand>();
    auto [jtx, jrx] = channel<FetchJob>();
    auto [dtx, drx] = channel<FetchDone>();
    commands = std::move(ctx);
    jobs = std::move(jrx);
    done = std::move(dtx);
    wake = drx.waker();
    std::vector<std::unique_ptr<FundSource>> sources;
    for (size_t k = 0; k < on.size(); ++k)
      sources.push_back(std::make_unique<test::FakeSource>(test::FakeSpec{.id = static_cast<uint8_t>(k + 1)}));
    auto args = std::make_shared<SchedulerArgs>(SchedulerArgs{std::move(crx), std::move(jtx), std::move(drx),
                                                              std::move(sources), on, clock, stop, look_every_ms});
    thread = std::thread([args] { fund_scheduler_main(std::move(*args)); });
    // The first due times are taken from the clock's first reading.
    while (clock->reads() == 0) std::this_thread::yield();
  }
  ~Rig() {
    stop->set();
    done.reset();
    if (thread.joinable()) thread.join();
  }
  // The next job, waiting at most 5 s of real time.
  std::optional<FetchJob> job() {
    std::optional<FetchJob> j;
    jobs.recv_for(j, std::chrono::seconds(5));
    return j;
  }
  std::optional<FetchJob> none_within(std::chrono::milliseconds d) {
    std::optional<FetchJob> j;
    jobs.recv_for(j, d);
    return j;
  }
};

TEST(FundScheduler, StaggerThenNextRunsFromTheWorkers) {
  Rig r({1, 1});
  EXPECT_FALSE(r.none_within(std::chrono::milliseconds(300)));  // nothing is due at start
  r.clock->advance(3 * kSec);                                   // both first runs lie within 0.7 + 2 s
  auto a = r.job();
  auto b = r.job();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->slot, b->slot);
  // Back with the next run in 10 s: not dispatched before then.
  r.done.send(FetchDone{std::move(a->source), a->slot, r.clock->now_ns() + 10 * kSec, false});
  EXPECT_FALSE(r.none_within(std::chrono::milliseconds(300)));
  r.clock->advance(10 * kSec);
  auto again = r.job();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->slot, a->slot);
  // A crashed source comes back switched off and stays idle until switched on.
  r.done.send(FetchDone{std::move(b->source), b->slot, INT64_MAX, true});
  r.clock->advance(100 * kSec);
  EXPECT_FALSE(r.none_within(std::chrono::milliseconds(300)));
  r.commands.send(SchedCommand(static_cast<uint16_t>((b->slot + 1) * 256 + 1)));
  auto on = r.job();
  ASSERT_TRUE(on);
  EXPECT_EQ(on->slot, b->slot);
}

TEST(FundScheduler, RunNowSwitchesAndStop) {
  Rig r({0, 1});
  r.clock->advance(3 * kSec);
  auto first = r.job();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->slot, 1u);                  // the source that is off is not run
  r.commands.send(SchedCommand(1 * 256 + 2));  // run now, but it is off: nothing
  EXPECT_FALSE(r.none_within(std::chrono::milliseconds(300)));
  r.commands.send(SchedCommand(1 * 256 + 1));  // switched on: due at once
  auto on = r.job();
  ASSERT_TRUE(on);
  EXPECT_EQ(on->slot, 0u);
  r.commands.send(SchedCommand(99 * 256 + 1));  // no such source: ignored
  r.commands.send(SchedCommand(3));
  r.commands.send(SchedCommand(2 * 256 + 2));  // after the stop: not applied
  r.thread.join();
  EXPECT_FALSE(r.none_within(std::chrono::milliseconds(10)));
}

TEST(FundScheduler, EndsWhenNoWorkerIsLeft) {
  Rig r({1});
  r.done.reset();  // the last sender of the done channel is gone
  r.thread.join();
  SUCCEED();
}

// A scheduler between two looks an hour apart takes a command and its stop at once when
// woken: the job comes and the join returns (without the wake both would wait the hour).
TEST(FundScheduler, ACommandOrTheStopWakesItFromItsWait) {
  Rig r({0}, 3'600'000);
  r.commands.send(SchedCommand(1 * 256 + 1));  // source 1 on: due now
  r.wake.wake();
  auto on = r.job();
  ASSERT_TRUE(on);
  EXPECT_EQ(on->slot, 0u);
  r.stop->set();
  r.commands.send(SchedCommand{3});
  r.wake.wake();
  r.thread.join();  // the fetch channel is still open: only the wake ends the wait
}

// A wake that comes before the wait ends the next wait at once and loses no item.
TEST(FundChannel, AWakeEndsTheNextTimedWaitAndKeepsItems) {
  auto [tx, rx] = channel<int>();
  const ChannelWaker<int> wake = rx.waker();
  std::optional<int> out;
  wake.wake();
  EXPECT_EQ(rx.recv_for(out, std::chrono::hours(1)), RecvStatus::Empty);
  EXPECT_FALSE(out);
  tx.send(7);
  wake.wake();
  EXPECT_EQ(rx.recv_for(out, std::chrono::hours(1)), RecvStatus::Item);
  EXPECT_EQ(out, 7);
  std::thread waiter([&] { EXPECT_EQ(rx.recv_for(out, std::chrono::hours(1)), RecvStatus::Empty); });
  wake.wake();
  waiter.join();
}

}  // namespace
}  // namespace qx::fund
