// The Quotes page: the board's texts, states, filter, heat and holdings lists, the
// group cards with their heat strips, the live market card (session badges against
// Python's zoneinfo, counters, refused symbols), the gate and its Retry, and the
// fixture board's rows at a fixed clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <sstream>

#include "golden.hpp"
#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/heat.hpp"
#include "macro/ui/kit/text.hpp"
#include "macro/ui/pages/pages.hpp"
#include "macro/ui/pages/quotes/board.hpp"
#include "macro/ui/pages/quotes/fixture.hpp"
#include "macro/ui/pages/quotes/quotes_page.hpp"
#include "macro/ui/quotes/gate.hpp"
#include "macro/ui/shell/state.hpp"
#include "macro/ui/shell/views.hpp"

namespace qx::macro_ui {
namespace {

using macro::QuoteFreshness;
using macro::QuoteFreshnessKind;
using testing::expect_golden;

// Monday 2026-01-19 11:00 ET: an exchange holiday, futures open.
constexpr int64_t kHolidayMs = 1'768'838'400'000;

MacroPalette dark() {
  return macro_palette({rgba(27, 27, 27), rgba(230, 230, 230), rgba(150, 150, 150), true});
}

macro::QuoteBoard fixture_board(int64_t now_ms = kHolidayMs) {
  auto b = quote_board_fixture(testing::read_source_file("src/macro/ui/tests/board_fixture.txt"), now_ms);
  EXPECT_TRUE(b.has_value()) << b.error();
  return b ? *b : macro::board_new();
}

std::vector<macro::UniverseSymbol> symbols(std::initializer_list<const char*> s) {
  std::vector<macro::UniverseSymbol> out;
  for (const char* t : s) out.push_back({t, std::nullopt});
  return out;
}

using testing::text_op;
using testing::texts;

TEST(QuotesBoard, PriceAndVolumeTexts) {
  const std::pair<std::optional<double>, std::string_view> prices[] = {
      {999.9996, "1000.000"}, {1000.0, "1000.00"}, {-1000.0, "-1000.00"},
      {12.3456, "12.346"},    {std::nullopt, "-"}, {std::numeric_limits<double>::quiet_NaN(), "NaN"}};
  for (const auto& [v, want] : prices) EXPECT_EQ(quote_price_text(v), want);
  const std::pair<std::optional<double>, std::string_view> volumes[] = {
      {999.0, "999"}, {1000.0, "1.0K"}, {2'500'000.0, "2.50M"}, {3e9, "3.00B"}, {std::nullopt, "-"}};
  for (const auto& [v, want] : volumes) EXPECT_EQ(quote_volume_text(v), want);
}

TEST(QuotesBoard, StateLabelsAndColours) {
  const MacroPalette pal = dark();
  struct Case {
    QuoteFreshness f;
    MacroTone tone;
    std::string_view text;
    Rgba colour;
  };
  const Case cases[] = {{{QuoteFreshnessKind::Live, false, 0}, MacroTone::Good, "LIVE", pal.green},
                        {{QuoteFreshnessKind::Quiet, false, 312}, MacroTone::Muted, "QUIET 312S", pal.weak_text},
                        {{QuoteFreshnessKind::Stale, false, 40}, MacroTone::Alert, "STALE 40s", pal.red},
                        {{QuoteFreshnessKind::Closed, false, 0}, MacroTone::Muted, "CLOSED", pal.weak_text},
                        {{QuoteFreshnessKind::NoData, false, 0}, MacroTone::Caution, "NO DATA", pal.amber}};
  for (const Case& c : cases) {
    EXPECT_EQ(quote_state_label(c.f), (std::pair<MacroTone, std::string>{c.tone, std::string(c.text)}));
    EXPECT_EQ(quote_state_colour(c.f, pal), c.colour) << c.text;
  }
}

// The fixture's rows at the holiday clock: stocks CLOSED, futures LIVE, QUIET (last
// trade 312 s old) and STALE (our poll 47 s old), absent symbols NO DATA.
TEST(QuotesBoard, FixtureStatesAtAFixedClock) {
  const macro::QuoteBoard b = fixture_board();
  const std::pair<const char*, std::string_view> cases[] = {
      {"SPY", "CLOSED"},    {"$SPX", "CLOSED"}, {"/ES", "LIVE"},    {"/CL", "QUIET 312S"},
      {"/GC", "STALE 47s"}, {"/ZN", "LIVE"},    {"/NQ", "NO DATA"}, {"QQQ", "NO DATA"}};
  for (const auto& [sym, want] : cases)
    EXPECT_EQ(quote_state_label(macro::quotes_lookup_symbol(*b.quotes, sym, kHolidayMs, 5000)).second, want) << sym;
  // The next regular Tuesday at 10:00 ET the same ages read LIVE for the stocks.
  const macro::QuoteBoard t = fixture_board(kHolidayMs + 86'400'000 - 3'600'000);
  EXPECT_EQ(quote_state_label(macro::quotes_lookup_symbol(*t.quotes, "SPY", kHolidayMs + 82'800'000, 5000)).second,
            "QUIET 64800S");
}

TEST(QuotesBoard, FixtureErrorsNameTheLine) {
  EXPECT_EQ(quote_board_fixture("signed_in 1\nquote X last=abc\n", 0).error(),
            "board fixture line 2: not a number: abc");
  EXPECT_EQ(quote_board_fixture("# note\n\nbogus 1\n", 0).error(), "board fixture line 3: cannot read \"bogus 1\"");
  EXPECT_EQ(quote_board_fixture("quote X kind=bond\n", 0).error(),
            "board fixture line 1: kind is equity, index, future or other");
  EXPECT_EQ(quote_board_fixture("quote X last=inf\n", 0).error(), "board fixture line 1: not a number: inf");
  EXPECT_TRUE(quote_board_fixture("", 0).has_value());
}

TEST(QuotesBoard, FilterIsAsciiUpperCaseAndOnlyProblemsKeepsStaleAndNoData) {
  const macro::QuoteBoard b = fixture_board();
  const auto list = symbols({"XLE", "XLF", "/ES", "/GC", "SPY", "/NQ", "xlk"});
  struct Case {
    std::string filter;
    bool problems;
    std::vector<std::string> want;
  };
  const Case cases[] = {{"", false, {"XLE", "XLF", "/ES", "/GC", "SPY", "/NQ", "xlk"}},
                        {"xl", false, {"XLE", "XLF", "xlk"}},
                        {"/e", false, {"/ES"}},
                        {" xl", false, {}},
                        {"", true, {"/GC", "/NQ", "xlk"}},
                        {"/", true, {"/GC", "/NQ"}},
                        {"xl", true, {"xlk"}}};
  for (const Case& c : cases) {
    QuotesViewState v;
    v.filter = c.filter;
    v.only_problems = c.problems;
    std::vector<std::string> got;
    for (const auto& s : list)
      if (quote_row_passes(s.symbol, v, b, kHolidayMs)) got.push_back(s.symbol);
    EXPECT_EQ(got, c.want) << "'" << c.filter << "' " << c.problems;
  }
  QuotesViewState none;
  none.filter = " xl";
  MacroPainter p;
  const float h = quote_board(p, 0, 0, b, list, none, kHolidayMs, false, dark());
  EXPECT_EQ(texts(p), std::string(kBoardNoMatch) + "\n");
  EXPECT_GT(h, 0);
}

// Every column of a priced row, a row without a quote, a mark-only and a bid-only row,
// the heading strip and the heat scale (the biggest mover |+1.65| takes the full colour).
TEST(QuotesBoard, RowsGolden) {
  const macro::QuoteBoard b = fixture_board();
  const MacroPalette pal = dark();
  MacroPainter p;
  p.pointer = std::array<float, 2>{100, 80};  // over the /CL row: its outline and hover text
  quote_board(p, 10, 20, b, symbols({"/ES", "/CL", "/GC", "/ZN", "XLV", "XLU", "/NQ"}), {}, kHolidayMs, false, pal);
  expect_golden("quotes_board_rows", macro_paint_dump(p));
  // /CL +1.65 is the largest move: its cell is the full rise colour.
  const PaintOp* cl = nullptr;
  for (const PaintOp& o : p.ops)
    if (o.kind == PaintKind::Fill && o.rect[2] == 82 && o.colour == rgba(22, 150, 112)) cl = &o;
  EXPECT_TRUE(cl) << "full rise colour on /CL's cell";
  // The /GC row is -0.31 of 1.65: weight (0.31 / 1.65)^0.8.
  EXPECT_EQ(macro_heat_colour(-0.31, 1.65, pal), [&] {
    for (const PaintOp& o : p.ops)
      if (o.kind == PaintKind::Fill && o.rect[2] == 82 && o.rect[1] == 20 + 22 + 6 + 2 * 30 + 2) return o.colour;
    return Rgba(0);
  }());
  EXPECT_TRUE(text_op(p, "\xE2\x96\xAC +0.00%")) << "XLU unchanged";
  EXPECT_TRUE(text_op(p, "n/a"));
  EXPECT_TRUE(text_op(p, "110.516")) << "the mark stands for a missing last";
  EXPECT_TRUE(text_op(p, "no quote received")) << "/NQ";
  const HitArea* row = macro_hit_at(p, 100, 80);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->id, "quotes:row:/CL");
  EXPECT_EQ(row->tooltip_width, 400) << "a row's hover text wraps at 400 points";
  for (const HitArea& h : p.hits)
    if (h.id.starts_with("quotes:col:")) EXPECT_EQ(h.tooltip_width, 360) << "a heading's at 360";
  EXPECT_EQ(macro_hit_at(p, 100, 50), nullptr) << "no hover text built for rows not hovered";
}

// The strip and the rows are taken one under the other from the page, whose item spacing
// is 6 down: the first row 6 under the strip, each next row 24 + 6 under the one before.
TEST(QuotesBoard, RowsStandThePagesItemSpacingApart) {
  const macro::QuoteBoard b = fixture_board();
  MacroPainter p;
  const float h = quote_board(p, 10, 20, b, symbols({"/ES", "/CL", "/NQ"}), {}, kHolidayMs, false, dark());
  EXPECT_EQ(h, 22 + 3 * (6 + 24));
  // a row's symbol stands 3.5 under its top (13-pt text centred on the 24-pt row)
  const float tops[] = {20 + 22 + 6, 20 + 22 + 6 + 30, 20 + 22 + 6 + 60};
  const char* names[] = {"/ES", "/CL", "/NQ"};
  for (int k = 0; k < 3; ++k) {
    const PaintOp* s = text_op(p, names[k]);
    ASSERT_TRUE(s) << names[k];
    EXPECT_EQ(s->rect[1], tops[k] + 3.5f) << names[k];
  }
  // the outline of a hovered row is its own 24 points, and the gap under it hovers nothing
  MacroPainter q;
  q.pointer = std::array<float, 2>{100, 20 + 22 + 6 + 24 + 3};
  quote_board(q, 10, 20, b, symbols({"/ES", "/CL", "/NQ"}), {}, kHolidayMs, false, dark());
  for (const HitArea& a : q.hits) EXPECT_FALSE(a.id.starts_with("quotes:row:")) << a.id;
}

TEST(QuotesBoard, HoldingsListShowsWeightsAndTheHeadingSays) {
  const macro::QuoteBoard b = fixture_board();
  const std::vector<macro::UniverseSymbol> list = {{"XOM", 24.26}, {"CVX", std::nullopt}};
  MacroPainter p;
  quote_board(p, 0, 0, b, list, {}, kHolidayMs, true, dark());
  EXPECT_TRUE(text_op(p, "Weight"));
  EXPECT_TRUE(text_op(p, "24.26%"));
  EXPECT_TRUE(text_op(p, "16:59:59 ET")) << "CVX has no weight: its quote time (18 h before 11:00 ET)";
  // Hovering the strip: the column under the pointer; past its right end, none.
  EXPECT_EQ(macro_hit_at(p, 240, 10)->tooltip, quote_column_tooltip(3));
  EXPECT_EQ(macro_hit_at(p, 832, 10), nullptr);
}

TEST(QuotesBoard, RowTooltip) {
  const macro::QuoteBoard b = fixture_board();
  EXPECT_EQ(quote_row_tooltip(b.quotes->entries.at("/ES"), kHolidayMs),
            "Schwab market-data quote (contract /ESH26)\nvenue quote time 10:59:57 ET\nlast trade 10:59:57 ET\n"
            "received 1 s ago (our poll)\nprevious close 6007.50\nday range 6001.25 to 6041.00\nchange and % are "
            "Schwab's own (versus the previous close)\ntrail: last 30 daily closes (Schwab pricehistory, "
            "split-adjusted) then the live price");
}

const macro::UniverseGroup& group(const macro::QuoteBoard& b, std::string_view id) {
  for (const auto& g : b.universe->groups)
    if (g.id == id) return g;
  static const macro::UniverseGroup none;
  return none;
}

TEST(QuotesGroups, HeatStripOrderScaleAndOnlyTheTwoEtfGroups) {
  const macro::QuoteBoard b = fixture_board();
  double scale = 0;
  const std::vector<HeatTile> tiles = quote_heat_tiles(group(b, "sectors"), b, scale);
  std::vector<std::string> order;
  for (const auto& t : tiles) order.emplace_back(t.symbol);
  EXPECT_EQ(order, (std::vector<std::string>{"XLE", "XLF", "XLU", "XLK"})) << "XLV has no change";
  EXPECT_EQ(scale, 1.21);
  const MacroPalette pal = dark();
  MacroPainter p;
  quote_group_card(p, 0, 0, 1000, false, group(b, "futures"), {}, b, kHolidayMs, *b.universe, pal);
  EXPECT_EQ(
      std::count_if(p.ops.begin(), p.ops.end(),
                    [](const PaintOp& o) { return o.kind == PaintKind::Fill && o.rect[2] == 80 && o.rect[3] == 46; }),
      0)
      << "no tiles for futures";
  // An empty board: no strip, "no quote received" rows.
  MacroPainter e;
  quote_group_card(e, 0, 0, 1000, false, group(b, "sectors"), {}, macro::board_new(), kHolidayMs, *b.universe, pal);
  EXPECT_EQ(std::count_if(e.ops.begin(), e.ops.end(), [](const PaintOp& o) { return o.text == "no quote received"; }),
            11);
  // Equal changes keep the group's order; the scale stays 0.5 for small moves.
  macro::QuoteBoard small = b;
  auto book = std::make_shared<macro::QuoteBook>();
  for (const char* s : {"XLF", "XLE", "XLK"}) {
    macro::QuoteEntry q;
    q.row.percent_change = 0.25;
    book->entries[s] = q;
  }
  small.quotes = book;
  const std::vector<HeatTile> same = quote_heat_tiles(group(b, "sectors"), small, scale);
  EXPECT_EQ(same[0].symbol, "XLE");
  EXPECT_EQ(same[2].symbol, "XLK");
  EXPECT_EQ(scale, 0.5);
}

TEST(QuotesGroups, SectorCardGoldenWithTwoHoldingsOpen) {
  const macro::QuoteBoard b = fixture_board();
  QuotesViewState v;
  v.open_holdings = {"XLF", "XLE", "SPY"};  // clicked XLF first; SPY has no list
  MacroPainter p;
  quote_group_card(p, 0, 0, 1000, false, group(b, "sectors"), v, b, kHolidayMs, *b.universe, dark());
  expect_golden("quotes_sector_card", macro_paint_dump(p));
  const std::string t = texts(p);
  EXPECT_LT(t.find("XLE top 10"), t.find("XLF top 10")) << "in the group's order";
  EXPECT_EQ(t.find("SPY top 10"), std::string::npos);
  // Each toggle is the toolkit's standard button, drawn selected while its list is open.
  for (const auto& [symbol, open] : {std::pair{"XLE", true}, std::pair{"XLF", true}, std::pair{"XLK", false}}) {
    const HitArea* toggle = nullptr;
    for (const HitArea& h : p.hits)
      if (h.id == std::string("quotes:holdings:") + symbol) toggle = &h;
    ASSERT_NE(toggle, nullptr) << symbol;
    EXPECT_EQ(toggle->button, symbol);
    EXPECT_EQ(toggle->control, HitControl::Button);
    EXPECT_EQ(toggle->on, open) << symbol;
    EXPECT_EQ(toggle->rect[3], p.button_height);
  }
  // The toggles wrap as a row of the page's items: 8 points apart across, 6 down.
  std::vector<const HitArea*> toggles;
  for (const HitArea& h : p.hits)
    if (h.id.starts_with("quotes:holdings:")) toggles.push_back(&h);
  ASSERT_GE(toggles.size(), 2u);
  EXPECT_EQ(toggles[1]->rect[0], toggles[0]->rect[0] + toggles[0]->rect[2] + 8);
  MacroPainter narrow;
  quote_group_card(narrow, 0, 0, 120, false, group(b, "sectors"), v, b, kHolidayMs, *b.universe, dark());
  std::vector<const HitArea*> wrapped;
  for (const HitArea& h : narrow.hits)
    if (h.id.starts_with("quotes:holdings:")) wrapped.push_back(&h);
  ASSERT_GE(wrapped.size(), 4u);
  EXPECT_EQ(wrapped[0]->rect[0], wrapped[2]->rect[0]) << "two to a line in 120 points";
  EXPECT_EQ(wrapped[2]->rect[1], wrapped[0]->rect[1] + p.button_height + 6);
  // Down the drill-down every item stands the page's 6 points under the one before it:
  // the toggles under the heading, a list's board under its "top 10" label, the holdings
  // line under the last board (and under the toggles with no list open).
  auto text_op = [](const MacroPainter& q, std::string_view prefix) -> size_t {
    for (size_t i = 0; i < q.ops.size(); ++i)
      if (q.ops[i].kind == PaintKind::Text && q.ops[i].text.starts_with(prefix)) return i;
    ADD_FAILURE() << "no text " << prefix;
    return 0;
  };
  const float sub = macro_line_height(13.5f);
  EXPECT_EQ(toggles[0]->rect[1], p.ops[text_op(p, "Top 10 holdings of each")].rect[1] + sub + 6);
  // The boards' header rows: the group's own, then XLE's and XLF's lists.
  std::vector<const HitArea*> heads;
  for (const HitArea& h : p.hits)
    if (h.id == "quotes:col:0") heads.push_back(&h);
  ASSERT_EQ(heads.size(), 3u);
  EXPECT_EQ(heads[1]->rect[1], p.ops[text_op(p, "XLE top 10")].rect[1] + sub + 6) << "the board 6 under its label";
  EXPECT_EQ(heads[2]->rect[1], p.ops[text_op(p, "XLF top 10")].rect[1] + sub + 6);
  const size_t last = text_op(p, "AXP");  // the last row of XLF's board
  // (a row's symbol stands 3.5 under the row's top; the board ends at its last row's foot)
  EXPECT_EQ(p.ops[text_op(p, "Holdings:")].rect[1], p.ops[last].rect[1] - 3.5f + kBoardRowHeight + 6);
  QuotesViewState closed;
  MacroPainter none;
  quote_group_card(none, 0, 0, 1000, false, group(b, "sectors"), closed, b, kHolidayMs, *b.universe, dark());
  const HitArea* first = nullptr;
  for (const HitArea& h : none.hits)
    if (h.id.starts_with("quotes:holdings:") && !first) first = &h;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(none.ops[text_op(none, "Holdings:")].rect[1], first->rect[1] + first->rect[3] + 6);
  EXPECT_NE(t.find("Holdings: State Street Select Sector SPDR daily holdings files as of 2026-10-29. Universe "
                   "config/macro/symbols.cfg [" +
                   b.universe->fingerprint + "]."),
            std::string::npos);
}

// In a card narrower than the board, the board scrolls sideways: it is shifted by the
// kept offset and cut to the card, its hover areas end at the card's edge, a bar strip
// sits under it, and an offset past the end is held at content - view.
TEST(QuotesGroups, NarrowCardScrollsTheBoardSideways) {
  const macro::QuoteBoard b = fixture_board();
  const MacroPalette pal = dark();
  const macro::UniverseGroup& futures = group(b, "futures");
  QuotesViewState v;
  v.scroll_x["qts_futures"] = 200;
  MacroPainter probe;
  quote_group_card(probe, 0, 0, 500, false, futures, v, b, kHolidayMs, *b.universe, pal);
  const PaintOp* es = text_op(probe, "/ES");
  ASSERT_TRUE(es);
  EXPECT_EQ(es->rect[0], 6 - 200) << "the symbol column moved left by the offset";
  const float row_y = es->rect[1] + 4;
  MacroPainter p;
  p.pointer = std::array<float, 2>{100, row_y};
  const float h = quote_group_card(p, 0, 0, 500, false, futures, v, b, kHolidayMs, *b.universe, pal);
  expect_golden("quotes_board_narrow", macro_paint_dump(p));
  ASSERT_EQ(p.scroll_bars.size(), 1u);
  const ScrollBarArea& bar = p.scroll_bars[0];
  EXPECT_EQ(bar.id, "qts_futures");
  EXPECT_EQ(bar.content, kBoardWidth);
  EXPECT_EQ(bar.rect[0], 0);
  EXPECT_EQ(bar.rect[2], 500);
  EXPECT_EQ(bar.rect[3], kScrollBarHeight);
  EXPECT_EQ(bar.rect[1] + bar.rect[3], h) << "the bar closes the card's content";
  size_t cut = 0;
  for (const PaintOp& o : p.ops)
    if (o.clip) {
      ++cut;  // the card's cut, or a sparkline's own rectangle inside it
      EXPECT_GE((*o.clip)[0], 0);
      EXPECT_LE((*o.clip)[0] + (*o.clip)[2], 500);
    }
  EXPECT_GT(cut, 50u) << "every board op is cut to the card";
  for (const HitArea& a : p.hits) EXPECT_LE(a.rect[0] + a.rect[2], 500) << a.id;
  const HitArea* row = macro_hit_at(p, 100, row_y);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->id, "quotes:row:/ES");
  EXPECT_EQ(row->rect[2], 500) << "the row's hover area ends at the card's edge";
  // The pointer right of the card, where the shifted row still runs: nothing hovers.
  MacroPainter outside;
  outside.pointer = std::array<float, 2>{600, row_y};
  quote_group_card(outside, 0, 0, 500, false, futures, v, b, kHolidayMs, *b.universe, pal);
  EXPECT_EQ(macro_hit_at(outside, 100, row_y), nullptr);
  EXPECT_EQ(macro_hit_at(outside, 600, row_y), nullptr);
  // Past the end: held at 832 - 500.
  v.scroll_x["qts_futures"] = 5000;
  MacroPainter far;
  quote_group_card(far, 0, 0, 500, false, futures, v, b, kHolidayMs, *b.universe, pal);
  EXPECT_EQ(text_op(far, "/ES")->rect[0], 6 - 332);
  // A card as wide as the board: no bar, no cut, no offset, whatever was kept.
  MacroPainter wide;
  const float hw = quote_group_card(wide, 0, 0, kBoardWidth, false, futures, v, b, kHolidayMs, *b.universe, pal);
  EXPECT_EQ(text_op(wide, "/ES")->rect[0], 6);
  ASSERT_EQ(wide.scroll_bars.size(), 1u);
  EXPECT_EQ(wide.scroll_bars[0].rect[3], 0);
  EXPECT_EQ(hw, h - kScrollBarGap - kScrollBarHeight);
  EXPECT_TRUE(std::none_of(wide.ops.begin(), wide.ops.end(), [](const PaintOp& o) {
    return o.clip && (*o.clip)[2] >= kBoardWidth;  // only the sparklines keep their own cut
  }));
  // A filter that matches nothing: the short line fits, no bar.
  v.filter = "zzz";
  MacroPainter none;
  quote_group_card(none, 0, 0, 500, false, futures, v, b, kHolidayMs, *b.universe, pal);
  EXPECT_EQ(text_op(none, std::string(kBoardNoMatch))->rect[0], 0);
  EXPECT_EQ(none.scroll_bars[0].rect[3], 0);
}

