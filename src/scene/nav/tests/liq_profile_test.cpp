/*
 * Checks how liquidation levels become text, profile bars and wall labels beside the chart. The
 * first tests call the text and bar functions directly with tables. The fixture then builds a
 * model from one slot of levels and sends it through liq_map_scene, reading the results back from
 * the scene's quads and texts and from the layer state. That state survives between calls, so a
 * test that wants a fresh build clears its built flag first.
 */
#include <gtest/gtest.h>

#include "scene/nav/tests/layer_test_util.hpp"

#include <cmath>
#include <string>

#include "scene/nav/liq_layer.hpp"
#include "scene/nav/liq_profile.hpp"

namespace qx::scene {
namespace {

TEST(LiqAmountText, Table) {
  struct Case {
    double usd;
    const char* want;
  } cases[] = {{1'234'567, "$1.2M"},  {25'000'000, "$25M"}, {999, "$999"},   {2.5, "$2"},     {1'250'000, "$1.2M"},
               {9'999'999, "$10.0M"}, {2.5e9, "$2.5B"},     {-1500, "$-2K"}, {12'000, "$12K"}};
  for (const Case& c : cases) EXPECT_EQ(liq_amount_text(c.usd), c.want) << c.usd;
}

// Time of day is taken so that times before 1970 work too: -1 is 23:59. A change of -0.04% rounds
// to 0.0% but still reads as below spot.
TEST(LiqHoverLine, Table) {
  struct Case {
    LiqHover h;
    const char* want;
  } cases[] = {
      {{25e6, 64'250.4, -1.25, 1'700'000'000, 1}, "liq: $25M longs (sell) at 64,250, 1.2% below spot, as of 22:13 UTC"},
      {{5e5, 0.5, 0, 60, 0}, "liq: $500K shorts (buy) at 0.50, 0.0% above spot, as of 00:01 UTC"},
      {{2e6, 1000, 3.06, -1, 0}, "liq: $2.0M shorts (buy) at 1,000, 3.1% above spot, as of 23:59 UTC"},
      {{2e9, 1'234'567.8, -0.04, 86'400, 1}, "liq: $2.0B longs (sell) at 1,234,568, 0.0% below spot, as of 00:00 UTC"},
  };
  for (const Case& c : cases) {
    // The text starts non-empty because the function must append to it, not replace it.
    std::string s = "x ";
    liq_hover_line(c.h, s);
    EXPECT_EQ(s, std::string("x ") + c.want);
  }
}

// $1 per pixel, $50,000 at y 50, plot 0..100.
constexpr PriceScale kScale{0, 100, 5'005'000, 0.01, 0, 0};

// A band of 0.001% of $50,000 is half a pixel, thinner than the 2 px rows, so levels are summed by
// row. $50,000.5 lies at y 49.5 and $50,001 at y 49; both fall in row 24, which starts at y 48.
TEST(LiqProfileBars, ThinLevelsShareARowAndTallOnesStandAlone) {
  const std::vector<LiqLevel> levels = {
      {40'000, 9e9f, 0},     // below the visible range
      {50'000, 1e6f, 2e6f},  // row 25
      {50'000.5, 3e6f, 0},   // row 24
      {50'001, 0, 1e6f},     // row 24, summed
      {50'002, 0, 0},        // nothing on either side
      {50'020, 5e6f, 0},     // row 15
      {60'000, 9e9f, 0},     // above
  };
  // The leftover bar must be gone afterwards, since the function refills the vector.
  std::vector<LiqProfileBar> bars = {{1, 2, 3, 4}};
  liq_profile_bars(levels, 0.001, kScale, 100, 0, 100, 2, bars);
  ASSERT_EQ(bars.size(), 3u);
  EXPECT_EQ(bars[0].y0, 50.0f);
  EXPECT_EQ(bars[0].y1, 52.0f);
  EXPECT_EQ(bars[0].short_usd, 2e6f);
  EXPECT_EQ(bars[1].y0, 48.0f);
  EXPECT_EQ(bars[1].long_usd, 3e6f);
  EXPECT_EQ(bars[1].short_usd, 1e6f);
  EXPECT_EQ(bars[2].y0, 30.0f);
  // A band of 0.05% is 25 px here, taller than a row: each level keeps its band.
  liq_profile_bars(levels, 0.05, kScale, 100, 0, 100, 2, bars);
  ASSERT_EQ(bars.size(), 4u);
  // Half of the 25 px band lies on each side of y 50, giving 37.5 to 62.5.
  EXPECT_EQ(bars[0].y0, 37.5f);
  EXPECT_EQ(bars[0].y1, 62.5f);
  EXPECT_NEAR(bars[3].y0, 30 - 12.505, 1e-3);
}

struct Profile : ::testing::Test {
  PanelScene scene;
  LiqLayerState st;
  ChartStyle style{};
  core::Instrument inst;
  std::vector<LiqBar> bars;
  LiqMapInput in;

  void SetUp() override {
    scene_clear(scene, 500, 200);
    style.panel = 0xFF202020u;
    style.bg = 0xFF000000u;
    inst.price_exp = 2;
    bars = minute_bars(1'700'000'000, 4, 5'000'000);
    in.scale = kScale;
    in.time_axis.spacing = 10;
    in.time_axis.width = 400;
    in.time_axis.last = 3;
    in.bars = bars;
    in.instrument = &inst;
    in.style = &style;
    in.plot[3] = 100;
    st.settings.on = true;
    st.status = LiqStatus::Ready;
    auto d = std::make_shared<LiqData>();
    LiqSlot s;
    s.time = 1'700'000'000;
    s.ref_price = 50'000;
    // Price, long dollars, short dollars, in rising price order. Neighbours such as 49,000 and
    // 49,080 and equal amounts such as 50,600 and 51,000 are there for the wall selection.
    s.levels = {{49'000, 4e6f, 0}, {49'080, 3.9e6f, 0}, {49'500, 1e6f, 0}, {49'990, 2e6f, 0},
                {50'000, 1e6f, 0}, {50'010, 0, 2e5f},   {50'200, 0, 8e6f}, {50'260, 0, 9e6f},
                {50'600, 0, 1e6f}, {51'000, 0, 1e6f},   {70'000, 0, 7e6f}};
    d->slots.push_back(s);
    st.model = std::make_shared<LiqModel>(liq_model_build(*d));
    st.data = d;
    st.data_version = 1;
  }
  // Allocates new quads, a line and seven text slots on each call: one for the status text and six
  // for wall labels. Clear the scene before calling it again.
  void run(float plot_w, uint32_t quad_count) {
    in.plot[2] = plot_w;
    in.quad_count = quad_count;
    in.first_quad = scene_alloc_quads(scene, quad_count).first;
    in.line = scene_alloc_lines(scene, 1).first;
    in.first_text = scene_alloc_text_slots(scene, 7, 64);
    liq_map_scene(st, scene, in);
  }
  std::string text(uint32_t slot) const { return slot_text(scene, slot); }
};

TEST_F(Profile, StripWidthFollowsThePlot) {
  for (auto [w, want] : {std::pair{200.0f, 0.0f}, {400.0f, 72.0f}, {250.0f, 62.5f}}) {
    scene_clear(scene, 500, 200);
    // The cleared scene no longer holds the old quads, so the state must forget both its build and
    // its quad count.
    st.built = false;
    st.profile_quads = 0;
    run(w, 40);
    const Quad& bg = scene.quads[in.first_quad];
    EXPECT_EQ(bg.rect[2], want) << w;
    if (want > 0) {
      EXPECT_EQ(bg.rect[0], w - want);
      EXPECT_EQ(bg.color, 0x80202020u);  // alpha 255 x 0.5 on a dark style
    }
  }
}

TEST_F(Profile, BarsScaleToThePeakWithinTheBudget) {
  run(400, 40);
  // Visible $49,948..$50,052 at 2 px rows: 49,990, 50,000 and 50,010 (the last below min_usd / 4).
  ASSERT_EQ(st.profile_quads, 3u);
  const Quad& a = scene.quads[in.first_quad + 1];  // $2M, the peak
  const Quad& b = scene.quads[in.first_quad + 2];  // $1M
  // The strip covers x 328 to 400 and bars keep 2 px free on both sides, so the peak is 68 px wide
  // and ends at 398.
  EXPECT_FLOAT_EQ(a.rect[2], 68.0f);
  EXPECT_FLOAT_EQ(a.rect[0] + a.rect[2], 398.0f);
  EXPECT_FLOAT_EQ(b.rect[2], 68.0f * std::pow(0.5f, 0.7f));
  EXPECT_EQ(a.color >> 24, 0xD9u);
  // Only the background fits in 7 quads; the bars of the build before are cleared.
  st.built = false;
  st.settings.top_levels = false;
  // The last six quads stay set aside for wall labels even with labels off, so 7 leaves one for
  // the profile.
  in.quad_count = 7;
  liq_map_scene(st, scene, in);
  EXPECT_EQ(st.profile_quads, 1u);
  EXPECT_EQ(scene.quads[in.first_quad + 1].rect[2], 0.0f);
}

TEST_F(Profile, WallLabelsNameTheBiggestLevelsOncePerNeighbourhood) {
  run(400, 40);
  ASSERT_EQ(st.walls.size(), 6u);
  // Longs: 49,080 is within 0.3% of the bigger 49,000 level and gives way to 49,990.
  EXPECT_EQ(st.walls[0].label, "$4.0M -2.0%");
  // The $1M level at 50,000 is 0.02% from this one and is dropped as well, which leaves the third
  // place to 49,500.
  EXPECT_EQ(st.walls[1].price, 49'990);
  EXPECT_EQ(st.walls[2].price, 49'500);
  // Shorts: 50,260 ($9M) first, 50,200 is 0.12% away and dropped.
  EXPECT_EQ(st.walls[3].label, "$9.0M +0.5%");
  // Distance from spot does not matter: 70,000 is 40% away and still ranks by its $7M.
  EXPECT_EQ(st.walls[4].price, 70'000);
  // 50,600 and 51,000 both hold $1M; the lower price takes the last place.
  EXPECT_EQ(st.walls[5].price, 50'600);
  EXPECT_EQ(st.labels_drawn, 6u);
  // Off-screen walls pinned to the edges with arrows, the second one pushed away from the first.
  const uint32_t t = in.first_text + 1;
  EXPECT_EQ(text(t), "\u25BC $4.0M -2.0%");
  EXPECT_FLOAT_EQ(scene.texts[t].pos[1], 100 - 0.6f * 12);
  EXPECT_EQ(text(t + 1), "$2.0M -0.0%");
  // $49,990 is inside the range, so its label sits at its own y without an arrow.
  EXPECT_FLOAT_EQ(scene.texts[t + 1].pos[1], 60.0f);
  EXPECT_EQ(text(t + 2), "\u25BC $1.0M -1.0%");
  EXPECT_FLOAT_EQ(scene.texts[t + 2].pos[1], 100 - 0.6f * 12 - 1.05f * 12);
  EXPECT_EQ(text(t + 3), "\u25B2 $9.0M +0.5%");
  EXPECT_FLOAT_EQ(scene.texts[t + 3].pos[1], 0.6f * 12);
  EXPECT_EQ(scene.texts[t + 3].align, 2);
  EXPECT_FLOAT_EQ(scene.texts[t + 3].pos[0], 400 - 72 - 4);
  // The next wall above the range is pushed down by exactly one step, not two.
  EXPECT_EQ(text(t + 4), "\u25B2 $7.0M +40.0%");
  EXPECT_EQ(scene.texts[t + 4].pos[1], 0.6f * 12 + 1.05f * 12);
  st.settings.top_levels = false;
  liq_map_scene(st, scene, in);
  EXPECT_EQ(st.labels_drawn, 0u);
  EXPECT_EQ(scene.texts[t].text_len, 0);
  // Label quads begin at 40 - 6 = 34, and switching labels off must empty them along with the
  // texts.
  EXPECT_EQ(scene.quads[in.first_quad + 34].rect[2], 0.0f);
}

}  // namespace
}  // namespace qx::scene
