// The layout side of the docking areas without drawing: conversions both
// ways, fingerprints, rebuilds, floating placement, tab titles, the widget
// table and placing zones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "app/dock/dock_convert.hpp"
#include "app/dock/dock_host.hpp"
#include "app/dock/tab_title.hpp"
#include "app/dock/tab_viewer.hpp"
#include "app/dock/tests/layout_builders.hpp"
#include "app/dock/widgets.hpp"
#include "scene/style.hpp"

namespace qx::app {
namespace {

using gui::dock::NodeKind;
using gui::dock::SplitDir;
using shell::DockNode;
using shell::DockPanel;
using shell::SplitDirection;

using namespace test;

// An n-way split becomes a chain of two-way splits, and the children of node i sit at 2i+1 and
// 2i+2. The node numbers below rely on that: what remains after the first child of the root is
// node 2, and its two sides are nodes 5 and 6.
TEST(DockConvert, LayoutToDockShapes) {
  {  // one panel
    auto s = dock_state_from_layout(leaf(7));
    ASSERT_EQ(s.main_tree().size(), 1u);
    EXPECT_EQ(s.main_tree().nodes[0].tabs, std::vector<uint64_t>{7});
  }
  // Both values end as 2 for three tabs: 2 is already the last index, and 7 is pulled back to it.
  for (uint64_t active : {2u, 7u}) {  // an active index past the end reads as the last tab
    auto s = dock_state_from_layout(tabs({1, 2, 3}, active));
    EXPECT_EQ(s.main_tree().nodes[0].tabs, (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(s.main_tree().nodes[0].active, 2u);
  }
  {  // ratios 1, 2, 1: 0.25, then 2/3 of the rest
    auto s = dock_state_from_layout(hsplit({leaf(1), leaf(2), leaf(3)}, {1, 2, 1}));
    const auto& t = s.main_tree();
    ASSERT_TRUE(t.nodes[0].is_split());
    EXPECT_EQ(t.nodes[0].dir, SplitDir::Right);
    // Each fraction is the first child's share of what is left at that node: 1 of 4 here, then 2
    // of the remaining 3 at node 2.
    EXPECT_FLOAT_EQ(t.nodes[0].fraction, 0.25f);
    EXPECT_EQ(t.nodes[1].tabs, std::vector<uint64_t>{1});
    ASSERT_TRUE(t.nodes[2].is_split());
    EXPECT_NEAR(t.nodes[2].fraction, 2.0f / 3.0f, 1e-6);
    EXPECT_EQ(t.nodes[5].tabs, std::vector<uint64_t>{2});
    EXPECT_EQ(t.nodes[6].tabs, std::vector<uint64_t>{3});
  }
  {  // 1000 : 1 is clamped to 0.98
    auto s = dock_state_from_layout(vsplit({leaf(1), leaf(2)}, {1000, 1}));
    EXPECT_EQ(s.main_tree().nodes[0].dir, SplitDir::Below);
    // 1000 / 1001 is about 0.999, past the upper limit, so the second panel still gets 2 % of the
    // height.
    EXPECT_FLOAT_EQ(s.main_tree().nodes[0].fraction, 0.98f);
  }
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // A zero sum, negative weights, non-finite weights and an empty list all fall back to equal
  // shares. For three children that is 1/3 at the root, then half of the remaining two thirds at
  // node 2.
  for (std::vector<float> bad : {std::vector<float>{0, 0, 0}, {-1, -2, -3}, {inf, nan, inf}, {}}) {
    auto s = dock_state_from_layout(hsplit({leaf(1), leaf(2), leaf(3)}, bad));
    EXPECT_NEAR(s.main_tree().nodes[0].fraction, 1.0f / 3.0f, 1e-6);
    EXPECT_FLOAT_EQ(s.main_tree().nodes[2].fraction, 0.5f);
  }
  {  // a vertical split as the first child stays inside the left half
    // Node 1 holds the nested split, so its children are nodes 3 and 4, while panel 3 stays at
    // node 2 as the other half of the root.
    auto s = dock_state_from_layout(hsplit({vsplit({leaf(1), leaf(2)}, {1, 1}), leaf(3)}, {1, 1}));
    const auto& t = s.main_tree();
    ASSERT_TRUE(t.nodes[1].is_split());
    EXPECT_EQ(t.nodes[1].dir, SplitDir::Below);
    EXPECT_EQ(t.nodes[3].tabs, std::vector<uint64_t>{1});
    EXPECT_EQ(t.nodes[4].tabs, std::vector<uint64_t>{2});
    EXPECT_EQ(t.nodes[2].tabs, std::vector<uint64_t>{3});
  }
  {  // a childless split as the root: one leaf without tabs
    // Node 0 exists even with nothing to show, so code that reads the root node needs no special
    // case for an empty layout.
    auto s = dock_state_from_layout(hsplit({}, {}));
    ASSERT_EQ(s.main_tree().size(), 1u);
    EXPECT_TRUE(s.main_tree().nodes[0].tabs.empty());
  }
}

// The way back from a dock tree to a layout node. The tree carries only panel ids, so the full
// panels come from the lookup, and an id the lookup does not hold is dropped from the result.
TEST(DockConvert, DockToLayoutClampsAndSkips) {
  PanelLookup known;
  for (uint64_t id : {1, 2, 3}) known[id] = panel(id);
  struct Case {
    float fraction;
    float want;
  };
  // A finite fraction is held within 0.01 and 0.99, an infinite one becomes an even split, and 0.3
  // passes through unchanged.
  for (Case c : {Case{0.003f, 0.01f}, {0.999f, 0.99f}, {std::numeric_limits<float>::infinity(), 0.5f}, {0.3f, 0.3f}}) {
    gui::dock::Tree t = gui::dock::Tree::with_leaf({1});
    t.split(0, SplitDir::Right, 0.5f, {2});
    // Written straight into the node after a valid split, so the out-of-range value reaches the
    // conversion whatever split() does with its own argument.
    t.nodes[0].fraction = c.fraction;
    auto n = dock_tree_to_layout_node(t, 0, known);
    ASSERT_TRUE(n && n->is_split());
    EXPECT_EQ(n->dir, SplitDirection::Horizontal);
    EXPECT_FLOAT_EQ(n->ratios[0], c.want);
    // The two ratios add up to 1: a fraction of 0.003 comes back as 0.01 and 0.99.
    EXPECT_FLOAT_EQ(n->ratios[1], 1.0f - c.want);
  }
  {  // a side holding only unknown panels gives way to the other
    gui::dock::Tree t = gui::dock::Tree::with_leaf({1});
    // Neither 99 nor 98 is in the lookup, so the lower side has nothing left. The result is the
    // plain leaf of panel 1, not a split with an empty child.
    t.split(0, SplitDir::Below, 0.5f, {99, 98});
    auto n = dock_tree_to_layout_node(t, 0, known);
    ASSERT_TRUE(n && n->is_leaf());
    EXPECT_EQ(n->panels[0].id, 1u);
  }
  {  // active 7 of three tabs
    gui::dock::Tree t = gui::dock::Tree::with_leaf({1, 2, 3});
    t.nodes[0].active = 7;
    auto n = dock_tree_to_layout_node(t, 0, known);
    ASSERT_TRUE(n && n->is_tabs());
    EXPECT_EQ(n->active, 2u);
  }
}

// Random layouts, checked against their own normalized form: every panel id
// in place and every ratio within 0.01 after layout -> dock -> layout. Shares
// stay inside the fraction clamps (nested splits turn, ratios 1..4).
void random_tree(std::mt19937& rng, DockNode& out, uint64_t& next, int depth,
                 SplitDirection dir = SplitDirection::Horizontal) {
  // From depth 3 on only a leaf or a tab group can be drawn, which ends the recursion. Above that,
  // two of the four outcomes make a split.
  std::uniform_int_distribution<int> pick(0, depth >= 3 ? 1 : 3);
  const int k = pick(rng);
  if (k == 0) {
    // The counter is shared by reference through the whole recursion, so no id occurs twice in a
    // tree and ids rise in layout order.
    out = leaf(next++);
  } else if (k == 1) {
    std::vector<uint64_t> ids;
    const int n = 2 + int(rng() % 3);
    for (int i = 0; i < n; ++i) ids.push_back(next++);
    out = tabs(ids, rng() % ids.size());
  } else {
    // Two to four children with weights 1 to 4 keep a first child's share between 1/13 (1 against
    // 4, 4, 4) and 4/5 (4 against 1), so no clamp alters a ratio and the 0.01 tolerance can hold.
    std::vector<DockNode> ch(2 + rng() % 3);
    std::vector<float> r;
    const SplitDirection inner =
        dir == SplitDirection::Horizontal ? SplitDirection::Vertical : SplitDirection::Horizontal;
    for (auto& c : ch) {
      // Children must turn the other way. A horizontal split of a and an even horizontal split of
      // b and c gives the same dock tree as one row with weights 2, 1, 1, so the way back could
      // not tell the two apart.
      random_tree(rng, c, next, depth + 1, inner);
      r.push_back(1.0f + float(rng() % 4));
    }
    out = DockNode::split(dir, std::move(ch), r);
  }
}

// Compares two trees node by node. The ratios are compared as they stand, so both sides must be
// normalized first. A failed ASSERT leaves only the current call, so the caller has to ask for
// fatal failures itself. Kinds and counts are asserted before the loops that index both sides.
void expect_same_shape(const DockNode& a, const DockNode& b) {
  ASSERT_EQ(a.kind, b.kind);
  if (a.is_split()) {
    ASSERT_EQ(a.dir, b.dir);
    ASSERT_EQ(a.children.size(), b.children.size());
    for (size_t i = 0; i < a.children.size(); ++i) {
      EXPECT_NEAR(a.ratios[i], b.ratios[i], 0.01);
      expect_same_shape(a.children[i], b.children[i]);
    }
    return;
  }
  ASSERT_EQ(a.panels.size(), b.panels.size());
  for (size_t i = 0; i < a.panels.size(); ++i) EXPECT_EQ(a.panels[i].id, b.panels[i].id);
  EXPECT_EQ(a.active, b.active);
}

TEST(DockConvert, RoundTripKeepsIdsAndRatios) {
  // The fixed seed makes a failing round repeatable with the same standard library. The
  // distribution used in random_tree may give other values under another one.
  std::mt19937 rng(20261218);
  for (int round = 0; round < 200; ++round) {
    shell::DockLayout l;
    uint64_t next = 1;
    random_tree(rng, l.root, next, 0, rng() % 2 ? SplitDirection::Vertical : SplitDirection::Horizontal);
    // Both trees are normalized before they are compared: the generated weights are 1 to 4, while
    // the way back yields shares that add up to 1.
    shell::layout_normalize(l);
    auto state = dock_state_from_layout(l.root);
    // The lookup is built from the layout the state came from, because the dock state itself knows
    // the panels by id only.
    auto back = dock_tree_to_layout_node(state.main_tree(), 0, layout_panel_lookup(l));
    ASSERT_TRUE(back);
    shell::DockLayout l2;
    l2.root = *back;
    shell::layout_normalize(l2);
    std::vector<uint64_t> ids1, ids2;
    shell::layout_collect_panel_ids(l.root, ids1);
    shell::layout_collect_panel_ids(l2.root, ids2);
    // The ids are compared in the order they are collected, so a panel that changed places fails
    // here as well as one that was lost.
    ASSERT_EQ(ids1, ids2) << "round " << round;
    expect_same_shape(l.root, l2.root);
    // An ASSERT inside expect_same_shape does not end this test. Without this check the loop would
    // go on and bury the first bad tree under later failures.
    if (HasFatalFailure()) return;
  }
}

// In a chain where the rest is the right child, node numbers double with each level, so 79 levels
// would overflow a 64-bit index. Past the limit the shape may change, but no panel may be lost.
TEST(DockConvert, LongRowsAndDeepSpiralsKeepEveryPanel) {
  // 80 panels side by side: a chain of 79 splits, cut off at the depth limit.
  std::vector<DockNode> row;
  for (uint64_t id = 1; id <= 80; ++id) row.push_back(leaf(id));
  shell::DockLayout l;
  l.root = hsplit(std::move(row), std::vector<float>(80, 1.0f));
  auto s = dock_state_from_layout(l.root);
  auto tabs = s.all_tabs();
  // No order is expected of the tabs once the chain is cut. After sorting, 80 entries with id at
  // position id - 1 prove that none is missing or doubled.
  std::sort(tabs.begin(), tabs.end());
  ASSERT_EQ(tabs.size(), 80u);
  for (uint64_t id = 1; id <= 80; ++id) EXPECT_EQ(tabs[id - 1], id);
  // Eighty leaves and 79 splits would make 159 nodes, so 200 leaves a little room but fails if the
  // count grows with the node numbers instead of the panels.
  EXPECT_LT(std::distance(s.main_tree().nodes.begin(), s.main_tree().nodes.end()), 200);
  auto back = dock_tree_to_layout_node(s.main_tree(), 0, layout_panel_lookup(l));
  ASSERT_TRUE(back);
  std::vector<uint64_t> ids;
  shell::layout_collect_panel_ids(*back, ids);
  EXPECT_EQ(ids.size(), 80u);

  // A spiral of 32 nested splits.
  DockNode spiral = leaf(100);
  // Runs from 99 down to 68, which is 32 splits around panel 100 and so 33 panels. Odd ids split
  // sideways and even ids downwards, so each level turns. The list copies the spiral so far before
  // the result replaces it.
  for (uint64_t id = 99; id >= 68; --id)
    spiral = id % 2 ? hsplit({leaf(id), spiral}, {1, 1}) : vsplit({leaf(id), spiral}, {1, 1});
  auto deep = dock_state_from_layout(spiral);
  EXPECT_EQ(deep.all_tabs().size(), 33u);
  EXPECT_NE(dock_state_fingerprint(deep.surfaces), 0u);
}

// The fingerprint has to change with tab order, shown tab and split fraction, and must not change
// with the computed rectangles. Each edit is made on its own copy of the state, so each comparison
// with f0 tests one difference.
TEST(DockConvert, FingerprintAndClosedPanels) {
  auto s = dock_state_from_layout(hsplit({tabs({1, 2}, 0), leaf(3)}, {1, 1}));
  const uint64_t f0 = dock_state_fingerprint(s.surfaces);
  gui::dock::layout_dock(s, {0, 0, 800, 600});  // rectangles are not structure
  EXPECT_EQ(dock_state_fingerprint(s.surfaces), f0);
  auto reordered = s;
  std::swap(reordered.main_tree().nodes[1].tabs[0], reordered.main_tree().nodes[1].tabs[1]);
  EXPECT_NE(dock_state_fingerprint(reordered.surfaces), f0);
  auto activated = s;
  activated.main_tree().nodes[1].active = 1;
  // Tab 2 is shown instead of tab 1 while the order stays the same, so a change of shown tab alone
  // counts as a change.
  EXPECT_NE(dock_state_fingerprint(activated.surfaces), f0);
  auto resized = s;
  resized.main_tree().nodes[0].fraction = 0.6f;
  EXPECT_NE(dock_state_fingerprint(resized.surfaces), f0);

  // Closing the only panel of a floating surface empties it; the main surface stays.
  gui::dock::Surface main;
  main.kind = gui::dock::SurfaceKind::Main;
  main.tree = gui::dock::Tree::with_leaf({5});
  gui::dock::Surface win;
  win.kind = gui::dock::SurfaceKind::Window;
  win.tree = gui::dock::Tree::with_leaf({6});
  // The flag marks the first surface of a pass and is cleared by the call that handles it. The
  // main surface therefore goes first: it reports true although its tree is left empty, while the
  // window after it reports false and turns Empty.
  bool first = true;
  EXPECT_TRUE(remove_closed_panels({5, 6}, first, main));
  EXPECT_FALSE(first);
  EXPECT_FALSE(remove_closed_panels({5, 6}, first, win));
  EXPECT_EQ(win.kind, gui::dock::SurfaceKind::Empty);
  EXPECT_TRUE(main.tree.empty());

  // Closing one side of a split moves the sibling up.
  gui::dock::Surface split;
  split.kind = gui::dock::SurfaceKind::Main;
  split.tree = s.main_tree();
  // The calls above left the flag false. It is set again because this surface starts a new pass.
  first = true;
  // Node 2 held only panel 3. Once it is gone, the tab group from node 1 takes over node 0, and
  // the tab order is kept.
  remove_closed_panels({3}, first, split);
  ASSERT_TRUE(split.tree.nodes[0].is_leaf());
  EXPECT_EQ(split.tree.nodes[0].tabs, (std::vector<uint64_t>{1, 2}));

  // The childless split in front is skipped, and the answer is the first tab in order, 4, not the
  // shown tab, 5.
  EXPECT_EQ(layout_first_panel_id(hsplit({hsplit({}, {}), tabs({4, 5}, 1)}, {1, 1})), 4u);
  std::vector<std::vector<uint64_t>> groups;
  collect_panel_id_groups(hsplit({tabs({1, 2}, 0), leaf(3)}, {1, 1}), groups);
  EXPECT_EQ(groups, (std::vector<std::vector<uint64_t>>{{1, 2}, {3}}));
  // The order of the two ids does not matter: 2 and 1 share the first group. Panels 1 and 3 sit in
  // different groups, so there is no result.
  EXPECT_EQ(find_group_with_both(groups, 2, 1)->first, 0u);
  EXPECT_FALSE(find_group_with_both(groups, 1, 3));
}

// A rebuild matches the layout's floating windows with those the host already holds, so the host
// has to be rebuilt after each edit for the next step to have the right old windows to match.
TEST(DockHostRebuild, WindowIdsFollowFirstPanels) {
  shell::DockLayout l;
  l.root = hsplit({leaf(1), leaf(2), leaf(3)}, {1, 1, 1});
  DockHost host;
  host.rebuild(l);
  EXPECT_TRUE(host.floating.empty());

  ASSERT_TRUE(shell::layout_float_panel(l, 2, 0, 10, 10, 300, 200));
  host.rebuild(l);
  ASSERT_EQ(host.floating.size(), 1u);
  EXPECT_EQ(host.floating[0].window_id, gui::dock::derived_id("qx-float", 2));
  host.rebuild(l);
  EXPECT_EQ(host.floating[0].window_id, gui::dock::derived_id("qx-float", 2));

  // A window whose tabs came from one old window: the first keeps its id, the
  // second gets the id its first panel gives.
  ASSERT_TRUE(shell::layout_add_tab(l, 2, panel(9)));
  host.rebuild(l);
  const uint64_t kept = host.floating[0].window_id;
  shell::FloatingWindow second;
  second.root = l.floating[0].root;
  l.floating.push_back(second);
  l.floating[0].root = leaf(2);
  l.floating[1].root = leaf(9);
  // Both new windows have a tab from the same old window, so both could claim its id. Only one may
  // have it, since the id is part of the ImGui window name and two equal names would be one
  // window.
  host.rebuild(l);
  ASSERT_EQ(host.floating.size(), 2u);
  EXPECT_EQ(host.floating[0].window_id, kept);
  EXPECT_NE(host.floating[1].window_id, kept);
  EXPECT_EQ(host.floating[1].window_id, gui::dock::derived_id("qx-float", 9));
  // A rebuild must also refresh the stored fingerprint, so that it describes the main surface just
  // built.
  EXPECT_EQ(host.main_fingerprint, dock_state_fingerprint(host.main.surfaces));
}

TEST(FloatingPlacement, OnMonitorAndBack) {
  const std::vector<gui::MonitorInfo> mons = {{0, 0, 1920, 1080, 1.0}, {1920, 0, 2880, 1620, 1.5}};
  // 150 % display, physical offset (300, 150), 900 x 600 physical pixels.
  const float p = 1.5f;
  // The last argument turns points into physical pixels, and the monitor's own scale turns those
  // into stored units relative to its corner. With 1.5 for both, the offset 300, 150 is stored as
  // 200, 100 and the size 900 x 600 as 600 x 400.
  auto on = floating_rect_on_monitor(mons, (1920 + 300) / p, 150 / p, (1920 + 1200) / p, 750 / p, p);
  ASSERT_TRUE(on);
  EXPECT_EQ(*on, (Placement{1, 200, 100, 600, 400}));
  // Nothing is stored for a window half a point wide, for one outside both monitors, for a
  // coordinate that is not a number, or when there are no monitors.
  EXPECT_FALSE(floating_rect_on_monitor(mons, 10, 10, 10.5f, 100, 1.0f));
  EXPECT_FALSE(floating_rect_on_monitor(mons, -900, -900, -500, -500, 1.0f));
  EXPECT_FALSE(floating_rect_on_monitor(mons, std::nanf(""), 0, 100, 100, 1.0f));
  EXPECT_FALSE(floating_rect_on_monitor({}, 0, 0, 100, 100, 1.0f));
  // A scale of 0.25 counts as 0.5.
  auto low = floating_rect_on_monitor({{0, 0, 1000, 1000, 0.25}}, 100, 100, 300, 200, 1.0f);
  // With 0.5 as the divisor, the offset 100 becomes 200 and the size 200 x 100 becomes 400 x 200.
  // Dividing by 0.25 would give twice as much.
  EXPECT_EQ(*low, (Placement{0, 200, 200, 400, 200}));

  // Shown from the stored placement and stored again, a window stays where it was.
  for (float ppp : {1.0f, 1.25f, 1.5f, 2.0f}) {
    // The odd numbers do not divide evenly: 13 at scale 1.5 is 19.5 physical pixels. The 2 x 2
    // window covers the very small sizes.
    for (Placement stored : {Placement{0, 40, 60, 800, 500}, Placement{1, 13, 7, 641, 479}, Placement{1, 0, 0, 2, 2}}) {
      Placement now = stored;
      for (int restart = 0; restart < 5; ++restart) {
        const gui::dock::Rect r = floating_rect_to_points(mons, now, ppp);
        auto again = floating_rect_on_monitor(mons, r.x0, r.y0, r.x1, r.y1, ppp);
        ASSERT_TRUE(again) << ppp;
        // Each round starts from the result of the one before, so a rounding error of one unit per
        // restart would add up and show after five.
        now = *again;
      }
      EXPECT_EQ(now, stored) << "ppp " << ppp;
    }
  }
  // A difference of two units in position or size is ignored and three count as a move. Another
  // monitor counts even when the four numbers are equal.
  EXPECT_FALSE(placement_moved({0, 10, 10, 100, 100}, {0, 12, 8, 102, 98}));
  EXPECT_TRUE(placement_moved({0, 10, 10, 100, 100}, {0, 13, 10, 100, 100}));
  EXPECT_TRUE(placement_moved({0, 10, 10, 100, 100}, {1, 10, 10, 100, 100}));
}

TEST(TabTitles, Table) {
  shell::DockLayout l;
  DockPanel chart = panel(1, "chart");
  core::json_object_insert(chart.settings, "title", core::JsonValue::string("BTC 1m"));
  core::json_object_insert(chart.settings, "instrument", core::JsonValue::integer(1));
  DockPanel watch = panel(2, "watchlist");
  core::json_object_insert(watch.settings, "instrument", core::JsonValue::integer(1));
  DockPanel tape = panel(3, "tape");
  core::json_object_insert(tape.settings, "instrument", core::JsonValue::integer(2));
  DockPanel linked = panel(4, "dom");
  linked.link = 2;
  DockPanel orphan = panel(5, "dom");
  orphan.link = 7;
  l.root = hsplit({DockNode::leaf(chart), DockNode::leaf(watch), DockNode::leaf(tape), DockNode::leaf(linked),
                   DockNode::leaf(orphan)},
                  {1, 1, 1, 1, 1});
  // The instrument setting counts from 1 in this list, so 1 is BTCUSDT and 2 is ETHUSDT.
  l.instruments.push_back({*core::symbol_from_text("BTCUSDT"), core::VenueCode::Binance});
  l.instruments.push_back({*core::symbol_from_text("ETHUSDT"), core::VenueCode::BinanceUsdm});
  shell::layout_normalize(l);
  // Removed after normalizing, so that group 7 is surely absent when the titles are read and panel
  // 5 links to a group the layout does not have.
  l.links.erase(std::remove_if(l.links.begin(), l.links.end(), [](const shell::LinkGroup& g) { return g.id == 7; }),
                l.links.end());

  // Panels 1 and 3 both have a route to the same account. The two account lists differ only in the
  // last flag, which takes the LIVE mark away when set.
  const std::vector<AccountRoute> routes = {{1, true, "acc"}, {3, true, "acc"}};
  const std::vector<AccountState> live = {{"acc", true, false}};
  const std::vector<AccountState> killed = {{"acc", true, true}};
  const OrderContext ctx{routes, live};
  EXPECT_EQ(panel_tab_title(l, ctx, 1).text, "LIVE  BTC 1m  BTCUSDT \u00B7 Binance (public data)");
  EXPECT_EQ(panel_tab_title(l, OrderContext{routes, killed}, 1).text, "BTC 1m  BTCUSDT \u00B7 Binance (public data)");
  EXPECT_EQ(panel_tab_title(l, OrderContext{}, 1).text, "BTC 1m  BTCUSDT \u00B7 Binance (public data)");
  // The watchlist has an instrument in its settings too, yet its title leaves it out.
  EXPECT_EQ(panel_tab_title(l, ctx, 2).text, "Watchlist");
  EXPECT_EQ(panel_tab_title(l, ctx, 3).text, "Tape  ETHUSDT \u00B7 a feed");  // never LIVE
  const auto t4 = panel_tab_title(l, ctx, 4);
  EXPECT_EQ(t4.text, "DOM");
  ASSERT_TRUE(t4.bullet);
  // The top byte is the alpha, so the group colour is made fully opaque whatever its table entry
  // holds there.
  EXPECT_EQ(*t4.bullet, shell::link_group_color(2) | 0xFF000000u);
  EXPECT_FALSE(panel_tab_title(l, ctx, 5).bullet);
  // An id that is not in the layout gets a general title, so a tab without its panel still has
  // something to show.
  EXPECT_EQ(panel_tab_title(l, ctx, 77).text, "Panel");
}

TEST(Placing, ZonesAndCommit) {
  const std::vector<DockLeafRect> leaves = {{1, {0, 0, 400, 300}}, {2, {400, 0, 800, 300}}};
  struct Case {
    float x, y;
    std::optional<PlacingZone> z;
    // Position in the list of leaves, not a panel id: 1 means the leaf of panel 2. It is not read
    // where no zone is expected.
    uint64_t leaf;
  };
  // The point at 0.27 of the width is 108 points into a 400-point leaf and still counts as the
  // left edge, while the centre means a tab. At x = 900 the pointer is past both leaves.
  for (Case c : {Case{200, 150, PlacingZone::Tab, 0},
                 {0.27f * 400, 150, PlacingZone::Left, 0},
                 {10, 10, PlacingZone::Left, 0},  // as near the left as the top: left wins
                 {390, 150, PlacingZone::Right, 0},
                 {200, 5, PlacingZone::Top, 0},
                 {200, 295, PlacingZone::Bottom, 0},
                 {600, 150, PlacingZone::Tab, 1},
                 {900, 150, std::nullopt, 0}}) {
    auto h = placing_hovered_zone(leaves, c.x, c.y);
    ASSERT_EQ(h.has_value(), c.z.has_value()) << c.x << "," << c.y;
    if (!h) continue;
    EXPECT_EQ(h->zone, *c.z) << c.x << "," << c.y;
    EXPECT_EQ(h->leaf, c.leaf);
  }

  shell::DockLayout l;
  l.root = hsplit({leaf(1), leaf(2)}, {1, 1});
  const WidgetChoice* heat = find_widget("heatmap");
  ASSERT_TRUE(heat);
  // Here the target is a panel id, unlike the list position checked above. The new panel brings
  // its own id, 3, by which it is found afterwards.
  auto ok = commit_placing(l, "heatmap", 1, PlacingZone::Right, new_widget_panel(*heat, 3, core::JsonValue::object()));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "Heatmap (resting orders) added.");
  const DockPanel* made = shell::layout_find_panel(l, 3);
  ASSERT_TRUE(made);
  // A widget's key is not its panel kind: the heatmap is a chart whose chart_type setting selects
  // the drawing.
  EXPECT_EQ(made->kind, "chart");
  EXPECT_EQ(core::json_object_get(made->settings, "chart_type")->s, "resting_orders");
  auto tab = commit_placing(l, "dom", 2, PlacingZone::Tab, new_widget_panel(*find_widget("dom"), 4, {}));
  ASSERT_TRUE(tab);
  // Placing on the Tab zone turns the single leaf of panel 2 into a tab group that also holds
  // panel 4.
  EXPECT_TRUE(shell::leaf_of_mut(l, 4)->is_tabs());

  const shell::DockLayout before = l;
  // There is no panel 42, so the commit fails, and a failed commit must leave the layout exactly
  // as it was.
  auto bad = commit_placing(l, "tape", 42, PlacingZone::Left, new_widget_panel(*find_widget("tape"), 5, {}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("Could not add it: ", 0), 0u);
  EXPECT_EQ(l, before);
  // The target, panel 1, exists here, so it is the unknown widget key alone that makes the commit
  // fail.
  EXPECT_EQ(commit_placing(l, "nope", 1, PlacingZone::Tab, panel(6)).error(), "Could not add it: no widget nope");
  EXPECT_FALSE(find_widget("Chart"));
  EXPECT_EQ(kWidgetChoices.size(), 12u);
}

TEST(TabMenus, SwapLabelsAndStyle) {
  shell::DockLayout l;
  l.root = hsplit({leaf(4, "chart"), leaf(5, "dom"), leaf(7, "chart"), leaf(9, "chart")}, {1, 1, 1, 1});
  // The panel itself is not offered and not counted, which makes panel 9 the second chart, not the
  // third. A kind with a single candidate, like the dom, gets no number.
  const auto e = swap_place_entries(l, 7);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].label, "chart 1");
  EXPECT_EQ(e[1].label, "dom");
  EXPECT_EQ(e[2].label, "chart 2");
  EXPECT_EQ(e[2].panel_id, 9u);

  // Overlay: the accent at alpha 90, premultiplied.
  const auto s = dock_style_from_theme(nullptr, 0xFF8000);
  // Each channel is multiplied by 90 / 255: red 255 gives 90, green 128 gives 45 and blue stays 0.
  // Red is packed into the lowest byte and alpha into the highest.
  EXPECT_EQ(s.overlay, (90u << 24) | (0u << 16) | (45u << 8) | 90u);
  const auto themed = dock_style_from_theme(scene::theme_by_name("midnight"), 0xFF8000);
  EXPECT_EQ(themed.body, 0xFF1C1410u);  // the theme's 0x10141C, opaque
  EXPECT_EQ(themed.tab_inactive, 0xFF140E0Bu);
  // The custom theme keeps the widget's own colours.
  EXPECT_EQ(s.body, gui::dock::DockStyle{}.body);
  EXPECT_EQ(s.tab_active, gui::dock::DockStyle{}.tab_active);
}

}  // namespace
}  // namespace qx::app

