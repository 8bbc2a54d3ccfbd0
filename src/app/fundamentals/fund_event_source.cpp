// Paper automation's event source over an event view of the hub.
#include "app/fundamentals/fund_event_source.hpp"

#include <limits>

namespace qx::app {

bool FundViewEventSource::watching() {
  std::lock_guard lock(mutex_);
  if (view_) return true;
  const auto hub = hub_.lock();
  if (!hub) return false;
  if (auto view = hub->watch_events()) view_ = std::move(*view);
  return view_.has_value();
}

std::expected<std::vector<core::FundEvent>, std::string> FundViewEventSource::query(
    int64_t from, int64_t to, std::span<const core::FundKey> keys) {
  if (!watching()) return std::unexpected(std::string("The fundamentals service is busy: asking again shortly."));
  std::lock_guard lock(mutex_);
  // A new view holds nothing until the service's thread has published the store into it:
  // an answer before that would be an empty store, and the strategy would keep it for
  // the whole window it asked about.
  if (view_->publish_count() == 0)
    return std::unexpected(std::string("The fundamentals service is busy: asking again shortly."));
  core::FundQuery q;
  q.time_from = from;
  q.time_to = to == std::numeric_limits<int64_t>::max() ? to : to + 1;  // [from, to] inclusive
  q.subjects.assign(keys.begin(), keys.end());
  q.latest_only = true;
  q.limit = std::numeric_limits<uint32_t>::max();
  view_->find(q, result_);
  return result_.events;
}

std::shared_ptr<strat::EventSource> fund_event_source(const std::shared_ptr<fund::FundService>& hub) {
  if (hub == nullptr) return nullptr;
  if (auto view = hub->watch_events()) return std::make_shared<FundViewEventSource>(std::move(*view));
  return std::make_shared<FundViewEventSource>(std::weak_ptr<fund::FundService>(hub));
}

}  // namespace qx::app
