// A candle chart with sub-panes and a strategy-tester overlay drawn through the
// renderer on Mesa llvmpipe (EGL surfaceless), read back and written as a PNG
// for a person to look at (see shots.hpp).
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "render/fonts.hpp"
#include "render/glyphs.hpp"
#include "render/headless_gl.hpp"
#include "render/renderer.hpp"
#include "scene/candle/candle_chart.hpp"
#include "scene/candle/overlays.hpp"
#include "scene/candle/tester.hpp"
#include "scene/candle/tests/walk_bars.hpp"
#include "shots.hpp"

namespace qx::render {
namespace {

// Builds one candle chart scene from 160 generated bars, paints it into an off-screen panel
// texture and judges the result by counting pixels close to the style's colours. Data runs one
// way: the bars feed the chart state, its overlays and the input, candle_chart_scene turns those
// into a PanelScene, and the renderer draws that scene. The GL context has to exist before the
// renderer, and the pixels are read only after the frame is finished.
constexpr int64_t kMin = 60'000'000'000;

std::vector<scene::CandleBar> bars(size_t n) {
  return scene::test::walk_bars(n);
}

// Sums the distance from rgba over red, green and blue, with red in the lowest byte, and counts a
// pixel when the sum is at most 6. Being off by 2 in each channel still counts; being off by 7 in
// one does not. Alpha is ignored.
size_t count_near(const std::vector<uint8_t>& px, uint32_t rgba) {
  size_t n = 0;
  for (size_t i = 0; i + 3 < px.size(); i += 4) {
    int d = 0;
    for (int c = 0; c < 3; ++c) d += std::abs(int(px[i + c]) - int((rgba >> (8 * c)) & 0xFF));
    n += d <= 6;
  }
  return n;
}

TEST(CandleShots, ChartWithSubPanesAndTesterOverlay) {
  // Declared before the renderer, so it is destroyed after it and the renderer can still release
  // its GL objects in a live context.
  auto gl = HeadlessGl::create();
  ASSERT_TRUE(gl) << gl.error();
  auto made = Renderer::create(false, 1.0f);
  ASSERT_TRUE(made) << render_error_text(made.error());
  Renderer& r = **made;
  const scene::Theme& theme = *scene::theme_by_name("midnight");
  const scene::ChartStyle style = scene::chart_style_from_theme(theme, false);
  r.glyph_atlas().set_fonts(skin_font_definitions(theme.ui_font, theme.mono_font));

  core::Instrument inst;
  inst.id = 3;
  std::memcpy(inst.symbol.bytes, "BTCUSDT", 7);
  inst.symbol.len = 7;
  inst.price_exp = 2;
  inst.tick_units = 1;
  inst.qty_exp = 3;
  inst.point_value = 1'000'000;
  inst.session.tz = core::ZoneKind::NewYork;

  const auto data = bars(160);
  // The lowest low and highest high bound the sample journal below, which also gets the time range
  // of the bars.
  int64_t lo = INT64_MAX, hi = INT64_MIN;
  for (const auto& b : data) lo = std::min(lo, b.low), hi = std::max(hi, b.high);

  constexpr int W = 1000, H = 800;
  scene::CandleChartState st;
  st.width = W;
  st.height = H;
  st.view.spacing = 7;
  st.view.min_spacing = 2;
  st.view.offset = 4;
  st.sub_panes = {1, 100};
  st.list_mode = 1;
  st.sub_pane_px = 90;
  const scene::PaneTitle titles[] = {{1, "Volume"}, {100, "Delta"}};
  scene::candle_set_pane_titles(st, titles);
  st.history_notice = true;
  st.bar_progress = {120, 500, 0};
  st.margins = {0.08f, 0, 0.08f, 0};
  st.overlay = std::make_shared<scene::PendingOverlaySlot>();
  scene::pending_overlay_put(*st.overlay, scene::tester_overlay_new());
  scene::tester_overlay_set_source(
      *st.overlay->held, scene::overlay_sample_journal(inst, data.front().open_ns, data.back().end_ns, lo, hi), inst);

  // Order flow: trade bubbles on the last bars, a sweep and an iceberg level.
  st.flow = std::make_shared<scene::OverlayState>();
  std::mt19937_64 rng(5);
  // Visits bars 120, 123 and so on up to 159, giving 14 bubbles. The start index relies on there
  // being at least 40 bars, as the unsigned subtraction would wrap otherwise.
  for (size_t i = data.size() - 40; i < data.size(); i += 3) {
    const auto& b = data[i];
    const int64_t size = 100 + static_cast<int64_t>(rng() % 4000);
    const bool buy = rng() % 2 == 0;
    // The bubble sits half a minute after the bar opens, at a price drawn from low to high
    // inclusive; the + 1 also keeps the modulus from being zero on a bar with no range. Bubble
    // prices are multiplied by 1000, while the sweep and the level below take bar prices unscaled.
    st.flow->bubbles.push_back({b.open_ns + kMin / 2,
                                (b.low + static_cast<int64_t>(rng() % (b.high - b.low + 1))) * 1000, size,
                                buy ? size : 0, buy ? 0 : size});
  }
  st.flow->sweeps.push_back({data[150].open_ns, data[150].high, 6, 1});
  st.flow->levels.push_back({data[120].low, 12'500, 4, 230, 0});
  st.flow->settings.labels = 1;
  // A volume histogram and a cumulative-delta line in the sub-panes, an average over the candles.
  scene::IndicatorSeries volume, delta, average;
  volume.kind = 1;
  volume.pane = 1;
  volume.palette_index = 1;
  delta.pane = 101;
  delta.palette_index = 4;
  double cum = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    const auto& b = data[i];
    const auto bar = static_cast<int64_t>(b.index);
    volume.points.push_back({bar, static_cast<double>(b.trades)});
    cum += static_cast<double>(b.close - b.open);
    delta.points.push_back({bar, cum});
    double sum = 0;
    // The average covers up to 20 bars ending at i. Bar 25 averages bars 6 to 25; bar 4 has only
    // bars 0 to 4, so its sum is divided by 5.
    const size_t from = i >= 19 ? i - 19 : 0;
    for (size_t k = from; k <= i; ++k) sum += static_cast<double>(data[k].close);
    average.points.push_back({bar, sum / static_cast<double>(i - from + 1)});
  }
  (void)delta;
  st.series = {average, volume};

  scene::CandleChartInput in;
  in.status = scene::kCandleReady;
  in.bars = data;
  in.last_price = data.back().close;
  in.clock_data_ns = data.back().end_ns;
  in.clock_speed = 0;
  in.status_flags = scene::kStatusLoading;

  scene::PanelScene ps;
  scene::candle_chart_scene(st, in, inst, style, 0, ps);
  const uint32_t target = r.new_panel_target();
  const PaintedPanel panel{target, &ps, 0, 0, float(W), float(H), 1.0f};
  r.render_frame({&panel, 1});
  glFinish();
  const auto [tw, th] = r.panel_size(target);
  // The read-back buffer is sized from W and H, so a panel of another size has to stop the test
  // before the texture is copied.
  ASSERT_EQ(tw, uint32_t(W));
  ASSERT_EQ(th, uint32_t(H));
  std::vector<uint8_t> px(size_t(W) * H * 4);
  glGetTextureImage(r.panel_texture(target), 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(px.size()), px.data());
  EXPECT_EQ(gl.value()->errors(), 0);

  // Written before the colour checks, so the picture is there to look at when one of them fails.
  shots::write_shot("candle_chart_tester", W, H, px.data());

  // Rising and falling candles, the position line and the background are all on screen.
  EXPECT_GT(count_near(px, style.shade_up), 500u);
  EXPECT_GT(count_near(px, style.shade_down), 500u);
  EXPECT_GT(count_near(px, style.tester_colors[8]), 50u);
  // The background must cover more than a third of the panel, that is over 266,666 of its 800,000
  // pixels.
  EXPECT_GT(count_near(px, style.bg), size_t(W) * H / 3);
}

}  // namespace
}  // namespace qx::render
