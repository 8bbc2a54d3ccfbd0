#include "scene/candle/candle_parts.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <span>
#include <type_traits>

#include "scene/nav/quad_util.hpp"

namespace qx::scene {
namespace candle_detail {
namespace {

constexpr std::string_view kNarrowTitles[5] = {"Total", "Sold", "Bought", "Trades", "Largest"};

float rnd(double v) {
  return static_cast<float>(std::round(v));
}

// A colour moved a fraction of the way toward another, per channel.
Rgba toward(Rgba c, Rgba t, double f) {
  Rgba out = c & 0xFF000000u;
  for (int ch = 0; ch < 3; ++ch) {
    const double a = (c >> (8 * ch)) & 0xFF, b = (t >> (8 * ch)) & 0xFF;
    out |= static_cast<uint32_t>(std::clamp(a + (b - a) * f + 0.5, 0.0, 255.0)) << (8 * ch);
  }
  return out;
}

const PaneTitle* title_of(std::span<const PaneTitle> titles, uint8_t kind) {
  for (const PaneTitle& t : titles)
    if (t.kind == kind) return &t;
  return nullptr;
}

}  // namespace

void set_text_buf(PanelScene& s, uint32_t slot, float x, float y, uint32_t color, float size, uint8_t align, bool mono,
                  const TextBuf& t) {
  if (t.len == 0) {
    scene_hide_text(s, slot);
    return;
  }
  scene_set_text(s, slot, x, y, color, size, align, mono,
                 std::string_view(reinterpret_cast<const char*>(t.bytes), t.len));
}

FeedWidths feed_widths(const CandleSceneKey& key, float font, float s, float room) {
  FeedWidths fw;
  const double c = font * 0.6021 + 0.01;
  fw.narrow = static_cast<uint32_t>(std::popcount(static_cast<unsigned>(key.feed_columns & 0x3E)));
  fw.net = (key.feed_columns & kFeedNet) ? rnd(std::max(120.0 * s, (9 * c + 4 * s) * 2)) : 0;
  fw.col = rnd(std::max(46.0 * s, 8 * c + 4 * s));
  if (fw.narrow == 0) fw.col = 0;
  fw.gap = rnd(6.0 * s);
  fw.block = fw.net + fw.narrow * fw.col;
  uint32_t shown = 0;
  for (uint32_t i = 0; i < key.feed_count; ++i) shown += (key.missing_feeds >> i & 1) ? 0 : 1;
  const double limit = (fw.narrow < 2 ? 0.45 : 0.7) * std::max(room, 0.0f);
  if (shown > 0 && fw.block > 0 && shown * (fw.gap + fw.block) > limit) {
    const double k = (limit / shown - fw.gap) / fw.block;
    fw.net = std::floor(std::max(fw.net * k, 0.0));
    fw.col = std::floor(std::max(fw.col * k, 0.0));
    fw.block = fw.net + fw.narrow * fw.col;
  }
  return fw;
}

void layout_feed_blocks(CandleLayout& l, const FeedWidths& fw, PanelScene& scene) {
  const CandleSceneKey& key = l.key;
  const ChartStyle& style = key.style;
  const uint32_t c = fw.narrow, r = l.max_rows;
  l.narrow_columns = c;
  const bool after_book = l.book.shown == 1 && l.book.placement == 2;
  float x = (after_book ? l.book.book_x + l.book.book_w : l.pane_x + l.pane_w) + fw.gap;
  for (uint8_t idx : key.feed_order) {
    if (idx >= key.feed_count) continue;
    FeedBlock& b = l.feeds[idx];
    const bool missing = (key.missing_feeds >> idx) & 1;
    b.present = !missing;
    b.x = x;
    if (!missing) {
      b.width = fw.block;
      b.net_w = fw.net;
      b.col_w = fw.col;
      x += fw.block + fw.gap;
    }
  }
  for (uint32_t i = 0; i < key.feed_count && i < kMaxFeeds; ++i) {
    FeedBlock& b = l.feeds[i];
    b.q_single = scene_alloc_quads(scene, 1).first;
    b.q_cells = scene_alloc_quads(scene, r * (c + 2)).first;
    scene_alloc_quads(scene, 1);
    b.l_lines = scene_alloc_lines(scene, 3).first;
    b.t_rows = scene_alloc_text_slots(scene, r * (c + 1), 12);
    // Room for the longest scope label, "Last 65535 days (65534 loaded)".
    b.t_label = scene_alloc_text_slots(scene, 1, 32);
    b.t_titles = scene_alloc_text_slots(scene, c + 1, 8);
    if (!b.present) continue;
    const float y = 1.5f * l.row;
    const float s = l.scale;
    if (b.net_w > 0 && b.net_w - 4 * s >= scene_text_width("Net", l.font, false))
      scene_set_text(scene, b.t_titles, b.x + b.net_w / 2, y, style.text_dim, l.font, 1, false, "Net");
    uint32_t col = 0;
    for (uint32_t bit = 1; bit <= 5; ++bit) {
      if (!((key.feed_columns >> bit) & 1)) continue;
      const std::string_view t = kNarrowTitles[bit - 1];
      const float cx = b.x + b.net_w + (col + 0.5f) * b.col_w;
      if (b.col_w - 4 * s >= scene_text_width(t, l.font, false))
        scene_set_text(scene, b.t_titles + 1 + col, cx, y, style.text_dim, l.font, 1, false, t);
      ++col;
    }
    if (b.net_w > 0) {
      const float ax = rnd(b.x + b.net_w / 2);
      scene_set_line(scene, b.l_lines,
                     make_line(ax, l.header_h, ax, l.header_h + l.main_h, std::max(s, 1.0f), style.grid));
    }
  }
}

namespace {

// Consecutive slots written as scene_set_line or scene_set_quad would write them
// one by one (stored and marked only when the compared bytes differ), each run
// of changed slots marked at once: a new bar moves every segment of every
// series, tens of thousands of one-slot marks a frame.
template <class T, size_t kCompared>
struct SlotRun {
  static constexpr uint32_t kNone = UINT32_MAX;
  PanelScene& scene;
  T* slots;
  uint32_t first;
  uint32_t changed = kNone;  // start of the run of changed slots being written
  uint32_t n = 0;

