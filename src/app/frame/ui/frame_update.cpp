// The per-frame update: the App's work in fixed, timed phases, each closed by
// a mark naming the work since the previous one.
#include <imgui.h>

#include <cstdio>
#include <stdexcept>

#include "analytics/store.hpp"
#include "app/accounts/feeds_app.hpp"
#include "app/app.hpp"
#include "app/chart/chart_controls.hpp"
#include "app/chrome/app_chrome.hpp"
#include "app/commands/keys_phase.hpp"
#include "app/dock/app_dock.hpp"
#include "app/frame/diag_snapshot.hpp"
#include "app/frame/dialogs_pass.hpp"
#include "app/fundamentals/app_fund.hpp"
#include "app/panels/link_change.hpp"
#include "app/panels/panel_outbox.hpp"
#include "app/panels/tab_body.hpp"
#include "app/start/clock.hpp"
#include "app/start/crash_log.hpp"
#include "app/start/restart.hpp"
#include "app/tester/tester_panel_text.hpp"
#include "app/tester/tester_window.hpp"
#include "app/trading/trade_desk.hpp"
#include "app/windows/feature_windows.hpp"
#include "app/windows/feature_windows_state.hpp"
#include "render/renderer.hpp"
#include "sdk/host/host.hpp"
#include "sdk/panels/chart/heat_layer.hpp"
#include "sdk/panels/chart/panel_chart.hpp"
#include "sdk/panels/chart/panel_state.hpp"
#include "shell/file_write.hpp"
#include "spsc/wake.hpp"

