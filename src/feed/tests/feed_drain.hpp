#pragma once
// Runs a feed on its own thread into a single-route router and collects every
// event it delivers, in order.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <expected>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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

// A clock the test holds still, far from the system's wall clock, so that only
// a time read from it can match.
inline constexpr int64_t kHeldNs = 1'000'000'000'000'000'000;  // 2001-09-09
inline int64_t held_clock() {
  return kHeldNs;
}

// Every event the feed decoded (the router's own status posts aside) carries
// `t` as its receive time, and so does the feed's last message.
inline void expect_received_at(const Drained& d, int64_t t) {
  size_t stamped = 0;
  for (const core::MarketEvent& e : d.events) {
    if (e.kind() == core::MarketEventKind::FeedStatus) continue;
    EXPECT_EQ(e.ts_recv, t) << "kind " << int(e.kind());
    ++stamped;
  }
  EXPECT_GT(stamped, 0u);
  EXPECT_EQ(static_cast<int64_t>(d.words[kWordLastMessageNs]), t);
}

// A router with one route whose events the test takes back after each call.
struct RouterRig {
  FeedRouter r;
  spsc::SpscConsumer<core::MarketEvent> reader;
  explicit RouterRig(std::vector<uint32_t> slots) {
    auto [router, rd, wake] = feed_router_single_route(slots);
    r = std::move(router);
    reader = std::move(rd);
  }
  std::vector<core::MarketEvent> take() {
    std::vector<core::MarketEvent> out;
    while (auto e = reader.pop()) out.push_back(*e);
    return out;
  }
};

// The mock venue's true book (GET /__truth): price text and size text of each
// level with the point dropped, sizes divided by `size_divisor`. Plain text
// handling, independent of the feeds' own decimal readers.
inline std::map<int64_t, int64_t> truth_side(const std::string& truth, bool bids, int64_t size_divisor) {
  std::map<int64_t, int64_t> out;
  const size_t at = truth.find(bids ? "\"bids\"" : "\"asks\"");
  if (at == std::string::npos) return out;
  const size_t end = truth.find("]]", at);
  auto digits = [](std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '.'), s.end());
    return std::stoll(s);
  };
  size_t pos = at;
  while ((pos = truth.find("[\"", pos)) != std::string::npos && pos < end) {
    const size_t q1 = truth.find('"', pos + 2);
    const size_t q2 = truth.find('"', q1 + 1);
    const size_t q3 = truth.find('"', q2 + 1);
    out[digits(truth.substr(pos + 2, q1 - pos - 2))] = digits(truth.substr(q2 + 1, q3 - q2 - 1)) / size_divisor;
    pos = q3;
  }
  return out;
}

// A book of price levels rebuilt from events: clear, set and remove.
struct LevelBook {
  std::map<int64_t, int64_t> side[2];
  void apply(const core::MarketEvent& e) {
    if (e.kind() == core::MarketEventKind::ClearBook) {
      side[0].clear();
      side[1].clear();
    } else if (e.kind() == core::MarketEventKind::BookLevel) {
      if (e.qty == 0)
        side[e.side()].erase(e.price);
      else
        side[e.side()][e.price] = e.qty;
    }
  }
};

inline Drained run_and_drain(FeedAdapter& feed, const std::vector<uint32_t>& slots) {
  StopFlag stop{0};
  return run_and_drain(feed, slots, stop, [](const core::MarketEvent&) {});
}

// Runs a feed that cannot connect until it has reported `failures`
// disconnections, then stops it during its back-off wait.
inline Drained run_until_refused(FeedAdapter& feed, const std::vector<uint32_t>& slots, int failures) {
  StopFlag stop{0};
  int seen = 0;
  return run_and_drain(feed, slots, stop, [&](const core::MarketEvent& e) {
    if (e.kind() == core::MarketEventKind::FeedStatus && e.id == 2 && ++seen == failures) stop.store(1);
  });
}

}  // namespace qx::feed::test
