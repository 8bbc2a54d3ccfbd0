// The Regime page: the rank table (headers, the current label, ranked, thin and missing
// cells, their colours and hover texts), the history and components tables, the method
// cards, the caption by labelling method, the current label of each method, the layout
// switch and the page's states (loading, a failed run, a run at cutoff 0).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "macro/lake/sample.hpp"
#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/heat.hpp"
#include "macro/ui/kit/text.hpp"
#include "macro/ui/pages/pages.hpp"
#include "macro/ui/pages/regime/cards.hpp"
#include "macro/ui/pages/regime/regime.hpp"
#include "macro/ui/pages/regime/tables.hpp"
#include "macro/ui/shell/shell.hpp"
#include "macro/ui/tests/paint_helpers.hpp"
#include "macro/ui/tests/test_support.hpp"

namespace qx::macro_ui {
namespace {

constexpr int64_t kDay = 86'400'000'000'000;
// 2001-02-01T00:00:00Z and 2024-03-01T00:00:00Z.
constexpr int64_t kFeb2001 = 11354 * kDay;
constexpr int64_t kMar2024 = 19783 * kDay;

MacroPalette dark() {
  return testing::dark_palette();
}
MacroPalette light() {
  return macro_palette({rgba(245, 245, 245), rgba(20, 20, 20), rgba(110, 110, 110), false});
}
using testing::has_text;
using testing::hit_named;
using testing::text_op;
std::vector<std::string> texts_of(const MacroPainter& p) {
  return testing::painted_texts(p);
}

macro::SectorRankCell cell(std::string ticker, std::optional<uint64_t> rank, uint64_t n, double mean) {
  macro::SectorRankCell c;
  c.ticker = std::move(ticker);
  c.rank = rank;
  c.samples = n;
  c.mean_excess_pct = mean;
  c.t_stat = 1.234;
  c.hit_rate = 0.625;
  return c;
}

std::vector<macro::RegimeSectorRanks> two_groups() {
  macro::RegimeSectorRanks stag{
      "Stagflation", {cell("XLE", 1, 37, 1.0), cell("XLB", std::nullopt, 9, 0.85), cell("XLK", 2, 30, -3.0)}, 37};
  macro::RegimeSectorRanks gold{"Goldilocks", {cell("XLE", 1, 40, 0.0), cell("XLC", 2, 0, 0.5)}, 41};
  return {gold, stag};
}

TEST(RegimeRankTable, GoldenRowsHeadersAndCells) {
  const MacroPalette pal = dark();
  const auto groups = two_groups();
  const auto sectors = macro::regime_sectors_short_names();
  const std::vector<GridRow> rows = regime_sector_rank_rows(groups, std::string("Stagflation"), sectors, pal);
  ASSERT_EQ(rows.size(), 12u);
  std::string table;
  for (const GridRow& r : rows) {
    for (size_t c = 0; c < r.size(); ++c) table += (c ? " | " : "") + r[c].text;
    table += "\n";
  }
  EXPECT_EQ(table,
            "Sector | Goldilocks (41 mo) | Stagflation (37 mo) now\n"
            "XLB Materials | - | thin +0.85%\n"
            "XLC Communication | - | -\n"
            "XLE Energy | #1 +0.00% | #1 +1.00%\n"
            "XLF Financials | - | -\n"
            "XLI Industrials | - | -\n"
            "XLK Technology | - | #2 -3.00%\n"
            "XLP Staples | - | -\n"
            "XLRE Real estate | - | -\n"
            "XLU Utilities | - | -\n"
            "XLV Health care | - | -\n"
            "XLY Discretionary | - | -\n");
  // The current label's header in light green; the others in the plain style.
  EXPECT_EQ(rows[0][2].colour, rgba(144, 238, 144));
  EXPECT_FALSE(rows[0][1].colour);
  // A ranked cell on its colour, mono; +1.0 % sits a little over halfway (0.5 ^ 0.8).
  const GridCell& xle = rows[3][2];
  ASSERT_TRUE(xle.fill);
  EXPECT_EQ(*xle.fill, macro_heat_colour(1.0, 2.0, pal));
  const double a = std::pow(0.5, 0.8);
  EXPECT_NEAR(a, 0.574, 0.001);
  EXPECT_EQ(rgba_channel(*xle.fill, 1), uint8_t(std::lround(150 * a + rgba_channel(pal.card_fill, 1) * (1 - a))));
  EXPECT_EQ(xle.colour, macro_text_on_fill(*xle.fill));
  EXPECT_EQ(xle.font, FontFamily::Monospace);
  // -3 % saturates at the loss colour; exactly 0 is the gain side at weight 0: the base.
  EXPECT_EQ(*rows[6][2].fill, rgba(214, 92, 34));
  EXPECT_EQ(*rows[3][1].fill, pal.card_fill);
  // Thin: weak, no fill, the not-ranked clause; a cell of 0 months and a missing one: "-".
  const GridCell& thin = rows[1][2];
  EXPECT_FALSE(thin.fill);
  EXPECT_EQ(thin.colour, pal.weak_text);
  EXPECT_EQ(thin.tooltip,
            "9 months, mean excess return over SPY +0.850% per month, t = 1.23, beat the benchmark in 62% of months; "
            "fewer than 12 months, not ranked");
  EXPECT_EQ(rows[3][2].tooltip,
            "37 months, mean excess return over SPY +1.000% per month, t = 1.23, beat the benchmark in 62% of months");
  EXPECT_TRUE(rows[2][1].tooltip.empty());
  // No label: nothing marked. The mark is the same light green in a light theme too.
  EXPECT_FALSE(regime_sector_rank_rows(groups, std::nullopt, sectors, pal)[0][2].colour);
  EXPECT_EQ(regime_sector_rank_rows(groups, std::string("Stagflation"), sectors, light())[0][2].colour,
            rgba(144, 238, 144));
}

macro::RegimeMonth month(int64_t at, std::optional<double> g, std::optional<double> i, std::vector<double> probs,
                         std::optional<uint64_t> cluster, std::variant<macro::RegimeQuadrant, std::string> reading) {
  macro::RegimeMonth m;
  m.month = at;
  m.growth_change = g;
  m.inflation_change = i;
  m.state_probabilities = std::move(probs);
  m.cluster = cluster;
  m.reading = std::move(reading);
  return m;
}

// Header cells are bold, but the current regime's header is in its colour in the regular
// weight; value cells are regular. The nowcast change lines are bold too.
TEST(RegimeTables, HeadersInBoldButTheCurrentRegime) {
  const MacroPalette pal = dark();
  const auto groups = two_groups();
  const std::vector<GridRow> ranks =
      regime_sector_rank_rows(groups, std::string("Stagflation"), macro::regime_sectors_short_names(), pal);
  EXPECT_EQ(ranks[0][0].font, FontFamily::Strong);  // "Sector"
  EXPECT_EQ(ranks[0][1].font, FontFamily::Strong);  // Goldilocks (41 mo)
  EXPECT_EQ(ranks[0][2].font, FontFamily::Proportional) << ranks[0][2].text;
  for (size_t c = 0; c < ranks[3].size(); ++c) EXPECT_NE(ranks[3][c].font, FontFamily::Strong) << c;

  macro::RegimeRun run;
  run.recent_months.push_back(month(kFeb2001, 0.25, -1.3, {0.2, 0.8}, 0, macro::RegimeQuadrant::Goldilocks));
  const std::vector<GridRow> history = regime_history_rows(run, pal);
  for (const GridCell& c : history[0]) EXPECT_EQ(c.font, FontFamily::Strong) << c.text;
  for (const GridCell& c : history[1]) EXPECT_NE(c.font, FontFamily::Strong) << c.text;
  macro::Nowcast n;
  n.change = 0.5;
  n.left_out.emplace_back("Claims", "x");
  const std::vector<GridRow> components = regime_component_rows(n, pal);
  for (const GridCell& c : components[0]) EXPECT_EQ(c.font, FontFamily::Strong) << c.text;

  run.current.growth = n;
  run.current.inflation = std::unexpected(std::string("too few components"));
  MacroPainter p;
  regime_inputs_section(p, 0, 0, 1000, run, pal);
  const PaintOp* line = text_op(p, "Growth nowcast change +0.500 pp");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->font, FontFamily::Strong);
  const PaintOp* head = text_op(p, "Component");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->font, FontFamily::Strong);
  EXPECT_NE(macro_paint_dump(p).find(" strong "), std::string::npos);
}

