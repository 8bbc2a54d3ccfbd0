// The run dialog's inputs and what reaches the next start, the paper demo, and compiled
// indicators and tests with the settings they ran on.
#include "app/tester/tests/tester_windows_fixture.hpp"

namespace qx::app::test {
namespace {

// The run dialog over a compiled strategy, opened on its Inputs tab.
class RunDialogInputs : public TesterRunApp {
 protected:
  void open_inputs_tab() {
    run_command(*app, "tester.properties");
    frame();
    ASSERT_TRUE(w().run_dialog.open);
    w().run_dialog.tab = RunDialogTab::Inputs;
  }
};

// A Number or Duration value in the run dialog's Inputs tab is edited in a field that
// fills a box of 86 by 20 points, whatever the face's own frame height.
TEST_F(RunDialogInputs, ANumberValueFieldIsABoxOf86By20Points) {
  std::vector<LoggedItem> log;
  scripts_set_item_log(&log);
  RunDialogState& d = w().run_dialog;
  ASSERT_NO_FATAL_FAILURE(open_inputs_tab());
  InputsForm& form = d.edited_inputs;
  form = InputsForm{};
  const std::pair<const char*, InputKind> inputs[] = {{"fast", InputKind::Number}, {"hold", InputKind::Duration}};
  for (const auto& [name, kind] : inputs) {
    InputEntry e;
    e.index = form.entries.size();
    e.name = e.label = name;
    e.kind = kind;
    e.default_value = 9;
    form.entries.push_back(std::move(e));
  }
  inputs_reset_to_defaults(form);
  for (int i = 0; i < 2; ++i) {
    log.clear();
    frame();
  }
  for (const auto& [name, kind] : inputs) {
    const LoggedItem* field = logged_item(log, std::string("value ") + name);
    ASSERT_TRUE(field) << name;
    EXPECT_FLOAT_EQ(field->x1 - field->x0, 86) << name;
    EXPECT_FLOAT_EQ(field->y1 - field->y0, 20) << name;
  }
  scripts_set_item_log(nullptr);
}

// The inputs search takes a text of any length: two hundred typed letters are all kept.
TEST_F(RunDialogInputs, TheSearchFieldKeepsALongText) {
  std::vector<LoggedItem> log;
  const auto step = log_frames(log);
  RunDialogState& d = w().run_dialog;
  ASSERT_NO_FATAL_FAILURE(open_inputs_tab());
  press_logged(log, "search", step);
  const std::string typed(200, 'q');
  ImGui::GetIO().AddInputCharactersUTF8(typed.c_str());
  step();
  step();
  EXPECT_EQ(d.input_search, typed);
  scripts_set_item_log(nullptr);
}

// A changed value's cell is drawn in the text colour, its unit too; an unchanged
// value's unit stays dimmed.
TEST_F(RunDialogInputs, AChangedValuesUnitIsDrawnInTheTextColour) {
  std::vector<LoggedItem> log;
  scripts_set_item_log(&log);
  RunDialogState& d = w().run_dialog;
  ASSERT_NO_FATAL_FAILURE(open_inputs_tab());
  InputsForm& form = d.edited_inputs;
  form = InputsForm{};
  for (const char* name : {"kept", "moved"}) {
    InputEntry e;
    e.index = form.entries.size();
    e.name = e.label = name;
    e.kind = InputKind::Duration;
    e.default_value = 9;
    e.unit = "ms";
    form.entries.push_back(std::move(e));
  }
  inputs_reset_to_defaults(form);
  form.values[1] = 12;
  for (int i = 0; i < 2; ++i) {
    log.clear();
    frame();
  }
  // The colours of the vertices drawn inside a logged item's rectangle, over every window.
  const auto colours_in = [&](const LoggedItem& item) {
    std::vector<uint32_t> out;
    for (ImGuiWindow* win : GImGui->Windows)
      if (win->Active)
        for (const ImDrawVert& v : win->DrawList->VtxBuffer)
          if (v.pos.x >= item.x0 && v.pos.x <= item.x1 && v.pos.y >= item.y0 && v.pos.y <= item.y1)
            out.push_back(v.col);
    return out;
  };
  const uint32_t dimmed = ImGui::GetColorU32(ImGuiCol_TextDisabled);
  const LoggedItem* kept = logged_item(log, "unit kept");
  const LoggedItem* moved = logged_item(log, "unit moved");
  ASSERT_TRUE(kept && moved);
  const std::vector<uint32_t> a = colours_in(*kept), b = colours_in(*moved);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(std::find(a.begin(), a.end(), dimmed), a.end()) << "an unchanged value's unit is dimmed";
  EXPECT_EQ(std::find(b.begin(), b.end(), dimmed), b.end()) << "a changed value's unit is in the text colour";
  const uint32_t text = current_theme_palette().text;
  EXPECT_NE(std::find(b.begin(), b.end(), text), b.end());
  scripts_set_item_log(nullptr);
}

// The run dialog edits a copy: Cancel and Escape drop it and the next Start runs
// the old values; OK is refused while the visual run goes and accepted once it
// ended; a run with trading off sends nothing and its folder says so.
TEST_F(TesterRunApp, TheRunDialogChangesTheNextStartOnlyThroughOk) {
  std::vector<LoggedItem> log;
  const auto step = log_frames(log);
  auto press = [&](std::string_view label) {
    step();
    press_logged(log, label, step);
  };
  TesterState& t = w().tester;
  RunDialogState& d = w().run_dialog;
  const auto open_dialog = [&] {
    run_command(*app, "tester.properties");
    step();
    ASSERT_TRUE(d.open);
  };
  const auto edit = [&] {
    d.common = RunCommonValues{0.5, 2, false};
    d.candle_seconds = 7;
  };
  w().next_run.candle_seconds = 1;  // short bars: the averages cross on the recorded day
  const NextRunInputs before = w().next_run;
  open_dialog();
  edit();
  press("dialog Cancel");
  EXPECT_FALSE(d.open);
  open_dialog();
  edit();
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_Escape] = 256;
  io.KeysDown[256] = true;
  step();
  io.KeysDown[256] = false;
  step();
  EXPECT_FALSE(d.open);
  EXPECT_EQ(w().next_run.common, before.common);
  EXPECT_EQ(w().next_run.candle_seconds, before.candle_seconds);
  // The same run with trading on trades, so a run without trades below says something.
  t.setup.visual = false;
  const size_t first_rows = t.results.size();
  tester_new_run_start(t, w().host);
  ASSERT_TRUE(frames_until([&] { return t.results.size() > first_rows; })) << t.status_text;
  const uint32_t trades_on = t.results.back().trades;
  ASSERT_GT(trades_on, 0u);

