// The layout model: invariants, tidying and the editing operations. Layouts are
// small (tens of panels), so every lookup is a linear walk of the trees in
// traversal order: the main tree, then the floating windows in list order, each
// depth first in child order.
#include "shell/layout.hpp"

#include "shell/detail_path.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace qx::shell {

using core::JsonValue;

namespace {

// Largest id that still fits a signed 64-bit integer. Validation refuses ids above it, and
// layout_next_panel_id stops counting upwards once it is reached.
constexpr uint64_t kMaxId = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

using detail::path_join;

// A container met while `limit` levels remain; fails when no level is left for it.
bool nesting_ok(const JsonValue& v, uint32_t limit) {
  if (!v.is_array() && !v.is_object()) return true;
  // Only containers use up levels, so a scalar passes even when `limit` is 1, while an array or
  // object fails there, empty or not.
  if (limit == 1) return false;
  if (v.is_array()) {
    for (const auto& e : v.arr)
      if (!nesting_ok(e, limit - 1)) return false;
  } else {
    for (const auto& m : v.obj)
      if (!nesting_ok(m.value, limit - 1)) return false;
  }
  return true;
}

// The examined value is level 1: its elements are looked at with the full limit.
bool value_nesting_ok(const JsonValue& v) {
  if (v.is_array()) {
    // With a maximum of 3, an element container is level 2 and is met with limit 3, its child is
    // level 3 with limit 2, and a container below that meets limit 1 and fails. The outer value
    // plus two more levels therefore pass, which agrees with the wording of nesting_message.
    for (const auto& e : v.arr)
      if (!nesting_ok(e, kMaxJsonNesting)) return false;
  } else if (v.is_object()) {
    for (const auto& m : v.obj)
      if (!nesting_ok(m.value, kMaxJsonNesting)) return false;
  }
  return true;
}

std::string nesting_message() {
  return "nested more than " + std::to_string(kMaxJsonNesting) + " levels deep";
}

// Counts the splits on the deepest path: a Leaf or Tabs node gives 0, a split of plain leaves 1,
// and a split holding another split 2. Tab sets add no depth.
uint32_t split_depth(const DockNode& n) {
  if (!n.is_split()) return 0;
  uint32_t d = 0;
  for (const auto& c : n.children) d = std::max(d, split_depth(c));
  return d + 1;
}

// Text of a double for error messages. std::to_chars without a precision writes the shortest form
// that reads back as the same value, so a sum of 0.9 is not padded with zeros as std::to_string
// would do.
std::string shortest(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Walks one tree after another and stops at the first broken rule, returning an error that carries
// the path of the offending node. Nothing is repaired here; that is the work of layout_normalize.
struct Validator {
  // Ids met so far. One Validator serves the main tree and the floating windows, which makes panel
  // ids unique over the whole layout and not just within a tree.
  std::vector<uint64_t> seen;

  ShellResult<void> panel(const DockPanel& p, const std::string& path) {
    if (p.id == 0 || p.id > kMaxId) return std::unexpected(ShellError::invalid_id());
    if (p.kind.empty()) return std::unexpected(ShellError::format(path, "panel kind is empty"));
    if (std::find(seen.begin(), seen.end(), p.id) != seen.end()) return std::unexpected(ShellError::duplicate_id(p.id));
    if (auto r = json_nesting_check(&p.settings, p.extras, path); !r) return r;
    // Recorded only after the other checks pass. The id must be added after the duplicate search
    // above, or each panel would collide with itself.
    seen.push_back(p.id);
    return {};
  }

  ShellResult<void> node(const DockNode& n, const std::string& path) {
    switch (n.kind) {
      case DockNode::Kind::Split: {
        auto fail = [&](std::string m) { return std::unexpected(ShellError::format(path, std::move(m))); };
        if (n.children.size() < 2) return fail("a split needs at least two children");
        if (n.ratios.size() != n.children.size()) return fail("one ratio per child required");
        double sum = 0.0;
        for (float r : n.ratios) {
          // Written as !(r > 0) next to the finite test, so NaN, infinities, zero and negative
          // shares are all turned away before they can reach the sum.
          if (!std::isfinite(r) || !(r > 0.0f)) return fail("ratios must be finite and positive");
          sum += static_cast<double>(r);
        }
        // The shares are floats, so their sum rarely hits 1 exactly. The tolerance is wider than
        // the 1e-6 in normalize_ratios, so small rounding left by an edit still validates: 0.99995
        // passes, 0.999 does not.
        if (std::fabs(sum - 1.0) > 1e-4) return fail("ratios sum to " + shortest(sum) + ", not 1");
        for (size_t i = 0; i < n.children.size(); ++i) {
          const auto& c = n.children[i];
          const std::string cp = path_join(path_join(path, "children"), i);
          // A child split in the parent's direction could be written as more children of the
          // parent. Keeping directions alternating gives an arrangement one form and keeps the
          // depth count meaningful; normalize_node flattens such pairs.
          if (c.is_split() && c.dir == n.dir)
            return std::unexpected(ShellError::format(cp, "nested split of the same direction"));
          if (auto r = node(c, cp); !r) return r;
        }
        return {};
      }
      case DockNode::Kind::Tabs: {
        if (n.panels.size() < 2)
          return std::unexpected(ShellError::format(path, "a tab set needs at least two panels"));
        // `active` is an index into `panels`, not a panel id.
        if (n.active >= n.panels.size()) return std::unexpected(ShellError::format(path, "active tab out of range"));
        for (size_t i = 0; i < n.panels.size(); ++i)
          if (auto r = panel(n.panels[i], path_join(path_join(path, "panels"), i)); !r) return r;
        return {};
      }
      case DockNode::Kind::Leaf:
        // A Leaf keeps its panel in the same `panels` vector as a tab set, at index 0, and the
        // error path is that of the node itself.
        return panel(n.panels.at(0), path);
    }
    return {};
  }

  ShellResult<void> tree(const DockNode& n, const std::string& path) {
    if (auto r = node(n, path); !r) return r;
    if (split_depth(n) > kMaxSplitDepth)
      return std::unexpected(
          ShellError::format(path, "splits are nested more than " + std::to_string(kMaxSplitDepth) + " deep"));
    return {};
  }
};

// Calls f for each panel below n, depth first and, within a tab set, in tab order. Callers that
// return lists of panels or ids inherit this order.
template <class F>
void for_each_panel(const DockNode& n, F&& f) {
  switch (n.kind) {
    case DockNode::Kind::Split:
      for (const auto& c : n.children) for_each_panel(c, f);
      break;
    case DockNode::Kind::Tabs:
    case DockNode::Kind::Leaf:
      for (const auto& p : n.panels) f(p);
      break;
  }
}

template <class F>
void for_each_layout_panel(const DockLayout& l, F&& f) {
  for_each_panel(l.root, f);
  for (const auto& w : l.floating) for_each_panel(w.root, f);
}

// Returns whether the node still holds a panel.
bool normalize_node(DockNode& n) {
  switch (n.kind) {
    case DockNode::Kind::Leaf:
      return true;
    case DockNode::Kind::Tabs:
      // An empty tab set is reported as gone, and the caller drops it: a split leaves out the
      // child, layout_normalize leaves out the floating window.
      if (n.panels.empty()) return false;
      if (n.panels.size() == 1) {
        n.kind = DockNode::Kind::Leaf;
        n.active = 0;
      } else if (n.active >= n.panels.size()) {
        // An index past the end lands on the last tab: with 3 panels, active 7 becomes 2.
        n.active = n.panels.size() - 1;
      }
      return true;
    case DockNode::Kind::Split: {
      // A ratio list of the wrong length cannot be matched to the children, so it is replaced by
      // equal shares. This has to come before the loop below, which reads old_r[i] for each child.
      if (n.ratios.size() != n.children.size()) n.ratios.assign(n.children.size(), 1.0f);
      normalize_ratios(n.ratios);
      // The children are moved out and the lists rebuilt, because one old child may yield no
      // entry, one entry or several.
      std::vector<DockNode> old = std::move(n.children);
      std::vector<float> old_r = std::move(n.ratios);
      n.children.clear();
      n.ratios.clear();
      for (size_t i = 0; i < old.size(); ++i) {
        DockNode& c = old[i];
        // The child is normalized before its direction is compared, since it may collapse into its
        // only remaining child and that one may be a split in this node's direction.
        if (!normalize_node(c)) continue;
        if (c.is_split() && c.dir == n.dir) {
          for (size_t k = 0; k < c.children.size(); ++k) {
            // A merged grandchild gets its share of the child's share, so its size on screen stays
            // the same. A child with 0.5 whose own ratios are 0.4 and 0.6 contributes 0.2 and 0.3
            // to the parent.
            n.ratios.push_back(c.ratios[k] * old_r[i]);
            n.children.push_back(std::move(c.children[k]));
          }
        } else {
          n.ratios.push_back(old_r[i]);
          n.children.push_back(std::move(c));
        }
      }
      if (n.children.empty()) return false;
      if (n.children.size() == 1) {
        // The remaining child takes the split's place. It goes through a local first because it
        // lives inside n.children, which the assignment to n replaces.
        DockNode only = std::move(n.children[0]);
        n = std::move(only);
        return true;
      }
      // Dropped children leave the shares short of 1: 0.5 and 0.3 left over from 0.5, 0.3 and 0.2
      // are scaled to 0.625 and 0.375.
      normalize_ratios(n.ratios);
      return true;
    }
  }
  return true;
}

// Whether the node is the Leaf or Tabs node that holds the id.
bool holds_directly(const DockNode& n, uint64_t id) {
  if (n.is_split()) return false;
  for (const auto& p : n.panels)
    if (p.id == id) return true;
  return false;
}

// Finds the Leaf or Tabs node with the id, or null. The pointer leads into the tree's own vectors,
// so it must not be kept across an edit that inserts, removes or normalizes nodes.
DockNode* holder_in(DockNode& n, uint64_t id) {
  if (holds_directly(n, id)) return &n;
  if (n.is_split())
    for (auto& c : n.children)
      if (auto* h = holder_in(c, id)) return h;
  return nullptr;
}

// The cast only lets the const caller share holder_in, which changes nothing in the tree.
bool tree_holds(const DockNode& n, uint64_t id) {
  return holder_in(const_cast<DockNode&>(n), id) != nullptr;
}

// Two steps: find the holding node, then the panel in its list. The result is subject to the same
// lifetime as the pointer from holder_in.
DockPanel* panel_in(DockNode& n, uint64_t id) {
  DockNode* h = holder_in(n, id);
  if (!h) return nullptr;
  for (auto& p : h->panels)
    if (p.id == id) return &p;
  return nullptr;
}

// Depth (splits above the holder) and the innermost split's direction.
bool depth_of(const DockNode& n, uint64_t id, uint32_t d, std::optional<SplitDirection> p, uint32_t& out_d,
              std::optional<SplitDirection>& out_p) {
  // `d` and `p` describe the path down to n and are copied to the outputs only on a hit, so after
  // a false return the outputs are untouched and the caller can try the next tree.
  if (holds_directly(n, id)) {
    out_d = d;
    out_p = p;
    return true;
  }
  if (n.is_split())
    for (const auto& c : n.children)
      if (depth_of(c, id, d + 1, n.dir, out_d, out_p)) return true;
  return false;
}

// Wraps the old node and the added one in a new split. `r` is always the share of the added node,
// whichever side it lands on: r = 0.25 gives 0.75 and 0.25 when after is true, 0.25 and 0.75 when
// it is false.
DockNode new_pair(SplitDirection dir, bool after, float r, DockNode old, DockNode add) {
  std::vector<DockNode> ch;
  std::vector<float> ratios;
  if (after) {
    ch.push_back(std::move(old));
    ch.push_back(std::move(add));
    ratios = {1.0f - r, r};
  } else {
    ch.push_back(std::move(add));
    ch.push_back(std::move(old));
    ratios = {r, 1.0f - r};
  }
  return DockNode::split(dir, std::move(ch), std::move(ratios));
}

// Inserts beside the target inside a tree that holds it.
bool insert_in(DockNode& n, uint64_t target, SplitDirection dir, bool after, float r, DockPanel& panel) {
  // This matters for the root, which has no parent split to join. For deeper nodes the loop below
  // looks at the children first, because there the parent may take the panel as a sibling.
  if (holds_directly(n, target)) {
    // The old node has to leave n before n is overwritten with the pair that contains it. If the
    // target is in a tab set, the whole set moves to one side of the new split.
    DockNode old = std::move(n);
    n = new_pair(dir, after, r, std::move(old), DockNode::leaf(std::move(panel)));
    return true;
  }
  if (!n.is_split()) return false;
  for (size_t i = 0; i < n.children.size(); ++i) {
    DockNode& c = n.children[i];
    if (holds_directly(c, target)) {
      // Same direction: the panel becomes a sibling and the tree gets no deeper. The target's
      // share x is divided between the two and the other children keep theirs. With x = 0.4 and r
      // = 0.25 the target keeps 0.3 and the new panel gets 0.1.
      if (n.dir == dir) {
        const float x = i < n.ratios.size() ? n.ratios[i] : 1.0f;
        if (i < n.ratios.size()) n.ratios[i] = (1.0f - r) * x;
        const size_t at = after ? i + 1 : i;
        n.children.insert(n.children.begin() + static_cast<ptrdiff_t>(at), DockNode::leaf(std::move(panel)));
        n.ratios.insert(n.ratios.begin() + static_cast<ptrdiff_t>(std::min(at, n.ratios.size())), r * x);
      } else {
        DockNode old = std::move(c);
        c = new_pair(dir, after, r, std::move(old), DockNode::leaf(std::move(panel)));
      }
      return true;
    }
    // The panel is moved from only where it is inserted, so it is still intact when a branch
    // without the target returns false and the next one is tried.
    if (c.is_split() && insert_in(c, target, dir, after, r, panel)) return true;
  }
  return false;
}

// Moves the panel out and leaves the tree untidied: a tab set may be left with one panel and a
// split with one child or with ratios short of 1. A Leaf that is itself the root is not handled
// here, as it has no parent list to be erased from; layout_take_panel deals with that case.
bool remove_from(DockNode& n, uint64_t id, DockPanel& out) {
  if (n.is_tabs()) {
    for (size_t i = 0; i < n.panels.size(); ++i) {
      if (n.panels[i].id != id) continue;
      out = std::move(n.panels[i]);
      n.panels.erase(n.panels.begin() + static_cast<ptrdiff_t>(i));
      // Keeps the same panel in front when an earlier tab goes: with active 2, removing tab 0
      // makes it 1. Removing the active tab itself leaves the index alone, so the next tab comes
      // to the front, or the last one after the clamp below.
      if (i < n.active) --n.active;
      const uint64_t last = n.panels.empty() ? 0 : n.panels.size() - 1;
      n.active = std::min(n.active, last);
      return true;
    }
    return false;
  }
  if (!n.is_split()) return false;
  for (size_t i = 0; i < n.children.size(); ++i) {
    DockNode& c = n.children[i];
    if (c.is_leaf() && c.panels[0].id == id) {
      out = std::move(c.panels[0]);
      n.children.erase(n.children.begin() + static_cast<ptrdiff_t>(i));
      if (i < n.ratios.size()) n.ratios.erase(n.ratios.begin() + static_cast<ptrdiff_t>(i));
      return true;
    }
    if (remove_from(c, id, out)) return true;
  }
  return false;
}

bool id_used(const DockLayout& l, uint64_t id) {
  bool used = false;
  for_each_layout_panel(l, [&](const DockPanel& p) { used = used || p.id == id; });
  return used;
}

ShellResult<void> check_new_panel(const DockLayout& l, const DockPanel& p) {
  // Read as signed, ids above kMaxId turn negative, so this one comparison refuses both 0 and the
  // ids the Validator would reject as too large.
  if (static_cast<int64_t>(p.id) < 1) return std::unexpected(ShellError::invalid_id());
  if (id_used(l, p.id)) return std::unexpected(ShellError::duplicate_id(p.id));
  if (p.kind.empty()) return std::unexpected(ShellError::format("kind", "panel kind is empty"));
  return json_nesting_check(&p.settings, p.extras, "");
}

// Works from copies of both panels, since the first slot written would otherwise destroy the value
// needed for the second. The `else if` matters too: a slot that has just received pb now carries
// id b and must not be turned back into pa.
void swap_in(DockNode& n, uint64_t a, uint64_t b, const DockPanel& pa, const DockPanel& pb) {
  if (n.is_split()) {
    for (auto& c : n.children) swap_in(c, a, b, pa, pb);
    return;
  }
  for (auto& p : n.panels) {
    if (p.id == a)
      p = pb;
    else if (p.id == b)
      p = pa;
  }
}

}  // namespace

DockNode DockNode::leaf(DockPanel p) {
  DockNode n;
  n.kind = Kind::Leaf;
  n.panels.push_back(std::move(p));
  return n;
}

// Stores the arguments as given. The rules on tab count and active index are checked by the
// Validator and restored by normalize_node, not here.
DockNode DockNode::tabs(std::vector<DockPanel> panels, uint64_t active) {
  DockNode n;
  n.kind = Kind::Tabs;
  n.panels = std::move(panels);
  n.active = active;
  return n;
}

DockNode DockNode::split(SplitDirection dir, std::vector<DockNode> children, std::vector<float> ratios) {
  DockNode n;
  n.kind = Kind::Split;
  n.dir = dir;
  n.children = std::move(children);
  n.ratios = std::move(ratios);
  return n;
}

const std::array<uint32_t, 8> link_group_palette = {
    0xFF009FE6u, 0xFFE9B456u, 0xFF739E00u, 0xFF42E4F0u, 0xFFB27200u, 0xFF005ED5u, 0xFFA779CCu, 0xFF999999u,
};

// Ids start at 1 and the colours repeat after eight: 1 and 9 both give entry 0. Id 0 wraps to 255
// in the uint8_t cast and gives entry 7, so the index is in range for every id.
uint32_t link_group_color(uint8_t id) {
  return link_group_palette[static_cast<uint8_t>(id - 1) % 8];
}

// Checks the settings, when given, and then each extra member as a value of its own, so each
// starts again at level 1. Pass null for things that have no settings, such as windows and link
// groups.
ShellResult<void> json_nesting_check(const JsonValue* settings, const Extras& extras, std::string_view path) {
  if (settings && !value_nesting_ok(*settings))
    return std::unexpected(ShellError::format(path_join(path, "settings"), nesting_message()));
  for (const auto& m : extras)
    if (!value_nesting_ok(m.value))
      return std::unexpected(ShellError::format(path_join(path, m.key), nesting_message()));
  return {};
}

// Reports the first problem found and changes nothing. The version is tested first, and the links
// between panels and groups last, after the trees and the group list have passed their own checks.
ShellResult<void> layout_validate(const DockLayout& l) {
  if (l.version != 1) return std::unexpected(ShellError::version_of(l.version));
  for (size_t n = 0; n < l.instruments.size(); ++n) {
    for (size_t k = 0; k < n; ++k) {
      if (l.instruments[k] == l.instruments[n]) {
        std::string msg(core::venue_name(l.instruments[n].venue));
        msg += ':';
        msg += l.instruments[n].symbol.view();
        msg += " listed twice";
        return std::unexpected(ShellError::format(path_join("instruments", n), std::move(msg)));
      }
    }
  }
  if (auto r = json_nesting_check(nullptr, l.extras, ""); !r) return r;
  Validator v;
  if (auto r = v.tree(l.root, "root"); !r) return r;
  for (size_t n = 0; n < l.floating.size(); ++n) {
    const auto& w = l.floating[n];
    const std::string p = path_join("floating", n);
    if (w.rect[2] < 1 || w.rect[3] < 1) return std::unexpected(ShellError::format(p, "window size must be positive"));
    if (auto r = json_nesting_check(nullptr, w.extras, p); !r) return r;
    if (auto r = v.tree(w.root, path_join(p, "root")); !r) return r;
  }
  for (size_t n = 0; n < l.links.size(); ++n) {
    const auto& g = l.links[n];
    const std::string p = path_join("links", n);
    if (auto r = json_nesting_check(nullptr, g.extras, p); !r) return r;
    for (size_t k = 0; k < n; ++k)
      if (l.links[k].id == g.id)
        return std::unexpected(ShellError::format(p, "duplicate link group " + std::to_string(g.id)));
    // Instrument ids are positions in `instruments` counted from 1. With three instruments 1 to 3
    // are valid, and 0 is refused because an unset instrument is an empty optional.
    if (g.instrument && (*g.instrument == 0 || *g.instrument > l.instruments.size()))
      return std::unexpected(ShellError::format(path_join(p, "instrument"), "not an id of `instruments`"));
  }
  std::optional<uint64_t> orphan;
  for_each_layout_panel(l, [&](const DockPanel& p) {
    if (!p.link) return;
    const bool found = std::any_of(l.links.begin(), l.links.end(), [&](const LinkGroup& g) { return g.id == *p.link; });
    // The walk cannot stop early, so with several such panels the message names the last one in
    // traversal order.
    if (!found) orphan = p.id;
  });
  if (orphan)
    return std::unexpected(ShellError::format("panel " + std::to_string(*orphan), "link group not in `links`"));
  return {};
}

// Makes the shares positive and their sum 1. Unusable entries take the mean of the usable ones
// before everything is scaled: 2, NaN, 4 becomes 2, 3, 4 and then about 0.222, 0.333, 0.444. When
// no entry is usable, all become equal.
void normalize_ratios(std::vector<float>& r) {
  if (r.empty()) return;
  auto good = [](float x) { return std::isfinite(x) && x > 0.0f; };
  bool all_good = true;
  double sum = -0.0;
  for (float x : r) {
    all_good = all_good && good(x);
    sum += static_cast<double>(x);
  }
  // Ratios that are already fine are left bit for bit as they are, so repeated normalizing does
  // not make them drift.
  if (all_good && std::fabs(sum - 1.0) <= 1e-6) return;
  double good_sum = 0.0;
  size_t good_n = 0;
  for (float x : r)
    if (good(x)) {
      good_sum += static_cast<double>(x);
      ++good_n;
    }
  const float m = good_n == 0 ? 1.0f : static_cast<float>(good_sum / static_cast<double>(good_n));
  for (float& x : r)
    if (!good(x)) x = m;
  double t = 0.0;
  for (float x : r) t += static_cast<double>(x);
  double a = 0.0;
  for (size_t i = 0; i + 1 < r.size(); ++i) {
    r[i] = static_cast<float>(static_cast<double>(r[i]) / t);
    a += static_cast<double>(r[i]);
  }
  // The last share is what the others leave over instead of its own quotient, which absorbs their
  // rounding error. The floor keeps it above zero when the others already use up the whole.
  r.back() = static_cast<float>(std::max(1.0 - a, 1.1754943508222875e-38));
}

// Restores the shape the edits below rely on, and most of them call it before they look for a
// panel. It may move, merge or drop nodes and windows, so pointers and window indexes obtained
// earlier are no longer valid. The main tree stays in place even when it holds no panel; only
// floating windows are dropped.
void layout_normalize(DockLayout& l) {
  normalize_node(l.root);
  std::vector<FloatingWindow> kept;
  kept.reserve(l.floating.size());
  for (auto& w : l.floating)
    if (normalize_node(w.root)) kept.push_back(std::move(w));
  l.floating = std::move(kept);
  std::vector<uint8_t> named;
  for_each_layout_panel(l, [&](const DockPanel& p) {
    if (p.link && std::find(named.begin(), named.end(), *p.link) == named.end()) named.push_back(*p.link);
  });
  // Creates an entry for each group a panel refers to, which keeps the rule that layout_validate
  // checks for links. The ids are gathered first, in order of first use, so new entries are
  // appended in that order.
  for (uint8_t g : named) layout_link_group_entry(l, g);
  // An instrument id outside the table is cleared, not moved to a neighbouring one, so the group
  // falls back to having no instrument.
  for (auto& g : l.links)
    if (g.instrument && (*g.instrument == 0 || *g.instrument > l.instruments.size())) g.instrument.reset();
}

// Finds the group or appends one with its palette colour. The reference points into l.links, so a
// later call that adds another group may invalidate it.
LinkGroup& layout_link_group_entry(DockLayout& l, uint8_t id) {
  for (auto& g : l.links)
    if (g.id == id) return g;
  LinkGroup g;
  g.id = id;
  g.color = link_group_color(id);
  l.links.push_back(std::move(g));
  return l.links.back();
}

uint64_t node_panel_count(const DockNode& n) {
  if (n.is_split()) {
    uint64_t c = 0;
    for (const auto& ch : n.children) c += node_panel_count(ch);
    return c;
  }
  return n.panels.size();
}

std::string panel_kind_title(std::string_view kind) {
  static constexpr std::pair<std::string_view, std::string_view> kTitles[] = {
      {"chart", "Chart"},
      {"dom", "DOM"},
      {"tape", "Tape"},
      {"watchlist", "Watchlist"},
      {"positions", "Positions"},
      {"orders", "Orders"},
      {"fills", "Fills"},
      {"balances", "Balances"},
      {"calendar", "What's coming"},
      {"news", "News"},
      {"filings", "Filings"},
      {"company_events", "Company results"},
      {"earnings", "Earnings calendar"},
      {"options_flow", "Options flow"},
      {"crypto_derivs", "Funding and leverage"},
      {"positioning", "Who is long"},
      {"onchain", "Network"},
      {"tpo", "Market profile"},
      {"footprint", "Footprint chart"},
      {"volume_profile", "Volume at price"},
  };
  for (const auto& [k, t] : kTitles)
    if (k == kind) return std::string(t);
  // A kind without a title of its own is shown under its raw name.
  return std::string(kind);
}

// A non-empty string under "title" in the settings wins over the kind's title. For tape and dom
// panels a few stored titles are the exception and show as "Tape" and "DOM", so those panels read
// the same as ones without a title.
std::string panel_display_title(const DockPanel& p) {
  const JsonValue* t = core::json_object_get(p.settings, "title");
  if (t && t->is_string() && !t->s.empty()) {
    if (p.kind == "tape" && (t->s == "Time and sales" || t->s == "Trades list" || t->s == "Trades")) return "Tape";
    if (p.kind == "dom" && t->s == "Order book") return "DOM";
    return t->s;
  }
  return panel_kind_title(p.kind);
}

// ---- lookups

const DockPanel* layout_find_panel(const DockLayout& l, uint64_t id) {
  return layout_find_panel_mut(const_cast<DockLayout&>(l), id);
}

DockPanel* layout_find_panel_mut(DockLayout& l, uint64_t id) {
  if (auto* p = panel_in(l.root, id)) return p;
  for (auto& w : l.floating)
    if (auto* p = panel_in(w.root, id)) return p;
  return nullptr;
}

// `window` is an index into l.floating and has meaning only for the Floating kind. It is good
// until windows are added, dropped or normalized.
PanelLocation layout_locate_panel(const DockLayout& l, uint64_t id) {
  if (tree_holds(l.root, id)) return {PanelLocationKind::Main, 0};
  for (size_t i = 0; i < l.floating.size(); ++i)
    if (tree_holds(l.floating[i].root, id)) return {PanelLocationKind::Floating, i};
  return {};
}

DockNode* leaf_of_mut(DockLayout& l, uint64_t id) {
  if (auto* h = holder_in(l.root, id)) return h;
  for (auto& w : l.floating)
    if (auto* h = holder_in(w.root, id)) return h;
  return nullptr;
}

namespace {
const LinkGroup* group_of(const DockLayout& l, const DockPanel& p) {
  if (!p.link) return nullptr;
  for (const auto& g : l.links)
    if (g.id == *p.link) return &g;
  return nullptr;
}
}  // namespace

// The link group's instrument comes before the panel's own setting, so linked panels follow the
// group. If the group has none, the setting is used, provided it is an integer from 1 to the
// uint32_t maximum; it is not compared with the size of the instrument table here.
std::optional<uint32_t> layout_panel_instrument(const DockLayout& l, uint64_t id) {
  const DockPanel* p = layout_find_panel(l, id);
  if (!p) return std::nullopt;
  if (const LinkGroup* g = group_of(l, *p); g && g->instrument) return g->instrument;
  const JsonValue* v = core::json_object_get(p->settings, "instrument");
  if (!v) return std::nullopt;
  const auto n = core::json_as_i64(*v);
  if (!n || *n < 1 || *n > 4294967295LL) return std::nullopt;
  return static_cast<uint32_t>(*n);
}

// Same precedence as for the instrument: the group's bars first, then the panel's own setting.
std::optional<BarType> layout_panel_bars(const DockLayout& l, uint64_t id) {
  const DockPanel* p = layout_find_panel(l, id);
  if (!p) return std::nullopt;
  if (const LinkGroup* g = group_of(l, *p); g && g->bars) return g->bars;
  const JsonValue* v = core::json_object_get(p->settings, "bars");
  if (!v) return std::nullopt;
  // A layout or template may keep a chart's bars in the text form the chart reads.
  return bar_type_from_setting(*v);
}

bool layout_has_instrument(const std::vector<InstrumentRef>& table, const InstrumentRef& r) {
  return std::find(table.begin(), table.end(), r) != table.end();
}

void layout_collect_panels(const DockNode& n, std::vector<const DockPanel*>& out) {
  for_each_panel(n, [&](const DockPanel& p) { out.push_back(&p); });
}

void layout_collect_panel_ids(const DockNode& n, std::vector<uint64_t>& out) {
  for_each_panel(n, [&](const DockPanel& p) { out.push_back(p.id); });
}

std::vector<const DockPanel*> layout_all_panels(const DockLayout& l) {
  std::vector<const DockPanel*> out;
  layout_collect_panels(l.root, out);
  for (const auto& w : l.floating) layout_collect_panels(w.root, out);
  return out;
}

std::vector<uint64_t> layout_all_panel_ids(const DockLayout& l) {
  std::vector<uint64_t> out;
  layout_collect_panel_ids(l.root, out);
  for (const auto& w : l.floating) layout_collect_panel_ids(w.root, out);
  return out;
}

// Normally one more than the highest id in use, so gaps left by closed panels are not filled while
// there is room above.
uint64_t layout_next_panel_id(const DockLayout& l) {
  std::vector<uint64_t> ids = layout_all_panel_ids(l);
  uint64_t top = 0;
  for (uint64_t id : ids) top = std::max(top, id);
  if (top < kMaxId) return top + 1;
  // With the top of the range taken, the smallest free id is searched in sorted order. Ids 1, 2, 5
  // and the maximum move the candidate from 1 to 2 to 3, and it stops there because 3 < 5.
  std::stable_sort(ids.begin(), ids.end());
  uint64_t cand = 1;
  for (uint64_t b : ids) {
    if (cand < b) break;
    cand = std::max(cand, b + 1);
  }
  return cand;
}

// ---- edits

ShellResult<void> layout_check_dock_depth(const DockLayout& l, uint64_t target, SplitDirection dir) {
  uint32_t d = 0;
  std::optional<SplitDirection> p;
  bool found = depth_of(l.root, target, 0, std::nullopt, d, p);
  for (size_t i = 0; !found && i < l.floating.size(); ++i)
    found = depth_of(l.floating[i].root, target, 0, std::nullopt, d, p);
  if (!found) return std::unexpected(ShellError::panel_not_found(target));
  // Joining a split of the same direction adds no level, any other placement wraps the target in a
  // new split. For a target two splits down, docking in the direction of the inner split keeps
  // depth 2, another direction gives 3. This mirrors the choice made in insert_in.
  const uint32_t nd = (p && *p == dir) ? d : d + 1;
  if (nd > kMaxSplitDepth) return std::unexpected(ShellError::too_deep());
  return {};
}

ShellResult<void> layout_add_panel(DockLayout& l, uint64_t target, SplitDirection dir, bool after, float ratio,
                                   DockPanel panel) {
  // The new panel is checked before the layout is touched. Failures after layout_normalize leave
  // the layout tidied but without the panel.
  if (auto r = check_new_panel(l, panel); !r) return r;
  // The non-finite case is separate because std::clamp passes NaN through. The limits keep either
  // side from shrinking to nothing: 0.01 becomes 0.05.
  if (!std::isfinite(ratio))
    ratio = 0.5f;
  else
    ratio = std::clamp(ratio, 0.05f, 0.95f);
  layout_normalize(l);
  if (auto r = layout_check_dock_depth(l, target, dir); !r) return r;
  bool done = tree_holds(l.root, target) && insert_in(l.root, target, dir, after, ratio, panel);
  for (size_t i = 0; !done && i < l.floating.size(); ++i)
    done = tree_holds(l.floating[i].root, target) && insert_in(l.floating[i].root, target, dir, after, ratio, panel);
  if (!done) return std::unexpected(ShellError::panel_not_found(target));
  layout_normalize(l);
  return {};
}

// Puts the panel right after the target, not at the end of the set, and brings it to the front. No
// depth check is needed, as a tab set does not count as a split.
ShellResult<void> layout_add_tab(DockLayout& l, uint64_t target, DockPanel panel) {
  if (auto r = check_new_panel(l, panel); !r) return r;
  layout_normalize(l);
  DockNode* h = leaf_of_mut(l, target);
  if (!h) return std::unexpected(ShellError::panel_not_found(target));
  if (h->is_tabs()) {
    size_t i = 0;
    while (h->panels[i].id != target) ++i;
    h->panels.insert(h->panels.begin() + static_cast<ptrdiff_t>(i + 1), std::move(panel));
    h->active = i + 1;
  } else {
    // The holder is a Leaf, so turning it into a tab set is a change of kind plus one more entry;
    // the target stays at 0 and the new panel is 1.
    h->kind = DockNode::Kind::Tabs;
    h->panels.push_back(std::move(panel));
    h->active = 1;
  }
  return {};
}

// Hands the panel to the caller and leaves the layout untidied, so the caller must run
// layout_normalize afterwards, as layout_close_panel and move_steps do. It normalizes at the start
// so that a window or tree with a single panel has a Leaf as its root, which the cases below
// depend on.
ShellResult<DockPanel> layout_take_panel(DockLayout& l, uint64_t id) {
  layout_normalize(l);
  const PanelLocation loc = layout_locate_panel(l, id);
  DockPanel out;
  switch (loc.kind) {
    case PanelLocationKind::Absent:
      return std::unexpected(ShellError::panel_not_found(id));
    case PanelLocationKind::Floating: {
      auto& w = l.floating[loc.window];
      // A window whose only panel leaves goes with it, because a floating tree must not be empty.
      if (w.root.is_leaf() && w.root.panels[0].id == id) {
        out = std::move(w.root.panels[0]);
        l.floating.erase(l.floating.begin() + static_cast<ptrdiff_t>(loc.window));
        return out;
      }
      remove_from(w.root, id, out);
      return out;
    }
    case PanelLocationKind::Main:
      // The main tree must keep at least one panel. Panels in floating windows do not count
      // towards this.
      if (node_panel_count(l.root) < 2) return std::unexpected(ShellError::last_panel());
      remove_from(l.root, id, out);
      return out;
  }
  return out;
}

ShellResult<DockPanel> layout_close_panel(DockLayout& l, uint64_t id) {
  auto r = layout_take_panel(l, id);
  if (!r) return r;
  layout_normalize(l);
  return r;
}

namespace {
// Takes `a` out and docks it after `b` with half of b's space. On a failure in the second step `a`
// is already gone from l, so the caller must either rule that out beforehand or work on a copy.
ShellResult<void> move_steps(DockLayout& l, uint64_t a, uint64_t b) {
  auto taken = layout_take_panel(l, a);
  if (!taken) return std::unexpected(taken.error());
  layout_normalize(l);
  return layout_add_panel(l, b, SplitDirection::Horizontal, true, 0.5f, std::move(*taken));
}
}  // namespace

ShellResult<void> layout_move_panel_beside(DockLayout& l, uint64_t a, uint64_t b) {
  if (a == b) return std::unexpected(ShellError::same_panel());
  if (!layout_find_panel(l, b)) return std::unexpected(ShellError::panel_not_found(b));
  if (!layout_find_panel(l, a)) return std::unexpected(ShellError::panel_not_found(a));
  layout_normalize(l);
  if (layout_check_dock_depth(l, b, SplitDirection::Horizontal)) {
    // Taking `a` out cannot fail after the lookups above except for LastPanel,
    // which refuses before anything changes; docking beside `b` was just checked.
    return move_steps(l, a, b);
  }
  // Taking `a` out first may lower `b`'s depth: try on a copy, commit only a full success.
  DockLayout copy = l;
  if (auto r = move_steps(copy, a, b); !r) return r;
  l = std::move(copy);
  return {};
}

ShellResult<void> layout_float_panel(DockLayout& l, uint64_t id, uint32_t monitor, int32_t x, int32_t y, int32_t w,
                                     int32_t h) {
  // Brings zero and negative sizes up to 1, the smallest size layout_validate accepts.
  if (w < 2) w = 1;
  if (h < 2) h = 1;
  for (auto& fw : l.floating) {
    // A panel already alone in a window only has that window moved and resized; taking it out
    // would rebuild the window and lose its other fields.
    if (fw.root.is_leaf() && fw.root.panels[0].id == id) {
      fw.rect = {x, y, w, h};
      fw.monitor = monitor;
      return {};
    }
  }
  // This fails for the main tree's last panel, and no window has been added by then.
  auto taken = layout_take_panel(l, id);
  if (!taken) return std::unexpected(taken.error());
  FloatingWindow fw;
  fw.root = DockNode::leaf(std::move(*taken));
  fw.rect = {x, y, w, h};
  fw.monitor = monitor;
  l.floating.push_back(std::move(fw));
  layout_normalize(l);
  return {};
}

// Exchanges the complete panels, ids and settings included, between their slots. Tree shape,
// ratios and active tab indexes stay put, so if one slot was the active tab, the panel that
// arrives there is now the visible one.
std::expected<void, std::string> layout_swap_panels(DockLayout& l, uint64_t a, uint64_t b) {
  if (a == b) return std::unexpected(std::string("pick two different panels"));
  const DockPanel* pa = layout_find_panel(l, a);
  const DockPanel* pb = layout_find_panel(l, b);
  if (!pa || !pb) return std::unexpected(std::string("unknown panel"));
  // Real copies, since pa and pb point at the slots that swap_in overwrites.
  const DockPanel ca = *pa;
  const DockPanel cb = *pb;
  swap_in(l.root, a, b, ca, cb);
  for (auto& w : l.floating) swap_in(w.root, a, b, ca, cb);
  return {};
}

ShellResult<void> layout_activate_tab(DockLayout& l, uint64_t id) {
  DockNode* h = leaf_of_mut(l, id);
  if (!h) return std::unexpected(ShellError::panel_not_found(id));
  // Nothing to do for a Leaf, whose panel is always the visible one; the call still succeeds.
  if (h->is_tabs())
    for (size_t i = 0; i < h->panels.size(); ++i)
      if (h->panels[i].id == id) h->active = i;
  return {};
}

// Returns the id of the instrument, adding it when it is new. Ids are positions plus one, so the
// first entry is 1 and 0 stays free to mean none; reordering or erasing entries would change what
// stored ids refer to.
uint32_t layout_intern_instrument(DockLayout& l, const InstrumentRef& r) {
  for (size_t i = 0; i < l.instruments.size(); ++i)
    if (l.instruments[i] == r) return static_cast<uint32_t>(i + 1);
  l.instruments.push_back(r);
  return static_cast<uint32_t>(l.instruments.size());
}

// Updates one value of the group and returns the ids of the panels linked to it, or an empty list
// when the value was already the same, so callers can tell that there is nothing to refresh.
std::vector<uint64_t> layout_link_group_apply(DockLayout& l, uint8_t group, const LinkGroupChange& c) {
  bool changed = false;
  switch (c.kind) {
    case LinkGroupChange::Kind::SetInstrument:
      // Instrument 0 clears the group's instrument. An id beyond the table is ignored, and then no
      // group entry is created either.
      if (c.instrument == 0) {
        auto& g = layout_link_group_entry(l, group);
        changed = g.instrument.has_value();
        g.instrument.reset();
      } else if (c.instrument <= l.instruments.size()) {
        auto& g = layout_link_group_entry(l, group);
        changed = g.instrument != c.instrument;
        g.instrument = c.instrument;
      }
      break;
    case LinkGroupChange::Kind::SetBars: {
      auto& g = layout_link_group_entry(l, group);
      changed = g.bars != c.bars;
      g.bars = c.bars;
      break;
    }
    case LinkGroupChange::Kind::SetPrice: {
      auto& g = layout_link_group_entry(l, group);
      changed = g.price != c.price;
      g.price = c.price;
      break;
    }
  }
  std::vector<uint64_t> out;
  if (!changed) return out;
  for_each_layout_panel(l, [&](const DockPanel& p) {
    // `link` is optional, and an empty optional never equals a value, so unlinked panels are left
    // out even for group 0.
    if (p.link == group) out.push_back(p.id);
  });
  return out;
}

}  // namespace qx::shell
