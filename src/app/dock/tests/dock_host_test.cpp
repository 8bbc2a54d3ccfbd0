// The docking areas in an ImGui context without a renderer, driven frame by
// frame with a synthetic pointer: drops that join, swap, split and tear out,
// the hint shown while dragging, close rules, a body's scroll offset across a
// move, floating windows and placing a new panel.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cstdio>
#include <map>

#include "app/dock/dock_host.hpp"
#include "app/dock/tests/layout_builders.hpp"
#include "app/dock/widgets.hpp"
#include "gui/tests/headless_imgui.hpp"

namespace qx::app {
namespace {

using gui::dock::DropZone;
using gui::dock::Rect;
using shell::DockNode;
using shell::DockPanel;
using shell::SplitDirection;

using namespace test;

class DockFrames : public testing::Test {
 protected:
  void start(DockNode root) {
    layout.root = std::move(root);
    host.rebuild(layout);
    frame(-1000, -1000, false);
  }

  // One frame: the main area, the floating windows, the actions applied as
  // the App applies them, then the sync.
  void frame(float x, float y, bool down, int button = 0) { frame_buttons(x, y, down ? 1u << button : 0u); }
  // The same with the buttons of a bit mask held at once (bit 0 primary, 1 secondary).
  void frame_buttons(float x, float y, unsigned held) {
    gui::test::begin_frame_buttons(x, y, held, "main");
    ShowContext sc{layout, {},       ui,      [this](uint64_t id, const Rect& r) { body(id, r); }, {}, monitors,
                   1.0f,   window_x, window_y};
    last = host.show_main(sc, area);
    ImGui::End();
    host.show_floating(sc, last);
    bool reshaped = false;
    for (const auto& a : last.actions) {
      actions.push_back(a);
      if (a.kind == DockAction::Kind::ClosePanel) reshaped |= shell::layout_close_panel(layout, a.panel).has_value();
    }
    if (reshaped) host.rebuild(layout);
    synced = host.sync(layout, sc, last);
    for (auto& t : synced.toasts) toasts.push_back(t);
    if (placing.mode != 2) {
      placed = placing_pass(placing, dock_leaf_rects(host.main), {});
    }
    ImGui::Render();
  }

  void body(uint64_t id, const Rect&) {
    ImGui::Dummy(ImVec2(10, 3000));
    if (id == scrolled_panel && !scroll_set) {
      ImGui::SetScrollY(120.0f);
      scroll_set = true;
    }
    scroll_seen[id] = ImGui::GetScrollY();
  }

  // Press, move in steps, release; the hint seen just before the release.
  std::optional<DropZone> drag(float x0, float y0, float x1, float y1) {
    frame(x0, y0, false);
    frame(x0, y0, true);
    for (int i = 1; i <= 4; ++i) frame(x0 + (x1 - x0) * i / 4, y0 + (y1 - y0) * i / 4, true);
    const auto hint = last.hint;
    frame(x1, y1, false);
    frame(x1, y1, false);
    return hint;
  }

  // Centre of a panel's tab and of its close button, from the last show.
  std::pair<float, float> tab_at(const gui::dock::DockState& s, uint64_t id, bool close = false) {
    auto p = s.find_tab(id);
    EXPECT_TRUE(p);
    const auto& n = s.surfaces[p->surface].tree.nodes[p->node];
    const float right = n.tab_right.at(p->index);
    const float left = p->index == 0 ? n.rect.x0 + 4 : n.tab_right[p->index - 1] + 2;
    return {close ? right - 9 : left + 12, n.rect.y0 + 17};
  }

