// Brackets: legs sized on every entry fill, priced from the average entry,
// target fills shrinking the stop, stop fills ending the bracket, trailing
// stops, and the clean-up when the position goes flat.
#include <gtest/gtest.h>

#include "oms/tests/venue.hpp"

namespace qx::oms {
namespace {

using test::Venue;

struct Legs {
  int64_t stop_qty, stop_price;
  std::vector<std::pair<int64_t, int64_t>> targets;  // qty, price
};

BracketPrices spec(int64_t stop_offset, std::vector<BracketTarget> targets, uint64_t trail = 0, int64_t trigger = 0,
                   int64_t distance = 0) {
  BracketPrices b;
  b.spec.stop_offset = stop_offset;
  b.spec.target_count = static_cast<uint8_t>(targets.size());
  for (size_t k = 0; k < targets.size(); ++k) b.spec.targets[k] = targets[k];
  b.spec.trail_mode = trail;
  b.spec.trail_trigger = trigger;
  b.spec.trail_distance = distance;
  return b;
}

BracketIds submit(Venue& v, Side side, int64_t qty, int64_t limit, const BracketPrices& b, bool reduce_only = false) {
  const OrderRequest r = test::request(side, OrderType::Limit, qty, limit, 0, TimeInForce::Gtc, reduce_only);
  return oms_submit_bracket(v.s, v.inst, r, b, ++v.now, v.book);
}

const Order* find(Venue& v, uint64_t id) {
  auto slot = oms_find_order(v.s, id);
  return slot ? &v.s.orders[*slot] : nullptr;
}

Legs legs(Venue& v, const BracketIds& ids, int targets) {
  Legs l{0, 0, {}};
  if (const Order* o = find(v, ids.stop_id)) l = {o->qty, o->stop_price, {}};
  for (int k = 0; k < targets; ++k) {
    const Order* o = find(v, ids.target_ids[k]);
    l.targets.push_back(o ? std::pair{o->qty, o->limit_price} : std::pair<int64_t, int64_t>{-1, -1});
  }
  return l;
}

TEST(Brackets, LegsFollowEntryFills) {
  Venue v;
  const BracketIds ids = submit(v, Side::Buy, 10, 100, spec(5, {{10, 5'000}, {20, 5'000}}));
  EXPECT_EQ(find(v, ids.stop_id)->state, OrderState::Pending);
  v.trade(100, 3, 2);
  Legs l = legs(v, ids, 2);
  EXPECT_EQ(l.stop_qty, 3);
  EXPECT_EQ(l.stop_price, 95);
  EXPECT_EQ(l.targets, (std::vector<std::pair<int64_t, int64_t>>{{1, 110}, {2, 120}}));
  v.trade(100, 7, 2);
  l = legs(v, ids, 2);
  EXPECT_EQ(l.stop_qty, 10);
  EXPECT_EQ(l.targets, (std::vector<std::pair<int64_t, int64_t>>{{5, 110}, {5, 120}}));
  // A target fill of 5 leaves the stop at 5.
  v.trade(111, 1, 1);
  EXPECT_EQ(legs(v, ids, 2).stop_qty, 5);
  EXPECT_EQ(v.in().position, 5);
  // The stop fills: the other target ends and the bracket is released.
  v.book.bids = {{94, 50}};
  v.trade(95, 1, 2);
  EXPECT_EQ(v.in().position, 0);
  EXPECT_EQ(find(v, ids.target_ids[1]), nullptr);
  EXPECT_TRUE(v.in().bracket_list.empty());
  EXPECT_EQ(v.s.free_brackets.size(), 1u);
}

TEST(Brackets, SharesRoundDownToTheStepAndPricesStayAboveZero) {
  Venue v;
  core::Instrument i;
  i.id = v.instrument_id;
  i.lot_units = 2;
  oms_register_instrument(v.s, i);
  const BracketIds ids = submit(v, Side::Buy, 5, 3, spec(5, {{1, 3'333}, {2, 6'667}}));
  v.trade(3, 5, 2);
  const Legs l = legs(v, ids, 2);
  EXPECT_EQ(l.targets[0].first, 0);
  EXPECT_EQ(l.targets[1].first, 5);
  EXPECT_EQ(l.stop_price, 1);  // 3 - 5 is below 1
  // A stop given as a price keeps it.
  Venue w;
  BracketPrices b = spec(0, {});
  b.stop_price = 90;
  const BracketIds j = submit(w, Side::Buy, 4, 100, b);
  w.trade(100, 4, 2);
  EXPECT_EQ(legs(w, j, 0).stop_price, 90);
  EXPECT_EQ(legs(w, j, 0).stop_qty, 4);
}

TEST(Brackets, EntryCancelledWithoutFillsReleasesTheBracket) {
  Venue v;
  const BracketIds ids = submit(v, Side::Buy, 10, 100, spec(5, {{10, 10'000}}));
  oms_cancel_order(v.s, *oms_find_order(v.s, ids.entry_id), ++v.now, false);
  EXPECT_EQ(find(v, ids.stop_id), nullptr);
  EXPECT_EQ(find(v, ids.target_ids[0]), nullptr);
  EXPECT_TRUE(v.in().bracket_list.empty());
  EXPECT_TRUE(v.in().order_list.empty());
}

TEST(Brackets, TrailingStopOfASellBracket) {
  Venue v;
  const BracketIds ids = submit(v, Side::Sell, 10, 100, spec(20, {}, 1, 10, 4));
  v.trade(100, 10, 1);
  EXPECT_EQ(legs(v, ids, 0).stop_price, 120);
  v.trade(95, 1, 2);
  v.trade(91, 1, 2);
  EXPECT_EQ(legs(v, ids, 0).stop_price, 120);
  v.trade(90, 1, 2);
  EXPECT_EQ(legs(v, ids, 0).stop_price, 94);
  v.trade(85, 1, 2);
  EXPECT_EQ(legs(v, ids, 0).stop_price, 89);
  v.trade(92, 1, 1);
  EXPECT_EQ(legs(v, ids, 0).stop_price, 89);
  EXPECT_EQ(legs(v, ids, 0).stop_qty, 10);
}

// Any price change of the stop leg while the trail is armed restarts the trail
// from the leg's stop price, also a change of its limit alone.
TEST(Brackets, ChangingTheArmedStopLegRestartsTheTrailFromItsStop) {
  Venue v;
  const BracketIds ids = submit(v, Side::Sell, 10, 100, spec(20, {}, 1, 10, 4));
  v.trade(100, 10, 1);
  v.trade(90, 1, 2);
  ASSERT_EQ(legs(v, ids, 0).stop_price, 94);
  Bracket& b = v.s.brackets[0];
  ASSERT_TRUE(b.trail_armed);
  // Where a resize after a later entry fill leaves the last trailing stop.
  b.last_trail_stop = 99;
  oms_modify_order(v.s, ids.stop_id, std::nullopt, 93, std::nullopt, ++v.now, v.book);
  EXPECT_EQ(b.last_trail_stop, 94);
  oms_modify_order(v.s, ids.stop_id, std::nullopt, std::nullopt, 96, ++v.now, v.book);
  EXPECT_EQ(b.last_trail_stop, 96);
}

// A stop leg that triggered, then went back to pending because the position
// went flat, must wait for its trigger again once the entry fills anew.
TEST(Brackets, PendingStopLegWaitsForItsTriggerAgain) {
  Venue v;
  const uint32_t older = v.place(Side::Sell, OrderType::Stop, 2, 0, 106, TimeInForce::Gtc, true);
  const OrderRequest r = test::request(Side::Buy, OrderType::Stop, 10, 0, 110);
  const BracketIds ids = oms_submit_bracket(v.s, v.inst, r, spec(5, {}), ++v.now, v.book);
  v.book.asks = {{110, 4}};
  v.trade(110, 1, 1);  // the entry triggers, takes 4 and keeps working for 6
  v.book.asks.clear();
  EXPECT_EQ(v.in().position, 4);
  v.sell_limit(4, 107);
  v.trade(104, 1, 0);  // the entry takes 1 (stop now 104); both sell stops trigger on an empty bid side
  EXPECT_EQ(v.in().position, 5);
  EXPECT_EQ(v.in().market_working.size(), 3u);
  v.trade(108, 1, 0);  // the older stop takes the print, the sell limit fills through: flat
  EXPECT_EQ(v.in().position, 0);
  EXPECT_FALSE(v.order(older).alive);
  const Order* stop = find(v, ids.stop_id);
  ASSERT_NE(stop, nullptr);
  EXPECT_EQ(stop->state, OrderState::Pending);
  EXPECT_EQ(stop->order_type, OrderType::Stop);
  EXPECT_EQ(v.in().market_working.size(), 1u);  // the entry's remainder only
  v.trade(120, 5, 0);                           // the entry fills its last 5
  EXPECT_EQ(v.in().position, 5);
  ASSERT_NE(find(v, ids.stop_id), nullptr);
  EXPECT_EQ(find(v, ids.stop_id)->stop_price, 115);
  EXPECT_EQ(find(v, ids.stop_id)->qty, 5);
  v.fills();
  v.trade(118, 3, 2);  // above the stop: nothing
  EXPECT_TRUE(v.fills().empty());
  EXPECT_EQ(v.in().position, 5);
  v.book.bids = {{113, 9}};
  v.trade(115, 3, 2);  // at the stop: it triggers and walks the book
  EXPECT_EQ(v.in().position, 0);
}

// The same when the position is not flat: the bracket's own exposure is gone
// (its target filled) but a plain position remains, so the flat clean-up never
// runs; the triggered stop leg goes back to pending as a stop, not as a market
// order that the next entry fill would send at once.
TEST(Brackets, StopLegSentBackToPendingWhileNotFlatIsAStopAgain) {
  Venue v;
  v.book.asks = {{100, 5}};
  v.place(Side::Buy, OrderType::Market, 5, 0, 0, TimeInForce::Ioc);  // a plain position of 5
  v.book.asks.clear();
  const BracketIds ids = submit(v, Side::Buy, 8, 100, spec(5, {{10, 10'000}}));
  v.trade(100, 4, 2);  // the entry takes 4: stop 4 at 95, target 4 at 110
  ASSERT_EQ(legs(v, ids, 1).stop_qty, 4);
  v.trade(95, 1, 2);  // below the entry's limit: it fills its last 4 through; the stop triggers, no bids
  const auto stop_slot = oms_find_order(v.s, ids.stop_id);
  ASSERT_TRUE(stop_slot.has_value());
  ASSERT_TRUE(v.s.orders[*stop_slot].triggered);
  // Its exposure leaves through the target while the stop waits.
  Bracket& b = v.s.brackets[0];
  b.exit_filled = b.entry_filled;
  bracket_resize_stop(v.s, 0, ++v.now, v.book);
  const Order& o = v.s.orders[*stop_slot];
  EXPECT_EQ(o.state, OrderState::Pending);
  EXPECT_EQ(o.order_type, OrderType::Stop);
  EXPECT_FALSE(o.triggered);
  EXPECT_NE(v.in().position, 0);
  for (uint32_t slot : v.in().market_working) EXPECT_NE(slot, *stop_slot);
}

// A reduce-only entry cancelled because the position went flat takes its
// sized legs with it.
TEST(Brackets, ReduceOnlyEntryCancelledAtFlatTakesItsLegs) {
  Venue v;
  v.book.asks = {{100, 10}};
  v.place(Side::Buy, OrderType::Market, 10, 0, 0, TimeInForce::Ioc);
  v.book.asks.clear();
  const BracketIds ids = submit(v, Side::Sell, 6, 105, spec(5, {{3, 10'000}}), true);
  v.trade(105, 2, 1);  // entry fills 2: legs of 2
  EXPECT_EQ(legs(v, ids, 1).stop_qty, 2);
  v.book.bids = {{101, 8}};
  v.place(Side::Sell, OrderType::Market, 8, 0, 0, TimeInForce::Ioc);
  EXPECT_EQ(v.in().position, 0);
  EXPECT_EQ(find(v, ids.entry_id), nullptr);
  EXPECT_EQ(find(v, ids.stop_id), nullptr);
  EXPECT_EQ(find(v, ids.target_ids[0]), nullptr);
  EXPECT_TRUE(v.in().bracket_list.empty());
  EXPECT_EQ(v.in().working_count, 0u);
}

}  // namespace
}  // namespace qx::oms

namespace qx::oms {
namespace {

// A target repriced by the entry fill of the same print must not fill at a
// price that never traded.
TEST(Brackets, TargetMovedByTheSamePrintDoesNotFillThroughAnOldPrice) {
  test::Venue v;
  v.book.asks = {{101, 2}};
  BracketPrices b;
  b.spec.stop_offset = 50;
  b.spec.target_count = 1;
  b.spec.targets[0] = {2, 10'000};
  const OrderRequest r = test::request(Side::Buy, OrderType::Limit, 4, 105);
  const BracketIds ids = oms_submit_bracket(v.s, v.inst, r, b, ++v.now, v.book);  // 2 at 101, 2 rest at 105
  v.book.asks.clear();
  const auto target = [&] { return &v.s.orders[*oms_find_order(v.s, ids.target_ids[0])]; };
  EXPECT_EQ(target()->limit_price, 103);
  v.trade(104, 1, 0);  // fills the entry at 105: average 103, target moves to 105
  EXPECT_EQ(v.in().position, 4);
  EXPECT_EQ(target()->limit_price, 105);
  EXPECT_EQ(target()->filled, 0);
}

}  // namespace
}  // namespace qx::oms