namespace qx::app {
namespace {

// Records the entries drawn, opens the submenus it is told to and clicks the entry of one label.
class FakeMenu final : public MenuUi {
 public:
  std::vector<std::string> open;  // submenus to open
  std::string click;              // label to click
  std::vector<std::string> lines;
  int closes = 0;

  bool button(const char* label, const char* hover) override {
    lines.push_back(std::string("button ") + label + (hover ? std::string(" | ") + hover : ""));
    return click == label;
  }
  bool selectable(const char* label, bool selected, std::optional<uint32_t> color) override {
    char c[16] = "";
    // Alpha is masked off and the value printed as stored, so with red in the lowest byte the last
    // two digits are the red ones.
    if (color) std::snprintf(c, sizeof c, " #%06X", unsigned(*color & 0xFFFFFF));
    lines.push_back(std::string(selected ? "[x] " : "[ ] ") + label + c);
    return click == label;
  }
  bool begin_menu(const char* label) override {
    lines.push_back(std::string("menu ") + label);
    // A submenu that is not listed as open reports false, so its entries are not drawn and no
    // "end" line is recorded.
    return std::find(open.begin(), open.end(), label) != open.end();
  }
  void end_menu() override { lines.push_back("end"); }
  void separator() override { lines.push_back("---"); }
  void text(const char* line, bool weak) override { lines.push_back(std::string(weak ? "weak " : "text ") + line); }
  void min_width(float w) override { lines.push_back("width " + std::to_string(int(w))); }
  void close() override { ++closes; }
};

// Five single panels shared by the menu tests: three charts to be numbered, a dom linked to group
// 2, and a tape in group 10, which matches no entry of the link menu.
shell::DockLayout menu_layout() {
  shell::DockLayout l;
  DockPanel linked = panel(5, "dom");
  linked.link = 2;
  DockPanel far = panel(6, "tape");
  far.link = 10;
  l.root = hsplit({leaf(4, "chart"), DockNode::leaf(linked), leaf(7, "chart"), leaf(9, "chart"), DockNode::leaf(far)},
                  {1, 1, 1, 1, 1});
  return l;
}

TEST(TabMenus, EntriesInOrder) {
  const shell::DockLayout l = menu_layout();
  std::vector<DockAction> actions;
  FakeMenu m;
  // The last argument says whether the tab sits in a floating window. The submenus stay closed, so
  // only their names appear, and the section after the last separator depends on the kind of
  // panel.
  tab_context_menu(m, 5, l, actions, false);
  const std::vector<std::string> want = {
      "button Settings...",
      "menu Link to",
      "menu Swap places with",
      "---",
      "button Suggest a change to this tool... | Tell us what you would change or add here",
      "button Split right",
      "button Split down",
      "button Move to its own window",
      "---",
      "button Save as template...",
      "button Apply a template...",
      "button Copy template link",
      "---",
      "button Center"};
  EXPECT_EQ(m.lines, want);
  EXPECT_TRUE(actions.empty());

  FakeMenu chart;
  tab_context_menu(chart, 4, l, actions, true);
  // Separators count as lines too, so index 7 is the entry that reads "Move to its own window" for
  // a tab in the main area.
  EXPECT_EQ(chart.lines[7], "button Put back in main window");
  EXPECT_EQ(std::vector<std::string>(chart.lines.end() - 3, chart.lines.end()),
            (std::vector<std::string>{"button Fit to screen", "button Scroll to now", "button DOM on chart"}));
  FakeMenu tape;
  tab_context_menu(tape, 6, l, actions, false);
  EXPECT_EQ(tape.lines.back(), "button Copy template link");

  shell::DockLayout single;
  single.root = leaf(1, "Chart");  // a kind differing only in case gets no kind section
  FakeMenu one;
  tab_context_menu(one, 1, single, actions, false);
  // With one panel in the layout there is nothing to swap with, so the submenu is left out
  // altogether.
  EXPECT_EQ(std::count(one.lines.begin(), one.lines.end(), "menu Swap places with"), 0);
  EXPECT_EQ(one.lines.back(), "button Copy template link");
}

TEST(TabMenus, EachEntryQueuesOneAction) {
  const shell::DockLayout l = menu_layout();
  struct Case {
    std::vector<std::string> open;
    std::string click;
    DockAction want;
  };
  auto set_link = [](uint64_t p, bool linked, uint8_t g) {
    DockAction a = DockAction::of(DockAction::Kind::SetLink, p);
    a.linked = linked;
    a.group = g;
    return a;
  };
  auto swap = [](uint64_t a, uint64_t b) {
    DockAction x = DockAction::of(DockAction::Kind::SwapPanels, a);
    x.other = b;
    return x;
  };
  // All cases use panel 7, a chart, so that "DOM on chart" is offered and "chart 2" means panel 9.
  // The two entries that act on all links carry panel 0 instead of 7.
  const std::vector<Case> cases = {
      {{}, "Settings...", DockAction::of(DockAction::Kind::OpenPanelSettings, 7)},
      {{}, "Split right", DockAction::run_command(7, "panel.split_right")},
      {{}, "Split down", DockAction::run_command(7, "panel.split_down")},
      {{}, "Move to its own window", DockAction::run_command(7, "panel.float")},
      {{}, "Copy template link", DockAction::run_command(7, "template.share")},
      {{}, "Suggest a change to this tool...", DockAction::run_command(7, "help.suggest_tool")},
      {{}, "DOM on chart", DockAction::panel_command(7, "chart.toggle_orderbook")},
      {{"Link to"}, "Not linked", set_link(7, false, 0)},
      {{"Link to"}, "\u2022 sky blue", set_link(7, true, 2)},
      {{"Link to"}, "Unlink all", DockAction::run_command(0, "link.clear")},
      {{"Link to"}, "Link all panels on this tab", DockAction::run_command(0, "link.all")},
      {{"Swap places with"}, "chart 2", swap(7, 9)},
      {{"Swap places with"}, "dom", swap(7, 5)},
  };
  for (const auto& c : cases) {
    // A fresh list and menu for each case tie the one action and the one close to the entry
    // clicked. A label that is not drawn gives none, and one drawn twice gives two.
    std::vector<DockAction> actions;
    FakeMenu m;
    m.open = c.open;
    m.click = c.click;
    tab_context_menu(m, 7, l, actions, false);
    ASSERT_EQ(actions.size(), 1u) << c.click;
    EXPECT_EQ(actions[0], c.want) << c.click;
    EXPECT_EQ(m.closes, 1) << c.click;
  }
}

TEST(TabMenus, LinkMarks) {
  const shell::DockLayout l = menu_layout();
  std::vector<DockAction> actions;
  FakeMenu dom;
  link_menu(dom, l, 5, actions);
  EXPECT_EQ(dom.lines[0], "[ ] Not linked");
  EXPECT_EQ(dom.lines[2], "[x] \u2022 sky blue #E9B456");  // #56B4E9 with red in the lowest byte
  FakeMenu far;                                            // group 10: nothing selected
  link_menu(far, l, 6, actions);
  // The second character is x only in entries recorded as selected, so this counts check marks
  // whatever else the menu draws.
  EXPECT_EQ(std::count_if(far.lines.begin(), far.lines.end(), [](const std::string& s) { return s[1] == 'x'; }), 0);
  FakeMenu none;
  link_menu(none, l, 4, actions);
  EXPECT_EQ(none.lines[0], "[x] Not linked");
  EXPECT_EQ(none.lines.size(), 12u);
}

TEST(WidgetPicker, ChoicesAndMarketInformation) {
  DockUiState ui;
  std::vector<DockAction> actions;
  FakeMenu m;
  add_widget_picker(m, ui, actions);
  EXPECT_EQ(m.lines[0], "width 220");
  EXPECT_EQ(m.lines[1], "text Add a widget");
  EXPECT_EQ(m.lines[2], "weak Pick one, then click where it goes.");
  EXPECT_EQ(m.lines[5], "button Candles only | A clean chart without the buying and selling columns");
  EXPECT_EQ(m.lines.back(), "button Options flow");
  // Four lines come before the choices, then one button for each of the 12 widgets, two more lines
  // and nine market entries.
  EXPECT_EQ(m.lines.size(), 4u + 12u + 2u + 9u);

  FakeMenu pick;
  pick.click = "Candles only";
  add_widget_picker(pick, ui, actions);
  // Picking a widget only notes its key in the shared UI state and queues no action, since its
  // place is still to be chosen.
  EXPECT_EQ(ui.pending_widget, "chart_plain");
  pick.click = "DOM";
  // Stands for a value left by an earlier pick. The next pick must reset it to 0, or it would
  // carry over to the wrong widget.
  ui.pending_value = 5;
  add_widget_picker(pick, ui, actions);
  EXPECT_EQ(ui.pending_widget, "dom");
  EXPECT_EQ(ui.pending_value, 0u);
  EXPECT_TRUE(actions.empty());

  FakeMenu flow;
  flow.click = "Options flow";
  add_widget_picker(flow, ui, actions);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0], DockAction::run_command(0, "options_flow.open"));
  // A market entry runs its command at once and leaves the widget picked before it untouched.
  EXPECT_EQ(ui.pending_widget, "dom");
}

}  // namespace
}  // namespace qx::app
