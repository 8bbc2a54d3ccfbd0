#pragma once
// What the heat map reads of a chart's engine view parts: part 0's heat view
// (geometry, clock, column stream) and the trade-cluster views after it.
#include <cstdint>
#include <span>
#include <vector>

#include "sdk/panels/chart/heat_feed.hpp"

namespace qx::engine {
struct ViewSlot;
}

namespace qx::sdk {

// Fills `in` from the parts; `rows` are the rows per resolution the chart asked
// for. Trade clusters are copied into t1 and t2 (kept by the caller, reused).
void heat_frame_from_views(HeatFrameInput& in, std::span<const engine::ViewSlot* const> parts, uint32_t rows,
                           std::vector<HeatCluster>& t1, std::vector<HeatCluster>& t2);

}  // namespace qx::sdk
