// The Graph page's views: the supply graph's layout (a golden and a property over
// sizes), its highlight and click rules, the detail and traffic tables, the shock
// inputs and the page's texts on a small graph.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/painter.hpp"
#include "macro/ui/pages/graph/page.hpp"
#include "macro/ui/pages/graph/tables.hpp"
#include "macro/ui/pages/graph/view.hpp"
#include "macro/ui/pages/pages.hpp"
#include "macro/ui/shell/shell.hpp"
#include "macro/ui/tests/test_support.hpp"

namespace qx::macro_ui {
namespace {

using macro::TradeCommodity;

// Every view and grid here except one table test is painted with this palette, and so is the
// committed reference dump, which records colours as hex. Changing one of these greys can
// therefore change the expected text as well as the picture.
MacroPalette pal() {
  return macro_palette({rgba(27, 27, 27), rgba(230, 230, 230), rgba(150, 150, 150), true});
}

// Label and value vary while formula, input line and unit stay fixed. Tests that check hover text
// compare with metric_plain_text of the same metric, so they don't depend on the wording chosen
// here.
macro::ShockMetric metric(std::string label, double v) {
  macro::ShockMetric m;
  m.label = std::move(label);
  m.formula = "stopped / total";
  m.inputs = {"input line"};
  m.unit = "%";
  m.value = v;
  return m;
}

// The share is 12.5 whatever `usd` is, so shares built here don't add up across importers and must
// not be used to check sums. The second supplier's 1.25e9 is an exact tie when cut to one decimal
// and prints as "1.2 bn", which several expectations rely on.
macro::ImporterExposure importer(std::string name, double usd, TradeCommodity c = TradeCommodity::CrudeOil) {
  macro::ImporterExposure e;
  e.importer_name = name;
  e.commodity = c;
  e.stopped_usd = usd;
  e.share = metric(name + " share", 12.5);
  e.top_suppliers = {{"Saudi Arabia", 3e9}, {"UAE", 1.25e9}};
  return e;
}

// An empty optional leaves that share unset, which is not the same as 0. An unset US share reads
// "n/a" or is passed over when a covered share exists, while a US share of 0 with no covered share
// keeps the sector off the graph and out of the table.
macro::SectorLink sector(std::string_view name, std::string_view etf, TradeCommodity c, std::optional<double> us,
                         std::optional<double> covered) {
  macro::SectorLink l{name, etf, "input: fuel cost", "convention: written", c, std::nullopt, std::nullopt};
  if (us) l.us_share = metric("US share", *us);
  if (covered) l.covered_share = metric("covered share", *covered);
  return l;
}

// Two crude importers (4e9 and 1e9 stopped) and three crude sectors.
macro::ShockEstimate golden_shock() {
  macro::ShockEstimate e;
  // The inputs are fractions: closed 1.0 and re-routed 0.25 stop 1.0 * (1 - 0.25) = 0.75 of the
  // cargo, the 75.0% expected in the chokepoint's hover text.
  e.input = {1.0, 0.25, macro::Chokepoint::Hormuz};
  e.importers = {importer("Japan", 4e9), importer("Korea", 1e9)};
  // Utilities stands second on purpose for the index checks: leaving it undrawn makes a drawn
  // box's number differ from its place in this list, so mixing up the two numberings shows.
  e.sectors = {sector("Energy", "XLE", TradeCommodity::CrudeOil, 5, 40),
               sector("Utilities", "XLU", TradeCommodity::Lng, 0, std::nullopt),  // not drawn
               sector("Industrials (airlines, freight)", "XLI", TradeCommodity::CrudeOil, std::nullopt, 40),
               sector("Materials (chemicals)", "XLB", TradeCommodity::CrudeOil, 7.5, std::nullopt)};
  return e;
}

TEST(GraphView, GoldenAt900) {
  const macro::ShockEstimate e = golden_shock();
  const auto L = supply_graph_layout(e, std::nullopt, 0, 0, 900, pal());
  ASSERT_TRUE(L);
  // The height follows the fullest column, counted as at least three rows: 54 * 3 + 30 = 192 for
  // two importers and three drawn sectors.
  EXPECT_EQ(L->area[3], 192);
  EXPECT_EQ(L->box_w, 264);
  ASSERT_EQ(L->importers.size(), 2u);
  EXPECT_FLOAT_EQ(L->importers[0].rect[1], 40.5f);
  EXPECT_FLOAT_EQ(L->importers[1].rect[1], 119.5f);
  ASSERT_EQ(L->chokepoint_edges.size(), 2u);
  // Edge width grows linearly from 1 to 12 with the stopped value against the largest one: 4e9
  // gives 1 + 11 * 1 = 12, and 1e9 gives 1 + 11 * 0.25 = 3.75.
  EXPECT_FLOAT_EQ(L->chokepoint_edges[0].width, 12);
  EXPECT_FLOAT_EQ(L->chokepoint_edges[1].width, 3.75f);
  // sector_of leads from a drawn box back to its entry in the estimate. Drawn box 1 is entry 2,
  // because entry 1 (Utilities) has no box.
  EXPECT_EQ(L->sector_of, (std::vector<size_t>{0, 2, 3}));
  EXPECT_EQ(L->sector_edges.size(), 6u);  // both importers to the three crude sectors
  EXPECT_EQ(L->chokepoint.subtitle, "100% closed, 25% re-routed");
  EXPECT_NE(L->chokepoint.hover.find("Stopped share of the exposed cargo 75.0%"), std::string::npos);
  EXPECT_EQ(L->importers[0].subtitle, "crude oil  4.0 bn/yr, 12.5%");
  EXPECT_EQ(L->sectors[2].title, "Materials (chemicals) (XLB)");
  EXPECT_EQ(L->sectors[2].subtitle, "crude oil  7.5% of imports stopped");
  EXPECT_TRUE(L->sectors[2].hover.ends_with("\n"));  // no covered estimate: an empty last line
  EXPECT_TRUE(L->importers[0].hover.ends_with("\nSaudi Arabia 3.0 bn, UAE 1.2 bn"));

  // The view must agree with the layout checked above: same height, and no text returned because
  // nothing is selected.
  MacroPainter p;
  const GraphViewResult r = supply_graph_view(p, 0, 0, 900, e, std::nullopt, pal());
  EXPECT_EQ(r.height, 192);
  EXPECT_FALSE(r.text);
  const std::string golden = std::string(QX_MACRO_SOURCE_DIR) + "/src/macro/ui/tests/data/graph_view_900.txt";
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // read back below. A run with the variable set compares the dump with what it has just written
  // and so proves nothing by itself. This reference has its own variable, apart from the
  // QX_UPDATE_GOLDENS that golden.hpp reads.
  if (std::getenv("QX_UPDATE_REFERENCES")) std::ofstream(golden) << macro_paint_dump(p);
  std::stringstream want;
  // A file that can't be opened leaves `want` empty, so a missing reference fails the comparison
  // instead of passing unnoticed.
  want << std::ifstream(golden).rdbuf();
  EXPECT_EQ(macro_paint_dump(p), want.str());
}

TEST(GraphView, ABezierKeepsItsFourPoints) {
  MacroPainter p;
  // With both flags false the edge has its normal look and takes the second colour; the blue
  // passed first must not appear.
  graph_edge(rgba(0, 0, 255), rgba(100, 100, 100, 200), p, {0, 0, 100, 40}, {300, 100, 100, 40}, 2.5f, false, false);
  ASSERT_EQ(p.ops.size(), 1u);
  const PaintOp& o = p.ops[0];
  EXPECT_EQ(o.kind, PaintKind::Bezier);
  ASSERT_EQ(o.points.size(), 4u);
  // P0 the source's right middle, P3 the target's left middle, controls half-way along x.
  EXPECT_EQ(o.points[0], (std::array<float, 2>{100, 20}));
  EXPECT_EQ(o.points[1], (std::array<float, 2>{200, 20}));
  EXPECT_EQ(o.points[2], (std::array<float, 2>{200, 120}));
  EXPECT_EQ(o.points[3], (std::array<float, 2>{300, 120}));
  // The alpha is 200 * 0.4 = 80, which is the 50 in hex at the end of the dumped colour below.
  EXPECT_EQ(o.colour, rgba(100, 100, 100, 80));  // normal: 0.4 of its opacity
  EXPECT_EQ(macro_paint_dump(p), "bezier 100,20 200,20 200,120 300,120 w2.5 #64646450\n");
}

// Checks rules that hold at any size instead of exact positions, so spacing can be tuned without
// rewriting it. A failure prints `at`, the importer count, sector count and width that broke the
// rule.
TEST(GraphView, LayoutPropertyOverSizes) {
  const MacroPalette pl = pal();
  // Importers run through every count from 0 to 20 and sectors through 0, 1, 2, 3, 4, 8, 12, 16
  // and 20. With six widths that makes 21 * 9 * 6 = 1134 layouts, dense where the three-row
  // minimum and the importer cap matter.
  for (size_t ni = 0; ni <= 20; ++ni)
    for (size_t ns = 0; ns <= 20; ns += (ns < 4 ? 1 : 4))
      for (float W : {200.0f, 377.0f, 498.0f, 900.0f, 1333.0f, 2000.0f}) {
        macro::ShockEstimate e;
        e.input = {0.7, 0.1, macro::Chokepoint::Suez};
        // Values fall from 20e9 in steps of 1e9 and stay positive, so importers arrive largest
        // first. Alternating commodities leave some importer and sector pairs unconnected.
        for (size_t i = 0; i < ni; ++i)
          e.importers.push_back(importer("I" + std::to_string(i), 1e9 * double(20 - i),
                                         i % 2 ? TradeCommodity::Wheat : TradeCommodity::CrudeOil));
        for (size_t j = 0; j < ns; ++j)
          e.sectors.push_back(sector("S", "X", j % 2 ? TradeCommodity::Wheat : TradeCommodity::CrudeOil, 1, 2));
        const std::string at = std::to_string(ni) + " " + std::to_string(ns) + " " + std::to_string(W);
        // At most eight importers are drawn, numbered 0 to 7, so a selection of 8 is stale at
        // every size. The origin (10, 20) is off zero so that a coordinate that forgets to add it
        // breaks the bounds below.
        const auto L = supply_graph_layout(e, GraphSelection{GraphPick::Importer, 8}, 10, 20, W, pl);
        // Only when both columns are empty is there no layout; one filled column is enough to get
        // one.
        if (ni == 0 && ns == 0) {
          EXPECT_FALSE(L) << at;
          continue;
        }
        ASSERT_TRUE(L) << at;
        const size_t di = std::min<size_t>(ni, 8);
        EXPECT_EQ(L->importers.size(), di) << at;
        // Few boxes still give 54 * 3 + 30 = 192, and 20 sectors give 54 * 20 + 30 = 1110.
        // Importers count after the cap, so beyond eight rows only sectors can make the area
        // taller.
        EXPECT_EQ(L->area[3], 54 * float(std::max<size_t>({3, di, ns})) + 30) << at;
        EXPECT_GE(L->box_w, 130);
        EXPECT_LE(L->box_w, 280);
        const auto& A = L->area;
        for (const auto* col : {&L->importers, &L->sectors}) {
          for (size_t k = 0; k < col->size(); ++k) {
            const auto& r = (*col)[k].rect;
            EXPECT_GE(r[1], A[1] + 24) << at;  // below the titles
            EXPECT_LE(r[1] + r[3], A[1] + A[3]) << at;
            if (k > 0) EXPECT_GE(r[1], (*col)[k - 1].rect[1] + (*col)[k - 1].rect[3]) << at;  // apart
            EXPECT_FALSE((*col)[k].selected) << at;  // a stale selection outlines nothing
          }
        }
        EXPECT_GE(L->chokepoint.rect[1], A[1] + 24);
        EXPECT_LE(L->chokepoint.rect[1] + L->chokepoint.rect[3], A[1] + A[3]);
        // A box is never narrower than 130, so three columns of boxes can't fit side by side in a
        // width such as 200. The right-hand bound is therefore asked for only from 498 up, while
        // the vertical bounds hold at every width.
        if (W >= 498) {  // columns wide enough for their boxes: everything inside the area
          for (const auto* col : {&L->importers, &L->sectors})
            for (const auto& b : *col) EXPECT_LE(b.rect[0] + b.rect[2], A[0] + A[2] + 0.01f) << at;
        }
        for (const auto* edges : {&L->chokepoint_edges, &L->sector_edges})
          for (const GraphEdgeShape& g : *edges) {
            EXPECT_GE(g.width, 1) << at;
            EXPECT_LE(g.width, 12) << at;
            EXPECT_EQ(g.look, EdgeLook::Dim) << at;  // importer 8 is never drawn: stale, all dimmed
          }
        for (size_t i = 0; i < di; ++i) {
          MacroPainter p;
          // Chokepoint edge i belongs to importer box i; the pairing is by position alone, so both
          // lists must keep the same order.
          const GraphEdgeShape& g = L->chokepoint_edges[i];
          graph_edge(pl.blue, pl.steel, p, g.from, g.to, g.width, false, true);
          EXPECT_FLOAT_EQ(p.ops[0].points[0][0], L->chokepoint.rect[0] + L->chokepoint.rect[2]);  // right edge
          EXPECT_FLOAT_EQ(p.ops[0].points[3][0], L->importers[i].rect[0]);                        // left edge
        }
      }
}

TEST(GraphView, HighlightRules) {
  // Egypt becomes importer 2 and adds the only wheat edges. Consumer staples is entry 4 of the
  // estimate but drawn box 3, since Utilities has no box.
  const macro::ShockEstimate e = [] {
    macro::ShockEstimate s = golden_shock();
    s.importers.push_back(importer("Egypt", 2e9, TradeCommodity::Wheat));
    s.sectors.push_back(sector("Consumer staples (food)", "XLP", TradeCommodity::Wheat, 3, 4));
    return s;
  }();
  // Turns the looks into one digit per edge, in edge order: 0 is normal, 1 lit and 2 dimmed. The
  // expected strings depend on the order of EdgeLook's values, so reordering that enum breaks
  // them.
  const auto looks = [](const std::vector<GraphEdgeShape>& v) {
    std::string out;
    for (const auto& g : v) out += char('0' + int(g.look));
    return out;
  };
  const auto none = supply_graph_layout(e, std::nullopt, 0, 0, 900, pal());
  EXPECT_EQ(looks(none->chokepoint_edges), "000");
  const auto imp = supply_graph_layout(e, GraphSelection{GraphPick::Importer, 1}, 0, 0, 900, pal());
  EXPECT_EQ(looks(imp->chokepoint_edges), "212");
  // Sector edges are grouped by importer, then by sector of the same commodity: 3 + 3 + 1 = 7.
  // Picking Korea lights its own three, the fourth to the sixth.
  EXPECT_EQ(looks(imp->sector_edges), "2221112");  // Japan x3, Korea x3, Egypt x1
  EXPECT_TRUE(imp->importers[1].selected);
  // The wheat sector: the wheat importer's edge and the edges into it light up.
  const auto sec = supply_graph_layout(e, GraphSelection{GraphPick::Sector, 3}, 0, 0, 900, pal());
  // A selection's number counts drawn boxes, so 3 means Consumer staples here. Only Egypt deals in
  // wheat, so only its edge from the chokepoint and its edge into the sector are lit.
  EXPECT_EQ(looks(sec->chokepoint_edges), "221");
  EXPECT_EQ(looks(sec->sector_edges), "2222221");
  EXPECT_TRUE(sec->sectors[3].selected);
}

TEST(GraphView, ClicksAndTheSelectedText) {
  const macro::ShockEstimate e = golden_shock();
  std::optional<GraphSelection> sel;
  const auto L = supply_graph_layout(e, sel, 0, 0, 900, pal());
  // Not the true middle but a point 20 in from the top left corner, which is all a hit test needs.
  const auto centre = [](const GraphBoxShape& b) { return std::array<float, 2>{b.rect[0] + 20, b.rect[1] + 20}; };
  const auto [ix, iy] = centre(L->importers[1]);
  // A pick id names the column and the drawn box. The chokepoint can't be selected: its id ends in
  // "none", which clears the selection when clicked.
  EXPECT_EQ(graph_pick_at(*L, ix, iy), "graph:pick:imp:1");
  EXPECT_EQ(graph_pick_at(*L, centre(L->chokepoint)[0], centre(L->chokepoint)[1]), "graph:pick:none");
  EXPECT_EQ(graph_hover_at(*L, centre(L->chokepoint)[0], centre(L->chokepoint)[1]), L->chokepoint.hover);
  // Box edges count as inside.
  EXPECT_EQ(graph_pick_at(*L, L->sectors[0].rect[0], L->sectors[0].rect[1]), "graph:pick:sec:0");
  EXPECT_TRUE(graph_view_click(sel, "graph:pick:imp:1"));
  ASSERT_TRUE(sel);
  MacroPainter p;
  // Pointer and selection are both on Korea. Selecting gives the returned text and pointing gives
  // the hit area, and only the box under the pointer registers one, so exactly one hit is
  // expected.
  p.pointer = std::array<float, 2>{ix, iy};
  const GraphViewResult r = supply_graph_view(p, 0, 0, 900, e, sel, pal());
  EXPECT_EQ(r.text, L->importers[1].hover);
  ASSERT_EQ(p.hits.size(), 1u);
  EXPECT_EQ(p.hits[0].id, "graph:pick:imp:1");
  EXPECT_EQ(p.hits[0].tooltip, L->importers[1].hover);
  EXPECT_EQ(p.hits[0].tooltip_width, 420);
  EXPECT_TRUE(graph_view_click(sel, "graph:pick:imp:1"));  // the selected box again clears
  EXPECT_FALSE(sel);
  EXPECT_TRUE(graph_view_click(sel, "graph:pick:sec:2"));
  EXPECT_TRUE(graph_view_click(sel, "graph:pick:none"));
  EXPECT_FALSE(sel);
  // An id whose number can't be read is not taken as a click, which the caller learns from the
  // false result.
  EXPECT_FALSE(graph_view_click(sel, "graph:pick:imp:x"));
  // A stale selection returns nothing.
  sel = GraphSelection{GraphPick::Sector, 3};
  // The estimate lists four sectors but draws three, numbered 0 to 2. Selection 3 would be valid
  // as an entry number and is stale as a box number.
  MacroPainter q;
  EXPECT_FALSE(supply_graph_view(q, 0, 0, 900, e, sel, pal()).text);
}

// With no importers and both of the only sector's shares at 0, the view paints its notice instead
// of boxes and leaves nothing to click. A covered share that is present but 0 doesn't earn the
// sector a box.
TEST(GraphView, NothingToDraw) {
  macro::ShockEstimate e;
  e.sectors = {sector("Utilities", "XLU", TradeCommodity::Lng, 0, 0)};
  MacroPainter p;
  const GraphViewResult r = supply_graph_view(p, 0, 0, 900, e, std::nullopt, pal());
  EXPECT_FALSE(r.text);
  EXPECT_NE(macro_paint_dump(p).find(std::string(kGraphNothing)), std::string::npos);
  EXPECT_TRUE(p.hits.empty());
}

// Collects one column's texts below the header, starting from row 1. Every row must have a cell
// `c`, as there is no bounds check.
std::vector<std::string> column(const GraphRows& rows, size_t c) {
  std::vector<std::string> out;
  for (size_t r = 1; r < rows.size(); ++r) out.push_back(rows[r][c].text);
  return out;
}

TEST(GraphTables, RowsAndCells) {
  macro::ShockEstimate e;
  for (int i = 0; i < 25; ++i) e.importers.push_back(importer("I" + std::to_string(i), 2.5e9));
  // Importer 0 is table row 1, because row 0 is the header. Only this row loses its suppliers, and
  // row 2 shows the usual text for comparison.
  e.importers[0].top_suppliers.clear();
  e.producers = {{"Saudi Arabia", 682, 2.5e9, 12.345}};
  const GraphRows imp = graph_importer_rows(e);
  // 25 importers go in, and the table keeps the first ten in their given order, so row 10 is I9.
  ASSERT_EQ(imp.size(), 11u);  // header and the first ten
  EXPECT_EQ(imp[0][4].text, "largest exposed suppliers");
  EXPECT_EQ(imp[10][0].text, "I9");
  EXPECT_EQ(imp[1][4].text, "");  // no suppliers: an empty cell
  EXPECT_EQ(imp[2][4].text, "Saudi Arabia 3.0 bn, UAE 1.2 bn");
  EXPECT_EQ(imp[1][2].text, "12.5%");
  EXPECT_EQ(imp[1][2].tip, macro::metric_plain_text(e.importers[0].share));
  EXPECT_EQ(imp[1][3].text, "2.5 bn");
  const GraphRows ex = graph_exporter_rows(e);
  EXPECT_EQ(ex[1][1].text, "2.5 bn");
  EXPECT_EQ(ex[1][2].text, "12.3%");
  // Sectors: a US share of 0 without a covered share is not listed.
  e.sectors = {sector("Utilities", "XLU", TradeCommodity::Lng, 0, std::nullopt)};
  // One row is the header alone: the only sector isn't listed.
  EXPECT_EQ(graph_sector_rows(e).size(), 1u);
  e.sectors.push_back(sector("Energy", "XLE", TradeCommodity::CrudeOil, 1.234, std::nullopt));
  e.sectors.push_back(sector("Materials (chemicals)", "XLB", TradeCommodity::CrudeOil, 0.5, 2.5));
  const GraphRows sec = graph_sector_rows(e);
  ASSERT_EQ(sec.size(), 3u);
  EXPECT_EQ(column(sec, 4), (std::vector<std::string>{"1.23%", "0.50%"}));
  EXPECT_EQ(column(sec, 5), (std::vector<std::string>{"n/a", "2.50%"}));
  // Row 2 matches entry 2 only because the unlisted Utilities at entry 0 makes up for the header
  // row. Adding a listed sector in front of the others would shift this.
  EXPECT_EQ(sec[2][5].tip, macro::metric_plain_text(*e.sectors[2].covered_share));
  EXPECT_EQ(sec[1][0].tip, "convention: written");  // name and role show the mapping
  EXPECT_EQ(sec[1][2].tip, "convention: written");
  EXPECT_TRUE(sec[1][5].tip.empty());
  e.commodities = {{TradeCommodity::Lng, metric("LNG", 33.333)}};
  const GraphRows com = graph_commodity_rows(e);
  EXPECT_EQ(com[1][0].text, "LNG");
  EXPECT_EQ(com[1][1].text, "33.33%");
}

// The four states cover the cases of missing = 1 - recent mean / baseline: Hormuz 1 - 20/80 = 75%,
// Suez 1 - 62/80 = 22.5%, Panama without a baseline "n/a", and Malacca 1 - 95/80 = -18.75%,
// clamped to 0. The other three start as copies of the first, so only the fields set after the
// copy differ.
SupplyGraph traffic_graph() {
  SupplyGraph g;
  macro::ChokepointState a;
  a.chokepoint = macro::Chokepoint::Hormuz;
  a.baseline = 80;
  a.baseline_method = "mean of 90 days";
  a.recent_mean = 20;
  a.last_value = 18.4;
  // Days are counted from 1970-01-01, which makes 20454 the 2026-01-01 expected in the table.
  a.last_day = 20454;
  a.recorded_days = 400;
  a.provenance = "source portwatch";
  macro::ChokepointState b = a;
  b.chokepoint = macro::Chokepoint::Suez;
  b.recent_mean = 62;
  macro::ChokepointState c = a;
  c.chokepoint = macro::Chokepoint::Panama;
  c.baseline.reset();
  macro::ChokepointState d = a;
  d.chokepoint = macro::Chokepoint::Malacca;
  d.recent_mean = 95;
  g.nodes.chokepoints = {a, b, c, d};
  return g;
}

// A last cell too long for the card would run over its edge and be cut unread: it ends in
// "..." inside the card and its whole text is its hover text; a shorter one is left whole.
TEST(GraphTables, ALastCellTooLongForTheCardEndsInDotsWithItsWholeTextOnHover) {
  const std::string suppliers = "Saudi Arabia 3.0 bn, United Arab Emirates 1.2 bn, Iraq 0.9 bn, Kuwait 0.4 bn";
  const GraphRows rows{{{"importer", {}}, {"largest exposed suppliers", {}}}, {{"Japan", {}}, {suppliers, {}}}};
  MacroPainter p;
  const float width = 300;
  // The grid starts at x 0, so `width` is also the card's right edge in the check below. Cell hit
  // ids are the prefix, the row and the column, hence "t:1:1" for the supplier cell. The cells
  // carry no tips of their own, so a tooltip there can only come from the shortening.
  graph_grid(p, 0, 0, width, rows, "t", dark());
  const PaintOp* cut = nullptr;
  for (const PaintOp& o : p.ops)
    if (o.kind == PaintKind::Text && o.text.ends_with("...")) cut = &o;
  ASSERT_TRUE(cut);
  // Without its three dots the shortened text must be the true beginning of the full one.
  EXPECT_TRUE(suppliers.starts_with(cut->text.substr(0, cut->text.size() - 3)));
  EXPECT_LE(cut->rect[0] + p.measure(cut->text, cut->size, cut->font), width) << "inside the card";
  const auto hit = [](const MacroPainter& m) -> const HitArea* {
    for (const HitArea& h : m.hits)
      if (h.id == "t:1:1") return &h;
    return nullptr;
  };
  ASSERT_TRUE(hit(p));
  EXPECT_EQ(hit(p)->tooltip, suppliers);
  MacroPainter wide;
  graph_grid(wide, 0, 0, 4000, rows, "t", dark());
  bool whole = false;
  for (const PaintOp& o : wide.ops) whole = whole || (o.kind == PaintKind::Text && o.text == suppliers);
  EXPECT_TRUE(whole);
  // At 4000 wide the text fits and the cell has no tip, so it registers no hit area at all.
  EXPECT_FALSE(hit(wide)) << "no hover text of its own";
}

TEST(GraphTables, TrafficRowsAndTheRecordedClosure) {
  const SupplyGraph g = traffic_graph();
  const GraphRows rows = traffic_table_rows(g);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(column(rows, 4), (std::vector<std::string>{"75.0%", "22.5%", "n/a", "0.0%"}));
  // 75% takes the warning colour; Suez at 22.5% stays just under the limit and keeps 0, meaning no
  // colour of its own.
  EXPECT_EQ(rows[1][4].colour, kGraphWarning);  // above 0.25
  EXPECT_EQ(rows[2][4].colour, 0u);
  EXPECT_EQ(column(rows, 3), (std::vector<std::string>{"80.0", "80.0", "n/a", "80.0"}));
  EXPECT_EQ(rows[1][1].text, "2026-01-01");
  EXPECT_TRUE(rows[3][4].tip.empty());
  EXPECT_EQ(rows[1][0].tip,
            "Strait of Hormuz\nLatest recorded day 2026-01-01: 18 vessels; 7-day mean 20.0\nBaseline 80.0 (mean of 90 "
            "days)\nFormula: missing = 1 - 7-day mean / baseline, clamped to 0..1\nSample: 400 recorded days\nsource "
            "portwatch");
  {
    SupplyGraph one = g;
    one.nodes.chokepoints.resize(1);
    // Exactly one recorded day must read "day" and not "days".
    one.nodes.chokepoints[0].recorded_days = 1;
    EXPECT_NE(traffic_table_rows(one)[1][0].tip.find("\nSample: 1 recorded day\n"), std::string::npos);
  }
  {
    // Strong header labels and plain value labels, all at the body size, each centred in
    // its row.
    MacroPainter p;
    const float h = graph_grid(p, 0, 0, 900, rows, "traffic", pal());
    EXPECT_EQ(h, 5 * 22.0f);
    for (const auto& [text, face] :
         {std::pair{"missing vs baseline", FontFamily::Strong}, std::pair{"Strait of Hormuz", FontFamily::Proportional},
          std::pair{"75.0%", FontFamily::Proportional}}) {
      const PaintOp* o = nullptr;
      for (const PaintOp& q : p.ops)
        if (q.kind == PaintKind::Text && q.text == text) o = &q;
      ASSERT_TRUE(o) << text;
      EXPECT_EQ(o->font, face) << text;
      EXPECT_EQ(o->size, 14.5f) << text;
      // Rows are 22 high and the grid starts at y 0, so removing the remainder of the division by
      // 22 gives the top of the row the text is in. At another start this sum would not hold.
      const float top = o->rect[1] - std::fmod(o->rect[1], 22.0f);
      EXPECT_FLOAT_EQ(o->rect[1] - top, (22 - macro_line_height(14.5f)) / 2) << text;
    }
  }

  GraphWorkerSlot slot;
  // The slot begins on Hormuz, so the recorded closure below is its 75%. Re-routed starts at 30 to
  // show that taking the recorded closure also puts it back to 0, which leaves exactly 75% of the
  // cargo stopped.
  slot.result = g;
  slot.rerouted_pct = 30;
  slot.recompute = false;
  EXPECT_TRUE(graph_use_recorded_closure(slot));
  EXPECT_EQ(slot.closed_pct, 75);
  EXPECT_EQ(slot.rerouted_pct, 0);
  EXPECT_TRUE(slot.recompute);
  slot.recompute = false;
  graph_pick_chokepoint(slot, macro::Chokepoint::Hormuz);  // the chosen one: nothing changes
  EXPECT_FALSE(slot.recompute);
  graph_pick_chokepoint(slot, macro::Chokepoint::Panama);
  EXPECT_TRUE(slot.recompute);
  slot.recompute = false;
  EXPECT_FALSE(graph_use_recorded_closure(slot));  // no baseline: nothing changes
  EXPECT_FALSE(slot.recompute);
  graph_pick_chokepoint(slot, macro::Chokepoint::BabElMandeb);  // no state at all
  slot.recompute = false;
  EXPECT_FALSE(graph_use_recorded_closure(slot));
  EXPECT_EQ(slot.closed_pct, 75);
  // Setting the value already held asks for no new estimate, so a slider reporting the same number
  // on each frame costs nothing.
  graph_set_closed_pct(slot, 75);
  EXPECT_FALSE(slot.recompute);
  graph_set_closed_pct(slot, 140);  // the slider's range holds
  EXPECT_EQ(slot.closed_pct, 100);
  EXPECT_TRUE(slot.recompute);
  // What the slider's number box makes of "*1e999" typed over a 0 (0 times endless) is no
  // number: both shocks keep what they had and nothing is worked out again.
  for (const auto set : {&graph_set_closed_pct, &graph_set_rerouted_pct}) {
    slot.closed_pct = 40;
    slot.rerouted_pct = 0;
    slot.recompute = false;
    set(slot, std::numeric_limits<float>::quiet_NaN());
    // Not-a-number needs its own check: it compares unequal to everything, so a plain "has it
    // changed" test would let it in. Whichever setter is called, both percentages must stay as
    // they were.
    EXPECT_EQ(slot.closed_pct, 40);
    EXPECT_EQ(slot.rerouted_pct, 0);
    EXPECT_FALSE(slot.recompute);
  }
}

// Six edges between two producers and three consumers; four panel notes; one episode.
SupplyGraph page_graph() {
  SupplyGraph g;
  g.archive.year = 2023;
  g.archive.files_parsed = 3;
  g.archive.notes = {"imp_1.json: no rows"};
  g.archive.partner_names = {{682, "Saudi Arabia"}, {784, "UAE"}, {392, "Japan"}, {410, "Korea"}, {156, "China"}};
  // Three importers times two exporters give the six edges the tests count. Years and values are
  // equal, so the pairs differ only in their country codes.
  for (int64_t imp : {392, 410, 156})
    for (int64_t exp : {682, 784}) {
      macro::TradeRow r;
      r.reporter = imp, r.partner = exp, r.value_usd = 1e9, r.year = 2023;
      g.archive.rows.push_back(r);
    }
  // Rows with partner 0 carry the reporter's total from the whole world, here 4e9 against 2e9 from
  // the two named partners. They make no edge: nine rows go in and six edges come out.
  for (int64_t imp : {392, 410, 156}) {
    macro::TradeRow w;
    w.reporter = imp, w.partner = 0, w.value_usd = 4e9, w.year = 2023;
    g.archive.rows.push_back(w);
  }
  // Routing reads the archive's rows, so it has to come after both loops.
  g.edges = macro::route_trade_edges(g.archive);
  g.nodes.notes = {"a", "b", "c", "d"};
  g.nodes.lake_rows_read = 77;
  g.nodes.chokepoints = traffic_graph().nodes.chokepoints;
  macro::EpisodeEtfMoves ep;
  ep.episode.code = "HORMUZ";
  // Day 20000 is 2024-10-04; the days around it, 19993 and 20028, are 2024-09-27 and 2024-11-01.
  // The episode line prints all three.
  ep.episode.start_day = 20000;
  ep.before_day = 19993;
  ep.after_day = 20028;
  ep.etf_moves = {{"XLE", "Energy", 3.21}, {"XLU", "Utilities", -1.04}};
  g.nodes.episode_moves = {ep};
  g.build_ms = 12.4;
  return g;
}

std::vector<std::string> texts(const MacroPainter& p) {
  std::vector<std::string> out;
  for (const PaintOp& o : p.ops)
    if (o.kind == PaintKind::Text) out.push_back(o.text);
  return out;
}

// Every painted text ends with a line break here, so searching for a title plus "\n" finds only a
// text that ends with it. Wrapped text is painted as several pieces, and a search across a wrap
// would miss.
std::string joined(const MacroPainter& p) {
  std::string out;
  for (const std::string& t : texts(p)) out += t + "\n";
  return out;
}

// Follows one page state from waiting for the lake through the first graph, a changed shock and an
// opened section to a reload in progress. The steps build on each other: later checks use the
// graph and inputs left by earlier ones, so their order matters.
TEST(GraphPage, TextsOnASmallGraph) {
  const SupplyGraph g = page_graph();
  EXPECT_EQ(g.edges.size(), 6u);
  EXPECT_EQ(
      graph_summary_text(g),
      "Edges: UN Comtrade public preview, annual 2023 imports by partner, 3 files parsed (1 empty or unreadable), "
      "6 edges. Node state: IMF PortWatch (4 chokepoints), EIA, USDA WASDE, Yahoo sector ETFs; lake rows read 77. "
      "Routing through chokepoints is a written assumption, not data. Built in 12 ms. Nodes: 2 producers, 4 "
      "chokepoints, 3 consumers, 6 sectors.");
  EXPECT_EQ(graph_episode_line(g.nodes.episode_moves[0]),
            "Recorded analogue, ONE episode, not a forecast: collapse from 2024-10-04 (2024-09-27 to 2024-11-01): XLE "
            "+3.2%  XLU -1.0%");

  auto spawns = std::make_shared<testing::Spawns>();
  auto clock = std::make_shared<testing::Clock>();
  MacroTabState s = testing::state_with(spawns, clock);
  s.page = MacroPage::Graph;
  // The job holds its own copy of the graph and returns it on every run, so the results can be
  // compared with `g`.
  s.graph_job = [g](const std::string&, int64_t) { return g; };
  MacroPainter before;
  macro_page_body(before, s, 1000, pal());
  EXPECT_TRUE(spawns->names.empty());  // no lake yet: no start
  EXPECT_NE(joined(before).find(std::string(kGraphIdle)), std::string::npos);
  s.lake_error = "no lake";  // the load has finished
  MacroPainter p;
  // One call both starts the worker and shows its result, because this spawner runs the job at
  // once. Loading counts as finished when it ended in an error, too.
  macro_page_body(p, s, 1000, pal());
  ASSERT_EQ(spawns->names, std::vector<std::string>{"qx-macro-graph"});
  ASSERT_TRUE(s.graph.shock);
  const std::string all = joined(p);
  // The first estimate: Hormuz, all closed, nothing re-routed.
  EXPECT_NE(all.find("Shock: Strait of Hormuz 100% closed, 0% re-routed -> 100.0% of the exposed cargo stopped."),
            std::string::npos);
  // One card holds the archive's lines and the estimate.
  std::vector<std::array<float, 4>> cards;
  // The outer card is told from other fills by its corner radius of 8 and its full page width,
  // starting at x 0.
  for (const PaintOp& o : p.ops)
    if (o.kind == PaintKind::Fill && o.radius == 8.0f && o.rect[0] == 0 && o.rect[2] == 1000) cards.push_back(o.rect);
  ASSERT_EQ(cards.size(), 1u);
  for (const PaintOp& o : p.ops)
    if (o.kind == PaintKind::Text && (o.text == kGraphReload || o.text.starts_with("Shock: ") ||
                                      o.text.starts_with("Edges: ") || o.text == kGraphCaveat.substr(0, o.text.size())))
      EXPECT_TRUE(cards[0][1] < o.rect[1] && o.rect[1] < cards[0][1] + cards[0][3]) << o.text;
  size_t excluded = 0;
  for (const std::string& t : texts(p)) excluded += t.starts_with("excluded: ");
  EXPECT_EQ(excluded, 3u);
  {
    // Every line of the card is an item of the page, the page's 6 points under the one
    // before it: the three exclusions, the traffic section's header, the estimate's first
    // line; the card ends its margin under the last note.
    std::vector<const PaintOp*> ex;
    for (const PaintOp& o : p.ops)
      if (o.kind == PaintKind::Text && o.text.starts_with("excluded: ")) ex.push_back(&o);
    ASSERT_EQ(ex.size(), 3u);
    for (size_t i = 1; i < 3; ++i) EXPECT_FLOAT_EQ(ex[i]->rect[1], ex[i - 1]->rect[1] + macro_line_height(kBodyPt) + 6);
    const auto traffic =
        std::find_if(p.hits.begin(), p.hits.end(), [](const HitArea& a) { return a.id == "graph:section:0"; });
    ASSERT_NE(traffic, p.hits.end());
    EXPECT_FLOAT_EQ(traffic->rect[1], ex[2]->rect[1] + macro_line_height(kBodyPt) + 6);
    const PaintOp* caveat = nullptr;
    // The caveat may be wrapped, so the test looks for the first painted piece that equals the
    // beginning of the whole text.
    for (const PaintOp& o : p.ops)
      if (!caveat && o.kind == PaintKind::Text && o.text == kGraphCaveat.substr(0, o.text.size())) caveat = &o;
    ASSERT_NE(caveat, nullptr);
    EXPECT_FLOAT_EQ(caveat->rect[1], traffic->rect[1] + traffic->rect[3] + 6) << "the section is closed";
    std::vector<const HitArea*> lines;  // the cover, share and episode lines
    for (const HitArea& h : p.hits)
      if (h.id == "graph:cover" || h.id.starts_with("graph:share:") || h.id.starts_with("graph:episode:"))
        lines.push_back(&h);
    ASSERT_FALSE(lines.empty());
    for (size_t i = 1; i < lines.size(); ++i)
      EXPECT_FLOAT_EQ(lines[i]->rect[1], lines[i - 1]->rect[1] + lines[i - 1]->rect[3] + 6) << lines[i]->id;
    const float after = lines.back()->rect[1] + lines.back()->rect[3];
    const PaintOp* first_note = nullptr;
    // Finds the topmost text strictly below the last hoverable line, whatever order the texts were
    // painted in.
    for (const PaintOp& o : p.ops)
      if (o.kind == PaintKind::Text && o.rect[1] > after && (!first_note || o.rect[1] < first_note->rect[1]))
        first_note = &o;
    ASSERT_NE(first_note, nullptr);
    EXPECT_FLOAT_EQ(first_note->rect[1], after + 6) << first_note->text;
    ASSERT_FALSE(s.graph.shock->notes.empty());
    const PaintOp* last = nullptr;
    for (const PaintOp& o : p.ops)
      if (o.kind == PaintKind::Text && (!last || o.rect[1] >= last->rect[1])) last = &o;
    ASSERT_NE(last, nullptr);
    EXPECT_FLOAT_EQ(cards[0][1] + cards[0][3], last->rect[1] + macro_line_height(kBodyPt) + kCardMargin) << last->text;
  }
  {
    // The card's lines are plain labels in the page's body style (the notes too, in the
    // text colour); only the graph's hint is the small weak note.
    const auto starts_a_line = [&](const std::string& t) {
      if (t.starts_with("Edges: ") || t.starts_with("excluded: ") || t.starts_with("Shock: ") ||
          t.starts_with("Recorded analogue") || t == kGraphCaveat.substr(0, t.size()))
        return true;
      // Only the first piece of a wrapped note is the beginning of that note; later pieces aren't
      // recognised and so aren't checked.
      for (const std::string& n : s.graph.shock->notes)
        if (!t.empty() && n.starts_with(t)) return true;
      return false;
    };
    size_t seen = 0, notes = 0;
    for (const PaintOp& o : p.ops) {
      if (o.kind != PaintKind::Text) continue;
      if (o.text.starts_with("Click an importer")) EXPECT_EQ(o.size, kSmallPt);
      if (!starts_a_line(o.text)) continue;
      ++seen;
      EXPECT_EQ(o.size, kBodyPt) << o.text;
      for (const std::string& n : s.graph.shock->notes)
        if (n.starts_with(o.text)) {
          ++notes;
          EXPECT_EQ(o.colour, pal().text) << o.text;
        }
    }
    EXPECT_GE(notes, s.graph.shock->notes.size());
    // Guards against a check that passes because it matched nothing: besides the notes, more than
    // five lines must have been seen, such as the summary, the three exclusions and the shock
    // line.
    EXPECT_GT(seen, notes + 5);
  }
  EXPECT_EQ(all.find(std::string(kGraphNoEdges)), std::string::npos);
  EXPECT_NE(all.find("XLE +3.2%  XLU -1.0%"), std::string::npos);
  EXPECT_NE(all.find("Click an importer or a sector box"), std::string::npos);
  EXPECT_NE(all.find("2  Importers losing supply"), std::string::npos);
  EXPECT_EQ(all.find("Strait of Hormuz\n2026-01-01"), std::string::npos);  // the traffic section starts closed
  // The four sections fold under the toolkit's collapsing header, titled in plain text and
  // painted by nothing of the page; each the page's item spacing under what comes before.
  for (size_t n = 0; n < 4; ++n) {
    const auto h = std::find_if(p.hits.begin(), p.hits.end(), [&](const HitArea& a) {
      return a.id == macro_format("graph:section:{}", uint64_t(n));
    });
    ASSERT_NE(h, p.hits.end()) << n;
    EXPECT_EQ(h->control, HitControl::CollapsingHeader) << n;
    EXPECT_EQ(h->button, kGraphSectionTitles[n]) << n;
    // The toolkit draws a header's title from the hit area's `button`, so the page must not paint
    // the title as text as well, or it would appear twice.
    EXPECT_EQ(all.find(std::string(kGraphSectionTitles[n]) + "\n"), std::string::npos) << n;
    if (n == 3) {  // under the producers' section, closed at first
      const auto before = std::find_if(p.hits.begin(), p.hits.end(), [&](const HitArea& a) {
        return a.id == macro_format("graph:section:{}", uint64_t(n - 1));
      });
      EXPECT_FLOAT_EQ(h->rect[1], before->rect[1] + before->rect[3] + kLineGap) << n;
    }
  }
  // Suez, 60 % closed, 25 % re-routed: recomputed once, on the change.
  graph_pick_chokepoint(s.graph, macro::Chokepoint::Suez);
  // Stopped share: 0.60 * (1 - 0.25) = 45.0%. The three setters only mark the slot; the estimate
  // is worked out by the next page body, which then clears the mark.
  graph_set_closed_pct(s.graph, 60);
  graph_set_rerouted_pct(s.graph, 25);
  MacroPainter q;
  macro_page_body(q, s, 1000, pal());
  EXPECT_NE(joined(q).find("Shock: Suez Canal 60% closed, 25% re-routed -> 45.0% of the exposed cargo stopped."),
            std::string::npos);
  // The graph's only episode carries the code HORMUZ, so with Suez chosen the page says there is
  // none.
  EXPECT_NE(joined(q).find(std::string(kGraphNoEpisode)), std::string::npos);
  EXPECT_FALSE(s.graph.recompute);
  // The sector estimates: six distinct labels in the written mapping.
  std::set<std::string_view> labels;
  for (const macro::SectorLink& l : s.graph.shock->sectors) labels.insert(l.sector);
  EXPECT_EQ(labels.size(), kGraphSectorNodes);
  // Opening the traffic section, a reload while a graph shows, and a lake reload.
  EXPECT_TRUE(macro_page_click(s, "graph:section:0"));
  MacroPainter r;
  macro_page_body(r, s, 1000, pal());
  EXPECT_NE(joined(r).find("75.0%"), std::string::npos);
  // From here the spawner only records the job, which keeps the run unfinished: the first click
  // starts it and the second is refused. The two names are the first build and this reload.
  spawns->run_now = false;
  EXPECT_TRUE(macro_page_click(s, "graph:reload"));
  EXPECT_FALSE(macro_page_click(s, "graph:reload"));  // one run at a time
  EXPECT_EQ(spawns->names.size(), 2u);
  MacroPainter running;
  macro_page_body(running, s, 1000, pal());
  EXPECT_NE(joined(running).find("Shock: Suez Canal"), std::string::npos);  // the old graph stays
  // The toolkit's standard button, greyed while the run goes.
  const auto reload =
      std::find_if(running.hits.begin(), running.hits.end(), [](const HitArea& h) { return h.id == "graph:reload"; });
  ASSERT_NE(reload, running.hits.end());
  EXPECT_FALSE(reload->button.empty());
  EXPECT_TRUE(reload->disabled);
}

// An empty graph is a valid result, not an error: the page still works out an estimate and shows a
// notice for the edges, the drawing and the sectors.
TEST(GraphPage, AGraphWithoutEdges) {
  auto spawns = std::make_shared<testing::Spawns>();
  MacroTabState s = testing::state_with(spawns, std::make_shared<testing::Clock>());
  s.page = MacroPage::Graph;
  s.lake_error = "none";
  s.graph_job = [](const std::string&, int64_t) { return SupplyGraph{}; };
  MacroPainter p;
  macro_page_body(p, s, 900, pal());
  const std::string all = joined(p);
  EXPECT_NE(all.find(std::string(kGraphNoEdges)), std::string::npos);
  EXPECT_NE(all.find(std::string(kGraphNothing)), std::string::npos);
  EXPECT_NE(all.find(std::string(kGraphNoSector)), std::string::npos);
  ASSERT_TRUE(s.graph.shock);  // an estimate even for an empty graph
}

TEST(GraphPage, ALostWorkerAndARefusedStart) {
  auto spawns = std::make_shared<testing::Spawns>();
  // The first start is refused and the second goes through. The page must show the refusal, return
  // to idle and try again on the next call by itself.
  spawns->failures_left = 1;
  MacroTabState s = testing::state_with(spawns, std::make_shared<testing::Clock>());
  s.page = MacroPage::Graph;
  s.lake_error = "none";
  // The throw ends the worker without a result, so the page learns of it only through the closed
  // channel and reports the worker as gone.
  s.graph_job = [](const std::string&, int64_t) -> SupplyGraph { throw std::runtime_error("x"); };
  MacroPainter p;
  macro_page_body(p, s, 900, pal());
  EXPECT_NE(joined(p).find("Resource temporarily unavailable"), std::string::npos);
  EXPECT_NE(joined(p).find(std::string(kGraphIdle)), std::string::npos);
  MacroPainter q;
  macro_page_body(q, s, 900, pal());  // tried again: the job throws, the channel closes
  EXPECT_NE(joined(q).find(std::string(kGraphGone)), std::string::npos);
  EXPECT_NE(joined(q).find(std::string(kGraphIdle)), std::string::npos);
}

}  // namespace
}  // namespace qx::macro_ui

