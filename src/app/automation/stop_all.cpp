/*
 * Clears the run-wanted flags, stops the worker's strategies and then presses the kill switch of
 * every session, even when nothing was running.
 */
#include "app/automation/stop_all.hpp"

#include <algorithm>

namespace qx::app {

void automation_stop_all(StopAllTarget& app, bool close) {
  const auto states = app.slot_states();
  const auto running = std::count_if(states.begin(), states.end(), [](SlotReportState s) {
    return s == SlotReportState::Armed || s == SlotReportState::Paused;
  });
  app.clear_run_wanted();
  app.send_stop_all(close);
  for (size_t i = 0, n = app.session_count(); i < n; ++i) {
    // With `close`, a real session gets mode 0 and a practice one mode 2; without it, all get 0.
    app.press_kill_switch(i, close && !app.session_is_real(i) ? 2 : 0);
  }
  if (running == 0) {
    app.toast("Nothing was trading. Automated trading is stopped.");
  } else if (close) {
    app.toast("All automated trading stopped and positions are being closed.");
  } else {
    app.toast("All automated trading stopped. Entry orders are cancelled; stops and targets stay.");
  }
}

StopAllColors stop_all_button_colors(const ThemePalette& pal) {
  return {pal.error_fill, pal.error_text};
}

}  // namespace qx::app
