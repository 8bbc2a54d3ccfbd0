#include "app/panel_menus/price_scale_menu.hpp"

#include <imgui.h>

#include "app/panel_menus/control_log.hpp"
#include "gui/faces.hpp"
#include "shell/commands.hpp"

namespace qx::app {
namespace {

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

std::string command_item_text(std::string_view label, std::string_view command) {
  const shell::CommandSpec* c = shell::command_by_id(command);
  if (!c || c->shortcut_count == 0 || c->shortcuts[0].empty()) return std::string(label);
  return std::string(label) + "    (" + std::string(c->shortcuts[0]) + ")";
}

std::array<PriceScaleItem, 6> price_scale_items(std::string_view mode, bool inverted) {
  std::array<PriceScaleItem, 6> out;
  for (size_t i = 0; i < out.size(); ++i) {
    const ItemSpec& s = kItems[i];
    out[i].text = command_item_text(s.label, s.command);
    out[i].command = s.command;
    out[i].separator_before = s.separator_before;
    out[i].selected = s.command == "chart.scale_invert" ? inverted : !s.mode.empty() && s.mode == mode;
  }
  return out;
}

std::optional<std::string_view> command_menu_item(bool selected, std::string_view label, std::string_view command) {
  const std::string text = command_item_text(label, command);
  const bool clicked = ImGui::Selectable(text.c_str(), selected);
  log_control(label);
  if (clicked) return command;
  return std::nullopt;
}

void price_scale_menu(std::string_view mode, bool inverted, std::optional<std::string>& command) {
  ImGui::Dummy(ImVec2(190, 0));
  gui::strong_label("Price scale");
  ImGui::Separator();
  const std::array<PriceScaleItem, 6> items = price_scale_items(mode, inverted);
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].separator_before) ImGui::Separator();
    if (auto c = command_menu_item(items[i].selected, kItems[i].label, kItems[i].command)) command = std::string(*c);
  }
}

}  // namespace qx::app
