/*
 * Splits tester command texts and composes the key names shown in hovers and labels. One fixed
 * table of ids and chords feeds both the name lookup and the default bindings. The functions that
 * name keys read the bindings as (chord text, command id) pairs in the caller's order, and a
 * command without a key yields an empty text that the sentence builders then leave out. Texts that
 * are cut up come back as views into the caller's text, except ranges, which are copied.
 */
#include "app/tester/tester_commands.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/utf8.hpp"
#include "shell/keymap.hpp"

namespace qx::app {

// Only the first colon splits: "tester.goto:12:30" gives the name "tester.goto" and the argument
// "12:30". "tester.goto:" has an empty argument, which differs from having none. Both views need
// `text` to stay alive.
std::optional<TesterCommandText> tester_split_command(std::string_view text) {
  if (text.size() < 7 || !text.starts_with("tester.")) return std::nullopt;
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return TesterCommandText{text, std::nullopt};
  return TesterCommandText{text.substr(0, colon), text.substr(colon + 1)};
}

// Built on the first call and kept for the whole run, so the reference and its views stay valid. A
// new chord must be one key_chord_parse accepts, or tester_default_bindings aborts.
const std::array<TesterCommandRow, 10>& tester_command_table() {
  static const std::array<TesterCommandRow, 10> t = {{
      {"tester.play_pause", "Play / pause", {"Space", ""}, "Tester/Play or pause"},
      {"tester.step_tick", "Step one print", {"Right", ""}, "Tester/Step one print"},
      {"tester.step_bar", "Step one candle", {"Shift+Right", ""}, "Tester/Step one candle"},
      {"tester.next_signal", "Run to the next signal", {"N", ""}, "Tester/Next signal"},
      {"tester.next_fill", "Run to the next fill", {"F", ""}, "Tester/Next fill"},
      {"tester.faster", "Faster", {"Plus", "Equals"}, "Tester/Faster"},
      {"tester.slower", "Slower", {"Minus", ""}, "Tester/Slower"},
      {"tester.back", "Back one minute", {"Ctrl+Left", ""}, "Tester/Back one minute"},
      {"tester.goto", "Go to a time", {"G", ""}, "Tester/Go to..."},
      {"tester.properties", "Strategy properties", {"F7", ""}, "Tester/Properties..."},
  }};
  return t;
}

std::optional<std::string_view> tester_table_name_of(std::string_view text) {
  const auto c = tester_split_command(text);
  // A bare table command also gives none here, since there is no argument to drop.
  if (!c || !c->arg || c->name == "tester.goto") return std::nullopt;
  for (const TesterCommandRow& r : tester_command_table())
    if (r.id == c->name) return c->name;
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> tester_default_bindings() {
  std::vector<shell::KeyBinding> list;
  for (const TesterCommandRow& r : tester_command_table())
    for (std::string_view text : r.keys) {
      // An empty slot means no second chord; it must be skipped before the parse, whose failure
      // aborts.
      if (text.empty()) continue;
      auto chord = shell::key_chord_parse(text);
      if (!chord) std::abort();  // the table's own chords always parse
      shell::keymap_bind(list, *chord, std::string(r.id));
    }
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(list.size());
  for (shell::KeyBinding& b : list) out.emplace_back(shell::key_chord_text(b.chord), std::move(b.action));
  return out;
}

std::string tester_key_hint(std::span<const std::pair<std::string, std::string>> keys, std::string_view id,
                            std::string_view text) {
  std::vector<shell::KeyBinding> list;
  // A chord text that does not parse is left out, so the hint treats it as not bound.
  for (const auto& [chord, action] : keys)
    if (auto c = shell::key_chord_parse(chord)) list.push_back({*c, action});
  return shell::shortcut_in_text(list, id, text);
}

// Matches on the id alone and returns the chord text as written, without parsing it. With several
// chords for one command, the order of `keys` decides which is shown.
std::string tester_key_text(std::span<const std::pair<std::string, std::string>> keys, std::string_view id) {
  for (const auto& [chord, action] : keys)
    if (action == id) return chord;
  return {};
}

std::string tester_empty_journal_text(std::span<const std::pair<std::string, std::string>> keys) {
  const auto named = [&](std::string_view id) {
    const std::string k = tester_key_text(keys, id);
    // The space belongs to the parenthesis, so a command without a key leaves no double space:
    // "Press Play or Next signal (N)."
    return k.empty() ? k : " (" + k + ")";
  };
  return "Nothing yet. Press Play" + named("tester.play_pause") + " or Next signal" + named("tester.next_signal") + ".";
}

std::string tester_speed_keys_text(std::span<const std::pair<std::string, std::string>> keys) {
  // The built-in chord is written as its glyph; any other chord by its name.
  const auto key = [&](std::string_view id, std::string_view chord, std::string_view glyph) {
    const auto written = shell::key_chord_parse(chord);
    // Chords are compared parsed, so another spelling of the same chord still matches. The whole
    // list is searched before the fallback: with Equals listed ahead of Plus, "tester.faster"
    // still shows "+", not "Equals".
    for (const auto& [text, action] : keys)
      if (const auto c = shell::key_chord_parse(text); action == id && c && written && *c == *written)
        return std::string(glyph);
    return tester_key_text(keys, id);
  };
  const std::string up = key("tester.faster", "Plus", "+"), down = key("tester.slower", "Minus", "-");
  // At least one side is empty here, so joining them gives the other one alone, or nothing.
  if (up.empty() || down.empty()) return up + down;
  return up + " / " + down;
}

TransportHoverKeys transport_hover_keys(bool visual, std::span<const std::pair<std::string, std::string>> keys) {
  constexpr std::string_view back = "Back one minute (Ctrl+Left)";
  if (visual)
    return {tester_key_hint(keys, "tester.back", back), tester_key_text(keys, "tester.play_pause"),
            tester_speed_keys_text(keys)};
  // Replay keys keep their chord texts, with no glyphs: bindings "Plus" and "Minus" read "Plus /
  // Minus".
  const std::string up = tester_key_text(keys, "replay.faster"), down = tester_key_text(keys, "replay.slower");
  return {tester_key_hint(keys, "replay.back", back), tester_key_text(keys, "replay.toggle"),
          up.empty() || down.empty() ? up + down : up + " / " + down};
}

std::string tester_slow_hint(std::string_view speed_keys) {
  std::string out =
      "The slowest end: one print every 200 s. The slider is linear in prints per second"
      "              up to 100 per second; Max is the button on its right.";
  if (speed_keys.empty()) return out;
  // One key left steps through the rates alone.
  const bool one = speed_keys.find(" / ") == std::string_view::npos;
  // The verb agrees with the number of keys: "+ / - step through useful rates", but "+ steps
  // through useful rates".
  return out.append(" ").append(speed_keys).append(one ? " steps" : " step").append(" through useful rates");
}

std::string tester_max_hint(std::string_view speed_keys) {
  std::string out = "As fast as the computer can";
  if (!speed_keys.empty()) out.append(" (").append(speed_keys).append(")");
  return out;
}

uint8_t tester_tab_of(std::string_view arg) {
  if (arg == "journal") return 1;
  if (arg == "results") return 2;
  return 0;
}

std::optional<std::pair<std::string_view, std::string_view>> tester_key_value(std::string_view arg) {
  // "a=b=c" gives "a" and "b=c"; neither side is trimmed, and either may be empty.
  const size_t eq = arg.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return std::pair{arg.substr(0, eq), arg.substr(eq + 1)};
}

bool tester_layer_value_on(std::string_view value) {
  // "Off", "0" and an empty value all leave the layer on.
  return value != "off";
}

bool tester_set_layer(TesterLayers& l, std::string_view name, std::string_view value) {
  bool* flag = name == "orders"       ? &l.orders
               : name == "fills"      ? &l.fills
               : name == "connectors" ? &l.connectors
               : name == "sltp"       ? &l.sltp
               : name == "popups"     ? &l.popups
                                      : nullptr;
  // An unknown name leaves every layer as it was.
  if (!flag) return false;
  *flag = tester_layer_value_on(value);
  return true;
}

// White space of any kind at either end: a time or speed pasted with a no-break space
// reads as typed.
std::string_view tester_trim(std::string_view s) {
  return core::trim_unicode_white(s);
}

std::optional<std::pair<std::string, std::string>> tester_range_texts(std::string_view arg) {
  // The first ".." splits, so "1...5" gives "1" and ".5". A side left open, as in "5..", comes
  // back as an empty text.
  const size_t dots = arg.find("..");
  if (dots == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(tester_trim(arg.substr(0, dots))), std::string(tester_trim(arg.substr(dots + 2)))};
}

std::optional<double> tester_input_number(std::string_view text) {
  std::string_view t = tester_trim(text);
  // from_chars reads a leading minus but not a plus, so "+1.5" needs its sign removed first.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  double v = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole text has to be consumed: "12 s" stops at the space and gives none instead of 12.
  if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

uint8_t tester_dialog_tab_of(std::optional<std::string_view> arg) {
  if (arg && *arg == "card") return 0;
  if (arg && *arg == "inputs") return 2;
  return 1;
}

}  // namespace qx::app
