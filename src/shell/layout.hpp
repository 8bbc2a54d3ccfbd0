#pragma once
// The workspace layout: the main window's tree of splits, tab sets and panels,
// floating windows, link groups and the instrument table; the check of its
// invariants, its tidying, and the editing operations the application calls.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/instrument.hpp"
#include "core/json.hpp"
#include "shell/bar_type.hpp"
#include "shell/error.hpp"

namespace qx::shell {

// Members of a stored object that the reader does not know, kept in order.
using Extras = std::vector<core::JsonMember>;

enum class SplitDirection : uint8_t { Horizontal = 0, Vertical = 1 };

struct DockPanel {
  std::string kind;                                      // "chart", "dom", ...; never empty
  Extras extras;                                         // other members of the panel's object
  core::JsonValue settings = core::JsonValue::object();  // the panel's configuration
  uint64_t id = 0;                                       // 1..=2^63-1, unique in the layout
  std::optional<uint8_t> link;                           // the link group the panel follows
  friend bool operator==(const DockPanel&, const DockPanel&) = default;
};

// One node of a tree. Split uses `ratios`, `children`, `dir`; Tabs uses `panels`
// and `active`; Leaf holds its panel as the single element of `panels`.
struct DockNode {
  enum class Kind : uint8_t { Split = 0, Tabs = 1, Leaf = 2 };
  Kind kind = Kind::Tabs;
  std::vector<float> ratios;
  std::vector<DockNode> children;
  SplitDirection dir = SplitDirection::Horizontal;
  std::vector<DockPanel> panels;
  uint64_t active = 0;

