/*
 * Supplies a chart panel and hand-made engine views so a test can drive paints one by one. A test
 * makes a view with chart_view and passes it to Fixture::frame, which paints into the one scene
 * the fixture keeps. State therefore carries over from frame to frame, and clear_dirty separates
 * one frame's changes from the next.
 */
#pragma once
// The chart panel under test: built from its settings text, sized 900 x 500 and
// painted with chart views of wired bars. The chart panel tests share it.
#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "core/helpers.hpp"
#include "engine/api/engine_api.hpp"
#include "scene/style.hpp"
#include "sdk/panels/chart/panel_chart.hpp"
#include "sdk/panels/chart/panel_mirror.hpp"
#include "sdk/panels/chart/tests/wired_views.hpp"

namespace qx::sdk::chart_panel_test {

inline constexpr int64_t kMin = 60'000'000'000;
// A multiple of kMin, so kT0 + n * kMin stays on a whole minute.
inline constexpr int64_t kT0 = 1'760'000'400'000'000'000;

inline core::JsonValue parse(std::string_view text) {
  return *core::json_parse(text);
}

inline core::Instrument instrument() {
  return test::wired_instrument();
}

// A chart view of bars [lo, hi) of a series holding [first, hi).
inline engine::ViewSlot chart_view(int64_t first, int64_t lo, int64_t hi, uint64_t stamp, uint32_t epoch = 1) {
  engine::ChartSnapshot c;
  for (int64_t x = lo; x < hi; ++x) {
    bars::Bar b = test::wired_bar(x);
    b.volume = 10;
    b.delta = b.cum_delta = 0;
    c.bars.push_back(b);
  }
  // The series may reach further back than the bars sent: chart_view(0, 100, 300, 1) carries 200
  // bars with first_id at bar 100, while the series ids span 300.
  c.ids.series_first_id = static_cast<uint64_t>(kBarIdBias + first);
  c.ids.series_end_id = static_cast<uint64_t>(kBarIdBias + hi);
  c.ids.first_id = static_cast<uint64_t>(kBarIdBias + lo);
  c.series_epoch = epoch;
  c.header.view_id = 42;
  c.header.published_ns = kT0 + hi * kMin;
  c.header.market_time_ns = kT0 + hi * kMin;
  // With lo == hi there are no bars, and back() must not be called on an empty vector.
  c.last_trade = {1, c.bars.empty() ? 0 : c.bars.back().close};
  c.price_low = 9'990, c.price_high = 10'040;
  engine::ViewSlot slot;
  slot.content = std::move(c);
  slot.stamp = stamp;
  return slot;
}

struct Fixture {
  std::unique_ptr<Panel> panel;
  // Borrowed from panel, which owns the object.
  ChartPanel* chart = nullptr;
  scene::PanelScene scene;
  scene::ChartStyle style = scene::chart_style_from_theme(scene::builtin_themes()[0], false);

  explicit Fixture(std::string_view settings = R"({"instrument":7,"bars":"time:60"})") {
    auto p = chart_panel_from_settings(parse(settings));
    EXPECT_TRUE(p.has_value());
    panel = std::move(*p);
    chart = panel_as<ChartPanel>(*panel);
    panel->resize(900, 500);
  }
  void frame(const engine::ViewSlot& v, int64_t now) { panel->paint(&v, instrument(), style, now, scene); }
  // Call between frames, so that the ranges found afterwards come from the later paint alone.
  void clear_dirty() {
    scene.quad_dirty.ranges.clear();
    scene.line_dirty.ranges.clear();
    scene.text_dirty.ranges.clear();
  }
};

}  // namespace qx::sdk::chart_panel_test
