// The price pane of the candle chart: its price scale, candles, grid, last-price tag and the
// time labels under it.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/time.hpp"
#include "scene/candle/chart_build.hpp"
#include "scene/keep_clear.hpp"
#include "scene/nav/chart_helpers.hpp"
#include "scene/nav/quad_util.hpp"

namespace qx::scene::chart_build {

// Turns the chart's bars, feeds and view settings into one mapping from price to pixels, then
// fills numbered slot runs of the scene from it. The scale has to be built first, because the
// candle, grid and last-price steps read st.scale, and the percent and indexed labels also need
// st.ref_close. Candles and grid remember what they were last drawn from and skip work when it is
// unchanged, so their keys must cover the scale values they use. The grid and the last-price tag
// share one tag calculation, which keeps labels from running under the box. The candle, grid and
// time steps also store how many slots they used, so a shorter result clears the leftovers.
void build_price_scale(CandleChartState& st, const CandleChartInput& in, const CandleLayout& l) {
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  const auto widen = [&](double a, double b) {
    lo = std::min(lo, std::min(a, b));
    hi = std::max(hi, std::max(a, b));
  };
  // A supplied range with hi at or above lo replaces the scan of bars and feed rows; an inverted
  // pair means there is none.
  if (in.range_hi >= in.range_lo) {
    widen(static_cast<double>(in.range_lo), static_cast<double>(in.range_hi));
  } else {
    for (const CandleBar& b : in.bars) widen(static_cast<double>(b.low), static_cast<double>(b.high));
    for (const CandleFeed& f : in.feeds) {
      if (f.row_prices.empty()) continue;
      const int64_t rt = std::max<uint32_t>(f.row_ticks, 1);
      // A feed row covers row_ticks units from its price, so the last row's upper edge is its
      // price + rt - 1. Only the ends are read, which relies on row_prices being sorted in
      // ascending order.
      widen(static_cast<double>(f.row_prices.front()), static_cast<double>(f.row_prices.back()) + rt - 1);
    }
  }
  if (uses_bricks(st.chart_style))
    for (const Brick& b : in.bricks) widen(static_cast<double>(b.from), static_cast<double>(b.to));
  if (st.auto_scale) {
    // Auto scale fits the visible bars alone, so the wider range gathered above is discarded.
    // Brick styles keep it, since their bricks need not lie within the highs and lows of the
    // visible bars.
    if (!uses_bricks(st.chart_style)) lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (size_t i = 0; i < st.visible_count; ++i) {
      const CandleBar& b = in.bars[st.first_visible + i];
      widen(static_cast<double>(b.low), static_cast<double>(b.high));
    }
  }
  if (st.keep_in_view) widen(static_cast<double>(st.keep_in_view->first), static_cast<double>(st.keep_in_view->second));
  // With nothing to widen by, lo is still +infinity and hi -infinity; both become 0 so that the
  // arithmetic below stays finite.
  if (!(lo <= hi)) lo = hi = 0;
  const bool log = st.scale_mode == kScaleLog;
  if (st.auto_scale) {
    if (log) {
      // Prices below 1 are raised to 1, as the logarithm of zero or a negative price does not
      // exist.
      lo = std::log(std::max(lo, 1.0));
      hi = std::log(std::max(hi, 1.0));
      // A flat market still gets a span of 0.001 in log units, about 0.1 percent: a single price
      // of 1000 is shown between roughly 999.5 and 1000.5.
      if (hi - lo < 0.001) {
        const double c = (lo + hi) / 2;
        lo = c - 0.0005;
        hi = c + 0.0005;
      }
    } else {
      // The linear minimum span is 0.1 percent of the high, but at least 4 units. A flat 100000
      // gives m = 100 and a range of 99950 to 100050; a flat 1000 gives 998 to 1002.
      const double m = std::max(std::fabs(hi) * 0.001, 4.0);
      if (hi - lo < m) {
        const double c = (lo + hi) / 2;
        lo = c - m / 2;
        hi = c + m / 2;
      }
    }
    double top = st.margins[0] + st.margins[1], bottom = st.margins[2] + st.margins[3];
    // Margins are fractions of the plot height. Together they are held to 0.9, so rest stays at
    // least about 0.1 and the division below cannot reach zero.
    if (top + bottom > 0.9) {
      const double k = 0.9 / (top + bottom);
      top *= k;
      bottom *= k;
    }
    const double span = hi - lo, rest = 1 - top - bottom;
    // The span is enlarged so that the data fills exactly the share called rest. With lo 100, hi
    // 200, top 0.2 and bottom 0.1, rest is 0.7 and the range becomes about 85.7 to 228.6, of which
    // the data's 100 units are 70 percent.
    st.price_range = {lo - bottom * span / rest, hi + top * span / rest};
  }
  // Without auto scale the stored range is used as it stands. On a log scale it holds natural
  // logarithms, not prices.
  auto [rlo, rhi] = st.price_range;
  PriceScale ps;
  ps.top = l.header_h;
  ps.height = std::max(l.main_h, 1.0f);
  ps.log = log ? 1 : 0;
  ps.inverted = st.invert ? 1 : 0;
  const double end = st.invert ? rlo : rhi;
  ps.top_value = log ? std::exp(end) : end;
  // Pixels per price unit, or per unit of natural logarithm on a log scale. The tiny lower bound
  // avoids dividing by zero; the huge or infinite density an empty range gives is what the finite
  // check below looks for.
  ps.density = ps.height / std::max(rhi - rlo, std::numeric_limits<double>::min());
  if (!std::isfinite(ps.top_value) || !std::isfinite(ps.density)) {
    // Falls back to a plain linear scale at one pixel per unit, so that no infinity or NaN from
    // the density or the exponential gets into the drawing.
    ps.log = 0;
    ps.inverted = 0;
    ps.top_value = rhi;
    ps.density = 1;
  }
  st.scale = ps;
  // The first visible close is the base of the percent and indexed scales. At 0 the labels fall
  // back to plain prices.
  st.ref_close = st.visible_count > 0 ? in.bars[st.first_visible].close : 0;
}

// Redraws a candle only if the scale key or its own prices and flags changed. Colours, widths and
// borders are in neither, so a change to them reaches unchanged candles only if scale_valid was
// cleared before the call.
void draw_candles(CandleChartState& st, const CandleChartInput& in, const CandleLayout& l, const ChartStyle& style,
                  PanelScene& scene) {
  const uint32_t cap = l.key.candle_cap;
  const CandleAppearance& ap = st.appearance;
  const uint32_t row_ticks = in.feeds.empty() ? 1 : std::max<uint32_t>(in.feeds.front().row_ticks, 1);
  const PriceScale& ps = st.scale;
  const std::array<double, 9> key = {st.drawn_x0,    st.drawn_spacing,    ps.top,
                                     ps.height,      ps.top_value,        ps.density,
                                     double(ps.log), double(ps.inverted), double(row_ticks)};
  bool valid = st.scale_valid;
  // Comparing bits rather than values lets a NaN match itself, so it does not force a redraw every
  // frame.
  for (size_t i = 0; i < key.size(); ++i)
    if (std::bit_cast<uint64_t>(key[i]) != std::bit_cast<uint64_t>(st.candle_key[i])) valid = false;
  st.candle_key = key;
  st.scale_valid = true;

  const float s = l.scale;
  const double spacing = st.drawn_spacing;
  const uint32_t pct = ap.body_pct == 0 ? 70 : std::clamp<uint32_t>(ap.body_pct, 10, 100);
  // Rounded down to whole pixels, never below one: a spacing of 8 at 70 percent is 5.6, drawn as
  // 5.
  const float body_w = std::max(std::floor(static_cast<float>(spacing * pct / 100.0)), 1.0f);
  const float wick_w =
      std::max(ap.wick_px > 0 ? static_cast<float>(round_half_away(ap.wick_px * s)) : std::round(s), 1.0f);
  const float border_w = std::max(ap.border_px > 0 ? static_cast<float>(round_half_away(ap.border_px * s)) : s, 1.0f);
  const float radius = style.radius_large > 6 ? std::max(s, 1.0f) : 0.0f;
  const bool borders =
      body_w >= 3 && (style.up_deep != 0 || ap.up_border != 0 || ap.down_border != 0 || ap.border_px > 0);
  const Rect pane{l.pane_x, l.header_h, l.pane_w, l.main_h};
  const bool painter = painter_draws_main(st);

  st.drawn_bars.clear();
  uint32_t count = 0;
  // Each bar owns two quads, wick then body, in a run reserved for cap bars; going past cap would
  // write into other slots.
  for (size_t i = 0; i < st.visible_count && i < cap; ++i) {
    const CandleBar& b = in.bars[st.first_visible + i];
    st.drawn_bars.push_back(b.index);
    ++count;
    // When a painter draws the main plot, the bars are still listed in drawn_bars, but no quads
    // are set and the cleanup below empties earlier ones.
    if (painter) continue;
    const std::array<int64_t, 5> entry = {b.open, b.high, b.low, b.close, b.flags};
    if (valid && st.candle_cache[i] == entry) continue;
    st.candle_cache[i] = entry;
    // A bar that closes where it opened counts as rising.
    const bool rising = !(b.close < b.open);
    const Rgba body = with_alpha(rising ? style.shade_up : style.shade_down, 255);
    const Rgba wick_c =
        with_alpha((rising ? ap.up_wick : ap.down_wick) ? (rising ? ap.up_wick : ap.down_wick) : body, 255);
    const auto wick = price_range_span(ps, b.low, b.high, row_ticks);
    const auto bspan = price_range_span(ps, b.open, b.close, row_ticks);
    const float x_body = static_cast<float>(st.drawn_x0 + i * spacing + (spacing - body_w) / 2);
    Quad wq = make_quad(static_cast<float>(round_half_away(x_body + (body_w - wick_w) / 2)), wick.first, wick_w,
                        wick.second - wick.first, wick_c);
    Quad bq = make_quad(static_cast<float>(round_half_away(x_body)), bspan.first, body_w, bspan.second - bspan.first,
                        body, radius);
    if (borders) {
      Rgba bc = rising ? ap.up_border : ap.down_border;
      // A border colour of 0 means none was chosen: each channel of the body colour is darkened by
      // 38 percent, so 200 becomes 124.
      if (bc == 0) {
        bc = 0xFF000000u;
        for (int ch = 0; ch < 3; ++ch) {
          const double c = (body >> (8 * ch)) & 0xFF;
          bc |= static_cast<uint32_t>(std::clamp(c - c * 0.38 + 0.5, 0.0, 255.0)) << (8 * ch);
        }
      }
      bq.border_w = border_w;
      bq.border_color = bc;
    }
    scene_set_quad(scene, l.q_candles + 2 * static_cast<uint32_t>(i), clip_quad_to_rect(wq, pane));
    scene_set_quad(scene, l.q_candles + 2 * static_cast<uint32_t>(i) + 1, clip_quad_to_rect(bq, pane));
  }
  const uint32_t drawn = painter ? 0 : count;
  // Empties slots the last pass used and this one does not: going from 100 bars to 80 clears 80 to
  // 99. Their cache entries must be reset too, or a bar returning with the same values would count
  // as drawn while its quads are empty.
  for (uint32_t i = drawn; i < std::max(st.candle_count, drawn); ++i) {
    scene_set_quad(scene, l.q_candles + 2 * i, Quad{});
    scene_set_quad(scene, l.q_candles + 2 * i + 1, Quad{});
    st.candle_cache[i] = {kNoBar, kNoBar, kNoBar, kNoBar, kNoBar};
  }
  st.candle_count = drawn;
}

// Returns a tag that is not shown when there is no last price or it lies outside the plot.
// Otherwise y stays unrounded for the line, while the box is snapped to whole pixels: font 12,
// scale 1 and y 100.3 give a height of 16 and a top of 92.
LastTag last_tag_of(const CandleChartState& st, const CandleChartInput& in, const CandleLayout& l) {
  LastTag t;
  if (!in.last_price) return t;
  const double lo = price_scale_value_at_y(st.scale, st.scale.top + st.scale.height);
  const double hi = price_scale_value_at_y(st.scale, st.scale.top);
  const double p = static_cast<double>(*in.last_price);
  // On an inverted scale the bottom edge holds the higher value, hence the min and max.
  if (p < std::min(lo, hi) || p > std::max(lo, hi)) return t;
  t.shown = true;
  t.y = price_scale_y(st.scale, p);
  t.h = static_cast<float>(round_half_away(4 * l.scale + l.font));
  t.top = static_cast<float>(round_half_away(static_cast<float>(t.y) - t.h / 2));
  return t;
}

// The last price belongs to the key although no grid line depends on it, because moving the tag
// changes which labels are hidden.
void draw_grid(CandleChartState& st, const CandleChartInput& in, const core::Instrument& inst, const CandleLayout& l,
               const ChartStyle& style, PanelScene& scene) {
  const PriceScale& ps = st.scale;
  const std::array<double, 8> key = {ps.top,
                                     ps.height,
                                     ps.top_value,
                                     ps.density,
                                     double(ps.log) + 2 * ps.inverted,
                                     double(st.scale_mode),
                                     double(st.ref_close),
                                     in.last_price ? double(*in.last_price) : std::numeric_limits<double>::lowest()};
  bool same = same_cover(st.grid_cover, scene.cover);
  for (size_t i = 0; i < key.size(); ++i)
    if (std::bit_cast<uint64_t>(key[i]) != std::bit_cast<uint64_t>(st.grid_key[i])) same = false;
  if (same) return;
  st.grid_key = key;
  st.grid_cover = scene.cover;

  const LastTag tag = last_tag_of(st, in, l);
  const double bottom_v = price_scale_value_at_y(ps, ps.top + ps.height);
  const double top_v = price_scale_value_at_y(ps, ps.top);
  const double pmin = std::min(bottom_v, top_v), pmax = std::max(bottom_v, top_v);
  const uint32_t grid_c = alpha_scaled(style.grid, std::clamp(static_cast<double>(style.grid_alpha), 0.0, 1.0));
  uint32_t count = 0;
  const auto put = [&](double price, const TextBuf& label) {
    const double y = price_scale_y(ps, price);
    // The half pixel puts the centre of a one-pixel line in the middle of a pixel row, so it stays
    // sharp.
    const float ly = static_cast<float>(std::round(y) + 0.5);
    scene_set_line(scene, l.l_grid + count, make_line(0, ly, l.axis_x, ly, 1, grid_c));
    // Against the box as drawn: with an odd height it sits half a pixel off the price's y.
    const bool hit = tag.shown && y - l.font / 2 < tag.top + tag.h && y + l.font / 2 > tag.top;
    // Likewise a label the host's button over the axis would cut in half.
    const float lx = l.axis_x + l.pad;
    // Only the label is hidden; its line stays, and count still advances so that line and text
    // slots keep the same number.
    if (hit || text_under_cover(scene, lx, static_cast<float>(y), l.font, 0, true, textbuf_as_str(label)))
      scene_hide_text(scene, l.t_price + count);
    else
      set_text_buf(scene, l.t_price + count, lx, static_cast<float>(y), style.text_dim, l.font, 0, true, label);
    ++count;
  };

  const bool relative = (st.scale_mode == kScalePercent || st.scale_mode == kScaleIndexed) && st.ref_close > 0;
  if (relative) {
    const double ref = static_cast<double>(st.ref_close);
    const bool pct = st.scale_mode == kScalePercent;
    const auto value = [&](double p) { return pct ? (p / ref - 1) * 100 : p * 100 / ref; };
    const double lo_v = value(pmin), hi_v = value(pmax);
    // The amount that 40 scaled pixels cover, kept above zero for the logarithm. The step is the
    // next 1, 2, 5 or 10 times a power of ten: 6 percent over 400 pixels gives 0.6 and so a step
    // of 1.
    const double uu = std::max((hi_v - lo_v) * 40 * l.scale / std::max(ps.height, 1.0), 1e-9);
    const double e = std::pow(10.0, std::floor(std::log10(uu)));
    double step = e * 10;
    for (double m : {1.0, 2.0, 5.0, 10.0})
      if (uu / e <= m) {
        step = e * m;
        break;
      }
    const int dec = pct ? std::clamp(static_cast<int>(-std::floor(std::log10(step))), 2, 4) : 2;
    const double half_unit = 0.5 * std::pow(10.0, -dec);
    // Each value is computed as k times the step, so rounding errors do not add up from line to
    // line.
    for (double k = std::ceil(lo_v / step); count < kGridLines; k += 1) {
      const double v = k * step;
      if (v > hi_v) break;
      const double price = pct ? (v / 100 + 1) * ref : v * ref / 100;
      char buf[48];
      // A value that would round to zero is printed as 0, which avoids a label such as "-0.00%".
      std::snprintf(buf, sizeof buf, "%.*f%s", dec, std::fabs(v) < half_unit ? 0.0 : v, pct ? "%" : "");
      TextBuf t;
      textbuf_push_str(t, buf);
      put(price, t);
    }
  } else {
    double tick_px = ps.density;
    // On a log scale a unit is narrowest at the highest price, so the step is sized there and
    // lines lower down are only further apart.
    if (ps.log) tick_px = ps.density / std::max(pmax, 1e-9);
    // The step is at least one unit, then rises through 1, 2, 5, 10, 20 and so on: at 0.25 pixels
    // per unit h is 160 and the step 200.
    const double h = std::max(40 * l.scale / tick_px, 1.0);
    int64_t step = 1;
    for (int64_t base = 1;;) {
      bool found = false;
      for (int64_t m : {1, 2, 5}) {
        __int128 c = static_cast<__int128>(base) * m;
        if (c > std::numeric_limits<int64_t>::max()) {
          step = std::numeric_limits<int64_t>::max();
          found = true;
          break;
        }
        if (static_cast<double>(c) >= h) {
          step = static_cast<int64_t>(c);
          found = true;
          break;
        }
      }
      if (found) break;
      // Stops before base * 10 would overflow and settles for the largest step.
      if (base > std::numeric_limits<int64_t>::max() / 10) {
        step = std::numeric_limits<int64_t>::max();
        break;
      }
      base *= 10;
    }
    const double first = std::ceil(pmin / static_cast<double>(step)) * static_cast<double>(step);
    for (double p = first; p <= pmax && count < kGridLines; p += static_cast<double>(step)) {
      TextBuf t;
      // Beyond this bound the conversion to int64_t could be undefined, so the line gets an empty
      // label.
      if (std::fabs(p) < 9.2e18) push_price_ticks(t, static_cast<int64_t>(p), inst.tick_units, inst.price_exp);
      put(p, t);
    }
  }
  for (uint32_t i = count; i < st.grid_count; ++i) {
    scene_set_line(scene, l.l_grid + i, Line{});
    scene_hide_text(scene, l.t_price + i);
  }
  st.grid_count = count;
}

// Uses the same tag as the grid, so the box covers exactly the area where grid labels were hidden.
// If it is not shown, line, box and text are all cleared, or the old price would stay on screen.
void draw_last_price(CandleChartState& st, const CandleChartInput& in, const core::Instrument& inst,
                     const CandleLayout& l, const ChartStyle& style, PanelScene& scene) {
  const LastTag tag = last_tag_of(st, in, l);
  if (!tag.shown) {
    scene_set_line(scene, l.l_last, Line{});
    scene_set_quad(scene, l.q_last_box, Quad{});
    scene_hide_text(scene, l.t_last);
    return;
  }
  const float y = static_cast<float>(tag.y);
  scene_set_line(scene, l.l_last,
                 make_line(0, y, l.axis_x, y, std::max(l.scale, 1.0f), alpha_scaled(style.accent_2, 0.8)));
  scene_set_quad(scene, l.q_last_box, make_quad(l.axis_x, tag.top, l.axis_w, tag.h, style.accent_2));
  TextBuf t;
  const bool relative = (st.scale_mode == kScalePercent || st.scale_mode == kScaleIndexed) && st.ref_close > 0;
  if (relative) {
    const double ref = static_cast<double>(st.ref_close), p = static_cast<double>(*in.last_price);
    double v = st.scale_mode == kScalePercent ? (p / ref - 1) * 100 : p * 100 / ref;
    if (st.scale_mode == kScalePercent && std::fabs(v) < 0.005) v = 0;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.2f%s", v, st.scale_mode == kScalePercent ? "%" : "");
    textbuf_push_str(t, buf);
  } else {
    push_price_ticks(t, *in.last_price, inst.tick_units, inst.price_exp);
  }
  set_text_buf(scene, l.t_last, l.axis_x + l.pad, y, style.surface, l.font, 0, true, t);
}

void draw_time_labels(CandleChartState& st, const CandleChartInput& in, const core::Instrument& inst,
                      const CandleLayout& l, const ChartStyle& style, PanelScene& scene) {
  uint32_t count = 0;
  // Line break and price bubbles place bars off the time grid and write their own labels.
  const bool own_labels = st.chart_style == 19 || st.chart_style == 22;
  if (!own_labels && st.visible_count > 0 && st.drawn_spacing > 0) {
    const auto& session = inst.session;
    const CandleBar& b0 = in.bars[st.first_visible];
    const CandleBar& b1 = in.bars[st.first_visible + st.visible_count - 1];
    const int64_t l0 = sat_add(b0.open_ns, candle_zone_offset_ns(session, b0.open_ns));
    const int64_t l1 = sat_add(b1.open_ns, candle_zone_offset_ns(session, b1.open_ns));
    // Days are compared in local time, offset included, since the date shown changes at local
    // midnight rather than at UTC midnight.
    const bool one_day = floor_div(l0, kDayNs) == floor_div(l1, kDayNs);
    const double target = one_day ? 90 : 130;
    // Bars between labels, from a wider target when labels carry the date. At scale 1 and 8 pixels
    // per bar, one day gives 90 / 8, rounded up to 12.
    const uint64_t step = static_cast<uint64_t>(std::max(std::ceil(target * l.scale / st.drawn_spacing), 1.0));
    const int64_t span = b1.open_ns - b0.open_ns;
    const bool seconds = span < (painter_draws_main(st) ? 1200 : 300) * kSecondNs;
    // The first 32 bars on the step are the labelled ones; one of them left out at an edge
    // still takes its place, so no bar further right is labelled in its stead.
    uint32_t places = 0;
    for (size_t i = 0; i < st.visible_count && places < kTimeLabels; ++i) {
      const CandleBar& b = in.bars[st.first_visible + i];
      // The step is taken on the bar's own index, not its place on screen, so labels stay with
      // their bars while the chart scrolls.
      if (b.index % step != 0) continue;
      ++places;
      TextBuf t;
      candle_time_label(sat_add(b.open_ns, candle_zone_offset_ns(session, b.open_ns)), !one_day, seconds, t);
      const float x = static_cast<float>((i + 0.5) * st.drawn_spacing + st.drawn_x0);
      // A label centred on a bar near the panel's edge would be cut there ("Oct 22:54"); it
      // is left out rather than moved in, since moved it would stand under a later bar and
      // name the wrong time. The time row runs on under the price axis, so a label there
      // is whole and stays.
      const float half = 0.5f * scene_text_width(textbuf_as_str(t), l.font, false);
      if (x - half < l.pane_x || x + half > l.axis_x + l.axis_w) continue;
      set_text_buf(scene, l.t_time + count, x, l.axis_top + l.row / 2, style.text_dim, l.font, 1, false, t);
      ++count;
    }
  }
  // Hides texts left from a pass that drew more labels, including all of them when this pass draws
  // none.
  for (uint32_t i = count; i < st.time_count; ++i) scene_hide_text(scene, l.t_time + i);
  st.time_count = count;
}

}  // namespace qx::scene::chart_build
