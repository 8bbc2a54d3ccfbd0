// The DOM ladder panel: defaults and settings, order entry by click (never an
// order at a price the user did not point at), order drag and its refusals,
// wheel centring with the idle return, trade commands and hover texts.
#include "sdk/panels/dom/tests/dom_fixture.hpp"

namespace qx::sdk {
namespace {

TEST(DomPanel, NewPanelAsksForTheDefaultLadderAndWritesItsDefaults) {
  // An empty object is a valid document. Settings it leaves out take their defaults, and the data
  // need checked below follows from those defaults.
  auto p = dom_from_settings(json("{}"));
  ASSERT_TRUE(p.has_value());
  const engine::PanelDataNeed need = (*p)->data_source();
  EXPECT_EQ(need.kind, engine::NeedKind::Dom);
  EXPECT_EQ(need.dom.rows, 40);
  EXPECT_EQ(need.dom.ticks_per_row, 1u);
  EXPECT_EQ(need.dom.anchor_mode, engine::AnchorMode::Recentre);
  // The default centring is "band:20". With nothing laid out yet, the band passes through
  // unchanged as the engine's margin; once fewer rows are shown than the ladder holds, the margin
  // grows.
  EXPECT_EQ(need.dom.recentre_margin, 20);
  EXPECT_EQ(need.dom.refresh_window_ms, 10'000u);
  // A mask with one bit per column id: bit `1u << id` is set for a column that is shown. A painted
  // ladder with the default columns reports the same mask as `ladder.shown`.
  EXPECT_EQ(need.dom.columns, 0xED67Cu);
  EXPECT_EQ(need.dom.recent_trades, 512) << "recent_sold is shown: the ladder needs 512 prints";
  const std::string text = core::json_to_string((*p)->settings_to_json());
  for (const char* part : {R"("center":"band:20")", R"("center_idle_s":7)", R"("recent_prints":20)",
                           R"("recent_reset_s":5)", R"("recent_flash_ms":400)", R"("iceberg_stay_s":120)",
                           R"("size":[480,800])", R"("iceberg_color_buy":"")", R"("pull_window_ms":10000)"})
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
  // The search is for one unbroken string, so it also fixes the order of the keys and that an
  // unset colour is written as null instead of being left out.
  EXPECT_NE(text.find(R"("traded_style":{"sold_display":"both","bought_display":"both","side":"toward_price",)"
                      R"("scale":"shared","sold_color":null,"bought_color":null})"),
            std::string::npos)
      << text;
  // The written object reads back into the same object.
  auto again = dom_from_settings((*p)->settings_to_json());
  // The writer and the reader must agree on each form used here, such as "band:20" or a null
  // colour. A form that the reader refuses fails at this point.
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(core::json_to_string((*again)->settings_to_json()), text);

  // A count above 512 reaches the engine as it is, while the default of 20 was raised to 512: the
  // need holds the larger of the two numbers.
  auto many = dom_from_settings(json(R"({"recent_prints":600})"));
  EXPECT_EQ((*many)->data_source().dom.recent_trades, 600);
}

TEST(DomPanel, RefusedConfigurationsSayWhyAndChangeNothing) {
  EXPECT_EQ(dom_from_settings(json("[]")).error(), "DOM settings must be an object");
  // 2000 x 11 makes 22'000 ticks, over the limit of 20'000. The limit is on the product, so a
  // change to either number can push a document over it.
  EXPECT_EQ(dom_from_settings(json(R"({"rows":2000,"ticks_per_row":11})")).error(),
            "rows x ticks_per_row must be at most 20000 ticks");
  DomPanel p;
  const std::string before = core::json_to_string(p.settings_to_json());
  // `apply_settings_json` returns the reason for a refusal and nullopt when the document was
  // applied, so a value here means "refused". The valid "rows":30 stands beside the bad centre to
  // show that a document is not applied in part: the settings must read the same afterwards.
  EXPECT_TRUE(p.apply_settings_json(json(R"({"rows":30,"center":"sideways"})")).has_value());
  EXPECT_EQ(core::json_to_string(p.settings_to_json()), before);
}

TEST(DomPanel, WorkingOrdersPutTheOrderColumnsBesideThePrice) {
  Ladder l("{}");
  WorkingOrders w;
  w.items.push_back({1, 40'590, 2, 0});
  l.panel->accept_orders(w);
  l.paint();
  // This is the order being drawn, not the one in the settings. Working orders put the buy column
  // left of the price and the sell column right of it without rewriting `settings.columns.order`,
  // which is why the old order can come back below.
  const auto& order = l.m().ladder.column_order;
  ASSERT_GE(order.size(), 6u);
  EXPECT_EQ(std::vector<uint8_t>(order.begin(), order.begin() + 6),
            (std::vector<uint8_t>{core::kDomDelta, core::kDomAskTraded, core::kDomBuyOrders, core::kDomPrice,
                                  core::kDomSellOrders, core::kDomBidSize}));
  EXPECT_TRUE(l.m().ladder.shown & (1u << core::kDomBuyOrders));
  // nullopt takes the orders away. The next paint returns to the column order and the mask of the
  // settings, so nothing of the temporary layout may have been stored there.
  l.panel->accept_orders(std::nullopt);
  l.paint();
  EXPECT_EQ(l.m().ladder.column_order, l.m().settings.columns.order);
  EXPECT_EQ(l.m().ladder.shown, 0xED67Cu);
  // The application hands the same through the panel interface as its account snapshot.
  auto snap = std::make_shared<TradeSnapshot>();
  snap->orders.push_back(OverlayOrder{.id = 1, .price = 40'590, .quantity = 2});
  // A snapshot set through the base interface has to end in the same layout as `accept_orders`,
  // and a null snapshot plays the part that nullopt plays above.
  static_cast<Panel&>(*l.panel).set_orders(snap);
  l.paint();
  EXPECT_TRUE(l.m().ladder.shown & (1u << core::kDomBuyOrders));
  static_cast<Panel&>(*l.panel).set_orders(nullptr);
  l.paint();
  EXPECT_EQ(l.m().ladder.shown, 0xED67Cu);
}

TEST(DomPanel, WidthWeightsDrawWithinTheirBounds) {
  // Both weights lie outside the range and the document is still accepted: 10 is drawn as the
  // upper bound 6 and 0.05 as the lower bound 0.2.
  Ladder l(R"({"column_widths":{"price":10,"delta":0.05}})");
  EXPECT_FLOAT_EQ(l.m().ladder.column_widths[core::kDomPrice], 6.0f);
  EXPECT_FLOAT_EQ(l.m().ladder.column_widths[core::kDomDelta], 0.2f);
}

// One row of the click table: the setting, the place and button of the click, and the answer.
// `type` matters just for rows that answer `kPlace`, where it also tells which field of the order
// must carry the row's price.
struct ClickCase {
  bool one_click;
  uint8_t column;
  uint8_t button;
  uint8_t mods;
  uint32_t tag;  // the answer
  IntentOrderType type = IntentOrderType::Limit;
};

TEST(DomPanel, AClickAnswersWithThePriceOfTheRowItWasOn) {
  // Button 0 is the primary one and 1 the secondary. A primary click on the price or the volume
  // asks for the trades at that price, whatever the one-click setting in these rows. The order
  // columns send an order on a primary click when one-click is on; Shift turns the limit order
  // into a stop.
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
    // The two documents differ in "one_click" alone. The second leaves the key out, so the rows
    // marked false also rely on one-click being off by default.
    Ladder l(c.one_click ? R"({"instrument":7,"one_click":true,"order_qty":3,"columns":["buy_orders","bid_size",
        "price","ask_size","sell_orders","volume","recent_sold"]})"
                         : R"({"instrument":7,"order_qty":3,"columns":["buy_orders","bid_size",
        "price","ask_size","sell_orders","volume","recent_sold"]})");
    const uint32_t row = 23;
    // The expected price comes from the view's own row, not from the panel's answer. A click
    // resolved to a neighbouring row would therefore show up as a different price.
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
      // A limit order carries the row's price in `price` and a stop order carries it in `trigger`.
      // The field not in use must be 0, so that a stop does not go out with a limit price as well.
      EXPECT_EQ(c.type == IntentOrderType::Limit ? o.price : o.trigger, row_price);
      EXPECT_EQ(c.type == IntentOrderType::Limit ? o.trigger : o.price, 0);
    }
    // Without one-click the same click sends no order; it stores the row's price in the settings
    // as the ticket price.
    if (!c.one_click && c.column == core::kDomBuyOrders && c.button == 0) {
      EXPECT_EQ(l.m().settings.ticket_price, row_price);
    }
  }
}

