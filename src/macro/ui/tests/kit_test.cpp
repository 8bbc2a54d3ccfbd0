// The palette, the badge and unavailable line shapes, the draw-cost percentiles and
// the rail as painted.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <tuple>
#include <utility>

#include "core/helpers.hpp"
#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/charts.hpp"
#include "macro/ui/kit/grid.hpp"
#include "macro/ui/kit/heat.hpp"
#include "macro/ui/kit/text.hpp"
#include "macro/ui/shell/views.hpp"
#include "macro/ui/tests/golden.hpp"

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

// The heat colour lifts |v / s| by the power 0.8 in single precision: these values put a
// channel on a half, where the double-precision power would round the other way.
TEST(Palette, HeatColourTakesItsPowerInSinglePrecision) {
  const MacroPalette dark = macro_palette({rgba(27, 27, 27), rgba(230, 230, 230), rgba(150, 150, 150), true});
  const MacroPalette light = macro_palette({rgba(248, 248, 248), rgba(20, 20, 20), rgba(90, 90, 90), false});
  struct Case {
    double v, s;
    const MacroPalette& pal;
    std::array<int, 3> want;
  } cases[] = {{1.192425, 3, light, {159, 217, 197}},
               {2.37549, 3, light, {99, 199, 166}},
               {-1.83801, 3, dark, {157, 74, 35}},
               {3, 3, dark, {22, 150, 112}},
               {-7, 3, light, {240, 150, 100}}};
  for (const Case& c : cases) EXPECT_EQ(rgb(macro_heat_colour(c.v, c.s, c.pal)), c.want) << c.v;
}

TEST(Kit, BadgeAndUnavailableLineShapes) {
  const MacroPalette pal = macro_palette({rgba(27, 27, 27), rgba(230, 230, 230), rgba(150, 150, 150), true});
  MacroPainter p;
  macro_unavailable_line(p, 10, 20, "", pal);
  // Amber (240,190,70) at alpha 46 (x 0.18) and 204 (x 0.8), as the toolkit paints them.
  // The 17-pt badge centred in the 18-pt row; an empty reason leaves it alone on it.
  EXPECT_EQ(macro_paint_dump(p),
            "fill 10,21 77x17 r9 #f0be462e\n"
            "stroke 10,21 77x17 r9 w1 #f0be46cc\n"
            "text 17,22 11.5 #f0be46ff UNAVAILABLE\n");
  MacroPainter q;
  macro_tone_badge(q, 0, 0, "now", MacroTone::Info, pal);
  EXPECT_EQ(q.ops[2].colour, pal.steel);
}

// The unavailable row is the standard interaction height, 18 pt, with the badge and the
// reason both centred on its middle; the wrapping form sets its first line the same way.
TEST(Kit, TheUnavailableRowCentresItsBadgeAndReason) {
  const MacroPalette pal = macro_palette({rgba(27, 27, 27), rgba(230, 230, 230), rgba(150, 150, 150), true});
  using Line = float (*)(MacroPainter&, float, float, std::string_view, const MacroPalette&);
  const Line lines[] = {
      macro_unavailable_line,
      [](MacroPainter& p, float x, float y, std::string_view t, const MacroPalette& pal) {
        return macro_unavailable_wrapped(p, x, y, 600, t, pal);
      },
  };
  for (const Line line : lines) {
    MacroPainter p;
    const float h = line(p, 10, 20, "no lake snapshot loaded", pal);
    EXPECT_FLOAT_EQ(h, 18);
    ASSERT_EQ(p.ops.size(), 4u);
    const float middle = 20 + h / 2;
    EXPECT_FLOAT_EQ(p.ops[0].rect[1] + p.ops[0].rect[3] / 2, middle) << "the badge's frame";
    EXPECT_FLOAT_EQ(p.ops[2].rect[1] + macro_line_height(kBadgeTextPt) / 2, middle) << "the badge's text";
    const PaintOp& reason = p.ops[3];
    EXPECT_EQ(reason.text, "no lake snapshot loaded");
    EXPECT_EQ(reason.size, 13.0f);
    EXPECT_EQ(reason.colour, pal.amber);
    EXPECT_FLOAT_EQ(reason.rect[1] + macro_line_height(13.0f) / 2, middle) << "the reason";
    EXPECT_FLOAT_EQ(reason.rect[0], 10 + p.ops[0].rect[2] + 8);
  }
  // A reason wrapped onto two lines: the second under the first, the height both of them.
  MacroPainter p;
  const float h = macro_unavailable_wrapped(p, 0, 0, 160, "no series held", pal);
  ASSERT_EQ(p.ops.size(), 5u);
  EXPECT_FLOAT_EQ(p.ops[4].rect[1] - p.ops[3].rect[1], macro_line_height(13.0f));
  EXPECT_FLOAT_EQ(h, p.ops[3].rect[1] + 2 * macro_line_height(13.0f));
}

