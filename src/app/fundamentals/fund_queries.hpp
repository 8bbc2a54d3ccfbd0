#pragma once
// The panels' fundamentals queries as hub subscriptions, one per panel: a new query
// subscribes, a query that differs field by field is updated, none (or a panel gone)
// unsubscribes; each frame hands back the panels whose results are new. The render
// pass asks each panel it walks at most every 250 ms and gives a panel its fresh result.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "fund/hub.hpp"
#include "sdk/host/fund_snapshot.hpp"

namespace qx::core {
struct Instrument;
}
namespace qx::scene {
struct ChartStyle;
struct PanelScene;
}  // namespace qx::scene
namespace qx::sdk {
class Panel;
}

namespace qx::app {

// A panel is asked for its query at most this often.
inline constexpr int64_t kFundAskEveryNs = 250'000'000;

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
  // Whether the panel is due to be asked at `now_ns` (then it counts as asked).
  bool ask_due(uint64_t panel, int64_t now_ns);
  // Whether every subscribed panel has taken a result the hub made at `made_at` or later
  // (a scripted picture waits for the panels' events: the hub answers every subscription
  // anew in one pass when its events change).
  bool answered_since(int64_t made_at) const;
  // Whether the panel holds a subscription.
  bool subscribed(uint64_t panel) const;

 private:
  struct Entry {
    core::FundQuery query;
    std::optional<fund::FundSubscription> sub;
  };
  std::map<uint64_t, Entry> subs_;
  std::map<uint64_t, int64_t> asked_;
  std::map<uint64_t, int64_t> taken_;  // per panel the time the result it took last was made
};

// The hub's result as the panels take it: every event with its title and link (the
// link as the detail text) and the next big event as the banner.
void fund_snapshot_from_result(const core::FundQueryResult& r, sdk::FundSnapshot& out);

// The render pass's side of the exchange: the hub, the signal its results wake the UI
// with, and the panels' subscriptions. Without a hub nothing is asked.
struct FundPanelExchange {
  fund::FundService* hub = nullptr;
  std::shared_ptr<spsc::WakeSignal> wake;
  FundPanelQueries queries;
  sdk::FundSnapshot snapshot;  // reused from panel to panel
  // The panel object each subscription was made for: a panel built again under the same
  // id subscribes anew, so it gets the events at once rather than at the next change.
  std::map<uint64_t, const sdk::Panel*> owners;
};

// One panel's turn in the render pass: its query when due, then its fresh result.
// True when the panel took a result (it paints again).
bool fund_panel_exchange(FundPanelExchange& x, uint64_t panel_id, sdk::Panel& panel, const core::Instrument& instrument,
                         const scene::ChartStyle& style, int64_t now_ns, scene::PanelScene& scene);

}  // namespace qx::app