namespace qx::app {
namespace {

void close_window(void* tk) {
  static_cast<gui::Toolkit*>(tk)->request_close();
}

}  // namespace

void App::update(gui::Toolkit& tk) {
  frame_start(timing, clock_now_ns(), read_process_counters());
  if (faults.panic_ui_frame && timing.frame_index == faults.panic_ui_frame) panic("injected panic on the UI thread");
  if (faults.panic_worker_frame && timing.frame_index == faults.panic_worker_frame)
    // Joined: the thread ends with its report, so the entry is in the crash log
    // before the frame goes on and a close right after never races it.
    spawn_named("qx-test-worker", [] { panic("injected panic on a worker thread"); }).join();
  if (faults.staging_frame && timing.frame_index == faults.staging_frame) gpu_lost.store(true);
  if (setting_changes_done < faults.setting_changes) {
    ++setting_changes_done;
    (void)shell::shell_settings_set_text(settings, "appearance.classic_menu",
                                         core::JsonValue::boolean(setting_changes_done % 2 == 1));
    save_settings_json();
    tk.request_repaint();
  }

  // "start": the frame's time, the menu-bar mode, the monitors and the refresh rate.
  frame_time_ns = clock_now_ns();
  present_pacing->frame_start_ns.store(frame_time_ns);
  // A heat map held to the frames (a held test clock) steps with the frames the run counts,
  // not with those drawn while a script waits for the application.
  sdk::heat_held_frame(tk.counted_frames());
  if (options.ui_preview_classic)
    top_strip_mode = false;
  else if (options.ui_preview_minimal)
    top_strip_mode = true;
  else if (auto v = shell::settings_get_value(settings, "appearance.classic_menu"); v && v->is_bool())
    top_strip_mode = !v->b;
  else
    top_strip_mode = true;
  if (monitors.empty() && tk.has_native_window()) monitors = tk.monitors();
  refresh_hz = tk.refresh_hz();
  if (refresh_hz <= 0 && !monitors.empty()) refresh_hz = monitors.front().refresh_mhz / 1000.0;
  settle_bar_builders(*this);
  // Each chart's recent trading for its own widgets (the bar length menu's suggestions).
  for (const auto& [id, slot] : panels) {
    if (slot.kind != "chart" || !slot.host || !slot.host->panel) continue;
    BarContext bc;
    if (const auto* chart = sdk::panel_as<sdk::ChartPanel>(*slot.host->panel)) {
      // The size scale of the engine's instrument (the chart learns its own once it paints).
      uint8_t qty_exp = chart->state().instrument.qty_exp;
      if (connection && connection->live)
        if (const auto inst = shell::layout_panel_instrument(layout, id))
          for (const core::Instrument& i : connection->live->engine_instruments)
            if (i.id == *inst) {
              qty_exp = i.qty_exp;
              bc.scale_known = 1;
            }
      bc.size_scale = size_scale_of(qty_exp);
      if (const auto& hv = chart->state().hour_volume) {
        bc.recent_present = 1;
        bc.recent_sum = hv->volume;
        bc.recent_span_ns = hv->span_ns;
      }
    }
    tk.ui_memory().put(ui_child_id("bar_context", id), bc);
  }
  mark_phase(timing, kPhaseLabels[0], clock_now_ns());

  // "engines": the boot thread's answer, then the connection's step.
  take_boot_answer();
  if (connection) {
    if (start_connection_worker(*connection)) {
      sync_panels_into_layout(panels, layout);
      rebuild_all_panels(true);
      panels_built_generation = connection->generation;
    } else if (panels_built_generation != connection->generation) {
      rebuild_all_panels(true);
      panels_built_generation = connection->generation;
    }
    retry_transient_panels(clock_now_ns());
    // Practice data started later begins where the market last traded.
    (void)note_live_prices(*connection, layout.instruments, trade->last_price);
  }
  mark_phase(timing, kPhaseLabels[1], clock_now_ns());
  // "quotes, alerts": the Binance fallback check, the prices of every instrument and the
  // ladders' automatic rows; the events settings to the hub and to the panels, its alerts
  // to the rules.
  binance_fallback(*this);
  quotes_phase(*this);
  app_fund_phase(*this);
  panel_outbox_phase(*this);
  chart_drawings_phase(*this);
  if (feature_windows) feature_windows_market_upkeep(*this);
  render_stream_budget_reset();
  mark_phase(timing, kPhaseLabels[2], clock_now_ns());
  // A control that holds the keyboard focus (reached with Tab) counts as a focused widget.
  keys_phase(*this, frame_events, ImGui::GetIO().WantTextInput || toolkit.keys_to_controls());
  mark_phase(timing, kPhaseLabels[3], clock_now_ns());
  ++frame_counter;
  paint.composites.clear();  // last frame's were painted when ImGui rendered it
  // "top area", then "banners, status bar": the chrome around the panels.
  const std::array<float, 4> inside_chrome =
      chrome_frame(*this, [this] { mark_phase(timing, kPhaseLabels[4], clock_now_ns()); });
  mark_phase(timing, kPhaseLabels[5], clock_now_ns());
  // "tester, news": the tester's step, its bottom panel or a replay's, and the news pane.
  tester_news_phase(*this);
  const std::array<float, 4> central =
      central_area_rect(news_pane_frame(*this, tester_bottom_panel(*this, inside_chrome)));
  mark_phase(timing, kPhaseLabels[6], clock_now_ns());

  // "panels": the central area (the Macro tab, the main dock area or a tester run), then
  // the actions queued since the last frame's.
  panels_phase_start_ns = clock_now_ns();
  paint.chrome_times.push(panels_phase_start_ns - frame_time_ns);
  // What the program's own strips and panels leave: the import window sizes its review page by it.
  if (feature_windows) feature_windows->free_height = central[3];
  ::qx::app::chart_controls(*this).free_area = central;
  tester_central_area(*this, central);
  mark_phase(timing, kPhaseLabels[7], clock_now_ns());
  // "floating windows": every floating panel window, also while the Macro tab or a
  // tester run fills the central area, and the windows moved, resized or closed.
  dock_floating_frame(*this);
  mark_phase(timing, kPhaseLabels[8], clock_now_ns());

  // "dialogs": everything of the main window that is neither a panel nor the top area.
  dialogs_pass(*this);
  mark_phase(timing, kPhaseLabels[9], clock_now_ns());
  // "windows": first the chart's drawing menu, price-scale and plus menus and Interval
  // window, then the feature and strategy windows.
  chart_windows_pass(*this);
  feature_windows_frame(*this);
  tester_windows_phase(*this);
  mark_phase(timing, kPhaseLabels[10], clock_now_ns());
  // "dock sync, finish": the user's drags written back into the layout, then the shown
  // panels' pictures.
  dock_sync(*this);
  render_panels();
  open_practice_gate();
  mark_phase(timing, kPhaseLabels[11], clock_now_ns());

  // "after frame: frame probes": a failed upload or a reset the renderer saw becomes
  // a device loss (the window closes and a fresh one opens); the slow-frame trace.
  if (const auto reason = frame_device_loss_reason(gpu_lost.load() || render::gpu_device_lost(),
                                                   gpu_restart_requested.load(), render::gpu_reset_reason()))
    on_gpu_device_lost(*reason, close_window, &tk);
  {
    const int64_t now = clock_now_ns();
    if (auto line = frame_slow_trace(now - frame_time_ns, panels_phase_start_ns - frame_time_ns))
      std::fprintf(stderr, "%s\n", line->c_str());
    retire_probes(probes, *present_pacing, refresh_hz, options.present == PresentChoice::Immediate, now);
    // How late market data reached the screen is the usage data's feed lag (when it is collected).
    if (usage_store)
      for (int64_t d : probes.retired_display) analytics::usage_note_feed_lag_ms(*usage_store, double(d) / 1e6);
    tester_bench_samples(*this, now);
    mark_phase(timing, kPhaseLabels[12], now);
  }

  // "after frame: animation pace": the performance values and the focus.
  {
    const uint8_t mode = performance_mode_of(shell::settings_get_string(settings, "general.performance_mode"));
    if (mode != performance_mode.load()) set_performance_mode(mode);
    const auto focus = tk.focused();
    window_unfocused.store(focus.has_value() && !*focus);
    bool animating = false;
    for (const auto& [id, slot] : panels)
      if (panel_slot_animating(slot, frame_counter)) {
        animating = true;
        break;
      }
    if (animating) {
      const int64_t now = clock_now_ns();
      const bool focused = !window_unfocused.load();
      const bool recent = now - last_interaction_ns < 1'500'000'000;
      int64_t interval = 0;  // 0: ring the bell for the next frame at once
      if (mode == 1) interval = !focused ? 50'000'000 : recent ? 0 : 33'333'333;
      if (mode == 2) interval = !focused ? 100'000'000 : recent ? 16'666'667 : 33'333'333;
      if (interval == 0)
        data_wake->notify();
      else
        tk.request_repaint_after(std::max<int64_t>(1, interval - (now - panels_phase_start_ns)));
    }
    mark_phase(timing, kPhaseLabels[13], clock_now_ns());
  }
  // "after frame: compositor clock": the compositor's grid, where the window system keeps
  // one (a virtual display keeps none: the frames' grid stays).
  {
    const int64_t now = clock_now_ns();
    (void)compositor_clock_step(*present_pacing, now, [&tk] { return tk.compositor_vblank(); });
    mark_phase(timing, kPhaseLabels[14], clock_now_ns());
  }
  // "after frame: layout autosave".
  {
    const int64_t now = clock_now_ns();
    if (autosave.due(now))
      if (auto v = shell::settings_get_value(settings, "general.autosave_layout"); v && v->is_bool() && v->b)
        (void)save_layout_json();
    mark_phase(timing, kPhaseLabels[15], clock_now_ns());
  }
  // "after frame": the first frame in which every panel was drawn ready.
  if (!first_complete_frame && panels_frame_complete(panels, frame_counter)) {
    first_complete_frame = true;
    first_complete_ns = clock_now_ns();
  }
  mark_phase(timing, kPhaseLabels[16], clock_now_ns());

  // Frame end: frame time, slow-frame line, the minute's summary.
  const int64_t end = clock_now_ns();
  if (usage_store) analytics::usage_note_frame_ms(*usage_store, double(end - timing.frame_start_ns) / 1e6);
  const std::array<uint64_t, 3> saves{shell::file_writer_pending(), shell::file_writer_slow(),
                                      shell::file_writer_failed()};
  if (auto line = frame_end(timing, end, end, read_process_counters(), saves); line && perf_log)
    perf_log->send(std::move(*line));
  if (frame_summary_due(timing, end, diag && diag->rebuilt_frame == frame_counter)) {
    timing.last_summary_ns = end;
    SummaryFigures f = diag_summary_figures(*this, end);
    f.slow_saves = shell::file_writer_slow();
    const std::string line = frame_summary_line(timing, end, f);
    if (perf_log) perf_log->send(line);
  }
  // The frame's GPU work follows this update: the poller looks after it.
  if (gpu_poller) gpu_poller->submitted();
  // Until the data connection answers (or while a connect or a standby engine
  // waits to be taken in), look again soon: nothing else would wake the window.
  if (!connection || connection->pending || connection->standby)
    tk.request_repaint_after(50'000'000);
  else if (const auto due = next_connect_due(*connection))
    // The next try after a refusal: a window left alone wakes only for it.
    tk.request_repaint_after(std::clamp<int64_t>(*due - clock_now_ns(), 1'000'000, 30'000'000'000));
}

}  // namespace qx::app
