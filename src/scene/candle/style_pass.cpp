// The candle chart's other styles over the price pane: hollow, volume and
// delta-shaded candles, OHLC and HLC bars, high-low, columns, Heikin-Ashi and
// the line styles (line, markers, step, area, HLC area, baseline, every trade).
#include <algorithm>
#include <cmath>
#include <limits>

#include "scene/candle/candle_parts.hpp"
#include "scene/nav/quad_util.hpp"

namespace qx::scene {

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

constexpr int64_t kNone = std::numeric_limits<int64_t>::min();

struct Geo {
  const CandleChartState& st;
  const CandleLayout& l;
  Rect cull;  // x0 = 0, the plot's rows, to the plot's right edge
  float s, body_w, wick_w;
  float x(uint64_t key) const {
    const double right_x = l.pane_x + st.view.width;
    return static_cast<float>(
        right_x -
        (static_cast<double>(st.view.last) + st.view.offset - static_cast<double>(key) + 0.5) * st.view.spacing - 1);
  }
  float y(double p) const { return static_cast<float>(price_scale_y(st.scale, p)); }
};

Rgba opaque(Rgba c) {
  return c | 0xFF000000u;
}

// A box culled to the plot rows: dropped when outside, its ends pulled in, at least 1 px tall.
void put_box(StyleRun& run, const Geo& g, float x, float w, float y0, float y1, Rgba c, float radius = 0,
             float border_w = 0, Rgba border = 0) {
  float top = std::min(y0, y1), bottom = std::max(y0, y1);
  const Rect& k = g.cull;
  if (bottom < k.y || top > k.y + k.h || x + w < k.x || x > k.x + k.w) return;
  top = std::max(top, k.y);
  bottom = std::min(bottom, k.y + k.h);
  run.quad(make_quad(x, top, w, std::max(bottom - top, 1.0f), c, radius, border_w, border));
}

void put_segment(StyleRun& run, float x0, float y0, float x1, float y1, float w, Rgba c) {
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
  const Line l = scene_clip_line(make_line(x0, y0, x1, y1, w, c), *run.cull);
  if (l.width == 0) return;
  run.line(l);
}

Rgba body_color(const CandleChartState& st, const ChartStyle& style, const CandleBar& b, bool rising) {
  const bool has_delta = st.color_by_delta && b.delta != kNone;
  if (has_delta) rising = b.delta >= 0;
  Rgba base = rising ? style.up : style.down;
  if (has_delta && b.volume > 0) {
    const double mag = b.delta < 0 ? -static_cast<double>(b.delta) : static_cast<double>(b.delta);
    const double gf = std::min(mag / static_cast<double>(b.volume), 1.0) * 0.55 + 0.45;
    Rgba out = 0xFF000000u;
    for (int ch = 0; ch < 3; ++ch) {
      const double a = (base >> (8 * ch)) & 0xFF, bg = (style.bg >> (8 * ch)) & 0xFF;
      const double v = std::isnan(gf) ? bg : (a - bg) * gf + bg + 0.5;
      out |= static_cast<uint32_t>(std::clamp(v, 0.0, 255.0)) << (8 * ch);
    }
    return out;
  }
  return opaque(base);
}

Rgba border_of(Rgba body, Rgba chosen) {
  if (chosen != 0) return opaque(chosen);
  Rgba out = 0xFF000000u;
  for (int ch = 0; ch < 3; ++ch) {
    const double c = (body >> (8 * ch)) & 0xFF;
    out |= static_cast<uint32_t>(std::clamp(c - c * 0.38 + 0.5, 0.0, 255.0)) << (8 * ch);
  }
  return out;
}

struct Ohlc {
  double open, high, low, close;
};

void candle(StyleRun& run, const Geo& g, const CandleChartState& st, const ChartStyle& style, uint64_t key,
            const Ohlc& v, Rgba body, bool rising, float body_w, bool borders, bool hollow) {
  const CandleAppearance& ap = st.appearance;
  const float x = g.x(key);
  const Rgba wick = opaque((rising ? ap.up_wick : ap.down_wick) ? (rising ? ap.up_wick : ap.down_wick) : body);
  put_box(run, g, std::round(x - g.wick_w / 2), g.wick_w, g.y(v.high), g.y(v.low), wick);
  float bw = 0;
  Rgba bc = 0;
  if (borders && body_w >= 3 && (style.up_deep != 0 || ap.up_border || ap.down_border || ap.border_px > 0)) {
    bw = ap.border_px > 0 ? std::max(std::round(ap.border_px * g.s), 1.0f) : std::max(g.s, 1.0f);
    bc = border_of(body, rising ? ap.up_border : ap.down_border);
  }
  const float y0 = g.y(v.open), y1 = g.y(v.close);
  put_box(run, g, std::round(x - body_w / 2), body_w, y0, y1, body, 0, bw, bc);
  if (hollow && body_w >= 3 && std::fabs(y1 - y0) >= 3) {
    const float in = std::max(std::round(g.s), 1.0f);
    put_box(run, g, std::round(x - body_w / 2) + in, body_w - 2 * in, std::min(y0, y1) + in, std::max(y0, y1) - in,
            opaque(style.bg));
  }
}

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
  if (p.empty()) return std::nullopt;
  if (x < p.front().x || x > p.back().x) {
    if (x == p.front().x) return p.front().y;
    if (x == p.back().x) return p.back().y;
    return std::nullopt;
  }
  const auto it = std::lower_bound(p.begin(), p.end(), x, [](const Pt& a, float v) { return a.x < v; });
  if (it == p.begin()) return it->y;
  const Pt& b = *it;
  const Pt& a = *(it - 1);
  if (b.x == a.x) return b.y;
  return a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x);
}

