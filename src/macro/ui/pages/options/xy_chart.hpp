#pragma once
// The Options page's small x-y chart (the smile, the term structure and the payoff
// curve): a framed plot with four value grid lines, the x range at its ends, a zero
// line, an optional vertical marker, dots or lines (or sign-coloured segments), and the
// nearest point by x under the pointer; and the text of an optional number.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "macro/ui/kit/painter.hpp"
#include "macro/ui/kit/palette.hpp"

namespace qx::macro_ui {

using XyPoint = std::pair<double, double>;

// A point counts only when both coordinates are finite; the rest are skipped everywhere.
struct ChartSeries {
  std::span<const XyPoint> points;
  Rgba colour = 0;
  bool dots = false;
};
struct ChartMarker {
  double x = 0;
  Rgba colour = 0;
};

inline constexpr std::string_view kChartNotEnoughData = "Unavailable (not enough data)";

// Paints the chart in `width` x `height` at (x, y). The hit area `id` over it carries
// the caption, or the hovered point's "{x title} {:.2}: {y title} {:.2}\n{caption}".
void macro_xy_chart(MacroPainter& p, float x, float y, float width, float height, std::span<const ChartSeries> series,
                    std::optional<ChartMarker> marker, bool sign_colours, std::string_view x_title,
                    std::string_view y_title, std::string_view caption, const MacroPalette& pal, std::string_view id);

// The value with `decimals` digits after the point (half-even on the exact binary
// value, no sign for positives), or "-" when absent.
std::string opt_number_text(std::optional<double> v, unsigned decimals);

}  // namespace qx::macro_ui
