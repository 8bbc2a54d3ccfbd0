// The dispatcher's application commands, the keys phase, the palette's choices
// and the settings phase on a headless App.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/accounts/accounts_app.hpp"
#include "app/accounts/broker_commands.hpp"
#include "app/accounts/feed_change.hpp"
#include "app/accounts/feeds_app.hpp"
#include "app/chart/chart_controls.hpp"
#include "app/chrome/layout_dialogs.hpp"
#include "app/cloud/cloud_sync_frame.hpp"
#include "app/cloud/worker.hpp"
#include "app/commands/app_commands.hpp"
#include "app/commands/command_state.hpp"
#include "app/commands/keys_phase.hpp"
#include "app/commands/palette.hpp"
#include "app/commands/ui_action.hpp"
#include "app/commands/ui_actions.hpp"
#include "app/connection/connection.hpp"
#include "app/connection/source_worker.hpp"
#include "app/connection/venue_checks.hpp"
#include "app/frame/diag_snapshot.hpp"
#include "app/macro/macro_tab.hpp"
#include "app/options/options_app.hpp"
#include "app/panels/event_card.hpp"
#include "app/panels/link_change.hpp"
#include "app/panels/load_indicators.hpp"
#include "app/panels/panel_config.hpp"
#include "app/settings/settings_bodies.hpp"
#include "app/settings/settings_phase.hpp"
#include "app/settings/settings_window.hpp"
#include "app/start/clock.hpp"
#include "app/symbols/catalog.hpp"
#include "app/tester/tester_window_state.hpp"
#include "app/tests/headless_app.hpp"
#include "app/tests/test_panels.hpp"
#include "app/trading/trade_desk.hpp"
#include "app/windows/feature_windows.hpp"
#include "app/windows/feature_windows_state.hpp"
#include "core/json.hpp"
#include "engine/views/snapshot.hpp"
#include "feed/binanceus/backfill.hpp"
#include "feed_schwab/signin.hpp"
#include "gui/input.hpp"
#include "macro/quotes/worker.hpp"
#include "macro/ui/pages/pages.hpp"
#include "macro/ui/shell/state.hpp"
#include "platform/thread_priority.hpp"
#include "scene/style.hpp"
#include "sdk/host/host.hpp"
#include "sdk/panels/chart/panel_chart.hpp"
#include "sdk/panels/dom/dom_panel.hpp"
#include "sdk/panels/watchlist/watchlist_panel.hpp"
#include "shell/commands.hpp"
#include "shell/file_write.hpp"
#include "shell/layout_json.hpp"
#include "shell/settings.hpp"
#include "shell/templates.hpp"
#include "venue_api/tests/mock_peer.hpp"