  // Held at its start: a short run could otherwise end before the OK below is pressed.
  t.setup.visual = true;
  w().start_paused = true;
  tester_new_run_start(t, w().host);
  ASSERT_TRUE(frames_until([&] { return t.visual_run.has_value() && t.visual_run->started; })) << t.status_text;
  const TesterStartRequest& started = t.visual_run->started->request;
  EXPECT_EQ(started.direction, before.common.direction);
  EXPECT_EQ(started.run.frame.param, before.candle_seconds);
  EXPECT_TRUE(started.run.allow_trading);
  EXPECT_TRUE(started.start_paused);
  // OK while the run goes: refused, the dialog stays as edited.
  open_dialog();
  edit();
  press("dialog OK");
  EXPECT_TRUE(d.open);
  EXPECT_EQ(d.message, kRunGoingInputsRefusal);
  EXPECT_EQ(d.common, (RunCommonValues{0.5, 2, false}));
  EXPECT_EQ(w().next_run.common, before.common);
  // Once the run is over the same OK is taken.
  const size_t rows = t.results.size();
  tester_apply_command(t, "tester.finish");
  ASSERT_TRUE(frames_until([&] { return t.results.size() > rows; })) << t.status_text;
  d.common = RunCommonValues{0, before.common.direction, false};  // only trading off
  d.candle_seconds = before.candle_seconds;
  press("dialog OK");
  EXPECT_FALSE(d.open);
  EXPECT_EQ(t.status_text, "Inputs set for the next Start.");
  EXPECT_EQ(w().next_run.common, (RunCommonValues{0, before.common.direction, false}));
  scripts_set_item_log(nullptr);
  // The visual run recorded the speed it started with and that it traded (saved on its own thread).
  ASSERT_TRUE(frames_until([&] { return !t.last_saved_folder.empty(); })) << t.status_text;
  const auto visual_json = run_json_read(t.last_saved_folder);
  ASSERT_TRUE(visual_json);
  const core::JsonValue* common = core::json_get_path(*visual_json, "settings.common.trading");
  ASSERT_TRUE(common && common->is_bool());
  EXPECT_TRUE(common->b);
  const core::JsonValue* speed = core::json_get_path(*visual_json, "settings.speed");
  ASSERT_TRUE(speed && speed->is_string());
  EXPECT_EQ(speed->s, speed_label(started.speed ? SpeedSetting(*started.speed) : SpeedSetting(SpeedMax{})));

