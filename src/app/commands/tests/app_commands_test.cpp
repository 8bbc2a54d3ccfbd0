// The dispatcher's application commands, the keys phase, the palette's choices
// and the settings phase on a headless App.
#include "app/commands/tests/app_commands_fixture.hpp"

namespace qx::app {
namespace {

using core::JsonValue;
namespace fs = std::filesystem;
using test::AppCommands;

// Every id of the command table reaches a handler; the ones whose service is
// not in this build end in the dispatcher's toast, and only those.
TEST_F(AppCommands, EveryCommandOfTheTableReachesItsHandlerOrTheToast) {
  const std::set<std::string> not_built = {};
  std::set<std::string> toasted;
  for (const shell::CommandSpec& c : shell::command_table()) {
    const std::string id(c.id);
    app->toasts.clear();
    run_command(*app, id);
    for (const auto& t : app->toasts)
      if (t.text == "Not available yet: " + id) toasted.insert(id);
  }
  EXPECT_EQ(toasted, not_built);
  EXPECT_TRUE(app->feature_windows->accounts.signin.open) << "schwab.signin opens the sign-in window";
}

// A settings patch counts as one change of the interface wherever it comes from, and the
// layout keeps all of it: members only the layout reads (the control strip) and those of a
// panel that is not built; of a DOM's row size the rows stop following the automatic size.
TEST_F(AppCommands, APanelPatchCountsOnceAndTheLayoutKeepsAllOfIt) {
  const uint64_t chart = restart_with_recording_charts();
  ASSERT_FALSE(panels_of("dom").empty());
  const uint64_t dom = panels_of("dom").front();
  app->panels.at(dom).host.reset();  // as a panel whose build has not come yet
  struct Case {
    uint64_t panel;
    const char* patch;
    const char* member;
    const char* want;
    const char* auto_rows;  // null: not written
  };
  const Case cases[] = {
      {chart, R"({"show_strip":true})", "show_strip", "true", nullptr},
      {chart, R"({"ticks_per_row":4})", "ticks_per_row", "4", nullptr},
      {dom, R"({"show_strip":true})", "show_strip", "true", nullptr},
      {dom, R"({"order_size":"0.5"})", "order_size", R"("0.5")", nullptr},
      {dom, R"({"ticks_per_row":4})", "ticks_per_row", "4", "false"},
  };
  for (const Case& c : cases) {
    const uint64_t before = app->ui_generation;
    apply_panel_patch(*app, c.panel, *core::json_parse(c.patch));
    EXPECT_EQ(app->ui_generation, before + 1) << c.patch;
    const shell::DockPanel* leaf = shell::layout_find_panel(app->layout, c.panel);
    ASSERT_TRUE(leaf);
    const JsonValue* v = core::json_object_get(leaf->settings, c.member);
    ASSERT_TRUE(v) << c.patch;
    EXPECT_EQ(*v, *core::json_parse(c.want)) << c.patch;
    const JsonValue* rows = core::json_object_get(leaf->settings, "auto_rows");
    if (c.auto_rows) {
      ASSERT_TRUE(rows) << c.patch;
      EXPECT_EQ(*rows, *core::json_parse(c.auto_rows)) << c.patch;
    } else {
      EXPECT_TRUE(!rows || c.panel == dom) << c.patch << ": a chart has no automatic rows";
    }
  }
  // A patch that is not an object still counts; a built panel says why it refuses it, and
  // neither layout copy changes.
  for (const auto& [panel, says] : {std::pair{chart, true}, std::pair{dom, false}}) {
    app->toasts.clear();
    const uint64_t before = app->ui_generation;
    const std::string config = core::json_to_string(shell::layout_find_panel(app->layout, panel)->settings);
    apply_panel_patch(*app, panel, *core::json_parse("[1]"));
    EXPECT_EQ(app->ui_generation, before + 1) << panel;
    EXPECT_EQ(!app->toasts.empty(), says) << panel;
    EXPECT_EQ(core::json_to_string(shell::layout_find_panel(app->layout, panel)->settings), config) << panel;
  }
}

// A slider dragged past its partner queues a refused patch every frame: the refusal stays one
// toast, renewed, and the messages already on screen stay with it.
TEST_F(AppCommands, ARefusalRepeatedByADragStaysOneToast) {
  const uint64_t chart = restart_with_recording_charts();
  app->toasts.clear();
  push_toast(app->toasts, "Order sent", clock_now_ns());
  for (int i = 0; i < 30; ++i) apply_panel_patch(*app, chart, *core::json_parse("[1]"));
  ASSERT_EQ(app->toasts.size(), 2u);
  EXPECT_EQ(app->toasts.front().text, "Order sent");
  EXPECT_NE(app->toasts.back().text, "Order sent");
  // Two orders sent are two events: each keeps its toast.
  push_toast(app->toasts, "Order sent", clock_now_ns());
  EXPECT_EQ(app->toasts.size(), 3u);
}

// The price scale's menu of the scripted check opens on the loaded chart with the smallest
// id: a chart of a smaller id whose build has not come is passed over.
TEST_F(AppCommands, TheScaleMenuCheckTakesTheLowestLoadedChart) {
  const uint64_t first = restart_with_recording_charts();
  ASSERT_TRUE(app->panels.at(first).host);
  run_command(*app, "panel.add_chart");
  frame();
  const std::vector<uint64_t> charts = panels_of("chart");
  ASSERT_GE(charts.size(), 2u);
  const uint64_t second = *std::max_element(charts.begin(), charts.end());
  ASSERT_GT(second, first);
  const auto all_loaded = [&] {
    return std::all_of(charts.begin(), charts.end(), [&](uint64_t id) { return bool(app->panels.at(id).host); });
  };
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !all_loaded() && std::chrono::steady_clock::now() < until;)
    frame();
  ASSERT_TRUE(all_loaded());
  const uint64_t lowest = *std::min_element(charts.begin(), charts.end());
  ASSERT_NE(lowest, second);
  struct Case {
    bool others_loaded;
    uint64_t want;
  };
  for (const Case c : {Case{true, lowest}, Case{false, second}}) {
    if (!c.others_loaded)
      for (uint64_t id : charts)
        if (id != second) app->panels.at(id).host.reset();
    chart_controls(*app).price_scale_menu.reset();
    run_command(*app, "check.scale_menu");
    ASSERT_TRUE(chart_controls(*app).price_scale_menu) << c.others_loaded;
    EXPECT_EQ(chart_controls(*app).price_scale_menu->panel, c.want) << c.others_loaded;
  }
}

// A style picked with its bar-builder preset on a linked chart (the chart type list's patch):
// once the chart is on the bars the preset gave, they are set as every bar type is, for
// the chart's link group, and the layout lets the preset go. Started again, the chart
// takes the group's bars, so it comes back on them rather than on the bars from before.
TEST_F(AppCommands, ABarBuilderPresetEndsAsTheLinkGroupsBars) {
  app.reset();
  StartOptions o;
  o.practice = true;
  start(o);
  frames_until_connected();
  ASSERT_FALSE(panels_of("chart").empty());
  const uint64_t chart = panels_of("chart").front();
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !app->panels.at(chart).host && std::chrono::steady_clock::now() < until;)
    frame();
  ASSERT_TRUE(app->panels.at(chart).host);
  apply_ui_action(*app, ui_set_link(chart, true, 4));
  ASSERT_TRUE(shell::layout_find_panel(app->layout, chart)->link);
  apply_panel_patch(*app, chart, *core::json_parse(R"({"chart_style":"tick_line","builder":"tick1"})"));
  frame();
  const shell::DockPanel* leaf = shell::layout_find_panel(app->layout, chart);
  ASSERT_TRUE(leaf);
  EXPECT_FALSE(core::json_object_get(leaf->settings, "builder")) << core::json_to_string(leaf->settings);
  const auto bars = shell::layout_panel_bars(app->layout, chart);
  ASSERT_TRUE(bars);
  EXPECT_EQ(bars->kind, shell::BarKind::Tick);
  EXPECT_EQ(bars->value, 1u);
  const JsonValue config = panel_config_from_layout(app->layout, *leaf);
  const JsonValue* b = core::json_object_get(config, "bars");
  ASSERT_TRUE(b);
  EXPECT_EQ(core::json_to_string(*b), R"("tick:1")");
  EXPECT_FALSE(core::json_object_get(config, "builder"));
}

