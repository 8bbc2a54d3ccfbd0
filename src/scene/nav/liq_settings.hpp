#pragma once
// A chart's liquidation map settings (the "liq" member of its settings): the
// record with its defaults, the reader of the object and of colour texts.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace qx::scene {

struct LiqSettings {
  std::optional<uint32_t> sell_color;  // RGBA8 of the longs side; none automatic
  std::optional<uint32_t> buy_color;   // shorts side
  double min_usd = 1'000'000;
  double max_usd = 0;  // 0 automatic
  float opacity = 0.85f;
  float intensity = 0.55f;
  bool on = false;
  bool log_scale = true;
  bool top_levels = true;
  bool smooth = true;
  bool profile = true;
  bool fade_crossed = true;
  uint8_t palette = 0;  // 0 aurora, 1 fire, 2 ice, 3 mono
};

// Reads the keys present over `s`; the first refused key gives its message and nothing changes.
std::expected<void, std::string> read_liq_settings(LiqSettings& s, const core::JsonValue& v);
// "#RRGGBB" or "#RRGGBBAA" around blanks; empty means automatic.
std::expected<std::optional<uint32_t>, std::string> parse_liq_color(std::string_view text);
// Field-by-field equality; a NaN never equals.
bool liq_settings_eq(const LiqSettings& a, const LiqSettings& b);

}  // namespace qx::scene
