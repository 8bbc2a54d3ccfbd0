#include "spsc/ring.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "spsc/broadcast.hpp"
#include "spsc/mpsc.hpp"
#include "spsc/tests/test_record.hpp"
#include "spsc/wake.hpp"

namespace qx::spsc {
namespace {

using test::intact;
using test::make_event;
using test::TestEvent;

TEST(SpscRing, CapacityRoundsUpToPowerOfTwo) {
  struct Case {
    uint64_t requested, slots;
  };
  for (Case c : {Case{0, 1}, {1, 1}, {2, 2}, {3, 4}, {64, 64}, {65, 128}, {1000, 1024}}) {
    auto [tx, rx] = channel<TestEvent>(c.requested);
    EXPECT_EQ(tx.capacity(), c.slots) << "requested " << c.requested;
    EXPECT_EQ(rx.capacity(), c.slots) << "requested " << c.requested;
    // Exactly `slots` items fit.
    for (uint64_t i = 0; i < c.slots; ++i) ASSERT_TRUE(tx.push(make_event(0, i)));
    EXPECT_FALSE(tx.push(make_event(0, c.slots)));
  }
  EXPECT_EQ(ring_capacity((uint64_t{1} << 62) - 1), uint64_t{1} << 62);
}

TEST(SpscRing, OversizedCapacityIsFatal) {
  auto expect_panic = [](auto&& make) {
    try {
      make();
      ADD_FAILURE() << "no panic";
    } catch (const std::length_error& e) {
      EXPECT_STREQ(e.what(), "qx_spsc::channel: capacity too large");
    }
  };
  expect_panic([] { ring_capacity(uint64_t{1} << 62); });
  expect_panic([] { ring_capacity(UINT64_MAX); });
  // Accepted as a count but its bytes do not fit in memory's address range:
  // the size computation must not wrap to a small allocation.
  expect_panic([] { channel<TestEvent>((uint64_t{1} << 62) - 1); });
}

TEST(SpscRing, SlotsAre64ByteAlignedAndZeroAtCreation) {
  auto [tx, rx] = channel<TestEvent>(16);
  ASSERT_TRUE(tx.push(make_event(1, 0)));
  size_t seen = rx.drain_batch([](TestEvent& e) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&e) % 64, 0u);
    EXPECT_TRUE(intact(e));
  });
  EXPECT_EQ(seen, 1u);
}

TEST(SpscRing, FullRingGivesTheItemBack) {
  auto [tx, rx] = channel<TestEvent>(4);
  for (uint64_t i = 0; i < 4; ++i) ASSERT_TRUE(tx.push(make_event(0, i)));
  TestEvent extra = make_event(0, 4);
  EXPECT_FALSE(tx.push(extra));
  EXPECT_TRUE(intact(extra));
  EXPECT_EQ(extra.seq, 4u);
  EXPECT_EQ(rx.backlog(), 4u);

  auto first = rx.pop();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->seq, 0u);
  EXPECT_TRUE(tx.push(extra));  // room again after one pop
  for (uint64_t want = 1; want <= 4; ++want) {
    auto e = rx.pop();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->seq, want);
    EXPECT_TRUE(intact(*e));
  }
  EXPECT_FALSE(rx.pop());
  EXPECT_TRUE(rx.is_empty());
}

TEST(SpscRing, OneSlotRingAlternates) {
  auto [tx, rx] = channel<TestEvent>(0);
  for (uint64_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(tx.push(make_event(0, i)));
    ASSERT_FALSE(tx.push(make_event(0, 99)));
    auto e = rx.pop();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->seq, i);
  }
}

