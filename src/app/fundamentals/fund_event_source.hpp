#pragma once
// The events a paper strategy or a strategy test asks for, from the consumer's own view
// of the hub's newest event set.
#include <mutex>

#include "fund/hub.hpp"
#include "strat/events.hpp"

namespace qx::app {

class FundViewEventSource final : public strat::EventSource {
 public:
  explicit FundViewEventSource(fund::FundEventView view) : view_(std::move(view)) {}
  // The newest version of each event scheduled in [from, to] under any of the keys.
  std::expected<std::vector<core::FundEvent>, std::string> query(int64_t from, int64_t to,
                                                                 std::span<const core::FundKey> keys) override;

 private:
  std::mutex mutex_;
  fund::FundEventView view_;
  core::FundQueryResult result_;
};

// One source per consumer, each over its own view; none when the hub is busy or absent.
std::shared_ptr<strat::EventSource> fund_event_source(fund::FundService* hub);

}  // namespace qx::app
