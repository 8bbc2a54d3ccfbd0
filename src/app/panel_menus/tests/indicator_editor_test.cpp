// The indicators window's body in ImGui without a renderer, pressed by label:
// each press queues exactly the settings patch written out here, "Add" stops at
// ten indicators, the search keeps only matching rows, and nothing is queued by
// merely drawing.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>

#include "app/panel_menus/indicator_editor.hpp"
#include "app/panel_menus/tests/menu_frames.hpp"

namespace qx::app {
namespace {

class Editor {
 public:
  explicit Editor(float width = 1000) : f_(width) {
    f_.before = [this] { actions.clear(); };
    f_.draw = [this] { indicator_list_editor(search, list, actions, 42); };
  }
  std::string search;
  std::vector<core::JsonValue> list;
  std::vector<UiAction> actions;  // what the last frame queued

  void frame(float x, float y, bool down) { f_.frame(x, y, down); }
  void idle() { f_.idle(); }
  const ControlRect* find(std::string_view label) const { return f_.find(label); }
  size_t count_prefix(std::string_view prefix) const { return f_.count_prefix(prefix); }
  const std::vector<ControlRect>& log() const { return f_.log; }
  std::vector<UiAction> click(std::string_view label) {
    std::vector<UiAction> got;
    f_.click(label, [&] { got.insert(got.end(), actions.begin(), actions.end()); });
    return got;
  }

