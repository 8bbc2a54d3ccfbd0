#pragma once
// Runs a feed on its own thread into a single-route router and collects every
// event it delivers, in order.
#include <atomic>
#include <chrono>
#include <expected>
#include <thread>
#include <vector>

#include "feed/feed.hpp"
#include "feed/router.hpp"

namespace qx::feed::test {

struct Drained {
  std::expected<void, FeedError> result;
  std::vector<core::MarketEvent> events;
  std::vector<uint64_t> words;
};

// `on_event` sees every event and may set `stop`; the feed is run until it
// returns. With `keep` false the events are only shown to `on_event`.
template <class OnEvent>
Drained run_and_drain(FeedAdapter& feed, const std::vector<uint32_t>& slots, StopFlag& stop, OnEvent&& on_event,
                      bool keep = true) {
  auto [router, reader, wake] = feed_router_single_route(slots);
  Drained out{std::expected<void, FeedError>{}, {}, {}};
  std::atomic<bool> done{false};
  std::thread t([&, &r = router] {
    out.result = feed.run(r, stop);
    done.store(true, std::memory_order_release);
    wake->notify();
  });
  for (;;) {
    bool any = false;
    while (auto e = reader.pop()) {
      if (keep) out.events.push_back(*e);
      on_event(*e);
      any = true;
    }
    if (any) continue;
    if (done.load(std::memory_order_acquire) && reader.is_empty()) break;
    wake->signal_wait(0, std::chrono::milliseconds(5));
  }
  t.join();
  out.words = feed_stats_read(*router.stats);
  return out;
}

inline Drained run_and_drain(FeedAdapter& feed, const std::vector<uint32_t>& slots) {
  StopFlag stop{0};
  return run_and_drain(feed, slots, stop, [](const core::MarketEvent&) {});
}

}  // namespace qx::feed::test
