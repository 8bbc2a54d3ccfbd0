#pragma once
// One row per shipping chokepoint for the world view: the latest recorded transits, the
// 7-day mean against the 28 days before it, the one-year median and the catalogue
// hypotheses that use the chokepoint.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "macro/physical/panel_view.hpp"

namespace qx::macro {

struct ChokepointInfo {
  std::string_view code, name;
  double longitude, latitude;
};
// The six chokepoints in table order.
const std::vector<ChokepointInfo>& chokepoint_table();

struct WorldRow {
  std::optional<double> tankers;
  std::optional<double> prior_28d_mean;
  std::optional<double> median_365d;
  std::vector<std::string_view> hypothesis_ids;
  std::string text;
  std::string_view code, name;
  double longitude = 0, latitude = 0;
  int64_t last_day = 0;
  double last_total = 0;
  double mean_7d = 0;
};

// Rows in table order; a chokepoint without a total series is left out.
std::vector<WorldRow> chokepoint_world_rows(const PanelSeriesLookup& panel);

}  // namespace qx::macro
