// The chart's menu of actions at one price, in the App without a window (the
// chart's own state is read here, so this file stays apart from the panel host).
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app/app.hpp"
#include "app/chart/chart_controls.hpp"
#include "app/commands/commands.hpp"
#include "app/panel_menus/control_log.hpp"
#include "app/tests/headless_app.hpp"
#include "app/trading/trade_desk.hpp"
#include "app/trading/trade_desk_impl.hpp"
#include "sdk/panels/chart/panel_chart.hpp"
#include "sdk/panels/chart/panel_parts.hpp"
#include "shell/settings.hpp"

namespace qx::app {
namespace {

using test::HeadlessApp;

TEST_F(HeadlessApp, TheChartMenuOpensAtItsChartAndShowsOnlyWithAPrice) {
  StartOptions o;
  o.practice = true;
  start(o);
  frames_until_connected();
  frame();
  uint64_t chart = 0;
  sdk::ChartPanel* panel = nullptr;
  for (const auto& [id, slot] : app->panels)
    if (sdk::Panel* p = built_panel(*app, id); p && p->kind() == "chart" && !chart) {
      chart = id;
      panel = sdk::panel_as<sdk::ChartPanel>(*p);
    }
  ASSERT_NE(panel, nullptr);
  // A click on the chart's plus button arrives as the panel's "chart.plus_menu".
  sdk::PanelResponse r;
  r.tag = sdk::kResponseCommand;
  r.command = "chart.plus_menu";
  change_panel_setting(*app, chart, r);
  ChartControls& cc = chart_controls(*app);
  ASSERT_TRUE(cc.plus_menu);
  EXPECT_EQ(cc.plus_menu->panel, chart);
  EXPECT_EQ(cc.plus_menu->anchor[0], 400) << "no pointer known: the menu stands at (400, 300)";
  EXPECT_EQ(cc.plus_menu->anchor[1], 300);
  frame();
  ImGuiWindow* w = ImGui::FindWindowByName("##chart_plus_menu");
  EXPECT_TRUE(!w || !w->WasActive) << "no price under the anchor: no menu";
  EXPECT_FALSE(cc.plus_menu) << "a chart without a price closes its menu";
  panel->parts().nav.plus_pending = true;
  panel->parts().nav.plus_price = 6'400'000;
  change_panel_setting(*app, chart, r);
  frame();
  w = ImGui::FindWindowByName("##chart_plus_menu");
  ASSERT_TRUE(w && w->Active);
  // The note under the buttons says what the order buttons will do: ask first, or, with
  // one-click trading on, send at once.
  std::vector<ControlRect> drawn;
  set_control_log(&drawn);
  const auto note_shown = [&](std::string_view note) {
    drawn.clear();
    frame();
    return std::any_of(drawn.begin(), drawn.end(), [&](const ControlRect& r) { return r.label == note; });
  };
  EXPECT_TRUE(note_shown("Orders ask for your confirmation as usual."));
  ASSERT_TRUE(shell::shell_settings_set_text(app->settings, "trading.confirm", core::JsonValue::boolean(false)));
  EXPECT_TRUE(note_shown("One-click trading is ON: these orders go out at once, with no question."));
  EXPECT_FALSE(note_shown("Orders ask for your confirmation as usual."));
  ASSERT_TRUE(shell::shell_settings_set_text(app->settings, "trading.confirm", core::JsonValue::boolean(true)));
  EXPECT_TRUE(note_shown("Orders ask for your confirmation as usual."));
  set_control_log(nullptr);
  ASSERT_TRUE(cc.plus_menu) << "the menu stays open while nothing is chosen";
  frame();
  // Its chart closed: the menu goes and nothing is sent.
  cc.plus_menu->panel = 999'999;
  frame();
  EXPECT_FALSE(cc.plus_menu);
}

}  // namespace
}  // namespace qx::app
