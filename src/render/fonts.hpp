#pragma once
// The interface faces carried inside the program and the font definitions a
// theme's face names make of them.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "render/glyphs.hpp"

namespace qx::render {

// One embedded face: its name and its TrueType bytes.
struct SkinFont {
  std::string_view name;
  std::span<const uint8_t> data;
};

// The eleven embedded faces, "QX Symbols" last.
std::span<const SkinFont> skin_fonts();
// The bold faces strong text is drawn in, each named by its interface family: one for
// every proportional family above and one for "DejaVu Sans" (the face without a theme).
std::span<const SkinFont> skin_bold_fonts();
// The bold face of a family, or null when it has none.
const SkinFont* skin_bold_font(std::string_view family);
// The default definitions with the named faces first in their families and the symbol face last in both.
FontDefinitions skin_font_definitions(std::string_view proportional, std::string_view monospace);
// The proportional family's advances of printable ASCII 0x20..0x7E in 1/10000 em, rounded up
// (all zero when no face loads): what the scene's width estimates measure texts with.
std::array<uint16_t, 95> ascii_advances(const FontDefinitions& defs);

}  // namespace qx::render
