// The Risk page: the risk worker's report blocks and slot, the scenario matrix, the
// stress ladders and the page's worker starts, read through the recording painter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "macro/core/numbers.hpp"
#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/heat.hpp"
#include "macro/ui/pages/pages.hpp"
#include "macro/ui/pages/risk/cards.hpp"
#include "macro/ui/pages/risk/ladders.hpp"
#include "macro/ui/pages/risk/matrix.hpp"
#include "macro/ui/pages/risk/risk.hpp"
#include "macro/ui/shell/shell.hpp"
#include "macro/ui/workers/risk.hpp"
#include "paint_helpers.hpp"
#include "test_support.hpp"

namespace qx::macro_ui {
namespace {

const MacroPalette kDark = macro_palette({rgba(27, 27, 27), rgba(230, 230, 230), rgba(150, 150, 150), true});

// ---------------------------------------------------------------- report blocks

struct BlocksCase {
  const char* name;
  std::string report;
  std::vector<macro::CardSection> want;
};

TEST(RiskBlocks, CutAtWhiteSpaceLinesWithTitlesLessTheirMarks) {
  const std::string nbsp = "\xc2\xa0";
  const BlocksCase cases[] = {
      {"empty report", "", {}},
      {"only blank lines", "\n\n  \n", {}},
      {"no blank lines", "== A\n  x 1\ny", {{"A", {"  x 1", "y"}}}},
      {"CR LF as LF", "== A\r\n  x\r\n\r\n== B\r\nz\r\n", {{"A", {"  x"}}, {"B", {"z"}}}},
      {"LF", "== A\n  x\n\n== B\nz\n", {{"A", {"  x"}}, {"B", {"z"}}}},
      {"blank runs make no empty blocks", "A\n\n\n\n\nB\n", {{"A", {}}, {"B", {}}}},
      {"tab line separates", "A\n\t\nB", {{"A", {}}, {"B", {}}}},
      {"no-break space line separates", "A\n" + nbsp + "\nB", {{"A", {}}, {"B", {}}}},
      {"title marks", "-= == Title =\nline", {{"Title =", {"line"}}}},
      {"a line of only '='", "=====\nrow", {{"", {"row"}}}},
      {"a tab stops the removal", "==\tTab\n", {{"\tTab", {}}}},
      {"indentation kept", "T\n    deep  \n", {{"T", {"    deep  "}}}},
  };
  for (const BlocksCase& c : cases) {
    const auto got = risk_report_blocks(c.report);
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].title, c.want[i].title) << c.name;
      EXPECT_EQ(got[i].lines, c.want[i].lines) << c.name;
    }
  }
}

TEST(RiskWorker, ReportOrErrorWithItsTime) {
  const auto ok = risk_worker_run(
      [](const std::string& root) -> std::expected<std::string, std::string> {
        EXPECT_EQ(root, "/lake");
        return "== One\na\n\n== Two\nb";
      },
      "/lake");
  const auto* blocks = std::get_if<std::vector<macro::CardSection>>(&ok.result);
  ASSERT_NE(blocks, nullptr);
  ASSERT_EQ(blocks->size(), 2u);
  EXPECT_EQ((*blocks)[1].title, "Two");
  EXPECT_GE(ok.elapsed_ms, 0);
  const auto bad = risk_worker_run(
      [](const std::string&) -> std::expected<std::string, std::string> {
        return std::unexpected(std::string("missing series SPY|lin|D|CLOSE|split|USD"));
      },
      "/lake");
  ASSERT_TRUE(std::holds_alternative<std::string>(bad.result));
  EXPECT_EQ(std::get<std::string>(bad.result), "missing series SPY|lin|D|CLOSE|split|USD");
}

TEST(RiskWorker, TheWholeRunOnAnEmptyLakeSaysWhatIsMissing) {
  const auto card = risk_job_default()("/nonexistent/qx-macro-risk-test-lake");
  ASSERT_TRUE(std::holds_alternative<std::string>(card.result));
  EXPECT_FALSE(std::get<std::string>(card.result).empty());
}

TEST(RiskSlot, OneRunAtATimeAndEachEnding) {
  auto sp = std::make_shared<testing::Spawns>();
  sp->run_now = false;
  RiskSlot slot;
  RiskJob job = [](const std::string&) {
    macro::TimedCard c;
    c.result = std::vector<macro::CardSection>{{"T", {"l"}}};
    c.elapsed_ms = 12;
    return c;
  };
  // A refused start is the slot's error and leaves it not started.
  sp->failures_left = 1;
  risk_worker_start(slot, testing::spawner(sp), nullptr, job, "/lake");
  EXPECT_FALSE(slot.started);
  EXPECT_EQ(slot.part.error, "Resource temporarily unavailable");
  risk_worker_start(slot, testing::spawner(sp), nullptr, job, "/lake");
  risk_worker_start(slot, testing::spawner(sp), nullptr, job, "/lake");  // outstanding: nothing
  EXPECT_EQ(sp->names, std::vector<std::string>{"qx-macro-risk"});
  EXPECT_TRUE(slot.started);
  EXPECT_FALSE(slot.part.error);
  risk_worker_poll(slot);
  EXPECT_TRUE(slot.rx);
  sp->held[0]();
  risk_worker_poll(slot);
  EXPECT_FALSE(slot.rx);
  ASSERT_TRUE(slot.part.result);
  EXPECT_EQ(slot.part.result->build_ms, 12);
  // An error replaces the error and keeps the report; a silent worker is "disconnected".
  risk_worker_start(
      slot, testing::spawner(sp), nullptr,
      [](const std::string&) {
        macro::TimedCard c;
        c.result = std::string("lake: unreadable");
        return c;
      },
      "/lake");
  sp->held[1]();
  risk_worker_poll(slot);
  EXPECT_EQ(slot.part.error, "lake: unreadable");
  EXPECT_TRUE(slot.part.result);
  risk_worker_start(
      slot, testing::spawner(sp), nullptr,
      [](const std::string&) -> macro::TimedCard { throw std::runtime_error("boom"); }, "/lake");
  EXPECT_FALSE(slot.part.error);
  sp->held[2]();
  risk_worker_poll(slot);
  EXPECT_EQ(slot.part.error, "Risk worker disconnected");
  EXPECT_FALSE(slot.rx);
}

// ---------------------------------------------------------------- model fixture

ScenarioOutcome outcome(std::string id, std::string label, uint8_t kind, std::vector<SectorMove> moves) {
  ScenarioOutcome o;
  o.id = id;
  o.short_label = std::string(scenario_short_label(id));
  o.description = std::move(label);
  o.worst_status = kind;
  o.sectors = std::move(moves);
  o.basket_present = 1;
  o.basket_move_pct = -0.8;
  o.band = kind < 2;
  o.band_low = -1.9;
  o.band_high = 0.3;
  o.post_shock_vix = 27.46;
  o.band_text = "basket -0.80% (2 sd band -1.90% to +0.30%), partial effect";
  o.factor_lines = {
      "VIX (index points) +10.0: 2.3 sd of the window's daily moves, 14 comparable day(s) of 500 "
      "(TAIL SHOCK)"};
  return o;
}

