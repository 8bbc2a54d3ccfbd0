/*
 * Tests the bounded multi-producer queue through the tx and rx ends that mpsc returns. The first
 * tests run on one thread and check slot counts, refusal of oversized requests, what a full queue
 * does with an item, and the release of elements still queued. The last two share one queue
 * between threads that each hold their own copy of tx, while the main thread is the sole consumer.
 * They rely on the producer id and sequence number that make_event puts in each record to tell who
 * won a slot and whether order held.
 */
#include "spsc/mpsc.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "spsc/tests/test_record.hpp"
#include "spsc/wake.hpp"

namespace qx::spsc {
namespace {

using test::intact;
using test::make_event;
using test::TestEvent;

TEST(MpscQueue, CapacityIsAPowerOfTwoOfAtLeastTwo) {
  struct Case {
    uint64_t requested, slots;
  };
  // Requests of 0 and 1 both give two slots, and 65 rounds up to 128. Filling to exactly that
  // count shows that no slot is held back to tell full from empty.
  for (Case c : {Case{0, 2}, {1, 2}, {2, 2}, {3, 4}, {65, 128}}) {
    auto [tx, rx] = mpsc<TestEvent>(c.requested);
    EXPECT_EQ(tx.capacity(), c.slots) << "requested " << c.requested;
    for (uint64_t i = 0; i < c.slots; ++i) ASSERT_TRUE(tx.push(make_event(0, i)));
    EXPECT_FALSE(tx.push(make_event(0, c.slots)));
  }
  // Each slot is the sequence word and the element, aligned to 64 bytes.
  EXPECT_EQ(sizeof(MpscQueue<TestEvent>::Slot), 128u);
  EXPECT_EQ(alignof(MpscQueue<TestEvent>::Slot), 64u);
  // A 64-byte TestEvent plus the sequence word passes 64 bytes and rounds up to 128, while a
  // uint64_t and its word share one 64-byte unit.
  EXPECT_EQ(sizeof(MpscQueue<uint64_t>::Slot), 64u);
}

TEST(MpscQueue, OversizedCapacityIsFatal) {
  for (uint64_t bad : {uint64_t{1} << 62, UINT64_MAX}) {
    try {
      mpsc_capacity(bad);
      ADD_FAILURE() << "no panic for " << bad;
    } catch (const std::length_error& e) {
      EXPECT_STREQ(e.what(), "qx_spsc::mpsc: capacity too large");
    }
  }
  EXPECT_EQ(mpsc_capacity((uint64_t{1} << 62) - 1), uint64_t{1} << 62);
  // The count alone is accepted, but 2^62 slots of 128 bytes come to 2^69 bytes, more than 64 bits
  // can hold.
  try {
    mpsc<TestEvent>((uint64_t{1} << 62) - 1);  // the slot bytes would overflow
    ADD_FAILURE() << "no panic";
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(), "qx_spsc::mpsc: capacity too large");
  }
}

TEST(MpscQueue, FullQueueGivesTheItemBackAndKeepsOrderOverLaps) {
  auto [tx, rx] = mpsc<std::unique_ptr<int>>(4);
  int next_in = 0, next_out = 0;
  for (int lap = 0; lap < 5; ++lap) {
    while (true) {
      auto item = std::make_unique<int>(next_in);
      // std::move is only a cast, so item is emptied only if push really takes it; a refusal must
      // leave the pointer set.
      if (!tx.push(std::move(item))) {
        ASSERT_TRUE(item) << "a refused item must stay with the caller";
        EXPECT_EQ(*item, next_in);
        break;
      }
      ++next_in;
    }
    EXPECT_EQ(next_in - next_out, 4);
    while (auto got = rx.pop()) {
      ASSERT_TRUE(*got);
      EXPECT_EQ(**got, next_out++);
    }
    EXPECT_EQ(next_out, next_in);
  }
}

// Counts live instances so that the queue's release of queued elements shows.
struct Tracked {
  static inline std::atomic<int> live{0};
  std::string text;  // owns heap memory: a leak shows under the leak checker too
  explicit Tracked(int i) : text("command number " + std::to_string(i)) { ++live; }
  // A moved-from object still counts until its destructor runs, so moves add one just as copies
  // do.
  Tracked(Tracked&& o) noexcept : text(std::move(o.text)) { ++live; }
  Tracked(const Tracked& o) : text(o.text) { ++live; }
  ~Tracked() { --live; }
};

TEST(MpscQueue, DroppingTheQueueReleasesWhatIsStillQueued) {
  for (bool receiver_first : {true, false}) {
    {
      auto [tx, rx] = mpsc<Tracked>(8);
      for (int i = 0; i < 6; ++i) ASSERT_TRUE(tx.push(Tracked(i)));
      const Tracked copied(99);
      ASSERT_TRUE(tx.push(copied));  // pushing a copy leaves the original
      auto a = rx.pop();
      auto b = rx.pop();
      ASSERT_TRUE(a && b);
      EXPECT_EQ(b->text, "command number 1");
      // The total also shows that pop destroys the element in its slot: two moved-from leftovers
      // would make it 10.
      EXPECT_EQ(Tracked::live.load(), 8);  // 5 queued, 2 taken, 1 original
      if (receiver_first) {
        { MpscReceiver<Tracked> gone = std::move(rx); }
        EXPECT_TRUE(tx.receiver_gone());
      }
    }
    EXPECT_EQ(Tracked::live.load(), 0) << "receiver first: " << receiver_first;
  }
}

// Two producers race for the last free slot many times: exactly one wins.
TEST(MpscQueue, TwoProducersRacingForTheLastSlot) {
  constexpr int kRounds = 2000;
  auto [tx, rx] = mpsc<TestEvent>(2);
  std::atomic<int> go{0};
  std::atomic<int> done{0};
  std::atomic<int> accepted{0};
  auto racer = [&, tx = tx](uint32_t id) mutable {
    for (int r = 1; r <= kRounds; ++r) {
      // go holds a round number, not a flag, so a racer that wakes late still sees its round as
      // started.
      if (!test::wait_for([&] { return go.load() >= r; })) return;
      if (tx.push(make_event(id, r))) accepted.fetch_add(1);
      done.fetch_add(1);
    }
  };
  std::thread a(racer, 1), b(racer, 2);
  for (int r = 1; r <= kRounds; ++r) {
    ASSERT_TRUE(tx.push(make_event(0, r)));  // one slot left
    // Reset before go is raised, when both racers have finished the previous round; a later reset
    // could wipe out a win.
    accepted = 0;
    go.store(r);
    // done is never reset, so it stands at 6 after round 3.
    ASSERT_TRUE(test::wait_for([&] { return done.load() == 2 * r; }));
    EXPECT_EQ(accepted.load(), 1) << "round " << r;
    auto first = rx.pop();
    auto second = rx.pop();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->producer, 0u);
    EXPECT_NE(second->producer, 0u);
    EXPECT_EQ(second->seq, static_cast<uint64_t>(r));
    EXPECT_FALSE(rx.pop());
  }
  a.join();
  b.join();
}