// A grid's cells are labels at the page's sizes: plain and strong ones at the body size,
// monospace figures at 13, each centred in its 22-pt row and the columns as wide as their
// widest cell at its own size.
TEST(Kit, GridCellsTakeTheBodyAndMonospaceSizes) {
  const MacroPalette pal = macro_palette({rgba(27, 27, 27), rgba(230, 230, 230), rgba(150, 150, 150), true});
  const GridRow rows[] = {macro_grid_header({"Month", "Rule"}),
                          {{"2001-01", std::nullopt, std::nullopt, {}, FontFamily::Monospace}, {"Goldilocks"}}};
  MacroPainter p;
  EXPECT_EQ(macro_grid(p, 0, 0, "g", rows, pal), 44);
  for (const auto& [text, face, size, x] :
       {std::tuple{"Month", FontFamily::Strong, 14.5f, 0.0f}, std::tuple{"Rule", FontFamily::Strong, 14.5f, 57.5f},
        std::tuple{"2001-01", FontFamily::Monospace, 13.0f, 0.0f},
        std::tuple{"Goldilocks", FontFamily::Proportional, 14.5f, 57.5f}}) {
    const PaintOp* o = testing::text_op(p, text);
    ASSERT_TRUE(o) << text;
    EXPECT_EQ(o->font, face) << text;
    EXPECT_EQ(o->size, size) << text;
    EXPECT_FLOAT_EQ(o->rect[0], x) << text;  // "2001-01" at 13, 45.5 wide, sets the first column
    const float row_top = o->rect[1] < 22 ? 0 : 22;
    EXPECT_FLOAT_EQ(o->rect[1] - row_top, (22 - macro_line_height(size)) / 2) << text;
  }
}

// The toolkit's own controls stand in hit areas: a standard button (drawn selected or
// not) and a check box a square one button tall, the gap, then its label at the button
// size.
TEST(Kit, StandardButtonsAndCheckBoxesStandInHitAreas) {
  MacroPainter p;
  p.button_pt = 14, p.button_pad_x = 6, p.button_height = 22, p.check_gap = 4;
  const auto b = macro_standard_button(p, 5, 6, "XLE", "quotes:holdings:XLE", true, {}, true);
  EXPECT_EQ(b, (std::array<float, 2>{3 * 7 + 12, 22}));
  const auto c = macro_check_box(p, 50, 6, "Repaint every frame", false, "data:repaint_every_frame");
  EXPECT_EQ(c, (std::array<float, 2>{22 + 4 + 19 * 7, 22}));
  EXPECT_EQ(macro_check_box_width(p, "Repaint every frame"), c[0]);
  macro_check_box(p, 50, 40, "Repaint every frame", true, "data:on");
  macro_standard_button(p, 5, 40, "Reload world", "world:reload", false);
  EXPECT_TRUE(p.ops.empty()) << "the window layer draws them";
  ASSERT_EQ(p.hits.size(), 4u);
  EXPECT_EQ(p.hits[1].control, HitControl::CheckBox);
  EXPECT_EQ(p.hits[0].control, HitControl::Button);
  EXPECT_TRUE(p.hits[3].disabled);
  EXPECT_EQ(macro_paint_dump(p),
            "hit quotes:holdings:XLE 5,6 33x22\n"
            "hit-button XLE selected\n"
            "hit data:repaint_every_frame 50,6 159x22\n"
            "hit-check Repaint every frame off\n"
            "hit data:on 50,40 159x22\n"
            "hit-check Repaint every frame on\n"
            "hit world:reload 5,40 96x22\n"
            "hit-button Reload world\n");
}

