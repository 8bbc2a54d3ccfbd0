// The App's panel side, continued: hosted panels on a headless App, UI actions, the
// dispatcher and panel messages, and the clicks, double clicks and resting pointer
// on a panel's body.
#include "app/panels/tests/panels_fixture.hpp"

namespace qx::app {
namespace {

// ---- the App: hosted panels, UI actions, dispatcher and panel messages

class AppPanels : public HeadlessApp {
 protected:
  // Starts with practice data and a "chart" factory; every chart made is kept in `made`.
  // `also` names further kinds the recording panel stands in for.
  void start_with_charts(std::initializer_list<const char*> also = {}) {
    StartOptions o;
    o.practice = true;
    start(o);
    for (const char* kind : also)
      app->panel_factories.add(kind, [this, kind](const JsonValue& c) -> PanelCreateResult {
        auto p = std::make_unique<RecordingPanel>();
        p->kind_name = kind;
        if (auto err = p->apply_settings_json(c)) return std::unexpected(*err);
        made.push_back(p.get());
        return p;
      });
    app->panel_factories.add("chart", [this](const JsonValue& c) -> PanelCreateResult {
      auto p = std::make_unique<RecordingPanel>();
      if (auto err = p->apply_settings_json(c)) return std::unexpected(*err);
      made.push_back(p.get());
      return p;
    });
    frames_until_connected();
    // A cold engine may time out the first subscriptions: the App builds the panel again.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !app->panels.at(1).host && std::chrono::steady_clock::now() < until;)
      frame();
    frame();
  }
  RecordingPanel& chart() {
    PanelSlot& s = app->panels.at(1);
    EXPECT_TRUE(s.host) << s.error.value_or("");
    return static_cast<RecordingPanel&>(*s.host->panel);
  }
  std::vector<std::string> toast_texts() {
    std::vector<std::string> out;
    for (const auto& t : app->toasts) out.push_back(t.text);
    return out;
  }
  std::vector<RecordingPanel*> made;
};

TEST_F(AppPanels, ChartIsHostedWithItsDataBoundAndTheOtherMarketPanelsToo) {
  start_with_charts();
  RecordingPanel& c = chart();
  EXPECT_EQ(c.instrument, 1u) << "the link group's instrument";
  EXPECT_EQ(app->panels.at(1).host->records.size(), 1u) << "its need is subscribed";
  EXPECT_EQ(app->panels.at(1).shown_frame, app->frame_counter) << "its body was shown this frame";
  // The practice starter's DOM, tape and watchlist are built by the registered factories.
  for (const auto& [id, slot] : app->panels) {
    EXPECT_TRUE(slot.host) << slot.kind << ": " << slot.error.value_or("");
    EXPECT_FALSE(slot.error) << slot.kind;
  }
  EXPECT_EQ(app->panel_control(), app->panel_control());
}

// A layout panel of a kind this build has nothing registered under (a layout written by
// another build, a mistyped kind) does not start: its slot holds the creation's own error,
// which its tab shows as "This panel could not start: ...", and no panel is made for it.
TEST_F(AppPanels, APanelOfAKindNothingIsRegisteredUnderHoldsItsStartError) {
  start_with_charts();
  shell::DockLayout l = app->layout;
  shell::DockPanel odd;
  odd.kind = "nosuchpanel";
  odd.id = shell::layout_next_panel_id(l);
  const uint64_t id = odd.id;
  ASSERT_TRUE(shell::layout_add_panel(l, 1, shell::SplitDirection::Vertical, true, 0.5f, std::move(odd)));
  app->apply_workspace_layout(std::move(l));
  frame();
  ASSERT_TRUE(app->panels.count(id));
  const PanelSlot& slot = app->panels.at(id);
  EXPECT_FALSE(slot.host);
  EXPECT_EQ(slot.error, "nothing registered under nosuchpanel");
  // Built again (a rebuild of the one panel) it says the same.
  app->rebuild_panel(id);
  EXPECT_EQ(app->panels.at(id).error, "nothing registered under nosuchpanel");
  // The other panels start as ever. On a loaded machine the engine may answer one of them
  // late, a time-out the App tries again a second later: wait for that retry, then none of
  // them holds an error.
  const auto others_started = [&] {
    for (const auto& [other, s] : app->panels)
      if (other != id && !is_account_panel_kind(s.kind) && s.error && s.error_transient) return false;
    return true;
  };
  EXPECT_TRUE(frames_until(others_started)) << "a transient start error is built again";
  for (const auto& [other, s] : app->panels)
    if (other != id && !is_account_panel_kind(s.kind)) EXPECT_FALSE(s.error) << s.kind;
}

// A new layout reuses panel ids: what the old chart of id 1 asked the engine for (its
// history, its recent window, a study) and is still under way must not reach the new
// chart of id 1 when it comes: those are another panel's bars.
TEST_F(AppPanels, AnswersAskedForByTheReplacedPanelsNeverReachTheNewOnes) {
  start_with_charts();
  ASSERT_TRUE(app->panels.at(1).host);
  auto history = std::make_shared<sdk::CtlSlot<sdk::HistoryAnswer>>();
  auto window = std::make_shared<sdk::CtlSlot<sdk::HistoryAnswer>>();
  auto study = std::make_shared<sdk::CtlSlot<SeriesReply>>();
  app->engine_polls.history_slots[1] = {sdk::CtlHandle<sdk::HistoryAnswer>(history), 0};
  app->engine_polls.window_slots[1] = sdk::CtlHandle<sdk::HistoryAnswer>(window);
  app->engine_polls.study_slots[1] = sdk::CtlHandle<SeriesReply>(study);
  const size_t before = made.size();
  app->apply_workspace_layout(shell::DockLayout(app->layout));
  RecordingPanel& fresh = chart();
  ASSERT_NE(std::find(made.begin() + ptrdiff_t(before), made.end(), &fresh), made.end())
      << "the layout's chart of id 1 is a new panel";
  // The old requests answer now, with seven bars and seven rows of the old chart.
  engine::history::DetailAnswer old;
  old.bars.resize(7);
  history->deliver(old);
  window->deliver(old);
  study->deliver(std::vector<engine::SeriesBarRow>(7));
  for (int i = 0; i < 3; ++i) frame();
  for (const auto* answers : {&fresh.history_answers, &fresh.window_answers})
    EXPECT_EQ(std::count(answers->begin(), answers->end(), "bars 7"), 0) << ::testing::PrintToString(*answers);
  EXPECT_EQ(std::count(fresh.study_answers.begin(), fresh.study_answers.end(), "rows 7"), 0)
      << ::testing::PrintToString(fresh.study_answers);
  EXPECT_TRUE(history->closed() && window->closed() && study->closed()) << "the old requests are given up";
}

// A panel whose start the engine answered with a time-out or a busy answer (a cold engine
// under load) is built again a second later: it does not stay on its start error for the
// whole run. A start error of another kind stays until the panel is built anew.
TEST_F(AppPanels, APanelWhoseEngineTimedOutAtItsStartIsBuiltAgainASecondLater) {
  start_with_charts();
  int64_t base = 0;
  for (const bool transient : {true, false}) {
    base += 10'000'000'000;
    app->panel_retry_ns = base;  // the last look at failed panels
    PanelSlot& slot = app->panels.at(1);
    slot.host.reset();
    slot.error = "engine error: timed out";
    slot.error_transient = transient;
    app->retry_transient_panels(base + 999'999'999);
    EXPECT_FALSE(app->panels.at(1).host) << "not within the second";
    app->retry_transient_panels(base + 1'000'000'000);
    EXPECT_EQ(bool(app->panels.at(1).host), transient) << transient;
    EXPECT_EQ(app->panels.at(1).error.has_value(), !transient) << transient;
  }
}

// A patch the panel refuses is told as a toast and leaves the panel as it was; the layout
// still keeps the members it owns: a DOM's typed order size, and its rows stop following
// the automatic row size, while a refused value the panel reports reads as the panel holds it.
TEST_F(AppPanels, ARefusedPatchKeepsTheOrderSizeInTheLayout) {
  start_with_charts({"dom"});
  uint64_t dom = 0;
  for (const shell::DockPanel* p : shell::layout_all_panels(app->layout))
    if (p->kind == "dom") dom = p->id;
  ASSERT_NE(dom, 0u);
  ASSERT_TRUE(app->panels.at(dom).host);
  const size_t toasts = app->toasts.size();
  apply_ui_action(*app,
                  ui_panel_patch(*core::json_parse(R"({"order_size":"0.5","ticks_per_row":4,"instrument":-1})"), dom));
  ASSERT_GT(app->toasts.size(), toasts);
  EXPECT_NE(toast_texts().back().find("instrument must be a whole number"), std::string::npos) << toast_texts().back();
  const shell::DockPanel* leaf = shell::layout_find_panel(app->layout, dom);
  ASSERT_TRUE(leaf);
  const JsonValue* size = core::json_object_get(leaf->settings, "order_size");
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, JsonValue::string("0.5"));
  const JsonValue* rows = core::json_object_get(leaf->settings, "ticks_per_row");
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, JsonValue::integer(4));
  const JsonValue* automatic = core::json_object_get(leaf->settings, "auto_rows");
  ASSERT_TRUE(automatic);
  EXPECT_EQ(*automatic, JsonValue::boolean(false));
  const JsonValue* instrument = core::json_object_get(leaf->settings, "instrument");
  ASSERT_TRUE(instrument);
  EXPECT_NE(*instrument, JsonValue::integer(-1)) << "the refused value is not kept";
}

// Every message but a plain pointer move counts as a user action: a raw move with a
// button held (a drag) counts, one without does not.
TEST_F(AppPanels, MessagesCountAsUserActionsButPlainMoves) {
  start_with_charts();
  const struct Case {
    sdk::PanelEventKind kind;
    uint8_t button;
    uint64_t counted;
  } cases[] = {
      {sdk::PanelEventKind::Move, 0, 0},    {sdk::PanelEventKind::RawMove, 0, 0},  {sdk::PanelEventKind::RawMove, 1, 1},
      {sdk::PanelEventKind::RawMove, 2, 1}, {sdk::PanelEventKind::KeyChord, 0, 1}, {sdk::PanelEventKind::Command, 0, 1},
      {sdk::PanelEventKind::Drag, 0, 1},
  };
  for (const Case& c : cases) {
    sdk::PanelEvent e;
    e.kind = c.kind;
    e.button = c.button;
    const uint64_t before = app->ui_generation;
    ASSERT_TRUE(send_panel_message(*app, 1, e));
    EXPECT_EQ(app->ui_generation - before, c.counted) << int(c.kind) << " " << int(c.button);
  }
}

TEST_F(AppPanels, UiActionsApplyInPushOrderAfterTheDrawing) {
  start_with_charts();
  RecordingPanel& c = chart();
  c.events.clear();
  app->ui_actions.push_back(ui_panel_command("chart.zoom_in", 1));
  app->ui_actions.push_back(ui_run_command("nope.thing"));
  app->ui_actions.push_back(ui_panel_command("chart.zoom_out", 1));
  ASSERT_TRUE(c.events.empty()) << "nothing happens while queued";
  const uint64_t gen = app->ui_generation;
  drain_ui_actions(*app);
  ASSERT_EQ(c.events.size(), 2u);
  EXPECT_EQ(c.events[0].text, "chart.zoom_in");
  EXPECT_EQ(c.events[1].text, "chart.zoom_out");
  EXPECT_EQ(toast_texts().back(), "Not available yet: nope.thing");
  EXPECT_GE(app->ui_generation, gen + 4);
  EXPECT_TRUE(app->ui_actions.empty());

  // Swapping a panel with itself, or closing the main area's last panel, changes nothing.
  const shell::DockLayout before = app->layout;
  apply_ui_action(*app, ui_swap_panels(1, 1));
  EXPECT_EQ(app->layout, before);
  apply_ui_action(*app, ui_swap_panels(1, 2));
  EXPECT_NE(app->layout, before);
  apply_ui_action(*app, ui_swap_panels(1, 2));
  EXPECT_EQ(app->layout.root, before.root);
  const uint64_t panels = shell::layout_all_panel_ids(app->layout).size();
  for (uint64_t id : shell::layout_all_panel_ids(app->layout)) apply_ui_action(*app, ui_close_panel(id));
  EXPECT_EQ(shell::layout_all_panel_ids(app->layout).size(), 1u) << "of " << panels;
  EXPECT_EQ(app->panels.size(), 1u);

  // "@app" members are application settings; the panel's config stays.
  const uint64_t last = shell::layout_all_panel_ids(app->layout).front();
  const JsonValue cfg = shell::layout_find_panel(app->layout, last)->settings;
  apply_ui_action(*app, ui_panel_patch(J(R"({"@app":{"size_hot":true,"theme":"paper"}})"), last));
  EXPECT_EQ(shell::layout_find_panel(app->layout, last)->settings, cfg);
  auto v = shell::settings_get_value(app->settings, "appearance.size_hot");
  ASSERT_TRUE(v);
  EXPECT_EQ(S(*v), "true");
  // The panels paint with a stored member from their next frame, not after a restart.
  apply_ui_action(*app, ui_panel_patch(J(R"({"@app":{"number_detail":"full"}})"), last));
  ASSERT_TRUE(app->paint.chart_style);
  EXPECT_EQ(app->paint.chart_style->number_detail, 2);

  UiAction pick;
  pick.kind = UiActionKind::PickRangeStart;
  pick.panel = last;
  apply_ui_action(*app, pick);
  EXPECT_EQ(toast_texts().back(), kPickRangeToast);
  EXPECT_EQ(app->range_start_target, last);
}

TEST_F(AppPanels, LiquidationsSettingFollowsTheCharts) {
  start_with_charts();
  ASSERT_TRUE(shell::shell_settings_set_text(app->settings, "overlays.liquidations", core::JsonValue::boolean(true)));
  // Another chart that still shows the map keeps the setting on.
  run_command(*app, "panel.split_right", 1);
  const uint64_t other = *app->focused_panel;
  apply_ui_action(*app, ui_panel_patch(J(R"({"liq":{"on":true}})"), other));
  apply_ui_action(*app, ui_panel_patch(J(R"({"liq":{"on":false}})"), 1));
  EXPECT_EQ(S(*shell::settings_get_value(app->settings, "overlays.liquidations")), "true");
  apply_ui_action(*app, ui_panel_patch(J(R"({"liq":{"on":false}})"), other));
  EXPECT_EQ(S(*shell::settings_get_value(app->settings, "overlays.liquidations")), "false")
      << "the last chart showing it turned it off";
}

TEST_F(AppPanels, NestedPatchesKeepTheMembersTheyDoNotName) {
  start_with_charts();
  // Two cards' changes one after the other: the layout copy the panel is saved from holds both,
  // and whatever "heat" held before stays.
  apply_ui_action(*app, ui_panel_patch(J(R"({"heat":{"lo_pct":30}})"), 1));
  apply_ui_action(*app, ui_panel_patch(J(R"({"heat":{"dots":false},"margins":{"left":5}})"), 1));
  apply_ui_action(*app, ui_panel_patch(J(R"({"margins":{"right":7}})"), 1));
  const JsonValue& s = shell::layout_find_panel(app->layout, 1)->settings;
  const JsonValue* heat = core::json_object_get(s, "heat");
  ASSERT_TRUE(heat && heat->is_object());
  const JsonValue* lo = core::json_object_get(*heat, "lo_pct");
  const JsonValue* dots = core::json_object_get(*heat, "dots");
  ASSERT_TRUE(lo && dots);
  EXPECT_EQ(S(*lo), "30");
  EXPECT_EQ(S(*dots), "false");
  const JsonValue* margins = core::json_object_get(s, "margins");
  ASSERT_TRUE(margins);
  EXPECT_EQ(S(*margins), R"({"left":5,"right":7})");
}

TEST_F(AppPanels, QuickTourOnlyWhenTheFirstEngineComesEarly) {
  start_with_charts();
  ASSERT_TRUE(shell::shell_settings_set_text(app->settings, "general.show_tour", core::JsonValue::boolean(true)));
  // A test build opens it only when asked to start as a new user would.
  struct StartTour {
    StartTour() { setenv("QX_TEST_START_TOUR", "1", 1); }
    ~StartTour() { unsetenv("QX_TEST_START_TOUR"); }
  } start_tour;
  for (auto [frame, open] : {std::pair{uint64_t(5), false}, std::pair{uint64_t(4), true}}) {
    app->quick_tour_open = false;
    app->safety_limits_generation = UINT64_MAX;
    app->frame_counter = frame;
    ImGui::NewFrame();
    dialogs_pass(*app);
    ImGui::EndFrame();
    EXPECT_EQ(app->quick_tour_open, open) << "engine arriving in frame " << frame;
    EXPECT_EQ(app->safety_limits_generation, app->connection->generation);
  }
}

TEST_F(AppPanels, DispatcherForwardsPanelCommands) {
  start_with_charts();
  RecordingPanel& c = chart();
  c.events.clear();
  run_command(*app, "chart.draw_nothing_like_this");
  ASSERT_EQ(c.events.size(), 1u);
  EXPECT_EQ(c.events[0].text, "chart.draw_cursor") << "an unknown drawing id becomes the cursor tool";
  run_command(*app, "check.unheard_of");
  EXPECT_EQ(toast_texts().back(), "Not available yet: check.unheard_of");
  // Without a chart (the candles and the heat map closed): the group's toast, except for the silent ids.
  apply_ui_action(*app, ui_close_panel(1));
  apply_ui_action(*app, ui_close_panel(5));
  ASSERT_FALSE(shell::layout_find_panel(app->layout, 1));
  ASSERT_FALSE(shell::layout_find_panel(app->layout, 5));
  const size_t toasts = app->toasts.size();
  run_command(*app, "chart.draw_cancel");
  EXPECT_EQ(app->toasts.size(), toasts);
  run_command(*app, "chart.draw_fib");
  EXPECT_EQ(toast_texts().back(), kAddChartFirst);
}

TEST_F(AppPanels, TpoHoverInspectionFindsThePointOfControl) {
  start_with_charts();
  run_command(*app, "check.tpohover");
  EXPECT_EQ(toast_texts().back(), "check.tpohover: no market profile panel");
  RecordingPanel& c = chart();
  c.chart_type = "tpo";
  app->panels.at(1).rect = {100, 50, 300, 250};
  app->panels.at(1).points_to_pixels = 2;
  run_command(*app, "check.tpohover");
  EXPECT_EQ(toast_texts().back(), "check.tpohover: no cube under any point");
  // Cubes at x >= 40 pixels; the point of control from 100 pixels down.
  c.hover = [](float x, float y) -> std::optional<std::string> {
    if (x < 40) return std::nullopt;
    return y >= 100 ? "Point of control 65000" : "TPO A";
  };
  run_command(*app, "check.tpohover");
  ASSERT_TRUE(app->hover_probe);
  EXPECT_EQ(app->hover_probe->text, "Point of control 65000");
  EXPECT_EQ(app->hover_probe->x, 100 + 22.0f) << "the first grid column at 40 pixels or more";
  EXPECT_EQ(app->hover_probe->y, 50 + 50.0f);
}

// check.help: finds a DOM column header by its help title (any case, blanks
// trimmed) on a 2-point grid of the panel's top, rows first, and shows that
// header's help where it was found, in a card of its own.
TEST_F(AppPanels, HelpProbeShowsTheHeaderFoundByItsTitle) {
  start_with_charts({"dom"});
  uint64_t dom = 0;
  for (auto& [id, slot] : app->panels)
    if (slot.kind == "dom" && slot.host && !dom) dom = id;
  ASSERT_NE(dom, 0u);
  PanelSlot& slot = app->panels.at(dom);
  slot.rect = {100, 50, 500, 450};
  slot.points_to_pixels = 2;
  // Eight column titles 40 pixels wide along the top 20 pixels: column 2 is "Buyers", 3 "Sold".
  static_cast<RecordingPanel&>(*slot.host->panel).hit = [](float x, float y) {
    if (y >= 20 || x >= 320) return sdk::PanelHit{};
    return sdk::PanelHit{uint32_t(scene::PanelHitKind::ColumnTitle), 0, uint64_t(x / 40)};
  };
  struct Case {
    const char* arg;
    const char* title;  // none: the toast
    float x, y;
    const char* toast;
  };
  const Case cases[] = {
      {"Buyers", "Buyers", 100 + 40, 50 + 2, nullptr},
      {"  sOLD ", "Sold", 100 + 60, 50 + 2, nullptr},
      {"Nope", nullptr, 0, 0, "check.help:Nope: no such header"},
      {"Net", nullptr, 0, 0, "check.help:Net: no such header"},  // column 9 has no title drawn
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    chart_controls(*app).header_help_request.reset();
    run_command(*app, std::string("check.help:") + c.arg);
    const auto& req = chart_controls(*app).header_help_request;
    if (!c.title) {
      EXPECT_FALSE(req);
      EXPECT_EQ(toast_texts().back(), c.toast);
      continue;
    }
    ASSERT_TRUE(req);
    EXPECT_EQ(req->help.title, c.title);
    EXPECT_EQ(req->x, c.x);
    EXPECT_EQ(req->y, c.y);
  }
  // The request stays and is drawn at its point, frame after frame.
  run_command(*app, "check.help:Buyers");
  frame();
  frame();
  ASSERT_TRUE(chart_controls(*app).header_help_request);
  const ImGuiWindow* card = ImGui::FindWindowByName("##qx-header-help-tt--1");
  ASSERT_TRUE(card);
  EXPECT_TRUE(card->WasActive);
  EXPECT_EQ(card->Pos.x, 140);
  EXPECT_EQ(card->Pos.y, 52);
}

// A panel's text that is none of the three prefixed forms is a command id run in the
// panel's own context, whatever its prefix.
TEST_F(AppPanels, PanelRepliesRunAnyCommandInThePanelsContext) {
  start_with_charts();
  RecordingPanel& c = chart();
  auto reply = [](std::string text) {
    sdk::PanelResponse r;
    r.tag = sdk::kResponseCommand;
    r.command = std::move(text);
    return r;
  };
  for (const char* id : {"check.no_such_step", "app.no_such_step"}) {
    change_panel_setting(*app, 1, reply(id));
    EXPECT_EQ(toast_texts().back(), std::string("Not available yet: ") + id);
  }
  ASSERT_FALSE(app->trade->live_window_open);
  change_panel_setting(*app, 1, reply("live.panel"));
  EXPECT_TRUE(app->trade->live_window_open);
  EXPECT_FALSE(tk.closed);
  change_panel_setting(*app, 1, reply("app.quit"));
  EXPECT_TRUE(tk.closed);
  change_panel_setting(*app, 1, reply("fund.source_on 7"));
  EXPECT_EQ(toast_texts().back(), "European Central Bank is on.");
  EXPECT_EQ(S(*shell::settings_get_value(app->settings, "fund.sources.7.enabled")), "true");
  // The toast names the source as the panels and the source list do.
  for (const auto& [n, toast] : {std::pair{"60", "Kraken Futures is on."}, std::pair{"40", "CFTC is on."},
                                 std::pair{"77", "Your options feed is on."}}) {
    change_panel_setting(*app, 1, reply(std::string("fund.source_on ") + n));
    EXPECT_EQ(toast_texts().back(), toast);
    EXPECT_EQ(S(*shell::settings_get_value(app->settings, std::string("fund.sources.") + n + ".enabled")), "true");
  }
  std::vector<std::string> opened;
  app->open_url = [&](const std::string& a) { opened.push_back(a); };
  // A source number out of the list is an ordinary command id, unknown to the dispatcher.
  change_panel_setting(*app, 1, reply("fund.source_on 300"));
  EXPECT_EQ(toast_texts().back(), "Not available yet: fund.source_on 300");
  app->toasts.clear();
  const size_t toasts = app->toasts.size();
  change_panel_setting(*app, 1, reply("fund.source_on 31"));
  change_panel_setting(*app, 1, reply("fund.open_url http://example.com"));
  change_panel_setting(*app, 1, reply("fund.open_url ftp://example.com"));
  change_panel_setting(*app, 1, reply("fund.open_url https://example.com/a b"));
  EXPECT_EQ(app->toasts.size(), toasts);
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/a b"}) << "only secure addresses open";
  // A reply reaches the dispatcher when it is the panel's own kind.
  c.events.clear();
  change_panel_setting(*app, 1, reply("chart.scale_log"));
  ASSERT_EQ(c.events.size(), 1u);
  EXPECT_EQ(c.events[0].text, "chart.scale_log");
  // "instrument.select +2" moves the chart's link group to entry 2.
  RecordingPanel* before = &chart();
  change_panel_setting(*app, 1, reply("instrument.select +2"));
  EXPECT_EQ(shell::layout_panel_instrument(app->layout, 1), 2u);
  EXPECT_EQ(&chart(), before) << "the panel keeps its state and follows the new instrument";
  EXPECT_EQ(chart().instrument, 2u);
  // "symbol.go:" from the panel: a market new to the layout joins its instruments, and
  // the panel follows once the connection serves it.
  const size_t table = app->layout.instruments.size();
  change_panel_setting(*app, 1, reply("symbol.go:binance:DOGEUSDT"));
  ASSERT_EQ(app->layout.instruments.size(), table + 1);
  EXPECT_EQ(app->connection->wanted, app->layout.instruments) << "the data connection follows";
  ASSERT_EQ(feeds_state(*app).pending.size(), 1u);
  EXPECT_EQ(feeds_state(*app).pending[0].slot, uint32_t(table + 1));
  change_panel_setting(*app, 1, reply("symbol.go:nowhere:BTC"));
  EXPECT_EQ(app->layout.instruments.size(), table + 1) << "an unknown venue changes nothing";
  // Messages to unknown panels answer nothing.
  sdk::PanelEvent e;
  e.kind = sdk::PanelEventKind::Command;
  EXPECT_FALSE(send_panel_message(*app, 999, e));
}

// The text over a panel that failed to paint: retrying up to 4 failures, then paused, and
// the first 160 characters of the error, never a part of one.
TEST(TabBody, FailureTextKeepsWholeCharactersOfTheError) {
  const std::string retry = "This panel hit an error and will retry in a moment.\n";
  const std::string paused = "This panel hit an error and was paused. Re-open the tab to retry.\n";
  std::string euros;
  for (int i = 0; i < 200; ++i) euros += "\u20AC";
  const struct Case {
    uint32_t failures;
    std::string error, want;
  } cases[] = {
      {1, "bad scene", retry + "bad scene"},
      {4, "x", retry + "x"},
      {5, "x", paused + "x"},
      {0, std::string(200, 'a'), retry + std::string(160, 'a')},
      {0, std::string(159, 'a') + "\u20AC\u20AC", retry + std::string(159, 'a') + "\u20AC"},
      {0, euros, retry + euros.substr(0, 160 * 3)},
      {0, "", retry},
  };
  for (const Case& c : cases) EXPECT_EQ(panel_failure_text(c.failures, c.error), c.want) << c.error.size();
}

// ---- clicks, double clicks and the resting pointer on a panel's body

// What the App is asked to open after a click: the popover's kind and its placement flag.
std::optional<std::pair<uint8_t, uint8_t>> popover_asked(const ChartControls& cc) {
  if (cc.popover_request) return std::pair{cc.popover_request->kind, cc.popover_request->flag};
  if (cc.popover) return std::pair{cc.popover->kind, cc.popover->flag};
  return std::nullopt;
}

void forget_popovers(ChartControls& cc) {
  cc.popover.reset();
  cc.popover_request.reset();
  ImGui::GetCurrentContext()->OpenPopupStack.clear();
}

class PanelBodies : public AppPanels {
 protected:
  // The id of the first panel of `kind` whose body was drawn.
  uint64_t shown(std::string_view kind) {
    for (const auto& [id, slot] : app->panels)
      if (slot.kind == kind && slot.host && slot.shown_frame == app->frame_counter) return id;
    ADD_FAILURE() << "no " << kind << " shown";
    return 0;
  }
  std::array<float, 2> centre(uint64_t id) {
    const std::array<float, 4> r = app->panels.at(id).rect;
    return {std::round((r[0] + r[2]) / 2), std::round((r[1] + r[3]) / 2)};
  }
  // A press in one frame and its release in the next, at the centre of panel `id`'s body,
  // as the window system and the GUI both see them.
  void click_body(uint64_t id, int b) {
    ImGuiIO& io = ImGui::GetIO();
    const auto [x, y] = centre(id);
    io.MousePos = ImVec2(x, y);
    app->frame_events = {move(x, y)};
    frame();
    io.MouseDown[b] = true;
    app->frame_events = {button(b, true)};
    frame();
    io.MouseDown[b] = false;
    app->frame_events = {button(b, false)};
    frame();
  }
};

TEST_F(PanelBodies, ClicksOpenThePopoverOfWhatLiesThere) {
  start_with_charts({"tape"});
  const uint64_t tape = shown("tape");
  ASSERT_NE(tape, 0u);
  chart().raw = true;  // as the chart's own panel asks
  ChartControls& cc = chart_controls(*app);
  using Asked = std::optional<std::pair<uint8_t, uint8_t>>;
  const struct {
    const char* what;
    uint64_t panel;
    int button;
    Asked want;
  } cases[] = {
      {"a primary click on a panel that leaves its clicks to gestures", tape, 0, std::pair<uint8_t, uint8_t>{8, 0}},
      {"a secondary click there places the popover for it", tape, 1, std::pair<uint8_t, uint8_t>{8, 1}},
      {"a primary click on a panel of raw input is the panel's own", 1, 0, std::nullopt},
      {"a secondary click there", 1, 1, std::pair<uint8_t, uint8_t>{1, 1}},
  };
  for (const auto& c : cases) {
    forget_popovers(cc);
    frame();
    click_body(c.panel, c.button);
    EXPECT_EQ(popover_asked(cc), c.want) << c.what;
  }
}

TEST_F(PanelBodies, APrimaryClickThePanelTookOpensNoPopover) {
  start_with_charts({"tape"});
  const uint64_t id = shown("tape");
  ASSERT_NE(id, 0u);
  auto& tape = static_cast<RecordingPanel&>(*app->panels.at(id).host->panel);
  ChartControls& cc = chart_controls(*app);
  const auto reply = [](uint32_t tag) {
    sdk::PanelResponse r;
    r.tag = tag;
    return r;
  };
  using sdk::kResponseNothing;
  const struct {
    const char* what;
    uint32_t hit_tag;  // 0: the press reaches the panel in its own frame; else with the release
    uint32_t press, release;
    bool popover;
  } cases[] = {
      {"a press the panel left alone, given in an earlier frame", 0, kResponseNothing, kResponseNothing, true},
      {"a press the panel left alone, given with its release", 14, kResponseNothing, kResponseNothing, true},
      {"a press the panel took in an earlier frame", 0, sdk::kResponseHandled, kResponseNothing, false},
      {"a press the panel took with its release", 14, sdk::kResponseTradesAtPrice, kResponseNothing, false},
      {"a release the panel took", 14, kResponseNothing, sdk::kResponseHandled, false},
  };
  const auto [x, y] = centre(id);
  ImGuiIO& io = ImGui::GetIO();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forget_popovers(cc);
    tape.hit_tag = c.hit_tag;
    io.MousePos = ImVec2(x, y);
    app->frame_events = {move(x, y)};
    frame();
    tape.events.clear();
    tape.replies = {reply(c.press), reply(c.release)};
    io.MouseDown[0] = true;
    app->frame_events = {button(0, true)};
    frame();
    EXPECT_EQ(tape.events.size(), c.hit_tag == 0 ? 1u : 0u) << "the press waits for its release on a target";
    io.MouseDown[0] = false;
    app->frame_events = {button(0, false)};
    frame();
    ASSERT_EQ(tape.events.size(), 2u) << "the panel got the press and the release";
    EXPECT_EQ(popover_asked(cc), c.popover ? std::optional(std::pair<uint8_t, uint8_t>{8, 0}) : std::nullopt);
  }
}