  gui::test::HeadlessImGui imgui_{1280, 800};
  shell::DockLayout layout;
  DockHost host;
  DockUiState ui;
  std::vector<gui::MonitorInfo> monitors{{0, 0, 1280, 800, 1.0}};
  float window_x = 0, window_y = 0;  // the main window's place on the desktop
  const Rect area{0, 0, 1200, 700};
  DockFrame last;
  DockSync synced;
  std::vector<DockAction> actions;
  std::vector<std::string> toasts;
  std::map<uint64_t, float> scroll_seen;
  uint64_t scrolled_panel = 0;
  bool scroll_set = false;
  PlacingRequest placing;
  PlacingOutcome placed;
};

// A layout edit made elsewhere while a tab is being dragged (a command, a loaded
// setting) rebuilds the docking area; the drag goes on and drops where released.
TEST_F(DockFrames, ARebuildDuringADragKeepsTheDrag) {
  start(DockNode::split(SplitDirection::Horizontal, {leaf(1), leaf(2)}, {1, 1}));
  const auto [x, y] = tab_at(host.main, 2);
  frame(x, y, false);
  frame(x, y, true);
  frame(x + (300 - x) / 2, y + (15 - y) / 2, true);
  host.rebuild(layout);
  for (int i = 3; i <= 4; ++i) frame(x + (300 - x) * i / 4, y + (15 - y) * i / 4, true);
  EXPECT_EQ(last.hint, DropZone::Join);
  frame(300, 15, false);
  frame(300, 15, false);
  ASSERT_TRUE(layout.root.is_tabs());
  EXPECT_EQ(ids_of(layout.root), (std::vector<uint64_t>{1, 2}));
}

// A tab that is not the shown one of its row is dragged with the press that shows it:
// the press's change of shown tab is written into the layout and rebuilds the docking
// area, and the drag goes on.
TEST_F(DockFrames, AHiddenTabIsDraggedWithThePressThatShowsIt) {
  start(DockNode::split(SplitDirection::Horizontal, {tabs({1, 2}, 0), leaf(3)}, {1, 1}));
  const auto [x, y] = tab_at(host.main, 2);
  EXPECT_EQ(drag(x, y, 900, 15), DropZone::Join);
  EXPECT_EQ(ids_of(layout.root), (std::vector<uint64_t>{1, 3, 2}));
}

// The same in a floating window: the press that shows its hidden tab rebuilds the window
// from the layout, and the drag goes on there.
TEST_F(DockFrames, AHiddenTabOfAFloatingWindowIsDraggedWithThePressThatShowsIt) {
  layout.root = leaf(1);
  shell::FloatingWindow w;
  w.root = DockNode::split(SplitDirection::Horizontal, {tabs({3, 4}, 0), leaf(5)}, {1, 1});
  w.rect = {100, 100, 800, 400};
  layout.floating.push_back(w);
  start(layout.root);
  ASSERT_EQ(host.floating.size(), 1u);
  const auto [x, y] = tab_at(host.floating[0].state, 4);
  const auto [tx, ty] = tab_at(host.floating[0].state, 5);
  drag(x, y, tx + 60, ty);
  ASSERT_EQ(layout.floating.size(), 1u);
  EXPECT_EQ(ids_of(layout.floating[0].root), (std::vector<uint64_t>{3, 5, 4}));
}

TEST_F(DockFrames, DropOnTabRowJoins) {
  start(DockNode::split(SplitDirection::Horizontal, {leaf(1), leaf(2)}, {1, 1}));
  const auto [x, y] = tab_at(host.main, 2);
  EXPECT_EQ(drag(x, y, 300, 15), DropZone::Join);
  ASSERT_TRUE(layout.root.is_tabs());
  EXPECT_EQ(ids_of(layout.root), (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(layout.root.active, 1u);
  EXPECT_TRUE(toasts.empty());
}

TEST_F(DockFrames, DropOnBodyCentreSwapsAndKeepsSizes) {
  start(DockNode::split(SplitDirection::Horizontal, {leaf(1), leaf(2, "dom")}, {1, 3}));
  const auto [x, y] = tab_at(host.main, 2);
  EXPECT_EQ(drag(x, y, 150, 365), DropZone::Swap);
  ASSERT_TRUE(layout.root.is_split());
  EXPECT_EQ(ids_of(layout.root), (std::vector<uint64_t>{2, 1}));
  EXPECT_NEAR(layout.root.ratios[0], 0.25f, 0.01);
  EXPECT_EQ(toasts, std::vector<std::string>{"Panels swapped places."});
}

TEST_F(DockFrames, DropNearEdgeSplits) {
  start(DockNode::split(SplitDirection::Horizontal, {leaf(1), leaf(2), leaf(3)}, {1, 1, 1}));
  const auto [x, y] = tab_at(host.main, 3);
  EXPECT_EQ(drag(x, y, 200, 690), DropZone::Split);  // near the bottom of panel 1
  ASSERT_TRUE(layout.root.is_split());
  ASSERT_EQ(layout.root.children.size(), 2u);
  const DockNode& left = layout.root.children[0];
  ASSERT_TRUE(left.is_split());
  EXPECT_EQ(left.dir, SplitDirection::Vertical);
  EXPECT_EQ(ids_of(left), (std::vector<uint64_t>{1, 3}));
  EXPECT_NEAR(left.ratios[0], 0.5f, 0.01);
  EXPECT_EQ(ids_of(layout.root.children[1]), std::vector<uint64_t>{2});
}

TEST_F(DockFrames, HintNeedsEightPointsAndAnotherLeaf) {
  start(DockNode::split(SplitDirection::Horizontal, {leaf(1), leaf(2)}, {1, 1}));
  const shell::DockLayout before = layout;
  const auto [x, y] = tab_at(host.main, 2);
  frame(x, y, false);
  frame(x, y, true);
  frame(x, y + 5, true);
  EXPECT_FALSE(last.dragged);
  frame(x, y + 8, true);
  EXPECT_EQ(last.dragged, 2u);
  EXPECT_FALSE(last.hint);  // over its own leaf
  frame(x, y + 200, true);
  EXPECT_FALSE(last.hint);
  frame(x, y + 200, false);  // dropped on its own body: nothing moves
  EXPECT_EQ(layout, before);
  // The three texts the hint can show.
  EXPECT_STREQ(gui::dock::drop_zone_hint(DropZone::Join), "Drop here: join as a tab");
  EXPECT_STREQ(gui::dock::drop_zone_hint(DropZone::Swap), "Drop here: swap places");
  EXPECT_STREQ(gui::dock::drop_zone_hint(DropZone::Split), "Drop on this edge: split");
}

TEST(DropZones, Table) {
  // A 400 x 330 leaf whose tab row is 30 points high.
  const Rect r{100, 50, 500, 380};
  struct Case {
    float x, y;
    DropZone z;
  };
  for (Case c : {Case{300, 230, DropZone::Swap},
                 {110, 230, DropZone::Split},
                 {300, 60, DropZone::Join},
                 {300, 80, DropZone::Join},
                 {300, 80.5f, DropZone::Split},
                 {200, 155, DropZone::Swap},
                 {199.9f, 155, DropZone::Split}}) {
    EXPECT_EQ(gui::dock::drop_zone(r, c.x, c.y), c.z) << c.x << "," << c.y;
  }
  EXPECT_EQ(gui::dock::nearest_edge(r, 110, 230), gui::dock::Edge::Left);
  EXPECT_EQ(gui::dock::nearest_edge(r, 300, 375), gui::dock::Edge::Bottom);
}

TEST_F(DockFrames, CloseRules) {
  start(DockNode::split(SplitDirection::Horizontal, {leaf(1), leaf(2)}, {1, 1}));
  auto [cx, cy] = tab_at(host.main, 2, true);
  frame(cx, cy, false);
  frame(cx, cy, true);
  frame(cx, cy, false);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0], DockAction::close_panel(2));
  EXPECT_EQ(ids_of(layout.root), std::vector<uint64_t>{1});
  frame(cx, cy, false);

  // The last panel of the main window has no close button and ignores a middle click.
  EXPECT_EQ(host.main.main_tree().nodes[0].tab_right.size(), 1u);
  const auto [tx, ty] = tab_at(host.main, 1);
  const float right = host.main.main_tree().nodes[0].tab_right[0];
  for (int button : {0, 2}) {
    frame(right - 9, ty, false);
    frame(right - 9, ty, true, button);
    frame(right - 9, ty, false);
    frame(tx, ty, true, button);
    frame(tx, ty, false);
  }
  EXPECT_EQ(actions.size(), 1u);
  EXPECT_EQ(ids_of(layout.root), std::vector<uint64_t>{1});
}

TEST_F(DockFrames, FloatingTabsCloseAndHaveNoAddButton) {
  layout.root = leaf(1);
  shell::FloatingWindow w;
  w.root = leaf(3, "tape");
  w.rect = {700, 400, 400, 300};
  layout.floating.push_back(w);
  start(layout.root);
  ASSERT_EQ(host.floating.size(), 1u);
  // The floating tab row holds the tab and its close button, nothing after it.
  const auto& fleaf = host.floating[0].state.main_tree().nodes[0];
  EXPECT_GE(fleaf.rect.x0, 700.0f);
  const auto [cx, cy] = tab_at(host.floating[0].state, 3, true);
  frame(cx, cy, false);
  frame(cx, cy, true);
  frame(cx, cy, false);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0], DockAction::close_panel(3));
  EXPECT_TRUE(layout.floating.empty());
  EXPECT_TRUE(host.floating.empty());
}

