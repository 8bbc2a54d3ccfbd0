#include "scene/nav/nav_layer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/time.hpp"

#include "scene/nav/tests/alloc_counter.hpp"

namespace qx::scene {
namespace {

constexpr int64_t kMinute = 60'000'000'000;
// Mon 15 Dec 2025 14:03:07.250 UTC.
const int64_t kT0 = core::civil_to_unix_ns({2025, 12, 15, 14, 3, 7, 250'000'000});

struct Fixture {
  core::Instrument inst;
  std::vector<BarSummary> bars;
  ChartStyle style{};
  NavInput in;
  PanelScene scene;
  NavLayerState st;

  Fixture() {
    inst.price_exp = 2;
    inst.tick_units = 25;  // a tick is 0.25
    style.bg = 0xFF101010u;
    style.text = 0xFFE0E0E0u;
    style.text_dim = 0xFF808080u;
    style.shade_up = 0xFF00FF00u;
    style.shade_down = 0xFF0000FFu;
    for (int64_t i = 0; i < 10; ++i)
      bars.push_back(BarSummary{0, 0, 100 + i, kT0 + i * kMinute, 400 + i, 410 + i, 395 + i, 405 + i, 7000});
    in.bars = bars;
    in.instrument = &inst;
    in.symbol = "ESZ5";
    in.bar_label = "1m";
    in.price_scale = PriceScale{0, 400, 500, 4, 0, 0};
    in.time_axis.spacing = 10;
    in.time_axis.offset = 0;
    in.time_axis.width = 300;
    in.time_axis.first = 100;
    in.time_axis.last = 109;
    in.plot = Rect{0, 0, 300, 400};
    in.price_axis_x = 300;
    in.price_axis_w = 60;
    in.time_axis_y = 400;
    in.time_axis_h = 20;
    in.font_px = 12;
    in.pad_px = 4;
    in.scale = 1;
    scene_clear(scene, 360, 420);
  }

  NavHover frame() { return nav_layer_scene(st, scene, in, style); }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < st.texts_used; ++i) {
      const TextRun& r = scene.texts[st.first_text + i];
      out.emplace_back(reinterpret_cast<const char*>(scene.text_bytes.data() + r.text_off), r.text_len);
    }
    return out;
  }
  uint32_t vertical_lines() const {
    uint32_t n = 0;
    for (uint32_t i = 0; i < st.lines_used; ++i) {
      const Line& l = scene.lines[st.first_line + i];
      n += l.p0[0] == l.p1[0] && l.p0[1] != l.p1[1];
    }
    return n;
  }
  void clean() {
    scene.quad_dirty.ranges.clear();
    scene.line_dirty.ranges.clear();
    scene.text_dirty.ranges.clear();
  }
  bool dirty() const {
    return !scene.quad_dirty.ranges.empty() || !scene.line_dirty.ranges.empty() || !scene.text_dirty.ranges.empty();
  }
};

TEST(NavHover, ColumnsBarsAndSnapping) {
  Fixture f;
  const auto at = [&](float x, float y, uint8_t snap) {
    return nav_hover_at(f.in.plot, f.in.price_axis_x, f.in.price_axis_w, f.in.time_axis, f.in.price_scale, f.bars, x, y,
                        snap);
  };
  // The last bar's column is the right-most 10 pixels.
  NavHover h = at(295, 100, 0);
  EXPECT_EQ(h.state, 1u);
  EXPECT_EQ(h.bar_index, 109);
  EXPECT_EQ(h.position, 9u);
  EXPECT_FLOAT_EQ(h.x, 294.0f);
  EXPECT_DOUBLE_EQ(h.price, 500 - 100.5 / 4);
  EXPECT_EQ(at(5, 100, 0).state, 0u);  // column left of the first bar
  EXPECT_EQ(at(5, 100, 0).bar_index, 80);
  // Over the price axis: a column, never a bar.
  h = at(320, 100, 0);
  EXPECT_EQ(h.state, 0u);
  EXPECT_FALSE(h.over_plot);
  EXPECT_EQ(at(100, 405, 0).state, 2u);  // time axis
  EXPECT_EQ(at(-1, 100, 0).state, 2u);   // left of the plot
  EXPECT_EQ(at(100, 100, 2).state, 2u);  // crosshair off
  EXPECT_EQ(at(NAN, 100, 0).state, 2u);

  // Snap: open equal to close, both nearest: the open wins; the y is clamped to the bottom row.
  f.bars[9] = BarSummary{0, 0, 109, 0, 300, 900, 200, 300, 1};
  h = at(295, 399.7f, 1);
  EXPECT_EQ(h.price, 300.0);
  EXPECT_FLOAT_EQ(h.y, 399.5f);
}

