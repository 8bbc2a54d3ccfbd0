// The tester overlay's drawing: signal marks, the order, fill, connector and bracket layers,
// and the copy of both into the chart scene's slots, redrawn only when their inputs change.
#include "scene/candle/tester.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "scene/candle/candle_chart.hpp"
#include "scene/candle/tester_detail.hpp"
#include "scene/nav/quad_util.hpp"

namespace qx::scene {
using namespace tester_detail;

// ---- drawing ----

namespace {

// Turns times and prices into screen positions for one view. `cursor` remembers the bar found
// last, and it is mutable so the const lookups can move it. It is only a hint: a wrong value costs
// a binary search, not a wrong answer.
struct Mapper {
  const OverlayInput& in;
  int64_t bar_ns;
  mutable size_t cursor = 0;

  // A whole slot number is the centre of a bar. With last = 100, offset = 0, spacing = 10 and a
  // right edge of 1000, slot 100 lands on 1000 - 0.5 * 10 - 1 = 994, and slot 99.5, the left edge
  // of that bar, on 989.
  double bar_x(double slot) const {
    const double right_x = in.plot.x + in.view.width;
    return right_x - (static_cast<double>(in.view.last) + in.view.offset - slot + 0.5) * in.view.spacing - 1.0;
  }
  // Gives no position when there are no bars or the time lies before the first one; callers that
  // still need a number there use x_or_extrapolated().
  std::optional<float> x(int64_t t) const {
    const auto bars = in.bars;
    if (bars.empty() || t < bars.front().open_ns) return std::nullopt;
    size_t b = 0;
    // True when bar i is the last one opened at or before t. Bars must be in order of opening
    // time, both for this test and for the binary search below.
    const auto holds = [&](size_t i) {
      return bars[i].open_ns <= t && (i + 1 == bars.size() || bars[i + 1].open_ns > t);
    };
    // Marks are visited mostly in time order, so the bar wanted is usually the last one found or
    // its neighbour. The search handles jumps; subtracting 1 from its result cannot go below zero,
    // because times before the first bar have already returned.
    if (cursor < bars.size() && holds(cursor))
      b = cursor;
    else if (cursor + 1 < bars.size() && holds(cursor + 1))
      b = cursor + 1;
    else
      b = static_cast<size_t>(std::upper_bound(bars.begin(), bars.end(), t,
                                               [](int64_t v, const CandleBar& bar) { return v < bar.open_ns; }) -
                              bars.begin()) -
          1;
    cursor = b;
    double frac = static_cast<double>(t - bars[b].open_ns) / static_cast<double>(bar_ns);
    // Inside the data the fraction is held to 0..1, so a time falling in a gap between bars stays
    // on the right edge of the bar before it. After the last bar it may run on: with bar_ns = 60
    // and a last opening at 600, t = 720 gives 2.0, one whole bar beyond that bar's right edge.
    const bool past = b + 1 == bars.size() && t >= sat_add(bars[b].open_ns, bar_ns);
    if (!past) frac = std::clamp(frac, 0.0, 1.0);
    return static_cast<float>(bar_x(static_cast<double>(bars[b].index) - 0.5 + frac));
  }
  // Extends the time axis to the left of the first bar at the rate of one slot per bar_ns. Both
  // times become doubles before the subtraction, so a far-off time cannot overflow int64. The
  // infinity for an empty chart is what the isfinite() tests in connector() and segment() reject.
  float x_or_extrapolated(int64_t t) const {
    if (auto v = x(t)) return *v;
    if (in.bars.empty()) return -std::numeric_limits<float>::infinity();
    const CandleBar& f = in.bars.front();
    const double frac = (static_cast<double>(t) - static_cast<double>(f.open_ns)) / static_cast<double>(bar_ns);
    return static_cast<float>(bar_x(static_cast<double>(f.index) - 0.5 + frac));
  }
  float y(int64_t p) const { return static_cast<float>(price_scale_y(in.scale, static_cast<double>(p))); }
};

// Takes the smallest positive gap among the last 16 pairs of bars, so a pause in the data does not
// stretch the result: openings 0, 60, 120, 300 have gaps 60, 60, 180 and give 60. Without a usable
// gap it falls back to the last bar's own span, at least 1, because the result is used as a
// divisor. `bars` must not be empty.
int64_t bar_duration(std::span<const CandleBar> bars) {
  int64_t best = 0;
  const size_t from = bars.size() > 17 ? bars.size() - 17 : 0;
  for (size_t i = from + 1; i < bars.size(); ++i) {
    const int64_t d = sat_sub(bars[i].open_ns, bars[i - 1].open_ns);
    if (d > 0 && (best == 0 || d < best)) best = d;
  }
  if (best > 0) return best;
  const int64_t d = sat_sub(bars.back().end_ns, bars.back().open_ns);
  return d < 2 ? 1 : d;
}

// Estimates the time under a screen x, from which the update builds its window. It needs at least
// one bar. An x before the first or after the last bar is measured from that end bar, so the
// result keeps running outside the data.
int64_t time_at_x(const OverlayInput& in, int64_t bar_ns, double x) {
  const double right_x = in.plot.x + in.view.width;
  // Rounding to a millionth of a slot keeps floating-point noise from dropping a value just under
  // a whole number into the previous bar at the floor() below. For last = 100, offset = 0, spacing
  // = 10 and x 50 pixels left of right_x - 1, q is 100 - 5 + 0.5 = 95.5.
  double q =
      std::round(((static_cast<double>(in.view.last) + in.view.offset) - (right_x - 1 - x) / in.view.spacing) * 1e6) /
          1e6 +
      0.5;
  if (std::isnan(q)) return 0;
  if (!std::isfinite(q)) return q > 0 ? kMaxI64 : kMinI64;
  const double n = std::floor(q);
  const double idx = n - static_cast<double>(in.bars.front().index);
  const CandleBar& b = idx < 0                                      ? in.bars.front()
                       : idx >= static_cast<double>(in.bars.size()) ? in.bars.back()
                                                                    : in.bars[static_cast<size_t>(idx)];
  const double t = static_cast<double>(b.open_ns) + static_cast<double>(bar_ns) * (q - static_cast<double>(b.index));
  if (std::isnan(t)) return 0;
  // Converting a double outside the int64 range is undefined, so the value saturates a little
  // before the limits of about 9.22e18.
  if (t >= 9.2e18) return kMaxI64;
  if (t <= -9.2e18) return kMinI64;
  return static_cast<int64_t>(t);
}

void put_line(std::vector<Line>& v, float x0, float y0, float x1, float y1, float w, uint32_t c) {
  v.push_back(make_line(x0, y0, x1, y1, w, c));
}

// Draws signal marks into numbered slots. Slot k owns four lines from 4 * k on, one label and one
// hit point, and the three arrays must keep that alignment. Normally the slot is the signal's
// index minus first_mark; in clustered() slots are simply handed out in order.
struct MarkDrawer {
  TesterOverlay& ov;
  const OverlayInput& in;
  const Mapper& map;
  LabelInput li;

