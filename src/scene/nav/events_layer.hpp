#pragma once
// Economic and company events as small marks in a lane above the time axis:
// crowded marks merged into one with a count, and the next big event with a
// vertical line (dashed while it lies ahead) and a countdown label.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scene/scene.hpp"
#include "scene/style.hpp"

namespace qx::scene {

struct EventMark {
  int64_t time = 0;  // ns since 1970 UTC
  uint64_t id = 0;
  uint32_t color = 0;  // RGBA8; 0: by tone
  uint16_t count = 0;  // events this record stands for; 0 counts as 1
  uint8_t kind = 0;
  uint8_t importance = 0;  // 0 small .. 3 and above big
  uint8_t shape = 0;       // 0 by kind, 1 circle, 2 circle with underline, 3 rounded square
  uint8_t tone = 0;
  char glyph[2] = {0, 0};  // one or two characters inside a single mark; 0 none
};

struct EventLane {
  float x0 = 0, x1 = 0;
  float baseline = 0;  // bottom of the lane, top of the time axis
  float plot_top = 0;
  float scale = 1;  // physical pixels per point
  float font_px = 12;
};

struct EventHover {
  uint64_t id = 0;
  int64_t time = 0;
  float x = 0;
  float radius = 0;
};

struct EventsSettings {
  float lane_px = 14;     // 8..40
  float cluster_px = 12;  // 2..80
  bool upcoming_line = true;
};

struct EventSlotBlock {
  bool valid = false;
  uint64_t version = 0;
  uint32_t lane_quad = 0;
  uint32_t mark_quads = 0;  // 96 marks x 4
  uint32_t lines = 0;       // 64
  uint32_t labels = 0;      // 96 slots of 12 bytes
  uint32_t upcoming_label = 0;
};

struct EventsLayerState {
  std::optional<int64_t> upcoming;  // ns
  EventSlotBlock block;
  std::vector<EventMark> marks;  // ascending time
  std::string upcoming_label;
  std::vector<EventHover> hover;
  EventsSettings settings;
  float lane_rect[4] = {0, 0, 0, 0};  // x0, top, x1, baseline
  uint32_t marks_drawn = 0, lines_drawn = 0, labels_drawn = 0;
};

// x of a time on the chart; none when the chart cannot place it.
using EventTimeToX = std::optional<float> (*)(const void* ctx, int64_t time);

void events_layer_build(EventsLayerState& st, PanelScene& scene, const EventLane& lane, const ChartStyle& style,
                        int64_t now, const void* ctx, EventTimeToX time_to_x);
// Hides marks, lines and labels beyond the given counts up to the last build's, then records the counts.
void events_layer_trim(EventsLayerState& st, PanelScene& scene, const EventSlotBlock& block, uint32_t marks,
                       uint32_t lines, uint32_t labels);

}  // namespace qx::scene
