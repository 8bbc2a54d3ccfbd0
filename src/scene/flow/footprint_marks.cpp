// Footprint bar marks and axes: spine, busiest row and POC outline, value
// area, summary box, footer, developing and naked-POC lines, price labels with
// grid, time labels, the title and the acceptance label.
#include <algorithm>
#include <cmath>
#include <limits>

#include "scene/flow/draw_util.hpp"
#include "scene/flow/footprint_detail.hpp"
#include "scene/keep_clear.hpp"
#include "scene/nav/quad_util.hpp"

namespace qx::scene {

using namespace flow;

namespace {

// Draws what lies over and around the cells: per-column marks, then the axes, titles and the
// acceptance pane. The per-column pass reads the rows that fp_draw_cells left in the state,
// records the busiest row for hovering and appends one developing point. The axes pass joins those
// points into lines, so it has to run after the columns' marks. It also keeps the number of naked
// lines, price labels and time labels in use, so that the next rebuild can hide the surplus. The
// acceptance pane is fed from the whole view, not just from the visible columns.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Pixel span of the row holding a price, clamped into the main pane.
std::pair<float, float> row_span(const FpFrame& f, int64_t price) {
  // The price is first rounded down to its row: 17 with 5 ticks per row asks for the span starting
  // at 15. A row outside the pane collapses to zero height at the nearer edge instead of
  // disappearing, so callers that need a visible row test the height.
  const int64_t rt = f.st.row_ticks;
  auto [a, b] = price_scale_row_span(f.st.price_scale, sat_mul(floor_div(price, rt), rt), static_cast<uint32_t>(rt));
  const float lo = f.L.pane_top, hi = f.L.pane_top + f.L.pane_h;
  return {std::clamp(a, lo, hi), std::clamp(b, lo, hi)};
}

// Writes one centred line of the summary box, or hides its slot when the text is empty or wider
// than the column less a margin on each side. With row_px = 14 the rows 0, 1 and 2 are centred 7,
// 21 and 35 below the footer.
void summary_row(FpFrame& f, uint32_t slot, float x, uint32_t row, std::string_view text, Rgba color) {
  const FootprintLayout& L = f.L;
  const float avail = f.w - 2 * L.scale;
  const float tw = static_cast<float>(char_count(text)) * (0.6021f * L.font_px + 0.01f);
  if (text.empty() || tw > avail) {
    scene_hide_text(f.scene, slot);
    return;
  }
  scene_set_text(f.scene, slot, x + f.w / 2, L.footer_bottom + (static_cast<float>(row) + 0.5f) * L.row_px, color,
                 L.font_px, 1, true, text);
}

}  // namespace

// Expects st.rows[i] to be filled for this column and st.hover to end with this column's entry,
// since that last entry is written without a check.
void fp_draw_marks(FpFrame& f, uint32_t i, const FootprintColumn& c, float x) {
  FootprintState& st = f.st;
  const FootprintSettings& set = st.settings;
  const FootprintLayout& L = f.L;
  const ChartStyle& S = f.style;
  const FootprintColumnSlots& sl = st.slots[i];
  const std::vector<FootprintRow>& rows = st.rows[i];
  const float sc = L.scale, w = f.w;
  const uint8_t mode = st.cell_mode;
  // Same test as in fp_draw_cells: true when a row may carry one number on each side of the
  // middle, which is where the spine then has to stand.
  const bool two_numbers = mode == 0 &&
                           !(set.box_size == 0 && set.coloring != FpColoring::None &&
                             (set.content == FpContent::Delta || set.content == FpContent::Volume ||
                              set.content == FpContent::CentredDelta)) &&
                           (set.content == FpContent::BidAsk || set.content == FpContent::CentredBidAsk);

  // Spine.
  std::array<Quad, 7> sq{};
  // A high of 0 or an inverted range means there is no bar to show; the spine slots are still
  // written below with the empty quads.
  if (set.spine && c.high != 0 && c.high >= c.low) {
    const Rgba col = c.close >= c.open ? S.body_up : S.body_down;
    const float spine = 9 * sc;
    // Centred when alone or between two numbers, otherwise inside the strip at the right edge: w =
    // 80 at scale 1 puts it at 75.5.
    const float cx = mode == 3 || two_numbers ? x + w / 2 : x + w - spine * 0.5f;
    const auto [top, _h] = row_span(f, c.high);
    const auto [_l, bottom] = row_span(f, c.low);
    // Mutes the cells behind the spine so that it stays legible. Mode 3 draws no cells and needs
    // no backdrop.
    if (mode != 3) sq[0] = make_quad(cx - spine / 2, top, spine, bottom - top, alpha_mul(S.bg, 0.55));
    const float stem = std::max(sc, 1.0f);
    sq[1] = make_quad(cx - stem / 2, top, stem, bottom - top, col);
    const float t = std::max(2 * sc, 1.5f);
    // Middle of the price's row, kept a tick's thickness away from the pane's edges so that the
    // open and close ticks are not cut off.
    const auto mid_of = [&](int64_t p) {
      const auto [a, b] = row_span(f, p);
      return std::clamp((a + b) / 2, L.pane_top + t, L.pane_top + L.pane_h - t);
    };
    const float yo = mid_of(c.open), yc = mid_of(c.close);
    const float body_top = std::min(yo, yc);
    // An open equal to the close would give a body without height, so it gets at least two scaled
    // pixels; the next line then keeps that body from running past the bottom of the pane.
    float bh = std::max(std::fabs(yo - yc), 2 * std::max(sc, 1.0f));
    bh = std::min(bh, std::max(L.pane_top + L.pane_h - body_top, 1.0f));
    // In mode 3 the body is the main drawing and follows the column, 40% of its width between 3
    // and 12 scaled pixels: w = 20 gives 8. Beside cells it stays at 5.
    const float bw = mode == 3 ? std::clamp(0.4f * w, 3 * sc, 12 * sc) : 5 * sc;
    sq[2] = make_quad(cx - bw / 2, body_top, bw, bh, col, std::min(0.4f * bw, bh / 2));
    const float tick = mode == 3 ? 3 * sc : std::max((spine - bw) / 2, 1.5f * sc);
    // The open is ticked to the left of the body and the close to the right, each at its own row's
    // middle.
    sq[3] = make_quad(cx - bw / 2 - tick, yo - t / 2, tick, t, col);
    sq[4] = make_quad(cx + bw / 2, yc - t / 2, tick, t, col);
    // A frame around the range makes sense only with some height; under 2 pixels its borders would
    // run into each other.
    if (bottom - top >= 2)
      sq[5] =
          make_quad(x, top, w, bottom - top, alpha_mul(col, 0.03), 3 * sc, std::max(sc, 1.0f), alpha_mul(col, 0.35));
    const auto [ct, cb] = row_span(f, c.close);
    if (cb - ct >= 2 && mode != 3)
      sq[6] = make_quad(x, ct, w, cb - ct, alpha_mul(col, 0.02), 0, std::max(1.2f * sc, 1.0f), alpha_mul(col, 0.85));
  }
  put_quad(f.scene, sl.backdrop, sq[0]);
  // Element 0 went to the backdrop slot, so spine slot q takes element q + 1. Adding a quad means
  // changing the array size, this loop and the column's slots together.
  for (uint32_t q = 0; q < 6; ++q) put_quad(f.scene, sl.spine + q, sq[q + 1]);

  // Busiest row and POC outline: on equal totals the later (higher) row wins.
  const FootprintRow* busy = nullptr;
  for (const FootprintRow& r : rows)
    if (!busy || sat_add(r.sold, r.bought) >= sat_add(busy->sold, busy->bought)) busy = &r;
  // Rows without volume do not count as busiest. The choice is made among the display rows, so it
  // covers what is in the pane and can differ from c.poc.
  const bool busy_ok = busy && sat_add(busy->sold, busy->bought) >= 1;
  st.hover.back().poc = busy_ok ? busy->low : 0;
  std::array<Line, 4> pl{};
  // c.poc only switches the outline on; its position comes from the busiest display row, which
  // also has to be at least 2 pixels high.
  if (set.show_poc && c.poc != 0 && busy_ok && busy->y_bottom - busy->y_top >= 2) {
    // Lines are centred on their coordinates, so moving each in by half its width keeps the
    // outline inside the row and off the neighbouring ones.
    const float lw = std::max(sc, 1.0f), h = lw / 2;
    const Rgba pc = alpha_mul(S.accent_2, 0.6);
    const float t = busy->y_top + h, b = busy->y_bottom - h, l = x + h, r = x + w - h;
    pl = {make_line(x, t, x + w, t, lw, pc), make_line(x, b, x + w, b, lw, pc),
          make_line(l, busy->y_top, l, busy->y_bottom, lw, pc), make_line(r, busy->y_top, r, busy->y_bottom, lw, pc)};
  }
  for (uint32_t l = 0; l < 4; ++l) put_line(f.scene, sl.poc_lines + l, pl[l]);

  // Value area.
  Quad va = kNoQuad;
  // NaN stands for no value area. It travels into the developing point below, where fp_draw_axes
  // breaks the line instead of drawing to a false position.
  float va_top = kNaN, va_bottom = kNaN;
  if (c.va_valid == 1) {
    // Taking max and min accepts the two bounds in either order and keeps the height from turning
    // negative.
    va_top = row_span(f, std::max(c.va_high, c.va_low)).first;
    va_bottom = row_span(f, std::min(c.va_high, c.va_low)).second;
    va = make_quad(x, va_top, w, va_bottom - va_top, alpha_mul(S.text, 0.06));
  }
  put_quad(f.scene, sl.va, va);

  // kNoDelta marks a bar whose delta is unknown, which is different from 0: unknown is dim, while
  // 0 takes the up colour.
  const bool has_delta = c.bar_delta != kNoDelta;
  const Rgba dcol = !has_delta ? S.text_dim : c.bar_delta < 0 ? S.body_down : S.body_up;
  // Summary box.
  if (set.show_summary) {
    put_quad(f.scene, sl.summary_quad, make_quad(x, L.footer_bottom + 1, w, 3 * L.row_px - 2, alpha_mul(dcol, 0.16)));
    TextBuf t0, t1, t2;
    textbuf_push_str(t0, "V ");
    textbuf_push_size(t0, c.bar_volume, f.inst.qty_exp, false);
    summary_row(f, sl.summary_text, x, 0, textbuf_as_str(t0), S.text);
    if (!has_delta) {
      textbuf_push_str(t1, "D n/a");
    } else {
      textbuf_push_str(t1, "D ");
      textbuf_push_size(t1, c.bar_delta, f.inst.qty_exp, true);
      // Remembers the length before the percentage so that it can be cut off again if the whole
      // line turns out too wide.
      const uint8_t cut = t1.len;
      textbuf_push_str(t1, c.bar_delta < 0 ? " -" : " +");
      // Tenths of a percent, computed in 128 bits so the product cannot overflow: delta -25 on
      // volume 200 gives -125, shown as -12.5%. The sign is written from bar_delta, because a
      // small negative share truncates to 0 and would lose it.
      const __int128 per = c.bar_volume >= 1 ? static_cast<__int128>(c.bar_delta) * 1000 / c.bar_volume : 0;
      const unsigned __int128 mag =
          per < 0 ? static_cast<unsigned __int128>(-per) : static_cast<unsigned __int128>(per);
      char num[48];
      const size_t n = scene_write_digits(static_cast<uint64_t>(mag), 1, num, sizeof num);
      textbuf_push_str(t1, std::string_view(num, n));
      textbuf_push_str(t1, "%");
      if (static_cast<float>(char_count(textbuf_as_str(t1))) * (0.6021f * L.font_px + 0.01f) > w - 2 * sc) t1.len = cut;
    }
    summary_row(f, sl.summary_text + 1, x, 1, textbuf_as_str(t1), dcol);
    // Without a POC the text stays empty, and summary_row then hides the slot.
    if (c.poc != 0) {
      textbuf_push_str(t2, "POC ");
      push_price(t2, c.poc, f.inst.tick_units, f.inst.price_exp);
    }
    summary_row(f, sl.summary_text + 2, x, 2, textbuf_as_str(t2), S.accent_2);
  }

  // Footer.
  if (set.footer) {
    const float z = std::min(0.9f * L.font_px, L.row_px);
    const float y = L.pane_bottom + L.row_px / 2;
    TextBuf d, v;
    if (has_delta) textbuf_push_size(d, c.bar_delta, f.inst.qty_exp, true);
    textbuf_push_size(v, c.bar_volume, f.inst.qty_exp, false);
    const std::string_view ds = textbuf_as_str(d), vs = textbuf_as_str(v);
    const float dw = scene_text_width(ds, z, true), vw = scene_text_width(vs, z, true);
    const Rgba dc = has_delta && c.bar_delta < 0 ? S.body_down : S.body_up;
    const float mid = x + w / 2;
    bool a = false, b = false;
    // Both numbers need a gap of 6 scaled pixels: widths of 30 and 40 at scale 1 need 76. Below
    // that the delta is shown alone in the middle, and the volume only when there is no delta or
    // the delta does not fit.
    if (w >= 6 * sc + dw + vw) {
      scene_set_text(f.scene, sl.footer_text, mid - 3 * sc, y, dc, z, 2, true, ds);
      scene_set_text(f.scene, sl.footer_text + 1, mid + 3 * sc, y, S.text_dim, z, 0, true, vs);
      a = b = true;
    } else if (!ds.empty() && w >= dw) {
      scene_set_text(f.scene, sl.footer_text, mid, y, dc, z, 1, true, ds);
      a = true;
    } else if (w >= vw) {
      scene_set_text(f.scene, sl.footer_text + 1, mid, y, S.text_dim, z, 1, true, vs);
      b = true;
    }
    // With an unknown delta the wide branch still sets a to true, so the empty text is tested as
    // well.
    if (!a || ds.empty()) scene_hide_text(f.scene, sl.footer_text);
    if (!b) scene_hide_text(f.scene, sl.footer_text + 1);
  }

  // Developing point.
  if (set.developing) {
    // Aims at the middle of the row that starts at the POC: 15 with 5 ticks per row gives 17.
    const float poc_y =
        c.poc != 0
            ? static_cast<float>(fp_y(f, static_cast<double>(c.poc) + (static_cast<double>(st.row_ticks) - 1) / 2))
            : kNaN;
    // Field order is x, POC, value area top, value area bottom; fp_draw_axes reads the last three
    // by index. Points have to be appended in column order, as neighbours are joined.
    st.developing_points.push_back({x + w / 2, poc_y, va_top, va_bottom});
  }
}

// Runs once per rebuild, after the columns: it uses the collected developing points and hides what
// the previous rebuild drew beyond the present counts.
void fp_draw_axes(FpFrame& f) {
  FootprintState& st = f.st;
  const FootprintLayout& L = f.L;
  const ChartStyle& S = f.style;
  const core::Instrument& inst = f.inst;
  const float sc = L.scale;

  // Developing lines between consecutive points.
  if (st.settings.developing) {
    const auto& pts = st.developing_points;
    // Point i owns the three lines of slot set i and leads to point i + 1. The last point has no
    // successor, so its lines are put back empty.
    for (size_t i = 0; i < pts.size() && i < st.slots.size(); ++i) {
      const uint32_t base = st.slots[i].dev_lines;
      std::array<Line, 3> l{};
      if (i + 1 < pts.size()) {
        const auto& a = pts[i];
        const auto& b = pts[i + 1];
        const auto seg = [&](int k, float width, Rgba c) {
          // A segment needs both ends; one NaN leaves a gap there and does not disturb the other
          // two lines.
          if (std::isfinite(a[k]) && std::isfinite(b[k])) return make_line(a[0], a[k], b[0], b[k], width, c);
          return kNoLine;
        };
        l = {seg(1, std::max(2 * sc, 1.0f), S.accent_2), seg(2, std::max(sc, 1.0f), alpha_mul(S.text, 0.55)),
             seg(3, std::max(sc, 1.0f), alpha_mul(S.text, 0.55))};
      }
      for (uint32_t k = 0; k < 3; ++k) put_line(f.scene, base + k, l[k]);
    }
  }

  // Naked POCs.
  const TimeAxisView& ax = st.axis;
  const size_t nvis = std::min(f.vis.size(), st.slots.size());
  // Right edge of the last visible column. It uses the drawn width f.w for that column rather than
  // the full pitch, and stops at the end of the content area.
  const float end_x =
      std::min(nvis ? st.columns_x0 + static_cast<float>(nvis - 1) * st.column_px + f.w : st.columns_x0, L.content_w);
  uint32_t naked = 0;
  for (const NakedPoc& p : f.view.naked_pocs) {
    if (naked >= 32) break;
    // A POC from a bar left of the view starts at 0, so its line enters from the edge.
    const float sx = std::clamp(static_cast<float>(time_axis_bar_x(ax, 0, p.bar_index)), 0.0f, L.content_w);
    const float y =
        static_cast<float>(fp_y(f, static_cast<double>(p.price) + (static_cast<double>(st.row_ticks) - 1) / 2));
    // The negated comparisons also reject NaN. A skipped entry uses up no slot, so the lines stay
    // packed from the first slot on.
    if (!(sx < end_x) || !(y >= L.pane_top) || y > L.pane_top + L.pane_h) continue;
    put_line(f.scene, L.naked_lines + naked++,
             make_line(sx, y, end_x, y, std::max(sc, 1.0f), alpha_mul(S.accent_2, 0.35)));
  }
  // st.naked_lines still holds the previous rebuild's count here, so this has to come before it is
  // overwritten.
  scene_hide_lines(f.scene, L.naked_lines + naked, L.naked_lines + st.naked_lines);
  st.naked_lines = naked;

  // Price labels and grid.
  const PriceScale& ps = st.price_scale;
  // Labels should be about 40 scaled pixels apart: at 0.5 px per tick and scale 1 that asks
  // step_125 for 80 ticks. The floor of 1 keeps the step from falling below one tick when zoomed
  // in.
  const int64_t step = static_cast<int64_t>(step_125(std::max(1.0, 40 * sc / st.px_per_tick)));
  // Converting a double outside the int64 range is undefined in C++, so large values are pinned
  // just before the limit and NaN becomes 0.
  const auto to_tick = [](double v) {
    const double r = std::round(v);
    return r != r ? 0 : r >= 9.2e18 ? INT64_MAX : r <= -9.2e18 ? INT64_MIN : static_cast<int64_t>(r);
  };
  const int64_t bottom = to_tick(price_scale_value_at_y(ps, ps.top + ps.height - 1 + 0.5));
  const int64_t top = to_tick(price_scale_value_at_y(ps, ps.top + 0.5));
  uint32_t labels = 0;
  int64_t p = floor_div(bottom, step);
  // First multiple of the step at or above the bottom: with step 20, bottom 103 starts at 120 and
  // bottom 100 at 100.
  p = sat_mul(p, step) < bottom ? sat_mul(p + 1, step) : sat_mul(p, step);
  for (; labels < 32 && p <= top; p = sat_add(p, step)) {
    const float y = static_cast<float>(price_scale_y(ps, static_cast<double>(p)));
    TextBuf t;
    push_price(t, p, inst.tick_units, inst.price_exp);
    // A label the host's button over the axis would cut in half is left out.
    const float lx = L.axis_x + 4 * sc;
    if (text_under_cover(f.scene, lx, y, L.font_px, 0, true, textbuf_as_str(t)))
      scene_hide_text(f.scene, L.price_texts + labels);
    else
      scene_set_text(f.scene, L.price_texts + labels, lx, y, S.text_dim, L.font_px, 0, true, textbuf_as_str(t));
    // Rounded and moved by half a pixel, the one pixel line covers a single pixel row instead of
    // blurring over two.
    const float gy = std::round(y) + 0.5f;
    put_line(f.scene, L.grid_lines + labels, make_line(0, gy, L.axis_x, gy, 1, alpha_mul(S.grid, 0.7)));
    // Text and grid line share this index, so it advances even when the label was hidden; the grid
    // line remains.
    ++labels;
    if (step <= 0 || p > INT64_MAX - step) break;  // a broken step draws one label, never wraps
  }
  for (uint32_t j = labels; j < st.price_labels; ++j) {
    scene_hide_text(f.scene, L.price_texts + j);
    put_line(f.scene, L.grid_lines + j, kNoLine);
  }
  st.price_labels = labels;

  // Time labels on every N-th bar.
  const int64_t N = static_cast<int64_t>(std::max(1.0f, std::ceil(90 * sc / st.column_px)));
  uint32_t tl = 0;
  for (size_t k = 0; k < nvis && tl < 32; ++k) {
    const FootprintColumn& c = f.vis[k];
    // Counted by bar index rather than by position on screen, so labels stay with their bars while
    // the chart scrolls.
    if (c.bar_index % N != 0) continue;
    TextBuf t;
    push_clock(t, c.start_ns, inst.session, false);
    scene_set_text(f.scene, L.time_texts + tl++, st.columns_x0 + (static_cast<float>(k) + 0.5f) * st.column_px,
                   L.time_row_top + L.row_px / 2, S.text_dim, L.font_px, 1, false, textbuf_as_str(t));
  }
  scene_hide_texts(f.scene, L.time_texts + tl, L.time_texts + st.time_labels);
  st.time_labels = tl;

  // Title.
  TextBuf title;
  textbuf_push_str(title, inst.symbol.view());
  textbuf_push_str(title, " - Footprint");
  textbuf_push_str(title, "  rows: ");
  push_price(title, st.row_ticks, inst.tick_units, inst.price_exp);
  if (f.view.columns.size() <= 7) textbuf_push_str(title, " (latest trades only)");
  scene_set_text(f.scene, L.title_text, 4 * sc, L.row_px / 2, S.text, L.font_px, 0, false, textbuf_as_str(title));

  if (L.acceptance_h > 0) {
    scene_set_text(f.scene, L.acceptance_label, 4 * sc, L.acceptance_top + 2 * sc + 0.6f * L.font_px, S.text_dim,
                   L.font_px, 0, false, "Acceptance");
    fp_draw_acceptance(f);
  }
}

namespace {

// Adapter for the callback that acceptance_draw takes: ctx must point to a TimeAxisView, which is
// why &st.axis is passed along with it.
double acceptance_bar_x(const void* ctx, int64_t bar_index) {
  return time_axis_bar_x(*static_cast<const TimeAxisView*>(ctx), 0, bar_index);
}

}  // namespace

// Flattens the view's columns into one array of bars and one of cells, computes the result over
// all of them and draws it for the visible index range.
void fp_draw_acceptance(FpFrame& f) {
  FootprintState& st = f.st;
  const FootprintLayout& L = f.L;
  const float sc = L.scale;
  // The pane's bars are keyed by bar index, so the time axis places them on their columns.
  st.acceptance_bars.clear();
  st.acceptance_cells.clear();
  for (const FootprintColumn& c : f.view.columns) {
    AcceptanceInputBar b;
    b.open = c.open;
    b.close = c.close;
    b.start = b.end = c.bar_index;
    // Bars refer to their cells by offset and count, not by pointer, because the shared vector may
    // reallocate while it grows. With 5 cells stored and 3 added, first_cell is 5 and cell_count
    // 3.
    b.first_cell = static_cast<uint32_t>(st.acceptance_cells.size());
    int64_t delta = 0;
    for (const FootprintViewCell& cell : fp_cells(f.view, c)) {
      st.acceptance_cells.push_back({cell.price, cell.sold, cell.bought});
      delta = sat_add(delta, sat_sub(cell.bought, cell.sold));
    }
    // The bar's own delta has priority; the sum over its cells fills in when that is unknown.
    b.delta = c.bar_delta != kNoDelta ? c.bar_delta : delta;
    b.cell_count = static_cast<uint32_t>(st.acceptance_cells.size()) - b.first_cell;
    st.acceptance_bars.push_back(b);
  }
  AcceptanceLayer& acc = st.acceptance;
  // 0 means the pane follows the footprint's row size, which is raised to at least 1 tick.
  const uint32_t own_rows = acc.settings.row_ticks;
  acceptance_compute(st.acceptance_bars, st.acceptance_cells, own_rows != 0 ? own_rows : std::max(st.row_ticks, 1u),
                     acc.settings.detail, acc.settings.compare, acc.bars);
  acc.message.clear();
  acc.number_left_limit = 4 * sc + 5.165f * L.font_px * text_width_factor() + 0.1f + 6 * sc;
  const Rect pane{0, L.acceptance_top + 2 * sc, L.content_w, std::max(L.acceptance_h - 4 * sc, 0.0f)};
  const size_t nvis = std::min(f.vis.size(), st.slots.size());
  // Bar indices of the first and last visible columns, or 0 for both when none is visible, since
  // front() on an empty span is undefined.
  const int64_t first = nvis ? f.vis.front().bar_index : 0, last = nvis ? f.vis[nvis - 1].bar_index : 0;
  acceptance_draw(acc, f.scene, L.acceptance, pane, acceptance_bar_x, &st.axis, st.column_px, first, last, f.style,
                  L.font_px, sc);
}

}  // namespace qx::scene
