// The headless App the application-command tests start: commands, keys, the palette
// and the settings phase over the starter layout.
#pragma once

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/accounts/accounts_app.hpp"
#include "app/accounts/broker_commands.hpp"
#include "app/accounts/feed_change.hpp"
#include "app/accounts/feeds_app.hpp"
#include "app/chart/chart_controls.hpp"
#include "app/chrome/layout_dialogs.hpp"
#include "app/cloud/cloud_sync_frame.hpp"
#include "app/cloud/worker.hpp"
#include "app/commands/app_commands.hpp"
#include "app/commands/command_state.hpp"
#include "app/commands/keys_phase.hpp"
#include "app/commands/palette.hpp"
#include "app/commands/ui_action.hpp"
#include "app/commands/ui_actions.hpp"
#include "app/connection/connection.hpp"
#include "app/connection/source_worker.hpp"
#include "app/connection/venue_checks.hpp"
#include "app/frame/diag_snapshot.hpp"
#include "app/macro/macro_tab.hpp"
#include "app/options/options_app.hpp"
#include "app/panels/event_card.hpp"
#include "app/panels/link_change.hpp"
#include "app/panels/load_indicators.hpp"
#include "app/panels/panel_config.hpp"
#include "app/settings/settings_bodies.hpp"
#include "app/settings/settings_phase.hpp"
#include "app/settings/settings_window.hpp"
#include "app/start/clock.hpp"
#include "app/symbols/catalog.hpp"
#include "app/tester/tester_window_state.hpp"
#include "app/tests/headless_app.hpp"
#include "app/tests/test_panels.hpp"
#include "app/trading/trade_desk.hpp"
#include "app/windows/feature_windows.hpp"
#include "app/windows/feature_windows_state.hpp"
#include "core/json.hpp"
#include "engine/views/snapshot.hpp"
#include "feed/binanceus/backfill.hpp"
#include "feed_schwab/signin.hpp"
#include "gui/input.hpp"
#include "macro/quotes/worker.hpp"
#include "macro/ui/pages/pages.hpp"
#include "macro/ui/shell/state.hpp"
#include "platform/thread_priority.hpp"
#include "scene/style.hpp"
#include "sdk/host/host.hpp"
#include "sdk/panels/chart/panel_chart.hpp"
#include "sdk/panels/dom/dom_panel.hpp"
#include "sdk/panels/watchlist/watchlist_panel.hpp"
#include "shell/commands.hpp"
#include "shell/file_write.hpp"
#include "shell/layout_json.hpp"
#include "shell/settings.hpp"
#include "shell/templates.hpp"
#include "venue_api/tests/mock_peer.hpp"

namespace qx::app::test {

using core::JsonValue;

// Each test begins with an App started on default options; the two restart helpers destroy it and
// start another on practice data. References and pointers into the old App, such as the one from
// `s()`, must be fetched again after a restart, and panel ids should be taken from the new layout.
class AppCommands : public test::HeadlessApp {
 protected:
  void SetUp() override {
    HeadlessApp::SetUp();
    start({});
  }
  // Saves still queued would land in the folder being removed.
  void TearDown() override {
    // EXPECT rather than ASSERT, so the base teardown still runs when the drain reports failure.
    EXPECT_TRUE(shell::file_writer_drain(60000));
    HeadlessApp::TearDown();
  }
  // Refers to state inside the current App.
  CommandState& s() { return command_state(*app); }
  // The newest toast's text. No toast at all gives an empty string, so a test can compare the
  // result without checking first.
  std::string last_toast() { return app->toasts.empty() ? "" : app->toasts.back().text; }
  // The practice market's first chart, built and in no link group (a chart of its own bars).
  uint64_t start_practice_chart_unlinked() {
    // The App from SetUp is gone before the practice one starts, so the two never exist side by
    // side.
    app.reset();
    StartOptions o;
    o.practice = true;
    start(o);
    frames_until_connected();
    // `front()` needs at least one chart in the layout; the practice start is relied on to give
    // one.
    const uint64_t chart = panels_of("chart").front();
    // A panel can be in the layout before it is built, so this waits in turn for its entry, its
    // host and the panel inside the host.
    EXPECT_TRUE(frames_until([&] {
      const auto it = app->panels.find(chart);
      return it != app->panels.end() && it->second.host && it->second.host->panel;
    }));
    // Applied directly instead of being queued, so the chart is already out of its group when the
    // id is returned.
    apply_ui_action(*app, ui_set_link(chart, false, 0));
    return chart;
  }
  std::optional<JsonValue> setting(std::string_view key) { return shell::settings_get_value(app->settings, key); }
  // Reads the layout, not the built panels, so an id returned here may not have a host yet. The
  // order is the layout's, and an unknown kind gives an empty list.
  std::vector<uint64_t> panels_of(std::string_view kind) {
    std::vector<uint64_t> out;
    for (const shell::DockPanel* p : shell::layout_all_panels(app->layout))
      if (p->kind == kind) out.push_back(p->id);
    return out;
  }
  // Starts again on practice data with recording panels standing in for charts; the
  // first chart of the layout, loaded (within a generous deadline).
  uint64_t restart_with_recording_charts() {
    app.reset();
    StartOptions o;
    o.practice = true;
    start(o);
    // Registered after the start but before the frames below run, so charts built in those frames
    // come from this factory. Settings the recording panel rejects come back as the creation
    // error.
    app->panel_factories.add("chart", [](const JsonValue& c) -> PanelCreateResult {
      auto p = std::make_unique<test::RecordingPanel>();
      if (auto err = p->apply_settings_json(c)) return std::unexpected(*err);
      return p;
    });
    frames_until_connected();
    const uint64_t chart = panels_of("chart").front();
    // Draws frames until the chart has a host or 60 seconds pass. The steady clock keeps the
    // deadline unaffected by changes to the system time.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !app->panels.at(chart).host && std::chrono::steady_clock::now() < until;)
      frame();
    // A timeout marks the test failed here, yet the id is still returned and the test goes on.
    EXPECT_TRUE(app->panels.at(chart).host);
    return chart;
  }
  // Calls the keys phase directly, without drawing a frame, so its effects can be checked at once.
  // With `text_focus` true the phase ignores the events, as when the user is typing in a field.
  void keys(std::vector<gui::InputEvent> events, bool text_focus = false) { keys_phase(*app, events, text_focus); }
  // A typed character: `code` carries the code point, not a key number.
  static gui::InputEvent ch(uint32_t cp) {
    gui::InputEvent e{gui::InputKind::Char};
    e.code = int(cp);
    return e;
  }
  // A key press, never a release. Code and modifiers are GLFW values: `key(GLFW_KEY_K,
  // GLFW_MOD_CONTROL)` is the chord "Ctrl+K".
  static gui::InputEvent key(int code, int mods = 0) {
    gui::InputEvent e{gui::InputKind::Key};
    e.code = code;
    e.mods = mods;
    e.down = true;
    return e;
  }
};

}  // namespace qx::app::test