// A chart linked from its tab into a group on another symbol switches as a symbol change
// does: its configuration names the group's symbol and it lets go of its compare overlays;
// linked again while already on that symbol it keeps them.
TEST_F(AppCommands, LinkingAChartToAGroupOnAnotherSymbolSwitchesIt) {
  const uint64_t chart = restart_with_recording_charts();
  run_command(*app, "link.clear");
  ASSERT_FALSE(panels_of("dom").empty());
  const uint64_t dom = panels_of("dom").front();
  ASSERT_GE(app->layout.instruments.size(), 2u);
  const auto own = shell::layout_panel_instrument(app->layout, chart);
  ASSERT_TRUE(own);
  const uint32_t other = *own == 1 ? 2 : 1;
  core::json_object_insert(shell::layout_find_panel_mut(app->layout, dom)->settings, "instrument",
                           JsonValue::integer(other));
  const uint8_t group = 5;
  apply_ui_action(*app, ui_set_link(dom, true, group));  // the group takes the DOM's symbol
  // The chart compares its symbol with the one it does not show.
  const auto compare_with_other = [&] {
    JsonValue& cfg = shell::layout_find_panel_mut(app->layout, chart)->settings;
    core::json_object_insert(cfg, "compare", JsonValue::array());
    const uint32_t shown = *shell::layout_panel_instrument(app->layout, chart);
    const uint32_t on = shown == 1 ? 2 : 1;
    const shell::InstrumentRef& pick = app->layout.instruments[on - 1];
    ASSERT_TRUE(add_compare_overlay(cfg, core::FeedRef{pick.symbol, on, pick.venue}, shown, 0, 1));
  };
  const auto member = [&](const char* key) {
    const JsonValue* v = core::json_object_get(shell::layout_find_panel(app->layout, chart)->settings, key);
    return v ? core::json_to_string(*v) : std::string("absent");
  };
  compare_with_other();
  ASSERT_NE(member("compare"), "[]");
  apply_ui_action(*app, ui_set_link(chart, true, group));
  EXPECT_EQ(shell::layout_panel_instrument(app->layout, chart), other);
  EXPECT_EQ(member("instrument"), std::to_string(other)) << "the configuration names the group's symbol";
  EXPECT_EQ(member("compare"), "[]") << "a chart that changes symbol lets go of its overlays";

  apply_ui_action(*app, ui_set_link(chart, false, 0));
  compare_with_other();
  const std::string overlays = member("compare");
  ASSERT_NE(overlays, "[]");
  apply_ui_action(*app, ui_set_link(chart, true, group));
  EXPECT_EQ(member("compare"), overlays) << "already on the group's symbol: nothing to let go";
}

// A layout may hold a group without a symbol whose member shows its own; the first panel
// linked into it with a symbol gives the group that symbol, and the member already in the
// group shows it too, not only the panel that was linked.
TEST_F(AppCommands, AGroupTakingALinkedPanelsSymbolSwitchesItsOtherMembers) {
  const uint64_t chart = restart_with_recording_charts();
  run_command(*app, "link.clear");
  ASSERT_FALSE(panels_of("dom").empty());
  const uint64_t dom = panels_of("dom").front();
  ASSERT_GE(app->layout.instruments.size(), 2u);
  const uint32_t own = *shell::layout_panel_instrument(app->layout, chart);
  const uint32_t other = own == 1 ? 2 : 1;
  core::json_object_insert(shell::layout_find_panel_mut(app->layout, dom)->settings, "instrument",
                           JsonValue::integer(other));
  const uint8_t group = 6;
  ASSERT_FALSE(shell::layout_link_group_entry(app->layout, group).instrument);
  shell::layout_find_panel_mut(app->layout, chart)->link = group;  // as a layout file keeps it
  ASSERT_TRUE(app->panels.at(chart).host);
  const auto* shown = dynamic_cast<const test::RecordingPanel*>(app->panels.at(chart).host->panel.get());
  ASSERT_NE(shown, nullptr);
  ASSERT_EQ(shown->instrument, own);
  // The member compares its symbol with the one the group is about to take.
  JsonValue& cfg = shell::layout_find_panel_mut(app->layout, chart)->settings;
  core::json_object_insert(cfg, "compare", JsonValue::array());
  const shell::InstrumentRef& pick = app->layout.instruments[other - 1];
  ASSERT_TRUE(add_compare_overlay(cfg, core::FeedRef{pick.symbol, other, pick.venue}, own, 0, 1));
  const auto member = [&](const char* key) {
    const JsonValue* v = core::json_object_get(shell::layout_find_panel(app->layout, chart)->settings, key);
    return v ? core::json_to_string(*v) : std::string("absent");
  };
  ASSERT_NE(member("compare"), "[]");

  apply_ui_action(*app, ui_set_link(dom, true, group));
  EXPECT_EQ(shell::layout_link_group_entry(app->layout, group).instrument, other);
  ASSERT_TRUE(app->panels.at(chart).host);
  shown = dynamic_cast<const test::RecordingPanel*>(app->panels.at(chart).host->panel.get());
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->instrument, other) << "the member already in the group follows its new symbol";
  // It switches as a symbol change does.
  EXPECT_EQ(member("instrument"), std::to_string(other)) << "the configuration names the group's symbol";
  EXPECT_EQ(member("compare"), "[]") << "a chart that changes symbol lets go of its overlays";
}

// The sign-in window's ids are known by the text before their first colon, whatever follows;
// a form filled with two fields keeps its callback address, and a third field may hold bars.
TEST_F(AppCommands, SignInIdsAreKnownByTheirTextBeforeTheColon) {
  SchwabSetupState& st = app->feature_windows->accounts.signin;
  struct Case {
    const char* id;
    bool open;
    const char* key;
    const char* secret;
    const char* callback;
  };
  const Case cases[] = {
      {"schwab.fill:k1|s1|https://127.0.0.1:8182/cb", true, "k1", "s1", "https://127.0.0.1:8182/cb"},
      {"schwab.fill:k2|s2", true, "k2", "s2", "https://127.0.0.1:8182/cb"},
      {"schwab.fill:k3", true, "k3", "", "https://127.0.0.1:8182/cb"},
      {"schwab.fill:k4|s4|a|b", true, "k4", "s4", "a|b"},
      {"schwab.close:now", false, "", "", "a|b"},
      {"schwab.fill", true, "", "", "a|b"},
      {"schwab.close", false, "", "", "a|b"},
      {"schwab.signin:again", true, "", "", "a|b"},
      {"schwab.fill:k5|s5", true, "k5", "s5", "a|b"},
  };
  for (const Case& c : cases) {
    app->toasts.clear();
    run_command(*app, c.id);
    EXPECT_TRUE(app->toasts.empty()) << c.id << ": " << app->toasts.front().text;
    EXPECT_EQ(st.open, c.open) << c.id;
    EXPECT_EQ(st.app_key_box.view(), c.key) << c.id;
    EXPECT_EQ(st.secret_box.view(), c.secret) << c.id;
    EXPECT_EQ(st.callback_box, c.callback) << c.id;
  }
  // Opening the window again clears the status line and the forget question; the page
  // opened before and its expected state stay, so the address it lands on still signs in.
  run_command(*app, "schwab.page_opened");
  EXPECT_TRUE(st.page_opened);
  const std::optional<std::string> expected = st.expected_state;
  st.status_text = "Schwab's page was opened in your browser.";
  st.forget_confirm = true;
  run_command(*app, "schwab.signin");
  EXPECT_TRUE(st.open);
  EXPECT_TRUE(st.page_opened);
  EXPECT_EQ(st.expected_state, expected);
  EXPECT_FALSE(st.forget_confirm);
  EXPECT_FALSE(st.status_text.has_value());
  run_command(*app, "schwab.close");
}

