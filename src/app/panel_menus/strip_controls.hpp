#pragma once
// Controls the panel strips share, logged under their label for tests.
#include <string_view>

namespace qx::app::panel_menus {

// The hover text of the last item, when there is one.
void hover_text(std::string_view tip);
// A button drawn in the selected state while `on`, then the same line; true on a click.
bool toggle_button(std::string_view label, bool on, std::string_view tip);

}  // namespace qx::app::panel_menus
