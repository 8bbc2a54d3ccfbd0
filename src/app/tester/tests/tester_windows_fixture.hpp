// The tester windows' fixtures: the App on practice data with the tester and strategy
// windows, and the same with a recorded day and a compiled strategy ready to run.
#pragma once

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

// Whether a window of that name was drawn in the last frame.
inline bool drawn(const char* name) {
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
  // Logs the items the frames draw into `log`; the step returned draws one frame into a
  // fresh log.
  std::function<void()> log_frames(std::vector<LoggedItem>& log) {
    scripts_set_item_log(&log);
    return [this, &log] {
      log.clear();
      frame();
    };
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

// A strategy that compiles, for the Strategies folder.
const char kCross[] =
    "strategy \"Cross\" with size = 0.01\n"
    "fast = ema(close, 9)\n"
    "slow = ema(close, 21)\n"
    "if crosses_above(fast, slow) and position.is_flat\n"
    "    buy()\n"
    "if crosses_below(fast, slow) and not position.is_flat\n"
    "    sell()\n";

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

}  // namespace qx::app::test
