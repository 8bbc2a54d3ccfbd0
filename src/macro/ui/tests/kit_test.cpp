// The palette, the badge and unavailable line shapes, the draw-cost percentiles and
// the rail as painted.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/text.hpp"
#include "macro/ui/shell/views.hpp"

namespace qx::macro_ui {
namespace {

std::array<int, 3> rgb(Rgba c) {
  return {rgba_channel(c, 0), rgba_channel(c, 1), rgba_channel(c, 2)};
}

TEST(Palette, CardColoursFollowThePanelFill) {
  const MacroPalette dark = macro_palette({rgba(27, 27, 27), rgba(230, 230, 230), rgba(150, 150, 150), true});
  EXPECT_EQ(rgb(dark.card_fill), (std::array{38, 38, 38}));
  EXPECT_EQ(rgb(dark.card_border), (std::array{63, 63, 63}));
  EXPECT_EQ(rgb(dark.blue), (std::array{110, 170, 255}));
  const MacroPalette light = macro_palette({rgba(248, 248, 248), rgba(20, 20, 20), rgba(90, 90, 90), false});
  EXPECT_EQ(rgb(light.card_fill), (std::array{241, 241, 241}));
  EXPECT_EQ(rgb(light.card_border), (std::array{208, 208, 208}));
  EXPECT_EQ(rgb(light.red), (std::array{176, 28, 62}));
  EXPECT_EQ(light.text, rgba(20, 20, 20));
}

TEST(Kit, BadgeAndUnavailableLineShapes) {
  const MacroPalette pal = macro_palette({rgba(27, 27, 27), rgba(230, 230, 230), rgba(150, 150, 150), true});
  MacroPainter p;
  macro_unavailable_line(p, 10, 20, "", pal);
  // Amber (240,190,70): fill x 0.18 (43,34,13,46), outline x 0.8 (192,152,56,204).
  EXPECT_EQ(macro_paint_dump(p),
            "fill 10,20 77x17 r9 #2b220d2e\n"
            "stroke 10,20 77x17 r9 w1 #c09838cc\n"
            "text 17,21 11.5 #f0be46ff UNAVAILABLE\n");
  MacroPainter q;
  macro_tone_badge(q, 0, 0, "now", MacroTone::Info, pal);
  EXPECT_EQ(q.ops[2].colour, pal.steel);
}

TEST(Kit, DrawCostUsesNearestRank) {
  std::vector<double> v(237, 5.0);
  v.insert(v.end(), {30.0, 30.0, 30.0});
  EXPECT_EQ(draw_cost_line(v), "p50 5.00 ms  p99 30.00 ms");
  v.pop_back();
  v.push_back(5.0);
  EXPECT_EQ(draw_cost_line(v), "p50 5.00 ms  p99 5.00 ms");
  EXPECT_EQ(draw_cost_line(std::vector<double>{7.25}), "p50 7.25 ms  p99 7.25 ms");
  EXPECT_EQ(draw_cost_line({}), "collecting");
}

TEST(Kit, SignedFixedFigures) {
  const std::pair<double, std::string_view> cases[] = {
      {0.12345, "+0.1235"}, {-1.5, "-1.5000"}, {0.0, "+0.0000"}, {-0.00004, "-0.0000"}, {INFINITY, "+inf"}};
  for (const auto& [v, want] : cases) EXPECT_EQ(macro_format("{:+.4f}", v), want) << v;
  EXPECT_EQ(macro_format("{:.2f} ms", 3.0), "3.00 ms");
}

TEST(Kit, FrameStatsAddTheLargest) {
  std::vector<double> v;
  for (int i = 100; i >= 1; --i) v.push_back(i);
  const FrameStats st = frame_stats(v);
  EXPECT_EQ(st.count, 100u);
  EXPECT_EQ(st.p50, 50);
  EXPECT_EQ(st.p99, 99);
  EXPECT_EQ(st.max, 100);
  EXPECT_EQ(frame_stats({}).max, 0);
}

TEST(Kit, CopyButtonReadsCopiedForOneAndAHalfSeconds) {
  const MacroPalette pal = macro_palette({rgba(27, 27, 27), rgba(230, 230, 230), rgba(150, 150, 150), true});
  std::map<std::string, double, std::less<>> copied;
  MacroPainter idle;
  const CopyButton a = macro_copy_card_button(idle, 100, 8, "card", "Line 1\nSource: fred", 10.0, copied, pal);
  EXPECT_FALSE(a.copied);
  EXPECT_EQ(macro_paint_dump(idle),
            "fill 100,8 45x24 r4 #262626ff\n"
            "stroke 100,8 45x24 r4 w1 #3f3f3fff\n"
            "text 108,11 14.5 #e6e6e6ff Copy\n"
            "hit copy:card 100,8 45x24 tip Copy this card as plain text, with its sources and limits\n"
            "hit-copy 19 bytes\n");
  EXPECT_EQ(idle.hits[0].copy, "Line 1\nSource: fred") << "the card text, unchanged";
  EXPECT_EQ(idle.repaint_after_ns, 0) << "no repaint while it reads Copy";
  macro_copy_clicked(copied, "card", 10.0);
  const std::pair<double, bool> cases[] = {{10.0, true}, {11.499, true}, {11.5, false}, {30.0, false}};
  for (const auto& [now, want] : cases) {
    MacroPainter p;
    const CopyButton b = macro_copy_card_button(p, 100, 8, "card", "x", now, copied, pal);
    EXPECT_EQ(b.copied, want) << now;
    EXPECT_EQ(p.ops[2].text, want ? "Copied" : "Copy") << now;
    EXPECT_EQ(p.repaint_after_ns, want ? 400'000'000 : 0) << now;
  }
  MacroPainter other;
  EXPECT_TRUE(macro_copy_card_button(other, 0, 0, "card", "y", 10.5, copied, pal).copied)
      << "buttons of one scope share the time";
  EXPECT_FALSE(macro_copy_card_button(other, 0, 0, "elsewhere", "y", 10.5, copied, pal).copied);
  macro_copy_clicked(copied, "card", 11.4);  // a click on "Copied" restarts it
  MacroPainter again;
  EXPECT_TRUE(macro_copy_card_button(again, 0, 0, "card", "y", 12.8, copied, pal).copied);
}

TEST(Kit, BarRowShapes) {
  const MacroPalette pal = macro_palette({rgba(27, 27, 27), rgba(230, 230, 230), rgba(150, 150, 150), true});
  MacroPainter p;
  macro_bar_row(p, 10, 40, 300, 0.5, pal.green, "Energy", "+1.5%", 80, pal, "bar:XLE", "Energy sector");
  // Track from the label width to 56 pt short of the end, card outline x 0.45 (28, alpha 115);
  // half of it filled; the value right-aligned at the row's end.
  EXPECT_EQ(macro_paint_dump(p),
            "text 10,43 13 #e6e6e6ff Energy\n"
            "fill 90,44 164x14 r3 #1c1c1c73\n"
            "fill 90,44 82x14 r3 #34c496ff\n"
            "text 279,43 12.5 mono #e6e6e6ff +1.5%\n"
            "hit bar:XLE 10,40 300x22 tip Energy sector\n");
  const double fractions[] = {-1.0, 2.0, std::nan("")};
  const float widths[] = {0, 164, 0};
  for (size_t i = 0; i < 3; ++i) {
    MacroPainter q;
    macro_bar_row(q, 10, 40, 300, fractions[i], pal.green, "E", "v", 80, pal);
    const bool filled = widths[i] > 0;
    ASSERT_EQ(q.ops.size(), filled ? 4u : 3u) << i;
    if (filled) EXPECT_EQ(q.ops[2].rect[2], widths[i]) << "clamped to the whole track";
  }
}

TEST(Rail, RowsHintsAndTheCurrentPage) {
  const MacroPalette pal = macro_palette({rgba(27, 27, 27), rgba(230, 230, 230), rgba(150, 150, 150), true});
  MacroPainter p;
  Ring times;
  section_rail(p, kRailWidth, MacroPage::Data, MacroPage::Lab, times, pal);
  const std::string dump = macro_paint_dump(p);
  EXPECT_NE(dump.find("fill 0,484 184x40 r6 #6eaaff33\nfill 0,484 3x40 r1 #6eaaffff\ntext 12,490 14 #e6e6e6ff DATA\n"),
            std::string::npos)
      << dump;
  EXPECT_NE(dump.find("fill 0,444 184x40 r6 #3f3f3f73\ntext 12,450 14 #e6e6e6d9 LAB\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("hit page:calendar 0,324 184x40 tip Upcoming events, news\nAlt+9\n"), std::string::npos);
  EXPECT_NE(dump.find("hit page:lab 0,444 184x40 tip Test any two series\n\n"), std::string::npos);
  EXPECT_NE(dump.find("hit page:pools 0,364 184x40 tip Your ETF baskets\nAlt+0\n"), std::string::npos);
  EXPECT_NE(dump.find("collecting"), std::string::npos);
  const HitArea* h = macro_hit_at(p, 100, 4 + 40 * 11 + 39.5f);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->id, "page:lab");
}

TEST(Rail, AClickOnTheCurrentRowStillMarksAChange) {
  MacroTabState s;
  s.page = MacroPage::Data;
  EXPECT_TRUE(macro_view_click(s, "page:data"));
  EXPECT_EQ(s.page, MacroPage::Data);
  EXPECT_TRUE(s.page_changed);
  EXPECT_FALSE(macro_view_click(s, "page:Data"));
}

TEST(Pages, TheCatalogueOfTexts) {
  EXPECT_EQ(macro_page_texts(MacroPage::CalendarNews).name, "Calendar + News");
  EXPECT_EQ(macro_page_texts(MacroPage::Lab).colours, "Not applicable; numbers only.");
  EXPECT_EQ(macro_page_texts(MacroPage::Pools).colours, "Same as Risk.");
  EXPECT_EQ(macro_page_id(MacroPage::CalendarNews), "calendar");
  for (MacroPage p : macro_pages()) {
    EXPECT_EQ(macro_page_from_id(macro_page_id(p)), p);
    const MacroPageTexts& t = macro_page_texts(p);
    for (std::string_view v : {t.name, t.what, t.how_to_read, t.colours, t.source, t.limits}) EXPECT_FALSE(v.empty());
  }
}

}  // namespace
}  // namespace qx::macro_ui

#include <sstream>

#include "macro/core/tests/python.hpp"
#include "macro/ui/kit/text.hpp"

namespace qx::macro_ui {
namespace {

TEST(EasternClock, CasesAndSwitchDates) {
  const std::pair<int64_t, std::string_view> cases[] = {
      {0, "-"},
      {-5, "-"},
      {1'700'000'000'000, "17:13:20 ET"},
      {1'710'030'600'000, "20:30:00 ET"},  // 2024-03-10 00:30 UTC: the spring switch date
      {1'710'027'000'000, "18:30:00 ET"},  // 2024-03-09 23:30 UTC
      {1'720'060'200'000, "22:30:00 ET"},  // 2024-07-04 02:30 UTC: the evening before
  };
  for (const auto& [ms, want] : cases) EXPECT_EQ(format_et_clock(ms), want) << ms;
}

// Noon UTC of every fifth day 1986 to 2008 (across the 1987 and 2007 rule changes)
// against Python's zoneinfo; at noon UTC the UTC date and the local date agree.
TEST(EasternClock, AgreesWithZoneinfo) {
  const std::string out = macro::test::python(
      "import datetime, zoneinfo\n"
      "z = zoneinfo.ZoneInfo(\"America/New_York\")\n"
      "d = datetime.datetime(1986, 1, 1, 12, 0, 7, tzinfo=datetime.timezone.utc)\n"
      "while d.year < 2009:\n"
      "    print(int(d.timestamp()) * 1000, d.astimezone(z).strftime(\"%H:%M:%S\"))\n"
      "    d += datetime.timedelta(days=5)\n");
  std::istringstream in(out);
  int64_t ms = 0;
  std::string hms;
  size_t n = 0;
  while (in >> ms >> hms) {
    ++n;
    EXPECT_EQ(format_et_clock(ms), hms + " ET") << ms;
  }
  EXPECT_GT(n, 1600u);
}

TEST(QuoteTimeNote, Wording) {
  EXPECT_EQ(quote_time_note(false, 0, 0), "Schwab did not send a quote time.");
  EXPECT_EQ(quote_time_note(true, 90, 1'700'000'000'000),
            "Schwab quote time 17:13:20 ET; received 90 s after the venue stamp (real-time within poll noise).");
  EXPECT_EQ(quote_time_note(true, 91, 1'700'000'000'000),
            "Schwab quote time 17:13:20 ET; our poll received it 91 s later, so this entitlement looks DELAYED by "
            "about 1 min.");
  EXPECT_NE(quote_time_note(true, 900, 1'700'000'000'000).find("about 15 min."), std::string::npos);
}

}  // namespace
}  // namespace qx::macro_ui
