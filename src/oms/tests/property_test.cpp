// Random order messages (brackets, changes, cancels, flatten, reverse, close
// part) mixed with trades and book changes; after every step the state's
// invariants hold, the position equals the sum of the fills, and no
// reduce-only fill makes the position larger.
#include <gtest/gtest.h>

#include <random>

#include "oms/digest.hpp"
#include "oms/messages.hpp"
#include "oms/tests/invariants.hpp"
#include "oms/tests/venue.hpp"

namespace qx::oms {
namespace {

using test::Venue;

// Plays one seeded stream and returns the digest of the final state, or 0 when it stops early on a
// failure. Every choice comes from the one generator, so adding or moving a draw changes all the
// steps after it.
uint64_t run(uint64_t seed, int steps) {
  OmsLimits l;
  l.max_position = 60;
  l.max_order_qty = 25;
  l.taker_fee_bp = 3;
  Venue v(l);
  test::StateTracker tracker;
  std::mt19937_64 rng(seed);
  int64_t mid = 1'000, position = 0;
  std::vector<uint64_t> ids;
  int fills = 0, brackets = 0;
  // Ids are never taken out of the list, so cancels and replaces also hit orders that have already
  // ended. Before the first accepted order the id 1 is used.
  auto pick = [&]() -> uint64_t { return ids.empty() ? 1 : ids[rng() % ids.size()]; };
  for (int step = 0; step < steps; ++step) {
    // The remainder is made signed before 2 is subtracted; in unsigned arithmetic 0 - 2 would
    // wrap. The mid moves by -2 to 2, in about one step of six.
    if (rng() % 6 == 0) mid += static_cast<int64_t>(rng() % 5) - 2;
    const uint64_t r = rng() % 100;
    const Side side = rng() & 1 ? Side::Buy : Side::Sell;
    OrderRequest req;
    req.qty = 1 + static_cast<int64_t>(rng() % 12);
    req.side = side;
    req.instrument_id = v.instrument_id;
    // The casts turn 0 to 3 straight into enumerators, so a change to either enum's values changes
    // what is drawn here.
    req.order_type = static_cast<OrderType>(rng() % 4);
    req.time_in_force = static_cast<TimeInForce>(rng() % 4);
    req.limit_price = mid + static_cast<int64_t>(rng() % 11) - 5;
    // Buy stops lie 1 to 6 above the mid and sell stops as far below it, so a new stop starts on
    // the side the price has yet to reach.
    req.stop_price = mid + (side == Side::Buy ? 1 : -1) * static_cast<int64_t>(1 + rng() % 6);
    if (req.order_type == OrderType::StopLimit) req.limit_price = req.stop_price;
    req.reduce_only = rng() % 8 == 0;
    OmsReply reply;
    const size_t before = v.s.events.size();
    // The bounds are cumulative percentages: 25 new orders, 10 brackets, 7 cancels, 8 replaces, 2
    // flattens, 1 reverse, 2 part closes, 25 level changes, 1 book clear and 19 trades.
    if (r < 25) {
      reply = oms_apply_message(v.s, MsgNew{req}, ++v.now, v.book, std::nullopt);
    } else if (r < 35) {
      MsgNewBracket m;
      m.entry = req;
      m.spec.stop_offset = 1 + static_cast<int64_t>(rng() % 8);
      m.spec.target_count = static_cast<uint8_t>(rng() % 4);
      // Integer division keeps the shares within 10,000: three targets get 3,333 each, 9,999
      // together. With no target the loop does not run, so nothing is divided by 0.
      for (int k = 0; k < m.spec.target_count; ++k)
        m.spec.targets[k] = {1 + static_cast<int64_t>(rng() % 10), static_cast<uint16_t>(10'000 / m.spec.target_count)};
      m.spec.trail_mode = rng() % 3 == 0;
      m.spec.trail_trigger = static_cast<int64_t>(rng() % 4);
      m.spec.trail_distance = 1 + static_cast<int64_t>(rng() % 4);
      reply = oms_apply_message(v.s, m, ++v.now, v.book, std::nullopt);
      brackets += std::holds_alternative<OmsAccepted>(reply);
    } else if (r < 42) {
      reply = oms_apply_message(v.s, MsgCancel{pick()}, ++v.now, v.book, std::nullopt);
    } else if (r < 50) {
      MsgReplace m;
      m.id = pick();
      // Each field is drawn separately, so a replace may change several values or none.
      if (rng() & 1) m.qty = 1 + static_cast<int64_t>(rng() % 12);
      if (rng() & 1) m.limit_price = mid + static_cast<int64_t>(rng() % 11) - 5;
      if (rng() % 3 == 0) m.stop_price = mid + static_cast<int64_t>(rng() % 11) - 5;
      reply = oms_apply_message(v.s, m, ++v.now, v.book, std::nullopt);
    } else if (r < 52) {
      reply = oms_apply_message(v.s, MsgFlatten{v.instrument_id}, ++v.now, v.book, std::nullopt);
    } else if (r < 53) {
      reply = oms_apply_message(v.s, MsgReverse{v.instrument_id}, ++v.now, v.book, std::nullopt);
    } else if (r < 55) {
      reply = oms_apply_message(v.s, MsgClosePart{req.qty, v.instrument_id}, ++v.now, v.book, std::nullopt);
    } else if (r < 80) {
      const uint8_t s = rng() & 1;
      const int64_t p =
          s == kBid ? mid - 1 - static_cast<int64_t>(rng() % 8) : mid + 1 + static_cast<int64_t>(rng() % 8);
      v.level(s, p, rng() % 4 ? static_cast<int64_t>(rng() % 20) : 0);
    } else if (r < 81) {
      // The book is emptied before the state is told, so the call and later matching meet the same
      // empty book.
      v.book.bids.clear();
      v.book.asks.clear();
      oms_on_book_clear(v.s, v.instrument_id);
    } else {
      v.trade(mid + static_cast<int64_t>(rng() % 9) - 4, 1 + static_cast<int64_t>(rng() % 15),
              static_cast<uint8_t>(rng() % 3));
      oms_mark_to_market(v.s, v.instrument_id, mid, v.now);
    }
    // Steps that send no message leave the reply at its default, and an id of 0 stands for no
    // order, so zeros are kept out of the list.
    if (auto* a = std::get_if<OmsAccepted>(&reply); a && a->order_id) ids.push_back(a->order_id);
    if (auto* a = std::get_if<OmsAccepted>(&reply))
      for (uint64_t leg : a->leg_ids)
        if (leg) ids.push_back(leg);
    // The two lists run in parallel: the loop below reads the snapshot of event i at the same
    // index.
    EXPECT_EQ(v.s.events.size(), v.s.snapshots.size());
    for (size_t i = before; i < v.s.events.size(); ++i) {
      const OmsEvent& e = v.s.events[i];
      if (e.kind != OmsEventKind::MakerFill && e.kind != OmsEventKind::TakerFill) continue;
      const int64_t next = position + (e.side == Side::Buy ? e.qty : -e.qty);
      if (v.s.snapshots[i].qty > 0 && v.s.orders.size() > 0) {
        // A reduce-only fill (every bracket leg is one) never grows the position.
        auto slot = oms_find_order(v.s, e.id);
        // The lookup runs after the whole step, so a fill whose order can no longer be found is
        // left out of this check.
        if (slot && v.s.orders[*slot].reduce_only) EXPECT_LE(std::abs(next), std::abs(position));
      }
      // Updated fill by fill, so with several fills in one step each is compared with the position
      // just before it.
      position = next;
      ++fills;
    }
    EXPECT_EQ(v.in().position, position) << "step " << step;
    // ASSERT macros need a void function, and this one returns a value, so it reports with EXPECT
    // and leaves by hand.
    if (v.in().position != position) return 0;
    test::check_invariants(v.s, tracker);
    // A fatal assertion inside the helper only returns from the helper; without this test the run
    // would go on with a broken state.
    if (::testing::Test::HasFatalFailure()) return 0;
    v.s.events.clear();
    v.s.snapshots.clear();
  }
  // Guards against a stream that is mostly refused: 6,000 steps must give more than 600 fills and
  // more than 60 accepted brackets.
  EXPECT_GT(fills, steps / 10);
  EXPECT_GT(brackets, steps / 100);
  RunningDigest d;
  oms_state_digest(v.s, d);
  return d.finish();
}

TEST(Properties, InvariantsAfterEveryMessageAndEvent) {
  const uint64_t a = run(1, 6'000);
  EXPECT_EQ(a, run(1, 6'000));  // the same day twice gives the same digest
  run(2, 6'000);
  run(3, 6'000);
}

}  // namespace
}  // namespace qx::oms
