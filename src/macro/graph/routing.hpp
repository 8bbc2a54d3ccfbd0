#pragma once
// Which chokepoints a recorded import passes: the written routing rules R1 to R7 over
// the trade archive, giving the trade graph's edges.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "macro/graph/comtrade.hpp"
#include "macro/graph/types.hpp"

namespace qx::macro {

struct RouteTag {
  std::string_view rule;  // the rule's sentence
  Chokepoint chokepoint = Chokepoint::Hormuz;
};

// One partner row of the reference year: exporter -> importer of one commodity.
struct TradeEdge {
  std::optional<double> net_weight_kg;
  std::vector<RouteTag> routes;
  int64_t exporter = 0;
  int64_t importer = 0;
  double value_usd = 0;
  double import_share = 0;  // of the importer's World total, 0 when that is not above 0
  TradeCommodity commodity = TradeCommodity::CrudeOil;
};

// Edges for every accepted partner row of the archive's year (group partners left out).
std::vector<TradeEdge> route_trade_edges(const TradeArchive& archive);
// The tags of one (importer, exporter, commodity), in rule order.
std::vector<RouteTag> trade_routes(int64_t importer, int64_t exporter, TradeCommodity commodity);

}  // namespace qx::macro