// The method buttons are selectable labels: only the selected one has a frame and a fill,
// whichever it is (a stored value past the three is Rule).
TEST(RegimeRankTable, OnlyTheSelectedMethodIsFramed) {
  for (const uint8_t method : {0, 1, 2, 7}) {
    MacroPainter p;
    EXPECT_EQ(regime_rank_method_selector(p, 0, 0, method, dark()), p.button_height);
    EXPECT_TRUE(p.ops.empty()) << "the toolkit draws them";
    ASSERT_EQ(p.hits.size(), 3u);
    const std::string_view names[] = {"Rule", "HMM", "K-means"};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(p.hits[i].id, macro_format("regime:method:{}", uint64_t(i)));
      EXPECT_EQ(p.hits[i].button, names[i]);
      EXPECT_EQ(p.hits[i].control, HitControl::Selectable);
      EXPECT_EQ(p.hits[i].on, i == (method > 2 ? 0 : method)) << int(method) << " " << i;
    }
    // The row's items stand 8 points apart.
    for (size_t i = 1; i < 3; ++i) EXPECT_EQ(p.hits[i].rect[0], p.hits[i - 1].rect[0] + p.hits[i - 1].rect[2] + 8) << i;
  }
}

TEST(RegimeHistoryTable, NewestFirstWithTiesToTheLaterState) {
  macro::RegimeRun run;
  run.recent_months.push_back(month(kFeb2001, 0.25, -1.3, {0.2, 0.8}, 0, macro::RegimeQuadrant::Goldilocks));
  run.recent_months.push_back(month(kMar2024, std::nullopt, std::nullopt, {0.5, 0.5}, std::nullopt,
                                    std::string("growth: stale; inflation: ok")));
  const std::vector<GridRow> rows = regime_history_rows(run, dark());
  std::string table;
  for (const GridRow& r : rows) {
    for (size_t c = 0; c < r.size(); ++c) table += (c ? " | " : "") + r[c].text;
    table += "\n";
  }
  EXPECT_EQ(table,
            "Month | Rule | Growth chg | Inflation chg | HMM state | K-means\n"
            "2024-02 | n/a | - | - | S2 50% | -\n"
            "2001-01 | Goldilocks | +0.25 | -1.30 | S2 80% | C1\n");
  EXPECT_EQ(rows[1][1].tooltip, "growth: stale; inflation: ok");
  EXPECT_EQ(rows[1][4].tooltip, "State 1: 50%\nState 2: 50%");
  // The figures are monospace labels; the quadrant's name and the weak "n/a" plain ones.
  using F = FontFamily;
  const F want[] = {F::Monospace, F::Proportional, F::Monospace, F::Monospace, F::Monospace, F::Monospace};
  for (size_t r = 1; r < rows.size(); ++r)
    for (size_t c = 0; c < 6; ++c) EXPECT_EQ(rows[r][c].font, want[c]) << rows[r][c].text;
  // Drawn at the page's sizes: labels at the body size, figures at the monospace size.
  MacroPainter drawn;
  regime_history_table(drawn, 0, 0, 900, run, dark());
  for (const auto& [text, size] :
       {std::pair{"Month", 14.5f}, std::pair{"Goldilocks", 14.5f}, std::pair{"n/a", 14.5f}, std::pair{"2001-01", 13.0f},
        std::pair{"+0.25", 13.0f}, std::pair{"S2 80%", 13.0f}, std::pair{"C1", 13.0f}}) {
    const PaintOp* o = text_op(drawn, text);
    ASSERT_TRUE(o) << text;
    EXPECT_EQ(o->size, size) << text;
  }
  // Empty history: the header row and the footnote.
  MacroPainter p;
  regime_history_table(p, 0, 0, 900, macro::RegimeRun{}, dark());
  EXPECT_TRUE(has_text(p, "HMM state"));
  EXPECT_FALSE(has_text(p, "Goldilocks"));
  EXPECT_NE(macro_paint_dump(p).find("Each row uses only what was public"), std::string::npos);
  // The footnote is a weak label: the body size in the weak colour, not the small note.
  MacroPainter wide;
  regime_history_table(wide, 0, 0, 20000, macro::RegimeRun{}, dark());
  const PaintOp* note = text_op(wide,
                                "Each row uses only what was public at the end of that month (vintages). Growth and "
                                "inflation change are in percentage points.");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->size, kBodyPt);
  EXPECT_EQ(note->colour, dark().weak_text);
}

