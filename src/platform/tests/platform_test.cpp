#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <semaphore>
#include <thread>

#include <gtest/gtest.h>

#include "platform/futex.hpp"
#include "platform/thread.hpp"
#include "platform/thread_count.hpp"
#include "platform/thread_priority.hpp"

namespace qx::platform {
namespace {

TEST(ThreadName, KernelKeepsFifteenBytesAndFullNameIsKept) {
  std::string full, kernel;
  std::thread t([&] {
    set_current_thread_name("qx-store-io-12345");
    full = current_thread_name();
    kernel = kernel_thread_name();
  });
  t.join();
  EXPECT_EQ(full, "qx-store-io-12345");
  EXPECT_EQ(kernel, "qx-store-io-123");
}

// A raised thread runs two nice steps above the others; a thread it starts takes its nice
// value (Linux's rule), and naming that thread puts it back with the others, unless it is
// named to run beside the raised one.
TEST(ThreadPriority, TheRaisedThreadRunsTwoStepsAboveTheThreadsItStarts) {
  std::optional<int> before, raised, again, named, unnamed, beside;
  bool allowed = false;
  std::thread([&] {
    before = current_thread_nice();
    allowed = raise_current_thread_priority();
    raised = current_thread_nice();
    std::thread([&] {
      set_current_thread_name("qx-worker");
      named = current_thread_nice();
    }).join();
    std::thread([&] { unnamed = current_thread_nice(); }).join();
    std::thread([&] {
      set_current_thread_name("qx-frames", ThreadPlace::BesideWindow);
      beside = current_thread_nice();
    }).join();
    (void)raise_current_thread_priority();  // a second window run: the same place, not two steps more
    again = current_thread_nice();
  }).join();
  ASSERT_TRUE(before && raised && named && unnamed && again && beside);
  if (!allowed) GTEST_SKIP() << "this machine refuses a higher thread priority";
  EXPECT_EQ(*raised, std::max(*before - 2, -20));
  EXPECT_EQ(*again, *raised);
  EXPECT_EQ(*named, *before);
  EXPECT_EQ(*unnamed, *raised);
  EXPECT_EQ(*beside, *raised);
}

TEST(Futex, TimesOutWhenUnchangedAndWakesOnStore) {
  std::atomic<uint32_t> word{0};
  EXPECT_FALSE(futex_wait(&word, 0, 1'000'000));  // 1 ms, nobody wakes it
  EXPECT_TRUE(futex_wait(&word, 1, UINT64_MAX));  // value differs: returns at once

  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    while (word.load() == 0) futex_wait(&word, 0, UINT64_MAX);
    woke = true;
  });
  word.store(1);
  futex_wake_all(&word);
  waiter.join();
  EXPECT_TRUE(woke.load());
}

// A detached thread counted from before it starts until its captures are gone: the wait
// ends only once the last copy of its token is released.
TEST(ThreadCount, TheWaitEndsWhenTheLastTokenIsGone) {
  ThreadCount count;
  EXPECT_TRUE(count.drain(0)) << "nothing counted";
  std::binary_semaphore go(0);
  auto token = count.hold();
  auto copy = token;
  EXPECT_FALSE(count.drain(0));
  std::thread([t = std::move(token), &go] { go.acquire(); }).detach();
  EXPECT_FALSE(count.drain(0)) << "the thread still holds its token";
  copy.reset();
  EXPECT_FALSE(count.drain(0)) << "one token per thread, however copied";
  go.release();
  EXPECT_TRUE(count.drain(600'000)) << "the thread ended and let its token go";
  {
    auto a = count.hold(), b = count.hold();
    EXPECT_FALSE(count.drain(0));
  }
  EXPECT_TRUE(count.drain(0));
}

}  // namespace
}  // namespace qx::platform
