// The tester and strategy windows in the App without a window: each opens by
// its command with its title, closes by its flag, carries out its answers in
// order, and the frame never waits for a worker.
#include <GLFW/glfw3.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <fstream>
#include <functional>

#include "app/automation/slot_table.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/commands/command_state.hpp"
#include "app/commands/commands.hpp"
#include "app/commands/keys_phase.hpp"
#include "app/panels/panel_outbox.hpp"
#include "app/runs/run_folder.hpp"
#include "app/runs/run_prepare.hpp"
#include "app/runs/tests/test_util.hpp"
#include "app/scripts/chart_overlays.hpp"
#include "app/scripts/script_editor.hpp"
#include "app/scripts/scripts_panel.hpp"
#include "app/scripts/scripts_window.hpp"
#include "app/scripts/test_results_text.hpp"
#include "app/scripts/tests/logged_press.hpp"
#include "app/start/clock.hpp"
#include "app/strategies/channel.hpp"
#include "app/tester/tester_panel_text.hpp"
#include "app/tester/tester_window_state.hpp"
#include "app/tester/ui/tester_frame_parts.hpp"
#include "app/tests/headless_app.hpp"
#include "app/tests/test_face.hpp"
#include "app/tests/test_panels.hpp"
#include "app/trading/trade_desk.hpp"
#include "app/windows/feature_windows_state.hpp"
#include "backtest/journal.hpp"
#include "backtest/tests/recorded_day.hpp"
#include "engine/api/engine_api.hpp"
#include "gui/input.hpp"
#include "scene/candle/tester.hpp"
#include "script/compile/compile.hpp"
#include "sdk/host/host.hpp"
#include "sdk/panels/chart/panel_chart.hpp"
#include "sdk/panels/dom/dom_panel.hpp"
#include "sdk/panels/order_intent.hpp"
#include "store/format.hpp"
#include "store/hist.hpp"
#include "store/writer.hpp"

