// The DOM ladder panel: defaults and settings, order entry by click (never an
// order at a price the user did not point at), order drag and its refusals,
// wheel centring with the idle return, trade commands and hover texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "engine/views/pipeline.hpp"
#include "sdk/panels/chart/trade_state.hpp"
#include "sdk/panels/dom/dom_detail.hpp"
#include "sdk/panels/dom/dom_panel.hpp"
#include "sdk/panels/tests/panel_fixture.hpp"

namespace qx::sdk {
namespace {

using test::json;
constexpr uint32_t kPlace = intent_tag(IntentKind::PlaceOrder);

int64_t g_now = 1'781'000'000'000'000'000;
int64_t fake_clock() {
  return g_now;
}

struct Ladder {
  std::unique_ptr<DomPanel> panel;
  engine::DomSnapshot view = test::dom_view();
  core::Instrument inst = test::instrument(7, "ESZ6", 2, 25);
  scene::ChartStyle st = test::style();
  scene::PanelScene scene;

  explicit Ladder(std::string_view config = R"({"instrument":7,"columns":["buy_orders","bid_size","price","ask_size",
      "sell_orders","volume","recent_sold"]})") {
    auto p = dom_from_settings(json(config));
    if (!p) {
      ADD_FAILURE() << p.error();
      std::abort();
    }
    panel = std::move(*p);
    m().clock = fake_clock;
    paint();
  }
  DomModel& m() { return panel->model(); }
  void paint() { dom_paint(m(), &view, inst, st, g_now, scene); }
  // The middle of the cell of `column` in snapshot row `row`.
  std::pair<float, float> cell(uint8_t column, uint32_t row) const {
    const scene::DomLayout& L = *panel->model().ladder.layout;
    for (uint32_t i = 0; i < L.col_count; ++i)
      if (L.col_kind[i] == column)
        return {L.col_x[i] + L.col_w[i] / 2, L.rows_top + (static_cast<float>(row - L.first_row) + 0.5f) * L.row_h};
    ADD_FAILURE() << "column " << int(column) << " not drawn";
    return {-1, -1};
  }
  std::pair<float, float> header(uint8_t column) const {
    const scene::DomLayout& L = *panel->model().ladder.layout;
    for (uint32_t i = 0; i < L.col_count; ++i)
      if (L.col_kind[i] == column) return {L.col_x[i] + 2, L.header_h / 2};
    ADD_FAILURE() << "column " << int(column) << " not drawn";
    return {-1, -1};
  }
  PanelResponse press(uint8_t column, uint32_t row, uint8_t button = 0, uint8_t mods = 0) {
    auto [x, y] = cell(column, row);
    PanelEvent e;
    e.kind = PanelEventKind::Press;
    e.button = button;
    e.mods = mods;
    e.x = x;
    e.y = y;
    return panel->handle_event(e, nullptr);
  }
  PanelResponse event(PanelEventKind k, float x, float y, float x0 = 0, float y0 = 0) {
    PanelEvent e;
    e.kind = k;
    e.x = x;
    e.y = y;
    e.x0 = x0;
    e.y0 = y0;
    return panel->handle_event(e, nullptr);
  }
  PanelResponse wheel(float d) {
    PanelEvent e;
    e.kind = PanelEventKind::Scroll;
    e.dy = d;
    return panel->handle_event(e, nullptr);
  }
  PanelResponse command(std::string_view id) { return dom_run_command(m(), id); }
};

TEST(DomPanel, NewPanelAsksForTheDefaultLadderAndWritesItsDefaults) {
  auto p = dom_from_settings(json("{}"));
  ASSERT_TRUE(p.has_value());
  const engine::PanelDataNeed need = (*p)->data_source();
  EXPECT_EQ(need.kind, engine::NeedKind::Dom);
  EXPECT_EQ(need.dom.rows, 40);
  EXPECT_EQ(need.dom.ticks_per_row, 1u);
  EXPECT_EQ(need.dom.anchor_mode, engine::AnchorMode::Recentre);
  EXPECT_EQ(need.dom.recentre_margin, 20);
  EXPECT_EQ(need.dom.refresh_window_ms, 10'000u);
  EXPECT_EQ(need.dom.columns, 0xED67Cu);
  EXPECT_EQ(need.dom.recent_trades, 512) << "recent_sold is shown: the ladder needs 512 prints";
  const std::string text = core::json_to_string((*p)->settings_to_json());
  for (const char* part : {R"("center":"band:20")", R"("center_idle_s":7)", R"("recent_prints":20)",
                           R"("recent_reset_s":5)", R"("recent_flash_ms":400)", R"("iceberg_stay_s":120)",
                           R"("size":[480,800])", R"("iceberg_color_buy":"")", R"("pull_window_ms":10000)"})
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
  EXPECT_NE(text.find(R"("traded_style":{"sold_display":"both","bought_display":"both","side":"toward_price",)"
                      R"("scale":"shared","sold_color":null,"bought_color":null})"),
            std::string::npos)
      << text;
  // The written object reads back into the same object.
  auto again = dom_from_settings((*p)->settings_to_json());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(core::json_to_string((*again)->settings_to_json()), text);

  auto many = dom_from_settings(json(R"({"recent_prints":600})"));
  EXPECT_EQ((*many)->data_source().dom.recent_trades, 600);
}

TEST(DomPanel, RefusedConfigurationsSayWhyAndChangeNothing) {
  EXPECT_EQ(dom_from_settings(json("[]")).error(), "DOM settings must be an object");
  EXPECT_EQ(dom_from_settings(json(R"({"rows":2000,"ticks_per_row":11})")).error(),
            "rows x ticks_per_row must be at most 20000 ticks");
  DomPanel p;
  const std::string before = core::json_to_string(p.settings_to_json());
  EXPECT_TRUE(p.apply_settings_json(json(R"({"rows":30,"center":"sideways"})")).has_value());
  EXPECT_EQ(core::json_to_string(p.settings_to_json()), before);
}

TEST(DomPanel, WorkingOrdersPutTheOrderColumnsBesideThePrice) {
  Ladder l("{}");
  WorkingOrders w;
  w.items.push_back({1, 40'590, 2, 0});
  l.panel->accept_orders(w);
  l.paint();
  const auto& order = l.m().ladder.column_order;
  ASSERT_GE(order.size(), 6u);
  EXPECT_EQ(std::vector<uint8_t>(order.begin(), order.begin() + 6),
            (std::vector<uint8_t>{core::kDomDelta, core::kDomAskTraded, core::kDomBuyOrders, core::kDomPrice,
                                  core::kDomSellOrders, core::kDomBidSize}));
  EXPECT_TRUE(l.m().ladder.shown & (1u << core::kDomBuyOrders));
  l.panel->accept_orders(std::nullopt);
  l.paint();
  EXPECT_EQ(l.m().ladder.column_order, l.m().settings.columns.order);
  EXPECT_EQ(l.m().ladder.shown, 0xED67Cu);
  // The application hands the same through the panel interface as its account snapshot.
  auto snap = std::make_shared<TradeSnapshot>();
  snap->orders.push_back(OverlayOrder{.id = 1, .price = 40'590, .quantity = 2});
  static_cast<Panel&>(*l.panel).set_orders(snap);
  l.paint();
  EXPECT_TRUE(l.m().ladder.shown & (1u << core::kDomBuyOrders));
  static_cast<Panel&>(*l.panel).set_orders(nullptr);
  l.paint();
  EXPECT_EQ(l.m().ladder.shown, 0xED67Cu);
}

TEST(DomPanel, WidthWeightsDrawWithinTheirBounds) {
  Ladder l(R"({"column_widths":{"price":10,"delta":0.05}})");
  EXPECT_FLOAT_EQ(l.m().ladder.column_widths[core::kDomPrice], 6.0f);
  EXPECT_FLOAT_EQ(l.m().ladder.column_widths[core::kDomDelta], 0.2f);
}

struct ClickCase {
  bool one_click;
  uint8_t column;
  uint8_t button;
  uint8_t mods;
  uint32_t tag;  // the answer
  IntentOrderType type = IntentOrderType::Limit;
};

TEST(DomPanel, AClickAnswersWithThePriceOfTheRowItWasOn) {
  const ClickCase cases[] = {
      {true, core::kDomBidSize, 0, 0, kResponseNothing},
      {true, core::kDomAskSize, 1, 0, kResponseNothing},
      {true, core::kDomPrice, 0, 0, kResponseTradesAtPrice},
      {false, core::kDomVolume, 0, 0, kResponseTradesAtPrice},
      {false, core::kDomPrice, 1, 0, kResponseNothing},
      {true, core::kDomBuyOrders, 0, 0, kPlace, IntentOrderType::Limit},
      {true, core::kDomSellOrders, 0, kPanelModShift, kPlace, IntentOrderType::Stop},
      {true, core::kDomSellOrders, 1, 0, kResponseNothing},  // no own order in that row
      {false, core::kDomBuyOrders, 0, 0, kResponseHandled},  // only sets the ticket price
      {false, core::kDomSellOrders, 1, 0, kResponseNothing},
      {true, core::kDomRecentSold, 0, 0, kResponseNothing},
  };
  for (const ClickCase& c : cases) {
    Ladder l(c.one_click ? R"({"instrument":7,"one_click":true,"order_qty":3,"columns":["buy_orders","bid_size",
        "price","ask_size","sell_orders","volume","recent_sold"]})"
                         : R"({"instrument":7,"order_qty":3,"columns":["buy_orders","bid_size",
        "price","ask_size","sell_orders","volume","recent_sold"]})");
    const uint32_t row = 23;
    const int64_t row_price = l.view.rows[row].price;
    const PanelResponse r = l.press(c.column, row, c.button, c.mods);
    SCOPED_TRACE(testing::Message() << "one_click " << c.one_click << " column " << int(c.column) << " button "
                                    << int(c.button));
    ASSERT_EQ(r.tag, c.tag);
    if (r.tag == kResponseTradesAtPrice) {
      EXPECT_EQ(r.price, row_price);
      EXPECT_EQ(r.instrument, 7u);
      EXPECT_EQ(r.max_trades, 1000u);
    }
    if (r.tag == kPlace) {
      ASSERT_TRUE(r.order);
      const OrderRequest& o = r.order->order;
      EXPECT_EQ(o.quantity, 3);
      EXPECT_EQ(o.instrument, 7u);
      EXPECT_EQ(o.side, c.column == core::kDomBuyOrders ? kSideBuy : kSideSell);
      EXPECT_EQ(o.type, c.type);
      EXPECT_EQ(c.type == IntentOrderType::Limit ? o.price : o.trigger, row_price);
      EXPECT_EQ(c.type == IntentOrderType::Limit ? o.trigger : o.price, 0);
    }
    if (!c.one_click && c.column == core::kDomBuyOrders && c.button == 0) {
      EXPECT_EQ(l.m().settings.ticket_price, row_price);
    }
  }
}

