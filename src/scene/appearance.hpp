#pragma once
// A candle chart's own colours and sizes over the theme's, with its JSON form
// ("appearance" of a chart, "look" of a saved look).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace qx::scene {

// Colours are opaque RGBA8 (red lowest), 0 = not set; sizes 0 = automatic.
struct CandleAppearance {
  uint32_t up_body = 0, down_body = 0, up_wick = 0, down_wick = 0, up_border = 0, down_border = 0;
  uint32_t bg = 0, bg_bottom = 0, grid = 0, crosshair = 0;
  float wick_px = 0, border_px = 0;
  uint8_t grid_pct = 0, body_pct = 0;
  bool use_theme = true;
  bool operator==(const CandleAppearance&) const = default;
};

// Merges the object into `target`; on the first error nothing changes and the message is returned.
std::expected<void, std::string> read_candle_appearance(CandleAppearance& target, const core::JsonValue& v);
// The JSON object of the record, members in their fixed order.
core::JsonValue write_candle_appearance(const CandleAppearance& a);
// "#RRGGBB" or "#RRGGBBAA" (alpha dropped), trimmed; none for an empty text; a message otherwise.
std::expected<std::optional<uint32_t>, std::string> parse_appearance_color(std::string_view text);
// The colour member `key`: none when absent or null, or a message.
std::expected<std::optional<uint32_t>, std::string> read_color_key(const core::JsonValue& obj, std::string_view key);
// The number member `key`: none when absent or null, or a message.
std::expected<std::optional<double>, std::string> read_number_key(const core::JsonValue& obj, std::string_view key);
// The colour field named by one of the ten colour keys; 0 for any other text.
uint32_t candle_appearance_color(const CandleAppearance& a, std::string_view key);

}  // namespace qx::scene