// "Connections (IBKR paper)..." opens Connections in front of the other windows, led by
// what this build does with an IBKR paper account; Connections opened on its own has no
// such row.
TEST_F(AppCommands, TheIbkrPaperCommandOpensConnectionsAtItsRow) {
  FeatureWindows& w = *app->feature_windows;
  run_command(*app, "help.about");
  frame();
  app->toasts.clear();
  run_command(*app, "ibkr.panel");
  EXPECT_TRUE(app->toasts.empty()) << app->toasts.front().text;
  frame();
  EXPECT_TRUE(w.connections_open);
  EXPECT_TRUE(w.connections_ibkr);
  const ImGuiWindow* front = ImGui::GetCurrentContext()->NavWindow;
  ASSERT_TRUE(front);
  EXPECT_STREQ(front->Name, "Connections");
  run_command(*app, "connections.open");
  frame();
  EXPECT_TRUE(w.connections_open);
  EXPECT_FALSE(w.connections_ibkr);
}

// The Macro tab's commands: macro.open toggles it, a deep link opens it on its page,
// the exact macro.goto_sectors on Sectors hides it, and an id naming no page (keys are
// case-sensitive) goes on to the "not yet" answer. Ctrl+Shift+M reaches macro.open, and
// the page chords stay with the open tab.
TEST_F(AppCommands, MacroCommandsOpenTogglesAndDeepLinks) {
  run_command(*app, "macro.open");
  ASSERT_TRUE(macro_tab_open(*app));
  run_command(*app, "macro.open");
  EXPECT_FALSE(macro_tab_open(*app));
  run_command(*app, "macro.goto_risk:1200");
  ASSERT_TRUE(macro_tab_open(*app));
  macro_ui::MacroTabState& s = macro_tab_state(*app);
  EXPECT_EQ(s.page, macro_ui::MacroPage::Risk);
  // A run kept off the network starts no live quotes; the handle has the App's spawner
  // and broker folder, and the headline tables are built.
  EXPECT_FALSE(s.quotes.enabled);
  EXPECT_TRUE(bool(s.quotes.spawner));
  EXPECT_EQ(s.quotes.data_folder, app->data_folder);
  EXPECT_EQ(s.news_keyword_tables.countries.size(), 28u);
  EXPECT_EQ(s.news_keyword_tables.commodities.size(), 17u);
  ASSERT_TRUE(s.scroll_hold);
  EXPECT_EQ(s.scroll_hold->first, 1200.0f);
  run_command(*app, "macro.goto_sectors");
  EXPECT_TRUE(macro_tab_open(*app));
  EXPECT_EQ(s.page, macro_ui::MacroPage::Sectors);
  run_command(*app, "macro.goto_sectors");
  EXPECT_FALSE(macro_tab_open(*app)) << "the exact id on Sectors hides the tab";
  run_command(*app, "macro.goto_sectors:xle");
  EXPECT_TRUE(macro_tab_open(*app));
  EXPECT_EQ(s.selected_sector, "XLE");
  app->toasts.clear();
  run_command(*app, "macro.goto_Regime");
  EXPECT_EQ(s.page, macro_ui::MacroPage::Sectors);
  ASSERT_FALSE(app->toasts.empty());
  EXPECT_EQ(app->toasts.back().text, "Not available yet: macro.goto_Regime");

  EXPECT_TRUE(macro_tab_owns_key(*app, GLFW_KEY_RIGHT, GLFW_MOD_ALT));
  EXPECT_TRUE(macro_tab_owns_key(*app, GLFW_KEY_PAGE_UP, GLFW_MOD_CONTROL | GLFW_MOD_ALT));
  EXPECT_TRUE(macro_tab_owns_key(*app, GLFW_KEY_0, GLFW_MOD_ALT | GLFW_MOD_SHIFT));
  EXPECT_FALSE(macro_tab_owns_key(*app, GLFW_KEY_RIGHT, GLFW_MOD_ALT | GLFW_MOD_CONTROL));
  EXPECT_FALSE(macro_tab_owns_key(*app, GLFW_KEY_M, GLFW_MOD_CONTROL | GLFW_MOD_SHIFT));
  s.open = false;
  EXPECT_FALSE(macro_tab_owns_key(*app, GLFW_KEY_RIGHT, GLFW_MOD_ALT)) << "a closed tab leaves every key";
  keys({key(GLFW_KEY_M, GLFW_MOD_CONTROL | GLFW_MOD_SHIFT)});
  EXPECT_TRUE(macro_tab_open(*app)) << "Ctrl+Shift+M opens the tab";
}

// The page chords are the open tab's even while one of its text fields has the keyboard:
// with the header's Lake field focused, Alt+Right shows the next page, and the chord never
// reaches the field, which keeps the keyboard and its text.
TEST_F(AppCommands, MacroPageChordsReachTheTabWhileItsLakeFieldHasTheKeyboard) {
  run_command(*app, "macro.goto_overview");
  // The top strip takes its height in the first frames; the tab's region is its own after.
  for (int i = 0; i < 4; ++i) frame();
  macro_ui::MacroTabState& tab = macro_tab_state(*app);
  const std::string root = tab.lake_root;
  ImGuiWindow* w = ImGui::FindWindowByName("##qx-macro");
  ASSERT_TRUE(w) << "the tab is drawn";
  const ImGuiID lake = w->GetID("##macro_lake");
  // The Lake field is the leftmost frame in the tab's header strip (the buttons right of
  // it may share its fill). A banner the data connection raises meanwhile (its exchange
  // answers nothing here) may move the tab between a frame and the click: the field is
  // found again and clicked until it has the keyboard.
  const ImU32 field = ImGui::GetColorU32(ImGuiCol_FrameBg);
  for (int attempt = 0; attempt < 20 && ImGui::GetActiveID() != lake; ++attempt) {
    frame();
    float x0 = FLT_MAX, y0 = FLT_MAX, x1 = -FLT_MAX, y1 = -FLT_MAX;
    for (const ImDrawVert& v : w->DrawList->VtxBuffer)
      if (v.col == field && v.pos.y < w->Pos.y + 40)
        x0 = std::min(x0, v.pos.x), y0 = std::min(y0, v.pos.y), x1 = std::max(x1, v.pos.x), y1 = std::max(y1, v.pos.y);
    ASSERT_LT(x0, x1) << "the Lake field is drawn";
    click_at(x0 + 20, (y0 + y1) / 2);
  }
  ASSERT_EQ(ImGui::GetActiveID(), lake) << "the Lake field has the keyboard";

  gui::RawInput in;
  in.events = {key(GLFW_KEY_RIGHT, GLFW_MOD_ALT), key(GLFW_KEY_A)};
  app->raw_input_hook(tk, in);
  ASSERT_EQ(in.events.size(), 1u) << "the chord is taken out of what the field sees";
  EXPECT_EQ(in.events[0].code, GLFW_KEY_A);
  gui::imgui_apply_input(in);
  frame();
  EXPECT_EQ(tab.page, macro_ui::MacroPage::Sectors);
  EXPECT_EQ(ImGui::GetActiveID(), lake) << "the field keeps the keyboard";
  EXPECT_EQ(tab.lake_root, root);
}