TEST(RegimeInputs, ComponentsLeftOutAndUnavailableSides) {
  macro::Nowcast n;
  n.change = 0;
  macro::NowcastComponent c;
  c.label = "Payrolls";
  c.method = "3-month annualised growth of nonfarm payrolls";
  c.change = 0.0;
  c.rate = 1.5;
  c.units = -0.456;
  c.vol = 0.1234;
  c.contribution = 0.0125;
  c.period_start = kMar2024;  // a start at midnight is its own day
  c.period_end = kMar2024;    // an exclusive end at midnight names the day before
  c.public_from = kMar2024;
  c.archived = true;
  n.components.push_back(c);
  n.left_out.emplace_back("Claims", "stale at the cutoff");
  const std::vector<GridRow> rows = regime_component_rows(n, dark());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1][1].text, "+0.000");
  EXPECT_EQ(rows[1][2].text, "+1.50");
  EXPECT_EQ(rows[1][3].text, "-0.46");
  EXPECT_EQ(rows[1][3].tooltip,
            "The change divided by the standard deviation of this component's changes over the trailing window "
            "(0.123 pp)");
  EXPECT_EQ(rows[1][4].text, "+0.013");
  EXPECT_EQ(rows[1][5].text, "2024-03-01 to 2024-02-29");
  EXPECT_EQ(rows[1][6].text, "2024-02-29");
  EXPECT_EQ(rows[1][7].text, "Archived (ALFRED vintage)");
  EXPECT_EQ(rows[1][0].tooltip, c.method);
  EXPECT_EQ(rows[2][1].text, "left out");
  EXPECT_EQ(rows[2][1].colour, rgba(255, 255, 0));
  EXPECT_EQ(rows[2][1].tooltip, "stale at the cutoff");
  EXPECT_EQ(rows[2][2].text, "stale at the cutoff");
  // Figures in monospace, the name, the evidence and the left-out words plain labels.
  for (size_t c = 0; c < 8; ++c)
    EXPECT_EQ(rows[1][c].font, c == 0 || c == 7 ? FontFamily::Proportional : FontFamily::Monospace) << c;
  for (const GridCell& cell : rows[2]) EXPECT_EQ(cell.font, FontFamily::Proportional) << cell.text;
  // The same yellow words in a light theme.
  EXPECT_EQ(regime_component_rows(n, light())[2][1].colour, rgba(255, 255, 0));
  // Only left-out rows: still the header.
  macro::Nowcast only;
  only.left_out.emplace_back("Claims", "x");
  EXPECT_EQ(regime_component_rows(only, dark())[0][0].text, "Component");
  // Growth unavailable, inflation present: an unavailable line, then the inflation block.
  macro::RegimeRun run;
  run.current.growth = std::unexpected(std::string("too few components"));
  run.current.inflation = n;
  run.gdp = std::string("GDPC1 is not recorded");
  MacroPainter p;
  regime_inputs_section(p, 0, 0, 1000, run, dark());
  EXPECT_TRUE(has_text(p, "growth nowcast: too few components"));
  EXPECT_TRUE(has_text(p, "Inflation nowcast change +0.000 pp"));
  EXPECT_FALSE(has_text(p, "Growth nowcast change +0.000 pp"));
  EXPECT_NE(macro_paint_dump(p).find("Real GDP cross-check unavailable: GDPC1 is not recorded"), std::string::npos);
  // The cross-check and the method paragraph are weak labels at the body size.
  MacroPainter wide;
  regime_inputs_section(wide, 0, 0, 20000, run, dark());
  const PaintOp* check = text_op(wide, "Real GDP cross-check unavailable: GDPC1 is not recorded");
  ASSERT_TRUE(check);
  EXPECT_EQ(check->size, kBodyPt);
  EXPECT_EQ(check->colour, dark().weak_text);
  size_t method_lines = 0;
  for (const PaintOp& o : wide.ops)
    if (o.kind == PaintKind::Text && o.text.starts_with("Each component is a rate in percent")) {
      ++method_lines;
      EXPECT_EQ(o.size, kBodyPt);
      EXPECT_EQ(o.colour, dark().weak_text);
    }
  EXPECT_EQ(method_lines, 1u);
  {
    // The method paragraph is the next item under the one-line cross-check, 6 below it.
    const PaintOp* method = nullptr;
    for (const PaintOp& o : wide.ops)
      if (o.kind == PaintKind::Text && o.text.starts_with("Each component is a rate in percent")) method = &o;
    EXPECT_FLOAT_EQ(method->rect[1], check->rect[1] + macro_line_height(kBodyPt) + kLineGap);
    // The inflation table's header row stands 6 under its change line.
    const PaintOp* line = text_op(wide, "Inflation nowcast change +0.000 pp");
    const PaintOp* head = nullptr;
    for (const PaintOp& o : wide.ops)
      if (o.kind == PaintKind::Text && o.text == "Component" && o.rect[1] > line->rect[1] && !head) head = &o;
    ASSERT_TRUE(line && head);
    EXPECT_FLOAT_EQ(head->rect[1], line->rect[1] + macro_line_height(kBodyPt) + kLineGap +
                                       (kGridRowH - macro_line_height(kGridPt)) / 2);
  }
}

