// The popover's frame in ImGui without a renderer: its close button, its drag strip's
// drag and double-click, the rows' queue, the body's fade, and the dense style the
// whole card is drawn in at its fixed width.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/chrome/ui_style.hpp"
#include "app/panel_menus/popover.hpp"
#include "app/panel_menus/tests/menu_frames.hpp"
#include "gui/pointer.hpp"

namespace qx::app {
namespace {

using test::J;

TEST(PopoverFrame, FrameClosesDragsAndHostsTheRows) {
  PopoverFrameIn in;
  in.panel = 3;
  in.title = "Tape";
  in.max_height = 600;
  int rows_drawn = 0;
  in.rows = [&](std::vector<UiAction>& q, bool&) {
    ++rows_drawn;
    if (ImGui::Button("row")) q.push_back(ui_panel_patch(J(R"({"a":1})"), 3));
  };
  std::vector<UiAction> actions;
  PopoverFrameOut out, seen;
  test::MenuFrames f(1280, 800);
  f.before = [&] { actions.clear(); };
  f.draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(100, 100));
    ImGui::Begin("pop", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize);
    out = popover_frame(in, actions);
    ImGui::End();
    seen.open = seen.open && out.open;
    seen.dragging |= out.dragging;
    seen.double_clicked |= out.double_clicked;
    seen.drag_delta[0] += out.drag_delta[0];
  };
  f.idle();
  f.idle();
  EXPECT_GT(rows_drawn, 0);
  const ControlRect strip = *f.find("drag strip");
  EXPECT_EQ(strip.x1 - strip.x0, 440);
  EXPECT_EQ(strip.y1 - strip.y0, 32);
  const ControlRect close = *f.find("x");
  EXPECT_GE(close.x1 - close.x0, 32);
  EXPECT_GE(close.y1 - close.y0, 32);
  EXPECT_NEAR(close.x1, strip.x1, 1) << "at the right end of the header";
  f.click("x", [] {});
  EXPECT_FALSE(seen.open);
  // A drag on the strip reports its delta; the frames it lasts report dragging.
  seen = {};
  const float x = strip.x0 + 100, y = strip.y0 + 10;
  f.frame(x, y, false);
  f.frame(x, y, true);
  f.frame(x + 30, y, true);
  f.frame(x + 50, y, true);
  f.frame(x + 50, y, false);
  EXPECT_TRUE(seen.dragging);
  EXPECT_FLOAT_EQ(seen.drag_delta[0], 50);
  EXPECT_TRUE(seen.open);
}

// A title longer than the header (the settings of a long symbol) ends short of the close
// button instead of running under it; a short one is drawn whole.
TEST(PopoverFrame, ALongTitleStopsShortOfTheCloseButton) {
  for (const std::string title : {std::string(31, 'W') + " settings", std::string("Tape")}) {
    PopoverFrameIn in;
    in.panel = 3;
    in.title = title;
    in.max_height = 600;
    float whole = 0;
    std::vector<UiAction> actions;
    test::MenuFrames f(1280, 800);
    f.draw = [&] {
      ImGui::SetNextWindowPos(ImVec2(100, 100));
      ImGui::Begin("pop", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize);
      (void)popover_frame(in, actions);
      whole = ImGui::GetFont()->CalcTextSizeA(kCompactUi.heading_text, 1e9f, 0, title.c_str()).x;
      ImGui::End();
    };
    f.idle();
    f.idle();
    const ControlRect close = *f.find("x");
    const ControlRect shown = *f.find("title");
    EXPECT_LE(shown.x1, close.x0) << title;
    if (title == "Tape")
      EXPECT_NEAR(shown.x1 - shown.x0, whole, 1) << "drawn whole";
    else
      EXPECT_GT(shown.x0 + whole, close.x0) << "the whole title would reach the button";
  }
}

