// The candle chart's scene: its layout, the retained state it keeps between frames and the
// frame build that calls the price pane and the layers in order.
#include "scene/candle/candle_chart.hpp"
#include "scene/flow/keys.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "core/time.hpp"
#include "scene/candle/candle_parts.hpp"
#include "scene/candle/chart_build.hpp"
#include "scene/candle/overlays.hpp"
#include "scene/candle/tester.hpp"
#include "scene/keep_clear.hpp"
#include "scene/nav/chart_book.hpp"
#include "scene/nav/chart_helpers.hpp"
#include "scene/nav/quad_util.hpp"

namespace qx::scene {
using namespace chart_build;

namespace {

// Rounds up to a power of two: 0 and 1 give 1, 100 gives 128. Anything above 2^31 is held there,
// since the next power would not fit in 32 bits.
uint32_t next_pow2(uint64_t v) {
  if (v <= 1) return 1;
  if (v > (1u << 31)) return 1u << 31;
  return static_cast<uint32_t>(std::bit_ceil(v));
}

// Sub-pane kinds in use and their weights, in the order the weight table gives.
struct SubPanes {
  std::array<uint8_t, kMaxSubPanes> kinds{};
  std::array<float, kMaxSubPanes> weights{};
  uint32_t count = 0;
};

// Gathers the kinds the series and the state's own list ask for, then orders them. Kinds in the
// weight table come first, in table order and with their weights; the rest follow by ascending
// number with weight 1. Kinds 101, 7 and 3 with a table holding just 3 at weight 2 give 3 (2), 7
// (1), 101 (1).
SubPanes collect_sub_panes(const CandleChartState& st) {
  std::array<uint8_t, kMaxSubPanes> found{};
  uint32_t n = 0;
  const auto add = [&](uint8_t k) {
    // A kind already found is skipped, and so are new kinds once the array is full, so the later
    // loops cannot run past their arrays.
    if (n < kMaxSubPanes && std::find(found.begin(), found.begin() + n, k) == found.begin() + n) found[n++] = k;
  };
  for (const IndicatorSeries& s : st.series)
    if (s.pane != 0) add(s.pane);
  for (uint8_t k : st.sub_panes) add(k);
  const PaneLayout& table = st.panes.layout;
  SubPanes out;
  std::array<bool, kMaxSubPanes> used{};
  for (size_t t = 0; t < table.count; ++t) {
    for (uint32_t i = 0; i < n; ++i) {
      // Marking a kind as used keeps it from being placed twice when the table names it more than
      // once.
      if (!used[i] && found[i] == table.entries[t].id) {
        used[i] = true;
        out.kinds[out.count] = found[i];
        out.weights[out.count++] = table.entries[t].weight;
      }
    }
  }
  std::array<uint8_t, kMaxSubPanes> rest{};
  uint32_t r = 0;
  for (uint32_t i = 0; i < n; ++i)
    if (!used[i]) rest[r++] = found[i];
  // Sorting makes the order independent of the order in which series were added, so reordering
  // them does not change the scene key and force a new layout.
  std::sort(rest.begin(), rest.begin() + r);
  for (uint32_t i = 0; i < r; ++i) {
    out.kinds[out.count] = rest[i];
    out.weights[out.count++] = 1.0f;
  }
  return out;
}

// The stack the divider drags and the pointer handling read, as just laid out.
void follow_panes(PaneHost& host, const CandleLayout& l) {
  PaneGeometry& g = host.geometry;
  g = {};
  // The count is limited because it indexes the fixed arrays below; there is one more bound than
  // there are panes, which is why the last loop includes it.
  g.count = static_cast<uint8_t>(std::min(l.key.sub_pane_count, kMaxSubPanes));
  g.plot = {l.pane_x, l.header_h + l.main_h, l.pane_w, l.pane_splits[g.count]};
  std::copy_n(l.key.kinds.begin(), g.count, g.ids.begin());
  for (uint8_t k = 0; k <= g.count; ++k) g.bounds[k] = l.header_h + l.main_h + l.pane_splits[k];
  g.grab = 3 * std::max(l.scale, 1.0f);  // a divider takes the pointer within three line widths
  host.laid_out = true;
  host.shown = g.count > 0;
}

}  // namespace

void chart_attach_tester_overlay(CandleChartState& st, std::unique_ptr<TesterOverlay> overlay) {
  // The slot is created on first use and then kept, so a later overlay goes into the same slot.
  if (!st.overlay) st.overlay = std::make_shared<PendingOverlaySlot>();
  pending_overlay_put(*st.overlay, std::move(overlay));
}

bool chart_has_tester_overlay(const CandleChartState& st) {
  return st.overlay && pending_overlay_is_set(*st.overlay);
}

// Decides whether the retained layout can stay. A field added to the key must be compared here as
// well, or a change in it would keep the old slots and positions.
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
  // Daylight saving is taken as one hour on top of the zone's standard offset, and the sum
  // saturates instead of overflowing.
  if (core::tz_is_dst(session.tz, utc_ns)) off = sat_add(off, 3'600 * kSecondNs);
  return off;
}

void candle_time_label(int64_t local_ns, bool with_date, bool seconds, TextBuf& out) {
  if (with_date) {
    char buf[12];
    // The dated form is added only when the full twelve characters were produced; otherwise the
    // text is left as it was.
    if (date_time_label(local_ns, buf, sizeof buf) == 12) textbuf_push_str(out, std::string_view(buf, 12));
    return;
  }
  // Flooring division keeps the time of day positive before the epoch: one second before it gives
  // 86399 seconds, shown as 23:59:59, or 23:59 without seconds.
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
  // The product of two 64-bit numbers can need more than 64 bits, so it is formed in 128. A
  // magnitude that does not fit in 64 unsigned bits writes nothing.
  const __int128 v = static_cast<__int128>(ticks) * tick_units;
  const unsigned __int128 mag = v < 0 ? static_cast<unsigned __int128>(-v) : static_cast<unsigned __int128>(v);
  if (mag > std::numeric_limits<uint64_t>::max()) return;
  char buf[48];
  size_t n = 0;
  // The digits are made from the magnitude, so the sign goes in by hand: -3 ticks of 25 units is a
  // minus sign and 75. If no digits come back, the sign is dropped with them.
  if (v < 0) buf[n++] = '-';
  const size_t w =
      scene_write_digits(static_cast<uint64_t>(mag), std::min<uint32_t>(price_exp, 19), buf + n, sizeof buf - n);
  if (w == 0) return;
  textbuf_push_str(out, std::string_view(buf, n + w));
}

// Fits a text first to a width in pixels and then to a slot of `cap` bytes. The cap must be at
// least 2, the room the dots take.
TextBuf candle_fit_text(std::string_view text, float width, float size, size_t cap) {
  TextBuf fit = fit_label_to_width(text, width, size);
  if (fit.len <= cap) return fit;
  // The slot is shorter than the composed text: cut at a character boundary and
  // keep the ellipsis, so a reader sees that words are missing.
  std::string_view t(reinterpret_cast<const char*>(fit.bytes), fit.len);
  // Dots left by the width fit come off first, so that the second cut does not leave four in a
  // row.
  const bool had_dots = t.size() >= 2 && t.substr(t.size() - 2) == "..";
  if (had_dots) t.remove_suffix(2);
  // The text is longer than the cap here, so the cut lies inside it and the byte there can be
  // read. The cut moves back over UTF-8 continuation bytes, then over spaces. With a cap of 12,
  // "Waiting for data" is cut at 10 and becomes "Waiting fo..", exactly 12 bytes.
  size_t end = std::min(t.size(), cap - 2);
  while (end > 0 && (static_cast<unsigned char>(t[end]) & 0xC0) == 0x80) --end;
  while (end > 0 && t[end - 1] == ' ') --end;
  TextBuf out;
  textbuf_push_str(out, t.substr(0, end));
  textbuf_push_str(out, "..");
  return out;
}

// Empties the scene, computes the geometry, and reserves the slots that the painters later fill by
// index. Those indexes hold until the scene is cleared again, so the layout and the scene must be
// replaced together. The order of the reservations matters to what is drawn over what, so new
// slots need a deliberate place in it.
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
  // The largest height per sub-pane that still leaves the price pane about 40% of the panel. With
  // H 1000, rows of 20, a one-row header, no list and two panes, it is (600 - 20 - 20) / 2 = 280.
  const float cap =
      n > 0 ? std::max(std::floor((0.6f * H - l.header_h - u - list_h) / static_cast<float>(n)), 0.0f) : 0;
  // The wanted height gives way only when the price pane would fall under 40%. In that example 300
  // a pane would leave 360, less than 400, so 280 is used and exactly 400 remain.
  if (n > 0 && H - l.header_h - u - list_h - n * sub_unit < 0.4f * H) sub_unit = cap;
  l.sub_unit = n > 0 ? sub_unit : 0;
  l.sub_cap = cap;
  const float block = static_cast<float>(n) * l.sub_unit;
  float wsum = 0;
  for (uint32_t k = 0; k < n; ++k) wsum += key.weights[k];
  float acc = 0;
  l.pane_splits[0] = 0;
  // Weights are summed and the running position is rounded, not each height, so rounding errors do
  // not add up. A block of 300 with weights 2 and 1 splits at 0, 200 and 300. The tiny lower limit
  // on the sum avoids a division by zero.
  for (uint32_t k = 1; k <= n; ++k) {
    acc += key.weights[k - 1];
    l.pane_splits[k] = static_cast<float>(round_half_away(block * acc / std::max(wsum, 0.000001f)));
  }
  // The last split is set to the block's own height, so the stack ends there even if the weights
  // sum to nothing.
  if (n > 0) l.pane_splits[n] = static_cast<float>(round_half_away(block));
  // In a panel too low for its parts the price pane keeps one pixel, so its height is never zero
  // or negative.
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
  // A set bit marks a feed that has shown no rows yet; its column takes no width and the candles
  // get the room. With three feeds and a mask of binary 010, two columns are counted.
  for (uint32_t i = 0; i < key.feed_count; ++i) shown += (key.missing_feeds >> i & 1) ? 0 : 1;
  l.pane_w = std::max(room - shown * (fw.gap + fw.block), 0.0f);
  // A book placed before the columns stands next to the candles, the feed columns
  // after it; its width and the axis stay where its own layout put them.
  if (l.book.shown == 1 && l.book.placement == 2) {
    l.book.book_x = l.pane_x + l.pane_w;
    chart_book_split_columns(l.book);
  }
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
      // Tops round down and bottoms round up, so neighbouring bands may overlap by a pixel but
      // leave no gap. At a height of 100 the first band covers 0 to 3 and the second starts at 2.
      const float y0 = std::floor(H * i / 48.0f);
      const float y1 = std::min(std::ceil(H * (i + 1) / 48.0f), H);
      uint32_t c = 0;
      for (int ch = 0; ch < 4; ++ch) {
        // Each colour byte is blended at the middle of the band, and the added 0.5 turns the later
        // truncation into rounding. From 0 to 96, the first band gets 1 and the last 95.
        const double a = (style.bg >> (8 * ch)) & 0xFF, b = (bottom >> (8 * ch)) & 0xFF;
        const double v = std::clamp(a + (b - a) * (i + 0.5) / 48.0 + 0.5, 0.0, 255.0);
        c |= static_cast<uint32_t>(v) << (8 * ch);
      }
      scene_set_quad(scene, l.q_background + i, make_quad(0, y0, W, y1 - y0, c));
    }
  }
  if (key.liq_quads != 0) l.q_liq = scene_alloc_quads(scene, key.liq_quads).first;
  // The waiting layout ends here with the background and one text. Its other slot indexes are not
  // assigned, so the painters that use them must not run on it.
  if (key.no_data) {
    l.t_waiting = scene_alloc_text_slots(scene, 1, 32);
    scene_set_text(scene, l.t_waiting, W / 2, H / 2, style.text_dim, l.font, 1, false, "Waiting for data...");
    return l;
  }
  l.q_header = scene_alloc_quads(scene, 1).first;
  scene_set_quad(scene, l.q_header, make_quad(0, 0, W, l.header_h, style.panel));
  l.l_grid = scene_alloc_lines(scene, kGridLines).first;
  l.l_separators = scene_alloc_lines(scene, n).first;
  // These are plain counts from the start of the arrays, so the background must stay the first
  // quads reserved, and the grid and separators the first lines.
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
  // 24-byte texts: a size in full detail can run past twelve digits, and cut short it
  // would read as another number.
  if (l.book.shown == 1) l.book_slots = chart_book_reserve(scene, key.orderbook[15], 24);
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
  // These pools are large, so they are reserved just for the panes, list or styles that need them.
  // A candle capacity of 256 takes 8960 quads and 5120 lines, and ten list rows take 1120 texts.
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
    l.l_tester_marks = scene_alloc_lines(scene, kTesterMarkLines).first;
    l.l_tester_layer = scene_alloc_lines(scene, kTesterLayerLines).first;
    l.q_tester_boxes = scene_alloc_quads(scene, kTesterLabelBoxes).first;
    scene.over_quads_first = l.q_tester_boxes;
    scene.over_quads_end = l.q_tester_boxes + kTesterLabelBoxes;
    // Taken after the last line reservation of the layout, so the lines reserved above all lie
    // before this index.
    scene.over_lines_first = static_cast<uint32_t>(scene.lines.size());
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