TEST(RegimeLists, ProfilesAndInputSeries) {
  macro::HmmSummary h;
  h.descriptions = {"Goldilocks-like: growth up", "Stagflation-like: growth down"};
  MacroPainter p;
  hmm_state_profiles_list(p, 0, 0, 2000, h, dark());
  EXPECT_EQ(texts_of(p), (std::vector<std::string>{"State 1: Goldilocks-like: growth up",
                                                   "State 2: Stagflation-like: growth down"}));
  macro::RegimeRun run;
  run.series_summaries.push_back({"CPIAUCSL", 120, kMar2024, true});
  run.series_summaries.push_back({"PAYEMS", 3, kMar2024 + 1, false});
  run.series_summaries.push_back({"INDPRO", 1, kMar2024 + 1, false});
  MacroPainter q;
  input_series_list(q, 0, 0, 2000, run, dark());
  EXPECT_EQ(texts_of(q), (std::vector<std::string>{
                             "CPIAUCSL: 120 stored revisions, all Archived (ALFRED vintage dates), newest public "
                             "2024-02-29",
                             "PAYEMS: 3 stored revisions, NOT all archived, newest public 2024-03-01",
                             "INDPRO: 1 stored revision, NOT all archived, newest public 2024-03-01"}));
  // One label under the other, the toolkit's 6 points apart.
  for (const MacroPainter* list : {&p, &q}) {
    std::vector<float> tops;
    for (const PaintOp& o : list->ops)
      if (o.kind == PaintKind::Text) tops.push_back(o.rect[1]);
    for (size_t i = 1; i < tops.size(); ++i) EXPECT_FLOAT_EQ(tops[i] - tops[i - 1], macro_line_height(kBodyPt) + 6);
  }
}

TEST(RegimeLabels, CurrentLabelOfEachMethodAndTheCaption) {
  macro::RegimeRun run;
  run.factors = std::string("inputs unavailable. Growth: ok. Inflation: stale.");
  macro::HmmSummary h;
  h.probabilities_now = {0.4, 0.6, 0.6};
  run.hmm = h;
  macro::KMeansSummary k;
  k.nearest = 2;
  run.kmeans = k;
  EXPECT_EQ(regime_current_label(run, 1), "State 3");
  EXPECT_EQ(regime_current_label(run, 2), "Cluster 3");
  EXPECT_EQ(regime_current_label(run, 0), std::nullopt);
  EXPECT_EQ(regime_current_label(run, 7), std::nullopt) << "any other byte reads as the rule";
  h.probabilities_now.clear();
  run.hmm = h;
  EXPECT_EQ(regime_current_label(run, 1), std::nullopt);
  macro::FactorPair f;
  f.quadrant = macro::RegimeQuadrant::Reflation;
  run.factors = f;
  EXPECT_EQ(regime_current_label(run, 0), "Reflation");
  // The caption says what each labelling is: point-in-time for the rule only.
  const std::string point_in_time = "(labels use only information public at the month end)";
  const std::string fitted = "(labels from models fitted on the full recorded sample, not point-in-time)";
  EXPECT_NE(regime_rank_caption(0).find(point_in_time), std::string::npos);
  for (uint8_t m : {uint8_t(1), uint8_t(2)}) {
    EXPECT_EQ(regime_rank_caption(m).find(point_in_time), std::string::npos);
    EXPECT_NE(regime_rank_caption(m).find(fitted), std::string::npos);
  }
  EXPECT_TRUE(regime_rank_caption(0).starts_with(
      "Cell = rank and mean excess return per month over SPY, in the month AFTER a month carrying that label (labels "
      "use only information public at the month end). Total return from the adjusted close"));
  EXPECT_NE(regime_rank_caption(0).find("fewer than 12 labelled months"), std::string::npos);
}