TEST(QuotesGroups, FoldingAndMissingMeta) {
  const macro::QuoteBoard b = fixture_board();
  MacroTabState s;
  MacroPainter folded;
  const float h = quote_group_card(folded, 0, 0, 1000, true, group(b, "broad"), {}, b, kHolidayMs, *b.universe, dark());
  EXPECT_EQ(texts(folded), "\xE2\x96\xB6  Broad market ETFs\n4 symbols\n");
  // The title is a plain clickable label at 15.5 points.
  const PaintOp* title = text_op(folded, "\xE2\x96\xB6  Broad market ETFs");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->font, FontFamily::Proportional);
  EXPECT_EQ(title->size, 15.5f);
  EXPECT_LT(h, 30);
  // The keyboard reaches the title as it reaches the page's links.
  const auto fold = std::find_if(folded.hits.begin(), folded.hits.end(),
                                 [](const HitArea& a) { return a.id == "quotes:group:broad"; });
  ASSERT_NE(fold, folded.hits.end());
  EXPECT_EQ(fold->control, HitControl::Link);
  EXPECT_EQ(fold->button, "Broad market ETFs") << "named by the group, whichever way it is folded";
  EXPECT_TRUE(macro_view_click(s, "quotes:group:broad"));
  EXPECT_TRUE(s.quotes_view.collapsed_groups.contains("broad"));
  EXPECT_TRUE(macro_view_click(s, "quotes:group:broad"));
  EXPECT_FALSE(s.quotes_view.collapsed_groups.contains("broad"));
  EXPECT_TRUE(macro_view_click(s, "quotes:holdings:XLE"));
  EXPECT_TRUE(s.quotes_view.open_holdings.contains("XLE"));
  EXPECT_TRUE(macro_view_click(s, "quotes:only_problems"));
  EXPECT_TRUE(s.quotes_view.only_problems);
  macro::SymbolUniverse bare = *b.universe;
  bare.meta.clear();
  MacroPainter p;
  quote_group_card(p, 0, 0, 1000, false, group(b, "sectors"), {}, b, kHolidayMs, bare, dark());
  EXPECT_NE(texts(p).find("Holdings: - as of -. Universe config/macro/symbols.cfg [" + bare.fingerprint + "]."),
            std::string::npos);
}

