// DOM ladder rows: held maxima, header markers, outsized marks and the cells
// of every column kind with their backgrounds, bars, texts and order ticks.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "scene/flow/dom_detail.hpp"
#include "scene/flow/draw_util.hpp"
#include "scene/keep_clear.hpp"
#include "scene/nav/quad_util.hpp"

namespace qx::scene {

using namespace flow;

namespace {

// The ellipsis character in UTF-8: three bytes, but one character wide.
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// Kinds fed by the resting book: order counts (1, 7), sizes (2, 6) and added minus pulled (14,
// 15). They are greyed or marked during a resync. Own orders (0, 8), price (4) and refills (16)
// belong to neither this group nor the trades group.
bool is_book_col(uint8_t k) {
  return k == 1 || k == 2 || k == 6 || k == 7 || k == 14 || k == 15;
}
bool is_trades_col(uint8_t k) {
  return k == 3 || k == 5 || (k >= 9 && k <= 13) || k == 17 || k == 18 || k == 19;
}

// Maps a column kind to its bit in the outsized mask, or -1 for kinds that are never tested. The
// bit numbers must agree with the cases of outsized_value, and both the mask loop and dom_draw_row
// rely on this one table.
int outsized_bit(uint8_t k) {
  static constexpr int8_t kBit[kDomCols] = {-1, -1, 0, 2, -1, 3, 1, -1, -1, 4, 5, 6, -1, 7, 8, 9, -1, -1, -1, -1};
  return k < kDomCols ? kBit[k] : -1;
}

uint64_t uabs(int64_t v) {
  // Negating in unsigned arithmetic keeps the lowest int64_t value defined; it becomes 2^63.
  return v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

// The magnitude that is compared for one mask bit. Zero means no value and is left out of the
// count, so rows without trades yield 0 for the delta and last-size bits.
uint64_t outsized_value(const DomRow& row, int bit) {
  switch (bit) {
    case 0:
      return uabs(row.bid_size);
    case 1:
      return uabs(row.ask_size);
    case 2:
      return uabs(row.sold);
    case 3:
      return uabs(row.bought);
    case 4:
      return row.trades > 0 ? uabs(sat_sub(row.bought, row.sold)) : 0;
    case 5:
      return uabs(sat_add(row.sold, row.bought));
    case 6:
      return row.trades > 0 ? uabs(row.last_size) : 0;
    case 7:
      return uabs(row.largest);
    case 8:
      return uabs(sat_sub(row.bid_pulled, row.bid_added));
    case 9:
      return uabs(sat_sub(row.ask_pulled, row.ask_added));
    default:
      return 0;
  }
}

float frac(int64_t v, int64_t max) {
  // A maximum that has not been set yet gives an empty bar instead of a division by zero. The
  // result can exceed 1; the bar drawing clamps it.
  if (max < 1) return 0;
  return static_cast<float>(static_cast<double>(v) / static_cast<double>(max));
}

// A text that fits its column and its 24-byte slot, else the ellipsis: a number is never shown cut.
std::string_view fit_cell(std::string_view text, const DomLayout& L, uint32_t slot) {
  if (text.empty()) return text;
  const uint32_t n = char_count(text);
  // The width is estimated at 0.6021 of the font size plus 0.01 pixel per character. Seven
  // characters at 12 pixels need about 50.65 pixels between the paddings.
  const float w = static_cast<float>(n) * 0.01f + static_cast<float>(n) * 0.6021f * L.font_px;
  // The width test counts characters but the slot limit counts bytes, so multi-byte text can fail
  // the second while passing the first.
  if (w > L.col_w[slot] - 2 * L.pad || text.size() > 24) return kEllipsis;
  return text;
}

// The flash blend of a time-dependent background.
Rgba flash_blend(Rgba H, Rgba F, double f) {
  if (!(f > 0)) return H;
  // A transparent row background has no colour worth mixing in, so the flash fades through its own
  // alpha instead of blending toward H.
  if (alpha_of(H) == 0) return alpha_mul(F, std::min(f, 1.0));
  if (f >= 1) return F;
  return blend(H, F, f);
}

Quad cell_quad(float x, float y, float w, float h, Rgba c) {
  if (alpha_of(c) == 0) return kNoQuad;
  return make_quad(x, y, w, h, c);
}

int64_t rounded_3sig(int64_t size) {
  // Keeps three leading digits and rounds half up: 12345 gives d = 100, q = 123, r = 45 and so
  // 12300, while 99950 has r = 50 and becomes 100000. Values below 1000 pass unchanged, and the
  // multiplication saturates near the top of the range.
  if (size < 1000) return size;
  int64_t d = 1;
  while (size / d >= 1000) d *= 10;
  const int64_t q = size / d, r = size % d;
  return sat_mul(q + (2 * r >= d ? 1 : 0), d);
}

}  // namespace

// Feeds this frame's largest values into the held maxima that dom_draw_row divides by, so it has
// to run before the rows are drawn. With no rows every candidate is 0.
void dom_update_maxima(DomFrame& f) {
  int64_t book = 0, traded = 0, sold = 0, bought = 0, volume = 0, delta = 0;
  for (const DomRow& r : f.rows) {
    book = std::max({book, r.bid_size, r.ask_size});
    traded = std::max({traded, r.sold, r.bought});
    sold = std::max(sold, r.sold);
    bought = std::max(bought, r.bought);
    volume = std::max(volume, sat_add(r.sold, r.bought));
    delta = std::max(delta, sat_abs(sat_sub(r.bought, r.sold)));
  }
  DomHeldMaxima& h = f.st.held;
  h.book = dom_held_update(h.book, book);
  h.traded = dom_held_update(h.traded, traded);
  // The separate sold and bought maxima advance only while each column has its own scale. In the
  // other modes the bars divide by the common traded maximum and these two stay as they were.
  if (f.st.traded.traded_scale == 0) {
    h.sold = dom_held_update(h.sold, sold);
    h.bought = dom_held_update(h.bought, bought);
  }
  h.volume = dom_held_update(h.volume, volume);
  h.delta = dom_held_update(h.delta, delta);
}

void dom_draw_header(DomFrame& f) {
  const DomLayout& L = *f.L;
  for (uint32_t i = 0; i < L.col_count; ++i) {
    const uint8_t k = L.col_kind[i];
    const bool marked = (is_trades_col(k) && f.missing) || (is_book_col(k) && f.resync);
    Quad q = kNoQuad;
    if (marked) {
      // The corner mark is a square of 5 scaled pixels, never under 3: a scale of 1 gives 5 and a
      // scale of 0.5 gives 3.
      const float m = std::max(3.0f, std::round(L.ui_scale * 5));
      q = make_quad(L.col_x[i] + L.col_w[i] - m - 2, 2, m, m, f.style.mark);
    }
    // Written for unmarked columns too, because the empty quad is what removes a mark from an
    // earlier frame.
    put_quad(f.scene, L.header_quad_base + i, q);
    if (dom_title_fits(L, i)) {
      const Rgba c = is_book_col(k) && f.resync ? grey_of(f.style.text_dim) : f.style.text_dim;
      scene_set_text(f.scene, L.header_text_base + i, L.col_x[i] + L.col_w[i] / 2, L.header_h / 2, c, L.font_px, 1,
                     false, dom_column_title(k, L.key.titles));
    }
  }
}

// Sets, for each row, one bit per value that stands out within its column. The first pass over the
// rows gathers the sum, the non-zero count and the maximum; a second pass marks rows only when a
// threshold exists and the maximum reaches it.
void dom_outsized_mask(DomFrame& f) {
  const DomLayout& L = *f.L;
  auto& mask = f.st.big_mask;
  mask.assign(f.rows.size(), 0);
  const float k = f.style.size_hot_x;
  // Written as a negation so that NaN also switches the marks off. The mask was already resized
  // and zeroed, so old marks do not survive.
  if (!(k > 0)) return;
  // Only bits whose columns are in the layout are worked out, which saves two row scans for each
  // hidden one.
  uint16_t active = 0;
  for (uint32_t i = 0; i < L.col_count; ++i)
    if (const int b = outsized_bit(L.col_kind[i]); b >= 0) active |= static_cast<uint16_t>(1u << b);
  for (int bit = 0; bit < 10; ++bit) {
    if (!(active >> bit & 1)) continue;
    uint64_t count = 0, sum = 0, m = 0;
    for (const DomRow& r : f.rows) {
      const uint64_t v = outsized_value(r, bit);
      count += v != 0;
      sum = sat_addu(sum, v);
      m = std::max(m, v);
    }
    const auto th = outsized_threshold(k, sum, count, true);
    if (!th || m < *th) continue;
    const uint64_t t = *th;
    for (size_t r = 0; r < f.rows.size(); ++r)
      if (outsized_value(f.rows[r], bit) >= t) mask[r] |= static_cast<uint16_t>(1u << bit);
  }
}

// Draws row r into its fixed scene slots and returns whether the row still changes with the clock.
// It expects the held maxima, outsized mask, recent cells and working orders to be ready for this
// frame. The mask and recent cells may be shorter than the rows, but working and row_cache must
// have an entry for r.
bool dom_draw_row(DomFrame& f, uint32_t r) {
  DomPanelState& st = f.st;
  const DomLayout& L = *f.L;
  const DomPalette& P = L.palette;
  const ChartStyle& S = f.style;
  const DomRow& row = f.rows[r];
  const uint16_t big = r < st.big_mask.size() ? st.big_mask[r] : 0;
  const DomRecentCell rc = r < st.recent_cells.size() ? st.recent_cells[r] : DomRecentCell{};
  const int64_t my_buy = st.working[r][0], my_sell = st.working[r][1];

  // Order sizes of an order-by-order book.
  std::array<uint64_t, 8> bid_o{}, ask_o{};
  uint8_t bid_n = 0, ask_n = 0;
  if (L.key.order_ticks) {
    const auto copy = [&](uint32_t start, uint16_t len, std::array<uint64_t, 8>& out, uint8_t& n) {
      // The end is computed in 64 bits so that start plus length cannot wrap. A range past
      // order_sizes leaves the count at 0 and the array zeroed, which yields no ticks and still
      // compares cleanly with the cache.
      const uint64_t end = static_cast<uint64_t>(start) + len;
      if (end > f.snap.order_sizes.size()) return;
      n = static_cast<uint8_t>(std::min<uint16_t>(len, 8));
      std::copy_n(f.snap.order_sizes.begin() + start, n, out.begin());
    };
    copy(row.bid_queue_start, row.bid_queue_len, bid_o, bid_n);
    copy(row.ask_queue_start, row.ask_queue_len, ask_o, ask_n);
  }

  // Fade of the last trade at this row, on the replay clock.
  double fade = 0;
  if (row.trades > 0 && row.last_time != 0 && L.fade_ns >= 1) {
    // A trade stamped later than the replay clock counts as age 0 and flashes at full strength.
    // With a fade time of 1000 ns, an age of 250 gives 0.75.
    int64_t age = sat_sub(f.t, row.last_time);
    if (age < 0) age = 0;
    if (static_cast<uint64_t>(age) < L.fade_ns)
      fade = std::clamp(1.0 - static_cast<double>(age) / static_cast<double>(L.fade_ns), 0.0, 1.0);
  }
  const bool time_dep = fade > 0 || (rc.flash_side != 2 && rc.flash > 0);

  DomRowCache& cache = st.row_cache[r];
  bool partial = false;
  // The cache holds only per-row inputs. Held maxima, layout, colours, icebergs and the resync
  // state are not compared, so a change in them reaches an otherwise equal row only when f.full is
  // set.
  if (!f.full && cache.valid && cache.row == row && cache.big == big && cache.buy == my_buy && cache.sell == my_sell &&
      cache.bid_orders == bid_o && cache.ask_orders == ask_o && cache.bid_n == bid_n && cache.ask_n == ask_n &&
      cache.recent == rc) {
    // The test uses the stored flag, not the new one. A row whose flash has just ended is thereby
    // drawn once more, which wipes the last trace of the flash; afterwards it is skipped.
    if (f.t == f.prev_t || !cache.time_dependent) return cache.time_dependent;
    partial = true;
  }

  const float y = L.rows_top + static_cast<float>(r) * L.row_h;
  const float cy = y + L.row_h / 2;
  const uint16_t fl = row.flags;
  const Rgba F = (fl & kRowLargeTrade) ? P.large_flash : row.last_side == 1 ? P.buy_flash : P.sell_flash;
  // H tints the whole row and M only the price cell. M is chosen in the order last trade, best
  // bid, best ask, crossed, centre, so a crossed row at the best bid keeps the crossed tint in H
  // but shows the bid colour at its price.
  Rgba H = 0, M = 0;
  if (fl & kRowCrossed) {
    H = M = P.mark_row;
    if (fl & kRowLastTrade) M = P.last_price;
  } else if (fl & kRowLastTrade) {
    H = P.last_row;
    M = P.last_price;
  }
  if (!(fl & kRowLastTrade)) {
    if (fl & kRowBestBid)
      M = P.best_bid;
    else if (fl & kRowBestAsk)
      M = P.best_ask;
    else if ((fl & kRowCentre) && M == 0)
      M = P.centre;
  }
  // Iceberg mark at this row: the greatest ranking, the later one on a tie.
  const DomIcebergMark* ice = nullptr;
  if (st.show_icebergs)
    for (const DomIcebergMark& m : st.icebergs)
      if (m.price == row.price && (!ice || m.ranking >= ice->ranking)) ice = &m;
  Rgba I = 0;
  if (ice) {
    // A user colour is thinned to 22 % while the theme's colour is taken as it is. Both are then
    // scaled by the mark's strength: 255 leaves the alpha alone and 51 keeps a fifth of it.
    const OptionalColor user = ice->side == 0 ? st.iceberg_buy : st.iceberg_sell;
    I = user.present ? alpha_mul(user.rgba, 0.22) : P.iceberg;
    I = alpha_mul(I, std::min(1.0, ice->strength / 255.0));
  }
  const Rgba C16 = ice ? I : P.refills;
  // An iceberg tints the price cell only where no other marker claims it.
  const Rgba Pbg = alpha_of(M) ? M : (ice ? I : 0);
  const Rgba price_text = (fl & kRowLastTrade) ? S.accent_2
                          : (fl & kRowBestBid) ? S.up
                          : (fl & kRowBestAsk) ? S.down
                                               : S.text;
  const Rgba T = (fl & kRowLargeTrade) ? S.accent_2 : S.text;

  const DomHeldMaxima& hm = st.held;
  const bool own_scale = L.key.traded.traded_scale == 0;
  const float f_bid = frac(row.bid_size, hm.book), f_ask = frac(row.ask_size, hm.book);
  const float f_sold = frac(row.sold, own_scale ? hm.sold : hm.traded);
  const float f_bought = frac(row.bought, own_scale ? hm.bought : hm.traded);
  const int64_t delta = sat_sub(row.bought, row.sold);
  const float f_delta = frac(sat_abs(delta), hm.delta);
  const int64_t volume = sat_add(row.sold, row.bought);
  const float f_vol = frac(volume, hm.volume);
  const Rgba bid_bar = f.resync ? P.resync_bar : (fl & kRowBestBid) ? P.bid_bar_best : P.bid_bar;
  const Rgba ask_bar = f.resync ? P.resync_bar : (fl & kRowBestAsk) ? P.ask_bar_best : P.ask_bar;
  const Rgba sold_bar = L.key.traded.sold_color ? L.key.traded.sold_color : P.sold_bar;
  const Rgba bought_bar = L.key.traded.bought_color ? L.key.traded.bought_color : P.bought_bar;
  const Rgba delta_bar = row.bought > row.sold ? P.delta_up : row.sold > row.bought ? P.delta_down : 0;
  // The delta text uses the plain text colour while the flash lies behind it, then goes back to
  // its up, down or dim colour. This is the reason the partial path below rewrites the text of
  // kind 9.
  const Rgba delta_col = fade > 0                ? S.text
                         : row.bought > row.sold ? S.body_up
                         : row.sold > row.bought ? S.body_down
                                                 : S.text_dim;
  const uint8_t qexp = f.inst.qty_exp;
  // When the venue split or queue blocks are on, the two size columns drop their plain bars.
  const bool sized_overlay = L.key.venue_split || L.key.queue_blocks;
  const Rgba recent_text = blend(S.text_dim, S.text, 0.6);

  for (uint32_t i = 0; i < L.col_count; ++i) {
    const uint8_t k = L.col_kind[i];
    // Each cell owns two neighbouring quads, background then bar, and one text slot. With 5
    // columns, row 2 and column 3 give cell 13, quads 26 and 27 past the quad base and text 13
    // past the text base. The layout must reserve slots by the same formula.
    const uint32_t cell = r * L.col_count + i;
    const uint32_t q0 = L.row_quad_base + 2 * cell;
    const uint32_t ts = L.row_text_base + cell;
    // Cells whose background can follow the clock. Of the sold and bought columns only the side of
    // the row's last trade flashes, and of the recent columns only the one named by flash_side.
    const bool time_cell = (k >= 9 && k <= 12) || (k == 3 && row.last_side != 1) || (k == 5 && row.last_side == 1) ||
                           (k == 18 && rc.flash_side == 0) || (k == 19 && rc.flash_side == 1);
    if (partial && !time_cell) continue;

    Rgba bg = H;
    switch (k) {
      case 0:
        bg = my_buy != 0 ? P.my_buy : H;
        break;
      case 3:
        bg = row.last_side != 1 ? flash_blend(H, F, fade) : H;
        break;
      case 4:
        bg = Pbg;
        break;
      case 5:
        bg = row.last_side == 1 ? flash_blend(H, F, fade) : H;
        break;
      case 8:
        bg = my_sell != 0 ? P.my_sell : H;
        break;
      case 9:
      case 10:
      case 11:
      case 12:
        bg = flash_blend(H, F, fade);
        break;
      case 13:
        bg = (fl & kRowLargeTrade) ? P.large_trade : H;
        break;
      case 16:
        // With iceberg marks shown, the refill flag no longer colours this cell; only a matching
        // mark does.
        bg = (ice || (!st.show_icebergs && (fl & kRowRefills))) ? C16 : H;
        break;
      case 18:
        bg = dom_recent_cell_color(rc, 0, H, S, P);
        break;
      case 19:
        bg = dom_recent_cell_color(rc, 1, H, S, P);
        break;
      default:
        break;
    }
    put_quad(f.scene, q0, cell_quad(L.col_x[i], y, L.col_w[i], L.row_h, bg));

    const int obit = outsized_bit(k);
    const bool book = is_book_col(k);
    // Outsized marks are withheld from book columns during a resync, where bars and texts are
    // greyed instead.
    const bool outsized = obit >= 0 && (big >> obit & 1) && !(f.resync && book);
    // In a partial draw the background is already written and the bar stays valid, so at most the
    // delta text is left to update.
    if (partial) {
      if (k == 9 && !outsized && !(delta == 0 && row.trades == 0)) {
        TextBuf b;
        textbuf_push_size(b, delta, qexp, true);
        const std::string_view text = fit_cell(textbuf_as_str(b), L, i);
        if (text_under_cover(f.scene, L.text_x[i], cy, L.font_px, L.text_align[i], true, text))
          scene_hide_text(f.scene, ts);
        else
          scene_set_text(f.scene, ts, L.text_x[i], cy, delta_col, L.font_px, L.text_align[i], true, text);
      }
      continue;
    }

    TextBuf b;
    Rgba tc = S.text;
    float bar_f = 0;
    Rgba bar_c = 0;
    switch (k) {
      case 0:
        if (my_buy != 0) textbuf_push_size(b, my_buy, qexp, false);
        break;
      case 1:
        if (row.bid_orders) textbuf_push_size(b, row.bid_orders, 0, false);
        tc = S.text_dim;
        break;
      case 2:
        // Queue blocks can stand in for the number, so the size is written only if show_numbers
        // asks for it.
        if (row.bid_size != 0 && !(L.key.queue_blocks && !st.blocks.show_numbers))
          textbuf_push_size(b, row.bid_size, qexp, false);
        if (!sized_overlay) bar_f = f_bid, bar_c = bid_bar;
        break;
      case 3:
        if (row.sold != 0 && L.key.traded.sold_display != 1) textbuf_push_size(b, row.sold, qexp, false);
        tc = T;
        if (row.sold != 0 && L.key.traded.sold_display != 0) bar_f = f_sold, bar_c = sold_bar;
        break;
      case 4:
        push_price(b, row.price, f.inst.tick_units, f.inst.price_exp);
        tc = price_text;
        // The value -1 is a signal and not a length: the bar code below then draws a strip of
        // marker_w at the cell's left edge.
        if (fl & kRowPriceMarker) bar_f = -1, bar_c = S.accent_2;
        break;
      case 5:
        if (row.bought != 0 && L.key.traded.bought_display != 1) textbuf_push_size(b, row.bought, qexp, false);
        tc = T;
        if (row.bought != 0 && L.key.traded.bought_display != 0) bar_f = f_bought, bar_c = bought_bar;
        break;
      case 6:
        if (row.ask_size != 0 && !(L.key.queue_blocks && !st.blocks.show_numbers))
          textbuf_push_size(b, row.ask_size, qexp, false);
        if (!sized_overlay) bar_f = f_ask, bar_c = ask_bar;
        break;
      case 7:
        if (row.ask_orders) textbuf_push_size(b, row.ask_orders, 0, false);
        tc = S.text_dim;
        break;
      case 8:
        if (my_sell != 0) textbuf_push_size(b, my_sell, qexp, false);
        break;
      case 9:
        // A zero delta is written when the row has traded, telling balanced trading apart from
        // none.
        if (!(delta == 0 && row.trades == 0)) textbuf_push_size(b, delta, qexp, true);
        tc = delta_col;
        bar_f = f_delta, bar_c = delta_bar;
        break;
      case 10:
        if (volume != 0) textbuf_push_size(b, volume, qexp, false);
        bar_f = f_vol, bar_c = P.volume_bar;
        break;
      case 11:
        if (row.trades > 0) {
          textbuf_push_size(b, row.last_size, qexp, false);
          // Nine characters are set aside for the space and the clock. When they do not fit, the
          // size stands alone, where appending them anyway would turn the whole cell into an
          // ellipsis.
          const float n9 = static_cast<float>(b.len + 9);
          if (L.last_time_shown && n9 * 0.01f + 0.6021f * n9 * L.font_px <= L.col_w[i] - 2 * L.pad && b.len + 9 <= 96) {
            textbuf_push_str(b, " ");
            push_clock(b, row.last_time, f.inst.session, true);
          }
        }
        break;
      case 12:
        if (row.trades) textbuf_push_size(b, row.trades, 0, false);
        break;
      case 13:
        if (row.largest >= 1) textbuf_push_size(b, row.largest, qexp, false);
        tc = T;
        break;
      case 14:
      case 15: {
        const int64_t add = k == 14 ? row.bid_added : row.ask_added, pull = k == 14 ? row.bid_pulled : row.ask_pulled;
        const int64_t d = sat_sub(add, pull);
        // Equal amounts added and pulled still write a zero, in the dim colour; the cell stays
        // blank only when both are zero.
        if (add != 0 || pull != 0) textbuf_push_size(b, d, qexp, true);
        tc = d > 0 ? S.body_up : d < 0 ? S.body_down : S.text_dim;
        break;
      }
      case 16:
        if (!st.show_icebergs) {
          if (row.bid_refills) textbuf_push_str(b, "B"), textbuf_push_u32(b, row.bid_refills);
          if (row.bid_refills && row.ask_refills) textbuf_push_str(b, " ");
          if (row.ask_refills) textbuf_push_str(b, "A"), textbuf_push_u32(b, row.ask_refills);
          tc = readable_text_cached(S.bg, S.mark, 0);
        } else if (ice) {
          const float cw = std::max(1.0f, L.font_px * 0.6021f + 0.01f);
          // The number of characters that fit between the paddings. A 10-pixel font takes 6.031
          // pixels each, so 50 pixels hold 8.
          const uint32_t max_chars = static_cast<uint32_t>(std::max(0.0f, std::floor((L.col_w[i] - 2 * L.pad) / cw)));
          const std::string_view tri = ice->side == 0 ? "\xE2\x96\xB2" : "\xE2\x96\xBC";
          // Tries three wordings from longest to shortest: symbol, ICE, size and refills; then
          // without the size; then without ICE. For 4 refills the second has 7 characters and the
          // third 4, so a limit of 6 picks the third. If even that is too long it stays in b, and
          // fit_cell decides what is shown.
          for (int v = 0; v < 3; ++v) {
            b = TextBuf{};
            textbuf_push_str(b, tri);
            if (v < 2) textbuf_push_str(b, "ICE");
            textbuf_push_str(b, " ");
            if (v == 0) {
              char sz[89];
              const size_t n = scene_fmt_size(number_detail_mode(), rounded_3sig(std::max<int64_t>(ice->size, 0)), qexp,
                                              false, sz, sizeof sz);
              textbuf_push_str(b, std::string_view(sz, n));
              textbuf_push_str(b, " ");
            }
            textbuf_push_u32(b, ice->refills);
            textbuf_push_str(b, "\xC3\x97");
            if (char_count(textbuf_as_str(b)) <= max_chars) break;
          }
          tc = readable_text_cached(S.bg, S.accent_2, I);
        }
        break;
      case 18:
        if (rc.sold >= 1) textbuf_push_size(b, rc.sold, qexp, false);
        tc = rc.flash_side == 0 && rc.flash > 0 ? S.text : recent_text;
        break;
      case 19:
        if (rc.bought >= 1) textbuf_push_size(b, rc.bought, qexp, false);
        tc = rc.flash_side == 1 && rc.flash > 0 ? S.text : recent_text;
        break;
      default:
        break;
    }
    if (f.resync && book) tc = S.text_dim;
    const std::string_view text = fit_cell(textbuf_as_str(b), L, i);

    const bool bar_shown = bar_f > 0 && alpha_of(bar_c) != 0;
    // A cell without text gets no outsized colours, so a bar whose number is switched off keeps
    // its normal fill.
    if (outsized && !text.empty()) {
      if (bar_shown) {
        // The highlighted bar takes on the strength of the bar it replaces, but at least half
        // opacity, and brings its own matching text colour.
        const auto [fill, txt] = hot_size_colors(S, std::max(alpha_of(bar_c) / 255.0f, 0.5f));
        bar_c = fill;
        tc = txt;
      } else {
        tc = readable_text_cached(S.bg, S.highlight, bg);
      }
    }
    if (L.has_bar[i]) {
      Quad q = kNoQuad;
      if (bar_f == -1) {
        q = make_quad(L.col_x[i], y + 1, L.marker_w, L.row_h - 2, bar_c);
      } else if (bar_f > 0 && alpha_of(bar_c) != 0) {
        // At least one pixel keeps a tiny value visible: 3 of a maximum of 4000 in an 80-pixel
        // column would be 0.06 pixels. The upper clamp holds values above the held maximum inside
        // the column.
        const float w = std::max(1.0f, std::min(bar_f, 1.0f) * L.col_w[i]);
        q = make_quad(L.bar_from_right[i] ? L.col_x[i] + L.col_w[i] - w : L.col_x[i], y + 1, w, L.row_h - 2, bar_c);
      }
      // An empty quad is written as well, since a bar from the previous draw would otherwise
      // remain in this slot.
      put_quad(f.scene, q0 + 1, q);
    }
    // A text the host's button over the ladder would cut in half is left out; the cell keeps its bar.
    if (text.empty() || text_under_cover(f.scene, L.text_x[i], cy, L.font_px, L.text_align[i], true, text))
      scene_hide_text(f.scene, ts);
    else
      scene_set_text(f.scene, ts, L.text_x[i], cy, tc, L.font_px, L.text_align[i], true, text);

    // Order-size ticks at the cumulative sizes of the queue.
    if (L.key.order_ticks && (k == 2 || k == 6)) {
      const bool ask = k == 6;
      const auto& sizes = ask ? ask_o : bid_o;
      const uint32_t count = ask ? row.ask_queue_len : row.bid_queue_len;
      const uint8_t have = ask ? ask_n : bid_n;
      // A row owns 16 line slots, the first 8 for the bid side and the next 8 for the ask side.
      const uint32_t base = L.row_line_base + 16 * r + (ask ? 8 : 0);
      uint32_t drawn = 0;
      if (hm.book >= 1 && count >= 2 && have >= 2) {
        // The last order gets no tick because its end is the end of the bar. Sizes 10, 20 and 30
        // against a held maximum of 120 put ticks at 0.083 and 0.25 of the width, and none at 0.5.
        const uint32_t n = std::min<uint32_t>(count, 9) - 1;
        double c = 0;
        for (uint32_t j = 0; j < n && j < have; ++j) {
          c += static_cast<double>(sizes[j]);
          const double q = c / static_cast<double>(hm.book);
          // Later ticks would lie even further out, so the loop ends once the running sum reaches
          // the column's edge.
          if (q >= 0.99999997) break;
          const float x = L.bar_from_right[i] ? L.col_x[i] + L.col_w[i] - static_cast<float>(q) * L.col_w[i]
                                              : L.col_x[i] + static_cast<float>(q) * L.col_w[i];
          put_line(f.scene, base + drawn++,
                   make_line(x, y + 2, x, y + L.row_h - 2, std::max(1.0f, L.ui_scale), P.order_tick));
        }
      }
      // Unused slots of the eight are emptied so that ticks of a formerly longer queue disappear.
      for (; drawn < 8; ++drawn) put_line(f.scene, base + drawn, kNoLine);
    }
  }

  // A partial draw happens only when all these fields already match, so there is nothing to store
  // for it.
  if (!partial) {
    cache.valid = true;
    cache.row = row;
    cache.big = big;
    cache.buy = my_buy;
    cache.sell = my_sell;
    cache.bid_orders = bid_o;
    cache.ask_orders = ask_o;
    cache.bid_n = bid_n;
    cache.ask_n = ask_n;
    cache.recent = rc;
  }
  // Stored after partial draws too; once the flash is over this turns false and lets the next
  // frame skip the row.
  cache.time_dependent = time_dep;
  return time_dep;
}

}  // namespace qx::scene
