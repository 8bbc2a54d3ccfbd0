#pragma once
// UI actions: code that draws the interface never changes the App, the layout
// or a panel while drawing them. A menu entry, tab header, button or panel
// body pushes a `UiAction`; the list's owner applies the actions one at a
// time, in push order, once the drawing that made them is finished (same
// frame, UI thread). An action pushed while a list is applied waits for that
// list's next drain.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "sdk/host/panel.hpp"
#include "shell/bar_type.hpp"

namespace qx::gui {
class Toolkit;
}

namespace qx::app {

class App;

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
UiAction ui_close_panel(uint64_t panel);
UiAction ui_run_command(std::string id, std::optional<uint64_t> target = std::nullopt);
UiAction ui_panel_command(std::string text, uint64_t panel);
UiAction ui_panel_patch(core::JsonValue patch, uint64_t panel);
UiAction ui_set_link(uint64_t panel, bool linked, uint8_t group);
UiAction ui_swap_panels(uint64_t a, uint64_t b);
UiAction ui_set_bar_type(shell::BarType bars, uint64_t panel);

// Applies one action to the App (adds 1 to its UI generation first).
void apply_ui_action(App& app, UiAction action);
// Takes the App's queue whole and applies it front to back; actions pushed meanwhile wait for the next drain.
void drain_ui_actions(App& app);

// The toast of a chart asked for the start of a time range.
inline constexpr const char* kPickRangeToast = "Click a candle: the time range starts at that candle.";

}  // namespace qx::app
