// The routing rules on the written examples, the edge building, and the reference year:
// rows of another year and a record archived twice are not routed.
#include <gtest/gtest.h>

#include "macro/graph/routing.hpp"

namespace qx::macro {
namespace {

// Keeps the order of the tags and drops their rule texts, so a comparison on the result checks
// which chokepoints are tagged and in what sequence.
std::vector<std::string_view> codes(const std::vector<RouteTag>& tags) {
  std::vector<std::string_view> out;
  for (const RouteTag& t : tags) out.push_back(chokepoint_code(t.chokepoint));
  return out;
}

TEST(RoutingRules, WrittenExamples) {
  using C = TradeCommodity;
  using V = std::vector<std::string_view>;
  // Order counts in want: 381 from 682 expects BAB_EL_MANDEB before SUEZ, 699 from 643 the
  // reverse. An empty list means the pair must get no tag at all.
  struct Case {
    int64_t importer, exporter;
    C c;
    V want;
  } cases[] = {
      {392, 682, C::CrudeOil, {"HORMUZ", "MALACCA"}},
      {381, 682, C::CrudeOil, {"HORMUZ", "BAB_EL_MANDEB", "SUEZ"}},
      {842, 682, C::CrudeOil, {"HORMUZ"}},
      {410, 48, C::Lng, {"HORMUZ", "MALACCA"}},
      {699, 643, C::CrudeOil, {"BOSPORUS", "SUEZ", "BAB_EL_MANDEB"}},
      {156, 643, C::CrudeOil, {}},
      {792, 643, C::CrudeOil, {}},
      {392, 643, C::Lng, {}},
      {818, 804, C::Wheat, {"BOSPORUS"}},
      {156, 804, C::Wheat, {"BOSPORUS", "SUEZ", "BAB_EL_MANDEB"}},
      {643, 804, C::Wheat, {}},
      {381, 398, C::CrudeOil, {"BOSPORUS"}},
      {156, 398, C::CrudeOil, {}},
      {392, 842, C::Lng, {"MALACCA", "PANAMA"}},
      {392, 842, C::CrudeOil, {"MALACCA"}},
      {156, 842, C::Soybeans, {"PANAMA"}},
      {702, 842, C::Soybeans, {}},
      {699, 566, C::CrudeOil, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(codes(trade_routes(c.importer, c.exporter, c.c)), c.want) << c.importer << " from " << c.exporter;
  const auto tags = trade_routes(392, 682, C::CrudeOil);
  // Only the first 11 characters are compared, so the wording after the colon can change without
  // failing here.
  EXPECT_EQ(tags[0].rule.substr(0, 11), "R1 assumed:");
}

// The default year equals the archive year set in the edge test, so only rows that pass 2022 fall
// outside it. The weight is left unset.
TradeRow row(int64_t reporter, int64_t partner, TradeCommodity c, double value, int32_t year = 2023) {
  TradeRow r;
  r.reporter = reporter, r.partner = partner, r.commodity = c, r.value_usd = value, r.year = year;
  return r;
}

TEST(RoutingRules, EdgesOfTheReferenceYear) {
  TradeArchive a;
  a.year = 2023;
  a.group_codes = {97};
  using C = TradeCommodity;
  // Partner 0 marks the World row, the denominator of import_share. Of these ten rows only 392
  // from 682 and 156 from 804 may become edges.
  a.rows = {row(392, 0, C::CrudeOil, 100),
            row(392, 682, C::CrudeOil, 30),
            row(392, 682, C::CrudeOil, 30),        // the same record from a re-fetched file
            row(392, 682, C::CrudeOil, 25, 2022),  // another year
            row(392, 0, C::CrudeOil, 90, 2022),
            row(392, 97, C::CrudeOil, 5),    // a group partner
            row(392, 784, C::CrudeOil, 0),   // value 0
            row(410, 682, C::CrudeOil, 10),  // no World row for 410
            row(156, 0, C::Wheat, 0),
            row(156, 804, C::Wheat, 4)};
  const auto edges = route_trade_edges(a);
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_EQ(edges[0].importer, 392);
  EXPECT_EQ(edges[0].exporter, 682);
  // 30 / 100. Dividing by the 2022 total of 90 would give 0.333, and adding the repeated record
  // 0.6.
  EXPECT_DOUBLE_EQ(edges[0].import_share, 0.3);  // of the 2023 World total, counted once
  EXPECT_EQ(codes(edges[0].routes), (std::vector<std::string_view>{"HORMUZ", "MALACCA"}));
  EXPECT_EQ(edges[1].commodity, C::Wheat);
  // The edge survives with share 0 instead of dividing 4 by 0, whereas 410, lacking a World row,
  // gets no edge.
  EXPECT_EQ(edges[1].import_share, 0);  // a World value of 0
  TradeArchive empty;
  EXPECT_TRUE(route_trade_edges(empty).empty());
}

}  // namespace
}  // namespace qx::macro
