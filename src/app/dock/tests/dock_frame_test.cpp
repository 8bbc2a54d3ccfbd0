// The App's docking area driven headless: the layout shape that decides when
// the docking states are built again, and edits made outside the area (a swap
// from a menu, a workspace installed) surviving the area's own write-back;
// the market panel kinds it builds and the chrome around it.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>

#include "app/chart/chart_controls.hpp"
#include "app/chart/chart_popups.hpp"
#include "app/chrome/app_chrome.hpp"
#include "app/chrome/chrome.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/cloud/cloud_sync_frame.hpp"
#include "app/cloud/sync_view.hpp"
#include "app/cloud/worker.hpp"
#include "app/commands/commands.hpp"
#include "app/commands/ui_actions.hpp"
#include "app/connection/source_worker.hpp"
#include "app/dock/app_dock.hpp"
#include "app/panel_menus/control_log.hpp"
#include "app/panel_menus/panel_menus.hpp"
#include "app/panels/engine_polls.hpp"
#include "app/panels/hosted_panel.hpp"
#include "app/panels/market_panels.hpp"
#include "app/panels/panel_factories.hpp"
#include "app/settings/settings_bodies.hpp"
#include "app/settings/settings_phase.hpp"
#include "app/start/starter_layout.hpp"
#include "app/tester/tester_window_state.hpp"
#include "app/tests/body_marks.hpp"
#include "app/tests/headless_app.hpp"
#include "app/trading/accounts.hpp"
#include "app/trading/live_commands.hpp"
#include "app/trading/ticket_window.hpp"
#include "app/trading/trade_desk.hpp"
#include "app/windows/feature_windows.hpp"
#include "app/windows/feature_windows_state.hpp"
#include "core/instrument.hpp"
#include "core/json.hpp"
#include "core/time.hpp"
#include "engine/api/orders.hpp"
#include "scene/style.hpp"
#include "sdk/host/host.hpp"
#include "sdk/host/panel.hpp"
#include "sdk/panels/chart/panel_chart.hpp"
#include "sdk/panels/chart/panel_parts.hpp"
#include "shell/settings.hpp"

namespace qx::app {
namespace {

using test::drawn_box;
using test::HeadlessApp;
using test::marks_frame;

void ids_in_order(const shell::DockNode& n, std::vector<uint64_t>& out) {
  for (const auto& c : n.children) ids_in_order(c, out);
  for (const auto& p : n.panels) out.push_back(p.id);
}
std::vector<uint64_t> main_ids(const shell::DockLayout& l) {
  std::vector<uint64_t> out;
  ids_in_order(l.root, out);
  return out;
}

// The chrome's item log for one test: detached again however the test ends, so a
// failed assertion never leaves the chrome writing into a vector that is gone.
struct ItemLog {
  ItemLog() { set_item_log(&rects); }
  ~ItemLog() { set_item_log(nullptr); }
  ItemLog(const ItemLog&) = delete;
  ItemLog& operator=(const ItemLog&) = delete;
  const ItemRect* find(std::string_view label) const {
    for (const auto& r : rects)
      if (r.label == label) return &r;
    return nullptr;
  }
  std::vector<ItemRect> rects;
};

TEST(LayoutShape, ChangesWithTheTreeAndNotWithSettingsOrWindowPlaces) {
  const shell::DockLayout base = build_starter_layout(starter_instruments());
  const uint64_t h = layout_shape_hash(base);
  struct Case {
    const char* what;
    std::function<void(shell::DockLayout&)> edit;
    bool changes;
  } cases[] = {
      {"nothing", [](shell::DockLayout&) {}, false},
      {"a panel's settings",
       [](shell::DockLayout& l) { l.root.children[0].panels[0].settings = core::JsonValue::object(); }, false},
      {"a split ratio",
       [](shell::DockLayout& l) {
         l.root.ratios = {0.5f, 0.5f};
       },
       true},
      {"two panels swapped", [](shell::DockLayout& l) { ASSERT_TRUE(shell::layout_swap_panels(l, 2, 4)); }, true},
      {"a panel's kind", [](shell::DockLayout& l) { l.root.children[0].panels[0].kind = "tape"; }, true},
      {"a floating window",
       [](shell::DockLayout& l) { ASSERT_TRUE(shell::layout_float_panel(l, 3, 0, 10, 10, 300, 200)); }, true},
  };
  for (const Case& c : cases) {
    shell::DockLayout l = base;
    c.edit(l);
    EXPECT_EQ(layout_shape_hash(l) != h, c.changes) << c.what;
  }
  // A floating window moved keeps the shape: only its stored place changed.
  shell::DockLayout a = base;
  ASSERT_TRUE(shell::layout_float_panel(a, 3, 0, 10, 10, 300, 200));
  shell::DockLayout b = a;
  b.floating[0].rect = {400, 300, 300, 200};
  EXPECT_EQ(layout_shape_hash(a), layout_shape_hash(b));
}

TEST_F(HeadlessApp, EditsFromOutsideTheDockAreKeptAndShown) {
  StartOptions o;
  o.practice = true;
  start(o);
  frames_until_connected();
  frame();
  const std::vector<uint64_t> before = main_ids(app->layout);
  ASSERT_EQ(before, (std::vector<uint64_t>{1, 5, 2, 4, 3})) << "chart, heat map, DOM, tape, watchlist";
  // A swap asked for by a menu: applied after the drawing, and the docking area
  // shown from the new layout instead of writing its old tree back.
  app->ui_actions.push_back(ui_swap_panels(2, 4));
  frame();
  frame();
  EXPECT_EQ(main_ids(app->layout), (std::vector<uint64_t>{1, 5, 4, 2, 3}));
  // Every panel of the layout is shown in its area this frame.
  for (const auto& [id, slot] : app->panels) EXPECT_EQ(slot.shown_frame, app->frame_counter) << slot.kind;
  // A workspace installed replaces the areas and their panels.
  app->apply_workspace_layout(build_starter_layout(starter_instruments()));
  frame();
  frame();
  EXPECT_EQ(main_ids(app->layout), (std::vector<uint64_t>{1, 2, 4, 3}));
  EXPECT_EQ(app->panels.size(), 4u);
}

TEST(MarketPanels, EachKindIsMadeWithTheInstrumentTableOrRefusedWithItsReason) {
  PanelFactoryRegistry registry;
  int tables = 0;
  register_market_panels(registry, [&] {
    ++tables;
    return std::vector<core::Instrument>{};
  });
  struct Case {
    const char* kind;
    const char* config;
    bool made;
    bool table;  // the instrument table is handed over
  } cases[] = {
      {"chart", R"({"instrument":1})", true, false},
      {"dom", R"({"instrument":1})", true, true},
      {"tape", R"({"instrument":1})", true, true},
      {"watchlist", R"({"instruments":[1,2]})", true, true},
      {"dom", "[]", false, false},
      {"tape", "[]", false, false},
  };
  for (const Case& c : cases) {
    const PanelFactory* f = registry.find(c.kind);
    ASSERT_TRUE(f) << c.kind;
    const int before = tables;
    auto made = f->create(*core::json_parse(c.config));
    EXPECT_EQ(made.has_value(), c.made) << c.kind << " " << c.config;
    if (made) EXPECT_EQ((*made)->kind(), c.kind);
    EXPECT_EQ(tables - before, c.table ? 1 : 0) << c.kind;
  }
  EXPECT_EQ(registry.find("dom")->create(*core::json_parse("[]")).error(), "DOM settings must be an object");
}

TEST(ScreenDelay, NearestRankP99) {
  struct Case {
    size_t n;
    int64_t want;  // samples are 1..n in reverse order
  } cases[] = {{1, 1}, {2, 2}, {99, 99}, {100, 99}, {101, 100}, {200, 198}, {1000, 990}};
  for (const Case& c : cases) {
    std::vector<int64_t> v;
    for (size_t i = c.n; i >= 1; --i) v.push_back(int64_t(i));
    EXPECT_EQ(nearest_rank_p99(v), c.want) << c.n;
  }
  std::vector<int64_t> none;
  EXPECT_EQ(nearest_rank_p99(none), std::nullopt);
}

// A live session as the live trading window would add it: only what the chrome reads and presses.
class ChromeSession final : public LiveAccountSession {
 public:
  ChromeSession(std::string name, bool real) : name_(std::move(name)), real_(real) {}
  uint16_t id() const override { return 1; }
  std::string name() const override { return name_; }
  bool real_account() const override { return real_; }
  bool killed() const override { return is_killed; }
  bool armed() const override { return is_armed; }
  bool sent_before() const override { return false; }
  bool placed_outside(uint64_t) const override { return false; }
  bool outside_answered() const override { return true; }
  void mark_outside_answered() override {}
  AccountRows rows() const override { return shown_rows; }
  void queue_command(const OrderAction&) override {}
  void press_kill_switch(uint8_t mode) override { kills.push_back(mode); }
  bool has_broker() const override { return broker; }
  void set_risk_limits(const std::array<int64_t, 4>&, const std::array<int64_t, 5>&) override {}
  void send_command(uint8_t, bool) override {}
  std::optional<sdk::LiveAccountState> caption_state() const override { return state; }
  std::string account_message(uint32_t) const override { return message; }
  std::vector<uint8_t> kills;
  std::optional<sdk::LiveAccountState> state;
  std::string message;
  bool is_killed = false;
  bool is_armed = true;
  bool broker = false;
  AccountRows shown_rows;

