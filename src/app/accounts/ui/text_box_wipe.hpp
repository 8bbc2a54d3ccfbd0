#pragma once
// The toolkit keeps its own copies of a text being edited (the edit buffer, the text as
// it was when focused, undo): the secret forms wipe them when their boxes are emptied.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>

namespace qx::app {

inline void wipe_text_box_copies() {
  ImGuiInputTextState& s = GImGui->InputTextState;
  if (s.TextW.Data) std::memset(s.TextW.Data, 0, size_t(s.TextW.Capacity) * sizeof(ImWchar));
  if (s.TextA.Data) std::memset(s.TextA.Data, 0, size_t(s.TextA.Capacity));
  if (s.InitialTextA.Data) std::memset(s.InitialTextA.Data, 0, size_t(s.InitialTextA.Capacity));
  std::memset(&s.Stb.undostate, 0, sizeof s.Stb.undostate);
  s.CurLenA = s.CurLenW = 0;
  ImGui::ClearActiveID();
}

}  // namespace qx::app
