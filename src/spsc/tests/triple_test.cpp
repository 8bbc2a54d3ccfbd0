#include "spsc/triple.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "spsc/tests/test_record.hpp"
#include "spsc/wake.hpp"

namespace qx::spsc {
namespace {

using test::intact;
using test::make_record;

// A published state with a stamp word, like a view snapshot (512 bytes) or
// the fundamentals hub's state (128 bytes).
template <size_t N>
struct Stamped {
  test::Record<N - 8> body;
  uint64_t stamp;
};
using ViewLike = Stamped<512>;
using HubLike = Stamped<128>;
static_assert(sizeof(ViewLike) == 512 && sizeof(HubLike) == 128);
static_assert(sizeof(TripleBuffer<ViewLike>::Slot) == 512);
static_assert(sizeof(TripleBuffer<HubLike>::Slot) == 128);
static_assert(StampedSlot<ViewLike> && !StampedSlot<test::Record<128>>);

template <class S>
S state(uint64_t seq) {
  S s{};
  s.body = make_record<sizeof(S) - 8>(1, seq);
  s.stamp = 777;  // publish overwrites it
  return s;
}

template <class S>
void check_freshness() {
  auto [w, r] = triple_buffer<S>(state<S>(0));
  // Creation: the reader shows slot 2, the writer fills slot 0, middle is 1, not fresh.
  EXPECT_EQ(r.front_index(), 2);
  EXPECT_EQ(w.back_index(), 0);
  EXPECT_TRUE(w.reader_took_last());
  EXPECT_EQ(w.publish_counter(), 1u);
  S* first = &r.triple_read_latest();
  EXPECT_EQ(first->body.seq, 0u);
  EXPECT_EQ(first->stamp, 0u);
  EXPECT_EQ(&r.triple_read_latest(), first) << "no publication: same slot";

  w.back_mut() = state<S>(1);
  w.publish();
  EXPECT_FALSE(w.reader_took_last());
  EXPECT_TRUE(r.fresh());
  S& got = r.triple_read_latest();
  EXPECT_EQ(got.body.seq, 1u);
  EXPECT_EQ(got.stamp, 1u);
  EXPECT_TRUE(intact(got.body));
  EXPECT_TRUE(w.reader_took_last());
  EXPECT_EQ(&r.triple_read_latest(), &got);

  // Three publications between two reads: only the last is seen.
  for (uint64_t seq = 2; seq <= 4; ++seq) {
    w.back_mut() = state<S>(seq);
    w.publish();
    // Writer, reader and middle always hold the three distinct slots.
    const uint8_t middle = w.back_index() ^ r.front_index() ^ 3;
    EXPECT_EQ(std::set<int>({w.back_index(), r.front_index(), middle}).size(), 3u);
    EXPECT_NE(&w.back_mut(), &r.front());
  }
  S& last = r.triple_read_latest();
  EXPECT_EQ(last.body.seq, 4u);
  EXPECT_EQ(last.stamp, 4u);
  EXPECT_FALSE(r.refresh());
  EXPECT_EQ(w.publish_counter(), 5u);
}

TEST(TripleBuffer, ReaderGetsTheNewestPublicationOnce) {
  check_freshness<ViewLike>();
  check_freshness<HubLike>();
}

// Slot contents that own memory (a view's lists) are copied at creation and
// released with the buffer.
TEST(TripleBuffer, OwningSlotsAreCopiedAndReleased) {
  auto token = std::make_shared<int>(5);
  struct Owning {
    std::shared_ptr<int> list;
    std::vector<int> items;
  };
  {
    auto [w, r] = triple_buffer<Owning>(Owning{token, {1, 2, 3}});
    EXPECT_EQ(token.use_count(), 4);
    w.back_mut().items.push_back(4);
    w.publish();
    EXPECT_EQ(r.triple_read_latest().items.size(), 4u);
  }
  EXPECT_EQ(token.use_count(), 1);
}

// The writer learns when its reader is gone, so it can stop feeding the buffer.
TEST(TripleBuffer, WriterSeesItsReaderGo) {
  auto [w, r] = triple_buffer<int>(0);
  EXPECT_FALSE(w.reader_gone());
  { TripleReader<int> dropped = std::move(r); }
  EXPECT_TRUE(w.reader_gone());
}

// The writer publishes half a million states while the reader polls: every state
// the reader sees is complete, newer than the one before, carries its own
// stamp, and the last one published is the last one seen.
TEST(TripleBuffer, StressReaderOnlySeesCompleteNewerStates) {
  constexpr uint64_t kPublishes = 500'000;
  auto [w, r] = triple_buffer<ViewLike>(state<ViewLike>(0));
  auto signal = WakeSignal::create();
  std::atomic<bool> done{false};
  std::thread writer([&w = w, &done, signal] {
    platform::set_current_thread_name("triple-test-w");
    for (uint64_t seq = 1; seq <= kPublishes; ++seq) {
      ViewLike& slot = w.back_mut();
      slot.body = make_record<504>(1, seq);
      w.publish();
      signal->notify();
    }
    done = true;
    signal->notify();
  });
  uint64_t last = 0, seen = 0, bad = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < give_up) {
    const bool finished = done.load();
    if (r.refresh()) {
      const ViewLike& s = r.front();
      if (!intact(s.body) || s.body.seq <= last || s.stamp != s.body.seq) ++bad;
      last = s.body.seq;
      ++seen;
    } else if (finished) {
      break;
    } else {
      signal->signal_wait(32, std::chrono::milliseconds(1));
    }
  }
  writer.join();
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(last, kPublishes);
  EXPECT_GT(seen, 0u);
}

}  // namespace
}  // namespace qx::spsc