// The Macro tab gives way: a command of the dispatcher other than the tab's own hides the
// tab before it runs, so what it does is not left behind the tab, whether it comes as an id,
// a key chord, a row of the search box or a menu row. The search box itself, the scripted
// checks and the commands of the look leave it open. Opening the tab closes the strategy
// tester's view and the quant view.
TEST_F(AppCommands, TheMacroTabGivesWayToTheWorkspaceCommands) {
  const auto show = [&] {
    if (!macro_tab_open(*app)) run_command(*app, "macro.open");
    return macro_tab_open(*app);
  };
  for (const char* id : {"panel.add_tape", "panel.add_chart", "layout.reset", "layout.open", "settings.open",
                         "symbol.change", "link.all", "help.keys", "alerts.panel", "tester.open", "scripts.panel",
                         "quant.open", "feeds.panel", "chart.fit", "trade.qty_up", "no.such_command"}) {
    ASSERT_TRUE(show());
    run_command(*app, id);
    EXPECT_FALSE(macro_tab_open(*app)) << id << " hides the tab";
  }
  for (const char* id :
       {"macro.goto_risk", "macro.goto_sectors:xle", "palette.open", "view.zoom_in", "view.zoom_out", "view.zoom_reset",
        "view.color_blind", "view.theme_next", "chart.draw_cancel", "check.nothing"}) {
    ASSERT_TRUE(show());
    run_command(*app, id);
    EXPECT_TRUE(macro_tab_open(*app)) << id << " leaves the tab open";
  }
  command_state(*app).palette_open = false;
  // Ctrl+Shift+4 through the key map: the tape is added and shown.
  const size_t tapes = panels_of("tape").size();
  ASSERT_TRUE(show());
  keys({key(GLFW_KEY_4, GLFW_MOD_CONTROL | GLFW_MOD_SHIFT)});
  frame();
  EXPECT_FALSE(macro_tab_open(*app)) << "Ctrl+Shift+4";
  EXPECT_EQ(panels_of("tape").size(), tapes + 1);
  // The search box's "Add tape" row, and a panel kind picked there.
  ASSERT_TRUE(show());
  palette_choose(*app, shell::PaletteKind::Action, "panel.add_tape");
  EXPECT_FALSE(macro_tab_open(*app)) << "the search box's Add tape";
  ASSERT_TRUE(show());
  palette_choose(*app, shell::PaletteKind::Panel, "tape");
  EXPECT_FALSE(macro_tab_open(*app)) << "a panel kind picked in the search box";
  // Workspace > Starter workspace: the menu's row is queued as its command.
  ASSERT_TRUE(show());
  app->ui_actions.push_back(ui_run_command("layout.reset"));
  frame();
  EXPECT_FALSE(macro_tab_open(*app)) << "Workspace > Starter workspace";

  // Opening the tab, by its command or a deep link, closes the tester's view and the quant view.
  if (macro_tab_open(*app)) run_command(*app, "macro.open");
  for (const char* opener : {"macro.open", "macro.goto_regime"}) {
    run_command(*app, "tester.open");
    run_command(*app, "quant.open");
    ASSERT_TRUE(app->tester_windows->tester.tester_open);
    ASSERT_TRUE(app->feature_windows->replay.data.replay.window_open);
    run_command(*app, opener);
    ASSERT_TRUE(macro_tab_open(*app)) << opener;
    EXPECT_FALSE(app->tester_windows->tester.tester_open) << opener;
    EXPECT_FALSE(app->feature_windows->replay.data.replay.window_open) << opener;
    run_command(*app, "macro.open");
    ASSERT_FALSE(macro_tab_open(*app));
  }
}

// The layout as the starter builds it: the tree, the link groups and the instruments, and
// of each panel its kind, title and chart type (what a panel writes back once its data
// has come, such as a DOM's row size, is left out).
std::string starter_shape(const shell::DockLayout& layout) {
  shell::DockLayout l = layout;
  for (uint64_t id : shell::layout_all_panel_ids(l)) {
    shell::DockPanel* p = shell::layout_find_panel_mut(l, id);
    JsonValue kept = JsonValue::object();
    for (const char* key : {"title", "chart_type"})
      if (const JsonValue* v = core::json_object_get(p->settings, key)) kept.obj.emplace_back(key, *v);
    p->settings = std::move(kept);
  }
  return shell::layout_to_json_text(l);
}

// Every way back to the starter layout gives the layout the start showed, on practice
// prices (with the heat map of the resting orders) and without: Workspace > Starter
// workspace (its row queues the reset command) and the Open layout window's Starter
// layout button.
TEST_F(AppCommands, EveryWayBackToTheStarterGivesTheLayoutTheStartShowed) {
  for (const bool practice : {false, true}) {
    SCOPED_TRACE(practice ? "practice prices" : "live prices");
    app.reset();
    // Each start is a first one: a frame slower than the autosave's second may have saved
    // the layout the last round changed, and the start would show that instead.
    ASSERT_TRUE(shell::file_writer_drain(60000));
    fs::remove(dir / "layout.json");
    StartOptions o;
    o.practice = practice;
    start(o);
    // Live prices cannot be had here: no move to the Hyperliquid starter meanwhile.
    app->binance_check.reset();
    const std::string at_start = starter_shape(app->layout);
    size_t heat_maps = 0;
    for (const shell::DockPanel* p : shell::layout_all_panels(app->layout)) {
      const JsonValue* type = p->kind == "chart" ? core::json_object_get(p->settings, "chart_type") : nullptr;
      if (type && type->is_string() && type->s == "resting_orders") ++heat_maps;
    }
    EXPECT_EQ(heat_maps, practice ? 1u : 0u) << at_start;
    frame();
    // Each way starts from a layout the user changed: its first chart closed.
    const auto changed = [&] {
      apply_ui_action(*app, ui_close_panel(panels_of("chart").front()));
      frame();
      ASSERT_NE(starter_shape(app->layout), at_start);
    };
    changed();
    app->ui_actions.push_back(ui_run_command("layout.reset"));
    frame();
    EXPECT_EQ(starter_shape(app->layout), at_start) << "Workspace > Starter workspace";
    changed();
    open_open_layout(*app);
    for (int i = 0; i < 3; ++i) frame();  // the window sizes itself to its rows and centres
    ImGuiWindow* w = ImGui::FindWindowByName("Open layout");
    ASSERT_NE(w, nullptr);
    // Down the window's left side until its one button, Starter layout, is pressed.
    const ImVec2 at = w->Pos, size = w->Size;
    for (float y = at.y + 24; y < at.y + size.y && app->trade->dialogs->open_layout; y += 3) click_at(at.x + 30, y);
    EXPECT_FALSE(app->trade->dialogs->open_layout) << "the Starter layout button was never met";
    EXPECT_EQ(starter_shape(app->layout), at_start) << "Open layout > Starter layout";
  }
}

