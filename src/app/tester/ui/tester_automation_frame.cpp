// Paper automation's side of the frame: the worker link per engine, "Stop all automated
// trading" over the App, the Automation window's host, and fills shown as chart markers.
#include "app/tester/tester_window.hpp"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/app.hpp"
#include "app/automation/automation_worker.hpp"
#include "app/automation/slot_table.hpp"
#include "app/automation/stop_all.hpp"
#include "app/commands/command_table.hpp"
#include "app/connection/replay_session.hpp"
#include "app/fundamentals/app_fund.hpp"
#include "app/scripts/chart_overlays.hpp"
#include "app/scripts/saved_scripts.hpp"
#include "app/scripts/script_problems.hpp"
#include "app/scripts/scripts_window.hpp"
#include "app/scripts/test_results_text.hpp"
#include "app/start/clock.hpp"
#include "app/start/crash_log.hpp"
#include "app/strategies/recordings.hpp"
#include "app/tester/sample_days.hpp"
#include "app/tester/tester_commands.hpp"
#include "app/tester/tester_import.hpp"
#include "app/tester/tester_inputs.hpp"
#include "app/tester/tester_open.hpp"
#include "app/tester/tester_speed.hpp"
#include "app/tester/tester_time.hpp"
#include "app/tester/tester_window_state.hpp"
#include "app/trading/trade_desk.hpp"
#include "app/windows/feature_windows.hpp"
#include "app/windows/feature_windows_state.hpp"
#include "backtest/visual_run.hpp"
#include "feed/replay/replay.hpp"
#include "feed/synthetic/synthetic.hpp"
#include "oms/types.hpp"
#include "sdk/host/ctl.hpp"
#include "shell/settings.hpp"
#include "store/hist.hpp"
#include "strat/book.hpp"
#include "strat/params.hpp"
#include "wasm/module.hpp"

#include "app/tester/ui/tester_frame_parts.hpp"

namespace qx::app {
namespace fs = std::filesystem;

bool paper_enabled_setting(const App& app) {
  const auto v = shell::settings_get_value(app.settings, "automation.paper_enabled");
  return v && v->is_bool() && v->b;
}

// Entries and exits as a chart's markers, prices times `scale`.
std::vector<TradeMarker> trade_markers_of(const std::vector<TestMarker>& marks, double scale) {
  std::vector<TradeMarker> out;
  out.reserve(marks.size());
  for (const TestMarker& m : marks) out.push_back(TradeMarker{m.time, m.price * scale, m.exit});
  return out;
}

namespace {

// The worker of one engine; dropping the link ends the worker on a thread of
// its own, since ending it joins its thread and the frame never waits. `events`
// (none without fundamentals) is the worker's own view of the hub's events.
class WorkerLink final : public AutomationLink {
 public:
  WorkerLink(std::shared_ptr<engine::EngineApi> engine, std::shared_ptr<strat::EventSource> events,
             std::optional<std::string> recordings)
      : worker_(std::make_unique<AutomationWorker>(std::move(engine), std::move(events), std::move(recordings))) {}
  ~WorkerLink() override {
    try {
      std::thread([w = std::move(worker_)]() mutable { w.reset(); }).detach();
    } catch (const std::system_error&) {
      // No thread for it: the worker is ended here after all.
    }
  }
  bool send(AutomationCommand c) override { return worker_->send(std::move(c)); }
  std::optional<std::vector<SlotReport>> reports() override { return worker_->reports(); }

 private:
  std::unique_ptr<AutomationWorker> worker_;
};

// "Stop all automated trading" over the App: the strategy slots, the automation
// worker and every live account session's kill switch.
class AppStopAll final : public StopAllTarget {
 public:
  AppStopAll(App& app, AutomationState& s) : app_(app), s_(s) {}
  std::vector<SlotReportState> slot_states() override {
    std::vector<SlotReportState> out;
    for (const StrategySlot& x : s_.slots) {
      auto r = std::find_if(s_.status.begin(), s_.status.end(), [&](const SlotReport& q) { return q.slot == x.id; });
      out.push_back(r != s_.status.end() ? r->state : x.active ? SlotReportState::Armed : SlotReportState::Stopped);
    }
    return out;
  }
  void clear_run_wanted() override {
    for (StrategySlot& x : s_.slots) x.active = false;
  }
  void send_stop_all(bool close) override {
    if (!s_.worker) return;
    AutomationCommand c;
    c.kind = AutomationCommandKind::StopAll;
    c.close = close;
    (void)s_.worker->send(std::move(c));
  }
  size_t session_count() override { return app_.trade ? app_.trade->sessions.size() : 0; }
  bool session_is_real(size_t i) override { return app_.trade->sessions[i]->real_account(); }
  void press_kill_switch(size_t i, uint8_t mode) override { app_.trade->sessions[i]->press_kill_switch(mode); }
  void toast(std::string text) override { push_toast(app_.toasts, std::move(text), clock_now_ns()); }

