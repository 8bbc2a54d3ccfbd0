#pragma once
// Our dock widget on Dear ImGui (1.86 has no docking of its own): shows one
// docking state inside a rectangle of the current ImGui window, asks a
// TabViewer for everything that depends on what a tab is, and carries out tab
// drags itself.
//
// Drops use exactly the zones the hint announces, so the two never disagree:
//   - within the 30-point tab row of another leaf: join it as its last tab;
//   - inside that leaf's body inset by 25 % on every side: swap places with its
//     shown tab (sizes stay as they are);
//   - elsewhere on that leaf: split it at 0.5 on the nearest edge;
//   - over the dragged tab's own tab row: reorder; over its own body: nothing;
//   - outside the area (when tear-out is on): a sub-window surface of the same
//     state, which the host turns into a floating window.
// A drag starts once the pointer is 8 points from the press.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gui/dock/dock_state.hpp"

namespace qx::gui::dock {

inline constexpr float kTabRowHeight = 30.0f;
inline constexpr float kDragDistance = 8.0f;
// The margin of the drop hint's background round its text.
inline constexpr float kHintPadX = 4.0f;
inline constexpr float kHintPadY = 2.0f;
inline constexpr float kSwapInset = 0.25f;
inline constexpr float kSeparatorWidth = 4.0f;

enum class DropZone : uint8_t { Join = 0, Swap = 1, Split = 2 };
enum class Edge : uint8_t { Left = 0, Right = 1, Top = 2, Bottom = 3 };

// "Drop here: join as a tab", "Drop here: swap places", "Drop on this edge: split".
const char* drop_zone_hint(DropZone z);
// The zone of a point over a leaf whose rectangle includes its tab row.
DropZone drop_zone(const Rect& leaf, float x, float y);
// The zone for a leaf of a tree: a leaf too deep to split any further takes the tab instead.
DropZone tree_drop_zone(const Tree& t, size_t leaf, float x, float y);
// The body edge nearest the point (ties: left, right, top, bottom).
Edge nearest_edge(const Rect& leaf, float x, float y);
// {surface, node} of the first leaf holding the point whose tabs lack `dragged`.
std::optional<std::pair<size_t, size_t>> drop_target_leaf(const DockState& s, float x, float y, uint64_t dragged,
                                                          bool main_surface_only = false);

// A tab's title: text, with an optional coloured bullet before it (RGBA8, red lowest byte).
struct TabTitle {
  std::string text;
  std::optional<uint32_t> bullet;
};

// The program's answers for one show of one area.
class TabViewer {
 public:
  virtual ~TabViewer() = default;
  virtual TabTitle panel_tab_title(uint64_t tab) = 0;
  // Draws the tab's body; the current ImGui window is the body's own child window covering `rect`.
  virtual void tab_body(uint64_t tab, const Rect& rect) = 0;
  virtual bool tab_closeable(uint64_t tab) = 0;
  // Asked before a tab is closed; false keeps it.
  virtual bool tab_close_requested(uint64_t tab) { return tab_closeable(tab); }
  // Id the body's child window is made from; equal ids keep the body's ImGui memory.
  virtual uint32_t tab_widget_id(uint64_t tab) = 0;
  // The program's entries of the tab's context menu (inside an open popup).
  virtual void tab_context_menu(uint64_t tab) {}
  // Whether the tab may be dropped outside the area's main surface.
  virtual bool tab_may_leave_main_surface(uint64_t tab) { return true; }
  // Contents of the add button's popup.
  virtual void add_button_menu() {}
  virtual void tab_double_clicked(uint64_t tab, float x, float y) {}
};

// Colours are RGBA8 with red in the lowest byte (ImGui's packing).
struct DockStyle {
  uint32_t tab_row = 0xFF1E1A17;
  uint32_t tab_active = 0xFF302A25;
  uint32_t tab_inactive = 0xFF1E1A17;
  uint32_t tab_hovered = 0xFF3A332D;
  uint32_t tab_outline = 0xFF4A423B;
  uint32_t text = 0xFFF0F0F0;
  uint32_t text_inactive = 0xFFA0A0A0;
  uint32_t body = 0xFF262220;
  uint32_t body_outline = 0xFF4A423B;
  uint32_t separator = 0xFF3A332D;
  uint32_t separator_active = 0xFFE0A040;
  uint32_t button = 0xFFA0A0A0;
  uint32_t button_hovered = 0xFFFFFFFF;
  uint32_t overlay = 0x5A5A3A1A;  // premultiplied
  float overlay_stroke = 2.0f;
  float rounding = 4.0f;
  float body_outline_width = 1.0f;
};

struct DockOptions {
  bool add_button = true;
  bool close_buttons = true;
  bool context_menus = true;
  bool drag = true;
  bool tear_out = true;   // a drop outside the area makes a sub-window
  bool drop_hint = true;  // the text next to the pointer while dragging
};

struct DockEvent {
  enum class Kind : uint8_t { Activated, Closed, Reordered, Joined, Swapped, Split, TornOut, Resized };
  Kind kind = Kind::Activated;
  uint64_t tab = 0;
  uint64_t other = 0;  // Joined, Swapped, Split: the target leaf's shown tab
};

struct ShowResult {
  std::vector<DockEvent> events;    // in the order they happened
  std::optional<DropZone> hint;     // the hint shown this frame
  std::optional<uint64_t> dragged;  // the tab being dragged
};

// Carries out a drop of `tab` at (x, y) using the node rectangles of the last
// show; the event it made, or none when the drop changes nothing.
std::optional<DockEvent> apply_drop(DockState& s, uint64_t tab, float x, float y, const Rect& area, bool tear_out,
                                    bool main_surface_only);

// Lays out every node's rectangle inside `area` (no drawing).
void layout_dock(DockState& s, const Rect& area);

// Shows the area inside `area` of the current ImGui window. `area_id` keeps
// the widgets of two areas apart.
ShowResult show_dock_area(DockState& s, TabViewer& viewer, const DockStyle& style, const DockOptions& options,
                          const Rect& area, uint32_t area_id);

// The toolkit id of a (text, value) pair, never 0.
uint32_t derived_id(const char* text, uint64_t value);

}  // namespace qx::gui::dock
