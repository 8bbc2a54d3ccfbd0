#pragma once
// The trade graph the graph worker hands to the views: routed edges, the archive they
// came from and the node state the shock estimate reads.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "macro/graph/comtrade.hpp"
#include "macro/graph/routing.hpp"
#include "macro/graph/traffic.hpp"

namespace qx::macro {

// The last EIA weekly US commercial crude stocks point (WCESTUS1).
struct EiaCrudeStocks {
  double kbbl = 0;
  int64_t day = 0;  // week-ending day
  std::string provenance;
};

// The last USDA WASDE world ending-stocks point of one grain.
struct WasdeEndingStocks {
  TradeCommodity commodity = TradeCommodity::Wheat;
  double million_tonnes = 0;
  int64_t day = 0;
  std::string marketing_year;
  std::string provenance;
};

struct TradeNodeState {
  std::optional<EiaCrudeStocks> eia_crude_stocks;
  std::vector<WasdeEndingStocks> wasde;
  std::vector<EpisodeEtfMoves> episode_moves;
  std::vector<ChokepointState> chokepoints;
  std::vector<std::string> notes;
};

struct TradeGraph {
  std::vector<TradeEdge> edges;
  TradeArchive archive;
  TradeNodeState nodes;
};

}  // namespace qx::macro
