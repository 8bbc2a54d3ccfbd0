// Our dock widget: the heap-ordered tree's edits, and the widget shown in an
// ImGui context without a renderer, driven with a synthetic pointer. The
// hint shown during a drag is checked against what the drop then does, over
// a grid of pointer positions.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <map>
#include <memory>
#include <optional>

#include "gui/dock/dock_area.hpp"
#include "gui/dock/dock_state.hpp"
#include "gui/tests/headless_imgui.hpp"

namespace qx::gui::dock {
namespace {

TEST(DockTree, SplitAndRemoveKeepHeapOrder) {
  Tree t = Tree::with_leaf({1});
  auto [a, b] = t.split(0, SplitDir::Right, 0.3f, {2});
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  // Splitting the root again moves the whole subtree one level down.
  auto [c, d] = t.split(0, SplitDir::Below, 0.6f, {3}, true);
  EXPECT_EQ(c, 2u);
  EXPECT_EQ(d, 1u);
  ASSERT_TRUE(t.nodes[2].is_split());
  EXPECT_FLOAT_EQ(t.nodes[2].fraction, 0.3f);
  EXPECT_EQ(t.nodes[5].tabs, std::vector<uint64_t>{1});
  EXPECT_EQ(t.nodes[6].tabs, std::vector<uint64_t>{2});
  EXPECT_EQ(t.nodes[1].tabs, std::vector<uint64_t>{3});
  EXPECT_EQ(t.leaves(), (std::vector<size_t>{1, 5, 6}));

  // Removing a leaf moves its sibling's subtree up into the parent.
  t.remove_node(1);
  ASSERT_TRUE(t.nodes[0].is_split());
  EXPECT_FLOAT_EQ(t.nodes[0].fraction, 0.3f);
  EXPECT_EQ(t.nodes[1].tabs, std::vector<uint64_t>{1});
  EXPECT_EQ(t.nodes[2].tabs, std::vector<uint64_t>{2});
  EXPECT_EQ(t.size(), 3u);
  EXPECT_TRUE(t.remove_tab(2));
  EXPECT_EQ(t.size(), 1u);
  EXPECT_EQ(t.nodes[0].tabs, std::vector<uint64_t>{1});
  EXPECT_TRUE(t.remove_tab(1));
  EXPECT_TRUE(t.empty());
  EXPECT_FALSE(t.remove_tab(1));

  // The shown tab stays shown when another goes, and the next one takes over when it goes.
  Tree tabs = Tree::with_leaf({1, 2, 3, 4}, 2);
  tabs.remove_tab(1);
  EXPECT_EQ(tabs.nodes[0].tabs[tabs.nodes[0].active], 3u);
  tabs.remove_tab(3);
  EXPECT_EQ(tabs.nodes[0].tabs[tabs.nodes[0].active], 4u);
  tabs.remove_tab(4);
  EXPECT_EQ(tabs.nodes[0].tabs[tabs.nodes[0].active], 2u);
}

TEST(DockTree, LongChainsStaySmallAndStopAtTheDepthLimit) {
  Tree t = Tree::with_leaf({1});
  size_t last = 0;
  uint64_t next = 2;
  while (t.can_split(last)) last = t.split(last, SplitDir::Right, 0.5f, {next++}).second;
  EXPECT_EQ(heap_depth(last), kMaxTreeDepth - 1);
  EXPECT_EQ(std::distance(t.nodes.begin(), t.nodes.end()), ptrdiff_t(2 * (next - 1) - 1));
  EXPECT_EQ(t.leaves().size(), next - 1);
  // A leaf at the limit takes a dropped tab instead of splitting.
  t.nodes[last].rect = {0, 0, 400, 330};
  EXPECT_EQ(drop_zone(t.nodes[last].rect, 10, 200), DropZone::Split);
  EXPECT_EQ(tree_drop_zone(t, last, 10, 200), DropZone::Join);
  EXPECT_EQ(tree_drop_zone(t, last, 200, 180), DropZone::Swap);
  // Removing the first leaf pulls the whole chain up one level.
  t.remove_node(1);
  EXPECT_TRUE(t.can_split(t.find_tab(next - 1)->first));
}

class FakeViewer final : public TabViewer {
 public:
  TabTitle panel_tab_title(uint64_t tab) override {
    if (auto b = bullets.find(tab); b != bullets.end()) return {"Tab " + std::to_string(tab), b->second};
    return {"Tab " + std::to_string(tab), std::nullopt};
  }
  void tab_body(uint64_t tab, const Rect&) override { bodies.push_back(tab); }
  bool tab_closeable(uint64_t tab) override { return tab != locked; }
  bool tab_close_requested(uint64_t tab) override {
    asked.push_back(tab);
    return tab != refused && tab_closeable(tab);
  }
  uint32_t tab_widget_id(uint64_t tab) override { return derived_id("qx-tab", tab); }
  void tab_context_menu(uint64_t tab) override { menus.push_back(tab); }
  void add_button_menu() override { ++add_menus; }

