/*
 * Checks the slot layout by counting what a build leaves in the scene, then checks caching by
 * watching scene.version. The first test calls tpo_layout_build directly, so st.cached stays empty
 * there. The second goes through tpo_layout_ensure and changes one input at a time.
 */
#include "scene/candle/tpo_layout.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "scene_dump.hpp"

namespace qx::scene {
namespace {

using testing::text_of;

// The text scale of 1 and the default ui_scale of 1 make row the row height in pixels, before the
// floor of 4. waiting stays 0, so the key asks for the full layout.
TpoLayoutKey key(float h, float row) {
  TpoLayoutKey k;
  k.width = 300;
  k.height = h;
  k.style = chart_style_from_theme(builtin_themes()[0], false);
  k.style.row_px = row;
  k.style.text_scale = 1;
  k.columns = 3;
  return k;
}

TEST(TpoSlots, MetricsAndGroups) {
  TpoLayoutState st;
  PanelScene scene;
  TpoLayout l = tpo_layout_build(st, key(100, 20), scene);
  // Top and bottom margins of 20 leave 100 - 2 x 20 = 60.
  EXPECT_FLOAT_EQ(l.plot_h, 60);
  EXPECT_EQ(scene.under_lines, 32u);
  EXPECT_EQ(scene.under_quads, 1u);
  ASSERT_EQ(st.columns.size(), 3u);
  // No profile lines: 1 + 3 + 6144 + 3 x 4 + 3 quads.
  EXPECT_EQ(scene.quads.size(), 1u + 3 + 6144 + 12 + 3);
  EXPECT_EQ(scene.lines.size(), 32u + 2048 + 3 * 4);
  TpoLayoutKey k = key(100, 2);
  k.profile_lines = 1;
  // Mode 2 takes 3 profile lines per column on top of the 4 chevron lines, hence 3 x 7 below.
  k.profile_mode = 2;
  l = tpo_layout_build(st, k, scene);
  EXPECT_FLOAT_EQ(l.margin, 4);
  EXPECT_EQ(scene.lines.size(), 32u + 2048 + 3 * 7);
  k.profile_mode = 0;
  tpo_layout_build(st, k, scene);
  EXPECT_EQ(scene.lines.size(), 32u + 2048 + 3 * (4 + 288));
  EXPECT_EQ(text_of(scene, st.columns[0].labels), "");
}

TEST(TpoSlots, WaitingLayoutIsCached) {
  TpoLayoutState st;
  st.width = 400;
  st.height = 300;
  PanelScene scene;
  core::Instrument inst;
  inst.session.tz = core::ZoneKind::NewYork;
  ChartStyle style = chart_style_from_theme(builtin_themes()[0], false);
  tpo_layout_ensure(st, inst, style, scene);
  ASSERT_EQ(scene.texts.size(), 1u);
  EXPECT_EQ(text_of(scene, 0), "Waiting for the first trades...");
  EXPECT_EQ(scene.text_caps[0], 32);
  // An unchanged version shows that the repeated call rebuilt nothing; a real change adds exactly
  // one.
  const uint64_t v = scene.version;
  tpo_layout_ensure(st, inst, style, scene);
  EXPECT_EQ(scene.version, v);
  inst.session.offset = 30;  // ignored outside fixed-offset zones
  tpo_layout_ensure(st, inst, style, scene);
  EXPECT_EQ(scene.version, v);
  inst.session.tz = core::ZoneKind::FixedOffset;
  tpo_layout_ensure(st, inst, style, scene);
  EXPECT_EQ(scene.version, v + 1);
  inst.session.offset = 60;
  tpo_layout_ensure(st, inst, style, scene);
  EXPECT_EQ(scene.version, v + 2);
  style.text ^= 1;
  tpo_layout_ensure(st, inst, style, scene);
  EXPECT_EQ(scene.version, v + 3);
  st.height = 301;
  tpo_layout_ensure(st, inst, style, scene);
  EXPECT_EQ(scene.version, v + 4);
}

}  // namespace
}  // namespace qx::scene
