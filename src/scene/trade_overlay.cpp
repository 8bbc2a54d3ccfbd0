/*
 * Draws the trading overlay into a fixed block of quads, lines and text slots that is reserved
 * once and reused while the scene's version stays the same. Each call writes its items from the
 * start of the block, then empties the slots that the previous call used and this one did not.
 * Items are placed in a fixed order, price lines first and the notice last, and when slots run out
 * the later ones are left out. Most sizes derive from the scaled font size F and the box height H
 * = 1.5 x F.
 */
#include "scene/trade_overlay.hpp"

#include <algorithm>
#include <cmath>

#include "scene/keep_clear.hpp"

namespace qx::scene {
namespace {

// One call's writer: counters, sizes and the clip-aware compare-then-write steps.
struct Writer {
  // References, so the block and the scene must outlive the writer. The counters q, l and t are
  // the next free slot of each kind, counted from the start of the block. Except in dashes(), the
  // caller has to check the limits before writing.
  SceneBlock& b;
  PanelScene& s;
  float sc, F, H;
  uint32_t q = 0, l = 0, t = 0;

  // An estimate from the byte count, not measured glyphs, so a multi-byte character counts more
  // than once. "A" at F = 10 and scale 1 gives 5.8 + 10 = 15.8.
  float width_of(const std::string& text) const { return float(text.size()) * F * 0.58f + 10 * sc; }

