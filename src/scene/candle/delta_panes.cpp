// Order-flow sub-panes (delta candles, cumulative-delta candles, cumulative
// delta per trade) and the per-bar statistics strip of a candle chart.
#include <algorithm>
#include <cmath>
#include <limits>

#include "scene/candle/candle_parts.hpp"
#include "scene/nav/quad_util.hpp"

namespace qx::scene::candle_detail {
namespace {

// Draws the chart style, the delta sub-panes and the statistics strip into one reserved range of
// quad, line and text slots. A single StyleRun hands the slots out in order: the chart style takes
// the first ones, then the sub-panes, then the strip. At the end the slots used last frame but not
// this one are blanked, and the new counts are kept in the chart state for the next frame. The
// smallest int64 marks a bar without delta, which is skipped; sums are formed in 128 bits and
// clamped back to 64.
constexpr int64_t kNone = std::numeric_limits<int64_t>::min();
constexpr int64_t kOffsetDistance = int64_t{1} << 40;

int64_t sat(__int128 v) {
  return static_cast<int64_t>(
      std::clamp<__int128>(v, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()));
}

// Returns the offset of the last entry whose key lies at least 2^40 below the given key, or 0 if
// there is none. The entries must be in ascending key order, as the scan stops at the first one
// above the limit. For key 2^40 + 5000 the limit is 5000, so of entries at 4000 and 6000 the first
// applies. The limit is 128-bit because small keys make it negative.
int64_t cvd_offset(const CandleChartState& st, uint64_t key) {
  const __int128 limit = static_cast<__int128>(key) - kOffsetDistance;
  int64_t off = 0;
  for (const auto& [k, v] : st.cvd_offsets) {
    if (static_cast<__int128>(k) > limit) break;
    off = v;
  }
  return off;
}

// One candle in units of delta, not price.
struct Ohlc {
  int64_t open, high, low, close;
};

void push_size(TextBuf& t, int64_t v, uint8_t qty_exp, bool plus) {
  char buf[48];
  const size_t n = scene_fmt_size(number_detail_mode(), v, qty_exp, plus, buf, sizeof buf);
  textbuf_push_str(t, std::string_view(buf, n));
}

}  // namespace

// Quads beyond the reserved count are dropped, since writing on would overwrite slots of other
// layers. The counter moves even if clipping leaves nothing to see.
void StyleRun::quad(const Quad& q) {
  if (quads >= l.q_delta_cap) return;
  scene_set_quad(scene, l.q_delta + quads++, cull ? clip_quad_to_rect(q, *cull) : q);
}

void StyleRun::line(const Line& ln) {
  if (lines >= l.l_delta_cap) return;
  scene_set_line(scene, l.l_delta + lines++, cull ? scene_clip_line(ln, *cull) : ln);
}

// Unlike quads and lines, texts are not clipped to cull, so callers must place them inside their
// area.
void StyleRun::text(float x, float y, Rgba c, float size, uint8_t align, bool mono, std::string_view t) {
  if (texts >= l.t_delta_cap) return;
  scene_set_text(scene, l.t_delta + texts++, x, y, c, size, align, mono, t);
}

// Time labels have their own slot range and counter, apart from the other texts.
void StyleRun::time_text(float x, float y, Rgba c, float size, std::string_view t) {
  if (times >= kTimeLabels) return;
  scene_set_text(scene, l.t_style_times + times++, x, y, c, size, 1, false, t);
}

void draw_delta_panes(CandleChartState& st, const CandleChartInput& in, const core::Instrument& inst,
                      const CandleLayout& l, const ChartStyle& style, PanelScene& scene) {
  if (l.q_delta_cap == 0) return;
  StyleRun run{scene, l, 0, 0, 0, 0, std::nullopt};
  // Must run before the panes, as it takes the first slots of the run.
  draw_chart_style(run, st, in, inst, style);
  // The chart style may leave its own clip rectangle behind.
  run.cull.reset();
  const float s = l.scale;
  const float plot_bottom = l.header_h + l.main_h;
  const float plot_right = l.pane_x + l.pane_w;
  const double spacing = st.drawn_spacing;
  // Zero means unset and gives 70 percent; other values are held to 10 to 100. At a spacing of 10
  // the default body is 7 pixels wide.
  const uint32_t pct = st.appearance.body_pct == 0 ? 70 : std::clamp<uint32_t>(st.appearance.body_pct, 10, 100);
  const float body_w = std::max(std::floor(static_cast<float>(spacing * pct / 100.0)), 1.0f);
  const float wick_w =
      std::max(st.appearance.wick_px > 0 ? std::round(st.appearance.wick_px * s) : std::round(s), 1.0f);
  // Centre of the i-th visible bar, counted from the first visible one: with x0 100 and spacing 8,
  // bar 2 stands at 120.
  const auto bar_x = [&](size_t i) { return static_cast<float>(st.drawn_x0 + (i + 0.5) * spacing); };
  // Both start and count are clamped to the bars present, because a subspan reaching past the end
  // is undefined.
  const auto visible =
      in.bars.subspan(std::min(st.first_visible, in.bars.size()),
                      std::min(st.visible_count, in.bars.size() - std::min(st.first_visible, in.bars.size())));

  for (uint32_t k = 0; k < l.key.sub_pane_count; ++k) {
    const uint8_t kind = l.key.kinds[k];
    if (kind < 100 || kind > 102) continue;
    const float top = plot_bottom + l.pane_splits[k] + 4 * s;
    const float bottom = plot_bottom + l.pane_splits[k + 1] - 4 * s;
    run.cull = Rect{0, top, plot_right, std::max(bottom - top, 0.0f)};
    if (kind == 102) {
      const double right_x = l.pane_x + st.view.width;
      // Places a possibly fractional slot by its distance from the right edge. With the edge at
      // 800, last bar 100, offset 0 and spacing 10, slot 99.5 lands at 800 - 10 - 1 = 789.
      const auto x_of = [&](double slot) {
        return static_cast<float>(right_x -
                                  (static_cast<double>(st.view.last) + st.view.offset - slot + 0.5) * spacing - 1);
      };
      std::vector<const TradeDelta*> shown;
      double lo = std::numeric_limits<double>::infinity(), hi = -lo;
      for (const TradeDelta& t : st.trade_deltas) {
        const float x = x_of(t.slot);
        // Points up to one bar outside are kept, so the line runs on to the edge instead of
        // stopping at the last point inside.
        if (x < -spacing || x > plot_right + spacing) continue;
        shown.push_back(&t);
        lo = std::min(lo, static_cast<double>(t.low));
        hi = std::max(hi, static_cast<double>(t.high));
      }
      // A flat series gets a range of 1, which keeps y from dividing by zero. With nothing shown
      // the bounds are infinite, but y is then never called.
      hi = std::max(hi, lo + 1);
      const auto y = [&](double v) { return static_cast<float>((hi - v) / (hi - lo) * (bottom - top) + top); };
      const Rgba faint = alpha_scaled(style.accent, 0.35);
      for (size_t i = 0; i < shown.size(); ++i) {
        const TradeDelta& t = *shown[i];
        const float x = x_of(t.slot), w = std::max(static_cast<float>(t.width * spacing), 1.0f);
        run.quad(make_quad(x - w / 2, y(static_cast<double>(t.high)), w,
                           y(static_cast<double>(t.low)) - y(static_cast<double>(t.high)), faint));
        if (i > 0) {
          const TradeDelta& p = *shown[i - 1];
          run.line(make_line(x_of(p.slot), y(static_cast<double>(p.value)), x, y(static_cast<double>(t.value)),
                             std::max(s, 1.0f), style.accent));
        }
      }
      continue;
    }
    std::vector<std::pair<size_t, Ohlc>> candles;
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (size_t i = 0; i < visible.size(); ++i) {
      const CandleBar& b = visible[i];
      // The visible index is stored with each candle, so a skipped bar leaves a gap and does not
      // shift the others.
      if (b.delta == kNone) continue;
      Ohlc c;
      if (kind == 100) {
        c = {0, b.delta_max, b.delta_min, b.delta};
      } else {
        // The bar's delta is walked back from its cumulative close, and its extremes are relative
        // to the open. With cumulative delta 120, offset 30, delta 20, maximum 35 and minimum -10,
        // close is 150, open 130, high 165 and low 120.
        const int64_t close = sat(static_cast<__int128>(b.cum_delta) + cvd_offset(st, b.index));
        const int64_t open = sat(static_cast<__int128>(close) - b.delta);
        c = {open, sat(static_cast<__int128>(open) + b.delta_max), sat(static_cast<__int128>(open) + b.delta_min),
             close};
      }
      candles.push_back({i, c});
      lo = std::min({lo, double(c.open), double(c.low), double(c.close)});
      hi = std::max({hi, double(c.open), double(c.high), double(c.close)});
    }
    // Delta candles open at zero, so zero is forced into the range; the zero line below then
    // always falls inside the pane.
    if (kind == 100) lo = std::min(lo, 0.0), hi = std::max(hi, 0.0);
    // Written as a negated test so that the infinite bounds of an empty pane are caught along with
    // a flat range.
    if (!(hi - lo >= 1e-9)) hi = lo + 1;
    const auto y = [&](double v) { return static_cast<float>((hi - v) / (hi - lo) * (bottom - top) + top); };
    if (kind == 100) {
      const float zy = y(0);
      run.line(make_line(0, zy, plot_right, zy, std::max(s, 1.0f), style.rule));
    }
    for (const auto& [i, c] : candles) {
      const Rgba color = c.close >= c.open ? style.up : style.down;
      const float x = bar_x(i);
      const float wy0 = y(double(c.high)), wy1 = y(double(c.low));
      run.quad(make_quad(std::round(x - wick_w / 2), wy0, wick_w, std::max(wy1 - wy0, 1.0f), color));
      const float by0 = std::min(y(double(c.open)), y(double(c.close))),
                  by1 = std::max(y(double(c.open)), y(double(c.close)));
      run.quad(make_quad(std::round(x - body_w / 2), by0, body_w, std::max(by1 - by0, 1.0f), color));
    }
  }
  // Without this the strip would be clipped to the last sub-pane drawn.
  run.cull.reset();

  // Statistics strip.
  const uint32_t R = l.key.list_rows;
  if (R > 0) {
    const float u = l.row;
    const float top = l.axis_top - R * u;
    const float label_x = l.pad;
    run.quad(make_quad(0, top, plot_right, R * u, style.panel));
    for (uint32_t r = 0; r < R; ++r) {
      // The half pixel centres a one-pixel line on a pixel row, which keeps it sharp.
      const float y = std::round(top + r * u) + 0.5f;
      run.line(make_line(0, y, plot_right, y, 1, alpha_scaled(style.rule, 0.8)));
    }
    static constexpr std::string_view kRows[10] = {"Volume", "Buy",       "Sell",      "Delta",  "Delta %",
                                                   "CVD",    "Min delta", "Max delta", "Trades", "Delta chg"};
    const float c = 0.6021f * l.font + 0.01f;
    // A column needs room for about six characters plus a margin: at font 12 and scale 1 that is 4
    // + 6 × 7.235, or some 47.4 pixels per bar.
    const bool wide = spacing >= 4 * s + 6 * c;
    const auto values = [&](size_t i, float x) {
      const CandleBar& b = visible[i];
      if (b.delta == kNone) return;
      // Falls back to the bar's own delta when the bar before it has none, which makes the change
      // 0.
      const int64_t prev = i > 0 && visible[i - 1].delta != kNone ? visible[i - 1].delta : b.delta;
      for (uint32_t r = 0; r < R; ++r) {
        const uint32_t row = std::min<uint32_t>(r, 9);
        TextBuf t;
        int64_t sign = 0;
        bool signed_row = false;
        switch (row) {
          case 0:
            push_size(t, b.volume, inst.qty_exp, false);
            break;
          case 1:
            // Volume is buy plus sell and delta is buy minus sell, so half their sum is the buy
            // side: volume 100 and delta 20 give 60 bought and 40 sold. The sum is widened first
            // so it cannot overflow.
            push_size(t, sat((static_cast<__int128>(b.volume) + b.delta) >> 1), inst.qty_exp, false);
            break;
          case 2:
            push_size(t, sat((static_cast<__int128>(b.volume) - b.delta) >> 1), inst.qty_exp, false);
            break;
          case 3:
            push_size(t, b.delta, inst.qty_exp, true), sign = b.delta, signed_row = true;
            break;
          case 4: {
            // Kept in hundredths of a percent and cut toward zero: delta -25 on volume 200 gives
            // -1250, which is -12.50%. A bar without volume counts as 0.
            const __int128 bp = b.volume == 0 ? 0 : static_cast<__int128>(b.delta) * 10000 / b.volume;
            const int64_t v = sat(bp);
            // Adding 1 before negating avoids overflow for the smallest int64, whose magnitude
            // does not fit the signed type.
            const uint64_t mag = v < 0 ? static_cast<uint64_t>(-(v + 1)) + 1 : static_cast<uint64_t>(v);
            char buf[40];
            size_t n = 0;
            if (v < 0) buf[n++] = '-';
            n += scene_write_digits(mag, 2, buf + n, sizeof buf - n);
            textbuf_push_str(t, std::string_view(buf, n));
            textbuf_push_str(t, "%");
            sign = b.delta;
            signed_row = true;
            break;
          }
          case 5: {
            // Uses the same offset as the cumulative candles, so this number matches their close.
            const int64_t v = sat(static_cast<__int128>(b.cum_delta) + cvd_offset(st, b.index));
            push_size(t, v, inst.qty_exp, true);
            sign = v;
            signed_row = true;
            break;
          }
          case 6:
            push_size(t, b.delta_min, inst.qty_exp, true);
            break;
          case 7:
            push_size(t, b.delta_max, inst.qty_exp, true);
            break;
          case 8:
            textbuf_push_u32(t, b.trades);
            break;
          default: {
            // The first visible bar has no neighbour in the visible span and shows 0.
            const int64_t v = i == 0 ? 0 : sat(static_cast<__int128>(b.delta) - prev);
            push_size(t, v, inst.qty_exp, true);
            sign = v;
            signed_row = true;
          }
        }
        const Rgba color = !signed_row ? style.text : sign > 0 ? style.up : sign < 0 ? style.down : style.label_text;
        run.text(x, top + (r + 0.5f) * u, color, l.font, 1, true, textbuf_as_str(t));
      }
    };
    if (wide) {
      for (size_t i = 0; i < visible.size(); ++i) {
        const float x = bar_x(i);
        // Skips columns centred past the right edge or reaching under the row titles: at scale 1
        // and spacing 50, a bar at x 90 starts at 65, left of 68.
        if (x > plot_right || x - spacing / 2 < 68 * s) continue;
        values(i, x);
      }
    } else if (!visible.empty()) {
      // When bars are too narrow for numbers, only the newest visible bar is written, at the right
      // end of the strip.
      values(visible.size() - 1, plot_right - 5 * c - label_x);
    }
    run.quad(make_quad(0, top, 68 * s, R * u, style.panel));
    for (uint32_t r = 0; r < std::min<uint32_t>(R, 10); ++r)
      run.text(label_x, top + (r + 0.5f) * u, style.label_text, l.font, 0, false, kRows[r]);
    if (!wide) run.text(68 * s + label_x, top + 0.5f * u, style.label_text, l.font, 0, false, "zoom for all");
  }
  // Leftovers of the previous frame.
  for (uint32_t i = run.quads; i < st.delta_quads; ++i) scene_set_quad(scene, l.q_delta + i, Quad{});
  for (uint32_t i = run.lines; i < st.delta_lines; ++i) scene_set_line(scene, l.l_delta + i, Line{});
  for (uint32_t i = run.texts; i < st.delta_texts; ++i) scene_hide_text(scene, l.t_delta + i);
  // Stored only after the loops above have compared against the old counts. If the last frame used
  // 40 lines and this one 25, slots 25 to 39 were blanked.
  st.delta_quads = run.quads;
  st.delta_lines = run.lines;
  st.delta_texts = run.texts;
  for (uint32_t i = run.times; i < st.style_times; ++i) scene_hide_text(scene, l.t_style_times + i);
  st.style_times = run.times;
}

}  // namespace qx::scene::candle_detail
