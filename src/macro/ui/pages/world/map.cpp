/*
 * Turns longitudes and latitudes into points of a map rectangle and paints the layer that
 * everything else on the map is drawn over. A caller first gets a rectangle from world_map_area,
 * then passes that same rectangle to world_map_paint_base and to world_map_project for its own
 * markers, so both land on one scale. The outlines are constant tables and no state is kept
 * between calls. Nothing here clips, so a caller that wants the drawing kept inside the rectangle
 * must do that itself.
 */
#include "macro/ui/pages/world/map.hpp"

#include <algorithm>
#include <vector>

namespace qx::macro_ui {
namespace {

// Whole-degree outlines, each closed (the last vertex joins the first).
constexpr std::array<float, 2> kNorthAmerica[42] = {
    {-168, 66}, {-156, 71}, {-141, 70}, {-115, 68}, {-95, 72},  {-85, 69},  {-82, 63},  {-93, 59},  {-88, 56},
    {-79, 55},  {-77, 60},  {-64, 60},  {-56, 52},  {-66, 45},  {-74, 40},  {-76, 35},  {-81, 31},  {-80, 26},
    {-84, 30},  {-89, 30},  {-94, 29},  {-97, 26},  {-97, 22},  {-91, 19},  {-87, 21},  {-88, 16},  {-83, 10},
    {-77, 8},   {-80, 7},   {-86, 12},  {-96, 16},  {-105, 20}, {-110, 27}, {-113, 31}, {-118, 34}, {-124, 41},
    {-124, 47}, {-133, 55}, {-148, 60}, {-158, 57}, {-165, 55}, {-166, 62}};
// The length is written out in each table: one pair too many does not compile, but one too few is
// filled with {0, 0} and would pull the outline to the equator at longitude 0. Latitudes 82 and 83
// lie above the map's top edge.
constexpr std::array<float, 2> kGreenland[6] = {{-73, 78}, {-60, 82}, {-30, 83}, {-20, 72}, {-42, 60}, {-55, 68}};
constexpr std::array<float, 2> kSouthAmerica[13] = {{-77, 8},   {-62, 11},  {-50, 0},   {-35, -5},  {-40, -20},
                                                    {-53, -34}, {-65, -45}, {-70, -54}, {-74, -50}, {-71, -30},
                                                    {-70, -18}, {-81, -6},  {-78, 3}};
constexpr std::array<float, 2> kAfrica[16] = {{-17, 21}, {-6, 35}, {10, 37}, {20, 31},  {32, 31},  {38, 20},
                                              {43, 12},  {51, 12}, {40, -3}, {40, -15}, {32, -28}, {20, -35},
                                              {12, -18}, {9, 4},   {-8, 4},  {-17, 14}};
// The outline stops at longitude 180 because the projection does not wrap: a vertex carried on at
// -179 would draw a line back across the whole map.
constexpr std::array<float, 2> kEurasia[56] = {
    {-9, 37},  {-9, 43},  {-2, 44},  {2, 51},   {9, 57},   {14, 54},  {24, 58},  {30, 60},  {21, 65},  {12, 56},
    {5, 62},   {15, 69},  {28, 71},  {60, 69},  {80, 73},  {113, 74}, {140, 72}, {170, 70}, {180, 65}, {163, 59},
    {156, 51}, {143, 59}, {135, 55}, {140, 48}, {129, 35}, {125, 40}, {122, 37}, {122, 30}, {110, 21}, {109, 11},
    {101, 13}, {103, 1},  {98, 16},  {92, 22},  {80, 15},  {77, 8},   {73, 17},  {67, 24},  {57, 26},  {50, 30},
    {56, 25},  {59, 23},  {55, 17},  {44, 12},  {35, 28},  {34, 31},  {36, 36},  {27, 37},  {22, 36},  {19, 41},
    {13, 45},  {16, 38},  {8, 44},   {3, 43},   {0, 39},   {-5, 36}};
constexpr std::array<float, 2> kAustralia[10] = {{114, -22}, {114, -34}, {124, -33}, {135, -35}, {147, -39},
                                                 {153, -30}, {146, -19}, {142, -11}, {130, -12}, {122, -17}};
constexpr std::array<float, 2> kGreatBritain[6] = {{-5, 50}, {1, 51}, {2, 53}, {-2, 57}, {-5, 58}, {-3, 54}};
constexpr std::array<float, 2> kJapan[6] = {{130, 31}, {135, 34}, {140, 36}, {142, 40}, {141, 45}, {136, 36}};
constexpr std::array<float, 2> kSumatra[4] = {{95, 5}, {98, 4}, {106, -6}, {102, -4}};
constexpr std::array<float, 2> kBorneo[4] = {{109, 1}, {117, 7}, {119, 1}, {110, -3}};
constexpr std::array<float, 2> kMadagascar[4] = {{44, -25}, {47, -25}, {50, -15}, {44, -17}};
// The spans point at the static tables above, so what world_coastlines returns stays valid for the
// whole run.
constexpr Coastline kCoastlines[] = {{"North America", kNorthAmerica},
                                     {"Greenland", kGreenland},
                                     {"South America", kSouthAmerica},
                                     {"Africa", kAfrica},
                                     {"Eurasia", kEurasia},
                                     {"Australia", kAustralia},
                                     {"Great Britain", kGreatBritain},
                                     {"Japan", kJapan},
                                     {"Sumatra", kSumatra},
                                     {"Borneo", kBorneo},
                                     {"Madagascar", kMadagascar}};

}  // namespace

std::span<const Coastline> world_coastlines() {
  return kCoastlines;
}

std::array<float, 4> world_map_area(float x, float y, float available_width) {
  const float w = std::max(available_width, 320.0f);
  // The height follows the width only between about 722 and 1444: a width of 1000 gives 360, while
  // 600 gives 260 rather than 216.
  return {x, y, w, std::clamp(0.36f * w, 260.0f, 520.0f)};
}

std::array<float, 2> world_map_project(const std::array<float, 4>& map, double longitude, double latitude) {
  const float lon = static_cast<float>(longitude), lat = static_cast<float>(latitude);
  // On a map {0, 0, 1000, 360}, longitude 0 and latitude 11 give (500, 180). There is no clamping:
  // latitude 83 gives a y of about -7.8, above the rectangle.
  return {map[0] + (lon + 180) / 360 * map[2], map[1] + (80 - lat) / 138 * map[3]};
}

void world_map_paint_base(MacroPainter& p, const std::array<float, 4>& map) {
  const float x0 = map[0], y0 = map[1], x1 = map[0] + map[2], y1 = map[1] + map[3];
  p.fill(map, kMapBackground, 4);
  // The lines at -180 and 180 are left out, as they would fall on the map's own edges.
  for (int lon = -150; lon <= 150; lon += 30) {
    const float x = world_map_project(map, lon, 0)[0];
    p.line({{x, y0}, {x, y1}}, kMapGraticule, 0.5f);
  }
  for (int lat : {-30, 0, 30, 60}) {
    const float y = world_map_project(map, 0, lat)[1];
    p.line({{x0, y}, {x1, y}}, kMapGraticule, 0.5f);
  }
  for (const Coastline& c : kCoastlines) {
    std::vector<std::array<float, 2>> pts;
    pts.reserve(c.vertices.size() + 1);
    for (const auto& v : c.vertices) pts.push_back(world_map_project(map, v[0], v[1]));
    // Needs at least one vertex in the outline, which each table has.
    pts.push_back(pts.front());  // closed
    p.line(std::move(pts), kMapCoast, 1.0f);
  }
  const auto nw = world_map_project(map, kGulfBoxWest, kGulfBoxNorth);
  const auto se = world_map_project(map, kGulfBoxEast, kGulfBoxSouth);
  // Screen y grows downwards, so the north-west corner is the origin and both sides come out
  // positive: about 42.5 by 17 on a 1000 by 360 map.
  p.stroke({nw[0], nw[1], se[0] - nw[0], se[1] - nw[1]}, kMapStormBox, 1.0f);
}

}  // namespace qx::macro_ui