void fill_between(StyleRun& run, const Geo& g, const std::vector<Pt>& first, const std::vector<Pt>& second, float strip,
                  int n, float a1, float a2, Rgba c1, Rgba c2) {
  if (first.size() != second.size() || first.size() < 2) return;
  const float lo = std::max(first.front().x, g.cull.x), hi = std::min(first.back().x, g.cull.x + g.cull.w);
  if (hi <= std::floor(lo)) return;
  const float m = std::max(std::round(strip), 1.0f);
  for (float o = std::floor(lo); o < hi; o += m) {
    const float sx = std::clamp(o + m / 2, lo, hi);
    const auto v = at_x(first, sx), h = at_x(second, sx);
    if (!v || !h) continue;
    const Rgba c = *v <= *h ? c1 : c2;
    for (int i = 0; i < n; ++i) {
      const float p0 = std::round(*v + static_cast<float>(i) / n * (*h - *v));
      const float p1 = std::round(*v + static_cast<float>(i + 1) / n * (*h - *v));
      if (std::fabs(p1 - p0) < 0.5f) continue;
      const double f = std::clamp(a1 + (i + 0.5) * (a2 - a1) / n, 0.0, 1.0);
      put_box(run, g, o, m, p0, p1, alpha_scaled(c, f));
    }
  }
}

void polyline(StyleRun& run, const std::vector<Pt>& p, float w, Rgba c) {
  for (size_t i = 1; i < p.size(); ++i) put_segment(run, p[i - 1].x, p[i - 1].y, p[i].x, p[i].y, w, c);
}

}  // namespace

void draw_chart_style(StyleRun& run, CandleChartState& st, const CandleChartInput& in, const core::Instrument& inst,
                      const ChartStyle& style) {
  const CandleLayout& l = run.l;
  const uint8_t code = st.chart_style;
  if (code == kStyleCandles && !st.color_by_delta) return;
  if (in.bars.empty() || st.visible_count == 0) return;
  const float s = l.scale;
  const double spacing = st.drawn_spacing;
  const uint32_t pct = st.appearance.body_pct == 0 ? 70 : std::clamp<uint32_t>(st.appearance.body_pct, 10, 100);
  Geo g{st,
        l,
        Rect{0, l.header_h, l.pane_x + l.pane_w, l.main_h},
        s,
        std::max(std::floor(static_cast<float>(spacing * pct / 100.0)), 1.0f),
        std::max(st.appearance.wick_px > 0 ? std::round(s * st.appearance.wick_px) : std::round(s), 1.0f)};
  run.cull = g.cull;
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
        if (code == 1) rising = b.close >= (i == from ? b.open : bars[i - 1].close);
        float bw = g.body_w;
        if (code == 2)
          bw = std::max(std::round(static_cast<float>(static_cast<double>(b.volume) * spacing * 0.8 / V)), 1.0f);
        candle(run, g, st, style, b.index, ohlc(b), body_color(st, style, b, rising), rising, bw, code != 2,
               code == 1 && b.close > b.open);
      }
      break;
    }
    case 7: {
      double ha_open = 0, ha_close = 0;
      for (size_t i = 0; i < to; ++i) {
        const CandleBar& b = bars[i];
        const double o = double(b.open), h = double(b.high), lo = double(b.low), c = double(b.close);
        const double close = (o + h + lo + c) / 4;
        const double open = i == 0 ? (o + c) / 2 : (ha_open + ha_close) / 2;
        ha_open = open;
        ha_close = close;
        if (i < from) continue;
        const Ohlc v{open, std::max({h, open, close}), std::min({lo, open, close}), close};
        const bool rising = close >= open;
        candle(run, g, st, style, b.index, v, body_color(st, style, b, rising), rising, g.body_w, true, false);
      }
      break;
    }
    case 3:
    case 4:
    case 17: {
      const float w = g.wick_w;
      const float A = std::max(std::floor(static_cast<float>(spacing * 0.35)), 1.0f);
      for (size_t i = from; i < to; ++i) {
        const CandleBar& b = bars[i];
        const Rgba c = body_color(st, style, b, b.close >= b.open);
        const float X = std::round(g.x(b.index));
        put_box(run, g, X - std::floor(w / 2), w, g.y(double(b.high)), g.y(double(b.low)), c);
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
        bool rising = b.close >= (i == from ? b.open : bars[i - 1].close);
        if (st.color_by_delta) rising = b.delta != kNone ? b.delta >= 0 : b.close >= b.open;
        const Rgba base = opaque(rising ? style.up : style.down);
        const Rgba c = (base & 0x00FFFFFFu) | (base & 0x80000000u);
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
        const float base = (1 - st.baseline_pct / 100.0f) * g.cull.h + g.cull.y;
        std::vector<Pt> base_line;
        for (const Pt& p : pts) base_line.push_back({p.x, base});
        fill_between(run, g, pts, base_line, strip, 1, 0.30f, 0.30f, style.up, style.down);
        for (size_t i = 1; i < pts.size(); ++i)
          put_segment(run, pts[i - 1].x, pts[i - 1].y, pts[i].x, pts[i].y, lw,
                      (pts[i - 1].y + pts[i].y) / 2 <= base ? style.up : style.down);
        put_segment(run, 0, base, g.cull.x + g.cull.w, base, std::max(s, 1.0f), alpha_scaled(style.label_text, 0.7));
      } else if (code == 10) {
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
    default:
      // Trade bubbles, chains and the price-move styles (renko, line break, kagi,
      // point and figure) are not drawn yet: their slots stay empty.
      break;
  }
  run.cull.reset();
}

}  // namespace candle_detail
}  // namespace qx::scene
