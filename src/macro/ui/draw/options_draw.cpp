/*
 * Lays live Dear ImGui controls over the painted Options page, one for each slot in the view's
 * widget list. A slot gives a kind and a page-relative rectangle; the kind picks the control,
 * which reads its value from the shared OptionsView and puts edits back there, so no separate copy
 * is kept between frames. It must run inside a current ImGui window.
 */
#include "macro/ui/draw/options_draw.hpp"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "gui/text_field.hpp"
#include "macro/ui/pages/options/sections.hpp"
#include "macro/ui/shell/state.hpp"

namespace qx::macro_ui {

void options_page_widgets(MacroTabState& s, std::array<float, 2> origin) {
  OptionsView& v = s.options;
  const ImVec2 resume = ImGui::GetCursorScreenPos();
  for (const OptionsWidgetSlot& w : v.widgets) {
    const float fh = ImGui::GetFrameHeight();
    // Centres the control in its slot: with a slot 30 high and a frame 20 high, it starts 5 below
    // the slot's top.
    ImGui::SetCursorScreenPos(ImVec2(origin[0] + w.rect[0], origin[1] + w.rect[1] + (w.rect[3] - fh) / 2));
    ImGui::SetNextItemWidth(w.rect[2]);
    switch (w.kind) {
      case OptionsWidgetKind::Underlying:
        if (ImGui::BeginCombo("##macro_opt_underlying", v.symbol.c_str())) {
          for (const std::string& c : v.core)
            if (ImGui::Selectable(c.c_str(), c == v.symbol)) options_pick_core(v, c);
          ImGui::EndCombo();
        }
        break;
      case OptionsWidgetKind::Entry:
        gui::string_field("##macro_opt_entry", "any optionable symbol", v.entry);
        break;
      case OptionsWidgetKind::StrikesEachSide: {
        // DragInt needs an int, so a copy is edited and stored only on a change; 4 points of drag
        // make one step.
        int n = int(v.strikes_each_side);
        if (ImGui::DragInt("##macro_opt_strikes", &n, 0.25f, int(kStrikesEachSideMin), int(kStrikesEachSideMax), "%d",
                           ImGuiSliderFlags_AlwaysClamp))
          v.strikes_each_side = uint64_t(std::clamp<int>(n, kStrikesEachSideMin, kStrikesEachSideMax));
        break;
      }
      case OptionsWidgetKind::Strategy:
        // The cap keeps the name lookup in range: a stored 9 shows name 4, and the field stays 9
        // until a pick.
        if (ImGui::BeginCombo("##macro_opt_strategy",
                              std::string(kStrategyNames[std::min<uint8_t>(v.strategy, 4)]).c_str())) {
          for (uint8_t i = 0; i < 5; ++i)
            if (ImGui::Selectable(std::string(kStrategyNames[i]).c_str(), v.strategy == i)) v.strategy = i;
          ImGui::EndCombo();
        }
        break;
      // The strikes in the toolkit's own number display, unbounded, 0.5 per point dragged.
      case OptionsWidgetKind::LowerStrike:
        ImGui::DragScalar("##macro_opt_lower", ImGuiDataType_Double, &v.lower, 0.5f);
        break;
      case OptionsWidgetKind::UpperStrike:
        ImGui::DragScalar("##macro_opt_upper", ImGuiDataType_Double, &v.upper, 0.5f);
        break;
    }
  }
  // Puts the layout cursor back, so the caller's next item is not placed after the last slot.
  ImGui::SetCursorScreenPos(resume);
}

}  // namespace qx::macro_ui
