#include "oms/live/reject_text.hpp"

namespace qx::oms::live {

std::string_view venue_reject_phrase(VenueRejectCode code) {
  switch (code) {
    case 1:
    case 108:
      return "too many orders too fast";
    case 2:
      return "the account is stopped by the kill switch";
    case 3:
    case 8:
      return "the connection is not ready";
    case 11:
      return "a linked stop and target is not accepted there";
    case 101:
      return "not enough free coins";
    case 102:
    case 111:
      return "a price is not accepted";
    case 103:
    case 104:
      return "the market is not open for it";
    case 110:
      return "the size is not accepted";
    case 112:
      return "the key may not trade";
    default:
      return "no reason given";
  }
}

std::string_view venue_reject_text(bool found, VenueRejectCode code, std::string_view fallback) {
  return found ? venue_reject_phrase(code) : fallback;
}

RejectCodeFound find_reject_code(std::span<const HistoryEntry> history, std::span<const uint64_t> order_ids) {
  for (const uint64_t id : order_ids) {
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
      const LiveEvent& e = it->event;
      if ((e.kind == kLiveEventRefused || e.kind == kLiveEventRefusedLater) && e.order_id == id)
        return {true, e.value16};
    }
  }
  return {};
}

}  // namespace qx::oms::live
