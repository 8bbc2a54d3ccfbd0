#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/futex.hpp"
#include "platform/thread.hpp"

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

TEST(Futex, TimesOutWhenUnchangedAndWakesOnStore) {
  std::atomic<uint32_t> word{0};
  EXPECT_FALSE(futex_wait(&word, 0, 1'000'000));  // 1 ms, nobody wakes it
  EXPECT_TRUE(futex_wait(&word, 1, UINT64_MAX));   // value differs: returns at once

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

}  // namespace
}  // namespace qx::platform
