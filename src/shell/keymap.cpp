// Key chords, gestures and the key map.
//
// keymap.json: {"version": 1, "bindings": {"<chord in any accepted spelling>": "<command id>", ...}}
// read at start and never written. When it exists and reads cleanly its
// bindings are the whole key map; otherwise the built-in bindings are used. The
// window run starts without a notice about it; the reason is kept for callers
// that want to report it (tools, logs).
#include "shell/keymap.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "core/utf8.hpp"
#include "shell/commands.hpp"
#include "shell/detail_unicode.hpp"
#include "shell/file_write.hpp"
#include "shell/layout_json.hpp"
#include "shell/settings.hpp"

namespace qx::shell {
namespace {

// Canonical spellings, matched without regard to ASCII case and stored in chords. The longest,
// "CloseBracket", has 12 letters, exactly what make_chord keeps; a longer name would be cut.
constexpr std::string_view kNamedKeys[] = {
    "Space",     "Tab",       "Enter", "Escape",      "Backspace",    "Delete",   "Insert", "Home",   "End",
    "PageUp",    "PageDown",  "Up",    "Down",        "Left",         "Right",    "Comma",  "Period", "Slash",
    "Backslash", "Semicolon", "Quote", "OpenBracket", "CloseBracket", "Backtick", "Minus",  "Equals", "Plus",
};

// The left side must be lower case, since it is compared with lowered input; the right side must
// be spelled as in kNamedKeys, or the two spellings would give different chords.
constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
    {"esc", "Escape"},
    {"del", "Delete"},
    {"ins", "Insert"},
    {"dot", "Period"},
    {"pgup", "PageUp"},
    {"pgdn", "PageDown"},
    {"pgdown", "PageDown"},
    {"dash", "Minus"},
    {"hyphen", "Minus"},
    {"equal", "Equals"},
    {"grave", "Backtick"},
    {"return", "Enter"},
    {"arrowup", "Up"},
    {"arrowdown", "Down"},
    {"arrowleft", "Left"},
    {"arrowright", "Right"},
    {"apostrophe", "Quote"},
    {"leftbracket", "OpenBracket"},
    {"rightbracket", "CloseBracket"},
};

constexpr std::pair<char, std::string_view> kPunct[] = {
    {' ', "Space"},      {'\'', "Quote"},       {'+', "Plus"},      {',', "Comma"},  {'-', "Minus"},
    {'.', "Period"},     {'/', "Slash"},        {';', "Semicolon"}, {'=', "Equals"}, {'[', "OpenBracket"},
    {'\\', "Backslash"}, {']', "CloseBracket"}, {'`', "Backtick"},
};

// Indexed by the number of the MouseGesture, so the order must follow that enum. Each name also
// has to be accepted by mouse_gesture_from_name for a written trigger to read back.
constexpr std::string_view kGestureNames[] = {"wheel",    "hwheel",    "pinch",      "click",
                                              "dblclick", "left-drag", "right-drag", "middle-drag"};

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::unexpected<ShellError> bad_chord(std::string_view text) {
  return std::unexpected(ShellError::of_text(ShellErrorKind::InvalidChord, std::string(text)));
}

// Modifier words joined by "+"; none for an empty piece, an unknown word or a repeat.
std::optional<uint8_t> parse_mods(std::string_view part) {
  uint8_t mods = 0;
  // No text before the key means no modifiers, which is valid; an empty piece between or after
  // separators is not, so "Ctrl+" as a modifier part is refused below.
  if (part.empty()) return mods;
  size_t i = 0;
  for (;;) {
    const size_t j = std::min(part.find('+', i), part.size());
    const std::string w = ascii_lower(core::trim_unicode_white(part.substr(i, j - i)));
    uint8_t bit = 0;
    if (w == "ctrl" || w == "control")
      bit = kModCtrl;
    else if (w == "alt" || w == "opt" || w == "option")
      bit = kModAlt;
    else if (w == "shift")
      bit = kModShift;
    else if (w == "meta" || w == "cmd" || w == "win" || w == "super" || w == "command" || w == "windows")
      bit = kModMeta;
    // Testing the bit rather than the word also catches synonyms: "Ctrl+Control" is refused as a
    // repeat.
    if (bit == 0 || (mods & bit)) return std::nullopt;
    mods |= bit;
    if (j == part.size()) break;
    i = j + 1;
  }
  return mods;
}

// Reduces the accepted spellings of a key to one name, so that chords can be compared byte by
// byte. A single code point is a letter, digit or punctuation key; longer text is tried as a
// function key, then an alias, then a full name.
std::optional<std::string> canonical_key(std::string_view key) {
  key = core::trim_unicode_white(key);
  if (key.empty()) return std::nullopt;
  const auto cps = detail::code_points(key);
  if (cps.size() == 1) {
    const uint32_t c = cps[0];
    if (c >= 'a' && c <= 'z') return std::string(1, static_cast<char>(c - 32));
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return std::string(1, static_cast<char>(c));
    for (const auto& [ch, name] : kPunct)
      if (static_cast<uint32_t>(static_cast<unsigned char>(ch)) == c) return std::string(name);
    return std::nullopt;
  }
  const std::string low = ascii_lower(key);
  // The first digit must be 1 to 9, so "F0" and "F01" are no function keys. The length limit
  // leaves at most two digits for stoi; "F24" passes, while "F25" falls through to the name tables
  // and is refused there.
  if (low.size() >= 2 && low.size() <= 3 && low[0] == 'f' && low[1] >= '1' && low[1] <= '9') {
    bool digits = true;
    for (size_t i = 1; i < low.size(); ++i) digits = digits && low[i] >= '0' && low[i] <= '9';
    if (digits) {
      const int n = std::stoi(low.substr(1));
      if (n >= 1 && n <= 24) return "F" + std::to_string(n);
    }
  }
  for (const auto& [alias, name] : kAliases)
    if (low == alias) return std::string(name);
  for (auto name : kNamedKeys)
    if (ascii_lower(name) == low) return std::string(name);
  return std::nullopt;
}

// Expects a name from canonical_key. The length is capped at 12 before the copy, so the copy
// cannot run past the 12 bytes that key_chord_less compares.
KeyChord make_chord(uint8_t mods, std::string_view name) {
  KeyChord c;
  c.mods = mods;
  c.len = static_cast<uint8_t>(std::min<size_t>(name.size(), 12));
  std::memcpy(c.name.data(), name.data(), c.len);
  return c;
}

}  // namespace

