#pragma once
// Pointer interaction with chart drawings: the chart point under the pointer
// (with an optional magnet to the bar's prices), moving a drawing by a pixel
// delta, and finding the drawing or handle under the pointer.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>

#include "core/instrument.hpp"
#include "scene/nav/chart_frame.hpp"
#include "scene/nav/drawing.hpp"

namespace qx::scene {

struct ChartPoint {
  int64_t time = 0;
  double price = 0.0;  // ticks
};

// Magnet modes: 0 off, 1 within 16 px, 2 always.
std::expected<ChartPoint, FrameError> chart_point_at(const ChartFrame& f, double x, double y, uint8_t magnet);

// The drawing's two anchors moved by (dx, dy) pixels: (t0, p0, t1, p1).
struct DrawingAnchors {
  int64_t t0 = 0;
  double p0 = 0.0;
  int64_t t1 = 0;
  double p1 = 0.0;
};
std::expected<DrawingAnchors, FrameError> drawing_moved(const Drawing& d, const ChartFrame& f, double dx, double dy);

struct DrawingHit {
  uint64_t id = 0;
  uint8_t part = 2;  // 0 a handle, 1 the body, 2 nothing
  uint32_t handle = 0;
};
DrawingHit drawings_hit_test(std::span<const Drawing> drawings, std::optional<uint64_t> selected, const ChartFrame& f,
                             const core::Instrument* inst, double x, double y);

}  // namespace qx::scene
