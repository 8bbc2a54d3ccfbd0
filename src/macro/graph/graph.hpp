#pragma once
// The trade graph the graph worker hands to the views: routed edges, the archive they
// came from and the node state the shock estimate reads.
#include <array>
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
  uint64_t lake_rows_read = 0;  // rows of the lake the physical panel scanned
};

// The edges laid out for the shock model, built once per graph: it runs on every slider
// move, so it reads flat arrays instead of chasing each edge's tag list.
struct TradeGraphIndex {
  std::vector<int64_t> exporters;                              // ascending codes
  std::vector<std::pair<int64_t, TradeCommodity>> aggregates;  // ascending (importer, commodity)
  std::vector<RouteTag> tags;                                  // the distinct tags of all edges
  std::vector<double> sales;                                   // per exporter: its edges' values, in edge order
  // In edge order: per chokepoint the id (in tags) of the edge's first tag for it, 255 for none.
  std::vector<std::array<uint8_t, kChokepointCount>> edge_tag;
  std::vector<uint32_t> edge_exporter;  // slot in exporters
  std::vector<double> edge_value;
  // The same grouped by aggregate (edge order kept inside a group): group k is positions
  // aggregate_begin[k] .. aggregate_begin[k + 1].
  std::vector<uint32_t> aggregate_begin;
  std::vector<std::array<uint8_t, kChokepointCount>> group_tag;
  std::vector<int64_t> group_exporter;  // the code
  std::vector<double> group_value;
  std::vector<double> group_weight;  // NaN when unknown
};

struct TradeGraph {
  std::vector<TradeEdge> edges;
  TradeArchive archive;
  TradeNodeState nodes;
  std::shared_ptr<const TradeGraphIndex> index;  // from trade_graph_index; built on demand when absent
  double build_ms = 0;                           // how long the graph took to build
};

TradeGraphIndex trade_graph_index(const std::vector<TradeEdge>& edges);
// The graph of an archive: its routed edges, the archive, the node state and the index.
TradeGraph trade_graph_build(TradeArchive archive, TradeNodeState nodes);

}  // namespace qx::macro
