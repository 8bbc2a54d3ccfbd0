#pragma once
// The engine's statistics as the application shows them: per feed its router
// words, and the shards' totals, peak backlog and latency quantiles.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/agg/probe.hpp"
#include "engine/runtime/engine.hpp"

namespace qx::engine {

struct FeedStatsRow {
  std::string name;
  // Router words 0, 1, 2, 6, 3, 4, 5 and 7, in that order.
  uint64_t words[8] = {};
  uint8_t venue = 0;
  uint8_t state = 0;      // word 8 when below 8, else 0
  uint8_t book_mode = 0;  // word 9 when 1 or 2, else 0
};

struct EngineStats {
  std::vector<FeedStatsRow> feeds;
  int64_t uptime_ns = 0;  // 0 before the start
  uint64_t events_total = 0;
  double events_per_second = 0;
  uint64_t publishes = 0;
  uint64_t deferred_builds = 0;
  uint64_t feed_gap_events = 0;
  uint64_t feed_book_resyncs = 0;
  uint64_t gap_events = 0;
  uint64_t not_recorded_events = 0;  // events the recorder never got because it fell behind
  int64_t clock_offset_ns = 0;       // wall clock minus engine clock
  uint32_t peak_backlog = 0;         // taken and reset by the read
  uint32_t cost_p50 = 0, cost_p99 = 0;
  uint32_t latency_p50 = 0, latency_p99 = 0;
  uint64_t latency_samples = 0;  // messages timed on their way to a view (live feeds only)
  uint32_t subscriptions = 0;
  uint16_t shards = 0;
};

// The value at quantile `q` of a histogram of kCostBuckets buckets whose
// largest recorded value is `max`; saturated to 32 bits.
uint32_t histogram_quantile(const std::vector<uint64_t>& buckets, uint64_t max, double q);

// Reads the statistics; `subscriptions` is the caller's count of live views.
EngineStats engine_stats(Engine& e, uint32_t subscriptions);

}  // namespace qx::engine