ModelCard fixture_card(std::string basis = std::string(macro::kBasisLatest)) {
  ModelCard c;
  c.data_text = std::move(basis);
  c.elapsed_ms = 1234.4;
  for (const char* t : {"XLE", "XLK", "XLU"}) {
    ExposureSummary e;
    e.name = t;
    e.window = "2024-01-02 to 2025-12-31";
    e.method = "OLS of daily log return on same-day factor changes [vix_chg], Newey-West errors";
    e.r2 = 0.41234;
    e.n = 500;
    c.exposures.push_back(e);
  }
  c.partial = {
      outcome("vix_plus_10", "VIX +10 index points", 0,
              {{1, -2, 0.5, "XLE", -0.6}, {1, -3, 1, "XLK", -1.2}, {1, 0, 1, "XLU", 0.1}}),
      outcome("y10_plus_50bp", "US 10y yield +50 bp", 1, {{1, -1, 1, "XLE", 0.4}, {1, -1, 1, "XLU", -0.9}}),
      outcome("brent_plus_15pct", "Brent +15 %", 2,
              {{0, 0, 0, "XLE", 3.25}, {0, 0, 0, "XLK", -0.3}, {0, 0, 0, "XLU", 0}}),
  };
  c.comove = c.partial;
  for (auto& o : c.comove)
    for (auto& m : o.sectors) m.move_pct *= 2;
  ShockLadder vix{{}, "VIX (volatility index)", "index points"};
  for (double s : {-5.0, 5.0, 20.0}) {
    LadderStep st;
    st.band = s < 20 ? 1 : 0;
    st.band_low = -0.1 * s - 1;
    st.band_high = -0.1 * s + 1;
    st.sectors = {{"XLE", -0.05 * s}, {"XLK", -0.2 * s}};
    st.factor_lines = "VIX (index points) " + macro::format_fixed(s, 1, true) + ": ...";
    st.shock = s;
    st.basket_move_pct = -0.1 * s;
    st.worst_status = s < 20 ? 0 : 2;
    vix.steps.push_back(st);
  }
  c.ladders = {vix, ShockLadder{{}, "10-year yield", "basis points"}};
  return c;
}

// ---------------------------------------------------------------- matrix

std::vector<std::string> tickers_of(const ScenarioOutcome& o) {
  std::vector<std::string> t;
  for (const auto& m : o.sectors) t.push_back(m.name);
  return t;
}

TEST(RiskMatrix, ColumnWidthAndScale) {
  EXPECT_EQ(matrix_column_width(150 + 3 * 100, 3), 100);
  EXPECT_EQ(matrix_column_width(150 + 7 * 50, 7), 78);    // many scenarios: never below 78
  EXPECT_EQ(matrix_column_width(150 + 2 * 400, 2), 150);  // few: never above 150
  const ModelCard c = fixture_card();
  EXPECT_EQ(matrix_scale(c.partial), 3.25);
  std::vector<ScenarioOutcome> small = {outcome("x", "x", 0, {{1, 0, 0, "XLE", -0.3}, {1, 0, 0, "XLK", 0.2}})};
  small[0].sectors.push_back({1, 0, 0, "XLU", std::nan("")});
  EXPECT_EQ(matrix_scale(small), 0.5);  // NaN ignored, never below 0.5
  EXPECT_EQ(matrix_cell_text(1.25, 0), "+1.2%");
  EXPECT_EQ(matrix_cell_text(-0.04, 1), "-0.0%");
  EXPECT_EQ(matrix_cell_text(12.7, 2), "~+12.7%");
}

struct PaintedMatrix {
  MacroPainter p;
  float top = 0;  // the matrix's top (below the switch row)
};

PaintedMatrix paint_matrix(const ModelCard& c, float width, std::optional<std::array<float, 2>> pointer = {}) {
  PaintedMatrix out;
  const auto tickers = tickers_of(c.partial.front());
  MatrixInputs in{c.partial, tickers, matrix_scale(c.partial), &c, false};
  out.p.pointer = pointer;
  risk_scenario_matrix(out.p, 0, 0, width, in, kDark);
  for (const PaintOp& o : out.p.ops)
    if (o.kind == PaintKind::Text && o.text == "VIX +10 pts") out.top = o.rect[1] + macro_line_height(13) / 2 - 12;
  return out;
}

const PaintOp* text_op(const MacroPainter& p, std::string_view t) {
  for (const PaintOp& o : p.ops)
    if (o.kind == PaintKind::Text && o.text == t) return &o;
  return nullptr;
}

TEST(RiskMatrix, CellsByKindMissingMoveAndHatchEnds) {
  const ModelCard c = fixture_card();
  const PaintedMatrix m = paint_matrix(c, 150 + 3 * 100);
  const float T = m.top, R = T + 54;
  // Kind tags under the headings in their colours.
  ASSERT_TRUE(text_op(m.p, "in fit range"));
  EXPECT_EQ(text_op(m.p, "in fit range")->colour, kDark.green);
  EXPECT_EQ(text_op(m.p, "TAIL SHOCK")->colour, kDark.amber);
  EXPECT_EQ(text_op(m.p, "EXTRAPOLATED")->colour, kDark.red);
  // Row labels carry the fund's name; the missing XLK move of the tail column is an amber
  // n/a on the bare card, with no outline.
  EXPECT_TRUE(text_op(m.p, "XLK Technology"));
  const PaintOp* na = text_op(m.p, "n/a");
  ASSERT_TRUE(na);
  EXPECT_EQ(na->colour, kDark.amber);
  EXPECT_EQ(na->size, 12);
  int tail_outlines = 0, hatch_lines = 0;
  std::vector<const PaintOp*> first_cell_hatch;
  for (const PaintOp& o : m.p.ops) {
    if (o.kind == PaintKind::Stroke && o.colour == kDark.amber) ++tail_outlines;
    if (o.kind == PaintKind::Line && o.size == 1 && rgba_channel(o.colour, 3) == 41) {
      ++hatch_lines;
      if (std::fabs(o.points[0][1] - (R + 1.5f)) < 30 && o.points[0][1] <= R + 26) first_cell_hatch.push_back(&o);
    }
  }
  EXPECT_EQ(tail_outlines, 2);  // the two moves the tail column lists
  // The extrapolated column, cell x0 = 350 + 1.5, x1 = 450 - 1.5, h = 23: lines from
  // x0 - 23 every 12 while x < x1, three cells.
  const float x0 = 351.5f, x1 = 448.5f, h = 23;
  int per_cell = 0;
  for (float x = x0 - h; x < x1; x += 12) ++per_cell;
  EXPECT_EQ(hatch_lines, 3 * per_cell);
  ASSERT_FALSE(first_cell_hatch.empty());
  const PaintOp& first = *first_cell_hatch.front();
  const float y0 = R + 1.5f, y1 = R + 24.5f;
  EXPECT_FLOAT_EQ(first.points[0][0], x0);      // cut at the left edge ...
  EXPECT_FLOAT_EQ(first.points[0][1], y1 - h);  // ... where it would have started h to the left
  EXPECT_FLOAT_EQ(first.points[1][0], x0);
  EXPECT_FLOAT_EQ(first.points[1][1], y0);
  // "~" only in the extrapolated column, on the basket cell too (which is not hatched).
  EXPECT_TRUE(text_op(m.p, "~+3.2%"));
  EXPECT_TRUE(text_op(m.p, "~-0.8%"));
  EXPECT_TRUE(text_op(m.p, "-0.6%"));
  // A zero move has the card's colour; one at the scale the full target.
  for (const PaintOp& o : m.p.ops)
    if (o.kind == PaintKind::Fill && std::fabs(o.rect[0] - x0) < 0.01f &&
        std::fabs(o.rect[1] - (R + 26 * 2 + 1.5f)) < 0.01f)
      EXPECT_EQ(o.colour, kDark.card_fill);
  EXPECT_EQ(macro_heat_colour(3.25, 3.25, kDark), rgba(22, 150, 112));
}

