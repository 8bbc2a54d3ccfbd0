// The App's order road, continued: the positions rows and their menus, the order
// checks and routes of each panel, practice positions and orders on the ladder,
// the account table's row buttons, and the account tab's header.
#include "app/trading/tests/trade_desk_fixture.hpp"

namespace qx::app {
namespace {

// A size the More menu of a positions row cannot read is refused at the end of the
// field's own row, beside its button, in a red that reads on the menu on the light
// Daylight theme too.
TEST_F(TradeDeskTest, ARefusedSizeOfAPositionsRowIsSaidAtTheEndOfItsRow) {
  open();
  run_command(*app, "theme.set.daylight");
  ASSERT_TRUE(shell::shell_settings_set_text(app->settings, "trading.confirm", core::JsonValue::boolean(false)));
  frame();
  buy_at_market(dom);
  ASSERT_TRUE(frames_until([&] { return paper_position() > 0; }));
  // The positions tab alone fills the window.
  const std::vector<uint64_t> before = shell::layout_all_panel_ids(app->layout);
  for (size_t i = 1; i < before.size(); ++i) apply_ui_action(*app, ui_close_panel(before[i]));
  app->focused_panel = before.front();
  add_panel_of_kind(*app, "positions");
  apply_ui_action(*app, ui_close_panel(before.front()));
  ASSERT_EQ(shell::layout_all_panel_ids(app->layout).size(), 1u);
  std::vector<ControlRect> drawn;
  set_control_log(&drawn);
  const auto find = [&](std::string_view label) -> std::optional<ControlRect> {  // where it was drawn last
    for (auto r = drawn.rbegin(); r != drawn.rend(); ++r)
      if (r->label == label) return *r;
    return std::nullopt;
  };
  const auto press = [&](std::string_view label) {
    const std::optional<ControlRect> r = find(label);
    ASSERT_TRUE(r) << label;
    drawn.clear();
    click({r->x0, r->y0, r->x1 - r->x0, r->y1 - r->y0});
  };
  ASSERT_TRUE(frames_until([&] {
    drawn.clear();
    frame();
    return find("More").has_value();
  }));
  press("More");
  ASSERT_TRUE(find("Close size")) << "the menu is open";
  press("Close size");  // an empty size
  drawn.clear();
  frame();
  const std::optional<ControlRect> button = find("Close size"), said = find(kTypeSize);
  set_control_log(nullptr);
  ASSERT_TRUE(button && said) << [&] {
    std::string all;
    for (const ControlRect& r : drawn) all += r.label + " @" + std::to_string(r.x0) + "," + std::to_string(r.y0) + "; ";
    return all;
  }();
  EXPECT_GE(said->x0, button->x1) << "after the button";
  EXPECT_LT(said->y0, button->y1) << "on the button's line";
  EXPECT_GT(said->y1, button->y0);
  // WCAG 2 contrast of the refusal's glyphs on the menu.
  const ImU32 menu = ImGui::GetColorU32(ImGuiCol_PopupBg) | IM_COL32_A_MASK;
  size_t glyphs = 0;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
    if (!w->WasActive || !(w->Flags & ImGuiWindowFlags_Popup)) continue;
    for (const ImDrawVert& v : w->DrawList->VtxBuffer)
      if (v.pos.x >= said->x0 && v.pos.x <= said->x1 && v.pos.y >= said->y0 && v.pos.y <= said->y1 &&
          v.col != ImGui::GetColorU32(ImGuiCol_Text)) {
        EXPECT_GE(test::wcag_contrast(v.col, menu), 4.5) << std::hex << v.col << " on " << menu;
        ++glyphs;
      }
  }
  EXPECT_GT(glyphs, 40u) << "the refusal's letters";
}

TEST_F(TradeDeskTest, TheMoveCheckLeavesAnOrderBeingChangedAlone) {
  open();
  auto sim = std::make_shared<RecordingSession>(1, false);
  app->trade->sessions = {sim};
  uint64_t chart = 0;
  for (const auto& [id, slot] : app->panels)
    if (!chart && slot.host && slot.host->panel && slot.host->panel->kind() == "chart") chart = id;
  ASSERT_NE(chart, 0u);
  const uint32_t inst = app->panels.at(chart).host->panel->data_source().instruments.at(0);
  set_panel_order_route(*app, chart, OrderRoute{1, 1});
  struct Case {
    oms::OrderType type;
    int64_t limit, stop;
    uint8_t change_state;
    std::optional<int64_t> price, trigger;  // of the change sent; neither: nothing sent
  };
  const Case cases[] = {
      {oms::OrderType::Limit, 9'000, 0, 0, 9'200, std::nullopt},
      {oms::OrderType::StopLimit, 9'000, 9'100, 0, 9'200, 9'300},
      {oms::OrderType::Stop, 0, 9'100, 0, std::nullopt, 9'300},
      {oms::OrderType::Limit, 9'000, 0, 2, std::nullopt, std::nullopt},
      {oms::OrderType::StopLimit, 9'000, 9'100, 2, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    sim->got.clear();
    sim->held.orders = {{21, inst, 3, c.limit, c.stop, c.type, oms::Side::Sell, c.change_state},
                        {22, inst, 3, 8'000, 0, oms::OrderType::Limit, oms::Side::Sell, 0}};
    app->trade->last_price[inst] = 10'000;  // an offset of 200
    run_command(*app, "live.check_move");
    const bool sent = c.price || c.trigger;
    ASSERT_EQ(sim->got.size(), sent ? 1u : 0u) << int(c.type) << " change state " << int(c.change_state);
    if (!sent) continue;
    const sdk::OrderIntent& in = sim->got[0].intent;
    EXPECT_EQ(in.kind, sdk::IntentKind::ChangeOrder);
    EXPECT_EQ(in.change.order_id, 21u) << "the first working order, never the next one";
    EXPECT_EQ(in.change.price, c.price);
    EXPECT_EQ(in.change.trigger, c.trigger);
    EXPECT_FALSE(in.change.quantity) << "the size stays";
  }
}

// An order check on a chart without a route of its own binds that chart to account session 1
// and trades there, also before that session is there; a chart routed to the paper account
// keeps its route and nothing is sent, and a check name the family does not know binds
// nothing. A route choice reaches only its own panel.
TEST_F(TradeDeskTest, OrderChecksBindAnUnroutedChartAndRouteChoicesKeepToTheirPanel) {
  open();
  uint64_t chart = 0;
  for (const auto& [id, slot] : app->panels)
    if (!chart && slot.host && slot.host->panel && slot.host->panel->kind() == "chart") chart = id;
  ASSERT_NE(chart, 0u);
  const uint32_t inst = app->panels.at(chart).host->panel->data_source().instruments.at(0);
  app->trade->last_price[inst] = 10'000;
  struct Case {
    bool session_there;
    std::optional<OrderRoute> before;
    std::optional<OrderRoute> after;
    size_t sent;
    const char* id = "live.check_buy";
  };
  // An unrouted chart is bound to session 1 even before that session is there: once it
  // starts, the chart's orders go to it.
  const Case cases[] = {
      {true, std::nullopt, OrderRoute{1, 1}, 1},
      {true, OrderRoute{0, 1}, OrderRoute{0, 1}, 0},
      {false, std::nullopt, OrderRoute{1, 1}, 0},
      {true, std::nullopt, std::nullopt, 0, "live.check_sell"},
      {false, std::nullopt, std::nullopt, 0, "live.check_buys:2"},
  };
  for (const Case& c : cases) {
    auto session = std::make_shared<RecordingSession>(1, false);
    app->trade->sessions.clear();
    if (c.session_there) app->trade->sessions = {session};
    app->trade->panel_routes.clear();
    if (c.before) set_panel_order_route(*app, chart, *c.before);
    run_command(*app, c.id);
    EXPECT_EQ(session->got.size(), c.sent) << c.id << " " << c.session_there;
    const auto it = app->trade->panel_routes.find(chart);
    EXPECT_EQ(it == app->trade->panel_routes.end() ? std::nullopt : std::optional(it->second), c.after)
        << c.id << " " << c.session_there;
    if (c.sent && !session->got.empty()) {
      EXPECT_EQ(session->got[0].intent.order.instrument, inst);
      EXPECT_EQ(session->got[0].intent.order.side, sdk::kSideBuy);
    }
  }
  // The target and stop checks are exits: they only close the long position (last 10,000,
  // an offset of 200); the buy and limit checks open one.
  auto sim = std::make_shared<RecordingSession>(1, false);
  app->trade->sessions = {sim};
  sim->held.positions = {{inst, 5}};
  struct Order {
    const char* id;
    sdk::IntentOrderType type;
    uint8_t side, reduce_only, time_in_force;
    int64_t price, trigger;
  };
  const Order orders[] = {
      {"live.check_buy", sdk::IntentOrderType::Market, sdk::kSideBuy, 0, 2, 0, 0},
      {"live.check_limit", sdk::IntentOrderType::Limit, sdk::kSideBuy, 0, 1, 9'800, 0},
      {"live.check_target", sdk::IntentOrderType::Limit, sdk::kSideSell, 1, 1, 10'200, 0},
      {"live.check_stop", sdk::IntentOrderType::StopLimit, sdk::kSideSell, 1, 1, 9'751, 9'800},
  };
  for (const Order& o : orders) {
    sim->got.clear();
    run_command(*app, o.id);
    ASSERT_EQ(sim->got.size(), 1u) << o.id;
    const sdk::OrderRequest& r = sim->got[0].intent.order;
    EXPECT_EQ(r.type, o.type) << o.id;
    EXPECT_EQ(r.side, o.side) << o.id;
    EXPECT_EQ(r.reduce_only, o.reduce_only) << o.id;
    EXPECT_EQ(r.time_in_force, o.time_in_force) << o.id;
    const auto sent = paper_messages(sim->got[0]);
    ASSERT_EQ(sent.size(), 1u) << o.id;
    const auto* entry = std::get_if<oms::MsgNew>(&sent[0]);
    ASSERT_TRUE(entry) << o.id;
    EXPECT_EQ(uint8_t(entry->request.time_in_force), o.time_in_force) << o.id << " reaches the broker's order";
    EXPECT_EQ(r.price, o.price) << o.id;
    EXPECT_EQ(r.trigger, o.trigger) << o.id;
    if (o.reduce_only) EXPECT_EQ(r.quantity, 5) << o.id << " closes the whole position";
  }
  // A route choice from a panel that has been closed since routes nothing; without a
  // panel it routes every trading panel.
  app->trade->panel_routes.clear();
  run_command(*app, "live.select_sim", shell::layout_next_panel_id(app->layout));
  EXPECT_TRUE(app->trade->panel_routes.empty());
  run_command(*app, "live.select_sim");
  EXPECT_EQ(app->trade->panel_routes.count(chart), 1u);
  EXPECT_EQ(app->trade->panel_routes.count(dom), 1u);
}

// Whether an order is asked first follows the panel's account, so the chart menu's note and the
// accounts tab's words say what the answer rule will do.
TEST_F(TradeDeskTest, WhatAsksFirstFollowsThePanelsAccountAndTheSettings) {
  open();
  auto sim = std::make_shared<RecordingSession>(1, false);
  auto real = std::make_shared<RecordingSession>(2, true);
  app->trade->sessions = {sim, real};
  struct Case {
    const char* what;
    OrderRoute route;
    bool confirm;
    bool sent_before;
    OrderActionKind kind;
    bool asks;
  };
  const Case cases[] = {
      {"paper, confirmations on", {}, true, false, OrderActionKind::Place, true},
      {"paper, one-click", {}, false, false, OrderActionKind::Place, false},
      {"a fresh simulated session asks its first order", {1, 1}, false, false, OrderActionKind::Place, true},
      {"but not a cancel", {1, 1}, false, false, OrderActionKind::CancelAll, false},
      {"a simulated session that received orders", {1, 1}, false, true, OrderActionKind::Place, false},
      {"a real account without the acknowledgement", {1, 2}, false, true, OrderActionKind::Place, true},
      {"a real account, confirmations on", {1, 2}, true, true, OrderActionKind::CancelAll, true},
      {"a session that is gone trades on paper", {1, 9}, false, false, OrderActionKind::Place, false},
  };
  for (const Case& c : cases) {
    (void)shell::shell_settings_set_text(app->settings, "trading.confirm", core::JsonValue::boolean(c.confirm));
    sim->got.assign(c.sent_before ? 1 : 0, OrderAction{});
    real->got = sim->got;
    set_panel_order_route(*app, dom, c.route);
    EXPECT_EQ(order_asks_first(*app, dom, c.kind), c.asks) << c.what;
  }
}

// A ladder routed to a live session draws that session's position and orders,
// never the paper account's; a real account with no broker mirror is not known.
// The practice account's working orders drawn on a ladder are those with a price: a
// triggered stop whose remainder waits for the book as a market order has no place on the
// price scale and gets no marker, as a live session's market order gets none.
TEST_F(TradeDeskTest, APracticeOrderWithoutAPriceIsNotDrawn) {
  open();
  const uint32_t inst = ladder().model().settings.instrument;
  engine::AccountSnapshot snap;
  oms::OrderRow limit;
  limit.id = 21, limit.instrument_id = inst, limit.qty = 1, limit.limit_price = 1000;
  limit.order_type = oms::OrderType::Limit;
  oms::OrderRow remainder;  // a stop that triggered: a market order now, no price
  remainder.id = 22, remainder.instrument_id = inst, remainder.qty = 1;
  remainder.order_type = oms::OrderType::Market, remainder.side = oms::Side::Sell;
  snap.orders = {limit, remainder};
  app->trade->impl->paper = snap;
  app->trade->impl->handed.erase(dom);
  feed_trade_snapshots(*app);
  ASSERT_TRUE(app->trade->impl->handed.count(dom));
  const sdk::TradeSnapshot& s = *app->trade->impl->handed.at(dom).second;
  ASSERT_EQ(s.orders.size(), 1u);
  EXPECT_EQ(s.orders[0].id, 21u);
  EXPECT_EQ(s.orders[0].price, 1000);
}

// The position line's profit is the open position's: money realised earlier on the same
// instrument today (a closed trade) is not this position's profit.
TEST_F(TradeDeskTest, APracticePositionShowsItsOpenProfitNotTheDaysRealisedMoney) {
  open();
  const uint32_t inst = ladder().model().settings.instrument;
  engine::AccountSnapshot snap;
  oms::OmsPositionSnapshot held;  // bought again at 110 after a closed trade that made 10.00
  held.instrument_id = inst, held.position = 1, held.cost = 110;
  held.realised = 10'000'000, held.unrealised = -1'000'000;
  snap.positions = {held};
  app->trade->impl->paper = snap;
  app->trade->impl->handed.erase(dom);
  feed_trade_snapshots(*app);
  ASSERT_TRUE(app->trade->impl->handed.count(dom));
  const sdk::TradeSnapshot& s = *app->trade->impl->handed.at(dom).second;
  ASSERT_TRUE(s.position);
  EXPECT_EQ(s.position->pnl, -1'000'000) << "the position loses 1.00; the day's +10.00 is not its profit";
  EXPECT_DOUBLE_EQ(s.position->avg_entry, 110.0);
}

// A linked stop and target on a live session reach the chart and ladder as one pair.
TEST_F(TradeDeskTest, ASessionsLinkedPairReachesThePanelAsAPair) {
  open();
  const uint32_t inst = ladder().model().settings.instrument;
  auto sim = std::make_shared<RecordingSession>(1, false);
  sim->held.positions = {{inst, 2, 1000, 0}};
  AccountOrderRow stop{31, inst, 2, 990, 995, oms::OrderType::StopLimit, oms::Side::Sell};
  AccountOrderRow target{32, inst, 2, 1010, 0, oms::OrderType::Limit, oms::Side::Sell};
  AccountOrderRow single{33, inst, 1, 1020, 0, oms::OrderType::Limit, oms::Side::Sell};
  stop.link = target.link = 7;
  sim->held.orders = {stop, target, single};
  app->trade->sessions = {sim};
  set_panel_order_route(*app, dom, OrderRoute{1, 1});
  app->trade->impl->handed.erase(dom);
  feed_trade_snapshots(*app);
  ASSERT_TRUE(app->trade->impl->handed.count(dom));
  const sdk::TradeSnapshot& s = *app->trade->impl->handed.at(dom).second;
  ASSERT_EQ(s.orders.size(), 3u);
  EXPECT_EQ(s.orders[0].pair_id, 7u);
  EXPECT_EQ(s.orders[1].pair_id, 7u);
  EXPECT_EQ(s.orders[2].pair_id, 0u) << "not a leg of a pair";
  const sdk::OverlayOrder* partner = sdk::pair_partner(s.orders, 31);
  ASSERT_NE(partner, nullptr);
  EXPECT_EQ(partner->id, 32u);
}

TEST_F(TradeDeskTest, ALadderRoutedToASessionDrawsThatSessionsPositionAndOrders) {
  open();
  const uint32_t inst = ladder().model().settings.instrument;
  buy_at_market(dom);  // a paper position first
  frame();
  frame_with_key(ImGuiKey_Enter, true);
  frame_with_key(ImGuiKey_Enter, false);
  ASSERT_TRUE(frames_until([&] { return paper_position() > 0; }));
  const auto handed = [&]() -> const sdk::TradeSnapshot& {
    frame();
    return *app->trade->impl->handed.at(dom).second;
  };
  ASSERT_TRUE(frames_until([&] { return app->trade->impl->handed.count(dom) && handed().position; }));
  EXPECT_EQ(handed().account, "Practice account");
  EXPECT_TRUE(handed().practice);  // the ladder keeps the practice account's realised profit

  auto sim = std::make_shared<RecordingSession>(1, false);
  app->trade->sessions = {sim};
  // The roles are judged against the price the quotes phase keeps, refreshed every frame: wait
  // until the engine's quotes give one, or a stand-in would be replaced by the real price.
  ASSERT_TRUE(frames_until([&] { return last_traded_price(*app, inst) > 0; }));
  const int64_t last = last_traded_price(*app, inst);
  // Far enough from the price that the running feed does not change the roles meanwhile.
  const int64_t d = std::max<int64_t>(last / 50, 10);
  sim->held.positions = {{inst, 2}, {inst + 1, 5}};
  sim->held.orders = {
      {11, inst, 2, last + d, 0, oms::OrderType::Limit, oms::Side::Sell},                 // a target above the price
      {12, inst, 2, last - 2 * d, last - d, oms::OrderType::StopLimit, oms::Side::Sell},  // the protective stop
      {13, inst, 1, last - d, 0, oms::OrderType::Limit, oms::Side::Sell},                 // closes at a loss
      {14, inst, 1, last - 2 * d, 0, oms::OrderType::Limit, oms::Side::Buy},              // adds to it
      {15, inst, 1, 0, 0, oms::OrderType::Market, oms::Side::Buy},                        // no price: not drawn
      {16, inst + 1, 1, last, 0, oms::OrderType::Limit, oms::Side::Buy},                  // another instrument
  };
  run_command(*app, "live.select_sim", dom);
  const sdk::TradeSnapshot& s = handed();
  EXPECT_EQ(s.account, "session 1");
  EXPECT_FALSE(s.practice);
  ASSERT_TRUE(s.position);
  EXPECT_EQ(s.position->quantity, 2) << "the session's position, not the paper one";
  EXPECT_EQ(s.position->pnl, 0) << "the route's open profit, also without an entry price";
  EXPECT_LE(s.position->avg_entry, 0);
  ASSERT_EQ(s.orders.size(), 4u);
  const std::pair<uint64_t, uint8_t> roles[] = {
      {11, sdk::kRoleTarget}, {12, sdk::kRoleStop}, {13, sdk::kRolePlain}, {14, sdk::kRolePlain}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(s.orders[i].id, roles[i].first);
    EXPECT_EQ(s.orders[i].role, roles[i].second) << roles[i].first;
  }
  EXPECT_EQ(s.orders[1].price, last - d) << "a stop sits at its trigger";
  EXPECT_EQ(s.orders[1].second_price, last - 2 * d);
  EXPECT_TRUE(s.synced);
  EXPECT_TRUE(s.can_protect);
  EXPECT_EQ(s.protection_note, kSimulatedPairNote);
  EXPECT_FALSE(s.single_protection_only);
  EXPECT_TRUE(s.refusal.empty());
  for (const sdk::OverlayOrder& o : s.orders) EXPECT_EQ(o.status, sdk::kStatusWorking) << o.id;
  // Once the broker refused a linked pair, one stop or one target may rest, and the chart
  // tells why when a second is drafted.
  sim->refused_pair = true;
  const sdk::TradeSnapshot& single = handed();
  EXPECT_TRUE(single.single_protection_only);
  EXPECT_EQ(single.protection_note,
            "The exchange did not accept a linked stop and target earlier in this session, so only ONE protective "
            "order (a stop or a target) can rest at a time.");
  sim->refused_pair = false;
  // While the session replaces the protection of the instrument, the chart and the ladder
  // refuse to change it again meanwhile: the snapshot carries the change's words.
  sim->changing_protection = "Updating protection: placing the new order.";
  EXPECT_EQ(handed().protection_status, "Updating protection: placing the new order.");
  sim->changing_protection.clear();
  EXPECT_EQ(handed().protection_status, "");

  // The target's change not answered yet by the broker: it shows as updating on the chart and
  // as waiting on the ladder (which will not move it again meanwhile).
  sim->held.orders[0].change_state = 2;
  const sdk::TradeSnapshot& changing = handed();
  ASSERT_EQ(changing.orders.size(), 4u);
  EXPECT_EQ(changing.orders[0].status, sdk::kStatusChanging);
  EXPECT_EQ(changing.orders[1].status, sdk::kStatusWorking);
  ASSERT_TRUE(ladder().model().orders);
  EXPECT_EQ(ladder().model().orders->items.at(0).state, 1) << "waiting for the broker's answer";
  sim->held.orders[0].change_state = 0;
  // The ticket's position row and the ladder's label read the same account: the session's size,
  // unpriced while the session keeps no average; the practice account's once routed back.
  const std::optional<RoutedPosition> on_session = route_position(*app, dom, inst);
  ASSERT_TRUE(on_session);
  EXPECT_EQ(on_session->size, 2);
  EXPECT_FALSE(on_session->priced);
  sim->state = sdk::LiveAccountState{};
  sim->state->positions.push_back({-3, 100.4, 0, -2'000'000, inst});
  const std::optional<RoutedPosition> priced = route_position(*app, dom, inst);
  ASSERT_TRUE(priced);
  EXPECT_EQ(priced->size, -3);
  EXPECT_TRUE(priced->priced);
  EXPECT_EQ(static_cast<int64_t>(priced->cost), -301) << "size x average, rounded";
  EXPECT_EQ(priced->pnl, -2'000'000);
  sim->state->positions.clear();
  EXPECT_FALSE(route_position(*app, dom, inst)) << "flat on the session, whatever the practice account holds";
  sim->state.reset();
  run_command(*app, "live.select_paper", dom);
  ASSERT_TRUE(frames_until([&] { return route_position(*app, dom, inst).has_value(); }))
      << "the practice account's position";
  const std::optional<RoutedPosition> paper = route_position(*app, dom, inst);
  EXPECT_GT(paper->size, 0);
  EXPECT_TRUE(paper->priced);
  run_command(*app, "live.select_sim", dom);

  // Flat on the session: nothing to protect.
  sim->held.positions.clear();
  EXPECT_FALSE(handed().position);
  EXPECT_EQ(handed().refusal, "There is no position to protect.");

  // A real account without its broker's mirror: the state is not known, no position is shown.
  auto real = std::make_shared<RecordingSession>(1, true);
  real->broker = false;
  real->held.positions = {{inst, -3}};
  app->trade->sessions = {real};
  EXPECT_FALSE(handed().position);
  EXPECT_EQ(handed().refusal, "The state of session 1 is not known right now (it is syncing).");
  EXPECT_FALSE(handed().can_protect);

  // Back on paper: the practice account's position again.
  run_command(*app, "live.select_paper", dom);
  EXPECT_EQ(handed().account, "Practice account");
  EXPECT_EQ(handed().position->quantity, paper_position());
}

// The account tables' row buttons on the simulated broker, each through the panel's order
// road (its route, the account's limits and arming, the question naming SIM): Half, Add a
// stop, Move it, Change its size, Cancel it, Reverse, Close a size, Flatten with a waiting
// target, Cancel all; and a refusal of the account comes back in its words.
TEST_F(TradeDeskTest, TheAccountTablesRowButtonsTradeTheSimulatedBroker) {
  open();
  LiveAccountsState& st = live_accounts_state(*app);
  st.auto_sim_broker = st.auto_sim_ready = true;
  ASSERT_TRUE(frames_until([&] { return !app->trade->sessions.empty(); }));
  auto* sim = dynamic_cast<SimAccountSession*>(app->trade->sessions.front().get());
  ASSERT_TRUE(sim);
  ASSERT_TRUE(frames_until([&] { return sim->status().armed == 1 && sim->status().limits_set == 1; }));
  run_command(*app, "live.select_sim", dom);
  const uint32_t inst = ladder().model().settings.instrument;
  const std::vector<core::Instrument> list = app->connection->live->api->list_instruments();
  const core::Instrument* in = nullptr;
  for (const core::Instrument& i : list)
    if (i.id == inst) in = &i;
  ASSERT_TRUE(in);
  ASSERT_TRUE(frames_until([&] { return app->trade->last_price.count(inst) && app->trade->last_price[inst] > 0; }));
  const int64_t lot = instrument_lot(list, inst);
  // Three of the ladder's sizes, whole lots: well inside the default limits of one unit an order.
  const int64_t size = std::max<int64_t>(sdk::dom_order_size(ladder().model()) / lot, 1) * lot * 3;
  const AccountHeader h{"Simulated broker", {"LIVE", 0}, nullptr, false, true};
  auto position = [&]() -> std::optional<PositionRow> {
    const auto rows = collect_session_position_rows(sim->rows(), h, list, {});
    for (const PositionRow& p : rows)
      if (p.instrument == inst) return p;
    return std::nullopt;
  };
  auto orders = [&] { return collect_session_order_rows(sim->rows(), h, list); };
  // One button press: the question names the simulated broker; Enter answers it.
  auto press = [&](const sdk::OrderIntent& intent) {
    UiAction a = ui_panel_command({}, dom);
    a.kind = UiActionKind::OrderAction;
    a.order = std::make_shared<const sdk::OrderIntent>(intent);
    apply_ui_action(*app, std::move(a));
    if (!app->trade->pending) return;
    EXPECT_TRUE(app->trade->pending->question.starts_with("LIVE: ")) << app->trade->pending->question;
    frame();
    frame_with_key(ImGuiKey_Enter, true);
    frame_with_key(ImGuiKey_Enter, false);
    EXPECT_FALSE(app->trade->pending);
  };
  auto price_text = [&](int64_t ticks) { return format_fixed_product(in->tick_units, in->price_exp, ticks); };

  sdk::OrderIntent buy;
  buy.order = {size, 0, 0, inst, sdk::IntentOrderType::Market, sdk::kSideBuy};
  press(buy);
  ASSERT_TRUE(frames_until([&] { return position() && position()->qty == size; }));

  // Half: half the position in whole lots.
  const std::optional<int64_t> half = half_size(size, lot);
  ASSERT_TRUE(half);
  press(close_part_intent(inst, *half));
  ASSERT_TRUE(frames_until([&] { return position() && position()->qty == size - *half; }))
      << "held " << (position() ? position()->qty : 0) << " of " << size << ", half " << *half << "; "
      << testing::PrintToString(toast_texts())
      << testing::PrintToString(engine::live::live_session_lines(sim->session()));
  const int64_t held = size - *half;

  // Add a stop 1% under the price, Move it to 1.5%, Change its size, then Cancel it.
  const int64_t last = app->trade->last_price[inst];
  auto added =
      protection_intent(list, *position(), find_protection(orders(), *position()), true, price_text(last - last / 100));
  ASSERT_TRUE(added);
  press(*added);
  ASSERT_TRUE(frames_until([&] { return find_protection(orders(), *position()).stop.found; }));
  const ProtectionInfo found = find_protection(orders(), *position());
  EXPECT_EQ(found.stop.ticks, last - last / 100);
  auto moved = protection_intent(list, *position(), found, true, price_text(last - last / 66));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->kind, sdk::IntentKind::ChangeOrder);
  press(*moved);
  ASSERT_TRUE(frames_until([&] {
    const auto p = find_protection(orders(), *position());
    return p.stop.found && p.stop.ticks == last - last / 66;
  })) << "the stop moved "
      << testing::PrintToString(toast_texts())
      << testing::PrintToString(engine::live::live_session_lines(sim->session()));
  OrderRow stop_row;
  for (const OrderRow& o : orders())
    if (o.id == found.stop.order_id) stop_row = o;
  ASSERT_EQ(stop_row.type, "Stop");
  auto changed = change_order_intent(list, stop_row, "", fixed_to_string_trimmed(in->qty_exp, lot));
  ASSERT_TRUE(changed);
  press(*changed);
  ASSERT_TRUE(frames_until([&] {
    for (const OrderRow& o : orders())
      if (o.id == found.stop.order_id) return o.qty == lot;
    return false;
  })) << "the stop's size changed";
  press(cancel_order_intent(found.stop.order_id));
  ASSERT_TRUE(frames_until([&] { return orders().empty(); }));

  // Reverse, then Close a size typed larger than the position: it closes the whole of it.
  press(reverse_intent(inst));
  ASSERT_TRUE(frames_until([&] { return position() && position()->qty == -held; }));
  auto close = close_size_intent(list, *position(), fixed_to_string_trimmed(in->qty_exp, 10 * held));
  ASSERT_TRUE(close);
  EXPECT_EQ(close->quantity, held);
  press(*close);
  ASSERT_TRUE(frames_until([&] { return !position(); }));

  // Flatten with a waiting target: the target goes, then the position.
  press(buy);
  ASSERT_TRUE(frames_until([&] { return position() && position()->qty == size; }));
  auto target = protection_intent(list, *position(), {}, false, price_text(last + last / 100));
  ASSERT_TRUE(target);
  press(*target);
  ASSERT_TRUE(frames_until([&] { return orders().size() == 1; }));
  press(flatten_intent(inst));
  ASSERT_TRUE(frames_until([&] { return !position() && orders().empty(); }));

  // Cancel all takes every waiting order of the account.
  sdk::OrderIntent resting;
  resting.order = {lot, last - last / 100, 0, inst, sdk::IntentOrderType::Limit, sdk::kSideBuy};
  press(resting);
  press(resting);
  ASSERT_TRUE(frames_until([&] { return orders().size() == 2; }));
  press(cancel_all_intent());
  ASSERT_TRUE(frames_until([&] { return orders().empty(); }));

  // Above the largest single order: the account refuses in its own words.
  app->toasts.clear();
  sdk::OrderIntent too_big = buy;
  int64_t unit = 1;
  for (uint8_t i = 0; i < in->qty_exp; ++i) unit *= 10;
  too_big.order.quantity = 2 * unit;
  press(too_big);
  EXPECT_TRUE(frames_until([&] {
    for (const Toast& t : app->toasts)
      if (t.text.find(risk_refusal_message(oms::RejectReason::MaxOrderQty)) != std::string::npos) return true;
    return false;
  })) << "the refusal toast";
}

// The line above an account table names the account in its badge's colour, as the badge is.
TEST(AccountTabHeader, TheNameIsInTheBadgesColour) {
  gui::test::HeadlessImGui gui(1280, 800);
  AccountHeader h;
  h.name = "Simulated broker";
  h.badge = {"SIM", 0xFF1F8FE9u};
  ImGui::NewFrame();
  ImGui::SetNextWindowSize(ImVec2(900, 200));
  ImGui::Begin("table");
  account_tab_header(h, "fills", false, ThemePalette{});
  ImDrawList* dl = ImGui::GetWindowDrawList();
  size_t in_badge_colour = 0;
  for (const ImDrawVert& v : dl->VtxBuffer) in_badge_colour += v.col == h.badge.color;
  ImGui::End();
  ImGui::EndFrame();
  // Four corners a glyph: "SIM" and the name's letters (blanks draw nothing).
  const size_t letters = 3 + std::count_if(h.name.begin(), h.name.end(), [](char c) { return c != ' '; });
  EXPECT_EQ(in_badge_colour, 4 * letters);
}

// The one-click mark above a positions or orders table is a label on its own background: the
// pointer resting on it leaves its colours as they are, and Tab does not stop on it.
TEST(AccountTabHeader, TheOneClickMarkIsALabelThatKeepsItsColoursUnderThePointer) {
  gui::test::HeadlessImGui gui(1280, 800);
  AccountHeader h;
  h.name = "Paper account";
  h.badge = {"PAPER", 0xFF9AD27Fu};
  ThemePalette pal{};
  pal.warning_fill = 0xFF2050E0u;
  pal.warning_text = 0xFFFFFFFFu;
  ImVec2 lo, hi;
  bool focusable = true;
  size_t in_fill = 0, hover_fill = 0;
  for (int frame = 0; frame < 3; ++frame) {
    gui::test::begin_frame((lo.x + hi.x) / 2, (lo.y + hi.y) / 2, false, 0, "host");
    const ImU32 hovered = ImGui::GetColorU32(ImGuiCol_ButtonHovered);
    account_tab_header(h, "positions", true, pal);
    lo = ImGui::GetItemRectMin();
    hi = ImGui::GetItemRectMax();
    focusable = !(ImGui::GetItemFlags() & ImGuiItemFlags_NoNav) && ImGui::GetItemID() != 0;
    in_fill = hover_fill = 0;
    for (const ImDrawVert& v : ImGui::GetWindowDrawList()->VtxBuffer) {
      const bool inside = v.pos.x >= lo.x - 1 && v.pos.x <= hi.x + 1 && v.pos.y >= lo.y - 1 && v.pos.y <= hi.y + 1;
      if (!inside) continue;
      in_fill += v.col == pal.warning_fill;
      hover_fill += v.col == hovered;
    }
    ImGui::End();
    ImGui::EndFrame();
  }
  EXPECT_GT(hi.x - lo.x, ImGui::CalcTextSize(" ONE-CLICK ").x - 0.5f) << "the mark is drawn";
  EXPECT_GT(in_fill, 0u) << "its background stays the one-click background under the pointer";
  EXPECT_EQ(hover_fill, 0u) << "no hovered-button fill";
  EXPECT_FALSE(focusable) << "a label, not a button Tab stops on";
}

}  // namespace
}  // namespace qx::app
