// Layout trees to docking states and back.
#include "app/dock/dock_convert.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace qx::app {

using gui::dock::Node;
using gui::dock::NodeKind;
using gui::dock::SplitDir;
using gui::dock::Surface;
using gui::dock::SurfaceKind;
using gui::dock::Tree;
using shell::DockNode;

// Follows first children down to a leaf and returns its panel ids. A split without children gives
// no tabs.
LeafTabs layout_first_leaf_tabs(const DockNode& root) {
  const DockNode* n = &root;
  while (n->is_split()) {
    if (n->children.empty()) return {};
    n = &n->children.front();
  }
  LeafTabs out;
  for (const auto& p : n->panels) out.ids.push_back(p.id);
  // The stored index may lie past the end: with three panels, 7 becomes 2. A node that is not a
  // tab group keeps the default.
  if (n->is_tabs() && !out.ids.empty()) out.active = size_t(std::min<uint64_t>(n->active, out.ids.size() - 1));
  return out;
}

namespace {

// A leaf that may not be split any further takes every panel of the children
// from `from` on as its tabs, so nothing of the layout is left out.
void gather_into_leaf(Tree& tree, size_t leaf, const DockNode& n, const std::vector<size_t>& sel, size_t from) {
  std::vector<uint64_t> ids;
  for (size_t j = from; j < sel.size(); ++j) shell::layout_collect_panel_ids(n.children[sel[j]], ids);
  Node& l = tree.nodes[leaf];
  // The shown tab is remembered by id, since its index can change with the new list. If the leaf
  // showed id 6 and the list becomes 5, 6, 9, the active index is 1; an id no longer present falls
  // back to 0.
  const uint64_t shown = l.active < l.tabs.size() ? l.tabs[l.active] : 0;
  l.tabs = std::move(ids);
  auto it = std::find(l.tabs.begin(), l.tabs.end(), shown);
  l.active = it == l.tabs.end() ? 0 : size_t(it - l.tabs.begin());
}

}  // namespace

// Turns a split with many children into a chain of two-way splits. Leaf i must already hold the
// tabs of n's first leaf; each step splits the next child off and moves on into the new half.
void layout_split_into_dock(Tree& tree, size_t i, const DockNode& n) {
  if (!n.is_split()) return;
  std::vector<size_t> sel;
  for (size_t c = 0; c < n.children.size(); ++c)
    if (!layout_first_leaf_tabs(n.children[c]).ids.empty()) sel.push_back(c);
  if (sel.empty()) return;
  // With one child left to show there is nothing to divide, so that child takes over leaf i
  // itself.
  if (sel.size() == 1) return layout_split_into_dock(tree, i, n.children[sel[0]]);
  const size_t k = sel.size();
  std::vector<float> weight(k, 0.0f);
  double total = 0;
  for (size_t j = 0; j < k; ++j) {
    const size_t c = sel[j];
    // A missing, non-finite or non-positive ratio leaves the weight at zero; if none is usable,
    // all children get equal shares.
    if (c < n.ratios.size() && std::isfinite(n.ratios[c]) && n.ratios[c] > 0) weight[j] = n.ratios[c];
    total += weight[j];
  }
  // Each fraction is a share of what is left, not of the whole. Weights 2, 1, 1 start with 4
  // remaining: 2/4 gives 0.5, then 1/2 gives 0.5, so the parts are a half, a quarter and a
  // quarter, as far as the clamp allows.
  double remaining = total > 0 ? total : double(k);
  const SplitDir dir = n.dir == shell::SplitDirection::Horizontal ? SplitDir::Right : SplitDir::Below;
  size_t parent = i;
  for (size_t j = 0; j + 1 < k; ++j) {
    // Children before j are already placed, and this leaf holds child j's first tabs, so gathering
    // starts at j.
    if (!tree.can_split(parent)) return gather_into_leaf(tree, parent, n, sel, j);
    const double w = total > 0 ? weight[j] : 1.0;
    const float fraction = remaining > 0 ? std::clamp(float(w / remaining), kDockFractionMin, kDockFractionMax) : 0.5f;
    LeafTabs next = layout_first_leaf_tabs(n.children[sel[j + 1]]);
    const size_t active = next.active;
    auto [old_half, new_half] = tree.split(parent, dir, fraction, std::move(next.ids));
    Node& fresh = tree.nodes[new_half];
    if (active < fresh.tabs.size()) fresh.active = active;
    // The old half is completed on its own. A node's children sit at 2i+1 and 2i+2, so splits
    // inside it do not change the index of the new half.
    layout_split_into_dock(tree, old_half, n.children[sel[j]]);
    remaining -= w;
    parent = new_half;
  }
  layout_split_into_dock(tree, parent, n.children[sel[k - 1]]);
}

