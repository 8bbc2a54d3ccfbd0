#include "gui/least_width.hpp"

#include <imgui.h>

namespace qx::gui {

void least_width(float points) {
  // A zero-height item still puts the item spacing under it: the cursor goes back up to
  // where the item began, so no empty row stands above the next one.
  const float y = ImGui::GetCursorPosY();
  ImGui::Dummy(ImVec2(points, 0));
  ImGui::SetCursorPosY(y);
}

}  // namespace qx::gui
