/*
 * Estimates what a partly closed chokepoint would stop, as plain arithmetic on the routed edges.
 * trade_graph_build routes an archive and lays its edges out in a flat index; shock_core scans
 * that index for one chokepoint and sums the stopped value by importer, commodity and exporter.
 * chokepoint_shock_estimate then adds sector links, stock comparisons, past episodes and notes.
 * The stopped fraction scales each sum, and share_metric packs a share with its formula and inputs
 * so that a reader can retrace it. The index must always belong to the graph's current edges,
 * because the two are read side by side by position.
 */
#include "macro/graph/shock.hpp"
#include "core/helpers.hpp"
#include "macro/core/ranks.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "macro/core/dates.hpp"
#include "macro/core/numbers.hpp"

namespace qx::macro {

namespace {

constexpr int64_t kUnitedStates = 842;

std::string partner_name(const TradeArchive& a, int64_t code) {
  // A code without a name still gives a usable label, such as "code 999".
  const auto it = a.partner_names.find(code);
  return it != a.partner_names.end() ? it->second : "code " + std::to_string(code);
}

// World totals of the reference year: (importer, commodity) -> the first World value.
std::map<std::pair<int64_t, uint8_t>, double> world_values(const TradeArchive& a) {
  // The commodity is stored as uint8_t in the key, so lookups must cast it the same way. A World
  // value of 0 still gets an entry, which means recorded but empty.
  std::map<std::pair<int64_t, uint8_t>, double> w;
  for (const TradeRow* r : archive_year_rows(a))
    if (r->partner == 0) w.emplace(std::pair{r->reporter, static_cast<uint8_t>(r->commodity)}, r->value_usd);
  return w;
}

// The first World row of the reference year for an importer and commodity.
const TradeRow* world_row(const TradeArchive& a, int64_t importer, TradeCommodity c) {
  for (const TradeRow* r : archive_year_rows(a))
    if (r->reporter == importer && r->commodity == c && r->partner == 0) return r;
  return nullptr;
}

// Keeps the first tag of each rule text: the metric lists every rule sentence once, in
// first-seen order, so repeats need not be carried (a busy lane has thousands of edges).
void add_rule(std::vector<RouteTag>& rules, const RouteTag& tag) {
  // Comparing the data pointers first is a shortcut for views of the same constant; equal text at
  // another address is caught by the second test. The shortcut relies on each view covering its
  // whole sentence.
  for (const RouteTag& r : rules)
    if (r.rule.data() == tag.rule.data() || r.rule == tag.rule) return;
  rules.push_back(tag);
}

// Equal keys keep their earlier order, so tied importers stay in (importer, commodity) order and
// tied producers in ascending code order. Without the stable sort, ties could change places
// between runs on different libraries.
template <class T, class Key>
void stable_sort_desc(std::vector<T>& v, Key key) {
  std::stable_sort(v.begin(), v.end(),
                   [&](const T& a, const T& b) { return total_order_key(key(a)) > total_order_key(key(b)); });
}

}  // namespace

double shock_stopped_fraction(const ShockInput& in) {
  // Closure and bypass are each limited to 0..1 before they are combined, so the result stays in
  // that range as well. Closure 0.8 with bypass 0.25 gives 0.8 x 0.75 = 0.6, and closure 1.5
  // counts as 1.
  const auto clamp01 = [](double v) { return std::min(std::max(v, 0.0), 1.0); };
  return clamp01(in.closure) * (1 - clamp01(in.bypass));
}

// Works in three steps: collect the distinct keys, fill the arrays in edge order, then regroup
// them by (importer, commodity). It copies all it needs except the rule sentences, which stay
// views.
TradeGraphIndex trade_graph_index(const std::vector<TradeEdge>& edges) {
  TradeGraphIndex ix;
  for (const TradeEdge& e : edges) {
    ix.exporters.push_back(e.exporter);
    ix.aggregates.emplace_back(e.importer, e.commodity);
  }
  // Sorting and removing duplicates makes a key's position its slot number, which the binary
  // searches below depend on. The order of aggregates is also the order in which shock_core visits
  // its groups.
  std::sort(ix.exporters.begin(), ix.exporters.end());
  ix.exporters.erase(std::unique(ix.exporters.begin(), ix.exporters.end()), ix.exporters.end());
  std::sort(ix.aggregates.begin(), ix.aggregates.end());
  ix.aggregates.erase(std::unique(ix.aggregates.begin(), ix.aggregates.end()), ix.aggregates.end());
  ix.sales.assign(ix.exporters.size(), 0.0);
  std::vector<uint32_t> edge_aggregate;
  for (const TradeEdge& e : edges) {
    // Both searches always find an exact match, because the loop above entered the keys of these
    // same edges.
    const auto x = static_cast<uint32_t>(std::lower_bound(ix.exporters.begin(), ix.exporters.end(), e.exporter) -
                                         ix.exporters.begin());
    const auto a = static_cast<uint32_t>(
        std::lower_bound(ix.aggregates.begin(), ix.aggregates.end(), std::pair(e.importer, e.commodity)) -
        ix.aggregates.begin());
    std::array<uint8_t, kChokepointCount> tags;
    tags.fill(255);
    // Walking backwards lets the first tag for a chokepoint write last and so win. It also sets
    // the numbering: a first edge tagged Hormuz then Malacca gives Malacca id 0 and Hormuz id 1.
    for (size_t t = e.routes.size(); t-- > 0;) {
      const RouteTag& r = e.routes[t];
      size_t id = 0;
      while (id < ix.tags.size() && !(ix.tags[id].chokepoint == r.chokepoint && ix.tags[id].rule == r.rule)) ++id;
      if (id == ix.tags.size()) ix.tags.push_back(r);
      // 255 means no tag, so only ids 0 to 254 can be stored. The routing rules can form ten
      // distinct tags, far below that limit; a tag beyond it would leave the edge unmarked for
      // that chokepoint.
      if (id < 255) tags[static_cast<size_t>(r.chokepoint) % kChokepointCount] = static_cast<uint8_t>(id);
    }
    // Sums every edge of the exporter over all commodities, routed or not, as the denominator of
    // its stopped share.
    ix.sales[x] += e.value_usd;
    ix.edge_tag.push_back(tags);
    ix.edge_exporter.push_back(x);
    ix.edge_value.push_back(e.value_usd);
    edge_aggregate.push_back(a);
  }
  // Counting sort: sizes are first counted one place to the right, then summed up into start
  // positions. Groups of 2 and 3 edges give 0, 2, 3 and then 0, 2, 5, so the last entry is the
  // edge count.
  ix.aggregate_begin.assign(ix.aggregates.size() + 1, 0);
  for (uint32_t a : edge_aggregate) ++ix.aggregate_begin[a + 1];
  for (size_t k = 1; k < ix.aggregate_begin.size(); ++k) ix.aggregate_begin[k] += ix.aggregate_begin[k - 1];
  const size_t n = edges.size();
  ix.group_tag.resize(n), ix.group_exporter.resize(n), ix.group_value.resize(n), ix.group_weight.resize(n);
  // Holds the next free position of each group. The final end marker is left out as it starts no
  // group; with no edges, the list is empty.
  std::vector<uint32_t> fill(ix.aggregate_begin.begin(), ix.aggregate_begin.end() - 1);
  for (size_t i = 0; i < n; ++i) {
    // Taking edges in order and advancing the group's position keeps edge order inside each group.
    // Edges of groups 1, 0, 1 have starts 0 and 1 and land at positions 1, 0, 2.
    const uint32_t p = fill[edge_aggregate[i]]++;
    ix.group_tag[p] = ix.edge_tag[i];
    ix.group_exporter[p] = edges[i].exporter;
    ix.group_value[p] = edges[i].value_usd;
    // NaN can mark an unknown weight because an accepted weight is finite and above 0.
    ix.group_weight[p] = edges[i].net_weight_kg ? *edges[i].net_weight_kg : std::numeric_limits<double>::quiet_NaN();
  }
  return ix;
}

TradeGraph trade_graph_build(TradeArchive archive, TradeNodeState nodes) {
  TradeGraph g;
  // Routing has to read the archive before the next statement moves it away. The index is built
  // last, from the stored edges; anyone who changes g.edges later must rebuild or reset it.
  g.edges = route_trade_edges(archive);
  g.archive = std::move(archive);
  g.nodes = std::move(nodes);
  g.index = std::make_shared<const TradeGraphIndex>(trade_graph_index(g.edges));
  return g;
}

// The inputs are listed as the caller's lines, then the shock line, then the rule sentences.
// Stopped and total must be in the same unit, since their ratio becomes the percentage.
ShockMetric share_metric(std::string label, double stopped, double total, std::string_view formula,
                         std::vector<std::string> input_lines, const ShockInput& input,
                         const std::vector<RouteTag>& rules) {
  ShockMetric m;
  m.label = std::move(label);
  m.inputs = std::move(input_lines);
  m.inputs.push_back("shock: " + std::string(chokepoint_name(input.chokepoint)) + " " +
                     format_fixed(input.closure * 100, 0) + "% closed, " + format_fixed(input.bypass * 100, 0) +
                     "% bypass credit (user input) -> stopped fraction " +
                     format_fixed(shock_stopped_fraction(input), 3));
  // Compares against all lines so far, so a sentence shared by several tags is shown once.
  for (const RouteTag& t : rules)
    if (std::find(m.inputs.begin(), m.inputs.end(), t.rule) == m.inputs.end()) m.inputs.emplace_back(t.rule);
  m.formula = std::string(formula);
  m.unit = "%";
  // A stopped value of 18 out of 60 gives 30. A total that is not above 0 gives 0, which keeps
  // infinity and NaN from a zero division out of the metric.
  m.value = total > 0 ? stopped * 100 / total : 0;
  return m;
}

std::string metric_plain_text(const ShockMetric& m) {
  std::string s = m.label + ": " + format_fixed(m.value, 3) + " " + std::string(m.unit) +
                  "\nSTRUCTURAL ESTIMATE, not a forecast: arithmetic on recorded annual values under written "
                  "assumptions.\nFormula: " +
                  m.formula + "\nInputs:\n- ";
  // The first bullet mark is already in the heading text, so only later inputs add a line break
  // and a dash.
  for (size_t i = 0; i < m.inputs.size(); ++i) s += (i ? "\n- " : "") + m.inputs[i];
  return s;
}

// Makes two passes over the index: one in edge order for producers, one group by group for
// importers and commodities. The group pass also collects stopped weight for the stock
// comparisons.
ShockCore shock_core(const TradeGraph& g, const ShockInput& input) {
  ShockCore core;
  const double f = shock_stopped_fraction(input);
  core.stopped_fraction = f;
  const TradeArchive& a = g.archive;
  // Owns the fallback index for the whole call, since ix is only a reference. An index already in
  // the graph is used unchecked, so its arrays must match g.edges in length and order.
  std::shared_ptr<const TradeGraphIndex> built;
  if (!g.index) built = std::make_shared<const TradeGraphIndex>(trade_graph_index(g.edges));
  const TradeGraphIndex& ix = g.index ? *g.index : *built;
  // The remainder keeps the position inside the per-edge tag arrays whatever value the enum holds.
  const size_t cp = static_cast<size_t>(input.chokepoint) % kChokepointCount;
  // Producers: one pass in edge order, as the sums are defined.
  std::vector<double> stopped_by_exporter(ix.exporters.size(), 0.0);
  for (size_t i = 0; i < g.edges.size(); ++i)
    if (ix.edge_tag[i][cp] != 255) stopped_by_exporter[ix.edge_exporter[i]] += ix.edge_value[i] * f;
  const auto world = world_values(a);
  struct PerCommodity {
    double stopped = 0;
    std::vector<RouteTag> rules;
  } per[kTradeCommodityCount];
  // Importer rows: each (importer, commodity) group in key order, its edges in edge order.
  for (size_t k = 0; k < ix.aggregates.size(); ++k) {
    const auto [importer, commodity] = ix.aggregates[k];
    // These values restart for each group; only the per-commodity sums and the stopped weights
    // carry over from one group to the next.
    double stopped_sum = 0;
    std::vector<RouteTag> rules;
    std::vector<std::pair<int64_t, double>> top;  // the four largest so far, earlier first on ties
    bool any = false;
    const auto w = world.find({importer, static_cast<uint8_t>(commodity)});
    double* kg = nullptr;
    uint64_t seen_tags = 0;  // tag ids below 64 already in rules
    for (uint32_t p = ix.aggregate_begin[k]; p < ix.aggregate_begin[k + 1]; ++p) {
      const uint8_t t = ix.group_tag[p][cp];
      if (t == 255) continue;
      any = true;
      const double stopped = ix.group_value[p] * f;
      stopped_sum += stopped;
      // The bit mask avoids comparing sentences for a tag this group has already met. Shifting a
      // 64-bit value by 64 or more is undefined, so higher ids go straight to add_rule, which
      // rejects repeats itself.
      if (t >= 64 || !(seen_tags >> t & 1)) {
        if (t < 64) seen_tags |= uint64_t{1} << t;
        add_rule(rules, ix.tags[t]);
      }
      const int64_t exporter = ix.group_exporter[p];
      // Moves up past strictly smaller values only, so an equal value lands behind the earlier
      // one. With 9, 7, 5, 2 in the list, a new 7 goes in third place and the 2 drops out, leaving
      // 9, 7, 7, 5.
      size_t at = top.size();
      while (at > 0 && total_order_key(top[at - 1].second) < total_order_key(stopped)) --at;
      if (at < 4) {
        top.insert(top.begin() + static_cast<std::ptrdiff_t>(at), {exporter, stopped});
        if (top.size() > 4) top.pop_back();
      }
      if (w != world.end() && !std::isnan(ix.group_weight[p])) {
        // The map entry is made on the first known weight, so a commodity whose stopped edges all
        // lack weights has no entry at all instead of a 0. The pointer saves repeated lookups
        // within the group.
        if (!kg) kg = &core.stopped_weight_kg[commodity];
        *kg += ix.group_weight[p] * f;
      }
    }
    // Skips groups with no edge through the chokepoint, and groups without a World total to divide
    // by. Nothing of a skipped group reaches the commodity sums, so numerator and denominator
    // cover the same importers.
    if (!any || w == world.end()) continue;
    PerCommodity& pc = per[static_cast<size_t>(commodity)];
    pc.stopped += stopped_sum;
    // The commodity metric quotes the rules of all its importers, each sentence once.
    for (const RouteTag& r : rules) add_rule(pc.rules, r);
    ImporterExposure ie;
    ie.importer_name = partner_name(a, importer);
    ie.importer = importer;
    ie.commodity = commodity;
    ie.stopped_usd = stopped_sum;
    const std::string line = "UN Comtrade public preview, annual " + std::to_string(a.year) + ", importer " +
                             ie.importer_name + " imports of HS " + std::string(commodity_hs_code(commodity)) +
                             ": total " + format_sci3(w->second) + " USD (partner = World)";
    ie.share =
        share_metric(ie.importer_name + " " + std::string(commodity_name(commodity)) + ": share of imports stopped",
                     stopped_sum, w->second,
                     "sum over exporters routed through the chokepoint of (annual import value x stopped "
                     "fraction), divided by the importer's recorded total import value",
                     {line}, input, rules);
    // Suppliers are ranked by stopped value, not by total sales to this importer.
    for (const auto& [code, v] : top) ie.top_suppliers.emplace_back(partner_name(a, code), v);
    core.importers.push_back(std::move(ie));
  }
  for (size_t ci = 0; ci < kTradeCommodityCount; ++ci) {
    const auto c = static_cast<TradeCommodity>(ci);
    double total = 0;
    size_t covered = 0;
    // Every importer with a World row counts in the total, even if none of its imports are
    // stopped; leaving those out would overstate the share. A commodity with a total of 0 gets no
    // entry.
    for (const auto& [key, v] : world)
      if (key.second == ci) total += v, ++covered;
    if (!(total > 0)) continue;
    const std::string line = "UN Comtrade public preview annual " + std::to_string(a.year) +
                             "; covered importers are the " + core::count_text(covered, "reporter") +
                             " fetched for HS " + std::string(commodity_hs_code(c)) + ", not the whole world";
    core.commodities.push_back(
        {c, share_metric("covered importers, " + std::string(commodity_name(c)) + ": share of imports stopped",
                         per[ci].stopped, total,
                         "sum of stopped value over covered importers divided by the sum of their recorded total "
                         "import values",
                         {line}, input, per[ci].rules)});
  }
  stable_sort_desc(core.importers, [](const ImporterExposure& e) { return e.stopped_usd; });
  // Removes rows with nothing stopped, as happens at closure 0 or full bypass. Their rules and
  // totals have already gone into the commodity figures, which therefore still appear, at 0%.
  std::erase_if(core.importers, [](const ImporterExposure& e) { return !(e.stopped_usd > 0); });
  // The share is of the exporter's recorded sales over all commodities and importers in the graph.
  // With 40 sold, 10 of it through the chokepoint and a stopped fraction of 0.5, the stopped value
  // is 5 and the share 12.5%.
  for (size_t k = 0; k < ix.exporters.size(); ++k)
    if (stopped_by_exporter[k] > 0)
      core.producers.push_back({partner_name(a, ix.exporters[k]), ix.exporters[k], stopped_by_exporter[k],
                                100 * stopped_by_exporter[k] / ix.sales[k]});
  stable_sort_desc(core.producers, [](const ProducerExposure& p) { return p.stopped_usd; });
  return core;
}

namespace {

// The table below fills these fields by position, so changing their order means changing each row.
struct SectorRow {
  std::string_view sector, etf, role;
  TradeCommodity commodity;
  std::string_view convention;
};
// The order here is the order of the sectors in the estimate. A sector takes one row per
// commodity, so Energy and Consumer staples appear more than once.
constexpr SectorRow kSectorLinks[] = {
    {"Energy", "XLE", "producer: sells the commodity", TradeCommodity::CrudeOil,
     "output side: direction of the price effect not estimated"},
    {"Energy", "XLE", "producer: sells the commodity", TradeCommodity::Lng,
     "output side: direction of the price effect not estimated"},
    {"Industrials (airlines, freight)", "XLI", "input: fuel cost", TradeCommodity::CrudeOil,
     "convention: jet and diesel fuel; no input-output weights"},
    {"Materials (chemicals)", "XLB", "input: feedstock", TradeCommodity::CrudeOil,
     "convention: petrochemical feedstock; no input-output weights"},
    {"Utilities", "XLU", "input: generation fuel", TradeCommodity::Lng,
     "convention: gas-fired power; US is a net LNG exporter, so US import share is small by construction"},
    {"Consumer staples (food)", "XLP", "input: grain", TradeCommodity::Wheat,
     "convention: food makers' grain input; no input-output weights"},
    {"Consumer staples (food)", "XLP", "input: grain", TradeCommodity::Maize,
     "convention: feed and sweetener input; no input-output weights"},
    {"Consumer staples (food)", "XLP", "input: oilseed", TradeCommodity::Soybeans,
     "convention: oilseed input; no input-output weights"},
    {"Agriculture basket", "DBA", "producer: sells the commodity", TradeCommodity::Wheat,
     "output side: direction of the price effect not estimated"},
};

struct CoverText {
  std::string_view covered, gaps;
};
// Looked up by the chokepoint's numeric value, so the entries must follow the enum's order and
// there must be one for each chokepoint. The texts repeat the routing rules in words and need
// updating when trade_routes changes.
constexpr CoverText kCover[] = {
    {"R1: crude and LNG of Saudi Arabia, UAE, Iraq, Kuwait, Iran, Qatar, Bahrain",
     "pipeline bypasses (East-West, Habshan-Fujairah) are not credited, so it slightly overstates; refined products "
     "and LPG are not among the fetched commodities"},
    {"R2: Gulf crude and LNG to East Asia; R7: Nigeria, Angola, Brazil, US crude and LNG to East Asia",
     "Russian, Kazakh and other crude and Australian LNG routings are not listed; Lombok and Sunda alternatives are "
     "not credited; importers outside the fetched set"},
    {"R3: Gulf crude and LNG to Europe, Turkey, North Africa; R6: Russian/Ukrainian grain and Russian crude to South "
     "and East Asia",
     "Baltic or Black Sea cargoes to the Gulf and Africa, Asian exports to Europe (beyond the fetched commodities) and "
     "Kazakh crude are not routed; the Cape alternative is not credited"},
    {"R3: Gulf crude and LNG to Europe and North Africa; R6: Russian/Ukrainian grain and Russian crude to South and "
     "East Asia",
     "same gaps as Suez, plus Red Sea ports of Saudi Arabia (Yanbu) and Egypt are not separated"},
    {"R5: US LNG and grain to Asia",
     "US crude to Asia, Latin American flows and Asian-origin cargoes to the US East Coast are not routed; Cape and "
     "Pacific-port alternatives are not credited"},
    {"R4: Ukrainian and Russian grain, Kazakh crude except to China; R4b: Russian crude, counted entirely as Black "
     "Sea loaded",
     "the true Black Sea share of Russian crude is unknown (R4b overstates it); Danube, Baltic and rail routes and "
     "Romanian, Bulgarian and Georgian flows are not modelled"},
};

}  // namespace

// Runs shock_core once and derives everything else from its result and the graph's node state.
// Parts that lack data are left empty or out of the lists, not filled with a guess.
ShockEstimate chokepoint_shock_estimate(const TradeGraph& g, const ShockInput& input) {
  ShockCore core = shock_core(g, input);
  ShockEstimate est;
  est.input = input;
  const TradeArchive& a = g.archive;
  // The pointer refers to an element of core.importers, so it may be used only until that list is
  // moved out at the end. Null means that no row with a stopped value above 0 exists.
  const auto us_row = [&](TradeCommodity c) -> const ImporterExposure* {
    for (const ImporterExposure& e : core.importers)
      if (e.importer == kUnitedStates && e.commodity == c) return &e;
    return nullptr;
  };
  for (const SectorRow& r : kSectorLinks) {
    SectorLink l{r.sector, r.etf, r.role, r.convention, r.commodity, std::nullopt, std::nullopt};
    // An exposure row gives its own share. Without one, a recorded US World row gives an explicit
    // 0%, and with neither us_share stays empty, so a reader can tell zero from not recorded.
    if (const ImporterExposure* e = us_row(r.commodity)) {
      l.us_share = e->share;
    } else if (world_row(a, kUnitedStates, r.commodity)) {
      ShockMetric m;
      m.label = "United States " + std::string(commodity_name(r.commodity)) + ": share of imports stopped";
      m.formula = "no US import edge is routed through this chokepoint under the written rules";
      m.inputs = {"UN Comtrade public preview annual " + std::to_string(a.year)};
      m.unit = "%";
      m.value = 0;
      l.us_share = std::move(m);
    }
    // Stays empty when no covered importer recorded a total above 0 for this commodity.
    for (const CommodityExposure& c : core.commodities)
      if (c.commodity == r.commodity) l.covered_share = c.share;
    est.sectors.push_back(std::move(l));
  }
  if (const auto& eia = g.nodes.eia_crude_stocks) {
    const TradeRow* w = world_row(a, kUnitedStates, TradeCommodity::CrudeOil);
    // The import rate is worked out from tonnage, so a World row without a net weight gives no
    // cover figure.
    if (w && w->net_weight_kg) {
      const double W = *w->net_weight_kg;
      const ImporterExposure* e = us_row(TradeCommodity::CrudeOil);
      const double s = e ? e->share.value / 100 : 0;
      // Goes from kg to tonnes, barrels, barrels per day and then the stopped part. 365e9 kg at a
      // 10% share is 365e6 t, 7.33e6 bbl a day and 733,000 stopped. The share is one of value, so
      // applying it to weight assumes a similar price per tonne for all suppliers.
      const double rate = W / 1000 * 7.33 / 365 * s;
      // With nothing stopped the rate is 0 and the days of cover would be infinite, so no metric
      // is given.
      if (rate > 0) {
        ShockMetric m;
        m.label = "US commercial crude stocks cover the stopped US imports for";
        m.formula =
            "stocks (bbl) divided by the stopped import rate (bbl/day) = US crude import weight x 7.33 bbl/t / 365 "
            "x stopped share; ignores SPR, domestic output, demand response and re-sourcing";
        m.unit = "days";
        // Stocks are in thousands of barrels, hence the factor 1000: 439,800 kbbl against 733,000
        // bbl a day last 600 days.
        m.value = eia->kbbl * 1000 / rate;
        m.inputs = {"EIA weekly US commercial crude stocks ex SPR " + format_fixed(eia->kbbl, 0) +
                        " kbbl, week ending " + format_day_iso(eia->day) + "; " + eia->provenance,
                    "UN Comtrade annual " + std::to_string(a.year) + " US crude imports " + format_sci3(W) +
                        " kg (netWgt, may be estimated by Comtrade)",
                    format_shortest(7.33) + " bbl per tonne (a typical average, assumed)",
                    "stopped share " + format_fixed(s * 100, 2) + "% from this shock (" +
                        std::string(chokepoint_name(input.chokepoint)) + " closed " +
                        format_fixed(input.closure * 100, 0) + "%)"};
        est.us_crude_cover = std::move(m);
      }
    }
  }
  for (TradeCommodity c : {TradeCommodity::Wheat, TradeCommodity::Maize, TradeCommodity::Soybeans}) {
    // No entry means that no stopped edge of this grain had a known weight. When only some had
    // one, the tonnage counts just those.
    const auto kg = core.stopped_weight_kg.find(c);
    if (kg == core.stopped_weight_kg.end()) continue;
    const WasdeEndingStocks* rec = nullptr;
    for (const WasdeEndingStocks& w : g.nodes.wasde)
      if (w.commodity == c) {
        // The first record of a commodity is used, so the order of nodes.wasde matters if it holds
        // several.
        rec = &w;
        break;
      }
    // Stocks not above 0 would give an infinite or negative share: no metric then.
    if (!rec || !(rec->million_tonnes > 0)) continue;
    // One million tonnes is 1e9 kg. A stopped 5.4e9 kg is 5.4 Mt, which against stocks of 270 Mt
    // gives 2%.
    const double mt = kg->second / 1e9;
    ShockMetric m;
    m.label = "stopped " + std::string(commodity_name(c)) + " against world ending stocks";
    m.formula =
        "stopped net weight over covered importers (Comtrade netWgt, kg to Mt) divided by the world ending-stocks "
        "estimate";
    m.unit = "% of world ending stocks";
    m.value = mt * 100 / rec->million_tonnes;
    m.inputs = {"stopped tonnage " + format_fixed(mt, 2) + " Mt per year (covered importers only, annual " +
                    std::to_string(a.year) + ")",
                "USDA WASDE world ending stocks " + format_fixed(rec->million_tonnes, 1) + " Mt, marketing year " +
                    rec->marketing_year + ", report of " + format_day_iso(rec->day) + "; " + rec->provenance};
    est.ending_stocks.push_back(std::move(m));
  }
  // Past episodes are chosen by chokepoint code alone; closure and bypass have no effect on them.
  for (const EpisodeEtfMoves& e : g.nodes.episode_moves)
    if (e.episode.code == chokepoint_code(input.chokepoint)) est.episodes.push_back(e);
  // Uses the same remainder as shock_core, so the texts describe the chokepoint whose edges were
  // summed.
  const CoverText& ct = kCover[static_cast<size_t>(input.chokepoint) % kChokepointCount];
  const std::string name(chokepoint_name(input.chokepoint));
  est.notes = {
      "Annual values from one year of UN Comtrade; no seasonality, no inventories in transit, no spot-market "
      "re-routing.",
      "Share routed under rules R1 to R7 (see routes): written geography assumptions, NOT a bound. Edges the rules do "
      "not list are missing (totals can be too low) and edges with other lanes are counted in full (too high). The "
      "bypass input scales the routed share.",
      "Covered for " + name + ": " + std::string(ct.covered) + ".",
      "Not modelled for " + name + ": " + std::string(ct.gaps) + ".",
      "Only the importers fetched are covered, not the whole world; shares are of their recorded imports.",
      "Volumes and shares only. Prices, earnings and sector returns are NOT estimated; recorded ETF moves over past "
      "collapses are shown separately as single observations."};
  // Moving comes last because us_row and the sector loop read these lists in place.
  est.importers = std::move(core.importers);
  est.producers = std::move(core.producers);
  est.commodities = std::move(core.commodities);
  return est;
}

}  // namespace qx::macro