TEST_F(PanelBodies, APopoverGivesWayToAnOrderQuestion) {
  start_with_charts({"tape"});
  const uint64_t id = shown("tape");
  ASSERT_NE(id, 0u);
  ChartControls& cc = chart_controls(*app);
  const auto [x, y] = centre(id);
  PendingOrderConfirmation question;
  question.panel = id;
  question.badge = "PAPER";
  question.question = "PAPER: Buy 1 BTC at 100.00?";
  // A popover asked for in the frame an order question was parked does not open.
  forget_popovers(cc);
  request_chart_popover(*app, PopoverRequest{8, id, x, y, 0, ""});
  app->trade->pending = question;
  frame();
  EXPECT_EQ(popover_asked(cc), std::nullopt) << "the question stands alone";
  EXPECT_TRUE(app->trade->pending) << "and still waits for its answer";
  // One that was open closes when a question is parked.
  app->trade->pending.reset();
  request_chart_popover(*app, PopoverRequest{8, id, x, y, 0, ""});
  frame();
  ASSERT_EQ(popover_asked(cc), std::optional(std::pair<uint8_t, uint8_t>{8, 0}));
  app->trade->pending = question;
  frame();
  EXPECT_EQ(popover_asked(cc), std::nullopt) << "the popover gave way";
}

