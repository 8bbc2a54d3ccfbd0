#include "app/panel_menus/strip_controls.hpp"

#include <imgui.h>

#include <optional>
#include <string>

#include "app/chrome/ui_style.hpp"
#include "app/panel_menus/control_log.hpp"
#include "gui/hover.hpp"

namespace qx::app {

namespace {
thread_local float row_right = 0;
}  // namespace

void set_row_right(float x) {
  row_right = x;
}

void wrap_for(float width) {
  if (row_right <= 0) return;
  const ImGuiStyle& st = ImGui::GetStyle();
  const float line_start = ImGui::GetWindowPos().x + ImGui::GetCursorStartPos().x - ImGui::GetScrollX();
  const float x = ImGui::GetCursorScreenPos().x;
  if (x + width > row_right && x > line_start + st.ItemSpacing.x + 8) ImGui::NewLine();
}

namespace {
// The hover text, logged as "hover:<text>" for the tests that read it.
void say_hover(std::string_view tip) {
  gui::wrapped_tooltip(tip);
  log_control("hover:" + std::string(tip));
}
}  // namespace

void hover_text(std::string_view tip) {
  if (!tip.empty() && ImGui::IsItemHovered()) say_hover(tip);
}

bool toggle_button(std::string_view label, bool on, std::string_view tip) {
  const std::string text(label);
  wrap_for(ImGui::CalcTextSize(text.c_str(), nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x);
  if (on) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
  const bool clicked = ImGui::Button(text.c_str());
  if (on) ImGui::PopStyleColor();
  log_control(text);
  hover_text(tip);
  ImGui::SameLine();
  return clicked;
}

void submenu_entry(std::string_view label, std::string_view tip, bool in_menu, const std::function<bool()>& rows,
                   bool dense_cards) {
  const std::string text(label);
  if (in_menu) {
    gui::SubmenuHover h;
    const bool open = gui::begin_menu_hovered(
        text.c_str(), h, dense_cards ? std::optional<float>(kCompactUi.menu_margin) : std::nullopt);
    log_control(text);
    if (h.hovered && !tip.empty()) {
      gui::submenu_tooltip(tip, h);
      log_control("hover:" + std::string(tip));
    }
    if (open) {
      if (rows()) ImGui::CloseCurrentPopup();
      ImGui::EndMenu();
    }
    return;
  }
  // The list's id stays the same while the label names the current choice.
  ImGui::PushID(text.substr(0, text.find(':')).c_str());
  if (ImGui::Button(text.c_str())) ImGui::OpenPopup("list");
  // The list drops from the button's lower edge, as a drop-down does, rather than
  // where the pointer happened to be: it never covers the button that opened it.
  const ImVec2 below(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y);
  log_control(text);
  hover_text(tip);
  ImGui::SetNextWindowPos(below, ImGuiCond_Appearing);
  std::optional<gui::WindowMargin> margin;
  if (dense_cards) margin.emplace(kCompactUi.menu_margin);
  const bool open = ImGui::BeginPopup("list");
  margin.reset();
  if (open) {
    if (rows()) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  ImGui::PopID();
}

}  // namespace qx::app
