#include "scene/candle/candle_chart.hpp"
#include "scene/flow/keys.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/time.hpp"
#include "scene/candle/candle_parts.hpp"
#include "scene/candle/overlays.hpp"
#include "scene/candle/tester.hpp"
#include "scene/nav/chart_book.hpp"
#include "scene/nav/chart_helpers.hpp"
#include "scene/nav/quad_util.hpp"

namespace qx::scene {
namespace {

constexpr int64_t kNoBar = std::numeric_limits<int64_t>::min();
constexpr int64_t kDayNs = 86'400'000'000'000;
constexpr int64_t kSecondNs = 1'000'000'000;
constexpr uint16_t kStatusCap = 80;

float positive_or_one(float v) {
  return v > 0 ? v : 1.0f;
}

// Halves away from zero.
double round_half_away(double v) {
  return std::round(v);
}

uint32_t next_pow2(uint64_t v) {
  if (v <= 1) return 1;
  if (v > (1u << 31)) return 1u << 31;
  return static_cast<uint32_t>(std::bit_ceil(v));
}

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t sat_add(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<int64_t>::max() : kNoBar;
  return r;
}

uint32_t with_alpha(uint32_t c, uint32_t a) {
  return (c & 0x00FFFFFFu) | (a << 24);
}

bool is_line_style(uint8_t style) {
  return style >= 8 && style <= 16;
}

bool uses_bricks(uint8_t style) {
  return style == 18 || style == 20 || style == 21;
}

// The chart-style painter owns the main pane (candle quads stay empty).
bool painter_draws_main(const CandleChartState& st) {
  return st.chart_style != kStyleCandles || st.color_by_delta;
}

using candle_detail::set_text_buf;

// Sub-pane kinds in use and their weights, in the order the weight table gives.
struct SubPanes {
  std::array<uint8_t, kMaxSubPanes> kinds{};
  std::array<float, kMaxSubPanes> weights{};
  uint32_t count = 0;
};

SubPanes collect_sub_panes(const CandleChartState& st) {
  std::array<uint8_t, kMaxSubPanes> found{};
  uint32_t n = 0;
  const auto add = [&](uint8_t k) {
    if (n < kMaxSubPanes && std::find(found.begin(), found.begin() + n, k) == found.begin() + n) found[n++] = k;
  };
  for (const IndicatorSeries& s : st.series)
    if (s.pane != 0) add(s.pane);
  for (uint8_t k : st.sub_panes) add(k);
  const size_t table = std::min<size_t>(st.weights.size(), 12);
  SubPanes out;
  std::array<bool, kMaxSubPanes> used{};
  for (size_t t = 0; t < table; ++t) {
    for (uint32_t i = 0; i < n; ++i) {
      if (!used[i] && found[i] == st.weights[t].kind) {
        used[i] = true;
        out.kinds[out.count] = found[i];
        out.weights[out.count++] = st.weights[t].weight;
      }
    }
  }
  std::array<uint8_t, kMaxSubPanes> rest{};
  uint32_t r = 0;
  for (uint32_t i = 0; i < n; ++i)
    if (!used[i]) rest[r++] = found[i];
  std::sort(rest.begin(), rest.begin() + r);
  for (uint32_t i = 0; i < r; ++i) {
    out.kinds[out.count] = rest[i];
    out.weights[out.count++] = 1.0f;
  }
  return out;
}

bool tester_attached(const CandleChartState& st) {
  if (!st.overlay_lock || !st.overlay) return false;
  std::lock_guard g(*st.overlay_lock);
  return static_cast<bool>(*st.overlay);
}

}  // namespace

bool candle_scene_key_eq(const CandleSceneKey& a, const CandleSceneKey& b) {
  // Every field is plain data; floats compare as numbers where a NaN can reach them.
  const auto feq = [](float x, float y) { return x == y; };
  if (a.instrument_id != b.instrument_id || a.tick_units != b.tick_units || a.price_exp != b.price_exp ||
      a.qty_exp != b.qty_exp || a.symbol.view() != b.symbol.view())
    return false;
  if (!scene_block16_eq(a.orderbook, b.orderbook) || a.liq_quads != b.liq_quads) return false;
  if (!feq(a.width, b.width) || !feq(a.height, b.height) || !feq(a.pixel_scale, b.pixel_scale) ||
      !feq(a.sub_pane_px, b.sub_pane_px))
    return false;
  if (std::memcmp(a.weights.data(), b.weights.data(), sizeof a.weights) != 0 || a.kinds != b.kinds) return false;
  if (!scene_style_eq(a.style, b.style)) return false;
  if (!(a.appearance == b.appearance)) return false;
  return a.feed_count == b.feed_count && a.feed_order == b.feed_order && a.candle_cap == b.candle_cap &&
         a.line_cap == b.line_cap && a.bar_cap == b.bar_cap && a.feed_columns == b.feed_columns &&
         a.missing_feeds == b.missing_feeds && a.sub_pane_count == b.sub_pane_count && a.no_data == b.no_data &&
         a.bg_transparent == b.bg_transparent && a.tester_attached == b.tester_attached &&
         a.chart_style == b.chart_style && a.list_rows == b.list_rows && a.color_by_delta == b.color_by_delta;
}

int64_t candle_zone_offset_ns(const core::SessionSpec& session, int64_t utc_ns) {
  int64_t off = core::tz_standard_offset_ns(session.tz, session.offset);
  if (core::tz_is_dst(session.tz, utc_ns)) off = sat_add(off, 3'600 * kSecondNs);
  return off;
}

void candle_time_label(int64_t local_ns, bool with_date, bool seconds, TextBuf& out) {
  if (with_date) {
    char buf[12];
    if (date_time_label(local_ns, buf, sizeof buf) == 12) textbuf_push_str(out, std::string_view(buf, 12));
    return;
  }
  const int64_t of_day = local_ns - floor_div(local_ns, kDayNs) * kDayNs;
  const int64_t secs = of_day / kSecondNs;
  char buf[8];
  const auto two = [](char* p, int64_t v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
  };
  two(buf, secs / 3600);
  buf[2] = ':';
  two(buf + 3, secs / 60 % 60);
  size_t n = 5;
  if (seconds) {
    buf[5] = ':';
    two(buf + 6, secs % 60);
    n = 8;
  }
  textbuf_push_str(out, std::string_view(buf, n));
}

void push_price_ticks(TextBuf& out, int64_t ticks, int64_t tick_units, uint8_t price_exp) {
  const __int128 v = static_cast<__int128>(ticks) * tick_units;
  const unsigned __int128 mag = v < 0 ? static_cast<unsigned __int128>(-v) : static_cast<unsigned __int128>(v);
  if (mag > std::numeric_limits<uint64_t>::max()) return;
  char buf[48];
  size_t n = 0;
  if (v < 0) buf[n++] = '-';
  const size_t w =
      scene_write_digits(static_cast<uint64_t>(mag), std::min<uint32_t>(price_exp, 19), buf + n, sizeof buf - n);
  if (w == 0) return;
  textbuf_push_str(out, std::string_view(buf, n + w));
}

TextBuf candle_fit_text(std::string_view text, float width, float size, size_t cap) {
  TextBuf fit = fit_label_to_width(text, width, size);
  if (fit.len <= cap) return fit;
  // The slot is shorter than the composed text: cut at a character boundary and
  // keep the ellipsis, so a reader sees that words are missing.
  std::string_view t(reinterpret_cast<const char*>(fit.bytes), fit.len);
  const bool had_dots = t.size() >= 2 && t.substr(t.size() - 2) == "..";
  if (had_dots) t.remove_suffix(2);
  size_t end = std::min(t.size(), cap - 2);
  while (end > 0 && (static_cast<unsigned char>(t[end]) & 0xC0) == 0x80) --end;
  while (end > 0 && t[end - 1] == ' ') --end;
  TextBuf out;
  textbuf_push_str(out, t.substr(0, end));
  textbuf_push_str(out, "..");
  return out;
}

CandleLayout candle_layout_build(const CandleChartState& st, const CandleSceneKey& key, PanelScene& scene) {
  CandleLayout l;
  l.key = key;
  const ChartStyle& style = key.style;
  const float W = key.width, H = key.height;
  const float s = positive_or_one(style.text_scale) * positive_or_one(key.pixel_scale);
  const float u = std::max(static_cast<float>(round_half_away(style.row_px * s)), 4.0f);
  l.scale = s;
  l.row = u;
  l.font = std::min(style.font_px * s, u);
  l.pad = static_cast<float>(round_half_away(4.0 * s));

  scene_clear(scene, W, H);
  scene.under_lines = 0;
  scene.under_quads = 0;

  l.header_h = key.feed_count > 0 ? 2 * u : u;
  const float list_h = static_cast<float>(key.list_rows) * u;
  const uint32_t n = key.sub_pane_count;
  float sub_unit = static_cast<float>(round_half_away(key.sub_pane_px * s));
  if (n > 0 && H - l.header_h - u - list_h - n * sub_unit < 0.4f * H)
    sub_unit = std::max(std::floor((0.6f * H - l.header_h - u - list_h) / static_cast<float>(n)), 0.0f);
  l.sub_unit = n > 0 ? sub_unit : 0;
  const float block = static_cast<float>(n) * l.sub_unit;
  float wsum = 0;
  for (uint32_t k = 0; k < n; ++k) wsum += key.weights[k];
  float acc = 0;
  l.pane_splits[0] = 0;
  for (uint32_t k = 1; k <= n; ++k) {
    acc += key.weights[k - 1];
    l.pane_splits[k] = static_cast<float>(round_half_away(block * acc / std::max(wsum, 0.000001f)));
  }
  if (n > 0) l.pane_splits[n] = static_cast<float>(round_half_away(block));
  l.main_h = std::max(H - l.header_h - u - list_h - block, 1.0f);
  l.axis_top = l.header_h + l.main_h + block + list_h;
  l.axis_w = static_cast<float>(round_half_away(76.0 * s));
  l.pane_x = 0;
  // The order-book block takes its width from the right edge (or left of the scale) and moves the axis.
  l.book = chart_book_layout(chart_book_settings_unpack(key.orderbook), W, l.axis_w, s);
  l.axis_x = l.book.scale_x;
  const float room = W - l.axis_w - l.book.taken_w;
  const candle_detail::FeedWidths fw = candle_detail::feed_widths(key, l.font, s, room);
  uint32_t shown = 0;
  for (uint32_t i = 0; i < key.feed_count; ++i) shown += (key.missing_feeds >> i & 1) ? 0 : 1;
  l.pane_w = std::max(room - shown * (fw.gap + fw.block), 0.0f);
  l.max_rows = static_cast<uint32_t>(std::ceil(l.main_h)) + 2;

  // Background: flat, or 48 bands of a vertical gradient.
  const Rgba bottom = key.appearance.bg_bottom;
  const bool flat = key.no_data || key.bg_transparent || bottom == 0;
  l.n_background = flat ? 1 : 48;
  l.q_background = scene_alloc_quads(scene, l.n_background).first;
  if (flat) {
    const Rgba c = key.bg_transparent && !key.no_data ? 0 : style.bg;
    scene_set_quad(scene, l.q_background, make_quad(0, 0, W, H, c));
  } else {
    for (uint32_t i = 0; i < 48; ++i) {
      const float y0 = std::floor(H * i / 48.0f);
      const float y1 = std::min(std::ceil(H * (i + 1) / 48.0f), H);
      uint32_t c = 0;
      for (int ch = 0; ch < 4; ++ch) {
        const double a = (style.bg >> (8 * ch)) & 0xFF, b = (bottom >> (8 * ch)) & 0xFF;
        const double v = std::clamp(a + (b - a) * (i + 0.5) / 48.0 + 0.5, 0.0, 255.0);
        c |= static_cast<uint32_t>(v) << (8 * ch);
      }
      scene_set_quad(scene, l.q_background + i, make_quad(0, y0, W, y1 - y0, c));
    }
  }
  if (key.liq_quads != 0) l.q_liq = scene_alloc_quads(scene, key.liq_quads).first;
  if (key.no_data) {
    l.t_waiting = scene_alloc_text_slots(scene, 1, 32);
    scene_set_text(scene, l.t_waiting, W / 2, H / 2, style.text_dim, l.font, 1, false, "Waiting for data...");
    return l;
  }
  l.q_header = scene_alloc_quads(scene, 1).first;
  scene_set_quad(scene, l.q_header, make_quad(0, 0, W, l.header_h, style.panel));
  l.l_grid = scene_alloc_lines(scene, kGridLines).first;
  l.l_separators = scene_alloc_lines(scene, n).first;
  scene.under_lines = kGridLines + n;
  scene.under_quads = l.n_background;
  if (key.liq_quads != 0) {
    l.t_liq = scene_alloc_text_slots(scene, kLiqTexts, 40);
    l.l_liq = scene_alloc_lines(scene, 1).first;
  }
  l.q_candles = scene_alloc_quads(scene, 2 * key.candle_cap).first;
  candle_detail::layout_feed_blocks(l, fw, scene);
  l.q_hist = scene_alloc_quads(scene, key.bar_cap).first;
  l.q_last_box = scene_alloc_quads(scene, 1).first;
  l.q_badge = scene_alloc_quads(scene, 3).first;
  l.l_ind = scene_alloc_lines(scene, key.line_cap).first;
  l.l_last = scene_alloc_lines(scene, 1).first;
  {
    const OverlaySlots o = overlay_slots_alloc(scene);
    l.flow_slots = {o.bubbles,    o.bubble_texts, o.sweeps,      o.mark_lines,
                    o.mark_texts, o.level_lines,  o.level_boxes, o.level_texts};
  }
  if (l.book.shown == 1) l.book_slots = chart_book_reserve(scene, key.orderbook[15], 12);
  l.t_titles = scene_alloc_text_slots(scene, kMaxSubPanes, 40);
  for (uint32_t k = 0; k < n; ++k)
    if (key.kinds[k] == kAcceptancePane) {
      l.acceptance_pane = static_cast<int32_t>(k);
      l.acceptance.quads = scene_alloc_quads(scene, kAcceptanceMaxBars + 1).first;
      l.acceptance.numbers = scene_alloc_text_slots(scene, kAcceptanceMaxBars, 8);
      l.acceptance.message = scene_alloc_text_slots(scene, 2, 56);
      break;
    }
  bool delta_kinds = false;
  for (uint32_t k = 0; k < n; ++k) delta_kinds |= key.kinds[k] >= 100 && key.kinds[k] <= 102;
  if (delta_kinds || key.list_rows > 0 || key.chart_style != kStyleCandles || key.color_by_delta) {
    l.q_delta_cap = 3 * key.candle_cap + 8192;
    l.l_delta_cap = 4 * key.candle_cap + 4096;
    l.t_delta_cap = 80 * key.list_rows + 320;
    l.q_delta = scene_alloc_quads(scene, l.q_delta_cap).first;
    l.l_delta = scene_alloc_lines(scene, l.l_delta_cap).first;
    l.t_delta = scene_alloc_text_slots(scene, l.t_delta_cap, 12);
    l.t_style_times = scene_alloc_text_slots(scene, kTimeLabels, 12);
  }
  if (key.tester_attached) {
    l.has_tester = true;
    l.q_tester = scene_alloc_quads(scene, kTesterLayerLabels).first;
    l.l_tester_marks = scene_alloc_lines(scene, kTesterMarkLines).first;
    l.l_tester_layer = scene_alloc_lines(scene, kTesterLayerLines).first;
    l.t_tester_marks = scene_alloc_text_slots(scene, kTesterMarkLabels, 32);
    l.t_tester_layer = scene_alloc_text_slots(scene, kTesterLayerLabels, 48);
  }
  l.t_symbol = scene_alloc_text_slots(scene, 1, 32);
  l.t_status = scene_alloc_text_slots(scene, 1, kStatusCap);
  l.t_price = scene_alloc_text_slots(scene, kGridLines, 20);
  l.t_time = scene_alloc_text_slots(scene, kTimeLabels, 12);
  l.t_last = scene_alloc_text_slots(scene, 1, 20);
  l.t_badge = scene_alloc_text_slots(scene, 1, 32);
  l.t_progress = scene_alloc_text_slots(scene, 1, 48);
  return l;
}

namespace {

void reset_retained(CandleChartState& st, uint32_t cap) {
  st.candle_count = 0;
  st.line_count = 0;
  st.bar_count = 0;
  st.delta_quads = st.delta_lines = st.delta_texts = st.style_times = 0;
  st.profile_rows.fill(0);
  for (auto& m : st.profile_memo) m.clear();
  st.flashes.clear();
  // The new layout's slots are empty: nothing of an earlier build is left to hide.
  st.acceptance.prev_quads = st.acceptance.prev_numbers = 0;
  st.candle_cache.assign(cap, {kNoBar, kNoBar, kNoBar, kNoBar, kNoBar});
  st.grid_count = 0;
  st.time_count = 0;
  st.scale_valid = false;
  st.grid_key.fill(std::numeric_limits<double>::quiet_NaN());
}

// View update and the visible range of the bars.
void update_view(CandleChartState& st, const CandleChartInput& in, const CandleLayout& l) {
  TimeAxisView& v = st.view;
  v.width = l.pane_w;
  v.max_spacing = std::max(static_cast<double>(l.pane_w) * 0.5, v.min_spacing);
  const auto bars = in.bars;
  v.last = bars.empty() ? -1 : static_cast<int64_t>(bars.back().index);
  v.first = bars.empty() ? 0 : static_cast<int64_t>(bars.front().index);
  const double limit = is_line_style(st.chart_style) ? std::numeric_limits<double>::infinity() : 64.0 * l.scale;
  time_axis_update_view(st.axis_auto, v, st.left_margin_pct, st.right_margin_pct, 6.0, 3.0, limit);
  if (v.min_spacing <= v.max_spacing) v.spacing = std::clamp(v.spacing, v.min_spacing, v.max_spacing);
  if (!bars.empty()) {
    const double n = static_cast<double>(bars.back().index - bars.front().index + 1);
    const double c = std::min(n, 2.0);
    const double lo = -(n - c);
    const double hi = std::max(l.pane_w / v.spacing - c, lo);
    if (!std::isnan(hi)) v.offset = std::clamp(v.offset, lo, hi);
  }
  st.visible_count = 0;
  st.first_visible = 0;
  if (bars.empty()) return;
  const double spacing = std::max(v.spacing, 0.01);
  const double first = static_cast<double>(bars.front().index), last = static_cast<double>(bars.back().index);
  const auto r6 = [](double x) { return std::round(x * 1e6) / 1e6; };
  double fv = std::ceil(r6(last + v.offset - (l.pane_w - 1.0) / spacing));
  double lv = std::ceil(r6(last + v.offset));
  fv = std::clamp(fv, first, last);
  lv = std::clamp(lv, first, last);
  const size_t fp = std::min(static_cast<size_t>(fv - first), bars.size() - 1);
  const size_t lp = std::min(static_cast<size_t>(lv - first), bars.size() - 1);
  if (lp < fp) return;
  st.first_visible = fp;
  st.visible_count = lp - fp + 1;
  st.drawn_spacing = static_cast<float>(spacing);
  st.drawn_x0 = static_cast<float>(-spacing / 2 + (l.pane_w - spacing * (last + v.offset - fv + 0.5) - 1.0));
  st.visible_low = std::numeric_limits<int64_t>::max();
  st.visible_high = kNoBar;
  for (size_t i = fp; i <= lp; ++i) {
    st.visible_low = std::min(st.visible_low, bars[i].low);
    st.visible_high = std::max(st.visible_high, bars[i].high);
  }
  st.last_open_ns = bars[lp].open_ns;
}

void build_price_scale(CandleChartState& st, const CandleChartInput& in, const CandleLayout& l) {
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  const auto widen = [&](double a, double b) {
    lo = std::min(lo, std::min(a, b));
    hi = std::max(hi, std::max(a, b));
  };
  if (in.range_hi >= in.range_lo) {
    widen(static_cast<double>(in.range_lo), static_cast<double>(in.range_hi));
  } else {
    for (const CandleBar& b : in.bars) widen(static_cast<double>(b.low), static_cast<double>(b.high));
    for (const CandleFeed& f : in.feeds) {
      if (f.row_prices.empty()) continue;
      const int64_t rt = std::max<uint32_t>(f.row_ticks, 1);
      widen(static_cast<double>(f.row_prices.front()), static_cast<double>(f.row_prices.back()) + rt - 1);
    }
  }
  if (uses_bricks(st.chart_style))
    for (const Brick& b : in.bricks) widen(static_cast<double>(b.from), static_cast<double>(b.to));
  if (st.auto_scale) {
    if (!uses_bricks(st.chart_style)) lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (size_t i = 0; i < st.visible_count; ++i) {
      const CandleBar& b = in.bars[st.first_visible + i];
      widen(static_cast<double>(b.low), static_cast<double>(b.high));
    }
  }
  if (st.keep_in_view) widen(static_cast<double>(st.keep_in_view->first), static_cast<double>(st.keep_in_view->second));
  if (!(lo <= hi)) lo = hi = 0;
  const bool log = st.scale_mode == kScaleLog;
  if (st.auto_scale) {
    if (log) {
      lo = std::log(std::max(lo, 1.0));
      hi = std::log(std::max(hi, 1.0));
      if (hi - lo < 0.001) {
        const double c = (lo + hi) / 2;
        lo = c - 0.0005;
        hi = c + 0.0005;
      }
    } else {
      const double m = std::max(std::fabs(hi) * 0.001, 4.0);
      if (hi - lo < m) {
        const double c = (lo + hi) / 2;
        lo = c - m / 2;
        hi = c + m / 2;
      }
    }
    double top = st.margins[0] + st.margins[1], bottom = st.margins[2] + st.margins[3];
    if (top + bottom > 0.9) {
      const double k = 0.9 / (top + bottom);
      top *= k;
      bottom *= k;
    }
    const double span = hi - lo, rest = 1 - top - bottom;
    st.price_range = {lo - bottom * span / rest, hi + top * span / rest};
  }
  auto [rlo, rhi] = st.price_range;
  PriceScale ps;
  ps.top = l.header_h;
  ps.height = std::max(l.main_h, 1.0f);
  ps.log = log ? 1 : 0;
  ps.inverted = st.invert ? 1 : 0;
  const double end = st.invert ? rlo : rhi;
  ps.top_value = log ? std::exp(end) : end;
  ps.density = ps.height / std::max(rhi - rlo, std::numeric_limits<double>::min());
  if (!std::isfinite(ps.top_value) || !std::isfinite(ps.density)) {
    ps.log = 0;
    ps.inverted = 0;
    ps.top_value = rhi;
    ps.density = 1;
  }
  st.scale = ps;
  st.ref_close = st.visible_count > 0 ? in.bars[st.first_visible].close : 0;
}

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
  for (size_t i = 0; i < key.size(); ++i)
    if (std::bit_cast<uint64_t>(key[i]) != std::bit_cast<uint64_t>(st.candle_key[i])) valid = false;
  st.candle_key = key;
  st.scale_valid = true;

  const float s = l.scale;
  const double spacing = st.drawn_spacing;
  const uint32_t pct = ap.body_pct == 0 ? 70 : std::clamp<uint32_t>(ap.body_pct, 10, 100);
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
  for (size_t i = 0; i < st.visible_count && i < cap; ++i) {
    const CandleBar& b = in.bars[st.first_visible + i];
    st.drawn_bars.push_back(b.index);
    ++count;
    if (painter) continue;
    const std::array<int64_t, 5> entry = {b.open, b.high, b.low, b.close, b.flags};
    if (valid && st.candle_cache[i] == entry) continue;
    st.candle_cache[i] = entry;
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
  for (uint32_t i = drawn; i < std::max(st.candle_count, drawn); ++i) {
    scene_set_quad(scene, l.q_candles + 2 * i, Quad{});
    scene_set_quad(scene, l.q_candles + 2 * i + 1, Quad{});
    st.candle_cache[i] = {kNoBar, kNoBar, kNoBar, kNoBar, kNoBar};
  }
  st.candle_count = drawn;
}

// Band of the last-price tag, for the grid labels that would collide with it.
struct LastTag {
  bool shown = false;
  double y = 0;
  float h = 0;
};

LastTag last_tag_of(const CandleChartState& st, const CandleChartInput& in, const CandleLayout& l) {
  LastTag t;
  if (!in.last_price) return t;
  const double lo = price_scale_value_at_y(st.scale, st.scale.top + st.scale.height);
  const double hi = price_scale_value_at_y(st.scale, st.scale.top);
  const double p = static_cast<double>(*in.last_price);
  if (p < std::min(lo, hi) || p > std::max(lo, hi)) return t;
  t.shown = true;
  t.y = price_scale_y(st.scale, p);
  t.h = static_cast<float>(round_half_away(4 * l.scale + l.font));
  return t;
}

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
  bool same = true;
  for (size_t i = 0; i < key.size(); ++i)
    if (std::bit_cast<uint64_t>(key[i]) != std::bit_cast<uint64_t>(st.grid_key[i])) same = false;
  if (same) return;
  st.grid_key = key;

  const LastTag tag = last_tag_of(st, in, l);
  const double bottom_v = price_scale_value_at_y(ps, ps.top + ps.height);
  const double top_v = price_scale_value_at_y(ps, ps.top);
  const double pmin = std::min(bottom_v, top_v), pmax = std::max(bottom_v, top_v);
  const uint32_t grid_c = alpha_scaled(style.grid, std::clamp(static_cast<double>(style.grid_alpha), 0.0, 1.0));
  uint32_t count = 0;
  const auto put = [&](double price, const TextBuf& label) {
    const double y = price_scale_y(ps, price);
    const float ly = static_cast<float>(std::round(y) + 0.5);
    scene_set_line(scene, l.l_grid + count, make_line(0, ly, l.axis_x, ly, 1, grid_c));
    const bool hit = tag.shown && std::fabs(y - tag.y) < (l.font + tag.h) / 2;
    if (hit)
      scene_hide_text(scene, l.t_price + count);
    else
      set_text_buf(scene, l.t_price + count, l.axis_x + l.pad, static_cast<float>(y), style.text_dim, l.font, 0, true,
                   label);
    ++count;
  };

  const bool relative = (st.scale_mode == kScalePercent || st.scale_mode == kScaleIndexed) && st.ref_close > 0;
  if (relative) {
    const double ref = static_cast<double>(st.ref_close);
    const bool pct = st.scale_mode == kScalePercent;
    const auto value = [&](double p) { return pct ? (p / ref - 1) * 100 : p * 100 / ref; };
    const double lo_v = value(pmin), hi_v = value(pmax);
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
    for (double k = std::ceil(lo_v / step); count < kGridLines; k += 1) {
      const double v = k * step;
      if (v > hi_v) break;
      const double price = pct ? (v / 100 + 1) * ref : v * ref / 100;
      char buf[48];
      std::snprintf(buf, sizeof buf, "%.*f%s", dec, std::fabs(v) < half_unit ? 0.0 : v, pct ? "%" : "");
      TextBuf t;
      textbuf_push_str(t, buf);
      put(price, t);
    }
  } else {
    double tick_px = ps.density;
    if (ps.log) tick_px = ps.density / std::max(pmax, 1e-9);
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
      if (base > std::numeric_limits<int64_t>::max() / 10) {
        step = std::numeric_limits<int64_t>::max();
        break;
      }
      base *= 10;
    }
    const double first = std::ceil(pmin / static_cast<double>(step)) * static_cast<double>(step);
    for (double p = first; p <= pmax && count < kGridLines; p += static_cast<double>(step)) {
      TextBuf t;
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
  scene_set_quad(
      scene, l.q_last_box,
      make_quad(l.axis_x, static_cast<float>(round_half_away(y - tag.h / 2)), l.axis_w, tag.h, style.accent_2));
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
    const bool one_day = floor_div(l0, kDayNs) == floor_div(l1, kDayNs);
    const double target = one_day ? 90 : 130;
    const uint64_t step = static_cast<uint64_t>(std::max(std::ceil(target * l.scale / st.drawn_spacing), 1.0));
    const int64_t span = b1.open_ns - b0.open_ns;
    const bool seconds = span < (painter_draws_main(st) ? 1200 : 300) * kSecondNs;
    for (size_t i = 0; i < st.visible_count && count < kTimeLabels; ++i) {
      const CandleBar& b = in.bars[st.first_visible + i];
      if (b.index % step != 0) continue;
      TextBuf t;
      candle_time_label(sat_add(b.open_ns, candle_zone_offset_ns(session, b.open_ns)), !one_day, seconds, t);
      set_text_buf(scene, l.t_time + count, static_cast<float>((i + 0.5) * st.drawn_spacing + st.drawn_x0),
                   l.axis_top + l.row / 2, style.text_dim, l.font, 1, false, t);
      ++count;
    }
  }
  for (uint32_t i = count; i < st.time_count; ++i) scene_hide_text(scene, l.t_time + i);
  st.time_count = count;
}

}  // namespace

TextBuf candle_status_text(const CandleChartState& st, const CandleChartInput& in, const core::Instrument& inst) {
  TextBuf t;
  bool exchange = false, estimated = false;
  uint64_t trades = 0;
  for (const CandleBar& b : in.bars) {
    exchange |= (b.flags & kBarExchangeCandle) != 0;
    estimated |= (b.flags & kBarEstimated) != 0;
    trades += b.trades;
  }
  if (exchange) {
    textbuf_push_str(t, "exchange candles (no per-price trades) ");
  } else if (st.history_notice) {
    if (trades > 0 && !in.bars.empty()) {
      textbuf_push_str(t, "history: last ");
      char num[24];
      std::snprintf(num, sizeof num, "%llu", static_cast<unsigned long long>(trades));
      textbuf_push_str(t, num);
      textbuf_push_str(t, " trades, since ");
      const int64_t f = in.bars.front().open_ns, e = in.bars.back().open_ns;
      const int64_t lf = sat_add(f, candle_zone_offset_ns(inst.session, f));
      const int64_t le = sat_add(e, candle_zone_offset_ns(inst.session, e));
      TextBuf when;
      candle_time_label(lf, floor_div(lf, kDayNs) != floor_div(le, kDayNs), false, when);
      textbuf_push_str(t, textbuf_as_str(when));
      textbuf_push_str(t, " ");
    } else {
      textbuf_push_str(t, "no earlier history: starts when the app opened ");
    }
  }
  if (estimated) textbuf_push_str(t, "estimated ");
  if (in.status_flags & kStatusClosed) textbuf_push_str(t, "closed ");
  if (in.status_flags & kStatusMissedTrades) textbuf_push_str(t, "missed trades ");
  if (in.status_flags & kStatusHistoryPartial) textbuf_push_str(t, "history partial ");
  if (in.status_flags & kStatusLoading) textbuf_push_str(t, "loading");
  return t;
}

namespace {

void draw_header(CandleChartState& st, const CandleChartInput& in, const core::Instrument& inst, const CandleLayout& l,
                 const ChartStyle& style, PanelScene& scene) {
  const std::string_view sym = inst.symbol.view();
  scene_set_text(scene, l.t_symbol, l.pad, l.row / 2, style.text, l.font, 0, false, sym);
  const float w_sym = scene_text_width(sym, l.font, false);
  float w_prog = 0;
  if (st.bar_progress.quotes != 2) {
    TextBuf t;
    const BarProgress& bp = st.bar_progress;
    textbuf_push_progress(t, bp.done, bp.target, bp.quotes != 0);
    textbuf_push_str(t, " (");
    textbuf_push_u32(t, bp.target > bp.done ? bp.target - bp.done : 0);
    textbuf_push_str(t, " to go)");
    set_text_buf(scene, l.t_progress, l.pad + w_sym + 12 * l.scale, l.row / 2, style.accent_2, l.font, 0, false, t);
    w_prog = 12 * l.scale + scene_text_width(textbuf_as_str(t), l.font, false);
  } else {
    scene_hide_text(scene, l.t_progress);
  }
  const TextBuf status = candle_status_text(st, in, inst);
  const std::string_view text = textbuf_as_str(status);
  if (text.empty()) {
    scene_hide_text(scene, l.t_status);
    return;
  }
  const float r = l.pane_x + l.pane_w - l.pad;
  const float room = r - (12 * l.scale + w_sym + l.pad) - w_prog;
  const float full = scene_text_width(text, l.font, false);
  if (l.key.feed_count > 0 && full > room) {
    const TextBuf fit = candle_fit_text(text, l.pane_x + l.pane_w - 2 * l.pad, l.font, kStatusCap);
    set_text_buf(scene, l.t_status, l.pane_x + l.pad, 1.5f * l.row, style.mark, l.font, 0, false, fit);
  } else {
    const TextBuf fit = candle_fit_text(text, room, l.font, kStatusCap);
    set_text_buf(scene, l.t_status, r, l.row / 2, style.mark, l.font, 2, false, fit);
  }
}

bool same_view(const std::array<double, 5>& a, const std::array<double, 5>& b) {
  for (size_t i = 0; i < a.size(); ++i)
    if (std::bit_cast<uint64_t>(a[i]) != std::bit_cast<uint64_t>(b[i])) return false;
  return true;
}

// The order-flow layer in two passes: the bubbles first, which the tester's labels keep
// clear of, then marks and levels, whose level labels keep clear of the tester's labels.
void paint_flow(CandleChartState& st, const CandleChartInput& in, const core::Instrument& inst, const CandleLayout& l,
                const ChartStyle& style, PanelScene& scene, bool bubbles) {
  if (!st.flow) return;
  OverlayPane pane;
  pane.plot = Rect{l.pane_x, l.header_h, l.pane_w, l.main_h};
  pane.s = l.scale;
  pane.font = l.font;
  pane.scale = st.scale;
  pane.view = st.view;
  pane.slot_px = st.drawn_spacing;
  pane.body_pct = st.appearance.body_pct;
  OverlayColors c;
  c.background = style.bg;
  c.value_text = style.text;
  c.buy = c.up = style.up;
  c.sell = c.down = style.down;
  c.label_text = style.label_text;
  c.size_hot_color = style.highlight;
  c.size_hot_x = style.size_hot_x;
  const auto& f = l.flow_slots;
  const OverlaySlots slots{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]};
  st.flow->now = st.now_ns;
  if (bubbles) {
    candle_overlay_bubbles_scene(*st.flow, pane, in.bars, inst, c, slots, scene);
    return;
  }
  // The tester's shown labels (position, orders, trades) keep their place; level labels move aside.
  static thread_local std::vector<std::array<float, 4>> avoid;
  avoid.clear();
  if (l.has_tester && st.overlay_lock && st.overlay) {
    std::lock_guard g(*st.overlay_lock);
    if (*st.overlay)
      for (const OverlayLabel& t : (*st.overlay)->layer_labels)
        if (t.shown) avoid.push_back({t.rect[0], t.rect[1], t.rect[2], t.rect[3]});
  }
  pane.avoid = avoid;
  candle_overlay_marks_scene(*st.flow, pane, in.bars, inst, c, slots, scene);
}

struct EventsContext {
  const CandleChartState* st;
  std::span<const CandleBar> bars;
  float left;
};

// x of a time on the candle pane: inside its bar by the fraction of the bar's span,
// and past the last bar by the last bar's length; none before the first bar.
std::optional<float> event_time_x(const void* ctx, int64_t t) {
  const auto& c = *static_cast<const EventsContext*>(ctx);
  if (c.bars.empty() || t < c.bars.front().open_ns) return std::nullopt;
  const auto it =
      std::upper_bound(c.bars.begin(), c.bars.end(), t, [](int64_t v, const CandleBar& b) { return v < b.open_ns; });
  const CandleBar& b = *(it - 1);
  const double span = std::max<double>(static_cast<double>(b.end_ns) - static_cast<double>(b.open_ns), 1.0);
  double frac = (static_cast<double>(t) - static_cast<double>(b.open_ns)) / span;
  if (it != c.bars.end()) frac = std::min(frac, 1.0);
  const double x =
      time_axis_bar_x(c.st->view, c.left, static_cast<int64_t>(b.index)) + (frac - 0.5) * c.st->view.spacing;
  if (!std::isfinite(x)) return std::nullopt;
  return static_cast<float>(x);
}

// The events lane sits on the time axis, over the candle pane's width; drawn last of the layers.
void paint_events(CandleChartState& st, const CandleChartInput& in, const CandleLayout& l, const ChartStyle& style,
                  PanelScene& scene) {
  EventLane lane;
  lane.x0 = l.pane_x;
  lane.x1 = l.pane_x + l.pane_w;
  lane.baseline = l.axis_top;
  lane.plot_top = l.header_h;
  lane.scale = l.scale;
  lane.font_px = l.font;
  const EventsContext ctx{&st, in.bars, l.pane_x};
  events_layer_build(st.events, scene, lane, style, st.clock_now, &ctx, event_time_x);
}

// The order-book block beside the axis; its rows come from the live book, so it is drawn every frame.
void paint_book(CandleChartState& st, const core::Instrument& inst, const CandleLayout& l, const ChartStyle& style,
                PanelScene& scene) {
  if (l.book.shown != 1) return;
  st.book.now = st.now_ns;
  const BookPane pane{st.scale, l.header_h, l.main_h, l.row, l.font, l.scale};
  chart_book_scene(st.book, l.book, l.book_slots, pane, inst, style, scene);
}

// The liquidation map over the price pane while its slots are reserved; otherwise its
// layer goes idle and the scene's image layer is dropped.
void paint_liq(CandleChartState& st, const CandleChartInput& in, const core::Instrument& inst, const CandleLayout& l,
               const ChartStyle& style, PanelScene& scene) {
  if (l.key.liq_quads == 0) {
    if (st.liq.built || st.liq.status_shown || scene.image) liq_layer_reset(st.liq, scene);
    return;
  }
  st.liq_bars.clear();
  for (const CandleBar& b : in.bars) st.liq_bars.push_back({b.index, b.open_ns, b.end_ns, b.close});
  LiqMapInput li;
  li.live_price = in.last_price;
  li.scale = st.scale;
  li.time_axis = st.view;
  li.bars = st.liq_bars;
  li.instrument = &inst;
  li.style = &style;
  li.plot[0] = l.pane_x;
  li.plot[1] = l.header_h;
  li.plot[2] = l.pane_w;
  li.plot[3] = l.main_h;
  li.first_quad = l.q_liq;
  li.quad_count = l.key.liq_quads;
  li.first_text = l.t_liq;
  li.line = l.l_liq;
  li.font_px = l.font;
  li.pad_px = l.pad;
  li.display_scale = l.scale;
  liq_map_scene(st.liq, scene, li);
}

double acceptance_slot_x(const void* ctx, int64_t index) {
  const auto& c = *static_cast<const std::pair<const TimeAxisView*, float>*>(ctx);
  return time_axis_bar_x(*c.first, c.second, index);
}

// The acceptance sub-pane: bars keyed by bar index, placed on their candles' slots.
void draw_acceptance(CandleChartState& st, const CandleChartInput& in, const CandleLayout& l, const ChartStyle& style,
                     PanelScene& scene) {
  if (l.acceptance_pane < 0) return;
  const auto k = static_cast<size_t>(l.acceptance_pane);
  AcceptanceLayer& acc = st.acceptance;
  const uint32_t rows = acc.settings.row_ticks != 0 ? acc.settings.row_ticks : 1;
  acceptance_compute(in.acceptance_bars, in.acceptance_cells, rows, acc.settings.detail, acc.settings.compare,
                     acc.bars);
  acc.message.clear();
  const float top = l.header_h + l.main_h + l.pane_splits[k], bottom = l.header_h + l.main_h + l.pane_splits[k + 1];
  const Rect pane{l.pane_x, top + 2 * l.scale, l.pane_w, std::max(bottom - top - 4 * l.scale, 0.0f)};
  // Numbers keep clear of the pane's title at the left.
  acc.number_left_limit = l.pane_x + l.pad + 12 * l.font * text_width_factor();
  int64_t first = 0, last = -1;
  if (st.visible_count > 0 && st.first_visible + st.visible_count <= in.bars.size()) {
    first = static_cast<int64_t>(in.bars[st.first_visible].index);
    last = static_cast<int64_t>(in.bars[st.first_visible + st.visible_count - 1].index);
  }
  const std::pair<const TimeAxisView*, float> ctx{&st.view, l.pane_x};
  acceptance_draw(acc, scene, l.acceptance, pane, acceptance_slot_x, &ctx, st.view.spacing, first, last, style, l.font,
                  l.scale);
}

void paint_overlay(CandleChartState& st, const CandleChartInput& in, const core::Instrument& inst,
                   const CandleLayout& l, const ChartStyle& style, PanelScene& scene) {
  if (!l.has_tester || in.bars.empty() || !st.overlay_lock || !st.overlay) return;
  std::lock_guard g(*st.overlay_lock);
  if (!*st.overlay) return;
  TesterOverlay& ov = **st.overlay;
  OverlayInput oi;
  oi.plot = Rect{l.pane_x, l.header_h, l.pane_w, l.main_h};
  oi.bars = in.bars;
  oi.view = st.view;
  oi.scale = st.scale;
  oi.s = l.scale;
  oi.font = l.font;
  std::copy(std::begin(style.tester_colors), std::end(style.tester_colors), ov.colors.begin());
  (void)inst;
  // Labels keep clear of the last-price line and of the trade bubbles drawn this frame.
  const LastTag tag = last_tag_of(st, in, l);
  if (tag.shown) oi.line_y = static_cast<float>(tag.y);
  static thread_local std::vector<std::array<float, 3>> circles;
  circles.clear();
  if (st.flow)
    for (const auto& d : st.flow->drawn) circles.push_back({d.x, d.y, d.r});
  oi.circles = circles;
  tester_overlay_update(ov, oi, st.clock_now, in.last_price);
  TesterSlots slots{l.q_tester, l.l_tester_marks, l.l_tester_layer, l.t_tester_marks, l.t_tester_layer};
  tester_overlay_copy(ov, slots, oi.plot, scene);
}

}  // namespace