  // Writes one mark into slot k; false when it is not drawn.
  bool draw(size_t idx, size_t k) {
    // The arrays only grow here, so a single slot can be redrawn in place without disturbing the
    // others.
    if (ov.mark_lines.size() < 4 * (k + 1)) ov.mark_lines.resize(4 * (k + 1), Line{});
    if (ov.mark_labels.size() < k + 1) ov.mark_labels.resize(k + 1);
    if (ov.mark_hits.size() < k + 1) ov.mark_hits.resize(k + 1);
    const SignalMark& m = ov.signals[idx];
    const float s = in.s;
    // A mark that is not drawn still keeps its slot, emptied, so the slots after it stay matched
    // to their signals.
    const auto clear = [&] {
      std::fill_n(ov.mark_lines.begin() + 4 * k, 4, Line{});
      ov.mark_labels[k] = OverlayLabel{};
      ov.mark_hits[k] = HitPoint{};
      return false;
    };
    if (!m.visible) return clear();
    const auto x = map.x(m.time);
    if (!x) return clear();
    const float y = map.y(m.price);
    const Rect& p = in.plot;
    // The 12-unit margin keeps a mark whose centre is just outside the plot but whose shape
    // reaches into it. Writing the test as a negated range also rejects NaN coordinates, for which
    // the comparisons are false.
    if (!(*x >= p.x - 12 * s && *x <= p.x + p.w + 12 * s && y >= p.y - 12 * s && y <= p.y + p.h + 12 * s))
      return clear();
    const uint32_t c = faded(ov.colors[m.side == 1 ? kBuy : kSell], m.faded);
    Line* out = ov.mark_lines.data() + 4 * k;
    float lx, ly;
    if (m.shape == 1) {
      // Four stacked strokes, 2.5 thick and 2.5 apart, form a solid triangle from -5 to +5 around
      // the price. Side 1 widens downwards and so points up; the other side reads the widths
      // backwards and points down.
      const float hw_buy[4] = {1.4f, 2.8f, 4.2f, 5.6f};
      const float dy[4] = {-3.75f, -1.25f, 1.25f, 3.75f};
      for (int i = 0; i < 4; ++i) {
        const float hw = (m.side == 1 ? hw_buy[i] : hw_buy[3 - i]) * s;
        out[i] = make_line(*x - hw, y + dy[i] * s, *x + hw, y + dy[i] * s, 2.5f * s, c);
      }
      lx = *x + 8 * s;
      ly = y;
    } else {
      // L mirrors the arrow about the price: for side 1 it stands below and points up, otherwise
      // it stands above and points down. Three strokes form the head from 2 to 8 units away and
      // the shaft runs from 8 to 17, so the text offset of 12.5 is the middle of the shaft.
      const float L = m.side == 1 ? 1.0f : -1.0f;
      const float off[3] = {3, 5, 7}, hw[3] = {1.5f, 3, 4.5f};
      for (int i = 0; i < 3; ++i)
        out[i] = make_line(*x - hw[i] * s, y + off[i] * L * s, *x + hw[i] * s, y + off[i] * L * s, 2 * s, c);
      out[3] = make_line(*x, y + 8 * L * s, *x, y + 17 * L * s, 2 * s, c);
      lx = *x + 6 * s;
      ly = y + 12.5f * L * s;
    }
    // The class sits in the high bits of the label key and the signal index in the low ones.
    // Labels are placed by ascending class, so triangle texts (3) go before arrow texts (5).
    const uint64_t cls = m.shape == 1 ? 3 : 5;
    overlay_label_make(ov.mark_labels[k], li, std::string_view(m.text, m.text_len), lx, ly, 0, in.font * 0.92f, c,
                       (cls << kClassShift) | idx, idx, false, 0);
    ov.mark_hits[k] = HitPoint{m.time, m.price, *x, y, m.shape};
    return true;
  }

  // Replaces the mark-per-slot layout when there are too many marks. The plot is cut into pixel
  // columns, and consecutive marks in the same column become one vertical stroke with a count. It
  // relies on signals being in time order, which keeps the marks of one column next to each other.
  void clustered(size_t first, size_t end) {
    ov.mark_lines.clear();
    ov.mark_labels.clear();
    ov.mark_hits.clear();
    const Rect& p = in.plot;
    const float s = in.s;
    // Columns are whole pixels wide and there are at most 4096 of them: a plot 1000 wide gets 1000
    // columns of 1 pixel, one 5000 wide gets 2500 columns of 2.
    const float b = std::max(std::ceil(p.w / 4096.0f), 1.0f);
    const int64_t nb = std::clamp<int64_t>(static_cast<int64_t>(std::ceil(p.w / b)), 1, 4096);
    size_t slot = 0;
    size_t i = first;
    while (i < end && slot < kTesterMarkLabels) {
      const SignalMark& m = ov.signals[i];
      const auto x = m.visible ? map.x(m.time) : std::nullopt;
      const float y = map.y(m.price);
      if (!x || !(*x >= p.x - 12 * s && *x <= p.x + p.w + 12 * s && y >= p.y - 12 * s && y <= p.y + p.h + 12 * s)) {
        ++i;
        continue;
      }
      // Marks in the margin beside the plot are counted in the first or last column.
      const int64_t bucket = std::clamp<int64_t>(static_cast<int64_t>(std::floor((*x - p.x) / b)), 0, nb - 1);
      size_t run_end = i + 1, count = 1;
      float ymin = y, ymax = y;
      bool buys = m.side == 1, sells = m.side != 1;
      size_t j = i + 1;
      for (; j < end; ++j) {
        const SignalMark& n = ov.signals[j];
        const auto nx = n.visible ? map.x(n.time) : std::nullopt;
        const float ny = map.y(n.price);
        if (!nx ||
            !(*nx >= p.x - 12 * s && *nx <= p.x + p.w + 12 * s && ny >= p.y - 12 * s && ny <= p.y + p.h + 12 * s))
          continue;  // not taking part: does not break the run
        const int64_t nbk = std::clamp<int64_t>(static_cast<int64_t>(std::floor((*nx - p.x) / b)), 0, nb - 1);
        if (nbk != bucket) break;
        ++count;
        // run_end moves only past marks that take part. Skipped marks after the last of them are
        // met again by the outer loop and dropped there.
        run_end = j + 1;
        ymin = std::min(ymin, ny);
        ymax = std::max(ymax, ny);
        // Both flags survive only if the whole run agrees, so a column with marks of both sides
        // gets the neutral colour.
        buys &= n.side == 1;
        sells &= n.side != 1;
      }
      // A mark alone in its column keeps its full shape and text.
      if (count == 1) {
        draw(i, slot);
      } else {
        // The arrays were cleared at the start, so the new elements are blank and the three lines
        // a cluster does not use stay invisible.
        ov.mark_lines.resize(4 * (slot + 1), Line{});
        ov.mark_labels.resize(slot + 1);
        ov.mark_hits.resize(slot + 1);
        const float cx = p.x + (static_cast<float>(bucket) + 0.5f) * b;
        const uint32_t c = ov.colors[buys ? kBuy : sells ? kSell : kNeutral];
        ov.mark_lines[4 * slot] = make_line(cx, ymin - 3 * s, cx, ymax + 3 * s, std::max(2 * s, b), c);
        char num[24];
        const int n = std::snprintf(num, sizeof num, "%zu", count);
        overlay_label_make(ov.mark_labels[slot], li, std::string_view(num, static_cast<size_t>(n)), cx,
                           ymin - 3 * s - 0.51f * in.font, 1, 0.85f * in.font, c, (uint64_t{3} << kClassShift) | i, i,
                           false, 0);
        // The hit point carries the time and price of the first mark in the run but the x of the
        // column's centre. Kind 2 marks it as a cluster, which mark_texts_covered() tests for.
        ov.mark_hits[slot] = HitPoint{m.time, m.price, cx, y, 2};
      }
      ++slot;
      i = run_end;
    }
  }
};

// Builds the layers as a sequence of keyed groups, one per position, segment, connector or roll. A
// group is either copied from the previous build or drawn again. Keys must be requested in
// ascending order, because the search through the previous groups only moves forward.
struct LayerBuilder {
  TesterOverlay& ov;
  const OverlayInput& in;
  const Mapper& map;
  LabelInput li;
  bool overflow = false;
  // Previous groups reused since the last flush: one run of consecutive primitives.
  size_t cursor = 0;
  bool run = false;
  uint32_t run_l0 = 0, run_l1 = 0, run_t0 = 0, run_t1 = 0, run_h0 = 0, run_h1 = 0;

