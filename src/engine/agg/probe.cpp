// Shard timing probes and the cost histogram.
#include "engine/agg/probe.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace qx::engine {

void probe_push(ProbeRing& ring, const ProbeSample& s) {
  // The counter itself never wraps to the ring size: with 300 written, the next sample goes to
  // slot 44.
  const size_t slot = ring.written % kProbeSamples;
  std::memcpy(&ring.words[slot * kProbeSampleWords], &s, sizeof s);
  ring.written += 1;
}

size_t probe_read_newest(const ProbeRing& ring, ProbeSample* out, size_t max) {
  const size_t k = std::min<uint64_t>({ring.written, kProbeSamples, max});
  const size_t end = ring.written % kProbeSamples;
  for (size_t i = 0; i < k; ++i) {
    // `end` is the slot after the newest sample. Adding the ring size first keeps the unsigned
    // subtraction from going below zero: end 0 and i 0 give slot 255.
    const size_t slot = (end + kProbeSamples - 1 - i) % kProbeSamples;
    std::memcpy(static_cast<void*>(&out[i]), &ring.words[slot * kProbeSampleWords], sizeof(ProbeSample));
  }
  return k;
}

void ring_note_arrival(ProbeArrivals& pass, RingArrival& ring, int64_t recv_ns) {
  if (!ring.probe || recv_ns == 0) return;
  if (pass.first_arrival_ns == 0) pass.first_arrival_ns = recv_ns;
  // A first or backward receive time adds no gap but still becomes the new reference below.
  if (ring.prev_recv_ns != 0 && ring.prev_recv_ns < recv_ns) {
    // Unsigned difference: the two may lie on opposite sides of 0.
    const uint64_t gap = static_cast<uint64_t>(recv_ns) - static_cast<uint64_t>(ring.prev_recv_ns);
    pass.max_gap_ns = std::max(pass.max_gap_ns, gap);
  }
  ring.prev_recv_ns = recv_ns;
}

uint64_t probe_ticks_to_ns(int64_t ticks, double ns_per_tick) {
  const double v = static_cast<double>(ticks) * ns_per_tick;
  if (!(v > 0)) return 0;  // negative and NaN
  // The literal rounds to 2^64 as a double; converting a value that large to uint64_t would be
  // undefined.
  if (v >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(v);
}

size_t cost_bucket(uint64_t v) {
  if (v < 64) return static_cast<size_t>(v);
  const unsigned b = 63u - static_cast<unsigned>(std::countl_zero(v));
  // For v = 100, b is 6 and the bucket is 16 x 4 + (25 & 15) = 73. Value 64 lands in bucket 64,
  // right after the exact ones, and the largest value in 991.
  return 16 * (b - 2) + ((v >> (b - 4)) & 15);
}

void cost_record(CostHistogram& h, uint64_t v) {
  ++h.buckets[cost_bucket(v)];
  if (v > h.max) h.max = v;
}

void cost_clear(CostHistogram& h) {
  // Words are zeroed one by one, so a concurrent reader may see a partly cleared histogram.
  for (StatWord<uint64_t>& b : h.buckets) b = 0;
  h.max = 0;
}

}  // namespace qx::engine
