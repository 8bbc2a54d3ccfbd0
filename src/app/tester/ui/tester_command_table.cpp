// The tester's, script editor's and automation's commands: the command table's entries and
// the "tester." family that sets the tester's own state (tabs, card, range, layers, inputs).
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
#include "app/commands/command_state.hpp"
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

namespace {

// The tester commands that change the tester's own state ("tester.tab:journal",
// "tester.card:title=x", "tester.layer:fills=off", ...); false for any other text,
// and for a name given an argument it does not take (or none where it needs one).
bool tester_state_command(App& app, TesterWindows& w, std::string_view text) {
  const auto c = tester_split_command(text);
  if (!c) return false;
  TesterState& t = w.tester;
  const std::string_view n = c->name;
  const auto open = [&] {
    if (!t.tester_open) open_tester(app, w);
  };
  if (!c->arg) {
    if (n == "tester.show") {
      open();
    } else if (n == "tester.runs") {
      open();
      w.saved_runs_open = !w.saved_runs_open;
    } else if (n == "tester.sign") {
      if (t.card_load_reply || t.pending_select_file_name)
        t.card_edits.emplace_back(kCardEditSignOff, "1");  // onto the card once it is read
      else
        t.card_form.owner_signed = true;
    } else if (n == "tester.dialog") {
      open();
      w.new_run_open = true;
      w.new_run_tab = tester_dialog_tab_of(std::nullopt);
    } else if (n == "tester.close") {
      tester_stop_visual_run(t, w.host);
      t.tester_open = false;
      w.new_run_open = false;
      w.bench.reset();
    } else {
      return false;
    }
    return true;
  }
  const std::string_view arg = *c->arg;
  if (n == "tester.tab") {
    t.tester_tab = tester_tab_of(arg);
  } else if (n == "tester.dialog") {
    open();
    w.new_run_open = true;
    w.new_run_tab = tester_dialog_tab_of(arg);
  } else if (n == "tester.card") {
    if (auto kv = tester_key_value(arg)) {
      if (t.card_load_reply || t.pending_select_file_name)
        t.card_edits.emplace_back(std::string(kv->first), std::string(kv->second));  // after the card is read
      else
        (void)card_form_set_field(t.card_form, kv->first, kv->second);
    }
  } else if (n == "tester.range") {
    if (auto r = tester_range_texts(arg)) {
      t.setup.from_text = r->first;
      t.setup.to_text = r->second;
    }
  } else if (n == "tester.layer") {
    if (auto kv = tester_key_value(arg); kv && tester_set_layer(w.layers, kv->first, kv->second))
      t.popups_on = w.layers.popups;
  } else if (n == "tester.select") {
    open();
    t.pending_select_file_name = std::string(arg);
    w.strategies_generation = 0;
  } else if (n == "tester.bench") {
    // The frame benchmark of a strategy file: a visual run at 4x on a card of its own.
    open();
    t.pending_select_file_name = std::string(arg);
    w.strategies_generation = 0;
    t.setup.visual = true;
    t.setup.speed = 4.0;
    for (const auto& [key, value] : tester_bench_card_fields()) t.card_edits.emplace_back(key, value);
    w.bench.emplace();
    w.bench->strategy = std::string(arg);
    t.start_when_ready = true;
    t.start_visual = true;
  } else if (n == "tester.visual") {
    t.setup.visual = tester_layer_value_on(arg);
  } else if (n == "tester.paused") {
    w.start_paused = tester_layer_value_on(arg);
  } else if (n == "tester.input") {
    const auto kv = tester_key_value(arg);
    const auto value = kv ? tester_input_number(kv->second) : std::nullopt;
    if (value) {
      w.pending_input_values.emplace_back(std::string(kv->first), *value);
      // Applied at once when the selected strategy's form is loaded, else once it is.
      next_run_follow(w);
    }
  } else if (n == "tester.paper") {
    // A strategy that cannot start yet becomes the one waiting; one that starts leaves
    // an earlier waiting one in place.
    (void)tester_paper_start(app, w, arg, true);
  } else if (n == "tester.problems") {
    open();
    t.tester_tab = 0;
    w.problems_target.reset();
    for (const StrategyEntry& e : w.strategies.entries)
      if (e.file_name == arg) {
        w.problems_target = e.path;
        break;
      }
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool tester_key_command(App& app, std::string_view id) {
  TesterState& t = tester_windows_of(app).tester;
  bool taken = true;
  if (id == "tester.properties" && tester_command_waits(t, clock_now_ns()))
    t.command_queue.emplace_back(id);
  else if (id == "tester.properties")
    run_command(app, id);
  else
    taken = tester_command_or_queue(t, id, clock_now_ns());
  if (taken) app.toolkit.request_repaint();
  return taken;
}

void tester_keys_install(App& app) {
  CommandState& s = command_state(app);
  s.tester_bindings = tester_default_bindings();
  s.tester_key = [](App& a, const std::string& id) { return tester_key_command(a, id); };
}

void register_tester_commands(CommandTable& t) {
  using Target = std::optional<uint64_t>;
  const auto add = [&t](std::string id, std::function<void(App&, TesterWindows&, std::string_view)> run) {
    command_table_add(t, std::move(id), [run = std::move(run)](App& app, std::string_view id, Target) {
      run(app, tester_windows_of(app), id);
      app.toolkit.request_repaint();
    });
  };
  add("tester.open", [](App& app, TesterWindows& w, std::string_view) {
    if (w.tester.tester_open)
      w.tester.tester_open = false;
    else
      open_tester(app, w);
  });
  add("tester.new_run", [](App& app, TesterWindows& w, std::string_view) {
    if (!w.tester.tester_open) open_tester(app, w);
    w.new_run_open = true;
  });
  // The selected strategy's properties: opened when the Strategies list holds it (a
  // strategy that cannot run says so), else once a selection under way is listed.
  for (const char* id : {"tester.properties", "tester.props"})
    add(id, [](App& app, TesterWindows& w, std::string_view) {
      if (!w.tester.tester_open) open_tester(app, w);
      TesterState& t = w.tester;
      if (!t.pending_select_file_name && t.selected_strategy && find_strategy(w.strategies, *t.selected_strategy))
        w.host.open_properties(t);
      else
        t.properties_when_ready = true;
    });
  add("tester.start", [](App& app, TesterWindows& w, std::string_view) {
    // A visual run of the selected strategy, as soon as it is compiled, an
    // instrument is chosen and its card has been read.
    if (!w.tester.tester_open) open_tester(app, w);
    w.tester.start_when_ready = true;
    w.tester.start_visual = true;
  });
  add("tester.saved_runs", [](App&, TesterWindows& w, std::string_view) { w.saved_runs_open = true; });
  // The open-file dialog on "qx-open-dialog"; its answer is imported by the frame. The
  // tester window stays as it is: the import's toast says where the file went.
  add("tester.open_file", [](App& app, TesterWindows& w, std::string_view) {
    auto [tx, rx] = import::one_shot_channel<std::string>();
    auto sender = std::make_shared<import::OneShotSender<std::string>>(std::move(tx));
    try {
      spawn_named("qx-open-dialog", [sender, choose = feature_file_chooser(app)] {
        open_strategy_dialog_worker(std::move(*sender), choose);
      }).detach();
      w.open_dialog_reply = std::move(rx);  // a dialog still open elsewhere is forgotten
    } catch (const std::system_error&) {
      // No thread: nothing opens, nothing to say.
    }
  });
  // The go-to field, once a run being set up takes commands.
  add("tester.goto", [](App&, TesterWindows& w, std::string_view) {
    (void)tester_command_or_queue(w.tester, "tester.goto", clock_now_ns());
  });
  add("automation.kill",
      [](App& app, TesterWindows& w, std::string_view) { app_automation_stop_all(app, w.automation, false); });
  // Opens the window (the status bar's item and the menu both mean "show it"); only its close button closes it.
  add("automation.panel", [](App&, TesterWindows& w, std::string_view) { w.automation.window_open = true; });
  // Opens the editor, or brings it in front of the other windows when it is open: the menu,
  // the palette and the key all mean "show it"; its close button and the rail's tab close it.
  add("scripts.panel", [](App&, TesterWindows& w, std::string_view) {
    w.script_open = true;
    w.script_to_front = true;
  });
  // The editor with its Open menu of saved scripts, whose choice loads the script.
  add("scripts.open", [](App&, TesterWindows& w, std::string_view) {
    w.script_open = true;
    w.editor.open_menu_wanted = true;
  });
  for (const char* id : {"scripts.new_indicator", "scripts.new_oscillator", "scripts.new_strategy"})
    add(id, [](App&, TesterWindows& w, std::string_view id) {
      const std::optional<ScriptTemplate> t = script_template_for_command(id);
      script_editor_set_text(w.editor, t->name, t->text, t->is_strategy, clock_mono_ns());
      w.script_open = true;
    });
  for (const char* id : {"scripts.demo_test", "scripts.demo_paper"})
    add(id, [](App&, TesterWindows& w, std::string_view id) {
      w.script_open = true;
      strategy_demo_begin(w.demo, id == "scripts.demo_test" ? StrategyDemoMode::Test : StrategyDemoMode::Paper);
    });
  add("scripts.test", [](App& app, TesterWindows& w, std::string_view) { scripts_test_on_history(app, w); });
  add("scripts.apply", [](App& app, TesterWindows& w, std::string_view) { scripts_apply_to_chart(app, w, false); });
  // The tester's own settings commands; an id of the family that names none is not a command.
  command_table_add_prefix(t, "tester.", [](App& app, std::string_view id, Target) {
    if (tester_state_command(app, tester_windows_of(app), id)) {
      app.toolkit.request_repaint();
    } else if (id.starts_with("tester.goto:")) {
      tester_go_to_time(tester_windows_of(app), id.substr(12));
      app.toolkit.request_repaint();
    } else if (id.starts_with("tester.import:")) {
      tester_import_file(app, std::string(id.substr(14)));
      app.toolkit.request_repaint();
    } else if (const auto bare = tester_table_name_of(id)) {
      // The tester's ten key and menu commands take no argument: one given is ignored.
      if (!tester_key_command(app, *bare)) command_not_available(app, id);
      app.toolkit.request_repaint();
    } else if (tester_command_or_queue(tester_windows_of(app).tester, id, clock_now_ns()))
      app.toolkit.request_repaint();
    else
      command_not_available(app, id);
  });
}
}  // namespace qx::app
