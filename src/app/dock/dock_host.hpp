#pragma once
// The docking areas of a window run, for the App to drive once per frame.
//
//   DockHost host;
//   host.rebuild(layout);                       // at start and after any edit of the layout's shape
//   ...each frame, inside the central area of the main window:
//   DockFrame f = host.show_main(ctx, rect);    // the main window's area (or an empty
//                                               // frame while something else fills it)
//   apply f.actions in order (ClosePanel, SetLink, RunCommand, ...), calling
//   host.rebuild(layout) after those that changed the layout's shape, then
//   host.show_floating_native(ctx, f, tk.native_window());  // each floating window in its own
//                                               // native window (or host.show_floating(ctx, f):
//                                               // inner windows of the main window)
//   host.sync_floating(layout, f);              // moved, resized or closed windows stored
//   queue the floating windows' actions for the next frame's turn, then
//   DockSync s = host.sync(layout, ctx, f);     // the user's drags written back
//   if (s.layout_changed) { rebuild the live panels; mark the layout changed for the autosave }
//   push every text of s.toasts; while f.dragged is set, ask for another frame
//   (the hint follows the pointer); a chosen widget waits in DockUiState for
//   placing_pass (widgets.hpp), whose commit goes through commit_placing.
//
// The layout stays the stored truth; the docking states are rebuilt from it
// after every edit, and what the user drags inside an area flows back through
// the structure fingerprint. Tab bodies are the App's (`ShowContext::body`).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dock/dock_convert.hpp"
#include "app/dock/tab_viewer.hpp"
#include "gui/dock/dock_area.hpp"
#include "gui/dock/native_window.hpp"
#include "gui/png.hpp"
#include "gui/toolkit.hpp"
#include "shell/layout.hpp"

namespace qx::app {

// One floating window of the layout as shown.
struct FloatingDock {
  gui::dock::DockState state;
  uint64_t window_id = 0;  // never 0; follows the window's first panel
  uint64_t fingerprint = 0;
};

// A floating window's stored placement: monitor index and x, y, width, height
// in the monitor's logical pixels.
struct Placement {
  uint32_t monitor = 0;
  int32_t x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const Placement&, const Placement&) = default;
};

// The stored placement of a window whose outer rectangle is (x0, y0)-(x1, y1)
// in points; none when it is not finite, narrower than 1 point, or its centre
// is on no monitor.
std::optional<Placement> floating_rect_on_monitor(const std::vector<gui::MonitorInfo>& monitors, float x0, float y0,
                                                  float x1, float y1, float pixels_per_point);
// The exact inverse: the outer rectangle in points for a stored placement, so
// a window shown there and stored again gives the same placement. A monitor
// index past the list reads the values as points from the origin.
gui::dock::Rect floating_rect_to_points(const std::vector<gui::MonitorInfo>& monitors, const Placement& p,
                                        float pixels_per_point);
// Whether a new placement is to be stored: another monitor, or a value off by 3 or more.
bool placement_moved(const Placement& stored, const Placement& now);
// "<first panel's title> - Ostrevo (beta)", or the product part alone.
std::string floating_window_title(const shell::DockLayout& layout, const shell::DockNode& root);

// What one show needs from the App.
struct ShowContext {
  const shell::DockLayout& layout;
  OrderContext orders;
  DockUiState& ui;
  PanelBodyFn body;
  gui::dock::DockStyle style;
  const std::vector<gui::MonitorInfo>& monitors;
  // Physical pixels per ImGui unit (io.DisplayFramebufferScale; 1 on X11,
  // where GLFW's screen coordinates are pixels).
  float pixels_per_point = 1.0f;
  // Where ImGui's origin lies on the desktop: the main window's position in
  // screen coordinates when floating windows are native windows, 0 while they
  // are inner windows of the main window.
  float window_x = 0, window_y = 0;
};

// The outcome of the frame's shows, in the order things happened.
struct DockFrame {
  std::vector<DockAction> actions;           // apply in order after the shows
  std::vector<gui::dock::DockEvent> events;  // the main area's
  std::optional<gui::dock::DropZone> hint;   // the drop hint shown this frame
  std::optional<uint64_t> dragged;           // the panel whose tab is being dragged
  // Floating windows: placements to store (index, placement) and the window closed this frame.
  std::vector<std::pair<size_t, Placement>> placements;
  std::optional<size_t> closed_window;
};

struct DockSync {
  bool layout_changed = false;  // the layout was edited; rebuild the live panels and stamp the change
  std::vector<std::string> toasts;
};

class DockHost {
 public:
  gui::dock::DockState main;
  uint64_t main_fingerprint = 0;
  std::vector<FloatingDock> floating;

  // Tidies the layout and builds every docking state afresh from it; each
  // floating window keeps its window id while its first panel stays in it.
  void rebuild(shell::DockLayout& layout);

  // Shows the main window's area in `rect` of the current ImGui window.
  DockFrame show_main(const ShowContext& ctx, const gui::dock::Rect& rect);
  // Shows each floating window as an inner window of the main window, adding
  // its actions, placements and close to the frame.
  void show_floating(const ShowContext& ctx, DockFrame& frame);
  // The same with each floating window a native window of its own beside
  // `main` (placements in screen coordinates: the context's pixels per point
  // and window origin are not used). A window the system refuses shows as an
  // inner window instead.
  // With `pictures`, each native window's frame is also read back as (floating index, picture).
  void show_floating_native(const ShowContext& ctx, DockFrame& frame, GLFWwindow* main,
                            std::vector<std::pair<size_t, gui::Image>>* pictures = nullptr);
  // Writes the floating windows' edits of the frame into the layout and takes them out
  // of the frame: the placements to store, then a closed window's panels moved beside the
  // main window's first panel (the states rebuilt). True when the layout changed.
  bool sync_floating(shell::DockLayout& layout, DockFrame& frame);
  // Writes the frame's edits back into the layout: the floating windows' (as
  // `sync_floating`), a swap, torn-out tabs as floating windows, and the trees
  // the user rearranged.
  DockSync sync(shell::DockLayout& layout, const ShowContext& ctx, DockFrame frame);

  // Window ids in use, in layout order.
  std::vector<uint64_t> window_ids() const;
  // The native window showing a floating window (for pictures of each window); null when none.
  GLFWwindow* native_window_of(uint64_t window_id) const;
  // Each native window's fence after its last frame (a GLsync; the windows that drew one).
  void native_frame_fences(std::vector<void*>& out) const;

 private:
  struct Native {
    std::unique_ptr<gui::dock::NativeWindow> window;
    std::string title;
  };
  std::map<uint64_t, Native> natives_;  // by window id
  void show_floating_inner(const ShowContext& ctx, DockFrame& frame, size_t i);
};

}  // namespace qx::app