TEST(DomPanel, AOneClickOrderCarriesTheBracketOnlyWhenItIsInUse) {
  Ladder l(R"({"instrument":7,"one_click":true,"use_bracket":true,"bracket":{"stop_ticks":20,
      "targets":[{"ticks":40,"qty_bp":10000}]},"columns":["buy_orders","price","sell_orders"]})");
  const PanelResponse r = l.press(core::kDomBuyOrders, 25);
  ASSERT_EQ(r.tag, intent_tag(IntentKind::PlaceBracketOrder));
  ASSERT_TRUE(r.order->bracket.has_value());
  EXPECT_EQ(r.order->order.price, l.view.rows[25].price);
  EXPECT_EQ(l.command("trade.bracket").tag, kResponseHandled);
  EXPECT_EQ(l.press(core::kDomBuyOrders, 25).tag, kPlace);
}

TEST(DomPanel, ASecondaryClickCancelsTheOwnOrderOfThatRow) {
  Ladder l(R"({"instrument":7,"one_click":true,"columns":["buy_orders","price","sell_orders"]})");
  l.view.orders.push_back({55, l.view.rows[10].price, 2, 10, 1, 2, 0});
  l.paint();
  const PanelResponse r = l.press(core::kDomSellOrders, 10, 1);
  ASSERT_EQ(r.tag, intent_tag(IntentKind::CancelOrder));
  EXPECT_EQ(r.order->order_id, 55u);
  EXPECT_EQ(l.press(core::kDomBuyOrders, 10, 1).tag, kResponseNothing) << "a buy marker is not in that row";
}

