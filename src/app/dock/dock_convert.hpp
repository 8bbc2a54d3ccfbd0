#pragma once
// Between the stored layout (n-ary splits, tab sets, panels) and our dock
// widget's docking states (two-way splits in heap order, leaves of panel ids):
// the conversion both ways, the structure fingerprint that tells a user's edit
// in a docking area from a rebuild, and a few walks over layout trees.
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "gui/dock/dock_state.hpp"
#include "shell/layout.hpp"

namespace qx::app {

// Layout to dock: a split's fractions stay within these bounds.
inline constexpr float kDockFractionMin = 0.02f, kDockFractionMax = 0.98f;
// Dock to layout: the first child's ratio stays within these bounds.
inline constexpr float kLayoutRatioMin = 0.01f, kLayoutRatioMax = 0.99f;

using PanelLookup = std::map<uint64_t, shell::DockPanel>;

struct LeafTabs {
  std::vector<uint64_t> ids;
  size_t active = 0;
};

// The panel ids of the first leaf reached from a layout node.
LeafTabs layout_first_leaf_tabs(const shell::DockNode& n);
// One docking state (a main surface) holding the layout tree.
gui::dock::DockState dock_state_from_layout(const shell::DockNode& root);
// Grows the tree below node i (which holds n's first leaf) for layout node n.
void layout_split_into_dock(gui::dock::Tree& tree, size_t i, const shell::DockNode& n);

// A hash of everything the layout keeps of a docking state: surfaces, node
// kinds, tab ids in order, active tabs and split fractions (not rectangles).
uint64_t dock_state_fingerprint(const std::vector<gui::dock::Surface>& surfaces);

// Copies of every panel of a layout tree, by id.
void collect_layout_panels(PanelLookup& map, const shell::DockNode& n);
// Copies of every panel of the whole layout (main tree, then floating windows).
PanelLookup layout_panel_lookup(const shell::DockLayout& l);
// The layout node for dock node i; none when nothing under it names a known panel.
std::optional<shell::DockNode> dock_tree_to_layout_node(const gui::dock::Tree& tree, size_t i,
                                                        const PanelLookup& panels);
// Removes the closed panels from a surface's tree; whether to keep the surface
// (always for the first one; `first` is cleared).
bool remove_closed_panels(const std::vector<uint64_t>& closed, bool& first, gui::dock::Surface& surface);

// The panel id lists of every tab set and panel leaf of a layout tree, in order.
void collect_panel_id_groups(const shell::DockNode& n, std::vector<std::vector<uint64_t>>& out);
// The first group (from `from` on) holding both ids, with its position.
std::optional<std::pair<size_t, const std::vector<uint64_t>*>> find_group_with_both(
    const std::vector<std::vector<uint64_t>>& groups, uint64_t a, uint64_t b, size_t from = 0);
// The panel that names a layout tree: depth first, first tab of a tab set.
std::optional<uint64_t> layout_first_panel_id(const shell::DockNode& n);
// Panels of the main tree (the close rule of the main window counts them).
uint64_t layout_panel_count(const shell::DockNode& n);

}  // namespace qx::app
