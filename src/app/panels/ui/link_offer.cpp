#include "app/panels/link_offer.hpp"

#include <imgui.h>

#include "app/app.hpp"
#include "app/panels/panel_edits.hpp"
#include "app/settings/settings_bodies.hpp"
#include "app/symbols/suggestions.hpp"

namespace qx::app {

bool link_offer_needed(const shell::DockLayout& layout) {
  for (const auto& m : layout.extras)
    if (m.key == "link_offer_seen") return false;
  size_t count = 0;
  bool chart = false;
  for (const shell::DockPanel* p : shell::layout_all_panels(layout)) {
    if (p->kind != "chart" && p->kind != "dom" && p->kind != "tape") continue;
    if (p->link) return false;
    ++count;
    chart = chart || p->kind == "chart";
  }
  return count >= 2 && chart;
}

void answer_link_offer(App& app, bool link) {
  app.link_offer_state = 0;
  bool seen = false;
  for (const auto& m : app.layout.extras) seen = seen || m.key == "link_offer_seen";
  if (!seen) app.layout.extras.push_back({"link_offer_seen", core::JsonValue::boolean(true)});
  if (link)
    set_panel_links(app, true);
  else
    app.note_layout_changed();
}

void link_offer_pass(App& app) {
  if (app.link_offer_state == kLinkOfferUndecided)
    app.link_offer_state = link_offer_due(app.settings, app.layout) ? 1 : 0;
  if (app.link_offer_state != 1) return;
  if (!link_offer_due(app.settings, app.layout)) {
    app.link_offer_state = 0;
    return;
  }
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + 80), ImGuiCond_Always, ImVec2(0.5f, 0));
  uint8_t answer = 2;
  if (ImGui::Begin("Switch symbols together?", nullptr,
                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                       ImGuiWindowFlags_NoMove))
    link_offer_body(answer);
  ImGui::End();
  if (answer != 2) answer_link_offer(app, answer == 1);
}

}  // namespace qx::app