// The drag strip shows an open hand while the pointer is over it and a closed hand while
// it is dragged; the close button inside it shows the plain pointer.
TEST(PopoverFrame, TheDragStripShowsAnOpenHandAndAClosedHandWhileDragged) {
  PopoverFrameIn in;
  in.panel = 5;
  in.title = "Tape";
  in.max_height = 600;
  std::vector<UiAction> actions;
  gui::PointerShape shape = gui::PointerShape::Arrow;
  test::MenuFrames f(1280, 800);
  f.draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(100, 100));
    ImGui::Begin("pop", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize);
    (void)popover_frame(in, actions);
    ImGui::End();
    shape = gui::frame_pointer_shape();
  };
  f.idle();
  f.idle();
  EXPECT_EQ(shape, gui::PointerShape::Arrow);
  const ControlRect strip = *f.find("drag strip");
  const float x = strip.x0 + 100, y = strip.y0 + 10;
  f.frame(x, y, false);
  f.frame(x, y, false);
  EXPECT_EQ(shape, gui::PointerShape::OpenHand);
  f.frame(x, y, true);
  f.frame(x + 30, y, true);
  EXPECT_EQ(shape, gui::PointerShape::ClosedHand);
  f.frame(x + 30, y, false);
  f.frame(x + 30, y, false);
  EXPECT_EQ(shape, gui::PointerShape::OpenHand);
  const ControlRect close = *f.find("x");
  f.frame((close.x0 + close.x1) / 2, (close.y0 + close.y1) / 2, false);
  f.frame((close.x0 + close.x1) / 2, (close.y0 + close.y1) / 2, false);
  EXPECT_EQ(shape, gui::PointerShape::Arrow);
}

// A double click on the strip is reported on the release that completes it, and only when
// that release comes up over the strip: never on the second press, never for a second press
// that slides off the strip before it comes up.
TEST(PopoverFrame, TheStripTakesADoubleClickOnTheSecondRelease) {
  PopoverFrameIn in;
  in.panel = 6;
  in.title = "Tape";
  in.max_height = 600;
  std::vector<UiAction> actions;
  PopoverFrameOut out;
  test::MenuFrames f(1280, 800);
  f.draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(100, 100));
    ImGui::Begin("pop", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize);
    out = popover_frame(in, actions);
    ImGui::End();
  };
  f.idle();
  f.idle();
  const ControlRect strip = *f.find("drag strip");
  const float x = strip.x0 + 100, y = strip.y0 + 10, off = strip.y1 + 200;
  struct Step {
    float y;
    bool down;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    int reported_at;  // the step whose frame reports the double click, -1 for none
  };
  const Case cases[] = {
      {"press, release, press, release", {{y, false}, {y, true}, {y, false}, {y, true}, {y, false}}, 4},
      {"one click", {{y, false}, {y, true}, {y, false}, {y, false}}, -1},
      {"the second press held", {{y, false}, {y, true}, {y, false}, {y, true}, {y, true}}, -1},
      {"the second press slides off", {{y, false}, {y, true}, {y, false}, {y, true}, {off, true}, {off, false}}, -1},
  };
  for (const Case& c : cases) {
    // Far enough apart in time that the clicks of one case never pair with the last case's.
    for (int k = 0; k < 60; ++k) f.idle();
    int reported = -1;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      f.frame(x, c.steps[i].y, c.steps[i].down);
      if (out.double_clicked) {
        EXPECT_EQ(reported, -1) << c.what << ": reported once";
        reported = int(i);
      }
    }
    EXPECT_EQ(reported, c.reported_at) << c.what;
  }
}

