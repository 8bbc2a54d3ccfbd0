#pragma once
// The "Compare" submenu of a chart: the symbols or other exchanges' feeds it
// draws as lines over its candles, each switched between percent change from the
// left edge and its own scale (on the left or right), removed, and the ways to add
// one and to the data feeds window; and the patch that removes one instrument's
// lines or feeds from a panel.
#include <cstdint>
#include <string_view>
#include <vector>

#include "app/commands/ui_action.hpp"
#include "core/json.hpp"

namespace qx::app {

// {"compare": the list without the instrument's lines} for a chart, else
// {"overlay_feeds": the list without its feeds}; a member that is missing or does not
// read counts as an empty list.
core::JsonValue remove_feed_entry(std::string_view panel_kind, const core::JsonValue& settings, uint32_t instrument);

// The submenu's contents, inside an open menu; true when the menu should close.
bool compare_menu_contents(uint64_t panel, const core::JsonValue& settings, std::vector<UiAction>& queue);
// The "Compare" entry: a submenu inside another menu (`in_menu`), else a button opening
// its list; both with the same contents.
void compare_submenu(uint64_t panel, const core::JsonValue& settings, bool in_menu, std::vector<UiAction>& queue);

}  // namespace qx::app
