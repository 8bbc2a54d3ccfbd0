#pragma once
// The interface faces carried inside the program and the font definitions a
// theme's face names make of them.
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
// The default definitions with the named faces first in their families and the symbol face last in both.
FontDefinitions skin_font_definitions(std::string_view proportional, std::string_view monospace);

}  // namespace qx::render