  // A plain run with trading off: no order, no trade, only what it would have done.
  t.setup.visual = false;
  const size_t plain_rows = t.results.size();
  const fs::path runs = fs::path(app->data_folder) / "runs";
  const std::vector<fs::path> folders_before = test::run_folders(runs);
  tester_new_run_start(t, w().host);
  ASSERT_TRUE(frames_until([&] { return t.results.size() > plain_rows; })) << t.status_text;
  const std::string folder = test::new_run_folder(runs, folders_before).string();
  ASSERT_FALSE(folder.empty()) << t.results.back().note.value_or("");
  EXPECT_EQ(t.results.back().trades, 0u);
  // run.json read by Python's own reader.
  const std::string script =
      "import json,sys\nd=json.load(open(sys.argv[1]))\ns=d['settings']\n"
      "print(s['common']['trading'], s['speed'], s['candle_seconds'], s['common']['direction'],"
      " d['summary']['trades'])\n";
  { std::ofstream(dir / "read_run.py") << script; }
  const std::string cmd = "python3 " + (dir / "read_run.py").string() + " " + folder + "/run.json";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  char line[256] = {};
  ASSERT_TRUE(fgets(line, sizeof line, p));
  pclose(p);
  EXPECT_EQ(std::string(line), "False Max " + std::to_string(before.candle_seconds) + " " +
                                   std::to_string(before.common.direction) + " 0\n");
}

// "Re-run" of a saved run: its strategy becomes the selection, its inputs text is
// applied once that strategy is compiled, its common values and candle go into the next run.
TEST_F(TesterRunApp, ReRunPutsTheSavedRunIntoTheNextStart) {
  const std::string in = (dir / "strategies" / "again.vantle").string();
  write_whole(in,
              "strategy \"Again\" with size = 1\ninput fast = 9, \"Fast\", min = 1, max = 100\n"
              "input slow = 21, \"Slow\"\nif close > 0:\n    buy()\n");
  std::vector<RunsBrowserEvent> events;
  events.emplace_back(RunsBrowserRunAgain{
      in, "fast=30\n", R"({"candle_seconds": 5, "common": {"direction": 1, "size": 0.5, "trading": false}})"});
  carry_out_saved_runs(*app, w(), events);
  // The run keeps the strategy's path; the status names its file.
  EXPECT_EQ(w().tester.status_text, "Loaded the saved inputs of again.vantle: press Start when the card is ready.");
  ASSERT_TRUE(frames_until([&] { return !w().pending_inputs && w().tester.selected_strategy == in; }));
  EXPECT_EQ(w().next_run.inputs.values, (std::vector<double>{30, 21}));
  EXPECT_EQ(w().next_run.common, (RunCommonValues{0.5, 1, false}));
  EXPECT_EQ(w().next_run.candle_seconds, 5u);
}

// The Properties dialog's inputs are the strategy's: built once it is
// compiled, and after a recompile the values whose name and kind still match
// are kept (inside the new bounds) while a renamed input starts at its default.
TEST_F(TesterRunApp, TheInputsFollowARecompileOfTheirStrategy) {
  const auto source = [](int max, const char* second) {
    return "strategy \"In\" with size = 1\ninput fast = 9, \"Fast\", min = 1, max = " + std::to_string(max) +
           "\ninput " + second + " = 21, \"Second\"\nif close > 0:\n    buy()\n";
  };
  const std::string in = (dir / "strategies" / "in.vantle").string();
  write_whole(in, source(200, "slow"));
  RunDialogState& p = w().run_dialog;
  ASSERT_TRUE(frames_until([&] { return w().host.strategy_ready(in); }));
  w().tester.selected_strategy = in;
  run_command(*app, "tester.properties");
  ASSERT_TRUE(frames_until([&] { return p.edited_inputs.entries.size() == 2; }));
  EXPECT_EQ(p.edited_inputs.values, (std::vector<double>{9, 21}));
  p.edited_inputs.values = {120, 25};
  const uint64_t first = w().run_dialog_loaded->second;
  write_whole(in, source(50, "slower"));
  ASSERT_TRUE(frames_until([&] { return w().run_dialog_loaded->second != first && w().host.strategy_ready(in); }));
  ASSERT_EQ(p.edited_inputs.entries.size(), 2u);
  EXPECT_EQ(p.edited_inputs.entries[1].name, "slower");
  EXPECT_EQ(p.edited_inputs.values, (std::vector<double>{50, 21}));
  // The next run follows the recompile too, with the defaults it was never given.
  EXPECT_EQ(w().next_run.inputs.entries[1].name, "slower");
  EXPECT_EQ(w().next_run.inputs.values, (std::vector<double>{9, 21}));
}

// A newly chosen strategy's next run starts from the inputs its run dialog last
// accepted; a strategy without such a file starts from its defaults.
TEST_F(TesterRunApp, AChosenStrategyStartsFromItsLastAcceptedInputs) {
  const std::string in = (dir / "strategies" / "in.vantle").string();
  write_whole(in,
              "strategy \"In\" with size = 1\ninput fast = 9, \"Fast\", min = 1, max = 200\n"
              "input slow = 21, \"Slow\"\nif close > 0:\n    buy()\n");
  fs::create_directories(dir / "strategies" / "sets");
  std::ofstream(dir / "strategies" / "sets" / "_last_in.set") << "fast=33\n";
  ASSERT_TRUE(frames_until([&] { return w().host.strategy_ready(in); }));
  w().tester.selected_strategy = in;
  ASSERT_TRUE(frames_until([&] { return w().next_run.inputs.entries.size() == 2; }));
  EXPECT_EQ(w().next_run.inputs.values, (std::vector<double>{33, 21}));
  // Back to the cross strategy, which has no inputs file.
  w().tester.selected_strategy = path;
  ASSERT_TRUE(frames_until([&] { return w().next_run.inputs.entries.empty(); }));
}

// A strategy chosen before it has compiled starts, once it compiles, from its declared
// defaults: its last accepted inputs file is read only when it is chosen compiled.
TEST_F(TesterRunApp, AStrategyChosenBeforeItCompilesStartsFromItsDefaults) {
  const std::string late = (dir / "strategies" / "late.vantle").string();
  fs::create_directories(dir / "strategies" / "sets");
  std::ofstream(dir / "strategies" / "sets" / "_last_late.set") << "fast=33\n";
  w().tester.selected_strategy = late;  // not in the folder yet
  frame();
  write_whole(late,
              "strategy \"Late\" with size = 1\ninput fast = 9, \"Fast\", min = 1, max = 200\n"
              "input slow = 21, \"Slow\"\nif close > 0:\n    buy()\n");
  ASSERT_TRUE(frames_until([&] { return w().next_run.inputs.entries.size() == 2; }));
  EXPECT_EQ(w().next_run.inputs.values, (std::vector<double>{9, 21}));
  // Chosen again once compiled (after another strategy), it reads the file.
  w().tester.selected_strategy = path;
  ASSERT_TRUE(frames_until([&] { return w().next_run.inputs.entries.empty(); }));
  w().tester.selected_strategy = late;
  ASSERT_TRUE(frames_until([&] { return w().next_run.inputs.entries.size() == 2; }));
  EXPECT_EQ(w().next_run.inputs.values, (std::vector<double>{33, 21}));
}

// The new-run window's Inputs tab edits the next run's inputs in place: a changed
// value is marked, and Defaults puts every input back.
TEST_F(TesterRunApp, TheInputsTabEditsTheNextRunAndDefaultsResetsIt) {
  std::vector<LoggedItem> log;
  const auto step = log_frames(log);
  const std::string in = (dir / "strategies" / "in.vantle").string();
  write_whole(in,
              "strategy \"In\" with size = 1\ninput fast = 9, \"Fast\", min = 1, max = 200\n"
              "input slow = 21, \"Slow\"\nif close > 0:\n    buy()\n");
  ASSERT_TRUE(frames_until([&] { return w().host.strategy_ready(in); }));
  w().tester.selected_strategy = in;
  ASSERT_TRUE(frames_until([&] { return w().next_run.inputs.entries.size() == 2; }));
  run_command(*app, "tester.dialog:inputs");
  w().next_run.inputs.values[0] = 40;
  step();
  ASSERT_TRUE(logged_item(log, "Defaults"));
  press_logged(log, "Defaults", step);
  EXPECT_EQ(w().next_run.inputs.values, (std::vector<double>{9, 21}));
  scripts_set_item_log(nullptr);
}

// The paper demo on practice data: the example compiles, gets a slot on the
// chart's instrument, and the worker arms it on the practice engine.
TEST_F(HeadlessApp, ThePaperDemoArmsTheExampleOnThePracticeEngine) {
  StartOptions o;
  o.practice = true;
  start(o);
  frames_until_connected();
  run_command(*app, "scripts.demo_paper");
  TesterWindows& w = *app->tester_windows;
  EXPECT_TRUE(w.script_open);
  auto armed = [&] {
    for (const SlotReport& r : w.automation.status)
      if (r.state == SlotReportState::Armed) return true;
    return false;
  };
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
       !armed() && std::chrono::steady_clock::now() < until;)
    frame();
  ASSERT_EQ(w.automation.slots.size(), 1u) << w.editor.compile.status;
  EXPECT_TRUE(armed());
  EXPECT_TRUE(w.automation.window_open);
  EXPECT_EQ(w.automation.slots[0].record.name, "Average cross");
  EXPECT_TRUE(w.automation.slots[0].record.params.has_value());
  EXPECT_EQ(w.demo.mode, StrategyDemoMode::Idle);
}