TEST(RiskMatrix, TooltipsByPlainPosition) {
  const ModelCard c = fixture_card();
  const auto tickers = tickers_of(c.partial.front());
  const MatrixInputs in{c.partial, tickers, matrix_scale(c.partial), &c, false};
  const float W = 150 + 3 * 100;
  // A cell: XLE under the VIX scenario.
  const auto cell = matrix_tooltip_at(in, W, 200, 54 + 10);
  ASSERT_TRUE(cell);
  EXPECT_EQ(*cell,
            "XLE Energy under: VIX +10 index points\nCentral estimate -0.60% of price\n2 sd band -2.00% to +0.50% "
            "(conditional residual)\nFlag: VIX (index points) +10.0: 2.3 sd of the window's daily moves, 14 comparable "
            "day(s) of 500 (TAIL SHOCK)\nFit: R2 0.412, n 500, 2024-01-02 to 2025-12-31\nFormula: OLS of daily log "
            "return on same-day factor changes [vix_chg], Newey-West errors\nHYPOTHETICAL: not a measurement and not a "
            "forecast. LATEST VINTAGE (revision-biased).");
  // The 1.5-point gap between two cells gives none; the label column gives none.
  EXPECT_FALSE(matrix_tooltip_at(in, W, 250.5f, 54 + 10));
  EXPECT_FALSE(matrix_tooltip_at(in, W, 200, 54 + 26 + 0.5f));
  EXPECT_FALSE(matrix_tooltip_at(in, W, 100, 10));
  EXPECT_FALSE(matrix_tooltip_at(in, W, 100, 54 + 26 * 3 + 10));
  // A missing move: the cell's tooltip has no estimate lines.
  const auto missing = matrix_tooltip_at(in, W, 300, 54 + 26 + 10);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->find("Central estimate"), std::string::npos);
  EXPECT_TRUE(missing->starts_with("XLK Technology under: US 10y yield +50 bp\nFlag: "));
  // An extrapolated move has no band.
  EXPECT_NE(matrix_tooltip_at(in, W, 400, 54 + 10)->find("EXTRAPOLATED: the shock is beyond"), std::string::npos);
  // Header and basket.
  EXPECT_EQ(*matrix_tooltip_at(in, W, 210, 20),
            "VIX +10 index points\nPost-shock VIX 27.5\nVIX (index points) +10.0: 2.3 sd of the window's daily moves, "
            "14 comparable day(s) of 500 (TAIL SHOCK)");
  EXPECT_EQ(*matrix_tooltip_at(in, W, 420, 54 + 26 * 3 + 10),
            "Brent +15 %\nEqual-weight basket: -0.80%\nbasket -0.80% (2 sd band -1.90% to +0.30%), partial effect");
  // Outside the area.
  EXPECT_FALSE(matrix_tooltip_at(in, W, 451, 20));
  // An as-of basis: no revision warning.
  const ModelCard asof = fixture_card(std::string(macro::kBasisAsOf));
  const MatrixInputs in2{asof.partial, tickers, 3.25, &asof, false};
  EXPECT_TRUE(matrix_tooltip_at(in2, W, 200, 64)->ends_with("not a forecast."));
}

TEST(RiskMatrix, BadgeOnlyForALatestVintageBasis) {
  for (const bool latest : {true, false}) {
    const ModelCard c = fixture_card(std::string(latest ? macro::kBasisLatest : macro::kBasisAsOf));
    const PaintedMatrix m = paint_matrix(c, 600);
    EXPECT_TRUE(text_op(m.p, "HYPOTHETICAL"));
    EXPECT_EQ(text_op(m.p, "LATEST VINTAGE") != nullptr, latest);
  }
}

TEST(RiskMatrix, PointerHitWithTheCellWidth) {
  const ModelCard c = fixture_card();
  PaintedMatrix probe = paint_matrix(c, 450);
  const float T = probe.top;
  const PaintedMatrix m = paint_matrix(c, 450, std::array<float, 2>{200, T + 54 + 10});
  const HitArea* h = macro_hit_at(m.p, 200, T + 54 + 10);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->id, "risk:matrix");
  EXPECT_EQ(h->tooltip_width, 440);
  const PaintedMatrix head = paint_matrix(c, 450, std::array<float, 2>{200, T + 20});
  EXPECT_EQ(macro_hit_at(head.p, 200, T + 20)->tooltip_width, 420);
}

// ---------------------------------------------------------------- ladders

std::vector<LadderChartEntry> entries_of(std::vector<std::pair<double, double>> points) {
  std::vector<LadderChartEntry> out;
  for (auto [s, e] : points) out.push_back({std::nullopt, "", s, e, 0});
  return out;
}

std::vector<std::string> grid_labels(const MacroPainter& p) {
  std::vector<std::string> out;
  for (const PaintOp& o : p.ops)
    if (o.kind == PaintKind::Text && o.text.ends_with("%")) out.push_back(o.text);
  return out;
}

TEST(RiskLadders, ScaleStepsAndLabels) {
  {
    const auto e = entries_of({{-5, -3.2}, {0, 0}, {5, 1.1}});
    const LadderScale s = ladder_scale(e);
    EXPECT_NEAR(s.lo, -3.544, 1e-12);
    EXPECT_NEAR(s.hi, 1.444, 1e-12);
    EXPECT_EQ(s.step, 1);
    MacroPainter p;
    shock_ladder_chart(p, 0, 0, 400, e, "index points", kDark);
    EXPECT_EQ(grid_labels(p), (std::vector<std::string>{"-3.0%", "-2.0%", "-1.0%", "+0.0%", "+1.0%"}));
  }
  {
    const auto e = entries_of({{-1, 0}, {1, 0}});
    const LadderScale s = ladder_scale(e);
    EXPECT_DOUBLE_EQ(s.lo, -0.05);
    EXPECT_DOUBLE_EQ(s.hi, 0.05);
    EXPECT_DOUBLE_EQ(s.step, 0.02);
    MacroPainter p;
    shock_ladder_chart(p, 0, 0, 400, e, "percent", kDark);
    EXPECT_EQ(grid_labels(p), (std::vector<std::string>{"-0.0%", "-0.0%", "+0.0%", "+0.0%", "+0.0%"}));
  }
  // Huge estimates keep the tick count bounded.
  EXPECT_LE(ladder_scale(entries_of({{1, 1e300}, {2, -1e300}})).ticks.size(), 64u);
  for (auto [v, t] : {std::pair{10.0, "+10"}, {-2.5, "-2.5"}, {0.0, "+0"}}) EXPECT_EQ(signed_shortest_text(v), t);
}

TEST(RiskLadders, OnePointIsNoLadderAndLinesByKind) {
  MacroPainter one;
  shock_ladder_chart(one, 0, 0, 300, entries_of({{5, 1}}), "percent", kDark);
  ASSERT_TRUE(text_op(one, "no ladder"));
  EXPECT_EQ(one.ops.size(), 3u);  // background, outline, text
  // Five points, the third extrapolated: dashed red from 2 to 3 and 3 to 4, solid elsewhere.
  auto e = entries_of({{-2, -1}, {-1, -0.5}, {0, 0}, {1, 0.5}, {2, 1}});
  e[2].kind = 2;
  e[1].kind = 1;
  MacroPainter p;
  shock_ladder_chart(p, 0, 0, 400, e, "percent", kDark);
  int solid = 0, dashes = 0, rings_red = 0, rings_amber = 0;
  for (const PaintOp& o : p.ops) {
    if (o.kind == PaintKind::Line && o.colour == kDark.blue && o.size == 1.8f) ++solid;
    if (o.kind == PaintKind::Line && o.colour == kDark.red && o.size == 1.6f) ++dashes;
    if (o.kind == PaintKind::Circle && o.colour == kDark.red) ++rings_red;
    if (o.kind == PaintKind::Circle && o.colour == kDark.amber) ++rings_amber;
  }
  EXPECT_EQ(solid, 2);
  EXPECT_GT(dashes, 2);
  EXPECT_EQ(rings_red, 1);
  EXPECT_EQ(rings_amber, 1);
}

