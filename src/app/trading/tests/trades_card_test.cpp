// The trades card drawn in ImGui without a renderer: it stands under the panel's
// hover text when both show, and at the pointer when it is alone.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string_view>

#include "app/chrome/chrome.hpp"
#include "app/trading/ticket_window.hpp"
#include "gui/tests/headless_imgui.hpp"

namespace qx::app {
namespace {

const ImGuiWindow* card_window() {
  for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (w->Active && std::string_view(w->Name).starts_with("##Tooltip_")) return w;
  return nullptr;
}

TEST(TradesCard, StandsUnderThePanelsHoverTextNotOverIt) {
  gui::test::HeadlessImGui gui(1000, 700);
  const std::vector<std::string> lines = {"3 trades at this price today", "12:00:00.000  2  bought",
                                          "Click for the full list"};
  for (const bool with_text : {true, false}) {
    SCOPED_TRACE(with_text ? "with a hover text" : "alone");
    std::optional<std::array<float, 4>> box;
    // A few frames: windows that size themselves take their size one frame late.
    for (int frame = 0; frame < 3; ++frame) {
      gui::test::begin_frame(300, 200, false, 0, "host");
      if (with_text)
        panel_hover_text(7, "Recent sold: 3 sold here\nClears 5 s after the last trade.", ChromeColors{}, std::nullopt);
      box = panel_hover_text_box(7);
      trades_card_tooltip(lines, box);
      ImGui::End();
      ImGui::Render();
    }
    const ImGuiWindow* card = card_window();
    ASSERT_TRUE(card);
    ASSERT_GT(card->Size.y, 0);
    if (!with_text) {
      EXPECT_FALSE(box);
      EXPECT_GE(card->Pos.x, 300) << "beside the pointer";
      continue;
    }
    ASSERT_TRUE(box);
    EXPECT_EQ(card->Pos.x, (*box)[0]);
    EXPECT_GE(card->Pos.y, (*box)[1] + (*box)[3]) << "the card starts under the hover text";
  }
}

}  // namespace
}  // namespace qx::app