TEST_F(DockFrames, ClosedWindowPanelsReturnToMain) {
  layout.root = leaf(1);
  shell::FloatingWindow w;
  w.root = DockNode::tabs({leaf(3).panels[0], leaf(4).panels[0]}, 0);
  layout.floating.push_back(w);
  start(layout.root);
  DockFrame f;
  f.closed_window = 0;
  ShowContext sc{layout, {}, ui, nullptr, {}, monitors, 1.0f};
  EXPECT_TRUE(host.sync(layout, sc, f).layout_changed);
  EXPECT_TRUE(layout.floating.empty());
  EXPECT_EQ(ids_of(layout.root).size(), 3u);
  EXPECT_TRUE(host.floating.empty());
}

TEST_F(DockFrames, TabDraggedOutOfTheAreaFloats) {
  start(DockNode::split(SplitDirection::Horizontal, {leaf(1), leaf(2)}, {1, 1}));
  const auto [x, y] = tab_at(host.main, 2);
  drag(x, y, 1250, 750);
  ASSERT_EQ(layout.floating.size(), 1u);
  EXPECT_EQ(ids_of(layout.floating[0].root), std::vector<uint64_t>{2});
  EXPECT_EQ(ids_of(layout.root), std::vector<uint64_t>{1});
  ASSERT_EQ(host.floating.size(), 1u);
  EXPECT_EQ(host.floating[0].window_id, gui::dock::derived_id("qx-float", 2));
}

