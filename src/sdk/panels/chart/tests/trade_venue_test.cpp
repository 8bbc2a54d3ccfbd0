// Protective orders drafted on the chart, placed on the paper venue of order
// management as the application would place them: a stop or target rests while
// the market stays at the last price and fills once the market reaches it, on
// the side that closes the position.
#include <gtest/gtest.h>

#include "oms/book_view.hpp"
#include "oms/pnl.hpp"
#include "oms/state.hpp"
#include "sdk/panels/chart/tests/chart_fixtures.hpp"
#include "sdk/panels/chart/trade_state.hpp"

namespace qx::sdk {
namespace {

struct Paper {
  oms::OmsState s = oms::oms_state_new(oms::OmsLimits{}, 3, oms::oms_shared_new(4, {}, core::SessionSpec{}));
  oms::VecBook book;
  uint32_t inst = 0;
  int64_t now = 1000;
  Paper() { inst = oms::oms_register_instrument(s, test::instrument(0)); }

  // The order of a place intent, as order management takes it.
  uint32_t place(const OrderIntent& in) {
    EXPECT_EQ(in.kind, IntentKind::PlaceOrder);
    oms::OrderRequest r;
    r.qty = in.order.quantity;
    r.limit_price = in.order.price;
    r.stop_price = in.order.trigger;
    r.instrument_id = in.order.instrument;
    r.order_type = in.order.type == IntentOrderType::StopLimit ? oms::OrderType::StopLimit : oms::OrderType::Limit;
    r.time_in_force = oms::TimeInForce::Gtc;
    r.side = in.order.side == kSideBuy ? oms::Side::Buy : oms::Side::Sell;
    const uint32_t slot =
        oms::oms_create_order(s, inst, r, oms::OrderState::Working, ++now, std::nullopt, 0, oms::OrderRole::Plain, 0);
    oms::oms_activate_order(s, slot, now, book);
    return slot;
  }
  // Quotes one tick either side of `price`, then a trade there.
  void market(int64_t price, uint8_t aggressor) {
    book.bids = {{price - 1, 1000}};
    book.asks = {{price + 1, 1000}};
    oms::oms_on_market_event(s, 7, price, 1, aggressor, ++now, book);
  }
  int64_t filled(uint32_t slot) { return s.orders[slot].filled; }
  oms::Side side(uint32_t slot) { return s.orders[slot].side; }
};

TradeOverlay long_overlay(int64_t quantity) {
  TradeOverlay o;
  TradeSnapshot s;
  s.position = OverlayPosition{quantity, 10000, quantity > 0 ? quantity : -quantity, std::nullopt, 0};
  s.account = "Paper";
  s.last_price = 10050;
  s.armed = s.synced = s.can_protect = true;
  o.snapshot = s;
  o.pane = test::pane();
  o.rect = o.pane->rect;
  o.instrument = test::instrument(0);
  return o;
}

TEST(TradeOnPaper, ProtectiveOrdersRestThenFillOnTheClosingSide) {
  struct Case {
    int64_t position;
    bool target;
    int64_t price;  // the draft's price
    int64_t reach;  // where the market goes to fill it
  } cases[] = {
      {5, false, 10000, 9990},    // a long's stop sells below
      {5, true, 10100, 10110},    // a long's target sells above
      {-5, false, 10100, 10110},  // a short's stop buys back above
      {-5, true, 10000, 9990},    // a short's target buys back below
  };
  for (const Case& c : cases) {
    TradeOverlay o = long_overlay(c.position);
    const OverlayOutcome out = overlay_commit_draft(o, c.target, c.price);
    ASSERT_EQ(out.tag, OutcomeTag::Intent) << c.price;
    Paper p;
    p.market(10050, 1);
    const uint32_t slot = p.place(out.intent);
    EXPECT_EQ(p.side(slot), c.position > 0 ? oms::Side::Sell : oms::Side::Buy);
    p.market(10050, 1);
    p.market(10050, 2);
    EXPECT_EQ(p.filled(slot), 0) << "filled at the last price: " << c.price;
    // The market moves through the order's price: it fills, all of it.
    const uint8_t aggressor = c.reach > 10050 ? 1 : 2;
    for (int64_t px = 10050; px != c.reach; px += c.reach > 10050 ? 1 : -1) p.market(px, aggressor);
    for (int i = 0; i < 5 && p.filled(slot) < 5; ++i) p.market(c.reach, aggressor);
    EXPECT_EQ(p.filled(slot), 5) << c.price;
  }
}

}  // namespace
}  // namespace qx::sdk
