// The World page: the world worker's series and hand-over, the link-test report (against
// tools/world_report_ref.py), the first selection, the map's projection and base layer,
// the markers and their picking, and the page's texts and clicks on hand-made results.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "macro/core/dates.hpp"
#include "macro/core/tests/python.hpp"
#include "macro/lake/sample.hpp"
#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/text.hpp"
#include "macro/ui/pages/pages.hpp"
#include "macro/ui/pages/world/map.hpp"
#include "macro/ui/pages/world/world.hpp"
#include "macro/ui/tests/test_support.hpp"

namespace qx::macro_ui {
namespace {

namespace fs = std::filesystem;
using testing::Spawns;

const MacroPalette& dark() {
  static const MacroPalette p = macro_palette({rgba(27, 27, 27), rgba(230, 230, 230), rgba(150, 150, 150), true});
  return p;
}

// The name doubles as the code, so the tests that use this row key their transit series by the
// full name. The default latest of 87.4 is what the labels below show rounded as 87, and the text
// built here is what tooltips and the details panel are checked against.
macro::WorldRow row(std::string_view name, double current, std::optional<double> baseline, std::optional<double> median,
                    double latest = 87.4) {
  macro::WorldRow r;
  r.name = name;
  r.code = name;
  r.mean_7d = current;
  r.prior_28d_mean = baseline;
  r.median_365d = median;
  r.last_total = latest;
  r.text = std::string(name) + " detail";
  return r;
}

// The texts painted, then the labels of the toolkit's buttons standing in the view.
std::string dump_texts(const MacroPainter& p) {
  std::string out;
  for (const PaintOp& o : p.ops)
    if (o.kind == PaintKind::Text) out += o.text + "\n";
  // Buttons are drawn by the toolkit and leave no text among the paint operations, so their labels
  // have to be collected from the hit areas.
  for (const HitArea& h : p.hits)
    if (!h.button.empty()) out += h.button + "\n";
  return out;
}

// Looks at painted text alone, unlike dump_texts. A label found in a hit area but not here is
// therefore one that the page left to the toolkit.
bool has_text(const MacroPainter& p, std::string_view t) {
  for (const PaintOp& o : p.ops)
    if (o.kind == PaintKind::Text && o.text == t) return true;
  return false;
}

// Points into the painter's own list, so the result holds as long as the painter lives and gets no
// further hit areas. With a repeated id the first one wins.
const HitArea* hit(const MacroPainter& p, std::string_view id) {
  for (const HitArea& h : p.hits)
    if (h.id == id) return &h;
  return nullptr;
}

// One point a day with value 0.1 plus its index, so a value tells which row it came from: index
// 320 is day 19,320 with 320.1. With n of 0 the series is defined but has no points.
macro::PhysicalSeries series_of(std::string_view id, size_t n, int64_t first_day = 19000) {
  macro::PhysicalSeries s;
  s.definition.source = "portwatch";
  s.definition.native_id = std::string(id);
  for (size_t i = 0; i < n; ++i)
    s.points.push_back({first_day + int64_t(i), 0.1 + double(i), 0, (first_day + int64_t(i)) * 86'400'000'000'000});
  return s;
}

// ---- worker ----

TEST(WorldWorker, KeepsTheNewest180TransitsPerChokepoint) {
  macro::PhysicalPanel panel;
  panel.series["a"] = series_of("CHOKE_SUEZ_TOTAL", 500);
  panel.series["b"] = series_of("CHOKE_HORMUZ_TOTAL", 40);
  // A series without points differs from a missing one: PANAMA must give an empty entry, while
  // MALACCA, which has a row but no series, gives none.
  panel.series["c"] = series_of("CHOKE_PANAMA_TOTAL", 0);
  macro::PhysicalBundle bundle;
  for (std::string_view code : {"SUEZ", "HORMUZ", "PANAMA", "MALACCA", "SUEZ"}) {
    macro::WorldRow r;
    r.code = code;
    bundle.world_rows.push_back(r);
  }
  const auto m = world_chokepoint_series(bundle, panel);
  ASSERT_EQ(m.size(), 3u);  // MALACCA has no series; the two SUEZ rows give one entry
  const auto& suez = m.at("SUEZ");
  ASSERT_EQ(suez.size(), 180u);  // rows 320 to 499
  EXPECT_EQ(suez.front().day, 19000 + 320);
  EXPECT_EQ(suez.back().day, 19000 + 499);
  // The stored points are float while the panel's are double, so the expected value is narrowed in
  // the same way before the exact comparison.
  EXPECT_EQ(suez.front().value, float(320.1));
  EXPECT_EQ(m.at("HORMUZ").size(), 40u);
  EXPECT_TRUE(m.at("PANAMA").empty());
  EXPECT_EQ(world_total_key("BAB_EL_MANDEB"), "CHOKE_BAB_EL_MANDEB_TOTAL");
}

TEST(WorldWorker, OnePanelServesTheBundleAndTheSeries) {
  int calls = 0;
  int64_t asked_at = -1;
  WorldSeam seam;
  // The seam replaces both the loading of the panel and the building of the bundle, so the run
  // needs no lake on disk. The worker's own part remains: the clamp of the time, the single load,
  // the series and the build time.
  seam.panel = [&](const std::string& root, int64_t now) {
    ++calls;
    asked_at = now;
    EXPECT_EQ(root, "/lake");
    auto p = std::make_shared<macro::PhysicalPanel>();
    p->series["a"] = series_of("CHOKE_SUEZ_TOTAL", 3);
    // A load that takes 2 ms by the monotonic clock: the build time shown counts it.
    const auto entered = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - entered < std::chrono::milliseconds(2)) {
    }
    return std::shared_ptr<const macro::PhysicalPanel>(p);
  };
  seam.bundle = [](const macro::PhysicalPanel& p) {
    macro::PhysicalBundle b;
    // Taken from the panel that was passed in, so the total of 1 checked below shows that the
    // bundle was built from the loaded panel. The row's SUEZ code then selects the series out of
    // that same panel.
    b.panel_total = p.series.size();
    macro::WorldRow r;
    r.code = "SUEZ";
    b.world_rows.push_back(r);
    return b;
  };
  const WorldResult r = world_worker_run(seam, "/lake", -5);  // a clock before 1970 counts as 0
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(asked_at, 0);
  EXPECT_EQ(r.panel.panel_total, 1u);
  EXPECT_EQ(r.chokepoint_series.at("SUEZ").size(), 3u);
  EXPECT_GE(r.panel.build_ms, 2.0) << "the whole build, the panel's load included";
}

TEST(WorldWorker, TheSampleLakeAndAnEmptyOne) {
  // The process id keeps parallel test runs out of each other's folder. The removal that follows
  // clears anything left under the same id by a run that stopped early.
  const fs::path dir = fs::temp_directory_path() / ("qx_world_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  ASSERT_TRUE(testing::sample_lake_copy((dir / "lake").string(), 11));
  const int64_t now = int64_t(1'767'225'600) * 1'000'000'000;
  // A default seam means the real load and the real bundle, unlike the test above.
  const WorldResult w = world_worker_run(WorldSeam{}, (dir / "lake").string(), now);
  ASSERT_EQ(w.panel.world_rows.size(), 6u);
  ASSERT_EQ(w.chokepoint_series.size(), 6u);
  for (const auto& [id, pts] : w.chokepoint_series) EXPECT_EQ(pts.size(), kWorldSeriesPoints) << id;
  EXPECT_EQ(w.chokepoint_series.begin()->first, "BAB_EL_MANDEB");  // byte-wise order
  ASSERT_EQ(w.panel.storms.size(), 1u);
  EXPECT_GT(w.panel.panel_total, 0u);
  // No portwatch source: no map entries, the rest of the panel complete.
  const WorldResult e = world_worker_run(WorldSeam{}, (dir / "empty").string(), now);
  EXPECT_TRUE(e.chokepoint_series.empty());
  EXPECT_EQ(e.panel.panel_total, 0u);
  // The link tests come from a fixed list rather than from what the lake holds: without data each
  // still yields a result.
  EXPECT_EQ(e.panel.links.size(), w.panel.links.size());
  fs::remove_all(dir);
}

WorldResult result_with(std::vector<macro::WorldRow> rows) {
  WorldResult w;
  w.panel.world_rows = std::move(rows);
  return w;
}

TEST(WorldWorker, StartPollAndDisconnect) {
  auto sp = std::make_shared<Spawns>();
  // Holding the body makes the waiting state visible: the first poll finds nothing, and the answer
  // comes once held[0] is run by hand.
  sp->run_now = false;
  WorldWorkerSlot slot;
  int runs = 0;
  const WorldJob job = [&](const std::string&) {
    ++runs;
    WorldResult w = result_with({row("A", 90, 100, {}), row("B", 120, 100, {})});
    // Two default link results, so that the reports made from them can be counted: one text for
    // each link.
    w.panel.links.resize(2);
    return w;
  };
  world_worker_start(slot, testing::spawner(sp), nullptr, job, "/lake");
  world_worker_start(slot, testing::spawner(sp), nullptr, job, "/lake");  // one run outstanding: no second
  ASSERT_EQ(sp->names, std::vector<std::string>{"qx-macro-world"});
  EXPECT_TRUE(slot.started);
  world_worker_poll(slot);
  EXPECT_FALSE(slot.result);
  sp->held[0]();
  world_worker_poll(slot);
  ASSERT_TRUE(slot.result);
  EXPECT_FALSE(slot.rx);
  EXPECT_EQ(slot.reports.size(), 2u);
  // The default selection is made when the first result is taken in. It ranks by the size of the
  // change against the baseline: A is 90 against 100, B 120 against 100, so index 1 wins.
  EXPECT_EQ(slot.selection, (WorldSelection{WorldPick::Chokepoint, 1}));  // +20 % beats -10 %
  EXPECT_EQ(runs, 1);
  // A run that ends without an answer: the text, the previous result kept.
  world_worker_start(
      slot, testing::spawner(sp), nullptr, [](const std::string&) -> WorldResult { throw 1; }, "/");
  sp->held[1]();
  world_worker_poll(slot);
  EXPECT_EQ(slot.error, "World worker disconnected");
  EXPECT_TRUE(slot.result);
  // A refused start: its text, started clear, tried again later.
  WorldWorkerSlot other;
  sp->failures_left = 1;
  world_worker_start(other, testing::spawner(sp), nullptr, job, "/");
  EXPECT_EQ(other.error, "Resource temporarily unavailable");
  EXPECT_FALSE(other.started);
  EXPECT_FALSE(other.rx);
}

TEST(WorldWorker, FirstSelection) {
  const double nan = std::nan("");
  struct Case {
    const char* what;
    std::vector<macro::WorldRow> rows;
    std::optional<size_t> want;
  };
  // The change is measured by size, so 90 and 110 against 100 tie at 10 % and the later row wins
  // over the 1 % of C. In the second case B's 500 has no baseline to be measured against, which
  // leaves C's 1 % as the choice. NaN needs its own case, since every ordinary comparison with it
  // is false.
  const Case cases[] = {
      {"equal largest changes: the later", {row("A", 90, 100, {}), row("B", 110, 100, {}), row("C", 101, 100, {})}, 1},
      {"baseline 0 or none never", {row("A", 0, 0.0, {}), row("B", 500, std::nullopt, {}), row("C", 99, 100, {})}, 2},
      {"nothing qualifies", {row("A", 10, 0.0, {}), row("B", 10, std::nullopt, {})}, std::nullopt},
      {"a non-numeric change ranks above numbers", {row("A", nan, 100, {}), row("B", 300, 100, {})}, 0},
      {"empty", {}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(world_default_chokepoint(c.rows), c.want) << c.what;
  // A selection made before the result arrives stays.
  for (const WorldSelection kept : {WorldSelection{WorldPick::Storm, 0}, WorldSelection{WorldPick::Enso, 0},
                                    WorldSelection{WorldPick::Chokepoint, 0}, WorldSelection{WorldPick::Nhc, 0}}) {
    auto sp = std::make_shared<Spawns>();
    WorldWorkerSlot slot;
    slot.selection = kept;
    world_worker_start(
        slot, testing::spawner(sp), nullptr,
        [](const std::string&) {
          // Left to the default, B's 50 % drop would select index 1. The kept chokepoint 0
          // therefore shows that the result did not overwrite the choice, even where the choice is
          // of the same kind.
          return result_with({row("A", 90, 100, {}), row("B", 50, 100, {})});
        },
        "/");
    world_worker_poll(slot);
    EXPECT_EQ(slot.selection, kept);
  }
}

// ---- link-test report ----

macro::LinkPairStats stat(int64_t lag, uint64_t n, double r, double t, double n_eff, double t_eff, double rho,
                          double slope) {
  // Filled by position, and six of the eight values are doubles, so a change in the order of the
  // struct's fields would compile and silently swap figures.
  return {lag, n, r, t, n_eff, t_eff, rho, slope};
}

// Three results for the comparison with the script: a complete one, one with optional parts
// missing and one without data. The second and third start as copies of the first, so each differs
// just in what it sets or resets.
std::vector<macro::LinkResult> report_cases() {
  std::vector<macro::LinkResult> out;
  macro::LinkResult a;
  a.id = "cushing_brent";
  a.label = "Cushing stocks lead Brent";
  a.rationale = "a build in Cushing stocks weighs on crude";
  a.expected_sign = -1;
  a.header = "signal eia:WCESTUS1 -> price fred:DCOILBRENTEU";
  a.window_days = 7;
  a.publication_lag_days = 5;
  // Minutes after midnight UTC: 870 is 14 x 60 + 30, shown as 14:30.
  a.release_minute = 870;
  a.signal_windows = 120;
  a.nonzero_train = 72;
  // The figures agree with each other: 120 windows of 7 days are 840 days, from 19,000 to 19,840,
  // and the split at 19,504 lies 504 days, or 72 windows, in.
  a.signal_span = std::pair<int64_t, int64_t>{19000, 19840};
  a.split_day = 19504;
  a.verdict = macro::LinkVerdict::NotConfirmedOutOfSample;
  a.verdict_text = "NOT CONFIRMED OUT OF SAMPLE: the sign flips";
  // The values press on the formatting. -0.0004 is zero at three decimals but has a minus sign,
  // 44.6 is shown as a whole number, and the slopes here and below run from about -1e-7 to over
  // 12,000, so that both signs of the exponent occur.
  a.lags_all = {stat(0, 119, 0.5, 5.97, 44.6, 3.51, -0.1234, 0.0421),
                stat(1, 118, -0.0004, -0.004, 44.4, -0.0025, 0.0005, -1.5)};
  a.best_train = stat(1, 70, -0.31, -2.7, 30.5, -1.994, -0.2999, -1.2345e-7);
  a.best_test = stat(1, 48, 0.12, 0.8, 20.49, 0.555, 0.1, 12345.678);
  a.best_price_led = stat(-2, 117, 0.0625, 0.675, 43.5, 0.405, 0.0, 0.0);
  a.caveat = "storage is one input among many";
  a.vintage_note = "LATEST VINTAGE (revision-biased; see caveats)";
  out.push_back(a);
  macro::LinkResult b = a;  // no out-of-sample start, a minute after midnight, a plus sign
  b.id = "suez_brent";
  b.expected_sign = 1;
  b.publication_lag_days = 0;
  b.release_minute = 5;
  b.split_day.reset();
  b.best_train.reset();
  b.best_price_led.reset();
  b.verdict = macro::LinkVerdict::EstimatedLink;
  out.push_back(b);
  macro::LinkResult c = a;  // NO DATA: no dates, no lag lines
  // The lag list and the best lags are still those of the first case. It is therefore the verdict,
  // not an empty list, that must keep the lag lines out of this report.
  c.id = "wasde_wheat";
  c.signal_span.reset();
  c.split_day.reset();
  c.verdict = macro::LinkVerdict::NoData;
  c.verdict_text = "NO DATA: derived:WASDE_WHEAT_US_ENDSTK_REVISION is not in the lake";
  out.push_back(c);
  return out;
}

// Escapes quotes and backslashes but no control characters, so a text with a line break would give
// invalid JSON. The texts in report_cases have none.
std::string json_text(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\"";
}

// Seventeen significant digits bring a double back exactly, so the script rounds the same value as
// the C++ code and a difference in the output is a difference in formatting. The value must be
// finite, as JSON has no form for infinity or NaN.
std::string json_number(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

// Written under the names the script reads, which differ from the struct's: t becomes naive_t,
// n_eff becomes about_independent and spearman becomes rho. A missing statistic becomes null.
std::string json_stat(const std::optional<macro::LinkPairStats>& s) {
  if (!s) return "null";
  return "{\"lag\":" + std::to_string(s->lag) + ",\"n\":" + std::to_string(s->n) + ",\"r\":" + json_number(s->r) +
         ",\"naive_t\":" + json_number(s->t) + ",\"about_independent\":" + json_number(s->n_eff) +
         ",\"t_eff\":" + json_number(s->t_eff) + ",\"rho\":" + json_number(s->spearman) +
         ",\"slope\":" + json_number(s->slope) + "}";
}

TEST(WorldReport, MatchesThePythonReference) {
  const std::vector<macro::LinkResult> tests = report_cases();
  std::string json = "[";
  std::string ours;
  for (const macro::LinkResult& t : tests) {
    // More than one character means that something follows the opening bracket, so a comma is due.
    // The inner list of lags uses the same test.
    if (json.size() > 1) json += ",";
    std::string full = "[";
    for (const auto& s : t.lags_all) full += (full.size() > 1 ? "," : "") + json_stat(s);
    full += "]";
    // Three days in one list: first signal, last signal, start of the out-of-sample part. The
    // third can be null on its own; without a signal span the whole list is null, whatever the
    // split day holds.
    const std::string dates = t.signal_span ? "[" + std::to_string(t.signal_span->first) + "," +
                                                  std::to_string(t.signal_span->second) + "," +
                                                  (t.split_day ? std::to_string(*t.split_day) : "null") + "]"
                                            : "null";
    json += "{\"id\":" + json_text(t.id) + ",\"title\":" + json_text(t.label) +
            ",\"hypothesis\":" + json_text(t.rationale) + ",\"expected_sign\":" + std::to_string(t.expected_sign) +
            ",\"inputs\":" + json_text(t.header) + ",\"window_days\":" + std::to_string(t.window_days) +
            ",\"public_lag_days\":" + std::to_string(t.publication_lag_days) +
            ",\"public_minute\":" + std::to_string(t.release_minute) +
            ",\"windows\":" + std::to_string(t.signal_windows) +
            ",\"nonzero_in_train\":" + std::to_string(t.nonzero_train) + ",\"dates\":" + dates +
            ",\"verdict_text\":" + json_text(t.verdict_text) +
            ",\"no_data\":" + (t.verdict == macro::LinkVerdict::NoData ? "true" : "false") + ",\"full\":" + full +
            ",\"train_best\":" + json_stat(t.best_train) + ",\"test\":" + json_stat(t.best_test) +
            ",\"price_led\":" + json_stat(t.best_price_led) + ",\"caveat\":" + json_text(t.caveat) +
            ",\"information_set\":" + json_text(t.vintage_note) + "}";
    ours += link_test_report(t);
  }
  json += "]";
  const fs::path file = fs::temp_directory_path() / ("qx_world_report_" + std::to_string(::getpid()) + ".json");
  std::ofstream(file) << json;
  const std::string want =
      macro::test::python_script(QX_MACRO_SOURCE_DIR "/tools/world_report_ref.py " + file.string());
  // Removed before the checks, because a failing ASSERT leaves the function at once and would
  // leave the file behind.
  fs::remove(file);
  // Stops here when an earlier step has already recorded a failure, since comparing against the
  // output of a script that did not run properly would just bury the cause.
  ASSERT_FALSE(::testing::Test::HasFailure());
  EXPECT_EQ(ours, want);
  // The Part's own figures, spelled out.
  const std::string first = link_test_report(tests[0]);
  EXPECT_NE(first.find(" at 14:30 UTC"), std::string::npos);
  // 0.0421 is written with a three-decimal mantissa, a sign in front and an exponent without
  // padding: e-2, where printf would give e-02. The -1.5 further down ends in e0 for the same
  // reason.
  EXPECT_NE(first.find("slope +4.210e-2\n"), std::string::npos);
  EXPECT_NE(first.find("r +0.500 "), std::string::npos);
  EXPECT_NE(first.find("(about 45 independent)"), std::string::npos);
  EXPECT_NE(first.find("slope -1.500e0\n"), std::string::npos);
  const std::string second = link_test_report(tests[1]);
  EXPECT_NE(second.find(" at 00:05 UTC"), std::string::npos);
  EXPECT_NE(second.find("out-of-sample from ?\n"), std::string::npos);
  EXPECT_NE(second.find("assumed public +0 d"), std::string::npos);
  EXPECT_NE(second.find("(expected sign +1)"), std::string::npos);
  const std::string third = link_test_report(tests[2]);
  EXPECT_EQ(third.find("    full"), std::string::npos);
  // Counts line ends, so it also catches an extra or missing line that the searches for pieces of
  // text would pass over.
  EXPECT_EQ(std::count(third.begin(), third.end(), '\n'), 7);
}

// ---- map ----

TEST(WorldMap, AreaAndProjectionEnds) {
  struct Case {
    float available, w, h;
  };
  // The expected sizes fit a height of 0.36 of the width, held between 260 and 520. A width of
  // 1000 gives 360, and 1445 gives 520.2, just over the upper end. A space of 200 is too narrow,
  // so the width is raised to 320 and the map is wider than what was offered.
  for (const Case c : {Case{200, 320, 260}, Case{320, 320, 260}, Case{1000, 1000, 360}, Case{1445, 1445, 520},
                       Case{2000, 2000, 520}}) {
    const auto a = world_map_area(5, 7, c.available);
    EXPECT_EQ(a, (std::array<float, 4>{5, 7, c.w, c.h})) << c.available;
  }
  // The map shows 360 degrees of longitude and 138 of latitude, from 80 down to -58. At this size
  // one degree is one point, so the expected positions can be worked out by hand from the corner
  // at 10, 20.
  const std::array<float, 4> m{10, 20, 360, 138};
  EXPECT_EQ(world_map_project(m, -180, 80), (std::array<float, 2>{10, 20}));
  EXPECT_EQ(world_map_project(m, 180, -58), (std::array<float, 2>{370, 158}));
  EXPECT_EQ(world_map_project(m, 0, 0)[1], 100);  // 80/138 of the height from the top
}

TEST(WorldMap, BaseLayer) {
  size_t vertices = 0;
  for (const Coastline& c : world_coastlines()) vertices += c.vertices.size();
  EXPECT_EQ(world_coastlines().size(), 11u);
  EXPECT_EQ(vertices, 167u);
  // One point per degree again, now from the origin: x is longitude + 180 and y is 80 - latitude.
  const std::array<float, 4> m{0, 0, 360, 138};
  MacroPainter p;
  world_map_paint_base(p, m);
  // The sum follows the painting order, and the indices below rely on it: the background at 0,
  // meridians at 1 to 11, parallels at 12 to 15, coasts at 16 to 26 and the storm box last.
  // Anything painted in between shifts them all.
  ASSERT_EQ(p.ops.size(), 1u + 11 + 4 + 11 + 1);
  EXPECT_EQ(p.ops[0].kind, PaintKind::Fill);
  EXPECT_EQ(p.ops[0].radius, 4);
  EXPECT_EQ(p.ops[0].colour, kMapBackground);
  for (size_t i = 1; i < 16; ++i) EXPECT_EQ(p.ops[i].colour, kMapGraticule);
  EXPECT_EQ(p.ops[1].points.front()[0], 30);    // -150
  EXPECT_EQ(p.ops[12].points.front()[1], 110);  // -30
  float east = -1, west = 1e9;
  for (size_t k = 0; k < 11; ++k) {
    const PaintOp& o = p.ops[16 + k];
    EXPECT_EQ(o.colour, kMapCoast);
    EXPECT_EQ(o.size, 1.0f);
    // One point more than the outline's vertices, as the first is repeated at the end to close the
    // line.
    ASSERT_EQ(o.points.size(), world_coastlines()[k].vertices.size() + 1);
    EXPECT_EQ(o.points.front(), o.points.back());  // closed
    for (const auto& q : o.points) east = std::max(east, q[0]), west = std::min(west, q[0]);
  }
  EXPECT_NEAR(east, 360, 1e-4);  // Eurasia's vertex at 180 on the right edge
  EXPECT_NEAR(west, 12, 1e-4);   // North America's -168, 12 degrees inside the left edge
  const PaintOp& box = p.ops.back();
  EXPECT_EQ(box.kind, PaintKind::Stroke);
  EXPECT_EQ(box.colour, kMapStormBox);
  // Read back into degrees, the box runs from longitude -97.8 to -82.5 and from latitude 30.5 down
  // to 24.
  EXPECT_FLOAT_EQ(box.rect[0], 82.2f);
  EXPECT_FLOAT_EQ(box.rect[1], 49.5f);
  EXPECT_FLOAT_EQ(box.rect[0] + box.rect[2], 97.5f);
  EXPECT_FLOAT_EQ(box.rect[1] + box.rect[3], 56.0f);
  EXPECT_TRUE(macro_paint_dump(p).starts_with(
      "fill 0,0 360x138 r4 #0e1622ff\nline 30,0 to 30,138 n2 w0.5 #222e3eff\nline 60,0 to 60,138 n2 w0.5 #222e3eff\n"))
      << macro_paint_dump(p);
}

// ---- markers ----

TEST(WorldMarkers, RadiusColourAndLabel) {
  struct Case {
    double current;
    std::optional<double> baseline, median;
    float radius;
    Rgba colour;
  };
  // Radius and colour have separate sources. The radius compares current with the median: equal
  // gives 13, 2.5 times gives the largest 18, nothing gives 8.2, and a missing or zero median
  // falls back to 13. The colour compares current with the baseline, with the limits included: 85
  // against 100 is already the strong colour and 105 is already up, while 104.99 is neutral. A
  // missing or zero baseline is neutral too.
  const Case cases[] = {
      {80, 100, 80, 13, kTrafficDownStrong},  // 20 % below the baseline, at the median
      {85, 100, {}, 13, kTrafficDownStrong}, {95, 100, {}, 13, kTrafficDown},
      {105, 100, {}, 13, kTrafficUp},        {104.99, 100, {}, 13, kTrafficNeutral},
      {250, {}, 100, 18, kTrafficNeutral},   {0, 0.0, 100, 8.2f, kTrafficNeutral},
      {100, 100, 0.0, 13, kTrafficNeutral},  {183.4, {}, 100, 18, kTrafficNeutral},
  };
  for (const Case& c : cases) {
    const macro::WorldRow r = row("X", c.current, c.baseline, c.median);
    EXPECT_FLOAT_EQ(chokepoint_radius(r), c.radius) << c.current;
    EXPECT_EQ(chokepoint_traffic_colour(r), c.colour) << c.current;
  }
  struct Label {
    std::string_view name, want, button;
  };
  // The two texts shorten a name differently. The button drops a leading "Strait of ", repeated or
  // not, and keeps "Bab el-"; the map label drops both kinds of prefix until none is left. The map
  // shows the latest total, 87.4 as 87, the button the change, 103.2 against 100 as +3%. A name
  // that is used up leaves the number with its leading blank.
  for (const Label l :
       {Label{"Strait of Hormuz", "Hormuz 87", "Hormuz +3%"}, Label{"Bab el-Mandeb", "Mandeb 87", "Bab el-Mandeb +3%"},
        Label{"Strait of Strait of Bab el-Bab el-X", "X 87", "Bab el-Bab el-X +3%"}, Label{"Strait of ", " 87", " +3%"},
        Label{"", " 87", " +3%"}}) {
    EXPECT_EQ(chokepoint_map_label(row(l.name, 103.2, 100, {})), l.want);
    EXPECT_EQ(chokepoint_button_text(row(l.name, 103.2, 100, {})), l.button);
  }
  EXPECT_EQ(chokepoint_button_text(row("Panama Canal", 10, 0.0, {})), "Panama Canal n/a");
  // The limits of 0.5 and -0.5 belong to the named phases. NaN fails both comparisons and so falls
  // through to neutral.
  EXPECT_EQ(enso_phase(0.5), "El Nino conditions");
  EXPECT_EQ(enso_phase(-0.5), "La Nina conditions");
  EXPECT_EQ(enso_phase(0.49), "neutral");
  EXPECT_EQ(enso_phase(std::nan("")), "neutral");
}

TEST(WorldMarkers, NearestUnder26TiesToTheFirst) {
  const MapMarker a{{WorldPick::Chokepoint, 0}, {100, 100}}, b{{WorldPick::Storm, 0}, {100, 100}};
  // Measured from 100, 100, the first marker is exactly 26 points away and the second 25.9. The
  // limit is exclusive, so the first cannot be picked even when it is alone.
  const MapMarker at_26{{WorldPick::Chokepoint, 1}, {126, 100}}, at_259{{WorldPick::Chokepoint, 2}, {74.1f, 100}};
  // The answer is a position in the list handed in, here 1, not the index inside the marker's
  // selection, which is 2.
  EXPECT_EQ(world_nearest_marker(std::vector<MapMarker>{at_26, at_259}, 100, 100), 1u);
  EXPECT_EQ(world_nearest_marker(std::vector<MapMarker>{at_26}, 100, 100), std::nullopt);
  // The same two markers at one spot in both orders: position 0 wins each time, so list order
  // decides a tie and the kind of marker has no say.
  EXPECT_EQ(world_nearest_marker(std::vector<MapMarker>{a, b}, 110, 100), 0u);
  EXPECT_EQ(world_nearest_marker(std::vector<MapMarker>{b, a}, 110, 100), 0u);
  EXPECT_EQ(world_nearest_marker(std::vector<MapMarker>{}, 0, 0), std::nullopt);
}

// The shared result for the marker and page tests: one chokepoint 20 % below its baseline, one
// about 3 % above, a storm inside the map's storm box, a feed snapshot, an ENSO figure and one
// link card.
WorldResult sample_result() {
  macro::WorldRow hormuz = row("Strait of Hormuz", 80, 100, 80);
  hormuz.longitude = 56.86, hormuz.latitude = 26.3;
  // The second id matches no link in the result, so it must be passed over without a line of its
  // own.
  hormuz.hypothesis_ids = {"hormuz_brent", "nothing_here"};
  macro::WorldRow panama = row("Panama Canal", 36, 35, 35, 35);
  panama.longitude = -79.77, panama.latitude = 9.12;
  WorldResult w = result_with({hormuz, panama});
  macro::StormRow s;
  s.storm_id = "AL01";
  s.second = "ALBERTO";
  s.wind = 45;
  s.latitude = 25.1, s.longitude = -94.3;
  s.text = "AL01 ALBERTO: 45 kt";
  w.panel.storms.push_back(s);
  // The time has a fraction down to the nanosecond, which the feed line on the map has to print in
  // full.
  w.panel.nhc = macro::NhcSnapshot{"NHC text", 1'767'225'600'123'456'789, 1, 1};
  w.panel.oni = macro::OniIndex{"ONI text", 20400, 1.234};
  macro::LinkResult t;
  t.id = "hormuz_brent";
  t.label = "Hormuz transits lead Brent";
  t.verdict = macro::LinkVerdict::NoLinkFound;
  w.panel.links.push_back(t);
  return w;
}

TEST(WorldMarkers, MapShapesClippedAndPicked) {
  const WorldResult w = sample_result();
  MacroPainter p;
  const auto map = world_map_draw(p, 0, 0, 360, w, {WorldPick::Chokepoint, 0});
  EXPECT_EQ(map, (std::array<float, 4>{0, 0, 360, 260}));
  // Every operation carries the map's rectangle as its clip, so a circle or label near an edge
  // cannot run into the rest of the page.
  for (const PaintOp& o : p.ops) EXPECT_EQ(o.clip, map);
  const std::string d = macro_paint_dump(p);
  // Hormuz: the faded disc (235,90,70 x 0.35 + 0.5, alpha 89), its ring, the selection
  // ring, the plate and the label above it.
  const auto c = world_map_project(map, 56.86, 26.3);
  EXPECT_NE(d.find(macro_format("fill {},{} 26x26 r13 #52201959", long(std::lround(c[0] - 13)),
                                long(std::lround(c[1] - 13)))),
            std::string::npos)
      << d;
  EXPECT_NE(d.find("r13 w1.5 #eb5a46ff"), std::string::npos);
  EXPECT_NE(d.find("r18 w2 #78b4ffff"), std::string::npos);
  EXPECT_NE(d.find(" #080d15d2\n"), std::string::npos);
  EXPECT_TRUE(has_text(p, "Hormuz 87"));
  EXPECT_TRUE(has_text(p, "Panama Canal 35"));
  EXPECT_TRUE(has_text(p, "ALBERTO 45 kt"));
  EXPECT_NE(d.find("r9 w2 #ff5050ff"), std::string::npos);  // the storm ring
  EXPECT_FALSE(has_text(p, std::string(kWorldNoNhc)));      // a snapshot and a storm: no feed line
  EXPECT_TRUE(p.hits.empty());                              // no pointer, no pick
  // The pointer 25.9 points from Hormuz picks it, with its detail as the tooltip; 30 does not.
  for (const auto& [dx, picked] : {std::pair{25.9f, true}, std::pair{30.0f, false}}) {
    MacroPainter q;
    q.pointer = std::array<float, 2>{c[0] + dx, c[1]};
    world_map_draw(q, 0, 0, 360, w, {});
    ASSERT_EQ(q.hits.size(), picked ? 1u : 0u) << dx;
    if (picked) {
      EXPECT_EQ(q.hits[0].id, "world:pick:0:0");
      EXPECT_EQ(q.hits[0].tooltip, "Strait of Hormuz detail");
    }
  }
  // Without a snapshot the amber note; with one and no storm the feed line and its marker.
  WorldResult none = w;
  none.panel.nhc.reset();
  MacroPainter a;
  world_map_draw(a, 0, 0, 360, none, {});
  EXPECT_TRUE(has_text(a, std::string(kWorldNoNhc)));
  // The snapshot stays and just the storm goes, which is the one state of the three here in which
  // the feed line and its marker appear.
  WorldResult calm = w;
  calm.panel.storms.clear();
  MacroPainter b;
  // A place near the map's lower left corner, within reach of the feed marker and far from both
  // chokepoints.
  b.pointer = std::array<float, 2>{60, 246};
  world_map_draw(b, 0, 0, 360, calm, {});
  EXPECT_TRUE(has_text(b, "NHC feed at 2026-01-01T00:00:00.123456789Z: no active storms"));
  ASSERT_EQ(b.hits.size(), 1u);
  EXPECT_EQ(b.hits[0].id, "world:pick:2:0");
  EXPECT_EQ(b.hits[0].tooltip, "NHC text");
}

// A storm's label goes above its ring when below it would cover a chokepoint's label, and
// every label is painted after every ring, so that no ring runs through a label.
TEST(WorldMarkers, StormLabelStepsAsideFromAChokepointLabel) {
  // Draws one storm, on request with a chokepoint below it, and returns the top of the storm's
  // label. It returns -1 when the label was not painted, which no expected position comes near.
  auto storm_label_top = [](bool chokepoint_below) {
    WorldResult w;
    macro::StormRow s;
    s.second = "ALBERTO";
    s.wind = 45;
    w.panel.storms.push_back(s);  // at 0, 0
    if (chokepoint_below) {
      macro::WorldRow r = row("Below", 10, {}, {});
      // On a map 260 points high for 138 degrees, 14 degrees are about 26 points, so the
      // chokepoint's own label, which goes above its circle, lands where the storm's would go.
      r.latitude = -14;
      w.panel.world_rows.push_back(r);
    }
    MacroPainter p;
    world_map_draw(p, 0, 0, 360, w, {});
    for (const PaintOp& o : p.ops)
      if (o.kind == PaintKind::Text && o.text == "ALBERTO 45 kt") return o.rect[1];
    return -1.0f;
  };
  const float ring_y = world_map_project({0, 0, 360, 260}, 0, 0)[1];
  // The label's centre stands 16 points from the ring's centre, and its top is another 8 higher.
  // The second check mirrors the 16 and keeps the 8.
  EXPECT_NEAR(storm_label_top(false), ring_y + 16 - 8, 0.01);
  EXPECT_NEAR(storm_label_top(true), ring_y - 16 - 8, 0.01);

  WorldResult w;
  w.panel.world_rows.push_back(row("Strait of Hormuz", 10, {}, {}));
  w.panel.world_rows.push_back(row("Panama Canal", 20, {}, {}));
  MacroPainter p;
  world_map_draw(p, 0, 0, 360, w, {});
  // The first is the place of Hormuz's label and the second, overwritten at each circle, ends at
  // the last one. Painting marker by marker would put Panama's circle after Hormuz's label and
  // fail the comparison.
  std::optional<size_t> first_label, last_ring;
  for (size_t i = 0; i < p.ops.size(); ++i) {
    const PaintOp& o = p.ops[i];
    if (o.kind == PaintKind::Text && o.text.starts_with("Hormuz ")) first_label = i;
    if (o.kind == PaintKind::Circle) last_ring = i;
  }
  ASSERT_TRUE(first_label && last_ring);
  EXPECT_GT(*first_label, *last_ring) << "Hormuz's label is painted after Panama's circle";
}

TEST(WorldMarkers, DetailsTextAndTitle) {
  const WorldResult w = sample_result();
  EXPECT_EQ(world_details_text(w, {}), std::nullopt);
  // Of Hormuz's two link ids just the known one gives a line. Panama has no ids and gets the
  // sentence saying so instead.
  EXPECT_EQ(world_details_text(w, {WorldPick::Chokepoint, 0}),
            "Strait of Hormuz detail\nEstimated links from this chokepoint (not assertions):\n  Hormuz transits lead "
            "Brent: NO LINK FOUND");
  EXPECT_EQ(world_details_text(w, {WorldPick::Chokepoint, 1}),
            "Panama Canal detail\nNo link card uses this chokepoint.");
  // A selection outlives a reload, so its index can lie past the end of a shorter list. The text
  // is then absent, while the title falls back to a general word: Details for a chokepoint, Storm
  // for a storm.
  EXPECT_EQ(world_details_text(w, {WorldPick::Chokepoint, 2}), std::nullopt);
  EXPECT_EQ(world_details_text(w, {WorldPick::Storm, 0}), "AL01 ALBERTO: 45 kt");
  EXPECT_EQ(world_details_text(w, {WorldPick::Storm, 1}), std::nullopt);
  EXPECT_EQ(world_details_text(w, {WorldPick::Nhc, 0}), "NHC text");
  EXPECT_EQ(world_details_text(w, {WorldPick::Enso, 0}), "ONI text");
  EXPECT_EQ(world_details_title(w, {}), "Details");
  EXPECT_EQ(world_details_title(w, {WorldPick::Chokepoint, 0}), "Strait of Hormuz");
  EXPECT_EQ(world_details_title(w, {WorldPick::Chokepoint, 5}), "Details");
  EXPECT_EQ(world_details_title(w, {WorldPick::Storm, 7}), "Storm");
  EXPECT_EQ(world_details_title(w, {WorldPick::Nhc, 0}), "NHC storm feed");
  EXPECT_EQ(world_details_title(w, {WorldPick::Enso, 0}), "ENSO (El Nino / La Nina)");
}

// ---- page ----

MacroTabState loaded_state(std::shared_ptr<Spawns> sp) {
  MacroTabState s = testing::state_with(sp, std::make_shared<testing::Clock>());
  s.lake_started = true;
  s.lake_error = "no lake";  // the load has finished
  s.page = MacroPage::World;
  return s;
}

TEST(WorldPage, WaitingUnavailableAndTheWholeCard) {
  auto sp = std::make_shared<Spawns>();
  sp->run_now = false;
  MacroTabState s = loaded_state(sp);
  s.world_job = [](const std::string&, int64_t now) {
    EXPECT_EQ(now, int64_t(1'767'225'600) * 1'000'000'000);
    WorldResult w = sample_result();
    w.panel.panel_total = 1234;
    w.panel.build_ms = 41.6;
    // Five notes, of which the page lists the first four.
    w.panel.notes = {"a", "b", "c", "d", "e"};
    macro::ChokepointEpisode e;
    e.code = "BAB_EL_MANDEB";
    e.start_day = macro::days_from_civil(2023, 12, 15);
    e.last_day = macro::days_from_civil(2024, 6, 28);
    // Chosen for their rounding to one decimal: 65.04 becomes 65.0 and 19.96 becomes 20.0. 18.25
    // is exact in binary and so a true tie, which goes to the even digit and reads 18.2.
    e.baseline_90d = 65.04, e.min_7d = 18.25, e.latest_7d = 19.96;
    w.panel.episodes.push_back(e);
    // Keyed by the row's code, which in these rows equals the name. Two days are the fewest that
    // give a chart.
    w.chokepoint_series["Strait of Hormuz"] = {{20000, 80}, {20001, 81}};
    return w;
  };
  MacroPainter p;
  // Drawing the page is what starts the worker. Its body is held, so this first picture shows the
  // reading state; the next call of world_page polls the answer and draws the result.
  world_page(p, s, 900, dark());
  EXPECT_TRUE(has_text(p, std::string(kWorldReading)));
  // The toolkit's button, greyed while the run is out, a spinner beside it.
  ASSERT_NE(hit(p, "world:reload"), nullptr);
  EXPECT_EQ(hit(p, "world:reload")->button, "Reload world");
  EXPECT_TRUE(hit(p, "world:reload")->disabled);
  EXPECT_NE(macro_paint_dump(p).find("r7 w2 "), std::string::npos);
  sp->held[0]();
  MacroPainter q;
  world_page(q, s, 900, dark());
  const std::string t = dump_texts(q);
  EXPECT_NE(t.find("Built in 42 ms from 1234 stored rows. LATEST VINTAGE"), std::string::npos) << t;
  {
    // A lake of one row reads in the singular.
    const uint64_t kept = s.world.result->panel.panel_total;
    // Changed in place to avoid a second run, and put back after the drawing because the checks
    // and clicks further down go on with the same state.
    s.world.result->panel.panel_total = 1;
    MacroPainter o;
    world_page(o, s, 900, dark());
    EXPECT_NE(dump_texts(o).find("Built in 42 ms from 1 stored row. LATEST VINTAGE"), std::string::npos);
    s.world.result->panel.panel_total = kept;
  }
  EXPECT_NE(t.find("excluded: d\n"), std::string::npos);
  EXPECT_EQ(t.find("excluded: e"), std::string::npos);
  // Each exclusion line is a label of its own, the page's item spacing under the one before.
  {
    std::vector<float> tops;
    for (const PaintOp& o : q.ops)
      if (o.kind == PaintKind::Text && o.text.starts_with("excluded: ")) tops.push_back(o.rect[1]);
    ASSERT_EQ(tops.size(), 4u);
    for (size_t i = 1; i < tops.size(); ++i)
      EXPECT_FLOAT_EQ(tops[i] - tops[i - 1], macro_line_height(kBodyPt) + kLineGap) << i;
  }
  EXPECT_NE(t.find("Chokepoint transits (2 recorded)"), std::string::npos);
  EXPECT_NE(t.find("Recorded traffic collapses (1; descriptive, one episode proves nothing)"), std::string::npos);
  EXPECT_NE(t.find("Physical -> price link cards, ESTIMATED: 0 link(s), 0 not confirmed, 1 no link, 0 "
                   "insufficient/no data"),
            std::string::npos);
  // 1.234 is shown with two decimals and lies above the 0.5 limit, hence the phase name. Day
  // 20,400 after 1970 is 2025-11-08.
  EXPECT_NE(t.find("ENSO ONI +1.23 C (El Nino conditions), season ending 2025-11-08"), std::string::npos);
  EXPECT_NE(t.find("NHC 1 active (1 in Gulf)"), std::string::npos);
  EXPECT_NE(t.find("Hormuz -20%"), std::string::npos);
  // The first chokepoint was picked for the -20 %: its title, chart and detail text.
  EXPECT_NE(t.find("Vessels per day, last 2 recorded days"), std::string::npos);
  EXPECT_NE(t.find("Grey line = 365-day median."), std::string::npos);
  // Transits open, collapses open (one episode), link cards closed.
  EXPECT_NE(t.find("-20.0%"), std::string::npos);
  // The episode line, wherever it wraps.
  std::string flat = t;
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  for (std::string_view piece :
       {"Bab el-Mandeb Strait from 2023-12-15: base 65.0/day (90 days before)", "trough 7-day mean 18.2",
        "latest 20.0 on 2024-06-28; not recovered;", "n/a by 28 days after the", "n/a up to its last observation"})
    EXPECT_NE(flat.find(piece), std::string::npos) << piece;
  // The method note stands inside the link card section, so its absence shows that the section is
  // closed. Just its start is looked for, since the whole text may be wrapped over several lines.
  EXPECT_EQ(t.find(std::string(kWorldLinkMethod).substr(0, 30)), std::string::npos);
  ASSERT_NE(hit(q, "world:reload"), nullptr);
  EXPECT_EQ(hit(q, "world:reload")->tooltip, "") << "Reload world has no hover text";
  EXPECT_FALSE(hit(q, "world:reload")->disabled);
  // The feed buttons are the toolkit's standard buttons, the picked chokepoint's drawn
  // selected and the ENSO and NHC ones never; none is a painted look-alike.
  for (const auto& [id, label, selected] :
       {std::tuple{"world:pick:3:0", "ENSO ONI +1.23 C (El Nino conditions), season ending 2025-11-08", false},
        std::tuple{"world:pick:2:0", "NHC 1 active (1 in Gulf)", false},
        std::tuple{"world:pick:0:0", "Hormuz -20%", true}}) {
    const HitArea* b = hit(q, id);
    ASSERT_NE(b, nullptr) << id;
    EXPECT_EQ(b->button, label);
    EXPECT_EQ(b->control, HitControl::Button);
    EXPECT_EQ(b->on, selected) << id;
    EXPECT_EQ(b->rect[3], q.button_height);
    EXPECT_FALSE(has_text(q, label)) << label;
  }
  // The details copy button ends the heading row at the panel's right margin, and the
  // panel's first line starts 4 pt under the row.
  const HitArea* copy = hit(q, "copy:world_details");
  ASSERT_NE(copy, nullptr);
  const PaintOp* panel = nullptr;
  // Cards can lie inside one another, so several fills with the 8-point corner may contain the
  // button. The narrowest one that does is the panel the button belongs to.
  for (const PaintOp& o : q.ops)
    if (o.kind == PaintKind::Fill && o.radius == 8.0f && o.rect[0] <= copy->rect[0] &&
        copy->rect[0] + copy->rect[2] <= o.rect[0] + o.rect[2] && o.rect[1] <= copy->rect[1] &&
        copy->rect[1] < o.rect[1] + o.rect[3] && (!panel || o.rect[2] < panel->rect[2]))
      panel = &o;
  ASSERT_NE(panel, nullptr);
  EXPECT_FLOAT_EQ(copy->rect[0] + copy->rect[2], panel->rect[0] + panel->rect[2] - kCardMargin);
  const PaintOp* first_line = nullptr;
  for (const PaintOp& o : q.ops)
    if (o.kind == PaintKind::Text && o.text == "Vessels per day, last 2 recorded days") first_line = &o;
  ASSERT_NE(first_line, nullptr);
  // The heading row is as high as the larger of its title line at 15.5 points and the copy button
  // less 2, and the content follows 4 points below.
  EXPECT_FLOAT_EQ(first_line->rect[1],
                  panel->rect[1] + kCardMargin + std::max(macro_line_height(15.5f), copy->rect[3] - 2) + 4);
  // Under the panel's heading its items stand the page's 6 points apart: the chart under its
  // label, the small note under the 150-point chart, the detail text under the note.
  const PaintOp* note = nullptr;
  for (const PaintOp& o : q.ops)
    if (o.kind == PaintKind::Text && o.text.starts_with("Grey line = 365-day median.")) note = &o;
  ASSERT_NE(note, nullptr);
  EXPECT_FLOAT_EQ(note->rect[1], first_line->rect[1] + macro_line_height(kBodyPt) + kLineGap + 150 + kLineGap);
  const PaintOp* detail = nullptr;
  // Takes the next text in painting order after the note. This relies on the page painting from
  // top to bottom and on the operations lying in one block of memory.
  for (const PaintOp* o = note + 1; o < q.ops.data() + q.ops.size() && !detail; ++o)
    if (o->kind == PaintKind::Text) detail = o;
  ASSERT_NE(detail, nullptr);
  EXPECT_FLOAT_EQ(detail->rect[1], note->rect[1] + macro_line_height(kSmallPt) + kLineGap) << detail->text;
  // The legend's note, too long for the rest of its row at this width, takes the row's next
  // line, as the row's own items do.
  const PaintOp *legend = nullptr, *legend_note = nullptr;
  for (const PaintOp& o : q.ops)
    if (o.kind == PaintKind::Text && o.text == "Legend")
      legend = &o;
    else if (o.kind == PaintKind::Text && o.text.starts_with("Circle size = traffic"))
      legend_note = &o;
  ASSERT_TRUE(legend && legend_note);
  EXPECT_FLOAT_EQ(legend_note->rect[1], legend->rect[1] + macro_line_height(kBodyPt) + 6);
  // Clicks: the link cards open, ENSO is selected and titles the panel.
  EXPECT_TRUE(macro_page_click(s, "world:section:2"));
  EXPECT_TRUE(macro_page_click(s, "world:pick:3:0"));
  EXPECT_EQ(s.world.selection, (WorldSelection{WorldPick::Enso, 0}));
  // A click turns over what is shown. With one episode this section was open without any click, so
  // a single click closes it; the link cards, closed until then, were opened by theirs.
  EXPECT_TRUE(macro_page_click(s, "world:section:1"));  // collapses closed by hand
  // The clicks changed the state and not the picture. A new painter is used because the old one
  // still holds the operations of the earlier drawing.
  MacroPainter r;
  world_page(r, s, 900, dark());
  const std::string u = dump_texts(r);
  EXPECT_NE(u.find("ENSO (El Nino / La Nina)\n"), std::string::npos);
  EXPECT_NE(u.find("ONI text"), std::string::npos);
  EXPECT_NE(u.find("Hormuz transits lead Brent  [NO LINK FOUND]"), std::string::npos);
  // The three sections and each link card fold under the toolkit's collapsing header, the
  // section titles plain labels at the body size, a card's title in its verdict's colour;
  // nothing of them is painted by the page. The open card list stands 6 under its title.
  const auto header = [](const MacroPainter& m, std::string_view title) -> const HitArea* {
    // Matches the kind of control as well as the label, so a plain button with the same words
    // would not pass for a header.
    for (const HitArea& h : m.hits)
      if (h.control == HitControl::CollapsingHeader && h.button == title) return &h;
    return nullptr;
  };
  for (std::string_view title :
       {"Chokepoint transits (2 recorded)", "Recorded traffic collapses (1; descriptive, one episode proves nothing)",
        "Physical -> price link cards, ESTIMATED: 0 link(s), 0 not confirmed, 1 no link, 0 insufficient/no data"}) {
    const HitArea* h = header(r, title);
    ASSERT_NE(h, nullptr) << title;
    EXPECT_TRUE(h->text_pt == 0 || h->text_pt == kBodyPt) << title;
    EXPECT_EQ(h->text_colour, Rgba(0)) << title;
    EXPECT_FALSE(has_text(r, title)) << title;
  }
  const HitArea* card = header(r, "Hormuz transits lead Brent  [NO LINK FOUND]");
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->text_colour, rgba(160, 160, 160));
  EXPECT_EQ(card->id, "world:card:hormuz_brent");
  EXPECT_FALSE(has_text(r, "Hormuz transits lead Brent  [NO LINK FOUND]"));
  const HitArea* links = header(
      r, "Physical -> price link cards, ESTIMATED: 0 link(s), 0 not confirmed, 1 no link, 0 insufficient/no data");
  const PaintOp* method = nullptr;
  for (const PaintOp& o : r.ops)
    if (o.kind == PaintKind::Text && o.text.starts_with("Lag search over")) method = &o;
  ASSERT_NE(method, nullptr);
  EXPECT_FLOAT_EQ(method->rect[1], links->rect[1] + links->rect[3] + kLineGap);
  EXPECT_EQ(u.find("Bab el-Mandeb Strait from"), std::string::npos);
  // The first id names an unknown kind and the second has no index. Both are reported as not
  // handled, so a malformed id selects nothing.
  EXPECT_FALSE(macro_page_click(s, "world:pick:9:0"));
  EXPECT_FALSE(macro_page_click(s, "world:pick:1"));
  // Reload: a new run, the shown result kept until it lands.
  EXPECT_TRUE(macro_page_click(s, "world:reload"));
  // The second start since the test began: the repeated drawings and the clicks in between started
  // none. The new body is still held, so the result on show is the old one.
  EXPECT_EQ(sp->names.size(), 2u);
  EXPECT_TRUE(s.world.result);
}

TEST(WorldPage, NoResultAndTheErrorLine) {
  auto sp = std::make_shared<Spawns>();
  // Enough refusals for every start in this test. started stays false after each, so the page
  // would go on trying at later drawings.
  sp->failures_left = 100;
  MacroTabState s = loaded_state(sp);
  MacroPainter p;
  world_page(p, s, 600, dark());
  EXPECT_TRUE(has_text(p, std::string(kWorldUnavailable)));
  EXPECT_TRUE(has_text(p, "Resource temporarily unavailable"));
  EXPECT_FALSE(s.world.started);
  MacroTabState before = loaded_state(sp);
  before.lake_error.reset();  // the lake still loading: nothing starts
  before.lake_rx.reset();
  before.lake_started = false;
  MacroPainter q;
  world_page(q, before, 600, dark());
  EXPECT_TRUE(has_text(q, std::string(kWorldUnavailable)));
  // The spawner still refuses, so an attempt to start would have left this message. Its absence
  // shows that the page did not try while the lake was not loaded.
  EXPECT_FALSE(has_text(q, "Resource temporarily unavailable"));
}

// A selected chokepoint's chart needs two recorded days; past the list only the default text.
TEST(WorldPage, DetailsChartNeedsTwoPoints) {
  auto sp = std::make_shared<Spawns>();
  MacroTabState s = loaded_state(sp);
  // Marks the worker as already started, so that drawing the page keeps the result placed here by
  // hand and starts no run of its own.
  s.world.started = true;
  s.world.result = result_with({row("Suez Canal", 90, 100, 95)});
  s.world.selection = {WorldPick::Chokepoint, 0};
  for (const auto& [points, chart] : {std::pair{size_t(1), false}, std::pair{size_t(2), true}}) {
    // Replaces the whole list each round, first with one point and then with two. The heading with
    // the number of days stands for the chart, as the two appear together, and the detail text
    // below has to be there either way.
    s.world.result->chokepoint_series["Suez Canal"].assign(points, WorldPoint{20000, 90});
    MacroPainter p;
    world_page(p, s, 900, dark());
    EXPECT_EQ(has_text(p, macro_format("Vessels per day, last {} recorded days", uint64_t(points))), chart);
    EXPECT_TRUE(has_text(p, "Suez Canal detail"));
    EXPECT_TRUE(has_text(p, "No link card uses this chokepoint."));
  }
  s.world.selection = {WorldPick::Chokepoint, 4};
  MacroPainter q;
  world_page(q, s, 900, dark());
  EXPECT_TRUE(has_text(q, "Details"));
  EXPECT_TRUE(has_text(q, std::string(kWorldDetailsNone)));
  EXPECT_FALSE(has_text(q, "Suez Canal detail"));
}

TEST(WorldPage, TablesOfTransitsAndLinkCards) {
  auto sp = std::make_shared<Spawns>();
  MacroTabState s = loaded_state(sp);
  WorldResult w = result_with({row("Suez Canal", 90, 100, {}), row("Panama Canal", 35, 35, {})});
  for (int i = 0; i < 3; ++i) {
    macro::LinkResult t;
    // The verdict is left at its default, which the headers below show as NO DATA. The id doubles
    // as the label.
    t.id = i == 0 ? "a" : i == 1 ? "b" : "c";
    t.label = t.id;
    w.panel.links.push_back(t);
  }
  s.world.started = true;
  s.world.result = w;
  // Results and texts are paired by position, so the third result has no text and gets no card.
  s.world.reports = {"report a\n  indented\n", "report b\n"};  // fewer texts than results: two cards
  // The open state is kept under keys of its own, world_card and world_section with an underscore,
  // apart from the ids of the hit areas. Setting them here does what clicks on the headers would
  // do.
  s.blocks_open["world_card:a"] = true;
  s.blocks_open["world_section:2"] = true;
  MacroPainter p;
  world_page(p, s, 900, dark());
  // Returns 0 for a text that was not painted, so a missing cell fails the colour check instead of
  // passing it.
  const auto colour_of = [&](std::string_view text) -> Rgba {
    for (const PaintOp& o : p.ops)
      if (o.kind == PaintKind::Text && o.text == text) return o.colour;
    return 0;
  };
  EXPECT_EQ(colour_of("-10.0%"), dark().orange);
  EXPECT_EQ(colour_of("+0.0%"), dark().weak_text);
  EXPECT_TRUE(has_text(p, "-"));  // no tankers
  // Each card under the toolkit's collapsing header, titled in its verdict's colour.
  const auto card = [&](std::string_view title) -> const HitArea* {
    for (const HitArea& h : p.hits)
      if (h.control == HitControl::CollapsingHeader && h.button == title) return &h;
    return nullptr;
  };
  ASSERT_NE(card("a  [NO DATA]"), nullptr);
  ASSERT_NE(card("b  [NO DATA]"), nullptr);
  EXPECT_EQ(card("c  [NO DATA]"), nullptr);
  EXPECT_EQ(card("a  [NO DATA]")->text_colour, kVerdictViolet);
  // The header's on flag is its open state: card a was opened above, b was not, so b's report text
  // must be missing further down.
  EXPECT_TRUE(card("a  [NO DATA]")->on);
  EXPECT_FALSE(card("b  [NO DATA]")->on);
  EXPECT_TRUE(has_text(p, "report a"));
  float line_x = -1, indented_x = -1;
  for (const PaintOp& o : p.ops)
    if (o.kind == PaintKind::Text && o.text == "report a")
      line_x = o.rect[0];
    else if (o.kind == PaintKind::Text && o.text == "indented")
      indented_x = o.rect[0];
  // The two leading blanks kept as an indent; the card text is a monospace label at 13 pt.
  EXPECT_FLOAT_EQ(indented_x - line_x, 2 * macro_fixed_measure(" ", 13, FontFamily::Monospace));
  EXPECT_FALSE(has_text(p, "report b"));
  EXPECT_FALSE(has_text(p, std::string(kWorldNoCollapse)));  // closed without episodes
  ASSERT_NE(hit(p, "world:transit:0"), nullptr);
  EXPECT_EQ(hit(p, "world:transit:0")->tooltip, "Suez Canal detail");
  // The transit table's header row is strong, its rows are not.
  const auto font_of = [&](std::string_view text) {
    for (const PaintOp& o : p.ops)
      if (o.kind == PaintKind::Text && o.text == text) return o.font;
    return FontFamily::Monospace;
  };
  EXPECT_EQ(font_of("365-day median"), FontFamily::Strong);
  EXPECT_EQ(font_of("Vessels"), FontFamily::Strong);
  EXPECT_EQ(font_of("Suez Canal"), FontFamily::Proportional);
  EXPECT_EQ(font_of("Legend"), FontFamily::Strong);
  // The table's labels are at the body size; a link card's text is a monospace label at the
  // monospace size.
  const auto size_of = [&](std::string_view text) {
    for (const PaintOp& o : p.ops)
      if (o.kind == PaintKind::Text && o.text == text) return o.size;
    return 0.0f;
  };
  EXPECT_EQ(size_of("365-day median"), 14.5f);
  // The legend's labels are plain labels at the body size too.
  for (const char* t : {"Legend", "\u25CF", "traffic down 15% or more", "down 5 to 15%", "normal", "up 5% or more"})
    EXPECT_EQ(size_of(t), 14.5f) << t;
  EXPECT_EQ(size_of("Suez Canal"), 14.5f);
  EXPECT_EQ(size_of("report a"), 13.0f);
  EXPECT_EQ(font_of("report a"), FontFamily::Monospace);
  // The method note over the cards is a plain label: the body size in the text colour.
  const PaintOp* method = nullptr;
  for (const PaintOp& o : p.ops)
    if (o.kind == PaintKind::Text && std::string_view(o.text).starts_with("Lag search")) method = &o;
  ASSERT_NE(method, nullptr);
  EXPECT_EQ(method->size, 14.5f);
  EXPECT_EQ(method->colour, dark().text);
  EXPECT_EQ(method->font, FontFamily::Proportional);
  // No selection: the hint; the copy button copies an empty text.
  EXPECT_TRUE(has_text(p, "Details"));
  EXPECT_TRUE(has_text(p, std::string(kWorldDetailsNone)));
}

}  // namespace
}  // namespace qx::macro_ui
