#include "app/cloud/logo.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace qx::app {
namespace {

float clamp01(float v) {
  return std::clamp(v, 0.0f, 1.0f);
}

// Distance from p to the segment a..b.
float segment_distance(float px, float py, float ax, float ay, float bx, float by) {
  const float dx = bx - ax, dy = by - ay;
  const float t = clamp01(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy));
  const float ex = px - (ax + t * dx), ey = py - (ay + t * dy);
  return std::sqrt(ex * ex + ey * ey);
}

// A rounded teal square with a rising white price line across it, each pixel covered
// in proportion (the edges stay smooth at every side).
std::vector<uint8_t> make_logo(uint32_t side) {
  std::vector<uint8_t> out(size_t(4) * side * side);
  const float s = float(side);
  constexpr float kLine[4][2] = {{0.20f, 0.70f}, {0.42f, 0.48f}, {0.58f, 0.60f}, {0.82f, 0.28f}};
  const float half_line = std::max(0.055f, 0.9f / s);
  for (uint32_t y = 0; y < side; ++y)
    for (uint32_t x = 0; x < side; ++x) {
      const float u = (float(x) + 0.5f) / s, v = (float(y) + 0.5f) / s;
      // Rounded square: corner radius 0.22 of the side.
      const float r = 0.22f;
      const float qx = std::max(std::abs(u - 0.5f) - (0.5f - r), 0.0f);
      const float qy = std::max(std::abs(v - 0.5f) - (0.5f - r), 0.0f);
      const float box = std::sqrt(qx * qx + qy * qy) - r;  // < 0 inside
      const float cover = clamp01(0.5f - box * s);
      float d = 1e9f;
      for (int i = 0; i < 3; ++i)
        d = std::min(d, segment_distance(u, v, kLine[i][0], kLine[i][1], kLine[i + 1][0], kLine[i + 1][1]));
      const float line = clamp01(0.5f - (d - half_line) * s);
      // Teal, a little lighter towards the top.
      const float base_r = 24 + 20 * (1 - v), base_g = 140 + 40 * (1 - v), base_b = 130 + 30 * (1 - v);
      uint8_t* p = &out[(size_t(y) * side + x) * 4];
      p[0] = uint8_t(std::lround(base_r + (255 - base_r) * line));
      p[1] = uint8_t(std::lround(base_g + (255 - base_g) * line));
      p[2] = uint8_t(std::lround(base_b + (255 - base_b) * line));
      p[3] = uint8_t(std::lround(255 * cover));
    }
  return out;
}

}  // namespace

uint32_t logo_side_for_pixels(float pixels) {
  for (uint32_t side : kLogoSides)
    if (pixels <= float(side)) return side;
  return kLogoSides.back();
}

const std::vector<uint8_t>& logo_pixels(uint32_t side) {
  // Each side is made the first time it is asked for: the window draws one or two of
  // them, and making all seven (the 256-pixel one alone is most of the work) held up
  // the first frame.
  static std::array<std::once_flag, kLogoSides.size()> once;
  static std::array<std::vector<uint8_t>, kLogoSides.size()> pictures;
  static const std::vector<uint8_t> none;
  for (size_t i = 0; i < kLogoSides.size(); ++i)
    if (kLogoSides[i] == side) {
      std::call_once(once[i], [i] { pictures[i] = make_logo(kLogoSides[i]); });
      return pictures[i];
    }
  return none;
}

std::vector<uint8_t> logo_premultiplied(const std::vector<uint8_t>& rgba) {
  std::vector<uint8_t> out(rgba.size());
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const uint32_t a = rgba[i + 3];
    for (size_t c = 0; c < 3; ++c)
      out[i + c] = a == 0 ? 0 : a == 255 ? rgba[i + c] : uint8_t((uint32_t(rgba[i + c]) * a * 2 + 255) / 510);
    out[i + 3] = uint8_t(a);
  }
  return out;
}

}  // namespace qx::app
