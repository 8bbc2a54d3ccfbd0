// Footprint cells: display rows, fills by colouring, boxes, shapes, quiet
// bars, imbalance marks and the cell texts with their fitting.
#include <algorithm>
#include <cmath>

#include "scene/flow/draw_util.hpp"
#include "scene/flow/footprint_detail.hpp"
#include "scene/nav/quad_util.hpp"

namespace qx::scene {

using namespace flow;

namespace {

// Turns one visible footprint column into display rows and then into quads and texts in that
// column's scene slots. Source cells are first snapped to pixel rows and merged into st.rows[i],
// while the column's maxima are gathered for scaling. Each row then passes through the same chain:
// fill colour, box or shape or bars, imbalance mark, text, where a later step reads the colours
// and geometry of an earlier one. The rows stay in the shared state, and fp_draw_marks reads them
// for the same index, so the cells have to be drawn first. A column owns 48 slots of each kind,
// and those a rebuild does not use are hidden.
constexpr uint32_t kRows = 48;
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// Scales of one column. The _cell maxima come from the source cells before merging and include
// cells outside the pane; the _row maxima come from the merged rows. The row ones start at 1
// because the bars divide by them without a check.
struct ColumnMax {
  int64_t total_cell = 0, delta_cell = 0, side_row = 1, total_row = 1;
  uint32_t trades_cell = 0;
};

// NaN fails to equal itself and gives 0, which is fully transparent; std::clamp would let it
// through. Shares above 1 do occur, since a merged row can exceed the largest single cell.
Rgba with_share(Rgba c, double share) {
  if (!(share == share)) return 0;
  return alpha_mul(c, std::clamp(share, 0.0, 1.0));
}

// A cell text fits its 16-byte slot or becomes the ellipsis: a number is never shown cut.
std::string_view slot_fit(std::string_view t) {
  return t.size() > 16 ? kEllipsis : t;
}

// Width estimated from the character count alone, without measuring glyphs: ten characters at size
// 12 give 10 * (7.2252 + 0.01), about 72.35.
float text_w(std::string_view t, float z) {
  return static_cast<float>(char_count(t)) * (0.6021f * z + 0.01f);
}

// White or near-black, whichever has the better worst case over two backgrounds (white on a tie).
Rgba contrast_pick(Rgba want, Rgba a, Rgba b) {
  // The wanted colour stays if it reaches a ratio of 5 on both backgrounds. Otherwise each
  // candidate is judged by its weaker background, so a colour that is excellent on one and poor on
  // the other loses.
  const uint32_t ra = rgb_from_rgba(a), rb = rgb_from_rgba(b), rw = rgb_from_rgba(want);
  if (color_contrast_ratio(rw, ra) >= 5 && color_contrast_ratio(rw, rb) >= 5) return want;
  const double w = std::min(color_contrast_ratio(0xFFFFFF, ra), color_contrast_ratio(0xFFFFFF, rb));
  const double d = std::min(color_contrast_ratio(0x080808, ra), color_contrast_ratio(0x080808, rb));
  return w >= d ? 0xFFFFFFFFu : 0xFF080808u;
}

// Flattens a translucent fill onto the background and forces the alpha byte to 255, because
// contrast has to be measured against the colour that ends up on screen.
Rgba over_opaque(Rgba bg, Rgba fill) {
  const double a = (fill >> 24) / 255.0;
  return (blend(bg, fill, a) & 0x00FFFFFFu) | 0xFF000000u;
}

}  // namespace

// Needs st.slots[i] and st.rows[i] to exist and the cells to come in ascending price order:
// merging looks only at the last row and moves its upper bound to the newest cell.
void fp_draw_cells(FpFrame& f, uint32_t i, const FootprintColumn& c, float x) {
  FootprintState& st = f.st;
  const FootprintSettings& set = st.settings;
  const FootprintLayout& L = f.L;
  const ChartStyle& S = f.style;
  const FootprintColumnSlots& sl = st.slots[i];
  std::vector<FootprintRow>& rows = st.rows[i];
  rows.clear();
  const int64_t rt = st.row_ticks;
  const double ppt = st.px_per_tick;
  const float top_lim = L.pane_top, bot_lim = L.pane_top + L.pane_h;
  ColumnMax mx;

  // 1. Display rows: cells of one price row, and price rows on one pixel row, merge.
  for (const FootprintViewCell& cell : fp_cells(f.view, c)) {
    // With 5 ticks per row, price 17 falls in the row from r = 15 to end = 19, both inclusive.
    const int64_t r = sat_mul(floor_div(cell.price, rt), rt);
    const int64_t end = sat_add(r, rt - 1);
    float y0, y1;
    // Rows thinner than a pixel take the one pixel line under their middle. At 0.1 px per tick and
    // 5 ticks a row is 0.5 px high, so neighbours get the same y0 and merge below.
    if (ppt * static_cast<double>(rt) < 1) {
      y0 = static_cast<float>(std::floor(fp_y(f, static_cast<double>(r) + (static_cast<double>(rt) - 1) / 2)));
      y1 = y0 + 1;
    } else {
      // Edges lie half a tick outside the row and are rounded to whole pixels. Row 15 to 19 ends
      // at 19.5, exactly where row 20 to 24 begins, so both round alike and leave neither gap nor
      // overlap.
      y0 = static_cast<float>(std::floor(fp_y(f, static_cast<double>(end) + 0.5) + 0.5));
      y1 = static_cast<float>(std::floor(fp_y(f, static_cast<double>(r) - 0.5) + 0.5));
    }
    y0 = std::clamp(y0, top_lim, bot_lim);
    y1 = std::clamp(y1, top_lim, bot_lim);
    // Taken before the visibility test, so the colour scale does not change when a large cell
    // scrolls out of the pane.
    mx.total_cell = std::max(mx.total_cell, sat_add(cell.sold, cell.bought));
    mx.delta_cell = std::max(mx.delta_cell, sat_abs(sat_sub(cell.bought, cell.sold)));
    mx.trades_cell = std::max(mx.trades_cell, cell.trade_count);
    // A row outside the pane has been clamped to zero height and is dropped here; the negated test
    // also drops NaN coordinates.
    if (!(y1 > y0)) continue;
    // Exact float comparison works because both values are floored whole pixels or the same clamp
    // limit.
    if (!rows.empty() && rows.back().y_top == y0) {
      FootprintRow& m = rows.back();
      m.sold = sat_add(m.sold, cell.sold);
      m.bought = sat_add(m.bought, cell.bought);
      m.largest = std::max(m.largest, cell.largest);
      // Tests the remaining room before adding, so the unsigned sum stops at its maximum instead
      // of wrapping to a small count.
      m.trade_count = m.trade_count > 0xFFFFFFFFu - cell.trade_count ? 0xFFFFFFFFu : m.trade_count + cell.trade_count;
      m.flags |= cell.flags;
      m.high = end;
      // The three carry values move together, from the cell with the highest carry_b; on a tie the
      // later cell wins. A cell without trades never replaces them.
      if (cell.trade_count > 0 && cell.carry_b >= m.carry_b) {
        m.carry_a = cell.carry_a;
        m.carry_b = cell.carry_b;
        m.carry_c = cell.carry_c;
      }
      continue;
    }
    // Once 48 rows exist, a cell that would open another is left out, though it has already
    // counted in the cell maxima.
    if (rows.size() >= kRows) continue;
    rows.push_back({cell.sold, cell.bought, cell.largest, cell.carry_a, cell.carry_b, cell.trade_count, cell.carry_c,
                    cell.price, end, y0, y1, cell.flags});
  }
  for (const FootprintRow& r : rows) {
    mx.side_row = std::max({mx.side_row, r.sold, r.bought});
    mx.total_row = std::max(mx.total_row, sat_add(r.sold, r.bought));
  }

  const uint8_t mode = st.cell_mode;
  const float w = f.w, sc = L.scale, sp = f.spine;
  // fp_draw_marks repeats this condition to decide where the spine goes. Change both together, or
  // the spine will no longer sit between the two numbers.
  const bool boxes =
      set.box_size == 0 && set.coloring != FpColoring::None &&
      (set.content == FpContent::Delta || set.content == FpContent::Volume || set.content == FpContent::CentredDelta);
  const bool two_numbers_content = set.content == FpContent::BidAsk || set.content == FpContent::CentredBidAsk;
  // Per-column box scales, used when box_scale is not 0; otherwise the frame-wide f.norm_delta and
  // f.norm_total apply.
  int64_t col_norm_delta = 0, col_norm_total = 0;
  for (const FootprintRow& r : rows) {
    col_norm_delta = std::max(col_norm_delta, sat_abs(sat_sub(r.bought, r.sold)));
    col_norm_total = std::max(col_norm_total, sat_add(r.sold, r.bought));
  }
  const uint8_t qexp = f.inst.qty_exp;
  const int64_t lo_oc = std::min(c.open, c.close), hi_oc = std::max(c.open, c.close);

  // Rows past the column's own (all of them in mode 3) are hidden together.
  const uint32_t drawn = mode == 3 ? 0 : static_cast<uint32_t>(std::min<size_t>(rows.size(), kRows));
  // Clears what an earlier rebuild with more rows left in the tail of the slots. In mode 3 that is
  // the whole range, yet the rows built above remain for fp_draw_marks.
  scene_hide_quads(f.scene, sl.fills + drawn, sl.fills + kRows);
  scene_hide_quads(f.scene, sl.boxes + drawn, sl.boxes + kRows);
  scene_hide_quads(f.scene, sl.marks + drawn, sl.marks + kRows);
  scene_hide_texts(f.scene, sl.text_a + drawn, sl.text_a + kRows);
  scene_hide_texts(f.scene, sl.text_b + drawn, sl.text_b + kRows);
  for (uint32_t k = 0; k < drawn; ++k) {
    const uint32_t fill_q = sl.fills + k, box_q = sl.boxes + k, mark_q = sl.marks + k;
    const uint32_t ta = sl.text_a + k, tb = sl.text_b + k;
    const FootprintRow& r = rows[k];
    const float rh = r.y_bottom - r.y_top;
    const int64_t total = sat_add(r.sold, r.bought);
    const int64_t delta = sat_sub(r.bought, r.sold);
    const uint64_t value =
        static_cast<uint64_t>(sat_abs(fp_row_value(set.content, r.sold, r.bought, r.trade_count, r.largest)));
    const bool hot = value >= f.hot;
    // A row counts as wick only when it lies entirely outside the open to close range; one that
    // touches an end of the body keeps full strength.
    const double fade = set.dim_wicks && c.high != 0 && (r.high < lo_oc || r.low > hi_oc) ? 0.55 : 1.0;

    // 4. Fill.
    Rgba fill = 0;
    switch (set.coloring) {
      case FpColoring::Delta:
        fill = delta > 0 ? f.buy_fill : delta < 0 ? f.sell_fill : f.even_fill;
        break;
      case FpColoring::VolumeProportion:
        // Alpha runs from 0.15 upwards: a row with half the largest cell's total gets 0.5 * 0.55 +
        // 0.15 = 0.425. Larger merged rows are capped in with_share.
        if (mx.total_cell > 0) fill = with_share(S.text_dim, static_cast<double>(total) / mx.total_cell * 0.55 + 0.15);
        break;
      case FpColoring::BidAskProportion:
        if (total >= 1) {
          // Strength grows with distance from an even split, from 0.25 to 0.75. Sold 30 and bought
          // 70 give q = 0.7 and 0.45 of the up colour; swapped, they give 0.45 of the down colour.
          const double q = static_cast<double>(r.bought) / static_cast<double>(total);
          fill = q >= 0.5 ? with_share(S.body_up, q - 0.5 + 0.25) : with_share(S.body_down, 0.5 - q + 0.25);
        }
        break;
      case FpColoring::HeatVolume:
        if (mx.total_cell >= 1) fill = with_share(S.accent_2, static_cast<double>(total) / mx.total_cell);
        break;
      case FpColoring::HeatTrades:
        if (mx.trades_cell >= 1) fill = with_share(S.accent_2, static_cast<double>(r.trade_count) / mx.trades_cell);
        break;
      case FpColoring::HeatDelta:
        if (mx.delta_cell >= 1) fill = with_share(S.accent_2, static_cast<double>(sat_abs(delta)) / mx.delta_cell);
        break;
      case FpColoring::Solid:
        fill = f.solid_fill;
        break;
      default:
        break;
    }
    // The order matters: the highlight replaces the softened colour but takes its strength from
    // it, at least 0.5, and the wick fade comes last so that it dims highlighted rows too.
    if (alpha_of(fill)) {
      fill = scene_fade_fill_for_text(S.label_text, S.bg, fill);
      if (hot) fill = hot_size_colors(S, std::max(alpha_of(fill) / 255.0f, 0.5f)).first;
      fill = alpha_mul(fill, fade);
    }

    // 5-8. Box, fill, shape or quiet bars.
    Quad fq = kNoQuad, bq = kNoQuad;
    float box_x = 0, box_w = 0;
    Rgba box_c = 0;
    if (boxes) {
      const bool vol = set.content == FpContent::Volume;
      const int64_t v = vol ? total : delta;
      // A zero value leaves box_c at 0, which the text step takes as the sign that there is no
      // box.
      if (v != 0) {
        const int64_t N =
            set.box_scale == 0 ? (vol ? f.norm_total : f.norm_delta) : (vol ? col_norm_total : col_norm_delta);
        const double av = static_cast<double>(sat_abs(v));
        // Dividing by the larger of N and the value keeps s at or below 1, and a norm of 0 cannot
        // divide by zero because av is at least 1.
        const double s = av / std::max(static_cast<double>(N), av);
        const float m = 2 * sc;
        // Signed boxes grow from the middle: with w = 80 and s = 0.5 the box is 20 wide, at 40 for
        // a positive delta and at 20 for a negative one. The max in the upper bound keeps
        // std::clamp valid when the column is narrower than the minimum box.
        if (set.box_grow == 1 && !vol) {
          box_w = std::clamp(static_cast<float>(s) * w / 2, m, std::max(m, w / 2));
          box_x = v > 0 ? w / 2 : w / 2 - box_w;
        } else {
          box_w = std::clamp(static_cast<float>(s) * w, m, std::max(m, w));
          box_x = set.box_grow == 1 ? (w - box_w) / 2 : 0;
        }
        const float inset = rh >= 4 * sc ? sc / 2 : 0;
        const Rgba base = vol && set.coloring != FpColoring::Delta ? S.text_dim
                          : r.bought > r.sold                      ? f.box_buy
                          : r.bought < r.sold                      ? f.box_sell
                                                                   : S.text_dim;
        const double kk = std::min(1.0, s) * 0.55 + 0.3;
        box_c = hot ? hot_size_colors(S, static_cast<float>(std::max(kk, 0.5))).first
                    : scene_fade_fill_for_text(S.label_text, S.bg, alpha_mul(base, std::clamp(kk, 0.0, 1.0)));
        box_c = alpha_mul(box_c, fade);
        bq = make_quad(x + box_x, r.y_top + inset, box_w, std::max(rh - 2 * inset, 1.0f), box_c);
      }
    } else if (set.coloring != FpColoring::Bars) {
      if (alpha_of(fill)) {
        fq = make_quad(x, r.y_top, w, rh, fill);
      } else {
        // Reached when the colouring gave no visible fill, so the row is shown by its shape
        // instead. Equal sides take the buy shape.
        const Rgba shape = hot ? f.hi_shape : r.bought < r.sold ? f.sell_shape : f.buy_shape;
        float sx = x, sw = 0;
        switch (set.visualization) {
          case FpVisual::FullRow:
            sw = w;
            break;
          case FpVisual::BidAskProfile:
            if (mx.total_cell >= 1) {
              // Width follows the larger side and is mirrored about the middle. Sold 30, bought
              // 50, largest cell 100 and w = 80 give hh = 20, a shape from 20 to 60.
              const float hh = std::min(
                  static_cast<float>(static_cast<double>(std::max(r.sold, r.bought)) / mx.total_cell) * w / 2, w / 2);
              sw = 2 * hh;
              sx = x + w / 2 - hh;
            }
            break;
          case FpVisual::VolumeProfile:
            if (mx.total_cell >= 1) sw = static_cast<float>(static_cast<double>(total) / mx.total_cell) * w;
            break;
          case FpVisual::DeltaProfile:
          case FpVisual::PosNegDelta:
            if (r.sold != r.bought && mx.delta_cell >= 1) {
              sw = std::min(static_cast<float>(static_cast<double>(sat_abs(delta)) / mx.delta_cell) * w / 2, w / 2);
              sx = delta > 0 ? x + w / 2 : x + w / 2 - sw;
            }
            break;
          default:
            break;
        }
        if (sw > 0) fq = make_quad(sx, r.y_top, sw, rh, alpha_mul(shape, fade));
      }
    } else {
      // Bar thickness is 60% of the row, held between 2 and 11 scaled pixels and never above the
      // row itself: at scale 1, heights of 10, 30 and 1 give 6, 11 and 1.
      const float t = std::min(std::min(11 * sc, std::max(2 * sc, 0.6f * rh)), rh);
      const float ty = r.y_top + (rh - t) / 2;
      const double a = std::min(1.0, fade * 0.42);
      const float mid = x + w / 2;
      if (mode == 0) {
        // Room for one side after half the spine and a margin: w = 100, sp = 9 and scale 1 leave
        // 44. Both sides share side_row as scale, so their lengths can be compared across the
        // column.
        const float half = std::max(1.0f, w / 2 - sp / 2 - 1.5f * sc);
        const float ls = static_cast<float>(static_cast<double>(r.sold) * half / mx.side_row);
        const float lb = static_cast<float>(static_cast<double>(r.bought) * half / mx.side_row);
        if (ls >= 1) fq = make_quad(mid - sp / 2 - ls, ty, ls, t, alpha_mul(S.body_down, a));
        if (lb >= 1) bq = make_quad(mid + sp / 2, ty, lb, t, alpha_mul(S.body_up, a));
      } else if (mode == 1) {
        const float len = static_cast<float>(static_cast<double>(total) * (w - sp - 3 * sc) / mx.total_row);
        if (len >= 1)
          fq = make_quad(x + 1.5f * sc, ty, len, t, alpha_mul(r.bought < r.sold ? S.body_down : S.body_up, a));
      } else {
        // Without room for bars or numbers the whole row is tinted by the larger side, from 0.1 up
        // to 0.42 for the column's biggest row.
        const double share = std::clamp((static_cast<double>(total) / mx.total_row * 0.32 + 0.1) * fade, 0.0, 1.0);
        fq = make_quad(x, r.y_top, w, rh, alpha_mul(r.bought < r.sold ? S.body_down : S.body_up, share));
      }
    }
    put_quad(f.scene, fill_q, fq);
    put_quad(f.scene, box_q, bq);

    // 9. Imbalance mark: the buy side wins.
    Quad mq = kNoQuad;
    // Bit 0 marks the buy side at the right edge, bit 1 the sell side at the left, and bit 2 gives
    // full strength instead of 0.7. Merging ORs the flags, so one marked cell marks its whole row.
    if (set.imbalance != 0 && (r.flags & 3)) {
      const bool buy = r.flags & 1;
      const float mw = std::max(2 * sc, 1.0f);
      const float mh = set.imbalance == 2 ? rh : std::min(std::min(7 * sc, std::max(2 * sc, 0.4f * rh)), rh);
      const double a = std::min(1.0, (r.flags & 4) ? fade : fade * 0.7);
      mq =
          make_quad(buy ? x + w - mw : x, r.y_top + (rh - mh) / 2, mw, mh, alpha_mul(buy ? S.body_up : S.body_down, a));
    }
    put_quad(f.scene, mark_q, mq);

    // 10. Texts.
    const float z = std::min(L.font_px, rh);
    const float cy = r.y_top + rh / 2;
    if (mode >= 2) {
      scene_hide_text(f.scene, ta);
      scene_hide_text(f.scene, tb);
      continue;
    }
    const Rgba cell_text = hot ? S.highlight : S.label_text;
    bool done = false;
    // Both numbers must fit their own half, or neither is drawn and the single text below takes
    // over. At size 12, sc = 1 and sp = 9 the gap is 5.5; in a column 80 wide four digits need
    // 34.4 of 40 and fit, five need 41.7 and do not.
    if (mode == 0 && !boxes && two_numbers_content && total != 0) {
      char sb[96], bb[96];
      const std::string_view st_s(sb, footprint_fmt_size(st.format, r.sold, qexp, sb, sizeof sb));
      const std::string_view st_b(bb, footprint_fmt_size(st.format, r.bought, qexp, bb, sizeof bb));
      const float gap = sc + sp / 2;
      if (text_w(st_s, z) + gap <= w / 2 && text_w(st_b, z) + gap <= w / 2) {
        const Rgba base = set.coloring == FpColoring::Bars ? S.text : scene_readable_text_color(cell_text, S.bg, fill);
        // The larger side at full strength; on a tie the bought number is the dimmer one.
        const bool sold_big = r.sold >= r.bought;
        const Rgba cs = alpha_mul(base, sold_big ? fade : 0.6 * fade);
        const Rgba cb = alpha_mul(base, sold_big ? 0.6 * fade : fade);
        scene_set_text(f.scene, ta, x + w / 2 - gap, cy, cs, z, 2, true, slot_fit(st_s));
        scene_set_text(f.scene, tb, x + w / 2 + gap, cy, cb, z, 0, true, slot_fit(st_b));
        done = true;
      }
    }
    if (done) continue;
    // The single text uses only slot ta, so a second number left from an earlier rebuild has to be
    // cleared.
    scene_hide_text(f.scene, tb);
    TextBuf t;
    // An empty row leaves the buffer empty and is hidden further down; the percentage case also
    // relies on total not being 0.
    if (total != 0) {
      switch (set.content) {
        case FpContent::BidAsk:
        case FpContent::CentredBidAsk:
          if (mode == 1 && !boxes) {
            char b[96];
            textbuf_push_str(t, std::string_view(b, footprint_fmt_size(st.format, total, qexp, b, sizeof b)));
          } else {
            if (r.sold >= 1) textbuf_push_size(t, r.sold, qexp, false);
            if (r.sold >= 1 && r.bought >= 1) textbuf_push_str(t, " x ");
            if (r.bought >= 1) textbuf_push_size(t, r.bought, qexp, false);
          }
          break;
        case FpContent::Delta:
        case FpContent::CentredDelta:
          textbuf_push_size(t, delta, qexp, true);
          break;
        case FpContent::Volume:
          textbuf_push_size(t, total, qexp, false);
          break;
        case FpContent::Trades:
          textbuf_push_u32(t, r.trade_count);
          break;
        case FpContent::VolumeDelta:
          textbuf_push_size(t, total, qexp, false);
          textbuf_push_str(t, "/");
          textbuf_push_size(t, delta, qexp, true);
          break;
        case FpContent::VolumeTrades:
          textbuf_push_size(t, total, qexp, false);
          textbuf_push_str(t, "/");
          textbuf_push_u32(t, r.trade_count);
          textbuf_push_str(t, "t");
          break;
        case FpContent::AverageTrade:
          textbuf_push_size(t, r.trade_count ? total / static_cast<int64_t>(r.trade_count) : 0, qexp, false);
          break;
        case FpContent::LargestTrade:
          textbuf_push_size(t, r.largest, qexp, false);
          break;
        case FpContent::DeltaPct: {
          // 128 bits keep delta * 100 from overflowing. Division truncates toward zero, so -1 of 3
          // shows -33% and -1 of 200 shows 0% without a sign.
          const __int128 pct = static_cast<__int128>(delta) * 100 / total;
          if (pct < 0) textbuf_push_str(t, "-");
          textbuf_push_u32(t, static_cast<uint32_t>(pct < 0 ? -pct : pct));
          textbuf_push_str(t, "%");
          break;
        }
        default:
          break;
      }
    }
    // The fit is judged on the whole text: a number too wide for its cell
    // clears the cell rather than passing as the narrow stand-in.
    const std::string_view whole = textbuf_as_str(t);
    const float tw = text_w(whole, z);
    const std::string_view text = slot_fit(whole);
    if (text.empty() || tw > w - sp - 2 * sc) {
      scene_hide_text(f.scene, ta);
      continue;
    }
    float tx = x + (w - sp) / 2;
    Rgba tc;
    if (!alpha_of(box_c)) {
      tc = scene_readable_text_color(set.coloring != FpColoring::Bars ? cell_text : S.text, S.bg, fill);
    } else {
      const float g = 4 * sc;
      // Placement is tried in order: inside the box, beside it, then centred across it. In a
      // column 80 wide at scale 1, a 30 wide text needs 34; next to a 20 wide box at the left edge
      // it is centred at 20 + 2 + 15 = 37.
      const bool left_first = set.box_grow == 1 && r.bought < r.sold;
      const bool right_ok = w - (box_x + box_w) >= tw + g, left_ok = box_x >= tw + g;
      if (box_w >= tw + g) {
        tx = x + box_x + box_w / 2;
        tc = scene_readable_text_color(cell_text, S.bg, box_c);
      } else if ((left_first ? left_ok : right_ok) || (left_first ? right_ok : left_ok)) {
        const bool right = left_first ? !left_ok : right_ok;
        tx = right ? x + box_x + box_w + 2 * sc + tw / 2 : x + box_x - 2 * sc - tw / 2;
        tc = scene_readable_text_color(cell_text, S.bg, 0);
      } else {
        tx = x + w / 2;
        // Here the text may cross the box edge, so its colour has to read on the box and on the
        // bare background.
        tc = contrast_pick(cell_text, over_opaque(S.bg, box_c), S.bg);
      }
    }
    scene_set_text(f.scene, ta, tx, cy, alpha_mul(tc, fade), z, 1, true, text);
  }
}

}  // namespace qx::scene
