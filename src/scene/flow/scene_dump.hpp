#pragma once
// A readable text form of a panel scene for golden files and reviews: one line
// per visible quad, line and text run, hidden slots left out.
#include <string>

#include "scene/scene.hpp"

namespace qx::scene {

// "Q i x y w h #RRGGBBAA r=.. b=.. #border", "L i x0 y0 x1 y1 w=.. #colour", "T i x y #colour size align font "text"".
std::string scene_dump(const PanelScene& s);
// True when any float of any quad, line or text run is NaN.
bool scene_has_nan(const PanelScene& s);
// Number of slots listed in the three dirty lists.
size_t scene_dirty_count(const PanelScene& s);

}  // namespace qx::scene
