#include <gtest/gtest.h>

#include <cstring>

#include "scene/candle/candle_chart.hpp"
#include "scene_dump.hpp"

namespace qx::scene {
namespace {

using testing::text_of;

std::vector<CandleBar> delta_bars(size_t n) {
  std::vector<CandleBar> bars(n);
  for (size_t i = 0; i < n; ++i) {
    CandleBar& b = bars[i];
    b.index = (uint64_t{1} << 40) + i;
    b.open_ns = static_cast<int64_t>(i) * 60'000'000'000;
    b.end_ns = b.open_ns + 60'000'000'000;
    b.open = b.close = 1000;
    b.high = 1005;
    b.low = 995;
    b.volume = 100;
    b.delta = 10 + static_cast<int64_t>(i);
    b.delta_min = 0;
    b.delta_max = b.delta + 2;
    b.cum_delta = 1000 + static_cast<int64_t>(i) * 10;
    b.trades = 7;
  }
  return bars;
}

core::Instrument instrument() {
  return testing::cents_instrument();
}

ChartStyle style() {
  return testing::first_theme_style();
}

// Every text the delta group shows, in slot order.
std::vector<std::string> delta_texts(const PanelScene& s, const CandleLayout& l) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < l.t_delta_cap; ++i) {
    const std::string t = text_of(s, l.t_delta + i);
    if (!t.empty()) out.push_back(t);
  }
  return out;
}

TEST(DeltaPanes, ZeroLineAndOffsets) {
  CandleChartState st = testing::candle_state(600, 900, 10, 0);
  st.sub_panes = {100, 101};
  st.cvd_offsets = {{0, 500}, {5, 7000}};  // only keys <= bar key - 2^40 count
  const auto bars = delta_bars(10);
  PanelScene scene;
  candle_chart_scene(st, testing::candle_ready(bars), instrument(), style(), 0, scene);
  const CandleLayout& l = *st.layout;
  ASSERT_GT(l.q_delta_cap, 0u);
  // No delta below 0: the zero line sits at the pane's bottom edge.
  const float bottom = l.header_h + l.main_h + l.pane_splits[1] - 4;
  EXPECT_FLOAT_EQ(scene.lines[l.l_delta].p0[1], bottom);
  // Bars 0..4 use offset 500, bars 5.. use 7000: bar 5's close jumps by 6500 + 10.
  EXPECT_GT(st.delta_quads, 4 * 10u - 1);
}

TEST(DeltaPanes, StatisticsStripWideAndNarrow) {
  CandleChartState st = testing::candle_state(900, 700, 120, 0);
  st.list_mode = 1;
  auto bars = delta_bars(4);
  bars[1].volume = 0;
  bars[1].delta = -3;
  bars[2].delta = INT64_MIN;
  PanelScene scene;
  candle_chart_scene(st, testing::candle_ready(bars), instrument(), style(), 0, scene);
  const CandleLayout& l = *st.layout;
  EXPECT_EQ(l.key.list_rows, 10);
  const auto texts = delta_texts(scene, l);
  // Bars 0, 1 and 3 get values; bar 2 has no delta.
  ASSERT_EQ(texts.size(), 3u * 10 + 10);
  EXPECT_EQ(texts[10], "0");
  EXPECT_EQ(texts[13], "-3");
  EXPECT_EQ(texts[14], "0.00%");  // zero volume
  EXPECT_EQ(texts[19], "-13");    // delta change from bar 0
  EXPECT_EQ(texts[9], "0");       // the first bar's change
  EXPECT_EQ(texts[29], "0");      // after a bar without a delta: no change, not a sum off the scale
  EXPECT_EQ(texts[30], "Volume");
  EXPECT_EQ(scene.texts[l.t_delta + 14].color, style().down);
  // Narrow bars: the last bar only, and the note.
  st.view.spacing = 5;
  st.dirty = true;
  candle_chart_scene(st, testing::candle_ready(bars), instrument(), style(), 0, scene);
  const auto narrow = delta_texts(scene, *st.layout);
  EXPECT_EQ(narrow.back(), "zoom for all");
  EXPECT_EQ(narrow.size(), 10u + 10 + 1);
  EXPECT_EQ(narrow[0], "100");
}

}  // namespace
}  // namespace qx::scene
