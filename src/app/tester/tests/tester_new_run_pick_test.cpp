// The new-run window's strategy list in the App without a window: a file picked
// there, with the pointer, becomes the tester's strategy.
#include <imgui_internal.h>

#include <fstream>

#include "app/commands/commands.hpp"
#include "app/scripts/scripts_panel.hpp"
#include "app/scripts/tests/logged_press.hpp"
#include "app/tester/tester_links.hpp"
#include "app/tester/tester_panel_text.hpp"
#include "app/tester/tester_window_state.hpp"
#include "app/tests/headless_app.hpp"

namespace qx::app::test {
namespace {

const char kStrategy[] =
    "strategy \"Cross\" with size = 0.01\n"
    "fast = ema(close, 9)\n"
    "slow = ema(close, 21)\n"
    "if crosses_above(fast, slow) and position.is_flat\n"
    "    buy()\n";

// The item log is let go however the test ends: no later frame writes into it.
class TesterNewRunPick : public HeadlessApp {
 protected:
  void TearDown() override {
    scripts_set_item_log(nullptr);
    HeadlessApp::TearDown();
  }
};

TEST_F(TesterNewRunPick, AFilePickedInTheNewRunWindowBecomesTheTestersStrategy) {
  StartOptions o;
  o.practice = true;
  start(o);
  frame();
  TesterWindows& w = *app->tester_windows;
  fs::create_directories(dir / "strategies");
  for (const char* name : {"first.vantle", "second.vantle"}) {
    { std::ofstream(dir / "strategy.part") << kStrategy; }
    fs::rename(dir / "strategy.part", dir / "strategies" / name);
  }
  run_command(*app, "tester.open");
  run_command(*app, "tester.new_run");
  ASSERT_TRUE(frames_until([&] {
    const auto& e = w.strategies.entries;
    return e.size() == 2 && strategy_entry_ready(e[0]) && strategy_entry_ready(e[1]);
  }));
  const StrategyEntry* second = nullptr;
  for (const StrategyEntry& e : w.strategies.entries)
    if (e.file_name == "second.vantle") second = &e;
  ASSERT_TRUE(second);
  const std::string path = second->path, caption = strategy_entry_caption(*second);
  ASSERT_FALSE(w.tester.selected_strategy && tester_paths_equal(*w.tester.selected_strategy, path));

  std::vector<LoggedItem> log;
  scripts_set_item_log(&log);
  const auto step = [&] {
    log.clear();
    frame();
  };
  step();
  // The list of the new-run window, not the one of the tester panel under it.
  const ImGuiWindow* dialog = ImGui::FindWindowByName("Strategy Tester - new run");
  ASSERT_TRUE(dialog && dialog->Active);
  const LoggedItem* list = logged_item(log, "##qx-tester-strategy");
  ASSERT_TRUE(list);
  ASSERT_TRUE(dialog->Rect().Contains(ImVec2((list->x0 + list->x1) / 2, (list->y0 + list->y1) / 2)));
  press_logged(log, "##qx-tester-strategy", step);
  press_logged(log, caption, step);
  scripts_set_item_log(nullptr);
  ASSERT_TRUE(w.tester.selected_strategy);
  EXPECT_TRUE(tester_paths_equal(*w.tester.selected_strategy, path)) << *w.tester.selected_strategy;
}

}  // namespace
}  // namespace qx::app::test
