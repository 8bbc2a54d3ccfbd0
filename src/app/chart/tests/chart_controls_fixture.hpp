#pragma once
// The chart controls inside a headless App on the practice feed: the fixture the chart
// controls tests share.
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>

#include "app/chart/chart_access.hpp"
#include "app/chart/chart_controls.hpp"
#include "app/chrome/app_chrome.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/commands/commands.hpp"
#include "app/commands/ui_actions.hpp"
#include "app/panel_menus/control_log.hpp"
#include "app/panels/link_change.hpp"
#include "app/panels/load_indicators.hpp"
#include "app/panels/tab_body.hpp"
#include "app/settings/popover_cards.hpp"
#include "app/settings/row_widgets.hpp"
#include "app/tests/glyph_contrast.hpp"
#include "app/tests/headless_app.hpp"
#include "app/tests/test_panels.hpp"
#include "app/trading/ticket_window.hpp"
#include "app/trading/trade_desk.hpp"
#include "app/windows/feature_windows_state.hpp"
#include "gui/input.hpp"
#include "gui/keyboard_focus.hpp"
#include "scene/style.hpp"
#include "sdk/host/draw_state.hpp"
#include "sdk/host/host.hpp"
#include "sdk/panels/chart/panel_chart.hpp"
#include "sdk/panels/chart/panel_parts.hpp"
#include "sdk/panels/dom/dom_panel.hpp"
#include "shell/file_write.hpp"
#include "shell/layout.hpp"
#include "shell/settings.hpp"

namespace qx::app::test {
namespace {

class ChartControlsApp : public HeadlessApp {
 protected:
  void start_practice() {
    StartOptions o;
    o.practice = true;
    start(o);
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Enter] = 257;
    io.KeyMap[ImGuiKey_Escape] = 256;
    frames_until_connected();
    for (int i = 0; i < 4; ++i) frame();
    ASSERT_FALSE(charts().empty());
  }
  std::vector<uint64_t> charts() {
    std::vector<uint64_t> out;
    for (auto& [id, slot] : app->panels)
      if (slot.chart && slot.host && chart_access(*slot.host->panel)) out.push_back(id);
    return out;
  }
  sdk::DrawState* draw(uint64_t id) {
    PanelSlot& s = app->panels.at(id);
    if (!s.host) return nullptr;
    auto a = chart_access(*s.host->panel);
    return a ? a->draw : nullptr;
  }
  std::optional<ToolbarInput> toolbar(uint64_t id) { return chart_toolbar_input(*app->panels.at(id).host->panel); }
  // Frames whose keys go through the keyboard focus as the program's own loop hands them.
  void keys_by_focus() {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Tab] = GLFW_KEY_TAB;
    io.KeyMap[ImGuiKey_Space] = GLFW_KEY_SPACE;
  }
  void kframe(const std::vector<gui::InputEvent>& events) {
    gui::RawInput in;
    in.events = events;
    focus.decide(in);
    gui::imgui_apply_input(in);
    focus.before_new_frame();
    ImGui::NewFrame();
    focus.after_new_frame();
    ++tk.frames;
    app->before_frame(tk);
    app->update(tk);
    tk.drops.clear();
    focus.before_render();
    ImGui::EndFrame();
  }
  void press(int code, int mods = 0) {
    gui::InputEvent e{gui::InputKind::Key};
    e.code = code, e.mods = mods, e.down = true;
    kframe({e});
    e.down = false;
    kframe({e});
    for (int i = 0; i < 4; ++i) kframe({});
  }
  gui::KeyboardFocus focus;
  // Runs `body` inside a 500 x 400 window of a GUI context of its own, as a floating
  // window's native window draws, with the main context's look; the context is the
  // caller's to destroy, and the main context is current again afterwards.
  template <class F>
  ImGuiContext* draw_in_own_context(const char* window, F body) {
    ImGuiContext* main = ImGui::GetCurrentContext();
    const ImGuiStyle style = ImGui::GetStyle();
    ImGuiContext* own = ImGui::CreateContext(ImGui::GetIO().Fonts);
    ImGui::SetCurrentContext(own);
    ImGui::GetStyle() = style;
    ImGui::GetIO().DisplaySize = ImVec2(500, 400);
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(500, 400));
    ImGui::Begin(window, nullptr, ImGuiWindowFlags_NoDecoration);
    body();
    ImGui::End();
    ImGui::EndFrame();
    ImGui::SetCurrentContext(main);
    return own;
  }
  // A frame with the pointer at (x, y) in window points, the left button as given.
  void frame_at(float x, float y, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x, y);
    io.MouseDown[0] = down;
    frame();
  }
  void click(float x, float y) {
    frame_at(x, y, false);
    frame_at(x, y, true);
    frame_at(x, y, false);
  }
  // A horizontal line placed with the chart's selected tool, as a click on its
  // plot places it (without a renderer the chart lays out no plot to click on).
  void place_line(uint64_t id, double price) {
    sdk::DrawState& d = *draw(id);
    ASSERT_EQ(d.active_tool, uint8_t(scene::DrawingKind::HLine));
    sdk::drawstate_add_hline(d, 1'767'571'200'000'000'000, price);
    d.active_tool = sdk::kNoTool;
    sdk::drawstate_commit_undo(d);
  }
  // A retracement with no stored levels, added to the chart's drawings.
  scene::Drawing& add_fib(sdk::DrawState& d, uint64_t id) {
    scene::Drawing fib;
    fib.id = id;
    fib.kind = scene::DrawingKind::Fib;
    fib.t0 = 1'767'571'200'000'000'000, fib.t1 = fib.t0 + 3'600'000'000'000;
    fib.p0 = 6'400'000, fib.p1 = 6'500'000;
    d.set.items.push_back(fib);
    return d.set.items.back();
  }
  // Clicks the drawing menu's control of this label once the menu settled inside the
  // window (within its first frames); false when the menu shows no such control.
  bool press_in_menu(std::string_view label) {
    frame();
    frame();
    std::vector<ControlRect> log;
    set_control_log(&log);
    frame();
    set_control_log(nullptr);
    const auto r = std::find_if(log.begin(), log.end(), [&](const auto& c) { return c.label == label; });
    if (r == log.end()) return false;
    click((r->x0 + r->x1) / 2, (r->y0 + r->y1) / 2);
    return true;
  }
  // A horizontal line on the chart, its menu asked for before the pointer was ever over the
  // window (so at (430, 180)) and opened by one frame.
  uint64_t line_with_its_menu(uint64_t chart) {
    const uint64_t id = sdk::drawstate_add_hline(*draw(chart), 1'767'571'200'000'000'000, 6'450'000);
    frame();
    ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    chart_controls(*app).drawing_menu_for = {{chart, id}};
    frame();
    return id;
  }
  // The chart that shares its instrument with another chart, and that other.
  std::pair<uint64_t, uint64_t> same_instrument_pair() {
    auto ids = charts();
    for (size_t i = 0; i < ids.size(); ++i)
      for (size_t j = i + 1; j < ids.size(); ++j)
        if (shell::layout_panel_instrument(app->layout, ids[i]) == shell::layout_panel_instrument(app->layout, ids[j]))
          return {ids[i], ids[j]};
    return {0, 0};
  }
};

}  // namespace
}  // namespace qx::app::test
