#include "scene/nav/drawing_hit.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qx::scene {
namespace {

constexpr int64_t kS = 1'000'000'000;

// Bar axis, 10 px per slot, pane 301 px wide, last bar at slot 29; 2 px per tick below 200 at the top.
ChartFrame bar_frame(std::span<const BarAnchor> anchors, float ui = 1.0f) {
  ChartFrame base;
  base.view.spacing = 10;
  base.view.width = 301;
  base.view.last = 29;
  base.plot = {0, 0, 300, 400};
  base.scale.top_value = 200;
  base.scale.density = 2;
  base.scale.height = 400;
  base.ui_scale = ui;
  return chart_frame_new(base, anchors);
}

TEST(ChartFrame, SlotsAndTimesAcrossGaps) {
  const std::vector<BarAnchor> a = {{0, 0}, {1, 60 * kS}, {2, 120 * kS}};
  auto f = bar_frame(a);
  EXPECT_EQ(*slot_to_time(f, 1.5), 90 * kS);
  EXPECT_DOUBLE_EQ(*time_to_slot(f, 150 * kS), 2.5);
  EXPECT_EQ(*slot_to_time(f, -1.0), -60 * kS);  // before the first anchor: the first step

  const std::vector<BarAnchor> gap = {{0, 0}, {2, 1000 * kS}};
  f = bar_frame(gap);
  f.bar_interval = 0;
  EXPECT_EQ(f.bar_duration, 60 * kS);  // no consecutive anchors and no interval
  EXPECT_EQ(*slot_to_time(f, 1.0), 60 * kS);
  ChartFrame iv;
  iv.bar_interval = 30 * kS;
  EXPECT_EQ(chart_frame_new(iv, gap).bar_duration, 30 * kS);

  ChartFrame empty;
  EXPECT_FALSE(slot_to_time(empty, 1.0));
  f = bar_frame(a);
  f.time_mode = 1;
  EXPECT_FALSE(time_to_slot(f, 0));
  EXPECT_FALSE(slot_to_time(bar_frame(a), 1e12));  // outside the 64-bit range
}

TEST(ChartFrame, PointerAndMagnet) {
  // Bar at slot 29 (x 290..300): open 150, high 160, low 140, close 145.
  std::vector<BarAnchor> a;
  for (int64_t i = 0; i < 30; ++i) a.push_back({i, i * 60 * kS, 150, 160, 140, 145});
  const auto f = bar_frame(a);
  const double y_open = frame_price_y(f, 150), y_high = frame_price_y(f, 160);
  // Halfway between high and open: the open wins the tie.
  auto p = chart_point_at(f, 295, (y_open + y_high) / 2, 2);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->price, 150);
  EXPECT_EQ(p->time, 29 * 60 * kS + 30 * kS);
  // 20 px from every candidate: mode 1 leaves the point, mode 2 snaps to the nearest.
  const double far_y = frame_price_y(f, 170);
  p = chart_point_at(f, 295, far_y, 1);
  ASSERT_TRUE(p);
  EXPECT_DOUBLE_EQ(p->price, 170);
  EXPECT_EQ(p->time, 29 * 60 * kS + 30 * kS);  // x 295 is the middle of the bar already
  p = chart_point_at(f, 295, far_y, 2);
  EXPECT_EQ(p->price, 160);
  // Row centre of 4-tick rows beats the bar prices when nearer.
  auto rf = f;
  rf.row_ticks = 4;
  p = chart_point_at(rf, 295, frame_price_y(f, 153), 2);
  EXPECT_DOUBLE_EQ(p->price, 153.5);
}

TEST(ChartFrame, MoveKeepsOneAnchorKindsTogether) {
  std::vector<BarAnchor> a;
  for (int64_t i = 0; i < 30; ++i) a.push_back({i, i * 60 * kS});
  const auto f = bar_frame(a);
  Drawing d;
  d.kind = DrawingKind::Trend;
  d.t0 = 10 * 60 * kS;
  d.p0 = 150;
  d.t1 = 20 * 60 * kS;
  d.p1 = 100;
  auto m = drawing_moved(d, f, 20, -10);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->t0, 12 * 60 * kS);
  EXPECT_DOUBLE_EQ(m->p0, 155);
  EXPECT_EQ(m->t1, 22 * 60 * kS);
  EXPECT_DOUBLE_EQ(m->p1, 105);
  d.kind = DrawingKind::HLine;
  m = drawing_moved(d, f, 20, -10);
  EXPECT_EQ(m->t1, m->t0);
  EXPECT_EQ(m->p1, m->p0);
  ChartFrame none = f;
  none.anchors = {};
  EXPECT_FALSE(drawing_moved(d, none, 1, 1));
}

TEST(ChartFrame, HitTest) {
  std::vector<BarAnchor> a;
  for (int64_t i = 0; i < 30; ++i) a.push_back({i, i * 60 * kS});
  const float ui = 2.0f;
  auto f = bar_frame(a, ui);
  const auto line = [](uint64_t id, double price, float width) {
    Drawing d;
    d.id = id;
    d.kind = DrawingKind::Trend;
    d.t0 = 2 * 60 * kS;
    d.t1 = 20 * 60 * kS;
    d.p0 = d.p1 = price;
    d.style.width = width;
    return d;
  };
  std::vector<Drawing> ds = {line(1, 150, 1), line(2, 150, 4)};
  const double y = frame_price_y(f, 150);
  // Overlapping: the later one wins.
  EXPECT_EQ(drawings_hit_test(ds, std::nullopt, f, nullptr, 100, y).id, 2u);
  // Width 1 reaches 6.5 * s, width 4 reaches 8 * s.
  ds = {line(1, 150, 1)};
  EXPECT_EQ(drawings_hit_test(ds, std::nullopt, f, nullptr, 100, y + 6.5 * ui).part, 1);
  EXPECT_EQ(drawings_hit_test(ds, std::nullopt, f, nullptr, 100, y + 6.6 * ui).part, 2);
  ds = {line(2, 150, 4)};
  EXPECT_EQ(drawings_hit_test(ds, std::nullopt, f, nullptr, 100, y - 8 * ui).part, 1);
  EXPECT_EQ(drawings_hit_test(ds, std::nullopt, f, nullptr, 100, y - 8.1 * ui).part, 2);

  // A selected drawing's handle is found 7.5 * s away in x and y, also outside the plot.
  Drawing edge = line(3, 200, 1);  // second handle at (200 - 1 + ..., y 0): on the plot's top edge
  edge.t1 = 20 * 60 * kS;
  ds = {edge};
  const double hx = *frame_time_x(f, edge.t1), hy = frame_price_y(f, 200);
  auto h = drawings_hit_test(ds, 3u, f, nullptr, hx + 7.5 * ui, hy - 7.5 * ui);
  EXPECT_EQ(h.part, 0);
  EXPECT_EQ(h.handle, 1u);
  EXPECT_EQ(h.id, 3u);
  // Unselected, the same point outside the plot hits nothing.
  EXPECT_EQ(drawings_hit_test(ds, std::nullopt, f, nullptr, hx + 7.5 * ui, hy - 7.5 * ui).part, 2);
  // The plot's right edge is outside.
  EXPECT_EQ(drawings_hit_test({}, std::nullopt, f, nullptr, 300, 10).part, 2);
}

}  // namespace
}  // namespace qx::scene
