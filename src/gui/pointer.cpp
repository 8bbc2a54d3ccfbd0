/*
 * Carries a pointer shape from the code that draws a frame to the native window. set_pointer_shape
 * leaves the shape in the current ImGui context's cursor slot, frame_pointer_shape reads that slot
 * back once the frame is drawn, and WindowPointer::show applies the result through GLFW. For a
 * shape it has not made before, show first asks standard_shape for a system cursor and falls back
 * to pointer_picture. Each shape except Hidden must therefore be served by one of those two.
 */
#include "gui/pointer.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <cmath>
#include <cstring>

namespace qx::gui {
namespace {

// A shape of ours rides in ImGui's cursor slot above ImGui's own values, so any later
// ImGui::SetMouseCursor of the frame simply replaces it.
constexpr int kOwnBase = 0x100;

using Art = const char* const[16];

// '#' outline, '.' fill, anything else clear.
constexpr Art kOpenHand = {
    "       ##       ", "   ## #..###    ", "  #..##..#..#   ", "  #..##..#..# # ",
    "   #..#..#..##.#", "   #..#..#..#..#", " ## #.......#..#", "#..##..........#",
    "#...#.........# ", " #............# ", "  #...........# ", "  #..........#  ",
    "   #.........#  ", "    #.......#   ", "     #......#   ", "     ########   ",
};
constexpr Art kClosedHand = {
    "                ", "                ", "                ", "    ## ## ##    ",
    "   #..#..#..##  ", "   #........#.# ", "    #.........# ", "   ##.........# ",
    "  #...........# ", "  #...........# ", "   #.........#  ", "    #........#  ",
    "    #.......#   ", "     #......#   ", "     ########   ", "                ",
};
// The drawing is symmetric about pixel (7, 7), the hot spot pointer_picture reports; row 15 and
// column 15 stay clear for that reason.
constexpr Art kResizeAll = {
    "       #        ", "      #.#       ", "     #...#      ", "    ###.###     ",
    "   #  #.#  #    ", "  ##  #.#  ##   ", " #.####.####.#  ", "#.............# ",
    " #.####.####.#  ", "  ##  #.#  ##   ", "   #  #.#  #    ", "    ###.###     ",
    "     #...#      ", "      #.#       ", "       #        ", "                ",
};
// Serves both diagonals, since paint_art mirrors it for the other one. Columns 7 and 8 of row 7
// are both fill, so the hot spot lands on white either way.
constexpr Art kResizeNwse = {
    "######          ", "#....#          ", "#...#           ", "#....#          ",
    "#..#..#         ", "##  #..#        ", "     #..#       ", "      #..#      ",
    "       #..#     ", "        #..#  ##", "         #..#..#", "          #....#",
    "           #...#", "          #....#", "          ######", "                ",
};

void paint_art(const Art& art, bool mirror, uint8_t (&rgba)[16 * 16 * 4]) {
  std::memset(rgba, 0, sizeof rgba);
  for (int y = 0; y < 16; ++y) {
    const size_t len = std::strlen(art[y]);
    for (int x = 0; x < 16; ++x) {
      const int sx = mirror ? 15 - x : x;
      // A row shorter than 16 characters reads as clear beyond its end. Mirrored, x = 0 takes
      // column 15.
      const char c = size_t(sx) < len ? art[y][sx] : ' ';
      if (c != '#' && c != '.') continue;
      uint8_t* p = rgba + (y * 16 + x) * 4;
      const uint8_t v = c == '.' ? 255 : 0;
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  }
}

// A ring with a bar from its top left to its bottom right.
void paint_not_allowed(uint8_t (&rgba)[16 * 16 * 4]) {
  std::memset(rgba, 0, sizeof rgba);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // The centre lies between pixels 7 and 8, which keeps the ring even on a 16-pixel grid.
      const float d = std::hypot(float(x) - 7.5f, float(y) - 7.5f);
      const int diag = std::abs(x - y);
      // White covers the ring from 4.5 to 6.5 and, inside it, a bar three pixels wide in each row.
      const bool fill = (d >= 4.5f && d <= 6.5f) || (d < 4.5f && diag <= 1);
      // Black borders both sides of the ring and the bar. Fill has to be ruled out first, as d >=
      // 3.5 also holds on the ring itself. Along x = 7, y = 0 (d about 7.52) is clear, y = 1
      // (6.52) black, y = 2 (5.52) white and y = 4 (3.54) black again.
      const bool edge = !fill && (d <= 7.5f) && (d > 6.5f || d >= 3.5f || (d < 4.5f && diag == 2));
      if (!fill && !edge) continue;
      uint8_t* p = rgba + (y * 16 + x) * 4;
      p[0] = p[1] = p[2] = fill ? 255 : 0;
      p[3] = 255;
    }
}

// Zero means GLFW is not asked for a standard cursor, and show then tries a drawn picture.
int standard_shape(PointerShape s) {
  switch (s) {
    case PointerShape::Arrow:
      return GLFW_ARROW_CURSOR;
    case PointerShape::PointingHand:
      return GLFW_HAND_CURSOR;
    case PointerShape::Crosshair:
      return GLFW_CROSSHAIR_CURSOR;
    case PointerShape::ResizeH:
      return GLFW_HRESIZE_CURSOR;
    case PointerShape::ResizeV:
      return GLFW_VRESIZE_CURSOR;
    case PointerShape::Text:
      return GLFW_IBEAM_CURSOR;
    default:
      return 0;
  }
}

}  // namespace

void set_pointer_shape(PointerShape shape) {
  ImGui::SetMouseCursor(kOwnBase + int(shape));
}

PointerShape frame_pointer_shape() {
  const int c = ImGui::GetMouseCursor();
  // Undoes the offset: Crosshair is 4, stored as 0x104, and comes back as 4. Values outside this
  // range are treated as ImGui's own.
  if (c >= kOwnBase && c < kOwnBase + kPointerShapeCount) return PointerShape(c - kOwnBase);
  switch (c) {
    case ImGuiMouseCursor_None:
      return PointerShape::Hidden;
    case ImGuiMouseCursor_TextInput:
      return PointerShape::Text;
    case ImGuiMouseCursor_ResizeAll:
      return PointerShape::ResizeAll;
    case ImGuiMouseCursor_ResizeNS:
      return PointerShape::ResizeV;
    case ImGuiMouseCursor_ResizeEW:
      return PointerShape::ResizeH;
    case ImGuiMouseCursor_ResizeNESW:
      return PointerShape::ResizeNESW;
    case ImGuiMouseCursor_ResizeNWSE:
      return PointerShape::ResizeNWSE;
    case ImGuiMouseCursor_Hand:
      return PointerShape::PointingHand;
    case ImGuiMouseCursor_NotAllowed:
      return PointerShape::NotAllowed;
    default:
      return PointerShape::Arrow;
  }
}

std::string_view pointer_shape_name(PointerShape shape) {
  // Indexed by the enum's value, so the order here must follow PointerShape.
  static constexpr std::string_view kNames[kPointerShapeCount] = {
      "arrow",           "pointing hand", "open hand",   "closed hand", "crosshair",    "horizontal resize",
      "vertical resize", "text",          "not allowed", "resize all",  "resize ne-sw", "resize nw-se",
      "hidden"};
  const auto i = size_t(shape);
  return i < size_t(kPointerShapeCount) ? kNames[i] : "arrow";
}

// On false the hot spot is set but rgba is left untouched, so its content must not be used.
bool pointer_picture(PointerShape shape, uint8_t (&rgba)[16 * 16 * 4], int& hot_x, int& hot_y) {
  hot_x = hot_y = 7;
  switch (shape) {
    case PointerShape::OpenHand:
      paint_art(kOpenHand, false, rgba);
      return true;
    case PointerShape::ClosedHand:
      paint_art(kClosedHand, false, rgba);
      return true;
    case PointerShape::ResizeAll:
      paint_art(kResizeAll, false, rgba);
      return true;
    case PointerShape::ResizeNWSE:
      paint_art(kResizeNwse, false, rgba);
      return true;
    case PointerShape::ResizeNESW:
      paint_art(kResizeNwse, true, rgba);
      return true;
    case PointerShape::NotAllowed:
      paint_not_allowed(rgba);
      return true;
    default:
      return false;
  }
}

WindowPointer::~WindowPointer() {
  for (GLFWcursor* c : cursors_)
    if (c) glfwDestroyCursor(c);
}

bool WindowPointer::show(GLFWwindow* window, PointerShape shape) {
  const int i = int(shape) < kPointerShapeCount ? int(shape) : 0;
  // Returning before shown_ changes lets a shape asked for without a window still be applied
  // later. As shown_ remembers no window, one object must serve one window.
  if (i == shown_ || !window) return false;
  shown_ = i;
  if (shape == PointerShape::Hidden) {
    glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_HIDDEN);
    return true;
  }
  if (!made_[i]) {
    // Marked before the attempt, so a cursor that could not be made is not tried again at every
    // change.
    made_[i] = true;
    if (const int standard = standard_shape(shape)) {
      cursors_[i] = glfwCreateStandardCursor(standard);
    } else {
      uint8_t rgba[16 * 16 * 4];
      int hx = 0, hy = 0;
      if (pointer_picture(shape, rgba, hx, hy)) {
        // GLFW copies the pixels during the call, so a stack buffer is enough.
        const GLFWimage img{16, 16, rgba};
        cursors_[i] = glfwCreateCursor(&img, hx, hy);
      }
    }
  }
  // Brings the pointer back after Hidden; setting a cursor alone would leave it invisible.
  glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
  // A cursor the window system could not make shows as its default arrow.
  glfwSetCursor(window, cursors_[i]);
  return true;
}

}  // namespace qx::gui