// A compiled indicator goes to the focused chart through the chart's script hook with
// its module and hash, and the hook's text is the editor's status; a compile that fails
// leaves the chart on the last good version.
TEST_F(TesterWindowsApp, ACompiledIndicatorGoesToTheFocusedChartAndAFailedOneDoesNot) {
  ScriptEditorState& e = w().editor;
  struct Applied {
    uint64_t chart, hash;
  };
  std::vector<Applied> applied;
  e.apply_indicator = [&](App&, uint64_t chart, const std::vector<uint8_t>& module,
                          uint64_t hash) -> std::optional<std::string> {
    EXPECT_FALSE(module.empty());
    applied.push_back({chart, hash});
    return "on the chart";
  };
  e.text = script_templates()[0].text;
  e.is_strategy = false;
  editor_text_edited(e.compile, clock_mono_ns());
  ASSERT_TRUE(frames_until([&] { return !applied.empty(); }));
  const std::optional<uint64_t> chart = resolve_target_panel(*app, std::nullopt, "chart");
  ASSERT_TRUE(chart);
  EXPECT_EQ(applied[0].chart, *chart);
  EXPECT_EQ(applied[0].hash, e.compile.compiled_hash);
  EXPECT_EQ(e.compile.status, "on the chart");
  e.text += "plot(close +, \"broken\")\n";
  editor_text_edited(e.compile, clock_mono_ns());
  ASSERT_TRUE(frames_until([&] { return e.compile.status.starts_with("not updated: "); }));
  EXPECT_EQ(applied.size(), 1u) << "the chart keeps the last good version";
}

