#pragma once
// Shard timing probes: a fixed ring of samples of slow passes and long idle
// waits, and the log-linear cost histogram of per-event cost and publish
// latency. Both live in the shard's shared statistics block: the shard thread
// writes them without locks and diagnostics read them as advisory values.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qx::engine {

inline constexpr size_t kProbeSamples = 256;
inline constexpr size_t kProbeSampleWords = 13;

// One sample, stored as 13 consecutive words (durations in ns, times in ns since 1970).
struct ProbeSample {
  uint64_t shard = 0;
  uint64_t start_ns = 0;     // engine clock when the pass (or the wait) began
  uint64_t wall_ns = 0;      // duration of the pass (or the wait)
  uint64_t cpu_ns = 0;       // processor time of the thread; 0 when unreadable
  uint64_t intake_ns = 0;    // commands, catch-up, history merge up to the drain
  uint64_t drain_ns = 0;     // draining and applying events
  uint64_t flow_ns = 0;      // order-flow upkeep after the drain
  uint64_t views_ns = 0;     // view scheduling and publishing
  uint64_t upkeep_ns = 0;    // housekeeping
  uint64_t events = 0;       // events drained in the pass
  uint64_t lag_ns = 0;       // clock before the drain minus the first event's receive time
  uint64_t max_gap_ns = 0;   // largest receive-time gap between consecutive events of one ring
  uint64_t max_backlog = 0;  // largest number of events waiting in one ring
};
static_assert(sizeof(ProbeSample) == kProbeSampleWords * 8);
static_assert(offsetof(ProbeSample, events) == 9 * 8);
static_assert(offsetof(ProbeSample, max_backlog) == 12 * 8);

// 256 samples of 13 words; `written` counts every push since the shard started.
struct ProbeRing {
  uint64_t words[kProbeSamples * kProbeSampleWords] = {};
  uint64_t written = 0;
};

// Stores a sample in slot (written mod 256), overwriting the oldest once full.
void probe_push(ProbeRing& ring, const ProbeSample& s);
// Copies up to max of the newest samples, newest first; returns how many.
size_t probe_read_newest(const ProbeRing& ring, ProbeSample* out, size_t max);

// Arrival statistics of one pass, cleared at the start of each pass.
struct ProbeArrivals {
  int64_t first_arrival_ns = 0;
  uint64_t max_gap_ns = 0;
  uint64_t max_backlog = 0;
};
// Per input ring: whether its arrivals are probed and the previous receive time.
struct RingArrival {
  uint8_t probe = 0;
  int64_t prev_recv_ns = 0;
};
// Notes one applied event's receive time for the pass statistics.
void ring_note_arrival(ProbeArrivals& pass, RingArrival& ring, int64_t recv_ns);

// Time-stamp counter ticks to ns, saturated to [0, 2^64 - 1].
uint64_t probe_ticks_to_ns(int64_t ticks, double ns_per_tick);

// Whether a pass that drained events is worth a sample (1 ms of wall, lag or gap).
inline bool probe_pass_is_slow(const ProbeSample& s) {
  return s.events != 0 && (s.wall_ns > 999'999 || s.lag_ns > 999'999 || s.max_gap_ns > 999'999);
}

inline constexpr size_t kCostBuckets = 992;

// A word of a statistics block that one thread writes and any thread reads
// while it runs. The writer is the only one to change it, so it adds with a
// relaxed load and store (a plain move on x86, no locked instruction) and a
// reader sees whole words, never a torn or racing value.
template <class T>
class StatWord {
 public:
  T load() const { return v_.load(std::memory_order_relaxed); }
  operator T() const { return load(); }
  StatWord& operator=(T x) {
    v_.store(x, std::memory_order_relaxed);
    return *this;
  }
  StatWord& operator+=(T d) { return *this = static_cast<T>(load() + d); }
  StatWord& operator++() { return *this += 1; }

 private:
  std::atomic<T> v_{0};
};

// Log-linear histogram: values below 64 have their own bucket, above that
// 16 buckets per power of two. Its words are written by one thread only and
// may be read by others while it counts (see StatWord).
struct CostHistogram {
  std::array<StatWord<uint64_t>, kCostBuckets> buckets{};
  StatWord<uint64_t> max;
};
// The bucket of a value: v below 64 is bucket v, otherwise
// 16 x (b - 2) + ((v >> (b - 4)) & 15) with b the index of the highest set bit.
size_t cost_bucket(uint64_t v);
// Counts one value.
void cost_record(CostHistogram& h, uint64_t v);
// Zeroes the buckets and the maximum, keeping the storage.
void cost_clear(CostHistogram& h);

}  // namespace qx::engine