// One channel of `c` drawn over an opaque `under` as the toolkit blends (straight alpha).
int painted(Rgba c, Rgba under, int i) {
  const double a = rgba_channel(c, 3) / 255.0;
  return int(std::lround(rgba_channel(c, i) * a + rgba_channel(under, i) * (1 - a)));
}

// A badge's fill and outline are its tone times 0.18 and 0.8 in all four channels, a
// premultiplied colour: over the card they show that share of the tone and the rest of
// the card, in both themes and for every tone.
TEST(Kit, ABadgePaintsItsToneAtAFifthOverTheCard) {
  const MacroPalette themes[] = {macro_palette({rgba(27, 27, 27), rgba(230, 230, 230), rgba(150, 150, 150), true}),
                                 macro_palette({rgba(248, 248, 248), rgba(20, 20, 20), rgba(90, 90, 90), false})};
  const MacroTone tones[] = {MacroTone::Good, MacroTone::Caution, MacroTone::Alert, MacroTone::Info, MacroTone::Muted};
  for (const MacroPalette& pal : themes)
    for (MacroTone tone : tones) {
      MacroPainter p;
      macro_tone_badge(p, 0, 0, "AS PUBLISHED", tone, pal);
      ASSERT_EQ(p.ops.size(), 3u);
      const Rgba tone_colour = p.ops[2].colour;
      for (const auto& [op, factor] : {std::pair{0, 0.18}, std::pair{1, 0.8}}) {
        const int alpha = int(255 * factor + 0.5);
        for (int i = 0; i < 3; ++i) {
          const int share = int(rgba_channel(tone_colour, i) * factor + 0.5);
          const int want = int(std::lround(share + rgba_channel(pal.card_fill, i) * (255 - alpha) / 255.0));
          EXPECT_NEAR(painted(p.ops[op].colour, pal.card_fill, i), want, 1)
              << "tone " << int(tone) << " op " << op << " channel " << i << " dark " << pal.dark;
        }
      }
    }
}

// A folding section's title row is the toolkit's collapsing header: its title, open or
// folded, an area as wide as asked and as tall as a button at the title's size, nothing
// painted.
TEST(Kit, AFoldHeaderIsTheToolkitsCollapsingHeader) {
  const MacroPalette pal = macro_palette({rgba(27, 27, 27), rgba(230, 230, 230), rgba(150, 150, 150), true});
  MacroPainter p;
  p.button_pt = 14;
  p.button_height = 24;
  EXPECT_FLOAT_EQ(macro_fold_header(p, 5, 7, 300, "HMM state profiles", "regime_hmm", true, false, pal), 24.5f);
  EXPECT_TRUE(p.ops.empty());
  ASSERT_EQ(p.hits.size(), 1u);
  EXPECT_EQ(p.hits[0].id, "fold:1:regime_hmm");
  EXPECT_EQ(p.hits[0].button, "HMM state profiles");
  EXPECT_EQ(p.hits[0].control, HitControl::CollapsingHeader);
  EXPECT_FALSE(p.hits[0].on);
  EXPECT_EQ(p.hits[0].rect, (std::array<float, 4>{5, 7, 300, 24.5f}));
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
  const std::pair<double, std::string_view> cases[] = {{0.12345, "+0.1235"}, {-1.5, "-1.5000"},     {0.0, "+0.0000"},
                                                       {-0.0, "+0.0000"},    {-0.00004, "-0.0000"}, {INFINITY, "+inf"}};
  for (const auto& [v, want] : cases) EXPECT_EQ(macro_format("{:+.4f}", v), want) << v;
  EXPECT_EQ(macro_format("{:.2f} ms", 3.0), "3.00 ms");
}

