// DOM ladder memory of recent trades and the layers over the rows: venue
// split, queue blocks, the recent-prints ribbon, sweeps, the position line
// and the footer texts.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "scene/flow/dom_detail.hpp"
#include "scene/flow/draw_util.hpp"
#include "scene/nav/block_view.hpp"
#include "scene/nav/quad_util.hpp"

namespace qx::scene {

using namespace flow;

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Totals, queue and last-trade mark describe the same trades, so they are emptied together. The
// change counter goes up instead of back to zero, so a reader that compares it notices the clear.
void recent_clear(RecentTotals& r) {
  for (auto& m : r.totals) m.clear();
  r.queue.clear();
  r.last_side = kRecentNoSide;
  ++r.changes;
}

// Flash of a time-stamped mark on the replay clock, fading over the style's flash time.
double mark_flash(const ChartStyle& s, int64_t t, int64_t time) {
  // A stamp of 0 means the mark has no time, so it does not flash. Otherwise the value falls
  // linearly: with flash_ms at 400, a mark 100 ms old gives 0.75. A stamp ahead of the clock
  // counts as age 0 and gives the full 1.
  if (s.flash_ms == 0 || time == 0) return 0;
  const int64_t dur = static_cast<int64_t>(s.flash_ms) * 1'000'000;
  int64_t age = sat_sub(t, time);
  if (age < 0) age = 0;
  if (age >= dur) return 0;
  return std::clamp(1.0 - static_cast<double>(age) / static_cast<double>(dur), 0.0, 1.0);
}

// Gives the first slot showing this kind of column, or nothing when the layout has none; callers
// then hide the quads that belong to it.
std::optional<uint32_t> slot_of_kind(const DomLayout& L, uint8_t kind) {
  for (uint32_t i = 0; i < L.col_count; ++i)
    if (L.col_kind[i] == kind) return i;
  return std::nullopt;
}

}  // namespace

