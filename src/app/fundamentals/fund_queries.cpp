// One hub subscription per panel that asks for fundamentals.
#include "app/fundamentals/fund_queries.hpp"

#include <algorithm>

namespace qx::app {

void FundPanelQueries::sync(fund::FundService& hub, uint64_t panel, std::shared_ptr<const core::FundQuery> query,
                            const std::shared_ptr<spsc::WakeSignal>& wake) {
  auto it = subs_.find(panel);
  if (!query) {
    if (it != subs_.end()) {
      if (it->second.sub) hub.unsubscribe(it->second.sub->id);
      subs_.erase(it);
    }
    return;
  }
  if (it == subs_.end() || !it->second.sub) {
    // A refused subscribe is tried again next frame.
    auto sub = hub.subscribe(*query, wake);
    if (!sub) return;
    subs_[panel] = Entry{*query, std::move(*sub)};
    return;
  }
  if (it->second.query == *query) return;
  if (hub.update_query(it->second.sub->id, *query)) it->second.query = *query;
}

void FundPanelQueries::keep_only(fund::FundService& hub, const std::vector<uint64_t>& panels) {
  for (auto it = subs_.begin(); it != subs_.end();) {
    if (std::find(panels.begin(), panels.end(), it->first) != panels.end()) {
      ++it;
      continue;
    }
    if (it->second.sub) hub.unsubscribe(it->second.sub->id);
    it = subs_.erase(it);
  }
}

const core::FundQueryResult* FundPanelQueries::fresh(uint64_t panel) {
  const auto it = subs_.find(panel);
  if (it == subs_.end() || !it->second.sub || !it->second.sub->results.fresh()) return nullptr;
  return &it->second.sub->results.triple_read_latest();
}

}  // namespace qx::app