TEST(RegimeCards, ShortLabelsColoursAndTies) {
  EXPECT_EQ(regime_short_label("Goldilocks-like: growth up"), "Goldilocks");
  EXPECT_EQ(regime_short_label("Reflation-like"), "Reflation");
  EXPECT_EQ(regime_short_label("a-like b-like: x: y"), "a b");
  const MacroPalette pal = dark();
  EXPECT_EQ(regime_label_colour("Goldilocks", pal), pal.green);
  EXPECT_EQ(regime_label_colour("Stagflation", pal), pal.orange);
  EXPECT_EQ(regime_label_colour("Reflation", pal), pal.steel);
  EXPECT_EQ(regime_label_colour("Deflation", pal), rgba(160, 140, 200));
  EXPECT_EQ(regime_label_colour("goldilocks", pal), rgba(160, 140, 200));
  EXPECT_EQ(regime_latest_state({0.3, 0.7, 0.7}), 2u);
  EXPECT_EQ(regime_latest_state({}), 0u);

  macro::RegimeRun run;
  run.quadrant_counts = {{"Deflation", 0}, {"Goldilocks", 0}};
  macro::HmmSummary h;
  h.fit.states = 2;
  h.candidates = {{2, 10.0}, {3, 11.0}, {4, 12.0}};
  h.descriptions = {"Goldilocks-like: up", "Deflation-like"};
  h.probabilities_now = {0.5, 0.5};
  h.probabilities_next = {0.25, 0.75};
  h.fit.transition = {{0.9, 0.1}, {0.0, 1.0}};
  h.as_of_month = kMar2024;
  h.rows = 290;
  h.missing_months = 1;
  run.hmm = h;
  run.kmeans = std::string("fewer than 24 usable months");
  MacroPainter p;
  regime_method_cards(p, 0, 0, 600, run, std::string("Goldilocks"), pal);
  // Rule: total 0 shares as 0 %, the tooltip keeps the raw total; the current one marked.
  EXPECT_TRUE(has_text(p, "Goldilocks  (now)"));
  EXPECT_TRUE(has_text(p, "Deflation"));
  ASSERT_TRUE(hit_named(p, "regime:rule:Goldilocks"));
  EXPECT_EQ(hit_named(p, "regime:rule:Goldilocks")->tooltip,
            "0 of 0 months in the recorded history carried the Goldilocks label.");
  // The as-of month is a month's exclusive end: 2024-03-01 names February, as the history does.
  EXPECT_TRUE(has_text(p, "2 states chosen by BIC among [2, 3, 4]; 290 months, 1 gap; as of 2024-02"));
  EXPECT_TRUE(has_text(p, "S1 Goldilocks"));
  EXPECT_TRUE(has_text(p, "S2 Deflation"));
  // Equal probabilities: the later state is the latest, drawn in blue.
  int blue_bars = 0;
  for (const auto& o : p.ops) blue_bars += o.kind == PaintKind::Fill && o.colour == pal.blue;
  EXPECT_EQ(blue_bars, 1);
  EXPECT_EQ(hit_named(p, "regime:hmm:1")->tooltip,
            "Deflation-like\nNext month: 75%. Expected stay 1000000000.0 months.");
  EXPECT_EQ(hit_named(p, "regime:hmm:0")->tooltip, "Goldilocks-like: up\nNext month: 25%. Expected stay 10.0 months.");
  {
    // Each panel's items one under the other, the page's 6 points apart: the bar rows, the
    // HMM line above its rows and the footnotes under them.
    const HitArea* d = hit_named(p, "regime:rule:Deflation");
    const HitArea* g = hit_named(p, "regime:rule:Goldilocks");
    const HitArea* s1 = hit_named(p, "regime:hmm:0");
    const HitArea* s2 = hit_named(p, "regime:hmm:1");
    ASSERT_TRUE(d && g && s1 && s2);
    EXPECT_FLOAT_EQ(g->rect[1], d->rect[1] + d->rect[3] + 6);
    EXPECT_FLOAT_EQ(s2->rect[1], s1->rect[1] + s1->rect[3] + 6);
    float rule_note = -1, hmm_line = -1, hmm_note = -1;
    for (const auto& o : p.ops) {
      if (o.kind != PaintKind::Text) continue;
      if (o.text.starts_with("A sign rule")) rule_note = o.rect[1];
      if (o.text.starts_with("2 states chosen")) hmm_line = o.rect[1];
      if (o.text.starts_with("Filtered probabilities")) hmm_note = o.rect[1];
    }
    EXPECT_FLOAT_EQ(rule_note, g->rect[1] + g->rect[3] + 6);
    EXPECT_FLOAT_EQ(s1->rect[1], hmm_line + macro_line_height(kSmallPt) + 6);
    EXPECT_FLOAT_EQ(hmm_note, s2->rect[1] + s2->rect[3] + 6);
  }
  // An unavailable k-means reading: its reason and nothing else of that card.
  EXPECT_NE(macro_paint_dump(p).find("fewer than 24 usable months"), std::string::npos);
  EXPECT_FALSE(has_text(p, "Bar = months in the cluster. Hard labels only."));
  // No label matches: no "(now)".
  MacroPainter q;
  regime_method_cards(q, 0, 0, 600, run, std::nullopt, pal);
  for (const std::string& t : texts_of(q)) EXPECT_EQ(t.find("(now)"), std::string::npos) << t;
  // Other gap counts keep the line's own "gap(s)"; only a count of one reads in the singular.
  for (const auto& [gaps, line] :
       {std::pair<uint64_t, const char*>{0,
                                         "2 states chosen by BIC among [2, 3, 4]; 290 months, 0 gap(s); as of 2024-02"},
        {2, "2 states chosen by BIC among [2, 3, 4]; 290 months, 2 gap(s); as of 2024-02"}}) {
    std::get<macro::HmmSummary>(run.hmm).missing_months = gaps;
    MacroPainter g;
    regime_method_cards(g, 0, 0, 600, run, std::nullopt, pal);
    EXPECT_TRUE(has_text(g, line)) << gaps;
  }
}

