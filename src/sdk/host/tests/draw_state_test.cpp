// A chart's drawing state: default tool styles, the bounded undo history,
// the drawing commands, the demonstration sets and the tester's fixture.
#include "sdk/host/draw_state.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace qx::sdk {
namespace {

using scene::DrawingKind;

constexpr scene::Rgba rgb(uint8_t r, uint8_t g, uint8_t b) {
  return uint32_t{r} | uint32_t{g} << 8 | uint32_t{b} << 16 | 0xFF000000u;
}

TEST(DrawState, DefaultStylesOfEveryTool) {
  const struct {
    DrawingKind kind;
    scene::Rgba color;
    float width;
    uint8_t dash, left, right, fill;
  } table[] = {
      {DrawingKind::Trend, rgb(86, 180, 233), 2, 0, 0, 0, 0},
      {DrawingKind::HLine, rgb(233, 185, 73), 2, 0, 1, 1, 0},
      {DrawingKind::VLine, rgb(127, 178, 255), 1, 1, 0, 0, 0},
      {DrawingKind::Ray, rgb(86, 180, 233), 2, 0, 0, 1, 0},
      {DrawingKind::Extended, rgb(86, 180, 233), 2, 0, 1, 1, 0},
      {DrawingKind::Rect, rgb(86, 180, 233), 1, 0, 0, 0, 1},
      {DrawingKind::Fib, rgb(125, 133, 144), 1, 0, 0, 0, 1},
      {DrawingKind::Measure, rgb(86, 180, 233), 1, 0, 0, 0, 1},
      {DrawingKind::Text, rgb(216, 220, 226), 2, 0, 0, 0, 0},
      {DrawingKind::HRay, rgb(233, 185, 73), 2, 0, 0, 1, 0},
      {DrawingKind::Arrow, rgb(86, 180, 233), 2, 0, 0, 0, 0},
      {DrawingKind::Channel, rgb(86, 180, 233), 2, 0, 0, 0, 0},
      {DrawingKind::FibExt, rgb(125, 133, 144), 1, 0, 0, 0, 1},
      {DrawingKind::Position, rgb(86, 180, 233), 1, 0, 0, 0, 1},
  };
  DrawState s;
  for (const auto& c : table) {
    const scene::DrawingStyle st = drawstate_style_for(s, c.kind);
    const int k = static_cast<int>(c.kind);
    EXPECT_EQ(st.color, c.color) << k;
    EXPECT_EQ(st.width, c.width) << k;
    EXPECT_EQ(st.dash, c.dash) << k;
    EXPECT_EQ(st.extend_left, c.left) << k;
    EXPECT_EQ(st.extend_right, c.right) << k;
    EXPECT_EQ(st.fill, c.fill) << k;
    EXPECT_EQ(st.labels, 1) << k;
  }
  // A saved tool style wins; loading styles leaves nothing to save.
  scene::DrawingStyle mine;
  mine.color = rgb(1, 2, 3);
  mine.width = 5;
  s.styles_dirty = true;
  drawstate_set_tool_styles(s, {{DrawingKind::HLine, mine}}, {{"bold", mine}});
  EXPECT_FALSE(s.styles_dirty);
  EXPECT_EQ(drawstate_style_for(s, DrawingKind::HLine), mine);
  s.hidden = true;
  const uint64_t id = drawstate_add_hline(s, 5, 100.5);
  EXPECT_FALSE(s.hidden);
  EXPECT_EQ(s.selected, id);
  EXPECT_TRUE(s.dirty);
  EXPECT_EQ(s.set.items.back().style, mine);
  EXPECT_EQ(s.set.items.back().p1, 100.5);
}

TEST(DrawState, UndoKeepsAtMost100StepsAndAChangeEmptiesRedo) {
  DrawState s;
  drawstate_commit_undo(s);
  EXPECT_TRUE(s.undo.empty());  // nothing changed
  for (int i = 0; i < 101; ++i) {
    drawstate_add_hline(s, i, i);
    drawstate_commit_undo(s);
  }
  EXPECT_EQ(s.undo.size(), 100u);
  EXPECT_EQ(s.undo.front().drawings.size(), 1u);  // the empty set fell off
  drawstate_commit_undo(s);
  EXPECT_EQ(s.undo.size(), 100u);

  EXPECT_TRUE(drawstate_command(s, "chart.draw_undo"));
  EXPECT_EQ(s.set.items.size(), 100u);
  EXPECT_EQ(s.redo.size(), 1u);
  EXPECT_TRUE(drawstate_command(s, "chart.draw_redo"));
  EXPECT_EQ(s.set.items.size(), 101u);
  EXPECT_TRUE(drawstate_command(s, "chart.draw_undo"));
  drawstate_add_hline(s, 0, 0);
  drawstate_commit_undo(s);
  EXPECT_TRUE(s.redo.empty());
  EXPECT_FALSE(drawstate_command(s, "chart.draw_redo"));

  // With an empty history nothing happens.
  DrawState empty;
  EXPECT_FALSE(drawstate_command(empty, "chart.draw_undo"));

  // Loading a set clears history and selection and leaves nothing to save.
  drawstate_load_set(s, DrawSnapshot{{}, 9});
  EXPECT_TRUE(s.undo.empty() && s.redo.empty());
  EXPECT_FALSE(s.selected.has_value());
  EXPECT_FALSE(s.dirty);
  EXPECT_EQ(s.set.next_id, 9u);
  EXPECT_EQ(s.gesture.tag, DrawGesture::Tag::None);
}

// Undo and redo wait for a drawing being placed and for a move (whose copy would
// be written back over the undone set); a handle drag leaves them free.
TEST(DrawState, UndoAndRedoWaitForADrawingBeingPlacedOrMoved) {
  struct Case {
    DrawGesture::Tag gesture;
    bool allowed;
  } cases[] = {
      {DrawGesture::Tag::None, true},
      {DrawGesture::Tag::Moving, false},
      {DrawGesture::Tag::DraggingHandle, true},
      {DrawGesture::Tag::Creating, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.gesture));
    DrawState s;
    drawstate_add_hline(s, 1, 1);
    drawstate_commit_undo(s);
    drawstate_add_hline(s, 2, 2);
    drawstate_commit_undo(s);
    ASSERT_EQ(s.set.items.size(), 2u);
    s.gesture.tag = c.gesture;
    EXPECT_EQ(drawstate_command(s, "chart.draw_undo"), c.allowed);
    EXPECT_EQ(s.set.items.size(), c.allowed ? 1u : 2u);
    if (!c.allowed) {
      // Once the gesture ends, undo runs; redo then waits for the next gesture.
      s.gesture.tag = DrawGesture::Tag::None;
      ASSERT_TRUE(drawstate_command(s, "chart.draw_undo"));
      s.gesture.tag = c.gesture;
    }
    ASSERT_EQ(s.redo.size(), 1u);
    EXPECT_EQ(drawstate_command(s, "chart.draw_redo"), c.allowed);
    EXPECT_EQ(s.set.items.size(), 2u - (c.allowed ? 0u : 1u));
  }
}

