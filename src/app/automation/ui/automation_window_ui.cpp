// The "Automation" window's body: the paper-only notice, the stop-all row, the
// Strategies folder's ready files and one card per strategy slot. It only collects
// what was pressed; the frame carries the actions out in order.
#include <imgui.h>

#include <algorithm>

#include "app/automation/slot_table.hpp"
#include "app/automation/stop_all.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/scripts/scripts_panel.hpp"
#include "app/tester/tester_window_state.hpp"
#include "gui/faces.hpp"

namespace qx::app {
namespace {

ImVec4 colour(uint32_t rgba) {
  return ImGui::ColorConvertU32ToFloat4(rgba);
}

bool logged_button(const char* label) {
  const bool pressed = ImGui::Button(label);
  scripts_log_item(label);
  return pressed;
}

void weak(const std::string& text) {
  ImGui::PushTextWrapPos(0);
  ImGui::TextColored(colour(current_theme_palette().text_muted), "%s", text.c_str());
  ImGui::PopTextWrapPos();
}

void strategy_card(const StrategySlot& slot, const SlotReport* r, bool paper_enabled,
                   std::vector<AutomationAction>& actions) {
  const ThemePalette pal = current_theme_palette();
  const SlotReportState state = r ? r->state : SlotReportState::Signals;
  ImGui::TextUnformatted(slot.record.name.c_str());
  ImGui::SameLine();
  ImGui::Text("on %s", std::string(slot.record.instrument.symbol.view()).c_str());
  ImGui::SameLine();
  SlotReport shown;
  shown.state = state;
  if (r) shown = *r;
  ImGui::TextColored(colour(slot_state_colour(pal, state)), "%s", slot_state_text(shown).c_str());
  if (slot.record.params) weak(paper_params_text(*slot.record.params));
  weak(paper_fingerprint_text(slot.record.fingerprint, slot.record.source_path));
  const bool running = state == SlotReportState::Armed || state == SlotReportState::Paused;
  if (r) {
    ImGui::TextUnformatted(paper_position_text(*r).c_str());
    if (r->position != 0 && !running) {
      ImGui::TextColored(colour(pal.status_pending), "%s", paper_unmanaged_text(r->position).c_str());
      if (logged_button("Close position")) actions.push_back({AutomationActionKind::ClosePosition, slot.id});
    }
    if (r->last_message) ImGui::TextColored(colour(pal.status_bad), "%s", r->last_message->c_str());
    for (size_t i = r->log.size() > 2 ? r->log.size() - 2 : 0; i < r->log.size(); ++i) weak(r->log[i]);
  }
  if (running) {
    if (logged_button("Stop")) actions.push_back({AutomationActionKind::Stop, slot.id, 0});
    ImGui::SameLine();
    if (logged_button("Stop & close")) actions.push_back({AutomationActionKind::Stop, slot.id, 1});
  } else {
    ImGui::BeginDisabled(!paper_enabled);
    if (logged_button("Start paper trading")) actions.push_back({AutomationActionKind::Start, slot.id});
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (logged_button("Remove")) actions.push_back({AutomationActionKind::Remove, slot.id});
  }
}

}  // namespace

void automation_window_body(const AutomationState& s, bool paper_enabled, const std::vector<StrategyEntry>& folder,
                            std::vector<AutomationAction>& actions, bool& close_positions) {
  const ThemePalette pal = current_theme_palette();
  ImGui::TextUnformatted("Strategies here trade pretend money only. Nothing on this screen can place a real order.");
  if (!paper_enabled)
    ImGui::TextColored(colour(pal.status_pending),
                       "Automated paper trading is turned off in Settings, so Start is disabled.");
  if (s.error) {
    ImGui::PushTextWrapPos(0);
    ImGui::TextColored(colour(pal.status_pending), "%s", s.error->c_str());
    ImGui::PopTextWrapPos();
  }
  // The stop-all row: the close flag as it stood before this frame's check box.
  const bool close_before = close_positions;
  const StopAllColors look = stop_all_button_colors(pal);
  // The danger fill whatever the pointer does: under the pointer, just before the click, the
  // button must not turn into an ordinary one.
  for (ImGuiCol c : {ImGuiCol_Button, ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive})
    ImGui::PushStyleColor(c, colour(look.fill));
  ImGui::PushStyleColor(ImGuiCol_Text, colour(look.text));
  bool stop_all = false;
  {
    // The strong face first, so that its own size is what becomes 18 points.
    const gui::StrongFace bold;
    ImGui::SetWindowFontScale(gui::font_scale_for_points(18));
    // 300 x 40 at least; a label that needs more (a wider face, a larger padding) widens it.
    const char* label = "Stop all automated trading";
    const ImVec2 text = ImGui::CalcTextSize(label);
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    const ImVec2 size(std::max(300.0f, text.x + 2 * pad.x), std::max(40.0f, text.y + 2 * pad.y));
    stop_all = ImGui::Button(label, size);
    ImGui::SetWindowFontScale(1.0f);
  }
  scripts_log_item("Stop all automated trading");
  const float button_top = ImGui::GetItemRectMin().y;
  const float button_height = ImGui::GetItemRectSize().y;
  ImGui::PopStyleColor(4);
  if (stop_all) actions.push_back({AutomationActionKind::StopAll, 0, 0, close_before});
  ImGui::SameLine();
  // The check box sits level with the button's middle, as in a row centred vertically; the
  // group keeps the next line below the button.
  ImGui::BeginGroup();
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x,
                                   button_top + std::max(0.0f, (button_height - ImGui::GetFrameHeight()) / 2)));
  ImGui::Checkbox("and close positions", &close_positions);
  scripts_log_item("and close positions");
  ImGui::EndGroup();
  ImGui::Separator();
  // Wider than the window's 620 points: on one line its end was cut off at the window's edge.
  if (s.slots.empty()) {
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(
        "No strategies yet. Write one in Scripts > Write your own, press Update to put it here, then Start paper "
        "trading.");
    ImGui::PopTextWrapPos();
  }
  ImGui::TextUnformatted("From the Strategies folder:");
  bool any = false;
  for (const StrategyEntry& e : folder) {
    if (e.status.state != StrategyFileState::Ready || !e.module) continue;
    any = true;
    ImGui::SameLine();
    const std::string label = "Add " + e.display_name;
    ImGui::PushID(e.path.c_str());
    if (logged_button(label.c_str())) actions.push_back({AutomationActionKind::AddFile, 0, 0, false, e.file_name});
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s: paper trading on the first symbol, 1-minute candles", e.file_name.c_str());
    ImGui::PopID();
  }
  if (!any) {
    ImGui::SameLine();
    ImGui::TextColored(colour(pal.text_muted), "nothing compiled there yet");
  }
  if (ImGui::BeginChild("##qx-paper-cards", ImVec2(0, 0), false)) {
    for (const StrategySlot& slot : s.slots) {
      ImGui::PushID(int(slot.id));
      ImGui::BeginGroup();
      ImGui::Dummy(ImVec2(0, 2));
      ImGui::Indent(6);
      strategy_card(slot, slot_report(s.status, slot.id), paper_enabled, actions);
      ImGui::Unindent(6);
      ImGui::Dummy(ImVec2(0, 2));
      ImGui::EndGroup();
      const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
      ImGui::GetWindowDrawList()->AddRect(ImVec2(a.x - 2, a.y),
                                          ImVec2(ImGui::GetWindowContentRegionMax().x + ImGui::GetWindowPos().x, b.y),
                                          ImGui::GetColorU32(ImGuiCol_Border), ImGui::GetStyle().FrameRounding);
      ImGui::Dummy(ImVec2(0, 4));
      ImGui::PopID();
    }
  }
  ImGui::EndChild();
}

}  // namespace qx::app
