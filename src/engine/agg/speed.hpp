#pragma once
// Trade speed of one instrument: trades and traded size per second over up to
// three trailing windows, from 300 buckets of 100 ms (30 s). Recording a trade
// is constant work; an evaluation costs the buckets elapsed since the last one,
// so a DOM or tape view can read the speed at every publish.
#include <cstdint>
#include <vector>

namespace qx::engine {

inline constexpr int64_t kSpeedBucketNs = 100'000'000;
inline constexpr int64_t kSpeedBuckets = 300;
inline constexpr uint32_t kSpeedMaxWindowMs = 30'000;

// One 100 ms bucket; `bucket` is INT64_MIN while the slot is empty.
struct SpeedBucket {
  int64_t bucket = INT64_MIN;
  int64_t trades = 0;
  int64_t volume = 0;  // saturating
};

// What a view shows: rates per second of each window (0.0 for a window of 0 ms).
struct SpeedReading {
  double trades_per_s[3] = {};
  double volume_per_s[3] = {};
  uint32_t window_ms[3] = {};
  uint32_t pad_ = 0;
};
static_assert(sizeof(SpeedReading) == 64);

struct SpeedMeter {
  __int128 volume_sum[3] = {};       // running size total of each window
  std::vector<SpeedBucket> buckets;  // 300 slots; slot = bucket mod 300
  int64_t last_eval_bucket = 0;
  int64_t window_start[3] = {};  // first bucket of each window at the last evaluation
  int64_t trade_sum[3] = {};
  int64_t cached_start_ns = 1, cached_end_ns = 0;  // [1, 0): nothing cached
  int64_t cached_bucket = 0;
  uint64_t cached_slot = 0;
  uint32_t window_ms[3] = {};  // 0 switches a window off
  uint8_t valid = 0;           // the sums match last_eval_bucket and window_start
};

// A meter with empty buckets; each window is capped at 30,000 ms.
SpeedMeter speed_meter_new(uint32_t window0_ms, uint32_t window1_ms, uint32_t window2_ms);
// Counts one trade at time t (ns) of the given size. A trade older than the
// bucket its slot already holds is dropped.
void speed_record_trade(SpeedMeter& m, int64_t t, int64_t size);
// Brings the window sums up to now and reads the rates.
SpeedReading speed_evaluate(SpeedMeter& m, int64_t now);
// Empties every bucket; the next evaluation starts from zero.
void speed_reset(SpeedMeter& m);

}  // namespace qx::engine