namespace qx::app {
namespace {

using core::JsonValue;
namespace fs = std::filesystem;

class AppCommands : public test::HeadlessApp {
 protected:
  void SetUp() override {
    HeadlessApp::SetUp();
    start({});
  }
  // Saves still queued would land in the folder being removed.
  void TearDown() override {
    EXPECT_TRUE(shell::file_writer_drain(60000));
    HeadlessApp::TearDown();
  }
  CommandState& s() { return command_state(*app); }
  std::string last_toast() { return app->toasts.empty() ? "" : app->toasts.back().text; }
  // The practice market's first chart, built and in no link group (a chart of its own bars).
  uint64_t start_practice_chart_unlinked() {
    app.reset();
    StartOptions o;
    o.practice = true;
    start(o);
    frames_until_connected();
    const uint64_t chart = panels_of("chart").front();
    EXPECT_TRUE(frames_until([&] {
      const auto it = app->panels.find(chart);
      return it != app->panels.end() && it->second.host && it->second.host->panel;
    }));
    apply_ui_action(*app, ui_set_link(chart, false, 0));
    return chart;
  }
  std::optional<JsonValue> setting(std::string_view key) { return shell::settings_get_value(app->settings, key); }
  std::vector<uint64_t> panels_of(std::string_view kind) {
    std::vector<uint64_t> out;
    for (const shell::DockPanel* p : shell::layout_all_panels(app->layout))
      if (p->kind == kind) out.push_back(p->id);
    return out;
  }
  // Starts again on practice data with recording panels standing in for charts; the
  // first chart of the layout, loaded (within a generous deadline).
  uint64_t restart_with_recording_charts() {
    app.reset();
    StartOptions o;
    o.practice = true;
    start(o);
    app->panel_factories.add("chart", [](const JsonValue& c) -> PanelCreateResult {
      auto p = std::make_unique<test::RecordingPanel>();
      if (auto err = p->apply_settings_json(c)) return std::unexpected(*err);
      return p;
    });
    frames_until_connected();
    const uint64_t chart = panels_of("chart").front();
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !app->panels.at(chart).host && std::chrono::steady_clock::now() < until;)
      frame();
    EXPECT_TRUE(app->panels.at(chart).host);
    return chart;
  }
  void keys(std::vector<gui::InputEvent> events, bool text_focus = false) { keys_phase(*app, events, text_focus); }
  static gui::InputEvent ch(uint32_t cp) {
    gui::InputEvent e{gui::InputKind::Char};
    e.code = int(cp);
    return e;
  }
  static gui::InputEvent key(int code, int mods = 0) {
    gui::InputEvent e{gui::InputKind::Key};
    e.code = code;
    e.mods = mods;
    e.down = true;
    return e;
  }
};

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

// A switch that re-uses the oldest of 16 idle slots forgets what the frame kept for that
// slot (the last price, the price range, the automatic DOM rows); other slots keep theirs.
TEST_F(AppCommands, AReusedSlotForgetsTheOldInstrumentsPrices) {
  app.reset();
  StartOptions o;
  o.practice = true;
  start(o);
  frames_until_connected();
  ASSERT_TRUE(app->connection && app->trade);
  const uint64_t chart = panels_of("chart").front();
  const auto own = shell::layout_panel_instrument(app->layout, chart);
  ASSERT_TRUE(own);
  FeedsState& fs = feeds_state(*app);
  std::vector<uint32_t> idle;
  for (int i = 0; i < 16; ++i) {
    const shell::InstrumentRef r{*core::symbol_from_text("IDLE" + std::to_string(i) + "USDT"),
                                 core::VenueCode::Binance};
    idle.push_back(shell::layout_intern_instrument(app->layout, r));
    recency_note(fs.recency, r);
  }
  const uint32_t oldest = idle.front();
  for (uint32_t k : {oldest, *own}) {
    app->connection->live_prices[k] = 100 + k;
    app->trade->last_price[k] = 200 + k;
    app->trade->price_ranges[k] = {1, 2};
    app->trade->auto_rows_done.insert({chart, k});
  }
  const shell::InstrumentRef fresh{*core::symbol_from_text("NEWUSDT"), core::VenueCode::Binance};
  resolve_panel_instrument(*app, chart, fresh);
  ASSERT_EQ(app->layout.instruments[oldest - 1], fresh) << "the oldest idle slot changed hands";
  EXPECT_FALSE(app->connection->live_prices.contains(oldest));
  EXPECT_FALSE(app->trade->last_price.contains(oldest));
  EXPECT_FALSE(app->trade->price_ranges.contains(oldest));
  EXPECT_FALSE(app->trade->auto_rows_done.contains({chart, oldest}));
  EXPECT_EQ(app->connection->live_prices.at(*own), 100 + int64_t(*own));
  EXPECT_EQ(app->trade->last_price.at(*own), 200 + int64_t(*own));
  EXPECT_TRUE(app->trade->price_ranges.contains(*own));
  EXPECT_TRUE(app->trade->auto_rows_done.contains({chart, *own}));
  ASSERT_EQ(fs.pending.size(), 1u);
  EXPECT_EQ(fs.pending[0].slot, oldest);
}

// "feeds.add" on a DOM opens the combine dialog on another venue's market of its asset;
// Add puts the feed on every DOM and tape of the instrument and says so.
TEST_F(AppCommands, CombineVenuesAddsTheFeedToThePanelsOfTheSymbol) {
  const uint64_t dom = panels_of("dom").front();
  const auto own = shell::layout_panel_instrument(app->layout, dom);
  ASSERT_TRUE(own);
  const shell::InstrumentRef main = app->layout.instruments[*own - 1];
  ASSERT_EQ(main.venue, core::VenueCode::Binance);
  run_command(*app, "feeds.add", dom);
  ASSERT_TRUE(feeds_state(*app).add_dialog);
  FeedAddDialog d = *feeds_state(*app).add_dialog;
  EXPECT_EQ(d.exchange, "hyperliquid");
  EXPECT_TRUE(d.show_dom);
  EXPECT_FALSE(d.show_tape);
  EXPECT_FALSE(d.show_chart);
  const std::string base(core::multifeed_split_symbol(main.symbol.view()).base.view());
  EXPECT_EQ(d.symbol, base + "-PERP");
  d.show_tape = true;
  const FeedChange c = apply_panel_feed_change(*app, d);
  ASSERT_TRUE(c.done) << c.text;
  for (const shell::DockPanel* p : shell::layout_all_panels(app->layout))
    if ((p->kind == "dom" || p->kind == "tape") && shell::layout_panel_instrument(app->layout, p->id) == own)
      EXPECT_TRUE(core::json_object_get(p->settings, "overlay_feeds")) << p->kind;
  // "compare.add" on no panel: the focused one, chart only.
  app->focused_panel = panels_of("chart").front();
  run_command(*app, "compare.add");
  ASSERT_TRUE(feeds_state(*app).add_dialog);
  EXPECT_EQ(feeds_state(*app).add_dialog->panel, *app->focused_panel);
  EXPECT_TRUE(feeds_state(*app).add_dialog->show_chart);
  EXPECT_FALSE(feeds_state(*app).add_dialog->show_dom);
}

// Another exchange for a panel shows the same asset as that exchange writes it; the old
// text names nothing there. A symbol with no form on the venue is refused with a toast.
TEST_F(AppCommands, VenueSwitchWritesTheSymbolTheWayTheVenueDoes) {
  const uint64_t dom = panels_of("dom").front();
  shell::DockPanel* leaf = shell::layout_find_panel_mut(app->layout, dom);
  ASSERT_TRUE(leaf);
  leaf->link.reset();
  const auto slot_of = [&](std::string_view symbol, core::VenueCode venue) {
    return shell::layout_intern_instrument(app->layout, {*core::symbol_from_text(symbol), venue});
  };
  const auto show = [&](uint32_t slot) {
    core::json_object_insert(shell::layout_find_panel_mut(app->layout, dom)->settings, "instrument",
                             JsonValue::integer(slot));
  };
  struct Case {
    std::string_view from;
    core::VenueCode venue;
    std::string_view command, want;  // empty: refused
  };
  const Case cases[] = {
      {"BTCUSDT", core::VenueCode::Binance, "venue.set.hyperliquid", "BTC-PERP"},
      {"ETH-PERP", core::VenueCode::Hyperliquid, "venue.set.binance", "ETHUSDT"},
      {"SOL-USD", core::VenueCode::Coinbase, "venue.set.binanceus", "SOLUSDT"},
      {"B.TC", core::VenueCode::Synth, "venue.set.binance", ""},
  };
  for (const Case& c : cases) {
    show(slot_of(c.from, c.venue));
    feeds_state(*app).pending.clear();
    app->toasts.clear();
    const auto table = app->layout.instruments;
    run_command(*app, c.command, dom);
    if (c.want.empty()) {
      EXPECT_EQ(last_toast(), "That exchange has no matching symbol.") << c.from;
      EXPECT_TRUE(feeds_state(*app).pending.empty()) << c.from;
      EXPECT_EQ(app->layout.instruments, table) << c.from;
      continue;
    }
    ASSERT_EQ(feeds_state(*app).pending.size(), 1u) << c.from;
    const uint32_t slot = feeds_state(*app).pending[0].slot;
    ASSERT_TRUE(slot >= 1 && slot <= app->layout.instruments.size()) << c.from;
    const shell::InstrumentRef& to = app->layout.instruments[slot - 1];
    EXPECT_EQ(to.symbol.view(), c.want) << c.from;
    EXPECT_EQ(core::venue_name(to.venue), std::string_view(c.command).substr(10)) << c.from;
  }
  // The venue it already shows: nothing happens.
  show(slot_of("BTCUSDT", core::VenueCode::Binance));
  feeds_state(*app).pending.clear();
  app->toasts.clear();
  run_command(*app, "venue.set.binance", dom);
  EXPECT_TRUE(feeds_state(*app).pending.empty());
  EXPECT_TRUE(app->toasts.empty());
}

// A sign-in made while the connection noted the broker's symbols as waiting for one: the
// banner does not go on asking for it; any other login change leaves the note as it is.
TEST_F(AppCommands, ASignInEndsTheWaitForTheBrokersLogin) {
  struct Restore {
    ~Restore() {
      schwab_signin_needed.store(false);
      feed_schwab::login_status_reset_for_tests();
    }
  } restore;
  feed_schwab::LoginStatus st;
  for (const auto state : {feed_schwab::LoginStatus::State::SignedOut, feed_schwab::LoginStatus::State::NotSetUp,
                           feed_schwab::LoginStatus::State::Lapsed, feed_schwab::LoginStatus::State::SignedIn}) {
    st.state = state;
    feed_schwab::login_status_store(st);
    schwab_signin_needed.store(true);
    schwab_after_login_change(*app);
    EXPECT_EQ(schwab_signin_needed.load(), state != feed_schwab::LoginStatus::State::SignedIn) << int(state);
  }
}

// A sign-in or a removed login rebuilds a live data connection at once, without waiting out
// its back-off, so the broker's feed starts again with the login it now finds.
TEST_F(AppCommands, ALoginChangeRebuildsTheLiveConnectionAtOnce) {
  // A live connection that has failed a few times and waits out its back-off.
  const bool had_connection = app->connection.has_value();
  if (!had_connection) app->connection.emplace(data_connection_new({}, true));
  struct Restore {
    App& app;
    bool had;
    ~Restore() {
      if (!had) app.connection.reset();
      feed_schwab::login_status_reset_for_tests();
    }
  } restore{*app, had_connection};
  DataConnection& c = *app->connection;
  const bool live = c.live_mode;
  c.live_mode = true;
  c.reconnect_requested = false;
  c.failures = 3;
  c.last_attempt = 12345;
  feed_schwab::LoginStatus st;
  st.state = feed_schwab::LoginStatus::State::SignedIn;
  feed_schwab::login_status_store(st);
  schwab_after_login_change(*app);
  EXPECT_TRUE(c.reconnect_requested);
  EXPECT_EQ(c.failures, 0u);
  EXPECT_EQ(c.last_attempt, 0);
  c.live_mode = live;
  c.reconnect_requested = false;
}

// The broker's links act on the panel they name, else the focused one: the chain opens on
// that panel's symbol, and an overlay goes to that panel as a further feed.
TEST_F(AppCommands, BrokerLinksActOnThePanelTheyName) {
  const std::vector<uint64_t> charts = panels_of("chart");
  const uint64_t dom = panels_of("dom").front();
  ASSERT_FALSE(charts.empty());
  // A chart of its own symbol beside the focused DOM.
  shell::DockPanel* leaf = shell::layout_find_panel_mut(app->layout, charts.front());
  ASSERT_TRUE(leaf);
  shell::InstrumentRef qqq;
  qqq.venue = core::VenueCode::Schwab;
  qqq.symbol = *core::symbol_from_text("QQQ");
  const uint32_t slot = shell::layout_intern_instrument(app->layout, qqq);
  leaf->link.reset();
  core::json_object_insert(leaf->settings, "instrument", JsonValue::integer(slot));
  app->focused_panel = dom;
  run_command(*app, "schwab.chain", charts.front());
  EXPECT_EQ(app->feature_windows->options.chain.underlying, "QQQ") << "the named panel's symbol";
  // An overlay is the feed change's own answer, done or refused, not a sign-in note.
  const std::string before = core::json_to_string(leaf->settings);
  FeedAddDialog want = broker_overlay_request(charts.front(), "SPY");
  EXPECT_EQ(want.exchange, "schwab");
  EXPECT_TRUE(want.show_chart && !want.show_dom && !want.show_tape) << "a further feed on the panel's charts";
  shell::DockLayout copy = app->layout;
  const FeedChange planned = plan_panel_feed_change(copy, want);
  run_command(*app, "schwab.overlay:SPY", charts.front());
  EXPECT_EQ(last_toast(), planned.text);
  EXPECT_NE(last_toast(), "Sign in to Schwab to show its symbols on a panel.");
  if (planned.done)
    EXPECT_NE(core::json_to_string(shell::layout_find_panel(app->layout, charts.front())->settings), before);
}

// "schwab.chain:" opens the chain on the text before the argument's first colon, trimmed and
// otherwise as written (an empty one leaves the box empty), with no contract selected.
TEST_F(AppCommands, TheChainCommandOpensOnItsArgumentAsWritten) {
  OptionsChainState& chain = app->feature_windows->options.chain;
  const struct {
    const char* id;
    const char* underlying;
  } cases[] = {
      {"schwab.chain: QQQ", "QQQ"}, {"schwab.chain:qqq", "qqq"}, {"schwab.chain:/ES:x", "/ES"},
      {"schwab.chain:", ""},        {"schwab.chain:  ", ""},
  };
  for (const auto& c : cases) {
    chain.underlying = chain.edit = "SPY";
    chain.contract = "SPY   250117C00450000";
    chain.expiry = "2025-01-17";
    chain.open = false;
    run_command(*app, c.id);
    EXPECT_TRUE(chain.open) << c.id;
    EXPECT_EQ(chain.underlying, c.underlying) << c.id;
    EXPECT_EQ(chain.edit, c.underlying) << c.id;
    EXPECT_FALSE(chain.expiry) << c.id;
    EXPECT_FALSE(chain.contract) << c.id;
  }
}

// A contract link may carry a note after a colon: the contract is what comes before it,
// and that is the one the recent contracts start with.
TEST_F(AppCommands, AContractLinkOpensTheContractBeforeItsNote) {
  const std::vector<std::string>& recent = app->feature_windows->accounts.contracts.lists.recent;
  const struct {
    const char* id;
    const char* contract;
  } cases[] = {
      {"schwab.open.SPY   250117C00450000", "SPY   250117C00450000"},
      {"schwab.open.QQQ   250117P00400000: hedge", "QQQ   250117P00400000"},
      {"schwab.open. IWM   250221C00200000 : roll in March", "IWM   250221C00200000"},
  };
  for (const auto& c : cases) {
    run_command(*app, c.id, panels_of("chart").front());
    ASSERT_FALSE(recent.empty()) << c.id;
    EXPECT_EQ(recent.front(), c.contract) << c.id;
  }
}

// With no panel in the layout the combine and compare commands do nothing and say
// nothing; a panel without a symbol is told what to pick.
TEST_F(AppCommands, CombineVenuesWithoutAnyPanelDoesNothing) {
  app->panels.clear();
  app->layout = shell::DockLayout{};
  app->focused_panel.reset();
  for (const char* id : {"feeds.add", "compare.add"}) {
    app->toasts.clear();
    run_command(*app, id);
    EXPECT_FALSE(feeds_state(*app).add_dialog) << id;
    EXPECT_TRUE(app->toasts.empty()) << id;
  }
}

// Try again on a chart's load card: the venue's refusal of the symbol is forgotten, the
// chart's attempt counts up, and its pending start runs 90 s again from now.
TEST_F(AppCommands, TryAgainOnALoadCardStartsTheSymbolAfresh) {
  app.reset();
  StartOptions o;
  o.practice = true;  // no Binance check that could move the starter to Hyperliquid meanwhile
  start(o);
  frames_until_connected();
  const uint64_t chart = panels_of("chart").front();
  const auto k = shell::layout_panel_instrument(app->layout, chart);
  ASSERT_TRUE(k);
  const shell::InstrumentRef r = app->layout.instruments[*k - 1];
  const std::string venue(core::venue_name(r.venue));
  note_unlisted_symbol(venue, r.symbol.view());
  FeedsState& fs = feeds_state(*app);
  fs.loads[chart] = ChartLoadState{1, 2, r};
  chart_controls(*app).load_request = {chart, kLoadTryAgain};
  data_feeds_window(*app);
  EXPECT_FALSE(symbol_is_unlisted(venue, r.symbol.view()));
  ASSERT_EQ(fs.pending.size(), 1u);
  EXPECT_EQ(fs.pending[0].panel, chart);
  EXPECT_EQ(fs.pending[0].slot, *k);
  EXPECT_GT(fs.pending[0].deadline, clock_now_ns() + kPendingStartNs - 10'000'000'000);
  if (auto it = fs.loads.find(chart); it != fs.loads.end()) EXPECT_EQ(it->second.attempt, 3u);
  EXPECT_EQ(chart_controls(*app).load_request.request, kLoadNoRequest);
}

// A tick chart says how much trade history the connection's feeds loaded: none on
// practice data, and what a back-fill gave once one has (250 trades, the oldest 3.5
// minutes ago, make two bars of 100); other charts say nothing.
TEST_F(AppCommands, TickChartsSayHowMuchTradeHistoryTheFeedsLoaded) {
  app.reset();
  StartOptions o;
  o.practice = true;
  start(o);
  frames_until_connected();
  ASSERT_TRUE(app->connection && app->connection->live);
  const std::vector<uint64_t> charts = panels_of("chart");
  ASSERT_FALSE(charts.empty());
  const uint64_t chart = charts.front();
  // Only this chart counts trades: out of its link group, so the others keep their time bars.
  shell::layout_find_panel_mut(app->layout, chart)->link.reset();
  set_panel_bar_type(*app, chart, shell::BarType{shell::BarKind::Tick, 100, 0});
  ASSERT_EQ(shell::layout_panel_bars(app->layout, chart)->kind, shell::BarKind::Tick);
  const auto k = shell::layout_panel_instrument(app->layout, chart);
  ASSERT_TRUE(k);
  const std::string exchange = venue_display_name(app->layout.instruments[*k - 1].venue);
  data_feeds_window(*app);
  EXPECT_EQ(app->chart_notices[chart],
            "Live ticks only: " + exchange + " gave no trade history for this symbol, so tick bars start from now.");
  for (uint64_t other : charts)
    if (other != chart) EXPECT_FALSE(app->chart_notices.count(other)) << "a time chart has no tick notice";

  auto loaded = std::make_shared<feed::BackfillStats>();
  loaded->trades = 150;
  loaded->oldest = clock_now_ns() - 210'000'000'000;  // 3.5 minutes
  auto more = std::make_shared<feed::BackfillStats>();
  more->trades = 100;
  more->oldest = clock_now_ns() - 60'000'000'000;
  app->connection->live->backfill = {loaded, nullptr, more};
  const std::string two_bars = "Tick bars: " + exchange +
                               " gives the last 250 trades (about 3 min), enough for 2 bars of 100; "
                               "older bars do not exist. New trades add to it live.";
  // Then back to time bars, where the notice goes: the object form the bar-type change
  // writes, and the text form a layout file may keep ("tick:100", which the chart draws).
  for (const bool text : {false, true}) {
    if (text)
      core::json_object_insert(shell::layout_find_panel_mut(app->layout, chart)->settings, "bars",
                               JsonValue::string("tick:100"));
    data_feeds_window(*app);
    EXPECT_EQ(app->chart_notices[chart], two_bars) << text;
    set_panel_bar_type(*app, chart, shell::BarType{shell::BarKind::Time, 60, 0});
    data_feeds_window(*app);
    EXPECT_FALSE(app->chart_notices.count(chart)) << text;
  }
  // A chart of resting orders draws no bars: no notice whatever its bar type.
  shell::layout_find_panel_mut(app->layout, chart)->settings =
      *core::json_parse(R"({"chart_type":"resting_orders","bars":{"tick":100}})");
  ASSERT_EQ(shell::layout_panel_bars(app->layout, chart)->kind, shell::BarKind::Tick);
  data_feeds_window(*app);
  EXPECT_FALSE(app->chart_notices.count(chart));
}

TEST_F(AppCommands, AssetSettingsFollowAnInstrumentChange) {
  JsonValue stored = *core::json_parse(R"({"rows":0,"up":"#00ff00","bars":"time:300"})");
  EXPECT_EQ(core::json_to_string(asset_patch_for_panel(stored, "chart")),
            R"({"ticks_per_row":1,"colors":{"up":"#00ff00","down":null}})");
  EXPECT_EQ(core::json_to_string(asset_patch_for_panel(*core::json_parse(R"({"rows":2.5})"), "dom")), "{}");
  EXPECT_EQ(core::json_to_string(asset_patch_for_panel(JsonValue::object(), "chart")),
            R"({"colors":{"up":null,"down":null}})");
  EXPECT_EQ(core::json_to_string(asset_patch_for_panel(*core::json_parse(R"({"rows":5})"), "tape")), "{}");
  EXPECT_EQ(core::json_to_string(stored_asset_settings(app->layout, 0)), "{}");

  // Stored settings of instrument 2 reach a chart switched to it, bar type included.
  UiAction a;
  a.kind = UiActionKind::AssetSettingsPatch;
  a.instrument = 2;
  a.patch = stored;
  apply_ui_action(*app, a);
  const uint64_t chart = panels_of("chart").front();
  apply_ui_action(*app, ui_set_link(chart, false, 0));
  select_panel_instrument(*app, chart, 2);
  EXPECT_EQ(shell::layout_panel_instrument(app->layout, chart), 2u);
  EXPECT_EQ(bar_type_menu_label(shell::layout_panel_bars(app->layout, chart).value()), "5 minutes");
  const shell::DockPanel* p = shell::layout_find_panel(app->layout, chart);
  EXPECT_EQ(core::json_to_string(*core::json_object_get(p->settings, "compare")), "[]");
}

TEST_F(AppCommands, AnAssetsCardChangeReachesThePanelsShowingIt) {
  ASSERT_FALSE(panels_of("dom").empty());
  const uint64_t chart = panels_of("chart").front(), dom = panels_of("dom").front();
  for (uint64_t id : {chart, dom}) {
    apply_ui_action(*app, ui_set_link(id, false, 0));
    select_panel_instrument(*app, id, 2);
    ASSERT_EQ(shell::layout_panel_instrument(app->layout, id), 2u);
  }
  const auto member = [&](uint64_t id, std::string_view key) {
    const JsonValue* v = core::json_object_get(shell::layout_find_panel(app->layout, id)->settings, key);
    return v ? core::json_to_string(*v) : std::string("absent");
  };
  const auto patch = [&](uint32_t instrument, const char* json) {
    UiAction a;
    a.kind = UiActionKind::AssetSettingsPatch;
    a.instrument = instrument;
    a.patch = *core::json_parse(json);
    apply_ui_action(*app, a);
  };
  patch(2, R"({"rows":4})");
  EXPECT_EQ(member(dom, "ticks_per_row"), "4");
  EXPECT_EQ(member(chart, "ticks_per_row"), "4");
  patch(2, R"({"up":"#00FF00"})");
  EXPECT_EQ(member(chart, "colors"), R"({"up":"#00FF00","down":null})");
  patch(2, R"({"bars":"time:300"})");
  EXPECT_EQ(bar_type_menu_label(shell::layout_panel_bars(app->layout, chart).value()), "5 minutes");
  patch(2, R"({"rows":null})");
  EXPECT_EQ(member(dom, "ticks_per_row"), "1") << "rows taken away: one step a row again";
  EXPECT_EQ(member(chart, "ticks_per_row"), "1");
  patch(2, R"({"bars":"time:-5"})");
  EXPECT_EQ(bar_type_menu_label(shell::layout_panel_bars(app->layout, chart).value()), "5 minutes")
      << "bars that do not read leave the chart's";
  patch(0, R"({"rows":7})");
  EXPECT_EQ(member(dom, "ticks_per_row"), "1") << "no instrument 0: nothing changes";
}

TEST_F(AppCommands, KeysOpenTheIntervalTheSearchOrRunChords) {
  ASSERT_EQ(panels_of("chart").size(), 1u);
  app->focused_panel.reset();
  keys({ch('5')});
  ASSERT_TRUE(chart_controls(*app).interval) << "the layout's only chart";
  chart_controls(*app).interval.reset();
  app->focused_panel = 0xFFFF'FFFF;
  keys({ch('5')});
  EXPECT_FALSE(chart_controls(*app).interval) << "an active panel the layout no longer holds aims at nothing";
  run_command(*app, "panel.add_chart");
  const std::vector<uint64_t> charts = panels_of("chart");
  app->focused_panel.reset();
  keys({ch('5')});
  EXPECT_FALSE(chart_controls(*app).interval) << "two charts and none aimed at: nothing opens";
  app->focused_panel = charts[0];
  keys({ch('5')});
  ASSERT_TRUE(chart_controls(*app).interval);
  EXPECT_EQ(chart_controls(*app).interval->editor.text, "5");
  EXPECT_EQ(chart_controls(*app).interval->panel, charts[0]);
  chart_controls(*app).interval.reset();
  // Two letters typed within one frame: the first opens the search, the second finds it open.
  keys({ch('a'), ch('b')});
  EXPECT_TRUE(s().palette_open);
  EXPECT_EQ(s().palette_query, "a");
  s().palette_open = false;
  keys({ch('7'), ch('b')});
  ASSERT_TRUE(chart_controls(*app).interval) << "a digit, then a letter in the same frame";
  EXPECT_EQ(chart_controls(*app).interval->editor.text, "7");
  EXPECT_FALSE(s().palette_open) << "the open Interval window keeps the letter from opening the search";
  chart_controls(*app).interval.reset();
  keys({ch('b')});
  EXPECT_TRUE(s().palette_open);
  EXPECT_EQ(s().palette_query, "b");
  EXPECT_EQ(s().palette_filter, uint8_t(shell::PaletteKind::Symbol));
  EXPECT_EQ(s().palette_target_panel, charts[0]);
  // Escape with the search open closes it; every DOM still hears "ladder.cancel" (none built here).
  app->usage_counting = true;
  app->command_usage_counts.clear();
  keys({key(GLFW_KEY_ESCAPE)});
  EXPECT_FALSE(s().palette_open);
  EXPECT_EQ(app->command_usage_counts.count("chart.draw_cancel"), 0u) << "the search box took the Escape";
  // With a drawing's menu open Escape closes the menus and keeps the drawing tool.
  chart_controls(*app).drawing_menu = DrawingMenuState{};
  chart_controls(*app).plus_menu = AnchoredMenu{};
  chart_controls(*app).price_scale_menu = AnchoredMenu{};
  keys({key(GLFW_KEY_ESCAPE)});
  EXPECT_EQ(app->command_usage_counts.count("chart.draw_cancel"), 0u) << "the drawing menu took the Escape";
  EXPECT_FALSE(chart_controls(*app).plus_menu);
  EXPECT_FALSE(chart_controls(*app).price_scale_menu);
  chart_controls(*app).drawing_menu.reset();
  keys({key(GLFW_KEY_ESCAPE)});
  EXPECT_EQ(app->command_usage_counts["chart.draw_cancel"], 1u);
  app->usage_counting = false;
  // The palette's list moves by this frame's arrow and Enter presses, counted even while its field has the focus.
  keys({key(GLFW_KEY_DOWN), key(GLFW_KEY_DOWN), key(GLFW_KEY_ENTER)}, true);
  EXPECT_EQ(s().frame_downs, 2u);
  EXPECT_EQ(s().frame_enters, 1u);
  // A chord of the key map for the chart aimed at: its bar type one step longer.
  const auto before = shell::layout_panel_bars(app->layout, charts[0]);
  keys({key(GLFW_KEY_UP, GLFW_MOD_ALT)});
  EXPECT_NE(shell::layout_panel_bars(app->layout, charts[0]), before);
  // A focused DOM aims no chart.
  app->focused_panel = panels_of("dom").front();
  keys({ch('7')});
  EXPECT_FALSE(chart_controls(*app).interval);
  // Escape leaves an open Interval window to its own keys.
  app->focused_panel = charts[0];
  keys({ch('7')});
  ASSERT_TRUE(chart_controls(*app).interval);
  keys({key(GLFW_KEY_ESCAPE)});
  EXPECT_TRUE(chart_controls(*app).interval);
  chart_controls(*app).interval.reset();
  // A chord of the key map runs its command; nothing while a text field has the focus.
  keys({key(GLFW_KEY_K, GLFW_MOD_CONTROL)}, true);
  EXPECT_FALSE(s().palette_open);
  keys({key(GLFW_KEY_K, GLFW_MOD_CONTROL)});
  EXPECT_TRUE(s().palette_open);
  EXPECT_EQ(s().palette_query, "");
  // The tester's bindings come first while it is shown and it handles the chord.
  std::vector<std::string> tester_ran;
  s().tester_shown = true;
  s().tester_bindings = {{"Ctrl+K", "tester.run"}};
  s().tester_key = [&](App&, const std::string& id) {
    tester_ran.push_back(id);
    return true;
  };
  s().palette_open = false;
  keys({key(GLFW_KEY_K, GLFW_MOD_CONTROL)});
  EXPECT_EQ(tester_ran, std::vector<std::string>{"tester.run"});
  EXPECT_FALSE(s().palette_open);
}

// The nice value of the App's thread of that name (the kernel's 15 bytes of it), read
// from /proc; none when no such thread runs.
std::optional<int> thread_nice_named(std::string_view name) {
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string n;
    if (!std::getline(comm, n) || n != name) continue;
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // Past the name in brackets: state is field 3, nice field 19.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    std::string field;
    for (int i = 3; i <= 19 && rest >> field; ++i)
      if (i == 19) return std::stoi(field);
  }
  return std::nullopt;
}

// The window's thread runs two nice steps above the threads the App starts, which keep
// the priority the program runs at (where raising a priority is allowed at all).
TEST_F(AppCommands, TheWindowThreadRunsAboveTheThreadsItStarts) {
  const std::optional<int> window = platform::current_thread_nice();
  // The bell's thread names itself once it runs: wait for it to be there.
  std::optional<int> bell;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !(bell = thread_nice_named("qx-app-bell")) && std::chrono::steady_clock::now() < until;)
    std::this_thread::yield();
  ASSERT_TRUE(window && bell);
  bool allowed = false;
  std::thread([&] {
    const std::optional<int> n = platform::current_thread_nice();
    allowed = n && *n > -20 && setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), *n - 1) == 0;
  }).join();
  if (!allowed) GTEST_SKIP() << "this machine refuses a higher thread priority";
  EXPECT_EQ(*window, std::max(*bell - 2, -20));
}

// A character typed alone for the chart opens the symbol search when it is a letter of
// any script, with that letter as its text; digits of other scripts, symbols and emoji
// open nothing.
TEST_F(AppCommands, ATypedLetterOfAnyScriptOpensTheSearch) {
  ASSERT_EQ(panels_of("chart").size(), 1u);
  app->focused_panel.reset();
  const struct {
    uint32_t cp;
    const char* text;  // the search text; none: nothing opens
  } cases[] = {
      {0xE9, "\xC3\xA9"},        // e acute
      {0x0416, "\xD0\x96"},      // Cyrillic zhe
      {0x4E2D, "\xE4\xB8\xAD"},  // a CJK ideograph
      {0x2160, "\xE2\x85\xA0"},  // roman numeral one, a letter number
      {0x3005, "\xE3\x80\x85"},  // ideographic iteration mark
      {0x1F600, nullptr},        // an emoji
      {0x20AC, nullptr},         // the euro sign
      {0x0663, nullptr},         // an Arabic-Indic digit
      {0x0301, nullptr},         // a combining accent alone
      {0xD7, nullptr},           // the multiplication sign
  };
  for (const auto& c : cases) {
    s().palette_open = false;
    s().palette_query.clear();
    chart_controls(*app).interval.reset();
    keys({ch(c.cp)});
    EXPECT_EQ(s().palette_open, c.text != nullptr) << std::hex << c.cp;
    if (c.text) EXPECT_EQ(s().palette_query, c.text) << std::hex << c.cp;
    EXPECT_FALSE(chart_controls(*app).interval) << std::hex << c.cp;
  }
  s().palette_open = false;
}

TEST_F(AppCommands, PaletteChoicesAndTheWindow) {
  const shell::SettingSpec* advanced = nullptr;
  for (const shell::SettingSpec& spec : shell::settings_schema())
    if (spec.advanced) advanced = &spec;
  ASSERT_TRUE(advanced);
  palette_choose(*app, shell::PaletteKind::Setting, std::string(advanced->key));
  EXPECT_TRUE(s().settings_open);
  EXPECT_TRUE(s().settings_advanced);
  EXPECT_EQ(s().settings_search_text, advanced->label);
  palette_choose(*app, shell::PaletteKind::Setting, "no.such_key");
  EXPECT_EQ(s().settings_search_text, "");
  EXPECT_FALSE(s().settings_advanced);
  const size_t before = shell::layout_all_panel_ids(app->layout).size();
  palette_choose(*app, shell::PaletteKind::Panel, "tape");
  EXPECT_EQ(shell::layout_all_panel_ids(app->layout).size(), before + 1);
  palette_choose(*app, shell::PaletteKind::Action, "view.zoom_reset");
  EXPECT_DOUBLE_EQ(setting("appearance.text_size")->f, 1.0);
  // A broker symbol (a recent or layout instrument) opens as an option contract: it joins
  // the recent contracts and the recent symbols.
  const std::string contract = "SPY   260116C00600000";
  palette_choose(*app, shell::PaletteKind::Symbol, "schwab:" + contract);
  EXPECT_EQ(recent_symbols_list().front(), "schwab:" + contract);
  const auto& recent = app->feature_windows->accounts.contracts.lists.recent;
  EXPECT_TRUE(!recent.empty() && recent.front() == contract);

  // Typed text reaches the field; a frame with the palette open builds the index once.
  s().settings_open = false;
  run_command(*app, "palette.open");
  frame();
  frame();  // the field takes the focus it was asked for
  ImGui::GetIO().AddInputCharactersUTF8("zoom");
  frame();
  EXPECT_EQ(s().palette_query, "zoom");
  ASSERT_TRUE(s().palette_index);
  EXPECT_FALSE(s().palette_hits.empty());
  const auto* built = &*s().palette_index;
  // With an empty query the recent picks come first: six of them, a text without a colon passed over.
  const char* recents[] = {"binance:R1", "nocolon",    "binance:R3", "binance:R4", "binance:R5",
                           "binance:R6", "binance:R7", "binance:R8", "binance:R9", "binance:R10"};
  for (size_t i = std::size(recents); i-- > 0;) recent_symbols_push(recents[i]);
  s().palette_query.clear();
  frame();
  ASSERT_EQ(s().palette_symbol_rows.size(), 6u);
  EXPECT_EQ(s().palette_symbol_rows[0].id, "binance:R1");
  EXPECT_EQ(s().palette_symbol_rows[1].id, "binance:R3");
  EXPECT_EQ(s().palette_symbol_rows[5].id, "binance:R7");
  EXPECT_EQ(s().palette_symbol_rows[1].detail, "binance (recent)") << "a symbol the catalogue does not list";
  frame();
  EXPECT_EQ(&*s().palette_index, built);
  EXPECT_TRUE(s().palette_open);
}

TEST_F(AppCommands, SettingsPhasePassesPanelSettings) {
  auto set = [&](std::string_view k, JsonValue v) {
    ASSERT_TRUE(shell::shell_settings_set_text(app->settings, k, std::move(v))) << k;
  };
  auto patch = [&](std::string_view k) {
    auto p = settings_panel_patch(*app, k);
    return p ? core::json_to_string(*p) : std::string("none");
  };
  set("dom.center", JsonValue::string("manual"));
  EXPECT_EQ(patch("dom.center"), "none");
  set("dom.center", JsonValue::string("recenter"));
  set("dom.recenter_band_pct", JsonValue::integer(35));
  EXPECT_EQ(patch("dom.recenter_band_pct"), R"({"center":"band:35"})");
  // A DOM's own settings window takes the same margin for its edge choice.
  EXPECT_EQ(panel_body_context(*app, panels_of("dom").front()).band_pct, 35);
  set("dom.center", JsonValue::string("mid"));
  EXPECT_EQ(patch("dom.recenter_band_pct"), R"({"center":"mid"})");
  set("chart.delta_scopes", JsonValue::array());
  set("chart.show_delta", JsonValue::boolean(true));
  EXPECT_EQ(patch("chart.show_delta"), R"({"profiles":["current_bar","session"]})");
  set("chart.show_delta", JsonValue::boolean(false));
  EXPECT_EQ(patch("chart.show_delta"), R"({"profiles":[]})");
  set("chart.candles_shown", JsonValue::integer(120));
  EXPECT_EQ(patch("chart.candles_shown"), R"({"window":"latest:120"})");
  set("tape.rows", JsonValue::integer(30));
  EXPECT_EQ(patch("tape.rows"), R"({"rows":30})");
  EXPECT_EQ(patch("appearance.text_size"), "none");

  // "dom.ticks_per_row" reaches every DOM's layout entry with automatic rows off.
  set("dom.ticks_per_row", JsonValue::integer(4));
  settings_key_changed(*app, "dom.ticks_per_row");
  for (uint64_t id : panels_of("dom")) {
    const shell::DockPanel* p = shell::layout_find_panel(app->layout, id);
    EXPECT_EQ(core::json_to_string(*core::json_object_get(p->settings, "ticks_per_row")), "4");
    EXPECT_EQ(core::json_to_string(*core::json_object_get(p->settings, "auto_rows")), "false");
  }
  for (uint64_t id : panels_of("chart"))
    EXPECT_FALSE(core::json_object_get(shell::layout_find_panel(app->layout, id)->settings, "auto_rows"));
  // The liquidations overlay reaches every chart.
  set("overlays.liquidations", JsonValue::boolean(true));
  settings_key_changed(*app, "overlays.liquidations");
  for (uint64_t id : panels_of("chart")) {
    const JsonValue* liq = core::json_object_get(shell::layout_find_panel(app->layout, id)->settings, "liq");
    ASSERT_TRUE(liq) << id;
    EXPECT_EQ(core::json_to_string(*liq), R"({"on":true})");
  }
  // Every changed key writes settings.json.
  ASSERT_TRUE(shell::file_writer_drain(60000));
  fs::remove(dir / "settings.json");
  settings_key_changed(*app, "data.anything");
  ASSERT_TRUE(shell::file_writer_drain(60000));
  EXPECT_TRUE(fs::exists(dir / "settings.json"));
}

// The settings window's answers: its diagnostics button opens the diagnostics window, and a
// changed way of syncing forgets the last failure so the next sync starts at once.
TEST_F(AppCommands, SettingsWindowAnswersReachTheirWindows) {
  CommandState& c = s();
  SettingsWindowState st{app->settings, c.settings_advanced, c.settings_search_text, c.settings_section,
                         c.settings_edit_texts};
  st.open_diagnostics = true;
  app->diag = std::make_shared<DiagState>();
  app->diag->rebuilt_ns = 1;  // a rebuild of an earlier opening
  settings_window_answers(*app, st);
  EXPECT_TRUE(app->feature_windows->diagnostics_open);
  EXPECT_FALSE(app->diag->rebuilt_ns) << "the opened window rebuilds at once";
  // Asked for again while it is open: it stays open and rebuilds at once too.
  app->diag->rebuilt_ns = 2;
  settings_window_answers(*app, st);
  EXPECT_TRUE(app->feature_windows->diagnostics_open);
  EXPECT_FALSE(app->diag->rebuilt_ns) << "the open window rebuilds at once";

  CloudSyncState& sync = cloud_sync_worker_state(*app->feature_windows->cloud_sync);
  struct Case {
    const char* key;
    bool resets;
  };
  const Case cases[] = {{"sync.enabled", true},    {"sync.backend", true},       {"sync.folder", true},
                        {"sync.server_url", true}, {"sync.auto_minutes", false}, {"data.anything", false}};
  for (const Case& k : cases) {
    sync.last_error = "the folder is not there";
    sync.failures = 3;
    sync.sync_now = false;
    settings_key_changed(*app, k.key);
    EXPECT_EQ(!sync.last_error, k.resets) << k.key;
    EXPECT_EQ(sync.failures, k.resets ? 0u : 3u) << k.key;
    EXPECT_EQ(sync.sync_now, k.resets) << k.key;
  }
}

// A safety limit changed in the settings window reaches the engine at once, with its
// toast in the same frame, and the next frames do not send it again.
TEST_F(AppCommands, ARiskKeyFromTheSettingsWindowSetsTheLimitsAtOnce) {
  app.reset();
  StartOptions o;
  o.practice = true;
  start(o);
  frames_until_connected();
  frame();  // the new engine's limits, set silently
  ASSERT_TRUE(shell::shell_settings_set_text(app->settings, "risk.max_order_size", JsonValue::string("0.02")));
  const size_t before = app->toasts.size();
  settings_key_changed(*app, "risk.max_order_size");
  ASSERT_EQ(app->toasts.size(), before + 1);
  EXPECT_EQ(last_toast(), "Safety limits updated.");
  const int64_t expires = app->toasts.back().expires_ns;
  frame();
  frame();
  ASSERT_FALSE(app->toasts.empty());
  EXPECT_EQ(app->toasts.back().text, "Safety limits updated.");
  EXPECT_EQ(app->toasts.back().expires_ns, expires) << "announced once, not renewed by a second sending";
}

// A panel that refuses an instrument keeps what it had: the layout does not
// record the refused instrument, the refusal is a toast, and the panels that
// accepted it (the rest of its group) still switch.
TEST_F(AppCommands, RefusedInstrumentSwitchStopsForThatPanel) {
  ASSERT_EQ(restart_with_recording_charts(), 1u);
  ASSERT_TRUE(app->panels.at(1).host);
  ASSERT_EQ(shell::layout_find_panel(app->layout, 1)->kind, "chart");
  auto& chart = static_cast<test::RecordingPanel&>(*app->panels.at(1).host->panel);
  const uint32_t before = chart.instrument;
  // The chart's host stops knowing instrument 3, as a host does for a market its engine lacks.
  auto& known = app->panels.at(1).host->instruments;
  std::erase_if(known, [](const core::Instrument& i) { return i.id == 3; });
  ASSERT_TRUE(shell::layout_find_panel(app->layout, 1)->link);
  const uint64_t dom = panels_of("dom").front();
  ASSERT_EQ(shell::layout_find_panel(app->layout, dom)->link, shell::layout_find_panel(app->layout, 1)->link);
  apply_ui_action(*app, ui_set_link(1, false, 0));
  const auto stored_before = core::json_object_get(shell::layout_find_panel(app->layout, 1)->settings, "instrument");
  const std::string leaf_before = stored_before ? core::json_to_string(*stored_before) : "none";
  select_panel_instrument(*app, 1, 3);
  EXPECT_EQ(chart.instrument, before) << "the chart keeps its instrument";
  const auto stored = core::json_object_get(shell::layout_find_panel(app->layout, 1)->settings, "instrument");
  EXPECT_EQ(stored ? core::json_to_string(*stored) : "none", leaf_before) << "the layout does not record it";
  EXPECT_NE(last_toast().find("nknown"), std::string::npos) << last_toast();
  // An instrument it knows goes through and is recorded.
  select_panel_instrument(*app, 1, 2);
  EXPECT_EQ(chart.instrument, 2u);
  EXPECT_EQ(shell::layout_panel_instrument(app->layout, 1), 2u);
}

// A symbol the layout has just gained, which the running data connection does not serve
// yet (it is set up again for it), still switches the panel: the panel is made again from
// its layout entry instead of being offered a symbol its engine does not know, so no
// refusal is told for a switch that lands.
TEST_F(AppCommands, ASymbolTheConnectionDoesNotServeYetSwitchesThePanelWithoutARefusal) {
  ASSERT_EQ(restart_with_recording_charts(), 1u);
  apply_ui_action(*app, ui_set_link(1, false, 0));
  const auto index_before = shell::layout_panel_instrument(app->layout, 1);
  ASSERT_TRUE(index_before);
  const auto symbol = core::symbol_from_text("NEWCOINUSDT");
  ASSERT_TRUE(symbol);
  app->layout.instruments.push_back({*symbol, app->layout.instruments[*index_before - 1].venue});
  const uint32_t index = uint32_t(app->layout.instruments.size());
  app->toasts.clear();
  select_panel_instrument(*app, 1, index);
  EXPECT_EQ(shell::layout_panel_instrument(app->layout, 1), index) << "the layout takes the switch";
  EXPECT_EQ(last_toast().find("nknown"), std::string::npos) << last_toast();
}

// A product list loader the test holds: it answers when released (or throws), and
// counts how often it was asked.
class HeldProducts final : public ProductListLoader {
 public:
  explicit HeldProducts(std::optional<ProductListResult> answer) : answer_(std::move(answer)) {}
  ProductListResult list() override {
    ++calls;
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return released_; });
    if (!answer_) throw std::runtime_error("the loader died");
    return *answer_;
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  void hold() {
    std::lock_guard lock(mu_);
    released_ = false;
  }
  std::atomic<int> calls{0};

 private:
  std::optional<ProductListResult> answer_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

// The Coinbase product list loads off the frame once: frames go on while the loader
// holds; its answer, its error or its death is the dialog's status, and a failed load
// is tried again only after the dialog was closed and opened again.
TEST_F(AppCommands, TheProductListLoadsOffTheFrameAndAFailureWaitsForAReopening) {
  const struct {
    const char* name;
    std::optional<ProductListResult> answer;
    std::optional<std::string> status;  // once the loader answered
  } cases[] = {
      {"list", ProductListResult(std::vector<std::string>{"BTC-USD", "ETH-USD"}), std::nullopt},
      {"error", ProductListResult(std::unexpected(std::string("HTTP 503"))),
       "The Coinbase product list could not be loaded (HTTP 503). Symbols already in your layout still work; close "
       "and reopen this to try again."},
      {"died", std::nullopt,
       "The Coinbase product list could not be loaded (the product list load stopped). Symbols already in your "
       "layout still work; close and reopen this to try again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s().product_list.reset();
    s().product_list_error.reset();
    auto loader = std::make_shared<HeldProducts>(c.answer);
    s().product_loader = loader;
    std::optional<std::string> status;
    std::vector<std::string> matches;
    SymbolEntryAnswers next;
    s().symbol_entry_form = [&](SymbolEntryRequest&, const std::optional<std::string>& st,
                                const std::vector<std::string>& m) {
      status = st;
      matches = m;
      return std::exchange(next, {});
    };
    s().symbol_entry_request = SymbolEntryRequest{"coinbase", "eth"};
    for (int i = 0; i < 3; ++i) frame();  // the loader holds: the frames do not wait for it
    EXPECT_EQ(status, "Loading the Coinbase product list...");
    loader->release();
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         s().product_list_worker && std::chrono::steady_clock::now() < until;)
      frame();
    ASSERT_FALSE(s().product_list_worker);
    frame();
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(matches, c.answer && *c.answer ? std::vector<std::string>{"ETH-USD"} : std::vector<std::string>{});
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(loader->calls, 1) << "one load while the dialog stays open";
    next.close = true;
    frame();
    EXPECT_FALSE(s().symbol_entry_request);
    loader->hold();
    s().symbol_entry_request = SymbolEntryRequest{"coinbase", "eth"};
    frame();
    const bool reloads = !(c.answer && *c.answer);
    EXPECT_EQ(bool(s().product_list_worker), reloads) << "a kept list is not loaded again";
    loader->release();
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         s().product_list_worker && std::chrono::steady_clock::now() < until;)
      frame();
    EXPECT_EQ(loader->calls, reloads ? 2 : 1);
    s().symbol_entry_request.reset();
  }
}

// "Add a symbol" opens 420 points high, the height the program gives a new window (the
// quick tour's), and wide enough for its exchange row: nothing in it is cut at the edge.
TEST_F(AppCommands, TheAddASymbolDialogOpensAtTheNewWindowHeightAndShowsItsRowsWhole) {
  s().symbol_entry_request = SymbolEntryRequest{"binance", "eth-usd"};
  for (int i = 0; i < 4; ++i) frame();
  ASSERT_TRUE(s().symbol_entry_request);
  ImGuiWindow* w = ImGui::FindWindowByName("Add a symbol");
  ASSERT_NE(w, nullptr);
  EXPECT_FLOAT_EQ(w->SizeFull.y, 420);
  EXPECT_GE(w->SizeFull.x, 340);
  EXPECT_LE(w->ContentSize.x, w->ContentRegionRect.GetWidth()) << "a row runs past the window's edge";
  EXPECT_FALSE(w->HasCloseButton);
  s().symbol_entry_request.reset();
  frame();
}

// Outside Coinbase's list the dialog takes the text as typed, trimmed of white space of
// every kind and upper-cased (the hyphen kept): a refusal quotes that symbol.
TEST_F(AppCommands, TheAddASymbolDialogSubmitsTheTypedTextTrimmedAndUpperCased) {
  const struct {
    const char* venue;
    const char* typed;
    const char* toast;
  } cases[] = {
      {"binance", "btc-usd!", "\"BTC-USD!\" is not a valid binance symbol."},
      {"binance", "\xC2\xA0 eth?\t\xE2\x80\x83", "\"ETH?\" is not a valid binance symbol."},
      {"coinbase", "\xC2\xA0sol!-usd ", "\"SOL!-USD\" is not a valid coinbase symbol."},  // list not loaded
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    s().product_list.reset();
    s().product_list_error = "held";  // no load starts: the list stays not loaded
    bool submit = true;
    s().symbol_entry_form = [&](SymbolEntryRequest&, const std::optional<std::string>&,
                                const std::vector<std::string>&) {
      SymbolEntryAnswers a;
      a.submit = std::exchange(submit, false);
      return a;
    };
    app->toasts.clear();
    s().symbol_entry_request = SymbolEntryRequest{c.venue, c.typed};
    frame();
    EXPECT_EQ(last_toast(), c.toast);
    EXPECT_TRUE(s().symbol_entry_request) << "a refused switch keeps the dialog open";
    s().symbol_entry_request.reset();
    s().product_list_error.reset();
  }
  s().symbol_entry_form = nullptr;
}

// A new App asks Coinbase itself for the "Add a symbol" list (here a loopback exchange):
// the dialog offers the exchange's tradable products, not a list of this build's.
TEST_F(AppCommands, TheAddASymbolDialogListsTheProductsCoinbaseTrades) {
  const std::string online = R"("status":"online","base_currency":"QQZ","quote_currency":"USD")";
  const std::string body = "[{\"id\":\"QQZ-USD\"," + online + "},{\"id\":\"QQZ-EUR\"," + online +
                           ",\"trading_disabled\":true},{\"id\":\"QQZ-BTC\",\"status\":\"delisted\"," +
                           "\"base_currency\":\"QQZ\",\"quote_currency\":\"BTC\"}]";
  core::JsonValue answer = core::JsonValue::object();
  core::json_object_insert(answer, "status", core::JsonValue::integer(200));
  core::json_object_insert(answer, "body", core::JsonValue::string(body));
  core::JsonValue answers = core::JsonValue::array();
  answers.arr.push_back(answer);
  core::JsonValue routes = core::JsonValue::object();
  core::json_object_insert(routes, "/products", answers);
  core::JsonValue scenario = core::JsonValue::object();
  core::json_object_insert(scenario, "routes", routes);
  venue_test::MockVenue peer(core::json_to_string(scenario));
  ASSERT_NE(peer.port(), 0) << "the mock venue needs python3";
  ::setenv("QX_TEST_COINBASE_REST", peer.http_base().c_str(), 1);
  app.reset();
  start({});
  ::unsetenv("QX_TEST_COINBASE_REST");
  ASSERT_TRUE(s().product_loader);
  std::optional<std::string> status;
  std::vector<std::string> matches;
  s().symbol_entry_form = [&](SymbolEntryRequest&, const std::optional<std::string>& st,
                              const std::vector<std::string>& m) {
    status = st;
    matches = m;
    return SymbolEntryAnswers{};
  };
  s().symbol_entry_request = SymbolEntryRequest{"coinbase", "qqz"};
  frame();
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       s().product_list_worker && std::chrono::steady_clock::now() < until;)
    frame();
  ASSERT_FALSE(s().product_list_worker);
  frame();
  EXPECT_EQ(status, std::nullopt);
  EXPECT_EQ(matches, std::vector<std::string>{"QQZ-USD"}) << "only the product Coinbase trades now";
  ASSERT_TRUE(s().product_list);
  EXPECT_EQ(*s().product_list, std::vector<std::string>{"QQZ-USD"});
  EXPECT_NE(peer.log().find("/products"), std::string::npos) << peer.log();
  s().symbol_entry_request.reset();
}

