#pragma once
// Controls the panel strips share, logged under their label for tests.
#include <functional>
#include <string_view>

namespace qx::app {

// The right edge (screen x) a strip's row wraps at while drawing it; 0 for none.
void set_row_right(float x);
// Starts the next control on a new line when `width` more would pass the row's right edge.
void wrap_for(float width);

// The hover text of the last item, when there is one.
void hover_text(std::string_view tip);
// A button drawn in the selected state while `on`, then the same line; true on a click.
bool toggle_button(std::string_view label, bool on, std::string_view tip);
// A submenu: the toolkit's submenu entry (with its arrow) inside a menu, else a button
// with its own pop-up list under it. `rows` draws the list and says whether a row
// queued an action, which closes it. A list of dense cards begins with the dense style's margin.
void submenu_entry(std::string_view label, std::string_view tip, bool in_menu, const std::function<bool()>& rows,
                   bool dense_cards = false);

}  // namespace qx::app