  void quad(Quad v) {
    if (s.clip && v.rect[2] > 0 && v.rect[3] > 0) {
      const Rect& c = *s.clip;
      float x0 = std::max(v.rect[0], c.x), y0 = std::max(v.rect[1], c.y);
      float x1 = std::min(v.rect[0] + v.rect[2], c.x + c.w), y1 = std::min(v.rect[1] + v.rect[3], c.y + c.h);
      // A box wholly outside the clip still takes its slot, as an empty quad. Box numbers then do
      // not depend on the clip, and an older box in that slot is overwritten.
      if (x1 <= x0 || y1 <= y0) {
        v = Quad{};
      } else {
        v.rect[0] = x0, v.rect[1] = y0, v.rect[2] = x1 - x0, v.rect[3] = y1 - y0;
      }
    }
    scene_set_quad(s, b.quad_start + q++, v);
  }
  void line(float x0, float y0, float x1, float y1, float w, uint32_t color) {
    Line v{{x0, y0}, {x1, y1}, w, color, {}};
    if (s.clip) v = scene_clip_line(v, *s.clip);
    scene_set_line(s, b.line_start + l++, v);
  }
  // A label box with its text at `text_dx` from the box's left edge.
  void label(float left, float top, float w, float h, float radius, uint32_t box, const std::string& text,
             uint32_t color, float text_dx) {
    quad(Quad{{left, top, w, h}, box, radius, 0, 0});
    scene_set_text(s, b.text_start + t++, left + text_dx, top + h / 2 + 0.35f * F, color, F, 0, false, text);
  }
  // A horizontal run cut into dashes from x over `len` pixels.
  void dashes(float x, float y, float len, float dash, float gap, uint32_t max_segments, float w, uint32_t color) {
    for (uint32_t i = 0; i < max_segments && l < kOverlayLines; ++i) {
      // The start is computed from the index rather than summed up, and the last dash is cut at
      // the end of the run. Over 100 pixels with dash 8 and gap 5 there are eight dashes, the last
      // from 91 to 99, since a ninth would start at 104.
      const float p = float(i) * (dash + gap);
      if (p >= len) break;
      line(x + p, y, x + std::min(p + dash, len), y, w, color);
    }
  }
};

bool is_space(uint32_t cp) {
  return (cp >= 9 && cp <= 13) || cp == 32 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Words of the notice split at Unicode white space.
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::string cur;
  for (size_t i = 0; i < text.size();) {
    const uint8_t b0 = uint8_t(text[i]);
    // The first byte gives the length of the UTF-8 sequence, and a stray continuation byte counts
    // as one. The next line shortens a sequence that the end of the text cuts off, so nothing is
    // read past it.
    size_t n = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 1;
    n = std::min(n, text.size() - i);
    // The mask drops the length bits of the first byte. E2 80 83 starts as 2, becomes 0x80 and
    // then 0x2003, which is a space.
    uint32_t cp = n == 1 ? b0 : b0 & (0xFF >> (n + 1));
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (uint8_t(text[i + k]) & 0x3F);
    if (is_space(cp)) {
      if (!cur.empty()) words.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is cleared before it collects the next
      // word.
      cur.clear();
    } else {
      cur.append(text, i, n);
    }
    i += n;
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  return words;
}

// Empties the slots from the given counts up to those of the previous call, then stores the new
// counts. It has to run after all writing, because the old counts in the block are the only record
// of what is still on screen.
void hide_from(SceneBlock& b, PanelScene& s, uint32_t q, uint32_t l, uint32_t t) {
  for (uint32_t i = q; i < b.quads_used; ++i) scene_set_quad(s, b.quad_start + i, Quad{});
  for (uint32_t i = l; i < b.lines_used; ++i) {
    Line z{};
    if (s.clip) z = scene_clip_line(z, *s.clip);
    scene_set_line(s, b.line_start + i, z);
  }
  for (uint32_t i = t; i < b.texts_used; ++i) scene_hide_text(s, b.text_start + i);
  b.quads_used = q;
  b.lines_used = l;
  b.texts_used = t;
}

}  // namespace

void trade_overlay_hide(SceneBlock& b, PanelScene& s) {
  // With another scene version the stored start indexes no longer belong to this block, and
  // writing there could wipe someone else's items. The block is only marked invalid, and the next
  // non-empty draw reserves a new one.
  if (!b.valid || b.version != s.version) {
    b.valid = false;
    return;
  }
  hide_from(b, s, 0, 0, 0);
}

void trade_overlay_scene(SceneBlock& b, PanelScene& s, const TradeOverlay& o, const OverlayStyle& st, float k) {
  if (o.lines.empty() && o.brackets.empty() && o.zones.empty() && o.labels.empty() && o.chips.empty() &&
      o.notice.empty()) {
    trade_overlay_hide(b, s);
    return;
  }
  if (!b.valid || b.version != s.version) {
    // The full budget is reserved at once, whatever this frame needs, so later frames can grow
    // without moving. The used counts go back to zero because nothing has been drawn in the new
    // slots yet.
    b.quad_start = scene_alloc_quads(s, kOverlayQuads).first;
    b.line_start = scene_alloc_lines(s, kOverlayLines).first;
    b.text_start = scene_alloc_text_slots(s, kOverlayTexts, kOverlayTextCap);
    b.version = s.version;
    b.valid = true;
    b.quads_used = b.lines_used = b.texts_used = 0;
  }
  // A zero or negative k counts as 1, and the font never drops below 6 pixels.
  const float sc = (k > 0 ? k : 1.0f) * st.scale;
  const float F = std::max(st.font_size * sc, 6.0f);
  Writer w{b, s, sc, F, 1.5f * F};
  const float top = o.plot.y, bottom = o.plot.y + o.plot.h, right = o.plot.x + o.plot.w;
  const float H = w.H;

  // Moves a label box off the areas the panel writes its own texts in: right past an area
  // while the plot has room beside it, else down to `below(the area's bottom + 1)` while
  // the plot has room there; a box that finds no free place keeps the one it had.
  const auto keep_clear = [&](float& left, float& box_top, float bw, const auto& below) {
    keep_box_clear(o.keep_clear, left, box_top, bw, H, right, bottom, 4 * sc, below);
  };

  // Price lines: off-plot ones become edge markers, on-plot ones a dashed line and a label.
  uint32_t at_bottom = 0;
  float next_top = top + 2 * sc;  // where the next marker at the top edge goes
  std::vector<float> tops;
  for (const PriceLineItem& it : o.lines) {
    // A line exactly on the top or bottom edge still counts as on the plot. Off-plot items without
    // a label draw nothing.
    if (it.y < top || it.y > bottom) {
      if (it.label.empty() || w.q >= kOverlayQuads || w.t >= kOverlayTexts) continue;
      const std::string text = std::string(it.y < top ? "^ " : "v ") + it.label;
      const float bw = w.width_of(text);
      // The box ends 70 scaled pixels short of the right edge but starts no less than 4 pixels
      // into the plot. On a plot 100 wide, "A" starts at 14.2, while "^ A" is 27.4 wide and is
      // held at 4.
      float left = std::max(right - bw - 70 * sc, o.plot.x + 4);
      float y = bottom - H - 2 * sc - float(at_bottom) * H;
      if (it.y < top) {
        // Markers stack down from the top edge, past the panel's own texts there.
        y = next_top;
        keep_clear(left, y, bw, [](float v) { return v; });
        // Counted from where the marker ended up, so the next one also starts below a legend that
        // pushed this one down. Bottom markers stack upwards by their count instead.
        next_top = y + H;
      } else {
        ++at_bottom;
      }
      w.label(left, y, bw, H, 3 * sc, st.label_box, text, it.text_color, 5 * sc);
      continue;
    }
    const float lw = std::max(it.line_width * sc, 1.0f);
    if (it.dash == 0) {
      if (w.l < kOverlayLines) w.line(o.plot.x, it.y, right, it.y, lw, it.line_color);
    } else {
      const bool dashed = it.dash == 1;
      // Dashes and gaps grow with the line width so that thick lines do not close up. At scale 1
      // and width 1 a dashed line has 8 on and 5 off, a dotted one 1.5 on and 3 off.
      const float dash = dashed ? std::max(8 * sc, 3 * lw) : std::max(1.5f * sc, lw);
      const float gap = dashed ? std::max(5 * sc, 2 * lw) : std::max(3 * sc, 2 * lw);
      w.dashes(o.plot.x, it.y, o.plot.w, dash, gap, 160, lw, it.line_color);
    }
    if (it.label.empty() || w.q >= kOverlayQuads || w.t >= kOverlayTexts) continue;
    const float bw = w.width_of(it.label);
    float left = std::max(right - bw - 70 * sc, o.plot.x + 4);
    // Just above the line, below the labels placed before it.
    const auto past_labels = [&](float cand) {
      for (int tries = 0; tries < 8; ++tries) {
        const bool clash = std::any_of(tops.begin(), tops.end(), [&](float u) { return std::fabs(u - cand) < H; });
        if (!clash) break;
        cand += H;
      }
      return cand;
    };
    float cand = past_labels(std::max(it.y - H - 1, top + 1));
    if (cand + H > bottom) cand = bottom - H;
    // Passing past_labels as the rule for moving down keeps a label that leaves a legend clear of
    // earlier labels too: below a legend ending at 40 the first goes to 41 and the next to 59.
    keep_clear(left, cand, bw, past_labels);
    // Stored only after the last move, so later labels compare with the place where the box is
    // really drawn.
    tops.push_back(cand);
    w.label(left, cand, bw, H, 3 * sc, st.label_box, it.label, it.text_color, 5 * sc);
  }

  for (const BracketItem& it : o.brackets) {
    // Asks for room for a whole bracket, three lines plus a label box and its text, even if it has
    // no label, so a bracket is never half drawn.
    if (!(w.l + 3 <= kOverlayLines && w.q <= kOverlayQuads - 1 && w.t <= kOverlayTexts - 1)) break;
    const float bx = it.x_mode == 1 ? it.x : right - 26 * sc;
    const float y0 = std::clamp(it.y0, top, bottom), y1 = std::clamp(it.y1, top, bottom);
    const float lw = std::max(2 * sc, 1.5f);
    w.line(bx, y0, bx, y1, lw, it.color);
    w.line(bx - 9 * sc, y0, bx, y0, lw, it.color);
    w.line(bx - 9 * sc, y1, bx, y1, lw, it.color);
    // The label needs a span of more than 2.2 x F after cutting to the plot. At F = 10 a span of
    // 50 gets one and a span of 20 does not.
    if (!it.label.empty() && std::fabs(y1 - y0) > 2.2f * F) {
      const float bw = w.width_of(it.label);
      w.label(bx - bw / 2, (y0 + y1) / 2 - H / 2, bw, H, 3 * sc, st.label_box, it.label, it.color, 5 * sc);
    }
  }

  for (const ZoneItem& it : o.zones) {
    // A zone that sticks out at the top or bottom is skipped whole rather than cut, with half a
    // pixel of tolerance at the bottom for rounding.
    if (!(top <= it.y && it.y + it.h <= bottom + 0.5f)) continue;
    const float lw = std::max(it.line_width * sc, 1.0f);
    float dash = std::max(it.w, 1.0f), gap = 0;
    if (it.dash == 1) {
      dash = std::max(6 * sc, 3 * lw);
      gap = std::max(4 * sc, 2 * lw);
    } else if (it.dash == 2) {
      dash = std::max(1.5f * sc, lw);
      gap = std::max(3 * sc, 2 * lw);
    }
    const uint32_t segs = (it.dash == 1 || it.dash == 2) ? 40 : 1;
    const float len = (it.dash == 1 || it.dash == 2) ? it.w : std::max(it.w, 1.0f);
    // Edges are moved inwards by half the line width so the stroke stays within the zone's
    // rectangle. The two sides further down are solid in every dash style.
    w.dashes(it.x, it.y + lw / 2, len, dash, gap, segs, lw, it.line_color);
    w.dashes(it.x, it.y + it.h - lw / 2, len, dash, gap, segs, lw, it.line_color);
    if (w.l + 2 <= kOverlayLines) {
      w.line(it.x + lw / 2, it.y, it.x + lw / 2, it.y + it.h, lw, it.line_color);
      w.line(it.x + it.w - lw / 2, it.y, it.x + it.w - lw / 2, it.y + it.h, lw, it.line_color);
    }
    if (!it.label.empty() && w.t <= kOverlayTexts - 1 && w.q < kOverlayQuads) {
      // The box follows the zone's height between 1.2 x F and H: at F = 10 a zone 5 high gets 12
      // and one 30 high gets 15.
      const float hb = std::min(H, std::max(it.h, 1.2f * F)), bw = w.width_of(it.label);
      const float left = std::max(it.x - bw - 4 * sc, o.plot.x + 2);
      w.label(left, it.y + (it.h - hb) / 2, bw, hb, 3 * sc, st.label_box, it.label, it.text_color, 5 * sc);
    }
  }

  // Labels at their points, kept inside the plot.
  for (const LabelItem& it : o.labels) {
    if (it.label.empty() || !(w.q < kOverlayQuads && w.t < kOverlayTexts)) continue;
    const float bw = w.width_of(it.label);
    // The inner max keeps the upper limit from falling below the lower one when the plot is
    // shorter than a box, as std::clamp requires.
    const float box_top = std::clamp(it.y - H / 2, top, std::max(top, bottom - H));
    w.label(it.x, box_top, bw, H, 3 * sc, st.label_box, it.label, it.text_color, 5 * sc);
  }

  for (const ChipItem& it : o.chips) {
    if (!(w.q <= kOverlayQuads - 1 && w.t <= kOverlayTexts - 1)) break;
    const int pair = it.color_flag == 1 ? 0 : 1;
    w.label(it.x, it.y, it.w, it.h, 4 * sc, st.chip_fill[pair], it.label, st.chip_text[pair], 8 * sc);
  }

  if (!o.notice.empty()) {
    // Bytes that fit on a notice line, at least 12. For a plot 100 wide at F = 10, (100 - 24) /
    // 5.8 = 13.1, so 13: "word0 word1" fits, and adding " word2" would make 17.
    const size_t m = size_t(std::max(std::floor((o.plot.w - 24 * sc) / (0.58f * F)), 12.0f));
    std::vector<std::string> lines;
    for (std::string& word : words_of(o.notice)) {
      if (!lines.empty() && lines.back().size() + 1 + word.size() <= m) {
        lines.back() += ' ';
        lines.back() += word;
      } else {
        // A word longer than the limit gets a line of its own and is not split; its box width is
        // capped to the plot below.
        lines.push_back(std::move(word));
      }
    }
    if (lines.size() > 3) lines.resize(3);
    const uint32_t q0 = w.q, t0 = w.t, n = uint32_t(lines.size());
    for (uint32_t j = 0; j < n; ++j) {
      if (q0 + j > kOverlayQuads - 1 || t0 + j > kOverlayTexts - 1) break;
      const float bw = std::min(float(lines[j].size()) * F * 0.58f + 12 * sc, o.plot.w - 4 * sc);
      const float bh = 1.6f * F;
      // Lines stack upwards from 28 scaled pixels above the bottom edge, the last one lowest. With
      // three lines of 16 and a bottom at 200, the tops are 124, 140 and 156.
      const float left = o.plot.x + (o.plot.w - bw) / 2, box_top = bottom - float(n - j) * bh - 28 * sc;
      w.label(left, box_top, bw, bh, 4 * sc, st.label_box, lines[j], st.notice_text, 6 * sc);
    }
  }
  // Has to come last, when the counters hold the final totals of this call.
  hide_from(b, s, w.q, w.l, w.t);
}

}  // namespace qx::scene
