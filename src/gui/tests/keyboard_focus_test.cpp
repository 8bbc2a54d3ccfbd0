// The keyboard focus on the controls: which frame's keys go to the controls and which to
// the application, and the toolkit's controls reached and pressed from the keyboard.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "gui/input.hpp"
#include "gui/keyboard_focus.hpp"
#include "gui/tests/headless_imgui.hpp"

namespace qx::gui {
namespace {

InputEvent key(int k, int mods = 0, bool down = true) {
  InputEvent e{InputKind::Key};
  e.code = k, e.mods = mods, e.down = down;
  return e;
}
InputEvent click() {
  InputEvent e{InputKind::Button};
  e.code = 0, e.down = true;
  return e;
}
InputEvent letter(char c) {
  InputEvent e{InputKind::Char};
  e.code = c;
  return e;
}

TEST(KeyboardFocusStep, WhoseKeysEachFrameIs) {
  struct Case {
    const char* name;
    bool held;
    std::vector<InputEvent> events;
    bool held_after, owns, ended;
    int tab;
    bool tab_is_text = false;
  };
  const std::vector<Case> cases = {
      {"nothing held: Space is the application's", false, {key(GLFW_KEY_SPACE)}, false, false, false, 0},
      {"nothing held: arrows are the application's", false, {key(GLFW_KEY_LEFT)}, false, false, false, 0},
      {"nothing held: Escape is the application's", false, {key(GLFW_KEY_ESCAPE)}, false, false, false, 0},
      {"nothing held: Alt is the application's", false, {key(GLFW_KEY_LEFT_ALT, GLFW_MOD_ALT)}, false, false, false, 0},
      {"nothing held: a letter is the application's", false, {letter('a')}, false, false, false, 0},
      {"Tab takes the keyboard for the controls", false, {key(GLFW_KEY_TAB)}, true, true, false, 1},
      {"Shift+Tab goes back", false, {key(GLFW_KEY_TAB, GLFW_MOD_SHIFT)}, true, true, false, -1},
      {"Ctrl+Tab stays the next-tab command", false, {key(GLFW_KEY_TAB, GLFW_MOD_CONTROL)}, false, false, false, 0},
      {"Ctrl+Shift+Tab stays the previous-tab command",
       false,
       {key(GLFW_KEY_TAB, GLFW_MOD_CONTROL | GLFW_MOD_SHIFT)},
       false,
       false,
       false,
       0},
      {"Alt+Tab is not a Tab", false, {key(GLFW_KEY_TAB, GLFW_MOD_ALT)}, false, false, false, 0},
      {"held: Space presses the control", true, {key(GLFW_KEY_SPACE)}, true, true, false, 0},
      {"held: Enter presses the control", true, {key(GLFW_KEY_ENTER)}, true, true, false, 0},
      {"held: arrows move the focus", true, {key(GLFW_KEY_DOWN)}, true, true, false, 0},
      {"held: a letter is not the application's", true, {letter('a')}, true, true, false, 0},
      {"held: Ctrl+Tab is the controls' frame too", true, {key(GLFW_KEY_TAB, GLFW_MOD_CONTROL)}, true, true, false, 0},
      {"held: Tab moves on", true, {key(GLFW_KEY_TAB)}, true, true, false, 1},
      {"held: Escape ends the focus and goes nowhere else", true, {key(GLFW_KEY_ESCAPE)}, false, true, true, 0},
      {"held: a click ends the focus and its frame is the application's",
       true,
       {click(), key(GLFW_KEY_SPACE)},
       false,
       false,
       true,
       0},
      {"a click after a Tab in one frame leaves nothing held",
       false,
       {key(GLFW_KEY_TAB), click()},
       false,
       false,
       true,
       0},
      {"a click with nothing held ends nothing", false, {click()}, false, false, false, 0},
      {"releases change nothing", true, {key(GLFW_KEY_ESCAPE, 0, false)}, true, true, false, 0},
      {"a text field that types Tab keeps it", false, {key(GLFW_KEY_TAB)}, false, false, false, 0, true},
  };
  for (const Case& c : cases) {
    RawInput in;
    in.events = c.events;
    const KeyboardFocusStep s = keyboard_focus_step(c.held, in, c.tab_is_text);
    EXPECT_EQ(s.held, c.held_after) << c.name;
    EXPECT_EQ(s.owns_keys, c.owns) << c.name;
    EXPECT_EQ(s.ended, c.ended) << c.name;
    EXPECT_EQ(s.tab, c.tab) << c.name;
  }
}

// A window of the toolkit's own controls, driven frame by frame through the focus as the
// runner drives it.
// The toolkit under the keyboard focus: the window's key codes, and a frame that hands
// the focus its input and opens one 400 x 300 window at the top left.
class KeyboardFocusFixture : public ::testing::Test {
 protected:
  // Tab, Space, Enter and Escape; the arrows too when asked.
  static void map_keys(bool arrows) {
    ImGuiIO& io = ImGui::GetIO();
    const int map[][2] = {{ImGuiKey_Tab, GLFW_KEY_TAB},        {ImGuiKey_Space, GLFW_KEY_SPACE},
                          {ImGuiKey_Enter, GLFW_KEY_ENTER},    {ImGuiKey_Escape, GLFW_KEY_ESCAPE},
                          {ImGuiKey_LeftArrow, GLFW_KEY_LEFT}, {ImGuiKey_RightArrow, GLFW_KEY_RIGHT},
                          {ImGuiKey_UpArrow, GLFW_KEY_UP},     {ImGuiKey_DownArrow, GLFW_KEY_DOWN}};
    for (const auto& m : map)
      if (arrows || m[0] == ImGuiKey_Tab || m[0] == ImGuiKey_Space || m[0] == ImGuiKey_Enter || m[0] == ImGuiKey_Escape)
        io.KeyMap[m[0]] = m[1];
  }
  // The focus decides on the input, the toolkit starts its frame and `window` opens.
  void begin_frame(RawInput& in, const char* window) {
    focus.decide(in);
    imgui_apply_input(in);
    focus.before_new_frame();
    ImGui::NewFrame();
    focus.after_new_frame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin(window, nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::SetCursorScreenPos(ImVec2(10, 5));
  }
  void end_frame() {
    focus.before_render();
    ImGui::Render();
  }
  // `focused` takes the name of the one of these controls that shows the focus frame.
  void note_focus(std::initializer_list<const char*> names) {
    for (const char* n : names)
      if (GImGui->NavId == ImGui::GetID(n) && !GImGui->NavDisableHighlight) focused = n;
  }
  test::HeadlessImGui gui{800, 600};
  KeyboardFocus focus;
  std::string focused;
};

class KeyboardFocusWindow : public KeyboardFocusFixture {
 protected:
  void SetUp() override {
    map_keys(true);
    frame({});
    frame({});
  }
  // One frame with these events, a frame that releases every key pressed and two more.
  void press(std::vector<InputEvent> events) {
    frame(events);
    std::vector<InputEvent> ups;
    for (InputEvent e : events)
      if (e.kind == InputKind::Key || e.kind == InputKind::Button) {
        e.down = false;
        ups.push_back(e);
      }
    frame(ups);
    frame({});  // a Tab onto a region goes on into it in the frame after,
    frame({});  // past a pointer-only area first one frame later
  }
  void frame(const std::vector<InputEvent>& events) {
    RawInput in;
    in.events = events;
    if (!events.empty() && events[0].kind == InputKind::Button)
      in.events.insert(in.events.begin(), {InputKind::Move, 20, 12});
    begin_frame(in, "host");
    owned.push_back(focus.owns_keys());
    if (ImGui::Button("Play")) pressed += "P";
    if (ImGui::Button("Stop")) pressed += "S";
    ImGui::Checkbox("Loop", &loop);
    if (ImGui::Selectable("Row", false)) pressed += "R";
    if (ImGui::InvisibleButton("area", ImVec2(40, 20))) pressed += "A";
    // A drag handle the pointer alone uses: Tab never stops on it.
    pointer_only_area("handle", 40, 4);
    focused = "";
    note_focus({"handle", "Play", "Stop", "Loop", "Row", "area"});
    // A region of its own with two controls, then one more control after it.
    ImGui::BeginChild("list", ImVec2(200, 60), true);
    if (ImGui::Button("One")) pressed += "1";
    if (ImGui::Button("Two")) pressed += "2";
    note_focus({"One", "Two"});
    ImGui::EndChild();
    if (ImGui::Button("After")) pressed += "F";
    note_focus({"After"});
    ImGui::End();
    end_frame();
  }
  std::string pressed;
  std::vector<bool> owned;
  bool loop = false;
};

TEST_F(KeyboardFocusWindow, TabReachesEveryControlInOrderAndSpaceOrEnterPressesIt) {
  EXPECT_EQ(focused, "");
  press({key(GLFW_KEY_TAB)});
  EXPECT_EQ(focused, "Play");
  press({key(GLFW_KEY_SPACE)});
  EXPECT_EQ(pressed, "P");
  press({key(GLFW_KEY_TAB)});
  EXPECT_EQ(focused, "Stop");
  press({key(GLFW_KEY_ENTER)});
  EXPECT_EQ(pressed, "PS");
  press({key(GLFW_KEY_TAB)});
  EXPECT_EQ(focused, "Loop");
  press({key(GLFW_KEY_SPACE)});
  EXPECT_TRUE(loop);
  press({key(GLFW_KEY_TAB)});
  EXPECT_EQ(focused, "Row");
  press({key(GLFW_KEY_ENTER)});
  EXPECT_EQ(pressed, "PSR");
  press({key(GLFW_KEY_TAB)});
  EXPECT_EQ(focused, "area");
  press({key(GLFW_KEY_SPACE)});
  EXPECT_EQ(pressed, "PSRA");
  press({key(GLFW_KEY_TAB, GLFW_MOD_SHIFT)});
  EXPECT_EQ(focused, "Row");
  press({key(GLFW_KEY_UP)});
  EXPECT_EQ(focused, "Loop");
  EXPECT_TRUE(focus.held());
}

TEST_F(KeyboardFocusWindow, TabGoesIntoARegionAndOutPastEitherEnd) {
  for (int i = 0; i < 6; ++i) press({key(GLFW_KEY_TAB)});
  EXPECT_EQ(focused, "One");
  press({key(GLFW_KEY_TAB)});
  EXPECT_EQ(focused, "Two");
  press({key(GLFW_KEY_SPACE)});
  EXPECT_EQ(pressed, "2");
  press({key(GLFW_KEY_TAB)});
  EXPECT_EQ(focused, "After");
  press({key(GLFW_KEY_ENTER)});
  EXPECT_EQ(pressed, "2F");
  press({key(GLFW_KEY_TAB, GLFW_MOD_SHIFT)});
  EXPECT_EQ(focused, "Two");
  press({key(GLFW_KEY_TAB, GLFW_MOD_SHIFT)});
  EXPECT_EQ(focused, "One");
  press({key(GLFW_KEY_TAB, GLFW_MOD_SHIFT)});
  EXPECT_EQ(focused, "area");  // back out of the region, to the control before it
}

TEST_F(KeyboardFocusWindow, EscapeOrAClickEndsTheFocusAndSpaceIsTheApplicationsAgain) {
  press({key(GLFW_KEY_TAB)});
  press({key(GLFW_KEY_ESCAPE)});
  EXPECT_EQ(focused, "");
  owned.clear();
  press({key(GLFW_KEY_SPACE)});
  EXPECT_EQ(pressed, "");
  EXPECT_EQ(owned, (std::vector<bool>(4, false)));

  // A click on Play presses it once; Space after it is the application's, not Play again.
  press({click()});
  EXPECT_EQ(pressed, "P");
  owned.clear();
  press({key(GLFW_KEY_SPACE)});
  press({key(GLFW_KEY_DOWN)});
  EXPECT_EQ(pressed, "P");
  EXPECT_EQ(focused, "");
  EXPECT_EQ(owned, (std::vector<bool>(8, false)));

  // A click while a control holds the focus ends it: no frame is left behind.
  press({key(GLFW_KEY_TAB)});
  press({key(GLFW_KEY_TAB)});
  EXPECT_EQ(focused, "Stop");
  press({click()});
  EXPECT_EQ(pressed, "PP");
  EXPECT_EQ(focused, "");
  EXPECT_FALSE(focus.held());
  press({key(GLFW_KEY_SPACE)});
  EXPECT_EQ(pressed, "PP");
}

TEST_F(KeyboardFocusWindow, ThePressingKeysNeverReachTheWindowsThatReadKeysThemselves) {
  press({key(GLFW_KEY_TAB)});
  frame({key(GLFW_KEY_ENTER)});
  EXPECT_FALSE(ImGui::IsKeyDown(GLFW_KEY_ENTER));
  EXPECT_EQ(pressed, "P");  // the focused control took it
  frame({key(GLFW_KEY_ENTER, 0, false)});
  press({key(GLFW_KEY_ESCAPE)});
  frame({key(GLFW_KEY_ENTER)});
  EXPECT_TRUE(ImGui::IsKeyDown(GLFW_KEY_ENTER));  // nothing held: the key is everyone's again
}

// A form of text fields: two multi-line answers with a one-line field between them, and an
// editor that types Tab.
class KeyboardFocusFields : public KeyboardFocusFixture {
 protected:
  void SetUp() override {
    map_keys(false);
    frame({});
    frame({});
  }
  void click_at(float x, float y) {
    frame({{InputKind::Move, x, y}, click()});
    InputEvent up = click();
    up.down = false;
    frame({up});
    frame({});
  }
  void type(const std::vector<InputEvent>& events) {
    for (InputEvent e : events) {
      frame({e});
      if (e.kind == InputKind::Key) {
        e.down = false;
        frame({e});
      }
      frame({});
    }
  }
  void frame(const std::vector<InputEvent>& events) {
    RawInput in;
    in.events = events;
    begin_frame(in, "form");
    ImGui::InputTextMultiline("Hypothesis", hypothesis, sizeof hypothesis, ImVec2(200, 40));
    ImGui::InputText("Rule", rule, sizeof rule);
    ImGui::InputTextMultiline("Entry", entry, sizeof entry, ImVec2(200, 40));
    ImGui::InputTextMultiline("Editor", editor, sizeof editor, ImVec2(200, 40), ImGuiInputTextFlags_AllowTabInput);
    editor_top = ImGui::GetItemRectMin().y;
    ImGui::End();
    end_frame();
  }
  char hypothesis[64] = "cross", rule[64] = "", entry[64] = "", editor[64] = "";
  float editor_top = 0;
};

TEST_F(KeyboardFocusFields, TabFromAMultiLineFieldTypesOnInTheNextField) {
  click_at(100, 20);  // into "Hypothesis"
  type({letter('a'), key(GLFW_KEY_TAB), letter('Y'), key(GLFW_KEY_TAB), letter('Z')});
  EXPECT_STREQ(hypothesis, "crossa");
  EXPECT_STREQ(rule, "Y");
  EXPECT_STREQ(entry, "Z");
  EXPECT_FALSE(focus.owns_keys());
  type({key(GLFW_KEY_TAB, GLFW_MOD_SHIFT), letter('R')});
  EXPECT_STREQ(rule, "R");  // a field entered by Tab has its text selected, as the toolkit does
  EXPECT_STREQ(entry, "Z");
}

TEST_F(KeyboardFocusFields, AFieldThatTypesTabKeepsItAndTheTypingAfterIt) {
  click_at(100, editor_top + 10);
  type({letter('x'), key(GLFW_KEY_TAB), letter('z'), key(GLFW_KEY_TAB), letter('w')});
  EXPECT_STREQ(editor, "x\tz\tw");
  EXPECT_FALSE(focus.owns_keys());
  EXPECT_STREQ(entry, "");
}

// A panel's body (a region with one control) and, drawn over it in windows of their own that
// take no focus on their own, chips that follow the body's control in the Tab order.
class KeyboardFocusFollowers : public KeyboardFocusFixture {
 protected:
  void SetUp() override {
    map_keys(false);
    frame({});
    frame({});
  }
  // One frame with these events, one that releases them and a few more for the hops.
  void press(std::vector<InputEvent> events) {
    frame(events);
    for (InputEvent& e : events) e.down = false;
    frame(events);
    for (int i = 0; i < 4; ++i) frame({});
  }
  void frame(const std::vector<InputEvent>& events) {
    RawInput in;
    in.events = events;
    if (!events.empty() && events[0].kind == InputKind::Button) in.events.insert(in.events.begin(), pointer);
    begin_frame(in, "host");
    focused = "";
    if (ImGui::Button("Before")) pressed += "B";
    note_focus({"Before"});
    ImGui::BeginChild("body", ImVec2(300, 200), false);
    if (ImGui::InvisibleButton("chart", ImVec2(300, 200))) pressed += "C";
    note_focus({"chart"});
    const TabAnchor anchor = last_item_tab_anchor();
    ImGui::EndChild();
    if (ImGui::Button("After")) pressed += "F";
    note_focus({"After"});
    ImGui::End();
    const ImGuiWindowFlags overlay = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                                     ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNavFocus |
                                     ImGuiWindowFlags_AlwaysAutoResize;
    ImGui::SetNextWindowPos(ImVec2(20, 60));
    ImGui::Begin("chips", nullptr, overlay);
    follow_in_tab_order(anchor);
    if (ImGui::Button("1m")) pressed += "1";
    ImGui::SameLine();
    if (ImGui::Button("5m")) pressed += "5";
    note_focus({"1m", "5m"});
    ImGui::End();
    ImGui::SetNextWindowPos(ImVec2(20, 120));
    ImGui::Begin("frames", nullptr, overlay);
    follow_in_tab_order(anchor);
    if (ImGui::Button("15m")) pressed += "Q";
    note_focus({"15m"});
    ImGui::End();
    end_frame();
  }
  InputEvent pointer{InputKind::Move, 0, 0};
  std::string pressed;
};

TEST_F(KeyboardFocusFollowers, TabGoesFromTheBodyThroughTheChipsAndOnAfterTheBody) {
  const std::vector<std::pair<int, const char*>> steps = {
      {1, "Before"}, {1, "chart"}, {1, "1m"},  {1, "5m"},     {1, "15m"},     {1, "After"},
      {-1, "15m"},   {-1, "5m"},   {-1, "1m"}, {-1, "chart"}, {-1, "Before"},
  };
  for (const auto& [dir, name] : steps) {
    press({key(GLFW_KEY_TAB, dir < 0 ? GLFW_MOD_SHIFT : 0)});
    EXPECT_EQ(focused, name) << (dir < 0 ? "Shift+Tab to " : "Tab to ") << name;
  }
  EXPECT_TRUE(focus.held());
}

TEST_F(KeyboardFocusFollowers, EnterOrSpacePressesTheFocusedChipAndTheFocusStaysOnIt) {
  for (int i = 0; i < 4; ++i) press({key(GLFW_KEY_TAB)});
  ASSERT_EQ(focused, "5m");
  press({key(GLFW_KEY_ENTER)});
  EXPECT_EQ(pressed, "5");
  EXPECT_EQ(focused, "5m");
  press({key(GLFW_KEY_TAB)});
  press({key(GLFW_KEY_SPACE)});
  EXPECT_EQ(pressed, "5Q");
  press({key(GLFW_KEY_TAB, GLFW_MOD_SHIFT)});
  press({key(GLFW_KEY_TAB, GLFW_MOD_SHIFT)});
  press({key(GLFW_KEY_SPACE)});
  EXPECT_EQ(pressed, "5Q1");
}

TEST_F(KeyboardFocusFollowers, APointerClickOnAChipPressesItAsBefore) {
  pointer = {InputKind::Move, 30, 70};
  press({click()});
  EXPECT_EQ(pressed, "1");
  EXPECT_EQ(focused, "");
  EXPECT_FALSE(focus.held());
}

}  // namespace
}  // namespace qx::gui
