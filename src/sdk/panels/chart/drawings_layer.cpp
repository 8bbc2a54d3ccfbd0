#include "sdk/panels/chart/drawings_layer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "scene/keep_clear.hpp"
#include "scene/nav/quad_util.hpp"

namespace qx::sdk {
namespace {

constexpr float kLabelWidthPerByte = 0.6f;

// Writes through the layer's quad block, whose count stops at the budget.
struct Writer {
  DrawingsLayer& layer;
  scene::PanelScene& scene;
  scene::DrawingQuadBlock quads;
  uint32_t lines = 0, texts = 0;

  void quad(const scene::Quad& q) { scene::drawing_quad_put(quads, q); }
  void line(float x0, float y0, float x1, float y1, float width, uint32_t color) {
    if (lines >= kDrawingLines) return;
    scene::Line l = scene::make_line(x0, y0, x1, y1, width, color);
    if (scene.clip) l = scene::scene_clip_line(l, *scene.clip);
    scene::scene_set_line(scene, layer.first_line + lines++, l);
  }
};

// A styled segment: solid as one line, dashed or dotted as dashes along it.
void put_segment(Writer& w, const scene::DrawingSegment& s, float scale) {
  const float width = s.width;
  if (s.dash == 0) {
    w.line(s.x0, s.y0, s.x1, s.y1, width, s.color);
    return;
  }
  const float dash = s.dash == 1 ? std::max(3 * width, 7 * scale) : std::max(width, 1.5f * scale);
  const float gap = s.dash == 1 ? std::max(5 * scale, 2 * width) : std::max(3 * scale, 2 * width);
  const double dx = double(s.x1) - s.x0, dy = double(s.y1) - s.y0;
  const double len = std::sqrt(dx * dx + dy * dy);
  if (!(dash < len)) {
    w.line(s.x0, s.y0, s.x1, s.y1, width, s.color);
    return;
  }
  const double ux = dx / len, uy = dy / len, step = double(dash) + gap;
  for (uint32_t k = 0; k < kDashesPerSegment; ++k) {
    const double a = k * step;
    if (a >= len) break;
    const double b = std::min(a + dash, len);
    w.line(static_cast<float>(s.x0 + ux * a), static_cast<float>(s.y0 + uy * a), static_cast<float>(s.x0 + ux * b),
           static_cast<float>(s.y0 + uy * b), width, s.color);
  }
}

// Keeps a label readable: an unboxed label whose text would stand on the chart's own texts
// (legend, chips, the drawing-tool button) or on a label placed before it this frame steps
// right past it while the pane has room; a label that finds no free place keeps its own.
// It stays on its row, so a level's label never leaves its line's height (Fibonacci levels
// closer than a text's height stand side by side instead of on each other).
float label_clear_shift(const DrawingsLayer& layer, std::span<const scene::Rect> areas, float left, float width,
                        float y, float font, const scene::Rect& pane) {
  static thread_local std::vector<scene::Rect> obstacles;
  obstacles.assign(areas.begin(), areas.end());
  obstacles.insert(obstacles.end(), layer.placed.begin(), layer.placed.end());
  float l = left, top = y - 0.6f * font;
  const auto stay_on_the_row = [](float) { return std::numeric_limits<float>::infinity(); };
  // Each move passes one obstacle, so one more move than there are obstacles settles it.
  scene::keep_box_clear(obstacles, l, top, width, 1.2f * font, pane.x + pane.w, pane.y + pane.h, 0.6f * font,
                        stay_on_the_row, static_cast<int>(obstacles.size()) + 1);
  return l - left;
}

void put_label(Writer& w, const scene::DrawingLabel& l, const scene::Rect& pane, float font,
               const scene::ChartStyle& style, std::span<const scene::Rect> areas) {
  if (w.texts >= kDrawingTexts) return;
  const std::string_view text(reinterpret_cast<const char*>(l.text.bytes), std::min<size_t>(l.text.len, 96));
  const float width = kLabelWidthPerByte * font * static_cast<float>(text.size());
  float left = l.align == 1 ? l.x - width / 2 : l.align == 2 ? l.x - width : l.x;
  float right = left + width;
  const float pane_l = pane.x, pane_r = pane.x + pane.w;
  if (right < pane_l || left > pane_r || l.y < pane.y || l.y > pane.y + pane.h) return;
  // Inside the pane; a label wider than the pane keeps its start in view.
  float shift = right > pane_r ? pane_r - right : 0;
  if (left + shift < pane_l) shift = pane_l - left;
  // A boxed label stays where its drawing's hit area is (its box keeps it readable).
  if (!l.boxed) shift += label_clear_shift(w.layer, areas, left + shift, width, l.y, font, pane);
  left += shift;
  right += shift;
  w.layer.placed.push_back({left, l.y - 0.6f * font, width, 1.2f * font});
  if (l.boxed) {
    w.quad(scene::make_quad(left - 4, l.y - 0.75f * font, right - left + 8, 1.5f * font,
                            scene::alpha_scaled(style.panel, 0.85), 3));
  }
  scene::scene_set_text(w.scene, w.layer.first_text + w.texts++, l.x + shift, l.y, l.color, font, l.align, false, text);
}

// Blanks what the last frame used beyond this frame's counts and keeps the counts.
void finish(DrawingsLayer& layer, scene::PanelScene& scene, uint32_t quads, uint32_t lines, uint32_t texts) {
  for (uint32_t i = quads; i < layer.quads; ++i) scene::scene_set_quad(scene, layer.first_quad + i, scene::Quad{});
  for (uint32_t i = lines; i < layer.lines; ++i) scene::scene_set_line(scene, layer.first_line + i, scene::Line{});
  for (uint32_t i = texts; i < layer.texts; ++i) scene::scene_hide_text(scene, layer.first_text + i);
  layer.quads = quads;
  layer.lines = lines;
  layer.texts = texts;
}

bool owns_scene(const DrawingsLayer& layer, const scene::PanelScene& scene) {
  return layer.reserved && layer.generation == scene.version;
}

}  // namespace

bool drawings_layer_build(DrawingsLayer& layer, DrawState& draw, const DrawingsFrame& frame,
                          const scene::ChartStyle& style, scene::PanelScene& scene) {
  bool clear_candle_mark = frame.mode == 3;
  const bool wants_slots =
      !draw.set.items.empty() || draw.active_tool != kNoTool || draw.demo_pending || draw.bars.empty();
  if ((frame.mode == 1 || frame.mode == 2) && wants_slots && frame.mode_bars) {
    draw.bars.assign(frame.mode_bars->begin(), frame.mode_bars->end());
    clear_candle_mark = clear_candle_mark || frame.mode == 2;
  }

  scene::ChartFrame fields = frame.frame;
  fields.bar_interval = frame.default_bar_duration;
  draw.view = scene::chart_frame_new(fields, draw.bars);
  draw.has_pane = frame.pane_kind != 2;
  if (frame.instrument)
    draw.hover_context = *frame.instrument;
  else
    draw.hover_context.reset();
  layer.pane_kind = frame.pane_kind;
  if (!draw.has_pane) return clear_candle_mark;

  if (draw.hidden || draw.set.items.empty()) {
    if (owns_scene(layer, scene)) finish(layer, scene, 0, 0, 0);
    return clear_candle_mark;
  }
  if (!owns_scene(layer, scene)) {
    layer.first_quad = scene::scene_alloc_quads(scene, kDrawingQuads).first;
    layer.first_line = scene::scene_alloc_lines(scene, kDrawingLines).first;
    layer.first_text = scene::scene_alloc_text_slots(scene, kDrawingTexts, 96);
    layer.reserved = true;
    layer.generation = scene.version;
    layer.quads = layer.lines = layer.texts = 0;
  }

  const auto positive = [](float v) { return v > 0 ? v : 1.0f; };
  const float view_scale = frame.mode == 3 ? frame.heat_scale : positive(frame.ui_scale) * positive(style.text_scale);
  const float s = view_scale * style.text_scale;
  const float font = std::max(s * style.font_px, 6.0f);
  const scene::Rect pane = draw.view.plot;

  Writer w{layer, scene, scene::DrawingQuadBlock{&scene, layer.first_quad, 0}};
  layer.placed.clear();
  layer.areas.clear();
  for (const std::optional<scene::Rect>& r : frame.keep_clear)
    if (r) layer.areas.push_back(*r);
  layer.areas.insert(layer.areas.end(), frame.mode_texts.begin(), frame.mode_texts.end());
  const std::span<const scene::Rect> areas(layer.areas);
  for (const scene::Drawing& d : draw.set.items) {
    scene::drawing_geometry_into(layer.scratch, d, draw.view, frame.instrument, s);
    for (const scene::DrawingFill& f : layer.scratch.fills) w.quad(scene::make_quad(f.x, f.y, f.w, f.h, f.color));
  }
  for (const scene::Drawing& d : draw.set.items) {
    scene::drawing_geometry_into(layer.scratch, d, draw.view, frame.instrument, s);
    for (const scene::DrawingSegment& seg : layer.scratch.segments) put_segment(w, seg, s);
    for (const scene::DrawingLabel& l : layer.scratch.texts) put_label(w, l, pane, font, style, areas);
    if (draw.selected && *draw.selected == d.id) {
      for (const scene::DrawingPoint& p : layer.scratch.handles) {
        w.quad(scene::make_quad(p.x - 5.5f * s, p.y - 5.5f * s, 11 * s, 11 * s, style.bg, 2 * s));
        w.quad(scene::make_quad(p.x - 4.5f * s, p.y - 4.5f * s, 9 * s, 9 * s, d.style.color, s));
      }
    }
  }
  finish(layer, scene, w.quads.count, w.lines, w.texts);
  return clear_candle_mark;
}

}  // namespace qx::sdk
