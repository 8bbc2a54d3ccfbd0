/*
 * Turns the archive's import rows into trade edges and tags each edge with the chokepoints it is
 * assumed to pass. route_trade_edges picks the rows and computes each import share, and
 * trade_routes decides the tags from importer, exporter and commodity alone. The country lists and
 * rule sentences are fixed constants, so equal input gives equal edges in equal order. A tag
 * carries its rule's sentence along with the chokepoint, which lets the shock metrics quote the
 * assumption behind a number.
 */
#include "macro/graph/routing.hpp"

#include <algorithm>
#include <set>

namespace qx::macro {

namespace {

// RouteTag holds a view of these sentences, not a copy, so they must stay constants with static
// lifetime. Edges and the graph index keep such views long after routing ends.
constexpr std::string_view kR1 =
    "R1 assumed: seaborne exports of Saudi Arabia, UAE, Iraq, Kuwait, Iran and Qatar load inside the Gulf (Saudi "
    "East-West pipeline and UAE Habshan-Fujairah bypass not modelled, so this slightly overstates)";
constexpr std::string_view kR2 =
    "R2 assumed: Gulf cargoes to China, Japan, Korea, Taiwan, Thailand and Singapore pass the Malacca/Singapore "
    "straits (Lombok and Sunda alternatives not modelled)";
constexpr std::string_view kR3RedSea =
    "R3 assumed: Gulf cargoes to Europe, Turkey and North Africa leave via the Red Sea (Cape of Good Hope not "
    "modelled)";
constexpr std::string_view kR3Suez = "R3 assumed: same cargoes use Suez/SUMED northbound";
constexpr std::string_view kR4 =
    "R4 assumed: Ukrainian and Russian grain, and Kazakh crude (except to China) via the CPC terminal, ship from "
    "Black Sea ports (Russian Baltic and Danube routes not modelled)";
constexpr std::string_view kR4b =
    "R4b assumed: Russian crude is counted as loading at Black Sea ports (Novorossiysk); the Black Sea share of "
    "Russian crude is NOT in Comtrade, so this overstates (Baltic, Arctic and Pacific loadings and the Druzhba "
    "pipeline are not modelled)";
constexpr std::string_view kR6Suez =
    "R6 assumed: Russian and Ukrainian grain, and Russian crude (not to China), to South and East Asia use Suez "
    "southbound (the Cape of Good Hope is the alternative and is not modelled)";
constexpr std::string_view kR6RedSea = "R6 assumed: same cargoes leave the Red Sea through Bab el-Mandeb";
constexpr std::string_view kR7 =
    "R7 assumed: Atlantic-basin crude and LNG (Nigeria, Angola, Brazil, United States) to China, Japan, Korea, "
    "Taiwan, Thailand and Singapore pass Malacca (Lombok and Sunda alternatives and the Pacific route for US "
    "cargoes are not modelled)";
constexpr std::string_view kR5 =
    "R5 assumed: US Gulf LNG and grain to Asia may transit Panama (Cape route and US Pacific Northwest ports not "
    "modelled, so this may overstate)";

template <size_t N>
bool in(const int64_t (&set)[N], int64_t code) {
  return std::find(std::begin(set), std::end(set), code) != std::end(set);
}

constexpr int64_t kGulf[] = {48, 364, 368, 414, 634, 682, 784};
constexpr int64_t kEastAsia[] = {156, 392, 410, 490, 702, 764};
constexpr int64_t kEurope[] = {12, 56, 251, 276, 381, 528, 620, 724, 792, 818, 826};
constexpr int64_t kSouthEastAsia[] = {50, 156, 360, 392, 410, 458, 586, 608, 699, 704, 764};
constexpr int64_t kAtlantic[] = {24, 76, 566, 842};
constexpr int64_t kPanamaImporters[] = {156, 360, 392, 410, 490, 608, 764};

}  // namespace

std::vector<RouteTag> trade_routes(int64_t imp, int64_t exp, TradeCommodity c) {
  std::vector<RouteTag> tags;
  // The earliest rule wins when two name the same chokepoint, which matches the index: it stores
  // one tag per edge and chokepoint.
  const auto add = [&](std::string_view rule, Chokepoint cp) {
    for (const RouteTag& t : tags)
      if (t.chokepoint == cp) return;  // one tag per chokepoint
    tags.push_back({rule, cp});
  };
  const bool energy = c == TradeCommodity::CrudeOil || c == TradeCommodity::Lng;
  const bool grain = c == TradeCommodity::Wheat || c == TradeCommodity::Maize || c == TradeCommodity::Soybeans;
  // Importer 156 buying crude from 682 gets Hormuz and Malacca; importer 251 gets Hormuz, Bab
  // el-Mandeb and Suez. The two importer lists share no code, so three tags is the maximum here.
  if (energy && in(kGulf, exp)) {
    add(kR1, Chokepoint::Hormuz);
    if (in(kEastAsia, imp)) add(kR2, Chokepoint::Malacca);
    if (in(kEurope, imp)) {
      add(kR3RedSea, Chokepoint::BabElMandeb);
      add(kR3Suez, Chokepoint::Suez);
    }
  }
  // Importers 792 and 643 get no Bosporus tag, so their list comes back empty. Importer 156 skips
  // this block and also ends with no tags, because 398 is in no later exporter list.
  if (energy && exp == 398 && imp != 156) {
    if (imp != 792 && imp != 643) add(kR4, Chokepoint::Bosporus);
    return tags;
  }
  if (c == TradeCommodity::CrudeOil && exp == 643 && imp != 156) {
    if (imp != 792 && imp != 643) add(kR4b, Chokepoint::Bosporus);
    if (in(kSouthEastAsia, imp)) {
      add(kR6Suez, Chokepoint::Suez);
      add(kR6RedSea, Chokepoint::BabElMandeb);
    }
  }
  // Unlike the crude rule above, importer 156 is not exempt here: its grain from 643 or 804 gets
  // Bosporus, Suez and Bab el-Mandeb.
  if (grain && (exp == 643 || exp == 804)) {
    if (imp != 792 && imp != 643) add(kR4, Chokepoint::Bosporus);
    if (in(kSouthEastAsia, imp)) {
      add(kR6Suez, Chokepoint::Suez);
      add(kR6RedSea, Chokepoint::BabElMandeb);
    }
  }
  // This rule and the next can both apply: LNG from 842 to 392 is tagged Malacca and Panama, and
  // counts in full in a shock to either one.
  if (energy && in(kAtlantic, exp) && in(kEastAsia, imp)) add(kR7, Chokepoint::Malacca);
  if ((c == TradeCommodity::Lng || grain) && exp == 842 && in(kPanamaImporters, imp)) add(kR5, Chokepoint::Panama);
  return tags;
}

// Edges come out by commodity, then ascending importer, then row order. An importer without a
// World row for a commodity gives no edges for it, since its shares would have no denominator.
std::vector<TradeEdge> route_trade_edges(const TradeArchive& archive) {
  // Only the reference year's rows, each flow once: rows of another year or a record
  // archived twice would otherwise double a flow under the one "annual" label.
  const std::vector<const TradeRow*> rows = archive_year_rows(archive);
  std::vector<TradeEdge> edges;
  edges.reserve(rows.size());
  for (size_t ci = 0; ci < kTradeCommodityCount; ++ci) {
    const auto c = static_cast<TradeCommodity>(ci);
    std::map<int64_t, double> world;  // covered importers, ascending, with their first World value
    for (const TradeRow* r : rows)
      if (r->commodity == c && r->partner == 0) world.emplace(r->reporter, r->value_usd);
    for (const auto& [imp, total] : world) {
      for (const TradeRow* r : rows) {
        // World and group partners already contain the single countries' flows, so keeping them
        // would count those flows again. The negated comparison drops zero values too.
        if (r->reporter != imp || r->commodity != c || r->partner == 0 || archive.group_codes.count(r->partner) ||
            !(r->value_usd > 0))
          continue;
        TradeEdge e;
        e.net_weight_kg = r->net_weight_kg;
        e.routes = trade_routes(imp, r->partner, c);
        e.exporter = r->partner;
        e.importer = imp;
        e.value_usd = r->value_usd;
        // A row of 25 under a World total of 200 gives 0.125. A World total of 0 gives 0 instead
        // of a division by zero.
        e.import_share = total > 0 ? r->value_usd / total : 0.0;
        e.commodity = c;
        edges.push_back(std::move(e));
      }
    }
  }
  return edges;
}

}  // namespace qx::macro