// Must follow each new layout with data, because the retained counts and caches describe slots
// that no longer exist. `cap` is the candle capacity of the new key, one cache entry for each
// candle.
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
  // NaN equals no number, so the first grid key computed after a reset cannot pass for the old one
  // under a plain comparison.
  st.grid_key.fill(std::numeric_limits<double>::quiet_NaN());
}

// View update and the visible range of the bars.
void update_view(CandleChartState& st, const CandleChartInput& in, const CandleLayout& l) {
  TimeAxisView& v = st.view;
  v.width = l.pane_w;
  // The widest spacing is half the pane, so two bars fit across it, but it does not go below the
  // least spacing.
  v.max_spacing = std::max(static_cast<double>(l.pane_w) * 0.5, v.min_spacing);
  const auto bars = in.bars;
  v.last = bars.empty() ? -1 : static_cast<int64_t>(bars.back().index);
  v.first = bars.empty() ? 0 : static_cast<int64_t>(bars.front().index);
  const double limit = is_line_style(st.chart_style) ? std::numeric_limits<double>::infinity() : 64.0 * l.scale;
  time_axis_update_view(st.axis_auto, v, st.margin_pct.left, st.margin_pct.right, 6.0, kCandleSpareSlots, limit);
  // std::clamp is undefined when its lower limit exceeds the upper one, hence the test.
  if (v.min_spacing <= v.max_spacing) v.spacing = std::clamp(v.spacing, v.min_spacing, v.max_spacing);
  if (!bars.empty()) {
    const double n = static_cast<double>(bars.back().index - bars.front().index + 1);
    // Scrolling stops while up to two bars are still in view at either end. With 100 bars, a pane
    // of 600 and a spacing of 10, the offset may run from -98 to 58.
    const double c = std::min(n, 2.0);
    const double lo = -(n - c);
    const double hi = std::max(l.pane_w / v.spacing - c, lo);
    // A zero width over a zero spacing gives NaN; the offset is then left as it is.
    if (!std::isnan(hi)) v.offset = std::clamp(v.offset, lo, hi);
  }
  st.visible_count = 0;
  st.first_visible = 0;
  if (bars.empty()) return;
  const double spacing = std::max(v.spacing, 0.01);
  const double first = static_cast<double>(bars.front().index), last = static_cast<double>(bars.back().index);
  // Rounding to millionths removes floating-point noise, which would otherwise make the ceiling
  // below skip a bar, taking 41.0000000001 to 42.
  const auto r6 = [](double x) { return std::round(x * 1e6) / 1e6; };
  // The offset counts bars from the last one to the right edge, and a positive one leaves empty
  // space there. With the last index 99, offset 0, pane 600 and spacing 10, the first visible bar
  // is ceil(99 - 59.9) = 40 and the last is 99.
  double fv = std::ceil(r6(last + v.offset - (l.pane_w - 1.0) / spacing));
  double lv = std::ceil(r6(last + v.offset));
  fv = std::clamp(fv, first, last);
  lv = std::clamp(lv, first, last);
  // The position in the array is the index less the first index, which takes the bars to be
  // numbered without gaps. The limit keeps the position inside the array if they are not.
  const size_t fp = std::min(static_cast<size_t>(fv - first), bars.size() - 1);
  const size_t lp = std::min(static_cast<size_t>(lv - first), bars.size() - 1);
  if (lp < fp) return;
  st.first_visible = fp;
  st.visible_count = lp - fp + 1;
  st.drawn_spacing = static_cast<float>(spacing);
  // The left edge of the first visible bar's slot. In the same example it is -5 + (600 - 595 - 1)
  // = -1, which puts the right edge of the last slot at 599, one pixel inside the pane.
  st.drawn_x0 = static_cast<float>(-spacing / 2 + (l.pane_w - spacing * (last + v.offset - fv + 0.5) - 1.0));
  st.visible_low = std::numeric_limits<int64_t>::max();
  st.visible_high = kNoBar;
  for (size_t i = fp; i <= lp; ++i) {
    st.visible_low = std::min(st.visible_low, bars[i].low);
    st.visible_high = std::max(st.visible_high, bars[i].high);
  }
  // The open time of the last visible bar, which is not the newest bar once the view is scrolled
  // back.
  st.last_open_ns = bars[lp].open_ns;
}

