#pragma once
// The live panels of the workspace, held behind a narrow interface: a panel
// kind registers a factory; a kind without one (or before the data
// connection answers) shows its name in its panel area. The layout stays the
// stored truth; the panel map follows it.
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "shell/layout.hpp"

namespace qx::app {

struct DataConnection;

// What a panel draws with: its place on screen and the state of the data.
struct PanelDrawContext {
  const shell::DockPanel* config = nullptr;
  std::array<float, 4> rect{};  // x, y, width, height in points
  std::string_view data_status;
};

class Panel {
 public:
  virtual ~Panel() = default;
  // Draws the panel's body with ImGui into the current window.
  virtual void draw(const PanelDrawContext& ctx) = 0;
  // The panel's current settings, merged into its layout entry before a save.
  virtual std::optional<core::JsonValue> settings_json() const { return std::nullopt; }
  // Whether the panel animates (the window then keeps drawing at the performance mode's pace).
  virtual bool animating() const { return false; }
};

using PanelFactory = std::function<std::unique_ptr<Panel>(const shell::DockPanel& config, DataConnection& data)>;

// Kind names and their factories, in registration order; a second
// registration of a name replaces the factory in place.
class PanelKindRegistry {
 public:
  void register_kind(std::string name, PanelFactory factory);
  const PanelFactory* find(std::string_view kind) const;
  size_t size() const { return kinds_.size(); }

 private:
  std::vector<std::pair<std::string, PanelFactory>> kinds_;
};

// One entry of the panel map.
struct PanelSlot {
  std::string kind;
  std::unique_ptr<Panel> live;  // none for account panels, unknown kinds, or without data
};

using PanelMap = std::map<uint64_t, PanelSlot>;

// The account panel kinds, drawn from the account sessions, never live panels.
bool is_account_panel_kind(std::string_view kind);

// Makes the map follow the layout: new leaves get slots, gone leaves lose
// theirs, and with `force` every live panel is built again.
void rebuild_panels(PanelMap& map, const shell::DockLayout& layout, const PanelKindRegistry& kinds,
                    DataConnection* data, bool force);

// Writes every live panel's settings into its layout entry ("size" is never copied).
void sync_panels_into_layout(const PanelMap& map, shell::DockLayout& layout);

// Panel areas of a tree laid into a rectangle (x, y, w, h): splits share their
// room by their ratios; a tab set shows its active panel.
struct PanelArea {
  uint64_t id = 0;
  std::array<float, 4> rect{};
};
std::vector<PanelArea> layout_panel_areas(const shell::DockNode& root, std::array<float, 4> rect);

// Draws each panel area: a title row with the link colour, then the panel's
// body, or its kind's name when it has no live panel.
void draw_panel_areas(const PanelMap& map, const shell::DockLayout& layout, std::array<float, 4> rect,
                      std::string_view data_status);

}  // namespace qx::app