// An indicator goes onto its chart with a new log; one whose instance cannot be made
// there says why and leaves the applied version, its log and the chart's overlay as
// they were.
TEST_F(TesterWindowsApp, AnApplyThatCannotRunOnTheChartLeavesTheAppliedVersion) {
  frames_until_connected();
  ScriptEditorState& e = w().editor;
  e.text = script_templates()[0].text;
  e.is_strategy = false;
  editor_text_edited(e.compile, clock_mono_ns());
  ASSERT_TRUE(frames_until([&] { return e.applied_hash.has_value() && !e.compile.compiling; })) << e.compile.status;
  ASSERT_EQ(e.compile.status, "on chart");
  ASSERT_TRUE(e.chart);
  const uint64_t chart = *e.chart;
  const auto shown = app->chart_overlay_sources->script(chart);
  ASSERT_TRUE(shown);
  frame();  // the chart's list takes the overlay
  const auto indicator_list = [&]() -> std::optional<core::JsonValue> {
    const shell::DockPanel* panel = shell::layout_find_panel(app->layout, chart);
    const core::JsonValue* list = panel ? core::json_object_get(panel->settings, "indicators") : nullptr;
    return list ? std::optional<core::JsonValue>(*list) : std::nullopt;
  };
  const std::optional<core::JsonValue> indicators = indicator_list();
  ASSERT_TRUE(indicators);
  const std::shared_ptr<ScriptOutputLog> log = e.log;
  const auto hash = e.applied_hash;
  const auto text = e.applied_text;
  e.compile.module = std::vector<uint8_t>{0, 'a', 's', 'm', 9, 9};  // no module a chart can run
  e.compile.compiled_hash ^= 0x5555;
  e.draft = true;
  run_command(*app, "scripts.apply");
  EXPECT_TRUE(e.compile.status.starts_with("could not run on the chart: ")) << e.compile.status;
  EXPECT_GT(e.compile.status.size(), std::string_view("could not run on the chart: ").size());
  EXPECT_EQ(e.applied_hash, hash);
  EXPECT_EQ(e.applied_text, text);
  EXPECT_TRUE(e.draft);
  EXPECT_EQ(e.log, log);
  const auto still = app->chart_overlay_sources->script(chart);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->module, shown->module);
  EXPECT_EQ(still->log, log);
  frame();
  EXPECT_TRUE(indicator_list() == indicators) << "the chart's overlay list is unchanged";
}