void candle_chart_scene(CandleChartState& st, const CandleChartInput& in, const core::Instrument& inst,
                        const ChartStyle& style, int64_t now_ns, PanelScene& scene) {
  st.now_ns = now_ns;
  st.repaint = false;
  const float pixel_scale = scene.scale;
  bool any_rows = false;
  for (const CandleFeed& f : in.feeds) any_rows |= !f.row_prices.empty();

  CandleSceneKey key;
  key.instrument_id = inst.id;
  key.tick_units = inst.tick_units;
  key.price_exp = inst.price_exp;
  key.qty_exp = inst.qty_exp;
  key.symbol = inst.symbol;
  key.width = st.width;
  key.height = st.height;
  key.style = style;
  key.pixel_scale = pixel_scale;
  key.sub_pane_px = st.sub_pane_px;
  key.appearance = st.appearance;
  key.weights.fill(1.0f);
  chart_book_settings_pack(st.orderbook, key.orderbook);
  if (in.status != kCandleReady || (in.bars.empty() && !any_rows)) {
    key.no_data = 1;
    key.appearance.bg_bottom = 0;
    if (!st.layout || !candle_scene_key_eq(st.layout->key, key) || scene.quads.empty()) {
      st.layout = candle_layout_build(st, key, scene);
      st.built = false;
      st.drawn_bars.clear();
    }
    // No stale liquidation field over the waiting text.
    if (st.liq.built || scene.image) liq_layer_reset(st.liq, scene);
    return;
  }
  const SubPanes panes = collect_sub_panes(st);
  key.sub_pane_count = panes.count;
  key.kinds = panes.kinds;
  for (uint32_t i = 0; i < panes.count; ++i) key.weights[i] = panes.weights[i];
  key.feed_count = static_cast<uint32_t>(std::min<size_t>(in.feeds.size(), kMaxFeeds));
  key.feed_order = st.feed_order;
  key.feed_columns = st.feed_columns;
  if (st.feeds_seen_count != key.feed_count) {
    st.feeds_seen_count = key.feed_count;
    st.feeds_seen = 0;
  }
  for (uint32_t i = 0; i < key.feed_count; ++i)
    if (!in.feeds[i].row_prices.empty()) st.feeds_seen |= static_cast<uint8_t>(1u << i);
  key.missing_feeds = static_cast<uint8_t>(~st.feeds_seen & ((1u << key.feed_count) - 1));
  uint64_t line_points = 0, bar_points = 0;
  for (const IndicatorSeries& s : st.series) (s.kind == 0 ? line_points : bar_points) += s.points.size();
  key.bg_transparent = st.bg_transparent ? 1 : 0;
  key.chart_style = st.chart_style;
  key.color_by_delta = st.color_by_delta ? 1 : 0;
  key.tester_attached = tester_attached(st) ? 1 : 0;
  key.liq_quads = st.liq.settings.on ? kLiqQuads : 0;
  if (st.list_mode == 1) {
    const float u = std::max(static_cast<float>(round_half_away(style.row_px * positive_or_one(style.text_scale) *
                                                                positive_or_one(pixel_scale))),
                             4.0f);
    const float room = std::max(st.height - (key.feed_count > 0 ? 2 * u : u) - u, 0.0f);
    key.list_rows = static_cast<uint8_t>(std::min(std::floor(room * 0.45f / u), 10.0f));
  }
  const double min_sp = std::max(st.view.min_spacing, 0.05);
  const uint64_t want =
      static_cast<uint64_t>(std::ceil(std::max(st.width, 1.0f) * std::max(pixel_scale, 1.0f) / min_sp)) + 8;
  uint32_t cap = in.bars.size() < 2 ? 64 : std::max<uint32_t>(next_pow2(std::min<uint64_t>(want, in.bars.size())), 64);
  uint32_t line_cap = std::max<uint32_t>(next_pow2(line_points), 64);
  uint32_t bar_cap = std::max<uint32_t>(next_pow2(bar_points), 64);
  if (st.layout && !st.layout->key.no_data) {
    cap = std::max(cap, st.layout->key.candle_cap);
    line_cap = std::max(line_cap, st.layout->key.line_cap);
    bar_cap = std::max(bar_cap, st.layout->key.bar_cap);
  }
  key.candle_cap = cap;
  key.line_cap = line_cap;
  key.bar_cap = bar_cap;

  bool layout_changed = false;
  if (!st.layout || !candle_scene_key_eq(st.layout->key, key) || scene.quads.empty()) {
    st.layout = candle_layout_build(st, key, scene);
    reset_retained(st, cap);
    layout_changed = true;
  }
  const CandleLayout& l = *st.layout;

  // The data clock runs on from its anchors at its speed.
  const __int128 since = std::max<int64_t>(now_ns - in.clock_wall_ns, 0);
  const __int128 now_data = static_cast<__int128>(in.clock_data_ns) + since * in.clock_speed / 1000;
  st.clock_now = static_cast<int64_t>(std::clamp<__int128>(now_data, kNoBar, std::numeric_limits<int64_t>::max()));
  st.clock_stopped = in.clock_speed == 0;

  const std::array<double, 5> view = {st.view.spacing, st.view.offset, st.price_range.second, st.scale.density,
                                      double(st.auto_scale + 2 * st.invert + 4 * st.scale_mode)};
  const bool view_same = same_view(view, st.view_record);
  st.view_record = view;
  const bool cheap = !layout_changed && !st.dirty && view_same && st.built && in.identity == st.built_identity &&
                     in.clock_wall_ns == st.built_wall && in.clock_data_ns == st.built_data &&
                     in.clock_speed == st.built_speed && in.status_flags == st.built_flags &&
                     in.bars.size() == st.built_bars;
  if (cheap) {
    if (st.clock_now != st.flash_clock) candle_detail::fade_flashes(st, style, scene);
    st.flash_clock = st.clock_now;
    candle_detail::draw_spinners(st, in, l, style, scene);
    paint_flow(st, in, inst, l, style, scene, true);
    paint_overlay(st, in, inst, l, style, scene);
    paint_flow(st, in, inst, l, style, scene, false);
    paint_book(st, inst, l, style, scene);
    paint_liq(st, in, inst, l, style, scene);
    paint_events(st, in, l, style, scene);
    return;
  }
  st.built_identity = in.identity;
  st.built_wall = in.clock_wall_ns;
  st.built_data = in.clock_data_ns;
  st.built_speed = in.clock_speed;
  st.built_flags = in.status_flags;
  st.built_bars = in.bars.size();
  st.built = true;
  st.dirty = false;

  update_view(st, in, l);
  build_price_scale(st, in, l);
  draw_candles(st, in, l, style, scene);
  candle_detail::draw_profiles(st, in, inst, l, style, scene);
  candle_detail::draw_spinners(st, in, l, style, scene);
  draw_grid(st, in, inst, l, style, scene);
  draw_time_labels(st, in, inst, l, style, scene);
  draw_last_price(st, in, inst, l, style, scene);
  draw_header(st, in, inst, l, style, scene);
  candle_detail::draw_series(st, l, style, scene);
  candle_detail::draw_delta_panes(st, in, inst, l, style, scene);
  candle_detail::draw_pane_frames(st, l, style, scene);
  draw_acceptance(st, in, l, style, scene);
  // The tester overlay goes before the order-flow layer, whose level labels keep clear of
  // its labels; the two write separate slot groups, so what is drawn over what is unchanged.
  paint_flow(st, in, inst, l, style, scene, true);
  paint_overlay(st, in, inst, l, style, scene);
  paint_flow(st, in, inst, l, style, scene, false);
  paint_book(st, inst, l, style, scene);
  paint_liq(st, in, inst, l, style, scene);
  paint_events(st, in, l, style, scene);
  candle_detail::draw_badge(st, in, l, style, scene);
  // The view record after this build's own changes, so a steady view reads as unchanged.
  st.view_record = {st.view.spacing, st.view.offset, st.price_range.second, st.scale.density,
                    double(st.auto_scale + 2 * st.invert + 4 * st.scale_mode)};
}

}  // namespace qx::scene
