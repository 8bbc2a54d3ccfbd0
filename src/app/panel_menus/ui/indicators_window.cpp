/*
 * Draws the indicator list of one panel in a window of its own and applies the edits made there.
 * The command state holds the panel's id while the window is open; a vanished panel or the close
 * button clears it. Each pass copies the list from the panel's settings, so the editor works on a
 * copy and changes come back only as actions.
 */
#include <imgui.h>

#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/commands/command_state.hpp"
#include "app/panel_menus/indicator_editor.hpp"
#include "app/panel_menus/panel_menus.hpp"
#include "sdk/host/host.hpp"
#include "shell/layout.hpp"

namespace qx::app {

void indicators_window_pass(App& app) {
  CommandState& s = command_state(app);
  if (!s.indicators_window_panel) return;
  const uint64_t id = *s.indicators_window_panel;
  const auto slot = app.panels.find(id);
  if (slot == app.panels.end()) {
    s.indicators_window_panel.reset();
    return;
  }
  // A panel no layout holds (a tester run's chart) keeps its settings itself.
  const shell::DockPanel* p = shell::layout_find_panel(app.layout, id);
  // Declared out here because `settings` may refer to it until the list has been copied.
  core::JsonValue own;
  if (!p && slot->second.host && slot->second.host->panel) own = slot->second.host->panel->settings_to_json();
  const core::JsonValue& settings = p ? p->settings : own;
  std::vector<core::JsonValue> list;
  if (settings.is_object())
    if (const core::JsonValue* v = core::json_object_get(settings, "indicators"); v && v->is_array()) list = v->arr;
  std::string search = std::move(s.indicators_window_search);
  std::vector<UiAction> actions;
  bool open = true;
  // ImGui takes the window's identity from the part after "###", so each panel's window keeps its
  // own place and size.
  const std::string title = "Indicators###" + std::string(kIndicatorsWindowId) + std::to_string(id);
  ImGui::SetNextWindowSize(ImVec2(460, 560), ImGuiCond_FirstUseEver);
  if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoSavedSettings))
    indicator_list_editor(search, list, actions, id);
  // ImGui wants End after every Begin, also when Begin returns false for a collapsed window.
  ImGui::End();
  s.indicators_window_search = std::move(search);
  if (!open) s.indicators_window_panel.reset();
  // Applied last, when nothing reads the layout's settings through `p` any more, as an action may
  // change them.
  for (const UiAction& a : actions) apply_ui_action(app, a);
}

}  // namespace qx::app