// Splits at the last "+" into modifiers and key, after handling the case where "+" is itself the
// key. Errors carry the text as it was passed in, before trimming, so the user sees what was
// written.
ShellResult<KeyChord> key_chord_parse(std::string_view text) {
  const std::string_view t = core::trim_unicode_white(text);
  if (t.empty()) return bad_chord(text);
  std::string_view mods_part;
  std::string_view key_part;
  bool split = false;
  // A final "+" is the key only when it stands alone or follows another "+". "Ctrl++" leaves
  // "Ctrl+" as the rest, giving modifiers "Ctrl" and key "+", stored as Plus. "Ctrl+" leaves
  // "Ctrl", so the ordinary split below finds an empty key and the chord is refused.
  if (t.back() == '+') {
    const std::string_view rest = core::trim_unicode_white_end(t.substr(0, t.size() - 1));
    if (rest.empty()) {
      key_part = "+";
      split = true;
    } else if (rest.back() == '+') {
      key_part = "+";
      mods_part = rest.substr(0, rest.size() - 1);
      split = true;
    }
  }
  if (!split) {
    const size_t plus = t.rfind('+');
    if (plus == std::string_view::npos) {
      key_part = t;
    } else {
      mods_part = t.substr(0, plus);
      key_part = t.substr(plus + 1);
    }
  }
  const auto mods = parse_mods(mods_part);
  if (!mods) return bad_chord(text);
  const auto name = canonical_key(key_part);
  if (!name) return bad_chord(text);
  return make_chord(*mods, *name);
}

std::optional<MouseGesture> mouse_gesture_from_name(std::string_view text) {
  const std::string n = ascii_lower(core::trim_unicode_white(text));
  if (n == "wheel" || n == "scroll") return MouseGesture::Wheel;
  if (n == "hwheel" || n == "hscroll") return MouseGesture::HWheel;
  if (n == "pinch") return MouseGesture::Pinch;
  if (n == "click") return MouseGesture::Click;
  if (n == "dblclick" || n == "doubleclick" || n == "double-click") return MouseGesture::DblClick;
  if (n == "drag" || n == "left-drag") return MouseGesture::LeftDrag;
  if (n == "right-drag") return MouseGesture::RightDrag;
  if (n == "middle-drag") return MouseGesture::MiddleDrag;
  return std::nullopt;
}

// The remainder keeps the index inside the table for any enum value.
std::string_view mouse_gesture_name(MouseGesture g) {
  return kGestureNames[static_cast<size_t>(g) % std::size(kGestureNames)];
}