gui::dock::DockState dock_state_from_layout(const DockNode& root) {
  // The root leaf, index 0, is filled first because the splitting step expects its leaf to hold
  // these tabs already.
  LeafTabs first = layout_first_leaf_tabs(root);
  Tree tree = Tree::with_leaf(std::move(first.ids), first.active);
  layout_split_into_dock(tree, 0, root);
  return gui::dock::DockState::with_main(std::move(tree));
}

namespace {

struct FxHash {
  uint64_t h = 0;
  // Rotating before the xor makes the order of the words count, so the same tabs in another order
  // hash differently.
  void add(uint64_t w) { h = (std::rotl(h, 5) ^ w) * 0x517cc1b727220a95ull; }
};

}  // namespace

// Covers surface positions and kinds, node indices, tab order, active tabs, split directions and
// fractions. A change in anything else leaves the value as it was.
uint64_t dock_state_fingerprint(const std::vector<Surface>& surfaces) {
  FxHash f;
  for (size_t s = 0; s < surfaces.size(); ++s) {
    const Surface& sf = surfaces[s];
    f.add(s);
    if (sf.kind == SurfaceKind::Empty) {
      f.add(0xE0);
      continue;
    }
    f.add(uint64_t(sf.kind));
    for (const auto& [i, n] : sf.tree.nodes) {
      if (n.kind == NodeKind::Empty) continue;
      f.add(i);
      switch (n.kind) {
        case NodeKind::Empty:
          break;
        case NodeKind::Leaf:
          f.add(1);
          f.add(n.active);
          // The count goes in ahead of the ids, marking where one leaf's list ends.
          f.add(n.tabs.size());
          for (uint64_t t : n.tabs) f.add(t);
          break;
        case NodeKind::Split:
          f.add(n.dir == SplitDir::Right ? 2 : 3);
          // The exact bits are hashed, so even the smallest move of a divider changes the value.
          f.add(std::bit_cast<uint32_t>(n.fraction));
          break;
      }
    }
  }
  return f.h;
}

// Stores copies by id. If an id occurs twice, the one visited later wins; since
// layout_panel_lookup visits floating windows after the root, theirs replaces the main window's.
void collect_layout_panels(PanelLookup& map, const DockNode& n) {
  for (const auto& c : n.children) collect_layout_panels(map, c);
  for (const auto& p : n.panels) map.insert_or_assign(p.id, p);
}

PanelLookup layout_panel_lookup(const shell::DockLayout& l) {
  PanelLookup map;
  collect_layout_panels(map, l.root);
  for (const auto& w : l.floating) collect_layout_panels(map, w.root);
  return map;
}

