#pragma once
// The configuration a panel added by the user starts with, by kind: the focused panel's
// instrument (else slot 1), one-minute bars and the delta defaults of a chart (with the
// heat map under a theme that asks for it), every instrument of the table for a new
// watchlist, nothing for the account tables.
#include <cstdint>
#include <optional>
#include <string_view>

#include "shell/layout.hpp"

namespace qx::app {

// The new panel (not linked, the layout's next id, the DOM's starter defaults filled in).
shell::DockPanel new_panel_for_kind(const shell::DockLayout& layout, std::optional<uint64_t> focused,
                                    std::string_view kind, bool theme_heat);

}  // namespace qx::app
