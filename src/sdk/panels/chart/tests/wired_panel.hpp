#pragma once
// The whole chart panel for tests: opened from a settings text with the chart's
// own indicators, painted from the wired engine views and driven by pointer
// events and commands as the panel host drives it.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scene/style.hpp"
#include "sdk/panels/chart/ind_overlays.hpp"
#include "sdk/panels/chart/panel_chart.hpp"
#include "sdk/panels/chart/tests/wired_views.hpp"

namespace qx::sdk::test {

// A chart panel opened from a settings text and sized w x h; none, and a failed
// expectation with the refusal's words, when the settings are refused.
inline std::unique_ptr<Panel> open_chart(std::string_view settings, float w, float h,
                                         const IndicatorMaker* maker = nullptr) {
  auto p = chart_panel_from_settings(*core::json_parse(settings), maker);
  EXPECT_TRUE(p.has_value()) << (p ? "" : p.error());
  if (!p) return nullptr;
  (*p)->resize(w, h);
  return std::move(*p);
}

struct Wired {
  IndicatorRegistry registry;
  std::unique_ptr<RegistryIndicatorMaker> maker;
  std::unique_ptr<Panel> panel;
  ChartPanel* chart = nullptr;
  scene::PanelScene scene;
  scene::ChartStyle style = scene::chart_style_from_theme(scene::builtin_themes()[0], false);
  core::Instrument inst = wired_instrument();
  engine::ViewSlot chart_view = wired_chart(300, 5);

  explicit Wired(std::string_view settings) {
    chart_overlay_registry_fill(registry);
    maker = std::make_unique<RegistryIndicatorMaker>(registry);
    panel = open_chart(settings, 900, 500, maker.get());
    if (panel) chart = panel_as<ChartPanel>(*panel);
  }
  void frame(std::span<const engine::ViewSlot* const> views, int64_t now) {
    panel->paint_views(views, inst, style, now, scene);
  }
  void clear_dirty() {
    scene.quad_dirty.ranges.clear();
    scene.line_dirty.ranges.clear();
    scene.text_dirty.ranges.clear();
  }
  // Two frames of the views: the chart has taken them and settled.
  const ChartPanelState& settle(std::span<const engine::ViewSlot* const> views) {
    frame(views, kWiredT0);
    frame(views, kWiredT0);
    return chart->state();
  }
  // What the chart asks of the engine now.
  std::vector<PanelDataNeed> needs() const {
    std::vector<PanelDataNeed> out;
    panel->data_needs(out);
    return out;
  }
  // Paints the plain 300-bar chart.
  void candles(int64_t now = kWiredT0) {
    const engine::ViewSlot* views[] = {&chart_view};
    frame(views, now);
  }
  // A press, a move with the button held and a release.
  void drag(float x, float y, float x2, float y2) {
    event(PanelEventKind::RawPress, x, y);
    event(PanelEventKind::RawMove, x2, y2, 1);
    event(PanelEventKind::RawRelease, x2, y2);
  }
  // Moves the pointer to (x, y), draws a frame and presses the "+" that the navigation layer
  // drew beside the pointer's price: the button and the answer; none when none was drawn.
  std::optional<std::pair<scene::Rect, PanelResponse>> press_plus(std::span<const engine::ViewSlot* const> views,
                                                                  float x, float y) {
    event(PanelEventKind::RawMove, x, y);
    frame(views, kWiredT0);
    const std::optional<scene::Rect>& b = chart->state().nav.plus_button;
    if (!b) return std::nullopt;
    return std::pair{*b, event(PanelEventKind::RawPress, b->x + b->w * 0.5f, b->y + b->h * 0.5f)};
  }
  PanelResponse event(PanelEventKind kind, float x, float y, uint8_t button = 0, uint8_t mods = 0) {
    PanelEvent e;
    e.kind = kind;
    e.x = x, e.y = y;
    e.button = button;
    e.mods = mods;
    return panel->handle_event(e, nullptr);
  }
  PanelResponse command(std::string_view id) {
    PanelEvent e;
    e.kind = PanelEventKind::Command;
    e.text = std::string(id);
    return panel->handle_event(e, nullptr);
  }
};

}  // namespace qx::sdk::test
