/*
 * Builds layout trees by nesting: panel makes the record that leaf and tabs wrap into nodes,
 * hsplit and vsplit take such nodes as children, and ids_of flattens a tree so a test can compare
 * it with a plain id list.
 */
#pragma once
// Short builders of layout trees for the dock tests.
#include <string>
#include <vector>

#include "shell/layout.hpp"

namespace qx::app::test {

inline shell::DockPanel panel(uint64_t id, std::string kind = "chart") {
  shell::DockPanel p;
  p.kind = std::move(kind);
  p.id = id;
  return p;
}
inline shell::DockNode leaf(uint64_t id, std::string kind = "chart") {
  return shell::DockNode::leaf(panel(id, std::move(kind)));
}
// Each panel gets the default kind, "chart"; for mixed kinds, call shell::DockNode::tabs with
// panels built singly.
inline shell::DockNode tabs(std::vector<uint64_t> ids, uint64_t active) {
  std::vector<shell::DockPanel> ps;
  for (uint64_t id : ids) ps.push_back(panel(id));
  return shell::DockNode::tabs(std::move(ps), active);
}
// Ratios are handed on as given, not scaled here to sum to 1: callers pass {1, 1} or {3, 2}.
inline shell::DockNode hsplit(std::vector<shell::DockNode> c, std::vector<float> r) {
  return shell::DockNode::split(shell::SplitDirection::Horizontal, std::move(c), std::move(r));
}
inline shell::DockNode vsplit(std::vector<shell::DockNode> c, std::vector<float> r) {
  return shell::DockNode::split(shell::SplitDirection::Vertical, std::move(c), std::move(r));
}
// Panel ids of a tree in tree order.
inline std::vector<uint64_t> ids_of(const shell::DockNode& n) {
  std::vector<uint64_t> out;
  shell::layout_collect_panel_ids(n, out);
  return out;
}

}  // namespace qx::app::test
