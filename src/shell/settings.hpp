#pragma once
// The settings schema (129 keys with kinds, bounds, defaults and texts) and the
// settings store that keeps the user's overrides of it, with settings.json.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "scene/style.hpp"
#include "shell/error.hpp"

namespace qx::shell {

enum class SettingKindTag : uint8_t {
  Bool = 0,
  Int = 1,
  Float = 2,
  Choice = 3,
  MultiChoice = 4,
  Text = 5,
  Quantity = 6,
  Color = 7,
  BarType = 8,
  Percent = 9,
  Pixels = 10,
  Ticks = 11,
  Millis = 12,
  Font = 13,
  Palette = 14,
  ColumnSpecs = 15,
  Binding = 16,
  SessionStart = 17,
};

struct SettingChoice {
  std::string_view value;
  std::string_view label;
};

// The accepted values of a setting: the tag and the payload it uses (integer
// bounds for Int, Ticks, Percent and Millis; float bounds for Float and Pixels;
// choices; the longest text).
struct SettingKind {
  SettingKindTag tag = SettingKindTag::Bool;
  int64_t imin = 0;
  int64_t imax = 0;
  double fmin = 0;
  double fmax = 0;
  std::span<const SettingChoice> choices;
  uint32_t max_chars = 0;
};

// One schema entry.
struct SettingSpec {
  std::string_view scope;  // panel kind ("chart", "dom", "tape", "watchlist"); empty for application-wide
  SettingKind kind;
  std::string_view key;
  std::string_view label;
  std::string_view help;
  std::string_view default_json;  // the default as JSON text; setting_default builds the value
  std::string_view group;         // "Columns" for the DOM column titles, else empty
  std::string_view condition;     // "<key> == <value>" or empty
  bool advanced = false;
  uint8_t klass = 0;
};

// The 129 entries in their fixed order.
std::span<const SettingSpec> settings_schema();
// The first entry with exactly this key.
const SettingSpec* schema_find(std::string_view key);
// A new value holding the entry's default.
core::JsonValue setting_default(const SettingSpec& spec);
// "Appearance", "Resting orders", ...; "Other" for any other name.
std::string_view settings_section_title(std::string_view section);
// The section of a key: the text before its first ".".
std::string_view setting_section(std::string_view key);
// Checks a value against a kind; the stored (normalised) value or the failure message.
std::expected<core::JsonValue, std::string> setting_kind_check(const SettingKind& kind, const core::JsonValue& v);

// The user's overrides in order of last change; at most one per key.
struct SettingsStore {
  std::vector<core::JsonMember> overrides;
};

std::optional<core::JsonValue> settings_get_value(const SettingsStore& s, std::string_view key);
std::optional<std::string> settings_get_string(const SettingsStore& s, std::string_view key);
bool settings_get_bool(const SettingsStore& s, std::string_view key);
std::optional<double> settings_get_number(const SettingsStore& s, std::string_view key);
std::optional<int64_t> settings_get_int(const SettingsStore& s, std::string_view key);
bool settings_color_blind(const SettingsStore& s);
// Whether a theme of that exact name exists ("midnight" ... "carbon"; not "custom").
bool theme_name_known(std::string_view name);
// "custom", a known theme name, else "neon".
std::string settings_theme_name(const SettingsStore& s);
// The palette of the chosen theme; null for "custom" (the colours then come
// from "appearance.colors"). A missing or unknown name gives the neon theme.
const scene::Theme* settings_theme(const SettingsStore& s);

// Checks and stores a value; a value equal to the default removes the override.
ShellResult<void> shell_settings_set_text(SettingsStore& s, std::string_view key, core::JsonValue value);

// A new store from a settings document; the first bad value fails the whole read
// (used to check incoming sync items, which must be accepted whole or not at all).
ShellResult<SettingsStore> settings_merge_json(const core::JsonValue& doc, bool apply_look_default);
// The same, but a value that fails its check is left out (the key reads as its
// default) and its error is appended to `dropped`; only a document that is not a
// settings document at all fails.
ShellResult<SettingsStore> settings_merge_json_keeping_valid(const core::JsonValue& doc, bool apply_look_default,
                                                             std::vector<ShellError>& dropped);

// Settings that hold a credential (the CFTC data token): never written to
// settings.json or carried by sync; they live in the credential store.
bool setting_is_secret(std::string_view key);

// {"version": 1, "look": 2, "values": {...}} without the secret settings.
core::JsonValue settings_to_json(const SettingsStore& s);
std::string settings_to_json_text(const SettingsStore& s);

// Reading settings.json at start.
struct SettingsLoad {
  SettingsStore store;
  std::vector<std::string> messages;  // for the user; empty when the file read cleanly or is missing
};
// A missing file gives an empty store. When the file cannot be used whole, the
// values that pass are kept, the file as it was is copied to "<path>.bad", and
// a message says what was reset and where the copy is.
SettingsLoad settings_load_file(const std::string& path);
// Hands the file's bytes to the background writer.
void settings_save(const SettingsStore& s, const std::string& path);

}  // namespace qx::shell
