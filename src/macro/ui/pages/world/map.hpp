#pragma once
// The World page's schematic map: its room in the card, the fixed equirectangular
// projection (longitudes -180..180, latitudes 80 N at the top to 58 S at the bottom)
// and the base layer under every marker: background, graticule, eleven whole-degree
// coastline outlines and the Gulf of Mexico storm box. Fixed colours, in every theme.
#include <array>
#include <cstddef>
#include <span>

#include "macro/ui/kit/painter.hpp"
#include "macro/ui/kit/palette.hpp"

namespace qx::macro_ui {

inline constexpr Rgba kMapBackground = rgba(14, 22, 34);
inline constexpr Rgba kMapGraticule = rgba(34, 46, 62);
inline constexpr Rgba kMapCoast = rgba(86, 108, 134);
inline constexpr Rgba kMapStormBox = rgba(120, 90, 40);

// One closed outline: its vertices as (longitude, latitude) in whole degrees.
struct Coastline {
  const char* name;
  std::span<const std::array<float, 2>> vertices;
};
// North America, Greenland, South America, Africa, Eurasia, Australia, Great Britain,
// Japan, Sumatra, Borneo, Madagascar: 167 vertices in all.
std::span<const Coastline> world_coastlines();

// The storm box: longitudes -97.8..-82.5, latitudes 24.0..30.5.
inline constexpr float kGulfBoxWest = -97.8f, kGulfBoxEast = -82.5f, kGulfBoxSouth = 24.0f, kGulfBoxNorth = 30.5f;

// The map's rectangle at (x, y) for the available width: at least 320 wide, 0.36 of
// the width tall within 260..520.
std::array<float, 4> world_map_area(float x, float y, float available_width);
// The point of a longitude and a latitude (degrees, narrowed to 32 bits first).
std::array<float, 2> world_map_project(const std::array<float, 4>& map, double longitude, double latitude);
// Paints the base layer into the map rectangle.
void world_map_paint_base(MacroPainter& p, const std::array<float, 4>& map);

}  // namespace qx::macro_ui