// A tab torn out onto no monitor goes to monitor 0, 40 points in from the corner it
// was torn out at inside the main window, wherever that window stands.
TEST_F(DockFrames, TornOutOffEveryMonitorLandsOnMonitorZero) {
  monitors.clear();
  const auto torn_rect = [this](float wx, float wy) {
    layout = {};
    host = DockHost{};
    window_x = wx, window_y = wy;
    start(DockNode::split(SplitDirection::Horizontal, {leaf(1), leaf(2)}, {1, 1}));
    const auto [x, y] = tab_at(host.main, 2);
    drag(x, y, 1250, 750);
    EXPECT_EQ(layout.floating.size(), 1u);
    return layout.floating.empty() ? std::array<int32_t, 5>{}
                                   : std::array<int32_t, 5>{int32_t(layout.floating[0].monitor),
                                                            layout.floating[0].rect[0], layout.floating[0].rect[1],
                                                            layout.floating[0].rect[2], layout.floating[0].rect[3]};
  };
  const auto home = torn_rect(0, 0), away = torn_rect(300, 200);
  EXPECT_EQ(home[0], 0);
  EXPECT_EQ(away, home);
}

TEST_F(DockFrames, LastMainPanelStaysWhenDraggedOut) {
  start(leaf(1));
  const shell::DockLayout before = layout;
  const auto [x, y] = tab_at(host.main, 1);
  drag(x, y, 1250, 750);
  EXPECT_EQ(layout, before);
  EXPECT_TRUE(host.main.find_tab(1));
  EXPECT_EQ(host.main.surfaces.size(), 1u);
}