// A headline's link on the Macro tab's Calendar + News page reaches the App's opener only
// as a plain web address: a feed's "file:" link, control bytes or an option-like text
// stay text.
TEST_F(AppCommands, MacroHeadlineLinksOpenOnlyPlainWebAddresses) {
  macro_ui::MacroTabState& s = macro_tab_state(*app);
  std::vector<std::string> opened;
  app->open_url = [&](const std::string& a) { opened.push_back(a); };
  for (const char* link : {"https://example.org/a?b=1", "file:///etc/passwd", "https://example.org/\x01x", "--help"}) {
    macro_ui::MacroNewsRow r;
    r.title = "t";
    r.link = link;
    s.news.rows.push_back(r);
  }
  EXPECT_TRUE(macro_ui::macro_page_click(s, "news:open:0"));
  for (const char* id : {"news:open:1", "news:open:2", "news:open:3"})
    EXPECT_FALSE(macro_ui::macro_page_click(s, id)) << id;
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/a?b=1"});
}

// The option chain window and the Macro tab's market pages share one quote worker: the
// broker's request budget is the program's, so opening both starts one worker, and the
// chain's request reaches it.
TEST_F(AppCommands, ChainWindowAndMarketPagesShareOneQuoteWorker) {
  macro_ui::MacroTabState& s = macro_tab_state(*app);
  s.quotes.enabled = true;
  struct Started {
    int count = 0;
    std::shared_ptr<macro::QuoteWorkerShared> last;
  };
  auto started = std::make_shared<Started>();
  s.quotes.spawner = [started](macro::QuoteWorkerSettings) {
    macro::QuoteWorker w;  // no thread: nothing reaches the network
    w.shared = std::make_shared<macro::QuoteWorkerShared>();
    w.shared->board = macro::board_new();
    w.stop = std::make_shared<std::atomic<bool>>(false);
    ++started->count;
    started->last = w.shared;
    return w;
  };
  options_chain_open(*app, "SPY");
  for (int i = 0; i < 3; ++i) frame();
  ASSERT_EQ(started->count, 1) << "the open chain window starts the worker";
  ASSERT_FALSE(started->last->requests.empty());
  EXPECT_EQ(started->last->requests.front(), "SPY");
  for (const char* page : {"macro.goto_quotes", "macro.goto_overview", "macro.goto_options", "macro.goto_sectors"}) {
    run_command(*app, page);
    ASSERT_TRUE(macro_tab_open(*app)) << page;
    for (int i = 0; i < 3; ++i) frame();
  }
  EXPECT_TRUE(s.lake_started) << "the tab drew its pages";
  EXPECT_EQ(started->count, 1) << "the market pages read the chain window's worker";
  EXPECT_EQ(s.quotes.generation, 1u);
}

// "Show all trades at price" goes to the panel it is for, of any kind (a DOM answers it
// with the trades at its price).
TEST_F(AppCommands, TradesAtPriceGoesToThePanelItIsFor) {
  app.reset();
  StartOptions o;
  o.practice = true;
  start(o);
  for (const char* kind : {"chart", "dom"})
    app->panel_factories.add(kind, [kind](const JsonValue& c) -> PanelCreateResult {
      auto p = std::make_unique<test::RecordingPanel>();
      p->kind_name = kind;
      if (auto err = p->apply_settings_json(c)) return std::unexpected(*err);
      return p;
    });
  frames_until_connected();
  const uint64_t chart = panels_of("chart").front(), dom = panels_of("dom").front();
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !(app->panels.at(chart).host && app->panels.at(dom).host) && std::chrono::steady_clock::now() < until;)
    frame();
  ASSERT_TRUE(app->panels.at(chart).host && app->panels.at(dom).host);
  auto commands = [&](uint64_t panel) {
    std::vector<std::string> out;
    for (const sdk::PanelEvent& e : static_cast<test::RecordingPanel&>(*app->panels.at(panel).host->panel).events)
      if (e.kind == sdk::PanelEventKind::Command) out.push_back(e.text);
    return out;
  };
  const struct {
    uint64_t target;
    uint64_t reached;
  } cases[] = {{dom, dom}, {chart, chart}};
  for (const auto& c : cases) {
    app->toasts.clear();
    const size_t before = commands(c.reached).size();
    run_command(*app, "history.open", c.target);
    const std::vector<std::string> got = commands(c.reached);
    ASSERT_EQ(got.size(), before + 1) << c.target;
    EXPECT_EQ(got.back(), "history.open");
    EXPECT_TRUE(app->toasts.empty()) << app->toasts.back().text;
  }
}

// "Copy template link" puts the panel's current settings on the clipboard as a
// template link another user can import.
TEST_F(AppCommands, CopyTemplateLinkCopiesThePanelsSettings) {
  frame();
  const std::vector<uint64_t> charts = panels_of("chart");
  ASSERT_FALSE(charts.empty());
  ImGui::SetClipboardText("");
  run_command(*app, "template.share", charts.front());
  EXPECT_EQ(last_toast(), "Template link copied. Paste it to share this panel's setup.");
  const std::string link = ImGui::GetClipboardText();
  ASSERT_TRUE(link.starts_with("qx://template/")) << link;
  const auto t = shell::template_from_link(link);
  ASSERT_TRUE(t) << shell::shell_error_text(t.error());
  EXPECT_EQ(t->kind, "chart");
  const shell::DockPanel* p = shell::layout_find_panel(app->layout, charts.front());
  ASSERT_TRUE(p);
  EXPECT_EQ(t->name, shell::panel_display_title(*p));
  EXPECT_TRUE(t->settings.is_object());
}

