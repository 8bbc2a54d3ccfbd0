/*
 * Lays out tables, wrapped notes and fold headers as ops and hit areas on a `MacroPainter`. The
 * painting functions that return a float give the height they took, so a caller stacks blocks by
 * adding it to y. Fold state stays in the caller's map: `macro_fold_header` writes the key and its
 * default into the hit id, and `macro_fold_click` reads both back from the id to store the flipped
 * state.
 */
#include "macro/ui/kit/grid.hpp"

#include <algorithm>

#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/text.hpp"

namespace qx::macro_ui {

GridRow macro_grid_header(std::initializer_list<std::string_view> texts) {
  GridRow row;
  for (std::string_view t : texts) row.push_back({std::string(t), std::nullopt, std::nullopt, {}, FontFamily::Strong});
  return row;
}

float macro_grid(MacroPainter& p, float x, float y, std::string_view id, std::span<const GridRow> rows,
                 const MacroPalette& pal) {
  // Widths need a pass of their own, since a later row can widen a column. Rows may differ in
  // length: `widths` grows to the longest one.
  std::vector<float> widths;
  for (const GridRow& r : rows)
    for (size_t c = 0; c < r.size(); ++c) {
      if (widths.size() <= c) widths.resize(c + 1, 0);
      widths[c] = std::max(widths[c], p.measure(r[c].text, macro_grid_pt(r[c].font), r[c].font));
    }
  float total = 0;
  // The last column brings its pad too: widths 50 and 30 make stripes 62 + 42 = 104 wide.
  for (float w : widths) total += w + kGridPad;
  const Rgba stripe = macro_fade(pal.card_border, 0.35f);
  for (size_t r = 0; r < rows.size(); ++r) {
    const float top = y + kGridRowH * float(r);
    if (r % 2 == 1) p.fill({x, top, total, kGridRowH}, stripe);
    float left = x;
    for (size_t c = 0; c < rows[r].size(); ++c) {
      const GridCell& cell = rows[r][c];
      const float pt = macro_grid_pt(cell.font), w = p.measure(cell.text, pt, cell.font);
      // The fill follows the text, not the column, and reaches 3 points past it on both sides, so
      // filled neighbours stay at least 6 of the 12 pad points apart.
      if (cell.fill) p.fill({left - 3, top + 1, w + 6, kGridRowH - 2}, *cell.fill, 3);
      p.text(left, top + (kGridRowH - macro_line_height(pt)) / 2, cell.text, pt, cell.colour.value_or(pal.text),
             cell.font);
      // The 8 point minimum leaves a cell with empty text something to hover.
      if (!cell.tooltip.empty())
        p.hit(macro_format("{}:{}:{}", id, uint64_t(r), uint64_t(c)), {left, top, std::max(w, 8.0f), kGridRowH},
              cell.tooltip);
      left += widths[c] + kGridPad;
    }
  }
  return kGridRowH * float(rows.size());
}

float macro_small_text(MacroPainter& p, float x, float y, float width, std::string_view text, const MacroPalette& pal) {
  return macro_paint_wrapped(p, x, y, width, text, kSmallPt, pal.weak_text);
}

float macro_weak_text(MacroPainter& p, float x, float y, float width, std::string_view text, const MacroPalette& pal) {
  return macro_paint_wrapped(p, x, y, width, text, kBodyPt, pal.weak_text);
}

float macro_unavailable_wrapped(MacroPainter& p, float x, float y, float width, std::string_view reason,
                                const MacroPalette& pal) {
  // The first line sits as the single-line row does, badge and reason centred on one
  // middle; further lines follow under it.
  const float badge_h = macro_line_height(kBadgeTextPt) + 2.0f, line_h = macro_line_height(13.0f);
  const float row_h = std::max({kUnavailableRowHeight, badge_h, line_h});
  const float w = macro_tone_badge(p, x, y + (row_h - badge_h) / 2, "UNAVAILABLE", MacroTone::Caution, pal)[0];
  const float text_top = y + (row_h - line_h) / 2;
  // The reason gets at least 40 points, so a very small `width` is overrun.
  const float text_h =
      macro_paint_wrapped(p, x + w + 8, text_top, std::max(width - w - 8, 40.0f), reason, 13.0f, pal.amber);
  return std::max(row_h, text_top - y + text_h);
}

void macro_frame_under(MacroPainter& p, size_t first, std::array<float, 4> rect, const MacroPalette& pal) {
  MacroPainter frame;
  macro_card_frame(frame, rect, pal);
  // Ops from `first` on move up by the frame's op count, so indices into them saved earlier no
  // longer match.
  p.ops.insert(p.ops.begin() + ptrdiff_t(first), frame.ops.begin(), frame.ops.end());
}

bool macro_fold_open(const std::map<std::string, bool>& folds, std::string_view key, bool open_by_default) {
  const auto it = folds.find(std::string(key));
  return it != folds.end() ? it->second : open_by_default;
}

float macro_collapsing_header(MacroPainter& p, float x, float y, float width, std::string_view title, bool open,
                              std::string id, float size, FontFamily font, Rgba colour) {
  // The toolkit's collapsing header draws itself in the area: its frame as tall as a
  // button at the title's size, the arrow, the title in the given face.
  const float h = p.button_height + (size - p.button_pt);
  p.hit(std::move(id), {x, y, width, h});
  HitArea& a = p.hits.back();
  a.button = std::string(title);
  a.control = HitControl::CollapsingHeader;
  a.on = open;
  a.text_pt = size;
  a.text_font = font;
  a.text_colour = colour;
  return h;
}

float macro_fold_header(MacroPainter& p, float x, float y, float width, std::string_view title, std::string_view key,
                        bool open_by_default, bool open, const MacroPalette&, float size) {
  return macro_collapsing_header(p, x, y, width, title, open,
                                 macro_format("fold:{}:{}", open_by_default ? "1" : "0", key), size);
}

bool macro_fold_click(std::map<std::string, bool>& folds, std::string_view id) {
  // In "fold:1:news" the default is at 5, the colon at 6 and the key from 7 on; an empty key is
  // refused.
  if (!id.starts_with("fold:") || id.size() < 8 || id[6] != ':') return false;
  const bool by_default = id[5] == '1';
  const std::string key(id.substr(7));
  // The right side is evaluated first, so `folds[key]` has not yet inserted a false that would
  // hide the default.
  folds[key] = !macro_fold_open(folds, key, by_default);
  return true;
}

}  // namespace qx::macro_ui