  static uint32_t size32(size_t n) { return static_cast<uint32_t>(n); }

  // Copies the pending run from the previous arrays in three block inserts. It must run before
  // anything is appended directly and once more at the end of the build, or the group spans
  // already recorded would point at the wrong primitives.
  void flush() {
    if (!run) return;
    ov.layer_lines.insert(ov.layer_lines.end(), ov.prev_lines.begin() + run_l0, ov.prev_lines.begin() + run_l1);
    ov.layer_labels.insert(ov.layer_labels.end(), ov.prev_labels.begin() + run_t0, ov.prev_labels.begin() + run_t1);
    ov.layer_hits.insert(ov.layer_hits.end(), ov.prev_hits.begin() + run_h0, ov.prev_hits.begin() + run_h1);
    run = false;
  }

  // Takes the previous frame's primitives of this group when its item did not change.
  bool reuse(uint64_t key, uint32_t version) {
    const std::vector<GroupSpan>& pg = ov.prev_groups;
    while (cursor < pg.size() && pg[cursor].key < key) ++cursor;
    // A group that drew nothing last time left no span, so it is not found here and is drawn
    // again.
    if (cursor >= pg.size()) return false;
    const GroupSpan& g = pg[cursor];
    // A group that hit a limit was cut short, so it is drawn again in case there is room now.
    if (g.key != key || g.version != version || g.overflow) return false;
    // The pending run is not in the arrays yet but already counts against the limits. When the
    // group no longer fits, it is drawn normally, so that the overflow handling takes effect.
    const uint32_t pl = run ? run_l1 - run_l0 : 0, pt = run ? run_t1 - run_t0 : 0;
    if (ov.layer_lines.size() + pl + (g.lines_to - g.lines_from) > kTesterLayerLines ||
        ov.layer_labels.size() + pt + (g.labels_to - g.labels_from) > kTesterLayerLabels)
      return false;
    if (!(run && g.lines_from == run_l1 && g.labels_from == run_t1 && g.hits_from == run_h1)) {
      flush();
      run = true;
      run_l0 = run_l1 = g.lines_from;
      run_t0 = run_t1 = g.labels_from;
      run_h0 = run_h1 = g.hits_from;
    }
    // These are the positions the primitives will have after the flush, so they must be computed
    // before the run's ends move. With 10 lines already stored and 4 pending, this group's lines
    // start at 14.
    const uint32_t l = size32(ov.layer_lines.size()) + (run_l1 - run_l0);
    const uint32_t t = size32(ov.layer_labels.size()) + (run_t1 - run_t0);
    const uint32_t h = size32(ov.layer_hits.size()) + (run_h1 - run_h0);
    run_l1 = g.lines_to;
    run_t1 = g.labels_to;
    run_h1 = g.hits_to;
    ov.layer_groups.push_back({key, l, l + (g.lines_to - g.lines_from), t, t + (g.labels_to - g.labels_from), h,
                               h + (g.hits_to - g.hits_from), version, 0});
    ++cursor;
    ++ov.groups_reused;
    return true;
  }

  template <class Draw>
  void group(uint64_t key, uint32_t version, Draw&& draw) {
    if (reuse(key, version)) return;
    // draw() appends straight to the arrays, so the pending run has to be written first to keep
    // the order and the recorded positions right.
    flush();
    overflow = false;
    const uint32_t l = size32(ov.layer_lines.size()), t = size32(ov.layer_labels.size()),
                   h = size32(ov.layer_hits.size());
    draw();
    if (l != ov.layer_lines.size() || t != ov.layer_labels.size() || h != ov.layer_hits.size())
      ov.layer_groups.push_back({key, l, size32(ov.layer_lines.size()), t, size32(ov.layer_labels.size()), h,
                                 size32(ov.layer_hits.size()), version, overflow ? uint8_t{1} : uint8_t{0}});
  }

  void label(std::string_view text, float x, float y, uint8_t align, uint32_t color, uint64_t key, uint64_t tag) {
    if (ov.layer_labels.size() >= kTesterLayerLabels) {
      overflow = true;
      return;
    }
    // A label with no text or no place is still made (zeroed, never shown) and takes its
    // place among the 256.
    OverlayLabel l;
    overlay_label_make(l, li, text, x, y, align, in.font, color, key, tag, true, ov.colors[kLabelBg]);
    ov.layer_labels.push_back(l);
  }