TEST(NavText, PricesTimesRatiosSizes) {
  const auto price = [](uint8_t mode, int64_t ref, double p) {
    TextBuf b;
    nav_price_text(25, 2, mode, ref, p, b);
    return std::string(textbuf_as_str(b));
  };
  EXPECT_EQ(price(0, 0, 401.4), "100.25");
  EXPECT_EQ(price(0, 0, -3), "-0.75");
  EXPECT_EQ(price(2, 400, 400), "+0.00%");
  EXPECT_EQ(price(2, 400, 405), "+1.25%");
  EXPECT_EQ(price(2, 500, 483), "-3.40%");
  EXPECT_EQ(price(3, 400, 410), "102.50");
  EXPECT_EQ(price(2, 0, 400), "100.00");
  EXPECT_EQ(price(0, 0, 1e300), "");  // overflows the fixed-point price
  EXPECT_EQ(price(0, 0, NAN), "0.00");

  const auto time = [](int64_t t, core::ZoneKind z, uint8_t secs) {
    TextBuf b;
    nav_time_text(t, z, 0, secs, b);
    return std::string(textbuf_as_str(b));
  };
  EXPECT_EQ(time(kT0, core::ZoneKind::Utc, 1), "Mon 15 Dec '25  14:03:07");
  EXPECT_EQ(time(kT0, core::ZoneKind::Utc, 0), "Mon 15 Dec '25  14:03");
  EXPECT_EQ(time(kT0, core::ZoneKind::Utc, 2), "Mon 15 Dec '25  14:03:07.250");
  EXPECT_EQ(time(kT0, core::ZoneKind::Tokyo, 0), "Mon 15 Dec '25  23:03");
  EXPECT_EQ(time(kT0 - 15 * 3600 * 1'000'000'000LL, core::ZoneKind::NewYork, 0), "Sun 14 Dec '25  18:03");
  // New York in summer: standard offset plus the daylight hour.
  EXPECT_EQ(time(core::civil_to_unix_ns({2025, 7, 4, 16, 0, 0, 0}), core::ZoneKind::NewYork, 0),
            "Fri 4 Jul '25  12:00");
  EXPECT_EQ(time(-1, core::ZoneKind::Utc, 2), "Wed 31 Dec '69  23:59:59.999");

  const auto ratio = [](uint8_t kind, double v) {
    TextBuf b;
    textbuf_push_str(b, "stale");
    ratio_text(kind, v, b);
    return std::string(textbuf_as_str(b));
  };
  EXPECT_EQ(ratio(0, 0.5), "0.50");
  EXPECT_EQ(ratio(0, 12.34), "12.3");
  EXPECT_EQ(ratio(0, 150), "150");
  EXPECT_EQ(ratio(0, 2500), "2.5k");
  EXPECT_EQ(ratio(0, -3), "0.00");
  EXPECT_EQ(ratio(0, INFINITY), "0.00");
  EXPECT_EQ(ratio(1, 0), "\xE2\x88\x9E");
  EXPECT_EQ(ratio(7, 0), "\xE2\x80\x93");
  EXPECT_FALSE(size_text_owned(1234, 0).empty());
}

TEST(NavBarTime, ListAndExtrapolation) {
  Fixture f;
  EXPECT_EQ(nav_bar_time(f.bars, 103), kT0 + 3 * kMinute);
  EXPECT_EQ(nav_bar_time(f.bars, 112), kT0 + 12 * kMinute);
  EXPECT_EQ(nav_bar_time(f.bars, 98), kT0 - 2 * kMinute);
  EXPECT_EQ(nav_bar_time(f.bars, INT64_MAX), INT64_MAX);  // saturates instead of wrapping
  EXPECT_EQ(nav_bar_time(std::span(f.bars).first(1), 101), std::nullopt);
  EXPECT_EQ(nav_bar_time({}, 1), std::nullopt);
  std::vector<BarSummary> same = {f.bars[0], f.bars[0]};
  same[1].index += 1;
  EXPECT_EQ(nav_bar_time(same, 105), std::nullopt);  // no positive interval
}

TEST(NavLayer, PriceAxisCursorTimeLabelsAndBlanking) {
  Fixture f;
  // Beyond the last bar with bars a minute apart: the extrapolated time is labelled.
  f.in.time_axis.offset = 3;
  f.in.cursor = std::pair{295.0f, 200.0f};
  NavHover h = f.frame();
  EXPECT_EQ(h.state, 0u);
  EXPECT_EQ(h.bar_index, 112);
  auto t = f.texts();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0], "Mon 15 Dec '25  14:15");
  EXPECT_EQ(t[1], "+");
  EXPECT_EQ(t[2], "112.50");  // 449.875 ticks round to 450
  EXPECT_GT(f.vertical_lines(), 0u);
  ASSERT_TRUE(f.st.plus_button.has_value());
  EXPECT_FLOAT_EQ(f.st.plus_button->x, 300 - 16 - 2);

  // Over the price axis: horizontal line, price label and "+", no vertical line or time label.
  f.in.time_axis.offset = 0;
  f.in.cursor = std::pair{330.0f, 200.0f};
  f.frame();
  t = f.texts();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0], "+");
  EXPECT_EQ(f.vertical_lines(), 0u);
  EXPECT_GT(f.st.lines_used, 0u);
  EXPECT_EQ(f.st.quads_used, 2u);

  // Over the time axis with the legend off: nothing drawn, last frame's slots blanked.
  const uint32_t first_line = f.st.first_line, used = f.st.lines_used;
  f.in.cursor = std::pair{100.0f, 410.0f};
  f.clean();
  EXPECT_EQ(f.frame().state, 2u);
  EXPECT_EQ(f.st.lines_used + f.st.quads_used + f.st.texts_used, 0u);
  for (uint32_t i = 0; i < used; ++i) EXPECT_EQ(f.scene.lines[first_line + i].width, 0.0f);
  EXPECT_EQ(f.scene.texts[f.st.first_text].text_len, 0u);
  ASSERT_EQ(f.scene.line_dirty.ranges.size(), 1u);
  EXPECT_EQ(f.scene.line_dirty.ranges[0], (DirtyRange{first_line, first_line + used}));
  EXPECT_FALSE(f.st.plus_button.has_value());
  // With a single bar a column beyond it has no time label.
  f.in.bars = std::span(f.bars).first(1);
  f.in.cursor = std::pair{295.0f, 200.0f};
  f.frame();
  EXPECT_EQ(f.texts().size(), 2u);
}

