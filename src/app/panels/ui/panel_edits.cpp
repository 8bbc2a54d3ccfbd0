#include "app/panels/panel_edits.hpp"

#include <algorithm>

#include "app/app.hpp"
#include "app/commands/commands.hpp"
#include "app/panels/link_change.hpp"
#include "app/panels/new_panel.hpp"
#include "app/start/clock.hpp"
#include "app/start/starter_layout.hpp"
#include "scene/style.hpp"
#include "shell/settings.hpp"

namespace qx::app {
namespace {

bool linkable(std::string_view kind) {
  return kind == "chart" || kind == "dom" || kind == "tape";
}

void after_edit(App& app) {
  app.rebuild_all_panels(false);
  app.note_layout_changed();
}

}  // namespace

shell::DockPanel starting_panel(const App& app, std::string_view kind) {
  const scene::Theme* theme = scene::theme_by_name(shell::settings_theme_name(app.settings));
  std::optional<uint64_t> focused;
  if (app.focused_panel && shell::layout_find_panel(app.layout, *app.focused_panel)) focused = app.focused_panel;
  return new_panel_for_kind(app.layout, focused, kind, theme && theme->heat_by_default);
}

std::string_view link_colour_name(uint8_t id) {
  static constexpr std::string_view kNames[] = {"orange", "sky blue", "green",  "yellow",
                                                "blue",   "red",      "purple", "grey"};
  return kNames[uint8_t(id - 1) % 8];
}

void add_panel_of_kind(App& app, std::string_view kind) {
  shell::DockPanel p = starting_panel(app, kind);
  std::optional<uint64_t> focused;
  if (app.focused_panel && shell::layout_find_panel(app.layout, *app.focused_panel)) focused = *app.focused_panel;
  if (linkable(kind)) {
    auto v = shell::settings_get_value(app.settings, "general.link_new_panels");
    if (v && v->is_bool() && v->b) {
      std::optional<uint8_t> group;
      if (focused)
        if (const shell::DockPanel* f = shell::layout_find_panel(app.layout, *focused); f && f->link) group = f->link;
      if (!group) {
        std::vector<uint8_t> groups;
        for (const shell::DockPanel* q : shell::layout_all_panels(app.layout))
          if (q->link && linkable(q->kind)) groups.push_back(*q->link);
        std::sort(groups.begin(), groups.end());
        groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
        if (groups.size() == 1) group = groups.front();
      }
      if (group) {
        p.link = group;
        for (const auto& g : app.layout.links)
          if (g.id == *group && g.instrument)
            core::json_object_insert(p.settings, "instrument", core::JsonValue::integer(*g.instrument));
      }
    }
  }
  const std::vector<uint64_t> ids = shell::layout_all_panel_ids(app.layout);
  const uint64_t id = p.id;
  if (ids.empty()) {
    push_toast(app.toasts, "Could not add the panel: " + shell::shell_error_text(shell::ShellError::panel_not_found(0)),
               clock_now_ns());
    return;
  }
  const uint64_t target = focused ? *focused : ids.front();
  if (auto ok =
          shell::layout_add_panel(app.layout, target, shell::SplitDirection::Horizontal, true, 0.5f, std::move(p));
      !ok) {
    push_toast(app.toasts, "Could not add the panel: " + shell::shell_error_text(ok.error()), clock_now_ns());
    return;
  }
  app.focused_panel = id;
  after_edit(app);
}

void split_panel(App& app, std::optional<uint64_t> panel, bool below) {
  auto target = resolve_target_panel(app, panel, {});
  if (!target) return;
  sync_panels_into_layout(app.panels, app.layout);
  const shell::DockPanel* found = shell::layout_find_panel(app.layout, *target);
  if (!found) return;
  shell::DockPanel copy = *found;
  copy.id = shell::layout_next_panel_id(app.layout);
  const uint64_t id = copy.id;
  if (!shell::layout_add_panel(app.layout, *target,
                               below ? shell::SplitDirection::Vertical : shell::SplitDirection::Horizontal, true, 0.5f,
                               std::move(copy)))
    return;
  app.focused_panel = id;
  after_edit(app);
}

void set_panel_links(App& app, bool link) {
  const int64_t now = clock_now_ns();
  if (!link) {
    for (uint64_t id : shell::layout_all_panel_ids(app.layout)) {
      const auto instrument = shell::layout_panel_instrument(app.layout, id);
      shell::DockPanel* p = shell::layout_find_panel_mut(app.layout, id);
      if (p->link) app.link_changed_ns[id] = now;
      p->link.reset();
      if (p->kind != "watchlist" && instrument) {
        if (!p->settings.is_object()) p->settings = core::JsonValue::object();
        core::json_object_insert(p->settings, "instrument", core::JsonValue::integer(*instrument));
      }
    }
    push_toast(app.toasts, "All panels are unlinked.", now);
    after_edit(app);
    return;
  }
  sync_panels_into_layout(app.panels, app.layout);
  std::vector<uint64_t> ids;
  for (const shell::DockPanel* p : shell::layout_all_panels(app.layout))
    if (linkable(p->kind)) ids.push_back(p->id);
  if (ids.size() < 2) {
    push_toast(app.toasts, "Add a chart and a DOM or tape first: there is nothing to link yet.", now);
    return;
  }
  uint8_t group = 1;
  for (uint64_t id : ids)
    if (const shell::DockPanel* p = shell::layout_find_panel(app.layout, id); p->link) {
      group = *p->link;
      break;
    }
  uint64_t source = ids.front();
  for (uint64_t id : ids)
    if (shell::layout_find_panel(app.layout, id)->kind == "chart") {
      source = id;
      break;
    }
  const auto instrument = shell::layout_panel_instrument(app.layout, source);
  // What each panel shows before the link: the ones that then show another symbol switch.
  std::vector<std::pair<uint64_t, std::optional<uint32_t>>> shown;
  for (const shell::DockPanel* p : shell::layout_all_panels(app.layout))
    shown.emplace_back(p->id, shell::layout_panel_instrument(app.layout, p->id));
  for (uint64_t id : ids) {
    (void)shell::layout_link_group_entry(app.layout, group);
    shell::layout_find_panel_mut(app.layout, id)->link = group;
    app.link_changed_ns[id] = now;
  }
  if (instrument) {
    shell::LinkGroupChange change;
    change.kind = shell::LinkGroupChange::Kind::SetInstrument;
    change.instrument = *instrument;
    (void)shell::layout_link_group_apply(app.layout, group, change);
  }
  // The panels of the group that showed another symbol switch to the group's, with their
  // configuration and that asset's stored settings; a panel already on it keeps its
  // compare overlays and bar type.
  std::optional<uint32_t> group_instrument;
  for (const shell::LinkGroup& g : app.layout.links)
    if (g.id == group) group_instrument = g.instrument;
  if (group_instrument) {
    std::vector<uint64_t> switching;
    for (const auto& [id, before] : shown)
      if (const shell::DockPanel* p = shell::layout_find_panel(app.layout, id);
          p && p->link == group && before != group_instrument)
        switching.push_back(id);
    LinkChange change;
    change.instrument = *group_instrument;
    apply_link_change_to_panels(app, switching, change);
  }
  push_toast(
      app.toasts,
      "Chart, DOM and tape are linked (" + std::string(link_colour_name(group)) + "): they switch symbol together.",
      now);
  after_edit(app);
}

}  // namespace qx::app
