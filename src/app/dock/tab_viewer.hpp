#pragma once
// The program's tab viewer: what our dock widget asks about a panel (title,
// body, close rules, context menu, add button), answered from the layout for
// one show of one docking area. Nothing it draws changes the layout: every
// menu entry and close becomes a DockAction that the App applies after the
// area has been shown, in push order.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/dock/menu_ui.hpp"
#include "app/dock/tab_title.hpp"
#include "app/dock/widgets.hpp"
#include "gui/dock/dock_area.hpp"
#include "shell/layout.hpp"

namespace qx::scene {
struct Theme;
}

namespace qx::app {

// One edit asked for from a docking area.
struct DockAction {
  enum class Kind : uint8_t {
    ClosePanel,         // panel
    OpenPanelSettings,  // panel
    SetLink,            // panel, linked, group
    SwapPanels,         // panel, other
    RunCommand,         // panel (0: none), text = command id
    PanelCommand,       // panel, text = the panel's command
    AssetPopover,       // panel, instrument (1-based), x, y
  };
  Kind kind = Kind::RunCommand;
  uint64_t panel = 0;
  uint64_t other = 0;
  bool linked = false;
  uint8_t group = 0;
  uint32_t instrument = 0;
  float x = 0, y = 0;
  std::string text;

  static DockAction of(Kind k, uint64_t p) {
    DockAction a;
    a.kind = k;
    a.panel = p;
    return a;
  }
  static DockAction close_panel(uint64_t p) { return of(Kind::ClosePanel, p); }
  static DockAction run_command(uint64_t p, std::string id) {
    DockAction a = of(Kind::RunCommand, p);
    a.text = std::move(id);
    return a;
  }
  static DockAction panel_command(uint64_t p, std::string text) {
    DockAction a = of(Kind::PanelCommand, p);
    a.text = std::move(text);
    return a;
  }
  friend bool operator==(const DockAction&, const DockAction&) = default;
};

// Draws a panel's body into the current ImGui child window covering the rectangle.
using PanelBodyFn = std::function<void(uint64_t panel_id, const gui::dock::Rect& rect)>;

// Link group names, in group order 1..8.
extern const std::array<const char*, 8> kLinkColorNames;

// The program's entries of a tab's context menu (inside an open popup); the
// widget adds its own "Eject" and "Close" after them.
void tab_context_menu(MenuUi& ui, uint64_t panel_id, const shell::DockLayout& layout, std::vector<DockAction>& actions,
                      bool in_floating_window);
// The "Link to" submenu's entries.
void link_menu(MenuUi& ui, const shell::DockLayout& layout, uint64_t panel_id, std::vector<DockAction>& actions);
// The other panels of the layout with their labels: "chart 1", "dom", "chart 2"...
struct SwapEntry {
  uint64_t panel_id = 0;
  std::string label;
};
std::vector<SwapEntry> swap_place_entries(const shell::DockLayout& layout, uint64_t panel_id);
// The "Swap places with" submenu's entries.
void swap_places_menu(MenuUi& ui, const std::vector<SwapEntry>& others, std::vector<DockAction>& actions,
                      uint64_t panel_id);

class PanelTabViewer final : public gui::dock::TabViewer {
 public:
  PanelTabViewer(const shell::DockLayout& layout, OrderContext orders, DockUiState& ui,
                 std::vector<DockAction>& actions, PanelBodyFn body, bool in_floating_window);

  gui::dock::TabTitle panel_tab_title(uint64_t tab) override;
  void tab_body(uint64_t tab, const gui::dock::Rect& rect) override;
  bool tab_closeable(uint64_t tab) override;
  bool tab_close_requested(uint64_t tab) override;
  uint32_t tab_widget_id(uint64_t tab) override;
  void tab_context_menu(uint64_t tab) override;
  bool tab_may_leave_main_surface(uint64_t tab) override { return !in_floating_window_; }
  void add_button_menu() override;
  void tab_double_clicked(uint64_t tab, float x, float y) override;

  bool main_single_panel() const { return main_single_panel_; }

 private:
  const shell::DockLayout& layout_;
  OrderContext orders_;
  DockUiState& ui_;
  std::vector<DockAction>& actions_;
  PanelBodyFn body_;
  bool in_floating_window_ = false;
  bool main_single_panel_ = false;
};

// The widget's options for the main window's area or a floating window's.
gui::dock::DockOptions dock_options(bool floating);
// The widget's style from a built-in theme (null: the widget's defaults),
// with the overlay in the accent colour at alpha 90, premultiplied.
gui::dock::DockStyle dock_style_from_theme(const scene::Theme* theme, uint32_t accent_rgb);

}  // namespace qx::app
