#pragma once
// The mouse pointer's shape in our windows. Dear ImGui's own cursor list lacks the
// crosshair and the open and closed hands that charts and ladders ask for, so a frame
// names its shape here and the toolkit shows it on the native window after the frame.
#include <cstdint>
#include <string_view>

struct GLFWwindow;
struct GLFWcursor;

namespace qx::gui {

enum class PointerShape : uint8_t {
  Arrow = 0,
  PointingHand,
  OpenHand,
  ClosedHand,
  Crosshair,
  ResizeH,
  ResizeV,
  Text,
  NotAllowed,
  ResizeAll,
  ResizeNESW,
  ResizeNWSE,
  Hidden,
};
inline constexpr int kPointerShapeCount = 13;

// Asks the current ImGui context's frame to show `shape`. A later ImGui::SetMouseCursor
// of the same frame (a widget drawn over it) wins, as it would over another cursor.
void set_pointer_shape(PointerShape shape);

// The shape the current ImGui context's frame asked for, its ImGui cursor mapped when no
// shape of ours was asked for after it.
PointerShape frame_pointer_shape();

// A plain lower-case name ("crosshair", "open hand"), for logs.
std::string_view pointer_shape_name(PointerShape shape);

// The cursors one native window shows: made on first use (the window system's own
// where it has the shape, else a drawn picture), set only when the shape changes.
class WindowPointer {
 public:
  WindowPointer() = default;
  ~WindowPointer();
  WindowPointer(const WindowPointer&) = delete;
  WindowPointer& operator=(const WindowPointer&) = delete;
  // Shows `shape` on `window`; true when it differs from the shape shown before.
  bool show(GLFWwindow* window, PointerShape shape);

 private:
  GLFWcursor* cursors_[kPointerShapeCount] = {};
  bool made_[kPointerShapeCount] = {};
  int shown_ = -1;
};

// The 16 x 16 picture drawn for a shape the window system has no cursor of (RGBA rows,
// black outline, white fill) and its hot spot; false for the shapes it has.
bool pointer_picture(PointerShape shape, uint8_t (&rgba)[16 * 16 * 4], int& hot_x, int& hot_y);

}  // namespace qx::gui
