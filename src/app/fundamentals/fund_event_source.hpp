#pragma once
// The events a paper strategy or a strategy test asks for, from the consumer's own view
// of the hub's newest event set.
#include <memory>
#include <mutex>
#include <optional>

#include "fund/hub.hpp"
#include "strat/events.hpp"

namespace qx::app {

class FundViewEventSource final : public strat::EventSource {
 public:
  explicit FundViewEventSource(fund::FundEventView view) : view_(std::move(view)) {}
  // A source whose view is still to be asked for: the hub was busy. Each query asks again
  // until the hub takes the request; the source does not keep the hub alive.
  explicit FundViewEventSource(std::weak_ptr<fund::FundService> hub) : hub_(std::move(hub)) {}
  // The newest version of each event scheduled in [from, to] under any of the keys; a
  // failure while the view is not yet granted (the caller asks again later).
  std::expected<std::vector<core::FundEvent>, std::string> query(int64_t from, int64_t to,
                                                                 std::span<const core::FundKey> keys) override;
  // Whether the hub has taken the request for a view.
  bool watching();

 private:
  std::mutex mutex_;
  std::weak_ptr<fund::FundService> hub_;
  std::optional<fund::FundEventView> view_;
  core::FundQueryResult result_;
};

// One source per consumer, each over its own view; none without a hub. A source started
// while the hub is busy asks for its view again at each query.
std::shared_ptr<strat::EventSource> fund_event_source(const std::shared_ptr<fund::FundService>& hub);

}  // namespace qx::app
