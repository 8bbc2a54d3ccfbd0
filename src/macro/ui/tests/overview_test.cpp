// The Overview page: the live market card (states, tiles, newest quote, sector strip),
// the economy mood card, the physical world card's headline and badges, the layout at
// 900 and 901 points, the gauge tiles (layout, colours, staleness; percentile and
// staleness on the sample lake against a Python reference), who is leading and
// lagging, the freshness grid, the clicks and the page on an empty state.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "golden.hpp"
#include "macro/core/tests/python.hpp"
#include "macro/lake/sample.hpp"
#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/heat.hpp"
#include "macro/ui/kit/text.hpp"
#include "macro/ui/pages/overview/card.hpp"
#include "macro/ui/pages/overview/overview.hpp"
#include "macro/ui/pages/pages.hpp"
#include "macro/ui/pages/quotes/fixture.hpp"
#include "macro/ui/shell/shell.hpp"
#include "macro/ui/shell/state.hpp"
#include "macro/ui/shell/views.hpp"
#include "test_support.hpp"

namespace qx::macro_ui {
namespace {

namespace fs = std::filesystem;
using testing::expect_golden;
// Milliseconds, unlike the nanosecond times of the lake tests below. The same instant goes to the
// board fixture and to overview_quotes, so the ages of the quotes do not depend on when the test
// runs.
constexpr int64_t kHolidayMs = 1'768'838'400'000;
// Nanoseconds in one day. Tests take 20'000 * kDay as their reference, which is a UTC midnight, so
// subtracting even a few minutes moves the printed date back by a day.
constexpr int64_t kDay = 86'400'000'000'000;

// One fixed palette, so the golden dumps and the exact colour comparisons rest on the same seed
// colours in each run.
MacroPalette dark() {
  return macro_palette({rgba(27, 27, 27), rgba(230, 230, 230), rgba(150, 150, 150), true});
}

using testing::text_op;
using testing::texts;
// Searches the painted texts joined in paint order, one per line. A needle with line breaks in it
// therefore also checks that those texts follow each other directly; text_op is the tool when one
// item's position or colour is wanted.
bool has_text(const MacroPainter& p, std::string_view t) {
  return texts(p).find(t) != std::string::npos;
}

// A state that looks like a running feed without starting a thread: the worker and its shared
// block exist, and the board is simply put in place. overview_quotes derives its status and rows
// from this, so the tests control the board alone.
MacroQuotesState quotes_on(const macro::QuoteBoard& board) {
  MacroQuotesState q;
  q.enabled = true;
  q.worker.emplace();
  q.worker->shared = std::make_shared<macro::QuoteWorkerShared>();
  q.board = board;
  return q;
}

// When the fixture does not parse, the expectation fails but an empty board still comes back, so
// the caller goes on to its own checks instead of dereferencing a missing value.
macro::QuoteBoard fixture_board() {
  auto b = quote_board_fixture(testing::read_source_file("src/macro/ui/tests/board_fixture.txt"), kHolidayMs);
  EXPECT_TRUE(b.has_value());
  return b ? *b : macro::board_new();
}

TEST(OverviewHeat, TileColourAgainstItsScale) {
  // A card fill of grey 27: +0.0025 of 0.01 (weight 0.25^0.8) gives (25, 68, 55).
  MacroPalette pal = dark();
  // The mix starts from the card fill, so it is pinned here; the expected colours below are worked
  // out from grey 27.
  pal.card_fill = rgba(27, 27, 27);
  // The weight is 0.25^0.8 = 0.33. Green, for instance, is 150 * 0.33 + 27 * 0.67 = 67.6, rounded
  // to 68.
  EXPECT_EQ(heat_tile_colour(0.0025, 0.01, pal), rgba(25, 68, 55));
  // A missing change leaves the plain card fill, whatever the scale is.
  EXPECT_EQ(heat_tile_colour(std::nullopt, 0.5, pal), pal.card_fill);
  // A move equal to the scale has weight 1, so the pure rise colour shows with nothing of the card
  // fill left in it; the next check does the same for a fall.
  EXPECT_EQ(heat_tile_colour(3.0, 3.0, pal), rgba(22, 150, 112));
  EXPECT_EQ(heat_tile_colour(-3.0, 3.0, pal), rgba(214, 92, 34));
  // About 0.574, which gives (24, 98, 76). The expectation repeats the mix channel by channel and
  // rounds at the end, so a truncating version would differ by one in some channels.
  const double g = std::pow(0.5, 0.8);  // +0.25 of 0.5
  EXPECT_EQ(heat_tile_colour(0.25, 0.5, pal),
            rgba(uint8_t(std::round(22 * g + 27 * (1 - g))), uint8_t(std::round(150 * g + 27 * (1 - g))),
                 uint8_t(std::round(112 * g + 27 * (1 - g)))));
}

// The statuses are set by hand here, so the wording of each state is checked apart from the way
// overview_quotes works the status out.
TEST(OverviewLive, StatesOfTheFeed) {
  const MacroPalette pal = dark();
  OverviewQuotes q;
  // With the feed off there is nothing to retry, so the expected text has no link to QUOTES,
  // unlike the stopped state below.
  q.status = {QuoteWorkerStatusKind::Off, ""};
  MacroPainter off;
  live_market_card_body(off, 0, 0, 800, q, pal);
  EXPECT_EQ(texts(off), "UNAVAILABLE\nLive market data is switched off here.\n");
  // The second field is the reason, which the card places in the middle of its own sentence.
  q.status = {QuoteWorkerStatusKind::Stopped, "Schwab is not signed in"};
  MacroPainter stopped;
  // 2000 points wide so that the sentence stays on one line. A wrapped line is a separate text
  // item and would put a line break into the compared string.
  live_market_card_body(stopped, 0, 0, 2000, q, pal);
  EXPECT_EQ(texts(stopped),
            "UNAVAILABLE\nSchwab market data is not available: Schwab is not signed in. Open QUOTES to retry.\nOpen "
            "QUOTES >\n");
  EXPECT_EQ(stopped.hits.back().id, "overview:page:quotes");
  // Connecting: the line, then the (empty) board of the live state.
  const MacroQuotesState none = quotes_on(macro::board_new());
  // The rows come from an empty board and only the status is replaced afterwards. An index without
  // a quote keeps its row and reads Unavailable, and the newest quote is a dash.
  q = overview_quotes(none, kHolidayMs);
  q.status = {QuoteWorkerStatusKind::Waiting, ""};
  MacroPainter waiting;
  live_market_card_body(waiting, 0, 0, 800, q, pal);
  EXPECT_TRUE(
      has_text(waiting, "Connecting to Schwab market data (read-only).\nnewest quote -\nS&P 500\nUnavailable\n"));
}

// The live card on the fixture board: index tiles (one without a quote), the newest
// quote's badge and the sector strip.
TEST(OverviewLive, TilesGolden) {
  const MacroQuotesState q = quotes_on(fixture_board());
  OverviewQuotes rows = overview_quotes(q, kHolidayMs);
  EXPECT_EQ(rows.status.kind, QuoteWorkerStatusKind::Live);
  // The row counts are fixed by the page's lists, not by what is quoted: the Dow and XLV have no
  // quote on this board and still get their tile and cell. The assertions stop the test before a
  // short list confuses the paint checks.
  ASSERT_EQ(rows.indices.size(), 8u);
  ASSERT_EQ(rows.sectors.size(), 11u);
  MacroPainter p;
  live_market_card_body(p, 0, 0, 1000, rows, dark());
  // The dump pins the whole card; the checks after it state which details matter, so a regenerated
  // golden file cannot silently change them.
  expect_golden("overview_live_card", macro_paint_dump(p));
  // /ES is not an index row; among $SPX, $VIX, $NDX (same time) and /CL, /ZN (newer) the
  // newest is /ZN, the later of the two: its state (LIVE) is the badge.
  EXPECT_TRUE(has_text(p, "LIVE\nnewest quote 10:59:57 ET\n"));
  EXPECT_TRUE(text_op(p, "6012.44"));
  EXPECT_TRUE(text_op(p, "\xE2\x96\xB2 +0.64%"));
  EXPECT_TRUE(text_op(p, "XLE +1.2%"));
  EXPECT_TRUE(text_op(p, "XLV n/a"));
  EXPECT_TRUE(has_text(p, "Dow\nUnavailable\n"));
  // The largest index move (|-3.71| of the VIX) sets the scale: the VIX tile is full fall.
  for (const PaintOp& o : p.ops)
    if (o.kind == PaintKind::Fill && o.rect[2] == 122 && o.rect[0] == 4 * 128) EXPECT_EQ(o.colour, rgba(214, 92, 34));
  // The tiles' row, the sector strip and the link one under the other, the page's 6
  // points apart.
  float tiles_bottom = 0, strip_top = 1e9f, strip_bottom = 0;
  // The fills are recognised by size: 122 by 66 is an index tile, 86 by 22 a sector cell. Taking
  // the largest and smallest edges makes the result independent of paint order and of how many
  // rows the strip wraps into.
  for (const PaintOp& o : p.ops) {
    if (o.kind != PaintKind::Fill) continue;
    if (o.rect[2] == 122 && o.rect[3] == 66) tiles_bottom = std::max(tiles_bottom, o.rect[1] + o.rect[3]);
    if (o.rect[2] == 86 && o.rect[3] == 22) {
      strip_top = std::min(strip_top, o.rect[1]);
      strip_bottom = std::max(strip_bottom, o.rect[1] + o.rect[3]);
    }
  }
  EXPECT_FLOAT_EQ(strip_top, tiles_bottom + 6);
  // Asserted first because the next line dereferences the found item.
  ASSERT_TRUE(text_op(p, "Open QUOTES >"));
  EXPECT_FLOAT_EQ(text_op(p, "Open QUOTES >")->rect[1], strip_bottom + 6);
}

// Builds a regime run without running the model. The factor values are chosen to show rounding to
// two decimals: 0.123 prints as +0.12 and -0.456 as -0.46.
std::shared_ptr<const macro::RegimeRun> run_with(macro::RegimeQuadrant quadrant, bool latest, std::vector<double> hmm) {
  auto run = std::make_shared<macro::RegimeRun>();
  macro::FactorPair f;
  f.quadrant = quadrant;
  f.latest_vintage = latest;
  f.growth.value = 0.123;
  f.inflation.value = -0.456;
  run->factors = f;
  if (!hmm.empty()) {
    macro::HmmSummary h;
    h.probabilities_now = hmm;
    // Matched to the probabilities by index, so callers that pass probabilities give three of
    // them.
    h.descriptions = {"Reflation-like: a", "Deflation-like: b", "Goldilocks-like: c"};
    run->hmm = h;
  } else {
    // An empty list stands for a model that could not be fitted: the result then holds a reason
    // instead of a summary, and the card is expected to leave the HMM badge out.
    run->hmm = std::string("too few months");
  }
  return run;
}

TEST(OverviewMood, ReadingBadgesAndFailures) {
  const MacroPalette pal = dark();
  // A null regime means that no result has arrived yet, which is distinct from a result that holds
  // an error text.
  OverviewData d;
  MacroPainter none;
  economy_mood_body(none, 0, 0, 400, d, pal);
  // The exact count matters, since the checks below index the first three items.
  ASSERT_EQ(none.ops.size(), 3u) << "no reading yet: the busy mark, then the way to the Regime page";
  EXPECT_EQ(none.ops[0].kind, PaintKind::Circle);
  EXPECT_EQ(none.ops[1].kind, PaintKind::Line) << "its turning arc";
  EXPECT_EQ(texts(none), "Open REGIME >\n");
  EXPECT_GE(none.ops[2].rect[1], 22.0f) << "the link sits under the busy mark";
  EXPECT_EQ(none.hits.back().id, "overview:page:regime");
  EXPECT_EQ(none.repaint_after_ns, 100'000'000) << "it keeps turning without input";
  // A failed run says why, never spins; the link still leads to the page that explains it.
  const RegimeResult failed = std::string(kNoAlfredText);
  d.regime = &failed;
  MacroPainter f;
  economy_mood_body(f, 0, 0, 2000, d, pal);
  EXPECT_EQ(texts(f), "UNAVAILABLE\n" + std::string(kNoAlfredText) + "\nOpen REGIME >\n");
  EXPECT_EQ(f.hits.back().id, "overview:page:regime");
  // States 2 and 3 tie at 0.4. The badge counts states from 1, so index 2 reads as state 3, and
  // its tooltip takes the third description.
  const RegimeResult gold = run_with(macro::RegimeQuadrant::Goldilocks, false, {0.2, 0.4, 0.4});
  d.regime = &gold;
  MacroPainter g;
  economy_mood_body(g, 0, 0, 400, d, pal);
  expect_golden("overview_mood_card", macro_paint_dump(g));
  EXPECT_EQ(text_op(g, "Goldilocks")->colour, pal.green);
  EXPECT_EQ(text_op(g, "Goldilocks")->size, 30.0f);
  EXPECT_TRUE(text_op(g, "growth change +0.12 pp, inflation change -0.46 pp"));
  EXPECT_TRUE(text_op(g, "AS PUBLISHED"));
  EXPECT_TRUE(text_op(g, "HMM: state 3 at 40%")) << "a tie goes to the later state";
  const auto hmm = std::find_if(g.hits.begin(), g.hits.end(), [](const HitArea& h) { return h.id == "overview:hmm"; });
  EXPECT_EQ(hmm->tooltip, "Hidden-Markov model's most likely state: Goldilocks-like: c");
  EXPECT_EQ(g.hits.back().id, "overview:page:regime");
  {
    // The quadrant's name, its sentence, the changes line, the badge row (also between
    // its wrapped badges) and the link one under the other, the page's 6 points apart.
    MacroPainter w;
    // The narrow width makes both the sentence and the badge row wrap, so the gaps inside wrapped
    // content are measured as well.
    economy_mood_body(w, 0, 0, 200, d, pal);
    const PaintOp* name = text_op(w, "Goldilocks");
    const PaintOp* changes = text_op(w, "growth change +0.12 pp, inflation change -0.46 pp");
    const PaintOp* vintage = text_op(w, "AS PUBLISHED");
    const PaintOp* state = text_op(w, "HMM: state 3 at 40%");
    const PaintOp* link = text_op(w, "Open REGIME >");
    // Each position is read through these pointers from here on, so a missing item has to end the
    // test.
    ASSERT_TRUE(name && changes && vintage && state && link);
    const PaintOp* first = nullptr;
    const PaintOp* last = nullptr;
    // The sentence's wording is not repeated here. Its lines are found as the texts that lie
    // strictly between the name and the changes line; the first and last of them give the block's
    // two edges.
    for (const PaintOp& o : w.ops)
      if (o.kind == PaintKind::Text && o.rect[1] > name->rect[1] && o.rect[1] < changes->rect[1]) {
        if (!first) first = &o;
        last = &o;
      }
    ASSERT_TRUE(first && last) << "the sentence wraps between the name and the changes line";
    EXPECT_FLOAT_EQ(first->rect[1], name->rect[1] + macro_line_height(30.0f) + 6);
    EXPECT_FLOAT_EQ(changes->rect[1], last->rect[1] + macro_line_height(kBodyPt) + 6);
    // The top of the badge row, worked out from the line above it. The badge texts are compared
    // with a tolerance of 3 points, because they are inset within their badges.
    const float row = changes->rect[1] + macro_line_height(kBodyPt) + 6;
    // A badge is one line of its text plus 2 points of height.
    const float bh = macro_line_height(kBadgeTextPt) + 2;
    EXPECT_LT(std::fabs(vintage->rect[1] - row), 3) << "the badge's text sits inside its badge at the row's top";
    EXPECT_LT(std::fabs(state->rect[1] - (row + bh + 6)), 3) << "at 200 points the HMM badge wraps, 6 lower";
    // Two badge rows with 6 points between them, then the 6 points before the link.
    EXPECT_FLOAT_EQ(link->rect[1], row + 2 * bh + 6 + 6);
  }
  // No HMM probabilities and the latest-vintage flag set: the other value of both choices that the
  // Goldilocks run covers.
  const RegimeResult neutral = run_with(macro::RegimeQuadrant::Neutral, true, {});
  d.regime = &neutral;
  MacroPainter n;
  economy_mood_body(n, 0, 0, 400, d, pal);
  EXPECT_EQ(text_op(n, "Neutral")->colour, rgba(160, 140, 200));
  EXPECT_TRUE(text_op(n, "LATEST VINTAGE"));
  EXPECT_FALSE(has_text(n, "HMM"));
  // Here the run itself succeeded but its factors hold a reason. Without a quadrant there is no
  // headline, so the card reads like a wholly failed run, link included.
  auto run = std::make_shared<macro::RegimeRun>();
  run->factors = std::string("growth: too few components");
  const RegimeResult no_rule = std::shared_ptr<const macro::RegimeRun>(run);
  d.regime = &no_rule;
  MacroPainter r;
  economy_mood_body(r, 0, 0, 2000, d, pal);
  EXPECT_EQ(texts(r), "UNAVAILABLE\ngrowth: too few components\nOpen REGIME >\n");
}

// The headline change is the 7-day mean against the prior 28-day mean: 40 against 50 is -20%, 120
// against 100 is +20%. An absent or zero prior gives no change to compare.
macro::WorldRow chokepoint(std::string_view name, std::optional<double> prior, double mean7, double last = 50) {
  macro::WorldRow r;
  r.name = name;
  r.prior_28d_mean = prior;
  r.mean_7d = mean7;
  r.last_total = last;
  r.text = std::string(name) + " detail";
  return r;
}

TEST(OverviewWorld, HeadlineColoursAndBadges) {
  const MacroPalette pal = dark();
  OverviewData d;
  // With no bundle and no run in progress, this note is the card's explanation.
  d.world_note = std::string(kWorldNotRecorded);
  MacroPainter none;
  physical_world_body(none, 0, 0, 400, d, pal);
  EXPECT_EQ(texts(none), "UNAVAILABLE\nworld data not recorded\n");
  // "Open WORLD >" is the toolkit's standard button, drawn in every case.
  ASSERT_FALSE(none.hits.empty());
  EXPECT_EQ(none.hits.back().button, "Open WORLD >");
  // A bundle without rows is not the same as no bundle: the data was read, so the card says what
  // is missing from it and still reports on storms. The page data points at w, so later changes to
  // w show in the next painting without setting d.world again.
  macro::PhysicalBundle w;
  d.world = &w;
  MacroPainter empty;
  physical_world_body(empty, 0, 0, 1000, d, pal);
  EXPECT_TRUE(
      has_text(empty, "UNAVAILABLE\nno chokepoint has enough recorded days to compare.\nno active Atlantic storms\n"));
  // -20 then +20: the later wins; a zero prior never heads, however large its mean.
  w.world_rows = {chokepoint("Suez Canal", 50, 40), chokepoint("Strait of Hormuz", 100, 120, 118),
                  chokepoint("Panama Canal", 0, 900), chokepoint("Bosporus", std::nullopt, 900)};
  {
    // A storm is named by the hurricane centre's name (the id only when it has none), as on
    // the World map.
    w.storms = {{"AL012026", "ALBERTO", "detail", 60.2, 25, -90, false}};
    MacroPainter named;
    physical_world_body(named, 0, 0, 1000, d, pal);
    EXPECT_TRUE(text_op(named, "ALBERTO 60 kt"));
    EXPECT_FALSE(text_op(named, "AL012026 60 kt"));
  }
  // Empty names fall back to the id, the wind rounds to whole knots (65.4 to 65), and the last
  // flag adds "(Gulf)".
  w.storms = {{"Ana", "", "Ana detail", 65.4, 25, -90, true}, {"Ben", "", "Ben detail", 40.0, 30, -60, false}};
  // Exactly 0.5 already counts as El Nino; -0.5 below counts as La Nina in the same way, and 0.3
  // is neutral.
  w.oni = macro::OniIndex{"ONI detail", 20000, 0.5};
  MacroPainter p;
  physical_world_body(p, 0, 0, 1000, d, pal);
  expect_golden("overview_world_card", macro_paint_dump(p));
  {
    // The body's items one under the other, the page's 6 points apart: the headline, its
    // line, the badge row, the note and the button.
    const PaintOp* head = text_op(p, "Strait of Hormuz traffic +20%");
    const PaintOp* line = nullptr;
    const PaintOp* note = nullptr;
    const PaintOp* badge = text_op(p, "Ana 65 kt (Gulf)");
    // Both lines are found by how they begin, so this block checks spacing only; the full wording
    // of the first is checked further down.
    for (const PaintOp& o : p.ops)
      if (o.kind == PaintKind::Text && o.text.starts_with("7-day mean"))
        line = &o;
      else if (o.kind == PaintKind::Text && o.text.starts_with("LATEST VINTAGE"))
        note = &o;
    ASSERT_TRUE(head && line && note && badge);
    EXPECT_FLOAT_EQ(line->rect[1], head->rect[1] + macro_line_height(22.0f) + 6);
    const float badges_top = line->rect[1] + macro_line_height(kBodyPt) + 6;
    // Badge text is inset within its badge, hence the tolerance here, while the items around it
    // are compared exactly.
    EXPECT_LT(std::fabs(badge->rect[1] - badges_top), 3) << "the badge's text sits inside its badge at the row's top";
    EXPECT_FLOAT_EQ(note->rect[1], badges_top + macro_line_height(kBadgeTextPt) + 2 + 6);
    EXPECT_FLOAT_EQ(p.hits.back().rect[1], note->rect[1] + macro_line_height(kSmallPt) + 6);
  }
  EXPECT_EQ(text_op(p, "Strait of Hormuz traffic +20%")->colour, pal.green);
  EXPECT_TRUE(has_text(p, "7-day mean 120 vessels/day versus 100 over the 28 days before. Latest day 118."));
  EXPECT_TRUE(text_op(p, "Ana 65 kt (Gulf)"));
  EXPECT_TRUE(text_op(p, "Ben 40 kt"));
  EXPECT_TRUE(text_op(p, "El Nino +0.5"));
  const std::pair<double, std::string_view> phases[] = {{-0.5, "La Nina -0.5"}, {0.3, "neutral ENSO +0.3"}};
  // The bundle is edited in place and painted again by a fresh painter, so texts of the earlier
  // phases cannot satisfy the check.
  for (const auto& [v, want] : phases) {
    w.oni->value = v;
    MacroPainter q;
    physical_world_body(q, 0, 0, 400, d, pal);
    EXPECT_TRUE(text_op(q, want)) << want;
  }
  // The limits belong to the stronger colour: -15 is already orange, -5 already amber and +5
  // already green, while 4.9 either way stays weak.
  const std::pair<double, Rgba> colours[] = {
      {-15, pal.orange}, {-5, pal.amber}, {5, pal.green}, {-4.9, pal.weak_text}, {4.9, pal.weak_text}};
  // A prior mean of 100 makes the percentage equal to the amount added, so the case values are the
  // changes themselves.
  for (const auto& [change, colour] : colours) {
    w.world_rows = {chokepoint("X", 100, 100 + change)};
    MacroPainter q;
    physical_world_body(q, 0, 0, 400, d, pal);
    ASSERT_FALSE(q.ops.empty());
    // The headline's text differs in each case, so it is found by its 22-point size.
    const auto head = std::find_if(q.ops.begin(), q.ops.end(),
                                   [](const PaintOp& o) { return o.kind == PaintKind::Text && o.size == 22.0f; });
    ASSERT_NE(head, q.ops.end());
    EXPECT_EQ(head->colour, colour) << change;
  }
}

// The two cards side by side above 900 points, the economy card (W - 10) x 0.46 wide;
// at 900 and below one under the other with no space between.
TEST(OverviewLayout, MoodAndWorldAt900And901) {
  const MacroPalette pal = dark();
  OverviewData d;
  d.world_note = std::string(kWorldNotRecorded);
  // Finds a card's frame from its title: among the fills with 8-point corners that begin at or
  // above and left of the title, the lowest one wins. Side by side, both frames qualify for the
  // world title at the same height, and >= then keeps the one painted later, which is the
  // right-hand card.
  auto frame_of = [](const MacroPainter& p, std::string_view title) {
    const PaintOp* t = text_op(p, title);
    std::array<float, 4> best{};
    for (const PaintOp& o : p.ops)
      if (o.kind == PaintKind::Fill && o.radius == 8.0f && o.rect[0] <= t->rect[0] && o.rect[1] <= t->rect[1] &&
          o.rect[1] >= best[1])
        best = o.rect;
    return best;
  };
  MacroPainter narrow;
  // Exactly 900 still stacks the cards, each at the page's full width.
  overview_cards(narrow, 900, d, pal);
  const auto m900 = frame_of(narrow, "Economy mood today"), w900 = frame_of(narrow, "Physical world");
  EXPECT_EQ(m900[2], 900);
  EXPECT_EQ(w900[0], 0);
  EXPECT_FLOAT_EQ(w900[1], m900[1] + m900[3]) << "stacked, the world card follows with no gap";
  MacroPainter wide;
  overview_cards(wide, 901, d, pal);
  const auto m901 = frame_of(wide, "Economy mood today"), w901 = frame_of(wide, "Physical world");
  // (901 - 10) * 0.46 = 409.86; the world card starts after that and the 10-point gap, at 419.86.
  EXPECT_FLOAT_EQ(m901[2], 409.86f);
  EXPECT_FLOAT_EQ(w901[0], 409.86f + 10);
  EXPECT_EQ(w901[1], m901[1]);
}

// The fixed percentile and count show up in the tooltip as "87th of the last 320". The default
// trail has two values, the fewest that draw a sparkline.
MacroGauge gauge(std::string label, std::string unit, double level, int64_t at, std::vector<float> trail = {1, 2}) {
  MacroGauge g;
  g.row.label = std::move(label);
  g.row.unit = std::move(unit);
  g.row.last_value = level;
  g.row.last_period = at;
  g.row.percentile = 0.873;
  g.row.count = 320;
  g.trail = std::move(trail);
  return g;
}

TEST(OverviewGauges, LayoutDescriptorsAndUnits) {
  struct Case {
    float w;
    size_t known, columns;
    float tile;
  };
  // The cases cover the limits: a tile stops growing at 280 points and shrinks no further than
  // 170, even when the page is narrower or its width negative; there is at least one column; and
  // two known gauges on a wide page take two columns, not more.
  const Case cases[] = {{1000, 7, 5, 193.2f}, {300, 7, 1, 280}, {150, 7, 1, 170}, {1200, 2, 2, 280}, {-50, 7, 1, 170}};
  for (const Case& c : cases) {
    const GaugeLayout l = gauge_layout(c.w, c.known);
    EXPECT_EQ(l.columns, c.columns) << c.w;
    EXPECT_FLOAT_EQ(l.tile_width, c.tile) << c.w;
  }
  EXPECT_EQ(gauge_descriptor("VIX close")->label, "Fear gauge (VIX)");
  // The 10y-2y curve's tile leads to the DATA page.
  EXPECT_EQ(gauge_descriptor("10y-2y curve")->opens, MacroPage::Data);
  EXPECT_FALSE(gauge_descriptor("vix close")) << "exact, case-sensitive";
  // A gauge without a descriptor gets no tile, which the next test relies on.
  EXPECT_FALSE(gauge_descriptor("IG OAS"));
  const std::pair<std::string_view, std::string_view> units[] = {
      {"percent", "%"}, {"percentage points", "%"}, {"index points", "pts"}, {"USD per barrel", "$"}, {"USD", "USD"}};
  // Known units are shortened; the last pair shows that a unit without a short form is returned
  // unchanged.
  for (const auto& [u, want] : units) EXPECT_EQ(unit_short_label(u), want);
}

// Five gauges, of which four get tiles. Their ages, changes and trails are chosen so that each
// branch of the tile shows up once in a single painting.
TEST(OverviewGauges, TilesColoursStalenessAndTooltip) {
  const MacroPalette pal = dark();
  // Staleness is measured from this reference and not from the wall clock, so the ages below stay
  // exact.
  const int64_t ref = 20'000 * kDay;
  std::vector<MacroGauge> gauges = {
      gauge("VIX close", "index points", 18.5, ref - 6 * kDay),
      gauge("Brent", "USD per barrel", 71.25, ref - 6 * kDay - 1'000'000'000),
      gauge("Financial conditions", "index points", -0.52, ref - 10 * kDay),
      gauge("HY OAS", "percentage points", 3.1, ref, {2.0f}),
      gauge("IG OAS", "percentage points", 1.0, ref),
  };
  // Matched to the gauges by position, so the two lists must keep the same order and length. An
  // empty value carries its reason in the last field.
  std::vector<GaugeChange> changes = {{1.5, "index points", ""},
                                      {1.5, "USD per barrel", ""},
                                      {0.0, "index points", ""},
                                      {std::nullopt, "percentage points", "stale: 9 days"},
                                      {1.0, "percentage points", ""}};
  OverviewData d;
  d.gauges = gauges;
  d.gauge_changes = changes;
  d.reference_ns = ref;
  MacroPainter p;
  market_gauges_body(p, 0, 0, 1000, d, pal);
  expect_golden("overview_gauges", macro_paint_dump(p));
  // The same rise of 1.50 is coloured by what it means for the gauge: orange for the VIX, green
  // for Brent.
  EXPECT_EQ(text_op(p, "\xE2\x96\xB2 +1.50 pts")->colour, pal.orange) << "VIX up: stress";
  EXPECT_EQ(text_op(p, "\xE2\x96\xB2 +1.50 $")->colour, pal.green) << "Brent up";
  // No change gets a flat bar instead of an arrow, and the weak colour.
  EXPECT_EQ(text_op(p, "\xE2\x96\xAC +0.00 pts")->colour, pal.weak_text);
  // The VIX at exactly 6 days is still fresh and Brent one second later is not. Financial
  // conditions is 10 days old without the badge, so the age allowed differs between gauges.
  EXPECT_EQ(std::count_if(p.ops.begin(), p.ops.end(), [](const PaintOp& o) { return o.text == "STALE"; }), 1)
      << "Brent 6 days and 1 s old only";
  EXPECT_FALSE(has_text(p, "Junk") && has_text(p, "IG OAS")) << "IG OAS has no tile";
  // The tile shows two decimals and the short unit; the hover text gives four decimals and the
  // unit in full.
  EXPECT_TRUE(text_op(p, "3.10 %"));
  const auto tip = std::find_if(p.hits.begin(), p.hits.end(),
                                [](const HitArea& h) { return h.tooltip.starts_with("Junk-bond spread"); });
  ASSERT_NE(tip, p.hits.end());
  EXPECT_EQ(tip->id, "overview:page:data");
  EXPECT_EQ(tip->tooltip_width, 360) << "a gauge's hover text wraps at 360 points";
  // 0.873 reads as the 87th percentile. A change that is missing is spelled out with its reason,
  // so the reader learns why the tile has no arrow.
  EXPECT_NE(tip->tooltip.find("\nLevel 3.1000 percentage points observed 2024-10-04\nPercentile 87th of the last 320 "
                              "recorded observations\nChange: Unavailable (stale: 9 days)\nSource: HY OAS (recorded "
                              "lake)\nClick: open DATA"),
            std::string::npos)
      << tip->tooltip;
  {
    // One recorded observation reads in the singular.
    MacroGauge one;
    // Calls the tooltip directly with a hand-made gauge, since the helper fixes the count at 320.
    one.row.label = "HY OAS";
    one.row.unit = "percentage points";
    one.row.count = 1;
    EXPECT_NE(market_gauge_tooltip(*gauge_descriptor("HY OAS"), one, GaugeChange{})
                  .find("of the last 1 recorded "
                        "observation\n"),
              std::string::npos);
  }
  // Four tiles but three lines: HY OAS has a single trail value.
  EXPECT_EQ(std::count_if(p.ops.begin(), p.ops.end(), [](const PaintOp& o) { return o.kind == PaintKind::Line; }), 3)
      << "no sparkline under two values";
}

// A level text too long for its tile has to be cut at the tile's edge, so that it cannot run over
// the neighbouring content.
TEST(OverviewGauges, ALongLevelStaysInsideItsTile) {
  const int64_t ref = 20'000 * kDay;
  const std::vector<MacroGauge> gauges = {
      gauge("Dollar index", "trade-weighted index of a broad basket", 123456.78, ref),
      gauge("Brent", "USD per barrel", 71.25, ref)};
  const std::vector<GaugeChange> changes = {{1.0, "index", ""}, {1.0, "USD per barrel", ""}};
  OverviewData d;
  d.gauges = gauges;
  d.gauge_changes = changes;
  d.reference_ns = ref;
  MacroPainter p;
  market_gauges_body(p, 0, 0, 300, d, dark());  // one column of 280-point tiles
  const PaintOp* level = text_op(p, "123456.78 trade-weighted index of a broad basket");
  ASSERT_TRUE(level);
  // The text's own rectangle keeps its natural width. Were it within 280 points, the clip checks
  // below would prove nothing.
  EXPECT_GT(level->rect[0] + level->rect[2], 280) << "wider than its tile";
  ASSERT_TRUE(level->clip);
  EXPECT_EQ((*level->clip)[2], 280);
  EXPECT_EQ((*level->clip)[3], 92);
  // Clips are x, y, width and height, so x plus width is the right edge. With one column, no clip
  // may reach past the tile's 280 points.
  for (const PaintOp& o : p.ops)
    if (o.clip) {
      EXPECT_LE((*o.clip)[0] + (*o.clip)[2], 280.0f);
    }
}

// A scratch directory removed when the test leaves its scope, also when an assertion returns
// early. The process id keeps parallel test processes apart; within one process the path is the
// same, so one Folder is gone before the next is made. The struct only names the path, and the
// tests create it.
struct Folder {
  std::string path = (fs::temp_directory_path() / ("qx-overview-" + std::to_string(::getpid()))).string();
  ~Folder() { fs::remove_all(path); }
};

// The gauges of the sample lake: each tile's percentile and count, and whether it is
// STALE at the snapshot's instant, agree with a Python reading of the lake's rows.
TEST(OverviewGauges, SampleLakeAgreesWithTheReference) {
  Folder lake;
  ASSERT_TRUE(testing::sample_lake_copy(lake.path, 7).has_value());
  MacroTabState s;
  s.lake_job = [](const std::string& r, const std::string& b, int64_t t) { return lake_snapshot_load(r, b, t); };
  // Given both to the loader and to the Python script, so both judge staleness at the same moment.
  const int64_t as_of = 1'767'225'600'000'000'000;
  auto snap = lake_snapshot_load(lake.path, "", as_of);
  ASSERT_TRUE(snap.has_value()) << snap.error();
  // The book is taken out before the snapshot is moved as a whole; the other way round, the
  // snapshot would have carried it along already.
  s.book = std::move(snap->book);
  s.snapshot = std::move(*snap);
  // Fills the gauges from the book and snapshot just stored, so both must be in place before this
  // call.
  macro_derive_after_load(s);
  ASSERT_FALSE(s.gauges.empty());
  std::string keys;
  // Passes the script one label=source=key argument per gauge that has a tile. The quotes keep a
  // label with spaces, such as "HY OAS", together as one shell argument.
  for (const MacroGauge& g : s.gauges)
    if (gauge_descriptor(g.row.label))
      for (const macro::FactorSpec& f : s.book->factor_specs)
        if (f.label == g.row.label) keys += " '" + f.label + "=" + f.source + "=" + f.key + "'";
  const std::string out = macro::test::python_script(QX_MACRO_SOURCE_DIR "/tools/gauges_ref.py " + lake.path +
                                                     "/sample_rows.jsonl " + std::to_string(as_of) + keys);
  // Stops on a failure recorded so far, before the output is read as results, and shows what the
  // script printed.
  ASSERT_FALSE(::testing::Test::HasFailure()) << out;
  // One change per gauge in the gauges' order, which lets the index of a found gauge pick its
  // change below.
  const std::vector<GaugeChange> changes = overview_gauge_changes(s.gauges, &*s.book);
  std::istringstream in(out);
  size_t checked = 0;
  // A line holds the label, a tab, then the percentile, the count and the staleness word separated
  // by blanks. The tab matters because labels contain spaces themselves.
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string label, stale;
    // Kept as text, since it is compared with the digits in the tooltip and not as a number.
    std::string percentile;
    uint64_t count = 0;
    std::getline(f, label, '\t');
    f >> percentile >> count >> stale;
    const auto g =
        std::find_if(s.gauges.begin(), s.gauges.end(), [&](const MacroGauge& x) { return x.row.label == label; });
    ASSERT_NE(g, s.gauges.end()) << label;
    // The position in the gauge list doubles as the index into the changes.
    const size_t i = size_t(g - s.gauges.begin());
    const std::string tip = market_gauge_tooltip(*gauge_descriptor(label), *g, changes[i]);
    EXPECT_NE(tip.find("Percentile " + percentile + "th of the last " + std::to_string(count) + " recorded"),
              std::string::npos)
        << label << "\n"
        << tip;
    // Staleness is judged at the snapshot's own instant, the same one the script was given.
    EXPECT_EQ(gauge_is_stale(*g, s.snapshot->as_of_ns), stale == "stale") << label;
    ++checked;
  }
  // Without a minimum, a script that printed nothing would let the test pass with no gauge
  // compared.
  EXPECT_GE(checked, 5u) << out;
}

// A sector with recorded closes and its returns by period index: 1 is one week, 2 one month and 3
// three months. A missing return becomes a reason text, which keeps the sector out of that
// period's ranking.
macro::PriceEntry sector(std::string t, std::array<std::optional<double>, 4> r) {
  macro::PriceEntry e;
  e.label = std::move(t);
  e.has_close = 1;
  for (size_t k = 0; k < 4; ++k)
    e.returns[k] = r[k] ? macro::PriceResult(*r[k]) : macro::PriceResult(std::string("needs closes"));
  return e;
}

TEST(OverviewLeaders, ColumnsOverlapScaleAndClicks) {
  const MacroPalette pal = dark();
  macro::FactorBook book;
  // Only four sectors, so the top three and the bottom three must overlap, and XLF lacks a 3-month
  // return.
  book.entries = {sector("XLE", {0.01, 0.002, 0.03, -0.02}), sector("XLF", {0, -0.001, 0.01, std::nullopt}),
                  sector("XLK", {0, 0.0, -0.02, 0.05}), sector("XLU", {0, 0.0, 0.004, 0.01})};
  OverviewData d;
  d.book = &book;
  MacroPainter p;
  sectors_now_body(p, 0, 0, 1000, d, pal);
  expect_golden("overview_leaders", macro_paint_dump(p));
  {
    // Columns (1000 - 20) / 3 wide, the toolkit's 8 points apart.
    const PaintOp* month = nullptr;
    // The heading of the second column gives that column's left edge: 980 / 3 + 8, about 334.7.
    for (const PaintOp& o : p.ops)
      if (o.kind == PaintKind::Text && o.text == "1 month") month = &o;
    ASSERT_NE(month, nullptr);
    EXPECT_FLOAT_EQ(month->rect[0], 980.0f / 3 + 8);
  }
  // 1 week: +0.2 % and -0.1 % against 0.005 fill 40 % and 20 %; the two zeros keep
  // their order (XLK before XLU).
  std::vector<std::string> week;
  // Row ids read overview:sector:XLE:1. The ticker is what remains after the 16-character prefix
  // and the 2-character period ending; the heading has the same form with an empty ticker and is
  // left out.
  for (const HitArea& h : p.hits)
    if (h.id.starts_with("overview:sector:") && h.id.ends_with(":1") && h.id != "overview:sector::1")
      week.push_back(h.id.substr(16, h.id.size() - 18));
  // Leaders first, then laggards, both from high to low, so the weakest sector ends the column.
  // XLK and XLU stand in both halves.
  EXPECT_EQ(week, (std::vector<std::string>{"XLE", "XLK", "XLU", "XLK", "XLU", "XLF"}));
  {
    // The column's items stand the toolkit's 6 points apart: the header link, the 22-point
    // rows, and 2 more between the leaders and the laggards; the note comes 6 under the
    // tallest column.
    std::vector<float> tops;
    // Collects the row tops in paint order, which is also top to bottom within the column, so that
    // neighbours can be subtracted.
    for (const HitArea& h : p.hits)
      if (h.id.starts_with("overview:sector:") && h.id.ends_with(":1") && h.id != "overview:sector::1")
        tops.push_back(h.rect[1]);
    ASSERT_EQ(tops.size(), 6u);
    EXPECT_FLOAT_EQ(tops[0], macro_line_height(14.5f) + 6);
    // Each step is a 22-point row plus 6, so 28. Index 3 is the first laggard, where the extra 2
    // make it 30.
    for (size_t i = 1; i < tops.size(); ++i) EXPECT_FLOAT_EQ(tops[i] - tops[i - 1], i == 3 ? 30 : 28) << i;
    const PaintOp* note = nullptr;
    for (const PaintOp& o : p.ops)
      if (o.kind == PaintKind::Text && o.text.starts_with("Top three and bottom three")) note = &o;
    ASSERT_NE(note, nullptr);
    EXPECT_FLOAT_EQ(note->rect[1], tops.back() + 22 + 6);
  }
  // 3 months: three valued sectors, each listed twice.
  size_t q = 0;
  // XLF has no 3-month return, so three sectors are ranked; each is both a leader and a laggard,
  // which makes six rows.
  for (const HitArea& h : p.hits) q += h.id.ends_with(":3") && h.id != "overview:sector::3";
  EXPECT_EQ(q, 6u);
  MacroTabState s;
  // Period 7 lies beyond the last index and is brought back to 3 instead of being refused.
  EXPECT_TRUE(macro_view_click(s, "overview:sector:XLE:7"));
  EXPECT_EQ(s.page, MacroPage::Sectors);
  EXPECT_EQ(s.selected_sector, std::optional<std::string>("XLE"));
  EXPECT_EQ(s.sectors.period, 3u);
  // An empty ticker, as in a column heading, opens the page at that period and clears the sector
  // chosen by the click before.
  EXPECT_TRUE(macro_view_click(s, "overview:sector::2"));
  EXPECT_FALSE(s.selected_sector);
  EXPECT_EQ(s.sectors.period, 2u);
  EXPECT_TRUE(macro_view_click(s, "overview:page:world"));
  EXPECT_EQ(s.page, MacroPage::World);
  // An unknown page name or a period that is not a number is reported as not handled.
  EXPECT_FALSE(macro_view_click(s, "overview:page:nowhere"));
  EXPECT_FALSE(macro_view_click(s, "overview:sector:XLE:x"));
  // The page data still points at this book. Its one sector now has no close, so the card gives
  // the reason in place of three empty columns.
  book.entries = {sector("XLE", {})};
  book.entries[0].has_close = 0;
  MacroPainter n;
  sectors_now_body(n, 0, 0, 1000, d, pal);
  EXPECT_EQ(texts(n), "UNAVAILABLE\nno sector ETF closes are recorded.\n");
}

TEST(OverviewFreshness, GridAgesAndEmptyLines) {
  const MacroPalette pal = dark();
  // Ages round down: 50 hours read as 2 days, 10 hours as 10 h, and 20 minutes as 0 h although the
  // date is already the day before. A time after the reference, here by 1 ns, reads as "just now"
  // and not as a negative age.
  const int64_t ref = 20'000 * kDay;
  std::vector<SourceFreshness> rows = {{"cboe", 10, ref - 50 * 3'600'000'000'000, ref - 10 * 3'600'000'000'000, 4, 1},
                                       {"fred", 0, ref - 20 * 60'000'000'000, ref + 1, 0, 0}};
  OverviewData d;
  d.freshness = rows;
  d.reference_ns = ref;
  MacroPainter p;
  overview_freshness_body(p, 0, 0, 1000, d, pal);
  expect_golden("overview_freshness", macro_paint_dump(p));
  // Each source name is a link the keyboard reaches: the toolkit's control stands under
  // the painted name (a press opens DATA, as a click does); a middle click does nothing.
  size_t links = 0;
  for (const HitArea& a : p.hits)
    if (a.id == overview_link(MacroPage::Data)) {
      ++links;
      EXPECT_EQ(a.control, HitControl::Link);
      EXPECT_FALSE(a.on);
      EXPECT_TRUE(a.button == "cboe" || a.button == "fred") << a.button;
    }
  EXPECT_EQ(links, 2u);
  for (const char* t : {"Last pulled into the lake", "2024-10-01 (2 d ago)", "2024-10-03 (10 h ago)",
                        "2024-10-03 (0 h ago)", "2024-10-04 (just now)", "LATE", "VERY LATE"})
    EXPECT_TRUE(text_op(p, t)) << t;
  const auto badge =
      std::find_if(p.hits.begin(), p.hits.end(), [](const HitArea& h) { return h.id == "overview:fresh:cboe"; });
  // The numbers are the row's own: 10 series, of which 4 are late and 1 more is very late.
  EXPECT_EQ(badge->tooltip, "4 of 10 series later than their normal publication delay; 1 more than three times later.");
}

// Links read as links: underlined under the pointer, and a hand over them, the leader
// rows and the gauge tiles.
TEST(OverviewLinks, UnderlinedWhileHoveredWithAHandPointer) {
  const MacroPalette pal = dark();
  const int64_t ref = 20'000 * kDay;
  std::vector<SourceFreshness> rows = {{"cboe", 10, ref, ref, 0, 0}};
  OverviewData d;
  d.freshness = rows;
  d.reference_ns = ref;
  // Painted first without a pointer, both to show that nothing is underlined and to learn where
  // the name stands.
  MacroPainter away;
  overview_freshness_body(away, 0, 0, 1000, d, pal);
  const PaintOp* name = text_op(away, "cboe");
  ASSERT_TRUE(name);
  const auto lines = [](const MacroPainter& q) {
    return std::count_if(q.ops.begin(), q.ops.end(), [](const PaintOp& o) { return o.kind == PaintKind::Line; });
  };
  EXPECT_EQ(lines(away), 0);
  MacroPainter over;
  // Hover is decided while painting, so the pointer has to be set before the body is called. The
  // point lies just inside the name found in the first painting.
  over.pointer = std::array<float, 2>{name->rect[0] + 2, name->rect[1] + 3};
  overview_freshness_body(over, 0, 0, 1000, d, pal);
  ASSERT_EQ(lines(over), 1);
  const auto underline =
      std::find_if(over.ops.begin(), over.ops.end(), [](const PaintOp& o) { return o.kind == PaintKind::Line; });
  EXPECT_EQ(underline->colour, pal.blue);
  // The underline spans exactly the name, from its left edge to its right edge.
  EXPECT_EQ(underline->points.front()[0], name->rect[0]);
  EXPECT_EQ(underline->points.back()[0], name->rect[0] + name->rect[2]);
  // Looks up the hit area as the shell would for that point, so it also shows that no other area
  // covers the link.
  const HitArea* link = macro_hit_at(over, name->rect[0] + 2, name->rect[1] + 3);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->id, "overview:page:data");
  EXPECT_TRUE(link->hand);
  const auto badge =
      std::find_if(over.hits.begin(), over.hits.end(), [](const HitArea& h) { return h.id == "overview:fresh:cboe"; });
  ASSERT_NE(badge, over.hits.end());
  EXPECT_FALSE(badge->hand) << "the status badge only explains";

  macro::FactorBook book;
  // A single sector ranks as both leader and laggard, so it gives two rows in each of the three
  // columns.
  book.entries = {sector("XLE", {0.01, 0.002, 0.03, -0.02})};
  d.book = &book;
  MacroPainter leaders;
  sectors_now_body(leaders, 0, 0, 1000, d, pal);
  size_t hands = 0;
  for (const HitArea& h : leaders.hits) {
    // Headings and rows alike are clickable, so no area of this card may lack the hand.
    EXPECT_TRUE(h.hand) << h.id;
    hands += h.hand;
  }
  EXPECT_EQ(hands, 3u + 3u * 2u);  // three headers, the one sector twice in each column

  const std::vector<MacroGauge> gauges = {gauge("Brent", "USD per barrel", 71.25, ref)};
  const std::vector<GaugeChange> changes = {{1.0, "USD per barrel", ""}};
  d.gauges = gauges;
  d.gauge_changes = changes;
  MacroPainter tiles;
  market_gauges_body(tiles, 0, 0, 1000, d, pal);
  // The tile is one single hit area, so the hand covers its whole surface.
  ASSERT_EQ(tiles.hits.size(), 1u);
  EXPECT_TRUE(tiles.hits[0].hand);
}

// Cards without rows: "loading the lake" while no snapshot is held, then why there are none.
TEST(OverviewCards, EmptyCardsSayWhy) {
  using Body = float (*)(MacroPainter&, float, float, float, const OverviewData&, const MacroPalette&);
  // Both bodies share one signature, so a table of function pointers can run the same check on
  // each.
  const std::pair<Body, std::string_view> cases[] = {{market_gauges_body, "no gauge series are recorded."},
                                                     {overview_freshness_body, "the lake holds no series."}};
  for (const auto& [body, loaded] : cases)
    for (const bool pending : {true, false}) {
      OverviewData empty;
      // The flag alone decides between the two reasons; the data is empty either way.
      empty.lake_pending = pending;
      MacroPainter p;
      body(p, 0, 0, 1000, empty, dark());
      EXPECT_EQ(texts(p), "UNAVAILABLE\n" + std::string(pending ? "loading the lake" : loaded) + "\n");
    }
}

// The world card follows the world worker the page starts once the lake is read: not
// recorded before, a spinner while it runs, the recorded chokepoints, storms and ENSO
// once it answers; a refused start shows its reason and is tried again next frame.
TEST(OverviewPage, WorldCardFollowsTheWorker) {
  // Jobs are held instead of run, so the test decides when the worker finishes and can look at the
  // page while it is still running.
  auto sp = std::make_shared<testing::Spawns>();
  sp->run_now = false;
  MacroTabState s;
  s.spawn = testing::spawner(sp);
  // A fixed clock, which the job then expects as its time argument.
  s.wall_now_ns = [] { return int64_t(1'767'225'600) * 1'000'000'000; };
  // Runs when the held job is called further down. It returns one chokepoint, one storm and an
  // ENSO value, so each part of the card has something to show.
  s.world_job = [](const std::string&, int64_t now) {
    EXPECT_EQ(now, int64_t(1'767'225'600) * 1'000'000'000);
    WorldResult r;
    r.panel.world_rows = {chokepoint("Suez Canal", 50, 40, 38)};
    r.panel.storms = {{"Ana", "", "Ana detail", 65.4, 25, -90, true}};
    r.panel.oni = macro::OniIndex{"ONI detail", 20000, -0.7};
    return r;
  };
  // Paints the whole page, which also lets it start or poll the worker, so each call counts as one
  // frame. The texts from the world card's title up to the gauges' title are kept, and the
  // spinners are counted over the whole page.
  auto world_texts = [&] {
    MacroPainter p;
    overview_page(p, s, 1000, dark());
    std::string out;
    bool in = false;
    for (const PaintOp& o : p.ops) {
      if (o.kind != PaintKind::Text) continue;
      if (o.text == "Physical world") in = true;
      if (o.text == "Market gauges") break;
      if (in) out += o.text + "\n";
    }
    // Spinners on the page: the mood card's (no regime here) and the world card's.
    const auto spins = std::count_if(p.ops.begin(), p.ops.end(), [](const PaintOp& o) {
      return o.kind == PaintKind::Circle && o.rect[2] == 7 && o.rect[3] == 2;
    });
    return std::pair{out, spins};
  };
  // The lake still loading: nothing starts and the card says so.
  EXPECT_EQ(world_texts().first, "Physical world\n?\nUNAVAILABLE\nworld data not recorded\n");
  // No start may be attempted while the lake is loading; the next frames differ only in that the
  // load has ended.
  EXPECT_TRUE(sp->names.empty());
  // A failed load counts as ended too, so the world card does not depend on the lake having been
  // read successfully.
  s.lake_error = "no lake";  // the load has ended
  // The next start is refused once. That frame shows the system's reason and leaves the worker
  // unstarted, which is what allows the following frame to try again.
  sp->failures_left = 1;
  EXPECT_EQ(world_texts().first, "Physical world\n?\nUNAVAILABLE\nResource temporarily unavailable\n");
  EXPECT_FALSE(s.world.started);
  const auto [running, spins] = world_texts();
  EXPECT_EQ(running, "Physical world\n?\n");
  // The mood card's spinner and the world card's.
  EXPECT_EQ(spins, 2);
  // The one name recorded is that of the start that succeeded.
  ASSERT_EQ(sp->names, std::vector<std::string>{std::string(kWorldThread)});
  // Runs the job now; its result reaches the card when the next frame is painted.
  sp->held[0]();
  // Only the mood card still spins, as it has no regime result in this test.
  EXPECT_EQ(world_texts().second, 1);
  EXPECT_EQ(world_texts().first,
            "Physical world\n?\nSuez Canal traffic -20%\n7-day mean 40 vessels/day versus 50 over the 28 days before. "
            "Latest\nday 38.\nAna 65 kt (Gulf)\nLa Nina -0.7\nLATEST VINTAGE: newest revision of AIS-estimated "
            "counts.\n");
  world_texts();
  // Further frames must not start a second worker after the first has answered.
  EXPECT_EQ(sp->names.size(), 1u);  // once per lake load
}

// Before the lake is read, or after a load that failed: the feed's state, a busy mood card,
// "world data not recorded" and "loading the lake" in the lake cards; the world worker is not
// asked for before the load ends.
TEST(OverviewPage, BeforeTheLoadAndOnAnEmptyLake) {
  auto sp = std::make_shared<testing::Spawns>();
  sp->run_now = false;
  // Quotes are not enabled and no snapshot or book is held: the state before the first load.
  MacroTabState s;
  s.spawn = testing::spawner(sp);
  MacroPainter p;
  overview_page(p, s, 1000, dark());
  EXPECT_TRUE(has_text(p, "Live market data is switched off here."));
  EXPECT_TRUE(has_text(p, "world data not recorded"));
  // Counts whole text items, one for each card that waits on the lake: the gauges, the sectors and
  // the freshness grid.
  const auto loading = [](const MacroPainter& m) {
    return std::count_if(m.ops.begin(), m.ops.end(), [](const PaintOp& o) { return o.text == "loading the lake"; });
  };
  EXPECT_EQ(loading(p), 3);
  // A load that failed as a whole leaves no snapshot: the lake cards still wait for one
  // and claim nothing about what the lake holds.
  s.lake_error = "the system time lies before 1970";
  MacroPainter failed;
  overview_page(failed, s, 1000, dark());
  EXPECT_EQ(loading(failed), 3);
  for (const char* t :
       {"no gauge series are recorded.", "no sector ETF closes are recorded.", "the lake holds no series."})
    EXPECT_FALSE(has_text(failed, t)) << t;
  // The error is cleared before the next load, so the last painting shows an ended load by its
  // snapshot alone.
  s.lake_error.reset();
  Folder lake;
  // An existing but empty directory loads successfully. That gives a snapshot with nothing in it,
  // and only then may the cards say what the lake lacks.
  fs::create_directories(lake.path);
  auto snap = lake_snapshot_load(lake.path, "", 1'767'225'600'000'000'000);
  ASSERT_TRUE(snap.has_value()) << snap.error();
  s.book = std::move(snap->book);
  s.snapshot = std::move(*snap);
  macro_derive_after_load(s);
  MacroPainter e;
  overview_page(e, s, 1000, dark());
  for (const char* t :
       {"no gauge series are recorded.", "no sector ETF closes are recorded.", "the lake holds no series."})
    EXPECT_TRUE(has_text(e, t)) << t;
  EXPECT_FALSE(has_text(e, "loading the lake"));
}

}  // namespace
}  // namespace qx::macro_ui
