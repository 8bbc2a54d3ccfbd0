/*
 * Builds the supply graph away from the UI and passes it through a slot. A run loads the trade
 * archive, condenses the physical panel into node states, and joins the two into one graph with
 * its build time. The start and poll functions are the UI side: one puts a receiver into the slot,
 * the other moves the finished graph out and flags the shock estimate for recomputing.
 */
#include "macro/ui/workers/graph.hpp"

#include <algorithm>
#include <utility>

#include "macro/graph/comtrade.hpp"
#include "macro/graph/traffic.hpp"
#include "macro/physical/episodes.hpp"

namespace qx::macro_ui {

namespace {

// Ties the crop name inside a WASDE series id to the commodity of the trade graph; the two differ
// for CORN, which is Maize there.
struct WasdeCrop {
  std::string_view name;
  macro::TradeCommodity commodity;
};
constexpr WasdeCrop kWasdeCrops[] = {{"WHEAT", macro::TradeCommodity::Wheat},
                                     {"CORN", macro::TradeCommodity::Maize},
                                     {"SOYBEANS", macro::TradeCommodity::Soybeans}};

}  // namespace

macro::TradeNodeState graph_node_state(const macro::PhysicalPanel& panel) {
  macro::TradeNodeState nodes;
  nodes.notes = panel.notes;
  nodes.lake_rows_read = panel.rows_scanned;
  const macro::PanelSeriesLookup lookup = macro::panel_series_lookup(panel);
  // Found once and used twice, for the chokepoint states and for the episode moves, so both
  // describe the same episodes.
  const std::vector<macro::CollapseEpisode> episodes = macro::chokepoint_episodes(lookup);
  nodes.chokepoints = macro::chokepoint_states(lookup, episodes);
  // A panel without this series leaves the crude stock unset and adds no note.
  if (const macro::PhysicalSeries* crude = macro::panel_find_series(panel, "eia", "WCESTUS1", std::nullopt)) {
    if (!crude->points.empty() && crude->definition.unit == macro::SeriesUnit::Kbbl)
      nodes.eia_crude_stocks =
          macro::EiaCrudeStocks{crude->points.back().value, crude->points.back().day, crude->provenance};
    else
      nodes.notes.emplace_back(kCrudeUnitNote);
  }
  for (const WasdeCrop& crop : kWasdeCrops) {
    const std::string key = "WASDE_" + std::string(crop.name) + "_WORLD_ENDSTK";
    const macro::PhysicalSeries* chosen = nullptr;
    for (const auto& [map_key, s] : panel.series) {
      const macro::SeriesDefinition& d = s.definition;
      // Series without points are passed over here, so reading the last point of the chosen one
      // below is valid.
      if (d.source != "wasde" || d.native_id != key || d.unit != macro::SeriesUnit::MillionMt || s.points.empty())
        continue;
      if (!chosen || d.dim1 >= chosen->definition.dim1) chosen = &s;  // equal years: the later series
    }
    // A crop with no matching series gets no entry, so the list may hold fewer than three and must
    // be searched by commodity, not by position.
    if (chosen)
      nodes.wasde.push_back(macro::WasdeEndingStocks{crop.commodity, chosen->points.back().value,
                                                     chosen->points.back().day, chosen->definition.dim1,
                                                     chosen->provenance});
  }
  nodes.episode_moves = macro::episode_etf_moves(lookup, episodes);
  return nodes;
}

SupplyGraph graph_worker_run(const std::string& lake_root, int64_t now_ns) {
  const auto t0 = std::chrono::steady_clock::now();
  macro::TradeArchive archive = macro::comtrade_load_archive(lake_root);
  // Declared outside the block so that the node state outlives the panel pointer.
  macro::TradeNodeState nodes;
  {
    // The panel is shared with the cache; it is let go before the graph is sent.
    const std::shared_ptr<const macro::PhysicalPanel> panel =
        macro::physical_panel_cached(lake_root, std::max<int64_t>(0, now_ns));
    nodes = graph_node_state(*panel);
  }
  // Both inputs are moved from and must not be read afterwards.
  SupplyGraph g = macro::trade_graph_build(std::move(archive), std::move(nodes));
  g.build_ms = std::max(0.0, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  return g;
}

void graph_worker_start(GraphWorkerSlot& slot, const ThreadSpawner& spawn, SharedRepaint repaint, const GraphJob& job,
                        const std::string& lake_root, int64_t now_ns) {
  if (slot.rx) return;
  macro_slot_take_start(slot, macro_worker_start<SupplyGraph>(
                                  spawn, std::string(kGraphThread),
                                  [job, root = lake_root, now_ns] { return job(root, now_ns); }, std::move(repaint)));
}

void graph_worker_poll(GraphWorkerSlot& slot) {
  std::optional<SupplyGraph> got;
  switch (macro_worker_poll(slot.rx, got)) {
    case PollOutcome::Ready:
      slot.result = std::move(*got);
      // The stored shock estimate belongs to the previous graph until this flag is acted on.
      slot.recompute = true;
      break;
    case PollOutcome::Disconnected:
      slot.error = std::string(kGraphGone);
      break;
    case PollOutcome::Waiting:
      break;
  }
}

// Takes fractions, whereas the slot holds percentages. Closed 0.8 with 0.25 rerouted gives 0.8 x
// 0.75 x 100 = 60. The chokepoint only fills the struct; the formula has no term for it.
double shock_stopped_pct(double closed_fraction, double rerouted_fraction) {
  return macro::shock_stopped_fraction({closed_fraction, rerouted_fraction, macro::Chokepoint::Hormuz}) * 100;
}

}  // namespace qx::macro_ui