// Compares bit patterns, so a NaN that stays the same counts as unchanged and does not force a
// full build on each frame.
bool same_view(const std::array<double, 5>& a, const std::array<double, 5>& b) {
  for (size_t i = 0; i < a.size(); ++i)
    if (std::bit_cast<uint64_t>(a[i]) != std::bit_cast<uint64_t>(b[i])) return false;
  return true;
}

}  // namespace

// Draws one frame by one of three routes: the waiting text, a cheap pass that keeps the built
// slots and runs just the moving layers, or a full build. The key says whether the slots still
// fit; the view record and the built_ fields say whether their contents do.
void candle_chart_scene(CandleChartState& st, const CandleChartInput& in, const core::Instrument& inst,
                        const ChartStyle& style, int64_t now_ns, PanelScene& scene) {
  st.now_ns = now_ns;
  st.repaint = false;
  // The request is cleared as it is read, so it costs one rebuild. Dropping the layout is what
  // makes either route below lay out afresh.
  if (std::exchange(st.panes.needs_rebuild, false)) st.layout.reset();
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
  // Rows from a feed are enough to draw a chart, so the waiting text needs both the bars and the
  // rows to be absent, or a status other than ready.
  if (in.status != kCandleReady || (in.bars.empty() && !any_rows)) {
    key.no_data = 1;
    // The waiting picture has a flat background, so leaving the gradient out keeps a change of
    // that colour from rebuilding it.
    key.appearance.bg_bottom = 0;
    if (!st.layout || !candle_scene_key_eq(st.layout->key, key) || scene.quads.empty()) {
      st.layout = candle_layout_build(st, key, scene);
      follow_panes(st.panes, *st.layout);
      // Clearing this rules out the cheap pass on the next frame that has data.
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
  // A feed stays marked as seen once it has had rows, until the number of feeds changes, so a feed
  // that runs empty for a moment keeps its column and the candles do not jump. With feeds 0 and 2
  // of three seen, the missing mask is ~101 & 111 = 010 in binary.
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
  key.tester_attached = chart_has_tester_overlay(st) ? 1 : 0;
  key.liq_quads = st.liq.settings.on ? kLiqQuads : 0;
  if (st.list_mode == 1) {
    // Must give the same row height as candle_layout_build, or the row count chosen here would not
    // match the space laid out.
    const float u = std::max(static_cast<float>(round_half_away(style.row_px * positive_or_one(style.text_scale) *
                                                                positive_or_one(pixel_scale))),
                             4.0f);
    // The list takes at most 45% of what the header and time axis leave, and ten rows at most. At
    // row height 20 with a one-row header, a panel of 300 gives 117 / 20, so 5 rows, and one of
    // 600 is held to 10.
    const float room = std::max(st.height - (key.feed_count > 0 ? 2 * u : u) - u, 0.0f);
    key.list_rows = static_cast<uint8_t>(std::min(std::floor(room * 0.45f / u), 10.0f));
  }
  const double min_sp = std::max(st.view.min_spacing, 0.05);
  const uint64_t want =
      static_cast<uint64_t>(std::ceil(std::max(st.width, 1.0f) * std::max(pixel_scale, 1.0f) / min_sp)) + 8;
  // Room for the bars that fit at the closest zoom, or for the bars there are if fewer, rounded up
  // to a power of two. A width of 1200 at scale 1 and least spacing 3 wants 408, so 5000 bars get
  // 512. New bars then seldom change the key.
  uint32_t cap = in.bars.size() < 2 ? 64 : std::max<uint32_t>(next_pow2(std::min<uint64_t>(want, in.bars.size())), 64);
  uint32_t line_cap = std::max<uint32_t>(next_pow2(line_points), 64);
  uint32_t bar_cap = std::max<uint32_t>(next_pow2(bar_points), 64);
  // Capacities do not shrink while a layout with data is in place, so a falling count does not
  // rebuild the slots. After the waiting layout they start afresh.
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
    follow_panes(st.panes, *st.layout);
    reset_retained(st, cap);
    layout_changed = true;
  }
  const CandleLayout& l = *st.layout;

  // The data clock runs on from its anchors at its speed.
  const __int128 since = std::max<int64_t>(now_ns - in.clock_wall_ns, 0);
  // The speed is in thousandths: two seconds of wall time at 500 move the data clock by one
  // second. The product is formed in 128 bits and clamped afterwards, and a wall clock behind its
  // anchor counts as no time passed.
  const __int128 now_data = static_cast<__int128>(in.clock_data_ns) + since * in.clock_speed / 1000;
  st.clock_now = static_cast<int64_t>(std::clamp<__int128>(now_data, kNoBar, std::numeric_limits<int64_t>::max()));
  st.clock_stopped = in.clock_speed == 0;

  // The switches and the scale mode are folded into one number: automatic on, inverted and mode 2
  // give 1 + 2 + 8 = 11.
  const std::array<double, 5> view = {st.view.spacing, st.view.offset, st.price_range.second, st.scale.density,
                                      double(st.auto_scale + 2 * st.invert + 4 * st.scale_mode)};
  const bool view_same = same_view(view, st.view_record);
  st.view_record = view;
  // Each term is something the built slots depend on. A new input to the full build needs a term
  // here and a record below, or its changes would not show until something else forced a build.
  const bool cheap = !layout_changed && !st.dirty && view_same && st.built && in.identity == st.built_identity &&
                     in.clock_wall_ns == st.built_wall && in.clock_data_ns == st.built_data &&
                     in.clock_speed == st.built_speed && in.status_flags == st.built_flags &&
                     in.bars.size() == st.built_bars && same_cover(scene.cover, st.built_cover);
  if (cheap) {
    if (st.clock_now != st.flash_clock) candle_detail::fade_flashes(st, style, scene);
    st.flash_clock = st.clock_now;
    candle_detail::draw_spinners(st, in, l, style, scene);
    // The two flow passes must stay on either side of the overlay, in the same order as in the
    // full build, so both routes place labels by the same rules.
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
  st.built_cover = scene.cover;
  st.built = true;
  // Cleared before the painters run, so a flag raised during this build would still bring a full
  // build on the next frame.
  st.dirty = false;

  // The view goes first because it sets the visible range and bar positions for this frame; the
  // painters after it would otherwise work from the previous frame's.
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
