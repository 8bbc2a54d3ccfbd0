// The chart's menu of actions at one price: a buy or sell limit order there
// (asked first as every order is, unless one-click trading is on), a
// horizontal line, or an alert. The menu names only what the chart carries
// out; the chart of the menu receives the choice, never the focused panel.
#include <imgui.h>

#include "app/app.hpp"
#include "app/commands.hpp"
#include "app/trade_desk.hpp"
#include "app/trade_desk_impl.hpp"
#include "app/trading/trade_numbers.hpp"
#include "engine/api/engine_api.hpp"
#include "sdk/panels/chart/panel_chart.hpp"
#include "sdk/panels/chart/panel_parts.hpp"
#include "shell/settings.hpp"

namespace qx::app {
namespace {

sdk::ChartPanel* chart_of(App& app, uint64_t panel) {
  sdk::Panel* p = built_panel(app, panel);
  return p ? sdk::panel_as<sdk::ChartPanel>(*p) : nullptr;
}

}  // namespace

void open_chart_plus_menu(App& app, std::optional<uint64_t> target) {
  const auto panel = resolve_target_panel(app, target, "chart");
  if (!panel || !chart_of(app, *panel)) return;
  TradeDesk::PlusMenu m;
  m.panel = *panel;
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  if (ImGui::IsMousePosValid(&mouse)) {
    m.x = mouse.x;
    m.y = mouse.y;
  }
  app.trade->plus_menu = m;
}

PlusMenuChoice show_chart_plus_menu(const std::string& price_text, bool one_click) {
  PlusMenuChoice c;
  ImGui::Dummy(ImVec2(210, 0));
  ImGui::TextUnformatted(("At " + price_text).c_str());
  const float w = std::max(210.0f, ImGui::GetContentRegionAvail().x);
  if (ImGui::Button("Buy limit order here", ImVec2(w, 0))) c.command = "chart.plus_buy_limit";
  if (ImGui::Button("Sell limit order here", ImVec2(w, 0))) c.command = "chart.plus_sell_limit";
  if (ImGui::Button("Draw a horizontal line here", ImVec2(w, 0))) c.command = "chart.plus_hline";
  if (ImGui::Button("Create an alert here...", ImVec2(w, 0))) c.alert = true;
  // The note tells what the order buttons will do now, never a question that will not come.
  ImGui::TextDisabled("%s", one_click ? "One-click trading is ON: these orders go out at once, with no question."
                                      : "Orders ask for your confirmation as usual.");
  return c;
}

void chart_plus_menu_phase(App& app) {
  TradeDesk& desk = *app.trade;
  if (!desk.plus_menu) return;
  TradeDesk::PlusMenu& m = *desk.plus_menu;
  sdk::ChartPanel* chart = chart_of(app, m.panel);
  if (!chart) {
    desk.plus_menu.reset();
    return;
  }
  const sdk::ChartNavState& nav = chart->parts().nav;
  // No price under the anchor yet: nothing drawn this frame.
  if (!nav.plus_pending) return;
  core::Instrument inst;
  inst.id = nav.instrument;
  inst.price_exp = 2;
  if (app.connection && app.connection->live && app.connection->live->api)
    for (const core::Instrument& i : app.connection->live->api->list_instruments())
      if (i.id == nav.instrument) inst = i;
  const std::string price = price_text(inst, int64_t(std::llround(nav.plus_price)));
  bool one_click = true;
  if (auto v = shell::settings_get_value(app.settings, "trading.confirm"); v && v->is_bool()) one_click = !v->b;
  ImGui::SetNextWindowPos(ImVec2(m.x, m.y));
  PlusMenuChoice c;
  bool hovered = false;
  if (ImGui::Begin("##chart_plus_menu", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove)) {
    c = show_chart_plus_menu(price, one_click);
    hovered =
        ImGui::IsWindowHovered(ImGuiHoveredFlags_RootAndChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  }
  ImGui::End();
  const bool away = m.shown_frames > 0 && !hovered && (ImGui::IsMouseClicked(0) || ImGui::IsMouseClicked(1));
  ++m.shown_frames;
  if (!c.alert && !c.command && !away) return;
  const uint64_t panel = m.panel;
  desk.plus_menu.reset();
  if (c.alert) {
    UiAction a = ui_panel_command({}, panel);
    a.kind = UiActionKind::NewAlertAt;
    a.price = nav.plus_price;
    app.ui_actions.push_back(std::move(a));
    return;
  }
  if (!c.command) return;
  sdk::PanelEvent e;
  e.kind = sdk::PanelEventKind::Command;
  e.text = c.command;
  if (auto reply = send_panel_message(app, panel, e)) change_panel_setting(app, panel, std::move(*reply));
  ++app.ui_generation;
}

}  // namespace qx::app