TEST_F(PanelBodies, ADoubleClickOnAChartOpensThePopoverInsteadOfReachingTheChart) {
  start_with_charts();
  RecordingPanel& c = chart();
  c.raw = true;
  ChartControls& cc = chart_controls(*app);
  const auto [x, y] = centre(1);
  const struct {
    const char* what;
    uint32_t tag;  // what the chart's hit test finds there
    bool popover;
  } cases[] = {{"on the plot", 0, true}, {"on a spot that opens nothing", 25, false}};
  for (const auto& k : cases) {
    forget_popovers(cc);
    c.hit_tag = k.tag;
    c.events.clear();
    ImGui::GetIO().MousePos = ImVec2(x, y);
    // Both clicks in one batch: a double click whatever the machine's pace.
    app->frame_events = {move(x, y), button(0, true), button(0, false), button(0, true), button(0, false)};
    frame();
    const bool doubled = std::ranges::any_of(
        c.events, [](const sdk::PanelEvent& e) { return e.kind == sdk::PanelEventKind::RawDoublePress; });
    EXPECT_EQ(doubled, !k.popover) << k.what;
    EXPECT_EQ(popover_asked(cc), k.popover ? std::optional(std::pair<uint8_t, uint8_t>{1, 0}) : std::nullopt) << k.what;
    if (k.popover && cc.popover_request) {
      EXPECT_FLOAT_EQ(cc.popover_request->x, x) << "at the double click, in points";
      EXPECT_FLOAT_EQ(cc.popover_request->y, y);
    }
  }
}

