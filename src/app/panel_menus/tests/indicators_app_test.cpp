// A chart's indicators in a headless App on the practice feed: a saved layout
// whose chart holds "rsi" and a name no factory knows starts with RSI attached
// and says once why the other is not drawn; "Add" in the chart's Indicators
// window reaches the chart the next frame and survives a save and a new App;
// hiding, showing and removing rewrite the list exactly.
#include <imgui.h>

#include "app/commands/command_state.hpp"
#include "app/commands/ui_actions.hpp"
#include "app/panel_menus/control_log.hpp"
#include "app/panel_menus/indicator_list.hpp"
#include "app/start/starter_layout.hpp"
#include "app/tests/headless_app.hpp"
#include "sdk/host/host.hpp"
#include "sdk/panels/chart/panel_chart.hpp"
#include "sdk/panels/chart/panel_parts.hpp"
#include "shell/layout.hpp"
#include "shell/layout_json.hpp"

namespace qx::app::test {
namespace {

using core::JsonValue;

class ChartIndicatorsApp : public HeadlessApp {
 protected:
  static constexpr const char* kSaved = R"([{"name":"rsi"},{"name":"my_script","settings":{"k":1}}])";

  // The practice starter layout with its first chart holding `indicators`; its id.
  uint64_t write_layout(const char* indicators) {
    shell::DockLayout l = build_starter_layout(starter_instruments());
    starter_add_heat_map(l);
    for (const shell::DockPanel* p : shell::layout_all_panels(l)) {
      if (p->kind != "chart") continue;
      shell::DockPanel* m = shell::layout_find_panel_mut(l, p->id);
      if (!m->settings.is_object()) m->settings = JsonValue::object();
      core::json_object_insert(m->settings, "indicators", *core::json_parse(indicators));
      EXPECT_TRUE(shell::layout_write_file(l, (dir / "layout.json").string()));
      return p->id;
    }
    ADD_FAILURE() << "no chart in the starter layout";
    return 0;
  }
  void start_practice() {
    StartOptions o;
    o.practice = true;
    start(o);
    frames_until_connected();
  }
  // The chart panel once it is built (frames until then, with a generous deadline).
  sdk::ChartPanel* chart(uint64_t id) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < until; frame()) {
      auto it = app->panels.find(id);
      if (it == app->panels.end()) continue;
      EXPECT_FALSE(it->second.failure) << *it->second.failure;
      if (it->second.failure) return nullptr;
      if (it->second.host && it->second.host->panel)
        return dynamic_cast<sdk::ChartPanel*>(it->second.host->panel.get());
    }
    return nullptr;
  }
  std::vector<std::string> attached(sdk::ChartPanel& c) {
    std::vector<std::string> out;
    for (const auto& s : c.parts().indicators.slots) out.emplace_back(s.indicator->label());
    return out;
  }
  std::string saved_list(uint64_t id) {
    const shell::DockPanel* p = shell::layout_find_panel(app->layout, id);
    const JsonValue* v = p ? core::json_object_get(p->settings, "indicators") : nullptr;
    return v ? core::json_to_string(*v) : "none";
  }
  std::vector<JsonValue> list(uint64_t id) { return core::json_parse(saved_list(id))->arr; }
  // Opens the panel's Indicators window on `search` and clicks "Add wma" there; false when
  // the window showed no such row.
  bool add_wma_from_window(uint64_t id, const char* search) {
    command_state(*app).indicators_window_panel = id;
    command_state(*app).indicators_window_search = search;
    std::vector<ControlRect> log;
    set_control_log(&log);
    frame();
    frame();
    set_control_log(nullptr);
    for (const auto& r : log)
      if (r.label == "Add wma") {
        click({r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0});
        return true;
      }
    return false;
  }
};

