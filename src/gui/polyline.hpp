#pragma once
// Lines and filled shapes of any number of points for Dear ImGui. The toolkit keeps a
// shape's normals on the stack (alloca), so a list of points as long as a test's equity
// curve or a decades-long series overflows it; these thin the list to what the pixels
// can show and hand the toolkit pieces of a bounded size.
#include <imgui.h>

#include <cstddef>
#include <span>

namespace qx::gui {

// The most points one call of the toolkit is given.
inline constexpr size_t kMaxShapePoints = 4096;

// Thins `pts` in place and returns how many are kept (the first ones): each run of
// consecutive points that fall into one pixel column keeps its first, lowest, highest and
// last point, in their order, so the stroke covers the same pixels of every column.
// `pixels_per_point` is the framebuffer's scale; a point whose x is not finite is kept.
size_t thin_to_columns(std::span<ImVec2> pts, float pixels_per_point);

// Strokes `pts` as AddPolyline does: thinned in place (the caller's list changes), then
// drawn in pieces of at most kMaxShapePoints points.
void draw_polyline(ImDrawList* dl, std::span<ImVec2> pts, ImU32 col, ImDrawFlags flags, float thickness);

// Fills the convex polygon `pts` as AddConvexPolyFilled does: corners that fall into the
// pixel of the corner before are dropped (in place), and a polygon still longer than
// kMaxShapePoints is filled as a fan of pieces.
void fill_convex(ImDrawList* dl, std::span<ImVec2> pts, ImU32 col);

}  // namespace qx::gui
