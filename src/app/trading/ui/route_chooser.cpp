// The order route chooser: a drop-down of the practice account and every live
// account, each in its badge colour, that sets where one panel's orders go.
#include <imgui.h>

#include <algorithm>
#include <string>

#include "app/app.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/trading/accounts_view.hpp"
#include "app/trading/feature_windows_live.hpp"
#include "app/trading/trade_desk.hpp"
#include "core/num.hpp"

namespace qx::app {

void order_route_chooser(App& app, uint64_t panel_id, std::optional<RoutePositionContext> position) {
  const ThemePalette pal = current_theme_palette();
  const TradeDesk& desk = *app.trade;
  struct Entry {
    std::string badge, name;
    uint16_t id;
    uint32_t color;
    const LiveAccountSession* session;
  };
  std::vector<Entry> entries;
  for (const auto& s : desk.sessions) {
    if (!s) continue;
    const bool killed = s->killed(), armed = s->armed();
    entries.push_back({killed  ? "KILLED"
                       : armed ? "LIVE"
                               : "SIM",
                       s->name(), s->id(), killed || armed ? pal.negative : pal.status_pending, s.get()});
  }
  // A route to an account that is gone reads as the practice account.
  const OrderRoute now = panel_order_route(app, panel_id);
  const Entry* current = nullptr;
  if (now.kind == 1)
    for (const Entry& e : entries)
      if (e.id == now.session) current = &e;
  const std::string shown = current ? current->badge + "  " + current->name : std::string("PAPER");
  char id[40];
  std::snprintf(id, sizeof id, "##acct%llu", (unsigned long long)panel_id);
  // 230 points in every panel: the accounts' names read the same in a narrow one.
  ImGui::SetNextItemWidth(230.0f);
  ImGui::PushStyleColor(ImGuiCol_Text, current ? current->color : pal.info_accent);
  const bool open = ImGui::BeginCombo(id, shown.c_str());
  ImGui::PopStyleColor();
  if (!open && ImGui::IsItemHovered())
    ImGui::SetTooltip(
        "Where the orders of this window go. Colors: blue = paper, amber = a venue account that is not armed, red = "
        "live trading armed.");
  std::optional<OrderRoute> chosen;
  if (open) {
    // The paper route is blue on every theme (the accent is amber or grey on some).
    ImGui::PushStyleColor(ImGuiCol_Text, pal.info_accent);
    if (ImGui::Selectable("PAPER  local practice account", !current)) chosen = OrderRoute{};
    ImGui::PopStyleColor();
    for (const Entry& e : entries) {
      ImGui::PushID(e.id);
      ImGui::PushStyleColor(ImGuiCol_Text, e.color);
      if (ImGui::Selectable((e.badge + "  " + e.name + " (behind the live gate)").c_str(), current == &e))
        chosen = OrderRoute{1, e.id};
      ImGui::PopStyleColor();
      ImGui::PopID();
    }
    if (entries.empty()) {
      ImGui::PushStyleColor(ImGuiCol_Text, pal.status_pending);
      ImGui::BeginDisabled();
      ImGui::Selectable("SIM  Simulated broker (behind the live gate)");
      ImGui::EndDisabled();
      ImGui::PopStyleColor();
      if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("Connect it first: Trade > Live trading");
    }
    ImGui::EndCombo();
  }
  // Only a different choice writes the route.
  const OrderRoute shown_route = current ? OrderRoute{1, current->id} : OrderRoute{};
  if (chosen && !(chosen->kind == shown_route.kind && (chosen->kind != 1 || chosen->session == shown_route.session)))
    set_panel_order_route(app, panel_id, *chosen);
  if (current && position) {
    const auto* sim = dynamic_cast<const SimAccountSession*>(current->session);
    const AccountRows rows = sim ? sim->rows() : current->session->rows();
    for (const AccountPositionRow& p : rows.positions)
      if (p.instrument == position->instrument) {
        ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_Text, current->color);
        ImGui::Text("Position %s", core::fixed_to_string_trimmed(p.quantity, position->qty_exp).c_str());
        ImGui::PopStyleColor();
      }
  }
}

}  // namespace qx::app