  uint64_t locked = 0, refused = 0;
  std::map<uint64_t, uint32_t> bullets;  // tab -> colour of its bullet
  std::vector<uint64_t> bodies, asked, menus;
  int add_menus = 0;
};

class Widget : public testing::Test {
 protected:
  // [1 | [2 / 3]] in a 900 x 600 area.
  void three_leaves() {
    Tree t = Tree::with_leaf({1});
    auto [a, b] = t.split(0, SplitDir::Right, 0.5f, {2});
    t.split(b, SplitDir::Below, 0.5f, {3});
    state = DockState::with_main(std::move(t));
  }

  ShowResult frame(float x, float y, bool down, int button = 0) {
    test::begin_frame(x, y, down, button, "host");
    viewer.bodies.clear();
    ShowResult r = show_dock_area(state, viewer, DockStyle{}, options, area, 77);
    ImGui::End();
    ImGui::Render();
    for (const auto& e : r.events) events.push_back(e);
    return r;
  }

  void click(float x, float y, int button = 0) {
    frame(x, y, false);
    frame(x, y, true, button);
    frame(x, y, false);
  }

  std::pair<float, float> tab_centre(uint64_t tab) {
    auto p = state.find_tab(tab);
    const Node& n = state.surfaces[p->surface].tree.nodes[p->node];
    const float left = p->index == 0 ? n.rect.x0 + 4 : n.tab_right[p->index - 1] + 2;
    return {left + 12, n.rect.y0 + 17};
  }

