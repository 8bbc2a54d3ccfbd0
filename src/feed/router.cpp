/*
 * Collects market events into one batch per route and moves the batches into single-producer
 * rings, each read by one consumer. Pushing only appends to a batch; feed_out_flush copies the
 * batches into the rings, waiting when one is full, and feed_out_wake_readers later signals the
 * readers concerned, so several flushes can share one wake. Counters gather in the router's own
 * words and reach other threads through a FeedStatsBlock guarded by a sequence number. The router
 * itself has no lock, so one thread at a time must drive it.
 */
#include "feed/router.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/time.hpp"
#include "platform/thread.hpp"

namespace qx::feed {
namespace {

[[noreturn]] void precondition_failed(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::abort();
}

FeedRoute& route_of_pending(FeedRouter& r, uint8_t idx) {
  // No bounds check: feed_router_build has already refused route tables that name a route that
  // does not exist.
  return r.routes[idx];
}

void append(FeedRouter& r, uint8_t idx, const core::MarketEvent& ev) {
  FeedRoute& route = route_of_pending(r, idx);
  // A route enters pending with the first event of its batch and so stands there once; a batch
  // filled without this step would not be flushed.
  if (route.batch.empty()) r.pending.push_back(idx);
  route.batch.push_back(ev);
}

void wait_step(FeedRouter& r, RingWaitStep step, uint32_t amount) {
  if (r.wait_hook.step) {
    r.wait_hook.step(r.wait_hook.ctx, step, amount);
    return;
  }
  switch (step) {
    case RingWaitStep::Spin:
      for (uint32_t i = 0; i < amount; ++i) platform::spin_hint();
      break;
    case RingWaitStep::Yield:
      platform::yield_now();
      break;
  }
}

// Waits until the rest of the batch fits, spinning briefly before yielding;
// drops the rest when the reader has let go of its end.
void wait_for_ring(FeedRouter& r, FeedRoute& route, size_t copied) {
  const int64_t t0 = core::anchored_now_ns();
  // The regular wake comes only after the flush, so a sleeping reader has to be woken here or the
  // full ring would not drain.
  if (route.reader_wake) route.reader_wake->notify();
  const size_t n = route.batch.size();
  unsigned spin = 0;
  while (copied < n) {
    const size_t k = route.producer.push_slice(route.batch.data() + copied, n - copied);
    if (k > 0) {
      copied += k;
      if (route.reader_wake) route.reader_wake->notify();
      spin = 0;
      continue;
    }
    if (route.producer.reader_gone()) break;
    if (spin <= 6) {
      // Seven rounds of 1, 2, 4 up to 64 hints, 127 in all, before yielding starts; any progress
      // goes back to the first round.
      wait_step(r, RingWaitStep::Spin, 1u << spin);
      ++spin;
    } else {
      // From the eighth round on: wake the reader and give up the processor before
      // every retry, until there is room or the reader has let go.
      if (route.reader_wake) route.reader_wake->notify();
      wait_step(r, RingWaitStep::Yield, 0);
    }
  }
  const int64_t waited = core::anchored_now_ns() - t0;
  // A negative difference is left out, as the unsigned cast would turn it into a huge stall time.
  if (waited > 0) r.words[kWordStallNs] += static_cast<uint64_t>(waited);
}

}  // namespace

// Copies the words without a lock. An odd sequence number means a write is under way; if the
// number changed during the copy, say from 6 to 8, the copy may mix two states and is taken again.
std::vector<uint64_t> feed_stats_read(const FeedStatsBlock& block) {
  const size_t n = block.count < kFeedWords ? block.count : kFeedWords;
  std::vector<uint64_t> out(n);
  for (;;) {
    uint64_t s = block.seq.load(std::memory_order_acquire);
    while (s & 1) {
      platform::spin_hint();
      s = block.seq.load(std::memory_order_acquire);
    }
    for (size_t i = 0; i < n; ++i) out[i] = block.words[i].load(std::memory_order_relaxed);
    // Keeps the relaxed word loads ahead of the second look at the sequence number, without which
    // the comparison would prove nothing.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (block.seq.load(std::memory_order_relaxed) == s) return out;
  }
}

FeedRouter feed_router_build(std::vector<FeedRouteSpec> routes, std::vector<uint8_t> route_of,
                             std::vector<uint32_t> slots, std::shared_ptr<FeedStatsBlock> stats) {
  // Route indexes are stored as uint8_t, and kNoRoute needs a value of its own among them.
  if (routes.size() > 254) precondition_failed("at most 254 routes");
  for (uint8_t e : route_of) {
    if (e != kNoRoute && e >= routes.size()) {
      char msg[64];
      std::snprintf(msg, sizeof msg, "route_of names route %u of %zu", unsigned(e), routes.size());
      precondition_failed(msg);
    }
  }
  FeedRouter r;
  if (!stats) stats = std::make_shared<FeedStatsBlock>();
  const std::vector<uint64_t> seed = feed_stats_read(*stats);
  // Counting continues from what the block already holds, so a router built on an existing block
  // does not reset its totals.
  for (size_t i = 0; i < seed.size(); ++i) r.words[i] = seed[i];
  r.routes.reserve(routes.size());
  for (auto& spec : routes) {
    FeedRoute route;
    route.batch.reserve(1024);
    route.producer = std::move(spec.producer);
    route.reader_wake = std::move(spec.reader_wake);
    r.routes.push_back(std::move(route));
  }
  r.route_of = std::move(route_of);
  r.slots = std::move(slots);
  r.pending.reserve(r.routes.empty() ? 1 : r.routes.size());
  r.stats = std::move(stats);
  return r;
}

std::tuple<FeedRouter, spsc::SpscConsumer<core::MarketEvent>, std::shared_ptr<spsc::WakeSignal>>
feed_router_single_route(const std::vector<uint32_t>& slots) {
  auto ring = std::make_shared<spsc::SpscRing<core::MarketEvent>>(65536);
  // Touch every page now so the first batches do not fault.
  auto* bytes = reinterpret_cast<volatile uint8_t*>(ring->slots);
  // The volatile writes cannot be optimised away. They overwrite the slots, so they have to come
  // before the producer exists.
  for (size_t off = 0; off < ring->capacity * sizeof(core::MarketEvent); off += 4096) bytes[off] = 0;
  auto wake = spsc::WakeSignal::create();
  uint32_t largest = 0;
  for (uint32_t s : slots) largest = s > largest ? s : largest;
  // Indexed by slot: slots 2 and 5 give six entries, with 2 and 5 on route 0 and the rest on
  // kNoRoute.
  std::vector<uint8_t> route_of(slots.empty() ? 1 : size_t{largest} + 1, kNoRoute);
  for (uint32_t s : slots) route_of[s] = 0;
  std::vector<FeedRouteSpec> specs;
  specs.push_back(FeedRouteSpec{spsc::SpscProducer<core::MarketEvent>(ring), wake});
  FeedRouter r = feed_router_build(std::move(specs), std::move(route_of), slots, std::make_shared<FeedStatsBlock>());
  return {std::move(r), spsc::SpscConsumer<core::MarketEvent>(ring), wake};
}

// Leaves Gap events uncounted, unlike feed_out_push_batch; the replay's deliver adds them itself.
void feed_out_push_event(FeedRouter& r, const core::MarketEvent& ev) {
  const uint8_t idx = r.route_for(ev.slot());
  if (idx == kNoRoute) {
    ++r.unrouted;
    return;
  }
  append(r, idx, ev);
}

// The slot argument alone picks the route for the whole batch; the slots inside the events are
// neither checked nor changed. Gaps are counted even when the slot has no route.
void feed_out_push_batch(FeedRouter& r, uint32_t slot, const core::MarketEvent* events, size_t count) {
  if (count == 0) return;
  uint64_t gaps = 0;
  for (size_t i = 0; i < count; ++i)
    if (events[i].kind() == core::MarketEventKind::Gap) ++gaps;
  r.words[kWordGapEvents] += gaps;
  const uint8_t idx = r.route_for(slot);
  if (idx == kNoRoute) {
    r.unrouted += count;
    return;
  }
  FeedRoute& route = r.routes[idx];
  if (route.batch.empty()) r.pending.push_back(idx);
  route.batch.insert(route.batch.end(), events, events + count);
}

// Makes one copy per slot, so a route that serves three slots receives the event three times.
void feed_out_fanout_event(FeedRouter& r, const core::MarketEvent& ev) {
  for (uint32_t slot : r.slots) {
    const uint8_t idx = r.route_for(slot);
    if (idx == kNoRoute) continue;
    core::MarketEvent copy = ev;
    copy.set_slot(slot);
    append(r, idx, copy);
  }
}

void feed_out_flush(FeedRouter& r) {
  for (uint8_t idx : r.pending) {
    FeedRoute& route = r.routes[idx];
    const size_t n = route.batch.size();
    if (n == 0) continue;
    // Readers find the end of a batch by this flag, so it is set before any part of the batch
    // enters the ring.
    route.batch.back().add_flags(core::kFlagEndOfBatch);
    r.words[kWordEventsOut] += n;
    const size_t k = route.producer.push_slice(route.batch.data(), n);
    if (k < n) wait_for_ring(r, route, k);
    route.batch.clear();
    route.wake_pending = true;
  }
  r.pending.clear();
}

void feed_out_wake_readers(FeedRouter& r) {
  for (FeedRoute& route : r.routes) {
    if (!route.wake_pending) continue;
    // Cleared before the notify; routes without a flush since the last call are not signalled.
    route.wake_pending = false;
    if (route.reader_wake) route.reader_wake->notify();
  }
}

void feed_out_publish_stats(FeedRouter& r) {
  FeedStatsBlock& b = *r.stats;
  for (;;) {
    uint64_t s = b.seq.load(std::memory_order_acquire);
    while (s & 1) {
      platform::spin_hint();
      s = b.seq.load(std::memory_order_acquire);
    }
    // Moving the number from even to odd, such as 4 to 5, claims the block, so concurrent writers
    // take turns; storing 6 afterwards releases it. A failed exchange starts over with a fresh
    // number.
    if (b.seq.compare_exchange_weak(s, s + 1, std::memory_order_acq_rel)) {
      for (size_t i = 0; i < b.count; ++i) b.words[i].store(i < kFeedWords ? r.words[i] : 0, std::memory_order_relaxed);
      b.seq.store(s + 2, std::memory_order_release);
      break;
    }
  }
  r.stats_changed = false;
}

// Translates a status code into the feed state to publish; -1 means the code leaves the state as
// it is. Code 10, posted by the replay when it fails, gives 7.
int feed_state_for_status(uint64_t code) {
  switch (code) {
    case 1:
      return 2;
    case 2:
      return 5;
    case 3:
      return 2;
    case 4:
      return 3;
    case 5:
      return 4;
    case 7:
      return 3;
    case 8:
      return 6;
    case 9:
      return 1;
    case 10:
      return 7;
    default:
      return -1;
  }
}

void feed_out_post_status(FeedRouter& r, uint64_t code, uint64_t value) {
  core::MarketEvent ev;
  ev.ts_recv = core::anchored_now_ns();
  ev.id = code;
  ev.aux = static_cast<int64_t>(value);
  ev.meta = core::market_event_meta(0, core::MarketEventKind::FeedStatus, 0, r.status_flags, r.venue);
  feed_out_fanout_event(r, ev);
  // Events still pending go out in the same flush, ahead of the status, so readers see them in the
  // order they were pushed.
  feed_out_flush(r);
  const int state = feed_state_for_status(code);
  if (state >= 0) r.words[kWordFeedState] = static_cast<uint64_t>(state);
  r.stats_changed = true;
  feed_out_wake_and_publish(r);
}

}  // namespace qx::feed