// Takes in the trades that arrived since the last frame, drops the expired ones and fills one cell
// per row. The snapshot's running trade_total, compared with the total kept in recent_stream,
// tells how many trades are new; the list of trades alone could not. Readers can watch generation,
// which goes up when the totals are cleared or changed.
void dom_recent_trades(DomFrame& f) {
  DomPanelState& st = f.st;
  DomRecentStream& rs = st.recent_stream;
  RecentTotals& book = st.recent;
  const DomLayout& L = *f.L;
  st.recent_cells.assign(f.rows.size(), DomRecentCell{});
  if (!L.recent_present) {
    if (!book.queue.empty() || !book.totals[0].empty() || !book.totals[1].empty()) {
      recent_clear(book);
      ++rs.generation;
    }
    // Forgetting the stream makes the next frame with the column present set a new baseline, so
    // trades that passed in the meantime are not taken in.
    rs.seen = false;
    rs.tpr = 0;
    st.anim_recent = false;
    st.recent_flashing = false;
    return;
  }
  const DomSnapshot& s = f.snap;
  const uint32_t tpr = static_cast<uint32_t>(f.tpr);
  if (tpr != rs.tpr) {
    // The totals are keyed by row price under the old grouping and cannot be split over new rows,
    // so they start over. A stored 0 means no grouping was seen yet. rs.total is kept, so trades
    // already counted are not taken in twice.
    if (rs.tpr != 0) {
      recent_clear(book);
      ++rs.generation;
    }
    rs.tpr = tpr;
  }
  bool ingest = true;
  // Without a running total, new trades cannot be told from those already counted, so none are
  // added.
  if (s.trade_total == 0 && !s.trades.empty()) {
    ingest = false;
  } else if (!rs.seen) {
    // The first sight of a stream sets the baseline and adds nothing: trades that printed before
    // it stay out of the totals.
    rs.seen = true;
    rs.stream = s.trade_stream;
    rs.total = s.trade_total;
    ingest = false;
  } else {
    if (s.trade_stream != rs.stream) {
      recent_clear(book);
      ++rs.generation;
      rs.stream = s.trade_stream;
      // Starting from zero makes the whole new stream count as new, as far as the snapshot still
      // holds it.
      rs.total = 0;
    }
    // When the total has gone back, no count of new trades can be derived from it. The totals are
    // dropped and counting goes on from the lower value.
    if (s.trade_total < rs.total) {
      recent_clear(book);
      ++rs.generation;
      rs.total = s.trade_total;
      ingest = false;
    }
  }
  if (ingest && s.trade_total > rs.total) {
    const uint64_t n = s.trade_total - rs.total;
    // The snapshot holds a limited list, so more trades may have passed than can be read. If the
    // total went from 100 to 180 and 50 trades are held, 50 are taken and 30 are added to missed.
    const uint64_t take = std::min<uint64_t>(n, s.trades.size());
    rs.missed += n - take;
    rs.total = s.trade_total;
    uint64_t added = 0;
    // The new trades sit at the front of the list, newest first. Walking back from the oldest of
    // them adds them in the order they happened.
    for (uint64_t j = take; j-- > 0;) {
      const DomTrade& tr = s.trades[j];
      if (tr.size < 1) continue;
      uint8_t side = 2;
      if (tr.side == 1)
        side = 1;
      else if (tr.side != 0)
        side = 0;
      else {
        // A trade without a side is judged against the current best prices: at or above the ask
        // gives 1, at or below the bid gives 0. With bid 99 and ask 101, a trade at 100 stays at 2
        // and is counted as unclassified, not added.
        if (s.best_bid && s.best_ask) {
          side = tr.price >= *s.best_ask ? 1 : tr.price <= *s.best_bid ? 0 : 2;
        } else if (s.best_ask) {
          side = tr.price >= *s.best_ask ? 1 : 2;
        } else if (s.best_bid) {
          side = tr.price <= *s.best_bid ? 0 : 2;
        }
        if (side == 2) {
          ++rs.unclassified;
          continue;
        }
        ++rs.inferred;
      }
      // A late trade with an older stamp counts at the newest time seen: its cell's timer
      // keeps the order of the queue, and it flashes from when it was taken in.
      rs.latest = std::max(rs.latest, tr.time);
      recent_totals_expire(book, rs.latest);
      // The key is the lowest price of the row: with 5 ticks per row a trade at 103 goes to 100
      // and one at -3 to -5. It must equal the row's price exactly, because the lookup below uses
      // that price.
      recent_totals_add(book, sat_mul(floor_div(tr.price, f.tpr), f.tpr), side, tr.size, rs.latest);
      ++added;
    }
    if (added) {
      ++rs.generation;
      rs.ingested += added;
    }
  }
  // Time passes without trades too, so entries are expired at the frame's own time before the
  // cells are read.
  if (recent_totals_expire(book, f.t)) ++rs.generation;

  int64_t col_max = 0;
  st.recent_flashing = false;
  for (size_t r = 0; r < f.rows.size(); ++r) {
    DomRecentCell& c = st.recent_cells[r];
    const RecentPair p = recent_totals_get(book, f.rows[r].price);
    c.sold = p.sold;
    c.bought = p.bought;
    col_max = std::max({col_max, p.sold, p.bought});
    // The cell of the last trade fades linearly over book.flash; after a quarter of that time the
    // value is 0.75. A trade stamped later than the frame counts as age 0.
    if (book.last_side != kRecentNoSide && book.last_key == f.rows[r].price && book.flash > 0) {
      int64_t age = sat_sub(f.t, book.last_time);
      if (age < 0) age = 0;
      if (age < book.flash) {
        c.flash_side = book.last_side;
        c.flash = 1.0f - static_cast<float>(age) / static_cast<float>(book.flash);
        st.recent_flashing = true;
      }
    }
  }
  // Sold and bought share one scale, known once all rows have been read, hence the second pass.
  // Empty cells keep their default col_max.
  for (DomRecentCell& c : st.recent_cells)
    if (c.sold != 0 || c.bought != 0) c.col_max = col_max;
  // Queued entries still have to expire, so the column counts as animated until the queue is
  // empty, even when no trade arrives.
  st.anim_recent = !book.queue.empty();
}

