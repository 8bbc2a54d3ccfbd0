// The heat map body: last-price line and tag, best bid and ask lines and
// range strokes, feed boxes, the side histogram and the volume strip.
#include <algorithm>
#include <cmath>

#include "scene/flow/draw_util.hpp"
#include "scene/flow/heat.hpp"
#include "scene/nav/quad_util.hpp"

namespace qx::scene {

using namespace flow;

namespace {

// Draws the heat map body into fixed ranges of scene slots, reserved on the first call and
// overwritten on later ones. Each part follows the same pattern: work out the geometry, write the
// slots in use, then hide the rest of the range so nothing stays from the previous paint. Boxes,
// histogram and volume bars are cut by a temporary scene.clip, while the bid and ask lines are
// clamped by hand. This constant bounds each repeated range, so input beyond it is not drawn.
constexpr uint32_t kCap = 512;

// 30 % of the way to white (black on light themes), alpha raised 30 % toward opaque then x 0.9.
Rgba soft(Rgba c, bool light) {
  Rgba out = 0;
  for (int sh = 0; sh < 24; sh += 8) {
    const double v = (c >> sh) & 0xFF;
    const double t = light ? 0 : 255;
    out |= static_cast<uint32_t>(std::clamp(std::trunc((t - v) * 0.3 + v + 0.5), 0.0, 255.0)) << sh;
  }
  double a = c >> 24;
  a = std::clamp(std::trunc((255 - a) * 0.3 + a + 0.5), 0.0, 255.0);
  a = std::clamp(std::trunc(a * 0.9 + 0.5), 0.0, 255.0);
  return out | (static_cast<uint32_t>(a) << 24);
}

// Also false when a side is NaN, since such comparisons fail.
bool positive(const Rect& r) {
  return r.w > 0 && r.h > 0;
}

}  // namespace

// Needs the same scene on every call with the same slots. Absent optional values and empty spans
// are valid and just hide their part.
void heat_body_scene(HeatBodySlots& sl, const HeatBodyInput& in, int64_t tick_units, uint8_t price_exp,
                     const ChartStyle& style, PanelScene& scene) {
  // The indexes belong to the scene that handed them out; if that scene is cleared, the slots must
  // start again with allocated false.
  if (!sl.allocated) {
    sl.last_line = scene_alloc_lines(scene, 1).first;
    sl.tag_quad = scene_alloc_quads(scene, 1).first;
    sl.tag_text = scene_alloc_text_slots(scene, 1, 24);
    sl.bid_lines = scene_alloc_lines(scene, kCap).first;
    sl.ask_lines = scene_alloc_lines(scene, kCap).first;
    sl.bid_strokes = scene_alloc_lines(scene, kCap).first;
    sl.ask_strokes = scene_alloc_lines(scene, kCap).first;
    sl.box_quads = scene_alloc_quads(scene, kCap).first;
    sl.strip_quad = scene_alloc_quads(scene, 1).first;
    sl.hist_bid = scene_alloc_quads(scene, kCap).first;
    sl.hist_ask = scene_alloc_quads(scene, kCap).first;
    sl.bought_bars = scene_alloc_quads(scene, kCap).first;
    sl.sold_bars = scene_alloc_quads(scene, kCap).first;
    sl.allocated = true;
  }
  const float k = scale_or_one(scene.scale) * scale_or_one(style.text_scale);
  const float lw = std::max(k, 1.0f);
  const bool light = style.light != 0;
  const Rect& plot = in.plot;
  // Reads the optional scale without a check, so call it only where in.scale is known to be set.
  const auto y_of = [&](int64_t p) { return static_cast<float>(price_scale_y(*in.scale, static_cast<double>(p))); };

  // Last price.
  if (in.last_ticks && in.scale) {
    const float y = y_of(*in.last_ticks), R = plot.x + plot.w;
    put_line(scene, sl.last_line, make_line(plot.x, y, R, y, 1.0f, alpha_mul(style.accent_2, 0.4)));
    // A 60 x 16 tag centred on the price and flush with the plot's right edge: for R = 700 and y =
    // 100 it covers 640 to 700 by 92 to 108, with the text 2 px inside.
    put_quad(scene, sl.tag_quad, make_quad(R - 60, y - 8, 60, 16, style.accent_2));
    TextBuf t;
    push_price(t, *in.last_ticks, tick_units, price_exp);
    scene_set_text(scene, sl.tag_text, R - 58, y, style.bg, 12, 0, true, textbuf_as_str(t));
  } else {
    // Slots keep their content between paints, so an old price would stay on screen if these were
    // not hidden.
    scene_set_line(scene, sl.last_line, kNoLine);
    scene_set_quad(scene, sl.tag_quad, kNoQuad);
    scene_hide_text(scene, sl.tag_text);
  }

  // Best bid and ask lines and range strokes.
  std::array<uint32_t, 4> used{};
  if (in.scale) {
    const float top = plot.y, bottom = plot.y + plot.h;
    const Rgba up = soft(style.up, light), down = soft(style.down, light);
    const Rgba up_r = alpha_mul(up, 0.22), down_r = alpha_mul(down, 0.22);
    // Advances the counter of its kind only when it draws, so skipped segments leave no holes and
    // everything past the counter can be hidden in one go.
    const auto seg = [&](uint32_t kind, uint32_t base, float x0, int64_t p0, float x1, int64_t p1, Rgba c) {
      // A column without a price breaks the line instead of joining across the gap.
      if (p0 == kHeatNoPrice || p1 == kHeatNoPrice) return;
      float y0 = y_of(p0), y1 = y_of(p1);
      if ((y0 < top && y1 < top) || (y0 > bottom && y1 > bottom)) return;
      // Only y is clamped: with the top at 20, a segment from (10, 0) to (20, 40) is drawn from
      // (10, 20).
      y0 = std::clamp(y0, top, bottom);
      y1 = std::clamp(y1, top, bottom);
      put_line(scene, base + used[kind]++, make_line(x0, y0, x1, y1, lw, c));
    };
    const auto& cols = in.columns;
    // N columns give N - 1 segments. Writing i + 1 < size, not i < size - 1, keeps an empty list
    // from wrapping round.
    for (size_t i = 0; i + 1 < cols.size() && i < kCap; ++i) {
      // The lines follow the tightest prices of each column, the highest bid and the lowest ask;
      // the strokes below show the whole range.
      seg(0, sl.bid_lines, cols[i].x, cols[i].bid_hi, cols[i + 1].x, cols[i + 1].bid_hi, up);
      seg(1, sl.ask_lines, cols[i].x, cols[i].ask_lo, cols[i + 1].x, cols[i + 1].ask_lo, down);
    }
    for (size_t i = 0; i < cols.size() && i < kCap; ++i) {
      seg(2, sl.bid_strokes, cols[i].x, cols[i].bid_lo, cols[i].x, cols[i].bid_hi, up_r);
      seg(3, sl.ask_strokes, cols[i].x, cols[i].ask_lo, cols[i].x, cols[i].ask_hi, down_r);
    }
  }
  const uint32_t bases[4] = {sl.bid_lines, sl.ask_lines, sl.bid_strokes, sl.ask_strokes};
  // The end is exclusive. Without a scale all four counters are 0 and the full ranges are hidden.
  for (int kind = 0; kind < 4; ++kind) scene_hide_lines(scene, bases[kind] + used[kind], bases[kind] + kCap);

  // Boxes, clipped to the plot.
  scene.clip = plot;
  const float t = std::max(1.2f * k, 1.0f), pad = std::max(2 * k, 1.5f);
  const Rgba box_c = alpha_mul(style.text, 0.75);
  uint32_t q = 0;
  // Each box takes four quads, so 128 boxes fill the 512 slots.
  for (size_t j = 0; j < in.boxes.size() && j < kCap / 4; ++j) {
    const Rect& b = in.boxes[j];
    // At k = 1 the pad is 2, so a 20 x 10 box at (10, 10) gets a 24 x 14 frame at (8, 8), which
    // leaves its content uncovered.
    const float X = b.x - pad, Y = b.y - pad, W = b.w + 2 * pad, H = b.h + 2 * pad;
    put_quad(scene, sl.box_quads + q++, make_quad(X, Y, W, t, box_c));
    put_quad(scene, sl.box_quads + q++, make_quad(X, Y + H - t, W, t, box_c));
    put_quad(scene, sl.box_quads + q++, make_quad(X, Y, t, H, box_c));
    put_quad(scene, sl.box_quads + q++, make_quad(X + W - t, Y, t, H, box_c));
  }
  // The clip stays in the scene until reset and would otherwise cut the parts drawn next.
  scene.clip.reset();
  scene_hide_quads(scene, sl.box_quads + q, sl.box_quads + kCap);

  // Side histogram: bars grow leftwards from the strip's right edge.
  const Rect& hr = in.hist_rect;
  if (positive(hr)) {
    scene_set_quad(scene, sl.strip_quad, make_quad(hr.x, hr.y, hr.w, hr.h, alpha_mul(style.panel, 0.9)));
    scene.clip = hr;
  } else {
    scene_set_quad(scene, sl.strip_quad, kNoQuad);
  }
  uint32_t hn = 0;
  const float R = hr.x + hr.w;
  const Rgba hb = alpha_mul(style.up, 0.7), ha = alpha_mul(style.down, 0.7);
  for (; hn < in.hist_rows.size() && hn < kCap; ++hn) {
    const HistRow& row = in.hist_rows[hn];
    const float h = std::max(row.y1 - row.y0, 1.0f);
    // Both bars start at the same right edge and overlap: with R = 900 and a width of 100,
    // fractions 0.4 and 0.25 cover 860 to 900 and 875 to 900. A strip of zero width makes both 0.
    const float b = std::clamp(row.bid_frac, 0.0f, 1.0f) * hr.w, a = std::clamp(row.ask_frac, 0.0f, 1.0f) * hr.w;
    // An empty bar still writes its slot, because the slot number is the row number and an old bar
    // could remain there.
    put_quad(scene, sl.hist_bid + hn, b > 0 ? make_quad(R - b, row.y0, b, h, hb) : kNoQuad);
    put_quad(scene, sl.hist_ask + hn, a > 0 ? make_quad(R - a, row.y0, a, h, ha) : kNoQuad);
  }
  scene.clip.reset();
  scene_hide_quads(scene, sl.hist_bid + hn, sl.hist_bid + kCap);
  scene_hide_quads(scene, sl.hist_ask + hn, sl.hist_ask + kCap);

  // Volume strip.
  const Rect& vr = in.volume_rect;
  if (positive(vr)) scene.clip = vr;
  const float B = vr.y + vr.h, M = vr.y + vr.h / 2, S = vr.h;
  const Rgba cu = alpha_mul(style.shade_up, 0.7), cd = alpha_mul(style.shade_down, 0.7);
  uint32_t vn = 0;
  for (; vn < in.volume_bars.size() && vn < kCap; ++vn) {
    const VolumeBar& v = in.volume_bars[vn];
    float w = std::max(v.x1 - v.x0, 1.0f);
    // Leaves a 1 px gap between wider bars; narrower ones keep their full width so they do not
    // fade away.
    if (w >= 4) w -= 1;
    const float s = std::clamp(v.sold_frac, 0.0f, 1.0f) * S, b = std::clamp(v.bought_frac, 0.0f, 1.0f) * S;
    Quad sold = kNoQuad, bought = kNoQuad;
    if (in.volume_stacked) {
      // Sold sits at the bottom with bought on top: for B = 500, S = 100, sold 0.3 and bought 0.5
      // they span 470 to 500 and 420 to 470.
      if (s > 0) sold = make_quad(v.x0, B - s, w, s, cd);
      if (b > 0) bought = make_quad(v.x0, B - s - b, w, b, cu);
    } else {
      // Unstacked, each side has half the strip, bought upwards and sold downwards from the
      // middle: with M = 450 the same bar spans 425 to 450 and 450 to 465.
      if (b > 0) bought = make_quad(v.x0, M - b / 2, w, b / 2, cu);
      if (s > 0) sold = make_quad(v.x0, M, w, s / 2, cd);
    }
    put_quad(scene, sl.bought_bars + vn, bought);
    put_quad(scene, sl.sold_bars + vn, sold);
  }
  scene.clip.reset();
  // If the last paint had 10 bars and this one has 7, slots 7 to 511 are hidden here.
  scene_hide_quads(scene, sl.bought_bars + vn, sl.bought_bars + kCap);
  scene_hide_quads(scene, sl.sold_bars + vn, sl.sold_bars + kCap);
}

}  // namespace qx::scene
