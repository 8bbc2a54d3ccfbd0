// The shared frame and page painter: relative times, text cutting, the query windows,
// the paint cycle, the painter's layout and hit areas, input and the link rule.
#include <gtest/gtest.h>

#include "fund_ui/card_at.hpp"
#include "fund_ui/kinds.hpp"
#include "fund_ui/painter.hpp"
#include "fund_ui/tests/helpers.hpp"
#include "scene/scene.hpp"
#include "scene/style.hpp"

namespace qx::fund_ui {
namespace {

// Feeds plain values and hand-written pages to the frame's functions and panels, then reads back
// text, queries and geometry. Painting tests follow a fixed order: the panel gets its context and
// size, paint() lays the page out, and only then do card_rects, links and row_bands hold what
// presses and hit tests are compared with. PagePanel, defined halfway down, returns a page the
// test fills in, so the painter is checked apart from the real kinds and their data.
constexpr int64_t kS = 1'000'000'000;

TEST(FundFrame, ShortAgeText) {
  const int64_t now = 1'700'000'000 * kS;
  struct C {
    int64_t d_s;
    const char* past;
    const char* future;
  };
  // The distances sit on both sides of each change of unit: 44 and 45 s, 3599 and 3600 s, one
  // second under 36 h and 36 h. Counts round to the nearest unit, so 3599 s / 60 = 59.98 reads 60
  // m, and 36 h = 1.5 days reads 2 d.
  for (const C& c :
       {C{0, "now", "now"}, C{44, "now", "now"}, C{45, "1 m ago", "in 1 m"}, C{3599, "60 m ago", "in 60 m"},
        C{3600, "1 h ago", "in 1 h"}, C{36 * 3600 - 1, "36 h ago", "in 36 h"}, C{36 * 3600, "2 d ago", "in 2 d"},
        C{10 * 86400, "10 d ago", "in 10 d"}}) {
    EXPECT_EQ(short_age_text(now - c.d_s * kS, now), c.past) << c.d_s;
    EXPECT_EQ(short_age_text(now + c.d_s * kS, now), c.future) << c.d_s;
  }
  // 44.9 s is still now; the ends of the range never wrap.
  EXPECT_EQ(short_age_text(now - 44'900'000'000, now), "now");
  // INT64_MAX - INT64_MIN does not fit in an int64_t. A difference that wrapped would come out as
  // a small or future age, so the test asks for an age in days and in the past.
  EXPECT_EQ(short_age_text(INT64_MIN, INT64_MAX).ends_with(" d ago"), true);
}

// Rounds towards minus infinity, not towards zero: -1 ns belongs to the hour that starts at -3600
// s, while a plain integer division would give 0.
TEST(FundFrame, FloorHour) {
  EXPECT_EQ(floor_hour(3600 * kS), 3600 * kS);
  EXPECT_EQ(floor_hour(3600 * kS - 1), 0);
  EXPECT_EQ(floor_hour(-1), -3600 * kS);
}

// Widths are measured with estimated_width(), the same estimate the cutting goes by, so the limits
// hold whatever numbers that estimate gives for a letter.
TEST(FundPainter, ElideToWidth) {
  EXPECT_EQ(elide_to_width("abc", 0, 13), "");
  EXPECT_EQ(elide_to_width("abc", -1, 13), "");
  const float full = estimated_width("Funding and leverage", 13);
  EXPECT_EQ(elide_to_width("Funding and leverage", full, 13), "Funding and leverage");
  // Cut just after "Funding": no space before the dots.
  const float w = estimated_width("Funding ..", 13);
  // The limit leaves room for "Funding" with a space and two dots. The space is dropped all the
  // same, so the result is narrower than the limit, not equal to it.
  const std::string cut = elide_to_width("Funding and leverage", w, 13);
  EXPECT_EQ(cut, "Funding..");
  EXPECT_LE(estimated_width(cut, 13), w);
  // Half a pixel has no room even for the dots, so the result is empty rather than a lone "..".
  EXPECT_EQ(elide_to_width("W", 0.5f, 13), "");
  // Characters are never split.
  const std::string e = elide_to_width("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 30, 13);
  EXPECT_TRUE(e.empty() || e.ends_with(".."));
  EXPECT_EQ(cut_to_width("Nonfarm payrolls", estimated_width("Nonfarm", 13), 13), "Nonfarm");
  // A cut text ends without white space of any script before its dots.
  const float wide = estimated_width("Funding\xE3\x80\x80..", 13);
  // E3 80 80 is the ideographic space, U+3000. The literal is split after it because the "a" of
  // "and" is a hex digit and would be read as part of the \x80 escape.
  EXPECT_EQ(elide_to_width("Funding\xE3\x80\x80"
                           "and leverage",
                           wide, 13),
            "Funding..");
}

using test::crypto;
using test::style;
core::Instrument equity() {
  core::Instrument i = crypto();
  i.symbol = *core::symbol_from_text("AAPL");
  i.asset_class = core::AssetClass::Equity;
  return i;
}

TEST(FundFrame, QueryWindows) {
  const int64_t h = 3600 * kS, d = 24 * h;
  // Rounds down to a whole hour, then adds 3599 s: the last whole second of an hour. One second
  // more is the next hour and 3599 s less is the start of this one, which the two checks at the
  // end of the loop use.
  const int64_t now = (1'700'000'000 / 3600 * 3600 + 3599) * kS;  // 59:59 past an hour
  const int64_t fh = now / h * h;
  struct C {
    std::unique_ptr<FundPanel> p;
    int64_t from, to;
    uint32_t kinds, limit;
    bool newest, bodies;
  };
  // Filled with push_back because each case owns its panel through a unique_ptr and so cannot be
  // copied out of an initializer list.
  std::vector<C> cases;
  // Both ends are counted from fh, the start of the current hour. The extra h at the end keeps the
  // hour in progress inside the window: without it, a window ending at fh would miss the last 59
  // minutes.
  cases.push_back({std::make_unique<OnchainPanel>(), fh - 3 * d, fh + 30 * d + h,
                   kind_bit(kKindOnchain) | kind_bit(kKindSentiment), 3000, false, false});
  cases.push_back({std::make_unique<PositioningPanel>(), fh - 380 * d, fh + h, kind_bit(kKindCot), 6000, false, true});
  cases.push_back(
      {std::make_unique<CryptoDerivsPanel>(), fh - 26 * h, fh + 3 * h,
       kind_bit(kKindFunding) | kind_bit(kKindOpenInterest) | kind_bit(kKindBasis) | kind_bit(kKindLiquidation), 6000,
       false, false});
  cases.push_back({std::make_unique<NewsPanel>(), fh - 3 * d, fh + h, kind_bit(kKindSpeech) | kind_bit(kKindNews), 300,
                   true, false});
  cases.push_back({std::make_unique<OptionsFlowPanel>(), fh - d, fh + h, kind_bit(kKindOptions), 300, true, true});
  cases.push_back(
      {std::make_unique<EarningsPanel>(), fh - 130 * d, fh + 15 * d + h, kind_bit(kKindEarnings), 2000, false, false});
  cases.push_back({std::make_unique<CompanyEventsPanel>(), fh - 90 * d, fh + 30 * d + h,
                   kind_bit(kKindEarnings) | kind_bit(kKindDividend) | kind_bit(kKindSplit), 400, true, false});
  cases.push_back({std::make_unique<FilingsPanel>(), fh - 30 * d, fh + h, kind_bit(kKindFiling), 400, true, false});
  for (C& c : cases) {
    SCOPED_TRACE(std::string(c.p->kind()));
    EXPECT_EQ(c.p->fund_query(), nullptr);  // no context yet
    c.p->context = crypto();
    const core::FundQuery q = c.p->build_query(now);
    EXPECT_EQ(q.time_from, c.from);
    EXPECT_EQ(q.time_to, c.to);
    EXPECT_EQ(q.kind_mask, c.kinds);
    EXPECT_EQ(q.limit, c.limit);
    EXPECT_TRUE(q.latest_only);
    EXPECT_EQ(q.descending, c.newest);
    EXPECT_EQ(q.with_bodies, c.bodies);
    EXPECT_EQ(q.min_importance, 0);
    // The window holds still within the hour and moves at the next one.
    EXPECT_EQ(c.p->build_query(now - 3599 * kS), q);
    EXPECT_NE(c.p->build_query(now + kS), q);
  }
  // Options flow asks only the user's own options feed.
  OptionsFlowPanel of;
  of.context = crypto();
  // A source set is a bit mask over two 64-bit words. Source 77 is bit 77 - 64 = 13 of the second
  // word, and the first word stays 0.
  EXPECT_EQ(of.build_query(now).source_set, (std::array<uint64_t, 2>{0, uint64_t{1} << 13}));
  // who: auto asks an equity's keys and everyone's on a crypto pair.
  FilingsPanel f;
  f.context = equity();
  EXPECT_EQ(f.build_query(now).subjects, core::instrument_fund_keys(equity()));
  f.context = crypto();
  EXPECT_TRUE(f.build_query(now).subjects.empty());
  f.who = Who::Symbol;
  EXPECT_EQ(f.build_query(now).subjects, core::instrument_fund_keys(crypto()));
  // Funding and leverage: BTC and ETH first, then the instrument's own asset keys once.
  CryptoDerivsPanel cd;
  cd.context = crypto();
  const auto keys = cd.build_query(now).subjects;
  ASSERT_GE(keys.size(), 2u);
  EXPECT_EQ(keys[0].a, core::ticker_key_u64("BTC"));
  EXPECT_EQ(keys[1].a, core::ticker_key_u64("ETH"));
  EXPECT_EQ(keys.size(), 2u);  // BTC-USD adds nothing new
}

TEST(FundFrame, Commands) {
  NewsPanel n;
  // Sends the text as a Command event and returns only the response's tag. What the command
  // changed is read from the panel's own fields afterwards.
  const auto cmd = [](FundPanel& p, std::string text) {
    sdk::PanelEvent e;
    e.kind = sdk::PanelEventKind::Command;
    e.text = std::move(text);
    return p.handle_event(e, nullptr).tag;
  };
  EXPECT_EQ(cmd(n, "news.scope_toggle"), sdk::kResponseHandled);
  EXPECT_TRUE(n.all);
  // The command toggles a preset: a feed not in the list goes to its end, one already there is
  // removed. So 1, 2, 1 leaves {2}, and adding 1 again later gives {2, 1}, not {1, 2}.
  EXPECT_EQ(cmd(n, "news.feed 1"), sdk::kResponseHandled);
  EXPECT_EQ(cmd(n, "news.feed  +2 "), sdk::kResponseHandled);
  EXPECT_EQ(n.presets, (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(cmd(n, "news.feed 1"), sdk::kResponseHandled);
  EXPECT_EQ(n.presets, (std::vector<uint8_t>{2}));
  // C2 A0 is a no-break space. The digit 0 is written \x30 because a plain 0 right after \xa0
  // would be taken into that escape.
  EXPECT_EQ(cmd(n, "news.feed \xc2\xa0\x30\xe3\x80\x80"), sdk::kResponseHandled) << "wide white space around 0";
  EXPECT_EQ(cmd(n, "news.feed 0"), sdk::kResponseHandled);
  EXPECT_EQ(n.presets, (std::vector<uint8_t>{2}));
  // A number with many leading zeros is still that number; a huge one is past 2, not wrapped round.
  EXPECT_EQ(cmd(n, "news.feed 000000000000000000001"), sdk::kResponseHandled);
  EXPECT_EQ(n.presets, (std::vector<uint8_t>{2, 1}));
  EXPECT_EQ(cmd(n, "news.feed +00000000000000000000000001"), sdk::kResponseHandled);
  EXPECT_EQ(n.presets, (std::vector<uint8_t>{2}));
  // 18446744073709551617 is 2^64 + 1 and would become 1, a valid feed, if the parser wrapped. A
  // refused command leaves the presets as they were, which the check after the loop confirms.
  for (const char* bad : {"news.feed -1", "news.feed 1x", "news.feed 3", "news.feed ", "news.feed +", "news.other",
                          "news.feed 18446744073709551617", "news.feed 100000000000000000000000000001"})
    EXPECT_EQ(cmd(n, bad), sdk::kResponseNothing) << bad;
  EXPECT_EQ(n.selected_builtin_feeds(), (std::vector<uint64_t>{2}));
  EarningsPanel e;
  for (int i = 0; i < 4; ++i) cmd(e, "earnings.range_next");
  EXPECT_EQ(e.range, EarningsRange::TwoWeeks);
  cmd(e, "earnings.who_toggle");
  EXPECT_EQ(e.who, Who::Everyone);
  cmd(e, "earnings.who_toggle");
  EXPECT_EQ(e.who, Who::Symbol);
  CompanyEventsPanel ce;
  EXPECT_EQ(cmd(ce, "filings.who_toggle"), sdk::kResponseHandled);
  EXPECT_EQ(ce.who, Who::Everyone);
  FilingsPanel f;
  // The form filter runs from 0, all forms, to 4, so five steps lead back to 0.
  for (int i = 0; i < 5; ++i) cmd(f, "filings.form_next");
  EXPECT_EQ(f.form, 0);
  OptionsFlowPanel o;
  cmd(o, "options_flow.floor_next");
  cmd(o, "options_flow.show_next");
  EXPECT_EQ(o.floor, 1);
  EXPECT_EQ(o.show, FlowShow::Sweeps);
  PositioningPanel p;
  cmd(p, "positioning.report_next");
  EXPECT_EQ(p.report, CotReport::Disaggregated);
}

// A kind whose page the test sets.
class PagePanel final : public FundPanel {
 public:
  PagePanel() : FundPanel("onchain") {}
  core::FundQuery build_query(int64_t) const override { return {}; }
  FundPage build_page() const override { return fixed; }
  // Counts the call in own and returns true for "page.own" only. Any other id returns false
  // without counting, which leaves the command to the caller.
  bool run_command(std::string_view id) override { return id == "page.own" && ++own > 0; }
  FundPage fixed;
  int own = 0;
};

TEST(FundPainter, LoadingUntilAContext) {
  PagePanel p;
  scene::PanelScene s;
  core::Instrument unknown = unknown_context();
  p.fixed.title = "Network";
  p.paint(nullptr, unknown, style(), kS, s);
  ASSERT_EQ(s.texts.size(), 1u);
  // The scene keeps the bytes of its texts in one buffer, and a run holds an offset and a length
  // into it, so the string is put together from both.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.text_bytes.data() + s.texts[0].text_off), s.texts[0].text_len),
            "Loading...");
  EXPECT_EQ(p.fund_query(), nullptr);
}

TEST(FundPainter, CardsTableFooterAndHits) {
  PagePanel p;
  FundPage& pg = p.fixed;
  pg.title = "Funding and leverage";
  pg.subtitle = "BTC";
  pg.notices = {{"The source is off.", FundTone::Alert, "fund.source_on 60"}};
  for (int i = 0; i < 4; ++i) pg.cards.push_back({"Card", "1.0%", "note", FundTone::Positive, FundItem{}, ""});
  pg.cards[0].item->event.id = 77;
  // The third value is the panel width from which a column shows: "Wide" is left out at 400 px and
  // drawn at 560 px, the limit itself included.
  pg.columns = {{"Venue", 2, 0, false}, {"Rate", 1, 0, true}, {"Wide", 1, 560, false}};
  for (int i = 0; i < 10; ++i) {
    FundRow r;
    r.cells = {{"v", FundTone::Text}, {"1", FundTone::Text}, {"w", FundTone::Text}};
    r.item = FundItem{};
    r.item->event.id = 100 + i;
    pg.rows.push_back(r);
  }
  pg.footer = {{"Sources: ", FundTone::Muted, "page.own"}};
  const auto st = style();  // r = 20, p = 8
  scene::PanelScene s;
  const auto col_title = [&](std::string_view t) {
    for (const scene::TextRun& x : s.texts)
      if (std::string_view(reinterpret_cast<const char*>(s.text_bytes.data() + x.text_off), x.text_len) == t)
        return true;
    return false;
  };
  p.context = crypto();
  p.resize(400, 600);
  p.paint(nullptr, crypto(), st, kS, s);
  // Two card columns below 460 px; the 560-px column left out.
  ASSERT_EQ(p.card_rects.size(), 4u);
  // Cards 0 and 1 share a line at 400 px and card 2 starts the next. At 460 px card 2 moves up to
  // the first line, so the checks compare y values only.
  EXPECT_EQ(p.card_rects[1].y, p.card_rects[0].y);
  EXPECT_GT(p.card_rects[2].y, p.card_rects[0].y);
  EXPECT_FALSE(col_title("Wide"));
  p.resize(460, 600);
  p.paint(nullptr, crypto(), st, kS, s);
  EXPECT_EQ(p.card_rects[2].y, p.card_rects[0].y);
  p.resize(560, 600);
  p.paint(nullptr, crypto(), st, kS, s);
  EXPECT_TRUE(col_title("Wide"));
  // The notice is a full-width link; the footer link only over its text plus p.
  ASSERT_EQ(p.links.size(), 2u);
  EXPECT_EQ(p.links[0].w, 560);
  EXPECT_EQ(p.links[0].action, "fund.source_on 60");
  EXPECT_LT(p.links[1].w, 100);
  sdk::PanelEvent press;
  press.kind = sdk::PanelEventKind::Press;
  press.x = 300;
  press.y = p.links[0].y + 1;
  auto r = p.handle_event(press, nullptr);
  // The press lands on the notice. PagePanel does not know "fund.source_on 60", so the command
  // goes back to the caller as a response; "page.own" below is run by the panel itself and reports
  // only that it was handled.
  EXPECT_EQ(r.tag, sdk::kResponseCommand);
  EXPECT_EQ(r.command, "fund.source_on 60");
  press.x = 4;
  press.y = p.links[1].y + 1;
  EXPECT_EQ(p.handle_event(press, nullptr).tag, sdk::kResponseHandled);  // the panel's own command
  EXPECT_EQ(p.own, 1);
  press.button = 1;
  EXPECT_EQ(p.handle_event(press, nullptr).tag, sdk::kResponseNothing);
  press.button = 0;
  press.x = 300;  // right of the footer text
  EXPECT_EQ(p.handle_event(press, nullptr).tag, sdk::kResponseNothing);
  // Hover: a card's item, a row band's item.
  const CardRect c0 = p.card_rects[0];
  EXPECT_EQ(p.hit_test(c0.x + 1, c0.y + 1).a, 77u);
  ASSERT_FALSE(p.row_bands.empty());
  EXPECT_EQ(p.hit_test(10, p.row_bands[0].top).a, 100u);
  EXPECT_EQ(p.hit_test(10, 1).tag, 25u);
  // The wheel: scrolls then clamps to (rows - slots) r.
  sdk::PanelEvent wheel;
  wheel.kind = sdk::PanelEventKind::Scroll;
  wheel.dy = 1;
  p.handle_event(wheel, nullptr);
  EXPECT_EQ(p.scroll, 0);
  wheel.dy = -100;
  p.handle_event(wheel, nullptr);
  p.paint(nullptr, crypto(), st, kS, s);
  const float slots = static_cast<float>(p.row_bands.size());
  // The paint has to come first, since row_bands tells how many rows fit. With 6 slots, say, the
  // last 4 rows are out of view: scroll stops at 4 x 20 = 80 px and the top row is the one with id
  // 104.
  EXPECT_EQ(p.scroll, (10 - slots) * 20);
  EXPECT_EQ(p.hit_test(10, p.row_bands[0].top).a, 100u + static_cast<uint64_t>(10 - slots));
  // A page without columns draws no table and no row bands.
  pg.columns.clear();
  // The painter keeps the page it built, so a change to fixed needs rebuild before the next paint
  // can show it.
  p.rebuild = true;
  p.paint(nullptr, crypto(), st, 2 * kS, s);
  EXPECT_TRUE(p.row_bands.empty());
  // Too narrow for the title: no title text.
  p.resize(15, 600);
  p.paint(nullptr, crypto(), st, 3 * kS, s);
  EXPECT_FALSE(col_title("Funding and leverage"));
}

TEST(FundPainter, RedrawsOncePerSecondUnlessAsked) {
  PagePanel p;
  p.fixed.title = "Network";
  const auto st = style();
  scene::PanelScene s;
  p.paint(nullptr, crypto(), st, 10 * kS, s);
  const uint64_t v = s.version;
  // An answer alone does not redraw within the same second: 100 ns later the scene's version is
  // unchanged. A new size does, even though the second is still the same.
  p.answered = true;
  p.paint(nullptr, crypto(), st, 10 * kS + 100, s);
  EXPECT_EQ(s.version, v);
  p.resize(300, 300);
  p.paint(nullptr, crypto(), st, 10 * kS + 200, s);
  EXPECT_NE(s.version, v);
  EXPECT_FALSE(p.wants_frame());
  p.fixed.live = true;
  p.rebuild = true;
  p.paint(nullptr, crypto(), st, 11 * kS, s);
  EXPECT_TRUE(p.wants_frame());
}

// The card a click pins: a row's or a figure card's event with its band; nothing on a
// link, on a row without an event, or outside the rows and cards.
TEST(FundPainter, CardToPinUnderAPoint) {
  PagePanel p;
  FundPage& pg = p.fixed;
  pg.title = "Filings";
  pg.notices = {{"Show everyone", FundTone::Accent, "page.own"}};
  pg.cards.push_back({"Card", "1.0%", "note", FundTone::Positive, FundItem{}, ""});
  pg.cards[0].item->first = "Bitcoin block height";
  pg.columns = {{"What", 1, 0, false}};
  FundRow with;
  with.cells = {{"8-K", FundTone::Text}};
  with.item = FundItem{};
  with.item->first = "8-K - Apple Inc.";
  FundRow without;
  without.cells = {{"-", FundTone::Text}};
  pg.rows = {with, without};
  scene::PanelScene s;
  p.context = crypto();
  p.resize(400, 600);
  p.paint(nullptr, crypto(), style(), kS, s);
  ASSERT_EQ(p.row_bands.size(), 1u);  // the row without an event has no band
  const RowBand b = p.row_bands[0];
  const auto row = fund_card_at(p, 10, b.top + 1);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->card.title, "8-K - Apple Inc.");
  EXPECT_EQ(row->top, b.top);
  EXPECT_EQ(row->bottom, b.bottom);
  EXPECT_FALSE(row->calendar_row);
  // One pixel below the first band lies the row without an event. It is drawn but has no band, so
  // no card is found there.
  EXPECT_FALSE(fund_card_at(p, 10, b.bottom + 1));
  const CardRect c = p.card_rects[0];
  const auto card = fund_card_at(p, c.x + 1, c.y + 1);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->card.title, "Bitcoin block height");
  EXPECT_EQ(card->top, c.y);
  ASSERT_FALSE(p.links.empty());
  EXPECT_FALSE(fund_card_at(p, p.links[0].x + 1, p.links[0].y + 1));
  EXPECT_FALSE(fund_card_at(p, 10, 1));
}

}  // namespace
}  // namespace qx::fund_ui
