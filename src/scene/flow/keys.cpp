#include "scene/flow/keys.hpp"

#include <cstring>

namespace qx::scene {

SceneInstrumentKey scene_instrument_key(const core::Instrument& inst) {
  SceneInstrumentKey k;
  k.symbol = inst.symbol;
  k.tick_units = inst.tick_units;
  k.id = inst.id;
  k.zone = static_cast<uint16_t>(inst.session.tz);
  k.zone_offset = inst.session.offset;
  k.price_exp = inst.price_exp;
  k.qty_exp = inst.qty_exp;
  return k;
}

bool scene_block16_eq(const uint8_t (&a)[16], const uint8_t (&b)[16]) {
  return std::memcmp(a, b, 16) == 0;
}

bool scene_colors11_eq(const Rgba (&a)[11], const Rgba (&b)[11]) {
  return std::memcmp(a, b, sizeof a) == 0;
}

bool scene_style_eq(const ChartStyle& a, const ChartStyle& b) {
  // Floats compare as numbers: a NaN keeps a view re-laying itself out rather
  // than trusting a layout computed from an undefined size.
  const bool floats = a.font_px == b.font_px && a.row_px == b.row_px && a.text_scale == b.text_scale &&
                      a.radius_large == b.radius_large && a.radius == b.radius && a.grid_alpha == b.grid_alpha &&
                      a.size_hot_x == b.size_hot_x;
  if (!floats) return false;
  const auto same = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof x) == 0; };
  return same(a.series_colors, b.series_colors) && a.bg == b.bg && a.text == b.text && a.grid == b.grid &&
         a.up == b.up && a.down == b.down && a.body_up == b.body_up && a.body_down == b.body_down &&
         a.shade_up == b.shade_up && a.shade_down == b.shade_down && a.flash_ms == b.flash_ms &&
         a.text_dim == b.text_dim && a.panel == b.panel && a.accent_2 == b.accent_2 && a.up_alt == b.up_alt &&
         a.mark == b.mark && a.accent == b.accent && a.surface == b.surface && a.accent_2_fill == b.accent_2_fill &&
         a.text_faint == b.text_faint && a.rule == b.rule && a.gold == b.gold && a.blue == b.blue &&
         a.border == b.border && a.label_text == b.label_text && a.label_text_dim == b.label_text_dim &&
         a.up_deep == b.up_deep && same(a.heat_stops, b.heat_stops) && a.accent_strong == b.accent_strong &&
         a.label_bg == b.label_bg && a.up_tint == b.up_tint && a.down_tint == b.down_tint && a.soft_up == b.soft_up &&
         a.soft_down == b.soft_down && a.highlight == b.highlight &&
         scene_colors11_eq(a.tester_colors, b.tester_colors) && same(a.shades, b.shades) &&
         a.number_detail == b.number_detail && a.light == b.light;
}

bool scene_instrument_key_eq(const SceneInstrumentKey& a, const SceneInstrumentKey& b) {
  if (a.price_exp != b.price_exp || a.tick_units != b.tick_units || a.qty_exp != b.qty_exp || a.id != b.id)
    return false;
  if (!core::symbol_eq(a.symbol, b.symbol) || a.zone != b.zone) return false;
  return a.zone != static_cast<uint16_t>(core::ZoneKind::FixedOffset) || a.zone_offset == b.zone_offset;
}

}  // namespace qx::scene
