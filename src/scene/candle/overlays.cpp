/*
 * Draws trade bubbles, sweep lines, iceberg marks and iceberg level labels over a candle chart by
 * writing shapes and text into fixed slot ranges of a PanelScene. The ranges are reserved once by
 * overlay_slots_alloc; after that, a frame goes through candle_overlays_scene, or through its
 * bubble half and its mark half called separately. OverlayState carries the input lists, reusable
 * scratch buffers, and what the last frame left behind: how many slots it used, which levels it
 * picked and how their labels were laid out. The used counts let a shorter frame blank its
 * leftovers. Within the mark half, iceberg marks must be drawn before levels, because level labels
 * steer around the boxes that the marks record.
 */
#include "scene/candle/overlays.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/multifeed.hpp"
#include "scene/nav/chart_helpers.hpp"
#include "scene/nav/quad_util.hpp"

namespace qx::scene {
namespace {

// How long a level label keeps its layout after it stops fitting: three seconds, with
// OverlayState::now counted in nanoseconds.
constexpr int64_t kHoldNs = 3'000'000'000;

// Clamps before the cast, since converting an out-of-range double to an unsigned integer is
// undefined. The cast truncates, so callers add 0.5 to round.
uint32_t chan(double v) {
  return static_cast<uint32_t>(std::min(std::max(v, 0.0), 255.0));
}

// Alpha scaled by k (NaN counts as 0), others kept.
Rgba alpha_times(Rgba c, double k) {
  if (std::isnan(k)) k = 0;
  return (c & 0x00FFFFFFu) | (chan((c >> 24) * k + 0.5) << 24);
}

// Every channel, alpha included, moved toward t by k.
Rgba toward4(Rgba c, Rgba t, double k) {
  // Works byte by byte, so the channel order does not matter. A channel going from 16 to 32 with k
  // = 0.5 gives 24.
  Rgba out = 0;
  for (int ch = 0; ch < 4; ++ch) {
    const double a = (c >> (8 * ch)) & 0xFF, b = (t >> (8 * ch)) & 0xFF;
    out |= chan(a + (b - a) * k + 0.5) << (8 * ch);
  }
  return out;
}

// Replaces the alpha outright, where alpha_times scales the one already there. Values above 255
// are capped so they cannot wrap around in the shift.
Rgba with_alpha(Rgba c, uint32_t a) {
  return (c & 0x00FFFFFFu) | (std::min<uint32_t>(a, 255) << 24);
}

// Turns times and prices into pixels for one draw call. It keeps a reference to the pane and a
// view of the bars, so both must outlive it.
struct Mapper {
  const OverlayPane& p;
  std::span<const CandleBar> bars;
  // Gives a fractional bar position: the index of the last bar opened at or before t, plus how far
  // t lies through that bar. For bar 7 running from 0 to 60 s, t = 15 s gives 7.25. A time in a
  // gap after a bar stays at that bar's end, and one before the first bar maps to its start. The
  // binary search needs bars sorted by open_ns.
  double slot_of_time(int64_t t) const {
    if (bars.empty()) return 0;
    auto it =
        std::upper_bound(bars.begin(), bars.end(), t, [](int64_t v, const CandleBar& b) { return v < b.open_ns; });
    const CandleBar& b = it == bars.begin() ? bars.front() : *(it - 1);
    // At least 1, so a bar with no duration cannot cause a division by zero.
    const double span = static_cast<double>(std::max<int64_t>(b.end_ns - b.open_ns, 1));
    const double f = std::clamp(static_cast<double>(t - b.open_ns) / span, 0.0, 1.0);
    return static_cast<double>(b.index) + f;
  }
  // Counts back from the right edge in units of spacing. With plot.x 0, width 800, last 99, offset
  // 0 and spacing 10, slot 99 lands at 800 - 5 - 1 = 794 and slot 98 at 784.
  float x_of_slot(double slot) const {
    const double right_x = p.plot.x + p.view.width;
    return static_cast<float>(right_x -
                              (static_cast<double>(p.view.last) + p.view.offset - slot + 0.5) * p.view.spacing - 1);
  }
  float x(int64_t t) const { return x_of_slot(slot_of_time(t)); }
  float y(double v) const { return static_cast<float>(price_scale_y(p.scale, v)); }
  // A NaN coordinate fails both comparisons, so it counts as not visible and its item is skipped.
  bool visible(float yv) const { return yv >= p.plot.y && yv <= p.plot.y + p.plot.h; }
};

void put_quad(PanelScene& s, uint32_t slot, const Quad& q, const Rect& clip) {
  scene_set_quad(s, slot, clip_quad_to_rect(q, clip));
}

void put_line(PanelScene& s, uint32_t slot, const Line& l, const Rect& clip) {
  scene_set_line(s, slot, scene_clip_line(l, clip));
}

// Counts UTF-8 code points by skipping continuation bytes, which have the form 10xxxxxx. The
// three-byte triangle in the iceberg labels therefore counts as one character.
size_t text_chars(std::string_view t) {
  size_t n = 0;
  for (unsigned char c : t) n += (c & 0xC0) != 0x80;
  return n;
}

void push_size(TextBuf& t, int64_t v, uint8_t qty_exp) {
  char buf[48];
  const size_t n = scene_fmt_size(number_detail_mode(), v, qty_exp, false, buf, sizeof buf);
  textbuf_push_str(t, std::string_view(buf, n));
}

// Works in passes whose order matters: filter, thin out, merge, flag outsized sizes, place labels,
// then draw. Merging changes the sizes that the later passes see, and label placement may enlarge
// a circle, so nothing is written to the scene before the labels are settled.
void draw_bubbles(OverlayState& st, const OverlayPane& pane, const Mapper& map, const core::Instrument& inst,
                  const OverlayColors& colors, const OverlaySlots& slots, PanelScene& scene) {
  const float s = pane.s;
  const BubbleSettings& set = st.settings;
  std::vector<int64_t>& sizes = st.scratch.sizes;
  sizes.clear();
  for (const TradeBubble& b : st.bubbles) sizes.push_back(b.size);
  std::sort(sizes.begin(), sizes.end());
  const size_t n = sizes.size();
  double p99 = 1, p75 = 1;
  if (n > 0) {
    // Integer division keeps the index below n. Up to 100 bubbles it picks the largest size, and
    // beyond that a few giants no longer shrink the others. Both percentiles come from the
    // unfiltered, unmerged list.
    p99 = static_cast<double>(sizes[99 * n / 100]);
    p75 = static_cast<double>(sizes[std::min(n - 1, static_cast<size_t>(std::floor(0.75f * static_cast<float>(n))))]);
    if (p99 < 2) p99 = 1;
    if (p75 < 2) p75 = 1;
  }
  // The floors of 1.5 and 3 keep r_min below r_max even when the size setting is zero, as the
  // clamp in radius requires.
  const double r_min = std::max(2.5 * s * set.size, 1.5), r_max = std::max(13.0 * s * set.size, 3.0);
  const auto radius = [&](double size) {
    // The square root makes the radius grow more slowly than the size. With limits 2.5 and 13, a
    // size equal to p99 gets 13 and a quarter of p99 gets 0.5 * 10.5 + 2.5 = 7.75.
    return static_cast<float>(std::clamp(std::sqrt(std::max(size, 0.0) / p99) * (r_max - r_min) + r_min, r_min, r_max));
  };
  int64_t m = 0;
  if (set.min > 0) {
    // Scales the minimum to the integer units of b.size: 0.5 with qty_exp 3 becomes 500. NaN turns
    // the filter off, and huge values saturate because casting them to int64_t would be undefined.
    const double v = set.min * std::pow(10.0, inst.qty_exp);
    m = std::isnan(v) ? 0 : v >= 9.2e18 ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(v);
  }
  auto& out = st.drawn;
  out.clear();
  for (const TradeBubble& b : st.bubbles) {
    // The slot range is fixed, so the first visible bubbles in list order win.
    if (out.size() >= kBubbleSlots) break;
    if (b.size < m) continue;
    // Bubble prices are held at 1000 times the unit the price scale takes; sweep, mark and level
    // prices go in undivided.
    const float y = map.y(static_cast<double>(b.price) / 1000.0);
    if (!map.visible(y)) continue;
    out.push_back({b.size, map.x(b.time), y, radius(static_cast<double>(b.size)),
                   uint8_t(b.buy_size >= b.sell_size ? 1 : 2), false});
  }
  // Without a minimum size, a crowded view is thinned to about the 260 largest. The partial sort
  // in descending order puts the 260th largest size at index 259. Bubbles equal to that threshold
  // stay, so more than 260 can remain.
  if (set.min <= 0 && out.size() > 260) {
    std::vector<int64_t>& sel = st.scratch.sel;
    sel.clear();
    for (const auto& d : out) sel.push_back(d.size);
    std::nth_element(sel.begin(), sel.begin() + 259, sel.end(), std::greater<>{});
    const int64_t threshold = sel[259];
    std::erase_if(out, [&](const OverlayState::Drawn& d) { return d.size < threshold; });
  }
  if (set.cluster) {
    double cell = std::max(2 * r_min, 4.0 * s);
    if (std::isnan(cell)) cell = 2 * r_min;
    std::vector<OverlayState::Cluster>& clusters = st.scratch.clusters;
    clusters.clear();
    // Open addressing over at least twice as many cells as bubbles: a cell's key finds
    // its cluster without a map node per bubble.
    std::vector<OverlayState::CellSlot>& cells = st.scratch.cells;
    // A power of two, so h & (cap - 1) wraps the index. At least half the cells stay empty, which
    // guarantees that the probe loop below ends; 100 bubbles get 256 cells.
    size_t cap = 16;
    while (cap < 2 * out.size()) cap *= 2;
    cells.assign(cap, OverlayState::CellSlot{});
    const auto cell_of = [&](float v) {
      const double c = std::floor(v / cell);
      // The negated comparison also catches NaN. Both limits are tested before the cast, which is
      // undefined for values outside int32_t.
      if (!(c > -2147483648.0)) return int32_t{INT32_MIN};
      if (c >= 2147483647.0) return int32_t{INT32_MAX};
      return static_cast<int32_t>(c);
    };
    for (const auto& d : out) {
      const int32_t cx = cell_of(d.x), cy = cell_of(d.y);
      // The side is part of the key, so buys and sells in the same grid cell form separate
      // clusters.
      uint32_t h = static_cast<uint32_t>(cx) * 0x9E3779B1u ^ static_cast<uint32_t>(cy) * 0x85EBCA77u ^
                   uint32_t { d.side } * 0xC2B2AE3Du;
      OverlayState::CellSlot* slot = nullptr;
      for (size_t k = h & (cap - 1);; k = (k + 1) & (cap - 1)) {
        OverlayState::CellSlot& c = cells[k];
        // UINT32_MAX marks a free cell. Reaching one before a matching key means the key is new,
        // since cells are never removed.
        if (c.cluster == UINT32_MAX || (c.cx == cx && c.cy == cy && c.side == d.side)) {
          slot = &c;
          break;
        }
      }
      if (slot->cluster == UINT32_MAX) {
        *slot = {cx, cy, d.side, static_cast<uint32_t>(clusters.size())};
        // Positions are summed weighted by size, so the merged circle sits nearer the larger
        // trades: size 1 at x = 0 and size 3 at x = 4 meet at x = 3.
        clusters.push_back({d, double(d.size) * d.x, double(d.size) * d.y, double(d.size)});
      } else {
        OverlayState::Cluster& c = clusters[slot->cluster];
        // Added as doubles and clamped, because a plain int64_t sum could overflow.
        c.d.size = static_cast<int64_t>(std::clamp(static_cast<double>(c.d.size) + d.size, -9.2e18, 9.2e18));
        c.sx += double(d.size) * d.x;
        c.sy += double(d.size) * d.y;
        c.total += double(d.size);
      }
    }
    out.clear();
    for (OverlayState::Cluster& c : clusters) {
      // A cluster with no real size keeps the position and radius of its first bubble, which
      // avoids dividing by zero.
      if (c.total >= 1) {
        c.d.x = static_cast<float>(c.sx / c.total);
        c.d.y = static_cast<float>(c.sy / c.total);
        c.d.r = radius(c.total);
      }
      out.push_back(c.d);
    }
  }
  // Outsized sizes.
  int64_t hot_min = std::numeric_limits<int64_t>::max();
  {
    size_t nonzero = 0;
    // 128 bits wide, so adding many large sizes cannot overflow.
    __int128 sum = 0;
    for (const auto& d : out)
      if (d.size != 0) {
        ++nonzero;
        sum += d.size < 0 ? -static_cast<__int128>(d.size) : d.size;
      }
    // A mean of fewer than three sizes says little about what is unusual, so hot_min then keeps
    // its maximum. With sizes 10, 10 and 100 and a factor of 2, the mean is 40, the limit 80, and
    // only the 100 is hot.
    if (colors.size_hot_x > 0 && nonzero >= 3) {
      const double mean = static_cast<double>(sum) / static_cast<double>(nonzero);
      hot_min = static_cast<int64_t>(std::max(1.0, std::ceil(colors.size_hot_x * mean)));
    }
    for (auto& d : out) d.hot = (d.size < 0 ? -d.size : d.size) >= hot_min;
  }
  // Labels, largest first.
  std::vector<OverlayState::Label>& labels = st.scratch.labels;
  labels.clear();
  // Setting 2 turns labels off, and 1 limits them to sizes of at least p75. After clustering,
  // merged sizes are held against the p75 of single trades, so clusters pass more easily.
  if (set.labels != 2) {
    std::vector<size_t>& order = st.scratch.order;
    order.resize(out.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Equal sizes in list order, by a sort that needs no buffer.
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return out[a].size != out[b].size ? out[a].size > out[b].size : a < b; });
    std::vector<Rect>& boxes = st.scratch.boxes;
    boxes.clear();
    // f_max is never below f_min, as the clamp of f needs.
    const float f_min = 9 * s, f_max = std::max(pane.font, f_min);
    for (size_t i : order) {
      if (labels.size() >= kBubbleLabels) break;
      auto& d = out[i];
      TextBuf t;
      push_size(t, d.size, inst.qty_exp);
      if (t.len == 0) continue;
      if (set.labels == 1 && static_cast<double>(d.size) < p75) continue;
      const float nc = static_cast<float>(text_chars(textbuf_as_str(t)));
      // Estimates the width from the character count alone, so several font sizes can be tried
      // without measuring text.
      const auto w = [&](float g) { return nc * (0.6021f * g + 0.01f); };
      float f = std::clamp(1.3f * d.r, f_min, f_max);
      const float room = 1.72f * d.r;
      uint8_t where = 1;
      float g = f;
      float r = d.r;
      // Tries four fits in turn: full font inside, shrunken font inside, a grown circle, then text
      // to the right. With s = 1, set.size 1, font 12 and radius 10 there is room for 17.2. Three
      // characters need 21.7 and shrink to font 9.5. Five would shrink below 9, so the circle
      // grows to about 15.8. Six would need 18.9, above the limit of 17, and go outside.
      if (w(f) <= room) {
        g = f;
      } else if (f * room / w(f) >= f_min) {
        g = f * room / w(f);
      } else if (const float need = w(f_min) / 1.72f; need <= std::max(r, 17 * s * std::max(set.size, 1.0f))) {
        r = std::max(need, r);
        g = f_min;
      } else {
        where = 2;
        g = f_min;
      }
      d.r = r;  // the circle grows for an inside label even when the box below is refused
      const float tw = w(g);
      const Rect box = where == 1 ? Rect{d.x - tw / 2, d.y - g / 2, tw, g} : Rect{d.x + r + 2 * s, d.y - g / 2, tw, g};
      bool clash = false;
      // Placement is greedy: larger bubbles came first and keep their space, and a refused label
      // leaves no box to block later ones.
      for (const Rect& o : boxes)
        if (box.x < o.x + o.w && o.x < box.x + box.w && box.y < o.y + o.h && o.y < box.y + box.h) {
          clash = true;
          break;
        }
      if (clash) continue;
      boxes.push_back(box);
      labels.push_back({i, g, where, t});
    }
  }
  // Drawing.
  const float lw = std::max(0.8f * s, 1.0f);
  const double o = set.opacity;
  std::vector<Rgba>& fills = st.scratch.fills;
  fills.resize(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    const auto& d = out[i];
    const Rgba side = d.side == 1 ? colors.buy : colors.sell;
    Rgba fill, border;
    float bw;
    if (d.hot) {
      // Hot bubbles have an opacity floor, so they stand out even when the user setting is low.
      // Their border still shows the side.
      fill = alpha_times(colors.size_hot_color, std::clamp(o, 0.85, 1.0));
      border = alpha_times(side, std::clamp(o, 0.9, 1.0));
      bw = 1.6f * lw;
    } else if (set.outline) {
      // Outline mode leaves only a faint fill: opacity 0.4 gives 0.1, and from 0.48 upward it
      // stays at 0.12.
      fill = alpha_times(side, std::clamp(0.25 * o, 0.0, 0.12));
      border = alpha_times(toward4(side, colors.value_text, 0.35), std::clamp(o, 0.85, 1.0));
      bw = 1.3f * lw;
    } else {
      fill = alpha_times(side, std::clamp(o, 0.0, 1.0));
      border = alpha_times(toward4(side, colors.value_text, 0.5), std::clamp(o, 0.0, 1.0));
      bw = lw;
    }
    // Kept for the label pass, which picks the color of inside text against this fill.
    fills[i] = fill;
    put_quad(scene, slots.bubbles + static_cast<uint32_t>(i),
             make_quad(d.x - d.r, d.y - d.r, 2 * d.r, 2 * d.r, fill, d.r, bw, border), pane.plot);
  }
  // Blanks only the slots the last frame used and this one does not: going from 80 bubbles to 50
  // clears 50 to 79. The count must be updated after this loop.
  for (size_t i = out.size(); i < st.used_bubbles; ++i)
    scene_set_quad(scene, slots.bubbles + static_cast<uint32_t>(i), Quad{});
  st.used_bubbles = static_cast<uint32_t>(out.size());
  for (size_t j = 0; j < labels.size(); ++j) {
    const OverlayState::Label& lb = labels[j];
    const auto& d = out[lb.bubble];
    const std::string_view text = textbuf_as_str(lb.text);
    if (lb.where == 1) {
      scene_set_text(scene, slots.bubble_texts + static_cast<uint32_t>(j), d.x, d.y,
                     scene_readable_text_color(colors.value_text, colors.background, fills[lb.bubble]), lb.font, 1,
                     true, text);
    } else {
      const Rgba c = d.hot ? colors.size_hot_color : colors.value_text;
      scene_set_text(scene, slots.bubble_texts + static_cast<uint32_t>(j), d.x + d.r + 2 * s, d.y,
                     scene_readable_text_color(c, colors.background, 0), lb.font, 0, true, text);
    }
  }
  for (size_t j = labels.size(); j < st.used_labels; ++j)
    scene_hide_text(scene, slots.bubble_texts + static_cast<uint32_t>(j));
  st.used_labels = static_cast<uint32_t>(labels.size());
}

// Draws a vertical line centered on the price for each visible sweep. Skipped sweeps take no slot,
// so the used slots stay packed from the start.
void draw_sweeps(OverlayState& st, const OverlayPane& pane, const Mapper& map, const OverlayColors& colors,
                 const OverlaySlots& slots, PanelScene& scene) {
  const float s = pane.s;
  uint32_t n = 0;
  for (const SweepMark& m : st.sweeps) {
    if (n >= kSweepSlots) break;
    const float y = map.y(static_cast<double>(m.price));
    if (!map.visible(y)) continue;
    const float x = map.x(m.time);
    // Six scaled pixels per level, so 5 levels give 30 at s = 1. Half the plot height is the cap,
    // but the floor of 4 * s wins over it in a tiny pane.
    const float L = std::max(4 * s, std::min(m.levels * 6 * s, pane.plot.h / 2));
    const Rgba c = m.side == 1 ? colors.buy : m.side == 2 ? colors.sell : colors.label_text;
    put_line(scene, slots.sweeps + n++, make_line(x, y - L / 2, x, y + L / 2, std::max(2 * s, 1.0f), c), pane.plot);
  }
  for (uint32_t i = n; i < st.used_sweeps; ++i) scene_set_line(scene, slots.sweeps + i, Line{});
  st.used_sweeps = n;
}

// Side 0 is the buy side here, while bubbles and sweeps use 1 for buy and 2 for sell. A configured
// color wins over the plain up and down colors.
Rgba iceberg_color(const OverlayColors& c, uint8_t side) {
  if (side == 0 && c.iceberg_buy) return *c.iceberg_buy;
  if (side == 1 && c.iceberg_sell) return *c.iceberg_sell;
  return side == 0 ? c.up : c.down;
}

// Slot group k belongs to mark k, visible or not. A mark that scrolls out of view must therefore
// blank its own group, unlike sweeps, which are packed.
void draw_marks(OverlayState& st, const OverlayPane& pane, const Mapper& map, const core::Instrument& inst,
                const OverlayColors& colors, const OverlaySlots& slots, PanelScene& scene) {
  const float s = pane.s;
  const uint32_t n = static_cast<uint32_t>(std::min<size_t>(st.marks.size(), kIcebergMarks));
  st.mark_boxes.clear();
  for (uint32_t k = 0; k < n; ++k) {
    const IcebergMark& m = st.marks[k];
    const float y = map.y(static_cast<double>(m.price));
    const uint32_t base = slots.mark_lines + k * kIcebergMarkDashes;
    if (!map.visible(y)) {
      for (uint32_t i = 0; i < kIcebergMarkDashes; ++i) scene_set_line(scene, base + i, Line{});
      scene_hide_text(scene, slots.mark_texts + k);
      continue;
    }
    // Dash and gap are equally long: a plot 700 wide gives d = 20 and dashes starting at 0, 40, 80
    // and so on.
    const float d = std::max(pane.plot.w / 35, 1.0f);
    const Rgba c = iceberg_color(colors, m.side);
    for (uint32_t i = 0; i < kIcebergMarkDashes; ++i) {
      const float x0 = pane.plot.x + 2 * i * d;
      put_line(scene, base + i, make_line(x0, y, x0 + d, y, std::max(1.5f * s, 1.0f), alpha_times(c, 0.8)), pane.plot);
    }
    TextBuf t;
    textbuf_push_str(t, m.side == 0 ? "\u25B2 ICEBERG " : "\u25BC ICEBERG ");
    push_size(t, std::max<int64_t>(m.size, 0), inst.qty_exp);
    textbuf_push_str(t, " ");
    textbuf_push_str(t, inst.symbol.view());
    textbuf_push_str(t, " ");
    textbuf_push_u32(t, m.refills);
    textbuf_push_str(t, "x");
    const float x = pane.plot.x + 4 * s, w = scene_text_width(textbuf_as_str(t), pane.font, false);
    scene_set_text(scene, slots.mark_texts + k, x, y - pane.font, c, pane.font, 0, false, textbuf_as_str(t));
    // Left, top, right and bottom of the text, centered one font height above the line.
    // draw_levels reads these boxes in the same frame.
    st.mark_boxes.push_back({x, y - 1.5f * pane.font, x + w, y - 0.5f * pane.font});
  }
  for (uint32_t k = n; k < st.used_marks; ++k) {
    for (uint32_t i = 0; i < kIcebergMarkDashes; ++i)
      scene_set_line(scene, slots.mark_lines + k * kIcebergMarkDashes + i, Line{});
    scene_hide_text(scene, slots.mark_texts + k);
  }
  st.used_marks = n;
}

double contrast(Rgba a, Rgba b) {
  return color_contrast_ratio(rgb_from_rgba(a), rgb_from_rgba(b));
}

// Text and fill of a level label that read at contrast 5 or better.
std::pair<Rgba, Rgba> level_label_colors(Rgba base, Rgba background) {
  // Made opaque before the contrast tests, whatever alpha the configured color has.
  base |= 0xFF000000u;
  // Prefers colored text on a faint tint of the same color, the stronger tint first, then on the
  // bare background.
  for (double k : {0.14, 0.08}) {
    const Rgba fill = toward4(background, base, k);
    if (contrast(base, fill) >= 5) return {base, fill};
  }
  if (contrast(base, background) >= 5) return {base, background};
  const Rgba white = 0xFFFFFFFFu, black = 0xFF000000u;
  // If the color itself cannot be read, it becomes the fill under black or white text. The fill
  // moves in tenths toward the opposite extreme until it reads; the last step is pure black
  // against white, which passes.
  const Rgba text = contrast(white, base) >= contrast(black, base) ? white : black;
  const Rgba extreme = text == white ? black : white;
  Rgba fill = base;
  for (int i = 0; i <= 10; ++i) {
    fill = toward4(base, extreme, i / 10.0);
    if (contrast(text, fill) >= 5) break;
  }
  return {text, fill};
}

}  // namespace

