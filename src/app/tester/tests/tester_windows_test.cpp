// The tester and strategy windows in the App without a window: each opens by
// its command with its title, closes by its flag, carries out its answers in
// order, and the frame never waits for a worker.
#include "app/tester/tests/tester_windows_fixture.hpp"

namespace qx::app::test {
namespace {

// The scroll area of the new-run window's tab, as the last frame drew it; none without one.
ImGuiWindow* new_run_tab_area() {
  ImGuiWindow* tab = nullptr;
  for (ImGuiWindow* win : ImGui::GetCurrentContext()->Windows)
    if (std::string_view(win->Name).find("##qx-new-run-tab") != std::string_view::npos) tab = win;
  return tab;
}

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
  ImGuiWindow* tab = new_run_tab_area();
  ASSERT_TRUE(tab);
  const auto grid = [&](const std::string& group) {
    return ImGui::TableFindByID(tab->GetIDNoKeepAlive(("##qx-tester-inputs" + group).c_str())) != nullptr;
  };
  for (const char* title : {"Stop", "Risk", "General", "risk"}) EXPECT_TRUE(grid(title)) << title;
  EXPECT_FALSE(grid("")) << "every input has a title";
  EXPECT_FALSE(grid("Size")) << "lots declares its own group";
}

// Each group's grid is laid out on its own: its value boxes start after that group's own
// longest label, so a long label in one group moves no other group's boxes.
TEST_F(TesterWindowsApp, EachNewRunInputsGroupSizesItsOwnLabelColumn) {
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
  ImGuiWindow* tab = new_run_tab_area();
  ASSERT_TRUE(tab);
  const struct {
    const char* group;
    const char* longest;
  } groups[] = {{"General", "Fast length"}, {"Stop", "Stop distance"}, {"Risk", "A much longer label"}};
  for (const auto& g : groups) {
    ImGuiTable* t = ImGui::TableFindByID(tab->GetIDNoKeepAlive((std::string("##qx-tester-inputs") + g.group).c_str()));
    ASSERT_TRUE(t) << g.group;
    // The label column holds the group's longest label and no more than its cell padding.
    const float label_column = t->Columns[1].MinX - t->Columns[0].MinX;
    const float longest = ImGui::CalcTextSize(g.longest).x;
    EXPECT_GE(label_column, longest) << g.group;
    EXPECT_LE(label_column, longest + 2 * 12 + 1) << g.group;
  }
}

// A grid column fits its widest cell, and a widget without a width of its own takes part
// of its column's width: the Number and drop-down editors keep their own widths frame after
// frame, so their digits and option texts stay whole instead of shrinking away.
TEST_F(TesterWindowsApp, TheNewRunInputsEditorsKeepTheirWidth) {
  run_command(*app, "tester.open");
  w().new_run_open = true;
  w().new_run_tab = 2;
  InputsForm& form = w().next_run.inputs;
  form = InputsForm{};
  const struct {
    InputKind kind;
    const char* group;
    float width;
  } cases[] = {{InputKind::Number, "N", 120}, {InputKind::Choice, "C", 160}, {InputKind::Source, "S", 160}};
  for (const auto& c : cases) {
    InputEntry e;
    e.index = form.entries.size();
    e.name = e.label = std::string("input ") + c.group;
    e.group = c.group;
    e.kind = c.kind;
    e.options = {"a long option name"};
    e.default_value = 123456;
    form.entries.push_back(std::move(e));
  }
  inputs_reset_to_defaults(form);
  for (int i = 0; i < 30; ++i) frame();
  ImGuiWindow* tab = new_run_tab_area();
  ASSERT_TRUE(tab);
  for (const auto& c : cases) {
    ImGuiTable* t = ImGui::TableFindByID(tab->GetIDNoKeepAlive((std::string("##qx-tester-inputs") + c.group).c_str()));
    ASSERT_TRUE(t) << c.group;
    EXPECT_FLOAT_EQ(t->Columns[1].WidthGiven, c.width) << c.group;
  }
}

// On the Settings tab the candle, deposit and speed fields take the toolkit's own width in
// their grid column (65% of it); the day lists and the latency field, which follow other
// controls on their line, keep widths of their own so that the line cannot widen the column.
TEST_F(TesterWindowsApp, TheNewRunSettingsFieldsTakeTheToolkitsWidth) {
  run_command(*app, "tester.open");
  // The opening's own reading of the (empty) recordings is answered first, so that it does
  // not replace the recording put in below.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       w().tester.recordings_reply && std::chrono::steady_clock::now() < until;)
    frame();
  ASSERT_FALSE(w().tester.recordings_reply);
  w().new_run_open = true;
  w().new_run_tab = 1;
  TesterRecording rec;
  rec.symbol = "BTCUSD";
  rec.venue = 1;
  rec.days = {{20241004, 1, 10}, {20241005, 2, 10}};
  w().tester.recordings = {rec};
  w().tester.setup.instrument = 0;
  w().tester.setup.latency_ms = 1;
  w().tester.setup.speed = 4.0;
  std::vector<LoggedItem> log;
  scripts_set_item_log(&log);
  for (int i = 0; i < 30; ++i) {
    log.clear();
    frame();
  }
  scripts_set_item_log(nullptr);
  ImGuiWindow* tab = new_run_tab_area();
  ASSERT_TRUE(tab);
  const ImGuiTable* grid = ImGui::TableFindByID(tab->GetIDNoKeepAlive("##qx-tester-settings"));
  ASSERT_TRUE(grid);
  const float own = std::floor(grid->Columns[1].WidthGiven * 0.65f);
  const auto item = [&](const char* label) {
    for (const LoggedItem& it : log)
      if (it.label == label) return it;
    return LoggedItem{};
  };
  const struct {
    const char* label;
    float width;
  } cases[] = {{"Candle (seconds)", own}, {"Deposit", own}, {"Speed", own},
               {"From day", 100},         {"To day", 100},  {"Latency (ms)", 90}};
  for (const auto& c : cases) {
    const LoggedItem it = item(c.label);
    EXPECT_FLOAT_EQ(it.x1 - it.x0, c.width) << c.label;
    EXPECT_LE(it.x1, tab->Pos.x + tab->Size.x) << c.label << " stays inside the tab";
  }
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
    ImGuiWindow* tab = new_run_tab_area();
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
  const auto step = log_frames(log);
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

}  // namespace
}  // namespace qx::app::test