  // Word by word, as the slot is built: a block compare of a slot just written
  // field by field waits for the stores to drain, for every segment.
  static bool same(const T& a, const T& b) {
    const auto* x = reinterpret_cast<const unsigned char*>(&a);
    const auto* y = reinterpret_cast<const unsigned char*>(&b);
    for (size_t i = 0; i < kCompared; i += 4) {
      uint32_t u, w;
      std::memcpy(&u, x + i, 4);
      std::memcpy(&w, y + i, 4);
      if (u != w) return false;
    }
    return true;
  }
  void put(const T& v) {
    T& dst = slots[n];
    const bool differs = !same(dst, v);
    if (differs) dst = v;
    step(differs);
  }
  // Moves past slot n, which the caller compared (and stored when it differed).
  void step(bool differs) {
    if (differs) {
      if (changed == kNone) changed = n;
    } else if (changed != kNone) {
      mark(n);
    }
    ++n;
  }
  void mark(uint32_t end) {
    if constexpr (std::is_same_v<T, Line>)
      scene_mark_lines(scene, first + changed, first + end);
    else
      scene_mark_quads(scene, first + changed, first + end);
    changed = kNone;
  }
  void flush() {
    if (changed != kNone) mark(n);
  }
};

// The first point a series can draw: points come in bar order, so those before
// the first bar drawn are passed over at once (each would end the line).
std::span<const SeriesPoint> from_first_drawn(const std::vector<SeriesPoint>& points, uint64_t first_bar) {
  if (first_bar > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return points;
  const auto bar = static_cast<int64_t>(first_bar);
  const auto it = std::partition_point(points.begin(), points.end(), [&](const SeriesPoint& p) { return p.bar < bar; });
  return {it, points.end()};
}

// How many points from the front of `points` sit on consecutive bars starting at
// a drawn slot, all inside the drawn run [first_bar, last_bar]: their slots
// follow from their positions, where each other point needs its own lookup.
size_t consecutive_run(std::span<const SeriesPoint> points, uint64_t first_bar, uint64_t last_bar) {
  if (points.empty() || points.front().bar < 0) return 0;
  const auto b0 = static_cast<uint64_t>(points.front().bar);
  if (b0 < first_bar || b0 > last_bar) return 0;
  // The run also ends where a bar index would pass what a point can hold.
  const uint64_t room = std::min<uint64_t>(last_bar, std::numeric_limits<int64_t>::max()) - b0;
  const size_t most = static_cast<size_t>(std::min<uint64_t>(room, points.size() - 1)) + 1;
  // Four points a step with one branch, then one by one where a step breaks.
  size_t n = 0;
  const auto off = [&](size_t i) { return static_cast<uint64_t>(points[i].bar) ^ (b0 + i); };
  while (n + 4 <= most && (off(n) | off(n + 1) | off(n + 2) | off(n + 3)) == 0) n += 4;
  while (n < most && points[n].bar == static_cast<int64_t>(b0 + n)) ++n;
  return n;
}

}  // namespace

void draw_series(CandleChartState& st, const CandleLayout& l, const ChartStyle& style, PanelScene& scene,
                 bool count_runs) {
  const uint32_t n = l.key.sub_pane_count;
  const float s = l.scale;
  // Value range of each sub-pane over the drawn bars.
  std::array<double, kMaxSubPanes> lo, hi;
  lo.fill(std::numeric_limits<double>::infinity());
  hi.fill(-std::numeric_limits<double>::infinity());
  const auto pane_of = [&](uint8_t kind) -> int {
    if (kind == 0) return -1;
    for (uint32_t k = 0; k < n; ++k)
      if (l.key.kinds[k] == kind) return static_cast<int>(k);
    return -2;
  };
  const auto& drawn = st.drawn_bars;
  // The drawn bars are nearly always one unbroken run, where a bar's slot is its
  // distance from the first.
  bool unbroken = !drawn.empty();
  for (size_t i = 0; unbroken && i < drawn.size(); ++i) unbroken = drawn[i] == drawn.front() + i;
  const uint64_t first_bar = drawn.empty() ? 0 : drawn.front();
  // Position of a bar among the drawn ones (ascending, one slot per bar). A
  // series walks the bars in order, so the next slot or the slot at the bar's
  // distance from the first is nearly always it; bisection is the fallback.
  // A plain index rather than an optional: the optional came back through the
  // stack and stalled every call on a partial store.
  constexpr size_t kNoSlot = SIZE_MAX;
  const uint64_t last_bar = drawn.empty() ? 0 : drawn.back();
  const auto search = [&](uint64_t ub, size_t& cursor) -> size_t {
    if (cursor < drawn.size() && drawn[cursor] == ub) return cursor;
    if (cursor + 1 < drawn.size() && drawn[cursor + 1] == ub) return ++cursor;
    if (const uint64_t k = ub - drawn.front(); k < drawn.size() && drawn[k] == ub) return cursor = k;
    const auto it =
        std::lower_bound(drawn.begin() + static_cast<ptrdiff_t>(std::min(cursor, drawn.size())), drawn.end(), ub);
    const auto it2 = it != drawn.end() && *it == ub ? it : std::lower_bound(drawn.begin(), drawn.end(), ub);
    if (it2 == drawn.end() || *it2 != ub) return kNoSlot;
    cursor = static_cast<size_t>(it2 - drawn.begin());
    return cursor;
  };
  // The search kept out of line; the unbroken run's answer is a subtraction.
  const auto slot_of = [&](int64_t bar, size_t& cursor) -> size_t {
    if (drawn.empty() || bar < 0) return kNoSlot;
    const auto ub = static_cast<uint64_t>(bar);
    if (ub < first_bar || ub > last_bar) return kNoSlot;
    if (unbroken) return static_cast<size_t>(ub - first_bar);
    return search(ub, cursor);
  };
  for (const IndicatorSeries& ser : st.series) {
    const int k = pane_of(ser.pane);
    if (k < 0) continue;
    if (ser.kind == 1) lo[k] = std::min(lo[k], 0.0), hi[k] = std::max(hi[k], 0.0);
    size_t cursor = 0;
    const std::span<const SeriesPoint> pts = from_first_drawn(ser.points, first_bar);
    const size_t run = unbroken && count_runs ? consecutive_run(pts, first_bar, last_bar) : 0;
    // Kept in registers over the series: through the pane's array each step
    // would wait for the one before.
    double low = lo[k], high = hi[k];
    for (size_t i = 0; i < pts.size(); ++i) {
      const SeriesPoint& p = pts[i];
      if (std::isfinite(p.value) && (i < run || slot_of(p.bar, cursor) != kNoSlot))
        low = std::min(low, p.value), high = std::max(high, p.value);
    }
    lo[k] = low, hi[k] = high;
  }
  for (uint32_t k = 0; k < n; ++k)
    if (!(hi[k] - lo[k] >= 1e-12)) hi[k] = lo[k] + 1;

  const uint32_t line_cap = l.key.line_cap, bar_cap = l.key.bar_cap;
  // The slots written: those the layout holds and the last frame's tail hidden below.
  const uint32_t line_end = l.l_ind + std::max(line_cap, st.line_count);
  const uint32_t quad_end = l.q_hist + std::max(bar_cap, st.bar_count);
  SlotRun<Line, offsetof(Line, reserved)> lines{scene, scene_line_slots(scene, l.l_ind, line_end), l.l_ind};
  SlotRun<Quad, sizeof(Quad)> quads{scene, scene_quad_slots(scene, l.q_hist, quad_end), l.q_hist};
  // A segment as make_line builds it (nothing carried after the colour), compared
  // and stored field by field: a slot built in memory and compared as a block
  // waits for its stores, for every segment.
  const auto put_line = [&lines](float x0, float y0, float x1, float y1, float w, Rgba c) {
    Line& d = lines.slots[lines.n];
    const auto eq = [](float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); };
    const bool differs =
        !(eq(d.p0[0], x0) && eq(d.p0[1], y0) && eq(d.p1[0], x1) && eq(d.p1[1], y1) && eq(d.width, w) && d.color == c);
    if (differs) {
      d.p0[0] = x0;
      d.p0[1] = y0;
      d.p1[0] = x1;
      d.p1[1] = y1;
      d.width = w;
      d.color = c;
      std::memset(d.reserved, 0, sizeof d.reserved);
    }
    lines.step(differs);
  };
  const float pane_top = l.header_h + l.main_h;
  const uint32_t pct = st.appearance.body_pct == 0 ? 70 : std::clamp<uint32_t>(st.appearance.body_pct, 10, 100);
  const float body_w = std::max(std::floor(st.drawn_spacing * pct / 100.0f), 1.0f);
  const double spacing = st.drawn_spacing, x0 = st.drawn_x0;
  const PriceScale scale = st.scale;
  // Every series shares the slots' x, worked out once a frame.
  std::vector<float>& slot_x = st.slot_x;
  slot_x.resize(drawn.size());
  for (size_t i = 0; i < drawn.size(); ++i)
    // Through a signed index (the same value: a slot is below the drawn count),
    // which converts in one instruction where an unsigned one takes several.
    slot_x[i] = static_cast<float>((static_cast<double>(static_cast<int64_t>(i)) + 0.5) * spacing + x0);
  for (const IndicatorSeries& ser : st.series) {
    const int k = pane_of(ser.pane);
    if (k < -1) continue;
    const bool main = k == -1;
    const float top = main ? l.header_h : pane_top + l.pane_splits[k];
    const float bottom = main ? l.header_h + l.main_h : pane_top + l.pane_splits[k + 1];
    const Rect band{l.pane_x, top, l.pane_w, bottom - top};
    // The band's edges as scene_clip_line takes them: a segment with both ends
    // inside is what the clip would give back unchanged.
    const float bx0 = band.x, by0 = band.y, bx1 = band.x + band.w, by1 = band.y + band.h;
    const auto inside = [&](float x, float y) { return x >= bx0 && x <= bx1 && y >= by0 && y <= by1; };
    const double sub_lo = main ? 0 : lo[k], sub_hi = main ? 0 : hi[k];
    const auto y_of = [&](double v) -> float {
      if (main) return static_cast<float>(price_scale_y(scale, v));
      return static_cast<float>(top + 4 * s + (sub_hi - v) / (sub_hi - sub_lo) * (bottom - top - 8 * s));
    };
    Rgba color = ser.color;
    if (color == 0) {
      color = style.series_colors[ser.palette_index % 6];
      if (ser.kind == 0) color = toward(color, style.text_dim, 0.2);
    }
    const float line_w = std::max(1.2f * s, 1.0f);
    const Rgba hist_color = alpha_scaled(color, 0.6);
    const float hist_zero = main ? bottom : y_of(0.0);
    size_t cursor = 0;
    bool have_prev = false;
    float px = 0, py = 0;
    const std::span<const SeriesPoint> pts = from_first_drawn(ser.points, first_bar);
    // A series is nearly always one point a bar: the run's slots are counted, not looked up.
    const size_t run = unbroken && count_runs ? consecutive_run(pts, first_bar, last_bar) : 0;
    const size_t run_slot = run > 0 ? static_cast<size_t>(static_cast<uint64_t>(pts.front().bar) - first_bar) : 0;
    bool prev_in = false;
    for (size_t i = 0; i < pts.size(); ++i) {
      const SeriesPoint& p = pts[i];
      const size_t slot = !std::isfinite(p.value) ? kNoSlot : i < run ? run_slot + i : slot_of(p.bar, cursor);
      if (slot == kNoSlot) {
        have_prev = false;
        continue;
      }
      const float x = slot_x[slot];
      const float y = y_of(p.value);
      const bool in = inside(x, y);
      if (ser.kind == 0) {
        if (have_prev && lines.n < line_cap) {
          if (prev_in && in) {
            put_line(px, py, x, y, line_w, color);
          } else if (const Line ln = make_line(px, py, x, y, line_w, color); scene_line_past_edge(ln, band)) {
            put_line(0, 0, 0, 0, 0, 0);
          } else {
            const Line c = scene_clip_line(ln, band);
            put_line(c.p0[0], c.p0[1], c.p1[0], c.p1[1], c.width, c.color);
          }
        }
        have_prev = true;
        prev_in = in;
        px = x;
        py = y;
      } else if (ser.kind == 1) {
        if (quads.n >= bar_cap) continue;
        float y0 = hist_zero;
        float y1 = main ? std::clamp(y, top, bottom) : y;
        if (y1 < y0) std::swap(y0, y1);
        const Quad q = make_quad(x - body_w / 2, y0, body_w, std::max(y1 - y0, 0.0f), hist_color);
        quads.put(clip_quad_to_rect(q, band));
      } else {
        if (quads.n >= bar_cap) continue;
        if (main && (y < top || y > bottom)) continue;
        const float rr = std::max(1.5f * s, 1.0f);
        quads.put(clip_quad_to_rect(make_quad(x - rr, y - rr, 2 * rr, 2 * rr, color, rr), band));
      }
    }
  }
  scene.clip.reset();
  const uint32_t line_n = lines.n, quad_n = quads.n;
  while (lines.n < st.line_count) lines.put(Line{});
  while (quads.n < st.bar_count) quads.put(Quad{});
  lines.flush();
  quads.flush();
  st.line_count = line_n;
  st.bar_count = quad_n;
}

void draw_pane_frames(const CandleChartState& st, const CandleLayout& l, const ChartStyle& style, PanelScene& scene) {
  const float s = l.scale;
  for (uint32_t k = 0; k < kMaxSubPanes; ++k) {
    if (k >= l.key.sub_pane_count) {
      scene_hide_text(scene, l.t_titles + k);
      continue;
    }
    const uint8_t kind = l.key.kinds[k];
    const bool active = st.active_pane && *st.active_pane == kind;
    const float top = l.header_h + l.main_h + l.pane_splits[k];
    const float y = rnd(top);
    scene_set_line(scene, l.l_separators + k,
                   active ? make_line(0, y, l.axis_x, y, std::max(2 * s, 2.0f), style.accent)
                          : make_line(0, y, l.axis_x, y, std::max(s, 1.0f), style.rule));
    const PaneTitle* t = title_of(st.pane_titles, kind);
    if (!t || t->text.empty()) {
      scene_hide_text(scene, l.t_titles + k);
      continue;
    }
    TextBuf buf;
    textbuf_push_str(buf, ":: ");
    textbuf_push_str(buf, std::string_view(t->text).substr(0, 61));
    set_text_buf(scene, l.t_titles + k, 40 * s + l.pad, top + 4 * s + 0.6f * l.font,
                 active ? style.accent : style.text_dim, l.font, 0, false, buf);
  }
}

bool draw_spinners(CandleChartState& st, const CandleChartInput& in, const CandleLayout& l, const ChartStyle& style,
                   PanelScene& scene) {
  bool any = false;
  const float s = l.scale;
  for (uint32_t i = 0; i < l.key.feed_count && i < kMaxFeeds; ++i) {
    const FeedBlock& b = l.feeds[i];
    const bool spin = b.present && (in.status_flags & kStatusLoading) && i < in.feeds.size() &&
                      (in.feeds[i].state == 3 || in.feeds[i].state == 4);
    if (!spin) {
      scene_set_line(scene, b.l_lines + 2, Line{});
      continue;
    }
    const int64_t sub = ((st.now_ns % 1'000'000'000) + 1'000'000'000) % 1'000'000'000;
    const double a = 2 * std::numbers::pi * static_cast<double>(sub) / 1e9;
    const float r = std::max(0.3f * l.row, 3.0f);
    const float cx = b.x + b.width - r - 4 * s, cy = l.row / 2;
    const float dx = static_cast<float>(std::cos(a)) * r, dy = static_cast<float>(std::sin(a)) * r;
    Line line = make_line(cx - dx, cy - dy, cx + dx, cy + dy, std::max(2 * s, 1.0f), style.mark);
    if (scene.clip) line = scene_clip_line(line, *scene.clip);
    scene_set_line(scene, b.l_lines + 2, line);
    any = true;
  }
  st.repaint = any;
  return any;
}

void fade_flashes(CandleChartState& st, const ChartStyle& style, PanelScene& scene) {
  const int64_t duration = static_cast<int64_t>(style.flash_ms) * 1'000'000;
  if (duration == 0) {
    for (const Flash& f : st.flashes) scene_set_quad(scene, f.slot, Quad{});
    st.flashes.clear();
    return;
  }
  size_t keep = 0;
  for (const Flash& f : st.flashes) {
    const __int128 age128 = static_cast<__int128>(st.clock_now) - f.start;
    const int64_t age = static_cast<int64_t>(std::clamp<__int128>(age128, 0, std::numeric_limits<int64_t>::max()));
    double k = 0;
    if (f.start != 0 && age < duration)
      k = std::clamp(1.0 - static_cast<double>(age) / static_cast<double>(duration), 0.0, 1.0);
    if (k > 0) {
      const uint32_t alpha = std::min<uint32_t>(static_cast<uint32_t>((f.color >> 24) * std::min(k, 1.0) + 0.5), 255);
      Quad q = make_quad(f.rect.x, f.rect.y, f.rect.w, f.rect.h, (f.color & 0x00FFFFFFu) | (alpha << 24));
      if (scene.clip) q = clip_quad_to_rect(q, *scene.clip);
      scene_set_quad(scene, f.slot, q);
      st.flashes[keep++] = f;
    } else {
      scene_set_quad(scene, f.slot, Quad{});
    }
  }
  st.flashes.resize(keep);
}

void draw_badge(CandleChartState& st, const CandleChartInput& in, const CandleLayout& l, const ChartStyle& style,
                PanelScene& scene) {
  const auto hide = [&] {
    for (uint32_t i = 0; i < 3; ++i) scene_set_quad(scene, l.q_badge + i, Quad{});
    scene_hide_text(scene, l.t_badge);
  };
  if (in.bars.empty() || st.bar_progress.quotes == 2) return hide();
  const BarProgress& bp = st.bar_progress;
  const float s = l.scale;
  TextBuf t;
  textbuf_push_progress(t, bp.done, bp.target, bp.quotes != 0);
  const float n = static_cast<float>(t.len);
  const float h = rnd(l.font + 4 * s);
  const float w = rnd(10 * s + n * 0.01f + n * 0.6021f * l.font);
  const CandleBar& last = in.bars.back();
  const double spacing = std::max(st.view.spacing, 0.01);
  const double xc =
      l.pane_w -
      (static_cast<double>(st.view.last) + st.view.offset - static_cast<double>(last.index) + 0.5) * spacing - 1;
  // Right of the last bar, or as far right as the price axis leaves room for.
  const float bx = rnd(std::min(xc + spacing / 2 + 6 * s, static_cast<double>(l.axis_x - w - 4 * s)));
  const float y_low = static_cast<float>(price_scale_y(st.scale, static_cast<double>(last.low)));
  const float y_high = static_cast<float>(price_scale_y(st.scale, static_cast<double>(last.high)));
  const float top = l.header_h, bottom = l.header_h + l.main_h;
  float by = y_low + 12 * s;
  if (by + h > bottom) by = y_high - 6 * s - h;
  by = std::clamp(by, top, std::max(top, bottom - h));
  const auto clip = [&](Quad q) { return scene.clip ? clip_quad_to_rect(q, *scene.clip) : q; };
  scene_set_quad(scene, l.q_badge, clip(make_quad(bx, by, w, h, alpha_scaled(style.accent_2, 0.85))));
  set_text_buf(scene, l.t_badge, bx + w / 2, by + h / 2, style.surface, l.font, 1, true, t);
  const float tw = rnd(std::min(64.0 * s, std::max(14.0 * s, spacing * 0.9)));
  const float th = rnd(std::max(3 * s, 2.0f));
  const float tx = rnd(xc - tw / 2), ty = rnd(4 * s + y_low);
  const bool track = xc >= l.pane_x && xc <= l.pane_x + l.pane_w && ty + th < bottom;
  scene_set_quad(scene, l.q_badge + 1,
                 track ? clip(make_quad(tx, ty, tw, th, alpha_scaled(style.text, 0.18))) : Quad{});
  const float fw = bp.target == 0 ? 0 : rnd(tw * std::min(static_cast<double>(bp.done) / bp.target, 1.0));
  scene_set_quad(scene, l.q_badge + 2, track && fw >= 1 ? clip(make_quad(tx, ty, fw, th, style.accent_2)) : Quad{});
}

}  // namespace candle_detail

void candle_scene_set_margins(CandleChartState& st, const ChartMargins& m) {
  if (!chart_set_margins(st.margin_pct, st.axis_auto, st.view, m, kCandleSpareSlots)) return;
  st.margins[0] = static_cast<float>(static_cast<double>(m.top) / 100.0);
  st.margins[2] = static_cast<float>(static_cast<double>(m.bottom) / 100.0);
  st.built = false;
}

void candle_scene_set_style(CandleChartState& st, uint8_t chart_style, const StyleOptions& o) {
  const uint8_t line_break = std::max<uint8_t>(o.line_break, 1);
  const uint8_t baseline_pct = std::min<uint8_t>(o.baseline_pct, 100);
  const uint8_t list_mode = o.stats ? 1 : 0;
  if (st.chart_style == chart_style && st.box_ticks == o.box_ticks && st.line_break == line_break &&
      st.baseline_pct == baseline_pct && st.source == o.source && st.color_by_delta == o.color_by_delta &&
      st.list_mode == list_mode)
    return;
  st.chart_style = chart_style;
  st.box_ticks = o.box_ticks;
  st.line_break = line_break;
  st.baseline_pct = baseline_pct;
  st.source = o.source;
  st.color_by_delta = o.color_by_delta;
  st.list_mode = list_mode;
  st.built = false;
}

void candle_set_pane_titles(CandleChartState& st, std::span<const PaneTitle> titles) {
  // Only the first eight are kept, so compare those: a caller passing more
  // titles every frame must not force a new layout each time.
  const size_t n = std::min(titles.size(), kMaxPaneTitles);
  bool same = st.pane_titles.size() == n;
  for (size_t i = 0; same && i < n; ++i)
    same = st.pane_titles[i].kind == titles[i].kind && st.pane_titles[i].text == titles[i].text;
  if (same) return;
  st.pane_titles.assign(titles.begin(), titles.begin() + static_cast<ptrdiff_t>(n));
  st.layout.reset();
}

std::pair<float, float> price_range_span(const PriceScale& ps, int64_t a, int64_t b, uint32_t row_ticks) {
  const int64_t lo = std::min(a, b), hi = std::max(a, b);
  const int64_t rt = std::max<uint32_t>(row_ticks, 1);
  double m = ps.density;
  if (ps.log) {
    const double half = ps.height / 2 / ps.density;
    const double mid = ps.top_value * std::exp(ps.inverted ? half : -half);
    m = ps.density / std::max(mid, 1e-9);
  }
  const auto y = [&](double p) { return price_scale_y(ps, p); };
  float y0, y1;
  if (m < 1) {
    const int64_t top = ps.inverted ? lo : hi, bottom = ps.inverted ? hi : lo;
    // Rows of one tick need no division: a divide takes as long as the rest of a candle.
    const auto row_of = [&](int64_t p) {
      const int64_t q = rt == 1 ? p : p / rt - ((p % rt != 0) && (p < 0) ? 1 : 0);
      return price_scale_row_span(ps, q * rt, static_cast<uint32_t>(rt));
    };
    const auto [r0, r1] = row_of(top);
    y0 = r1 - r0 <= 1 ? r0 : std::clamp(static_cast<float>(std::floor(y(static_cast<double>(top)))), r0, r1 - 1);
    const auto [s0, s1] = row_of(bottom);
    y1 = s1 - s0 <= 1 ? s0 + 1
                      : std::clamp(static_cast<float>(std::floor(y(static_cast<double>(bottom)))), s0, s1 - 1) + 1;
  } else if (!ps.inverted) {
    y0 = static_cast<float>(std::floor(y(static_cast<double>(hi) + 0.5) + 0.5));
    y1 = static_cast<float>(std::floor(y(static_cast<double>(lo) - 0.5) + 0.5));
  } else {
    y0 = static_cast<float>(std::floor(y(static_cast<double>(lo) - 0.5) + 0.5));
    y1 = static_cast<float>(std::floor(y(static_cast<double>(hi) + 0.5) + 0.5));
  }
  return {y0, std::max(y1, y0 + 1)};
}

float slot_x_of_index(const TimeAxisView& v, float left, uint64_t index) {
  return static_cast<float>(
      left + v.width - (static_cast<double>(v.last) + v.offset - static_cast<double>(index) + 0.5) * v.spacing - 1);
}

void hide_readout_block(uint32_t rows, uint32_t quad_base, uint32_t text_base, uint32_t k, PanelScene& scene) {
  const uint64_t q0 = quad_base + uint64_t{k} * (rows + 2), t0 = text_base + uint64_t{k} * (rows + 1);
  for (uint64_t i = q0; i < q0 + rows + 2 && i < scene.quads.size(); ++i)
    scene_set_quad(scene, static_cast<uint32_t>(i), Quad{});
  for (uint64_t i = t0; i < t0 + rows + 1 && i < scene.texts.size(); ++i)
    scene_hide_text(scene, static_cast<uint32_t>(i));
}

bool candle_appearance_eq(const CandleAppearance& a, const CandleAppearance& b) {
  return a.up_wick == b.up_wick && a.down_wick == b.down_wick && a.up_border == b.up_border &&
         a.down_border == b.down_border && a.body_pct == b.body_pct && a.wick_px == b.wick_px &&
         a.border_px == b.border_px;
}

void tick_trace_apply_settings(TickTraceState& st, const TickTraceSettings& settings) {
  if (settings.on && st.capacity != kTraceCapacity) {
    std::vector<TraceTick>(kTraceCapacity).swap(st.ring);
    st.capacity = kTraceCapacity;
    st.len = 0;
    st.head = 0;
    st.next_seq = 0;
    st.last_id = 0;
  }
  st.settings = settings;
}

void candle_flash_add(CandleChartState& st, const Rect& rect, uint32_t slot, Rgba color) {
  for (Flash& f : st.flashes)
    if (f.slot == slot) {
      f = Flash{rect, st.clock_now == 0 ? 1 : st.clock_now, slot, color};
      return;
    }
  st.flashes.push_back(Flash{rect, st.clock_now == 0 ? 1 : st.clock_now, slot, color});
}

std::optional<uint32_t> sub_pane_at(uint32_t first, uint32_t end, float y,
                                    const std::array<float, kMaxSubPanes + 1>& splits) {
  for (uint32_t i = first; i < end && i < kMaxSubPanes; ++i)
    if (splits[i] <= y && y < splits[i + 1]) return i;
  return std::nullopt;
}

std::optional<PanelHit> sub_pane_title_hit(std::span<const PaneTitle> titles, const CandleLayout& l, uint32_t i,
                                           float x, float y) {
  if (i >= l.key.sub_pane_count) return std::nullopt;
  const double s = l.scale;
  // Below the title's row or left of it: no title, without measuring its text.
  if (!(y < 4 * s + l.row && l.pad + 36 * s <= x)) return std::nullopt;
  const PaneTitle* t = candle_detail::title_of(titles, l.key.kinds[i]);
  if (!t || t->text.empty()) return std::nullopt;
  double n = 0, adv = 0;
  for (unsigned char c : t->text) {
    if ((c & 0xC0) == 0x80) continue;
    n += 1;
    adv += text_advance(c);  // the advances the title is drawn with
  }
  const double g = text_width_factor();
  const double w = n * 0.01 + l.font * (adv / 10000) * g + l.font * 0.72 * g + 0.03;
  if (!(l.pad + 36 * s <= x && x < l.pad + 48 * s + w && y < 4 * s + l.row)) return std::nullopt;
  PanelHit hit;
  hit.kind = PanelHitKind::PaneLegend;
  hit.row = i;
  return hit;
}

PanelHit candle_sub_pane_hit(const CandleChartState& st, const CandleLayout& l, float x, float y) {
  const auto i = sub_pane_at(0, l.key.sub_pane_count, y, l.pane_splits);
  if (!i) return PanelHit{};
  if (const auto title = sub_pane_title_hit(st.pane_titles, l, *i, x, y - l.pane_splits[*i])) return *title;
  PanelHit hit;
  hit.kind = PanelHitKind::PaneBody;
  hit.row = *i;
  return hit;
}

}  // namespace qx::scene
