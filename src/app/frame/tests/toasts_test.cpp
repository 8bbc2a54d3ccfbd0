// Toasts at the bottom right of the App: above every window, whole inside the window,
// each a framed box of the current style.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "app/commands/commands.hpp"
#include "app/frame/frame.hpp"
#include "app/start/clock.hpp"
#include "app/tests/headless_app.hpp"

namespace qx::app {
namespace {

using test::HeadlessApp;

// A toast stays above the windows: one brought forward after the toast appeared does not
// cover it.
TEST_F(HeadlessApp, AToastStaysAboveAWindowBroughtForwardAfterIt) {
  StartOptions o;
  o.practice = true;
  start(o);
  frame();
  run_command(*app, "help.about");
  frame();
  push_toast(app->toasts, "Layout \"Desk\" saved.", clock_now_ns());
  frame();
  ImGuiWindow* about = ImGui::FindWindowByName("About Ostrevo");
  ASSERT_TRUE(about && about->Active);
  ImGui::FocusWindow(about);
  frame();
  frame();
  const ImGuiWindow* toast = ImGui::FindWindowByName("##toast0");
  ASSERT_TRUE(toast && toast->Active);
  const auto& order = ImGui::GetCurrentContext()->Windows;  // back to front
  const auto at = [&](const ImGuiWindow* w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
  EXPECT_GT(at(toast), at(about));
}

// A toast's text is one line; one wider than the window wraps so its box stays whole inside
// the window (the first words of a long engine error are not lost past the left edge).
TEST_F(HeadlessApp, AToastIsOneLineUnlessTheWindowIsTooNarrowForIt) {
  StartOptions o;
  o.practice = true;
  start(o);
  frame();
  std::string wide = "The engine refused the order:";
  while (ImGui::CalcTextSize(wide.c_str()).x < 600) wide += " the venue said the price is outside its band";
  std::string longer = wide;
  while (ImGui::CalcTextSize(longer.c_str()).x < 3000) longer += " and more";
  const float line = ImGui::GetTextLineHeight();
  const float width = float(app->toolkit.window_size()[0]);
  for (const auto& [text, lines] : {std::pair{wide, 1}, std::pair{longer, 3}}) {
    app->toasts.clear();
    push_toast(app->toasts, text, clock_now_ns());
    frame();
    const ImGuiWindow* toast = ImGui::FindWindowByName("##toast0");
    ASSERT_TRUE(toast && toast->Active);
    EXPECT_GE(toast->Pos.x, 12 - 0.5f) << lines;
    EXPECT_LE(toast->Pos.x + toast->Size.x, width - 12 + 0.5f) << lines;
    if (lines == 1)
      EXPECT_LT(toast->Size.y, 2 * line + 16) << "one line, as wide as its text";
    else
      EXPECT_GE(toast->Size.y, lines * line + 16) << "wrapped at the window's width";
  }
}

// Each toast is a framed box of the current style: the style's window padding on both
// sides of its text, and the style's item spacing between one box and the next.
TEST_F(HeadlessApp, AToastBoxHasTheStylesPaddingAndSpacing) {
  StartOptions o;
  o.practice = true;
  start(o);
  frame();
  push_toast(app->toasts, "Layout \"Desk\" saved.", clock_now_ns());
  push_toast(app->toasts, "Copied.", clock_now_ns());
  frame();
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImGuiWindow* older = ImGui::FindWindowByName("##toast0");
  const ImGuiWindow* newer = ImGui::FindWindowByName("##toast1");
  ASSERT_TRUE(older && older->Active && newer && newer->Active);
  for (const auto& [w, text] : {std::pair{older, "Layout \"Desk\" saved."}, std::pair{newer, "Copied."}}) {
    const float left = w->DC.CursorStartPos.x - w->Pos.x;
    const float right = w->Pos.x + w->Size.x - (w->DC.CursorStartPos.x + ImGui::CalcTextSize(text).x);
    EXPECT_FLOAT_EQ(left, style.WindowPadding.x) << text;
    EXPECT_FLOAT_EQ(right, style.WindowPadding.x) << text;
    // Windows sit on whole pixels: a text line of a fractional height moves an edge by
    // less than one.
    EXPECT_NEAR(w->Size.y, ImGui::GetTextLineHeight() + 2 * style.WindowPadding.y, 1.0f) << text;
  }
  EXPECT_FLOAT_EQ(newer->Pos.y - (older->Pos.y + older->Size.y), style.ItemSpacing.y) << "the gap between boxes";
  EXPECT_NEAR(older->Pos.x + older->Size.x, newer->Pos.x + newer->Size.x, 1.0f) << "both 12 points in";
}

}  // namespace
}  // namespace qx::app
