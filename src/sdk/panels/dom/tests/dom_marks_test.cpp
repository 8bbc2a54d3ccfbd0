// The DOM ladder panel, continued: queue blocks and the ticket buttons, iceberg marks,
// working orders from the account snapshot, the footer and the overlay's status texts.
#include "sdk/panels/dom/tests/dom_fixture.hpp"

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
