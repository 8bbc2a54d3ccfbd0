#pragma once
// The one queued UI action of the window. Code that draws the interface (the
// chrome, menus, tab headers, panel bodies) never changes the App, the layout
// or a panel while drawing: it pushes one of these, and the App applies the
// queue in push order once the drawing that made it is finished. This header
// holds only the record and its builders, so drawing code below the App can
// queue actions without reaching the App.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/json.hpp"
#include "sdk/host/panel.hpp"
#include "shell/bar_type.hpp"

namespace qx::app {

enum class UiActionKind : uint8_t {
  ClosePanel = 0,
  RunCommand = 1,
  PanelCommand = 2,
  PanelPatch = 3,
  SetLink = 4,
  SwapPanels = 5,
  SetBarType = 6,
  TradesAtPrice = 7,
  OpenPanelSettings = 8,
  PickRangeStart = 9,
  AssetSettingsPatch = 10,
  NewAlertAt = 11,
  OpenLookEditor = 12,
  PatchAllCharts = 13,
  OrderAction = 14,
};
inline constexpr uint32_t kUiActionKinds = 15;

// One action; each kind reads the fields named beside them.
struct UiAction {
  UiActionKind kind = UiActionKind::RunCommand;
  uint64_t panel = 0;              // every kind but RunCommand, TradesAtPrice, AssetSettingsPatch, PatchAllCharts
  uint64_t other_panel = 0;        // SwapPanels: the second panel
  std::optional<uint64_t> target;  // RunCommand: the panel it runs for
  std::string text;                // RunCommand: the command id; PanelCommand: the command text
  core::JsonValue patch;           // PanelPatch, AssetSettingsPatch, PatchAllCharts
  bool linked = false;             // SetLink
  uint8_t group = 0;               // SetLink
  shell::BarType bars;             // SetBarType
  sdk::HistoryRequest query;       // TradesAtPrice
  uint32_t row_ticks = 0;          // TradesAtPrice (0 counts as 1)
  uint32_t instrument = 0;         // AssetSettingsPatch: 1-based index into the layout's instrument table
  std::optional<double> price;     // NewAlertAt
  std::shared_ptr<const sdk::OrderIntent> order;  // OrderAction: what the panel asks to send
  int64_t at_price = 0;                           // TradesAtPrice: the row's price in ticks (`instrument`: its id)
};

// Builders of the common kinds.
inline UiAction ui_action_for(UiActionKind kind, uint64_t panel) {
  UiAction a;
  a.kind = kind;
  a.panel = panel;
  return a;
}
inline UiAction ui_close_panel(uint64_t panel) {
  return ui_action_for(UiActionKind::ClosePanel, panel);
}
// `target` is the panel the command runs for (none: the focused one, or none at all).
inline UiAction ui_run_command(std::string id, std::optional<uint64_t> target = std::nullopt) {
  UiAction a = ui_action_for(UiActionKind::RunCommand, 0);
  a.text = std::move(id);
  a.target = target;
  return a;
}
inline UiAction ui_panel_command(std::string text, uint64_t panel) {
  UiAction a = ui_action_for(UiActionKind::PanelCommand, panel);
  a.text = std::move(text);
  return a;
}
inline UiAction ui_panel_patch(core::JsonValue patch, uint64_t panel) {
  UiAction a = ui_action_for(UiActionKind::PanelPatch, panel);
  a.patch = std::move(patch);
  return a;
}
inline UiAction ui_set_link(uint64_t panel, bool linked, uint8_t group) {
  UiAction a = ui_action_for(UiActionKind::SetLink, panel);
  a.linked = linked;
  a.group = group;
  return a;
}
inline UiAction ui_swap_panels(uint64_t first, uint64_t second) {
  UiAction a = ui_action_for(UiActionKind::SwapPanels, first);
  a.other_panel = second;
  return a;
}
inline UiAction ui_set_bar_type(shell::BarType bars, uint64_t panel) {
  UiAction a = ui_action_for(UiActionKind::SetBarType, panel);
  a.bars = bars;
  return a;
}
inline UiAction ui_open_look_editor(uint64_t panel) {
  return ui_action_for(UiActionKind::OpenLookEditor, panel);
}

}  // namespace qx::app
