// Paper matching: queue-position fills, fills through the price, stop
// triggers, liquidity taking with consumed levels, time in force, and the
// price index that holds the working orders.
#include <gtest/gtest.h>

#include <random>
#include <tuple>

#include "oms/digest.hpp"
#include "oms/tests/venue.hpp"

namespace qx::oms {
namespace {

using test::Venue;
using Fills = std::vector<Venue::Fill>;

TEST(QueueFills, PrintsAtThePriceFillOnlyBeyondTheQueue) {
  Venue v;
  v.book.set_level(kBid, 100, 30);
  const uint32_t a = v.buy_limit(40, 100);
  const uint64_t id = v.order(a).id;
  EXPECT_EQ(v.s.queue[a].ahead, 30);
  v.fills();
  v.trade(100, 20, 2);
  EXPECT_TRUE(v.fills().empty());
  EXPECT_EQ(v.s.queue[a].ahead, 10);
  v.trade(100, 25, 2);
  EXPECT_EQ(v.fills(), (Fills{{id, 15, 100, false}}));
  EXPECT_EQ(v.s.queue[a].ahead, 0);
  v.trade(100, 50, 1);  // a buyer at the bid's price does not reach resting buyers
  EXPECT_TRUE(v.fills().empty());
  EXPECT_EQ(v.order(a).filled, 15);
}

TEST(QueueFills, ExactQueueFillsNothingThenTheNextPrintFills) {
  Venue v;
  v.book.set_level(kBid, 100, 8);
  const uint32_t a = v.buy_limit(5, 100);
  const uint64_t id = v.order(a).id;
  v.fills();
  v.trade(100, 8, 2);
  EXPECT_TRUE(v.fills().empty());
  EXPECT_EQ(v.s.queue[a].ahead, 0);
  v.trade(100, 3, 2);
  EXPECT_EQ(v.fills(), (Fills{{id, 3, 100, false}}));
}

TEST(QueueFills, OnePrintIsSharedOldestFirst) {
  Venue v;
  const uint64_t a = v.order(v.buy_limit(10, 100)).id;
  const uint64_t b = v.order(v.buy_limit(10, 100)).id;
  v.fills();
  v.trade(100, 12, 2);
  EXPECT_EQ(v.fills(), (Fills{{a, 10, 100, false}, {b, 2, 100, false}}));
}

TEST(QueueFills, TradesThroughThePriceFillEveryOrderAtItsOwnPrice) {
  Venue v;
  v.book.set_level(kBid, 101, 500);
  const uint64_t a = v.order(v.buy_limit(3, 101)).id;
  const uint64_t b = v.order(v.buy_limit(4, 103)).id;
  const uint64_t c = v.order(v.buy_limit(5, 99)).id;  // at the print: only through the queue pass
  const uint64_t d = v.order(v.sell_limit(6, 104)).id;
  v.fills();
  v.trade(99, 1, 0);  // no aggressor: nothing at the price, everything through it
  EXPECT_EQ(v.fills(), (Fills{{b, 4, 103, false}, {a, 3, 101, false}}));
  v.trade(99, 2, 2);
  EXPECT_EQ(v.fills(), (Fills{{c, 2, 99, false}}));
  v.trade(105, 1, 1);
  EXPECT_EQ(v.fills(), (Fills{{d, 6, 104, false}}));
}

TEST(QueueFills, BookUpdatesNeverFillAndOnlyCapTheQueue) {
  Venue v;
  v.book.set_level(kBid, 100, 30);
  const uint32_t a = v.buy_limit(5, 100);
  v.fills();
  v.level(kBid, 100, 40);
  EXPECT_EQ(v.s.queue[a].ahead, 30);
  v.level(kBid, 100, 12);
  EXPECT_EQ(v.s.queue[a].ahead, 12);
  oms_on_level_update(v.s, v.instrument_id, kBid, 100, -4, ++v.now, v.book);
  EXPECT_EQ(v.s.queue[a].ahead, 0);
  EXPECT_TRUE(v.fills().empty());
  v.book.set_level(kBid, 100, 7);
  const uint32_t b = v.buy_limit(5, 100);
  v.book.set_level(kBid, 100, 3);
  oms_on_snapshot_end(v.s, v.instrument_id, ++v.now, v.book);
  EXPECT_EQ(v.s.queue[b].ahead, 3);
  EXPECT_EQ(v.s.queue[a].ahead, 0);
  EXPECT_TRUE(v.fills().empty());
}

TEST(Stops, TriggerAtOrThroughTheStopPrice) {
  Venue v;
  v.book.asks = {{106, 50}};
  v.book.bids = {{94, 50}};
  const uint64_t bs = v.order(v.place(Side::Buy, OrderType::Stop, 2, 0, 105)).id;
  const uint64_t ss = v.order(v.place(Side::Sell, OrderType::Stop, 3, 0, 95)).id;
  v.fills();
  v.trade(104, 1, 1);
  v.trade(96, 1, 2);
  EXPECT_TRUE(v.fills().empty());
  v.trade(105, 1, 1);
  EXPECT_EQ(v.fills(), (Fills{{bs, 2, 106, true}}));
  v.trade(95, 1, 2);
  EXPECT_EQ(v.fills(), (Fills{{ss, 3, 94, true}}));
}

TEST(Stops, TriggeredStopLimitTakesThenRestsBehindTheDisplayedSize) {
  Venue v;
  v.book.asks = {{101, 4}, {103, 9}};
  v.book.bids = {{102, 6}};  // crossed on purpose: the bid size at the limit is the queue
  const uint32_t slot = v.place(Side::Buy, OrderType::StopLimit, 10, 102, 100);
  const uint64_t id = v.order(slot).id;
  v.kinds();
  v.trade(100, 1, 1);
  const Fills f = v.fills();
  EXPECT_EQ(f, (Fills{{id, 4, 101, true}}));
  EXPECT_EQ(v.order(slot).order_type, OrderType::Limit);
  EXPECT_EQ(v.order(slot).index_table, kBuyLimits);
  EXPECT_EQ(v.s.queue[slot].ahead, 6);
}

// A triggered resting stop facing no liquidity keeps working as a market
// order instead of being dropped, and fills from later prints and book changes.
TEST(Stops, TriggeredStopFacingAnEmptyBookKeepsWorking) {
  Venue v;
  const uint32_t slot = v.place(Side::Sell, OrderType::Stop, 10, 0, 95);
  const uint64_t id = v.order(slot).id;
  v.kinds();
  v.trade(95, 1, 2);
  EXPECT_EQ(v.kinds(), (std::vector<OmsEventKind>{OmsEventKind::StopTriggered}));
  EXPECT_TRUE(v.order(slot).alive);
  EXPECT_EQ(v.order(slot).order_type, OrderType::Market);
  EXPECT_EQ(v.in().working_count, 1u);
  v.trade(94, 3, 2);  // takes at most the print, at its price
  EXPECT_EQ(v.fills(), (Fills{{id, 3, 94, true}}));
  v.level(kBid, 93, 5);  // the book comes back: the remainder walks it
  EXPECT_EQ(v.fills(), (Fills{{id, 5, 93, true}}));
  v.level(kBid, 93, 1);  // the level is reported again: its consumed entry is gone
  EXPECT_EQ(v.fills(), (Fills{{id, 1, 93, true}}));
  v.level(kBid, 92, 9);
  EXPECT_EQ(v.fills(), (Fills{{id, 1, 92, true}}));
  EXPECT_FALSE(v.order(slot).alive);
  EXPECT_EQ(v.in().working_count, 0u);
  EXPECT_TRUE(v.in().market_working.empty());
  // An immediate-or-cancel stop is still cancelled when nothing is there.
  const uint32_t ioc = v.place(Side::Sell, OrderType::Stop, 2, 0, 90, TimeInForce::Ioc);
  v.book.bids.clear();
  v.kinds();
  v.trade(90, 1, 2);
  EXPECT_EQ(v.kinds(), (std::vector<OmsEventKind>{OmsEventKind::StopTriggered, OmsEventKind::Cancelled}));
  EXPECT_FALSE(v.order(ioc).alive);
}

TEST(Stops, WorkingMarketRemaindersShareOnePrintOldestFirst) {
  Venue v;
  const uint64_t a = v.order(v.place(Side::Buy, OrderType::Stop, 4, 0, 105)).id;
  const uint64_t b = v.order(v.place(Side::Buy, OrderType::Stop, 4, 0, 104)).id;
  v.trade(105, 1, 1);  // both trigger on an empty ask side
  v.fills();
  v.trade(106, 6, 1);
  EXPECT_EQ(v.fills(), (Fills{{a, 4, 106, true}, {b, 2, 106, true}}));
}

TEST(TakeLiquidity, ConsumedLevelsUntilTheBookReportsThemAgain) {
  Venue v;
  v.book.asks = {{100, 4}, {101, 10}, {102, 20}};
  const uint64_t m1 = v.order(v.place(Side::Buy, OrderType::Market, 10, 0, 0, TimeInForce::Ioc)).id;
  EXPECT_EQ(v.fills(), (Fills{{m1, 4, 100, true}, {m1, 6, 101, true}}));
  const uint64_t m2 = v.order(v.place(Side::Buy, OrderType::Market, 5, 0, 0, TimeInForce::Ioc)).id;
  EXPECT_EQ(v.fills(), (Fills{{m2, 4, 101, true}, {m2, 1, 102, true}}));
  v.level(kAsk, 101, 10);
  const uint64_t m3 = v.order(v.place(Side::Buy, OrderType::Market, 12, 0, 0, TimeInForce::Ioc)).id;
  EXPECT_EQ(v.fills(), (Fills{{m3, 10, 101, true}, {m3, 2, 102, true}}));
  oms_on_book_clear(v.s, v.instrument_id);
  EXPECT_TRUE(v.in().consumed.empty());
}

TEST(TakeLiquidity, TimeInForce) {
  struct Case {
    TimeInForce tif;
    Fills fills;
    bool rests;
    int64_t queue;
  };
  const Case cases[] = {
      {TimeInForce::Fok, {}, false, 0},
      {TimeInForce::Ioc, {{0, 4, 100, true}}, false, 0},
      {TimeInForce::Gtc, {{0, 4, 100, true}}, true, 0},
      {TimeInForce::Day, {{0, 4, 100, true}}, true, 0},
  };
  for (const Case& c : cases) {
    Venue v;
    v.book.asks = {{100, 4}, {101, 10}};
    v.book.bids = {{99, 7}};
    const uint32_t slot = v.buy_limit(10, 100, c.tif);
    const uint64_t id = v.order(slot).id;
    Fills want = c.fills;
    for (auto& f : want) f.id = id;
    EXPECT_EQ(v.fills(), want) << int(c.tif);
    EXPECT_EQ(v.order(slot).alive != 0, c.rests);
    if (c.rests) EXPECT_EQ(v.s.queue[slot].ahead, c.queue);
  }
  Venue v;  // a fill-or-kill that is all there fills
  v.book.asks = {{100, 4}, {101, 10}};
  const uint64_t id = v.order(v.buy_limit(10, 101, TimeInForce::Fok)).id;
  EXPECT_EQ(v.fills(), (Fills{{id, 4, 100, true}, {id, 6, 101, true}}));
  const uint32_t below = v.buy_limit(3, 98);  // below the best ask: rests behind the bid size
  EXPECT_TRUE(v.order(below).alive);
  const uint32_t empty = v.place(Side::Sell, OrderType::Market, 3, 0, 0, TimeInForce::Gtc);
  EXPECT_FALSE(v.order(empty).alive);  // a plain market order on an empty side is cancelled
  const uint32_t ro = v.place(Side::Sell, OrderType::Market, 3, 0, 0, TimeInForce::Ioc, true);
  EXPECT_FALSE(v.order(ro).alive);  // reduce-only against a flat position
}

bool queue_is(Venue& v, uint8_t table, int64_t price, std::vector<uint32_t> slots) {
  const QueueEnds* q = core::paged_get(v.in().tables[table].pages, price);
  std::vector<uint32_t> got;
  for (uint32_t l = q ? q->first : 0; l; l = v.s.queue[l - 1].next) got.push_back(l - 1);
  return got == slots;
}

TEST(PriceIndex, QueuesRangesAndSearches) {
  Venue v;
  const uint32_t a = v.buy_limit(5, 100);
  const uint32_t b = v.buy_limit(5, 100);
  const uint32_t c = v.buy_limit(5, 90);
  IndexTable& t = v.in().tables[kBuyLimits];
  EXPECT_TRUE(queue_is(v, kBuyLimits, 100, {a, b}));
  EXPECT_EQ(t.lowest_price, 90);
  oms_cancel_order(v.s, a, ++v.now, false);
  EXPECT_TRUE(queue_is(v, kBuyLimits, 100, {b}));
  oms_cancel_order(v.s, c, ++v.now, false);
  EXPECT_EQ(t.lowest_price, 100);
  EXPECT_EQ(index_next_up(t, 10, 5), std::nullopt);
  const uint32_t d = v.buy_limit(5, 5);
  EXPECT_EQ(index_next_down(t, 5, 5), 5);
  EXPECT_EQ(index_next_up(t, 6, 1'000), 100);
  // A quantity cut keeps the queue place; a rise or a price change goes to the tail.
  const uint32_t e = v.buy_limit(5, 100);
  oms_modify_order(v.s, v.order(b).id, 3, std::nullopt, std::nullopt, ++v.now, v.book);
  EXPECT_TRUE(queue_is(v, kBuyLimits, 100, {b, e}));
  oms_modify_order(v.s, v.order(b).id, 4, std::nullopt, std::nullopt, ++v.now, v.book);
  EXPECT_TRUE(queue_is(v, kBuyLimits, 100, {e, b}));
  oms_modify_order(v.s, v.order(d).id, std::nullopt, 100, std::nullopt, ++v.now, v.book);
  EXPECT_TRUE(queue_is(v, kBuyLimits, 100, {e, b, d}));
  EXPECT_EQ(t.lowest_price, 100);
  EXPECT_EQ(v.in().working_qty[0], 14);
  EXPECT_EQ(index_window_half_width(1'000'000), 10'000);
  EXPECT_EQ(index_window_half_width(50), 8'192);
  EXPECT_EQ(index_window_half_width(10'000'000'000), 65'536);
  EXPECT_EQ(index_window_half_width(INT64_MIN), 65'536);
}

TEST(PriceIndex, ReduceOnlyAddsNoWorkingQuantityAndMarketOrdersAreNotIndexed) {
  Venue v;
  v.book.bids = {{99, 100}};
  v.place(Side::Buy, OrderType::Market, 5, 0, 0, TimeInForce::Ioc);  // nothing on the ask side
  v.book.asks = {{101, 100}};
  v.place(Side::Buy, OrderType::Market, 5, 0, 0, TimeInForce::Ioc);
  EXPECT_EQ(v.in().position, 5);
  const uint32_t ro = v.place(Side::Sell, OrderType::Limit, 5, 110, 0, TimeInForce::Gtc, true);
  EXPECT_EQ(v.order(ro).index_table, kSellLimits);
  EXPECT_EQ(v.in().working_qty[1], 0);
  EXPECT_EQ(v.in().working_count, 1u);
  EXPECT_EQ(v.in().reduce_only_count, 1u);
}

TEST(OrderStore, IdsSlotsAndTheIdMap) {
  Venue v;
  const uint32_t a = v.buy_limit(5, 90);
  EXPECT_EQ(v.order(a).id, (uint64_t{3} << 56) + 1);
  EXPECT_EQ(oms_find_order(v.s, v.order(a).id), a);
  EXPECT_EQ(oms_find_order(v.s, (uint64_t{4} << 56) + 1), std::nullopt);  // another shard's id
  oms_cancel_order(v.s, a, ++v.now, false);
  const uint32_t b = v.buy_limit(5, 90);
  EXPECT_EQ(b, a);
  EXPECT_EQ(v.order(b).id, (uint64_t{3} << 56) + 2);
  EXPECT_EQ(oms_find_order(v.s, (uint64_t{3} << 56) + 1), std::nullopt);
  v.book.bids = {{89, 1}};
  const uint64_t m = oms_submit_market(v.s, v.inst, -5, false, ++v.now, v.book);
  EXPECT_EQ(oms_find_order(v.s, m), std::nullopt);  // market orders are never in the map
  EXPECT_EQ(v.in().position, -1);
  const uint64_t big = oms_submit_market(v.s, v.inst, INT64_MIN, false, ++v.now, VecBook{});
  EXPECT_EQ(v.s.snapshots[v.s.snapshots.size() - 2].qty, INT64_MAX);
  EXPECT_NE(big, 0u);
  // Unregistered instruments are left alone.
  const size_t n = v.s.events.size();
  oms_on_market_event(v.s, 8, 90, 100, 2, ++v.now, v.book);
  oms_on_level_update(v.s, 8, 0, 90, 0, ++v.now, v.book);
  EXPECT_EQ(v.s.events.size(), n);
  // Large ids use the map, ids below 0x100000 the table.
  core::Instrument i;
  i.id = 0x100000;
  const uint32_t r1 = oms_register_instrument(v.s, i);
  i.id = 0xFFFFF;
  const uint32_t r2 = oms_register_instrument(v.s, i);
  EXPECT_EQ(oms_instrument_slot(v.s, 0x100000), r1);
  EXPECT_EQ(oms_instrument_slot(v.s, 0xFFFFF), r2);
  EXPECT_EQ(v.s.instrument_slots.size(), 0x100000u);
  EXPECT_EQ(oms_register_instrument(v.s, i), r2);
}

// The market path skips the book work of a level change that reaches no
// order. Two venues take the same day, one always through the full update and
// one the way the market path does it; state, queue estimates, market
// remainders, liquidity taken and output agree after every step, and both
// ways of the second venue are taken often.
TEST(LevelUpdates, TheQuietWayAgreesWithTheFullUpdate) {
  Venue full, quick;
  std::mt19937_64 rng(11);
  uint64_t quiet = 0, reached = 0;
  int64_t mid = 1'000;
  auto events_of = [](Venue& v) {
    std::vector<std::tuple<OmsEventKind, uint64_t, int64_t, int64_t>> out;
    for (const OmsEvent& e : v.s.events) out.emplace_back(e.kind, e.id, e.qty, e.price);
    v.s.events.clear();
    v.s.snapshots.clear();
    return out;
  };
  auto digest = [](const Venue& v) {
    RunningDigest d;
    oms_state_digest(v.s, d);
    return d.finish();
  };
  for (int step = 0; step < 20'000; ++step) {
    const uint64_t r = rng() % 100;
    const int64_t off = static_cast<int64_t>(rng() % 31) - 15;
    const int64_t qty = 1 + static_cast<int64_t>(rng() % 20);
    if (r < 2) mid += static_cast<int64_t>(rng() % 7) - 3;
    for (Venue* v : {&full, &quick}) {
      if (r < 8) {
        v->place(off < 0 ? Side::Buy : Side::Sell, OrderType::Limit, qty, mid + off);
      } else if (r < 11) {
        // Stops on both sides; those triggered into an empty side keep working as market remainders.
        v->place(off < 0 ? Side::Sell : Side::Buy, OrderType::Stop, qty, 0, mid + off);
      } else if (r < 13) {
        const std::vector<uint32_t> listed = v->in().order_list;
        for (uint32_t slot : listed)
          if (v->s.orders[slot].alive && ((slot ^ static_cast<uint64_t>(qty)) & 3) == 0)
            oms_cancel_order(v->s, slot, ++v->now, false);
      } else if (r < 14) {
        (qty & 1 ? v->book.bids : v->book.asks).clear();
        oms_on_book_clear(v->s, v->instrument_id);
      } else if (r < 30) {
        v->trade(mid + off / 3, qty, static_cast<uint8_t>(1 + (qty & 1)));
      } else {
        const uint8_t side = off & 1 ? kAsk : kBid;
        const int64_t price = side == kBid ? mid - 1 - std::abs(off) : mid + 1 + std::abs(off);
        const int64_t size = qty % 4 != 0 ? qty : 0;
        v->book.set_level(side, price, size);
        const int64_t t = ++v->now;
        if (v == &full) {
          oms_on_level_update(v->s, v->instrument_id, side, price, size, t, v->book);
        } else if (oms_level_update_reaches_orders(v->in(), side, price)) {
          ++reached;
          oms_on_level_update(v->s, v->instrument_id, side, price, size, t, v->book);
        } else {
          ++quiet;
          oms_on_quiet_level_update(v->s, t);
        }
      }
    }
    ASSERT_EQ(events_of(full), events_of(quick)) << "step " << step;
    ASSERT_EQ(digest(full), digest(quick)) << "step " << step;
    ASSERT_EQ(full.in().market_working, quick.in().market_working) << "step " << step;
    ASSERT_EQ(full.in().consumed.size(), quick.in().consumed.size()) << "step " << step;
    for (uint32_t slot = 0; slot < full.s.queue.size(); ++slot)
      ASSERT_EQ(full.s.queue[slot].ahead, quick.s.queue[slot].ahead) << "step " << step;
  }
  EXPECT_GT(quiet, 2'000u);
  EXPECT_GT(reached, 2'000u);
}

}  // namespace
}  // namespace qx::oms