TEST(SpscRing, PushSliceTakesWhatFitsAcrossTheEnd) {
  auto [tx, rx] = channel<TestEvent>(8);
  // Move both indices to slot 1, then occupy slots 1..5: the three free slots
  // are 6, 7 and 0, straddling the end of the array.
  ASSERT_TRUE(tx.push(make_event(0, 100)));
  ASSERT_TRUE(rx.pop());
  std::vector<TestEvent> batch;
  for (uint64_t i = 0; i < 10; ++i) batch.push_back(make_event(0, i));
  ASSERT_EQ(tx.push_slice(batch.data(), 5), 5u);

  std::vector<TestEvent> more;
  for (uint64_t i = 0; i < 10; ++i) more.push_back(make_event(0, 50 + i));
  EXPECT_EQ(tx.push_slice(more), 3u);  // the other 7 stay with the caller
  EXPECT_EQ(tx.push_slice(more), 0u);
  EXPECT_EQ(rx.backlog(), 8u);

  std::vector<uint64_t> seqs;
  std::vector<uintptr_t> addrs;
  EXPECT_EQ(rx.drain_batch([&](TestEvent& e) {
    EXPECT_TRUE(intact(e));
    seqs.push_back(e.seq);
    addrs.push_back(reinterpret_cast<uintptr_t>(&e));
  }),
            8u);
  EXPECT_EQ(seqs, (std::vector<uint64_t>{0, 1, 2, 3, 4, 50, 51, 52}));
  const uintptr_t base = addrs[0] - 1 * sizeof(TestEvent);  // seq 0 sits in slot 1
  EXPECT_EQ(addrs[5], base + 6 * sizeof(TestEvent));
  EXPECT_EQ(addrs[6], base + 7 * sizeof(TestEvent));
  EXPECT_EQ(addrs[7], base + 0 * sizeof(TestEvent));
}

TEST(SpscRing, ConsumerSeesExactlyTheNewItemsAfterEmptying) {
  auto [tx, rx] = channel<TestEvent>(16);
  for (uint64_t i = 0; i < 10; ++i) ASSERT_TRUE(tx.push(make_event(0, i)));
  while (rx.pop()) {
  }
  EXPECT_TRUE(rx.is_empty());
  EXPECT_EQ(rx.backlog(), 0u);
  std::vector<TestEvent> batch{make_event(0, 10), make_event(0, 11), make_event(0, 12)};
  ASSERT_EQ(tx.push_slice(batch), 3u);
  tx.publish();
  EXPECT_EQ(rx.backlog(), 3u);
  EXPECT_FALSE(rx.is_empty());
  for (uint64_t want = 10; want < 13; ++want) {
    auto e = rx.pop();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->seq, want);
  }
  EXPECT_FALSE(rx.pop());
}

TEST(SpscRing, DrainBatchVisitsAtMost4096InOrder) {
  auto [tx, rx] = channel<TestEvent>(8192);
  std::vector<TestEvent> batch;
  for (uint64_t i = 0; i < 5000; ++i) batch.push_back(make_event(2, i));
  ASSERT_EQ(tx.push_slice(batch), 5000u);

  uint64_t next = 0;
  auto visit = [&](TestEvent& e) {
    EXPECT_EQ(e.seq, next);
    EXPECT_TRUE(intact(e));
    ++next;
  };
  EXPECT_EQ(rx.drain_batch(visit), 4096u);
  EXPECT_EQ(rx.backlog(), 904u);
  EXPECT_EQ(rx.drain_batch(visit), 904u);
  EXPECT_EQ(rx.drain_batch(visit), 0u);
  EXPECT_EQ(next, 5000u);
  // The drained slots are free again: a whole ring fits.
  EXPECT_EQ(tx.push_slice(batch.data(), 5000), 5000u);
  EXPECT_EQ(tx.push_slice(batch.data(), 5000), 3192u);
  EXPECT_EQ(tx.push_slice(batch.data(), 0), 0u);
  // A full ring: two whole batches come from the consumer's cached copy of the
  // write index, the rest after it looks again.
  size_t counts[3];
  for (size_t& c : counts) c = rx.drain_batch([](TestEvent&) {});
  EXPECT_EQ(counts[0], 4096u);
  EXPECT_EQ(counts[1], 4096u);
  EXPECT_EQ(counts[2], 0u);
  EXPECT_TRUE(rx.is_empty());
}