// Rebuilds a layout node from the subtree at index i. Ids without a known panel are left out, and
// a branch left with no panels gives nothing. Splits stay two-way, so three children A, B, C come
// back as A beside a nested split of B and C.
std::optional<DockNode> dock_tree_to_layout_node(const Tree& tree, size_t i, const PanelLookup& panels) {
  const Node* n = tree.at(i);
  if (!n || n->kind == NodeKind::Empty) return std::nullopt;
  if (n->is_leaf()) {
    std::vector<shell::DockPanel> found;
    for (uint64_t id : n->tabs)
      if (auto it = panels.find(id); it != panels.end()) found.push_back(it->second);
    if (found.empty()) return std::nullopt;
    if (found.size() == 1) return DockNode::leaf(std::move(found[0]));
    // Counted against the panels found, not the tabs: three tabs with active 2 and one id unknown
    // leave two panels, so active becomes 1.
    const uint64_t active = std::min<uint64_t>(n->active, found.size() - 1);
    return DockNode::tabs(std::move(found), active);
  }
  auto a = dock_tree_to_layout_node(tree, 2 * i + 1, panels);
  auto b = dock_tree_to_layout_node(tree, 2 * i + 2, panels);
  if (!a && !b) return std::nullopt;
  // When one side is empty the other takes the place of the whole split, and the fraction is
  // dropped.
  if (!a) return b;
  if (!b) return a;
  // The finite test comes first because clamp would let a NaN through. The two ratios always come
  // from one f, so they add up to 1.
  const float f = std::isfinite(n->fraction) ? std::clamp(n->fraction, kLayoutRatioMin, kLayoutRatioMax) : 0.5f;
  std::vector<DockNode> children;
  children.push_back(std::move(*a));
  children.push_back(std::move(*b));
  const auto dir = n->dir == SplitDir::Right ? shell::SplitDirection::Horizontal : shell::SplitDirection::Vertical;
  return DockNode::split(dir, std::move(children), {f, 1.0f - f});
}

// Returns whether the surface is to be kept. `first` must be true for the first surface and is
// cleared here, so one flag passed along a walk in order marks the main surface, which is kept
// even when empty.
bool remove_closed_panels(const std::vector<uint64_t>& closed, bool& first, Surface& surface) {
  const bool was_first = first;
  first = false;
  if (surface.kind == SurfaceKind::Empty) return was_first;
  Tree& t = surface.tree;
  // Repeats until a pass removes no leaf. Each repeat follows a removal, so the loop ends.
  for (bool again = true; again;) {
    again = false;
    for (size_t i : t.leaves()) {
      Node& n = t.nodes[i];
      std::erase_if(n.tabs, [&](uint64_t id) { return std::find(closed.begin(), closed.end(), id) != closed.end(); });
      if (n.active >= n.tabs.size()) n.active = n.tabs.empty() ? 0 : n.tabs.size() - 1;
      if (n.tabs.empty()) {
        t.remove_node(i);  // indices move: walk again
        again = true;
        break;
      }
    }
  }
  if (t.empty()) {
    // An emptied main surface keeps its kind and just loses its nodes; any other is reset to a
    // default Surface, whose kind then decides the return value.
    t.nodes.clear();
    if (!was_first) surface = Surface{};
  }
  return was_first || surface.kind != SurfaceKind::Empty;
}

// Adds one group for each leaf in child order; a leaf without panels adds an empty group.
void collect_panel_id_groups(const DockNode& n, std::vector<std::vector<uint64_t>>& out) {
  if (n.is_split()) {
    for (const auto& c : n.children) collect_panel_id_groups(c, out);
    return;
  }
  std::vector<uint64_t> ids;
  for (const auto& p : n.panels) ids.push_back(p.id);
  out.push_back(std::move(ids));
}

// To go on after a hit, pass its index plus one as `from`. The returned pointer refers into
// `groups` and holds only while that vector is unchanged.
std::optional<std::pair<size_t, const std::vector<uint64_t>*>> find_group_with_both(
    const std::vector<std::vector<uint64_t>>& groups, uint64_t a, uint64_t b, size_t from) {
  for (size_t i = from; i < groups.size(); ++i) {
    const auto& g = groups[i];
    if (std::find(g.begin(), g.end(), a) != g.end() && std::find(g.begin(), g.end(), b) != g.end())
      return std::pair{i, &g};
  }
  return std::nullopt;
}

// Tries the children in order, so a branch without panels is passed over.
std::optional<uint64_t> layout_first_panel_id(const DockNode& n) {
  if (n.is_split()) {
    for (const auto& c : n.children)
      if (auto id = layout_first_panel_id(c)) return id;
    return std::nullopt;
  }
  if (n.panels.empty()) return std::nullopt;
  return n.panels.front().id;
}

uint64_t layout_panel_count(const DockNode& n) {
  return shell::node_panel_count(n);
}

}  // namespace qx::app
