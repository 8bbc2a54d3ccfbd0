// The "Write your own" panel in the App without a window, its controls pressed by
// label, paper trading's commands read on a fake automation channel: the draft
// cycle of a running strategy (same version, another version, restart with paper
// trading on and off, Discard), a new text's own slot, Stop & close, and Save.
#include <imgui_internal.h>

#include "app/automation/slot_table.hpp"
#include "app/commands/commands.hpp"
#include "app/scripts/chart_overlays.hpp"
#include "app/scripts/saved_scripts.hpp"
#include "app/scripts/script_problems.hpp"
#include "app/scripts/scripts_panel.hpp"
#include "app/scripts/tests/logged_press.hpp"
#include "app/start/clock.hpp"
#include "app/tester/tester_window_state.hpp"
#include "app/tests/headless_app.hpp"
#include "shell/settings.hpp"

namespace qx::app::test {
namespace {

// The automation worker as the frame sees it: every command kept, the reports the test sets.
struct FakeChannel final : AutomationLink {
  std::shared_ptr<std::vector<AutomationCommand>> sent = std::make_shared<std::vector<AutomationCommand>>();
  std::shared_ptr<std::vector<SlotReport>> reported = std::make_shared<std::vector<SlotReport>>();
  bool send(AutomationCommand c) override {
    sent->push_back(std::move(c));
    return true;
  }
  std::optional<std::vector<SlotReport>> reports() override { return *reported; }
};

std::vector<AutomationCommandKind> kinds(const std::vector<AutomationCommand>& cs) {
  std::vector<AutomationCommandKind> out;
  for (const auto& c : cs) out.push_back(c.kind);
  return out;
}

class ScriptsPanelApp : public HeadlessApp {
 protected:
  void SetUp() override {
    HeadlessApp::SetUp();
    start_running_practice();
    run_command(*app, "scripts.panel");
    scripts_set_item_log(&log);
    step();
    FakeChannel fake;
    sent = fake.sent;
    reported = fake.reported;
    w().automation.worker = std::make_unique<FakeChannel>(std::move(fake));
    w().automation.worker_generation = app->connection->generation;
  }
  void TearDown() override {
    scripts_set_item_log(nullptr);
    HeadlessApp::TearDown();
  }
  TesterWindows& w() { return *app->tester_windows; }
  ScriptEditorState& e() { return w().editor; }
  void step() {
    log.clear();
    frame();
  }
  const LoggedItem* find(std::string_view label) { return logged_item(log, label); }
  bool shown(std::string_view label) {
    step();
    return find(label) != nullptr;
  }
  void press(std::string_view label) {
    press_logged(log, label, [this] { step(); });
  }
  template <class F>
  bool frames_until(F done) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         !done() && std::chrono::steady_clock::now() < until;)
      step();
    return done();
  }
  // Types a new text and waits for its compile.
  void edit(const std::string& text) {
    e().text = text;
    editor_text_edited(e().compile, clock_mono_ns());
    ASSERT_TRUE(frames_until([&] { return !e().compile.compiling && e().compile.last_sent == e().text; }));
    step();
  }
  void report(uint32_t slot, SlotReportState state) {
    SlotReport r;
    r.slot = slot;
    r.state = state;
    *reported = {r};
    step();
  }
  bool toast_says(const std::string& text) {
    for (const Toast& t : app->toasts)
      if (t.text == text) return true;
    return false;
  }
  std::vector<LoggedItem> log;
  std::shared_ptr<std::vector<AutomationCommand>> sent;
  std::shared_ptr<std::vector<SlotReport>> reported;
};

