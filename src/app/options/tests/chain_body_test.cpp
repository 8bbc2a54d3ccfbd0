// The options chain body's colours, read from what it draws: the loading line as plain
// text, a problem in the down colour, and the mini charts' line in the chart blue.
#include <gtest/gtest.h>

#include <set>

#include <imgui_internal.h>

#include "app/options/ui/chain_body.hpp"
#include "app/windows/tests/imgui_test_context.hpp"
#include "macro/quotes/board.hpp"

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

// A chain of 61 strikes (70 to 130) on one expiry, the price at 100.
macro::ChainSnapshot long_chain(int64_t now_ms) {
  macro::ChainSnapshot s;
  for (int k = 70; k <= 130; ++k)
    for (bool call : {true, false}) {
      macro::OptionContract c;
      c.expiry = "2025-01-17", c.strike = k, c.call = call;
      c.symbol = "XYZ   250117" + std::string(call ? "C" : "P") + std::to_string(k);
      s.chain.contracts.push_back(c);
    }
  macro::ExpiryStats e;
  e.expiry = "2025-01-17";
  e.years_to_expiry = 0.1;
  s.analysis.expiries.push_back(e);
  s.analysis.spot = 100;
  s.chain.retrieved_at_ms = now_ms;
  return s;
}

// The two header rows are rows of the grid: once the table has centred itself on the
// at-the-money strike they have scrolled away with the strikes above it.
TEST(OptionsChainBody, TheHeaderRowsScrollAwayWithTheRowsAboveTheCentredStrike) {
  constexpr int64_t kNow = 1'736'000'000'000;
  const macro::ChainSnapshot snap = long_chain(kNow);
  OptionsChainState s;
  s.underlying = "XYZ";
  s.strikes_each_side = 30;
  const ChainColors c = chain_colors_of(current_theme_palette());
  test::ImGuiTestContext ui;
  ImGuiTable* table = nullptr;
  for (int frame = 0; frame < 4; ++frame)
    ui.frame([&] {
      ImGui::SetNextWindowSize(ImVec2(1200, 760));
      ImGui::Begin("chain");
      ChainRequests out;
      options_chain_body(s, &snap, nullptr, {}, {}, c, kNow, out);
      ImGuiContext& g = *ImGui::GetCurrentContext();
      for (int i = 0; i < g.Tables.GetMapSize(); ++i)
        if (ImGuiTable* t = g.Tables.TryGetMapData(i); t && t->ColumnsCount == 29) table = t;
      ImGui::End();
    });
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(s.scroll_key.starts_with("XYZ/")) << "centred once on the at-the-money strike";
  EXPECT_GT(table->InnerWindow->Scroll.y, 0.0f);
  EXPECT_EQ(table->FreezeRowsCount, 0) << "no row stays fixed at the top";
}

}  // namespace
}  // namespace qx::app
