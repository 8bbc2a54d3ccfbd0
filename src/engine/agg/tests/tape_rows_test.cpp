// Tape lists, range walks and postings against plain per-price lists.
#include "engine/agg/tape_rows.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "engine/agg/profile_upkeep.hpp"
#include "engine/agg/tests/trades.hpp"

namespace qx::engine {
namespace {

// Receive time runs 5 behind exchange time here, so code that mixed the two up would give
// different results. The tests in this file tell trades apart by `time`.
flow::FlowTrade trade(int64_t time, int64_t price, int64_t qty, uint8_t side, bool in_session = true) {
  flow::FlowTrade t = test::flow_trade(time, price, qty, side, in_session);
  t.ts_recv = time + 5;
  return t;
}

// Each venue is one bit in an array of 64-bit words, so setting every bit lets all venues through.
// Venue 70, used below, is bit 6 of word 1 (70 = 64 + 6). The other fields keep their defaults.
TapeFilter all_pass() {
  TapeFilter f;
  for (uint64_t& v : f.venues) v = ~uint64_t{0};
  return f;
}

// Postings of a price walked through each row's link to the previous posted row.
std::vector<uint32_t> chain_of(const flow::TradeTape& t, uint32_t newest) {
  std::vector<uint32_t> rows;
  // Links hold the row number plus one, so 0 can mean "no earlier row" while row 0 stays
  // reachable. A stored link of 5 leads to row 4.
  for (uint32_t r = newest + 1; r != 0; r = flow::tape_row(t, r - 1).prev_at_price) rows.push_back(r - 1);
  return rows;
}

TEST(TapePostings, MatchPerPriceLists) {
  flow::TradeTape tape = flow::tape_new();
  std::map<int64_t, std::vector<uint32_t>> ref;  // price -> posted rows, newest first
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20'000; ++i) {
    // Prices fall on 1000 to 1039, and about one in fifty is shifted down by 300,000. That gives
    // many trades per price and also covers negative keys far from the rest.
    const int64_t price = 1'000 + static_cast<int64_t>(rng() % 40) - (rng() % 50 == 0 ? 300'000 : 0);
    const bool in_session = rng() % 9 != 0;
    const uint32_t row = flow::tape_append(tape, trade(i, price, 1 + rng() % 9, 1 + rng() % 2, in_session), 0);
    ASSERT_EQ(row, static_cast<uint32_t>(i));
    // Trades outside the session still take a row number, checked just above, but must be absent
    // from the postings, so the reference leaves them out.
    if (in_session) ref[price].insert(ref[price].begin(), row);
  }
  std::vector<uint32_t> got;
  for (const auto& [price, rows] : ref) {
    EXPECT_EQ(chain_of(tape, rows.front()), rows) << price;
    got.clear();
    flow::tape_latest_at_price(tape, price, UINT64_MAX, got);
    EXPECT_EQ(got, rows) << price;
  }
  // Rows outside the session are marked and linked to nothing.
  for (uint32_t r = 0; r < tape.row_count; ++r) {
    const flow::TapeRow& row = flow::tape_row(tape, r);
    if (row.flags & 0x80) {
      EXPECT_EQ(row.prev_at_price, 0u);
    }
  }
}

// The first five rows at a price fit in its small block; the sixth opens a large one, which is
// then the newest block for that price.
TEST(TapePostings, SixthTradeAtAPriceStartsALargeBlock) {
  flow::TradeTape tape = flow::tape_new();
  for (int i = 0; i < 6; ++i) flow::tape_append(tape, trade(i, 50, 1, 1), 0);
  const uint32_t head = *core::paged_get(tape.heads, 50);
  // The top bit of a head tells a large block from a small one, and the low 31 bits hold the block
  // number plus one. This has to be an ASSERT, because the next line would otherwise index the
  // large blocks with a small block's number.
  ASSERT_NE(head & 0x80000000u, 0u);
  const flow::LargeBlock& large = tape.large_chunks[0][(head & 0x7FFFFFFFu) - 1];
  EXPECT_EQ(large.count, 1u);
  EXPECT_EQ(large.next, 1u);  // the small block
  // The link crosses the block boundary: row 5 points at row 4, stored as 4 + 1.
  EXPECT_EQ(flow::tape_row(tape, 5).prev_at_price, 5u);
}

