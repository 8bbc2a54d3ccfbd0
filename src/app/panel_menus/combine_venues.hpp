#pragma once
// The "Combine venues" menus of a tape and a DOM: other exchanges' feeds of the
// same asset added to one panel, each removable, the way to add one and to the
// data feeds window; the DOM's also whether the sizes are added and how other
// quote currencies count. Every change is a queued patch or command.
#include <cstdint>
#include <string_view>
#include <vector>

#include "app/commands/ui_action.hpp"
#include "core/json.hpp"
#include "core/multifeed.hpp"

namespace qx::app {

// One combined feed: its label and "Remove"; true when the menu should close.
bool combined_feed_row(const core::FeedRef& feed, std::vector<UiAction>& queue, uint64_t panel,
                       const core::JsonValue& settings, std::string_view panel_kind);
// The menus' contents inside an open menu; true when the menu should close.
bool tape_combine_venues_rows(uint64_t panel, const core::JsonValue& settings, std::vector<UiAction>& queue);
bool dom_combine_venues_rows(uint64_t panel, const core::JsonValue& settings, std::vector<UiAction>& queue);
// The menu button with its hover text and, while open, its rows (`in_menu`: a submenu entry).
void tape_combine_venues_menu(uint64_t panel, const core::JsonValue& settings, bool in_menu,
                              std::vector<UiAction>& queue);
void dom_combine_venues_menu(uint64_t panel, const core::JsonValue& settings, bool in_menu,
                             std::vector<UiAction>& queue);

}  // namespace qx::app