TEST(DrawState, Commands) {
  DrawState s;
  const uint64_t a = drawstate_add_hline(s, 0, 1);
  const uint64_t b = drawstate_add_hline(s, 0, 2);
  const uint64_t c = drawstate_add_hline(s, 0, 3);
  s.set.items[1].locked = 1;
  // Remove-all needs two presses; another drawing command between disarms it, a tool command does not.
  EXPECT_TRUE(drawstate_command(s, "chart.draw_remove_all"));
  EXPECT_EQ(s.set.items.size(), 3u);
  EXPECT_TRUE(drawstate_command(s, "chart.draw_trend"));
  EXPECT_EQ(s.active_tool, 0);
  EXPECT_TRUE(s.remove_all_armed);
  drawstate_command(s, "chart.draw_lock");
  EXPECT_FALSE(s.remove_all_armed);
  drawstate_command(s, "chart.draw_lock");
  drawstate_command(s, "chart.draw_remove_all");
  drawstate_command(s, "chart.draw_remove_all");
  ASSERT_EQ(s.set.items.size(), 1u);
  EXPECT_EQ(s.set.items[0].id, b);
  (void)a;
  (void)c;

  // Tool on and off; cursor ends the tool, then the selection.
  EXPECT_TRUE(drawstate_command(s, "chart.draw_fib"));
  EXPECT_TRUE(drawstate_command(s, "chart.draw_fib"));
  EXPECT_EQ(s.active_tool, kNoTool);
  drawstate_select(s, b);
  EXPECT_FALSE(s.edit_text_request.has_value());
  EXPECT_TRUE(drawstate_command(s, "chart.draw_text"));
  EXPECT_TRUE(drawstate_command(s, "chart.draw_cursor"));
  EXPECT_EQ(s.active_tool, kNoTool);
  EXPECT_FALSE(drawstate_command(s, "chart.draw_cancel"));  // nothing selected
  // Delete: the drawing's own lock and the chart's lock keep it.
  drawstate_select(s, b);
  EXPECT_FALSE(drawstate_command(s, "chart.draw_delete"));
  s.set.items[0].locked = 0;
  s.locked = true;
  EXPECT_FALSE(drawstate_command(s, "chart.draw_delete"));
  s.locked = false;
  EXPECT_TRUE(drawstate_command(s, "chart.draw_delete"));
  EXPECT_TRUE(s.set.items.empty());
  // A selection whose drawing is gone deletes nothing and changes nothing.
  drawstate_select(s, b);
  s.dirty = false;
  EXPECT_FALSE(drawstate_command(s, "chart.draw_delete"));
  EXPECT_FALSE(s.dirty);
  // Switches.
  drawstate_select(s, 77);
  EXPECT_TRUE(drawstate_command(s, "chart.draw_hide"));
  EXPECT_TRUE(s.hidden);
  EXPECT_FALSE(s.selected.has_value());
  const MagnetMode steps[] = {MagnetMode::Weak, MagnetMode::Strong, MagnetMode::Off};
  for (MagnetMode m : steps) {
    drawstate_command(s, "chart.draw_magnet");
    EXPECT_EQ(s.magnet, m);
  }
  // The pending line price is used once.
  std::optional<double> price = 42.0;
  EXPECT_TRUE(drawstate_command(s, "chart.plus_hline", &price, 7));
  EXPECT_FALSE(price.has_value());
  EXPECT_EQ(s.set.items.back().t0, 7);
  EXPECT_FALSE(drawstate_command(s, "chart.plus_hline", &price, 7));
  // Selecting a text drawing asks for its editor.
  s.set.items.back().kind = DrawingKind::Text;
  drawstate_select(s, s.set.items.back().id);
  EXPECT_EQ(s.edit_text_request, s.set.items.back().id);
  // Creation cancelled: the drawing being made goes.
  const uint64_t made = drawstate_add_hline(s, 0, 0);
  s.gesture.tag = DrawGesture::Tag::Creating;
  s.gesture.id = made;
  EXPECT_TRUE(drawstate_cancel_creation(s));
  EXPECT_EQ(s.set.items.size(), 1u);
}

