// A menu's least width: the menu is as wide as asked, its rows start where they would without
// it (neither lower nor to the side), and its first row stands as far under the menu's top as
// its last row above its bottom.
#include <gtest/gtest.h>
#include <imgui.h>

#include "gui/least_width.hpp"
#include "gui/tests/headless_imgui.hpp"

namespace qx::gui {
namespace {

struct Menu {
  ImVec2 pos, size, first_min, last_max;
  ImVec2 padding, spacing;  // the style's window padding and item spacing
};

// The pop-up after a few frames (it takes its size on the frame after it first shows), with
// `widen` run before its two rows.
template <typename Widen>
Menu menu_with(Widen&& widen) {
  test::HeadlessImGui gui(800, 600);
  Menu m{};
  for (int frame = 0; frame < 4; ++frame) {
    test::begin_frame(-100, -100, false, 0, "host");
    if (frame == 0) ImGui::OpenPopup("menu");
    if (ImGui::BeginPopup("menu")) {
      widen();
      ImGui::Selectable("First row");
      m.first_min = ImGui::GetItemRectMin();
      ImGui::Selectable("Last row");
      m.last_max = ImGui::GetItemRectMax();
      m.pos = ImGui::GetWindowPos();
      m.size = ImGui::GetWindowSize();
      m.padding = ImGui::GetStyle().WindowPadding;
      m.spacing = ImGui::GetStyle().ItemSpacing;
      ImGui::EndPopup();
    }
    ImGui::End();
    ImGui::Render();
  }
  return m;
}

TEST(LeastWidth, WidensTheMenuWithoutARowOfItsOwn) {
  const Menu plain = menu_with([] {});
  const Menu wide = menu_with([] { least_width(230); });
  EXPECT_FLOAT_EQ(wide.size.x, 230 + 2 * wide.padding.x);
  EXPECT_LT(plain.size.x, wide.size.x) << "the rows alone are narrower than asked";
  // The rows stand where they stand without it.
  EXPECT_FLOAT_EQ(wide.first_min.x - wide.pos.x, plain.first_min.x - plain.pos.x);
  EXPECT_FLOAT_EQ(wide.first_min.y - wide.pos.y, plain.first_min.y - plain.pos.y);
  EXPECT_FLOAT_EQ(wide.size.y, plain.size.y);
  // The top of the menu is the same as its bottom.
  EXPECT_FLOAT_EQ(wide.first_min.y - wide.pos.y, wide.pos.y + wide.size.y - wide.last_max.y);
  // A zero-height item alone would leave one item spacing above the first row.
  const Menu dummy = menu_with([] { ImGui::Dummy(ImVec2(230, 0)); });
  EXPECT_FLOAT_EQ(dummy.first_min.y - dummy.pos.y, wide.first_min.y - wide.pos.y + wide.spacing.y);
}

}  // namespace
}  // namespace qx::gui