// Reserves room for the largest counts. The draw functions compute slots from these bases, with a
// fixed run of dashes per mark or level, so the sizes here and the index math must change
// together.
OverlaySlots overlay_slots_alloc(PanelScene& scene) {
  OverlaySlots o;
  o.bubbles = scene_alloc_quads(scene, kBubbleSlots).first;
  o.bubble_texts = scene_alloc_text_slots(scene, kBubbleLabels, 8);
  o.sweeps = scene_alloc_lines(scene, kSweepSlots).first;
  o.mark_lines = scene_alloc_lines(scene, kIcebergMarks * kIcebergMarkDashes).first;
  o.mark_texts = scene_alloc_text_slots(scene, kIcebergMarks, 40);
  o.level_lines = scene_alloc_lines(scene, kIcebergLevels * kIcebergLevelDashes).first;
  o.level_texts = scene_alloc_text_slots(scene, kIcebergLevels, 56);
  o.level_boxes = scene_alloc_quads(scene, kIcebergLevels).first;
  return o;
}

// Builds the text and its horizontal extent without drawing, so draw_levels can test several
// variants for space. The arrow and the refill count appear in each variant; 0 adds price, size
// and asset, 1 size and asset, 2 size only. Twelve characters at font 10 are 72.37 wide, so with
// right anchor 794 and margin 4 the box runs from 717.63 to 798.
IcebergLabel iceberg_label_layout(const IcebergLevel& lv, const core::Instrument& inst, float font, float right_anchor,
                                  float left_anchor, float margin, uint8_t variant, bool right) {
  IcebergLabel out;
  TextBuf& t = out.text;
  textbuf_push_str(t, lv.side == 0 ? "\u25B2 " : "\u25BC ");
  const core::SplitSymbol split = core::multifeed_split_symbol(inst.symbol.view());
  const std::string_view base = split.base.view();
  const auto size_asset = [&] {
    push_size(t, std::max<int64_t>(lv.size, 0), inst.qty_exp);
    if (!base.empty()) {
      textbuf_push_str(t, " ");
      textbuf_push_str(t, base);
    }
  };
  switch (variant) {
    case 0:
      push_price_ticks(t, lv.price, inst.tick_units, inst.price_exp);
      textbuf_push_str(t, "  ");
      size_asset();
      textbuf_push_str(t, "  ");
      break;
    case 1:
      size_asset();
      textbuf_push_str(t, "  ");
      break;
    case 2:
      push_size(t, std::max<int64_t>(lv.size, 0), inst.qty_exp);
      textbuf_push_str(t, "  ");
      break;
    default:
      break;
  }
  textbuf_push_str(t, "\u00D7");
  textbuf_push_u32(t, lv.refills);
  const float n = static_cast<float>(text_chars(textbuf_as_str(t)));
  const float w = n * 0.01f + 0.6021f * n * font;
  if (right) {
    out.left = right_anchor - w - margin;
    out.right = right_anchor + margin;
  } else {
    out.left = left_anchor - margin;
    out.right = left_anchor + w + margin;
  }
  return out;
}

