// The App's order road, continued: one-click trading follows "trading.confirm" on
// every ladder and chart, ladders take their automatic rows, every sent order is
// answered, disconnecting drops the routes, and the kill switch presses every session.
#include "app/trading/tests/trade_desk_fixture.hpp"

namespace qx::app {
namespace {

TEST_F(TradeDeskTest, OneClickFollowsTheConfirmSettingOnEveryLadderAndChart) {
  open();
  EXPECT_FALSE(ladder().model().settings.one_click) << "confirmations are on by default";
  // {"one_click": true} turns "trading.confirm" off and the ladders' one-click on.
  core::JsonValue patch = core::JsonValue::object();
  core::json_object_insert(patch, "one_click", core::JsonValue::boolean(true));
  apply_ui_action(*app, ui_panel_patch(patch, dom));
  auto confirm = shell::settings_get_value(app->settings, "trading.confirm");
  ASSERT_TRUE(confirm && confirm->is_bool());
  EXPECT_FALSE(confirm->b);
  frame();
  EXPECT_TRUE(ladder().model().settings.one_click);
  // Charts trade from their book and price scale too: they follow it as well.
  auto charts_one_click = [&] {
    std::vector<bool> out;
    for (const auto& [id, slot] : app->panels)
      if (slot.host && slot.host->panel)
        if (auto* c = sdk::panel_as<sdk::ChartPanel>(*slot.host->panel)) out.push_back(c->state().settings.one_click);
    return out;
  };
  ASSERT_FALSE(charts_one_click().empty());
  for (bool on : charts_one_click()) EXPECT_TRUE(on);
  // With one-click on an order goes out at once.
  buy_at_market(dom);
  EXPECT_FALSE(app->trade->pending);
  ASSERT_TRUE(frames_until([&] { return paper_position() > 0; }));
  // Back on: every ladder asks again and clicks only choose prices.
  (void)shell::shell_settings_set_text(app->settings, "trading.confirm", core::JsonValue::boolean(true));
  frame();
  EXPECT_FALSE(ladder().model().settings.one_click);
  for (bool on : charts_one_click()) EXPECT_FALSE(on);
  buy_at_market(dom);
  EXPECT_TRUE(app->trade->pending);

  // "Don't ask again" ticked and confirmed turns confirmations off.
  app->trade->confirm_dont_ask_again = true;
  frame();
  frame_with_key(ImGuiKey_Enter, true);
  frame_with_key(ImGuiKey_Enter, false);
  confirm = shell::settings_get_value(app->settings, "trading.confirm");
  EXPECT_FALSE(confirm->b);
  EXPECT_FALSE(app->trade->confirm_dont_ask_again) << "the box is clear at the next question";
  frame();
  EXPECT_TRUE(ladder().model().settings.one_click);
  // Settings given to the ladder another way (a template comes with one-click off) are
  // brought back in line with the setting at the next frame.
  core::JsonValue off = core::JsonValue::object();
  core::json_object_insert(off, "one_click", core::JsonValue::boolean(false));
  ASSERT_TRUE(sdk::panel_host_sync(*app->panels.at(dom).host, off));
  ASSERT_FALSE(ladder().model().settings.one_click);
  frame();
  EXPECT_TRUE(ladder().model().settings.one_click);
}

TEST_F(TradeDeskTest, OneClickConsentIsAnsweredOnlyByItsButtonsOrEscape) {
  open();
  ask_one_click_consent(*app, dom);
  ASSERT_TRUE(app->trade->one_click_request);
  app->trade->one_click_dont_show = true;
  frame();
  frame_with_key(ImGuiKey_Enter, true);  // Enter does not answer this window
  frame_with_key(ImGuiKey_Enter, false);
  EXPECT_TRUE(app->trade->one_click_request);
  frame_with_key(ImGuiKey_Escape, true);  // Escape cancels, as the Cancel button does
  frame_with_key(ImGuiKey_Escape, false);
  EXPECT_FALSE(app->trade->one_click_request);
  EXPECT_FALSE(ladder().model().settings.one_click) << "Escape leaves the switch off";
  auto hint = shell::settings_get_value(app->settings, "trading.one_click_hint_off");
  EXPECT_FALSE(hint && hint->is_bool() && hint->b) << "and saves nothing";
  ask_one_click_consent(*app, dom);
  ASSERT_TRUE(app->trade->one_click_request);
  EXPECT_FALSE(app->trade->one_click_dont_show) << "the box is clear at the next question";
  app->trade->one_click_dont_show = true;
  frame();
  frame();
  click(app->trade->consent_cancel_rect);
  EXPECT_FALSE(app->trade->one_click_request);
  EXPECT_FALSE(ladder().model().settings.one_click) << "Cancel leaves the switch off";
  hint = shell::settings_get_value(app->settings, "trading.one_click_hint_off");
  EXPECT_FALSE(hint && hint->is_bool() && hint->b) << "and saves nothing";
  // A request for a panel that closed is dropped, and so is what was kept for that panel.
  app->trade->one_click_request = 999'999;
  set_panel_order_route(*app, 999'999, OrderRoute{1, 1});
  frame();
  EXPECT_FALSE(app->trade->one_click_request);
  EXPECT_FALSE(app->trade->panel_routes.count(999'999));
}

// A ladder routed to a real account turns one-click on only with the
// acknowledgement ticked, and that acknowledgement is remembered for the run;
// the simulated broker needs none.
TEST_F(TradeDeskTest, OneClickOnARealAccountNeedsTheAcknowledgement) {
  open();
  auto real = std::make_shared<RecordingSession>(2, true);
  auto sim = std::make_shared<RecordingSession>(3, false);
  app->trade->sessions = {real, sim};
  set_panel_order_route(*app, dom, OrderRoute{1, 2});
  auto press_turn_on = [&] {
    frame();
    frame();
    click(app->trade->consent_turn_on_rect);
  };
  ask_one_click_consent(*app, dom);
  press_turn_on();
  EXPECT_TRUE(app->trade->one_click_request) << "without the acknowledgement the button does nothing";
  EXPECT_FALSE(ladder().model().settings.one_click);
  app->trade->one_click_live_ack = true;
  press_turn_on();
  EXPECT_FALSE(app->trade->one_click_request);
  EXPECT_FALSE(app->trade->one_click_live_ack) << "asked again at the next request";
  EXPECT_TRUE(app->trade->one_click_consent_given);
  EXPECT_TRUE(ladder().model().settings.one_click);

  // Back off, then on again on the simulated broker: no acknowledgement, nothing remembered.
  (void)shell::shell_settings_set_text(app->settings, "trading.confirm", core::JsonValue::boolean(true));
  frame();
  app->trade->one_click_consent_given = false;
  set_panel_order_route(*app, dom, OrderRoute{1, 3});
  ask_one_click_consent(*app, dom);
  press_turn_on();
  EXPECT_FALSE(app->trade->one_click_request);
  EXPECT_FALSE(app->trade->one_click_consent_given);
  EXPECT_TRUE(ladder().model().settings.one_click);
}

TEST_F(TradeDeskTest, ALadderGetsItsAutomaticRowsOncePerConnection) {
  open();
  const shell::DockPanel* leaf = shell::layout_find_panel(app->layout, dom);
  ASSERT_NE(leaf, nullptr);
  const auto instrument = shell::layout_panel_instrument(app->layout, dom);
  ASSERT_TRUE(instrument);
  app->trade->last_price[*instrument] = 6'500'000;
  frame();
  leaf = shell::layout_find_panel(app->layout, dom);
  const core::JsonValue* automatic = core::json_object_get(leaf->settings, "auto_rows");
  const core::JsonValue* ticks = core::json_object_get(leaf->settings, "ticks_per_row");
  ASSERT_TRUE(automatic && ticks);
  EXPECT_TRUE(automatic->b);
  EXPECT_EQ(ticks->i, 1) << "practice data keeps one tick a row";
  EXPECT_TRUE(app->trade->auto_rows_done.count({dom, *instrument}));
  // A row size the user picks stops the automatic one, also after a reconnection.
  core::JsonValue patch = core::JsonValue::object();
  core::json_object_insert(patch, "ticks_per_row", core::JsonValue::integer(4));
  apply_ui_action(*app, ui_panel_patch(patch, dom));
  leaf = shell::layout_find_panel(app->layout, dom);
  EXPECT_EQ(core::json_object_get(leaf->settings, "ticks_per_row")->i, 4);
  EXPECT_FALSE(core::json_object_get(leaf->settings, "auto_rows")->b);
  app->trade->auto_rows_done.clear();
  frame();
  EXPECT_EQ(core::json_object_get(shell::layout_find_panel(app->layout, dom)->settings, "ticks_per_row")->i, 4);
}

// A new connection may number its instruments otherwise (another workspace's table): the
// prices of the old one are forgotten, so no ladder sizes its rows from another symbol's
// price before the new connection's quotes arrive.
TEST_F(TradeDeskTest, ANewConnectionForgetsThePricesOfTheOldOne) {
  open();
  const auto instrument = shell::layout_panel_instrument(app->layout, dom);
  ASSERT_TRUE(instrument);
  ASSERT_TRUE(frames_until([&] { return app->trade->last_price.count(*instrument) > 0; }));
  constexpr uint32_t kUnlisted = 999;  // a number the connection does not list
  app->trade->last_price[kUnlisted] = 6'500'000;
  frame();
  EXPECT_EQ(app->trade->last_price.count(kUnlisted), 1u) << "the same connection keeps what it has";
  ++app->connection->generation;
  frame();
  EXPECT_EQ(app->trade->last_price.count(kUnlisted), 0u);
}

// Two ladders waiting for their automatic rows both get them in the same frame.
TEST_F(TradeDeskTest, EveryLadderGetsItsAutomaticRowsInTheSameFrame) {
  open();
  const shell::DockPanel* leaf = shell::layout_find_panel(app->layout, dom);
  ASSERT_NE(leaf, nullptr);
  shell::DockPanel second = *leaf;
  second.id = shell::layout_next_panel_id(app->layout);
  second.settings = core::JsonValue::object();
  ASSERT_TRUE(shell::layout_add_panel(app->layout, dom, shell::SplitDirection::Horizontal, true, 0.5f, second));
  app->rebuild_all_panels(false);
  app->note_layout_changed();
  ASSERT_TRUE(frames_until([&] {
    auto it = app->panels.find(second.id);
    return it != app->panels.end() && it->second.host && it->second.host->panel;
  }));
  const auto instrument = shell::layout_panel_instrument(app->layout, dom);
  ASSERT_TRUE(instrument);
  ASSERT_EQ(shell::layout_panel_instrument(app->layout, second.id), instrument);
  app->trade->auto_rows_done.clear();
  app->trade->last_price[*instrument] = 6'500'000;
  frame();
  EXPECT_TRUE(app->trade->auto_rows_done.count({dom, *instrument}));
  EXPECT_TRUE(app->trade->auto_rows_done.count({second.id, *instrument}));
  for (const uint64_t id : {dom, second.id}) {
    const core::JsonValue* automatic =
        core::json_object_get(shell::layout_find_panel(app->layout, id)->settings, "auto_rows");
    ASSERT_TRUE(automatic) << id;
    EXPECT_TRUE(automatic->b) << id;
  }
}

// The check actions share the order checks' target chart: with no chart at all, a ladder
// action does nothing either.
TEST_F(TradeDeskTest, ALadderCheckActionNeedsAChartAsTheOrderChecksDo) {
  open();
  auto made = std::make_unique<test::RecordingPanel>();
  made->kind_name = "dom";
  test::RecordingPanel& spy = *made;
  auto host = sdk::panel_host_new(std::move(made), app->panel_control(), spsc::WakeSignal::create());
  ASSERT_TRUE(host.has_value());
  PanelSlot& slot = app->panels[0];  // the ladder with the smallest id
  slot.kind = "dom";
  slot.host = std::move(*host);
  run_command(*app, "live.check_ladder:order_menu");
  ASSERT_EQ(spy.actions, std::vector<std::string>{"order_menu"}) << "with a chart, the smallest ladder takes it";
  for (auto& [id, s] : app->panels)
    if (s.kind == "chart") s.host.reset();
  run_command(*app, "live.check_ladder:order_menu");
  EXPECT_EQ(spy.actions.size(), 1u) << "without a chart nothing happens";
  app->panels.erase(0);
}

// Every order sent keeps its own answer: two sent before either answers are both read, a
// refusal told in its words and an answer that is an error (the engine gave no reply) told
// as unanswered, so no order goes without a word.
TEST_F(TradeDeskTest, EachSentOrderIsAnsweredAndAnErrorIsToldAsUnanswered) {
  open_without_questions();
  const auto answered = [](sdk::OrderAnswer a) {
    auto slot = std::make_shared<sdk::CtlSlot<sdk::OrderAnswer>>();
    slot->deliver(std::move(a));
    return sdk::CtlHandle<sdk::OrderAnswer>(std::move(slot));
  };
  app->toasts.clear();
  app->trade->impl->order_replies.push_back(answered(std::unexpected(core::ApiError::engine_stopped())));
  app->trade->impl->order_replies.push_back(
      answered(oms::OmsReply{oms::OmsReject{oms::RejectReason::MaxPosition, 0, 0}}));
  frame();
  EXPECT_TRUE(app->trade->impl->order_replies.empty());
  EXPECT_TRUE(has_toast("The trading engine did not answer. Try again.")) << testing::PrintToString(toast_texts());
  EXPECT_TRUE(has_toast("Refused: the position would be bigger than your limit."))
      << testing::PrintToString(toast_texts());
}

// Disconnecting drops every account with its routes and the live window's selection, so
// the window does not keep a gone account as its choice for the next connection.
TEST_F(TradeDeskTest, DisconnectingDropsTheAccountsTheirRoutesAndTheSelection) {
  open();
  app->trade->sessions = {std::make_shared<RecordingSession>(1, false), std::make_shared<RecordingSession>(3, true)};
  run_command(*app, "live.select_sim", dom);
  ASSERT_FALSE(app->trade->panel_routes.empty());
  live_accounts_state(*app).selected_account = 3;
  run_command(*app, "live.disconnect");
  EXPECT_TRUE(app->trade->sessions.empty());
  EXPECT_TRUE(app->trade->panel_routes.empty());
  EXPECT_FALSE(live_accounts_state(*app).selected_account);
}

TEST_F(TradeDeskTest, KillSwitchPressesEverySessionWithItsMode) {
  open();
  run_command(*app, "live.kill");
  EXPECT_TRUE(app->toasts.empty()) << "no session, no toast";
  auto sim = std::make_shared<RecordingSession>(1, false);
  auto real = std::make_shared<RecordingSession>(2, true);
  app->trade->sessions = {sim};
  run_command(*app, "live.kill");
  EXPECT_EQ(sim->kills, (std::vector<uint8_t>{2}));
  EXPECT_TRUE(has_toast("Kill switch pressed: cancelling everything and closing positions."));
  app->trade->sessions = {sim, real};
  run_command(*app, "live.kill");
  EXPECT_EQ(sim->kills, (std::vector<uint8_t>{2, 2}));
  EXPECT_EQ(real->kills, (std::vector<uint8_t>{0}));
  // The command says the one sentence whatever the accounts; the status bar's button tells
  // that a real account keeps its positions.
  EXPECT_EQ(app->toasts.back().text, "Kill switch pressed: cancelling everything and closing positions.");
  EXPECT_FALSE(has_toast("Kill switch pressed: waiting orders are being cancelled."));
  press_every_kill_switch(*app, true);
  EXPECT_EQ(real->kills, (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(app->toasts.back().text, "Kill switch pressed: waiting orders are being cancelled.");
  // The preparation check sets the simulated session's limits, never a real one's.
  run_command(*app, "live.check_prepare");
  EXPECT_EQ(sim->limits, prepared_limits());
  EXPECT_EQ(sim->commands, (std::vector<std::pair<uint8_t, bool>>{{3, true}}));
  auto real1 = std::make_shared<RecordingSession>(1, true);
  app->trade->sessions = {real1};
  run_command(*app, "live.check_prepare");
  EXPECT_FALSE(real1->limits);
  run_command(*app, "live.check_arm_review");
  EXPECT_TRUE(real1->arm_review);
  EXPECT_TRUE(app->trade->live_window_open);
  // Route selection without session 1 raises the connect request.
  app->trade->sessions.clear();
  run_command(*app, "live.select_paper");
  EXPECT_TRUE(app->trade->live_connect_request);
}

// Every instrument of the connection has a price, not only those a ladder shows:
// the quotes view over all of them gives each its last trade.
TEST_F(TradeDeskTest, EveryInstrumentGetsAPriceWithoutALadder) {
  open();
  std::set<uint32_t> laddered;
  for (const auto& [id, slot] : app->panels)
    if (const auto* d = slot.host && slot.host->panel ? sdk::panel_as<sdk::DomPanel>(*slot.host->panel) : nullptr)
      laddered.insert(d->model().settings.instrument);
  const std::vector<core::Instrument> all = app->connection->live->api->list_instruments();
  std::vector<uint32_t> others;
  for (const core::Instrument& i : all)
    if (!laddered.count(i.id)) others.push_back(i.id);
  ASSERT_FALSE(others.empty()) << "the practice market lists instruments no ladder shows";
  const auto priced = [&] {
    for (uint32_t id : others)
      if (last_traded_price(*app, id) <= 0) return false;
    return true;
  };
  EXPECT_TRUE(frames_until(priced));
}

// The move check raises the first working order of the chart's instrument on the
// chart's session by the offset (2 % of the last price): a stop both its trigger and
// its limit; an order whose last change the venue has not answered is left alone.
// The trades of a price row are scanned on the engine's history lane: the request hands
// the scan over and returns at once (a row can take up to 2,000 engine calls of up to 2 s
// each); a later frame takes the answer into the list the trade popups show.
TEST_F(TradeDeskTest, ARowsTradesAreScannedOffTheWindowsThread) {
  open();
  const uint32_t inst = ladder().model().settings.instrument;
  app->trade->history.clear();
  request_trades_at_price(*app, dom, inst, 6'500'000, 10);
  ASSERT_EQ(app->trade->history.size(), 1u) << "the popup opens with the request";
  EXPECT_EQ(app->trade->history.back().answered_ns, 0) << "nothing answered inside the request";
  EXPECT_EQ(trade_popup_header(app->trade->history.back(), "65,000.00"),
            app->trade->history.back().request.symbol + " 65,000.00: 0 trades today, 0 in total");
  EXPECT_EQ(app->trade->impl->history_refreshes.size(), 1u) << "the scan is on its way";
  ASSERT_TRUE(frames_until([&] { return app->trade->history.back().answered_ns != 0; }));
  EXPECT_TRUE(app->trade->impl->history_refreshes.empty());
  EXPECT_EQ(app->trade->history.size(), 1u);
  EXPECT_EQ(app->trade->history.back().request.query.instrument_id, inst);

  // Without an engine to ask the popup still opens, empty; it is asked once there is one.
  app->trade->history.clear();
  auto live = std::move(app->connection->live);
  request_trades_at_price(*app, dom, inst, 6'500'000, 10);
  ASSERT_EQ(app->trade->history.size(), 1u);
  EXPECT_TRUE(app->trade->impl->history_refreshes.empty()) << "nothing to ask";
  EXPECT_TRUE(history_refresh_due(app->trade->history.back(), clock_now_ns()));
  app->connection->live = std::move(live);
  ASSERT_TRUE(frames_until([&] { return app->trade->history.back().answered_ns != 0; }));
  EXPECT_EQ(app->trade->history.size(), 1u);
}
}  // namespace
}  // namespace qx::app