// The host holds back a press on an own order row and reports the drag step by
// step: nothing is asked for on the way; at the release every order of that side
// in the pressed row moves once to the row under the pointer. Back on the source
// row, or after Esc, the release moves nothing.
TEST(DomPanel, AHeldBackDragMovesTheRowsOrdersOnceAtTheRelease) {
  struct Case {
    const char* name;
    std::vector<uint32_t> steps;  // rows the pointer is dragged through
    bool cancel;                  // "ladder.cancel" before the release
    std::optional<int64_t> moved_to;
  };
  const Case cases[] = {
      {"through two rows", {9, 8, 7}, false, 40'565},
      {"one row", {8}, false, 40'560},
      {"back to its row", {8, 10}, false, std::nullopt},
      {"cancelled", {8, 7}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    Ladder l(R"({"instrument":7,"ticks_per_row":5,"rows":40,"columns":["buy_orders","price","sell_orders"]})");
    l.view = test::dom_view(40'600, 40, 5);
    l.view.orders = {{1, 40'553, 2, 10, 1, 2, 0}, {2, 40'551, 1, 10, 1, 2, 0}, {3, 40'552, 1, 10, 1, 1, 0}};
    WorkingOrders w;
    w.items.push_back({1, 40'553, 2, 0, 0, 0, 0, 2});
    w.items.push_back({2, 40'551, 1, 0, 0, 0, 0, 2});
    w.items.push_back({3, 40'552, 1, 0, 0, 0, 0, 1});  // a buy in the same row: not dragged
    l.panel->accept_orders(w);
    l.paint();
    auto [x0, y0] = l.cell(core::kDomSellOrders, 10);
    for (uint32_t row : c.steps) {
      auto [x, y] = l.cell(core::kDomSellOrders, row);
      const PanelResponse r = l.event(PanelEventKind::Drag, x, y, x0, y0);
      EXPECT_FALSE(r.order) << c.name << ": nothing is asked while dragging";
    }
    if (c.cancel) l.command("ladder.cancel");
    auto [x1, y1] = l.cell(core::kDomSellOrders, c.steps.back());
    const PanelResponse r = l.event(PanelEventKind::Release, x1, y1);
    if (!c.moved_to) {
      EXPECT_FALSE(r.order) << c.name;
      continue;
    }
    ASSERT_EQ(r.tag, intent_tag(IntentKind::ChangeOrder)) << c.name;
    ASSERT_EQ(r.order->also_change.size(), 1u) << c.name;
    EXPECT_EQ(r.order->change.order_id, 1u);
    EXPECT_EQ(r.order->also_change[0].order_id, 2u);
    for (const OrderChange& ch : {r.order->change, r.order->also_change[0]}) EXPECT_EQ(ch.price, c.moved_to) << c.name;
    EXPECT_FALSE(l.event(PanelEventKind::Release, x1, y1).order) << c.name << ": a second release moves nothing";
  }
}

TEST(DomPanel, DraggingARowMovesEveryOrderOfThatSideInIt) {
  Ladder l(R"({"instrument":7,"ticks_per_row":5,"rows":40,"columns":["buy_orders","price","sell_orders"]})");
  l.view = test::dom_view(40'600, 40, 5);
  WorkingOrders w;
  w.items.push_back({1, 40'553, 2, 0, 0, 0, 0, 2});  // both sell orders rest in row 40'550
  w.items.push_back({2, 40'551, 1, 0, 0, 0, 0, 2});
  w.items.push_back({3, 40'552, 1, 0, 0, 0, 0, 1});  // a buy: another side
  l.panel->accept_orders(w);
  l.paint();
  const uint32_t from_row = 10, to_row = 8;  // 40'550 -> 40'560
  auto [x0, y0] = l.cell(core::kDomSellOrders, from_row);
  auto [x1, y1] = l.cell(core::kDomSellOrders, to_row);
  PanelEvent press;
  press.kind = PanelEventKind::Press;
  press.x = x0;
  press.y = y0;
  ASSERT_EQ(l.panel->handle_event(press, nullptr).tag, kResponseHandled);
  ASSERT_TRUE(l.m().drag.has_value());
  EXPECT_EQ(l.m().drag->ids, (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(l.m().drag->source, 40'550);
  EXPECT_EQ(l.event(PanelEventKind::Move, x1, y1).tag, kResponseHandled);
  EXPECT_EQ(l.m().drag->target, 40'560);
  const PanelResponse r = l.event(PanelEventKind::Drag, x1, y1, x0, y0);
  ASSERT_EQ(r.tag, intent_tag(IntentKind::ChangeOrder));
  ASSERT_EQ(r.order->also_change.size(), 1u);
  for (const OrderChange& c : {r.order->change, r.order->also_change[0]}) {
    EXPECT_EQ(c.price, 40'560);
    EXPECT_FALSE(c.trigger.has_value());
  }
  EXPECT_EQ(r.order->change.order_id, 1u);
  EXPECT_EQ(r.order->also_change[0].order_id, 2u);
  EXPECT_FALSE(l.m().drag.has_value());
  // The release after a drag opens no menu.
  EXPECT_EQ(l.event(PanelEventKind::Release, x1, y1).tag, kResponseNothing);
  EXPECT_FALSE(l.m().menu.has_value());
}

// With the account's snapshot, an order dragged to another row moves by the trade
// overlay's rules: a stop stays below the last price of a long position, a stop-limit
// keeps its limit's distance, an account that is not armed moves nothing; a refusal
// leaves the overlay's words for the user.
TEST(DomPanel, AMovedOrderFollowsTheTradeOverlaysRules) {
  struct Case {
    const char* what;
    bool armed, stop_limit;
    uint32_t to_row;  // row 0 is 40'600, the last price; rows are 5 ticks
    bool sent;
    std::optional<int64_t> price, trigger;  // the change asked for
    std::string_view message;               // how the refusal's message begins; a move says nothing
  };
  const Case cases[] = {
      // The overlay names a plain stop's one price; the host moves a stop order's trigger by it.
      {"a stop below the price: its one price", true, false, 8, true, 40'560, std::nullopt, ""},
      {"a stop-limit keeps its distance", true, true, 8, true, 40'555, 40'560, ""},
      {"a stop at the price", true, false, 0, false, std::nullopt, std::nullopt,
       "The order was not moved: a stop must stay below the current price ("},
      {"an account not armed", false, false, 8, false, std::nullopt, std::nullopt,
       "Paper is not armed, so the order was not moved."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ladder l(R"({"instrument":7,"ticks_per_row":5,"rows":40,"columns":["buy_orders","price","sell_orders"]})");
    l.view = test::dom_view(40'600, 40, 5);
    auto snap = std::make_shared<TradeSnapshot>();
    snap->account = "Paper";
    snap->synced = true;
    snap->armed = c.armed;
    snap->last_price = 40'600;
    snap->position = OverlayPosition{.quantity = 3};
    OverlayOrder stop{.id = 1, .price = 40'553, .quantity = 3, .role = kRoleStop, .side = kSideSell};
    if (c.stop_limit) stop.second_price = 40'548, stop.has_second_price = true;
    snap->orders.push_back(stop);
    static_cast<Panel&>(*l.panel).set_orders(snap);
    l.paint();
    auto [x0, y0] = l.cell(core::kDomSellOrders, 10);  // the row of 40'550
    auto [x1, y1] = l.cell(core::kDomSellOrders, c.to_row);
    PanelEvent press;
    press.kind = PanelEventKind::Press;
    press.x = x0;
    press.y = y0;
    ASSERT_EQ(l.panel->handle_event(press, nullptr).tag, kResponseHandled);
    const PanelResponse r = l.event(PanelEventKind::Drag, x1, y1, x0, y0);
    if (c.sent) {
      ASSERT_EQ(r.tag, intent_tag(IntentKind::ChangeOrder));
      EXPECT_EQ(r.order->change.order_id, 1u);
      EXPECT_EQ(r.order->change.price, c.price);
      EXPECT_EQ(r.order->change.trigger, c.trigger);
    } else {
      EXPECT_EQ(r.tag, kResponseHandled) << "nothing sent";
    }
    if (c.message.empty()) {
      EXPECT_FALSE(l.m().message.has_value()) << *l.m().message;
      continue;
    }
    ASSERT_TRUE(l.m().message.has_value());
    EXPECT_TRUE(l.m().message->starts_with(c.message)) << *l.m().message;
  }
}

TEST(DomPanel, AnOrderThatWaitsOrWhoseProtectionIsReplacedIsNotDragged) {
  Ladder l(R"({"instrument":7,"columns":["buy_orders","price","sell_orders"]})");
  const int64_t p = l.view.rows[12].price;
  WorkingOrders w;
  w.items.push_back({1, p, 1, 0, 0, 0, 1, 2});
  l.panel->accept_orders(w);
  l.paint();
  EXPECT_EQ(l.press(core::kDomSellOrders, 12).tag, kResponseHandled);
  EXPECT_FALSE(l.m().drag.has_value());
  EXPECT_EQ(l.panel->take_notice(), std::string(kDomWaitingText));
  EXPECT_EQ(l.panel->take_notice(), std::nullopt);
  w.items[0] = {1, p, 1, 0, 9, 1, 0, 2};
  w.protection_busy = 1;
  l.panel->accept_orders(w);
  EXPECT_EQ(l.press(core::kDomSellOrders, 12).tag, kResponseHandled);
  EXPECT_FALSE(l.m().drag.has_value());
  EXPECT_EQ(l.panel->take_notice(), std::string(kDomProtectionBusyText));
}

TEST(DomPanel, AClickOnAnOrderOpensItsMenuAndEscapeDropsADrag) {
  Ladder l(R"({"instrument":7,"columns":["buy_orders","price","sell_orders"]})");
  const int64_t p = l.view.rows[12].price;
  WorkingOrders w;
  w.items.push_back({4, p, 1, 0, 0, 0, 0, 2});
  l.panel->accept_orders(w);
  l.paint();
  auto [x, y] = l.cell(core::kDomSellOrders, 12);
  l.press(core::kDomSellOrders, 12);
  EXPECT_EQ(l.event(PanelEventKind::Release, x, y).tag, kResponseHandled);
  ASSERT_TRUE(l.m().menu.has_value());
  ASSERT_EQ(l.m().menu->entries.size(), 1u);
  EXPECT_EQ(l.m().menu->entries[0].label, "Cancel this order");
  l.paint();
  // A press on the entry cancels that order.
  const std::vector<detail::MenuRect> rects = detail::menu_layout(l.m(), *l.m().menu);
  ASSERT_EQ(rects.size(), 1u);
  PanelEvent e;
  e.kind = PanelEventKind::Press;
  e.x = rects[0].x + 5;
  e.y = rects[0].y + rects[0].h / 2;
  const PanelResponse r = l.panel->handle_event(e, nullptr);
  ASSERT_EQ(r.tag, intent_tag(IntentKind::CancelOrder));
  EXPECT_EQ(r.order->order_id, 4u);
  EXPECT_FALSE(l.m().menu.has_value());

  l.press(core::kDomSellOrders, 12);
  EXPECT_EQ(l.command("ladder.cancel").tag, kResponseHandled);
  EXPECT_EQ(l.event(PanelEventKind::Release, x, y).tag, kResponseNothing);
  EXPECT_FALSE(l.m().menu.has_value());
  EXPECT_EQ(l.command("ladder.cancel").tag, kResponseNothing);
}

TEST(DomPanel, TheWheelMovesThreeRowsAStepAndReturnsAfterTheIdleTime) {
  struct Case {
    float d;
    int64_t rows;
  };
  for (const Case c : {Case{0.3f, 3}, Case{-2.6f, -9}, Case{5000.0f, 3000}, Case{-0.01f, -3}}) {
    Ladder l("{}");
    const int64_t centre = *l.m().centre;
    ASSERT_EQ(l.wheel(c.d).tag, kResponseHandled);
    EXPECT_EQ(l.m().settings.center.kind, DomCenter::Manual);
    EXPECT_EQ(l.m().settings.center.value, centre + c.rows) << c.d;
  }
  Ladder l("{}");
  EXPECT_EQ(l.wheel(0).tag, kResponseNothing);
  EXPECT_EQ(l.wheel(std::nanf("")).tag, kResponseNothing);
  const int64_t start = g_now;
  l.wheel(1);
  g_now = start + 6'999'999'999;
  l.paint();
  EXPECT_EQ(l.m().settings.center.kind, DomCenter::Manual) << "stays within the 7 s";
  l.wheel(1);  // restarts the wait
  g_now = start + 7'000'000'000 + 6'000'000'000;
  l.paint();
  EXPECT_EQ(l.m().settings.center.kind, DomCenter::Manual);
  g_now = start + 6'999'999'999 + 7'000'000'000;
  l.paint();
  EXPECT_EQ(l.m().settings.center, (DomCenter{DomCenter::Band, 20}));
  EXPECT_EQ(l.m().scroll_stamp, 0);
  g_now = start;
}

TEST(DomPanel, SizeCommandsKeepToTheLotGrid) {
  Ladder l(R"({"instrument":7})");
  l.inst.lot_units = 100;
  l.paint();
  EXPECT_EQ(l.command("trade.qty_up").tag, kResponseHandled);
  EXPECT_EQ(l.m().settings.order_qty, 200);
  l.m().settings.order_qty = 300;
  l.command("trade.qty_down");
  EXPECT_EQ(l.m().settings.order_qty, 100);
  l.command("trade.qty_down");
  EXPECT_EQ(l.m().settings.order_qty, 100);

  l.inst.lot_units = 2;
  l.view.position.position = -7;
  l.paint();
  const PanelResponse r = l.command("trade.scale_out");
  ASSERT_EQ(r.tag, intent_tag(IntentKind::ScaleOut));
  EXPECT_EQ(r.order->quantity, 2);
  l.view.position.position = 0;
  l.paint();
  EXPECT_EQ(l.command("trade.scale_out").tag, kResponseNothing);
}

TEST(DomPanel, KeyChordsRunTheirCommands) {
  Ladder l(R"({"instrument":7,"order_qty":4})");
  PanelEvent e;
  e.kind = PanelEventKind::KeyChord;
  e.text = "B";
  e.mods = kPanelModCtrl | kPanelModAlt;
  PanelResponse r = l.panel->handle_event(e, nullptr);
  ASSERT_EQ(r.tag, kPlace);
  EXPECT_EQ(r.order->order.type, IntentOrderType::Market);
  EXPECT_EQ(r.order->order.side, kSideBuy);
  EXPECT_EQ(r.order->order.quantity, 4);
  EXPECT_EQ(r.order->order.price, 0);
  e.text = "F";
  EXPECT_EQ(l.panel->handle_event(e, nullptr).tag, intent_tag(IntentKind::ClosePosition));
  e.text = "B";
  e.mods = kPanelModCtrl;
  EXPECT_EQ(l.panel->handle_event(e, nullptr).tag, kResponseNothing);
  e.text = "Home";
  e.mods = kPanelModCtrl;
  EXPECT_EQ(l.panel->handle_event(e, nullptr).tag, kResponseHandled);
  EXPECT_EQ(l.m().settings.center.kind, DomCenter::Last);
}

TEST(DomPanel, ClickingARecentHeaderWithoutDraggingResetsTheRecentPrints) {
  Ladder l;
  auto [hx, hy] = l.header(core::kDomRecentSold);
  l.m().ladder.recent.totals[0][40'580] = {5, 0};
  PanelEvent e;
  e.kind = PanelEventKind::Press;
  e.x = hx;
  e.y = hy;
  EXPECT_EQ(l.panel->handle_event(e, nullptr).tag, kResponseNothing);
  EXPECT_EQ(l.event(PanelEventKind::Release, hx, hy).tag, kResponseHandled);
  EXPECT_TRUE(l.m().ladder.recent.totals[0].empty());

  l.m().ladder.recent.totals[0][40'580] = {5, 0};
  l.panel->handle_event(e, nullptr);
  l.event(PanelEventKind::Drag, hx + 30, hy, hx, hy);
  EXPECT_EQ(l.event(PanelEventKind::Release, hx + 30, hy).tag, kResponseNothing);
  EXPECT_FALSE(l.m().ladder.recent.totals[0].empty());

  // A click on the header's resize edge is not a click on the header.
  const scene::DomLayout& L = *l.m().ladder.layout;
  float edge = -1;
  for (uint32_t i = 0; i < L.col_count; ++i)
    if (L.col_kind[i] == core::kDomRecentSold) edge = L.col_x[i] + L.col_w[i] - 2;
  ASSERT_EQ(scene::dom_hit_test(l.m().ladder, edge, hy).kind, scene::PanelHitKind::ColumnEdge);
  e.x = edge;
  EXPECT_EQ(l.panel->handle_event(e, nullptr).tag, kResponseNothing);
  EXPECT_EQ(l.event(PanelEventKind::Release, edge, hy).tag, kResponseNothing);
  EXPECT_FALSE(l.m().ladder.recent.totals[0].empty());
}

TEST(DomPanel, ANewFlashTimeKeepsTheRecentPrintsANewResetClearsThem) {
  Ladder l(R"({"instrument":7,"columns":["price","recent_sold","recent_bought"]})");
  auto& totals = l.m().ladder.recent.totals[0];
  totals[40'580] = {5, 0};
  ASSERT_TRUE(l.panel->apply_settings_json(json(R"({"recent_flash_ms":300})")) == std::nullopt);
  EXPECT_EQ(l.m().ladder.recent.flash, 300'000'000);
  EXPECT_FALSE(totals.empty()) << "the flash time alone keeps them";
  ASSERT_TRUE(l.panel->apply_settings_json(json(R"({"recent_reset_mode":"first"})")) == std::nullopt);
  EXPECT_TRUE(totals.empty());
  totals[40'580] = {5, 0};
  ASSERT_TRUE(l.panel->apply_settings_json(json(R"({"recent_reset_s":2})")) == std::nullopt);
  EXPECT_TRUE(totals.empty());
  EXPECT_EQ(l.m().ladder.recent.reset, 2'000'000'000);
}

// The ladder setters the settings document applies through: each changes only
// what differs, and a changed block style redraws the whole ladder.
TEST(DomPanel, LadderSettersChangeOnlyWhatDiffers) {
  struct Case {
    const char* name;
    std::function<bool(DomModel&)> set;
    bool changed;
    std::function<void(const DomModel&)> check;
  };
  const std::string twenty(20, 'x');
  const std::string accent = std::string(14, 'a') + "\xC3\xA9";  // the cut falls inside the last character
  const Case cases[] = {
      {"same recent settings", [](DomModel& m) { return dom_set_recent_prints(m, 5'000'000'000, 400'000'000, 0); },
       false, [](const DomModel& m) { EXPECT_FALSE(m.ladder.recent.totals[0].empty()); }},
      {"flash only", [](DomModel& m) { return dom_set_recent_prints(m, 5'000'000'000, 300'000'000, 0); }, true,
       [](const DomModel& m) {
         EXPECT_FALSE(m.ladder.recent.totals[0].empty());
         EXPECT_EQ(m.ladder.recent.flash, 300'000'000);
       }},
      {"reset time", [](DomModel& m) { return dom_set_recent_prints(m, 2'000'000'000, 400'000'000, 0); }, true,
       [](const DomModel& m) {
         EXPECT_TRUE(m.ladder.recent.totals[0].empty());
         EXPECT_EQ(m.settings.recent_reset_ns, 2'000'000'000);
       }},
      {"reset mode", [](DomModel& m) { return dom_set_recent_prints(m, 5'000'000'000, 400'000'000, 1); }, true,
       [](const DomModel& m) { EXPECT_TRUE(m.ladder.recent.totals[0].empty()); }},
      {"iceberg colours", [](DomModel& m) { return dom_set_iceberg_colors(m, 0x11223344u, std::nullopt); }, true,
       [](const DomModel& m) {
         EXPECT_TRUE(m.ladder.iceberg_buy.present);
         EXPECT_EQ(m.ladder.iceberg_buy.rgba, 0x11223344u);
         EXPECT_FALSE(m.ladder.iceberg_sell.present);
         EXPECT_EQ(m.settings.iceberg_color_buy, 0x11223344u);
       }},
      {"no iceberg colours again", [](DomModel& m) { return dom_set_iceberg_colors(m, std::nullopt, std::nullopt); },
       false, [](const DomModel&) {}},
      {"transparent iceberg colour", [](DomModel& m) { return dom_set_iceberg_colors(m, 0u, std::nullopt); }, true,
       [](const DomModel& m) {
         EXPECT_TRUE(m.ladder.iceberg_buy.present);
         EXPECT_EQ(m.ladder.iceberg_buy.rgba, 0u);
       }},
      {"same block style", [](DomModel& m) { return dom_apply_block_style(m, m.settings.block_style); }, false,
       [](const DomModel& m) { EXPECT_EQ(m.ladder.redraw_gen, 0u); }},
      {"new block style",
       [](DomModel& m) {
         scene::BlockSettings b = m.settings.block_style;
         b.show_numbers = !b.show_numbers;
         return dom_apply_block_style(m, b);
       },
       true, [](const DomModel& m) { EXPECT_EQ(m.ladder.redraw_gen, 1u); }},
      {"title of 20 bytes", [&](DomModel& m) { return dom_set_column_title(m, core::kDomPrice, twenty); }, true,
       [](const DomModel& m) {
         EXPECT_EQ(m.settings.titles[core::kDomPrice], std::string(15, 'x'));
         EXPECT_EQ(std::string_view(m.ladder.titles[core::kDomPrice].data()), std::string(15, 'x'));
       }},
      {"title cut inside a character", [&](DomModel& m) { return dom_set_column_title(m, core::kDomVolume, accent); },
       true, [](const DomModel& m) { EXPECT_EQ(m.settings.titles[core::kDomVolume], std::string(14, 'a')); }},
      {"no title again", [](DomModel& m) { return dom_set_column_title(m, core::kDomPrice, std::nullopt); }, false,
       [](const DomModel& m) { EXPECT_EQ(m.ladder.titles[core::kDomPrice][0], 0); }},
      {"no such column", [](DomModel& m) { return dom_set_column_title(m, 20, "x"); }, false, [](const DomModel&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DomModel m = dom_model_new();
    m.ladder.recent.totals[0][40'580] = {5, 0};
    m.ladder.redraw_gen = 0;
    EXPECT_EQ(c.set(m), c.changed);
    c.check(m);
  }
}

// The document reaches the ladder through those setters.
TEST(DomPanel, TheDocumentAppliesTitlesColoursAndBlocksToTheLadder) {
  Ladder l;
  const uint64_t gen = l.m().ladder.redraw_gen;
  ASSERT_EQ(l.panel->apply_settings_json(json(R"({"column_titles":{"price":"  Price of the contract  "},
      "iceberg_color_sell":"#FF8800","block_style":{"show_numbers":false}})")),
            std::nullopt);
  EXPECT_EQ(std::string_view(l.m().ladder.titles[core::kDomPrice].data()), "Price of the co");
  ASSERT_TRUE(l.m().settings.iceberg_color_sell);
  EXPECT_NE(*l.m().settings.iceberg_color_sell, 0u);
  EXPECT_TRUE(l.m().ladder.iceberg_sell.present);
  EXPECT_EQ(l.m().ladder.iceberg_sell.rgba, *l.m().settings.iceberg_color_sell);
  EXPECT_EQ(l.m().ladder.redraw_gen, gen + 1);
  const uint64_t colours = l.m().ladder.iceberg_changes;
  ASSERT_EQ(l.panel->apply_settings_json(json(R"({"one_click":true})")), std::nullopt);
  EXPECT_EQ(l.m().ladder.redraw_gen, gen + 1) << "an unchanged style draws nothing again";
  EXPECT_EQ(l.m().ladder.iceberg_changes, colours) << "unchanged colours draw nothing again";
  // A transparent colour is a colour: the marks lose their tint instead of taking the theme's.
  ASSERT_EQ(l.panel->apply_settings_json(json(R"({"iceberg_color_sell":"#00000000"})")), std::nullopt);
  ASSERT_TRUE(l.m().settings.iceberg_color_sell);
  EXPECT_EQ(*l.m().settings.iceberg_color_sell, 0u);
  EXPECT_TRUE(l.m().ladder.iceberg_sell.present);
  EXPECT_EQ(l.m().ladder.iceberg_sell.rgba, 0u);
  EXPECT_EQ(l.m().ladder.iceberg_changes, colours + 1);
}

// A new instrument starts the bar scales and the recent prints afresh; any other
// change keeps them.
TEST(DomPanel, ANewInstrumentDropsTheOldMarketsScalesAndRecentPrints) {
  struct Case {
    const char* doc;
    bool kept;
  } cases[] = {{R"({"one_click":true})", true}, {R"({"instrument":7})", true}, {R"({"instrument":8})", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    Ladder l;
    l.m().ladder.held.book = 5'000;
    l.m().ladder.recent.totals[0][40'580] = {5, 0};
    ASSERT_EQ(l.panel->apply_settings_json(json(c.doc)), std::nullopt);
    EXPECT_EQ(l.m().ladder.held.book == 5'000, c.kept);
    EXPECT_EQ(!l.m().ladder.recent.totals[0].empty(), c.kept);
  }
}

// A header drag: a resize doubles the start width every 80 px within 0.2..6; a
// move over the dragged column's own header leaves the order as it was.
TEST(DomPanel, ColumnDragResizesAndMoves) {
  struct Case {
    float dx;
    float start;
    float want;
  };
  for (const Case& c : {Case{80, 1, 2}, Case{240, 1, 6}, Case{-400, 1, 0.2f}, Case{0, 1.5f, 1.5f}}) {
    SCOPED_TRACE(c.dx);
    Ladder l;
    const DomColumnDrag g{kDomDragResize, core::kDomVolume, 100, c.start};
    EXPECT_EQ(dom_column_drag(l.m(), g, 100 + c.dx, 5).tag, kResponseHandled);
    EXPECT_FLOAT_EQ(l.m().settings.widths[core::kDomVolume], c.want);
  }
  Ladder l;
  const auto order = l.m().settings.columns.order;
  auto [vx, vy] = l.header(core::kDomVolume);
  dom_column_drag(l.m(), {kDomDragMove, core::kDomVolume, vx, 1}, vx, vy);
  EXPECT_EQ(l.m().settings.columns.order, order);
  auto [px, py] = l.header(core::kDomPrice);
  dom_column_drag(l.m(), {kDomDragMove, core::kDomVolume, vx, 1}, px, py);
  const auto at = [&](uint8_t id) {
    const auto& o = l.m().settings.columns.order;
    return std::find(o.begin(), o.end(), id) - o.begin();
  };
  EXPECT_EQ(at(core::kDomVolume), std::find(order.begin(), order.end(), core::kDomPrice) - order.begin());
}

// Re-centring on a price asks the engine for a ladder around it and starts the idle return.
TEST(DomPanel, RecentreAsksForTheLadderAroundThePrice) {
  Ladder l;
  EXPECT_EQ(dom_pan_to(l.m(), 40'123).tag, kResponseHandled);
  EXPECT_EQ(l.m().centre, 40'123);
  EXPECT_EQ(l.m().scroll_stamp, g_now);
  const engine::PanelDataNeed need = dom_data_need(l.m());
  EXPECT_EQ(need.dom.anchor_mode, static_cast<engine::AnchorMode>(DomCenter::Manual));
  EXPECT_EQ(need.dom.fixed_price, 40'123);
}

// A ladder taller than its panel shows its middle rows. The engine keeps its anchor
// while the price's row k has m <= k < n - m, m = n x margin / 100 (at most 49 %), and
// a new anchor puts the price in row n / 2; the panel shows rows (n - v) / 2 onwards.
// Every row the engine keeps the price in must be one the panel shows, band percent of
// the shown rows from their edges where the margin's cap allows.
TEST(DomPanel, TheRecentreBandKeepsThePriceInTheRowsShown) {
  for (uint32_t n : {7u, 40u, 41u, 100u})
    for (uint32_t v : {2u, 3u, 6u, 11u, 20u, 39u, 40u, 120u})
      for (uint32_t band : {0u, 20u, 49u}) {
        const uint8_t margin = dom_band_margin(uint8_t(band), n, v);
        SCOPED_TRACE(testing::Message() << n << " rows, " << v << " shown, band " << band << ": margin "
                                        << int(margin));
        if (v >= n) {
          EXPECT_EQ(margin, band) << "every row is shown: the band stands";
          continue;
        }
        EXPECT_GE(margin, band);
        EXPECT_LE(margin, 49);
        const uint32_t m = n * std::min<uint32_t>(margin, 49) / 100, first = (n - v) / 2;
        EXPECT_GE(n / 2, first);
        EXPECT_LT(n / 2, first + v) << "a new anchor is shown";
        const uint32_t inner = v * band / 100;
        for (uint32_t k = m; k < n - m; ++k) {
          EXPECT_GE(k, first) << "row " << k << " is kept but above the rows shown";
          EXPECT_LT(k, first + v) << "row " << k << " is kept but below the rows shown";
          if (n * 49 / 100 >= std::max(first, n - first - v) + inner) {
            EXPECT_GE(k - first, inner);
            EXPECT_GE(first + v - 1 - k, inner);
          }
        }
      }
  // The panel asks for it once it has laid out fewer rows than the ladder holds.
  Ladder l;
  ASSERT_EQ(l.m().settings.rows, 40u);
  EXPECT_EQ(dom_data_need(l.m()).dom.recentre_margin, 20) << "all 40 rows fit 800 points";
  l.panel->resize(480, 260);
  l.paint();
  ASSERT_TRUE(l.m().ladder.layout);
  const uint32_t shown = l.m().ladder.layout->visible_rows;
  ASSERT_LT(shown, 40u);
  EXPECT_EQ(dom_data_need(l.m()).dom.recentre_margin, dom_band_margin(20, 40, shown));
  EXPECT_GT(dom_data_need(l.m()).dom.recentre_margin, 20);
}

TEST(DomPanel, HoverOnARecentCellExplainsWhenItClears) {
  Ladder l(R"({"instrument":7,"recent_reset_s":0.5,"columns":["price","recent_sold","recent_bought"]})");
  auto [x, y] = l.cell(core::kDomRecentSold, 21);
  const auto t = l.panel->hover_text(x, y);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(*t, "Recent sold: 0 sold here (sellers hit the bid)\nClears 0.5 s after the last trade at this price.");
  Ladder n(R"({"instrument":7,"recent_reset_s":0,"recent_reset_mode":"first","columns":["price","recent_bought"]})");
  auto [x2, y2] = n.cell(core::kDomRecentBought, 21);
  EXPECT_EQ(
      *n.panel->hover_text(x2, y2),
      "Recent bought: 0 bought here (buyers lifted the offer)\nNever clears by itself; click the header to clear it.");
  auto [x3, y3] = n.cell(core::kDomPrice, 21);
  EXPECT_FALSE(n.panel->hover_text(x3, y3).has_value());
}

// A ladder near zero shows rows at and below price 0; each recent cell's hover reads the
// total of its own row, the one the cell itself shows.
TEST(DomPanel, HoverOnARecentCellReadsItsOwnRowAlsoAtAndBelowZero) {
  Ladder l(R"({"instrument":7,"recent_reset_s":0,"columns":["price","recent_sold","recent_bought"]})");
  l.view = test::dom_view(3, 7, 1);
  l.paint();
  for (int64_t p = -3; p <= 3; ++p) {
    l.m().ladder.recent.totals[0][p] = {100 + p, INT64_MAX};
    l.m().ladder.recent.totals[1][p] = {200 + p, INT64_MAX};
  }
  for (uint32_t row = 0; row < 7; ++row) {
    const int64_t price = 3 - static_cast<int64_t>(row);
    SCOPED_TRACE(testing::Message() << "row price " << price);
    auto [xs, ys] = l.cell(core::kDomRecentSold, row);
    const auto sold = l.panel->hover_text(xs, ys);
    ASSERT_TRUE(sold.has_value());
    EXPECT_EQ(sold->substr(0, sold->find('\n')),
              "Recent sold: " + std::to_string(100 + price) + " sold here (sellers hit the bid)");
    auto [xb, yb] = l.cell(core::kDomRecentBought, row);
    const auto bought = l.panel->hover_text(xb, yb);
    ASSERT_TRUE(bought.has_value());
    EXPECT_EQ(bought->substr(0, bought->find('\n')),
              "Recent bought: " + std::to_string(200 + price) + " bought here (buyers lifted the offer)");
  }
}

}  // namespace
}  // namespace qx::sdk

namespace qx::sdk {
namespace {

// The hover text of the first block found along a cell, moving the pointer over it and painting.
std::optional<std::string> block_text_along(Ladder& l, uint8_t column, uint32_t row) {
  const scene::DomLayout& L = *l.m().ladder.layout;
  auto [cx, y] = l.cell(column, row);
  for (uint32_t i = 0; i < L.col_count; ++i) {
    if (L.col_kind[i] != column) continue;
    for (float x = L.col_x[i] + 1; x < L.col_x[i] + L.col_w[i]; x += 2) {
      l.event(PanelEventKind::Move, x, y);
      l.paint();
      if (l.m().ladder.hovered_block) return l.panel->hover_text(x, y);
    }
  }
  return std::nullopt;
}

TEST(DomPanel, HoverOnAQueueBlockExplainsTheBlockAndWhereTheQueueComesFrom) {
  Ladder l(R"({"instrument":7,"block_style":{"style":"blocks","mode":"queue"},
      "columns":["bid_size","price","ask_size"]})");
  const std::string inferred = "Queue: inferred from size changes, not exchange order IDs";
  // Size first seen resting is one block of unknown orders.
  auto t = block_text_along(l, core::kDomBidSize, 22);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->rfind("Bid at ", 0), 0u) << *t;
  EXPECT_NE(t->find("Queue place 1 of 1: "), std::string::npos) << *t;
  EXPECT_NE(t->find("that was already here when we started watching."), std::string::npos) << *t;
  EXPECT_EQ(t->substr(t->size() - inferred.size()), inferred);
  // The block belongs to its own row and column only, and leaving the ladder forgets it.
  {
    auto [x, y] = l.cell(core::kDomBidSize, 23);
    EXPECT_FALSE(l.panel->hover_text(x, y).has_value());
    auto [px, py] = l.cell(core::kDomPrice, 22);
    EXPECT_FALSE(l.panel->hover_text(px, py).has_value());
  }
  l.event(PanelEventKind::Leave, -1, -1);
  l.paint();
  EXPECT_FALSE(l.m().ladder.hovered_block.has_value());

  // An order-by-order book gives the level's own orders, front first.
  const int64_t size = l.view.rows[22].bid_size;
  l.view.order_sizes = {size - 2, 2};
  l.view.rows[22].bid_queue_start = 0;
  l.view.rows[22].bid_queue_len = 2;
  ++l.view.header.sequence;
  t = block_text_along(l, core::kDomBidSize, 22);
  ASSERT_TRUE(t.has_value());
  EXPECT_NE(t->find(": one real order of "), std::string::npos) << *t;
  EXPECT_NE(t->find(" of 2: "), std::string::npos) << *t;
  const std::string real = "Queue: true orders from the exchange's order-by-order feed";
  EXPECT_EQ(t->substr(t->size() - real.size()), real);
}

TEST(DomPanel, TicketButtonsOrderAtThePriceTheyShow) {
  Ladder l(R"({"instrument":7,"order_qty":2,"columns":["buy_orders","price","sell_orders"]})");
  const int64_t bid = l.view.best_bid.price, ask = l.view.best_ask.price;
  struct Case {
    const char* id;
    uint8_t side;
    IntentOrderType type;
    int64_t price;
  };
  const Case cases[] = {{"ticket.buy_market", kSideBuy, IntentOrderType::Market, 0},
                        {"ticket.sell_market", kSideSell, IntentOrderType::Market, 0},
                        {"ticket.buy_bid", kSideBuy, IntentOrderType::Limit, bid},
                        {"ticket.sell_ask", kSideSell, IntentOrderType::Limit, ask},
                        {"ticket.buy_ask", kSideBuy, IntentOrderType::Limit, ask},
                        {"ticket.sell_bid", kSideSell, IntentOrderType::Limit, bid}};
  for (const Case& c : cases) {
    const PanelResponse r = l.command(c.id);
    ASSERT_EQ(r.tag, kPlace) << c.id;
    EXPECT_EQ(r.order->order.side, c.side) << c.id;
    EXPECT_EQ(r.order->order.type, c.type) << c.id;
    EXPECT_EQ(r.order->order.price, c.price) << c.id;
    EXPECT_EQ(r.order->order.quantity, 2) << c.id;
  }
  // The limit buttons need a ticket price: a click in the Buy column gives one.
  EXPECT_EQ(l.command("ticket.buy_limit").tag, kResponseNothing);
  EXPECT_EQ(l.press(core::kDomBuyOrders, 27).tag, kResponseHandled);
  const PanelResponse r = l.command("ticket.sell_limit");
  ASSERT_EQ(r.tag, kPlace);
  EXPECT_EQ(r.order->order.price, l.view.rows[27].price);
  EXPECT_EQ(l.command("ticket.buy_sideways").tag, kResponseNothing);
  // An empty side of the book: nothing to price a join or a take from.
  l.view.best_bid = {};
  l.view.last_trade = {};
  l.paint();
  EXPECT_EQ(l.command("ticket.buy_bid").tag, kResponseNothing);
  EXPECT_EQ(l.command("ticket.sell_market").tag, kResponseNothing);
  EXPECT_EQ(l.command("ticket.buy_market").tag, kPlace);
}

}  // namespace
}  // namespace qx::sdk

namespace qx::sdk {
namespace {

TEST(DomPanel, IcebergMarksFollowTheSwitch) {
  Ladder l(R"({"instrument":7,"show_icebergs":true,"iceberg_min_fills":1})");
  l.view.rows[22].bid_refills = 4;
  l.view.rows[22].bid_hidden = 30;
  l.view.header.market_time_ns = g_now;
  l.view.header.published_ns = g_now;
  l.paint();
  ASSERT_FALSE(l.m().icebergs.empty());
  EXPECT_EQ(l.m().icebergs[0].price, l.view.rows[22].price);
  EXPECT_EQ(l.m().ladder.icebergs.size(), l.m().icebergs.size());
  const uint64_t changes = l.m().iceberg_changes;
  l.paint();
  EXPECT_EQ(l.m().iceberg_changes, changes) << "the same marks are not replaced";
  ASSERT_FALSE(l.panel->apply_settings_json(test::json(R"({"show_icebergs":false})")).has_value());
  l.paint();
  EXPECT_TRUE(l.m().icebergs.empty());
  EXPECT_TRUE(l.m().ladder.icebergs.empty());
  EXPECT_GT(l.m().iceberg_changes, changes);
}

// Iceberg marks age on the ladder's market clock: real time for a live view,
// the playback speed for a replay, not at all while the replay is held (the
// header then keeps no speed worth carrying, whatever it says).
TEST(DomPanel, IcebergMarksAgeOnTheMarketClockAndNotWhileTheReplayIsHeld) {
  constexpr int64_t kS = 1'000'000'000;
  struct Case {
    const char* name;
    uint32_t speed;
    uint16_t flags;
    int64_t later;  // wall time of the second paint after the first
    bool shown;     // marks stay for 120 s and fade out over one more
    uint32_t ladder_speed;
  };
  const uint16_t held = engine::kHeaderClockHeld;
  for (const Case& c :
       {Case{"live, a minute on", 0, 0, 60 * kS, true, 1000}, Case{"live, past the stay", 0, 0, 200 * kS, false, 1000},
        Case{"playing 1x", 1000, 0, 70 * kS, true, 1000}, Case{"playing 2x", 2000, 0, 70 * kS, false, 2000},
        Case{"held, an hour on", 0, held, 3'600 * kS, true, 0},
        Case{"held with a speed", 2000, held, 3'600 * kS, true, 0}}) {
    const int64_t start = g_now;
    Ladder l(R"({"instrument":7,"show_icebergs":true,"iceberg_min_fills":1})");
    l.view.rows[22].bid_refills = 4;
    l.view.rows[22].bid_hidden = 30;
    l.view.header.market_time_ns = start;
    l.view.header.published_ns = start;
    l.view.header.replay_speed = c.speed;
    l.view.header.flags = c.flags;
    l.paint();
    ASSERT_FALSE(l.m().icebergs.empty()) << c.name;
    g_now = start + c.later;
    l.paint();
    EXPECT_EQ(!l.m().icebergs.empty(), c.shown) << c.name;
    scene::DomSnapshot out;
    detail::view_to_ladder(l.m(), l.view, out);
    EXPECT_EQ(out.speed, c.ladder_speed) << c.name;
    EXPECT_EQ(out.data_anchor, start) << c.name;
    g_now = start;
  }
}

// Orders routed to another account than the practice one the view carries: the footer
// tells the routed account's position (and its open profit), and no longer the practice
// account's; with no host account the view's position stands.
TEST(DomPanel, TheFooterTellsThePositionOfTheAccountTheLadderTradesOn) {
  struct Case {
    const char* what;
    int64_t view_qty;
    std::optional<OverlayPosition> routed;
    bool hosted;
    const char* text;
    bool practice = false;  // the host's account is the practice account itself
  } cases[] = {
      {"routed long, practice flat", 0, OverlayPosition{.quantity = 5, .avg_entry = 40'600, .pnl = 0}, true,
       "You own 5 at 10150.00"},
      {"routed flat, practice long", 4, std::nullopt, true, "No position"},
      {"routed short, practice long", 4, OverlayPosition{.quantity = -2, .avg_entry = 40'604}, true,
       "You owe 2 at 10151.00"},
      {"no host account", 4, std::nullopt, false, "You own 4 at 10150.00"},
      // Both flat: the practice account's profit of the day is still not the broker's.
      {"routed flat, practice flat", 0, std::nullopt, true, "No position"},
      {"routed long, practice long as much", 4, OverlayPosition{.quantity = 4, .avg_entry = 40'600}, true,
       "You own 4 at 10150.00"},
      {"hosted practice account", 4, OverlayPosition{.quantity = 4, .avg_entry = 40'600}, true, "You own 4 at 10150.00",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ladder l;
    l.view.position.position = c.view_qty;
    l.view.position.cost = __int128(c.view_qty) * 40'600;
    l.view.position.realised = 7'000'000;
    if (c.hosted) {
      auto snap = std::make_shared<TradeSnapshot>();
      snap->account = c.practice ? "Practice account" : "Simulated broker";
      snap->practice = c.practice;
      snap->synced = true;
      snap->position = c.routed;
      static_cast<Panel&>(*l.panel).set_orders(snap);
    }
    scene::DomSnapshot out;
    detail::view_to_ladder(l.m(), l.view, out);
    const int64_t qty = c.hosted ? (c.routed ? c.routed->quantity : 0) : c.view_qty;
    EXPECT_EQ(out.position_qty, qty);
    // The practice account's realised profit is not the routed account's.
    EXPECT_EQ(out.realised_pnl, c.hosted && !c.practice ? 0 : 7'000'000);
    l.paint();
    const scene::DomLayout& L = *l.m().ladder.layout;
    const scene::TextRun& t = l.scene.texts[L.footer_text_base];
    const std::string text(reinterpret_cast<const char*>(l.scene.text_bytes.data()) + t.text_off, t.text_len);
    EXPECT_EQ(text, c.text);
    // Scaling out halves the same position the footer tells.
    const PanelResponse r = l.command("trade.scale_out");
    if (qty == 0) {
      EXPECT_EQ(r.tag, kResponseNothing);
    } else {
      ASSERT_EQ(r.tag, intent_tag(IntentKind::ScaleOut));
      EXPECT_EQ(r.order->quantity, std::llabs(qty) / 2);
    }
  }
}

// The ladder paints every frame from the newest view, which lists every refilled level
// again. With more of them than the ladder keeps marks for (96), only what changed goes
// on to the marks: the one level refilled twice stays marked from frame to frame and ages
// from when it was first seen (full for its 2 s, fading over the next second, then gone).
TEST(DomPanel, IcebergMarksOfABigBookStayAndAgeAcrossFrames) {
  const int64_t start = g_now;
  Ladder l(R"({"instrument":7,"show_icebergs":true,"iceberg_min_fills":2,"iceberg_stay_s":2})");
  l.view = test::dom_view(40'600, 121);
  for (engine::DomRow& r : l.view.rows) {
    r.bid_refills = 1;
    r.bid_hidden = 10;
  }
  engine::DomRow& twice = l.view.rows[60];
  twice.bid_refills = 0;
  twice.bid_hidden = 0;
  twice.ask_refills = 2;
  twice.ask_hidden = 500;
  l.view.header.market_time_ns = start;
  l.view.header.published_ns = start;
  for (int64_t ms = 0; ms <= 3'200; ms += 100) {  // a frame every 100 ms of the same view
    g_now = start + ms * 1'000'000;
    l.paint();
    if (ms > 3'000) {
      EXPECT_TRUE(l.m().icebergs.empty()) << ms << " ms";
      continue;
    }
    ASSERT_EQ(l.m().icebergs.size(), 1u) << ms << " ms";
    EXPECT_EQ(l.m().icebergs[0].price, twice.price) << ms << " ms";
    const int want = ms <= 2'000 ? 255 : std::max<int>(1, 255 - int((ms - 2'000) * 255 / 1'000));
    EXPECT_EQ(l.m().icebergs[0].strength, want) << ms << " ms";
  }
  g_now = start;
}

// Marks found on one market are its prices: a ladder switched to another
// instrument neither draws nor explains them there.
TEST(DomPanel, IcebergMarksStayWithTheirInstrument) {
  Ladder l(R"({"instrument":7,"show_icebergs":true,"iceberg_min_fills":1})");
  l.view.rows[22].bid_refills = 4;
  l.view.rows[22].bid_hidden = 30;
  l.view.header.market_time_ns = g_now;
  l.view.header.published_ns = g_now;
  l.paint();
  ASSERT_FALSE(l.m().icebergs.empty());
  const uint64_t changes = l.m().iceberg_changes;
  ASSERT_FALSE(l.panel->apply_settings_json(test::json(R"({"instrument":8})")).has_value());
  EXPECT_TRUE(l.m().icebergs.empty());
  EXPECT_GT(l.m().iceberg_changes, changes);
  // The new market's first view has no refills: nothing comes back from the old one.
  l.view.rows[22].bid_refills = 0;
  l.view.rows[22].bid_hidden = 0;
  l.paint();
  EXPECT_TRUE(l.m().icebergs.empty());
  EXPECT_TRUE(l.m().ladder.icebergs.empty());
  const auto [x, y] = l.cell(core::kDomPrice, 22);
  EXPECT_FALSE(dom_hover_text(l.m(), x, y).has_value());
}

}  // namespace
}  // namespace qx::sdk

namespace qx::sdk {
namespace {

// The account snapshot's shape as the application hands it to chart and ladder.
struct SnapshotOrder {
  uint64_t id = 0;
  int64_t price = 0, second_price = 0, quantity = 0, filled = 0;
  uint64_t pair_id = 0;
  uint8_t role = 0, status = 0, side = 1;
  bool has_second_price = false, placed_outside = false, foreign_pair = false;
};
struct Snapshot {
  std::vector<SnapshotOrder> orders;
  std::string protection_status, message;
  bool pairs_supported = false;
};

TEST(DomPanel, WorkingOrdersComeFromTheAccountSnapshot) {
  Snapshot s;
  s.orders.push_back({7, 40'590, 0, 5, 2, 0, 0, 0, 2});
  s.orders.push_back({8, 40'580, 0, 1, 0, 33, 1, 1, 2, false, true, true});
  s.protection_status = "Replacing the stop";
  s.message = "1 order waiting";
  s.pairs_supported = true;
  const WorkingOrders w = working_orders_from(s);
  ASSERT_EQ(w.items.size(), 2u);
  EXPECT_EQ(w.items[0].side, 2);
  EXPECT_EQ(w.items[0].quantity - w.items[0].filled, 3);
  EXPECT_EQ(w.items[1].link_id, 33u);
  EXPECT_EQ(w.items[1].leg, 1);
  EXPECT_EQ(w.items[1].state, 1);
  EXPECT_TRUE(w.items[1].outside);
  EXPECT_EQ(w.items[1].pair, 1);
  EXPECT_EQ(w.protection_busy, 1u);
  EXPECT_TRUE(w.pairs_in_use);
  EXPECT_EQ(w.status, "1 order waiting");
  EXPECT_EQ(detail::menu_entries(w, 8).size(), 1u) << "a pair that goes only whole: one entry";
}

}  // namespace
}  // namespace qx::sdk

namespace qx::sdk {
namespace {

TEST(DomPanel, TheTicketSeesTheLaddersQuotesAndSize) {
  Ladder l(R"({"instrument":7,"order_qty":0,"one_click":true,"ticket_price":40590})");
  l.inst.lot_units = 5;
  l.paint();
  const DomTicketQuote q = dom_ticket_quote(l.m());
  EXPECT_EQ(q.best_bid, l.view.best_bid.price);
  EXPECT_EQ(q.best_ask, l.view.best_ask.price);
  EXPECT_EQ(q.fallback, l.view.last_trade.price);
  EXPECT_EQ(q.ticket_price, 40'590);
  EXPECT_EQ(q.order_size, 5) << "no size set: one lot";
  EXPECT_TRUE(q.one_click);
  EXPECT_EQ(q.working_orders, 0u);
  EXPECT_EQ(q.instrument, 7u);
}

}  // namespace
}  // namespace qx::sdk

namespace qx::sdk {
namespace {

// Rows whose prices are not multiples of the ticks per row (a ladder that starts
// anywhere): an order still goes to the price of the row as drawn.
TEST(DomPanel, AClickOrdersAtTheDrawnRowPriceWhateverTheRowsStartAt) {
  Ladder l(R"({"instrument":7,"one_click":true,"ticks_per_row":3,"columns":["buy_orders","price","sell_orders"]})");
  l.view = test::dom_view(40'600, 40, 3);
  l.paint();
  const PanelResponse r = l.press(core::kDomBuyOrders, 24);
  ASSERT_EQ(r.tag, kPlace);
  EXPECT_EQ(r.order->order.price, l.view.rows[24].price);
  EXPECT_EQ(r.order->order.price, 40'528);
}

}  // namespace
}  // namespace qx::sdk

namespace qx::sdk {
namespace {

std::string fake_iceberg_text(int64_t price, int64_t size, uint32_t refills, uint8_t side, const core::Instrument&) {
  return "iceberg " + std::to_string(price) + " " + std::to_string(size) + " x" + std::to_string(refills) + " side " +
         std::to_string(side);
}

TEST(DomPanel, HoverOnAnIcebergRowExplainsTheMark) {
  Ladder l(R"({"instrument":7,"show_icebergs":true,"iceberg_min_fills":1,"columns":["price","iceberg","volume"]})");
  l.m().iceberg_text = fake_iceberg_text;
  l.view.rows[22].bid_refills = 4;
  l.view.rows[22].bid_hidden = 30;
  l.view.header.market_time_ns = g_now;
  l.view.header.published_ns = g_now;
  l.paint();
  ASSERT_FALSE(l.m().icebergs.empty());
  auto [x, y] = l.cell(core::kDomPrice, 22);
  const auto t = l.panel->hover_text(x, y);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->rfind("iceberg " + std::to_string(l.view.rows[22].price), 0), 0u) << *t;
  auto [x2, y2] = l.cell(core::kDomIceberg, 22);
  EXPECT_TRUE(l.panel->hover_text(x2, y2).has_value());
  auto [x3, y3] = l.cell(core::kDomPrice, 23);
  EXPECT_FALSE(l.panel->hover_text(x3, y3).has_value());
  auto [x4, y4] = l.cell(core::kDomVolume, 22);
  EXPECT_FALSE(l.panel->hover_text(x4, y4).has_value());
}

// An iceberg mark tells what traded against the waiting size at its price
// (sellers into a bid, buyers into an offer), while the least size of the
// settings counts the size hidden beyond what the level showed: a level that
// traded exactly down to its shown size before each refill hid nothing.
TEST(DomPanel, AnIcebergTellsTheSizeTradedAndTheLeastSizeCountsTheHiddenSize) {
  struct Case {
    const char* name;
    uint8_t side;  // 0 the bid row, 1 the ask row
    int64_t hidden, traded, other_side_traded, min_qty;
    bool shown;
  };
  for (const Case& c : {Case{"bid, nothing hidden, any size", 0, 0, 12, 3, 0, true},
                        Case{"bid, nothing hidden, least 1", 0, 0, 12, 3, 1, false},
                        Case{"bid, 5 hidden, least 5", 0, 5, 12, 3, 5, true},
                        Case{"bid, 5 hidden, least 6 under the 12 traded", 0, 5, 12, 3, 6, false},
                        Case{"ask, 4 hidden, least 4", 1, 4, 9, 40, 4, true}}) {
    Ladder l("{\"instrument\":7,\"show_icebergs\":true,\"iceberg_min_fills\":1,\"iceberg_min_qty\":" +
             std::to_string(c.min_qty) + ",\"columns\":[\"price\",\"iceberg\"]}");
    const uint32_t at = c.side == 0 ? 22 : 17;
    engine::DomRow& r = l.view.rows[at];
    (c.side == 0 ? r.bid_refills : r.ask_refills) = 3;
    (c.side == 0 ? r.bid_hidden : r.ask_hidden) = c.hidden;
    (c.side == 0 ? r.traded.sell_volume : r.traded.buy_volume) = c.traded;
    (c.side == 0 ? r.traded.buy_volume : r.traded.sell_volume) = c.other_side_traded;
    l.view.header.market_time_ns = g_now;
    l.view.header.published_ns = g_now;
    l.paint();
    EXPECT_EQ(!l.m().icebergs.empty(), c.shown) << c.name;
    const auto [x, y] = l.cell(core::kDomPrice, at);
    const std::optional<std::string> t = l.panel->hover_text(x, y);
    if (!c.shown) {
      EXPECT_FALSE(t.has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(t.has_value()) << c.name;
    const std::string said = std::string(c.side == 0 ? "on the buy side" : "on the sell side");
    EXPECT_NE(t->find(said), std::string::npos) << c.name << ": " << *t;
    EXPECT_NE(t->find(". " + std::to_string(c.traded) + " ESZ6 traded here"), std::string::npos)
        << c.name << ": " << *t;
    EXPECT_NE(t->find("replaced 3 times"), std::string::npos) << c.name << ": " << *t;
    EXPECT_EQ(l.m().icebergs[0].size, c.hidden) << c.name << ": the ladder's mark keeps the hidden size";
  }
}

}  // namespace
}  // namespace qx::sdk

namespace qx::sdk {
namespace {

TEST(DomPanel, NamedActionsGrabOrOpenTheFirstWorkingOrderOnTheLadder) {
  Ladder l(R"({"instrument":7,"columns":["buy_orders","price","sell_orders"]})");
  EXPECT_FALSE(dom_wants_frame(l.m()));
  l.panel->run_action("grab");
  EXPECT_FALSE(l.m().drag.has_value()) << "no working orders: nothing to grab";
  WorkingOrders w;
  w.items.push_back({3, 1, 1, 0, 0, 0, 0, 1});                      // far below the ladder
  w.items.push_back({4, l.view.rows[15].price, 1, 0, 0, 0, 1, 2});  // waiting
  w.items.push_back({5, l.view.rows[16].price, 2, 0, 0, 0, 0, 2});
  l.panel->accept_orders(w);
  l.paint();
  EXPECT_TRUE(dom_wants_frame(l.m()));
  l.panel->run_action("grab");
  ASSERT_TRUE(l.m().drag.has_value());
  EXPECT_EQ(l.m().drag->ids, std::vector<uint64_t>{5});
  EXPECT_EQ(l.m().drag->source, l.view.rows[16].price);
  EXPECT_EQ(l.m().drag->target, l.view.rows[16].price + 3);
  l.panel->run_action("order_menu");
  ASSERT_TRUE(l.m().menu.has_value());
  EXPECT_EQ(l.m().menu->order_id, 5u);
  l.panel->run_action("sideways");
  l.panel->accept_orders(std::nullopt);
  EXPECT_FALSE(l.m().drag.has_value());
  EXPECT_FALSE(l.m().menu.has_value());
}

}  // namespace
}  // namespace qx::sdk

namespace qx::sdk {
namespace {

bool scene_has_text(const scene::PanelScene& s, std::string_view text) {
  for (const scene::TextRun& t : s.texts)
    if (std::string_view(reinterpret_cast<const char*>(s.text_bytes.data()) + t.text_off, t.text_len) == text)
      return true;
  return false;
}

// The price text of `ticks` on the ladder's instrument: 25 price units a tick, two decimals.
std::string es_price(int64_t ticks) {
  const int64_t units = ticks * 25;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%lld.%02lld", static_cast<long long>(units / 100),
                static_cast<long long>(units % 100));
  return buf;
}

TEST(DomPanel, TheOverlayShowsTheStatusAndTheDragHint) {
  Ladder l(R"({"instrument":7,"columns":["buy_orders","price","sell_orders"]})");
  WorkingOrders w;
  const int64_t plain = l.view.rows[16].price, outside = l.view.rows[18].price;
  const int64_t stop = l.view.rows[12].price, target = l.view.rows[20].price;
  w.items.push_back({5, plain, 2, 0, 0, 0, 0, 2});
  w.items.push_back({6, outside, 3, 1, 0, 0, 0, 2, true});  // placed elsewhere: always drawn
  w.items.push_back({7, stop, 4, 0, 9, 1, 1, 2});           // a waiting stop leg of a pair
  w.items.push_back({8, target, 4, 0, 9, 2, 2, 2});         // its target, being asked about
  w.status = "Orders rest on the paper account";
  l.panel->accept_orders(w);
  l.paint();
  EXPECT_TRUE(scene_has_text(l.scene, "Orders rest on the paper account"));
  // The order lines say what the chart's do: the word, what is left, the price and the marks.
  const std::string lines[] = {
      "SELL 2 @ " + es_price(outside) + "  (placed outside Ostrevo)",
      "STOP 4 @ " + es_price(stop) + "  updating...  linked",
      "TARGET 4 @ " + es_price(target) + "  UNKNOWN, asking the exchange  linked",
  };
  for (const std::string& line : lines) EXPECT_TRUE(scene_has_text(l.scene, line)) << line;
  EXPECT_FALSE(scene_has_text(l.scene, "SELL 2 @ " + es_price(plain))) << "a plain working order has no line";
  l.panel->run_action("grab");
  l.paint();
  EXPECT_TRUE(scene_has_text(l.scene, kDomDragHint));
  EXPECT_TRUE(scene_has_text(l.scene, "SELL 2 @ " + es_price(plain))) << "the dragged order has its line";
  EXPECT_FALSE(scene_has_text(l.scene, "Orders rest on the paper account"));
  l.panel->accept_orders(std::nullopt);
  l.paint();
  EXPECT_FALSE(scene_has_text(l.scene, kDomDragHint));
  for (const std::string& line : lines) EXPECT_FALSE(scene_has_text(l.scene, line)) << line;
}

// The marks drawn over the ladder (badge, position label, "Center") stand on the
// line where its rows end and its status line starts, whatever its height.
TEST(DomPanel, TheBottomReserveIsWhereTheRowsEnd) {
  for (float height : {200.0f, 333.0f, 801.0f}) {
    Ladder l(R"({"instrument":7,"columns":["buy_orders","price","sell_orders"]})");
    l.panel->resize(480, height);
    l.paint();
    const scene::DomLayout& L = *l.m().ladder.layout;
    const std::optional<float> reserve = static_cast<const Panel&>(*l.panel).bottom_reserve();
    ASSERT_TRUE(reserve) << height;
    EXPECT_EQ(*reserve, L.footer_top) << height;
    EXPECT_GT(*reserve, 0) << height;
    EXPECT_LT(*reserve, height) << height;
  }
}

// The hint of a dragged order takes the order status's place over the rows; the
// footer keeps its position text through the drag. Neither notice is ever drawn
// over the position text, whatever the ladder's height and position.
TEST(DomPanel, TheDragHintAndStatusNeverCoverThePositionText) {
  const auto runs_of = [](const scene::PanelScene& s, std::string_view text) {
    std::vector<const scene::TextRun*> out;
    for (const scene::TextRun& t : s.texts)
      if (std::string_view(reinterpret_cast<const char*>(s.text_bytes.data()) + t.text_off, t.text_len) == text)
        out.push_back(&t);
    return out;
  };
  struct Case {
    float height;
    int64_t position;
    const char* position_text;
  } cases[] = {{333, 0, "No position"}, {347, 4, "You own 4 at "}, {520, 0, "No position"}, {801, -2, "You owe 2 at "}};
  for (const Case& c : cases) {
    Ladder l(R"({"instrument":7,"columns":["buy_orders","price","sell_orders"]})");
    l.panel->resize(480, c.height);
    l.view.position.position = c.position;
    l.view.position.cost = c.position * l.view.rows[16].price;
    WorkingOrders w;
    w.items.push_back({5, l.view.rows[16].price, 2, 0, 0, 0, 0, 2});
    w.status = "Orders rest on the paper account";
    l.panel->accept_orders(w);
    l.paint();
    const std::string at = std::to_string(int(c.height));
    const scene::DomLayout& L = *l.m().ladder.layout;
    const auto footer_text = [&] {
      const scene::TextRun& t = l.scene.texts[L.footer_text_base];
      return std::string(reinterpret_cast<const char*>(l.scene.text_bytes.data()) + t.text_off, t.text_len);
    };
    const std::string before = footer_text();
    EXPECT_EQ(before.substr(0, std::strlen(c.position_text)), c.position_text) << at;
    // The status box (1.6 font sizes high around its line) ends above the footer row.
    const auto status = runs_of(l.scene, "Orders rest on the paper account");
    ASSERT_EQ(status.size(), 1u) << at;
    EXPECT_LE(status[0]->pos[1] + 0.8f * status[0]->size_px, L.footer_top) << at;

    l.panel->run_action("grab");
    l.paint();
    EXPECT_EQ(footer_text(), before) << at << ": the position text stays";
    const auto hint = runs_of(l.scene, kDomDragHint);
    ASSERT_EQ(hint.size(), 1u) << at << ": the hint is drawn once, over the rows";
    EXPECT_LE(hint[0]->pos[1] + 0.8f * hint[0]->size_px, L.footer_top) << at;
    EXPECT_TRUE(runs_of(l.scene, "Orders rest on the paper account").empty()) << at;

    l.panel->accept_orders(std::nullopt);  // the orders gone, the drag ends; then they are back
    l.panel->accept_orders(w);
    l.paint();
    EXPECT_FALSE(l.m().drag.has_value()) << at;
    EXPECT_EQ(footer_text(), before) << at;
  }
}

}  // namespace
}  // namespace qx::sdk

namespace qx::sdk {
namespace {

// On a high-density display the order labels and the menu grow with the display
// scale once (times the style's own text scale): their text keeps the style's
// size in points and fits its chip.
TEST(DomPanel, OrderLabelsAndTheMenuGrowOnceWithTheDisplayScale) {
  const auto run_of = [](const scene::PanelScene& s, std::string_view text) -> const scene::TextRun* {
    for (const scene::TextRun& t : s.texts)
      if (std::string_view(reinterpret_cast<const char*>(s.text_bytes.data()) + t.text_off, t.text_len) == text)
        return &t;
    return nullptr;
  };
  const struct { float scale, text_scale; } cases[] = {{1, 1}, {2, 1}, {1, 1.5f}, {2, 1.5f}};
  for (const auto [scale, text_scale] : cases) {
    Ladder l(R"({"instrument":7,"columns":["buy_orders","price","sell_orders"]})");
    l.scene.scale = scale;
    l.st.text_scale = text_scale;
    const int64_t outside = l.view.rows[16].price;
    WorkingOrders w;
    w.items.push_back({6, outside, 3, 1, 0, 0, 0, 2, true});
    l.panel->accept_orders(w);
    l.paint();
    const float font = (l.st.font_px > 0 ? l.st.font_px : 12) * scale * text_scale;
    const scene::TextRun* line = run_of(l.scene, "SELL 2 @ " + es_price(outside) + "  (placed outside Ostrevo)");
    ASSERT_NE(line, nullptr) << scale;
    EXPECT_EQ(line->size_px, font) << scale;
    l.panel->run_action("order_menu");
    l.paint();
    ASSERT_TRUE(l.m().menu.has_value()) << scale;
    const scene::TextRun* entry = run_of(l.scene, "Cancel this order");
    ASSERT_NE(entry, nullptr) << scale;
    EXPECT_EQ(entry->size_px, font) << scale;
    const std::vector<detail::MenuRect> rects = detail::menu_layout(l.m(), *l.m().menu);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].h, 22 * scale);
    EXPECT_LT(entry->size_px, rects[0].h) << scale;
  }
}

// The order menu is a popup list below the order's row: as wide as its longest label
// (7.2 px a byte and 24 px, times the scale), rows 24 px apart, kept 4 px inside the
// ladder; the press that picks an entry sees the same rows.
TEST(DomPanel, TheOrderMenuOpensBelowTheOrdersRowAsWideAsItsLabels) {
  for (const float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(scale);
    Ladder l(R"({"instrument":7,"columns":["buy_orders","price","sell_orders"]})");
    l.scene.scale = scale;
    const int64_t price = l.view.rows[16].price;
    WorkingOrders w;
    w.items.push_back({6, price, 3, 1, 0, 0, 0, 2, false});
    l.panel->accept_orders(w);
    l.paint();
    l.panel->run_action("order_menu");
    l.paint();
    ASSERT_TRUE(l.m().menu.has_value());
    const DomOrderMenu& menu = *l.m().menu;
    const std::vector<detail::MenuRect> rects = detail::menu_layout(l.m(), menu);
    ASSERT_EQ(rects.size(), menu.entries.size());
    ASSERT_FALSE(rects.empty());
    size_t longest = 0;
    for (const DomMenuEntry& e : menu.entries) longest = std::max(longest, e.label.size());
    const float width = (7.2f * float(longest) + 24) * scale;
    const float pw = l.m().settings.size.w, ph = l.m().settings.size.h;
    const float row = l.m().ladder.layout->row_h;
    const float n = float(rects.size());
    const float top = std::max(std::min(menu.y + row / 2, ph - n * 24 * scale - 4), 4.0f);
    for (size_t i = 0; i < rects.size(); ++i) {
      EXPECT_FLOAT_EQ(rects[i].w, width) << i;
      EXPECT_FLOAT_EQ(rects[i].h, 22 * scale) << i;
      EXPECT_FLOAT_EQ(rects[i].y, top + float(i) * 24 * scale) << i;
      EXPECT_GE(rects[i].x, 4.0f);
      EXPECT_LE(rects[i].x + rects[i].w, pw - 4 + 1e-3f);
    }
  }
}

// The two legs of a linked pair on the ladder get one "LINKED" label midway between them,
// its box 3 px x scale from the ladder's left edge where the order lines begin, in the link
// colour while both legs stand; no box is drawn around the pair.
TEST(DomPanel, ALinkedPairIsMarkedBetweenItsLegs) {
  const auto run_of = [](const scene::PanelScene& s, std::string_view text) -> const scene::TextRun* {
    for (const scene::TextRun& t : s.texts)
      if (t.text_len == text.size() &&
          std::string_view(reinterpret_cast<const char*>(s.text_bytes.data()) + t.text_off, t.text_len) == text)
        return &t;
    return nullptr;
  };
  for (const float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(scale);
    Ladder l(R"({"instrument":7,"columns":["buy_orders","price","sell_orders"]})");
    l.scene.scale = scale;
    const int64_t stop = l.view.rows[16].price, target = l.view.rows[10].price;
    WorkingOrders w;
    w.items.push_back({21, stop, 3, 0, 9, 1, 0, 2, false});
    w.items.push_back({22, target, 3, 0, 9, 2, 0, 2, false});
    l.panel->accept_orders(w);
    l.paint();
    const auto ys = detail::price_y(l.m(), stop), yt = detail::price_y(l.m(), target);
    ASSERT_TRUE(ys && yt);
    const scene::TextRun* mark = run_of(l.scene, "LINKED");
    ASSERT_NE(mark, nullptr);
    const float font = (l.st.font_px > 0 ? l.st.font_px : 12) * scale * (l.st.text_scale > 0 ? l.st.text_scale : 1);
    // The text stands 5 px x scale into its box; the box is 1.5 font sizes high.
    EXPECT_FLOAT_EQ(mark->pos[0], 3 * scale + 5 * scale);
    EXPECT_NEAR(mark->pos[1], (*ys + *yt) / 2 + 0.35f * font, 0.01f);
    EXPECT_EQ(mark->color, l.st.accent_2);
    // Only the two order lines cross the ladder: nothing runs down between the legs.
    for (const scene::Line& ln : l.scene.lines)
      if (ln.color == l.st.accent_2) EXPECT_NE(ln.p0[0], ln.p1[0]) << "a vertical edge at x " << ln.p0[0];
  }
}

}  // namespace
}  // namespace qx::sdk
