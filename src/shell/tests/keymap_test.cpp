/*
 * Checks how key chords are read and written, and how a key map is built, replaced, loaded and
 * used in texts. Chord texts are parsed and written back, so many spellings are compared with one
 * canonical form. The built-in map comes from the command table and is the reference for the rest:
 * a preset restores it, a missing or broken file falls back to it, and changed copies of it show
 * how the chord named in a tooltip follows the map.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "shell/commands.hpp"
#include "shell/file_write.hpp"
#include "shell/keymap.hpp"
#include "shell/settings.hpp"

namespace qx::shell {
namespace {

// Gives the canonical spelling, or "!" and the error text, so good and bad inputs share one table
// of strings.
std::string chord(std::string_view t) {
  auto c = key_chord_parse(t);
  return c ? key_chord_text(*c) : "!" + shell_error_text(c.error());
}

// Does the same for triggers, which can be mouse actions as well as key chords.
std::string trigger(std::string_view t) {
  auto c = binding_trigger_parse(t);
  return c ? binding_trigger_text(*c) : "!" + shell_error_text(c.error());
}

TEST(KeyChords, Spellings) {
  struct Case {
    std::string_view in, out;
  };
  // The modifiers come out in a fixed order whatever the input order. In "Ctrl++" the last plus is
  // the key itself, while "Ctrl+" has no key. The em space and broken byte literals are split
  // because a hex escape runs on through the letters A to F and would take in the "C" of "Ctrl" or
  // the "A".
  const Case cases[] = {
      {" ctrl + shift + s ", "Ctrl+Shift+S"},
      {"Control+Shift+S", "Ctrl+Shift+S"},
      {"shift+ctrl+s", "Ctrl+Shift+S"},
      {"Ctrl++", "Ctrl+Plus"},
      {"+", "Plus"},
      {"Ctrl+", "!invalid key chord Ctrl+"},
      {"Ctrl+Ctrl+S", "!invalid key chord Ctrl+Ctrl+S"},
      {"Ctrl++S", "!invalid key chord Ctrl++S"},
      {"alt+arrowup", "Alt+Up"},
      {"f12", "F12"},
      {"f25", "!invalid key chord f25"},
      {"f05", "!invalid key chord f05"},
      {"pgdown", "PageDown"},
      {"PAGEUP", "PageUp"},
      {"hyper+k", "!invalid key chord hyper+k"},
      {"\xc3\xa9", "!invalid key chord \xc3\xa9"},
      {"cmd+opt+,", "Alt+Meta+Comma"},
      {"win+[", "Meta+OpenBracket"},
      {"Esc", "Escape"},
      {"", "!invalid key chord "},
      {"\xe2\x80\x83"
       "Ctrl+K"
       "\xe2\x80\x83",
       "Ctrl+K"},  // em spaces are Unicode white space
      // a broken sequence is not white space and does not swallow the byte after it
      {"Ctrl+\xe2\x80"
       "A+",
       "!invalid key chord Ctrl+\xe2\x80"
       "A+"},
  };
  for (const auto& c : cases) EXPECT_EQ(chord(c.in), c.out) << c.in;
  // Mouse triggers are written in lower case, with "wheel" for "scroll"; a plain key chord keeps
  // its capitalised form.
  EXPECT_EQ(trigger("Ctrl+Scroll"), "ctrl+wheel");
  EXPECT_EQ(trigger("double-click"), "dblclick");
  EXPECT_EQ(trigger("Ctrl+K"), "Ctrl+K");
  EXPECT_EQ(trigger("+wheel"), "!invalid key chord +wheel");
  EXPECT_EQ(trigger("hyper+wheel"), "!invalid key chord hyper+wheel");
  EXPECT_EQ(trigger("alt+shift+right-drag"), "alt+shift+right-drag");
}

TEST(KeyChords, EveryTableChordBothWays) {
  // Collects the chords of the whole table; a failed insert below means that two entries claim the
  // same keys.
  std::set<std::string> seen;
  size_t chords = 0;
  for (const auto& c : command_table()) {
    for (uint8_t i = 0; i < c.shortcut_count; ++i) {
      ++chords;
      const std::string_view text = c.shortcuts[i];
      auto k = key_chord_parse(text);
      ASSERT_TRUE(k.has_value()) << text;
      EXPECT_EQ(key_chord_text(*k), text);  // written canonically in the table
      auto again = key_chord_parse(key_chord_text(*k));
      ASSERT_TRUE(again.has_value());
      EXPECT_EQ(*again, *k);
      // Lower case with blanks around the plus signs reads the same.
      std::string sloppy;
      for (char ch : text)
        sloppy += ch == '+' && sloppy.size() ? std::string(" + ") : std::string(1, static_cast<char>(std::tolower(ch)));
      if (text.back() != '+') {
        EXPECT_EQ(chord(sloppy), text) << sloppy;
      }
      EXPECT_TRUE(seen.insert(std::string(text)).second) << text;
    }
  }
  // The two totals are fixed on purpose: adding a command or a shortcut to the table means
  // changing them here, along with the 150 in the tests below.
  EXPECT_EQ(command_table().size(), 147u);
  EXPECT_EQ(chords, 150u);
}

TEST(KeyMap, BuiltinBindings) {
  const auto list = keymap_builtin();
  ASSERT_EQ(list.size(), 150u);
  // Strictly rising order also proves that no chord occurs twice.
  for (size_t i = 1; i < list.size(); ++i) EXPECT_TRUE(key_chord_less(list[i - 1].chord, list[i].chord));
  EXPECT_EQ(keymap_action_for(list, "Ctrl+S"), "layout.save");
  // The lookup parses its text first, so case does not matter, and a text that is no chord, such
  // as "Ctrl+" below, simply finds nothing.
  EXPECT_EQ(keymap_action_for(list, "ctrl+alt+f"), "trade.flatten");
  EXPECT_EQ(keymap_action_for(list, "Ctrl+Alt+Shift+X"), "live.kill");
  EXPECT_EQ(keymap_action_for(list, "Ctrl+Plus"), "view.zoom_in");
  EXPECT_EQ(keymap_action_for(list, "Ctrl+Equals"), "view.zoom_in");
  EXPECT_EQ(keymap_action_for(list, "Ctrl+F12"), std::nullopt);
  EXPECT_EQ(keymap_action_for(list, "Ctrl+"), std::nullopt);
  const auto palette = chords_for_action(list, "palette.open");
  ASSERT_EQ(palette.size(), 2u);
  EXPECT_EQ(key_chord_text(palette[0]), "Ctrl+K");
  EXPECT_EQ(key_chord_text(palette[1]), "Ctrl+Shift+P");
  // Action ids are compared exactly; the trailing blank is not trimmed as it is around a chord.
  EXPECT_TRUE(chords_for_action(list, "layout.save ").empty());
  EXPECT_EQ(command_by_id("layout.save "), nullptr);
  EXPECT_EQ(command_by_id("layout.save")->label, "Save layout");
}

TEST(KeyMap, PresetReplacesBindings) {
  std::vector<KeyBinding> list;
  // One binding that differs from the built-in map makes it visible whether the list was left
  // alone or replaced.
  keymap_bind(list, *key_chord_parse("Ctrl+S"), "layout.open");
  SettingsStore s;
  // A change to any other setting must not touch the keys, and the preset "custom" below keeps the
  // user's own bindings.
  EXPECT_FALSE(keymap_apply_preset("dom.rows", s, list));
  ASSERT_TRUE(shell_settings_set_text(s, "keymap.preset", core::JsonValue::string("custom")));
  EXPECT_FALSE(keymap_apply_preset("keymap.preset", s, list));
  EXPECT_EQ(list.size(), 1u);
  ASSERT_TRUE(shell_settings_set_text(s, "keymap.preset", core::JsonValue::string("standard")));
  // "standard" replaces the whole list, so the earlier Ctrl+S binding to layout.open is gone.
  EXPECT_TRUE(keymap_apply_preset("keymap.preset", s, list));
  EXPECT_EQ(list, keymap_builtin());
}

TEST(KeyMap, JsonFile) {
  // Flattens the bindings to "chord=action;" or gives the error text. The parse result is used
  // unchecked, so each document here must be valid JSON.
  auto read = [](std::string_view doc) -> std::string {
    auto v = core::json_parse(doc);
    auto r = keymap_from_json(*v);
    if (!r) return shell_error_text(r.error());
    std::string out;
    for (const auto& b : *r) out += key_chord_text(b.chord) + "=" + b.action + ";";
    return out;
  };
  // Both members spell the same chord, so one binding is left and the later member wins.
  EXPECT_EQ(read(R"({"version":1,"bindings":{"Ctrl+S":"layout.save","control+s":"layout.open"}})"),
            "Ctrl+S=layout.open;");
  EXPECT_EQ(read(R"({"version":1,"bindings":{"Ctrl+S":5}})"),
            "invalid data at `bindings.Ctrl+S`: expected an action id");
  EXPECT_EQ(read(R"({"version":1,"bindings":{"Ctrl+S":"  "}})"), "unknown action   ");
  // A mouse trigger is not accepted as a key of this file.
  EXPECT_EQ(read(R"({"version":1,"bindings":{"Ctrl+wheel":"x"}})"), "invalid key chord Ctrl+wheel");
  EXPECT_EQ(read(R"({"version":2,"bindings":{}})"), "unsupported file version 2 (expected 1)");
  EXPECT_EQ(read(R"({"bindings":{}})"), "invalid data at `version`: missing");
  // 1.0 passes as version 1, which is why the error is about the bindings.
  EXPECT_EQ(read(R"({"version":1.0})"), "invalid data at `bindings`: expected an object");

  const auto dir = std::filesystem::path(testing::TempDir()) / "qx_keymap";
  std::filesystem::remove_all(dir);
  const std::string path = (dir / "keymap.json").string();
  auto missing = keymap_load_file(path);
  // A file that does not exist is the normal first start: the built-in keys, and no message.
  EXPECT_EQ(missing.bindings.size(), 150u);
  EXPECT_FALSE(missing.message);
  ASSERT_TRUE(write_file_atomic(path, R"({"version":1,"bindings":{"Ctrl+S":"layout.open"}})"));
  auto good = keymap_load_file(path);
  // A good file stands for the whole map; the built-in bindings are not added to its single one.
  EXPECT_EQ(good.bindings.size(), 1u);
  EXPECT_FALSE(good.message);
  ASSERT_TRUE(write_file_atomic(path, R"({"version":1,"bindings":{"Ctrl+Nope":"x"}})"));
  auto broken = keymap_load_file(path);
  // One bad chord discards the whole file, and the user is told why.
  EXPECT_EQ(broken.bindings.size(), 150u);
  EXPECT_EQ(broken.message, "Key map file ignored: invalid key chord Ctrl+Nope. The built-in keys are used.");
  std::filesystem::remove_all(dir);
}

// A text naming a command's default chord follows the key map: as written while the map keeps
// that chord on the command, the user's chord in its place, or no parenthesis when none is bound.
TEST(KeyMap, ShortcutInText) {
  const auto builtin = keymap_builtin();
  auto moved = builtin;
  // Binding a chord that is already taken moves it, so settings.open loses its one chord and its
  // text loses the parenthesis.
  keymap_bind(moved, *key_chord_parse("Ctrl+Comma"), "layout.save");  // settings.open: no chord left
  keymap_bind(moved, *key_chord_parse("Ctrl+N"), "layout.save");
  keymap_bind(moved, *key_chord_parse("Ctrl+F9"), "news.toggle");
  keymap_bind(moved, *key_chord_parse("Ctrl+K"), "layout.save");  // palette.open keeps Ctrl+Shift+P
  keymap_bind(moved, *key_chord_parse("Ctrl+Alt+Shift+X"), "layout.save");
  keymap_bind(moved, *key_chord_parse("Alt+F2"), "live.kill");
  keymap_bind(moved, *key_chord_parse("Ctrl+Alt+F11"), "trade.flatten");  // a second chord beside the first
  // The text has two parentheses; just the one holding the chord may change, and the note on real
  // accounts has to stay.
  const std::string_view kill =
      "Stops every connected account at once (real accounts keep their stops) (Ctrl+Alt+Shift+X)";
  struct Case {
    std::string_view id, text, builtin, moved;
  } cases[] = {
      {"settings.open", "Settings (Ctrl+,)", "Settings (Ctrl+,)", "Settings"},
      {"news.toggle", "Open the news (Ctrl+N). Double-click: news settings",
       "Open the news (Ctrl+N). Double-click: news settings", "Open the news (Ctrl+F9). Double-click: news settings"},
      {"palette.open", "Search symbols and commands (Ctrl+K)", "Search symbols and commands (Ctrl+K)",
       "Search symbols and commands (Ctrl+Shift+P)"},
      {"live.kill", kill, kill, "Stops every connected account at once (real accounts keep their stops) (Alt+F2)"},
      {"trade.flatten", "Closes the whole position at the market (Ctrl+Alt+F).",
       "Closes the whole position at the market (Ctrl+Alt+F).",
       "Closes the whole position at the market (Ctrl+Alt+F)."},
      {"layout.save", "Save the layout", "Save the layout", "Save the layout"},
      {"no.such.command", "Nothing (Ctrl+Alt+F)", "Nothing", "Nothing"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shortcut_in_text(builtin, c.id, c.text), c.builtin) << c.text;
    EXPECT_EQ(shortcut_in_text(moved, c.id, c.text), c.moved) << c.text;
  }
}

}  // namespace
}  // namespace qx::shell