TEST_F(ScriptsPanelApp, TheDraftCycleOfARunningStrategyOnlySwapsOnPurpose) {
  press("New");
  press("Strategy: My first strategy");
  EXPECT_EQ(e().name, "My first strategy");
  ASSERT_TRUE(frames_until([&] { return e().slot.has_value(); })) << e().compile.status;
  const uint32_t slot = *e().slot;
  EXPECT_EQ(kinds(*sent), std::vector{AutomationCommandKind::Add});
  EXPECT_EQ(e().compile.status, "on chart");
  ASSERT_TRUE(shown("Update"));
  press("Start paper trading");
  EXPECT_EQ(sent->back().kind, AutomationCommandKind::Start);
  EXPECT_EQ(sent->back().slot, slot);
  report(slot, SlotReportState::Armed);
  ASSERT_TRUE(shown("Stop & close"));
  const std::string applied = e().text;

  // The same version again (a comment only): the mark stays clear, nothing is sent.
  sent->clear();
  edit(applied + "// just a note\n");
  EXPECT_FALSE(e().draft);
  press("Update");
  EXPECT_TRUE(sent->empty());
  EXPECT_FALSE(e().draft);

  // Another version: a draft with its bar, and Update keeps the running one.
  std::string other = applied;
  other.replace(other.find("0.01"), 4, "0.02");
  edit(other);
  EXPECT_TRUE(e().draft);
  EXPECT_TRUE(shown("Draft differs: the running version keeps trading until you apply this one."));
  EXPECT_FALSE(find("Draft differs")) << "the row's short label is for strategies not trading";
  press("Update");
  EXPECT_TRUE(sent->empty());
  EXPECT_EQ(e().compile.status,
            "My first strategy is paper trading: your edit is a draft until you press Apply and restart paper trading");
  EXPECT_TRUE(e().draft);

  // The draft bar takes two rows; the editor below keeps its 260 points.
  const LoggedItem* editor = find("##qx-script-text");
  ASSERT_TRUE(editor);
  EXPECT_FLOAT_EQ(editor->y1 - editor->y0, 260.0f);

  // Discard goes back to the applied text and clears the mark.
  press("Discard");
  EXPECT_EQ(e().text, e().applied_text.value());
  EXPECT_FALSE(e().draft);
  ASSERT_TRUE(frames_until([&] { return !e().compile.compiling && e().compile.last_sent == e().text; }));
  EXPECT_FALSE(e().draft) << "the applied text compiles to the applied version";

  // Apply and restart swaps the version under the same slot: Stop (position kept), Remove, Add, Start.
  edit(other);
  ASSERT_TRUE(e().draft);
  press("Apply and restart paper trading");
  EXPECT_EQ(kinds(*sent), (std::vector{AutomationCommandKind::Stop, AutomationCommandKind::Remove,
                                       AutomationCommandKind::Add, AutomationCommandKind::Start}));
  for (const AutomationCommand& c : *sent) EXPECT_EQ(c.slot, slot);
  EXPECT_FALSE((*sent)[0].close);
  EXPECT_EQ(e().slot, slot);
  EXPECT_FALSE(e().draft);

  // With paper trading turned off a restart never arms it again.
  ASSERT_TRUE(
      shell::shell_settings_set_text(app->settings, "automation.paper_enabled", core::JsonValue::boolean(false)));
  sent->clear();
  edit(applied);
  ASSERT_TRUE(e().draft);
  press("Apply and restart paper trading");
  EXPECT_EQ(kinds(*sent),
            (std::vector{AutomationCommandKind::Stop, AutomationCommandKind::Remove, AutomationCommandKind::Add}));
  EXPECT_FALSE(slot_by_id(w().automation.slots, slot)->active);

  // Stop & close: the run-wanted flag cleared, the stop carries the close flag.
  sent->clear();
  press("Stop & close");
  ASSERT_EQ(sent->size(), 1u);
  EXPECT_EQ((*sent)[0].kind, AutomationCommandKind::Stop);
  EXPECT_TRUE((*sent)[0].close);
}

// Started but not yet reported by the worker: the slot runs, as it does everywhere else
// (run-wanted with no report yet), so the row offers Stop and a draft shows its bar at once.
TEST_F(ScriptsPanelApp, AStartOnTheWayCountsAsRunning) {
  press("New");
  press("Strategy: My first strategy");
  ASSERT_TRUE(frames_until([&] { return e().slot.has_value(); })) << e().compile.status;
  const uint32_t slot = *e().slot;
  // A start from the panel leaves the Automation window's notice; only its own Start clears it.
  w().automation.error = "The data source changed, so paper trading was stopped.";
  press("Start paper trading");
  ASSERT_EQ(sent->back().kind, AutomationCommandKind::Start);
  EXPECT_EQ(w().automation.error, "The data source changed, so paper trading was stopped.");
  std::string other = e().text;
  other.replace(other.find("0.01"), 4, "0.02");
  edit(other);
  press("Update");
  ASSERT_TRUE(e().draft);
  EXPECT_TRUE(shown("Draft differs: the running version keeps trading until you apply this one."));
  EXPECT_TRUE(find("Stop")) << "running before the worker's first report";
  EXPECT_FALSE(find("Start paper trading"));
  report(slot, SlotReportState::Armed);
  EXPECT_TRUE(shown("Draft differs: the running version keeps trading until you apply this one."));
}

