#include "spsc/wake.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "spsc/tests/test_record.hpp"

namespace qx::spsc {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(WakeSignal, PendingNotificationReturnsAtOnce) {
  WakeSignal s;
  s.notify();
  EXPECT_EQ(s.state(), WakeSignal::kNotified);
  // An hour's timeout: if the wait slept, ctest's limit would end the test.
  EXPECT_TRUE(s.signal_wait(0, 1h));
  EXPECT_EQ(s.state(), WakeSignal::kIdle);
  s.notify();
  EXPECT_TRUE(s.signal_wait(0, std::chrono::nanoseconds::max()));  // no deadline
}

TEST(WakeSignal, TimesOutWithoutNotification) {
  WakeSignal s;
  const auto t0 = Clock::now();
  EXPECT_FALSE(s.signal_wait(0, 1ms));
  EXPECT_GE(Clock::now() - t0, 1ms);
  EXPECT_EQ(s.state(), WakeSignal::kIdle);
  EXPECT_FALSE(s.signal_wait(100, 0ns));
  EXPECT_FALSE(s.signal_wait(0, -5ms));  // a negative timeout is no wait at all
}

TEST(WakeSignal, SeveralNotificationsCountAsOne) {
  WakeSignal s;
  s.notify();
  s.notify();
  s.notify();
  EXPECT_TRUE(s.signal_wait(0, 1s));
  EXPECT_FALSE(s.signal_wait(0, 1ms));
}

TEST(WakeSignal, NotifyWakesASleeper) {
  for (auto timeout : {std::chrono::nanoseconds::max(), std::chrono::nanoseconds(1h)}) {
    auto s = WakeSignal::create();
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = s->signal_wait(0, timeout) ? 1 : 0; });
    ASSERT_TRUE(test::wait_for([&] { return s->state() == WakeSignal::kSleeping; }));
    s->notify();
    waiter.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(s->state(), WakeSignal::kIdle);
  }
}

// Rounds in which the notification lands anywhere around a very short timeout:
// each round's notification must end up consumed by some wait of that round.
TEST(WakeSignal, NotificationRacingTheTimeoutIsNeverLost) {
  constexpr int kRounds = 3000;
  WakeSignal s;
  std::atomic<int> notified{0};  // rounds notified so far
  std::atomic<int> consumed{0};  // rounds whose notification the waiter consumed
  std::thread notifier([&] {
    for (int r = 1; r <= kRounds; ++r) {
      for (int spin = 0; spin < (r * 37) % 300; ++spin) platform::spin_hint();
      notified.store(r);
      s.notify();
      if (!test::wait_for([&] { return consumed.load() >= r; })) return;
    }
  });
  const auto give_up = Clock::now() + 120s;
  for (int r = 1; r <= kRounds && Clock::now() < give_up;) {
    if (s.signal_wait(r % 3 == 0 ? 0 : 20, std::chrono::microseconds(r % 50))) {
      EXPECT_EQ(notified.load(), r) << "woken without a notification";
      consumed.store(r);
      ++r;
    }
  }
  notifier.join();
  EXPECT_EQ(consumed.load(), kRounds);
  EXPECT_EQ(s.state(), WakeSignal::kIdle);
}

}  // namespace
}  // namespace qx::spsc
