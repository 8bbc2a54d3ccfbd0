/*
 * Gives each venue code a fixed colour and lightens it by how many earlier feeds in the list share
 * that code.
 */
#include "scene/nav/badge.hpp"

#include <algorithm>

namespace qx::scene {
namespace {

// Swaps red and blue, since the literals are 0xRRGGBB and the result keeps red lowest: 0xF0E442
// becomes 0xFF42E4F0.
constexpr uint32_t opaque(uint32_t rgb) {
  return 0xFF000000u | ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
}

uint32_t base_color(uint8_t venue) {
  switch (venue) {
    case 1:
      return opaque(0xA0A8B4);  // synth
    case 2:
      return opaque(0xF0E442);  // binanceus
    case 3:
      return opaque(0x56B4E9);  // coinbase
    case 10:
      return opaque(0xB48CF2);  // kraken
    case 22:
      return opaque(0xD8CF3A);  // binance
    default:
      return opaque(0xE69F00);
  }
}

}  // namespace

uint32_t venue_badge_color(uint8_t venue, uint64_t repeat) {
  const uint32_t base = base_color(venue);
  if (repeat == 0) return base;
  // One repeat mixes in 0.28 of white, two 0.56; three would be 0.84 and stop at 0.7, so later
  // repeats look alike.
  const float t = std::min(static_cast<float>(repeat) * 0.28f, 0.7f);
  uint32_t out = 0xFF000000u;
  for (uint32_t shift = 0; shift < 24; shift += 8) {
    const auto c = static_cast<float>((base >> shift) & 0xFF);
    const float v = c + (255.0f - c) * t + 0.5f;
    out |= static_cast<uint32_t>(std::clamp(static_cast<int>(v), 0, 255)) << shift;
  }
  return out;
}

std::array<uint32_t, 5> venue_badge_colors(std::span<const uint8_t> venues) {
  std::array<uint32_t, 5> out{};
  const size_t n = std::min<size_t>(venues.size(), out.size());
  // Venues 3, 10, 3 get repeats 0, 0 and 1.
  for (size_t k = 0; k < n; ++k)
    out[k] =
        venue_badge_color(venues[k], static_cast<uint64_t>(std::count(venues.begin(), venues.begin() + k, venues[k])));
  return out;
}

}  // namespace qx::scene
