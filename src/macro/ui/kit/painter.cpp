/*
 * Records shapes, texts and hit areas in call order, and turns stretches of that record into
 * scroll areas. A scroll area's begin call notes how many ops and hits exist and hides a pointer
 * outside the view; the caller then paints, and the end call treats all that was added since as
 * the content, which it shifts, clips and gives a bar. Begin and end must therefore pair up on one
 * painter, with no earlier op or hit added or removed between them. The dump and the hit lookup
 * only read the finished lists.
 */
#include "macro/ui/kit/painter.hpp"

#include <algorithm>
#include <cmath>
#include "macro/ui/kit/text.hpp"

namespace qx::macro_ui {

float macro_fixed_measure(std::string_view text, float size, FontFamily) {
  size_t chars = 0;
  // UTF-8 continuation bytes (10xxxxxx) are skipped, so a two-byte letter counts once: three
  // letters at size 14 measure 3 * 14 * 0.5 = 21.
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
  return float(chars) * size * 0.5f;
}

void MacroPainter::fill(std::array<float, 4> r, Rgba c, float radius) {
  ops.push_back(PaintOp{PaintKind::Fill, r, c, radius, 0, FontFamily::Proportional, {}});
}
void MacroPainter::stroke(std::array<float, 4> r, Rgba c, float width, float radius) {
  ops.push_back(PaintOp{PaintKind::Stroke, r, c, radius, width, FontFamily::Proportional, {}});
}
void MacroPainter::circle(float cx, float cy, float radius, Rgba c, float width) {
  // Here `rect` holds centre, radius and line width, so rect[0] + rect[2] is still the right edge
  // that `macro_hscroll_end` looks for.
  ops.push_back(PaintOp{PaintKind::Circle, {cx, cy, radius, width}, c, radius, width, FontFamily::Proportional, {}});
}
void MacroPainter::line(std::vector<std::array<float, 2>> points, Rgba c, float width) {
  // Fewer than two points record nothing, which lets the dump read the front and back point of a
  // line unchecked.
  if (points.size() < 2) return;
  // The rect takes only the first point and no size; the extent of such an op must be read from
  // `points`.
  PaintOp op{PaintKind::Line, {points.front()[0], points.front()[1], 0, 0}, c, 0, width, FontFamily::Proportional, {}};
  op.points = std::move(points);
  ops.push_back(std::move(op));
}
void MacroPainter::polygon(std::vector<std::array<float, 2>> points, Rgba c) {
  if (points.size() < 3) return;
  PaintOp op{PaintKind::Polygon, {points.front()[0], points.front()[1], 0, 0}, c, 0, 0, FontFamily::Proportional, {}};
  op.points = std::move(points);
  ops.push_back(std::move(op));
}
void MacroPainter::bezier(std::array<float, 2> p0, std::array<float, 2> p1, std::array<float, 2> p2,
                          std::array<float, 2> p3, Rgba c, float width) {
  PaintOp op{PaintKind::Bezier, {p0[0], p0[1], 0, 0}, c, 0, width, FontFamily::Proportional, {}};
  op.points = {p0, p1, p2, p3};
  ops.push_back(std::move(op));
}
float MacroPainter::text(float x, float y, std::string_view t, float size, Rgba c, FontFamily f) {
  if (t.empty()) return 0;
  const float w = measure(t, size, f);
  // The rect's height is the point size, not the line height.
  ops.push_back(PaintOp{PaintKind::Text, {x, y, w, size}, c, 0, size, f, std::string(t)});
  return w;
}
void MacroPainter::text_measured(float x, float y, std::string_view t, float w, float size, Rgba c, FontFamily f) {
  if (t.empty()) return;
  // The given width is stored as it is and later counts toward the content width of a sideways
  // scroll area.
  ops.push_back(PaintOp{PaintKind::Text, {x, y, w, size}, c, 0, size, f, std::string(t)});
}
float MacroPainter::text_upward(float x, float y, std::string_view t, float size, Rgba c) {
  if (t.empty()) return 0;
  const float w = measure(t, size, FontFamily::Proportional);
  // The rect describes the text before the turn: rect[2] is its length along the reading
  // direction.
  PaintOp op{PaintKind::Text, {x, y, w, size}, c, 0, size, FontFamily::Proportional, std::string(t)};
  op.upward = true;
  ops.push_back(std::move(op));
  return w;
}
void MacroPainter::hit(std::string id, std::array<float, 4> r, std::string tooltip) {
  hits.push_back(HitArea{std::move(id), r, std::move(tooltip)});
}

// Clips only ever shrink, so nested scroll areas combine. An op already cut to x 80, width 40 and
// now cut to x 0, width 100 keeps 80 .. 100, width 20.
void macro_clip_ops(MacroPainter& p, size_t first, const std::array<float, 4>& rect) {
  for (size_t i = first; i < p.ops.size(); ++i) {
    std::array<float, 4> r = rect;
    if (const auto& c = p.ops[i].clip) {
      const float x0 = std::max(r[0], (*c)[0]), y0 = std::max(r[1], (*c)[1]);
      const float x1 = std::min(r[0] + r[2], (*c)[0] + (*c)[2]), y1 = std::min(r[1] + r[3], (*c)[1] + (*c)[3]);
      // Rectangles that do not meet give a size of 0 instead of a negative one; the op stays in
      // the list, so indices hold.
      r = {x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
    }
    p.ops[i].clip = r;
  }
}

namespace {

// Moves what was painted from `first_op` and `first_hit` on by `d` along `axis` (0 x, 1 y).
void shift_from(MacroPainter& p, size_t first_op, size_t first_hit, size_t axis, float d) {
  if (d == 0) return;
  for (size_t i = first_op; i < p.ops.size(); ++i) {
    PaintOp& o = p.ops[i];
    // For every kind the first two rect values are a position, so one addition moves it; points
    // and an existing clip must go along or the shape would part from them.
    o.rect[axis] += d;
    for (auto& q : o.points) q[axis] += d;
    if (o.clip) (*o.clip)[axis] += d;
  }
  for (size_t i = first_hit; i < p.hits.size(); ++i) p.hits[i].rect[axis] += d;
}

// Cuts the hit areas from `first` on to lo .. hi along `axis`; one wholly outside goes.
void cut_hits_to(MacroPainter& p, size_t first, size_t axis, float lo, float hi) {
  // Areas are packed in place and keep their order, on which `macro_hit_at` depends where areas
  // overlap.
  size_t kept = first;
  for (size_t i = first; i < p.hits.size(); ++i) {
    std::array<float, 4>& r = p.hits[i].rect;
    const float a = std::max(r[axis], lo), b = std::min(r[axis] + r[axis + 2], hi);
    if (!p.hits[i].keys_only) {  // the pointer never meets a keyboard's area: it keeps its place
      // With lo 100 and hi 200, an area at 90, 30 wide, becomes 100, 20 wide; one starting at 200
      // is dropped.
      if (!(b > a)) continue;
      r[axis] = a, r[axis + 2] = b - a;
    }
    if (kept != i) p.hits[kept] = std::move(p.hits[i]);
    ++kept;
  }
  p.hits.resize(kept);
}

}  // namespace

HScrollArea macro_hscroll_begin(MacroPainter& p, float x, float y, float view, float offset) {
  // A negative, infinite or NaN offset becomes 0. The upper limit has to wait for the end call,
  // when the content's width is known.
  HScrollArea a{x,        y, view, std::max(0.0f, std::isfinite(offset) ? offset : 0.0f), p.ops.size(), p.hits.size(),
                p.pointer};
  // Only x is tested, as the area's height is not known yet. The untouched pointer is kept in the
  // result for the end call to restore.
  if (p.pointer && !((*p.pointer)[0] >= x && (*p.pointer)[0] < x + view)) p.pointer.reset();
  return a;
}

float macro_hscroll_end(MacroPainter& p, const HScrollArea& a, std::string id, float content_height) {
  p.pointer = a.pointer;
  // The content's right edge, from where it started.
  const float left = a.x - a.offset;
  float right = left;
  for (size_t i = a.first_op; i < p.ops.size(); ++i) {
    const PaintOp& o = p.ops[i];
    // Only ops are measured: hit areas and empty space to the right of the last shape do not widen
    // the content. Bezier control points count as well, and the curve cannot pass beyond them.
    if (o.points.empty())
      right = std::max(right, o.rect[0] + o.rect[2]);
    else
      for (const auto& q : o.points) right = std::max(right, q[0]);
  }
  const float content = right - left;
  // With content 500, view 300 and offset 350 the limit is 200, so everything shifts right by 150
  // and the content's end meets the view's edge. Content that fits gives 0 and returns to x.
  const float keep = std::clamp(a.offset, 0.0f, std::max(0.0f, content - a.view));
  shift_from(p, a.first_op, a.first_hit, 0, a.offset - keep);  // a kept offset past the end moves back
  const bool scrolls = content > a.view;
  ScrollBarArea bar{std::move(id), {a.x, a.y + content_height, a.view, 0}, content};
  bar.view = {a.x, a.y, a.view, content_height};
  // Content that fits is neither clipped nor cut, yet its bar is still listed, with height 0.
  if (!scrolls) {
    p.scroll_bars.push_back(std::move(bar));
    return content_height;
  }
  // Cutting comes after the shift, since `shift_from` moves clips too and would carry the view's
  // edge away with the content.
  macro_clip_ops(p, a.first_op, {a.x, a.y, a.view, content_height});
  cut_hits_to(p, a.first_hit, 0, a.x, a.x + a.view);
  bar.rect = {a.x, a.y + content_height + kScrollBarGap, a.view, kScrollBarHeight};
  p.scroll_bars.push_back(std::move(bar));
  // A scrolling area is 2 + 12 = 14 points taller than its content.
  return content_height + kScrollBarGap + kScrollBarHeight;
}

VScrollArea macro_vscroll_begin(MacroPainter& p, float x, float y, float width, float max_height, float offset) {
  VScrollArea a{x,
                y,
                width,
                max_height,
                std::max(0.0f, std::isfinite(offset) ? offset : 0.0f),
                p.ops.size(),
                p.hits.size(),
                p.pointer};
  if (p.pointer && !((*p.pointer)[1] >= y && (*p.pointer)[1] < y + max_height)) p.pointer.reset();
  return a;
}

VScrollEnd macro_vscroll_end(MacroPainter& p, const VScrollArea& a, std::string id, float content_height) {
  p.pointer = a.pointer;
  // The height is taken from the caller, not measured from the ops. Content 500 in a maximum of
  // 200 at offset 400 gives view 200, a kept offset of 300 and a shift of 100 down.
  const float view = std::min(content_height, a.max_height);
  const float keep = std::clamp(a.offset, 0.0f, std::max(0.0f, content_height - view));
  shift_from(p, a.first_op, a.first_hit, 1, a.offset - keep);  // a kept offset past the end moves back
  // Unlike the sideways area, content that fits lists no bar at all.
  if (!(content_height > view)) return {view, keep};
  macro_clip_ops(p, a.first_op, {a.x, a.y, a.width, view});
  cut_hits_to(p, a.first_hit, 1, a.y, a.y + view);
  // The bar lies outside `width`, so the caller has to leave 14 points free on the right;
  // `kScrollBarHeight` serves as its thickness.
  ScrollBarArea bar{std::move(id), {a.x + a.width + kScrollBarGap, a.y, kScrollBarHeight, view}, content_height};
  bar.vertical = true;
  bar.view = {a.x, a.y, a.width, view};
  p.scroll_bars.push_back(std::move(bar));
  return {view, keep};
}

std::string macro_paint_dump(const MacroPainter& p) {
  std::string out;
  // Halves round away from zero, so 2.5 prints as 3. Line widths, text sizes and a circle's radius
  // are printed unrounded.
  auto n = [](float v) { return long(std::lround(v)); };
  auto colour = [](Rgba c) {
    return macro_format("#{:02x}{:02x}{:02x}{:02x}", rgba_channel(c, 0), rgba_channel(c, 1), rgba_channel(c, 2),
                        rgba_channel(c, 3));
  };
  // Clips are not printed, so a change to them alone leaves the dump the same.
  for (const PaintOp& o : p.ops) {
    switch (o.kind) {
      case PaintKind::Fill:
        out += macro_format("fill {},{} {}x{} r{} {}\n", n(o.rect[0]), n(o.rect[1]), n(o.rect[2]), n(o.rect[3]),
                            n(o.radius), colour(o.colour));
        break;
      case PaintKind::Stroke:
        out += macro_format("stroke {},{} {}x{} r{} w{} {}\n", n(o.rect[0]), n(o.rect[1]), n(o.rect[2]), n(o.rect[3]),
                            n(o.radius), o.size, colour(o.colour));
        break;
      case PaintKind::Circle:
        out += macro_format("circle {},{} r{} w{} {}\n", n(o.rect[0]), n(o.rect[1]), o.rect[2], o.rect[3],
                            colour(o.colour));
        break;
      case PaintKind::Line:
        out += macro_format("line {},{} to {},{} n{} w{} {}\n", n(o.points.front()[0]), n(o.points.front()[1]),
                            n(o.points.back()[0]), n(o.points.back()[1]), uint64_t(o.points.size()), o.size,
                            colour(o.colour));
        break;
      case PaintKind::Polygon:
        // The first and the middle point are printed: for four points, indices 0 and 2.
        out += macro_format("poly {},{} to {},{} n{} {}\n", n(o.points.front()[0]), n(o.points.front()[1]),
                            n(o.points[o.points.size() / 2][0]), n(o.points[o.points.size() / 2][1]),
                            uint64_t(o.points.size()), colour(o.colour));
        break;
      case PaintKind::Bezier:
        out += macro_format("bezier {},{} {},{} {},{} {},{} w{} {}\n", n(o.points[0][0]), n(o.points[0][1]),
                            n(o.points[1][0]), n(o.points[1][1]), n(o.points[2][0]), n(o.points[2][1]),
                            n(o.points[3][0]), n(o.points[3][1]), o.size, colour(o.colour));
        break;
      case PaintKind::Text:
        out += macro_format("text {},{} {}{}{} {} {}\n", n(o.rect[0]), n(o.rect[1]), o.size,
                            o.font == FontFamily::Monospace ? " mono"
                            : o.font == FontFamily::Strong  ? " strong"
                                                            : "",
                            o.upward ? " up" : "", colour(o.colour), o.text);
        break;
    }
  }
  // One area can give up to three lines: itself, its control and its copy text's size. Controls
  // other than check boxes and selectables print as "hit-button", so an open collapsing header
  // reads "hit-button <title> selected".
  for (const HitArea& h : p.hits)
    out += macro_format("hit {} {},{} {}x{}{}\n", h.id, n(h.rect[0]), n(h.rect[1]), n(h.rect[2]), n(h.rect[3]),
                        h.tooltip.empty() ? "" : (h.tooltip_heading ? " tip* " : " tip ") + h.tooltip) +
           (h.button.empty() ? std::string()
            : h.control == HitControl::CheckBox
                ? macro_format("hit-check {} {}\n", h.button, h.on ? "on" : "off")
                : macro_format("hit-{} {}{}\n", h.control == HitControl::Selectable ? "selectable" : "button", h.button,
                               h.on ? " selected" : "")) +
           (h.copy.empty() ? std::string() : macro_format("hit-copy {} bytes\n", h.copy.size()));
  // The height test leaves out sideways areas whose content fits.
  for (const ScrollBarArea& b : p.scroll_bars)
    if (b.rect[3] > 0)
      out += macro_format("{} {} {},{} {}x{} of {}\n", b.vertical ? "vscroll" : "hscroll", b.id, n(b.rect[0]),
                          n(b.rect[1]), n(b.rect[2]), n(b.rect[3]), n(b.content));
  return out;
}

// Where areas overlap, the one added first wins. Right and bottom edges are excluded, so areas
// that touch never share a point. The result points into `p.hits` and is lost once that list
// grows.
const HitArea* macro_hit_at(const MacroPainter& p, float x, float y) {
  for (const HitArea& h : p.hits)
    if (!h.keys_only && x >= h.rect[0] && y >= h.rect[1] && x < h.rect[0] + h.rect[2] && y < h.rect[1] + h.rect[3])
      return &h;
  return nullptr;
}

}  // namespace qx::macro_ui
