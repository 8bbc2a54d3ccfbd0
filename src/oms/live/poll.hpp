#pragma once
// The live worker's poll of a live route: the route's notices become order
// events of the order-management state, entries left without protection are
// cancelled, and protection changes advance step by step: the old protective
// order goes first, the new one is placed, and when the new one is refused
// the old one is put back. Every change ends with one sentence for the user.
#include <cstdint>
#include <string_view>

#include "oms/live/route.hpp"
#include "oms/state.hpp"

namespace qx::oms::live {

// The window's status text of a job in a phase.
std::string_view protection_phase_text(ProtectionPhase phase);

// The single order of a job's new protection (when its pair side byte is 0).
struct SingleProtection {
  int64_t qty = 0, limit_price = 0, stop_price = 0;
  uint8_t side = 0, order_type = 0, time_in_force = 0;
};
SingleProtection protection_single(const PairRequest& p);
PairRequest protection_from_single(const SingleProtection& s);

// One poll at the worker's time `now_ns`; nothing without a live route.
void live_route_poll(OmsState& oms, int64_t now_ns);

// Positions, working quantities and the day's realised result of every
// instrument of the state taken from the route's book, then the day result
// published (with the loss lockout); nothing without a live route.
void live_route_refresh_positions(OmsState& oms, int64_t now_ns);
// What a live order adds to its side's working quantity: the open part of an
// order that is not a leg, reduce-only or protective (0 for the others and for
// final orders).
int64_t route_order_working_part(const LiveRoute& route, const RouteOrder& o);

// Jobs end after this long whatever their phase; other legs are asked again after this.
inline constexpr int64_t kProtectionLimitNs = 120'000'000'000;
inline constexpr int64_t kProtectionRecancelNs = 4'000'000'000;

}  // namespace qx::oms::live