// Four producers, a queue far smaller than what they send, a consumer that
// sleeps on a WakeSignal when the queue is empty: every record arrives once,
// intact, in each producer's order.
TEST(MpscQueue, StressFourProducersNothingLostOrReordered) {
  constexpr uint32_t kProducers = 4;
  constexpr uint64_t kPerProducer = 2'500'000;
  auto [tx, rx] = mpsc<TestEvent>(512);
  auto signal = WakeSignal::create();

  std::vector<std::thread> producers;
  for (uint32_t p = 0; p < kProducers; ++p) {
    producers.emplace_back([p, tx = tx, signal]() mutable {
      platform::set_current_thread_name("mpsc-test-prod");
      for (uint64_t i = 0; i < kPerProducer; ++i) {
        const TestEvent e = make_event(p, i);
        while (!tx.push(e)) {
          signal->notify();
          platform::yield_now();
        }
        if ((i & 15) == 0) signal->notify();
      }
      // The last periodic notify comes at i = 2499984, so this one covers the 15 records after it.
      signal->notify();
    });
  }

  std::vector<uint64_t> next(kProducers, 0);
  uint64_t total = 0, bad = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (total < kProducers * kPerProducer && std::chrono::steady_clock::now() < give_up) {
    auto e = rx.pop();
    if (!e) {
      signal->signal_wait(64, std::chrono::milliseconds(1));
      continue;
    }
    // The range check comes first because producer indexes next. After a gap, next stays put, so
    // later records of that producer count as bad too.
    if (e->producer >= kProducers || !intact(*e) || e->seq != next[e->producer]) {
      ++bad;
    } else {
      ++next[e->producer];
    }
    ++total;
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(total, kProducers * kPerProducer);
  for (uint32_t p = 0; p < kProducers; ++p) EXPECT_EQ(next[p], kPerProducer) << "producer " << p;
  EXPECT_FALSE(rx.pop());
}

}  // namespace
}  // namespace qx::spsc
