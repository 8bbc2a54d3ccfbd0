/*
 * Reads the two choices afresh from the panel's settings on each draw and shows them as a checkbox
 * and radio buttons. A click only queues a patch, so the rows keep following the settings passed
 * in and hold no state of their own.
 */
#include "app/panel_menus/events_menu.hpp"

#include <imgui.h>

#include <array>
#include <string>

#include "app/chrome/menu_hover_texts.hpp"
#include "app/panel_menus/control_log.hpp"
#include "app/panel_menus/strip_controls.hpp"

namespace qx::app {
namespace {

// The first of each pair is the key stored in the settings, the second its label on screen.
constexpr std::array<std::pair<std::string_view, const char*>, 3> kImportance{{
    {"big", "Big events only"},
    {"medium", "Big and medium events"},
    {"all", "All events"},
}};

// Nests the one member under "events": switching the marks off gives {"events": {"show": false}},
// without mentioning the importance.
core::JsonValue events_patch(std::string_view key, core::JsonValue v) {
  core::JsonValue inner = core::JsonValue::object();
  inner.obj.emplace_back(std::string(key), std::move(v));
  core::JsonValue patch = core::JsonValue::object();
  patch.obj.emplace_back("events", std::move(inner));
  return patch;
}

}  // namespace

// The importance is a view into the settings' own string, so the result must not be used after
// those settings change or go away. Null settings, or an "events" member that is not an object,
// give the defaults.
EventsChoice read_events_choice(const core::JsonValue* settings) {
  EventsChoice c;
  const core::JsonValue* ev = settings && settings->is_object() ? core::json_object_get(*settings, "events") : nullptr;
  if (!ev || !ev->is_object()) return c;
  if (const core::JsonValue* s = core::json_object_get(*ev, "show"); s && s->is_bool()) c.show = s->b;
  if (const core::JsonValue* i = core::json_object_get(*ev, "importance"); i && i->is_string()) c.importance = i->s;
  return c;
}

void events_menu_rows(uint64_t panel, const core::JsonValue* settings, std::vector<UiAction>& queue) {
  const EventsChoice c = read_events_choice(settings);
  // ImGui flips this copy on a click, and the flipped value is what the patch carries.
  bool show = c.show;
  if (ImGui::Checkbox("Show big events on the chart", &show))
    queue.push_back(ui_panel_patch(events_patch("show", core::JsonValue::boolean(show)), panel));
  log_control("Show big events on the chart");
  ImGui::Separator();
  for (const auto& [key, label] : kImportance) {
    // A click on the chosen one sends it again: the patch writes a valid member.
    if (ImGui::RadioButton(label, c.importance == key))
      queue.push_back(ui_panel_patch(events_patch("importance", core::JsonValue::string(std::string(key))), panel));
    log_control(label);
  }
  ImGui::Separator();
  ImGui::TextDisabled("Hover a mark for the numbers; click to keep the card open.");
}

void events_submenu(uint64_t panel, const core::JsonValue* settings, bool in_menu, std::vector<UiAction>& queue) {
  submenu_entry("Events", kEventsHover, in_menu, [&] {
    events_menu_rows(panel, settings, queue);
    return false;  // the items only switch a choice: the menu stays open
  });
}

}  // namespace qx::app
