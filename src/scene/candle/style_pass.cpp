// The candle chart's other styles over the price pane: hollow, volume and
// delta-shaded candles, OHLC and HLC bars, high-low, columns, Heikin-Ashi and
// the line styles (line, markers, step, area, HLC area, baseline, every trade).
#include <algorithm>
#include <cmath>
#include <limits>

#include "scene/candle/candle_parts.hpp"
#include "scene/nav/quad_util.hpp"

namespace qx::scene {

// Rows are in display order, not code order: code 22 sits between 16 and 17, so a row has to be
// found by its first field and not by its position. That field holds the same numbers that
// draw_chart_style switches on. The table is static, so the returned span stays valid after the
// call.
std::span<const ChartStyleInfo> chart_style_table() {
  static constexpr ChartStyleInfo kTable[] = {
      {0, "candles", "Candles", "Bars and candles"},
      {1, "hollow", "Hollow candles", "Bars and candles"},
      {2, "volume_candles", "Volume candles", "Bars and candles"},
      {3, "bars", "Bars", "Bars and candles"},
      {4, "hlc_bars", "HLC bars", "Bars and candles"},
      {5, "high_low", "High-low", "Bars and candles"},
      {6, "columns", "Columns", "Bars and candles"},
      {7, "heikin_ashi", "Heikin-Ashi", "Bars and candles"},
      {8, "line", "Line", "Lines"},
      {9, "line_markers", "Line with markers", "Lines"},
      {10, "step", "Step line", "Lines"},
      {11, "area", "Area", "Lines"},
      {12, "hlc_area", "HLC area", "Lines"},
      {13, "baseline", "Baseline", "Lines"},
      {14, "tick_line", "Every trade: line", "Lines"},
      {15, "tick_bubbles", "Every trade with bubbles", "Lines"},
      {16, "chains", "Buy and sell chains", "Lines"},
      {22, "price_bubbles", "Price line with trade bubbles (time)", "Lines"},
      {17, "range", "Range bars", "Price moves"},
      {18, "renko", "Renko", "Price moves"},
      {19, "line_break", "Line break", "Price moves"},
      {20, "kagi", "Kagi", "Price moves"},
      {21, "point_figure", "Point and figure", "Price moves"},
  };
  return kTable;
}

namespace candle_detail {
namespace {

// Marks a bar that carries no delta. It is a negative number, so code that reads a delta's sign
// has to test for it first, or such a bar would pass for a falling one.
constexpr int64_t kNone = std::numeric_limits<int64_t>::min();

// Maps bar keys and prices to pixels for one draw call. It holds references to the chart state and
// the layout, so it must not outlive them.
struct Geo {
  const CandleChartState& st;
  const CandleLayout& l;
  Rect cull;  // x0 = 0, the plot's rows, to the plot's right edge
  float s, body_w, wick_w;
  // Gives the centre of a bar's slot, counted leftward from the pane's right edge. With that edge
  // at 800, spacing 10, last 100 and offset 0, key 100 lands on 794 and key 98 on 774. The sum
  // runs in double and narrows to float only at the end, so large keys keep their precision.
  float x(uint64_t key) const {
    const double right_x = l.pane_x + st.view.width;
    return static_cast<float>(
        right_x -
        (static_cast<double>(st.view.last) + st.view.offset - static_cast<double>(key) + 0.5) * st.view.spacing - 1);
  }
  float y(double p) const { return static_cast<float>(price_scale_y(st.scale, p)); }
};

// The top byte is alpha. Colours here are unsigned words with zero meaning "not set" in the
// appearance fields, so callers test for zero before they call this.
Rgba opaque(Rgba c) {
  return c | 0xFF000000u;
}

// A box culled to the plot rows: dropped when outside, its ends pulled in, at least 1 px tall.
void put_box(StyleRun& run, const Geo& g, float x, float w, float y0, float y1, Rgba c, float radius = 0,
             float border_w = 0, Rgba border = 0) {
  // The two y values may come in either order, so callers can pass open and close without sorting
  // them. Only the vertical ends are cut; a box that partly crosses the left or right edge keeps
  // its full width. A bar with equal open and close still shows as a 1 px line.
  float top = std::min(y0, y1), bottom = std::max(y0, y1);
  const Rect& k = g.cull;
  if (bottom < k.y || top > k.y + k.h || x + w < k.x || x > k.x + k.w) return;
  top = std::max(top, k.y);
  bottom = std::min(bottom, k.y + k.h);
  run.quad(make_quad(x, top, w, std::max(bottom - top, 1.0f), c, radius, border_w, border));
}

// Reads run.cull without checking that it is set, so it may run only between the point where
// draw_chart_style sets the clip and the point where it resets it. A non-finite end drops the
// segment, and a clipped width of 0 means nothing of it is left.
void put_segment(StyleRun& run, float x0, float y0, float x1, float y1, float w, Rgba c) {
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
  const Line l = scene_clip_line(make_line(x0, y0, x1, y1, w, c), *run.cull);
  if (l.width == 0) return;
  run.line(l);
}

// Used by the trade styles, which go by the delta whether or not colour-by-delta is switched on. A
// delta of zero counts as rising, and a bar without one falls back to its close against its open.
bool rising_by_delta(const CandleBar& b) {
  return b.delta != kNone ? b.delta >= 0 : b.close >= b.open;
}

// With colour-by-delta the delta's sign makes a bar rising or falling, for its
// wick and border colours as for its body.
bool shown_rising(const CandleChartState& st, const CandleBar& b, bool rising) {
  // A bar without a delta keeps the direction the caller worked out by its own style's rule.
  return st.color_by_delta && b.delta != kNone ? b.delta >= 0 : rising;
}

// Picks the up or down colour, then fades it toward the background by the delta's share of the
// volume. The share maps to 0.45 up to 1, so even a balanced bar stays visible. With volume 100
// and delta -40 the factor is 0.4 * 0.55 + 0.45 = 0.67, and a channel of 200 over a background of
// 0 becomes 134. With no delta or no volume the colour stays at full strength.
Rgba body_color(const CandleChartState& st, const ChartStyle& style, const CandleBar& b, bool rising) {
  const bool has_delta = st.color_by_delta && b.delta != kNone;
  if (has_delta) rising = b.delta >= 0;
  Rgba base = rising ? style.up : style.down;
  if (has_delta && b.volume > 0) {
    // The conversion to double comes before the minus sign, so the negation cannot overflow a
    // 64-bit integer.
    const double mag = b.delta < 0 ? -static_cast<double>(b.delta) : static_cast<double>(b.delta);
    const double gf = std::min(mag / static_cast<double>(b.volume), 1.0) * 0.55 + 0.45;
    Rgba out = 0xFF000000u;
    for (int ch = 0; ch < 3; ++ch) {
      const double a = (base >> (8 * ch)) & 0xFF, bg = (style.bg >> (8 * ch)) & 0xFF;
      // The added 0.5 turns the truncating cast below into rounding.
      const double v = std::isnan(gf) ? bg : (a - bg) * gf + bg + 0.5;
      out |= static_cast<uint32_t>(std::clamp(v, 0.0, 255.0)) << (8 * ch);
    }
    return out;
  }
  return opaque(base);
}

// A chosen border colour wins; zero means none was chosen, and the border becomes the body colour
// darkened by 38 percent. A channel of 200 gives 200 - 76 = 124.
Rgba border_of(Rgba body, Rgba chosen) {
  if (chosen != 0) return opaque(chosen);
  Rgba out = 0xFF000000u;
  for (int ch = 0; ch < 3; ++ch) {
    const double c = (body >> (8 * ch)) & 0xFF;
    out |= static_cast<uint32_t>(std::clamp(c - c * 0.38 + 0.5, 0.0, 255.0)) << (8 * ch);
  }
  return out;
}

// Prices are doubles here because Heikin-Ashi values are averages and can fall between whole
// ticks.
struct Ohlc {
  double open, high, low, close;
};

// Paints back to front: the wick over the full range, the body on top of it, then for a hollow
// candle the hole on top of the body. Changing that order would let the wick show through the
// body. The caller decides direction, colour and width, so plain, hollow, volume and Heikin-Ashi
// candles can share this.
void candle(StyleRun& run, const Geo& g, const CandleChartState& st, const ChartStyle& style, uint64_t key,
            const Ohlc& v, Rgba body, bool rising, float body_w, bool borders, bool hollow) {
  const CandleAppearance& ap = st.appearance;
  const float x = g.x(key);
  // A wick colour of zero means not set, and the wick then takes the body's colour.
  const Rgba wick = opaque((rising ? ap.up_wick : ap.down_wick) ? (rising ? ap.up_wick : ap.down_wick) : body);
  put_box(run, g, std::round(x - g.wick_w / 2), g.wick_w, g.y(v.high), g.y(v.low), wick);
  float bw = 0;
  Rgba bc = 0;
  // A border needs a body at least 3 px wide and something that asks for it: a theme with up_deep
  // set, a chosen border colour or a chosen border width.
  if (borders && body_w >= 3 && (style.up_deep != 0 || ap.up_border || ap.down_border || ap.border_px > 0)) {
    bw = ap.border_px > 0 ? std::max(std::round(ap.border_px * g.s), 1.0f) : std::max(g.s, 1.0f);
    bc = border_of(body, rising ? ap.up_border : ap.down_border);
  }
  const float y0 = g.y(v.open), y1 = g.y(v.close);
  put_box(run, g, std::round(x - body_w / 2), body_w, y0, y1, body, 0, bw, bc);
  // The hole is a box in the background colour, not a gap, so it also hides the wick and whatever
  // was drawn beneath the candle. Bodies under 3 px either way stay filled, as the rim would take
  // up nearly all of them.
  if (hollow && body_w >= 3 && std::fabs(y1 - y0) >= 3) {
    const float in = std::max(std::round(g.s), 1.0f);
    put_box(run, g, std::round(x - body_w / 2) + in, body_w - 2 * in, std::min(y0, y1) + in, std::max(y0, y1) - in,
            opaque(style.bg));
  }
}

// A source outside 1 to 6, zero included, gives the close. The averages are taken in double, so a
// high of 101 and a low of 100 give 100.5 and not a whole tick.
double source_of(const CandleBar& b, uint8_t source) {
  const double o = static_cast<double>(b.open), h = static_cast<double>(b.high), l = static_cast<double>(b.low),
               c = static_cast<double>(b.close);
  switch (source) {
    case 1:
      return o;
    case 2:
      return h;
    case 3:
      return l;
    case 4:
      return (h + l) / 2;
    case 5:
      return (h + l + c) / 3;
    case 6:
      return (o + h + l + c) / 4;
    default:
      return c;
  }
}

struct Pt {
  float x, y;
};

// Value of a polyline at x (linear between points); none outside unless an end matches exactly.
std::optional<float> at_x(const std::vector<Pt>& p, float x) {
  // The points must be in ascending x, since the lookup is a binary search. Between (10, 100) and
  // (20, 120), x = 15 gives 110.
  if (p.empty()) return std::nullopt;
  if (x < p.front().x || x > p.back().x) {
    if (x == p.front().x) return p.front().y;
    if (x == p.back().x) return p.back().y;
    return std::nullopt;
  }
  const auto it = std::lower_bound(p.begin(), p.end(), x, [](const Pt& a, float v) { return a.x < v; });
  // The first point has nothing before it to interpolate from, so its own y is the answer.
  if (it == p.begin()) return it->y;
  const Pt& b = *it;
  const Pt& a = *(it - 1);
  if (b.x == a.x) return b.y;
  return a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x);
}

// Fills the space between two lines with vertical strips, each sampled at its middle and stacked
// from n bands whose alpha runs from a1 to a2. c1 is used where the first line is higher on
// screen, which means a smaller y, and c2 where it is lower. With n = 8 and alphas 0.32 to 0.04,
// the first band gets 0.3025 and the last 0.0575.
void fill_between(StyleRun& run, const Geo& g, const std::vector<Pt>& first, const std::vector<Pt>& second, float strip,
                  int n, float a1, float a2, Rgba c1, Rgba c2) {
  // The two lists are meant to be built point for point from the same bars, as the x range is
  // taken from the first list alone.
  if (first.size() != second.size() || first.size() < 2) return;
  const float lo = std::max(first.front().x, g.cull.x), hi = std::min(first.back().x, g.cull.x + g.cull.w);
  if (hi <= std::floor(lo)) return;
  const float m = std::max(std::round(strip), 1.0f);
  // Strips start on a whole pixel and are a whole number of pixels wide, so they meet without
  // overlapping. Overlaps would show as darker stripes, because the fill is translucent.
  for (float o = std::floor(lo); o < hi; o += m) {
    const float sx = std::clamp(o + m / 2, lo, hi);
    const auto v = at_x(first, sx), h = at_x(second, sx);
    if (!v || !h) continue;
    const Rgba c = *v <= *h ? c1 : c2;
    for (int i = 0; i < n; ++i) {
      // One band's end is rounded from the same fraction as the next band's start, so the stack
      // has neither gaps nor doubled rows.
      const float p0 = std::round(*v + static_cast<float>(i) / n * (*h - *v));
      const float p1 = std::round(*v + static_cast<float>(i + 1) / n * (*h - *v));
      // A band that rounds to no height has to be skipped here, because put_box would stretch it
      // to 1 px and lay it over its neighbour.
      if (std::fabs(p1 - p0) < 0.5f) continue;
      const double f = std::clamp(a1 + (i + 0.5) * (a2 - a1) / n, 0.0, 1.0);
      put_box(run, g, o, m, p0, p1, alpha_scaled(c, f));
    }
  }
}

void polyline(StyleRun& run, const std::vector<Pt>& p, float w, Rgba c) {
  for (size_t i = 1; i < p.size(); ++i) put_segment(run, p[i - 1].x, p[i - 1].y, p[i].x, p[i].y, w, c);
}

// The zone offset is looked up for the instant t itself. The result is for aligning and printing
// labels; bar times stay in the unshifted clock and should not be compared with it.
int64_t local_ns(const core::Instrument& inst, int64_t t) {
  return t + candle_zone_offset_ns(inst.session, t);
}

// Draws codes 15, 16 and 22 from the bars' closes. Code 16 links each side's bars into its own
// chain and returns early. The other two draw a price line with a bubble per bar sized by volume,
// and code 22 then adds its own time labels.
void draw_trade_styles(StyleRun& run, const Geo& g, const CandleChartState& st, const CandleChartInput& in,
                       const core::Instrument& inst, const ChartStyle& style, size_t from, size_t to) {
  const auto bars = in.bars;
  const uint8_t code = st.chart_style;
  const float s = g.s;
  const float lw = std::max(2 * s, 1.5f);
  double V = 1;
  // The largest volume in the drawn range sets the bubble scale, so bubbles change size as the
  // view moves. Starting from 1 keeps the later division away from zero.
  for (size_t i = from; i < to; ++i) V = std::max(V, static_cast<double>(bars[i].volume));
  if (V < 2) V = 1;
  // Price bubbles place bars by time: a mean bar duration maps ns to pixels.
  double D = 1;
  // Bars opening at 0, 10 and 40 s have a mean duration of 20 s; at a spacing of 10 px that makes
  // k half a pixel per second. The floor of 1 ns covers bars that all share one open time.
  if (bars.size() > 1)
    D = std::max(static_cast<double>(bars.back().open_ns - bars.front().open_ns) / static_cast<double>(bars.size() - 1),
                 1.0);
  const double k = g.st.drawn_spacing / D;
  const float x_last = g.x(bars.back().index);
  // For code 22 the last bar keeps its usual place and the others are set back from it by elapsed
  // time. In the example above, the bar at 10 s lands 15 px left of the one at 40 s.
  const auto x_of = [&](const CandleBar& b) {
    if (code != 22) return g.x(b.index);
    return static_cast<float>(x_last - static_cast<double>(bars.back().open_ns - b.open_ns) * k);
  };
  std::vector<Pt> pts;
  for (size_t i = from; i < to; ++i) pts.push_back({x_of(bars[i]), g.y(double(bars[i].close))});
  if (code == 16) {
    polyline(run, pts, std::max(s, 1.0f), alpha_scaled(style.label_text, 0.55));
    // The rising chain is drawn first, so the falling one lies on top where they cross. Each
    // segment joins two bars of the same side and passes over those of the other side between
    // them.
    for (int side = 1; side >= 0; --side) {
      const Pt* prev = nullptr;
      for (size_t i = from; i < to; ++i) {
        if (rising_by_delta(bars[i]) != (side == 1)) continue;
        const Pt& p = pts[i - from];
        if (prev)
          put_segment(run, prev->x, prev->y, p.x, p.y, std::max(1.5f * s, 1.0f),
                      alpha_scaled(side ? style.up : style.down, 0.9));
        prev = &p;
      }
    }
    // The dots are at least 4 px wide, so below 3 px per bar they would merge into a band.
    if (g.st.drawn_spacing >= 3) {
      const float F = std::max(2.5f * s, 2.0f);
      for (size_t i = from; i < to; ++i) {
        const Pt& p = pts[i - from];
        // A corner radius of half the box's width turns the square into a disc; the bubbles and
        // line markers use the same trick.
        put_box(run, g, p.x - F, 2 * F, p.y - F, p.y + F, opaque(rising_by_delta(bars[i]) ? style.up : style.down), F);
      }
    }
    return;
  }
  polyline(run, pts, code == 22 ? lw : std::max(1.5f * s, 1.0f), style.accent);
  for (size_t i = from; i < to; ++i) {
    const Pt& p = pts[i - from];
    // The square root keeps one huge trade from shrinking the rest to nothing. At scale 1, zero
    // volume gives a radius of 2 px, a quarter of the largest volume gives 0.5 * 8 + 2 = 6 px, and
    // the largest gives 10 px.
    const float r =
        static_cast<float>(std::sqrt(std::max(static_cast<double>(bars[i].volume), 0.0) / V) * (10 * s - lw) + lw);
    if (p.x + r < g.cull.x || p.x - r > g.cull.x + g.cull.w) continue;
    put_box(run, g, p.x - r, 2 * r, p.y - r, p.y + r,
            alpha_scaled(rising_by_delta(bars[i]) ? style.up : style.down, 0.6), r);
  }
  if (code != 22) return;
  static constexpr int64_t kSteps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200};
  // The time covered by 90 scaled pixels, so that labels keep at least that distance. With 20 s
  // bars at 10 px spacing it is 180 s, and the first step in the table that is long enough is 300
  // s. If even two hours is too short, the step stays at one day.
  const double want = 90 * s * D / std::max(g.st.drawn_spacing, 0.01f);
  int64_t step = 86'400'000'000'000;
  for (int64_t sec : kSteps)
    if (static_cast<double>(sec) * 1e9 >= want) {
      step = sec * 1'000'000'000;
      break;
    }
  const auto t_at = [&](double x) { return bars.back().open_ns - static_cast<int64_t>((x_last - x) / k); };
  const int64_t t0 = t_at(0) - step, t1 = t_at(g.cull.x + g.cull.w);
  const int64_t l0 = local_ns(inst, t0);
  // Moves the start back to a multiple of the step in local time, so labels fall on round local
  // times even where the zone offset is not a multiple of the step. Adding the step before the
  // second remainder keeps the result non-negative for negative times.
  int64_t t = t0 - (((l0 % step) + step) % step);
  for (; t <= t1 && run.times < kTimeLabels; t += step) {
    const float x = static_cast<float>(x_last - static_cast<double>(bars.back().open_ns - t) * k);
    if (x < 0 || x > g.cull.x + g.cull.w) continue;
    TextBuf label;
    candle_time_label(local_ns(inst, t), false, step < 60'000'000'000, label);
    run.time_text(x, g.l.axis_top + g.l.row / 2, style.label_text, g.l.font, textbuf_as_str(label));
  }
}

// Needs the bricks sorted by key. The pointer it returns points into the caller's span, and null
// means the bar has no brick.
const Brick* brick_of(std::span<const Brick> bricks, uint64_t key) {
  const auto it =
      std::lower_bound(bricks.begin(), bricks.end(), key, [](const Brick& b, uint64_t k) { return b.key < k; });
  return it != bricks.end() && it->key == key ? &*it : nullptr;
}

// A bar with a brick is drawn from the brick's ends. A bar without one is drawn from its own open
// and close at half strength.
void draw_renko(StyleRun& run, const Geo& g, const CandleChartState& st, const CandleChartInput& in,
                const ChartStyle& style, size_t from, size_t to) {
  const float bw = std::max(std::floor(g.st.drawn_spacing * 0.9f), 1.0f);
  for (size_t i = from; i < to; ++i) {
    const CandleBar& b = in.bars[i];
    const Brick* br = brick_of(in.bricks, b.index);
    int64_t lo, hi;
    Rgba c;
    bool found = br != nullptr;
    if (found) {
      if (br->from == br->to) continue;
      lo = std::min(br->from, br->to);
      hi = std::max(br->from, br->to);
      c = opaque(br->to >= br->from ? style.up : style.down);
    } else {
      lo = std::min(b.open, b.close);
      hi = std::max(b.open, b.close);
      c = alpha_scaled(opaque(b.close >= b.open ? style.up : style.down), 0.5);
    }
    const float x = g.x(b.index);
    // The wick is drawn only when the bar traded beyond the body, and before the body so that it
    // stays behind. It is opaque even when the body is at half strength.
    if (b.high > hi || b.low < lo)
      put_box(run, g, std::round(x - g.wick_w / 2), g.wick_w, g.y(double(b.high)), g.y(double(b.low)), opaque(c));
    put_box(run, g, std::round(x - bw / 2), bw, g.y(double(hi)), g.y(double(lo)), c);
    if (found && st.box_ticks > 0) {
      // Splits a brick covering several boxes with lines in the background colour. From 100 to 130
      // with 10-tick boxes n is 3, which gives lines at 110 and 120. The count stops at 15, so a
      // very tall brick stays cheap to draw.
      const int64_t n = (hi - lo) / st.box_ticks;
      for (int64_t k = 1; n >= 2 && k <= std::min<int64_t>(n - 1, 15); ++k) {
        const float y = g.y(double(lo + k * st.box_ticks));
        put_segment(run, std::round(x - bw / 2), y, std::round(x - bw / 2) + bw, y, std::max(g.s, 1.0f),
                    alpha_scaled(style.bg, 0.8));
      }
    }
  }
}

// Rebuilds the lines from the first bar on every call, since each line depends on those before it;
// starting at the visible range would change the shapes while scrolling. No line exists until a
// close differs from the first one.
void draw_line_break(StyleRun& run, const Geo& g, const CandleChartState& st, const CandleChartInput& in,
                     const core::Instrument& inst, const ChartStyle& style) {
  struct BreakLine {
    int64_t start, end;
    uint64_t key;
  };
  std::vector<BreakLine> lines;
  const auto bars = in.bars;
  const size_t N = std::max<size_t>(st.line_break, 1);
  int64_t first_close = bars.front().close;
  for (const CandleBar& b : bars) {
    if (lines.empty()) {
      if (b.close != first_close) lines.push_back({first_close, b.close, b.index});
      continue;
    }
    const BreakLine& last = lines.back();
    const bool up = last.end > last.start;
    // A close beyond the last line's end in the same direction extends the run and starts where
    // that line ended.
    if ((up && b.close > last.end) || (!up && b.close < last.end)) {
      lines.push_back({last.end, b.close, b.index});
      continue;
    }
    int64_t lo = std::numeric_limits<int64_t>::max(), hi = std::numeric_limits<int64_t>::min();
    for (size_t k = lines.size() > N ? lines.size() - N : 0; k < lines.size(); ++k) {
      lo = std::min({lo, lines[k].start, lines[k].end});
      hi = std::max({hi, lines[k].start, lines[k].end});
    }
    if ((up && b.close < lo) || (!up && b.close > hi)) lines.push_back({last.start, b.close, b.index});
  }
  const float w = std::max(std::floor(0.9f * g.st.drawn_spacing), 1.0f);
  // Number of slots between time labels: at scale 1 and a spacing of 20 px, 90 / 20 rounds up to
  // 5.
  const int64_t every = std::max<int64_t>(static_cast<int64_t>(std::ceil(90 * g.s / g.st.drawn_spacing)), 1);
  for (size_t i = 0; i < lines.size(); ++i) {
    // Lines fill consecutive slots that end at the view's last one, whatever bars they came from:
    // with 5 lines and last at 100 they take slots 96 to 100. The line's key is kept only to look
    // up the time for its label.
    const int64_t slot = g.st.view.last - static_cast<int64_t>(lines.size() - 1 - i);
    const float x = g.x(static_cast<uint64_t>(slot));
    if (x < -w || x > g.cull.x + g.cull.w + w) continue;
    const BreakLine& ln = lines[i];
    put_box(run, g, std::round(x - w / 2), w, g.y(double(ln.start)), g.y(double(ln.end)),
            opaque(ln.end > ln.start ? style.up : style.down));
    if (slot % every == 0 && run.times < kTimeLabels) {
      for (const CandleBar& b : bars)
        if (b.index == ln.key) {
          TextBuf label;
          candle_time_label(local_ns(inst, b.open_ns), false, false, label);
          run.time_text(x, g.l.axis_top + g.l.row / 2, style.label_text, g.l.font, textbuf_as_str(label));
          break;
        }
    }
  }
}

// Walks every brick, including those left of the view, because the thickness at any point depends
// on all earlier highs and lows. Only the drawing is limited to the window.
void draw_kagi(StyleRun& run, const Geo& g, const CandleChartState& st, const CandleChartInput& in,
               const ChartStyle& style, size_t from, size_t to) {
  (void)st;
  const auto bars = in.bars;
  const uint64_t k0 = bars[from].index, k1 = bars[to - 1].index;
  const auto has_bar = [&](uint64_t key) {
    const auto it =
        std::lower_bound(bars.begin(), bars.end(), key, [](const CandleBar& bar, uint64_t k) { return bar.index < k; });
    return it != bars.end() && it->index == key;
  };
  bool thick = false;
  std::optional<int64_t> high_up, low_down;
  const Brick* prev = nullptr;
  bool prev_drawn = false;
  for (const Brick& b : in.bricks) {
    if (b.from == b.to) continue;
    const bool rising = b.to > b.from;
    if (rising) {
      // The line turns thick when a rise passes the highest end of all earlier rises, and thin
      // when a fall passes the lowest end of all earlier falls. After a rise to 110 and a fall to
      // 104, a rise to 115 makes it thick and a later fall to 103 makes it thin.
      if (high_up && b.to > *high_up) thick = true;
      high_up = high_up ? std::max(*high_up, b.to) : b.to;
    } else {
      if (low_down && b.to < *low_down) thick = false;
      low_down = low_down ? std::min(*low_down, b.to) : b.to;
    }
    // Adding 1 to the key admits the brick just before the window. Subtracting 1 from k0 instead
    // would wrap around when k0 is zero, as the keys are unsigned.
    const bool in_window = b.key + 1 >= k0 && b.key <= k1 && has_bar(b.key);
    const float w = thick ? std::max(3 * g.s, 2.0f) : std::max(g.s, 1.0f);
    const Rgba c = opaque(thick ? style.up : style.down);
    if (in_window) {
      const float x = g.x(b.key);
      put_segment(run, x, g.y(double(b.from)), x, g.y(double(b.to)), w, c);
      // The horizontal link at the turn is also drawn when the previous brick lies left of the
      // window, so the line enters from the edge instead of starting in mid-air. It takes the
      // thickness of the brick it leads to.
      if (prev && (prev_drawn || (prev->key < k0 && has_bar(prev->key))))
        put_segment(run, g.x(prev->key), g.y(double(b.from)), x, g.y(double(b.from)), w, c);
    }
    prev = &b;
    prev_drawn = in_window;
  }
  const CandleBar& last = bars[to - 1];
  // A forming bar that has no brick yet shows as a thin, half-strength stroke from its open to its
  // close, whatever the current thickness.
  if (last.forming == 1 && !brick_of(in.bricks, last.index)) {
    const float x = g.x(last.index);
    put_segment(run, x, g.y(double(last.open)), x, g.y(double(last.close)), std::max(g.s, 1.0f),
                alpha_scaled(opaque(last.close >= last.open ? style.up : style.down), 0.5));
  }
}

// One column's marks, one for every box [p, p + box) from `lo` up to `hi`, centred on the
// box's middle. Where a box is under a pixel, each mark stands for as many boxes as make a
// pixel: a zoomed-out or wide-ranging chart keeps its columns rather than losing them.
void pnf_column_boxes(StyleRun& run, const Geo& g, const ChartStyle& style, float x, int64_t lo, int64_t hi, bool is_x,
                      int64_t box, double vis_lo, double vis_hi, double factor) {
  const float col_w = std::max(std::floor(0.9f * g.st.drawn_spacing), 1.0f);
  const float lw = std::max(g.s, 1.0f);
  const int64_t boxes = (hi - lo) / box;
  if (boxes <= 0) return;
  const double mid = (static_cast<double>(lo) + static_cast<double>(hi)) / 2;
  // A box's height is measured around the column's middle, as it can differ from place to place if
  // the scale is not linear.
  const double px = std::fabs(g.y(mid + box / 2.0) - g.y(mid - box / 2.0));
  // A box 0.25 px tall gives groups of 4. A height of zero or NaN fails the px > 0 test and leaves
  // the group at 1, which avoids dividing by it.
  const int64_t group = px >= 1 || !(px > 0) ? 1 : std::min<int64_t>(static_cast<int64_t>(std::ceil(1 / px)), boxes);
  for (int64_t i = 0; i < boxes; i += group) {
    const int64_t n = std::min(group, boxes - i);
    const double p0 = static_cast<double>(lo) + static_cast<double>(i) * static_cast<double>(box);
    const double p1 = p0 + static_cast<double>(n) * static_cast<double>(box);
    if (p1 < vis_lo - static_cast<double>(box) || p0 > vis_hi + static_cast<double>(box)) continue;
    const float y0 = g.y(p1), y1 = g.y(p0);
    const float h = std::fabs(y1 - y0);
    // The last group can hold fewer boxes than the others and come out under a pixel, and it is
    // then left out.
    if (h < 1) continue;
    const float half = std::max(std::min(h, col_w) * 0.8f, 1.0f) / 2;
    const float cy = (y0 + y1) / 2;
    if (is_x) {
      const Rgba col = alpha_scaled(style.up, factor);
      put_segment(run, x - half, cy - half, x + half, cy + half, lw, col);
      put_segment(run, x - half, cy + half, x + half, cy - half, lw, col);
    } else {
      // A ring is a filled disc with a smaller background disc on top. The inner one is drawn only
      // if it would be more than 1 px wide; smaller rings stay solid.
      put_box(run, g, x - half, 2 * half, cy - half, cy + half, alpha_scaled(style.down, factor), half);
      if (half * 2 > 2 * lw + 1)
        put_box(run, g, x - half + lw, 2 * half - 2 * lw, cy - half + lw, cy + half - lw, opaque(style.bg), half - lw);
    }
  }
}

// Rounds down for negative prices too, where integer division would round toward zero: -7 with a
// box of 5 gives -10, not -5.
int64_t pnf_floor(int64_t x, int64_t box) {
  return static_cast<int64_t>(std::floor(static_cast<double>(x) / static_cast<double>(box))) * box;
}
int64_t pnf_ceil(int64_t x, int64_t box) {
  return static_cast<int64_t>(std::ceil(static_cast<double>(x) / static_cast<double>(box))) * box;
}

// Point and figure: a column of crosses for every rise and of rings for every fall, one
// after the other. A column's record runs from its first box to its last, so its order
// says which way it went (its bar may close against that way: a rise that gave back part
// of its boxes before the turn is still a rise); a record without a box is not drawn.
void draw_point_figure(StyleRun& run, const Geo& g, const CandleChartState& st, const CandleChartInput& in,
                       const ChartStyle& style, size_t from, size_t to) {
  // The box size is a divisor further on, so an unset size of zero becomes 1.
  const int64_t box = std::max<int64_t>(st.box_ticks, 1);
  const PriceScale& ps = g.st.scale;
  // Turns the pane's bottom and top pixel rows back into prices, so boxes outside them can be
  // skipped. The two are sorted afterwards, which keeps the range right whichever way the scale
  // runs.
  const double a = std::round(price_scale_value_at_y(ps, ps.top + ps.height - 0.5));
  const double b = std::round(price_scale_value_at_y(ps, ps.top + 0.5));
  const double vis_lo = std::min(a, b), vis_hi = std::max(a, b);
  const auto bars = in.bars;
  const uint64_t k0 = bars[from].index, k1 = bars[to - 1].index;
  for (const Brick& br : in.bricks) {
    if (br.from == br.to || br.key < k0 || br.key > k1) continue;
    bool shown = false;
    for (size_t i = from; i < to && !shown; ++i) shown = bars[i].index == br.key;
    if (!shown) continue;
    pnf_column_boxes(run, g, style, g.x(br.key), std::min(br.from, br.to), std::max(br.from, br.to), br.to > br.from,
                     box, vis_lo, vis_hi, 1.0);
  }
  // The forming bar has no column yet: it shows the boxes its range covers so far, from
  // the box under its low to the box over its high, crosses when it is rising.
  const CandleBar& last = bars[to - 1];
  if (last.forming == 1 && !brick_of(in.bricks, last.index))
    pnf_column_boxes(run, g, style, g.x(last.index), pnf_floor(last.low, box), pnf_ceil(last.high, box),
                     last.close >= last.open, box, vis_lo, vis_hi, 0.5);
}

}  // namespace

// Entry point for the styles. It works out sizes and the bar range, sets the clip in run.cull,
// lets one case or helper draw, and clears the clip at the end. Plain candles without
// colour-by-delta return at once with nothing drawn here.
void draw_chart_style(StyleRun& run, CandleChartState& st, const CandleChartInput& in, const core::Instrument& inst,
                      const ChartStyle& style) {
  const CandleLayout& l = run.l;
  const uint8_t code = st.chart_style;
  if (code == kStyleCandles && !st.color_by_delta) return;
  // The helpers read the first and last bar without checking, so this return has to come before
  // any of them.
  if (in.bars.empty() || st.visible_count == 0) return;
  const float s = l.scale;
  const double spacing = st.drawn_spacing;
  // A body percentage of zero means not set and becomes 70; other values are held between 10 and
  // 100. At a spacing of 10 px the default body is 7 px wide.
  const uint32_t pct = st.appearance.body_pct == 0 ? 70 : std::clamp<uint32_t>(st.appearance.body_pct, 10, 100);
  Geo g{st,
        l,
        Rect{0, l.header_h, l.pane_x + l.pane_w, l.main_h},
        s,
        std::max(std::floor(static_cast<float>(spacing * pct / 100.0)), 1.0f),
        std::max(st.appearance.wick_px > 0 ? std::round(s * st.appearance.wick_px) : std::round(s), 1.0f)};
  run.cull = g.cull;
  // Takes one extra bar on each side of the view, so that lines run on to the pane's edges. With
  // first_visible 50 and 20 visible bars, it covers bars 49 to 70.
  const size_t from = st.first_visible > 0 ? st.first_visible - 1 : 0;
  const size_t to = std::min(in.bars.size(), st.first_visible + st.visible_count + 1);
  const auto bars = in.bars;
  const auto ohlc = [](const CandleBar& b) {
    return Ohlc{double(b.open), double(b.high), double(b.low), double(b.close)};
  };
  switch (code) {
    case 0:
    case 1:
    case 2: {
      double V = 1;
      if (code == 2) {
        for (size_t i = from; i < to; ++i) V = std::max(V, static_cast<double>(bars[i].volume));
        if (V < 2) V = 1;
      }
      for (size_t i = from; i < to; ++i) {
        const CandleBar& b = bars[i];
        bool rising = b.close >= b.open;
        // Hollow candles take their colour from the previous close, but the hole depends on the
        // close being above the open. With a previous close of 110, an open of 100 and a close of
        // 105, the candle is hollow in the falling colour.
        if (code == 1) rising = b.close >= (i == from ? b.open : bars[i - 1].close);
        float bw = g.body_w;
        // The largest volume in range gets 80 percent of the spacing and the rest their share of
        // it. At a spacing of 20 px that is 16 px, and a quarter of the volume gives 4 px.
        if (code == 2)
          bw = std::max(std::round(static_cast<float>(static_cast<double>(b.volume) * spacing * 0.8 / V)), 1.0f);
        rising = shown_rising(st, b, rising);
        candle(run, g, st, style, b.index, ohlc(b), body_color(st, style, b, rising), rising, bw, code != 2,
               code == 1 && b.close > b.open);
      }
      break;
    }
    case 7: {
      double ha_open = 0, ha_close = 0;
      // Starts at the first bar, not the first drawn one, because each open is the middle of the
      // previous averaged candle; starting later would change the candles while scrolling. A first
      // bar of 10, 20, 10, 12 gives open 11 and close 13, so the next open is 12.
      for (size_t i = 0; i < to; ++i) {
        const CandleBar& b = bars[i];
        const double o = double(b.open), h = double(b.high), lo = double(b.low), c = double(b.close);
        const double close = (o + h + lo + c) / 4;
        const double open = i == 0 ? (o + c) / 2 : (ha_open + ha_close) / 2;
        ha_open = open;
        ha_close = close;
        if (i < from) continue;
        // The averaged open can lie outside the bar's own range, so high and low are widened to
        // take it in.
        const Ohlc v{open, std::max({h, open, close}), std::min({lo, open, close}), close};
        const bool rising = shown_rising(st, b, close >= open);
        candle(run, g, st, style, b.index, v, body_color(st, style, b, rising), rising, g.body_w, true, false);
      }
      break;
    }
    case 3:
    case 4:
    case 17: {
      const float w = g.wick_w;
      // Each arm is 35 percent of the spacing, which leaves a gap between one bar's close arm and
      // the next bar's open arm unless the bars are very narrow.
      const float A = std::max(std::floor(static_cast<float>(spacing * 0.35)), 1.0f);
      for (size_t i = from; i < to; ++i) {
        const CandleBar& b = bars[i];
        const Rgba c = body_color(st, style, b, b.close >= b.open);
        const float X = std::round(g.x(b.index));
        put_box(run, g, X - std::floor(w / 2), w, g.y(double(b.high)), g.y(double(b.low)), c);
        // The open is the arm on the left and the close the one on the right. HLC bars leave out
        // the left one; range bars are drawn just like ordinary bars.
        if (code != 4) {
          const float yo = std::round(g.y(double(b.open)));
          put_box(run, g, X - A, A, yo, yo + w, c);
        }
        const float yc = std::round(g.y(double(b.close)));
        put_box(run, g, X + std::ceil(w / 2), A, yc, yc + w, c);
      }
      break;
    }
    case 5: {
      for (size_t i = from; i < to; ++i) {
        const CandleBar& b = bars[i];
        const float x = g.x(b.index);
        const float yh = g.y(double(b.high)), yl = g.y(double(b.low));
        put_box(run, g, std::round(x - g.body_w / 2), g.body_w, yh, yl, body_color(st, style, b, b.close >= b.open));
        // Price labels need at least 30 scaled pixels per bar, or neighbouring ones would run into
        // each other.
        if (spacing >= 30 * s) {
          TextBuf hi, lo;
          push_price_ticks(hi, b.high, inst.tick_units, inst.price_exp);
          push_price_ticks(lo, b.low, inst.tick_units, inst.price_exp);
          run.text(x, yh - 0.7f * l.font, style.label_text, l.font, 1, true, textbuf_as_str(hi));
          run.text(x, yl + 0.7f * l.font, style.label_text, l.font, 1, true, textbuf_as_str(lo));
        }
      }
      break;
    }
    case 6: {
      for (size_t i = from; i < to; ++i) {
        const CandleBar& b = bars[i];
        // Only the view's first bar has no previous close; a scrolled window's first drawn bar has one.
        bool rising = b.close >= (i == 0 ? b.open : bars[i - 1].close);
        // When colour-by-delta is on but this bar has no delta, its own open replaces the previous
        // close in the comparison.
        if (st.color_by_delta && b.delta == kNone) rising = b.close >= b.open;
        const Rgba base = body_color(st, style, b, rising);
        const Rgba c = (base & 0x00FFFFFFu) | (base & 0x80000000u);
        // Columns stand on the bottom of the pane, not on a zero price, so their heights compare
        // only within the current scale.
        put_box(run, g, std::round(g.x(b.index) - g.body_w / 2), g.body_w, g.y(double(b.close)), g.cull.y + g.cull.h,
                c);
      }
      break;
    }
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14: {
      const float lw = std::max(2 * s, 1.5f);
      std::vector<Pt> pts, highs, lows, bottom;
      for (size_t i = from; i < to; ++i) {
        const CandleBar& b = bars[i];
        const float x = g.x(b.index);
        pts.push_back({x, g.y(source_of(b, st.source))});
        if (code == 12) {
          highs.push_back({x, g.y(double(b.high))});
          lows.push_back({x, g.y(double(b.low))});
          // The HLC area uses the close even when another source is selected, so its middle line
          // stays between the high and low lines.
          pts.back().y = g.y(double(b.close));
        }
        bottom.push_back({x, g.cull.y + g.cull.h});
      }
      const float strip = std::max(3 * s, 2.0f);
      if (code == 11) {
        fill_between(run, g, pts, bottom, strip, 8, 0.32f, 0.04f, style.accent, style.accent);
        polyline(run, pts, lw, style.accent);
      } else if (code == 12) {
        fill_between(run, g, highs, pts, strip, 1, 0.22f, 0.22f, style.up, style.up);
        fill_between(run, g, pts, lows, strip, 1, 0.22f, 0.22f, style.down, style.down);
        polyline(run, highs, 0.6f * lw, alpha_scaled(style.up, 0.9));
        polyline(run, lows, 0.6f * lw, alpha_scaled(style.down, 0.9));
        polyline(run, pts, lw, style.accent);
      } else if (code == 13) {
        // The baseline's percentage counts up from the bottom of the pane. At 25 percent, with
        // rows starting at 50 and a height of 400, it sits at y = 0.75 * 400 + 50 = 350.
        const float base = (1 - st.baseline_pct / 100.0f) * g.cull.h + g.cull.y;
        std::vector<Pt> base_line;
        for (const Pt& p : pts) base_line.push_back({p.x, base});
        fill_between(run, g, pts, base_line, strip, 1, 0.30f, 0.30f, style.up, style.down);
        // Each segment takes one colour, chosen by whether its midpoint lies above the baseline,
        // so a segment that crosses it is not split.
        for (size_t i = 1; i < pts.size(); ++i)
          put_segment(run, pts[i - 1].x, pts[i - 1].y, pts[i].x, pts[i].y, lw,
                      (pts[i - 1].y + pts[i].y) / 2 <= base ? style.up : style.down);
        put_segment(run, 0, base, g.cull.x + g.cull.w, base, std::max(s, 1.0f), alpha_scaled(style.label_text, 0.7));
      } else if (code == 10) {
        // Holds the previous value up to the new bar's x and then jumps, so the vertical part
        // stands at the bar where the value changed.
        for (size_t i = 1; i < pts.size(); ++i) {
          put_segment(run, pts[i - 1].x, pts[i - 1].y, pts[i].x, pts[i - 1].y, lw, style.accent);
          put_segment(run, pts[i].x, pts[i - 1].y, pts[i].x, pts[i].y, lw, style.accent);
        }
      } else {
        polyline(run, pts, code == 14 ? std::max(1.5f * s, 1.0f) : lw, style.accent);
        if (code == 9 && spacing >= 4) {
          const float F = std::max(2.5f * s, 2.0f);
          for (const Pt& p : pts) put_box(run, g, p.x - F, 2 * F, p.y - F, p.y + F, style.accent, F);
        }
      }
      break;
    }
    case 15:
    case 16:
    case 22:
      draw_trade_styles(run, g, st, in, inst, style, from, to);
      break;
    case 18:
      draw_renko(run, g, st, in, style, from, to);
      break;
    case 19:
      draw_line_break(run, g, st, in, inst, style);
      break;
    case 20:
      draw_kagi(run, g, st, in, style, from, to);
      break;
    case 21:
      draw_point_figure(run, g, st, in, style, from, to);
      break;
    // An unknown code draws nothing but still reaches the reset below.
    default:
      break;
  }
  // The cases leave with break and not return so that this line runs; a return from inside the
  // switch would leave the clip set on the run.
  run.cull.reset();
}

}  // namespace candle_detail
}  // namespace qx::scene