  // Draws the part of a dashed line that lies inside the plot. Clipping comes before the dashes
  // are counted, so a line reaching far outside costs no more than its visible part.
  void dashed(float x0, float y0, float x1, float y1, float dash, float gap, float width, uint32_t c) {
    const double dx = double(x1) - x0, dy = double(y1) - y0;
    const double len = std::sqrt(dx * dx + dy * dy);
    if (!(len > 0) || !std::isfinite(len)) return;
    // Liang-Barsky on the parameter along the segment.
    double t0 = 0, t1 = 1;
    const Rect& p = in.plot;
    const double pp[4] = {-dx, dx, -dy, dy};
    const double qq[4] = {double(x0) - p.x, double(p.x) + p.w - x0, double(y0) - p.y, double(p.y) + p.h - y0};
    for (int i = 0; i < 4; ++i) {
      // The line runs parallel to this edge: it is either wholly on the outer side or not limited
      // by the edge at all. Handling it here also avoids a division by zero.
      if (pp[i] == 0) {
        if (qq[i] < 0) return;
        continue;
      }
      const double r = qq[i] / pp[i];
      if (pp[i] < 0)
        t0 = std::max(t0, r);
      else
        t1 = std::min(t1, r);
    }
    const double a = t0 * len, b = t1 * len;
    if (!(a < b)) return;
    // The pattern is counted from the line's own start, not from the clipped edge, so dashes do
    // not slide along the line when it is scrolled partly out. With dash 6, gap 4 and a visible
    // part 25..47, P = 10, g = 2 and n = 3, which gives the dashes 25..26, 30..36 and 40..46.
    const double P = std::max(double(dash) + gap, 1.0);
    const double g = std::max(std::floor(a / P), 0.0);
    const double n = std::max(std::ceil((b - g * P) / P), 0.0);
    const double room =
        ov.layer_lines.size() >= kTesterLayerLines ? 0 : double(kTesterLayerLines - ov.layer_lines.size());
    const auto at = [&](double d) {
      return std::pair<float, float>{float(x0 + dx * d / len), float(y0 + dy * d / len)};
    };
    // If the dashes do not fit in what is left of the line limit, one solid, paler line stands in
    // for them, provided there is room for even that. This also bounds the loop below.
    if (n > room) {
      overflow = true;
      if (ov.layer_lines.size() <= kTesterLayerLines - 1) {
        const auto [ax, ay] = at(a);
        const auto [bx, by] = at(b);
        put_line(ov.layer_lines, ax, ay, bx, by, width, alpha_scaled(c, 0.6));
      }
      return;
    }
    for (double j = 0; j < n; ++j) {
      const double lo = std::max((g + j) * P, a), hi = std::min((g + j) * P + dash, b);
      if (!(lo < hi)) continue;
      const auto [ax, ay] = at(lo);
      const auto [bx, by] = at(hi);
      put_line(ov.layer_lines, ax, ay, bx, by, width, c);
    }
  }

  // `reuse`: the view has not changed since the last build, so unchanged items may keep
  // what they drew then.
  void build(bool reuse_allowed) {
    // The last build becomes the source for reuse and its old storage is filled anew, which saves
    // allocations.
    std::swap(ov.layer_lines, ov.prev_lines);
    std::swap(ov.layer_labels, ov.prev_labels);
    std::swap(ov.layer_hits, ov.prev_hits);
    std::swap(ov.layer_groups, ov.prev_groups);
    ov.layer_lines.clear();
    ov.layer_labels.clear();
    ov.layer_hits.clear();
    ov.layer_groups.clear();
    // The stored primitives are in screen coordinates, so after a view change they are useless.
    // With no previous groups, reuse() fails for each key and everything is drawn.
    if (!reuse_allowed) ov.prev_groups.clear();
    // Segments are searched by start time, so one that began before the window has to be looked
    // for this far back. With a window starting at 1000 and a reach of 180, the search begins at
    // starts of 820.
    ov.longest_segment = std::max(ov.longest_segment, sat64(static_cast<__int128>(ov.bar_ns) * 3));
    if (ov.position != 0) group(0, ov.position_version, [&] { position(); });
    // Segments: those of working orders placed before the window, then the window's.
    const int64_t L = ov.longest_segment;
    const auto seg_begin = ov.segments.begin();
    const size_t hi =
        static_cast<size_t>(std::upper_bound(seg_begin, ov.segments.end(), ov.window_end,
                                             [](int64_t t, const PriceSegment& sg) { return t < sg.start; }) -
                            seg_begin);
    const size_t lo = std::min(
        hi, static_cast<size_t>(std::lower_bound(seg_begin, ov.segments.end(), sat_sub(ov.window_start, L),
                                                 [](const PriceSegment& sg, int64_t t) { return sg.start < t; }) -
                                seg_begin));
    // A working order may have a segment that began before even that reach. These are added by
    // index, and sorted because group keys must ascend; as they all lie below `lo`, the window's
    // own segments still follow in order.
    std::vector<uint32_t> early;
    for (const WorkingOrder& o : ov.orders)
      if (o.segment < lo) early.push_back(o.segment);
    std::sort(early.begin(), early.end());
    const auto seg = [&](uint32_t i) { group(kGroupUnit + i, ov.segments[i].version, [&] { segment(i); }); };
    for (uint32_t i : early) seg(i);
    for (size_t i = lo; i < hi; ++i) seg(static_cast<uint32_t>(i));
    // Connectors, in exit order.
    for (size_t i = 0; i < ov.connectors.size(); ++i) {
      const TradeConnector& c = ov.connectors[i];
      if (c.exit_time < ov.window_start || c.exit_time > sat_add(ov.window_end, ov.longest_connector)) continue;
      // Together with the exit test this keeps the connectors whose time span overlaps the window,
      // including those that start and end outside it.
      if (c.entry_time > ov.window_end) continue;
      // The version is constantly 0, so while the view stands still a connector is reused by its
      // index alone. The same holds for rolls: a change in the content of an existing one would
      // not be noticed here.
      group(2 * kGroupUnit + i, 0, [&] { connector(i); });
    }
    for (size_t i = 0; i < ov.rolls.size(); ++i) {
      const RollMark& r = ov.rolls[i];
      if (r.time < ov.window_start || r.time > ov.window_end) continue;
      group(3 * kGroupUnit + i, 0, [&] { roll(i); });
    }
    flush();
  }

  void position() {
    const Rect& p = in.plot;
    const float s = in.s;
    {
      // build() calls this only for a position other than zero, so the division below has a valid
      // divisor.
      const int64_t n = ov.position < 0 ? -ov.position : ov.position;
      const __int128 avg = div_round(ov.cost, n);
      // The average is worked out in 128 bits and is narrowed to int64 only once it is known to be
      // within the limit; outside it nothing is drawn.
      if (avg > -kLimit52 && avg < kLimit52) {
        const float y = map.y(static_cast<int64_t>(avg));
        const float x0 = map.x_or_extrapolated(ov.position_open_time);
        // A position opened left of the plot starts its line, and its hit point, at the plot's
        // edge.
        const float xs = std::max(x0, p.x);
        if (y >= p.y && y <= p.y + p.h && xs < p.x + p.w) {
          const uint32_t c = faded(ov.colors[kPosition], ov.position_faded);
          put_line(ov.layer_lines, xs, y, p.x + p.w, y, std::max(s, 1.0f), c);
          ov.layer_hits.push_back({ov.position_open_time, static_cast<int64_t>(avg), xs, y, 7});
          const TextBuf t = tester_position_text(ov);
          label(textbuf_as_str(t), p.x + p.w - 4 * s, y - 3 * s - 0.5f * in.font, 2, ov.colors[kLabelText],
                uint64_t{1} << kClassShift, 0);
        }
      }
    }
  }

