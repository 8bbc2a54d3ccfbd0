#pragma once
// The physical data panel: one dated point per series and day from nine lake sources at a
// cutoff (ETF closes, FRED and EIA series, ENSO, chokepoint transits, degree days,
// hurricane tracks, WASDE, NHC storms), each series with its definition and where its last
// point came from, and the notes of every problem met. A process-wide cache shares one
// panel per lake root while the sources' file names stay and the cutoff moves at most
// 600 s.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "macro/core/vocabulary.hpp"
#include "macro/physical/panel_view.hpp"

namespace qx::macro {

inline constexpr std::array<std::string_view, 9> kPanelSources = {"yahoo",      "fred",    "eia",   "enso", "portwatch",
                                                                  "degreedays", "hurdat2", "wasde", "nhc"};

struct PhysicalSeries {
  SeriesDefinition definition;
  std::vector<PanelPoint> points;  // strictly ascending by day
  std::string provenance;          // of the last point; empty without points
};

struct PhysicalPanel {
  std::vector<std::string> notes;
  std::map<std::string, PhysicalSeries> series;
  uint64_t rows_scanned = 0;
  int64_t cutoff = 0;
};

// The evidence label of a publication code (0 to 3).
std::string_view panel_evidence_label(uint8_t publication);
// The day holding the last instant of a period ending (exclusive) at `period_end`.
int64_t panel_point_day(int64_t period_end);

// Reads the nine sources at the cutoff (latest-vintage availability); never fails.
PhysicalPanel physical_panel_build(const std::string& lake_root, int64_t cutoff);
// The first series in key order with that source and native id (and dim1 when given).
const PhysicalSeries* panel_find_series(const PhysicalPanel& panel, std::string_view source, std::string_view native_id,
                                        std::optional<std::string_view> dim1);
// A lookup over the panel for code that reads series; the panel must outlive it.
PanelSeriesLookup panel_series_lookup(const PhysicalPanel& panel);

// Changes when a name under one of the nine sources' current-layout folders changes.
uint64_t physical_panel_fingerprint(const std::string& lake_root);
// The shared panel of the root, rebuilt when the fingerprint changes or the cutoff is
// more than 600 s from the one it was built for.
std::shared_ptr<const PhysicalPanel> physical_panel_cached(const std::string& lake_root, int64_t cutoff);

}  // namespace qx::macro
