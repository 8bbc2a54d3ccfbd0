// The first panel of a dock tree, the shown panels' rectangles, the warm-up's text sizes
// and the one-line copy of a text.
#include "app/windows/display_helpers.hpp"

#include <gtest/gtest.h>

#include "app/windows/tests/imgui_test_context.hpp"
#include "app/windows/window_frame.hpp"
#include "gui/dock/dock_state.hpp"
#include "shell/layout.hpp"

namespace qx::app {
namespace {

shell::DockPanel panel(uint64_t id) {
  shell::DockPanel p;
  p.id = id;
  p.kind = "chart";
  return p;
}

TEST(DisplayHelpers, FirstPanelDepthFirst) {
  EXPECT_FALSE(first_panel_in_tree(shell::DockNode{}));
  const shell::DockNode tree = shell::DockNode::split(
      shell::SplitDirection::Horizontal,
      {shell::DockNode::split(shell::SplitDirection::Vertical,
                              {shell::DockNode::tabs({}, 0), shell::DockNode::tabs({panel(7), panel(3)}, 3)},
                              {0.5f, 0.5f}),
       shell::DockNode::leaf(panel(1))},
      {0.5f, 0.5f});
  EXPECT_EQ(first_panel_in_tree(tree), 7u);
}

// A leaf placed at a rectangle by hand, as the last show leaves it.
void place(gui::dock::Tree& t, size_t node, float x0, float y0, float x1, float y1) {
  t.at(node)->rect = {x0, y0, x1, y1};
}

TEST(DisplayHelpers, VisiblePanelRectsAreTheShownLeavesActiveTabsInOrder) {
  gui::dock::Surface main;
  main.kind = gui::dock::SurfaceKind::Main;
  main.tree = gui::dock::Tree::with_leaf({11, 12, 13}, 1);
  const auto [left, right] = main.tree.split(0, gui::dock::SplitDir::Right, 0.5f, {21});
  const auto [top, bottom] = main.tree.split(right, gui::dock::SplitDir::Below, 0.5f, {31, 32});
  main.tree.at(bottom)->active = 9;  // past the end: the last tab
  place(main.tree, left, 0, 0, 100, 200);
  place(main.tree, top, 100, 0, 200, 100);
  place(main.tree, bottom, 100, 100, 200, 200);
  gui::dock::Surface floating;
  floating.kind = gui::dock::SurfaceKind::Window;
  floating.tree = gui::dock::Tree::with_leaf({41});
  const auto [a, b] = floating.tree.split(0, gui::dock::SplitDir::Right, 0.5f, {42});
  const auto [c, d] = floating.tree.split(b, gui::dock::SplitDir::Below, 0.5f, {43});
  place(floating.tree, a, 300, 300, 304, 400);        // 4 points wide: not listed
  place(floating.tree, c, 304, 300, 400, 304.5f);     // just over 4 high
  place(floating.tree, d, 304, 304.5f, 400, 308.5f);  // exactly 4 high: not listed
  const std::vector<PanelRect> got = visible_panel_rects({&main, nullptr, &floating});
  const std::vector<PanelRect> want = {
      {12, 0, 0, 100, 200}, {21, 100, 0, 200, 100}, {32, 100, 100, 200, 200}, {42, 304, 300, 400, 304.5f}};
  EXPECT_EQ(got, want);
  EXPECT_TRUE(visible_panel_rects({}).empty());
}

TEST(DisplayHelpers, WarmUpSizesFollowTheTextFactors) {
  struct Case {
    float size, overall, main, secondary;
    std::array<float, 3> want;
  } cases[] = {
      {13, 1, 1, 1.5f, {13, 11, 13}},  // the row text is capped at the main size
      {13, 2, 1, 0.5f, {26, 22, 13}},  // 0.85 x 26 = 22.1 rounds to 22
      {10, 1, 1.5f, 1, {15, 13, 10}},  // 12.75 rounds to 13
      {12, 1.25f, 1, 1, {15, 13, 15}},
  };
  for (const Case& c : cases) EXPECT_EQ(prewarm_text_sizes(c.size, c.overall, c.main, c.secondary), c.want) << c.size;
}

TEST(CardFrame, TheTitleIsSixteenPointsAndTheTextSizeComesBack) {
  test::ImGuiTestContext ui;
  // The window's own text sizes: the toolkit's 13 points, and scaled to 15 and 18.
  for (const float window_scale : {1.0f, 15.0f / 13.0f, 18.0f / 13.0f}) {
    float title = 0, after = 0, before = 0;
    ui.frame([&] {
      ImGui::Begin("card");
      ImGui::SetWindowFontScale(window_scale);
      before = ImGui::GetFontSize();
      const CardFrame c = card_begin("Status", nullptr);
      // Below the 10-point top margin: the title's line, the spacing, 2 points and the spacing.
      const float spacing = ImGui::GetStyle().ItemSpacing.y;
      title = ImGui::GetCursorScreenPos().y - (c.y + 10) - 2 * spacing - 2;
      after = ImGui::GetFontSize();
      card_end(c, 0xFF202020, 0xFFFFFFFF, 0xFF404040);
      ImGui::End();
    });
    EXPECT_NEAR(title, 16.0f, 0.01f) << window_scale;
    EXPECT_FLOAT_EQ(after, before) << window_scale;
  }
}

TEST(CardFrame, WhatFollowsACardStandsOnlyItsOwnSpaceUnderIt) {
  // The next item starts at the card's bottom edge (its last line and the 10-point
  // margin), so "8 points of space after the card" are 8, with no item spacing before them.
  test::ImGuiTestContext ui;
  float bottom = 0, next = 0, wide = 0;
  ui.frame([&] {
    ImGui::Begin("card");
    const CardFrame c = card_begin("Status", nullptr);
    ImGui::TextUnformatted("one line");
    bottom = ImGui::GetItemRectMax().y + 10;
    card_end(c, 0xFF202020, 0xFFFFFFFF, 0xFF404040);
    next = ImGui::GetCursorScreenPos().y;
    wide = ImGui::GetItemRectSize().x;
    ImGui::End();
  });
  EXPECT_FLOAT_EQ(next, bottom);
  EXPECT_GT(wide, 0.0f) << "the card's width still counts for the window";
}

TEST(DisplayHelpers, OneLineOfAtMostEightyCharacters) {
  std::string text(100, 'a');
  text[10] = '\n';
  const std::string out = text_replace_controls(text);
  EXPECT_EQ(out.size(), 80u);
  EXPECT_EQ(out[10], ' ');
  EXPECT_EQ(text_replace_controls("  \tab\x7f"
                                  "c\xC2\x85"
                                  "d\xC2\xA0"
                                  "e  "),
            "ab c d\xC2\xA0"
            "e");
  EXPECT_EQ(text_replace_controls("\xC3\xA9" + std::string(85, 'x')).size(), 2u + 79u);
  // White space beyond ASCII at the ends (no-break, ideographic, en space) is trimmed as
  // well; inside the text it stays.
  EXPECT_EQ(text_replace_controls("\xC2\xA0\xE3\x80\x80name\xC2\xA0x\xE2\x80\x82\xC2\xA0"), "name\xC2\xA0x");
}

// A row that wraps: each item goes beside the last while it fits, else onto the next line,
// so nothing runs past a narrow window's edge.
TEST(DisplayHelpers, ARowWrapsAtTheWindowsEdge) {
  test::ImGuiTestContext gui;
  for (const float window : {200.0f, 900.0f}) {
    std::vector<std::pair<float, float>> items;  // left edge, right edge
    float right = 0;
    int rows = 0;
    gui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(window, 400));
      ImGui::Begin("row", nullptr, ImGuiWindowFlags_NoDecoration);
      right = ImGui::GetWindowContentRegionMax().x;
      float last_y = -1;
      for (int i = 0; i < 5; ++i) {
        const float width = 70;
        if (i) same_line_or_wrap(width);
        ImGui::PushID(i);
        ImGui::Selectable("SIM  Account", false, 0, ImVec2(width, 0));
        ImGui::PopID();
        items.emplace_back(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().x);
        if (ImGui::GetItemRectMin().y != last_y) ++rows, last_y = ImGui::GetItemRectMin().y;
      }
      ImGui::End();
    });
    for (const auto& [x0, x1] : items) EXPECT_LE(x1, right + 0.5f) << window;
    EXPECT_EQ(rows > 1, window < 400) << window;
  }
}

}  // namespace
}  // namespace qx::app
