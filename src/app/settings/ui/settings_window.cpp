// The settings window's body: search, the advanced switch, the section list and
// the cards of the current section or of every hit, with the iceberg card, the
// section-5 diagnostics row, the recordings note and the bottom fade.
#include "app/settings/settings_window.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app/chrome/ui_style.hpp"
#include "app/settings/card_frame.hpp"
#include "app/settings/row_widgets.hpp"
#include "app/settings/settings_sections.hpp"
#include "app/settings/ui/settings_cards.hpp"
#include "app/windows/settings_scroll_fade.hpp"

namespace qx::app {

namespace {

ImVec4 v4(uint32_t c) {
  return ImGui::ColorConvertU32ToFloat4(c);
}

// Reads the rectangle of the last ImGui item, so it has to follow directly after the item it
// describes.
void note_item(std::string_view text) {
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  row_item_note(text, a.x, a.y, b.x, b.y);
}

// The section list: seven buttons; the one clicked this frame.
std::optional<uint32_t> section_list(const SettingsView& view, uint32_t current) {
  std::optional<uint32_t> clicked;
  // Hits come from all sections during a search, so no button is shown as selected then.
  const bool searching = !view.query.empty();
  const ThemePalette p = current_theme_palette();
  ImGui::Dummy(ImVec2(0, 2));
  for (uint32_t i = 0; i < kSettingsSections; ++i) {
    const bool selected = !searching && i == current;
    const std::string caption = settings_section_caption(i, searching, view.counts[i]);
    // Both branches push exactly three colors, to match the single PopStyleColor(3) below.
    if (selected) {
      ImGui::PushStyleColor(ImGuiCol_Button, v4(p.accent));
      ImGui::PushStyleColor(ImGuiCol_ButtonHovered, v4(p.accent));
      ImGui::PushStyleColor(ImGuiCol_Text, v4(p.accent_text));
    } else {
      ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
      ImGui::PushStyleColor(ImGuiCol_ButtonHovered, v4(color_mix(p.panel_fill, p.text, 0.1)));
      ImGui::PushStyleColor(ImGuiCol_Text, v4(p.text));
    }
    ImGui::PushStyleVar(ImGuiStyleVar_ButtonTextAlign, ImVec2(0, 0.5f));
    ImGui::PushID(int(i));
    if (ui_button(caption.c_str(), 146, 32)) clicked = i;
    ImGui::PopID();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(3);
    note_item(selected ? "section*:" + caption : "section:" + caption);
    ImGui::Dummy(ImVec2(0, 2));
  }
  return clicked;
}

// Draws the right-hand side. Outside a search a group shows just its rows of the current section;
// during one, all rows the view holds are shown.
void content(SettingsWindowState& st, const SettingsView& view, uint32_t section) {
  const bool searching = !view.query.empty();
  // The iceberg card has three possible places below; this flag keeps it to one per frame.
  bool iceberg_drawn = false;
  auto draw_iceberg = [&] {
    iceberg_card(st.chart_panels, st.dom_panels, st.open_at, st.panel_patches);
    iceberg_drawn = true;
  };
  if (view.iceberg && searching) draw_iceberg();
  // One card serves all groups, so its entries are cleared on each turn while the vector keeps its
  // room.
  SettingsCard card;
  for (const SettingGroup& g : view.groups) {
    card.entries.clear();
    for (const shell::SettingSpec* e : g.entries)
      if (searching || setting_section_index(e->key) == section) card.entries.push_back(e);
    // A group whose rows all belong to other sections gets no card.
    if (card.entries.empty()) continue;
    // In section 2 the iceberg card stands just before the tape card. If no tape card comes, the
    // check after the loop draws it at the end.
    if (g.prefix == "tape" && view.iceberg && !iceberg_drawn && !searching && section == 2) draw_iceberg();
    card.title = settings_card_title(g.prefix, section, searching);
    card.prefix = g.prefix;
    card.changed = std::any_of(card.entries.begin(), card.entries.end(),
                               [&](const shell::SettingSpec* e) { return setting_differs(st.store, *e); });
    // The cursor is at the top of this card now, so the scroll must be set before the card is
    // drawn.
    if (st.open_at && *st.open_at == g.prefix) {
      ImGui::SetScrollHereY(0);
    }
    // The prefix is a string_view and need not end in a zero, hence the begin and end pointers.
    // The id scope keeps equal labels, such as the reset button's, apart between cards.
    ImGui::PushID(g.prefix.data(), g.prefix.data() + g.prefix.size());
    const bool reset =
        settings_card(card, st.store, st.edit_buffers, st.write_secret, st.picked_theme, st.changed_keys);
    ImGui::PopID();
    // Resets the rows on this card, so rows of the same group in another section keep their
    // values. A key is reported as changed when it differed from its default and the store
    // accepted the write.
    if (reset)
      for (const shell::SettingSpec* e : card.entries)
        if (setting_differs(st.store, *e) &&
            shell::shell_settings_set_text(st.store, e->key, shell::setting_default(*e)))
          st.changed_keys.emplace_back(e->key);
  }
  if (view.iceberg && !iceberg_drawn && (searching || section == 2)) draw_iceberg();
  if (!searching && section == 5) {
    ImGui::Dummy(ImVec2(0, 8));
    if (ui_button("Performance diagnostics...")) st.open_diagnostics = true;
    note_item("Performance diagnostics...");
    ImGui::SameLine();
    // The help text is painted by hand beside the button: Dummy reserves its measured size, and
    // the paint position centers it in the frame height. A 30 high frame and 16 high text move it
    // down by 7.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const std::string_view t = "Memory, frame times and what each part keeps.";
    const ImVec2 ts = text_size(t, 13, 0);
    ImGui::Dummy(ts);
    paint_text(ImGui::GetWindowDrawList(), ImVec2(at.x, at.y + (ImGui::GetFrameHeight() - ts.y) / 2),
               current_row_colors().help, t, 13, 0);
  }
  if (!searching && section == 4 && !st.recordings_note.empty()) {
    ImGui::Dummy(ImVec2(0, 6));
    sized_label(st.recordings_note, 13, current_row_colors().help);
  }
  if (view.groups.empty() && !view.iceberg) {
    readable_label("Nothing matches. Try a shorter word.");
    note_item("Nothing matches. Try a shorter word.");
  }
}

}  // namespace

// Draws the body inside a window the caller has begun, and leaves its results in the state for the
// caller to apply.
void settings_window(SettingsWindowState& st) {
  // Held in an optional so that the style can be ended by hand after the last widget.
  std::optional<CompactUiStyle> compact(std::in_place);
  // The search field, in 16 pt text.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, 8));
  ImGui::SetNextItemWidth(-1);
  const float scale = ImGui::GetCurrentWindow()->FontWindowScale;
  // Scales relative to the current font size: at scale 1 and size 20 the factor is 0.8, which
  // gives 16. The old scale is restored after the field.
  ImGui::SetWindowFontScale(scale * 16 / ImGui::GetFontSize());
  card_input_string("##settings-search", "Search settings: try \"iceberg\", \"color\" or \"rows\"", st.search_text);
  ImGui::SetWindowFontScale(scale);
  note_item("search:" + st.search_text);
  ImGui::PopStyleVar();
  // The advanced switch.
  {
    const float h = ImGui::GetFrameHeight();
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    // Centers the switch in the row: a frame height of 32 moves it down by 3, and a height under
    // 26 leaves it in place.
    ImGui::SetCursorScreenPos(ImVec2(p0.x, p0.y + std::max(0.0f, (h - 26) / 2)));
    ImGui::PushID("show-advanced");
    settings_switch(st.show_advanced);
    ImGui::PopID();
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Show advanced settings");
    note_item("Show advanced settings");
  }
  ImGui::Dummy(ImVec2(0, 4));
  thread_local SettingsView view;  // its vectors keep their room from frame to frame
  // Filled after the search field and the switch, so typing or switching shows in the same frame.
  settings_view_fill(view, st.search_text, st.show_advanced, shell::settings_theme_name(st.store));
  // A request to open at a place decides the section. Otherwise the stored index is held to the
  // last valid one.
  if (st.open_at)
    st.section = settings_open_section(*st.open_at);
  else
    st.section = std::min(st.section, kSettingsSections - 1);
  // List and content both use this copy, so a click cannot make them disagree within a frame.
  const uint32_t section = st.section;
  ImGui::BeginChild("##settings-sections", ImVec2(150, 0), false, ImGuiWindowFlags_NoScrollbar);
  const std::optional<uint32_t> clicked = section_list(view, section);
  ImGui::EndChild();
  ImGui::SameLine(0, 0);
  {
    // The dividing line takes a strip 9 wide, with the line itself 4 from its left edge.
    const ImVec2 a = ImGui::GetCursorScreenPos();
    const float h = ImGui::GetContentRegionAvail().y;
    ImGui::GetWindowDrawList()->AddLine(ImVec2(a.x + 4, a.y), ImVec2(a.x + 4, a.y + h), current_theme_palette().border,
                                        1);
    ImGui::Dummy(ImVec2(9, h));
    ImGui::SameLine(0, 0);
  }
  ImGui::BeginChild("##settings-content", ImVec2(0, 0), false);
  content(st, view, section);
  // Must run before EndChild, while the child is still the current window, and after the content,
  // so that the fade lies over the rows.
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const ImVec2 a = w->InnerRect.Min, b = w->InnerRect.Max;
  settings_scroll_fade(w->DrawList, a.x, a.y, b.x, b.y, w->ContentSize.y + w->WindowPadding.y * 2, ImGui::GetScrollY(),
                       ImGui::GetColorU32(ImGuiCol_WindowBg));
  ImGui::EndChild();
  compact.reset();
  // Applied once everything is drawn, so it shows from the next frame. The search text is cleared
  // because a search would hide the chosen section.
  if (clicked) {
    st.section = *clicked;
    st.search_text.clear();
  }
}

}  // namespace qx::app
