/*
 * Appends the last ImGui item's label, rectangle and state to a caller-owned vector, which must
 * stay alive until this thread's pointer is reset.
 */
#include "app/panel_menus/control_log.hpp"

#include <imgui.h>

namespace qx::app {
namespace {
thread_local std::vector<ControlRect>* g_log = nullptr;
}

void set_control_log(std::vector<ControlRect>* log) {
  g_log = log;
}

void log_control(std::string_view label, bool enabled) {
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  if (!g_log) return;
  g_log->push_back({std::string(label), a.x, a.y, b.x, b.y, enabled});
}

}  // namespace qx::app
