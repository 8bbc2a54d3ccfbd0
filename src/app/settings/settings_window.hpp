#pragma once
// The settings window's body: the search field, "Show advanced settings", the
// seven sections and the cards of the current section (or of every hit while
// searching), the theme picker, the iceberg card and the real-account question;
// and the cards other settings surfaces share (a DOM's "Columns" card). Drawn in
// the current ImGui window by the App side; it writes settings only through the
// store and reports every written key, panel patch and picked theme to its host.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/instrument.hpp"
#include "core/json.hpp"
#include "shell/settings.hpp"

namespace qx::app {

// An open chart or DOM: its id, a copy of its settings and its instrument when known.
struct PanelCopy {
  uint64_t id = 0;
  core::JsonValue settings;
  std::optional<core::Instrument> instrument;
};

// Writes a secret setting (the CFTC token) into the credential store; the error text
// for the user when it could not (it never holds the secret).
using SecretWriter = std::function<std::optional<std::string>(std::string_view key, std::string_view value)>;

// The edit texts of text rows and the real-account question's state, kept while the window is open.
using EditBuffers = std::vector<std::pair<std::string, std::string>>;

struct SettingsWindowState {
  shell::SettingsStore& store;
  bool& show_advanced;
  std::string& search_text;
  uint32_t& section;
  EditBuffers& edit_buffers;
  std::string recordings_note;
  std::optional<std::string> open_at;  // this frame only
  std::vector<PanelCopy> chart_panels, dom_panels;
  SecretWriter write_secret;
  // What the frame did.
  std::vector<std::pair<uint64_t, core::JsonValue>> panel_patches;
  std::optional<std::string> picked_theme;
  std::vector<std::string> changed_keys;
  bool open_diagnostics = false;
};

// One frame of the window body.
void settings_window(SettingsWindowState& state);

// The row of one schema entry, written through the store: true when the store took a new
// value this frame. A refusal is shown under the row and the store keeps its value.
bool settings_schema_row(const shell::SettingSpec& entry, shell::SettingsStore& store, EditBuffers& edit_buffers,
                         const SecretWriter& write_secret = {});

// A DOM's "Columns" card from its settings; the patch of this frame's change, if any.
std::optional<core::JsonValue> dom_columns_card(const core::JsonValue& panel_settings);

// The theme grid: ten 142 × 92 swatches in three columns; the name clicked this frame.
std::optional<std::string> theme_picker_grid(std::string_view current, bool color_blind);
// The buying colour of a colour-blind preview on a panel colour (0xRRGGBB): #0072B2 when it
// contrasts at least 3 with the panel, else #56B4E9.
uint32_t color_blind_buy_rgb(uint32_t panel_rgb);

// The real-account question's texts.
inline constexpr std::string_view kTurnOffPhrase = "TURN OFF";
inline constexpr std::string_view kConfirmLiveAsking = "trading.confirm_live#asking";

}  // namespace qx::app
