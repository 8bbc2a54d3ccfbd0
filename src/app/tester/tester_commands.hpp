#pragma once
// Tester command texts: "tester.<name>" with an optional argument after the first
// colon, the ten rows of the tester's own key and menu table, and the argument
// readers (tabs, key=value at the first "=", ranges "a..b", layers, card fields).
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backtest/card.hpp"

namespace qx::app {

// The text without spaces, tabs, carriage returns and line feeds at either end.
std::string_view tester_trim(std::string_view s);

struct TesterCommandText {
  std::string_view name;
  std::optional<std::string_view> arg;  // after the first colon; may be empty
};
// Split at the first colon; none for a text that is not "tester." something.
std::optional<TesterCommandText> tester_split_command(std::string_view text);

struct TesterCommandRow {
  std::string_view id, label;
  std::array<std::string_view, 2> keys;  // the second may be empty
  std::string_view menu;
};
const std::array<TesterCommandRow, 10>& tester_command_table();
// The table command a text names with an argument it ignores ("tester.step_tick:5" is
// "tester.step_tick"); none for any other text, and for "tester.goto" with an
// argument, which goes to that time.
std::optional<std::string_view> tester_table_name_of(std::string_view text);
// The tester's default keys: (chord text, command id) for every chord of the table,
// sorted by chord as the key map sorts its bindings.
std::vector<std::pair<std::string, std::string>> tester_default_bindings();
// A tooltip that names a tester command's key in parentheses as the default keys bind it
// ("Back one minute (Ctrl+Left)"), with the chord `keys` (chord text, command id) give the
// command in its place, or without the parenthesis when they give it none.
std::string tester_key_hint(std::span<const std::pair<std::string, std::string>> keys, std::string_view id,
                            std::string_view text);
// The first chord `keys` give the command ("Space" for "tester.play_pause" by default); empty
// when they give it none.
std::string tester_key_text(std::span<const std::pair<std::string, std::string>> keys, std::string_view id);
// The empty journal's line, "Nothing yet. Press Play (Space) or Next signal (N).", with the keys
// `keys` give play / pause and the next signal; a key none runs leaves its parenthesis out.
std::string tester_empty_journal_text(std::span<const std::pair<std::string, std::string>> keys);

// The faster and slower keys as the speed hovers name them: "+ / -" while "tester.faster"
// keeps Plus and "tester.slower" keeps Minus, a moved command's first chord in its place
// ("Alt+F9 / -"), a command no key runs left out ("+"); empty when neither has a key.
std::string tester_speed_keys_text(std::span<const std::pair<std::string, std::string>> keys);
// The hovers of the weak label "slow" and of "Max" naming `speed_keys`
// (tester_speed_keys_text); with no keys the sentence or parenthesis that names them goes.
std::string tester_slow_hint(std::string_view speed_keys);
std::string tester_max_hint(std::string_view speed_keys);
// What a transport's hovers name: the back button's hover, the play button's key and the
// speed keys of "slow" and "Max". A visual run names the tester's keys; the replay, whose
// keys are its own commands' in the user's key map, names the first chord `keys` give
// "replay.back", "replay.toggle", "replay.faster" and "replay.slower", a command no key runs
// left out as for a run.
struct TransportHoverKeys {
  std::string back, play, speed;
};
TransportHoverKeys transport_hover_keys(bool visual, std::span<const std::pair<std::string, std::string>> keys);

// "journal" 1, "results" 2, anything else 0 (the Strategies tab).
uint8_t tester_tab_of(std::string_view arg);
// Key and value at the first "="; none without one.
std::optional<std::pair<std::string_view, std::string_view>> tester_key_value(std::string_view arg);
// Only the exact text "off" turns a layer off.
bool tester_layer_value_on(std::string_view value);
// The chart layers of a visual run.
struct TesterLayers {
  bool orders = true, fills = true, connectors = true, sltp = true, popups = true;
};
// Sets a named layer ("orders", "fills", "connectors", "sltp", "popups"); false for other names.
bool tester_set_layer(TesterLayers& layers, std::string_view name, std::string_view value);
// The two trimmed parts of "from..to"; none without "..".
std::optional<std::pair<std::string, std::string>> tester_range_texts(std::string_view arg);
// A trimmed decimal number; none when it is not one.
std::optional<double> tester_input_number(std::string_view text);
// The side panel's tab of "tester.dialog": 0 for "card", 2 for "inputs", else 1.
uint8_t tester_dialog_tab_of(std::optional<std::string_view> arg);

}  // namespace qx::app
