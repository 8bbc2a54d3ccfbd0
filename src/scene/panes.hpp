#pragma once
// Remembered height weights of a chart's stacked panes, the user's divider
// drags, and the pane geometry the pointer handling asks about.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "scene/scene.hpp"

namespace qx::scene {

// Weights per pane kind, kept also for kinds not on screen.
struct PaneLayout {
  struct Entry {
    uint8_t id = 0;
    float weight = 1.0f;
  };
  std::array<Entry, 12> entries{};
  uint8_t count = 0;
};

// Where the panes on screen are, as the chart scene laid them out.
struct PaneGeometry {
  Rect plot{};
  uint8_t count = 0;              // panes on screen, 1 to 4
  std::array<uint8_t, 4> ids{};   // their kinds
  std::array<float, 5> bounds{};  // top of the first pane, then each boundary below it
  float grab = 0;                 // divider grab size in pixels
};

// The part of a chart scene that owns its panes.
struct PaneHost {
  PaneLayout layout;
  bool laid_out = false;  // the chart has panes laid out
  bool shown = false;     // and shows them
  PaneGeometry geometry;
  bool needs_rebuild = false;  // set when the layout changed
};

// Puts the given panes (and their weights, 1.0 where missing) first, then the remembered others; returns the count.
uint8_t pane_layout_merge(PaneLayout& layout, std::span<const uint8_t> ids, std::span<const float> weights);
// Builds the layout from settings pairs (bad weights 1.0, others clamped to 0.05..50) and marks a change.
void pane_layout_set(PaneHost& host, std::span<const std::pair<int, float>> pairs);
// Equal ids and exactly equal weights in all 12 slots.
bool pane_layout_eq(const PaneLayout& a, const PaneLayout& b);
// Moves the boundary above pane i by d pixels; the two panes keep their summed weight.
void pane_drag_divider(PaneHost& host, uint32_t i, std::span<const float> weights, float d);
// The geometry of the panes on screen, or none.
std::optional<PaneGeometry> pane_geometry(const PaneHost& host);

}  // namespace qx::scene