// Gestures are tried before keys, with the words before the "+" read as modifiers.
// "ctrl+shift+wheel" finds "wheel" after the last "+" and passes "ctrl+shift" to parse_mods;
// "Ctrl+K" names no gesture and goes on to key_chord_parse.
ShellResult<BindingTrigger> binding_trigger_parse(std::string_view text) {
  const std::string_view t = core::trim_unicode_white(text);
  for (size_t p = t.size(); p-- > 0;) {
    if (t[p] != '+' || p + 1 >= t.size()) continue;
    const auto g = mouse_gesture_from_name(t.substr(p + 1));
    if (!g) continue;
    const std::string_view before = core::trim_unicode_white(t.substr(0, p));
    if (before.empty()) continue;
    const auto mods = parse_mods(before);
    // Once a gesture name has matched, a bad modifier refuses the whole text instead of trying it
    // as a key chord.
    if (!mods) return bad_chord(text);
    BindingTrigger b;
    b.is_gesture = true;
    b.mods = *mods;
    b.gesture = *g;
    return b;
  }
  if (const auto g = mouse_gesture_from_name(t)) {
    BindingTrigger b;
    b.is_gesture = true;
    b.gesture = *g;
    return b;
  }
  auto c = key_chord_parse(t);
  if (!c) return bad_chord(text);
  BindingTrigger b;
  b.chord = *c;
  return b;
}

// Writes modifiers in a fixed order whatever order was typed: "shift+ctrl+esc" comes back as
// "Ctrl+Shift+Escape". The result parses to the same chord, since a plus key is written as the
// word "Plus".
std::string key_chord_text(const KeyChord& c) {
  std::string out;
  if (c.mods & kModCtrl) out += "Ctrl+";
  if (c.mods & kModAlt) out += "Alt+";
  if (c.mods & kModShift) out += "Shift+";
  if (c.mods & kModMeta) out += "Meta+";
  out += c.key();
  return out;
}

std::string binding_trigger_text(const BindingTrigger& t) {
  if (!t.is_gesture) return key_chord_text(t.chord);
  std::string out;
  if (t.mods & kModCtrl) out += "ctrl+";
  if (t.mods & kModAlt) out += "alt+";
  if (t.mods & kModShift) out += "shift+";
  if (t.mods & kModMeta) out += "meta+";
  out += mouse_gesture_name(t.gesture);
  return out;
}

// The sort order of every binding list, needed by the binary searches. Length counts before
// letters, so with equal modifiers "Z" comes before "F1". All 12 name bytes are compared, so the
// bytes after the name must not differ between equal chords.
bool key_chord_less(const KeyChord& a, const KeyChord& b) {
  if (a.mods != b.mods) return a.mods < b.mods;
  if (a.len != b.len) return a.len < b.len;
  return std::memcmp(a.name.data(), b.name.data(), 12) < 0;
}

// Inserts at the sorted position, or replaces the action when the chord is already there. The list
// must already be sorted; it then stays sorted with one action per chord.
void keymap_bind(std::vector<KeyBinding>& list, const KeyChord& chord, std::string action) {
  auto it = std::lower_bound(list.begin(), list.end(), chord,
                             [](const KeyBinding& b, const KeyChord& c) { return key_chord_less(b.chord, c); });
  if (it != list.end() && it->chord == chord) {
    it->action = std::move(action);
    return;
  }
  list.insert(it, KeyBinding{chord, std::move(action)});
}

// Goes through the command table in order, so if two commands share a chord the later one gets it.
// A shortcut that does not parse is left out.
std::vector<KeyBinding> keymap_builtin() {
  std::vector<KeyBinding> list;
  for (const auto& c : command_table())
    for (uint8_t i = 0; i < c.shortcut_count; ++i)
      if (auto chord = key_chord_parse(c.shortcuts[i])) keymap_bind(list, *chord, std::string(c.id));
  return list;
}

// All or nothing: the first bad entry fails the whole map. Two spellings of one chord are no
// error; with "esc" and then "Escape", the later action replaces the earlier. An action id is
// refused only when blank, not when no command has it.
ShellResult<std::vector<KeyBinding>> keymap_from_json(const core::JsonValue& doc) {
  const core::JsonValue* ver = core::json_object_get(doc, "version");
  const auto vn = ver ? core::json_as_i64(*ver) : std::nullopt;
  if (!vn) return std::unexpected(ShellError::format("version", "missing"));
  if (*vn != 1) return std::unexpected(ShellError::version_of(*vn));
  const core::JsonValue* b = core::json_object_get(doc, "bindings");
  if (!b || !b->is_object()) return std::unexpected(ShellError::format("bindings", "expected an object"));
  std::vector<KeyBinding> list;
  for (const auto& m : b->obj) {
    if (!m.value.is_string()) return std::unexpected(ShellError::format("bindings." + m.key, "expected an action id"));
    auto chord = key_chord_parse(m.key);
    if (!chord) return std::unexpected(chord.error());
    if (core::trim_unicode_white(m.value.s).empty())
      return std::unexpected(ShellError::of_text(ShellErrorKind::UnknownAction, m.value.s));
    keymap_bind(list, *chord, m.value.s);
  }
  return list;
}