TEST_F(ScriptsPanelApp, ANewTextTakesASlotOfItsOwn) {
  press("New");
  press("Strategy: My first strategy");
  ASSERT_TRUE(frames_until([&] { return e().slot.has_value(); }));
  const uint32_t first = *e().slot;
  report(first, SlotReportState::Armed);
  press("New");
  press("Strategy: Average cross (stop and target)");
  EXPECT_FALSE(e().slot) << "the new text forgets the last strategy's slot";
  EXPECT_FALSE(e().applied_hash);
  ASSERT_TRUE(frames_until([&] { return e().slot.has_value(); }));
  EXPECT_NE(*e().slot, first);
  EXPECT_EQ(w().automation.slots.size(), 2u);
  EXPECT_EQ(slot_by_id(w().automation.slots, first)->record.name, "My first strategy");
  // An indicator's row reads "Add to chart" and has no paper controls.
  press("New");
  press("Indicator: RSI (oscillator)");
  EXPECT_TRUE(shown("Add to chart"));
  EXPECT_FALSE(find("Start paper trading"));
}

// The editor's first text, never edited, goes onto the chart at the first press of "Add to
// chart": the press asks for its compile, whose answer draws it.
TEST_F(ScriptsPanelApp, TheStarterGoesOntoTheChartAtTheFirstPress) {
  ASSERT_FALSE(e().is_strategy);
  ASSERT_EQ(e().text, script_templates()[0].text);
  ASSERT_FALSE(e().compile.edited) << "the starter is no edit";
  press("Add to chart");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!e().applied_hash && std::chrono::steady_clock::now() < until) step();
  ASSERT_TRUE(e().applied_hash) << "no compile was asked for: " << e().compile.status;
  ASSERT_TRUE(e().chart);
  EXPECT_EQ(e().compile.status, "on chart");
  ASSERT_TRUE(app->chart_overlay_sources->script(*e().chart));
  EXPECT_EQ(app->chart_overlay_sources->script(*e().chart)->name, script_templates()[0].name);
}

TEST_F(ScriptsPanelApp, AScriptGoesOntoItsChartAsAnOverlayOfItsList) {
  const auto script_entries = [&](uint64_t chart) {
    size_t n = 0;
    const shell::DockPanel* p = shell::layout_find_panel(app->layout, chart);
    const core::JsonValue* list = p ? core::json_object_get(p->settings, "indicators") : nullptr;
    if (list && list->is_array())
      for (const core::JsonValue& entry : list->arr)
        if (const core::JsonValue* name = core::json_object_get(entry, "name"); name && name->s == "script") ++n;
    return n;
  };
  press("New");
  press("Indicator: My first average");
  ASSERT_TRUE(frames_until([&] { return e().applied_hash.has_value(); })) << e().compile.status;
  step();
  ASSERT_TRUE(e().chart);
  const uint64_t chart = *e().chart;
  EXPECT_EQ(e().compile.status, "on chart");
  EXPECT_EQ(script_entries(chart), 1u);
  ASSERT_TRUE(app->chart_overlay_sources->script(chart));
  EXPECT_EQ(app->chart_overlay_sources->script(chart)->name, "My first average");
  // Another script on the same chart replaces the entry instead of adding one.
  press("New");
  press("Indicator: RSI (oscillator)");
  ASSERT_TRUE(frames_until([&] { return app->chart_overlay_sources->script(chart)->name == "RSI"; }));
  step();
  EXPECT_EQ(script_entries(chart), 1u);
}

TEST_F(ScriptsPanelApp, SaveWritesTheScriptAndOpenReadsItBack) {
  press("New");
  press("Strategy: Average cross (stop and target)");
  press("Save");
  EXPECT_TRUE(toast_says("Script saved."));
  ASSERT_TRUE(e().path);
  EXPECT_EQ(read_all(*e().path), std::string(script_templates()[3].text));
  press("New");
  press("Indicator: My first average");
  EXPECT_FALSE(e().path);
  press("Open");
  press("Average cross");
  EXPECT_EQ(e().name, "Average cross");
  EXPECT_TRUE(e().is_strategy);
  EXPECT_EQ(e().path, script_file_path(app->data_folder, "Average cross"));
  // A save that cannot write shows nothing and keeps the editor as it was.
  fs::remove(*e().path);
  fs::create_directories(*e().path);
  app->toasts.clear();
  const std::optional<std::string> path = e().path;
  press("Save");
  for (const Toast& t : app->toasts) EXPECT_EQ(t.text.find("saved"), std::string::npos) << t.text;
  EXPECT_EQ(e().path, path);
  EXPECT_TRUE(fs::is_directory(*e().path));
}

