#pragma once
// The world worker: the physical bundle of the World page (chokepoint rows, storms,
// ENSO, collapses and link tests) and the recent total transits of every chokepoint,
// read on "qx-macro-world" and handed over once. On the UI thread its poll turns each
// link test into its plain-text report and picks the chokepoint shown first.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "macro/physical/bundle.hpp"
#include "macro/physical/panel.hpp"
#include "macro/ui/workers/worker.hpp"

namespace qx::macro_ui {

inline constexpr std::string_view kWorldThread = "qx-macro-world";
inline constexpr std::string_view kWorldGone = "World worker disconnected";
inline constexpr std::string_view kWorldSource = "portwatch";
// The newest transits per chokepoint that travel to the UI.
inline constexpr size_t kWorldSeriesPoints = 180;

// One day of a chokepoint's total transits, the count narrowed to 32 bits.
struct WorldPoint {
  int64_t day = 0;
  float value = 0;
};

struct WorldResult {
  macro::PhysicalBundle panel;
  // By chokepoint id ("SUEZ"), byte-wise order; oldest point first.
  std::map<std::string, std::vector<WorldPoint>> chokepoint_series;
};

// What the worker reads: the shared physical panel of the lake at a time (the same
// panel the bundle is built from), the bundle from it, and the wall clock.
struct WorldSeam {
  std::function<std::shared_ptr<const macro::PhysicalPanel>(const std::string& root, int64_t now_ns)> panel =
      [](const std::string& root, int64_t now) { return macro::physical_panel_cached(root, now); };
  std::function<macro::PhysicalBundle(const macro::PhysicalPanel&)> bundle = macro::physical_bundle_from;
};

// "CHOKE_{}_TOTAL".
std::string world_total_key(std::string_view chokepoint_id);
// The newest `kWorldSeriesPoints` points of each panel chokepoint's total series; a
// chokepoint without one gets no entry, a repeated id the later list.
std::map<std::string, std::vector<WorldPoint>> world_chokepoint_series(const macro::PhysicalBundle& bundle,
                                                                       const macro::PhysicalPanel& panel);
// The whole run on the caller's thread; a clock before 1970 counts as 0.
WorldResult world_worker_run(const WorldSeam& seam, const std::string& lake_root, int64_t now_ns);

// The marker the World page shows: kind -1 none, 0 chokepoint, 1 storm, 2 the NHC feed,
// 3 ENSO; the index counts only for chokepoints and storms.
enum class WorldPick : int64_t { None = -1, Chokepoint = 0, Storm = 1, Nhc = 2, Enso = 3 };
struct WorldSelection {
  WorldPick kind = WorldPick::None;
  uint64_t index = 0;
  friend bool operator==(const WorldSelection&, const WorldSelection&) = default;
};

using WorldJob = std::function<WorldResult(const std::string& lake_root)>;

struct WorldWorkerSlot {
  bool started = false;
  std::optional<WorkerReceiver<WorldResult>> rx;
  WorldSelection selection;
  std::vector<std::string> reports;  // one per link test, in the result's order
  std::optional<WorldResult> result;
  std::optional<std::string> error;
};

// Starts a run on "qx-macro-world" unless one is outstanding: on success the receiver is
// kept, started set and the error cleared; a refused start leaves its text as the error
// and started clear, so the next frame tries again.
void world_worker_start(WorldWorkerSlot& slot, const ThreadSpawner& spawn, SharedRepaint repaint, const WorldJob& job,
                        const std::string& lake_root);
// Takes in an arrived result without waiting: the reports, the first selection, the
// result; a closed channel is kWorldGone (the old result stays).
void world_worker_poll(WorldWorkerSlot& slot);
// The chokepoint with the largest |current / baseline - 1| among those with a positive
// baseline (total order, the later on a tie), or none.
std::optional<size_t> world_default_chokepoint(const std::vector<macro::WorldRow>& rows);
// The fixed-layout plain-text report of one link test, every line ending in "\n".
std::string link_test_report(const macro::LinkResult& t);
// "ESTIMATED LINK", "NOT CONFIRMED OUT OF SAMPLE", "NO LINK FOUND", "INSUFFICIENT SAMPLE",
// "NO DATA".
std::string_view link_verdict_label(macro::LinkVerdict v);

}  // namespace qx::macro_ui