namespace {

// Picks which levels to show, sorts them from top to bottom, then draws a dashed line and a boxed
// label for each. Picks and layouts persist between frames so labels do not jump about as data
// changes.
void draw_levels(OverlayState& st, const OverlayPane& pane, const Mapper& map, std::span<const CandleBar> bars,
                 const core::Instrument& inst, const OverlayColors& colors, const OverlaySlots& slots,
                 PanelScene& scene) {
  const float s = pane.s;
  // Picking: last frame's picks first while they exist and show, then the list's order.
  std::vector<size_t>& picked = st.scratch.picked;
  picked.clear();
  const size_t scan = std::min<size_t>(st.levels.size(), 65'535);
  // Picks are remembered by price and side because list indexes can shift between frames. The
  // stored list never exceeds kIcebergLevels, so this pass needs no limit of its own.
  for (const auto& p : st.picks) {
    for (size_t i = 0; i < std::min<size_t>(scan, 65'534); ++i) {
      const IcebergLevel& lv = st.levels[i];
      if (lv.price == p.price && lv.side == p.side) {
        if (map.visible(map.y(static_cast<double>(lv.price))) &&
            std::find(picked.begin(), picked.end(), i) == picked.end())
          picked.push_back(i);
        break;
      }
    }
  }
  for (size_t i = 0; i < scan && picked.size() < kIcebergLevels; ++i) {
    if (std::find(picked.begin(), picked.end(), i) != picked.end()) continue;
    if (map.visible(map.y(static_cast<double>(st.levels[i].price)))) picked.push_back(i);
  }
  // Saved before the sort by height, so next frame's priority follows pick order and not screen
  // position.
  st.picks.clear();
  for (size_t i : picked) st.picks.push_back({st.levels[i].price, st.levels[i].side});
  // Top first, equal rows in pick order: an insertion sort of at most ten, no buffer.
  const auto above = [&](size_t a, size_t b) {
    return map.y(static_cast<double>(st.levels[a].price)) < map.y(static_cast<double>(st.levels[b].price));
  };
  for (size_t i = 1; i < picked.size(); ++i)
    for (size_t j = i; j > 0 && above(picked[j], picked[j - 1]); --j) std::swap(picked[j], picked[j - 1]);

  const Rect& p = pane.plot;
  const float plot_right = p.x + p.w;
  float dash = std::max(3 * s, 1.0f), period = dash + std::max(4 * s, 1.0f);
  const double k = std::ceil(p.w / period);
  // Widens dash and gap together to keep a wide plot near 200 dashes. At s = 1 the period is 7; a
  // width of 2100 would need 300 dashes, so the stretch is 1.5 and the period 10.5.
  const float stretch = static_cast<float>(std::max(std::max(k, 1.0) / 200, 1.0));
  dash *= stretch;
  period *= stretch;
  const float F = std::max(0.95f * pane.font, 9.0f), e = 4 * s, R = plot_right - 6 * s, Lx = p.x + 48 * s;
  // Zero means unset and falls back to 70 percent.
  const uint32_t pct = pane.body_pct == 0 ? 70 : std::clamp<uint32_t>(pane.body_pct, 10, 100);
  const float body = std::max(std::floor(pane.slot_px * pct / 100.0f), 1.0f);
  // Tests a label box against the left plot edge, the avoid boxes, this frame's iceberg marks and
  // the candles. Other level labels are not tested, since the vertical spacing below keeps them
  // apart.
  const auto fits = [&](float left, float right, float top, float bottom) {
    if (left < p.x) return false;
    for (const auto& r : pane.avoid)
      if (left < r[2] && r[0] < right && top < r[3] && r[1] < bottom) return false;
    for (const auto& r : st.mark_boxes)
      if (left < r[2] && r[0] < right && top < r[3] && r[1] < bottom) return false;
    for (const CandleBar& b : bars) {
      const float c = map.x_of_slot(static_cast<double>(b.index)) - pane.slot_px / 2;
      if (c > plot_right || c + body < p.x || c > right + 3 * s || c + body < left - 3 * s) continue;
      const float yh = map.y(static_cast<double>(b.high)), yl = map.y(static_cast<double>(b.low));
      // Taking min and max makes the test work whichever way the price scale runs. The whole range
      // from high to low counts as occupied, at body width.
      const float ct = std::min(yh, yl) - 3 * s, cb = std::max(yh, yl) + 3 * s;
      if (ct <= bottom && cb >= top) return false;
    }
    return true;
  };
  std::vector<OverlayState::Memo>& memos = st.scratch.memos;
  memos.clear();
  float prev_yl = 0;
  uint32_t j = 0;
  for (size_t idx : picked) {
    const IcebergLevel& lv = st.levels[idx];
    const float y = map.y(static_cast<double>(lv.price));
    const Rgba base = iceberg_color(colors, lv.side);
    const Rgba line_c = with_alpha(color_with_contrast(base, colors.background), lv.opacity);
    const uint32_t lbase = slots.level_lines + j * kIcebergLevelDashes;
    uint32_t d = 0;
    // Grows with refills up to ten: at s = 1, 5 refills give 2 pixels and ten or more give 3.
    const float width = std::max((std::min<uint32_t>(lv.refills, 10) * 0.2f + 1) * s, 1.2f);
    for (float x = p.x; x < plot_right && d < kIcebergLevelDashes; x += period)
      put_line(scene, lbase + d++, make_line(x, y, std::min(x + dash, plot_right), y, width, line_c), p);
    for (; d < kIcebergLevelDashes; ++d) scene_set_line(scene, lbase + d, Line{});
    // The label sits just above its line unless the previous label is too close, which pushes it
    // down. With F = 10 and s = 1, lines at 100 and 105 get labels at 91 and 109: boxes 14 high
    // with 4 between them. This relies on the top-first order.
    float yl = y - 0.9f * F;
    if (j > 0) yl = std::max(yl, prev_yl + 5 * s + 1.3f * F);
    prev_yl = yl;
    const float top = yl - F / 2 - 2 * s, bottom = yl + F / 2 + 2 * s;
    const auto layout = [&](uint8_t variant, bool right) {
      return iceberg_label_layout(lv, inst, F, R, Lx, e, variant, right);
    };
    std::optional<OverlayState::Memo> chosen;
    for (const auto& m : st.memos)
      if (m.price == lv.price && m.side == lv.side) {
        const IcebergLabel l = layout(m.variant, m.right);
        // chosen_at is not renewed when a layout is kept, so the hold runs from the original
        // choice. Once it expires, the first frame where the label does not fit starts a new
        // search.
        if (fits(l.left, l.right, top, bottom) || bars.empty() || st.now - m.chosen_at < kHoldNs) chosen = m;
        break;
      }
    if (!chosen) {
      // Gives up detail on the right side before trying the left, and leaves the shortest text for
      // last.
      static constexpr std::pair<uint8_t, bool> kOrder[] = {{0, true},  {1, true},  {2, true}, {0, false},
                                                            {1, false}, {2, false}, {3, true}, {3, false}};
      // The full label on the right is also the fallback when nothing fits. It gets a fresh time,
      // so the next search waits out the hold.
      OverlayState::Memo m{lv.price, lv.side, st.now, 0, true};
      for (const auto& [v, right] : kOrder) {
        const IcebergLabel l = layout(v, right);
        if (fits(l.left, l.right, top, bottom)) {
          m.variant = v;
          m.right = right;
          break;
        }
      }
      chosen = m;
    }
    memos.push_back(*chosen);
    const IcebergLabel l = layout(chosen->variant, chosen->right);
    const auto [text_c, fill] = level_label_colors(base, colors.background);
    const float bh = bottom - top;
    // The fill is slightly more transparent than the text: opacity 200 gives 192. A corner radius
    // of half the height rounds the ends fully.
    put_quad(scene, slots.level_boxes + j,
             make_quad(l.left, top, l.right - l.left, bh, with_alpha(fill, lv.opacity * 245u / 255u), bh / 2,
                       std::max(s, 1.0f), with_alpha(line_c, lv.opacity)),
             p);
    scene_set_text(scene, slots.level_texts + j, chosen->right ? R : Lx, yl, with_alpha(text_c, lv.opacity), F,
                   chosen->right ? 2 : 0, true, textbuf_as_str(l.text));
    ++j;
  }
  for (uint32_t i = j; i < st.used_levels; ++i) {
    for (uint32_t d = 0; d < kIcebergLevelDashes; ++d)
      scene_set_line(scene, slots.level_lines + i * kIcebergLevelDashes + d, Line{});
    scene_set_quad(scene, slots.level_boxes + i, Quad{});
    scene_hide_text(scene, slots.level_texts + i);
  }
  st.used_levels = j;
  // Only levels drawn this frame keep a remembered layout. Swapping lets both buffers reuse their
  // memory.
  st.memos.swap(memos);
}

}  // namespace

// Cuts to the last kSweepSlots marks before filtering, so fewer may remain even if earlier ones
// would qualify. Reading stops at the first mark whose end is 255, and sweeps of fewer than two
// levels are dropped.
void chart_set_trade_marks(OverlayState& st, std::span<const SweepMark> marks) {
  st.sweeps.clear();  // keeps its memory: a steady chart refills it every frame
  for (const SweepMark& m : marks.last(std::min<size_t>(marks.size(), kSweepSlots))) {
    if (m.end == 255) break;
    if (m.levels >= 2) st.sweeps.push_back(m);
  }
}

void candle_overlays_scene(OverlayState& st, const OverlayPane& pane, std::span<const CandleBar> bars,
                           const core::Instrument& inst, const OverlayColors& colors, const OverlaySlots& slots,
                           PanelScene& scene) {
  // The used counts matter as much as the lists: when a list has just become empty, one more pass
  // must run to blank the slots it filled.
  if (st.bubbles.empty() && st.sweeps.empty() && st.marks.empty() && st.levels.empty() && st.used_bubbles == 0 &&
      st.used_sweeps == 0 && st.used_marks == 0 && st.used_levels == 0)
    return;
  candle_overlay_bubbles_scene(st, pane, bars, inst, colors, slots, scene);
  candle_overlay_marks_scene(st, pane, bars, inst, colors, slots, scene);
}

void candle_overlay_bubbles_scene(OverlayState& st, const OverlayPane& pane, std::span<const CandleBar> bars,
                                  const core::Instrument& inst, const OverlayColors& colors, const OverlaySlots& slots,
                                  PanelScene& scene) {
  if (st.bubbles.empty() && st.used_bubbles == 0) return;
  const Mapper map{pane, bars};
  // The clip applies only while the bubbles are written and is reset afterwards, so it does not
  // carry over to whatever is drawn next.
  scene.clip = pane.plot;
  draw_bubbles(st, pane, map, inst, colors, slots, scene);
  scene.clip.reset();
}

// Handles sweeps, marks and levels as one unit. Even with no marks left, draw_marks runs before
// draw_levels and empties mark_boxes, so labels do not avoid marks that are gone.
void candle_overlay_marks_scene(OverlayState& st, const OverlayPane& pane, std::span<const CandleBar> bars,
                                const core::Instrument& inst, const OverlayColors& colors, const OverlaySlots& slots,
                                PanelScene& scene) {
  if (st.sweeps.empty() && st.marks.empty() && st.levels.empty() && st.used_sweeps == 0 && st.used_marks == 0 &&
      st.used_levels == 0)
    return;
  const Mapper map{pane, bars};
  scene.clip = pane.plot;
  draw_sweeps(st, pane, map, colors, slots, scene);
  draw_marks(st, pane, map, inst, colors, slots, scene);
  draw_levels(st, pane, map, bars, inst, colors, slots, scene);
  scene.clip.reset();
}

}  // namespace qx::scene
