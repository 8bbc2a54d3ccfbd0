// Layout of the DOM ladder: which columns fit and where, the sizes and the
// palette, and the slots the ladder rewrites every frame.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "scene/flow/dom.hpp"
#include "scene/flow/draw_util.hpp"
#include "scene/nav/quad_util.hpp"

namespace qx::scene {

using flow::alpha_mul;

namespace {

// These are weights, not pixel widths: dom_layout_build gives each column its minimum first and
// shares only the spare width by these numbers. If kinds 4 and 1 alone shared 62 spare pixels at
// user factor 1, their weights of 84 and 40 would give them 42 and 20.
constexpr float kDefaultWidth[kDomCols] = {48, 40,  64, 60, 84, 60, 64,  40, 48, 60,
                                           64, 116, 52, 60, 60, 60, 120, 96, 56, 56};
// Columns that give way first when the panel is too narrow; the two size
// columns and the price never do.
constexpr uint8_t kDropOrder[] = {19, 18, 17, 11, 13, 12, 15, 14, 7, 1, 10, 9, 16, 8, 0, 5, 3};

// The default short title: the fit is judged on it even when a custom title is drawn.
std::string_view default_title(uint8_t kind) {
  static const DomTitleSlots kNone{};
  return dom_column_title(kind, kNone);
}

// The ladder colours all derive from the chart style here, once per layout. A style change reaches
// them because the style is part of the layout key and so forces a rebuild.
DomPalette make_palette(const ChartStyle& st) {
  DomPalette p;
  p.mark_row = alpha_mul(st.mark, 0.30);
  p.last_row = st.accent_2_fill;
  p.last_price = alpha_mul(st.accent_2, 0.28);
  p.best_bid = alpha_mul(st.up, 0.22);
  p.best_ask = alpha_mul(st.down, 0.22);
  p.centre = alpha_mul(st.grid, 0.80);
  p.large_trade = alpha_mul(st.accent_2, 0.30);
  p.refills = alpha_mul(st.mark, 0.25);
  p.iceberg = alpha_mul(st.accent_2, 0.22);
  p.my_buy = alpha_mul(st.up, 0.30);
  p.my_sell = alpha_mul(st.down, 0.30);
  p.buy_flash = alpha_mul(st.body_up, 0.65);
  p.sell_flash = alpha_mul(st.body_down, 0.65);
  p.large_flash = alpha_mul(st.accent_2, 0.65);
  p.bid_bar = alpha_mul(st.up, 0.35);
  p.bid_bar_best = alpha_mul(st.up, 0.55);
  p.ask_bar = alpha_mul(st.down, 0.35);
  p.ask_bar_best = alpha_mul(st.down, 0.55);
  p.resync_bar = alpha_mul(flow::grey_of(st.text_dim), 0.10);
  p.sold_bar = alpha_mul(st.body_down, 0.35);
  p.bought_bar = alpha_mul(st.body_up, 0.35);
  p.delta_up = alpha_mul(st.body_up, 0.30);
  p.delta_down = alpha_mul(st.body_down, 0.30);
  p.volume_bar = alpha_mul(st.text, 0.07);
  p.order_tick = alpha_mul(st.bg, 0.90);
  return p;
}

// Comparing bits makes a NaN equal to itself. With == a NaN panel size would never match the
// stored key, and the layout would be rebuilt every frame.
bool bits_eq(float a, float b) {
  return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

}  // namespace

// Whatever dom_layout_build bakes into positions, slot counts or header texts has to be compared
// here. An input left out would keep the old layout on screen after it changed.
bool dom_layout_key_eq(const DomLayoutKey& a, const DomLayoutKey& b) {
  if (!bits_eq(a.ui_scale, b.ui_scale) || a.row_count != b.row_count || a.ribbon_capacity != b.ribbon_capacity ||
      a.order_ticks != b.order_ticks || a.no_data != b.no_data || a.price_chars != b.price_chars ||
      a.venue_split != b.venue_split || a.queue_blocks != b.queue_blocks)
    return false;
  if (!bits_eq(a.panel_size[0], b.panel_size[0]) || !bits_eq(a.panel_size[1], b.panel_size[1])) return false;
  if (!scene_style_eq(a.scene_style, b.scene_style) || !scene_instrument_key_eq(a.instrument, b.instrument))
    return false;
  if (a.shown != b.shown || a.column_order != b.column_order) return false;
  for (size_t i = 0; i < kDomCols; ++i)
    if (!bits_eq(a.column_widths[i], b.column_widths[i])) return false;
  return a.traded == b.traded && a.titles == b.titles;
}

DomPanelState dom_panel_state_default() {
  DomPanelState st;
  const core::DomColumnLayout d = core::dom_default_column_order();
  st.column_order = d.order;
  st.shown = d.visible;
  st.column_widths.fill(1.0f);
  return st;
}

// The wider of the expected content and the default title decides, plus padding on both sides,
// rounded up. With 6 px characters, a pad of 4 and a short title, kind 1 needs 2 * 4 + 4 * 6 = 32
// px. Kinds without a case get eight characters.
float dom_column_min_width(const DomMeasure& m, uint8_t kind, bool time_shown) {
  const float cw = m.char_w;
  float content = 8 * cw;
  switch (kind) {
    case 0:
    case 8:
    case 18:
    case 19:
      content = 7 * cw;
      break;
    case 1:
    case 7:
      content = 4 * cw;
      break;
    case 4:
      content = static_cast<float>(m.price_chars) * cw;
      break;
    case 9:
    case 14:
    case 15:
      content = 9 * cw;
      break;
    case 11:
      content = (time_shown ? 17 : 8) * cw;
      break;
    case 12:
      content = 5 * cw;
      break;
    case 16:
      content = 12 * cw;
      break;
    case 17:
      content = 40 * m.ui_scale;
      break;
    default:
      break;
  }
  const float title = kind < kDomCols ? flow::title_width(default_title(kind), m.font_px) : 0.0f;
  return std::ceil(2 * m.pad + std::max(content, title));
}

bool dom_title_fits(const DomLayout& l, uint32_t slot) {
  if (slot >= kDomCols) return false;
  const float est = flow::title_width(default_title(l.col_kind[slot]), l.font_px);
  // Column widths are whole pixels after edge rounding, so half a pixel of shortfall is forgiven.
  // With a pad of 4 and a title of 30.4 px, a 38 px column passes (30.5) and a 37 px one fails
  // (29.5).
  return l.col_w[slot] - 2 * l.pad + 0.5f >= est;
}

// Rebuilds the scene from empty and reserves blocks of slots whose bases the frame steps index
// into. Rows, footer and overlays get no content here, so the caller must follow a rebuild with a
// full redraw. n is the snapshot's row count, or 0 while waiting.
DomLayout dom_layout_build(const DomLayoutKey& key, DomPanelState& st, uint32_t n, PanelScene& scene) {
  DomLayout L{};
  L.key = key;
  const ChartStyle& style = key.scene_style;
  const float W = st.width, H = st.height;
  // L.ui_scale holds the product of the interface and text scales, not the interface scale alone.
  const float s = flow::scale_or_one(scene.scale) * flow::scale_or_one(style.text_scale);
  L.ui_scale = s;
  L.row_h = std::max(std::round(style.row_px * s), 4.0f);
  if (!(L.row_h >= 4)) L.row_h = 4;  // a NaN row size
  L.font_px = std::min(style.font_px * s, L.row_h);
  // The negated test also catches NaN, which std::min passes through when it is the first
  // argument.
  if (!(L.font_px > 0)) L.font_px = L.row_h;
  L.pad = std::round(4 * s);
  L.header_h = L.rows_top = L.row_h;
  L.marker_w = std::max(std::round(3 * s), 2.0f);
  L.fade_ns = static_cast<uint64_t>(style.flash_ms) * 1'000'000u;
  L.palette = make_palette(style);

  scene_clear(scene, W, H);
  L.panel_quad = scene_alloc_quads(scene, 1).first;
  scene_set_quad(scene, L.panel_quad, make_quad(0, 0, W, H, style.bg));

  // Cleared before the early return, so the waiting state keeps no rows of the previous ladder.
  st.row_cache.clear();
  st.working.clear();
  if (key.no_data) {
    L.waiting_text_slot = scene_alloc_text_slots(scene, 1, 32);
    scene_set_text(scene, L.waiting_text_slot, W / 2, H / 2, style.text_dim, L.font_px, 1, false,
                   "Waiting for data...");
    return L;
  }

  // Columns in the user's order, then drop by priority until they fit.
  std::array<uint8_t, kDomCols> kinds{};
  uint32_t count = 0;
  uint32_t seen = 0;
  // The range test comes first because k is used as a shift count and later as an array index. The
  // seen bits drop repeats, so an order of 4, 4, 2 yields 4, 2 and count cannot pass kDomCols.
  for (const uint8_t k : key.column_order)
    if (k < kDomCols && (key.shown >> k & 1u) && !(seen >> k & 1u)) {
      seen |= 1u << k;
      kinds[count++] = k;
    }
  DomMeasure m{s, key.price_chars, L.font_px * 0.6021f + 0.01f, L.font_px, L.pad};
  const auto total = [&](bool time) {
    float t = 0;
    for (uint32_t i = 0; i < count; ++i) t += dom_column_min_width(m, kinds[i], time);
    return t;
  };
  const auto has = [&](uint8_t k) {
    return std::find(kinds.begin(), kinds.begin() + count, k) != kinds.begin() + count;
  };
  // The time in kind 11 is given up before any column is dropped, which takes its content from 17
  // characters to 8.
  L.last_time_shown = true;
  float T = total(true);
  if (T > W && has(11)) {
    L.last_time_shown = false;
    T = total(false);
  }
  for (const uint8_t d : kDropOrder) {
    // Columns go one at a time and the total is taken again after each. With T = 500 and W = 460,
    // dropping a 50 px kind 19 gives 450, so kind 18 stays.
    if (!(T > W)) break;
    const auto it = std::find(kinds.begin(), kinds.begin() + count, d);
    if (it == kinds.begin() + count) continue;
    std::copy(it + 1, kinds.begin() + count, it);
    --count;
    T = total(L.last_time_shown);
  }
  L.col_count = count;

  float sum_w = 0;
  std::array<float, kDomCols> weight{};
  for (uint32_t i = 0; i < count; ++i) {
    const float f = st.column_widths[kinds[i]];
    // The floor also replaces zero, negative and NaN factors, so each weight stays above zero and
    // the division by sum_w holds.
    weight[i] = kDefaultWidth[kinds[i]] * s * (f > 0.05f ? f : 0.05f);
    sum_w += weight[i];
  }
  const auto price_it = std::find(kinds.begin(), kinds.begin() + count, uint8_t{4});
  const uint32_t price_slot = static_cast<uint32_t>(price_it - kinds.begin());
  double a = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t k = kinds[i];
    const float minw = dom_column_min_width(m, k, L.last_time_shown);
    // Spare width is shared by weight: with W = 400, T = 300 and 84 of 210 in weight, a column
    // gains 40. If the columns that cannot be dropped still overflow, all shrink alike: W = 150
    // and T = 200 turn 60 into 45.
    float w = minw;
    if (W >= T && sum_w > 0)
      w = minw + weight[i] * (W - T) / sum_w;
    else if (W < T)
      w = minw * (T > 0 ? W / T : 1.0f);
    L.col_kind[i] = k;
    L.col_x[i] = static_cast<float>(std::round(a));
    // Width is the difference of two rounded edges, so neighbours meet without gap or overlap.
    // From a = 10.4 and w = 20.3 the column spans 10 to 31, and the next starts at 31.
    L.col_w[i] = static_cast<float>(std::round(a + w) - std::round(a));
    a += w;
    if (k == 0 || k == 4 || k == 8) {
      L.text_align[i] = 1;
      L.text_x[i] = L.col_x[i] + L.col_w[i] / 2;
    } else {
      L.text_align[i] = 2;
      L.text_x[i] = L.col_x[i] + L.col_w[i] - L.pad;
    }
    // Without a price column price_slot equals count, and no bar starts from the right by
    // position. For kinds 3 and 5 a traded_side of 0 or 1 then overrides the position.
    L.bar_from_right[i] = price_slot < count && i < price_slot;
    if ((k == 3 || k == 5) && key.traded.traded_side <= 1) L.bar_from_right[i] = key.traded.traded_side == 1;
    L.has_bar[i] = k == 2 || k == 4 || k == 6 || k == 9 || k == 10 || (k == 3 && key.traded.sold_display != 0) ||
                   (k == 5 && key.traded.bought_display != 0);
    if (k == 4) L.price_col = i;
    if (k == 17) L.ribbon_col = i;
    if (k == 18 || k == 19) L.recent_present = true;
  }

