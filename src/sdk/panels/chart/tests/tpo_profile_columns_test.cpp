// Volume-profile columns over candles: widths, merged rows, value-area
// shading, the point-of-control line, blanking and a steady second frame.
#include <gtest/gtest.h>

#include "scene/nav/quad_util.hpp"
#include "sdk/panels/chart/tpo_profile_columns.hpp"

namespace qx::sdk {
namespace {

struct Rig {
  scene::PanelScene scene;
  scene::ChartStyle style{};
  ProfileColumnsState st;
  std::vector<BarSlot> slots;
  scene::TimeAxisView time{8, 0, 1, 400, 800, 99, 0};
  scene::PriceScale price{0, 600, 1000, 2, 0, 0};
  scene::Rect pane{0, 0, 800, 600};
  ProfileColumnsSettings set{50, true, true};
  Rig() {
    style.up = 0xFF00FF00;
    style.down = 0xFF0000FF;
    style.text = 0xFFFFFFFF;
    style.accent = 0xFF00FFFF;
    scene::scene_clear(scene, 800, 600);
    for (int64_t i = 0; i < 100; ++i) slots.push_back({i, i * 60'000'000'000});
  }
  void draw(std::span<const ProfileColumn> p) {
    profile_columns_layer(st, p, set, slots, &pane, price, time, style, scene);
  }
  const scene::Quad& quad(uint32_t slot, uint32_t i) const {
    return scene.quads.at(st.first_quad + slot * kProfileSlotQuads + i);
  }
  void clear_dirty() {
    scene.quad_dirty.ranges.clear();
    scene.line_dirty.ranges.clear();
  }
};

ProfileColumn profile(int64_t first_bar, int64_t end_bar, std::initializer_list<ProfileRow> rows) {
  ProfileColumn p;
  p.kind = 1;
  p.start_ns = first_bar * 60'000'000'000;
  p.end_ns = end_bar * 60'000'000'000;
  p.rows = rows;
  p.poc = 902;
  p.va_low = 901;
  p.va_high = 903;
  return p;
}

TEST(ProfileColumns, WidthRowsAndValueAreaShading) {
  Rig r;
  // Ten bars 8 px apart: 80 px, at 50 % a column of 40 px.
  const ProfileColumn p = profile(50, 60, {{10, 30, 900}, {5, 5, 901}, {20, 20, 902}, {1, 1, 903}, {2, 0, 904}});
  r.draw({&p, 1});
  EXPECT_EQ(r.st.used[0], 10u);
  const double left = scene::time_axis_bar_x(r.time, 0, 50) - 4;
  const scene::Quad& sell = r.quad(0, 0);
  const scene::Quad& buy = r.quad(0, 1);
  EXPECT_FLOAT_EQ(sell.rect[0], float(left));
  EXPECT_FLOAT_EQ(sell.rect[2], 40.0f * 10 / 40);  // largest total 40 (row 902)
  EXPECT_FLOAT_EQ(buy.rect[0], sell.rect[0] + sell.rect[2]);
  EXPECT_FLOAT_EQ(buy.rect[2], 40.0f * 30 / 40);
  EXPECT_EQ(sell.color, scene::alpha_scaled(r.style.down, 0.28)) << "row 900 lies outside the value area";
  EXPECT_EQ(r.quad(0, 2).color, scene::alpha_scaled(r.style.down, 0.55)) << "row 901 inside";
  // The marker and the point-of-control line.
  const scene::Quad& marker = r.quad(0, kProfileSlotQuads - 1);
  EXPECT_FLOAT_EQ(marker.rect[2], 2.0f);
  EXPECT_EQ(marker.color, scene::alpha_scaled(r.style.text, 0.7));
  const scene::Line& poc = r.scene.lines.at(r.st.first_line);
  EXPECT_FLOAT_EQ(poc.p1[0] - poc.p0[0], 40.0f);
  EXPECT_FLOAT_EQ(poc.p0[1], float(scene::price_scale_y(r.price, 902)));

  // Value-area switch off: every row at 0.55 and no marker.
  r.set.value_area = false;
  r.draw({&p, 1});
  EXPECT_EQ(r.quad(0, 0).color, scene::alpha_scaled(r.style.down, 0.55));
  EXPECT_EQ(r.quad(0, kProfileSlotQuads - 1).rect[2], 0.0f);
}

TEST(ProfileColumns, RowsOnOnePixelRowMergeAndMinimumWidth) {
  Rig r;
  r.price.density = 0.25;  // four ticks per pixel
  const ProfileColumn p = profile(50, 51, {{1, 1, 900}, {1, 1, 901}, {1, 1, 902}, {1, 1, 903}});
  r.draw({&p, 1});
  EXPECT_LT(r.st.used[0], 8u) << "rows sharing a pixel row become one bar";
  uint32_t total_width = 0;
  for (uint32_t i = 0; i < r.st.used[0]; ++i) total_width += uint32_t(r.quad(0, i).rect[2] > 0);
  EXPECT_GT(total_width, 0u);
  // One bar 8 px wide at 50 % is 4 px, the minimum at scale 1: the largest row fills it.
  float widest = 0;
  for (uint32_t i = 0; i + 1 < r.st.used[0]; i += 2)
    widest = std::max(widest, r.quad(0, i).rect[2] + r.quad(0, i + 1).rect[2]);
  EXPECT_FLOAT_EQ(widest, 4.0f);
}

TEST(ProfileColumns, PocOutsideTheViewAndBlanking) {
  Rig r;
  ProfileColumn p = profile(10, 20, {{3, 4, 900}, {3, 4, 901}});
  p.poc = 5000;  // far above the pane
  ProfileColumn q = profile(30, 40, {{3, 4, 900}});
  const ProfileColumn both[] = {p, q};
  r.draw(both);
  EXPECT_EQ(r.scene.lines.at(r.st.first_line).width, 0.0f);
  EXPECT_GT(r.scene.lines.at(r.st.first_line + 1).width, 0.0f);
  // A steady frame writes nothing.
  r.clear_dirty();
  r.draw(both);
  EXPECT_TRUE(r.scene.quad_dirty.ranges.empty());
  EXPECT_TRUE(r.scene.line_dirty.ranges.empty());
  // Removing every profile blanks what was drawn.
  r.draw({});
  for (uint32_t k = 0; k < 2; ++k) {
    EXPECT_EQ(r.st.used[k], 0u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_TRUE(scene::quad_bits_eq(r.quad(k, i), scene::Quad{}));
  }
  EXPECT_EQ(r.scene.lines.at(r.st.first_line + 1).width, 0.0f);
  // A profile whose bars are not in the window draws nothing.
  const ProfileColumn gone = profile(200, 210, {{1, 1, 900}});
  r.draw({&gone, 1});
  EXPECT_EQ(r.st.used[0], 0u);
}

}  // namespace
}  // namespace qx::sdk
