#pragma once
// The feed of instruments a layout wants but that cannot go live (a symbol of the
// wrong form or not listed, a held-back instrument, a venue that needs keys): it
// gives them their places in the engine and connects nowhere.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "feed/feed.hpp"

namespace qx::app {

// One instrument of a feed: its engine slot and the symbol as the layout wrote it.
struct SlotSymbol {
  uint32_t slot = 0;
  std::string symbol;
};

// The venue's name in an idle feed's name ("idle-Schwab"); "a feed" for a code
// without a label of its own.
std::string_view idle_feed_venue_label(uint8_t venue);

// "idle-" followed by the venue's label.
std::string idle_feed_name(uint8_t venue);

// Serves its instruments with default scales and waits for the stop flag.
class IdleFeed final : public feed::FeedAdapter {
 public:
  IdleFeed(std::vector<SlotSymbol> slots, std::string name, uint8_t venue)
      : slots_(std::move(slots)), name_(std::move(name)), venue_(venue) {}
  std::string_view name() const override { return name_; }
  uint8_t venue() const override { return venue_; }
  // One instrument per subscription in order; never fails.
  std::expected<std::vector<feed::PreparedInstrument>, feed::FeedError> prepare() override;
  // Returns once the stop flag is set; pushes nothing.
  std::expected<void, feed::FeedError> run(feed::FeedRouter& router, const feed::StopFlag& stop) override;

 private:
  std::vector<SlotSymbol> slots_;
  std::string name_;
  uint8_t venue_;
};

}  // namespace qx::app
