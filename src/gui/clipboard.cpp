#include "gui/clipboard.hpp"

#include <imgui.h>

#include "core/utf8.hpp"

namespace qx::gui {

std::optional<std::string> clipboard_read_text(bool empty_after) {
  // The toolkit's clipboard: the window system's in a window, the context's own without one.
  const char* raw = ImGui::GetClipboardText();
  if (!raw || !*raw) return std::nullopt;
  std::optional<std::string> text = core::utf8_lossy(raw);
  if (empty_after) ImGui::SetClipboardText("");
  return text;
}

}  // namespace qx::gui
