/*
 * Checks what the trade overlay shows: first the list of lines, connectors, hint and menu built
 * from a snapshot, then the quads, lines and texts written to a panel scene. A refresh must come
 * before the items are built, because it hands the overlay its pane, instrument and time;
 * trade_overlay_draw takes the same three as a frame. Tests then change the overlay in place and
 * build the items again, so later steps depend on the state left by earlier ones. The fixture pane
 * is 400 px high with price 10200 at the top and 2 px per tick, which gives the expected y values.
 */
#include <gtest/gtest.h>

#include <string>

#include "sdk/panels/chart/tests/chart_fixtures.hpp"
#include "sdk/panels/chart/trade_scene.hpp"

namespace qx::sdk {
namespace {

core::Instrument instrument() {
  return test::instrument(0);
}

// Each colour is a different number, so a failed comparison tells which style field was used in
// place of the expected one.
scene::ChartStyle style() {
  scene::ChartStyle st{};
  st.text = 0xFF000001u;
  st.text_dim = 0xFF000002u;
  st.body_down = 0xFF000003u;  // stop
  st.up_alt = 0xFF000004u;     // target
  st.accent_2 = 0xFF000005u;   // position
  st.accent = 0xFF000006u;     // entry orders
  st.mark = 0xFF000007u;       // state unknown
  st.font_px = 12;
  st.text_scale = 1;
  return st;
}

OverlayPane pane() {
  return test::pane();
}

// The average entry has a fraction of a tick on purpose: the label rounds it to 100.00, while the
// line is placed from the exact value.
TradeSnapshot snapshot() {
  TradeSnapshot s;
  s.position = OverlayPosition{3, 10000.4, 3, 12345678, 3};
  s.account = "Paper";
  s.last_price = 10050;
  s.armed = s.synced = s.can_protect = true;
  return s;
}

// A pair id of 0 means the order is not linked; two orders with the same other id are the legs of
// one pair.
OverlayOrder order(uint64_t id, int64_t price, uint8_t role, uint64_t pair = 0) {
  OverlayOrder r;
  r.id = id;
  r.price = price;
  r.quantity = 3;
  r.role = role;
  r.pair_id = pair;
  r.side = kSideSell;
  return r;
}

// The time is given in milliseconds, like the times of pending moves, and turned into the
// nanoseconds a frame carries.
TradeOverlay ready(TradeSnapshot s = snapshot(), int64_t now_ms = 10000) {
  TradeOverlay o;
  o.snapshot = std::move(s);
  trade_overlay_refresh(o, {pane(), instrument(), now_ms * 1000000});
  return o;
}

TEST(TradeScene, MoneyTexts) {
  EXPECT_EQ(money_text(12345678), "+$12.35");
  // The sign follows the rounded amount: -4000 is 0.4 cents and becomes zero, so it reads as plus,
  // while -5000 rounds away from zero to a full cent.
  EXPECT_EQ(money_text(-4000), "+$0.00");
  EXPECT_EQ(money_text(-5000), "-$0.01");
  EXPECT_EQ(money_text(-12345678), "-$12.35");
  EXPECT_EQ(money_text(0), "+$0.00");
  EXPECT_EQ(money_text(INT64_MIN), "-$9223372036854.78");
  EXPECT_EQ(money_text(INT64_MAX), "+$9223372036854.78");
}

TEST(TradeScene, PositionLineLabelsAndColours) {
  TradeOverlay o = ready();
  const scene::ChartStyle st = style();
  TradeOverlayItems items = trade_overlay_items(o, st);
  ASSERT_EQ(items.lines.size(), 1u);
  EXPECT_EQ(items.lines[0].label, "LONG 3 @ 100.00  +$12.35");
  EXPECT_EQ(items.lines[0].label_color, st.up_alt);
  EXPECT_EQ(items.lines[0].line_color, st.accent_2);
  EXPECT_EQ(items.lines[0].width, 2.0f);
  EXPECT_EQ(items.lines[0].kind, 0);
  // (10200 - 10000.4) x 2 px = 399.2.
  EXPECT_NEAR(items.lines[0].y, 399.2f, 1e-3);

  o.snapshot->position->pnl = -4000;
  o.snapshot->position->quantity = -3;
  // The cost is known for 1 of the 3 held, so the label reports 2 as unknown. The result of -4000
  // prints as +$0.00, yet the label has the body_down colour.
  o.snapshot->position->cost_known_quantity = 1;
  items = trade_overlay_items(o, st);
  EXPECT_EQ(items.lines[0].label, "SHORT 3 @ 100.00  +$0.00  (cost of 2 unknown)");
  EXPECT_EQ(items.lines[0].label_color, st.body_down);

  // An average entry of 0 stands for an unknown entry. The line then has no price of its own and
  // falls back to the last price: (10200 - 10050) x 2 = 300.
  o.snapshot->position->avg_entry = 0;
  o.snapshot->position->pnl.reset();
  items = trade_overlay_items(o, st);
  EXPECT_EQ(items.lines[0].label, "HOLDING 3  entry unknown");
  EXPECT_EQ(items.lines[0].kind, 2);
  EXPECT_EQ(items.lines[0].label_color, st.text);
  EXPECT_EQ(items.lines[0].y, 300.0f);  // at the last price
}

TEST(TradeScene, OrderLinesConnectorsAndPendingMoves) {
  TradeSnapshot s = snapshot();
  s.position.reset();
  // Orders 1 and 3 form pair 5 with an unlinked order between them, so the connector has to find
  // its legs by pair id and not by position in the list.
  s.orders = {order(1, 9900, kRoleStop, 5), order(2, 10100, kRolePlain), order(3, 10150, kRoleTarget, 5)};
  s.orders[1].side = kSideBuy;
  s.orders[2].status = kStatusUnknown;
  TradeOverlay o = ready(s);
  const scene::ChartStyle st = style();
  TradeOverlayItems items = trade_overlay_items(o, st);
  ASSERT_EQ(items.lines.size(), 3u);
  // (9900 - 10050) / 10050 = -1.49 %, measured from the last price and not from the entry.
  EXPECT_EQ(items.lines[0].label, "STOP 3 @ 99.00 (-1.49%)  linked");
  EXPECT_EQ(items.lines[0].line_color, st.body_down);
  EXPECT_EQ(items.lines[1].line_color, st.accent);
  EXPECT_EQ(items.lines[2].line_color, st.mark);
  EXPECT_EQ(items.lines[2].kind, kStatusUnknown);
  ASSERT_EQ(items.connectors.size(), 1u);
  // The stop at 9900 lies at (10200 - 9900) x 2 = 600, below the 400 px pane; the items keep that
  // value unclipped.
  EXPECT_EQ(items.connectors[0].y0, 600.0f);
  EXPECT_EQ(items.connectors[0].y1, 100.0f);
  EXPECT_EQ(items.connectors[0].color, st.text_dim);  // one leg is not working

  // A move of the buy order waits for the snapshot: its line stands at the new price.
  o.pending = PendingMove{2, 10000, 10000};
  // Three seconds after the move began the snapshot still has the old price 10100, so the move
  // stays pending and the label is built from the requested price.
  trade_overlay_refresh(o, {pane(), instrument(), 13000 * 1000000LL});
  items = trade_overlay_items(o, st);
  EXPECT_EQ(items.lines[1].label, "BUY 3 @ 100.00 (-0.50%)  updating...");
  EXPECT_EQ(items.lines[1].y, 400.0f);
  EXPECT_EQ(items.lines[1].kind, 1);
  // The order arrives at its new price: the move is over.
  o.snapshot->orders[1].price = 10000;
  // The refresh ends the move by comparing the order's price in the snapshot with the requested
  // one, well before the time limit.
  trade_overlay_refresh(o, {pane(), instrument(), 13001 * 1000000LL});
  EXPECT_FALSE(o.pending);

  // Never arriving: gone after more than 6 s, or 24 s while the order's state is unknown.
  struct Case {
    uint64_t id;
    int64_t at_ms, now_ms;
    bool kept;
  } cases[] = {{2, 10000, 16000, true},
               {2, 10000, 16001, false},
               {3, 10000, 34000, true},
               {3, 10000, 34001, false},
               {99, 10000, 10000, false}};
  // No order has the requested price 1, so only the order's id, its status and the age of the move
  // decide. Order 2 is kept at exactly 6000 ms, order 3 with its unknown state at 24000 ms, and id
  // 99 matches no order and is dropped at once.
  for (const Case& c : cases) {
    o.pending = PendingMove{c.id, 1, c.at_ms};
    trade_overlay_refresh(o, {pane(), instrument(), c.now_ms * 1000000});
    EXPECT_EQ(o.pending.has_value(), c.kept) << c.id << " " << c.now_ms;
  }
}

TEST(TradeScene, DraftsDragsAndTheOffer) {
  TradeSnapshot s = snapshot();
  // A draft can cover just what is free, so its label shows 2 although the position holds 3.
  s.position->free_quantity = 2;
  TradeOverlay o = ready(s);
  const scene::ChartStyle st = style();
  o.state = OverlayState::Draft;
  o.is_target = true;
  o.draft_price = 10251;  // 2 % above 100.50
  TradeOverlayItems items = trade_overlay_items(o, st);
  ASSERT_EQ(items.lines.size(), 2u);
  EXPECT_EQ(items.lines[1].label, "NEW TARGET 2 @ 102.51 (+2.00%)");
  EXPECT_EQ(items.lines[1].width, 3.0f);
  EXPECT_EQ(items.lines[1].kind, 1);
  EXPECT_EQ(items.hint, "Press the dashed line, drag it to the price, release to place it. Esc cancels.");
  o.state = OverlayState::DraggingDraft;
  // Without a last price there is nothing to measure a percentage from, and that part of the label
  // is left out.
  o.snapshot->last_price = 0;
  items = trade_overlay_items(o, st);
  EXPECT_EQ(items.lines[1].label, "NEW TARGET 2 @ 102.51");
  EXPECT_EQ(items.hint, "Release to place the order. Esc cancels.");

  o.snapshot->orders = {order(4, 9900, kRoleStop)};
  o.state = OverlayState::DraggingOrder;
  o.order_id = 4;
  // The drag price takes the place of the order's own 9900 in both the label and the hint; the
  // snapshot is not changed.
  o.drag_price = 9950;
  items = trade_overlay_items(o, st);
  EXPECT_EQ(items.lines[1].width, 3.0f);
  EXPECT_EQ(items.lines[1].label, "STOP 3 @ 99.50");
  EXPECT_EQ(items.hint, "Release to move the order to 99.50. Esc cancels.");

  // The order id 4 and the target flag are still set from the steps above, so this is an offer to
  // add a target to the resting stop.
  o.state = OverlayState::Offer;
  o.draft_price = 10100;
  items = trade_overlay_items(o, st);
  EXPECT_EQ(items.lines.back().label, "NEW TARGET @ 101.00");
  EXPECT_EQ(items.hint,
            "Replace your stop with a linked stop and target? Your stop is cancelled first; if the pair is refused it "
            "is put back.");
  ASSERT_EQ(items.menu.size(), 2u);
  // The draft's line is at (10200 - 10100) x 2 = 200 and the menu opens 10 px below it.
  EXPECT_EQ(items.menu[0].rect.y, 210.0f);
  // With the order gone from the snapshot its role can't be looked up, so the hint says "order"
  // where it said "stop".
  o.snapshot->orders.clear();
  items = trade_overlay_items(o, st);
  EXPECT_EQ(items.hint,
            "Replace your order with a linked stop and target? Your order is cancelled first; if the pair is refused "
            "it is put back.");

  o.state = OverlayState::Idle;
  o.snapshot->message = "Updating protection: placing the new order.";
  EXPECT_EQ(trade_overlay_items(o, st).hint, "Updating protection: placing the new order.");
}

// A text run is an offset and a length into bytes shared by the scene's texts, so the length has
// to be passed on.
std::string scene_text(const scene::PanelScene& s, uint32_t slot) {
  const scene::TextRun& r = s.texts[slot];
  return {reinterpret_cast<const char*>(s.text_bytes.data()) + r.text_off, r.text_len};
}

// Forgets earlier writes, so that what is marked afterwards comes from the next draw alone.
void clear_dirty(scene::PanelScene& s) {
  s.quad_dirty.ranges.clear();
  s.line_dirty.ranges.clear();
  s.text_dirty.ranges.clear();
}

TEST(TradeScene, WritesTheSceneAndASteadyFrameChangesNothing) {
  TradeSnapshot s = snapshot();
  s.orders = {order(1, 9900, kRoleStop, 5), order(3, 10150, kRoleTarget, 5)};
  TradeOverlay o;
  o.snapshot = s;
  scene::PanelScene sc;
  scene::scene_clear(sc, 800, 400);
  TradeOverlayDraw draw;
  scene::SceneBlock& block = draw.block;
  const TradeSceneFrame frame{pane(), instrument(), 10000 * 1000000LL};
  EXPECT_TRUE(trade_overlay_draw(o, draw, frame, style(), sc));
  ASSERT_TRUE(block.valid);
  EXPECT_GT(block.lines_used, 3u);
  // Texts are looked for across the block's slots instead of at fixed ones, so their order may
  // change.
  bool linked = false, position = false;
  for (uint32_t i = 0; i < block.texts_used; ++i) {
    linked |= scene_text(sc, block.text_start + i) == "LINKED";
    position |= scene_text(sc, block.text_start + i) == "LONG 3 @ 100.00  +$12.35";
  }
  EXPECT_TRUE(linked);
  EXPECT_TRUE(position);

  clear_dirty(sc);
  EXPECT_FALSE(trade_overlay_draw(o, draw, frame, style(), sc));  // nothing changed: no work at all
  EXPECT_TRUE(sc.quad_dirty.ranges.empty());
  EXPECT_TRUE(sc.line_dirty.ranges.empty());
  EXPECT_TRUE(sc.text_dirty.ranges.empty());

  // A hover, a new price or a new scene generation draws again.
  o.hover = true;
  EXPECT_TRUE(trade_overlay_draw(o, draw, frame, style(), sc));
  // The second call with the same hover must report no work, which shows that the drawn state was
  // remembered.
  EXPECT_FALSE(trade_overlay_draw(o, draw, frame, style(), sc));
  o.snapshot->last_price += 1;
  EXPECT_TRUE(trade_overlay_draw(o, draw, frame, style(), sc));
  // Clearing throws away what the block had written, so the overlay must draw again although its
  // own state is the same, and the block takes over the scene's new version.
  scene::scene_clear(sc, 800, 400);
  EXPECT_TRUE(trade_overlay_draw(o, draw, frame, style(), sc));
  EXPECT_TRUE(block.valid);
  EXPECT_EQ(block.version, sc.version);

  // Profile and heat-map modes hand no pane: the overlay disappears even with orders.
  trade_overlay_draw(o, draw, {std::nullopt, instrument(), frame.now_ns}, style(), sc);
  EXPECT_EQ(block.lines_used, 0u);
  EXPECT_EQ(block.texts_used, 0u);
  // So does a chart without an instrument yet.
  trade_overlay_draw(o, draw, frame, style(), sc);
  // The overlay is brought back first; otherwise the zero below could be left over from the frame
  // without a pane.
  EXPECT_GT(block.texts_used, 0u);
  trade_overlay_draw(o, draw, {pane(), core::Instrument{}, frame.now_ns}, style(), sc);
  EXPECT_EQ(block.texts_used, 0u);
}

}  // namespace
}  // namespace qx::sdk