// Cuts each resting-size bar into one piece per venue. A row owns ten quads, five for the bid and
// then five for the ask, and all of them are written every time, so a venue that drops out leaves
// nothing behind. Row 3's ask pieces, for example, sit at offsets 35 to 39.
void dom_venue_split(DomFrame& f) {
  const DomLayout& L = *f.L;
  if (!L.key.venue_split) return;
  const DomPanelState& st = f.st;
  std::array<Rgba, 5> colors{};
  for (size_t v = 0; v < 5; ++v) colors[v] = alpha_mul(st.venue_colors[v], f.resync ? 0.3 : 0.6);
  const uint32_t nv = std::min<uint32_t>(st.venue_count, 5);
  for (uint8_t side = 0; side < 2; ++side) {
    const auto slot = slot_of_kind(L, side == 0 ? 2 : 6);
    const auto sizes = side == 0 ? st.venue_bid : st.venue_ask;
    for (uint32_t r = 0; r < L.visible_rows; ++r) {
      const uint32_t base = L.venue_quad_base + 10 * r + 5 * side;
      // Venue sizes are indexed by snapshot row, while r counts from the first visible row.
      const size_t srow = static_cast<size_t>(L.first_row) + r;
      const int64_t size = r < f.rows.size() ? (side == 0 ? f.rows[r].bid_size : f.rows[r].ask_size) : 0;
      if (!slot || srow >= sizes.size() || r >= f.rows.size() || size < 1) {
        for (uint32_t v = 0; v < 5; ++v) put_quad(f.scene, base + v, kNoQuad);
        continue;
      }
      const uint32_t i = *slot;
      const float fr = f.st.held.book >= 1
                           ? static_cast<float>(static_cast<double>(size) / static_cast<double>(f.st.held.book))
                           : 0.0f;
      // The whole bar is the row's size relative to the held book maximum, capped at the column
      // width and at least one pixel long.
      const float B = std::max(std::min(fr, 1.0f) * L.col_w[i], 1.0f);
      const auto& vs = sizes[srow];
      int64_t total = 0;
      int last = -1;
      for (uint32_t v = 0; v < nv; ++v) {
        total = sat_add(total, std::max<int64_t>(vs[v], 0));
        // The last venue with size is remembered because its piece takes whatever length is left,
        // so rounding does not leave the bar short. With B at 4 and sizes 1, 1 and 98, the first
        // two are raised to one pixel each and the last gets 2.
        if (vs[v] >= 1) last = static_cast<int>(v);
      }
      total = std::max<int64_t>(total, 1);
      const float y = L.rows_top + static_cast<float>(r) * L.row_h;
      float o = 0;
      for (uint32_t v = 0; v < 5; ++v) {
        if (v >= nv || vs[v] < 1) {
          put_quad(f.scene, base + v, kNoQuad);
          continue;
        }
        const float w =
            static_cast<int>(v) == last
                ? std::max(B - o, 1.0f)
                : std::max(static_cast<float>(static_cast<double>(vs[v]) * B / static_cast<double>(total)), 1.0f);
        // o is the length already used, measured from the edge the bar grows from, so the same sum
        // serves both directions.
        const float x = L.bar_from_right[i] ? L.col_x[i] + L.col_w[i] - o - w : L.col_x[i] + o;
        put_quad(f.scene, base + v, make_quad(x, y + 1, w, L.row_h - 2, colors[v]));
        o += w;
      }
    }
  }
}

namespace {

// The side's own orders when the order-by-order book accounts for its resting size.
const BlockSide& side_with_orders(const BlockSide& tracked, std::span<const uint64_t> all, uint32_t start, uint16_t len,
                                  BlockSide& scratch) {
  // An empty or out-of-range slice falls back to the tracked side itself. The sum is taken in 64
  // bits, since a large 32-bit start plus len could wrap and pass the check.
  if (len == 0 || static_cast<uint64_t>(start) + len > all.size()) return tracked;
  return block_side_true_orders(tracked, all.subspan(start, len), scratch);
}

}  // namespace