  const float room = std::max(H - 2 * L.row_h, 0.0f);
  L.visible_rows = std::min<uint32_t>(n, static_cast<uint32_t>(std::floor(room / L.row_h)));
  // Rows that don't fit are cut evenly from both ends. With H = 230 and 20 px rows, room is 190
  // and 9 rows show; of 40 rows, 15 are skipped above and 16 below. The footer then starts at 200,
  // right under the last row.
  L.first_row = (n - L.visible_rows) / 2;
  L.footer_top = static_cast<float>(L.visible_rows + 1) * L.row_h;

  const uint32_t r = L.visible_rows, c = count;
  L.header_band_quad = scene_alloc_quads(scene, 1).first;
  scene_set_quad(scene, L.header_band_quad, make_quad(0, 0, W, L.row_h, style.panel));
  L.footer_band_quad = scene_alloc_quads(scene, 1).first;
  scene_set_quad(scene, L.footer_band_quad, make_quad(0, L.footer_top, W, L.row_h, style.panel));
  L.row_quad_base = scene_alloc_quads(scene, r * c * 2).first;
  if (key.venue_split) L.venue_quad_base = scene_alloc_quads(scene, r * 10).first;
  if (key.queue_blocks) L.queue_quad_base = scene_alloc_quads(scene, r * 20).first;
  L.ribbon_len = key.ribbon_capacity;
  L.ribbon_quad_base = scene_alloc_quads(scene, key.ribbon_capacity).first;
  L.header_quad_base = scene_alloc_quads(scene, c).first;
  L.sweep_line_base = scene_alloc_lines(scene, 32).first;
  L.position_line_slot = scene_alloc_lines(scene, 1).first;
  if (key.order_ticks) L.row_line_base = scene_alloc_lines(scene, r * 16).first;
  L.row_text_base = scene_alloc_text_slots(scene, r * c, 24);
  L.header_text_base = scene_alloc_text_slots(scene, c, 16);
  L.footer_text_base = scene_alloc_text_slots(scene, 4, 48);

