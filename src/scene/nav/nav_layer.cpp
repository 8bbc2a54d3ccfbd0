/*
 * Turns a cursor position and bar data into a crosshair, a legend and a measure box, stored in
 * slots that are reserved once in the panel scene and rewritten frame by frame. The frame builder
 * first resolves the hover, then checks or reserves the slot block, then runs the draw steps
 * through one writer, which hands out slots in call order. The writer's closing step blanks what
 * the previous frame used beyond this one, so it has to run after the last draw. Prices travel as
 * ticks and become text at the end. The pixel-to-bar and bar-to-pixel formulas appear both in the
 * hover and in the measure code and must stay inverses of one another.
 */
#include "scene/nav/nav_layer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/helpers.hpp"
#include "scene/nav/quad_util.hpp"
#include "scene/nav/text.hpp"

namespace qx::scene {
namespace {

constexpr int64_t kNsPerDay = 86'400'000'000'000;
// Kept below kNavLines so that a long crosshair cannot use up the line slots: eight remain, and
// the measure box needs four of them for its edges.
constexpr uint32_t kDashLineCap = 900;

// Converting an out-of-range double to an integer is undefined in C++, so the limits are tested
// first. The bound is 2^63 itself with >=, because the largest int64 has no exact double. NaN
// becomes 0.
int64_t saturate_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// Brings sums and differences computed in 128 bits back to 64, pinning them to the nearest limit
// instead of wrapping.
int64_t saturate_i128(__int128 v) {
  if (v > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (v < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// Width without font metrics: 0.6 of the font size per counted character, so 10 characters at 12
// px give 72 px. Label boxes, legend wrapping and the stored legend rectangles depend on this same
// estimate.
float text_estimate(std::string_view text, float font_px) {
  return static_cast<float>(utf8_count(text)) * font_px * 0.6f;
}

// `width` is a minimum filled with zeros: 7 at width 2 gives "07", while width 1 adds nothing. The
// buffer holds the 20 digits of the largest uint64, which is enough for the widths of 1 to 3 used
// here.
void push_uint_padded(TextBuf& out, uint64_t v, int width) {
  char tmp[24];
  const int n = std::snprintf(tmp, sizeof tmp, "%0*llu", width, static_cast<unsigned long long>(v));
  if (n > 0) textbuf_push_str(out, std::string_view(tmp, static_cast<size_t>(n)));
}

// A whole number of ticks as a price: "-" for negatives, nothing on overflow.
void push_tick_price(TextBuf& out, int64_t ticks, int64_t tick_units, uint8_t price_exp) {
  int64_t units = 0;
  // On overflow the function returns before writing, so a label the caller already pushed, such as
  // "C ", stays without a number.
  if (__builtin_mul_overflow(ticks, tick_units, &units)) return;
  if (units < 0) textbuf_push_str(out, "-");
  // Negating in unsigned arithmetic keeps the smallest int64 valid, whose magnitude does not fit
  // in a signed 64-bit value.
  const uint64_t mag = units < 0 ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
  char tmp[48];
  const size_t n = scene_write_digits(mag, std::min<uint8_t>(price_exp, 19), tmp, sizeof tmp);
  textbuf_push_str(out, std::string_view(tmp, n));
}

// Writes into the layer's slot block: capped per kind, clipped to the scene's band,
// and stored only when different (the scene's setters compare first).
class SlotWriter {
 public:
  SlotWriter(PanelScene& s, const NavLayerState& st) : s_(s), st_(st) {}

  // Calls beyond the block's size are dropped, so the neighbouring slots of the scene stay
  // untouched. A full frame needs exactly six quads: three for the crosshair, one for the legend
  // and two for the measure.
  void quad(const Quad& q) {
    if (quads_ >= kNavQuads) return;
    scene_set_quad(s_, st_.first_quad + quads_++, s_.clip ? clip_quad_to_rect(q, *s_.clip) : q);
  }

  void line(const Line& l) {
    if (lines_ >= kNavLines) return;
    scene_set_line(s_, st_.first_line + lines_++, s_.clip ? scene_clip_line(l, *s_.clip) : l);
  }

  // The cut matches the capacity the slots were reserved with. A full frame uses all 23 slots:
  // three for the crosshair, eight legend items, ten indicator lines and two measure lines.
  void text(float x, float y, Rgba color, float size, uint8_t align, std::string_view t) {
    if (texts_ >= kNavTexts) return;
    scene_set_text(s_, st_.first_text + texts_++, x, y, color, size, align, true, utf8_cut(t, kNavTextCap));
  }

  // Dashed segment; false once the dash budget of the frame is spent.
  bool dashed(float px, float py, float qx, float qy, float dl, float width, Rgba color) {
    const double dx = qx - px, dy = qy - py;
    const double len = std::hypot(dx, dy);
    // Written as a negation so that a NaN length ends here too. Nothing is drawn and no budget is
    // spent, hence true: the caller may go on with its next line.
    if (!(len > 0)) return true;
    const double ux = dx / len, uy = dy / len;
    // One period is a dash of `dl` and a gap of the same length: with dl = 4 the dashes run 0 to
    // 4, 8 to 12 and so on, the last one cut at the segment's end.
    for (double t = 0; t < len; t += 2.0 * dl) {
      // The budget is shared by both crosshair lines. At scale 1 a period is 8 px, so 900 dashes
      // cover 7200 px of the two together.
      if (lines_ >= kDashLineCap) return false;
      const double e = std::min(t + dl, len);
      line(make_line(static_cast<float>(px + t * ux), static_cast<float>(py + t * uy), static_cast<float>(px + e * ux),
                     static_cast<float>(py + e * uy), width, color));
    }
    return true;
  }

  // Blanks what the last build used beyond this build's counts.
  void finish(NavLayerState& st) {
    // If the last build used 23 texts and this one 5, slots 5 to 22 are hidden. Without this,
    // parts of the earlier frame would remain on screen.
    for (uint32_t i = quads_; i < st.quads_used; ++i) scene_set_quad(s_, st.first_quad + i, Quad{});
    for (uint32_t i = lines_; i < st.lines_used; ++i)
      scene_set_line(s_, st.first_line + i, s_.clip ? scene_clip_line(Line{}, *s_.clip) : Line{});
    for (uint32_t i = texts_; i < st.texts_used; ++i) scene_hide_text(s_, st.first_text + i);
    // Stored after the blanking loops, which still need the previous counts.
    st.quads_used = quads_;
    st.lines_used = lines_;
    st.texts_used = texts_;
  }

 private:
  PanelScene& s_;
  const NavLayerState& st_;
  // Slots used so far in this build, and at the same time the offset of the next free one in its
  // block.
  uint32_t quads_ = 0, lines_ = 0, texts_ = 0;
};

// The block is usable while the scene still has the version noted at reservation and its arrays
// still reach the block's end. Widening to size_t before adding keeps the sums from wrapping at 32
// bits.
bool block_valid(const NavLayerState& st, const PanelScene& s) {
  return st.reserved && st.version == s.version && s.quads.size() >= size_t{st.first_quad} + kNavQuads &&
         s.lines.size() >= size_t{st.first_line} + kNavLines && s.texts.size() >= size_t{st.first_text} + kNavTexts;
}

void draw_crosshair(SlotWriter& w, NavLayerState& st, const NavInput& in, const ChartStyle& style, const NavHover& h) {
  const float s = std::max(in.scale, 0.5f);
  const Rgba bg = style.bg, dim = style.text_dim;
  // A colour set for this chart is drawn at 0.9 of its alpha; otherwise the text colour serves at
  // half.
  const Rgba color = st.crosshair_color ? alpha_scaled(*st.crosshair_color, 0.9) : alpha_scaled(style.text, 0.5);
  const float width = std::max(1.0f, std::floor(s));
  const float dl = 4.0f * s;
  bool whole = true;
  // Over the price axis there is no column to mark, so the vertical line is left out and the
  // horizontal one remains.
  if (h.over_plot) {
    // Half a pixel past a whole coordinate centres a one-pixel line on a pixel instead of
    // spreading it over two.
    const float x = std::round(h.x) + 0.5f;
    whole = w.dashed(x, in.plot.y, x, in.time_axis_y, dl, width, color);
  }
  // Skipped when the vertical line ran out of dashes, as there would be none left for this one.
  if (whole) w.dashed(in.plot.x, h.y, in.price_axis_x, h.y, dl, width, color);

  const float lh = std::round(in.font_px + 4.0f * s);
  const float top = std::round(h.y - lh / 2.0f);
  TextBuf price;
  if (in.instrument != nullptr)
    nav_price_text(in.instrument->tick_units, in.instrument->price_exp, in.scale_mode, in.reference, h.price, price);
  TextBuf time;
  // A bar index beyond the data can still yield an extrapolated time. When there is none, the text
  // stays empty and the time label is left out below.
  if (auto t = nav_bar_time(in.bars, h.bar_index); t && in.instrument != nullptr)
    nav_time_text(*t, in.instrument->session.tz, in.instrument->session.offset, in.seconds, time);

  w.quad(make_quad(in.price_axis_x, top, in.price_axis_w, lh, dim));
  const std::string_view time_text = textbuf_as_str(time);
  const bool show_time = h.over_plot && !time_text.empty();
  float tx = 0, bw = 0;
  if (show_time) {
    bw = 2.0f * in.pad_px + text_estimate(time_text, in.font_px);
    // Centred on the crosshair, then held left of the price axis and at 0 or more. With a 100 px
    // label and the axis at 800, a crosshair at 790 gives min(700, 740) = 700.
    tx = std::min(std::max(0.0f, in.price_axis_x - bw), std::max(0.0f, h.x - bw / 2.0f));
    w.quad(make_quad(tx, in.time_axis_y, bw, in.time_axis_h, dim));
  }
  const Rect plus{in.price_axis_x - lh - 2.0f * s, top, lh, lh};
  w.quad(make_quad(plus.x, plus.y, plus.w, plus.h, dim));
  // Published for the frame just drawn; the frame builder clears it beforehand, so it is empty
  // when there is no crosshair.
  st.plus_button = plus;
  if (show_time) w.text(tx + bw / 2.0f, in.time_axis_y + in.time_axis_h / 2.0f, bg, in.font_px, 1, time_text);
  w.text(plus.x + lh / 2.0f, h.y, bg, in.font_px, 1, "+");
  w.text(in.price_axis_x + in.pad_px, h.y, bg, in.font_px, 0, textbuf_as_str(price));
}

// Collects the texts first, then lays them out in up to three wrapped rows, adds the indicator
// lines below, and finally sizes the background from what was placed. It appends to the legend
// arrays of `st`, so their counts must be zero on entry.
void draw_legend(SlotWriter& w, NavLayerState& st, const NavInput& in, const ChartStyle& style, const NavHover& h) {
  const float s = std::max(in.scale, 0.5f);
  const float rh = 1.3f * in.font_px;
  const float x0 = in.plot.x + 48.0f * s;
  const float y0 = in.plot.y + 4.0f * s + in.font_px / 2.0f;
  const float right = in.plot.x + in.plot.w;
  // Indexed by the tone of an entry: 0 plain, 1 dim, 2 up, 3 down.
  const Rgba colors[4] = {style.text, style.text_dim, style.shade_up, style.shade_down};

  // The bar under the cursor, or the last bar when the cursor is away, over an empty column or
  // over the price axis. Stays null without bars, which leaves the symbol entry alone.
  const BarSummary* bar = nullptr;
  size_t pos = 0;
  if (h.state == 1 && h.position < in.bars.size())
    pos = h.position, bar = &in.bars[pos];
  else if (!in.bars.empty())
    pos = in.bars.size() - 1, bar = &in.bars[pos];

  // Eight is the full set: the symbol, four prices, the change, the volume and the net.
  // `legend_items` has the same size, so a new entry means enlarging both arrays and kNavTexts.
  TextBuf entries[8];
  uint8_t tone[8] = {};
  size_t count = 1;
  textbuf_push_str(entries[0], in.symbol);
  textbuf_push_str(entries[0], "  ");
  textbuf_push_str(entries[0], in.bar_label);
  if (bar != nullptr && in.instrument != nullptr) {
    const int64_t tu = in.instrument->tick_units;
    const uint8_t pe = in.instrument->price_exp;
    // The change is measured from the previous close. The first bar has no predecessor and uses
    // its own open.
    const int64_t base = pos > 0 ? in.bars[pos - 1].close : bar->open;
    const uint8_t ohlc_tone = bar->close < bar->open ? 3 : 2;
    const char* names[4] = {"O ", "H ", "L ", "C "};
    const int64_t values[4] = {bar->open, bar->high, bar->low, bar->close};
    for (int k = 0; k < 4; ++k) {
      textbuf_push_str(entries[count], names[k]);
      push_tick_price(entries[count], values[k], tu, pe);
      tone[count++] = ohlc_tone;
    }
    // The difference of two 64-bit prices may need 65 bits, hence the wider type.
    const __int128 change = static_cast<__int128>(bar->close) - base;
    TextBuf& c = entries[count];
    // The sign is written here because push_tick_price adds no "+"; it then receives the
    // magnitude, so no second "-" can appear.
    textbuf_push_str(c, change < 0 ? "-" : "+");
    const __int128 mag = change < 0 ? -change : change;
    if (mag <= std::numeric_limits<int64_t>::max()) push_tick_price(c, static_cast<int64_t>(mag), tu, pe);
    textbuf_push_str(c, " (");
    // A close of 198 after 200 gives "-1.00". A zero base yields 0 instead of a division by zero.
    textbuf_push_fmt(c, "%+.2f", base == 0 ? 0.0 : static_cast<double>(change) / static_cast<double>(base) * 100.0);
    textbuf_push_str(c, "%)");
    tone[count++] = change < 0 ? 3 : 2;

    char tmp[64];
    textbuf_push_str(entries[count], "Volume ");
    size_t n = scene_fmt_size(number_detail_mode(), bar->volume, in.instrument->qty_exp, false, tmp, sizeof tmp);
    textbuf_push_str(entries[count], std::string_view(tmp, n));
    tone[count++] = 1;
    if (bar->net_present == 1) {
      textbuf_push_str(entries[count], "Net ");
      n = scene_fmt_size(number_detail_mode(), bar->net, in.instrument->qty_exp, true, tmp, sizeof tmp);
      textbuf_push_str(entries[count], std::string_view(tmp, n));
      tone[count++] = bar->net < 0 ? 3 : 2;
    }
  }

  float x = x0, right_end = x0;
  int row = 0;
  for (size_t k = 0; k < count; ++k) {
    const std::string_view t = textbuf_as_str(entries[k]);
    const float tw = text_estimate(t, in.font_px);
    // The test on `x` lets an item wider than the plot still take the start of a row; without it,
    // such an item would be pushed down until the rows ran out. Items that would need a fourth row
    // are dropped.
    if (x != x0 && x + tw > right) {
      if (row == 2) break;
      ++row;
      x = x0;
    }
    w.text(x, y0 + static_cast<float>(row) * rh, colors[tone[k]], in.font_px, 0, t);
    st.legend_items[st.legend_item_count++] = {x, y0 + (static_cast<float>(row) - 0.5f) * rh, tw, rh};
    right_end = std::max(right_end, x + tw);
    x += tw + 1.2f * in.font_px;
  }

  int extra = 0;
  const size_t n = in.indicators.size();
  if (n > 0) {
    // Rows left in the top 15% of the plot after the item rows. With a height of 400, a font of 10
    // (row height 13) and one item row: (60 - 13) / 13 = 3.6, so three lines fit.
    const double room = std::floor((0.15 * in.plot.h - rh * (1.0 + row)) / rh);
    const auto fits = static_cast<size_t>(std::min(std::max(0.0, room), 10.0));
    const float bottom = in.plot.y + in.plot.h;
    // Narrow plots, or more indicators than fit, get a single summary line. As `fits` is at most
    // 10, the other branch cannot overrun the ten entries of `legend_lines`.
    if (340.0f * s > in.plot.w || fits < n) {
      TextBuf line;
      textbuf_push_str(line, "Indicators (");
      textbuf_push_u32(line, static_cast<uint32_t>(std::min<size_t>(n, 10)));
      textbuf_push_str(line, ")");
      const float y = y0 + static_cast<float>(1 + row) * rh;
      if (bottom >= y + in.font_px / 2.0f) {
        w.text(x0, y, style.text_dim, in.font_px, 0, textbuf_as_str(line));
        right_end = std::max(right_end, x0 + text_estimate(textbuf_as_str(line), in.font_px));
        extra = 1;
      }
    } else {
      for (size_t j = 0; j < std::min<size_t>(n, 10); ++j) {
        const float y = y0 + static_cast<float>(1 + row + static_cast<int>(j)) * rh;
        if (bottom < y + in.font_px / 2.0f) break;
        // Cut before measuring, so that the stored rectangle matches the text that is drawn.
        const std::string_view t = utf8_cut(in.indicators[j].text, kNavTextCap);
        w.text(x0, y, in.indicators[j].color, in.font_px, 0, t);
        st.legend_lines[st.legend_line_count++] = {x0, y - 0.5f * rh, text_estimate(t, in.font_px), rh};
        right_end = std::max(right_end, x0 + text_estimate(t, in.font_px));
        ++extra;
      }
    }
  }
  // Can be computed only now that the rows and the widest text are known. It takes a quad slot, so
  // coming after the texts shifts none of their slots.
  const Rect lb{x0 - 3.0f * s, y0 - in.font_px / 2.0f - 2.0f * s, std::max(0.0f, 6.0f * s + right_end - x0),
                2.0f * s + static_cast<float>(row + extra + 1) * rh};
  w.quad(make_quad(lb.x, lb.y, lb.w, lb.h, alpha_scaled(style.bg, 0.72), 3.0f * s));
  st.legend_box = lb;
}

// Tinted box between the two measure points with its two-line label.
void draw_measure(SlotWriter& w, const NavInput& in, const ChartStyle& style, const MeasurePoints& m) {
  const Rect& p = in.plot;
  // A negative size would give std::clamp a lower bound above the upper one, which is undefined.
  if (p.w < 0 || p.h < 0) return;
  const float s = std::max(in.scale, 0.5f);
  const TimeAxisView& ax = in.time_axis;
  const PriceScale& ps = in.price_scale;
  // Maps a bar and a price to a pixel, clamped to the plot so that a point scrolled out of view
  // sits on its edge. With width 800, last bar 99, offset 0 and spacing 10, bar 99 lands at 800 -
  // 5 - 1 = 794 from the plot's left, and bar 98 at 784.
  const auto corner = [&](int64_t bar, double price) {
    const double x =
        p.x +
        (ax.width - (static_cast<double>(ax.last) + ax.offset - static_cast<double>(bar) + 0.5) * ax.spacing - 1.0);
    // On a log scale the distance is ln(top / price). The floor of 1e-9 keeps zero and negative
    // prices out of the logarithm.
    double d = ps.log != 0 ? std::log(std::max(ps.top_value, 1e-9) / std::max(price, 1e-9)) : ps.top_value - price;
    if (ps.inverted != 0) d = -d;
    const double y = ps.top + ps.density * d;
    // NaN corners (a degenerate axis) collapse onto the plot's origin instead of spreading NaN.
    const auto fit = [](double v, double lo, double hi) { return std::isnan(v) ? lo : std::clamp(v, lo, hi); };
    return std::pair{static_cast<float>(fit(x, p.x, p.x + p.w)), static_cast<float>(fit(y, p.y, p.y + p.h))};
  };
  const auto [ax0, ay0] = corner(m.start_bar, m.start_price);
  const auto [ax1, ay1] = corner(m.end_bar, m.end_price);
  const float bx0 = std::min(ax0, ax1), bx1 = std::max(ax0, ax1);
  const float by0 = std::min(ay0, ay1), by1 = std::max(ay0, ay1);
  // Direction follows the prices, whichever point is further left, and equal prices count as up.
  // It picks the colour and the side on which the label goes.
  const bool up = m.end_price >= m.start_price;
  const Rgba base = up ? style.shade_up : style.shade_down;

  w.quad(make_quad(bx0, by0, bx1 - bx0, by1 - by0, alpha_scaled(base, 0.18)));
  const Rgba edge = alpha_scaled(base, 0.9);
  const float lw = std::max(1.0f, std::floor(s));
  const float edges[4][4] = {{bx0, by0, bx1, by0}, {bx0, by1, bx1, by1}, {bx0, by0, bx0, by1}, {bx1, by0, bx1, by1}};
  for (const auto& e : edges) {
    w.line(make_line(e[0], e[1], e[2], e[3], lw, edge));
  }

  TextBuf line1;
  const int64_t r = saturate_i64(std::round(m.end_price - m.start_price));
  textbuf_push_str(line1, r < 0 ? "-" : "+");
  if (in.instrument != nullptr) {
    const uint64_t mag = r < 0 ? 0 - static_cast<uint64_t>(r) : static_cast<uint64_t>(r);
    const auto tu = static_cast<uint64_t>(std::max<int64_t>(in.instrument->tick_units, 1));
    uint64_t units = 0;
    // When the product does not fit, the digits are left out while the sign and the percentage
    // remain.
    if (!__builtin_mul_overflow(mag, tu, &units)) {
      char tmp[48];
      const size_t n = scene_write_digits(units, std::min<uint8_t>(in.instrument->price_exp, 19), tmp, sizeof tmp);
      textbuf_push_str(line1, std::string_view(tmp, n));
    }
  }
  textbuf_push_str(line1, " (");
  textbuf_push_fmt(line1, "%+.2f", m.start_price == 0.0 ? 0.0 : (m.end_price - m.start_price) / m.start_price * 100.0);
  textbuf_push_str(line1, "%)");

  TextBuf line2;
  const int64_t lo_bar = std::min(m.start_bar, m.end_bar), hi_bar = std::max(m.start_bar, m.end_bar);
  // Distance between the two ends, so bars 10 and 15 give "5 bars". 128 bits hold the difference
  // of any two indices.
  const __int128 count = static_cast<__int128>(hi_bar) - lo_bar;
  char tmp[64];
  const auto bars = static_cast<unsigned long long>(std::min<__int128>(count, UINT64_MAX));
  int n = std::snprintf(tmp, sizeof tmp, bars == 1 ? "%llu bar" : "%llu bars", bars);
  textbuf_push_str(line2, std::string_view(tmp, static_cast<size_t>(std::max(n, 0))));
  if (!in.bars.empty()) {
    // Ends outside the loaded bars get extrapolated times, so the span can be shown for them as
    // well.
    const auto t_lo = nav_bar_time(in.bars, lo_bar), t_hi = nav_bar_time(in.bars, hi_bar);
    if (t_lo && t_hi) {
      textbuf_push_str(line2, ", ");
      measure_span_text(saturate_i128(static_cast<__int128>(*t_hi) - *t_lo), line2);
    }
    __int128 volume = 0, net = 0;
    bool any_net = false;
    // The binary search relies on bars ascending by index. The walk includes both end bars, and
    // columns without a bar add nothing.
    auto it = std::lower_bound(in.bars.begin(), in.bars.end(), lo_bar,
                               [](const BarSummary& b, int64_t i) { return b.index < i; });
    for (; it != in.bars.end() && it->index <= hi_bar; ++it) {
      volume += it->volume;
      // Bars without a net value are left out of the sum, and the net text appears as soon as one
      // bar has it.
      if (it->net_present == 1) {
        net += it->net;
        any_net = true;
      }
    }
    const uint8_t qe = in.instrument != nullptr ? in.instrument->qty_exp : 0;
    if (volume != 0) {
      textbuf_push_str(line2, "  Volume ");
      const size_t k = scene_fmt_size(number_detail_mode(), saturate_i128(volume), qe, false, tmp, sizeof tmp);
      textbuf_push_str(line2, std::string_view(tmp, k));
    }
    if (any_net) {
      textbuf_push_str(line2, "  Net ");
      const size_t k = scene_fmt_size(number_detail_mode(), saturate_i128(net), qe, true, tmp, sizeof tmp);
      textbuf_push_str(line2, std::string_view(tmp, k));
    }
  }

  const std::string_view t1 = textbuf_as_str(line1), t2 = textbuf_as_str(line2);
  const float wl = text_estimate(t2, in.font_px);
  const float lo = p.x + 4.0f * s + wl / 2.0f;
  // The right limit is applied last, so it wins when the plot is narrower than the label, and it
  // stays at least 1 px inside the left edge. A plot from 0 to 800 with a 120 px second line at
  // scale 1 keeps the centre between 64 and 736.
  const float hi = std::max(p.x + p.w - wl / 2.0f - 4.0f * s, p.x + 1.0f);
  const float cx = std::min(std::max((bx0 + bx1) / 2.0f, lo), hi);
  // Above the box for a rise and below it for a fall, pulled back inside the plot when the box
  // touches its edge.
  const float y = up ? std::max(by0 - 1.6f * in.font_px, p.y + in.font_px)
                     : std::min(by1 + 1.6f * in.font_px, p.y + p.h - in.font_px);
  const float bw = 8.0f * s + std::max(text_estimate(t1, in.font_px), wl);
  w.quad(make_quad(cx - bw / 2.0f, y - 0.9f * in.font_px, bw, 2.6f * in.font_px, alpha_scaled(base, 0.95), 3.0f * s));
  w.text(cx, y, style.bg, in.font_px, 1, t1);
  w.text(cx, y + 1.2f * in.font_px, style.bg, in.font_px, 1, t2);
}

}  // namespace

// Shows the two largest units and cuts off the rest: 93,784 seconds gives "1d 2h". Text is
// appended to `out`. A negative span meets the first test and is shown in milliseconds.
void measure_span_text(int64_t t, TextBuf& out) {
  constexpr int64_t ms = 1'000'000, sec = 1000 * ms, min = 60 * sec, hour = 60 * min, day = 24 * hour;
  char tmp[64];
  int n = 0;
  const auto ll = [](int64_t v) { return static_cast<long long>(v); };
  if (t < sec)
    n = std::snprintf(tmp, sizeof tmp, "%lldms", ll(t / ms));
  else if (t < min)
    n = std::snprintf(tmp, sizeof tmp, "%llds", ll(t / sec));
  else if (t < hour)
    n = std::snprintf(tmp, sizeof tmp, "%lldm %llds", ll(t / min), ll(t % min / sec));
  else if (t < day)
    n = std::snprintf(tmp, sizeof tmp, "%lldh %lldm", ll(t / hour), ll(t % hour / min));
  else
    n = std::snprintf(tmp, sizeof tmp, "%lldd %lldh", ll(t / day), ll(t % day / hour));
  if (n > 0) textbuf_push_str(out, std::string_view(tmp, static_cast<size_t>(n)));
}

// Returns the default state 2 when there is nothing to hover. Otherwise it finds the column first,
// then the price, then the snapped point, because snapping to a bar needs the first two.
NavHover nav_hover_at(const Rect& plot, float price_axis_x, float price_axis_w, const TimeAxisView& axis,
                      const PriceScale& ps, std::span<const BarSummary> bars, float x, float y, uint8_t snap) {
  NavHover h;
  // The price axis strip to the right counts as hover, the time axis below does not. Left and top
  // edges are inside, right and bottom edges outside. NaN and infinite coordinates are refused
  // before they reach the arithmetic.
  if (snap == 2 || !std::isfinite(x) || !std::isfinite(y) || x < plot.x || y < plot.y ||
      x >= price_axis_x + price_axis_w || y >= plot.y + plot.h)
    return h;
  h.over_plot = x < plot.x + plot.w;
  // Over the price axis the cursor is pulled back to the plot's last pixel, so the column stays
  // the rightmost one.
  const double xr = std::min(x, plot.x + plot.w - 1.0f) - plot.x;
  const double s = axis.spacing, o = axis.offset, W = axis.width, L = static_cast<double>(axis.last);
  // Rounding to six decimals before the ceiling stops float noise from jumping a column. With
  // width 800, spacing 10, last bar 99 and offset 0, pixel 794 gives 98.5 and so bar 99, while
  // pixel 789 gives exactly 98; a noisy 98.0000000001 would otherwise become 99.
  h.bar_index = saturate_i64(std::ceil(std::round(((L + o) - (W - 1.0 - xr) / s) * 1e6) / 1e6));

  bool found = false;
  if (!bars.empty() && h.over_plot) {
    int64_t k = 0;
    // The offset from the first bar serves as the position, as if indices were consecutive.
    // Comparing the index found there turns a mismatch into "no bar" instead of the wrong bar.
    if (!__builtin_sub_overflow(h.bar_index, bars.front().index, &k) && k >= 0 &&
        static_cast<uint64_t>(k) < bars.size() && bars[static_cast<size_t>(k)].index == h.bar_index) {
      found = true;
      h.position = static_cast<uint64_t>(k);
    }
  }
  // Takes the centre of the pixel row and undoes the price mapping, including the flip of an
  // inverted scale.
  double d = (std::floor(y) + 0.5 - ps.top) / ps.density;
  if (ps.inverted != 0) d = -d;
  h.price = ps.log != 0 ? ps.top_value * std::exp(-d) : ps.top_value - d;
  h.y = y;
  if (snap == 1 && found) {
    const BarSummary& b = bars[h.position];
    const double ohlc[4] = {static_cast<double>(b.open), static_cast<double>(b.high), static_cast<double>(b.low),
                            static_cast<double>(b.close)};
    // Nearest by price, not by pixels. The strict comparison keeps the earlier value on a tie, in
    // the order open, high, low, close.
    double best = ohlc[0];
    for (double v : ohlc)
      if (std::fabs(v - h.price) < std::fabs(best - h.price)) best = v;
    h.price = best;
    double D = ps.log != 0 ? std::log(std::max(ps.top_value, 1e-9) / std::max(best, 1e-9)) : ps.top_value - best;
    if (ps.inverted != 0) D = -D;
    double sy = ps.top + ps.density * D;
    // The snapped price may lie outside the visible range, so the line is held inside the plot.
    // The inner max keeps the bounds in order for a plot less than one pixel high.
    sy = std::clamp(sy, static_cast<double>(plot.y), std::max<double>(plot.y, plot.y + plot.h - 1.0));
    h.y = static_cast<float>(std::floor(sy) + 0.5);
  }
  // Centre of the column, so the vertical line moves from bar to bar even without price snapping.
  h.x = static_cast<float>(plot.x + (W - s * ((L + o) - static_cast<double>(h.bar_index) + 0.5) - 1.0));
  h.state = found ? 1 : 0;
  return h;
}

// Looks the bar up directly, then estimates: past the end from the last interval, otherwise from
// the first one. With the last two bars at 540 s and 600 s, three columns further gives 780 s. No
// result without bars, or when an estimate lacks a second bar or a positive interval.
std::optional<int64_t> nav_bar_time(std::span<const BarSummary> bars, int64_t i) {
  if (bars.empty()) return std::nullopt;
  const __int128 k = static_cast<__int128>(i) - bars.front().index;
  if (k >= 0 && k < static_cast<__int128>(bars.size()) && bars[static_cast<size_t>(k)].index == i)
    return bars[static_cast<size_t>(k)].time;
  if (bars.size() < 2) return std::nullopt;
  const BarSummary& last = bars.back();
  if (i > last.index) {
    const __int128 step = static_cast<__int128>(last.time) - bars[bars.size() - 2].time;
    if (step > 0) return saturate_i128(last.time + (static_cast<__int128>(i) - last.index) * step);
  }
  const __int128 step = static_cast<__int128>(bars[1].time) - bars[0].time;
  if (step <= 0) return std::nullopt;
  // Bar indices and times are 64-bit, so the product stays far inside 128 bits.
  return saturate_i128(bars[0].time + k * step);
}

void nav_price_text(int64_t tick_units, uint8_t price_exp, uint8_t scale_mode, int64_t reference, double price,
                    TextBuf& out) {
  // Without a positive reference the percent and indexed modes fall through to the plain price.
  if (scale_mode == 2 && reference > 0) {
    double p = (price / static_cast<double>(reference) - 1.0) * 100.0;
    // Values that would round to zero are set to zero, so "-0.00%" cannot appear. For a reference
    // of 200, a price of 210 gives "+5.00%".
    if (std::fabs(p) < 0.005) p = 0.0;
    textbuf_push_fmt(out, "%+.2f", p);
    textbuf_push_str(out, "%");
    return;
  }
  if (scale_mode == 3 && reference > 0) {
    textbuf_push_fmt(out, "%.2f", price * 100.0 / static_cast<double>(reference));
    return;
  }
  push_tick_price(out, saturate_i64(std::round(price)), tick_units, price_exp);
}

void nav_time_text(int64_t utc_ns, core::ZoneKind zone, int16_t offset_min, uint8_t seconds, TextBuf& out) {
  static constexpr const char* kDays[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int64_t shift = core::tz_standard_offset_ns(zone, offset_min);
  if (core::tz_is_dst(zone, utc_ns)) shift += 3'600'000'000'000;
  int64_t local = 0;
  // A time too close to the 64-bit limits is pinned to the limit on the side of the shift.
  if (__builtin_add_overflow(utc_ns, shift, &local))
    local = shift > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  const core::CivilDateTime dt = core::datetime_from_unix_ns(local);
  // C++ division rounds toward zero, but days must round down: -1 ns belongs to day -1, not day 0.
  const int64_t day = local / kNsPerDay - (local % kNsPerDay < 0 ? 1 : 0);
  textbuf_push_str(out, kDays[core::weekday_of_day(day)]);
  textbuf_push_str(out, " ");
  push_uint_padded(out, dt.day, 1);
  textbuf_push_str(out, " ");
  textbuf_push_str(out, kMonths[(dt.month + 11) % 12]);
  textbuf_push_str(out, " '");
  // The second modulo keeps negative years in 0 to 99, which the unsigned conversion needs.
  push_uint_padded(out, static_cast<uint64_t>((dt.year % 100 + 100) % 100), 2);
  textbuf_push_str(out, "  ");
  push_uint_padded(out, dt.hour, 2);
  textbuf_push_str(out, ":");
  push_uint_padded(out, dt.minute, 2);
  if (seconds == 1 || seconds == 2) {
    textbuf_push_str(out, ":");
    push_uint_padded(out, dt.second, 2);
  }
  if (seconds == 2) {
    textbuf_push_str(out, ".");
    push_uint_padded(out, dt.nanosecond / 1'000'000, 3);
  }
}

void ratio_text(uint8_t kind, double v, TextBuf& out) {
  // Replaces the content of `out`, unlike the other text functions here, which append.
  out.len = 0;
  if (kind == 1) return textbuf_push_str(out, "\xE2\x88\x9E");
  if (kind != 0) return textbuf_push_str(out, "\xE2\x80\x93");
  if (!std::isfinite(v) || v <= 0) v = 0;
  if (v >= 1000) {
    textbuf_push_fmt(out, "%.1f", v / 1000.0);
    textbuf_push_str(out, "k");
  } else {
    // Fewer decimals as the value grows, to keep labels short: 12.34 becomes "12.3".
    textbuf_push_fmt(out, v >= 100 ? "%.0f" : v >= 10 ? "%.1f" : "%.2f", v);
  }
}

// Copies the text out of the local buffer, so the result outlives the call. Invalid UTF-8 also
// gives an empty string.
std::string size_text_owned(int64_t value, uint8_t decimals) {
  char tmp[96];
  const size_t n = scene_fmt_size(number_detail_mode(), value, decimals, false, tmp, sizeof tmp);
  const std::string_view t(tmp, n);
  if (n == 0 || !utf8_valid(t)) return {};
  return std::string(t);
}

NavHover nav_layer_scene(NavLayerState& st, PanelScene& s, const NavInput& in, const ChartStyle& style) {
  NavHover h;
  if (in.cursor)
    h = nav_hover_at(in.plot, in.price_axis_x, in.price_axis_w, in.time_axis, in.price_scale, in.bars, in.cursor->first,
                     in.cursor->second, in.snap);
  // Cleared before the early return below, so a frame that draws nothing leaves no stale
  // rectangles behind.
  st.plus_button.reset();
  st.legend_box.reset();
  st.legend_item_count = st.legend_line_count = 0;
  const bool show = h.state != 2 || in.legend || in.measure.has_value();
  if (!block_valid(st, s)) {
    // A chart with nothing to show reserves no slots. If it still holds a valid block, it goes on
    // instead, draws nothing, and lets finish() blank the old content.
    if (!show) {
      st.reserved = false;
      return NavHover{};
    }
    st.first_quad = scene_alloc_quads(s, kNavQuads).first;
    st.first_line = scene_alloc_lines(s, kNavLines).first;
    st.first_text = scene_alloc_text_slots(s, kNavTexts, kNavTextCap);
    st.version = s.version;
    st.reserved = true;
    // The old counts belonged to another block; kept, they would make finish() blank slots by
    // numbers that no longer apply.
    st.quads_used = st.lines_used = st.texts_used = 0;
  }
  SlotWriter w(s, st);
  if (h.state != 2) draw_crosshair(w, st, in, style, h);
  // Plots no higher than four font sizes get no legend.
  if (in.legend && in.plot.h > 4.0f * in.font_px) draw_legend(w, st, in, style, h);
  if (in.measure) draw_measure(w, in, style, *in.measure);
  w.finish(st);
  return h;
}

}  // namespace qx::scene
