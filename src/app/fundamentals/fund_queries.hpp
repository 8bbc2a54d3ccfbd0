#pragma once
// The panels' fundamentals queries as hub subscriptions, one per panel: a new query
// subscribes, a query that differs field by field is updated, none (or a panel gone)
// unsubscribes; each frame hands back the panels whose results are new.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "fund/hub.hpp"

namespace qx::app {

class FundPanelQueries {
 public:
  // The panel's current query (none: the panel asks for nothing).
  void sync(fund::FundService& hub, uint64_t panel, std::shared_ptr<const core::FundQuery> query,
            const std::shared_ptr<spsc::WakeSignal>& wake);
  // Unsubscribes the panels not in the list.
  void keep_only(fund::FundService& hub, const std::vector<uint64_t>& panels);
  // The newest result of a panel when one arrived since the last call, else none.
  const core::FundQueryResult* fresh(uint64_t panel);
  size_t size() const { return subs_.size(); }

 private:
  struct Entry {
    core::FundQuery query;
    std::optional<fund::FundSubscription> sub;
  };
  std::map<uint64_t, Entry> subs_;
};

}  // namespace qx::app
