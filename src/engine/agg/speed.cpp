// Speed meter over 300 buckets of 100 ms.
#include "engine/agg/speed.hpp"

#include <algorithm>

#include "bars/sat.hpp"

namespace qx::engine {

namespace {

using bars::floor_div;
using bars::sat_add;
using bars::sat_sub;

// Measures trades and volume per second over three sliding windows, using a ring of time buckets.
// Recording adds a trade to its bucket, and also to the window sums if the last evaluation already
// covered that bucket. Evaluation slides the sums forward by adding new buckets and removing
// expired ones, or rebuilds them from the ring when time went back or jumped too far. Both rely on
// the sums matching exactly the ring buckets between window_start and last_eval_bucket, so
// whatever changes a counted bucket must correct the sums too.
constexpr int64_t kEmpty = INT64_MIN;
// Largest |bucket| whose start time c x 100 ms still fits in 64 bits.
constexpr int64_t kCacheableBucket = 92'233'720'368;

int64_t bucket_of(int64_t t) {
  return floor_div(t, kSpeedBucketNs);
}

uint64_t slot_of(int64_t c) {
  // The remainder takes the sign of c, so bucket -1 gives -1 and is moved to slot 299.
  int64_t s = c % kSpeedBuckets;
  if (s < 0) s += kSpeedBuckets;
  return static_cast<uint64_t>(s);
}

// First bucket of a window of w ms at time now; a window of 0 never counts anything.
int64_t first_bucket(uint32_t w, int64_t now) {
  if (w == 0) return INT64_MAX;
  // The partly covered oldest bucket is left out: 1,000 ms at 10.05 s starts at bucket 91 and,
  // with bucket 100 the current one, spans ten.
  return floor_div(sat_sub(now, int64_t{w} * 1'000'000), kSpeedBucketNs) + 1;
}

bool counts(const SpeedMeter& m, int k, int64_t bucket) {
  return bucket >= m.window_start[k] && bucket <= m.last_eval_bucket;
}

void add_to(SpeedMeter& m, int k, int64_t trades, int64_t volume) {
  m.trade_sum[k] += trades;
  m.volume_sum[k] += volume;
}

}  // namespace

SpeedMeter speed_meter_new(uint32_t w0, uint32_t w1, uint32_t w2) {
  SpeedMeter m;
  m.buckets.assign(kSpeedBuckets, SpeedBucket{});
  m.window_ms[0] = std::min(w0, kSpeedMaxWindowMs);
  m.window_ms[1] = std::min(w1, kSpeedMaxWindowMs);
  m.window_ms[2] = std::min(w2, kSpeedMaxWindowMs);
  return m;
}

void speed_record_trade(SpeedMeter& m, int64_t t, int64_t size) {
  int64_t c;
  uint64_t slot;
  if (t >= m.cached_start_ns && t < m.cached_end_ns) {
    c = m.cached_bucket;
    slot = m.cached_slot;
  } else {
    c = bucket_of(t);
    slot = slot_of(c);
  }
  SpeedBucket& b = m.buckets[slot];
  if (b.bucket > c) return;  // the slot already holds a newer bucket: older than the ring reaches
  if (b.bucket < c) {
    // The old bucket's share leaves the sums before its slot is reused; afterwards its counts are
    // gone and could not be subtracted.
    if (m.valid && b.bucket != kEmpty)
      for (int k = 0; k < 3; ++k)
        if (counts(m, k, b.bucket)) add_to(m, k, -b.trades, -b.volume);
    b.bucket = c;
    b.trades = 0;
    b.volume = 0;
    if (c > kCacheableBucket || c < -kCacheableBucket) {
      // A start after the end matches no time, so the cache is off for buckets whose start would
      // overflow.
      m.cached_start_ns = 1;
      m.cached_end_ns = 0;
    } else {
      m.cached_start_ns = c * kSpeedBucketNs;
      m.cached_end_ns = sat_add(m.cached_start_ns, kSpeedBucketNs);
    }
    m.cached_bucket = c;
    m.cached_slot = slot;
  }
  const int64_t old_volume = b.volume;
  b.trades += 1;
  // The sum can saturate, so the windows below get the real increase, not size; removing the
  // bucket later then takes out just what was added.
  b.volume = sat_add(b.volume, size);
  // A trade in a bucket the last evaluation already counted joins the sums now;
  // later buckets are picked up by the next evaluation.
  if (m.valid && c <= m.last_eval_bucket)
    for (int k = 0; k < 3; ++k)
      if (c >= m.window_start[k]) add_to(m, k, 1, b.volume - old_volume);
}

namespace {

// Sum of window k from zero over the buckets first..last whose slot holds them.
void recompute_window(SpeedMeter& m, int k, int64_t first, int64_t last) {
  m.trade_sum[k] = 0;
  m.volume_sum[k] = 0;
  for (int64_t l = first; l <= last; ++l) {
    const SpeedBucket& b = m.buckets[slot_of(l)];
    if (b.bucket == l) add_to(m, k, b.trades, b.volume);
  }
}

}  // namespace

SpeedReading speed_evaluate(SpeedMeter& m, int64_t now) {
  int64_t first[3];
  for (int k = 0; k < 3; ++k) first[k] = first_bucket(m.window_ms[k], now);
  const int64_t e = bucket_of(now);
  const int64_t g = m.last_eval_bucket;
  bool incremental = m.valid && e >= g && sat_sub(e, g) < kSpeedBuckets;
  // A window start that moved back would need buckets already subtracted, so that case rebuilds.
  for (int k = 0; k < 3 && incremental; ++k) incremental = first[k] >= m.window_start[k];
  if (incremental) {
    for (int64_t l = g + 1; l <= e; ++l) {
      const SpeedBucket& b = m.buckets[slot_of(l)];
      if (b.bucket != l) continue;
      for (int k = 0; k < 3; ++k)
        if (l >= first[k]) add_to(m, k, b.trades, b.volume);
    }
    for (int k = 0; k < 3; ++k) {
      const int64_t k0 = m.window_start[k];
      // Buckets after g that are already too old were never added, so removal stops at g. Going
      // from 91..100 to 94..103 adds 101 to 103 and removes 91 to 93.
      const int64_t stop = std::min(g + 1, first[k]);
      if (k0 >= stop) continue;
      if (sat_sub(stop, k0) > kSpeedBuckets) {
        recompute_window(m, k, std::max(e - (kSpeedBuckets - 1), first[k]), e);
        continue;
      }
      for (int64_t l = k0; l < stop; ++l) {
        const SpeedBucket& b = m.buckets[slot_of(l)];
        if (b.bucket == l) add_to(m, k, -b.trades, -b.volume);
      }
    }
  } else {
    for (int k = 0; k < 3; ++k) {
      m.trade_sum[k] = 0;
      m.volume_sum[k] = 0;
    }
    for (const SpeedBucket& b : m.buckets) {
      // Trades stamped later than now stay in the ring for a later evaluation.
      if (b.bucket == kEmpty || b.bucket > e) continue;
      for (int k = 0; k < 3; ++k)
        if (first[k] <= b.bucket) add_to(m, k, b.trades, b.volume);
    }
  }
  m.valid = 1;
  m.last_eval_bucket = e;
  for (int k = 0; k < 3; ++k) m.window_start[k] = first[k];

  SpeedReading r;
  for (int k = 0; k < 3; ++k) {
    r.window_ms[k] = m.window_ms[k];
    // A window of 0 keeps its default rates and avoids a division by zero.
    if (m.window_ms[k] == 0) continue;
    const double secs = m.window_ms[k] / 1000.0;
    r.trades_per_s[k] = static_cast<double>(static_cast<uint64_t>(m.trade_sum[k])) / secs;
    r.volume_per_s[k] = static_cast<double>(bars::sat_from_i128(m.volume_sum[k])) / secs;
  }
  return r;
}

void speed_reset(SpeedMeter& m) {
  for (SpeedBucket& b : m.buckets) b = SpeedBucket{};
  m.cached_start_ns = 1;
  m.cached_end_ns = 0;
  // The window sums keep old values, but clearing valid stops trades from touching them and makes
  // the next evaluation rebuild from zero.
  m.valid = 0;
}

}  // namespace qx::engine
