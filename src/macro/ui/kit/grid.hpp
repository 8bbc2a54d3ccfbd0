#pragma once
// A striped grid of text cells painted as shapes: each column as wide as its widest
// cell, every second row shaded, a cell optionally on a fill of its own, with its hover
// text. Tables of the Regime and Calendar + News pages are drawn with it.
#include <array>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "macro/ui/kit/painter.hpp"
#include "macro/ui/kit/palette.hpp"

namespace qx::macro_ui {

struct GridCell {
  std::string text;
  std::optional<Rgba> colour;  // the palette's text colour when none
  std::optional<Rgba> fill;    // a background of the cell's own
  std::string tooltip;
  FontFamily font = FontFamily::Proportional;
};
using GridRow = std::vector<GridCell>;

// Cells are labels at the page's text sizes: plain and strong ones at the body size,
// monospace figures at the monospace size.
inline constexpr float kGridPt = 14.5f, kGridMonoPt = 13.0f;
inline constexpr float macro_grid_pt(FontFamily f) {
  return f == FontFamily::Monospace ? kGridMonoPt : kGridPt;
}
inline constexpr float kGridPad = 12.0f;  // between columns
inline constexpr float kGridRowH = 22.0f;

// A header row: every text a strong cell.
GridRow macro_grid_header(std::initializer_list<std::string_view> texts);
// Paints the rows at (x, y), the first one as the header; a cell with a hover text gets
// the hit area "`id`:row:column". Answers the grid's height.
float macro_grid(MacroPainter& p, float x, float y, std::string_view id, std::span<const GridRow> rows,
                 const MacroPalette& pal);

// Small weak text wrapped at `width`; answers its height.
float macro_small_text(MacroPainter& p, float x, float y, float width, std::string_view text, const MacroPalette& pal);
// The toolkit's weak label: body-size text in the weak colour, wrapped at `width`;
// answers its height.
float macro_weak_text(MacroPainter& p, float x, float y, float width, std::string_view text, const MacroPalette& pal);
// The amber "UNAVAILABLE" badge and its reason wrapped in the width beside it; answers
// the height.
float macro_unavailable_wrapped(MacroPainter& p, float x, float y, float width, std::string_view reason,
                                const MacroPalette& pal);
// A card frame painted under the shapes from `first` on (their height is known only once
// they are painted).
void macro_frame_under(MacroPainter& p, size_t first, std::array<float, 4> rect, const MacroPalette& pal);

// The toolkit's collapsing header in an area at (x, y), `width` wide, titled `title` at
// `size` points (in `colour`, 0 for the text colour) and shown open while `open`; a click
// that flips it arrives as `id`. Answers its height.
float macro_collapsing_header(MacroPainter& p, float x, float y, float width, std::string_view title, bool open,
                              std::string id, float size = 14.5f, FontFamily font = FontFamily::Proportional,
                              Rgba colour = 0);
// A folding section's title row: the toolkit's collapsing header with the title, open or
// folded; its area "fold:<0|1>:<key>" carries the default so a click can flip the
// section. The open state of each key lives in `folds`; a key not there takes
// `open_by_default`. Answers the row's height.
bool macro_fold_open(const std::map<std::string, bool>& folds, std::string_view key, bool open_by_default);
float macro_fold_header(MacroPainter& p, float x, float y, float width, std::string_view title, std::string_view key,
                        bool open_by_default, bool open, const MacroPalette& pal, float size = 14.5f);
// A click on a title row flips its section; false for other ids.
bool macro_fold_click(std::map<std::string, bool>& folds, std::string_view hit_id);

}  // namespace qx::macro_ui
