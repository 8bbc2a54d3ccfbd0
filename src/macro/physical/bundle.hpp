#pragma once
// Everything the world and supply views show of physical data in one pass: the derived
// crop-report revision series, the latest hurricane snapshot and its storms, the latest
// ENSO index, one row per chokepoint, the transit-disruption episodes and every catalogue
// link test. Missing data leaves parts empty; nothing is an error.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "macro/physical/episodes.hpp"
#include "macro/physical/panel.hpp"
#include "macro/physical/signal_link.hpp"
#include "macro/physical/world.hpp"

namespace qx::macro {

struct StormRow {
  std::string storm_id;  // the wind series' dim1
  std::string second;    // its dim2
  std::string text;
  double wind = 0;  // knots
  double latitude = 0, longitude = 0;
  bool in_gulf = false;
};

struct NhcSnapshot {
  std::string text;
  int64_t snapshot_ns = 0;
  double active = 0, gulf = 0;
};

struct OniIndex {
  std::string text;
  int64_t day = 0;
  double value = 0;
};

struct PhysicalBundle {
  std::vector<WorldRow> world_rows;
  std::vector<StormRow> storms;
  std::vector<ChokepointEpisode> episodes;
  std::vector<LinkResult> links;
  std::vector<std::string> notes;
  std::optional<NhcSnapshot> nhc;
  std::optional<OniIndex> oni;
  uint64_t panel_total = 0;
  int64_t panel_as_of = 0;
  double build_ms = 0;
};

// The three crop-report revision series (corn, soybeans, wheat) added to a working copy of
// the panel's series: later estimate minus earlier for each marketing year, on the later
// report's day.
void wasde_revision_series_add(std::map<std::string, PhysicalSeries>& series);
// The latest value of NHC_<storm>_<LAT|LON> when its last point is of the snapshot.
std::optional<double> nhc_storm_coord(const std::map<std::string, PhysicalSeries>& series, std::string_view storm_id,
                                      std::string_view axis);
// The bundle from a panel (tests hand one in); the lake form reads the shared panel now.
PhysicalBundle physical_bundle_from(const PhysicalPanel& panel);
PhysicalBundle physical_bundle_build(const std::string& lake_root);

// The lake form at a given time (a clock before 1970 counts as 0), with the panel read and
// the bundle made through the given steps; `panel_out`, when given, receives the panel the
// bundle was built from. The build time counts the panel's load.
using PhysicalPanelLoad = std::function<std::shared_ptr<const PhysicalPanel>(const std::string& root, int64_t now_ns)>;
using PhysicalBundleMake = std::function<PhysicalBundle(const PhysicalPanel&)>;
PhysicalBundle physical_bundle_build(const std::string& lake_root, int64_t now_ns, const PhysicalPanelLoad& load,
                                     const PhysicalBundleMake& make,
                                     std::shared_ptr<const PhysicalPanel>* panel_out = nullptr);

}  // namespace qx::macro
