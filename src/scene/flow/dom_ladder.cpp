// The DOM ladder frame: waiting state, layout key, replay clock, working
// orders, held maxima and header, outsized marks, recent trades, the rows and
// the cells, then the overlays and the footer.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "scene/flow/dom.hpp"
#include "scene/flow/dom_detail.hpp"
#include "scene/flow/draw_util.hpp"
#include "scene/keep_clear.hpp"
#include "scene/nav/quad_util.hpp"

namespace qx::scene {

using namespace flow;

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
int64_t replay_clock(const DomSnapshot& s, int64_t now) {
  int64_t elapsed = sat_sub(now, s.wall_anchor);
  if (elapsed < 0) elapsed = 0;
  const unsigned __int128 q = static_cast<unsigned __int128>(elapsed) * s.speed / 1000u;
  const int64_t add = q > static_cast<unsigned __int128>(kMax) ? kMax : static_cast<int64_t>(q);
  return sat_add(s.data_anchor, add);
}

// The row of a price counted from the snapshot's row 0; none when it overflows.
std::optional<int64_t> row_of_price(int64_t top, int64_t tpr, int64_t price) {
  const __int128 r = (static_cast<__int128>(top) - static_cast<__int128>(tpr) * floor_div(price, tpr));
  const __int128 q = r >= 0 ? r / tpr : -((-r + tpr - 1) / tpr);
  if (q > kMax || q < std::numeric_limits<int64_t>::min()) return std::nullopt;
  return static_cast<int64_t>(q);
}

}  // namespace

int64_t dom_held_update(int64_t h, int64_t c) {
  if (c < 1) return std::max<int64_t>(h, 1);
  int64_t c3;
  if (c <= h && (__builtin_mul_overflow(c, int64_t{3}, &c3) || c3 >= h)) return h;
  return sat_add(c, c / 4);
}

std::optional<uint64_t> dom_outsized_threshold(std::span<const uint64_t> values, float k) {
  uint64_t count = 0, sum = 0;
  for (const uint64_t v : values) {
    count += v != 0;
    sum = sat_addu(sum, v);
  }
  return outsized_threshold(k, sum, count, true);
}

Rgba dom_recent_cell_color(const DomRecentCell& cell, uint8_t side, Rgba row_highlight, const ChartStyle& style,
                           const DomPalette& pal) {
  const int64_t v = side == 0 ? cell.sold : cell.bought;
  if (v < 1) return row_highlight;
  const Rgba base = side == 0 ? style.body_down : style.body_up;
  const double share = static_cast<double>(v) / static_cast<double>(std::max<int64_t>(cell.col_max, 1));
  float a = static_cast<float>(std::min(share, 1.0)) * 0.4f + 0.1f;
  a = a == a ? std::clamp(a, 0.0f, 1.0f) : 0.0f;
  const float alpha = static_cast<float>(alpha_of(base)) * a + 0.5f;
  const float m = cell.flash;
  const bool own = (side == 0 && cell.flash_side == 0) || (side == 1 && cell.flash_side == 1);
  if (own && m > 0) {
    const Rgba F = side == 0 ? pal.sell_flash : pal.buy_flash;
    if (m >= 1) return F;
    Rgba out = blend(base, F, m) & 0x00FFFFFFu;
    const float a0 = std::min(255.0f, alpha);
    double na = std::trunc(a0 + (static_cast<double>(alpha_of(F)) - a0) * m + 0.5);
    na = std::clamp(na, 0.0, 255.0);
    return out | (static_cast<uint32_t>(na) << 24);
  }
  return (base & 0x00FFFFFFu) | (static_cast<uint32_t>(std::min(255.0f, std::trunc(alpha))) << 24);
}

