// The tester's strategy row, tab row and cost fields in ImGui without a renderer,
// pressed by label: captions and "pick one", Properties... only for a chosen file
// that is ready, files still compiling listed but not pickable, a click on the
// selected tab changes nothing, and disabled cost fields keep their texts.
#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>

#include "app/scripts/scripts_panel.hpp"
#include "app/scripts/tests/logged_press.hpp"
#include "app/tester/tester_commands.hpp"
#include "app/tester/tester_panel_text.hpp"
#include "app/tester/tester_strategy_bar.hpp"
#include "gui/tests/headless_imgui.hpp"
#include "wasm/module.hpp"

namespace qx::app {
namespace {

// Checks the strategy bar, picker list, tab row and cost fields by drawing them in real ImGui
// frames. An interactive test gives a Frames object a draw closure. Each step() draws once and
// refills the item log, and press() finds its target there by label. The closure captures the
// test's locals by reference, so commands, picks and tab changes collect there across frames and
// are compared after the press.
const std::vector<std::pair<std::string, std::string>> kKeys = tester_default_bindings();

StrategyEntry entry(std::string path, StrategyFileState state, uint64_t count, bool module) {
  StrategyEntry e;
  e.path = std::move(path);
  // Keeps what follows the last slash: in "/s/trend.vantle" that slash is at index 2, so the name
  // starts at 3. Without a slash, npos + 1 wraps to 0 and the whole path is the name.
  e.file_name = e.path.substr(e.path.rfind('/') + 1);
  e.status.state = state;
  e.status.count = count;
  if (module) e.module = std::make_shared<const wasm::ScriptModule>();
  return e;
}

// Set draw before the first step(), because calling an empty std::function throws. The item log is
// a global pointer to this object's vector, so the destructor resets it before the vector goes
// away.
struct Frames {
  gui::test::HeadlessImGui gui{900, 600};
  std::vector<LoggedItem> log;
  std::function<void()> draw;
  Frames() { scripts_set_item_log(&log); }
  ~Frames() { scripts_set_item_log(nullptr); }
  void step() {
    log.clear();
    ImGuiIO& io = ImGui::GetIO();
    // Passes back the mouse state already in ImGuiIO, so a position or button set between two
    // steps holds for this frame.
    gui::test::begin_frame(io.MousePos.x, io.MousePos.y, io.MouseDown[0], 0, "host");
    draw();
    ImGui::End();
    ImGui::Render();
  }
  void press(std::string_view label) {
    test::press_logged(log, label, [this] { step(); });
  }
};

TEST(TesterStrategyBar, CaptionsAndWhichFileIsChosen) {
  const std::vector<StrategyEntry> entries = {
      entry("/s/trend.vantle", StrategyFileState::Ready, 3, true),
      entry("/s/one.vantle", StrategyFileState::Ready, 1, true),
      entry("/s/none.vantle", StrategyFileState::Ready, 0, true),
      entry("/s/busy.vantle", StrategyFileState::Pending, 0, false),
  };
  EXPECT_EQ(strategy_entry_caption(entries[0]), "trend.vantle  (OK (3 inputs))");
  EXPECT_EQ(strategy_entry_caption(entries[1]), "one.vantle  (OK (1 input))");
  EXPECT_EQ(strategy_entry_caption(entries[2]), "none.vantle  (OK (0 inputs))");
  EXPECT_EQ(strategy_entry_caption(entries[3]), "busy.vantle  (Compiling)");
  EXPECT_TRUE(strategy_entry_ready(entries[0]));
  EXPECT_FALSE(strategy_entry_ready(entries[3]));
  // A Ready state alone is not enough: without a compiled module the entry does not count as
  // ready.
  EXPECT_FALSE(strategy_entry_ready(entry("/s/x.vantle", StrategyFileState::Ready, 0, false)));
  // Paths compare by component; a file no longer in the folder is no entry.
  EXPECT_EQ(strategy_entry_at(entries, std::string("/s//trend.vantle")), &entries[0]);
  EXPECT_EQ(strategy_entry_at(entries, std::string("/s/gone.vantle")), nullptr);
  EXPECT_EQ(strategy_entry_at(entries, std::nullopt), nullptr);
}

TEST(TesterStrategyBar, PropertiesOnlyForAReadyChosenFileAndOpenAlways) {
  std::vector<StrategyEntry> entries = {entry("/s/trend.vantle", StrategyFileState::Ready, 3, true),
                                        entry("/s/busy.vantle", StrategyFileState::Pending, 0, false)};
  struct Case {
    std::optional<std::string> chosen;
    bool props;
  };
  const Case cases[] = {{std::nullopt, false},
                        {std::string("/s/busy.vantle"), false},
                        {std::string("/s/gone.vantle"), false},
                        {std::string("/s/trend.vantle"), true}};
  for (const Case& c : cases) {
    // Fresh for each case, so no ImGui state from the previous case's "Open..." press carries
    // over.
    Frames f;
    std::vector<std::string> commands;
    std::optional<std::string> picked;
    f.draw = [&] {
      // Stores only a real pick, so a later frame that returns nothing cannot erase an earlier
      // one.
      if (auto p = tester_strategy_bar(entries, c.chosen, kKeys, commands)) picked = p;
    };
    f.press("Properties...");
    // Comparing the whole list also fails if one press issues its command in more than one frame.
    EXPECT_EQ(commands, c.props ? std::vector<std::string>{"tester.props"} : std::vector<std::string>{})
        << c.chosen.value_or("none");
    commands.clear();
    f.press("Open...");
    EXPECT_EQ(commands, std::vector<std::string>{"tester.open_file"});
    EXPECT_FALSE(picked);
  }
  // An empty folder: nothing to pick, Properties... stays off.
  Frames f;
  std::vector<std::string> commands;
  const std::vector<StrategyEntry> none;
  f.draw = [&] { (void)tester_strategy_bar(none, std::nullopt, kKeys, commands); };
  f.press("Properties...");
  EXPECT_TRUE(commands.empty());
}

TEST(TesterStrategyBar, OnlyReadyFilesArePickedFromTheList) {
  const std::vector<StrategyEntry> entries = {entry("/s/trend.vantle", StrategyFileState::Ready, 3, true),
                                              entry("/s/busy.vantle", StrategyFileState::Pending, 0, false)};
  Frames f;
  std::optional<std::string> picked;
  f.draw = [&] {
    ImGui::BeginChild("list", ImVec2(400, 200));
    tester_strategy_picker_list(entries, std::nullopt, picked);
    ImGui::EndChild();
  };
  // Pressed first, while picked is still empty, so a wrong pick of the compiling file would show.
  f.press("busy.vantle  (Compiling)");
  EXPECT_FALSE(picked);
  f.press("trend.vantle  (OK (3 inputs))");
  EXPECT_EQ(picked, std::optional<std::string>("/s/trend.vantle"));
}

TEST(TesterStrategyBar, TabsChangeOnlyToAnotherTab) {
  Frames f;
  uint8_t tab = 1;
  int changes = 0;
  // Counts over all drawn frames, so a total of 1 means the selector reported the change in a
  // single frame.
  f.draw = [&] { changes += tester_tab_selector(tab) ? 1 : 0; };
  f.press("Settings");
  EXPECT_EQ(tab, 1);
  EXPECT_EQ(changes, 0);
  f.press("Inputs");
  EXPECT_EQ(tab, 2);
  EXPECT_EQ(changes, 1);
  f.press("Card");
  EXPECT_EQ(tab, 0);
  EXPECT_EQ(changes, 2);
}

TEST(TesterStrategyBar, DisabledCostFieldsKeepTheirTexts) {
  // The enabled pass proves that the click and the digit reach the field; otherwise the disabled
  // pass could succeed for the wrong reason.
  for (const bool enabled : {false, true}) {
    Frames f;
    std::string commission = "0.5", slippage = "1";
    f.draw = [&] { tester_cost_fields(enabled, commission, slippage); };
    f.step();
    // Points into f.log, which the next step() clears, so its rectangle is read before then.
    const LoggedItem* field = test::logged_item(f.log, "commission per side");
    ASSERT_TRUE(field);
    // A click into the field, then a typed digit.
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2((field->x0 + field->x1) / 2, (field->y0 + field->y1) / 2);
    f.step();
    // Press and release get a frame each, since ImGui detects a click from the button changing
    // between frames.
    io.MouseDown[0] = true;
    f.step();
    io.MouseDown[0] = false;
    f.step();
    io.AddInputCharacter('7');
    f.step();
    f.step();
    // Covers both passes: disabled must still read "0.5", enabled must read something else.
    EXPECT_EQ(commission == "0.5", !enabled) << commission;
    EXPECT_EQ(slippage, "1");
  }
}

}  // namespace
}  // namespace qx::app
