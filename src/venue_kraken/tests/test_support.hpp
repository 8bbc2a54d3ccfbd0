/*
 * Gives tests a pair and an event queue without a venue. make_pair feeds an AssetPairs-style JSON
 * entry to the adapter's own parser, and Sink keeps a router together with the consumer end of its
 * ring. Code under test posts to the router, and drain() takes the events out in order.
 */
#pragma once
// Shared fixtures of the Kraken tests: pairs built as prepare builds them and
// a router whose events the test drains.
#include <string>
#include <vector>

#include "core/market_event.hpp"
#include "feed/router.hpp"
#include "spsc/ring.hpp"
#include "venue_kraken/adapter.hpp"

namespace qx::venue_kraken::test {

inline KrakenPair make_pair(uint32_t id, const std::string& symbol, const std::string& tick, int pair_decimals,
                            int lot_decimals) {
  core::JsonValue e = core::JsonValue::object();
  core::json_object_insert(e, "tick_size", core::json_string_value(tick));
  core::json_object_insert(e, "pair_decimals", core::JsonValue::integer(pair_decimals));
  core::json_object_insert(e, "lot_decimals", core::JsonValue::integer(lot_decimals));
  auto p = kraken_pair_from_json(e, id, symbol);
  // A rejected entry is a mistake in the test itself, so it stops the program at once.
  if (!p) std::abort();
  return *p;
}

struct Sink {
  feed::FeedRouter router;
  spsc::SpscConsumer<core::MarketEvent> consumer;
  std::shared_ptr<spsc::WakeSignal> wake;

  explicit Sink(const std::vector<uint32_t>& slots) : Sink(feed::feed_router_single_route(slots)) {}
  // Draining removes the events, so a second call returns just what was posted since.
  std::vector<core::MarketEvent> drain() {
    std::vector<core::MarketEvent> out;
    while (auto e = consumer.pop()) out.push_back(*e);
    return out;
  }

 private:
  // The factory returns three linked parts in one tuple. Delegating to this constructor allows
  // each to be moved into its member.
  explicit Sink(
      std::tuple<feed::FeedRouter, spsc::SpscConsumer<core::MarketEvent>, std::shared_ptr<spsc::WakeSignal>> t)
      : router(std::move(std::get<0>(t))), consumer(std::move(std::get<1>(t))), wake(std::move(std::get<2>(t))) {}
};

// Compares the receive time too, so events from two runs match only if their clocks agreed.
inline bool same_event(const core::MarketEvent& a, const core::MarketEvent& b) {
  return a.ts_exch == b.ts_exch && a.ts_recv == b.ts_recv && a.seq == b.seq && a.price == b.price && a.qty == b.qty &&
         a.id == b.id && a.aux == b.aux && a.meta == b.meta;
}

}  // namespace qx::venue_kraken::test
