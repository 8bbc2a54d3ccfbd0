#pragma once
// The chart's drawings in its scene: each drawing's fills, lines and labels
// from the drawing geometry placed into a fixed reservation of slots (384
// quads, 3,072 lines, 96 texts per scene generation), styled lines cut into
// dashes or dots, labels kept inside the pane, handles on the selected
// drawing, and what the previous frame drew and this one does not blanked.
// Every slot is compared before it is written, so an unchanged chart marks
// nothing dirty.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "scene/nav/drawing_geometry.hpp"
#include "sdk/host/draw_state.hpp"

namespace qx::sdk {

inline constexpr uint32_t kDrawingQuads = 384, kDrawingLines = 3072, kDrawingTexts = 96;
inline constexpr uint32_t kDashesPerSegment = 400;

// The layer's slots in the scene and what the last frame used of them.
struct DrawingsLayer {
  bool reserved = false;
  uint64_t generation = 0;  // the scene version the slots belong to
  uint32_t first_quad = 0, first_line = 0, first_text = 0;
  uint8_t pane_kind = 2;
  uint32_t quads = 0, lines = 0, texts = 0;
  scene::DrawingGeometry scratch;  // reused for every drawing of every frame
  std::vector<scene::Rect> placed;  // the labels placed so far this frame
  std::vector<scene::Rect> areas;   // the chart's own texts this frame (scratch)
};

// What the chart's mode gives the layer this frame.
struct DrawingsFrame {
  uint8_t mode = 0;       // 0 candles, 1 footprint, 2 profile, 3 heat map
  uint8_t pane_kind = 0;  // 0 bar slots, 1 time-proportional (heat map), 2 no pane
  // The pane's mapping: plot rectangle, price scale, time axis, row size and,
  // for the heat map, its linear time axis; anchors and durations are set here.
  scene::ChartFrame frame;
  int64_t default_bar_duration = 0;  // ns; the bar type's length, the heat map's own or the profile's session length
  float ui_scale = 1;
  float heat_scale = 1;  // the heat-map pane's own scale (heat-map mode)
  // Footprint and profile modes: the bar slots of this frame (footprint bars or
  // profile summaries); absent when the mode has none to give.
  const std::span<const scene::BarAnchor>* mode_bars = nullptr;
  const core::Instrument* instrument = nullptr;  // null for a placeholder instrument
  // Where the chart writes its own texts over the pane (the legend, the chips under it,
  // the drawing-tool button), in the panel's pixels: the labels keep clear of them.
  std::array<std::optional<scene::Rect>, 3> keep_clear;
  // The mode's own texts over the pane this frame (the heat map's last-price tag, status
  // line and hover readout), in the panel's pixels: the labels keep clear of them too.
  std::span<const scene::Rect> mode_texts;
};

// Runs one frame of the layer after the trade overlay. Returns true when the
// candle builder's mark of the bar slots must be cleared (the slots were filled
// by another mode), so that candle mode fills them again from its first bar.
bool drawings_layer_build(DrawingsLayer& layer, DrawState& draw, const DrawingsFrame& frame,
                          const scene::ChartStyle& style, scene::PanelScene& scene);

}  // namespace qx::sdk
