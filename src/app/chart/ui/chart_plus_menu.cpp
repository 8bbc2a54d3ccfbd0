// The chart's menu of actions at one price: a buy or sell limit order there
// (asked first as every order is, unless one-click trading is on), a
// horizontal line, or an alert. The menu names only what the chart carries
// out; the chart of the menu receives the choice, never the focused panel.
#include <imgui.h>

#include <algorithm>

#include "app/panel_menus/control_log.hpp"
#include "app/trading/trade_desk.hpp"
#include "gui/faces.hpp"
#include "gui/least_width.hpp"

namespace qx::app {

PlusMenuChoice show_chart_plus_menu(const std::string& price_text, bool asks_first) {
  PlusMenuChoice c;
  gui::least_width(210);
  const std::string heading = "At " + price_text;
  gui::strong_label(heading);
  log_control(heading);
  const float w = std::max(210.0f, ImGui::GetContentRegionAvail().x);
  if (ImGui::Button("Buy limit order here", ImVec2(w, 0))) c.command = "chart.plus_buy_limit";
  if (ImGui::Button("Sell limit order here", ImVec2(w, 0))) c.command = "chart.plus_sell_limit";
  if (ImGui::Button("Draw a horizontal line here", ImVec2(w, 0))) c.command = "chart.plus_hline";
  if (ImGui::Button("Create an alert here...", ImVec2(w, 0))) c.alert = true;
  // The note tells what the order buttons will do now, never a question that will not come.
  const char* const note = asks_first ? "Orders ask for your confirmation as usual."
                                      : "One-click trading is ON: these orders go out at once, with no question.";
  ImGui::TextDisabled("%s", note);
  log_control(note);
  return c;
}

}  // namespace qx::app
