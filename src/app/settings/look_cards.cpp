/*
 * Reads a chart's candle look, offers ready-made looks and builds the "appearance" patches for the
 * look editor. A chip becomes a full look in look_chip_look, passes through the scene writer and
 * is then cut down to the keys a chip may change. Each changed check is paired with a reset
 * covering the same members, so the two must be edited together. A colour or size of zero means
 * unset throughout.
 */
#include "app/settings/look_cards.hpp"

#include "app/settings/panel_values.hpp"

namespace qx::app {

using core::JsonValue;

namespace {

// 0xRRGGBB as opaque RGBA8 (red in the lowest byte).
constexpr uint32_t rgb(uint32_t v) {
  // Swaps red and blue and sets alpha to 0xFF: 0x26C6A0 becomes 0xFFA0C626.
  return 0xFF000000u | ((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16);
}

constexpr LookChip kChips[] = {
    {"Midnight Pro", rgb(0x26C6A0), rgb(0xF0616D), rgb(0x10141C), rgb(0x161B25)},
    {"Graphite Calm", rgb(0x4D9DE0), rgb(0xF08A3C), rgb(0x1B1C1E), rgb(0x212225)},
    {"Terminal Amber", rgb(0x4BD08A), rgb(0xFF5A4E), rgb(0x0E0F11), rgb(0x16171A)},
    {"Daylight", rgb(0x0D7E5F), rgb(0xC83C34), rgb(0xFFFFFF), rgb(0xF0EDE7)},
    {"Flow Neon", rgb(0x00E5C3), rgb(0xFF3D8B), rgb(0x090B11), rgb(0x10131C)},
    {"Arctic", rgb(0x7FD1AE), rgb(0xE89191), rgb(0x252B36), rgb(0x2B323E)},
    {"Royal", rgb(0x3EDBA0), rgb(0xFF6E7A), rgb(0x151029), rgb(0x1C1636)},
    {"Paper Ink", rgb(0x17703A), rgb(0xB3261E), rgb(0xFFFDF7), rgb(0xEEE9DC)},
    {"Carbon", rgb(0x00D166), rgb(0xFF2E4D), rgb(0x000000), rgb(0x121212)},
    {"Classic dark", rgb(0x26A69A), rgb(0xEF5350), rgb(0x131722), rgb(0x2A2E39)},
    {"Paper white", rgb(0x089981), rgb(0xF23645), rgb(0xFFFFFF), rgb(0xE0E3EB)},
    {"Blue and orange", rgb(0x2F8CFF), rgb(0xFF8A00), rgb(0x0E1117), rgb(0x262B36)},
};

// The size keys "wick_px", "border_px" and "body_pct" are absent on purpose: listing one would
// make picking a chip overwrite the user's thickness. "use_theme" is added separately by
// look_chip_patch.
constexpr std::string_view kChipKeys[] = {"up_body", "down_body", "up_wick", "down_wick", "up_border", "down_border",
                                          "bg",      "bg_bottom", "grid",    "crosshair", "grid_pct"};

JsonValue appearance(std::initializer_list<std::pair<std::string_view, JsonValue>> members) {
  JsonValue o = JsonValue::object();
  for (const auto& [k, v] : members) o.obj.emplace_back(std::string(k), v);
  return sdk::json_object_from_pair1({"appearance", std::move(o)});
}

}  // namespace

// A refused read is thrown away whole, so a half-read look never reaches the cards.
scene::CandleAppearance look_of_settings(const JsonValue& settings) {
  scene::CandleAppearance a;
  if (settings.is_object())
    if (const JsonValue* v = core::json_object_get(settings, "appearance"))
      if (!scene::read_candle_appearance(a, *v)) a = scene::CandleAppearance{};
  return a;
}

std::span<const LookChip> look_chips() {
  return kChips;
}

scene::CandleAppearance look_chip_look(const LookChip& chip) {
  scene::CandleAppearance a;
  // Own colours are ignored while the theme is in use, so without this the chip's colours would
  // have no effect.
  a.use_theme = false;
  // Wicks, borders and the lower background stay unset, which makes them follow the body and upper
  // background colours.
  a.up_body = chip.up_body, a.down_body = chip.down_body, a.bg = chip.bg, a.grid = chip.grid;
  return a;
}

JsonValue look_chip_patch(const LookChip& chip) {
  // Going through the scene writer gives the colours the same stored form as any other look.
  const JsonValue written = scene::write_candle_appearance(look_chip_look(chip));
  JsonValue o = JsonValue::object();
  o.obj.emplace_back("use_theme", JsonValue::boolean(false));
  // Unset members are taken from the written look as well, so custom wick, border or crosshair
  // colours from an earlier look are replaced rather than left mixed with the chip's. A key the
  // writer does not produce is skipped.
  for (std::string_view k : kChipKeys)
    if (const JsonValue* v = core::json_object_get(written, k)) o.obj.emplace_back(std::string(k), *v);
  return sdk::json_object_from_pair1({"appearance", std::move(o)});
}

bool look_is_theme_default(const scene::CandleAppearance& a) {
  // The whole struct is compared, so a changed size counts here just as a colour does.
  scene::CandleAppearance d;
  return a == d;
}

bool look_colors_changed(const scene::CandleAppearance& a) {
  // Only the six candle colours: this card's reset takes away just those, so counting the
  // background too would leave the link up after a reset.
  return a.up_body || a.down_body || a.up_wick || a.down_wick || a.up_border || a.down_border;
}

bool look_thickness_changed(const scene::CandleAppearance& a) {
  // Pixel sizes count only above zero, the same test look_preview_sizes uses before it takes them
  // over its own 1 px.
  return a.wick_px > 0 || a.border_px > 0 || a.body_pct != 0;
}

bool look_background_changed(const scene::CandleAppearance& a) {
  return a.bg || a.bg_bottom || a.grid || a.crosshair || a.grid_pct != 0;
}

// None of the three resets carries "use_theme", so a chart on its own colours is not switched back
// to the theme by them.
JsonValue look_colors_reset_patch() {
  const JsonValue e = JsonValue::string("");
  return appearance(
      {{"up_body", e}, {"down_body", e}, {"up_wick", e}, {"down_wick", e}, {"up_border", e}, {"down_border", e}});
}

// Zero stands for "no own size"; the preview then draws a 70 percent body with a 1 px wick and
// border.
JsonValue look_thickness_reset_patch() {
  const JsonValue z = JsonValue::integer(0);
  return appearance({{"body_pct", z}, {"wick_px", z}, {"border_px", z}});
}

JsonValue look_background_reset_patch() {
  const JsonValue e = JsonValue::string("");
  return appearance({{"bg", e}, {"bg_bottom", e}, {"grid", e}, {"crosshair", e}, {"grid_pct", JsonValue::integer(0)}});
}

JsonValue look_patch(std::string_view key, JsonValue value) {
  return sdk::json_object_from_pair1({"appearance", sdk::json_object_from_pair1({key, std::move(value)})});
}

}  // namespace qx::app
