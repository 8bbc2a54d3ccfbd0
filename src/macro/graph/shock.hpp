#pragma once
// The chokepoint shock model: if a chokepoint stopped a share of its traffic, how much
// of the recorded annual trade would stop, for which importers, commodities and
// producers, and what that means next to US crude stocks and world grain stocks. Every
// number carries its label, formula and input lines.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "macro/graph/graph.hpp"

namespace qx::macro {

struct ShockInput {
  double closure = 0;  // fraction of the chokepoint's traffic that stops
  double bypass = 0;   // fraction of the stopped traffic credited to bypasses
  Chokepoint chokepoint = Chokepoint::Hormuz;
};

struct ShockMetric {
  std::string label;
  std::string formula;
  std::vector<std::string> inputs;
  std::string_view unit;  // "%", "days" or "% of world ending stocks"
  double value = 0;
};

struct ImporterExposure {
  std::string importer_name;
  int64_t importer = 0;
  TradeCommodity commodity = TradeCommodity::CrudeOil;
  double stopped_usd = 0;
  ShockMetric share;
  std::vector<std::pair<std::string, double>> top_suppliers;  // at most 4, largest first
};

struct ProducerExposure {
  std::string name;
  int64_t exporter = 0;
  double stopped_usd = 0;
  double share_of_sales_pct = 0;
};

struct CommodityExposure {
  TradeCommodity commodity = TradeCommodity::CrudeOil;
  ShockMetric share;
};

struct ShockCore {
  double stopped_fraction = 0;
  std::vector<ImporterExposure> importers;
  std::vector<ProducerExposure> producers;
  std::vector<CommodityExposure> commodities;
  std::map<TradeCommodity, double> stopped_weight_kg;
};

struct SectorLink {
  std::string_view sector, etf, role, convention;
  TradeCommodity commodity = TradeCommodity::CrudeOil;
  std::optional<ShockMetric> us_share;
  std::optional<ShockMetric> covered_share;
};

struct ShockEstimate {
  std::vector<ImporterExposure> importers;
  std::vector<ProducerExposure> producers;
  std::vector<CommodityExposure> commodities;
  std::vector<SectorLink> sectors;
  std::vector<ShockMetric> ending_stocks;
  std::vector<EpisodeEtfMoves> episodes;
  std::vector<std::string> notes;
  std::optional<ShockMetric> us_crude_cover;
  ShockInput input;
};

// min(max(closure, 0), 1) x (1 - min(max(bypass, 0), 1)).
double shock_stopped_fraction(const ShockInput& input);
ShockCore shock_core(const TradeGraph& graph, const ShockInput& input);
ShockMetric share_metric(std::string label, double stopped, double total, std::string_view formula,
                         std::vector<std::string> input_lines, const ShockInput& input,
                         const std::vector<RouteTag>& rules);
std::string metric_plain_text(const ShockMetric& metric);
ShockEstimate chokepoint_shock_estimate(const TradeGraph& graph, const ShockInput& input);

}  // namespace qx::macro
