#pragma once
// Our dock widget's model: a docking state is a list of surfaces (the area's
// main surface, sub-windows of the same area, or empty slots), each holding a
// tree of two-way splits whose leaves are rows of tabs. A tab is a 64-bit
// value the program gives meaning to (a panel id). Nodes are numbered in heap
// order (the children of node i are 2i + 1 and 2i + 2), so a node's number
// says where it is and a whole tree hashes as one walk in number order. The
// numbers are kept sparse: a row of many panels becomes a long chain of
// splits, and a dense array would need 2^depth slots for it.
//
// Pure data and edits; nothing here touches ImGui (see dock_area.hpp).
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace qx::gui::dock {

// A rectangle in points, min corner inclusive.
struct Rect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float width() const { return x1 - x0; }
  float height() const { return y1 - y0; }
  bool contains(float x, float y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// How a split places its second child: right of the first (side by side) or below it (stacked).
enum class SplitDir : uint8_t { Right = 0, Below = 1 };

enum class NodeKind : uint8_t { Empty = 0, Leaf = 1, Split = 2 };

struct Node {
  NodeKind kind = NodeKind::Empty;
  std::vector<uint64_t> tabs;  // Leaf: tab values in row order
  size_t active = 0;           // Leaf: index of the shown tab
  SplitDir dir = SplitDir::Right;
  float fraction = 0.5f;         // Split: share of the first child, 0..1
  Rect rect;                     // where the last show put the node (not part of the structure)
  std::vector<float> tab_right;  // Leaf: right edge of each tab at the last show

  static Node leaf(std::vector<uint64_t> tabs, size_t active = 0);
  bool is_leaf() const { return kind == NodeKind::Leaf; }
  bool is_split() const { return kind == NodeKind::Split; }
};

// Nodes by heap number; a number without an entry is an empty node.
class NodeArray {
 public:
  using Map = std::map<size_t, Node>;
  // One past the highest number held.
  size_t size() const { return map_.empty() ? 0 : map_.rbegin()->first + 1; }
  bool empty() const { return map_.empty(); }
  // The node under the number, made (empty) when absent.
  Node& operator[](size_t i) { return map_[i]; }
  // The node under the number, or an empty node.
  const Node& operator[](size_t i) const;
  Node* find(size_t i);
  const Node* find(size_t i) const;
  void erase(size_t i) { map_.erase(i); }
  void clear() { map_.clear(); }
  void push_back(Node n) { map_[size()] = std::move(n); }
  // In number order.
  Map::iterator begin() { return map_.begin(); }
  Map::iterator end() { return map_.end(); }
  Map::const_iterator begin() const { return map_.begin(); }
  Map::const_iterator end() const { return map_.end(); }

 private:
  Map map_;
};

// Splits stop at this depth, so heap numbers stay far from overflowing.
inline constexpr size_t kMaxTreeDepth = 48;
// Depth of a heap number (the root is 0).
size_t heap_depth(size_t i);

class Tree {
 public:
  Tree() = default;
  // A tree of one leaf; an active index past the end becomes 0.
  static Tree with_leaf(std::vector<uint64_t> tabs, size_t active = 0);

  NodeArray nodes;

  size_t size() const { return nodes.size(); }
  // Whether no node is a leaf or a split.
  bool empty() const;
  Node* at(size_t i) { return nodes.find(i); }
  const Node* at(size_t i) const { return nodes.find(i); }
  // Whether node i may be split without the tree passing kMaxTreeDepth.
  bool can_split(size_t i) const;

  // Splits node i (a leaf or a split): the subtree at i moves down into one
  // half and a new leaf of `tabs` takes the other; `new_first` puts the new
  // leaf left of (or above) the old one. The fraction is the first child's
  // share, clamped to 0..1. Returns {old half, new half}.
  std::pair<size_t, size_t> split(size_t i, SplitDir dir, float fraction, std::vector<uint64_t> tabs,
                                  bool new_first = false);
  // Removes node i and its subtree; its sibling moves up into the parent's
  // place. Removing the root empties the tree.
  void remove_node(size_t i);
  // {node, tab index} of a tab value.
  std::optional<std::pair<size_t, size_t>> find_tab(uint64_t tab) const;
  // Leaf indices in tree order (first child before second).
  std::vector<size_t> leaves() const;
  // Drops a tab from its leaf; a leaf left without tabs is removed. False when absent.
  bool remove_tab(uint64_t tab);

 private:
  void clear_subtree(size_t i);
  void copy_subtree(const Tree& from, size_t src, size_t dst);
  void trim();
};

enum class SurfaceKind : uint8_t { Empty = 0, Main = 1, Window = 2 };

struct Surface {
  SurfaceKind kind = SurfaceKind::Empty;
  Tree tree;
  Rect window_rect;  // Window: where the sub-window stands
  bool open = true;
};

// Transient state of a tab drag, kept with the docking state between frames.
struct DragState {
  uint64_t tab = 0;
  float origin_x = 0, origin_y = 0;  // the press
  bool moving = false;               // the pointer went at least the drag distance
};

struct DockState {
  std::vector<Surface> surfaces;  // surfaces[0] is the main surface
  std::optional<DragState> drag;  // not part of the structure

  // A state whose main surface holds the tree.
  static DockState with_main(Tree tree);
  Tree& main_tree() { return surfaces[0].tree; }
  const Tree& main_tree() const { return surfaces[0].tree; }

  struct TabPlace {
    size_t surface = 0, node = 0, index = 0;
  };
  std::optional<TabPlace> find_tab(uint64_t tab) const;
  // Every tab of every surface, in surface and tree order.
  std::vector<uint64_t> all_tabs() const;
  // Removes a tab wherever it is; a Window surface left empty becomes Empty.
  bool remove_tab(uint64_t tab);
};

}  // namespace qx::gui::dock
