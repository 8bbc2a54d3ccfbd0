#pragma once
// The scripts area: the "Write your own" panel where a trader writes an indicator or strategy
// script, sees its problems and output, starts from templates and drafts changes to a strategy that
// paper trades; also what a script and its trades put on charts and the "Test results" window's
// body. Owns the library qx_app_scripts and the state ScriptEditorState, ScriptsPanelView,
// TestResultsView, ChartOverlaySources (in the App) and SharedTradeMarkers. Uses: automation,
// strategies, tester; its ui/ also chrome, commands.
//
// What the "Write your own" panel's drawing reads beside the editor and what its
// controls ask for; the frame carries the asks out after drawing (one per frame).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/automation/automation.hpp"
#include "script/diag/diag.hpp"
#include "shell/keymap.hpp"

namespace qx::app {

struct ScriptsPanelView {
  std::string data_folder;
  std::optional<SlotReport> report;  // the slot's last report
  bool paper_trading = false;        // the slot runs: reported Armed or Paused, or started with no report yet
  bool in_menu = false;              // the row is drawn inside a menu
  std::span<const shell::KeyBinding> bindings;  // the user's key map, for the chords the tooltips name
};

enum class ScriptsAsk : uint8_t {
  None,
  Template,  // `index` of the templates
  Open,      // `name` of the saved scripts
  Save,
  Apply,
  TestOnHistory,
  StartPaper,
  Stop,
  StopClose,
  ApplyRestart,
  Discard,
  Fix,  // `fix`
};
struct ScriptsPanelAsk {
  ScriptsAsk kind = ScriptsAsk::None;
  size_t index = 0;
  std::string name;
  std::optional<script::FixIt> fix;
};

// The test hook of headless tests: every control drawn, by label, with its box.
struct LoggedItem {
  std::string label;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
void scripts_set_item_log(std::vector<LoggedItem>* log);
// Records the last drawn item under `label` when a log is set (drawing side only).
void scripts_log_item(const char* label);

}  // namespace qx::app
