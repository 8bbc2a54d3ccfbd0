// Edits of the dock widget's heap-ordered trees.
#include "gui/dock/dock_state.hpp"

#include <algorithm>

namespace qx::gui::dock {

// Edits sparse trees in which a node's number is its position, so a structural change renumbers a
// whole subtree. Splitting a node and removing one both copy the affected subtree into a temporary
// Tree, clear the old numbers and copy it back under its new root. Node numbers found before such
// an edit may name another node, or none, afterwards. Removing a tab runs from DockState through
// its Tree, and reaches remove_node once the leaf has no tabs left.
const Node& NodeArray::operator[](size_t i) const {
  static const Node kEmpty;
  auto it = map_.find(i);
  return it == map_.end() ? kEmpty : it->second;
}

Node* NodeArray::find(size_t i) {
  auto it = map_.find(i);
  return it == map_.end() ? nullptr : &it->second;
}

const Node* NodeArray::find(size_t i) const {
  auto it = map_.find(i);
  return it == map_.end() ? nullptr : &it->second;
}

size_t heap_depth(size_t i) {
  size_t d = 0;
  // Each halving of i + 1 climbs one level: node 5 gives 6, 3, 1, so depth 2.
  for (size_t n = i + 1; n > 1; n >>= 1) ++d;
  return d;
}

Node Node::leaf(std::vector<uint64_t> tabs, size_t active) {
  Node n;
  n.kind = NodeKind::Leaf;
  // Must come before the move below, which takes the tabs that size() counts.
  n.active = active < tabs.size() ? active : 0;
  n.tabs = std::move(tabs);
  return n;
}

Tree Tree::with_leaf(std::vector<uint64_t> tabs, size_t active) {
  Tree t;
  t.nodes.push_back(Node::leaf(std::move(tabs), active));
  return t;
}

bool Tree::empty() const {
  return std::none_of(nodes.begin(), nodes.end(), [](const auto& e) { return e.second.kind != NodeKind::Empty; });
}

static size_t subtree_height(const Tree& t, size_t i) {
  const Node* n = t.at(i);
  if (!n || !n->is_split()) return 0;
  return 1 + std::max(subtree_height(t, 2 * i + 1), subtree_height(t, 2 * i + 2));
}

bool Tree::can_split(size_t i) const {
  // Splitting pushes the whole subtree down one level, so its height counts too: a leaf at depth
  // 46 may split (47 < 48), one at depth 47 may not.
  return heap_depth(i) + subtree_height(*this, i) + 1 < kMaxTreeDepth;
}

void Tree::clear_subtree(size_t i) {
  const Node* n = nodes.find(i);
  if (!n) return;
  // Read before the erase, which leaves n dangling.
  const bool split = n->is_split();
  nodes.erase(i);
  if (split) {
    clear_subtree(2 * i + 1);
    clear_subtree(2 * i + 2);
  }
}

// Writes over dst without clearing what lies below it, so callers clear the target first. Empty
// nodes are not copied.
void Tree::copy_subtree(const Tree& from, size_t src, size_t dst) {
  const Node* n = from.nodes.find(src);
  if (!n || n->kind == NodeKind::Empty) return;
  nodes[dst] = *n;
  if (n->is_split()) {
    copy_subtree(from, 2 * src + 1, 2 * dst + 1);
    copy_subtree(from, 2 * src + 2, 2 * dst + 2);
  }
}

void Tree::trim() {
  // Numbers are gathered first because erasing inside the range-for would invalidate its iterator.
  std::vector<size_t> empty;
  for (const auto& [i, n] : nodes)
    if (n.kind == NodeKind::Empty) empty.push_back(i);
  for (size_t i : empty) nodes.erase(i);
}

// Does not check the depth itself; can_split answers that beforehand. Splitting leaf 1 with
// new_first false makes 1 the split, 3 the old leaf and 4 the new one.
std::pair<size_t, size_t> Tree::split(size_t i, SplitDir dir, float fraction, std::vector<uint64_t> tabs,
                                      bool new_first) {
  Tree moved;
  moved.copy_subtree(*this, i, 0);
  clear_subtree(i);
  const size_t first = 2 * i + 1, second = 2 * i + 2;
  const size_t old_half = new_first ? second : first;
  const size_t new_half = new_first ? first : second;
  if (!(fraction >= 0.0f)) fraction = 0.5f;  // also NaN
  Node s;
  s.kind = NodeKind::Split;
  s.dir = dir;
  s.fraction = std::min(fraction, 1.0f);
  nodes[i] = s;
  copy_subtree(moved, 0, old_half);
  nodes[new_half] = Node::leaf(std::move(tabs));
  return {old_half, new_half};
}

void Tree::remove_node(size_t i) {
  if (!nodes.find(i)) return;
  if (i == 0) {
    nodes.clear();
    return;
  }
  const size_t parent = (i - 1) / 2;
  // First children have odd numbers and second children even ones.
  const size_t sibling = (i % 2 == 1) ? i + 1 : i - 1;
  Tree kept;
  // Saved before the parent is cleared, since that erases the sibling as well. Removing node 3
  // moves the subtree at 4 to 1, so 9 and 10 become 3 and 4.
  kept.copy_subtree(*this, sibling, 0);
  clear_subtree(parent);
  copy_subtree(kept, 0, parent);
  trim();
}

std::optional<std::pair<size_t, size_t>> Tree::find_tab(uint64_t tab) const {
  for (const auto& [i, n] : nodes) {
    if (!n.is_leaf()) continue;
    auto it = std::find(n.tabs.begin(), n.tabs.end(), tab);
    if (it != n.tabs.end()) return std::pair{i, size_t(it - n.tabs.begin())};
  }
  return std::nullopt;
}

// Walks depth first, so the order can differ from number order: with 0 and 1 split, the leaves
// come out as 3, 4, 2.
static void collect_leaves(const Tree& t, size_t i, std::vector<size_t>& out) {
  const Node* n = t.at(i);
  if (!n) return;
  if (n->is_leaf()) out.push_back(i);
  if (n->is_split()) {
    collect_leaves(t, 2 * i + 1, out);
    collect_leaves(t, 2 * i + 2, out);
  }
}

std::vector<size_t> Tree::leaves() const {
  std::vector<size_t> out;
  collect_leaves(*this, 0, out);
  return out;
}

bool Tree::remove_tab(uint64_t tab) {
  auto place = find_tab(tab);
  if (!place) return false;
  Node& leaf = nodes[place->first];
  leaf.tabs.erase(leaf.tabs.begin() + ptrdiff_t(place->second));
  if (leaf.tabs.empty()) {
    // This erases the node that `leaf` refers to, so nothing may use the reference afterwards.
    remove_node(place->first);
    return true;
  }
  // The shown tab stays the same tab where it can.
  if (place->second < leaf.active) --leaf.active;
  // Applies when the shown tab was last in the row and is the one removed: of three tabs with
  // index 2 shown, index 1 is shown next.
  if (leaf.active >= leaf.tabs.size()) leaf.active = leaf.tabs.size() - 1;
  return true;
}

DockState DockState::with_main(Tree tree) {
  DockState s;
  Surface main;
  main.kind = SurfaceKind::Main;
  main.tree = std::move(tree);
  s.surfaces.push_back(std::move(main));
  return s;
}

std::optional<DockState::TabPlace> DockState::find_tab(uint64_t tab) const {
  for (size_t s = 0; s < surfaces.size(); ++s) {
    if (surfaces[s].kind == SurfaceKind::Empty) continue;
    if (auto p = surfaces[s].tree.find_tab(tab)) return TabPlace{s, p->first, p->second};
  }
  return std::nullopt;
}

std::vector<uint64_t> DockState::all_tabs() const {
  std::vector<uint64_t> out;
  for (const Surface& s : surfaces) {
    if (s.kind == SurfaceKind::Empty) continue;
    for (size_t i : s.tree.leaves()) {
      const auto& t = s.tree.nodes[i].tabs;
      out.insert(out.end(), t.begin(), t.end());
    }
  }
  return out;
}

bool DockState::remove_tab(uint64_t tab) {
  auto place = find_tab(tab);
  if (!place) return false;
  Surface& s = surfaces[place->surface];
  s.tree.remove_tab(tab);
  // The slot is reset rather than erased, so the indices of later surfaces stay valid. The main
  // surface keeps its kind even with an empty tree.
  if (s.kind == SurfaceKind::Window && s.tree.empty()) s = Surface{};
  return true;
}

}  // namespace qx::gui::dock
