/*
 * Draws the search field, the matching catalogue rows and the rows of the chart's own indicators,
 * all rebuilt from the caller's data in each frame. A press or drag builds a complete new array
 * from `list` and queues it as a patch, while `list` itself stays as it was until the frame is
 * over. Patches queued in one frame therefore start from the same list and do not build on each
 * other. The catalogue's height is computed before its rows are drawn, by a second walk that has
 * to follow the same search and category rules.
 */
#include "app/panel_menus/indicator_editor.hpp"

#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "app/panel_menus/control_log.hpp"
#include "app/panel_menus/indicator_list.hpp"
#include "gui/faces.hpp"
#include "gui/text_field.hpp"
#include "sdk/indicators/indicator.hpp"

namespace qx::app {
namespace {

// The text goes through "%s" so that a percent sign in a description is printed and not read as a
// format.
void quiet(const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

void search_row(std::string& search) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Find");
  ImGui::SameLine();
  gui::string_field("##qx-indicator-find", "RSI, bands, volume, trend...", search, -1);
  log_control("Find");
}

void add_row(const sdk::IndicatorSpec& spec, const std::vector<core::JsonValue>& list, std::vector<UiAction>& actions,
             uint64_t panel) {
  const bool full = list.size() >= kMaxChartIndicators;
  // Every row has a button labelled "Add", and ImGui derives an item's id from its label and the
  // id stack, so the name keeps the rows apart. Begin and end pointers are passed because a
  // string_view need not end in a zero byte.
  ImGui::PushID(spec.name.data(), spec.name.data() + spec.name.size());
  ImGui::BeginDisabled(full);
  const bool pressed = ImGui::Button("Add");
  ImGui::EndDisabled();
  log_control("Add " + std::string(spec.name), !full);
  // ImGui reports no hover for a disabled item without this flag, and the tooltip is wanted just
  // when the button is disabled. The test reads the last item, so no other item may be drawn
  // between the button and this line.
  if (full && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("A chart holds up to %zu indicators; remove one first", kMaxChartIndicators);
  if (pressed && !full) {
    core::JsonValue copy = core::JsonValue::array();
    copy.arr = list;
    copy.arr.push_back(indicator_new_entry(spec));
    actions.push_back(ui_panel_patch(indicators_patch(std::move(copy)), panel));
  }
  ImGui::SameLine();
  // The group makes title and description one item beside the button; without it the description
  // would start under the button.
  ImGui::BeginGroup();
  ImGui::TextUnformatted(spec.title.data(), spec.title.data() + spec.title.size());
  const std::string description(spec.description);
  quiet(description.c_str());
  ImGui::EndGroup();
  ImGui::PopID();
}

void catalogue_list(const std::string& search, const std::vector<core::JsonValue>& list, std::vector<UiAction>& actions,
                    uint64_t panel) {
  std::string_view category;
  bool any = false;
  for (const sdk::IndicatorSpec& spec : sdk::indicator_catalogue()) {
    if (!indicator_matches_search(spec, search)) continue;
    // A heading is drawn when the category differs from that of the previous match, so a category
    // without matches gets none. `any` forces the heading on the first match, even if its category
    // is empty.
    if (!any || spec.category != category) {
      ImGui::Dummy(ImVec2(0, 6));
      const std::string c(spec.category);
      quiet(c.c_str());
      category = spec.category;
    }
    any = true;
    add_row(spec, list, actions, panel);
  }
  if (!any) quiet("Nothing matches that.");
}

void indicator_row(size_t i, const std::vector<core::JsonValue>& list, std::vector<UiAction>& actions, uint64_t panel) {
  const core::JsonValue& e = list[i];
  ImGui::PushID(int(i));
  // The rest of the row is still drawn after a press, because only the queued copy lacks the
  // entry.
  if (ImGui::Button("Remove")) actions.push_back(ui_panel_patch(indicators_patch(json_array_without(list, i)), panel));
  log_control("Remove " + std::to_string(i));
  // An entry that is not an object, or whose name is not text, shows as "?" and has no spec. It
  // gets no number fields but can still be removed.
  const core::JsonValue* name = e.is_object() ? core::json_object_get(e, "name") : nullptr;
  const std::string n = name && name->is_string() ? name->s : "?";
  const sdk::IndicatorSpec* spec = name && name->is_string() ? sdk::indicator_spec(n) : nullptr;
  ImGui::SameLine();
  if (spec)
    ImGui::TextUnformatted(spec->title.data(), spec->title.data() + spec->title.size());
  else
    ImGui::TextUnformatted(n.c_str());
  if (spec) {
    for (const sdk::IndicatorParam& p : spec->params) {
      // `value` is the scratch copy ImGui writes to; `current` keeps the stored number so that the
      // two can be compared below.
      const double current = indicator_param_value(e, p);
      double value = current;
      // The label is the field's prefix; a '%' in it is shown as itself.
      std::string format;
      for (char c : p.label) format += c == '%' ? std::string("%%") : std::string(1, c);
      format += p.whole ? " %.0f" : " %.4g";
      const std::string id = "##" + std::string(p.key);
      // Beside the item before it, or on the next line when the field would not fit whole
      // there (the room is measured from the end of that item, not from a fresh line).
      const float w = 140;
      ImGui::SameLine();
      if (ImGui::GetContentRegionAvail().x < w) ImGui::NewLine();
      ImGui::SetNextItemWidth(w);
      // A typed number is held to the range too: the indicator takes no value outside it.
      const bool changed = ImGui::DragScalar(id.c_str(), ImGuiDataType_Double, &value, p.whole ? 0.2f : 0.05f, &p.min,
                                             &p.max, format.c_str(), ImGuiSliderFlags_AlwaysClamp);
      log_control(std::to_string(i) + " " + std::string(p.key));
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("Drag or type a new number");
      if (changed)
        if (auto next = indicator_with_param(list, i, p, current, value))
          actions.push_back(ui_panel_patch(indicators_patch(std::move(*next)), panel));
    }
  }
  ImGui::PopID();
}

// The catalogue area's height: its rows as drawn, at most 300 points.
float catalogue_height(const std::string& search) {
  const float line = ImGui::GetTextLineHeightWithSpacing();
  // A row is as tall as its button or two text lines, title and description. A description that
  // wraps further is not counted, and the child window scrolls for it.
  const float row = std::max(ImGui::GetFrameHeightWithSpacing(), 2 * line);
  float h = 0;
  std::string_view category;
  bool any = false;
  for (const sdk::IndicatorSpec& spec : sdk::indicator_catalogue()) {
    if (!indicator_matches_search(spec, search)) continue;
    // This condition and the 6 points mirror the headings of catalogue_list; change both together,
    // or the area no longer fits its rows.
    if (!any || spec.category != category) h += 6 + line + ImGui::GetStyle().ItemSpacing.y;
    category = spec.category;
    any = true;
    h += row;
    if (h > 300) return 300;
  }
  if (!any) h = line;
  return std::min(300.0f, h + 2 * ImGui::GetStyle().WindowPadding.y);
}

}  // namespace

void indicator_list_editor(std::string& search, const std::vector<core::JsonValue>& list,
                           std::vector<UiAction>& actions, uint64_t panel) {
  // The search field comes first so that text typed in this frame already decides the height and
  // the rows below.
  search_row(search);
  ImGui::Dummy(ImVec2(0, 4));
  if (ImGui::BeginChild("##qx-indicator-catalogue", ImVec2(0, catalogue_height(search)), false))
    catalogue_list(search, list, actions, panel);
  // ImGui requires EndChild even when BeginChild returned false.
  ImGui::EndChild();
  ImGui::Separator();
  // The fixed text takes 16 characters and a 64-bit count at most 20, so 48 bytes hold the line
  // with its end.
  char head[48];
  std::snprintf(head, sizeof head, "On this chart (%zu)", list.size());
  gui::strong_label(head);
  if (list.empty()) quiet("Nothing yet. Press Add on an indicator above.");
  for (size_t i = 0; i < list.size(); ++i) indicator_row(i, list, actions, panel);
}

}  // namespace qx::app