// The tape holds nine rows: 0 is an inferred sell, 1 a buy of 1, 2 a buy of 5 outside the session,
// 3 a sell on venue 70, and 4 to 8 are buys of 3 at price 104.
TEST(TapeRows, CollectRecentFiltersNewestFirst) {
  flow::TradeTape tape = flow::tape_new();
  flow::FlowTrade inferred = trade(1, 100, 4, 2);
  inferred.flags = 0x40;
  flow::tape_append(tape, inferred, 9);
  flow::tape_append(tape, trade(2, 101, 1, 1), 0);
  flow::tape_append(tape, trade(3, 102, 5, 1, false), 0);
  flow::FlowTrade other_venue = trade(4, 103, 6, 2);
  other_venue.venue = 70;
  flow::tape_append(tape, other_venue, 0);
  for (int i = 5; i < 10; ++i) flow::tape_append(tape, trade(i, 104, 3, 1), 0);

  std::vector<TapeListRow> out;
  // With a limit of 3 the walk starts at the newest row and returns rows 8, 7 and 6.
  tape_collect_recent(tape, 0, all_pass(), 42, out, 0, 3);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].row, 8u);
  EXPECT_EQ(out[2].row, 6u);
  EXPECT_EQ(out[0].instrument_id, 42u);

  TapeFilter sells = all_pass();
  sells.side = 7;
  sells.venues[1] = 0;  // venue 70 off
  // Collection starts at index 2, so the two rows already in the list stay and the match is added
  // behind them. Row 0 is the one match: row 3 drops out by venue and the others by side.
  out.assign(2, TapeListRow{});
  tape_collect_recent(tape, 0, sells, 1, out, 2, 10);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[2].row, 0u);
  EXPECT_EQ(out[2].marks, 0x04);  // side inferred
  EXPECT_EQ(out[2].order_id, 9u);

  TapeFilter big = all_pass();
  // The minimum size is inclusive: row 2 has exactly 5 and passes. Row 3 is larger but is a sell.
  big.min_size = 5;
  big.side = 1;
  out.clear();
  tape_collect_recent(tape, 0, big, 1, out, 0, 10);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].row, 2u);
  EXPECT_EQ(out[0].marks, 0x08);  // outside the session

  out.clear();
  tape_collect_recent(tape, 7, all_pass(), 1, out, 0, 10);  // stops at the lowest row
  EXPECT_EQ(out.size(), 2u);
}

