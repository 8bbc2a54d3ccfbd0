// The profile mode of the chart.
#include "sdk/panels/chart/tpo_mode.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "scene/nav/quad_util.hpp"

namespace qx::sdk {
namespace {

// Nothing to draw yet: the layout's waiting form, rebuilt only when its inputs change.
void waiting_frame(TpoModeState& m, scene::TpoSceneState& st, const core::Instrument& inst,
                   const scene::ChartStyle& style, scene::PanelScene& scene) {
  m.reuse.reset();
  st.width = scene.size[0];
  st.height = scene.size[1];
  st.profile_lines = st.developing ? 1 : 0;
  st.profile_mode = static_cast<uint8_t>(st.display);
  scene::tpo_layout_ensure(st, inst, style, scene);
  m.scene_version = scene.version;
}

// The end of the row's letter range is summed in 64 bits so that it cannot wrap; a row whose range
// runs past the letter list counts as holding no letter instead of being read out of bounds.
bool has_letter(const scene::TpoProfileRecord& p, const scene::TpoRow& r, uint16_t k) {
  if (uint64_t(r.letters_at) + r.letters_len > p.period_letters.size()) return false;
  for (uint32_t i = 0; i < r.letters_len; ++i)
    if (p.period_letters[r.letters_at + i] == k) return true;
  return false;
}

// Turns each profile into one record per period, period k keeping just the rows that hold letter
// k. A profile with 0 periods still gets one record, so profiles of 13 and 0 periods need 14 row
// lists. Periods without rows keep their empty record, and `sources` holds, entry for entry, the
// index of the profile each record came from.
void expand_split(TpoModeState& m, const scene::TpoView& v) {
  m.work.clear();
  m.sources.clear();
  size_t need = 0;
  for (const auto& p : v.profiles) need += std::max<uint16_t>(p.periods, 1);
  // Sized before the loop because `slot` indexes it unchecked; it never shrinks, so the inner
  // lists keep their capacity from frame to frame.
  m.split_rows.resize(std::max(m.split_rows.size(), need));
  if (m.split_letters.size() != 65536) {
    m.split_letters.resize(65536);  // letter k at index k: every split row points at its one letter
    // The counter is 32 bits wide: a 16-bit one would wrap to 0 before reaching 65536 and the loop
    // would not end.
    for (uint32_t k = 0; k < m.split_letters.size(); ++k) m.split_letters[k] = uint16_t(k);
  }
  size_t slot = 0;
  for (uint32_t src = 0; src < v.profiles.size(); ++src) {
    const scene::TpoProfileRecord& p = v.profiles[src];
    const uint16_t periods = std::max<uint16_t>(p.periods, 1);
    for (uint16_t k = 0; k < periods; ++k) {
      auto& rows = m.split_rows[slot++];
      rows.clear();
      for (const auto& r : p.rows)
        if (has_letter(p, r, k)) rows.push_back({r.price, 1, k, 1});
      scene::TpoProfileRecord e = p;
      e.rows = rows;
      e.period_letters = m.split_letters;
      e.developing_points = {};
      // Keeps the period's first developing point, or none. The span points into the source
      // profile, so the view's data must outlive the use of these records.
      for (const auto& d : p.developing_points)
        if (d.period == k) {
          e.developing_points = std::span(&d, 1);
          break;
        }
      // With 30-minute periods, k = 3 starts 90 minutes after the session.
      e.start_ns = p.start_ns + int64_t(k) * v.period_ns;
      // Numbered before the caller drops leading empty records, so the first record drawn may have
      // a number above 0.
      e.seq = int64_t(m.work.size());
      m.work.push_back(e);
      m.sources.push_back(src);
    }
  }
}

// Expects rows in ascending price order: the front gives the low, and the back plus the row height
// gives the high. Rows 10,000 to 10,020 of 5 ticks span 10,000 to 10,024.
void summaries(TpoModeState& m, uint32_t row_ticks) {
  m.summaries.clear();
  const int64_t rs = std::max<uint32_t>(row_ticks, 1);
  for (const auto& p : m.work) {
    if (p.rows.empty()) continue;
    const int64_t low = p.rows.front().price, high = p.rows.back().price + rs - 1;
    // Split records copy the open and point of control of their whole profile, which may lie
    // outside the period's own rows; an open of 10,030 over 10,000 to 10,024 becomes 10,024. A
    // missing point of control falls back to this anchor.
    const int64_t anchor = std::clamp(p.open.value_or(p.rows.front().price), low, high);
    const int64_t poc = std::clamp(p.poc.value_or(anchor), low, high);
    m.summaries.push_back({p.seq, p.start_ns, anchor, high, low, poc});
  }
}

// Packs the look into one word without overlap: the flags in bits 0 to 6, then the colouring from
// bit 8, the cube size from bit 16 and `developing` from bit 24. A new option that changes the
// drawing needs bits here, or the frame after its change may be skipped.
uint64_t settings_word(const scene::TpoSceneState& st) {
  return uint64_t(st.letters) | uint64_t(st.show_poc) << 1 | uint64_t(st.show_value_area) << 2 |
         uint64_t(st.show_ib) << 3 | uint64_t(st.show_single_prints) << 4 | uint64_t(st.show_poor) << 5 |
         uint64_t(st.show_open_close) << 6 | uint64_t(st.colors) << 8 | uint64_t(st.cube_size) << 16 |
         uint64_t(st.developing) << 24;
}

}  // namespace

int64_t tpo_session_minutes(uint16_t open, uint16_t close) {
  // Adding 1440 keeps the remainder from going negative when the session crosses midnight: 1320 to
  // 240 gives 360 minutes.
  const int64_t m = (int64_t(close) - int64_t(open) + 1440) % 1440;
  return m == 0 ? 1440 : m;
}

void profile_set_options(TpoModeState& m, scene::TpoSceneState& st, const TpoOptions& o) {
  const TpoOptions now{st.letters,   st.show_poc,        st.show_value_area, st.show_ib,  st.show_single_prints,
                       st.show_poor, st.show_open_close, st.colors,          st.cube_size};
  if (now == o) return;
  st.letters = o.letters, st.show_poc = o.show_poc, st.show_value_area = o.show_value_area, st.show_ib = o.show_ib;
  st.show_single_prints = o.show_single_prints, st.show_poor = o.show_poor, st.show_open_close = o.show_open_close;
  st.colors = o.colors, st.cube_size = o.cube_size;
  m.fit_pending = true;
  // Matching the fit's width to the current spacing makes the `follows` test in tpo_mode_scene
  // pass on the next draw.
  m.fit_width = st.axis.spacing;
  if (scene::tpo_data_layout(st)) st.cached.reset();
  m.reuse.reset();
}

uint64_t fnv1a_words(std::span<const uint64_t> words) {
  uint64_t h = 0xCBF29CE484222325ull;
  // The product wraps modulo 2^64 by design, and word order matters; an empty span returns the
  // starting value.
  for (uint64_t w : words) h = (h ^ w) * 0x100000001B3ull;
  return h;
}

void tpo_mode_scene(TpoModeState& m, scene::TpoSceneState& st, const scene::TpoView* view, uint64_t identity,
                    const core::Instrument& inst, const scene::ChartStyle& style, scene::PanelScene& scene) {
  m.draws = 0;
  if (!view || view->profiles.empty()) return waiting_frame(m, st, inst, style, scene);
  const bool split = st.display == scene::TpoDisplay::Split;
  if (split) {
    expand_split(m, *view);
  } else {
    m.work.assign(view->profiles.begin(), view->profiles.end());
    m.sources.clear();
  }
  // Leading profiles without rows are skipped; at most 128 are drawn.
  size_t lead = 0;
  while (lead < m.work.size() && m.work[lead].rows.empty()) ++lead;
  if (lead == m.work.size()) return waiting_frame(m, st, inst, style, scene);
  m.work.erase(m.work.begin(), m.work.begin() + std::ptrdiff_t(lead));
  // Cut in step with `work`, or records would be paired with the wrong source profile. Outside
  // split display it is empty.
  if (!m.sources.empty()) m.sources.erase(m.sources.begin(), m.sources.begin() + std::ptrdiff_t(lead));
  if (m.work.size() > kTpoProfilesMax) {
    m.work.resize(kTpoProfilesMax);
    if (!m.sources.empty()) m.sources.resize(kTpoProfilesMax);
  }
  // A scene emptied since (a mode change, a resize) draws again.
  if (scene.quads.empty() || scene.version != m.scene_version) m.reuse.reset();
  // So does a change of what the layout depends on (style, instrument, size).
  const scene::TpoLayout* L = scene::tpo_data_layout(st);
  // A missing data layout, as after a waiting frame, also forces a draw.
  if (!L || !scene::scene_style_eq(L->key.style, style) ||
      !scene::scene_instrument_key_eq(L->key.instrument, scene::scene_instrument_key(inst)) ||
      L->key.width != scene.size[0] || L->key.height != scene.size[1] || L->key.ui_scale != scene.scale)
    m.reuse.reset();
  m.session_ns =
      split ? view->period_ns : tpo_session_minutes(inst.session.open, inst.session.close) * 60'000'000'000LL;
  // Done ahead of the skip test, so the summaries are current even in a frame that draws nothing.
  summaries(m, view->row_ticks);
  // The price range the user set by dragging is part of what is drawn: without it a second
  // drag of a quiet profile chart would be skipped as unchanged.
  auto key_now = [&] {
    // Under automatic scaling both bounds are keyed as 0, so whatever range the state holds then
    // cannot cause a redraw.
    const double lo = st.auto_scale ? 0 : st.price_lo, hi = st.auto_scale ? 0 : st.price_hi;
    // So is the host's button over the axis, whose labels the chart leaves out.
    const auto pair = [](float a, float b) {
      return uint64_t(std::bit_cast<uint32_t>(a)) << 32 | std::bit_cast<uint32_t>(b);
    };
    // All ones would be a pair of NaNs, so no real rectangle is mistaken for an absent cover.
    const uint64_t cover_xy = scene.cover ? pair(scene.cover->x, scene.cover->y) : ~uint64_t{0};
    const uint64_t cover_wh = scene.cover ? pair(scene.cover->w, scene.cover->h) : ~uint64_t{0};
    const uint64_t words[] = {std::bit_cast<uint64_t>(st.axis.spacing),
                              std::bit_cast<uint64_t>(st.axis.offset),
                              settings_word(st),
                              uint64_t(st.display),
                              uint64_t(st.auto_scale),
                              std::bit_cast<uint64_t>(lo),
                              std::bit_cast<uint64_t>(hi),
                              cover_xy,
                              cover_wh};
    // State is read at each call: the test before drawing sees the incoming spacing, the key
    // stored afterwards sees the settled one.
    return TpoModeState::ReuseKey{identity, m.work.size(), fnv1a_words(words)};
  };
  if (m.reuse && *m.reuse == key_now()) return;
  scene::TpoView v = *view;
  v.profiles = m.work;
  for (int round = 0; round < 3; ++round) {
    // Cleared so that a width left by an earlier draw is not taken for this one's; if it is still
    // 0 afterwards, 140 is used.
    st.preferred_w = 0;
    scene::tpo_scene(st, v, m.work, m.sources, inst, style, scene);
    ++m.draws;
    // Must be taken after the draw, otherwise the next frame would see a foreign version and
    // discard the reuse key.
    m.scene_version = scene.version;
    const double cur = st.axis.spacing;
    double w = st.preferred_w > 0 ? st.preferred_w : 140.0;
    // std::clamp is undefined when the lower limit exceeds the upper, hence the test.
    if (st.axis.min_spacing <= st.axis.max_spacing) w = std::clamp(w, st.axis.min_spacing, st.axis.max_spacing);
    // The width is the fit's to change if it has not moved since the fit noted it, or if it
    // already equals the wanted one. After a zoom from 140 to 200 with 140 wanted, neither holds
    // and 200 stays.
    const bool follows = (m.fit_pending && std::fabs(m.fit_width - cur) < 0.5) || std::fabs(w - cur) < 0.5;
    bool done = true;
    if (!follows) {
      // A relative difference of up to 6% is left alone: at 100, a wanted 105 keeps the spacing
      // while 110 changes it and draws another round.
      m.fit_pending = false;  // a width the user chose by zooming is kept
    } else if (std::fabs(w - cur) / std::max(cur, 1.0) <= 0.06) {
      m.fit_pending = true;
      m.fit_width = cur;
    } else {
      st.axis.spacing = w;
      scene::time_axis_normalise(st.axis);
      // Read back from the axis, since normalising may have altered what was just set.
      st.nav.recorded_spacing = st.axis.spacing;
      st.nav.recorded_offset = st.axis.offset;
      m.fit_pending = true;
      m.fit_width = st.axis.spacing;
      done = false;
    }
    if (done) {
      m.reuse = key_now();
      return;
    }
  }
  m.reuse.reset();  // the third round still moved the width: draw again next frame
}

}  // namespace qx::sdk
