#pragma once
// The system clipboard as text, for the Paste buttons of the forms that take keys and
// sign-in addresses. UI thread only.
#include <optional>
#include <string>

namespace qx::gui {

// The clipboard's text as UTF-8: the bytes up to the first NUL, each byte that starts no
// well-formed sequence shown as U+FFFD. None when the clipboard holds no text; an empty
// text counts as none, since that is what an emptied clipboard holds. With `empty_after`,
// a text that was read is taken off the clipboard (it is set to the empty text) and the
// toolkit's own copy of it is overwritten with zeros first. The answer may be a secret:
// the caller wipes it.
std::optional<std::string> clipboard_read_text(bool empty_after);

}  // namespace qx::gui
