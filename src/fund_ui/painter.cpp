// The shared page painter and the text cutting both painters use.
#include "fund_ui/painter.hpp"

#include <algorithm>
#include <cmath>

#include "core/utf8.hpp"
#include "fund_ui/frame.hpp"
#include "scene/scene.hpp"
#include "scene/style.hpp"

namespace qx::fund_ui {

namespace {

// Lays a page out from top to bottom as header, notices, cards, table and footer, with y carrying
// the position from one section to the next. Rectangles, texts and click areas are gathered in
// local lists, then written to the scene and handed to the panel together, so that clicks match
// what was drawn. Text is shortened to its room before it is placed, and cuts fall on UTF-8
// character starts, found by stepping back over continuation bytes.
bool is_cont(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Bytes of the last character of a non-empty text.
size_t last_char_start(std::string_view t) {
  // The text must not be empty, or the size minus one wraps around. In "aé" the search starts at
  // byte 2, a continuation byte, and stops at byte 1.
  size_t i = t.size() - 1;
  while (i > 0 && is_cont(static_cast<unsigned char>(t[i]))) --i;
  return i;
}

void trim_trailing_space(std::string& t) {
  t.resize(core::trim_unicode_white_end(t).size());
}

}  // namespace

// Shares the width inside the side padding among the visible columns by weight. At width 416 and
// scale 1, weights 1 and 3 split 400 into 100 and 300, starting at 8 and 108. A column's minimum
// is compared with the full width, and the room of hidden columns goes to the others.
std::vector<ColumnSpan> layout_fund_columns(const FundPage& pg, float width, float z) {
  const float p = std::round(8 * z);
  const float cw = width - 2 * p;
  std::vector<ColumnSpan> vis;
  float total = 0;
  for (size_t j = 0; j < pg.columns.size(); ++j)
    if (pg.columns[j].min_width * z <= width) {
      vis.push_back({j, 0, 0});
      total += pg.columns[j].weight;
    }
  // Keeps the division below valid when the visible weights add up to zero.
  total = std::max(total, 0.1f);
  float x = p;
  for (ColumnSpan& v : vis) {
    v.x = x;
    v.w = pg.columns[v.column].weight * cw / total;
    x += v.w;
  }
  return vis;
}

float estimated_width(std::string_view text, float size) {
  return scene::scene_text_width(text, size, false);
}

std::string elide_to_width(std::string_view text, float max_width, float size) {
  // Written as a negation so that NaN is refused too.
  if (!(max_width > 0)) return {};
  if (estimated_width(text, size) <= max_width) return std::string(text);
  std::string rest(text);
  while (rest.size() > 1) {
    rest.resize(last_char_start(rest));
    if (rest.size() <= 1) return {};
    // Spaces are trimmed on a copy before the dots go on, giving "Open.." and not "Open ..". The
    // loop gives up with an empty text once one byte or less is left.
    std::string c = rest;
    trim_trailing_space(c);
    c += "..";
    if (estimated_width(c, size) <= max_width) return c;
  }
  return {};
}

// Cuts without dots. It stops at one byte, so a single ASCII character stays even when it is too
// wide.
std::string cut_to_width(std::string_view text, float max_width, float size) {
  std::string t(text);
  while (t.size() > 1 && estimated_width(t, size) > max_width) t.resize(last_char_start(t));
  return t;
}

void scene_write_items(scene::PanelScene& s, float width, float height, const std::vector<RectItem>& rects,
                       const std::vector<TextItem>& texts) {
  // Clearing comes first because the quads and text slots allocated below replace the former
  // drawing.
  scene::scene_clear(s, width, height);
  s.clip.reset();
  const auto [q0, q1] = scene::scene_alloc_quads(s, static_cast<uint32_t>(rects.size()));
  (void)q1;
  for (size_t i = 0; i < rects.size(); ++i) {
    const RectItem& r = rects[i];
    scene::scene_set_quad(s, q0 + static_cast<uint32_t>(i), scene::Quad{{r.x, r.y, r.w, r.h}, r.color, r.radius, 0, 0});
  }
  if (texts.empty()) return;
  const uint32_t t0 = scene::scene_alloc_text_slots(s, static_cast<uint32_t>(texts.size()), 200);
  for (size_t i = 0; i < texts.size(); ++i) {
    const TextItem& t = texts[i];
    scene::scene_set_text(s, t0 + static_cast<uint32_t>(i), t.x, t.y, t.color, t.size, t.align, false, t.text);
  }
}

uint32_t tone_color(const scene::ChartStyle& st, FundTone tone) {
  switch (tone) {
    case FundTone::Muted:
      return st.text_dim;
    case FundTone::Positive:
      return st.up;
    case FundTone::Negative:
      return st.down;
    case FundTone::Accent:
      return st.accent;
    case FundTone::Alert:
      return st.gold;
    default:
      return st.text;
  }
}

// Multiplies the user's text scale by the scene's scale; a value of zero or less counts as 1, so
// sizes cannot collapse.
float paint_scale(const scene::ChartStyle& st, const scene::PanelScene& s) {
  return (st.text_scale > 0 ? st.text_scale : 1.0f) * (s.scale > 0 ? s.scale : 1.0f);
}

void paint_fund_page(FundPanel& panel, const scene::ChartStyle& st, scene::PanelScene& scene) {
  const FundPage& pg = panel.page;
  const float W = panel.width, H = panel.height;
  const float z = paint_scale(st, scene);
  const float s = st.font_px * z;
  // The minimum of 6 keeps rows visible and keeps the later divisions by r away from zero.
  const float r = std::max(std::round(st.row_px * z * 1.25f), 6.0f);
  const float p = std::round(8 * z);
  const float cw = W - 2 * p;
  std::vector<RectItem> rects;
  std::vector<TextItem> texts;
  std::vector<RowBand> bands;
  std::vector<CardRect> cards;
  std::vector<FundLink> links;

  // Header.
  rects.push_back({0, 0, W, 1.4f * r, st.panel, 0});
  const std::string title = elide_to_width(pg.title, cw, s);
  texts.push_back({title, p, 0.7f * r, st.text, s, 0});
  // Three paddings are taken off: left edge, gap and right edge. The subtitle is dropped when too
  // little room remains beside the title.
  const float room = W - 3 * p - estimated_width(title, s);
  if (room >= 6 * (0.569f * s * scene::text_width_factor() + 0.01f) && !pg.subtitle.empty())
    texts.push_back({elide_to_width(pg.subtitle, room, s), W - p, 0.7f * r, st.text_dim, s, 2});
  float y = 1.4f * r + 2 * z;

  for (const FundLine& l : pg.notices) {
    texts.push_back({elide_to_width(l.text, cw, s), p, y + r / 2, tone_color(st, l.tone), s, 0});
    if (!l.action.empty()) links.push_back({0, y, W, r, l.action});
    y += r;
  }

  if (!pg.cards.empty()) {
    // Three cards share a line from a scaled width of 460. There, at scale 1, the inner width is
    // 444 and a card gets (444 - 12) / 3 = 144.
    const int n = W >= 460 * z ? 3 : 2;
    const float g = 6 * z;
    const float cwid = (cw - (n - 1) * g) / n;
    const float ch = 3.2f * r;
    for (size_t i = 0; i < pg.cards.size(); ++i) {
      const FundCard& c = pg.cards[i];
      const float x = p + static_cast<float>(i % n) * (cwid + g);
      const float yy = y + g + static_cast<float>(i / n) * (ch + g);
      rects.push_back({x, yy, cwid, ch, st.panel, 4 * z});
      const float inner = cwid - 16 * z;
      texts.push_back({elide_to_width(c.title, inner, 0.9f * s), x + 8 * z, yy + 0.6f * r, st.text_dim, 0.9f * s, 0});
      texts.push_back(
          {elide_to_width(c.value, inner, 1.45f * s), x + 8 * z, yy + 1.6f * r, tone_color(st, c.tone), 1.45f * s, 0});
      texts.push_back({elide_to_width(c.note, inner, 0.85f * s), x + 8 * z, yy + 2.6f * r, st.text_dim, 0.85f * s, 0});
      cards.push_back({x, yy, cwid, ch, i});
      // Only the bottom strip of the card, one row high, runs its action; the whole card is
      // recorded separately in cards.
      if (!c.action.empty()) links.push_back({x, yy + ch - r, cwid, r, c.action});
    }
    // Rounds up so that a part-filled line counts: 5 cards at 3 per line take 2 lines.
    const size_t card_rows = (pg.cards.size() + n - 1) / n;
    y += g + static_cast<float>(card_rows) * (ch + g);
  }

  // Worked out before the table because the number of rows that fit depends on it. One line is
  // reserved even without footer text.
  const float fh = static_cast<float>(std::max<size_t>(pg.footer.size(), 1)) * r + 4 * z;

  if (!pg.columns.empty()) {
    const std::vector<ColumnSpan> vis = layout_fund_columns(pg, W, z);
    const auto cell_x = [&](const ColumnSpan& v) { return pg.columns[v.column].right ? v.x + v.w - 6 * z : v.x; };
    rects.push_back({0, y, W, r, st.panel, 0});
    for (const ColumnSpan& v : vis) {
      const FundColumn& c = pg.columns[v.column];
      texts.push_back({elide_to_width(c.title, v.w - 6 * z, s), cell_x(v), y + r / 2, st.text_dim, s,
                       static_cast<uint8_t>(c.right ? 2 : 0)});
    }
    y += r;
    // Held at 1 or more before the cast, since a negative float has no valid size_t. With 256
    // pixels left and rows of 20, 12 rows fit.
    const size_t k = static_cast<size_t>(std::max(std::floor((H - y - fh) / r), 1.0f));
    const size_t rows = pg.rows.size();
    const float largest = static_cast<float>(rows > k ? rows - k : 0) * r;
    // Pulls the stored scroll back when the page got shorter or the panel taller: 30 rows with 12
    // fitting allow 18 rows of scroll, 360 pixels at a height of 20.
    panel.scroll = std::min(panel.scroll, largest);
    // Drawing starts on a whole row, so a scroll of 50 with rows of 20 begins at row 2.
    const size_t first = static_cast<size_t>(std::floor(panel.scroll / r));
    if (rows == 0) {
      texts.push_back({elide_to_width(pg.empty_text, cw, s), p, y + 0.7f * r, st.text_dim, s, 0});
    } else {
      for (size_t i = first; i < rows && i < first + k; ++i) {
        const FundRow& row = pg.rows[i];
        if (!row.caption.empty()) {
          rects.push_back({0, y, W, r, st.panel, 0});
          texts.push_back({elide_to_width(row.caption, cw, s), p, y + r / 2, st.accent, s, 0});
        } else {
          for (const ColumnSpan& v : vis) {
            // A row may hold fewer cells than there are columns; the missing ones stay blank.
            if (v.column >= row.cells.size()) continue;
            const FundCell& cell = row.cells[v.column];
            texts.push_back({elide_to_width(cell.text, v.w - 6 * z, s), cell_x(v), y + r / 2, tone_color(st, cell.tone),
                             s, static_cast<uint8_t>(pg.columns[v.column].right ? 2 : 0)});
          }
          // The band keeps the index into pg.rows, not the place on screen, so it stays right when
          // scrolled. Caption rows get no band.
          if (row.item || row.detail) bands.push_back({y, y + r, i});
        }
        y += r;
      }
    }
  }

  // The footer sits at the bottom edge, or directly below the content when that reaches further
  // down.
  const float yf = std::max(y, H - fh);
  rects.push_back({0, yf, W, H - yf, st.panel, 0});
  for (size_t i = 0; i < pg.footer.size(); ++i) {
    const FundLine& l = pg.footer[i];
    const float ly = yf + 2 * z + static_cast<float>(i) * r;
    texts.push_back({elide_to_width(l.text, cw, 0.85f * s), p, ly + r / 2, tone_color(st, l.tone), 0.85f * s, 0});
    // The click area follows the text's width plus padding, unlike notices, which take the full
    // row.
    if (!l.action.empty()) links.push_back({0, ly, std::min(W, estimated_width(l.text, 0.85f * s)) + p, r, l.action});
  }

  scene_write_items(scene, W, H, rects, texts);
  panel.row_bands = std::move(bands);
  panel.card_rects = std::move(cards);
  panel.links = std::move(links);
}

}  // namespace qx::fund_ui
