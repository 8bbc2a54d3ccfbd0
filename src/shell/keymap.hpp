#pragma once
// Key chords ("Ctrl+Shift+S") and mouse gestures ("ctrl+wheel"), the sorted
// binding list from chords to command ids, and keymap.json.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "shell/error.hpp"

namespace qx::shell {

inline constexpr uint8_t kModCtrl = 1;
inline constexpr uint8_t kModAlt = 2;
inline constexpr uint8_t kModShift = 4;
inline constexpr uint8_t kModMeta = 8;

// A key with modifiers. `name` holds the canonical key name ("S", "F12", "PageUp"), zero-padded.
struct KeyChord {
  std::array<char, 12> name{};
  uint8_t mods = 0;
  uint8_t len = 0;
  std::string_view key() const { return std::string_view(name.data(), len); }
  friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

enum class MouseGesture : uint8_t { Wheel = 0, HWheel, Pinch, Click, DblClick, LeftDrag, RightDrag, MiddleDrag };

// What a key or mouse binding setting holds: a chord, or a gesture with modifier bits.
struct BindingTrigger {
  bool is_gesture = false;
  KeyChord chord;
  uint8_t mods = 0;
  MouseGesture gesture = MouseGesture::Wheel;
  friend bool operator==(const BindingTrigger&, const BindingTrigger&) = default;
};

struct KeyBinding {
  KeyChord chord;
  std::string action;
  friend bool operator==(const KeyBinding&, const KeyBinding&) = default;
};

// Parses the many spellings users type ("ctrl + shift + s", "Control+Shift+S", "Ctrl++").
ShellResult<KeyChord> key_chord_parse(std::string_view text);
// A chord or a gesture ("Ctrl+Scroll" -> ctrl+wheel, "double-click" -> dblclick).
ShellResult<BindingTrigger> binding_trigger_parse(std::string_view text);
// "Ctrl+Alt+Shift+Meta+" in this order, then the key name.
std::string key_chord_text(const KeyChord& c);
// A chord's text, or "ctrl+", "alt+", "shift+", "meta+" and the gesture's name.
std::string binding_trigger_text(const BindingTrigger& t);
std::optional<MouseGesture> mouse_gesture_from_name(std::string_view text);
std::string_view mouse_gesture_name(MouseGesture g);

// Order of the binding list: mods, then len, then the name bytes.
bool key_chord_less(const KeyChord& a, const KeyChord& b);
// The command table's default chords: 150 bindings.
std::vector<KeyBinding> keymap_builtin();
// Inserts at the sorted place, or replaces the action of an equal chord.
void keymap_bind(std::vector<KeyBinding>& list, const KeyChord& chord, std::string action);
// Reads keymap.json's document: {"version": 1, "bindings": {"<chord>": "<command id>"}}.
ShellResult<std::vector<KeyBinding>> keymap_from_json(const core::JsonValue& doc);
// The action bound to the chord text, or none.
std::optional<std::string> keymap_action_for(const std::vector<KeyBinding>& list, std::string_view chord_text);
// Every chord bound to the id, in binding order.
std::vector<KeyChord> chords_for_action(const std::vector<KeyBinding>& list, std::string_view id);
// The shortcut a menu row or a tooltip names for the id: the first chord the key map binds
// to it, written by key_chord_text; empty when it binds none. The table's default is never
// shown in its place: once the user has rebound or removed it, that chord runs another
// command or nothing.
std::string keymap_shortcut_text(std::span<const KeyBinding> list, std::string_view id);
// The shortcut a command's palette row, menu item or tool tooltip names: the command table's
// first default chord, as the table writes it, while the key map still binds that chord to
// the id; else keymap_shortcut_text. Empty for an id the table does not know.
std::string command_shortcut_text(std::span<const KeyBinding> list, std::string_view id);
// A tooltip or menu text that names the id's chord in parentheses, as the default key map
// binds it: "Settings (Ctrl+,)", "Close the news (Ctrl+N). Double-click: news settings". The
// text as written while the key map still binds that chord to the id; else the chord
// keymap_shortcut_text names in its place; else the text without the parenthesis and the space
// before it. A text with no parenthesised chord comes back as written.
std::string shortcut_in_text(std::span<const KeyBinding> list, std::string_view id, std::string_view text);

struct SettingsStore;
// After a change of a setting of the "keymap" section: while the preset is
// "standard" the whole list becomes the built-in bindings ("custom" keeps it).
// Whether the list was replaced.
bool keymap_apply_preset(std::string_view changed_key, const SettingsStore& settings, std::vector<KeyBinding>& list);

// The key map at start: keymap.json when it reads cleanly, else the built-in bindings.
struct KeymapLoad {
  std::vector<KeyBinding> bindings;
  std::optional<std::string> message;  // why a file that exists could not be used
};
KeymapLoad keymap_load_file(const std::string& path);

}  // namespace qx::shell
