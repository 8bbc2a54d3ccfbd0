/*
 * Keeps the running panels and the dock layout in step. rebuild_panels goes from layout to map,
 * creating and dropping slots, and sync_panels_into_layout goes back, storing what the panels
 * report through merge_panel_config. That merge also translates between the panels' own setting
 * forms and the ones layout readers know. layout_panel_areas separately works out which panel
 * shows in which rectangle.
 */
#include "app/panels/panels.hpp"

#include <cmath>

#include "app/chart/chart_popups.hpp"
#include "app/panels/panel_config.hpp"
#include "sdk/docs/bar_text.hpp"
#include "sdk/host/host.hpp"
#include "shell/bar_type.hpp"

namespace qx::app {

// rebuild_panels gives these kinds a slot but no hosted panel.
bool is_account_panel_kind(std::string_view kind) {
  return kind == "fills" || kind == "orders" || kind == "balances" || kind == "positions";
}

// Returns the render targets of the slots it erased. They are only collected here, so releasing
// them is left to the caller.
std::vector<uint32_t> rebuild_panels(PanelMap& map, const shell::DockLayout& layout,
                                     const PanelFactoryRegistry& registry, const std::shared_ptr<sdk::AsyncCtl>& ctl,
                                     const std::shared_ptr<spsc::WakeSignal>& wake, bool force) {
  const std::vector<const shell::DockPanel*> leaves = shell::layout_all_panels(layout);
  std::vector<uint32_t> released;
  std::erase_if(map, [&](const auto& entry) {
    if (is_tester_panel_id(entry.first)) return false;  // the tester's run owns them
    for (const auto* p : leaves)
      if (p->id == entry.first) return false;
    // Noted before the erase, since the target's number goes away with the slot.
    if (entry.second.has_target) released.push_back(entry.second.target);
    return true;
  });
  for (const shell::DockPanel* p : leaves) {
    auto it = map.find(p->id);
    // Must be asked before map[p->id], which inserts a missing slot.
    const bool fresh = it == map.end();
    PanelSlot& slot = map[p->id];
    // A slot of unchanged kind keeps its host and so the panel's state; force recreates it
    // regardless.
    if (!fresh && !force && (slot.kind == p->kind)) continue;
    slot.kind = p->kind;
    slot.host.reset();
    slot.error.reset();
    // A kind nothing is registered under gets its creation error, which its tab shows.
    if (is_account_panel_kind(p->kind) || !ctl) continue;
    create_hosted_panel(slot, registry, panel_config_from_layout(layout, *p), ctl, wake);
  }
  return released;
}

// Slots without a panel, panels whose settings are no object and panels absent from the layout are
// passed over.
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
    merge_panel_config(*p, settings);
  }
}

// Only exact texts match: "composite:20" gives "composite_20", while "composite:10" gives nothing.
std::optional<std::string_view> delta_scope_from_profile(const core::JsonValue& entry) {
  if (!entry.is_string()) return std::nullopt;
  static constexpr std::pair<std::string_view, std::string_view> kScopes[] = {
      {"session", "session"},         {"visible", "visible_range"},     {"current_bar", "current_bar"},
      {"composite:5", "composite_5"}, {"composite:20", "composite_20"}, {"per_session:5", "per_session_5"},
  };
  for (const auto& [profile, scope] : kScopes)
    if (entry.s == profile) return scope;
  return std::nullopt;
}

namespace {

// The layout's object form of a text bar type; none for a text the chart would refuse.
std::optional<core::JsonValue> bars_object(const core::JsonValue& v) {
  if (!v.is_string()) return std::nullopt;
  auto parsed = sdk::parse_bar_builder(v.s);
  if (!parsed) return std::nullopt;
  return shell::bar_type_to_json(interval_bar_type(*parsed));
}

}  // namespace

// Returns true only when the stored settings really changed. Keys that settings does not mention
// keep their stored value.
bool merge_panel_config(shell::DockPanel& panel, const core::JsonValue& settings) {
  using core::JsonValue;
  JsonValue merged = panel.settings.is_object() ? panel.settings : JsonValue::object();
  if (settings.is_object()) {
    for (const auto& m : settings.obj) {
      if (m.key == "size") continue;
      if (m.key == "bars") {
        // Layout readers (link groups, tab titles, the Interval menu) know only the object form.
        if (auto b = bars_object(m.value)) core::json_object_insert(merged, "bars", std::move(*b));
      } else if (m.key == "profiles") {
        // One list feeds three keys. ["session", "composite:10"] gives delta_scopes ["session"]
        // but keeps both in profiles, and show_delta depends on the full list, so it is true even
        // when no entry has a scope.
        JsonValue scopes = JsonValue::array();
        if (m.value.is_array())
          for (const JsonValue& e : m.value.arr)
            if (auto s = delta_scope_from_profile(e)) scopes.arr.push_back(JsonValue::string(std::string(*s)));
        core::json_object_insert(merged, "delta_scopes", std::move(scopes));
        core::json_object_insert(merged, "show_delta", JsonValue::boolean(m.value.is_array() && !m.value.arr.empty()));
        core::json_object_insert(merged, "profiles", m.value);
      } else if (m.key == "profile_columns") {
        // ["delta", "volume"] gives delta_columns ["volume"], while profile_columns keeps the
        // whole list.
        JsonValue columns = JsonValue::array();
        if (m.value.is_array())
          for (const JsonValue& e : m.value.arr)
            if (e.is_string() && e.s != "delta") columns.arr.push_back(e);
        core::json_object_insert(merged, "delta_columns", std::move(columns));
        core::json_object_insert(merged, "profile_columns", m.value);
      } else {
        core::json_object_insert(merged, m.key, m.value);
      }
    }
  }
  // An entry written before bar types had their object form is brought to it as well.
  if (JsonValue* b = core::json_object_get(merged, "bars"); b && !shell::bar_type_from_json(*b))
    if (auto o = bars_object(*b)) *b = std::move(*o);
  if (merged == panel.settings) return false;
  panel.settings = std::move(merged);
  return true;
}

namespace {

// Here r is x, y, width, height, not two corners as in the input code. Splits recurse and a leaf
// adds at most one area.
void areas_of(const shell::DockNode& n, std::array<float, 4> r, std::vector<PanelArea>& out) {
  if (n.is_split()) {
    const bool horizontal = n.dir == shell::SplitDirection::Horizontal;
    float total = 0;
    // Ratios needn't add up to 1, as they are divided by their sum; a missing one counts as 0.
    for (size_t i = 0; i < n.children.size(); ++i) total += i < n.ratios.size() ? n.ratios[i] : 0;
    // Avoids a division by zero. With all ratios 0 the last child gets the whole room.
    if (total <= 0) total = 1;
    float at = horizontal ? r[0] : r[1];
    const float room = horizontal ? r[2] : r[3];
    for (size_t i = 0; i < n.children.size(); ++i) {
      // Width 101 from x = 0 with ratios 1 and 1 puts the edge at 50.5, rounded to 51: the
      // children are 51 and 50 wide. The last one ends at the parent's edge and absorbs the
      // rounding.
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
  // Just the active tab gets an area. An index past the end falls back to the first panel.
  const size_t active = n.is_tabs() && n.active < n.panels.size() ? size_t(n.active) : 0;
  out.push_back({n.panels[active].id, r});
}

}  // namespace

// Areas come in the order of the tree, children from first to last; leaves without panels leave no
// entry.
std::vector<PanelArea> layout_panel_areas(const shell::DockNode& root, std::array<float, 4> rect) {
  std::vector<PanelArea> out;
  areas_of(root, rect, out);
  return out;
}

}  // namespace qx::app
