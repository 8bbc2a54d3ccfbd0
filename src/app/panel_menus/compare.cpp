/*
 * Lists the symbols compared on a chart and lets each one's scale be changed or the line be
 * removed. The settings hold all lines in one "compare" member, so every edit copies the list,
 * changes one entry and queues the whole list as a patch. The rows drawn in a frame come from one
 * reading of the settings and do not change under a click. The removal helper also serves panels
 * that keep their feeds in "overlay_feeds".
 */
#include "app/panel_menus/compare.hpp"

#include <imgui.h>

#include <string>

#include "app/chrome/menu_hover_texts.hpp"
#include "app/panel_menus/control_log.hpp"
#include "app/panel_menus/strip_controls.hpp"
#include "core/multifeed.hpp"
#include "sdk/docs/chart_sections.hpp"
#include "sdk/docs/keys.hpp"

namespace qx::app {
namespace {

// Missing settings, a missing member and a list the reader refuses all give an empty list, so the
// menu then shows just its two fixed entries.
std::vector<sdk::CompareOverlay> compare_list(const core::JsonValue& settings) {
  const core::JsonValue* c = settings.is_object() ? core::json_object_get(settings, "compare") : nullptr;
  if (!c) return {};
  auto list = sdk::read_compare_settings(*c);
  return list ? std::move(*list) : std::vector<sdk::CompareOverlay>{};
}

// A choice of a line's row: as tall as the row, its text centred in it.
bool logged_selectable(const char* label, bool selected) {
  // The width is given because a selectable of width 0 would fill the rest of the row and leave no
  // room for the choices after it.
  const bool clicked = ImGui::Selectable(label, selected, ImGuiSelectableFlags_DontClosePopups,
                                         ImVec2(ImGui::CalcTextSize(label).x, ImGui::GetFrameHeight()));
  log_control(label);
  return clicked;
}

}  // namespace

// Only "chart" edits "compare"; any other kind edits "overlay_feeds". All entries with the
// instrument go: removing 7 from 7, 9, 7 leaves 9. An instrument that is not in the list gives a
// patch with the same feeds.
core::JsonValue remove_feed_entry(std::string_view panel_kind, const core::JsonValue& settings, uint32_t instrument) {
  if (panel_kind == "chart") {
    std::vector<sdk::CompareOverlay> list = compare_list(settings);
    std::erase_if(list, [&](const sdk::CompareOverlay& o) { return o.feed.instrument == instrument; });
    return sdk::json_object_from_pair1({"compare", sdk::compare_settings_to_json(list)});
  }
  std::vector<core::FeedRef> feeds;
  if (const core::JsonValue* f = settings.is_object() ? core::json_object_get(settings, "overlay_feeds") : nullptr)
    if (auto read = core::parse_feed_refs(*f)) feeds = std::move(*read);
  std::erase_if(feeds, [&](const core::FeedRef& r) { return r.instrument == instrument; });
  return sdk::json_object_from_pair1({"overlay_feeds", core::feed_refs_to_json(feeds)});
}

bool compare_menu_contents(uint64_t panel, const core::JsonValue& settings, std::vector<UiAction>& queue) {
  bool close = false;
  if (ImGui::Selectable("Add a symbol or another exchange...")) {
    queue.push_back(ui_run_command("compare.add", panel));
    close = true;
  }
  log_control("Add a symbol or another exchange...");
  const std::vector<sdk::CompareOverlay> list = compare_list(settings);
  for (size_t i = 0; i < list.size(); ++i) {
    // The choices and "Remove" have the same labels in every row, so the index keeps their ids
    // apart.
    ImGui::PushID(int(i));
    ImGui::Separator();
    ImGui::TextUnformatted(core::feed_label(list[i].feed).c_str());
    // The line's choices stand in one row of the toolkit's interaction height: without
    // vertical item spacing a choice's box is exactly that tall and level with "Remove".
    ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.0f, 0.5f));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
    // Writes `value` to the line's mode when the first argument is true and to its side otherwise.
    // The other lines and the other field go into the patch as they were.
    const auto set = [&](bool mode, uint8_t value) {
      std::vector<sdk::CompareOverlay> copy = list;
      (mode ? copy[i].mode : copy[i].side) = value;
      queue.push_back(
          ui_panel_patch(sdk::json_object_from_pair1({"compare", sdk::compare_settings_to_json(copy)}), panel));
    };
    if (logged_selectable("% from start", list[i].mode == 0)) set(true, 0);
    ImGui::SameLine();
    if (logged_selectable("own scale", list[i].mode == 1)) set(true, 1);
    // The side matters only for a line with its own scale. Going back to "% from start" hides the
    // two choices but keeps the stored side, so it returns with "own scale".
    if (list[i].mode == 1) {
      ImGui::SameLine();
      if (logged_selectable("left", list[i].side == 0)) set(false, 0);
      ImGui::SameLine();
      if (logged_selectable("right", list[i].side == 1)) set(false, 1);
    }
    // Undoes both style pushes of this row before "Remove" is drawn; an early exit from the loop
    // body above would leave them on the stack.
    ImGui::PopStyleVar(2);
    ImGui::SameLine();
    if (ImGui::Button("Remove")) {
      // Removes by instrument and not by row, so another line of the same instrument goes with it.
      queue.push_back(ui_panel_patch(remove_feed_entry("chart", settings, list[i].feed.instrument), panel));
      close = true;
    }
    log_control("Remove " + std::to_string(i));
    ImGui::PopID();
  }
  ImGui::Separator();
  if (ImGui::Selectable("Data feeds window...")) {
    queue.push_back(ui_run_command("feeds.panel"));
    close = true;
  }
  log_control("Data feeds window...");
  return close;
}

// The rows' result is handed on to the shared submenu helper, the same route the "Combine venues"
// menus take.
void compare_submenu(uint64_t panel, const core::JsonValue& settings, bool in_menu, std::vector<UiAction>& queue) {
  submenu_entry("Compare", kCompareHover, in_menu, [&] { return compare_menu_contents(panel, settings, queue); });
}

}  // namespace qx::app
