#pragma once
// Chokepoint disruption episodes: stretches where a chokepoint's daily transits fall
// below half of their 90-day baseline, until the 7-day mean is back at 0.8 of it, with
// what Brent crude did around them.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "macro/physical/panel_view.hpp"

namespace qx::macro {

struct ChokepointEpisode {
  std::optional<int64_t> recovery_day;  // none while the episode runs at the end of the data
  std::optional<double> brent_change_28d;
  std::optional<double> brent_change_to_latest;
  std::string_view code;  // HORMUZ, MALACCA, SUEZ, BAB_EL_MANDEB, PANAMA, BOSPORUS
  int64_t start_day = 0;
  double baseline_90d = 0;
  double min_7d = 0;
  double latest_7d = 0;
  int64_t last_day = 0;
};

// Chokepoints in table order, each one's episodes in time order.
std::vector<ChokepointEpisode> chokepoint_episodes(const PanelSeriesLookup& panel);

}  // namespace qx::macro
