// The volume-profile columns over candles.
#include "sdk/panels/chart/tpo_profile_columns.hpp"

#include <algorithm>
#include <cmath>

#include "scene/nav/quad_util.hpp"

namespace qx::sdk {
namespace {

constexpr scene::Quad kBlankQuad{};

scene::Line empty_line() {
  return scene::Line{};
}

// Blanks just what the slot can hold: its first `used[k]` bar quads, the marker in its last quad
// and its line. It writes by index, so the reservation must be current.
void blank_slot(ProfileColumnsState& st, uint32_t k, scene::PanelScene& s) {
  const uint32_t q0 = st.first_quad + k * kProfileSlotQuads;
  for (uint32_t i = 0; i < st.used[k]; ++i) scene::scene_set_quad(s, q0 + i, kBlankQuad);
  scene::scene_set_quad(s, q0 + kProfileSlotQuads - 1, kBlankQuad);
  scene::scene_set_line(s, st.first_line + k, empty_line());
  st.used[k] = 0;
}

// The stored indices hold only while the scene keeps the version they were allocated under and is
// long enough for 16 × 801 = 12,816 quads and 16 lines after them.
bool reservation_current(const ProfileColumnsState& st, const scene::PanelScene& s) {
  return st.reserved && st.generation == s.version &&
         s.quads.size() >= st.first_quad + kProfileSlots * kProfileSlotQuads &&
         s.lines.size() >= st.first_line + kProfileSlots;
}

scene::Quad clipped(const scene::Quad& q, const scene::PanelScene& s) {
  return s.clip ? scene::clip_quad_to_rect(q, *s.clip) : q;
}

}  // namespace

// Visits all 16 slots on each drawing call, including those without a profile, so a slot that
// falls out of use is blanked. Per profile it finds the bars covered, merges rows that share a top
// edge, scales them to the largest and writes the result. `slots` must be sorted by start time for
// the binary searches.
void profile_columns_layer(ProfileColumnsState& st, std::span<const ProfileColumn> profiles,
                           const ProfileColumnsSettings& set, std::span<const BarSlot> slots, const scene::Rect* pane,
                           const scene::PriceScale& price, const scene::TimeAxisView& time,
                           const scene::ChartStyle& style, scene::PanelScene& scene) {
  const bool draw = !profiles.empty() && pane && pane->w > 0 && pane->h > 0;
  // Cleared before the early return too, so a hit test finds nothing once the columns are gone.
  std::fill(std::begin(st.drawn), std::end(st.drawn), scene::Rect{});
  st.drawn_count = 0;
  if (!draw) {
    if (reservation_current(st, scene))
      for (uint32_t k = 0; k < kProfileSlots; ++k) blank_slot(st, k, scene);
    else
      st.reserved = false;
    return;
  }
  if (!reservation_current(st, scene)) {
    st.first_quad = scene::scene_alloc_quads(scene, kProfileSlots * kProfileSlotQuads).first;
    st.first_line = scene::scene_alloc_lines(scene, kProfileSlots).first;
    st.generation = scene.version;
    st.reserved = true;
    // Nothing has been written to the new range yet, so there are no old bars to blank.
    std::fill(std::begin(st.used), std::end(st.used), 0u);
  }
  const float s = (scene.scale > 0 ? scene.scale : 1.0f) * (style.text_scale > 0 ? style.text_scale : 1.0f);
  const float m = std::max(2 * s, 1.0f);
  const float pane_right = pane->x + pane->w, pane_bottom = pane->y + pane->h;
  const float pct = std::clamp(set.width_pct, 1.0f, 100.0f);
  for (uint32_t k = 0; k < kProfileSlots; ++k) {
    const uint32_t q0 = st.first_quad + k * kProfileSlotQuads;
    uint32_t count = 0;
    scene::Quad marker{};
    scene::Line line = empty_line();
    // Each way out of the loop body must call this. It blanks the tail of the previous frame's
    // bars (40 used before and 30 now clears quads 30 to 39) and rewrites the marker and line,
    // which stay empty unless set below.
    auto finish = [&] {
      for (uint32_t i = count; i < st.used[k]; ++i) scene::scene_set_quad(scene, q0 + i, kBlankQuad);
      st.used[k] = count;
      scene::scene_set_quad(scene, q0 + kProfileSlotQuads - 1, marker);
      scene::scene_set_line(scene, st.first_line + k, line);
    };
    if (k >= profiles.size()) {
      finish();
      continue;
    }
    const ProfileColumn& p = profiles[k];
    auto by_start = [](const BarSlot& b, int64_t t) { return b.start_ns < t; };
    // Covers the bars that start in [start_ns, end_ns). With bars at minutes 0, 1, 2 and 3, a
    // profile from minute 1 to 3 takes the bars at 1 and 2; if no bar starts inside, the slot is
    // blanked.
    const size_t i0 = size_t(std::lower_bound(slots.begin(), slots.end(), p.start_ns, by_start) - slots.begin());
    const size_t i1 = size_t(std::lower_bound(slots.begin(), slots.end(), p.end_ns, by_start) - slots.begin());
    if (i0 >= i1) {
      finish();
      continue;
    }
    const double left = scene::time_axis_bar_x(time, pane->x, slots[i0].index) - time.spacing / 2;
    const double right = scene::time_axis_bar_x(time, pane->x, slots[i1 - 1].index) + time.spacing / 2;
    if (right < pane->x || left > pane_right) {
      finish();
      continue;
    }
    const float col = float(std::max(left, double(pane->x)));
    // Ten bars of 8 px at 30% give 24 px. The floor of 4 scaled pixels keeps short profiles
    // visible, and the pane's right edge has the last word.
    float w = float(std::max(right - left, 1.0) * pct / 100);
    w = std::min(std::max(w, 4 * s), pane_right - col);
    if (w < 1) {
      finish();
      continue;
    }
    const uint32_t rs = std::max<uint32_t>(p.row_size, 1);
    const bool has_va = p.kind == 1;
    auto& merged = st.merged;
    merged.clear();
    for (const ProfileRow& r : p.rows) {
      auto [y0, y1] = scene::price_scale_row_span(price, r.price, rs);
      // Puts the upper edge first whichever way round the scale returns the two.
      if (y0 > y1) std::swap(y0, y1);
      y0 = std::max(y0, pane->y);
      y1 = std::min(y1, pane_bottom);
      // Written as a negation so that NaN edges are dropped along with rows outside the pane.
      if (!(y1 > y0)) continue;
      const bool va = !has_va || (r.price >= p.va_low && r.price <= p.va_high);
      // Rows with the same top are added into one bar, which counts as inside the value area if
      // one of them is. Comparison is with the previous bar alone, so merging relies on rows
      // arriving in price order.
      if (!merged.empty() && merged.back().top == y0) {
        merged.back().sell += double(r.sell);
        merged.back().buy += double(r.buy);
        merged.back().va = merged.back().va || va;
        continue;
      }
      // 400 bars fill 800 quads and leave the 801st for the marker. Coming after the merge test,
      // the cap still lets rows join the last bar.
      if (merged.size() == kProfileRowsMax) break;
      merged.push_back({double(r.sell), double(r.buy), y0, y1, va});
    }
    double largest = 0;
    for (const auto& r : merged) largest = std::max(largest, r.sell + r.buy);
    // Also catches an empty `merged`, whose front is read next, and keeps the divisions by
    // `largest` from dividing by zero.
    if (largest < 1) {
      finish();
      continue;
    }
    float top = merged.front().top, bottom = merged.front().bottom;
    for (const auto& r : merged) top = std::min(top, r.top), bottom = std::max(bottom, r.bottom);
    st.drawn[k] = {col, top, w, bottom - top};
    ++st.drawn_count;
    for (const auto& r : merged) {
      // Rows outside the value area are faded only while it is shown.
      const double a = r.va ? 0.55 : (set.value_area ? 0.28 : 0.55);
      const float h = std::max(r.bottom - r.top, 1.0f);
      // The row with the largest total spans the whole width: at 24 px and a largest of 120, a row
      // selling 30 and buying 60 gets 6 px and then 12 px beside it.
      const float ls = float(w * r.sell / largest), lb = float(w * r.buy / largest);
      const scene::Quad sq = clipped(scene::make_quad(col, r.top, ls, h, scene::alpha_scaled(style.down, a)), scene);
      const scene::Quad bq = clipped(scene::make_quad(col + ls, r.top, lb, h, scene::alpha_scaled(style.up, a)), scene);
      scene::scene_set_quad(scene, q0 + count++, sq);
      scene::scene_set_quad(scene, q0 + count++, bq);
    }
    if (set.value_area && has_va) {
      auto [hy0, hy1] = scene::price_scale_row_span(price, p.va_high, rs);
      auto [ly0, ly1] = scene::price_scale_row_span(price, p.va_low, rs);
      // A value area wholly above or below the pane clamps to a single edge, leaving a marker of
      // zero height.
      const float top = std::clamp(std::min({hy0, hy1, ly0, ly1}), pane->y, pane_bottom);
      const float bottom = std::clamp(std::max({hy0, hy1, ly0, ly1}), pane->y, pane_bottom);
      marker = clipped(scene::make_quad(col, top, m, bottom - top, scene::alpha_scaled(style.text, 0.7)), scene);
    }
    if (set.poc && has_va) {
      // Aims at the middle of the row: a 5-tick row at 10,000 puts the line at 10,002.
      const double y = scene::price_scale_y(price, double(p.poc) + (double(rs) - 1) / 2);
      if (y >= pane->y && y <= pane_bottom) {
        line = scene::make_line(col, float(y), col + w, float(y), m, style.accent_2);  // the position colour
        if (scene.clip) line = scene::scene_clip_line(line, *scene.clip);
      }
    }
    finish();
  }
}

// Returns the slot number, which is the position in the `profiles` span last drawn and not
// ProfileColumn::column. Right and bottom edges are exclusive, and of equally narrow columns the
// lower slot wins.
std::optional<uint32_t> profile_column_at(const ProfileColumnsState& st, float x, float y) {
  std::optional<uint32_t> best;
  if (st.drawn_count == 0) return best;
  for (uint32_t k = 0; k < kProfileSlots; ++k) {
    const scene::Rect& r = st.drawn[k];
    if (!(r.w > 0 && r.h > 0) || x < r.x || x >= r.x + r.w || y < r.y || y >= r.y + r.h) continue;
    if (!best || r.w < st.drawn[*best].w) best = k;
  }
  return best;
}

}  // namespace qx::sdk
