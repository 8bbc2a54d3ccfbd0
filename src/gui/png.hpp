#pragma once
// RGBA pictures as PNG files (libpng), their comparison within a tolerance,
// and the contact sheet that puts every picture of a run on one page.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qx::gui {

// 8-bit RGBA, rows top to bottom.
struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

// Writes the picture; the error text on failure.
std::optional<std::string> png_write(const std::string& path, const Image& img);
// Reads any 8-bit PNG as RGBA; none with an error text.
std::optional<Image> png_read(const std::string& path, std::string& error);

// A rectangle left out of a comparison (a live price corner, a clock).
struct MaskRect {
  int x = 0, y = 0, w = 0, h = 0;
};

struct CompareResult {
  bool same_size = false;
  uint64_t differing = 0;  // pixels with a channel off by more than the tolerance
  int max_delta = 0;       // the largest channel difference seen
  // The smallest rectangle holding every differing pixel (empty when none differs):
  // where a failed comparison looks first.
  int diff_x0 = 0, diff_y0 = 0, diff_x1 = 0, diff_y1 = 0;
};
// Compares two pictures channel by channel outside the masks.
CompareResult image_compare(const Image& a, const Image& b, int tolerance, const std::vector<MaskRect>& masks = {});

// The pictures side by side in rows, each scaled to `cell_width`, on one page.
Image contact_sheet(const std::vector<Image>& pictures, int cell_width, int columns);

}  // namespace qx::gui
