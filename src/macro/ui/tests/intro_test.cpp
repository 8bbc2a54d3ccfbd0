// The intro card of every page: the title with its data badge, and the folding "About"
// block with its four paragraphs in one or two columns.
#include <gtest/gtest.h>

#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/shell/views.hpp"
#include "macro/ui/tests/paint_helpers.hpp"
#include "macro/ui/tests/test_support.hpp"

namespace qx::macro_ui {
namespace {

using testing::dark_palette;
using testing::has_text;
using testing::hit_named;
using testing::text_op;

constexpr int64_t kThu190307Utc = 1'735'844'587'000;  // 2 January 2025, 14:03:07 Eastern
constexpr int64_t kSat190307Utc = 1'736'017'387'000;  // 4 January 2025: the market is shut

// A quote worker that never runs, with SPY quoted at `quote_ms`, received 3 s later.
MacroQuotesState quotes_with_spy(std::optional<int64_t> quote_ms) {
  MacroQuotesState q;
  q.enabled = true;
  macro::QuoteWorker w;
  w.shared = std::make_shared<macro::QuoteWorkerShared>();
  w.stop = std::make_shared<std::atomic<bool>>(false);
  q.worker = std::move(w);
  q.board.signed_in = true;
  if (quote_ms) {
    auto book = std::make_shared<macro::QuoteBook>();
    feed_schwab::QuoteRow row;
    row.symbol = "SPY";
    row.last = 590.25;
    row.quote_time = row.trade_time = *quote_ms;
    book->entries["SPY"] = macro::QuoteEntry{row, {}, {}, std::nullopt, *quote_ms + 3'000};
    q.board.quotes = book;
  }
  return q;
}

TEST(SectionIntro, TheTitleBadgeSaysHowCurrentTheLiveQuotesAre) {
  MacroQuotesState off;
  MacroQuotesState connecting;
  connecting.enabled = true;
  MacroQuotesState stopped = quotes_with_spy(std::nullopt);
  stopped.worker->shared->finished.store(true);
  stopped.board.status = "Schwab is not signed in";
  const MacroQuotesState waiting = quotes_with_spy(std::nullopt);
  const MacroQuotesState live = quotes_with_spy(kThu190307Utc);
  const MacroQuotesState closed = quotes_with_spy(kSat190307Utc - 3'000);
  // A live badge (the market open or shut) carries SPY's quote time and its delay on hover.
  const auto received = [](const char* clock) {
    return std::string("Schwab quote time ") + clock +
           "; received 3 s after the venue stamp (real-time within poll noise).";
  };
  const struct {
    const char* name;
    const MacroQuotesState* quotes;
    int64_t now_ms;
    SectionBadge badge;
  } cases[] = {
      {"off", &off, kThu190307Utc, {"LIVE OFF", MacroTone::Muted, "Live market data is switched off."}},
      {"starting", &connecting, kThu190307Utc, {"LIVE: connecting", MacroTone::Info, {}}},
      {"stopped", &stopped, kThu190307Utc, {"LIVE: unavailable", MacroTone::Alert, "Schwab is not signed in"}},
      {"no SPY yet", &waiting, kThu190307Utc, {"LIVE: waiting for the first quote", MacroTone::Info, {}}},
      {"live", &live, kThu190307Utc + 5'000, {"LIVE  quote 14:03:07 ET", MacroTone::Good, received("14:03:07 ET")}},
      {"closed",
       &closed,
       kSat190307Utc,
       {"LIVE feed CLOSED  quote 14:03:04 ET", MacroTone::Muted, received("14:03:04 ET")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (MacroPage page : {MacroPage::Sectors, MacroPage::Quotes, MacroPage::Options}) {
      const std::optional<SectionBadge> got = section_title_badge(page, nullptr, *c.quotes, c.now_ms);
      ASSERT_TRUE(got);
      EXPECT_EQ(got->text, c.badge.text);
      EXPECT_EQ(got->tone, c.badge.tone);
      // Every case's hover text: none while connecting or waiting for SPY.
      EXPECT_EQ(got->tooltip, c.badge.tooltip);
    }
    for (size_t i = 4; i < kMacroPageCount; ++i)
      EXPECT_FALSE(section_title_badge(MacroPage(i), nullptr, *c.quotes, c.now_ms)) << "page " << i;
  }
}

TEST(SectionIntro, TheOverviewBadgeGivesTheLakesUtcDate) {
  const MacroQuotesState q;
  EXPECT_FALSE(section_title_badge(MacroPage::Overview, nullptr, q, 0)) << "no snapshot, no placeholder";
  LakeSnapshot snap;
  snap.as_of_ns = 1'735'862'399'999'999'999;  // 2 January 2025, 23:59:59.999999999 UTC
  EXPECT_EQ(section_title_badge(MacroPage::Overview, &snap, q, 0),
            (SectionBadge{"recorded as of 2025-01-02", MacroTone::Info, {}}));
  snap.as_of_ns = -1;  // the last nanosecond of 1969
  EXPECT_EQ(section_title_badge(MacroPage::Overview, &snap, q, 0)->text, "recorded as of 1969-12-31");
}

// The title at 22 pt with its badge beside it; the "About" block opens per page, its four
// paragraphs (headings 12.5 pt, text 13 pt) stacked up to 820 pt of room and in two
// columns past it.
TEST(SectionIntro, TitleBadgeAndHowToColumns) {
  auto spawns = std::make_shared<testing::Spawns>();
  auto clock = std::make_shared<testing::Clock>();
  MacroTabState s = testing::state_with(spawns, clock);
  s.page = MacroPage::Quotes;
  const MacroPalette pal = dark_palette();
  const MacroPageTexts& t = macro_page_texts(MacroPage::Quotes);
  const auto paint = [&](float inner) {
    MacroPainter p;
    macro_tab_intro(p, s, inner + 2 * kCardMargin, pal);
    return p;
  };
  MacroPainter closed = paint(900);
  const PaintOp* title = text_op(closed, t.name);
  ASSERT_TRUE(title);
  EXPECT_EQ(title->size, kIntroTitlePt);
  const PaintOp* badge = text_op(closed, "LIVE OFF");
  ASSERT_TRUE(badge) << "the quotes are off";
  EXPECT_GT(badge->rect[0], title->rect[0]) << "beside the title";
  ASSERT_TRUE(hit_named(closed, "intro_badge"));
  EXPECT_EQ(hit_named(closed, "intro_badge")->tooltip, "Live market data is switched off.");
  EXPECT_FALSE(has_text(closed, "How to read it")) << "closed at first";
  // The header is the toolkit's collapsing header in the passed colour at 13 pt, closed
  // (Tab reaches it, and Enter or Space opens it).
  ASSERT_TRUE(hit_named(closed, "intro"));
  EXPECT_EQ(hit_named(closed, "intro")->control, HitControl::CollapsingHeader);
  EXPECT_FALSE(hit_named(closed, "intro")->on);
  EXPECT_EQ(hit_named(closed, "intro")->text_pt, kHowtoTextPt);
  EXPECT_EQ(hit_named(closed, "intro")->text_colour, pal.blue);
  EXPECT_FALSE(has_text(closed, "+ About this section: how to read it, colours, data, limits")) << "no painted sign";
  EXPECT_EQ(hit_named(closed, "intro")->button, "About this section: how to read it, colours, data, limits");
  // Where the title and its badge do not fit side by side the badge goes under the title,
  // inside the card, rather than running past its edge.
  const MacroPainter narrow = paint(100);
  const PaintOp* narrow_title = text_op(narrow, t.name);
  const PaintOp* narrow_badge = text_op(narrow, "LIVE OFF");
  ASSERT_TRUE(narrow_title && narrow_badge);
  EXPECT_GE(narrow_badge->rect[1], narrow_title->rect[1] + narrow_title->rect[3]) << "under the title";
  EXPECT_LE(narrow_badge->rect[0] + narrow_badge->rect[2], kCardMargin + 100 + 0.5f) << "inside the card";

  ASSERT_TRUE(macro_view_click(s, "intro"));
  s.page = MacroPage::Risk;
  EXPECT_FALSE(has_text(paint(900), "How to read it")) << "each page keeps its own block closed or open";
  s.page = MacroPage::Quotes;

  const struct {
    float inner;
    bool two_columns;
  } widths[] = {{820, false}, {821, true}, {500, false}};
  for (const auto& w : widths) {
    SCOPED_TRACE(w.inner);
    const MacroPainter p = paint(w.inner);
    const PaintOp* read = text_op(p, "How to read it");
    const PaintOp* colours = text_op(p, "What the colours mean");
    const PaintOp* source = text_op(p, "Where the data comes from");
    const PaintOp* limits = text_op(p, "Confidence and limits");
    ASSERT_TRUE(read && colours && source && limits);
    for (const PaintOp* h : {read, colours, source, limits}) EXPECT_EQ(h->size, kSmallPt) << h->text;
    EXPECT_EQ(read->rect[0], colours->rect[0]);
    EXPECT_GT(colours->rect[1], read->rect[1]);
    EXPECT_EQ(source->rect[0] > read->rect[0], w.two_columns);
    EXPECT_EQ(source->rect[1] == read->rect[1], w.two_columns) << "the right column starts at the top";
    EXPECT_GT(limits->rect[1], source->rect[1]);
    for (const PaintOp& o : p.ops)
      if (o.kind == PaintKind::Text && o.rect[1] > read->rect[1] && o.size == kHowtoTextPt) {
        EXPECT_LE(o.rect[0] + o.rect[2], kCardMargin + w.inner + 0.5f) << o.text;
        if (w.two_columns && o.rect[0] < source->rect[0])
          EXPECT_LE(o.rect[0] + o.rect[2], source->rect[0]) << "the left column stays left: " << o.text;
      }
  }
}

}  // namespace
}  // namespace qx::macro_ui