void dom_ladder_scene(DomPanelState& st, const DomSnapshot& snap, const core::Instrument& inst, const ChartStyle& style,
                      int64_t now, PanelScene& scene) {
  DomFrame fr{st, snap, inst, style, scene};
  fr.resync = (snap.book_missing & 1) || (snap.status & kDomResyncing);
  fr.missing = (snap.status & (kDomTradesMissed | kDomTradesUnavailable)) != 0;
  fr.tpr = std::max<int64_t>(snap.ticks_per_row, 1);

  DomLayoutKey key;
  key.instrument = scene_instrument_key(inst);
  key.column_order = st.column_order;
  key.shown = st.shown;
  key.panel_size[0] = st.width;
  key.panel_size[1] = st.height;
  key.column_widths = st.column_widths;
  key.titles = st.titles;
  key.scene_style = style;
  key.traded = st.traded;
  key.ui_scale = scene.scale;
  key.queue_blocks = st.queue_blocks ? 1 : 0;

  // 1. Waiting for a usable book.
  if (!snap.ready || snap.rows.empty()) {
    key.queue_blocks = st.queue_blocks ? 1 : 0;
    key.no_data = 1;
    if (!st.layout || !dom_layout_key_eq(st.layout->key, key) || scene.quads.empty())
      st.layout = dom_layout_build(key, st, 0, scene);
    st.anim_ribbon = st.anim_rows = false;
    st.footer.valid = false;
    st.idle_valid = false;
    return;
  }

  // 2. Ribbon capacity: a power of two that only grows while a layout lives.
  const size_t n_rows = snap.rows.size();
  if (st.shown >> 17 & 1u) {
    const uint64_t want = std::min<uint64_t>(st.recent_trades_shown, snap.trades.size());
    uint64_t cap = std::max<uint64_t>(64, std::bit_ceil(std::max<uint64_t>(want, 1)));
    cap = std::min<uint64_t>(cap, 1u << 16);
    if (st.layout && !st.layout->key.no_data) cap = std::max<uint64_t>(cap, st.layout->key.ribbon_capacity);
    key.ribbon_capacity = static_cast<uint32_t>(cap);
  }
  // 3. Widest price text.
  {
    TextBuf a, b;
    const int64_t bottom = sat_sub(snap.top_price, sat_mul(static_cast<int64_t>(n_rows - 1), fr.tpr));
    const bool ok_a = push_price(a, snap.top_price, inst.tick_units, inst.price_exp);
    const bool ok_b = push_price(b, bottom, inst.tick_units, inst.price_exp);
    key.price_chars = std::max<uint32_t>(ok_a ? a.len : 0, ok_b ? b.len : 0);
  }
  key.row_count = static_cast<uint32_t>(std::min<size_t>(n_rows, 0xFFFFFFFFu));
  key.order_ticks = snap.book_mode == 2 ? 1 : 0;
  key.venue_split = st.venue_count;

  // 4. Layout.
  fr.full = false;
  if (!st.layout || !dom_layout_key_eq(st.layout->key, key) || scene.quads.empty()) {
    st.layout = dom_layout_build(key, st, key.row_count, scene);
    st.footer.valid = false;
    st.header.valid = false;
    st.ribbon_marks = st.sweep_lines = 0;
    fr.full = true;
  }
  // Cached rows keep the colours they were drawn with, so new iceberg colours redraw them all.
  if (st.force_redraw || st.redraw_gen != st.seen_redraw_gen || st.iceberg_changes != st.seen_iceberg_changes)
    fr.full = true;
  // Rows whose texts were left out under the host's button, or shown where it now stands,
  // are drawn again; the held scales go on as on any other frame.
  const bool cover_moved = !same_cover(st.drawn_cover, scene.cover);
  st.drawn_cover = scene.cover;
  if (cover_moved)
    for (DomRowCache& c : st.row_cache) c.valid = false;
  st.force_redraw = false;
  st.seen_redraw_gen = st.redraw_gen;
  st.seen_iceberg_changes = st.iceberg_changes;
  scene.size[0] = st.width;
  scene.size[1] = st.height;
  const DomLayout& L = *st.layout;
  fr.L = &L;

  // 5. Replay clock.
  fr.prev_t = st.prev_t;
  fr.t = replay_clock(snap, now);
  st.prev_t = fr.t;
  st.paused = snap.speed == 0;
  st.top_price = snap.top_price;
  st.row_ticks = fr.tpr;

  // 6. Visible rows.
  const uint32_t vr = L.visible_rows;
  fr.rows = snap.rows.subspan(std::min<size_t>(L.first_row, n_rows),
                              std::min<size_t>(vr, n_rows - std::min<size_t>(L.first_row, n_rows)));

  // 7. Working orders per visible row.
  st.working.assign(vr, {0, 0});
  if (st.own_orders) {
    for (const DomPanelOrder& o : *st.own_orders) {
      const auto row = row_of_price(snap.top_price, fr.tpr, o.price);
      if (!row) continue;
      const int64_t r = *row - static_cast<int64_t>(L.first_row);
      if (r < 0 || r >= static_cast<int64_t>(vr)) continue;
      auto& w = st.working[static_cast<size_t>(r)][o.side == 1 ? 1 : 0];
      w = sat_add(w, o.size);
    }
  } else {
    for (const DomWorkingOrder& o : snap.orders) {
      const int64_t r = sat_sub(o.row, L.first_row);
      if (r < 0 || r >= static_cast<int64_t>(vr)) continue;
      auto& w = st.working[static_cast<size_t>(r)][o.side == 2 ? 1 : 0];
      w = sat_add(w, o.size);
    }
  }

  // 8. Held maxima and header; with unchanged inputs the maxima, outsized marks and recent
  // cells of the last frame still hold, so an idle frame skips them.
  DomPanelState::IdleKey ik{snap.rows.data(),
                            snap.rows.size(),
                            snap.trades.data(),
                            snap.trades.size(),
                            snap.trade_total,
                            snap.trade_stream,
                            snap.trades_gen,
                            snap.best_bid,
                            snap.best_ask,
                            L.recent_present && (st.anim_recent || st.recent_flashing) ? fr.t : 0,
                            fr.tpr,
                            style.size_hot_x};
  const bool idle = !fr.full && st.idle_valid && ik == st.idle_key &&
                    std::equal(fr.rows.begin(), fr.rows.end(), st.idle_rows.begin(), st.idle_rows.end());
  if (!idle) {
    dom_update_maxima(fr);
    st.idle_rows.assign(fr.rows.begin(), fr.rows.end());
  }
  {
    const DomHeldMaxima& h = st.held;
    const std::array<int64_t, 6> m{h.book, h.traded, h.sold, h.bought, h.volume, h.delta};
    DomHeaderSig sig{true, m, fr.resync, fr.missing, snap.top_price, static_cast<uint32_t>(fr.tpr)};
    const DomHeaderSig& o = st.header;
    if (!o.valid || o.maxima != sig.maxima || o.resync != sig.resync || o.missing != sig.missing ||
        o.top_price != sig.top_price || o.tpr != sig.tpr) {
      dom_draw_header(fr);
      fr.full = true;
      st.header = sig;
    }
  }
  if (!idle) {
    // 9. Outsized mask.
    dom_outsized_mask(fr);
    // 10. Recent trades.
    dom_recent_trades(fr);
    // The clock counts only while the recent cells still fade or expire.
    ik.clock = L.recent_present && (st.anim_recent || st.recent_flashing) ? fr.t : 0;
    st.idle_key = ik;
    st.idle_valid = true;
  }
  // 11. Rows, then overlays and footer.
  // Every row would find its cache unchanged when nothing it is drawn from moved: skip the pass.
  // A header refresh (a resync starting or ending) still redraws every row.
  const bool rows_still = !cover_moved && idle && !fr.full && !L.key.order_ticks &&
                          (fr.t == fr.prev_t || !st.anim_rows) && st.working == st.drawn_working;
  if (!rows_still) {
    bool any_time = false;
    for (uint32_t r = 0; r < fr.rows.size(); ++r) any_time |= dom_draw_row(fr, r);
    st.anim_rows = any_time;
    st.drawn_working = st.working;
  }
  dom_venue_split(fr);
  dom_queue_blocks(fr, now);
  const bool moved = fr.t != fr.prev_t;
  if (L.ribbon_col) {
    if (snap.trades_gen != st.seen_trades_gen || snap.wall_anchor != st.seen_wall_anchor || fr.full ||
        (moved && st.anim_ribbon)) {
      st.seen_trades_gen = snap.trades_gen;
      st.seen_wall_anchor = snap.wall_anchor;
      st.anim_ribbon = dom_draw_ribbon(fr);
      st.anim_ribbon |= dom_draw_sweeps(fr);
    }
  } else {
    st.anim_ribbon = false;
  }
  dom_position_line(fr);
  dom_footer(fr);
}

}  // namespace qx::scene
