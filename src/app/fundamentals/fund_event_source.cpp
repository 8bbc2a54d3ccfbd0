// Paper automation's event source over an event view of the hub.
#include "app/fundamentals/fund_event_source.hpp"

#include <limits>

namespace qx::app {

std::expected<std::vector<core::FundEvent>, std::string> FundViewEventSource::query(
    int64_t from, int64_t to, std::span<const core::FundKey> keys) {
  std::lock_guard lock(mutex_);
  core::FundQuery q;
  q.time_from = from;
  q.time_to = to == std::numeric_limits<int64_t>::max() ? to : to + 1;  // [from, to] inclusive
  q.subjects.assign(keys.begin(), keys.end());
  q.latest_only = true;
  q.limit = std::numeric_limits<uint32_t>::max();
  view_.find(q, result_);
  return result_.events;
}

std::shared_ptr<strat::EventSource> fund_event_source(fund::FundService* hub) {
  if (hub == nullptr) return nullptr;
  auto view = hub->watch_events();
  if (!view) return nullptr;
  return std::make_shared<FundViewEventSource>(std::move(*view));
}

}  // namespace qx::app
