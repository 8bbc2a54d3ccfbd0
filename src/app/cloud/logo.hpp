#pragma once
// The program's logo: seven square pictures made into the program (20 to 256 pixels
// wide, straight RGBA), the one a size in pixels is drawn from, and its pixels with the
// colours premultiplied by alpha as they are uploaded.
#include <array>
#include <cstdint>
#include <vector>

namespace qx::app {

inline constexpr std::array<uint32_t, 7> kLogoSides = {20, 24, 32, 48, 64, 128, 256};

// The side of the picture a logo of `pixels` pixels is drawn from: the smallest that is
// at least as wide, else 256.
uint32_t logo_side_for_pixels(float pixels);
// The picture of a side from kLogoSides (4 x side x side bytes: red, green, blue, alpha);
// empty for any other side.
const std::vector<uint8_t>& logo_pixels(uint32_t side);
// Each colour channel times alpha / 255, rounded (alpha 0 gives transparent black).
std::vector<uint8_t> logo_premultiplied(const std::vector<uint8_t>& rgba);

}  // namespace qx::app