TEST_F(ChartIndicatorsApp, ASavedListStartsAndIsEditedFromTheWindow) {
  const uint64_t id = write_layout(kSaved);
  start_practice();
  sdk::ChartPanel* c = chart(id);
  ASSERT_TRUE(c);
  EXPECT_EQ(attached(*c), std::vector<std::string>{"RSI 14"});
  // The entry no factory builds stays in the list as read and is told once.
  EXPECT_EQ(saved_list(id), kSaved);
  EXPECT_EQ(c->take_notice(), std::optional<std::string>("no indicator named \"my_script\""));
  EXPECT_EQ(c->take_notice(), std::nullopt);
  for (int i = 0; i < 20; ++i) frame();
  EXPECT_EQ(attached(*c), std::vector<std::string>{"RSI 14"});

  // "Add" in the window, found by label among the rows the search leaves.
  ASSERT_TRUE(add_wma_from_window(id, "weighted moving"));
  EXPECT_EQ(saved_list(id),
            R"([{"name":"rsi"},{"name":"my_script","settings":{"k":1}},)"
            R"({"name":"wma","settings":{},"series":[{"id":0,"name":"WMA","style":"line","pane":0}]}])");
  EXPECT_EQ(attached(*c), (std::vector<std::string>{"RSI 14", "Weighted moving average 20"}));
  EXPECT_EQ(c->take_notice(), std::nullopt) << "the chart told its refusal already";
  EXPECT_EQ(command_state(*app).indicators_window_search, "weighted moving");

  // Hide, show and remove, as the chips queue them.
  const std::string before = saved_list(id);
  apply_ui_action(*app, ui_panel_patch(indicators_patch(indicator_toggle_hidden(list(id), 0)), id));
  EXPECT_EQ(saved_list(id),
            R"([{"name":"rsi","hidden":true},)" + before.substr(std::string(R"([{"name":"rsi"},)").size()));
  EXPECT_EQ(attached(*c), std::vector<std::string>{"Weighted moving average 20"});
  apply_ui_action(*app, ui_panel_patch(indicators_patch(indicator_toggle_hidden(list(id), 0)), id));
  EXPECT_EQ(saved_list(id), before);
  EXPECT_EQ(attached(*c), (std::vector<std::string>{"RSI 14", "Weighted moving average 20"}));
  apply_ui_action(*app, ui_panel_patch(indicators_patch(json_array_without(list(id), 0)), id));
  const std::string kept = R"([{"name":"my_script","settings":{"k":1}},)"
                           R"({"name":"wma","settings":{},"series":[{"id":0,"name":"WMA","style":"line","pane":0}]}])";
  EXPECT_EQ(saved_list(id), kept);
  EXPECT_EQ(attached(*c), std::vector<std::string>{"Weighted moving average 20"});

  // Saved on exit and read by the next App.
  app->on_exit();
  app.reset();
  start_practice();
  c = chart(id);
  ASSERT_TRUE(c);
  EXPECT_EQ(saved_list(id), kept);
  EXPECT_EQ(attached(*c), std::vector<std::string>{"Weighted moving average 20"});
  EXPECT_EQ(c->take_notice(), std::optional<std::string>("no indicator named \"my_script\""));
}

// The window closes itself when its panel is gone, and shows an empty list for a
// chart without the member.
TEST_F(ChartIndicatorsApp, TheWindowFollowsItsPanel) {
  const uint64_t id = write_layout("[]");
  start_practice();
  ASSERT_TRUE(chart(id));
  command_state(*app).indicators_window_panel = id;
  std::vector<ControlRect> log;
  set_control_log(&log);
  frame();
  set_control_log(nullptr);
  size_t removes = 0, adds = 0;
  for (const auto& r : log) removes += r.label.starts_with("Remove "), adds += r.label.starts_with("Add ");
  EXPECT_EQ(removes, 0u);
  EXPECT_EQ(adds, 65u);
  apply_ui_action(*app, ui_close_panel(id));
  frame();
  frame();
  EXPECT_FALSE(command_state(*app).indicators_window_panel);
}

// A chart that no layout holds (the tester's run chart) opens its window too, and what is
// added there reaches the chart.
TEST_F(ChartIndicatorsApp, AChartOutsideTheLayoutKeepsItsWindow) {
  const uint64_t id = write_layout("[]");
  start_practice();
  ASSERT_TRUE(chart(id));
  auto node = app->panels.extract(id);
  node.key() = TESTER_CHART_PANEL_ID;
  app->panels.insert(std::move(node));
  auto* c = dynamic_cast<sdk::ChartPanel*>(app->panels.at(TESTER_CHART_PANEL_ID).host->panel.get());
  ASSERT_TRUE(c);
  ASSERT_TRUE(add_wma_from_window(TESTER_CHART_PANEL_ID, "weighted moving"));
  EXPECT_EQ(command_state(*app).indicators_window_panel, std::optional<uint64_t>(TESTER_CHART_PANEL_ID));
  EXPECT_EQ(attached(*c), std::vector<std::string>{"Weighted moving average 20"});
}

}  // namespace
}  // namespace qx::app::test
