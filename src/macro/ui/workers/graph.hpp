#pragma once
// The supply graph worker: off the UI thread, the archived annual trade files routed
// through the chokepoints (the one copy of the routing rules lives with the trade
// graph), and the node state the shock estimate reads: the recorded chokepoint traffic,
// the last US commercial crude stocks and world ending stocks of three grains, and the
// sector moves around past traffic collapses. Nothing in the run is an error: missing
// data gives fewer states and flows.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "macro/graph/graph.hpp"
#include "macro/graph/shock.hpp"
#include "macro/physical/panel.hpp"
#include "macro/ui/workers/worker.hpp"

namespace qx::macro_ui {

inline constexpr std::string_view kGraphThread = "qx-macro-graph";
inline constexpr std::string_view kGraphGone = "Graph worker disconnected";
inline constexpr std::string_view kCrudeUnitNote = "EIA WCESTUS1: unit is not thousand barrels, not used";

// The worker's one message: routed edges, the archive, the node state and the run time.
using SupplyGraph = macro::TradeGraph;

// The node state of a physical panel: chokepoint states in chokepoint order, the crude
// stock (unit thousand barrels, else the note), the WASDE world ending stocks of wheat,
// maize and soybeans (unit million metric tons, the greatest marketing year, the later
// series on equal years), the episode moves, the panel's notes and its rows read.
macro::TradeNodeState graph_node_state(const macro::PhysicalPanel& panel);
// The whole run on the caller's thread: the archive and the shared panel of the lake
// root at `now_ns` (a time before 1970 counts as 0).
SupplyGraph graph_worker_run(const std::string& lake_root, int64_t now_ns);

// The graph view's selected box: kind 1 an importer, 2 a sector, and its drawn index.
enum class GraphPick : uint8_t { Importer = 1, Sector = 2 };
struct GraphSelection {
  GraphPick kind = GraphPick::Importer;
  size_t index = 0;
  friend bool operator==(const GraphSelection&, const GraphSelection&) = default;
};

using GraphJob = std::function<SupplyGraph(const std::string& lake_root, int64_t now_ns)>;

// The Graph page's state; a lake reload puts it back to exactly these values.
struct GraphWorkerSlot {
  std::optional<GraphSelection> selection;
  std::optional<WorkerReceiver<SupplyGraph>> rx;
  std::optional<SupplyGraph> result;
  std::optional<std::string> error;
  std::optional<macro::ShockEstimate> shock;
  float closed_pct = 100;
  float rerouted_pct = 0;
  bool started = false;
  bool recompute = true;
  macro::Chokepoint chokepoint = macro::Chokepoint::Hormuz;
};

// Starts a run on "qx-macro-graph" unless one is outstanding. Success sets the started
// flag and clears the error; a refused start leaves its text and the flag as it was, so
// the automatic start tries again next frame. The previous graph stays until replaced.
void graph_worker_start(GraphWorkerSlot& slot, const ThreadSpawner& spawn, SharedRepaint repaint, const GraphJob& job,
                        const std::string& lake_root, int64_t now_ns);
// Takes in an arrived graph without waiting (it replaces the old one and asks for a new
// estimate); a closed channel is kGraphGone.
void graph_worker_poll(GraphWorkerSlot& slot);

// The percentage of the exposed shipments stopped: clamp(c) x (1 - clamp(r)) x 100.
double shock_stopped_pct(double closed_fraction, double rerouted_fraction);

}  // namespace qx::macro_ui