TEST(SpscRing, EachEndLearnsTheOtherIsGone) {
  auto [tx, rx] = channel<TestEvent>(4);
  EXPECT_FALSE(tx.reader_gone());
  ASSERT_TRUE(tx.push(make_event(0, 0)));
  {
    SpscProducer<TestEvent> moved = std::move(tx);
    EXPECT_FALSE(rx.writer_gone());
  }
  EXPECT_TRUE(rx.writer_gone());
  auto e = rx.pop();  // what was published can still be read
  ASSERT_TRUE(e);
  EXPECT_EQ(e->seq, 0u);

  auto [tx2, rx2] = channel<TestEvent>(4);
  { SpscConsumer<TestEvent> gone = std::move(rx2); }
  EXPECT_TRUE(tx2.reader_gone());
}

// One producer mixing single pushes and batches of random length into a small
// ring; one consumer mixing drain_batch and pop, sleeping on a WakeSignal when
// empty. Every record must arrive once, in order and byte-for-byte intact.
TEST(SpscRing, StressMovesEveryRecordIntactAndInOrder) {
  constexpr uint64_t kItems = 10'000'000;
  auto [tx, rx] = channel<TestEvent>(1024);
  auto signal = WakeSignal::create();

  std::thread producer([&tx = tx, signal] {
    platform::set_current_thread_name("spsc-test-prod");
    std::mt19937_64 rng(7);
    std::vector<TestEvent> batch;
    uint64_t next = 0;
    while (next < kItems) {
      if (rng() % 4 == 0) {
        TestEvent e = make_event(1, next);
        while (!tx.push(e)) {
          signal->notify();
          platform::yield_now();
        }
        ++next;
      } else {
        const uint64_t n = std::min<uint64_t>(1 + rng() % 200, kItems - next);
        batch.clear();
        for (uint64_t i = 0; i < n; ++i) batch.push_back(make_event(1, next + i));
        size_t done = 0;
        while (done < n) {
          size_t took = tx.push_slice(batch.data() + done, n - done);
          if (took == 0) {
            signal->notify();
            platform::yield_now();
          }
          done += took;
        }
        next += n;
      }
      tx.publish();
      signal->notify();
    }
  });

  uint64_t expected = 0;
  uint64_t bad = 0;
  std::mt19937_64 rng(11);
  auto check = [&](const TestEvent& e) {
    if (e.seq != expected || e.producer != 1 || !intact(e)) ++bad;
    expected = e.seq + 1;
  };
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (expected < kItems && std::chrono::steady_clock::now() < give_up) {
    size_t got = 0;
    if (rng() % 2 == 0) {
      got = rx.drain_batch(check);
    } else if (auto e = rx.pop()) {
      check(*e);
      got = 1;
    }
    if (got == 0) signal->signal_wait(64, std::chrono::milliseconds(1));
  }
  producer.join();
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(expected, kItems);
  EXPECT_TRUE(rx.is_empty());
}

}  // namespace
}  // namespace qx::spsc

namespace qx::spsc {
namespace {

// Words that one side writes and the other reads each own a 128-byte block, so
// a writer and a reader never write the same pair of cache lines.
TEST(SharedBlocks, IndicesSitAloneInTheirOwnBlocks) {
  using test::TestEvent;
  static_assert(offsetof(SpscRing<TestEvent>, read_index) == 0);
  static_assert(offsetof(SpscRing<TestEvent>, write_index) == 128);
  static_assert(offsetof(SpscRing<TestEvent>, slots) == 256);
  static_assert(alignof(SpscRing<TestEvent>) == 128);
  static_assert(offsetof(MpscQueue<TestEvent>, tail) == 0);
  static_assert(offsetof(MpscQueue<TestEvent>, head) == 128);
  static_assert(offsetof(MpscQueue<TestEvent>, mask) == 256);
  static_assert(offsetof(BroadcastRing<test::Record<120>>, write_pos) == 0);
  static_assert(offsetof(BroadcastRing<test::Record<120>>, slots) == 128);
  static_assert(sizeof(WakeSignal) == 128 && alignof(WakeSignal) == 128);
  // The shared blocks are allocated with their alignment.
  auto ring = std::make_shared<SpscRing<TestEvent>>(8);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ring.get()) % 128, 0u);
  auto signal = WakeSignal::create();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(signal.get()) % 128, 0u);
}

}  // namespace
}  // namespace qx::spsc