TEST(DomPanel, AOneClickOrderCarriesTheBracketOnlyWhenItIsInUse) {
  Ladder l(R"({"instrument":7,"one_click":true,"use_bracket":true,"bracket":{"stop_ticks":20,
      "targets":[{"ticks":40,"qty_bp":10000}]},"columns":["buy_orders","price","sell_orders"]})");
  // With the bracket in use, the click asks for one bracket order that holds the entry and the
  // bracket together. The entry still takes its price from the row clicked.
  const PanelResponse r = l.press(core::kDomBuyOrders, 25);
  ASSERT_EQ(r.tag, intent_tag(IntentKind::PlaceBracketOrder));
  ASSERT_TRUE(r.order->bracket.has_value());
  EXPECT_EQ(r.order->order.price, l.view.rows[25].price);
  // The command switches the bracket off. The same press on the same row then asks for a plain
  // order, although the bracket's stop and target were configured at the start.
  EXPECT_EQ(l.command("trade.bracket").tag, kResponseHandled);
  EXPECT_EQ(l.press(core::kDomBuyOrders, 25).tag, kPlace);
}

TEST(DomPanel, ASecondaryClickCancelsTheOwnOrderOfThatRow) {
  Ladder l(R"({"instrument":7,"one_click":true,"columns":["buy_orders","price","sell_orders"]})");
  // The order is added to the view the ladder draws from, at the price of row 10 and on the sell
  // side. The paint after it lets the panel know the marker before the click.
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
  // One drag from row 10. `moved_to` is the price both sell orders must end at; nullopt means that
  // the release must ask for nothing.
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
    // Row 0 is 40'600 and a row spans 5 ticks, so row 10 is 40'600 - 10 x 5 = 40'550 and holds the
    // prices 40'550 to 40'554. All three orders below fall into it. Row 8 is 40'560 and row 7 is
    // 40'565.
    l.view = test::dom_view(40'600, 40, 5);
    l.view.orders = {{1, 40'553, 2, 10, 1, 2, 0}, {2, 40'551, 1, 10, 1, 2, 0}, {3, 40'552, 1, 10, 1, 1, 0}};
    WorkingOrders w;
    // The last number is the side, 2 for sell and 1 for buy. The same three orders stand in the
    // view above, so the two sources agree on ids and prices.
    w.items.push_back({1, 40'553, 2, 0, 0, 0, 0, 2});
    w.items.push_back({2, 40'551, 1, 0, 0, 0, 0, 2});
    w.items.push_back({3, 40'552, 1, 0, 0, 0, 0, 1});  // a buy in the same row: not dragged
    l.panel->accept_orders(w);
    l.paint();
    auto [x0, y0] = l.cell(core::kDomSellOrders, 10);
    for (uint32_t row : c.steps) {
      auto [x, y] = l.cell(core::kDomSellOrders, row);
      // No Press event comes first. The panel learns where the drag began from the press point
      // sent along with each step, and has to find the orders of row 10 from it.
      const PanelResponse r = l.event(PanelEventKind::Drag, x, y, x0, y0);
      EXPECT_FALSE(r.order) << c.name << ": nothing is asked while dragging";
    }
    if (c.cancel) l.command("ladder.cancel");
    // The release comes at the last row of the steps. For "back to its row" that is the source row
    // 10, while the cancelled case lets go on row 7 and still must not move anything.
    auto [x1, y1] = l.cell(core::kDomSellOrders, c.steps.back());
    const PanelResponse r = l.event(PanelEventKind::Release, x1, y1);
    if (!c.moved_to) {
      EXPECT_FALSE(r.order) << c.name;
      continue;
    }
    ASSERT_EQ(r.tag, intent_tag(IntentKind::ChangeOrder)) << c.name;
    // The first order travels in `change` and the further ones in `also_change`, so a single
    // request moves the whole row. Order 3, the buy, must be in neither.
    ASSERT_EQ(r.order->also_change.size(), 1u) << c.name;
    EXPECT_EQ(r.order->change.order_id, 1u);
    EXPECT_EQ(r.order->also_change[0].order_id, 2u);
    // Both orders get the price of the target row. They rested at 40'553 and 40'551, and that
    // difference of 2 ticks is not kept: after "through two rows" both ask for 40'565.
    for (const OrderChange& ch : {r.order->change, r.order->also_change[0]}) EXPECT_EQ(ch.price, c.moved_to) << c.name;
    // The first release uses up the drag. If its state stayed behind, a repeated release would
    // send the same change twice.
    EXPECT_FALSE(l.event(PanelEventKind::Release, x1, y1).order) << c.name << ": a second release moves nothing";
  }
}

TEST(DomPanel, DraggingARowMovesEveryOrderOfThatSideInIt) {
  Ladder l(R"({"instrument":7,"ticks_per_row":5,"rows":40,"columns":["buy_orders","price","sell_orders"]})");
  // The same geometry as in the held-back drag: 40'600 at the top, 5 ticks a row, so row 10 starts
  // at 40'550.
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
  // Here the panel sees the press itself and starts the drag at once. That is the difference from
  // the held-back drag: with a press seen, the later Drag event sends the change without waiting
  // for the release.
  PanelEvent press;
  press.kind = PanelEventKind::Press;
  press.x = x0;
  press.y = y0;
  ASSERT_EQ(l.panel->handle_event(press, nullptr).tag, kResponseHandled);
  ASSERT_TRUE(l.m().drag.has_value());
  // The drag remembers the ids of the sell orders in the row and leaves out the buy, id 3. Its
  // source is the price of the row, 40'550, and not the price of one of the orders.
  EXPECT_EQ(l.m().drag->ids, (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(l.m().drag->source, 40'550);
  // A move just updates the target, here two rows up: 40'550 + 2 x 5 = 40'560. The model keeps the
  // drag open until the Drag event below.
  EXPECT_EQ(l.event(PanelEventKind::Move, x1, y1).tag, kResponseHandled);
  EXPECT_EQ(l.m().drag->target, 40'560);
  const PanelResponse r = l.event(PanelEventKind::Drag, x1, y1, x0, y0);
  ASSERT_EQ(r.tag, intent_tag(IntentKind::ChangeOrder));
  ASSERT_EQ(r.order->also_change.size(), 1u);
  for (const OrderChange& c : {r.order->change, r.order->also_change[0]}) {
    EXPECT_EQ(c.price, 40'560);
    // An absent trigger means that no new trigger is asked for. It is not the same as a trigger of
    // 0.
    EXPECT_FALSE(c.trigger.has_value());
  }
  EXPECT_EQ(r.order->change.order_id, 1u);
  EXPECT_EQ(r.order->also_change[0].order_id, 2u);
  // The drag state goes away together with the request, so the release that follows finds nothing
  // to move.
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
  // One drag of a protective sell stop from row 10. `sent` tells whether a change goes out,
  // `price` and `trigger` what it holds, and `message` is a prefix, because the refusal's text can
  // go on after it.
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
    // A positive quantity is a long position, so the sell stop of the same size has to stay below
    // the last price, 40'600. Row 8 is 40'560 and is allowed; row 0 is 40'600 itself, which is not
    // below it, and is refused.
    snap->position = OverlayPosition{.quantity = 3};
    OverlayOrder stop{.id = 1, .price = 40'553, .quantity = 3, .role = kRoleStop, .side = kSideSell};
    // The second price is the limit, 5 ticks under the trigger: 40'553 - 40'548 = 5. Dragged to
    // row 8 the trigger becomes 40'560 and the limit follows to 40'555, so `price` holds the limit
    // and `trigger` the stop's price.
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
      // A refused move still answers "handled": the panel took the event, but the answer is not a
      // ChangeOrder request. The reason goes into the model's message, checked below.
      EXPECT_EQ(r.tag, kResponseHandled) << "nothing sent";
    }
    if (c.message.empty()) {
      // The streamed text is evaluated just when the expectation fails, that is when a message is
      // there, so reading the optional here does not touch an empty one.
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
  // The seventh number is 1, which marks the order as waiting. A press on it is taken by the panel
  // but starts no drag.
  w.items.push_back({1, p, 1, 0, 0, 0, 1, 2});
  l.panel->accept_orders(w);
  l.paint();
  EXPECT_EQ(l.press(core::kDomSellOrders, 12).tag, kResponseHandled);
  EXPECT_FALSE(l.m().drag.has_value());
  EXPECT_EQ(l.panel->take_notice(), std::string(kDomWaitingText));
  // Taking the notice also clears it, so the user is told once for one refused press.
  EXPECT_EQ(l.panel->take_notice(), std::nullopt);
  // The waiting mark is gone now. What blocks the drag this time is `protection_busy` together
  // with the fifth and sixth numbers of the order, and the notice names that other reason.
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
  // A release at the place of the press, with no drag between them, counts as a click on the order
  // and opens its menu. One order in the row gives one entry.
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
  // Choosing the entry closes the menu as well, so a second press at the same place cannot cancel
  // through a menu that is still open.
  EXPECT_FALSE(l.m().menu.has_value());

  l.press(core::kDomSellOrders, 12);
  // Escape's command drops the press while the button is still down. The release after it must not
  // count as a click and open the menu, and with nothing left to drop a second cancel answers
  // "nothing".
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
  // A wheel movement counts for at least one step of three rows, however small: 0.3 gives 3 rows
  // and -0.01 gives -3. -2.6 counts as 3 steps, so -9. 5000 is held to 1000 steps, so 3000 rows. A
  // row is one tick here, which lets the test add rows to a price.
  for (const Case c : {Case{0.3f, 3}, Case{-2.6f, -9}, Case{5000.0f, 3000}, Case{-0.01f, -3}}) {
    Ladder l("{}");
    const int64_t centre = *l.m().centre;
    ASSERT_EQ(l.wheel(c.d).tag, kResponseHandled);
    EXPECT_EQ(l.m().settings.center.kind, DomCenter::Manual);
    EXPECT_EQ(l.m().settings.center.value, centre + c.rows) << c.d;
  }
  Ladder l("{}");
  // A zero or NaN movement is turned away before it can count as that smallest step. Otherwise it
  // would move the ladder and switch the centring to manual.
  EXPECT_EQ(l.wheel(0).tag, kResponseNothing);
  EXPECT_EQ(l.wheel(std::nanf("")).tag, kResponseNothing);
  // `g_now` is the clock in nanoseconds and is shared by the tests. The starting value is kept so
  // that it can be put back at the end.
  const int64_t start = g_now;
  l.wheel(1);
  // One nanosecond short of 7 s after the wheel. The paint is what checks the idle time, so each
  // change of the clock is followed by one.
  g_now = start + 6'999'999'999;
  l.paint();
  EXPECT_EQ(l.m().settings.center.kind, DomCenter::Manual) << "stays within the 7 s";
  l.wheel(1);  // restarts the wait
  // 13 s after the start, but 6'000'000'001 ns after the second wheel. Had the wait still counted
  // from the first wheel, the ladder would have returned by now.
  g_now = start + 7'000'000'000 + 6'000'000'000;
  l.paint();
  EXPECT_EQ(l.m().settings.center.kind, DomCenter::Manual);
  // Exactly 7 s after the second wheel, which came at start + 6'999'999'999. The return happens at
  // the full time, not one nanosecond later, and restores the centring in use before the wheel.
  g_now = start + 6'999'999'999 + 7'000'000'000;
  l.paint();
  EXPECT_EQ(l.m().settings.center, (DomCenter{DomCenter::Band, 20}));
  // A stamp of 0 means that no idle return is pending.
  EXPECT_EQ(l.m().scroll_stamp, 0);
  g_now = start;
}

TEST(DomPanel, SizeCommandsKeepToTheLotGrid) {
  Ladder l(R"({"instrument":7})");
  l.inst.lot_units = 100;
  l.paint();
  EXPECT_EQ(l.command("trade.qty_up").tag, kResponseHandled);
  EXPECT_EQ(l.m().settings.order_qty, 200);
  // One step down from 300 lands on 100 and not on 200, so a step is not simply one lot. The next
  // step stays at 100: one lot is the smallest size.
  l.m().settings.order_qty = 300;
  l.command("trade.qty_down");
  EXPECT_EQ(l.m().settings.order_qty, 100);
  l.command("trade.qty_down");
  EXPECT_EQ(l.m().settings.order_qty, 100);

  l.inst.lot_units = 2;
  // A short position of 7 with lots of 2. The quantity to scale out is a positive number even for
  // a short, and a whole number of lots. With no position, below, there is nothing to ask for.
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
  // The letter counts together with its modifiers: Ctrl+Alt+B buys at market, Ctrl+B alone does
  // nothing. The document leaves one-click out, so the chord does not depend on it. The size is
  // the ticket's 4, and a market order has price 0.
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
  // A total is put in by hand so that a reset can be seen. `totals[0]` holds the sold side by
  // price, `totals[1]` the bought side.
  l.m().ladder.recent.totals[0][40'580] = {5, 0};
  PanelEvent e;
  e.kind = PanelEventKind::Press;
  e.x = hx;
  e.y = hy;
  // The press alone changes nothing, as it may still become a column drag. The reset waits for the
  // release at the same place.
  EXPECT_EQ(l.panel->handle_event(e, nullptr).tag, kResponseNothing);
  EXPECT_EQ(l.event(PanelEventKind::Release, hx, hy).tag, kResponseHandled);
  EXPECT_TRUE(l.m().ladder.recent.totals[0].empty());

  l.m().ladder.recent.totals[0][40'580] = {5, 0};
  l.panel->handle_event(e, nullptr);
  // 30 px of dragging turns the same press into a column drag, so the release must leave the
  // totals alone.
  l.event(PanelEventKind::Drag, hx + 30, hy, hx, hy);
  EXPECT_EQ(l.event(PanelEventKind::Release, hx + 30, hy).tag, kResponseNothing);
  EXPECT_FALSE(l.m().ladder.recent.totals[0].empty());

  // A click on the header's resize edge is not a click on the header.
  const scene::DomLayout& L = *l.m().ladder.layout;
  // -1 stands for "column not found". The hit test below then confirms that the point, 2 px inside
  // the column's right border, really counts as a resize edge; without that check the rest could
  // pass for the wrong reason.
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
  // A reference into the model, used again after each document. It relies on the reset emptying
  // this map in place.
  auto& totals = l.m().ladder.recent.totals[0];
  totals[40'580] = {5, 0};
  ASSERT_TRUE(l.panel->apply_settings_json(json(R"({"recent_flash_ms":300})")) == std::nullopt);
  EXPECT_EQ(l.m().ladder.recent.flash, 300'000'000);
  EXPECT_FALSE(totals.empty()) << "the flash time alone keeps them";
  ASSERT_TRUE(l.panel->apply_settings_json(json(R"({"recent_reset_mode":"first"})")) == std::nullopt);
  EXPECT_TRUE(totals.empty());
  // The change of mode has just emptied the totals, so one is put back; otherwise the check after
  // the new reset time could not fail.
  totals[40'580] = {5, 0};
  ASSERT_TRUE(l.panel->apply_settings_json(json(R"({"recent_reset_s":2})")) == std::nullopt);
  EXPECT_TRUE(totals.empty());
  EXPECT_EQ(l.m().ladder.recent.reset, 2'000'000'000);
}

// The ladder setters the settings document applies through: each changes only
// what differs, and a changed block style redraws the whole ladder.
TEST(DomPanel, LadderSettersChangeOnlyWhatDiffers) {
  // `set` calls one setter and returns its answer, which must be true just when something changed.
  // `check` then looks at the model after the call.
  struct Case {
    const char* name;
    std::function<bool(DomModel&)> set;
    bool changed;
    std::function<void(const DomModel&)> check;
  };
  const std::string twenty(20, 'x');
  // 14 letters and a character of two bytes make 16 bytes. A title keeps at most 15, and that cut
  // would leave half a character behind, so the whole character goes and 14 letters remain.
  const std::string accent = std::string(14, 'a') + "\xC3\xA9";  // the cut falls inside the last character
  // The calls that expect false repeat the values of a new model: 5 s, 400 ms and mode 0, no
  // colours, the same style, no title. The last case passes a column id out of range, which is
  // refused without a change.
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
         // Whether a colour is set is kept apart from its value. That is what lets the later case
         // set 0 as a colour, while the sell side, given nullopt, stays unset.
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
         // The ladder's copy is read as a C string, so it has to end in a zero within its buffer,
         // right after the 15 bytes kept.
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
    // A new model for each case keeps the cases independent. The total is there to show a reset,
    // and the counter starts from 0 so that a check for 1 counts exactly one redraw by the setter.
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
  // The spaces around the title are dropped first and the cut to 15 bytes comes after. In the
  // other order the two leading spaces would use up part of the 15.
  EXPECT_EQ(std::string_view(l.m().ladder.titles[core::kDomPrice].data()), "Price of the co");
  ASSERT_TRUE(l.m().settings.iceberg_color_sell);
  EXPECT_NE(*l.m().settings.iceberg_color_sell, 0u);
  EXPECT_TRUE(l.m().ladder.iceberg_sell.present);
  EXPECT_EQ(l.m().ladder.iceberg_sell.rgba, *l.m().settings.iceberg_color_sell);
  // The document changes a title, a colour and the block style, yet the counter rises by one: that
  // is the block style's redraw. Colours are counted apart, in `iceberg_changes`.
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
  // The middle case names the instrument the ladder already has. Naming it again is no change of
  // market, so the scales and totals must stay.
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
  // The width is start x 2^(dx / 80), then held to the range: 80 px gives 2; 240 px gives 8, held
  // to 6; -400 px gives about 0.03, held to 0.2. Without movement the start of 1.5 comes back
  // unchanged.
  for (const Case& c : {Case{80, 1, 2}, Case{240, 1, 6}, Case{-400, 1, 0.2f}, Case{0, 1.5f, 1.5f}}) {
    SCOPED_TRACE(c.dx);
    Ladder l;
    const DomColumnDrag g{kDomDragResize, core::kDomVolume, 100, c.start};
    EXPECT_EQ(dom_column_drag(l.m(), g, 100 + c.dx, 5).tag, kResponseHandled);
    EXPECT_FLOAT_EQ(l.m().settings.widths[core::kDomVolume], c.want);
  }
  Ladder l;
  // A copy, not a reference: the drags below change the settings, and the result is measured
  // against this earlier order.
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
  // Volume must stand at the index that the price had before the drag. The index is looked up in
  // the old order, since the price itself may have moved over.
  EXPECT_EQ(at(core::kDomVolume), std::find(order.begin(), order.end(), core::kDomPrice) - order.begin());
}

// Re-centring on a price asks the engine for a ladder around it and starts the idle return.
TEST(DomPanel, RecentreAsksForTheLadderAroundThePrice) {
  Ladder l;
  EXPECT_EQ(dom_pan_to(l.m(), 40'123).tag, kResponseHandled);
  EXPECT_EQ(l.m().centre, 40'123);
  // The stamp starts the idle wait just as the wheel does, so this centre is also given up after
  // the idle time.
  EXPECT_EQ(l.m().scroll_stamp, g_now);
  const engine::PanelDataNeed need = dom_data_need(l.m());
  // The cast relies on the centring kinds and the engine's anchor modes having the same numbers.
  // Reordering one enum without the other would ask for a different anchor.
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
        // With as many rows shown as the ladder holds, or more, no row is hidden and there is no
        // reason to narrow the band.
        if (v >= n) {
          EXPECT_EQ(margin, band) << "every row is shown: the band stands";
          continue;
        }
        EXPECT_GE(margin, band);
        // The cap stays under half, so the range from m to n - m is not empty: for 7 rows m is at
        // most 3, which leaves row 3.
        EXPECT_LE(margin, 49);
        // An example: 40 rows, 20 shown, band 20. The first row shown is 10 and the last 29, and
        // the band asks for 20 x 20 / 100 = 4 rows to each edge. So m must be at least 14, a
        // margin of 35 or more.
        const uint32_t m = n * std::min<uint32_t>(margin, 49) / 100, first = (n - v) / 2;
        EXPECT_GE(n / 2, first);
        EXPECT_LT(n / 2, first + v) << "a new anchor is shown";
        const uint32_t inner = v * band / 100;
        for (uint32_t k = m; k < n - m; ++k) {
          EXPECT_GE(k, first) << "row " << k << " is kept but above the rows shown";
          EXPECT_LT(k, first + v) << "row " << k << " is kept but below the rows shown";
          // The distance is asked for just where the cap leaves room. The larger hidden side
          // counts, as an odd difference splits unevenly. With 40 rows, 3 shown and band 49, 18
          // rows are hidden above and 19 below; 19 + 1 = 20 is more than the 19 the cap allows, so
          // the price need only stay visible.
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
  // The number of rows shown comes from the layout, so a paint has to follow the resize before the
  // data need can take the smaller height into account.
  l.panel->resize(480, 260);
  l.paint();
  ASSERT_TRUE(l.m().ladder.layout);
  const uint32_t shown = l.m().ladder.layout->visible_rows;
  // Makes sure that rows are really hidden; with all 40 shown the margin would just be the band
  // again.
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
  // A reset time of 0 means no reset by time, so the mode "first" does not show in the text. The
  // header click remains as the way to clear.
  Ladder n(R"({"instrument":7,"recent_reset_s":0,"recent_reset_mode":"first","columns":["price","recent_bought"]})");
  auto [x2, y2] = n.cell(core::kDomRecentBought, 21);
  EXPECT_EQ(
      *n.panel->hover_text(x2, y2),
      "Recent bought: 0 bought here (buyers lifted the offer)\nNever clears by itself; click the header to clear it.");
  auto [x3, y3] = n.cell(core::kDomPrice, 21);
  EXPECT_FALSE(n.panel->hover_text(x3, y3).has_value());
  // A reset with a fraction is written with one decimal, rounded; a whole one without.
  const std::pair<const char*, const char*> resets[] = {
      {"1.99", "2.0"}, {"7.96", "8.0"}, {"2.34", "2.3"}, {"12", "12"}, {"600", "600"}};
  for (const auto& [given, shown] : resets) {
    Ladder r(std::string(R"({"instrument":7,"recent_reset_s":)") + given + R"(,"columns":["price","recent_sold"]})");
    auto [xr, yr] = r.cell(core::kDomRecentSold, 21);
    EXPECT_EQ(*r.panel->hover_text(xr, yr), std::string("Recent sold: 0 sold here (sellers hit the bid)\nClears ") +
                                                shown + " s after the last trade at this price.")
        << given;
  }
}

// A ladder near zero shows rows at and below price 0; each recent cell's hover reads the
// total of its own row, the one the cell itself shows.
TEST(DomPanel, HoverOnARecentCellReadsItsOwnRowAlsoAtAndBelowZero) {
  Ladder l(R"({"instrument":7,"recent_reset_s":0,"columns":["price","recent_sold","recent_bought"]})");
  // Seven rows of one tick from 3 down to -3, so row 3 is price 0 and row 6 is price -3.
  l.view = test::dom_view(3, 7, 1);
  l.paint();
  for (int64_t p = -3; p <= 3; ++p) {
    // Each price gets its own number, and the sold and bought sides differ by 100, so a wrong row
    // or side cannot read the same. Price 0 has 100 sold and 200 bought, price -3 has 97 and 197.
    l.m().ladder.recent.totals[0][p] = {100 + p, INT64_MAX};
    l.m().ladder.recent.totals[1][p] = {200 + p, INT64_MAX};
  }
  for (uint32_t row = 0; row < 7; ++row) {
    const int64_t price = 3 - static_cast<int64_t>(row);
    SCOPED_TRACE(testing::Message() << "row price " << price);
    auto [xs, ys] = l.cell(core::kDomRecentSold, row);
    const auto sold = l.panel->hover_text(xs, ys);
    ASSERT_TRUE(sold.has_value());
    // Just the first line of the text is compared; the line after the break tells about clearing
    // and has its own test.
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
