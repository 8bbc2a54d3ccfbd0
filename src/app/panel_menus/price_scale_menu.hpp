#pragma once
// The small list over a chart that switches how its price scale maps prices
// (auto fit, logarithmic, percent, indexed to 100, inverted) and resets the
// view. Each item runs a chart command, so the list, the keys and the command
// palette do the same; beside each item stands the chord the user's key map gives
// its command.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qx::shell {
struct KeyBinding;
}

namespace qx::app {

// One item: the text shown (the label, then four spaces and the chord in
// parentheses when the command has one), the command it runs and whether it is
// drawn selected.
struct PriceScaleItem {
  std::string text;
  std::string_view command;
  bool selected = false;
  bool separator_before = false;
};
// The six items for the chart's "price_scale" mode ("normal", "log", "percent",
// "indexed"; another text selects no mode item), its inverted flag and the user's key map.
std::array<PriceScaleItem, 6> price_scale_items(std::string_view mode, bool inverted,
                                                std::span<const shell::KeyBinding> bindings);

// The text of an item that runs `command`: "Logarithmic    (Alt+L)" with the chord the key
// map gives it (shell::command_shortcut_text), or the bare label when the command is unknown
// or the map binds it none. A table default the user has rebound or removed is not shown:
// that chord runs another command or nothing.
std::string command_item_text(std::string_view label, std::string_view command,
                              std::span<const shell::KeyBinding> bindings);
// Draws one item as a selectable row, highlighted when `selected`; the command when clicked.
std::optional<std::string_view> command_menu_item(bool selected, std::string_view label, std::string_view command,
                                                  std::span<const shell::KeyBinding> bindings);

// Draws the heading "Price scale" and the items into the current ImGui window
// (at least 190 px wide); a click writes its command (the last click of the frame wins).
void price_scale_menu(std::string_view mode, bool inverted, std::span<const shell::KeyBinding> bindings,
                      std::optional<std::string>& command);

}  // namespace qx::app