TEST(RegimeLayout, SideBySideAbove880) {
  EXPECT_FLOAT_EQ(regime_scatter_width(880), 880);
  EXPECT_NEAR(regime_scatter_width(881), 475.74, 1e-3);
}

TEST(RegimePage, LoadingFailedAndACutoffOfZero) {
  auto sp = std::make_shared<testing::Spawns>();
  MacroTabState s = testing::state_with(sp, std::make_shared<testing::Clock>());
  s.page = MacroPage::Regime;
  MacroPainter loading;
  regime_page(loading, s, 1000, dark());
  EXPECT_EQ(texts_of(loading), std::vector<std::string>{"Loading the lake on a background worker."});
  // The lake's loading row: a spinner, then the note in the small weak text.
  EXPECT_EQ(text_op(loading, "Loading the lake on a background worker.")->size, kSmallPt);
  EXPECT_GT(loading.ops.size(), 1u) << "the spinner is drawn before the note";
  s.snapshot = LakeSnapshot{};
  s.snapshot->regime = std::string("no ALFRED vintages are recorded");
  MacroPainter failed;
  regime_page(failed, s, 1000, dark());
  EXPECT_TRUE(has_text(failed, "UNAVAILABLE"));
  EXPECT_TRUE(has_text(failed, "no ALFRED vintages are recorded"));
  EXPECT_NE(macro_paint_dump(failed).find("No regime, probability or sector rank is shown"), std::string::npos);

  macro::RegimeRun run;
  run.cutoff = 0;
  run.elapsed_ms = 12.6;
  run.factors = std::string("inputs unavailable. Growth: x. Inflation: ok.");
  run.gdp = std::string("no GDPC1");
  run.hmm = std::string("no HMM");
  run.kmeans = std::string("no k-means");
  run.first_month = kFeb2001;
  run.rows_used = 290;
  s.snapshot->regime = std::make_shared<const macro::RegimeRun>(run);
  MacroPainter ready;
  regime_page(ready, s, 1000, dark());
  const std::string dump = macro_paint_dump(ready);
  EXPECT_NE(dump.find("Cutoff 1970-01-01T00:00:00.000000000Z. Computed in 13 ms on the load worker."),
            std::string::npos)
      << dump;
  EXPECT_NE(dump.find("History: 290 monthly factor vectors from 2001-01."), std::string::npos);
  EXPECT_TRUE(testing::header_titled(ready, "Last 0 months as a table"));
  {
    // Counts of one read in the singular.
    macro::RegimeRun one = run;
    one.rows_used = 1;
    one.recent_months.resize(1);
    s.snapshot->regime = std::make_shared<const macro::RegimeRun>(one);
    MacroPainter single;
    regime_page(single, s, 1000, dark());
    EXPECT_NE(macro_paint_dump(single).find("History: 1 monthly factor vector from 2001-01."), std::string::npos);
    EXPECT_TRUE(testing::header_titled(single, "Last 1 month as a table"));
    s.snapshot->regime = std::make_shared<const macro::RegimeRun>(run);
  }
  EXPECT_TRUE(has_text(ready, "no sector price history or no regime labels are recorded"));
  {
    // The caption is the next item under the unavailable row, the page's item spacing below it.
    const PaintOp* reason = testing::text_op(ready, "no sector price history or no regime labels are recorded");
    const PaintOp* caption = nullptr;
    for (const PaintOp& o : ready.ops)
      if (o.kind == PaintKind::Text && o.text.starts_with("Cell = rank") && !caption) caption = &o;
    ASSERT_NE(reason, nullptr);
    ASSERT_NE(caption, nullptr);
    const float text_h = macro_line_height(13.0f);
    const float h = std::max({kUnavailableRowHeight, macro_line_height(kBadgeTextPt) + 2.0f, text_h});
    EXPECT_FLOAT_EQ(caption->rect[1], reason->rect[1] - (h - text_h) / 2 + h + kLineGap);
  }
  EXPECT_FALSE(testing::header_titled(ready, "HMM state profiles")) << "no HMM reading, no section";
  // The method buttons change the table's labelling and its caption.
  EXPECT_TRUE(macro_page_click(s, "regime:method:2"));
  EXPECT_EQ(s.rank_method, 2);
  EXPECT_FALSE(macro_page_click(s, "regime:method:3"));
  MacroPainter kmeans;
  regime_page(kmeans, s, 1000, dark());
  EXPECT_NE(macro_paint_dump(kmeans).find("(labels from models fitted"), std::string::npos);
  // The folding sections are the toolkit's collapsing headers, the page's width across and
  // as tall as a button at the body size, folded at first; nothing painted in their place.
  std::vector<std::string> titles;
  for (const HitArea& h : kmeans.hits)
    if (h.control == HitControl::CollapsingHeader) {
      titles.push_back(h.button);
      EXPECT_EQ(h.id.substr(0, 7), "fold:0:") << h.button;
      EXPECT_FALSE(h.on) << h.button;
      EXPECT_FLOAT_EQ(h.rect[0], 0);
      EXPECT_FLOAT_EQ(h.rect[2], 1000);
      EXPECT_FLOAT_EQ(h.rect[3], kmeans.button_height + kBodyPt - kmeans.button_pt);
      EXPECT_FALSE(has_text(kmeans, h.button));
    }
  EXPECT_EQ(titles, (std::vector<std::string>{"Growth and inflation inputs (the numbers behind the regime)",
                                              "Last 0 months as a table", "Input series in the lake"}));
  // The sections stand the page's item spacing (6) from the items around them, the rank
  // heading 4 under the last one; an open section's body 6 under its title.
  const auto bottom = [](const HitArea* h) { return h->rect[1] + h->rect[3]; };
  const auto first_line = [](const MacroPainter& q, std::string_view start) -> const PaintOp* {
    for (const PaintOp& o : q.ops)
      if (o.kind == PaintKind::Text && o.text.starts_with(start)) return &o;
    return nullptr;
  };
  const HitArea* inputs = testing::header_titled(kmeans, titles[0]);
  const HitArea* months = testing::header_titled(kmeans, titles[1]);
  ASSERT_TRUE(first_line(kmeans, "Both second views"));
  EXPECT_FLOAT_EQ(first_line(kmeans, "Both second views")->rect[1], bottom(inputs) + 6);
  EXPECT_FLOAT_EQ(text_op(kmeans, std::string(kRegimeRankHeading))->rect[1], bottom(months) + 4);
  // The method row under the heading is the next item: the page's 6 under it.
  const HitArea* rule = nullptr;
  for (const HitArea& h : kmeans.hits)
    if (h.id == "regime:method:0") rule = &h;
  ASSERT_TRUE(rule);
  EXPECT_FLOAT_EQ(rule->rect[1],
                  text_op(kmeans, std::string(kRegimeRankHeading))->rect[1] + macro_line_height(15.5f) + 6);
  // A folding section opens on a click and closes on the next.
  EXPECT_FALSE(has_text(kmeans, "Month"));
  EXPECT_TRUE(macro_page_click(s, "fold:0:regime_months"));
  MacroPainter open;
  regime_page(open, s, 1000, dark());
  EXPECT_TRUE(has_text(open, "Month"));
  {
    // The table drawn alone from the top gives its first mark's inset.
    const HitArea* title = testing::header_titled(open, titles[1]);
    MacroPainter alone;
    alone.measure = open.measure;
    regime_history_table(alone, 16, 0, 984, run, dark());
    ASSERT_FALSE(alone.ops.empty());
    float body_top = 1e9f, inset = 1e9f;
    for (const PaintOp& o : open.ops)
      if (o.rect[1] > title->rect[1] && o.rect[0] >= 16) body_top = std::min(body_top, o.rect[1]);
    for (const PaintOp& o : alone.ops) inset = std::min(inset, o.rect[1]);
    EXPECT_FLOAT_EQ(body_top - inset, bottom(title) + 6) << "the open body 6 under its title";
  }
  EXPECT_TRUE(macro_page_click(s, "fold:0:regime_months"));
  EXPECT_FALSE(s.blocks_open.at("regime_months"));
}