TEST(NavLayer, LegendEntriesColoursAndCollapse) {
  Fixture f;
  f.in.legend = true;
  f.bars[0] = BarSummary{1, -30, 100, kT0, 404, 410, 390, 396, 5};  // close below open
  f.in.cursor = std::pair{205.0f, 50.0f};                           // bar 100
  f.in.plot.w = 2000;                                               // one row
  f.in.price_axis_x = 2000;
  f.in.time_axis.width = 2000;
  f.in.time_axis.offset = 170;  // puts bar 100 under x = 205
  NavHover h = f.frame();
  ASSERT_EQ(h.state, 1u);
  ASSERT_EQ(h.bar_index, 100);
  auto t = f.texts();
  ASSERT_GE(t.size(), 11u);
  EXPECT_EQ(t[3], "ESZ5  1m");
  EXPECT_EQ(t[4], "O 101.00");
  EXPECT_EQ(t[7], "C 99.00");
  EXPECT_EQ(t[8], "-2.00 (-1.98%)");  // the first bar's change is from its own open
  EXPECT_EQ(t[9].rfind("Volume ", 0), 0u);
  EXPECT_EQ(t[10].rfind("Net -", 0), 0u);
  for (int k = 4; k <= 8; ++k) EXPECT_EQ(f.scene.texts[f.st.first_text + k].color, f.style.shade_down) << k;
  EXPECT_EQ(f.scene.texts[f.st.first_text + 9].color, f.style.text_dim);
  ASSERT_TRUE(f.st.legend_box.has_value());
  EXPECT_EQ(f.scene.quads[f.st.first_quad + 3].color >> 24, 184u);  // background at 0.72

  // Eleven indicator lines on a short plot collapse into one line.
  std::vector<LegendLine> lines(11, LegendLine{"SMA 20", 0xFF00FFFFu});
  f.in.indicators = lines;
  f.frame();
  t = f.texts();
  EXPECT_EQ(t.back(), "Indicators (10)");
  // Ten lines with room for them all: each on its own row.
  lines.resize(10);
  f.in.indicators = lines;
  f.in.plot.h = 4000;
  f.in.price_scale.height = 4000;
  f.in.time_axis_y = 4000;
  f.frame();
  EXPECT_EQ(f.texts().size(), 3u + 8u + 10u);

  // Turning the legend off blanks exactly the legend's slots.
  const uint32_t before = f.st.texts_used;
  f.in.legend = false;
  f.clean();
  f.frame();
  EXPECT_EQ(f.st.texts_used, 3u);
  ASSERT_EQ(f.scene.text_dirty.ranges.size(), 1u);
  EXPECT_EQ(f.scene.text_dirty.ranges[0], (DirtyRange{f.st.first_text + 3, f.st.first_text + before}));
}

