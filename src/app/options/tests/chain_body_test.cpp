// The options chain body's colours, read from what it draws: the loading line as plain
// text, a problem in the down colour, and the mini charts' line: the chart blue, one polyline;
// and where the strike table opens.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <utility>
#include <vector>

#include <GLFW/glfw3.h>
#include <imgui_internal.h>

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

// The Underlying box edits the text itself: an underlying handed in by a command, longer
// than any fixed field buffer, is neither cut by drawing the box nor loaded cut.
TEST(OptionsChainBody, TheUnderlyingBoxKeepsALongTextWholeAndEnterLoadsIt) {
  test::ImGuiTestContext ui;
  OptionsChainState s;
  const std::string name(80, 'q');
  s.edit = name + " : a note";
  const ChainColors c;
  ChainRequests out;
  const auto step = [&](bool focus) {
    out = ChainRequests{};
    ui.frame([&] {
      ImGui::SetNextWindowSize(ImVec2(900, 600));
      ImGui::Begin("chain");
      if (focus) ImGui::SetKeyboardFocusHere();  // the box takes the keys
      options_chain_body(s, nullptr, nullptr, {}, {}, c, 0, out);
      ImGui::End();
    });
  };
  step(false);
  EXPECT_EQ(s.edit, name + " : a note") << "drawn, the box keeps the whole text";
  step(true);
  step(false);
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_Enter] = 301;
  io.KeysDown[301] = true;
  step(false);
  io.KeysDown[301] = false;
  ASSERT_TRUE(out.underlying) << "Enter loads";
  EXPECT_EQ(*out.underlying, std::string(80, 'Q')) << "the whole text before its ':', trimmed and upper-cased";
  EXPECT_EQ(s.edit, name + " : a note");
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

// The chart's line is one open polyline through the points mapped into the plot rectangle
// (8 in from the sides, 18 from the top and bottom), not a segment per pair of points: the
// reference strokes that polyline itself, in another colour, and the vertices must agree.
TEST(OptionsChainBody, TheMiniChartLineIsOneOpenPolylineThroughThePlotPoints) {
  ChainColors c;
  c.chart_line = 0xFF0000F1;
  const uint32_t reference = 0xFF0000F2;
  const std::pair<double, double> points[] = {{90, -2}, {100, 5}, {110, -2}, {120, 1}};
  std::vector<std::pair<float, float>> ours, theirs;
  test::ImGuiTestContext ui;
  ui.frame([&] {
    ImGui::SetNextWindowSize(ImVec2(900, 600));
    ImGui::Begin("chain");
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    paint_mini_line_chart("Payoff", points, 0, 0, c);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float L = p0.x + 8, R = p0.x + 300 - 8, T = p0.y + 18, B = p0.y + 110 - 18;
    for (const auto& [x, y] : points)
      dl->PathLineTo(ImVec2(L + float((x - 90) / 30) * (R - L) + 0.5f, B - float((y + 2) / 7) * (B - T) + 0.5f));
    dl->PathStroke(reference, ImDrawFlags_None, 1.5f);
    for (const ImDrawVert& v : dl->VtxBuffer) {
      if (v.col == c.chart_line) ours.emplace_back(v.pos.x, v.pos.y);
      if (v.col == reference) theirs.emplace_back(v.pos.x, v.pos.y);
    }
    ImGui::End();
  });
  ASSERT_FALSE(theirs.empty());
  ASSERT_EQ(ours.size(), theirs.size()) << "a segment per pair of points draws each joint twice";
  for (size_t i = 0; i < ours.size(); ++i) {
    EXPECT_NEAR(ours[i].first, theirs[i].first, 0.01f) << i;
    EXPECT_NEAR(ours[i].second, theirs[i].second, 0.01f) << i;
  }
}

// A chain of SPY for 2025-01-17 at a spot of 450.2, fetched at `kNow`: `strikes` strikes
// 2.5 apart from `first`, a call and a put at each, named by `symbol` (strike index, call).
constexpr int64_t kNow = 1'736'000'000'000;
macro::ChainSnapshot spy_chain(int strikes, const std::function<std::string(int, bool)>& symbol, double first = 400) {
  macro::ChainSnapshot snap;
  for (int i = 0; i < strikes; ++i)
    for (bool call : {true, false}) {
      macro::OptionContract c;
      c.expiry = "2025-01-17", c.strike = first + 2.5 * i, c.call = call;
      c.symbol = symbol(i, call);
      snap.chain.contracts.push_back(c);
    }
  macro::ExpiryStats st;
  st.expiry = "2025-01-17";
  st.years_to_expiry = 0.1;
  snap.analysis.expiries.push_back(st);
  snap.analysis.spot = 450.2;
  snap.chain.retrieved_at_ms = kNow;
  return snap;
}

