#include <gtest/gtest.h>

#include <cmath>

#include "sdk/panels/chart/cmd_chart.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "scene/candle/candle_chart.hpp"

namespace qx::sdk {
namespace {

struct Chart {
  BarViewState candle, footprint, tpo;
  DrawState draw;
  ChartNavState s;
  Chart() {
    for (BarViewState* v : {&candle, &footprint, &tpo}) {
      v->axis.width = 600;
      v->axis.min_spacing = 1;
      v->axis.max_spacing = 400;
      v->axis.first = 0;
      v->axis.last = 999;
      v->axis.spacing = 10;
    }
    s.views = {&candle, &footprint, &tpo};
    s.draw = &draw;
    s.instrument = 7;
  }
  uint32_t run(std::string_view id) { return chart_run_command(s, id).tag; }
};

uint64_t add_drawing(DrawState& d, bool locked = false) {
  const uint64_t id = scene::drawings_add(d.set, scene::DrawingKind::HLine, 0, 100, 0, 100, {});
  d.set.items.back().locked = locked;
  return id;
}

TEST(ChartCommands, ScrollToTimeCentresTheBarOfThatTime) {
  // Bars 0..9 a minute apart; the axis shows 60 slots of 10 px.
  constexpr int64_t kMin = 60'000'000'000;
  std::vector<scene::CandleBar> bars(10);
  for (size_t i = 0; i < bars.size(); ++i) bars[i].index = i, bars[i].open_ns = int64_t(i) * kMin;
  struct Case {
    int64_t t;
    bool moved;
    double offset;  // the bar in the middle: 30 slots left of the right edge
  };
  const Case cases[] = {
      {0, true, 30 + 0 - 0.5 - 9},                          // the first bar
      {4 * kMin + 59'000'000'000, true, 30 + 4 - 0.5 - 9},  // inside bar 4
      {11 * kMin, true, 30 + 9 - 0.5 - 9},                  // two spacings after the last bar: still the last
      {12 * kMin + 1, false, 0},                            // three: nothing
      {-1, false, 0},                                       // before the first bar
  };
  for (const Case& c : cases) {
    scene::TimeAxisView a;
    a.width = 600, a.spacing = 10, a.min_spacing = 1, a.max_spacing = 400, a.first = 0, a.last = 9;
    EXPECT_EQ(chart_scroll_to_time(a, bars, c.t), c.moved) << c.t;
    if (c.moved) EXPECT_DOUBLE_EQ(a.offset, c.offset) << c.t;
    if (!c.moved) EXPECT_EQ(a.offset, 0) << c.t;
  }
  // A single bar: the tolerance is 2 ns. A width out of its range is clamped, and
  // the offset kept within the axis's bounds with the clamped width.
  scene::TimeAxisView a;
  a.width = 600, a.spacing = 1000, a.min_spacing = 1, a.max_spacing = 400, a.first = 0, a.last = 0;
  const std::vector<scene::CandleBar> one(1);
  EXPECT_TRUE(chart_scroll_to_time(a, one, 2));
  EXPECT_FALSE(chart_scroll_to_time(a, one, 3));
  EXPECT_EQ(a.spacing, 400);
  EXPECT_DOUBLE_EQ(a.offset, std::clamp(600.0 / 2000 - 0.5, 0.0, 600.0 / 400 - 1));
  EXPECT_FALSE(chart_scroll_to_time(a, {}, 0));

  // As a command: the active view moves and no motion takes it away; a text that is no time does nothing.
  Chart c;
  c.s.candle_bars = &bars;
  c.s.glide = true;
  EXPECT_EQ(c.run("chart.scroll_to_time:" + std::to_string(2 * kMin)), kResponseHandled);
  EXPECT_DOUBLE_EQ(c.candle.axis.offset, 30 + 2 - 0.5 - 999);  // bar 2 of an axis whose newest bar is 999
  EXPECT_FALSE(c.s.glide);
  EXPECT_EQ(c.run("chart.scroll_to_time:soon"), kResponseNothing);
  c.s.candle_bars = nullptr;
  EXPECT_EQ(c.run("chart.scroll_to_time:0"), kResponseNothing);
}

TEST(ChartCommands, PriceScaleModes) {
  Chart c;
  BarPriceScale& p = c.candle.scale;
  p.auto_scale = false;
  p.lo = 0;
  p.hi = 10;
  EXPECT_EQ(c.run("chart.scale_log"), kResponseHandled);
  EXPECT_TRUE(p.auto_scale);
  EXPECT_EQ(p.mode, kScaleLog);

  p = BarPriceScale{10, 100, false};
  c.run("chart.scale_log");
  EXPECT_EQ(p.mode, kScaleLog);
  EXPECT_DOUBLE_EQ(p.lo, std::log(10.0));
  EXPECT_DOUBLE_EQ(p.hi, std::log(100.0));
  c.run("chart.scale_percent");  // leaving a manual log range converts it back
  EXPECT_EQ(p.mode, kScalePercent);
  EXPECT_NEAR(p.lo, 10, 1e-9);
  c.run("chart.scale_percent");
  EXPECT_EQ(p.mode, kScaleNormal);
  c.run("chart.scale_invert");
  EXPECT_TRUE(p.inverted);
  c.run("chart.scale_auto");
  EXPECT_TRUE(p.auto_scale);
  c.run("chart.scale_log");
  c.run("chart.scale_log");  // with auto on it toggles
  EXPECT_EQ(p.mode, kScaleNormal);
  EXPECT_EQ(c.run("chart.scale_bogus"), kResponseNothing);
  c.s.view_kind = ChartViewKind::Footprint;
  EXPECT_EQ(c.run("chart.scale_log"), kResponseNothing);
  EXPECT_EQ(c.s.changes, 10u);  // every call counts, handled or not
}

TEST(ChartCommands, SwitchesAndNavigation) {
  Chart c;
  for (int i = 0; i < 3; ++i) c.run("chart.crosshair_next");
  EXPECT_EQ(c.s.nav.crosshair, CrosshairMode::Normal);
  c.run("chart.crosshair_off");
  EXPECT_EQ(c.s.nav.crosshair, CrosshairMode::Off);
  c.run("chart.legend_toggle");
  EXPECT_FALSE(c.s.nav.legend);

  c.s.glide = true;
  c.s.heat.glide = true;
  c.run("chart.kinetic_toggle");
  EXPECT_FALSE(c.s.nav.kinetic);
  EXPECT_FALSE(c.s.heat.kinetic);
  EXPECT_FALSE(c.s.glide);
  EXPECT_FALSE(c.s.heat.glide);
  c.s.zoom.state = 0;
  c.s.heat.zoom_state = 1;
  c.run("chart.smooth_zoom_toggle");
  EXPECT_FALSE(c.s.nav.smooth_zoom);
  EXPECT_EQ(c.s.zoom.state, kAnimIdle);
  EXPECT_EQ(c.s.heat.zoom_state, kAnimIdle);
  EXPECT_FALSE(c.s.heat.smooth_zoom);

  // Reset: 6 px per bar, 3 bars of room plus the right margin; one bar stays in view.
  c.s.right_margin_pct = 10;
  c.candle.scale.auto_scale = false;
  c.candle.scale.memo_count = 9;
  EXPECT_EQ(c.run("chart.reset_view"), kResponseHandled);
  EXPECT_EQ(c.candle.axis.spacing, 6);
  EXPECT_DOUBLE_EQ(c.candle.axis.offset, 3 + 600 * 10 / 100.0 / 6);
  EXPECT_TRUE(c.candle.scale.auto_scale);
  EXPECT_EQ(c.candle.scale.memo_count, 1u);
  c.candle.axis.last = 0;  // one bar: the offset stays within [0, width / spacing - 1]
  c.s.right_margin_pct = 1000;
  c.run("chart.reset_view");
  EXPECT_DOUBLE_EQ(c.candle.axis.offset, 600 / 6.0 - 1);
  c.s.view_kind = ChartViewKind::Footprint;
  c.s.right_margin_pct = 0;
  c.run("chart.reset_view");
  EXPECT_EQ(c.footprint.axis.spacing, 150);
  EXPECT_EQ(c.footprint.axis.offset, 2);  // 4 bars of room, but only 4 bars fit: m = 2 stay in view
  c.s.view_kind = ChartViewKind::RestingOrders;
  EXPECT_EQ(c.run("chart.reset_view"), kResponseNothing);
  EXPECT_EQ(c.run("chart.scroll_to_now"), kResponseNothing);
  c.s.view_kind = ChartViewKind::Candle;
  EXPECT_EQ(c.run("chart.scroll_to_now"), kResponseHandled);
  EXPECT_TRUE(c.s.scroll_to_now.active);

  EXPECT_EQ(c.run("chart.scope_next"), kResponseNothing);  // no scopes
  c.s.scopes = {{6, 0, 10}};
  c.run("chart.scope_next");
  EXPECT_EQ(c.s.scopes[0], (DeltaScope{0, 5, 10}));
  c.run("chart.scope_next");
  c.run("chart.scope_next");
  c.run("chart.scope_next");
  EXPECT_EQ(c.s.scopes[0].kind, 4);
  c.s.price_band = {{1, 2}};
  c.run("chart.fit");
  EXPECT_FALSE(c.s.price_band);
  c.run("chart.toggle_orderbook");
  EXPECT_TRUE(c.s.show_orderbook);
  EXPECT_EQ(c.run("chart.no_such_thing"), kResponseNothing);
}

TEST(ChartCommands, OrdersFromTicketTradeAndPlusButton) {
  Chart c;
  c.s.order_qty = 5;
  c.s.app_order_size = 1;
  c.s.best_bid = 100;
  PanelResponse r = chart_run_command(c.s, "ticket.buy_bid");
  ASSERT_EQ(r.tag, uint32_t(IntentKind::PlaceOrder));
  EXPECT_EQ(r.order->order, (OrderRequest{5, 100, 0, 7, IntentOrderType::Limit, kSideBuy}));
  EXPECT_EQ(c.run("ticket.buy_limit"), kResponseNothing);  // no ticket price
  r = chart_run_command(c.s, "ticket.sell_market");
  EXPECT_EQ(r.order->order, (OrderRequest{5, 0, 0, 7, IntentOrderType::Market, kSideSell}));
  c.s.use_bracket = true;
  c.s.bracket = Bracket{};
  c.s.bracket->stop_ticks = 4;
  r = chart_run_command(c.s, "ticket.sell_market");
  EXPECT_EQ(r.tag, uint32_t(IntentKind::PlaceBracketOrder));
  EXPECT_EQ(r.order->bracket->stop_ticks, 4u);
  EXPECT_EQ(c.run("ticket.sell"), kResponseNothing);

  EXPECT_EQ(c.run("trade.cancel_all"), kResponseNothing);  // the book is hidden: not the chart's
  c.s.show_orderbook = true;
  r = chart_run_command(c.s, "trade.cancel_all");
  EXPECT_EQ(r.tag, uint32_t(IntentKind::CancelAll));
  EXPECT_EQ(r.order->instrument, 7u);
  EXPECT_EQ(c.run("trade.flatten"), uint32_t(IntentKind::ClosePosition));

  // The plus button's limit order uses the app's order size, not order_qty.
  c.s.plus_pending = true;
  c.s.plus_price = 1234.4;
  r = chart_run_command(c.s, "chart.plus_sell_limit");
  ASSERT_EQ(r.tag, uint32_t(IntentKind::PlaceOrder));
  EXPECT_EQ(r.order->order, (OrderRequest{1, 1234, 0, 7, IntentOrderType::Limit, kSideSell}));
  EXPECT_FALSE(c.s.plus_pending);
  // The price is rounded to the nearest whole number, saturating: not a number
  // gives 0, beyond the range its end; order management judges the price.
  const std::pair<double, int64_t> prices[] = {
      {std::nan(""), 0},
      {0.2, 0},
      {-5.0, -5},
      {2.5, 3},
      {double(INFINITY), std::numeric_limits<int64_t>::max()},
      {1e300, std::numeric_limits<int64_t>::max()},
      {-1e300, std::numeric_limits<int64_t>::min()},
  };
  for (const auto& [at, price] : prices) {
    c.s.plus_pending = true;
    c.s.plus_price = at;
    r = chart_run_command(c.s, "chart.plus_buy_limit");
    ASSERT_EQ(r.tag, uint32_t(IntentKind::PlaceOrder)) << at;
    EXPECT_EQ(r.order->order, (OrderRequest{1, price, 0, 7, IntentOrderType::Limit, kSideBuy})) << at;
    EXPECT_FALSE(c.s.plus_pending);
  }
  EXPECT_EQ(c.run("chart.plus_buy_limit"), kResponseNothing);  // nothing pending
  c.s.plus_pending = true;
  c.s.plus_price = 50;
  c.s.last_bar_time = 777;
  EXPECT_EQ(c.run("chart.plus_hline"), kResponseHandled);
  ASSERT_EQ(c.draw.set.items.size(), 1u);
  EXPECT_EQ(c.draw.set.items[0].t0, 777);
  EXPECT_EQ(c.run("chart.plus_hline"), kResponseNothing);
}

TEST(ChartDrawCommands, AHorizontalLineFromThePlusMenuDisarmsRemoveAll) {
  // The plus menu's line is a drawing command like the others: a press of
  // "Remove all drawings" before it no longer counts as the first of two.
  Chart c;
  add_drawing(c.draw);
  EXPECT_EQ(c.run("chart.draw_remove_all"), kResponseHandled);  // arms
  c.s.plus_pending = true;
  c.s.plus_price = 50;
  EXPECT_EQ(c.run("chart.plus_hline"), kResponseHandled);
  EXPECT_FALSE(c.draw.remove_all_armed);
  EXPECT_EQ(c.run("chart.draw_remove_all"), kResponseHandled);  // arms again, removes nothing
  EXPECT_EQ(c.draw.set.items.size(), 2u);
}

// The quantity of the chart's orders: the chart's own quantity when set, else the
// application's order size, at least 1, as the application hands it (a size off
// the lot grid is the order management's to refuse, not the chart's to change).
// The plus button never uses the chart's own quantity.
TEST(ChartCommands, OrderQuantitiesAreTheChartsOrTheApplicationsSize) {
  struct Case {
    int64_t order_qty, app_size;
    int64_t ticket, plus;
  } cases[] = {
      {0, 1, 1, 1}, {0, 7, 7, 7}, {0, 250, 250, 250}, {0, 0, 1, 1}, {5, 250, 5, 250}, {0, -3, 1, 1}, {300, 1, 300, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.order_qty << " " << k.app_size);
    Chart c;
    c.s.order_qty = k.order_qty;
    c.s.app_order_size = k.app_size;
    c.s.best_bid = 100;
    PanelResponse r = chart_run_command(c.s, "ticket.buy_bid");
    ASSERT_TRUE(r.order);
    EXPECT_EQ(r.order->order.quantity, k.ticket);
    c.s.plus_pending = true;
    c.s.plus_price = 99;
    r = chart_run_command(c.s, "chart.plus_buy_limit");
    ASSERT_TRUE(r.order);
    EXPECT_EQ(r.order->order.quantity, k.plus);
  }
}

TEST(ChartCommands, TicketTable) {
  TicketQuotes q{100, 101, 105, std::nullopt, 2, 9};
  struct Case {
    const char* id;
    int64_t price;
    IntentOrderType type;
    uint8_t side;
  } cases[] = {{"ticket.buy_bid", 100, IntentOrderType::Limit, kSideBuy},
               {"ticket.buy_ask", 101, IntentOrderType::Limit, kSideBuy},
               {"ticket.sell_bid", 100, IntentOrderType::Limit, kSideSell},
               {"ticket.sell_ask", 101, IntentOrderType::Limit, kSideSell},
               {"ticket.buy_limit", 105, IntentOrderType::Limit, kSideBuy},
               {"ticket.sell_limit", 105, IntentOrderType::Limit, kSideSell},
               {"ticket.buy_market", 0, IntentOrderType::Market, kSideBuy},
               {"ticket.sell_market", 0, IntentOrderType::Market, kSideSell}};
  for (const Case& c : cases) {
    const auto r = ticket_command_order(c.id, q);
    ASSERT_TRUE(r) << c.id;
    EXPECT_EQ(*r, (OrderRequest{2, c.price, 0, 9, c.type, c.side})) << c.id;
  }
  q.quantity = 0;
  EXPECT_FALSE(ticket_command_order("ticket.buy_bid", q));
  q.quantity = 1;
  q.ask.reset();
  EXPECT_FALSE(ticket_command_order("ticket.buy_ask", q));
  EXPECT_EQ(key_chord_text(kPanelModCtrl | kPanelModShift | kPanelModCommand, "Left"), "Ctrl+Shift+Meta+Left");
  EXPECT_EQ(key_chord_text(kPanelModAlt, "AVeryLongKeyName"), "Alt+AVeryLongKey");
}

TEST(ChartCommands, CancelRestoresTheGestureInProgress) {
  Chart c;
  c.candle.scale = {10, 20, false};
  c.s.drag.kind = DragKind::PriceAxis;
  c.s.drag.lo = 1;
  c.s.drag.hi = 2;
  c.s.drag.auto_scale = true;
  EXPECT_EQ(c.run("chart.draw_cancel"), kResponseHandled);  // even with no drawing tool active
  EXPECT_EQ(c.candle.scale.lo, 1);
  EXPECT_TRUE(c.candle.scale.auto_scale);
  EXPECT_EQ(c.s.drag.kind, DragKind::None);

  c.s.drag.kind = DragKind::PaneHeight;
  c.s.drag.pane_height = NAN;
  c.s.pane_height = 200;
  c.run("chart.draw_cancel");
  EXPECT_EQ(c.s.pane_height, 90);
  c.s.drag.kind = DragKind::Pan;
  c.s.drag.offset = -5000;  // re-clamped
  c.run("chart.draw_cancel");
  EXPECT_EQ(c.candle.axis.offset, 2 - 1000);
  c.s.measure = 1;
  c.s.glide = true;
  c.run("chart.draw_cancel");
  EXPECT_EQ(c.s.measure, kAnimIdle);
  EXPECT_TRUE(c.s.glide);  // only the first running one stops
  // Nothing running and nothing selected: the drawings answer, and they have nothing to do.
  c.s.glide = false;
  EXPECT_EQ(c.run("chart.draw_cancel"), kResponseNothing);
}

TEST(ChartDrawCommands, ToolsRemoveAllUndo) {
  Chart c;
  EXPECT_EQ(c.run("chart.draw_trend"), kResponseHandled);
  EXPECT_EQ(c.draw.active_tool, 0);
  c.run("chart.draw_trend");
  EXPECT_EQ(c.draw.active_tool, kNoTool);

  EXPECT_EQ(c.run("chart.draw_remove_all"), kResponseNothing);  // nothing to remove
  add_drawing(c.draw);
  const uint64_t keep = add_drawing(c.draw, true);
  EXPECT_EQ(c.run("chart.draw_remove_all"), kResponseHandled);  // arms
  EXPECT_EQ(c.run("chart.unknown"), kResponseNothing);          // any other command disarms
  EXPECT_EQ(c.run("chart.draw_remove_all"), kResponseHandled);  // arms again
  EXPECT_EQ(c.draw.set.items.size(), 2u);
  c.draw.locked = true;
  EXPECT_EQ(c.run("chart.draw_remove_all"), kResponseNothing);  // locked: disarms, removes nothing
  c.draw.locked = false;
  c.run("chart.draw_remove_all");
  EXPECT_EQ(c.run("chart.draw_remove_all"), kResponseHandled);
  ASSERT_EQ(c.draw.set.items.size(), 1u);
  EXPECT_EQ(c.draw.set.items[0].id, keep);  // its own lock protects it
  c.draw.selected = keep;
  EXPECT_EQ(c.run("chart.draw_delete"), kResponseNothing);

  // Undo right after a line was drawn records it first, then takes it away.
  drawstate_commit_undo(c.draw);
  add_drawing(c.draw);
  EXPECT_EQ(c.run("chart.draw_undo"), kResponseHandled);
  EXPECT_EQ(c.draw.set.items.size(), 1u);
  EXPECT_EQ(c.run("chart.draw_redo"), kResponseHandled);
  EXPECT_EQ(c.draw.set.items.size(), 2u);
  EXPECT_EQ(chart_draw_command(c.s, "chart.fit"), -1);
  EXPECT_EQ(chart_draw_command(c.s, "chart.draw_magnet"), int(kResponseHandled));
  EXPECT_EQ(c.draw.magnet, MagnetMode::Weak);
}

}  // namespace
}  // namespace qx::sdk