namespace qx::macro_ui {
namespace {

// A lake reload puts the whole Graph state back: Hormuz, 100 % closed, 0 % re-routed,
// no graph and no estimate; the page starts over once the new load has finished.
TEST(GraphPage, ALakeReloadStartsOver) {
  auto spawns = std::make_shared<testing::Spawns>();
  // The new load is recorded but not run, so what is checked is the reset itself and not a state
  // filled in again by a finished load.
  spawns->run_now = false;
  MacroTabState s = testing::state_with(spawns, std::make_shared<testing::Clock>());
  s.lake_started = true;
  // Each field is moved off its starting value first, otherwise a reset that skipped it would go
  // unnoticed. A field added to the slot needs a value here and a check below.
  s.graph.result = SupplyGraph{};
  s.graph.shock = macro::ShockEstimate{};
  s.graph.chokepoint = macro::Chokepoint::Suez;
  s.graph.closed_pct = 60;
  s.graph.rerouted_pct = 25;
  s.graph.selection = GraphSelection{GraphPick::Sector, 1};
  s.graph.started = true;
  s.graph.recompute = false;
  macro_lake_load_start(s);
  const GraphWorkerSlot& g = s.graph;
  EXPECT_FALSE(g.result || g.shock || g.selection || g.error || g.rx || g.started);
  EXPECT_EQ(g.chokepoint, macro::Chokepoint::Hormuz);
  EXPECT_EQ(g.closed_pct, 100);
  EXPECT_EQ(g.rerouted_pct, 0);
  // The mark must be set again, so that the next graph gets an estimate although no input has been
  // touched.
  EXPECT_TRUE(g.recompute);
}

}  // namespace
}  // namespace qx::macro_ui