TEST_F(AppCommands, WindowAndViewCommandsSetTheirState) {
  run_command(*app, "palette.open");
  EXPECT_TRUE(s().palette_open);
  EXPECT_EQ(s().palette_filter, 255);
  EXPECT_TRUE(s().palette_focus_request);
  run_command(*app, "palette.query:eth");
  EXPECT_EQ(s().palette_query, "eth");
  run_command(*app, "symbol.change", 3);
  EXPECT_EQ(s().palette_filter, uint8_t(shell::PaletteKind::Symbol));
  EXPECT_EQ(s().palette_query, "");
  EXPECT_EQ(s().palette_target_panel, 3u);
  run_command(*app, "settings.advanced");
  EXPECT_TRUE(s().settings_open && s().settings_advanced);
  run_command(*app, "check.settings:dom");
  EXPECT_FALSE(s().settings_advanced);
  EXPECT_EQ(s().settings_section_request, "dom");
  run_command(*app, "setup.open:keys");
  EXPECT_TRUE(app->feature_windows->setup.open);
  EXPECT_EQ(app->feature_windows->setup.section_to_open, "keys");
  // Another character after "setup.open": the guide opens, at no topic, and nothing says "not available".
  app->feature_windows->setup.open = false;
  app->feature_windows->setup.section_to_open.reset();
  const size_t toasts = app->toasts.size();
  run_command(*app, "setup.opener");
  EXPECT_TRUE(app->feature_windows->setup.open);
  EXPECT_FALSE(app->feature_windows->setup.section_to_open);
  EXPECT_EQ(app->toasts.size(), toasts);
  // The add form opens on the venue id's place in the key catalogue, 0 for any other id.
  const auto& accounts = app->feature_windows->accounts.window;
  run_command(*app, "accounts.add_form:kraken");
  ASSERT_TRUE(accounts.open && accounts.form);
  EXPECT_EQ(accounts.form->venue_index, 2u);
  run_command(*app, "accounts.add_form:Binance.US");
  ASSERT_TRUE(accounts.form);
  EXPECT_EQ(accounts.form->venue_index, 0u);
  run_command(*app, "help.suggest_tool", 1);
  EXPECT_TRUE(app->feature_windows->suggest_open) << "the suggestion window of a tool is the suggestion window";
  {
    // The form starts anew, naming the tool: the title of the panel's kind, nothing without a panel.
    SuggestForm& form = app->feature_windows->suggest;
    const shell::DockPanel* first = shell::layout_find_panel(app->layout, 1);
    ASSERT_TRUE(first);
    const struct {
      std::optional<uint64_t> target;
      std::string tool;
    } cases[] = {{1, shell::panel_kind_title(first->kind)}, {std::nullopt, ""}, {999'999, ""}};
    for (const auto& c : cases) {
      form.message = "old words";
      form.contact = "me@example.org";
      form.category = 5;
      form.tool = "Old tool";
      form.indicator = "old";
      form.other_venue = "old venue";
      form.venues = {"binance"};
      form.status = "Sent";
      app->feature_windows->suggest_open = false;
      if (c.target)
        run_command(*app, "help.suggest_tool", *c.target);
      else
        run_command(*app, "help.suggest_tool");
      EXPECT_TRUE(app->feature_windows->suggest_open);
      EXPECT_EQ(form.tool, c.tool);
      EXPECT_EQ(form.message, "");
      EXPECT_EQ(form.contact, "");
      EXPECT_EQ(form.category, 0);
      EXPECT_EQ(form.indicator, "");
      EXPECT_EQ(form.other_venue, "");
      EXPECT_TRUE(form.venues.empty());
      EXPECT_EQ(form.status, "");
    }
    EXPECT_FALSE(cases[0].tool.empty());
  }
  run_command(*app, "symbol.add:eth-usd");
  ASSERT_TRUE(s().symbol_entry_request);
  EXPECT_EQ(s().symbol_entry_request->venue, "binance");
  EXPECT_EQ(s().symbol_entry_request->typed, "eth-usd");
  run_command(*app, "sync.now");
  EXPECT_EQ(last_toast(), "Cloud sync is off. Turn it on here to sync.");
  run_command(*app, "replay.faster");
  EXPECT_EQ(last_toast(), kNoReplayToast);
  run_command(*app, "link.group_7");
  EXPECT_EQ(last_toast(), "Not available yet: link.group_7") << "groups 1 to 4 only";
  run_command(*app, "link.group_3", 1);
  EXPECT_EQ(shell::layout_find_panel(app->layout, 1)->link, 3);
  run_command(*app, "link.none", 1);
  EXPECT_FALSE(shell::layout_find_panel(app->layout, 1)->link);

  // Text size: 1.1 from nothing, capped at 3.0, floored at 0.5, rounded to one decimal.
  run_command(*app, "view.zoom_in");
  EXPECT_DOUBLE_EQ(setting("appearance.text_size")->f, 1.1);
  ASSERT_TRUE(shell::shell_settings_set_text(app->settings, "appearance.text_size", JsonValue::floating(2.95)));
  run_command(*app, "view.zoom_in");
  EXPECT_DOUBLE_EQ(setting("appearance.text_size")->f, 3.0);
  ASSERT_TRUE(shell::shell_settings_set_text(app->settings, "appearance.text_size", JsonValue::floating(0.55)));
  run_command(*app, "view.zoom_out");
  EXPECT_DOUBLE_EQ(setting("appearance.text_size")->f, 0.5);
  // Light and dark: a built-in look flips between midnight and daylight; Custom flips its colours.
  run_command(*app, "theme.set.midnight");
  run_command(*app, "view.theme_next");
  EXPECT_EQ(setting("appearance.theme")->s, "daylight");
  run_command(*app, "view.theme_next");
  EXPECT_EQ(setting("appearance.theme")->s, "midnight");
  run_command(*app, "theme.set.custom");
  run_command(*app, "view.theme_next");
  EXPECT_EQ(setting("appearance.colors")->s, "light");
  // A stored name outside the ten shows as Flow Neon, a dark look: the switch goes to Daylight.
  std::erase_if(app->settings.overrides, [](const core::JsonMember& m) { return m.key == "appearance.theme"; });
  app->settings.overrides.push_back({"appearance.theme", JsonValue::string("nosuch")});
  ASSERT_EQ(shell::settings_theme_name(app->settings), "neon");
  run_command(*app, "view.theme_next");
  EXPECT_EQ(setting("appearance.theme")->s, "daylight");
  EXPECT_EQ(setting("appearance.colors")->s, "light") << "the Custom colours stay";
  run_command(*app, "theme.set.custom");
  run_command(*app, "view.color_blind");
  EXPECT_TRUE(shell::settings_color_blind(app->settings));
  // A name outside the nine and Custom changes nothing and writes nothing; a theme is stored and saved.
  ASSERT_TRUE(shell::file_writer_drain(60000));
  for (const char* id : {"theme.set.nosuch", "theme.set.", "theme.set.Paper"}) {
    fs::remove(dir / "settings.json");
    run_command(*app, id);
    ASSERT_TRUE(shell::file_writer_drain(60000));
    EXPECT_FALSE(fs::exists(dir / "settings.json")) << id;
    EXPECT_EQ(setting("appearance.theme")->s, "custom") << id;
  }
  run_command(*app, "theme.set.paper");
  ASSERT_TRUE(shell::file_writer_drain(60000));
  EXPECT_TRUE(fs::exists(dir / "settings.json"));
  EXPECT_EQ(setting("appearance.theme")->s, "paper");
  run_command(*app, "theme.set.custom");
  // The events lane flips and says which way; the file waits for the next save (at the
  // latest the exit's). The classic menu's switch is saved at once.
  ASSERT_TRUE(shell::file_writer_drain(60000));
  fs::remove(dir / "settings.json");
  const bool shown = shell::settings_get_bool(app->settings, "events.show");
  run_command(*app, "events.toggle_lane");
  EXPECT_EQ(last_toast(), shown ? "Events hidden." : "Events shown on the chart.");
  EXPECT_EQ(shell::settings_get_bool(app->settings, "events.show"), !shown);
  run_command(*app, "events.toggle_lane");
  EXPECT_EQ(last_toast(), shown ? "Events shown on the chart." : "Events hidden.");
  ASSERT_TRUE(shell::file_writer_drain(60000));
  EXPECT_FALSE(fs::exists(dir / "settings.json")) << "events.toggle_lane";
  run_command(*app, "strip.classic_menu");
  ASSERT_TRUE(shell::file_writer_drain(60000));
  EXPECT_TRUE(fs::exists(dir / "settings.json")) << "strip.classic_menu";
}

TEST_F(AppCommands, TabOrderTimeframesAndLookups) {
  const std::vector<uint64_t> ids = shell::layout_all_panel_ids(app->layout);
  ASSERT_GE(ids.size(), 3u);
  app->focused_panel.reset();
  run_command(*app, "panel.prev_tab");
  EXPECT_EQ(app->focused_panel, ids.back());
  app->focused_panel.reset();
  run_command(*app, "panel.next_tab");
  EXPECT_EQ(app->focused_panel, ids[1]);
  run_command(*app, "panel.focus_next");
  EXPECT_EQ(app->focused_panel, ids[2]);

  // Floating a panel and docking it back beside the first panel of the main window.
  const uint64_t tape = panels_of("tape").front();
  run_command(*app, "panel.float", tape);
  ASSERT_EQ(app->layout.floating.size(), 1u);
  EXPECT_EQ(shell::layout_locate_panel(app->layout, tape).kind, shell::PanelLocationKind::Floating);
  run_command(*app, "panel.dock", tape);
  EXPECT_EQ(shell::layout_locate_panel(app->layout, tape).kind, shell::PanelLocationKind::Main);
  EXPECT_TRUE(app->layout.floating.empty());

  const uint64_t chart = panels_of("chart").front();
  app->focused_panel = chart;
  apply_ui_action(*app, ui_set_link(chart, false, 0));
  auto bars = [&] { return shell::layout_panel_bars(app->layout, chart).value_or(shell::BarType{}); };
  set_panel_bar_type(*app, chart, {shell::BarKind::Time, 120, 0});
  run_command(*app, "chart.timeframe_prev");
  EXPECT_EQ(bar_type_menu_label(bars()), "15 seconds");
  set_panel_bar_type(*app, chart, {shell::BarKind::Time, 120, 0});
  run_command(*app, "chart.timeframe_next");
  EXPECT_EQ(bar_type_menu_label(bars()), "5 minutes");
  set_panel_bar_type(*app, chart, bar_type_ladder()[14].bars);
  run_command(*app, "chart.timeframe_next");
  EXPECT_EQ(bar_type_menu_label(bars()), "20-step range");
  set_panel_bar_type(*app, chart, bar_type_ladder()[0].bars);
  run_command(*app, "chart.timeframe_prev");
  EXPECT_EQ(bar_type_menu_label(bars()), "100 microseconds");
  run_command(*app, "check.bars:tick:500");
  EXPECT_EQ(bar_type_menu_label(shell::layout_panel_bars(app->layout, panels_of("chart").front()).value()),
            "500 trades");

  // The icebergs card: on the focused DOM; a chart not drawn yet anchors it at (300, 140).
  app->focused_panel = panels_of("dom").front();
  run_command(*app, "iceberg.settings");
  ASSERT_TRUE(s().windows.settings_card);
  EXPECT_EQ(s().windows.settings_card->kind, 14);
  EXPECT_EQ(s().windows.settings_card->panel, panels_of("dom").front());
  app->focused_panel = panels_of("chart").front();
  run_command(*app, "iceberg.settings");
  EXPECT_EQ(s().windows.settings_card->panel, panels_of("chart").front());
  EXPECT_EQ(s().windows.settings_card->x, 300);
  EXPECT_EQ(s().windows.settings_card->y, 140);

  // A chart in a floating window comes after the main window's charts, whatever its id.
  const uint64_t first_chart = panels_of("chart").front();
  run_command(*app, "panel.add_chart");
  const uint64_t second = *app->focused_panel;
  run_command(*app, "panel.float", first_chart);
  EXPECT_EQ(first_layout_panel(*app, "chart"), second);
  run_command(*app, "panel.dock", first_chart);
  EXPECT_EQ(indicators_target(*app, 42), 42u) << "a given panel is taken as it is";
  app->focused_panel.reset();
  EXPECT_EQ(indicators_target(*app, std::nullopt), panels_of("chart").front());
  EXPECT_EQ(first_layout_panel(*app, "nothing"), std::nullopt);
  run_command(*app, "indicators.open");
  EXPECT_EQ(s().indicators_window_panel, panels_of("chart").front());
}

// A timeframe step starts from the bars the chart shows, also where the layout keeps them
// in their text form ("time:900").
TEST_F(AppCommands, ATimeframeStepStartsFromTheBarsTheChartShows) {
  const uint64_t chart = start_practice_chart_unlinked();
  const struct {
    const char* stored;
    const char* id;
    const char* want;
  } cases[] = {
      {"time:900", "chart.timeframe_next", "1 hour"},
      {"time:900", "chart.timeframe_prev", "5 minutes"},
      {"second:15", "chart.timeframe_next", "1 minute"},
      {"tick:500", "chart.timeframe_prev", "100 trades"},
  };
  for (const auto& c : cases) {
    shell::DockPanel* leaf = shell::layout_find_panel_mut(app->layout, chart);
    ASSERT_TRUE(leaf);
    core::json_object_insert(leaf->settings, "bars", JsonValue::string(c.stored));
    app->refresh_panel(chart);
    run_command(*app, c.id, chart);
    const auto bars = shell::layout_panel_bars(app->layout, chart);
    ASSERT_TRUE(bars) << c.stored << " " << c.id;
    EXPECT_EQ(bar_type_menu_label(*bars), c.want) << c.stored << " " << c.id;
  }
}

// A new alert from a chart counts its bar rules over the bars the chart draws, also where the
// layout keeps them in their text form ("time:900": 15-minute candles, not one-minute ones).
TEST_F(AppCommands, ANewAlertCountsOverTheBarsTheChartShows) {
  const uint64_t chart = start_practice_chart_unlinked();
  shell::DockPanel* leaf = shell::layout_find_panel_mut(app->layout, chart);
  ASSERT_TRUE(leaf);
  core::json_object_insert(leaf->settings, "bars", JsonValue::string("time:900"));
  app->refresh_panel(chart);
  ASSERT_EQ(shell::layout_panel_bars(app->layout, chart), (shell::BarType{shell::BarKind::Time, 900, 0}));
  open_alert_editor_for_chart(*app, chart, std::nullopt);
  const auto& editor = app->feature_windows->alert_windows.editor;
  ASSERT_TRUE(editor) << last_toast();
  EXPECT_EQ(editor->rule.bar_secs, 900u);
  EXPECT_EQ(editor->bar_secs, "900");
}

// Closing, floating and docking panels: a refused edit says why (docking says nothing) and
// leaves the layout as it was; the main window keeps its last panel.
TEST_F(AppCommands, RefusedLayoutEditsSayWhy) {
  std::vector<uint64_t> ids = shell::layout_all_panel_ids(app->layout);
  ASSERT_GE(ids.size(), 2u);
  for (size_t i = 1; i < ids.size(); ++i) {
    const size_t toasts = app->toasts.size();
    run_command(*app, "panel.close", ids[i]);
    EXPECT_FALSE(shell::layout_find_panel(app->layout, ids[i])) << ids[i];
    EXPECT_EQ(app->toasts.size(), toasts) << "a panel closed is no news";
  }
  ASSERT_EQ(shell::layout_all_panel_ids(app->layout), std::vector<uint64_t>{ids[0]});
  const struct {
    const char* id;
    std::optional<std::string> toast;
  } cases[] = {
      {"panel.close", "the main window must keep at least one panel"},
      {"panel.float", "Could not move the panel: the main window must keep at least one panel"},
      {"panel.dock", std::nullopt},
  };
  for (const auto& c : cases) {
    const size_t toasts = app->toasts.size();
    const std::string before = core::json_to_string(shell::layout_to_json(app->layout));
    run_command(*app, c.id, ids[0]);
    EXPECT_EQ(core::json_to_string(shell::layout_to_json(app->layout)), before) << c.id;
    if (c.toast) {
      ASSERT_EQ(app->toasts.size(), toasts + 1) << c.id;
      EXPECT_EQ(last_toast(), *c.toast) << c.id;
    } else {
      EXPECT_EQ(app->toasts.size(), toasts) << c.id;
    }
  }
}

// A command's panel of a wanted kind comes from the focused panel's link group first.
TEST_F(AppCommands, TargetPanelPrefersTheFocusedPanelsGroup) {
  const uint64_t chart = panels_of("chart").front();
  const uint64_t linked_dom = panels_of("dom").front();
  ASSERT_EQ(shell::layout_find_panel(app->layout, linked_dom)->link,
            shell::layout_find_panel(app->layout, chart)->link);
  ASSERT_TRUE(shell::shell_settings_set_text(app->settings, "general.link_new_panels", JsonValue::boolean(false)));
  app->focused_panel = chart;
  run_command(*app, "panel.add_dom");
  const uint64_t lone_dom = *app->focused_panel;
  ASSERT_EQ(panels_of("dom").front(), lone_dom) << "the unlinked DOM comes first in layout order";
  app->focused_panel = chart;
  EXPECT_EQ(resolve_target_panel(*app, std::nullopt, "dom"), linked_dom);
  app->focused_panel.reset();
  EXPECT_EQ(resolve_target_panel(*app, std::nullopt, "dom"), lone_dom);
  EXPECT_EQ(resolve_target_panel(*app, std::nullopt, {}), shell::layout_all_panel_ids(app->layout).front());
  EXPECT_EQ(resolve_target_panel(*app, 999, {}), shell::layout_all_panel_ids(app->layout).front())
      << "a panel that does not exist is passed over";
  // A given panel of another kind is passed over too: a DOM asking for "the chart" gets one.
  EXPECT_EQ(resolve_target_panel(*app, linked_dom, "chart"), chart);
  EXPECT_EQ(resolve_target_panel(*app, linked_dom, "dom"), linked_dom);
  app->focused_panel = lone_dom;
  const auto bars_before = shell::layout_panel_bars(app->layout, chart);
  run_command(*app, "chart.timeframe_next", linked_dom);
  EXPECT_NE(shell::layout_panel_bars(app->layout, chart), bars_before)
      << "a timeframe step sent with a DOM steps the chart";
}

// A symbol switch reaches every panel of the link group and no other: a new symbol
// once the connection serves it (until then a toast says it is connecting), a served
// one at once.
TEST_F(AppCommands, SymbolSwitchFollowsTheLinkGroupOnly) {
  app.reset();
  StartOptions o;
  o.practice = true;
  start(o);
  frames_until_connected();
  const uint64_t dom = panels_of("dom").front();
  const shell::DockPanel* d = shell::layout_find_panel(app->layout, dom);
  ASSERT_TRUE(d->link) << "the starter panels are linked";
  const uint8_t group = *d->link;
  // An unlinked chart beside them keeps its own instrument.
  ASSERT_TRUE(shell::shell_settings_set_text(app->settings, "general.link_new_panels", JsonValue::boolean(false)));
  run_command(*app, "panel.add_chart");
  const uint64_t lone = *app->focused_panel;
  ASSERT_FALSE(shell::layout_find_panel(app->layout, lone)->link);
  const auto lone_before = shell::layout_panel_instrument(app->layout, lone);

  app->focused_panel = dom;
  const auto dom_before = shell::layout_panel_instrument(app->layout, dom);
  run_command(*app, "symbol.go:binance:zec-usdt", dom);
  EXPECT_EQ(last_toast(), "Switching to Binance (public data) ZECUSDT: connecting.");
  const auto want =
      shell::layout_intern_instrument(app->layout, {*core::symbol_from_text("ZECUSDT"), core::VenueCode::Binance});
  ASSERT_EQ(feeds_state(*app).pending.size(), 1u);
  EXPECT_EQ(feeds_state(*app).pending[0].slot, want);
  EXPECT_EQ(shell::layout_panel_instrument(app->layout, dom), dom_before) << "the panel waits for its feed";
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !feeds_state(*app).pending.empty() && std::chrono::steady_clock::now() < until;)
    frame();
  EXPECT_TRUE(feeds_state(*app).pending.empty()) << "the practice engine serves it";
  for (const shell::DockPanel* p : shell::layout_all_panels(app->layout)) {
    if (p->link == group && p->kind != "watchlist")
      EXPECT_EQ(shell::layout_panel_instrument(app->layout, p->id), want) << p->kind << " " << p->id;
  }
  EXPECT_EQ(shell::layout_panel_instrument(app->layout, lone), lone_before);
  // The followers that really switched have their start time; the target does not.
  std::set<uint64_t> timed;
  for (const auto& [id, t] : s().switch_started) timed.insert(id);
  EXPECT_FALSE(timed.count(dom));
  EXPECT_FALSE(timed.empty());

  // The same instrument again: served, so at once; no switch times, no pending start.
  s().switch_started.clear();
  run_command(*app, "symbol.go:binance:ZECUSDT", dom);
  EXPECT_TRUE(s().switch_started.empty());
  EXPECT_TRUE(feeds_state(*app).pending.empty());
  // A refusal is a toast and changes nothing.
  const auto table = app->layout.instruments;
  EXPECT_EQ(switch_panel_symbol(*app, dom, "kraken", "XBTUSD").value_or(""), last_toast());
  EXPECT_TRUE(last_toast().starts_with("Kraken is not available in this beta yet"));
  EXPECT_EQ(app->layout.instruments, table);

  // A watchlist row picks for the focused panel instead; with the watchlist focused, as
  // its own click leaves it, for the panels it is linked with; unlinked, nothing happens.
  const std::vector<uint64_t> lists = panels_of("watchlist");
  ASSERT_FALSE(lists.empty());
  app->focused_panel = lone;
  select_panel_instrument(*app, lists.front(), 1);
  EXPECT_EQ(shell::layout_panel_instrument(app->layout, lone), 1u);
  app->focused_panel = lists.front();
  select_panel_instrument(*app, lists.front(), 2);
  EXPECT_EQ(shell::layout_panel_instrument(app->layout, dom), 2u);
  EXPECT_EQ(shell::layout_panel_instrument(app->layout, lone), 1u);
  apply_ui_action(*app, ui_set_link(lists.front(), false, 0));
  select_panel_instrument(*app, lists.front(), 3);
  EXPECT_EQ(shell::layout_panel_instrument(app->layout, dom), 2u);
  EXPECT_EQ(shell::layout_panel_instrument(app->layout, lone), 1u);
  select_panel_instrument(*app, dom, want);
  // The palette's symbol choice does the same and joins the recent picks.
  app->focused_panel = lone;
  palette_choose(*app, shell::PaletteKind::Symbol, "binance:DOTUSDT");
  EXPECT_EQ(recent_symbols_list().front(), "binance:DOTUSDT");
  const auto dot =
      shell::layout_intern_instrument(app->layout, {*core::symbol_from_text("DOTUSDT"), core::VenueCode::Binance});
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !feeds_state(*app).pending.empty() && std::chrono::steady_clock::now() < until;)
    frame();
  EXPECT_EQ(shell::layout_panel_instrument(app->layout, lone), dot);
  EXPECT_EQ(shell::layout_panel_instrument(app->layout, dom), want);
}

