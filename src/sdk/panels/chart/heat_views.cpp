// Engine view parts to a heat frame's input.
#include "sdk/panels/chart/heat_views.hpp"

#include "engine/views/pipeline.hpp"

namespace qx::sdk {
namespace {

// A prints view's records as trade clusters; false when the part is not one.
bool clusters_of(const engine::ViewSlot* part, std::vector<HeatCluster>& out) {
  out.clear();
  if (!part) return false;
  const auto* p = std::get_if<engine::PrintsSnapshot>(&part->content);
  if (!p) return false;
  for (const engine::PrintRecord& r : p->prints)
    out.push_back({r.first_ns, r.last_ns, r.low, r.high, r.vwap_x1000, r.total, r.buy, r.sell});
  return true;
}

}  // namespace

void heat_frame_from_views(HeatFrameInput& in, std::span<const engine::ViewSlot* const> parts, uint32_t rows,
                           std::vector<HeatCluster>& t1, std::vector<HeatCluster>& t2) {
  in.geometry.reset();
  in.clock.reset();
  in.ring.reset();
  const engine::ViewSlot* p0 = parts.empty() ? nullptr : parts[0];
  if (p0) {
    // Every kind carries the clock: the market time at its publication and the speed.
    if (const engine::SnapshotHeader* h = engine::slot_header(*p0))
      in.clock = HeatClock{h->market_time_ns, h->published_ns, engine::header_clock_rate(*h)};
    if (const auto* heat = std::get_if<engine::HeatSnapshot>(&p0->content)) {
      in.geometry = HeatViewGeometry{heat->setting, rows, heat->base_width_ns};
      in.ring = heat->ring;
    }
  }
  in.has_part1 = parts.size() > 1 && clusters_of(parts[1], t1);
  in.has_part2 = parts.size() > 2 && clusters_of(parts[2], t2);
  in.trades1 = in.has_part1 ? std::span<const HeatCluster>(t1) : std::span<const HeatCluster>{};
  in.trades2 = in.has_part2 ? std::span<const HeatCluster>(t2) : std::span<const HeatCluster>{};
}

}  // namespace qx::sdk
