// The dense style of menus, popovers and settings pages: drawn by the chrome's own menus
// as well as by the windows above it.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app/chrome/ui_style.hpp"

namespace qx::app {

void apply_compact_ui_style(ImGuiStyle& s) {
  const CompactUiSizes& c = kCompactUi;
  s.ItemSpacing = ImVec2(c.item_spacing_x, c.item_spacing_y);
  s.FramePadding = ImVec2(c.button_padding_x, c.button_padding_y);
  s.WindowPadding = ImVec2(c.menu_margin, c.menu_margin);
  s.IndentSpacing = c.indent;
  s.GrabMinSize = c.icon_inner_width;
}

float compact_frame_padding_y(float text_points) {
  return std::max(kCompactUi.button_padding_y, (kCompactUi.min_item_height - text_points) / 2);
}

CompactUiStyle::CompactUiStyle() {
  ImGuiStyle compact = ImGui::GetStyle();
  apply_compact_ui_style(compact);
  compact.FramePadding.y = compact_frame_padding_y(kCompactUi.body_text);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, compact.ItemSpacing);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, compact.FramePadding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, compact.WindowPadding);
  ImGui::PushStyleVar(ImGuiStyleVar_IndentSpacing, compact.IndentSpacing);
  ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, compact.GrabMinSize);
  // Child windows begun inside take this window's text scale along.
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  scale_ = w->FontWindowScale;
  const float now = ImGui::GetFontSize();
  if (now > 0) ImGui::SetWindowFontScale(scale_ * kCompactUi.body_text / now);
}

CompactUiStyle::~CompactUiStyle() {
  ImGui::SetWindowFontScale(scale_);
  ImGui::PopStyleVar(5);
}

namespace {
thread_local int g_compact_depth = 0;
}  // namespace

CompactUiInForce::CompactUiInForce() {
  ++g_compact_depth;
}

CompactUiInForce::~CompactUiInForce() {
  --g_compact_depth;
}

bool compact_ui_in_force() {
  return g_compact_depth > 0;
}

}  // namespace qx::app