// A count a text writes as "{} link(s)": one reads in the singular, every other count keeps
// the text's "(s)".
TEST(Kit, ACountWithItsPluralMarkIsSingularForOne) {
  const std::tuple<uint64_t, std::string_view, std::string_view> cases[] = {
      {0, "link", "0 link(s)"},
      {1, "link", "1 link"},
      {2, "link", "2 link(s)"},
      {1, "gap", "1 gap"},
      {14, "comparable day", "14 comparable day(s)"}};
  for (const auto& [n, one, want] : cases) EXPECT_EQ(core::count_text(n, one, std::string(one) + "(s)"), want) << n;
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
  // Nothing is painted: the toolkit's standard button stands in the area, as wide as
  // its label and padding and as tall as the painter's button height.
  EXPECT_EQ(macro_paint_dump(idle),
            "hit copy:card 100,8 45x24 tip Copy this card as plain text, with its sources and limits\n"
            "hit-button Copy\n"
            "hit-copy 19 bytes\n");
  MacroPainter styled;
  styled.button_pt = 15;
  styled.button_pad_x = 6;
  styled.button_height = 21;
  const CopyButton c = macro_copy_card_button(styled, 0, 0, "card", "z", 10.0, copied, pal);
  EXPECT_FLOAT_EQ(c.width, styled.measure("Copy", 15, FontFamily::Proportional) + 12);
  EXPECT_FLOAT_EQ(c.height, 21);
  EXPECT_FLOAT_EQ(macro_copy_button_width(styled, "card", 10.0, copied), c.width);
  EXPECT_EQ(idle.hits[0].copy, "Line 1\nSource: fred") << "the card text, unchanged";
  EXPECT_EQ(idle.repaint_after_ns, 0) << "no repaint while it reads Copy";
  macro_copy_clicked(copied, "card", 10.0);
  const std::pair<double, bool> cases[] = {{10.0, true}, {11.499, true}, {11.5, false}, {30.0, false}};
  for (const auto& [now, want] : cases) {
    MacroPainter p;
    const CopyButton b = macro_copy_card_button(p, 100, 8, "card", "x", now, copied, pal);
    EXPECT_EQ(b.copied, want) << now;
    EXPECT_EQ(p.hits[0].button, want ? "Copied" : "Copy") << now;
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

// The help mark is weak until the pointer is over its 16-point square, then blue (ring
// and "?" together); the ring is 1.2 points wide, the "?" 11 points, and its help wraps
// at 380 points, where the other hover texts wrap at 420.
TEST(Kit, TheHelpMarkTurnsBlueUnderThePointer) {
  const MacroPalette pal = macro_palette({rgba(27, 27, 27), rgba(230, 230, 230), rgba(150, 150, 150), true});
  struct Case {
    std::optional<std::array<float, 2>> pointer;
    Rgba want;
  };
  const Case cases[] = {{std::nullopt, pal.weak_text},
                        {std::array<float, 2>{50, 30}, pal.weak_text},
                        {std::array<float, 2>{108, 48}, pal.blue},
                        {std::array<float, 2>{115.5f, 55.5f}, pal.blue},
                        {std::array<float, 2>{117, 48}, pal.weak_text}};
  for (const Case& c : cases) {
    MacroPainter p;
    p.pointer = c.pointer;
    macro_help_ring(p, 100, 40, "help:x", "Some help.", pal);
    ASSERT_EQ(p.ops.size(), 2u);
    EXPECT_EQ(p.ops[0].kind, PaintKind::Circle);
    EXPECT_EQ(p.ops[0].colour, c.want);
    EXPECT_FLOAT_EQ(p.ops[0].rect[3], 1.2f) << "the ring's line width";
    EXPECT_EQ(p.ops[1].text, "?");
    EXPECT_FLOAT_EQ(p.ops[1].size, 11.0f);
    EXPECT_EQ(p.ops[1].colour, c.want);
    ASSERT_EQ(p.hits.size(), 1u);
    EXPECT_EQ(p.hits[0].tooltip_width, 380);
  }
  EXPECT_EQ(HitArea{}.tooltip_width, 420) << "hover texts wrap at 420 points unless told otherwise";
}

// The waiting mark turns on the painter's clock and asks for a frame every 100 ms while
// it shows, so it keeps turning without input.
TEST(Kit, TheSpinnerTurnsOnThePaintersClock) {
  const MacroPalette pal = macro_palette({rgba(27, 27, 27), rgba(230, 230, 230), rgba(150, 150, 150), true});
  auto arc_start = [&](double now_s) {
    MacroPainter p;
    p.now_s = now_s;
    macro_spinner(p, 50, 50, 7, pal);
    EXPECT_EQ(p.repaint_after_ns, 100'000'000);
    for (const PaintOp& o : p.ops)
      if (o.kind == PaintKind::Line) return o.points.front();
    ADD_FAILURE() << "no arc";
    return std::array<float, 2>{};
  };
  const auto a = arc_start(0), b = arc_start(0.25), c = arc_start(1.0);
  EXPECT_NEAR(a[0], 57, 1e-4);
  EXPECT_NEAR(a[1], 50, 1e-4);
  EXPECT_NEAR(b[0], 50, 1e-4) << "a quarter turn after a quarter second";
  EXPECT_NEAR(b[1], 57, 1e-4);
  EXPECT_NEAR(c[0], a[0], 1e-4) << "one turn a second";
  EXPECT_NEAR(c[1], a[1], 1e-4);
}

// An upright scroll area shows at most its height of the content, scrolled by the kept
// offset (held within the content), cut to the view with the hit areas in it, and takes
// a bar strip right of the view only when the content is taller than the view.
TEST(Kit, AnUprightScrollAreaCutsItsContentToTheView) {
  struct Case {
    float offset, content;
    float want_height, want_offset;
    std::vector<std::string> rows_hit;
    bool bar;
  };
  const Case cases[] = {{0, 100, 100, 0, {"row:0", "row:1", "row:2", "row:3"}, false},
                        {50, 100, 100, 0, {"row:0", "row:1", "row:2", "row:3"}, false},
                        {0, 400, 120, 0, {"row:0", "row:1", "row:2", "row:3", "row:4"}, true},
                        {60, 400, 120, 60, {"row:2", "row:3", "row:4", "row:5", "row:6", "row:7"}, true},
                        {1000, 400, 120, 280, {"row:11", "row:12", "row:13", "row:14", "row:15"}, true},
                        {-5, 400, 120, 0, {"row:0", "row:1", "row:2", "row:3", "row:4"}, true}};
  for (const Case& c : cases) {
    MacroPainter p;
    p.pointer = std::array<float, 2>{20, 500};  // below the view: not over its content
    const VScrollArea a = macro_vscroll_begin(p, 10, 40, 200, 120, c.offset);
    EXPECT_FALSE(p.pointer) << "the pointer outside the view counts for none of its rows";
    for (int i = 0; float(i) * 25 < c.content; ++i) {
      p.fill({10, a.top() + float(i) * 25, 200, 25}, rgba(1, 2, 3));
      p.hit("row:" + std::to_string(i), {10, a.top() + float(i) * 25, 200, 25});
    }
    const VScrollEnd e = macro_vscroll_end(p, a, "area", c.content);
    EXPECT_EQ(e.height, c.want_height) << c.offset << " " << c.content;
    EXPECT_EQ(e.offset, c.want_offset);
    ASSERT_TRUE(p.pointer) << "the pointer is the painter's again";
    std::vector<std::string> ids;
    for (const HitArea& h : p.hits) {
      ids.push_back(h.id);
      EXPECT_GE(h.rect[1], 40);
      EXPECT_LE(h.rect[1] + h.rect[3], 40 + e.height);
    }
    EXPECT_EQ(ids, c.rows_hit) << c.offset << " " << c.content;
    // The first row shown starts where the kept offset says.
    EXPECT_FLOAT_EQ(p.ops.front().rect[1], 40 - e.offset);
    if (c.bar) {
      ASSERT_EQ(p.scroll_bars.size(), 1u);
      const ScrollBarArea& b = p.scroll_bars[0];
      EXPECT_TRUE(b.vertical);
      EXPECT_EQ(b.content, c.content);
      EXPECT_EQ(b.rect, (std::array<float, 4>{212, 40, 12, 120}));
      EXPECT_EQ(b.view, (std::array<float, 4>{10, 40, 200, 120}));
      for (const PaintOp& o : p.ops) EXPECT_EQ(o.clip, (std::array<float, 4>{10, 40, 200, 120}));
      EXPECT_NE(macro_paint_dump(p).find("vscroll area 212,40 12x120 of 400"), std::string::npos);
    } else {
      EXPECT_TRUE(p.scroll_bars.empty());
      for (const PaintOp& o : p.ops) EXPECT_FALSE(o.clip);
    }
  }
}

TEST(Kit, BarRowShapes) {
  const MacroPalette pal = macro_palette({rgba(27, 27, 27), rgba(230, 230, 230), rgba(150, 150, 150), true});
  MacroPainter p;
  macro_bar_row(p, 10, 40, 300, 0.5, pal.green, "Energy", "+1.5%", 80, pal, "bar:XLE", "Energy sector");
  // Track from the label width to 56 pt short of the end, card outline x 0.45 (alpha 115);
  // half of it filled; the value right-aligned at the row's end.
  EXPECT_EQ(macro_paint_dump(p),
            "text 10,43 13 #e6e6e6ff Energy\n"
            "fill 90,44 164x14 r3 #3f3f3f73\n"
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

TEST(Kit, ASparklineMayOverhangItsRectangleByTwoPointsOnly) {
  const MacroPalette pal = macro_palette({rgba(27, 27, 27), rgba(230, 230, 230), rgba(150, 150, 150), true});
  MacroPainter p;
  p.fill({0, 0, 1, 1}, pal.text);  // painted before: left alone
  const std::vector<float> vals{1, 3, 2, 5};
  macro_sparkline(p, {10, 20, 110, 40}, vals, std::nullopt, pal);
  ASSERT_EQ(p.ops.size(), 3u);
  EXPECT_FALSE(p.ops[0].clip);
  for (size_t i = 1; i < 3; ++i) {
    ASSERT_TRUE(p.ops[i].clip) << i;
    EXPECT_EQ(*p.ops[i].clip, (std::array<float, 4>{8, 18, 104, 24})) << i;
  }
}

TEST(Rail, RowsHintsAndTheCurrentPage) {
  const MacroPalette pal = macro_palette({rgba(27, 27, 27), rgba(230, 230, 230), rgba(150, 150, 150), true});
  MacroPainter p;
  Ring times;
  section_rail(p, kRailRowWidth, MacroPage::Data, MacroPage::Lab, times, pal);
  const std::string dump = macro_paint_dump(p);
  EXPECT_NE(dump.find("fill 0,484 168x40 r6 #6eaaff33\nfill 0,484 3x40 r1 #6eaaffff\ntext 12,490 14 #e6e6e6ff DATA\n"),
            std::string::npos)
      << dump;
  EXPECT_NE(dump.find("fill 0,444 168x40 r6 #3f3f3f73\ntext 12,450 14 #e6e6e6d9 LAB\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("hit page:calendar 0,324 168x40 tip Upcoming events, news\nAlt+9\n"), std::string::npos);
  // Each row is a control as well: Tab reaches it and Enter or Space opens its section.
  EXPECT_NE(dump.find("hit page:lab 0,444 168x40 tip Test any two series\n\nhit-button LAB\n"), std::string::npos)
      << dump;
  EXPECT_NE(dump.find("hit page:overview 0,4 168x40 tip Today at a glance\nAlt+1\nhit-button OVERVIEW\n"),
            std::string::npos);
  EXPECT_NE(dump.find("hit page:pools 0,364 168x40 tip Your ETF baskets\nAlt+0\n"), std::string::npos);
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
  // The payoff chart is the immediate-move curve, and the how-to says so.
  EXPECT_TRUE(macro_page_texts(MacroPage::Options)
                  .how_to_read.ends_with("a structure payoff chart shows what a simple option combination would make "
                                         "or lose if the price moved now."));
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
