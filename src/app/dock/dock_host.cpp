// Rebuilding the docking states from the layout, showing them, and writing
// what the user did in them back into the layout.
#include "app/dock/dock_host.hpp"

#include <imgui.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <utility>

namespace qx::app {

using gui::dock::Rect;
using gui::dock::SurfaceKind;

namespace {

// Keeps the docking states in step with the stored layout in both directions. rebuild derives the
// main and floating states from the layout and records a fingerprint of each; the show functions
// draw them and gather actions, placements and a closed window in a DockFrame. sync_floating and
// sync write that frame back, treating a state that differs from its fingerprint as a user's edit,
// and rebuild when the layout's shape changes. floating[i] and layout.floating[i] are paired by
// index, so when the counts differ the frame's edits are dropped and the layout wins. Native
// windows are keyed by window id instead, so they outlive a rebuild that keeps the id.
constexpr float kMinWindowW = 200.0f, kMinWindowH = 150.0f;

// Rounds half away from zero and saturates to the signed 32-bit range.
int32_t round_sat(double v) {
  const double r = std::round(v);
  // The limits are tested before the cast because converting an out-of-range double to int32_t is
  // undefined. -2.5 rounds to -3 and 3e9 gives 2147483647.
  if (r >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (r <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return int32_t(r);
}

// Truncates; NaN gives 0 and values past the range its ends.
int32_t trunc_sat(float v) {
  if (std::isnan(v)) return 0;
  // The bound is the largest float below 2^31. INT32_MAX has no exact float form and would round
  // up to 2^31, which no longer fits the cast below.
  if (v >= 2147483520.0f) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return int32_t(v);
}

double monitor_scale(const gui::MonitorInfo& m) {
  // The floor keeps a reported scale of 0 from becoming a divisor. Both conversions below go
  // through it, which keeps them inverse to each other.
  return std::max(m.scale, 0.5);
}

}  // namespace

std::optional<Placement> floating_rect_on_monitor(const std::vector<gui::MonitorInfo>& monitors, float x0, float y0,
                                                  float x1, float y1, float pixels_per_point) {
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return std::nullopt;
  if (!(x1 - x0 >= 1.0f) || monitors.empty()) return std::nullopt;
  const double p = pixels_per_point;
  // The centre decides the monitor, so a window straddling two is stored relative to the one
  // holding its middle.
  const double cx = (double(x0) + x1) / 2 * p, cy = (double(y0) + y1) / 2 * p;
  for (size_t i = 0; i < monitors.size(); ++i) {
    const gui::MonitorInfo& m = monitors[i];
    // Left and top edges count as inside, right and bottom ones do not: a centre at x = 1920
    // between two monitors side by side belongs to the right one. Where monitors overlap, the
    // first in the list wins.
    if (!(cx >= m.x && cy >= m.y && double(m.x) + m.width > cx && double(m.y) + m.height > cy)) continue;
    // Example with p = 1 and a monitor at x = 1920 with scale 2: a window from 2120 to 2920 is
    // stored as x = (2120 - 1920) / 2 = 100 and w = 800 / 2 = 400.
    const double s = monitor_scale(m);
    return Placement{uint32_t(i), round_sat((x0 * p - m.x) / s), round_sat((y0 * p - m.y) / s),
                     round_sat((double(x1) - x0) * p / s), round_sat((double(y1) - y0) * p / s)};
  }
  return std::nullopt;
}

Rect floating_rect_to_points(const std::vector<gui::MonitorInfo>& monitors, const Placement& pl,
                             float pixels_per_point) {
  const double p = pixels_per_point > 0 ? pixels_per_point : 1.0;
  double mx = 0, my = 0, s = 1.0;
  if (pl.monitor < monitors.size()) {
    mx = monitors[pl.monitor].x;
    my = monitors[pl.monitor].y;
    s = monitor_scale(monitors[pl.monitor]);
  }
  // Undoes the example above: 100 * 2 + 1920 = 2120, and 400 * 2 added to it gives the right edge
  // at 2920.
  const double x0 = (pl.x * s + mx) / p, y0 = (pl.y * s + my) / p;
  return Rect{float(x0), float(y0), float(x0 + pl.w * s / p), float(y0 + pl.h * s / p)};
}

bool placement_moved(const Placement& a, const Placement& b) {
  // Widened to 64 bits first, since the difference of two int32_t values can overflow. Callers
  // compare with the stored placement, not the last frame's, so a slow drag of 1 pixel per frame
  // still counts from its third frame on.
  auto far = [](int32_t u, int32_t v) { return std::llabs(int64_t(u) - int64_t(v)) >= 3; };
  return a.monitor != b.monitor || far(a.x, b.x) || far(a.y, b.y) || far(a.w, b.w) || far(a.h, b.h);
}

std::string floating_window_title(const shell::DockLayout& layout, const shell::DockNode& root) {
  const std::string product = "Ostrevo (beta)";
  if (auto id = layout_first_panel_id(root))
    if (const shell::DockPanel* p = shell::layout_find_panel(layout, *id))
      return shell::panel_display_title(*p) + " - " + product;
  // Reached both for a tree without a panel and for an id the layout does not find.
  return product;
}

// The surfaces of main and the entries of floating are replaced, so no reference into them may be
// held across a call. The layout is tidied first, so that states, ids and fingerprints all
// describe the same tree.
void DockHost::rebuild(shell::DockLayout& layout) {
  shell::layout_normalize(layout);
  // A tab drag under way goes on while its tab is still there: the press that starts
  // dragging a tab not shown yet shows it, and that change of shown tab comes back here
  // through the layout before the pointer has moved.
  const auto drag = main.drag;
  main = dock_state_from_layout(layout.root);
  if (drag && main.find_tab(drag->tab)) main.drag = drag;
  // Taken before the user can touch the new state, so a later difference means an edit. Only the
  // surfaces are hashed; a drag carried over does not count as one.
  main_fingerprint = dock_state_fingerprint(main.surfaces);
  std::vector<FloatingDock> old = std::move(floating);
  floating.clear();
  std::vector<uint64_t> used;
  for (const auto& w : layout.floating) {
    const uint64_t first = layout_first_panel_id(w.root).value_or(0);
    uint64_t id = 0;
    for (const auto& o : old) {
      if (o.state.surfaces.empty() || o.state.surfaces[0].kind == SurfaceKind::Empty) continue;
      // The panel may sit anywhere in the old tree, so reordering a window's tabs keeps its id. If
      // old window W held panels 5 and 7 and the layout now has one window starting with 5 and a
      // later one starting with 7, the first keeps W and the second gets a new id.
      if (!o.state.surfaces[0].tree.find_tab(first)) continue;
      id = o.window_id;
      break;
    }
    // Two windows whose first panels came from one old window would share its
    // id; the second takes the id its own first panel gives.
    if (id == 0 || std::find(used.begin(), used.end(), id) != used.end()) {
      id = gui::dock::derived_id("qx-float", first);
      while (id == 0 || std::find(used.begin(), used.end(), id) != used.end()) ++id;
    }
    used.push_back(id);
    FloatingDock fd;
    fd.state = dock_state_from_layout(w.root);
    // The same goes for a drag in a floating window: it goes on in the window that keeps
    // the window's identity while the dragged tab is still in it.
    for (const auto& o : old)
      if (o.window_id == id && o.state.drag && fd.state.find_tab(o.state.drag->tab)) fd.state.drag = o.state.drag;
    fd.window_id = id;
    fd.fingerprint = dock_state_fingerprint(fd.state.surfaces);
    floating.push_back(std::move(fd));
  }
}

std::vector<uint64_t> DockHost::window_ids() const {
  std::vector<uint64_t> out;
  for (const auto& f : floating) out.push_back(f.window_id);
  return out;
}

GLFWwindow* DockHost::native_window_of(uint64_t window_id) const {
  auto it = natives_.find(window_id);
  return it == natives_.end() || !it->second.window ? nullptr : it->second.window->window();
}

void DockHost::native_frame_fences(std::vector<void*>& out) const {
  for (const auto& [id, n] : natives_)
    if (n.window && n.window->frame_fence()) out.push_back(n.window->frame_fence());
}

DockFrame DockHost::show_main(const ShowContext& ctx, const Rect& rect) {
  DockFrame f;
  PanelTabViewer viewer(ctx.layout, ctx.orders, ctx.ui, f.actions, ctx.body, false);
  auto r = gui::dock::show_dock_area(main, viewer, ctx.style, dock_options(false), rect,
                                     gui::dock::derived_id("qx-dock-area", ~uint64_t(0)));
  f.events = std::move(r.events);
  f.hint = r.hint;
  f.dragged = r.dragged;
  return f;
}

void DockHost::show_floating_inner(const ShowContext& ctx, DockFrame& frame, size_t i) {
  FloatingDock& fd = floating[i];
  const shell::FloatingWindow& lw = ctx.layout.floating[i];
  const Placement stored{lw.monitor, lw.rect[0], lw.rect[1], lw.rect[2], lw.rect[3]};
  const Rect r = floating_rect_to_points(ctx.monitors, stored, ctx.pixels_per_point);
  // An inner window shows whole inside the main window: one torn out near an
  // edge would otherwise sit mostly outside it, out of reach.
  const ImVec2 size(std::max(r.width(), kMinWindowW), std::max(r.height(), kMinWindowH));
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // The inner maximum keeps the upper bound from falling below the lower one, which std::clamp
  // requires; a window wider than the display starts at 0. With a display 1280 wide and a window
  // of 640, x = 1000 becomes 640.
  const float x = std::clamp(r.x0 - ctx.window_x, 0.0f, std::max(0.0f, display.x - size.x));
  const float y = std::clamp(r.y0 - ctx.window_y, 0.0f, std::max(0.0f, display.y - size.y));
  // Position and size are set only when the window appears; set on every frame, they would undo
  // the user's moving and resizing.
  ImGui::SetNextWindowPos(ImVec2(x, y), ImGuiCond_Appearing);
  ImGui::SetNextWindowSize(size, ImGuiCond_Appearing);
  char name[320];
  // ImGui takes the window's identity from "###" onwards only, so a changed title does not make it
  // a new window.
  std::snprintf(name, sizeof name, "%s###qx-float%016" PRIx64, floating_window_title(ctx.layout, lw.root).c_str(),
                fd.window_id);
  bool open = true;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(2, 2));
  const bool visible = ImGui::Begin(name, &open,
                                    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  // Begin has already read the padding; popping it here keeps it away from the windows and tab
  // bodies drawn inside.
  ImGui::PopStyleVar();
  if (visible) {
    const ImVec2 c = ImGui::GetCursorScreenPos(), a = ImGui::GetContentRegionAvail();
    PanelTabViewer viewer(ctx.layout, ctx.orders, ctx.ui, frame.actions, ctx.body, true);
    // The result is not used: a rearranged floating area reaches the layout through its
    // fingerprint in sync.
    gui::dock::show_dock_area(fd.state, viewer, ctx.style, dock_options(true), Rect{c.x, c.y, c.x + a.x, c.y + a.y},
                              gui::dock::derived_id("qx-float-area", fd.window_id));
  }
  // Read before End, while this window is still the current one. A window clamped above reports
  // where it is shown, so that place is stored if it is 3 or more off.
  const ImVec2 wp = ImGui::GetWindowPos(), ws = ImGui::GetWindowSize();
  ImGui::End();
  if (auto now = floating_rect_on_monitor(ctx.monitors, wp.x + ctx.window_x, wp.y + ctx.window_y,
                                          wp.x + ctx.window_x + ws.x, wp.y + ctx.window_y + ws.y, ctx.pixels_per_point);
      now && placement_moved(stored, *now))
    frame.placements.emplace_back(i, *now);
  if (!open) frame.closed_window = i;
}

void DockHost::show_floating(const ShowContext& ctx, DockFrame& frame) {
  // The lists can differ in length when the layout was edited without a rebuild; sync then
  // rebuilds.
  const size_t count = std::min(floating.size(), ctx.layout.floating.size());
  // The remaining windows show again from the frame after one closes.
  for (size_t i = 0; i < count && !frame.closed_window; ++i) show_floating_inner(ctx, frame, i);
}

void DockHost::show_floating_native(const ShowContext& ctx, DockFrame& frame, GLFWwindow* main,
                                    std::vector<std::pair<size_t, gui::Image>>* pictures) {
  const std::vector<uint64_t> ids = window_ids();
  // Dropping an entry destroys its native window, so windows whose id is gone from the layout
  // close here.
  std::erase_if(natives_, [&](const auto& kv) { return std::find(ids.begin(), ids.end(), kv.first) == ids.end(); });
  const size_t count = std::min(floating.size(), ctx.layout.floating.size());
  for (size_t i = 0; i < count && !frame.closed_window; ++i) {
    FloatingDock& fd = floating[i];
    const shell::FloatingWindow& lw = ctx.layout.floating[i];
    const Placement stored{lw.monitor, lw.rect[0], lw.rect[1], lw.rect[2], lw.rect[3]};
    const std::string title = floating_window_title(ctx.layout, lw.root);
    Native& n = natives_[fd.window_id];
    if (!n.window) {
      const Rect r = floating_rect_to_points(ctx.monitors, stored, 1.0f);
      const int x0 = int(std::lround(r.x0)), y0 = int(std::lround(r.y0));
      const int w = std::max(int(std::lround(r.width())), int(kMinWindowW));
      const int h = std::max(int(std::lround(r.height())), int(kMinWindowH));
      n.window = gui::dock::NativeWindow::open(main, title, {x0, y0, x0 + w, y0 + h});
      n.title = title;
      if (!n.window) {
        // The entry goes so that the next frame tries to open the window again. n refers into the
        // map and is dangling from here on, hence the continue.
        natives_.erase(fd.window_id);
        show_floating_inner(ctx, frame, i);
        continue;
      }
    }
    if (n.title != title) {
      n.window->set_title(title);
      n.title = title;
    }
    n.window->begin_frame();
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(2, 2));
    ImGui::Begin("##qx-float-body", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleVar();
    {
      PanelTabViewer viewer(ctx.layout, ctx.orders, ctx.ui, frame.actions, ctx.body, true);
      // The maxima keep the rectangle from turning inside out: a window 1 point wide gives an area
      // from 2 to 2, empty rather than negative.
      gui::dock::show_dock_area(fd.state, viewer, ctx.style, dock_options(true),
                                Rect{2, 2, std::max(size.x - 2, 2.0f), std::max(size.y - 2, 2.0f)},
                                gui::dock::derived_id("qx-float-area", fd.window_id));
    }
    ImGui::End();
    const uint32_t bg = ctx.style.tab_row;
    std::vector<uint8_t> pixels;
    // Red is the lowest byte: 0xFF402010 gives 16, 32 and 64 over 255. The alpha byte is ignored.
    n.window->end_frame({float(bg & 0xFF) / 255, float((bg >> 8) & 0xFF) / 255, float((bg >> 16) & 0xFF) / 255, 1},
                        pictures ? &pixels : nullptr);
    if (pictures && !pixels.empty()) {
      const auto [fw, fh] = n.window->framebuffer_size();
      pictures->emplace_back(i, gui::Image{fw, fh, std::move(pixels)});
    }
    const auto o = n.window->outer_rect();
    if (auto now = floating_rect_on_monitor(ctx.monitors, o[0], o[1], o[2], o[3], 1.0f);
        now && placement_moved(stored, *now))
      frame.placements.emplace_back(i, *now);
    if (n.window->close_requested()) {
      frame.closed_window = i;
      // Ends the life of n as well, so this stays the last use of the window; its final placement
      // has been recorded above.
      natives_.erase(fd.window_id);
    }
  }
}

bool DockHost::sync_floating(shell::DockLayout& layout, DockFrame& frame) {
  // Emptying the frame keeps a later sync with the same frame from applying these again, when the
  // indices may mean other windows.
  const std::vector<std::pair<size_t, Placement>> placements = std::exchange(frame.placements, {});
  const std::optional<size_t> closed = std::exchange(frame.closed_window, std::nullopt);
  if (floating.size() != layout.floating.size()) return false;  // the full sync rebuilds from the layout
  bool changed = false;
  // Stored before the close is handled, because the indices refer to the list as it was shown.
  for (const auto& [i, p] : placements) {
    if (i >= layout.floating.size()) continue;
    layout.floating[i].monitor = p.monitor;
    layout.floating[i].rect = {p.x, p.y, p.w, p.h};
    changed = true;
  }
  if (closed && *closed < layout.floating.size()) {
    // The ids are collected up front, since each move changes the tree they come from. When the
    // main tree has no panel to move them beside, they stay where they are.
    std::vector<uint64_t> ids;
    shell::layout_collect_panel_ids(layout.floating[*closed].root, ids);
    const uint64_t target = layout_first_panel_id(layout.root).value_or(0);
    for (uint64_t id : ids)
      if (target) (void)shell::layout_move_panel_beside(layout, id, target);
    rebuild(layout);
    // The main area was shown before the rebuild: its drags of this frame are not written back.
    frame.events.clear();
    changed = true;
  }
  return changed;
}

// A count mismatch, a closed window and a swap each end the sync at once: the states have just
// been rebuilt, so any other edit of this frame is gone from them.
DockSync DockHost::sync(shell::DockLayout& layout, const ShowContext& ctx, DockFrame frame) {
  DockSync out;
  if (floating.size() != layout.floating.size()) {
    // The layout was reshaped without a rebuild: its trees win.
    rebuild(layout);
    out.layout_changed = true;
    return out;
  }
  // Worked out first, because sync_floating clears closed_window.
  const bool closed = frame.closed_window && *frame.closed_window < layout.floating.size();
  if (sync_floating(layout, frame)) out.layout_changed = true;
  if (closed) return out;

  // A swap keeps the layout's own tree: the two panels trade places in it.
  const uint64_t main_fp = dock_state_fingerprint(main.surfaces);
  for (const auto& e : frame.events) {
    if (e.kind != gui::dock::DockEvent::Kind::Swapped || main_fp == main_fingerprint) continue;
    // When the layout refuses the swap, the changed tree is still written back by the general path
    // below.
    if (shell::layout_swap_panels(layout, e.tab, e.other)) {
      rebuild(layout);
      out.layout_changed = true;
      out.toasts.push_back("Panels swapped places.");
      return out;
    }
  }

  // An ordinary frame stops here: nothing was rearranged, torn out or closed.
  std::vector<size_t> edited;
  for (size_t i = 0; i < floating.size() && i < layout.floating.size(); ++i)
    if (dock_state_fingerprint(floating[i].state.surfaces) != floating[i].fingerprint) edited.push_back(i);
  struct Torn {
    uint64_t id;
    Rect rect;
  };
  std::vector<Torn> torn;
  for (const auto& s : main.surfaces) {
    if (s.kind != SurfaceKind::Window) continue;
    // Each torn-out tab becomes a window of its own: a surface with two tabs gives two entries
    // with the same rectangle.
    for (uint64_t id : gui::dock::DockState::with_main(s.tree).all_tabs()) torn.push_back({id, s.window_rect});
  }
  // out may already report placements stored by sync_floating.
  if (edited.empty() && torn.empty() && main_fp == main_fingerprint) return out;

  // Holds copies made before any tree is replaced, so a panel missing from the new trees can still
  // be put back.
  const PanelLookup lookup = layout_panel_lookup(layout);
  bool changed = false;

  // Floating areas first: replacing their trees keeps the windows' positions in the list.
  std::vector<size_t> emptied;
  for (size_t i : edited) {
    FloatingDock& fd = floating[i];
    if (fd.state.surfaces.empty() || fd.state.main_tree().empty()) {
      // Erased only after the loop, as the remaining indices must keep matching both lists.
      emptied.push_back(i);  // every tab closed
    } else if (auto node = dock_tree_to_layout_node(fd.state.main_tree(), 0, lookup)) {
      layout.floating[i].root = std::move(*node);
    }
    // Set even when the conversion gave no node: the rebuild then restores the area from the
    // layout and renews its fingerprint, which would otherwise differ again on the next frame.
    changed = true;
  }
  // From the back, so that erasing one entry does not shift those still to go: for 0 and 2, entry
  // 2 goes first.
  for (auto it = emptied.rbegin(); it != emptied.rend(); ++it)
    layout.floating.erase(layout.floating.begin() + ptrdiff_t(*it));

  if (!torn.empty() || main_fp != main_fingerprint) {
    // Worked on as a copy, since removing the torn-out tabs edits the surfaces; main itself
    // changes only in the rebuild.
    gui::dock::DockState copy = main;
    std::vector<uint64_t> torn_ids;
    for (const auto& t : torn) torn_ids.push_back(t.id);
    bool first = true;
    std::vector<gui::dock::Surface> kept;
    for (auto& s : copy.surfaces)
      if (remove_closed_panels(torn_ids, first, s)) kept.push_back(std::move(s));
    // If the last tab was torn out, the stored main tree stays, and the loop below still finds the
    // panel in it.
    if (!kept.empty() && !kept[0].tree.empty()) {
      if (auto node = dock_tree_to_layout_node(kept[0].tree, 0, lookup)) {
        layout.root = std::move(*node);
        changed = true;
      }
    }
    for (const auto& t : torn) {
      float corner_x = t.rect.x0, corner_y = t.rect.y0;
      if (!std::isfinite(corner_x) || !std::isfinite(corner_y)) corner_x = corner_y = 80.0f;
      const float cx = corner_x + ctx.window_x, cy = corner_y + ctx.window_y;
      // A size of 50 or less, or one that is not finite, falls back to 640 by 480, each side on
      // its own.
      const float w = std::isfinite(t.rect.width()) && t.rect.width() > 50 ? t.rect.width() : 640.0f;
      const float h = std::isfinite(t.rect.height()) && t.rect.height() > 50 ? t.rect.height() : 480.0f;
      // Off every monitor the window goes to monitor 0, 40 points in from where it was
      // torn out inside the main window.
      Placement p{0, trunc_sat(corner_x + 40), trunc_sat(corner_y + 40), trunc_sat(w), trunc_sat(h)};
      if (auto on = floating_rect_on_monitor(ctx.monitors, cx, cy, cx + w, cy + h, ctx.pixels_per_point)) p = *on;
      // The new main tree was built without the torn-out tabs, so the panel is usually absent by
      // now. It is added back beside the first panel just so that layout_float_panel can find it
      // and move it out.
      if (!shell::layout_find_panel(layout, t.id)) {
        auto it = lookup.find(t.id);
        const auto target = layout_first_panel_id(layout.root);
        if (it != lookup.end() && target)
          (void)shell::layout_add_panel(layout, *target, shell::SplitDirection::Horizontal, true, 0.5f, it->second);
      }
      (void)shell::layout_float_panel(layout, t.id, p.monitor, p.x, p.y, p.w, p.h);
      changed = true;
    }
  }

  if (changed) {
    shell::layout_normalize(layout);
    // Drops the torn-out surfaces from main and takes new fingerprints, so the same edit is not
    // written back twice.
    rebuild(layout);
    out.layout_changed = true;
  }
  return out;
}

}  // namespace qx::app