TEST(RiskLadders, EntriesForTheBasketAndOneFund) {
  const ModelCard c = fixture_card();
  const auto basket = ladder_chart_entries(c.ladders[0], std::nullopt);
  ASSERT_EQ(basket.size(), 3u);
  EXPECT_TRUE(basket[0].band);
  EXPECT_FALSE(basket[2].band);
  EXPECT_EQ(basket[0].hover_text,
            "HYPOTHETICAL -5 index points\nEstimate +0.50%, 2 sd band -0.50% to +1.50%\nin fit range\nVIX (index "
            "points) -5.0: ...");
  EXPECT_EQ(basket[2].hover_text.substr(0, 53), "HYPOTHETICAL +20 index points\nEstimate -2.00% (no ban");
  const auto fund = ladder_chart_entries(c.ladders[0], std::string("XLK"));
  ASSERT_EQ(fund.size(), 3u);
  for (const auto& e : fund) {
    EXPECT_FALSE(e.band);
    EXPECT_NE(e.hover_text.find(" (no band)"), std::string::npos);
  }
  EXPECT_TRUE(ladder_chart_entries(c.ladders[0], std::string("XLU")).empty());  // no such fund: no points
}

TEST(RiskLadders, TwoCardsAboveSevenHundredSixty) {
  EXPECT_FLOAT_EQ(ladder_card_width(761), 375.5f);
  EXPECT_FLOAT_EQ(ladder_card_width(760), 760);
  const ModelCard c = fixture_card();
  for (const auto [w, chart_w, second_x] : {std::tuple{761.0f, 369.5f, 385.5f}, {760.0f, 754.0f, 0.0f}}) {
    MacroPainter p;
    stress_ladder_card(p, 0, 0, w, RiskViewState{}, c, kDark);
    std::vector<const PaintOp*> charts;
    for (const PaintOp& o : p.ops)
      if (o.kind == PaintKind::Fill && o.radius == 6) charts.push_back(&o);
    ASSERT_EQ(charts.size(), 2u) << w;
    EXPECT_FLOAT_EQ(charts[0]->rect[2], chart_w);
    EXPECT_FLOAT_EQ(charts[1]->rect[0], second_x);
    EXPECT_EQ(charts[0]->rect[1] == charts[1]->rect[1], w > 760);
  }
}

TEST(RiskLadders, HoverPicksTheLaterMarkerWithinFourteen) {
  // Shocks 0 and 1 of a 0..100 range lie 3.44 points apart at x 46 and 49.44.
  auto e = entries_of({{0, 0}, {1, 0}, {100, 0}});
  e[0].hover_text = "first";
  e[1].hover_text = "second";
  e[2].hover_text = "third";
  const float y0 = float(168 - (0 - -0.05) / 0.1 * 160);
  MacroPainter p;
  p.pointer = std::array<float, 2>{46 - 2, y0};
  shock_ladder_chart(p, 0, 0, 400, e, "percent", kDark);
  ASSERT_FALSE(p.hits.empty());
  EXPECT_EQ(p.hits.back().tooltip, "second");
  MacroPainter outside;
  outside.pointer = std::array<float, 2>{-1, y0};
  shock_ladder_chart(outside, 0, 0, 400, e, "percent", kDark);
  EXPECT_TRUE(outside.hits.empty());
}

// ---------------------------------------------------------------- cards and page

TEST(RiskVix, SortedMovesAndRows) {
  std::vector<SectorMove> moves = {
      {1, 0, 0, "XLE", 0.5}, {1, 0, 0, "XLK", -1}, {1, 0, 0, "XLU", 0.5}, {1, 0, 0, "XLB", std::nan("")}};
  const auto order = vix_moves_sorted(moves);
  EXPECT_EQ(order[0]->name, "XLK");
  EXPECT_EQ(order[1]->name, "XLE");  // ties keep the list's order
  EXPECT_EQ(order[2]->name, "XLU");
  EXPECT_EQ(order[3]->name, "XLB");  // positive NaN last
  ScenarioOutcome o = fixture_card().partial[0];
  o.basket_move_pct = 0;
  o.band = 0;
  MacroPainter p;
  const std::map<std::string, double, std::less<>> copied;
  risk_vix_shock_card(p, 0, 0, 900, "copy", o, CopyClock{0, &copied}, kDark);
  EXPECT_EQ(text_op(p, "+0.0%")->colour, kDark.weak_text);
  EXPECT_EQ(text_op(p, "+0.0%")->size, 28);
  EXPECT_EQ(text_op(p, "no valid band (EXTRAPOLATED)")->colour, kDark.red);
  EXPECT_TRUE(text_op(p, "VIX would be about 27"));
  EXPECT_EQ(text_op(p, "XLE Energy -0.6%")->colour, kDark.orange);
  EXPECT_EQ(text_op(p, "XLU Utilities +0.1%")->colour, kDark.orange);  // a hardest hit, whatever its sign
  // The copy button stands at the heading row's right end, not right after the help mark.
  const HitArea* copy = testing::hit_named(p, "copy:risk_vix");
  ASSERT_NE(copy, nullptr);
  EXPECT_FLOAT_EQ(copy->rect[0] + copy->rect[2], 900);
}

// The basket row stands 4 points under the heading; the hardest/least hit row stands the
// page's item spacing (6) under it, each of its wrapped lines 6 under the one before, and the
// basket note 6 under its last line.
TEST(RiskVix, RowsStandThePageSpacingApart) {
  const ScenarioOutcome o = fixture_card().partial[0];
  const std::map<std::string, double, std::less<>> copied;
  const float body = macro_line_height(kBodyPt);
  {
    MacroPainter p;
    risk_vix_shock_card(p, 0, 0, 2000, "copy", o, CopyClock{0, &copied}, kDark);
    const PaintOp* number = text_op(p, "-0.8%");
    const PaintOp* hardest = text_op(p, "Hardest hit");
    ASSERT_TRUE(number && hardest);
    MacroPainter heading;
    const std::string copy = "copy";
    EXPECT_FLOAT_EQ(number->rect[1], risk_card_heading(heading, 0, 0, 2000, kVixTitle, kVixHelp, &copy, "risk_vix",
                                                       CopyClock{0, &copied}, kDark) +
                                         4);
    EXPECT_FLOAT_EQ(hardest->rect[1], number->rect[1] + macro_line_height(28) + kLineGap);
    EXPECT_FLOAT_EQ(text_op(p, o.band_text)->rect[1], hardest->rect[1] + body + kLineGap);
  }
  // Narrow: the six funds wrap onto lines of their own.
  MacroPainter p;
  risk_vix_shock_card(p, 0, 0, 260, "copy", o, CopyClock{0, &copied}, kDark);
  size_t first = 0;
  while (first < p.ops.size() && p.ops[first].text != "Hardest hit") ++first;
  ASSERT_LT(first, p.ops.size());
  std::vector<float> tops;
  size_t i = first;
  for (; i < p.ops.size() && p.ops[i].size == kBodyPt; ++i)
    if (tops.empty() || p.ops[i].rect[1] != tops.back()) tops.push_back(p.ops[i].rect[1]);
  ASSERT_GE(tops.size(), 3u) << "the row wraps";
  for (size_t k = 1; k < tops.size(); ++k) EXPECT_FLOAT_EQ(tops[k], tops[k - 1] + body + kLineGap) << k;
  ASSERT_LT(i, p.ops.size());
  EXPECT_EQ(p.ops[i].size, kSmallPt) << p.ops[i].text;
  EXPECT_FLOAT_EQ(p.ops[i].rect[1], tops.back() + body + kLineGap) << "the basket note";
}

