#pragma once
// Layout edits the commands make on the user's behalf: add a panel of a kind
// beside the focused panel, split a panel by docking a copy beside or below
// it, link every chart, DOM and tape into one colour group or unlink every
// panel. Each edits the layout, then the panels follow it.
#include <cstdint>
#include <optional>
#include <string_view>

#include "shell/layout.hpp"

namespace qx::app {

class App;

// A new panel of `kind` with its starting configuration and the layout's next id, not yet
// in the layout: the focused panel's instrument (else slot 1), the theme's heat map on a chart.
shell::DockPanel starting_panel(const App& app, std::string_view kind);
// Adds one panel of `kind` to the right of the focused (else the first) panel.
void add_panel_of_kind(App& app, std::string_view kind);
// Docks a copy of the target panel below it (`below`) or to its right.
void split_panel(App& app, std::optional<uint64_t> panel, bool below);
// Links every chart, DOM and tape into one group (`link`), or unlinks every panel.
void set_panel_links(App& app, bool link);

// The colour name of link group `id`: "orange", "sky blue", ... by (id - 1) mod 8.
std::string_view link_colour_name(uint8_t id);

}  // namespace qx::app