// The inspection ids outside the command table reach their handlers (an
// unknown one still ends in the toast); each leaves the state it names.
TEST_F(AppCommands, InspectionIdsReachTheirHandlers) {
  const std::pair<const char*, bool> ids[] = {
      {"check.minimize", true},       {"check.feed_down", true},      {"check.one_click:select", true},
      {"fund.pin_first", true},       {"check.one_click:off", false}, {"check.feed_downs", false},
      {"fund.pin_symbol_card", true},
  };
  for (const auto& [id, known] : ids) {
    app->toasts.clear();
    run_command(*app, id);
    const bool toasted = std::any_of(app->toasts.begin(), app->toasts.end(),
                                     [&](const auto& t) { return t.text == "Not available yet: " + std::string(id); });
    EXPECT_EQ(toasted, !known) << id;
  }
  EXPECT_EQ(tk.minimize_requests, 1) << "one request, for check.minimize only";
  EXPECT_FALSE(app->event_card) << "no chart shows events and no row is selected: nothing is pinned";
}

// The feed-down banner is drawn for the feed the check names, with no feed down otherwise.
TEST_F(AppCommands, FeedDownCheckShowsTheBanner) {
  frame();
  const auto banner = [] {
    const ImGuiWindow* w = ImGui::FindWindowByName("##qx-feed-banner");
    return w && (w->Active || w->WasActive);
  };
  EXPECT_FALSE(banner());
  run_command(*app, "check.feed_down");
  ASSERT_TRUE(s().windows.feed_down);
  EXPECT_EQ(s().windows.feed_down->first, "Coinbase");
  EXPECT_EQ(s().windows.feed_down->second, 5) << "reconnecting";
  frame();
  frame();
  EXPECT_TRUE(banner());
}