TEST(RiskCopy, VixAndMatrixTexts) {
  const ModelCard c = fixture_card();
  EXPECT_EQ(risk_vix_copy_text(c.partial[0]),
            "If VIX +10 points (HYPOTHETICAL, partial effect): basket -0.80% (2 sd band -1.90% to +0.30%), partial "
            "effect\n  XLE Energy -0.60%\n  XLK Technology -1.20%\n  XLU Utilities +0.10%\nSource: "
            "qx-macro-exposure/qx-macro-risk, 500-session fit, latest-vintage history.");
  EXPECT_EQ(risk_matrix_copy_text(std::span(c.partial).subspan(1, 1)),
            "Scenario matrix (percent move of the sector ETF, HYPOTHETICAL)\n10y +50 bp [TAIL SHOCK]: XLE Energy +0.4, "
            "XLU Utilities -0.9\n");
}

struct Page {
  std::shared_ptr<testing::Spawns> sp = std::make_shared<testing::Spawns>();
  MacroTabState s = testing::state_with(sp, std::make_shared<testing::Clock>());
  int risk_runs = 0;
  Page() {
    s.page = MacroPage::Risk;
    s.lake_error = "no lake";  // the load has ended
    s.model_job = [](const std::string&) -> ModelResult { return fixture_card(); };
    s.risk_job = [this](const std::string&) {
      ++risk_runs;
      macro::TimedCard c;
      c.result = std::vector<macro::CardSection>{{"Band calibration", {"  row 1"}}, {"Band calibration", {}}};
      c.elapsed_ms = 1234.6;
      return c;
    };
  }
  std::string paint(float width = 1000) {
    MacroPainter p;
    macro_page_body(p, s, width, kDark);
    last = p;
    return macro_paint_dump(p);
  }
  MacroPainter last;
};

TEST(RiskPage, CardsFromTheModelAndTheToggle) {
  Page pg;
  pg.paint();  // starts the model worker, which answers at once
  const std::string dump = pg.paint();
  EXPECT_EQ(pg.sp->names, std::vector<std::string>{"qx-macro-model"});
  EXPECT_NE(dump.find("What if the VIX jumps 10 points?"), std::string::npos);
  EXPECT_NE(dump.find("built in 1234 ms, LATEST VINTAGE"), std::string::npos);
  // The recompute button is a plain button: no hover text.
  const HitArea* recompute = testing::hit_named(pg.last, "risk:recompute_model");
  ASSERT_NE(recompute, nullptr);
  EXPECT_EQ(recompute->tooltip, "");
  // The VIX card's frame stands the page's item spacing under the recompute row.
  {
    float first_card_top = -1;
    for (const PaintOp& o : pg.last.ops)
      if (o.kind == PaintKind::Fill && o.radius == 8.0f && (first_card_top < 0 || o.rect[1] < first_card_top))
        first_card_top = o.rect[1];
    EXPECT_FLOAT_EQ(first_card_top, recompute->rect[1] + recompute->rect[3] + kLineGap);
  }
  EXPECT_NE(dump.find(" -1.2%"), std::string::npos);  // the partial list
  // Both copy buttons end their heading rows at the cards' right margins.
  for (const char* id : {"copy:risk_vix", "copy:risk_matrix"}) {
    const HitArea* copy = testing::hit_named(pg.last, id);
    ASSERT_NE(copy, nullptr) << id;
    EXPECT_FLOAT_EQ(copy->rect[0] + copy->rect[2], 1000 - kCardMargin) << id;
  }
  // The two choices of the matrix and the ladders' basket are the toolkit's selectable
  // labels at the button size, nothing painted in their place; the list entries are
  // written at that size too.
  for (const auto& [id, label, on] :
       {std::tuple{"risk:together:0", "stay fixed", true}, std::tuple{"risk:together:1", "move together", false},
        std::tuple{"risk:ladder:basket", "equal-weight basket", true}}) {
    const HitArea* a = testing::hit_named(pg.last, id);
    ASSERT_NE(a, nullptr) << id;
    EXPECT_EQ(a->button, label);
    EXPECT_EQ(a->control, HitControl::Selectable) << id;
    EXPECT_EQ(a->on, on) << id;
    EXPECT_FLOAT_EQ(a->rect[2],
                    pg.last.measure(label, pg.last.button_pt, FontFamily::Proportional) + 2 * pg.last.button_pad_x);
    EXPECT_FLOAT_EQ(a->rect[3], pg.last.button_height);
    for (const PaintOp& o : pg.last.ops) EXPECT_NE(o.text, label);
  }
  EXPECT_TRUE(macro_page_click(pg.s, "risk:together:1"));
  const std::string together = pg.paint();
  EXPECT_NE(together.find(" -2.4%"), std::string::npos);  // the co-movement list
  EXPECT_NE(together.find("scale +-6.5%"), std::string::npos);
  // The VIX card keeps the partial list.
  EXPECT_NE(together.find("XLK Technology -1.2%"), std::string::npos);
  // Recompute clears the shown cards until the new result arrives.
  pg.sp->run_now = false;
  EXPECT_TRUE(macro_page_click(pg.s, "risk:recompute_model"));
  const std::string busy = pg.paint();
  EXPECT_EQ(busy.find("What if the VIX"), std::string::npos);
  EXPECT_NE(busy.find("Fitting sector sensitivities"), std::string::npos);
  // The toolkit's standard button, greyed while the run goes.
  const HitArea* running = testing::hit_named(pg.last, "risk:recompute_model");
  ASSERT_NE(running, nullptr);
  EXPECT_EQ(running->button, "Recompute scenarios");
  EXPECT_TRUE(running->disabled);
  EXPECT_FALSE(macro_page_click(pg.s, "risk:recompute_model")) << "no second run while one goes";
}

TEST(RiskPage, EmptyPartialListLeavesOnlyTheLadders) {
  Page pg;
  pg.s.model_job = [](const std::string&) -> ModelResult {
    ModelCard c = fixture_card();
    c.partial.clear();
    return c;
  };
  pg.paint();
  const std::string dump = pg.paint();
  EXPECT_EQ(dump.find("What if the VIX"), std::string::npos);
  EXPECT_EQ(dump.find("Scenario matrix"), std::string::npos);
  EXPECT_NE(dump.find("Stress ladders"), std::string::npos);
}

