/*
 * Checks how pane weights change when a divider is dragged, when saved settings are loaded and
 * when two layouts are merged. Each test builds a PaneHost or PaneLayout by hand, calls one
 * operation and reads back the entries. needs_rebuild tells whether the call changed anything.
 */
#include "scene/panes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace qx::scene {
namespace {

PaneHost two_panes() {
  PaneHost h;
  h.laid_out = h.shown = true;
  h.geometry.count = 2;
  h.geometry.ids = {1, 2, 0, 0};
  h.geometry.bounds = {100, 300, 500, 0, 0};
  return h;
}

TEST(PaneLayout, DividerDragsKeepThePairSum) {
  struct Case {
    float d, a, b;
  };
  // The two panes span 400 px and weigh 2 together, so 100 px moves 100 / 400 * 2 = 0.5 of weight.
  // The larger drags stop at 0.25, a quarter of the average weight.
  for (Case c : {Case{100, 1.5f, 0.5f}, {300, 1.75f, 0.25f}, {-1000, 0.25f, 1.75f}}) {
    PaneHost h = two_panes();
    const float w[2] = {1, 1};
    pane_drag_divider(h, 1, w, c.d);
    ASSERT_EQ(h.layout.count, 2);
    EXPECT_FLOAT_EQ(h.layout.entries[0].weight, c.a) << c.d;
    EXPECT_FLOAT_EQ(h.layout.entries[1].weight, c.b) << c.d;
    EXPECT_TRUE(h.needs_rebuild);
  }
  PaneHost h = two_panes();
  const float w[2] = {1, 1};
  // Dividers 0 and 2 are the outer edges of the stack, with a pane on one side only, so dragging
  // them does nothing.
  for (uint32_t i : {0u, 2u}) pane_drag_divider(h, i, w, 50);
  pane_drag_divider(h, 1, w, NAN);
  h.shown = false;
  pane_drag_divider(h, 1, w, 50);
  EXPECT_FALSE(h.needs_rebuild);
  EXPECT_FALSE(pane_geometry(h));
  h.shown = true;
  EXPECT_TRUE(pane_geometry(h));
}

// Two light panes beside a heavy one: the Part's least weight (a quarter of the
// average) is more than the pair weighs, and a drag must not give the lower one a
// negative weight (a pane drawn upside down, saved as a weight the reader refuses).
TEST(PaneLayout, ALightPairNeverTurnsNegative) {
  // The average is about 16.7 and a quarter of it about 4.2, far above the pair's 0.1. The least
  // weight must then drop to half the pair, so the checks below leave only an even split.
  for (float d : {100.0f, -100.0f, 1e4f}) {
    PaneHost h;
    h.laid_out = h.shown = true;
    h.geometry.count = 3;
    h.geometry.ids = {1, 2, 3, 0};
    h.geometry.bounds = {100, 200, 300, 500, 0};
    const float w[3] = {0.05f, 0.05f, 50};
    pane_drag_divider(h, 1, w, d);
    ASSERT_EQ(h.layout.count, 3) << d;
    EXPECT_GE(h.layout.entries[0].weight, 0.05f) << d;
    EXPECT_GE(h.layout.entries[1].weight, 0.05f) << d;
    EXPECT_FLOAT_EQ(h.layout.entries[0].weight + h.layout.entries[1].weight, 0.1f) << d;
    EXPECT_FLOAT_EQ(h.layout.entries[2].weight, 50) << d;
  }
}

TEST(PaneLayout, SettingsAndMerging) {
  PaneHost h;
  // Zero, negative and NaN weights become 1, and 100 is capped at 50. The second entry for id 1 is
  // dropped, so the first one wins.
  const std::vector<std::pair<int, float>> pairs = {{1, 0}, {2, -1}, {3, NAN}, {4, 100}, {1, 7}};
  pane_layout_set(h, pairs);
  ASSERT_EQ(h.layout.count, 4);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(h.layout.entries[k].weight, 1.0f);
  EXPECT_EQ(h.layout.entries[3].weight, 50.0f);
  EXPECT_TRUE(h.needs_rebuild);
  h.needs_rebuild = false;
  // Loading the same pairs again must not ask for a rebuild, even though the input holds a NaN,
  // which never equals itself.
  pane_layout_set(h, pairs);
  EXPECT_FALSE(h.needs_rebuild);

  std::vector<std::pair<int, float>> many;
  for (int id = 0; id < 13; ++id) many.push_back({id + 10, 1});
  pane_layout_set(h, many);
  EXPECT_EQ(h.layout.count, 12);
  EXPECT_EQ(h.layout.entries[11].id, 21);

  PaneLayout l;
  l.count = 2;
  l.entries[0] = {2, 3.0f};
  l.entries[1] = {7, 0.5f};
  const uint8_t ids[2] = {5, 2};
  const float ws[2] = {1.2f, 0.8f};
  // The given ids come first in their own order with their new weights, so id 2 loses its old 3.0.
  // Id 7 is not named and is kept after them.
  EXPECT_EQ(pane_layout_merge(l, ids, ws), 3);
  EXPECT_EQ(l.entries[0].id, 5);
  EXPECT_EQ(l.entries[0].weight, 1.2f);
  EXPECT_EQ(l.entries[1].id, 2);
  EXPECT_EQ(l.entries[1].weight, 0.8f);
  EXPECT_EQ(l.entries[2].id, 7);
  EXPECT_EQ(l.entries[2].weight, 0.5f);
  PaneLayout n = l;
  n.entries[0].weight = NAN;
  EXPECT_FALSE(pane_layout_eq(n, n));
}

}  // namespace
}  // namespace qx::scene