 private:
  test::MenuFrames f_;
};

using test::J;

std::string patches(const std::vector<UiAction>& actions) {
  std::string out;
  for (const UiAction& a : actions) {
    EXPECT_EQ(a.kind, UiActionKind::PanelPatch);
    EXPECT_EQ(a.panel, 42u);
    out += core::json_to_string(a.patch);
  }
  return out;
}

TEST(IndicatorEditor, AddRemoveAndTheTenIndicatorLimit) {
  Editor e;
  e.frame(-100, -100, false);
  EXPECT_TRUE(e.actions.empty());
  EXPECT_EQ(e.count_prefix("Add "), 65u);
  EXPECT_EQ(e.count_prefix("Remove "), 0u);
  EXPECT_TRUE(e.find("Add rsi"));
  // Adding to an empty chart, then to one holding an indicator it does not know
  // (searched first: the catalogue area shows its first rows only).
  e.search = "strength index";
  EXPECT_EQ(
      patches(e.click("Add rsi")),
      R"({"indicators":[{"name":"rsi","settings":{},"series":[{"id":0,"name":"RSI","style":"line","pane":1}]}]})");
  e.search = "weighted";
  e.list = J(R"([{"name":"my_script","settings":{"k":1}}])").arr;
  EXPECT_EQ(patches(e.click("Add wma")),
            R"({"indicators":[{"name":"my_script","settings":{"k":1}},)"
            R"({"name":"wma","settings":{},"series":[{"id":0,"name":"WMA","style":"line","pane":0}]}]})");
  EXPECT_EQ(patches(e.click("Remove 0")), R"({"indicators":[]})");

  struct Case {
    size_t held;
    bool enabled;
  };
  for (const Case c : {Case{9, true}, Case{10, false}, Case{11, false}}) {
    e.list = std::vector<core::JsonValue>(c.held, J(R"({"name":"rsi"})"));
    e.frame(-100, -100, false);
    for (const ControlRect& r : e.log())
      if (r.label.starts_with("Add ")) ASSERT_EQ(r.enabled, c.enabled) << c.held << " " << r.label;
    EXPECT_EQ(e.count_prefix("Remove "), c.held);
    const std::vector<UiAction> got = e.click("Add wma");
    EXPECT_EQ(got.size(), c.enabled ? 1u : 0u) << c.held;
    if (c.enabled) EXPECT_EQ(core::json_object_get(got[0].patch, "indicators")->arr.size(), 10u);
  }
  // Removing the middle of three keeps the others in order, entries that are not objects too.
  e.list = J(R"([{"name":"rsi"},{"name":"?x"},7])").arr;
  EXPECT_EQ(patches(e.click("Remove 1")), R"({"indicators":[{"name":"rsi"},7]})");
  EXPECT_EQ(patches(e.click("Remove 2")), R"({"indicators":[{"name":"rsi"},{"name":"?x"}]})");
}

TEST(IndicatorEditor, SearchKeepsMatchingRowsAndParametersShowOnlyForKnownNames) {
  Editor e;
  struct Case {
    const char* search;
    size_t rows;  // 0: "Nothing matches that."
    const char* one_of;
  };
  for (const Case c : {Case{"   ", 65, "Add rsi"}, Case{"RSI", 0, "Add rsi"}, Case{"zzzz qqqq", 0, nullptr}}) {
    e.search = c.search;
    e.frame(-100, -100, false);
    if (c.rows) EXPECT_EQ(e.count_prefix("Add "), c.rows) << c.search;
    if (c.one_of) EXPECT_TRUE(e.find(c.one_of)) << c.search;
    if (!c.one_of) EXPECT_EQ(e.count_prefix("Add "), 0u) << c.search;
    EXPECT_EQ(e.search, c.search) << "the editor keeps the caller's text";
  }
  e.search.clear();
  // A known entry shows one field per parameter; an unknown or broken one only its Remove.
  e.list = J(R"([{"name":"macd","settings":{"fast":5}},{"name":"nope"},{"name":3},"x"])").arr;
  e.frame(-100, -100, false);
  EXPECT_EQ(e.count_prefix("0 "), 3u);
  EXPECT_EQ(e.count_prefix("1 "), 0u);
  EXPECT_EQ(e.count_prefix("2 "), 0u);
  EXPECT_EQ(e.count_prefix("3 "), 0u);
  EXPECT_EQ(e.count_prefix("Remove "), 4u);
  EXPECT_TRUE(e.actions.empty());
}

TEST(IndicatorEditor, ATypedParameterIsHeldToItsRange) {
  // A number typed into a field (a double click opens it for typing) stays within the
  // parameter's range, as a drag does: RSI's period runs from 1 to 500.
  struct Case {
    const char* typed;
    const char* stored;
  };
  for (const Case c : {Case{"99999", R"({"indicators":[{"name":"rsi","settings":{"period":500}}]})"},
                       Case{"-7", R"({"indicators":[{"name":"rsi","settings":{"period":1}}]})"},
                       Case{"30", R"({"indicators":[{"name":"rsi","settings":{"period":30}}]})"}}) {
    Editor e;
    e.list = J(R"([{"name":"rsi","settings":{"period":14}}])").arr;
    e.frame(-100, -100, false);
    const ControlRect* r = e.find("0 period");
    ASSERT_NE(r, nullptr);
    const float x = (r->x0 + r->x1) / 2, y = (r->y0 + r->y1) / 2;
    std::vector<UiAction> got;
    for (const bool down : {false, true, false, true, false}) {
      e.frame(x, y, down);
      got.insert(got.end(), e.actions.begin(), e.actions.end());
    }
    ImGui::GetIO().AddInputCharactersUTF8(c.typed);
    e.frame(x, y, false);
    got.insert(got.end(), e.actions.begin(), e.actions.end());
    ASSERT_FALSE(got.empty()) << c.typed;
    EXPECT_EQ(patches({got.back()}), c.stored) << c.typed;
  }
}

TEST(IndicatorEditor, ParameterFieldsWrapWhenTheRowIsFull) {
  // MACD's three fields beside "Remove" and its title: one line in a wide window; in the
  // window's first size (460 points) the fields that do not fit go to the next line, each
  // whole inside the window.
  for (const float width : {1000.0f, 460.0f}) {
    Editor e(width);
    e.list = J(R"([{"name":"macd"}])").arr;
    e.idle();
    const ControlRect* remove = e.find("Remove 0");
    ASSERT_NE(remove, nullptr);
    float lowest = remove->y0;
    for (const char* key : {"0 fast", "0 slow", "0 signal"}) {
      const ControlRect* r = e.find(key);
      ASSERT_NE(r, nullptr) << key;
      EXPECT_LE(r->x1, width - ImGui::GetStyle().WindowPadding.x + 0.5f) << key << " at " << width;
      EXPECT_GE(r->y0, lowest) << key;
      lowest = r->y0;
    }
    if (width > 900)
      EXPECT_EQ(e.find("0 signal")->y0, remove->y0);
    else
      EXPECT_GT(e.find("0 signal")->y0, remove->y1);
  }
}

}  // namespace
}  // namespace qx::app
