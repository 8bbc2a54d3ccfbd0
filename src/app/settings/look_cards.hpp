#pragma once
// The chart look editor without drawing: a chart's look read from its settings, the
// twelve ready-made looks, each card's changed flag and reset, and the look patches
// ({"appearance": only the keys that change}).
#include <span>
#include <string_view>

#include "core/json.hpp"
#include "scene/appearance.hpp"

namespace qx::app {

// "appearance" read over the defaults (theme colours, nothing set); the defaults when absent or refused.
scene::CandleAppearance look_of_settings(const core::JsonValue& settings);

struct LookChip {
  std::string_view name;
  uint32_t up_body, down_body, bg, grid;  // RGBA8, opaque
};
// The nine theme looks in the theme table's order, then three fixed ones.
std::span<const LookChip> look_chips();
scene::CandleAppearance look_chip_look(const LookChip& chip);
// {"appearance": {"use_theme": false, the ten colours, "grid_pct"}}: the thickness is left alone.
core::JsonValue look_chip_patch(const LookChip& chip);
// Theme colours on and nothing customised.
bool look_is_theme_default(const scene::CandleAppearance& a);

// The cards' flags: the six candle colours; the sizes; the background, grid, crosshair and grid strength.
bool look_colors_changed(const scene::CandleAppearance& a);
bool look_thickness_changed(const scene::CandleAppearance& a);
bool look_background_changed(const scene::CandleAppearance& a);
core::JsonValue look_colors_reset_patch();
core::JsonValue look_thickness_reset_patch();
core::JsonValue look_background_reset_patch();
// {"appearance": {key: value}}.
core::JsonValue look_patch(std::string_view key, core::JsonValue value);

}  // namespace qx::app
