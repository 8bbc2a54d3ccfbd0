#pragma once
// The parts every chart view's rebuild key shares: the instrument fields that
// change how prices, sizes and times are laid out, and the equalities that
// decide whether a retained scene layout can be kept.
#include <cstdint>

#include "core/instrument.hpp"
#include "scene/style.hpp"

namespace qx::scene {

// The instrument part of a scene key.
struct SceneInstrumentKey {
  core::Symbol symbol;
  int64_t tick_units = 1;
  uint32_t id = 0;
  uint16_t zone = 0;        // zone kind of the instrument's session
  int16_t zone_offset = 0;  // minutes; meaningful for the fixed-offset zone only
  uint8_t price_exp = 0;
  uint8_t qty_exp = 0;
};

// The key fields of an instrument.
SceneInstrumentKey scene_instrument_key(const core::Instrument& inst);
// Colours and integers exactly, floats as numbers (NaN equals nothing, +0 equals -0).
bool scene_style_eq(const ChartStyle& a, const ChartStyle& b);
// Same symbol text, scales and id; the offset counts only when both zones are the fixed-offset kind.
bool scene_instrument_key_eq(const SceneInstrumentKey& a, const SceneInstrumentKey& b);
// Byte equality of a 16-byte block of small option fields.
bool scene_block16_eq(const uint8_t (&a)[16], const uint8_t (&b)[16]);
// Byte equality of eleven colours (the tester overlay's).
bool scene_colors11_eq(const Rgba (&a)[11], const Rgba (&b)[11]);

}  // namespace qx::scene