namespace qx::app::test {
namespace {

// Whether a window of that name was drawn in the last frame.
bool drawn(const char* name) {
  ImGuiWindow* w = ImGui::FindWindowByName(name);
  return w && w->Active;  // set by this frame's Begin, kept until the next frame starts
}

class TesterWindowsApp : public HeadlessApp {
 protected:
  void SetUp() override {
    HeadlessApp::SetUp();
    StartOptions o;
    o.practice = true;
    start(o);  // the windows need no data connection
    frame();
  }
  TesterWindows& w() { return *app->tester_windows; }
  // A strategy text opened at `line` through a link: the editor field's cursor (which
  // counts characters) once the line was taken; -1 when the field is not active.
  int cursor_after_open_at(const std::string& text, uint32_t line) {
    w().link_files = {{"/data/strategies/ema.vantle", "EMA", std::make_shared<const std::string>(text)}};
    tester_run_link(*app, "open_at:" + std::to_string(line) + ":/data/strategies/ema.vantle");
    EXPECT_TRUE(frames_until([&] { return !w().editor.goto_line; }));
    ImGuiWindow* win = ImGui::FindWindowByName("Write your own");
    const ImGuiInputTextState* st = win ? ImGui::GetInputTextState(win->GetID("##qx-script-text")) : nullptr;
    return st ? st->Stb.cursor : -1;
  }
  // The focused chart, set to show the layout's instrument `index` of its own (an index
  // past the table shows no symbol); none when no chart is focused.
  std::optional<uint64_t> focused_chart_shows(int64_t index) {
    const std::optional<uint64_t> chart = resolve_target_panel(*app, std::nullopt, "chart");
    shell::DockPanel* panel = chart ? shell::layout_find_panel_mut(app->layout, *chart) : nullptr;
    if (!panel) return std::nullopt;
    panel->link.reset();
    std::erase_if(panel->settings.obj, [](const core::JsonMember& m) { return m.key == "instrument"; });
    panel->settings.obj.emplace_back("instrument", core::JsonValue::integer(index));
    return chart;
  }
  bool toast_says(const std::string& text) {
    for (const Toast& t : app->toasts)
      if (t.text == text) return true;
    return false;
  }
  // A test that stopped at a failed assertion still leaves no log behind for the next
  // test's frames to write into.
  void TearDown() override {
    scripts_set_item_log(nullptr);
    HeadlessApp::TearDown();
  }
};

// A window opens at its own place and size when they fit the 1280 x 800 screen; one whose
// place would put its right part (with its close button) or its bottom rows past the
// screen's edge moves in just far enough, keeping its size.
TEST_F(TesterWindowsApp, AWindowOpensInsideTheScreen) {
  const struct {
    const char* command;
    const char* title;
    float x, y, w, h;
  } cases[] = {
      {"automation.panel", "Automation", 1280 - 620, 800 - 420, 620, 420},  // asks for (760, 420)
      {"scripts.panel", "Write your own", 12, 800 - 480, 720, 480},         // asks for (12, 420)
      {"tester.new_run", "Strategy Tester - new run", 220, 90, 640, 520},   // fits where it asks
  };
  run_command(*app, "tester.open");
  frame();
  for (const auto& c : cases) {
    run_command(*app, c.command);
    frame();
    const ImGuiWindow* win = ImGui::FindWindowByName(c.title);
    ASSERT_TRUE(win && win->Active) << c.title;
    EXPECT_EQ(win->Pos.x, c.x) << c.title;
    EXPECT_EQ(win->Pos.y, c.y) << c.title;
    EXPECT_EQ(win->Size.x, c.w) << c.title;
    EXPECT_EQ(win->Size.y, c.h) << c.title;
  }
}

// The Automation window opens whole on the 1280 x 800 screen, at (660, 380), and its title
// bar still drags it.
TEST_F(TesterWindowsApp, TheAutomationWindowOpensWholeOnTheScreenAndIsDraggedByItsTitle) {
  run_command(*app, "automation.panel");
  frame();
  frame();
  ImGuiWindow* win = ImGui::FindWindowByName("Automation");
  ASSERT_TRUE(win && win->Active);
  EXPECT_EQ(win->Pos.x, 1280 - 620);
  EXPECT_EQ(win->Pos.y, 800 - 420);
  EXPECT_EQ(win->Size.x, 620);
  EXPECT_EQ(win->Size.y, 420);
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(800, 388);  // on the title bar, clear of its title and close button
  frame();
  io.MouseDown[0] = true;
  frame();
  for (float step = 1; step <= 4; ++step) {
    io.MousePos = ImVec2(800 - 60 * step, 388 - 30 * step);
    frame();
  }
  io.MouseDown[0] = false;
  frame();
  EXPECT_EQ(win->Pos.x, 660 - 240);
  EXPECT_EQ(win->Pos.y, 380 - 120);
}

// On a screen smaller than the window it still opens whole on it: at the top left corner as
// far as it must, no wider and no taller than the screen.
TEST_F(TesterWindowsApp, TheAutomationWindowOnASmallScreenStandsWholeOnIt) {
  ImGui::GetIO().DisplaySize = ImVec2(700, 400);
  run_command(*app, "automation.panel");
  frame();
  frame();
  const ImGuiWindow* win = ImGui::FindWindowByName("Automation");
  ASSERT_TRUE(win && win->Active);
  EXPECT_EQ(win->Pos.x, 700 - 620);
  EXPECT_EQ(win->Pos.y, 0);
  EXPECT_EQ(win->Size.x, 620);
  EXPECT_EQ(win->Size.y, 400);
}

// Test results and the new-run window fit the 1280 x 800 window at their own place and size,
// so they open there on a smaller screen too, not moved: their title bar is on the screen and
// the user drags them in by it.
TEST_F(TesterWindowsApp, TestResultsAndTheNewRunWindowFirstOpenAtTheirPlaceOnASmallScreen) {
  const struct {
    const char* title;
    ImVec2 screen;
    std::array<float, 4> placed;  // x, y, w, h
  } cases[] = {
      {"Test results", {1000, 600}, {520, 70, 680, 620}},
      {"Strategy Tester - new run", {800, 500}, {220, 90, 640, 520}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ImGui::GetIO().DisplaySize = c.screen;
    if (std::string_view(c.title) == "Test results")
      w().test.window_open = true;
    else
      run_command(*app, "tester.new_run");
    frame();
    frame();
    const ImGuiWindow* win = ImGui::FindWindowByName(c.title);
    ASSERT_TRUE(win && win->Active);
    EXPECT_EQ(win->Pos.x, c.placed[0]);
    EXPECT_EQ(win->Pos.y, c.placed[1]);
    EXPECT_EQ(win->Size.x, c.placed[2]);
    EXPECT_EQ(win->Size.y, c.placed[3]);
  }
}

TEST_F(TesterWindowsApp, EachWindowOpensByItsCommandAndClosesByItsFlag) {
  struct Case {
    const char* command;
    const char* title;
    bool& (*flag)(TesterWindows&);
  };
  const Case cases[] = {
      {"tester.open", "##qx-tester-panel", [](TesterWindows& x) -> bool& { return x.tester.tester_open; }},
      {"scripts.panel", "Write your own", [](TesterWindows& x) -> bool& { return x.script_open; }},
      {"scripts.open", "Write your own", [](TesterWindows& x) -> bool& { return x.script_open; }},
      {"tester.new_run", "Strategy Tester - new run", [](TesterWindows& x) -> bool& { return x.new_run_open; }},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(drawn(c.title)) << c.command;
    run_command(*app, c.command);
    frame();
    EXPECT_TRUE(drawn(c.title)) << c.command;
    c.flag(w()) = false;
    frame();
    EXPECT_FALSE(drawn(c.title)) << c.command;
  }
  run_command(*app, "automation.panel");
  frame();
  EXPECT_TRUE(drawn("Automation"));
  // A second press (the menu again, or the status bar's automation item) keeps it open.
  run_command(*app, "automation.panel");
  frame();
  EXPECT_TRUE(drawn("Automation"));
  w().automation.window_open = false;
  frame();
  EXPECT_FALSE(drawn("Automation"));
  run_command(*app, "tester.saved_runs");
  frame();
  EXPECT_TRUE(drawn("Saved runs"));
  w().saved_runs_open = false;
  frame();
  EXPECT_FALSE(drawn("Saved runs"));
  // The tester toggles; an id nobody handles still says so.
  w().tester.tester_open = false;
  run_command(*app, "tester.open");
  EXPECT_TRUE(w().tester.tester_open);
  run_command(*app, "tester.open");
  EXPECT_FALSE(w().tester.tester_open);
  run_command(*app, "tester.no_such_thing");
  EXPECT_TRUE(toast_says("Not available yet: tester.no_such_thing"));
}

// Play and pause are tester commands with or without a run (without one they do
// nothing and say nothing); the ten key commands ignore an argument; a name given an
// argument it does not take is not a command.
TEST_F(TesterWindowsApp, TesterCommandsTakeTheirArgumentsAsTheirTableSays) {
  const size_t before = app->toasts.size();
  run_command(*app, "tester.play");
  run_command(*app, "tester.pause");
  EXPECT_EQ(app->toasts.size(), before) << app->toasts.back().text;
  run_command(*app, "tester.play:now");
  EXPECT_TRUE(toast_says("Not available yet: tester.play:now"));
  // Properties with an argument: as without one (nothing selected: it waits for a strategy).
  w().tester.properties_when_ready = false;
  run_command(*app, "tester.properties:x");
  EXPECT_TRUE(w().tester.properties_when_ready);
  EXPECT_FALSE(toast_says("Not available yet: tester.properties:x"));
  // A step asked for while a start is under way waits for the run, argument or not;
  // so do properties asked with an argument (as a key command) and Go to a time.
  w().tester.start_when_ready = true;
  w().tester.properties_when_ready = false;
  run_command(*app, "tester.step_tick:5");
  run_command(*app, "tester.step_bar");
  run_command(*app, "tester.properties:x");
  run_command(*app, "tester.goto");
  ASSERT_EQ(w().tester.command_queue.size(), 4u);
  EXPECT_EQ(w().tester.command_queue[0], "tester.step_tick");
  EXPECT_EQ(w().tester.command_queue[1], "tester.step_bar");
  EXPECT_EQ(w().tester.command_queue[2], "tester.properties");
  EXPECT_EQ(w().tester.command_queue[3], "tester.goto");
  EXPECT_FALSE(w().tester.properties_when_ready);
  EXPECT_FALSE(w().tester.goto_box);
  w().tester.command_queue.clear();
  w().tester.start_when_ready = false;
}

// "Write your own..." from the menu, the palette or Ctrl+Alt+W only shows the editor:
// pressed again it stays open and comes in front of a window opened over it.
TEST_F(TesterWindowsApp, TheScriptsCommandOpensTheEditorAndBringsItForward) {
  auto front = [] {
    const ImGuiWindow* nav = ImGui::GetCurrentContext()->NavWindow;
    return nav ? std::string(nav->Name) : std::string();
  };
  run_command(*app, "scripts.panel");
  frame();
  ASSERT_TRUE(drawn("Write your own"));
  EXPECT_EQ(front(), "Write your own");
  run_command(*app, "automation.panel");
  frame();
  frame();
  ASSERT_TRUE(drawn("Automation"));
  ASSERT_EQ(front(), "Automation") << "a window opened later lies over the editor";
  run_command(*app, "scripts.panel");
  frame();
  EXPECT_TRUE(w().script_open) << "a second press keeps the editor open";
  EXPECT_TRUE(drawn("Write your own"));
  EXPECT_EQ(front(), "Write your own") << "and brings it forward";
  run_command(*app, "scripts.panel");
  frame();
  EXPECT_TRUE(drawn("Write your own"));
}

// The editor starts on a script of its own, and each "new script" command puts its
// starter in the editor; every starter compiles as the kind it is.
TEST_F(TesterWindowsApp, NewScriptCommandsPutTheirStarterInTheEditor) {
  EXPECT_EQ(w().editor.name, "My first average");
  EXPECT_EQ(w().editor.text, "indicator \"My first average\"\nplot(sma(close, 20), \"20-bar average\", blue)\n");
  const struct {
    const char* command;
    const char* name;
    uint8_t kind;
  } cases[] = {
      {"scripts.new_oscillator", "RSI", 0},
      {"scripts.new_strategy", "My first strategy", 1},
      {"scripts.new_indicator", "My first average", 0},
  };
  for (const auto& c : cases) {
    w().script_open = false;
    run_command(*app, c.command);
    frame();
    EXPECT_TRUE(drawn("Write your own")) << c.command;
    EXPECT_EQ(w().editor.name, c.name);
    EXPECT_EQ(w().editor.is_strategy, c.kind == 1) << c.command;
    EXPECT_FALSE(w().editor.path) << c.command;
    const script::CompiledScript out = script::script_compile(w().editor.text, {});
    EXPECT_FALSE(script::has_errors(out.diagnostics)) << c.command << "\n" << w().editor.text;
    ASSERT_TRUE(out.name) << c.command;
    EXPECT_EQ(*out.name, c.name);
    EXPECT_EQ(out.kind, c.kind) << c.command;
  }
  EXPECT_FALSE(toast_says("Not available yet: scripts.new_strategy"));
}

// "Stop all automated trading" stops every strategy slot and says what it did.
TEST_F(TesterWindowsApp, StopAllAutomatedTradingStopsEverySlot) {
  run_command(*app, "automation.kill");
  EXPECT_TRUE(toast_says("Nothing was trading. Automated trading is stopped."));
  for (uint32_t id : {1u, 2u}) {
    StrategySlot s;
    s.id = id;
    s.active = id == 1;
    w().automation.slots.push_back(s);
  }
  run_command(*app, "automation.kill");
  EXPECT_TRUE(toast_says("All automated trading stopped. Entry orders are cancelled; stops and targets stay."));
  for (const StrategySlot& s : w().automation.slots) EXPECT_FALSE(s.active) << s.id;
}

TEST_F(TesterWindowsApp, TheNewRunDialogNeedsTheTesterOpenAndItsFlagSurvives) {
  w().new_run_open = true;
  frame();
  EXPECT_FALSE(drawn("Strategy Tester - new run"));
  EXPECT_TRUE(w().new_run_open);
  run_command(*app, "tester.open");
  frame();
  EXPECT_TRUE(drawn("Strategy Tester - new run"));
}

// The Inputs tab of the new-run window groups the inputs as the run dialog does: under
// the group an input declares, told apart by its exact text, else under the title its
// name gives ("Stop" for stop_ticks, "General" for fast), each group in a grid of its
// own (whose id holds the title).
TEST_F(TesterWindowsApp, TheNewRunInputsAreListedUnderTheRunDialogsGroups) {
  run_command(*app, "tester.open");
  w().new_run_open = true;
  w().new_run_tab = 2;
  InputsForm& form = w().next_run.inputs;
  form = InputsForm{};
  const std::pair<const char*, const char*> inputs[] = {
      {"stop_ticks", ""}, {"risk_pct", "Risk"}, {"fast", ""}, {"lots", "risk"}};
  for (const auto& [name, group] : inputs) {
    InputEntry e;
    e.index = form.entries.size();
    e.name = e.label = name;
    e.group = group;
    form.entries.push_back(std::move(e));
  }
  inputs_reset_to_defaults(form);
  frame();
  ASSERT_TRUE(drawn("Strategy Tester - new run"));
  ImGuiWindow* tab = nullptr;
  for (ImGuiWindow* win : ImGui::GetCurrentContext()->Windows)
    if (std::string_view(win->Name).find("##qx-new-run-tab") != std::string_view::npos) tab = win;
  ASSERT_TRUE(tab);
  const auto grid = [&](const std::string& group) {
    return ImGui::TableFindByID(tab->GetIDNoKeepAlive(("##qx-tester-inputs" + group).c_str())) != nullptr;
  };
  for (const char* title : {"Stop", "Risk", "General", "risk"}) EXPECT_TRUE(grid(title)) << title;
  EXPECT_FALSE(grid("")) << "every input has a title";
  EXPECT_FALSE(grid("Size")) << "lots declares its own group";
}

// The value boxes of every group stand in one column down the Inputs tab, after the
// tab's longest label, not each group's at its own longest label.
TEST_F(TesterWindowsApp, TheNewRunInputsEditorsStandInOneColumn) {
  run_command(*app, "tester.open");
  w().new_run_open = true;
  w().new_run_tab = 2;
  InputsForm& form = w().next_run.inputs;
  form = InputsForm{};
  const std::pair<const char*, const char*> inputs[] = {{"Fast length", "General"},
                                                        {"Stop distance", "Stop"},
                                                        {"Risk per trade", "Risk"},
                                                        {"A much longer label", "Risk"}};
  for (const auto& [label, group] : inputs) {
    InputEntry e;
    e.index = form.entries.size();
    e.name = "x" + std::to_string(e.index);
    e.label = label;
    e.group = group;
    form.entries.push_back(std::move(e));
  }
  inputs_reset_to_defaults(form);
  frame();
  frame();
  ImGuiWindow* tab = nullptr;
  for (ImGuiWindow* win : ImGui::GetCurrentContext()->Windows)
    if (std::string_view(win->Name).find("##qx-new-run-tab") != std::string_view::npos) tab = win;
  ASSERT_TRUE(tab);
  std::vector<float> value_x;
  for (const char* group : {"General", "Stop", "Risk"}) {
    ImGuiTable* t = ImGui::TableFindByID(tab->GetIDNoKeepAlive((std::string("##qx-tester-inputs") + group).c_str()));
    ASSERT_TRUE(t) << group;
    value_x.push_back(t->Columns[1].MinX);
  }
  EXPECT_FLOAT_EQ(value_x[0], value_x[1]) << "General and Stop";
  EXPECT_FLOAT_EQ(value_x[0], value_x[2]) << "General and Risk";
  EXPECT_GT(value_x[0] - tab->Pos.x, ImGui::CalcTextSize("A much longer label").x) << "after the longest label";
}

// Each tab of the new-run window ends with its own last control: Settings with
// "Rescan recorded data", Inputs with "Defaults" (the run's size, direction and
// trading are the run dialog's), even while saved inputs wait for their strategy.
TEST_F(TesterWindowsApp, TheNewRunTabsEndWithTheirOwnLastControl) {
  run_command(*app, "tester.open");
  w().new_run_open = true;
  w().pending_inputs = "fast=9";
  InputsForm& form = w().next_run.inputs;
  form = InputsForm{};
  InputEntry e;
  e.name = e.label = "fast";
  form.entries.push_back(e);
  inputs_reset_to_defaults(form);
  std::vector<LoggedItem> log;
  scripts_set_item_log(&log);
  const struct {
    uint8_t tab;
    const char* last;
  } cases[] = {{1, "Rescan recorded data"}, {2, "Defaults"}};
  for (const auto& c : cases) {
    w().new_run_tab = c.tab;
    for (int i = 0; i < 2; ++i) {
      log.clear();
      frame();
    }
    ImGuiWindow* tab = nullptr;
    for (ImGuiWindow* win : ImGui::GetCurrentContext()->Windows)
      if (std::string_view(win->Name).find("##qx-new-run-tab") != std::string_view::npos) tab = win;
    ASSERT_TRUE(tab) << c.last;
    const LoggedItem* last = logged_item(log, c.last);
    ASSERT_TRUE(last) << c.last;
    EXPECT_NEAR(tab->DC.CursorMaxPos.y, last->y1, 0.5f) << c.last << ": nothing drawn below it";
  }
  scripts_set_item_log(nullptr);
  w().pending_inputs.reset();
}

TEST_F(TesterWindowsApp, TheTesterPanelTakesTheBottomOfTheMainArea) {
  const std::array<float, 4> area{0, 40, 1280, 740};
  EXPECT_EQ(tester_bottom_panel(*app, area), area);
  run_command(*app, "tester.open");
  ImGui::NewFrame();
  const auto left = tester_bottom_panel(*app, area);
  ImGui::EndFrame();
  EXPECT_FLOAT_EQ(left[3], 740 - 250);  // 250 points by default
  EXPECT_FLOAT_EQ(left[1], 40);
}

// A drag of the panel's top edge past the highest place it may take leaves the panel there,
// and the next drag moves it with the pointer at once.
TEST_F(TesterWindowsApp, TheTesterPanelsEdgeFollowsTheDragAfterOnePastItsTopBound) {
  const std::array<float, 4> area{0, 40, 1280, 740};
  run_command(*app, "tester.open");
  ImGuiIO& io = ImGui::GetIO();
  float top = 0;  // the panel's top edge, where the area above it ends
  const auto at = [&](float y, bool down) {
    io.MousePos = ImVec2(640, y);
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    const auto left = tester_bottom_panel(*app, area);
    ImGui::EndFrame();
    top = left[1] + left[3];
  };
  const auto drag = [&](float from, float to) {
    at(from, false);
    at(from, false);
    at(from, true);
    for (int i = 1; i <= 10; ++i) at(from + (to - from) * float(i) / 10, true);
    at(to, false);
  };
  at(0, false);
  ASSERT_FLOAT_EQ(top, 40 + 740 - 250);
  drag(top + 2, 32);  // far above the highest place, 120 points below the area's top
  EXPECT_FLOAT_EQ(top, 40 + 120);
  drag(top + 2, top + 102);
  EXPECT_FLOAT_EQ(top, 40 + 120 + 100);
  drag(top + 2, top - 48);
  EXPECT_FLOAT_EQ(top, 40 + 120 + 50);
}

TEST_F(TesterWindowsApp, SavedRunsAnswersAreCarriedOutInOrder) {
  std::vector<RunsBrowserEvent> actions;
  actions.emplace_back(RunsBrowserMessage{"first"});
  actions.emplace_back(RunsBrowserRunAgain{"/d/strategies/ema.vantle", "fast=9\n", R"({"candle_seconds": 100000})"});
  actions.emplace_back(RunsBrowserExported{"/tmp/x.csv"});
  actions.emplace_back(RunsBrowserClosed{});
  w().saved_runs_open = true;
  w().strategies_generation = 7;
  carry_out_saved_runs(*app, w(), actions);
  EXPECT_TRUE(w().tester.tester_open);  // loading inputs opens the tester
  EXPECT_TRUE(w().new_run_open);
  EXPECT_EQ(w().tester.pending_select_file_name, "ema.vantle");  // selected once the folder lists it
  EXPECT_EQ(w().pending_inputs, "fast=9\n");
  EXPECT_EQ(w().strategies_generation, 0u);
  EXPECT_EQ(w().next_run.candle_seconds, 86'400u);
  EXPECT_EQ(w().tester.status_text, "Exported /tmp/x.csv");  // the last status wins
  EXPECT_FALSE(w().saved_runs_open);
  // Unreadable settings still load the inputs and say so.
  std::vector<RunsBrowserEvent> bad;
  bad.emplace_back(RunsBrowserRunAgain{"b.vantle", "", "not json"});
  carry_out_saved_runs(*app, w(), bad);
  EXPECT_EQ(w().tester.status_text, "Loaded the saved inputs of b.vantle: press Start when the card is ready.");
  // A saved run's strategy is a path; the status names the file alone.
  std::vector<RunsBrowserEvent> path;
  path.emplace_back(RunsBrowserRunAgain{"/d/strategies/ema.vantle", "", "{}"});
  carry_out_saved_runs(*app, w(), path);
  EXPECT_EQ(w().tester.status_text, "Loaded the saved inputs of ema.vantle: press Start when the card is ready.");
}

TEST_F(TesterWindowsApp, LinksOpenAStrategyInTheEditorAtItsLine) {
  w().link_files = {{"/data/strategies/ema.vantle", "EMA", std::make_shared<const std::string>("strategy \"EMA\"\n")}};
  tester_run_link(*app, "open_at:12:/data/strategies/ema.vantle");
  EXPECT_TRUE(w().script_open);
  EXPECT_EQ(w().editor.text, "strategy \"EMA\"\n");
  EXPECT_EQ(w().editor.path, "/data/strategies/ema.vantle");
  EXPECT_EQ(w().editor.goto_line, 12u);
  EXPECT_EQ(w().editor.compile.status, "EMA: line 12");
  // Any other text is a command of the App.
  tester_run_link(*app, "tester.saved_runs");
  EXPECT_TRUE(w().saved_runs_open);
}

TEST_F(TesterWindowsApp, TheEditorTakesItsCursorToTheLineAskedFor) {
  const std::string text = "strategy \"EMA\"\nlet a = 1\nlet b = oops\nplot(a)\n";
  EXPECT_EQ(cursor_after_open_at(text, 3), int(text.find("let b")));
  // Where each line starts, past the last line the text's end.
  const struct {
    uint32_t line;
    size_t at;
  } cases[] = {{0, 0}, {1, 0}, {2, 15}, {3, 25}, {5, text.size()}, {99, text.size()}};
  for (const auto& c : cases) EXPECT_EQ(editor_cursor_for_line(text, c.line), c.at) << c.line;
  EXPECT_EQ(editor_cursor_for_line("", 4), 0u);
}

// Characters of more than one byte before the line: the field's cursor (which counts
// characters) still lands at the line's start.
TEST_F(TesterWindowsApp, TheEditorsCursorCountsCharactersBeforeTheLine) {
  const std::string text = "strategy \"\xc3\x89t\xc3\xa9\"\n// \xe2\x82\xac \xe2\x82\xac\nlet b = oops\n";
  // "strategy "Été"\n" is 15 characters, "// € €\n" 7.
  EXPECT_EQ(cursor_after_open_at(text, 3), 22);
  EXPECT_EQ(editor_cursor_for_line(text, 3), 22u);
}

// A text loaded while the editor has the keyboard (a template by its shortcut) is the
// text shown and edited from then on: what is typed next never brings the old one back.
TEST_F(TesterWindowsApp, ATextLoadedWhileTheEditorHasTheKeyboardReplacesWhatItShows) {
  ASSERT_GE(cursor_after_open_at("strategy \"EMA\"\nlet a = 1\n", 2), 0);  // the field has the keyboard
  run_command(*app, "scripts.new_strategy");
  frame();
  ImGui::GetIO().AddInputCharacter('x');
  frame();
  frame();
  // The typed letter goes into the template (wherever the field's cursor stood).
  const std::string& text = w().editor.text;
  EXPECT_NE(text.find("slow = ema(close, 21)\nif crosses_above(fast, slow) and position.is_flat"), std::string::npos)
      << text;
  EXPECT_NE(text.find('x'), std::string::npos) << text;
  EXPECT_EQ(text.find("EMA"), std::string::npos) << text;
}

// "Open script..." shows the editor with its Open menu listing the saved scripts; the
// choice loads the script.
TEST_F(TesterWindowsApp, OpenScriptListsTheSavedScriptsAndLoadsTheChoice) {
  fs::create_directories(dir / "scripts");
  std::ofstream(dir / "scripts" / "Idea.vantle") << "indicator \"Idea\"\nplot(close)\n";
  std::vector<LoggedItem> log;
  scripts_set_item_log(&log);
  run_command(*app, "scripts.open");
  frame();
  EXPECT_TRUE(w().script_open);
  EXPECT_TRUE(logged_item(log, "Idea")) << "the Open menu lists the saved scripts";
  press_logged(log, "Idea", [&] {
    log.clear();
    frame();
  });
  frame();
  EXPECT_EQ(w().editor.name, "Idea");
  EXPECT_EQ(w().editor.text, "indicator \"Idea\"\nplot(close)\n");
  scripts_set_item_log(nullptr);
}

TEST_F(TesterWindowsApp, ATestThatNeverAnswersLeavesTheFrameFreeAndOneThatDiesSaysSo) {
  auto [tx, rx] = one_shot<TestOutcome>();
  w().test.receiver = std::move(rx);
  w().test.window_open = true;
  for (int i = 0; i < 50; ++i) frame();
  EXPECT_TRUE(w().test.receiver);
  EXPECT_FALSE(tester_windows_settled(*app));
  EXPECT_TRUE(drawn("Test results"));
  { auto gone = std::move(tx); }  // the test thread ends without a word
  frame();
  EXPECT_FALSE(w().test.receiver);
  EXPECT_EQ(w().test.last_error, std::string(kTestStoppedText));
  EXPECT_TRUE(tester_windows_settled(*app));
}

TEST_F(TesterWindowsApp, NoticesExpireWithTheTesterClosedAndRepaintWhileShown) {
  const int64_t now = clock_mono_ns();
  w().notices = {{"Order placed", 0, now}, {"old", 1, now - 4'000'000'000}};
  frame();
  ASSERT_EQ(w().notices.size(), 1u);  // the 4 s old one went without the tester open
  run_command(*app, "tester.open");
  const int before = tk.repaints.load();
  frame();
  EXPECT_GT(tk.repaints.load(), before);
}

// The Journal's lines and the Results' summary rows are drawn in the monospace face:
// with a face twice the size of the others, the rows are as tall as that face.
TEST_F(TesterWindowsApp, JournalAndResultsRowsAreInTheMonospaceFace) {
  run_command(*app, "tester.open");
  frame();
  ImFont* mono = test::add_sized_face(40);
  set_ui_mono_font(mono);
  TesterState& t = w().tester;
  t.journal_lines = {{"first", 1'000'000'000}, {"second", 2'000'000'000}, {"third", 3'000'000'000}};
  RunResultRow r;
  r.strategy_name = "cross";
  t.results = {r};
  std::vector<LoggedItem> log;
  scripts_set_item_log(&log);
  t.tester_tab = 2;
  for (int i = 0; i < 2; ++i) {
    log.clear();
    frame();
  }
  const LoggedItem* row = logged_item(log, "result row");
  ASSERT_NE(row, nullptr);
  EXPECT_FLOAT_EQ(row->y1 - row->y0, mono->FontSize);
  t.tester_tab = 1;
  for (int i = 0; i < 2; ++i) frame();
  scripts_set_item_log(nullptr);
  ImGuiWindow* journal = nullptr;
  for (ImGuiWindow* win : ImGui::GetCurrentContext()->Windows)
    if (std::string_view(win->Name).find("##qx-tester-journal") != std::string_view::npos) journal = win;
  ASSERT_NE(journal, nullptr);
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  EXPECT_FLOAT_EQ(journal->ContentSize.y, 3 * (mono->FontSize + 2 + spacing) - spacing);
  set_ui_mono_font(nullptr);
}

TEST_F(TesterWindowsApp, TheTesterListsTheStrategiesFolderAndOpensAProblemAtItsLine) {
  fs::create_directories(dir / "strategies");
  std::ofstream(dir / "strategies" / "broken.vantle") << "strategy \"Broken\" with size = 1\nplot(\n";
  run_command(*app, "tester.open");
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       (w().strategies.entries.empty() || w().strategies.entries[0].status.state == StrategyFileState::Pending) &&
       std::chrono::steady_clock::now() < until;)
    frame();
  ASSERT_EQ(w().strategies.entries.size(), 1u);
  const StrategyEntry& e = w().strategies.entries[0];
  ASSERT_EQ(e.status.state, StrategyFileState::Problems);
  ASSERT_FALSE(e.problems.empty());
  ASSERT_EQ(w().link_files.size(), 1u);
  // The list's area is as tall as its one row, so its Problems follow right below it.
  frame();
  frame();
  const ImGuiWindow* list = nullptr;
  for (const ImGuiWindow* win : ImGui::GetCurrentContext()->Windows)
    if (std::string_view(win->Name).find("##qx-tester-strategies") != std::string_view::npos) list = win;
  ASSERT_TRUE(list);
  EXPECT_GT(list->ContentSize.y, 0.0f);
  EXPECT_NEAR(list->Size.y, list->ContentSize.y, 1.0f);
  EXPECT_LT(list->Size.y, 64.0f);
  tester_run_link(*app, "open_at:" + std::to_string(e.problems[0].line) + ":" + e.path);
  EXPECT_TRUE(w().script_open);
  EXPECT_EQ(w().editor.text, "strategy \"Broken\" with size = 1\nplot(\n");
  EXPECT_EQ(w().editor.goto_line, e.problems[0].line);
}

// The watched folder's whole path stands beside the buttons, wherever the folder is;
// the buttons themselves carry no hover text but Open...'s.
TEST_F(TesterWindowsApp, TheStrategiesFolderIsNamedInFullBesideTheButtons) {
  fs::create_directories(dir / "strategies");
  run_command(*app, "tester.open");
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !(w().watcher && w().strategies_folder) && std::chrono::steady_clock::now() < until;)
    frame();
  ASSERT_TRUE(w().watcher && w().strategies_folder);
  std::vector<LoggedItem> log;
  scripts_set_item_log(&log);
  w().tester.tester_tab = 0;
  for (int i = 0; i < 2; ++i) {
    log.clear();
    frame();
  }
  scripts_set_item_log(nullptr);
  const LoggedItem* path = logged_item(log, *w().strategies_folder);
  const LoggedItem* rescan = logged_item(log, "Rescan");
  ASSERT_NE(path, nullptr) << *w().strategies_folder;
  ASSERT_NE(rescan, nullptr);
  EXPECT_NEAR(path->y0, rescan->y0, 3);  // on the buttons' row, after them
  EXPECT_GT(path->x0, rescan->x1);
  EXPECT_TRUE(w().strategies_folder->ends_with("strategies"));
}

TEST_F(TesterWindowsApp, TheFrameBenchmarkSamplesOnlyWhileItMeasures) {
  // The benchmark names its strategy file: a bare "tester.bench" is not acted on.
  const size_t toasts = app->toasts.size();
  run_command(*app, "tester.bench");
  EXPECT_FALSE(w().bench);
  EXPECT_FALSE(w().tester.tester_open);
  EXPECT_EQ(app->toasts.size(), toasts + 1) << "answered as a command nothing runs";
  w().bench.emplace();
  frame();
  EXPECT_TRUE(w().bench->work.empty());  // waiting for a run: no samples
  w().bench->state = 2;
  frame();
  frame();
  EXPECT_EQ(w().bench->work.size(), 2u);
  EXPECT_EQ(w().bench->chrome.size(), 2u);
  EXPECT_GT(w().bench->work[0], 0u);
}

TEST_F(TesterWindowsApp, TheFrameBenchmarkTakesTheLatestBuildAndUploadTimesApart) {
  w().bench.emplace();
  w().bench->state = 2;
  // A pass that built for 3 ms and uploaded for 1.5 ms, whether or not it counted bytes.
  for (const uint64_t bytes : {uint64_t(0), uint64_t(4096)}) {
    app->paint.build_times.push(3'000'000);
    app->paint.upload_times.push(1'500'000);
    app->paint.last_render_pass.bytes_uploaded = bytes;
    tester_bench_samples(*app, clock_now_ns());
    EXPECT_EQ(w().bench->panel_build.back(), 3'000'000u) << bytes;
    EXPECT_EQ(w().bench->panel_upload.back(), 1'500'000u) << bytes;
  }
}

TEST_F(TesterWindowsApp, OpeningTheTesterReadsTheRecordingsAndRescanReadsThemAgain) {
  run_command(*app, "tester.open");
  EXPECT_TRUE(w().tester.recordings_reply);
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       w().tester.recordings_reply && std::chrono::steady_clock::now() < until;)
    frame();
  EXPECT_FALSE(w().tester.recordings_reply);  // answered (nothing recorded in a new folder)
  tester_run_link(*app, "rescan");
  EXPECT_TRUE(w().tester.recordings_reply);
  ASSERT_TRUE(frames_until([&] { return !w().tester.recordings_reply; }));
  // The new-run window's "Rescan recorded data" starts a scan too. A fast scan may have
  // answered by the time the press's frames are drawn, so the proof is its answer: a
  // marker left in the list is replaced (nothing is recorded in a new folder).
  w().tester.recordings.push_back(TesterRecording{});
  std::vector<LoggedItem> log;
  scripts_set_item_log(&log);
  run_command(*app, "tester.new_run");
  press_logged(log, "Rescan recorded data", [&] {
    log.clear();
    frame();
  });
  scripts_set_item_log(nullptr);
  ASSERT_TRUE(frames_until([&] { return !w().tester.recordings_reply; }));
  EXPECT_TRUE(w().tester.recordings.empty());
}

// Closed and opened again, the tester reads the recorded data again only while its list of
// recordings is empty: a list already read stays, and no new reading starts at each opening.
TEST_F(TesterWindowsApp, ReopeningTheTesterReadsTheRecordingsOnlyWhileTheListIsEmpty) {
  run_command(*app, "tester.open");
  ASSERT_TRUE(w().tester.recordings_reply);
  ASSERT_TRUE(frames_until([&] { return !w().tester.recordings_reply; }));
  w().tester.recordings.push_back(TesterRecording{});  // as though something was recorded
  run_command(*app, "tester.open");
  ASSERT_FALSE(w().tester.tester_open);
  run_command(*app, "tester.open");
  ASSERT_TRUE(w().tester.tester_open);
  EXPECT_FALSE(w().tester.recordings_reply) << "a list already read is not read again at an opening";
  EXPECT_EQ(w().tester.recordings.size(), 1u);
  w().tester.recordings.clear();
  run_command(*app, "tester.open");
  run_command(*app, "tester.open");
  EXPECT_TRUE(w().tester.recordings_reply) << "an empty list is read again";
}

// "Rescan" and a file the tester puts into the Strategies folder wake the watcher: with its
// own pass an hour away, only a wake can list the new file.
TEST_F(TesterWindowsApp, RescanAndAnImportedFileWakeTheStrategiesWatcher) {
  fs::create_directories(dir / "strategies");
  ASSERT_FALSE(w().watcher);
  w().watcher_options = WatcherOptions{3'600'000};
  run_command(*app, "tester.open");
  ASSERT_TRUE(w().watcher);
  StrategyListShared& shared = *w().watcher->shared();
  ASSERT_TRUE(frames_until([&] { return shared.passes.load() > 0; }));
  const auto listed = [&](const std::string& name) {
    for (const StrategyEntry& e : w().strategies.entries)
      if (e.file_name == name) return true;
    return false;
  };
  std::ofstream(dir / "strategies" / "put.vantle") << "strategy \"Put\" with size = 1\nplot(high)\n";
  tester_run_link(*app, "rescan");
  EXPECT_TRUE(frames_until([&] { return listed("put.vantle"); })) << "rescan woke the watcher";
  const fs::path outside = dir / "brought.vantle";
  std::ofstream(outside) << "strategy \"Brought\" with size = 1\nplot(low)\n";
  run_command(*app, "tester.import:" + outside.string());
  EXPECT_TRUE(frames_until([&] { return listed("brought.vantle"); })) << "the imported file woke the watcher";
}

// A strategy that compiles, for the Strategies folder.
const char kCross[] =
    "strategy \"Cross\" with size = 0.01\n"
    "fast = ema(close, 9)\n"
    "slow = ema(close, 21)\n"
    "if crosses_above(fast, slow) and position.is_flat\n"
    "    buy()\n"
    "if crosses_below(fast, slow) and not position.is_flat\n"
    "    sell()\n";

// A strategy file handed to paper trading before the Strategies folder lists
// it waits, and once compiled takes a slot that is started on the paper
// account, with the tester closed all along; a new version of a trading
// strategy is refused and stays a draft.
TEST_F(TesterWindowsApp, AStrategyHandedToPaperTradingWaitsForItsFileAndIsStarted) {
  frames_until_connected();
  const std::string path = (dir / "strategies" / "cross.vantle").string();
  w().tester.pending_strategy_path = path;
  frame();
  EXPECT_EQ(w().tester.pending_strategy_path, path);  // the folder is not listed yet
  EXPECT_TRUE(w().automation.slots.empty());
  fs::create_directories(dir / "strategies");
  std::ofstream(path) << kCross;
  auto armed = [&] {
    for (const SlotReport& r : w().automation.status)
      if (r.state == SlotReportState::Armed) return true;
    return false;
  };
  ASSERT_TRUE(frames_until([&] {
    // Until the file is compiled the path stays pending and no slot exists.
    if (w().automation.slots.empty()) EXPECT_EQ(w().tester.pending_strategy_path, path);
    return armed();
  }));
  EXPECT_FALSE(w().tester.tester_open);
  EXPECT_FALSE(w().tester.pending_strategy_path);
  EXPECT_FALSE(w().tester.paper_restart);  // taken once the worker was up
  ASSERT_EQ(w().automation.slots.size(), 1u);
  const StrategySlot& slot = w().automation.slots[0];
  EXPECT_EQ(slot.record.name, "Cross");  // the name its header gives
  EXPECT_TRUE(slot.active);
  EXPECT_TRUE(slot.record.params.has_value());
  EXPECT_FALSE(slot.record.module_bytes.empty());
  // The same strategy again while it trades: refused, the slot unchanged.
  w().tester.pending_strategy_path = path;
  frame();
  EXPECT_TRUE(
      toast_says("Cross is trading; the new version stays a draft until you press Apply and restart paper trading"));
  EXPECT_EQ(w().automation.slots.size(), 1u);
  EXPECT_FALSE(w().tester.paper_restart);
  EXPECT_FALSE(w().tester.pending_strategy_path);
}

// The Automation window's Add of a Strategies-folder file registers it on the first symbol
// with 1-minute candles, as its hover text says, whatever symbol the focused chart shows.
TEST_F(TesterWindowsApp, AddingAFolderStrategyTradesTheFirstSymbolOnMinuteCandles) {
  frames_until_connected();
  const std::vector<core::Instrument> list = app->connection->live->api->list_instruments();
  ASSERT_GE(list.size(), 2u);
  app->layout.instruments = {{list[0].symbol, list[0].venue}, {list[1].symbol, list[1].venue}};
  const std::optional<uint64_t> chart = focused_chart_shows(2);
  ASSERT_TRUE(chart);
  ASSERT_EQ(chart_instrument(*app, *chart)->id, list[1].id) << "the focused chart shows the second symbol";
  fs::create_directories(dir / "strategies");
  std::ofstream(dir / "strategies" / "cross.vantle") << kCross;
  run_command(*app, "automation.panel");
  ASSERT_TRUE(frames_until([&] {
    for (const StrategyEntry& e : w().strategies.entries)
      if (e.file_name == "cross.vantle" && strategy_usable(&e)) return true;
    return false;
  }));
  std::vector<LoggedItem> log;
  scripts_set_item_log(&log);
  auto step = [&] {
    log.clear();
    frame();
  };
  step();
  press_logged(log, "Add Cross", step);
  scripts_set_item_log(nullptr);
  ASSERT_EQ(w().automation.slots.size(), 1u);
  const StrategySlot& slot = w().automation.slots[0];
  EXPECT_EQ(slot.record.instrument.id, list[0].id);
  EXPECT_EQ(slot.instrument, list[0].id);
  EXPECT_EQ(bars::bar_type_text(slot.record.bars), "time:60") << "1-minute candles";
  EXPECT_FALSE(slot.active) << "added, not started";
  // With no first symbol there is nothing to trade it on: refused, no slot on no instrument.
  w().automation.slots.clear();
  const auto table = app->layout.instruments;
  app->layout.instruments.clear();
  scripts_set_item_log(&log);
  step();
  press_logged(log, "Add Cross", step);
  scripts_set_item_log(nullptr);
  EXPECT_TRUE(toast_says("Cross was not added: the first symbol is not available to trade yet."));
  EXPECT_TRUE(w().automation.slots.empty());
  app->layout.instruments = table;
  // A file whose compiled module is gone is refused at once, not put off to be started later.
  for (StrategyEntry& e : w().strategies.entries)
    if (e.file_name == "cross.vantle") e.module_bytes.reset();
  w().automation.slots.clear();
  scripts_set_item_log(&log);
  step();
  press_logged(log, "Add Cross", step);
  scripts_set_item_log(nullptr);
  EXPECT_TRUE(toast_says("Cross has no compiled module"));
  EXPECT_FALSE(w().tester.pending_strategy_path);
  EXPECT_TRUE(w().automation.slots.empty());
}

// "tester.paper" names a strategy file: one not listed yet waits and is started on
// the paper account once it is compiled; an entry without its module bytes is refused.
TEST_F(TesterWindowsApp, ThePaperCommandStartsAStrategyFileByNameOnceItCan) {
  frames_until_connected();
  run_command(*app, "tester.paper:cross.vantle");
  EXPECT_EQ(w().pending_paper, std::optional<std::string>("cross.vantle"));
  frame();
  EXPECT_TRUE(w().automation.slots.empty());
  fs::create_directories(dir / "strategies");
  { std::ofstream(dir / "part") << kCross; }
  fs::rename(dir / "part", dir / "strategies" / "cross.vantle");
  auto armed = [&] {
    for (const SlotReport& r : w().automation.status)
      if (r.state == SlotReportState::Armed) return true;
    return false;
  };
  ASSERT_TRUE(frames_until(armed));
  EXPECT_FALSE(w().pending_paper);
  ASSERT_EQ(w().automation.slots.size(), 1u);
  EXPECT_EQ(w().automation.slots[0].record.name, "Cross");
  EXPECT_TRUE(w().automation.slots[0].active);
  EXPECT_FALSE(toast_says("Not available yet: tester.paper:cross.vantle"));
  for (StrategyEntry& e : w().strategies.entries)
    if (e.file_name == "cross.vantle") e.module_bytes.reset();
  run_command(*app, "tester.paper:cross.vantle");
  EXPECT_TRUE(toast_says("Cross has no compiled module"));
  EXPECT_FALSE(w().pending_paper);
  EXPECT_EQ(w().automation.slots.size(), 1u);
}

// With paper trading turned off in Settings a restart says so and starts nothing.
TEST_F(TesterWindowsApp, APaperRestartWithPaperTradingOffSaysSo) {
  ASSERT_TRUE(
      shell::shell_settings_set_text(app->settings, "automation.paper_enabled", core::JsonValue::boolean(false)));
  frames_until_connected();
  StrategySlot slot;
  slot.id = 7;
  w().automation.slots.push_back(slot);
  w().tester.paper_restart = 7;
  ASSERT_TRUE(frames_until([&] { return !w().tester.paper_restart; }));
  EXPECT_TRUE(toast_says("Automated paper trading is turned off in Settings. Turn it on to start a strategy."));
  EXPECT_FALSE(w().automation.slots[0].active);
}

// While the watcher holds its list's lock (a rescan writing), the frame goes on without
// the new list and takes it in a later frame.
TEST_F(TesterWindowsApp, AListTheWatcherIsWritingIsTakenInALaterFrame) {
  fs::create_directories(dir / "strategies");
  run_command(*app, "tester.open");
  frame();
  ASSERT_TRUE(w().watcher);
  StrategyListShared& shared = *w().watcher->shared();
  ASSERT_TRUE(frames_until([&] {
    std::lock_guard lock(shared.lock);
    return shared.passes.load() > 0 && w().strategies.generation == shared.generation;
  }));
  const uint64_t seen = w().strategies.generation;
  uint64_t written = 0;
  {
    std::lock_guard lock(shared.lock);
    written = ++shared.generation;
    shared.published_generation.store(written);
    for (int i = 0; i < 3; ++i) frame();  // never waits for the lock
    EXPECT_EQ(w().strategies.generation, seen);
  }
  // (The watcher may publish a newer list of its own meanwhile.)
  EXPECT_TRUE(frames_until([&] { return w().strategies.generation >= written; }));
}

// The Strategies folder's list keeps up while the tester is closed, and a file
// asked for by name (as "Load inputs" of a saved run asks) is selected when it
// shows up: its card form is named after it and its card is read.
TEST_F(TesterWindowsApp, TheStrategyListKeepsUpWhileTheTesterIsClosed) {
  fs::create_directories(dir / "strategies");
  run_command(*app, "tester.open");
  frame();
  run_command(*app, "tester.open");
  ASSERT_FALSE(w().tester.tester_open);
  w().tester.pending_select_file_name = "later.vantle";
  const std::string path = (dir / "strategies" / "later.vantle").string();
  std::ofstream(path) << kCross;
  ASSERT_TRUE(frames_until([&] { return !w().strategies.entries.empty(); }));
  EXPECT_FALSE(w().tester.tester_open);
  EXPECT_EQ(w().strategies.entries[0].file_name, "later.vantle");
  EXPECT_EQ(w().link_files.size(), 1u);
  EXPECT_FALSE(w().tester.pending_select_file_name);
  ASSERT_TRUE(w().tester.selected_strategy);
  EXPECT_TRUE(tester_paths_equal(*w().tester.selected_strategy, path));
  EXPECT_EQ(w().tester.card_form.title, "later");
  EXPECT_TRUE(w().tester.card_load_reply);  // read once the tester is open again
}

// The open-file dialog's answer waits while the tester is closed; a readable
// strategy file becomes the tester's strategy and the editor's text, and the
// files it cannot take say why.
TEST_F(TesterWindowsApp, TheOpenDialogsAnswerLoadsTheChosenFile) {
  const fs::path big = dir / "big.vantle";
  std::ofstream(big) << std::string(1024 * 1024 + 1, '#');
  const fs::path good = dir / "mine.vantle";
  std::ofstream(good) << kCross;
  auto answer = [&](std::optional<std::string> path) {
    auto channel = std::make_shared<Channel<std::optional<std::string>>>();
    channel->send(std::move(path));
    channel->close_senders();
    w().tester.file_reply = channel;
  };
  answer(good.string());
  frame();
  EXPECT_TRUE(w().tester.file_reply);  // the tester is closed
  EXPECT_FALSE(w().tester.selected_strategy);
  run_command(*app, "tester.open");
  frame();
  EXPECT_FALSE(w().tester.file_reply);
  EXPECT_EQ(w().tester.selected_strategy, good.string());
  EXPECT_EQ(w().tester.card_form.title, "mine");
  EXPECT_EQ(w().editor.text, kCross);
  EXPECT_EQ(w().editor.path, good.string());
  EXPECT_TRUE(w().editor.is_strategy);
  const struct {
    std::optional<std::string> path;
    const char* status;  // empty: nothing changes
  } cases[] = {
      {std::nullopt, ""},
      {big.string(), "this file is over 1 MiB; a strategy file is at most 1 MiB"},
      {"/", "that file has no usable name"},
  };
  for (const auto& c : cases) {
    w().tester.status_text.clear();
    answer(c.path);
    frame();
    EXPECT_FALSE(w().tester.file_reply);
    EXPECT_EQ(w().tester.status_text, c.status) << c.path.value_or("cancelled");
    if (*c.status) EXPECT_TRUE(toast_says(c.status));
    EXPECT_EQ(w().tester.selected_strategy, good.string());  // the loaded file stays the strategy
  }
}

TEST_F(TesterWindowsApp, FilesDroppedOnTheWindowAreTheTestersStrategiesInDropOrder) {
  const fs::path first = dir / "first.vantle", second = dir / "SECOND.VANTLE", notes = dir / "notes.txt";
  std::ofstream(first) << kCross;
  std::ofstream(second) << kCross << "\n// the second\n";
  std::ofstream(notes) << "not a strategy";
  const fs::path folder = dir / "strategies", closed = dir / "closed.py";
  std::ofstream(closed) << "# a strategy in Python\n";
  // While the tester is closed a strategy file opens it and is copied into its folder;
  // recorded data goes to the import.
  ASSERT_FALSE(w().tester.tester_open);
  tk.drops = {closed.string(), notes.string()};
  frame();
  EXPECT_TRUE(w().tester.tester_open);
  EXPECT_EQ(read_all(folder / "closed.py"), "# a strategy in Python\n");
  EXPECT_TRUE(toast_says("closed.py is in the Strategies folder now."));
  EXPECT_TRUE(app->feature_windows->replay.data.import) << "the import looks at the other file";
  EXPECT_EQ(app->feature_windows->replay.data.import->path, notes.string());
  app->feature_windows->replay.data.import.reset();
  ASSERT_TRUE(frames_until([&] {
    return w().tester.selected_strategy &&
           tester_paths_equal(*w().tester.selected_strategy, (folder / "closed.py").string());
  }));
  // With the tester shown a strategy file is copied into its folder; the last one is selected.
  ASSERT_TRUE(w().tester.tester_open);
  tk.drops = {first.string(), notes.string(), second.string()};
  frame();
  EXPECT_TRUE(w().tester.tester_open);
  EXPECT_EQ(read_all(folder / "first.vantle"), kCross);
  EXPECT_TRUE(fs::exists(folder / "SECOND.VANTLE"));
  EXPECT_FALSE(fs::exists(folder / "notes.txt")) << "other files are the data import's";
  EXPECT_TRUE(toast_says("SECOND.VANTLE is in the Strategies folder now."));
  EXPECT_TRUE(frames_until([&] {
    return w().tester.selected_strategy &&
           tester_paths_equal(*w().tester.selected_strategy, (folder / "SECOND.VANTLE").string());
  }));
  // The same file again gets a free name; the editor never takes a drop.
  tk.drops = {first.string()};
  frame();
  EXPECT_TRUE(fs::exists(folder / "first (2).vantle"));
  EXPECT_NE(w().editor.text, kCross);
  // A refusal is the tester's status and a toast.
  const fs::path bad = dir / "bad.vantle";
  std::ofstream(bad, std::ios::binary) << "\xff\xfe";
  run_command(*app, "tester.import:" + bad.string());
  EXPECT_EQ(w().tester.status_text, "bad.vantle is not UTF-8 text; save it as UTF-8 first");
  EXPECT_TRUE(toast_says(w().tester.status_text));
}

// Start asked for with nothing to run says why at once, as status and toast: no
// strategy selected, then no instrument recorded.
TEST_F(TesterWindowsApp, AStartWithoutAStrategyOrAnInstrumentSaysWhy) {
  run_command(*app, "tester.open");
  TesterState& t = w().tester;
  ASSERT_TRUE(frames_until([&] { return !t.recordings_reply && w().strategies_generation != 0; }));
  run_command(*app, "tester.start");
  ASSERT_TRUE(frames_until([&] { return !t.start_when_ready; }));
  EXPECT_EQ(t.status_text, "pick a strategy from the Strategies folder");
  EXPECT_TRUE(toast_says(t.status_text));
  fs::create_directories(dir / "strategies");
  { std::ofstream(dir / "cross.part") << kCross; }
  fs::rename(dir / "cross.part", dir / "strategies" / "cross.vantle");
  run_command(*app, "tester.select:cross.vantle");
  // Compiled first: a start while it compiles says so instead.
  const std::string path = (dir / "strategies" / "cross.vantle").string();
  ASSERT_TRUE(frames_until([&] { return !t.pending_select_file_name && w().host.strategy_ready(path); }));
  run_command(*app, "tester.start");
  ASSERT_TRUE(frames_until([&] { return !t.start_when_ready; }));
  EXPECT_TRUE(t.selected_strategy);
  EXPECT_EQ(t.status_text, "pick an instrument (recorded data)");  // nothing is recorded here
  EXPECT_TRUE(toast_says(t.status_text));
  EXPECT_FALSE(t.start_reply);
}

// Start and Properties asked for before the selected file is listed wait for it;
// Properties also waits for its compile, then the dialog opens, and the start is
// made (refused while the file still compiles).
TEST_F(TesterWindowsApp, AStartAndPropertiesPutOffUntilTheStrategyIsListed) {
  run_command(*app, "tester.open");
  ASSERT_TRUE(frames_until([&] { return !w().tester.recordings_reply; }));
  TesterState& t = w().tester;
  TesterRecording rec;
  rec.symbol = "TESTUSD";
  rec.venue = uint8_t(core::VenueCode::Synth);
  rec.days = {{20240304, 1, 0}};
  t.recordings = {rec};
  t.setup.instrument = 0;
  t.setup.from_text = t.setup.to_text = "2024-03-04";
  const std::string path = (dir / "strategies" / "cross.vantle").string();
  run_command(*app, "tester.select:cross.vantle");
  // The card's fields, kept until the selected strategy's card has been read.
  for (const char* field : {"title=x", "hypothesis=x", "rule=x", "entry=x", "stop=x", "target=x", "exit_trail=x",
                            "success=x", "controls=x", "no_costs=1"})
    run_command(*app, std::string("tester.card:") + field);
  run_command(*app, "tester.sign");
  run_command(*app, "tester.start");
  run_command(*app, "tester.properties");
  EXPECT_TRUE(t.start_when_ready);
  EXPECT_TRUE(t.properties_when_ready);
  EXPECT_FALSE(w().run_dialog.open);
  frame();
  EXPECT_TRUE(t.start_when_ready);  // no such file yet
  fs::create_directories(dir / "strategies");
  {
    // Written aside and moved in whole: the folder's watcher sees one complete file, loaded once.
    std::ofstream(dir / "cross.part") << kCross;
  }
  fs::rename(dir / "cross.part", path);
  ASSERT_TRUE(frames_until([&] {
    // Properties is not carried out before the file is compiled, the start not before it is selected.
    if (!t.properties_when_ready) EXPECT_TRUE(w().host.strategy_ready(path));
    if (!t.start_when_ready) EXPECT_TRUE(t.selected_strategy == path);
    return !t.start_when_ready && !t.properties_when_ready;
  }));
  EXPECT_TRUE(w().run_dialog.open);
  EXPECT_EQ(w().run_dialog.strategy_path, path);
  if (t.status_text.ends_with(" is still compiling")) {
    EXPECT_TRUE(toast_says(t.status_text));
    EXPECT_FALSE(t.start_instant);
    return;
  }
  // The start was carried out; its worker may already have answered within the same frame.
  EXPECT_TRUE(t.start_instant);
  EXPECT_TRUE(t.start_reply || t.visual_run || toast_says(t.status_text));
  // Nothing is recorded in a new data folder: the start answers why, as status and toast.
  ASSERT_TRUE(frames_until([&] { return !t.start_reply; }));
  EXPECT_FALSE(t.visual_run);
  EXPECT_FALSE(t.status_text.empty());
  EXPECT_TRUE(toast_says(t.status_text)) << t.status_text;
}

// Card fields given while the selected strategy's card is still being read wait for it;
// a field named "signed" is no field of the card, there or at once: it never signs the card.
TEST_F(TesterWindowsApp, ACardFieldNamedSignedSignsNothingWhileTheCardIsRead) {
  fs::create_directories(dir / "strategies");
  { std::ofstream(dir / "strategies" / "cross.vantle") << kCross; }
  run_command(*app, "tester.open");
  TesterState& t = w().tester;
  ASSERT_TRUE(frames_until([&] { return !t.card_load_reply && !t.pending_select_file_name; }));
  run_command(*app, "tester.card:signed=1");
  EXPECT_FALSE(t.card_form.owner_signed);
  run_command(*app, "tester.select:cross.vantle");
  run_command(*app, "tester.card:title=Breakout");
  run_command(*app, "tester.card:signed=no");
  EXPECT_EQ(t.card_edits.size(), 2u);  // both wait for the card
  ASSERT_TRUE(frames_until([&] { return !t.pending_select_file_name && !t.card_load_reply; }));
  EXPECT_TRUE(t.card_edits.empty());
  EXPECT_EQ(t.card_form.title, "Breakout");
  EXPECT_FALSE(t.card_form.owner_signed);
  // The sign-off itself, given while a card is read, signs the card once it is read.
  run_command(*app, "tester.select:cross.vantle");
  run_command(*app, "tester.sign");
  EXPECT_FALSE(t.card_form.owner_signed);
  ASSERT_TRUE(frames_until([&] { return !t.pending_select_file_name && !t.card_load_reply; }));
  EXPECT_TRUE(t.card_form.owner_signed);
}

// A recorded day, the Cross strategy in the Strategies folder, the tester
// open with its recordings read and a signed card: what a run needs.
class TesterRunApp : public TesterWindowsApp {
 protected:
  static constexpr int64_t kDay = 20'200;
  void SetUp() override {
    TesterWindowsApp::SetUp();
    namespace bt = backtest::testing;
    ASSERT_TRUE(bt::record_day(dir / "recordings", kDay, bt::generate_day(kDay, 0x2545F4914F6CDD1Dull, 4000)));
    fs::create_directories(dir / "strategies");
    path = (dir / "strategies" / "cross.vantle").string();
    write_whole(path, kCross);
    run_command(*app, "tester.open");
    ASSERT_TRUE(frames_until([&] { return !w().tester.recordings_reply && w().host.strategy_ready(path); }));
    TesterState& t = w().tester;
    ASSERT_EQ(t.recordings.size(), 1u);
    ASSERT_EQ(t.setup.instrument, 0u);
    t.setup.from_text = t.setup.to_text = "2025-04-22";
    t.selected_strategy = path;
    backtest::TestCardForm& f = t.card_form;
    f.title = f.hypothesis = f.rule = f.entry = f.stop = f.target = f.exit = f.success_text = f.controls_plan = "x";
    f.owner_signed = f.no_costs = true;
  }
  // Written aside and moved in: the folder's watcher loads the file once, complete.
  void write_whole(const std::string& to, const std::string& text) {
    { std::ofstream(dir / "part") << text; }
    fs::rename(dir / "part", to);
  }
  std::string path;
};

// A start asked for while the selected strategy compiles is refused with that reason,
// as status and toast; the frame benchmark's start waits for the compile instead.
TEST_F(TesterRunApp, AStartWhileTheStrategyCompilesIsRefused) {
  TesterState& t = w().tester;
  std::string name;
  const auto compiling = [&] {
    for (StrategyEntry& e : w().strategies.entries)
      if (e.path == path) {
        e.status.state = StrategyFileState::Pending;
        name = e.display_name;
      }
  };
  compiling();
  ASSERT_FALSE(name.empty());
  run_command(*app, "tester.start");
  ASSERT_TRUE(frames_until([&] {
    compiling();  // held whatever the folder's watcher hands over meanwhile
    return !t.start_when_ready;
  }));
  EXPECT_EQ(t.status_text, name + " is still compiling");
  EXPECT_TRUE(toast_says(t.status_text));
  EXPECT_FALSE(t.start_instant);
  EXPECT_FALSE(t.start_reply);

  w().bench.emplace();
  t.start_when_ready = true;
  for (int i = 0; i < 3; ++i) {
    compiling();
    frame();
  }
  EXPECT_TRUE(t.start_when_ready) << "the benchmark's start waits for its file";
  w().bench.reset();
  t.start_when_ready = false;
}

// A start the tester refuses says why in its status and as a toast, also when
// it came from a key or the palette; one the card holds back opens the
// new-run window on the Card tab, where the missing parts are filled in.
TEST_F(TesterRunApp, ARefusedStartSaysWhyAndACardThatHoldsItBackIsShown) {
  TesterState& t = w().tester;
  t.setup.to_text = "soon";
  run_command(*app, "tester.start");
  ASSERT_TRUE(frames_until([&] { return !t.start_when_ready; }));
  EXPECT_EQ(t.status_text, R"("soon" is not a date (YYYY-MM-DD [HH:MM]))");
  EXPECT_TRUE(toast_says(t.status_text));
  EXPECT_FALSE(t.start_reply);

  t.setup.to_text = "2025-04-22";
  t.card_form.owner_signed = false;
  w().new_run_open = false;
  w().new_run_tab = 1;
  run_command(*app, "tester.start");
  ASSERT_TRUE(frames_until([&] { return !t.start_when_ready; }));
  EXPECT_EQ(t.status_text, "No test runs without a signed card. Still missing: owner sign-off (Card tab)");
  EXPECT_TRUE(w().new_run_open);
  EXPECT_EQ(w().new_run_tab, 0);
  EXPECT_FALSE(t.start_reply);
  EXPECT_FALSE(t.visual_run);
}

// The run's ladder prices the run's own instrument table: its price never stands in for
// the data connection's instrument of the same number, which the alerts, the simulated
// broker and the live ladders' rows read.
TEST_F(TesterRunApp, TheRunsLadderLeavesTheConnectionsPricesAlone) {
  TesterState& t = w().tester;
  run_command(*app, "tester.start");
  ASSERT_TRUE(frames_until([&] { return t.visual_run || (!t.start_when_ready && !t.start_reply); }));
  ASSERT_TRUE(t.visual_run) << t.status_text;
  ASSERT_TRUE(app->connection && app->connection->live && app->connection->live->api) << "a practice connection";
  PanelSlot& slot = app->panels.at(TESTER_DOM_PANEL_ID);
  ASSERT_TRUE(slot.host && slot.host->panel);
  auto* dom = dynamic_cast<sdk::DomPanel*>(slot.host->panel.get());
  ASSERT_TRUE(dom);
  ASSERT_EQ(dom->model().settings.instrument, 1u) << "the run's instrument";
  // The recorded day's last trade, as the run's ladder holds it once it has drawn a frame.
  constexpr int64_t kRunPrice = 123'456'789;
  dom->model().last_price = kRunPrice;
  frame();
  frame();
  const auto& prices = app->trade->last_price;
  const auto it = prices.find(1);
  EXPECT_TRUE(it == prices.end() || it->second != kRunPrice) << "the run's price reached instrument 1";
}

// A layout opened while a visual run is on screen empties the panel map: the run's chart
// and DOM are made again over the run's engine in the next step, not left "Starting...".
TEST_F(TesterRunApp, ALayoutOpenedDuringAVisualRunKeepsItsChartAndDom) {
  TesterState& t = w().tester;
  run_command(*app, "tester.start");
  ASSERT_TRUE(frames_until([&] { return t.visual_run || (!t.start_when_ready && !t.start_reply); }));
  ASSERT_TRUE(t.visual_run) << t.status_text;
  ASSERT_TRUE(app->panels.count(TESTER_CHART_PANEL_ID) && app->panels.count(TESTER_DOM_PANEL_ID));
  app->apply_workspace_layout(app->layout);
  ASSERT_TRUE(frames_until([&] {
    return app->panels.count(TESTER_CHART_PANEL_ID) && app->panels.count(TESTER_DOM_PANEL_ID);
  })) << "the run's panels were not made again";
  for (auto [id, kind] : {std::pair{TESTER_CHART_PANEL_ID, "chart"}, std::pair{TESTER_DOM_PANEL_ID, "dom"}}) {
    const PanelSlot& slot = app->panels.at(id);
    EXPECT_EQ(slot.kind, kind);
    EXPECT_FALSE(slot.error) << *slot.error;
    ASSERT_TRUE(slot.host) << kind;
    EXPECT_EQ(slot.host->primary.id, 1u) << kind;  // still the run's instrument
  }
  tester_stop_visual_run(t, w().host);
  EXPECT_FALSE(app->panels.count(TESTER_CHART_PANEL_ID));
}

// A visual run shows its chart and DOM over the run's own engine in place of
// the dock, side by side, through a layout rebuild; they go with the run, and
// the views they opened on the run are closed.
TEST_F(TesterRunApp, AVisualRunShowsItsChartAndDomUntilItIsDropped) {
  TesterState& t = w().tester;
  run_command(*app, "tester.start");
  ASSERT_TRUE(frames_until([&] { return t.visual_run || (!t.start_when_ready && !t.start_reply); }));
  ASSERT_TRUE(t.visual_run) << t.status_text;
  for (auto [id, kind] : {std::pair{TESTER_CHART_PANEL_ID, "chart"}, std::pair{TESTER_DOM_PANEL_ID, "dom"}}) {
    ASSERT_TRUE(app->panels.count(id)) << kind;
    const PanelSlot& slot = app->panels.at(id);
    EXPECT_EQ(slot.kind, kind);
    EXPECT_FALSE(slot.error) << *slot.error;
    ASSERT_TRUE(slot.host) << kind;
    EXPECT_EQ(slot.host->primary.id, 1u) << kind;  // the run's instrument, not the data connection's
  }
  const auto shown = [&](uint64_t id) { return app->panels.at(id).shown_frame == app->frame_counter; };
  ASSERT_TRUE(frames_until([&] { return shown(TESTER_CHART_PANEL_ID) && shown(TESTER_DOM_PANEL_ID); }));
  const auto& chart = app->panels.at(TESTER_CHART_PANEL_ID).rect;
  const auto& dom = app->panels.at(TESTER_DOM_PANEL_ID).rect;
  EXPECT_LT(chart[2], dom[0]);
  EXPECT_GT(chart[2] - chart[0], 2 * (dom[2] - dom[0]) * 0.9f);  // about two thirds and one third
  std::shared_ptr<engine::EngineApi> api = w().run_engine;
  ASSERT_TRUE(api);
  EXPECT_GE(api->read_engine_stats().subscriptions, 2u);  // a view or more for each
  // An order from the run's DOM would reach the live account: it is refused.
  const size_t actions = app->ui_actions.size();
  sdk::PanelResponse order;
  order.tag = 0;
  order.order = std::make_shared<sdk::OrderIntent>();
  take_panel_response(*app, TESTER_DOM_PANEL_ID, order);
  EXPECT_EQ(app->ui_actions.size(), actions);
  EXPECT_TRUE(toast_says("manual orders are off in the tester"));
  app->rebuild_all_panels(true);
  EXPECT_TRUE(app->panels.count(TESTER_CHART_PANEL_ID));
  EXPECT_TRUE(app->panels.count(TESTER_DOM_PANEL_ID));

  tester_stop_visual_run(t, w().host);
  EXPECT_FALSE(app->panels.count(TESTER_CHART_PANEL_ID));
  EXPECT_FALSE(app->panels.count(TESTER_DOM_PANEL_ID));
  EXPECT_FALSE(w().run_ctl);
  // A view on its way when the panels went is closed as it arrives.
  EXPECT_TRUE(frames_until([&] { return api->read_engine_stats().subscriptions == 0; }));
}

// The run's chart draws the run's journal: it carries one tester overlay over the run's
// journal store, and the chart's four mark switches reach it (Pop-ups is not one of them).
TEST_F(TesterRunApp, TheRunsChartReadsItsJournalAndTheMarkSwitchesReachIt) {
  TesterState& t = w().tester;
  run_command(*app, "tester.start");
  ASSERT_TRUE(frames_until([&] { return t.visual_run && t.visual_run->started; })) << t.status_text;
  const auto overlay = [&]() -> scene::TesterOverlay* {
    auto it = app->panels.find(TESTER_CHART_PANEL_ID);
    if (it == app->panels.end() || !it->second.host || !it->second.host->panel) return nullptr;
    auto* chart = sdk::panel_as<sdk::ChartPanel>(*it->second.host->panel);
    if (!chart || !chart->state().candle.overlay) return nullptr;
    return chart->state().candle.overlay->held.get();
  };
  ASSERT_TRUE(frames_until([&] { return overlay() != nullptr; })) << "the run's chart carries the overlay";
  scene::TesterOverlay* ov = overlay();
  ASSERT_TRUE(ov->journal);
  EXPECT_EQ(ov->instrument.id, 1u);
  EXPECT_EQ(ov->journal->journal_len(), t.visual_run->started->run.journal->record_count.load());
  const auto switches = [&] {
    return std::array<bool, 4>{ov->show_orders, ov->show_fills, ov->show_connectors, ov->show_brackets};
  };
  EXPECT_EQ(switches(), (std::array<bool, 4>{true, true, true, true}));
  const struct {
    const char* layer;
    std::array<bool, 4> shown;
  } cases[] = {
      {"orders", {false, true, true, true}},     {"fills", {true, false, true, true}},
      {"connectors", {true, true, false, true}}, {"sltp", {true, true, true, false}},
      {"popups", {true, true, true, true}},
  };
  for (const auto& c : cases) {
    run_command(*app, std::string("tester.layer:") + c.layer + "=off");
    frame();
    ASSERT_EQ(overlay(), ov) << "the same overlay, its switches changed";
    EXPECT_EQ(switches(), c.shown) << c.layer;
    run_command(*app, std::string("tester.layer:") + c.layer + "=on");
    frame();
    EXPECT_EQ(switches(), (std::array<bool, 4>{true, true, true, true})) << c.layer;
  }
}

// A finished visual run's chart keeps what it showed at the end. Its history is asked of
// the run's own engine, which keeps none and says so at once ("unsupported"), never of
// the data connection's engine, whose instrument 1 is another market; the header reads
// "history partial" from then on. Asked again after every pause, the chart turned to
// "loading" for as long as the answer took, and an answer that never came left it so.
TEST_F(TesterRunApp, AFinishedRunsChartKeepsHistoryPartialAndNeverTurnsToLoading) {
  TesterState& t = w().tester;
  run_command(*app, "tester.start");
  ASSERT_TRUE(frames_until([&] { return t.visual_run && t.visual_run->collected; })) << t.status_text;
  ASSERT_FALSE(t.results.empty());
  ASSERT_TRUE(app->panel_control()) << "the data connection's engine is there to be asked";
  const auto& slot = app->panels.at(TESTER_CHART_PANEL_ID);
  ASSERT_TRUE(slot.host && slot.host->panel);
  auto* chart = sdk::panel_as<sdk::ChartPanel>(*slot.host->panel);
  ASSERT_TRUE(chart);
  sdk::ChartPanelState& st = chart->state();
  // The run's answer is in (the request went out when the chart was made).
  ASSERT_TRUE(frames_until([&] { return st.history == sdk::HistoryState::Failed; })) << int(st.history);
  EXPECT_EQ(st.history_retry.error, "Invalid(\"unsupported\")");
  EXPECT_EQ(chart->history_status_flags(), scene::kStatusHistoryPartial);
  // The chart's clock held past every pause a retry waits for: nothing is asked again.
  for (int64_t hours = 1; hours <= 4; ++hours) {
    st.now_ns = st.history_retry.next_ns + hours * 3'600'000'000'000;
    for (int i = 0; i < 3; ++i) {
      frame();
      ASSERT_EQ(chart->history_status_flags(), scene::kStatusHistoryPartial) << "hour " << hours << ", frame " << i;
    }
  }
  EXPECT_EQ(st.history_retry.failures, 1u);
  EXPECT_EQ(chart->status_text(), "History could not be loaded (Invalid(\"unsupported\")).");
}

// The new-run window's Start runs what the window describes: a run without
// the chart saves its folder and adds its row; with Visual on, a visual run.
// The tester's state commands: tabs, the new-run window's tab, card fields, range,
// layers, the visual flag, a pending selection and the problems target.
TEST_F(TesterWindowsApp, TesterStateCommandsChangeWhatTheyName) {
  TesterState& t = w().tester;
  const struct {
    const char* command;
    std::function<bool()> holds;
  } cases[] = {
      {"tester.show", [&] { return t.tester_open; }},
      {"tester.show", [&] { return t.tester_open; }},  // twice: still open
      {"tester.tab:results", [&] { return t.tester_tab == 2; }},
      {"tester.tab:journals", [&] { return t.tester_tab == 0; }},
      {"tester.tab:journal", [&] { return t.tester_tab == 1; }},
      {"tester.dialog:inputs", [&] { return w().new_run_open && w().new_run_tab == 2; }},
      {"tester.dialog:card", [&] { return w().new_run_tab == 0; }},
      {"tester.dialog", [&] { return w().new_run_tab == 1; }},
      {"tester.card:title=Breakout", [&] { return t.card_form.title == "Breakout"; }},
      {"tester.card:no_costs=yes", [&] { return !t.card_form.no_costs; }},
      {"tester.sign", [&] { return t.card_form.owner_signed; }},
      {"tester.range: 2024-10-05 .. 2024-10-06", [&] { return t.setup.to_text == "2024-10-06"; }},
      {"tester.layer:popups=off", [&] { return !t.popups_on; }},
      {"tester.layer:popups=OFF", [&] { return t.popups_on; }},
      {"tester.visual:off", [&] { return !t.setup.visual; }},
      {"tester.select:cross.vantle", [&] { return t.pending_select_file_name == "cross.vantle"; }},
      {"tester.problems:nothing.vantle", [&] { return !w().problems_target && t.tester_tab == 0; }},
      {"tester.runs", [&] { return w().saved_runs_open; }},
      {"tester.close", [&] { return !t.tester_open && !w().new_run_open; }},
  };
  for (const auto& c : cases) {
    run_command(*app, c.command);
    EXPECT_TRUE(c.holds()) << c.command;
  }
  EXPECT_FALSE(toast_says("Not available yet: tester.tab:results"));
  run_command(*app, "tester.tab");  // needs its argument
  EXPECT_TRUE(toast_says("Not available yet: tester.tab"));
  // "Open..." starts the open-file dialog on its own thread; the frame goes on, and a
  // closed tester stays closed.
  run_command(*app, "tester.open_file");
  EXPECT_TRUE(w().open_dialog_reply.has_value());
  EXPECT_FALSE(t.tester_open);
  frame();
  EXPECT_FALSE(toast_says("Not available yet: tester.open_file"));
  run_command(*app, "tester.props");
  EXPECT_FALSE(toast_says("Not available yet: tester.props"));
}

// The file chosen in the open-file dialog that "tester.open_file" starts goes into the
// Strategies folder and is selected, with the tester that was never opened left closed: the
// toast says where the file went.
TEST_F(TesterWindowsApp, AFileChosenInTheOpenDialogIsImportedWithTheTesterClosed) {
  const fs::path outside = dir / "chosen.vantle";
  std::ofstream(outside) << kCross;
  ASSERT_FALSE(w().tester.tester_open);
  auto [tx, rx] = import::one_shot_channel<std::string>();
  w().open_dialog_reply = std::move(rx);
  ASSERT_TRUE(tx.send(outside.string()));
  frame();
  EXPECT_FALSE(w().open_dialog_reply);
  EXPECT_FALSE(w().tester.tester_open) << "the tester stays closed";
  EXPECT_TRUE(toast_says("chosen.vantle is in the Strategies folder now."));
  EXPECT_TRUE(fs::exists(dir / "strategies" / "chosen.vantle"));
  ASSERT_TRUE(frames_until([&] { return w().tester.selected_strategy.has_value(); }));
  EXPECT_TRUE(tester_paths_equal(*w().tester.selected_strategy, (dir / "strategies" / "chosen.vantle").string()));
  EXPECT_FALSE(w().tester.tester_open);
}

// "tester.paper" with a strategy that starts at once leaves the strategy already waiting
// for its start as it was; one that cannot start yet takes its place.
TEST_F(TesterRunApp, APaperStartLeavesTheWaitingStrategyWaiting) {
  ASSERT_TRUE(frames_until([&] { return app->connection && app->connection->live; }));
  w().pending_paper = "later.vantle";
  run_command(*app, "tester.paper:cross.vantle");
  EXPECT_EQ(w().pending_paper, std::optional<std::string>("later.vantle"));
  run_command(*app, "tester.paper:missing.vantle");
  EXPECT_EQ(w().pending_paper, std::optional<std::string>("missing.vantle"));
}

// "tester.paper" trades the focused chart's symbol; with no chart showing a symbol it
// trades the connection's first one, and with none to trade it is refused, no slot made.
TEST_F(TesterRunApp, APaperStartWithoutAChartTradesTheFirstSymbol) {
  ASSERT_TRUE(frames_until([&] { return app->connection && app->connection->live; }));
  const std::vector<core::Instrument> list = app->connection->live->api->list_instruments();
  ASSERT_GE(list.size(), 1u);
  app->layout.instruments = {{list[0].symbol, list[0].venue}};
  const std::optional<uint64_t> chart = focused_chart_shows(9);
  ASSERT_TRUE(chart);
  ASSERT_FALSE(chart_instrument(*app, *chart)) << "the focused chart shows no symbol";
  run_command(*app, "tester.paper:cross.vantle");
  ASSERT_EQ(w().automation.slots.size(), 1u);
  EXPECT_EQ(w().automation.slots[0].instrument, list[0].id);
  EXPECT_EQ(w().automation.slots[0].record.instrument.id, list[0].id);
  EXPECT_TRUE(core::symbol_eq(w().automation.slots[0].record.instrument.symbol, list[0].symbol));
  w().automation.slots.clear();
  app->layout.instruments.clear();
  run_command(*app, "tester.paper:cross.vantle");
  EXPECT_TRUE(toast_says("Cross was not added: the first symbol is not available to trade yet."));
  EXPECT_TRUE(w().automation.slots.empty());
  EXPECT_FALSE(w().tester.pending_strategy_path);
}

// A strategy handed to paper trading warms up from the recorded days of the symbol it
// trades, below the connection's recordings: the bars of the recorded day run it.
TEST_F(TesterRunApp, APaperStrategyWarmsUpFromTheRecordedDaysOfItsSymbol) {
  ASSERT_TRUE(frames_until([&] { return app->connection && app->connection->live; }));
  ASSERT_TRUE(app->connection->recording_folder);
  const std::optional<uint64_t> chart = resolve_target_panel(*app, std::nullopt, "chart");
  ASSERT_TRUE(chart);
  const std::optional<core::Instrument> ins = chart_instrument(*app, *chart);
  ASSERT_TRUE(ins);
  // A day of the chart's symbol as the recorder leaves it: trades from 09:00 on, one
  // minute bars closing while they are replayed.
  const int64_t day = kDay - 1;
  const store::Path folder = store::store_day_folder(*app->connection->recording_folder, uint8_t(ins->venue),
                                                     ins->symbol.view(), store::days_to_day_number(day));
  fs::create_directories(folder);
  auto writer = store::day_writer_create(folder, *ins, store::BookMode::L2);
  ASSERT_TRUE(writer);
  size_t closes = 0;
  int64_t minute = -1;
  for (const core::MarketEvent& e : backtest::testing::generate_day(day, 0x9E3779B97F4A7C15ull, 4000)) {
    ASSERT_TRUE(store::day_writer_append(**writer, e));
    if (e.kind() != core::MarketEventKind::Trade) continue;
    const int64_t m = e.ts_recv / 60'000'000'000;
    if (minute >= 0 && m != minute) ++closes;
    minute = m;
  }
  store::day_writer_close(std::move(*writer));
  ASSERT_GE(closes, 3u);
  run_command(*app, "tester.paper:cross.vantle");
  const auto ran = [&]() -> uint64_t {
    for (const StrategySlot& s : w().automation.slots)
      if (s.record.name == "Cross")
        for (const SlotReport& r : w().automation.status)
          if (r.slot == s.id) return r.updates_run;
    return 0;
  };
  EXPECT_TRUE(frames_until([&] { return ran() >= closes; })) << ran() << " updates for " << closes << " recorded bars";
}

// "tester.paper" with the tester's selected strategy trades with the inputs set for its
// next run; another strategy, even one with an input of the same name, with its defaults.
TEST_F(TesterRunApp, APaperStartTradesWithTheInputsOfTheTestersStrategy) {
  const std::string averages = (dir / "strategies" / "averages.vantle").string();
  const std::string other = (dir / "strategies" / "other.vantle").string();
  for (const auto& [file, name] : {std::pair{averages, "Averages"}, std::pair{other, "Other"}})
    write_whole(file, std::string("strategy \"") + name +
                          "\" with size = 0.01\ninput fast = 9, \"Fast average\", min = 2, max = 50\n"
                          "f = ema(close, fast)\nif crosses_above(f, close) and position.is_flat\n    buy()\n");
  ASSERT_TRUE(frames_until([&] {
    return app->connection && app->connection->live && w().host.strategy_ready(averages) &&
           w().host.strategy_ready(other);
  }));
  w().tester.selected_strategy = averages;
  run_command(*app, "tester.input:fast=20");
  ASSERT_TRUE(w().next_run_loaded && tester_paths_equal(w().next_run_loaded->first, averages));
  const auto slot_of = [&](const char* name) -> const StrategySlot* {
    for (const StrategySlot& s : w().automation.slots)
      if (s.record.name == name) return &s;
    return nullptr;
  };
  run_command(*app, "tester.paper:averages.vantle");
  run_command(*app, "tester.paper:other.vantle");
  ASSERT_TRUE(frames_until([&] { return slot_of("Averages") && slot_of("Other"); }));
  EXPECT_EQ(slot_of("Averages")->record.input_values, std::vector<double>{20});
  EXPECT_EQ(slot_of("Other")->record.input_values, std::vector<double>{9});
}

// A strategy handed over from the tester keeps the version it trades: the same script
// applied from the Scripts panel to its running slot is that version, not a draft.
TEST_F(TesterRunApp, AStrategyHandedOverIsTheSameVersionTheScriptsPanelApplies) {
  ASSERT_TRUE(frames_until([&] { return app->connection && app->connection->live; }));
  run_command(*app, "tester.paper:cross.vantle");
  const auto slot_of_cross = [&]() -> StrategySlot* {
    for (StrategySlot& s : w().automation.slots)
      if (s.record.name == "Cross") return &s;
    return nullptr;
  };
  ASSERT_TRUE(frames_until([&] { return slot_of_cross() != nullptr; }));
  slot_of_cross()->active = true;  // started, the worker not heard from yet: it counts as trading
  ScriptEditorState& e = w().editor;
  w().script_open = true;
  script_editor_set_text(e, "Cross", kCross, true, clock_mono_ns());
  e.path = path;
  ASSERT_TRUE(frames_until([&] { return e.compile.module && !e.compile.compiling && e.compile.last_sent == e.text; }))
      << e.compile.status;
  run_command(*app, "scripts.apply");
  frame();
  EXPECT_FALSE(e.draft);
  EXPECT_NE(e.compile.status, paper_draft_notice("Cross"));
}

// Properties opens for the selected strategy of the Strategies list, by its name; the
// dialog closes without a word once that file is no longer listed.
TEST_F(TesterRunApp, PropertiesOfTheSelectedStrategyAndAVanishedOne) {
  run_command(*app, "tester.properties");
  frame();
  EXPECT_TRUE(drawn("Properties - Cross###qx-strategy-properties"));
  w().run_dialog.strategy_path = (dir / "strategies" / "gone.vantle").string();
  frame();
  EXPECT_FALSE(w().run_dialog.open);
}

// Without a strategy the Strategies list holds, Properties opens nothing yet: it waits
// for a selection; a selected strategy that cannot run says so.
TEST_F(TesterRunApp, PropertiesWaitsForASelectionAndRefusesOneThatCannotRun) {
  TesterState& t = w().tester;
  t.selected_strategy.reset();
  w().editor.path = path;  // the editor's text is not the tester's selection
  run_command(*app, "tester.properties");
  frame();
  EXPECT_FALSE(w().run_dialog.open);
  EXPECT_TRUE(t.properties_when_ready);
  t.selected_strategy = path;
  frame();
  EXPECT_TRUE(w().run_dialog.open) << "opened once a usable strategy is selected";
  EXPECT_FALSE(t.properties_when_ready);
  w().run_dialog.open = false;
  for (StrategyEntry& e : w().strategies.entries)
    if (e.path == path) e.status.state = StrategyFileState::Pending;
  app->toasts.clear();
  run_command(*app, "tester.properties");
  EXPECT_FALSE(w().run_dialog.open);
  EXPECT_TRUE(toast_says("Pick a strategy first: select a file in the Strategies list."));
  EXPECT_FALSE(t.properties_when_ready);
}

TEST_F(TesterRunApp, EscapeClosesThePropertiesDialogItHasTheFocusOf) {
  run_command(*app, "tester.properties");
  frame();
  ASSERT_TRUE(drawn("Properties - Cross###qx-strategy-properties"));
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_Escape] = 256;
  io.KeysDown[256] = true;
  frame();
  io.KeysDown[256] = false;
  frame();
  EXPECT_FALSE(w().run_dialog.open);
}

// The Properties dialog stacks its tab row, the tab body and the bottom row one item
// spacing apart, with no rule between them, on every tab.
TEST_F(TesterRunApp, PropertiesStacksTabsBodyAndButtonsWithoutRules) {
  std::vector<LoggedItem> log;
  scripts_set_item_log(&log);
  run_command(*app, "tester.properties");
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  for (RunDialogTab tab : {RunDialogTab::About, RunDialogTab::Common, RunDialogTab::Inputs}) {
    w().run_dialog.tab = tab;
    w().run_dialog.message = tab == RunDialogTab::Inputs ? "Back to the declared defaults." : "";
    log.clear();
    frame();
    ASSERT_TRUE(w().run_dialog.open);
    const LoggedItem* tabs = logged_item(log, "Inputs");
    const LoggedItem* body = logged_item(log, "dialog tab body");
    const LoggedItem* ok = logged_item(log, "dialog OK");
    ASSERT_TRUE(tabs && body && ok) << int(tab);
    // A selectable label's box already reaches half the spacing below its text.
    EXPECT_FLOAT_EQ(body->y0, tabs->y1 + spacing / 2) << int(tab);
    EXPECT_FLOAT_EQ(ok->y0, body->y1 + spacing) << int(tab);
  }
  scripts_set_item_log(nullptr);
}

// The Properties dialog and Saved runs first open at their own place and size.
TEST_F(TesterRunApp, PropertiesAndSavedRunsFirstOpenAtTheirPlaceAndSize) {
  struct Case {
    const char* command;
    const char* title;
    ImVec2 pos, size;
  };
  const Case cases[] = {
      {"tester.properties", "Properties - Cross###qx-strategy-properties", {260, 70}, {640, 600}},
      {"tester.saved_runs", "Saved runs", {260, 100}, {900, 560}},
  };
  for (const Case& c : cases) {
    run_command(*app, c.command);
    frame();
    const ImGuiWindow* win = ImGui::FindWindowByName(c.title);
    ASSERT_TRUE(win && win->Active) << c.title;
    EXPECT_EQ(win->Pos.x, c.pos.x) << c.title;
    EXPECT_EQ(win->Pos.y, c.pos.y) << c.title;
    EXPECT_EQ(win->Size.x, c.size.x) << c.title;
    EXPECT_EQ(win->Size.y, c.size.y) << c.title;
  }
}

// Saved runs first opens at its own place and size also on a smaller screen; the part
// past the edge comes back by dragging the title bar.
TEST_F(TesterRunApp, SavedRunsFirstOpensAtItsPlaceOnASmallScreen) {
  ImGui::GetIO().DisplaySize = ImVec2(1000, 600);
  run_command(*app, "tester.saved_runs");
  frame();
  const ImGuiWindow* win = ImGui::FindWindowByName("Saved runs");
  ASSERT_TRUE(win && win->Active);
  EXPECT_EQ(win->Size.x, 900);
  EXPECT_EQ(win->Size.y, 560);
  EXPECT_EQ(win->Pos.x, 260);
  EXPECT_EQ(win->Pos.y, 100);
}

// A run that saves its folder while Saved runs is open is listed at once: the run
// raises the window's own runs-changed flag, and the frame reads the folder again.
TEST_F(TesterRunApp, ARunSavedWhileSavedRunsIsOpenIsListedAtOnce) {
  TesterState& t = w().tester;
  run_command(*app, "tester.saved_runs");
  frame();
  frame();
  ASSERT_TRUE(w().saved_runs_open);
  EXPECT_TRUE(w().saved_runs.rows.empty());
  t.setup.visual = false;
  const size_t rows = t.results.size();
  tester_new_run_start(t, w().host);
  ASSERT_TRUE(frames_until([&] { return t.results.size() > rows; })) << t.status_text;
  const std::vector<fs::path> saved = test::run_folders(fs::path(app->data_folder) / "runs");
  ASSERT_EQ(saved.size(), 1u) << t.results.back().note.value_or("");
  // The flag went up before the run answered: the next frame lists the run.
  frame();
  ASSERT_EQ(w().saved_runs.rows.size(), 1u);
  EXPECT_EQ(fs::path(w().saved_runs.rows[0].folder), saved[0]);
  EXPECT_FALSE(w().runs_changed->load()) << "taken down by the frame that read it";
}

// The Properties dialog's inputs rows: the kind tag is drawn in the monospace face, so
// the label after it moves with that face's width.
TEST_F(TesterRunApp, TheInputsRowsTagIsInTheMonospaceFace) {
  const std::string with_inputs = (dir / "strategies" / "averages.vantle").string();
  write_whole(with_inputs,
              "strategy \"Averages\" with size = 0.01\ninput fast = 9, \"Fast average\", min = 2, max = 50\n"
              "f = ema(close, fast)\nif crosses_above(f, close) and position.is_flat\n    buy()\n");
  ASSERT_TRUE(frames_until([&] { return w().host.strategy_ready(with_inputs); }));
  w().tester.selected_strategy = with_inputs;
  run_command(*app, "tester.properties");
  frame();
  ASSERT_TRUE(w().run_dialog.open);
  w().run_dialog.tab = RunDialogTab::Inputs;
  // Two monospace faces of different sizes: the label moves by the tag's change in width.
  ImFont* faces[2] = {test::add_sized_face(13), test::add_sized_face(26)};
  std::vector<LoggedItem> log;
  float x[2] = {-1, -1}, tag[2] = {};
  for (int i = 0; i < 2; ++i) {
    set_ui_mono_font(faces[i]);
    scripts_set_item_log(&log);
    for (int f = 0; f < 2; ++f) {
      log.clear();
      frame();
    }
    scripts_set_item_log(nullptr);
    tag[i] = faces[i]->CalcTextSizeA(faces[i]->FontSize, FLT_MAX, 0, "123").x;
    if (const LoggedItem* label = logged_item(log, "Fast average")) x[i] = label->x0;
  }
  set_ui_mono_font(nullptr);
  ASSERT_GE(x[0], 0);
  ASSERT_GE(x[1], 0);
  ASSERT_GT(tag[1], tag[0] + 10);
  EXPECT_FLOAT_EQ(x[1] - x[0], tag[1] - tag[0]);
}

// The new-run window's Start starts at once or says why not, in the status and a
// toast: no strategy (none selected, or its file gone from the folder), one still
// compiling or with errors, no instrument. Nothing waits to start later.
TEST_F(TesterRunApp, TheNewRunStartRefusesWhatCannotRunYet) {
  TesterState& t = w().tester;
  StrategyEntry* entry = nullptr;
  for (StrategyEntry& e : w().strategies.entries)
    if (e.path == path) entry = &e;
  ASSERT_NE(entry, nullptr);
  const StrategyFileStatus ready = entry->status;
  const struct {
    const char* what;
    std::function<void()> set, undo;
    std::string message;
  } cases[] = {
      {"no strategy", [&] { t.selected_strategy.reset(); }, [&] { t.selected_strategy = path; },
       "pick a strategy from the Strategies folder"},
      {"a file gone", [&] { t.selected_strategy = (dir / "strategies" / "gone.vantle").string(); },
       [&] { t.selected_strategy = path; }, "pick a strategy from the Strategies folder"},
      {"no strategy, no instrument",
       [&] {
         t.selected_strategy.reset();
         t.setup.instrument.reset();
       },
       [&] {
         t.selected_strategy = path;
         t.setup.instrument = 0;
       },
       "pick a strategy from the Strategies folder"},
      {"still compiling", [&] { entry->status.state = StrategyFileState::Pending; }, [&] { entry->status = ready; },
       entry->display_name + " is still compiling"},
      {"three errors",
       [&] {
         entry->status.state = StrategyFileState::Problems;
         entry->status.count = 3;
       },
       [&] { entry->status = ready; }, entry->display_name + " has 3 errors: see Problems"},
      {"no instrument", [&] { t.setup.instrument.reset(); }, [&] { t.setup.instrument = 0; },
       "pick an instrument (recorded data)"},
      {"an instrument past the list", [&] { t.setup.instrument = 5; }, [&] { t.setup.instrument = 0; },
       "pick an instrument (recorded data)"},
  };
  for (const auto& c : cases) {
    t.status_text.clear();
    app->toasts.clear();
    c.set();
    tester_new_run_start(t, w().host);
    EXPECT_EQ(t.status_text, c.message) << c.what;
    EXPECT_TRUE(toast_says(c.message)) << c.what;
    EXPECT_FALSE(t.start_when_ready) << c.what << ": nothing waits to start later";
    EXPECT_FALSE(t.start_reply) << c.what;
    c.undo();
  }
  // A refusal leaves the window open; ready, the run starts at once and the window closes.
  w().new_run_open = true;
  t.setup.instrument.reset();
  tester_new_run_start(t, w().host);
  EXPECT_TRUE(w().new_run_open);
  t.setup.instrument = 0;
  t.setup.visual = true;
  tester_new_run_start(t, w().host);
  EXPECT_TRUE(t.start_reply) << t.status_text;
  EXPECT_FALSE(t.start_when_ready);
  EXPECT_FALSE(w().new_run_open) << "the new-run window closes at the start";
}

// A visual run in the tester's bottom panel, held at its start and its controls pressed
// by label: the Journal tab shows its lines, a step reaches the run, Finish runs the rest,
// and the Results tab shows its row.
TEST_F(TesterRunApp, AVisualRunIsSteppedAndFinishedToItsResultsRow) {
  std::vector<LoggedItem> log;
  scripts_set_item_log(&log);
  auto step = [&] {
    log.clear();
    frame();
  };
  auto press = [&](std::string_view label) {
    step();
    press_logged(log, label, step);
  };
  TesterState& t = w().tester;
  t.setup.visual = true;
  // Held at its start, so the run waits for every button below however fast it could end.
  w().start_paused = true;
  const size_t rows = t.results.size();
  tester_new_run_start(t, w().host);
  ASSERT_TRUE(frames_until([&] { return t.visual_run.has_value() && t.visual_run->started; })) << t.status_text;
  EXPECT_EQ(t.tester_tab, 1) << "a visual run shows its journal";
  auto& control = *t.visual_run->started->run.control;
  ASSERT_TRUE(frames_until([&] { return control.status().paused && !t.journal_lines.empty(); }));
  const uint64_t before = control.status().commands_sent;
  press("Step print");
  EXPECT_GT(control.status().commands_sent, before);
  press("Journal");
  EXPECT_EQ(t.tester_tab, 1);
  EXPECT_EQ(t.results.size(), rows) << "the held run is still going";
  press("Finish");
  ASSERT_TRUE(frames_until([&] { return t.results.size() > rows; })) << t.status_text;
  EXPECT_EQ(t.tester_tab, 2) << "a collected run shows its Results";
  t.tester_tab = 2;
  step();
  bool shown = false;
  for (const LoggedItem& i : log) shown |= i.label == "result row";
  EXPECT_TRUE(shown);
  EXPECT_EQ(result_row_text(t.results.back()).rfind("Visual run: net ", 0), 0u);
  // The run's folder is written on its own thread; a quit now waits for it, and then the
  // folder stands under its final name with nothing half-written beside it.
  ASSERT_TRUE(tester_saves_drain(60'000));
  const fs::path runs = fs::path(app->data_folder) / "runs";
  EXPECT_EQ(test::run_folders(runs).size(), 1u);
  for (const auto& e : fs::directory_iterator(runs))
    EXPECT_FALSE(e.path().filename().string().starts_with(".saving-")) << e.path();
  scripts_set_item_log(nullptr);
}

// The tester's keys while it shows: Right steps the held run by one print and Space
// plays it; with the tester closed the same keys no longer reach it.
TEST_F(TesterRunApp, TheTestersKeysStepAndPlayARunWhileItShows) {
  const std::vector<std::pair<std::string, std::string>> defaults = command_state(*app).tester_bindings;
  const auto bound = [&](std::string_view chord) {
    for (const auto& [text, id] : defaults)
      if (text == chord) return id;
    return std::string("none");
  };
  EXPECT_EQ(defaults.size(), 11u);
  EXPECT_EQ(bound("Plus"), "tester.faster");
  EXPECT_EQ(bound("Equals"), "tester.faster");
  EXPECT_EQ(bound("Shift+Right"), "tester.step_bar");
  EXPECT_EQ(bound("Ctrl+Left"), "tester.back");
  EXPECT_EQ(bound("F7"), "tester.properties");
  TesterState& t = w().tester;
  t.setup.visual = true;
  w().start_paused = true;
  tester_new_run_start(t, w().host);
  ASSERT_TRUE(frames_until([&] { return t.visual_run.has_value() && t.visual_run->started; })) << t.status_text;
  auto& control = *t.visual_run->started->run.control;
  ASSERT_TRUE(frames_until([&] { return control.status().paused && !t.journal_lines.empty(); }));
  const auto press = [&](int code) {
    gui::InputEvent e{gui::InputKind::Key};
    e.code = code;
    e.down = true;
    keys_phase(*app, std::span<const gui::InputEvent>(&e, 1), false);
  };
  ASSERT_TRUE(command_state(*app).tester_shown);
  uint64_t sent = control.status().commands_sent;
  press(GLFW_KEY_RIGHT);
  ASSERT_TRUE(frames_until([&] { return control.status().commands_sent > sent; }));
  run_command(*app, "tester.open");  // closes it
  frame();
  EXPECT_FALSE(command_state(*app).tester_shown);
  sent = control.status().commands_sent;
  press(GLFW_KEY_RIGHT);
  frame();
  frame();
  EXPECT_EQ(control.status().commands_sent, sent) << "a closed tester takes no keys";
  run_command(*app, "tester.open");
  frame();
  ASSERT_TRUE(command_state(*app).tester_shown);
  press(GLFW_KEY_SPACE);
  // Played, the run may end and be collected: its control is read only while it is there.
  EXPECT_TRUE(frames_until(
      [&] { return !t.visual_run || !t.visual_run->started || !t.visual_run->started->run.control->status().paused; }));
}

// The frame benchmark measures a run that plays: "start paused" does not hold it.
TEST_F(TesterRunApp, AFrameBenchmarkRunIsNeverHeldAtItsStart) {
  TesterState& t = w().tester;
  t.setup.visual = true;
  w().start_paused = true;
  w().bench.emplace();
  tester_new_run_start(t, w().host);
  ASSERT_TRUE(frames_until([&] { return t.visual_run.has_value() && t.visual_run->started; })) << t.status_text;
  // What the run was started with, not its status: the benchmark itself may pause it later.
  EXPECT_FALSE(t.visual_run->started->request.start_paused);
  w().bench.reset();
}

// A speed typed before a Start is the run's speed, one typed during a run goes to the
// run and stays for the next, and every control send is timed into the slow-call count.
TEST_F(TesterRunApp, ASpeedIsKeptForTheNextRunAndEachSendIsTimed) {
  TesterState& t = w().tester;
  run_command(*app, "tester.speed:4x");
  ASSERT_TRUE(t.setup.speed);
  EXPECT_EQ(*t.setup.speed, 4.0);
  t.setup.visual = true;
  w().start_paused = true;
  tester_new_run_start(t, w().host);
  ASSERT_TRUE(frames_until([&] { return t.visual_run.has_value() && t.visual_run->started; })) << t.status_text;
  auto& control = *t.visual_run->started->run.control;
  EXPECT_TRUE(frames_until([&] { return control.status().speed == std::optional<double>(4.0); }));
  for (const char* id : {"tester.speed:10p", "tester.pause", "tester.step_tick", "tester.back", "tester.play"}) {
    t.worst_call_ns = 0;
    EXPECT_TRUE(tester_apply_command(t, id)) << id;
    EXPECT_GT(t.worst_call_ns, 0) << id << " was not timed";
  }
  ASSERT_TRUE(t.setup.speed);
  EXPECT_EQ(*t.setup.speed, -10.0) << "the speed stays for the next run";
  EXPECT_TRUE(frames_until([&] { return control.status().speed == std::optional<double>(-10.0); }));
  run_command(*app, "tester.speed:max");
  EXPECT_FALSE(t.setup.speed);
  EXPECT_TRUE(frames_until([&] { return !control.status().speed; }));
  // An empty speed text reads as no number: the run goes to Max too.
  run_command(*app, "tester.speed:10p");
  EXPECT_TRUE(frames_until([&] { return control.status().speed == std::optional<double>(-10.0); }));
  run_command(*app, "tester.speed:");
  EXPECT_FALSE(t.setup.speed);
  EXPECT_TRUE(frames_until([&] { return !control.status().speed; }));
}

// While a run plays the header names its state and the run, the transport offers
// Skip quiet (the next run's flag), and Close tester ends the run with the tester.
TEST_F(TesterRunApp, TheHeaderAndTransportOfARunAndCloseTester) {
  std::vector<LoggedItem> log;
  scripts_set_item_log(&log);
  auto step = [&] {
    log.clear();
    frame();
  };
  TesterState& t = w().tester;
  t.setup.visual = true;
  tester_new_run_start(t, w().host);
  ASSERT_TRUE(frames_until([&] { return t.visual_run.has_value() && t.visual_run->started; })) << t.status_text;
  step();
  for (const char* label : {"run state", "Close tester", "New run...", "Saved runs", "Show", "\u23EA 1 min"})
    EXPECT_TRUE(logged_item(log, label)) << label;
  EXPECT_TRUE(logged_item(log, "\u25B6 Play") || logged_item(log, "\u23F8 Pause"));
  EXPECT_NE(w().run_line.find(" | strategy fingerprint "), std::string::npos) << w().run_line;
  const bool skip = w().next_run.skip_quiet;
  press_logged(log, "Skip quiet", step);
  EXPECT_EQ(w().next_run.skip_quiet, !skip);
  // The run's file edited since: its row in the Strategies list says so.
  t.tester_tab = 0;
  step();
  EXPECT_FALSE(logged_item(log, "changed since this run"));
  const uint64_t serial = strategy_entry_at(w().strategies.entries, path)->serial;
  write_whole(path, std::string(kCross) + "# edited\n");
  ASSERT_TRUE(frames_until([&] {
    const StrategyEntry* e = strategy_entry_at(w().strategies.entries, path);
    return e && e->serial != serial && w().host.strategy_ready(path);
  }));
  // The tester's list copy takes the new entry at a later frame.
  bool changed = false;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !changed && std::chrono::steady_clock::now() < until;) {
    t.tester_tab = 0;  // a short run that ended shows its Results
    step();
    changed = logged_item(log, "changed since this run") != nullptr;
  }
  EXPECT_TRUE(changed);
  press_logged(log, "Close tester", step);
  EXPECT_FALSE(t.tester_open);
  EXPECT_FALSE(t.visual_run.has_value());
  scripts_set_item_log(nullptr);
}

// The new-run window's Settings tab: the quick ranges use sealed days only (the
// fixture's day is not sealed, so they leave the texts alone), and the range typed
// is read in the recording's zone.
TEST_F(TesterRunApp, TheSettingsTabsQuickRangesUseSealedDaysOnly) {
  std::vector<LoggedItem> log;
  scripts_set_item_log(&log);
  auto step = [&] {
    log.clear();
    frame();
  };
  TesterState& t = w().tester;
  run_command(*app, "tester.dialog:settings");
  step();
  ASSERT_TRUE(t.setup.instrument.has_value());
  ASSERT_EQ(t.recordings[0].days.size(), 1u);
  ASSERT_EQ(t.recordings[0].days[0].events, 0u);
  t.setup.from_text = "2025-04-22";
  t.setup.to_text = "";
  for (const char* quick : {"All recorded", "Last day", "Last week"}) {
    press_logged(log, quick, step);
    EXPECT_EQ(t.setup.from_text, "2025-04-22") << quick;
    EXPECT_EQ(t.setup.to_text, "") << quick;
  }
  // The speed list appears once Max is unticked; the run still goes at Max until a step is picked.
  press_logged(log, "Max##settings", step);
  EXPECT_TRUE(t.setup.speed_unticked);
  EXPECT_FALSE(t.setup.speed.has_value());
  scripts_set_item_log(nullptr);
}

TEST_F(TesterRunApp, TheNewRunWindowsStartRunsTheRunItDescribes) {
  TesterState& t = w().tester;
  struct Case {
    bool visual;
    const char* summary;  // how the row's summary line begins
  };
  for (const Case& c : {Case{false, "Run without the chart"}, Case{true, "Visual run"}}) {
    SCOPED_TRACE(c.summary);
    const size_t rows = t.results.size();
    t.setup.visual = c.visual;
    tester_new_run_start(t, w().host);
    ASSERT_TRUE(frames_until([&] { return !t.start_when_ready; }));
    EXPECT_EQ(t.status_text.rfind("Starting ", 0), 0u) << t.status_text;
    EXPECT_EQ(bool(t.plain_reply), !c.visual);
    EXPECT_EQ(bool(t.start_reply), c.visual);
    if (c.visual) {
      ASSERT_TRUE(frames_until([&] { return t.visual_run.has_value(); })) << t.status_text;
      tester_apply_command(t, "tester.finish");
    }
    ASSERT_TRUE(frames_until([&] { return t.results.size() > rows; })) << t.status_text;
    EXPECT_EQ(t.results.back().visual, c.visual);
    EXPECT_EQ(run_summary_line(t.results.back()).rfind(c.summary, 0), 0u);
    EXPECT_EQ(w().test.receiver.has_value(), false);  // not the editor's history test
  }
  EXPECT_FALSE(w().test.window_open);
}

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
  scripts_set_item_log(&log);
  RunDialogState& d = w().run_dialog;
  ASSERT_NO_FATAL_FAILURE(open_inputs_tab());
  const auto step = [&] {
    log.clear();
    frame();
  };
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
  scripts_set_item_log(&log);
  auto step = [&] {
    log.clear();
    frame();
  };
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
  scripts_set_item_log(&log);
  auto step = [&] {
    log.clear();
    frame();
  };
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
