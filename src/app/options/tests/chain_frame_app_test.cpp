// The "Options chain" window in a headless App: with live quotes off (practice) no worker
// runs and nothing is asked, and the body keeps its loading line in plain text.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "app/chrome/ui_style.hpp"
#include "app/options/options_app.hpp"
#include "app/tests/headless_app.hpp"
#include "app/windows/feature_windows_state.hpp"

namespace qx::app {
namespace {

// A practice App with the chain opened on SPY and drawn twice.
class ChainWindowApp : public test::HeadlessApp {
 protected:
  const ImGuiWindow* open_chain() {
    StartOptions o;
    o.practice = true;
    start(o);
    frame();
    options_chain_open(*app, "SPY");
    frame();
    frame();
    return app->feature_windows->options.chain.open ? ImGui::FindWindowByName("Options chain") : nullptr;
  }
};

TEST_F(ChainWindowApp, WithLiveQuotesOffTheChainKeepsItsLoadingLine) {
  const ImGuiWindow* w = open_chain();
  ASSERT_TRUE(w);
  ASSERT_FALSE(w->DrawList->VtxBuffer.empty());
  // The loading line is plain text; a problem would be in the down colour.
  const ImU32 down = current_theme_palette().negative;
  size_t in_down = 0;
  for (const ImDrawVert& v : w->DrawList->VtxBuffer) in_down += v.col == down;
  EXPECT_EQ(in_down, 0u);
}

// On a 1280 x 800 program window the 1500-point chain opens whole: its close box and the
// put side in view, as wide as the program window and as tall as it is anywhere.
TEST_F(ChainWindowApp, TheChainOpensWholeOnAProgramWindowNarrowerThanIt) {
  const ImGuiWindow* w = open_chain();
  ASSERT_TRUE(w);
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  EXPECT_GE(w->Pos.x, 0);
  EXPECT_GE(w->Pos.y, 0);
  EXPECT_LE(w->Pos.x + w->Size.x, screen.x) << "the right edge at " << w->Pos.x + w->Size.x;
  EXPECT_LE(w->Pos.y + w->Size.y, screen.y);
  EXPECT_EQ(w->Size.x, screen.x);
  EXPECT_EQ(w->Size.y, 700);
}

}  // namespace
}  // namespace qx::app
