// Pulled and stacked liquidity: window edges, trade adjustment, slot reuse,
// and random changes against per-level bucket lists summed plainly.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <map>
#include <random>
#include <string>

#include "book/pullstack.hpp"

// A refused allocation must come back as a null pointer (as it does outside the
// sanitizers), so that the tracker's own words are written before the process ends.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}

namespace qx::book {
namespace {

LevelChange ch(uint8_t side, int64_t price, int64_t old_size, int64_t new_size, int64_t traded = 0) {
  LevelChange c{};
  c.side = side;
  c.price = price;
  c.old_size = old_size;
  c.new_size = new_size;
  c.traded = traded;
  return c;
}

constexpr int64_t kMs = 1'000'000;

std::pair<int64_t, int64_t> sums(const PullStack& s, uint8_t side, int64_t price, int64_t t) {
  auto slot = pullstack_slot_of(s, side, price);
  if (!slot) return {0, 0};
  return pullstack_level_sums(s, *slot, pullstack_bucket(s, t));
}

TEST(PullStack, WindowEdgesAndTrades) {
  PullStack s = pullstack_new(1000, 100, 16);
  pullstack_record_change(s, ch(0, 50, 0, 10), true, 50, 0);
  EXPECT_EQ(*pullstack_slot_of(s, 0, 50), 0u);  // slot 0 first
  EXPECT_EQ(sums(s, 0, 50, 999 * kMs), std::make_pair(int64_t{0}, int64_t{10}));
  EXPECT_EQ(sums(s, 0, 50, 1000 * kMs), std::make_pair(int64_t{0}, int64_t{0}));
  pullstack_record_change(s, ch(0, 50, 10, 4, 6), true, 50, 0);  // explained by trades
  EXPECT_EQ(sums(s, 0, 50, 0).first, 0);
  pullstack_record_change(s, ch(0, 50, 10, 4, 2), true, 50, 0);
  EXPECT_EQ(sums(s, 0, 50, 0).first, 4);
  // Three buckets later: the entries in between are cleared before booking.
  pullstack_record_change(s, ch(0, 50, 4, 5), true, 50, 3 * 125 * kMs);
  EXPECT_EQ(sums(s, 0, 50, 3 * 125 * kMs), std::make_pair(int64_t{4}, int64_t{11}));
  // An earlier bucket is booked into the latest one.
  pullstack_record_change(s, ch(0, 50, 5, 6), true, 50, 0);
  EXPECT_EQ(s.slots[0].stacked[3], 2);
  // Snapshot, far and distant changes are ignored; no best means counted.
  LevelChange snap = ch(1, 60, 0, 5);
  snap.snapshot = 1;
  pullstack_record_change(s, snap, true, 60, 0);
  LevelChange far = ch(1, 60, 0, 5);
  far.far = 1;
  pullstack_record_change(s, far, true, 60, 0);
  pullstack_record_change(s, ch(1, 500, 0, 5), true, 60, 0);
  EXPECT_FALSE(pullstack_slot_of(s, 1, 60));
  EXPECT_FALSE(pullstack_slot_of(s, 1, 500));
  pullstack_record_change(s, ch(1, 500, 0, 5), false, 0, 0);
  EXPECT_TRUE(pullstack_slot_of(s, 1, 500));
  pullstack_clear(s);
  EXPECT_FALSE(pullstack_slot_of(s, 0, 50));
  pullstack_record_change(s, ch(1, 7, 0, 5), false, 0, 0);
  EXPECT_EQ(*pullstack_slot_of(s, 1, 7), 0u);
}

TEST(PullStack, BusySlotsDropThenReclaim) {
  PullStack s = pullstack_new(1000, 1000, 2);
  pullstack_record_change(s, ch(0, 1, 0, 1), true, 1, 0);
  pullstack_record_change(s, ch(0, 2, 0, 1), true, 1, 0);
  pullstack_record_change(s, ch(0, 3, 0, 1), true, 1, 125 * kMs);
  EXPECT_EQ(s.dropped, 1u);
  EXPECT_EQ(s.next_expiry, 8);
  pullstack_record_change(s, ch(0, 3, 0, 1), true, 1, 7 * 125 * kMs);  // bucket 7 < 8: no scan
  EXPECT_EQ(s.dropped, 2u);
  pullstack_record_change(s, ch(0, 3, 0, 1), true, 1, 9 * 125 * kMs);
  EXPECT_TRUE(pullstack_slot_of(s, 0, 3));
  EXPECT_FALSE(pullstack_slot_of(s, 0, 1));  // the first expired slot in scan order was reclaimed
  EXPECT_TRUE(pullstack_slot_of(s, 0, 2));
}

TEST(PullStack, ZeroSlotsDropEverything) {
  PullStack z = pullstack_new(1000, 10, 0);
  pullstack_record_change(z, ch(0, 1, 0, 1), false, 0, 0);
  EXPECT_EQ(z.dropped, 1u);
  EXPECT_EQ(z.next_expiry, INT64_MAX);
}

uint64_t address_space_bytes() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

// Slots the machine cannot give end the process, as every allocation of the
// book does; the tracker has no refusal for its owners to answer.
// Builds the largest tracker in a process held to 256 MB past its size.
void build_the_largest_in_a_small_address_space() {
  const rlim_t limit = rlim_t(address_space_bytes()) + (rlim_t(256) << 20);
  const rlimit rl{limit, limit};
  if (::setrlimit(RLIMIT_AS, &rl) != 0) std::abort();
  PullStack huge = pullstack_new(1000, 10, kMaxPullStackSlots);
  std::fprintf(stderr, "made %u\n", huge.slot_count);
  std::exit(0);
}

TEST(PullStackDeathTest, SlotsTheMachineCannotGiveEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(build_the_largest_in_a_small_address_space(), "book: out of memory reserving 4294967294 pulled");
  PullStack small = pullstack_new(1000, 10, 4096);
  EXPECT_EQ(small.free_slots.size(), 4096u);
}

TEST(PullStackReference, RandomChangesMatchPlainBuckets) {
  std::mt19937_64 rng(4111);
  PullStack s = pullstack_new(800, 50, 4096);
  std::map<std::pair<int, int64_t>, std::vector<std::pair<int64_t, int64_t>>> ref;  // (bucket, delta)
  int64_t t = 0;
  for (int i = 0; i < 20'000; ++i) {
    t += static_cast<int64_t>(rng() % (30 * kMs));
    const uint8_t side = rng() % 2;
    const int64_t price = 1000 + static_cast<int64_t>(rng() % 60) - 30;
    const int64_t old = static_cast<int64_t>(rng() % 20), nw = static_cast<int64_t>(rng() % 20);
    const int64_t traded = rng() % 4 == 0 ? static_cast<int64_t>(rng() % 5) : 0;
    pullstack_record_change(s, ch(side, price, old, nw, traded), true, 1000, t);
    const int64_t delta = nw - old + traded;
    if (delta != 0) {
      auto& v = ref[{side, price}];
      // A change is booked into the later of its bucket and the level's latest one.
      const int64_t b = std::max(pullstack_bucket(s, t), v.empty() ? INT64_MIN : v.back().first);
      v.push_back({b, delta});
    }
    if (i % 50 == 0) {
      const int64_t now = pullstack_bucket(s, t);
      for (auto& [key, v] : ref) {
        int64_t pulled = 0, stacked = 0;
        const int64_t latest = v.back().first;
        if (now - latest <= 7)
          for (auto& [b, d] : v)
            if (b >= std::max(now, latest) - 7 && b <= std::min(now, latest))
              (d > 0 ? stacked : pulled) += d > 0 ? d : -d;
        ASSERT_EQ(sums(s, static_cast<uint8_t>(key.first), key.second, t), std::make_pair(pulled, stacked))
            << "step " << i;
      }
    }
  }
  EXPECT_EQ(s.dropped, 0u);
}

}  // namespace
}  // namespace qx::book
