#pragma once
// The cards of the settings window inside ui/: one card of schema rows and the iceberg card.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/settings/settings_window.hpp"

namespace qx::app {

struct SettingsCard {
  std::string title;
  bool changed = false;
  std::string subtitle;
  std::string_view prefix;
  std::vector<const shell::SettingSpec*> entries;
};
// Draws one card; appends every key its rows wrote, sets a clicked theme; true when
// "Reset to default" was pressed.
bool settings_card(const SettingsCard& card, shell::SettingsStore& store, EditBuffers& edit_buffers,
                   const SecretWriter& write_secret, std::optional<std::string>& picked_theme,
                   std::vector<std::string>& changed_keys);

// Whether the window draws rows of this kind.
bool settings_row_kind_drawable(shell::SettingKindTag tag);

// "Icebergs" for every open chart and DOM: the reference panel's values, each change as a
// patch per target panel (sizes in each panel's own units).
void iceberg_card(const std::vector<PanelCopy>& charts, const std::vector<PanelCopy>& doms,
                  const std::optional<std::string>& open_at, std::vector<std::pair<uint64_t, core::JsonValue>>& out);

}  // namespace qx::app