// On the sample lake's regime run: the regime line, the scatter and the three cards side
// by side at 1,000 points, stacked at 880.
TEST(RegimePage, SampleLakeCardsAndLayouts) {
  const std::string root =
      (std::filesystem::temp_directory_path() / ("qx_regime_test_" + std::to_string(::getpid()))).string();
  std::filesystem::remove_all(root);
  ASSERT_TRUE(testing::sample_lake_copy(root, 11));
  auto snap = lake_snapshot_load(root, "", 19'905 * kDay);
  std::filesystem::remove_all(root);
  ASSERT_TRUE(snap) << snap.error();
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const macro::RegimeRun>>(snap->regime));
  const macro::RegimeRun& run = *std::get<std::shared_ptr<const macro::RegimeRun>>(snap->regime);
  auto sp = std::make_shared<testing::Spawns>();
  MacroTabState s = testing::state_with(sp, std::make_shared<testing::Clock>());
  s.snapshot = std::move(*snap);
  MacroPainter wide, narrow;
  regime_page(wide, s, 1000, dark());
  regime_page(narrow, s, 880, dark());
  const PaintOp* title_w = text_op(wide, kRegimeCardTitle);
  const PaintOp* rule_w = text_op(wide, "Rule: four quadrants");
  const PaintOp* rule_n = text_op(narrow, "Rule: four quadrants");
  ASSERT_TRUE(title_w && rule_w && rule_n);
  EXPECT_NEAR(rule_w->rect[1], title_w->rect[1], 0.01) << "side by side";
  EXPECT_GT(rule_w->rect[0], 540.0f);
  EXPECT_GT(rule_n->rect[1], text_op(narrow, kRegimeCardTitle)->rect[1] + 200) << "stacked";
  ASSERT_TRUE(hit_named(wide, "copy:regime_card"));
  EXPECT_EQ(hit_named(wide, "copy:regime_card")->tooltip, kCopyTip);
  // The copy button ends the heading row at the card's right margin; the card's content
  // starts 4 pt under the row.
  for (const MacroPainter* p : {&wide, &narrow}) {
    const HitArea* copy = hit_named(*p, "copy:regime_card");
    const PaintOp* title = text_op(*p, kRegimeCardTitle);
    ASSERT_TRUE(copy && title);
    const PaintOp* frame = nullptr;
    for (const PaintOp& o : p->ops)
      if (o.kind == PaintKind::Fill && o.radius == 8.0f && o.rect[0] <= title->rect[0] && o.rect[1] <= title->rect[1] &&
          (!frame || o.rect[1] >= frame->rect[1]))
        frame = &o;
    ASSERT_NE(frame, nullptr);
    EXPECT_FLOAT_EQ(copy->rect[0] + copy->rect[2], frame->rect[0] + frame->rect[2] - kCardMargin);
    const float row_end = title->rect[1] + macro_line_height(15.5f);
    float next = 1e9f;
    for (const PaintOp& o : p->ops)
      if (o.rect[1] >= row_end - 0.01f && o.rect[0] >= frame->rect[0] && o.rect[0] < frame->rect[0] + frame->rect[2])
        next = std::min(next, o.rect[1]);
    EXPECT_FLOAT_EQ(next, row_end + 4);
  }
  const std::string line = regime_line_text(run);
  EXPECT_TRUE(line.starts_with("Regime now: ") || line.starts_with("Regime unavailable: ")) << line;
  EXPECT_TRUE(has_text(wide, kRegimeRankHeading));
  // The headings and the quadrant's name are bold.
  EXPECT_EQ(text_op(wide, kRegimeRankHeading)->font, FontFamily::Strong);
  EXPECT_EQ(title_w->font, FontFamily::Strong);
  const auto quadrant = std::find_if(wide.ops.begin(), wide.ops.end(),
                                     [](const PaintOp& o) { return o.kind == PaintKind::Text && o.size == 26.0f; });
  ASSERT_NE(quadrant, wide.ops.end());
  EXPECT_EQ(quadrant->font, FontFamily::Strong) << quadrant->text;

  // The badges row is one wrapping row of the page: the name and the two badges stand the
  // page's 8 points apart, a wrapped badge the page's 6 under the row; the sentence and the
  // change line each stand 6 under the item above them.
  ASSERT_TRUE(std::holds_alternative<macro::FactorPair>(run.factors));
  const float row_h = macro_line_height(26.0f);
  const float badge_dy = (row_h - macro_line_height(kBadgeTextPt)) / 2 + 1;  // a badge's text in its frame
  const HitArea* vintage = hit_named(wide, "regime:vintage");
  const PaintOp* method = text_op(wide, "SIGN RULE, NO PROBABILITY");
  ASSERT_TRUE(vintage && method);
  EXPECT_FLOAT_EQ(vintage->rect[0], quadrant->rect[0] + quadrant->rect[2] + kItemGapX);
  EXPECT_FLOAT_EQ(method->rect[0] - 7, vintage->rect[0] + vintage->rect[2] + kItemGapX);
  EXPECT_FLOAT_EQ(method->rect[1], quadrant->rect[1] + badge_dy) << "on the name's row";
  const HitArea* change = hit_named(wide, "regime:change");
  ASSERT_TRUE(change);
  std::vector<const PaintOp*> sentence;
  for (const PaintOp& o : wide.ops)
    if (o.kind == PaintKind::Text && o.size == kBodyPt && o.rect[0] == quadrant->rect[0] &&
        o.rect[1] > quadrant->rect[1] && o.rect[1] < change->rect[1])
      sentence.push_back(&o);
  const float below_row = quadrant->rect[1] + row_h + kLineGap;
  if (quadrant->text == "Neutral") {
    EXPECT_TRUE(sentence.empty());
    EXPECT_FLOAT_EQ(change->rect[1], below_row + macro_line_height(kBodyPt) + kLineGap) << "an empty label";
  } else {
    ASSERT_FALSE(sentence.empty()) << quadrant->text;
    EXPECT_FLOAT_EQ(sentence.front()->rect[1], below_row);
    EXPECT_FLOAT_EQ(change->rect[1], sentence.back()->rect[1] + macro_line_height(kBodyPt) + kLineGap);
  }
  MacroPainter slim;
  regime_page(slim, s, 300, dark());
  const auto slim_name = std::find_if(slim.ops.begin(), slim.ops.end(),
                                      [](const PaintOp& o) { return o.kind == PaintKind::Text && o.size == 26.0f; });
  const PaintOp* slim_method = text_op(slim, "SIGN RULE, NO PROBABILITY");
  ASSERT_TRUE(slim_name != slim.ops.end() && slim_method);
  EXPECT_FLOAT_EQ(slim_method->rect[0] - 7, slim_name->rect[0]) << "wrapped to the row's start";
  EXPECT_FLOAT_EQ(slim_method->rect[1], slim_name->rect[1] + row_h + kLineGap + badge_dy);
}

}  // namespace
}  // namespace qx::macro_ui
