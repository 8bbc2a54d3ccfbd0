/*
 * Takes one snapshot of the engine's statistics on the caller's thread, reading the shards' shared
 * words directly. Plain counters are summed over the shards, while the histograms are first added
 * bucket by bucket and only then turned into quantiles, because quantiles of single shards cannot
 * be combined. Shards may keep counting meanwhile, so the totals need not belong to one instant.
 */
#include "engine/api/stats.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "engine/shard/shard_state.hpp"

namespace qx::engine {

namespace {

// The midpoint a bucket stands for.
uint64_t bucket_value(size_t i) {
  // Values below 64 have a bucket each; above that every doubling is split into 16. For i = 72, g
  // is 4 and s is 8, so the bucket starts at 24 << 2 = 96, is 4 wide and yields 98.
  if (i < 64) return i;
  const size_t g = i / 16, s = i % 16;
  return ((16 + s) << (g - 2)) + (uint64_t{1} << (g - 3));
}

// Adds the histogram the shard is not writing into `into`; raises `max`.
void merge(const CostHistogram* hists, const StatWord<uint64_t>& selector, std::vector<uint64_t>& into, uint64_t& max) {
  const CostHistogram& h = hists[1 - (selector.load() & 1)];
  for (size_t i = 0; i < kCostBuckets; ++i) into[i] += h.buckets[i].load();
  max = std::max(max, h.max.load());
}

}  // namespace

// Walks the buckets until the running count reaches rank ceil(total * q), rank 50 for 100 samples
// at 0.5. An empty histogram gives 0, and the top rank gives the exact maximum instead of a
// midpoint.
uint32_t histogram_quantile(const std::vector<uint64_t>& buckets, uint64_t max, double q) {
  uint64_t total = 0;
  for (uint64_t c : buckets) total += c;
  if (total == 0) return 0;
  const double want = std::ceil(static_cast<double>(total) * q);
  // Converting a double of 2^64 or more to uint64_t is undefined, so such a product is caught
  // before the cast.
  uint64_t r = want >= 18446744073709551615.0 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(want);
  r = std::max<uint64_t>(std::min(r, total), 1);
  uint64_t value = max;
  if (r != total) {
    uint64_t sum = 0;
    for (size_t i = 0; i < buckets.size(); ++i) {
      sum += buckets[i];
      if (sum >= r) {
        // A midpoint can exceed everything recorded: two samples of 96 have midpoint 98, and the
        // cap brings the median back to 96.
        value = std::min(bucket_value(i), std::max<uint64_t>(max, 1));
        break;
      }
    }
  }
  return static_cast<uint32_t>(std::min<uint64_t>(value, std::numeric_limits<uint32_t>::max()));
}

EngineStats engine_stats(Engine& e, uint32_t subscriptions) {
  EngineStats out;
  const int64_t wall =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const int64_t now = engine_now_ns();
  out.clock_offset_ns = wall - now;
  const int64_t started = e.started_at_ns.load(std::memory_order_acquire);
  out.uptime_ns = started != 0 ? now - started : 0;

  std::vector<uint64_t> latency(kCostBuckets, 0), cost(kCostBuckets, 0);
  uint64_t latency_max = 0, cost_max = 0;
  for (const ShardInbox& in : e.inboxes) {
    ShardStats& st = *in.stats;
    out.events_total += st.events_total.load();
    out.events_per_second += static_cast<double>(st.events_per_second.load());
    out.publishes += st.publishes.load();
    out.deferred_builds += st.deferred_builds.load();
    out.gap_events += st.gap_events.load();
    out.not_recorded_events += st.not_recorded_events.load();
    out.peak_backlog = std::max(out.peak_backlog, st.ring_backlog_max.exchange(0, std::memory_order_acq_rel));
    merge(st.latency_hist, st.latency_window, latency, latency_max);
    merge(st.cost_hist, st.cost_window, cost, cost_max);
  }
  for (uint64_t n : latency) out.latency_samples += n;
  out.latency_p50 = histogram_quantile(latency, latency_max, 0.5);
  out.latency_p99 = histogram_quantile(latency, latency_max, 0.99);
  out.cost_p50 = histogram_quantile(cost, cost_max, 0.5);
  out.cost_p99 = histogram_quantile(cost, cost_max, 0.99);
  out.subscriptions = subscriptions;
  out.shards = static_cast<uint16_t>(e.shard_count());

  for (const FeedEntry& f : e.feeds) {
    std::vector<uint64_t> w = feed_stats_read(*f.stats);
    // Pads a short word list with zeros so the fixed indexes below stay in range.
    w.resize(feed::kFeedWords, 0);
    out.feed_gap_events += w[feed::kWordGapEvents];
    out.feed_book_resyncs += w[feed::kWordBookResyncs];
    FeedStatsRow row;
    row.name = f.name;
    const size_t order[8] = {0, 1, 2, 6, 3, 4, 5, 7};
    for (size_t k = 0; k < 8; ++k) row.words[k] = w[order[k]];
    row.venue = f.venue;
    row.state = w[feed::kWordFeedState] < 8 ? static_cast<uint8_t>(w[feed::kWordFeedState]) : 0;
    const uint64_t mode = w[feed::kWordBookMode];
    row.book_mode = mode == 1 || mode == 2 ? static_cast<uint8_t>(mode) : 0;
    out.feeds.push_back(std::move(row));
  }
  return out;
}

}  // namespace qx::engine