// US Eastern wall times turned into instants by Python's zoneinfo (never our code).
std::vector<int64_t> eastern_instants(const std::string& wall_times) {
  const std::string cmd =
      "/usr/bin/python3 -c \"import sys, zoneinfo, datetime\n"
      "z = zoneinfo.ZoneInfo('America/New_York')\n"
      "for a in sys.argv[1:]:\n"
      "  print(int(datetime.datetime.fromisoformat(a).replace(tzinfo=z).timestamp() * 1000))\" " +
      wall_times;
  FILE* py = ::popen(cmd.c_str(), "r");
  std::vector<int64_t> out;
  if (!py) return out;
  long long v = 0;
  while (std::fscanf(py, "%lld", &v) == 1) out.push_back(v);
  EXPECT_EQ(::pclose(py), 0);
  return out;
}

TEST(QuotesLiveCard, SessionBadgesAgainstZoneinfo) {
  const std::vector<int64_t> t = eastern_instants(
      "2026-03-10T09:29:59 2026-03-10T09:30:00 2026-03-10T15:59:59 2026-03-10T16:00:00 2026-03-14T12:00:00 "
      "2026-01-19T11:00:00 2026-03-10T21:00:00 2026-03-10T05:00:00 2026-11-03T09:30:00");
  ASSERT_EQ(t.size(), 9u);
  const std::string_view want[] = {"US EXTENDED HOURS", "US STOCKS OPEN",    "US STOCKS OPEN",
                                   "US EXTENDED HOURS", "US STOCKS CLOSED",  "US STOCKS CLOSED",
                                   "US STOCKS CLOSED",  "US EXTENDED HOURS", "US STOCKS OPEN"};
  for (size_t i = 0; i < t.size(); ++i) EXPECT_EQ(quote_session_badge(t[i]).label, want[i]) << i;
  EXPECT_EQ(quote_session_badge(t[1]).tone, MacroTone::Good);
  EXPECT_EQ(quote_session_badge(t[0]).tone, MacroTone::Caution);
  EXPECT_EQ(quote_session_badge(t[4]).tone, MacroTone::Muted);
}

