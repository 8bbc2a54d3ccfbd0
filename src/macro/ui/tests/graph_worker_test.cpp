// The supply graph worker: the node state picked out of a physical panel (crude stock
// and ending-stocks unit rules), a run over the committed Comtrade fixture checked
// against an independent reference, and the slot's start and hand-off.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "macro/core/tests/python.hpp"
#include "macro/graph/routing.hpp"
#include "macro/ui/tests/test_support.hpp"
#include "macro/ui/workers/graph.hpp"

namespace qx::macro_ui {
namespace {

using macro::SeriesUnit;

// The tests read the committed data through the source tree, so the working directory does not
// matter. The reference script and the worker get this same root and so read the same files.
std::string fixture_root() {
  return std::string(QX_MACRO_SOURCE_DIR) + "/src/macro/graph/tests/data";
}

// Puts one series into the panel under `key`. The provenance text carries that key, which is how
// the tests below tell which of several similar series was picked.
void put(macro::PhysicalPanel& p, std::string key, std::string_view source, std::string_view id,
         std::string_view variant, SeriesUnit unit, std::vector<std::pair<int64_t, double>> pts) {
  macro::PhysicalSeries s;
  s.definition.source = source;
  s.definition.native_id = id;
  s.definition.dim1 = variant;
  s.definition.unit = unit;
  for (const auto& [d, v] : pts) s.points.push_back({d, v, 0, 0});
  s.provenance = "source " + std::string(source) + " | " + key;
  // `key` is moved from here, so the provenance line above has to read it first.
  p.series[std::move(key)] = std::move(s);
}

TEST(GraphNodeState, CrudeStockUnitRule) {
  // A series that exists but cannot be used, through its unit or for want of points, must leave a
  // note. A series that is absent altogether leaves neither a stock nor a note.
  struct Case {
    const char* what;
    std::optional<SeriesUnit> unit;  // none: no such series
    bool points;
    bool stock, note;
  } cases[] = {{"thousand barrels", SeriesUnit::Kbbl, true, true, false},
               {"million metric tons", SeriesUnit::MillionMt, true, false, true},
               {"no observations", SeriesUnit::Kbbl, false, false, true},
               {"no series", std::nullopt, true, false, false}};
  for (const Case& c : cases) {
    macro::PhysicalPanel p;
    p.notes = {"portwatch: one file unreadable"};
    p.rows_scanned = 1234;
    if (c.unit)
      put(p, "eia|WCESTUS1", "eia", "WCESTUS1", "", *c.unit,
          c.points ? std::vector<std::pair<int64_t, double>>{{20000, 430000}, {20007, 431500}}
                   : std::vector<std::pair<int64_t, double>>{});
    const macro::TradeNodeState n = graph_node_state(p);
    EXPECT_EQ(n.eia_crude_stocks.has_value(), c.stock) << c.what;
    if (n.eia_crude_stocks) {
      // Of the two points put in, the later one counts: day 20007 with 431500, not day 20000 with
      // 430000.
      EXPECT_EQ(n.eia_crude_stocks->day, 20007);
      EXPECT_EQ(n.eia_crude_stocks->kbbl, 431500);
      EXPECT_EQ(n.eia_crude_stocks->provenance, "source eia | eia|WCESTUS1");
    }
    std::vector<std::string> notes = {"portwatch: one file unreadable"};  // the panel's notes come first
    if (c.note) notes.emplace_back(kCrudeUnitNote);
    EXPECT_EQ(n.notes, notes) << c.what;
    EXPECT_EQ(n.lake_rows_read, 1234u);
  }
}

// The three maize series that must be skipped all carry a later year than 2025/26, so if any one
// of the unit, observation or source checks were dropped, a different year would win and the test
// would fail.
TEST(GraphNodeState, WorldEndingStocksGreatestMarketingYear) {
  macro::PhysicalPanel p;
  put(p, "a", "wasde", "WASDE_CORN_WORLD_ENDSTK", "2024/25", SeriesUnit::MillionMt, {{20100, 300}});
  put(p, "b", "wasde", "WASDE_CORN_WORLD_ENDSTK", "2025/26", SeriesUnit::MillionMt, {{20100, 290}, {20130, 295}});
  put(p, "c", "wasde", "WASDE_CORN_WORLD_ENDSTK", "2026/27", SeriesUnit::MillionBushels, {{20130, 9}});  // unit
  put(p, "d", "wasde", "WASDE_CORN_WORLD_ENDSTK", "2027/28", SeriesUnit::MillionMt, {});       // no observations
  put(p, "e", "nass", "WASDE_CORN_WORLD_ENDSTK", "2028/29", SeriesUnit::MillionMt, {{1, 1}});  // another source
  // Wheat: two series of one year; the later in map order wins. "2025/2" is a prefix: smaller.
  put(p, "w1", "wasde", "WASDE_WHEAT_WORLD_ENDSTK", "2025/26", SeriesUnit::MillionMt, {{20100, 260}});
  put(p, "w2", "wasde", "WASDE_WHEAT_WORLD_ENDSTK", "2025/26", SeriesUnit::MillionMt, {{20101, 261}});
  put(p, "w3", "wasde", "WASDE_WHEAT_WORLD_ENDSTK", "2025/2", SeriesUnit::MillionMt, {{20102, 999}});
  const macro::TradeNodeState n = graph_node_state(p);
  ASSERT_EQ(n.wasde.size(), 2u);                                  // no soybean series
  EXPECT_EQ(n.wasde[0].commodity, macro::TradeCommodity::Wheat);  // crop order, not map order
  // The 999 in w3 is a trap: it comes last by key and has the latest day, yet its year compares
  // smaller, so w2's 261 must stand.
  EXPECT_EQ(n.wasde[0].million_tonnes, 261);
  EXPECT_EQ(n.wasde[0].provenance, "source wasde | w2");
  EXPECT_EQ(n.wasde[1].commodity, macro::TradeCommodity::Maize);
  EXPECT_EQ(n.wasde[1].marketing_year, "2025/26");
  EXPECT_EQ(n.wasde[1].million_tonnes, 295);
  EXPECT_EQ(n.wasde[1].day, 20130);
  // Unlike the crude stock rule, a skipped ending-stocks series adds no note.
  EXPECT_TRUE(n.notes.empty());
  EXPECT_TRUE(n.chokepoints.empty());
}

// Our flows on the fixture, written as the reference writes them.
std::string our_flow_lines(const SupplyGraph& g) {
  std::string out;
  char buf[64];
  for (const macro::TradeEdge& e : g.edges) {
    // Seventeen significant digits are enough to tell any two doubles apart, so comparing the text
    // compares the shares exactly, with no tolerance.
    std::snprintf(buf, sizeof buf, "%.17g", e.import_share);
    out += "flow " + std::to_string(e.exporter) + " " + std::to_string(e.importer) + " " +
           std::to_string(int(e.commodity)) + " " + buf + " ";
    if (e.net_weight_kg) {
      std::snprintf(buf, sizeof buf, "%.17g", *e.net_weight_kg);
      out += buf;
    } else {
      // A missing weight is written as a dash, which keeps it distinct from a weight of zero.
      out += "-";
    }
    for (const macro::RouteTag& t : e.routes)
      out += " [" + std::string(macro::chokepoint_code(t.chokepoint)) + ":" + std::string(t.rule) + "]";
    out += "\n";
  }
  return out;
}

TEST(GraphWorker, FixtureFlowsMatchTheIndependentReference) {
  const std::string ref =
      macro::test::python_script(std::string(QX_MACRO_SOURCE_DIR) + "/tools/route_ref.py " + fixture_root());
  // Stops on a failure already recorded in this test, such as one raised while the script ran,
  // before its output is parsed as flows.
  ASSERT_FALSE(::testing::Test::HasFailure()) << ref;

  // The clock is a fixed value, so the result does not depend on when the test runs.
  const SupplyGraph g = graph_worker_run(fixture_root(), 1'767'225'600'000'000'000);
  std::string flows, examples;
  std::istringstream lines(ref);
  // Whatever does not start with "flow " lands in the examples, so a stray line of script output
  // would upset the count checked below. The newline that getline removes is put back to match our
  // own lines.
  for (std::string l; std::getline(lines, l);) (l.starts_with("flow ") ? flows : examples) += l + "\n";
  EXPECT_EQ(our_flow_lines(g), flows);
  EXPECT_EQ(g.edges.size(), 4u);
  // The written examples: the same chokepoints in the same order.
  std::istringstream ex(examples);
  size_t n = 0;
  for (std::string l; std::getline(ex, l); ++n) {
    // After an eight-character prefix come the exporter, the importer, the commodity number and
    // then any number of chokepoint codes. A line shorter than the prefix would make substr throw.
    std::istringstream f(l.substr(8));
    int64_t exp = 0, imp = 0;
    int c = 0;
    f >> exp >> imp >> c;
    std::string want, cp;
    while (f >> cp) want += (want.empty() ? "" : " ") + cp;
    std::string got;
    // The importer goes first here although the line lists the exporter first. Both are plain
    // integers, so the compiler would not notice a swap.
    for (const macro::RouteTag& t : macro::trade_routes(imp, exp, macro::TradeCommodity(c)))
      got += (got.empty() ? "" : " ") + std::string(macro::chokepoint_code(t.chokepoint));
    EXPECT_EQ(got, want) << l;
  }
  // Without this count the loop would pass unnoticed if the script printed no examples.
  EXPECT_EQ(n, 14u);
  // The rest of the graph: the archive's counts, no world data in the fixture.
  EXPECT_EQ(g.archive.files_parsed, 2u);
  EXPECT_EQ(g.archive.notes.size(), 4u);
  EXPECT_TRUE(g.nodes.chokepoints.empty());
  EXPECT_GE(g.build_ms, 0);
  ASSERT_TRUE(g.index);
}

TEST(GraphWorker, AnEmptyLakeStillGivesAGraph) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // folder.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qx_graph_empty_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const SupplyGraph g = graph_worker_run(dir.string(), -5);  // a clock before 1970 counts as 0
  EXPECT_TRUE(g.edges.empty());
  EXPECT_TRUE(g.nodes.chokepoints.empty());
  EXPECT_FALSE(g.nodes.eia_crude_stocks);
  std::filesystem::remove_all(dir);
}

TEST(GraphSlot, StartPollAndDisconnect) {
  auto spawns = std::make_shared<testing::Spawns>();
  // The spawner keeps the worker's body in `held` instead of running it, so the test decides when
  // the worker finishes.
  spawns->run_now = false;
  const ThreadSpawner spawn = testing::spawner(spawns);
  GraphWorkerSlot slot;
  std::vector<std::pair<std::string, int64_t>> asked;
  const GraphJob job = [&](const std::string& root, int64_t now) {
    asked.emplace_back(root, now);
    SupplyGraph g;
    g.build_ms = 7;
    return g;
  };
  // Cleared first, so that finding it true after the result arrives shows the slot's code set it.
  slot.recompute = false;
  graph_worker_start(slot, spawn, nullptr, job, "/lake", 42);
  graph_worker_start(slot, spawn, nullptr, job, "/lake", 42);  // one outstanding run at a time
  ASSERT_EQ(spawns->names, std::vector<std::string>{"qx-macro-graph"});
  EXPECT_TRUE(slot.started);
  graph_worker_poll(slot);
  EXPECT_TRUE(slot.rx);  // still running
  // Runs the body on this thread. Its result reaches the slot at the next poll, not before.
  spawns->held[0]();
  graph_worker_poll(slot);
  EXPECT_FALSE(slot.rx);
  ASSERT_TRUE(slot.result);
  EXPECT_EQ(slot.result->build_ms, 7);
  EXPECT_TRUE(slot.recompute);
  // One entry shows that the second start was dropped, not queued behind the first.
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, int64_t>>{{"/lake", 42}}));
  // A reload whose worker ends without a message: the old graph stays under the error.
  graph_worker_start(slot, spawn, nullptr, job, "/lake", 43);
  // The first body is still in `held` after its call, so the last element is the reload's.
  spawns->held.pop_back();  // the body goes without running: its sender closes
  graph_worker_poll(slot);
  EXPECT_EQ(slot.error, std::string(kGraphGone));
  EXPECT_FALSE(slot.rx);
  ASSERT_TRUE(slot.result);
  EXPECT_EQ(slot.result->build_ms, 7);
}

