#pragma once
// FeedRouter: the only road from a feed's decoders to the engine. Events are
// collected per route (one per engine shard) and moved into that route's
// single-reader ring on flush; the router waits for a slow reader instead of
// dropping. It also posts feed status events and publishes the feed's ten
// statistics words under a sequence lock.
#include <atomic>
#include <cstdint>
#include <memory>
#include <tuple>
#include <vector>

#include "core/market_event.hpp"
#include "spsc/ring.hpp"
#include "spsc/wake.hpp"

namespace qx::feed {

// Indices of the statistics words.
enum FeedWord : size_t {
  kWordMessagesIn = 0,
  kWordEventsOut = 1,
  kWordBytesIn = 2,
  kWordGapEvents = 3,
  kWordBookResyncs = 4,
  kWordReconnects = 5,
  kWordLastMessageNs = 6,
  kWordStallNs = 7,
  kWordFeedState = 8,
  kWordBookMode = 9,
  kFeedWords = 10,
};

// Values of the feed-state word.
enum class FeedState : uint64_t {
  Waiting = 0,
  Connecting = 1,
  Loading = 2,
  Live = 3,
  Silent = 4,
  Reconnecting = 5,
  Stopped = 6,
  Failed = 7,
};

// The block watchers read: an even sequence word means a stable copy.
struct FeedStatsBlock {
  explicit FeedStatsBlock(size_t n = kFeedWords) : count(n), words(new std::atomic<uint64_t>[n]) {
    for (size_t i = 0; i < n; ++i) words[i].store(0, std::memory_order_relaxed);
  }
  alignas(128) std::atomic<uint64_t> seq{0};
  alignas(128) size_t count;
  std::unique_ptr<std::atomic<uint64_t>[]> words;
};

// A consistent copy of up to ten words (retries while a publication runs).
std::vector<uint64_t> feed_stats_read(const FeedStatsBlock& block);

// The writer end of one route's ring and its reader's wake signal.
struct FeedRouteSpec {
  spsc::SpscProducer<core::MarketEvent> producer;
  std::shared_ptr<spsc::WakeSignal> reader_wake;
};

struct FeedRoute {
  std::vector<core::MarketEvent> batch;  // waits for the next flush
  spsc::SpscProducer<core::MarketEvent> producer;
  std::shared_ptr<spsc::WakeSignal> reader_wake;
  bool wake_pending = false;
};

inline constexpr uint8_t kNoRoute = 255;

// One step of a feed thread waiting for room in a full ring: a round of spin
// hints (amount = how many) or a yield.
enum class RingWaitStep : uint8_t { Spin, Yield };
// Replaces how the steps are carried out (null = spin and yield for real);
// lets a test count a wait's steps and make room at a chosen one.
struct RingWaitHook {
  void (*step)(void* ctx, RingWaitStep step, uint32_t amount) = nullptr;
  void* ctx = nullptr;
};

class FeedRouter {
 public:
  std::vector<FeedRoute> routes;  // at most 254
  std::vector<uint8_t> route_of;  // by instrument slot; kNoRoute = not routed
  std::vector<uint32_t> slots;    // every slot of the feed, targets of a fan-out
  std::vector<uint8_t> pending;   // routes with a non-empty batch, in first-event order
  std::shared_ptr<FeedStatsBlock> stats;
  uint64_t words[kFeedWords] = {};
  uint8_t venue = 0;         // stamped on status events
  uint8_t status_flags = 0;  // stamped on status events
  uint64_t unrouted = 0;     // events dropped because their slot has no route
  bool stats_changed = false;
  RingWaitHook wait_hook;

  // Route index of a slot, or kNoRoute.
  uint8_t route_for(uint32_t slot) const { return slot < route_of.size() ? route_of[slot] : kNoRoute; }
};

// Builds a router; stops the program when more than 254 routes are given or a
// route_of entry names a route that does not exist (callers' bugs, not input).
FeedRouter feed_router_build(std::vector<FeedRouteSpec> routes, std::vector<uint8_t> route_of,
                             std::vector<uint32_t> slots, std::shared_ptr<FeedStatsBlock> stats);

// A router with one route into a private ring of 65,536 events, for callers
// that drain the events themselves (the strategy tester, tests).
std::tuple<FeedRouter, spsc::SpscConsumer<core::MarketEvent>, std::shared_ptr<spsc::WakeSignal>>
feed_router_single_route(const std::vector<uint32_t>& slots);

// Appends one event to its slot's route batch (no flush); unrouted slots are counted.
void feed_out_push_event(FeedRouter& r, const core::MarketEvent& ev);
// Appends a run of events of one slot; counts the gap events among them.
void feed_out_push_batch(FeedRouter& r, uint32_t slot, const core::MarketEvent* events, size_t count);
// A copy of the event for every slot of the feed, each with its own slot.
void feed_out_fanout_event(FeedRouter& r, const core::MarketEvent& ev);
// Moves every pending batch into its ring, marking the last event end-of-batch.
void feed_out_flush(FeedRouter& r);
// Notifies the readers of the routes that received events since the last wake.
void feed_out_wake_readers(FeedRouter& r);
// Publishes the ten words under the sequence lock.
void feed_out_publish_stats(FeedRouter& r);
inline void feed_out_wake_and_publish(FeedRouter& r) {
  feed_out_wake_readers(r);
  feed_out_publish_stats(r);
}
// Counts one message read from the venue in the words the data feeds window shows:
// the message and byte counters and the time of the last message (its receive time).
// Every feed calls it once per message it reads (the synthetic feed once per step).
inline void feed_count_message(FeedRouter& r, size_t bytes, int64_t recv_ns) {
  r.words[kWordMessagesIn] += 1;
  r.words[kWordBytesIn] += bytes;
  r.words[kWordLastMessageNs] = static_cast<uint64_t>(recv_ns);
  r.stats_changed = true;
}
// Posts a feed status event (kind 11) to every slot, flushes, sets the state
// word for the code, wakes and publishes.
void feed_out_post_status(FeedRouter& r, uint64_t code, uint64_t value);
// The feed state a status code sets, or -1 when the code leaves it unchanged.
int feed_state_for_status(uint64_t code);

}  // namespace qx::feed
