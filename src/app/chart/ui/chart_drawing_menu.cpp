// The drawing menu: opened by a click on a drawing or for a drawing by id,
// kept open across frames with its edit texts, closed by Escape, a press
// outside it after its first frame, or its delete; every edit is written into
// the chart's drawings as it happens.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "app/app.hpp"
#include "app/chart/chart_access.hpp"
#include "app/chart/chart_controls.hpp"
#include "app/chart/chart_popups.hpp"
#include "app/chart/drawing_menu.hpp"
#include "app/panel_menus/drawing_card.hpp"
#include "app/start/clock.hpp"
#include "app/windows/feature_windows.hpp"
#include "scene/nav/drawing.hpp"
#include "sdk/host/draw_state.hpp"
#include "sdk/host/host.hpp"

namespace qx::app {
namespace {

sdk::DrawState* draw_of(App& app, uint64_t id) {
  auto it = app.panels.find(id);
  if (it == app.panels.end() || it->second.kind != "chart" || !it->second.host || !it->second.host->panel ||
      it->second.failure)
    return nullptr;
  auto a = chart_access(*it->second.host->panel);
  return a ? a->draw : nullptr;
}

void repaint(App& app, uint64_t id) {
  if (auto it = app.panels.find(id); it != app.panels.end()) it->second.needs_paint = true;
}

const scene::Drawing* find(const sdk::DrawState& d, uint64_t id) {
  for (const scene::Drawing& x : d.set.items)
    if (x.id == id) return &x;
  return nullptr;
}

}  // namespace

void drawing_menu_pass(App& app, ChartControls& cc) {
  // A click at a point: the drawing under it, if any, opens the menu.
  if (auto r = std::exchange(cc.drawing_menu_at, std::nullopt))
    if (sdk::DrawState* d = draw_of(app, r->panel)) {
      if (auto hit = sdk::drawstate_hover_hit(*d, r->px, r->py)) {
        d->selected = hit->id;
        cc.drawing_menu = DrawingMenuState{{}, {}, {}, r->panel, hit->id, r->x, r->y, app.frame_counter};
      }
      repaint(app, r->panel);
    }
  // A drawing by id: at the pointer, or at (430, 180) before the pointer was ever over the window.
  if (auto r = std::exchange(cc.drawing_menu_for, std::nullopt)) {
    const ImGuiIO& io = ImGui::GetIO();
    const bool known = ImGui::IsMousePosValid(&io.MousePos);
    cc.drawing_menu = DrawingMenuState{{},
                                       {},
                                       {},
                                       r->first,
                                       r->second,
                                       known ? io.MousePos.x : 430.0f,
                                       known ? io.MousePos.y : 180.0f,
                                       app.frame_counter};
  }
  if (!cc.drawing_menu) return;
  DrawingMenuState m = std::move(*cc.drawing_menu);
  cc.drawing_menu.reset();
  sdk::DrawState* d = draw_of(app, m.panel);
  const scene::Drawing* drawing = d ? find(*d, m.drawing) : nullptr;
  if (!drawing) return;  // the chart or the drawing is gone: the menu closes
  const DrawingEdit before = drawing_edit_of(*drawing);
  // The card edits this frame's copies of the drawing; they are written back below.
  DrawingCardIo io;
  io.kind = uint8_t(drawing->kind);
  io.note = before.note;
  io.opened_frame = m.opened_frame;
  io.frame = app.frame_counter;
  io.template_name = std::move(m.style_name);
  if (m.levels.empty()) m.levels = level_list_text(before.levels);
  io.level_text = std::move(m.levels);
  io.style = before.style;
  io.levels = before.levels;
  io.locked = before.option != 0;
  // The look's ten colours once one is applied, else the built-in ones.
  const std::array<uint32_t, 10> palette = scene::drawing_palette();
  io.swatches = palette[0] != 0 ? std::span<const uint32_t>(palette) : std::span<const uint32_t>(kBuiltinSwatches);
  for (const auto& [n, s] : d->named_styles) io.templates.push_back(n);
  io.alerts_following = alerts_following_drawing(app, m.panel, m.drawing);
  ImGui::SetNextWindowPos(ImVec2(m.x, m.y), ImGuiCond_Always);
  ImGui::Begin("qx-draw-menu", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize);
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  // Kept inside the free area, before any row is placed: the menu is where it was asked for
  // unless that would cut it at the window's strips or edges. The toolkit fits the menu to its
  // rows over its first frames, so only a size two frames agree on moves it.
  const ImVec2 now_size = ImGui::GetWindowSize();
  const std::array<float, 2> size{now_size.x, now_size.y};
  if (cc.free_area[2] > 0 && cc.free_area[3] > 0 && size == m.seen_size) {
    const std::array<float, 2> at = menu_inside_area({m.x, m.y}, size, cc.free_area);
    if (at[0] != m.x || at[1] != m.y) ImGui::SetWindowPos(ImVec2(at[0], at[1]));
  }
  m.seen_size = size;
  drawing_properties_popup(io);
  DrawingEdit edit = before;
  edit.note = io.note;
  edit.style = io.style;
  edit.option = io.locked ? 1 : 0;
  edit.levels = io.levels;
  m.style_name = std::move(io.template_name);
  m.levels = std::move(io.level_text);
  std::optional<DrawingMenuAction> action;
  if (io.action) action = DrawingMenuAction(uint8_t(*io.action));
  const std::string name = io.action_name;
  bool close = io.close;
  const bool over = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByPopup |
                                           ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  ImGui::End();
  bool pressed = false;
  for (int b = 0; b < ImGuiMouseButton_COUNT; ++b) pressed = pressed || ImGui::IsMouseClicked(b);
  close = close || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false) ||
          (m.opened_frame < app.frame_counter && pressed && !over);
  const DrawingMenuOutcome out = drawing_menu_apply(*d, m.drawing, before, edit, action, name);
  if (out.toast) push_toast(app.toasts, *out.toast, clock_now_ns());
  if (out.written) repaint(app, m.panel);
  // The alert editor opens on a new alert whose level follows the line.
  if (action == DrawingMenuAction::CreateAlert) alert_from_drawing(app, m.panel, m.drawing);
  if (!close && !out.closes) cc.drawing_menu = std::move(m);
}

}  // namespace qx::app
