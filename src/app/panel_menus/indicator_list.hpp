#pragma once
// The panel-menus area: a panel's top strip, its menus and popover frame, the
// chart's chips, the drawing card and a chart's indicator list.
// Uses: commands, chrome.
//
// A chart's indicator list as the menus edit it: the settings member
// "indicators", an array of {name, settings, series, hidden} objects. Every edit
// builds a complete new array from a copy of the list; the caller queues it as
// one settings patch {"indicators": [...]}, so the chart never changes while a
// menu draws.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace qx::sdk {
struct IndicatorSpec;
struct IndicatorParam;
}  // namespace qx::sdk

namespace qx::app {

using core::JsonValue;

// A chart holds at most this many indicators through the menus.
inline constexpr size_t kMaxChartIndicators = 10;

// A copy of every element but the one at `index` (all of them when it is past the end).
JsonValue json_array_without(const std::vector<JsonValue>& list, size_t index);

// Whether every white-space-separated word of `search` occurs, lower-cased, in
// the entry's title, name, category and description joined by spaces. An empty
// or blank search matches every entry.
bool indicator_matches_search(const sdk::IndicatorSpec& spec, std::string_view search);

// A new list entry for a catalogue row: {name, settings: {}, series: one per
// output {id, name, style, pane}}; "macd"'s third output is drawn as a histogram.
JsonValue indicator_new_entry(const sdk::IndicatorSpec& spec);

// The value a parameter shows: the number stored under its key in the entry's
// "settings" object, else its default.
double indicator_param_value(const JsonValue& entry, const sdk::IndicatorParam& param);

// The stored form of a value typed or dragged into a parameter: a whole-number
// parameter rounds half away from zero into an integer (NaN 0, beyond the 64-bit
// range its nearest end), any other a float.
JsonValue indicator_param_number(const sdk::IndicatorParam& param, double value);

// The list with `param` of entry `index` set to `value`, or none when the value
// does not differ from `current` by more than the double's epsilon. Only entry
// `index` changes: its members stay in order, the key is replaced in place or
// appended; a "settings" that is not an object, or an entry that is not an
// object, gives way to one holding only this key.
std::optional<JsonValue> indicator_with_param(const std::vector<JsonValue>& list, size_t index,
                                              const sdk::IndicatorParam& param, double current, double value);

// A chip's text and whether the entry is hidden: the display name of the
// indicator its name and settings build, else the name itself; "?" for an
// entry that is not an object or has no text name.
struct IndicatorLabel {
  std::string text;
  bool hidden = false;
};
IndicatorLabel indicator_label(const JsonValue& entry);

// The list with entry `index` hidden when it was shown and shown when hidden:
// "hidden" is dropped and, when it was shown, "hidden": true appended.
JsonValue indicator_toggle_hidden(const std::vector<JsonValue>& list, size_t index);

// Whether the chips fold into one "Indicators ({})" chip: the chart is narrower
// than 480 px or Σ(7 × label characters + 70) exceeds 2 × min(width, 900).
bool indicator_chips_fold(const std::vector<IndicatorLabel>& labels, float chart_width);

// {"indicators": list}.
JsonValue indicators_patch(JsonValue list);

}  // namespace qx::app