TEST_F(PanelBodies, AClickInAPanelsOwnWindowOpensItsSettingsWindow) {
  start_with_charts({"tape"});
  const uint64_t tape = shown("tape");
  ASSERT_NE(tape, 0u);
  ASSERT_TRUE(shell::layout_float_panel(app->layout, tape, 0, 700, 300, 400, 300));
  app->note_layout_changed();
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       app->panels.at(tape).shown_frame != app->frame_counter && std::chrono::steady_clock::now() < until;)
    frame();
  frame();
  ChartControls& cc = chart_controls(*app);
  forget_popovers(cc);
  app->settings_panel_target.reset();
  click_body(tape, 1);
  EXPECT_EQ(app->settings_panel_target, std::optional<uint64_t>(tape));
  EXPECT_EQ(popover_asked(cc), std::nullopt) << "no popover in the panel's own window";
}

// An event mark of a chart or a watchlist row under the resting pointer shows the
// panel's detail card beside it, and a primary click pins that card; a hit of any
// other kind shows none, and a pinned card stands alone.
TEST_F(PanelBodies, AnEventMarkOrAWatchlistRowShowsItsCardAndAClickPinsIt) {
  start_with_charts();
  RecordingPanel& c = chart();
  c.raw = true;  // the chart's own clicks: no popover opens over the card
  c.detail = [](float, float) -> std::optional<sdk::DetailCard> {
    return sdk::DetailCard{"CPI", {"Consumer prices", "Due 14:30"}};
  };
  const auto hover_card_shown = [] {
    const ImGuiWindow* w = ImGui::FindWindowByName("##qx-event-hover-card");
    return w && w->Active;
  };
  const struct {
    uint32_t tag;
    bool card;
  } cases[] = {{21, true}, {13, true}, {5, false}, {0, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.tag);
    c.hit_tag = k.tag;
    app->event_card.reset();
    const auto [x, y] = centre(1);
    ImGui::GetIO().MousePos = ImVec2(x, y);
    app->frame_events = {move(x, y)};
    frame();
    frame();
    EXPECT_EQ(hover_card_shown(), k.card);
    click_body(1, 0);
    ASSERT_EQ(app->event_card.has_value(), k.card);
    if (!k.card) continue;
    EXPECT_EQ(app->event_card->content.title, "CPI");
    EXPECT_EQ(app->event_card->content.detail.value_or(""), "Consumer prices\nDue 14:30");
    frame();
    EXPECT_TRUE(app->event_card) << "the card stays pinned";
    EXPECT_FALSE(hover_card_shown()) << "a pinned card stands alone";
  }
}

