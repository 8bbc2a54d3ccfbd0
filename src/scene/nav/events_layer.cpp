/*
 * Draws event marks in a lane along the baseline, plus a vertical line and label for the upcoming
 * event, into slots reserved once per scene version. A build maps times to x, merges close marks
 * into groups, rewrites the slots it needs and then trims those left over from the previous build.
 * The drawn counts in the state link one build to the next, so they must match what the slots
 * hold. The hover list is refilled along with the marks.
 */
#include "scene/nav/events_layer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>

#include "scene/nav/quad_util.hpp"

namespace qx::scene {
namespace {

// Sizes of the reserved block: each of the 96 marks owns four quads and one label slot, and the
// line slots hold the dashes. Writing beyond these counts would overwrite slots of other scene
// content.
constexpr uint32_t kMarks = 96, kLines = 64;

// The lowest centre at or above y where a label of font size f spanning x0..x1
// overlaps no shown text of the scene outside the layer's own slots, keeping its
// top at or below `top`; none when no such place exists.
std::optional<float> free_label_y(const PanelScene& scene, const EventSlotBlock& b, float x0, float x1, float y,
                                  float f, float top) {
  // The layer's own slots still hold text from the previous build; without this test the old
  // upcoming label would push the new one away from its place.
  const auto own = [&](size_t k) { return (k >= b.labels && k < b.labels + kMarks) || k == b.upcoming_label; };
  for (int step = 0; step < 64; ++step) {
    if (y - f / 2 < top) return std::nullopt;
    std::optional<float> blocker_top;
    for (size_t k = 0; k < scene.texts.size(); ++k) {
      const TextRun& r = scene.texts[k];
      if (r.text_len == 0 || (r.color >> 24) == 0 || own(k)) continue;
      const std::string_view rt(reinterpret_cast<const char*>(scene.text_bytes.data()) + r.text_off, r.text_len);
      const float rw = scene_text_width(rt, r.size_px, r.font == 1);
      const float rx0 = r.align == 0 ? r.pos[0] : r.align == 1 ? r.pos[0] - rw / 2 : r.pos[0] - rw;
      const float ry0 = r.pos[1] - r.size_px / 2, ry1 = r.pos[1] + r.size_px / 2;
      if (rx0 < x1 && x0 < rx0 + rw && ry0 < y + f / 2 && y - f / 2 < ry1)
        blocker_top = blocker_top ? std::min(*blocker_top, ry0) : ry0;
    }
    if (!blocker_top) return y;
    // Jumps just above the highest blocker and tests again, as other text may stand there. With f
    // = 12, y = 100 and a blocker top at 95, y becomes 88, so the label ends at 94, one pixel
    // clear.
    y = *blocker_top - f / 2 - 1;
  }
  return std::nullopt;
}

// An explicit shape wins and 0 derives one from the kind. The fallbacks differ: an unlisted kind
// gives shape 3, while an explicit shape above 3 gives 1.
uint8_t shape_of(const EventMark& e) {
  uint8_t s = e.shape;
  if (s == 0) s = e.kind == 0 ? 3 : e.kind == 2 ? 2 : (e.kind == 1 || (e.kind >= 3 && e.kind <= 5)) ? 1 : 3;
  return s >= 1 && s <= 3 ? s : 1;
}

// Tones 0, 1 and 5 all end in the default accent; tone 5 is told apart by the halo the build puts
// behind its mark.
uint32_t tone_color(const ChartStyle& st, uint8_t tone) {
  switch (tone) {
    case 2:
      return st.shade_up;
    case 3:
      return st.shade_down;
    case 4:
      return st.text_dim;
    case 6:
      return alpha_scaled(st.text_dim, 0.6);
    default:
      return st.accent_2;
  }
}

void put_quad(PanelScene& s, uint32_t i, const Quad& q) {
  scene_set_quad(s, i, s.clip ? clip_quad_to_rect(q, *s.clip) : q);
}

void put_line(PanelScene& s, uint32_t i, const Line& l) {
  scene_set_line(s, i, s.clip ? scene_clip_line(l, *s.clip) : l);
}

// A radius equal to half turns the square into a circle, which is how shapes 1 and 2 are drawn.
Quad square(float cx, float cy, float half, float radius, uint32_t color) {
  return make_quad(cx - half, cy - half, 2 * half, 2 * half, color, radius);
}

// Drops whole UTF-8 characters from the end until the text fits or one character is left.
std::string_view cut_to(std::string_view t, float room, float size) {
  // Steps back over continuation bytes (10xxxxxx) so a character is never split: "aé" is 61 C3 A9,
  // and the cut lands before C3, leaving "a". The text must not be empty, and the last character
  // stays even when it is wider than the room.
  while (scene_text_width(t, size, false) > room) {
    size_t end = t.size();
    do --end;
    while (end > 0 && (static_cast<unsigned char>(t[end]) & 0xC0) == 0x80);
    if (end == 0) break;  // one character left
    t = t.substr(0, end);
  }
  return t;
}

// rep points into the state's marks, so a group is valid only during the build that made it.
struct Group {
  float x;
  uint32_t count;
  const EventMark* rep;
};

}  // namespace

// Blanks the slots between the new and the previous counts, then stores the new ones. Going from 5
// marks to 3 clears quads 12 to 19 of the block; a count that grew clears nothing.
void events_layer_trim(EventsLayerState& st, PanelScene& scene, const EventSlotBlock& b, uint32_t marks, uint32_t lines,
                       uint32_t labels) {
  for (uint32_t k = marks; k < st.marks_drawn; ++k)
    for (uint32_t q = 0; q < 4; ++q) scene_set_quad(scene, b.mark_quads + 4 * k + q, Quad{});
  for (uint32_t k = lines; k < st.lines_drawn; ++k) scene_set_line(scene, b.lines + k, Line{});
  for (uint32_t k = labels; k < st.labels_drawn; ++k) scene_hide_text(scene, b.labels + k);
  st.marks_drawn = marks;
  st.lines_drawn = lines;
  st.labels_drawn = labels;
}

void events_layer_build(EventsLayerState& st, PanelScene& scene, const EventLane& lane, const ChartStyle& style,
                        int64_t now, const void* ctx, EventTimeToX time_to_x) {
  const float u = lane.scale;
  const float lane_h = std::max(std::round(st.settings.lane_px * u), 0.0f);
  EventSlotBlock& b = st.block;
  // 1. Nothing to draw.
  if (!(st.settings.lane_px > 0) || (st.marks.empty() && !st.upcoming) || !(lane.x1 > lane.x0)) {
    // Old slots may be blanked only while the scene version matches. After a scene rebuild the
    // indices no longer belong to this layer, so the block is just marked invalid.
    if (b.valid && b.version == scene.version) {
      scene_set_quad(scene, b.lane_quad, Quad{});
      scene_hide_text(scene, b.upcoming_label);
      st.hover.clear();
      events_layer_trim(st, scene, b, 0, 0, 0);
    } else {
      b.valid = false;
      st.hover.clear();
    }
    return;
  }
  // 2. Slot block, again after every scene rebuild.
  if (!b.valid || b.version != scene.version) {
    b.lane_quad = scene_alloc_quads(scene, 1).first;
    b.mark_quads = scene_alloc_quads(scene, 4 * kMarks).first;
    b.lines = scene_alloc_lines(scene, kLines).first;
    b.labels = scene_alloc_text_slots(scene, kMarks, 12);
    b.upcoming_label = scene_alloc_text_slots(scene, 1, 64);
    b.valid = true;
    b.version = scene.version;
    // Fresh slots hold nothing of this layer, so there is nothing for the trim to clear.
    st.marks_drawn = st.lines_drawn = st.labels_drawn = 0;
  }
  // 3. Lane band.
  const float top = lane.baseline - lane_h;
  put_quad(scene, b.lane_quad, make_quad(lane.x0, top, lane.x1 - lane.x0, lane_h, alpha_scaled(style.panel, 0.72)));
  st.lane_rect[0] = lane.x0, st.lane_rect[1] = top, st.lane_rect[2] = lane.x1, st.lane_rect[3] = lane.baseline;
  st.hover.clear();
  // 4. Grouping: a group stays at its first mark's x.
  const float c = std::max(st.settings.cluster_px * u, 1.0f);
  static thread_local std::vector<Group> groups;
  groups.clear();
  groups.reserve(32);
  for (const EventMark& e : st.marks) {
    const std::optional<float> x = time_to_x(ctx, e.time);
    if (!x || *x < lane.x0 || *x > lane.x1) continue;
    const uint32_t w = std::max<uint32_t>(e.count, 1);
    // Distance is taken from the group's first mark, so a chain of close marks can't grow without
    // end: with c = 10, marks at 100, 106 and 109 join, and 112 starts a new group. This relies on
    // marks sorted by time, since one further left gives a negative distance and joins too.
    if (!groups.empty() && *x - groups.back().x < c) {
      Group& g = groups.back();
      g.count += w;
      // On equal importance the earlier mark keeps representing the group.
      if (e.importance > g.rep->importance) g.rep = &e;
    } else {
      groups.push_back({*x, w, &e});
    }
  }
  // Beyond 96 groups the first ones are dropped: 100 groups skip 4 and keep the latest.
  const size_t skip = groups.size() > kMarks ? groups.size() - kMarks : 0;
  // 5. Marks.
  const float cy = lane.baseline - lane_h / 2;
  uint32_t nmarks = 0, nlabels = 0;
  for (size_t gi = skip; gi < groups.size(); ++gi, ++nmarks) {
    const Group& g = groups[gi];
    const EventMark& e = *g.rep;
    // The four quads are halo, body, hole and underline. An unused one is written as an empty
    // quad, because the slot may still hold a part from the previous build.
    const uint32_t q0 = b.mark_quads + 4 * nmarks;
    const uint8_t shape = shape_of(e);
    // Half size grows with importance up to 3: at u = 1 it runs from 2.5 to 5.5, held inside the
    // lane but not below 2.
    const float s = std::max(std::min((std::min<float>(e.importance, 3) + 2.5f) * u, lane_h / 2 - 1), 2.0f);
    const uint32_t col = e.color ? e.color : tone_color(style, e.tone);
    const bool hollow = e.importance == 0 || (e.importance == 1 && e.tone == 0);
    const float hs = s + 2 * u;
    if (e.tone == 5)
      put_quad(scene, q0, square(g.x, cy, hs, shape == 3 ? 3 * u : hs, style.mark));
    else if (e.importance >= 3)
      put_quad(scene, q0, square(g.x, cy, hs, shape == 3 ? 3 * u : hs, alpha_scaled(col, 0.45)));
    else
      scene_set_quad(scene, q0, Quad{});
    const uint32_t mark_col = e.importance == 1 && e.tone != 0 ? alpha_scaled(col, 0.6) : col;
    put_quad(scene, q0 + 1, square(g.x, cy, s, shape == 3 ? 2 * u : s, mark_col));
    const bool hole = hollow || e.tone == 0 || e.tone == 6;
    if (hole) {
      // Painting the background over the body leaves a ring 1.6 px wide at scale 1.
      const float h = std::max(s - 1.6f * u, 0.5f);
      const uint32_t bg = e.tone == 6 ? alpha_scaled(style.bg, 0.9) : style.bg;
      put_quad(scene, q0 + 2, square(g.x, cy, h, shape == 3 ? std::max(2 * u - 1, 0.0f) : h, bg));
    } else {
      scene_set_quad(scene, q0 + 2, Quad{});
    }
    if (shape == 2)
      put_quad(scene, q0 + 3, make_quad(g.x - s - u, cy + s - u, 2 * s + 2 * u, std::max(2 * u, 1.0f), col));
    else
      scene_set_quad(scene, q0 + 3, Quad{});
    st.hover.push_back({e.id, e.time, g.x, s + 2 * u});
    if (nlabels >= kMarks) continue;
    const float size = std::min(0.82f * lane.font_px, lane_h);
    if (g.count >= 2) {
      char buf[12];
      // The remainder keeps the label to at most five digits after the plus sign.
      const int n = std::snprintf(buf, sizeof buf, "+%u", g.count % 100'000);
      scene_set_text(scene, b.labels + nlabels++, g.x + s + 3 * u, cy, style.text, size, 0, false,
                     std::string_view(buf, static_cast<size_t>(n)));
    } else if (e.glyph[0] != 0) {
      const std::string_view t(e.glyph, e.glyph[1] != 0 ? 2 : 1);
      // The glyph sits on the mark, so it takes the mark's colour over a hole and the background
      // colour over a filled body.
      scene_set_text(scene, b.labels + nlabels++, g.x, cy, hole ? col : style.bg, size, 1, false, t);
    }
  }
  // 6. Upcoming line, dashed while the event lies ahead.
  uint32_t nlines = 0;
  bool label_shown = false;
  if (st.settings.upcoming_line && st.upcoming) {
    const std::optional<float> x = time_to_x(ctx, *st.upcoming);
    if (x && lane.x0 <= *x && *x <= lane.x1) {
      const float ltop = lane.plot_top + std::min(lane_h, 4.0f), bottom = top;
      const uint32_t color = alpha_scaled(style.accent_2, 0.85);
      const float width = std::max(1.2f * u, 1.0f);
      if (*st.upcoming <= now) {
        if (ltop < bottom) put_line(scene, b.lines + nlines++, make_line(*x, ltop, *x, bottom, width, color));
      } else {
        // Dashes of 6 px with gaps of 5 px at scale 1, the last one cut at the lane's top edge:
        // from 10 to 25 they cover 10 to 16 and 21 to 25.
        for (float y = ltop; y < bottom && nlines < kLines; y += 11 * u)
          put_line(scene, b.lines + nlines++, make_line(*x, y, *x, std::min(y + 6 * u, bottom), width, color));
      }
      // 7. Label beside the line, only when a line was drawn (a plot too
      // short for one leaves the label out too).
      if (!st.upcoming_label.empty() && nlines > 0) {
        const float f = lane.font_px, y = bottom - f / 2 - 3 * u;
        const std::string_view t = st.upcoming_label;
        const float w = scene_text_width(t, f, false);
        const float right_room = lane.x1 - (*x + 4 * u), left_room = (*x - 4 * u) - lane.x0;
        // Right side if the whole label fits, else left if it fits there, else the roomier side
        // with the text cut. A width of 80 with 50 free on the right and 120 on the left goes left
        // uncut; with 50 and 30 it goes right, cut to 50.
        const bool right = w <= right_room || (w > left_room && right_room >= left_room);
        const std::string_view shown =
            w <= right_room || w <= left_room ? t : cut_to(t, right ? right_room : left_room, f);
        const float anchor = right ? *x + 4 * u : *x - 4 * u, sw = scene_text_width(shown, f, false);
        const float lx0 = right ? anchor : anchor - sw, lx1 = right ? anchor + sw : anchor;
        // Up along the line past whatever text the chart already wrote there (a
        // footprint's bottom cells), so that the label never stands on other text;
        // hidden when the line has no free place for it.
        if (const std::optional<float> ly = free_label_y(scene, b, lx0, lx1, y, f, ltop)) {
          scene_set_text(scene, b.upcoming_label, anchor, *ly, style.accent_2, f, right ? 0 : 2, false, shown);
          label_shown = true;
        }
      }
    }
  }
  // The slot keeps its text between builds, so without this a label from an earlier build would
  // stay on screen.
  if (!label_shown) scene_hide_text(scene, b.upcoming_label);
  // 8.
  events_layer_trim(st, scene, b, nmarks, nlines, nlabels);
}

}  // namespace qx::scene
