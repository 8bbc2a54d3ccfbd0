// The options chain body's colours, read from what it draws: the loading line as plain
// text, a problem in the down colour, and the mini charts' line in the chart blue.
#include <gtest/gtest.h>

#include <set>

#include "app/options/ui/chain_body.hpp"
#include "app/windows/tests/imgui_test_context.hpp"

namespace qx::app {
namespace {

// The vertex colours of the window's draw list after `body` drew into it.
std::set<uint32_t> drawn_colours(const std::function<void()>& body) {
  test::ImGuiTestContext ui;
  std::set<uint32_t> out;
  ui.frame([&] {
    ImGui::SetNextWindowSize(ImVec2(900, 600));
    ImGui::Begin("chain");
    body();
    for (const ImDrawVert& v : ImGui::GetWindowDrawList()->VtxBuffer) out.insert(v.col);
    ImGui::End();
  });
  return out;
}

TEST(OptionsChainBody, TheLoadingLineIsPlainTextAndAProblemIsInTheDownColour) {
  ChainColors c;
  c.weak = 0xFF010203, c.down = 0xFF040506;
  const struct {
    std::optional<std::string> error;
    bool down;
  } cases[] = {{std::nullopt, false}, {std::string("the broker did not answer"), true}};
  for (const auto& k : cases) {
    OptionsChainState s;
    ChainRequests out;
    const auto colours =
        drawn_colours([&] { options_chain_body(s, nullptr, k.error ? &*k.error : nullptr, {}, {}, c, 0, out); });
    EXPECT_FALSE(colours.count(c.weak)) << "nothing muted without a chain reply";
    EXPECT_EQ(colours.count(c.down), k.down ? 1u : 0u);
  }
}

TEST(OptionsChainBody, TheMiniChartLineIsTheChartBlue) {
  const ThemePalette p = current_theme_palette();
  const ChainColors c = chain_colors_of(p);
  ASSERT_NE(p.info_accent, p.accent);
  const std::pair<double, double> points[] = {{1, 1}, {2, 3}, {3, 2}};
  const auto colours = drawn_colours([&] { paint_mini_line_chart("Smile", points, 0, 0, c); });
  EXPECT_TRUE(colours.count(p.info_accent));
  EXPECT_FALSE(colours.count(p.accent));
}

}  // namespace
}  // namespace qx::app