// Parses the text first, so any accepted spelling finds the binding. Text that is no chord gives
// none, just like a chord without a binding.
std::optional<std::string> keymap_action_for(const std::vector<KeyBinding>& list, std::string_view chord_text) {
  auto chord = key_chord_parse(chord_text);
  if (!chord) return std::nullopt;
  auto it = std::lower_bound(list.begin(), list.end(), *chord,
                             [](const KeyBinding& b, const KeyChord& c) { return key_chord_less(b.chord, c); });
  if (it == list.end() || !(it->chord == *chord)) return std::nullopt;
  return it->action;
}

// The list is sorted by chord, not by action, so this walks all of it; the result keeps the list's
// order.
std::vector<KeyChord> chords_for_action(const std::vector<KeyBinding>& list, std::string_view id) {
  std::vector<KeyChord> out;
  for (const auto& b : list)
    if (b.action == id) out.push_back(b.chord);
  return out;
}

// With several chords for one action, the first in sort order is shown: given "F5" and "Ctrl+R" it
// is "F5", because no modifiers sort first. Empty when the action has no chord.
std::string keymap_shortcut_text(std::span<const KeyBinding> list, std::string_view id) {
  for (const auto& b : list)
    if (b.action == id) return key_chord_text(b.chord);
  return {};
}

std::string command_shortcut_text(std::span<const KeyBinding> list, std::string_view id) {
  const CommandSpec* c = command_by_id(id);
  if (!c) return {};
  // Prefers the spelling in the command table, but only while that chord is still bound to this
  // command; otherwise the text comes from the current list.
  if (c->shortcut_count > 0 && !c->shortcuts[0].empty())
    if (auto chord = key_chord_parse(c->shortcuts[0]))
      for (const auto& b : list)
        if (b.action == id && b.chord == *chord) return std::string(c->shortcuts[0]);
  return keymap_shortcut_text(list, id);
}

// Brings the shortcut in a label up to date. With "Close (Esc)" and the command now on Ctrl+W, the
// parentheses hold a chord not bound to it, so the result is "Close (Ctrl+W)"; with no chord left
// it is "Close". A label naming any chord still bound to the command stays as it is.
std::string shortcut_in_text(std::span<const KeyBinding> list, std::string_view id, std::string_view text) {
  for (size_t open = text.find(" ("); open != std::string_view::npos; open = text.find(" (", open + 1)) {
    const size_t close = text.find(')', open + 2);
    // Without a closing parenthesis here, no later opening one can have it either.
    if (close == std::string_view::npos) break;
    const auto written = key_chord_parse(text.substr(open + 2, close - open - 2));
    // Parentheses holding something other than a chord belong to the label; the search goes on
    // behind them.
    if (!written) continue;
    for (const auto& b : list)
      if (b.action == id && b.chord == *written) return std::string(text);
    const std::string now = keymap_shortcut_text(list, id);
    std::string out(text.substr(0, open));
    if (!now.empty()) out.append(" (").append(now).append(")");
    out.append(text.substr(close + 1));
    return out;
  }
  return std::string(text);
}

// Returns whether the list was replaced. The whole list goes, including bindings read from a key
// map file; with a preset other than "standard" it is left alone.
bool keymap_apply_preset(std::string_view changed_key, const SettingsStore& settings, std::vector<KeyBinding>& list) {
  if (setting_section(changed_key) != "keymap") return false;
  if (settings_get_string(settings, "keymap.preset") != "standard") return false;
  list = keymap_builtin();
  return true;
}

KeymapLoad keymap_load_file(const std::string& path) {
  KeymapLoad out;
  std::error_code ec;
  // The error_code form does not throw: a path that cannot be examined counts as absent and gives
  // the built-in keys without a message.
  if (!std::filesystem::exists(path, ec)) {
    out.bindings = keymap_builtin();
    return out;
  }
  auto doc = read_json_file(path);
  // Reading errors and content errors meet in one result, so both end in the same fallback and
  // message.
  auto list = doc ? keymap_from_json(*doc) : std::unexpected(doc.error());
  // An empty "bindings" object also reads cleanly and leaves no keys bound; the built-in ones are
  // not mixed in.
  if (list) {
    out.bindings = std::move(*list);
    return out;
  }
  out.bindings = keymap_builtin();
  out.message = "Key map file ignored: " + shell_error_text(list.error()) + ". The built-in keys are used.";
  return out;
}

}  // namespace qx::shell