// Every link change is timed per panel (a colour picked, link all, unlink all): the panel's
// dot pulses from then on for 1.2 s. A panel whose link stayed as it was is not timed.
TEST_F(AppCommands, LinkChangesAreTimedForTheDotsPulse) {
  const uint64_t chart = panels_of("chart").front();
  app->link_changed_ns.clear();
  const int64_t before = clock_now_ns();
  apply_ui_action(*app, ui_set_link(chart, true, 3));
  ASSERT_TRUE(app->link_changed_ns.count(chart));
  EXPECT_GE(app->link_changed_ns[chart], before);
  EXPECT_EQ(app->link_changed_ns.size(), 1u);
  // "Link all" links the charts, ladders and tapes; "Unlink all" every panel that was linked.
  run_command(*app, "link.all");
  std::vector<uint64_t> market, linked;
  for (const shell::DockPanel* p : shell::layout_all_panels(app->layout)) {
    if (p->kind == "chart" || p->kind == "dom" || p->kind == "tape") market.push_back(p->id);
    if (p->link) linked.push_back(p->id);
  }
  ASSERT_GE(market.size(), 2u);
  for (uint64_t id : market) EXPECT_TRUE(app->link_changed_ns.count(id)) << id;
  app->link_changed_ns.clear();
  run_command(*app, "link.clear");
  EXPECT_EQ(app->link_changed_ns.size(), linked.size());
  for (uint64_t id : linked) EXPECT_TRUE(app->link_changed_ns.count(id)) << id;
}

}  // namespace
}  // namespace qx::app
