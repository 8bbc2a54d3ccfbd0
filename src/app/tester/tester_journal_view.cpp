/*
 * Draws the journal's lines as selectable rows, laying out only those in the scrolled band while
 * keeping the scroll range of the full list. Both public overloads forward to one template and
 * differ only in the clock function that turns a line's time into text. A click stores the row's
 * index in `selected` and appends a text command to `actions` for the caller to handle.
 */
#include "app/tester/tester_journal_view.hpp"

#include <imgui.h>

#include "app/tester/tester_panel_text.hpp"

namespace qx::app {

namespace {

template <class Clock>
void journal_rows(const std::vector<TesterJournalLine>& lines, std::optional<size_t>& selected,
                  std::vector<std::string>& actions, const Clock& clock) {
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  // Distance from one row's top to the next. The selectable takes `h - spacing` and ImGui adds the
  // item spacing after it, so drawn rows stay in step with the positions computed from `h`.
  const float h = ImGui::GetTextLineHeight() + 2 + spacing;
  const size_t n = lines.size();
  const float top = ImGui::GetScrollY(), bottom = top + ImGui::GetWindowHeight();
  const auto [first, end] = journal_visible_rows(top, bottom, h, n);
  const float start_y = ImGui::GetCursorPosY();
  ImGui::SetCursorPosY(start_y + float(first) * h);
  std::string text;
  for (size_t i = first; i < end; ++i) {
    const TesterJournalLine& line = lines[i];
    text = clock(line.t);
    text += "  ";
    text += line.text;
    // The index as ID keeps rows with identical text apart.
    ImGui::PushID(int(i));
    if (ImGui::Selectable(text.c_str(), selected == i, ImGuiSelectableFlags_AllowDoubleClick, ImVec2(0, h - spacing))) {
      selected = i;
      // The first click of a double click has already queued a scroll by the time the seek is
      // added.
      actions.push_back((ImGui::IsMouseDoubleClicked(0) ? "seek:" : "scroll:") + std::to_string(line.t));
    }
    ImGui::PopID();
  }
  // The content is as tall as every row.
  ImGui::SetCursorPosY(start_y + float(n) * h - spacing);
  // Moving the cursor is not enough to claim the height; an item has to be submitted there for the
  // content size to count it.
  ImGui::Dummy(ImVec2(1, 0));
}

}  // namespace

void tester_journal_rows(const std::vector<TesterJournalLine>& lines, std::optional<size_t>& selected,
                         std::vector<std::string>& actions, int64_t zone_offset_s) {
  journal_rows(lines, selected, actions, [&](int64_t t) { return journal_clock_text(t, zone_offset_s); });
}

void tester_journal_rows(const std::vector<TesterJournalLine>& lines, std::optional<size_t>& selected,
                         std::vector<std::string>& actions, const core::SessionSpec& zone) {
  journal_rows(lines, selected, actions, [&](int64_t t) { return journal_clock_in_zone(t, zone.tz, zone.offset); });
}

}  // namespace qx::app
