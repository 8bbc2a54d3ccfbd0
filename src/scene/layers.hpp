#pragma once
// The two raster layers a panel scene may carry under its primitives: the
// resting-orders heat raster and the dense liquidation field. Producers fill
// these plain records; the renderer keeps its own GPU copies of them.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace qx::scene {

// Inclusive range of column ids (x map) or price rows (y map); last < first means none.
struct HeatSpan {
  int32_t first = 0;
  int32_t last = -1;
};
static_assert(sizeof(HeatSpan) == 8);

// One produced time column of the heat raster.
struct HeatColumn {
  int64_t col = 0;        // absolute column id
  int32_t anchor = 0;     // anchor row: cells are valid for [anchor - rows/2, anchor + rows/2)
  uint32_t cell_off = 0;  // index in HeatLayer::cells of the column's first value
};
static_assert(sizeof(HeatColumn) == 16);

// Identity of a heat ring: columns stay comparable only while every field matches.
struct HeatRingKey {
  uint32_t ring_a = 0;
  uint32_t rows = 0;  // power of two, 64..4096
  uint32_t ring_b = 0;
  uint8_t level = 0;
  uint8_t shift = 0;
  bool operator==(const HeatRingKey&) const = default;
};

// Deep-wall drawing settings of the heat layer.
struct HeatDeep {
  float brightness = 0, thickness = 0, glow = 0, vmin = 0, vmax = 0;
  float row_px = 0;
  int32_t ref_row = 0;
  float ref_y = 0;
  bool light = false;
};

// Resting-orders raster: cells hold 2048 * log2(1 + size / unit), four channels per texel.
struct HeatLayer {
  std::vector<HeatSpan> xmap;  // per plot pixel column: relative column ids covered
  std::vector<HeatSpan> ymap;  // per plot pixel row: absolute price rows covered
  std::vector<uint32_t> lut_bid;
  std::vector<uint32_t> lut_ask;  // empty when one palette serves both sides
  std::vector<HeatColumn> pending;
  std::vector<uint16_t> cells;
  uint64_t version = 0;
  std::array<float, 4> plot{};
  HeatRingKey ring_key;
  int64_t col_base = 0;  // multiple of 4096
  uint64_t lut_version = 0;
  std::optional<HeatDeep> deep;
  uint32_t bg = 0;
  float lo = 0, hi = 0, gamma = 0, smoothing = 0, dim = 0, opacity = 1, size_floor = 0, fade = 0;
  bool value_last = false;
  bool bichrome = false;
  uint8_t scale = 0;  // 0 linear, 1 square root, 2 logarithmic
};

// Dense scalar field drawn with straight alpha under the primitives.
struct ImageLayer {
  std::vector<float> maps;                              // pixel maps, then four values per slot
  std::shared_ptr<const std::vector<uint16_t>> texels;  // half-float bits, rows * slots
  uint64_t params_version = 0;
  uint64_t field_version = ~uint64_t{0};  // all ones: no field
  std::array<float, 4> rect{};
  std::array<std::array<float, 4>, 8> stops{};
  uint32_t rows = 0, slots = 0;
  float lo = 0, hi = 1, opacity = 1, smooth = 1, fade = 1, light = 0, log = 1, gamma = 1;
};

}  // namespace qx::scene

namespace qx::scene {

// A palette stop: position 0..1 and an RGB colour (R in the lowest byte).
struct PaletteStop {
  float pos;
  uint32_t rgb;
};
// A palette stop with its own alpha 0..1.
struct PaletteStopAlpha {
  float pos;
  uint32_t rgb;
  float alpha;
};

// Colour of the ramp at t (clamped to 0..1), alpha 255.
uint32_t palette_ramp(std::span<const PaletteStop> stops, float t);
// Colour and alpha of a five-stop ramp at t.
uint32_t palette_ramp_alpha(const PaletteStopAlpha (&stops)[5], float t);
// Entries palette_ramp(stops, i / 255) for i in [lo, hi).
std::vector<uint32_t> heat_lut_from_stops(std::span<const PaletteStop> stops, uint32_t lo, uint32_t hi);
// A 256-entry heat palette: four stops (base, c0, c1, c2) or a dark-to-c1 ramp.
std::vector<uint32_t> heat_palette_lut(bool four_stop, uint32_t base, uint32_t c0, uint32_t c1, uint32_t c2);
// Deep-wall size maps shared with the heat shader.
float deep_norm(float v, float vmin, float vmax);
float deep_band_px(float t, float row_px, float thickness);

}  // namespace qx::scene
