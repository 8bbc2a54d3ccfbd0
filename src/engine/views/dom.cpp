// DOM ladder pipeline.
#include "engine/views/dom.hpp"

#include <algorithm>

#include "bars/sat.hpp"
#include "oms/digest.hpp"

namespace qx::engine {

namespace {

using bars::floor_div;
using bars::sat_add;

// dom_build clamps the anchor to ±2^61, which leaves room in 64 bits for the ladder's top row
// price and for the one-ladder margin window_refresh adds on each side.
constexpr int64_t kAnchorMax = (int64_t{1} << 61) - 1;
constexpr int64_t kAnchorMin = -(int64_t{1} << 61);

// Row 0 is the highest row. Row r holds the t ticks from row_price(r) up to row_price(r) + t - 1,
// so `top` lies t - 1 above p0 while `bottom` is the last row's own price.
struct Ladder {
  int64_t p0 = 0;      // top row price
  int64_t bottom = 0;  // lowest tick shown
  int64_t top = 0;     // highest tick shown
  uint32_t t = 1;
  uint32_t n = 1;
  LadderMap map;

  bool holds(int64_t p) const { return p >= bottom && p <= top; }
  int64_t row_price(uint32_t r) const { return p0 - int64_t{r} * t; }
};

// Rows sit on multiples of t, and the anchor falls in row n / 2. Anchor 103 with t = 5 and n = 4
// gives floor 20, plus 2 is 22, so p0 = 110, the rows are 110, 105, 100 and 95, bottom is 95 and
// top is 114. Rounding down also holds for negative prices: -3 falls in the row at -5. t and n
// must be at least 1.
Ladder ladder_for(int64_t anchor, uint32_t t, uint32_t n) {
  Ladder l;
  l.t = t;
  l.n = n;
  l.p0 = int64_t{t} * (floor_div(anchor, t) + n / 2);
  l.bottom = l.p0 - int64_t{n - 1} * t;
  l.top = l.p0 + t - 1;
  l.map = ladder_map(l.top, t);
  return l;
}

// A sum that hits a 64-bit limit stays there and loses the excess, so it can't be undone by
// subtraction; window_refresh checks for this before it patches a row.
Quad quad_add_sat(const Quad& a, const Quad& b) {
  Quad r;
  for (int k = 0; k < 4; ++k) r[k] = sat_add(a[k], b[k]);
  return r;
}

// Sums every row afresh from the per-price values and records which ladder the sums belong to. The
// ladder must lie wholly inside the window, or the price index runs out of range.
void window_row_sums(PriceWindow& w, const Ladder& l) {
  w.rows.assign(l.n, Quad{});
  for (uint32_t r = 0; r < l.n; ++r)
    for (uint32_t i = 0; i < l.t; ++i)
      w.rows[r] = quad_add_sat(w.rows[r], w.prices[static_cast<size_t>(l.row_price(r) + i - w.low)]);
  w.geo_bottom = l.bottom;
  w.geo_top = l.top;
  w.geo_ticks = l.t;
}

void window_recompute_row(PriceWindow& w, const Ladder& l, uint32_t r) {
  w.rows[r] = Quad{};
  for (uint32_t i = 0; i < l.t; ++i)
    w.rows[r] = quad_add_sat(w.rows[r], w.prices[static_cast<size_t>(l.row_price(r) + i - w.low)]);
}

// Brings a window up to the journal. `value(side, price, q)` rewrites the
// side's half of q; `fill(w)` fills a fresh window's prices.
template <class Value, class Fill>
void window_refresh(PriceWindow& w, const Ladder& l, uint64_t key0, uint64_t key1, const PriceJournal& j, Value&& value,
                    Fill&& fill, uint64_t& rebuilds) {
  // A reader exactly one ring length behind can still replay: with 1,024 entries, position 100 and
  // next 1,124, entry 100 is overwritten only by the next write. One more and entries are lost, so
  // the window is filled anew. A ladder that leaves the window or a changed key has the same
  // effect.
  const bool rebuild = !w.valid || l.bottom < w.low || l.top > w.high || w.keys[0] != key0 || w.keys[1] != key1 ||
                       j.next - w.journal_pos > j.ring.size();
  // Row sums can be patched in place only while they belong to this same ladder. A ladder that
  // moved within the window keeps the prices and has its rows summed again below.
  const bool same_geometry = w.geo_bottom == l.bottom && w.geo_top == l.top && w.geo_ticks == l.t;
  if (rebuild) {
    rebuilds += 1;
    const int64_t span = l.top - l.bottom + 1;
    // One ladder height is added on each side: a ladder from 95 to 114 spans 20 ticks and gets a
    // window from 75 to 134, so the anchor can drift by up to a ladder height without a refill.
    w.low = l.bottom - span;
    w.high = l.top + span;
    w.prices.assign(static_cast<size_t>(w.high - w.low + 1), Quad{});
    fill(w);
    w.valid = true;
    w.keys[0] = key0;
    w.keys[1] = key1;
    window_row_sums(w, l);
  } else {
    // An entry says only where something changed; `value` reads the present figure. A price noted
    // several times is therefore harmless, as the later passes find q equal to old.
    for (uint64_t e = w.journal_pos; e < j.next; ++e) {
      const PriceJournal::Entry& en = j.ring[e % j.ring.size()];
      // Prices outside the window need no work because a later rebuild reads them from the source.
      // A side above 1 would index past the four values.
      if (en.price < w.low || en.price > w.high || en.side > 1) continue;
      Quad& q = w.prices[static_cast<size_t>(en.price - w.low)];
      const Quad old = q;
      value(static_cast<uint8_t>(en.side), en.price, q);
      if (q == old || !same_geometry || !l.holds(en.price)) continue;
      const uint32_t r = static_cast<uint32_t>(ladder_row(l.map, en.price));
      bool fits = true;
      for (int k = 0; k < 4 && fits; ++k) {
        // The row moves by the cell's difference, worked out in 128 bits. A row sum at either
        // limit may have been cut off there, so a difference from it would be wrong; the row is
        // then summed again from its prices, which also replaces any of the four values already
        // patched.
        const __int128 s = static_cast<__int128>(w.rows[r][k]) + q[k] - old[k];
        fits = s > INT64_MIN && s < INT64_MAX && w.rows[r][k] != INT64_MIN && w.rows[r][k] != INT64_MAX;
        if (fits) w.rows[r][k] = static_cast<int64_t>(s);
      }
      if (!fits) window_recompute_row(w, l, r);
    }
    if (!same_geometry) window_row_sums(w, l);
  }
  // This holds after a rebuild too: the fill read the current state, so the entries up to j.next
  // are already in it.
  w.journal_pos = j.next;
}

// Per side, the refills and hidden size of the row's price with the most
// refills (the larger hidden size among equals).
Quad strongest_iceberg(const PriceWindow& w, const Ladder& l, uint32_t r) {
  // Bid and ask are chosen independently, so the two halves can come from different prices. With
  // (refills, hidden) of (3, 40), (3, 55) and (2, 900) in a row, the result is (3, 55). A price
  // without refills never wins on hidden size alone.
  Quad best{};
  for (uint32_t i = 0; i < l.t; ++i) {
    const Quad& q = w.prices[static_cast<size_t>(l.row_price(r) + i - w.low)];
    for (int side = 0; side < 2; ++side) {
      const int k = 2 * side;
      if (q[k] > best[k] || (q[k] == best[k] && q[k] > 0 && q[k + 1] > best[k + 1])) {
        best[k] = q[k];
        best[k + 1] = q[k + 1];
      }
    }
  }
  return best;
}

// Negative values become 0 and values too large for 32 bits become UINT32_MAX, so a saturated
// refill count doesn't wrap.
uint32_t cap_u32(int64_t v) {
  return v <= 0 ? 0 : v >= int64_t{UINT32_MAX} ? UINT32_MAX : static_cast<uint32_t>(v);
}

flow::FlowGroup open_sweep_of(const flow::GroupTracker& g) {
  flow::FlowGroup s;
  s.first_time = g.first_time;
  s.last_time = g.last_time;
  s.first_price = g.first_price;
  s.last_price = g.last_price;
  s.qty = g.qty;
  s.trades = g.trades;
  s.number = g.number;
  s.prices = g.prices;
  s.venue = g.venue;
  s.side = g.side;
  return s;
}

// Last and Mid fall back on each other and then on the previous anchor; Fixed ignores the market.
// The result is empty only when there is neither a reference price nor an earlier anchor.
std::optional<int64_t> choose_anchor(const DomState& st, const DomNeed& need, const Ladder& prev, bool has_prev,
                                     std::optional<int64_t> last, std::optional<int64_t> mid) {
  const std::optional<int64_t> previous = has_prev ? std::optional<int64_t>(st.anchor) : std::nullopt;
  switch (need.anchor_mode) {
    case AnchorMode::Last:
      return last ? last : mid ? mid : previous;
    case AnchorMode::Mid:
      return mid ? mid : last ? last : previous;
    case AnchorMode::Fixed:
      return need.fixed_price;
    case AnchorMode::Recentre: {
      const std::optional<int64_t> ref = last ? last : mid;
      if (!ref) return previous;
      if (!has_prev) return ref;
      const int64_t n = prev.n;
      // The margin is a percentage of the rows at each end. With 40 rows and a margin of 10, m is
      // 4 and the anchor stays while the reference is in rows 4 to 35. The cap of 49 keeps a
      // middle zone: 40 rows give m = 19, leaving rows 19 and 20.
      const int64_t m = n * std::min<int64_t>(need.recentre_margin, 49) / 100;
      // Floor division makes a price just above the ladder row -1; plain division would give row
      // 0, which passes when m is 0.
      const int64_t k = floor_div(prev.top - *ref, prev.t);
      return (k >= m && k < n - m) ? previous : ref;
    }
  }
  return previous;
}

}  // namespace

PriceJournal price_journal_new(size_t size) {
  PriceJournal j;
  j.ring.resize(size);
  return j;
}

// The running count picks the slot, so a full ring overwrites its oldest entry. The ring must not
// be empty, since its size is the divisor.
void price_journal_note(PriceJournal& j, uint8_t side, int64_t price) {
  j.ring[j.next % j.ring.size()] = {price, side};
  j.next += 1;
}

// The side's range only widens until the journal is cleared. It bounds the prices a window fill in
// dom_build has to read.
void iceberg_note(IcebergJournal& j, uint8_t side, int64_t price) {
  if (side > 1) return;
  price_journal_note(j.journal, side, price);
  int64_t* r = j.range[side];
  if (r[0] > r[1]) {
    r[0] = r[1] = price;
  } else {
    r[0] = std::min(r[0], price);
    r[1] = std::max(r[1], price);
  }
}

// The old entries stay in the ring, but the count jumps by more than its length. Even a reader
// that was fully caught up is then 1,025 behind a 1,024-entry ring and can't replay them.
void iceberg_journal_clear(IcebergJournal& j) {
  j.range[0][0] = j.range[1][0] = 1;
  j.range[0][1] = j.range[1][1] = 0;
  j.journal.next += j.journal.ring.size() + 1;  // every reader rebuilds
}

// Whether the tracker took a change is found by comparing the level's period number and that
// period's pulled and stacked amounts before and after the call. The recent ranges are cleared
// lazily, on the first change after the generation moved.
void pullstack_track_change(PullStackTrack& t, const book::LevelChange& c, bool has_best, int64_t best,
                            int64_t time_ns) {
  if (t.recent_generation != t.generation) {  // the tracker was cleared since
    period_ranges_clear(t.recent);
    t.recent_generation = t.generation;
  }
  if (c.side > 1) {
    book::pullstack_record_change(t.tracker, c, has_best, best, time_ns);
    return;
  }
  // The tracker took the change when the level's current-period words moved.
  const auto words = [&](std::optional<uint32_t> slot) -> std::array<int64_t, 3> {
    // INT64_MIN stands for a level with no slot, so a slot created by the change shows up as a
    // difference.
    if (!slot) return {INT64_MIN, 0, 0};
    const book::PullStackSlot& k = t.tracker.slots[*slot];
    return {k.bucket, k.pulled[k.bucket & 7], k.stacked[k.bucket & 7]};
  };
  const auto before = words(book::pullstack_slot_of(t.tracker, c.side, c.price));
  book::pullstack_record_change(t.tracker, c, has_best, best, time_ns);
  // The slot is looked up again because recording the change may have created it.
  const auto after = words(book::pullstack_slot_of(t.tracker, c.side, c.price));
  if (after != before) period_ranges_note(t.recent, c.side, after[0], c.price);
  // Noted even when the tracker left the change out; a reader then just reads the same value
  // again.
  price_journal_note(t.journal, c.side, c.price);
}

std::optional<std::pair<int64_t, int64_t>> pullstack_recent_range(const PullStackTrack& t, uint8_t side,
                                                                  int64_t time_ns) {
  // After a clear, `recent` keeps its old ranges until the next change arrives, so a generation
  // mismatch has to count as nothing recorded.
  if (t.recent_generation != t.generation || side > 1 || t.tracker.bucket_ns <= 0) return std::nullopt;
  return range_last_periods(t.recent, side, time_ns, t.tracker.bucket_ns);
}

void sweep_ring_push(SweepRing& r, const flow::FlowGroup& g) {
  r.ring[r.next % r.ring.size()] = g;
  r.next += 1;
  r.count = std::min<uint64_t>(r.count + 1, r.ring.size());
}

uint32_t dom_pullstack_window(const DomNeed& need) {
  return need.refresh_window_ms == 0 ? 0 : std::max<uint32_t>(need.refresh_window_ms, 8);
}

// Once a list is given it decides alone: a window that isn't in it yields null, with no fallback
// to `pullstack`. The match is on the rounded window, so a request for 5 ms finds the tracker of 8
// ms.
const PullStackTrack* dom_pullstack_of(const DomNeed& need, const DomInputs& in) {
  if (in.pullstacks == nullptr) return in.pullstack;
  const uint32_t window = dom_pullstack_window(need);
  if (window == 0) return nullptr;
  for (const PullStackTrack& t : *in.pullstacks)
    if (t.tracker.window_ms == window) return &t;
  return nullptr;
}

// Applies the same minimums of one tick and one row as dom_build, so for an anchor within the
// clamp it equals the top_price of the snapshot.
int64_t dom_top_row_price(int64_t anchor, uint32_t ticks, uint16_t rows) {
  return ladder_for(anchor, std::max(ticks, 1u), std::max<uint32_t>(rows, 1)).p0;
}

// The steps depend on their order: the anchor fixes the ladder, the ladder fixes the rows, and the
// flags read the traded and iceberg figures merged before them. Rows are emptied first because
// sizes are added onto their defaults.
void dom_build(DomState& st, const DomNeed& need, const DomInputs& in, DomSnapshot& out) {
  out.rows.clear();
  out.order_sizes.clear();
  out.recent_trades.clear();
  out.sweeps.clear();
  out.orders.clear();
  const uint32_t t = std::max(need.ticks_per_row, 1u);
  const uint32_t n = std::max<uint32_t>(need.rows, 1);

  // Book tops and reference prices.
  std::optional<oms::Quote> bid, ask;
  if (in.book != nullptr) {
    bid = in.book->best_bid();
    ask = in.book->best_ask();
  }
  out.best_bid = bid ? OptionalPrice{1, bid->price} : OptionalPrice{};
  out.best_ask = ask ? OptionalPrice{1, ask->price} : OptionalPrice{};
  std::optional<int64_t> last;
  if (in.has_last_trade) last = in.last_trade_price;
  out.last_trade = last ? OptionalPrice{1, *last} : OptionalPrice{};
  std::optional<int64_t> mid;
  if (bid && ask)
    mid = bars::sat_from_i128(static_cast<__int128>(bid->price) +
                              ((static_cast<__int128>(ask->price) - bid->price) >> 1));
  else if (bid)
    mid = bid->price;
  else if (ask)
    mid = ask->price;

  // Anchor.
  const Ladder prev = ladder_for(st.anchor, t, n);
  std::optional<int64_t> anchor = choose_anchor(st, need, prev, st.anchor_set, last, mid);
  if (anchor) {
    anchor = std::clamp(*anchor, kAnchorMin, kAnchorMax);
    st.anchor_set = true;
    st.anchor = *anchor;
  }
  // Without an anchor the ladder is drawn around 0, but the state stays unset and no row gets the
  // anchor flag.
  const Ladder l = ladder_for(anchor.value_or(0), t, n);

  out.rows.resize(n);
  for (uint32_t r = 0; r < n; ++r) out.rows[r].price = l.row_price(r);

  // Book sizes, from the best price outwards over the ladder.
  if (in.book != nullptr) {
    for (uint8_t side = 0; side < 2; ++side) {
      auto visit = [&](int64_t p, int64_t size) {
        // Levels on the near side of the ladder are passed over, as later ones can still fall in
        // it. The first level beyond the far edge ends the walk, because those after it lie
        // further out.
        if (side == 0 ? p > l.top : p < l.bottom) return true;
        if (side == 0 ? p < l.bottom : p > l.top) return false;
        DomRow& row = out.rows[ladder_row(l.map, p)];
        const uint32_t orders = in.book->level_orders(side, p);
        if (side == 0) {
          row.bid_size = sat_add(row.bid_size, size);
          row.bid_orders = bars::sat_add_u32(row.bid_orders, orders);
        } else {
          row.ask_size = sat_add(row.ask_size, size);
          row.ask_orders = bars::sat_add_u32(row.ask_orders, orders);
        }
        return true;
      };
      in.book->visit_levels(side, UINT64_MAX, visit);
    }
  }

  // Traded cells and aggressor peaks.
  if (in.flow != nullptr)
    view_merge_session_cells(PriceCellMerge{l.bottom, l.top, l.map, out.rows, &in.flow->groups.peak},
                             in.flow->level.cells);

  // Icebergs.
  if ((need.columns & kDomColIcebergs) && in.icebergs != nullptr && in.iceberg_cells != nullptr) {
    const IcebergJournal& ij = *in.icebergs;
    const IcebergCells& cells = *in.iceberg_cells;
    auto value = [&](uint8_t side, int64_t p, Quad& q) {
      const IcebergCell c = cells.cell(side, p);
      q[2 * side] = c.refills;
      q[2 * side + 1] = c.hidden;
    };
    auto fill = [&](PriceWindow& w) {
      for (uint8_t side = 0; side < 2; ++side) {
        // Only prices that are in both the window and the refill range are read. The empty range
        // (1, 0) makes lo at least 1 and hi at most 0, so the loop doesn't run.
        const int64_t lo = std::max(w.low, ij.range[side][0]);
        const int64_t hi = std::min(w.high, ij.range[side][1]);
        for (int64_t p = lo; p <= hi; ++p) value(side, p, w.prices[static_cast<size_t>(p - w.low)]);
      }
    };
    // The session roll count is the key, so a new session refills the window even if no price was
    // noted.
    window_refresh(st.icebergs, l, in.session_rolls, 0, ij.journal, value, fill, st.rebuilds);
    for (uint32_t r = 0; r < n; ++r) {
      const Quad s = need.iceberg_rows == 1 ? strongest_iceberg(st.icebergs, l, r) : st.icebergs.rows[r];
      out.rows[r].bid_refills = cap_u32(s[0]);
      out.rows[r].bid_hidden = s[1];
      out.rows[r].ask_refills = cap_u32(s[2]);
      out.rows[r].ask_hidden = s[3];
    }
  }

  // Pulled and stacked liquidity.
  const PullStackTrack* tracker = dom_pullstack_of(need, in);
  if ((need.columns & (kDomColPullA | kDomColPullB)) && tracker != nullptr) {
    const PullStackTrack& ps = *tracker;
    // The period is part of the window's key. When time enters a new period the sums change
    // without any journal entry, so the window has to be refilled.
    const int64_t period = book::pullstack_bucket(ps.tracker, in.market_time);
    auto value = [&](uint8_t side, int64_t p, Quad& q) {
      const auto slot = book::pullstack_slot_of(ps.tracker, side, p);
      const auto sums = slot ? book::pullstack_level_sums(ps.tracker, *slot, period) : std::pair<int64_t, int64_t>{};
      q[2 * side] = sums.first;
      q[2 * side + 1] = sums.second;
    };
    auto fill = [&](PriceWindow& w) {
      st.scratch_rows.assign(w.prices.size(), PullStackRow{});
      view_merge_pullstack_sides(PullStackMerge{w.low, w.high, &ps.tracker, period, st.scratch_rows, w.low, 0});
      for (size_t i = 0; i < w.prices.size(); ++i)
        std::copy(std::begin(st.scratch_rows[i].cols), std::end(st.scratch_rows[i].cols), w.prices[i].begin());
    };
    window_refresh(st.pullstack, l, static_cast<uint64_t>(period), ps.generation, ps.journal, value, fill, st.rebuilds);
    for (uint32_t r = 0; r < n; ++r)
      std::copy(st.pullstack.rows[r].begin(), st.pullstack.rows[r].end(), out.rows[r].pull_stack);
  }

  // Sweep coverage of the rows.
  st.sweep_cover.assign(n + 1, 0);
  bool test_every_row = false;
  const flow::GroupTracker* groups = in.flow != nullptr ? &in.flow->groups : nullptr;
  const int64_t sweep_window = in.sweep_window_ns > 0 ? in.sweep_window_ns : groups != nullptr ? groups->hold : 0;
  auto cover = [&](int64_t a, int64_t b) {
    // The sweep's prices may come in either order and are clipped to the ladder. The higher price
    // gives the smaller row index, so the count starts at hi.
    const int64_t lo = std::max(std::min(a, b), l.bottom), hi = std::min(std::max(a, b), l.top);
    if (lo > hi) return;
    st.sweep_cover[ladder_row(l.map, hi)] += 1;
    st.sweep_cover[ladder_row(l.map, lo) + 1] -= 1;
  };
  const bool open_sweep = groups != nullptr && groups->open && groups->prices >= 2;
  if (open_sweep && in.market_time < sat_add(groups->last_time, sweep_window)) cover(groups->low, groups->high);
  if (in.sweeps != nullptr && !in.sweeps->ring.empty()) {
    const SweepRing& ring = *in.sweeps;
    // Bounds the scan at half the ladder's ticks, up to 256: 40 rows of one tick allow 20 sweeps.
    // If more remain, every row is tested instead, so none is missed.
    const uint64_t limit = std::min<uint64_t>(uint64_t{n} * t / 2, 256);
    uint64_t scanned = 0;
    for (uint64_t i = 0; i < ring.count; ++i) {
      if (scanned == limit) {
        test_every_row = true;
        break;
      }
      const flow::FlowGroup& g = ring.ring[(ring.next - 1 - i) % ring.ring.size()];
      // Stopping at the first expired sweep relies on the ring being in order of last_time, newest
      // first.
      if (!(in.market_time < sat_add(g.last_time, sweep_window))) break;
      scanned += 1;
      cover(g.first_price, g.last_price);
    }
    // A full ring in which every sweep still counts may already have overwritten others that would
    // count too, so coverage alone can't rule out a row.
    if (ring.count == ring.ring.size() && scanned == ring.count) test_every_row = true;
  }

  // Row flags and order queues.
  const bool queues = in.mbo != nullptr && (need.columns & (kDomColQueuesA | kDomColQueuesB));
  const bool crossed = in.book_valid && bid && ask && bid->price >= ask->price;
  int32_t covered = 0;
  for (uint32_t r = 0; r < n; ++r) {
    DomRow& row = out.rows[r];
    const int64_t lo = row.price, hi = row.price + t - 1;
    auto in_row = [&](int64_t p) { return p >= lo && p <= hi; };
    uint16_t f = 0;
    if (need.big_size >= 1 && std::max(row.traded.largest, row.largest_group) >= need.big_size) f |= kRowBig;
    // Must run for each row, whether or not it is tested, or the running total goes wrong for the
    // rows below. Coverage only picks candidates; price_swept_now decides the flag.
    covered += st.sweep_cover[r];
    if (groups != nullptr && (covered > 0 || test_every_row))
      for (int64_t p = lo; p <= hi; ++p)
        if (price_swept_now(*groups, in.market_time, p)) {
          f |= kRowSwept;
          break;
        }
    if (row.bid_refills != 0 || row.ask_refills != 0) f |= kRowIceberg;
    if (bid && in_row(bid->price)) f |= kRowBestBid;
    if (ask && in_row(ask->price)) f |= kRowBestAsk;
    if (last && in_row(*last)) f |= kRowLastTrade;
    if (anchor && in_row(*anchor)) f |= kRowAnchor;
    // Marks the rows that touch the span from ask to bid: with bid 103, ask 101 and one tick per
    // row, these are 101, 102 and 103.
    if (crossed && lo <= bid->price && hi >= ask->price) f |= kRowCrossed;
    row.flags = f;
    if (queues) {
      for (uint8_t side = 0; side < 2; ++side) {
        const size_t start = out.order_sizes.size();
        for (int64_t p = hi; p >= lo; --p) book::mbo_level_order_sizes(*in.mbo, side, p, out.order_sizes);
        // The length is stored in 16 bits. Cutting the shared list to the same length drops the
        // surplus sizes, so the next side's queue starts right after this one.
        const size_t len = std::min<size_t>(out.order_sizes.size() - start, 65'535);
        out.order_sizes.resize(start + len);
        (side == 0 ? row.bid_queue_start : row.ask_queue_start) = static_cast<uint32_t>(start);
        (side == 0 ? row.bid_queue_len : row.ask_queue_len) = static_cast<uint16_t>(len);
      }
    }
  }

  // Recent trades.
  uint32_t trade_rows = 0;
  if (in.flow != nullptr) {
    const flow::TradeTape& tape = in.flow->tape;
    trade_rows = tape.row_count;
    // Limited to the rows the tape still holds, which is the running row count less the number of
    // its first row. They are copied newest first.
    const uint32_t k = std::min<uint32_t>(need.recent_trades, trade_rows - flow::tape_first_row(tape));
    for (uint32_t i = 0; i < k; ++i) {
      const flow::TapeRow& tr = flow::tape_row(tape, trade_rows - 1 - i);
      DomPrint p;
      p.price = tr.price;
      p.size = tr.qty;
      p.time_ns = tr.time;
      p.row = l.holds(tr.price) ? static_cast<int32_t>(ladder_row(l.map, tr.price)) : -1;
      p.side = tr.side;
      out.recent_trades.push_back(p);
    }
  }

  // Sweeps.
  if (open_sweep) out.sweeps.push_back(open_sweep_of(*groups));
  if (in.sweeps != nullptr && !in.sweeps->ring.empty())
    for (uint64_t i = 0; i < in.sweeps->count && out.sweeps.size() < 32; ++i)
      out.sweeps.push_back(in.sweeps->ring[(in.sweeps->next - 1 - i) % in.sweeps->ring.size()]);

  // Orders and position.
  out.position = oms::OmsPositionSnapshot{};
  if (need.show_orders && in.oms != nullptr) {
    oms::oms_list_open_orders(*in.oms, in.instrument_id, st.order_rows);
    for (const oms::OrderRow& o : st.order_rows) {
      DomOrder d;
      d.id = static_cast<int64_t>(o.id);
      // Market and limit orders are placed at their limit price, the other types at their stop
      // price. An order off the ladder is still listed, with row UINT32_MAX.
      const bool limit_price = o.order_type == oms::OrderType::Market || o.order_type == oms::OrderType::Limit;
      d.price = limit_price ? o.limit_price : o.stop_price;
      d.remaining = o.qty - o.filled;
      d.row = l.holds(d.price) ? static_cast<uint32_t>(ladder_row(l.map, d.price)) : UINT32_MAX;
      d.order_type = static_cast<uint8_t>(o.order_type);
      d.side = static_cast<uint8_t>(o.side);
      d.linked = (o.parent_id.has_value() || o.group_id != 0) ? 1 : 0;
      out.orders.push_back(d);
    }
    out.position = oms::oms_position_snapshot(*in.oms, in.instrument_id);
  }

  out.speed = in.speed != nullptr ? speed_evaluate(*in.speed, in.market_time) : SpeedReading{};
  out.top_price = l.p0;
  out.anchor = anchor.value_or(0);
  out.session_day = in.session_day;
  out.trade_rows = trade_rows;
  out.instrument_id = in.instrument_id;
  out.ticks_per_row = t;
  out.stale = in.stale;
  out.book_state = in.book != nullptr ? in.book->snapshot_state() : 0;
  // A book held order by order is one before its first snapshot too; price levels only once they came.
  out.book_kind = in.mbo != nullptr ? 2 : in.book != nullptr && in.book_valid ? 1 : 0;
  st.visible_low = l.bottom;
  st.visible_high = l.top;
}

}  // namespace qx::engine
