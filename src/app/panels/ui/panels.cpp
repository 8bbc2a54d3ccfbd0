#include "app/panels/panels.hpp"

#include <cmath>

#include "app/panels/panel_config.hpp"
#include "sdk/host/host.hpp"

namespace qx::app {

bool is_account_panel_kind(std::string_view kind) {
  return kind == "fills" || kind == "orders" || kind == "balances" || kind == "positions";
}

std::vector<uint32_t> rebuild_panels(PanelMap& map, const shell::DockLayout& layout,
                                     const PanelFactoryRegistry& registry, const std::shared_ptr<sdk::AsyncCtl>& ctl,
                                     const std::shared_ptr<spsc::WakeSignal>& wake, bool force) {
  const std::vector<const shell::DockPanel*> leaves = shell::layout_all_panels(layout);
  std::vector<uint32_t> released;
  std::erase_if(map, [&](const auto& entry) {
    if (is_tester_panel_id(entry.first)) return false;  // the tester's run owns them
    for (const auto* p : leaves)
      if (p->id == entry.first) return false;
    if (entry.second.has_target) released.push_back(entry.second.target);
    return true;
  });
  for (const shell::DockPanel* p : leaves) {
    auto it = map.find(p->id);
    const bool fresh = it == map.end();
    PanelSlot& slot = map[p->id];
    if (!fresh && !force && (slot.kind == p->kind)) continue;
    slot.kind = p->kind;
    slot.host.reset();
    slot.error.reset();
    if (is_account_panel_kind(p->kind) || !ctl || !registry.find(p->kind)) continue;
    create_hosted_panel(slot, registry, panel_config_from_layout(layout, *p), ctl, wake);
  }
  return released;
}

void sync_panels_into_layout(const PanelMap& map, shell::DockLayout& layout) {
  for (const auto& [id, slot] : map) {
    if (!slot.host || !slot.host->panel) continue;
    core::JsonValue settings = slot.host->panel->settings_to_json();
    if (!settings.is_object()) continue;
    shell::DockPanel* p = shell::layout_find_panel_mut(layout, id);
    if (!p) continue;
    // A linked panel follows its link group: the stored instrument stays the layout's.
    if (p->link && p->settings.is_object())
      if (const core::JsonValue* inst = core::json_object_get(p->settings, "instrument"))
        core::json_object_insert(settings, "instrument", *inst);
    core::JsonValue merged = p->settings.is_object() ? p->settings : core::JsonValue::object();
    for (const auto& m : settings.obj)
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
    if (total <= 0) total = 1;
    float at = horizontal ? r[0] : r[1];
    const float room = horizontal ? r[2] : r[3];
    for (size_t i = 0; i < n.children.size(); ++i) {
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
  const size_t active = n.is_tabs() && n.active < n.panels.size() ? size_t(n.active) : 0;
  out.push_back({n.panels[active].id, r});
}

}  // namespace

std::vector<PanelArea> layout_panel_areas(const shell::DockNode& root, std::array<float, 4> rect) {
  std::vector<PanelArea> out;
  areas_of(root, rect, out);
  return out;
}

}  // namespace qx::app