// A test asks the connection for the settings in force and runs with them: its
// result names the snapshot's time.
TEST_F(TesterWindowsApp, ATestRunsWithTheSnapshotOfTheSettings) {
  frames_until_connected();
  w().small_sample = true;
  // The guided test: the example strategy on the sample days of the practice data.
  run_command(*app, "scripts.demo_test");
  ASSERT_TRUE(frames_until([&] { return w().test.last_result || w().test.last_error; }));
  ASSERT_TRUE(w().test.last_result) << *w().test.last_error;
  EXPECT_TRUE(w().test.last_result->risk_text.starts_with("Risk limits: snapshot of your settings at "))
      << w().test.last_result->risk_text;
  EXPECT_TRUE(w().test.last_result->risk_text.find(" UTC; paper fills") != std::string::npos)
      << w().test.last_result->risk_text;
  EXPECT_FALSE(w().pending_test);
}

// The start never waits for the settings snapshot: it returns with the test waiting
// for the answer, which a later frame takes; the test then runs, and nothing is left
// pending. Without a connection the test starts at once on the default limits.
TEST_F(TesterWindowsApp, AStartLeavesTheSettingsSnapshotToTheFrames) {
  frames_until_connected();
  ASSERT_TRUE(app->panel_control());
  ScriptEditorState& e = w().editor;
  e.is_strategy = true;
  e.compile.module = std::vector<uint8_t>{0, 'a', 's', 'm', 9, 9};
  start_strategy_test(*app, w(), true);
  EXPECT_TRUE(w().pending_test) << "the start returned before the answer was looked for";
  EXPECT_FALSE(w().test.receiver);
  EXPECT_TRUE(w().test.window_open);
  ASSERT_TRUE(frames_until([&] { return w().test.receiver || w().test.last_error; }));
  EXPECT_FALSE(w().pending_test);
  ASSERT_TRUE(frames_until([&] { return !w().test.receiver; }));
  EXPECT_TRUE(w().test.last_error) << "a module that does not load is the test's error";
}

