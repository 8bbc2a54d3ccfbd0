#pragma once
// Chokepoint traffic from the PortWatch transit series: where it stands against normal,
// and how reference ETFs moved around past traffic collapses.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "macro/graph/types.hpp"
#include "macro/physical/episodes.hpp"
#include "macro/physical/panel_view.hpp"

namespace qx::macro {

// The traffic collapses of the episode finder.
using CollapseEpisode = ChokepointEpisode;

struct ChokepointState {
  std::optional<double> baseline;
  std::string baseline_method;
  std::string provenance;
  int64_t last_day = 0;
  double last_value = 0;
  double recent_mean = 0;
  uint64_t recorded_days = 0;
  Chokepoint chokepoint = Chokepoint::Hormuz;
};

struct EtfMove {
  std::string_view symbol;
  std::string_view label;
  double move_pct = 0;
};

struct EpisodeEtfMoves {
  CollapseEpisode episode;
  std::vector<EtfMove> etf_moves;
  int64_t before_day = 0;
  int64_t after_day = 0;
};

// States in chokepoint order; none for a chokepoint without recorded points.
std::vector<ChokepointState> chokepoint_states(const PanelSeriesLookup& panel,
                                               const std::vector<CollapseEpisode>& episodes);
// Moves of the 14 reference ETFs from a week before each collapse to four weeks after.
std::vector<EpisodeEtfMoves> episode_etf_moves(const PanelSeriesLookup& panel,
                                               const std::vector<CollapseEpisode>& episodes);

}  // namespace qx::macro