// Fundamentals lists of two items for the tab body's hover rules: no query of their own,
// their rows and the rows' bands (panel pixels 64 to 84 and 84 to 104) set here.
struct TwoEventCalendar final : fund_ui::CalendarPanel {
  TwoEventCalendar() {
    for (uint64_t i = 1; i <= 2; ++i) {
      fund_ui::CalendarRow row;
      row.event.id = i;
      row.event.time_ns = int64_t(1'736'479'800 + 3600 * i) * 1'000'000'000;
      row.title = i == 1 ? "US jobs report" : "US inflation report";
      rows.push_back(row);
      row_bands.push_back({float(44 + 20 * i), float(64 + 20 * i), i});
    }
  }
  std::shared_ptr<const core::FundQuery> fund_query() override { return nullptr; }
  // Standing in for a tape: its clicks are its own, so no tape popover opens over it.
  bool wants_raw_pointer() const override { return true; }
};
struct TwoHeadlinePage final : fund_ui::FundPanel {
  TwoHeadlinePage() : FundPanel("news") {
    for (uint64_t i = 0; i < 2; ++i) {
      fund_ui::FundRow row;
      row.detail = sdk::DetailCard{i == 0 ? "Rates held" : "Jobs up", {"Reuters"}};
      page.rows.push_back(row);
      row_bands.push_back({float(64 + 20 * i), float(84 + 20 * i), i});
    }
  }
  std::shared_ptr<const core::FundQuery> fund_query() override { return nullptr; }
  core::FundQuery build_query(int64_t) const override { return {}; }
  fund_ui::FundPage build_page() const override { return page; }
};

// A fundamentals item under the resting pointer shows its card (beside a What's coming
// row, at the pointer for a headline) and not its hover text, which says the same; with a
// card pinned, the other items show their hover text and no card, the pinned one neither.
TEST_F(PanelBodies, AFundamentalsItemShowsItsCardOrElseItsHoverText) {
  StartOptions o;
  o.practice = true;
  start(o);
  app->panel_factories.add("tape",
                           [](const JsonValue&) -> PanelCreateResult { return std::make_unique<TwoEventCalendar>(); });
  app->panel_factories.add("watchlist",
                           [](const JsonValue&) -> PanelCreateResult { return std::make_unique<TwoHeadlinePage>(); });
  frames_until_connected();
  const auto built = [&](std::string_view kind) -> uint64_t {
    for (const auto& [id, slot] : app->panels)
      if (slot.kind == kind && slot.host && slot.shown_frame == app->frame_counter) return id;
    return 0;
  };
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       (!built("tape") || !built("watchlist")) && std::chrono::steady_clock::now() < until;)
    frame();
  ImGuiIO& io = ImGui::GetIO();
  const auto at = [&](uint64_t id, float y) {
    const std::array<float, 4> r = app->panels.at(id).rect;
    return ImVec2(std::round(r[0] + 30), std::round(r[1] + y / std::max(io.DisplayFramebufferScale.y, 1.0f)));
  };
  const auto rest = [&](ImVec2 p) {
    io.MousePos = p;
    app->frame_events = {move(p.x, p.y)};
    frame();
    app->frame_events = {};
    frame();
  };
  const auto click = [&](ImVec2 p) {
    rest(p);
    io.MouseDown[0] = true;
    app->frame_events = {button(0, true)};
    frame();
    io.MouseDown[0] = false;
    app->frame_events = {button(0, false)};
    frame();
  };
  const auto hover_card = [&]() -> std::optional<ImVec2> {
    const ImGuiWindow* w = ImGui::FindWindowByName("##qx-event-hover-card");
    if (!w || !w->Active) return std::nullopt;
    return w->Pos;
  };
  for (const char* kind : {"tape", "watchlist"}) {
    SCOPED_TRACE(kind);
    const uint64_t id = built(kind);
    ASSERT_NE(id, 0u) << "the list was not shown";
    app->event_card.reset();
    const ImVec2 first = at(id, 70), second = at(id, 90);
    rest(first);
    const auto card = hover_card();
    ASSERT_TRUE(card) << "the item's card";
    EXPECT_FALSE(panel_hover_text_box(int64_t(id))) << "its text is on the card";
    // Beside the pointer: 8 points right of it, or 8 points left when the screen ends.
    const bool at_pointer = card->x == first.x + 8 || card->x == first.x - 8 - kEventCardWidth;
    EXPECT_EQ(at_pointer, std::string_view(kind) == "watchlist")
        << "a headline's at the pointer, a row's beside the row";
    click(first);
    ASSERT_TRUE(app->event_card) << "the click pins the card";
    const ImGuiWindow* pinned = ImGui::FindWindowByName("##qx-event-card");
    ASSERT_TRUE(pinned && pinned->Active);
    ASSERT_FALSE(
        ImRect(pinned->Pos, ImVec2(pinned->Pos.x + pinned->Size.x, pinned->Pos.y + pinned->Size.y)).Contains(second))
        << "the pinned card covers the list";
    rest(second);
    EXPECT_FALSE(hover_card()) << "no second card while one is pinned";
    EXPECT_TRUE(panel_hover_text_box(int64_t(id))) << "the other item's hover text";
    rest(first);
    EXPECT_FALSE(panel_hover_text_box(int64_t(id))) << "the pinned item's text is on its card";
    app->event_card.reset();
  }
}