// The gap before the matrix and the gap before the ladders stand also when the card
// before them is not shown: the ladders stand two gaps under what is shown above them.
TEST(RiskPage, TheGapsBeforeTheMatrixAndTheLaddersStandWithoutTheirCards) {
  struct Case {
    const char* name;
    bool empty_partial, empty_comove, together;
    size_t cards;       // the cards shown, the ladders last
    float first_gaps;   // gaps between the recompute row (and its spacing) and the first card
    float ladder_gaps;  // gaps between the card before the ladders and the ladders
  };
  const Case cases[] = {{"no partial list, the toggle off", true, false, false, 1, 2, 0},
                        {"no co-movement list, the toggle on", false, true, true, 2, 0, 2},
                        {"no partial list, the toggle on", true, false, true, 2, 1, 1},
                        {"both lists", false, false, false, 3, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page pg;
    pg.s.model_job = [c](const std::string&) -> ModelResult {
      ModelCard m = fixture_card();
      if (c.empty_partial) m.partial.clear();
      if (c.empty_comove) m.comove.clear();
      return m;
    };
    pg.s.risk_view.factors_move_together = c.together;
    pg.paint();
    pg.paint();
    // The cards' frames: the page-wide fills with the card corner.
    std::vector<std::array<float, 2>> cards;
    for (const PaintOp& o : pg.last.ops)
      if (o.kind == PaintKind::Fill && o.radius == 8.0f && o.rect[0] == 0 && o.rect[2] == 1000)
        cards.push_back({o.rect[1], o.rect[1] + o.rect[3]});
    std::sort(cards.begin(), cards.end());
    ASSERT_EQ(cards.size(), c.cards);
    const HitArea* recompute = testing::hit_named(pg.last, "risk:recompute_model");
    ASSERT_NE(recompute, nullptr);
    const float row_end = recompute->rect[1] + recompute->rect[3] + kLineGap;
    EXPECT_FLOAT_EQ(cards.front()[0], row_end + c.first_gaps * kCardGap);
    if (c.cards > 1) EXPECT_FLOAT_EQ(cards.back()[0], cards[cards.size() - 2][1] + c.ladder_gaps * kCardGap);
    if (c.cards == 3) EXPECT_FLOAT_EQ(cards[1][0], cards[0][1] + kCardGap) << "the matrix one gap under the VIX card";
  }
}

TEST(RiskPage, ModelErrorAndLakeLoading) {
  Page pg;
  pg.s.model_job = [](const std::string&) -> ModelResult {
    return std::unexpected(std::string("missing series SPY|lin|D|CLOSE|split|USD"));
  };
  pg.paint();
  EXPECT_NE(pg.paint().find("UNAVAILABLE"), std::string::npos);
  Page loading;
  loading.s.lake_error.reset();
  const std::string dump = loading.paint();
  EXPECT_TRUE(loading.sp->names.empty());
  EXPECT_NE(dump.find("Loading the lake on a background worker."), std::string::npos);
}

TEST(RiskPage, TheReportRunsOnlyOnceOpened) {
  Page pg;
  for (int i = 0; i < 3; ++i) pg.paint();
  EXPECT_EQ(pg.risk_runs, 0);
  pg.paint();
  EXPECT_TRUE(testing::header_titled(pg.last, kReportTitle));
  EXPECT_TRUE(macro_page_click(pg.s, "risk:report"));
  pg.paint();  // starts the run (it answers at once)
  const std::string dump = pg.paint();
  EXPECT_EQ(pg.risk_runs, 1);
  EXPECT_NE(dump.find("Built in 1235 ms. HYPOTHETICAL rows"), std::string::npos);
  EXPECT_EQ(dump.find("row 1"), std::string::npos);  // blocks closed at first
  EXPECT_TRUE(macro_page_click(pg.s, "risk:block:1"));
  EXPECT_EQ(pg.paint().find("row 1"), std::string::npos);  // the other block of the same title
  EXPECT_TRUE(macro_page_click(pg.s, "risk:block:0"));
  EXPECT_NE(pg.paint().find("row 1"), std::string::npos);
  pg.paint();
  EXPECT_EQ(pg.risk_runs, 1);  // once per launch; the button asks again
  // The recompute button is a plain button: no hover text.
  const HitArea* recompute = testing::hit_named(pg.last, "risk:recompute_report");
  ASSERT_NE(recompute, nullptr);
  EXPECT_EQ(recompute->tooltip, "");
  EXPECT_TRUE(macro_page_click(pg.s, "risk:recompute_report"));
  EXPECT_EQ(pg.risk_runs, 2);
  // A lake reload forgets the report; the open section starts it again.
  pg.s.risk = RiskSlot{};
  pg.paint();
  EXPECT_EQ(pg.risk_runs, 3);
}

// The full report is a collapsing section of the page, closed at first: its title stands
// at the page's left edge below the last card, inside no card frame, open or closed.
TEST(RiskPage, TheReportSectionStandsOutsideTheCards) {
  Page pg;
  pg.paint();
  for (const bool open : {false, true}) {
    if (open) EXPECT_TRUE(macro_page_click(pg.s, "risk:report"));
    pg.paint();
    const std::string dump = pg.paint();
    EXPECT_EQ(dump.find("Built in 1235 ms") != std::string::npos, open);
    // The toolkit's collapsing header, its title at 15 points, shown open or closed.
    const HitArea* title = testing::hit_named(pg.last, "risk:report");
    ASSERT_NE(title, nullptr) << open;
    EXPECT_EQ(title->control, HitControl::CollapsingHeader);
    EXPECT_EQ(title->button, kReportTitle);
    EXPECT_EQ(title->on, open);
    EXPECT_EQ(title->text_pt, 15.0f);
    EXPECT_EQ(title->text_font, FontFamily::Strong);
    EXPECT_EQ(title->rect[0], 0) << "the section's arrow and title start at the page's edge";
    EXPECT_EQ(title->rect[2], 1000);
    EXPECT_FALSE(testing::has_text(pg.last, kReportTitle)) << "nothing painted in its place";
    float last_card_bottom = 0;
    for (const PaintOp& o : pg.last.ops)
      if (o.kind == PaintKind::Fill && o.radius == 8.0f) {
        EXPECT_FALSE(o.rect[1] <= title->rect[1] && title->rect[1] < o.rect[1] + o.rect[3])
            << "the title lies in a card frame";
        if (o.rect[1] < title->rect[1]) last_card_bottom = std::max(last_card_bottom, o.rect[1] + o.rect[3]);
      }
    EXPECT_FLOAT_EQ(title->rect[1], last_card_bottom + 8) << "8 pt under the ladders card";
  }
}

TEST(RiskPage, ASilentRiskWorkerIsDisconnected) {
  Page pg;
  pg.s.risk_job = [](const std::string&) -> macro::TimedCard { throw std::runtime_error("panic"); };
  macro_page_click(pg.s, "risk:report");
  pg.paint();
  const std::string dump = pg.paint();
  EXPECT_NE(dump.find("Risk worker disconnected"), std::string::npos);
  EXPECT_NE(dump.find("Risk unavailable"), std::string::npos);
  EXPECT_FALSE(pg.s.risk.rx);
}

// The fund list is the toolkit's combo box: "a single sector" on its face, the fitted funds
// in its popup; a pick shows the fund on the face and selected in the popup.
TEST(RiskPage, TheFundListPicksAFund) {
  Page pg;
  pg.paint();
  pg.paint();
  const auto combo = [&]() { return testing::hit_named(pg.last, "risk:ladder:pick"); };
  ASSERT_NE(combo(), nullptr);
  EXPECT_EQ(combo()->control, HitControl::ComboBox);
  EXPECT_EQ(combo()->button, "a single sector");
  EXPECT_EQ(combo()->items, (std::vector<std::string>{"XLE Energy", "XLK Technology", "XLU Utilities"}));
  EXPECT_EQ(combo()->chosen, SIZE_MAX);
  EXPECT_FLOAT_EQ(combo()->rect[2], pg.last.measure("a single sector", pg.last.button_pt, FontFamily::Proportional) +
                                        2 * pg.last.button_pad_x + pg.last.button_height);
  EXPECT_FLOAT_EQ(combo()->rect[3], pg.last.button_height);
  for (const PaintOp& o : pg.last.ops) EXPECT_NE(o.text, "a single sector") << "nothing painted in its place";
  EXPECT_TRUE(macro_page_click(pg.s, "risk:ladder:pick:1"));
  EXPECT_EQ(pg.s.risk_view.ladder_choice, "XLK");
  EXPECT_NE(pg.paint().find("(no band for single sectors)"), std::string::npos);
  EXPECT_EQ(combo()->button, "XLK Technology");
  EXPECT_EQ(combo()->chosen, 1u);
  EXPECT_TRUE(macro_page_click(pg.s, "risk:ladder:basket"));
  EXPECT_FALSE(pg.s.risk_view.ladder_choice);
  pg.paint();
  EXPECT_EQ(combo()->chosen, SIZE_MAX);
}

// Eleven funds: all stand in the combo box's popup in stored order (the toolkit shows
// eight and scrolls the rest); the last can be picked.
TEST(RiskPage, ALongFundListScrolls) {
  Page pg;
  pg.s.model_job = [](const std::string&) -> ModelResult {
    ModelCard c = fixture_card();
    for (const char* t : {"XLB", "XLC", "XLF", "XLI", "XLP", "XLRE", "XLV", "XLY"}) {
      c.exposures.push_back(c.exposures.front());
      c.exposures.back().name = t;
    }
    return c;
  };
  pg.paint();
  pg.paint();
  EXPECT_TRUE(pg.last.scroll_bars.empty()) << "the page itself keeps no scroll bar for the list";
  const HitArea* combo = testing::hit_named(pg.last, "risk:ladder:pick");
  ASSERT_NE(combo, nullptr);
  ASSERT_EQ(combo->items.size(), 11u);
  EXPECT_EQ(combo->items.front(), "XLE Energy");
  EXPECT_EQ(combo->items.back(), "XLY Discretionary");
  EXPECT_TRUE(macro_page_click(pg.s, "risk:ladder:pick:10"));
  EXPECT_EQ(pg.s.risk_view.ladder_choice, "XLY");
  EXPECT_TRUE(macro_page_click(pg.s, "risk:ladder:pick:11")) << "past the end: nothing chosen";
  EXPECT_EQ(pg.s.risk_view.ladder_choice, "XLY");
}

}  // namespace
}  // namespace qx::macro_ui

