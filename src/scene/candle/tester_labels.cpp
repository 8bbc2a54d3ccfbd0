// The tester overlay's words: money amounts, order and position texts, and the label grid
// that keeps labels of the layers and marks from overlapping.
#include "scene/candle/tester.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "scene/candle/candle_chart.hpp"
#include "scene/candle/tester_detail.hpp"
#include "scene/nav/quad_util.hpp"

namespace qx::scene {
using namespace tester_detail;

// ---- money ----

void write_money_micros(TextBuf& out, int64_t micros) {
  // Rounds half away from zero to whole cents: 12,345,678 micros become 1235 cents. The 128-bit
  // type keeps the added 5000 and the later negation from overflowing at the int64 limits. The
  // sign is read after rounding, so -4,999 micros show no minus.
  const __int128 m = micros;
  const __int128 cents = m >= 0 ? (m + 5000) / 10000 : (m - 5000) / 10000;
  if (cents > 0) textbuf_push_str(out, "+");
  if (cents < 0) textbuf_push_str(out, "-");
  const unsigned __int128 mag =
      cents < 0 ? static_cast<unsigned __int128>(-cents) : static_cast<unsigned __int128>(cents);
  char buf[40];
  const size_t n = scene_write_digits(static_cast<uint64_t>(mag), 2, buf, sizeof buf);
  textbuf_push_str(out, "$");
  textbuf_push_str(out, std::string_view(buf, n));
}

// `diff` is price ticks times raw quantity. With tick_units 1, point_value 1,000,000, price_exp 2
// and qty_exp 0, a diff of 150 gives 150,000,000 / 100 = 1,500,000 micros. A product that
// overflows yields no value, and callers then leave the amount out.
std::optional<int64_t> pnl_micros(const core::Instrument& inst, __int128 diff) {
  __int128 v = 0;
  if (mul_ovf(diff, inst.tick_units, v) || mul_ovf(v, inst.point_value, v)) return std::nullopt;
  // The cap keeps the power of ten below within __int128, which holds nothing above 10^38.
  const uint32_t e = std::min<uint32_t>(uint32_t{inst.price_exp} + inst.qty_exp, 36);
  __int128 p = 1;
  for (uint32_t i = 0; i < e; ++i) p *= 10;
  return sat64(div_round(v, p));
}

// ---- labels ----

void overlay_label_make(OverlayLabel& l, const LabelInput& in, std::string_view text, float ax, float ay, uint8_t align,
                        float size, uint32_t color, uint64_t key, uint64_t tag, bool with_box, uint32_t box_color) {
  // Labels are overwritten in place, so bad input resets the whole label; otherwise its old text
  // and rect would remain.
  if (!std::isfinite(ax) || !std::isfinite(ay) || text.empty()) {
    l = OverlayLabel{};
    return;
  }
  l.len = copy_text(l.text, text);
  l.shown = 0;
  l.box = Quad{};
  l.tag = tag;
  // Counts UTF-8 characters by skipping continuation bytes, and does so on the copied text, so the
  // width belongs to what the label really holds.
  size_t n = 0;
  for (size_t i = 0; i < l.len; ++i)
    if ((static_cast<unsigned char>(l.text[i]) & 0xC0) != 0x80) ++n;
  const float fn = static_cast<float>(n);
  // Estimated width, 0.6021 of the size per character plus 0.01: ten characters at size 12 give
  // about 72.35.
  const float width = fn * 0.01f + (6021.0f * fn / 10000.0f) * size;
  const float xl = align == 0 ? ax : align == 1 ? ax - 0.5f * width : ax - width;
  l.anchor[0] = ax;
  l.anchor[1] = ay;
  l.color = color;
  l.size = size;
  l.align = align;
  l.key = key;
  const float s = in.s;
  l.rect[0] = xl - 2 * s;
  l.rect[1] = ay - size / 2;
  l.rect[2] = xl + width + 2 * s;
  l.rect[3] = ay + size / 2;
  const Rect& p = in.plot;
  // Tests the bare text extent; the 2 * s side padding in `rect` serves only to keep neighbours
  // apart.
  l.inside = xl >= p.x && ay - size / 2 >= p.y && xl + width <= p.x + p.w && ay + size / 2 <= p.y + p.h;
  if (with_box)
    l.box = make_quad(std::max(xl - 3 * s, p.x), std::max(ay - size / 2 - s, p.y), width + 6 * s, size + 2 * s,
                      box_color, 3 * s);
}

namespace {

// Strict comparisons: rectangles that merely share an edge do not overlap.
bool overlaps(const float a[4], const float b[4]) {
  return a[2] > b[0] && a[0] < b[2] && a[3] > b[1] && a[1] < b[3];
}

struct CellRange {
  uint32_t c0, c1, r0, r1;
};

CellRange cell_range(const LabelGrid& g, const float r[4]) {
  // Negative and NaN positions go to cell 0 before the unsigned cast, and large ones to the last
  // cell, so labels outside the plot still meet in the edge cells.
  const auto clampi = [](double v, uint32_t n) {
    if (!(v > 0)) return uint32_t{0};
    return static_cast<uint32_t>(std::min<double>(v, n - 1));
  };
  return {clampi(std::floor((r[0] - g.ox) / g.cw), g.cols), clampi(std::floor((r[2] - g.ox) / g.cw), g.cols),
          clampi(std::floor((r[1] - g.oy) / g.ch), g.rows), clampi(std::floor((r[3] - g.oy) / g.ch), g.rows)};
}

// Visits cells in row-major order, both ends included. A label spanning several cells is met once
// in each, so callbacks must tolerate repeats.
template <class Fn>
void for_cells(const LabelGrid& g, const float r[4], Fn&& fn) {
  const CellRange c = cell_range(g, r);
  for (uint32_t row = c.r0; row <= c.r1; ++row)
    for (uint32_t col = c.c0; col <= c.c1; ++col) fn(row * g.cols + col);
}

// std::greater turns the standard max-heap into a min-heap: the smallest key comes out first.
void heap_push(LabelGrid& g, uint64_t key, uint32_t id) {
  g.heap.emplace_back(key, id);
  std::push_heap(g.heap.begin(), g.heap.end(), std::greater<>{});
}

}  // namespace

// Aims at cells of about 64 by 16: an 800 by 400 plot gets 13 columns and 25 rows. Cell sides stay
// at least 1, so a plot with no area causes no division by zero.
void label_grid_reset(LabelGrid& g, const Rect& plot) {
  g.cols = static_cast<uint32_t>(std::clamp(std::ceil(plot.w / 64.0f), 1.0f, 1024.0f));
  g.rows = static_cast<uint32_t>(std::clamp(std::ceil(plot.h / 16.0f), 1.0f, 1024.0f));
  if (!(plot.w > 0)) g.cols = 1;
  if (!(plot.h > 0)) g.rows = 1;
  g.cw = std::max(plot.w / static_cast<float>(g.cols), 1.0f);
  g.ch = std::max(plot.h / static_cast<float>(g.rows), 1.0f);
  g.ox = plot.x;
  g.oy = plot.y;
  g.cells.resize(size_t{g.cols} * g.rows);
  for (auto& c : g.cells) c.clear();
  for (auto& e : g.ids) e.registered = e.visible = 0;
  g.heap.clear();
  g.changed.clear();
}

// The smaller key wins. Hidden labels block nobody, and neither do labels with an equal key.
bool label_grid_blocked(const LabelGrid& g, uint32_t id, const float rect[4], uint64_t key) {
  bool blocked = false;
  for_cells(g, rect, [&](uint32_t cell) {
    if (blocked) return;
    for (uint32_t other : g.cells[cell]) {
      const auto& e = g.ids[other];
      if (other != id && e.visible && e.key < key && overlaps(e.rect, rect)) {
        blocked = true;
        return;
      }
    }
  });
  return blocked;
}

// The id must not be registered already, or its cells would list it twice while removal takes out
// one entry per cell. Labels with larger keys are not judged again here; unless labels are placed
// in ascending key order, a cascade and a settle must follow.
bool label_grid_place(LabelGrid& g, uint32_t id, const float rect[4], uint64_t key) {
  if (id >= kGridIds) return false;
  auto& e = g.ids[id];
  std::memcpy(e.rect, rect, sizeof e.rect);
  e.key = key;
  e.registered = 1;
  for_cells(g, rect, [&](uint32_t cell) { g.cells[cell].push_back(id); });
  e.visible = label_grid_blocked(g, id, rect, key) ? 0 : 1;
  g.changed.push_back(id);
  return e.visible != 0;
}

// Queues the overlapping labels that a change at `rect` can affect. Smaller keys never depend on
// larger ones, so they are skipped.
void label_grid_cascade(LabelGrid& g, uint64_t key, const float rect[4], uint32_t id) {
  for_cells(g, rect, [&](uint32_t cell) {
    for (uint32_t other : g.cells[cell]) {
      const auto& e = g.ids[other];
      if (other != id && e.registered && e.key > key && overlaps(e.rect, rect)) heap_push(g, e.key, other);
    }
  });
}

// Taking the smallest key first means every possible blocker is already final, and only larger
// keys are added, so the loop ends. Say 1 overlaps 2 and 2 overlaps 3: once 1 is removed, 2
// appears and 3 is then hidden.
void label_grid_settle(LabelGrid& g) {
  while (!g.heap.empty()) {
    std::pop_heap(g.heap.begin(), g.heap.end(), std::greater<>{});
    const auto [key, id] = g.heap.back();
    g.heap.pop_back();
    auto& e = g.ids[id];
    // Drops entries whose label was removed or placed again under another key after being queued.
    if (!e.registered || e.key != key) continue;
    const uint8_t v = label_grid_blocked(g, id, e.rect, key) ? 0 : 1;
    if (v == e.visible) continue;
    e.visible = v;
    g.changed.push_back(id);
    label_grid_cascade(g, key, e.rect, id);
  }
}

// Finds the cells again from the stored rect, which must be unchanged since placement. Clearing
// the flags first keeps the label out of the cascade.
void label_grid_remove(LabelGrid& g, uint32_t id) {
  if (id >= kGridIds || !g.ids[id].registered) return;
  auto& e = g.ids[id];
  const bool was_visible = e.visible != 0;
  e.registered = e.visible = 0;
  g.changed.push_back(id);
  for_cells(g, e.rect, [&](uint32_t cell) {
    auto& list = g.cells[cell];
    for (size_t k = 0; k < list.size(); ++k)
      if (list[k] == id) {
        list[k] = list.back();
        list.pop_back();
        break;
      }
  });
  // A hidden label blocked nobody, so its removal can change no other label.
  if (was_visible) {
    label_grid_cascade(g, e.key, e.rect, id);
    label_grid_settle(g);
  }
}

// ---- order texts ----

namespace {

void push_price(TextBuf& t, const core::Instrument& inst, int64_t price) {
  push_price_ticks(t, price, inst.tick_units, inst.price_exp);
}

void push_size(TextBuf& t, int64_t v, uint8_t qty_exp) {
  char buf[48];
  const size_t n = scene_fmt_size(number_detail_mode(), v, qty_exp, false, buf, sizeof buf);
  textbuf_push_str(t, std::string_view(buf, n));
}

// " (+$12.00)" for a stop or target: what it makes against the position or the entry order.
void push_bracket_money(TextBuf& t, const TesterOverlay& ov, const WorkingOrder& o) {
  __int128 count = 0, cost = 0;
  if (ov.position != 0) {
    count = ov.position < 0 ? -static_cast<__int128>(ov.position) : ov.position;
    cost = ov.cost;
  } else {
    // Without a position, the last listed entry order on the opposite side serves as a one-unit
    // position at its price.
    for (size_t k = ov.orders.size(); k-- > 0;) {
      const WorkingOrder& e = ov.orders[k];
      if (e.role == 1 && (e.side == 1 || e.side == 2) && e.side != o.side) {
        count = 1;
        cost = e.price;
        break;
      }
    }
    if (count == 0) return;
  }
  // An amount below 1 stands for the whole count.
  const __int128 q = o.amount < 1 ? count : o.amount;
  __int128 a = 0, g = 0;
  if (mul_ovf(o.price, count, a)) return;
  // Multiplies by the amount before dividing, so the average price is never rounded. With 3 held
  // at cost 30,000, selling 2 at 10,050 gives 150 * 2 / 3 = 100.
  a -= cost;
  if (mul_ovf(a, q, g)) return;
  g = div_round(g, count);
  // An order that is not a sell closes a short, which gains as the price falls.
  if (o.side != 2) g = -g;
  const auto money = pnl_micros(ov.instrument, g);
  if (!money) return;
  textbuf_push_str(t, " (");
  write_money_micros(t, *money);
  textbuf_push_str(t, ")");
}

}  // namespace

void tester_order_texts(TesterOverlay& ov) {
  ov.order_texts_dirty = false;
  const core::Instrument& inst = ov.instrument;
  for (const WorkingOrder& o : ov.orders) {
    TextBuf t;
    const auto price_amount = [&] {
      push_price(t, inst, o.price);
      textbuf_push_str(t, " x");
      push_size(t, o.amount, inst.qty_exp);
    };
    if (o.role == 5 || o.role == 6) {
      textbuf_push_str(t, o.role == 5 ? "Exit " : "Flatten ");
      price_amount();
    } else if (o.role == 2 || o.role == 3 || o.role == 4) {
      textbuf_push_str(t, o.role == 3 ? "TP " : "SL ");
      push_price(t, inst, o.price);
      push_bracket_money(t, ov, o);
    } else {
      textbuf_push_str(t, o.side == 1 ? "Buy" : o.side == 2 ? "Sell" : "Order");
      textbuf_push_str(t, " ");
      if (o.note_len) {
        textbuf_push_str(t, std::string_view(o.note, o.note_len));
        textbuf_push_str(t, " ");
      }
      price_amount();
    }
    PriceSegment& seg = ov.segments[o.segment];
    // Zero-filled because the comparison covers all 48 bytes, including those past the text. The
    // version rises only when the label really changes.
    char fresh[48] = {};
    const uint8_t n = copy_text(fresh, textbuf_as_str(t));
    if (n != seg.label_len || std::memcmp(fresh, seg.label, sizeof fresh) != 0) {
      std::memcpy(seg.label, fresh, sizeof fresh);
      seg.label_len = n;
      seg.version += 1;
    }
  }
}

// Returns empty text when flat or when the average falls outside the 52-bit limit; without a valid
// last price only the money part is missing.
TextBuf tester_position_text(const TesterOverlay& ov) {
  TextBuf t;
  if (ov.position == 0) return t;
  const int64_t n = ov.position < 0 ? -ov.position : ov.position;
  const __int128 avg = div_round(ov.cost, n);
  if (!(avg > -kLimit52 && avg < kLimit52)) return t;
  textbuf_push_str(t, ov.position > 0 ? "Long " : "Short ");
  push_size(t, n, ov.instrument.qty_exp);
  textbuf_push_str(t, " @ ");
  push_price(t, ov.instrument, static_cast<int64_t>(avg));
  if (ov.last_price && valid52(*ov.last_price)) {
    // Uses the full cost, not the rounded average: 3 long at cost 30,100 show an average of
    // 10,033, yet at 10,050 the diff is 50, not 51.
    const __int128 value = static_cast<__int128>(*ov.last_price) * n;
    const __int128 diff = ov.position > 0 ? value - ov.cost : ov.cost - value;
    if (const auto money = pnl_micros(ov.instrument, diff)) {
      textbuf_push_str(t, "  ");
      write_money_micros(t, *money);
    }
  }
  return t;
}

}  // namespace qx::scene