// The body is at most max(H - used - 28, 100) high; rows that go on below it fade out at
// its bottom, rows that fit (or scrolled to their end) do not.
TEST(PopoverFrame, TheBodyFadesOnlyWhileItsRowsGoOnBelow) {
  int rows = 0;
  PopoverFrameIn in;
  in.panel = 4;
  in.title = "Chart";
  in.max_height = 120;  // the body's floor of 100 px
  in.rows = [&](std::vector<UiAction>&, bool&) {
    for (int i = 0; i < rows; ++i) ImGui::Button(("row " + std::to_string(i)).c_str());
  };
  std::vector<UiAction> actions;
  PopoverFrameOut out;
  float body = 0;
  test::MenuFrames f(1280, 800);
  f.draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(100, 100));
    ImGui::Begin("pop", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize);
    out = popover_frame(in, actions);
    body = ImGui::GetItemRectSize().y;
    ImGui::End();
  };
  const std::pair<int, bool> cases[] = {{1, false}, {40, true}, {2, false}};
  for (const auto& [n, fades] : cases) {
    rows = n;
    f.idle();
    f.idle();  // the area takes its rows' height from the frame before
    EXPECT_EQ(out.faded, fades) << n << " rows";
    if (fades) EXPECT_NEAR(body, 100, 0.5) << "the body's floor";
  }
}

// Strip, header and rows in the dense style: the rows' spacing and 15-point text, a clickable
// item at least 40 x 32 and the toolkit's own fields (text, drag, drop-down) 32 high. The
// content stays 440 wide whatever a row asks for, and the host's style comes back after.
TEST(PopoverFrame, TheWholeCardIsDenseAnd440Wide) {
  PopoverFrameIn in;
  in.panel = 5;
  in.title = "Chart";
  in.max_height = 700;
  bool wide = false;
  ImVec2 spacing, button, text_field, drag, combo;
  float text = 0;
  in.rows = [&](std::vector<UiAction>&, bool&) {
    spacing = ImGui::GetStyle().ItemSpacing;
    text = ImGui::GetFontSize();
    (void)ui_button("row");
    button = ImGui::GetItemRectSize();
    char buf[16] = "abc";
    ImGui::InputText("##text", buf, sizeof buf);
    text_field = ImGui::GetItemRectSize();
    float v = 1;
    ImGui::DragFloat("##drag", &v);
    drag = ImGui::GetItemRectSize();
    if (ui_begin_combo("##combo", "one")) ImGui::EndCombo();
    combo = ImGui::GetItemRectSize();
    if (wide) ImGui::Dummy(ImVec2(900, 10));
  };
  std::vector<UiAction> actions;
  ImVec2 host_spacing_after;
  test::MenuFrames f(1280, 800);
  const ImVec2 host_spacing = ImGuiStyle().ItemSpacing;
  f.draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(100, 100));
    ImGui::Begin("pop", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize);
    (void)popover_frame(in, actions);
    host_spacing_after = ImGui::GetStyle().ItemSpacing;
    ImGui::End();
  };
  for (const bool w : {false, true}) {
    wide = w;
    f.idle();
    f.idle();
    EXPECT_EQ(std::make_pair(spacing.x, spacing.y), std::make_pair(10.0f, 6.0f)) << w;
    EXPECT_FLOAT_EQ(text, 15) << w;
    EXPECT_GE(button.x, 40) << w;
    EXPECT_FLOAT_EQ(button.y, 32) << w;
    EXPECT_FLOAT_EQ(text_field.y, 32) << "a text field, " << w;
    EXPECT_FLOAT_EQ(drag.y, 32) << "a drag field, " << w;
    EXPECT_FLOAT_EQ(combo.y, 32) << "a drop-down, " << w;
    const ImGuiWindow* pop = ImGui::FindWindowByName("pop");
    ASSERT_TRUE(pop);
    EXPECT_FLOAT_EQ(pop->ContentSize.x, 440) << (w ? "a row asking for 900 does not widen the card" : "");
    const ControlRect strip = *f.find("drag strip");
    EXPECT_EQ(strip.x1 - strip.x0, 440);
    const ControlRect close = *f.find("x");
    EXPECT_EQ(std::make_pair(close.x1 - close.x0, close.y1 - close.y0), std::make_pair(40.0f, 32.0f));
    EXPECT_NEAR(close.x1, strip.x1, 0.5) << "at the right end of the header";
    EXPECT_EQ(std::make_pair(host_spacing_after.x, host_spacing_after.y),
              std::make_pair(host_spacing.x, host_spacing.y))
        << "the host's own style after the frame";
  }
}

}  // namespace
}  // namespace qx::app