namespace qx::macro_ui {
namespace {

// The matrix 4 points below its switch row (two lines here, the page's 6 points apart) for
// one fund under a tail-shock and an extrapolated scenario, 78 points a column (the
// narrowest): headings and tags, the label, the tail cell with its inside outline, the
// hatched cell (lines cut at its edges), the separator and the basket row.
TEST(RiskMatrix, GoldenOfTwoColumns) {
  std::vector<ScenarioOutcome> list = {
      outcome("y10_plus_50bp", "US 10y yield +50 bp", 1, {{1, -1, 1, "XLE", 0.4}}),
      outcome("brent_plus_15pct", "Brent +15 %", 2, {{0, 0, 0, "XLE", -0.5}}),
  };
  list[1].basket_present = 0;
  const std::vector<std::string> tickers = {"XLE"};
  const MatrixInputs in{list, tickers, 0.5, nullptr, false};
  MacroPainter p;
  risk_scenario_matrix(p, 0, 0, 250, in, kDark);
  std::string dump = macro_paint_dump(p);
  dump = dump.substr(dump.find("text 157,62"));    // from the first heading on
  dump = dump.substr(0, dump.find("text 0,168"));  // up to the legend
  EXPECT_EQ(dump,
            "text 157,62 13 #e6e6e6ff 10y +50 bp\n"
            "text 162,83 11 #f0be46ff TAIL SHOCK\n"
            "text 241,62 13 #e6e6e6ff Oil +15%\n"
            "text 234,83 11 #ee5a78ff EXTRAPOLATED\n"
            "text 4,116 13.5 #e6e6e6ff XLE Energy\n"
            "fill 152,114 75x23 r3 #198464ff\n"
            "text 173,117 13 mono #f0f4faff +0.4%\n"
            "stroke 152,114 74x22 r3 w1.5 #f0be46ff\n"
            "fill 230,114 75x23 r3 #d65c22ff\n"
            "text 248,117 13 mono #f0f4faff ~-0.5%\n"
            "line 230,114 to 230,114 n2 w1 #f0f4fa29\n"
            "line 230,126 to 242,114 n2 w1 #f0f4fa29\n"
            "line 231,137 to 254,114 n2 w1 #f0f4fa29\n"
            "line 243,137 to 266,114 n2 w1 #f0f4fa29\n"
            "line 255,137 to 278,114 n2 w1 #f0f4fa29\n"
            "line 267,137 to 290,114 n2 w1 #f0f4fa29\n"
            "line 279,137 to 302,114 n2 w1 #f0f4fa29\n"
            "line 291,137 to 305,123 n2 w1 #f0f4fa29\n"
            "line 303,137 to 305,135 n2 w1 #f0f4fa29\n"
            "line 0,140 to 306,140 n2 w1 #3f3f3fff\n"
            "text 4,145 12.5 #e6e6e6ff Basket (equal weight)\n"
            "fill 152,144 75x19 r3 #d65c22ff\n"
            "text 173,145 13 mono #f0f4faff -0.8%\n");
}

}  // namespace
}  // namespace qx::macro_ui

namespace qx::macro_ui {
namespace {

// A title wider than the card is cut with "..." and holds the whole text as its hover; a
// report line is one label in the fixed-pitch face at 12 points, wrapped at the room it has
// (between words, and inside a word longer than a row), with nothing left out; a new
// report or another width fits again.
TEST(RiskReport, LongTitlesAndLongLinesWrapWhole) {
  RiskSlot slot;
  slot.generation = 7;
  const std::string longer(300, 'x');
  const std::string words = "XLB   -5.5 %  EXTRAPOLATED (no band)      model range -5.9 to -5.5 % and so on " + longer;
  slot.part.result = TextCard{{{"T " + longer, {"short", longer, "", words}}}, 5};
  RiskViewState view;
  view.blocks_open[0] = true;
  for (const float width : {600.0f, 900.0f}) {
    MacroPainter p;
    risk_report_block(p, 0, 0, width, slot, view, kDark);
    for (const HitArea& h : p.hits) EXPECT_EQ(h.tooltip, "") << width << ": nothing is cut, so nothing needs a hover";
    // The title is shown whole: its rows, under one another, each inside the width.
    std::string title;
    float title_top = -1, title_bottom = 0;
    for (const PaintOp& o : p.ops)
      if (o.kind == PaintKind::Text && o.font == FontFamily::Proportional && o.size == kButtonPt &&
          (o.text == "T" || o.text.starts_with("T ") || o.text.starts_with("x"))) {
        EXPECT_LE(o.rect[0] + p.measure(o.text, o.size, o.font), width) << width << ": " << o.text;
        EXPECT_EQ(o.text.find("..."), std::string::npos) << width;
        if (title_top < 0) title_top = o.rect[1];
        EXPECT_GE(o.rect[1], title_bottom) << width << ": the title's rows stand one under the other";
        title_bottom = o.rect[1] + macro_line_height(kButtonPt);
        title += o.text;
      }
    std::erase(title, ' ');
    EXPECT_EQ(title, "T" + longer) << width;
    const HitArea* fold = nullptr;
    for (const HitArea& h : p.hits)
      if (h.id == "risk:block:0") fold = &h;
    ASSERT_NE(fold, nullptr);
    EXPECT_EQ(fold->control, HitControl::Link) << width << ": Tab reaches the block's header";
    EXPECT_EQ(fold->button, "T " + longer) << width;
    EXPECT_EQ(fold->rect[1], title_top) << width;
    EXPECT_EQ(fold->rect[1] + fold->rect[3], title_bottom) << width << ": every row of the title opens the block";
    std::vector<const PaintOp*> rows;
    for (const PaintOp& o : p.ops)
      if (o.kind == PaintKind::Text && o.font == FontFamily::Monospace) {
        EXPECT_EQ(o.size, 12) << width;
        EXPECT_EQ(o.colour, kDark.text) << width;
        EXPECT_LE(o.rect[0] + p.measure(o.text, o.size, o.font), width) << width << ": " << o.text;
        rows.push_back(&o);
      }
    std::string all;
    for (const PaintOp* o : rows) all += o->text;
    std::string want = "short" + longer + words;
    // Rows break at spaces, which the wrap takes out between the rows.
    std::erase(all, ' ');
    std::erase(want, ' ');
    EXPECT_EQ(all, want) << width << ": every character of every line is shown";
    for (size_t i = 1; i < rows.size(); ++i) EXPECT_GT(rows[i]->rect[1], rows[i - 1]->rect[1]) << width;
    EXPECT_GT(rows.size(), 4u) << width << ": the long lines take several rows";
    // The block's header and each line's label stand the page's 6 points apart; a
    // label's own wrapped rows follow one another with no gap.
    const float lh = macro_line_height(12);
    EXPECT_FLOAT_EQ(rows[0]->rect[1], title_bottom + 6) << width << ": the first line under the header";
    ASSERT_EQ(rows[0]->text, "short");
    EXPECT_FLOAT_EQ(rows[1]->rect[1], rows[0]->rect[1] + lh + 6) << width << ": the next label";
    EXPECT_FLOAT_EQ(rows[2]->rect[1], rows[1]->rect[1] + lh) << width << ": a wrapped row of the same label";
    EXPECT_EQ(view.fitted.room, width - 16);
  }
}

// A block's table is laid out in columns with spaces: each line that fits is drawn as it
// is, indentation and runs of spaces kept, in the fixed-pitch face, so that every value
// ends where its column's heading ends.
TEST(RiskReport, ATableKeepsItsColumnsLinedUp) {
  const std::vector<std::string> lines = {
      "             vix_plus_10   y10_plus_50bp brent_plus_15pc curve_steepener",
      "  XLB              -5.50            0.28            0.90           -0.89",
      "  XLRE             -4.43           -0.31            0.59           -0.58",
  };
  RiskSlot slot;
  slot.generation = 3;
  slot.part.result = TextCard{{{"hypothetical scenarios", lines}}, 5};
  RiskViewState view;
  view.blocks_open[0] = true;
  MacroPainter p;
  risk_report_block(p, 0, 0, 1000, slot, view, kDark);
  std::vector<const PaintOp*> rows;
  for (const PaintOp& o : p.ops)
    if (o.kind == PaintKind::Text && o.size == 12 && o.rect[0] == 16) rows.push_back(&o);
  ASSERT_EQ(rows.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(rows[i]->text, lines[i]) << "the line as the report gives it";
    EXPECT_EQ(rows[i]->font, FontFamily::Monospace) << lines[i];
  }
  // The right edge of "curve_steepener" and of each row's last value, in the face's widths.
  const auto right = [&](const PaintOp& o) { return o.rect[0] + p.measure(o.text, o.size, o.font); };
  EXPECT_FLOAT_EQ(right(*rows[1]), right(*rows[0]));
  EXPECT_FLOAT_EQ(right(*rows[2]), right(*rows[0]));
  const auto end_of = [&](const PaintOp& o, std::string_view word) {
    return o.rect[0] + p.measure(std::string_view(o.text).substr(0, o.text.find(word) + word.size()), o.size, o.font);
  };
  EXPECT_FLOAT_EQ(end_of(*rows[1], "-5.50"), end_of(*rows[0], "vix_plus_10"));
  EXPECT_FLOAT_EQ(end_of(*rows[2], "-0.31"), end_of(*rows[0], "y10_plus_50bp"));
}

}  // namespace
}  // namespace qx::macro_ui

