// The drawing toolbar over each chart, and the chips and tick-trace strips
// over the charts of the main window.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "app/app.hpp"
#include "app/chart/chart_access.hpp"
#include "app/chart/chart_controls.hpp"
#include "app/chart/chart_strips.hpp"
#include "app/chart/toolbar_model.hpp"
#include "app/chart/ui/chart_icons.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/commands/command_state.hpp"
#include "app/panel_menus/chips.hpp"
#include "app/panels/link_change.hpp"
#include "app/trading/ticket_window.hpp"
#include "gui/keyboard_focus.hpp"
#include "sdk/host/draw_state.hpp"
#include "sdk/host/host.hpp"
#include "shell/settings.hpp"

namespace qx::app {
namespace {

constexpr ImGuiWindowFlags kOverlayFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                           ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                           ImGuiWindowFlags_NoNavFocus | ImGuiWindowFlags_NoBackground;

// Every channel (alpha included) times f, rounded.
uint32_t times(uint32_t c, float f) {
  uint32_t out = 0;
  for (int sh = 0; sh < 32; sh += 8) out |= uint32_t(std::min(255.0f, float((c >> sh) & 0xFF) * f + 0.5f)) << sh;
  return out;
}

std::optional<ChartAccess> chart_of(PanelSlot& slot) {
  if (!slot.chart || !slot.host || !slot.host->panel || slot.failure) return std::nullopt;
  return chart_access(*slot.host->panel);
}

bool clicked_any() {
  for (int b = 0; b < ImGuiMouseButton_COUNT; ++b)
    if (ImGui::IsMouseReleased(b) && !ImGui::IsMouseDragPastThreshold(b)) return true;
  return false;
}

// A window of its own for an overlay, so its buttons take the pointer before the panel under it.
bool begin_overlay(const char* id, ImVec2 pos, ImVec2 size) {
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  const bool open = ImGui::Begin(id, nullptr, kOverlayFlags);
  ImGui::PopStyleVar(2);
  return open;
}

// An overlay's controls come in the keyboard's order right after the chart's body.
void follow_chart_body(const PanelSlot& slot) {
  gui::follow_in_tab_order({slot.body_tab_anchor[0], slot.body_tab_anchor[1]});
}

// A window sized to the chips it holds, at `pos`, over the chart under it. Its chips come in
// the keyboard's order right after the chart's body.
bool begin_chip_area(const char* id, ImVec2 pos, const PanelSlot& slot) {
  ImGui::SetNextWindowPos(pos);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
  const bool open = ImGui::Begin(id, nullptr, kOverlayFlags | ImGuiWindowFlags_AlwaysAutoResize);
  ImGui::PopStyleVar(3);
  follow_chart_body(slot);
  return open;
}

ChipColors chip_colors() {
  const ThemePalette pal = current_theme_palette();
  return {pal.text, pal.text_muted, pal.raised_fill, pal.border, pal.accent};
}

}  // namespace

void note_chart_heat_legend(App& app, uint64_t panel, PanelSlot& slot) {
  if (!slot.chart || !slot.host || !slot.host->panel) return;
  std::map<uint64_t, std::string>& legends = chart_controls(app).heat_legends;
  std::optional<std::string> line = chart_heat_legend(*slot.host->panel);
  const auto it = legends.find(panel);
  if (!line) {
    if (it != legends.end()) legends.erase(it);
  } else if (it == legends.end()) {
    legends.emplace(panel, std::move(*line));
  } else if (it->second != *line) {
    it->second = std::move(*line);
  }
}

void chart_drawing_toolbar(App& app, uint64_t panel, PanelSlot& slot, std::array<float, 4> rect) {
  const auto chart = chart_of(slot);
  if (!chart) return;
  ChartControls& cc = chart_controls(app);
  const std::optional<ToolbarInput> input = chart_toolbar_input(*slot.host->panel);
  if (!input) return;
  const std::array<float, 4> box{rect[0], rect[1], rect[0] + rect[2], rect[1] + rect[3]};
  const float size =
      toolbar_button_size(shell::settings_get_string(app.settings, "appearance.drawing_toolbar_size").value_or(""));
  // The chart's status-line block is its header box: the strip starts below it.
  std::optional<float> header;
  if (chart->status_bottom_px) header = *chart->status_bottom_px / std::max(slot.points_to_pixels, 0.1f);
  auto grid = toolbar_grid(box, size, header);
  if (!grid) {
    // too small: the memory and the last width stay as they are
    chart_note_tool_handle(*slot.host->panel, std::nullopt);
    return;
  }
  const ToolbarInput& in = *input;
  ChartControls::ToolbarMemory& mem = cc.toolbars[panel];
  const ImGuiIO& io = ImGui::GetIO();
  std::optional<std::array<float, 2>> pointer;
  if (ImGui::IsMousePosValid()) pointer = std::array<float, 2>{io.MousePos.x, io.MousePos.y};
  const ToolbarFold fold = toolbar_fold(in, pointer, mem.seen, mem.open, clicked_any());
  const ThemePalette pal = current_theme_palette();
  const ImGuiStyle& style = ImGui::GetStyle();
  char id[64];
  if (!fold.open) {
    // Folded to its handle: hovering opens the strip next frame, a click keeps it open.
    cc.toolbar_width = size + 8;
    const std::array<float, 4> handle{grid->x0, grid->y0, grid->x0 + size, grid->y0 + size};
    mem.seen = handle;
    // The open strip is a passing popup: the trade labels keep clear of the folded button only.
    const float ppp = slot.points_to_pixels;
    chart_note_tool_handle(
        *slot.host->panel,
        std::array<float, 4>{(handle[0] - rect[0]) * ppp, (handle[1] - rect[1]) * ppp, size * ppp, size * ppp});
    std::snprintf(id, sizeof id, "##qx-draw-handle%llu", (unsigned long long)panel);
    bool clicked = false;
    if (begin_overlay(id, ImVec2(handle[0], handle[1]), ImVec2(size, size))) {
      follow_chart_body(slot);
      ImDrawList* dl = ImGui::GetWindowDrawList();
      dl->AddRectFilled(ImVec2(handle[0], handle[1]), ImVec2(handle[2], handle[3]), times(pal.panel_fill, 0.86f), 6);
      clicked = ImGui::InvisibleButton("qx-draw-handle", ImVec2(size, size));
      mem.focus_first = clicked && GImGui->ActiveIdSource == ImGuiInputSource_Nav;
      ImGui::RenderNavHighlight(GImGui->LastItemData.Rect, GImGui->LastItemData.ID);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("Drawing tools");
      drawing_tool_icon(dl, handle, 0, ImGui::GetColorU32(ImGuiCol_Text), false);
    }
    ImGui::End();
    mem.open = clicked;
    return;
  }
  mem.open = fold.open_flag;
  cc.toolbar_width = grid->strip_width();
  const std::array<float, 4> strip = grid->strip();
  mem.seen = strip;
  // The strip's window is cut to the chart; so are its buttons' hit areas.
  const ImVec2 wmin(strip[0], strip[1]);
  const ImVec2 wmax(std::min(strip[2], box[2]), std::min(strip[3], box[3]));
  const auto buttons = toolbar_buttons(in);
  gui::TabAnchor remove_all;
  std::snprintf(id, sizeof id, "##qx-draw-strip%llu", (unsigned long long)panel);
  if (begin_overlay(id, wmin, ImVec2(wmax.x - wmin.x, wmax.y - wmin.y))) {
    follow_chart_body(slot);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(ImVec2(strip[0], strip[1]), ImVec2(strip[2], strip[3]), times(pal.panel_fill, 0.86f), 6);
    for (size_t i = 0; i < buttons.size(); ++i) {
      const DrawToolButton& b = buttons[i];
      const auto sq = grid->button(i);
      ImGui::SetCursorScreenPos(ImVec2(sq[0], sq[1]));
      ImGui::PushID(int(i));
      const bool pressed = ImGui::InvisibleButton("qx-draw-tool", ImVec2(size, size));
      if (i == 0 && std::exchange(mem.focus_first, false)) {
        // Opened from the keyboard: the focus goes on from the handle to the first tool.
        ImGui::FocusWindow(ImGui::GetCurrentWindow());
        ImGui::SetFocusID(GImGui->LastItemData.ID, ImGui::GetCurrentWindow());
        GImGui->NavDisableHighlight = false;
      }
      ImGui::RenderNavHighlight(GImGui->LastItemData.Rect, GImGui->LastItemData.ID);
      if (i + 1 == buttons.size()) remove_all = gui::last_item_tab_anchor();
      const bool hovered = ImGui::IsItemHovered();
      ImGui::PopID();
      if (b.active)
        dl->AddRectFilled(ImVec2(sq[0] + 1, sq[1] + 1), ImVec2(sq[2] - 1, sq[3] - 1),
                          ImGui::GetColorU32(ImGuiCol_TextSelectedBg), 4);
      else if (b.enabled && hovered)
        dl->AddRectFilled(ImVec2(sq[0] + 1, sq[1] + 1), ImVec2(sq[2] - 1, sq[3] - 1),
                          ImGui::GetColorU32(ImGuiCol_ButtonHovered), 4);
      uint32_t color = ImGui::GetColorU32(ImGuiCol_Text);
      if (b.active)
        color = b.command == "chart.draw_remove_all" ? current_theme_palette().negative
                                                     : ImGui::GetColorU32(ImGuiCol_CheckMark);
      else if (!b.enabled)
        color = times(color, 0.35f);
      drawing_tool_icon(dl, sq, b.icon, color, b.active);
      // Every button names itself and its keys; remove-all's name stands above it while its
      // question waits to its right, so the question's buttons stay in sight.
      if (hovered && b.active && b.command == "chart.draw_remove_all")
        ImGui::SetNextWindowPos(ImVec2(sq[0], sq[1] - 4), ImGuiCond_Always, ImVec2(0, 1));
      if (hovered) ImGui::SetTooltip("%s", toolbar_tooltip(b, app.key_bindings).c_str());
      if (pressed && b.enabled) app.ui_actions.push_back(ui_panel_command(std::string(b.command), panel));
    }
  }
  ImGui::End();
  (void)style;
  if (in.remove_all_pending) {
    const auto sq = grid->button(buttons.size() - 1);
    std::snprintf(id, sizeof id, "##qx-draw-confirm%llu", (unsigned long long)panel);
    ImGui::SetNextWindowPos(ImVec2(sq[2] + 8, sq[1] - 4));
    // In the popup frame, whatever the panel's own window draws under.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImGui::GetStyleColorVec4(ImGuiCol_PopupBg));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6);
    ImGui::Begin(id, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoFocusOnAppearing);
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    // Its buttons come in the keyboard's order right after the remove-all button.
    gui::follow_in_tab_order(remove_all);
    delete_all_drawings_prompt(in.drawings, panel, app.ui_actions);
    ImGui::End();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
  }
}

namespace {

// Drawn this frame in the window the strips are drawn in: a chart torn out into a
// native window of its own has its body's place in that window's points.
bool shown_here(const App& app, const PanelSlot& slot) {
  return slot.shown_frame == app.frame_counter && slot.shown_context == ImGui::GetCurrentContext();
}

}  // namespace

void chart_chips_pass(App& app) {
  ChartControls& cc = chart_controls(app);
  const ChipColors colors = chip_colors();
  for (auto& [id, slot] : app.panels) {
    // Only a chart panel has overlays to show (a stand-in drawn under the chart's kind has none).
    const auto chart = chart_of(slot);
    if (!chart || !shown_here(app, slot)) continue;
    const std::vector<core::JsonValue>& indicators = chart_chip_indicators(chart->strips);
    const std::vector<ChartChip> chips = chart_overlay_chips(chart->strips);
    if (chips.empty() && indicators.empty()) {
      chart_note_chip_area(*slot.host->panel, std::nullopt);
      continue;
    }
    const std::array<float, 4> rect = slot.rect;
    // Clear of this chart's own toolbar (open or folded); the last drawn one's width before it has one.
    float toolbar_w = cc.toolbar_width;
    if (auto t = cc.toolbars.find(id); t != cc.toolbars.end() && t->second.seen)
      toolbar_w = (*t->second.seen)[2] - (*t->second.seen)[0];
    const auto origin = chip_strip_origin(rect, toolbar_w, chart->status_bottom_px, slot.points_to_pixels);
    std::vector<OverlayChip> overlays;
    overlays.reserve(chips.size());
    for (const ChartChip& c : chips) overlays.push_back({c.off_patch, c.card, std::string(c.label)});
    char wid[48];
    std::snprintf(wid, sizeof wid, "##qx-chips%llu", (unsigned long long)id);
    ChipsOut out;
    if (begin_chip_area(wid, ImVec2(origin[0], origin[1]), slot)) {
      // The strip lays its chips out within the chart's width in points.
      draw_chart_chips(overlays, indicators, rect[2] - rect[0], colors, out);
      const float ppp = slot.points_to_pixels;
      const ImVec2 at = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
      chart_note_chip_area(*slot.host->panel, std::array<float, 4>{(at.x - rect[0]) * ppp, (at.y - rect[1]) * ppp,
                                                                   size.x * ppp, size.y * ppp});
    } else {
      chart_note_chip_area(*slot.host->panel, std::nullopt);
    }
    ImGui::End();
    if (out.patch) apply_ui_action(app, ui_panel_patch(std::move(*out.patch), id));
    if (out.open_indicators) {
      command_state(app).indicators_window_panel = id;
      command_state(app).indicators_window_search.clear();
    }
    if (out.popover) request_chart_popover(app, {*out.popover, id, origin[0], origin[1] + 24, 0, {}});
  }
}

void chart_tick_trace_pass(App& app) {
  struct Strip {
    uint64_t panel;
    std::array<float, 2> origin;
    shell::BarType bars;
    const PanelSlot* slot;
  };
  std::vector<Strip> strips;
  for (auto& [id, slot] : app.panels) {
    const auto chart = chart_of(slot);
    if (!chart || !shown_here(app, slot)) continue;
    if (!tick_trace_strip_wanted(chart->strips)) continue;
    const sdk::DrawState& d = *chart->draw;
    if (!d.has_pane) continue;
    const auto& p = d.view.plot;
    const auto origin =
        tick_trace_strip_origin({slot.rect[0], slot.rect[1]}, slot.points_to_pixels, {p.x, p.w, p.y, p.h});
    strips.push_back({id, origin, panel_shown_bars(app, id).value_or(shell::BarType{}), &slot});
  }
  const ChipColors colors = chip_colors();
  for (const Strip& s : strips) {
    char wid[48];
    std::snprintf(wid, sizeof wid, "##qx-tt-frames%llu", (unsigned long long)s.panel);
    std::optional<shell::BarType> chosen;
    if (begin_chip_area(wid, ImVec2(s.origin[0], s.origin[1]), *s.slot)) chosen = bar_length_chips(s.bars, colors);
    ImGui::End();
    // The length already shown applies nothing.
    if (chosen && !(*chosen == s.bars)) apply_ui_action(app, ui_set_bar_type(*chosen, s.panel));
  }
}

}  // namespace qx::app
