#include <imgui.h>

#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/commands/command_state.hpp"
#include "app/panel_menus/indicator_editor.hpp"
#include "app/panel_menus/panel_menus.hpp"
#include "shell/layout.hpp"

namespace qx::app {

void indicators_window_pass(App& app) {
  CommandState& s = command_state(app);
  if (!s.indicators_window_panel) return;
  const uint64_t id = *s.indicators_window_panel;
  const shell::DockPanel* p = shell::layout_find_panel(app.layout, id);
  if (!p || !app.panels.count(id)) {
    s.indicators_window_panel.reset();
    return;
  }
  std::vector<core::JsonValue> list;
  if (p->settings.is_object())
    if (const core::JsonValue* v = core::json_object_get(p->settings, "indicators"); v && v->is_array()) list = v->arr;
  std::string search = std::move(s.indicators_window_search);
  std::vector<UiAction> actions;
  bool open = true;
  const std::string title = "Indicators###" + std::string(kIndicatorsWindowId) + std::to_string(id);
  ImGui::SetNextWindowSize(ImVec2(460, 560), ImGuiCond_FirstUseEver);
  if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoSavedSettings))
    indicator_list_editor(search, list, actions, id);
  ImGui::End();
  s.indicators_window_search = std::move(search);
  if (!open) s.indicators_window_panel.reset();
  for (const UiAction& a : actions) apply_ui_action(app, a);
}

}  // namespace qx::app
