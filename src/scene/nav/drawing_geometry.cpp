/*
 * Turns a drawing's time and price anchors into pixel segments, fills, labels, handles and areas,
 * and puts finished quads into a scene. drawing_geometry_into maps both anchors through the chart
 * frame, then one case per kind appends its parts through Builder. Segments and fills are cut to
 * the plot there; labels, handles and areas are stored as computed. Label text is assembled by the
 * push helpers, which start from prices in ticks. Level and position colours come from shared
 * atomics that set_geometry_colors_from_style fills; the built-in table serves until then.
 */
#include "scene/nav/drawing_geometry.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "scene/nav/quad_util.hpp"

namespace qx::scene {
namespace {

// readable text, sell, warning, buy, buy (alternate), info
constexpr std::array<Rgba, 6> kBuiltinGeometryColors = {0xFF90857Du, 0xFF5053EFu, 0xFF49B9E9u,
                                                        0xFF9AA626u, 0xFF9AA626u, 0xFFFFB27Fu};
// Each colour is loaded and stored as a whole word. g_geo_set chooses between this table and the
// built-in one.
std::array<std::atomic<Rgba>, 6> g_geo_colors{};
std::atomic<bool> g_geo_set{false};

// Indexes both colour tables, so the order must match kBuiltinGeometryColors and the array in
// set_geometry_colors_from_style.
enum GeoColor : size_t { kReadable = 0, kSell, kWarning, kBuy, kBuyAlt, kInfo };

Rgba geo_color(GeoColor c) {
  if (!g_geo_set.load(std::memory_order_relaxed)) return kBuiltinGeometryColors[c];
  return g_geo_colors[c].load(std::memory_order_relaxed);
}

// The bounds fall between the default levels, so neighbours differ in colour up to 2: 0.236 takes
// kSell, 0.382 kWarning, 0.5 kBuy. The tests run in ascending order and each relies on the ones
// before it; negative levels share the colour of 0.
Rgba level_color(double l) {
  if (l < 0.1) return geo_color(kReadable);
  if (l < 0.3) return geo_color(kSell);
  if (l < 0.45) return geo_color(kWarning);
  if (l < 0.55) return geo_color(kBuy);
  if (l < 0.7) return geo_color(kBuyAlt);
  if (l < 0.9) return geo_color(kInfo);
  // Inclusive, so that level 1 gets the same colour as level 0.
  if (l <= 1.0) return geo_color(kReadable);
  if (l < 1.5) return geo_color(kWarning);
  if (l < 2.0) return geo_color(kBuy);
  if (l < 3.0) return geo_color(kBuyAlt);
  return geo_color(kInfo);
}

// Round half away from zero, NaN 0, saturating at the 64-bit range.
int64_t sat_round(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // The constant is 2^63, which a double holds exactly while the largest int64 is not
  // representable. The test must therefore include equality: casting 2^63 itself would be
  // undefined.
  if (r >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

// The value with its sign always shown and two decimals.
void push_signed2(TextBuf& b, double v) {
  if (!std::isfinite(v)) v = 0;
  char tmp[64];
  const int n = std::snprintf(tmp, sizeof tmp, "%+.2f", v);
  // snprintf returns the length it wanted, which for a huge value exceeds the array. 63 is the
  // most it wrote besides the terminator.
  if (n > 0) textbuf_push_str(b, std::string_view(tmp, static_cast<size_t>(std::min(n, 63))));
}

void push_fixed2(TextBuf& b, double v) {
  if (!std::isfinite(v)) v = 0;
  char tmp[64];
  const int n = std::snprintf(tmp, sizeof tmp, "%.2f", v);
  if (n > 0) textbuf_push_str(b, std::string_view(tmp, static_cast<size_t>(std::min(n, 63))));
}

// Pads one digit with a zero; callers pass minutes or seconds already reduced to 0..59.
void push_two_digits(TextBuf& b, int64_t v) {
  if (v < 10) textbuf_push_str(b, "0");
  textbuf_push_int(b, v);
}

// Appends the parts of one drawing to g. It holds references only, so it must not outlive the call
// that built it. lw is the line width in pixels, already scaled and at least 1.
struct Builder {
  DrawingGeometry& g;
  const ChartFrame& f;
  const Drawing& d;
  float scale;
  double lw;

  // ea and eb carry the line on past its first or second end to the plot's edge. A line that
  // misses the plot adds nothing.
  void seg(double ax, double ay, double bx, double by, Rgba c, double w, uint8_t dash, bool ea = false,
           bool eb = false) {
    auto s = clip_segment(ax, ay, bx, by, f.plot, ea, eb);
    if (!s) return;
    g.segments.push_back({static_cast<float>(s->x0), static_cast<float>(s->y0), static_cast<float>(s->x1),
                          static_cast<float>(s->y1), c, static_cast<float>(w), dash});
  }
  void line(double ax, double ay, double bx, double by, uint8_t dash) { seg(ax, ay, bx, by, d.style.color, lw, dash); }
  // The rectangle intersected with the plot, filled when not empty.
  void fill(double x0, double y0, double x1, double y1, Rgba c) {
    const double px0 = f.plot.x, py0 = f.plot.y, px1 = f.plot.x + f.plot.w, py1 = f.plot.y + f.plot.h;
    const double l = std::max(std::min(x0, x1), px0), r = std::min(std::max(x0, x1), px1);
    const double t = std::max(std::min(y0, y1), py0), b = std::min(std::max(y0, y1), py1);
    // The negated form also rejects NaN, which a plain r <= l would let through.
    if (!(r > l) || !(b > t)) return;
    g.fills.push_back(
        {static_cast<float>(l), static_cast<float>(t), static_cast<float>(r - l), static_cast<float>(b - t), c});
  }
  // Takes corners in either order. Unlike fill, it neither cuts to the plot nor drops an empty
  // box.
  void area(double x0, double y0, double x1, double y1) {
    const double l = std::min(x0, x1), t = std::min(y0, y1);
    g.areas.push_back({static_cast<float>(l), static_cast<float>(t), static_cast<float>(std::fabs(x1 - x0)),
                       static_cast<float>(std::fabs(y1 - y0))});
  }
  // The reference points into g.texts, and the next label call may move that storage. Finish one
  // label's text before asking for another.
  DrawingLabel& label(double x, double y, Rgba c, uint8_t align, uint8_t boxed) {
    DrawingLabel lab;
    lab.x = static_cast<float>(x);
    lab.y = static_cast<float>(y);
    lab.color = c;
    lab.align = align;
    lab.boxed = boxed;
    g.texts.push_back(lab);
    return g.texts.back();
  }
  void handle(double x, double y) { g.handles.push_back({static_cast<float>(x), static_cast<float>(y)}); }
  bool inside(double x, double y) const {
    return x >= f.plot.x && x <= f.plot.x + f.plot.w && y >= f.plot.y && y <= f.plot.y + f.plot.h;
  }
};

// Price difference as the instrument shows it.
void push_price_diff(TextBuf& b, const core::Instrument* inst, double diff) {
  // Multiplies before rounding, so part of a tick survives: half a tick of 25 units becomes 13
  // units. textbuf_push_price rounds to a whole tick first.
  if (inst) {
    textbuf_push_decimal(b, sat_round(diff * static_cast<double>(inst->tick_units)), inst->price_exp);
  } else {
    textbuf_push_int(b, sat_round(diff));
  }
}

// A zero starting price has no percentage and reads as 0, which avoids the division.
double pct(double from, double to) {
  return from == 0 ? 0.0 : (to - from) / from * 100.0;
}

}  // namespace

// Treats the line as a + t * (b - a) and narrows t0..t1 by each pair of edges; an extended end
// starts at infinity. From (-10, 5) to (10, 5) in a plot 0..100 wide, the left edge gives t0 =
// 0.5, so the piece starts at x = 0. With extend_b, t1 becomes 5.5 and it ends at x = 100.
std::optional<ClippedSegment> clip_segment(double ax, double ay, double bx, double by, const Rect& r, bool extend_a,
                                           bool extend_b) {
  const double inf = std::numeric_limits<double>::infinity();
  double t0 = extend_a ? -inf : 0.0, t1 = extend_b ? inf : 1.0;
  const double dx = bx - ax, dy = by - ay;
  auto cut = [&](double a, double d, double lo, double hi) {
    // A line parallel to these edges never crosses them: it is either between them or out
    // entirely, and dividing by d would fail.
    if (d == 0) return a >= lo && a <= hi;
    double ta = (lo - a) / d, tb = (hi - a) / d;
    if (ta > tb) std::swap(ta, tb);
    t0 = std::max(t0, ta);
    t1 = std::min(t1, tb);
    return true;
  };
  if (!cut(ax, dx, r.x, static_cast<double>(r.x) + r.w)) return std::nullopt;
  if (!cut(ay, dy, r.y, static_cast<double>(r.y) + r.h)) return std::nullopt;
  // t0 > t1 means the line passes outside a corner. An infinite bound remains when both anchors
  // coincide and an end is extended, as there is no direction to follow.
  if (!(t0 <= t1) || !std::isfinite(t0) || !std::isfinite(t1)) return std::nullopt;
  return ClippedSegment{ax + t0 * dx, ay + t0 * dy, ax + t1 * dx, ay + t1 * dy};
}

void textbuf_push_decimal(TextBuf& buf, int64_t value, uint32_t decimals) {
  char tmp[48];
  size_t n = 0;
  if (value < 0) tmp[n++] = '-';
  // Negated as unsigned, since the smallest int64 has no positive counterpart.
  const uint64_t mag = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  const size_t w = scene_write_digits(mag, std::min<uint32_t>(decimals, 19), tmp + n, sizeof tmp - n);
  if (w == 0) return;
  n += w;
  // The number goes in whole or not at all; a cut one would read as a different value.
  if (n > sizeof buf.bytes - buf.len) return;  // a full buffer takes nothing
  textbuf_push_str(buf, std::string_view(tmp, n));
}

void textbuf_push_int(TextBuf& buf, int64_t value) {
  textbuf_push_decimal(buf, value, 0);
}

// Shows the size of the span without its sign, so anchors may come in either time order. The two
// largest units are kept and the rest is cut off: 93,600 s reads "1d 2h", 65 s "1m 05s".
void textbuf_push_duration(TextBuf& buf, int64_t ns) {
  const uint64_t a = ns < 0 ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  constexpr uint64_t kS = 1'000'000'000;
  const auto days = static_cast<int64_t>(a / (86'400 * kS));
  const auto hours = static_cast<int64_t>((a / (3'600 * kS)) % 24);
  const auto mins = static_cast<int64_t>((a / (60 * kS)) % 60);
  const auto secs = static_cast<int64_t>((a / kS) % 60);
  if (days >= 1) {
    textbuf_push_int(buf, days);
    textbuf_push_str(buf, "d ");
    textbuf_push_int(buf, hours);
    textbuf_push_str(buf, "h");
  } else if (hours > 0) {
    textbuf_push_int(buf, hours);
    textbuf_push_str(buf, "h ");
    push_two_digits(buf, mins);
    // Days and hours are already 0 here, so this is a span under one minute.
    textbuf_push_str(buf, "m");
  } else if (mins == 0) {
    textbuf_push_int(buf, secs);
    textbuf_push_str(buf, "s");
  } else {
    textbuf_push_int(buf, mins);
    textbuf_push_str(buf, "m ");
    push_two_digits(buf, secs);
    textbuf_push_str(buf, "s");
  }
}

// Rounds to a whole tick, then converts to price units: 401.6 ticks of 25 units become 402 * 25 =
// 10050, or 100.50 with price_exp 2. Without an instrument the tick count itself is shown.
void textbuf_push_price(TextBuf& buf, const core::Instrument* inst, double ticks) {
  const int64_t r = sat_round(ticks);
  if (!inst) {
    textbuf_push_int(buf, r);
    return;
  }
  int64_t units = 0;
  // A price too large for 64 bits adds no text.
  if (__builtin_mul_overflow(r, inst->tick_units, &units)) return;
  textbuf_push_decimal(buf, units, inst->price_exp);
}

void set_geometry_colors_from_style(const ChartStyle& s) {
  const Rgba c[6] = {s.text_dim, s.shade_down, s.gold, s.shade_up, s.up_alt, s.blue};
  for (size_t i = 0; i < 6; ++i) g_geo_colors[i].store(c[i], std::memory_order_relaxed);
  // A style whose accent is 0 counts as not applied and brings the built-in colours back, matching
  // the test in drawing_color.
  g_geo_set.store(s.accent != 0, std::memory_order_relaxed);
}

void drawing_quad_put(DrawingQuadBlock& block, const Quad& q) {
  // A block without a scene takes nothing, and count never passes the per-frame limit.
  if (block.count >= kDrawingQuadsPerFrame || block.scene == nullptr) return;
  PanelScene& s = *block.scene;
  // Added in 64 bits, so a large first cannot wrap round to a low slot that belongs to something
  // else.
  const uint64_t slot = static_cast<uint64_t>(block.first) + block.count;
  ++block.count;
  if (slot >= s.quads.size()) return;  // a block larger than its reservation writes nothing past it
  // clip_quad_to_rect leaves empty quads alone and zeroes a quad cut to nothing.
  const Quad out = s.clip ? clip_quad_to_rect(q, *s.clip) : q;
  scene_set_quad(s, static_cast<uint32_t>(slot), out);
}

DrawingGeometry drawing_geometry(const Drawing& d, const ChartFrame& f, const core::Instrument* inst, float scale) {
  DrawingGeometry g;
  drawing_geometry_into(g, d, f, inst, scale);
  return g;
}

// Refills g, so one object can serve many drawings. Everything is cleared before the anchors are
// checked: a drawing whose anchor time has no x yields empty geometry, not the previous drawing's.
void drawing_geometry_into(DrawingGeometry& g, const Drawing& d, const ChartFrame& f, const core::Instrument* inst,
                           float scale) {
  g.segments.clear();
  g.fills.clear();
  g.texts.clear();
  g.handles.clear();
  g.areas.clear();
  const auto xa = frame_time_x(f, d.t0);
  const auto xb = frame_time_x(f, d.t1);
  if (!xa || !xb) return;
  const double sc = scale;
  Builder b{g, f, d, scale, std::max(static_cast<double>(d.style.width) * sc, 1.0)};
  const double x0 = *xa, x1 = *xb, y0 = frame_price_y(f, d.p0), y1 = frame_price_y(f, d.p1);
  const double pl = f.plot.x, pr = static_cast<double>(f.plot.x) + f.plot.w, pt = f.plot.y,
               pb = static_cast<double>(f.plot.y) + f.plot.h;
  const DrawingStyle& st = d.style;
  const bool el = st.extend_left != 0, er = st.extend_right != 0;
  const Rgba col = st.color;

  switch (d.kind) {
    // These three share one shape; what sets them apart is the extend flags their default styles
    // start with.
    case DrawingKind::Trend:
    case DrawingKind::Ray:
    case DrawingKind::Extended:
      b.seg(x0, y0, x1, y1, col, b.lw, st.dash, el, er);
      b.handle(x0, y0);
      b.handle(x1, y1);
      break;
    case DrawingKind::HLine:
    case DrawingKind::HRay: {
      b.line(el ? pl : x0, y0, er ? pr : x0, y0, st.dash);
      if (st.labels) {
        // At the line's left end: the plot's right edge is where the price tags
        // stand (the last price, the pointer's price and its "+" button, the
        // heat map's own tag), and a label there ran into them.
        auto& lab = b.label(std::max(el ? pl : x0, pl) + 4 * sc, y0 - 8 * sc, col, 0, 0);
        textbuf_push_price(lab.text, inst, d.p0);
      }
      // With the anchor outside the plot, the handle moves to the middle of the line's width so it
      // can still be grabbed.
      b.handle(b.inside(x0, y0) ? x0 : (pl + pr) / 2, y0);
      break;
    }
    case DrawingKind::VLine:
      b.line(x0, pt, x0, pb, st.dash);
      b.handle(x0, b.inside(x0, y0) ? y0 : (pt + pb) / 2);
      break;
    case DrawingKind::Rect:
    case DrawingKind::Measure: {
      const double l = std::min(x0, x1), r = std::max(x0, x1), t = std::min(y0, y1), bt = std::max(y0, y1);
      b.line(l, t, r, t, st.dash);
      b.line(r, t, r, bt, st.dash);
      b.line(r, bt, l, bt, st.dash);
      b.line(l, bt, l, t, st.dash);
      const bool measure = d.kind == DrawingKind::Measure;
      // The area comes with the fill, so an unfilled box contributes just its edges.
      if (st.fill) {
        b.fill(l, t, r, bt, alpha_scaled(col, measure ? 0.16 : 0.14));
        b.area(l, t, r, bt);
      }
      if (!measure) {
        b.handle(l, t);
        b.handle(r, t);
        b.handle(r, bt);
        b.handle(l, bt);
        break;
      }
      const double mx = (l + r) / 2;
      const bool up = d.p0 <= d.p1;
      // These come out as y0 and y1: the shaft runs down the middle of the box from the first
      // price to the second.
      const double from = y0 == y1 ? y0 : (y0 < y1 ? t : bt), tip = y1 == y0 ? y1 : (y1 < y0 ? t : bt);
      b.line(mx, from, mx, tip, 0);
      // Screen y grows downward, so the barbs of a rising arrow lie at a larger y than its tip.
      const double by = up ? tip + 5 * sc : tip - 5 * sc;
      b.line(mx, tip, mx - 5 * sc, by, 0);
      b.line(mx, tip, mx + 5 * sc, by, 0);
      if (st.labels) {
        auto& lab = b.label(mx, (t + bt) / 2, col, 1, 1);
        TextBuf& tb = lab.text;
        const double ch = d.p1 - d.p0;
        // Only the plus is added by hand; a negative number brings its own sign. A full label
        // reads "+150 (+1.50%)  12 bars  1h 00m".
        if (ch >= 0) textbuf_push_str(tb, "+");
        push_price_diff(tb, inst, ch);
        textbuf_push_str(tb, " (");
        push_signed2(tb, pct(d.p0, d.p1));
        textbuf_push_str(tb, "%)");
        const auto s0 = time_to_slot(f, d.t0), s1 = time_to_slot(f, d.t1);
        if (s0 && s1) {
          textbuf_push_str(tb, "  ");
          textbuf_push_int(tb, sat_round(std::fabs(*s1 - *s0)));
          textbuf_push_str(tb, " bars  ");
        } else {
          // Without slots for both times there is no bar count: time mode 1 leaves it out, other
          // modes print 0.
          textbuf_push_str(tb, f.time_mode == 1 ? "  " : "  0 bars  ");
        }
        textbuf_push_duration(tb, d.t1 - d.t0);
      }
      b.handle(x0, y0);
      b.handle(x1, y1);
      break;
    }
    case DrawingKind::Fib:
    case DrawingKind::FibExt: {
      const auto levels = drawing_levels(d);
      const double left = el ? pl : std::min(x0, x1), right = er ? pr : std::max(x0, x1);
      // The guide between the anchors is dashed whatever the style says, and no thicker than one
      // point.
      b.seg(x0, y0, x1, y1, col, std::min(sc, b.lw), 1);
      double prev_y = 0, ymin = 0, ymax = 0;
      for (size_t i = 0; i < levels.size(); ++i) {
        const double lv = levels[i];
        // A Fib counts back from the second anchor, a FibExt onward from the first. With p0 = 100
        // and p1 = 200, level 0.236 of a Fib is 176.4 and level 1.618 of a FibExt is 261.8.
        const double price = d.kind == DrawingKind::Fib ? d.p1 + (d.p0 - d.p1) * lv : d.p0 + (d.p1 - d.p0) * lv;
        const double y = frame_price_y(f, price);
        const Rgba lc = level_color(lv);
        b.seg(left, y, right, y, lc, b.lw, st.dash);
        // Fills the strip from the previous level in this level's colour, so the first level has
        // none. Clamping pins off-plot levels to the edge; two beyond the same edge give zero
        // height, which fill drops.
        if (st.fill && i > 0)
          b.fill(std::max(left, pl), std::clamp(prev_y, pt, pb), std::min(right, pr), std::clamp(y, pt, pb),
                 alpha_scaled(lc, 0.11));
        if (st.labels) {
          auto& lab = b.label(std::max(left, pl) + 4 * sc, y - 8 * sc, lc, 0, 0);
          // Plain digits as in the level list: 0.0001 reads as typed, never as 1e-04.
          char tmp[48];
          // Levels cleaned by read_drawing_levels lie within ±20 with at most six decimals, well
          // inside 48 bytes.
          const auto res = std::to_chars(tmp, tmp + sizeof tmp, lv, std::chars_format::fixed);
          textbuf_push_str(lab.text, std::string_view(tmp, static_cast<size_t>(res.ptr - tmp)));
          textbuf_push_str(lab.text, " (");
          textbuf_push_price(lab.text, inst, price);
          textbuf_push_str(lab.text, ")");
        }
        ymin = i == 0 ? y : std::min(ymin, y);
        ymax = i == 0 ? y : std::max(ymax, y);
        prev_y = y;
      }
      // One area spans all levels and, unlike a box's, does not depend on the fill flag.
      if (!levels.empty()) b.area(left, ymin, right, ymax);
      b.handle(x0, y0);
      b.handle(x1, y1);
      break;
    }
    case DrawingKind::Text: {
      auto& lab = b.label(x0 + 9 * sc, y0, col, 0, 1);
      const std::string_view txt = std::string_view(d.text).substr(0, 96);
      textbuf_push_str(lab.text, txt);
      const double fs = 12 * sc;
      size_t n = 0;  // characters: bytes that do not continue a UTF-8 sequence
      for (const char c : txt)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
      // The width is an estimate of 0.6 font sizes per character, as no font is measured here.
      // "Text" at scale 1 gives 0.6 * 12 * 4 + 8 = 36.8 by 16.8 pixels, centred on y0.
      g.areas.push_back({static_cast<float>(x0 + 4 * sc), static_cast<float>(y0 - 8.4 * sc),
                         static_cast<float>(0.6 * fs * static_cast<double>(n) + 8 * sc), static_cast<float>(1.4 * fs)});
      b.handle(x0, y0);
      break;
    }
    case DrawingKind::Arrow: {
      b.line(x0, y0, x1, y1, st.dash);
      const double len = std::hypot(x1 - x0, y1 - y0);
      // Below this length there is no clear direction for a head, and at 0 the divisions would
      // fail.
      if (len > 2) {
        // The head is capped at 0.6 of the arrow: a 2 point line at scale 1 asks for 14 pixels,
        // but a 10 pixel arrow gets 6.
        const double h = std::min(0.6 * len, 10 * sc + 2 * static_cast<double>(st.width) * sc);
        // c and s are the cosine and sine of about 28 degrees, the angle of each barb to the
        // shaft.
        const double ux = (x1 - x0) / len, uy = (y1 - y0) / len, c = 0.882803, s = 0.4697433;
        b.line(x1, y1, x1 - h * (c * ux + s * uy), y1 - h * (c * uy - s * ux), 0);
        b.line(x1, y1, x1 - h * (c * ux - s * uy), y1 - h * (c * uy + s * ux), 0);
      }
      b.handle(x0, y0);
      b.handle(x1, y1);
      break;
    }
    case DrawingKind::Channel: {
      // Without a stored distance the second line lies below by half the anchors' price
      // difference, or 0.3% of p0 if that is larger. Prices 1000 and 1100 give -50; a flat channel
      // at 1000 gives -3, so the lines do not coincide.
      const double off = d.extra != 0 ? d.extra : -std::max(std::fabs(d.p1 - d.p0) * 0.5, std::fabs(d.p0) * 0.003);
      const double q0 = frame_price_y(f, d.p0 + off), q1 = frame_price_y(f, d.p1 + off);
      b.seg(x0, y0, x1, y1, col, b.lw, st.dash, el, er);
      b.seg(x0, q0, x1, q1, col, b.lw, st.dash, el, er);
      b.seg(x0, (y0 + q0) / 2, x1, (y1 + q1) / 2, col, b.lw, 2, el, er);
      b.handle(x0, y0);
      b.handle(x1, y1);
      // The third handle sits on the offset line, the one that extra moves.
      b.handle((x0 + x1) / 2, (q0 + q1) / 2);
      break;
    }
    case DrawingKind::Position: {
      // Without a stored distance the stop goes half as far as the target, on the other side of
      // the entry: 100 to 110 puts it at 95, a ratio of 2.00. If target equals entry, it goes 0.2%
      // below.
      const double stop = d.extra != 0   ? d.p0 + d.extra
                          : d.p1 == d.p0 ? d.p0 - 0.002 * std::fabs(d.p0)
                                         : d.p0 - (d.p1 - d.p0) / 2;
      const double ys = frame_price_y(f, stop);
      // At least 24 points wide, so anchors at the same time still make a visible box.
      const double left = std::min(x0, x1), right = std::max(std::max(x0, x1), left + 24 * sc);
      const Rgba tc = geo_color(kBuy), sc_col = geo_color(kSell);
      if (st.fill) {
        b.fill(left, y0, right, y1, alpha_scaled(tc, 0.18));
        b.area(left, y0, right, y1);
        b.fill(left, y0, right, ys, alpha_scaled(sc_col, 0.18));
        b.area(left, y0, right, ys);
      }
      b.seg(left, y0, right, y0, col, b.lw, st.dash);
      b.seg(left, y1, right, y1, tc, b.lw, st.dash);
      b.seg(left, ys, right, ys, sc_col, b.lw, st.dash);
      if (st.labels) {
        const bool is_long = d.p0 <= d.p1;
        // Each price label goes outside the box: beyond the target here, beyond the stop below,
        // depending on which side of the entry it lies.
        auto& lt = b.label(left + 4 * sc, is_long ? y1 - 8 * sc : y1 + 8 * sc, tc, 0, 0);
        textbuf_push_price(lt.text, inst, d.p1);
        textbuf_push_str(lt.text, "  (");
        push_signed2(lt.text, pct(d.p0, d.p1));
        textbuf_push_str(lt.text, "%)");
        auto& ls = b.label(left + 4 * sc, stop < d.p0 ? ys + 8 * sc : ys - 8 * sc, sc_col, 0, 0);
        textbuf_push_price(ls.text, inst, stop);
        textbuf_push_str(ls.text, "  (");
        push_signed2(ls.text, pct(d.p0, stop));
        textbuf_push_str(ls.text, "%)");
        auto& lc = b.label((left + right) / 2, y0, col, 1, 1);
        textbuf_push_str(lc.text, is_long ? "Long  " : "Short  ");
        // A stop on the entry, as when both prices are 0, would divide by zero, so a dash replaces
        // the ratio.
        if (stop == d.p0) {
          textbuf_push_str(lc.text, "R -");
        } else {
          textbuf_push_str(lc.text, "R ");
          push_fixed2(lc.text, std::fabs((d.p1 - d.p0) / (stop - d.p0)));
        }
      }
      b.handle(x0, y0);
      b.handle(x1, y1);
      b.handle(x1, ys);
      break;
    }
  }
}

}  // namespace qx::scene