  for (uint32_t i = 0; i < c; ++i)
    if (dom_title_fits(L, i))
      scene_set_text(scene, L.header_text_base + i, L.col_x[i] + L.col_w[i] / 2, L.row_h / 2, style.text_dim, L.font_px,
                     1, false, dom_column_title(L.col_kind[i], key.titles));

  st.row_cache.assign(r, DomRowCache{});
  st.working.assign(r, {0, 0});
  return L;
}

// Works on the layout, top price and row step stored by the last frame, so a hit matches the
// ladder as drawn. Points outside the columns or rows give an empty hit.
PanelHit dom_hit_test(const DomPanelState& st, float x, float y) {
  if (!st.layout || !(x >= 0) || st.layout->key.no_data) return {};
  const DomLayout& L = *st.layout;
  const auto column = [&]() -> std::optional<uint32_t> {
    for (uint32_t i = 0; i < L.col_count; ++i)
      if (L.col_x[i] <= x && x < L.col_x[i] + L.col_w[i]) return i;
    return std::nullopt;
  };
  if (y >= 0 && y < L.header_h) {
    const auto i = column();
    if (!i) return {};
    PanelHit h;
    // The last 6 px of a column count as its edge: in one spanning 48 to 88, x = 82 is already the
    // edge.
    h.kind = x >= L.col_x[*i] + L.col_w[*i] - 6 ? PanelHitKind::ColumnEdge : PanelHitKind::ColumnTitle;
    h.column = L.col_kind[*i];
    return h;
  }
  if (y >= L.rows_top) {
    const double rr = std::floor((static_cast<double>(y) - L.rows_top) / L.row_h);
    int64_t r = 0;
    // Converting a double beyond the int64_t range is undefined, so huge values are clamped first
    // and then rejected by the row check.
    if (rr >= 9.2e18)
      r = INT64_MAX;
    else if (rr == rr)
      r = static_cast<int64_t>(rr);
    if (r < 0 || r >= static_cast<int64_t>(L.visible_rows)) return {};
    const auto i = column();
    if (!i) return {};
    PanelHit h;
    h.kind = PanelHitKind::Cell;
    // The row counts from the snapshot's row 0, not from the first visible one. With first_row 15,
    // visible row 2 is row 17; at a top price of 1000 and 5 ticks per row its price is 1000 - 85 =
    // 915.
    h.row = static_cast<uint32_t>(r) + L.first_row;
    h.price = flow::sat_sub(st.top_price, flow::sat_mul(static_cast<int64_t>(h.row), st.row_ticks));
    h.column = L.col_kind[*i];
    return h;
  }
  return {};
}

}  // namespace qx::scene
