#pragma once
// "Stop all automated trading": stops every strategy, presses every account's kill
// switch and says what happened in one toast.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/automation/automation.hpp"
#include "app/chrome/ui_style.hpp"

namespace qx::app {

// What the routine touches of the App.
class StopAllTarget {
 public:
  virtual ~StopAllTarget() = default;
  // The automation worker's slot states, one per slot.
  virtual std::vector<SlotReportState> slot_states() = 0;
  // Switches off the run-wanted flag of every strategy slot.
  virtual void clear_run_wanted() = 0;
  // Sends the worker the stop-all command when its channel exists; a failed send is dropped.
  virtual void send_stop_all(bool close) = 0;
  virtual size_t session_count() = 0;
  virtual bool session_is_real(size_t index) = 0;
  // Kill modes: 0 cancel waiting entry orders, 2 cancel every order and close every position.
  virtual void press_kill_switch(size_t index, uint8_t mode) = 0;
  virtual void toast(std::string text) = 0;
};

// Never sells on a real account: with `close` only practice accounts close positions.
void automation_stop_all(StopAllTarget& app, bool close);

// The button's colours: the theme's danger fill with the text colour made for it.
struct StopAllColors {
  uint32_t fill = 0, text = 0;
};
StopAllColors stop_all_button_colors(const ThemePalette& pal);

}  // namespace qx::app