  // Joins a trade's entry and exit, coloured by the sign of its profit. The ends are passed to
  // dashed() unclipped; hit points are added only for ends in or near the plot.
  void connector(size_t i) {
    const Rect& p = in.plot;
    const float s = in.s;
    {
      const TradeConnector& c = ov.connectors[i];
      const float x0 = map.x_or_extrapolated(c.entry_time), x1 = map.x_or_extrapolated(c.exit_time);
      const float y0 = map.y(c.entry_price), y1 = map.y(c.exit_price);
      if (!(x0 <= p.x + p.w && x1 >= p.x && std::isfinite(x0) && std::isfinite(x1))) return;
      const uint32_t col = faded(ov.colors[c.profit > 0 ? kProfit : c.profit < 0 ? kLoss : kNeutral], c.faded);
      dashed(x0, y0, x1, y1, 5 * s, 4 * s, 1.5f * s, col);
      const auto near = [&](float x, float y) {
        return x >= p.x - 12 * s && x <= p.x + p.w + 12 * s && y >= p.y - 12 * s && y <= p.y + p.h + 12 * s;
      };
      if (near(x0, y0)) ov.layer_hits.push_back({c.entry_time, c.entry_price, x0, y0, 5});
      if (near(x1, y1)) ov.layer_hits.push_back({c.exit_time, c.exit_price, x1, y1, 6});
      // The group key is part of the label key and is also its tag, so labels of connectors,
      // segments and rolls with the same index stay distinct.
      label(std::string_view(c.text, c.text_len), x1 + 8 * s, y1 + 1.1f * in.font, 0, col,
            (uint64_t{4} << kClassShift) + 2 * kGroupUnit + i, 2 * kGroupUnit + i);
    }
  }

  void roll(size_t i) {
    const Rect& p = in.plot;
    const float s = in.s;
    {
      const RollMark& r = ov.rolls[i];
      // Uses the lookup without extrapolation, so a roll from before the first bar is not drawn.
      const auto x = map.x(r.time);
      if (!x || *x < p.x || *x > p.x + p.w) return;
      dashed(*x, p.y, *x, p.y + p.h, 4 * s, 4 * s, std::max(s, 1.0f), ov.colors[kNeutral]);
      ov.layer_hits.push_back({r.time, 0, *x, p.y, 8});
      label(std::string_view(r.text, r.text_len), *x + 4 * s, p.y + p.h - in.font, 0, ov.colors[kNeutral],
            (uint64_t{7} << kClassShift) + 3 * kGroupUnit + i, 3 * kGroupUnit + i);
    }
  }

