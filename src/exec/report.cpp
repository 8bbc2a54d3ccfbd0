/*
 * Maps an alert code to the fixed sentence the trading window shows, through a single switch that
 * keeps no state.
 */
#include "exec/report.hpp"

namespace qx::exec {

// Each view points at a string literal, so it stays valid for the whole run and the caller frees
// nothing.
std::string_view alert_text(uint16_t code) {
  switch (code) {
    case kAlertUnprotected:
      return "A position has no stop or target at the broker";
    case kAlertCloseOutLeft:
      return "Close-out finished but a position is left";
    case kAlertProtectionOffline:
      return "Protective orders are offline";
    case kAlertKillUnconfirmed:
      return "Kill switch could not confirm every cancel";
    case kAlertBehind:
      return "The app is behind the broker's messages";
    case kAlertWrongEcho:
      return "The broker echoed a different price or size than we sent";
    case kAlertStalePrices:
      return "Prices are stale, profit and loss is unknown";
    case kAlertUnknownState:
      return "An order's state is unknown";
    case kAlertCloseOutStops:
      return "Close-out could not confirm the stops were cancelled";
    case kAlertOverfilled:
      return "An order was filled past its size";
    case kAlertPositionReplaced:
      return "The broker's position replaced ours after a check";
    // Codes without a case, such as 0 or 12, still get a non-empty text.
    default:
      return "Alert";
  }
}

}  // namespace qx::exec
