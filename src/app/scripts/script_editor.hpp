#pragma once
// The "Write your own" panel's editor record and its rules: handing it a new
// text, the draft cycle of a strategy that paper trades, going to a line, and
// the state texts of the script's chart instance. Headless.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/scripts/script_templates.hpp"
#include "app/strategies/compile_worker.hpp"
#include "strat/views.hpp"

namespace qx::app {

class App;

// The lines the script instance on the chart writes; the Output tab copies them under the lock.
struct ScriptOutputLog {
  std::mutex lock;
  std::vector<std::string> lines;
};

// What the chart instance publishes for the panel: its state when it has one.
struct ScriptSharedStatus {
  std::mutex lock;
  std::optional<strat::StrategyState> state;
};

struct ScriptEditorState {
  std::string name{script_templates()[0].name};
  std::string text{script_templates()[0].text};
  std::optional<std::string> path;  // the file the text came from or was saved to
  bool is_strategy = false;
  EditorCompileState compile;  // edited flag, timing, diagnostics, module, compiled hash, status text
  std::unique_ptr<ScriptCompileWorker> compiler;  // "qx-script-compile", started with the first text
  std::optional<uint64_t> applied_hash;           // the version last put on the chart
  std::optional<std::string> applied_text;
  bool draft = false;             // the editor's version differs from the one that runs
  std::optional<size_t> overlay;  // the script's overlay index on its chart
  std::optional<uint64_t> chart;  // the chart panel it was last put on
  std::optional<uint32_t> slot;   // its paper-trading slot
  uint32_t next_slot = 1;         // the id the next new slot gets
  std::shared_ptr<ScriptOutputLog> log = std::make_shared<ScriptOutputLog>();
  std::shared_ptr<ScriptSharedStatus> shared = std::make_shared<ScriptSharedStatus>();
  std::optional<uint32_t> goto_line;  // 1-based
  // Moves whenever the text is replaced from outside the editor field (a load, Discard, a
  // fix); the field that has the keyboard then lets go of its own copy of the old text.
  uint64_t text_version = 0;
  uint64_t field_version = 0;            // the text version the editor field last showed
  uint8_t tab = 0;                       // 0 Problems, 1 Output
  std::vector<std::string> saved_names;  // what the Open menu last listed
  bool open_menu_wanted = false;         // "Open script...": the Open menu opens below its button
  // Puts a compiled indicator (its module and identity hash) on a chart and gives the
  // editor's status; none: charts draw no script indicator yet.
  std::function<std::optional<std::string>(App&, uint64_t chart, const std::vector<uint8_t>& module, uint64_t hash)>
      apply_indicator;
};

// The editor on a new text: name, text and kind set, the file, the compile's
// last text and module, the applied version, draft mark and slot cleared (the next
// strategy gets a slot of its own), and the old text's problems and status cleared;
// overlay and chart kept.
void script_editor_set_text(ScriptEditorState& e, std::string_view name, std::string_view text, bool is_strategy,
                            int64_t now_ns);
// True when the text, after leading white space, begins with "strategy".
bool script_text_is_strategy(std::string_view text);
// The cursor of line `line` (1-based, 0 as 1): the characters (not bytes) before
// it; the text's end when it has fewer lines.
size_t editor_cursor_for_line(std::string_view text, uint32_t line);
// The byte offset of a cursor counted in characters.
size_t editor_byte_of_cursor(std::string_view text, size_t chars);

// What an error-free compile asks for: an indicator, or a strategy never
// applied, goes onto the chart; an applied strategy only gets the draft mark when
// its hash differs from the applied one.
enum class CompileFollowUp : uint8_t { Apply, None };
CompileFollowUp script_after_good_compile(ScriptEditorState& e, uint64_t hash);
// "Discard": back to the applied text, the mark cleared; false without an applied text.
bool script_discard_draft(ScriptEditorState& e, int64_t now_ns);

// The display text of a chart instance's state ("LoadingHistory { pct: 40 }").
std::string strategy_state_text(const strat::StrategyState& s);
// The control row's state label: the published state's text, else the status text.
std::string script_state_label(ScriptEditorState& e);

}  // namespace qx::app
