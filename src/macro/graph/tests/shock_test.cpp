// The shock model on a small hand-built graph: the stopped fraction and its texts, the
// importer, commodity and producer rows, the US crude cover and grain stocks metrics.
#include <gtest/gtest.h>

#include <cmath>

#include "macro/core/dates.hpp"
#include "macro/core/numbers.hpp"
#include "macro/graph/shock.hpp"

namespace qx::macro {
namespace {

using C = TradeCommodity;

TradeRow row(int64_t reporter, int64_t partner, C c, double value, std::optional<double> kg = std::nullopt) {
  TradeRow r;
  r.reporter = reporter, r.partner = partner, r.commodity = c, r.value_usd = value, r.year = 2023;
  r.net_weight_kg = kg;
  return r;
}

// Japan and the US import Gulf crude; Egypt imports Ukrainian wheat; the US has a World
// wheat row without partners.
TradeGraph sample_graph() {
  TradeGraph g;
  TradeArchive& a = g.archive;
  a.year = 2023;
  a.partner_names = {{392, "Japan"}, {842, "United States"}, {682, "Saudi Arabia"}, {784, "UAE"}, {818, "Egypt"}};
  a.rows = {row(392, 0, C::CrudeOil, 1000), row(392, 682, C::CrudeOil, 300, 4e8),  row(392, 784, C::CrudeOil, 200),
            row(392, 842, C::CrudeOil, 50), row(842, 0, C::CrudeOil, 800, 1.2e11), row(842, 682, C::CrudeOil, 100),
            row(818, 0, C::Wheat, 40),      row(818, 804, C::Wheat, 20, 5e9),      row(842, 0, C::Wheat, 10)};
  g.edges = route_trade_edges(a);
  return g;
}

TEST(ShockModel, NumberForms) {
  EXPECT_EQ(format_sci3(1.23456e10), "1.235e10");
  EXPECT_EQ(format_sci3(1.2345e10), "1.234e10");  // the exact binary value lies below the half
  EXPECT_EQ(format_sci3(5), "5.000e0");
  EXPECT_EQ(format_sci3(0.0025), "2.500e-3");
  EXPECT_EQ(format_fixed(0.125, 2), "0.12");  // ties to even on the exact value
  EXPECT_EQ(format_shortest(7.33), "7.33");
}

TEST(ShockModel, CoreRows) {
  const TradeGraph g = sample_graph();
  const ShockCore c = shock_core(g, {0.5, 0.2, Chokepoint::Hormuz});
  EXPECT_DOUBLE_EQ(c.stopped_fraction, 0.4);
  ASSERT_EQ(c.importers.size(), 2u);
  // Japan: (300 + 200) x 0.4 = 200 of 1000; the US: 100 x 0.4 = 40 of 800.
  EXPECT_EQ(c.importers[0].importer, 392);
  EXPECT_DOUBLE_EQ(c.importers[0].stopped_usd, 200);
  EXPECT_DOUBLE_EQ(c.importers[0].share.value, 20);
  EXPECT_EQ(c.importers[0].share.label, "Japan crude oil: share of imports stopped");
  ASSERT_EQ(c.importers[0].top_suppliers.size(), 2u);
  EXPECT_EQ(c.importers[0].top_suppliers[0].first, "Saudi Arabia");
  const auto& in = c.importers[0].share.inputs;
  ASSERT_EQ(in.size(), 3u);  // the Comtrade line, the shock line, R1 once (R2 is Malacca's)
  EXPECT_EQ(in[0],
            "UN Comtrade public preview, annual 2023, importer Japan imports of HS 2709: total 1.000e3 USD "
            "(partner = World)");
  EXPECT_EQ(in[1], "shock: Strait of Hormuz 50% closed, 20% bypass credit (user input) -> stopped fraction 0.400");
  EXPECT_EQ(in[2].substr(0, 3), "R1 ");
  ASSERT_EQ(c.commodities.size(), 2u);  // crude and wheat have covered totals
  EXPECT_DOUBLE_EQ(c.commodities[0].share.value, 240.0 * 100 / 1800);
  EXPECT_EQ(c.commodities[1].share.value, 0);
  EXPECT_EQ(c.commodities[0].share.inputs[0],
            "UN Comtrade public preview annual 2023; covered importers are the 2 reporters fetched for HS 2709, not "
            "the whole world");
  ASSERT_EQ(c.producers.size(), 2u);
  EXPECT_EQ(c.producers[0].name, "Saudi Arabia");
  EXPECT_DOUBLE_EQ(c.producers[0].stopped_usd, 160);
  EXPECT_DOUBLE_EQ(c.producers[0].share_of_sales_pct, 40);
  EXPECT_EQ(c.producers[1].name, "UAE");
  EXPECT_DOUBLE_EQ(c.stopped_weight_kg.at(C::CrudeOil), 4e8 * 0.4);
}

TEST(ShockModel, IndexedGraphGivesTheSameRows) {
  TradeGraph g = sample_graph();
  const ShockCore plain = shock_core(g, {0.5, 0.2, Chokepoint::Hormuz});
  g = trade_graph_build(g.archive, {});
  ASSERT_TRUE(g.index);
  const ShockCore indexed = shock_core(g, {0.5, 0.2, Chokepoint::Hormuz});
  ASSERT_EQ(plain.importers.size(), indexed.importers.size());
  for (size_t i = 0; i < plain.importers.size(); ++i) {
    EXPECT_EQ(plain.importers[i].importer, indexed.importers[i].importer);
    EXPECT_EQ(plain.importers[i].share.value, indexed.importers[i].share.value);
    EXPECT_EQ(plain.importers[i].share.inputs, indexed.importers[i].share.inputs);
  }
  ASSERT_EQ(plain.producers.size(), indexed.producers.size());
  EXPECT_EQ(plain.producers[0].share_of_sales_pct, indexed.producers[0].share_of_sales_pct);
}

TEST(ShockModel, ClampsAndZeroFraction) {
  const TradeGraph g = sample_graph();
  const ShockCore wide = shock_core(g, {1.5, -0.2, Chokepoint::Hormuz});
  EXPECT_EQ(wide.stopped_fraction, 1);
  EXPECT_EQ(wide.importers[0].share.inputs[1],
            "shock: Strait of Hormuz 150% closed, -20% bypass credit (user input) -> stopped fraction 1.000");
  const ShockCore zero = shock_core(g, {0.7, 1.0, Chokepoint::Hormuz});
  EXPECT_TRUE(zero.importers.empty());
  EXPECT_TRUE(zero.producers.empty());
  ASSERT_EQ(zero.commodities.size(), 2u);
  EXPECT_EQ(zero.commodities[0].share.value, 0);
  EXPECT_EQ(zero.stopped_weight_kg.at(C::CrudeOil), 0);  // present although nothing stops
}

TEST(ShockModel, SupplierOrderTiesAndPlainText) {
  TradeGraph g;
  g.archive.year = 2023;
  for (int64_t imp : {392, 410}) g.archive.rows.push_back(row(imp, 0, C::CrudeOil, 100));
  const double stopped[] = {5, 1, 4, 3, 2, 6};
  for (int i = 0; i < 6; ++i) g.archive.rows.push_back(row(392, 48 + i * 0, C::CrudeOil, stopped[i]));
  g.edges.clear();
  for (int i = 0; i < 6; ++i) {
    TradeEdge e;
    e.importer = 392, e.exporter = 1000 + i, e.value_usd = stopped[i], e.commodity = C::CrudeOil;
    e.routes = {{"rule", Chokepoint::Suez}};
    g.edges.push_back(e);
  }
  TradeEdge k;
  k.importer = 410, k.exporter = 7, k.value_usd = 21, k.commodity = C::CrudeOil;
  k.routes = {{"rule", Chokepoint::Suez}};
  g.edges.push_back(k);
  const ShockCore c = shock_core(g, {1, 0, Chokepoint::Suez});
  ASSERT_EQ(c.importers.size(), 2u);
  EXPECT_EQ(c.importers[0].importer, 392);  // 21 each: ascending key order stays
  std::vector<double> top;
  for (const auto& [name, v] : c.importers[0].top_suppliers) top.push_back(v);
  EXPECT_EQ(top, (std::vector<double>{6, 5, 4, 3}));
  EXPECT_EQ(c.importers[0].top_suppliers[0].first, "code 1005");
  EXPECT_EQ(std::count(c.importers[0].share.inputs.begin(), c.importers[0].share.inputs.end(), "rule"), 1);
  ShockMetric m;
  m.label = "L", m.formula = "F", m.unit = "%", m.value = 12.3456, m.inputs = {"a", "b"};
  EXPECT_EQ(metric_plain_text(m),
            "L: 12.346 %\nSTRUCTURAL ESTIMATE, not a forecast: arithmetic on recorded annual values under written "
            "assumptions.\nFormula: F\nInputs:\n- a\n- b");
  m.inputs.clear();
  EXPECT_TRUE(metric_plain_text(m).ends_with("Inputs:\n- "));
}

TEST(ShockEstimateTest, SectorsCoverStocksAndNotes) {
  TradeGraph g = sample_graph();
  g.nodes.eia_crude_stocks = EiaCrudeStocks{430000, days_from_civil(2026, 10, 30), "source eia | x"};
  g.nodes.wasde = {{C::Wheat, 260, days_from_civil(2026, 10, 9), "2026/27", "source wasde | y"}};
  CollapseEpisode ep;
  ep.code = "HORMUZ";
  ep.start_day = 100;
  CollapseEpisode other = ep;
  other.code = "SUEZ";
  g.nodes.episode_moves = {{ep, {{"SPY", "S&P 500", 1.5}}, 93, 128}, {other, {}, 93, 128}};
  const ShockEstimate e = chokepoint_shock_estimate(g, {0.5, 0.2, Chokepoint::Hormuz});
  ASSERT_EQ(e.sectors.size(), 9u);
  ASSERT_TRUE(e.sectors[0].us_share);
  EXPECT_DOUBLE_EQ(e.sectors[0].us_share->value, 5);  // 40 of 800
  EXPECT_EQ(e.sectors[2].us_share->label, e.sectors[0].us_share->label);
  EXPECT_FALSE(e.sectors[1].us_share);  // no US LNG World row
  ASSERT_TRUE(e.sectors[5].us_share);   // a US wheat World row, nothing routed
  EXPECT_EQ(e.sectors[5].us_share->value, 0);
  EXPECT_EQ(e.sectors[5].us_share->formula,
            "no US import edge is routed through this chokepoint under the written rules");
  ASSERT_TRUE(e.us_crude_cover);
  const double rate = 1.2e11 / 1000 * 7.33 / 365 * 0.05;
  EXPECT_DOUBLE_EQ(e.us_crude_cover->value, 430000.0 * 1000 / rate);
  EXPECT_EQ(e.us_crude_cover->inputs[0],
            "EIA weekly US commercial crude stocks ex SPR 430000 kbbl, week ending "
            "2026-10-30; source eia | x");
  EXPECT_EQ(e.us_crude_cover->inputs[1],
            "UN Comtrade annual 2023 US crude imports 1.200e11 kg (netWgt, may be estimated by Comtrade)");
  EXPECT_EQ(e.us_crude_cover->inputs[3], "stopped share 5.00% from this shock (Strait of Hormuz closed 50%)");
  EXPECT_TRUE(e.ending_stocks.empty());  // no Gulf wheat: nothing stopped at Hormuz
  ASSERT_EQ(e.episodes.size(), 1u);
  ASSERT_EQ(e.notes.size(), 6u);
  EXPECT_EQ(e.notes[2],
            "Covered for Strait of Hormuz: R1: crude and LNG of Saudi Arabia, UAE, Iraq, Kuwait, Iran, "
            "Qatar, Bahrain.");
  // Bosporus carries the Ukrainian wheat: its tonnage against world stocks.
  const ShockEstimate b = chokepoint_shock_estimate(g, {1, 0, Chokepoint::Bosporus});
  ASSERT_EQ(b.ending_stocks.size(), 1u);
  EXPECT_DOUBLE_EQ(b.ending_stocks[0].value, 5.0 * 100 / 260);
  EXPECT_EQ(b.ending_stocks[0].inputs[0], "stopped tonnage 5.00 Mt per year (covered importers only, annual 2023)");
  EXPECT_EQ(b.ending_stocks[0].inputs[1],
            "USDA WASDE world ending stocks 260.0 Mt, marketing year 2026/27, report of 2026-10-09; source wasde | y");
  EXPECT_FALSE(b.us_crude_cover);  // no US crude passes the Bosporus
  // A WASDE record of zero stocks gives no share rather than an infinite one.
  g.nodes.wasde[0].million_tonnes = 0;
  EXPECT_TRUE(chokepoint_shock_estimate(g, {1, 0, Chokepoint::Bosporus}).ending_stocks.empty());
  EXPECT_TRUE(b.episodes.empty());
}

// An archive that also holds an earlier year: only the reference year's World rows give
// totals and covered importers, so a share never puts one year's stopped value over
// another year's total.
TEST(ShockModel, WorldRowsOfTheReferenceYear) {
  TradeGraph g = sample_graph();
  const auto earlier = [](int64_t reporter, double value, std::optional<double> kg = std::nullopt) {
    TradeRow r = row(reporter, 0, C::CrudeOil, value, kg);
    r.year = 2022;
    return r;
  };
  // Earlier rows first: the first World row of any year would be these.
  g.archive.partner_names.emplace(156, "China");
  g.archive.rows.insert(g.archive.rows.begin(), {earlier(392, 100), earlier(842, 50, 1e9), earlier(156, 500)});
  g.nodes.eia_crude_stocks = EiaCrudeStocks{430000, days_from_civil(2026, 10, 30), "source eia | x"};
  const ShockEstimate e = chokepoint_shock_estimate(g, {0.5, 0.2, Chokepoint::Hormuz});
  ASSERT_EQ(e.importers.size(), 2u);
  EXPECT_DOUBLE_EQ(e.importers[0].share.value, 20);  // 200 of 2023's 1000, not of 2022's 100
  EXPECT_EQ(e.importers[0].share.inputs[0],
            "UN Comtrade public preview, annual 2023, importer Japan imports of HS 2709: total 1.000e3 USD "
            "(partner = World)");
  EXPECT_DOUBLE_EQ(e.importers[1].share.value, 5);  // the US: 40 of 800
  ASSERT_FALSE(e.commodities.empty());
  EXPECT_EQ(e.commodities[0].commodity, C::CrudeOil);
  EXPECT_DOUBLE_EQ(e.commodities[0].share.value, 240.0 * 100 / 1800);  // China had only a 2022 row
  EXPECT_EQ(e.commodities[0].share.inputs[0],
            "UN Comtrade public preview annual 2023; covered importers are the 2 reporters fetched for HS "
            "2709, not the whole world");
  ASSERT_TRUE(e.sectors[0].us_share);
  EXPECT_DOUBLE_EQ(e.sectors[0].us_share->value, 5);
  ASSERT_TRUE(e.us_crude_cover);  // the 2023 weight, not 2022's
  EXPECT_EQ(e.us_crude_cover->inputs[1],
            "UN Comtrade annual 2023 US crude imports 1.200e11 kg (netWgt, may be estimated by Comtrade)");
  EXPECT_DOUBLE_EQ(e.us_crude_cover->value, 430000.0 * 1000 / (1.2e11 / 1000 * 7.33 / 365 * 0.05));
  // A US crude World row only in an earlier year gives no US share at all.
  std::erase_if(g.archive.rows, [](const TradeRow& r) { return r.reporter == 842 && r.year == 2023; });
  g.edges = route_trade_edges(g.archive);
  const ShockEstimate only_earlier = chokepoint_shock_estimate(g, {0.5, 0.2, Chokepoint::Hormuz});
  EXPECT_FALSE(only_earlier.sectors[0].us_share);
  EXPECT_FALSE(only_earlier.us_crude_cover);
}

}  // namespace
}  // namespace qx::macro
