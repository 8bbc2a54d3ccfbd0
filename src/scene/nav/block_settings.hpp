#pragma once
// Look and behaviour of the block view of a book ("orderbook_blocks" of a chart,
// "block_style" of a DOM panel): the record and its settings object.
#include <cstdint>
#include <expected>
#include <string>

#include "core/json.hpp"

namespace qx::scene {

struct BlockSettings {
  double block_size = 0;   // size per block in the instrument's units; 0 automatic
  float gap = 1;           // pixels between blocks of a level
  float radius = 2;        // corner radius, pixels
  uint32_t fade_rows = 0;  // rows from the best price over which blocks fade; 0 none
  uint32_t bid_color = 0;  // RGBA8; 0 the theme's colour
  uint32_t ask_color = 0;
  uint8_t style = 1;  // 0 bars, 1 blocks
  bool outlined = false;
  bool flash = true;
  bool show_numbers = true;
  uint8_t mode = 0;         // 0 lots, 1 queue
  uint8_t cancel_from = 0;  // 0 proportional, 1 back
  uint8_t width_scale = 0;  // 0 capped, 1 log
  bool split_snapshot = false;
  bool operator==(const BlockSettings&) const = default;
};

// Applies the known keys of an object; the first bad key gives its message and
// nothing is applied.
std::expected<BlockSettings, std::string> read_block_settings(const BlockSettings& current, const core::JsonValue& v);
// The object with every member, colours as "#RRGGBB" or "" for the theme's own.
core::JsonValue write_block_settings(const BlockSettings& s);

}  // namespace qx::scene