  void segment(uint32_t i) {
    const PriceSegment& sg = ov.segments[i];
    const Rect& p = in.plot;
    const float s = in.s;
    // A segment with a length in bars gets its end from the current bar duration: start 600, 3
    // bars of 60 end at 780. The product is formed in 128 bits and saturated, so it cannot wrap.
    const int64_t end =
        sg.extent_bars == 0 ? sg.end : sat64(sg.start + static_cast<__int128>(sg.extent_bars) * ov.bar_ns);
    const bool open = end == kOpenEnd;
    if (!open && end < ov.window_start) return;
    const float y = map.y(sg.price);
    if (!(y >= p.y && y <= p.y + p.h)) return;
    const float x0 = map.x_or_extrapolated(sg.start);
    // An open segment has no end time and runs to the right edge of the plot.
    const float x1 = open ? p.x + p.w : map.x_or_extrapolated(end);
    if (!(x1 >= p.x && x0 <= p.x + p.w && std::isfinite(x0) && std::isfinite(x1))) return;
    const uint32_t base = sg.style == 1                    ? ov.colors[kStop]
                          : sg.style == 2                  ? ov.colors[kTarget]
                          : sg.style == 3 && sg.color != 0 ? sg.color
                                                           : ov.colors[kOrder];
    const uint32_t c = faded(base, sg.faded);
    // Only the solid lines use the clipped ends. dashed() gets the real ones, because its pattern
    // is counted from the start it is given.
    const float xa = std::max(x0, p.x), xb = std::min(x1, p.x + p.w);
    if (sg.style == 0)
      dashed(x0, y, x1, y, 6 * s, 4 * s, 1.5f * s, c);
    else if (sg.style == 3 || open)
      put_line(ov.layer_lines, xa, y, xb, y, 1.5f * s, c);
    else
      dashed(x0, y, x1, y, 2 * s, 3 * s, 1.2f * s, c);
    // An end is offered as a hit point only if it is really visible, not where the line was merely
    // cut by the plot.
    if (x0 >= p.x) ov.layer_hits.push_back({sg.start, sg.price, x0, y, 3});
    if (!open && x1 <= p.x + p.w) ov.layer_hits.push_back({end, sg.price, x1, y, 4});
    const uint64_t tag = kGroupUnit + i;
    if (open && sg.style <= 2) {
      // Stops of side 2 and targets of side 1 carry their label under the line, the others above
      // it. With font = 12 and s = 1 the offset is 9 pixels.
      const bool below = (sg.style == 1 && sg.side == 2) || (sg.style == 2 && sg.side == 1);
      const float dy = 0.5f * in.font + 3 * s;
      label(std::string_view(sg.label, sg.label_len), p.x + p.w - 4 * s, below ? y + dy : y - dy, 2, c,
            (uint64_t{2} << kClassShift) + tag, tag);
    } else if (!open && (sg.style == 1 || sg.style == 2)) {
      // The text width is estimated from its length, at about 0.6 of the font size per character:
      // 8 characters at size 12 need some 57.9 pixels. The price is left out when the finished
      // segment is shorter than that.
      const float n = static_cast<float>(sg.price_text_len);
      const float width = n * 0.01f + 0.6021f * n * in.font;
      if (width <= x1 - x0)
        label(std::string_view(sg.price_text, sg.price_text_len), x1 - 2 * s, y - 0.45f * in.font - 2 * s, 2,
              alpha_scaled(c, 0.8), (uint64_t{6} << kClassShift) + tag, tag);
    } else if (sg.style == 3) {
      label(std::string_view(sg.label, sg.label_len), xa, y - 0.5f * in.font - 2 * s, 0, alpha_scaled(c, 0.9),
            (uint64_t{6} << kClassShift) + tag, tag);
    }
  }
};

// Bytes of everything a drawing depends on, written into `m` (its storage reused frame to frame).
void view_memo_of(const TesterOverlay& ov, const OverlayInput& in, int64_t bar_ns, std::vector<uint8_t>& m) {
  m.clear();
  const auto put = [&](const auto& v) {
    const auto* b = reinterpret_cast<const uint8_t*>(&v);
    m.insert(m.end(), b, b + sizeof v);
  };
  put(bar_ns);
  put(in.s);
  put(in.font);
  put(in.plot);
  put(in.scale.top);
  put(in.scale.height);
  put(in.scale.top_value);
  put(in.scale.density);
  put(in.scale.log);
  put(in.scale.inverted);
  put(in.bars.size());
  put(in.view.spacing);
  put(in.view.offset);
  put(in.view.width);
  put(in.view.last);
  put(in.bars.front().index);
  put(in.bars.front().open_ns);
  put(in.bars.back().index);
  put(in.bars.back().open_ns);
  put(ov.colors);
}

// Empties the overlay. The generation rises only if something was there, so the scene is cleared
// once and not on each later call. Setting view_valid to 2 makes the next update treat the view as
// changed, which also stops it from reusing old groups.
void empty_outputs(TesterOverlay& ov) {
  const bool had =
      !ov.mark_lines.empty() || !ov.layer_lines.empty() || !ov.layer_labels.empty() || !ov.mark_labels.empty();
  ov.mark_lines.clear();
  ov.mark_labels.clear();
  ov.mark_hits.clear();
  ov.layer_lines.clear();
  ov.layer_labels.clear();
  ov.layer_hits.clear();
  ov.view_valid = 2;
  if (had) ov.generation += 1;
}

}  // namespace

namespace {
void place_all_labels(TesterOverlay& ov, std::span<const uint32_t> layer_ids, std::span<const uint8_t> covered);
void place_changed_labels(TesterOverlay& ov, std::span<const uint32_t> layer_ids, std::span<const uint8_t> covered,
                          uint32_t layer_end);

// The rectangle a drawn line covers: its length along its axis and its width across it
// (both ways for a slanted one).
std::array<float, 4> line_cover(const Line& l) {
  // A horizontal line from x 10 to 20 at y 5 with width 2 covers 10..20 by 4..6: the half width is
  // added across the line and not beyond its ends.
  const float h = 0.5f * l.width;
  const float ex = l.p0[1] == l.p1[1] ? 0 : h, ey = l.p0[0] == l.p1[0] ? 0 : h;
  return {std::min(l.p0[0], l.p1[0]) - ex, std::min(l.p0[1], l.p1[1]) - ey, std::max(l.p0[0], l.p1[0]) + ex,
          std::max(l.p0[1], l.p1[1]) + ey};
}

// Marks are always drawn and their texts have no box, so a text that another mark is drawn
// across does not read: on a quiet market a fill's size stands on the price line where the
// next fills' triangles are. Such a text is left out of the placement like one outside the
// plot; `covered[k]` is set for mark slot k. Slots are in time order, so their x only grows,
// and only the neighbours within the widest mark's reach are looked at.
void mark_texts_covered(const TesterOverlay& ov, std::vector<uint8_t>& covered) {
  const size_t n = std::min(ov.mark_labels.size(), ov.mark_hits.size());
  covered.assign(n, 0);
  static thread_local std::vector<std::array<float, 4>> shapes;
  // The inverted infinite box stands for a slot without a shape: it fails the overlap test and is
  // skipped when the reach is measured.
  shapes.assign(n, {INFINITY, INFINITY, -INFINITY, -INFINITY});
  float reach = 0;
  for (size_t k = 0; k < n; ++k) {
    if (ov.mark_hits[k].kind == 255) continue;
    auto& b = shapes[k];
    for (size_t i = 4 * k; i < 4 * k + 4 && i < ov.mark_lines.size(); ++i) {
      const Line& l = ov.mark_lines[i];
      if (!(l.width > 0)) continue;
      const auto c = line_cover(l);
      b = {std::min(b[0], c[0]), std::min(b[1], c[1]), std::max(b[2], c[2]), std::max(b[3], c[3])};
    }
    if (b[0] <= b[2]) reach = std::max({reach, ov.mark_hits[k].x - b[0], b[2] - ov.mark_hits[k].x});
  }
  const auto crosses = [&](size_t k, size_t j) {
    const float* r = ov.mark_labels[k].rect;
    const auto& b = shapes[j];
    return b[2] > r[0] && b[0] < r[2] && b[3] > r[1] && b[1] < r[3];
  };
  for (size_t k = 0; k < n; ++k) {
    const OverlayLabel& l = ov.mark_labels[k];
    // A cluster's count stays: clusters stand a pixel or two apart, and the count is what
    // tells a run of marks from one.
    if (!l.len || !l.inside || ov.mark_hits[k].kind > 1) continue;
    bool hit = false;
    for (size_t j = k + 1; j < n && !hit; ++j) {
      if (ov.mark_hits[j].kind == 255) continue;
      // No mark extends further than `reach` from its x, so once one is too far to the right, the
      // later ones are too. For a text ending at 130 and a reach of 5.6, the scan stops at the
      // first mark at 135.6 or beyond. The loop below does the same to the left.
      if (ov.mark_hits[j].x - reach >= l.rect[2]) break;
      hit = crosses(k, j);
    }
    for (size_t j = k; j-- > 0 && !hit;) {
      if (ov.mark_hits[j].kind == 255) continue;
      if (ov.mark_hits[j].x + reach <= l.rect[0]) break;
      hit = crosses(k, j);
    }
    covered[k] = hit ? 1 : 0;
  }
}
}  // namespace

// Brings the overlay up to date in stages: read the journal, compare the view with the last drawn
// one, draw marks, build the layers, then place the labels. It returns early if nothing changed.
// The generation is raised at the end of a build, and that is what tells tester_overlay_copy() to
// write to the scene again.
void tester_overlay_update(TesterOverlay& ov, const OverlayInput& in, int64_t until,
                           std::optional<int64_t> last_price) {
  if (!ov.journal) {
    empty_outputs(ov);
    return;
  }
  tester_overlay_read(ov, until);
  if (in.bars.empty()) {
    ov.last_price = last_price;
    empty_outputs(ov);
    return;
  }
  const int64_t bar_ns = bar_duration(in.bars);
  // Written to a second buffer and swapped in only after a build, so the comparison is with the
  // view last drawn.
  view_memo_of(ov, in, bar_ns, ov.view_memo_next);
  const bool view_same = ov.view_valid != 2 && ov.view_memo_next == ov.view_memo;
  // A new last price counts as a change only while a position is held. The raised version makes
  // reuse() refuse the old position group, while the other groups can still be copied.
  if (ov.position != 0 && last_price != ov.last_price) {
    ov.orders_dirty = true;
    ov.position_version += 1;
  }
  if (view_same && !ov.signals_dirty && !ov.orders_dirty && ov.changed_signals.empty()) {
    ov.last_price = last_price;
    return;
  }
  ov.last_price = last_price;
  ov.bar_ns = bar_ns;
  if (ov.order_texts_dirty) tester_order_texts(ov);
  const Rect& p = in.plot;
  // One bar is added on each side, so that items just beyond the plot's edges are still
  // considered; the drawing functions make the exact test.
  ov.window_start = sat_sub(time_at_x(in, bar_ns, p.x), bar_ns);
  ov.window_end = sat_add(time_at_x(in, bar_ns, double(p.x) + p.w), bar_ns);
  const Mapper map{in, bar_ns};
  const LabelInput li{p, in.s};

  const auto sb = ov.signals.begin();
  const size_t end = static_cast<size_t>(
      std::upper_bound(sb, ov.signals.end(), ov.window_end, [](int64_t t, const SignalMark& m) { return t < m.time; }) -
      sb);
  MarkDrawer marks{ov, in, map, li};
  // While the view stands still only new marks and marks that changed are drawn; the
  // result equals a full build, which runs instead when the limits would be crossed.
  bool marks_done = false;
  // Single marks can be patched only if slot k still stands for signal first_mark + k. That is not
  // so after clustering, and the grown range must also fit the slots.
  if (view_same && !ov.dense && end >= ov.end_mark && end - ov.first_mark <= kTesterMarkLabels) {
    int64_t drawn = ov.marks_drawn;
    for (uint32_t idx : ov.changed_signals) {
      if (idx < ov.first_mark || idx >= ov.end_mark) continue;
      const size_t k = idx - ov.first_mark;
      // This has to be read before draw() overwrites the slot. The count then changes by the
      // difference: a mark that becomes hidden gives -1, one that was and stays drawn gives 0.
      const bool was = k < ov.mark_hits.size() && ov.mark_hits[k].kind != 255;
      drawn += (marks.draw(idx, k) ? 1 : 0) - (was ? 1 : 0);
    }
    for (size_t i = ov.end_mark; i < end; ++i) drawn += marks.draw(i, i - ov.first_mark) ? 1 : 0;
    // Past 2000 drawn marks the patched slots are given up, and the full path below starts over
    // and clusters them.
    if (drawn <= 2000) {
      ov.marks_drawn = static_cast<uint32_t>(drawn);
      ov.end_mark = end;
      marks_done = true;
    }
  }
  if (!marks_done) {
    ov.mark_lines.clear();
    ov.mark_labels.clear();
    ov.mark_hits.clear();
    const size_t first =
        static_cast<size_t>(std::lower_bound(sb, ov.signals.end(), ov.window_start,
                                             [](const SignalMark& m, int64_t t) { return m.time < t; }) -
                            sb);
    ov.first_mark = first;
    ov.end_mark = end;
    ov.dense = false;
    ov.marks_drawn = 0;
    // A range larger than the slots is clustered at once. A smaller one is drawn first, since only
    // then is the number of visible marks known; above 2000 the result is thrown away by
    // clustered(), which clears the arrays.
    if (end > first && end - first > kTesterMarkLabels) {
      ov.dense = true;
      marks.clustered(first, end);
    } else {
      for (size_t i = first; i < end; ++i) ov.marks_drawn += marks.draw(i, i - first) ? 1 : 0;
      if (ov.marks_drawn > 2000) {
        ov.dense = true;
        marks.clustered(first, end);
      }
    }
  }
  LayerBuilder layer{ov, in, map, li};
  layer.build(view_same);
  if (view_same && marks_done) ov.incremental_builds += 1;

  // Placement, class by class; layer labels take grid ids from 4096 in list order.
  static thread_local std::vector<uint32_t> layer_ids;
  // Labels outside the plot get no grid id. With three labels of which the second is outside, the
  // ids are 4096, none, 4097; ids below that belong to the mark slots.
  layer_ids.assign(ov.layer_labels.size(), UINT32_MAX);
  uint32_t next = kTesterMarkLabels;
  for (size_t i = 0; i < ov.layer_labels.size(); ++i)
    if (ov.layer_labels[i].inside) layer_ids[i] = next++;
  static thread_local std::vector<uint8_t> covered;
  mark_texts_covered(ov, covered);
  // The grid can be updated piecemeal only if it holds the labels of the same view and the mark
  // slots have kept their meaning; otherwise it is filled from scratch.
  const bool incremental = view_same && marks_done && ov.grid_valid;
  if (incremental) {
    place_changed_labels(ov, layer_ids, covered, next);
  } else {
    label_grid_reset(ov.grid, p);
    place_all_labels(ov, layer_ids, covered);
  }
  ov.grid_valid = true;
  ov.grid_mark_end = static_cast<uint32_t>(std::min<size_t>(ov.mark_labels.size(), kTesterMarkLabels));
  ov.grid_layer_end = next;
  // The result is read back for the whole list, because placing one label can change whether
  // others are visible.
  for (size_t i = 0; i < ov.layer_labels.size(); ++i)
    ov.layer_labels[i].shown = layer_ids[i] != UINT32_MAX && ov.grid.ids[layer_ids[i]].visible;
  for (size_t i = 0; i < ov.mark_labels.size(); ++i)
    ov.mark_labels[i].shown = ov.mark_labels[i].inside && i < kGridIds && ov.grid.ids[i].visible;
  ov.grid.changed.clear();

  std::swap(ov.view_memo, ov.view_memo_next);
  ov.view_valid = 1;
  ov.signals_dirty = ov.orders_dirty = false;
  ov.changed_signals.clear();
  if (!(view_same && marks_done)) ov.full_builds += 1;
  ov.generation += 1;
}

namespace {

bool layer_label_placed(const OverlayLabel& l) {
  const uint64_t cls = l.key >> kClassShift;
  return l.inside && cls >= 1 && cls <= 7;
}

bool mark_label_placed(const OverlayLabel& l, bool covered) {
  const uint64_t cls = l.key >> kClassShift;
  return l.len && l.inside && !covered && (cls == 3 || cls == 5);
}

void place_all_labels(TesterOverlay& ov, std::span<const uint32_t> layer_ids, std::span<const uint8_t> covered) {
  // Classes go in rising order: 1 the position, 2 open orders, 3 triangles and clusters, 4
  // connectors, 5 arrows, 6 texts of finished or style 3 segments, 7 rolls. Within a class layer
  // labels come before marks. The incremental path is meant to reach the same result, so a new
  // class has to fit both.
  for (uint64_t cls = 1; cls <= 7; ++cls) {
    for (size_t i = 0; i < ov.layer_labels.size(); ++i) {
      OverlayLabel& l = ov.layer_labels[i];
      if (l.inside && (l.key >> kClassShift) == cls) label_grid_place(ov.grid, layer_ids[i], l.rect, l.key);
    }
    if (cls == 3 || cls == 5)
      for (size_t i = 0; i < ov.mark_labels.size(); ++i) {
        OverlayLabel& l = ov.mark_labels[i];
        if (mark_label_placed(l, i < covered.size() && covered[i]) && (l.key >> kClassShift) == cls)
          label_grid_place(ov.grid, static_cast<uint32_t>(i), l.rect, l.key);
      }
  }
  for (const OverlayLabel& l : ov.layer_labels) ov.label_placements += layer_label_placed(l) ? 1 : 0;
  for (size_t i = 0; i < ov.mark_labels.size() && i < kTesterMarkLabels; ++i)
    ov.label_placements += mark_label_placed(ov.mark_labels[i], i < covered.size() && covered[i]) ? 1 : 0;
}

void place_changed_labels(TesterOverlay& ov, std::span<const uint32_t> layer_ids, std::span<const uint8_t> covered,
                          uint32_t layer_end) {
  LabelGrid& g = ov.grid;
  // A label whose rectangle and key are as placed keeps its place; any other leaves
  // the grid and is placed again, and the labels its change uncovers or covers settle
  // in key order. The grid then holds what placing everything afresh would give.
  const auto update = [&](uint32_t id, bool want, const float* rect, uint64_t key) {
    LabelGrid::Entry& e = g.ids[id];
    // `want` must be tested before the rectangles are compared, because the calls that merely
    // remove an id pass a null rectangle.
    if (e.registered && want && e.key == key && std::memcmp(e.rect, rect, sizeof e.rect) == 0) return;
    if (e.registered) label_grid_remove(g, id);
    if (!want) return;
    ++ov.label_placements;
    if (label_grid_place(g, id, rect, key)) {
      label_grid_cascade(g, key, rect, id);
      label_grid_settle(g);
    }
  };
  const uint32_t marks = static_cast<uint32_t>(std::min<size_t>(ov.mark_labels.size(), kTesterMarkLabels));
  for (uint32_t i = 0; i < marks; ++i)
    update(i, mark_label_placed(ov.mark_labels[i], i < covered.size() && covered[i]), ov.mark_labels[i].rect,
           ov.mark_labels[i].key);
  // Ids that were in use last time but have no label now are taken out: with 10 marks before and 7
  // now, ids 7, 8 and 9.
  for (uint32_t id = marks; id < ov.grid_mark_end; ++id) update(id, false, nullptr, 0);
  // Layer ids follow the list order, so one label added or removed shifts the ids after it. The
  // key comparison in update() notices this and places the shifted labels again.
  for (size_t i = 0; i < ov.layer_labels.size(); ++i)
    if (layer_ids[i] != UINT32_MAX && layer_ids[i] < kGridIds)
      update(layer_ids[i], layer_label_placed(ov.layer_labels[i]), ov.layer_labels[i].rect, ov.layer_labels[i].key);
  for (uint32_t id = std::min(layer_end, kGridIds); id < std::min(ov.grid_layer_end, kGridIds); ++id)
    update(id, false, nullptr, 0);
}

}  // namespace

// Writes the finished primitives into the scene's fixed slots, cut to `clip`. It does nothing if
// this generation has already been written to the same scene version and the same slots.
void tester_overlay_copy(TesterOverlay& ov, const TesterSlots& slots, const Rect& clip, PanelScene& scene) {
  const bool same_target = ov.copied_scene == &scene && ov.copied_scene_version == scene.version &&
                           std::memcmp(&ov.copied_slots, &slots, sizeof slots) == 0;
  if (same_target && ov.copied_generation == ov.generation) return;
  const bool all = !same_target;
  scene.clip = clip;
  // Each count is capped at the number of slots reserved for its kind, so the writes below stay
  // within the overlay's own ranges.
  const auto n_ml = static_cast<uint32_t>(std::min<size_t>(ov.mark_lines.size(), kTesterMarkLines));
  const auto n_mt = static_cast<uint32_t>(std::min<size_t>(ov.mark_labels.size(), kTesterMarkLabels));
  const auto n_ll = static_cast<uint32_t>(std::min<size_t>(ov.layer_lines.size(), kTesterLayerLines));
  const auto n_lt = static_cast<uint32_t>(std::min<size_t>(ov.layer_labels.size(), kTesterLayerLabels));
  for (uint32_t i = 0; i < n_ml; ++i)
    scene_set_line(scene, slots.mark_lines + i, scene_clip_line(ov.mark_lines[i], clip));
  const auto text = [&](uint32_t slot, const OverlayLabel& l) {
    if (l.shown)
      scene_set_text(scene, slot, l.anchor[0], l.anchor[1], l.color, l.size, l.align, true, l.view());
    else
      scene_hide_text(scene, slot);
  };
  // A box is written for hidden labels too, as an empty quad, so that the one from an earlier
  // frame does not remain.
  const auto box = [&](uint32_t slot, const OverlayLabel& l) {
    scene_set_quad(scene, slot, l.shown ? clip_quad_to_rect(l.box, clip) : Quad{});
  };
  for (uint32_t i = 0; i < n_mt; ++i) text(slots.mark_texts + i, ov.mark_labels[i]);
  for (uint32_t i = 0; i < n_ll; ++i)
    scene_set_line(scene, slots.layer_lines + i, scene_clip_line(ov.layer_lines[i], clip));
  for (uint32_t i = 0; i < n_lt; ++i) {
    box(slots.boxes + i, ov.layer_labels[i]);
    text(slots.layer_texts + i, ov.layer_labels[i]);
  }
  // Into new slots (a new layout) the previous counts mean nothing: the slots are fresh.
  const auto clear_from = [&](uint32_t from, uint32_t to, auto&& fn) {
    for (uint32_t i = from; i < to; ++i) fn(i);
  };
  if (all) ov.copied_mark_lines = ov.copied_mark_labels = ov.copied_layer_lines = ov.copied_layer_labels = 0;
  // Only slots filled last time and not overwritten now need clearing: after 40 lines, a frame
  // with 28 clears slots 28 to 39.
  clear_from(n_ml, ov.copied_mark_lines, [&](uint32_t i) { scene_set_line(scene, slots.mark_lines + i, Line{}); });
  clear_from(n_mt, ov.copied_mark_labels, [&](uint32_t i) { scene_hide_text(scene, slots.mark_texts + i); });
  clear_from(n_ll, ov.copied_layer_lines, [&](uint32_t i) { scene_set_line(scene, slots.layer_lines + i, Line{}); });
  clear_from(n_lt, ov.copied_layer_labels, [&](uint32_t i) {
    scene_set_quad(scene, slots.boxes + i, Quad{});
    scene_hide_text(scene, slots.layer_texts + i);
  });
  scene.clip.reset();
  // Stored after the writes, so that the next call compares with the state this copy left behind.
  ov.copied_scene = &scene;
  ov.copied_scene_version = scene.version;
  ov.copied_slots = slots;
  ov.copied_generation = ov.generation;
  ov.copied_mark_lines = n_ml;
  ov.copied_mark_labels = n_mt;
  ov.copied_layer_lines = n_ll;
  ov.copied_layer_labels = n_lt;
}

}  // namespace qx::scene
