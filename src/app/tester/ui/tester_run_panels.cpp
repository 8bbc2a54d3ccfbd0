// The chart and DOM of a visual tester run: made over the run's own engine
// when the run is set up, shown in place of the dock while the tester is
// open, and gone with the run.
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>

#include "app/app.hpp"
#include "app/dock/app_dock.hpp"
#include "app/macro/macro_tab.hpp"
#include "app/panels/market_panels.hpp"
#include "app/panels/tab_body.hpp"
#include "app/tester/run_journal_source.hpp"
#include "app/tester/tester_engine_handle.hpp"
#include "app/tester/tester_panel_text.hpp"
#include "app/tester/tester_window.hpp"
#include "app/tester/tester_window_state.hpp"
#include "backtest/visual_run.hpp"
#include "core/json.hpp"
#include "engine/api/engine_api.hpp"
#include "render/renderer.hpp"
#include "scene/candle/candle_chart.hpp"
#include "scene/candle/tester.hpp"
#include "sdk/docs/bar_text.hpp"
#include "sdk/host/ctl.hpp"
#include "sdk/host/host.hpp"
#include "sdk/panels/chart/panel_chart.hpp"

namespace qx::app {

namespace {

// The run's engine holds one instrument, id 1.
constexpr int64_t kRunInstrument = 1;

void release_slot(App& app, uint64_t id) {
  auto it = app.panels.find(id);
  if (it == app.panels.end()) return;
  if (it->second.has_target && app.paint.renderer) app.paint.renderer->release_panel_target(it->second.target);
  app.panels.erase(it);
}

// A panel not made yet: its text at 16 points in the weak text colour, in the middle.
void centred_label(const char* text, std::array<float, 4> r) {
  const float px = 16.0f * ImGui::GetIO().FontGlobalScale;
  const ImVec2 size = ImGui::GetFont()->CalcTextSizeA(px, FLT_MAX, 0, text);
  ImGui::GetWindowDrawList()->AddText(ImGui::GetFont(), px,
                                      ImVec2(r[0] + (r[2] - size.x) / 2, r[1] + (r[3] - size.y) / 2),
                                      ImGui::GetColorU32(ImGuiCol_TextDisabled), text);
}

// The run's orders, fills, connectors and stop and target lines on the run's chart, read
// from the run's journal; the four switches of the chart's marks menu decide which are drawn.
void run_chart_marks(App& app, const TesterWindows& w) {
  if (!w.tester.visual_run || !w.tester.visual_run->started) return;
  const auto it = app.panels.find(TESTER_CHART_PANEL_ID);
  if (it == app.panels.end() || !it->second.host || !it->second.host->panel) return;
  auto* chart = sdk::panel_as<sdk::ChartPanel>(*it->second.host->panel);
  if (!chart) return;
  scene::CandleChartState& candle = chart->state().candle;
  const TesterLayers& m = w.layers;
  if (!scene::chart_has_tester_overlay(candle)) {
    const TesterStarted& run = *w.tester.visual_run->started;
    if (!run.run.journal) return;
    std::unique_ptr<scene::TesterOverlay> ov = scene::tester_overlay_new();
    scene::tester_overlay_set_source(*ov, std::make_shared<RunJournalSource>(run.run.journal), run.instrument);
    scene::tester_overlay_set_layers(*ov, m.orders, m.fills, m.connectors, m.sltp);
    scene::chart_attach_tester_overlay(candle, std::move(ov));
    it->second.needs_paint = true;
    return;
  }
  std::lock_guard lock(candle.overlay->lock);
  scene::TesterOverlay& ov = *candle.overlay->held;
  if (ov.show_orders == m.orders && ov.show_fills == m.fills && ov.show_connectors == m.connectors &&
      ov.show_brackets == m.sltp)
    return;
  // The overlay reads the journal again with the new switches and draws anew.
  scene::tester_overlay_set_layers(ov, m.orders, m.fills, m.connectors, m.sltp);
  it->second.needs_paint = true;
}

}  // namespace

void AppTesterHost::show_run_panels(const std::shared_ptr<TesterStarted>& run) {
  drop_run_panels();
  keep_run_panels(run);
}

void AppTesterHost::keep_run_panels(const std::shared_ptr<TesterStarted>& run) {
  if (!run || !app_.tester_windows) return;
  if (app_.panels.count(TESTER_CHART_PANEL_ID) && app_.panels.count(TESTER_DOM_PANEL_ID)) return;
  TesterWindows& w = *app_.tester_windows;
  if (!w.run_engine || !w.run_ctl) {
    w.run_engine = tester_engine_handle(run);
    w.run_ctl = std::make_shared<sdk::AsyncCtl>(w.run_engine);
  }
  std::shared_ptr<engine::EngineApi> engine = w.run_engine;
  // The run's instrument table, not the data connection's: the DOM prices its rows from it.
  PanelFactoryRegistry registry;
  register_market_panels(
      registry, [engine] { return engine->list_instruments(); }, app_.indicator_maker);
  core::JsonValue chart = core::JsonValue::object();
  core::json_object_insert(chart, "instrument", core::JsonValue::integer(kRunInstrument));
  core::json_object_insert(chart, "bars", core::JsonValue::string(sdk::bar_type_format(run->request.run.frame)));
  core::json_object_insert(chart, "asp", core::JsonValue::boolean(false));
  core::JsonValue dom = core::JsonValue::object();
  core::json_object_insert(dom, "instrument", core::JsonValue::integer(kRunInstrument));
  for (auto [id, kind, config] :
       {std::tuple{TESTER_CHART_PANEL_ID, "chart", &chart}, std::tuple{TESTER_DOM_PANEL_ID, "dom", &dom}}) {
    if (app_.panels.count(id)) continue;
    PanelSlot& slot = app_.panels[id];
    slot.kind = kind;
    // A panel that could not start keeps its text in the slot, which the tester's area shows.
    create_hosted_panel(slot, registry, *config, w.run_ctl, app_.data_wake);
  }
}

void AppTesterHost::drop_run_panels() {
  release_slot(app_, TESTER_CHART_PANEL_ID);
  release_slot(app_, TESTER_DOM_PANEL_ID);
  if (app_.focused_panel && is_tester_panel_id(*app_.focused_panel)) app_.focused_panel.reset();
  // The panels released their views; the control workers go after them.
  if (app_.tester_windows) {
    app_.tester_windows->run_ctl.reset();
    app_.tester_windows->run_engine.reset();
  }
}

void tester_central_area(App& app, std::array<float, 4> rect) {
  // The Macro tab, while open, takes the whole central area.
  if (macro_tab_central(app, rect)) return dock_apply_queued_actions(app);
  const TesterWindows* w = app.tester_windows.get();
  if (!w || !w->tester.tester_open || !w->tester.visual_run) {
    dock_frame(app, rect);
    return dock_apply_queued_actions(app);
  }
  run_chart_marks(app, *w);
  begin_area_window("##qx-tester-run", rect);
  const auto [chart, dom] = tester_split_rects(rect);
  // One look at the run's state for both panels.
  bool chart_live = true, dom_live = true;
  if (const auto& started = w->tester.visual_run->started) {
    backtest::VisualRunBoard& board = started->run.control->board();
    const backtest::VisualStatus st = backtest::backtest_status_snapshot(board.status);
    std::tie(chart_live, dom_live) =
        tester_panels_live(st.kind, board.speed.load(std::memory_order_relaxed) != -1, app.frame_counter);
  }
  for (auto [id, r, live] :
       {std::tuple{TESTER_CHART_PANEL_ID, chart, chart_live}, std::tuple{TESTER_DOM_PANEL_ID, dom, dom_live}}) {
    if (!app.panels.count(id))
      centred_label("Starting...", r);
    else
      panel_tab_body(app, id, r, live);
  }
  ImGui::End();
  dock_apply_queued_actions(app);
}

}  // namespace qx::app
