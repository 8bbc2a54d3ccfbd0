#include "app/commands/ui_actions.hpp"

#include "app/app.hpp"
#include "app/chart/chart_controls.hpp"
#include "app/chrome/app_chrome.hpp"
#include "app/commands/commands.hpp"
#include "app/panels/link_change.hpp"
#include "app/panels/panel_config.hpp"
#include "app/panels/panels.hpp"
#include "app/settings/panel_values.hpp"
#include "app/start/clock.hpp"
#include "app/trading/trade_desk.hpp"
#include "scene/nav/liq_settings.hpp"
#include "sdk/host/host.hpp"
#include "shell/settings.hpp"

namespace qx::app {
namespace {

using core::JsonValue;

// The popover kind of a chart's look ("appearance" in the popover kind table).
constexpr uint8_t kPopoverLook = 16;

// The layout changed: the panels follow it and the change is saved later.
void after_layout_edit(App& app) {
  shell::layout_normalize(app.layout);
  app.rebuild_all_panels(false);
  app.note_layout_changed();
}

// What the layout keeps of a patch its panel refused: the members the layout owns (a
// chart's columns, profiles, size and bars; a DOM's order size and row size), then the
// panel's own settings over them, so a refused value the panel reports reads as the
// panel holds it while the rest (a typed order size) stays.
void keep_layout_members_of_refused_patch(App& app, shell::DockPanel& leaf, const JsonValue& patch) {
  static constexpr const char* kChartMembers[] = {"profile_columns", "delta_columns", "profiles", "delta_scopes",
                                                  "show_delta",      "size",          "bars"};
  if (!leaf.settings.is_object()) leaf.settings = JsonValue::object();
  const auto keep = [&](const char* key) {
    if (const JsonValue* v = core::json_object_get(patch, key)) core::json_object_insert(leaf.settings, key, *v);
  };
  if (leaf.kind == "chart")
    for (const char* key : kChartMembers) keep(key);
  keep("order_size");
  if (leaf.kind == "dom") keep("ticks_per_row");
  note_manual_rows(app, leaf, patch);
  if (auto it = app.panels.find(leaf.id); it != app.panels.end() && it->second.host && it->second.host->panel)
    (void)merge_panel_config(leaf, it->second.host->panel->settings_to_json());
}

}  // namespace

// A settings patch for one panel: a built panel checks it first (a refusal is a toast
// and leaves the panel as it was); the layout leaf then stores what was accepted, or of
// a refused patch what the layout owns.
void apply_panel_patch(App& app, uint64_t id, const JsonValue& patch) {
  (void)couple_one_click_patch(app, patch);
  ++app.ui_generation;
  // A loaded panel takes the patch even when no layout holds it (a tester run's chart).
  bool refused = false;
  if (auto it = app.panels.find(id); it != app.panels.end() && it->second.host) {
    if (auto ok = sdk::panel_host_sync(*it->second.host, patch); !ok) {
      push_or_renew_toast(app.toasts, sdk::panel_error_text(ok.error()), clock_now_ns());
      refused = true;
    } else {
      it->second.needs_paint = true;
    }
  }
  shell::DockPanel* p = shell::layout_find_panel_mut(app.layout, id);
  if (!p) return;
  // A patch that is not an object (the panel says why it refused it) has no member to keep.
  if (!patch.is_object()) return;
  if (refused) {
    keep_layout_members_of_refused_patch(app, *p, patch);
    app.note_layout_changed();
    return;
  }
  // The whole patch, not only the members the layout owns: some members are read from the
  // layout alone (a panel's control strip), and a panel not built yet has only this copy.
  if (!p->settings.is_object()) p->settings = JsonValue::object();
  // Nested objects carry only the members that change; the others stay.
  json_deep_merge(p->settings, patch);
  note_manual_rows(app, *p, patch);
  app.note_layout_changed();
}

namespace {

// "@app" members that are application settings rather than panel ones.
bool apply_app_members(App& app, const JsonValue& members) {
  if (!members.is_object() || members.obj.empty()) return false;
  bool stored = false;
  for (const auto& m : members.obj) {
    if (m.key != "size_hot" && m.key != "size_hot_x" && m.key != "number_detail") continue;
    if (shell::shell_settings_set_text(app.settings, "appearance." + m.key, m.value)) stored = true;
  }
  if (stored) {
    // The look is rebuilt at once, so the panels paint with the new member from their next frame.
    chrome_apply_appearance(app);
    app.save_settings_json();
  }
  return stored;
}

// The global liquidations overlay follows the charts: on while any chart's
// "liq" reads with its on flag, off when none does (settings store only).
void sync_liquidations_setting(App& app) {
  bool any = false;
  for (const shell::DockPanel* p : shell::layout_all_panels(app.layout)) {
    if (p->kind != "chart" || !p->settings.is_object() || !app.panels.count(p->id)) continue;
    const JsonValue* liq = core::json_object_get(p->settings, "liq");
    if (!liq || !liq->is_object()) continue;
    scene::LiqSettings s;
    if (scene::read_liq_settings(s, *liq) && s.on) any = true;
  }
  const auto current = shell::settings_get_value(app.settings, "overlays.liquidations");
  const bool is_true = current && current->is_bool() && current->b;
  if (any && !is_true)
    (void)shell::shell_settings_set_text(app.settings, "overlays.liquidations", JsonValue::boolean(true));
  else if (!any && is_true)
    (void)shell::shell_settings_set_text(app.settings, "overlays.liquidations", JsonValue::boolean(false));
}

void set_link(App& app, uint64_t id, bool linked, uint8_t group) {
  shell::DockPanel* p = shell::layout_find_panel_mut(app.layout, id);
  if (!p) return;
  if (!linked) {
    p->link.reset();
  } else {
    // The group's instrument wins; a group without one takes the panel's.
    const std::optional<uint32_t> own = shell::layout_panel_instrument(app.layout, id);
    shell::LinkGroup& g = shell::layout_link_group_entry(app.layout, group);
    const bool group_has_instrument = g.instrument.has_value();
    const std::optional<uint32_t> group_instrument = g.instrument;
    p = shell::layout_find_panel_mut(app.layout, id);
    p->link = group;
    if (!group_has_instrument && own) {
      // Members already in the group (a layout's group kept without a symbol) that show
      // another symbol switch to the group's new one as a symbol change does: their
      // configuration names it, a chart lets go of its compare overlays, the asset's stored
      // settings come. One already on it keeps what it has.
      std::vector<uint64_t> switching;
      for (const shell::DockPanel* q : shell::layout_all_panels(app.layout))
        if (q->link == group && q->id != id && shell::layout_panel_instrument(app.layout, q->id) != own)
          switching.push_back(q->id);
      shell::LinkGroupChange change;
      change.kind = shell::LinkGroupChange::Kind::SetInstrument;
      change.instrument = *own;
      (void)shell::layout_link_group_apply(app.layout, group, change);
      LinkChange to_own;
      to_own.instrument = *own;
      apply_link_change_to_panels(app, switching, to_own);
    } else if (group_has_instrument && own != group_instrument) {
      // The panel switches to the group's symbol as a symbol change does: its configuration
      // names it, a chart lets go of its compare overlays, the asset's stored settings come.
      // One already on that symbol keeps what it compares with.
      LinkChange change;
      change.instrument = *group_instrument;
      apply_link_change_to_panels(app, {id}, change);
    }
  }
  app.link_changed_ns[id] = clock_now_ns();
  app.note_layout_changed();
  app.refresh_panel(id);
}

// Stores the patch under the instrument's key in the layout's "asset_settings".
void asset_settings_patch(App& app, uint32_t instrument, const JsonValue& patch) {
  auto key = layout_instrument_key(app.layout.instruments, instrument);
  if (!key || !patch.is_object()) return;
  JsonValue* all = nullptr;
  for (auto& m : app.layout.extras)
    if (m.key == "asset_settings") all = &m.value;
  JsonValue stored = JsonValue::object();
  if (all && all->is_object())
    if (const JsonValue* v = core::json_object_get(*all, *key); v && v->is_object()) stored = *v;
  for (const auto& m : patch.obj) {
    if (m.value.is_null())
      std::erase_if(stored.obj, [&](const core::JsonMember& x) { return x.key == m.key; });
    else
      core::json_object_insert(stored, m.key, m.value);
  }
  JsonValue next = all && all->is_object() ? *all : JsonValue::object();
  if (stored.obj.empty())
    std::erase_if(next.obj, [&](const core::JsonMember& x) { return x.key == *key; });
  else
    core::json_object_insert(next, *key, std::move(stored));
  if (all)
    *all = std::move(next);
  else
    app.layout.extras.push_back({"asset_settings", std::move(next)});
  // The charts and DOMs showing the asset take its new settings at once: rows, colours and,
  // when the bar type was changed, the chart's bars.
  const JsonValue now = stored_asset_settings(app.layout, instrument);
  const JsonValue* rows = core::json_object_get(patch, "rows");
  const bool bars_changed = core::json_object_get(patch, "bars") != nullptr;
  std::vector<std::pair<uint64_t, JsonValue>> patches;
  std::vector<std::pair<uint64_t, shell::BarType>> bar_types;
  for (const shell::DockPanel* p : shell::layout_all_panels(app.layout)) {
    if ((p->kind != "dom" && p->kind != "chart") || shell::layout_panel_instrument(app.layout, p->id) != instrument)
      continue;
    JsonValue panel_patch = asset_patch_for_panel(now, p->kind);
    if (rows && rows->is_null()) core::json_object_insert(panel_patch, "ticks_per_row", JsonValue::integer(1));
    if (!panel_patch.obj.empty()) patches.emplace_back(p->id, std::move(panel_patch));
    if (p->kind == "chart" && bars_changed)
      if (const JsonValue* b = core::json_object_get(now, "bars"); b && b->is_string())
        if (auto t = bar_type_from_text(b->s)) bar_types.emplace_back(p->id, *t);
  }
  for (const auto& [id, panel_patch] : patches) apply_panel_patch(app, id, panel_patch);
  for (const auto& [id, t] : bar_types) set_panel_bar_type(app, id, t);
  app.note_layout_changed();
}

}  // namespace

void apply_ui_action(App& app, UiAction a) {
  ++app.ui_generation;
  switch (a.kind) {
    case UiActionKind::ClosePanel: {
      shell::layout_normalize(app.layout);
      // The main area keeps its last panel; a floating window closes with its only one.
      const shell::PanelLocation where = shell::layout_locate_panel(app.layout, a.panel);
      if (where.kind == shell::PanelLocationKind::Main && shell::node_panel_count(app.layout.root) < 2) break;
      if (where.kind == shell::PanelLocationKind::Absent) break;
      (void)shell::layout_close_panel(app.layout, a.panel);
      after_layout_edit(app);
      break;
    }
    case UiActionKind::RunCommand:
      run_command(app, a.text, a.target);
      break;
    case UiActionKind::PanelCommand: {
      sdk::PanelEvent e;
      e.kind = sdk::PanelEventKind::Command;
      e.text = std::move(a.text);
      if (auto reply = send_panel_message(app, a.panel, e)) change_panel_setting(app, a.panel, std::move(*reply));
      break;
    }
    case UiActionKind::PanelPatch:
      if (a.patch.is_object())
        if (const JsonValue* members = core::json_object_get(a.patch, "@app")) {
          (void)apply_app_members(app, *members);
          break;
        }
      apply_panel_patch(app, a.panel, a.patch);
      if (a.patch.is_object() && core::json_object_get(a.patch, "liq")) sync_liquidations_setting(app);
      break;
    case UiActionKind::SetLink:
      set_link(app, a.panel, a.linked, a.group);
      break;
    case UiActionKind::SwapPanels:
      if (shell::layout_swap_panels(app.layout, a.panel, a.other_panel)) after_layout_edit(app);
      break;
    case UiActionKind::SetBarType:
      set_panel_bar_type(app, a.panel, a.bars);
      break;
    case UiActionKind::OpenPanelSettings:
      app.settings_panel_target = a.panel;
      break;
    case UiActionKind::PickRangeStart:
      app.range_start_target = a.panel;
      push_toast(app.toasts, kPickRangeToast, clock_now_ns());
      break;
    case UiActionKind::AssetSettingsPatch:
      asset_settings_patch(app, a.instrument, a.patch);
      break;
    case UiActionKind::PatchAllCharts:
      for (const shell::DockPanel* p : shell::layout_all_panels(app.layout))
        if (p->kind == "chart") apply_panel_patch(app, p->id, a.patch);
      break;
    case UiActionKind::OrderAction:
      if (a.order) apply_order_action(app, a.panel, order_action_from_intent(*a.order));
      break;
    case UiActionKind::TradesAtPrice:
      request_trades_at_price(app, a.panel, a.instrument, a.at_price, 1000);
      break;
    case UiActionKind::NewAlertAt:
      open_alert_editor_for_chart(app, a.panel, a.price);
      break;
    case UiActionKind::OpenLookEditor: {
      // The chart's popover on its look page, 60 points into the panel where it was last
      // drawn; a panel that is not live (or never drawn) gets the popover at (300, 140).
      PopoverRequest r;
      r.kind = kPopoverLook;
      r.panel = a.panel;
      r.x = 300, r.y = 140;
      if (auto it = app.panels.find(a.panel); it != app.panels.end() && it->second.host && it->second.shown_frame)
        r.x = it->second.rect[0] + 60, r.y = it->second.rect[1] + 60;
      request_chart_popover(app, r);
      break;
    }
  }
}

void drain_ui_actions(App& app) {
  std::vector<UiAction> taken = std::move(app.ui_actions);
  app.ui_actions = {};
  if (taken.empty()) return;
  ++app.ui_generation;
  for (UiAction& a : taken) apply_ui_action(app, std::move(a));
}

}  // namespace qx::app