// Bars 0..n-1 one minute apart over a 1000 x 500 pane, 10 px per bar.
DrawState chart_with_bars(size_t n, double spacing = 10.0) {
  DrawState s;
  s.has_pane = true;
  s.view.time_mode = 0;
  s.view.plot = {0, 0, 1000, 500};
  s.view.view.spacing = spacing;
  s.view.view.width = 1000;
  s.view.view.last = n == 0 ? 0 : static_cast<int64_t>(n) - 1;
  s.view.scale.top = 0;
  s.view.scale.height = 500;
  s.view.scale.top_value = 1000;
  s.view.scale.density = 1;
  for (size_t i = 0; i < n; ++i)
    s.bars.push_back({static_cast<int64_t>(i), static_cast<int64_t>(i) * 60'000'000'000, 0, 0, 0, 0});
  return s;
}

TEST(DrawState, DemoSets) {
  {
    DrawState s = chart_with_bars(0);
    EXPECT_FALSE(drawstate_command(s, "chart.draw_demo"));
    EXPECT_TRUE(s.demo_pending);
    EXPECT_TRUE(s.set.items.empty());
    DrawState none;
    EXPECT_FALSE(drawstate_demo_set_a(none, 1));
    EXPECT_FALSE(none.demo_pending);
  }
  {
    DrawState s = chart_with_bars(50);
    drawstate_add_hline(s, 0, 1);  // existing drawings stay
    ASSERT_TRUE(drawstate_command(s, "chart.draw_demo"));
    EXPECT_FALSE(s.demo_pending);
    ASSERT_EQ(s.set.items.size(), 10u);
    const DrawingKind order[] = {DrawingKind::Trend, DrawingKind::HLine,    DrawingKind::VLine,
                                 DrawingKind::Ray,   DrawingKind::Extended, DrawingKind::Rect,
                                 DrawingKind::Fib,   DrawingKind::Measure,  DrawingKind::Text};
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(s.set.items[i + 1].kind, order[i]);
    const auto& fib = s.set.items[7];
    EXPECT_EQ(s.selected, fib.id);
    EXPECT_EQ(s.set.items[9].text, "supply zone");
    // Trend: bar round(0.08 x 49) = 4 at y 0.80 x 500; bar round(0.30 x 49) = 15 at y 275.
    const auto& trend = s.set.items[1];
    EXPECT_EQ(trend.t0, 4 * 60'000'000'000 + 30'000'000'000);  // the bar's centre: half a slot in
    EXPECT_EQ(trend.p0, 1000 - 400);
    EXPECT_EQ(trend.t1, 15 * 60'000'000'000 + 30'000'000'000);
    EXPECT_EQ(trend.p1, 1000 - 275);
    EXPECT_TRUE(s.dirty);
  }
  {
    // 200 bars at 10 px: the last 100 are visible; set B spreads over them.
    DrawState s = chart_with_bars(200);
    ASSERT_TRUE(drawstate_command(s, "chart.draw_demo2"));
    ASSERT_EQ(s.set.items.size(), 5u);
    EXPECT_EQ(s.set.items[2].kind, DrawingKind::Position);
    EXPECT_EQ(s.selected, s.set.items[2].id);
    EXPECT_GE(s.set.items[0].t0, 100 * 60'000'000'000);  // channel starts inside the visible part
    // Fewer than 8 bars visible: all bars are used.
    DrawState wide = chart_with_bars(200, 200.0);
    ASSERT_TRUE(drawstate_demo_set_b(wide, 1));
    EXPECT_LT(wide.set.items[0].t0, 100 * 60'000'000'000);
  }
}

// The tester's fixture: a long position over the bars in view, its entry 20 % and its
// target 80 % of the plot's height up from its bottom, prices in whole ticks read
// through the price axis; nothing with fewer than 50 bars in view or without a pane.
TEST(DrawState, TheTesterFixtureSpansTheBarsInView) {
  constexpr int64_t kMinute = 60'000'000'000;
  struct Case {
    const char* what;
    size_t bars;
    double spacing;
    bool log;
    bool placed;
    int64_t first, last;  // the bars in view
    double entry, target;
  } cases[] = {
      {"49 bars", 49, 10, false, false, 0, 0, 0, 0},
      {"50 bars", 50, 10, false, true, 0, 49, 600, 900},
      {"200 bars, the last 100 in view", 200, 10, false, true, 100, 199, 600, 900},
      {"200 bars 30 px wide, fewer than 50 in view", 200, 30, false, false, 0, 0, 0, 0},
      // ln(1000 / p) x 100 = y: p = 1000 e^(-y / 100) at y 400 and 100
      {"a logarithmic axis", 60, 10, true, true, 0, 59, std::round(1000 * std::exp(-4.0)),
       std::round(1000 * std::exp(-1.0))},
  };
  for (const Case& c : cases) {
    DrawState s = chart_with_bars(c.bars, c.spacing);
    if (c.log) {
      s.view.scale.log = 1;
      s.view.scale.density = 100;
    }
    drawstate_add_hline(s, 0, 1);  // drawings already there stay
    s.dirty = false;
    EXPECT_EQ(drawstate_place_long_short_setup(s), c.placed) << c.what;
    EXPECT_EQ(s.dirty, c.placed) << c.what;
    ASSERT_EQ(s.set.items.size(), c.placed ? 2u : 1u) << c.what;
    if (!c.placed) continue;
    const scene::Drawing& d = s.set.items.back();
    EXPECT_EQ(d.kind, DrawingKind::Position) << c.what;
    EXPECT_EQ(d.t0, c.first * kMinute) << c.what;
    EXPECT_EQ(d.t1, c.last * kMinute) << c.what;
    EXPECT_EQ(d.p0, c.entry) << c.what;
    EXPECT_EQ(d.p1, c.target) << c.what;
    EXPECT_EQ(d.extra, 0) << c.what;
    EXPECT_EQ(d.style, drawstate_style_for(s, DrawingKind::Position)) << c.what;
  }
  DrawState none;
  EXPECT_FALSE(drawstate_place_long_short_setup(none));
  EXPECT_TRUE(none.set.items.empty());
}

TEST(DrawState, BarIntervalFromTheLast17Bars) {
  DrawState s = chart_with_bars(40);
  EXPECT_EQ(drawstate_bar_interval(s), 60'000'000'000);
  DrawState none;
  EXPECT_EQ(drawstate_bar_interval(none), 60'000'000'000);
  none.view.bar_interval = 5;
  EXPECT_EQ(drawstate_bar_interval(none), 5);
}

}  // namespace
}  // namespace qx::sdk
