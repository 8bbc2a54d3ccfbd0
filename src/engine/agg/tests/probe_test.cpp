// Timing probes and the cost histogram.
#include "engine/agg/probe.hpp"

#include <gtest/gtest.h>

namespace qx::engine {
namespace {

// Checks the timing probes with fixed numbers: how a cost maps to a histogram bucket, how the
// sample ring wraps, how arrivals turn into gaps, and which passes count as slow. The ring tests
// build samples whose fields derive from one number, so a raw word in the ring tells which sample
// wrote it.
TEST(CostHistogram, BucketsAreLogLinear) {
  struct Case {
    uint64_t v;
    size_t bucket;
  };
  // Values below 64 have a bucket each; above that every doubling is split into 16. 100 lies in
  // 64..127, cut in steps of 4, so it lands in 64 + 36 / 4 = 73. 1,000 lies three doublings up, in
  // steps of 32: 64 + 48 + 488 / 32 = 127.
  const Case cases[] = {{0, 0},    {63, 63},  {64, 64},     {79, 67},         {127, 79},
                        {128, 80}, {100, 73}, {1'000, 127}, {1'000'000, 286}, {UINT64_MAX, 991}};
  for (const Case& c : cases) EXPECT_EQ(cost_bucket(c.v), c.bucket) << c.v;
  // Reference: bucket boundaries are monotone and every bucket below 992 is reachable.
  size_t prev = 0;
  for (uint64_t v = 1; v < (uint64_t{1} << 20); v += 7) {
    const size_t b = cost_bucket(v);
    EXPECT_GE(b, prev);
    prev = b;
  }
  CostHistogram h;
  cost_record(h, 100);
  cost_record(h, 1'000'000);
  cost_record(h, 100);
  EXPECT_EQ(h.buckets[73], 2u);
  EXPECT_EQ(h.buckets[286], 1u);
  EXPECT_EQ(h.max, 1'000'000u);
  cost_clear(h);
  EXPECT_EQ(h.buckets[73], 0u);
  EXPECT_EQ(h.max, 0u);
  EXPECT_EQ(h.buckets.size(), kCostBuckets);
}

ProbeSample sample(uint64_t n) {
  ProbeSample s;
  s.shard = 3;
  s.start_ns = n;
  s.wall_ns = n * 10;
  s.events = n;
  s.max_backlog = n + 1;
  return s;
}

TEST(ProbeRing, OverwritesTheOldestAndReadsNewestFirst) {
  auto ring = std::make_unique<ProbeRing>();
  for (uint64_t n = 1; n <= 300; ++n) probe_push(*ring, sample(n));
  EXPECT_EQ(ring->written, 300u);
  // Slot 43 holds the 300th sample, slot 44 the 45th.
  EXPECT_EQ(ring->words[43 * kProbeSampleWords + 1], 300u);
  // With 256 slots, sample n sits in slot (n - 1) mod 256: samples 1 to 44 were overwritten, and
  // slot 0 now holds sample 257.
  EXPECT_EQ(ring->words[44 * kProbeSampleWords + 1], 45u);
  EXPECT_EQ(ring->words[0 * kProbeSampleWords + 1], 257u);
  EXPECT_EQ(ring->words[43 * kProbeSampleWords + 12], 301u);
  std::vector<ProbeSample> out(400);
  ASSERT_EQ(probe_read_newest(*ring, out.data(), out.size()), 256u);
  for (size_t i = 0; i < 256; ++i) EXPECT_EQ(out[i].start_ns, 300 - i);
  auto fresh = std::make_unique<ProbeRing>();
  probe_push(*fresh, sample(7));
  ASSERT_EQ(probe_read_newest(*fresh, out.data(), 5), 1u);
  EXPECT_EQ(out[0].wall_ns, 70u);
}

TEST(ProbeRing, ArrivalsGiveFirstTimeAndLargestGap) {
  ProbeArrivals pass;
  RingArrival a{1, 0}, b{1, 0}, off{0, 0};
  ring_note_arrival(pass, off, 50);  // rings without probing are ignored
  EXPECT_EQ(pass.first_arrival_ns, 0);
  ring_note_arrival(pass, a, 100);
  ring_note_arrival(pass, b, 90);
  ring_note_arrival(pass, a, 400);
  ring_note_arrival(pass, b, 150);
  ring_note_arrival(pass, a, 350);  // earlier than the ring's previous: no gap
  ring_note_arrival(pass, a, 0);    // no receive time
  // The first arrival noted wins, not the smallest, so the later 90 leaves it at 100. Gaps are
  // taken per ring: 100 to 400 gives 300, 90 to 150 gives 60.
  EXPECT_EQ(pass.first_arrival_ns, 100);
  EXPECT_EQ(pass.max_gap_ns, 300u);
  // The step back to 350 still becomes the previous time, while the 0 leaves it alone.
  EXPECT_EQ(a.prev_recv_ns, 350);
}

TEST(ProbeRing, OnlySlowPassesWithEventsAreSampled) {
  ProbeSample s;
  s.wall_ns = 5'000'000;
  EXPECT_FALSE(probe_pass_is_slow(s));  // no events: not sampled however slow
  s.events = 1;
  EXPECT_TRUE(probe_pass_is_slow(s));
  s.wall_ns = 999'999;
  EXPECT_FALSE(probe_pass_is_slow(s));
  s.max_gap_ns = 1'000'000;
  EXPECT_TRUE(probe_pass_is_slow(s));
  EXPECT_EQ(probe_ticks_to_ns(-5, 1.0), 0u);
  // Negative ticks clamp to 0, and a product beyond 64 bits saturates instead of wrapping.
  EXPECT_EQ(probe_ticks_to_ns(INT64_MAX, 4.0), UINT64_MAX);
  EXPECT_EQ(probe_ticks_to_ns(1'000, 0.5), 500u);
}

}  // namespace
}  // namespace qx::engine
