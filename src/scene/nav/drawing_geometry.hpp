#pragma once
// Screen primitives of a chart drawing: clipped segments, fills, labels, drag
// handles and click areas, rebuilt each time the chart is painted or hit-tested.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/instrument.hpp"
#include "scene/format.hpp"
#include "scene/nav/chart_frame.hpp"
#include "scene/nav/drawing.hpp"

namespace qx::scene {

struct DrawingSegment {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  Rgba color = 0;
  float width = 1.0f;
  uint8_t dash = 0;  // 0 solid, 1 dashed, 2 dotted
};

struct DrawingFill {
  float x = 0, y = 0, w = 0, h = 0;
  Rgba color = 0;
};

struct DrawingLabel {
  float x = 0, y = 0;
  Rgba color = 0;
  uint8_t align = 0;  // 0 starts at x, 1 centred, 2 ends at x
  TextBuf text;
  uint8_t boxed = 0;
};

struct DrawingPoint {
  float x = 0, y = 0;
};

struct DrawingGeometry {
  std::vector<DrawingSegment> segments;
  std::vector<DrawingFill> fills;
  std::vector<DrawingLabel> texts;
  std::vector<DrawingPoint> handles;
  std::vector<Rect> areas;
};

struct ClippedSegment {
  double x0, y0, x1, y1;
};

// The visible part of A-B inside the rectangle (edges inside), optionally
// extended beyond A and/or beyond B.
std::optional<ClippedSegment> clip_segment(double ax, double ay, double bx, double by, const Rect& r, bool extend_a,
                                           bool extend_b);

void textbuf_push_decimal(TextBuf& buf, int64_t value, uint32_t decimals);
void textbuf_push_int(TextBuf& buf, int64_t value);
// Magnitude of a duration: "1d 1h", "1h 01m", "1m 01s", "59s".
void textbuf_push_duration(TextBuf& buf, int64_t ns);
// Price in ticks as the instrument shows it, or whole ticks without one.
void textbuf_push_price(TextBuf& buf, const core::Instrument* inst, double ticks);

// Colours of Fibonacci levels and position zones, copied from the applied style.
void set_geometry_colors_from_style(const ChartStyle& style);

// The chart panel's block of drawing quads in its scene for the current frame.
struct DrawingQuadBlock {
  PanelScene* scene = nullptr;
  uint32_t first = 0;  // first quad slot of the block
  uint32_t count = 0;  // quads written this frame
};
inline constexpr uint32_t kDrawingQuadsPerFrame = 384;
// Writes the quad (cut to the scene's clip band) into the next slot; nothing past 384 a frame.
void drawing_quad_put(DrawingQuadBlock& block, const Quad& q);

DrawingGeometry drawing_geometry(const Drawing& d, const ChartFrame& f, const core::Instrument* inst, float scale);
// Rebuilds into `out` (its lists emptied first), reusing its storage.
void drawing_geometry_into(DrawingGeometry& out, const Drawing& d, const ChartFrame& f, const core::Instrument* inst,
                           float scale);

}  // namespace qx::scene