// A chart whose needs are all answered still waits for data until bars of its
// current instrument and bar type came in: an empty answer leaves its load card
// up to say that nothing traded, and a new bar type waits for its own bars.
TEST(HostedPanel, AChartHoldsDataOnlyWithBarsOfWhatItShowsNow) {
  sdk::PanelHost h;
  auto made = sdk::chart_panel_from_settings(J(R"({"instrument":7,"bars":"time:5"})"), nullptr);
  ASSERT_TRUE(made);
  h.panel = std::move(*made);
  ASSERT_FALSE(pending_position(h)) << "nothing is on its way";
  EXPECT_FALSE(panel_holds_current_data(h)) << "an answer without bars is no data";
  sdk::ChartPanelState& st = static_cast<sdk::ChartPanel&>(*h.panel).state();
  sdk::note_bar_count(st.bar_note, st.settings.data.instrument, st.settings.data.bars, 24);
  EXPECT_TRUE(panel_holds_current_data(h));
  ASSERT_FALSE(h.panel->apply_settings_json(J(R"({"bars":"time:10"})")));
  EXPECT_FALSE(panel_holds_current_data(h)) << "bars of the old bar type";
  sdk::PanelHost other;
  other.panel = std::make_unique<RecordingPanel>();
  EXPECT_TRUE(panel_holds_current_data(other)) << "other panels: every need answered";
}

