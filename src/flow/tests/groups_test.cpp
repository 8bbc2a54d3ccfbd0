// Trade groups: continuation rules, sweeps and their memory per price.
#include <gtest/gtest.h>

#include "flow/groups.hpp"

namespace qx::flow {
namespace {

// Quantity is fixed at 2, so a group's quantity is twice its number of trades: two trades make the
// 4 and a hundred trades the 200 checked below.
FlowTrade tr(int64_t time, int64_t price, uint64_t id, uint8_t side = 1, uint64_t aux = 0, uint8_t batch_end = 0) {
  FlowTrade t;
  t.time = time;
  t.price = price;
  t.qty = 2;
  t.trade_id = id;
  t.aux = aux;
  t.side = side;
  t.batch_end = batch_end;
  t.counted = 1;
  return t;
}

struct Fixture {
  TradeTape tape = tape_new();
  GroupTracker g = group_tracker_new(8, 1, 1000);  // gap 1 us, hold 1 s
};

TEST(Groups, ConsecutiveBuysUpFormOneSweep) {
  Fixture f;
  EXPECT_FALSE(group_on_trade(f.g, f.tape, tr(1, 100, 10)).second);
  EXPECT_FALSE(group_on_trade(f.g, f.tape, tr(2, 101, 11)).second);
  EXPECT_EQ(f.g.prices, 2);
  auto [row, closed] = group_on_trade(f.g, f.tape, tr(3, 99, 12));  // lower price breaks a buy group
  // The trade at 99 closes group 1 with prices 100 and 101 and quantity 2 + 2 = 4, then opens
  // group 2 itself, which is the number its tape row carries.
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->prices, 2);
  EXPECT_EQ(closed->qty, 4);
  EXPECT_EQ(closed->number, 1u);
  EXPECT_EQ(tape_row(f.tape, row).group, 2u);
  EXPECT_EQ(group_lookup(f.g, 1)->first, 4);
  EXPECT_EQ(group_lookup(f.g, 2)->first, 2);  // the open group's running sum
}

TEST(Groups, SellDirectionAuxAndIds) {
  Fixture f;
  group_on_trade(f.g, f.tape, tr(1, 100, 10, 2));
  EXPECT_FALSE(group_on_trade(f.g, f.tape, tr(2, 100, 11, 2)).second);  // equal price continues
  EXPECT_TRUE(group_on_trade(f.g, f.tape, tr(3, 101, 12, 2)).second);   // higher breaks a sell group
  Fixture a;
  group_on_trade(a.g, a.tape, tr(1, 100, 10, 1, 7));
  EXPECT_TRUE(group_on_trade(a.g, a.tape, tr(2, 100, 11, 1, 8)).second);  // different aux
  Fixture z;
  group_on_trade(z.g, z.tape, tr(1, 100, 0));
  EXPECT_TRUE(group_on_trade(z.g, z.tape, tr(2, 100, 1)).second);  // last id 0 never chains
}

TEST(Groups, BatchEndAndIdleClose) {
  Fixture f;
  group_on_trade(f.g, f.tape, tr(0, 100, 10));
  // The trade comes 1 ms later against a gap of 1 us, yet continues: elapsed time counts against a
  // group only after a batch end.
  EXPECT_FALSE(group_on_trade(f.g, f.tape, tr(1'000'000, 100, 11)).second);  // no batch end yet
  group_mark_batch_end(f.g);
  // The gap is exclusive: exactly 1,000 ns after the last trade the group stays open, and 1,001 ns
  // closes it.
  EXPECT_FALSE(group_close_if_idle(f.g, f.tape, 1'000'000 + 1'000));
  EXPECT_TRUE(group_close_if_idle(f.g, f.tape, 1'000'000 + 1'001));
  group_on_trade(f.g, f.tape, tr(2'000'000, 100, 20, 1, 0, 1));
  EXPECT_TRUE(group_on_trade(f.g, f.tape, tr(2'000'000 + 1'001, 100, 21)).second);
}

TEST(Groups, SweepMemoryByBlocksAndPrices) {
  Fixture f;
  for (int64_t p = 0; p < 100; ++p) group_on_trade(f.g, f.tape, tr(5, p, 10 + static_cast<uint64_t>(p)));
  EXPECT_TRUE(group_is_swept(f.g, 6, 50));  // open group with two or more prices
  group_close(f.g, f.tape);
  const int64_t until = 5 + 1'000'000'000;
  // Prices 0 to 63 fill a whole block of 64 and are recorded once, under the block; 64 to 99 fill
  // only part of the next block and are marked price by price. A lookup therefore has to consult
  // both stores.
  EXPECT_EQ(*core::paged_get(f.g.swept_block, 0), until);
  EXPECT_EQ(core::paged_get(f.g.swept, 10) ? *core::paged_get(f.g.swept, 10) : 0, 0);
  EXPECT_EQ(*core::paged_get(f.g.swept, 64), until);
  EXPECT_EQ(*core::paged_get(f.g.swept, 99), until);
  EXPECT_TRUE(group_is_swept(f.g, until - 1, 30));
  EXPECT_FALSE(group_is_swept(f.g, until, 30));
  EXPECT_FALSE(group_is_swept(f.g, 6, 100));
  EXPECT_EQ(*core::paged_get(f.g.peak, 50), 200);
  // A span wider than 65,535 ticks marks only the traded prices.
  Fixture w;
  group_on_trade(w.g, w.tape, tr(1, 0, 1));
  group_on_trade(w.g, w.tape, tr(1, 100'000, 2));
  group_close(w.g, w.tape);
  EXPECT_NE(core::paged_get(w.g.swept, 100'000), nullptr);
  EXPECT_FALSE(group_is_swept(w.g, 2, 50'000));
  // Sweeps at either end of the price range mark their span like any other.
  struct Edge {
    int64_t low, high;
  };
  // Each end is tried with a narrow and a wide span. The 201 prices of a wide one hold three full
  // blocks of 64 and 9 single prices, so both kinds of marking run at the limits of int64_t, where
  // stepping one past the last price would overflow.
  for (const Edge e : {Edge{INT64_MAX - 1, INT64_MAX}, Edge{INT64_MAX - 200, INT64_MAX},
                       Edge{INT64_MIN, INT64_MIN + 1}, Edge{INT64_MIN, INT64_MIN + 200}}) {
    Fixture x;
    group_on_trade(x.g, x.tape, tr(1, e.low, 1));
    group_on_trade(x.g, x.tape, tr(1, e.high, 2));
    group_close(x.g, x.tape);
    for (const int64_t p : {e.low, e.low + 1, e.high - 1, e.high})
      EXPECT_TRUE(group_is_swept(x.g, 2, p)) << e.low << " " << p;
    EXPECT_FALSE(group_is_swept(x.g, 1'000'000'002, e.high)) << e.low;
  }
}

TEST(Groups, NumbersWrapAndRingForgets) {
  Fixture f;
  f.g.next_number = 0xFFFFFFFFu;
  // Id 0 keeps the second trade from chaining, so it opens a new group, and the number after
  // 0xFFFFFFFF is 1: 0 is skipped.
  group_on_trade(f.g, f.tape, tr(1, 100, 0));
  EXPECT_EQ(f.g.number, 0xFFFFFFFFu);
  group_on_trade(f.g, f.tape, tr(2, 100, 0));
  EXPECT_EQ(f.g.number, 1u);
  Fixture r;
  for (int i = 0; i < 20; ++i) group_on_trade(r.g, r.tape, tr(i, 100, 0));
  EXPECT_FALSE(group_lookup(r.g, 2));  // overwritten in the ring of 8
  EXPECT_TRUE(group_lookup(r.g, 15));
  std::vector<FlowGroup> recent;
  // The list runs newest first and begins with group 20, which is still open; the limit of 3 cuts
  // it after 18.
  groups_recent(r.g, 0, 0, 1, 3, recent);
  ASSERT_EQ(recent.size(), 3u);
  EXPECT_EQ(recent[0].number, 20u);
  EXPECT_EQ(recent[1].number, 19u);
  group_reset(r.g);
  EXPECT_EQ(r.g.open, 0);
  EXPECT_EQ(r.g.next_number, 1u);
}

}  // namespace
}  // namespace qx::flow