// Updates the block book from the visible rows, then draws each side of each level as blocks and
// finds the one under the pointer. During a resync the book is left as it was and drawn in grey.
// anim_blocks reports whether a fade is still running.
void dom_queue_blocks(DomFrame& f, int64_t now) {
  DomPanelState& st = f.st;
  const DomLayout& L = *f.L;
  st.hovered_block.reset();
  if (!L.key.queue_blocks) {
    st.anim_blocks = false;
    return;
  }
  BlockBook& bb = st.block_book;
  // A new book generation makes the remembered queues meaningless, so they are dropped before the
  // update compares them with the new rows.
  if (f.snap.book_gen != st.book_gen) {
    bb.levels.clear();
    bb.block_size = 0;
    st.book_gen = f.snap.book_gen;
  }
  const BlockSettings& bs = st.blocks;
  if (!f.resync) {
    // The first frame after a resync starts from an empty book. Otherwise the difference between
    // the frozen levels and the fresh ones would be read as trades and cancels.
    if (st.blocks_frozen) {
      bb.levels.clear();
      bb.block_size = 0;
      st.blocks_frozen = false;
    }
    st.block_rows.clear();
    for (const DomRow& r : f.rows) st.block_rows.push_back({r.price, r.bid_size, r.ask_size, r.sold, r.bought});
    int64_t unit = 0;
    if (bs.block_size > 0) {
      // The setting is in whole quantity units and the book in the smallest ones: 0.5 with qty_exp
      // 3 gives 500. Very large values are capped before the cast, which would be undefined beyond
      // the int64 range. The unit stays 0 when no size is set.
      const double u = std::round(std::pow(10.0, f.inst.qty_exp) * bs.block_size);
      unit = u >= 9.2e18 ? kMax : std::max<int64_t>(1, static_cast<int64_t>(u));
    }
    block_book_update(bb, now, st.block_rows, static_cast<uint32_t>(f.tpr), f.snap.best_bid, f.snap.best_ask, unit,
                      bs.cancel_from == 1 ? CancelRule::Back : CancelRule::Proportional, bs.split_snapshot);
  } else {
    st.blocks_frozen = true;
  }
  bool live = false;
  const float g = std::round(2 * L.ui_scale);
  for (uint8_t side = 0; side < 2; ++side) {
    const auto slot = slot_of_kind(L, side == 0 ? 2 : 6);
    Rgba color = side == 0 ? (bs.bid_color ? bs.bid_color : f.style.up) : (bs.ask_color ? bs.ask_color : f.style.down);
    if (f.resync) color = grey_of(color);
    const std::optional<int64_t> best = side == 0 ? f.snap.best_bid : f.snap.best_ask;
    for (uint32_t r = 0; r < L.visible_rows; ++r) {
      // Twenty quads per row, ten for each side: row 3's ask starts at offset 70.
      const uint32_t base = L.queue_quad_base + 10 * (2 * r + side);
      // The price must match because a frozen book keeps the rows it had, while the ladder may
      // have moved since. A level that no longer lines up is hidden, not drawn at the wrong price.
      const BlockLevel* lvl =
          r < bb.levels.size() && r < f.rows.size() && bb.levels[r].price == f.rows[r].price ? &bb.levels[r] : nullptr;
      if (!lvl || !slot) {
        for (uint32_t q = 0; q < 10; ++q) put_quad(f.scene, base + q, kNoQuad);
        continue;
      }
      const uint32_t i = *slot;
      const float inset = std::round(std::max(0.12f * L.row_h, L.ui_scale));
      const Rect area{L.col_x[i] + g, L.rows_top + static_cast<float>(r) * L.row_h + inset,
                      std::max(L.col_w[i] - 2 * g, 1.0f), std::max(L.row_h - 2 * inset, 2.0f)};
      float fade = 1;
      if (bs.fade_rows != 0 && best) {
        // Rows within the first third of fade_rows from the best price keep full strength, then it
        // falls linearly to 0.12. With 30 rows, a distance of 10 gives 1, 20 gives 0.56 and 30 or
        // more gives 0.12.
        const int64_t N = bs.fade_rows, third = N / 3;
        const int64_t d = sat_abs(sat_sub(lvl->price, *best)) / f.tpr;
        if (d > third)
          fade = std::max(1.0f - 0.88f * std::min(static_cast<float>(d - third) / static_cast<float>(N - third), 1.0f),
                          0.12f);
      }
      const BlockSide& tracked = side == 0 ? lvl->bid : lvl->ask;
      // bside below may refer to this object, so it has to live until the hover test and the fade
      // checks are done.
      BlockSide scratch;
      const DomRow& row = f.rows[r];
      const BlockSide& bside =
          bs.mode == 1 && f.snap.book_mode == 2
              ? side_with_orders(tracked, f.snap.order_sizes, side == 0 ? row.bid_queue_start : row.ask_queue_start,
                                 side == 0 ? row.bid_queue_len : row.ask_queue_len, scratch)
              : tracked;
      BlockLayoutSettings ls;
      ls.block_size = std::max<int64_t>(bb.block_size, 1);
      ls.gap = bs.gap * L.ui_scale;
      // Blocks no narrower than a little more than they are tall, so a lot reads as a block.
      ls.min_block_width = 1.2f * area.h;
      ls.flash = bs.flash;
      ls.queue = bs.mode == 1;
      ls.log_width = bs.width_scale == 1;
      const BlockLayout lay = block_layout(bside, now, area.w, ls);
      BlockStyle sty;
      sty.side_color = color;
      sty.base_color = f.style.bg | 0xFF000000u;
      sty.intensity = fade;
      sty.radius = bs.radius * L.ui_scale;
      sty.border = L.ui_scale;
      sty.outlined = bs.outlined;
      block_draw(f.scene, base, area, L.bar_from_right[i], lay, sty);
      if (st.pointer) {
        // The block under the pointer, read from the very layout just drawn.
        const auto [px, py] = *st.pointer;
        const float top = L.rows_top + static_cast<float>(r) * L.row_h;
        if (px >= L.col_x[i] && px < L.col_x[i] + L.col_w[i] && py >= top && py < top + L.row_h) {
          // The offset runs from the edge where the queue starts. With area.x 100, width 80 and
          // the pointer at 170, a bar growing from the right gives 10, one growing from the left
          // 70.
          const float offset = L.bar_from_right[i] ? area.x + area.w - px : px - area.x;
          if (auto card = block_hover(bside, now, area.w, ls, offset, side == 0 ? 1 : 2))
            st.hovered_block = DomHoveredBlock{*card,
                                               lvl->price,
                                               r + L.first_row,
                                               side == 0 ? uint8_t{2} : uint8_t{6},
                                               f.snap.book_mode == 2,
                                               &bside != &tracked};
        }
      }
      // One visible fade on either side is enough to ask for more frames. The times are the ones
      // the drawing used, so the last step of a fade is still painted.
      live |= block_faded(bside.flash, bside.flash_at, now, kFlashFadeNs) > 0 ||
              block_faded(bside.cancelled, bside.cancelled_at, now, kCancelFadeNs) > 0 ||
              block_faded(bside.grown, bside.grown_at, now, kGrowFadeNs) > 0;
    }
  }
  st.anim_blocks = live;
}