 private:
  std::string name_;
  bool real_;
};

// A chart's or a DOM's tab says "LIVE" while its orders go to an armed account that is
// not killed; the paper account, a killed session and a tape never do.
TEST_F(HeadlessApp, TabTitlesSayLiveWhileOrdersGoToAnArmedAccount) {
  StartOptions o;
  o.practice = true;
  start(o);
  frames_until_connected();
  frame();
  const auto title = [&](uint64_t id) { return panel_tab_title(app->layout, dock_orders(*app).view(), id).text; };
  const std::string chart = title(1), dom = title(2), tape = title(4);
  ASSERT_FALSE(chart.starts_with("LIVE"));
  for (uint64_t id : {1, 2, 4}) app->trade->panel_routes[id] = {1, 1};
  EXPECT_EQ(title(1), chart) << "a route to a session that is not there";
  auto session = std::make_shared<ChromeSession>("Test broker", false);
  app->trade->sessions.push_back(session);
  EXPECT_EQ(title(1), "LIVE  " + chart);
  EXPECT_EQ(title(2), "LIVE  " + dom);
  EXPECT_EQ(title(4), tape);
  session->is_killed = true;
  EXPECT_EQ(title(1), chart);
  session->is_killed = false;
  app->trade->panel_routes[1] = {0, 0};  // back to the paper account
  EXPECT_EQ(title(1), chart);
}

// The quick tour speaks of real money while a real-money account is in the list, armed
// for live trading or not.
TEST_F(HeadlessApp, TheQuickTourSpeaksOfRealMoneyForARealAccount) {
  StartOptions o;
  o.practice = true;
  start(o);
  frame();
  EXPECT_FALSE(app_has_real_money_account(*app));
  auto session = std::make_shared<ChromeSession>("Test broker", true);
  session->is_armed = false;
  app->trade->sessions.push_back(session);
  EXPECT_TRUE(app_has_real_money_account(*app)) << "connected, not armed";
  session->is_armed = true;
  EXPECT_TRUE(app_has_real_money_account(*app));
  app->trade->sessions.pop_back();
  EXPECT_FALSE(app_has_real_money_account(*app));
}

// A killed account's waiting orders can still be cancelled, one or all; "Change" is
// off, as the account can no longer send anything that moves exposure.
TEST_F(HeadlessApp, AKilledAccountCancelsItsWaitingOrdersButChangesNone) {
  StartOptions o;
  o.practice = true;
  start(o);
  frames_until_connected();
  auto session = std::make_shared<ChromeSession>("Test broker", false);
  session->broker = true;
  AccountOrderRow waiting;
  waiting.id = 41;
  waiting.instrument = 1;
  waiting.quantity = 100'000'000;
  waiting.limit_price = 6'400'000;
  session->shown_rows.orders.push_back(waiting);
  app->trade->sessions.push_back(session);
  const std::vector<uint64_t> before = shell::layout_all_panel_ids(app->layout);
  for (size_t i = 1; i < before.size(); ++i) apply_ui_action(*app, ui_close_panel(before[i]));
  app->focused_panel = before.front();
  add_panel_of_kind(*app, "orders");
  apply_ui_action(*app, ui_close_panel(before.front()));
  const std::vector<uint64_t> left = shell::layout_all_panel_ids(app->layout);
  ASSERT_EQ(left.size(), 1u);
  app->trade->panel_routes[left.front()] = {1, 1};
  std::vector<ControlRect> drawn;
  set_control_log(&drawn);
  const auto enabled = [&](std::string_view label) -> std::optional<bool> {
    for (auto r = drawn.rbegin(); r != drawn.rend(); ++r)
      if (r->label == label) return r->enabled;
    return std::nullopt;
  };
  struct Case {
    bool killed, cancel, change;
  } cases[] = {{false, true, true}, {true, true, false}};
  for (const Case& c : cases) {
    session->is_killed = c.killed;
    const bool drew = frames_until([&] {
      drawn.clear();
      frame();
      return enabled("Change").has_value() && enabled("Cancel all").has_value();
    });
    EXPECT_TRUE(drew) << c.killed;
    EXPECT_EQ(enabled("Cancel"), c.cancel) << c.killed;
    EXPECT_EQ(enabled("Cancel all"), c.cancel) << c.killed;
    EXPECT_EQ(enabled("Change"), c.change) << c.killed;
  }
  set_control_log(nullptr);
  app->trade->sessions.pop_back();
}

// The practice market's candle chart and DOM, both with one-click on and the chart showing its
// order book, beside an account session that neither routes to.
struct MarkedPanels {
  uint64_t chart = 0, dom = 0;
};
class BodyMarksApp : public HeadlessApp {
 protected:
  MarkedPanels start_marked_panels() {
    MarkedPanels m;
    StartOptions o;
    o.practice = true;
    start(o);
    frames_until_connected();
    frame();
    for (auto& [id, slot] : app->panels) {
      if (slot.kind == "dom") m.dom = id;
      if (slot.kind == "chart" && slot.host)
        if (const auto* c = sdk::panel_as<sdk::ChartPanel>(*slot.host->panel))
          if (c->parts().nav.view_kind == sdk::ChartViewKind::Candle) m.chart = id;
    }
    if (!m.chart || !m.dom) return m;
    app->trade->sessions.push_back(std::make_shared<ChromeSession>("Test broker", false));
    core::JsonValue patch = core::JsonValue::object();
    core::json_object_insert(patch, "show_orderbook", core::JsonValue::boolean(true));
    core::json_object_insert(patch, "one_click", core::JsonValue::boolean(true));
    apply_ui_action(*app, ui_panel_patch(patch, m.chart));
    core::JsonValue on = core::JsonValue::object();
    core::json_object_insert(on, "one_click", core::JsonValue::boolean(true));
    apply_ui_action(*app, ui_panel_patch(on, m.dom));
    for (int i = 0; i < 3; ++i) frame();
    return m;
  }
};

// A chart trading from its ticket carries the marks of a DOM over its body: the chip of
// the account its orders go to with the frame in the chip's colour, and the "ONE-CLICK
// ON" badge, whose dot stands 12 points in and 2 points above the badge's middle.
TEST_F(BodyMarksApp, AChartAndADomShowTheAccountChipAndTheOneClickBadge) {
  const auto [chart, dom] = start_marked_panels();
  ASSERT_NE(chart, 0u);
  ASSERT_NE(dom, 0u);
  const ThemePalette pal = current_theme_palette();
  for (const uint64_t id : {chart, dom}) {
    SCOPED_TRACE(app->panels.at(id).kind);
    constexpr float kW = 400, kH = 300;
    const ImVec2 at(20, 20);
    const ImDrawList& dl = marks_frame(*app, id, {at.x, at.y, kW, kH});
    const auto in_body = [&](float x0, float y0, float x1, float y1) {
      return std::array<float, 4>{at.x + x0, at.y + y0, at.x + x1, at.y + y1};
    };
    // "PAPER" at the top right corner (below the frame's corner), and the frame's corner at
    // the bottom left.
    const uint32_t blue = route_colors(pal).paper;
    const auto chip = drawn_box(dl, blue, in_body(kW / 2, 2, kW, 30));
    ASSERT_TRUE(chip) << "the account chip";
    EXPECT_NEAR((*chip)[2], at.x + kW - 2, 1);
    EXPECT_NEAR((*chip)[1], at.y + 2, 1);
    EXPECT_TRUE(drawn_box(dl, blue, in_body(-3, kH - 3, 3, kH + 3))) << "the frame around the body";
    const auto badge = drawn_box(dl, pal.warning_fill, in_body(0, kH / 2, kW / 2, kH));
    ASSERT_TRUE(badge) << "the one-click badge";
    EXPECT_NEAR((*badge)[0], at.x + 6, 1);
    const auto dot = drawn_box(dl, pal.warning_text, {(*badge)[0], (*badge)[1], (*badge)[0] + 18, (*badge)[3]});
    ASSERT_TRUE(dot) << "the badge's dot";
    EXPECT_NEAR(((*dot)[0] + (*dot)[2]) / 2, (*badge)[0] - 0.5f + 12, 0.5f);
    EXPECT_NEAR(((*dot)[1] + (*dot)[3]) / 2, ((*badge)[1] + (*badge)[3]) / 2 - 2, 0.5f);
  }
}

// The quick buttons act as buttons do: a primary press that began on one and ends on it
// queues its command once, for its panel; a press taken off it, or begun beside it, queues
// nothing. "▶ Now" is an ordinary button (its frame darker while held); "Center" keeps
// the style's button colour.
TEST_F(BodyMarksApp, AQuickButtonActsWhenAPressThatBeganOnItEndsOnIt) {
  const auto [chart, dom] = start_marked_panels();
  ASSERT_NE(chart, 0u);
  ASSERT_NE(dom, 0u);
  const std::array<float, 4> body{20, 20, 400, 300};
  for (const auto& [id, command] : {std::pair{chart, "chart.scroll_to_now"}, std::pair{dom, "dom.center"}}) {
    SCOPED_TRACE(command);
    const std::array<float, 4> r = quick_button_rect(*app, id, body);
    ASSERT_GT(r[2], 0);
    const ImVec2 on(r[0] + r[2] / 2, r[1] + r[3] / 2), off(r[0] - 30, r[1] - 30);
    const auto queued = [&, id = id, command = command] {
      return std::count_if(app->ui_actions.begin(), app->ui_actions.end(), [&](const UiAction& a) {
        return a.kind == UiActionKind::PanelCommand && a.panel == id && a.text == command;
      });
    };
    app->ui_actions.clear();
    marks_frame(*app, id, body, on);
    marks_frame(*app, id, body, on);
    marks_frame(*app, id, body, on, true);
    const ImDrawList& held = marks_frame(*app, id, body, on, true);
    EXPECT_EQ(queued(), 0) << "nothing while the button is held";
    const std::array<float, 4> button{r[0], r[1], r[0] + r[2], r[1] + r[3]};
    EXPECT_TRUE(drawn_box(held, ImGui::GetColorU32(id == chart ? ImGuiCol_ButtonActive : ImGuiCol_Button), button));
    marks_frame(*app, id, body, on);
    EXPECT_EQ(queued(), 1) << "the release on the button";
    EXPECT_EQ(app->ui_actions.size(), 1u);
    marks_frame(*app, id, body, on, true);
    marks_frame(*app, id, body, off, true);
    marks_frame(*app, id, body, off);
    EXPECT_EQ(queued(), 1) << "a press taken off the button before its release";
    marks_frame(*app, id, body, off, true);
    marks_frame(*app, id, body, on, true);
    marks_frame(*app, id, body, on);
    EXPECT_EQ(queued(), 1) << "a press that began beside the button";
  }
}

// The tester's chart and DOM show a replayed market and take no orders: they carry neither an
// account's chip and frame, nor the one-click badge, nor the account's position, only their
// quick button.
TEST_F(BodyMarksApp, TheTestersPanelsCarryNoAccountMarks) {
  const auto [chart, dom] = start_marked_panels();
  ASSERT_NE(chart, 0u);
  ASSERT_NE(dom, 0u);
  const ThemePalette pal = current_theme_palette();
  const std::optional<TicketSpec> spec = panel_ticket_spec(*app, dom);
  ASSERT_TRUE(spec);
  engine::AccountSnapshot held;
  oms::OmsPositionSnapshot p;
  p.instrument_id = spec->instrument;
  p.position = 3;
  p.cost = 300;
  p.unrealised = 2'000'000;
  held.positions.push_back(p);
  app->engine_polls.position_snapshot = held;
  const std::array<float, 4> body{20, 20, 400, 300}, all{0, 0, 900, 700};
  ASSERT_TRUE(drawn_box(marks_frame(*app, dom, body), pal.positive, all)) << "the DOM's position label";
  for (const auto& [id, tester] : {std::pair{chart, TESTER_CHART_PANEL_ID}, std::pair{dom, TESTER_DOM_PANEL_ID}}) {
    auto node = app->panels.extract(id);
    node.key() = tester;
    app->panels.insert(std::move(node));
    const ImDrawList& dl = marks_frame(*app, tester, body);
    EXPECT_FALSE(drawn_box(dl, route_colors(pal).paper, all)) << id << ": the chip and its frame";
    EXPECT_FALSE(drawn_box(dl, pal.warning_fill, all)) << id << ": the one-click badge";
    EXPECT_FALSE(drawn_box(dl, pal.positive, all)) << id << ": the position label";
    const std::array<float, 4> r = quick_button_rect(*app, tester, body);
    ASSERT_GT(r[2], 0) << id;
    EXPECT_TRUE(drawn_box(dl, ImGui::GetColorU32(ImGuiCol_Button), {r[0], r[1], r[0] + r[2], r[1] + r[3]})) << id;
    node = app->panels.extract(tester);
    node.key() = id;
    app->panels.insert(std::move(node));
  }
}

// The pointer on a chrome item where the frame just before the press drew it: the bar's
// texts change with the machine's speed (the screen delay, the feed's state), so the
// pointer follows the item until two frames in a row draw it in one place.
void aim_at_chrome_item(const std::function<void()>& frame, ItemLog& log, std::string_view label) {
  ImGuiIO& io = ImGui::GetIO();
  std::optional<ImVec2> at;
  for (int i = 0; i < 10; ++i) {
    log.rects.clear();
    frame();
    const ItemRect* r = log.find(label);
    ASSERT_TRUE(r) << label;
    const ImVec2 centre((r->x0 + r->x1) / 2, (r->y0 + r->y1) / 2);
    if (at && at->x == centre.x && at->y == centre.y) break;
    at = centre;
    io.MousePos = centre;
  }
}

// A click on a chrome item (see above), with a frame after the release for what it opened.
void press_chrome_item(const std::function<void()>& frame, ItemLog& log, std::string_view label) {
  aim_at_chrome_item(frame, log, label);
  ImGuiIO& io = ImGui::GetIO();
  io.MouseDown[0] = true;
  frame();
  io.MouseDown[0] = false;
  frame();
  frame();
}

// What the top strip or the classic menu bar asks for is carried out right below it: the
// tester its menu row opens is drawn in the very frame of the click, and the main area
// gives it its room in that frame, with no frame drawn without it.
TEST_F(HeadlessApp, TheTesterAMenuRowOpensIsDrawnInTheFrameOfTheClick) {
  const struct {
    const char* what;
    bool classic;
    const char* menu;
  } cases[] = {{"the strip", false, "Ostrevo"}, {"the classic menu bar", true, "Scripts"}};
  StartOptions o;
  o.practice = true;
  start(o);
  frame();
  ImGuiIO& io = ImGui::GetIO();
  for (const auto& c : cases) {
    ASSERT_TRUE(
        shell::shell_settings_set_text(app->settings, "appearance.classic_menu", core::JsonValue::boolean(c.classic)));
    ItemLog log;
    press_chrome_item([&] { frame(); }, log, c.menu);
    aim_at_chrome_item([&] { frame(); }, log, "Strategy Tester...");
    ASSERT_FALSE(app->tester_windows && app->tester_windows->tester.tester_open) << c.what;
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();  // the menu row acts on its release
    ASSERT_TRUE(app->tester_windows && app->tester_windows->tester.tester_open) << c.what;
    const ImGuiWindow* panel = ImGui::FindWindowByName("##qx-tester-panel");
    ASSERT_TRUE(panel && panel->Active) << c.what << ": the tester is drawn in the frame of the click";
    EXPECT_LT(chart_controls(*app).free_area[3], 800 - panel->Size.y) << c.what;
    run_command(*app, "tester.open");  // closed again for the next case
    frame();
  }
}

// The strip's and the status bar's own buttons act through the commands that own them.
TEST_F(HeadlessApp, ChromeButtonsActOnTheLiveSessionsAndTheBetaNotice) {
  StartOptions o;
  o.practice = true;
  start(o);
  // The status bar settles once the practice engine is in; a click aimed before that
  // could land where an item has moved since.
  frames_until_connected();
  frame();
  auto session = std::make_shared<ChromeSession>("Test broker", false);
  app->trade->sessions.push_back(session);
  ItemLog log;
  auto click = [&](std::string_view label) { press_chrome_item([&] { frame(); }, log, label); };
  log.rects.clear();
  frame();
  EXPECT_TRUE(log.find("Test broker: not ready")) << "the session's row in the status bar";
  EXPECT_TRUE(log.find(" LIVE ARMED "));

  app->toasts.clear();
  // The bar's right-hand texts (the day's result, the screen delay) can change width in
  // the very frame of the press on a loaded machine, moving the button from under the
  // pointer: a press that found nothing there is pressed again where the button now is.
  for (int attempt = 0; attempt < 5 && session->kills.empty(); ++attempt) click("Kill switch");
  EXPECT_EQ(session->kills, std::vector<uint8_t>{2}) << "a simulated account also closes its positions";
  ASSERT_FALSE(app->toasts.empty());
  EXPECT_EQ(app->toasts.back().text, kKillToastSimulated);

  app->trade->sessions.clear();
  click("BETA");
  EXPECT_TRUE(app->feature_windows->notices.beta_open);
}

// The status bar's sync label opens Cloud sync as it was left: what is typed in its fields
// stays, where "sync.open" reads the stored texts afresh.
TEST_F(HeadlessApp, TheSyncLabelOpensCloudSyncAsItWasLeft) {
  StartOptions o;
  o.practice = true;
  start(o);
  frames_until_connected();
  frame();
  ASSERT_TRUE(shell::shell_settings_set_text(app->settings, "sync.enabled", core::JsonValue::boolean(true)));
  ASSERT_TRUE(shell::shell_settings_set_text(app->settings, "sync.folder", core::JsonValue::string("/srv/a")));
  CloudSyncFrame& f = *app->feature_windows->cloud_sync;
  // A failed sync with none due: the label reads "Sync problem" whatever the machine's pace.
  CloudSyncState& st = cloud_sync_worker_state(f);
  st.started = true;
  st.next_due_ns.reset();
  st.last_error = "the folder is not there";
  ASSERT_TRUE(feature_windows_command(*app, "sync.open"));
  frame();
  CloudSyncView& v = cloud_sync_view(f);
  ASSERT_EQ(v.folder_text, "/srv/a");
  v.folder_text = "/srv/b";  // typed, not yet committed
  ItemLog log;
  press_chrome_item([&] { frame(); }, log, "Sync problem");
  EXPECT_TRUE(cloud_sync_window_open(f));
  EXPECT_EQ(v.folder_text, "/srv/b") << "the typed text stays";
  EXPECT_EQ(shell::settings_get_string(app->settings, "sync.folder"), "/srv/a");
  ASSERT_TRUE(feature_windows_command(*app, "sync.open"));
  frame();
  EXPECT_EQ(v.folder_text, "/srv/a") << "the command reads the stored text again";
}

// The look editor opens as the chart's look popover, 60 points into the panel where it was drawn.
TEST_F(HeadlessApp, OpenLookEditorOpensTheLookPopoverAtThePanel) {
  StartOptions o;
  o.practice = true;
  start(o);
  frames_until_connected();
  std::optional<uint64_t> chart;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !chart && std::chrono::steady_clock::now() < until;) {
    frame();
    for (const auto& [id, slot] : app->panels)
      if (slot.kind == "chart" && slot.host && slot.shown_frame) chart = id;
  }
  ASSERT_TRUE(chart);
  const std::array<float, 4> rect = app->panels.at(*chart).rect;
  apply_ui_action(*app, ui_open_look_editor(*chart));
  ChartControls& cc = chart_controls(*app);
  ASSERT_TRUE(cc.popover_request);
  EXPECT_EQ(cc.popover_request->kind, 16);
  EXPECT_EQ(cc.popover_request->panel, *chart);
  EXPECT_FLOAT_EQ(cc.popover_request->x, rect[0] + 60);
  EXPECT_FLOAT_EQ(cc.popover_request->y, rect[1] + 60);
  frame();
  ASSERT_TRUE(cc.popover);
  EXPECT_EQ(cc.popover->kind, 16);
  // A panel that is not live: the fixed place.
  apply_ui_action(*app, ui_open_look_editor(999'999));
  ASSERT_TRUE(cc.popover_request);
  EXPECT_FLOAT_EQ(cc.popover_request->x, 300);
  EXPECT_FLOAT_EQ(cc.popover_request->y, 140);
}

// A double click on a chart's tab in the main window opens its symbol's popover
// 18 points below the pointer; a watchlist's tab opens nothing.
TEST_F(HeadlessApp, DoubleClickOnATabOpensTheSymbolPopoverBelowIt) {
  StartOptions o;
  o.practice = true;
  start(o);
  frames_until_connected();
  for (int i = 0; i < 3; ++i) frame();
  const ImGuiWindow* area = ImGui::FindWindowByName("##qx-dock-main");
  ASSERT_NE(area, nullptr);
  ChartControls& cc = chart_controls(*app);
  ImGuiIO& io = ImGui::GetIO();
  // The first tab of the panel's leaf, found by the pointer resting over the area's own
  // items (the tab row) rather than the panel body's window, above the panel's picture.
  auto tab_point = [&](uint64_t id) -> std::optional<ImVec2> {
    const std::array<float, 4> r = app->panels.at(id).rect;
    for (float y = r[1] - 2; y > area->Pos.y; y -= 2) {
      io.MousePos = ImVec2(r[0] + 12, y);
      frame();
      frame();
      if (GImGui->HoveredWindow == area && GImGui->HoveredId != 0) return io.MousePos;
    }
    return std::nullopt;
  };
  auto double_click = [&](ImVec2 at) {
    io.MousePos = at;
    for (const bool down : {true, false, true, false}) {
      io.MouseDown[0] = down;
      frame();
    }
    frame();
  };
  const std::optional<ImVec2> chart_tab = tab_point(1);
  ASSERT_TRUE(chart_tab) << "the chart's tab";
  ASSERT_EQ(app->panels.at(1).kind, "chart");
  cc.popover.reset();
  double_click(*chart_tab);
  ASSERT_TRUE(cc.popover) << "the asset popover opened";
  EXPECT_EQ(cc.popover->kind, 10);
  EXPECT_EQ(popover_kind_name(cc.popover->kind), "asset");
  EXPECT_EQ(cc.popover->panel, 1u);
  EXPECT_EQ(cc.popover->index, shell::layout_panel_instrument(app->layout, 1).value_or(0));
  EXPECT_NE(cc.popover->index, 0u);
  EXPECT_FLOAT_EQ(cc.popover->x, chart_tab->x);
  EXPECT_FLOAT_EQ(cc.popover->y, chart_tab->y + 18);
  EXPECT_EQ(cc.popover->flag, 0);

  cc.popover.reset();
  const std::optional<ImVec2> list_tab = tab_point(3);
  ASSERT_TRUE(list_tab) << "the watchlist's tab";
  ASSERT_EQ(app->panels.at(3).kind, "watchlist");
  double_click(*list_tab);
  EXPECT_FALSE(cc.popover) << "a watchlist's tab opens nothing";
}

// A theme change reaches the panels: their look is the new theme's, and each paints again.
TEST_F(HeadlessApp, AThemeChangeRepaintsEveryPanelWithTheNewLook) {
  StartOptions o;
  o.practice = true;
  start(o);
  frames_until_connected();
  for (int i = 0; i < 5; ++i) frame();
  ASSERT_TRUE(app->paint.chart_style);
  const uint32_t dark_bg = app->paint.chart_style->bg;
  for (auto& [id, slot] : app->panels) slot.needs_paint = false;
  run_command(*app, "theme.set.daylight");
  ASSERT_TRUE(app->paint.chart_style);
  const scene::ChartStyle want = panel_look(appearance_from_settings(app->settings));
  EXPECT_EQ(app->paint.chart_style->bg, want.bg);
  EXPECT_NE(app->paint.chart_style->bg, dark_bg);
  ASSERT_FALSE(app->panels.empty());
  for (const auto& [id, slot] : app->panels) EXPECT_TRUE(slot.needs_paint) << slot.kind;
}

// A theme with other fonts chosen inside a frame (a menu row, a command) leaves the
// locked font atlas alone; its fonts are installed before the next frame and the
// toolkit is asked to upload the new atlas.
TEST_F(HeadlessApp, AThemeWithOtherFontsChosenInAFrameInstallsThemBetweenFrames) {
  StartOptions o;
  o.practice = true;
  start(o);
  frame();
  const scene::Theme* now = scene::theme_by_name(shell::settings_theme_name(app->settings));
  const scene::Theme* other = nullptr;
  for (const char* name : {"daylight", "paper", "graphite", "amber"})
    if (const scene::Theme* t = scene::theme_by_name(name); t && now && t->ui_font != now->ui_font) other = t;
  ASSERT_TRUE(other) << "a built-in theme with other fonts";
  ImGui::GetIO().Fonts->SetTexID(ImTextureID(uintptr_t(7)));  // the texture of the first frame
  ImGui::NewFrame();
  run_command(*app, "theme.set." + std::string(other->id));
  ImGui::EndFrame();
  EXPECT_EQ(ImGui::GetIO().Fonts->TexID, ImTextureID(uintptr_t(7))) << "nothing changed inside the frame";
  gui::RawInput in;
  app->raw_input_hook(tk, in);
  EXPECT_EQ(ImGui::GetIO().Fonts->TexID, ImTextureID{}) << "the new atlas waits for its upload";
  EXPECT_TRUE(ImGui::GetIO().Fonts->IsBuilt());
  frame();
}

// A tab dragged over a docking area tints its drop target with the look's accent, at
// alpha 90 and premultiplied: blue on Midnight Pro (#4C8DFF) and Daylight (#2F5BEA),
// amber on Amber (#FFB000), and the default theme's blue on the Custom look.
TEST_F(HeadlessApp, TheDropTargetIsTintedWithTheLooksAccent) {
  StartOptions o;
  o.practice = true;
  start(o);
  frame();
  struct Case {
    const char* command;
    uint32_t red, green, blue;  // each channel x 90 / 255, rounded
  };
  const Case cases[] = {
      {"theme.set.midnight", 27, 50, 90},
      {"theme.set.daylight", 17, 32, 83},
      {"theme.set.amber", 90, 62, 0},
      {"theme.set.custom", 27, 50, 90},
  };
  for (const Case& c : cases) {
    run_command(*app, c.command);
    frame();
    const uint32_t want = 90u << 24 | c.blue << 16 | c.green << 8 | c.red;
    EXPECT_EQ(current_dock_style(*app).overlay, want) << c.command;
  }
}

TEST_F(HeadlessApp, ACheckCommandOpensTheProgramMenuTwentyFramesLater) {
  StartOptions o;
  o.practice = true;
  start(o);
  frame();
  ItemLog log;
  const std::string_view first_row = program_menu_group(0)[0].label;
  run_command(*app, "check.menu:app");
  const int repaints = tk.repaints.load();
  int opened_after = 0;
  for (int i = 1; i <= 30 && !opened_after; ++i) {
    log.rects.clear();
    frame();
    if (log.find(first_row)) opened_after = i;
  }
  EXPECT_GE(opened_after, 19) << "not before its pass";
  EXPECT_LE(opened_after, 22);
  EXPECT_GT(tk.repaints.load(), repaints) << "an idle window keeps drawing until the menu is due";
}

// An account tab's first row is the route chooser itself, from the tab's left edge: no
// caption stands before it.
TEST_F(HeadlessApp, AnAccountTabStartsWithTheRouteChooser) {
  StartOptions o;
  o.practice = true;
  start(o);
  frame();
  for (const char* kind : {"positions", "orders", "fills", "balances"}) {
    run_command(*app, std::string("panel.add_") + kind);
    std::vector<ControlRect> log;
    set_control_log(&log);
    frame();
    frame();
    set_control_log(nullptr);
    const auto chooser =
        std::find_if(log.begin(), log.end(), [](const ControlRect& r) { return r.label == "route chooser"; });
    ASSERT_NE(chooser, log.end()) << kind;
    const ImGuiWindow* body = nullptr;
    for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (w->Active && std::string_view(w->Name).find("qx-accounts") != std::string_view::npos &&
          chooser->x0 >= w->Pos.x && chooser->x0 < w->Pos.x + w->Size.x && chooser->y0 >= w->Pos.y &&
          chooser->y0 < w->Pos.y + w->Size.y)
        body = w;
    ASSERT_TRUE(body) << kind;
    EXPECT_LE(chooser->x0 - body->Pos.x, 1.0f) << kind;
  }
}

// The practice layout on screen, connected, with its DOM's id.
class PracticeDom : public HeadlessApp {
 protected:
  void start_with_dom() {
    StartOptions o;
    o.practice = true;
    start(o);
    frames_until_connected();
    frame();
    for (auto& [id, slot] : app->panels)
      if (slot.kind == "dom") dom = id;
    ASSERT_NE(dom, 0u);
  }
  uint64_t dom = 0;
};

// A DOM that shows no control strip (the controls stand in the top strip) still shows its
// position row: what the account holds, then "·", two spaces and how the day stands.
TEST_F(PracticeDom, ADomWithoutItsStripShowsThePositionRow) {
  start_with_dom();
  ASSERT_TRUE(app->top_strip_mode);
  ASSERT_FALSE(panel_strip_shown(*shell::layout_find_panel(app->layout, dom)));
  ASSERT_TRUE(frames_until([&] { return panel_account_caption(*app, dom).has_value(); }));
  std::vector<ControlRect> log;
  set_control_log(&log);
  frame();
  set_control_log(nullptr);
  const auto drawn = [&](std::string_view start) {
    return std::any_of(log.begin(), log.end(), [&](const ControlRect& r) { return r.label.rfind(start, 0) == 0; });
  };
  EXPECT_TRUE(drawn("position"));
  EXPECT_TRUE(drawn("\xC2\xB7  Today ")) << "the day after the dot, as under a strip";
}

// A DOM whose orders go to a live account shows that account's position and day, and no
// line under them: a protection change under way there is the account's to say, not the row's.
TEST_F(PracticeDom, ALiveDomsPositionRowIsItsTwoTextsOnly) {
  start_with_dom();
  auto session = std::make_shared<ChromeSession>("Test broker", false);
  session->state = sdk::LiveAccountState{};
  session->message = "Updating protection: placing the new order.";
  app->trade->sessions.push_back(session);
  app->trade->panel_routes[dom] = {1, 1};
  const std::optional<sdk::AccountCaption> c = panel_account_caption(*app, dom);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->position.rfind("Test broker: ", 0), 0u) << c->position;
  EXPECT_FALSE(c->notice) << *c->notice;
  std::vector<ControlRect> log;
  set_control_log(&log);
  frame();
  set_control_log(nullptr);
  EXPECT_FALSE(std::any_of(log.begin(), log.end(), [](const ControlRect& r) {
    return r.label.find("Updating protection") != std::string::npos;
  }));
}

// Every panel kind's ••• menu offers the account its orders go to.
TEST_F(HeadlessApp, EveryOverflowMenuOffersTheOrderRoute) {
  StartOptions o;
  o.practice = true;
  start(o);
  frame();
  ItemLog log;
  for (const char* kind : {"watchlist", "tape", "dom", "chart"}) {
    run_command(*app, std::string("check.menu:overflow_") + kind);
    bool opened = false, chooser = false;
    for (int i = 1; i <= 30 && !chooser; ++i) {
      log.rects.clear();
      frame();
      opened = opened || log.find("Orders go to");
      chooser = log.find("route chooser") != nullptr;
    }
    EXPECT_TRUE(opened) << kind;
    EXPECT_TRUE(chooser) << kind;
    ImGui::ClosePopupsExceptModals();
    frame();
  }
}

// A panel's settings asked from its ••• menu open on the page of that panel: the
// chart's, the DOM's, the tape's own page of the settings popover, at the click.
TEST_F(HeadlessApp, PanelMenuSettingsOpenOnThePanelsOwnPage) {
  StartOptions o;
  o.practice = true;
  start(o);
  frame();
  ItemLog log;
  ChartControls& cc = chart_controls(*app);
  const std::pair<const char*, uint8_t> cases[] = {{"chart", 1}, {"dom", 7}, {"tape", 8}};
  for (const auto& [kind, page] : cases) {
    uint64_t panel = 0;
    for (const shell::DockPanel* p : shell::layout_all_panels(app->layout))
      if (p->kind == kind && !panel) panel = p->id;
    ASSERT_NE(panel, 0u) << kind;
    cc.popover.reset();
    run_command(*app, std::string("check.menu:overflow_") + kind);
    const ItemRect* row = nullptr;
    for (int i = 0; i < 30 && !row; ++i) {
      log.rects.clear();
      frame();
      row = log.find("Settings of this panel...");
    }
    ASSERT_TRUE(row) << kind;
    const float x = std::floor((row->x0 + row->x1) / 2), y = std::floor((row->y0 + row->y1) / 2);  // whole points
    click_at(x, y);
    for (int i = 0; i < 5 && !cc.popover; ++i) frame();
    ASSERT_TRUE(cc.popover) << kind;
    EXPECT_EQ(cc.popover->kind, page) << kind;
    EXPECT_EQ(cc.popover->panel, panel) << kind;
    EXPECT_EQ(cc.popover->x, x) << kind;
    EXPECT_EQ(cc.popover->y, y) << kind;
    EXPECT_FALSE(app->settings_panel_target) << kind;
  }
}

// "Settings..." of a chart's Liquidations submenu opens the chart's liquidation map settings
// only while the chart's liquidation layer is on.
TEST_F(HeadlessApp, LiquidationSettingsOpenOnlyWhileTheLayerIsOn) {
  StartOptions o;
  o.practice = true;
  start(o);
  frame();
  uint64_t chart = 0;
  for (const shell::DockPanel* p : shell::layout_all_panels(app->layout))
    if (p->kind == "chart" && !chart) chart = p->id;
  ASSERT_NE(chart, 0u);
  ItemLog log;
  ImGuiIO& io = ImGui::GetIO();
  ChartControls& cc = chart_controls(*app);
  const auto frames_until = [&](const char* label) -> const ItemRect* {
    for (int i = 0; i < 30; ++i) {
      log.rects.clear();
      frame();
      if (const ItemRect* r = log.find(label)) return r;
    }
    return nullptr;
  };
  for (const bool on : {false, true}) {
    shell::DockPanel* p = shell::layout_find_panel_mut(app->layout, chart);
    core::JsonValue liq = core::JsonValue::object();
    core::json_object_insert(liq, "on", core::JsonValue::boolean(on));
    core::json_object_insert(p->settings, "liq", liq);
    cc.popover.reset();
    run_command(*app, "check.menu:overflow_chart");
    const ItemRect* sub = frames_until("Liquidations");
    ASSERT_TRUE(sub) << on;
    io.MousePos = ImVec2((sub->x0 + sub->x1) / 2, (sub->y0 + sub->y1) / 2);
    const ItemRect* settings = frames_until("Settings...");
    ASSERT_TRUE(settings) << on;
    click_at((settings->x0 + settings->x1) / 2, (settings->y0 + settings->y1) / 2);
    for (int i = 0; i < 5 && on && !cc.popover; ++i) frame();
    EXPECT_EQ(cc.popover && cc.popover->kind == 15 && cc.popover->panel == chart, on) << on;
    ImGui::ClosePopupsExceptModals();
    cc.popover.reset();
    frame();
  }
}

TEST_F(HeadlessApp, TheBrokerSignInBannerShowsWhileABrokerSymbolIsWantedAndGoesOnHide) {
  StartOptions o;
  o.practice = true;
  start(o);
  frames_until_connected();
  ItemLog log;
  struct Restore {
    ~Restore() { schwab_signin_needed.store(false); }
  } restore;
  // Signed out, but no broker symbol wanted: no banner.
  schwab_signin_needed.store(true);
  frame();
  EXPECT_FALSE(log.find("Sign in"));
  // A broker symbol wanted while signed in: no banner either.
  shell::InstrumentRef broker;
  broker.venue = core::VenueCode::Schwab;
  broker.symbol = *core::symbol_from_text("AAPL");
  app->connection->wanted.push_back(broker);
  schwab_signin_needed.store(false);
  log.rects.clear();
  frame();
  EXPECT_FALSE(log.find("Sign in"));
  // Both: the banner, until "Hide" for the rest of the run.
  schwab_signin_needed.store(true);
  log.rects.clear();
  frame();
  const ItemRect* hide = log.find("Hide");
  ASSERT_TRUE(log.find("Sign in") && hide);
  click({hide->x0, hide->y0, hide->x1 - hide->x0, hide->y1 - hide->y0});
  log.rects.clear();
  frame();
  frame();
  EXPECT_FALSE(log.find("Sign in")) << "hidden for this run";
}

TEST_F(HeadlessApp, EveryPanelDrawsItsTimesInTheChosenZone) {
  StartOptions o;
  o.practice = true;
  start(o);
  frames_until_connected();
  frame();
  ASSERT_FALSE(app->panels.empty());
  constexpr uint16_t kUtc = uint16_t(core::ZoneKind::Utc), kFixed = uint16_t(core::ZoneKind::FixedOffset);
  struct Case {
    const char* zone;
    int64_t offset;
    uint16_t kind;
    int16_t want_offset;
  };
  const Case cases[] = {{"custom", 540, kFixed, 540}, {"utc", 540, kUtc, 0}, {"custom", -300, kFixed, -300}};
  for (const Case& c : cases) {
    ASSERT_TRUE(
        shell::shell_settings_set_text(app->settings, "time.zone.custom_offset", core::JsonValue::integer(c.offset)));
    ASSERT_TRUE(shell::shell_settings_set_text(app->settings, "time.zone", core::JsonValue::string(c.zone)));
    settings_key_changed(*app, "time.zone");
    frame();
    for (const auto& [id, slot] : app->panels) {
      if (!slot.host) continue;
      EXPECT_EQ(slot.host->zone_kind, c.kind) << c.zone << " " << slot.kind;
      EXPECT_EQ(slot.host->zone_offset, c.want_offset) << c.zone << " " << slot.kind;
      EXPECT_EQ(slot.host->primary.session.tz, core::ZoneKind(c.kind)) << "the drawn instrument's clock";
    }
  }
  // A panel built afterwards starts in the zone too.
  app->rebuild_all_panels(true);
  for (const auto& [id, slot] : app->panels)
    if (slot.host) EXPECT_EQ(slot.host->zone_offset, -300) << slot.kind;
}

// A primary click where the pointer is, while the App waits to place a chosen widget:
// the id of the panel that appeared, or 0 when none did.
uint64_t click_to_place(App& app, const std::function<void()>& frame) {
  const std::vector<uint64_t> before = shell::layout_all_panel_ids(app.layout);
  ImGuiIO& io = ImGui::GetIO();
  io.MouseDown[0] = true;
  frame();
  io.MouseDown[0] = false;
  frame();
  uint64_t placed = 0;
  for (uint64_t id : shell::layout_all_panel_ids(app.layout))
    if (std::find(before.begin(), before.end(), id) == before.end()) placed = id;
  return placed;
}

// Opens the "+  Widget" menu and clicks its row `label` (the pointer walks down the menu
// until it rests on the row); the App then waits for the click that places the panel.
testing::AssertionResult choose_widget(App& app, const std::function<void()>& frame, const char* label) {
  run_command(app, "check.menu:widget");
  ImGuiWindow* menu = nullptr;
  for (int i = 0; i < 40 && !menu; ++i) {
    frame();
    for (const ImGuiPopupData& p : GImGui->OpenPopupStack)
      if (p.Window && p.Window->Active) menu = p.Window;
  }
  if (!menu) return testing::AssertionFailure() << "the widget menu did not open";
  ImGuiIO& io = ImGui::GetIO();
  const ImGuiID row = menu->GetID(label);
  bool over = false;
  for (float y = menu->Pos.y + 2; y < menu->Pos.y + menu->Size.y && !over; y += 2) {
    io.MousePos = ImVec2(menu->Pos.x + 24, y);
    frame();
    over = GImGui->HoveredId == row;
  }
  if (!over) return testing::AssertionFailure() << "no row " << label;
  io.MouseDown[0] = true;
  frame();
  io.MouseDown[0] = false;
  frame();
  return testing::AssertionSuccess();
}

// A widget chosen from the "+  Widget" menu: the drop zones are drawn in the theme's card
// accent, and the panel placed with a click becomes the one that panel commands act on.
TEST_F(HeadlessApp, APlacedWidgetTakesTheFocusAndItsZonesUseTheCardAccent) {
  StartOptions o;
  o.practice = true;
  start(o);
  frames_until_connected();
  // Graphite is the theme whose card accent differs from its accent.
  run_command(*app, "theme.set.graphite");
  gui::RawInput raw;
  app->raw_input_hook(tk, raw);
  for (int i = 0; i < 3; ++i) frame();
  const ThemePalette pal = current_theme_palette();
  ASSERT_NE(pal.card_accent, pal.accent);
  uint64_t dom = 0;
  for (const auto& [id, slot] : app->panels)
    if (slot.kind == "dom") dom = id;
  ASSERT_NE(dom, 0u) << "the practice layout has a DOM";
  app->focused_panel = dom;

  ASSERT_TRUE(choose_widget(
      *app, [&] { frame(); }, "Tape"));
  ImGuiIO& io = ImGui::GetIO();

  // Placing: the pointer over the middle of the DOM's body drops the tape as a tab there.
  const std::array<float, 4> r = app->panels.at(dom).rect;
  io.MousePos = ImVec2((r[0] + r[2]) / 2, (r[1] + r[3]) / 2);
  frame();
  frame();
  const ImGuiWindow* overlay = ImGui::FindWindowByName("##qx-placing");
  ASSERT_TRUE(overlay && overlay->Active) << "the placing overlay is up";
  const uint32_t strip = (pal.card_accent & 0x00FFFFFFu) | (18u << 24);
  const bool drawn = std::any_of(overlay->DrawList->VtxBuffer.begin(), overlay->DrawList->VtxBuffer.end(),
                                 [&](const ImDrawVert& v) { return v.col == strip; });
  EXPECT_TRUE(drawn) << "the zone strips in the card accent";

  const uint64_t placed = click_to_place(*app, [&] { frame(); });
  ASSERT_NE(placed, 0u) << "the tape was placed";
  const shell::DockPanel* p = shell::layout_find_panel(app->layout, placed);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->kind, "tape");
  ASSERT_FALSE(app->toasts.empty());
  EXPECT_EQ(app->toasts.back().text, "Tape added.");
  EXPECT_EQ(app->focused_panel, placed) << "panel commands act on the new panel";
}

// A placed widget starts as a panel added by a command does: on the focused panel's symbol
// (not the symbol of the panel it was dropped beside), a chart with one-minute bars and its
// delta defaults, a DOM with its column defaults.
TEST_F(HeadlessApp, APlacedWidgetStartsWithTheConfigurationOfANewPanel) {
  StartOptions o;
  o.practice = true;
  start(o);
  frames_until_connected();
  for (int i = 0; i < 3; ++i) frame();
  ASSERT_GE(app->layout.instruments.size(), 2u) << "the practice layout has several symbols";
  uint64_t dom = 0, watch = 0;
  for (const auto& [id, slot] : app->panels) {
    if (slot.kind == "dom") dom = id;
    if (slot.kind == "watchlist") watch = id;
  }
  ASSERT_NE(dom, 0u);
  ASSERT_NE(watch, 0u);
  // The focused DOM, out of its link group, shows the second symbol; the widget is dropped
  // on the watchlist.
  shell::DockPanel* focused = shell::layout_find_panel_mut(app->layout, dom);
  ASSERT_TRUE(focused);
  focused->link.reset();
  core::json_object_insert(focused->settings, "instrument", core::JsonValue::integer(2));
  app->rebuild_all_panels(true);
  frame();
  ASSERT_EQ(shell::layout_panel_instrument(app->layout, dom), std::optional<uint32_t>(2));
  struct Case {
    const char* row;
    const char* kind;
    const char* members[3];
  } cases[] = {{"Footprint", "chart", {"bars", "delta_scopes", "delta_columns"}},
               {"DOM", "dom", {"columns", "column_order", "column_widths"}}};
  ImGuiIO& io = ImGui::GetIO();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    app->focused_panel = dom;
    ASSERT_TRUE(choose_widget(
        *app, [&] { frame(); }, c.row));
    const std::array<float, 4> r = app->panels.at(watch).rect;
    io.MousePos = ImVec2((r[0] + r[2]) / 2, (r[1] + r[3]) / 2);
    frame();
    frame();
    const uint64_t placed = click_to_place(*app, [&] { frame(); });
    ASSERT_NE(placed, 0u) << "the widget was placed";
    const shell::DockPanel* p = shell::layout_find_panel(app->layout, placed);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->kind, c.kind);
    EXPECT_EQ(shell::layout_panel_instrument(app->layout, placed), std::optional<uint32_t>(2))
        << "the focused panel's symbol";
    for (const char* m : c.members) EXPECT_TRUE(core::json_object_get(p->settings, m)) << m;
  }
  const shell::DockPanel* chart = nullptr;
  for (const shell::DockPanel* p : shell::layout_all_panels(app->layout))
    if (p->kind == "chart" && core::json_object_get(p->settings, "chart_type") &&
        core::json_to_string(*core::json_object_get(p->settings, "chart_type")) == "\"footprint\"")
      chart = p;
  ASSERT_TRUE(chart) << "the footprint keeps its chart type";
  EXPECT_EQ(core::json_to_string(*core::json_object_get(chart->settings, "bars")), R"({"time":60})");
}

}  // namespace
}  // namespace qx::app