TEST(NavLayer, RetainedSlotsAndNoAllocationPerFrame) {
  Fixture f;
  f.in.legend = true;
  std::vector<LegendLine> lines(3, LegendLine{"EMA 9", 0xFF00FFFFu});
  f.in.indicators = lines;
  f.in.cursor = std::pair{150.0f, 120.0f};
  f.in.measure = MeasurePoints{103, 480, 108, 470};
  f.frame();
  const uint32_t first = f.st.first_quad;
  f.clean();
  f.frame();
  EXPECT_FALSE(f.dirty()) << "an unchanged frame marks nothing";

  const uint64_t probe = g_news.load();
  auto counted = std::make_unique<int>(1);
  ASSERT_GT(g_news.load(), probe) << "the allocation counter is not in use";
  const uint64_t before = g_news.load();
  for (int i = 0; i < 200; ++i) {
    f.in.cursor = std::pair{10.0f + static_cast<float>(i), 20.0f + static_cast<float>(i)};
    f.in.snap = static_cast<uint8_t>(i % 2);
    f.frame();
  }
  EXPECT_EQ(g_news.load(), before) << "frames allocated";

  // A scene reset reserves a new block and starts from zero used counts.
  scene_clear(f.scene, 360, 420);
  scene_alloc_quads(f.scene, 5);
  f.frame();
  EXPECT_EQ(f.st.version, f.scene.version);
  EXPECT_NE(f.st.first_quad, first);
  EXPECT_EQ(f.st.first_quad, 5u);
}

TEST(MeasureBox, LabelsSpansColoursAndPlacement) {
  const auto span = [](int64_t ns) {
    TextBuf b;
    measure_span_text(ns, b);
    return std::string(textbuf_as_str(b));
  };
  EXPECT_EQ(span(250'000'000), "250ms");
  EXPECT_EQ(span(45'000'000'000), "45s");
  EXPECT_EQ(span(90'000'000'000), "1m 30s");
  EXPECT_EQ(span(86'400'000'000'000), "1d 0h");
  EXPECT_EQ(span(3 * 3'600'000'000'000 + 5 * 60'000'000'000), "3h 5m");

  Fixture f;
  f.bars[3].net_present = 1;
  f.bars[3].net = 230;
  // Upward over bars 102..105, beyond the plot's top: clamped, label kept a font size below the top.
  f.in.measure = MeasurePoints{102, 400, 105, 2000};
  f.frame();
  auto t = f.texts();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0], "+400.00 (+400.00%)");
  EXPECT_EQ(t[1].rfind("3 bars, 3m 0s  Volume ", 0), 0u);
  EXPECT_NE(t[1].find("  Net +"), std::string::npos);
  const Quad& fill = f.scene.quads[f.st.first_quad];
  EXPECT_EQ(fill.rect[1], 0.0f);
  EXPECT_EQ(fill.color, (f.style.shade_up & 0xFFFFFFu) | (46u << 24));
  EXPECT_EQ(f.st.lines_used, 4u);
  EXPECT_FLOAT_EQ(f.scene.texts[f.st.first_text].pos[1], 12.0f);

  // Downward from a zero start: down colour, label below the box, percent 0, no net in range.
  f.in.measure = MeasurePoints{105, 0, 105, -2.4};
  f.frame();
  t = f.texts();
  EXPECT_EQ(t[0], "-0.50 (+0.00%)");
  EXPECT_EQ(t[1].rfind("0 bars, 0ms  Volume ", 0), 0u);
  EXPECT_EQ(t[1].find("Net"), std::string::npos);
  EXPECT_EQ(f.scene.quads[f.st.first_quad].color & 0xFFFFFFu, f.style.shade_down & 0xFFFFFFu);
  // Inside the plot a downward label sits below the box.
  f.in.measure = MeasurePoints{104, 460, 105, 450};
  f.frame();
  const Quad& box = f.scene.quads[f.st.first_quad];
  EXPECT_FLOAT_EQ(box.rect[1], 160.0f);
  EXPECT_FLOAT_EQ(box.rect[3], 40.0f);
  EXPECT_GT(f.scene.texts[f.st.first_text].pos[1], box.rect[1] + box.rect[3]);

  // With no bars line 2 is the count alone.
  f.in.bars = {};
  f.in.measure = MeasurePoints{7, 10, 2, 10};
  f.frame();
  EXPECT_EQ(f.texts()[1], "5 bars");
}

}  // namespace
}  // namespace qx::scene
