// Level state, speed meter, session roll and the flow query.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "bars/profile.hpp"
#include "flow/state.hpp"

namespace qx::flow {
namespace {

FlowTrade tr(int64_t time, int64_t price, int64_t qty, uint8_t side, bool counted = true) {
  FlowTrade t;
  t.time = time;
  t.price = price;
  t.qty = qty;
  t.side = side;
  t.trade_id = static_cast<uint64_t>(time) + 1;
  t.counted = counted;
  return t;
}

// The engine's order of calls for one trade.
void apply(InstrumentFlow& f, const FlowTrade& t) {
  // The trade enters its group and the tape first, because group_peak_update gets only a price and
  // works from the group as it stands. An uncounted trade still gets a row, a group and a place in
  // the speed meter, but leaves the level and the delta alone.
  group_on_trade(f.groups, f.tape, t);
  if (t.counted) {
    group_peak_update(f.groups, t.price);
    level_flow_apply(f.level, t);
    f.cum_delta += t.side == 1 ? t.qty : -t.qty;
  }
  speed_add(f.speed, t.time, t.qty);
}

TEST(LevelFlow, CellsAndTotals) {
  LevelFlow l = level_flow_new(7, 0, -1);
  level_flow_apply(l, tr(10, 100, 5, 2));
  level_flow_apply(l, tr(10, 100, 3, 1));
  const LevelCell* c = core::paged_get(l.cells, 100);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->sell_qty, 5);
  EXPECT_EQ(c->buy_qty, 3);
  // The largest single trade, not the 8 traded at the price in total.
  EXPECT_EQ(c->max_qty, 5);
  EXPECT_EQ(c->last_qty, 3);
  EXPECT_EQ(c->last_side, 1);
  EXPECT_EQ(l.delta, -2);
  EXPECT_EQ(*l.open, 100);
  EXPECT_EQ(l.vwap_num, 800);
  EXPECT_TRUE(core::paged_is_present(l.cells, 100));
}

TEST(LevelFlow, CellsFeedAVolumeProfileDirectly) {
  LevelFlow l = level_flow_new(1, 0, -1);
  std::mt19937_64 rng(11);
  std::map<int64_t, int64_t> vol;
  for (int i = 0; i < 2000; ++i) {
    const int64_t p = 500 + static_cast<int64_t>(rng() % 300);
    const int64_t q = 1 + static_cast<int64_t>(rng() % 9);
    level_flow_apply(l, tr(i, p, q, 1 + rng() % 2));
    vol[p] += q;
  }
  bars::VolumeProfile p = bars::profile_new();
  // The range is wider than the traded prices 500 to 799, so empty stretches of the paged cells
  // must be passed over; the window is indexed from base_key, not from price 0.
  bars::profile_add_paged_range(p, l.cells, 0, 10'000);
  for (auto& [k, v] : vol) ASSERT_EQ(bars::cell_volume(p.window[static_cast<size_t>(k - p.base_key)]), v);
}

TEST(Speed, BucketsAndOldTimes) {
  SpeedMeter m;
  speed_clear(m);
  speed_add(m, 1'000'000'000, 5);
  speed_add(m, 1'050'000'000, 5);
  EXPECT_EQ(m.buckets[10].trades, 2);
  EXPECT_EQ(m.buckets[10].qty, 10);
  speed_add(m, 1'000'000'000 + 30'000'000'000, 1);  // same index, 30 s later
  // Buckets are 100 ms wide and 300 of them form a ring: 31 s gives number 310, which lands on
  // index 10 again. The stored number tells the two times apart, so the newer one takes the slot
  // over and the older is refused.
  EXPECT_EQ(m.buckets[10].number, 310);
  SpeedMeter before = m;
  speed_add(m, 1'000'000'000, 9);  // older than the bucket content: dropped
  EXPECT_EQ(m.buckets[10].trades, before.buckets[10].trades);
  EXPECT_EQ(m.start, before.start);
}

TEST(InstrumentFlow, RollResetAndKeep) {
  FlowConfig c;
  c.sessions_kept = 1;
  InstrumentFlow f = instrument_flow_new(c);
  flow_reset(f, 100);
  flow_reserve(f, 900, 1100);
  apply(f, tr(1, 1000, 4, 1));
  apply(f, tr(2, 1000, 6, 2));
  apply(f, tr(3, 1001, 1, 1, false));
  EXPECT_EQ(f.cum_delta, -2);
  EXPECT_EQ(f.level.trades, 2u);
  EXPECT_EQ(f.speed.buckets[0].trades, 3);
  FlowAnswer a = flow_query_at_price(f, true, 100, 1000, 0, 10, 0);
  EXPECT_TRUE(a.answered);
  EXPECT_EQ(a.count, 2u);
  EXPECT_EQ(a.volume, 10);
  ASSERT_EQ(a.prints.size(), 2u);
  EXPECT_EQ(a.prints[0].qty, 6);
  EXPECT_EQ(flow_query_at_price(f, true, 100, 1000, 5, 10, 0).count, 1u);
  // The last argument picks the order: 0 newest first, 1 largest first, 2 smallest first. With a
  // limit of 1 that yields 6 or 4.
  EXPECT_EQ(flow_query_at_price(f, true, 100, 1000, 0, 1, 1).prints[0].qty, 6);
  EXPECT_EQ(flow_query_at_price(f, true, 100, 1000, 0, 1, 2).prints[0].qty, 4);
  EXPECT_EQ(flow_query_at_price(f, true, 100, 5, 0, 10, 0).count, 0u);
  flow_roll(f, 101);
  EXPECT_EQ(f.has_previous, 1u);
  EXPECT_EQ(f.previous_session, 100u);
  ASSERT_EQ(f.archive.size(), 1u);
  a = flow_query_at_price(f, true, 100, 1000, 0, 10, 0);
  EXPECT_TRUE(a.answered);
  EXPECT_EQ(a.count, 2u);
  EXPECT_EQ(flow_query_at_price(f, true, 101, 1000, 0, 10, 0).count, 0u);
  // A session neither current nor held is not answered, which differs from an answer with count 0
  // for a held session without trades at the price.
  EXPECT_FALSE(flow_query_at_price(f, true, 55, 1000, 0, 10, 0).answered);
  apply(f, tr(4, 1000, 1, 1));
  flow_roll(f, 102);  // keep 1: the oldest archived level is reused
  ASSERT_EQ(f.archive.size(), 1u);
  EXPECT_EQ(f.archive[0].session, 101u);
  EXPECT_EQ(f.level.session, 102u);
  EXPECT_EQ(f.level.trades, 0u);
  flow_keep_sessions(f, 1000);
  // The count is clamped to 1 to 250 here, while a config of 0 is honoured further down and
  // archives nothing.
  EXPECT_EQ(f.keep, 250u);
  flow_keep_sessions(f, 0);
  EXPECT_EQ(f.keep, 1u);
  flow_reset(f, 0);
  EXPECT_TRUE(f.archive.empty());
  EXPECT_EQ(f.has_previous, 0u);
  EXPECT_EQ(f.tape.row_count, 0u);
  // INT64_MIN lies below the bucket number of any time, so a cleared bucket accepts the next trade
  // whatever its time.
  EXPECT_EQ(f.speed.buckets[0].number, INT64_MIN);
  // keep 0: the old level goes to the pool.
  FlowConfig z;
  z.sessions_kept = 0;
  InstrumentFlow g = instrument_flow_new(z);
  flow_reset(g, 1);
  apply(g, tr(1, 10, 1, 1));
  flow_roll(g, 2);
  EXPECT_TRUE(g.archive.empty());
  EXPECT_EQ(g.pool.size(), 1u);
  book::StateDigest d;
  level_flow_digest(f.level, d);
  EXPECT_GT(d.lanes, 0u);
}

}  // namespace
}  // namespace qx::flow
