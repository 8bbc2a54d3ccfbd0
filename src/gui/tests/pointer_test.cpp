// The pointer shape a frame asks for: a panel's own shapes, ImGui's cursors mapped, a
// later ImGui cursor winning, and the pictures drawn for shapes the window system lacks.
#include "gui/pointer.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include "gui/tests/headless_imgui.hpp"

namespace qx::gui {
namespace {

// Within one frame the latest request wins, whether it comes from set_pointer_shape or from ImGui,
// so the order of the calls below is what is tested.
TEST(PointerShape, APanelsShapeHoldsUnlessALaterCursorIsAskedFor) {
  test::HeadlessImGui ctx(400, 300);
  ImGui::NewFrame();
  EXPECT_EQ(frame_pointer_shape(), PointerShape::Arrow) << "a frame starts with the arrow";
  // All five are set in the same frame, so each call must also replace the shape left by the one
  // before it.
  for (const PointerShape s : {PointerShape::Crosshair, PointerShape::OpenHand, PointerShape::ClosedHand,
                               PointerShape::PointingHand, PointerShape::NotAllowed}) {
    set_pointer_shape(s);
    EXPECT_EQ(frame_pointer_shape(), s) << pointer_shape_name(s);
  }
  // The panel's shape differs from the hand's, so the PointingHand answer below can only come from
  // the later ImGui call.
  set_pointer_shape(PointerShape::Crosshair);
  ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  EXPECT_EQ(frame_pointer_shape(), PointerShape::PointingHand) << "a widget drawn over the panel wins";
  ImGui::EndFrame();
  ImGui::NewFrame();
  EXPECT_EQ(frame_pointer_shape(), PointerShape::Arrow) << "the next frame starts afresh";
  ImGui::EndFrame();
}

TEST(PointerShape, ImGuisCursorsMapToTheirShapes) {
  test::HeadlessImGui ctx(400, 300);
  const struct {
    ImGuiMouseCursor cursor;
    PointerShape shape;
  } cases[] = {
      {ImGuiMouseCursor_Arrow, PointerShape::Arrow},           {ImGuiMouseCursor_TextInput, PointerShape::Text},
      {ImGuiMouseCursor_ResizeAll, PointerShape::ResizeAll},   {ImGuiMouseCursor_ResizeNS, PointerShape::ResizeV},
      {ImGuiMouseCursor_ResizeEW, PointerShape::ResizeH},      {ImGuiMouseCursor_ResizeNESW, PointerShape::ResizeNESW},
      {ImGuiMouseCursor_ResizeNWSE, PointerShape::ResizeNWSE}, {ImGuiMouseCursor_Hand, PointerShape::PointingHand},
      {ImGuiMouseCursor_NotAllowed, PointerShape::NotAllowed}, {ImGuiMouseCursor_None, PointerShape::Hidden},
  };
  ImGui::NewFrame();
  // The cases share one frame and no shape occurs twice, so an answer left over from the case
  // before would fail.
  for (const auto& c : cases) {
    ImGui::SetMouseCursor(c.cursor);
    EXPECT_EQ(frame_pointer_shape(), c.shape) << c.cursor;
  }
  ImGui::EndFrame();
}

TEST(PointerShape, ShapesTheWindowSystemLacksAreDrawn) {
  uint8_t rgba[16 * 16 * 4];
  // -1 lies outside the picture, so the first shape fails the range check on hx below if the call
  // leaves it unwritten.
  int hx = -1, hy = -1;
  for (const PointerShape s : {PointerShape::OpenHand, PointerShape::ClosedHand, PointerShape::NotAllowed,
                               PointerShape::ResizeAll, PointerShape::ResizeNESW, PointerShape::ResizeNWSE}) {
    // This must stop the test on failure: rgba is uninitialised until a call fills it, and the
    // loop below reads all of it.
    ASSERT_TRUE(pointer_picture(s, rgba, hx, hy)) << pointer_shape_name(s);
    int opaque = 0, white = 0;
    for (int i = 0; i < 16 * 16; ++i) {
      // Each comparison adds 0 or 1. A pixel takes four bytes with alpha last, so pixel 17 has its
      // alpha at byte 17 * 4 + 3 = 71.
      opaque += rgba[i * 4 + 3] == 255;
      white += rgba[i * 4 + 3] == 255 && rgba[i * 4] == 255;
    }
    EXPECT_GT(opaque, 40) << pointer_shape_name(s);
    EXPECT_GT(white, 10) << pointer_shape_name(s) << ": a filled shape, not an outline alone";
    EXPECT_GE(hx, 0);
    EXPECT_LT(hx, 16);
  }
  // The two diagonals are mirror pictures of each other.
  uint8_t other[16 * 16 * 4];
  ASSERT_TRUE(pointer_picture(PointerShape::ResizeNWSE, other, hx, hy));
  ASSERT_TRUE(pointer_picture(PointerShape::ResizeNESW, rgba, hx, hy));
  // In the top row, column 15 of one picture is held against column 0 of the other: alpha bytes 63
  // and 3.
  EXPECT_EQ(rgba[(0 * 16 + 15) * 4 + 3], other[(0 * 16 + 0) * 4 + 3]);
  for (const PointerShape s : {PointerShape::Arrow, PointerShape::Crosshair, PointerShape::PointingHand,
                               PointerShape::ResizeH, PointerShape::ResizeV, PointerShape::Text})
    EXPECT_FALSE(pointer_picture(s, rgba, hx, hy)) << pointer_shape_name(s) << " is the window system's own";
}

}  // namespace
}  // namespace qx::gui
