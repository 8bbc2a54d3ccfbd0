// The tester's host over the App (strategy list, paper slots, runs, the run dialog), the
// next run's inputs, imported and dropped files, go-to and strategies started on paper.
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
#include "shell/layout.hpp"
#include "shell/settings.hpp"
#include "store/hist.hpp"
#include "strat/book.hpp"
#include "strat/params.hpp"
#include "wasm/module.hpp"

#include "app/tester/ui/tester_frame_parts.hpp"

namespace qx::app {
namespace fs = std::filesystem;

namespace {

// The focused chart, else the first chart of the layout.
std::optional<uint64_t> focused_chart(const App& app) {
  return resolve_target_panel(app, std::nullopt, "chart");
}

}  // namespace

// The next run's inputs follow the selected strategy's compiles; a re-run's
// inputs text is applied once that strategy's form is built.
void next_run_follow(TesterWindows& w) {
  const std::optional<std::string>& sel = w.tester.selected_strategy;
  if (!sel) return;
  const bool other_file = !w.next_run_loaded || !tester_paths_equal(w.next_run_loaded->first, *sel);
  const StrategyEntry* entry = find_strategy(w.strategies, *sel);
  if (!w.next_run_selection || !tester_paths_equal(*w.next_run_selection, *sel)) {
    w.next_run_selection = *sel;
    w.next_run_from_last_file = entry && entry->manifest;
  }
  // A strategy chosen once compiled starts from the inputs its run dialog last accepted
  // (a missing or unreadable file leaves the defaults); one that compiles only after it
  // was chosen starts from its defaults; a recompile keeps the values.
  if (strategy_inputs_follow(w.next_run.inputs, w.next_run_loaded, entry) && other_file && w.next_run_from_last_file &&
      w.strategies_folder)
    (void)load_inputs_file(w.next_run.inputs,
                           last_inputs_path(*w.strategies_folder, fs::path(*sel).filename().string()));
  // Values typed by name and a re-run's inputs text wait for the selected strategy's form.
  if ((!w.pending_input_values.empty() || w.pending_inputs) && !w.tester.pending_select_file_name &&
      w.next_run_loaded && tester_paths_equal(w.next_run_loaded->first, *sel))
    inputs_take_queued(w.next_run.inputs, w.pending_input_values, w.pending_inputs);
}

// Opens the run dialog on a copy of the next run (its inputs, when they are another
// strategy's, start from the defaults of this one once it is compiled).
void open_run_dialog(TesterWindows& w, const std::string& path) {
  next_run_follow(w);
  run_dialog_open(w.run_dialog, w.next_run, path);
  w.run_dialog_loaded = w.next_run_loaded;
  if (!w.next_run_loaded || !tester_paths_equal(w.next_run_loaded->first, path)) {
    w.run_dialog.edited_inputs = InputsForm{};
    w.run_dialog_loaded.reset();
    (void)strategy_inputs_follow(w.run_dialog.edited_inputs, w.run_dialog_loaded, find_strategy(w.strategies, path));
  }
}

// The run dialog of the tester's strategy: the tester's side of its frame
// (which strategy, whether a run is going, the instrument), then the window.
void properties_window(App& app, TesterWindows& w) {
  RunDialogState& p = w.run_dialog;
  if (!p.open) return;
  run_dialog_poll_load(p);
  // The strategy it edits, as the Strategies list holds it; a file gone from the list
  // closes the dialog without a word.
  RunDialogFrame f;
  f.entry = p.strategy_path ? find_strategy(w.strategies, *p.strategy_path) : nullptr;
  if (!f.entry) {
    p.open = false;
    return;
  }
  f.name = f.entry->display_name;
  const TesterState& t = w.tester;
  std::optional<std::pair<uint8_t, std::string>> chosen;
  if (t.setup.instrument && *t.setup.instrument < t.recordings.size())
    chosen.emplace(t.recordings[*t.setup.instrument].venue, t.recordings[*t.setup.instrument].symbol);
  f.instrument = run_dialog_instrument_text(chosen);
  f.strategies_folder = w.strategies_folder;
  f.run_going = t.visual_run && t.visual_run->started && !t.visual_run->collected &&
                !t.visual_run->started->run.control->status().finished;
  run_dialog_window(app, w, f);
}

void AppTesterHost::sync_strategies(TesterState& s) {
  TesterWindows& w = tester_windows_of(app_);
  const bool taken = take_strategy_list(w);
  next_run_follow(w);
  // The run dialog's copy follows each new compile of its strategy.
  if (RunDialogState& p = w.run_dialog; p.open && p.strategy_path)
    (void)strategy_inputs_follow(p.edited_inputs, w.run_dialog_loaded, find_strategy(w.strategies, *p.strategy_path));
  if (!taken || !s.pending_select_file_name) return;
  // A file asked for by name is selected once the folder lists it.
  for (const StrategyEntry& e : w.strategies.entries)
    if (e.file_name == *s.pending_select_file_name) {
      s.pending_select_file_name.reset();
      tester_select_strategy(s, e.path);
      return;
    }
}

bool AppTesterHost::strategy_ready(const std::string& path) {
  return strategy_usable(find_strategy(tester_windows_of(app_).strategies, path));
}

bool AppTesterHost::strategy_compiling(const std::string& path) {
  const TesterWindows& w = tester_windows_of(app_);
  // Before the folder's first listing nothing is known of the file yet.
  if (w.watcher && w.strategies_generation == 0) return true;
  const StrategyEntry* e = find_strategy(w.strategies, path);
  return e && e->status.state == StrategyFileState::Pending;
}

bool AppTesterHost::start_waits_for(const std::string& path) {
  const TesterWindows& w = tester_windows_of(app_);
  if (w.watcher && w.strategies_generation == 0) return true;
  // The frame benchmark names its file and starts in one command, before any person
  // could wait for the compile: refused at once it would never measure a file that
  // was written or changed just before.
  return w.bench && strategy_compiling(path);
}

void AppTesterHost::apply_strategy_path(TesterState& s, const std::string& path, bool restart_paper) {
  register_paper(s, path, restart_paper, false);
}

void AppTesterHost::add_folder_strategy(TesterState& s, const std::string& path) {
  register_paper(s, path, false, true);
}

void AppTesterHost::register_paper(TesterState& s, const std::string& path, bool restart_paper, bool first_symbol) {
  TesterWindows& w = tester_windows_of(app_);
  strategies_watcher_start(w.watcher, w.scripts_copy_tried, w.watcher_status, app_.data_folder, w.watcher_options);
  sync_strategies(s);
  const StrategyEntry* e = find_strategy(w.strategies, path);
  if (!strategy_usable(e) && first_symbol) {
    // An Add only registers: put off, the retry would start the strategy instead.
    toast((e ? e->display_name : strategy_file_name(path)) + " has no compiled module");
    return;
  }
  if (!strategy_usable(e)) {
    s.pending_strategy_path = path;  // tried again in the next step
    return;
  }
  // Handed over from the tester, the strategy trades with the inputs its next run there
  // has: its own only, so a form still holding another strategy's values gives the defaults.
  std::vector<double> inputs;
  if (restart_paper && s.selected_strategy && tester_paths_equal(*s.selected_strategy, e->path) && w.next_run_loaded &&
      tester_paths_equal(w.next_run_loaded->first, e->path))
    inputs = w.next_run.inputs.values;
  AutomationState& a = w.automation;
  // One slot per strategy and instrument: a slot that is not running takes the new
  // version, a running one keeps trading its own.
  auto record = paper_record(e->display_name, *e->module_bytes, inputs);
  if (!record) {
    toast(record.error());
    return;
  }
  record->source_path = e->path;
  uint64_t chart = focused_chart(app_).value_or(0);
  // An Add of the Strategies folder trades the first symbol on 1-minute candles (the
  // record's own bars); a hand-over trades the focused chart's symbol, and the first
  // symbol of the connection when no chart shows one. Fills mark the focused chart only
  // while it shows the symbol traded.
  std::optional<core::Instrument> ins = first_symbol ? std::nullopt : chart_instrument(app_, chart);
  if (!ins) {
    if (shell::layout_panel_instrument(app_.layout, chart) != 1u) chart = 0;
    ins = layout_instrument(app_, 1);
  }
  if (!ins) {
    // Registered on no instrument, the slot would show no symbol and trade nothing when started.
    toast(e->display_name + " was not added: the first symbol is not available to trade yet.");
    return;
  }
  record->instrument = *ins;
  const uint32_t instrument = ins->id;
  // The slot keeps the version it trades, as the Scripts panel's Apply records it, so an
  // unchanged script applied there later is seen as the same version, not as a draft.
  auto id = strategy_register_slot(SlotTable{a.slots, a.status, a.worker.get()}, std::move(*record), chart, instrument,
                                   e->semantic_hash, w.editor.next_slot);
  if (!id) {
    toast(id.error());
    return;
  }
  if (restart_paper) s.paper_restart = *id;
}

bool AppTesterHost::has_paper_automation() {
  return tester_windows_of(app_).automation.worker != nullptr;
}

void AppTesterHost::start_paper(uint32_t slot) {
  (void)automation_start_paper_slot(app_, tester_windows_of(app_).automation, slot);
}

void AppTesterHost::load_strategy_file(TesterState& s, const std::string& path) {
  TesterWindows& w = tester_windows_of(app_);
  const std::string name = strategy_file_name(path);
  if (name.empty() || name == "?") {
    s.status_text = "that file has no usable name";
    toast(s.status_text);
    return;
  }
  StrategyFileRead read = read_strategy_file_limited(path);
  if (!read.bytes) {
    s.status_text = read.error;
    toast(s.status_text);
    return;
  }
  // The file is the tester's strategy and the editor's text, as a problem link opens it.
  script_editor_set_text(w.editor, strategy_file_stem(path), *read.bytes, true, clock_mono_ns());
  w.editor.path = path;
  tester_select_strategy(s, path);
}

void AppTesterHost::start_run(TesterState& s, bool visual) {
  TesterWindows& w = tester_windows_of(app_);
  // No strategy, one not compiled, no instrument: the request says which, in the status and a toast.
  std::optional<TesterRecordingChoice> recording;
  if (s.setup.instrument && *s.setup.instrument < s.recordings.size()) {
    const TesterRecording& rec = s.recordings[*s.setup.instrument];
    recording.emplace(TesterRecordingChoice{rec.symbol, core::VenueCode(rec.venue), rec.instrument, {}});
    for (const RecordedDay& d : rec.days)
      recording->days.push_back({d.day, d.book == 2   ? backtest::BookDepth::Level3
                                        : d.book == 1 ? backtest::BookDepth::Level2
                                                      : backtest::BookDepth::TradesOnly});
  }
  next_run_follow(w);
  const bool own_inputs =
      s.selected_strategy && w.next_run_loaded && tester_paths_equal(w.next_run_loaded->first, *s.selected_strategy);
  const NextRunInputs& next = w.next_run;
  InputsForm inputs = own_inputs ? next.inputs : InputsForm{};
  TesterChoices c;
  c.strategy = s.selected_strategy ? find_strategy(w.strategies, *s.selected_strategy) : nullptr;
  c.recording = recording ? &*recording : nullptr;
  c.start_text = s.setup.from_text;
  c.end_text = s.setup.to_text;
  c.data_folder = app_.data_folder;
  c.data_folder_setting = shell::settings_get_string(app_.settings, "data.folder");
  c.candle_seconds = std::max<uint32_t>(1, next.candle_seconds);
  c.size = next.common.size;
  c.direction = next.common.direction;
  c.allow_trading = next.common.allow_trading;
  c.skip_quiet = next.skip_quiet;
  c.start_paused = visual && w.start_paused && !w.bench;  // a frame benchmark measures a playing run
  if (visual) c.speed = s.setup.speed;                    // a run without the chart always goes at Max
  c.capital = s.setup.deposit;
  if (s.setup.latency_ms >= 0) c.latency_ms = s.setup.latency_ms;
  c.inputs = inputs.values;
  auto request = build_tester_run_request(c);
  if (!request) {
    // Also said where the user looks when the start came from a key or the palette.
    s.status_text = request.error();
    toast(s.status_text);
    return;
  }
  RunSaveContext save = tester_run_save_context(app_.data_folder, inputs, s.cards_folder, s.selected_strategy,
                                                visual ? "visual" : "plain", tester_windows_of(app_).runs_changed);
  tester_start(s, *this, std::move(*request), visual, std::move(save), c.start_text, c.end_text);
}

void AppTesterHost::show_card_tab() {
  TesterWindows& w = tester_windows_of(app_);
  w.new_run_open = true;
  w.new_run_tab = tester_dialog_tab_of("card");
}

void AppTesterHost::hide_new_run() {
  tester_windows_of(app_).new_run_open = false;
}

void AppTesterHost::open_properties(TesterState& s) {
  TesterWindows& w = tester_windows_of(app_);
  if (!s.selected_strategy || !strategy_ready(*s.selected_strategy)) {
    toast("Pick a strategy first: select a file in the Strategies list.");
    return;
  }
  open_run_dialog(w, *s.selected_strategy);
}

void carry_out_saved_runs(App& app, TesterWindows& w, std::vector<RunsBrowserEvent>& events) {
  for (RunsBrowserEvent& e : events) {
    if (auto* again = std::get_if<RunsBrowserRunAgain>(&e)) {
      // The run's strategy becomes the selection; its inputs wait for that
      // strategy's form, its common values and candle go into the next run.
      if (!w.tester.tester_open) open_tester(app, w);
      w.pending_inputs = again->inputs_text;
      // A saved run keeps its strategy's path; the selection and the status name its file.
      const std::string file_name = fs::path(again->strategy_file).filename().string();
      w.tester.pending_select_file_name = file_name;
      w.strategies_generation = 0;
      saved_settings_apply(w.next_run, again->settings_text);
      w.new_run_open = true;
      w.tester.status_text = "Loaded the saved inputs of " + file_name + ": press Start when the card is ready.";
    } else if (std::holds_alternative<RunsBrowserClosed>(e)) {
      w.saved_runs_open = false;
    } else if (auto* ex = std::get_if<RunsBrowserExported>(&e)) {
      w.tester.status_text = "Exported " + ex->path;
    } else if (auto* m = std::get_if<RunsBrowserMessage>(&e)) {
      w.tester.status_text = m->text;
    }
  }
}

void tester_import_file(App& app, const std::string& path, bool open_window) {
  TesterWindows& w = tester_windows_of(app);
  if (open_window && !w.tester.tester_open) open_tester(app, w);
  // A file chosen before the tester was ever opened still finds its folder.
  tester_strategies_folder_start(app, w);
  if (!w.strategies_folder) return;
  auto placed = tester_import_strategy_file(*w.strategies_folder, path, clock_now_ns());
  if (!placed) {
    w.tester.status_text = placed.error();
    w.host.toast(placed.error());
    return;
  }
  const std::string name = fs::path(*placed).filename().string();
  // The watcher lists the folder at once rather than at its next pass.
  if (w.watcher) w.watcher->wake();
  w.host.toast(name + " is in the Strategies folder now.");
  w.tester.pending_select_file_name = name;
  w.strategies_generation = 0;  // read the folder's list again
}

void tester_open_dropped_file(App& app, const std::string& path) {
  // Strategy files go to the tester; other files are for the import of recorded data.
  if (tester_takes_file(path))
    tester_import_file(app, path);
  else
    (void)replay_open_dropped_file(app, path);
}

void tester_go_to_time(TesterWindows& w, std::string_view text) {
  if (!w.tester.visual_run || !w.tester.visual_run->started) return;
  TesterStarted& run = *w.tester.visual_run->started;
  const int64_t first = run.request.run.start_ns;
  // The range's end is exclusive.
  const int64_t last = std::max(first, run.request.run.end_ns - 1);
  // Read in the run's zone, a time of day on the day of the run's position.
  const core::SessionSpec& zone = run.instrument.session;
  const auto at = tester_go_to_target(text, zone.tz, zone.offset, run.run.control->status().time, first, last);
  if (!at) {
    w.tester.status_text = tester_goto_error(text);
    return;
  }
  w.tester.status_text.clear();
  run.run.control->seek(*at);
}

// A strategy file of the Strategies folder, by file name, started on the paper
// account: registered as a slot and started once the automation worker is up. Not
// usable yet (or no data connection): with `remember` it waits as the pending paper
// strategy. True when it was dealt with now (started, or refused with a toast).
bool tester_paper_start(App& app, TesterWindows& w, std::string_view name, bool remember) {
  strategies_watcher_start(w.watcher, w.scripts_copy_tried, w.watcher_status, app.data_folder, w.watcher_options);
  w.host.sync_strategies(w.tester);
  const StrategyEntry* found = nullptr;
  for (const StrategyEntry& e : w.strategies.entries)
    if (e.file_name == name && e.status.state == StrategyFileState::Ready && e.module) {
      found = &e;
      break;
    }
  if (found && app.connection && app.connection->live) {
    if (!found->module_bytes || found->module_bytes->empty()) {
      push_toast(app.toasts, found->display_name + " has no compiled module", clock_now_ns());
      return true;
    }
    w.host.apply_strategy_path(w.tester, found->path, true);
    return true;
  }
  if (remember) w.pending_paper = std::string(name);
  return false;
}
}  // namespace qx::app
