// The tester's strategy row (the Strategies folder's files to pick from, "Open...",
// "Properties..."), its Card/Settings/Inputs tab row and the two cost fields.
// They draw and collect choices; the tester window carries them out.
#include <imgui.h>

#include "app/scripts/scripts_panel.hpp"
#include "app/tester/tester_commands.hpp"
#include "app/tester/tester_panel_text.hpp"
#include "app/tester/tester_strategy_bar.hpp"
#include "gui/text_field.hpp"

namespace qx::app {

// Everything here is drawn anew each frame and hands the user's choices back to the caller. The
// strategy row fills its open combo from the picker list, returns a picked path and appends button
// presses to the caller's commands as text ids. The tab row and cost fields instead edit the
// caller's own values in place.
void tester_strategy_picker_list(const std::vector<StrategyEntry>& entries, const std::optional<std::string>& chosen,
                                 std::optional<std::string>& picked) {
  const StrategyEntry* current = strategy_entry_at(entries, chosen);
  for (size_t i = 0; i < entries.size(); ++i) {
    const StrategyEntry& e = entries[i];
    const std::string caption = strategy_entry_caption(e);
    // The index keeps ImGui ids apart when two entries have the same caption.
    ImGui::PushID(int(i));
    // An entry that is not ready stays listed but cannot be clicked, so it never becomes the pick.
    ImGui::BeginDisabled(!strategy_entry_ready(e));
    // Compared by address, so the highlight relies on current pointing into this same vector; null
    // highlights nothing.
    if (ImGui::Selectable(caption.c_str(), current == &e)) picked = e.path;
    ImGui::EndDisabled();
    scripts_log_item(caption.c_str());
    ImGui::PopID();
  }
}

std::optional<std::string> tester_strategy_bar(const std::vector<StrategyEntry>& entries,
                                               const std::optional<std::string>& chosen,
                                               std::span<const std::pair<std::string, std::string>> keys,
                                               std::vector<std::string>& commands) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Strategy");
  ImGui::SameLine();
  const StrategyEntry* current = strategy_entry_at(entries, chosen);
  const std::string shown = current ? strategy_entry_caption(*current) : "pick one";
  std::optional<std::string> picked;
  ImGui::SetNextItemWidth(330);
  if (ImGui::BeginCombo("##qx-tester-strategy", shown.c_str())) {
    tester_strategy_picker_list(entries, chosen, picked);
    ImGui::EndCombo();
  }
  scripts_log_item("##qx-tester-strategy");
  ImGui::SameLine();
  if (ImGui::Button("Open...")) commands.emplace_back("tester.open_file");
  scripts_log_item("Open...");
  ImGui::SameLine();
  // Looked up again: a file picked this frame is the one its properties belong to.
  const StrategyEntry* after = strategy_entry_at(entries, picked ? picked : chosen);
  ImGui::BeginDisabled(!(after && strategy_entry_ready(*after)));
  if (ImGui::Button("Properties...")) commands.emplace_back("tester.props");
  ImGui::EndDisabled();
  // Without this flag the hint would not show while the button is disabled.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", tester_key_hint(keys, "tester.properties", "Inputs, direction, size (F7)").c_str());
  scripts_log_item("Properties...");
  // Empty unless an entry was clicked this frame; clicking the one already chosen returns its path
  // again.
  return picked;
}

bool tester_tab_button(uint8_t& tab, uint8_t value, const char* label) {
  // Sized to its text, since a selectable of default width would fill the row and leave no room
  // for the next tab.
  const bool clicked = ImGui::Selectable(label, tab == value, 0, ImGui::CalcTextSize(label));
  scripts_log_item(label);
  // A click on the tab already shown is no change.
  if (!clicked || tab == value) return false;
  tab = value;
  return true;
}

bool tester_tab_selector(uint8_t& tab) {
  bool changed = tester_tab_button(tab, 0, "Card");
  ImGui::SameLine(0, 16);
  // Unlike ||, |= still calls the function after an earlier click, so no tab drops out for a
  // frame. With tab 2 shown, clicking Card sets 0 and Inputs is already drawn unselected.
  changed |= tester_tab_button(tab, 1, "Settings");
  ImGui::SameLine(0, 16);
  changed |= tester_tab_button(tab, 2, "Inputs");
  return changed;
}

namespace {
void cost_field(const char* label, const char* id, std::string& text) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(label);
  ImGui::SameLine();
  gui::string_field(id, nullptr, text, 60);
  scripts_log_item(label);
}
}  // namespace

// When not enabled, both fields still show their text but take no input. The text is not parsed or
// checked here.
void tester_cost_fields(bool enabled, std::string& commission, std::string& slippage) {
  ImGui::BeginDisabled(!enabled);
  cost_field("commission per side", "##qx-commission", commission);
  ImGui::SameLine();
  cost_field("slippage (ticks)", "##qx-slippage", slippage);
  ImGui::EndDisabled();
}

}  // namespace qx::app
