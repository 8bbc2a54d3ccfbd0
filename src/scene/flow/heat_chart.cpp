// The heat chart's frame: strips, separators, crosshair, price and time
// axes, then trade dots, fade strips, level tags and labelled trade bubbles.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

#include "scene/flow/draw_util.hpp"
#include "scene/flow/heat.hpp"
#include "scene/keep_clear.hpp"
#include "scene/nav/quad_util.hpp"
#include "scene/nav/text.hpp"

namespace qx::scene {

using namespace flow;

namespace {

constexpr uint32_t kBubbles = 768, kLabels = 256, kDots = 384, kStrips = 96, kTags = 20;
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

float f32(double v) {
  return static_cast<float>(v);
}

int64_t round_sat(double v) {
  if (v != v) return 0;
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(std::round(v));
}

// Side shade lifted toward white by f (the bright shade itself on light themes).
Rgba side_color(const ShadeSet& sh, uint8_t side, double f) {
  const Rgba bright = side == 0 ? sh.up_strong : sh.down_strong;
  const Rgba base = side == 0 ? sh.up : sh.down;
  if (sh.light) return bright;
  const Rgba m = blend(base, bright, 0.5);
  return blend(m, 0xFFFFFFFFu, f);
}

uint64_t uabs(int64_t v) {
  return v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

// Whether two rectangles share more than an edge once `a` is grown by `gap` on every side.
bool rects_meet(const Rect& a, const Rect& b, float gap) {
  return a.x + a.w + gap > b.x && b.x + b.w + gap > a.x && a.y + a.h + gap > b.y && b.y + b.h + gap > a.y;
}

// The first placed rectangle `r` runs into, or none.
const Rect* first_met(std::span<const Rect> placed, const Rect& r, float gap) {
  for (const Rect& p : placed)
    if (rects_meet(r, p, gap)) return &p;
  return nullptr;
}

// Moves a level tag's box along its row until it clears every placed text: first leftwards,
// over the wall it labels, then rightwards; the shift in x, or none when no place in
// [lo, hi] is clear. Each step jumps past one placed rectangle, so it ends within their count.
std::optional<float> clear_shift(std::span<const Rect> placed, Rect box, float gap, float lo, float hi) {
  const float x0 = box.x;
  for (const float dir : {-1.0f, 1.0f}) {
    box.x = x0;
    for (size_t step = 0; step <= placed.size(); ++step) {
      const Rect* p = first_met(placed, box, gap);
      if (!p) return box.x - x0;
      box.x = dir < 0 ? p->x - gap - box.w : p->x + p->w + gap;
      if (box.x < lo || box.x + box.w > hi) break;
    }
  }
  return std::nullopt;
}

// The room kept between a size label and a text it must not run into.
float label_gap(float s) {
  return 2 * s;
}

void draw_marks(HeatChartState& st, const HeatChartInput& in, const ChartStyle& style, PanelScene& scene, float s,
                float label) {
  const float gap = label_gap(s);
  const HeatChartSlots& sl = st.slots;
  const float px = in.plot.x;
  // Trade dots.
  uint32_t nd = 0;
  for (; nd < st.dots.size() && nd < kDots; ++nd) {
    const TradeDot& d = st.dots[nd];
    const float sz = std::max(d.size * s, 1.0f);
    const float a = d.alpha == d.alpha ? std::clamp(d.alpha, 0.0f, 1.0f) : 0.0f;
    const Rgba c = alpha_mul(side_color(style.shades, d.side == 0 ? 0 : 1, 0.7), a);
    put_quad(scene, sl.marks + nd, make_quad(d.x + px - sz / 2, d.y - sz / 2, sz, sz, c, sz * 0.25f));
  }
  scene_hide_quads(scene, sl.marks + nd, sl.marks + kDots);
  // Fade strips: ten segments rising to the background colour.
  uint32_t ns = 0;
  for (; ns < st.fade_strips.size() && ns < kStrips; ++ns) {
    const FadeStrip& fs = st.fade_strips[ns];
    const float L = std::max(fs.length * s, 10.0f), H = std::max(2 * fs.thickness + 2 * s, 2.0f);
    for (uint32_t k = 0; k < 10; ++k) {
      const float share = std::clamp(0.97f * std::pow(static_cast<float>(k + 1) / 10.0f, 1.6f), 0.0f, 1.0f);
      put_quad(scene, sl.marks + kDots + 10 * ns + k,
               make_quad(fs.x + px - L + static_cast<float>(k) * L / 10, fs.y - H / 2, L / 10 + 0.5f, H,
                         alpha_mul(style.bg, share)));
    }
  }
  scene_hide_quads(scene, sl.marks + kDots + 10 * ns, sl.marks + kDots + 10 * kStrips);
  // Level tags with outsized sizes highlighted.
  const size_t nt = std::min<size_t>(st.level_tags.size(), kTags);
  const auto value = [](float size) {
    // Saturates only past the 64-bit range, so a level just under it keeps its own value.
    const double v = std::fabs(static_cast<double>(size) * 10000.0);
    return v != v ? int64_t{0} : v >= 0x1p63 ? INT64_MAX : static_cast<int64_t>(v);
  };
  uint64_t sum = 0, count = 0;
  for (size_t i = 0; i < nt; ++i) {
    const int64_t v = value(st.level_tags[i].size);
    count += v != 0;
    sum = sat_addu(sum, static_cast<uint64_t>(v));
  }
  const auto T = outsized_threshold(style.size_hot_x, sum, count, false);
  const auto [hf, ht] = hot_size_colors(style, 0.35f);
  const float fs = 0.92f * label;
  for (size_t i = 0; i < nt; ++i) {
    const LevelTag& tag = st.level_tags[i];
    const bool big = T && static_cast<uint64_t>(value(tag.size)) >= *T;
    const Rgba box = big ? hf : alpha_mul(style.bg, 0.66);
    const Rgba tc = big ? ht : tag.eaten ? style.text : side_color(style.shades, tag.side == 0 ? 0 : 1, 0.3);
    // A length past the record's 44 bytes is clamped rather than read beyond it.
    std::string_view text(tag.text, std::min<size_t>(tag.text_len, sizeof tag.text));
    if (!utf8_valid(text)) text = {};
    const float n = static_cast<float>(char_count(text));
    const Rect r{tag.x + px - 3 * s, tag.y - 0.68f * fs, n * fs * 0.62f + 6 * s, 1.36f * fs};
    // A tag never covers the price tag, the plot's own texts or a tag placed before it: it
    // moves along its row, and where the row has no room it is left out.
    const auto dx = clear_shift(st.placed, r, gap, in.plot.x, in.plot.x + in.plot.w);
    if (!(r.x == r.x && r.y == r.y && r.w == r.w) || !dx) {
      put_quad(scene, sl.tag_boxes + i, kNoQuad);
      scene_hide_text(scene, sl.tag_texts + i);
      continue;
    }
    st.placed.push_back({r.x + *dx, r.y, r.w, r.h});
    put_quad(scene, sl.tag_boxes + i, make_quad(r.x + *dx, r.y, r.w, r.h, box, 3 * s));
    scene_set_text(scene, sl.tag_texts + i, tag.x + px + *dx, tag.y, tc, fs, 0, true, text);
  }
  scene_hide_quads(scene, sl.tag_boxes + static_cast<uint32_t>(nt), sl.tag_boxes + kTags);
  scene_hide_texts(scene, sl.tag_texts + static_cast<uint32_t>(nt), sl.tag_texts + kTags);
}

// The label text of a bubble: its size, in the short form when the full one does not fit the 8-byte slot.
std::string_view bubble_text(int64_t qty, uint8_t qexp, char (&buf)[96]) {
  size_t n = scene_fmt_size(number_detail_mode(), qty, qexp, false, buf, sizeof buf);
  if (n > 8) n = scene_fmt_size_short(qty, qexp, false, buf, sizeof buf);
  if (n > 8) return kEllipsis;
  return std::string_view(buf, n);
}

void draw_bubbles(HeatChartState& st, const HeatChartInput& in, const core::Instrument& inst, const ChartStyle& style,
                  PanelScene& scene, float s, float label) {
  const HeatChartSlots& sl = st.slots;
  const float k = scale_or_one(in.bubble_scale);
  const float op = in.bubble_opacity > 0 ? std::min(in.bubble_opacity, 1.0f) : 0.72f;
  const HeatTimeView& tv = in.time_view;
  const double x_ref = (tv.width - 1) - tv.right_margin;
  const Rect& plot = in.plot;

  // Accept the newest trades first, up to the cap: the cost stays bounded by the cap, not the history.
  auto& bubbles = st.bubbles;
  bubbles.clear();
  for (size_t j = in.trades.size(); j-- > 0 && bubbles.size() < kBubbles;) {
    const HeatTrade& t = in.trades[j];
    const float y = f32(price_scale_y(in.price_scale, t.price));
    if (!(y <= plot.y + plot.h + 30) || y < plot.y - 30) continue;
    const double x = x_ref - static_cast<double>(sat_sub(tv.t_ref, t.time)) / tv.ns_per_px;
    if (!(x >= -30) || f32(x) > plot.w + 30) continue;
    const float lg = static_cast<float>(1 + 0.55 * std::log2(1 + std::max(t.size, 0.0)));
    const float r = std::clamp(lg * k * s, 1.5f * s, 40 * s);
    bubbles.push_back({t.qty, f32(x) + plot.x, y, r, 0.7f * r, 0, t.side, 0});
  }
  // Outsized bubbles.
  uint64_t sum = 0, count = 0;
  for (const HeatBubble& b : bubbles) {
    count += b.qty != 0;
    sum = sat_addu(sum, uabs(b.qty));
  }
  const auto T = outsized_threshold(style.size_hot_x, sum, count, false);

  // Labels, largest first; a label keeps a small gap from every text placed before it (the
  // price tag, the plot's own texts, the level tags and larger sizes), so two numbers side
  // by side never read as one.
  const size_t fixed = st.placed.size();
  const float gap = label_gap(s);
  if (in.bubble_labels != 2 && !bubbles.empty()) {
    int64_t p75 = 1;
    if (in.bubble_labels == 1 && !in.trades.empty()) {
      const HeatChartState::P75Key key{in.trades.data(),      in.trades.size(),      in.trades.front().time,
                                       in.trades.front().qty, in.trades.back().time, in.trades.back().qty};
      if (!(key == st.p75_key)) {
        // Only the element at the 75th percentile matters: select it, do not sort every trade.
        auto& q = st.qty_scratch;
        q.clear();
        for (const HeatTrade& t : in.trades) q.push_back(t.qty);
        const size_t n = q.size();
        const size_t at = std::min(n - 1, static_cast<size_t>(0.75f * static_cast<float>(n)));
        std::nth_element(q.begin(), q.begin() + static_cast<ptrdiff_t>(at), q.end());
        st.p75 = std::max<int64_t>(q[at], 1);
        st.p75_key = key;
      }
      p75 = st.p75;
    }
    auto& order = st.order;
    order.resize(bubbles.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint16_t>(i);
    // Largest first, equal sizes in accepted order (newer first); a plain sort on (size, index) keeps that
    // order without the temporary buffer a stable sort would allocate every paint.
    std::sort(order.begin(), order.end(), [&](uint16_t a, uint16_t b) {
      return bubbles[a].qty != bubbles[b].qty ? bubbles[a].qty > bubbles[b].qty : a < b;
    });
    const float fm = 9 * s;
    const float gmax = std::max(k, 1.0f) * 17 * s * 0.7f;
    for (const uint16_t i : order) {
      if (st.placed.size() >= kLabels + fixed) break;
      HeatBubble& b = bubbles[i];
      if (b.qty <= 0 || (in.bubble_labels == 1 && b.qty < p75)) continue;
      char buf[96];
      const std::string_view text = bubble_text(b.qty, inst.qty_exp, buf);
      if (text.empty()) continue;
      const float n = static_cast<float>(char_count(text));
      const auto tw = [&](float f) { return f * 0.6021f * n + 0.01f * n; };
      float r07 = 0.7f * b.r;
      const float f0 = std::min(std::max(label, fm), std::max(fm, 1.3f * r07));
      const float room = 1.72f * r07;
      float font, width;
      uint8_t place = 1;
      if (tw(f0) <= room) {
        font = f0;
      } else if (const float f1 = f0 * room / tw(f0); f1 >= fm) {
        font = f1;
      } else if (std::max(gmax, r07) >= tw(fm) / 1.72f) {
        font = fm;
        r07 = std::max(r07, tw(fm) / 1.72f);
      } else {
        font = fm;
        place = 2;
      }
      width = tw(font);
      const Rect rc{place == 1 ? b.x - width / 2 : b.x + b.r + 2 * s, b.y - font / 2, width, font};
      if (first_met(st.placed, rc, gap)) continue;
      st.placed.push_back(rc);
      b.r07 = r07;
      b.font = font;
      b.place = place;
    }
  }

  // Draw, newest first.
  scene.clip = plot;
  uint32_t labels = 0;
  for (size_t j = 0; j < bubbles.size(); ++j) {
    const HeatBubble& b = bubbles[j];
    const float R = std::max(b.r, b.r07 / 0.7f);
    const Rgba c = b.side == 1 ? style.shade_up : style.shade_down;
    const bool big = T && uabs(b.qty) >= *T;
    put_quad(scene, sl.halos + static_cast<uint32_t>(j),
             make_quad(b.x - R, b.y - R, 2 * R, 2 * R, alpha_mul(c, std::clamp(0.3 * op, 0.0, 1.0)), R));
    const Rgba core = big ? alpha_mul(style.highlight, std::min(1.0f, std::max(op, 0.85f))) : alpha_mul(c, op);
    put_quad(scene, sl.cores + static_cast<uint32_t>(j),
             make_quad(b.x - b.r07, b.y - b.r07, 2 * b.r07, 2 * b.r07, core, b.r07));
    if (b.place != 0) {
      char buf[96];
      const std::string_view text = bubble_text(b.qty, inst.qty_exp, buf);
      if (b.place == 1)
        scene_set_text(scene, sl.labels + labels, b.x, b.y, scene_readable_text_color(style.text, style.bg, core),
                       b.font, 1, true, text);
      else
        scene_set_text(scene, sl.labels + labels, b.x + R + 2 * s, b.y,
                       scene_readable_text_color(big ? style.highlight : style.text, style.bg, 0), b.font, 0, true,
                       text);
      ++labels;
    }
  }
  scene.clip.reset();
  const uint32_t drawn = static_cast<uint32_t>(std::min<size_t>(bubbles.size(), kBubbles));
  scene_hide_quads(scene, sl.halos + drawn, sl.halos + kBubbles);
  scene_hide_quads(scene, sl.cores + drawn, sl.cores + kBubbles);
  scene_hide_texts(scene, sl.labels + std::min<uint32_t>(labels, kLabels), sl.labels + kLabels);
}

}  // namespace

int64_t heat_price_step(double needed) {
  if (!(needed > 1)) return 1;
  int64_t base = 1;
  while (true) {
    for (const int64_t m : {2, 5, 10}) {
      int64_t v;
      if (__builtin_mul_overflow(base, m, &v)) return INT64_MAX;
      if (static_cast<double>(v) >= needed) return v;
    }
    if (__builtin_mul_overflow(base, int64_t{10}, &base)) return INT64_MAX;
  }
}

int64_t heat_time_step(double span) {
  constexpr int64_t ms = 1'000'000, sec = 1000 * ms, min = 60 * sec, hour = 60 * min, day = 24 * hour;
  constexpr int64_t kLadder[] = {100 * ms, 250 * ms, 500 * ms, sec,      2 * sec,  5 * sec,   10 * sec,
                                 15 * sec, 30 * sec, min,      2 * min,  5 * min,  10 * min,  15 * min,
                                 30 * min, hour,     2 * hour, 4 * hour, 6 * hour, 12 * hour, day};
  for (const int64_t v : kLadder)
    if (static_cast<double>(v) >= span) return v;
  return 7 * day;
}

std::string_view color_word(Rgba c) {
  const double r = (c & 0xFF) / 255.0, g = ((c >> 8) & 0xFF) / 255.0, b = ((c >> 16) & 0xFF) / 255.0;
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  if (mx - mn < 0.12) return "grey";
  double h;
  if (mx == r)
    h = std::fmod((g - b) / (mx - mn), 6.0);
  else if (mx == g)
    h = (b - r) / (mx - mn) + 2;
  else
    h = (r - g) / (mx - mn) + 4;
  h *= 60;
  if (h < 0) h += 360;
  if (h < 15 || h >= 330) return "red";
  if (h < 45) return "orange";
  if (h < 70) return "yellow";
  if (h < 170) return "green";
  if (h < 255) return "blue";
  return "purple";
}

void heat_chart_scene(HeatChartState& st, const HeatChartInput& in, const core::Instrument& inst,
                      const ChartStyle& style, PanelScene& scene) {
  st.columns.assign(in.columns.begin(), in.columns.end());
  for (BboColumn& c : st.columns) c.x += in.plot.x;
  HeatBodyInput body{in.last_ticks,  in.price_scale, st.columns,   in.boxes,       in.hist_rows,
                     in.volume_bars, in.plot,        in.hist_rect, in.volume_rect, in.volume_stacked};
  heat_body_scene(st.body, body, inst.tick_units, inst.price_exp, style, scene);

  HeatChartSlots& sl = st.slots;
  if (!sl.allocated) {
    sl.marks = scene_alloc_quads(scene, kDots + 10 * kStrips).first;
    sl.tag_boxes = scene_alloc_quads(scene, kTags).first;
    sl.tag_texts = scene_alloc_text_slots(scene, kTags, 44);
    sl.cores = scene_alloc_quads(scene, kBubbles).first;
    sl.labels = scene_alloc_text_slots(scene, kLabels, 8);
    sl.halos = scene_alloc_quads(scene, kBubbles).first;
    sl.price_ticks = scene_alloc_lines(scene, 48).first;
    sl.price_labels = scene_alloc_text_slots(scene, 48, 20);
    sl.time_ticks = scene_alloc_lines(scene, 32).first;
    sl.time_labels = scene_alloc_text_slots(scene, 32, 20);
    sl.title = scene_alloc_text_slots(scene, 1, 160);
    sl.status = scene_alloc_text_slots(scene, 1, 160);
    sl.live = scene_alloc_text_slots(scene, 1, 40);
    sl.separators = scene_alloc_lines(scene, 2).first;
    sl.crosshair = scene_alloc_lines(scene, 2).first;
    sl.readout = scene_alloc_text_slots(scene, 1, 160);
    sl.volume_sep = scene_alloc_lines(scene, 1).first;
    sl.volume_legend = scene_alloc_text_slots(scene, 1, 96);
    sl.hist_sep = scene_alloc_lines(scene, 1).first;
    sl.hist_title = scene_alloc_text_slots(scene, 1, 40);
    // Allocated after the body's bars and the bubbles, so these boxes lie over them and
    // under the texts. The last-price tag is read over the data: its box moves here from
    // the body's slot, where the newest bubbles at the right edge covered it.
    sl.price_tag = scene_alloc_quads(scene, 1).first;
    sl.legend_boxes = scene_alloc_quads(scene, 4).first;
    sl.lines_end = static_cast<uint32_t>(scene.lines.size());
    sl.allocated = true;
    if (st.body.tag_quad != sl.price_tag) {
      scene_set_quad(scene, sl.price_tag, scene.quads[st.body.tag_quad]);
      scene_set_quad(scene, st.body.tag_quad, kNoQuad);
      st.body.tag_quad = sl.price_tag;
    }
  }
  // The heat's levels and the price's path are lines, which the renderer draws after every
  // quad: the boxes behind the last-price tag, the legends, the status line and the readout
  // are drawn after the body's and the chart's own lines, so heat reaching the top of the
  // plot never runs through those texts; what later layers add (drawings, the trade
  // overlay) stays over them.
  scene.over_quads_first = sl.price_tag;
  scene.over_quads_end = sl.legend_boxes + 4;
  scene.over_lines_first = sl.lines_end;
  const float s = scale_or_one(style.text_scale) * scale_or_one(scene.scale);
  const float font = style.font_px * s, row = std::round(style.row_px * s);
  float label = std::min(font, std::max(row, 4.0f));
  if (!(label > 0)) label = 12 * s;
  const float lw = std::max(s, 1.0f);
  const Rgba g = alpha_mul(style.grid, 0.55);
  const Rect& plot = in.plot;
  // The texts over the plot that size labels give way to, in the order they are placed:
  // the last-price tag at the right edge, where the newest trades land, then the status
  // line and the hover readout; the level tags and the bubbles' sizes follow.
  st.placed.clear();
  st.text_block_bottom = plot.y + 34 * s + label / 2 + s;
  std::optional<Rect> price_tag;
  if (in.last_ticks) {
    const float y = f32(price_scale_y(in.price_scale, static_cast<double>(*in.last_ticks)));
    if (y >= plot.y && y <= plot.y + plot.h) price_tag = Rect{plot.x + plot.w - 60, y - 8, 60, 16};
    if (price_tag) st.placed.push_back(*price_tag);
  }
  const auto place_text = [&](float x, float y, std::string_view text, bool mono) {
    st.placed.push_back({x, y - label / 2, scene_text_width(text, label, mono), label});
  };

  // The histogram's title, the volume legend, the status line and the hover readout stand
  // over bars and heat that reach them (in a short pane the heat fills the plot to its
  // top): each gets a box in the panel's colour so it reads like the axis labels do.
  const auto legend_box = [&](uint32_t slot, float x, float y, uint8_t align, std::string_view text,
                              bool mono = false) {
    const float w = scene_text_width(text, label, mono);
    const float left = align == 2 ? x - w : x;
    put_quad(scene, sl.legend_boxes + slot,
             make_quad(left - 3 * s, y - label / 2 - s, w + 6 * s, label + 2 * s, alpha_mul(style.bg, 0.85)));
  };
  put_line(scene, sl.separators, make_line(in.axis_x, plot.y, in.axis_x, plot.y + plot.h, lw, g));
  put_line(scene, sl.separators + 1, make_line(0, in.time_axis_y, in.axis_x, in.time_axis_y, lw, g));

  if (in.hist_rect.w > 0) {
    put_line(scene, sl.hist_sep, make_line(in.hist_rect.x, plot.y, in.hist_rect.x, plot.y + plot.h, lw, g));
    if (!in.hist_title.empty()) {
      const float x = in.hist_rect.x + in.hist_rect.w - 4 * s, y = plot.y + 0.8f * label;
      scene_set_text(scene, sl.hist_title, x, y, style.text, label, 2, false, in.hist_title);
      legend_box(0, x, y, 2, in.hist_title);
    } else {
      scene_hide_text(scene, sl.hist_title);
      put_quad(scene, sl.legend_boxes, kNoQuad);
    }
  } else {
    put_line(scene, sl.hist_sep, kNoLine);
    scene_hide_text(scene, sl.hist_title);
    put_quad(scene, sl.legend_boxes, kNoQuad);
  }

  if (in.volume_rect.h > 0) {
    put_line(scene, sl.volume_sep, make_line(0, in.volume_rect.y, in.axis_x, in.volume_rect.y, lw, g));
    // The legend names the colours the bars are drawn in, so it stays true in every theme.
    TextBuf legend;
    if (!in.volume_legend.empty()) {
      textbuf_push_str(legend, in.volume_legend);
    } else if (in.volume_stacked) {
      textbuf_push_str(legend, "Volume: sold (");
      textbuf_push_str(legend, color_word(style.shade_down));
      textbuf_push_str(legend, ") and bought (");
      textbuf_push_str(legend, color_word(style.shade_up));
      textbuf_push_str(legend, ")");
    } else {
      textbuf_push_str(legend, "Volume: bought up, sold down");
    }
    const float y = in.volume_rect.y + 0.8f * label;
    scene_set_text(scene, sl.volume_legend, plot.x + 8 * s, y, style.text_dim, label, 0, false, textbuf_as_str(legend));
    legend_box(1, plot.x + 8 * s, y, 0, textbuf_as_str(legend));
  } else {
    put_line(scene, sl.volume_sep, kNoLine);
    scene_hide_text(scene, sl.volume_legend);
    put_quad(scene, sl.legend_boxes + 1, kNoQuad);
  }

  // The top row holds the title on the left and the live word on the right; on a
  // narrow panel the lower-priority words go first so the two never overlap: the
  // pause hint, then the title's words after the symbol, then the live word.
  {
    std::string_view title = in.title;
    std::string_view live = in.live ? "LIVE" : "PAUSED  (double-click the time axis)";
    const std::string_view live_short = in.live ? "LIVE" : "PAUSED";
    const std::string_view title_short = in.title_short.empty() ? in.title : in.title_short;
    const float room = in.axis_x - 16 * s, gap = 12 * s;
    const auto fits = [&] {
      const float a = title.empty() ? 0 : scene_text_width(title, label, false);
      const float b = live.empty() ? 0 : scene_text_width(live, label, false);
      return a + b + (a > 0 && b > 0 ? gap : 0) <= room;
    };
    if (!fits()) live = live_short;
    if (!fits()) title = title_short;
    if (!fits()) live = {};
    // In a plot shorter than the last price's tag the tag reaches up into this row: the
    // live word gives way to it as it does to a narrow panel.
    if (!live.empty() && price_tag) {
      const float w = scene_text_width(live, label, false), right = in.axis_x - 8 * s;
      if (price_tag->y < in.top_h * 0.5f + label / 2 && price_tag->x < right && price_tag->x + price_tag->w > right - w)
        live = {};
    }
    scene_set_text(scene, sl.title, 8 * s, in.top_h * 0.5f, style.text, label, 0, false, title);
    if (!live.empty())
      scene_set_text(scene, sl.live, in.axis_x - 8 * s, in.top_h * 0.5f, style.text_dim, label, 2, false, live);
    else
      scene_hide_text(scene, sl.live);
  }
  const bool hovering = in.hover && (*in.hover)[0] >= plot.x && (*in.hover)[0] < plot.x + plot.w &&
                        (*in.hover)[1] >= plot.y && (*in.hover)[1] < plot.y + plot.h;
  // The status line stands 16 points into the plot and the hover readout 34: a plot too
  // short for a line there lifts it to the plot's bottom edge, so it never runs into the
  // time axis below, and a plot shorter than the line's box leaves it out. Where the
  // readout has no room under the status line, it takes the line's place while the
  // pointer is over the plot.
  const float line_y = std::min(plot.y + 16 * s, plot.y + plot.h - label / 2 - s);
  const bool line_fits = line_y - label / 2 - s >= plot.y;
  const bool readout_below = plot.y + 34 * s + label / 2 + s <= plot.y + plot.h;
  const bool readout_shown = hovering && !in.readout.empty() && (readout_below || line_fits);
  if (!in.status.empty()) {
    // A narrow plot drops the status's note in parentheses, then cuts it with
    // "..", so it never runs past the plot's right edge.
    std::string_view status = in.status;
    const float room = plot.w - 20 * s;
    std::array<char, 160> cut{};
    if (scene_text_width(status, label, false) > room) {
      if (const size_t p = status.find(" ("); p != std::string_view::npos) status = status.substr(0, p);
      if (scene_text_width(status, label, false) > room) {
        size_t n = std::min(status.size(), cut.size() - 2);
        const auto with_dots = [&](size_t k) {
          std::memcpy(cut.data(), status.data(), k);
          cut[k] = cut[k + 1] = '.';
          return std::string_view(cut.data(), k + 2);
        };
        // Back off whole characters until the text and its dots fit.
        while (n > 0 && ((n < status.size() && (static_cast<unsigned char>(status[n]) & 0xC0) == 0x80) ||
                         scene_text_width(with_dots(n), label, false) > room))
          --n;
        status = n > 0 ? with_dots(n) : std::string_view{};
      }
    }
    if (!line_fits || (readout_shown && !readout_below)) status = {};
    if (!status.empty()) {
      scene_set_text(scene, sl.status, plot.x + 10 * s, line_y, style.text_dim, label, 0, false, status);
      legend_box(2, plot.x + 10 * s, line_y, 0, status);
      place_text(plot.x + 10 * s, line_y, status, false);
    } else {
      scene_hide_text(scene, sl.status);
      put_quad(scene, sl.legend_boxes + 2, kNoQuad);
    }
  } else {
    scene_hide_text(scene, sl.status);
    put_quad(scene, sl.legend_boxes + 2, kNoQuad);
  }

  if (hovering) {
    const float hx = (*in.hover)[0], hy = (*in.hover)[1];
    const Rgba hc = alpha_mul(style.text, 0.25);
    put_line(scene, sl.crosshair, make_line(hx, plot.y, hx, plot.y + plot.h, lw, hc));
    put_line(scene, sl.crosshair + 1, make_line(plot.x, hy, plot.x + plot.w, hy, lw, hc));
    if (readout_shown) {
      const float ry = readout_below ? plot.y + 34 * s : line_y;
      scene_set_text(scene, sl.readout, plot.x + 10 * s, ry, style.text, label, 0, true, in.readout);
      legend_box(3, plot.x + 10 * s, ry, 0, in.readout, true);
      place_text(plot.x + 10 * s, ry, in.readout, true);
    } else {
      scene_hide_text(scene, sl.readout);
      put_quad(scene, sl.legend_boxes + 3, kNoQuad);
    }
  } else {
    put_line(scene, sl.crosshair, kNoLine);
    put_line(scene, sl.crosshair + 1, kNoLine);
    scene_hide_text(scene, sl.readout);
    put_quad(scene, sl.legend_boxes + 3, kNoQuad);
  }

  // Price axis.
  const PriceScale& ps = in.price_scale;
  {
    double ppt = ps.density;
    if (ps.log) {
      const double p0 = price_scale_value_at_y(ps, ps.top), p1 = price_scale_value_at_y(ps, ps.top + ps.height);
      ppt = ps.density / std::max({p0, p1, 1e-9});
    }
    const int64_t step = heat_price_step(std::max(1.0, 60 * s / ppt));
    const double yb = static_cast<double>(f32(ps.top + ps.height - 1)) + 0.5,
                 yt = static_cast<double>(f32(ps.top)) + 0.5;
    int64_t lo = round_sat(std::floor(price_scale_value_at_y(ps, yb) + 0.5));
    int64_t hi = round_sat(std::floor(price_scale_value_at_y(ps, yt) + 0.5));
    if (ps.inverted) std::swap(lo, hi);
    uint32_t n = 0;
    int64_t p = floor_div(lo, step);
    p = sat_mul(p, step) < lo ? sat_mul(p + 1, step) : sat_mul(p, step);
    for (int guard = 0; n < 48 && p <= hi && guard < 4096; ++guard) {
      const float y = f32(price_scale_y(ps, static_cast<double>(p)));
      if (y >= plot.y && y <= plot.y + plot.h) {
        put_line(scene, sl.price_ticks + n, make_line(in.axis_x, y, in.axis_x + 4 * s, y, lw, g));
        TextBuf t;
        push_price(t, p, inst.tick_units, inst.price_exp);
        // A label the host's button over the axis would cut in half is left out.
        const float lx = in.axis_x + 8 * s;
        if (text_under_cover(scene, lx, y, label, 0, true, textbuf_as_str(t)))
          scene_hide_text(scene, sl.price_labels + n);
        else
          scene_set_text(scene, sl.price_labels + n, lx, y, style.text_dim, label, 0, true, textbuf_as_str(t));
        ++n;
      }
      if (p > INT64_MAX - step) break;
      p += step;
    }
    scene_hide_lines(scene, sl.price_ticks + n, sl.price_ticks + 48);
    scene_hide_texts(scene, sl.price_labels + n, sl.price_labels + 48);
  }

  // Time axis.
  {
    const HeatTimeView& tv = in.time_view;
    const double x_ref = (tv.width - 1) - tv.right_margin;
    const int64_t step = heat_time_step(130 * s * tv.ns_per_px);
    const bool secs = step < 60'000'000'000;
    const int64_t t_left = sat_sub(tv.t_ref, round_sat(tv.ns_per_px * x_ref));
    const int64_t t_right = sat_sub(tv.t_ref, round_sat((x_ref - plot.w) * tv.ns_per_px));
    uint32_t n = 0;
    int guard = 0;
    for (int64_t t = sat_mul(floor_div(t_left, step), step); n < 32 && t <= t_right && guard < 4096; ++guard) {
      const double x = x_ref - static_cast<double>(sat_sub(tv.t_ref, t)) / tv.ns_per_px;
      if (x >= -0x1p-150 && f32(x) <= plot.w - 24 * s) {
        const float xf = f32(x);
        put_line(scene, sl.time_ticks + n, make_line(xf, in.time_axis_y, xf, in.time_axis_y + 4 * s, lw, g));
        TextBuf b;
        push_clock(b, t, inst.session, secs);
        scene_set_text(scene, sl.time_labels + n, xf, in.time_axis_y + in.time_axis_h * 0.5f + s, style.text_dim, label,
                       1, true, textbuf_as_str(b));
        ++n;
      }
      if (t > INT64_MAX - step) break;
      t += step;
      if (!(tv.ns_per_px > 0)) break;
    }
    scene_hide_lines(scene, sl.time_ticks + n, sl.time_ticks + 32);
    scene_hide_texts(scene, sl.time_labels + n, sl.time_labels + 32);
  }

  scene.clip = plot;
  st.own_texts = static_cast<uint32_t>(st.placed.size());
  draw_marks(st, in, style, scene, s, label);
  draw_bubbles(st, in, inst, style, scene, s, label);
  scene.clip.reset();
}

}  // namespace qx::scene