TEST_F(ScriptsPanelApp, AProblemIsListedAndFixedInOneClick) {
  edit(
      "strategy \"Fixme\" with size = 0.01\nif crosses_above(ema(close, 9), ema(close, 21))\n"
      "    buy(stop_loss = 150)\n");
  ASSERT_EQ(e().compile.diagnostics.size(), 1u);
  const script::Diagnostic d = e().compile.diagnostics[0];
  EXPECT_EQ(d.line, 3u);
  ASSERT_FALSE(d.fixes.empty());
  EXPECT_TRUE(shown("Problems (1)"));
  EXPECT_TRUE(shown(problem_row_text(d)));
  // The row is a label: a press on it leaves the editor alone; its fix buttons
  // follow it at its left edge.
  press(problem_row_text(d));
  step();
  EXPECT_FALSE(ImGui::GetIO().WantTextInput);
  EXPECT_FALSE(e().goto_line);
  ASSERT_TRUE(find(d.fixes[0].label));
  EXPECT_EQ(find(d.fixes[0].label)->x0, find(problem_row_text(d))->x0);
  press(d.fixes[0].label);
  ASSERT_TRUE(frames_until([&] { return !e().compile.compiling && e().compile.last_sent == e().text; }));
  step();
  EXPECT_NE(e().text.find("stop_loss = 150 points"), std::string::npos) << e().text;
  EXPECT_TRUE(shown("Problems (0)"));
  EXPECT_TRUE(shown("No problems."));
  press("Output");
  EXPECT_EQ(e().tab, 1);
  EXPECT_TRUE(shown("(no output yet)"));
}

// The Automation window: one card per slot whose buttons follow its report, the
// paper-only notice, and Stop all with its close flag and toasts.
TEST_F(ScriptsPanelApp, TheAutomationWindowsCardsFollowTheirReports) {
  run_command(*app, "automation.panel");
  EXPECT_TRUE(shown("Stop all automated trading"));
  press("Stop all automated trading");
  EXPECT_TRUE(toast_says("Nothing was trading. Automated trading is stopped."));
  press("New");
  press("Strategy: My first strategy");
  ASSERT_TRUE(frames_until([&] { return e().slot.has_value(); }));
  const uint32_t slot = *e().slot;
  ASSERT_TRUE(shown("Remove"));
  EXPECT_TRUE(find("Start paper trading"));
  SlotReport faulted;
  faulted.slot = slot;
  faulted.state = SlotReportState::Faulted;
  faulted.state_text = "line 3";
  faulted.position = 3;
  *reported = {faulted};
  EXPECT_TRUE(shown("Close position")) << "a faulted slot with a position says it is unmanaged";
  // Its position is flattened on the connection's order lane; the answer is not waited for.
  w().script_open = false;  // the editor would lie over the card
  press("Close position");
  EXPECT_TRUE(toast_says("Closing the position."));
  run_command(*app, "scripts.panel");
  report(slot, SlotReportState::Armed);
  ASSERT_TRUE(shown("Stop & close"));
  EXPECT_FALSE(find("Remove"));
  sent->clear();
  press("and close positions");
  press("Stop all automated trading");
  ASSERT_FALSE(sent->empty());
  EXPECT_EQ(sent->back().kind, AutomationCommandKind::StopAll);
  EXPECT_TRUE(sent->back().close);
  EXPECT_TRUE(toast_says("All automated trading stopped and positions are being closed."));
  EXPECT_FALSE(slot_by_id(w().automation.slots, slot)->active);
  // Remove sends its command and takes the card away.
  report(slot, SlotReportState::Stopped);
  press("Remove");
  EXPECT_EQ(sent->back().kind, AutomationCommandKind::Remove);
  EXPECT_TRUE(w().automation.slots.empty());
}

}  // namespace
}  // namespace qx::app::test
