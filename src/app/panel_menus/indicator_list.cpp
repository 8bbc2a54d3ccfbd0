/*
 * Reads and rebuilds a chart's indicator list as plain JSON values, with no state kept between
 * calls. The editing functions copy the list, change one entry of the copy and return it, so the
 * input stays valid for whoever is still drawing from it. Entries may have any shape: a wrong type
 * is read as a default, and an edit replaces it with a well-formed object. Numbers take one path,
 * from indicator_param_value for display to indicator_with_param, which stores them through
 * indicator_param_number.
 */
#include "app/panel_menus/indicator_list.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "sdk/indicators/indicator.hpp"

namespace qx::app {
namespace {

// Bytes outside A to Z pass unchanged, so UTF-8 sequences survive and the length stays the same.
// Accented letters therefore match only in the same case.
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// The length in bytes of the white-space character at `i`, or 0: ASCII blanks
// and control spaces, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F and U+3000.
size_t space_at(std::string_view t, size_t i) {
  // Reads past the end give 0, which no pattern below accepts, so a sequence cut off at the end of
  // the text is not taken for a space.
  const auto b = [&](size_t k) { return i + k < t.size() ? uint8_t(t[i + k]) : uint8_t(0); };
  const uint8_t c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
  if (c == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
    return 3;
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
  return 0;
}

std::string lower(std::string_view t) {
  std::string out(t);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

JsonValue one_member(std::string_view key, JsonValue v) {
  JsonValue o = JsonValue::object();
  o.obj.emplace_back(std::string(key), std::move(v));
  return o;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "é" is C3 A9 and counts as
// one.
size_t utf8_chars(std::string_view t) {
  size_t n = 0;
  for (char c : t) n += (uint8_t(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

JsonValue json_array_without(const std::vector<JsonValue>& list, size_t index) {
  JsonValue out = JsonValue::array();
  out.arr.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i)
    if (i != index) out.arr.push_back(list[i]);
  return out;
}

bool indicator_matches_search(const sdk::IndicatorSpec& spec, std::string_view search) {
  std::string text;
  text.reserve(spec.title.size() + spec.name.size() + spec.category.size() + spec.description.size() + 3);
  const std::string_view parts[] = {spec.title, spec.name, spec.category, spec.description};
  // The space between the parts keeps a word from matching across the end of one field and the
  // start of the next.
  for (size_t k = 0; k < std::size(parts); ++k) {
    if (k) text += ' ';
    text += parts[k];
  }
  for (char& c : text) c = ascii_lower(c);
  const std::string words = lower(search);
  size_t i = 0;
  while (i < words.size()) {
    if (size_t n = space_at(words, i)) {
      i += n;
      continue;
    }
    // Stepping by single bytes is enough: in valid UTF-8 the first byte of each multi-byte space
    // is a lead byte, which never occurs inside another character.
    size_t end = i;
    while (end < words.size() && !space_at(words, end)) ++end;
    // Words match as substrings, in any order: "tr vol" finds a text that holds "volume" and
    // "trend".
    if (text.find(std::string_view(words).substr(i, end - i)) == std::string::npos) return false;
    i = end;
  }
  return true;
}

JsonValue indicator_new_entry(const sdk::IndicatorSpec& spec) {
  JsonValue e = JsonValue::object();
  e.obj.emplace_back("name", JsonValue::string(std::string(spec.name)));
  // The settings start empty, so each parameter shows its default until it is changed.
  e.obj.emplace_back("settings", JsonValue::object());
  JsonValue series = JsonValue::array();
  for (size_t k = 0; k < spec.outputs.size(); ++k) {
    JsonValue s = JsonValue::object();
    s.obj.emplace_back("id", JsonValue::integer(int64_t(k)));
    s.obj.emplace_back("name", JsonValue::string(std::string(spec.outputs[k].label)));
    s.obj.emplace_back("style", JsonValue::string(spec.name == "macd" && k == 2 ? "histogram" : "line"));
    s.obj.emplace_back("pane", JsonValue::integer(spec.outputs[k].pane));
    series.arr.push_back(std::move(s));
  }
  e.obj.emplace_back("series", std::move(series));
  return e;
}

double indicator_param_value(const JsonValue& entry, const sdk::IndicatorParam& param) {
  const JsonValue* s = core::json_object_get(entry, "settings");
  const JsonValue* v = s ? core::json_object_get(*s, param.key) : nullptr;
  // Both number types are accepted because whole parameters are stored as integers and the others
  // as floats; any other type falls back to the default.
  if (v && v->is_int()) return double(v->i);
  if (v && v->is_float()) return v->f;
  return param.def;
}

JsonValue indicator_param_number(const sdk::IndicatorParam& param, double value) {
  if (!param.whole) return JsonValue::floating(value);
  // NaN has to be caught before the range tests, which it would fail both, leaving a cast to an
  // integer that is undefined.
  if (std::isnan(value)) return JsonValue::integer(0);
  const double r = std::round(value);  // half away from zero
  // 2^63 is the first double past the signed range; the lowest end is exact.
  if (r >= 9223372036854775808.0) return JsonValue::integer(std::numeric_limits<int64_t>::max());
  if (r <= -9223372036854775808.0) return JsonValue::integer(std::numeric_limits<int64_t>::min());
  return JsonValue::integer(int64_t(r));
}

std::optional<JsonValue> indicator_with_param(const std::vector<JsonValue>& list, size_t index,
                                              const sdk::IndicatorParam& param, double current, double value) {
  if (index >= list.size()) return std::nullopt;
  // Written as a negated "greater than" so that a NaN on either side also counts as no change. The
  // tolerance is absolute, not scaled to the size of the value.
  if (!(std::fabs(value - current) > std::numeric_limits<double>::epsilon())) return std::nullopt;
  JsonValue number = indicator_param_number(param, value);
  JsonValue out = JsonValue::array();
  out.arr = list;
  // The reference stays valid because `out.arr` does not grow after this.
  JsonValue& e = out.arr[index];
  if (!e.is_object()) {
    e = one_member("settings", one_member(param.key, std::move(number)));
    return out;
  }
  if (JsonValue* s = core::json_object_get(e, "settings")) {
    if (s->is_object())
      core::json_object_insert(*s, param.key, std::move(number));
    else
      *s = one_member(param.key, std::move(number));
  } else {
    e.obj.emplace_back("settings", one_member(param.key, std::move(number)));
  }
  return out;
}

IndicatorLabel indicator_label(const JsonValue& entry) {
  if (!entry.is_object()) return {"?", false};
  IndicatorLabel l;
  const JsonValue* name = core::json_object_get(entry, "name");
  const std::string n = name && name->is_string() ? name->s : "?";
  // Only a boolean counts: "hidden": 1 reads as shown.
  if (const JsonValue* h = core::json_object_get(entry, "hidden"); h && h->is_bool()) l.hidden = h->b;
  const JsonValue* settings = core::json_object_get(entry, "settings");
  const JsonValue empty = JsonValue::object();
  // The indicator is built just to ask for its label, which can depend on the settings; missing
  // settings are passed as an empty object.
  auto built = sdk::indicator_by_name(n, settings ? *settings : empty);
  l.text = built ? std::string((*built)->label()) : n;
  // Overlays the App puts on a chart (a script, trade markers) name themselves in their settings.
  if (const JsonValue* title = settings ? core::json_object_get(*settings, "title") : nullptr;
      !built && title && title->is_string() && !title->s.empty())
    l.text = title->s;
  return l;
}

JsonValue indicator_toggle_hidden(const std::vector<JsonValue>& list, size_t index) {
  JsonValue out = JsonValue::array();
  out.arr = list;
  if (index >= out.arr.size()) return out;
  JsonValue& e = out.arr[index];
  // Read before the member is erased, since the erase removes what this looks at.
  const bool was_hidden = indicator_label(e).hidden;
  if (!e.is_object()) {
    e = was_hidden ? JsonValue::object() : one_member("hidden", JsonValue::boolean(true));
    return out;
  }
  // Shown is stored as the absence of the key, so "hidden": false goes too, as do duplicates of
  // the key; only one true is then added.
  std::erase_if(e.obj, [](const core::JsonMember& m) { return m.key == "hidden"; });
  if (!was_hidden) e.obj.emplace_back("hidden", JsonValue::boolean(true));
  return out;
}

bool indicator_chips_fold(const std::vector<IndicatorLabel>& labels, float chart_width) {
  if (chart_width < 480) return true;
  double estimate = 0;
  // Five labels of 20 characters give 5 × (140 + 70) = 1050 and stay open on a 600 px chart, whose
  // limit is 1200; a sixth makes 1260 and folds them. From 900 px on the limit stays at 1800.
  for (const IndicatorLabel& l : labels) estimate += 7.0 * double(utf8_chars(l.text)) + 70;
  return estimate > 2.0 * std::min<double>(chart_width, 900);
}

JsonValue indicators_patch(JsonValue list) {
  return one_member("indicators", std::move(list));
}

}  // namespace qx::app