TEST_F(DockFrames, BodyScrollSurvivesMove) {
  scrolled_panel = 2;
  start(DockNode::split(SplitDirection::Horizontal, {leaf(1), leaf(2)}, {1, 1}));
  frame(-1000, -1000, false);
  frame(-1000, -1000, false);
  ASSERT_FLOAT_EQ(scroll_seen[2], 120.0f);
  const auto [x, y] = tab_at(host.main, 2);
  drag(x, y, 300, 15);
  ASSERT_TRUE(layout.root.is_tabs());
  scroll_seen.clear();
  frame(-1000, -1000, false);
  EXPECT_FLOAT_EQ(scroll_seen.at(2), 120.0f);
}

TEST_F(DockFrames, PlacingCommitsCancelsAndWaits) {
  start(DockNode::split(SplitDirection::Horizontal, {leaf(1), leaf(2)}, {1, 1}));
  placing = {"dom", 0, 0, 0};
  frame(300, 365, false);
  EXPECT_FALSE(placed.commit);
  frame(900, 900, true);  // outside every leaf: placing goes on
  frame(900, 900, false);
  EXPECT_FALSE(placed.commit);
  EXPECT_EQ(placing.mode, 0);
  frame(300, 365, true);
  ASSERT_TRUE(placed.commit);
  EXPECT_EQ(placed.target, 1u);
  EXPECT_EQ(placed.zone, PlacingZone::Tab);
  EXPECT_EQ(placing.mode, 2);
  frame(300, 365, false);

  placing = {"tape", 0, 0, 0};
  frame(20, 365, false);
  ImGui::GetIO().KeysDown[27] = true;
  frame(20, 365, false);
  ImGui::GetIO().KeysDown[27] = false;
  EXPECT_FALSE(placed.commit);
  EXPECT_EQ(placing.mode, 2);

  placing = {"tape", 0, 0, 0};
  frame(20, 365, false);
  frame(20, 365, true, 1);
  EXPECT_EQ(placing.mode, 2);
  frame(20, 365, false);

  placing = {"unknown", 0, 0, 0};
  frame(20, 365, false);
  EXPECT_EQ(placing.mode, 2);
}

// Both buttons clicked in one frame: a primary click on a zone still commits; one that
// meets no zone leaves the secondary click its cancel.
TEST_F(DockFrames, PlacingBothButtonsInOneFrame) {
  start(DockNode::split(SplitDirection::Horizontal, {leaf(1), leaf(2)}, {1, 1}));
  placing = {"tape", 0, 0, 0};
  frame(1250, 750, false);
  frame_buttons(1250, 750, 0b11);  // in the window, outside every leaf
  EXPECT_FALSE(placed.commit);
  EXPECT_EQ(placing.mode, 2);
  frame(1250, 750, false);

  placing = {"tape", 0, 0, 0};
  frame(300, 365, false);
  frame_buttons(300, 365, 0b11);
  ASSERT_TRUE(placed.commit);
  EXPECT_EQ(placed.target, 1u);
  EXPECT_EQ(placing.mode, 2);
}

