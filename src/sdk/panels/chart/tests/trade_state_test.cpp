/*
 * Drives the trade overlay's logic without a scene: mapping between price and pixel, drafts,
 * moves, pairs, pointer gestures and menus. The tests build a snapshot, put it in an overlay and
 * call one step at a time; each step returns an outcome tag, and with the tag Intent also the
 * request to send. Refusals and confirmations are left as a message on the overlay, read through
 * overlay_take_message. Gestures run through the overlay's state, so a press must come before its
 * moves and release. Prices are whole ticks of 0.01, and the fixture pane shows 10200 at the top
 * with 2 px per tick.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sdk/panels/chart/tests/chart_fixtures.hpp"
#include "sdk/panels/chart/trade_state.hpp"

namespace qx::sdk {
namespace {

// Quantities have one decimal here, so 10 reads as 1.0 and 4 as 0.4 in the messages.
core::Instrument instrument() {
  return test::instrument(1);
}

// A long of 1.0 at 100.00, last trade 100.50, nothing resting.
TradeSnapshot long_snapshot() {
  // The account flags start out in the state that allows orders, so a test has to switch off just
  // the one it is about. The move note is text that comes back at the end of the move and
  // replacement messages.
  TradeSnapshot s;
  s.position = OverlayPosition{10, 10000.0, 10, std::nullopt, 10};
  s.account = "Paper";
  s.can_protect = true;
  s.last_price = 10050;
  s.armed = true;
  s.synced = true;
  s.move_note = "Moved in place.";
  return s;
}

// Sets the pane, instrument and clock directly instead of through a refresh. The clock value of
// 5000 comes back as the start time of a pending move.
TradeOverlay overlay(TradeSnapshot s = long_snapshot()) {
  TradeOverlay o;
  o.pane = test::pane();
  o.rect = o.pane->rect;
  o.instrument = instrument();
  o.snapshot = std::move(s);
  o.clock_ms = 5000;
  return o;
}

// The defaults fit long_snapshot: a sell of 10 closes the whole position. A second price has to be
// set by the test that needs one.
OverlayOrder order(uint64_t id, int64_t price, uint8_t role, uint8_t side = kSideSell) {
  OverlayOrder r;
  r.id = id;
  r.price = price;
  r.quantity = 10;
  r.role = role;
  r.side = side;
  return r;
}

// A missing message turns into a visible text, so a failed comparison shows that nothing was said.
std::string message(TradeOverlay& o) {
  return overlay_take_message(o).value_or("<none>");
}

// y = (10200 - price) x 2 on this pane, and the way back rounds to a whole tick. At y 401 the
// exact price is 10200 - 200.5 = 9999.5, which gives 10000.
TEST(TradeOverlayMapping, PriceAndPixelBothWays) {
  TradeOverlay o = overlay();
  const OverlayPane& p = *o.pane;
  EXPECT_EQ(overlay_price_y(p, 10200), 0.0f);
  EXPECT_EQ(overlay_price_y(p, 10000), 400.0f);
  EXPECT_EQ(overlay_price_at(p, 400), 10000);
  EXPECT_EQ(overlay_price_at(p, 401), 10000);  // 9999.5 rounds away from zero
  // A price below one tick would be no valid order price, so the mapping stops at 1 however far
  // down the pointer is.
  EXPECT_EQ(overlay_price_at(p, 1e9), 1);      // far below: held at one tick

  OverlayPane inv = p;
  // Inverting flips the sign of the distance from the top price: (10000 - 10200) x 2 = -400. Both
  // directions must flip together, or a drag would run away from the pointer.
  inv.axis.inverted = 1;
  EXPECT_EQ(overlay_price_y(inv, 10000), -400.0f);
  EXPECT_EQ(overlay_price_at(inv, -400), 10000);

  OverlayPane lg = p;
  lg.axis.log = 1;
  // On a log axis the density is pixels per unit of natural logarithm: 1000 x ln(10200 / 5000) is
  // about 713 px. The result is a float, so the way back also shows that its rounding does not
  // shift the tick.
  lg.axis.density = 1000;
  const float y = overlay_price_y(lg, 5000);
  EXPECT_NEAR(y, 1000 * std::log(10200.0 / 5000.0), 1e-3);
  EXPECT_EQ(overlay_price_at(lg, y), 5000);
  // Converting NaN to an integer is undefined in C++, so it has to be caught before the
  // conversion; it ends at the lowest price like any other value that is too small.
  EXPECT_EQ(overlay_price_at(p, std::nan("")), 1);
}

// One refused draft: edit spoils a snapshot that would be accepted, target and price describe the
// draft, and text is the full message expected.
struct CommitCase {
  const char* name;
  std::function<void(TradeSnapshot&)> edit;
  bool target;
  int64_t price;
  const char* text;
};

TEST(TradeOverlayCommit, EveryRefusalInItsOrder) {
  const CommitCase cases[] = {
      {"no position", [](TradeSnapshot& s) { s.position.reset(); }, true, 10100, "There is no position to protect."},
      {"syncing", [](TradeSnapshot& s) { s.synced = false; }, true, 10100,
       "The state of Paper is not known right now (it is syncing). Try again in a moment."},
      {"not armed", [](TradeSnapshot& s) { s.armed = false; }, true, 10100,
       "Paper is not armed, so no order can be sent. Arm it in Live trading first."},
      {"cannot protect",
       [](TradeSnapshot& s) {
         // When protection is not possible the snapshot brings its own reason, which is shown word
         // for word.
         s.can_protect = false;
         s.refusal = "Not now.";
       },
       true, 10100, "Not now."},
      {"single only",
       [](TradeSnapshot& s) {
         // The sentence about the refused target comes from the overlay and the note after it from
         // the snapshot. The resting stop is needed: the limit is on having a second protective
         // order.
         s.single_protection_only = true;
         s.protection_note = "Only one may rest.";
         s.orders = {order(1, 9900, kRoleStop)};
       },
       true, 10100, "A profit target was not placed. Only one may rest."},
      {"replacing", [](TradeSnapshot& s) { s.protection_status = "busy"; }, false, 9900,
       "Protection is being updated. Wait a moment before changing it."},
      {"zero price", [](TradeSnapshot&) {}, false, 0, "That stop loss price is not valid."},
      {"target at last", [](TradeSnapshot&) {}, true, 10050,
       "A profit target must be above the current price (100.50). Drag the line higher."},
      {"long stop above", [](TradeSnapshot&) {}, false, 10060,
       "A stop loss must be below the current price (100.50). Drag the line lower."},
      {"short target above", [](TradeSnapshot& s) { s.position->quantity = -10; }, true, 10060,
       "A profit target must be below the current price (100.50). Drag the line lower."},
      {"flat... short stop below", [](TradeSnapshot& s) { s.position->quantity = -10; }, false, 10000,
       "A stop loss must be above the current price (100.50). Drag the line higher."},
      {"pair rests",
       [](TradeSnapshot& s) {
         // One leg with a pair id is enough to count as a resting pair; its partner does not have
         // to be in the snapshot.
         s.pairs_supported = true;
         s.orders = {order(1, 9900, kRoleStop)};
         s.orders[0].pair_id = 4;
       },
       true, 10100, "A stop and a target already rest as one linked pair. Drag a line to move it."},
      {"same role rests",
       [](TradeSnapshot& s) {
         // A second stop is refused by its role, even at another price: 9950 was asked for and
         // 9900 rests.
         s.pairs_supported = true;
         s.orders = {order(1, 9900, kRoleStop)};
       },
       false, 9950, "A stop loss already rests. Drag its line to move it."},
      {"other role changing",
       [](TradeSnapshot& s) {
         // A target beside a lone stop would lead to the offer to replace it, but this stop has a
         // change in flight and can't be replaced until that is answered.
         s.pairs_supported = true;
         s.orders = {order(1, 9900, kRoleStop)};
         s.orders[0].status = kStatusChanging;
       },
       true, 10100, "That order is waiting for an answer from the exchange. Wait for it before changing it."},
      {"nothing free", [](TradeSnapshot& s) { s.position->free_quantity = 0; }, true, 10100,
       "None of the position is free to sell: it is all held by other open orders. Cancel one of them first."},
  };
  // Each case gets a fresh snapshot and overlay, so no message or state carries over. A refusal
  // counts as Handled: the gesture is used up, no request leaves, and the overlay is idle again.
  for (const CommitCase& c : cases) {
    TradeSnapshot s = long_snapshot();
    c.edit(s);
    TradeOverlay o = overlay(s);
    const OverlayOutcome out = overlay_commit_draft(o, c.target, c.price);
    EXPECT_EQ(out.tag, OutcomeTag::Handled) << c.name;
    EXPECT_EQ(message(o), c.text) << c.name;
    EXPECT_EQ(o.state, OverlayState::Idle) << c.name;
  }
  // Without an instrument nothing is decided and nothing is said.
  TradeOverlay o = overlay();
  // Prices and quantities can't be written out without the instrument's decimals, so the draft
  // ends with Nothing and no message.
  o.instrument.reset();
  EXPECT_EQ(overlay_commit_draft(o, true, 10100).tag, OutcomeTag::Nothing);
  EXPECT_FALSE(o.message);
}

TEST(TradeOverlayCommit, ProtectiveOrdersAndTheLimitOffset) {
  TradeOverlay o = overlay();
  // The order takes the free quantity of 4, not the position's 10, because the rest is held by
  // other orders.
  o.snapshot->position->free_quantity = 4;
  OverlayOutcome out = overlay_commit_draft(o, true, 10100);
  ASSERT_EQ(out.tag, OutcomeTag::Intent);
  EXPECT_EQ(out.intent.kind, IntentKind::PlaceOrder);
  // A protective order only closes the position and rests until cancelled, not only for the day.
  EXPECT_EQ(out.intent.order, (OrderRequest{4, 10100, 0, 7, IntentOrderType::Limit, kSideSell, 1, 1}));
  EXPECT_EQ(message(o), "Placing a profit target for 0.4 at 101.00.");

  // A stop carries two prices, the trigger 150 and a limit beyond it. The offset is 150 x 50 /
  // 10000 = 0.75, which whole-number division makes 0; the minimum of one tick turns the limit
  // into 149.
  out = overlay_commit_draft(o, false, 150);
  ASSERT_EQ(out.tag, OutcomeTag::Intent);
  EXPECT_EQ(out.intent.order, (OrderRequest{4, 149, 150, 7, IntentOrderType::StopLimit, kSideSell, 1, 1}));
  EXPECT_EQ(message(o), "Placing a stop loss for 0.4 at 1.50.");

  // The offset is 0.5 % of the trigger and at least one tick: 40000 gives 200. It is subtracted
  // when selling out of a long and added when buying back a short, so the limit leaves room for
  // the fill. A trigger of 1 would give a limit of 0 and is held at 1.
  EXPECT_EQ(stop_limit_price(150, true), 149);
  EXPECT_EQ(stop_limit_price(1, true), 1);
  EXPECT_EQ(stop_limit_price(40000, false), 40200);
  EXPECT_EQ(stop_limit_price(40000, true), 39800);

  // A short's stop buys back above the last price.
  o.snapshot->position->quantity = -10;
  // Only the sign of the quantity changed, and with it the order's side, the side of the last
  // price where a stop may sit, and the direction of the offset: 40000 + 200.
  out = overlay_commit_draft(o, false, 40000);
  ASSERT_EQ(out.tag, OutcomeTag::Intent);
  EXPECT_EQ(out.intent.order, (OrderRequest{4, 40200, 40000, 7, IntentOrderType::StopLimit, kSideBuy, 1, 1}));
}

TEST(TradeOverlayCommit, PairsOfferWhenTheCounterpartRestsAlone) {
  TradeSnapshot s = long_snapshot();
  s.pairs_supported = true;
  s.orders = {order(21, 9900, kRoleStop)};
  // The stop has its own limit of 9890, which must reach the new pair unchanged and not be worked
  // out again from the offset.
  s.orders[0].has_second_price = true;
  s.orders[0].second_price = 9890;
  TradeOverlay o = overlay(s);
  // The draft sends nothing yet. It keeps its price and the id of the order it would replace, and
  // the accepted offer later reads both.
  EXPECT_EQ(overlay_commit_draft(o, true, 10150).tag, OutcomeTag::Handled);
  EXPECT_FALSE(o.message);
  EXPECT_EQ(o.state, OverlayState::Offer);
  EXPECT_EQ(o.draft_price, 10150);
  EXPECT_EQ(o.order_id, 21u);

  // The offer stands centred on the pane at the draft's line: y(101.50) = 100.
  std::vector<OrderMenuItem> layout;
  // The entries and their rectangles come from the same call, so the test presses where the
  // overlay itself would look for a hit.
  const auto entries = overlay_open_entries(o, &layout);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(layout[0].label, "Replace it with a linked pair");
  EXPECT_EQ(layout[1].label, "Keep it as it is");
  EXPECT_EQ(layout[0].rect.x, 400);
  EXPECT_EQ(layout[0].rect.y, 110);

  // Picking the first entry replaces the stop by a pair around the last price.
  o.pending = PendingMove{21, 1, 1};
  // The point is inside the first entry, whose corner is at (400, 110). A pending move of order 21
  // is dropped at the same time, because that order is about to be cancelled and could never
  // arrive at its new price.
  const OverlayOutcome out = overlay_press(o, 410, 115);
  ASSERT_EQ(out.tag, OutcomeTag::Intent);
  EXPECT_EQ(out.intent.kind, IntentKind::PlacePair);
  // The quantity is 10, the stop keeps its trigger 9900 and limit 9890, the target comes from the
  // draft, and 21 names the order to be replaced.
  EXPECT_EQ(out.intent.pair, (PairRequest{10, 9900, 9890, 10150, 21, 7, kSideSell}));
  EXPECT_EQ(message(o), "Replacing your stop with a linked stop and target. Moved in place.");
  EXPECT_FALSE(o.pending);
  EXPECT_EQ(o.state, OverlayState::Idle);
}

// The snapshot may have changed between the offer and the answer to it, so the order, the position
// and the last price are checked again.
TEST(TradeOverlayReplace, RefusalsInTheirOrder) {
  TradeSnapshot s = long_snapshot();
  s.orders = {order(21, 9900, kRoleStop)};
  struct Case {
    std::function<void(TradeSnapshot&)> edit;
    const char* text;
  } cases[] = {
      {[](TradeSnapshot& x) { x.orders.clear(); }, "That order is not waiting any more, so nothing was changed."},
      {[](TradeSnapshot& x) { x.orders[0].status = kStatusUnknown; },
       "That order is not waiting any more, so nothing was changed."},
      {[](TradeSnapshot& x) { x.position.reset(); }, "There is no position to protect."},
      {[](TradeSnapshot& x) { x.orders[0].filled = 10; }, "Nothing of the position is free to protect."},
      {[](TradeSnapshot& x) { x.last_price = 0; },
       "There is no last price yet, so a stop and a target cannot be placed."},
      {[](TradeSnapshot& x) { x.last_price = 10200; },
       "The stop must be below the current price (102.00) and the target above it."},
  };
  // Two cases depend on numbers: a filled quantity of 10 leaves nothing of the order's 10, and a
  // last price of 10200 is above the target 10150, so the pair no longer stands around it.
  for (const Case& c : cases) {
    TradeSnapshot x = s;
    c.edit(x);
    TradeOverlay o = overlay(x);
    EXPECT_EQ(overlay_replace_with_pair(o, true, 10150, 21).tag, OutcomeTag::Handled) << c.text;
    EXPECT_EQ(message(o), c.text);
  }
  // A resting stop without a limit price gets the usual offset, never a limit of 0.
  TradeOverlay o = overlay(s);
  // 9900 x 50 / 10000 = 49.5 and whole-number division drops the half, so the limit is 9851.
  const OverlayOutcome out = overlay_replace_with_pair(o, true, 10150, 21);
  ASSERT_EQ(out.tag, OutcomeTag::Intent);
  EXPECT_EQ(out.intent.pair.stop_limit, 9900 - 49);
}

// The account was checked when the draft opened the offer: an accepted offer
// goes out as the pair even when the account has since been disarmed or is
// syncing, and order management answers for the account.
TEST(TradeOverlayReplace, AnAcceptedOfferIsNotCheckedAgainstTheAccount) {
  TradeSnapshot s = long_snapshot();
  s.orders = {order(21, 9900, kRoleStop)};
  s.orders[0].has_second_price = true;
  s.orders[0].second_price = 9890;
  const std::function<void(TradeSnapshot&)> edits[] = {
      [](TradeSnapshot& x) { x.armed = false; },
      [](TradeSnapshot& x) { x.synced = false; },
      [](TradeSnapshot& x) { x.armed = x.synced = false; },
  };
  // Switching off either flag, or both, must give exactly the same request and message as an
  // account in order.
  for (const auto& edit : edits) {
    TradeSnapshot x = s;
    edit(x);
    TradeOverlay o = overlay(x);
    const OverlayOutcome out = overlay_replace_with_pair(o, true, 10150, 21);
    ASSERT_EQ(out.tag, OutcomeTag::Intent);
    EXPECT_EQ(out.intent.pair, (PairRequest{10, 9900, 9890, 10150, 21, 7, kSideSell}));
    EXPECT_EQ(message(o), "Replacing your stop with a linked stop and target. Moved in place.");
  }
}

TEST(TradeOverlayMove, SingleOrdersAndPairLegs) {
  TradeSnapshot s = long_snapshot();
  // A low last price keeps the numbers small: the stop has its trigger at 1000 and its limit 5
  // ticks below.
  s.last_price = 1100;
  OverlayOrder stop = order(3, 1000, kRoleStop);
  stop.has_second_price = true;
  stop.second_price = 995;
  s.orders = {stop};
  TradeOverlay o = overlay(s);
  // The limit moves along with the trigger and keeps its distance: 1010 - 5 = 1005. If it stayed
  // at 995, the gap would grow with each move.
  OverlayOutcome out = overlay_move_order(o, 3, 1000, 1010);
  ASSERT_EQ(out.tag, OutcomeTag::Intent);
  EXPECT_EQ(out.intent.kind, IntentKind::ChangeOrder);
  EXPECT_EQ(out.intent.change, (OrderChange{3, std::nullopt, 1005, 1010}));
  EXPECT_EQ(message(o), "Moving the order from 10.00 to 10.10. Moved in place.");
  // The request is remembered with the overlay's clock, so the line can stand at the new price
  // until the snapshot catches up or the wait runs out.
  ASSERT_TRUE(o.pending);
  EXPECT_EQ(o.pending->price, 1010);
  EXPECT_EQ(o.pending->at_ms, 5000);

  // A plain limit order moves its price only; it is not checked against the last price.
  o.snapshot->orders = {order(4, 1200, kRolePlain)};
  out = overlay_move_order(o, 4, 1200, 1000);
  EXPECT_EQ(out.intent.change, (OrderChange{4, std::nullopt, 1000, std::nullopt}));

  // A stop may not touch the last price: 1100 is refused for a long although it is equal and not
  // above. For a short the same stop must be above 1100, so 1050 fails.
  struct Case {
    std::function<void(TradeSnapshot&)> edit;
    int64_t to;
    const char* text;
  } cases[] = {
      {[](TradeSnapshot& x) { x.synced = false; }, 1010,
       "The state of Paper is not known right now (it is syncing). The order was not moved."},
      {[](TradeSnapshot& x) { x.armed = false; }, 1010,
       "Paper is not armed, so the order was not moved. Arm it in Live trading first."},
      {[](TradeSnapshot&) {}, 1100, "The order was not moved: a stop must stay below the current price (11.00)."},
      {[](TradeSnapshot& x) { x.position->quantity = -1; }, 1050,
       "The order was not moved: a stop must stay above the current price (11.00)."},
  };
  // A refused move must leave no pending entry, or the line would show a price that was never
  // requested.
  for (const Case& c : cases) {
    TradeSnapshot x = s;
    c.edit(x);
    TradeOverlay m = overlay(x);
    EXPECT_EQ(overlay_move_order(m, 3, 1000, c.to).tag, OutcomeTag::Handled);
    EXPECT_EQ(message(m), c.text);
    EXPECT_FALSE(m.pending);
  }
  // An id that is not in the snapshot ends with Nothing; there is no order to name in a message.
  EXPECT_EQ(overlay_move_order(o, 99, 1, 2).tag, OutcomeTag::Nothing);
}

// Moving one leg replaces the whole pair: the request repeats the other leg's prices and names the
// dragged order as the one to be replaced.
TEST(TradeOverlayMove, LinkedPairLegs) {
  TradeSnapshot s = long_snapshot();
  s.pairs_supported = true;
  s.last_price = 1100;
  OverlayOrder stop = order(3, 1000, kRoleStop);
  stop.pair_id = 9;
  stop.has_second_price = true;
  stop.second_price = 990;
  OverlayOrder target = order(4, 1200, kRoleTarget);
  target.pair_id = 9;
  // A fill on the target alone reduces the new pair: 10 - 4 = 6 are left to protect, whichever leg
  // is dragged.
  target.filled = 4;
  s.orders = {stop, target};

  TradeOverlay o = overlay(s);
  OverlayOutcome out = overlay_move_order(o, 4, 1200, 1250);
  ASSERT_EQ(out.tag, OutcomeTag::Intent);
  EXPECT_EQ(out.intent.pair, (PairRequest{6, 1000, 990, 1250, 4, 7, kSideSell}));
  EXPECT_EQ(message(o),
            "Moving the order from 12.00 to 12.50: the pair is cancelled and a new pair placed. Moved in place.");

  // The snapshot still has the target at 1200, as the move above was just a request. The stop's
  // limit keeps its distance of 10, so 1050 gives 1040.
  out = overlay_move_order(o, 3, 1000, 1050);
  ASSERT_EQ(out.tag, OutcomeTag::Intent);
  EXPECT_EQ(out.intent.pair, (PairRequest{6, 1050, 1040, 1200, 3, 7, kSideSell}));

  // A stop leg without a limit price: the offset rule, not a limit of 1.
  o.snapshot->orders[0].has_second_price = false;
  o.snapshot->orders[0].second_price = 0;
  // Without a second price there is no distance to keep. Working with the stored 0 would give a
  // distance of 1000 and a limit of 50, so the offset is used: 1050 x 50 / 10000 = 5.25, cut to 5.
  out = overlay_move_order(o, 3, 1000, 1050);
  EXPECT_EQ(out.intent.pair.stop_limit, 1045);

  const std::string prefix = "The order was not moved: ";
  const std::string foreign =
      prefix +
      "it is part of a linked stop and target pair that was placed outside Ostrevo or in an earlier session; this app "
      "can cancel it as a whole but not move one leg. Cancel both and place them again.";
  // Each case spoils one thing in the accepted pair above. Several of them change the leg that is
  // not dragged, because its status, fill and presence matter just as much.
  struct Case {
    std::function<void(TradeSnapshot&)> edit;
    uint64_t id;
    int64_t to;
    std::string text;
  } cases[] = {
      {[](TradeSnapshot& x) { x.orders[0].foreign_pair = true; }, 3, 1050, foreign},
      {[](TradeSnapshot& x) { x.pairs_supported = false; }, 3, 1050, foreign},
      {[](TradeSnapshot& x) { x.protection_status = "x"; }, 3, 1050,
       "Protection is being updated. Wait a moment before changing it."},
      {[](TradeSnapshot& x) { x.orders.pop_back(); }, 3, 1050, prefix + "the other leg of its pair is not in view."},
      {[](TradeSnapshot& x) { x.orders[1].status = kStatusUnknown; }, 3, 1050,
       "That order is waiting for an answer from the exchange. Wait for it before changing it."},
      {[](TradeSnapshot& x) { x.last_price = 0; }, 4, 1250,
       prefix + "There is no last price yet, so a stop and a target cannot be placed."},
      {[](TradeSnapshot& x) { x.orders[1].filled = 10; }, 3, 1050, prefix + "nothing of it is left to protect."},
  };
  // The old price is passed as 0, which is harmless for these cases since a refusal does not quote
  // it.
  for (const Case& c : cases) {
    TradeSnapshot x = s;
    c.edit(x);
    TradeOverlay m = overlay(x);
    EXPECT_EQ(overlay_move_order(m, c.id, 0, c.to).tag, OutcomeTag::Handled);
    EXPECT_EQ(message(m), c.text);
  }
}

TEST(TradeOverlayPointer, PressDragReleaseAndMenus) {
  // The lines are 4 px apart on purpose, so that both are within reach of one press and the choice
  // between them can be tested.
  TradeSnapshot s = long_snapshot();
  s.orders = {order(1, 10100, kRolePlain), order(2, 10098, kRolePlain)};  // y 200 and 204
  TradeOverlay o = overlay(s);

  // The pane's border counts as inside; beyond it the press is not the overlay's.
  EXPECT_EQ(overlay_press(o, 801, 200).tag, OutcomeTag::NotMine);
  // Nearer line wins; at equal distance the earlier order.
  EXPECT_EQ(overlay_hit_line(o, 203).order, 1u);
  // At 202 both lines are 2 px away. The result is an index into the snapshot's orders, not an
  // order id, so 0 means the order with id 1. At 212 the nearer line is 8 px away and out of
  // reach.
  EXPECT_EQ(overlay_hit_line(o, 202).order, 0u);
  EXPECT_EQ(overlay_hit_line(o, 212).kind, LineHit::Kind(LineHit::Kind::None));

  ASSERT_EQ(overlay_press(o, 800, 200).tag, OutcomeTag::Handled);
  EXPECT_EQ(o.state, OverlayState::DraggingOrder);
  // A drag that comes back to where it started opens the order's menu instead.
  EXPECT_EQ(overlay_move(o, 10, 150, true).tag, OutcomeTag::Handled);
  // 10200 - 150 / 2 = 10125.
  EXPECT_EQ(o.drag_price, 10125);
  EXPECT_EQ(overlay_move(o, 10, 200, true).tag, OutcomeTag::Handled);
  // The last argument tells whether the button is held. Without it the move leaves the drag where
  // it was; taking y 222 would give another price, and the release would then move the order.
  EXPECT_EQ(overlay_move(o, 10, 222, false).tag, OutcomeTag::Nothing);
  ASSERT_EQ(overlay_release(o).tag, OutcomeTag::Handled);
  EXPECT_EQ(o.state, OverlayState::OrderMenu);
  EXPECT_TRUE(o.menu_for_order);
  // The menu opens at the middle of the pane's width and at the order's line, not where the
  // pointer was pressed or last moved.
  EXPECT_EQ(o.anchor_x, 400);
  EXPECT_EQ(o.anchor_y, 200);

  // Hover over the single entry, then a press outside closes the menu and passes on.
  std::vector<OrderMenuItem> layout;
  auto entries = overlay_open_entries(o, &layout);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(layout[0].label, "Cancel this order");
  // Entering an entry is reported as Handled because the highlight changes; moving on inside it is
  // not claimed again, though the hover stays set.
  EXPECT_EQ(overlay_move(o, 405, 215, false).tag, OutcomeTag::Handled);
  EXPECT_EQ(overlay_move(o, 406, 216, false).tag, OutcomeTag::NotMine);  // same entry: nothing new
  EXPECT_TRUE(o.hover);
  // The menu closes, but the press is given back as NotMine, so whatever lies under the pointer
  // can still use it.
  EXPECT_EQ(overlay_press(o, 5, 5).tag, OutcomeTag::NotMine);
  EXPECT_EQ(o.state, OverlayState::Idle);
  EXPECT_FALSE(o.hover);

  // A real drag moves the order; a drag far down holds at one tick.
  ASSERT_EQ(overlay_press(o, 300, 201).tag, OutcomeTag::Handled);
  // The far move is held at one tick and does not end the drag: the next move takes the price back
  // up to 10200 - 300 / 2 = 10050, and that is what the release sends.
  overlay_move(o, 300, 1e7f, true);
  EXPECT_EQ(o.drag_price, 1);
  overlay_move(o, 300, 300, true);
  const OverlayOutcome out = overlay_release(o);
  ASSERT_EQ(out.tag, OutcomeTag::Intent);
  EXPECT_EQ(out.intent.change.price, 10050);

  // Leaving the panel drops a drag.
  ASSERT_EQ(overlay_press(o, 300, 204).tag, OutcomeTag::Handled);
  // Leaving must clear the gesture itself, as the release may never reach the panel. A release
  // that does arrive finds no drag and is not the overlay's.
  overlay_leave(o);
  EXPECT_EQ(o.state, OverlayState::Idle);
  EXPECT_EQ(overlay_release(o).tag, OutcomeTag::NotMine);
}

TEST(TradeOverlayPointer, PositionLineAndDrafts) {
  TradeOverlay o = overlay();
  // The position line is at 100.00 (y 400). A press opens its menu.
  ASSERT_EQ(overlay_press(o, 50, 398).tag, OutcomeTag::Handled);
  ASSERT_EQ(o.state, OverlayState::OrderMenu);
  std::vector<OrderMenuItem> layout;
  // Nothing rests yet, so both protective orders are on offer, the target first and the stop
  // second.
  auto entries = overlay_open_entries(o, &layout);
  ASSERT_EQ(entries.size(), 2u);
  // Picking "Add stop loss" starts a stop draft 0.2 x 400 px = 40 ticks below the last price.
  const OrderMenuItem stop_item = layout[1];
  // One pixel in from the corner is inside the entry's rectangle; the pick goes through
  // overlay_press like any other press.
  EXPECT_EQ(overlay_press(o, stop_item.rect.x + 1, stop_item.rect.y + 1).tag, OutcomeTag::Handled);
  EXPECT_EQ(o.state, OverlayState::Draft);
  EXPECT_FALSE(o.is_target);
  EXPECT_EQ(o.draft_price, 10010);
  // A press exactly 7 px from the draft line grabs it (y(100.10) = 380).
  EXPECT_EQ(overlay_press(o, 10, 387).tag, OutcomeTag::Handled);
  EXPECT_EQ(o.state, OverlayState::DraggingDraft);
  // The price follows the pointer itself, 10200 - 390 / 2 = 10005. The 7 px between the press and
  // the line are not kept as an offset.
  overlay_move(o, 10, 390, true);
  EXPECT_EQ(o.draft_price, 10005);
  const OverlayOutcome placed = overlay_release(o);
  ASSERT_EQ(placed.tag, OutcomeTag::Intent);
  // Releasing a dragged draft commits it, and for a stop the line's price becomes the trigger, not
  // the limit.
  EXPECT_EQ(placed.intent.order.trigger, 10005);

  // Refusals on the position line.
  TradeSnapshot busy = long_snapshot();
  // Any text in the protection status means an update is running; the menu then does not open and
  // the press is answered with a message instead.
  busy.protection_status = "Updating protection: placing the new order.";
  TradeOverlay b = overlay(busy);
  EXPECT_EQ(overlay_press(b, 50, 400).tag, OutcomeTag::Handled);
  EXPECT_EQ(message(b), "Protection is being updated. Wait a moment before changing it.");
  TradeSnapshot both = long_snapshot();
  both.pairs_supported = true;
  // Neither order has a pair id. Where pairs are supported, a resting stop together with a resting
  // target is enough to be treated as a pair, so there is nothing left to add.
  both.orders = {order(1, 9000, kRoleStop), order(2, 11000, kRoleTarget)};
  TradeOverlay p = overlay(both);
  EXPECT_EQ(overlay_press(p, 50, 400).tag, OutcomeTag::Handled);
  EXPECT_EQ(message(p),
            "A stop and a target already rest as one linked pair. Drag a line to move it, or click a line to cancel.");

  // Without a position: a stop draft sits above the last price, a target below.
  TradeSnapshot flat = long_snapshot();
  flat.position.reset();
  TradeOverlay f = overlay(flat);
  // A draft can be started without a position; the sides are then those of a short. The second
  // call simply replaces the first draft.
  overlay_start_draft(f, false);
  EXPECT_GT(f.draft_price, 10050);
  overlay_start_draft(f, true);
  EXPECT_LT(f.draft_price, 10050);
  f.pane.reset();
  overlay_start_draft(f, true);
  // Without a pane the distance can't be measured in pixels, so it is taken from the price: 2 % of
  // 10050 is 201 ticks.
  EXPECT_EQ(f.draft_price, 10050 - 201);
  f.snapshot->last_price = 0;
  EXPECT_EQ(overlay_start_draft(f, true).tag, OutcomeTag::Handled);
  EXPECT_EQ(message(f), "There is no last price yet, so a stop or a target cannot be placed.");

  // An absent snapshot ends every gesture and the pending move.
  o.state = OverlayState::DraggingOrder;
  o.pending = PendingMove{1, 2, 3};
  // A drag refers to an order in the snapshot, so it can't outlive it. With the snapshot gone the
  // position line is gone too, and a press at its old place is not claimed.
  overlay_set_snapshot(o, std::nullopt);
  EXPECT_EQ(o.state, OverlayState::Idle);
  EXPECT_FALSE(o.pending);
  EXPECT_EQ(overlay_press(o, 50, 400).tag, OutcomeTag::NotMine);
}

// The entries follow from what rests, so the test changes the same order step by step. The flag
// says whether the menu is for an order or for the position.
TEST(TradeOverlayMenu, EntriesLayoutAndLabels) {
  TradeSnapshot s = long_snapshot();
  s.pairs_supported = true;
  s.orders = {order(1, 9000, kRoleStop)};
  TradeOverlay o = overlay(s);
  // A stop already rests, so just the target is left to add; with a target resting it is the other
  // way round.
  EXPECT_EQ(order_menu_actions(o, false, 0), (std::vector<OrderMenuEntry>{{OrderMenuAction::AddTarget, 0}}));
  o.snapshot->orders[0].role = kRoleTarget;
  EXPECT_EQ(order_menu_actions(o, false, 0), (std::vector<OrderMenuEntry>{{OrderMenuAction::AddStop, 0}}));
  o.snapshot->orders[0].pair_id = 5;
  EXPECT_EQ(order_menu_actions(o, true, 1),
            (std::vector<OrderMenuEntry>{{OrderMenuAction::CancelLeg, 1}, {OrderMenuAction::CancelBoth, 1}}));
  o.snapshot->orders[0].foreign_pair = true;
  // A foreign pair can be cancelled as a whole but not leg by leg, so the entry for one leg
  // disappears.
  EXPECT_EQ(order_menu_actions(o, true, 1), (std::vector<OrderMenuEntry>{{OrderMenuAction::CancelBoth, 1}}));
  // An id that is not in the snapshot still gets the plain cancel entry.
  EXPECT_EQ(order_menu_actions(o, true, 99), (std::vector<OrderMenuEntry>{{OrderMenuAction::CancelOrder, 99}}));

  // Near the right edge the menu ends 4 px inside the pane; near the bottom it is lifted.
  const std::vector<OrderMenuEntry> three = {
      {OrderMenuAction::AddTarget, 0}, {OrderMenuAction::AddStop, 0}, {OrderMenuAction::CancelOrder, 0}};
  auto items = order_menu_layout(o, three, 790, 399);
  // The width comes from the longest label, 17 characters at 7.2 px plus 24 px of padding = 146.4
  // px. An anchor at 790 would push the menu out of the pane, so it starts at 796 - 146.4 = 649.6.
  const float w = (17 * 7.2f + 24);
  EXPECT_FLOAT_EQ(items[0].rect.w, w);
  EXPECT_FLOAT_EQ(items[0].rect.x + w, 796);
  // There are 2 px of padding below the last entry, and the menu as a whole ends 4 px above the
  // pane's bottom edge at 400.
  EXPECT_FLOAT_EQ(items[2].rect.y + items[2].rect.h + 2, 396);
  EXPECT_FLOAT_EQ(items[1].rect.h, 22);
  o.pane->ui_scale = 2;
  EXPECT_TRUE(order_menu_layout(o, {}, 0, 0).empty());
  // A pick of "Cancel this leg" says what happens to the other leg.
  o.state = OverlayState::OrderMenu;
  o.menu_for_order = true;
  o.order_id = 1;
  o.snapshot->orders[0].foreign_pair = false;
  o.anchor_x = 100;
  o.anchor_y = 100;
  // The scale of 2 set above still applies; y 121 falls on the first entry, which for a leg of an
  // own pair is the one that cancels this leg.
  const OverlayOutcome leg = overlay_press(o, 101, 121);
  ASSERT_EQ(leg.tag, OutcomeTag::Intent);
  EXPECT_EQ(leg.intent.kind, IntentKind::CancelLeg);
  EXPECT_EQ(leg.intent.order_id, 1u);
  EXPECT_EQ(message(o), "Cancelling this leg. The other stays, placed again as a single order.");

  // This order is passed in directly and is not part of the snapshot; the label takes just the
  // last price and the decimals from the overlay.
  OverlayOrder r = order(1, 10050, kRoleStop);
  r.quantity = 5;
  r.pair_id = 3;
  r.placed_outside = true;
  EXPECT_EQ(order_line_label(o, r, 10050), "STOP 0.5 @ 100.50 (+0.00%)  linked  (placed outside Ostrevo)");
  r.role = kRolePlain;
  r.side = kSideBuy;
  r.pair_id = 0;
  r.placed_outside = false;
  r.status = kStatusUnknown;
  // The price in the label is the one passed in, 9849, and not the order's own 10050, so a dragged
  // or pending line can show where it is going. (9849 - 10050) / 10050 = -2.00 %.
  EXPECT_EQ(order_line_label(o, r, 9849), "BUY 0.5 @ 98.49 (-2.00%)  UNKNOWN, asking the exchange");
  o.snapshot->last_price = 0;
  r.status = kStatusChanging;
  EXPECT_EQ(order_line_label(o, r, 9849), "BUY 0.5 @ 98.49  updating...");
  // Without an instrument the number of decimals is unknown, so there is no label rather than one
  // with a wrong price.
  o.instrument.reset();
  EXPECT_EQ(order_line_label(o, r, 9849), "");
  // The product must fit in 64 bits and the exponent may be at most 18, since 10^19 no longer fits
  // in a signed 64-bit number; otherwise the text is empty. 5 x -2 = -10 at three decimals keeps
  // its zeros: -0.010.
  EXPECT_EQ(format_fixed_product(INT64_MAX, 2, 2), "");
  EXPECT_EQ(format_fixed_product(5, 19, 2), "");
  EXPECT_EQ(format_fixed_product(5, 3, -2), "-0.010");
}

// These names start gestures without a pointer, and the overlay must end up in the same states
// that a press or drag would give.
TEST(TradeOverlayMenu, NamedActions) {
  TradeSnapshot s = long_snapshot();
  s.orders = {order(1, 10100, kRolePlain)};
  TradeOverlay o = overlay(s);
  EXPECT_EQ(overlay_named_action(o, "menu").tag, OutcomeTag::Handled);
  // The position's menu is anchored at its line: (10200 - 10000) x 2 = 400.
  EXPECT_EQ(o.anchor_y, 400);
  EXPECT_EQ(overlay_named_action(o, "order_menu").tag, OutcomeTag::Handled);
  EXPECT_TRUE(o.menu_for_order);
  EXPECT_EQ(overlay_named_action(o, "drag").tag, OutcomeTag::Handled);
  // The drag starts one step above the order's price. A step is 20 ticks here, or 40 px at 2 px
  // per tick.
  EXPECT_EQ(o.drag_price, 10100 + overlay_step_ticks(o, 10050, *o.pane));
  EXPECT_EQ(overlay_step_ticks(o, 10050, *o.pane), 20);
  o.snapshot->orders = {order(5, 9900, kRoleStop)};
  // The lone order is a stop, so the offer is for a target, and the stop's id is kept as the order
  // to replace.
  EXPECT_EQ(overlay_named_action(o, "offer").tag, OutcomeTag::Handled);
  EXPECT_EQ(o.state, OverlayState::Offer);
  EXPECT_TRUE(o.is_target);
  EXPECT_EQ(o.order_id, 5u);
  EXPECT_EQ(overlay_named_action(o, "unknown").tag, OutcomeTag::Nothing);

  // The offer counts every stop and target, whatever its status: a lone stop whose change
  // is in flight is offered (accepting it is refused later), and beside a working target it
  // makes two, so nothing is offered.
  o = overlay(s);
  o.snapshot->orders = {order(5, 9900, kRoleStop)};
  o.snapshot->orders[0].status = kStatusChanging;
  EXPECT_EQ(overlay_named_action(o, "offer").tag, OutcomeTag::Handled);
  EXPECT_EQ(o.state, OverlayState::Offer);
  EXPECT_TRUE(o.is_target);
  EXPECT_EQ(o.order_id, 5u);
  o = overlay(s);
  o.snapshot->orders = {order(5, 9900, kRoleStop), order(6, 10200, kRoleTarget)};
  o.snapshot->orders[0].status = kStatusChanging;
  // The overlay was built anew before this, so Idle shows that no offer was opened and is not a
  // leftover from the one above.
  EXPECT_EQ(overlay_named_action(o, "offer").tag, OutcomeTag::Nothing);
  EXPECT_EQ(o.state, OverlayState::Idle);
}

}  // namespace
}  // namespace qx::sdk