class AppTradingCommands : public AppCommands {
 protected:
  void SetUp() override {
    test::HeadlessApp::SetUp();
    StartOptions o;
    o.practice = true;
    start(o);
    frames_until_connected();
    const auto loaded = [&](std::string_view kind) -> std::optional<uint64_t> {
      for (const auto& [id, slot] : app->panels)
        if (slot.host && slot.host->panel && slot.host->panel->kind() == kind) return id;
      return std::nullopt;
    };
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !(loaded("dom") && loaded("chart")) && std::chrono::steady_clock::now() < until;)
      frame();
    ASSERT_TRUE(loaded("dom") && loaded("chart"));
    dom = *loaded("dom");
    chart = *loaded("chart");
  }
  uint64_t dom = 0, chart = 0;
};

// "select" hands the DOM's ticket price back to it as an integer patch, which
// reaches the layout too; a ticket without a price gets nothing.
TEST_F(AppTradingCommands, OneClickSelectPatchesTheTicketPrice) {
  const auto layout_price = [&]() -> const JsonValue* {
    const shell::DockPanel* p = shell::layout_find_panel(app->layout, dom);
    return p && p->settings.is_object() ? core::json_object_get(p->settings, "ticket_price") : nullptr;
  };
  JsonValue none = JsonValue::object();
  core::json_object_insert(none, "ticket_price", JsonValue::null());
  ASSERT_TRUE(sdk::panel_host_sync(*app->panels.at(dom).host, none));
  run_command(*app, "check.one_click:select", dom);
  const JsonValue* unset = layout_price();
  EXPECT_FALSE(unset && unset->is_number()) << "no price, no patch";
  const auto* d = dynamic_cast<const sdk::DomPanel*>(app->panels.at(dom).host->panel.get());
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->model().settings.ticket_price);

  // The price is set on the live panel only, so only the check's patch brings it to the layout.
  JsonValue price = JsonValue::object();
  core::json_object_insert(price, "ticket_price", JsonValue::integer(123457));
  ASSERT_TRUE(sdk::panel_host_sync(*app->panels.at(dom).host, price));
  const JsonValue* before = layout_price();
  ASSERT_FALSE(before && before->is_int() && before->i == 123457);
  run_command(*app, "check.one_click:select", dom);
  const JsonValue* after = layout_price();
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->is_int());
  EXPECT_EQ(after->i, 123457);
  EXPECT_EQ(d->model().settings.ticket_price, 123457);
}

