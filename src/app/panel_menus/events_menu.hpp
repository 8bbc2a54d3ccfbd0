#pragma once
// The "Events" submenu of a chart: whether economic events (a jobs report, a rate
// decision) are marked on its time line, and how important an event must be to be
// marked. It reads the chart's "events" settings and changes them only through
// queued settings patches that carry the one member that changes.
#include <cstdint>
#include <string_view>
#include <vector>

#include "app/commands/ui_action.hpp"
#include "core/json.hpp"

namespace qx::app {

// What the menu shows: "show" (true unless it is the boolean false) and "importance"
// ("big" unless it is a text; a text other than the three keys selects no choice).
struct EventsChoice {
  bool show = true;
  std::string_view importance = "big";
};
EventsChoice read_events_choice(const core::JsonValue* settings);

// The list inside the open submenu: the switch, the three importance choices and the hint.
void events_menu_rows(uint64_t panel, const core::JsonValue* settings, std::vector<UiAction>& queue);
// The entry "Events" and its list. `in_menu`: drawn inside another menu.
void events_submenu(uint64_t panel, const core::JsonValue* settings, bool in_menu, std::vector<UiAction>& queue);

}  // namespace qx::app
