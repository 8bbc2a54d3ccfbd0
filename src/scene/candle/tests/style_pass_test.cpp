#include <gtest/gtest.h>

#include <random>

#include "scene/candle/candle_chart.hpp"
#include "scene_dump.hpp"

namespace qx::scene {
namespace {

std::vector<CandleBar> bars(size_t n, uint64_t seed = 9) {
  std::mt19937_64 rng(seed);
  std::vector<CandleBar> out(n);
  int64_t price = 20'000;
  for (size_t i = 0; i < n; ++i) {
    CandleBar& b = out[i];
    b.index = 500 + i;
    b.open_ns = 1'700'000'000'000'000'000 + static_cast<int64_t>(i) * 60'000'000'000;
    b.end_ns = b.open_ns + 60'000'000'000;
    b.open = price;
    price += static_cast<int64_t>(rng() % 61) - 30;
    b.close = price;
    b.high = std::max(b.open, b.close) + static_cast<int64_t>(rng() % 15);
    b.low = std::min(b.open, b.close) - static_cast<int64_t>(rng() % 15);
    b.volume = 10 + static_cast<int64_t>(rng() % 90);
    b.delta = static_cast<int64_t>(rng() % 41) - 20;
  }
  return out;
}

core::Instrument instrument() {
  return testing::cents_instrument();
}

ChartStyle style() {
  return testing::first_theme_style();
}

struct Built {
  CandleChartState st;
  PanelScene scene;
};

void build(Built& b, const std::vector<CandleBar>& data) {
  candle_chart_scene(b.st, testing::candle_ready(data), instrument(), style(), 0, b.scene);
}

Built make(uint8_t code, float spacing = 12) {
  Built b;
  b.st = testing::candle_state(700, 420, spacing, 0);
  b.st.chart_style = code;
  return b;
}

TEST(ChartStyles, TableOrderAndCodes) {
  const auto t = chart_style_table();
  ASSERT_EQ(t.size(), 23u);
  EXPECT_EQ(t[17].id, "price_bubbles");
  EXPECT_EQ(t[17].code, 22);
  EXPECT_EQ(t[18].id, "range");
  EXPECT_EQ(t[18].code, 17);
  EXPECT_EQ(t[12].label, "HLC area");
  EXPECT_EQ(t[20].group, "Price moves");
}

TEST(ChartStyles, DeltaShadingOnlyWhenAskedAndNotForZeroVolume) {
  auto data = bars(30);
  Built plain = make(0);
  build(plain, data);
  EXPECT_EQ(plain.st.layout->q_delta_cap, 0u);  // plain candles: no style groups at all
  Built shaded = make(0);
  shaded.st.color_by_delta = true;
  data[29].volume = 0;
  data[29].delta = 5;
  data[29].close = data[29].open - 10;  // falling, but the delta decides: rising
  data[28].volume = 100;
  data[28].delta = -100;
  build(shaded, data);
  const CandleLayout& l = *shaded.st.layout;
  EXPECT_EQ(shaded.st.candle_count, 0u);
  ASSERT_GT(shaded.st.delta_quads, 0u);
  // The last bar's body: quads come in wick, body pairs from the first drawn bar.
  const uint32_t last_body = shaded.st.delta_quads - 1;
  EXPECT_EQ(shaded.scene.quads[l.q_delta + last_body].color, style().up | 0xFF000000u);
  const Quad& strong = shaded.scene.quads[l.q_delta + last_body - 2];
  EXPECT_EQ(strong.color, style().down | 0xFF000000u);  // |delta| / volume = 1: the full colour
}

TEST(ChartStyles, DeltaSignPicksTheWickAndBorderColours) {
  // The bar closes above its open but its delta is negative: with colour-by-delta it is a
  // falling bar, so it takes the falling wick and border colours, not only the falling body.
  auto data = bars(30);
  CandleBar& last = data.back();
  last.close = last.open + 20;
  last.high = last.close + 4;
  last.low = last.open - 4;
  last.volume = 100;
  last.delta = -100;
  for (uint8_t code : {uint8_t{0}, uint8_t{7}}) {
    Built b = make(code);
    b.st.color_by_delta = true;
    b.st.appearance.up_wick = 0x0000FF11u;
    b.st.appearance.down_wick = 0x00FF0022u;
    b.st.appearance.up_border = 0x00110033u;
    b.st.appearance.down_border = 0x00220044u;
    if (code == 7) last.close = last.open + 200;  // the averaged bar rises too
    build(b, data);
    ASSERT_GE(b.st.delta_quads, 2u) << int(code);
    const Quad& wick = b.scene.quads[b.st.layout->q_delta + b.st.delta_quads - 2];
    const Quad& body = b.scene.quads[b.st.layout->q_delta + b.st.delta_quads - 1];
    EXPECT_EQ(wick.color, 0xFFFF0022u) << int(code);
    EXPECT_EQ(body.color, style().down | 0xFF000000u) << int(code);
    EXPECT_EQ(body.border_color, 0xFF220044u) << int(code);
  }
}

TEST(ChartStyles, ColumnsShadeByDeltaAndCompareWithThePreviousClose) {
  // Every bar closes above its own open but below the previous close: falling columns, the first
  // drawn bar of a scrolled window too.
  auto data = bars(120);
  for (size_t i = 0; i < data.size(); ++i) {
    data[i].open = 30'000 - 20 * static_cast<int64_t>(i);
    data[i].close = data[i].open + 5;
    data[i].high = data[i].close + 3;
    data[i].low = data[i].open - 3;
  }
  Built plain = make(6);
  build(plain, data);
  ASSERT_GT(plain.st.delta_quads, 0u);
  ASSERT_LT(plain.st.delta_quads, data.size() - 1);  // the window starts after the view's first bar
  const Rgba down = (style().down & 0x00FFFFFFu) | 0x80000000u;
  for (uint32_t q = 0; q < plain.st.delta_quads; ++q)
    EXPECT_EQ(plain.scene.quads[plain.st.layout->q_delta + q].color, down) << q;

  // With colour-by-delta the body colour is shaded by |delta| / volume toward the background.
  const auto shade = [](Rgba base, Rgba bg, double g) {
    Rgba out = 0x80000000u;
    for (int ch = 0; ch < 3; ++ch) {
      const double a = (base >> (8 * ch)) & 0xFF, b = (bg >> (8 * ch)) & 0xFF;
      out |= static_cast<Rgba>(std::min((a - b) * g + b + 0.5, 255.0)) << (8 * ch);
    }
    return out;
  };
  data.back().volume = 100;
  data.back().delta = 10;
  data[data.size() - 2].volume = 100;
  data[data.size() - 2].delta = -100;
  Built shaded = make(6);
  shaded.st.color_by_delta = true;
  build(shaded, data);
  const uint32_t last = shaded.st.layout->q_delta + shaded.st.delta_quads - 1;
  EXPECT_EQ(shaded.scene.quads[last].color, shade(style().up, style().bg, 0.1 * 0.55 + 0.45));
  EXPECT_EQ(shaded.scene.quads[last - 1].color, shade(style().down, style().bg, 1.0));
}

TEST(ChartStyles, VolumeHollowAndHeikinAshi) {
  auto data = bars(40);
  for (auto& b : data) b.volume = 1;
  Built vol = make(2);
  build(vol, data);
  // Volumes under 2: V = 1, so every body is round(1 x 12 x 0.8) = 10 px wide.
  EXPECT_FLOAT_EQ(vol.scene.quads[vol.st.layout->q_delta + 1].rect[2], 10);

  Built hollow = make(1);
  data = bars(40);
  data[0].open = data[0].close - 50;  // rising against its own open
  build(hollow, data);
  EXPECT_GT(hollow.st.delta_quads, 2u * 40);  // hollow bodies add an inner quad

  // Heikin-Ashi values come from the first bar of the view, whatever is visible.
  Built ha1 = make(7, 12);
  ha1.st.auto_scale = false;
  ha1.st.price_range = {19'000, 21'000};
  build(ha1, data);
  Built ha2 = make(7, 12);
  ha2.st.auto_scale = false;
  ha2.st.price_range = {19'000, 21'000};
  ha2.st.view.offset = -10;
  build(ha2, data);
  const auto body_of = [](const Built& b, size_t from_right) {
    return b.scene.quads[b.st.layout->q_delta + b.st.delta_quads - 1 - 2 * from_right];
  };
  // The same bar (the tenth from the right in ha1, the last in ha2) has the same body height.
  EXPECT_FLOAT_EQ(body_of(ha1, 10).rect[3], body_of(ha2, 0).rect[3]);
}

TEST(ChartStylesGolden, LinesAreasBarsAndBaseline) {
  const auto data = bars(80);
  for (const auto& [code, name] : std::vector<std::pair<uint8_t, std::string>>{{8, "line"},
                                                                               {9, "line_markers"},
                                                                               {10, "step"},
                                                                               {11, "area"},
                                                                               {12, "hlc_area"},
                                                                               {13, "baseline"},
                                                                               {3, "bars"},
                                                                               {5, "high_low"},
                                                                               {6, "columns"},
                                                                               {7, "heikin_ashi"}}) {
    Built b = make(code, code == 5 ? 32 : 9);
    build(b, data);
    const std::string diff = testing::golden_compare("style_" + name, testing::scene_dump(b.scene));
    EXPECT_TRUE(diff.empty()) << diff;
  }
}

}  // namespace
}  // namespace qx::scene