// Draws the latest trades as marks at their price rows, one place per trade across the column, and
// returns whether any still flashes. The layout must have a ribbon column, since ribbon_col is
// read without a test.
bool dom_draw_ribbon(DomFrame& f) {
  DomPanelState& st = f.st;
  const DomLayout& L = *f.L;
  const uint32_t i = *L.ribbon_col;
  const auto& trades = f.snap.trades;
  const uint32_t n = static_cast<uint32_t>(
      std::min<uint64_t>({L.ribbon_len, st.recent_trades_shown, static_cast<uint64_t>(trades.size())}));
  // At least eight places are laid out, so a handful of trades does not stretch into wide bars.
  const uint32_t places = std::max<uint32_t>(n, 8);
  const float step = L.col_w[i] / static_cast<float>(places);
  const float w = std::max(step - 1, 1.0f);
  // Starting at 1 keeps the division by M valid when all sizes are zero.
  int64_t big = 1;
  for (uint32_t j = 0; j < n; ++j) big = std::max(big, trades[j].size);
  const double M = static_cast<double>(big);
  bool flashing = false;
  for (uint32_t j = 0; j < n; ++j) {
    const DomTrade& tr = trades[j];
    const int64_t row = sat_sub(tr.row, L.first_row);
    if (row < 0 || row >= static_cast<int64_t>(L.visible_rows)) {
      put_quad(f.scene, L.ribbon_quad_base + j, kNoQuad);
      continue;
    }
    const double flash = mark_flash(f.style, f.t, tr.time);
    flashing |= flash > 0;
    // Older trades are dimmer: with ten trades the newest starts at 0.70 and the oldest at 0.205.
    // A flash lifts the value from there towards 1.
    const double b = (1.0 - static_cast<double>(j) / n) * 0.55 + 0.15;
    double strength = b + (1 - b) * flash;
    strength = strength == strength ? std::clamp(strength, 0.0, 1.0) : 0.0;
    const Rgba base = tr.side == 1 ? f.style.body_up : tr.side == 2 ? f.style.body_down : f.style.text_dim;
    const double size = static_cast<double>(std::max<int64_t>(tr.size, 0));
    // The square root keeps small trades visible beside a big one. The largest fills 0.92 of the
    // row height, one a quarter its size 0.61, and the floor is two pixels.
    const float h = static_cast<float>(std::max(2.0, (std::sqrt(size / M) * 0.62 + 0.3) * L.row_h));
    const uint32_t p = st.newest_left ? j : std::max<int64_t>(0, static_cast<int64_t>(places) - 1 - j);
    const float y = L.rows_top + (static_cast<float>(row) + 0.5f) * L.row_h - h / 2;
    put_quad(f.scene, L.ribbon_quad_base + j,
             make_quad(L.col_x[i] + static_cast<float>(p) * step, y, w, h, alpha_mul(base, strength)));
  }
  // Marks left from a longer previous frame are hidden: after 12 marks and now 9, slots 9 to 11
  // are cleared. ribbon_marks therefore has to be updated after this loop.
  for (uint32_t j = n; j < st.ribbon_marks && j < L.ribbon_len; ++j) put_quad(f.scene, L.ribbon_quad_base + j, kNoQuad);
  st.ribbon_marks = n;
  return flashing;
}

