#pragma once
// The Macro tab in the window: header strip, rail and scrolling page area, drawn with
// Dear ImGui from the painted views. The App calls it first in its central area.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "macro/ui/kit/painter.hpp"
#include "macro/ui/kit/palette.hpp"
#include "macro/ui/shell/shell.hpp"

struct ImFont;

namespace qx::gui {
class Toolkit;
}

namespace qx::macro_ui {

// The toolkit face a painted text of the family is drawn in, and the width of a text in it
// at `size` points (the measure the window's pages are laid out with).
ImFont* macro_face(FontFamily f);
float macro_text_width(std::string_view text, float size, FontFamily font);

// The header strip across the available width: the tab's name and purpose, then, flush
// with its right end, the lake folder, a spinner and "reading" while a lake read runs,
// "Reload lake" and "Back to charts", all centred on the strip's middle. Answers when to
// paint again (ns; 0: no need) so the spinner turns.
int64_t macro_tab_header(MacroTabState& s, const MacroPalette& pal);
// Under the header while the last lake load failed: its reason, then the note that the
// numbers shown are the last good snapshot's.
void macro_lake_error_notice(const MacroTabState& s, const MacroPalette& pal);

// The toolkit's own controls (standard buttons, check boxes) standing in the page's hit
// areas that ask for one, the page painted at `at` (screen coordinates); a press goes to
// the page's click handler, a copy button's text to the clipboard. Drawn inside a window
// of the current frame, at the page's text sizes.
void macro_page_controls(MacroTabState& s, const MacroPainter& page, std::array<float, 2> at);

// True when the tab was open and drawn into `rect` (x, y, width, height) this frame;
// `presses` are the frame's key presses (a focused text field's too: the page chords
// are the tab's).
bool macro_panel_shell(MacroTabState& s, std::array<float, 4> rect, const ThemeColours& theme, gui::Toolkit& tk,
                       std::span<const KeyPress> presses);

}  // namespace qx::macro_ui