TEST(GraphSlot, ARefusedStartKeepsItsTextAndIsTriedAgain) {
  auto spawns = std::make_shared<testing::Spawns>();
  // The first spawn is refused and the next goes through. `run_now` keeps its default here, and
  // the job has run by the time of the poll without the test calling it.
  spawns->failures_left = 1;
  GraphWorkerSlot slot;
  const GraphJob job = [](const std::string&, int64_t) { return SupplyGraph{}; };
  graph_worker_start(slot, testing::spawner(spawns), nullptr, job, "/lake", 0);
  EXPECT_FALSE(slot.started);
  EXPECT_EQ(slot.error, std::string("Resource temporarily unavailable"));
  EXPECT_FALSE(slot.rx);
  graph_worker_start(slot, testing::spawner(spawns), nullptr, job, "/lake", 0);
  EXPECT_TRUE(slot.started);
  EXPECT_FALSE(slot.error);
  graph_worker_poll(slot);
  EXPECT_TRUE(slot.result);
}

TEST(GraphSlot, StoppedPercent) {
  struct Case {
    double c, r, want;
  } cases[] = {{1, 0, 100}, {0.5, 0.4, 30}, {0.6, 0.25, 45}, {1, 1, 0}, {-0.2, 0.5, 0}, {2, -1, 100}, {0.5, 1.5, 0}};
  for (const Case& k : cases) EXPECT_NEAR(shock_stopped_pct(k.c, k.r), k.want, 1e-12) << k.c << " " << k.r;
}

}  // namespace
}  // namespace qx::macro_ui
