#pragma once
// The resting-orders heat cards without drawing: the default heat object (all 39
// members), the object a panel shows (its own "heat", else the defaults), the keys
// each card resets, the values its rows show and the patches they queue. Every
// patch is {"heat": {...}} holding only the keys that change.
#include <span>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace qx::app {

// The 39-member default object, "design" first.
core::JsonValue heat_default_object();
// The panel's own "heat" object when it has one, else `defaults`.
const core::JsonValue& heat_current_object(const core::JsonValue& settings, const core::JsonValue& defaults);

// One card of the heat list: its title and the keys its reset puts back, in order.
struct HeatCard {
  std::string_view title;
  std::span<const std::string_view> keys;
};
// "Show orders", "Colors", "Behind the candles", "On the map", "Deep walls", "Contrast and shape",
// "Order-book bars", "Volume bars", "Big orders", "Trade dots".
std::span<const HeatCard> heat_cards();
// The card by title (the title must be one of the list).
const HeatCard& heat_card_keys(std::string_view title);
// Some key of the list present in `current` unlike the default (numbers within 1e-9).
bool heat_card_differs(const core::JsonValue& current, const core::JsonValue& defaults,
                       std::span<const std::string_view> keys);
// The patches of a card's reset: one, or two for "Contrast and shape" (its first five keys, then the rest).
std::vector<core::JsonValue> heat_card_reset_patches(const core::JsonValue& defaults, const HeatCard& card);
// {"heat": {k: d, ...}} for each listed key the defaults hold, in list order.
core::JsonValue heat_reset_patch(const core::JsonValue& defaults, std::span<const std::string_view> keys);
// {"heat": {key: value}}.
core::JsonValue heat_patch(std::string_view key, core::JsonValue value);

// What a row of `key` shows: the current object's member of the right type, else the default's.
double heat_number(const core::JsonValue& current, const core::JsonValue& defaults, std::string_view key);
bool heat_flag(const core::JsonValue& current, const core::JsonValue& defaults, std::string_view key);
std::string_view heat_text(const core::JsonValue& current, const core::JsonValue& defaults, std::string_view key);
// Deep walls unless the mode is exactly "classic".
bool heat_deep_look(const core::JsonValue& current, const core::JsonValue& defaults);

}  // namespace qx::app
