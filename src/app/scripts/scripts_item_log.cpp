/*
 * Appends the last drawn item's label and screen box to a list the caller owns, or does nothing
 * without one.
 */
#include <imgui.h>

#include "app/scripts/scripts_panel.hpp"

namespace qx::app {
namespace {
std::vector<LoggedItem>* g_log = nullptr;
}

void scripts_set_item_log(std::vector<LoggedItem>* log) {
  g_log = log;
}

void scripts_log_item(const char* label) {
  if (!g_log) return;
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  g_log->push_back({label, a.x, a.y, b.x, b.y});
}

}  // namespace qx::app
