#pragma once
// The settings window of one panel, the "Keyboard shortcuts" list and the "Quick tour".
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace qx::shell {
struct KeyBinding;
}

namespace qx::app::windows {

// One row of the shortcuts list: the chord's text, the command's label and its id.
struct ShortcutRow {
  std::string chord;
  std::string label;
  std::string command;
};
// The bindings as rows, in binding order; `filter` (any case) keeps rows whose chord, label
// or id holds it.
std::vector<ShortcutRow> shortcut_rows(std::span<const shell::KeyBinding> bindings, std::string_view filter);

// "Keyboard shortcuts", 420 x 520; `filter` is the search text the window keeps.
void shortcuts_window(bool& open, std::span<const shell::KeyBinding> bindings, std::string& filter);
// "Quick tour"; `armed` says the order panels may trade real money.
void quick_tour_window(bool& open, bool armed);

// A generic body for a panel's settings: each top-level member of `settings` as a field
// (switches, numbers, texts); an edit gives a one-member patch.
std::optional<core::JsonValue> panel_settings_body(const core::JsonValue& settings);
// "<title> settings", 520 x 560; the patch of an edit this frame.
std::optional<core::JsonValue> panel_settings_window(bool& open, const std::string& title, uint64_t panel_id,
                                                     const core::JsonValue& settings);

}  // namespace qx::app::windows