TEST(PanelClick, OnlyAPrimaryClickThePanelAnsweredWithNothingIsLeftAlone) {
  using K = sdk::PanelEventKind;
  constexpr uint32_t N = sdk::kResponseNothing, H = sdk::kResponseHandled;
  struct Step {
    K kind;
    uint8_t button;
    uint32_t reply;
  };
  const struct {
    const char* what;
    std::vector<Step> steps;
    bool left_alone;  // at the last step
  } cases[] = {
      {"press and release answered with nothing", {{K::Press, 0, N}, {K::Release, 0, N}}, true},
      {"a press the panel took", {{K::Press, 0, H}, {K::Release, 0, N}}, false},
      {"a release the panel took", {{K::Press, 0, N}, {K::Release, 0, H}}, false},
      {"a press that became a drag", {{K::Press, 0, N}, {K::Drag, 0, N}, {K::Release, 0, N}}, false},
      {"a release without its press", {{K::Release, 0, N}}, false},
      {"the next click after a taken one",
       {{K::Press, 0, H}, {K::Release, 0, N}, {K::Press, 0, N}, {K::Release, 0, N}},
       true},
      {"secondary events around it change nothing",
       {{K::Press, 0, N}, {K::Press, 1, H}, {K::Release, 1, H}, {K::Move, 0, H}, {K::Release, 0, N}},
       true},
      {"a secondary click is no primary one", {{K::Press, 1, N}, {K::Release, 1, N}}, false},
  };
  for (const auto& c : cases) {
    PrimaryClickState click;
    bool last = false;
    for (const Step& s : c.steps) {
      sdk::PanelEvent e;
      e.kind = s.kind;
      e.button = s.button;
      last = primary_click_step(click, e, s.reply);
    }
    EXPECT_EQ(last, c.left_alone) << c.what;
  }
}

TEST(PanelHover, OnlyQueueAndBlockTextsKeepTheTradesCardAway) {
  const struct {
    std::string_view text;
    bool card;
  } cases[] = {
      {"", true},
      {"Recent sold: 3 sold here (sellers hit the bid)\nClears 5 s after the last trade at this price.", true},
      {"12 @ 100.5\nQueue: true orders from the exchange's order-by-order feed", false},
      {"Queue: inferred from size changes, not exchange order IDs", false},
      {"8 lots\nBlocks (lots of N = aggregate size, not individual orders)", false},
      {"queue: lower case is another text", true},
  };
  for (const auto& c : cases) EXPECT_EQ(hover_text_allows_trades_card(c.text), c.card) << c.text;
}

}  // namespace
}  // namespace qx::app
