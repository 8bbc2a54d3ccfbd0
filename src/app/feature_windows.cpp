/*
 * Runs the alerts side of the App each frame and answers its commands. A frame loads the alert
 * store if needed, brings the symbol choices up to date, runs the alerts step through two small
 * adapters over the App, then runs the alert windows and pushes their toasts. Commands mostly
 * change the same shared FeatureWindows record and ask for a repaint, leaving the work to the next
 * frame. That record must exist in the App before any of these functions is called.
 */
#include "app/feature_windows.hpp"

#include <string>

#include "app/app.hpp"
#include "app/feature_windows_state.hpp"
#include "app/start/clock.hpp"
#include "engine/api/engine_api.hpp"
#include "shell/layout.hpp"

namespace qx::app {
namespace {

// What the alerts step reads of the App. Engine views for bars, trades and last prices
// are not opened yet: rules on them wait, and everything else (rule files, keys that
// follow the layout, expiry, delivery, self-checks) runs.
class AppAlertsHost final : public alerts::AlertsFrameHost {
 public:
  explicit AppAlertsHost(App& app) : app_(app) {}
  size_t layout_instrument_count() override { return app_.layout.instruments.size(); }
  std::vector<alerts::AlertSymbolChoice> choices() override { return app_.feature_windows->choices; }
  std::optional<int64_t> last_price(uint32_t) override { return std::nullopt; }
  std::vector<alerts::AlertChart> charts() override { return {}; }
  std::optional<uint64_t> engine_generation() override {
    // No generation is reported unless the connection is live, even if an earlier one is still
    // held.
    if (!app_.connection || !app_.connection->live) return std::nullopt;
    return app_.connection->generation;
  }
  std::unique_ptr<alerts::AlertBarView> open_bars(uint32_t, uint32_t) override { return nullptr; }
  std::unique_ptr<alerts::AlertTradeView> open_trades(uint32_t, int64_t) override { return nullptr; }
  std::optional<alerts::AlertScriptAlerts> script_alerts() override { return std::nullopt; }
  std::optional<uint32_t> check_target_instrument() override {
    if (auto panel = resolve_target_panel(app_, std::nullopt, "chart"))
      return shell::layout_panel_instrument(app_.layout, *panel);
    return std::nullopt;
  }
  bool open_editor_check(std::string_view) override {
    open_alert_editor_for_chart(app_, std::nullopt, std::nullopt);
    return app_.feature_windows->alert_windows.editor.has_value();
  }
  void show_alerts_window(uint8_t) override { app_.feature_windows->alert_windows.window_open = true; }

 private:
  App& app_;
};

// Delivers alerts on this machine. It borrows the App, so it must not outlive the call it is made
// for.
class AppAlertOutput final : public alert::AlertLocalOutput {
 public:
  explicit AppAlertOutput(App& app) : app_(app) {}
  void toast(std::string_view text) override { push_toast(app_.toasts, std::string(text), clock_now_ns()); }
  void notice(std::string_view title, std::string_view body) override {
    auto& n = app_.feature_windows->notifier;
    // The notifier is made by whichever of notice and sound comes first, then shared by both.
    if (!n) n = std::make_unique<alert::DesktopNotifier>();
    n->notice(title, body);
  }
  void sound() override {
    auto& n = app_.feature_windows->notifier;
    if (!n) n = std::make_unique<alert::DesktopNotifier>();
    n->sound();
  }

 private:
  App& app_;
};

// Rebuilds the choices only when the connection generation changes: with 3 stored and 3 live it
// returns at once, and a reconnect as 4 lists the instruments again.
void refresh_alert_choices(App& app, FeatureWindows& w) {
  const bool live = app.connection && app.connection->live && app.connection->live->api;
  const std::optional<uint64_t> gen = live ? std::optional(app.connection->generation) : std::nullopt;
  // Two empty generations also compare equal, so the second test makes the offline case go on and
  // clear the list.
  if (gen == w.choices_generation && w.choices_generation) return;
  w.choices_generation = gen;
  w.choices.clear();
  if (!live) return;
  // These views borrow the layout's symbols, so the layout must stay unchanged until the choices
  // are built.
  std::vector<std::string_view> symbols;
  for (const shell::InstrumentRef& r : app.layout.instruments) symbols.push_back(r.symbol.view());
  const std::vector<core::Instrument> listed = app.connection->live->api->list_instruments();
  w.choices = alerts::alert_symbol_choices(symbols, listed);
}

// The first call loads from the data folder, so that path must be set by then; later calls return
// the same store.
alert::AlertStore& alert_store(App& app) {
  FeatureWindows& w = *app.feature_windows;
  if (!w.alert_store)
    w.alert_store = alert::alerts_load_and_start(app.data_folder + "/alerts", alert::AlertDeliveryConfig{}, nullptr,
                                                 clock_now_ns());
  return *w.alert_store;
}

}  // namespace

FeatureWindows::~FeatureWindows() {
  // Runs before the members are destroyed, so the store is still whole. A store that was never
  // loaded needs no ending.
  if (alert_store) alert::alerts_store_end(*alert_store, clock_now_ns());
}

void FeatureWindowsDeleter::operator()(FeatureWindows* w) const {
  // The delete sits here because the type is complete in this file.
  delete w;
}

FeatureWindowsPtr feature_windows_new() {
  return FeatureWindowsPtr(new FeatureWindows);
}

void open_alert_editor_for_chart(App& app, std::optional<uint64_t> panel, std::optional<double> price) {
  FeatureWindows& w = *app.feature_windows;
  // A command can arrive before the frame has refreshed the choices, so it is done here too.
  refresh_alert_choices(app, w);
  std::optional<uint32_t> index;
  if (panel) index = shell::layout_panel_instrument(app.layout, *panel);
  // Replaces an editor that is already open. Without a panel the index stays empty and no chart
  // symbol is passed on.
  w.alert_windows.editor = windows::alert_editor_new(alerts::alert_symbol_choice_for_index(w.choices, index), price);
  app.toolkit.request_repaint();
}

void feature_windows_frame(App& app) {
  FeatureWindows& w = *app.feature_windows;
  const int64_t now = clock_now_ns();
  alert::AlertStore& store = alert_store(app);
  // Must come before the alerts step, whose host hands out these choices.
  refresh_alert_choices(app, w);
  {
    AppAlertsHost host(app);
    AppAlertOutput out(app);
    alerts::alerts_frame_update(w.alerts_frame, store, host, out, now);
  }
  std::vector<std::string> toasts;
  windows::alert_windows_frame(w.alert_windows, store, *w.alert_body, w.choices, now, toasts);
  for (std::string& t : toasts) push_toast(app.toasts, std::move(t), now);
}

bool feature_windows_command(App& app, std::string_view id) {
  FeatureWindows& w = *app.feature_windows;
  if (id == "alerts.panel") {
    w.alert_windows.window_open = !w.alert_windows.window_open;
    app.toolkit.request_repaint();
    return true;
  }
  if (id == "alerts.new") {
    // The editor opens even when no chart is found.
    std::optional<uint64_t> chart = resolve_target_panel(app, std::nullopt, "chart");
    open_alert_editor_for_chart(app, chart, std::nullopt);
    return true;
  }
  if (id.starts_with("check.alert_")) {
    // Only noted here for the alerts step; a second check arriving before it is taken replaces the
    // first.
    w.alerts_frame.pending_check = std::string(id);
    app.toolkit.request_repaint();
    return true;
  }
  return false;
}

}  // namespace qx::app
