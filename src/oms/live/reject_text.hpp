#pragma once
// Phrases for the broker's refusal codes, shown inside the texts that tell
// the user how a change of protection ended, and the search of the event
// history for the code that explains a refusal.
#include <cstdint>
#include <span>
#include <string_view>

#include "oms/live/route.hpp"

namespace qx::oms::live {

// Code of a refusal as the broker side reports it.
using VenueRejectCode = uint16_t;

// The phrase of a code; every code outside the table gives "no reason given".
std::string_view venue_reject_phrase(VenueRejectCode code);
// The phrase of `code` when `found`, else `fallback` unchanged.
std::string_view venue_reject_text(bool found, VenueRejectCode code, std::string_view fallback);

struct RejectCodeFound {
  bool found = false;
  VenueRejectCode code = 0;
  friend bool operator==(const RejectCodeFound&, const RejectCodeFound&) = default;
};

// The refusal code of the first of `order_ids` (in placing order) that has a
// refusal in `history` (oldest entry first); the newest refusal of that order decides.
RejectCodeFound find_reject_code(std::span<const HistoryEntry> history, std::span<const uint64_t> order_ids);

}  // namespace qx::oms::live