// The pinned event card comes from the first chart showing events: its first
// event still to come, else its first; nothing without events or with them hidden.
TEST_F(AppTradingCommands, PinFirstPinsTheChartsEventCard) {
  auto& c = dynamic_cast<sdk::ChartPanel&>(*app->panels.at(chart).host->panel);
  const auto marker = [](const char* title, uint8_t state) {
    sdk::FundMarker m;
    m.time_ns = 1'760'000'000'000'000'000;
    m.title = title;
    m.state = state;
    m.detail = std::string(title) + " detail";
    return m;
  };
  const struct {
    std::vector<sdk::FundMarker> markers;
    bool shown;
    std::optional<std::string> pinned;
  } cases[] = {
      {{}, true, std::nullopt},
      {{marker("CPI", 2), marker("Jobs", 0), marker("GDP", 0)}, true, "Jobs"},
      {{marker("CPI", 2), marker("Jobs", 3)}, true, "CPI"},
      {{marker("Jobs", 0)}, false, std::nullopt},
  };
  for (const auto& k : cases) {
    app->event_card.reset();
    c.state().events.markers = k.markers;
    c.state().settings.events.show = k.shown;
    run_command(*app, "fund.pin_first");
    ASSERT_EQ(app->event_card.has_value(), k.pinned.has_value()) << k.markers.size();
    if (!k.pinned) continue;
    EXPECT_EQ(app->event_card->content.title, *k.pinned);
    ASSERT_FALSE(app->event_card->content.rows.empty());
    EXPECT_EQ(app->event_card->content.rows.front().second, *k.pinned + " detail");
    EXPECT_EQ(app->event_card->x, 520);
    EXPECT_EQ(app->event_card->y, 330);
  }
  // A pinned card stays through the frame that shows it.
  c.state().events.markers = {marker("Jobs", 0)};
  c.state().settings.events.show = true;
  run_command(*app, "fund.pin_first");
  frame();
  EXPECT_TRUE(app->event_card);
}

