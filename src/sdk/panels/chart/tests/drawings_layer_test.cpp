// The drawings layer: dashes and dots along styled lines, labels kept inside
// the pane, handles of the selected drawing, budgets, blanking of what the last
// frame drew, and no dirty slot on a repeated frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "scene/style.hpp"
#include "sdk/panels/chart/drawings_layer.hpp"
#include "sdk/panels/chart/tests/golden.hpp"

namespace qx::sdk {
namespace {

constexpr int64_t kMin = 60'000'000'000;

scene::ChartStyle style() {
  scene::ChartStyle s = scene::chart_style_from_theme(scene::builtin_themes()[0], false);
  s.text_scale = 1;
  s.font_px = 12;
  return s;
}

// 100 one-minute bar slots 10 px apart across a 1000 x 500 pane; price 0 at the
// bottom, one tick per pixel.
struct Chart {
  DrawState draw;
  DrawingsLayer layer;
  scene::PanelScene scene;
  DrawingsFrame frame;
  scene::ChartStyle sty = style();

  explicit Chart(float pane_w = 1000) {
    for (int64_t i = 0; i < 100; ++i) draw.bars.push_back(scene::BarAnchor{i, i * kMin, 100, 101, 99, 100});
    frame.frame.plot = scene::Rect{0, 0, pane_w, 500};
    frame.frame.view.spacing = 10;
    frame.frame.view.width = pane_w;
    frame.frame.view.first = 0;
    frame.frame.view.last = 99;
    frame.frame.scale.height = 500;
    frame.frame.scale.top_value = 500;
    frame.frame.scale.density = 1;
    scene::scene_clear(scene, 1000, 500);
  }
  uint64_t add(scene::DrawingKind kind, int64_t t0, double p0, int64_t t1, double p1, uint8_t dash = 0) {
    scene::DrawingStyle st = scene::default_drawing_style(kind);
    st.width = 1;
    st.dash = dash;
    st.labels = 0;
    st.fill = 0;
    return scene::drawings_add(draw.set, kind, t0, p0, t1, p1, st);
  }
  void build() { drawings_layer_build(layer, draw, frame, sty, scene); }
  void clean() {
    scene.quad_dirty.ranges.clear();
    scene.line_dirty.ranges.clear();
    scene.text_dirty.ranges.clear();
  }
  bool any_dirty() const {
    return !scene.quad_dirty.ranges.empty() || !scene.line_dirty.ranges.empty() || !scene.text_dirty.ranges.empty();
  }
  std::vector<scene::Line> lines() const {
    std::vector<scene::Line> out;
    for (uint32_t i = 0; i < layer.lines; ++i) out.push_back(scene.lines[layer.first_line + i]);
    return out;
  }
};

TEST(DrawingsLayer, DashedAndDottedLines) {
  Chart c;
  // A dashed line 100 px long (slots 10 to 20) at width 1 and scale 1.
  c.add(scene::DrawingKind::Trend, 10 * kMin, 250, 20 * kMin, 250, 1);
  c.build();
  const auto ls = c.lines();
  ASSERT_EQ(ls.size(), 9u) << "dashes of 7 px with 5 px gaps";
  const float x0 = ls[0].p0[0];
  for (size_t k = 0; k < 8; ++k) {
    EXPECT_FLOAT_EQ(ls[k].p0[0] - x0, 12.0f * k);
    EXPECT_FLOAT_EQ(ls[k].p1[0] - ls[k].p0[0], 7.0f);
  }
  EXPECT_FLOAT_EQ(ls[8].p0[0] - x0, 96);
  EXPECT_FLOAT_EQ(ls[8].p1[0] - x0, 100) << "the last dash ends with the segment";

  // A dotted segment shorter than its dash is one line.
  Chart d;
  d.add(scene::DrawingKind::Trend, 10 * kMin, 250, 10 * kMin, 251, 2);
  d.build();
  ASSERT_EQ(d.lines().size(), 1u);
  EXPECT_FLOAT_EQ(std::fabs(d.lines()[0].p1[1] - d.lines()[0].p0[1]), 1.0f);
}

TEST(DrawingsLayer, LabelsStayInsideThePane) {
  // A narrow pane: the price label of a horizontal line is wider than the pane
  // and keeps its start at the pane's left edge.
  Chart c(15);
  scene::DrawingStyle st = scene::default_drawing_style(scene::DrawingKind::HLine);
  st.labels = 1;
  scene::drawings_add(c.draw.set, scene::DrawingKind::HLine, 5 * kMin, 250, 5 * kMin, 250, st);
  c.build();
  ASSERT_EQ(c.layer.texts, 1u);
  const scene::TextRun& t = c.scene.texts[c.layer.first_text];
  ASSERT_GT(t.text_len, 0);
  EXPECT_EQ(t.align, 0);
  EXPECT_FLOAT_EQ(t.pos[0], 0.0f);

  // A text drawing's label sits on a box of the panel colour at 85 % of its alpha.
  Chart b;
  const uint64_t id = b.add(scene::DrawingKind::Text, 50 * kMin, 250, 50 * kMin, 250);
  b.draw.set.items.back().text = "Note";
  ASSERT_EQ(b.draw.set.items.back().id, id);
  b.build();
  ASSERT_EQ(b.layer.texts, 1u);
  ASSERT_EQ(b.layer.quads, 1u);
  const scene::TextRun& tr = b.scene.texts[b.layer.first_text];
  const scene::Quad& box = b.scene.quads[b.layer.first_quad];
  EXPECT_FLOAT_EQ(box.rect[0], tr.pos[0] - 4);
  EXPECT_FLOAT_EQ(box.rect[2], 0.6f * 12 * 4 + 8);
  EXPECT_FLOAT_EQ(box.rect[1], tr.pos[1] - 9);
  EXPECT_FLOAT_EQ(box.rect[3], 18);
  EXPECT_FLOAT_EQ(box.radius, 3);
  EXPECT_EQ(box.color >> 24, static_cast<uint32_t>(std::lround((b.sty.panel >> 24) * 0.85)));
  EXPECT_EQ(box.color & 0xFFFFFFu, b.sty.panel & 0xFFFFFFu);
}

// Fibonacci levels closer than a text's height: every level keeps its label on its own
// row, readable, the ones that would stand on an earlier label stepped right past it; a
// label that would run under the chart's own texts (here its drawing-tool button) steps
// right past that too.
TEST(DrawingsLayer, CloseLevelsKeepEveryLabelReadable) {
  float left = 0;  // the drawing's left edge, from the first label of the run without the button
  for (const bool with_button : {false, true}) {
    Chart c;
    scene::DrawingStyle st = scene::default_drawing_style(scene::DrawingKind::Fib);
    st.labels = 1;
    st.fill = 0;
    scene::drawings_add(c.draw.set, scene::DrawingKind::Fib, 20 * kMin, 300, 40 * kMin, 290, st);
    // The pane maps price p to y = 500 - p.
    const scene::Rect button{left - 10, 500 - 300 - 8 - 10, 40, 20};
    if (with_button) c.frame.keep_clear[2] = button;
    c.build();
    ASSERT_EQ(c.layer.texts, 7u);
    if (!with_button) left = c.scene.texts[c.layer.first_text].pos[0] - 4;
    ASSERT_GT(left, 100.0f);
    const float f = 12;
    struct Box {
      std::string text;
      float x0, x1, y;
    };
    std::vector<Box> boxes;
    const double levels[] = {0, 0.236, 0.382, 0.5, 0.618, 0.786, 1};
    for (uint32_t i = 0; i < c.layer.texts; ++i) {
      const scene::TextRun& t = c.scene.texts[c.layer.first_text + i];
      const std::string text(reinterpret_cast<const char*>(c.scene.text_bytes.data()) + t.text_off, t.text_len);
      ASSERT_EQ(t.align, 0) << text;
      const float w = 0.6f * f * static_cast<float>(text.size());
      boxes.push_back({text, t.pos[0], t.pos[0] + w, t.pos[1]});
      // On its own row: 8 px above its level's line.
      EXPECT_FLOAT_EQ(t.pos[1], static_cast<float>(500 - (290 + 10 * levels[i]) - 8)) << text;
      EXPECT_GE(t.pos[0], left + 4) << text;
      EXPECT_LE(t.pos[0] + w, 1000.0f) << text;
    }
    for (size_t a = 0; a < boxes.size(); ++a) {
      for (size_t b = a + 1; b < boxes.size(); ++b) {
        const bool apart =
            boxes[a].x1 <= boxes[b].x0 || boxes[b].x1 <= boxes[a].x0 || std::fabs(boxes[a].y - boxes[b].y) >= f;
        EXPECT_TRUE(apart) << boxes[a].text << " / " << boxes[b].text << " button " << with_button;
      }
      if (with_button)
        EXPECT_TRUE(boxes[a].x1 <= button.x || boxes[a].x0 >= button.x + button.w || boxes[a].y + f / 2 <= button.y ||
                    boxes[a].y - f / 2 >= button.y + button.h)
            << boxes[a].text;
    }
  }
}

// The heat map's own texts over its plot (the status line, the hover readout, the last-price
// tag) are kept clear like the legend: a line's price label on the status line's row steps
// right past it and stays on its row.
TEST(DrawingsLayer, ALabelStepsPastTheModesOwnTexts) {
  const scene::Rect status{0, 186, 240, 14};  // "Showing resting orders since ..." at the plot's top left
  for (const bool with_status : {false, true}) {
    SCOPED_TRACE(with_status);
    Chart c;
    scene::DrawingStyle st = scene::default_drawing_style(scene::DrawingKind::HLine);
    st.labels = 1;
    scene::drawings_add(c.draw.set, scene::DrawingKind::HLine, 20 * kMin, 300, 20 * kMin, 300, st);
    if (with_status) c.frame.mode_texts = std::span(&status, 1);
    c.build();
    ASSERT_EQ(c.layer.texts, 1u);
    const scene::TextRun& t = c.scene.texts[c.layer.first_text];
    EXPECT_FLOAT_EQ(t.pos[1], 500 - 300 - 8) << "on its own row";
    if (with_status)
      EXPECT_GE(t.pos[0], status.x + status.w) << "past the status line";
    else
      EXPECT_FLOAT_EQ(t.pos[0], 4) << "at the line's left end";
  }
}

TEST(DrawingsLayer, HandlesBlankingAndSteadyFrames) {
  Chart c;
  const uint64_t a = c.add(scene::DrawingKind::Trend, 10 * kMin, 100, 20 * kMin, 200);
  c.add(scene::DrawingKind::Rect, 30 * kMin, 100, 40 * kMin, 200);
  c.draw.selected = a;
  c.build();
  ASSERT_EQ(c.layer.quads, 4u) << "two handles, each an outer and an inner square";
  const scene::Quad& outer = c.scene.quads[c.layer.first_quad];
  const scene::Quad& inner = c.scene.quads[c.layer.first_quad + 1];
  EXPECT_FLOAT_EQ(outer.rect[2], 11);
  EXPECT_EQ(outer.color, c.sty.bg);
  EXPECT_FLOAT_EQ(outer.radius, 2);
  EXPECT_FLOAT_EQ(inner.rect[2], 9);
  EXPECT_EQ(inner.color, c.draw.set.items[0].style.color);
  EXPECT_FLOAT_EQ(inner.rect[0], outer.rect[0] + 1);
  EXPECT_EQ(c.layer.lines, 5u);

  c.clean();
  c.build();
  EXPECT_FALSE(c.any_dirty()) << "an unchanged chart marks nothing";

  // Removing the last drawings blanks every slot the previous frame used.
  c.draw.set.items.clear();
  c.build();
  EXPECT_EQ(c.layer.quads, 0u);
  EXPECT_EQ(c.layer.lines, 0u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(c.scene.lines[c.layer.first_line + i].width, 0.0f);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(c.scene.quads[c.layer.first_quad + i].color, 0u);
  EXPECT_TRUE(c.any_dirty());

  // A new scene generation reserves again; a hidden set draws nothing.
  const uint32_t before = static_cast<uint32_t>(c.scene.lines.size());
  c.add(scene::DrawingKind::Trend, 10 * kMin, 100, 20 * kMin, 200);
  scene::scene_clear(c.scene, 1000, 500);
  c.draw.hidden = true;
  c.build();
  EXPECT_FALSE(c.layer.generation == c.scene.version && c.layer.reserved) << "no reservation for hidden drawings";
  c.draw.hidden = false;
  c.build();
  EXPECT_EQ(c.layer.generation, c.scene.version);
  EXPECT_EQ(c.scene.lines.size(), 3072u);
  EXPECT_LT(c.scene.lines.size(), before + 1);
  EXPECT_EQ(c.layer.lines, 1u);
}

// Each frame hands the chart's instrument to the hit test of the frames in
// between; a placeholder instrument leaves none, and hits still answer.
TEST(DrawingsLayer, HoverContextFollowsTheFrame) {
  Chart c;
  const uint64_t a = c.add(scene::DrawingKind::Trend, 10 * kMin, 100, 20 * kMin, 200);
  core::Instrument inst;
  inst.id = 7;
  inst.price_exp = 2;
  inst.tick_units = 5;
  c.frame.instrument = &inst;
  c.build();
  ASSERT_TRUE(c.draw.hover_context.has_value());
  EXPECT_EQ(c.draw.hover_context->id, 7u);
  EXPECT_EQ(c.draw.hover_context->tick_units, 5);
  // The trend runs from (105, 400) to (205, 300): its middle is hit, a point far off is not.
  auto hit = drawstate_hover_hit(c.draw, 155, 350);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->id, a);
  EXPECT_EQ(hit->part, 1);
  EXPECT_FALSE(drawstate_hover_hit(c.draw, 600, 50).has_value());
  c.frame.instrument = nullptr;
  c.build();
  EXPECT_FALSE(c.draw.hover_context.has_value());
  EXPECT_TRUE(drawstate_hover_hit(c.draw, 155, 350).has_value());
}

TEST(DrawingsLayer, BudgetsAndModes) {
  Chart c;
  for (int i = 0; i < 4000; ++i) c.add(scene::DrawingKind::Trend, 10 * kMin, i % 400, 20 * kMin, 250);
  c.build();
  EXPECT_EQ(c.layer.lines, kDrawingLines) << "lines beyond the budget are dropped";

  // Without a pane the layer draws nothing and keeps no mapping.
  Chart none;
  none.add(scene::DrawingKind::Trend, 10 * kMin, 100, 20 * kMin, 200);
  none.frame.pane_kind = 2;
  none.build();
  EXPECT_FALSE(none.draw.has_pane);
  EXPECT_FALSE(none.layer.reserved);

  // Footprint mode takes its bar slots from the footprint bars; a profile refill
  // and every heat-map frame clear the candle builder's mark.
  Chart fp;
  std::vector<scene::BarAnchor> slots{{7, 0, 1, 2, 0, 1}, {8, kMin, 1, 2, 0, 1}};
  std::span<const scene::BarAnchor> span(slots);
  fp.frame.mode = 1;
  fp.frame.mode_bars = &span;
  fp.add(scene::DrawingKind::Trend, 0, 100, kMin, 200);
  EXPECT_FALSE(drawings_layer_build(fp.layer, fp.draw, fp.frame, fp.sty, fp.scene));
  ASSERT_EQ(fp.draw.bars.size(), 2u);
  EXPECT_EQ(fp.draw.bars[0].slot, 7);
  EXPECT_EQ(fp.draw.view.bar_duration, kMin);
  fp.frame.mode = 2;
  EXPECT_TRUE(drawings_layer_build(fp.layer, fp.draw, fp.frame, fp.sty, fp.scene));
  fp.frame.mode = 3;
  fp.frame.mode_bars = nullptr;
  EXPECT_TRUE(drawings_layer_build(fp.layer, fp.draw, fp.frame, fp.sty, fp.scene));
}

// The layer's slots as text: every quad, line and text it holds this frame.
std::string dump(const Chart& c) {
  std::string out;
  char buf[256];
  for (uint32_t i = 0; i < c.layer.quads; ++i) {
    const scene::Quad& q = c.scene.quads[c.layer.first_quad + i];
    std::snprintf(buf, sizeof buf, "Q%u %.2f %.2f %.2f %.2f #%08x r%.2f\n", i, q.rect[0], q.rect[1], q.rect[2],
                  q.rect[3], q.color, q.radius);
    out += buf;
  }
  for (uint32_t i = 0; i < c.layer.lines; ++i) {
    const scene::Line& l = c.scene.lines[c.layer.first_line + i];
    std::snprintf(buf, sizeof buf, "L%u %.2f %.2f %.2f %.2f w%.2f #%08x\n", i, l.p0[0], l.p0[1], l.p1[0], l.p1[1],
                  l.width, l.color);
    out += buf;
  }
  for (uint32_t i = 0; i < c.layer.texts; ++i) {
    const scene::TextRun& t = c.scene.texts[c.layer.first_text + i];
    std::snprintf(buf, sizeof buf, "T%u %.2f %.2f #%08x %.2f a%u \"", i, t.pos[0], t.pos[1], t.color, t.size_px,
                  t.align);
    out += buf;
    out.append(reinterpret_cast<const char*>(c.scene.text_bytes.data()) + t.text_off, t.text_len);
    out += "\"\n";
  }
  return out;
}

// One chart with a selected dashed trend line, a filled rectangle, a labelled
// horizontal line, a Fibonacci retracement and a text note, against a
// committed dump (written again only with QX_UPDATE_GOLDEN=1).
TEST(DrawingsLayer, SceneDumpOfEveryKindOfPiece) {
  Chart c;
  const uint64_t trend = c.add(scene::DrawingKind::Trend, 10 * kMin, 100, 30 * kMin, 300, 1);
  scene::DrawingStyle rect = scene::default_drawing_style(scene::DrawingKind::Rect);
  rect.fill = 1;
  scene::drawings_add(c.draw.set, scene::DrawingKind::Rect, 40 * kMin, 150, 50 * kMin, 250, rect);
  scene::drawings_add(c.draw.set, scene::DrawingKind::HLine, 60 * kMin, 400, 60 * kMin, 400,
                      scene::default_drawing_style(scene::DrawingKind::HLine));
  scene::drawings_add(c.draw.set, scene::DrawingKind::Fib, 70 * kMin, 100, 90 * kMin, 200,
                      scene::default_drawing_style(scene::DrawingKind::Fib));
  const uint64_t note = scene::drawings_add(c.draw.set, scene::DrawingKind::Text, 20 * kMin, 450, 20 * kMin, 450,
                                            scene::default_drawing_style(scene::DrawingKind::Text));
  for (scene::Drawing& d : c.draw.set.items)
    if (d.id == note) d.text = "Breakout";
  c.draw.selected = trend;
  c.build();
  const std::string got = dump(c);
  test::expect_golden(test::source_path("src/sdk/panels/chart/tests/golden/drawings_layer.txt"), got);
}

}  // namespace
}  // namespace qx::sdk