  std::unique_ptr<test::HeadlessImGui> imgui_ = std::make_unique<test::HeadlessImGui>(1000, 700);
  DockState state;
  FakeViewer viewer;
  DockOptions options;
  const Rect area{0, 0, 900, 600};
  std::vector<DockEvent> events;
};

TEST_F(Widget, HintMatchesTheDrop) {
  std::map<DropZone, DockEvent::Kind> expect = {{DropZone::Join, DockEvent::Kind::Joined},
                                                {DropZone::Swap, DockEvent::Kind::Swapped},
                                                {DropZone::Split, DockEvent::Kind::Split}};
  int checked = 0;
  for (float x = 30; x < 440; x += 47) {
    for (float y = 3; y < 600; y += 41) {
      three_leaves();
      frame(-100, -100, false);
      const auto [tx, ty] = tab_centre(3);
      frame(tx, ty, false);
      frame(tx, ty, true);
      frame((tx + x) / 2, (ty + y) / 2, true);
      const ShowResult during = frame(x, y, true);
      ASSERT_TRUE(during.hint) << x << "," << y;  // every point of leaf 1 is another leaf's
      ASSERT_EQ(during.dragged, 3u);
      events.clear();
      frame(x, y, false);
      ASSERT_EQ(events.size(), 1u) << x << "," << y;
      EXPECT_EQ(events[0].kind, expect[*during.hint]) << x << "," << y;
      EXPECT_EQ(events[0].tab, 3u);
      EXPECT_EQ(events[0].other, 1u);
      ++checked;
    }
  }
  EXPECT_GT(checked, 100);
}

// The hint's text stands on the tooltip background, which covers the whole text with a
// margin, so that the panel under the pointer does not show through its letters; the text is
// drawn after the patch, at (14, 18) from the pointer, in each of the three zones.
TEST_F(Widget, TheHintTextStandsOnABackgroundPatch) {
  const struct {
    float x, y;
    DropZone zone;
  } cases[] = {{150, 15, DropZone::Join}, {225, 315, DropZone::Swap}, {20, 315, DropZone::Split}};
  for (const auto& k : cases) {
    SCOPED_TRACE(drop_zone_hint(k.zone));
    three_leaves();
    frame(-100, -100, false);
    const auto [tx, ty] = tab_centre(3);
    frame(tx, ty, false);
    frame(tx, ty, true);
    frame((tx + k.x) / 2, (ty + k.y) / 2, true);
    const ShowResult during = frame(k.x, k.y, true);
    ASSERT_EQ(during.hint, std::optional<DropZone>(k.zone));
    const ImDrawList& fg = *ImGui::GetForegroundDrawList();
    const ImU32 patch = ImGui::GetColorU32(ImGuiCol_PopupBg), text = ImGui::GetColorU32(ImGuiCol_Text);
    ASSERT_NE(patch, text);
    // Where each colour's vertices lie, and the first index of each in the drawing order.
    ImVec2 lo(1e9f, 1e9f), hi(-1e9f, -1e9f), tlo(1e9f, 1e9f), thi(-1e9f, -1e9f);
    int first_patch = -1, first_text = -1;
    for (int i = 0; i < fg.IdxBuffer.Size; ++i) {
      const ImDrawVert& vx = fg.VtxBuffer[fg.IdxBuffer[i]];
      // The text's glyphs lie right and below the hint's anchor; the swap outline is elsewhere.
      const bool at_text =
          vx.pos.x >= k.x + 13 && vx.pos.y >= k.y + 17 && vx.pos.x <= k.x + 214 && vx.pos.y <= k.y + 38;
      if (vx.col == patch) {
        if (first_patch < 0) first_patch = i;
        lo = ImVec2(std::min(lo.x, vx.pos.x), std::min(lo.y, vx.pos.y));
        hi = ImVec2(std::max(hi.x, vx.pos.x), std::max(hi.y, vx.pos.y));
      } else if (vx.col == text && at_text) {
        if (first_text < 0) first_text = i;
        tlo = ImVec2(std::min(tlo.x, vx.pos.x), std::min(tlo.y, vx.pos.y));
        thi = ImVec2(std::max(thi.x, vx.pos.x), std::max(thi.y, vx.pos.y));
      }
    }
    ASSERT_GE(first_text, 0) << "the hint's text is drawn";
    ASSERT_GE(first_patch, 0) << "nothing is drawn behind the text";
    EXPECT_LT(first_patch, first_text) << "the patch lies under the text";
    // The text's laid-out box at 13 points, as the toolkit measures it.
    const ImVec2 size = ImGui::GetFont()->CalcTextSizeA(13.0f, FLT_MAX, 0.0f, drop_zone_hint(k.zone));
    const float x0 = k.x + 14, y0 = k.y + 18;
    EXPECT_LE(lo.x, x0 - 3);
    EXPECT_LE(lo.y, y0 - 1);
    EXPECT_GE(hi.x, x0 + size.x + 3);
    EXPECT_GE(hi.y, y0 + size.y + 1);
    EXPECT_NEAR(tlo.x, k.x + 14, 2.0f) << "the text keeps its place beside the pointer";
    frame(-100, -100, false);
  }
}

TEST_F(Widget, DropResults) {
  three_leaves();
  frame(-100, -100, false);
  auto drop = [&](uint64_t tab, float x, float y) {
    const auto [tx, ty] = tab_centre(tab);
    frame(tx, ty, false);
    frame(tx, ty, true);
    frame(x, y, true);
    frame(x, y, false);
    frame(-100, -100, false);
  };
  // Swap: 3 and 1 trade places, the split keeps its shape.
  drop(3, 225, 300);
  EXPECT_EQ(state.main_tree().nodes[1].tabs, std::vector<uint64_t>{3});
  EXPECT_EQ(state.main_tree().nodes[6].tabs, std::vector<uint64_t>{1});
  // Join: 1 goes to the end of 3's row and shows.
  drop(1, 300, 10);
  EXPECT_EQ(state.main_tree().nodes[1].tabs, (std::vector<uint64_t>{3, 1}));
  EXPECT_EQ(state.main_tree().nodes[1].active, 1u);
  EXPECT_EQ(state.main_tree().leaves().size(), 2u);
  // Reorder inside the own row: 1 back before 3.
  drop(1, 8, 15);
  EXPECT_EQ(state.main_tree().nodes[1].tabs, (std::vector<uint64_t>{1, 3}));
  // Split on the right edge of 2's leaf.
  drop(3, 895, 150);
  const auto p = state.find_tab(3);
  ASSERT_TRUE(p);
  const Node& parent = state.main_tree().nodes[(p->node - 1) / 2];
  EXPECT_EQ(parent.dir, SplitDir::Right);
  EXPECT_FLOAT_EQ(parent.fraction, 0.5f);
  EXPECT_EQ(p->node % 2, 0u);  // the second half: right of 2
  // Outside the area: a sub-window surface.
  drop(2, 950, 650);
  ASSERT_EQ(state.surfaces.size(), 2u);
  EXPECT_EQ(state.surfaces[1].kind, SurfaceKind::Window);
  EXPECT_EQ(state.surfaces[1].tree.nodes[0].tabs, std::vector<uint64_t>{2});
  EXPECT_EQ(events.back().kind, DockEvent::Kind::TornOut);
}

TEST_F(Widget, ClosingAsksTheViewer) {
  three_leaves();
  viewer.locked = 1;
  viewer.refused = 2;
  frame(-100, -100, false);
  // The locked tab has no close button: its row holds the title only.
  const Node& one = state.main_tree().nodes[1];
  const float locked_w = one.tab_right[0] - one.rect.x0;
  const Node& two = state.main_tree().nodes[5];
  EXPECT_GT(two.tab_right[0] - two.rect.x0, locked_w);
  // A refused close keeps the tab; an allowed one closes it; a middle click closes too.
  click(two.tab_right[0] - 9, two.rect.y0 + 17);
  EXPECT_EQ(viewer.asked, std::vector<uint64_t>{2});
  EXPECT_TRUE(state.find_tab(2));
  const auto [mx, my] = tab_centre(3);
  click(mx, my, 2);
  EXPECT_FALSE(state.find_tab(3));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, DockEvent::Kind::Closed);
  const auto [lx, ly] = tab_centre(1);
  click(lx, ly, 2);
  EXPECT_TRUE(state.find_tab(1));
  EXPECT_EQ(viewer.asked, (std::vector<uint64_t>{2, 3}));
}

TEST_F(Widget, AddButtonAndContextMenu) {
  state = DockState::with_main(Tree::with_leaf({1, 2}));
  frame(-100, -100, false);
  const Node& n = state.main_tree().nodes[0];
  const float add_x = n.tab_right.back() + 2 + 12;
  click(add_x, 17);
  frame(-100, -100, false);
  EXPECT_GT(viewer.add_menus, 0);

  ImGui::GetIO().MouseDown[0] = false;
  const auto [tx, ty] = tab_centre(2);
  click(tx, ty, 1);
  frame(tx, ty, false);
  ASSERT_FALSE(viewer.menus.empty());
  EXPECT_EQ(viewer.menus.back(), 2u);
  // The widget's own entries follow the viewer's: "Eject" first, then "Close".
  ImGuiContext& g = *ImGui::GetCurrentContext();
  ASSERT_FALSE(g.OpenPopupStack.empty());
  const ImGuiWindow* popup = g.OpenPopupStack.back().Window;
  ASSERT_TRUE(popup);
  const float ex = popup->Pos.x + 20, ey = popup->Pos.y + g.Style.WindowPadding.y + ImGui::GetFontSize() / 2;
  click(ex, ey);
  frame(-100, -100, false);
  ASSERT_EQ(state.surfaces.size(), 2u);
  EXPECT_EQ(state.surfaces[1].tree.nodes[0].tabs, std::vector<uint64_t>{2});

  // Without the add button, clicking where it stood opens nothing.
  imgui_.reset();
  imgui_ = std::make_unique<test::HeadlessImGui>(1000, 700);
  options.add_button = false;
  viewer.add_menus = 0;
  state = DockState::with_main(Tree::with_leaf({1, 2}));
  frame(-100, -100, false);
  click(add_x, 17);
  frame(-100, -100, false);
  EXPECT_EQ(viewer.add_menus, 0);
}

TEST_F(Widget, SeparatorsResize) {
  three_leaves();
  frame(-100, -100, false);
  const float bar = state.main_tree().nodes[1].rect.x1 + kSeparatorWidth / 2;  // between 1 and [2 / 3]
  frame(bar, 300, false);
  frame(bar, 300, true);
  frame(bar + 90, 300, true);
  frame(bar + 90, 300, false);
  EXPECT_NEAR(state.main_tree().nodes[0].fraction, (448.0f + 90) / 896.0f, 0.01);
  EXPECT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, DockEvent::Kind::Resized);
  // Dragged past the end, a split keeps 2 % for each side.
  frame(bar + 90, 300, true);
  frame(2000, 300, true);
  frame(2000, 300, false);
  EXPECT_FLOAT_EQ(state.main_tree().nodes[0].fraction, 0.98f);
  EXPECT_EQ(state.all_tabs(), (std::vector<uint64_t>{1, 2, 3}));
}

