// The Automation window's stop-all row in ImGui without a renderer: the button is
// 300 x 40 at least and grows to hold its 18-point label in the strong face, and the
// "and close positions" box stands level with the button's middle.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cfloat>
#include <vector>

#include "app/scripts/scripts_panel.hpp"
#include "app/scripts/tests/logged_press.hpp"
#include "app/tester/tester_window_state.hpp"
#include "gui/faces.hpp"
#include "gui/tests/headless_imgui.hpp"

namespace qx::app {
namespace {

constexpr const char* kLabel = "Stop all automated trading";

TEST(AutomationStopAllRow, AtLeast300By40AndWideEnoughForItsLabel) {
  struct Case {
    float bold_px;  // 0: no bold face
    float pad_x;
    float width;  // 0: the label's width at 18 px in the face, plus the padding
  };
  const std::vector<Case> cases = {
      {0, 4, 300},   // the label fits: the minimum holds
      {0, 60, 0},    // a wide padding: the label would be cut at 300
      {26, 60, 0},   // a bold face of its own size still draws at 18 px
      {26, 4, 300},  // ... and fits the minimum
  };
  for (const Case& c : cases) {
    gui::test::HeadlessImGui gui(1280, 800);
    ImGuiIO& io = ImGui::GetIO();
    ImFont* bold = nullptr;
    if (c.bold_px > 0) {
      ImFontConfig cfg;
      cfg.SizePixels = c.bold_px;
      bold = io.Fonts->AddFontDefault(&cfg);
      unsigned char* px = nullptr;
      int w = 0, h = 0;
      io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    }
    gui::set_bold_font(bold);
    ImGui::GetStyle().FramePadding.x = c.pad_x;
    std::vector<LoggedItem> log;
    scripts_set_item_log(&log);
    AutomationState s;
    std::vector<StrategyEntry> folder;
    std::vector<AutomationAction> actions;
    bool close = false;
    for (int i = 0; i < 2; ++i) {
      log.clear();
      ImGui::NewFrame();
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1200, 700));
      ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      automation_window_body(s, true, folder, actions, close);
      ImGui::End();
      ImGui::Render();
    }
    scripts_set_item_log(nullptr);
    gui::set_bold_font(nullptr);
    const LoggedItem* button = test::logged_item(log, kLabel);
    const LoggedItem* box = test::logged_item(log, "and close positions");
    ASSERT_TRUE(button && box);
    ImFont* face = bold ? bold : io.Fonts->Fonts[0];
    const float want = c.width > 0 ? c.width : face->CalcTextSizeA(18, FLT_MAX, 0, kLabel).x + 2 * c.pad_x;
    EXPECT_NEAR(button->x1 - button->x0, want, 1.0f) << c.bold_px << " " << c.pad_x;
    EXPECT_NEAR(button->y1 - button->y0, 40, 0.5f) << c.bold_px << " " << c.pad_x;
    EXPECT_NEAR((box->y0 + box->y1) / 2, (button->y0 + button->y1) / 2, 1.0f) << "the box beside the button's middle";
    EXPECT_GT(box->x0, button->x1) << "the box to the button's right";
  }
}

}  // namespace
}  // namespace qx::app