  static DockNode leaf(DockPanel p);
  static DockNode tabs(std::vector<DockPanel> panels, uint64_t active);
  static DockNode split(SplitDirection dir, std::vector<DockNode> children, std::vector<float> ratios);
  bool is_split() const { return kind == Kind::Split; }
  bool is_tabs() const { return kind == Kind::Tabs; }
  bool is_leaf() const { return kind == Kind::Leaf; }
  friend bool operator==(const DockNode&, const DockNode&) = default;
};

struct FloatingWindow {
  Extras extras;
  DockNode root;
  std::array<int32_t, 4> rect{0, 0, 1, 1};  // x, y, w, h
  uint32_t monitor = 0;
  friend bool operator==(const FloatingWindow&, const FloatingWindow&) = default;
};

struct LinkGroup {
  std::optional<int64_t> price;  // ticks
  Extras extras;
  std::optional<uint32_t> instrument;  // 1-based index into the instrument table
  std::optional<BarType> bars;
  uint32_t color = 0;  // RGBA8, red in the lowest byte
  uint8_t id = 0;
  friend bool operator==(const LinkGroup&, const LinkGroup&) = default;
};

struct InstrumentRef {
  core::Symbol symbol;
  core::VenueCode venue = core::VenueCode::None;
  friend bool operator==(const InstrumentRef& a, const InstrumentRef& b) {
    return a.venue == b.venue && core::symbol_eq(a.symbol, b.symbol);
  }
};

struct DockLayout {
  std::vector<FloatingWindow> floating;
  std::vector<LinkGroup> links;
  std::vector<InstrumentRef> instruments;
  Extras extras;
  DockNode root;  // an empty tab set in a new layout
  uint32_t version = 1;
  friend bool operator==(const DockLayout&, const DockLayout&) = default;
};

// ---- model (checks, tidying, titles, link colours)

// The eight link colours as RGBA8 (red lowest byte).
extern const std::array<uint32_t, 8> link_group_palette;
// Colour of a new group: entry (id - 1) mod 8 computed on the byte.
uint32_t link_group_color(uint8_t id);

// Checks every invariant of a layout; the first failure.
ShellResult<void> layout_validate(const DockLayout& layout);
// Tidies a layout in place: collapses trees, fixes ratios, drops empty windows, creates named groups.
void layout_normalize(DockLayout& layout);
// The first group with the id, appended with its palette colour when missing.
LinkGroup& layout_link_group_entry(DockLayout& layout, uint8_t id);
// Number of panels in a tree.
uint64_t node_panel_count(const DockNode& node);
// Refuses settings or kept members nested deeper than 48 levels; `path` prefixes the failure path.
ShellResult<void> json_nesting_check(const core::JsonValue* settings, const Extras& extras, std::string_view path);
// Ratio tidying shared by the reader and the editor: bad ratios take the mean, then all sum to 1.
void normalize_ratios(std::vector<float>& r);
// Default title of a kind ("Chart", "What's coming"); other kinds are their own title.
std::string panel_kind_title(std::string_view kind);
// The title shown for a panel: its "title" setting or the kind's title.
std::string panel_display_title(const DockPanel& p);

// ---- lookups and edits

enum class PanelLocationKind : uint8_t { Main, Floating, Absent };
struct PanelLocation {
  PanelLocationKind kind = PanelLocationKind::Absent;
  size_t window = 0;  // Floating: index in `floating`
};

// One change to a link group.
struct LinkGroupChange {
  enum class Kind : uint8_t { SetInstrument, SetBars, SetPrice };
  Kind kind = Kind::SetInstrument;
  uint32_t instrument = 0;  // 0 clears
  BarType bars;
  std::optional<int64_t> price;
};

const DockPanel* layout_find_panel(const DockLayout& l, uint64_t id);
DockPanel* layout_find_panel_mut(DockLayout& l, uint64_t id);
PanelLocation layout_locate_panel(const DockLayout& l, uint64_t id);
// The Tabs node or Leaf that holds the panel.
DockNode* leaf_of_mut(DockLayout& l, uint64_t id);
// The panel's instrument index: its link group's, else its "instrument" setting.
std::optional<uint32_t> layout_panel_instrument(const DockLayout& l, uint64_t id);
// The panel's bar type: its link group's, else its "bars" setting.
std::optional<BarType> layout_panel_bars(const DockLayout& l, uint64_t id);
bool layout_has_instrument(const std::vector<InstrumentRef>& table, const InstrumentRef& r);
std::vector<const DockPanel*> layout_all_panels(const DockLayout& l);
std::vector<uint64_t> layout_all_panel_ids(const DockLayout& l);
void layout_collect_panels(const DockNode& n, std::vector<const DockPanel*>& out);
void layout_collect_panel_ids(const DockNode& n, std::vector<uint64_t>& out);
uint64_t layout_next_panel_id(const DockLayout& l);

// Docks `panel` beside the target; `ratio` is its share of the target's space (clamped to 0.05..0.95).
ShellResult<void> layout_add_panel(DockLayout& l, uint64_t target, SplitDirection dir, bool after, float ratio,
                                   DockPanel panel);
// Docks `panel` as a tab right after the target and shows it.
ShellResult<void> layout_add_tab(DockLayout& l, uint64_t target, DockPanel panel);
// Whether docking beside the target in `dir` stays within 32 nested splits.
ShellResult<void> layout_check_dock_depth(const DockLayout& l, uint64_t target, SplitDirection dir);
ShellResult<DockPanel> layout_take_panel(DockLayout& l, uint64_t id);
ShellResult<DockPanel> layout_close_panel(DockLayout& l, uint64_t id);
ShellResult<void> layout_move_panel_beside(DockLayout& l, uint64_t moving, uint64_t target);
ShellResult<void> layout_float_panel(DockLayout& l, uint64_t id, uint32_t monitor, int32_t x, int32_t y, int32_t w,
                                     int32_t h);
// Exchanges two panels' places; an error text ("pick two different panels", "unknown panel").
std::expected<void, std::string> layout_swap_panels(DockLayout& l, uint64_t a, uint64_t b);
ShellResult<void> layout_activate_tab(DockLayout& l, uint64_t id);
uint32_t layout_intern_instrument(DockLayout& l, const InstrumentRef& r);
// Applies a change; the ids of the group's panels when something changed, else empty.
std::vector<uint64_t> layout_link_group_apply(DockLayout& l, uint8_t group, const LinkGroupChange& change);

}  // namespace qx::shell