// Draws a vertical line beside the price column over the rows each sweep crossed, buys at the
// right edge and sells at the left. Lines are packed from the first slot on, so skipped sweeps
// leave no gaps.
bool dom_draw_sweeps(DomFrame& f) {
  DomPanelState& st = f.st;
  const DomLayout& L = *f.L;
  uint32_t drawn = 0;
  bool flashing = false;
  if (L.price_col) {
    const uint32_t i = *L.price_col;
    const int64_t rows = static_cast<int64_t>(f.snap.rows.size());
    const int64_t top = f.snap.top_price, tpr = f.tpr;
    // The top row covers top to top_high and the last row starts at bottom, so these two bound the
    // prices the snapshot shows.
    const int64_t top_high = sat_add(top, tpr - 1);
    const int64_t bottom = sat_sub(top, sat_mul(rows - 1, tpr));
    // Rounds a price down to its row and counts rows from the top. With top 100 and 5 ticks per
    // row, 92 goes to 90 and gives row 2, while 105 lies above and gives nothing.
    const auto row_in = [&](int64_t p) -> std::optional<int64_t> {
      const int64_t base = sat_mul(floor_div(p, tpr), tpr);
      int64_t d;
      if (__builtin_sub_overflow(top, base, &d)) return std::nullopt;
      const int64_t r = d / tpr;
      if (d < 0 || r >= rows) return std::nullopt;
      return r;
    };
    const size_t n = std::min<size_t>(f.snap.sweeps.size(), 32);
    for (size_t j = 0; j < n; ++j) {
      const DomSweep& sw = f.snap.sweeps[j];
      const auto ra = row_in(sw.price_a), rb = row_in(sw.price_b);
      int64_t lo, hi;
      if (ra && rb) {
        lo = std::min(*ra, *rb);
        hi = std::max(*ra, *rb);
      } else if (ra || rb) {
        const int64_t in = ra ? *ra : *rb;
        const int64_t out_p = ra ? sw.price_b : sw.price_a;
        // When one end lies outside the snapshot, the line runs to the first or last row on that
        // end's side.
        const int64_t other = out_p > top_high ? 0 : rows - 1;
        lo = std::min(in, other);
        hi = std::max(in, other);
      } else {
        // With both ends outside, a sweep that stays above or below is skipped; one that passes
        // through covers all rows.
        if ((sw.price_a > top_high && sw.price_b > top_high) || (sw.price_a < bottom && sw.price_b < bottom)) continue;
        lo = 0;
        hi = rows - 1;
      }
      // From snapshot rows to visible ones. A sweep wholly outside the view ends with lo above hi
      // and is dropped.
      lo = std::max<int64_t>(lo - L.first_row, 0);
      hi = std::min<int64_t>(hi - L.first_row, static_cast<int64_t>(L.visible_rows) - 1);
      if (lo > hi) continue;
      const double flash = mark_flash(f.style, f.t, sw.time);
      flashing |= flash > 0;
      const bool buy = sw.side == 1;
      const float x = buy ? L.col_x[i] + L.col_w[i] - 2 * L.ui_scale : L.col_x[i] + 2 * L.ui_scale;
      const Rgba c = alpha_mul(buy ? f.style.body_up : f.style.body_down, std::clamp(0.35 + 0.65 * flash, 0.0, 1.0));
      put_line(f.scene, L.sweep_line_base + drawn++,
               make_line(x, L.rows_top + (static_cast<float>(lo) + 0.2f) * L.row_h, x,
                         L.rows_top + (static_cast<float>(hi) + 0.8f) * L.row_h, std::max(1.0f, 2 * L.ui_scale), c));
    }
  }
  // Clears what the previous frame drew beyond this one's count. Without a price column drawn is
  // 0, so all the old lines go.
  scene_hide_lines(f.scene, L.sweep_line_base + drawn, L.sweep_line_base + st.sweep_lines);
  st.sweep_lines = drawn;
  return flashing;
}

