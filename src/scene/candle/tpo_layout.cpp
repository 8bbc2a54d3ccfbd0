#include "scene/candle/tpo_layout.hpp"
#include "scene/flow/keys.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "scene/nav/quad_util.hpp"

namespace qx::scene {
namespace {

float positive_or_one(float v) {
  return v > 0 ? v : 1.0f;
}

}  // namespace

TpoSlotLayout tpo_layout_build(TpoSlotState& st, const TpoSlotKey& key, PanelScene& scene) {
  TpoSlotLayout l;
  l.key = key;
  l.key.columns = std::min(key.columns, kTpoMaxColumns);
  scene_clear(scene, key.width, key.height);
  scene.under_lines = scene.under_quads = 0;
  const ChartStyle& style = key.style;
  l.scale = positive_or_one(style.text_scale) * positive_or_one(key.ui_scale);
  l.row = std::max(std::round(style.row_px * l.scale), 4.0f);
  l.font = std::min(style.font_px * l.scale, l.row);
  l.top = l.row;
  l.plot_h = std::max(key.height - 2 * l.row, 1.0f);
  l.plot_bottom = l.row + l.plot_h;
  l.axis_w = std::round(76 * l.scale);
  l.plot_w = std::max(key.width - l.axis_w, 0.0f);
  l.q_background = scene_alloc_quads(scene, 1).first;
  scene_set_quad(scene, l.q_background, make_quad(0, 0, key.width, key.height, style.bg));
  st.columns.clear();
  st.counters = {};
  if (key.waiting) {
    l.t_waiting = scene_alloc_text_slots(scene, 1, 32);
    scene_set_text(scene, l.t_waiting, key.width / 2, key.height / 2, style.text, l.font, 1, false,
                   "Waiting for the first trades...");
    return l;
  }
  l.l_grid = scene_alloc_lines(scene, 32).first;
  scene.under_lines = 32;
  scene.under_quads = 1;
  l.t_price = scene_alloc_text_slots(scene, 32, 20);
  l.t_time = scene_alloc_text_slots(scene, 32, 8);
  l.q_columns = scene_alloc_quads(scene, l.key.columns).first;
  l.q_cells = scene_alloc_quads(scene, kTpoCells).first;
  l.t_letters = scene_alloc_text_slots(scene, kTpoCells, 2);
  l.l_profile = scene_alloc_lines(scene, kTpoProfileLines).first;
  const uint32_t per_column_lines = key.profile_lines == 0 ? 0 : key.profile_mode == 2 ? 3 : 288;
  for (uint32_t c = 0; c < l.key.columns; ++c) {
    TpoSessionSlots cs;
    cs.column_quad = l.q_columns + c;
    const uint32_t q = scene_alloc_quads(scene, 4).first;
    for (uint32_t i = 0; i < 4; ++i) cs.quads[i] = q + i;
    const uint32_t la = scene_alloc_lines(scene, 2).first;
    cs.lines_a = {la, la + 1};
    const uint32_t lb = scene_alloc_lines(scene, 2).first;
    cs.lines_b = {lb, lb + 1};
    cs.text = scene_alloc_text_slots(scene, 1, 24);
    const uint32_t t = scene_alloc_text_slots(scene, 6, 4);
    for (uint32_t i = 0; i < 6; ++i) cs.labels[i] = t + i;
    cs.first_line = scene_alloc_lines(scene, per_column_lines).first;
    st.columns.push_back(cs);
  }
  l.q_footer = scene_alloc_quads(scene, 3).first;
  l.t_footer = scene_alloc_text_slots(scene, 3, 16);
  st.scratch_cached = 0;
  return l;
}

void tpo_layout_ensure(TpoSlotState& st, const core::Instrument& inst, const ChartStyle& style, PanelScene& scene) {
  TpoSlotKey key;
  key.symbol = inst.symbol;
  key.tick_units = static_cast<uint64_t>(inst.tick_units);
  key.instrument_id = inst.id;
  key.zone = static_cast<uint16_t>(inst.session.tz);
  key.zone_offset = inst.session.offset;
  key.price_exp = inst.price_exp;
  key.qty_exp = inst.qty_exp;
  key.width = st.width;
  key.height = st.height;
  key.style = style;
  key.ui_scale = scene.scale;
  key.profile_lines = st.profile_lines;
  key.profile_mode = st.profile_mode;
  key.waiting = 1;
  st.counters = {};
  if (st.cached) {
    const TpoSlotKey& c = st.cached->key;
    const bool same = c.ui_scale == key.ui_scale && c.columns == 0 && c.waiting &&
                      c.profile_lines == key.profile_lines && c.width == key.width && c.height == key.height &&
                      scene_style_eq(c.style, key.style) && c.price_exp == key.price_exp &&
                      c.tick_units == key.tick_units && c.qty_exp == key.qty_exp &&
                      c.instrument_id == key.instrument_id && c.symbol.view() == key.symbol.view() &&
                      c.zone == key.zone && (key.zone != 1 || c.zone_offset == key.zone_offset) &&
                      c.profile_mode == key.profile_mode && !scene.quads.empty();
    if (same) return;
  }
  st.cached = tpo_layout_build(st, key, scene);
  st.counters = {};
}

}  // namespace qx::scene