TEST_F(DockFrames, DoubleClickOnTab) {
  auto with_instrument = [](uint64_t id, std::string kind) {
    DockNode n = leaf(id, std::move(kind));
    core::json_object_insert(n.panels[0].settings, "instrument", core::JsonValue::integer(1));
    return n;
  };
  layout.instruments.push_back({*core::symbol_from_text("BTCUSDT"), core::VenueCode::Binance});
  shell::FloatingWindow w;
  w.root = with_instrument(3, "chart");
  w.rect = {700, 400, 400, 300};
  layout.floating.push_back(w);
  start(DockNode::split(SplitDirection::Horizontal, {with_instrument(1, "chart"), with_instrument(2, "watchlist")},
                        {1, 1}));
  auto double_click = [&](float x, float y) {
    frame(x, y, false);
    frame(x, y, true);
    frame(x, y, false);
    frame(x, y, true);
    frame(x, y, false);
  };
  const auto [x1, y1] = tab_at(host.main, 1);
  double_click(x1, y1);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].kind, DockAction::Kind::AssetPopover);
  EXPECT_EQ(actions[0].panel, 1u);
  EXPECT_EQ(actions[0].instrument, 1u);
  EXPECT_FLOAT_EQ(actions[0].x, x1);
  EXPECT_FLOAT_EQ(actions[0].y, y1 + 18.0f);

  const auto [x2, y2] = tab_at(host.main, 2);  // a watchlist: nothing
  double_click(x2, y2);
  EXPECT_EQ(actions.size(), 1u);

  const auto [x3, y3] = tab_at(host.floating[0].state, 3);  // in a floating window: its settings
  double_click(x3, y3);
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[1], DockAction::of(DockAction::Kind::OpenPanelSettings, 3));
}

TEST_F(DockFrames, FloatingWindowPlacement) {
  layout.root = leaf(1);
  shell::FloatingWindow w;
  w.root = leaf(3, "tape");
  w.rect = {100, 120, 120, 90};  // smaller than a window may open
  layout.floating.push_back(w);
  start(layout.root);
  char name[64];
  std::snprintf(name, sizeof name, "x###qx-float%016llx", (unsigned long long)host.floating[0].window_id);
  ImGuiWindow* win = ImGui::FindWindowByName(name);
  ASSERT_TRUE(win);
  EXPECT_FLOAT_EQ(win->Pos.x, 100);
  EXPECT_FLOAT_EQ(win->Pos.y, 120);
  EXPECT_FLOAT_EQ(win->Size.x, 200);
  EXPECT_FLOAT_EQ(win->Size.y, 150);
  // Shown at 200 x 150, it is stored so.
  EXPECT_EQ(layout.floating[0].rect, (std::array<int32_t, 4>{100, 120, 200, 150}));
  EXPECT_TRUE(synced.layout_changed);

  // Two points of movement are not stored; three are.
  ImGui::SetWindowPos(name, ImVec2(102, 118));
  frame(-1000, -1000, false);
  EXPECT_FALSE(synced.layout_changed);
  EXPECT_EQ(layout.floating[0].rect, (std::array<int32_t, 4>{100, 120, 200, 150}));
  ImGui::SetWindowPos(name, ImVec2(103, 118));
  frame(-1000, -1000, false);
  EXPECT_TRUE(synced.layout_changed);
  EXPECT_EQ(layout.floating[0].rect, (std::array<int32_t, 4>{103, 118, 200, 150}));
  // The window keeps its id and place through the rebuilds that follow.
  const uint64_t id = host.floating[0].window_id;
  host.rebuild(layout);
  frame(-1000, -1000, false);
  EXPECT_EQ(host.floating[0].window_id, id);
  EXPECT_FALSE(synced.layout_changed);
}

TEST(DockOptionsOf, MainAndFloating) {
  const auto main = dock_options(false), floating = dock_options(true);
  EXPECT_TRUE(main.add_button && main.drop_hint && main.tear_out && main.close_buttons && main.context_menus);
  EXPECT_FALSE(floating.add_button || floating.drop_hint || floating.tear_out);
  EXPECT_TRUE(floating.close_buttons && floating.context_menus && floating.drag);
}

}  // namespace
}  // namespace qx::app