 private:
  App& app_;
  AutomationState& s_;
};

class AppAutomationHost final : public AutomationActionHost {
 public:
  AppAutomationHost(App& app, AutomationState& s) : app_(app), s_(s) {}
  bool start_paper(uint32_t slot) override {
    return automation_start_paper(SlotTable{s_.slots, s_.status, s_.worker.get()}, paper_enabled_setting(app_), slot,
                                  [this](std::string t) { toast(std::move(t)); });
  }
  void stop_all(bool close) override {
    AppStopAll target(app_, s_);
    automation_stop_all(target, close);
  }
  // A flatten of the instrument on the connection's order lane; its answer is not waited for.
  bool close_position(uint32_t instrument) override {
    const std::shared_ptr<sdk::AsyncCtl> ctl = app_.panel_control();
    if (!ctl) return false;
    (void)sdk::ctl_post_order(*ctl, oms::MsgFlatten{instrument});
    return true;
  }
  // A ready file of the Strategies folder becomes a slot on the first symbol, 1-minute candles.
  void add_strategy_file(const std::string& name) override {
    TesterWindows& w = tester_windows_of(app_);
    for (const StrategyEntry& e : w.strategies.entries)
      if (e.file_name == name) {
        w.host.add_folder_strategy(w.tester, e.path);
        return;
      }
  }
  void toast(std::string text) override { push_toast(app_.toasts, std::move(text), clock_now_ns()); }

 private:
  App& app_;
  AutomationState& s_;
};

}  // namespace

bool automation_start_paper_slot(App& app, AutomationState& s, uint32_t slot) {
  AppAutomationHost host(app, s);
  return host.start_paper(slot);
}

void app_automation_stop_all(App& app, AutomationState& s, bool close) {
  AppStopAll target(app, s);
  automation_stop_all(target, close);
}

void automation_frame(App& app, TesterWindows& w) {
  AutomationState& a = w.automation;
  const bool connected = app.connection && app.connection->live;
  const uint64_t generation = app.connection ? app.connection->generation : 0;
  std::vector<std::string> toasts;
  automation_upkeep(
      a, generation, connected,
      [&app]() -> std::expected<std::unique_ptr<AutomationLink>, std::string> {
        try {
          // Strategies warm up from the days the connection records.
          return std::make_unique<WorkerLink>(app.connection->live->api, app_fund_event_source(app),
                                              app.connection->recording_folder);
        } catch (const std::system_error& e) {
          return std::unexpected(std::string(e.what()));
        }
      },
      toasts);
  for (std::string& t : toasts) push_toast(app.toasts, std::move(t), clock_now_ns());
  if (!a.slots.empty())
    for (auto& [chart, marks] : automation_new_markers(a)) {
      // Fills come in ticks; the chart's prices are in price units.
      const auto ins = chart_instrument(app, chart);
      const double tick = ins ? double(ins->tick_units) : 1.0;
      show_chart_markers(app, chart, trade_markers_of(marks, tick));
      w.chart_markers[chart] = std::move(marks);
    }
}

void automation_window(App& app, TesterWindows& w) {
  AutomationState& a = w.automation;
  if (!a.window_open) return;
  // The window lists the Strategies folder, so it needs the folder's watcher even when the
  // tester was never opened in this run; the list is taken at once, not a frame later.
  if (!w.watcher) {
    strategies_watcher_start(w.watcher, w.scripts_copy_tried, w.watcher_status, app.data_folder, w.watcher_options);
    w.host.sync_strategies(w.tester);
  }
  const auto enabled = shell::settings_get_value(app.settings, "automation.paper_enabled");
  std::vector<AutomationAction> actions;
  // Its place, (760, 420), ends past a 1280 x 800 screen, cutting its cards' text and its
  // close button off: the first placement moves it in just far enough.
  if (begin_window("Automation", &a.window_open, 620, 420, 760, 420))
    automation_window_body(a, enabled && enabled->is_bool() && enabled->b, w.strategies.entries, actions,
                           a.window_option);
  ImGui::End();
  AppAutomationHost host(app, a);
  automation_carry_out(a, actions, host);
}
}  // namespace qx::app
