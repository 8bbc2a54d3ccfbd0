#pragma once
// The panels area: the App's side of the panels a trader docks (chart, DOM, tape, watchlist, the
// fundamentals panels): each built from its layout entry, its tab body, input, outbox and texture,
// link colours and symbol links, load indicators and event cards. No library: App-side headers with
// their code in ui/. Owns the state PanelMap of PanelSlot, PanelFactoryRegistry, PanelCtlCache,
// PanelOutboxState, EnginePolls and OpenEventCard (all in the App), and the "Switch symbols
// together?" window. Uses: accounts, chart, chrome, commands, dock, fundamentals, panel_menus,
// scripts, settings, start, symbols, trading, windows.
//
// The docked panels of the workspace: one slot per panel leaf of the layout,
// each holding its hosted panel once a data connection exists; a kind without
// a factory shows its name and the data status in its area. The layout stays
// the stored truth; the panel map follows it.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "app/panels/hosted_panel.hpp"
#include "app/panels/panel_factories.hpp"
#include "shell/layout.hpp"

namespace qx::app {

// The account panel kinds, drawn from the account sessions, never hosted panels.
bool is_account_panel_kind(std::string_view kind);

// Makes the map follow the layout: new leaves get slots, gone leaves lose
// theirs, and with `force` every panel is built again. Panels are built only
// with a control handle (a data connection); until then their slots wait.
// The renderer targets of removed slots are handed back for release.
std::vector<uint32_t> rebuild_panels(PanelMap& map, const shell::DockLayout& layout,
                                     const PanelFactoryRegistry& registry, const std::shared_ptr<sdk::AsyncCtl>& ctl,
                                     const std::shared_ptr<spsc::WakeSignal>& wake, bool force);

// Writes every hosted panel's settings into its layout entry ("size" is never copied).
void sync_panels_into_layout(const PanelMap& map, shell::DockLayout& layout);
// Merges a panel's reported settings into its layout entry: "size" stays out, text bar types
// ("time:60") are stored in the layout's object form ({"time": 60}) and a refused one keeps
// the old, and "profiles" and "profile_columns" also write the older "delta_scopes",
// "show_delta" and "delta_columns" that earlier layouts read. True when the entry changed.
bool merge_panel_config(shell::DockPanel& panel, const core::JsonValue& settings);
// The older delta scope name of a "profiles" entry ("composite:5" gives "composite_5").
std::optional<std::string_view> delta_scope_from_profile(const core::JsonValue& entry);

// Panel areas of a tree laid into a rectangle (x, y, w, h): splits share their
// room by their ratios; a tab set shows its active panel.
struct PanelArea {
  uint64_t id = 0;
  std::array<float, 4> rect{};
};
std::vector<PanelArea> layout_panel_areas(const shell::DockNode& root, std::array<float, 4> rect);

}  // namespace qx::app