TEST_F(Widget, PressAtTheRowsTopEdgeTakesTheTab) {
  three_leaves();
  frame(-100, -100, false);
  const float x = tab_centre(3).first;
  const float top = state.main_tree().nodes[6].rect.y0;
  for (float press_y : {top, top + kTabRowHeight}) {
    frame(x, press_y, false);
    frame(x, press_y, true);
    const ShowResult r = frame(x, press_y + 12, true);
    EXPECT_EQ(r.dragged.has_value(), press_y == top) << press_y;
    frame(x, press_y + 12, false);
  }
}

TEST_F(Widget, CrowdedRowShrinksItsTabs) {
  Tree t = Tree::with_leaf({11, 12, 13, 14, 15, 16});
  t.split(0, SplitDir::Right, 400.0f / 896.0f, {1});
  state = DockState::with_main(std::move(t));
  frame(-100, -100, false);
  const Node& crowded = state.main_tree().nodes[1];
  ASSERT_EQ(crowded.tab_right.size(), 6u);
  EXPECT_LE(crowded.tab_right.back(), crowded.rect.x1 - 24.0f);
  const auto [x, y] = tab_centre(16);
  click(x, y);
  EXPECT_EQ(crowded.tabs[crowded.active], 16u);
}

// A linked tab's bullet is the text "\u2022 " of the row's font in the bullet's colour, before the
// title: the tab is wider by that text alone, and the bullet is one glyph, not a drawn disc.
TEST_F(Widget, BulletIsATextGlyphBeforeTheTitle) {
  constexpr uint32_t kOrange = 0xFF1E90F0u;
  viewer.bullets[2] = kOrange & 0x00FFFFFFu;  // drawn fully opaque whatever the alpha given
  state = DockState::with_main(Tree::with_leaf({1, 2}));
  frame(-100, -100, false);
  const Node& n = state.main_tree().nodes[0];
  ASSERT_EQ(n.tab_right.size(), 2u);
  const float plain = n.tab_right[0] - (n.rect.x0 + 4);
  const float bulleted = n.tab_right[1] - (n.tab_right[0] + 2);
  EXPECT_FLOAT_EQ(bulleted - plain, ImGui::CalcTextSize("\u2022 ").x);
  size_t coloured = 0;
  const ImDrawData* drawn = ImGui::GetDrawData();
  for (int i = 0; i < drawn->CmdListsCount; ++i)
    for (const ImDrawVert& vert : drawn->CmdLists[i]->VtxBuffer) coloured += vert.col == kOrange;
  EXPECT_EQ(coloured, 4u);  // one glyph quad; the space draws nothing
}

TEST_F(Widget, OnlyShownTabsDrawBodies) {
  Tree t = Tree::with_leaf({1, 2}, 1);
  t.split(0, SplitDir::Right, 0.5f, {});  // a leaf without tabs draws nothing
  state = DockState::with_main(std::move(t));
  frame(-100, -100, false);
  EXPECT_EQ(viewer.bodies, std::vector<uint64_t>{2});
  EXPECT_EQ(state.main_tree().nodes[2].tab_right.size(), 0u);
  const auto [x, y] = tab_centre(1);
  click(x, y);
  EXPECT_EQ(viewer.bodies, std::vector<uint64_t>{1});
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].kind, DockEvent::Kind::Activated);
  EXPECT_NE(derived_id("qx-tab", 1), derived_id("qx-tab", 2));
  EXPECT_NE(derived_id("qx-tab", 1), 0u);
}

}  // namespace
}  // namespace qx::gui::dock
