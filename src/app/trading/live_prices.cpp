/*
 * Walks the accounts, skipping any without a link, and passes on only what differs. The sent map
 * is updated outside the lock, so it must stay with the calling thread. The mutex guards queue,
 * marks and version.
 */
#include "app/trading/live_prices.hpp"

namespace qx::app {

void live_prices_step(std::vector<LiveAccountPrices>& accounts, const std::map<uint32_t, int64_t>& last_prices) {
  for (LiveAccountPrices& a : accounts) {
    if (!a.link) continue;
    if (a.real_account) {
      std::vector<MarkMessage> changed;
      for (const auto& [id, price] : last_prices) {
        // An existing entry is left alone here, so fresh marks a first price, which is sent: 100,
        // 100, 101 queues 100 and 101.
        auto [it, fresh] = a.sent.try_emplace(id, price);
        if (!fresh && it->second == price) continue;
        it->second = price;
        changed.push_back({8, id, price});
      }
      if (changed.empty()) continue;
      std::lock_guard lock(a.link->mu);
      a.link->queue.insert(a.link->queue.end(), changed.begin(), changed.end());
      continue;
    }
    std::vector<std::pair<uint32_t, int64_t>> marks;
    for (const auto& [id, price] : last_prices)
      if (price >= 1) marks.emplace_back(id, price);  // the map's order is by instrument id
    std::lock_guard lock(a.link->mu);
    if (a.link->marks != marks) {
      a.link->marks = std::move(marks);
      ++a.link->version;
    }
  }
}

SimDefaultLimits sim_default_limits() {
  const int64_t u = 100'000'000;  // one whole unit of any instrument
  return {10 * u, u, 1'000'000'000, 5, 100'000'000'000, 2'000'000'000'000, 200, 120, 50};
}

}  // namespace qx::app
