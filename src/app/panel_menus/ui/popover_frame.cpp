// The popover's frame, drawn each frame inside the popover's own window: the drag strip,
// the header with the title and the close button, and the body that scrolls the rows, all
// in the dense style of menus and settings pages.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "app/chrome/ui_style.hpp"
#include "app/panel_menus/control_log.hpp"
#include "app/panel_menus/popover.hpp"
#include "app/windows/settings_scroll_fade.hpp"
#include "gui/keyboard_focus.hpp"
#include "gui/pointer.hpp"

namespace qx::app {

PopoverFrameOut popover_frame(const PopoverFrameIn& in, std::vector<UiAction>& actions) {
  PopoverFrameOut out;
  // The whole card, strip, header and rows, in the dense style of menus and settings pages.
  const CompactUiStyle dense;
  const float width = 440, strip = 32;
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float start_y = ImGui::GetCursorPosY();
  // The drag strip lies under the header row: items drawn later win the pointer.
  ImGui::SetItemAllowOverlap();
  qx::gui::pointer_only_area("##qx-popover-drag", width, strip);
  ImGui::SetItemAllowOverlap();
  log_control("drag strip");
  // The strip is a handle: an open hand over it, a closed hand while it is dragged.
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip("Drag to move. Double-click: back where it opened");
    gui::set_pointer_shape(gui::PointerShape::OpenHand);
  }
  if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0)) {
    out.dragging = true;
    const ImVec2 d = ImGui::GetIO().MouseDelta;
    out.drag_delta = {d.x, d.y};
    gui::set_pointer_shape(gui::PointerShape::ClosedHand);
  }
  // A double click counts on the release that completes it, over the strip, so a second
  // press that turns into a drag, or slides off before it comes up, does not send the
  // popover back.
  out.double_clicked = ImGui::IsItemDeactivated() && ImGui::IsItemHovered() &&
                       ImGui::IsMouseReleased(ImGuiMouseButton_Left) &&
                       ImGui::GetIO().MouseClickedLastCount[ImGuiMouseButton_Left] == 2;
  // The header row inside the strip: the close button at the right end and the title at
  // 19 px on the row's middle, cut short of the button (a long symbol's title).
  const float row = std::max(strip, ImGui::GetFrameHeight());
  const float close = ui_item_width(row);
  ImGui::SetCursorScreenPos(ImVec2(top.x + width - close, top.y));
  if (ui_button("x", close, row)) out.open = false;
  log_control("x");
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip("Close (Esc)");
    if (!out.dragging) gui::set_pointer_shape(gui::PointerShape::Arrow);  // a button, not the handle
  }
  {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    const float scale = w->FontWindowScale, now = ImGui::GetFontSize();
    if (now > 0) ImGui::SetWindowFontScale(scale * kCompactUi.heading_text / now);
    const std::string title = fitted_text(in.title, width - close - ImGui::GetStyle().ItemSpacing.x);
    ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + (row - ImGui::GetFontSize()) / 2));
    ImGui::TextUnformatted(title.c_str());
    log_control("title");
    ImGui::SetWindowFontScale(scale);
  }
  ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + row));
  ImGui::Dummy(ImVec2(width, 4));
  // The body: the target's rows in a scroll area.
  const float used = ImGui::GetCursorPosY() - start_y;
  const float body = popover_body_height(in.max_height, used);
  const ImGuiID scroll =
      ImGui::GetID(("qx-popover-scroll" + std::to_string(in.panel) + "_" + std::to_string(in.flag)).c_str());
  // The area is as tall as its rows were last frame (they are measured in the
  // first), within the body's height.
  ImGuiStorage* store = ImGui::GetStateStorage();
  const float last = store->GetFloat(scroll, 1.0f);
  ImGui::BeginChild(scroll, ImVec2(width, std::min(body, std::max(last, 1.0f))), false);
  bool keep_open = true;
  if (in.rows) in.rows(actions, keep_open);
  const float content = ImGui::GetCursorPosY() + ImGui::GetStyle().WindowPadding.y;
  // Rows that go on below the body fade into the panel's colour at its bottom (drawn on the
  // area's own list, over its rows).
  const float scrolled = ImGui::GetScrollY();
  const ImGuiWindow* area = ImGui::GetCurrentWindow();
  const ImVec2 b0 = area->InnerRect.Min, b1 = area->InnerRect.Max;
  settings_scroll_fade(area->DrawList, b0.x, b0.y, b1.x, b1.y, content, scrolled,
                       ImGui::GetColorU32(ImGuiCol_WindowBg) | 0xFF000000u);
  out.faded = scroll_fade_needed(content, b1.y - b0.y, scrolled);
  ImGui::EndChild();
  store->SetFloat(scroll, content);
  if (!keep_open) out.open = false;
  return out;
}

}  // namespace qx::app