namespace qx::macro_ui {
namespace {

// The caveat, "Recompute report" and the spinner share one wrapping row: the caveat's
// lines fill the width, and the button follows its last line when it fits there (else it
// starts the next line); the spinner follows the button while a run is outstanding.
TEST(RiskReport, TheCaveatAndTheButtonShareOneWrappingRow) {
  const std::string caveat =
      "Linear beta x shock. Calm-day bands are ordinary-day ranges, not crisis ranges; see the TAIL / OUT OF FIT RANGE "
      "flags. Co-movement rows use the recent factor covariance.";
  int follows = 0, below = 0;
  for (const bool running : {false, true}) {
    for (float width = 420; width < 2400; width += 23) {
      RiskSlot slot;
      if (running) slot.rx.emplace(import::one_shot_channel<macro::TimedCard>().second);
      RiskViewState view;
      MacroPainter p;
      risk_report_block(p, 0, 0, width, slot, view, kDark);
      std::vector<const PaintOp*> lines;
      std::string joined;
      for (const PaintOp& o : p.ops) {
        if (o.kind != PaintKind::Text || joined.size() >= caveat.size()) continue;
        if (caveat.compare(joined.empty() ? 0 : joined.size() + 1, o.text.size(), o.text) != 0) continue;
        joined += (joined.empty() ? "" : " ") + o.text;
        lines.push_back(&o);
      }
      ASSERT_EQ(joined, caveat) << width;
      const float line_h = macro_line_height(kBodyPt);
      for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i]->rect[0], 0) << width;
        EXPECT_LE(p.measure(lines[i]->text, kBodyPt, FontFamily::Proportional), width) << width;
        if (i + 1 < lines.size()) {
          // A full line: the next line's first word would not have fitted on it.
          const std::string next_word = lines[i + 1]->text.substr(0, lines[i + 1]->text.find(' '));
          EXPECT_GT(p.measure(lines[i]->text + " " + next_word, kBodyPt, FontFamily::Proportional), width) << width;
          EXPECT_GT(lines[i + 1]->rect[1], lines[i]->rect[1]) << width;
        }
      }
      const HitArea* button = nullptr;
      for (const HitArea& h : p.hits)
        if (h.id == "risk:recompute_report") button = &h;
      ASSERT_TRUE(button) << width;
      EXPECT_EQ(button->button, "Recompute report") << "the toolkit's standard button";
      EXPECT_EQ(button->disabled, running) << "greyed, no click while a run is outstanding";
      const PaintOp& last = *lines.back();
      const float last_end = last.rect[0] + p.measure(last.text, kBodyPt, FontFamily::Proportional);
      const float button_w = button->rect[2];
      const float label_x = button->rect[0];
      const float label_mid = button->rect[1] + button->rect[3] / 2;
      if (last_end + 8 + button_w <= width) {
        EXPECT_GT(label_x, last_end) << width << ": the button follows the caveat's last line";
        EXPECT_NEAR(label_mid, last.rect[1] + line_h / 2, 1) << width << ": centred on that line";
        ++follows;
      } else {
        ++below;
        EXPECT_EQ(label_x, 0) << width << ": the button starts the next line";
        EXPECT_GT(button->rect[1], last.rect[1] + line_h - 1) << width;
      }
      // The spinner's ring: after the button on its line, or first on the next one.
      bool spinner = false;
      for (const PaintOp& o : p.ops)
        if (o.kind == PaintKind::Circle && ((o.rect[0] > label_x + button_w && std::abs(o.rect[1] - label_mid) < 2) ||
                                            o.rect[1] > label_mid + button->rect[3] / 2))
          spinner = true;
      EXPECT_EQ(spinner, running) << width;
    }
  }
  EXPECT_GT(follows, 0);
  EXPECT_GT(below, 0) << "no width left the button too little room after the caveat";
}

}  // namespace
}  // namespace qx::macro_ui

namespace qx::macro_ui {
namespace {

// A lake reload forgets the report and its run, and keeps the page's own settings.
TEST(RiskPage, AReloadClearsTheRiskSlot) {
  auto sp = std::make_shared<testing::Spawns>();
  sp->run_now = false;
  MacroTabState s = testing::state_with(sp, std::make_shared<testing::Clock>());
  s.lake_started = true;
  s.risk.started = true;
  s.risk.part.error = "old";
  s.risk_view.factors_move_together = true;
  macro_lake_load_start(s);
  EXPECT_FALSE(s.risk.started);
  EXPECT_FALSE(s.risk.part.error);
  EXPECT_TRUE(s.risk_view.factors_move_together);
}

}  // namespace
}  // namespace qx::macro_ui
