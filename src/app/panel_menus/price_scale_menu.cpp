/*
 * Builds the price scale list from one constant table and draws it as ImGui rows.
 * price_scale_items turns the table, the current mode and the inverted flag into texts and
 * selected states, and price_scale_menu draws them through command_menu_item. A click changes no
 * setting here: the command's name is handed back through the optional, which is left untouched in
 * a frame without a click.
 */
#include "app/panel_menus/price_scale_menu.hpp"

#include <imgui.h>

#include "app/panel_menus/control_log.hpp"
#include "gui/faces.hpp"
#include "gui/least_width.hpp"
#include "shell/commands.hpp"
#include "shell/keymap.hpp"

namespace qx::app {
namespace {

// An empty `mode` marks a row that stands for no scale mode.
struct ItemSpec {
  std::string_view label, command, mode;
  bool separator_before = false;
};
// The menu's own short labels; the command table's are longer.
constexpr ItemSpec kItems[] = {
    {"Auto (fit to screen)", "chart.scale_auto", {}}, {"Logarithmic", "chart.scale_log", "log"},
    {"Percent", "chart.scale_percent", "percent"},    {"Indexed to 100", "chart.scale_indexed", "indexed"},
    {"Invert scale", "chart.scale_invert", {}},       {"Reset chart view", "chart.reset_view", {}, true},
};

}  // namespace

std::string command_item_text(std::string_view label, std::string_view command,
                              std::span<const shell::KeyBinding> bindings) {
  const std::string chord = shell::command_shortcut_text(bindings, command);
  if (chord.empty()) return std::string(label);
  return std::string(label) + "    (" + chord + ")";
}

std::array<PriceScaleItem, 6> price_scale_items(std::string_view mode, bool inverted,
                                                std::span<const shell::KeyBinding> bindings) {
  std::array<PriceScaleItem, 6> out;
  for (size_t i = 0; i < out.size(); ++i) {
    const ItemSpec& s = kItems[i];
    out[i].text = command_item_text(s.label, s.command, bindings);
    out[i].command = s.command;
    out[i].separator_before = s.separator_before;
    // The empty test matters: without it an empty `mode` argument would select Auto and Reset too.
    // With "log" and `inverted` true, Logarithmic and Invert scale are both selected; with
    // "normal" only the flag can select a row.
    out[i].selected = s.command == "chart.scale_invert" ? inverted : !s.mode.empty() && s.mode == mode;
  }
  return out;
}

std::optional<std::string_view> command_menu_item(bool selected, std::string_view label, std::string_view command,
                                                  std::span<const shell::KeyBinding> bindings) {
  const std::string text = command_item_text(label, command, bindings);
  const bool clicked = ImGui::Selectable(text.c_str(), selected);
  // The bare label is logged, without the chord, so rebinding a key leaves the logged name
  // unchanged.
  log_control(label);
  if (clicked) return command;
  return std::nullopt;
}

void price_scale_menu(std::string_view mode, bool inverted, std::span<const shell::KeyBinding> bindings,
                      std::optional<std::string>& command) {
  gui::least_width(190);
  gui::strong_label("Price scale");
  ImGui::Separator();
  const std::array<PriceScaleItem, 6> items = price_scale_items(mode, inverted, bindings);
  // Rows and table share the index, since price_scale_items fills its array in table order.
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].separator_before) ImGui::Separator();
    if (auto c = command_menu_item(items[i].selected, kItems[i].label, kItems[i].command, bindings))
      command = std::string(*c);
  }
}

}  // namespace qx::app