namespace qx::app::test {

// A file opened in the tester before the strategies folder lists it is the tester's selection
// at once: the card form is that file's, read from its own card, and never the card of the
// strategy chosen before (a later run of the new file would write onto that card).
TEST_F(TesterWindowsApp, AFileOpenedBeforeTheFolderListsItGetsItsOwnCard) {
  run_command(*app, "tester.open");
  frame();
  ASSERT_TRUE(w().tester.cards_folder);
  const fs::path cards(*w().tester.cards_folder);
  fs::create_directories(cards);
  std::ofstream(cards / "TWO.card.json")
      << R"({"schema":"qx.card/1","id":"TWO","title":"two","hypothesis":"the second idea",)"
         R"("sign_off":{"owner_signed":false,"note":""}})";
  // The card of the strategy chosen before.
  w().tester.card_form.title = "one";
  w().tester.card_form.hypothesis = "the first idea";
  w().tester.current_card = core::json_parse(R"({"schema":"qx.card/1","id":"ONE","title":"one"})").value();
  const fs::path outside = dir / "elsewhere" / "two.vantle";
  fs::create_directories(outside.parent_path());
  std::ofstream(outside) << kCross;
  w().tester.file_reply = std::make_shared<Channel<std::optional<std::string>>>();
  ASSERT_TRUE(w().tester.file_reply->send(outside.string()));
  frame();
  ASSERT_TRUE(w().tester.selected_strategy);
  EXPECT_TRUE(tester_paths_equal(*w().tester.selected_strategy, outside.string()));
  EXPECT_EQ(w().tester.card_form.title, "two");
  ASSERT_TRUE(frames_until([&] { return !w().tester.card_load_reply; }));
  EXPECT_EQ(w().tester.card_form.hypothesis, "the second idea");
  ASSERT_TRUE(w().tester.current_card);
  const core::JsonValue* id = core::json_object_get(*w().tester.current_card, "id");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->s, "TWO");
}

}  // namespace qx::app::test