// Both ends of the time range are inclusive: the trades at 10 and 40 are visited, those at 5 and
// 50 are not. The three sources follow one another without being merged by time, so the pending
// trade at 35 comes before the previous tape's trade at 10.
TEST(TapeRows, VisitRangeWalksPendingThenPreviousThenCurrent) {
  flow::TradeTape prev = flow::tape_new();
  flow::TradeTape cur = flow::tape_new();
  flow::tape_append(prev, trade(10, 1, 2, 0), 0);  // side 0 offered as 2
  flow::tape_append(prev, trade(20, 2, 2, 1), 0);
  flow::tape_append(cur, trade(30, 3, 2, 1, false), 0);  // outside the session: skipped
  flow::tape_append(cur, trade(40, 4, 2, 1), 0);
  flow::tape_append(cur, trade(50, 5, 2, 1), 0);
  const TapeVisitTrade pending[] = {{5, 9, 1, 1, {}}, {35, 8, 1, 0, {}}};
  std::vector<std::pair<int64_t, uint8_t>> seen;
  auto visit = [&](const TapeVisitTrade& t) {
    seen.emplace_back(t.price, t.side);
    return true;
  };
  EXPECT_TRUE(tape_visit_range(pending, &prev, cur, 10, 40, visit));
  const std::vector<std::pair<int64_t, uint8_t>> want = {{8, 2}, {1, 2}, {2, 1}, {4, 1}};
  EXPECT_EQ(seen, want);
  seen.clear();
  EXPECT_TRUE(tape_visit_range({}, nullptr, cur, 0, INT64_MAX, visit));
  EXPECT_EQ(seen.size(), 2u);
  int calls = 0;
  // A visitor that returns false ends the whole walk, and the walk reports it by returning false.
  // Here the second trade of the previous tape stops it, so the current tape is not reached.
  EXPECT_FALSE(tape_visit_range({}, &prev, cur, 0, 100, [&](const TapeVisitTrade&) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2);
}

TEST(TradeStats, CountsSessionTradesOnly) {
  flow::LevelFlow stats = flow::level_flow_new(1, 0, 1'000);
  trade_stats_add(stats, trade(1, 10, 4, 0));  // unknown side: sell volume, no delta
  trade_stats_add(stats, trade(2, 12, 3, 1));
  trade_stats_add(stats, trade(3, 99, 50, 1, false));
  EXPECT_EQ(stats.volume, 7);
  EXPECT_EQ(stats.delta, 3);
  EXPECT_EQ(stats.trades, 2u);
  EXPECT_EQ(*stats.high, 12);
  EXPECT_EQ(core::paged_get(stats.cells, 10)->sell_qty, 4);
  // The price times 4 is about twice INT64_MAX, so the sum is right only if the product is formed
  // in 128 bits.
  trade_stats_add(stats, trade(4, INT64_MAX / 2, 4, 1));
  EXPECT_EQ(stats.vwap_num, static_cast<__int128>(INT64_MAX / 2) * 4 + 10 * 4 + 12 * 3);
}

// The trade at time 1 lies before the visitor's start of 10 and counts in full. From time 10 on,
// two trades are admitted and the second loses 3 of its size: 5 at price 101, then 2 at price 102.
// The third, at 103, is left out.
TEST(ProfileUpkeep, TapeVisitorCutsTheLastTradeShort) {
  flow::TradeTape tape = flow::tape_new();
  flow::tape_append(tape, trade(1, 100, 4, 1), 0);
  for (int i = 0; i < 3; ++i) flow::tape_append(tape, trade(10 + i, 101 + i, 5, 2), 0);
  bars::VolumeProfile p = bars::profile_new();
  ProfileTapeVisitor v{&p, 10, 0, 2, 3};
  tape_visit_range({}, nullptr, tape, 0, INT64_MAX, v);
  EXPECT_EQ(v.counter, 2u);
  bars::profile_recompute_summary(p);
  EXPECT_EQ(p.totals.sell_volume, 7);  // 5 and 5 - 3
  EXPECT_EQ(p.totals.buy_volume, 4);
  // A window row is found by its distance from the profile's base key, one row per price.
  EXPECT_EQ(p.window[static_cast<uint64_t>(101 - p.base_key)].sell_volume, 5);
  const bars::FootprintCell& row = p.window[static_cast<uint64_t>(102 - p.base_key)];
  EXPECT_EQ(row.sell_volume, 2);
  EXPECT_EQ(row.largest, 5);  // the full size of the shortened trade
  EXPECT_EQ(row.last_size, 5);
}

TEST(ProfileUpkeep, ShortenedTradeBelowTheNewestKeepsTheNewestSize) {
  // Two trades at one time: the higher row is the profile's latest trade, and
  // the shortened trade on the lower row must not lend it its size.
  flow::TradeTape tape = flow::tape_new();
  flow::tape_append(tape, trade(20, 12, 7, 1), 0);
  flow::tape_append(tape, trade(20, 10, 5, 2), 0);
  bars::VolumeProfile p = bars::profile_new();
  ProfileTapeVisitor v{&p, 10, 0, 2, 3};
  tape_visit_range({}, nullptr, tape, 0, INT64_MAX, v);
  EXPECT_EQ(p.last_trade_price, 12);
  EXPECT_EQ(p.totals.last_size, 7);
  EXPECT_EQ(p.totals.last_side, 1);
  EXPECT_EQ(p.totals.largest, 7);
  EXPECT_EQ(p.totals.sell_volume, 2);
  // The price's own row still records the full size of 5, although only 2 were added to its volume
  // and the profile's latest trade is the one at 12.
  EXPECT_EQ(p.window[static_cast<uint64_t>(10 - p.base_key)].last_size, 5);

  // The same pair the other way round: the shortened trade is the newest and
  // the latest size is its full size.
  bars::VolumeProfile q = bars::profile_new();
  // Only 2 of the full size of 5 count here, and below 1 of 7. Last and largest size follow the
  // full sizes.
  profile_add_trade_part(q, 10, 2, 5, 2, 20);
  EXPECT_EQ(q.totals.last_size, 5);
  profile_add_trade_part(q, 12, 1, 7, 1, 20);
  EXPECT_EQ(q.last_trade_price, 12);
  EXPECT_EQ(q.totals.last_size, 7);
  EXPECT_EQ(q.totals.largest, 7);
}

}  // namespace
}  // namespace qx::engine
