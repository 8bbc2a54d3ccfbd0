/*
 * Answers what the heat settings cards need to know, working purely on JSON objects. A caller
 * builds the defaults with heat_default_object, picks the object to show with heat_current_object,
 * then hands both to the row readers and to heat_card_differs. The fixed card table ties a title
 * to a list of keys, and that same list drives both the difference check and the reset. Changes
 * leave as patches wrapped in "heat", so nothing here modifies the settings passed in.
 */
#include "app/settings/heat_cards.hpp"

#include <cstdio>
#include <cstdlib>

#include "app/settings/card_rows.hpp"
#include "app/settings/panel_values.hpp"
#include "sdk/docs/heat.hpp"

namespace qx::app {

using core::JsonValue;

namespace {

// These key arrays have static storage because the HeatCard spans below point straight into them.
// A key may sit in two lists: "hist" and "lots" belong to "On the map" and also to their own card,
// so either reset puts them back.
constexpr std::string_view kShow[] = {"size_cut", "below", "mode", "brightness"};
constexpr std::string_view kColors[] = {"palette", "contrast_auto"};
constexpr std::string_view kBehind[] = {"overlay_opacity"};
constexpr std::string_view kOnMap[] = {"dots", "bbo", "hist", "volume", "lots", "follow_price", "keep_price"};
constexpr std::string_view kDeep[] = {"thickness", "glow", "chips", "labels"};
// Order matters here: heat_card_reset_patches cuts this list by position after "scale", so
// inserting a key among the first five moves the cut.
constexpr std::string_view kContrast[] = {"lo_pct", "hi_pct", "abs_lo",    "abs_hi", "scale",
                                          "gamma",  "dim",    "smoothing", "value"};
constexpr std::string_view kHist[] = {"hist", "hist_cumulative", "hist_width"};
constexpr std::string_view kVolume[] = {"volume_stacked", "volume_height"};
constexpr std::string_view kLots[] = {"lots", "lot_abs", "lot_mult"};
constexpr std::string_view kDots[] = {"dot_scale", "dot_opacity", "dot_min", "dot_labels"};

constexpr HeatCard kCards[] = {
    {"Show orders", kShow},     {"Colors", kColors},      {"Behind the candles", kBehind},
    {"On the map", kOnMap},     {"Deep walls", kDeep},    {"Contrast and shape", kContrast},
    {"Order-book bars", kHist}, {"Volume bars", kVolume}, {"Big orders", kLots},
    {"Trade dots", kDots},
};

const JsonValue* member(const JsonValue& o, std::string_view key) {
  return o.is_object() ? core::json_object_get(o, key) : nullptr;
}

}  // namespace

JsonValue heat_default_object() {
  return sdk::write_heat_settings(sdk::HeatSettings{});
}

// The result refers into one of the two arguments, so both must outlive it; passing a temporary as
// `defaults` would leave it dangling. A "heat" member that is not an object counts as absent.
const JsonValue& heat_current_object(const JsonValue& settings, const JsonValue& defaults) {
  const JsonValue* h = member(settings, "heat");
  return h && h->is_object() ? *h : defaults;
}

std::span<const HeatCard> heat_cards() {
  return kCards;
}

// Titles are matched exactly, and an unknown one ends the process, so call this only with titles
// from kCards.
const HeatCard& heat_card_keys(std::string_view title) {
  for (const HeatCard& c : kCards)
    if (c.title == title) return c;
  std::fprintf(stderr, "no heat card %.*s\n", int(title.size()), title.data());
  std::abort();
}

bool heat_card_differs(const JsonValue& current, const JsonValue& defaults, std::span<const std::string_view> keys) {
  for (std::string_view k : keys) {
    const JsonValue* v = member(current, k);
    // A key the panel never stored cannot differ, because its row already shows the default.
    if (!v) continue;
    const JsonValue* d = member(defaults, k);
    if (!d || !card_values_alike(*v, *d)) return true;
  }
  return false;
}

// Keys the defaults lack are skipped, so the patch may hold fewer members than `keys`, down to an
// empty "heat" object.
JsonValue heat_reset_patch(const JsonValue& defaults, std::span<const std::string_view> keys) {
  JsonValue inner = JsonValue::object();
  for (std::string_view k : keys)
    if (const JsonValue* d = member(defaults, k)) inner.obj.emplace_back(std::string(k), *d);
  return sdk::json_object_from_pair1({"heat", std::move(inner)});
}

std::vector<JsonValue> heat_card_reset_patches(const JsonValue& defaults, const HeatCard& card) {
  // The nine keys split into five and four. first(5) and subspan(5) require at least five keys, so
  // this list must not shrink below that.
  if (card.title == "Contrast and shape")
    return {heat_reset_patch(defaults, card.keys.first(5)), heat_reset_patch(defaults, card.keys.subspan(5))};
  return {heat_reset_patch(defaults, card.keys)};
}

JsonValue heat_patch(std::string_view key, JsonValue value) {
  return sdk::json_object_from_pair1({"heat", sdk::json_object_from_pair1({key, std::move(value)})});
}

// Looks in the current object first and falls through on a missing or mistyped member: a text
// under "dot_scale" yields the default's number. Integers are widened to double, and 0 is returned
// when neither object has a number.
double heat_number(const JsonValue& current, const JsonValue& defaults, std::string_view key) {
  for (const JsonValue* o : {&current, &defaults})
    if (const JsonValue* v = member(*o, key); v && v->is_number()) return v->is_int() ? double(v->i) : v->f;
  return 0;
}

bool heat_flag(const JsonValue& current, const JsonValue& defaults, std::string_view key) {
  for (const JsonValue* o : {&current, &defaults})
    if (const JsonValue* v = member(*o, key); v && v->is_bool()) return v->b;
  return false;
}

// The view points at text owned by one of the two objects, so it is valid only while that object
// lives unchanged.
std::string_view heat_text(const JsonValue& current, const JsonValue& defaults, std::string_view key) {
  for (const JsonValue* o : {&current, &defaults})
    if (const JsonValue* v = member(*o, key); v && v->is_string()) return v->s;
  return {};
}

// A non-text "mode" is passed over in favour of the default's; with no text in either object the
// answer is deep.
bool heat_deep_look(const JsonValue& current, const JsonValue& defaults) {
  for (const JsonValue* o : {&current, &defaults})
    if (const JsonValue* v = member(*o, "mode"); v && v->is_string()) return v->s != "classic";
  return true;
}

}  // namespace qx::app