// Practice data leaves the recordings folder as it is: the days recorded there for the
// chart's instrument are offered, the last seven of them.
TEST_F(TesterWindowsApp, RecordedDaysAreOfferedWithPracticeDataToo) {
  frames_until_connected();
  namespace bt = backtest::testing;
  const core::Instrument ins = bt::instrument();
  for (shell::InstrumentRef& ref : app->layout.instruments) {
    ref.venue = ins.venue;
    ref.symbol = ins.symbol;
  }
  // Nothing there: practice data itself is never recorded, and the window says so instead
  // of asking the user to wait for a recording.
  const TestResultsView none = test_results_view(*app, w());
  EXPECT_EQ(none.data, TestResultsView::Data::Nothing);
  EXPECT_TRUE(none.practice);
  EXPECT_EQ(nothing_recorded_text(none.practice),
            "Nothing recorded for this chart: practice data is never recorded (the app records the exchanges' data "
            "while it is open). You can test on the 3 sample days (synthetic) now.");
  for (int64_t day = 20'200; day < 20'209; ++day)
    ASSERT_TRUE(bt::record_day(dir / "recordings", day, bt::generate_day(day, 7, 20)));
  const TestResultsView v = test_results_view(*app, w());
  EXPECT_EQ(v.data, TestResultsView::Data::Recorded);
  EXPECT_EQ(v.days, 7u);
  EXPECT_EQ(v.first_day, store::days_to_day_number(20'202));
  EXPECT_EQ(v.last_day, store::days_to_day_number(20'208));
}

// The guided test ends on its latest trade: selected in Test results, and the chart it ran on
// asked to centre that trade's entry.
TEST_F(TesterWindowsApp, TheGuidedTestCentresItsChartOnTheLatestTrade) {
  frames_until_connected();
  w().small_sample = true;
  run_command(*app, "scripts.demo_test");
  ASSERT_TRUE(frames_until([&] { return w().test.receiver.has_value() || w().demo.mode == StrategyDemoMode::Idle; }));
  ASSERT_TRUE(w().test.chart);
  ASSERT_NE(w().demo.mode, StrategyDemoMode::Idle) << "the test runs";
  // While the test runs, the chart's place holds a panel that records what it is asked.
  const uint64_t chart = *w().test.chart;
  sdk::PanelHost* host = app->panels.at(chart).host.get();
  auto recording = std::make_unique<RecordingPanel>();
  RecordingPanel& asked = *recording;
  std::unique_ptr<sdk::Panel> real = std::exchange(host->panel, std::move(recording));
  const bool ended = frames_until([&] { return w().demo.mode == StrategyDemoMode::Idle; });
  ASSERT_EQ(app->panels.at(chart).host.get(), host) << "the chart's place was not built anew meanwhile";
  std::unique_ptr<sdk::Panel> mine = std::exchange(host->panel, std::move(real));
  ASSERT_TRUE(ended);
  ASSERT_TRUE(w().test.last_result) << (w().test.last_error ? *w().test.last_error : "");
  const auto& trades = w().test.last_result->trades;
  ASSERT_FALSE(trades.empty());
  ASSERT_TRUE(w().test.selected_trade);
  const std::string want = "chart.scroll_to_time:" + std::to_string(trades[*w().test.selected_trade].entry_t);
  const auto& e = asked.events;
  EXPECT_TRUE(std::any_of(e.begin(), e.end(), [&](const sdk::PanelEvent& x) { return x.text == want; })) << want;
}

// The Automation window lists the Strategies folder even when the tester was never opened.
TEST_F(TesterWindowsApp, TheAutomationWindowWatchesTheStrategiesFolder) {
  fs::create_directories(dir / "strategies");
  std::ofstream(dir / "strategies" / "cross.vantle") << kCross;
  ASSERT_FALSE(w().watcher);
  run_command(*app, "automation.panel");
  frame();
  EXPECT_TRUE(w().watcher);
  EXPECT_TRUE(frames_until([&] {
    for (const StrategyEntry& e : w().strategies.entries)
      if (e.file_name == "cross.vantle") return true;
    return false;
  }));
  EXPECT_FALSE(w().tester.tester_open);
}

}  // namespace
}  // namespace qx::app::test