// The pinned symbol card is the card of the row last pressed in the first
// watchlist with a selection, at (420, 260); nothing without a selection, once
// the selected instrument has left the list, or without a watchlist.
TEST_F(AppTradingCommands, PinSymbolCardPinsTheSelectedRowsCard) {
  const auto watchlist = [&]() -> std::pair<uint64_t, sdk::WatchlistPanel*> {
    for (const auto& [id, slot] : app->panels)
      if (slot.host && slot.host->panel)
        if (auto* w = dynamic_cast<sdk::WatchlistPanel*>(slot.host->panel.get())) return {id, w};
    return {0, nullptr};
  };
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !watchlist().second && std::chrono::steady_clock::now() < until;)
    frame();
  auto [list_id, list] = watchlist();
  ASSERT_TRUE(list);
  const std::vector<uint32_t> listed = list->model().settings.instruments;
  ASSERT_FALSE(listed.empty());
  const uint32_t first = listed.front();
  std::string symbol;
  for (const core::Instrument& i : list->model().instruments)
    if (i.id == first) symbol = std::string(i.symbol.view());
  ASSERT_FALSE(symbol.empty());
  // Without a renderer the App paints no panel: the rows are drawn here, as a frame would.
  const scene::Theme* theme = scene::theme_by_name("midnight");
  ASSERT_TRUE(theme);
  const scene::ChartStyle style = scene::chart_style_from_theme(*theme, false);
  scene::PanelScene picture;
  const auto draw_rows = [&](std::span<const uint32_t> ids) {
    engine::WatchlistSnapshot snap;
    for (uint32_t id : ids) {
      engine::WatchlistRow r;
      r.instrument_id = r.requested_id = id;
      snap.rows.push_back(r);
    }
    sdk::watchlist_paint(list->model(), &snap, core::Instrument{}, style, picture);
  };
  draw_rows(listed);
  const auto press_first_row = [&] {
    sdk::PanelEvent e;
    e.kind = sdk::PanelEventKind::Press;
    e.x = 10;
    e.y = list->model().layout.row_h * 1.5f;
    (void)list->handle_event(e, nullptr);
  };
  const struct {
    const char* what;
    std::function<void()> step;
    std::optional<std::string> pinned;
  } cases[] = {
      {"no row selected", [] {}, std::nullopt},
      {"the first row pressed", press_first_row, symbol},
      {"the selected instrument gone from the list", [&] { draw_rows(std::span<const uint32_t>(listed).subspan(1)); },
       std::nullopt},
      {"no watchlist",
       [&] {
         draw_rows(listed);
         press_first_row();
         run_command(*app, "panel.close", list_id);
         for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
              watchlist().second && std::chrono::steady_clock::now() < until;)
           frame();
         ASSERT_FALSE(watchlist().second);
       },
       std::nullopt},
  };
  for (const auto& k : cases) {
    app->event_card.reset();
    k.step();
    run_command(*app, "fund.pin_symbol_card");
    ASSERT_EQ(app->event_card.has_value(), k.pinned.has_value()) << k.what;
    if (!k.pinned) continue;
    EXPECT_EQ(app->event_card->content.title, *k.pinned) << k.what;
    EXPECT_TRUE(app->event_card->content.subtitle == "What is happening around this symbol" ||
                app->event_card->content.subtitle == "Company: filings, results and headlines")
        << app->event_card->content.subtitle;
    EXPECT_EQ(app->event_card->x, 420);
    EXPECT_EQ(app->event_card->y, 260);
    frame();
    EXPECT_TRUE(app->event_card) << "a pinned card stays through the frame that shows it";
  }
}

