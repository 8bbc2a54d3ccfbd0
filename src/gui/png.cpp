/*
 * Moves 8-bit RGBA pictures to and from PNG files through libpng's simplified API, compares two of
 * them pixel by pixel, and lays several out on one sheet. All of it relies on tightly packed rows,
 * four bytes a pixel, top row first.
 */
#include "gui/png.hpp"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace qx::gui {

std::optional<std::string> png_write(const std::string& path, const Image& img) {
  // libpng takes the buffer's length on trust, so it must match the size: 2 × 2 pixels need 16
  // bytes.
  if (img.width <= 0 || img.height <= 0 || img.rgba.size() != size_t(img.width) * img.height * 4)
    return "the picture has no pixels";
  png_image p{};
  p.version = PNG_IMAGE_VERSION;
  p.width = uint32_t(img.width);
  p.height = uint32_t(img.height);
  p.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&p, path.c_str(), 0, img.rgba.data(), 0, nullptr)) {
    std::string e = p.message;
    png_image_free(&p);
    return "could not write " + path + ": " + e;
  }
  return std::nullopt;
}

std::optional<Image> png_read(const std::string& path, std::string& error) {
  png_image p{};
  p.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&p, path.c_str())) {
    error = "could not read " + path + ": " + p.message;
    png_image_free(&p);
    return std::nullopt;
  }
  // Set after the header is read, which fills in the file's own format, and before the size is
  // computed from it; libpng then converts to RGBA whatever the file holds.
  p.format = PNG_FORMAT_RGBA;
  Image img;
  img.width = int(p.width);
  img.height = int(p.height);
  img.rgba.resize(PNG_IMAGE_SIZE(p));
  if (!png_image_finish_read(&p, nullptr, img.rgba.data(), 0, nullptr)) {
    error = "could not read " + path + ": " + p.message;
    png_image_free(&p);
    return std::nullopt;
  }
  return img;
}

CompareResult image_compare(const Image& a, const Image& b, int tolerance, const std::vector<MaskRect>& masks) {
  CompareResult r;
  r.same_size = a.width == b.width && a.height == b.height && a.rgba.size() == b.rgba.size();
  if (!r.same_size) return r;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      bool masked = false;
      // A mask covers its left and top edges but not x + w or y + h.
      for (const auto& m : masks) masked = masked || (x >= m.x && x < m.x + m.w && y >= m.y && y < m.y + m.h);
      if (masked) continue;
      const size_t i = (size_t(y) * a.width + x) * 4;
      int worst = 0;
      for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int(a.rgba[i + c]) - int(b.rgba[i + c])));
      // Taken before the tolerance test, so the largest difference also counts tolerated pixels,
      // though not masked ones.
      r.max_delta = std::max(r.max_delta, worst);
      if (worst <= tolerance) continue;
      // The box's right and bottom ends are exclusive. Rows run downwards, so the first differing
      // pixel fixes the top: differences at (5, 2) and (3, 4) give x 3 to 6 and y 2 to 5.
      if (r.differing++ == 0) r.diff_x0 = x, r.diff_y0 = y, r.diff_x1 = x + 1, r.diff_y1 = y + 1;
      r.diff_x0 = std::min(r.diff_x0, x), r.diff_x1 = std::max(r.diff_x1, x + 1);
      r.diff_y1 = y + 1;
    }
  }
  return r;
}

Image contact_sheet(const std::vector<Image>& pictures, int cell_width, int columns) {
  Image sheet;
  if (pictures.empty() || cell_width <= 0 || columns <= 0) return sheet;
  const int gap = 8;
  std::vector<int> heights;
  // Keeps the proportions: 400 × 300 in a cell 200 wide becomes 150 high. A picture without width
  // gets height 0 and is skipped when drawing.
  for (const auto& p : pictures) heights.push_back(p.width > 0 ? int(int64_t(p.height) * cell_width / p.width) : 0);
  // Rounds up, so 7 pictures in 3 columns take (7 + 2) / 3 = 3 rows.
  const int rows = int((pictures.size() + columns - 1) / columns);
  std::vector<int> row_h(rows, 0);
  for (size_t i = 0; i < pictures.size(); ++i) row_h[i / columns] = std::max(row_h[i / columns], heights[i]);
  sheet.width = gap + columns * (cell_width + gap);
  sheet.height = gap;
  for (int h : row_h) sheet.height += h + gap;
  sheet.rgba.assign(size_t(sheet.width) * sheet.height * 4, 0);
  // Steps over the alpha bytes, filling the three before each: an opaque dark grey shows in the
  // gaps and under shorter pictures.
  for (size_t i = 3; i < sheet.rgba.size(); i += 4)
    sheet.rgba[i - 3] = sheet.rgba[i - 2] = sheet.rgba[i - 1] = 40, sheet.rgba[i] = 255;
  int y0 = gap;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const size_t k = size_t(r) * columns + c;
      if (k >= pictures.size()) break;
      const Image& p = pictures[k];
      const int x0 = gap + c * (cell_width + gap);
      for (int y = 0; y < heights[k]; ++y)
        for (int x = 0; x < cell_width; ++x) {
          // Nearest sample: the sheet is for a person's eyes, not for comparison.
          const int sx = std::min(p.width - 1, int(int64_t(x) * p.width / cell_width));
          const int sy = std::min(p.height - 1, int(int64_t(y) * p.height / std::max(1, heights[k])));
          const size_t si = (size_t(sy) * p.width + sx) * 4, di = (size_t(y0 + y) * sheet.width + x0 + x) * 4;
          std::copy_n(&p.rgba[si], 4, &sheet.rgba[di]);
        }
    }
    // The tallest picture of the row sets where the next one starts.
    y0 += row_h[r] + gap;
  }
  return sheet;
}

}  // namespace qx::gui
