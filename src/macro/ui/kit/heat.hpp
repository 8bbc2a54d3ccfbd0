#pragma once
// The heat colour of a change against a scale, the text colour that reads on a fill,
// and the sparkline: small building blocks of the market tables and tiles.
#include <optional>
#include <span>

#include "macro/ui/kit/painter.hpp"
#include "macro/ui/kit/palette.hpp"

namespace qx::macro_ui {

// The card fill mixed toward bluish green (v >= 0) or orange-red by |v / s| ^ 0.8; the
// card fill itself when s is not above 0 or v is not finite.
Rgba macro_heat_colour(double v, double scale, const MacroPalette& pal);
// (16, 20, 28) on a light fill, (240, 244, 250) on a dark one.
Rgba macro_text_on_fill(Rgba fill);
// The values scaled to their own low and high inside the rectangle, a dot on the last;
// green when the last is at or above the first unless a colour is given.
void macro_sparkline(MacroPainter& p, std::array<float, 4> ltrb, std::span<const float> values,
                     std::optional<Rgba> colour, const MacroPalette& pal);

}  // namespace qx::macro_ui
