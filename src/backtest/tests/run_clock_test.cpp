// The run clock's waits on a fake clock: coarse parks far from the deadline,
// fine sleeps near it, and the waker ending a wait.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "backtest/run_clock.hpp"

namespace qx::backtest {
namespace {

// Time moves only when the clock parks or sleeps; every wait is noted.
struct FakeTime {
  int64_t now = 1'000;
  std::vector<std::pair<char, int64_t>> waits;
  static int64_t read(void* c) { return static_cast<FakeTime*>(c)->now; }
  static void park(void* c, RunWaker&, int64_t ns) {
    auto* t = static_cast<FakeTime*>(c);
    t->waits.emplace_back('p', ns);
    t->now += ns;
  }
  static void sleep(void* c, int64_t ns) {
    auto* t = static_cast<FakeTime*>(c);
    t->waits.emplace_back('s', ns);
    t->now += ns;
  }
  ClockSource source() { return ClockSource{read, park, sleep, this}; }
};

TEST(RunClock, ParksFarFromTheDeadlineAndSleepsNearIt) {
  FakeTime t;
  RunClock clock(t.source());
  EXPECT_EQ(clock.now(), 0);
  RunWaker waker;
  EXPECT_FALSE(clock.wait_until(150'000'000, waker));
  ASSERT_GE(t.waits.size(), 2u);
  EXPECT_EQ(t.waits[0], std::make_pair('p', int64_t(110'000'000)));
  for (size_t i = 1; i < t.waits.size(); i++) {
    EXPECT_EQ(t.waits[i].first, 's');
    EXPECT_LE(t.waits[i].second, 1'000'000);
  }
  EXPECT_EQ(clock.now(), 150'000'000);
  // A deadline already passed returns at once; a fired waker takes precedence and is cleared.
  t.waits.clear();
  EXPECT_FALSE(clock.wait_until(5, waker));
  EXPECT_TRUE(t.waits.empty());
  waker.fire();
  EXPECT_TRUE(clock.wait_until(5, waker));
  EXPECT_EQ(waker.notified.load(), 0u);
}

TEST(RunClock, AnotherThreadEndsAParkedWait) {
  RunClock clock;
  RunWaker waker;
  std::thread t([&] { waker.fire(); });
  // Ten minutes away: only the waker can end this wait in time.
  EXPECT_TRUE(clock.wait_until(clock.now() + 600'000'000'000, waker));
  t.join();
}

}  // namespace
}  // namespace qx::backtest