TEST(QuotesLiveCard, CountersRefusedAndFilterRowGolden) {
  macro::QuoteBoard b = fixture_board();
  b.quote_interval_ms = 1500;
  b.status = "paused: no Macro pane is showing market data";
  MacroPainter p;
  QuotesViewState v;
  v.only_problems = true;
  live_market_card(p, 0, 0, 1000, kHolidayMs + 800, b, v, dark());
  expect_golden("quotes_live_card", macro_paint_dump(p));
  const std::string t = texts(p);
  EXPECT_NE(t.find("37 requests in the last minute | poll every 1 s | 15 symbols | daily closes 41/58\n"),
            std::string::npos);
  EXPECT_NE(t.find("last poll 2 s ago, 413 ms\n"), std::string::npos) << "2.9 s ago, 412.6 ms";
  {
    // One request and one quote read in the singular.
    macro::QuoteBoard one = b;
    one.requests_last_minute = 1;
    auto book = std::make_shared<macro::QuoteBook>(*b.quotes);
    book->entries.erase(std::next(book->entries.begin()), book->entries.end());
    one.quotes = book;
    MacroPainter q;
    live_market_card(q, 0, 0, 1000, kHolidayMs + 800, one, v, dark());
    EXPECT_NE(texts(q).find("1 request in the last minute | poll every 1 s | 1 symbol | daily closes 41/58\n"),
              std::string::npos)
        << texts(q);
  }
  EXPECT_NE(t.find("Schwab refused: /XX BAD.SYM\n"), std::string::npos);
  EXPECT_NE(t.find("SCHWAB CONNECTED\n"), std::string::npos);
  // The filter row's labels are plain labels at the page's body size.
  for (const char* label : {"Filter", "only problems"}) {
    ASSERT_NE(text_op(p, label), nullptr) << label;
    EXPECT_EQ(text_op(p, label)->size, 14.5f) << label;
  }
  // Before the first poll and with nothing refused: neither line.
  macro::QuoteBoard quiet = macro::board_new();
  MacroPainter q;
  live_market_card(q, 0, 0, 1000, kHolidayMs, quiet, {}, dark());
  EXPECT_EQ(texts(q).find("last poll"), std::string::npos);
  EXPECT_EQ(texts(q).find("refused"), std::string::npos);
  EXPECT_NE(texts(q).find("CONNECTING\n"), std::string::npos);
  // Quotes on the board while the broker's flag is clear: connected on a quote that came
  // after the flag went false; quotes held from before it (a refusal, the idle pause)
  // leave the card connecting at once.
  macro::QuoteBoard quoted = fixture_board();
  quoted.signed_in = false;
  ASSERT_TRUE(quoted.quotes && !quoted.quotes->entries.empty());
  int64_t newest = INT64_MIN;
  for (const auto& [sym, e] : quoted.quotes->entries) newest = std::max(newest, e.updated_ms);
  const struct {
    int64_t signed_out_ms;
    const char* badge;
  } cases[] = {
      {INT64_MIN, "SCHWAB CONNECTED"},   // the flag never went false
      {newest - 1, "SCHWAB CONNECTED"},  // the newest quote came after
      {newest, "CONNECTING"},            // signed out as the last quote came, or after it
      {newest + 60'000, "CONNECTING"},
  };
  for (const auto& c : cases) {
    quoted.signed_out_ms = c.signed_out_ms;
    MacroPainter d;
    live_market_card(d, 0, 0, 1000, kHolidayMs + 800, quoted, {}, dark());
    const std::string shown = texts(d);
    EXPECT_NE(shown.find(std::string(c.badge) + "\n"), std::string::npos) << c.signed_out_ms;
    EXPECT_EQ(shown.find(c.badge == std::string("CONNECTING") ? "SCHWAB CONNECTED" : "CONNECTING"), std::string::npos)
        << c.signed_out_ms;
  }
}

TEST(QuotesLiveCard, ItemsStandThePageSpacing) {
  // The card's items stand the page's item spacing (8 across, 6 down) where no space is
  // stated: a wrapped connection line, the refused line under it, the checkbox after the
  // field; the stated 4 points stay before the filter row.
  const auto hit = [](const MacroPainter& p, std::string_view id) -> const HitArea* {
    for (const HitArea& h : p.hits)
      if (h.id == id) return &h;
    return nullptr;
  };
  const auto op = [](const MacroPainter& p, std::string_view prefix) -> const PaintOp* {
    for (const PaintOp& o : p.ops)
      if (o.kind == PaintKind::Text && o.text.starts_with(prefix)) return &o;
    return nullptr;
  };
  macro::QuoteBoard b = fixture_board();
  b.status.reset();
  MacroPainter narrow;  // one badge a line
  live_market_card(narrow, 0, 0, 160, kHolidayMs + 800, b, {}, dark());
  const HitArea* session = hit(narrow, "quotes:session");
  const PaintOp* session_text = op(narrow, "US STOCKS");
  const PaintOp* connected = op(narrow, "SCHWAB CONNECTED");
  ASSERT_TRUE(session && session_text && connected);
  EXPECT_FLOAT_EQ(connected->rect[1], session_text->rect[1] + session->rect[3] + kLineGap);

  MacroPainter with, without;
  live_market_card(with, 0, 0, 1000, kHolidayMs + 800, b, {}, dark());
  macro::QuoteBoard clean = b;
  auto book = std::make_shared<macro::QuoteBook>(*b.quotes);
  book->invalid_symbols.clear();
  clean.quotes = book;
  live_market_card(without, 0, 0, 1000, kHolidayMs + 800, clean, {}, dark());
  const HitArea* row_with = hit(with, "quotes:only_problems");
  const HitArea* row_without = hit(without, "quotes:only_problems");
  const PaintOp* refused = op(with, "Schwab refused: ");
  ASSERT_TRUE(row_with && row_without && refused);
  const float line_bottom = row_without->rect[1] - 4;  // the stated 4 points before the filter row
  EXPECT_FLOAT_EQ(refused->rect[1], line_bottom + kLineGap);
  EXPECT_FLOAT_EQ(row_with->rect[1], refused->rect[1] + macro_line_height(kBodyPt) + 4);
  const HitArea* field = hit(with, kQuotesFilterField);
  ASSERT_NE(field, nullptr);
  EXPECT_FLOAT_EQ(field->rect[2], kQuotesFilterWidth);
  EXPECT_FLOAT_EQ(row_with->rect[0], field->rect[0] + kQuotesFilterWidth + kItemGapX);
}

// A spawner of threadless workers whose shared state the test moves.
struct Spawned {
  std::vector<std::shared_ptr<macro::QuoteWorkerShared>> shared;
};
macro::QuoteWorkerSpawner spawner(std::shared_ptr<Spawned> f) {
  return [f](macro::QuoteWorkerSettings) {
    macro::QuoteWorker w;
    w.shared = std::make_shared<macro::QuoteWorkerShared>();
    w.shared->board = macro::board_new();
    w.stop = std::make_shared<std::atomic<bool>>(false);
    f->shared.push_back(w.shared);
    return w;
  };
}

TEST(QuotesGate, OffFailedWithRetryAndConnecting) {
  const MacroPalette pal = dark();
  MacroTabState s;
  s.quotes.stop_spawn = [](const std::string&, std::function<void()> body) -> std::expected<void, std::string> {
    body();
    return {};
  };
  auto f = std::make_shared<Spawned>();
  s.quotes.spawner = spawner(f);
  for (const char* name : {"The watchlist", "The option chain"}) {
    MacroPainter p;
    float h = 0;
    EXPECT_FALSE(macro_quotes_gate(p, 0, 0, 2000, s.quotes, name, pal, h));
    EXPECT_EQ(texts(p),
              "UNAVAILABLE\nLive market data is switched off here. " + std::string(name) + " is Unavailable.\n");
  }
  MacroPainter off;
  quotes_page(off, s, 1000, pal);
  EXPECT_EQ(off.repaint_after_ns, 0) << "switched off: no repaint asked";
  s.quotes.enabled = true;
  macro_quotes_ensure_worker(s.quotes);
  ASSERT_EQ(f->shared.size(), 1u);
  {
    MacroPainter p;
    float h = 0;
    EXPECT_TRUE(macro_quotes_gate(p, 0, 0, 2000, s.quotes, "The watchlist", pal, h)) << "connecting passes";
    EXPECT_TRUE(p.ops.empty());
    MacroPainter page;
    const float page_h = quotes_page(page, s, 1000, pal);
    EXPECT_NE(texts(page).find("CONNECTING"), std::string::npos) << "an empty board with its badge";
    // No group list: the page ends at the board card's frame, with no gap after it.
    const auto frame = std::find_if(page.ops.begin(), page.ops.end(),
                                    [](const PaintOp& o) { return o.kind == PaintKind::Fill && o.radius == 8.0f; });
    ASSERT_NE(frame, page.ops.end());
    EXPECT_FLOAT_EQ(page_h, frame->rect[1] + frame->rect[3]);
    EXPECT_EQ(texts(page).find(std::string(kQuotesFootnote.substr(0, 40))), std::string::npos);
    EXPECT_EQ(page.repaint_after_ns, 1'000'000'000);
  }
  f->shared[0]->finished = true;
  s.quotes.board.status.reset();
  MacroPainter failed;
  float h = 0;
  EXPECT_FALSE(macro_quotes_gate(failed, 0, 0, 2000, s.quotes, "The watchlist", pal, h));
  EXPECT_EQ(texts(failed),
            "UNAVAILABLE\nSchwab market data is not available: stopped. The watchlist is Unavailable; nothing is "
            "estimated in its place.\n" +
                std::string(kQuotesLoginNote) + "\n");
  // "Retry" between the two is the toolkit's standard button, which draws its own label.
  const auto retry =
      std::find_if(failed.hits.begin(), failed.hits.end(), [](const HitArea& a) { return a.id == "quotes:retry"; });
  ASSERT_NE(retry, failed.hits.end());
  EXPECT_EQ(retry->button, "Retry");
  EXPECT_TRUE(macro_view_click(s, "quotes:retry"));
  EXPECT_EQ(f->shared.size(), 2u) << "Retry starts a new worker";
  MacroPainter after;
  EXPECT_TRUE(macro_quotes_gate(after, 0, 0, 2000, s.quotes, "The watchlist", pal, h));
  // Retry with live data off drops the failed worker and starts nothing.
  f->shared[1]->finished = true;
  s.quotes.enabled = false;
  EXPECT_TRUE(macro_quotes_gate_click(s.quotes, "quotes:retry"));
  EXPECT_FALSE(s.quotes.worker);
  EXPECT_EQ(f->shared.size(), 2u);
}

// The page on the fixture board: the live card, five group cards and the footnote.
TEST(QuotesPage, OnTheFixtureBoard) {
  MacroTabState s;
  auto f = std::make_shared<Spawned>();
  s.quotes.spawner = spawner(f);
  s.quotes.enabled = true;
  s.quotes.wall_now_ms = [] { return kHolidayMs; };
  macro_quotes_ensure_worker(s.quotes);
  f->shared[0]->board = fixture_board();
  s.quotes.board_taken_at.reset();
  MacroPainter p;
  const float h = quotes_page(p, s, 1000, dark());
  const std::string t = texts(p);
  for (const char* title : {"SPDR sector ETFs", "Broad market ETFs", "Cash indices", "Futures (front month)"})
    EXPECT_NE(t.find(title), std::string::npos) << title;
  EXPECT_EQ(t.find("Energy top 10"), std::string::npos) << "holdings groups stay inside their fund's card";
  EXPECT_NE(t.find(std::string(kQuotesFootnote.substr(0, 40))), std::string::npos);
  EXPECT_NE(t.find("US STOCKS CLOSED"), std::string::npos);
  EXPECT_GT(h, 1000);
  const auto field =
      std::find_if(p.hits.begin(), p.hits.end(), [](const HitArea& a) { return a.id == kQuotesFilterField; });
  ASSERT_NE(field, p.hits.end());
  EXPECT_EQ(field->rect[2], kQuotesFilterWidth);
}

}  // namespace
}  // namespace qx::macro_ui
