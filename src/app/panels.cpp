/*
 * Keeps the workspace's panel map in step with the dock layout and draws it. rebuild_panels
 * reconciles slots with the layout's leaves and builds live panels through the registry's
 * factories, while sync_panels_into_layout carries their settings back into the layout. For
 * drawing, the split tree is flattened into one rectangle per visible panel, and each becomes an
 * ImGui window. Slots and areas are matched by panel id, so a panel can move within the layout and
 * keep its live object.
 */
#include "app/panels.hpp"

#include <imgui.h>

#include <cmath>

#include "app/start/connection.hpp"

namespace qx::app {

void PanelKindRegistry::register_kind(std::string name, PanelFactory factory) {
  for (auto& [n, f] : kinds_)
    if (n == name) {
      f = std::move(factory);
      return;
    }
  kinds_.emplace_back(std::move(name), std::move(factory));
}

// The pointer refers into the registry's vector, so a later register_kind that adds a name can
// invalidate it; use it at once rather than storing it.
const PanelFactory* PanelKindRegistry::find(std::string_view kind) const {
  for (const auto& [n, f] : kinds_)
    if (n == kind) return &f;
  return nullptr;
}

bool is_account_panel_kind(std::string_view kind) {
  return kind == "fills" || kind == "orders" || kind == "balances" || kind == "positions";
}

void rebuild_panels(PanelMap& map, const shell::DockLayout& layout, const PanelKindRegistry& kinds,
                    DataConnection* data, bool force) {
  const std::vector<const shell::DockPanel*> leaves = shell::layout_all_panels(layout);
  std::erase_if(map, [&](const auto& entry) {
    for (const auto* p : leaves)
      if (p->id == entry.first) return false;
    return true;
  });
  for (const shell::DockPanel* p : leaves) {
    auto it = map.find(p->id);
    // Without `force` an existing slot is left untouched even when its `live` is empty, so panels
    // skipped for want of data need a later forced call once the connection is live.
    if (it != map.end() && !force) continue;
    PanelSlot& slot = map[p->id];
    slot.kind = p->kind;
    // The old panel is destroyed before its successor is built, and a slot that gets no new one is
    // left empty rather than stale.
    slot.live.reset();
    if (is_account_panel_kind(p->kind) || !data || !data->live) continue;
    if (const PanelFactory* f = kinds.find(p->kind)) slot.live = (*f)(*p, *data);
  }
}

void sync_panels_into_layout(const PanelMap& map, shell::DockLayout& layout) {
  for (const auto& [id, slot] : map) {
    if (!slot.live) continue;
    auto settings = slot.live->settings_json();
    if (!settings || !settings->is_object()) continue;
    shell::DockPanel* p = shell::layout_find_panel_mut(layout, id);
    if (!p) continue;
    // A linked panel follows its link group: the stored instrument stays the layout's.
    if (p->link && p->settings.is_object())
      if (const core::JsonValue* inst = core::json_object_get(p->settings, "instrument"))
        core::json_object_insert(*settings, "instrument", *inst);
    // Merging starts from the stored settings, so keys the panel does not report survive.
    core::JsonValue merged = p->settings.is_object() ? p->settings : core::JsonValue::object();
    for (const auto& m : settings->obj)
      if (m.key != "size") core::json_object_insert(merged, m.key, m.value);
    if (!(merged == p->settings)) p->settings = std::move(merged);
  }
}

namespace {

void areas_of(const shell::DockNode& n, std::array<float, 4> r, std::vector<PanelArea>& out) {
  if (n.is_split()) {
    const bool horizontal = n.dir == shell::SplitDirection::Horizontal;
    float total = 0;
    for (size_t i = 0; i < n.children.size(); ++i) total += i < n.ratios.size() ? n.ratios[i] : 0;
    // With no positive ratios every share becomes 0 instead of dividing by zero, and the last
    // child takes the whole room.
    if (total <= 0) total = 1;
    float at = horizontal ? r[0] : r[1];
    const float room = horizontal ? r[2] : r[3];
    for (size_t i = 0; i < n.children.size(); ++i) {
      // A child without a ratio gets no share. The last child ends exactly on the parent's edge
      // and absorbs the rounding: a width of 101 from x 0 with ratios 1 and 1 gives 0 to 51, then
      // 51 to 101.
      const float share = (i < n.ratios.size() ? n.ratios[i] : 0) / total;
      // Whole points for every edge, so neighbours meet without a gap.
      const float end =
          i + 1 == n.children.size() ? (horizontal ? r[0] + r[2] : r[1] + r[3]) : std::round(at + room * share);
      std::array<float, 4> c =
          horizontal ? std::array<float, 4>{at, r[1], end - at, r[3]} : std::array<float, 4>{r[0], at, r[2], end - at};
      areas_of(n.children[i], c, out);
      at = end;
    }
    return;
  }
  if (n.panels.empty()) return;
  // An out-of-range active index falls back to the first panel, as does a node that is not a tab
  // set.
  const size_t active = n.is_tabs() && n.active < n.panels.size() ? size_t(n.active) : 0;
  out.push_back({n.panels[active].id, r});
}

}  // namespace

std::vector<PanelArea> layout_panel_areas(const shell::DockNode& root, std::array<float, 4> rect) {
  std::vector<PanelArea> out;
  areas_of(root, rect, out);
  return out;
}

void draw_panel_areas(const PanelMap& map, const shell::DockLayout& layout, std::array<float, 4> rect,
                      std::string_view data_status) {
  const float gap = 2.0f;
  for (const PanelArea& a : layout_panel_areas(layout.root, rect)) {
    const shell::DockPanel* p = shell::layout_find_panel(layout, a.id);
    if (!p) continue;
    ImGui::SetNextWindowPos(ImVec2(a.rect[0] + gap, a.rect[1] + gap));
    // The floor of 1 matters because ImGui reads a size of 0 as a request to auto-fit that axis.
    ImGui::SetNextWindowSize(ImVec2(std::max(1.0f, a.rect[2] - 2 * gap), std::max(1.0f, a.rect[3] - 2 * gap)));
    char id[48];
    std::snprintf(id, sizeof id, "##panel%llu", (unsigned long long)a.id);
    ImGui::Begin(id, nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollbar);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetWindowPos();
    if (p->link) {
      // The group's default colour holds unless the layout's own link entry supplies one.
      uint32_t color = shell::link_group_color(*p->link);
      for (const auto& g : layout.links)
        if (g.id == *p->link) color = g.color;
      dl->AddRectFilled(ImVec2(origin.x + 8, origin.y + 9), ImVec2(origin.x + 18, origin.y + 19), color, 2.0f);
      ImGui::SetCursorPosX(26);
    }
    ImGui::TextUnformatted(shell::panel_display_title(*p).c_str());
    ImGui::Separator();
    auto it = map.find(a.id);
    if (it != map.end() && it->second.live) {
      it->second.live->draw({p, a.rect, data_status});
    } else {
      // No panel of this kind yet: its name stands in its area.
      const ImVec2 avail = ImGui::GetContentRegionAvail();
      const ImVec2 name_size = ImGui::CalcTextSize(p->kind.c_str());
      ImGui::SetCursorPos(ImVec2(std::round((ImGui::GetWindowWidth() - name_size.x) / 2),
                                 std::round(ImGui::GetCursorPosY() + avail.y / 2 - name_size.y)));
      ImGui::TextUnformatted(p->kind.c_str());
      // A string_view need not end in a null, so the end pointer here and the precision below
      // bound the read.
      const ImVec2 status_size = ImGui::CalcTextSize(data_status.data(), data_status.data() + data_status.size());
      ImGui::SetCursorPosX(std::round((ImGui::GetWindowWidth() - status_size.x) / 2));
      ImGui::TextDisabled("%.*s", int(data_status.size()), data_status.data());
    }
    ImGui::End();
  }
}

}  // namespace qx::app
