// DOM ladder: geometry, anchors, flags and the journal-driven windows
// against plain per-row sums.
#include "engine/views/dom.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace qx::engine {
namespace {

// Iceberg totals kept in a plain map, so that a test can change them directly and read the same
// numbers back for its expected sums. A side and price never written reads as a zero cell, which
// the ladder must show as no refills.
struct MapCells : IcebergCells {
  std::map<std::pair<uint8_t, int64_t>, IcebergCell> cells;
  IcebergCell cell(uint8_t side, int64_t price) const override {
    auto it = cells.find({side, price});
    return it == cells.end() ? IcebergCell{} : it->second;
  }
};

// A fixed anchor makes the ladder independent of book and trades, so each test can work out its
// row prices by hand: the top row is floor(price / ticks) + rows / 2, times ticks.
DomNeed fixed_need(int64_t price, uint16_t rows, uint32_t ticks, uint32_t columns) {
  DomNeed n;
  n.anchor_mode = AnchorMode::Fixed;
  n.fixed_price = price;
  n.rows = rows;
  n.ticks_per_row = ticks;
  n.columns = columns;
  return n;
}

TEST(DomLadder, GeometryAroundTheAnchor) {
  DomState st;
  DomSnapshot out;
  DomInputs in;
  dom_build(st, fixed_need(1'005, 5, 10, 0), in, out);
  // top index floor(1005 / 10) + 2 = 102: rows 1020, 1010, 1000, 990, 980.
  ASSERT_EQ(out.rows.size(), 5u);
  EXPECT_EQ(out.top_price, 1'020);
  EXPECT_EQ(out.rows[4].price, 980);
  // Row 2 starts at 1000 and covers 1000 to 1009, which holds the anchor 1005 although no row
  // starts at that price.
  EXPECT_EQ(out.rows[2].flags, kRowAnchor);
  EXPECT_EQ(st.visible_low, 980);
  // The visible range counts whole rows: the top row starts at 1020 and its ten ticks end at 1029.
  EXPECT_EQ(st.visible_high, 1'029);

  DomNeed one = fixed_need(-7, 0, 0, 0);  // 0 rows and 0 ticks act as 1
  dom_build(st, one, in, out);
  ASSERT_EQ(out.rows.size(), 1u);
  EXPECT_EQ(out.rows[0].price, -7);
  EXPECT_EQ(out.ticks_per_row, 1u);
  // The stand-alone helper must treat zero rows and ticks as 1 too, or it would disagree with the
  // ladder built from the same request.
  EXPECT_EQ(dom_top_row_price(-7, 0, 0), -7);
}

// The view says what kind of book the feed keeps, so that a legend can name it:
// none before the first levels came, levels, or orders one by one.
TEST(DomLadder, TheViewNamesTheKindOfBook) {
  oms::VecBook levels;
  book::MboBook orders;
  struct Case {
    const oms::BookView* book;
    const book::MboBook* mbo;
    uint8_t valid, kind;
  };
  // A level book counts only once it is valid, while the presence of an order book alone gives
  // kind 2, valid or not.
  const Case cases[] = {{nullptr, nullptr, 0, 0},
                        {&levels, nullptr, 0, 0},
                        {&levels, nullptr, 1, 1},
                        {&levels, &orders, 0, 2},
                        {&levels, &orders, 1, 2}};
  for (const Case& c : cases) {
    DomInputs in;
    in.book = c.book;
    in.mbo = c.mbo;
    in.book_valid = c.valid;
    DomState st;
    DomSnapshot out;
    dom_build(st, fixed_need(100, 3, 1, 0), in, out);
    EXPECT_EQ(out.book_kind, c.kind) << "book " << (c.book != nullptr) << " orders " << (c.mbo != nullptr) << " valid "
                                     << int(c.valid);
  }
}

TEST(DomLadder, AnchorModes) {
  oms::VecBook book;
  DomInputs in;
  in.book = &book;
  DomSnapshot out;
  // Both modes run the same three steps on the shared book: nothing known, then book and trade
  // known, then both gone. The last step empties the book again, which leaves it ready for the
  // next mode.
  for (AnchorMode mode : {AnchorMode::Last, AnchorMode::Mid}) {
    DomState st;
    DomNeed need;
    need.anchor_mode = mode;
    need.rows = 4;
    dom_build(st, need, in, out);  // nothing known: rows around 0, anchor 0
    EXPECT_EQ(out.anchor, 0);
    EXPECT_EQ(out.top_price, 2);
    // The fallback anchor 0 is not remembered as a real one, so a later build cannot mistake it
    // for a previous anchor.
    EXPECT_FALSE(st.anchor_set);
    book.set_level(0, 100, 5);
    book.set_level(1, 104, 5);
    in.has_last_trade = 1;
    in.last_trade_price = 90;
    dom_build(st, need, in, out);
    // The trade at 90 lies away from the book on purpose: Last must give 90, and Mid must give
    // (100 + 104) / 2 = 102.
    EXPECT_EQ(out.anchor, mode == AnchorMode::Last ? 90 : 102);
    // Size 0 removes the level, so both sides of the book are empty again.
    book.set_level(0, 100, 0);
    book.set_level(1, 104, 0);
    in.has_last_trade = 0;
    dom_build(st, need, in, out);  // neither book nor trade: the previous anchor stays
    EXPECT_EQ(out.anchor, mode == AnchorMode::Last ? 90 : 102);
  }
  // Recentre with margin 80 behaves as 49: 10 rows keep the anchor while the
  // reference stays within rows 4 and 5.
  DomState st;
  // The state is reused over the next four builds, because recentring depends on the anchor the
  // previous build left.
  DomNeed need;
  need.anchor_mode = AnchorMode::Recentre;
  need.recentre_margin = 80;
  need.rows = 10;
  in.has_last_trade = 1;
  in.last_trade_price = 100;
  dom_build(st, need, in, out);
  EXPECT_EQ(out.anchor, 100);  // rows 105 (top) .. 96
  in.last_trade_price = 101;   // row 4: kept
  dom_build(st, need, in, out);
  EXPECT_EQ(out.anchor, 100);
  in.last_trade_price = 100;  // row 5: kept
  dom_build(st, need, in, out);
  EXPECT_EQ(out.anchor, 100);
  in.last_trade_price = 102;  // row 3: recentred
  dom_build(st, need, in, out);
  // The rows were 105, 104, 103, 102 and so on, so 102 lay in row 3, outside the kept band. With
  // the anchor moved the top is 107 and 102 is in row 5 again.
  EXPECT_EQ(out.anchor, 102);
}

TEST(DomLadder, BookSizesCrossedRowsAndTrades) {
  oms::VecBook book;
  book.set_level(0, 104, 3);
  book.set_level(0, 103, 4);
  // Levels beyond either end must be left out, not added to the nearest edge row; the exact sizes
  // checked below would show it.
  book.set_level(0, 99, 1);  // below the ladder
  book.set_level(1, 101, 2);
  book.set_level(1, 102, 6);
  book.set_level(1, 200, 9);  // above the ladder
  flow::InstrumentFlow f = flow::instrument_flow_new(flow::FlowConfig{});
  // Each trade goes to the tape and to the per-price flow, since the test checks both the list of
  // recent trades and the volume traded in a row.
  auto trade = [&](int64_t t, int64_t p) {
    flow::FlowTrade tr;
    tr.time = t;
    tr.price = p;
    tr.qty = 2;
    tr.side = 1;
    tr.counted = 1;
    flow::tape_append(f.tape, tr, 0);
    flow::level_flow_apply(f.level, tr);
  };
  trade(1, 102);
  trade(2, 5'000);  // far outside
  DomInputs in;
  in.book = &book;
  in.book_valid = 1;
  in.flow = &f;
  DomNeed need = fixed_need(102, 3, 2, 0);  // rows 104..105, 102..103, 100..101
  need.recent_trades = 5;
  DomSnapshot out;
  DomState st;
  dom_build(st, need, in, out);
  ASSERT_EQ(out.rows.size(), 3u);
  // Row 0 covers 104 and 105, so it shows the bid of 3 at 104. Row 1 covers 102 and 103 and shows
  // both the bid of 4 at 103 and the ask of 6 at 102.
  EXPECT_EQ(out.rows[0].bid_size, 3);
  EXPECT_EQ(out.rows[1].bid_size, 4);
  EXPECT_EQ(out.rows[1].ask_size, 6);
  EXPECT_EQ(out.rows[2].ask_size, 2);
  EXPECT_EQ(out.rows[2].bid_size, 0);
  // Only the trade of 2 at 102 falls in this row.
  EXPECT_EQ(out.rows[1].traded.buy_volume, 2);
  // Crossed book (bid 104 >= ask 101): every row overlapping [101, 104].
  for (const DomRow& r : out.rows) EXPECT_TRUE(r.flags & kRowCrossed) << r.price;
  // With a crossed book the best bid (104, row 0) stands above the best ask (101, inside row 2,
  // which starts at 100).
  EXPECT_TRUE(out.rows[0].flags & kRowBestBid);
  EXPECT_TRUE(out.rows[2].flags & kRowBestAsk);
  ASSERT_EQ(out.recent_trades.size(), 2u);
  // The newest trade comes first. Its price 5,000 is off the ladder, so it stays listed with row
  // -1; the older one at 102 is in row 1.
  EXPECT_EQ(out.recent_trades[0].row, -1);
  EXPECT_EQ(out.recent_trades[1].row, 1);
  EXPECT_EQ(out.trade_rows, 2u);
}

TEST(DomLadder, SweepsFlagTheirRows) {
  flow::InstrumentFlow f = flow::instrument_flow_new(flow::FlowConfig{});
  // Only 104 is marked as swept here, although the group below runs from 104 to 106. The row flags
  // must follow these per-price marks and not the span of the group.
  core::paged_slot_mut(f.groups.swept, 104) = 1'000;
  SweepRing ring;
  flow::FlowGroup g;
  g.first_price = 104;
  g.last_price = 106;
  g.prices = 3;
  g.last_time = 500;
  sweep_ring_push(ring, g);
  DomInputs in;
  in.flow = &f;
  in.sweeps = &ring;
  in.sweep_window_ns = 1'000;
  in.market_time = 900;
  // Eight rows from 108 down to 101 show the group's whole span, so 105 and 106 are visible and
  // must stay unflagged.
  DomNeed need = fixed_need(104, 8, 1, 0);
  DomState st;
  DomSnapshot out;
  dom_build(st, need, in, out);
  for (const DomRow& r : out.rows) EXPECT_EQ((r.flags & kRowSwept) != 0, r.price == 104) << r.price;
  ASSERT_EQ(out.sweeps.size(), 1u);
  EXPECT_EQ(out.sweeps[0].last_price, 106);
}

// Random refill and pulled/stacked changes; the windows kept incrementally
// must equal plain per-row sums, also after more than 1,024 journal entries.
TEST(DomLadder, IncrementalWindowsEqualPlainSums) {
  // A fixed seed repeats the same changes on every run, so a failing round can be reproduced.
  std::mt19937_64 rng(5);
  MapCells cells;
  IcebergJournal ij;
  PullStackTrack ps;
  ps.tracker = book::pullstack_new(1'000, 1'000'000, 4'096);
  // The current size of each level, so that the old size of a change is the new size of the one
  // before it.
  std::map<std::pair<uint8_t, int64_t>, int64_t> level_sizes;

  DomInputs in;
  in.icebergs = &ij;
  in.iceberg_cells = &cells;
  in.pullstack = &ps;
  DomState st;
  DomSnapshot out;
  int64_t centre = 1'000, clock = 0;
  const uint64_t rebuilds_at_start = st.rebuilds;
  bool saw_overflow_rebuild = false;
  for (int round = 0; round < 120; ++round) {
    const int bursts = round % 10 == 9 ? 1'500 : static_cast<int>(rng() % 200);
    for (int i = 0; i < bursts; ++i) {
      const uint8_t side = static_cast<uint8_t>(rng() % 2);
      // Changes fall from 60 below the centre to 59 above it, while 20 rows of 2 ticks show only
      // 40 prices. Many therefore lie outside the ladder and must not leak into its rows, yet must
      // be counted once the ladder moves over them.
      const int64_t p = centre + static_cast<int64_t>(rng() % 120) - 60;
      if (rng() % 2) {
        IcebergCell& c = cells.cells[{side, p}];
        c.refills += 1;
        c.hidden += static_cast<int64_t>(rng() % 50);
        // The note carries only side and price, without amounts, so the cell is updated first and
        // holds the new totals when the ladder is built.
        iceberg_note(ij, side, p);
      } else {
        int64_t& size = level_sizes[{side, p}];
        book::LevelChange ch{};
        ch.price = p;
        ch.side = side;
        ch.old_size = size;
        size = static_cast<int64_t>(rng() % 30);
        ch.new_size = size;
        // No best price is passed, so the tracker's distance limit does not come into play and
        // changes far from the centre are tracked too.
        pullstack_track_change(ps, ch, false, 0, clock);
      }
    }
    if (round % 7 == 3) centre += static_cast<int64_t>(rng() % 90) - 45;  // the market moves
    clock += static_cast<int64_t>(rng() % 40'000'000);
    in.market_time = clock;
    // A different row height regroups every price, so sums kept for rows of 2 ticks cannot be
    // carried over to rows of 3.
    const uint32_t ticks = round % 13 == 0 ? 3 : 2;  // geometry changes now and then
    const DomNeed need = fixed_need(centre, 20, ticks, kDomColIcebergs | kDomColPullA);
    const uint64_t before = st.rebuilds;
    dom_build(st, need, in, out);
    if (bursts > 1'024 && st.rebuilds > before) saw_overflow_rebuild = true;

    // The pulled and stacked sums depend on the period they are read in, so the check takes it
    // from the same clock that the build received as its market time.
    const int64_t period = book::pullstack_bucket(ps.tracker, clock);
    for (const DomRow& row : out.rows) {
      // The first index is the side, bid then ask; the second is refills, then hidden size.
      int64_t want[2][2] = {};
      // In the order of the row's own array: bid pulled, bid stacked, ask pulled, ask stacked.
      int64_t want_ps[4] = {};
      for (int64_t p = row.price; p < row.price + ticks; ++p)
        for (uint8_t side = 0; side < 2; ++side) {
          auto it = cells.cells.find({side, p});
          if (it != cells.cells.end()) {
            want[side][0] += it->second.refills;
            want[side][1] += it->second.hidden;
          }
          // A price the tracker holds no slot for adds nothing to the row.
          if (auto slot = book::pullstack_slot_of(ps.tracker, side, p)) {
            const auto [pulled, stacked] = book::pullstack_level_sums(ps.tracker, *slot, period);
            want_ps[2 * side] += pulled;
            want_ps[2 * side + 1] += stacked;
          }
        }
      ASSERT_EQ(row.bid_refills, static_cast<uint32_t>(want[0][0])) << "round " << round << " row " << row.price;
      ASSERT_EQ(row.bid_hidden, want[0][1]) << "round " << round;
      ASSERT_EQ(row.ask_refills, static_cast<uint32_t>(want[1][0])) << "round " << round;
      ASSERT_EQ(row.ask_hidden, want[1][1]) << "round " << round;
      for (int k = 0; k < 4; ++k) ASSERT_EQ(row.pull_stack[k], want_ps[k]) << "round " << round << " col " << k;
      // One refill on either side is enough for the flag; hidden size alone does not set it.
      EXPECT_EQ((row.flags & kRowIceberg) != 0, want[0][0] + want[1][0] > 0);
    }
  }
  EXPECT_TRUE(saw_overflow_rebuild);
  EXPECT_GT(st.rebuilds, rebuilds_at_start);
  EXPECT_LT(st.rebuilds, 160u) << "most publishes must take the journal path";
}

// Grouped rows: the totals of a row's prices, or its strongest price per side.
TEST(DomLadder, GroupedIcebergRowsTotalsOrStrongestPrice) {
  struct Cell {
    uint8_t side;
    int64_t price;
    int64_t refills, hidden;
  };
  const Cell cells_in[] = {
      {0, 1'010, 1, 0},   {0, 1'011, 1, 0},   {0, 1'012, 1, 0},  // three prices each refilled once
      {0, 1'006, 3, 500}, {0, 1'008, 1, 0},                      // one real iceberg beside a single refill
      {1, 1'001, 2, 100}, {1, 1'003, 2, 300},                    // equal refills: the larger hidden size
      {1, 1'012, 4, 0},   {0, 1'013, 2, 50},                     // both sides in one row
  };
  MapCells cells;
  IcebergJournal ij;
  for (const Cell& c : cells_in) {
    cells.cells[{c.side, c.price}] = IcebergCell{c.refills, c.hidden};
    iceberg_note(ij, c.side, c.price);
  }
  struct Want {
    int64_t row;
    uint32_t bid_refills;
    int64_t bid_hidden;
    uint32_t ask_refills;
    int64_t ask_hidden;
  };
  // Rows of 5 ticks start at 1010, 1005, 1000 and 995. In the first, the bids add up to 1 + 1 + 1
  // + 2 = 5 refills and 50 hidden; in the third, the asks give 2 + 2 = 4 refills and 100 + 300 =
  // 400 hidden.
  const Want totals[] = {{1'010, 5, 50, 4, 0}, {1'005, 4, 500, 0, 0}, {1'000, 0, 0, 4, 400}, {995, 0, 0, 0, 0}};
  // Here one price stands for each side. In the first row 1013 wins the bid with 2 refills against
  // three prices with 1 each. In the third, 1001 and 1003 tie at 2 refills, and the larger hidden
  // size, 300, decides.
  const Want strongest[] = {{1'010, 2, 50, 4, 0}, {1'005, 3, 500, 0, 0}, {1'000, 0, 0, 2, 300}, {995, 0, 0, 0, 0}};
  for (uint8_t mode = 0; mode < 2; ++mode) {
    DomInputs in;
    in.icebergs = &ij;
    in.iceberg_cells = &cells;
    // Each mode starts from a fresh state, so nothing summed under the other mode can carry over.
    DomState st;
    DomSnapshot out;
    DomNeed need = fixed_need(1'000, 4, 5, kDomColIcebergs);
    need.iceberg_rows = mode;
    dom_build(st, need, in, out);
    ASSERT_EQ(out.rows.size(), 4u);
    for (size_t r = 0; r < 4; ++r) {
      const Want& w = mode == 0 ? totals[r] : strongest[r];
      const DomRow& row = out.rows[r];
      EXPECT_EQ(row.price, w.row);
      EXPECT_EQ(row.bid_refills, w.bid_refills) << "mode " << int{mode} << " row " << w.row;
      EXPECT_EQ(row.bid_hidden, w.bid_hidden) << "mode " << int{mode} << " row " << w.row;
      EXPECT_EQ(row.ask_refills, w.ask_refills) << "mode " << int{mode} << " row " << w.row;
      EXPECT_EQ(row.ask_hidden, w.ask_hidden) << "mode " << int{mode} << " row " << w.row;
      EXPECT_EQ((row.flags & kRowIceberg) != 0, w.bid_refills + w.ask_refills > 0);
    }
  }
}

// The per-side range of recent periods against a plain list of the changes
// the tracker takes (near the best, not a snapshot or far, size moved).
TEST(DomLadder, PullStackRecentRangeFollowsTakenChanges) {
  std::mt19937_64 rng(9);
  constexpr int64_t kMaxDistance = 40;
  PullStackTrack ps;
  ps.tracker = book::pullstack_new(800, kMaxDistance, 4'096);
  const int64_t period_ns = ps.tracker.bucket_ns;
  // The period length is used as a divisor below, so a zero would have to stop the test here.
  ASSERT_GT(period_ns, 0);
  struct Taken {
    uint8_t side;
    int64_t period, price;
  };
  std::vector<Taken> taken;
  std::map<std::pair<uint8_t, int64_t>, int64_t> sizes;
  // Integer division in C++ rounds toward zero, which would put times just before and just after 0
  // in the same period. Rounding down keeps them apart: with a period of 100, time -1 belongs to
  // period -1, not 0.
  auto floor_div = [](int64_t a, int64_t b) { return a / b - ((a % b != 0 && a < 0) ? 1 : 0); };
  int64_t clock = -5 * period_ns;  // negative times too
  for (int step = 0; step < 3'000; ++step) {
    book::LevelChange c{};
    c.side = static_cast<uint8_t>(rng() % 2);
    c.price = 500 + static_cast<int64_t>(rng() % 200);
    int64_t& size = sizes[{c.side, c.price}];
    c.old_size = size;
    c.new_size = rng() % 4 == 0 ? size : static_cast<int64_t>(rng() % 20);  // some changes move nothing
    // The size moves on even when the tracker ignores the change, so the next change of this level
    // still starts from the right old size.
    size = c.new_size;
    c.snapshot = rng() % 20 == 0;
    c.far = rng() % 25 == 0;
    const bool has_best = rng() % 3 != 0;
    const int64_t best = 600;
    pullstack_track_change(ps, c, has_best, best, clock);
    // With the best at 600, only prices from 560 to 640 are near. Without a best price the
    // distance cannot be judged, and every price counts.
    const bool near = !has_best || std::abs(c.price - best) <= kMaxDistance;
    if (!c.snapshot && !c.far && c.new_size != c.old_size && near)
      taken.push_back({c.side, floor_div(clock, period_ns), c.price});
    if (step % 50 == 49) {
      for (uint8_t side = 0; side < 2; ++side) {
        const int64_t d = floor_div(clock, period_ns);
        std::optional<std::pair<int64_t, int64_t>> want;
        // Ages 0 to 7 count, that is the current period and the seven before it; a change 8
        // periods old has dropped out. With no change left the expected range is empty, not a zero
        // pair.
        for (const Taken& t : taken)
          if (t.side == side && d - t.period >= 0 && d - t.period <= 7)
            want = want ? std::make_pair(std::min(want->first, t.price), std::max(want->second, t.price))
                        : std::make_pair(t.price, t.price);
        EXPECT_EQ(pullstack_recent_range(ps, side, clock), want) << "step " << step << " side " << int(side);
      }
    }
    // Each step advances by less than a third of a period, so several changes share a period while
    // old ones keep leaving the range between checks.
    clock += static_cast<int64_t>(rng() % static_cast<uint64_t>(period_ns / 3));
  }
  // Side 0 must have a range right before the clear, or the empty result after it would prove
  // nothing.
  ASSERT_TRUE(pullstack_recent_range(ps, 0, clock).has_value());
  // A cleared tracker (its generation raised) has recorded nothing.
  book::pullstack_clear(ps.tracker);
  // The recorded ranges are kept beside the tracker, and the raised generation is what marks them
  // as outdated.
  ps.generation += 1;
  EXPECT_FALSE(pullstack_recent_range(ps, 0, clock).has_value());
  // A side other than 0 or 1 gives no range.
  EXPECT_FALSE(pullstack_recent_range(ps, 2, clock).has_value());
}

}  // namespace
}  // namespace qx::engine
