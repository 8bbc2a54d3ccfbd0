#include "gui/clipboard.hpp"

#include <imgui.h>

#include <cstring>

#include "core/utf8.hpp"

namespace qx::gui {

std::optional<std::string> clipboard_read_text(bool empty_after) {
  // The toolkit's clipboard: the window system's in a window, the context's own without one.
  const char* raw = ImGui::GetClipboardText();
  if (!raw || !*raw) return std::nullopt;
  std::optional<std::string> text = core::utf8_lossy(raw);
  if (empty_after) {
    // The toolkit keeps what it read in a buffer of its own that the emptying gives up:
    // a secret taken off the clipboard leaves no copy there. The buffer is the toolkit's
    // heap copy, not the clipboard's owner's, and is replaced by the emptying below.
    volatile char* held = const_cast<char*>(raw);
    for (size_t i = 0, n = std::strlen(raw); i < n; ++i) held[i] = 0;
    ImGui::SetClipboardText("");
  }
  return text;
}

}  // namespace qx::gui
