#include "app/dock/app_dock.hpp"
#include "app/commands/inspection.hpp"

#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>

#include "app/app.hpp"
#include "app/chart/chart_controls.hpp"
#include "app/chart/chart_popups.hpp"
#include "app/chrome/app_chrome.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/dock/dock_host.hpp"
#include "app/dock/menu_ui.hpp"
#include "app/dock/widgets.hpp"
#include "app/panels/panel_edits.hpp"
#include "app/panels/panel_outbox.hpp"
#include "app/panels/tab_body.hpp"
#include "app/start/clock.hpp"
#include "app/start/starter_layout.hpp"
#include "scene/style.hpp"
#include "shell/settings.hpp"

namespace qx::app {

// What the docking area keeps between frames.
struct AppDock {
  DockHost host;
  DockUiState ui;
  PlacingRequest placing;
  uint64_t shape = 0;  // the layout shape the docking states were built from
  bool built = false;
  // The frame's shows, from the main area's to the sync that writes them back.
  std::optional<DockFrame> frame;
};

namespace {

uint64_t mix(uint64_t h, uint64_t v) {
  // FNV-1a over the value's bytes: stable across runs, no allocation.
  for (int i = 0; i < 8; ++i) h = (h ^ ((v >> (8 * i)) & 0xFF)) * 0x100000001B3ull;
  return h;
}

uint64_t mix_text(uint64_t h, const std::string& s) {
  for (unsigned char c : s) h = (h ^ c) * 0x100000001B3ull;
  return mix(h, s.size());
}

uint64_t node_hash(uint64_t h, const shell::DockNode& n) {
  h = mix(h, uint64_t(n.kind));
  h = mix(h, uint64_t(n.dir));
  h = mix(h, n.active);
  for (float r : n.ratios) {
    uint32_t bits = 0;
    std::memcpy(&bits, &r, sizeof bits);
    h = mix(h, bits);
  }
  for (const auto& p : n.panels) h = mix_text(mix(h, p.id), p.kind);
  h = mix(h, n.children.size());
  for (const auto& c : n.children) h = node_hash(h, c);
  return h;
}

// A docking area's action as the App's UI action; none for what has no window here yet.
std::optional<UiAction> ui_action_of(const DockAction& a) {
  using K = DockAction::Kind;
  switch (a.kind) {
    case K::ClosePanel:
      return ui_close_panel(a.panel);
    case K::OpenPanelSettings: {
      UiAction u;
      u.kind = UiActionKind::OpenPanelSettings;
      u.panel = a.panel;
      return u;
    }
    case K::SetLink:
      return ui_set_link(a.panel, a.linked, a.group);
    case K::SwapPanels:
      return ui_swap_panels(a.panel, a.other);
    case K::RunCommand:
      return ui_run_command(a.text, a.panel ? std::optional(a.panel) : std::nullopt);
    case K::PanelCommand:
      return ui_panel_command(a.text, a.panel);
    case K::AssetPopover:
      return std::nullopt;  // not a UI action: a request to the popover host (dock_apply_actions)
  }
  return std::nullopt;
}

void rebuild_host(App& app, AppDock& d) {
  d.host.rebuild(app.layout);
  d.shape = layout_shape_hash(app.layout);
  d.built = true;
}

// Each floating window in its own native window (pictured when the script
// asks for a picture of this frame), or inside the main window without one.
void show_floating_windows(App& app, AppDock& d, const ShowContext& ctx, DockFrame& f) {
  GLFWwindow* main = app.toolkit.native_window();
  if (!main) return d.host.show_floating(ctx, f);
  const std::vector<std::string> shots = app.toolkit.frame_shots();
  std::vector<std::pair<size_t, gui::Image>> pictures;
  d.host.show_floating_native(ctx, f, main, shots.empty() ? nullptr : &pictures);
  const std::string folder = app.toolkit.shots_folder();
  for (const std::string& name : shots)
    for (const auto& [i, img] : pictures) {
      std::error_code ec;
      std::filesystem::create_directories(folder, ec);
      const auto path = std::filesystem::path(folder) / (name + "-floating-" + std::to_string(i + 1) + ".png");
      if (auto err = gui::png_write(path.string(), img)) std::fprintf(stderr, "qx-app: %s\n", err->c_str());
    }
}

// A docking area's actions in push order: each queued as the App's UI action,
// a tab's double click as the request for its symbol's popover.
void dock_apply_actions(App& app, std::span<const DockAction> actions) {
  for (const DockAction& a : actions) {
    if (a.kind == DockAction::Kind::AssetPopover) {
      // The symbol's popover under the tab, opened by the popover host's next run.
      PopoverRequest r{kPopoverAsset, a.panel, a.x, a.y, 0, {}};
      r.index = a.instrument;
      request_chart_popover(app, r);
    } else if (auto u = ui_action_of(a)) {
      app.ui_actions.push_back(std::move(*u));
    }
  }
}

}  // namespace

void dock_widget_menu(App& app) {
  if (!app.dock) app.dock = std::make_shared<AppDock>();
  ImGuiMenuUi menu;
  std::vector<DockAction> actions;
  add_widget_picker(menu, app.dock->ui, actions);
  dock_apply_actions(app, actions);
}

uint64_t layout_shape_hash(const shell::DockLayout& layout) {
  uint64_t h = node_hash(0xCBF29CE484222325ull, layout.root);
  h = mix(h, layout.floating.size());
  for (const auto& w : layout.floating) h = node_hash(h, w.root);
  return h;
}

void dock_native_frame_fences(const App& app, std::vector<void*>& out) {
  if (app.dock) app.dock->host.native_frame_fences(out);
}

void begin_area_window(const char* id, std::array<float, 4> rect) {
  ImGui::SetNextWindowPos(ImVec2(rect[0], rect[1]));
  ImGui::SetNextWindowSize(ImVec2(std::max(1.0f, rect[2]), std::max(1.0f, rect[3])));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::Begin(id, nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleVar(2);
}

DockOrders dock_orders(const App& app) {
  DockOrders out;
  for (const auto& [panel, route] : desk_panel_routes(app))
    out.routes.push_back({panel, route.kind == 1, std::to_string(route.session)});
  for (const AccountSessionInfo& s : desk_sessions(app))
    out.sessions.push_back({std::to_string(s.id), s.armed, s.killed});
  return out;
}

namespace {

// What a show of the frame needs from the App; a tab body drawn in a window of its own
// (a floating one) opens its settings in a window too.
ShowContext show_context(App& app, AppDock& d, const DockOrders& orders, const bool& own_window) {
  const bool native = app.toolkit.native_window() != nullptr;
  const std::array<int, 2> origin = native ? app.toolkit.window_position() : std::array<int, 2>{0, 0};
  return ShowContext{
      app.layout,
      orders.view(),
      d.ui,
      [&app, &own_window](uint64_t id, const gui::dock::Rect& r) {
        // The panel's header row, then its picture below it.
        const float top = chrome_panel_header(app, id, {r.x0, r.y0, r.width(), r.height()});
        panel_tab_body(app, id, {r.x0, r.y0 + top, r.width(), std::max(1.0f, r.height() - top)}, true, own_window);
      },
      current_dock_style(app),
      app.monitors,
      ImGui::GetIO().DisplayFramebufferScale.x > 0 ? ImGui::GetIO().DisplayFramebufferScale.x : 1.0f,
      native ? float(origin[0]) : 0.0f,
      native ? float(origin[1]) : 0.0f};
}

}  // namespace

void dock_frame(App& app, std::array<float, 4> rect) {
  if (!app.dock) app.dock = std::make_shared<AppDock>();
  AppDock& d = *app.dock;
  // An edit from elsewhere (a workspace installed, a panel closed by a command) reshapes the areas.
  if (!d.built || layout_shape_hash(app.layout) != d.shape) rebuild_host(app, d);
  // The frame carries a probe of its way to the screen while it draws panels.
  app.probe_in_flight.reset();
  if (!app.panels.empty()) {
    app.probe_in_flight = std::make_shared<FrameProbe>();
    app.probe_in_flight->created_ns.store(clock_now_ns());
  }
  const DockOrders orders = dock_orders(app);
  const bool own_window = false;
  const ShowContext ctx = show_context(app, d, orders, own_window);
  // The main window's area lives in a plain window under everything else.
  begin_area_window("##qx-dock-main", rect);
  d.frame = d.host.show_main(ctx, {rect[0], rect[1], rect[0] + rect[2], rect[1] + rect[3]});
  ImGui::End();
}

void dock_apply_queued_actions(App& app) {
  if (app.dock && app.dock->frame) {
    // The main area's actions in push order, after the drawing that made them.
    dock_apply_actions(app, app.dock->frame->actions);
    app.dock->frame->actions.clear();
  }
  drain_ui_actions(app);
  run_start_commands(app);
  if (app.dock && app.dock->built && layout_shape_hash(app.layout) != app.dock->shape) rebuild_host(app, *app.dock);
}

void dock_floating_frame(App& app) {
  if (!app.dock) app.dock = std::make_shared<AppDock>();
  AppDock& d = *app.dock;
  if (!d.built || layout_shape_hash(app.layout) != d.shape) rebuild_host(app, d);
  // The Macro tab or a tester run filled the central area: the floating windows still show.
  if (!d.frame) d.frame.emplace();
  // A test's clock jump, so that the frame's marks show where the floating windows' time went.
  if (app.faults.phase_clock_step_ns > 0 && !app.layout.floating.empty())
    clock_set_test_anchor(clock_now_ns() + app.faults.phase_clock_step_ns);
  {
    // Floating windows are native windows of their own when there is a main native
    // window to share GL objects and fonts with; else inner windows.
    const DockOrders orders = dock_orders(app);
    const bool own_window = true;
    show_floating_windows(app, d, show_context(app, d, orders, own_window), *d.frame);
  }
  app.frame_events.clear();
  // A window moved, resized or closed is stored at once; a closed one's panels join the main area.
  if (d.host.sync_floating(app.layout, *d.frame)) {
    if (layout_shape_hash(app.layout) != d.shape) rebuild_host(app, d);
    app.rebuild_all_panels(false);
    app.note_layout_changed();
  }
  // What the floating windows' panels asked for waits, queued, for the next frame's
  // central area, which carries out the frame's actions; that frame is asked for now.
  if (!d.frame->actions.empty()) {
    dock_apply_actions(app, d.frame->actions);
    d.frame->actions.clear();
    app.toolkit.request_repaint();
  }
}

void dock_sync(App& app) {
  if (!app.dock || !app.dock->frame) return;
  AppDock& d = *app.dock;
  const DockFrame f = std::move(*d.frame);
  d.frame.reset();
  if (app.faults.phase_clock_step_ns > 0) clock_set_test_anchor(clock_now_ns() + app.faults.phase_clock_step_ns);
  // A dialog may have reshaped the layout since the shows.
  if (layout_shape_hash(app.layout) != d.shape) rebuild_host(app, d);
  const DockOrders orders = dock_orders(app);
  const bool own_window = false;
  // The user's drags written back into the layout.
  const DockSync s = d.host.sync(app.layout, show_context(app, d, orders, own_window), f);
  if (s.layout_changed) {
    rebuild_host(app, d);
    app.rebuild_all_panels(false);
    app.note_layout_changed();
  }
  for (const auto& t : s.toasts) push_toast(app.toasts, t, clock_now_ns());
  // The hint follows the pointer while a tab is dragged.
  if (f.dragged) app.toolkit.request_repaint();
}

void dock_placing_phase(App& app) {
  if (!app.dock) return;
  AppDock& d = *app.dock;
  // A widget chosen from the add button waits for its place.
  if (d.ui.pending_widget) {
    d.placing.kind_id = std::string(*d.ui.pending_widget);
    d.placing.mode = 0;
    d.ui.pending_widget.reset();
  }
  if (d.placing.mode != 2) {
    const ThemePalette pal = current_theme_palette();
    const PlacingColors colors{pal.card_accent, pal.text, pal.card_fill, pal.card_border, pal.card_text};
    const PlacingOutcome out = placing_pass(d.placing, dock_leaf_rects(d.host.main), colors);
    if (out.commit) {
      if (const WidgetChoice* w = find_widget(d.placing.kind_id)) {
        // The same starting configuration as a panel added by a command: the focused
        // panel's symbol, a chart's bars and delta defaults, a DOM's columns.
        shell::DockPanel fresh = starting_panel(app, w->panel_kind);
        const uint64_t id = fresh.id;
        auto r = commit_placing(app.layout, d.placing.kind_id, out.target, out.zone,
                                new_widget_panel(*w, id, std::move(fresh.settings)));
        push_toast(app.toasts, r ? *r : r.error(), clock_now_ns());
        if (r) {
          // Panel commands act on the panel just placed, as after any other add.
          app.focused_panel = id;
          rebuild_host(app, d);
          app.rebuild_all_panels(false);
          app.note_layout_changed();
        }
      }
    }
    app.toolkit.request_repaint();
  }
}

gui::dock::DockStyle current_dock_style(const App& app) {
  // The drop targets are tinted with the windows' accent, the Custom look's too; the
  // palette keeps red in its lowest byte, the style takes the colour as 0xRRGGBB.
  const uint32_t a = current_theme_palette().accent;
  const uint32_t accent = (a & 0xFF) << 16 | (a & 0xFF00) | ((a >> 16) & 0xFF);
  return dock_style_from_theme(shell::settings_theme(app.settings), accent);
}

}  // namespace qx::app