// A chain wider than its window opens with the at-the-money strike cell in the middle of
// the table both ways: the put side and the strike column are not left off to the right.
TEST(OptionsChainBody, TheTableCentresTheAtTheMoneyStrikeCellSideways) {
  test::ImGuiTestContext ui;
  const int64_t now = kNow;
  const macro::ChainSnapshot snap =
      spy_chain(41, [](int i, bool call) { return "SPY" + std::to_string(i) + (call ? "C" : "P"); });
  OptionsChainState s;
  s.strikes_each_side = 20;
  const ChainColors c;
  ChainRequests out;
  // Frames while the body asks for another one, then one more for the scroll to land.
  for (int i = 0; i < 100 && (i == 0 || out.again); ++i) {
    out = ChainRequests{};
    for (int k = 0; k < 2; ++k)
      ui.frame([&] {
        ImGui::SetNextWindowSize(ImVec2(600, 700));
        ImGui::Begin("chain");
        options_chain_body(s, &snap, nullptr, {}, {}, c, now, out);
        ImGui::End();
      });
  }
  const ImGuiTable* table = nullptr;
  ImGuiContext& g = *ImGui::GetCurrentContext();
  for (int i = 0; i < g.Tables.GetMapSize(); ++i)
    if (const ImGuiTable* t = g.Tables.TryGetMapData(i); t && t->ColumnsCount == 29) table = t;
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(s.scroll_key, "SPY/2025-01-17");
  const ImGuiTableColumn& strike = table->Columns[14];
  const float column_mid = (strike.MinX + strike.MaxX) / 2;
  const float view_mid = (table->InnerClipRect.Min.x + table->InnerClipRect.Max.x) / 2;
  EXPECT_GT(table->InnerWindow->Scroll.x, 0.0f);
  EXPECT_NEAR(column_mid, view_mid, strike.MaxX - strike.MinX) << "the strike cell centred sideways";
}

// A contract's cells are reached with Tab like any other control and open the contract
// with Space or Enter, as a click does: the call's cells left of the strike, the put's right.
TEST(OptionsChainBody, TabReachesAContractCellAndSpaceOrEnterOpensIt) {
  const int64_t now = kNow;
  // One strike, 450, a little under the spot.
  const macro::ChainSnapshot snap = spy_chain(
      1, [](int, bool call) { return std::string(call ? "SPY   250117C00450000" : "SPY   250117P00450000"); }, 450);
  const ChainColors c;
  const struct {
    int key;
    bool call;
  } cases[] = {{GLFW_KEY_SPACE, true}, {GLFW_KEY_ENTER, true}, {GLFW_KEY_ENTER, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.key == GLFW_KEY_SPACE ? "Space" : "Enter");
    SCOPED_TRACE(k.call ? "call" : "put");
    test::ImGuiTestContext ui;
    ImGuiIO& io = ImGui::GetIO();
    const int map[][2] = {
        {ImGuiKey_Tab, GLFW_KEY_TAB}, {ImGuiKey_Space, GLFW_KEY_SPACE}, {ImGuiKey_Enter, GLFW_KEY_ENTER}};
    for (const auto& m : map) io.KeyMap[m[0]] = m[1];
    gui::KeyboardFocus focus;
    OptionsChainState s;
    ChainRequests out;
    std::optional<std::string> opened;
    const auto frame_with = [&](std::vector<gui::InputEvent> events) {
      test::frame_with_focus(focus, std::move(events), [&] {
        out = ChainRequests{};
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1200, 700));
        ImGui::Begin("chain");
        options_chain_body(s, &snap, nullptr, {}, {}, c, now, out);
        ImGui::End();
        if (out.open_contract) opened = out.open_contract;
      });
    };
    const auto press = [&](int key) {
      frame_with({gui::key_event(key, true, false, 0)});
      frame_with({gui::key_event(key, false, false, 0)});
      frame_with({});
      frame_with({});
    };
    for (int i = 0; i < 4; ++i) frame_with({});
    // Tab on until the focus frame stands in the wanted side's columns of the table.
    ImGuiContext& g = *GImGui;
    bool reached = false;
    for (int i = 0; i < 80 && !reached; ++i) {
      press(GLFW_KEY_TAB);
      const ImGuiTable* table = nullptr;
      for (int t = 0; t < g.Tables.GetMapSize(); ++t)
        if (const ImGuiTable* x = g.Tables.TryGetMapData(t); x && x->ColumnsCount == 29) table = x;
      ASSERT_NE(table, nullptr);
      if (!g.NavWindow || g.NavWindow != table->InnerWindow || g.NavId == 0) continue;
      const ImRect r = ImGui::WindowRectRelToAbs(g.NavWindow, g.NavWindow->NavRectRel[0]);
      const float x = (r.Min.x + r.Max.x) / 2;
      const ImGuiTableColumn& first = table->Columns[k.call ? 0 : 15];
      const ImGuiTableColumn& last = table->Columns[k.call ? 13 : 28];
      reached = first.MinX <= x && x <= last.MaxX;
    }
    ASSERT_TRUE(reached) << "Tab never gave a contract cell the focus frame";
    EXPECT_FALSE(opened) << "reaching a cell opens nothing";
    press(k.key);
    const char* symbol = k.call ? "SPY   250117C00450000" : "SPY   250117P00450000";
    ASSERT_TRUE(opened) << "the key opens the focused contract";
    EXPECT_EQ(*opened, symbol);
    EXPECT_EQ(s.contract, std::optional<std::string>(symbol));
  }
}

}  // namespace
}  // namespace qx::app
