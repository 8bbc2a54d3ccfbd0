#include "scene/nav/liq_layer.hpp"

#include <gtest/gtest.h>

#include "scene/nav/tests/layer_test_util.hpp"

#include <cmath>
#include <string>

namespace qx::scene {
namespace {

constexpr int64_t kT0 = 1'700'000'000;  // seconds

TEST(LiqSlotAt, FollowsSlotsAcrossShortGapsAndStopsAfterFiveMinutesOfALongOne) {
  // Gaps: 600 s (interpolated), then 1200 s (the older slot reaches 300 s only).
  const std::vector<int64_t> t = {1000, 1600, 2800};
  struct Case {
    double tau, want;
  } cases[] = {
      {849, -1},  {850, 0},  // the map starts 150 s before the first slot when the first gap is short
      {999, 0},   {1000, 0},  {1300, 0.5}, {1600, 1}, {1899, 1 + 299.0 / 300},
      {1900, -1}, {2799, -1}, {2800, 2},   {9000, 2},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(liq_slot_at(t, c.tau), c.want) << c.tau;
}

TEST(LiqSlotAt, SingleEmptyAndLongFirstGap) {
  const std::vector<int64_t> one = {1000};
  EXPECT_LT(liq_slot_at(one, 849), 0);
  EXPECT_EQ(liq_slot_at(one, 850), 0);
  EXPECT_EQ(liq_slot_at(one, 1e9), 0);
  EXPECT_LT(liq_slot_at({}, 1000), 0);
  // First two slots 1000 s apart: before the first slot the coordinate is negative (nothing shown),
  // even within the 150 s before it.
  const std::vector<int64_t> wide = {1000, 2000};
  EXPECT_DOUBLE_EQ(liq_slot_at(wide, 900), -100.0 / 300);
  EXPECT_LT(liq_slot_at(wide, 999), 0);
  EXPECT_EQ(liq_slot_at(wide, 1000), 0);
  EXPECT_DOUBLE_EQ(liq_slot_at(wide, 1150), 0.5);
  EXPECT_EQ(liq_slot_at(wide, 1300), -1);
}

TEST(LiqPalette, TablesAsWritten) {
  EXPECT_EQ(liq_palette_stops(0, false)[7], 0xF025E7FDu);  // #FDE725/240
  EXPECT_EQ(liq_palette_stops(0, true)[0], 0x00FAECF0u);   // #F0ECFA/0
  EXPECT_EQ(liq_palette_stops(3, true)[7], 0xFF191919u);
  EXPECT_EQ(liq_palette_stops(2, false)[1], 0x5A6E2814u);  // #14286E/90
}

struct Fixture : ::testing::Test {
  PanelScene scene;
  LiqLayerState st;
  ChartStyle style{};
  core::Instrument inst;
  std::vector<LiqBar> bars;
  LiqMapInput in;
  uint32_t first_quad = 0, line = 0, first_text = 0;

  void SetUp() override {
    scene_clear(scene, 200, 200);
    first_quad = scene_alloc_quads(scene, 8).first;
    line = scene_alloc_lines(scene, 1).first;
    first_text = scene_alloc_text_slots(scene, 7, 64);
    style.text = 0xFFEEDDCCu;
    style.text_dim = 0xFF808080u;
    inst.price_exp = 2;  // a tick is one cent
    inst.tick_units = 1;
    bars = minute_bars(kT0, 10, 5'000'000);
    in.scale = {0, 100, 5'005'000, 0.01, 0, 0};  // $1 per pixel, $50,000 at y 50
    in.time_axis.spacing = 10;
    in.time_axis.offset = 0;
    in.time_axis.width = 100;
    in.time_axis.last = 9;
    in.bars = bars;
    in.instrument = &inst;
    in.style = &style;
    in.plot[2] = 100;
    in.plot[3] = 100;
    in.first_quad = first_quad;
    in.quad_count = 8;
    in.first_text = first_text;
    in.line = line;
    in.font_px = 12;
    in.pad_px = 4;
    st.settings.on = true;
    st.status = LiqStatus::Ready;
  }

  void install() {
    auto d = std::make_shared<LiqData>();
    d->symbol = "BTCUSDT";
    for (int64_t t : {kT0 + 200, kT0 + 380, kT0 + 1500}) {
      LiqSlot s;
      s.time = t;
      s.ref_price = 50'000;
      s.levels = {{49'000, 4e6f, 1e6f}, {49'999, 2e6f, 1e6f}, {50'001, 0, 3e6f}, {51'000, 1e6f, 5e6f}};
      d->slots.push_back(s);
    }
    set_data(d);
  }
  void set_data(std::shared_ptr<LiqData> d) {
    st.model = std::make_shared<LiqModel>(liq_model_build(*d));
    st.data = std::move(d);
    ++st.data_version;
  }
  void forget_dirty() {
    scene.quad_dirty.ranges.clear();
    scene.line_dirty.ranges.clear();
    scene.text_dirty.ranges.clear();
  }
  std::string text(uint32_t slot) const { return slot_text(scene, slot); }
};

TEST_F(Fixture, PixelColumnsMapToSlotTimes) {
  install();
  liq_map_scene(st, scene, in);
  ASSERT_TRUE(scene.image);
  const ImageLayer& img = *scene.image;
  ASSERT_EQ(st.slot_map.size(), 100u);
  ASSERT_EQ(img.maps.size(), 2u * (100 + 100) + 4 * 3);
  // Column i shows the time kT0 + 9 + 6i s: bars are 60 s and 10 px wide, the right edge at the last bar.
  // Slots at +200, +380 (gap 180 s) and +1500 (gap 1120 s: the middle slot reaches 300 s only).
  struct Case {
    size_t col;
    float want;
  } cases[] = {{0, -1},
               {6, -1},
               {7, 0},
               {31, 0},
               {32, 1.0f / 180},
               {61, 175.0f / 180},
               {62, 1 + 1.0f / 300},
               {99, 1 + 223.0f / 300}};
  for (const Case& c : cases) EXPECT_NEAR(st.slot_map[c.col], c.want, 1e-4) << c.col;
  // Spans: half the change across neighbours, 0 next to a column without a slot.
  EXPECT_EQ(img.maps[100 + 7], 0.0f);
  EXPECT_NEAR(img.maps[100 + 40], 6.0f / 180, 1e-5);
  // Rows: every row inside the grid maps to a row coordinate, rows beyond it to -1.
  for (float r : st.row_map) EXPECT_TRUE(r == -1.0f || r >= 0) << r;
  EXPECT_EQ(img.rect, (std::array<float, 4>{0, 0, 100, 100}));
  EXPECT_EQ(img.gamma, 1.35f);
  EXPECT_EQ(img.light, 0.0f);
  EXPECT_EQ(img.stops[7][0], 0xFD / 255.0f);
  EXPECT_EQ(img.opacity, 0.85f);
  EXPECT_NE(img.field_version, 0u);
  EXPECT_EQ(img.texels, st.model->texels);  // shared, not copied
  // Price line at $50,000: y 50, across the plot, alpha 255 * 0.85.
  const Line& l = scene.lines[line];
  EXPECT_EQ(l.p0[1], 50.0f);
  EXPECT_EQ(l.p1[0], 100.0f);
  EXPECT_EQ(l.width, 1.5f);
  EXPECT_EQ(l.color, 0xD9EEDDCCu);
}

TEST_F(Fixture, UnchangedFrameWritesNothingAndSubPixelMovesDoNotRebuild) {
  install();
  liq_map_scene(st, scene, in);
  const uint64_t pv = st.params_version;
  forget_dirty();
  liq_map_scene(st, scene, in);
  EXPECT_EQ(st.params_version, pv);
  in.scale.top_value += 50;  // half a pixel
  in.time_axis.offset += 0.05;
  liq_map_scene(st, scene, in);
  EXPECT_EQ(st.params_version, pv);
  EXPECT_TRUE(scene.quad_dirty.ranges.empty() && scene.line_dirty.ranges.empty() && scene.text_dirty.ranges.empty());
  EXPECT_FALSE(liq_layout_changed(st, in.scale, in.time_axis));
  PriceScale moved = in.scale;
  moved.top_value += 200;  // two pixels
  EXPECT_TRUE(liq_layout_changed(st, moved, in.time_axis));
  TimeAxisView zoomed = in.time_axis;
  zoomed.spacing = std::nextafter(zoomed.spacing, 11.0);
  EXPECT_TRUE(liq_layout_changed(st, in.scale, zoomed));
  TimeAxisView scrolled = in.time_axis;
  scrolled.offset += 0.2;  // two pixels
  EXPECT_TRUE(liq_layout_changed(st, in.scale, scrolled));
  style.light = 1;
  liq_map_scene(st, scene, in);
  EXPECT_GT(st.params_version, pv);
  EXPECT_EQ(scene.image->light, 1.0f);
  EXPECT_EQ(scene.image->stops[0][0], 0xF0 / 255.0f);
  EXPECT_EQ(scene.image->stops[0][3], 0.0f);
}

TEST_F(Fixture, StatusTextsAndOff) {
  st.status = LiqStatus::Unsupported;
  liq_map_scene(st, scene, in);
  EXPECT_EQ(text(first_text), "liq map: BTC and ETH only");
  EXPECT_EQ(scene.texts[first_text].pos[0], 4.0f);
  EXPECT_EQ(scene.texts[first_text].pos[1], 88.0f);
  EXPECT_FALSE(scene.image);  // nothing installed: no field
  st.status = LiqStatus::Loading;
  liq_map_scene(st, scene, in);
  EXPECT_EQ(text(first_text), "liq map: loading...");
  st.status = LiqStatus::Offline;
  liq_map_scene(st, scene, in);
  EXPECT_EQ(text(first_text), "liq map: offline");
  st.status = LiqStatus::Ready;
  liq_map_scene(st, scene, in);
  EXPECT_EQ(scene.texts[first_text].text_len, 0);
  forget_dirty();
  liq_map_scene(st, scene, in);  // ready without data: nothing further written
  EXPECT_TRUE(scene.text_dirty.ranges.empty() && scene.line_dirty.ranges.empty() && scene.quad_dirty.ranges.empty());

  install();
  st.status = LiqStatus::Offline;
  liq_map_scene(st, scene, in);
  EXPECT_TRUE(scene.image);
  st.settings.on = false;
  liq_map_scene(st, scene, in);
  EXPECT_FALSE(scene.image);
  EXPECT_EQ(scene.texts[first_text].text_len, 0);
  EXPECT_EQ(scene.lines[line].width, 0.0f);
  EXPECT_FALSE(st.built);
  EXPECT_EQ(liq_hover_lookup(st, 70, 50).side, 2);
}

TEST_F(Fixture, UpperBound) {
  install();
  st.settings.max_usd = 1e9;
  liq_map_scene(st, scene, in);
  EXPECT_FLOAT_EQ(scene.image->hi, 0.75f);
  EXPECT_LE(scene.image->lo, 0.75f - 0.002f);
  EXPECT_GE(scene.image->lo, 0.5f);  // never below min_usd 10^6
  st.settings.max_usd = 0.5;
  liq_map_scene(st, scene, in);
  EXPECT_EQ(st.smoothed_hi, 0.0f);
  EXPECT_FLOAT_EQ(scene.image->hi, 0.02f);
  EXPECT_FLOAT_EQ(scene.image->lo, 0.018f);  // min_usd would lift it above hi: kept just below
}

TEST_F(Fixture, HoverFindsTheNearestQualifyingLevel) {
  install();
  liq_map_scene(st, scene, in);
  // Column 71 shows the middle slot; y 50 is $50,000, midway between $49,999 and $50,001.
  LiqHover h = liq_hover_lookup(st, 70.6f, 50);
  ASSERT_EQ(h.side, 1);
  EXPECT_EQ(h.price, 49'999);
  EXPECT_EQ(h.usd, 2e6);
  EXPECT_EQ(h.time, kT0 + 380);
  EXPECT_NEAR(h.pct, -0.002, 1e-9);
  EXPECT_EQ(liq_hover_lookup(st, 3, 50).side, 2);    // column without a slot
  EXPECT_EQ(liq_hover_lookup(st, 100, 50).side, 2);  // right of the plot
  st.settings.min_usd = 2.5e6;                       // the lower level is too small now
  h = liq_hover_lookup(st, 70.6f, 50);
  ASSERT_EQ(h.side, 0);
  EXPECT_EQ(h.price, 50'001);
  EXPECT_EQ(h.usd, 3e6);
}

}  // namespace
}  // namespace qx::scene
