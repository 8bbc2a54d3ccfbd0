/*
 * Turns a panel size, a style and a column count into pixel geometry and a fixed set of scene
 * slots that drawing can fill by index. A build clears the scene and reserves the slots in a set
 * order, so its indices belong to that scene content alone. tpo_layout_ensure adds a cache for the
 * waiting form.
 */
#include "scene/candle/tpo_layout.hpp"

#include <algorithm>
#include <cmath>

#include "scene/nav/quad_util.hpp"

namespace qx::scene {
namespace {

// Zero, negative and not-a-number scales all become 1, because each fails the test v > 0.
float positive_or_one(float v) {
  return v > 0 ? v : 1.0f;
}

}  // namespace

// Returns the layout without storing it, so the caller has to put it in st.cached. st.columns and
// the counts are reset here because they describe slots of the scene being cleared.
TpoLayout tpo_layout_build(TpoLayoutState& st, const TpoLayoutKey& key, PanelScene& scene) {
  TpoLayout l;
  l.key = key;
  l.key.columns = std::min(key.columns, kTpoMaxColumns);
  const float W = key.width, H = key.height;
  scene_clear(scene, W, H);
  const ChartStyle& style = key.style;
  l.scale = positive_or_one(style.text_scale) * positive_or_one(key.ui_scale);
  // The floor comes first so that a size that is not a number falls to it.
  l.margin = std::max(4.0f, std::round(style.row_px * l.scale));
  l.font_px = std::min(l.margin, style.font_px * l.scale);
  l.plot_top = l.margin;
  // A panel shorter than its two margins still gets a plot: H = 30 with a margin of 20 gives -10,
  // raised to 1.
  l.plot_h = std::max(1.0f, H - 2 * l.margin);
  l.plot_bottom = l.margin + l.plot_h;
  l.axis_w = std::round(76 * l.scale);
  l.plot_right = W - l.axis_w;
  l.plot_w = std::max(l.plot_right, 0.0f);
  l.bg_quad = scene_alloc_quads(scene, 1).first;
  scene_set_quad(scene, l.bg_quad, make_quad(0, 0, W, H, style.bg));
  st.columns.clear();
  st.cubes_last = st.outline_last = st.price_labels = st.time_labels = 0;
  if (key.waiting) {
    l.waiting_text = scene_alloc_text_slots(scene, 1, 32);
    scene_set_text(scene, l.waiting_text, W / 2, H / 2, style.text, l.font_px, 1, false, kTpoWaitingText);
    return l;
  }
  // The grid has to be the first line allocation, because under_lines is a plain count and holds
  // no start index.
  l.grid_lines = scene_alloc_lines(scene, 32).first;
  // The background and the grid are drawn first, under the profile's cells and lines.
  scene.under_lines = 32;
  scene.under_quads = 1;
  l.price_texts = scene_alloc_text_slots(scene, 32, 20);
  l.time_texts = scene_alloc_text_slots(scene, 32, 8);
  l.column_quads = scene_alloc_quads(scene, l.key.columns).first;
  l.cube_quads = scene_alloc_quads(scene, kTpoCells).first;
  l.letter_texts = scene_alloc_text_slots(scene, kTpoCells, 2);
  l.outline_lines = scene_alloc_lines(scene, kTpoProfileLines).first;
  // Reserved for each column: 128 columns at 288 take 36,864 lines, while turning the profile
  // lines off reserves none and leaves dev_count at 0.
  const uint32_t lines = key.profile_lines == 0 ? 0 : key.profile_mode == 2 ? 3 : 288;
  for (uint32_t c = 0; c < l.key.columns; ++c) {
    TpoColumnSlots cs;
    cs.band = l.column_quads + c;
    cs.quads = scene_alloc_quads(scene, 4).first;
    cs.chevrons = scene_alloc_lines(scene, 2).first;
    scene_alloc_lines(scene, 2);  // the second pair follows the first
    cs.header = scene_alloc_text_slots(scene, 1, 24);
    cs.labels = scene_alloc_text_slots(scene, 6, 4);
    cs.dev_lines = scene_alloc_lines(scene, lines).first;
    cs.dev_count = lines;
    st.columns.push_back(cs);
  }
  l.tag_quads = scene_alloc_quads(scene, 3).first;
  l.tag_texts = scene_alloc_text_slots(scene, 3, 16);
  return l;
}

void tpo_layout_ensure(TpoLayoutState& st, const core::Instrument& inst, const ChartStyle& style, PanelScene& scene) {
  TpoLayoutKey key;
  key.instrument = scene_instrument_key(inst);
  key.width = st.width;
  key.height = st.height;
  key.style = style;
  key.ui_scale = scene.scale;
  key.profile_lines = st.profile_lines;
  key.profile_mode = st.profile_mode;
  key.waiting = 1;
  if (st.cached) {
    const TpoLayoutKey& c = st.cached->key;
    // A cached data layout fails this test, and so does an emptied scene: a build leaves at least
    // the background quad, so having no quads means the cached slots are gone.
    const bool same = c.ui_scale == key.ui_scale && c.columns == 0 && c.waiting &&
                      c.profile_lines == key.profile_lines && c.width == key.width && c.height == key.height &&
                      scene_style_eq(c.style, key.style) && scene_instrument_key_eq(c.instrument, key.instrument) &&
                      c.profile_mode == key.profile_mode && !scene.quads.empty();
    if (!same) st.cached = tpo_layout_build(st, key, scene);
  } else {
    st.cached = tpo_layout_build(st, key, scene);
  }
  // Runs on a cache hit too, so no count from an earlier frame survives.
  st.cubes_last = st.outline_last = st.price_labels = st.time_labels = 0;
}

}  // namespace qx::scene
