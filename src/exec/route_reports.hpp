#pragma once
// The live worker's side of a broker report: the route's order moves through
// its states, fills go into the route's book, and every outcome the user
// must see becomes a notice in the route's event list. Refusals stay
// refusals: an order the broker refused or no longer lists never shows as
// working.
#include <cstdint>

#include "exec/report.hpp"
#include "oms/live/route.hpp"

namespace qx::exec {

struct RouteReportCounters {
  uint64_t unmatched = 0, adopted = 0, adopted_own = 0, adopted_foreign = 0, unknown = 0, absent = 0,
           closed_after_snapshot = 0, busts = 0, corrections = 0, ignored_venue_states = 0;
};

// Applies one report to the route. `cumulative`: cumulative quantities in
// cancels, rejects, expiries and snapshots are evidence of fills not yet seen.
void route_apply_report(oms::live::LiveRoute& route, const ExecReport& r, int64_t now_ns, bool cumulative,
                        RouteReportCounters& counters);

}  // namespace qx::exec
