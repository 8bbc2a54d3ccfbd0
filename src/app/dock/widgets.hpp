#pragma once
// Adding a panel ("widget"): the one table of the twelve kinds a user can
// add, the add-a-widget picker that chooses one, and placing it with a second
// click on one of five zones of a main-window leaf.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/dock/dock_state.hpp"
#include "shell/layout.hpp"

namespace qx::app {

struct DockAction;
class MenuUi;

struct WidgetChoice {
  std::string_view id;          // what a placing request names
  std::string_view label;       // menu text, banner and toast title
  std::string_view hint;        // one line for menus
  std::string_view panel_kind;  // the kind of panel made
};
extern const std::array<WidgetChoice, 12> kWidgetChoices;
// Exact id lookup.
const WidgetChoice* find_widget(std::string_view id);

// Panels of market information opened at once (command id, label).
struct MarketInfoEntry {
  std::string_view command;
  std::string_view label;
};
extern const std::array<MarketInfoEntry, 9> kMarketInfo;

// The App's side the picker writes: the widget waiting to be placed.
struct DockUiState {
  std::optional<std::string_view> pending_widget;  // a WidgetChoice id
  uint32_t pending_value = 0;
};

// The picker's content inside an open popup or menu: a widget choice sets the
// pending widget, a market-information entry queues its command; either
// closes the popup.
void add_widget_picker(MenuUi& menu, DockUiState& ui, std::vector<DockAction>& actions);

// ---- placing

enum class PlacingZone : uint8_t { Left = 0, Right = 1, Top = 2, Bottom = 3, Tab = 4 };
// "Left of this panel" ... "As a tab here".
const char* placing_zone_label(PlacingZone z);
inline constexpr float kPlacingEdge = 0.28f;
inline constexpr float kPlacingShare = 0.4f;

struct DockLeafRect {
  uint64_t panel_id = 0;  // the leaf's shown tab
  gui::dock::Rect rect;
};
// The main surface's leaves as last shown, leaving out those 4 points or less wide or tall.
std::vector<DockLeafRect> dock_leaf_rects(const gui::dock::DockState& main);

struct HoveredZone {
  size_t leaf = 0;
  PlacingZone zone = PlacingZone::Tab;
};
std::optional<HoveredZone> placing_hovered_zone(const std::vector<DockLeafRect>& leaves, float x, float y);

struct PlacingRequest {
  std::string kind_id;
  uint8_t mode = 2;  // 0 follow the pointer, 1 the stored point, 2 idle
  float x = 0, y = 0;
};

// The overlay's colours (RGBA8, red lowest byte).
struct PlacingColors {
  uint32_t zone = 0xFFE0A040;
  uint32_t text = 0xFFF0F0F0;
  uint32_t card_fill = 0xFF262220;
  uint32_t card_border = 0xFF4A423B;
  uint32_t card_text = 0xFFF0F0F0;
};

struct PlacingOutcome {
  bool commit = false;
  uint64_t target = 0;
  PlacingZone zone = PlacingZone::Tab;
};

// One frame of placing over the whole screen of the current ImGui context:
// draws the zones, the hovered zone and the banner, senses Escape and clicks.
// The request goes idle on a commit, a cancel or an unknown kind.
PlacingOutcome placing_pass(PlacingRequest& req, const std::vector<DockLeafRect>& leaves, const PlacingColors& colors);

// A new panel of the widget's kind with its starting adjustments.
shell::DockPanel new_widget_panel(const WidgetChoice& w, uint64_t id, core::JsonValue settings);
// Inserts the panel into the layout at the zone; the toast text either way
// ("Chart added.", "Could not add it: ..."). The layout is unchanged on failure.
std::expected<std::string, std::string> commit_placing(shell::DockLayout& layout, std::string_view kind_id,
                                                       uint64_t target, PlacingZone zone, shell::DockPanel panel);

}  // namespace qx::app