void dom_position_line(DomFrame& f) {
  const DomLayout& L = *f.L;
  const DomSnapshot& s = f.snap;
  // One line across the panel at the exact average entry price.
  Line line = kNoLine;
  if (s.position_qty != 0) {
    const double a = static_cast<double>(s.position_cost) / static_cast<double>(s.position_qty);
    // A row spans from half a tick above its highest price to half a tick below its lowest, so a
    // price falls in the middle of its tick. With top 100, 5 ticks per row and an average of 102,
    // u is 0.5, the centre of the first row. The line is written even when flat or out of view,
    // which hides the old one.
    const double u =
        (static_cast<double>(s.top_price) + static_cast<double>(f.tpr) - 0.5 - a) / static_cast<double>(f.tpr) -
        L.first_row;
    if (u >= 0 && u < L.visible_rows) {
      const float y = L.rows_top + static_cast<float>(u) * L.row_h;
      const Rgba c = alpha_mul(s.open_pnl < 0 ? f.style.shade_down : f.style.up_alt, 0.8);
      line = make_line(0, y, f.st.width, y, std::max(1.0f, L.ui_scale), c);
    }
  }
  put_line(f.scene, L.position_line_slot, line);
}

// Builds the position, status, day result and trade rate texts and places them by room. The work
// is skipped when none of the cached values changed. Width, font and colours are not among those
// values, so a change in them shows once the cache is no longer valid.
void dom_footer(DomFrame& f) {
  DomPanelState& st = f.st;
  const DomLayout& L = *f.L;
  const DomSnapshot& s = f.snap;
  // The self-comparison turns an undefined rate into 0, and the cap below keeps the cast to uint64
  // within range.
  const double rate_d = s.trade_rate == s.trade_rate ? std::floor(std::max(s.trade_rate, 0.0) + 0.5) : 0.0;
  const uint64_t rate = rate_d >= 1.8e19 ? ~uint64_t{0} : static_cast<uint64_t>(rate_d);
  const bool paused = f.t < s.paused_until;
  DomFooterCache now{true, s.position_cost, s.position_qty, s.realised_pnl, s.open_pnl,
                     rate, s.missed_trades, s.status,       paused,         f.resync};
  const DomFooterCache& o = st.footer;
  if (o.valid && o.cost == now.cost && o.qty == now.qty && o.realised == now.realised && o.open == now.open &&
      o.rate == now.rate && o.missed == now.missed && o.status == now.status && o.paused == now.paused &&
      o.resync == now.resync)
    return;
  st.footer = now;

  const core::Instrument& inst = f.inst;
  TextBuf pos;
  if (s.position_qty == 0) {
    textbuf_push_str(pos, "No position");
  } else {
    textbuf_push_str(pos, s.position_qty > 0 ? "You own " : "You owe ");
    char q[88];
    const int64_t mag = sat_abs(s.position_qty);
    const size_t n = scene_fmt_size_normal(mag, inst.qty_exp, false, q, sizeof q);
    textbuf_push_str(pos, std::string_view(q, n));
    textbuf_push_str(pos, " at ");
    const double avg = static_cast<double>(s.position_cost) / static_cast<double>(s.position_qty);
    const double ra = std::round(avg);
    // NaN and values past the int64 range are handled before the cast, which would be undefined
    // for them.
    const int64_t ticks = ra != ra ? 0 : ra >= 9.2e18 ? kMax : ra <= -9.2e18 ? INT64_MIN : static_cast<int64_t>(ra);
    TextBuf price;
    if (push_price(price, ticks, inst.tick_units, inst.price_exp)) textbuf_push_str(pos, textbuf_as_str(price));
  }
  if (paused) textbuf_push_str(pos, " (paused)");

  TextBuf status;
  if (f.resync) textbuf_push_str(status, "Book resyncing ");
  if (s.status & kDomTradesMissed) {
    textbuf_push_str(status, "Missed trades: ");
    textbuf_push_u32(status, s.missed_trades);
    textbuf_push_str(status, " ");
  }
  if (s.status & kDomClosed) textbuf_push_str(status, "Closed ");
  if (s.status & kDomReplay) textbuf_push_str(status, "Replay");

  TextBuf rate_t;
  {
    char num[24];
    const size_t n = scene_write_digits(rate, 0, num, sizeof num);
    textbuf_push_str(rate_t, std::string_view(num, n));
    textbuf_push_str(rate_t, " trades/s");
  }

  TextBuf day;
  bool day_neg = false;
  const bool has_day = s.realised_pnl != 0 || s.position_qty != 0;
  if (has_day) {
    // The 128-bit type leaves room for the rounding term at the int64 limits. Half a hundredth is
    // added away from zero: 12345678 becomes 1235, shown with two decimals. A loss of 4999 rounds
    // to 0 and reads "+0.00", not a negative zero.
    const __int128 v = static_cast<__int128>(sat_add(s.realised_pnl, s.open_pnl));
    const __int128 hundredths = (v >= 0 ? v + 5000 : v - 5000) / 10000;
    textbuf_push_str(day, "Today ");
    if (hundredths == 0) {
      textbuf_push_str(day, "+0.00");
    } else {
      day_neg = hundredths < 0;
      textbuf_push_str(day, day_neg ? "-" : "+");
      const unsigned __int128 mag = day_neg ? static_cast<unsigned __int128>(-hundredths) : hundredths;
      char num[48];
      const size_t n = scene_write_digits(static_cast<uint64_t>(mag), 2, num, sizeof num);
      textbuf_push_str(day, std::string_view(num, n));
    }
  }

  const float W = st.width, p = L.pad, y = L.footer_top + L.row_h / 2, fp = L.font_px;
  const ChartStyle& S = f.style;
  const uint32_t base = L.footer_text_base;
  const std::string_view pos_s = textbuf_as_str(pos), status_s = textbuf_as_str(status);
  const std::string_view rate_s = textbuf_as_str(rate_t), day_s = textbuf_as_str(day);
  scene_set_text(f.scene, base, p, y, S.text, fp, 0, false, pos_s);
  const float e0 = p + title_width(pos_s, fp);
  // The status starts at 30% of the width, or two pads after the position text when that is
  // longer.
  const float x1 = std::max(std::round(W * 0.3f), e0 + 2 * p);
  const float sw = title_width(status_s, fp);
  if (!status_s.empty() && x1 + sw <= W)
    scene_set_text(f.scene, base + 1, x1, y, S.mark, fp, 0, false, status_s);
  else
    scene_hide_text(f.scene, base + 1);
  // The right-aligned texts must stay two pads clear of this edge, or they are hidden.
  const float e = status_s.empty() ? e0 : x1 + sw;
  const float dw = has_day ? title_width(day_s, fp) : 0;
  if (has_day && W - p - dw >= e + 2 * p)
    scene_set_text(f.scene, base + 2, W - p, y, day_neg ? S.shade_down : S.up_alt, fp, 2, false, day_s);
  else
    scene_hide_text(f.scene, base + 2);
  // The rate stands to the left of the day result, or at the right margin when there is none.
  const float rx = has_day ? W - p - dw - 2 * p : W - p;
  if (rx - title_width(rate_s, fp) >= e + 2 * p)
    scene_set_text(f.scene, base + 3, rx, y, S.text_dim, fp, 2, false, rate_s);
  else
    scene_hide_text(f.scene, base + 3);
}

}  // namespace qx::scene
