#include "gui/polyline.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qx::gui {
namespace {

float usable_scale(float pixels_per_point) {
  return pixels_per_point > 0 && std::isfinite(pixels_per_point) ? pixels_per_point : 1.0f;
}

float framebuffer_scale() {
  return ImGui::GetCurrentContext() ? usable_scale(ImGui::GetIO().DisplayFramebufferScale.x) : 1.0f;
}

bool finite(ImVec2 p) {
  return std::isfinite(p.x) && std::isfinite(p.y);
}

}  // namespace

size_t thin_to_columns(std::span<ImVec2> pts, float pixels_per_point) {
  const float scale = usable_scale(pixels_per_point);
  const size_t n = pts.size();
  size_t out = 0;
  for (size_t i = 0; i < n;) {
    // The run [i, j): consecutive points of one pixel column. A point that is no number
    // is a run of its own, as the toolkit would draw it.
    size_t j = i + 1;
    if (finite(pts[i])) {
      const float column = std::floor(pts[i].x * scale);
      while (j < n && finite(pts[j]) && std::floor(pts[j].x * scale) == column) ++j;
    }
    if (j - i <= 4) {
      for (size_t k = i; k < j; ++k) pts[out++] = pts[k];
    } else {
      // Within the column the path spans its lowest to its highest point; the first and
      // last keep the segments to the neighbouring columns as they were.
      size_t lo = i, hi = i;
      for (size_t k = i + 1; k < j; ++k) {
        if (pts[k].y < pts[lo].y) lo = k;
        if (pts[k].y > pts[hi].y) hi = k;
      }
      const size_t a = std::min(lo, hi), b = std::max(lo, hi), last = j - 1;
      const ImVec2 first_p = pts[i], a_p = pts[a], b_p = pts[b], last_p = pts[last];
      pts[out++] = first_p;
      if (a != i && a != last) pts[out++] = a_p;
      if (b != a && b != i && b != last) pts[out++] = b_p;
      pts[out++] = last_p;
    }
    i = j;
  }
  return out;
}

void draw_polyline(ImDrawList* dl, std::span<ImVec2> pts, ImU32 col, ImDrawFlags flags, float thickness) {
  const size_t n = thin_to_columns(pts, framebuffer_scale());
  if (n < 2) return;
  if (n <= kMaxShapePoints) {
    dl->AddPolyline(pts.data(), int(n), col, flags, thickness);
    return;
  }
  // Pieces share their end points, so the stroke runs on unbroken.
  for (size_t at = 0; at + 1 < n; at += kMaxShapePoints - 1)
    dl->AddPolyline(pts.data() + at, int(std::min(kMaxShapePoints, n - at)), col, flags & ~ImDrawFlags_Closed,
                    thickness);
  if (flags & ImDrawFlags_Closed) {
    ImVec2 closing[2] = {pts[n - 1], pts[0]};
    dl->AddPolyline(closing, 2, col, ImDrawFlags_None, thickness);
  }
}

void fill_convex(ImDrawList* dl, std::span<ImVec2> pts, ImU32 col) {
  size_t n = pts.size();
  if (n > kMaxShapePoints) {
    const float scale = framebuffer_scale();
    const auto pixel = [scale](ImVec2 p) { return ImVec2(std::floor(p.x * scale), std::floor(p.y * scale)); };
    size_t out = 0;
    for (size_t k = 0; k < n; ++k) {
      if (out > 0 && finite(pts[k]) && finite(pts[out - 1])) {
        const ImVec2 a = pixel(pts[k]), b = pixel(pts[out - 1]);
        if (a.x == b.x && a.y == b.y) continue;
      }
      pts[out++] = pts[k];
    }
    n = out;
  }
  if (n < 3) return;
  if (n <= kMaxShapePoints) {
    dl->AddConvexPolyFilled(pts.data(), int(n), col);
    return;
  }
  // A fan of convex pieces from the first corner. Their shared edges would each get a
  // soft fringe and show as seams, so the pieces are filled without one.
  const ImDrawListFlags kept = dl->Flags;
  dl->Flags &= ~ImDrawListFlags_AntiAliasedFill;
  std::vector<ImVec2> piece;
  piece.reserve(kMaxShapePoints);
  for (size_t at = 1; at + 1 < n; at += kMaxShapePoints - 2) {
    piece.assign(1, pts[0]);
    piece.insert(piece.end(), pts.begin() + ptrdiff_t(at),
                 pts.begin() + ptrdiff_t(std::min(n, at + kMaxShapePoints - 1)));
    dl->AddConvexPolyFilled(piece.data(), int(piece.size()), col);
  }
  dl->Flags = kept;
}

}  // namespace qx::gui
