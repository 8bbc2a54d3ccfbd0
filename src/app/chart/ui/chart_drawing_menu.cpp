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
#include "app/chart/drawing_menu.hpp"
#include "app/start/clock.hpp"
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

// The body: the rows the kind offers, each writing into the edit copy; the chosen action and its style name.
void menu_body(DrawingMenuState& m, DrawingEdit& e, uint8_t kind, const std::vector<std::string>& named,
               std::optional<DrawingMenuAction>& action, std::string& name, bool& close) {
  const DrawingKindRows rows = drawing_kind_rows(kind);
  char buf[256];
  std::snprintf(buf, sizeof buf, "%s", m.note.c_str());
  ImGui::SetNextItemWidth(240);
  if (ImGui::InputTextWithHint("Note", "A note on this drawing", buf, sizeof buf)) m.note = buf;
  e.note = m.note;
  float rgba[4] = {float(e.style.color & 0xFF) / 255, float((e.style.color >> 8) & 0xFF) / 255,
                   float((e.style.color >> 16) & 0xFF) / 255, float((e.style.color >> 24) & 0xFF) / 255};
  if (ImGui::ColorEdit4("Colour", rgba, ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_AlphaBar)) {
    e.style.color = 0;
    for (int i = 0; i < 4; ++i)
      e.style.color |= uint32_t(std::lround(std::clamp(rgba[i], 0.0f, 1.0f) * 255)) << (8 * i);
  }
  ImGui::SameLine();
  ImGui::SetNextItemWidth(120);
  ImGui::SliderFloat("Width", &e.style.width, 0.5f, 6.0f, "%.1f");
  int dash = e.style.dash;
  ImGui::RadioButton("Solid", &dash, 0);
  ImGui::SameLine();
  ImGui::RadioButton("Dashed", &dash, 1);
  ImGui::SameLine();
  ImGui::RadioButton("Dotted", &dash, 2);
  e.style.dash = uint8_t(dash);
  auto flag = [](const char* label, uint8_t& v) {
    bool b = v != 0;
    if (ImGui::Checkbox(label, &b)) v = b ? 1 : 0;
  };
  if (rows.extend) {
    flag("Extend left", e.style.extend_left);
    ImGui::SameLine();
    flag("Extend right", e.style.extend_right);
  }
  if (rows.fill) flag("Fill", e.style.fill);
  flag("Labels", e.style.labels);
  flag("Locked", e.option);
  if (rows.levels) {
    std::snprintf(buf, sizeof buf, "%s", m.levels.c_str());
    ImGui::SetNextItemWidth(240);
    if (ImGui::InputText("Levels", buf, sizeof buf)) m.levels = buf;
    e.levels = parse_level_list(m.levels);
  }
  ImGui::Separator();
  if (ImGui::Button("Bring to front")) action = DrawingMenuAction::BringToFront;
  ImGui::SameLine();
  if (ImGui::Button("Delete")) action = DrawingMenuAction::Delete;
  ImGui::SameLine();
  if (ImGui::Button("Close")) close = true;
  if (ImGui::Button("Use for new drawings of this kind")) action = DrawingMenuAction::DefaultStyle;
  std::snprintf(buf, sizeof buf, "%s", m.style_name.c_str());
  ImGui::SetNextItemWidth(160);
  if (ImGui::InputTextWithHint("##style-name", "Style name", buf, sizeof buf)) m.style_name = buf;
  ImGui::SameLine();
  if (ImGui::Button("Save style")) {
    action = DrawingMenuAction::SaveStyleAs;
    name = m.style_name;
  }
  for (const std::string& n : named) {
    ImGui::PushID(n.c_str());
    if (ImGui::SmallButton(n.c_str())) {
      action = DrawingMenuAction::OpenStyle;
      name = n;
    }
    ImGui::SameLine();
    if (ImGui::SmallButton("x")) {
      action = DrawingMenuAction::RemoveStyle;
      name = n;
    }
    ImGui::PopID();
  }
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
  DrawingEdit edit = before;
  if (m.note.empty() && m.opened_frame == app.frame_counter) m.note = before.note;
  if (m.levels.empty()) m.levels = level_list_text(before.levels);
  std::vector<std::string> named;
  for (const auto& [n, s] : d->named_styles) named.push_back(n);
  std::optional<DrawingMenuAction> action;
  std::string name;
  bool close = false;
  ImGui::SetNextWindowPos(ImVec2(m.x, m.y), ImGuiCond_Always);
  ImGui::Begin("qx-draw-menu", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize);
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  menu_body(m, edit, uint8_t(drawing->kind), named, action, name, close);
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
  if (action == DrawingMenuAction::OpenStyle) m.levels.clear();
  if (!close && !out.closes) cc.drawing_menu = std::move(m);
}

}  // namespace qx::app