// The drawing demonstrations go to the first loaded chart as its own commands,
// whatever follows the colon.
TEST_F(AppCommands, DrawDemoChecksReachTheFirstChart) {
  const uint64_t chart = restart_with_recording_charts();
  ASSERT_TRUE(app->panels.at(chart).host);
  auto& panel = static_cast<test::RecordingPanel&>(*app->panels.at(chart).host->panel);
  const std::pair<const char*, const char*> cases[] = {
      {"check.draw_demo", "chart.draw_demo"},      {"check.draw_demo:12", "chart.draw_demo"},
      {"check.draw_demo:many", "chart.draw_demo"}, {"check.draw_demo2", "chart.draw_demo2"},
      {"check.draw_demo2:5", "chart.draw_demo2"},  {"check.draw_demo3", nullptr},
  };
  for (const auto& [id, command] : cases) {
    panel.events.clear();
    app->toasts.clear();
    run_command(*app, id);
    std::vector<std::string> got;
    for (const sdk::PanelEvent& e : panel.events)
      if (e.kind == sdk::PanelEventKind::Command) got.push_back(e.text);
    EXPECT_EQ(got, command ? std::vector<std::string>{command} : std::vector<std::string>{}) << id;
    EXPECT_EQ(app->toasts.empty(), command != nullptr) << id;
  }
}

}  // namespace
}  // namespace qx::app
